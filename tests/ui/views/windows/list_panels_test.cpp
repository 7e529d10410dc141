// The docked list panels: their rules as tables, and headless frames of each panel over a
// small session with the real commands (reordering by a drag, Shift and Command clicks,
// the visibility dots, group clicks and menus, the clip rows and their filter against
// python3's str.lower(), the memory locations' name drafts, undo steps by a click).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "../mix/mix_support.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"
#include "support/support.hpp"
#include "ui/dialogs.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/windows/list_panels.hpp"
#include "ui/views/windows/panels.hpp"

namespace zadoziv::test {
namespace {

using gui::Id;
using gui::Rect;
using gui::Vec2;

// One panel drawn into a region at (20, 20), 300 × 600 points unless said, as a docked
// body is.
struct ListFrames : MixFrames {
  explicit ListFrames(void (*panel)(ui::View&, gui::Ui&), Vec2 size = {300, 600}) {
    body = [panel, size](ui::View& v, gui::Ui& ui) {
      ui.child(Id::make("dock_body"), Rect::from_min_size({20, 20}, size), [&](gui::Ui& in) { panel(v, in); });
    };
    frame();
    frame();
  }
  Vec2 centre(Id id) const { return rect(id).center(); }
  std::vector<std::uint64_t> order() const {
    std::vector<std::uint64_t> v;
    for (const auto& t : f.session().tracks) v.push_back(t->id.value);
    return v;
  }
  std::vector<std::uint64_t> selected() const {
    std::vector<std::uint64_t> v;
    for (ids::TrackId t : f.session().edit.selected_tracks) v.push_back(t.value);
    return v;
  }
  // The commands of one id sent since the last look.
  std::vector<std::string> sent(std::string_view id) {
    std::vector<std::string> v;
    for (const std::string& s : f.take_sent())
      if (s.starts_with(std::string(id) + " ")) v.push_back(s.substr(id.size() + 1));
    return v;
  }
  // The labels of the last frame's buttons (menu entries among them), and one's centre.
  std::vector<std::string> buttons() const {
    std::vector<std::string> v;
    for (const auto& n : last.nodes)
      if (!n.label.empty()) v.push_back(n.label);
    return v;
  }
  std::optional<Vec2> button(std::string_view label) const {
    for (const auto& n : last.nodes)
      if (n.label == label) return centre(n.id);
    return std::nullopt;
  }
  bool has_button(std::string_view label) const { return button(label).has_value(); }
};

Id track_row(ids::TrackId t) { return Id::make("track_row").with_value(t.value); }

TEST(ListRules, DropSlotsAndTargets) {
  // (index, pointer offset from the row's centre in pitches, count) → index sent or none.
  struct Case {
    std::size_t index;
    float offset;
    std::optional<std::size_t> to;
  };
  const float pitch = 21;
  const Case cases[] = {
      {0, 1.4f, 1},           // A of [A, B, C] to between B and C
      {0, 0.7f, std::nullopt},  // less than a pitch below: stays
      {1, -0.3f, std::nullopt},  // less than a pitch above: stays
      {2, -10, 0},            // above the first row
      {0, -10, std::nullopt},  // the first one itself
      {0, 10, 2},             // below the last row: n − 1
      {2, 10, std::nullopt},  // the last one itself
      {2, -1.2f, 1},
  };
  for (const Case& c : cases) {
    const std::size_t slot = panels::drop_slot(c.index, 3, 100 + c.offset * pitch, 100, pitch);
    EXPECT_EQ(panels::drop_index(c.index, slot), c.to) << c.index << " " << c.offset;
  }
  // The line stands in the gap: just above or below the row, or between B and C.
  EXPECT_FLOAT_EQ(panels::drop_line_y(50, 21, 0, 0, 4), 48);
  EXPECT_FLOAT_EQ(panels::drop_line_y(50, 21, 1, 0, 4), 69);
  EXPECT_FLOAT_EQ(panels::drop_line_y(50, 21, 2, 0, 4), 90);
}

TEST(ListRules, ColoursMenusDraftsAndUndoCounts) {
  // The gutter: 85 % background and 15 % muted text, half rounded up, truncated.
  EXPECT_EQ(panels::gutter_fill(gui::Color32::rgb(37, 37, 38), gui::Color32::rgb(150, 150, 152)),
            gui::Color32::rgb(54, 54, 55));
  EXPECT_EQ(panels::gutter_fill(gui::Color32::rgb(204, 206, 210), gui::Color32::rgb(68, 70, 76)),
            gui::Color32::rgb(184, 186, 190));
  using E = panels::ClipMenuEntry;
  EXPECT_EQ(panels::clip_menu(true, false), (std::vector<E>{E::PlaceOnNewTrack, E::Separator, E::Clear}));
  EXPECT_EQ(panels::clip_menu(true, true),
            (std::vector<E>{E::PlaceOnNewTrack, E::PlaceOnSelectedTrack, E::Separator, E::Clear}));
  EXPECT_EQ(panels::clip_menu(false, true), (std::vector<E>{E::Clear}));
  // A name field's frame: (text, stored, changed, lost focus) → outcome.
  using O = panels::NameOutcome;
  EXPECT_EQ(panels::name_outcome("Verse", "Verse", false, false), O{});
  EXPECT_EQ(panels::name_outcome("Vers", "Verse", true, false), (O{"Vers", false, std::nullopt}));
  EXPECT_EQ(panels::name_outcome("Chorus", "Verse", false, true), (O{std::nullopt, true, "Chorus"}));
  EXPECT_EQ(panels::name_outcome("Verse", "Verse", false, true), O{});  // back to the stored name: nothing
  EXPECT_EQ(panels::name_outcome("verse", "Verse", false, true), (O{std::nullopt, true, "verse"}));  // bytes count
  // Undo counts: n − i, none for the last row.
  EXPECT_EQ(panels::undos_for(2, 5), 3u);
  EXPECT_EQ(panels::undos_for(5, 5), 0u);
  EXPECT_EQ(panels::undos_for(1, 1), 0u);
  EXPECT_EQ(panels::history_row(3, "New Memory Location"), "3  New Memory Location");
  EXPECT_EQ(panels::redo_line("Move Track"), "(redo) Move Track");
  EXPECT_EQ(panels::new_tracks_tip(false), "New Tracks\u2026 (Ctrl+Shift+N)");
  EXPECT_EQ(panels::new_tracks_tip(true), "New Tracks\u2026 (Cmd+Shift+N)");
}

// A session of files and clips on every kind of playlist, for the clip list.
session::Session clip_session() {
  session::Session s = session::Session::make("Song", 48000);
  s.sources.mut().push_back({ids::SourceId{700}, "Kick Ä", "k.wav", 1, 100, 48000});
  s.sources.mut().push_back({ids::SourceId{701}, "Pad ΣΑΣ", "p.wav", 2, 100, 48000});
  s.sources.mut().push_back({ids::SourceId{702}, "İstanbul 2CH", "i.wav", 2, 100, 48000});
  const auto a = *s.add_track(track::TrackKind::Midi, mixer::ChannelFormat{mixer::ChannelFormat::Kind::Mono}, "Keys");
  const auto b = *s.add_track(track::TrackKind::Midi, mixer::ChannelFormat{mixer::ChannelFormat::Kind::Mono}, "Bass");
  auto& ta = s.tracks[*s.track_index(a)].mut();
  ta.color = {10, 20, 30};
  ta.playlists[0].clips.push_back(clip::Clip::midi(ids::ClipId{800}, "ÉCLAIR riff", 0, 100, {}));
  ta.playlists[0].clips.push_back(clip::Clip::midi(ids::ClipId{801}, "two  spaces", 200, 100, {}));
  ta.playlists[0].clips.back().color = clip::Color{200, 100, 50};
  ta.playlists.push_back(track::Playlist{"Keys.02", {}});
  ta.playlists[1].clips.push_back(clip::Clip::midi(ids::ClipId{802}, "inactive take", 0, 100, {}));
  auto& tb = s.tracks[*s.track_index(b)].mut();
  tb.playlists[0].clips.push_back(clip::Clip::midi(ids::ClipId{803}, "ΣΟΦΟΣ line", 0, 100, {}));
  tb.active_playlist = 7;  // out of range: no rows
  s.next_id = 5000;
  s.edit.selected_clips = {ids::ClipId{801}};
  return s;
}

TEST(ListRules, ClipRowsAndTheFilterAgainstPython) {
  const session::Session s = clip_session();
  const panels::ClipRows made = panels::clip_rows(s);
  const std::vector<panels::ClipRow>& rows = made.rows;
  std::vector<std::string> texts;
  for (const auto& r : rows) texts.emplace_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Kick Ä (1ch)", "Pad ΣΑΣ (2ch)", "İstanbul 2CH (2ch)", "ÉCLAIR riff",
                                             "two  spaces"}));
  EXPECT_TRUE(rows[0].file && !rows[3].file);
  EXPECT_EQ(rows[0].colour, gui::Color32::rgb(150, 150, 150));
  EXPECT_EQ(rows[3].colour, gui::Color32::rgb(10, 20, 30));   // the track's colour
  EXPECT_EQ(rows[4].colour, gui::Color32::rgb(200, 100, 50));  // its own
  EXPECT_TRUE(rows[4].selected && !rows[3].selected);

  // The kept rows for each search, as python3's str.lower() finds them.
  const std::vector<std::string> searches = {"", "2ch", "2CH", "ä", "Ä", "σας", "ΣΑΣ", "  ", " ", "é", "i̇stanbul",
                                             "İSTANBUL", "zzz", "(1"};
  const auto dir = zadoziv::testing::scratch_dir("list_filter");
  zadoziv::testing::write_text(dir / "in.json", json::Value{{"texts", texts}, {"searches", searches}}.dump());
  const auto py = zadoziv::testing::run(fmt::format(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "print(json.dumps([[i for i,t in enumerate(d[\"texts\"]) if s.lower() in t.lower()] for s in d[\"searches\"]]))' {}",
      zadoziv::testing::shell_quote((dir / "in.json").string())));
  ASSERT_EQ(py.status, 0) << py.err;
  const json::Value want = json::Value::parse(py.out);
  for (std::size_t k = 0; k < searches.size(); ++k) {
    std::vector<std::size_t> expected = want[k].get<std::vector<std::size_t>>();
    EXPECT_EQ(panels::filter_rows(rows, searches[k]), expected) << searches[k];
  }
}

TEST(ListRules, MemoryRowsFollowTheCounter) {
  session::Session s = session::Session::make("Song", 48000);
  (void)s.add_marker("Verse", markers::MarkerKind::Marker, 48000, 48000);
  (void)s.add_marker("Loop", markers::MarkerKind::Selection, 96000, 144000);
  s.edit.main_counter = format::TimeFormat::Samples;
  auto rows = panels::memory_rows(s);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "marker");
  EXPECT_EQ(rows[0].length, "");
  EXPECT_EQ(rows[1].type, "selection");
  EXPECT_EQ(rows[1].location, s.format_position(96000, format::TimeFormat::Samples));
  EXPECT_EQ(rows[1].length, s.format_position(48000, format::TimeFormat::Samples));
  s.edit.main_counter = format::TimeFormat::MinSecs;
  rows = panels::memory_rows(s);
  EXPECT_EQ(rows[1].location, s.format_position(96000, format::TimeFormat::MinSecs));
  EXPECT_NE(rows[1].location, s.format_position(96000, format::TimeFormat::Samples));
}

TEST(TracksPanel, DragReordersWithTheDropLine) {
  ListFrames p(panels::tracks_and_groups);
  const auto a = p.f.add(track::TrackKind::Audio, "A");
  const auto b = p.f.add(track::TrackKind::Audio, "B");
  const auto c = p.f.add(track::TrackKind::Audio, "C");
  p.frame();
  const float pitch = p.centre(track_row(b)).y - p.centre(track_row(a)).y;
  ASSERT_GT(pitch, 17);
  // A down to between B and C: {"track": A, "to": 1}, order [B, A, C].
  const Vec2 from = p.centre(track_row(a));
  p.frame({move_to(from.x, from.y)});
  p.frame({press_at(from.x, from.y)});
  for (float dy : {6.0f, 18.0f, 1.4f * pitch}) p.frame({move_to(from.x, from.y + dy)});
  // While dragging: the drop line between B and C, on its own layer.
  const auto lines = shapes_of(p.last, gui::ShapeRecord::Kind::Line);
  const float gap = (p.rect(track_row(b)).max.y + p.rect(track_row(c)).min.y) / 2;
  bool line = false;
  for (const auto& l : lines) line |= l.stroke.width == 2 && std::abs(l.points[0].y - gap) < 0.6f;
  EXPECT_TRUE(line);
  p.frame({release_at(from.x, from.y + 1.4f * pitch)});
  p.frame();
  EXPECT_EQ(p.sent("track.move"), (std::vector<std::string>{fmt::format(R"({{"track":{},"to":1}})", a.value)}));
  EXPECT_EQ(p.order(), (std::vector<std::uint64_t>{b.value, a.value, c.value}));
  // Less than a pitch away: nothing. Above the first: 0. Below the last: n − 1.
  struct Move {
    ids::TrackId track;
    float dy;
    std::vector<std::uint64_t> order;
  };
  const Move moves[] = {{a, 0.8f * pitch, {b.value, a.value, c.value}},
                        {c, -8 * pitch, {c.value, b.value, a.value}},
                        {c, 8 * pitch, {b.value, a.value, c.value}}};
  for (const Move& m : moves) {
    p.frame();
    const Vec2 at = p.centre(track_row(m.track));
    p.drag(at, at + Vec2{0, m.dy});
    EXPECT_EQ(p.order(), m.order) << m.dy;
  }
  EXPECT_EQ(p.sent("track.move").size(), 2u);
}

TEST(TracksPanel, ClicksDotsAndSelections) {
  ListFrames p(panels::tracks_and_groups);
  std::vector<ids::TrackId> t;
  for (int i = 0; i < 8; ++i) t.push_back(p.f.add(track::TrackKind::Audio, fmt::format("T{}", i)));
  p.f.edit([&](session::Session& s) {
    s.edit.selected_tracks = {t[2], t[7]};
    p.f.track_mut(s, t[5]).hidden = true;
  });
  p.frame();
  // Shift on 4 with [2, 7]: 2 is nearest, 3 and 4 appended.
  (void)p.f.take_sent();
  p.click(p.centre(track_row(t[4])), gui::Modifiers{.shift = true});
  EXPECT_EQ(p.sent("edit.select"), (std::vector<std::string>{fmt::format(R"({{"tracks":[{},{},{},{}]}})", t[2].value,
                                                                         t[7].value, t[3].value, t[4].value)}));
  // A plain click: the track alone; Command on it again: nothing selected.
  p.click(p.centre(track_row(t[6])));
  EXPECT_EQ(p.selected(), (std::vector<std::uint64_t>{t[6].value}));
  p.click(p.centre(track_row(t[6])), gui::Modifiers{.ctrl = true, .command = true});
  EXPECT_TRUE(p.selected().empty());
  EXPECT_EQ(p.sent("edit.select").back(), R"({"tracks":[]})");
  // Shift with nothing selected: the clicked track alone.
  p.click(p.centre(track_row(t[1])), gui::Modifiers{.shift = true});
  EXPECT_EQ(p.selected(), (std::vector<std::uint64_t>{t[1].value}));

  // The dot of the hidden track shows it; its name turns from the muted colour to the text colour.
  const panels::ListColours& c = panels::list_colours(theme::LIGHT_THEME);
  EXPECT_EQ(text_shape(p.last, "T5")->fill, c.muted);
  EXPECT_EQ(text_shape(p.last, "T4")->fill, c.text);
  (void)p.f.take_sent();
  p.click(p.centre(Id::make("vis").with_value(t[5].value)));
  EXPECT_EQ(p.sent("track.hide"), (std::vector<std::string>{fmt::format(R"({{"tracks":[{}],"hidden":false}})", t[5].value)}));
  EXPECT_EQ(text_shape(p.last, "T5")->fill, c.text);
  EXPECT_EQ(p.selected(), (std::vector<std::uint64_t>{t[1].value}));  // the dot does not select
  p.click(p.centre(Id::make("vis").with_value(t[0].value)));
  EXPECT_TRUE(p.f.session().track(t[0])->hidden);
}

// A long list lays out only its visible rows; its gutter shows a thumb, and a click in the
// gutter below it scrolls one viewport down, never past the end.
TEST(TracksPanel, VisibleRowsAndTheGutter) {
  ListFrames p(panels::tracks_and_groups);
  for (int i = 0; i < 300; ++i) p.f.add(track::TrackKind::Audio, fmt::format("T{}", i));
  p.frame();
  p.frame();
  std::size_t rows = 0;
  for (const auto& t : p.f.session().tracks) rows += p.widget(track_row(t->id)) != nullptr;
  const Id list = Id::make("tracks_scroll");
  const auto st = p.f.ctx.scroll_state(list);
  ASSERT_TRUE(st.has_value());
  EXPECT_GT(rows, 10u);
  EXPECT_LT(rows, 30u);  // a viewport of about 350 points
  const float h = st->inner.height(), c = st->content.y;
  EXPECT_NEAR(h, 0.62f * (600 - 0), 30);
  const panels::Gutter g = panels::gutter_thumb(h, c, 0, st->inner.min.y);
  ASSERT_TRUE(g.shown);
  const bool thumb = std::ranges::any_of(shapes_of(p.last, gui::ShapeRecord::Kind::Rect), [&](const gui::ShapeRecord& r) {
    return std::abs(r.bounds.min.y - g.top) < 0.5f && std::abs(r.bounds.height() - g.length) < 0.5f &&
           r.bounds.min.x > 300;
  });
  EXPECT_TRUE(thumb);
  const Vec2 below{20 + 300 - 5, g.top + g.length + 20};
  p.click(below);
  p.frame();
  EXPECT_FLOAT_EQ(p.f.ctx.scroll_state(list)->offset.y, h);
  const Vec2 bottom{below.x, st->inner.max.y - 3};
  for (int i = 0; i < 40; ++i) p.click(bottom);
  p.frame();
  // Page by page toward the end (the last click lands on the thumb), never beyond it.
  const float end = p.f.ctx.scroll_state(list)->offset.y;
  EXPECT_LE(end, c - h + 0.5f);
  EXPECT_GT(end, c - 2 * h);
  EXPECT_FLOAT_EQ(std::fmod(end, h), 0);
}

TEST(TracksPanel, GroupsClicksAndMenus) {
  ListFrames p(panels::tracks_and_groups);
  const auto a = p.f.add(track::TrackKind::Audio, "A");
  const auto b = p.f.add(track::TrackKind::Audio, "B");
  const auto c = p.f.add(track::TrackKind::Audio, "C");
  p.f.edit([&](session::Session& s) {
    markers::Group g;
    g.id = ids::MarkerId{900};
    g.name = "Drums";
    g.letter = U'a';
    g.members = {c, a};
    g.color = {200, 60, 60};
    s.groups.push_back(g);
    s.next_id = 5000;
  });
  p.frame();
  const Id row = Id::make("group_row").with_value(900);
  // A double click: toggled twice (still active), the members selected as stored.
  p.double_click(p.centre(row));
  EXPECT_EQ(p.sent("track.group_toggle").size(), 2u);
  EXPECT_TRUE(p.f.session().groups[0].active);
  EXPECT_EQ(p.selected(), (std::vector<std::uint64_t>{c.value, a.value}));
  (void)b;
  // A single click switches it off: the letter without its swatch, in the muted colour.
  p.click(p.centre(row));
  EXPECT_FALSE(p.f.session().groups[0].active);
  EXPECT_EQ(text_shape(p.last, "a")->fill, panels::list_colours(theme::LIGHT_THEME).muted);
  // Its menu: Select, Enable (it is off), Delete.
  const Vec2 at = p.centre(row);
  p.click(at, {}, gui::PointerButton::Secondary);
  for (std::string_view want : {"Select Tracks in Group", "Enable", "Delete Group"}) EXPECT_TRUE(p.has_button(want)) << want;
  EXPECT_FALSE(p.has_button("Disable"));
  // "Delete Group" runs track.ungroup.
  p.click(*p.button("Delete Group"));
  EXPECT_EQ(p.sent("track.ungroup"), (std::vector<std::string>{R"({"group":900})"}));
  // <ALL>: a double click selects everything; its menu opens the New Group dialog.
  p.double_click(p.centre(Id::make("group_all")));
  EXPECT_EQ(p.sent("edit.select_all").size(), 1u);
  p.click(p.centre(Id::make("group_all")), {}, gui::PointerButton::Secondary);
  ASSERT_TRUE(p.has_button("New Group\u2026"));
  EXPECT_FALSE(p.f.app.dialogs.open.has_value());
  p.click(*p.button("New Group\u2026"));
  EXPECT_EQ(p.f.app.dialogs.open_name(), std::optional<std::string_view>("group"));
}

TEST(ClipPanel, RowsFilterAndMenus) {
  ListFrames p(panels::clip_list);
  p.f.edit([](session::Session& x) { x = clip_session(); });
  p.frame();
  p.frame();
  for (std::string_view t : {"Kick Ä (1ch)", "ÉCLAIR riff", "two  spaces"}) EXPECT_NE(text_shape(p.last, t), nullptr) << t;
  EXPECT_EQ(text_shape(p.last, "inactive take"), nullptr);
  EXPECT_EQ(text_shape(p.last, "Kick Ä (1ch)")->font_family, "bold");
  EXPECT_EQ(text_shape(p.last, "ÉCLAIR riff")->font_family, "proportional");
  // A click selects the one item.
  p.click(p.centre(Id::make("clip_file").with_value(701)));
  EXPECT_EQ(p.sent("edit.select"), (std::vector<std::string>{R"({"sources":[701]})"}));
  p.click(p.centre(Id::make("clip_row").with_value(800)));
  EXPECT_EQ(p.sent("edit.select"), (std::vector<std::string>{R"({"clips":[800]})"}));
  // Typed into the search field: "2CH" keeps the two-channel files; kept in "clip_filter".
  p.click(p.centre(Id::make(panels::kClipFilter).with("field")));
  p.type("2CH");
  p.frame();
  ASSERT_NE(p.f.ctx.data<std::string>(Id::make(panels::kClipFilter)), nullptr);
  EXPECT_EQ(*p.f.ctx.data<std::string>(Id::make(panels::kClipFilter)), "2CH");
  EXPECT_NE(text_shape(p.last, "Pad ΣΑΣ (2ch)"), nullptr);
  EXPECT_NE(text_shape(p.last, "İstanbul 2CH (2ch)"), nullptr);
  EXPECT_EQ(text_shape(p.last, "Kick Ä (1ch)"), nullptr);
  EXPECT_EQ(text_shape(p.last, "ÉCLAIR riff"), nullptr);
}

TEST(ClipPanel, ContextMenusWithAndWithoutASelectedTrack) {
  ListFrames p(panels::clip_list);
  p.f.edit([](session::Session& x) { x = clip_session(); });
  p.frame();
  auto menu_of = [&](Id row) {
    p.click(p.centre(row), {}, gui::PointerButton::Secondary);
    std::vector<std::string> v;
    for (const std::string& t : p.buttons())
      if (t == "Place on New Track" || t == "Place on Selected Track" || t == "Clear\u2026") v.push_back(t);
    p.click({900, 800});
    return v;
  };
  const Id file = Id::make("clip_file").with_value(700);
  EXPECT_EQ(menu_of(file), (std::vector<std::string>{"Place on New Track", "Clear\u2026"}));
  EXPECT_EQ(menu_of(Id::make("clip_row").with_value(800)), (std::vector<std::string>{"Clear\u2026"}));
  const auto second = p.f.session().tracks[1]->id;
  p.f.edit([&](session::Session& x) { x.edit.selected_tracks = {second, x.tracks[0]->id}; });
  p.frame();
  EXPECT_EQ(menu_of(file), (std::vector<std::string>{"Place on New Track", "Place on Selected Track", "Clear\u2026"}));
  // "Place on Selected Track" targets the first track of the selection list.
  p.click(p.centre(file), {}, gui::PointerButton::Secondary);
  const auto item = p.button("Place on Selected Track");
  ASSERT_TRUE(item.has_value());
  (void)p.f.take_sent();
  p.click(*item);
  EXPECT_EQ(p.sent("clip.place_source"),
            (std::vector<std::string>{fmt::format(R"({{"source":700,"track":{}}})", second.value)}));
}

TEST(MemoryPanel, NameDraftsCommitOnFocusLoss) {
  ListFrames p(panels::memory_locations, {700, 400});
  p.f.edit([](session::Session& s) {
    (void)s.add_marker("Verse", markers::MarkerKind::Marker, 48000, 48000);
    (void)s.add_marker("Loop", markers::MarkerKind::Selection, 96000, 144000);
  });
  p.frame();
  const std::uint32_t n = p.f.session().markers[0].number;
  const Id field = panels::name_draft_id(n).with("field");
  // Clicking in and leaving unchanged sends nothing.
  p.click(p.centre(field));
  p.click({900, 800});
  EXPECT_TRUE(p.sent("markers.edit").empty());
  // Typing keeps a draft while focus stays, across a change of the session underneath.
  p.click(p.centre(field));
  p.key(gui::Key::End);
  p.type(" 2");
  ASSERT_NE(p.f.ctx.data<std::string>(panels::name_draft_id(n)), nullptr) << p.rect(field).min.x << "," << p.rect(field).min.y;
  EXPECT_EQ(*p.f.ctx.data<std::string>(panels::name_draft_id(n)), "Verse 2");
  (void)p.f.app.run("markers.add", json::Value::object());
  p.frame();
  EXPECT_TRUE(p.sent("markers.edit").empty());
  auto name_of = [&](std::uint32_t number) {
    for (const auto& m : p.f.session().markers)
      if (m.number == number) return m.name;
    return std::string("?");
  };
  EXPECT_EQ(name_of(n), "Verse");
  // Focus leaves: one rename, the draft gone.
  p.click({900, 800});
  EXPECT_EQ(p.sent("markers.edit"), (std::vector<std::string>{fmt::format(R"({{"number":{},"rename":"Verse 2"}})", n)}));
  EXPECT_EQ(name_of(n), "Verse 2");
  EXPECT_EQ(p.f.ctx.data<std::string>(panels::name_draft_id(n)), nullptr);
}

TEST(HistoryPanel, ClickOnRowTwoOfFiveUndoesThree) {
  ListFrames p(panels::undo_history);
  for (int i = 0; i < 5; ++i) (void)p.f.app.run("markers.add", json::Value::object());
  p.frame();
  ASSERT_EQ(p.f.app.engine.undo_history().size(), 5u);
  (void)p.f.take_sent();
  const Id row2 = Id::make("history_row").with_value(2);
  p.click(p.centre(row2));
  EXPECT_EQ(p.sent("edit.undo").size(), 3u);
  EXPECT_EQ(p.f.app.engine.undo_history().size(), 2u);
  p.frame();
  // Row 2 is now the selected last row; the redo line names the step that was row 3, in italics.
  const gui::ShapeRecord* redo = text_shape(p.last, panels::redo_line(p.f.app.engine.redo_history().back().label));
  ASSERT_NE(redo, nullptr);
  EXPECT_EQ(redo->font_family, "italic");
  EXPECT_EQ(redo->fill, panels::list_colours(theme::LIGHT_THEME).muted);
  bool selected = false;
  for (const auto& node : p.last.nodes)
    if (node.id == row2) selected = node.selected.value_or(false);
  EXPECT_TRUE(selected);
  // The last row: nothing.
  p.click(p.centre(row2));
  EXPECT_TRUE(p.sent("edit.undo").empty());
  // An empty undo list with a redo step still shows the redo line.
  p.click(p.centre(Id::make("history_row").with_value(1)));
  (void)p.f.app.run("edit.undo", json::Value::object());
  p.frame();
  EXPECT_TRUE(p.f.app.engine.undo_history().empty());
  EXPECT_NE(text_shape(p.last, panels::redo_line(p.f.app.engine.redo_history().back().label)), nullptr);
}

}  // namespace
}  // namespace zadoziv::test
