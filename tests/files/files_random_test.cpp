// Random inputs for the readers and the crash-recovery code: mutated recording and
// clip-group texts, random take files for the header test and repair, group imports of
// random entries over a scratch folder, and leftovers over random folder contents.
// Nothing may crash (these run under ASan too), escape its folder or lose a length.

#include "audio-io/wav.hpp"
#include "engine/engine.hpp"
#include "files/group_file.hpp"
#include "files/recovery.hpp"
#include "files/takes.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <random>

namespace zadoziv {
namespace {

namespace fs = std::filesystem;
using zadoziv::testing::scratch_dir;
using zadoziv::testing::write_text;

// Makes one to four edits and stops early if the text becomes empty, since a position modulo zero
// is undefined.
std::string mutate(std::string text, std::mt19937& rng) {
  const int edits = 1 + int(rng() % 4);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 3) {
      case 0: text[at] = char(rng() % 256); break;
      // Removes one to three characters; erase stops at the end of the text by itself.
      case 1: text.erase(at, 1 + rng() % 3); break;
      // Inserts one of the 12 characters that JSON structure and numbers are made of, so that some
      // results stay close to valid. The modulus must match the length of the literal.
      default: text.insert(at, 1, "{}[],:\"0-9en"[rng() % 12]); break;
    }
  }
  return text;
}

TEST(FilesRandom, RecordingAndGroupReaders) {
  std::mt19937 rng(101);
  const io::Recording rec{.start = -5, .pass = 9, .punch = Range{1, 2}, .rate = 48000,
                          .takes = {io::Take{ids::TrackId{3}, "/a/b.wav", 2}, io::Take{ids::TrackId{4}, "c", 1}}};
  const std::string good = io::recording_json(rec);
  const std::string group =
      R"({"format": "zadoziv.clipgroup", "version": 1, "sample_rate": 48000, "length": 10, "audio": {"4": "a.wav"},)"
      R"( "lanes": [[{"id": 1, "name": "x", "start": 0, "length": 10, "content": {"Audio": {"source": 4, "offset": 0}}}]]})";
  for (int i = 0; i < 20000; ++i) {
    const auto text = mutate(good, rng);
    if (auto r = io::parse_recording(text)) {
      // Refusing a text is fine. One that is accepted must come back equal after being written and
      // read again.
      EXPECT_EQ(io::parse_recording(io::recording_json(*r)), r) << text;
    }
    const auto g = mutate(group, rng);
    if (auto r = clip_group_file::parse(g)) {
      std::string again;
      json::Writer w(again);
      clip_group_file::write(w, *r);
      // A weaker check than for recordings: what was accepted must be written as something that
      // can be parsed, without comparing the contents.
      EXPECT_TRUE(clip_group_file::parse(again)) << g;
    }
  }
}

TEST(FilesRandom, TakeHeaderTestAndRepair) {
  std::mt19937 rng(202);
  const auto dir = fs::canonical(scratch_dir("random-takes"));
  for (int i = 0; i < 150; ++i) {
    const std::uint64_t channels = 1 + rng() % 3;
    // The header claims up to 999 frames, whatever number of bytes really follows it.
    auto bytes = *wav_float_header(channels, 48000, rng() % 1000);
    // Half of the files are cut at a random point, possibly to nothing, as an interrupted write
    // might leave them.
    if (rng() % 2) bytes = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(rng() % bytes.size()));
    // Up to two bytes are overwritten; the empty check prevents a modulo by zero.
    for (int k = int(rng() % 3); k > 0 && !bytes.empty(); --k) bytes[rng() % bytes.size()] = std::uint8_t(rng());
    bytes.resize(bytes.size() + rng() % 64, 0x55);
    zadoziv::testing::write_file(dir / "t.wav", bytes.data(), bytes.size());
    auto r = autosave::repair_take(dir, "t.wav", channels, 48000);
    ASSERT_EQ(fs::file_size(dir / "t.wav"), bytes.size());  // the length never changes
    if (r) {
      const auto now = zadoziv::testing::read_file(dir / "t.wav");
      // After a repair the file must begin with exactly the header that a new file of that many
      // frames would get.
      const auto want = *wav_float_header(channels, 48000, *r);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), now.begin()));
      // The count covers whole frames after the header, at four bytes per channel. With 3 channels
      // and 50 bytes, 50 / 12 gives 4 frames and the last 2 bytes are ignored.
      EXPECT_EQ(*r, (bytes.size() - want.size()) / (4 * channels));
    }
  }
}

TEST(FilesRandom, GroupImportStaysInItsFolder) {
  std::mt19937 rng(303);
  const auto base = scratch_dir("random-group");
  const auto dir = base / "in";
  fs::create_directories(dir / "sub");
  write_text(base / "secret.wav", "outside");
  // Two ways out of the folder that the text of a path does not reveal: a link to a file and a
  // link to a directory.
  fs::create_symlink(base / "secret.wav", dir / "ln.wav");
  fs::create_symlink(base, dir / "up");
  // The modulus 11 below must match the number of parts here.
  const char* parts[] = {"..", ".", "sub", "up", "ln.wav", "a.wav", "/", "", "x..y", "secret.wav", "%"};
  for (int i = 0; i < 300; ++i) {
    std::string entry;
    // Joins one to four parts with slashes. A first part that is empty or a slash can make the
    // path absolute.
    for (int k = 1 + int(rng() % 4); k > 0; --k) entry += std::string(parts[rng() % 11]) + (k > 1 ? "/" : "");
    const std::string text = fmt::format(
        R"({{"format": "zadoziv.clipgroup", "version": 1, "sample_rate": 48000, "length": 1, "lanes": [], "audio": {{"1": {}}}}})",
        json::Value(entry).dump());
    write_text(dir / "g.tbgrp", text);
    Engine e(session::Session::make("T", 48000), {});
    auto r = clip_group_file::import(e, dir / "g.tbgrp", std::nullopt, 0);
    // "secret.wav" is not audio and nothing else is there, so no import succeeds; an entry
    // refused for any other reason than an escape resolves inside the folder.
    ASSERT_FALSE(r) << entry;
    if (r.error().to_string().find("escapes the group folder") == std::string::npos) {
      std::error_code ec;
      // weakly_canonical resolves links in the part that exists and accepts a missing remainder,
      // so entries that name nothing can be judged too.
      const auto real = fs::weakly_canonical(dir / entry, ec).native();
      const auto folder = fs::canonical(dir).native();
      // The slash is needed, or a sibling such as `in2` would count as being inside `in`.
      EXPECT_TRUE(real == folder || real.starts_with(folder + "/")) << entry << " -> " << real;
      // Any pair of dots has to be refused as an escape, even in a harmless name like x..y.
      EXPECT_EQ(entry.find(".."), std::string::npos) << entry;
    }
  }
}

TEST(FilesRandom, LeftoversOverRandomFolders) {
  std::mt19937 rng(404);
  // Lies outside the scanned root and is reachable only through links and the origin files.
  const auto keep = scratch_dir("random-leftovers-keep");
  write_text(keep / "precious", "x");
  for (int run = 0; run < 40; ++run) {
    const auto root = scratch_dir("random-leftovers");
    for (int i = 0; i < 6; ++i) {
      const fs::path f = root / fmt::format("e{}", i);
      // Half of the entries are folders, a quarter plain files and a quarter links to the kept
      // folder.
      switch (rng() % 4) {
        case 0: write_text(f, "file"); break;
        case 1: fs::create_symlink(keep, f); break;
        default: {
          fs::create_directories(f);
          if (rng() % 2) write_text(f / "lock", "");
          if (rng() % 2) write_text(f / "session.rirav", rng() % 2 ? std::string("{\"name\": \"N\"}") : mutate("{\"name\": 1}", rng));
          if (rng() % 2) write_text(f / "origin", rng() % 2 ? "" : (keep / "precious").native());
          // A directory stands where the name suggests a file, so opening it to read cannot give a
          // recording.
          if (rng() % 3 == 0) fs::create_directories(f / "recording.json");
          if (rng() % 3 == 0) fs::create_symlink(keep, f / "Audio Files");
        }
      }
    }
    // Whatever is reported must be a real folder with a session file in it; plain files and links
    // in the root must not appear.
    for (const auto& l : autosave::leftovers(root)) {
      EXPECT_TRUE(fs::exists(l.folder / "session.rirav"));
      EXPECT_FALSE(fs::is_symlink(l.folder));
    }
    ASSERT_TRUE(fs::exists(keep / "precious"));  // nothing behind a link is removed
  }
}

}  // namespace
}  // namespace zadoziv
