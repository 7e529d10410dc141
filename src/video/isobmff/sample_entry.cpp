// Sample descriptions: the visual, sound and timecode entries of stsd.
#include <algorithm>
#include <array>
#include <bit>

#include "base/bytes.hpp"
#include "base/try.hpp"
#include "video/isobmff/codec.hpp"

namespace zadoziv::isobmff::codec {

using zadoziv::bytes::be16;
using zadoziv::bytes::be32;
using zadoziv::bytes::be64;
using bytes::BoxRef;
using bytes::Boxes;

namespace {

Bytes copy(ByteSpan s) { return Bytes(s.begin(), s.end()); }

bool in_list(FourCc f, std::span<const FourCc> list) { return std::find(list.begin(), list.end(), f) != list.end(); }

// "raw " is listed here and not in kAudio although sound tracks use it too, so parse_sample_entry
// settles that code by the handler.
constexpr std::array<FourCc, 23> kVideo{"2vuy", "AVdh", "AVdn", "ap4h", "ap4x", "apch", "apcn", "apco",
                                        "apcs", "av01", "avc1", "avc3", "encv", "hev1", "hvc1", "jpeg",
                                        "mjpa", "mjpb", "mp4v", "raw ", "v210", "vp08", "vp09"};
constexpr std::array<FourCc, 20> kAudio{".mp3", "NONE", "Opus", "ac-3", "alac", "alaw", "ec-3",
                                        "enca", "fLaC", "fl32", "fl64", "fpcm", "in24", "in32",
                                        "ipcm", "lpcm", "mp4a", "sowt", "twos", "ulaw"};
// For this list and the next two the format code alone settles the config; video_entry consults
// them only when no codec box gave one.
constexpr std::array<FourCc, 6> kProRes{"apco", "apcs", "apcn", "apch", "ap4h", "ap4x"};
constexpr std::array<FourCc, 3> kJpeg{"jpeg", "mjpa", "mjpb"};
constexpr std::array<FourCc, 2> kDnxhd{"AVdn", "AVdh"};

// The children of an entry; the first box error ends them quietly.
std::vector<BoxRef> children(ByteSpan data) {
  // Children found before a malformed box are kept, so callers see a damaged tail as missing
  // boxes. The payloads are views into data, which must outlive the result.
  std::vector<BoxRef> out;
  Boxes it(data);
  while (auto b = it.next()) {
    if (!*b) break;
    out.push_back(**b);
  }
  return out;
}

std::expected<SampleEntry, Error> timecode_entry(SampleEntry e, ByteSpan p) {
  // The fixed part is 26 bytes, counted from the payload start and so including the 8 bytes every
  // entry shares; child boxes follow it.
  if (p.size() < 26) return std::unexpected(Error::truncated("sample entry"));
  CodecConfig::Timecode tc;
  tc.flags = be32(&p[12]);
  tc.timescale = be32(&p[16]);
  tc.frame_duration = be32(&p[20]);
  tc.frames = p[24];
  for (const BoxRef& b : children(p.subspan(26))) {
    if (b.fourcc == FourCc("name") && b.payload.size() >= 4) {
      // A 16-bit length comes first, the text starts at byte 4, and the two bytes between are
      // skipped. A length past the end is cut to what is there: 10 with 6 bytes left gives 6.
      const std::size_t n = be16(b.payload.data());
      ByteSpan text = b.payload.subspan(4);
      if (n <= text.size()) text = text.first(n);
      tc.name = utf8_lossy(text);
    }
  }
  e.config.value = std::move(tc);
  return e;
}

// Reads the 78 fixed bytes, then lets child boxes fill in the rest. A codec box that fails to
// parse, or a short btrt, clap, fiel, gama or pasp, fails the whole entry. When a box repeats, the
// later one replaces the earlier.
std::expected<SampleEntry, Error> video_entry(SampleEntry e, ByteSpan p) {
  if (p.size() < 78) return std::unexpected(Error::truncated("sample entry"));
  VisualEntry v;
  v.vendor = FourCc::from_u32(be32(&p[12]));
  v.temporal_quality = be32(&p[16]);
  v.spatial_quality = be32(&p[20]);
  v.width = be16(&p[24]);
  v.height = be16(&p[26]);
  v.horiz_resolution = be32(&p[28]);
  v.vert_resolution = be32(&p[32]);
  v.frame_count = be16(&p[40]);
  // The name is a length byte and up to 31 characters in a 32-byte field at 42 to 73. Capping a
  // stored length of 200 to 31 keeps the read inside that field and ahead of the depth at 74.
  const std::size_t name_len = std::min<std::size_t>(p[42], 31);
  v.compressor_name = utf8_lossy(p.subspan(43, name_len));
  v.depth = be16(&p[74]);

  const FourCc f = e.format;
  const bool avc = f == FourCc("avc1") || f == FourCc("avc3");
  const bool hevc = f == FourCc("hvc1") || f == FourCc("hev1");
  std::optional<CodecConfig> config;
  for (const BoxRef& b : children(p.subspan(78))) {
    const FourCc t = b.fourcc;
    const ByteSpan d = b.payload;
    // Each codec box counts only under its own format codes, so an avcC inside an hvc1 entry is
    // ignored.
    if (t == FourCc("avcC") && avc) {
      ZADOZIV_TRY(auto c, AvcConfig::parse(d));
      config = CodecConfig{std::move(c)};
    } else if (t == FourCc("hvcC") && hevc) {
      ZADOZIV_TRY(auto c, HevcConfig::parse(d));
      config = CodecConfig{std::move(c)};
    } else if (t == FourCc("av1C") && f == FourCc("av01")) {
      ZADOZIV_TRY(auto c, Av1Config::parse(d));
      config = CodecConfig{std::move(c)};
    } else if (t == FourCc("vpcC") && f == FourCc("vp09")) {
      ZADOZIV_TRY(auto c, VpcConfig::parse(d));
      config = CodecConfig{std::move(c)};
    } else if (t == FourCc("btrt")) {
      if (d.size() < 12) return std::unexpected(Error::truncated("btrt"));
      e.bitrate = BitRate{be32(&d[0]), be32(&d[4]), be32(&d[8])};
    } else if (t == FourCc("clap")) {
      if (d.size() < 32) return std::unexpected(Error::truncated("clap"));
      std::array<std::uint32_t, 8> a{};
      for (int i = 0; i < 8; ++i) a[i] = be32(&d[i * 4]);
      v.clean_aperture = a;
    } else if (t == FourCc("clli")) {
      // A short clli is passed over instead of failing the entry.
      if (d.size() >= 4) v.content_light = std::pair{be16(&d[0]), be16(&d[2])};
    } else if (t == FourCc("colr")) {
      auto c = parse_colr(d);
      // A colr that yields nothing also clears the colour set by an earlier one.
      v.colour = c ? std::optional<ColorInfo>(std::move(*c)) : std::nullopt;
    } else if (t == FourCc("fiel")) {
      if (d.size() < 2) return std::unexpected(Error::truncated("fiel"));
      v.field_info = std::pair{d[0], d[1]};
    } else if (t == FourCc("gama")) {
      if (d.size() < 4) return std::unexpected(Error::truncated("gama"));
      v.gamma = be32(&d[0]);
    } else if (t == FourCc("mdcv")) {
      v.mastering_display = MasteringDisplay::parse(d);
    } else if (t == FourCc("pasp")) {
      if (d.size() < 8) return std::unexpected(Error::truncated("pasp"));
      v.pixel_aspect = std::pair{be32(&d[0]), be32(&d[4])};
    }
  }
  // A parsed codec box wins, then the format lists. Anything else, such as avc1 without avcC,
  // keeps a copy of the entire payload, fixed fields included.
  if (config) {
    e.config = std::move(*config);
  } else if (in_list(f, kProRes)) {
    e.config.value = CodecConfig::ProRes{f};
  } else if (in_list(f, kJpeg)) {
    e.config.value = CodecConfig::Jpeg{f};
  } else if (in_list(f, kDnxhd)) {
    e.config.value = CodecConfig::Dnxhd{f};
  } else {
    e.config.value = CodecConfig::Unknown{f, copy(p)};
  }
  e.video = std::move(v);
  return e;
}

// Starts from big-endian samples of the entry's own size and lets the first pcmC override both.
// With byte 4 equal to 1 and byte 5 equal to 24, the result is little-endian 24-bit.
std::expected<PcmFormat, Error> iso_pcm(FourCc f, const AudioEntry& a, const std::vector<BoxRef>& kids) {
  PcmFormat r;
  r.sample_rate = a.sample_rate;
  r.channels = a.channels;
  r.is_float = f == FourCc("fpcm");
  r.is_signed = true;
  r.big_endian = true;
  r.bits = a.sample_size;
  for (const BoxRef& b : kids) {
    if (b.fourcc != FourCc("pcmC")) continue;
    if (b.payload.size() < 6) return std::unexpected(Error::truncated("pcmC"));
    r.big_endian = (b.payload[4] & 1) == 0;
    r.bits = b.payload[5];
    break;
  }
  return r;
}

std::expected<SampleEntry, Error> sound_entry(SampleEntry e, ByteSpan p, bool quicktime) {
  if (p.size() < 28) return std::unexpected(Error::truncated("sample entry"));
  AudioEntry a;
  a.version = be16(&p[8]);
  a.channels = be16(&p[16]);
  a.sample_size = be16(&p[18]);
  a.compression_id = be16(&p[20]);
  // The rate is stored as 16.16 fixed point: 0xBB800000 / 65536 is 48000.
  a.sample_rate = double(be32(&p[24])) / 65536.0;
  std::size_t child_start = 28;
  // The version extends the fixed part only in QuickTime files. Otherwise it is recorded but
  // children still start at byte 28.
  if (quicktime && a.version == 1) {
    if (p.size() < 44) return std::unexpected(Error::truncated("sample entry"));
    a.samples_per_packet = be32(&p[28]);
    a.bytes_per_packet = be32(&p[32]);
    a.bytes_per_frame = be32(&p[36]);
    a.bytes_per_sample = be32(&p[40]);
    child_start = 44;
  } else if (quicktime && a.version == 2) {
    if (p.size() < 64) return std::unexpected(Error::truncated("sample entry"));
    // Version 2 stores the rate as the bits of a 64-bit double, hence the bit cast; it and the
    // 32-bit channel count replace the values read above.
    a.sample_rate = std::bit_cast<double>(be64(&p[32]));
    a.channels = be32(&p[40]);
    a.const_bits_per_channel = be32(&p[48]);
    a.format_flags = be32(&p[52]);
    a.const_bytes_per_packet = be32(&p[56]);
    a.const_frames_per_packet = be32(&p[60]);
    child_start = 64;
  }
  // Children in file order, with a wave box replaced by its own children.
  std::vector<BoxRef> kids;
  // QuickTime may nest codec boxes such as esds in a wave box. Lifting them one level lets a
  // single lookup find them in either place; a wave inside a wave is not opened.
  for (const BoxRef& b : children(p.subspan(child_start))) {
    if (b.fourcc == FourCc("wave")) {
      for (const BoxRef& w : children(b.payload)) kids.push_back(w);
    } else {
      kids.push_back(b);
    }
  }
  // Returns a pointer into kids, so kids must not change after this point. With duplicates the
  // first box wins.
  auto first = [&](FourCc t) -> const BoxRef* {
    for (const BoxRef& b : kids)
      if (b.fourcc == t) return &b;
    return nullptr;
  };
  if (const BoxRef* enda = first(FourCc("enda"))) {
    const ByteSpan d = enda->payload;
    // The flag is read from two bytes, or from one if that is all there is; an empty box counts as
    // zero, big-endian.
    const std::uint32_t v = d.size() >= 2 ? be16(d.data()) : d.size() == 1 ? d[0] : 0;
    a.little_endian = v != 0;
  }
  // A short btrt is ignored here, whereas video_entry reports it as truncated.
  if (const BoxRef* btrt = first(FourCc("btrt")); btrt && btrt->payload.size() >= 12) {
    const ByteSpan d = btrt->payload;
    e.bitrate = BitRate{be32(&d[0]), be32(&d[4]), be32(&d[8])};
  }

  const FourCc f = e.format;
  auto unknown = [&] { return CodecConfig{CodecConfig::Unknown{f, copy(p)}}; };
  if (f == FourCc(".mp3")) {
    e.config.value = CodecConfig::Mp3{};
  } else if (f == FourCc("mp4a")) {
    // A missing esds still gives a usable entry with the raw payload, while a malformed one fails
    // it. Opus and fLaC treat their boxes the same way.
    if (const BoxRef* b = first(FourCc("esds"))) {
      ZADOZIV_TRY(e.config, parse_esds(b->payload));
    } else {
      e.config = unknown();
    }
  } else if (f == FourCc("Opus")) {
    if (const BoxRef* b = first(FourCc("dOps"))) {
      ZADOZIV_TRY(auto c, OpusConfig::parse(b->payload));
      e.config.value = std::move(c);
    } else {
      e.config = unknown();
    }
  } else if (f == FourCc("fLaC")) {
    if (const BoxRef* b = first(FourCc("dfLa"))) {
      ZADOZIV_TRY(auto c, FlacConfig::parse(b->payload));
      e.config.value = std::move(c);
    } else {
      e.config = unknown();
    }
  } else if (f == FourCc("alac")) {
    // The child box has the same code as the entry itself. Its first four bytes, the version and
    // flags, are left out of the stored config.
    const BoxRef* b = first(FourCc("alac"));
    if (b && b->payload.size() >= 4) {
      e.config.value = CodecConfig::Alac{copy(b->payload.subspan(4))};
    } else {
      e.config = unknown();
    }
  } else if (f == FourCc("ac-3")) {
    // Without its box the entry keeps its codec kind and holds empty bytes, not Unknown; ec-3 does
    // likewise.
    const BoxRef* b = first(FourCc("dac3"));
    e.config.value = CodecConfig::Ac3{b ? copy(b->payload) : Bytes{}};
  } else if (f == FourCc("ec-3")) {
    const BoxRef* b = first(FourCc("dec3"));
    e.config.value = CodecConfig::Eac3{b ? copy(b->payload) : Bytes{}};
  } else if (f == FourCc("NONE") || f == FourCc("raw ") || f == FourCc("sowt") || f == FourCc("twos") ||
             f == FourCc("in24") || f == FourCc("in32") || f == FourCc("fl32") || f == FourCc("fl64") ||
             f == FourCc("lpcm")) {
    // qt_pcm reads the byte order, bit depth and format flags from a, so the version fields and
    // enda must be applied before this call.
    e.config.value = qt_pcm(f, a);
  } else if (f == FourCc("ipcm") || f == FourCc("fpcm")) {
    ZADOZIV_TRY(auto c, iso_pcm(f, a, kids));
    e.config.value = c;
  } else {
    e.config = unknown();
  }
  // Moved last because the PCM branches above still read a.
  e.audio = std::move(a);
  return e;
}

}  // namespace

bool is_audio_fourcc(FourCc format) { return in_list(format, kAudio); }

PcmFormat qt_pcm(FourCc f, const AudioEntry& a) {
  PcmFormat r;
  r.sample_rate = a.sample_rate;
  r.channels = a.channels;
  r.is_float = false;
  r.big_endian = true;
  r.is_signed = true;
  // Only the in24, in32, fl32 and fl64 branches use this; without an enda value they are
  // big-endian.
  const bool le = a.little_endian.value_or(false);
  if (f == FourCc("NONE") || f == FourCc("raw ")) {
    r.bits = a.sample_size == 0 ? 8 : a.sample_size;
    // Sizes 0 and 8 mean unsigned 8-bit samples; any other size, such as 16, is signed.
    r.is_signed = a.sample_size != 0 && a.sample_size != 8;
  } else if (f == FourCc("twos")) {
    r.bits = a.sample_size == 0 ? 16 : a.sample_size;
  } else if (f == FourCc("sowt")) {
    r.bits = a.sample_size == 0 ? 16 : a.sample_size;
    r.big_endian = false;
  } else if (f == FourCc("in24")) {
    r.bits = 24;
    r.big_endian = !le;
  } else if (f == FourCc("in32")) {
    r.bits = 32;
    r.big_endian = !le;
  } else if (f == FourCc("fl32")) {
    r.bits = 32;
    r.is_float = true;
    r.big_endian = !le;
  } else if (f == FourCc("fl64")) {
    r.bits = 64;
    r.is_float = true;
    r.big_endian = !le;
  } else if (f == FourCc("lpcm")) {
    // The version 2 bit depth takes precedence when it is nonzero. In the flags, bit 0 means
    // float, bit 1 big-endian and bit 2 signed, so a value of 4 gives signed little-endian
    // integers; float counts as signed regardless.
    r.bits = std::uint16_t(a.const_bits_per_channel ? a.const_bits_per_channel : a.sample_size);
    r.is_float = (a.format_flags & 1) != 0;
    r.big_endian = (a.format_flags & 2) != 0;
    r.is_signed = r.is_float || (a.format_flags & 4) != 0;
  }
  return r;
}

// Chooses the entry layout from the format code and the track's handler together. The helpers get
// the whole payload, so their offsets include the 8 shared bytes checked here.
std::expected<SampleEntry, Error> parse_sample_entry(FourCc format, ByteSpan payload, FourCc handler, bool quicktime) {
  if (payload.size() < 8) return std::unexpected(Error::truncated("sample entry"));
  SampleEntry e;
  e.format = format;
  e.data_reference_index = be16(&payload[6]);
  if (format == FourCc("tmcd")) return timecode_entry(std::move(e), payload);
  const bool video = in_list(format, kVideo);
  // In a timecode track, a format not known as video is read with the timecode layout.
  if (handler == FourCc("tmcd")) {
    if (video) return video_entry(std::move(e), payload);
    return timecode_entry(std::move(e), payload);
  }
  if (video && !(format == FourCc("raw ") && handler == FourCc("soun"))) return video_entry(std::move(e), payload);
  // Reached only for "raw " in a sound track, since the line above takes the other video formats.
  if (video) return sound_entry(std::move(e), payload, quicktime);
  const bool audio = is_audio_fourcc(format);
  // In a video track an unknown format is still read as video, but a known audio format keeps the
  // sound layout.
  if (handler == FourCc("vide")) {
    if (audio) return sound_entry(std::move(e), payload, quicktime);
    return video_entry(std::move(e), payload);
  }
  if (handler == FourCc("soun") || audio) return sound_entry(std::move(e), payload, quicktime);
  // An unknown format under another handler has no known layout, so its bytes are kept and neither
  // video nor audio is filled in.
  e.config.value = CodecConfig::Unknown{format, copy(payload)};
  return e;
}

}  // namespace zadoziv::isobmff::codec
