// The application object, frame by frame with a scripted clock and no audio output:
// the command entry and its guards, the panic guard, the player requests on the silent
// clock, meter decay and holds, automation passes, the drawing layers and logic steps, the
// repaint table, dropped files, inspection and the autosave decisions (through a scripted autosave writer).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/support.hpp"
#include "audio-io/cache.hpp"
#include "base/checksum.hpp"
#include "dsp/info.hpp"
#include "files/source.hpp"
#include "dsp/plugins/builtins.hpp"
#include "commands/params.hpp"
#include "scripted_autosaver.hpp"
#include "test_rows.hpp"
#include "ui/app.hpp"

namespace zadoziv::test {
namespace {

using json::Value;
using Code = PlayerRequest::Code;

// The automation points written, for the checks.
std::vector<Value>& points() {
  static std::vector<Value> p;
  return p;
}

// The parameters of the imports run, for the checks.
std::vector<Value>& imports() {
  static std::vector<Value> p;
  return p;
}

cmd::Result ok() { return Value::object(); }

std::vector<cmd::CommandSpec> build_rows() {
  std::vector<cmd::CommandSpec> rows;
  auto row = [&](std::string_view id, bool undo, cmd::Handler run) {
    rows.push_back(zadoziv::test::test_row(id, undo, std::move(run)));
  };
  auto queue = [&](std::string_view id, Code c) {
    row(id, false, [c](Engine& e, const Value& p) -> cmd::Result {
      const std::int64_t at = p.is_object() && p.contains("at") ? p["at"].get<std::int64_t>() : 0;
      e.requests().push_back({c, at});
      return ok();
    });
  };
  // Each answers with its parameters' "answer" when they give one.
  for (auto id : {"session.new", "session.open", "session.close", "session.revert", "file.export_clips",
                  "file.bounce_mix", "file.export_midi"})
    row(id, false, [](Engine&, const Value& p) -> cmd::Result {
      return p.is_object() && p.contains("answer") ? p["answer"] : ok();
    });
  // The application's own requests, as the real commands hand them back.
  for (auto [id, c] : {std::pair{"app.quit", Code::Quit}, std::pair{"options.scrolling", Code::ScrollingChanged},
                       std::pair{"track.clear_clip_indicators", Code::ClearMeters}})
    row(id, false, [c](Engine& e, const Value&) -> cmd::Result {
      e.requests().push_back(PlayerRequest::of(c));
      return ok();
    });
  for (auto id : {"session.save", "session.save_as"})
    row(id, false, [](Engine& e, const Value& p) -> cmd::Result {
      if (!(p.is_object() && p.value("keep_dirty", false))) e.mark_saved("/tmp/s.zdz");
      return ok();
    });
  row("test.rename", true, [](Engine& e, const Value& p) -> cmd::Result {
    e.session_mut().name = p.value("name", "renamed");
    return ok();
  });
  row("test.fail", true,
      [](Engine&, const Value&) -> cmd::Result { return std::unexpected(cmd::bad("test.fail", "no")); });
  row("file.import_audio", true, [](Engine& e, const Value& p) -> cmd::Result {
    imports().push_back(p);
    e.session_mut().comments += "+";
    return ok();
  });
  row("file.import_session_data", true, [](Engine& e, const Value& p) -> cmd::Result {
    imports().push_back(p);
    e.session_mut().comments += "+";
    return p.is_object() && p.contains("answer") ? p["answer"] : ok();
  });
  row("automation.set_point", true, [](Engine& e, const Value& p) -> cmd::Result {
    points().push_back(p);
    e.session_mut().comments += ".";
    return ok();
  });
  row("mix.sampler_load", false, [](Engine&, const Value& p) -> cmd::Result {
    const std::string path = p["path"].get<std::string>();
    if (path.find("bad") != std::string::npos) return std::unexpected(cmd::bad("mix.sampler_load", "unreadable"));
    return Value{{"name", "kick"}};
  });
  row("view.scroll", false, [](Engine& e, const Value& p) -> cmd::Result {
    e.session_mut().edit.zoom.scroll = p["to"].get<std::int64_t>();
    return ok();
  });
  queue("t.play", Code::Play);
  queue("t.stop", Code::Stop);
  queue("t.toggle", Code::TogglePlay);
  queue("t.record", Code::Record);
  queue("t.locate", Code::Locate);
  queue("t.play_selection", Code::PlaySelection);
  queue("t.pause", Code::Pause);
  queue("t.half", Code::HalfSpeed);
  queue("t.set_position", Code::SetPosition);
  queue("t.notes_off", Code::AllNotesOff);
  queue("t.replaced", Code::SessionReplaced);
  return rows;
}

cmd::CommandTable table() {
  static const std::vector<cmd::CommandSpec> rows = build_rows();
  return rows;
}

session::Session make_session(int tracks) {
  auto s = session::Session::make("Song", 48000);
  for (int i = 0; i < tracks; ++i) (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(2));
  return s;
}

struct Harness {
  std::shared_ptr<ScriptedWriter::Log> writes = std::make_shared<ScriptedWriter::Log>();
  SoundApp app;
  double t = 0;

  // A warm harness has run its first frame (which always counts 1/60 s), so the frames
  // of a test advance by exactly their own time.
  explicit Harness(int tracks = 2, bool warm = true) : app(Engine(make_session(tracks), table()), nullptr) {
    script_autosave(app, writes);
    points().clear();
    if (warm) frame();
  }
  // One frame of `dt` seconds: logic then drawing.
  Frame frame(double dt = 1.0 / 60.0, bool held = false) {
    t += dt;
    Frame f;
    f.time = t;
    f.pointer_held = held;
    app.logic(f);
    app.ui(f);
    return f;
  }
  void cmd(std::string_view id, Value params = Value::object()) {
    auto r = app.run(id, params);
    ASSERT_TRUE(r) << id << ": " << r.error();
  }
  session::EditState& edit() { return app.engine.session_mut().edit; }
  const TransportStatus& tr() const { return app.engine.transport(); }
};

TEST(SoundAppRun, BounceGuardAndErrors) {
  Harness h;
  const auto dir = zadoziv::testing::scratch_dir("ui_app_bounce");
  auto bounce = io::Bounce::create(h.app.engine.snapshot(), dir / "mix.wav", 0, 48000, {}, io::BounceSource::main(),
                                   false, false);
  ASSERT_TRUE(bounce) << bounce.error().to_string();
  h.app.bounce.emplace(std::move(*bounce));
  for (auto id : {"session.new", "session.open", "session.close", "session.revert"}) {
    EXPECT_EQ(h.app.run(id, Value::object()).error(), "Finish or cancel the bounce first");
    EXPECT_EQ(h.app.state.status, "Finish or cancel the bounce first");
  }
  h.app.state.status.clear();
  EXPECT_TRUE(h.app.run("session.save", Value::object()));
  EXPECT_TRUE(h.app.bounce);
  h.app.bounce.reset();  // cancelled: the partial file goes
  EXPECT_FALSE(std::filesystem::exists(dir / "mix.wav.part"));
  EXPECT_TRUE(h.app.run("app.quit", Value::object()));
  EXPECT_TRUE(h.app.quit_requested);
  // Engine errors reach the status line; UI command errors do not.
  EXPECT_EQ(h.app.run("test.fail", Value::object()).error(), "bad parameters for `test.fail`: no");
  EXPECT_EQ(h.app.state.status, "bad parameters for `test.fail`: no");
  h.app.seams.run_ui_command = [](SoundApp&, std::string_view id,
                                  const Value&) -> std::optional<std::expected<Value, std::string>> {
    if (id != "ui.thing") return std::nullopt;
    return std::unexpected(std::string("ui failed"));
  };
  h.app.state.status = "before";
  EXPECT_EQ(h.app.run("ui.thing", Value::object()).error(), "ui failed");
  EXPECT_EQ(h.app.state.status, "before");
}

// A sparse 16-bit mono WAV file of `frames` frames.
std::string sparse_wav(const std::filesystem::path& dir, const char* name, std::uint32_t frames) {
  const std::string p = (dir / name).native();
  std::string head;
  const auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) head.push_back(static_cast<char>(v >> (8 * i)));
  };
  head += "RIFF", le(36 + frames * 2, 4), head += "WAVEfmt ", le(16, 4), le(1, 2), le(1, 2), le(48000, 4);
  le(96000, 4), le(2, 2), le(16, 2), head += "data", le(frames * 2, 4);
  zadoziv::testing::write_text(p, head);
  std::filesystem::resize_file(p, head.size() + frames * 2);
  return p;
}

// Runs frames while a decode ahead runs (or, with `ending`, while cancelled ones end).
void run_decodes(Harness& h, bool ending = false) {
  for (int i = 0; i < 6000 && (ending ? !h.app.ending_imports.empty() : h.app.import_ahead.has_value()); ++i) {
    h.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// An import of 32 MiB of files or more, or of files that decode to 8 Mi samples or more,
// answers at once, decodes off the window thread while the frames go on, and then runs; meanwhile session changes and a second long
// import wait. A cancelled one never runs. Shorter files are imported at once. Tracks
// imported from another session whose audio is long wait for its decode the same way,
// also from an autosave's snapshot that names the long file by its stamp.
TEST(SoundAppRun, LongImportsDecodeAheadAndGuardTheSession) {
  Harness h;
  imports().clear();
  const auto dir = zadoziv::testing::scratch_dir("ui_app_import");
  const auto wav = [&](const char* name, std::uint32_t frames) { return sparse_wav(dir, name, frames); };
  const std::string small = wav("small.wav", 1000), big = wav("big.wav", 20u << 20);  // 40 MiB
  const auto run_frames = [&] { run_decodes(h); };
  // Why audio stays in memory (no cache file can be made) reaches the status line.
  audio_cache::notice("no cache file here (a test)");
  h.frame();
  EXPECT_EQ(h.app.state.status, "no cache file here (a test)");

  h.cmd("file.import_audio", Value{{"path", small}});
  EXPECT_EQ(imports().size(), 1u);
  // Under 32 MiB on disk, yet 9 Mi samples once decoded: what it decodes to counts.
  const std::string mid = wav("mid.wav", 9u << 20);
  auto r = h.app.run("file.import_audio", Value{{"path", mid}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Value{{"importing", Value::array({mid})}}));
  run_frames();
  ASSERT_EQ(imports().size(), 2u);
  imports().pop_back();
  r = h.app.run("file.import_audio", Value{{"path", big}, {"at", 5}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Value{{"importing", Value::array({big})}}));
  EXPECT_EQ(imports().size(), 1u);
  EXPECT_EQ(h.app.run("session.new", Value::object()).error(), "Finish or cancel the import first");
  EXPECT_EQ(h.app.run("file.import_audio", Value{{"paths", Value::array({big})}}).error(), "An import is already running");
  EXPECT_EQ(h.app.inspect(h.frame())["import"]["files"], Value::array({big}));
  run_frames();
  ASSERT_FALSE(h.app.import_ahead);
  ASSERT_EQ(imports().size(), 2u);
  EXPECT_EQ(imports().back(), (Value{{"path", big}, {"at", 5}}));
  EXPECT_TRUE(h.app.inspect(h.frame())["import"].is_null());
  EXPECT_TRUE(h.app.run("session.new", Value::object()));

  // Tracks imported from a session whose audio is long: its files are decoded first.
  auto other = session::Session::make("Other", 48000);
  const auto sid = ids::allocate_as<ids::SourceId>(other.next_id);
  ASSERT_TRUE(sid);
  other.sources.mut().push_back(source::Source{.id = *sid, .name = "big", .path = big, .channels = 1,
                                               .frames = 20u << 20, .sample_rate = 48000, .format = FileFormat::Wav});
  const auto track = other.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(1), "Audio 1");
  ASSERT_TRUE(track);
  clip::Clip clip;
  clip.id = ids::ClipId(*ids::allocate(other.next_id));
  clip.content = clip::AudioContent{*sid, 0};
  other.tracks[*other.track_index(*track)].mut().playlists.front().clips.push_back(clip);
  const std::string other_file = (dir / "Other.rirav").native();
  zadoziv::testing::write_text(other_file, other.to_json());
  const Value from{{"path", other_file}, {"tracks", Value::array({"Audio 1"})}};
  r = h.app.run("file.import_session_data", from);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Value{{"importing", Value::array({other_file})}}));
  EXPECT_EQ(h.app.inspect(h.frame())["import"]["title"], "Importing from Other.rirav");
  EXPECT_EQ(imports().size(), 2u);
  run_frames();
  ASSERT_EQ(imports().size(), 3u);
  EXPECT_EQ(imports().back(), from);
  // The same from an autosave's snapshot that names the long file with its stamp (its
  // copy not made yet): the stamped file is decoded first; a file it marks unsaved and
  // does not stamp is never read, so not decoded ahead either.
  {
    const std::filesystem::path folder = dir / "autosave" / "Other 1-1";
    std::filesystem::create_directories(folder);
    zadoziv::testing::write_text(folder / "lock", "");
    zadoziv::testing::write_text(folder / "origin", "");
    auto snap = other;
    auto& srcs = snap.sources.mut();
    srcs.front().unsaved = true;
    const auto loose = ids::allocate_as<ids::SourceId>(snap.next_id);
    ASSERT_TRUE(loose);
    srcs.push_back(srcs.front());
    srcs.back().id = *loose;
    srcs.back().path = wav("loose.wav", 20u << 20);
    clip.id = ids::ClipId(*ids::allocate(snap.next_id));
    clip.content = clip::AudioContent{*loose, 0};
    snap.tracks[*snap.track_index(*track)].mut().playlists.front().clips.push_back(clip);
    struct stat st {};
    ASSERT_EQ(::stat(big.c_str(), &st), 0);
    const auto bytes = zadoziv::testing::read_file(big);
    std::string text = snap.to_json();
    text.insert(text.rfind('}'), fmt::format(R"(, "autosave_stamps": [{{"source": {}, "inode": {}, "size": {}, )"
                                             R"("modified_ns": {}, "xxh3": "{:016x}"}}])",
                                             sid->value, st.st_ino, st.st_size,
                                             std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                                             checksum_of(bytes)));
    zadoziv::testing::write_text(folder / "session.rirav", text);
    const Value snapshot{{"path", (folder / "session.rirav").native()}};
    r = h.app.run("file.import_session_data", snapshot);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Value{{"importing", Value::array({(folder / "session.rirav").native()})}}));
    EXPECT_EQ(h.app.inspect(h.frame())["import"]["files"], Value::array({big}));
    run_frames();
    ASSERT_EQ(imports().size(), 4u);
    EXPECT_EQ(imports().back(), snapshot);
  }

  ASSERT_TRUE(h.app.run("file.import_audio", Value{{"path", big}}));
  h.app.cancel_import();
  EXPECT_EQ(h.app.state.status, "Import cancelled");
  run_frames();
  run_decodes(h, true);
  EXPECT_TRUE(h.app.ending_imports.empty());
  EXPECT_EQ(imports().size(), 4u);
}

// A recovery whose audio takes 32 MiB or more decodes it off the window first, under
// "Recovering “{name}”": Cancel leaves the session and the leftover's folder as they were
// (offered again at the next start); run to its end, the session is recovered with the
// audio decoded ahead, and the folder goes once the new autosave is written. A second
// leftover recovered over it keeps the first one's new autosave.
TEST(SoundAppRun, LongRecoveriesDecodeAhead) {
  namespace fs = std::filesystem;
  Harness h;
  const auto root = zadoziv::testing::scratch_dir("ui_app_recover_long");
  h.app.autosave_root = root;
  const fs::path folder = root / "Lost 1-1";
  fs::create_directories(folder / "Audio Files");
  zadoziv::testing::write_text(folder / "lock", "");
  const std::string big = sparse_wav(folder / "Audio Files", "big.wav", 20u << 20);  // 40 MiB
  auto lost = session::Session::make("Lost", 48000);
  const auto id = ids::allocate_as<ids::SourceId>(lost.next_id);
  ASSERT_TRUE(id);
  lost.sources.mut().push_back(source::Source{.id = *id, .name = "big", .path = big, .channels = 1,
                                              .frames = 20u << 20, .sample_rate = 48000,
                                              .format = FileFormat::Wav, .time_reference = 0, .unsaved = true});
  zadoziv::testing::write_text(folder / "session.rirav", lost.to_json());
  const auto list = autosave::leftovers(root);
  ASSERT_EQ(list.size(), 1u);

  h.app.recover(list[0]);
  ASSERT_TRUE(h.app.import_ahead);
  EXPECT_EQ(h.app.inspect(h.frame())["import"]["title"], "Recovering “Lost”");
  h.app.cancel_import();
  EXPECT_EQ(h.app.state.status, "Recovery of “Lost” cancelled: it is offered again at the next start");
  run_decodes(h, true);
  EXPECT_EQ(h.app.engine.session().name, "Song");
  EXPECT_TRUE(fs::exists(folder / "session.rirav"));

  h.app.recover(list[0]);
  EXPECT_EQ(h.app.engine.session().name, "Song");  // not before its audio is decoded
  // Another recovery meanwhile waits, offered again once this one is done.
  h.app.recover(autosave::Leftover{root / "Other 1-1", "Other"});
  EXPECT_EQ(h.app.state.status, "Finish or cancel the import first");
  ASSERT_EQ(h.app.leftovers.size(), 1u);
  EXPECT_EQ(h.app.leftovers[0].name, "Other");
  h.app.leftovers.clear();
  run_decodes(h);
  EXPECT_EQ(h.app.engine.session().name, "Lost");
  EXPECT_TRUE(h.app.engine.session().pool.get(*id));
  EXPECT_EQ(h.app.state.status, "Recovered “Lost”. Save it to keep the changes.");
  h.frame();  // the new autosave's flush answered
  EXPECT_FALSE(fs::exists(folder));

  // A second leftover of the session recovered over the first, unchanged since: the
  // first's new autosave is kept (its work is offered again at the next start), without
  // waiting for it.
  const fs::path second = root / "Lost 2-2";
  fs::create_directories(second);
  zadoziv::testing::write_text(second / "lock", "");
  zadoziv::testing::write_text(second / "session.rirav", session::Session::make("Lost", 48000).to_json());
  h.writes->jobs.clear();
  h.app.recover(autosave::Leftover{second, "Lost"});
  EXPECT_EQ(h.writes->jobs, (std::vector<std::string>{"snapshot", "close keep", "snapshot"}));
  EXPECT_FALSE(fs::exists(second));
}

// A refusal for want of cache room says how much of it audio that only the undo history
// keeps takes, and what lets it go; without such audio it stays as it was.
TEST(SoundAppRun, CacheFullSaysWhatTheUndoHistoryHolds) {
  Harness h;
  audio_cache::set_folder(zadoziv::testing::scratch_dir("ui_app_cache_full"));
  const std::string full = "a.wav: the audio cache is full (9 of 12 MiB used; ZADOZIV_AUDIO_CACHE_MIB allows more)";
  EXPECT_EQ(h.app.with_cache_holders(full), full);
  auto audio = io::keep_audio(buffer::AudioBuffer{{std::vector<float>(std::size_t{2} << 20, 0.25f)}, 48000});
  ASSERT_TRUE(audio && (*audio)->cached());
  const ids::SourceId id{1000};
  h.app.engine.session_mut().pool.insert(id, *audio);
  const SessionPtr with = h.app.engine.snapshot();
  h.app.engine.session_mut().pool.erase(id);
  h.app.engine.push_undo("Clear", with);
  EXPECT_EQ(h.app.with_cache_holders(full),
            "a.wav: the audio cache is full (9 of 12 MiB used, 8 MiB of it by the undo history: saving, then opening "
            "the session again lets it go; ZADOZIV_AUDIO_CACHE_MIB allows more)");
  EXPECT_EQ(h.app.with_cache_holders("something else"), "something else");
}

TEST(SoundAppRun, SavesCloseTheAutosaveOnlyWhenClean) {
  Harness h;
  h.app.autosave_root = zadoziv::testing::scratch_dir("ui_app_save");
  h.cmd("test.rename");
  h.frame();
  ASSERT_EQ(h.writes->jobs, std::vector<std::string>{"snapshot"});
  h.cmd("session.save_as", Value{{"keep_dirty", true}});
  EXPECT_EQ(h.writes->jobs.size(), 1u);  // still dirty: the folder stays
  h.cmd("session.save_as");
  EXPECT_EQ(h.writes->jobs.back(), "close discard");
  h.cmd("file.export_clips");
  h.cmd("session.open");
  EXPECT_EQ(h.writes->jobs.back(), "close discard");
}

// The status line after each action: what a command did, over what the line said before
// (an export or a bounce after a save); the files an open or an import could not read
// or took cut short; a notice that stays while its cause lasts; a success message that
// goes once the session changes after it, also by a gesture that bypasses the command
// entry.
TEST(SoundAppStatus, TextsAfterTheirActions) {
  const std::string cut = "/m/cut.wav: the file is shorter than its header (10 of 48000 frames read)";
  struct Row {
    const char* what;
    std::string id;
    Value params;
    std::string want;
  };
  const Row rows[] = {
      {"a save", "session.save", Value::object(), "Saved “Song”"},
      {"an open with every file", "session.open", Value{{"path", "/m/S.rirav"}, {"answer", {{"missing", Value::array()}}}},
       "Opened “Song”"},
      {"an open with a file gone and one cut short", "session.open",
       Value{{"path", "/m/S.rirav"}, {"answer", {{"missing", {"/m/gone.wav: No such file or directory", cut}}}}},
       "Opened “Song”, but 1 file(s) could not be read and stay offline: /m/gone.wav: No such file or directory; "
       "“cut.wav”: the file is shorter than its header (10 of 48000 frames read)"},
      {"an open with a file cut short", "session.open", Value{{"path", "/m/S.rirav"}, {"answer", {{"missing", {cut}}}}},
       "“cut.wav”: the file is shorter than its header (10 of 48000 frames read)"},
      {"import session data with a changed file", "file.import_session_data",
       Value{{"path", "/m/other.rirav"},
             {"answer", {{"missing", Value::array()}, {"not_read", {"/m/a.wav (changed)"}}, {"cut_short", Value::array()}}}},
       "Imported from “other.rirav”, but 1 file(s) were not read and their clips were left out: /m/a.wav (changed)"},
      {"import session data", "file.import_session_data", Value{{"path", "/m/other.rirav"}},
       "Imported from “other.rirav”"},
      {"an integer bounce that clipped", "file.bounce_mix",
       Value{{"path", "/m/mix.wav"},
             {"answer", {{"path", "/m/mix.wav"}, {"peak_db", 6.02}, {"lufs", 6.7}, {"clipped", 139821}}}},
       "Bounced mix.wav (peak 6.0 dBFS, 6.7 LUFS), 139821 samples clipped"},
      {"a float bounce", "file.bounce_mix",
       Value{{"path", "/m/mix.wav"}, {"answer", {{"path", "/m/mix.wav"}, {"peak_db", 6.02}, {"lufs", 6.7}, {"clipped", 0}}}},
       "Bounced mix.wav (peak 6.0 dBFS, 6.7 LUFS)"},
      {"export clips", "file.export_clips", Value{{"dir", "/m/out"}, {"answer", {{"dir", "/m/out"}, {"written", 3}}}},
       "Exported 3 clip(s) to /m/out"},
      {"export MIDI", "file.export_midi", Value{{"path", "/m/song.mid"}, {"answer", {{"path", "/m/song.mid"}}}},
       "Exported “song.mid”"},
  };
  for (const Row& row : rows) {
    Harness h;
    h.app.state.status = "Saved “Song”";
    h.cmd(row.id, row.params);
    EXPECT_EQ(h.app.state.status, row.want) << row.what;
  }

  // A success message goes once the session changes after it, by the command entry or by
  // a gesture straight on the engine (seen at the next frame).
  Harness h;
  h.cmd("session.save");
  h.frame();
  EXPECT_EQ(h.app.state.status, "Saved “Song”");
  ASSERT_TRUE(h.app.engine.execute_merged("test.rename", Value{{"name", "Groove"}}, "gesture:1"));
  h.frame();
  EXPECT_EQ(h.app.state.status, "");
  // A notice stays while its cause lasts: an edit, a gesture or a success message after it
  // gives it back, until the cause goes.
  const std::string off = "No audio output: sound is off. Start an audio server or choose a device in Setup ▸ Playback Engine.";
  h.app.note_cause(SoundApp::Cause::SoundOff, off);
  h.cmd("test.rename", Value{{"name", "A"}});
  EXPECT_EQ(h.app.state.status, off);
  ASSERT_TRUE(h.app.engine.execute_merged("test.rename", Value{{"name", "B"}}, "gesture:2"));
  h.frame();
  EXPECT_EQ(h.app.state.status, off);
  h.cmd("session.save");
  EXPECT_EQ(h.app.state.status, "Saved “B”");
  h.frame();
  ASSERT_TRUE(h.app.engine.execute_merged("test.rename", Value{{"name", "C"}}, "gesture:3"));
  h.frame();
  EXPECT_EQ(h.app.state.status, off);
  h.app.cause_gone(SoundApp::Cause::SoundOff);
  EXPECT_EQ(h.app.state.status, "");
  h.cmd("test.rename", Value{{"name", "D"}});
  EXPECT_EQ(h.app.state.status, "");
}

TEST(SoundAppGuard, OneAutosaveAndStatusPerRevision) {
  Harness h;
  h.app.autosave_root = zadoziv::testing::scratch_dir("ui_app_panic");
  h.cmd("test.rename");
  h.frame();
  h.writes->jobs.clear();
  auto boom = [] { throw std::runtime_error("boom"); };
  h.app.guarded(boom);
  h.app.guarded(boom);
  EXPECT_EQ(h.writes->jobs, std::vector<std::string>{"snapshot"});
  EXPECT_EQ(h.app.state.status,
            "Dazuvoda Ridoz hit an internal error (see the log). Your changes were autosaved: save them, then restart "
            "Dazuvoda Ridoz.");
  // A new edit with a failing writer: the text that claims no autosave.
  h.cmd("test.rename", Value{{"name", "again"}});
  h.writes->flush_error = "disk full";
  h.app.guarded(boom);
  EXPECT_EQ(h.app.state.status, "Dazuvoda Ridoz hit an internal error (see the log). Restart Dazuvoda Ridoz to be safe.");
}

TEST(SoundAppFrame, FirstFrameDrawsNothingAndPassesRepeatNothing) {
  Harness h(2, false);
  int drawn = 0;
  h.app.windows.add(ui::Layer::EditWindow, [&](ui::View&) { ++drawn; });
  Frame f = h.frame();
  EXPECT_EQ(drawn, 0);
  EXPECT_EQ(f.repaint_after, 0.0);
  f = h.frame();
  EXPECT_EQ(drawn, 1);
  EXPECT_DOUBLE_EQ(*f.repaint_after, 1.0);
  // A second layout pass leaves everything alone.
  h.cmd("t.play");
  Frame again;
  again.pass = 1;
  again.time = h.t;
  h.app.logic(again);
  EXPECT_FALSE(h.tr().playing);
  EXPECT_EQ(h.app.engine.requests().size(), 1u);
}

// Every layer and step records itself: the layers come in their order, the menu bar only
// without the system one, one main view, the separate Mix window only when separate.
TEST(SoundAppFrame, LayersAndStepsInOrder) {
  using L = ui::Layer;
  using S = ui::Step;
  struct Case {
    bool native_menu;
    MainWindow window;
    bool mix_separate;
    std::vector<L> layers;
  };
  const std::vector<L> rest{L::FloatingPanels, L::Windows,     L::VideoWindow, L::OperationWindows, L::ExtraWindows,
                            L::RecoveryPrompt, L::ScoreEditor, L::Palette,     L::Dialogs, L::Shortcuts};
  auto with = [&](std::vector<L> head) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  const Case cases[] = {
      {false, MainWindow::Edit, false, with({L::Start, L::MenuBar, L::EditWindow})},
      {true, MainWindow::Edit, false, with({L::Start, L::EditWindow})},
      {false, MainWindow::Mix, false, with({L::Start, L::MenuBar, L::MixDock})},
      {true, MainWindow::Mix, true, with({L::Start, L::EditWindow, L::MixWindow})},
      {false, MainWindow::Edit, true, with({L::Start, L::MenuBar, L::EditWindow, L::MixWindow})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("native {} mix {} separate {}", c.native_menu, c.window == MainWindow::Mix,
                             c.mix_separate));
    Harness h(1, false);
    std::vector<L> drawn;
    std::vector<S> steps;
    for (std::size_t i = 0; i < ui::kLayers; ++i)
      h.app.windows.add(static_cast<L>(i), [&drawn, i](ui::View&) { drawn.push_back(static_cast<L>(i)); });
    for (std::size_t i = 0; i < ui::kSteps; ++i)
      h.app.windows.add(static_cast<S>(i), [&steps, i](ui::View&) { steps.push_back(static_cast<S>(i)); });
    h.app.native_menu = c.native_menu;
    h.app.state.window = c.window;
    h.app.state.mix_separate = c.mix_separate;
    h.frame();  // fonts first: nothing drawn
    EXPECT_EQ(drawn, std::vector<L>{});
    EXPECT_EQ(steps, (std::vector<S>{S::Fonts, S::Theme, S::Control, S::Bounce, S::Screenshots}));
    steps.clear();
    h.frame();
    EXPECT_EQ(drawn, c.layers);
    EXPECT_EQ(steps, (std::vector<S>{S::Control, S::Bounce, S::Screenshots}));
    // The theme step runs again only when the appearance changes, and sees the new one.
    bool light = false;
    h.app.windows.add(S::Theme, [&light](ui::View& v) { light = v.light(); });
    h.app.state.theme = theme::ThemeMode::Light;
    steps.clear();
    h.frame();
    EXPECT_EQ(steps, (std::vector<S>{S::Theme, S::Control, S::Bounce, S::Screenshots}));
    EXPECT_TRUE(light);
  }
}

// A window's view: commands through the command entry (errors on the status line), the
// session, the meters and the dialog slot of the application object.
TEST(SoundAppFrame, ViewReachesTheApplication) {
  Harness h;
  Frame f;
  ui::View view(h.app, f);
  EXPECT_THROW(view.gui(), std::logic_error);
  const auto before = view.revision();
  ASSERT_TRUE(view.run("test.rename", json::Box{{"name", "boxed"}}));
  EXPECT_EQ(view.session()->name, "boxed");
  EXPECT_GT(view.revision(), before);
  EXPECT_EQ(view.run("test.fail", json::Box{}).error(), "bad parameters for `test.fail`: no");
  EXPECT_EQ(view.status(), "bad parameters for `test.fail`: no");
  const auto steps = h.app.engine.undo_history().size();
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(view.run_merged("drag", "test.rename", json::Box{{"name", name}}));
  EXPECT_EQ(h.app.engine.undo_history().size(), steps + 1);
  const ids::TrackId id = h.app.engine.session().tracks[0]->id;
  EXPECT_EQ(view.meter(id), nullptr);
  h.app.meter_displays[id].clip = true;
  ASSERT_NE(view.meter(id), nullptr);
  EXPECT_TRUE(view.meter(id)->clip);
  view.dialogs().open = spot::Spot{};
  EXPECT_EQ(h.app.dialogs.open_name(), "spot");
  EXPECT_FALSE(view.open_file("session.open", {}));  // no dialog service: cancelled
}

// The requests a command hands back for the application itself take effect when the
// command returns; queued by a command run elsewhere, on the next frame.
TEST(SoundAppRun, ApplicationRequests) {
  Harness h;
  const ids::TrackId id = h.app.engine.session().tracks[0]->id;
  auto light_up = [&] {
    h.app.meter_displays[id].clip = true;
    h.app.master_meter.clip = true;
  };
  light_up();
  h.cmd("track.clear_clip_indicators");
  EXPECT_FALSE(h.app.meter_displays[id].clip);
  EXPECT_FALSE(h.app.master_meter.clip);
  EXPECT_TRUE(h.app.engine.requests().empty());
  light_up();
  ASSERT_TRUE(h.app.engine.execute("track.clear_clip_indicators", Value::object()));
  EXPECT_TRUE(h.app.master_meter.clip);
  h.frame();
  EXPECT_FALSE(h.app.master_meter.clip);
  EXPECT_FALSE(h.app.meter_displays[id].clip);
  h.app.scroll_follow.active = true;
  h.cmd("options.scrolling");
  EXPECT_FALSE(h.app.scroll_follow.active);
  // A player request queued beside them waits for the frame.
  h.cmd("t.play");
  h.cmd("track.clear_clip_indicators");
  EXPECT_EQ(h.app.engine.requests(), std::vector<PlayerRequest>{PlayerRequest::of(Code::Play)});
}

TEST(SoundAppTransport, PlayerRequests) {
  struct Case {
    const char* name;
    std::int64_t sel_start, sel_end;
    bool pre_post, loop;
    std::vector<std::pair<const char*, std::int64_t>> commands;  // id, "at"
    bool playing;
    std::int64_t position;
    std::optional<SilentClock> clock;
  };
  const std::int64_t roll = 1000;
  const Case cases[] = {
      {"play, empty selection at 0 with pre-roll", 0, 0, true, false, {{"t.play", 0}}, true, 0, SilentClock{std::nullopt, 0, std::nullopt}},
      {"play, selection with rolls", 5000, 9000, true, false, {{"t.play", 0}}, true, 4000, SilentClock{10000, 4000, std::nullopt}},
      {"play, loop ignores rolls", 5000, 9000, true, true, {{"t.play", 0}}, true, 5000, SilentClock{std::nullopt, 5000, std::pair<std::int64_t, std::int64_t>{5000, 9000}}},
      {"play selection, empty", 700, 700, true, false, {{"t.play_selection", 0}}, true, 700, SilentClock{701, 700, std::nullopt}},
      {"stop", 0, 0, false, false, {{"t.play", 0}, {"t.stop", 0}}, false, 0, std::nullopt},
      {"pause", 0, 0, false, false, {{"t.play", 0}, {"t.pause", 0}}, false, 0, std::nullopt},
      {"toggle twice", 0, 0, false, false, {{"t.toggle", 0}, {"t.toggle", 0}}, false, 0, std::nullopt},
      {"locate while stopped", 0, 0, false, false, {{"t.locate", 3000}}, false, 3000, std::nullopt},
      // Play from a point (a Locate, then Play): from there, without the selection's rolls or stop.
      {"locate, then play", 5000, 9000, true, false, {{"t.locate", 3000}, {"t.play", 0}}, true, 3000, SilentClock{std::nullopt, 3000, std::nullopt}},
      {"locate to the selection start, then play", 5000, 9000, true, false, {{"t.locate", 5000}, {"t.play", 0}}, true, 4000, SilentClock{10000, 4000, std::nullopt}},
      {"locate, stop, then play", 5000, 9000, false, false, {{"t.locate", 3000}, {"t.stop", 0}, {"t.play", 0}}, true, 5000, SilentClock{9000, 5000, std::nullopt}},
      {"locate while playing", 0, 0, false, false, {{"t.play", 0}, {"t.locate", 3000}}, true, 3000, SilentClock{std::nullopt, 3000, std::nullopt}},
      // Only the engine's value moves, and the running clock sets it back in the same frame.
      {"set position while playing", 0, 0, false, false, {{"t.play", 0}, {"t.set_position", 3000}}, true, 0, SilentClock{std::nullopt, 0, std::nullopt}},
      {"set position while stopped", 0, 0, false, false, {{"t.set_position", 3000}}, false, 3000, std::nullopt},
      {"half speed restarts from the selection", 200, 200, false, false, {{"t.play", 0}, {"t.locate", 3000}, {"t.half", 0}}, true, 200, SilentClock{std::nullopt, 200, std::nullopt}},
      {"all notes off", 0, 0, false, false, {{"t.notes_off", 0}}, false, 0, std::nullopt},
      {"session replaced", 0, 0, false, false, {{"t.play", 0}, {"t.replaced", 0}}, true, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    Harness h;
    h.edit().selection = {c.sel_start, c.sel_end};
    h.edit().pre_post_roll = c.pre_post;
    h.edit().pre_roll = h.edit().post_roll = roll;
    h.edit().loop_playback = c.loop;
    // Requests run in queue order on the next frame, with no time passing.
    for (const auto& [id, at] : c.commands) h.cmd(id, Value{{"at", at}});
    h.frame(0.0);
    EXPECT_EQ(h.tr().playing, c.playing) << c.name;
    EXPECT_EQ(h.tr().position, c.position) << c.name;
    EXPECT_EQ(h.app.silent_clock, c.clock) << c.name;
  }
}

TEST(SoundAppTransport, SilentClockRunsLoopsAndStops) {
  Harness h;
  h.edit().selection = {0, 4800};
  h.cmd("t.play");
  h.frame(0.0);
  h.frame(0.05);  // 2400 samples
  EXPECT_EQ(h.tr().position, 2400);
  h.frame(0.05);
  EXPECT_FALSE(h.tr().playing);  // reached the stop position
  // Loop playback wraps.
  h.edit().loop_playback = true;
  h.cmd("t.play");
  h.frame(0.0);
  h.frame(0.11);  // 5280 samples: past the loop's end, back to its start
  EXPECT_TRUE(h.tr().playing);
  EXPECT_EQ(h.tr().position, 0);
}

TEST(SoundAppTransport, StopMovesInsertionInPlaceWithoutUndo) {
  Harness h;
  h.edit().insertion_follows_playback = true;
  h.cmd("t.play");
  h.frame(0.0);
  const SessionPtr held = h.app.engine.snapshot();
  const auto rev = h.app.engine.revision();
  const auto undo = h.app.engine.undo_history().size();
  h.frame(0.1);
  h.cmd("t.stop");
  h.frame(0.0);
  EXPECT_EQ(h.app.engine.session().edit.selection, (Range{4800, 4800}));
  EXPECT_GT(h.app.engine.revision(), rev);
  EXPECT_EQ(h.app.engine.undo_history().size(), undo);
  EXPECT_EQ(held->edit.selection, (Range{0, 0}));  // the shared snapshot never changes
}

TEST(SoundAppTransport, RecordRefusals) {
  Harness none(0);
  none.cmd("t.record");
  none.frame();
  EXPECT_EQ(none.app.state.status,
            "Nothing to record on yet: add a track with Track › New…, then click its R button.");
  EXPECT_EQ(none.app.record_hint->second, none.app.state.status);
  Harness h;
  h.cmd("t.record");
  h.frame();
  EXPECT_EQ(h.app.state.status, "No track is record-enabled: click the R button on the track to record.");
  h.app.engine.session_mut().tracks[0].mut().mixer.record_arm = true;
  h.app.input_failed = true;  // no device to open
  h.cmd("t.record");
  h.frame();
  EXPECT_EQ(h.app.state.status, "Cannot record: no audio input device");
  EXPECT_FALSE(h.tr().recording);
}

TEST(SoundAppMeters, IdleDecayAndHolds) {
  Harness h;
  h.frame();
  const ids::TrackId id{7};
  h.app.meter_displays[id] = MeterDisplay{{1.0f, 0.5f}, {1.0f, 0.5f}, 0, 3.0f, 0, false};
  for (int i = 0; i < 10; ++i) h.frame(0.1);
  const MeterDisplay& d = h.app.meter_displays[id];
  EXPECT_NEAR(d.level[0], std::pow(10.0, -26.0 / 20.0), 1e-5);  // ×0.0501 after 1 s
  EXPECT_NEAR(d.gain_reduction, 3.0 * std::pow(10.0, -26.0 / 20.0), 1e-5);
  EXPECT_EQ(d.hold[0], 1.0f);  // held for 2 s
  for (int i = 0; i < 11; ++i) h.frame(0.1);
  EXPECT_EQ(h.app.meter_displays[id].hold, h.app.meter_displays[id].level);
  // Falls to exactly 0 below the floor.
  for (int i = 0; i < 40; ++i) h.frame(0.25);
  EXPECT_EQ(h.app.meter_displays[id].level[0], 0.0f);
}

TEST(SoundAppMeters, SnapshotRules) {
  Harness h;
  const ids::TrackId id = h.app.engine.session().tracks[0]->id;
  auto& m = h.app.meter_snapshot.tracks[id];
  const float per_frame = static_cast<float>(std::pow(10.0, -26.0 * 0.1 / 20.0));
  struct Step {
    float left, right, gr;
    std::array<float, 2> level, hold;
    bool clip;
  } steps[] = {
      {0.5f, 0.25f, 6.0f, {0.5f, 0.25f}, {0.5f, 0.25f}, false},                            // rises at once
      {0.1f, 0.0f, 0.0f, {0.5f * per_frame, 0.25f * per_frame}, {0.5f, 0.25f}, false},    // falls 26 dB/s
      {1.0f, 0.0f, 0.0f, {1.0f, 0.25f * per_frame * per_frame}, {1.0f, 0.25f}, true},     // 1.0 clips
  };
  float gr = 0;
  for (const auto& st : steps) {
    m.left = st.left;
    m.right = st.right;
    m.gain_reduction = st.gr;
    h.app.take_meters(0.1);
    const MeterDisplay& d = h.app.meter_displays[id];
    EXPECT_NEAR(d.level[0], st.level[0], 1e-6);
    EXPECT_NEAR(d.level[1], st.level[1], 1e-6);
    EXPECT_EQ(d.hold, st.hold);
    EXPECT_EQ(d.clip, st.clip);
    gr = st.gr > gr ? st.gr : gr * per_frame;
    EXPECT_NEAR(d.gain_reduction, gr, 1e-5);
  }
  // The clip indicator stays until the command clears it.
  m = {};
  h.app.take_meters(0.1);
  EXPECT_TRUE(h.app.meter_displays[id].clip);
  // An automatic bypass names the plug-in and the track, once per new count.
  const auto& builtin = dsp::plugins::builtins()[0];
  mixer::Insert insert;
  insert.plugin = builtin.info->id;
  h.app.engine.session_mut().tracks[0].mut().mixer.inserts[3] = insert;
  m.last_fault = 3;
  m.fault_count = 1;
  h.app.take_meters(0.1);
  EXPECT_EQ(h.app.state.status, fmt::format("{} on {} put out invalid audio, so it is bypassed until playback stops or "
                                            "starts again.",
                                            builtin.info->name, h.app.engine.session().tracks[0]->name));
  h.app.state.status.clear();
  h.app.take_meters(0.1);
  EXPECT_EQ(h.app.state.status, "");
}

TEST(SoundAppFrame, RepaintTable) {
  Harness h;
  h.frame();
  auto next = [&] { return *h.frame().repaint_after; };
  EXPECT_DOUBLE_EQ(next(), 1.0);
  h.app.meter_displays[ids::TrackId{1}].level = {0, 0.5f};  // right channel only
  EXPECT_DOUBLE_EQ(next(), 1.0);
  h.app.meter_displays[ids::TrackId{1}].level = {0.5f, 0};
  EXPECT_DOUBLE_EQ(next(), 0.080);
  h.cmd("t.play");
  EXPECT_DOUBLE_EQ(next(), 0.033);
  h.app.state.window = MainWindow::Mix;
  EXPECT_DOUBLE_EQ(next(), 0.016);
  h.cmd("t.stop");
  h.frame();
  h.app.meter_displays.clear();
  h.app.pending_shots = 1;
  EXPECT_DOUBLE_EQ(next(), 0.0);
}

TEST(SoundAppAutomation, PassesEvery20msAndTouchLatchRules) {
  Harness h(3);
  auto& tracks = h.app.engine.session_mut().tracks;
  tracks[0].mut().mixer.automation_mode = automation::AutomationMode::Write;
  tracks[1].mut().mixer.automation_mode = automation::AutomationMode::Touch;
  tracks[2].mut().mixer.automation_mode = automation::AutomationMode::Latch;
  const ids::TrackId t1 = tracks[1]->id, t2 = tracks[2]->id;
  h.cmd("t.play");
  h.frame(0.0);  // first pass at 0: the Write track only
  ASSERT_EQ(points().size(), 1u);
  EXPECT_FALSE(points()[0].contains("from"));
  h.frame(0.01);  // 480 samples: under 20 ms, no pass
  EXPECT_EQ(points().size(), 1u);
  h.app.gesture = Gesture{Gesture::Fader{t1, 0}};  // Touch fader held
  h.frame(0.015, true);
  ASSERT_EQ(points().size(), 3u);
  EXPECT_EQ(points()[2]["track"], t1.value);
  EXPECT_EQ(points()[2]["from"], 0);
  h.app.gesture = Gesture{Gesture::Fader{t2, 0}};  // Latch fader held, then released: keeps writing
  h.frame(0.025, true);
  h.frame(0.025, false);
  EXPECT_EQ(points().back()["track"], t2.value);
  const auto undo = h.app.engine.undo_history().size();
  h.cmd("t.stop");
  h.frame(0.0);
  // The final pass writes at the stop position for the Write and the latched tracks.
  EXPECT_EQ(points().back()["track"], t2.value);
  EXPECT_TRUE(h.app.touched_tracks.empty());
  EXPECT_EQ(h.app.automation_pos, SoundApp::kNoPosition);
  EXPECT_LE(h.app.engine.undo_history().size(), undo);  // all folded into the one pass step
  EXPECT_FALSE(h.app.engine.merge_key_override());
}

// The write pass's track rule through the gesture slot, per mode: a fader drag on the
// track held (frame 1), then released (frame 2), then a later frame (3); a lane gesture in
// the slot never counts as touching a fader.
TEST(SoundAppAutomation, TrackRuleByModeThroughTheGestureSlot) {
  using M = automation::AutomationMode;
  struct Case {
    M mode;
    bool other_gesture;  // the slot holds a clip-gain drag instead of the fader
    std::array<bool, 3> writes;
  };
  const Case cases[] = {
      {M::Off, false, {false, false, false}},   {M::Read, false, {false, false, false}},
      {M::Trim, false, {false, false, false}},  {M::Write, false, {true, true, true}},
      {M::Touch, false, {true, false, false}},  {M::Latch, false, {true, true, true}},
      {M::TouchLatch, false, {true, true, true}}, {M::Touch, true, {false, false, false}},
      {M::Latch, true, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(automation::id(c.mode)) + (c.other_gesture ? " with a clip-gain drag" : ""));
    Harness h(1);
    h.app.engine.session_mut().tracks[0].mut().mixer.automation_mode = c.mode;
    const ids::TrackId t = h.app.engine.session().tracks[0]->id;
    h.cmd("t.play");
    h.app.gesture = c.other_gesture ? Gesture{Gesture::ClipGain{.clip = ids::ClipId(9), .track = t}}
                                    : Gesture{Gesture::Fader{t, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t before = points().size();
      h.frame(0.025, i == 0);
      EXPECT_EQ(points().size() > before, c.writes[i]) << "frame " << i;
    }
    // Release ends a fader drag; any other gesture waits for the edit window to end it.
    EXPECT_EQ(h.app.gesture.has_value(), c.other_gesture);
  }
}

TEST(SoundAppInput, DroppedFilesGoToTheSampler) {
  Harness h(3);
  h.app.seams.is_audio_name = [](std::string_view n) { return n.ends_with(".wav"); };
  auto& tracks = h.app.engine.session_mut().tracks;
  mixer::Insert sampler;
  sampler.plugin = "sampler";
  tracks[0].mut().instrument = sampler;
  tracks[1].mut().instrument = sampler;
  const ids::TrackId a = tracks[0]->id, b = tracks[1]->id, c = tracks[2]->id;
  const std::vector<std::string> files{"/x/kick.wav", "/x/song.mid", "relative.wav", "/x/bad.wav"};
  // No target: everything comes back.
  EXPECT_EQ(h.app.take_dropped_files(files, nullptr, std::nullopt), files);
  // Two sampler windows open and no pointer: still no target; one window: that one.
  h.app.state.plugin_windows = {{a.value, kInstrumentSlot}, {b.value, kInstrumentSlot}};
  EXPECT_EQ(h.app.take_dropped_files(files, nullptr, std::nullopt), files);
  h.app.state.plugin_windows = {{a.value, kInstrumentSlot}, {c.value, 0}};
  EXPECT_EQ(h.app.take_dropped_files({"/x/kick.wav"}, nullptr, std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(h.app.state.status, "kick loaded into the sampler");
  // Under the pointer: the last zone containing it, edges included.
  h.app.sampler_targets = {{{0, 0, 100, 100}, a}, {{50, 50, 50, 50}, b}};
  h.app.state.plugin_windows.clear();
  const auto rest = h.app.take_dropped_files(files, nullptr, std::array<float, 2>{100, 100});
  EXPECT_EQ(rest, std::vector<std::string>{"/x/song.mid"});
  EXPECT_EQ(h.app.state.plugin_windows, (std::vector<PluginWindow>{{b.value, kInstrumentSlot}}));
  EXPECT_EQ(h.app.sample_reads, (std::vector<std::pair<ids::TrackId, std::string>>{{b, "relative.wav"}}));
  EXPECT_EQ(h.app.state.status, "/x/bad.wav: bad parameters for `mix.sampler_load`: unreadable");
  // Under a dialog nothing is taken, and nothing comes back to be opened.
  h.app.dialogs.open = spot::Spot{};
  h.app.sample_reads.clear();
  EXPECT_TRUE(h.app.take_dropped_files(files, nullptr, std::array<float, 2>{100, 100}).empty());
  EXPECT_TRUE(h.app.sample_reads.empty());
  EXPECT_EQ(h.app.state.status, "Nothing was dropped: close the dialog in front first.");
  h.app.dialogs.open.reset();
  // Drawing empties the zones.
  h.frame();
  EXPECT_TRUE(h.app.sampler_targets.empty());
}

TEST(SoundAppInput, WindowFitAndRecentCache) {
  bool first = true;
  EXPECT_FALSE(fit_window_to_screen(first, std::array<float, 2>{800, 600}, std::array<float, 2>{1920, 1080}));
  EXPECT_FALSE(fit_window_to_screen(first, std::array<float, 2>{3000, 600}, std::array<float, 2>{1920, 1080}));
  first = true;
  EXPECT_TRUE(fit_window_to_screen(first, std::array<float, 2>{1000, 2000}, std::array<float, 2>{1920, 1080}));
  // The whole window (a frame 2 wide, a 28-point title bar) kept in the work area.
  const ScreenBox work{0, 0, 1600, 1000};
  const struct {
    bool maximized;
    ScreenBox inner;
    std::optional<ScreenBox> placed;
  } rows[] = {
      {false, {1, 28, 1200, 800}, std::nullopt},                 // fits: left where it stands
      {false, {700, 500, 1200, 800}, std::nullopt},              // fits, partly off the screen: the user's place
      {false, {1, 28, 1600, 1000}, ScreenBox{1, 28, 1598, 971}},  // un-maximised to a size saved as large as the screen
      {false, {300, 200, 1400, 1200}, ScreenBox{199, 28, 1400, 971}},  // too tall, past the right: moved in, shortened
      {true, {1, 28, 1598, 971}, std::nullopt},
  };
  for (const auto& r : rows) {
    const ScreenBox outer{r.inner[0] - 1, r.inner[1] - 28, r.inner[2] + 2, r.inner[3] + 29};
    EXPECT_EQ(keep_in_work_area(r.maximized, r.inner, outer, work), r.placed) << r.inner[0] << " " << r.inner[2];
  }
  Harness h;
  const auto dir = zadoziv::testing::scratch_dir("ui_recent");
  zadoziv::testing::write_text(dir / "a.zdz", "{}");
  h.app.state.recent_sessions = {(dir / "a.zdz").string(), (dir / "b.zdz").string(), dir.string()};
  EXPECT_EQ(h.app.recent_exists(10.0), (std::vector<bool>{true, false, false}));
  zadoziv::testing::write_text(dir / "b.zdz", "{}");
  EXPECT_EQ(h.app.recent_exists(13.0), (std::vector<bool>{true, false, false}));  // cached
  EXPECT_EQ(h.app.recent_exists(13.5), (std::vector<bool>{true, true, false}));   // older than 3 s
  std::filesystem::remove(dir / "a.zdz");
  h.app.state.recent_sessions.pop_back();
  EXPECT_EQ(h.app.recent_exists(13.6), (std::vector<bool>{false, true}));  // a changed list
}

TEST(SoundAppInspect, Snapshot) {
  Harness h;
  h.edit().selection = {123, 456};
  h.app.engine.transport().position = 999;
  Frame f;
  f.content = {800, NAN};
  Value v = h.app.inspect(f);
  EXPECT_EQ(v["audio_device"], nullptr);
  EXPECT_EQ(v["dialog"], nullptr);
  EXPECT_EQ(v["position"], 123);
  EXPECT_EQ(v["window_size"], Value::array({800.0, nullptr}));
  EXPECT_TRUE(v["audio_cache"].is_object());
  EXPECT_EQ(v.begin().key(), "audio_cache");
  h.app.dialogs.open = spot::Spot{};
  EXPECT_EQ(h.app.inspect(f)["dialog"], "spot");
  // The gesture slot, by its variant's name and fields.
  EXPECT_EQ(v["gesture"], nullptr);
  h.app.gesture = Gesture{Gesture::MoveClips{{ids::ClipId(4), ids::ClipId(7)}, 100, -20, ids::TrackId(2), ids::TrackId(3)}};
  EXPECT_EQ(h.app.inspect(f)["gesture"],
            Value::parse(R"({"clips":[4,7],"delta":-20,"from_track":2,"grab":100,"kind":"MoveClips","to_track":3})"));
  h.app.gesture = Gesture{Gesture::DrawAutomation{{{5, 0.5f}, {9, NAN}}, ids::TrackId(1)}};
  EXPECT_EQ(h.app.inspect(f)["gesture"], Value::parse(R"({"kind":"DrawAutomation","points":[[5,0.5],[9,null]],"track":1})"));
  EXPECT_EQ(control::err("nope"), (Value{{"error", "nope"}, {"ok", false}}));
  EXPECT_EQ(control::number_param(Value{{"x", "12"}}, "x"), 0.0f);
  EXPECT_EQ(control::number_param(Value{{"x", 12}}, "x"), 12.0f);
}

TEST(SoundAppAutosave, QuitRulesAndRecovery) {
  // A quit through the command entry discards a dirty session's autosave.
  {
    Harness h;
    h.app.autosave_root = zadoziv::testing::scratch_dir("ui_app_quit");
    h.cmd("test.rename");
    h.frame();
    h.cmd("app.quit");
    h.app.close_autosave();
    EXPECT_EQ(h.writes->jobs.back(), "close discard");
  }
  // The control channel's quit keeps it.
  {
    Harness h;
    h.app.autosave_root = zadoziv::testing::scratch_dir("ui_app_quit2");
    h.cmd("test.rename");
    h.frame();
    h.app.control_quit = true;
    h.app.close_autosave();
    EXPECT_EQ(h.writes->jobs.back(), "close keep");
  }
  // Recovery deletes a real leftover folder in the root, but never follows a link.
  {
    Harness h;
    const auto root = zadoziv::testing::scratch_dir("ui_app_recover");
    h.app.autosave_root = root;
    h.app.seams.recover = [](Engine&, const autosave::Leftover&) -> std::expected<autosave::Recovered, std::string> {
      return autosave::Recovered{.left_out = {"a.wav"}, .offline = {}};
    };
    const auto outside = zadoziv::testing::scratch_dir("ui_app_recover_outside");
    zadoziv::testing::write_text(outside / "keep.txt", "x");
    std::filesystem::create_directory_symlink(outside, root / "linked");
    h.app.recover(autosave::Leftover{root / "linked", "Linked"});
    EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
    EXPECT_EQ(h.app.state.status, "Recovered “Linked”, but 1 audio file(s) are missing. Save it to keep the changes.");
    std::filesystem::create_directory(root / "real");
    zadoziv::testing::write_text(root / "real" / "session.json", "{}");
    std::filesystem::create_directory_symlink(outside, root / "real" / "inner_link");
    h.app.recover(autosave::Leftover{root / "real", "Real"});
    EXPECT_FALSE(std::filesystem::exists(root / "real"));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
    // A folder elsewhere is never deleted.
    const auto elsewhere = zadoziv::testing::scratch_dir("ui_app_recover_elsewhere");
    h.app.recover(autosave::Leftover{elsewhere, "Elsewhere"});
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
    // Refused while recording.
    h.app.engine.transport().recording = true;
    h.app.recover(autosave::Leftover{root / "x", "X"});
    EXPECT_EQ(h.app.state.status, "Stop recording before recovering other work.");
    h.app.engine.transport().recording = false;
    // Sources left offline are named on the status line and in the inspection.
    h.app.seams.recover = [](Engine&, const autosave::Leftover&) -> std::expected<autosave::Recovered, std::string> {
      return autosave::Recovered{.left_out = {"t.wav: gone"},
                                 .offline = {{"tone", "/m/tone.wav", "changed"}, {"kick", "/m/kick.wav", "gone"}}};
    };
    h.app.recover(autosave::Leftover{root / "y", "Y"});
    EXPECT_EQ(h.app.state.status,
              "Recovered “Y”, but these files changed or are gone and stay offline: “tone”, “kick”; and 1 audio file(s) "
              "are missing. Save it to keep the changes.");
    Frame f;
    const auto seen = h.app.inspect(f)["recovery"];
    EXPECT_EQ(seen["session"], "Y");
    EXPECT_EQ(seen["offline"][1]["reason"], "gone");
    EXPECT_EQ(seen["offline"][0]["name"], "tone");
    EXPECT_EQ(seen["takes_left_out"][0], "t.wav: gone");
    // A file refused for another reason than a change (the autosave never stamped it, as
    // one in a folder kept by an earlier recovery) is named with that reason.
    h.app.seams.recover = [](Engine&, const autosave::Leftover&) -> std::expected<autosave::Recovered, std::string> {
      return autosave::Recovered{.offline = {{"tone", "/m/tone.wav", "changed"},
                                             {"take", "/k/take.wav", "not stamped by the autosave"},
                                             {"pad", "/k/pad.wav", "cannot be read: the audio cache is full"}}};
    };
    h.app.recover(autosave::Leftover{root / "z", "Z"});
    EXPECT_EQ(h.app.state.status,
              "Recovered “Z”, but these files changed or are gone and stay offline: “tone”; and these files could not "
              "be read and stay offline: “take” (not stamped by the autosave), “pad” (the audio cache is full). Save it "
              "to keep the changes.");
    // Sources whose files are cut short play what they hold, named with how much.
    const std::string cut = "the file is shorter than its header (10 of 48000 frames read)";
    h.app.seams.recover = [&](Engine&, const autosave::Leftover&) -> std::expected<autosave::Recovered, std::string> {
      return autosave::Recovered{.left_out = {}, .offline = {}, .cut_short = {{"kick", "/m/kick.wav", cut}}};
    };
    h.app.recover(autosave::Leftover{root / "z", "Z"});
    EXPECT_EQ(h.app.state.status, "Recovered “Z”, but these files are cut short and play only what they hold: “kick” (" +
                                      cut + "). Save it to keep the changes.");
    EXPECT_EQ(h.app.inspect(f)["recovery"]["cut_short"][0]["reason"], cut);
    // Sources read from files that an earlier version's autosave stamped by sampled blocks
    // only are named too: nothing vouches for every byte of them.
    h.app.seams.recover = [&](Engine&, const autosave::Leftover&) -> std::expected<autosave::Recovered, std::string> {
      return autosave::Recovered{.left_out = {}, .offline = {}, .cut_short = {},
                                 .checked_in_part = {{"pad", "/m/pad.wav", std::string(autosave::kCheckedInPart)}}};
    };
    h.app.recover(autosave::Leftover{root / "w", "W"});
    EXPECT_EQ(h.app.state.status, "Recovered “W”, but these files could be checked only in part (an earlier version's "
                                  "autosave): “pad”. Save it to keep the changes.");
    EXPECT_EQ(h.app.inspect(f)["recovery"]["checked_in_part"][0]["name"], "pad");
  }
}

// The timed autosave every 120 s only starts a flush and looks for its answer in later
// frames; the next one waits until that answer came, and a failure reaches the status line.
TEST(SoundAppAutosave, TimedAutosaveRunsBesideTheWindow) {
  Harness h;
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  h.app.now = [&t] { return t; };
  h.app.autosave_root = zadoziv::testing::scratch_dir("ui_app_timed_autosave");
  h.cmd("test.rename", Value{{"name", "changed"}});
  h.frame();
  const auto flushes = [&] { return std::ranges::count(h.writes->jobs, std::string("flush later")); };
  h.writes->hold_later = true;
  for (int i = 1; i <= 3; ++i) {
    t += std::chrono::seconds(121);
    h.frame();
    EXPECT_EQ(flushes(), 1) << i;  // the first is not answered yet
  }
  h.writes->hold_later = false;
  h.writes->flush_error = "disk full";
  h.frame();
  EXPECT_EQ(h.app.state.status, "Autosave failed: disk full");
  EXPECT_EQ(flushes(), 2);  // overdue: the next starts at once
  t += std::chrono::seconds(60);
  h.frame();
  EXPECT_EQ(flushes(), 2);
}

// Takes recorded before the first save, in the autosave root's folder of the session,
// are removed by the save once no source names them (the save copied them beside the
// session file); their folders go when empty, and files of others stay.
TEST(SoundAppAutosave, TakesRecordedBeforeTheFirstSaveGoWithIt) {
  Harness h;
  const auto root = zadoziv::testing::scratch_dir("ui_app_takes_before_save");
  h.app.autosave_root = root;
  const auto audio = root / "Song" / "Audio Files";
  std::filesystem::create_directories(audio);
  for (auto name : {"Gtr_01.wav", "Gtr_02.wav", "other.wav"}) zadoziv::testing::write_text(audio / name, "x");
  h.app.takes_before_save = {audio / "Gtr_01.wav", audio / "Gtr_02.wav"};
  // A source still names the second take (its audio could not be copied, say).
  auto& s = h.app.engine.session_mut();
  s.sources.mut().push_back(source::Source{.id = ids::SourceId{s.next_id++}, .name = "Gtr_02",
                                           .path = (audio / "Gtr_02.wav").native()});
  h.cmd("session.save");
  EXPECT_FALSE(std::filesystem::exists(audio / "Gtr_01.wav"));
  EXPECT_TRUE(std::filesystem::exists(audio / "Gtr_02.wav"));
  EXPECT_TRUE(std::filesystem::exists(audio / "other.wav"));
  h.app.engine.session_mut().sources.mut().clear();
  std::filesystem::remove(audio / "other.wav");
  h.cmd("session.save");
  EXPECT_FALSE(std::filesystem::exists(root / "Song"));
  EXPECT_TRUE(h.app.takes_before_save.empty());
}

TEST(SoundAppAutosave, PrivateTakesFolder) {
  const auto folder = SoundApp::private_temp_folder();
  ASSERT_FALSE(folder.empty());
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(SoundApp::private_temp_folder(), folder);
}

}  // namespace
}  // namespace zadoziv::test
