// "file.import_session_data": tracks copied from a session file made here with sox-made
// 44.1 kHz audio into a 48 kHz session. Frames against soxi, each file decoded once, the
// copied clips, lanes and strips against the other file (import_session_check.py), fresh
// ids throughout, bus matching by name, placement before the master, the refusals, the
// file-access roots, and undo and redo byte for byte; the files a source is not read from
// (never saved, or changed since an autosave stamped it) against a real autosave folder.

#include "support/cmd_harness.hpp"
#include "commands/setup.hpp"
#include "files/access.hpp"
#include "files/autosave.hpp"
#include "files/open.hpp"
#include "files/source.hpp"
#include "io/file_access.hpp"
#include "setup_fixture.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace zadoziv::setup_test {
namespace {

namespace fs = std::filesystem;
using json::Value;
using setup_test::ok;
using setup_test::refused;

constexpr std::string_view kId = "file.import_session_data";

std::string import_error(std::string_view text) { return fmt::format("bad parameters for `{}`: {}", kId, text); }

clip::Clip audio_clip(session::Session& s, std::uint64_t source, std::int64_t start, std::int64_t length) {
  clip::Clip c;
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.name = fmt::format("clip{}", c.id.value);
  c.start = start;
  c.length = length;
  c.gain_db = -3.0f;
  c.content = clip::AudioContent{ids::SourceId(source), 100};
  return c;
}

source::Source listed(session::Session& s, std::string name, std::string path, std::uint64_t frames) {
  source::Source r;
  r.id = ids::SourceId(*ids::allocate(s.next_id));
  r.name = std::move(name);
  r.path = std::move(path);
  r.channels = 2;
  r.frames = frames;
  r.sample_rate = 44'100;
  r.time_reference = 4410;
  return r;
}

struct Other {
  fs::path dir;
  fs::path file;                       // the session file
  std::vector<std::string> wavs;       // the sox-made files, in "Audio Files/"
  std::vector<std::uint64_t> frames;   // their lengths (soxi -s)
};

// Another session in its own folder: "Drums" (two playlists, clips of both files, a
// clip group, a send to the bus "Reverb", a volume lane, a clip whose source the session
// does not list), "Bass" (the first file again through a second record, routed to a bus id the session lacks),
// "Picture" (a video clip of a listed movie), "Sampler" (an instrument track whose sample
// is the second file), "Gone" (its source's file does not exist) and a master.
Other make_other(const std::string& name) {
  Other o;
  o.dir = testing::scratch_dir(name);
  fs::create_directories(o.dir / "Audio Files");
  const std::pair<const char*, const char*> tones[] = {{"kick.wav", "sine 110"}, {"snare.wav", "pinknoise"}};
  for (const auto& [file, synth] : tones) {
    const fs::path p = o.dir / "Audio Files" / file;
    const auto r = testing::run(fmt::format("sox -n -r 44100 -c 2 -b 16 {} synth 1.37 {} vol 0.3",
                                            testing::shell_quote(p.string()), synth));
    EXPECT_EQ(r.status, 0) << r.err;
    o.wavs.push_back(p.string());
    const auto n = testing::run("soxi -s " + testing::shell_quote(p.string()));
    o.frames.push_back(std::stoull(n.out));
  }

  session::Session s = session::Session::make("Other", 44'100);
  // Ids far from those the open session will use, and overlapping them too.
  const auto reverb = *s.add_bus("Reverb", mixer::ChannelFormat::Kind::Stereo);
  const source::Source kick = listed(s, "kick", "Audio Files/kick.wav", o.frames[0]);
  const source::Source snare = listed(s, "snare", (o.dir / "Audio Files/snare.wav").string(), o.frames[1]);
  const source::Source gone = listed(s, "gone", "Audio Files/gone.wav", 1000);
  // A second record of the kick file, named by its absolute path.
  const source::Source kick2 = listed(s, "kick2", o.wavs[0], o.frames[0]);
  s.sources.mut() = {kick, snare, gone, kick2};
  source::VideoSource movie;
  movie.id = ids::SourceId(*ids::allocate(s.next_id));
  movie.name = "movie";
  movie.path = "movie.mov";
  movie.width = 320;
  movie.height = 240;
  movie.frame_rate = 25;
  movie.duration = 4;
  movie.codec = "prores";
  s.videos.push_back(movie);

  const auto drums = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Drums");
  const auto bass = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Bass");
  const auto picture = *s.add_track(track::TrackKind::Video, mixer::ChannelFormat::Kind::Mono, "Picture");
  const auto sampler = *s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat::Kind::Stereo, "Sampler");
  const auto lost = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "Gone");
  (void)s.add_track(track::TrackKind::Master, mixer::ChannelFormat::Kind::Stereo, "Master");
  {
    track::Track& t = s.tracks[*s.track_index(drums)].mut();
    auto a = audio_clip(s, kick.id.value, 0, 20'000);
    auto b = audio_clip(s, snare.id.value, 30'000, 20'000);
    auto foreign = audio_clip(s, 9999, 60'000, 1000);
    const auto group = *ids::allocate(s.next_id);
    a.group = group;
    b.group = group;
    b.loop_id = *ids::allocate(s.next_id);
    t.playlists.front().clips = {a, b, foreign};
    track::Playlist alt;
    alt.name = "Drums.02";
    alt.clips = {audio_clip(s, snare.id.value, 5000, 9000)};
    t.playlists.push_back(alt);
    t.mixer.volume_db = -4.5f;
    t.mixer.record_arm = true;
    t.mixer.sends.resize(10);
    t.mixer.sends[1] = mixer::SendSlot{.target = mixer::Route::bus(reverb), .level_db = -12.0f};
    t.mixer.vca = bass;
    t.lane_mut(automation::AutoParam::volume()).set_point(1000, -6.0f);
    t.comments = "loud";
  }
  {
    track::Track& t = s.tracks[*s.track_index(bass)].mut();
    t.playlists.front().clips = {audio_clip(s, kick2.id.value, 10'000, 30'000)};
    t.mixer.output = mixer::Route::bus(ids::BusId(77'777));
    t.folder = drums;
  }
  {
    track::Track& t = s.tracks[*s.track_index(picture)].mut();
    clip::Clip v;
    v.id = ids::ClipId(*ids::allocate(s.next_id));
    v.name = "pic";
    v.start = 0;
    v.length = 44'100;
    v.content = clip::VideoContent{movie.id, 0};
    clip::Clip orphan = v;
    orphan.id = ids::ClipId(*ids::allocate(s.next_id));
    orphan.start = 50'000;
    orphan.content = clip::VideoContent{ids::SourceId(8888), 0};
    t.playlists.front().clips = {v, orphan};
  }
  {
    track::Track& t = s.tracks[*s.track_index(sampler)].mut();
    mixer::Insert inst;
    inst.plugin = "sampler";
    inst.sample = snare.id;
    t.instrument = inst;
  }
  s.tracks[*s.track_index(lost)].mut().playlists.front().clips = {audio_clip(s, gone.id.value, 0, 500)};
  o.file = o.dir / "Other.json";
  testing::write_text(o.file, s.to_json());
  return o;
}

// The open session: 48 kHz, a track already named "Drums", a bus "reverb", its own
// sources with low ids, and a master track last.
session::Session open_session() {
  session::Session s = session::Session::make("Open", 48'000);
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Drums");
  (void)s.add_bus("reverb", mixer::ChannelFormat::Kind::Stereo);
  s.sources.mut().push_back(listed(s, "mine", "Audio Files/mine.wav", 10));
  (void)s.add_track(track::TrackKind::Master, mixer::ChannelFormat::Kind::Stereo, "Master");
  return s;
}

std::string pool_key(const session::Session& s) {
  std::string out;
  for (const auto& [id, audio] : s.pool) out += fmt::format("{}:{};", id.value, static_cast<const void*>(audio.get()));
  return out;
}

TEST(SetupMoreImport, EverythingAgainstSoxAndTheOtherFile) {
  if (!testing::have_tool("sox") || !testing::have_tool("python3")) GTEST_SKIP() << "sox or python3 missing";
  const Other o = make_other("setup_import_all");
  Engine e = setup_test::engine_for(open_session());
  const std::uint64_t first_free = e.session().next_id;
  const std::string before = e.session().to_json();
  const std::string pool_before = pool_key(e.session());
  const Value r = ok(e, kId, Value{{"path", o.file.string()}});
  ASSERT_TRUE(r.is_object());

  // Five tracks (the master stays behind), before the open session's master, selected.
  const session::Session& s = e.session();
  ASSERT_EQ(r["tracks"].size(), 5u);
  std::vector<std::string> names;
  for (const auto& t : s.tracks) names.push_back(t->name);
  EXPECT_EQ(s.tracks.back()->kind, track::TrackKind::Master);
  names.pop_back();
  EXPECT_EQ(names, (std::vector<std::string>{"Drums", "Drums 1", "Bass", "Picture", "Sampler", "Gone"}));
  std::vector<ids::TrackId> want_selection;
  for (const auto& id : r["tracks"]) want_selection.push_back(ids::TrackId(id.get<std::uint64_t>()));
  EXPECT_EQ(s.edit.selected_tracks, want_selection);

  // Four audio records; the missing file is listed and its record keeps the stored figures.
  EXPECT_EQ(r["sources"], 4);
  const std::string gone = (o.dir / "Audio Files/gone.wav").string();
  EXPECT_EQ(r["missing"], Value::array({gone}));
  ASSERT_EQ(s.sources->size(), 5u);
  const std::pair<std::size_t, std::size_t> decoded[] = {{1, 0}, {2, 1}, {4, 0}};  // record, file
  for (const auto& [record, file] : decoded) {
    const source::Source& src = (*s.sources)[record];
    SCOPED_TRACE(src.name);
    EXPECT_EQ(src.path, o.wavs[file]);
    EXPECT_EQ(src.sample_rate, 48'000u);
    EXPECT_TRUE(src.unsaved);
    EXPECT_EQ(src.time_reference, 4410u);
    const double want = std::round(static_cast<double>(o.frames[file]) * 48'000 / 44'100);
    EXPECT_LE(std::abs(static_cast<double>(src.frames) - want), 1.0);
    ASSERT_TRUE(s.pool.get(src.id));
    EXPECT_EQ(s.pool.get(src.id)->frames(), src.frames);
    EXPECT_EQ(s.pool.get(src.id)->sample_rate(), 48'000u);
  }
  // Each file decoded once: the two records of the kick file share one decoded object.
  EXPECT_EQ(s.pool.get((*s.sources)[1].id), s.pool.get((*s.sources)[4].id));
  EXPECT_NE(s.pool.get((*s.sources)[1].id), s.pool.get((*s.sources)[2].id));
  const source::Source& missing = (*s.sources)[3];
  EXPECT_FALSE(missing.unsaved);
  EXPECT_EQ(missing.frames, 1000u);
  EXPECT_EQ(missing.sample_rate, 44'100u);
  EXPECT_FALSE(s.pool.get(missing.id));

  // The movie came along as a new record; the clips without media were left out.
  ASSERT_EQ(s.videos.size(), 1u);
  EXPECT_EQ(s.videos[0].path, (o.dir / "movie.mov").string());
  EXPECT_EQ(s.videos[0].codec, "prores");
  ASSERT_FALSE(e.messages().empty());
  EXPECT_EQ(e.messages().back(),
            fmt::format("2 imported clips were left out: `{}` holds no audio or movie for them", o.file.string()));

  // Routes: the send to "Reverb" reaches the open session's "reverb"; no bus was added;
  // the route to an unknown bus is None; VCA and folder are cleared.
  ASSERT_EQ(s.busses.size(), 1u);
  const track::Track& drums = *s.tracks[1];
  EXPECT_EQ(drums.mixer.sends[1]->target, mixer::Route::bus(s.busses[0].id));
  EXPECT_FALSE(drums.mixer.vca);
  EXPECT_EQ(s.tracks[2]->mixer.output, mixer::Route::none());
  EXPECT_FALSE(s.tracks[2]->folder);
  // The sampler's sample is the new snare record; the clips of one group share a fresh one.
  EXPECT_EQ(s.tracks[4]->instrument->sample, (*s.sources)[2].id);
  const auto& clips = drums.playlists[0].clips;
  ASSERT_EQ(clips.size(), 2u);
  ASSERT_TRUE(clips[0].group && clips[1].group);
  EXPECT_EQ(*clips[0].group, *clips[1].group);
  EXPECT_GE(*clips[0].group, first_free);

  // Every new id is fresh in this session.
  std::set<std::uint64_t> ids_seen;
  for (const auto& t : s.tracks) {
    ids_seen.insert(t->id.value);
    for (const auto& p : t->playlists)
      for (const auto& c : p.clips) EXPECT_TRUE(ids_seen.insert(c.id.value).second) << c.id.value;
  }
  for (const auto& id : r["tracks"]) EXPECT_GE(id.get<std::uint64_t>(), first_free);

  EXPECT_EQ(s.pool.size(), 3u);

  // The clips, lanes and strips against the other file, by an independent script.
  const fs::path after_file = o.dir / "after.json";
  testing::write_text(after_file, s.to_json());
  Value pairs = Value::array();
  const char* from[] = {"Drums", "Bass", "Picture", "Sampler", "Gone"};
  for (std::size_t i = 0; i < 5; ++i) pairs.push_back(Value::array({from[i], r["tracks"][i]}));
  const auto check = testing::run(fmt::format(
      "python3 {} {} {} {}", testing::shell_quote(ZADOZIV_CMD_TEST_DATA "/import_session_check.py"),
      testing::shell_quote(o.file.string()), testing::shell_quote(after_file.string()),
      testing::shell_quote(pairs.dump())));
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  // One undo step: undo restores the JSON and the pool, redo the state after.
  ASSERT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.undo_history()[0].label, "Session Data");
  const std::string after = e.session().to_json();
  const std::string pool_after = pool_key(e.session());
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(testing::without_id_counter(e.session().to_json()), testing::without_id_counter(before));
  EXPECT_EQ(pool_key(e.session()), pool_before);
  ASSERT_TRUE(e.redo());
  EXPECT_EQ(e.session().to_json(), after);
  EXPECT_EQ(pool_key(e.session()), pool_after);
}

TEST(SetupMoreImport, ChosenTracksAndSharedSources) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "sox missing";
  const Other o = make_other("setup_import_some");
  Engine e = setup_test::engine_for(open_session());
  // A name twice imports twice (one source record for both); case is forgiven.
  const Value r = ok(e, kId, Value{{"path", o.file.string()}, {"tracks", {"bass", 5, "Bass"}}});
  EXPECT_EQ(r["tracks"].size(), 2u);
  EXPECT_EQ(r["sources"], 1);
  EXPECT_EQ(r["missing"], Value::array());
  EXPECT_EQ(e.session().tracks[1]->name, "Bass");
  EXPECT_EQ(e.session().tracks[2]->name, "Bass 1");
  const auto& a = std::get<clip::AudioContent>(e.session().tracks[1]->active()->clips[0].content);
  const auto& b = std::get<clip::AudioContent>(e.session().tracks[2]->active()->clips[0].content);
  EXPECT_EQ(a.source, b.source);
  EXPECT_TRUE(e.messages().empty());
  EXPECT_EQ(r["cut_short"], Value::array());

  // The kick file cut short by truncate: imported with the frames it holds, and named with
  // how many of those its header declares (soxi) were read, in the answer and the message.
  fs::resize_file(o.wavs[0], fs::file_size(o.wavs[0]) - 1000 * 4);
  Engine cut = setup_test::engine_for(open_session());
  const Value again = ok(cut, kId, Value{{"path", o.file.string()}, {"tracks", {"Bass"}}});
  const std::string named = fmt::format("{}: the file is shorter than its header ({} of {} frames read)", o.wavs[0],
                                        o.frames[0] - 1000, o.frames[0]);
  EXPECT_EQ(again["cut_short"], Value::array({named}));
  EXPECT_EQ(again["sources"], 1);
  ASSERT_FALSE(cut.messages().empty());
  EXPECT_EQ(cut.messages().back(), "audio cut short: " + named);
}

TEST(SetupMoreImport, Refusals) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "sox missing";
  const Other o = make_other("setup_import_refusals");
  Engine e = setup_test::engine_for(open_session());
  const std::string pool_before = pool_key(e.session());
  refused(e, kId, Value::object(), import_error("`path` required"));
  refused(e, kId, Value{{"path", "   "}}, import_error("`path` required"));
  refused(e, kId, Value{{"path", 3}}, import_error("`path` required"));
  refused(e, kId, Value{{"path", o.file.string()}, {"tracks", {"Bass", "Nope"}}},
          import_error(fmt::format("`{}` has no track named `Nope`", o.file.string())));
  refused(e, kId, Value{{"path", o.file.string()}, {"tracks", Value::array()}}, import_error("nothing to import"));
  refused(e, kId, Value{{"path", o.file.string()}, {"tracks", {1, 2}}}, import_error("nothing to import"));

  // Not a session.
  const fs::path junk = o.dir / "junk.json";
  testing::write_text(junk, "{\"hello\": 1");
  auto bad = e.execute(kId, Value{{"path", junk.string()}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with(junk.string() + ": ")) << bad.error().to_string();
  refused(e, kId, Value{{"path", junk.string()}}, bad.error().to_string());
  // A path with spaces around it is read as it is, and so does not exist.
  auto spaced = e.execute(kId, Value{{"path", " " + o.file.string()}});
  ASSERT_FALSE(spaced);
  refused(e, kId, Value{{"path", " " + o.file.string()}}, spaced.error().to_string());

  // A session with only a master track.
  session::Session only = session::Session::make("Only", 48'000);
  (void)only.add_track(track::TrackKind::Master, mixer::ChannelFormat::Kind::Stereo, "Master");
  testing::write_text(o.dir / "only.json", only.to_json());
  refused(e, kId, Value{{"path", (o.dir / "only.json").string()}}, import_error("nothing to import"));
  EXPECT_EQ(pool_key(e.session()), pool_before);
  EXPECT_TRUE(e.messages().empty());
}

TEST(SetupMoreImport, FileAccessRoots) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "sox missing";
  const Other o = make_other("setup_import_roots");
  const fs::path root = testing::scratch_dir("setup_import_root");
  // Inside the root: a copy of the session whose kick file stays outside (absolute path).
  session::Session copy = *session::Session::from_json(testing::read_text(o.file));
  (*copy.sources.mut().begin()).path = o.wavs[0];
  fs::create_directories(root / "Audio Files");
  fs::copy_file(o.wavs[1], root / "Audio Files/snare.wav");
  (*(copy.sources.mut().begin() + 1)).path = "Audio Files/snare.wav";
  testing::write_text(root / "inside.json", copy.to_json());
  fs::create_symlink(o.file, root / "link.json");
  fs::create_directories(root / "sub");

  auto roots = file_access::AutomationRoots::make(root, root);
  ASSERT_TRUE(roots);
  file_access::ScopeGuard guard(*roots);
  Engine e = setup_test::engine_for(open_session());
  for (const fs::path& p : {o.file, root / "sub/../../" / o.dir.filename() / "Other.json", root / "link.json"}) {
    SCOPED_TRACE(p.string());
    auto r = e.execute(kId, Value{{"path", p.string()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EngineError::io(file_access::check_read(p).error()));
    refused(e, kId, Value{{"path", p.string()}}, r.error().to_string());
    EXPECT_TRUE(e.session().pool.empty());
  }
  // The outside file is never read: it is missing, the inside one decodes.
  const Value r = ok(e, kId, Value{{"path", (root / "inside.json").string()}, {"tracks", {"Drums"}}});
  EXPECT_EQ(r["missing"], Value::array({o.wavs[0]}));
  EXPECT_EQ(r["sources"], 2);
  EXPECT_EQ(e.session().pool.size(), 1u);
}

// The other session names a 440 Hz file. As an autosave's snapshot (written by the
// autosave writer, which names the file with its stamp while its copy is not made), the
// file is read only while it is the stamped one; a saved session's source still marked
// unsaved is never read. A source not read is not imported: its clip is left out and the
// message names the file and why, in the words of an open and a recovery. Whatever is
// imported is the 440 Hz audio, never the other file's.
TEST(SetupMoreImport, ASourceIsReadOnlyWhereAnOpenOrARecoveryWouldReadIt) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "sox missing";
  const fs::path media = testing::scratch_dir("setup_import_stamps");
  const auto tone = [](const fs::path& p, const char* seconds, const char* hz) {
    const auto r = testing::run(fmt::format("sox -n -r 48000 -c 1 -b 16 {} synth {} sine {} vol 0.3",
                                            testing::shell_quote(p.string()), seconds, hz));
    ASSERT_EQ(r.status, 0) << r.err;
  };
  tone(media / "pristine.wav", "1", "440");
  io::DecodeCache pristine_cache;
  const auto pristine = io::decode_file(pristine_cache, (media / "pristine.wav").native(), 48'000);
  ASSERT_TRUE(pristine) << pristine.error();

  enum class Other { Snapshot, SnapshotCopied, Saved };
  struct Case {
    std::string name;
    Other other;
    std::function<void(const fs::path&)> change;
    std::optional<std::string> reason;  // none: imported
    bool ahead = true;  // its file is among those decoded ahead, beside the window
  };
  const auto keep = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"unchanged", Other::Snapshot, keep, std::nullopt},
      {"replaced", Other::Snapshot,
       [&](const fs::path& p) {
         tone(p.string() + ".new.wav", "1", "1000");
         fs::rename(p.string() + ".new.wav", p);
       },
       "changed"},
      // The same inode, size and time: only the checksum tells.
      {"rewritten in place", Other::Snapshot,
       [&](const fs::path& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         tone(media / "other.wav", "1", "1000");
         fs::copy_file(media / "other.wav", p, fs::copy_options::overwrite_existing);
         const timespec t[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
       },
       "changed"},
      {"shortened", Other::Snapshot, [&](const fs::path& p) { tone(p, "0.5", "440"); }, "changed", false},
      {"deleted", Other::Snapshot, [](const fs::path& p) { fs::remove(p); }, "gone", false},
      // The autosave's own copy was complete: it is the audio, whatever became of the file.
      {"deleted after its copy", Other::SnapshotCopied, [](const fs::path& p) { fs::remove(p); }, std::nullopt},
      // The copy itself gone: missing, and still marked unsaved, so that no later open
      // reads whatever comes to lie at its path.
      {"its copy deleted", Other::SnapshotCopied,
       [](const fs::path& p) { fs::remove_all(p.parent_path() / "Audio Files"); }, std::nullopt},
      {"never saved", Other::Saved, keep, std::string(io::kNeverSaved), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = media / (c.name + ".wav");
    fs::copy_file(media / "pristine.wav", file, fs::copy_options::overwrite_existing);
    session::Session song = session::Session::make("Song", 48'000);
    io::DecodeCache cache;
    const auto decoded = io::decode_file(cache, file.native(), 48'000);
    ASSERT_TRUE(decoded);
    const auto id = io::add_source(song, "tone", *decoded, file.native(), FileFormat::Wav);
    ASSERT_TRUE(id);
    const auto track = *song.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "Tone");
    song.tracks[*song.track_index(track)].mut().playlists.front().clips = {audio_clip(song, id->value, 0, 20'000)};
    (void)song.add_track(track::TrackKind::Master, mixer::ChannelFormat::Kind::Stereo, "Master");

    fs::path other_file;
    if (c.other == Other::Saved) {
      other_file = media / c.name / "Song.rirav";
      fs::create_directories(other_file.parent_path());
      testing::write_text(other_file, song.to_json());
    } else {
      autosave::Writer w(media / "autosave" / c.name, std::make_shared<autosave::FailureSlot>(),
                         [] { return std::chrono::steady_clock::now(); });
      w.set_copy_later_bytes(0);  // the copy made after the snapshot that names the file
      w.handle(autosave::Job{autosave::Job::Snapshot{std::make_shared<const session::Session>(song), {}, {}}});
      w.write_pending();
      ASSERT_TRUE(w.copying());
      while (c.other == Other::SnapshotCopied && w.copying()) w.copy_step();
      other_file = w.current()->folder() / "session.rirav";
      w.handle(autosave::Job{autosave::Job::Close{true}});
    }
    c.change(c.name == "its copy deleted" ? other_file : file);

    // The files decoded ahead are those the import reads (the stamped file is judged by
    // its size before, by every byte after it is read).
    const auto media = cmd::setup::import_session_media(Value{{"path", other_file.string()}}, 48'000);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->rate, 48'000u);
    EXPECT_EQ(media->audio.size(), c.ahead ? 1u : 0u);
    if (c.ahead && c.other == Other::Snapshot) {
      EXPECT_EQ(media->audio[0], file.native());
    }

    Engine e = setup_test::engine_for(open_session());
    const std::size_t pool_before = e.session().pool.size();
    const Value r = ok(e, kId, Value{{"path", other_file.string()}});
    const session::Session& s = e.session();
    ASSERT_EQ(r["tracks"].size(), 1u);
    const track::Track& imported = *s.tracks[1];
    EXPECT_EQ(imported.name, "Tone");
    if (c.name == "its copy deleted") {
      ASSERT_EQ(r["missing"].size(), 1u);
      const source::Source& record = s.sources->back();
      EXPECT_EQ(r["missing"][0], record.path);
      EXPECT_TRUE(record.unsaved);
      EXPECT_FALSE(s.pool.get(record.id));
      EXPECT_EQ(imported.active()->clips.size(), 1u);
      EXPECT_TRUE(e.messages().empty());
      continue;
    }
    EXPECT_EQ(r["missing"], Value::array());
    if (!c.reason) {
      EXPECT_EQ(r["sources"], 1);
      EXPECT_EQ(r["not_read"], Value::array());
      ASSERT_EQ(imported.active()->clips.size(), 1u);
      const auto& content = std::get<clip::AudioContent>(imported.active()->clips[0].content);
      const auto audio = s.pool.get(content.source);
      ASSERT_TRUE(audio);
      EXPECT_EQ(audio->copy().channels, (*pristine)->copy().channels);
      EXPECT_TRUE(e.messages().empty());
    } else {
      const std::string named = fmt::format("{} ({})", io::display(file), *c.reason);
      EXPECT_EQ(r["sources"], 0);
      EXPECT_EQ(r["not_read"], Value::array({named}));
      EXPECT_TRUE(imported.active()->clips.empty());
      EXPECT_EQ(s.pool.size(), pool_before);
      ASSERT_EQ(e.messages().size(), 1u);
      EXPECT_EQ(e.messages().back(),
                fmt::format("1 imported clips were left out: `{}` holds no audio or movie for them; audio not read: {}",
                            other_file.string(), named));
    }
  }
}

}  // namespace
}  // namespace zadoziv::setup_test
