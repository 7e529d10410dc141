// The dialogs drawn headless: Escape, Cancel, Enter and "Replace"; the save-first chain in
// one frame; the name field's cursor; the bounce from its dialog with its progress,
// cancelling and report, a dialog waiting behind it; the DirizAzoza window's values.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "files/demo.hpp"
#include "gui/app.hpp"
#include "gui_support.hpp"
#include "support/support.hpp"
#include "ui/views/dialogs/dialogs.hpp"
#include "../menus/menus_support.hpp"

namespace zadoziv::test {
namespace {

namespace fs = std::filesystem;
using gui::Key;
using gui::test::key;
using gui::test::make_app;

// The application drawn by a headless GUI: each frame the bounce step and the dialogs.
struct Drawn {
  std::unique_ptr<SoundApp> app;
  std::unique_ptr<gui::Headless> h;
  gui::FrameOutput out;
  explicit Drawn(session::Session s = session::Session::make("Song", 48000)) : app(menu_app(std::move(s))) {
    h = std::make_unique<gui::Headless>(
        make_app([this](gui::Context& c) {
          Frame f;
          bounce::step(*app, f);
          c.central_panel([](gui::Ui&) {});
          dialogs::show(*app, c, false);
        }),
        gui::Vec2{1200, 800});
  }
  SoundApp& a() { return *app; }
  gui::FrameOutput step(std::vector<gui::Event> events = {}) { return out = h->step(std::move(events)); }
  // The rectangle of the labelled button or check box drawn in the last frame.
  std::optional<gui::Rect> widget(std::string_view label) const {
    for (const auto& n : out.nodes)
      if (n.label == label)
        for (const auto& [r, kind] : out.widgets)
          if (r.id == n.id) return r.rect;
    return std::nullopt;
  }
  void click(std::string_view label) {
    const auto r = widget(label);
    ASSERT_TRUE(r) << label;
    const gui::Vec2 c = r->center();
    step({gui::test::move(c.x, c.y)});
    step({gui::test::press(c.x, c.y)});
    step({gui::test::release(c.x, c.y)});
  }
  void press(Key k) { step({key(k), key(k, false)}); }
  // The rectangle of the widget with that id drawn in the last frame.
  std::optional<gui::Rect> rect_of(gui::Id id) const {
    for (const auto& [r, kind] : out.widgets)
      if (r.id == id) return r.rect;
    return std::nullopt;
  }
};

TEST(DialogFrame, EscapeAndCancelCloseWithoutRunning) {
  for (bool escape : {true, false}) {
    Drawn d;
    d.a().dialogs.pending_after_save = dialogs::command("app.quit", obj());
    d.a().dialogs.open = dialogs::NewTracks{};
    d.step();
    d.step();
    ASSERT_EQ(d.a().dialogs.open_name(), "new_tracks");
    if (escape) d.press(Key::Escape);
    else d.click("Cancel");
    EXPECT_FALSE(d.a().dialogs.open) << escape;
    EXPECT_FALSE(d.a().dialogs.pending_after_save) << escape;
    EXPECT_TRUE(d.a().engine.session().tracks.empty()) << escape;
  }
}

TEST(DialogFrame, EnterConfirmsAndTheNameFieldTypesAtItsEnd) {
  Drawn d;
  d.a().dialogs.open = dialogs::NewTracks{};
  d.step();
  d.step();
  d.press(Key::Enter);
  EXPECT_FALSE(d.a().dialogs.open);
  ASSERT_EQ(d.a().engine.session().tracks.size(), 1u);
  // The rename field has the focus with its cursor after the name.
  const ids::TrackId track = d.a().engine.session().tracks.front()->id;
  d.a().dialogs.open = dialogs::RenameTrack{"Kick", track};
  d.step();
  d.step();
  d.step({gui::test::text("X")});
  d.step();
  EXPECT_EQ(std::get<dialogs::RenameTrack>(*d.a().dialogs.open).name, "KickX");
  d.press(Key::Enter);
  EXPECT_EQ(d.a().engine.session().tracks.front()->name, "KickX");
}

// A dialog's number field is typed into after a plain click, as the toolbar's tempo is:
// what is typed is what Enter confirms, when the typing follows the click at once and
// when a double click comes in frames a quarter of a second apart. Tempo Change and the
// New Tracks count.
TEST(DialogFrame, ANumberFieldTakesWhatIsTypedAfterAClick) {
  struct Case {
    const char* what;
    int clicks;
    double dt;       // between frames
    bool at_once;    // the typing and Enter in the same batch as the clicks
  };
  const Case cases[] = {
      {"a click, then typing", 1, 1.0 / 60, false},
      {"a click and the typing at once", 1, 1.0 / 60, true},
      {"a double click in slow frames, the typing at once", 2, 0.24, true},
  };
  for (const bool tempo : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", tempo ? "tempo" : "count", c.what));
      Drawn d;
      if (tempo) d.a().dialogs.open = dialogs::TempoChange{0, 104};
      else d.a().dialogs.open = dialogs::NewTracks{};
      d.step();
      d.step();
      const auto r = d.rect_of(gui::Id::make(tempo ? "tempo_bpm" : "nt_count"));
      ASSERT_TRUE(r);
      const gui::Vec2 at = r->center();
      const std::vector<gui::Event> typing{gui::test::text(tempo ? "1000" : "3"), key(Key::Enter), key(Key::Enter, false)};
      std::vector<gui::Event> batch{gui::test::move(at.x, at.y)};
      for (int i = 0; i < c.clicks; ++i) batch.insert(batch.end(), {gui::test::press(at.x, at.y), gui::test::release(at.x, at.y)});
      if (c.at_once) batch.insert(batch.end(), typing.begin(), typing.end());
      d.out = d.h->step(batch, d.h->time() + c.dt);
      for (int i = 0; i < 12; ++i) d.out = d.h->step({}, d.h->time() + c.dt);
      if (!c.at_once) {
        d.out = d.h->step({typing[0]}, d.h->time() + c.dt);
        d.out = d.h->step({typing[1], typing[2]}, d.h->time() + c.dt);
        for (int i = 0; i < 4; ++i) d.out = d.h->step({}, d.h->time() + c.dt);
      }
      EXPECT_FALSE(d.a().dialogs.open);
      const auto& s = d.a().engine.session();
      if (tempo) {
        ASSERT_EQ(s.tempo.tempos.size(), 1u);
        EXPECT_EQ(s.tempo.tempos.front().bpm, 1000.0);
      } else {
        EXPECT_EQ(s.tracks.size(), 3u);
      }
    }
}

TEST(DialogFrame, AnExistingFileIsReplacedOnlyByAClick) {
  const fs::path dir = zadoziv::testing::scratch_dir("views_dialog_replace");
  const fs::path other = dir / "other.rirav";
  {
    Drawn first;
    ASSERT_TRUE(first.a().run("session.save_as", json::Value::object({{"path", other.string()}, {"replace", true}})));
  }
  Drawn d;
  ASSERT_TRUE(d.a().run("track.new", obj()));
  d.a().dialogs.open = dialogs::Path{"session.save_as", "Save Session As", other.string(), "path"};
  d.step();
  d.step();
  EXPECT_TRUE(d.widget("Replace"));
  d.press(Key::Enter);  // not a confirmation here
  EXPECT_EQ(d.a().dialogs.open_name(), "path");
  d.click("Replace");
  EXPECT_FALSE(d.a().dialogs.open);
  EXPECT_EQ(d.a().engine.path(), other.string());
  EXPECT_FALSE(d.a().engine.is_dirty());
}

TEST(DialogFrame, SaveThenTheHeldCommandInTheSameFrame) {
  const fs::path dir = zadoziv::testing::scratch_dir("views_dialog_chain");
  Drawn d;
  ASSERT_TRUE(d.a().run("session.save_as", json::Value::object({{"path", (dir / "a.rirav").string()}, {"replace", true}})));
  ASSERT_TRUE(d.a().run("track.new", obj()));
  ASSERT_TRUE(dialogs::ask_to_save(d.a(), "session.close", obj()));
  d.step();
  d.step();
  EXPECT_TRUE(d.widget("Don't Save"));
  d.press(Key::Enter);  // "Save": saved in place, then closed, in this frame
  EXPECT_FALSE(d.a().dialogs.open);
  EXPECT_FALSE(d.a().engine.path());
  EXPECT_TRUE(d.a().engine.session().tracks.empty());
  // The revert prompt has no "Save"; "Revert", or Enter, reverts.
  ASSERT_TRUE(d.a().run("session.open", json::Value::object({{"path", (dir / "a.rirav").string()}})));
  const std::size_t saved_tracks = d.a().engine.session().tracks.size();
  for (const bool enter : {true, false}) {
    ASSERT_TRUE(d.a().run("track.new", obj()));
    ASSERT_TRUE(dialogs::ask_to_save(d.a(), "session.revert", obj()));
    d.step();
    d.step();
    EXPECT_FALSE(d.widget("Save"));
    EXPECT_TRUE(d.widget("Revert"));
    if (enter) d.press(Key::Enter);
    else d.click("Revert");
    EXPECT_FALSE(d.a().dialogs.open) << enter;
    EXPECT_FALSE(d.a().engine.is_dirty()) << enter;
    EXPECT_EQ(d.a().engine.session().tracks.size(), saved_tracks) << enter;
  }
}

// The Bounce Mix dialog's bold title and grey hint keep their size beside the field
// labels at any interface scale: their heights against the label "File" are the same at
// 1.5 as at 1.
TEST(DialogFrame, TitleAndHintFollowTheInterfaceScale) {
  Drawn d;
  d.a().dialogs.open = dialogs::Bounce{"/x/out.wav", "wav", "24", false};
  // The heights of the title, the label "File" and the hint (the first, second and last
  // label the dialog draws), each over the height of "File".
  auto ratios = [&](float zoom) {
    d.h->ctx().set_zoom_factor(zoom);
    for (int i = 0; i < 4; ++i) d.step();
    std::vector<float> heights;
    for (const auto& [r, kind] : d.out.widgets)
      if (kind == "label") heights.push_back(r.rect.height());
    EXPECT_GE(heights.size(), 3u);
    if (heights.size() < 3) return std::pair<float, float>{};
    return std::pair{heights.front() / heights[1], heights.back() / heights[1]};
  };
  const auto [title, hint] = ratios(1.0f);
  const auto [title_scaled, hint_scaled] = ratios(1.5f);
  EXPECT_NEAR(title_scaled, title, 0.08f);
  EXPECT_NEAR(hint_scaled, hint, 0.08f);
}

TEST(BounceTargets, ExtensionsAndFormats) {
  struct Case {
    std::string_view path, format, target;
  };
  const Case cases[] = {{"/x/Song Bounce.wav", "aiff", "/x/Song Bounce.aif"}, {"/x/mix", "flac", "/x/mix.flac"},
                        {"/x.y/mix", "wav", "/x.y/mix.wav"},                   {"/x/.hidden", "wav", "/x/.hidden.wav"},
                        {"a.b.wav", "flac", "a.b.flac"}};
  for (const Case& c : cases) EXPECT_EQ(dialogs::with_extension(c.path, c.format), c.target) << c.path;
  EXPECT_EQ(dialogs::format_of("out.FLAC"), "flac");
  EXPECT_EQ(dialogs::format_of("out.Aif"), "aiff");
  EXPECT_EQ(dialogs::format_of("out.mp3"), std::nullopt);
  EXPECT_EQ(dialogs::format_of("out"), std::nullopt);
}

TEST(BounceProgress, Fractions) {
  using bounce::progress;
  EXPECT_FLOAT_EQ(progress(0, 100, 50, false, false), 0.5f);
  EXPECT_FLOAT_EQ(progress(0, 100, 100, true, true), 0.5f);  // the end of the measuring pass
  EXPECT_FLOAT_EQ(progress(0, 100, 0, true, false), 0.5f);   // the writing pass starts there
  EXPECT_FLOAT_EQ(progress(0, 100, 50, true, false), 0.75f);
  EXPECT_FLOAT_EQ(progress(0, 100, 500, false, false), 1.0f);
  EXPECT_FLOAT_EQ(progress(10, 10, 0, false, false), 0.0f);  // no range: never divided by 0
  EXPECT_FLOAT_EQ(progress(10, 11, 1, false, false), 1.0f);
  EXPECT_FLOAT_EQ(progress(INT64_MIN, INT64_MAX, 0, false, false), 0.0f);
  EXPECT_EQ(fmt::format("{:.0f}%", progress(0, 1000, 996, false, false) * 100.0), "100%");
}

session::Session short_demo() {
  session::Session s = demo::cached_demo_session();
  s.edit.selection = {0, 24000};
  return s;
}

TEST(BounceFromTheDialog, StepsReportsAndCancels) {
  const fs::path dir = zadoziv::testing::scratch_dir("views_bounce");
  const fs::path out = dir / "out.flac";
  fs::remove(out);
  Drawn d(short_demo());
  d.a().dialogs.open = dialogs::Bounce{(dir / "out.wav").string(), "flac", "24", false};
  d.step();
  d.step();
  EXPECT_TRUE(d.widget("Bounce"));
  d.click("Bounce");
  ASSERT_TRUE(d.a().bounce || fs::exists(out)) << d.a().state.status;
  bounce::start(d.a(), json::Value::object({{"path", (dir / "x.wav").string()}}));
  EXPECT_EQ(d.a().state.status, "A bounce is already running");
  for (int i = 0; i < 200 && d.a().bounce; ++i) d.step();
  EXPECT_FALSE(d.a().bounce);
  EXPECT_TRUE(d.a().state.status.starts_with("Bounced out.flac (peak ")) << d.a().state.status;
  EXPECT_TRUE(fs::exists(out));
  const auto size = fs::file_size(out);

  // A second bounce to the same file asks to replace it; Escape during the bounce leaves
  // the first file as it was and no partial file.
  d.a().engine.session_mut().edit.selection = {0, 48000 * 120};
  d.a().dialogs.open = dialogs::Bounce{out.string(), "flac", "24", true};
  d.step();
  d.step();
  EXPECT_TRUE(d.widget("Replace"));
  d.press(Key::Enter);
  EXPECT_EQ(d.a().dialogs.open_name(), "bounce");
  d.click("Replace");
  ASSERT_TRUE(d.a().bounce);
  // A dialog asked for meanwhile waits behind the progress window, which stays in front.
  d.a().dialogs.open = dialogs::NewTracks{};
  d.step();
  d.step();
  EXPECT_EQ(d.h->ctx().modal_shown(), "bounce_progress");
  EXPECT_FALSE(d.widget("Create"));
  EXPECT_EQ(d.a().dialogs.open_name(), "new_tracks");
  d.press(Key::Escape);
  EXPECT_FALSE(d.a().bounce);
  EXPECT_EQ(d.a().state.status, "Bounce cancelled");
  EXPECT_EQ(fs::file_size(out), size);
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().extension(), ".flac") << e.path();
  // Then the dialog shows.
  d.step();
  d.step();
  EXPECT_EQ(d.h->ctx().modal_shown(), "new_tracks");
  EXPECT_TRUE(d.widget("Create"));
}

TEST(DirizAzozaWindow, TitlesAndValues) {
  EXPECT_EQ(dialogs::dirizazoza_title("dc_offset_removal"), "DirizAzoza \u00b7 DC Offset Removal");
  EXPECT_EQ(dialogs::dirizazoza_title("time_stretch"), "DirizAzoza \u00b7 time stretch");
  Drawn d;
  d.a().state.dirizazoza = "normalize";
  d.step();
  d.click("Render");
  auto* values = d.h->ctx().data<std::map<std::string, float>>(gui::Id::make("as_params").with("normalize"));
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::map<std::string, float>{{"target_db", -0.1f}}));
  EXPECT_FALSE(d.a().state.status.empty());  // nothing selected to process
  d.a().state.dirizazoza = "reverse";
  d.step();
  d.step();
  using Values = std::map<std::string, float>;
  const Values* none = d.h->ctx().data<Values>(gui::Id::make("as_params").with("reverse"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace zadoziv::test
