// The video commands through Engine::execute: online, the picture start and the movie
// list, with the file-access scope kept (checked under strace).

#include "io/file_access.hpp"
#include "setup_fixture.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <iostream>
#include <regex>
#include <sstream>

namespace zadoziv::setup_test {
namespace {

namespace fs = std::filesystem;

// Returns the clip starts in stored order, without sorting, so comparing the result also checks
// the order of the playlist. The track must have a valid active playlist, because the result of
// active() is used unchecked.
std::vector<std::int64_t> starts(const Engine& e, std::size_t track) {
  std::vector<std::int64_t> out;
  for (const auto& c : e.session().tracks[track]->active()->clips) out.push_back(c.start);
  return out;
}

// Holds only for sessions built with session_with(true), since session_with(false) has no Video
// track.
constexpr std::size_t kPicture = 2;  // A, B, Picture, Master

TEST(Video, OnlineToggles) {
  Engine e = engine_for(session_with(true));
  // The session stores the opposite of what the command reports: going offline sets the flag
  // video.offline and answers false. Without `value` the command flips the state.
  EXPECT_EQ(ok(e, "video.online"), (Value{{"value", false}}));
  EXPECT_TRUE(e.session().edit.flag("video.offline"));
  EXPECT_EQ(ok(e, "video.online", Value{{"value", "on"}}), (Value{{"value", true}}));
  const auto rev = e.revision();
  EXPECT_EQ(ok(e, "video.online", Value{{"value", true}}), (Value{{"value", true}}));
  // Asking for the state that already holds does not flip it, but still counts as a revision.
  EXPECT_EQ(e.revision(), rev + 1);
  EXPECT_TRUE(e.undo_history().empty());
}

TEST(Video, OffsetMovesTheWholePlaylist) {
  Engine e = engine_for(session_with(true, 48'000));
  const auto track = e.session().tracks[kPicture]->id.value;
  // Without `track` the command finds the Video track itself. The picture starts at 48000, so
  // moving it to 96000 shifts the whole list by 48000, and the second clip goes from 528000 to
  // 576000.
  EXPECT_EQ(ok(e, "video.offset", Value{{"at", 96'000}}),
            (Value{{"moved_by", 48'000}, {"start", 96'000}, {"track", track}}));
  EXPECT_EQ(starts(e, kPicture), (std::vector<std::int64_t>{96'000, 576'000}));
  EXPECT_EQ(ok(e, "video.offset", Value{{"at", 0}, {"track", "Picture"}}),
            (Value{{"moved_by", -96'000}, {"start", 0}, {"track", track}}));
  // -7 is raised to 0, where the picture already is, so nothing moves. The call still adds an undo
  // step, which makes three steps for three calls.
  EXPECT_EQ(ok(e, "video.offset", Value{{"at", -7}, {"track", track}}),
            (Value{{"moved_by", 0}, {"start", 0}, {"track", track}}));
  ASSERT_EQ(e.undo_history().size(), 3u);
  EXPECT_EQ(e.undo_history().back().label, "Set Video Start");
}

TEST(Video, OffsetKeepsClipsWithinTheTimeline) {
  session::Session s = session_with(true, 500'000);
  // An audio clip before the picture would go below 0; it stops at 0 and the list is sorted.
  track::Track& t = s.tracks[kPicture].mut();
  clip::Clip early = t.playlists[0].clips[1];
  // The copy needs an id of its own, taken from the session's counter, or two clips would share
  // one.
  early.id = ids::ClipId(*ids::allocate(s.next_id));
  early.start = 100;
  // As audio, the clip is not taken for the start of the picture, although it is the earliest on
  // the track.
  early.content = clip::AudioContent{};
  // Appended at the end, the clip with the lowest start is stored last, so the playlist begins
  // unsorted.
  t.playlists[0].clips.push_back(early);
  Engine e = engine_for(std::move(s));
  // The picture goes from 500000 to 1000, a shift of -499000. The second picture clip goes from
  // 980000 to 481000, and the audio clip at 100 would land at -498900.
  ok(e, "video.offset", Value{{"at", 1000}});
  EXPECT_EQ(starts(e, kPicture), (std::vector<std::int64_t>{0, 1000, 481'000}));
  ok(e, "video.offset", Value{{"at", 1e300}});
  // The picture moves to the latest start; what lay after it stops there too.
  constexpr std::int64_t kEnd = std::int64_t{1} << 40;
  // The target is cut to 2^40, so the shift is 2^40 - 1000. The clip at 0 keeps its distance of
  // 1000 before the picture, while the one at 481000 would pass the limit and is held at it.
  EXPECT_EQ(starts(e, kPicture), (std::vector<std::int64_t>{kEnd - 1000, kEnd, kEnd}));
}

TEST(Video, OffsetRefusals) {
  Engine e = engine_for(session_with(true));
  refused(e, "video.offset", Value::object(), "bad parameters for `video.offset`: `at` required");
  refused(e, "video.offset", Value{{"at", "soon"}}, "bad parameters for `video.offset`: cannot parse position `soon`");
  refused(e, "video.offset", Value{{"at", 0}, {"track", "A"}}, "bad parameters for `video.offset`: `A` is not a Video track");
  refused(e, "video.offset", Value{{"at", 0}, {"track", "Nope"}}, "bad parameters for `video.offset`: no track named `Nope`");
  refused(e, "video.offset", Value{{"at", 0}, {"track", 999}}, "bad parameters for `video.offset`: no track with id 999");
  refused(e, "video.offset", Value{{"at", 0}, {"track", true}},
          "bad parameters for `video.offset`: `track` must be a track id or name");

  Engine plain = engine_for(session_with(false));
  refused(plain, "video.offset", Value{{"at", 0}}, "bad parameters for `video.offset`: the session has no Video track");

  session::Session s = session_with(true);
  // The clips stay on the track but none has video content any more, and the command then answers
  // as if the track had no clips.
  for (auto& c : s.tracks[kPicture].mut().playlists[0].clips) c.content = clip::AudioContent{};
  Engine no_video = engine_for(std::move(s));
  refused(no_video, "video.offset", Value{{"at", 0}}, "bad parameters for `video.offset`: the Video track has no clips");

  session::Session bad_index = session_with(true);
  // An index past the end of the playlists must lead to a refusal, not to an access out of range.
  bad_index.tracks[kPicture].mut().active_playlist = 5;
  Engine lost = engine_for(std::move(bad_index));
  refused(lost, "video.offset", Value{{"at", 0}}, "bad parameters for `video.offset`: the track has no playlist");
}

TEST(Video, ListReportsMoviesAndTheirFiles) {
  const fs::path dir = testing::scratch_dir("video_list");
  const fs::path movie = dir / "movie.mov";
  // The text is no valid movie, yet the file is reported as found: the list looks at the path, not
  // at the contents.
  testing::write_text(movie, "not really a movie");
  fs::create_symlink(movie, dir / "link.mov");
  fs::create_directory(dir / "folder.mov");

  session::Session s = session_with(true, 48'000, movie.string());
  source::VideoSource other = s.videos[0];
  other.id = ids::SourceId(*ids::allocate(s.next_id));
  other.name = "unused";
  // JSON has no number for NaN or infinity, so both fields are expected as null below.
  other.frame_rate = std::numeric_limits<double>::quiet_NaN();
  other.duration = std::numeric_limits<double>::infinity();
  for (const fs::path& p : {dir / "link.mov", dir / "folder.mov", dir / "gone.mov"}) {
    other.path = p.string();
    s.videos.push_back(other);
    // Taken after the push, so the next copy gets a fresh id. The id taken in the last round stays
    // unused.
    other.id = ids::SourceId(*ids::allocate(s.next_id));
  }
  Engine e = engine_for(std::move(s));
  const auto rev = e.revision();
  const Value got = ok(e, "video.list", Value{{"anything", 1}});
  // Listing is a pure query: no revision and no journal entry, and the unknown parameter is
  // ignored.
  EXPECT_EQ(e.revision(), rev);
  EXPECT_TRUE(e.journal().empty());
  EXPECT_EQ(got["online"], true);
  ASSERT_EQ(got["videos"].size(), 4u);
  const Value& first = got["videos"][0];
  EXPECT_EQ(first, (Value{{"clips", 2},       {"codec", "h264"}, {"duration", 10.0}, {"file_found", true},
                          {"frame_rate", 25.0}, {"height", 360},  {"id", e.session().videos[0].id.value},
                          {"name", "movie"},   {"path", movie.string()}, {"width", 640}}));
  // Indexed like the videos, with entry 0 for the movie itself. A link to a file counts as found;
  // a directory does not, even with a movie's name.
  const std::vector<bool> found = {true, true, false, false};
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(got["videos"][i]["clips"], 0);
    EXPECT_EQ(got["videos"][i]["file_found"], found[i]) << i;
    EXPECT_TRUE(got["videos"][i]["frame_rate"].is_null());
    EXPECT_TRUE(got["videos"][i]["duration"].is_null());
  }
  ok(e, "video.online", Value{{"value", false}});
  EXPECT_EQ(ok(e, "video.list")["online"], false);
}

// Run under strace by the test below: lists a movie outside the read root of the scope.
TEST(Video, ListUnderAScopeSubject) {
  // The variable is set only by the parent test, so an ordinary run of the suite skips this one.
  const char* dir = std::getenv("ZADOZIV_VIDEO_SUBJECT");
  if (!dir) GTEST_SKIP() << "run by ListUnderAScopeReadsNothingOutside";
  const fs::path root = fs::path(dir) / "allowed";
  const fs::path movie = fs::path(dir) / "outside" / "movie.mov";
  auto roots = file_access::AutomationRoots::make(root, std::nullopt);
  ASSERT_TRUE(roots);
  // The guard must outlive the video.list call, which is the access being confined.
  file_access::ScopeGuard scope(*roots);
  Engine e = engine_for(session_with(true, 0, movie.string()));
  const Value got = ok(e, "video.list");
  // The parent has created this movie, so "not found" comes from the scope and not from a missing
  // file.
  EXPECT_EQ(got["videos"][0]["file_found"], false);
  // The parent searches the output for this word as proof that the body ran.
  std::cout << "LISTED\n";
}

TEST(Video, ListUnderAScopeReadsNothingOutside) {
  if (!testing::have_tool("strace")) GTEST_SKIP() << "no strace";
  const fs::path dir = testing::scratch_dir("video_scope");
  fs::create_directories(dir / "allowed");
  fs::create_directories(dir / "outside");
  testing::write_text(dir / "outside" / "movie.mov", "movie");
  const fs::path log = dir / "strace.log";
  // The link is resolved here because /proc/self/exe would name a different program once another
  // process opens it.
  const auto self = fs::read_symlink("/proc/self/exe");
  // With -f, strace follows child processes and threads too. Leak detection is switched off
  // because LeakSanitizer does not work under ptrace, which strace relies on.
  auto r = testing::run(fmt::format(
      "ASAN_OPTIONS=detect_leaks=0 ZADOZIV_VIDEO_SUBJECT={} strace -f -o {} -e trace=%file,%desc {} "
      "--gtest_filter=Video.ListUnderAScopeSubject",
      testing::shell_quote(dir.string()), testing::shell_quote(log.string()), testing::shell_quote(self.string())));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // A skipped test also exits with status 0, so the status alone would not show that the list was
  // made.
  ASSERT_NE(r.out.find("LISTED"), std::string::npos) << r.out;

  // The movie may be named while its path is resolved (readlink, or a stat that does not
  // follow links), but never opened, executed or examined with links followed.
  const std::string outside = (dir / "outside").string();
  // Captures the name of the system call, after the process id that -f may put in front: "1234
  // openat(" gives "openat".
  const std::regex call_re(R"re(^(?:\d+\s+)?(\w+)\()re");
  std::istringstream in(testing::read_text(log));
  std::size_t named = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line.find(outside) == std::string::npos || !std::regex_search(line, m, call_re)) continue;
    ++named;
    const std::string call = m[1];
    // newfstatat, statx and fstatat64 follow links unless told otherwise, so they pass only with
    // AT_SYMLINK_NOFOLLOW on the same line.
    const bool harmless = call == "readlink" || call == "readlinkat" || call == "lstat" ||
                          ((call == "newfstatat" || call == "statx" || call == "fstatat64") &&
                           line.find("AT_SYMLINK_NOFOLLOW") != std::string::npos);
    EXPECT_TRUE(harmless) << line;
  }
  // Without a single matching line the loop would have checked nothing and the test would pass
  // empty.
  EXPECT_GT(named, 0u) << "the trace shows no resolution of the path at all";
}

}  // namespace
}  // namespace zadoziv::setup_test
