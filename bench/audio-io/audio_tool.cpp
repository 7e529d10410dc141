// A whole-process peer of sox and flac for bench/audio-io/decode/compare.sh.
//   audio_tool stream FILE...     decodes each file block by block as the application
//                                 decodes a file it opens or imports (decode_into from
//                                 the open file, one buffer reused from file to file),
//                                 the blocks converted to float and dropped, as sox -t
//                                 f32 /dev/null drops them;
//   audio_tool flac IN OUT [BITS] encodes IN (any file we decode, read the same way) as a
//                                 FLAC of BITS bits (24 by default), the blocks fed to
//                                 the streaming writer as they are decoded.

#include "audio-io/decode.hpp"
#include "audio-io/flac.hpp"
#include "io/sys.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <fcntl.h>
#include <string_view>

using namespace zadoziv;

namespace {

// decode_into from the open file, as the application decodes the files it opens.
AudioResult<AudioInfo> decode_file(const char* path, DecodeTarget& target, std::vector<std::uint8_t>& buffer) {
  auto fd = io::sys::open(path, O_RDONLY | O_CLOEXEC, 0);
  if (!fd) return std::unexpected(AudioError::io(fd.error()));
  io::sys::Fd f(*fd);
  return decode_into(f.get(), std::nullopt, target, buffer);
}

struct Drop final : DecodeTarget {
  void start(std::uint16_t, std::uint32_t, std::uint64_t) override {}
  bool push(std::span<const float* const>, std::size_t) override { return true; }
};

struct ToFlac final : DecodeTarget {
  std::optional<flac::Writer> writer;
  const char* out;
  EncodeDepth depth;
  std::optional<AudioError> failed;
  void start(std::uint16_t channels, std::uint32_t rate, std::uint64_t) override {
    auto o = io::Out::create(out);
    if (!o) return void(failed = AudioError::io(o.error()));
    auto w = flac::Writer::create(std::move(*o), channels, rate, depth, false);
    if (!w) return void(failed = w.error());
    writer.emplace(std::move(*w));
  }
  bool push(std::span<const float* const> block, std::size_t frames) override {
    if (!writer) return false;
    std::span<const float> ch[8];
    for (std::size_t c = 0; c < block.size() && c < 8; ++c) ch[c] = {block[c], frames};
    if (auto s = writer->write(pcm::Channels(ch, std::min<std::size_t>(block.size(), 8)), frames); !s) {
      failed = s.error();
      return false;
    }
    return true;
  }
};

int fail(const AudioError& e) {
  fmt::print(stderr, "{}\n", e.to_string());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  std::vector<std::uint8_t> buffer;
  if (mode == "stream" && argc >= 3) {
    for (int i = 2; i < argc; ++i) {
      Drop d;
      if (auto r = decode_file(argv[i], d, buffer); !r) return fail(r.error());
    }
    return 0;
  }
  if (mode == "flac" && (argc == 4 || argc == 5)) {
    ToFlac t;
    t.out = argv[3];
    t.depth = argc == 5 && std::string_view(argv[4]) == "16" ? EncodeDepth::Int16 : EncodeDepth::Int24;
    if (auto r = decode_file(argv[2], t, buffer); !r) return fail(r.error());
    if (t.failed) return fail(*t.failed);
    if (!t.writer) return 1;
    if (auto done = std::move(*t.writer).finish(); !done) return fail(done.error());
    return 0;
  }
  fmt::print(stderr, "usage: audio_tool stream FILE... | audio_tool flac IN OUT [BITS]\n");
  return 2;
}
