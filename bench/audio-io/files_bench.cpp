// Reading and writing uncompressed audio files, side by side with ffmpeg and sox
// doing the same job on the same files:
//   - a 10-minute 24-bit stereo WAV read to planar float, against
//     `ffmpeg -i x.wav -f f32le -y /dev/null`;
//   - a 10-minute float WAV written as 24-bit with TPDF dither, against
//     `sox -D in.wav -b 24 out.wav dither`.
// The files are made once in $ZADOZIV_BENCH_TMP (default: the system temp folder).
#include "audio-io/encode.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>

namespace {

using namespace zadoziv;
namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = std::size_t{kRate} * 600;  // 10 minutes

fs::path bench_dir() {
  const char* t = std::getenv("ZADOZIV_BENCH_TMP");
  fs::path d = (t && *t) ? fs::path(t) : fs::temp_directory_path() / "zadoziv-bench";
  fs::create_directories(d / "audio-io");
  return d / "audio-io";
}

// A whole file read into memory with read(2). The buffer is marked for huge pages and
// populated before the read, as the page faults of fresh memory otherwise cost more
// than the copy.
class FileBytes {
 public:
  explicit FileBytes(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + p.string());
    struct stat st {};
    ::fstat(fd, &st);
    size_ = static_cast<std::size_t>(st.st_size);
    constexpr std::size_t kHuge = 2u << 20;
    const std::size_t cap = (size_ + kHuge - 1) / kHuge * kHuge;
    data_ = static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, cap));
    ::madvise(data_, cap, MADV_HUGEPAGE);
    ::madvise(data_, cap, 23 /* MADV_POPULATE_WRITE */);
    std::size_t done = 0;
    while (done < size_) {
      const ssize_t r = ::read(fd, data_ + done, size_ - done);
      if (r <= 0) break;
      done += static_cast<std::size_t>(r);
    }
    ::close(fd);
  }
  ~FileBytes() { std::free(data_); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

const buffer::AudioBuffer& music() {
  static const buffer::AudioBuffer b = [] {
    buffer::AudioBuffer x;
    x.sample_rate = kRate;
    for (int c = 0; c < 2; ++c) {
      std::vector<float> v(kFrames);
      for (std::size_t i = 0; i < kFrames; ++i)
        v[i] = 0.5f * std::sin(2 * std::numbers::pi_v<float> * (440.0f + 110.0f * c) * float(i % kRate) / kRate) +
               0.1f * std::sin(0.37f * float(i % 100003));
      x.channels.push_back(std::move(v));
    }
    return x;
  }();
  return b;
}

// Writes `depth` WAV of the test music once.
fs::path fixture(const char* name, EncodeDepth depth) {
  const fs::path p = bench_dir() / name;
  if (fs::exists(p)) return p;
  auto out = io::Out::create(p.string() + ".tmp");
  auto enc = FileEncoder::create(std::move(*out), {FileFormat::Wav, depth, false, {}}, 2, kRate);
  if (!enc || !enc->write(std::span<const std::vector<float>>(music().channels), kFrames) || !std::move(*enc).finish())
    throw std::runtime_error("cannot write the fixture");
  fs::rename(p.string() + ".tmp", p);
  return p;
}

void shell(const std::string& cmd, benchmark::State& state) {
  if (std::system(cmd.c_str()) != 0) state.SkipWithError(("failed: " + cmd).c_str());
}

// The whole road of an own-reader decode: the file's bytes, parse, deinterleave.
buffer::AudioBuffer read_wav(const fs::path& p) {
  const FileBytes m(p);
  const auto bytes = m.bytes();
  auto parsed = wav::parse(bytes);
  const auto& ok = std::get<wav::Parsed>(*parsed);
  auto ch = pcm::deinterleave(bytes.subspan(ok.data_offset, ok.data_length), ok.encoding, ok.info.channels,
                              ok.info.frames);
  return {std::move(*ch), ok.info.sample_rate};
}

void BM_ReadWav24_Own(benchmark::State& state) {
  const fs::path p = fixture("music-s24.wav", EncodeDepth::Int24);
  for (auto _ : state) {
    auto b = read_wav(p);
    benchmark::DoNotOptimize(b.channels[1].back());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(p)));
}
BENCHMARK(BM_ReadWav24_Own)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ReadWav24_Ffmpeg(benchmark::State& state) {
  const fs::path p = fixture("music-s24.wav", EncodeDepth::Int24);
  for (auto _ : state) shell("ffmpeg -v error -nostdin -i '" + p.string() + "' -f f32le -y /dev/null", state);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(p)));
}
BENCHMARK(BM_ReadWav24_Ffmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Only the conversion of the sample data (the file already in memory).
void BM_Deinterleave24Stereo(benchmark::State& state) {
  const FileBytes file(fixture("music-s24.wav", EncodeDepth::Int24));
  const auto bytes = file.bytes();
  auto parsed = wav::parse(bytes);
  const auto& ok = std::get<wav::Parsed>(*parsed);
  for (auto _ : state) {
    auto ch = pcm::deinterleave(bytes.subspan(ok.data_offset, ok.data_length), ok.encoding, 2, ok.info.frames);
    benchmark::DoNotOptimize(ch->back().back());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames * 2);
}
BENCHMARK(BM_Deinterleave24Stereo)->Unit(benchmark::kMillisecond)->UseRealTime();

// A float WAV in, a dithered 24-bit WAV out: read, convert, write to a file.
void BM_ConvertDither24_Own(benchmark::State& state) {
  const fs::path in = fixture("music-f32.wav", EncodeDepth::Float32);
  const fs::path out = bench_dir() / "own-d24.wav";
  for (auto _ : state) {
    const auto b = read_wav(in);
    auto o = io::Out::create(out);
    auto enc = FileEncoder::create(std::move(*o), {FileFormat::Wav, EncodeDepth::Int24, true, {}}, 2, kRate);
    if (!enc->write(std::span<const std::vector<float>>(b.channels), b.frames())) state.SkipWithError("write");
    if (!std::move(*enc).finish()) state.SkipWithError("finish");
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames * 2);
}
BENCHMARK(BM_ConvertDither24_Own)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ConvertDither24_Sox(benchmark::State& state) {
  const fs::path in = fixture("music-f32.wav", EncodeDepth::Float32);
  const fs::path out = bench_dir() / "sox-d24.wav";
  for (auto _ : state) shell("sox -D '" + in.string() + "' -b 24 '" + out.string() + "' dither", state);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames * 2);
}
BENCHMARK(BM_ConvertDither24_Sox)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Only the writing: planar floats in memory to a 24-bit WAV file, dithered (1) or not (0).
void BM_WriteDither24_Own(benchmark::State& state) {
  const auto& b = music();
  const fs::path out = bench_dir() / "own-w24.wav";
  for (auto _ : state) {
    auto o = io::Out::create(out);
    auto enc = FileEncoder::create(std::move(*o), {FileFormat::Wav, EncodeDepth::Int24, state.range(0) != 0, {}}, 2, kRate);
    if (!enc->write(std::span<const std::vector<float>>(b.channels), kFrames)) state.SkipWithError("write");
    if (!std::move(*enc).finish()) state.SkipWithError("finish");
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames * 2);
}
BENCHMARK(BM_WriteDither24_Own)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
