// Long audio kept out of the process's memory: a decoded source moves to the audio cache
// once it is long and holds what decoding into lists holds (at the file's rate and
// converted); a file cut short while it is read is refused with what was read; autosave
// refers to an imported file that is still the one decoded instead of copying it, and
// copies a piece at a time what it must copy.

#include "audio-io/cache.hpp"
#include "audio-io/decode.hpp"
#include "autosave_support.hpp"
#include "engine/engine.hpp"
#include "files/autosave.hpp"
#include "files/import.hpp"
#include "files/open.hpp"
#include "files/source.hpp"
#include "io/sys.hpp"
#include "model/session.hpp"
#include "model/source.hpp"
#include "support/support.hpp"
#include "wav_bytes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;
using testing::anon_resident_mib;
using testing::scratch_dir;

// A 16-bit PCM WAV file of `frames` frames of a ramp.
fs::path write_wav(const fs::path& p, std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
  const auto b = test::wav(rate, channels, frames);
  testing::write_file(p, b.data(), b.size());
  return p;
}

struct Opened {
  int fd = -1;
  explicit Opened(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Opened() { ::close(fd); }
};

// Long and short files, at the session's rate and converted: the source holds exactly
// what decoding into lists holds, in the cache when it is long.
TEST(SourceDecode, LongAudioGoesToTheCacheAndHoldsWhatListsHold) {
  const fs::path dir = scratch_dir("source-decode-cache");
  audio_cache::set_folder(dir / "cache");
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint32_t frames;
    bool cached;
  };
  const Case cases[] = {
      {48000, 2, 1000, false},    // short: in memory
      {48000, 2, 700000, true},   // 1.4 Mi samples: past the memory's share
      {44100, 1, 1200000, true},  // converted as it arrives
      {44100, 3, 1000, false},
  };
  for (const Case& c : cases) {
    const fs::path p = write_wav(dir / "in.wav", c.rate, c.channels, c.frames);
    Opened f(p);
    std::vector<std::uint8_t> buffer;
    const auto lists = decode_at_rate(f.fd, "wav", 48000, kMaxDecodedSamples, buffer);
    ASSERT_TRUE(lists);
    ASSERT_EQ(::lseek(f.fd, 0, SEEK_SET), 0);
    const auto source = decode_source_at_rate(f.fd, "wav", 48000, kMaxDecodedSamples, buffer);
    ASSERT_TRUE(source) << c.frames;
    EXPECT_EQ(source->audio->cached(), c.cached) << c.frames;
    EXPECT_EQ(source->info, lists->info);
    EXPECT_EQ(source->audio->sample_rate(), 48000u);
    EXPECT_EQ(source->audio->copy().channels, lists->buffer.channels) << c.rate << " Hz, " << c.frames << " frames";
    ASSERT_EQ(source->audio->peaks().size(), c.channels);
    EXPECT_EQ(source->audio->peaks()[0].len, lists->buffer.channels[0].size());
    EXPECT_EQ(source->audio->decoded_from, source::FileStamp::of(*io::sys::fstat(f.fd)));
  }
}

// Another process truncates the file between two blocks of the decode (here the target's
// first block does it, through a descriptor of its own): the decode is refused with what
// was read, on the own reader's road (WAV) and on the mapped road (FLAC).
TEST(SourceDecode, AFileCutShortWhileItIsReadIsRefusedWithWhatWasRead) {
  if (!testing::have_tool("flac")) GTEST_SKIP() << "flac is not installed";
  const fs::path dir = scratch_dir("source-decode-cut");
  const fs::path wav = write_wav(dir / "cut.wav", 48000, 2, 400000);  // 1.6 MB: more than one read ahead
  const fs::path flac = dir / "cut.flac";
  ASSERT_EQ(testing::run("flac -s -f -o " + testing::shell_quote(flac.string()) + " " + testing::shell_quote(wav.string())).status, 0);
  class Truncating final : public DecodeTarget {
   public:
    explicit Truncating(fs::path p) : path_(std::move(p)) {}
    void start(std::uint16_t, std::uint32_t, std::uint64_t) override {}
    bool push(std::span<const float* const>, std::size_t) override {
      if (!done_) fs::resize_file(path_, 4096), done_ = true;
      return true;
    }

   private:
    fs::path path_;
    bool done_ = false;
  };
  for (const auto& [name, p] : {std::pair{"wav", wav}, std::pair{"flac", flac}}) {
    const fs::path copy = dir / (std::string("copy.") + name);
    fs::copy_file(p, copy, fs::copy_options::overwrite_existing);
    Opened f(copy);
    Truncating target(copy);
    std::vector<std::uint8_t> buffer;
    const auto r = decode_into(f.fd, name, target, buffer);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), AudioErrorKind::Io) << name;
    const std::string& said = r.error().detail();
    EXPECT_TRUE(said.starts_with("the file was cut short while it was read")) << said;
    // The own reader knows how far it got.
    if (std::string(name) == "wav") {
      EXPECT_TRUE(said.ends_with(" of 400000 frames read)")) << said;
    }
  }
  // The import of a file decoded ahead says so, naming the file, and adds nothing: the
  // decode refused, or a decode whose file changed since (found by its path even once its
  // stamp differs) is never decoded again by the import.
  Engine e(session::Session::make("S", 48000), {});
  Opened f(wav);
  const auto stamp = source::FileStamp::of(*io::sys::fstat(f.fd));
  auto earlier = stamp;
  earlier.modified_ns -= 1;
  std::vector<std::uint8_t> buffer;
  Opened g(wav);
  auto decoded = decode_source_at_rate(g.fd, "wav", 48000, kMaxDecodedSamples, buffer);
  ASSERT_TRUE(decoded);
  struct Row {
    source::FileStamp offered;
    std::expected<DecodedSource, RateProblem> decode;
    std::string said;
  };
  Row rows[] = {
      {stamp, std::unexpected(RateProblem{AudioError::cut_short(16384, 400000)}),
       "cut.wav: the file was cut short while it was read (16384 of 400000 frames read)"},
      {earlier, *decoded, "cut.wav: the file changed while it was read"},
  };
  for (auto& row : rows) {
    offer_prepared({PreparedImport{wav.string(), row.offered, 48000, std::move(row.decode)}});
    const auto r = import_audio_file(e, "cut.wav", f.fd, buffer, wav.string(), false, {}, 0);
    drop_prepared();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), row.said);
    EXPECT_TRUE(e.session().sources->empty());
  }
}

// An open takes the decodes made ahead of it: the one offered for a file still as it was
// decoded, and a file changed since is named as changed, not decoded again.
TEST(OpenDecodedAhead, TakesTheOfferOrNamesTheChange) {
  const fs::path dir = scratch_dir("open-decoded-ahead");
  audio_cache::set_folder(dir / "cache");
  const fs::path wav = write_wav(dir / "take.wav", 48000, 1, 4800);
  auto s = session::Session::make("S", 48000);
  const auto id = ids::allocate_as<ids::SourceId>(s.next_id);
  ASSERT_TRUE(id);
  s.sources.mut().push_back(source::Source{.id = *id, .name = "take", .path = wav.string(), .channels = 1,
                                           .frames = 4800, .sample_rate = 48000, .format = FileFormat::Wav});
  const fs::path file = dir / "S.rirav";
  testing::write_text(file, s.to_json());
  auto stamp = source::FileStamp::of(*io::sys::stat(wav.string()));
  const auto offered = [&](source::FileStamp as) {
    auto audio = keep_audio(buffer::AudioBuffer{{std::vector<float>(4800, 0.5f)}, 48000});
    offer_prepared({PreparedImport{wav.string(), as, 48000, DecodedSource{AudioInfo{}, *audio}}});
    return *audio;
  };
  Engine e(session::Session::make("E", 48000), {});
  const auto audio = offered(stamp);
  auto problems = open_session(e, file.string());
  drop_prepared();
  ASSERT_TRUE(problems);
  EXPECT_TRUE(problems->empty());
  EXPECT_EQ(e.session().pool.get(*id), audio);
  stamp.modified_ns -= 1;
  (void)offered(stamp);
  problems = open_session(e, file.string());
  drop_prepared();
  ASSERT_TRUE(problems);
  EXPECT_EQ(*problems, std::vector<std::string>{wav.string() + ": the file changed while it was read"});
  EXPECT_FALSE(e.session().pool.get(*id));
}

// The cache's room: the same unchanged file decoded again shares the one decode (a
// touched file does not, nor one rewritten in place with its size and time kept, as
// `cp -p` leaves it: its new samples are decoded); a write that would pass the budget is refused with the words
// that say so and takes nothing; the room comes back once nothing holds the audio.
// Where no cache file can be made, short audio stays in memory (the window is told once)
// and audio declared past the bound is refused before any is read, naming the folder;
// the bound holds for all audio kept so together.
TEST(AudioCacheRoom, SharedDecodesBudgetAndNoCache) {
  const fs::path dir = scratch_dir("audio-cache-room");
  audio_cache::set_folder(dir / "cache");
  const fs::path wav = write_wav(dir / "long.wav", 48000, 2, 700000);
  const std::uint64_t before = audio_cache::used();
  std::vector<std::uint8_t> buffer;
  const auto decoded = [&] {
    Opened f(wav);
    auto d = decode_source_at_rate(f.fd, "wav", 48000, kMaxDecodedSamples, buffer);
    EXPECT_TRUE(d);
    return d ? d->audio : nullptr;
  };
  {
    const auto a = decoded();
    ASSERT_TRUE(a && a->cached());
    const std::uint64_t one = audio_cache::used() - before;
    EXPECT_GE(one, std::uint64_t{700000} * 2 * sizeof(float));
    EXPECT_EQ(decoded(), a);
    EXPECT_EQ(audio_cache::used() - before, one);
    fs::last_write_time(wav, fs::last_write_time(wav) + std::chrono::seconds(2));
    const auto b = decoded();
    EXPECT_NE(b, a);
    EXPECT_EQ(audio_cache::used() - before, 2 * one);
    const auto kept = fs::last_write_time(wav);
    const std::uint8_t loud[4] = {0xFF, 0x7F, 0xFF, 0x7F};  // frame 250000 at full scale
    {
      const int fd = ::open(wav.c_str(), O_WRONLY);
      ASSERT_EQ(::pwrite(fd, loud, sizeof loud, 44 + 250000 * 4), 4);
      ::close(fd);
    }
    fs::last_write_time(wav, kept);
    const auto c = decoded();
    ASSERT_TRUE(c);
    EXPECT_NE(c, b);
    EXPECT_EQ(c->channel(0)[250000], 32767.0f / 32768.0f);
    EXPECT_NE(b->channel(0)[250000], c->channel(0)[250000]);
    EXPECT_EQ(decoded(), c);  // and once as it is, shared again
  }
  EXPECT_EQ(audio_cache::used(), before);

  const std::uint64_t budget = audio_cache::budget();
  audio_cache::set_budget(before + (std::uint64_t{4} << 20));
  auto refused = keep_audio(buffer::AudioBuffer{{std::vector<float>(std::size_t{2} << 20, 0.25f)}, 48000});
  audio_cache::set_budget(budget);
  ASSERT_FALSE(refused);
  // It says how much room the audio needed (8 MiB of floats) beside what the cache holds.
  EXPECT_TRUE(refused.error().starts_with("the audio cache is full (8 MiB needed, ")) << refused.error();
  EXPECT_EQ(audio_cache::used(), before);

  // A plain file where the cache folder should be.
  testing::write_file(dir / "not a folder", "x", 1);
  audio_cache::set_folder(dir / "not a folder");
  const auto small = keep_audio(buffer::AudioBuffer{{std::vector<float>(std::size_t{2} << 20, 0.25f)}, 48000});
  ASSERT_TRUE(small);
  EXPECT_FALSE((*small)->cached());
  // The window is told once per folder and reason, not once per file.
  const std::string said = "Audio stays in memory: no cache file can be made in " + (dir / "not a folder").string() +
                           " (Not a directory (os error 20))";
  EXPECT_EQ(std::ranges::count(audio_cache::take_notices(), said), 1);
  ASSERT_TRUE(keep_audio(buffer::AudioBuffer{{std::vector<float>(std::size_t{2} << 20, 0.5f)}, 48000}));
  EXPECT_EQ(std::ranges::count(audio_cache::take_notices(), said), 0);
  // A sparse WAV declaring 70 Mi frames of 16-bit mono: 280 MiB once decoded.
  const std::uint32_t frames = 70u << 20;
  auto head = test::wav(48000, 1, 0);
  const std::uint32_t data = frames * 2, riff = 36 + data;
  std::memcpy(head.data() + 4, &riff, 4);
  std::memcpy(head.data() + 40, &data, 4);
  const fs::path big = dir / "big.wav";
  testing::write_file(big, head.data(), head.size());
  fs::resize_file(big, head.size() + data);
  Opened f(big);
  const double anon = anon_resident_mib();
  const auto r = decode_source_at_rate(f.fd, "wav", 48000, kMaxDecodedSamples, buffer);
  EXPECT_LT(anon_resident_mib() - anon, 16.0);
  audio_cache::set_folder(dir / "cache");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().cache);
  const std::string refusal = "no audio cache file can be made in " + (dir / "not a folder").string() +
                              " (Not a directory (os error 20)), and no more than 256 MiB of audio is kept in memory "
                              "without one";
  EXPECT_EQ(*r.error().cache, refusal + " (8 MiB are already)");

  // The bound holds for all such audio together, not per file: a second 160 MiB is
  // refused while the first is held, and taken once it is let go.
  audio_cache::set_folder(dir / "not a folder");
  const auto long_one = [] {
    return keep_audio(buffer::AudioBuffer{{std::vector<float>(std::size_t{40} << 20, 0.25f)}, 48000});
  };
  auto first = long_one();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(audio_cache::in_memory(), std::uint64_t{168} << 20);
  const auto second = long_one();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), refusal + " (168 MiB are already)");
  first->reset();
  EXPECT_EQ(audio_cache::in_memory(), std::uint64_t{8} << 20);
  EXPECT_TRUE(long_one());
  audio_cache::set_folder(dir / "cache");
}

// The autosave keeps its own copy of an imported file, written a piece at a time after
// the snapshot that names the file with its stamp; the copy reads back (by sox) as the
// source's samples. Copying 1.5 Mi frames of cached audio takes no anonymous memory in
// proportion to it.
TEST(AutosaveOfImports, ImportsAreCopiedInPieces) {
  if (!testing::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  const fs::path dir = scratch_dir("autosave-imports");
  audio_cache::set_folder(dir / "cache");
  const fs::path wav = write_wav(dir / "long take.wav", 48000, 2, 1500000);
  Engine e(session::Session::make("S", 48000), {});
  {
    Opened f(wav);
    std::vector<std::uint8_t> buffer;
    ASSERT_TRUE(import_audio_file(e, "long take.wav", f.fd, buffer, wav.string(), false, {}, 0));
  }
  const auto audio = e.session().pool.get((*e.session().sources)[0].id);
  ASSERT_TRUE(audio->cached());

  auto slot = std::make_shared<autosave::FailureSlot>();
  autosave::Writer w(dir / "root", slot, [] { return std::chrono::steady_clock::now(); });
  w.set_copy_later_bytes(0);
  const double before = anon_resident_mib();
  w.handle(autosave::Job{autosave::test::snapshot_of(e.session())});
  w.write_pending();
  ASSERT_EQ(w.last_error(), std::nullopt) << *w.last_error();
  const fs::path folder = autosave::test::only_folder(dir / "root");
  auto back = autosave::test::read_snapshot(folder);
  EXPECT_EQ((*back.sources)[0].path, wav.string());
  EXPECT_TRUE((*back.sources)[0].unsaved);
  while (w.copying()) w.copy_step();
  const double grew = anon_resident_mib() - before;
  EXPECT_EQ(autosave::test::audio_files(folder), (std::set<std::string>{"long take 1.wav"}));
  back = autosave::test::read_snapshot(folder);
  const fs::path copy = folder / "Audio Files" / "long take 1.wav";
  EXPECT_EQ((*back.sources)[0].path, copy.string());
  EXPECT_LT(grew, 16.0) << "anonymous memory grew by " << grew << " MiB while 11 MiB of audio were copied";
  const auto raw = testing::run("sox " + testing::shell_quote(copy.string()) + " -t f32 -");
  ASSERT_EQ(raw.status, 0) << raw.err;
  ASSERT_EQ(raw.out.size(), std::size_t{1500000} * 2 * 4);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < 1500000; ++i)
    for (std::size_t c = 0; c < 2; ++c) {
      float x;
      std::memcpy(&x, raw.out.data() + (i * 2 + c) * 4, 4);
      differ += x != audio->channel(c)[i];
    }
  EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace zadoziv::io
