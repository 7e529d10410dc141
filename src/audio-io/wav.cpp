/*
 * Reads the chunk structure of WAV files and builds the headers for writing them. parse walks the
 * chunks once, collecting format, data position and broadcast text, and judges them only after the
 * walk, so chunk order matters little except that ds64 has to precede data. check_info is a
 * separate walk that looks only for oversized INFO entries. On the writing side header_into lays
 * out the bytes for header, encode and Writer; its length does not depend on the frame count,
 * which lets Writer overwrite the header in place once the total is known.
 */
#include "audio-io/wav.hpp"

#include "audio-io/byte_source.hpp"
#include "base/bytes.hpp"
#include "base/numeric.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

namespace zadoziv::wav {

using namespace audio_io;
using namespace bytes;
using num::sat_u32;

namespace {

// Bounds the walk in parse over a file made of very many tiny chunks; after the limit, parse
// judges what it has found so far.
constexpr std::uint64_t kMaxChunks = 100000;
// The bext body length that header_into writes; parse already accepts a body of 346 bytes, the
// part it reads.
constexpr std::uint32_t kBextBody = 602;
// Follows the two-byte format tag in an extensible fmt chunk, making a 16-byte field. parse reads
// only the tag and does not compare this tail.
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Removes trailing Unicode white space.
void trim_end(std::string& s) {
  // The multi-byte white space characters as UTF-8 sequences; the single-byte ones are tested
  // directly in the loop.
  static constexpr std::string_view kMulti[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (;;) {
    if (s.empty()) return;
    const char c = s.back();
    // Bytes of multi-byte characters can't match here, whether char is signed or not: they are
    // either negative or above the space character.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      s.pop_back();
      continue;
    }
    bool cut = false;
    for (auto m : kMulti) {
      // Compares whole sequences, so a character that merely ends in the same byte as a white
      // space character is kept.
      if (s.size() >= m.size() && std::string_view(s).substr(s.size() - m.size()) == m) {
        s.resize(s.size() - m.size());
        cut = true;
        break;
      }
    }
    // Each removal starts the loop again, so mixed runs such as a space after U+3000 go
    // completely; the first pass that removes nothing ends it.
    if (!cut) return;
  }
}

}  // namespace

// One fixed-width bext text field: the bytes up to the first zero, lossy UTF-8,
// trailing white space removed.
std::string fixed_str(std::span<const std::uint8_t> field) {
  auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  // A field filled to its full width has no zero byte; find then returns the field's end and the
  // whole width is used. Conversion comes before trimming because trim_end matches UTF-8
  // sequences.
  std::string s = utf8::lossy(std::string_view(reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(end - field.begin())));
  trim_end(s);
  return s;
}

AudioResult<Outcome> parse(std::span<const std::uint8_t> b) {
  auto src = ByteSource::memory(b);
  return parse(src);
}

AudioResult<Outcome> parse(ByteSource& src) {
  const std::uint64_t n = src.size();
  // Used when a read inside the size reported at the start yields nothing, so a failed read is an
  // Io error and not a malformed file.
  const auto changed = [] { return std::unexpected(AudioError::io(io::Error::from_errno(EIO))); };
  const std::uint8_t* p = n < 12 ? nullptr : src.get(0, 12);
  if (n >= 12 && !p) return changed();
  if (n < 12 || !(id_is(p, "RIFF") || id_is(p, "RF64") || id_is(p, "BW64")) || !id_is(p + 8, "WAVE"))
    return std::unexpected(AudioError::malformed("not a RIFF/RF64 WAVE file"));
  // RF64 and BW64 are treated alike: their 32-bit data size may defer to the ds64 chunk.
  const bool is64 = !id_is(p, "RIFF");

  struct Fmt {
    std::uint16_t tag = 0, channels = 0, block_align = 0, bits = 0, valid_bits = 0;
    std::uint32_t rate = 0;
  };
  std::optional<Fmt> fmt_chunk;
  // The data size a ds64 chunk gives (kept apart from a flag: GCC 12 warns wrongly about
  // an optional filled in a loop).
  bool has_ds64 = false;
  std::uint64_t ds64_data = 0;
  std::optional<BwfInfo> bwf;
  std::optional<std::uint64_t> data_off, data_len;
  std::uint64_t data_declared = 0;

  std::uint64_t pos = 12;
  // The test pos <= n comes before the subtraction because the pad of an odd last chunk can put
  // pos at n + 1, where n - pos would wrap to a huge value.
  for (std::uint64_t count = 0; count < kMaxChunks && pos <= n && n - pos >= 8; ++count) {
    const std::uint8_t* h = src.get(pos, 8);
    if (!h) return changed();
    const std::uint32_t size = le32(h + 4);
    const std::uint64_t body = pos + 8;
    const std::uint64_t left = n - body;
    if (id_is(h, "data")) {
      std::uint64_t eff = size;
      bool to_end = false;
      if (is64 && size == 0xFFFFFFFFu) {
        // Works only if ds64 came before data. Without it the data is taken to run to the end of
        // the file.
        if (has_ds64) eff = ds64_data;
        else eff = left, to_end = true;
      } else if (!is64 && size == 0) {
        // A header never completed by its writer: the data runs to the end.
        eff = left;
        to_end = true;
      }
      // The first data chunk wins, whereas a later fmt, ds64 or bext chunk replaces an earlier
      // one.
      if (!data_off) {
        data_off = body;
        // Cuts a truncated file to what it holds: with 4000 bytes declared and 1000 left, data_len
        // is 1000 while data_declared stays 4000.
        data_len = std::min(eff, left);
        // The sizes writers put in when they cannot go back to fill them in (a stream to a
        // pipe: 0xFFFFFFFF, 0x7FFFF000) declare no length.
        const bool placeholder = !is64 && (size == 0xFFFFFFFFu || size == 0x7FFFF000u);
        data_declared = placeholder ? *data_len : eff;
      }
      // The data runs to (or past) the end of the file: nothing follows it.
      if (to_end || eff > left) break;
      // Chunks are aligned to even lengths, so 5 bytes of data advance by 6. The walk goes on past
      // the data because fmt or bext may follow it. As eff is at most left here, the sum can't
      // wrap.
      pos = body + eff + (eff & 1);
      continue;
    }
    // A truncated chunk other than data ends the walk without an error; the checks after the loop
    // decide whether enough was found.
    if (size > left) break;
    // The body's first bytes, as far as any chunk below reads them.
    const auto read_body = [&](std::size_t most) { return src.get(body, std::min<std::size_t>(size, most), 1); };
    if (id_is(h, "fmt ")) {
      if (size < 14) return std::unexpected(AudioError::malformed("fmt chunk too short"));
      const std::uint8_t* d = read_body(26);
      if (!d) return changed();
      Fmt f;
      f.tag = le16(d);
      f.channels = le16(d + 2);
      f.rate = le32(d + 4);
      f.block_align = le16(d + 12);
      // A body of 14 or 15 bytes has no bit depth field. The 0 stored instead makes the PCM and
      // float branches below refuse the file as unsupported.
      f.bits = size >= 16 ? le16(d + 14) : 0;
      f.valid_bits = f.bits;
      if (f.tag == 0xFFFE) {
        if (size < 26) return std::unexpected(AudioError::malformed("WAVE_FORMAT_EXTENSIBLE fmt chunk too short"));
        const std::uint16_t vb = le16(d + 18);
        // Zero valid bits means not stated, so the container width stands in.
        f.valid_bits = vb == 0 ? f.bits : vb;
        // The real coding is in the first two bytes of the subformat field; from here on an
        // extensible file is handled like a plain one with that tag.
        f.tag = le16(d + 24);
      }
      fmt_chunk = f;
    } else if (id_is(h, "ds64")) {
      if (size >= 16) {
        const std::uint8_t* d = read_body(16);
        if (!d) return changed();
        ds64_data = le64(d + 8);
        has_ds64 = true;
      } else {
        // A ds64 too short to use also cancels an earlier one, just as a short bext clears the
        // earlier text below.
        has_ds64 = false;
      }
    } else if (id_is(h, "bext")) {
      if (size >= 346) {
        const std::uint8_t* d = read_body(346);
        if (!d) return changed();
        BwfInfo i;
        i.description = fixed_str({d, 256});
        i.originator = fixed_str({d + 256, 32});
        i.originator_reference = fixed_str({d + 288, 32});
        i.origination_date = fixed_str({d + 320, 10});
        i.origination_time = fixed_str({d + 330, 8});
        // The text fields take 256 + 32 + 32 + 10 + 8 = 338 bytes, so the time reference occupies
        // bytes 338 to 345, which gives the minimum size of 346.
        i.time_reference = le64(d + 338);
        bwf = std::move(i);
      } else {
        bwf.reset();
      }
    }
    pos = body + size + (size & 1);
  }

  if (!fmt_chunk) return std::unexpected(AudioError::malformed("WAV has no fmt chunk"));
  const Fmt& f = *fmt_chunk;
  if (f.channels == 0) return std::unexpected(AudioError::malformed("WAV declares zero channels"));
  if (f.rate == 0) return std::unexpected(AudioError::malformed("WAV declares a zero sample rate"));

  pcm::SampleEncoding enc;
  SampleFormat sf;
  if (f.tag == 1) {
    if (f.bits == 0 || f.bits > 32)
      return std::unexpected(AudioError::unsupported(fmt::format("WAV format {} with {} bits per sample", f.tag, f.bits)));
    // Rounds up to whole bytes: 12 bits are stored in 2 bytes and 20 bits in 3.
    enc.bytes_per_sample = (f.bits + 7u) / 8u;
    // The reported format follows the significant bits, while the encoding keeps the container
    // size: 24 valid bits in 32 give Int24 with 4 bytes per sample. The minimum stops a valid
    // count larger than the container from counting.
    const unsigned sig = std::min(f.bits, f.valid_bits);
    sf = sig <= 8 ? SampleFormat::Int8 : sig <= 16 ? SampleFormat::Int16 : sig <= 24 ? SampleFormat::Int24 : SampleFormat::Int32;
    // WAV stores one-byte PCM as unsigned and wider PCM as signed.
    enc.is_unsigned = enc.bytes_per_sample == 1;
  } else if (f.tag == 3) {
    if (f.bits == 32) enc.bytes_per_sample = 4, sf = SampleFormat::Float32;
    else if (f.bits == 64) enc.bytes_per_sample = 8, sf = SampleFormat::Float64;
    else
      return std::unexpected(AudioError::unsupported(fmt::format("WAV format {} with {} bits per sample", f.tag, f.bits)));
    enc.is_float = true;
  } else {
    // Returned before the test for a data chunk, so a file in another coding gets here even if no
    // data chunk was found.
    return NotHandled{f.tag, std::move(bwf)};
  }
  // At least 1, since zero channels and zero bits were refused above; the divisions below rely on
  // that.
  const std::uint64_t frame_size = enc.bytes_per_sample * f.channels;
  if (frame_size != f.block_align)
    log::debug("zadoziv::audio_io::wav", "WAV block_align {} disagrees with computed {}; using computed",
               f.block_align, frame_size);
  if (!data_off) return std::unexpected(AudioError::malformed("WAV has no data chunk"));

  Parsed r;
  r.info.bwf = std::move(bwf);
  // Counts whole frames only: 10 bytes of 4-byte frames give 2, though data_length still says 10.
  r.info.frames = *data_len / frame_size;
  r.info.sample_rate = f.rate;
  r.info.channels = f.channels;
  r.info.sample_format = sf;
  r.info.format = FileFormat::Wav;
  r.encoding = enc;
  r.data_offset = *data_off;
  r.data_length = *data_len;
  r.declared_frames = data_declared / frame_size;
  return r;
}

AudioStatus check_info(std::span<const std::uint8_t> b, std::uint64_t start) {
  const std::uint64_t n = b.size();
  const std::uint8_t* p = b.data();
  // Input that is too short or not a WAVE form passes, because this check reports only oversized
  // INFO entries.
  if (start > n || n - start < 16 || !id_is(p + start + 8, "WAVE")) return {};
  std::uint64_t pos = start + 12;
  while (pos <= n && n - pos >= 8) {
    const std::uint8_t* h = p + pos;
    const std::uint64_t size = le32(h + 4);
    const std::uint64_t body = pos + 8;
    // The walk stops at the samples, so lists placed after the data chunk are not examined.
    if (id_is(h, "data")) return {};
    std::uint64_t span = 8 + size + (size & 1);
    if (id_is(h, "fmt ") && n - pos >= 10) {
      // Compressed formats whose stated fmt size is often wrong: use the size their
      // own fields imply.
      const std::uint16_t tag = le16(p + body);
      std::optional<std::uint64_t> implied;
      // The two bytes at body offset 16 count the extra bytes after an 18-byte base: a value of 32
      // implies a 50-byte body and a span of 58. Reading them needs 26 bytes from pos, 8 for the
      // chunk header and 18 for the base.
      if ((tag == 2 || tag == 6 || tag == 7 || tag == 17) && n - pos >= 26) implied = 18 + le16(p + body + 16);
      else if (tag == 0xFFFE) implied = 40;
      if (implied) span = 8 + *implied + (*implied & 1);
    } else if (id_is(h, "LIST")) {
      if (size < 4) return {};
      // Twelve bytes are the least that can hold the INFO id and one entry header.
      if (size >= 12 && n - body >= 4 && id_is(p + body, "INFO")) {
        const std::uint64_t list_end = body + size;  // end of the stated content
        std::uint64_t e = body + 4;
        while (e <= n && n - e >= 8) {
          const std::uint64_t esize = le32(p + e + 4);
          // The limit is the end of the file, not of the list; an entry that overruns only its
          // list is accepted. e + 8 is at most n here, so the subtraction can't wrap.
          if (esize > n - (e + 8)) return std::unexpected(AudioError::malformed("a WAV INFO entry is larger than the file"));
          e += 8 + esize + (esize & 1);
          if (e + 8 > list_end) break;
        }
        // Continues after the last entry walked if that lies beyond the stated list end. A list of
        // 20 bytes with one 30-byte entry has e - body = 4 + 8 + 30 = 42, so the span is 50 and
        // not 28.
        span = 8 + std::max(size, e - body);
      }
    }
    if (span > n - pos) return {};
    pos += span;
  }
  return {};
}

// Each nonzero mask has as many bits set as there are channels. Counts without a case of their own
// take the lowest bits, so 9 gives 0x1FF; above 18 the mask is 0, which assigns no speakers.
std::uint32_t default_channel_mask(std::uint64_t channels) {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 3: return 0x7;
    case 4: return 0x33;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 7: return 0x13F;
    case 8: return 0x63F;
    case 12: return 0x2D63F;
    default: return channels <= 18 ? static_cast<std::uint32_t>((1u << channels) - 1) : 0;
  }
}

namespace {
// id, size saturated to 32 bits, body, a zero pad byte after an odd body.
void push_chunk(std::vector<std::uint8_t>& v, const char* id, std::span<const std::uint8_t> body) {
  put_id(v, id);
  // The size leaves out the pad byte, as parse expects when it adds the pad itself.
  put_le32(v, sat_u32(body.size()));
  v.insert(v.end(), body.begin(), body.end());
  if (body.size() & 1) v.push_back(0);
}

// Cuts or zero-fills the text to exactly width bytes, since the fields after it are found by fixed
// offsets. Text of full width gets no terminator, which fixed_str accepts.
void put_text(std::vector<std::uint8_t>& v, const std::string& s, std::size_t width) {
  const std::size_t k = std::min(s.size(), width);
  v.insert(v.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(k));
  v.insert(v.end(), width - k, 0);
}
}  // namespace

AudioStatus header_into(std::vector<std::uint8_t>& out, std::uint64_t channels, std::uint32_t sample_rate,
                        std::uint16_t bits, bool is_float, const std::optional<BwfInfo>& bwf,
                        std::optional<std::uint32_t> mask, std::uint64_t frames, bool force_rf64) {
  // Every refusal below comes before the first byte is appended, so on failure out is left empty.
  out.clear();
  std::uint64_t block = 0;
  if (__builtin_mul_overflow(channels, std::uint64_t{bits / 8u}, &block))
    return std::unexpected(AudioError::too_large("block size overflow"));
  // The block size goes into a 16-bit field. For 32-bit samples this allows 16383 channels, a
  // block of 65532 bytes. With at least one byte per sample it also keeps the channel count within
  // its own 16 bits.
  if (block > 65535) return std::unexpected(AudioError::encode("too many channels for WAV"));
  std::uint64_t data = 0;
  if (__builtin_mul_overflow(frames, block, &data)) return std::unexpected(AudioError::too_large("data size overflow"));

  const std::uint16_t plain_tag = is_float ? 3 : 1;
  // A mask equal to the default adds nothing for mono or stereo, so 16-bit stereo with mask 0x3
  // keeps the plain form, while mask 0x30 needs the extensible one.
  const bool mono_stereo_default = mask && (channels == 1 || channels == 2) && *mask == default_channel_mask(channels);
  const bool extensible = channels > 2 || bits > 16 || (mask && channels <= 2 && !mono_stereo_default);

  std::uint8_t fmt_body[40];
  std::vector<std::uint8_t> fb;
  fb.reserve(40);
  put_le16(fb, extensible ? 0xFFFE : plain_tag);
  put_le16(fb, static_cast<std::uint16_t>(channels));
  put_le32(fb, sample_rate);
  // Saturates because a high rate with many channels can exceed the 32-bit field.
  put_le32(fb, sat_u32(std::uint64_t{sample_rate} * block));
  put_le16(fb, static_cast<std::uint16_t>(block));
  put_le16(fb, bits);
  if (extensible) {
    // Counts the bytes that follow it: 2 valid bits, 4 mask, 2 tag and 14 tail. The body grows
    // from 16 to 40 bytes.
    put_le16(fb, 22);
    put_le16(fb, bits);
    put_le32(fb, mask ? *mask : default_channel_mask(channels));
    put_le16(fb, plain_tag);
    fb.insert(fb.end(), std::begin(kGuidTail), std::end(kGuidTail));
  }
  std::copy(fb.begin(), fb.end(), fmt_body);

  // The chunks between JUNK/ds64 and data.
  std::vector<std::uint8_t> chunks;
  chunks.reserve(700);
  if (bwf) {
    std::vector<std::uint8_t> bb;
    bb.reserve(kBextBody);
    put_text(bb, bwf->description, 256);
    put_text(bb, bwf->originator, 32);
    put_text(bb, bwf->originator_reference, 32);
    put_text(bb, bwf->origination_date, 10);
    put_text(bb, bwf->origination_time, 8);
    // Low half first, so the two writes give the same eight bytes that parse reads back with le64.
    put_le32(bb, static_cast<std::uint32_t>(bwf->time_reference));
    put_le32(bb, static_cast<std::uint32_t>(bwf->time_reference >> 32));
    put_le16(bb, 1);
    // 348 bytes are written by now; zeros fill the remaining 254.
    bb.resize(kBextBody, 0);
    push_chunk(chunks, "bext", bb);
  }
  push_chunk(chunks, "fmt ", {fmt_body, fb.size()});
  if (is_float) {
    std::vector<std::uint8_t> fact;
    put_le32(fact, sat_u32(frames));
    push_chunk(chunks, "fact", fact);
  }

  // 48 is the WAVE id (4), the JUNK or ds64 chunk (8 + 28) and the data chunk's header (8). For
  // 100 frames of stereo float, chunks hold 48 + 12 = 60 bytes and data 800, so riff is 908 and
  // the file 916 bytes.
  std::uint64_t riff = 48 + chunks.size();
  if (__builtin_add_overflow(riff, data, &riff) || __builtin_add_overflow(riff, data & 1, &riff))
    return std::unexpected(AudioError::too_large("data size overflow"));
  // Decided by the whole RIFF size, not the data alone. In the plain form data is smaller than
  // riff, so both casts to 32 bits below keep their value.
  const bool rf64 = force_rf64 || riff >= (1ull << 32);

  out.reserve(56 + chunks.size());
  put_id(out, rf64 ? "RF64" : "RIFF");
  put_le32(out, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(riff));
  put_id(out, "WAVE");
  put_id(out, rf64 ? "ds64" : "JUNK");
  // JUNK reserves exactly the 28 bytes ds64 needs (8 + 8 + 8 + 4), so a file that outgrows 32-bit
  // sizes can switch form without moving its samples.
  put_le32(out, 28);
  if (rf64) {
    put_le64(out, riff);
    put_le64(out, data);
    put_le64(out, frames);
    put_le32(out, 0);
  } else {
    out.insert(out.end(), 28, 0);
  }
  out.insert(out.end(), chunks.begin(), chunks.end());
  put_id(out, "data");
  put_le32(out, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data));
  return {};
}

AudioResult<std::vector<std::uint8_t>> header(std::uint64_t channels, std::uint32_t sample_rate, std::uint16_t bits,
                                              bool is_float, const std::optional<BwfInfo>& bwf,
                                              std::optional<std::uint32_t> mask, std::uint64_t frames,
                                              bool force_rf64) {
  std::vector<std::uint8_t> h;
  if (auto s = header_into(h, channels, sample_rate, bits, is_float, bwf, mask, frames, force_rf64); !s)
    return std::unexpected(s.error());
  return h;
}

AudioResult<std::vector<std::uint8_t>> encode(const buffer::AudioBuffer& buffer, EncodeDepth depth, bool dither,
                                              const std::optional<BwfInfo>& bwf, std::optional<std::uint32_t> mask,
                                              bool force_rf64) {
  const std::uint64_t channels = buffer.channels.size();
  if (auto s = pcm::validate_layout(channels, buffer.sample_rate); !s) return std::unexpected(s.error());
  const std::uint64_t frames = buffer.frames();
  const auto bits = static_cast<std::uint16_t>(bits_per_sample(depth));
  // Built for its length and its refusals before any large allocation; Writer::create builds its
  // own header again.
  auto h = header(channels, buffer.sample_rate, bits, is_float(depth), bwf, mask, frames, force_rf64);
  if (!h) return std::unexpected(h.error());
  std::uint64_t data = 0;
  if (__builtin_mul_overflow(channels * bytes_per_sample(depth), frames, &data))
    return std::unexpected(AudioError::too_large("data size overflow"));
  // The extra byte leaves room for the pad after an odd data length.
  auto out = io::Out::memory_reserved(h->size() + data + 1);
  if (!out) return std::unexpected(AudioError::too_large(fmt::format("cannot allocate {} bytes for WAV output", data)));
  return audio_io::encode_whole(
      Writer::create(std::move(*out), channels, buffer.sample_rate, depth, dither, bwf, mask, force_rf64),
      buffer.channels, frames);
}

// Writer.

Writer::Writer(io::Out out, std::uint64_t channels, std::uint32_t rate, EncodeDepth depth, bool dither,
               std::optional<BwfInfo> bwf, std::optional<std::uint32_t> mask, bool force_rf64)
    : StreamWriter(std::move(out), channels, rate, depth, dither),
      bwf_(std::move(bwf)),
      mask_(mask),
      force_rf64_(force_rf64) {}

// The base class calls this for the placeholder, for every write, for room checks and for the
// final header. Only frames varies between those calls, so the header keeps its length.
AudioStatus Writer::build(std::vector<std::uint8_t>& out, std::uint64_t frames) const {
  const EncodeDepth d = depth();
  return header_into(out, channels(), sample_rate(), static_cast<std::uint16_t>(bits_per_sample(d)), is_float(d), bwf_,
                     mask_, frames, force_rf64_);
}

AudioResult<Writer> Writer::create(io::Out out, std::uint64_t channels, std::uint32_t sample_rate, EncodeDepth depth,
                                   bool dither, std::optional<BwfInfo> bwf, std::optional<std::uint32_t> mask,
                                   bool force_rf64) {
  if (auto s = pcm::validate_layout(channels, sample_rate); !s) return std::unexpected(s.error());
  Writer w(std::move(out), channels, sample_rate, depth, dither, std::move(bwf), mask, force_rf64);
  if (auto s = w.begin(); !s) return std::unexpected(s.error());
  // Moving the writer out is possible because the base makes its header builder anew for each call
  // and stores no pointer to this object.
  return w;
}

}  // namespace zadoziv::wav

namespace zadoziv {

AudioResult<std::vector<std::uint8_t>> wav_float_header(std::uint64_t channels, std::uint32_t sample_rate,
                                                        std::uint64_t frames) {
  // Checked here because header_into itself accepts zero channels and a zero rate.
  if (channels == 0 || sample_rate == 0)
    return std::unexpected(AudioError::encode("a WAV needs channels and a sample rate"));
  return wav::header(channels, sample_rate, 32, true, std::nullopt, std::nullopt, frames, false);
}

}  // namespace zadoziv
