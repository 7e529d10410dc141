// The Spot record (from clips, from a trimmed edge), its command, and the fields that
// edit it: typed times in each row, the time scale, the first field focused with its
// text selected once, "Use".

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lanes_support.hpp"
#include "ui/spot.hpp"
#include "ui/views/edit/spot_fields.hpp"

namespace zadoziv::test {
namespace {

using spot::Spot;
using spot::SpotKind;

std::string command_of(const Spot& spot, const session::Session& s) {
  auto c = Spot::command(spot, s);
  return c ? c->first + " " + c->second.value().dump() : "none";
}

TEST(Spot, FromClipsAndTheirCommand) {
  LaneFixture f;
  f.edit([](session::Session& s) {
    s.timecode_start = 1000;
    s.edit.main_counter = format::TimeFormat::Timecode;
    source::Source src;
    src.id = ids::SourceId(999);
    src.time_reference = 48000 * 3600;
    s.sources.mut().push_back(src);
  });
  const ids::TrackId other = f.add(track::TrackKind::Audio, "Audio 2");
  const ids::ClipId locked = f.clip(5000, 100, {}, [](clip::Clip& c) { c.time_locked = true; });
  const ids::ClipId a = f.clip(10000, 2000, {}, [](clip::Clip& c) {
    c.sync_point = 300;
    c.content = clip::AudioContent{ids::SourceId(999), 500};
  });
  const ids::ClipId edit_locked = f.clip(8000, 100, other, [](clip::Clip& c) { c.edit_locked = true; });
  const ids::ClipId d = f.clip(12000, 100, other);
  const std::vector<ids::ClipId> list{locked, d, edit_locked, ids::ClipId(4242), a};
  const auto& s = f.session();
  // The earliest unlocked clip (a at 10000) gives the times; the record lists every id.
  auto spot = Spot::clips(s, list, SpotKind::SpotClips, other, 250);
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->position, 10250);
  EXPECT_EQ(spot->length, 2000);
  EXPECT_EQ(spot->sync_offset, 300);
  EXPECT_EQ(spot->original_time_stamp, 48000 * 3600 - 1000 + 500);
  EXPECT_EQ(std::get<std::vector<ids::ClipId>>(spot->second), list);
  EXPECT_EQ(spot->time_format, format::TimeFormat::Timecode);
  EXPECT_TRUE(spot->focus_first);
  EXPECT_EQ(spot->texts, (std::array<std::string, 3>{}));
  const std::string ids_text =
      fmt::format("[{},{},{},4242,{}]", locked.value, d.value, edit_locked.value, a.value);
  EXPECT_EQ(command_of(*spot, s), R"(edit.move_clips {"clips":)" + ids_text + R"(,"by":250})");
  // At the clips' own start: no move, unless it goes to another track.
  spot->position = 10000;
  EXPECT_EQ(command_of(*spot, s), "none");
  spot->kind = SpotKind::SpotClipsToTrack;
  EXPECT_EQ(command_of(*spot, s),
            R"(edit.move_clips {"clips":)" + ids_text + R"(,"by":0,"track":)" + std::to_string(other.value) + "}");
  // Equal starts: the clip listed first; a MIDI clip or a missing source has no stamp.
  const ids::ClipId twin = f.clip(10000, 50, other, [](clip::Clip& c) { c.content = clip::AudioContent{ids::SourceId(7), 0}; });
  const std::vector<ids::ClipId> twins{twin, a};
  auto first = Spot::clips(f.session(), twins, SpotKind::SpotClips, other, 0);
  EXPECT_EQ(first->length, 50);
  EXPECT_FALSE(first->original_time_stamp);
  // Nothing unlocked: no record, no command.
  const std::vector<ids::ClipId> none{locked, edit_locked, ids::ClipId(4242)};
  EXPECT_FALSE(Spot::clips(f.session(), none, SpotKind::SpotClips, other, 0));
  spot->second = none;
  EXPECT_EQ(command_of(*spot, f.session()), "none");
}

TEST(Spot, TrimsAndPlacing) {
  LaneFixture f;
  const ids::ClipId c = f.clip(10000, 50000);
  const auto& s = f.session();
  struct Case {
    bool start;
    std::int64_t at;
    std::int64_t position, length;
    std::string command;
  };
  const std::string id = std::to_string(c.value);
  const Case cases[] = {
      {true, 20000, 20000, 40000, R"({"clip":)" + id + R"(,"start":20000})"},
      {true, 5000, 5000, 55000, R"({"clip":)" + id + R"(,"start":5000})"},
      {true, 70000, 59999, 1, R"({"clip":)" + id + R"(,"start":59999})"},  // one sample before the end
      {false, 30000, 10000, 20000, R"({"clip":)" + id + R"(,"end":30000})"},
      {false, 3000, 10000, 1, R"({"clip":)" + id + R"(,"end":10001})"},    // one sample after the start
  };
  for (const Case& k : cases) {
    const auto spot = Spot::trim(s, c, k.start, k.at);
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->kind, SpotKind::SpotTrim);
    EXPECT_EQ(spot->position, k.position) << k.at;
    EXPECT_EQ(spot->length, k.length) << k.at;
    EXPECT_EQ(spot->sync_offset, 0);
    EXPECT_FALSE(spot->original_time_stamp);
    EXPECT_EQ(command_of(*spot, s), "edit.trim_clip " + k.command);
  }
  EXPECT_FALSE(Spot::trim(s, ids::ClipId(4242), true, 0));
  Spot place;
  place.kind = SpotKind::SpotSource;
  place.first_id = 77;
  place.second = f.track;
  place.position = 1234;
  EXPECT_EQ(command_of(place, s),
            R"(clip.place_source {"source":77,"track":)" + std::to_string(f.track.value) + R"(,"at":1234})");
}

// Frames of the fields over a record, with the sample counter (plain digits).
struct Fields {
  LaneFixture f;
  Spot spot;
  gui::FrameOutput frame(std::vector<gui::Event> events = {}) {
    gui::RawInput in;
    in.time = (f.time += 1.0 / 60);
    in.screen_rect = {{0, 0}, {1000, 700}};
    in.events = std::move(events);
    return f.ctx.run(std::move(in), [&](gui::Context& c) {
      c.central_panel([&](gui::Ui& ui) { spot::fields(ui, f.session(), spot); });
    });
  }
  std::vector<gui::Rect> fields(const gui::FrameOutput& out) const {
    std::vector<gui::Rect> v;
    for (const auto& [r, kind] : out.widgets)
      if (kind == "text_edit") v.push_back(r.rect);
    return v;
  }
  std::vector<std::string> texts(const gui::FrameOutput& out) const {
    std::vector<std::string> v;
    for (const auto& s : out.shapes)
      if (s.kind == gui::ShapeRecord::Kind::Text) v.push_back(s.text);
    return v;
  }
  // The field asked for takes the keyboard within a few frames.
  void settle() {
    for (int i = 0; i < 4; ++i) frame();
  }
  void type(std::string_view text) { frame({gui::event::Text{std::string(text)}}); }
  // Double-clicks into the n-th field (selecting its digits) and types.
  void edit_field(const gui::FrameOutput& out, std::size_t n, std::string_view text) {
    const gui::Vec2 at = fields(out)[n].center();
    frame({LaneFixture::move(at.x, at.y)});
    for (int i = 0; i < 2; ++i) {
      frame({LaneFixture::button(at.x, at.y, true)});
      frame({LaneFixture::button(at.x, at.y, false)});
    }
    type(text);
  }
  void key(gui::Key k, gui::Modifiers m = {}) {
    frame({gui::event::KeyEvent{k, true, false, m}});
    frame({gui::event::KeyEvent{k, false, false, m}});
  }
};

TEST(SpotFields, TypingReplacesTheFirstFieldAndMovesTheClips) {
  Fields t;
  const ids::ClipId c = t.f.clip(10000, 2000, {}, [](clip::Clip& cl) { cl.sync_point = 300; });
  const ids::ClipId list[] = {c};
  t.f.edit([](session::Session& s) { s.edit.main_counter = format::TimeFormat::Samples; });
  t.spot = *Spot::clips(t.f.session(), list, SpotKind::SpotClips, t.f.track, 0);
  auto out = t.frame();
  EXPECT_EQ(t.fields(out).size(), 3u);
  EXPECT_EQ(t.spot.texts, (std::array<std::string, 3>{"10000", "10300", "12000"}));
  EXPECT_FALSE(t.spot.focus_first);  // asked once
  t.settle();
  t.type("4321");  // the whole text was selected: typing replaces it
  EXPECT_EQ(t.spot.texts[0], "4321");
  EXPECT_EQ(t.spot.position, 4321);
  t.frame();
  EXPECT_EQ(t.spot.texts[1], "4621");  // the other rows follow
  EXPECT_EQ(t.spot.texts[2], "6321");
  // A text that does not parse changes nothing and stays.
  t.type("x");
  EXPECT_EQ(t.spot.texts[0], "4321x");
  EXPECT_EQ(t.spot.position, 4321);
  // Changing the scale while the field has the keyboard keeps its text; the others
  // show the new scale at once.
  t.spot.time_format = format::TimeFormat::MinSecs;
  t.frame();
  EXPECT_EQ(t.spot.texts[0], "4321x");
  EXPECT_EQ(t.spot.texts[2], t.f.session().format_position(6321, format::TimeFormat::MinSecs));
  // The sync point and end rows move the start by their offsets.
  t.spot.time_format = format::TimeFormat::Samples;
  t.edit_field(out, 1, "20300");
  EXPECT_EQ(t.spot.position, 20000);
  t.edit_field(out, 2, "50000");
  EXPECT_EQ(t.spot.position, 48000);
  EXPECT_EQ(command_of(t.spot, t.f.session()),
            R"(edit.move_clips {"clips":[)" + std::to_string(c.value) + R"(],"by":38000})");
}

TEST(SpotFields, TimeScaleReadsWholeOnATenBySixGrid) {
  Fields t;
  const ids::ClipId c = t.f.clip(10000, 2000, {}, [](clip::Clip&) {});
  const ids::ClipId list[] = {c};
  t.spot = *Spot::clips(t.f.session(), list, SpotKind::SpotClips, t.f.track, 0);
  for (const auto& fi : format::time_formats()) {
    t.spot.time_format = fi.format;
    t.frame();
    const auto out = t.frame();
    const gui::Response* combo = nullptr;
    for (const auto& [r, kind] : out.widgets)
      if (kind == "combo") combo = &r;
    ASSERT_TRUE(combo);
    // The closed text fits between the frame's padding (4 points) and the arrow's square
    // at the box's right.
    EXPECT_GE(combo->rect.width() - combo->rect.height() - 4, t.f.ctx.text_width(fi.label, {})) << fi.label;
    // Rows 6 points apart, the fields 10 points right of the widest label.
    const auto fields = t.fields(out);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_NEAR(fields[1].min.y - fields[0].max.y, 6, 0.5f);
    float labels_right = 0;
    for (const auto& [r, kind] : out.widgets)
      if (kind == "label") labels_right = std::max(labels_right, r.rect.max.x);
    EXPECT_NEAR(combo->rect.min.x - labels_right, 10, 0.5f) << fi.label;
  }
}

TEST(SpotFields, TrimShowsOneEditableEdge) {
  Fields t;
  const ids::ClipId c = t.f.clip(10000, 50000);
  t.f.edit([](session::Session& s) { s.edit.main_counter = format::TimeFormat::Samples; });
  t.spot = *Spot::trim(t.f.session(), c, false, 60000);
  auto out = t.frame();
  EXPECT_EQ(t.fields(out).size(), 1u);  // End only; no Sync Point row
  auto shown = t.texts(out);
  EXPECT_NE(std::ranges::find(shown, "10000"), shown.end());  // the start as text
  t.settle();
  // An end before the clip's start gives a negative length; the engine decides.
  t.type("5000");
  EXPECT_EQ(t.spot.position, 10000);
  EXPECT_EQ(t.spot.length, -5000);
  // Trimming the start keeps the end.
  Fields u;
  const ids::ClipId d = u.f.clip(10000, 50000);
  u.f.edit([](session::Session& s) { s.edit.main_counter = format::TimeFormat::Samples; });
  u.spot = *Spot::trim(u.f.session(), d, true, 10000);
  u.frame();
  u.settle();
  u.type("25000");
  EXPECT_EQ(u.spot.position, 25000);
  EXPECT_EQ(u.spot.length, 35000);
}

TEST(SpotFields, OriginalTimeStampAndUse) {
  Fields t;
  t.f.edit([](session::Session& s) { s.edit.main_counter = format::TimeFormat::Samples; });
  t.spot.kind = SpotKind::SpotSource;
  t.spot.second = t.f.track;
  t.spot.position = 23300;
  t.spot.length = 96000;
  t.spot.original_time_stamp = 48000 * 3600;
  t.spot.time_format = format::TimeFormat::Samples;
  auto out = t.frame();
  out = t.frame();
  const auto shown = t.texts(out);
  const std::string stamp = t.f.session().format_position(48000 * 3600, format::TimeFormat::Timecode);
  EXPECT_NE(std::ranges::find(shown, stamp), shown.end()) << stamp;
  // "Use": the last button of the frame.
  gui::Rect use;
  for (const auto& [r, kind] : out.widgets)
    if (kind == "button") use = r.rect;
  const gui::Vec2 at = use.center();
  t.frame({LaneFixture::move(at.x, at.y)});
  t.frame({LaneFixture::button(at.x, at.y, true)});
  t.frame({LaneFixture::button(at.x, at.y, false)});
  EXPECT_EQ(t.spot.position, 48000 * 3600);
  // Without a stamp the row is left out.
  Fields u;
  u.spot.kind = SpotKind::SpotSource;
  u.spot.second = u.f.track;
  out = u.frame();
  EXPECT_TRUE(std::ranges::none_of(out.widgets, [](const auto& w) { return w.second == "button"; }));
}

}  // namespace
}  // namespace zadoziv::test
