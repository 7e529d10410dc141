// Take headers on random files. The header test first, on the input against the take
// writer's header and against a fuzzed "expected" header. Then a take file of random
// bytes (often starting with a real take header of a fuzzed shape, sometimes cut short)
// is repaired: a refusal leaves the file as it was; a repair keeps its length and the
// bytes after the header, writes the header of exactly the whole frames there, and the
// repaired header passes the test.
#include "audio-io/wav.hpp"
#include "files/recovery.hpp"
#include "scratch.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

using namespace zadoziv;
namespace fs = std::filesystem;

namespace {

using fuzz::check;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider p(data, size);
  const std::uint64_t channels = p.ConsumeIntegralInRange<std::uint64_t>(0, 20);
  static constexpr std::uint32_t kRates[] = {0, 44100, 48000, 96000, 1};
  const std::uint32_t rate = kRates[p.ConsumeIntegralInRange<std::size_t>(0, std::size(kRates) - 1)];
  const int shape = p.ConsumeIntegralInRange(0, 3);
  const std::string expected_text = p.ConsumeRandomLengthString(128);
  const std::string body = p.ConsumeRandomLengthString(4096);
  const std::size_t cut = p.ConsumeIntegral<std::uint16_t>();
  const std::string rest = p.ConsumeRemainingBytesAsString();

  // The test alone, on arbitrary pairs.
  (void)autosave::is_take_header(bytes_of(rest), bytes_of(expected_text));
  (void)autosave::is_take_header(bytes_of(expected_text), bytes_of(rest));

  std::string file;
  if (shape != 0 && channels > 0 && rate > 0) {
    auto h = wav_float_header(channels, rate, shape == 2 ? 0 : cut);
    if (h) file.assign(h->begin(), h->end());
    if (shape == 3) file.resize(std::min(file.size(), cut));
  }
  file += body;

  const fs::path dir = fuzz::fresh_scratch("take");
  fuzz::put_file(dir / "t.wav", file);
  auto r = autosave::repair_take(dir, "t.wav", channels, rate);
  const std::string after = fuzz::get_file(dir / "t.wav");
  check(after.size() == file.size());
  if (!r) {
    check(!r.error().empty() && after == file);
    return 0;
  }
  auto expected = wav_float_header(channels, rate, 0);
  check(expected.has_value());
  const std::size_t head = expected->size();
  check(file.size() >= head && *r == (file.size() - head) / (channels * 4));
  auto header = wav_float_header(channels, rate, *r);
  check(header.has_value() && header->size() == head);
  check(after.compare(0, head, std::string(header->begin(), header->end())) == 0);
  check(after.compare(head, std::string::npos, file, head) == 0);
  check(autosave::is_take_header(bytes_of(after).first(head), *expected));
  return 0;
}
