/*
 * Reads AIFF and AIFF-C containers into a description of their samples, and writes such files from
 * audio buffers or as a stream. Parsing walks the chunks to collect COMM and SSND, then checks the
 * format and works out how many frames are really there; it locates the samples but does not
 * decode them. On the writing side header_into is the single place that lays out a header and
 * enforces the size limits, and both encode and Writer go through it. The 80-bit sample rate is
 * converted by the pair extended_rate and read_extended.
 */
#include "audio-io/aiff.hpp"

#include "base/bytes.hpp"

#include <cerrno>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zadoziv::aiff {

using namespace audio_io;
using namespace bytes;

namespace {
// Bounds the walk over a file made of tiny chunks. Reaching it is not an error: parsing goes on
// with the chunks found so far.
constexpr std::uint64_t kMaxChunks = 100000;

// A rate as text: whole values without a fraction, others in their shortest form.
std::string rate_text(double r) {
  // The 1e18 bound keeps the cast within the range of int64, and the finite test keeps infinity
  // away from it.
  if (std::isfinite(r) && r == std::trunc(r) && std::fabs(r) < 1e18) return fmt::format("{}", static_cast<std::int64_t>(r));
  return fmt::format("{}", r);
}
}  // namespace

// Big-endian 80-bit extended: a 15-bit exponent biased by 16383, then a 64-bit mantissa with its
// leading one stored. For 44100 (0xAC44) there are 16 leading zeros, so the exponent is 0x400E and
// the mantissa 0xAC44 shifted left by 48, giving 40 0E AC 44 and six zero bytes.
std::array<std::uint8_t, 10> extended_rate(std::uint32_t rate) {
  std::array<std::uint8_t, 10> e{};
  // Zero has its own encoding, all bytes zero, and __builtin_clz is undefined for 0.
  if (rate == 0) return e;
  const int lz = __builtin_clz(rate);
  const std::uint16_t exponent = static_cast<std::uint16_t>(0x401E - lz);
  const std::uint64_t mantissa = std::uint64_t{rate} << (32 + lz);
  e[0] = static_cast<std::uint8_t>(exponent >> 8);
  e[1] = static_cast<std::uint8_t>(exponent);
  for (int i = 0; i < 8; ++i) e[2 + i] = static_cast<std::uint8_t>(mantissa >> (56 - 8 * i));
  return e;
}

// Needs 10 readable bytes at `p`. None means the exponent reserved for infinity and NaN; a zero
// mantissa is tested first and reads as 0 under any exponent.
std::optional<double> read_extended(const std::uint8_t* p) {
  const std::uint16_t se = be16(p);
  const std::uint64_t mantissa = be64(p + 2);
  if (mantissa == 0) return 0.0;
  const int exponent = se & 0x7FFF;
  if (exponent == 0x7FFF) return std::nullopt;
  // 16446 is the bias 16383 plus the 63 bits below the mantissa's top bit. For 44100 the exponent
  // is 16398, so the mantissa is scaled by 2 to the -48.
  const double v = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
  return (se & 0x8000) ? -v : v;
}

AudioResult<Outcome> parse(std::span<const std::uint8_t> b) {
  auto src = ByteSource::memory(b);
  return parse(src);
}

AudioResult<Outcome> parse(ByteSource& src) {
  const std::uint64_t n = src.size();
  // A range within the size reported at the start that cannot be fetched is reported as an I/O
  // error, not as a malformed file.
  const auto changed = [] { return std::unexpected(AudioError::io(io::Error::from_errno(EIO))); };
  const std::uint8_t* p = n < 12 ? nullptr : src.get(0, 12);
  if (n >= 12 && !p) return changed();
  if (n < 12 || !id_is(p, "FORM") || !(id_is(p + 8, "AIFF") || id_is(p + 8, "AIFC")))
    return std::unexpected(AudioError::malformed("not an AIFF/AIFF-C file"));
  const bool aifc = id_is(p + 8, "AIFC");

  struct Comm {
    std::int16_t channels = 0;
    std::uint32_t frames = 0;
    std::int16_t bits = 0;
    double rate = 0;
    std::array<std::uint8_t, 4> type{'N', 'O', 'N', 'E'};
  };
  std::optional<Comm> comm;
  std::optional<std::uint64_t> ssnd_off, ssnd_len;
  std::uint64_t ssnd_size = 0;  // as its header states it

  std::uint64_t pos = 12;
  // The test of pos against n must come first: an odd-sized last chunk without its pad byte puts
  // pos at n + 1, and the unsigned n - pos would wrap.
  for (std::uint64_t count = 0; count < kMaxChunks && pos <= n && n - pos >= 8; ++count) {
    const std::uint8_t* h = src.get(pos, 8);
    if (!h) return changed();
    const std::uint64_t size = be32(h + 4);
    const std::uint64_t body = pos + 8;
    const std::uint64_t present = std::min(size, n - body);
    if (id_is(h, "COMM")) {
      // 18 bytes are the channels (2), frames (4), sample size (2) and rate (10). AIFF-C adds the
      // four-byte compression type, hence 22.
      if (present < 18) return std::unexpected(AudioError::malformed("COMM chunk too short"));
      const std::uint8_t* d = src.get(body, static_cast<std::size_t>(std::min<std::uint64_t>(present, 22)), 1);
      if (!d) return changed();
      Comm c;
      c.channels = static_cast<std::int16_t>(be16(d));
      c.frames = be32(d + 2);
      c.bits = static_cast<std::int16_t>(be16(d + 6));
      auto rate = read_extended(d + 8);
      if (!rate) return std::unexpected(AudioError::malformed("invalid sample rate"));
      c.rate = *rate;
      if (aifc) {
        if (present < 22) return std::unexpected(AudioError::malformed("COMM chunk too short"));
        std::copy(d + 18, d + 22, c.type.begin());
      }
      // A later COMM replaces an earlier one, whereas the first SSND is kept.
      comm = c;
    } else if (id_is(h, "SSND") && !ssnd_off) {
      // A size of 0 (too small for the offset and block size every SSND starts with) was
      // never written: a stream to a pipe, whose writer could not go back to fill it in.
      // Its samples run to the end of the file.
      const std::uint64_t held = size == 0 ? n - body : present;
      const std::uint8_t* d = held >= 4 ? src.get(body, 4, 1) : nullptr;
      if (held >= 4 && !d) return changed();
      const std::uint64_t offset = held >= 4 ? be32(d) : 0;
      // The offset skips bytes between the 8-byte SSND preamble and the first sample. A chunk of
      // 1008 bytes with offset 16 leaves 984 bytes of samples; an offset beyond the chunk leaves
      // none, and the position is held to the end of the file.
      ssnd_off = std::min<std::uint64_t>(body + 8 + offset, n);
      ssnd_len = held >= 8 + offset ? held - 8 - offset : 0;
      ssnd_size = size;
      if (size == 0) break;
    }
    if (size > n - body) break;  // the chunk ran past the end: nothing follows it
    // Chunks start on even positions and the pad byte is not counted in the size: a size of 5
    // advances by 6.
    pos = body + size + (size & 1);
  }

  if (!comm) return std::unexpected(AudioError::malformed("AIFF has no COMM chunk"));
  const Comm& c = *comm;
  if (c.channels <= 0) return std::unexpected(AudioError::malformed("AIFF declares zero or negative channels"));
  // An extended value too large for a double arrives here as infinity and is refused. The upper
  // bound also makes the later cast to 32 bits valid.
  if (!(c.rate >= 1.0 && c.rate <= 10'000'000.0))
    return std::unexpected(AudioError::malformed(fmt::format("AIFF sample rate {} out of range", rate_text(c.rate))));

  pcm::SampleEncoding enc;
  SampleFormat sf;
  auto type_is = [&](const char* t) { return std::equal(c.type.begin(), c.type.end(), t); };
  if (type_is("NONE") || type_is("twos") || type_is("sowt")) {
    if (c.bits < 1 || c.bits > 32) return std::unexpected(AudioError::unsupported(fmt::format("AIFF sample size {}", c.bits)));
    // Sizes round up to whole bytes: 12 bits take 2 bytes and are reported as Int16, 20 bits take
    // 3 and are reported as Int24.
    enc.bytes_per_sample = (static_cast<unsigned>(c.bits) + 7) / 8;
    // "sowt" is the little-endian variant; the other integer types are big-endian.
    enc.big_endian = !type_is("sowt");
    sf = c.bits <= 8 ? SampleFormat::Int8 : c.bits <= 16 ? SampleFormat::Int16 : c.bits <= 24 ? SampleFormat::Int24 : SampleFormat::Int32;
  } else if (type_is("fl32") || type_is("FL32")) {
    enc.is_float = true;
    enc.big_endian = true;
    enc.bytes_per_sample = 4;
    sf = SampleFormat::Float32;
  } else if (type_is("fl64") || type_is("FL64")) {
    enc.is_float = true;
    enc.big_endian = true;
    enc.bytes_per_sample = 8;
    sf = SampleFormat::Float64;
  } else {
    // An unknown compression type is a successful outcome carrying its four bytes, so a caller can
    // tell it from a broken file.
    return NotHandled{c.type};
  }

  Parsed r;
  const double rounded = std::trunc(c.rate + std::copysign(0.5, c.rate));
  r.info.sample_rate = static_cast<std::uint32_t>(rounded);
  r.info.channels = static_cast<std::uint16_t>(c.channels);
  r.info.sample_format = sf;
  r.info.format = FileFormat::Aiff;
  r.encoding = enc;
  const std::uint64_t frame_size = std::max<std::uint64_t>(1, enc.bytes_per_sample * static_cast<std::uint64_t>(c.channels));
  // Stays at the COMM count when samples are missing. With 6-byte frames, 1000 declared frames and
  // 5400 bytes present, info.frames becomes 900 while this remains 1000.
  r.declared_frames = c.frames;
  if (ssnd_off) {
    r.data_offset = *ssnd_off;
    r.data_length = *ssnd_len;
    const std::uint64_t present = r.data_length / frame_size;
    r.info.frames = std::min<std::uint64_t>(c.frames, present);
    // Written to a pipe, the header declares no length: the sizes left at 0 (ffmpeg's
    // COMM and SSND), or the placeholder of 0x7F000000 bytes of samples (sox's, in COMM
    // and SSND alike). Such a file holds the frames present, and is not cut short.
    const std::uint64_t placeholder = 0x7F000000u / frame_size;
    const bool unwritten = ssnd_size == 0 && c.frames == 0;
    // Compares the stated SSND size, as the measured length is already clipped to the file. Whole
    // frames matter: at 6 bytes a frame the placeholder is 355117738 frames, and the matching SSND
    // size is 2130706436.
    const bool sox_pipe = c.frames == placeholder && ssnd_size == 8 + placeholder * frame_size;
    if (unwritten || sox_pipe) {
      r.info.frames = present;
      r.declared_frames = present;
    }
  } else {
    // A file without SSND is accepted as empty, its data placed at the end of the file.
    r.data_offset = n;
    r.data_length = 0;
    r.info.frames = 0;
  }
  return r;
}

// Clears `out` first, so it is empty on failure. The header length depends on the depth alone, so
// headers for different frame counts are interchangeable in place.
AudioStatus header_into(std::vector<std::uint8_t>& out, std::uint64_t channels, std::uint32_t sample_rate,
                        EncodeDepth depth, std::uint64_t frames) {
  out.clear();
  // The channel field is a signed 16-bit number, and parse refuses values that read as negative.
  if (channels >= 32768) return std::unexpected(AudioError::encode("too many channels for AIFF"));
  if (frames >= (1ull << 32)) return std::unexpected(AudioError::too_large("too many frames for AIFF"));
  const bool aifc = depth == EncodeDepth::Float32;
  const std::uint64_t data = channels * frames * bytes_per_sample(depth);
  // The SSND size is the data plus 8 and must itself fit in 32 bits.
  if (data >= 0xFFFFFFF8ull) return std::unexpected(AudioError::too_large("AIFF data exceeds 4 GiB"));
  const std::uint64_t header_len = aifc ? 84 : 54;
  // The FORM size leaves out its own first 8 bytes and counts the pad byte after odd data, which
  // must then follow the samples. For 400 bytes of 16-bit data it is 54 - 8 + 400 = 446.
  const std::uint64_t form = header_len - 8 + data + (data & 1);
  if (form >= (1ull << 32)) return std::unexpected(AudioError::too_large("AIFF file exceeds 4 GiB"));

  out.reserve(header_len);
  put_id(out, "FORM");
  put_be32(out, static_cast<std::uint32_t>(form));
  put_id(out, aifc ? "AIFC" : "AIFF");
  if (aifc) {
    put_id(out, "FVER");
    put_be32(out, 4);
    put_be32(out, 0xA2805140u);
  }
  put_id(out, "COMM");
  // The AIFF-C size is the basic 18 bytes plus 4 for the type and 14 for the name.
  put_be32(out, aifc ? 36 : 18);
  put_be16(out, static_cast<std::uint16_t>(channels));
  put_be32(out, static_cast<std::uint32_t>(frames));
  put_be16(out, static_cast<std::uint16_t>(bits_per_sample(depth)));
  const auto rate = extended_rate(sample_rate);
  out.insert(out.end(), rate.begin(), rate.end());
  if (aifc) {
    put_id(out, "fl32");
    static constexpr char kName[] = "32-bit float";
    // The name is a counted string: one length byte, 12 characters, and a zero that makes the
    // total even.
    out.push_back(12);
    out.insert(out.end(), kName, kName + 12);
    out.push_back(0);
  }
  put_id(out, "SSND");
  // The 8 extra bytes are the offset and block size, both written as zero next.
  put_be32(out, static_cast<std::uint32_t>(data + 8));
  put_be32(out, 0);
  put_be32(out, 0);
  return {};
}

AudioResult<std::vector<std::uint8_t>> header(std::uint64_t channels, std::uint32_t sample_rate, EncodeDepth depth,
                                              std::uint64_t frames) {
  std::vector<std::uint8_t> h;
  if (auto s = header_into(h, channels, sample_rate, depth, frames); !s) return std::unexpected(s.error());
  return h;
}

AudioResult<std::vector<std::uint8_t>> encode(const buffer::AudioBuffer& buffer, EncodeDepth depth, bool dither) {
  const std::uint64_t channels = buffer.channels.size();
  if (auto s = pcm::validate_layout(channels, buffer.sample_rate); !s) return std::unexpected(s.error());
  const std::uint64_t frames = buffer.frames();
  // Built here for its limit checks and its length; Writer produces the header that goes into the
  // output.
  auto h = header(channels, buffer.sample_rate, depth, frames);
  if (!h) return std::unexpected(h.error());
  const std::uint64_t data = channels * frames * bytes_per_sample(depth);  // below 4 GiB after the header check
  // The extra byte leaves room for the pad after odd-sized data.
  auto out = io::Out::memory_reserved(h->size() + data + 1);
  if (!out) return std::unexpected(AudioError::too_large(fmt::format("cannot allocate {} bytes for AIFF output", data)));
  return audio_io::encode_whole(Writer::create(std::move(*out), channels, buffer.sample_rate, depth, dither),
                                buffer.channels, frames);
}

Writer::Writer(io::Out out, std::uint64_t channels, std::uint32_t rate, EncodeDepth depth, bool dither)
    : StreamWriter(std::move(out), channels, rate, depth, dither) {}

AudioStatus Writer::build(std::vector<std::uint8_t>& out, std::uint64_t frames) const {
  return header_into(out, this->channels(), sample_rate(), this->depth(), frames);
}

// Takes the output by value, so a failed call does not give it back. The writer is returned only
// after begin has succeeded.
AudioResult<Writer> Writer::create(io::Out out, std::uint64_t channels, std::uint32_t sample_rate, EncodeDepth depth,
                                   bool dither) {
  if (auto s = pcm::validate_layout(channels, sample_rate); !s) return std::unexpected(s.error());
  Writer w(std::move(out), channels, sample_rate, depth, dither);
  if (auto s = w.begin(); !s) return std::unexpected(s.error());
  return w;
}

}  // namespace zadoziv::aiff
