/*
 * Supplies the file command tests with generated media and with wrappers that run one command and
 * check its outcome. media() takes a name both as the recipe key and as the file name in a shared
 * folder, then hands the target path and the command text to testing::make_fixture.
 * expect_refused() and run_ok() both go through Engine::execute: the first compares engine state
 * from before and after the call, the second hands back the result. tool() runs outside programs
 * whose output the tests use as reference values.
 */
#include "file_fixture.hpp"

#include "commands/table.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace zadoziv::file_test {

Engine engine_on(session::Session s) { return cmd::new_engine(std::move(s)); }

namespace {

// csvmidi input: a tempo track at 100 bpm in 3/4 and two tracks of notes.
constexpr std::string_view kSongCsv =
    "0, 0, Header, 1, 3, 480\n"
    "1, 0, Start_track\n1, 0, Tempo, 600000\n1, 0, Time_signature, 3, 2, 24, 8\n1, 0, End_track\n"
    "2, 0, Start_track\n2, 0, Title_t, \"Lead\"\n2, 0, Note_on_c, 0, 60, 90\n2, 480, Note_off_c, 0, 60, 0\n"
    "2, 480, Note_on_c, 0, 64, 90\n2, 960, Note_off_c, 0, 64, 0\n2, 960, End_track\n"
    "3, 0, Start_track\n3, 0, Title_t, \"Bass\"\n3, 0, Note_on_c, 1, 36, 100\n3, 1440, Note_off_c, 1, 36, 0\n"
    "3, 1440, End_track\n"
    "0, 0, End_of_file\n";

// Answers the shell command for one media name, with {out} left in the text as the place of the
// output file. A name that is neither song.mid nor in the map makes at() throw std::out_of_range.
std::string recipe(const std::string& name, const std::filesystem::path& dir) {
  static const std::map<std::string, std::string> recipes = {
      {"sox.wav", "sox -n -r 44100 -c 2 -b 16 -t wav {out} synth 1.5 sine 440 gain -6"},
      {"sox.aiff", "sox -n -r 44100 -c 2 -b 16 -t aiff {out} synth 1.5 sine 440 gain -6"},
      {"sox.flac", "sox -n -r 44100 -c 2 -b 16 -t flac {out} synth 1.5 sine 440 gain -6"},
      {"ffmpeg.wav", "ffmpeg -v error -y -f lavfi -i sine=f=330:r=44100:d=0.75 -f wav {out}"},
      {"ffmpeg.aiff", "ffmpeg -v error -y -f lavfi -i sine=f=330:r=44100:d=0.75 -f aiff {out}"},
      {"ffmpeg.flac", "ffmpeg -v error -y -f lavfi -i sine=f=330:r=44100:d=0.75 -f flac {out}"},
      {"h264.mp4", "ffmpeg -v error -y -f lavfi -i testsrc=s=64x48:r=25:d=1.2 -f lavfi -i sine=r=48000:d=1.2 "
                   "-c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -shortest -f mov {out}"},
      {"prores.mov", "ffmpeg -v error -y -f lavfi -i testsrc=s=64x48:r=25:d=1.2 -f lavfi -i sine=r=48000:d=1.2 "
                     "-c:v prores_ks -profile:v 2 -c:a pcm_s16le -shortest -f mov {out}"},
      {"mjpeg.mov", "ffmpeg -v error -y -f lavfi -i testsrc=s=64x48:r=25:d=1.2 -f lavfi -i sine=r=48000:d=1.2 "
                    "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le -shortest -f mov {out}"},
  };
  if (name == "song.mid") {
    // Written on each request for song.mid, before make_fixture gets the command, since csvmidi
    // reads its input from this file.
    testing::write_text(dir / "song.csv", std::string(kSongCsv));
    return "csvmidi " + testing::shell_quote((dir / "song.csv").string()) + " {out}";
  }
  return recipes.at(name);
}

}  // namespace

std::filesystem::path media(const std::string& name) {
  const std::filesystem::path dir = testing::fixture_dir("file_media");
  const std::filesystem::path path = dir / name;
  const auto made = testing::make_fixture(path, recipe(name, dir));
  EXPECT_EQ(made.status, 0) << name << ": " << made.err;
  return path;
}

void expect_refused(Engine& e, std::string_view id, const Value& params, std::string_view error) {
  SCOPED_TRACE(fmt::format("{} {}", id, params.dump()));
  const std::string json = e.session().to_json();
  const bool dirty = e.is_dirty();
  const auto undo = e.undo_history().size(), redo = e.redo_history().size();
  const auto clipboard = e.clipboard().clips.size();
  // A copy, since auto drops a reference; a reference would compare the engine with itself below.
  const auto requests = e.requests();
  const auto journal = e.journal().size();
  const cmd::Result r = e.execute(id, params);
  // A fatal failure leaves only this helper, so the calling test goes on to its next check.
  ASSERT_FALSE(r) << r->dump();
  EXPECT_EQ(r.error().to_string(), error);
  EXPECT_EQ(e.session().to_json(), json);
  EXPECT_EQ(e.is_dirty(), dirty);
  EXPECT_EQ(e.undo_history().size(), undo);
  EXPECT_EQ(e.redo_history().size(), redo);
  EXPECT_EQ(e.clipboard().clips.size(), clipboard);
  EXPECT_EQ(e.requests(), requests);
  EXPECT_EQ(e.journal().size(), journal);
}

Value run_ok(Engine& e, std::string_view id, const Value& params) {
  const cmd::Result r = e.execute(id, params);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
  // failure the caller gets a null Value.
  EXPECT_TRUE(r) << id << " " << params.dump() << ": " << r.error().to_string();
  return r ? *r : Value();
}

std::string tool(const std::string& command_line) {
  const auto r = testing::run(command_line);
  EXPECT_EQ(r.status, 0) << command_line << "\n" << r.err;
  return r.out;
}

}  // namespace zadoziv::file_test
