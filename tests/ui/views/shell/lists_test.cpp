// The shell's lists: recent sessions (noting, labels, the menu's items, opening and
// clearing), the recovery prompt (ages, its text, what closing and each answer do to the
// list and the folder, the prompt drawn while recording), the Renderer's object tracks
// and the floating windows the arrange commands move.

#include <gtest/gtest.h>

#include <fstream>

#include "model/session.hpp"
#include "shell_support.hpp"
#include "support/support.hpp"
#include "ui/views/shell/lists.hpp"
#include "ui/views/shell/recent.hpp"
#include "ui/views/shell/recovery.hpp"

namespace zadoziv::test {
namespace {

namespace fs = std::filesystem;

TEST(RecentSessions, NoteKeepsTenDistinctPathsMostRecentFirst) {
  using L = std::vector<std::string>;
  struct Case {
    L list;
    std::string path;
    bool changed;
    L after;
  };
  const Case cases[] = {
      {{}, "", false, {}},
      {{"A"}, "", false, {"A"}},
      {{"A", "B"}, "A", false, {"A", "B"}},
      {{"B"}, "A", true, {"A", "B"}},
      {{"B", "A", "C", "A"}, "A", true, {"A", "B", "C"}},
      {{"a/b"}, "a/B", true, {"a/B", "a/b"}},
      {{"a/b"}, "a/b/", true, {"a/b/", "a/b"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "11", true,
       {"11", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, "10", true,
       {"10", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
  };
  for (const auto& c : cases) {
    L list = c.list;
    EXPECT_EQ(recent::note(list, c.path), c.changed) << c.path;
    EXPECT_EQ(list, c.after) << c.path;
  }
  // Noting A, B, A.
  L list;
  for (const char* p : {"A", "B", "A"}) recent::note(list, p);
  EXPECT_EQ(list, (L{"A", "B"}));
}

TEST(RecentSessions, LabelsAreTheStemAndTheFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/Songs/Take 5.rirav", "Take 5  —  Songs"},
      {"/Take 5.rirav", "Take 5"},
      {"Take 5.rirav", "Take 5"},
      {"Songs/Take 5.rirav", "Take 5  —  Songs"},
      {"/a/b/.take", ".take  —  b"},
      {"/a/b/archive.tar.gz", "archive.tar  —  b"},
      {"/a/b/noext", "noext  —  b"},
      {"/a/b/dot.", "dot  —  b"},
      {"/a/b/", "b  —  a"},
      {"/a//b/c.x", "c  —  b"},
      {"/a/../c.x", "c"},
      {"/a/..", "/a/.."},
      {"..", ".."},
      {"/", "/"},
      {"", ""},
      {"/Ünï/Çödé.rirav", "Çödé  —  Ünï"},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(recent::label(path), label) << path;
}

TEST(RecentSessions, MenuMarksMissingFilesWithinThreeSeconds) {
  const auto dir = testing::scratch_dir("recent_menu");
  const std::string here = (dir / "Here.rirav").string(), gone = (dir / "Gone.rirav").string();
  testing::write_text(here, "{}");
  testing::write_text(gone, "{}");
  Shell s;
  s.app.state.recent_sessions = {here, gone, (dir / "sub").string()};
  fs::create_directory(dir / "sub");
  EXPECT_EQ(s.app.recent_exists(10.0), (std::vector<bool>{true, true, false}));
  fs::remove(gone);
  EXPECT_EQ(s.app.recent_exists(12.0), (std::vector<bool>{true, true, false}));  // cached
  const auto flags = s.app.recent_exists(13.5);
  EXPECT_EQ(flags, (std::vector<bool>{true, false, false}));
  const auto items = recent::menu_items(s.app.state.recent_sessions, flags);
  const std::string folder = dir.filename().string();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (recent::MenuItem{"Here  —  " + folder, here, true}));
  EXPECT_EQ(items[1], (recent::MenuItem{"Gone  —  " + folder + "  (missing)", gone + "\nnot found", false}));
  EXPECT_FALSE(items[2].enabled);
  // Entries beyond the flags count as existing.
  EXPECT_TRUE(recent::menu_items({"a", "b"}, {false})[1].enabled);
}

TEST(RecentSessions, OpeningAsksToSaveFirstAndReportsAFailure) {
  Shell s;
  recent::open(s.app, "/nowhere/x.rirav");
  EXPECT_TRUE(s.app.state.status.starts_with("Could not open /nowhere/x.rirav: ")) << s.app.state.status;
  // Unsaved changes: the save-changes prompt takes the command and nothing runs yet.
  s.app.state.status.clear();
  ASSERT_TRUE(s.app.run("track.new", J(R"({"kind": "audio"})"))) << s.app.state.status;
  ASSERT_TRUE(s.app.engine.is_dirty());
  recent::open(s.app, "/nowhere/x.rirav");
  EXPECT_EQ(s.app.dialogs.open_name(), "save_changes");
  EXPECT_EQ(s.app.state.status, "");
  s.app.state.recent_sessions = {"a"};
  recent::clear(s.app);
  EXPECT_TRUE(s.app.state.recent_sessions.empty());
  EXPECT_TRUE(s.app.ui_changed);
}

TEST(RecoveryPrompt, AgesFromTheClock) {
  using namespace std::chrono;
  const auto now = system_clock::time_point(seconds(1'000'000));
  auto saved = [&](double ago) {
    const auto t = now - duration_cast<system_clock::duration>(duration<double>(ago));
    const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  };
  const std::pair<double, std::string> cases[] = {
      {-0.5, "recently"},         {0, "less than a minute ago"}, {59.9, "less than a minute ago"},
      {60, "1 minute ago"},       {119.9, "1 minute ago"},        {120, "2 minutes ago"},
      {3'599, "59 minutes ago"},  {3'600, "1 hour ago"},          {7'199, "1 hour ago"},
      {7'200, "2 hours ago"},     {86'399, "23 hours ago"},       {86'400, "1 day ago"},
      {172'800, "2 days ago"},    {3e7, "347 days ago"},
  };
  for (const auto& [ago, text] : cases) EXPECT_EQ(recovery::age(now, saved(ago)), text) << ago;
  autosave::Leftover l;
  l.name = "Song";
  l.recording = true;
  EXPECT_EQ(recovery::message(l, "5 minutes ago"),
            "“Song” has unsaved changes and an unfinished recording from an earlier run, autosaved 5 minutes ago.");
  l.recording = false;
  EXPECT_EQ(recovery::message(l, "recently"), "“Song” has unsaved changes from an earlier run, autosaved recently.");
}

struct Leftovers {
  fs::path root = testing::scratch_dir("recovery_root");
  Shell s;
  autosave::Leftover make(const std::string& name, long sec) {
    autosave::Leftover l;
    l.folder = root / name;
    fs::create_directories(l.folder / "audio");
    testing::write_text(l.folder / "session.rirav", "{}");
    l.name = name;
    l.modified = {sec, 0};
    return l;
  }
  Leftovers() { s.app.autosave_root = root; }
};

TEST(RecoveryPrompt, AnswersTakeTheLeftoverOffTheList) {
  Leftovers t;
  const auto a = t.make("A", 3), b = t.make("B", 2), c = t.make("C", 1);
  t.s.app.leftovers = {a, b, a, c};
  recovery::finish(t.s.app, a, false, recovery::Choice::None);  // still open: nothing
  EXPECT_EQ(t.s.app.leftovers.size(), 4u);
  recovery::finish(t.s.app, a, false, recovery::Choice::Discard);
  ASSERT_EQ(t.s.app.leftovers.size(), 2u);
  EXPECT_EQ(t.s.app.leftovers.front().name, "B");
  EXPECT_FALSE(fs::exists(a.folder));
  recovery::finish(t.s.app, b, true, recovery::Choice::None);  // closed: the folder stays
  EXPECT_TRUE(fs::exists(b.folder));
  ASSERT_EQ(t.s.app.leftovers.size(), 1u);
  t.s.app.seams.recover = [](Engine&, const autosave::Leftover&) -> std::expected<autosave::Recovered, std::string> {
    return std::unexpected("boom");
  };
  recovery::finish(t.s.app, c, false, recovery::Choice::Recover);
  EXPECT_TRUE(t.s.app.leftovers.empty());
  EXPECT_EQ(t.s.app.state.status, "Couldn't recover “C”: boom");
  EXPECT_TRUE(fs::exists(c.folder));
}

TEST(RecoveryPrompt, DiscardDeletesOnlyARealFolderInTheRoot) {
  Leftovers t;
  const auto real = t.make("real", 1);
  const auto target = testing::scratch_dir("recovery_target");
  testing::write_text(target / "keep.wav", "x");
  fs::create_directory_symlink(target, real.folder / "audio" / "linked");  // a link inside
  fs::create_directory_symlink(target, t.root / "link");                   // the folder itself a link
  const auto outside = testing::scratch_dir("recovery_outside");
  fs::create_directories(t.root / "deep" / "er");
  struct Case {
    fs::path folder;
    bool deleted;
  };
  for (const Case& c : {Case{t.root / "link", false}, Case{t.root.string() + "/link/", false}, Case{outside, false},
                        Case{t.root / "deep" / "er", false}, Case{t.root / "missing", false},
                        Case{t.root.string() + "//real/", true}}) {
    EXPECT_EQ(remove_leftover_folder(t.root, c.folder), c.deleted) << c.folder;
  }
  EXPECT_FALSE(fs::exists(real.folder));
  EXPECT_TRUE(fs::exists(target / "keep.wav"));
  EXPECT_TRUE(fs::is_symlink(t.root / "link"));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(t.root / "deep" / "er"));
  // Paths written with doubled or trailing separators are the same leftover.
  autosave::Leftover x = real, y = real;
  y.folder = t.root.string() + "//real/";
  EXPECT_TRUE(shell::same_leftover(x, y));
  y.modified.tv_nsec = 1;
  EXPECT_FALSE(shell::same_leftover(x, y));
}

TEST(RecoveryPrompt, RecoverIsDisabledWhileRecordingAndDiscardStillWorks) {
  Leftovers t;
  t.s.app.leftovers = {t.make("Song", 1)};
  t.s.app.engine.transport().recording = true;
  auto buttons = [&](const gui::FrameOutput& out) {
    std::map<std::string, gui::Response> by_label;
    for (const auto& n : out.nodes)
      for (const auto& [r, kind] : out.widgets)
        if (kind == "button" && r.id == n.id) by_label[n.label] = r;
    return by_label;
  };
  auto frame = [&](std::vector<gui::Event> events = {}) {
    gui::RawInput in;
    in.events = std::move(events);
    in.time = t.s.time += 0.1;
    in.screen_rect = {{0, 0}, {1000, 700}};
    return t.s.ctx.run(in, [&](gui::Context& c) { recovery::show(t.s.app, c); });
  };
  frame();
  auto b = buttons(frame());
  ASSERT_TRUE(b.count("Recover") && b.count("Discard"));
  EXPECT_FALSE(b["Recover"].enabled);
  EXPECT_TRUE(b["Discard"].enabled);
  // The window's centre sits 80 points above the screen's.
  const float middle = (b["Discard"].rect.center().y + b["Recover"].rect.center().y) / 2;
  EXPECT_LT(middle, 350.0f);
  const gui::Vec2 p = b["Recover"].rect.center();
  frame({gui::event::PointerMoved{p}, gui::event::PointerButtonEvent{p, gui::PointerButton::Primary, true, {}}});
  frame({gui::event::PointerButtonEvent{p, gui::PointerButton::Primary, false, {}}});
  EXPECT_EQ(t.s.app.leftovers.size(), 1u);  // a click on the disabled button does nothing
  const gui::Vec2 d = b["Discard"].rect.center();
  frame({gui::event::PointerMoved{d}, gui::event::PointerButtonEvent{d, gui::PointerButton::Primary, true, {}}});
  frame({gui::event::PointerButtonEvent{d, gui::PointerButton::Primary, false, {}}});
  EXPECT_TRUE(t.s.app.leftovers.empty());
  EXPECT_FALSE(fs::exists(t.root / "Song"));
  const auto out = frame();
  EXPECT_TRUE(out.widgets.empty());  // no leftover: no prompt
}

TEST(ShellLists, ObjectRowsAndFloatingWindows) {
  session::Session s;
  s.tracks.push_back(track::Track::make(ids::TrackId{1}, "Master", track::TrackKind::Master, {}, {}));
  s.tracks.push_back(track::Track::make(ids::TrackId{2}, "Gtr", track::TrackKind::Audio, {}, {}));
  s.tracks.push_back(track::Track::make(ids::TrackId{3}, "Vox", track::TrackKind::Audio, {}, {}));
  s.tracks.push_back(track::Track::make(ids::TrackId{4}, "Off", track::TrackKind::Audio, {}, {}));
  s.tracks[2].mut().mixer.surround = mixer::SurroundPan{-0.5f, 0.25f, 0.75f};
  for (const char* f : {"object.1", "object.2", "object.3", "object.40"}) s.edit.flags.insert(f);
  EXPECT_EQ(shell::object_rows(s), (std::vector<shell::ObjectRow>{{"Gtr", 0, 1, 0}, {"Vox", -0.5f, 0.25f, 0.75f}}));

  docking::Layout layout = docking::Workspace::make_default().layout;
  layout.floating.insert(layout.floating.begin() + 1, {{}, 0, {1, 2, 3, 4}});
  layout.floating[0].panels = {docking::Panel::Memory, docking::Panel::History};
  layout.floating[0].active = 1;
  layout.floating.pop_back();
  const auto windows = shell::floating_windows(layout);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].first, docking::Panel::Memory);
  EXPECT_EQ(windows[0].second, (docking::model::Rect{160, 120, 480, 280}));
}

}  // namespace
}  // namespace zadoziv::test
