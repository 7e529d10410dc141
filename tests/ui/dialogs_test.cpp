// The dialog slot headless: dialogs opened with their defaults (the default folder from
// the environment, names made safe for paths), the clear message, the path parameter
// rule, the save prompt and the end of a dialog's frame with its save-first chain.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "commands/table.hpp"
#include "files/source.hpp"
#include "support/support.hpp"
#include "ui/app.hpp"
#include "ui/dialogs.hpp"

namespace zadoziv::test {
namespace {

namespace fs = std::filesystem;
using namespace dialogs;

json::Value obj(std::string_view text = "{}") { return json::Value::parse(text); }

Engine engine_of(session::Session s) { return Engine(std::move(s), cmd::command_specs()); }

// The environment for one case; the old values come back afterwards.
struct Env {
  std::optional<std::string> home, profile;
  Env(std::optional<std::string> h, std::optional<std::string> p) {
    if (const char* v = std::getenv("HOME")) saved_home = v;
    if (const char* v = std::getenv("USERPROFILE")) saved_profile = v;
    set("HOME", h);
    set("USERPROFILE", p);
  }
  ~Env() {
    set("HOME", saved_home);
    set("USERPROFILE", saved_profile);
  }
  static void set(const char* name, const std::optional<std::string>& v) {
    if (v) ::setenv(name, v->c_str(), 1);
    else ::unsetenv(name);
  }
  std::optional<std::string> saved_home, saved_profile;
};

Path path_of(const Dialogs& d) { return std::get<Path>(*d.open); }

TEST(DialogOpening, DefaultFolderAndPathsFromTheEnvironment) {
  using O = std::optional<std::string>;
  struct Case {
    O home, profile;
    std::string_view command, name;
    Path want;
  };
  const Case cases[] = {
      {"/h", O(), "session.save_as", "Song", {"session.save_as", "Save Session As", "/h/Song/Song.rirav", "path"}},
      {"/h", O(), "session.save_copy", "Song", {"session.save_copy", "Save Session As", "/h/Song/Song.rirav", "path"}},
      // An empty home: the name alone, with the extension the open paths accept.
      {"", O(), "session.save_as", "Song", {"session.save_as", "Save Session As", "Song.rirav", "path"}},
      {"", O(), "session.open", "Song", {"session.open", "Open Session", "", "path"}},
      {"", O(), "file.export_midi", "Song", {"file.export_midi", "Export \u2014 MIDI", "/Song.mid", "path"}},
      {O(), O(), "file.import_audio", "Song", {"file.import_audio", "Import Audio", ".", "path"}},
      {O(), O(), "file.import_clip_groups", "Song", {"file.import_clip_groups", "Import \u2014 Clip Groups", "./", "path"}},
      {O(), "/p", "file.import_midi", "Song", {"file.import_midi", "Import MIDI", "/p", "path"}},
      {"\xff\xfe", "/p", "file.import_midi", "Song", {"file.import_midi", "Import MIDI", "/p", "path"}},
      {"\xff", "\xfe", "file.import_midi", "Song", {"file.import_midi", "Import MIDI", ".", "path"}},
      {"/h", O(), "file.print_score", "Song", {"file.print_score", "File \u2014 Print Score", "/h/Song.svg", "path"}},
      {"/h", O(), "file.export_zezozazu", "Song",
       {"file.export_zezozazu", "Export \u2014 Zezozazu", "/h/Song.musicxml", "path"}},
      {"/h", O(), "file.export_clip_groups", "Song",
       {"file.export_clip_groups", "File \u2014 Export Clip Groups", "/h/Song.tbgrp", "path"}},
      {"/h", O(), "file.bounce_stems", "Song", {"file.bounce_stems", "File \u2014 Bounce Stems", "/h/", "dir"}},
      // A name that is not one plain file name is made safe in paths.
      {"/h", O(), "session.save_as", "../up", {"session.save_as", "Save Session As", "/h/_up/_up.rirav", "path"}},
      {"/h", O(), "file.export_midi", "a/b", {"file.export_midi", "Export \u2014 MIDI", "/h/a_b.mid", "path"}},
      {"/h", O(), "file.export_midi", "..", {"file.export_midi", "Export \u2014 MIDI", "/h/untitled.mid", "path"}},
  };
  for (const Case& c : cases) {
    Env env(c.home, c.profile);
    session::Session s = session::Session::make(std::string(c.name), 48000);
    Engine e = engine_of(std::move(s));
    Dialogs d;
    ASSERT_TRUE(d.open_for_command(e, c.command)) << c.command;
    EXPECT_EQ(path_of(d), c.want) << c.command << " HOME=" << c.home.value_or("(unset)");
  }
}

TEST(DialogOpening, KindsAndDefaults) {
  Env env("/h", std::nullopt);
  session::Session s = session::Session::make("Song", 48000);
  for (auto name : {"A", "B", "C"}) ASSERT_TRUE(s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(1), name));
  s.edit.selected_tracks = {s.tracks[1]->id};
  s.groups.resize(2);
  Engine e = engine_of(std::move(s));
  Dialogs d;
  d.pending_after_save = command("app.quit", obj());
  EXPECT_FALSE(d.open_for_command(e, "edit.cut"));
  EXPECT_FALSE(d.pending_after_save);  // cleared by every call
  EXPECT_FALSE(d.open_name());

  ASSERT_TRUE(d.open_for_command(e, "track.group"));
  const Group& g = std::get<Group>(*d.open);
  EXPECT_EQ(g.name, "Group 3");
  ASSERT_EQ(g.members.size(), 3u);
  EXPECT_EQ(g.members[1].track_name, "B");
  EXPECT_FALSE(g.members[0].ticked);
  EXPECT_TRUE(g.members[1].ticked);
  EXPECT_TRUE(g.edit && g.mix);

  struct Case {
    std::string_view command;
    Dialog want;
  };
  const Case cases[] = {
      {"track.new", NewTracks{}},
      {"session.new", NewSession{}},
      {"edit.shift", Number{"edit.shift", "Shift (seconds)", "by_seconds", "s", 1}},
      {"edit.repeat", Number{"edit.repeat", "Repeat", "count", "times", 2}},
      {"event.quantize", Number{"event.quantize", "Quantize strength", "strength", "%", 100}},
      {"event.transpose", Number{"event.transpose", "Transpose", "semitones", "semitones", 12}},
      {"setup.session", SessionSetup{"30", "24"}},
      {"edit.fades_create", Fades{"equal power"}},
      {"edit.strip_silence", StripSilence{}},
      {"file.bounce_mix", Bounce{"/h/Song Bounce.wav", "wav", "24", false}},
      {"session.save", Path{"session.save_as", "Save Session As", "/h/Song/Song.rirav", "path"}},
      {"file.score_setup", score::ScoreSetup::from_session(e.session())},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(d.open_for_command(e, c.command)) << c.command;
    EXPECT_EQ(*d.open, c.want) << c.command;
  }
  EXPECT_EQ(d.open_name(), "score_setup");
  EXPECT_FALSE(d.open_for_command(e, "clip.rename"));  // no clip selected
  EXPECT_EQ(d.open_name(), "score_setup");           // the open dialog stays
  // Beside the session file once it has one; "session.save" then saves at once.
  e.set_path("/a/b/Song.rirav");
  ASSERT_TRUE(d.open_for_command(e, "file.bounce_mix"));
  EXPECT_EQ(std::get<Bounce>(*d.open).path, "/a/b/Song Bounce.wav");
  EXPECT_FALSE(d.open_for_command(e, "session.save"));
  d.open = spot::Spot{};
  EXPECT_EQ(d.open_name(), "spot");
  EXPECT_EQ(title_of(SaveChanges{"session.revert", std::make_shared<const json::Value>(obj())}), "Revert to Saved");
  EXPECT_EQ(title_of(SaveChanges{"app.quit", std::make_shared<const json::Value>(obj())}), "Unsaved Changes");
}

TEST(DialogOpening, PathKeys) {
  const auto table = cmd::command_specs();
  struct Case {
    std::string_view command;
    std::optional<std::string_view> key;
  };
  const Case cases[] = {
      {"session.open", "path"},        {"file.print_score", "path"},   {"session.save", std::nullopt},
      {"file.export_session_text", std::nullopt}, {"file.bounce_stems", "dir"}, {"edit.cut", std::nullopt},
      {"no.such", std::nullopt},
      {"edit.nudge", std::nullopt},  // "{direction: ...}" is not a folder
  };
  for (const Case& c : cases) EXPECT_EQ(path_key(table, c.command), c.key) << c.command;
}

// --- The clear message --------------------------------------------------------------------

struct ClearFixture {
  session::Session s = session::Session::make("Song", 48000);
  std::vector<ids::ClipId> clips;
  std::vector<ids::SourceId> files;

  ids::SourceId file(std::string name, bool unsaved = false) {
    source::Source src;
    src.id = ids::SourceId(*ids::allocate(s.next_id));
    src.name = std::move(name);
    src.unsaved = unsaved;
    s.sources.mut().push_back(src);
    files.push_back(src.id);
    return src.id;
  }
  // A clip of the file on the track's playlist (the active one unless told otherwise).
  ids::ClipId clip(std::string name, ids::SourceId source, std::size_t playlist = 0) {
    if (s.tracks.empty()) (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(1), "T");
    track::Track& t = s.tracks.front().mut();
    while (t.playlists.size() <= playlist) t.playlists.push_back({"alt", {}});
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = std::move(name);
    c.content = clip::AudioContent{source, 0};
    t.playlists[playlist].clips.push_back(c);
    return c.id;
  }
};

TEST(ClearMessage, NamesWhatGoesAndWhatUsesIt) {
  {
    ClearFixture f;
    const auto kick = f.clip("Kick", ids::SourceId(999));
    EXPECT_EQ(clear_message(f.s, std::vector{kick}, {}), "Remove the clip \"Kick\" from the session?");
    EXPECT_EQ(clear_message(f.s, std::vector{ids::ClipId(12345)}, std::vector{ids::SourceId(777)}), std::nullopt);
  }
  {  // Two files, one used by three clips on an inactive playlist.
    ClearFixture f;
    const auto a = f.file("a.wav");
    f.file("b.wav");
    for (int i = 0; i < 3; ++i) f.clip("x", a, 1);
    EXPECT_EQ(clear_message(f.s, {}, f.files),
              "Remove 2 files from the session? \"a.wav\" is used by 3 clips on the timeline, which are removed too. "
              "The files stay on disk.");
  }
  {  // One clip and the one file it alone uses.
    ClearFixture f;
    const auto a = f.file("a.wav");
    const auto c = f.clip("x", a);
    EXPECT_EQ(clear_message(f.s, std::vector{c}, f.files),
              "Remove 1 clip and 1 file from the session? The file stays on disk.");
  }
  {  // One file used once elsewhere; one unsaved file among several.
    ClearFixture f;
    const auto a = f.file("a.wav");
    f.clip("x", a);
    EXPECT_EQ(clear_message(f.s, {}, f.files),
              "Remove the file \"a.wav\" from the session? It is used by a clip on the timeline, which is removed "
              "too. The file stays on disk.");
    const auto b = f.file("b.wav", true);
    f.clip("y", b);
    f.clip("z", b);
    EXPECT_EQ(clear_message(f.s, {}, f.files),
              "Remove 2 files from the session? They are used by 3 clips on the timeline, which are removed too.");
    f.file("c.wav");
    EXPECT_EQ(clear_message(f.s, {}, f.files),
              "Remove 3 files from the session? 2 of the files are used by 3 clips on the timeline, which are "
              "removed too.");
  }
  {  // Several clips; the dialog keeps every id it was given.
    ClearFixture f;
    const auto a = f.clip("a", ids::SourceId(5));
    const auto b = f.clip("b", ids::SourceId(5));
    EXPECT_EQ(clear_message(f.s, std::vector{a, b}, {}), "Remove 2 clips from the session?");
    Engine e = engine_of(f.s);
    Dialogs d;
    ASSERT_TRUE(d.open_clear(e, {a, ids::ClipId(4242)}, {ids::SourceId(4343)}));
    const auto& cl = std::get<ClearClips>(*d.open);
    EXPECT_EQ(cl.clips, (std::vector{a, ids::ClipId(4242)}));
    EXPECT_EQ(cl.sources, (std::vector{ids::SourceId(4343)}));
    EXPECT_FALSE(Dialogs{}.open_clear(e, {ids::ClipId(4242)}, {}));
  }
}

// --- The save prompt and the end of a dialog's frame ----------------------------------------

std::unique_ptr<SoundApp> app_of(session::Session s = session::Session::make("Song", 48000)) {
  return std::make_unique<SoundApp>(engine_of(std::move(s)), nullptr);
}

void make_dirty(SoundApp& a) { ASSERT_TRUE(a.run("track.new", obj())); }

TEST(SavePrompt, OnlyTheFiveCommandsOfADirtySession) {
  auto app = app_of();
  SoundApp& a = *app;
  EXPECT_FALSE(ask_to_save(a, "app.quit", obj()));  // clean
  make_dirty(a);
  for (auto other : {"session.save", "track.new", "app.quitx"}) EXPECT_FALSE(ask_to_save(a, other, obj())) << other;
  EXPECT_FALSE(a.dialogs.open);
  EXPECT_FALSE(ask_to_save(a, "session.revert", obj()));  // never saved: not available, left to fail
  const json::Value params = obj(R"({"path":"/x.rirav"})");
  EXPECT_TRUE(ask_to_save(a, "session.open", params));
  EXPECT_EQ(std::get<SaveChanges>(*a.dialogs.open), (SaveChanges{"session.open", std::make_shared<const json::Value>(params)}));
  EXPECT_TRUE(ask_to_save(a, "app.quit", obj()));  // a second one replaces the first
  EXPECT_EQ(std::get<SaveChanges>(*a.dialogs.open).command, "app.quit");
}

TEST(DialogAnswers, CancelSaveFirstAndThePromptInFront) {
  const fs::path dir = zadoziv::testing::scratch_dir("ui_dialog_answers");
  auto app = app_of();
  SoundApp& a = *app;
  make_dirty(a);
  const auto prompt = [&](std::string_view id) {
    a.dialogs.open = SaveChanges{std::string(id), std::make_shared<const json::Value>(obj())};
    Dialog d = std::move(*a.dialogs.open);
    a.dialogs.open.reset();
    return d;
  };
  // Cancel: nothing runs, the held command is forgotten.
  a.dialogs.pending_after_save = command("app.quit", obj());
  conclude(a, prompt("app.quit"), Outcome{.cancel = true});
  EXPECT_FALSE(a.dialogs.open || a.dialogs.pending_after_save || a.quit_requested);

  // "Save" on a never-saved session opens Save As and holds the quit.
  conclude(a, prompt("app.quit"), Outcome{.save_first = command("app.quit", obj())});
  ASSERT_EQ(a.dialogs.open_name(), "path");
  EXPECT_EQ(std::get<Path>(*a.dialogs.open).command, "session.save_as");
  ASSERT_TRUE(a.dialogs.pending_after_save);
  // The path dialog's answer saves; the session is clean, so the quit runs in the same call.
  Dialog path = std::move(*a.dialogs.open);
  a.dialogs.open.reset();
  const json::Value to = json::Value::object({{"path", (dir / "song.rirav").string()}});
  conclude(a, std::move(path), Outcome{.result = command("session.save_as", to)});
  EXPECT_FALSE(a.engine.is_dirty());
  EXPECT_TRUE(a.quit_requested);
  EXPECT_FALSE(a.dialogs.pending_after_save);

  // Saved before: "Save" saves in place and then runs the held command.
  a.quit_requested = false;
  make_dirty(a);
  conclude(a, prompt("session.close"), Outcome{.save_first = command("session.close", obj())});
  EXPECT_FALSE(a.engine.path());  // closed after the save
  EXPECT_FALSE(a.dialogs.open);

  // A confirmed dialog whose command throws the session away meets the prompt.
  make_dirty(a);
  conclude(a, NewSession{}, Outcome{.result = command("session.new", obj(R"({"name":"N","template":"blank"})"))});
  ASSERT_EQ(a.dialogs.open_name(), "save_changes");
  EXPECT_EQ(std::get<SaveChanges>(*a.dialogs.open).command, "session.new");
  // "Don't Save" runs it without asking again.
  Dialog held = std::move(*a.dialogs.open);
  a.dialogs.open.reset();
  conclude(a, std::move(held), Outcome{.result = command("session.new", obj(R"({"name":"N","template":"blank"})"))});
  EXPECT_EQ(a.engine.session().name, "N");
  EXPECT_FALSE(a.dialogs.open);

  // A failed command closes its dialog and shows its error; a dialog kept open goes back.
  conclude(a, Fades{}, Outcome{.result = command("edit.fades_create", obj(R"({"shape":"equal power"})"))});
  EXPECT_FALSE(a.dialogs.open);
  EXPECT_FALSE(a.state.status.empty());
  a.dialogs.open = Fades{"linear"};  // opened meanwhile: replaced by the one kept open
  conclude(a, StripSilence{}, Outcome{});
  EXPECT_EQ(a.dialogs.open_name(), "strip_silence");
}

// A save of long audio runs beside the window: it answers at once, commands that would
// change the session wait, and the command the prompt held for after the save runs at
// its end. Cancelled, the session file stays as it was.
TEST(DialogAnswers, ALongSaveRunsBesideAndWhatWaitsForItFollows) {
  const fs::path dir = zadoziv::testing::scratch_dir("ui_dialog_long_save");
  const auto add_long = [](session::Session& s, const char* name) {
    buffer::AudioBuffer b{.channels = {std::vector<float>(std::size_t{1} << 23, 0.25f)}, .sample_rate = 48000};
    (void)io::add_source(s, name, std::move(b), std::nullopt, FileFormat::Wav);
  };
  auto s = session::Session::make("Song", 48000);
  add_long(s, "long");
  auto app = app_of(std::move(s));
  SoundApp& a = *app;
  make_dirty(a);
  double t = 0;
  const auto frames_while_busy = [&] {
    for (int i = 0; i < 3000 && (a.edit_job || !a.ending_edits.empty() || a.import_ahead); ++i) {
      Frame f;
      f.time = t += 0.01;
      a.logic(f);
      a.ui(f);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  const auto prompt = [&](std::string_view id) {
    return Dialog(SaveChanges{std::string(id), std::make_shared<const json::Value>(obj())});
  };
  // "Save" in the prompt before a close: Save As, which runs beside the window.
  conclude(a, prompt("session.close"), Outcome{.save_first = command("session.close", obj())});
  ASSERT_EQ(a.dialogs.open_name(), "path");
  Dialog path = std::move(*a.dialogs.open);
  a.dialogs.open.reset();
  const std::string song = (dir / "Song.rirav").string();
  conclude(a, std::move(path), Outcome{.result = command("session.save_as", json::Value{{"path", song}})});
  ASSERT_TRUE(a.saving());
  EXPECT_TRUE(a.dialogs.pending_after_save);
  EXPECT_TRUE(a.engine.is_dirty());
  EXPECT_EQ(a.inspect(Frame{})["processing"]["title"], "Saving “Song”");
  EXPECT_EQ(a.run("session.new", obj()).error(), "Finish or cancel the save first");
  EXPECT_EQ(a.run("track.new", obj()).error(), "Finish or cancel the save first");
  frames_while_busy();
  EXPECT_FALSE(a.engine.path());  // saved, then closed
  EXPECT_EQ(a.engine.session().name, "Untitled");
  EXPECT_FALSE(a.dialogs.pending_after_save);
  EXPECT_GT(fs::file_size(dir / "Audio Files/long.wav"), std::uint64_t{1} << 25) << a.state.status;  // 4 bytes a sample

  // Saved again over it with more long audio, and cancelled: as it was, or whole.
  const std::string before = zadoziv::testing::read_text(song);
  ASSERT_TRUE(a.run("session.open", json::Value{{"path", song}}));
  frames_while_busy();  // its long audio decoded first
  ASSERT_EQ(a.engine.path(), song);
  add_long(a.engine.session_mut(), "more");
  const auto r = a.run("session.save", obj());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json::Value{{"processing", "session.save"}}));
  // A quit asked meanwhile (the close button) waits for the save, without a prompt; a
  // cancel drops it with the save.
  EXPECT_TRUE(ask_to_save(a, "app.quit", obj()));
  EXPECT_FALSE(a.dialogs.open);
  EXPECT_TRUE(a.dialogs.pending_after_save);
  EXPECT_EQ(a.state.status, "Quit follows once the save is done");
  a.cancel_edit();
  const bool took = !a.ending_edits.empty();
  frames_while_busy();
  if (took) {
    EXPECT_EQ(a.state.status, "Save Session cancelled; Quit was dropped");
    EXPECT_EQ(zadoziv::testing::read_text(song), before);
    EXPECT_FALSE(fs::exists(dir / "Audio Files/more.wav"));
    EXPECT_TRUE(a.engine.is_dirty());
  } else {
    EXPECT_FALSE(a.engine.is_dirty());
    EXPECT_TRUE(fs::exists(dir / "Audio Files/more.wav"));
  }
  EXPECT_EQ(a.quit_requested, !took);  // a save past its point of no return is followed
  a.quit_requested = false;

  // Saved again, a quit asked during the save follows it: the session is saved, then quits.
  add_long(a.engine.session_mut(), "most");
  ASSERT_TRUE(a.run("session.save", obj()));
  ASSERT_TRUE(a.saving());
  EXPECT_TRUE(ask_to_save(a, "app.quit", obj()));
  frames_while_busy();
  EXPECT_FALSE(a.engine.is_dirty());
  EXPECT_TRUE(fs::exists(dir / "Audio Files/most.wav"));
  EXPECT_TRUE(a.quit_requested);
  a.quit_requested = false;

  // A quit asked during Save Copy In follows it through the save prompt: the session
  // still has its changes. A plug-in state stored meanwhile is refused in the save's words.
  add_long(a.engine.session_mut(), "copy");
  ASSERT_TRUE(a.run("session.save_copy", json::Value{{"path", (dir / "C" / "C.rirav").string()}}));
  ASSERT_TRUE(a.saving());
  EXPECT_TRUE(ask_to_save(a, "app.quit", obj()));
  EXPECT_EQ(a.run("mix.insert_state", json::Value{{"track", 1}, {"slot", 0}, {"state", ""}}).error(),
            "Finish or cancel the save first");
  frames_while_busy();
  EXPECT_EQ(a.state.status, "Saved a copy as “C.rirav”");
  EXPECT_EQ(a.dialogs.open_name(), "save_changes");
  EXPECT_FALSE(a.quit_requested);
  a.dialogs.open.reset();

  // A change that reaches the session beside a save (a take placed) is kept on top of
  // it: the file is written and said so, and the session names what the file names.
  add_long(a.engine.session_mut(), "beside");
  ASSERT_TRUE(a.run("session.save", obj()));
  a.engine.session_mut().comments = "came meanwhile";
  frames_while_busy();
  EXPECT_EQ(a.state.status, "Saved “Song”");
  EXPECT_TRUE(a.engine.is_dirty());
  EXPECT_EQ(a.engine.session().comments, "came meanwhile");
  auto written = session::Session::from_json(zadoziv::testing::read_text(song));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written->sources, *a.engine.session().sources);
  EXPECT_EQ(written->sources->back().path, "Audio Files/beside.wav");
}

}  // namespace
}  // namespace zadoziv::test
