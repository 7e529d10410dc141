/*
 * Works out how many samples an open file would decode to without decoding it. The first twelve
 * bytes choose the road: a WAV or AIFF signature leads to that format's header parser, whose data
 * range becomes frames times channels. Other files, and those where the parser gives no `Parsed`
 * result, are mapped and left to the facility.
 */
#include "audio-io/estimate.hpp"

#include "audio-io/aiff.hpp"
#include "audio-io/byte_source.hpp"
#include "audio-io/decode.hpp"
#include "audio-io/pcm.hpp"
#include "audio-io/wav.hpp"
#include "io/mapped.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zadoziv {

namespace {

bool id_at(std::span<const std::uint8_t> b, std::size_t at, const char* id) {
  return b.size() >= at + 4 && std::memcmp(b.data() + at, id, 4) == 0;
}

// The samples of the PCM data a header describes, clamped to the file.
template <class Parsed>
std::optional<std::uint64_t> pcm_samples(const Parsed& p, std::uint64_t size) {
  // Clamping the offset first keeps `size - off` from wrapping. With size 1000, offset 44 and a
  // declared length of 4294967295, `len` is 956; an offset past the end gives 0.
  const std::uint64_t off = std::min<std::uint64_t>(p.data_offset, size);
  const std::uint64_t len = std::min<std::uint64_t>(p.data_length, size - off);
  auto frames = pcm::frames_of(len, p.encoding, p.info.channels, UINT64_MAX);
  if (!frames) return std::nullopt;
  return *frames * p.info.channels;
}

}  // namespace

std::optional<std::uint64_t> decoded_samples(int fd, std::optional<std::string_view> extension) {
  (void)extension;  // the bytes decide, as for the decode
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 12)));
  std::size_t got = 0;
  // A read may come back short, so each turn resumes at `got`; zero bytes means the file shrank
  // after fstat, which gives no answer.
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  const std::span<const std::uint8_t> h(head);
  const bool is_wav = h.size() >= 12 && (id_at(h, 0, "RIFF") || id_at(h, 0, "RF64") || id_at(h, 0, "BW64")) && id_at(h, 8, "WAVE");
  const bool is_aiff = h.size() >= 12 && id_at(h, 0, "FORM") && (id_at(h, 8, "AIFF") || id_at(h, 8, "AIFC"));
  if (is_wav || is_aiff) {
    auto source = audio_io::ByteSource::file(fd, size);
    if (is_wav) {
      auto p = wav::parse(source);
      // A failed parse falls through to the mapping below, but a `Parsed` result is final even
      // when its frames cannot be counted.
      if (!source.failed() && p && std::holds_alternative<wav::Parsed>(*p))
        return pcm_samples(std::get<wav::Parsed>(*p), size);
    } else {
      auto p = aiff::parse(source);
      if (!source.failed() && p && std::holds_alternative<aiff::Parsed>(*p))
        return pcm_samples(std::get<aiff::Parsed>(*p), size);
    }
  }
  auto mapped = io::Mapped::map(fd, size);
  if (!mapped) return std::nullopt;
  return facility::declared_samples(mapped->bytes());
}

}  // namespace zadoziv
