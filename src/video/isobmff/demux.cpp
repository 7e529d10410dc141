// The walk of a whole movie file: top-level boxes, moov, movie fragments and metadata.
#include "video/isobmff/demux.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/bytes.hpp"
#include "base/numeric.hpp"
#include "base/try.hpp"

namespace zadoziv::isobmff::demux {

using zadoziv::bytes::be16;
using zadoziv::bytes::be32;
using zadoziv::bytes::be64;
using bytes::BoxRef;
using bytes::Boxes;

namespace {

// Limits on what one file can make the parser allocate: 64 KiB for ftyp, 1 GiB for a moov or a
// single moof, and 2^26 = 67108864 samples per track where fragments are added.
constexpr std::uint64_t kMaxFtyp = 65536;
constexpr std::uint64_t kMaxHeaderBox = std::uint64_t(1) << 30;
constexpr std::uint64_t kMaxTrackSamples = std::uint64_t(1) << 26;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Reads [start, start + length) of the source into a new buffer.
std::expected<std::vector<std::uint8_t>, Error> read_range(const source::ByteSource& src, std::uint64_t start,
                                                           std::uint64_t length) {
  // Tested first because start + length in the next line would wrap otherwise. Both tests come
  // before the allocation, so a false length cannot request more memory than the source has bytes.
  if (start > kU64Max - length) return std::unexpected(Error::truncated("sample"));
  if (src.len() < start + length) return std::unexpected(Error::truncated("sample data"));
  if (length > std::numeric_limits<std::size_t>::max()) return std::unexpected(Error::limit_exceeded("header box"));
  std::vector<std::uint8_t> buf(length);
  if (auto r = src.read_at(start, buf); !r) return std::unexpected(Error::io(r.error()));
  return buf;
}

// position is the file offset of the box header, not of the payload, because data offsets in a
// fragment can be relative to it.
struct HeaderBox {
  std::uint64_t position = 0;
  std::vector<std::uint8_t> payload;
};

std::expected<void, Error> read_ftyp(ByteSpan p, Mp4File& f) {
  if (p.size() < 4) return std::unexpected(Error::truncated("ftyp"));
  f.major_brand = FourCc::from_u32(be32(p.data()));
  // A payload of 4 to 7 bytes has a major brand but no minor version, and the brand list is then
  // looked for directly after the brand. Fewer than four trailing bytes are ignored.
  std::size_t at = 4;
  if (p.size() >= 8) {
    f.minor_version = be32(&p[4]);
    at = 8;
  }
  for (; at + 4 <= p.size(); at += 4) f.compatible_brands.push_back(FourCc::from_u32(be32(&p[at])));
  // Replaces the default that open set for files without an ftyp box.
  f.quicktime = f.major_brand == FourCc("qt  ");
  return {};
}

std::expected<void, Error> read_mvhd(ByteSpan p, Mp4File& f) {
  if (p.size() < 4) return std::unexpected(Error::truncated("mvhd"));
  // Version 1 has 64-bit creation and modification times, which move the timescale from offset 12
  // to 20 and widen the duration to 64 bits.
  if (p[0] == 1) {
    if (p.size() < 32) return std::unexpected(Error::truncated("mvhd"));
    f.timescale = be32(&p[20]);
    f.duration = be64(&p[24]);
  } else {
    if (p.size() < 20) return std::unexpected(Error::truncated("mvhd"));
    f.timescale = be32(&p[12]);
    f.duration = be32(&p[16]);
  }
  return {};
}

std::expected<void, Error> read_mvex(ByteSpan p, std::unordered_map<std::uint32_t, Trex>& trex) {
  Boxes it(p);
  while (auto next = it.next()) {
    // A damaged child box ends the walk and keeps the defaults read so far, while a trex that is
    // too short fails the whole open.
    if (!*next) break;
    const BoxRef& b = **next;
    if (b.fourcc != FourCc("trex")) continue;
    const ByteSpan d = b.payload;
    if (d.size() < 24) return std::unexpected(Error::truncated("trex"));
    // Keyed by the track ID at offset 4; a later trex for the same track replaces the earlier one.
    trex[be32(&d[4])] = Trex{be32(&d[8]), be32(&d[12]), be32(&d[16]), be32(&d[20])};
  }
  return {};
}

// Appends the samples of one track fragment to its track. Two values carry state between calls:
// running, the end of the data used so far in this moof, and the track's slot in next_dts, the
// decode time of its next sample.
std::expected<void, Error> read_traf(ByteSpan traf, std::uint64_t moof_position, std::uint64_t& running,
                                     std::vector<Track>& tracks, const std::unordered_map<std::uint32_t, Trex>& trex,
                                     std::vector<std::int64_t>& next_dts, std::uint64_t source_len,
                                     SampleBudget& budget) {
  // Child boxes are collected before any is decoded, since the runs need the tfhd defaults and the
  // tfdt start time wherever those boxes stand.
  std::vector<ByteSpan> truns;
  std::optional<ByteSpan> tfhd, tfdt;
  Boxes it(traf);
  while (auto next = it.next()) {
    if (!*next) return std::unexpected(next->error());
    const BoxRef& b = **next;
    if (b.fourcc == FourCc("trun")) truns.push_back(b.payload);
    else if (b.fourcc == FourCc("tfhd")) tfhd = b.payload;
    else if (b.fourcc == FourCc("tfdt")) tfdt = b.payload;
  }
  if (!tfhd) return std::unexpected(Error::invalid("traf without tfhd"));
  bytes::Cur h(*tfhd, "tfhd");
  if (h.remaining() < 8) return std::unexpected(Error::truncated("tfhd"));
  const std::uint32_t tf_flags = h.take_u32();
  const std::uint32_t track_id = h.take_u32();
  const auto found = std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) { return t.track_id == track_id; });
  // A fragment for a track that the moov does not list is skipped without an error, and running is
  // left as it was.
  if (found == tracks.end()) return {};
  Track& track = *found;
  // next_dts runs parallel to tracks. This is a reference, so the additions in the sample loop
  // carry over into the next fragment.
  std::int64_t& dts = next_dts[std::size_t(found - tracks.begin())];

  // Defaults come in layers: the trex entry first, then the fields present in tfhd. d is a copy,
  // so the overrides end with this track fragment.
  Trex d;
  if (auto x = trex.find(track_id); x != trex.end()) d = x->second;
  std::optional<std::uint64_t> base_offset;
  // Each flag says that its field is present. The fields are packed without gaps, so they must be
  // taken in this order.
  if (tf_flags & 0x000001) base_offset = h.take_u64();
  if (tf_flags & 0x000002) d.default_sample_description_index = h.take_u32();
  if (tf_flags & 0x000008) d.default_sample_duration = h.take_u32();
  if (tf_flags & 0x000010) d.default_sample_size = h.take_u32();
  if (tf_flags & 0x000020) d.default_sample_flags = h.take_u32();
  ZADOZIV_CHECK(h.status());
  // An explicit offset wins, then the start of the moof if flag 0x020000 is set. Otherwise the
  // data continues where the previous track fragment ended, or at the moof for the first one.
  const std::uint64_t base = base_offset ? *base_offset : (tf_flags & 0x020000) ? moof_position : running;

  // A tfdt replaces the decode time carried over from earlier samples; without one the track
  // simply continues.
  if (tfdt) {
    const ByteSpan p = *tfdt;
    if (p.size() < 4) return std::unexpected(Error::truncated("tfdt"));
    if (p[0] == 1) {
      if (p.size() < 12) return std::unexpected(Error::truncated("tfdt"));
      // Limited to the signed maximum before the cast, which would otherwise turn a large time
      // negative.
      dts = std::int64_t(std::min<std::uint64_t>(be64(&p[4]), std::uint64_t(std::numeric_limits<std::int64_t>::max())));
    } else {
      if (p.size() < 8) return std::unexpected(Error::truncated("tfdt"));
      dts = be32(&p[4]);
    }
  }

  // Declared outside the loop so that a run without its own data offset starts right after the
  // previous run.
  std::uint64_t data_pos = base;
  for (const ByteSpan p : truns) {
    if (p.size() < 8) return std::unexpected(Error::truncated("trun"));
    const std::uint8_t version = p[0];
    const std::uint32_t flags = be32(p.data()) & 0xFFFFFF;
    const std::uint32_t count = be32(&p[4]);
    const bool f_dur = flags & 0x100, f_size = flags & 0x200, f_flags = flags & 0x400, f_cto = flags & 0x800;
    // Number of 32-bit values stored for each sample. With flags 0x301 the duration and size are
    // present, so 100 samples need 100 * 4 * 2 = 800 bytes.
    const unsigned fields = unsigned(f_dur) + f_size + f_flags + f_cto;
    if (fields == 0) {
      // With no stored fields a tiny box can claim billions of samples, so the count is measured
      // against the source length instead. A default size of 0 counts as one byte, or the product
      // would always be 0.
      const std::uint64_t each = d.default_sample_size ? d.default_sample_size : 1;
      if ((unsigned __int128)count * each > source_len)
        return std::unexpected(Error::limit_exceeded("trun sample count"));
    } else if (std::uint64_t(count) * 4 * fields > p.size() - 8) {
      return std::unexpected(Error::truncated("trun"));
    }
    // Both limits are tested before the reserve below. The first is for this track, while the
    // budget is shared by all tracks of the movie.
    if (track.samples.size() + std::uint64_t(count) > kMaxTrackSamples)
      return std::unexpected(Error::limit_exceeded("sample count"));
    if (!budget.take(count)) return std::unexpected(Error::limit_exceeded("sample count"));
    bytes::Cur c(p, "trun");
    c.take_bytes(8);  // version, flags and sample count, read above
    // The offset counts from base and not from the end of the previous run.
    if (flags & 0x000001) {
      const std::int32_t off = c.take_i32();
      // The offset is signed; a position before the start of the file stops at 0.
      if (off >= 0) {
        data_pos = num::sat_add_u64(base, std::uint64_t(off));
      } else {
        // Widened to 64 bits before the sign change, because -2147483648 has no positive
        // counterpart in 32 bits.
        const std::uint64_t back = std::uint64_t(-std::int64_t(off));
        data_pos = base >= back ? base - back : 0;
      }
    }
    std::optional<std::uint32_t> first_flags;
    // Stored once ahead of the sample entries, so it has to be consumed before the loop starts.
    if (flags & 0x000004) first_flags = c.take_u32();
    track.samples.reserve(track.samples.size() + count);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t duration = d.default_sample_duration, size = d.default_sample_size,
                    sflags = d.default_sample_flags;
      std::int64_t cto = 0;
      if (f_dur) duration = c.take_u32();
      if (f_size) size = c.take_u32();
      if (f_flags) sflags = c.take_u32();
      if (f_cto) {
        const std::uint32_t v = c.take_u32();
        // Version 0 stores an unsigned offset and later versions a signed one: 0xFFFFFFFF is
        // 4294967295 in the first case and -1 in the second.
        cto = version == 0 ? std::int64_t(v) : std::int64_t(std::int32_t(v));
      }
      // Takes precedence over both the default and a stored value, but for the first sample of the
      // run only.
      if (i == 0 && first_flags) sflags = *first_flags;
      Sample s;
      s.offset = data_pos;
      s.dts = dts;
      s.cts = num::sat_add(dts, cto);
      s.size = size;
      s.duration = duration;
      s.description_index = d.default_sample_description_index;
      // The tested bit marks a sample that is not a sync sample, so a clear bit means a sync
      // sample.
      s.sync = (sflags & 0x00010000) == 0;
      track.samples.push_back(s);
      dts = num::sat_add(dts, duration);
      data_pos = num::sat_add_u64(data_pos, size);
    }
    // The size test above does not count the data offset and first-sample flags, so a run cut
    // short by those bytes is detected here.
    ZADOZIV_CHECK(c.status());
  }
  // Leaves the end of this fragment's data for the next traf, which may use it as its base.
  running = data_pos;
  return {};
}

std::string text_of(ByteSpan d) { return codec::utf8_lossy(d); }

}  // namespace

// Handles the track fragments in file order, since each may depend on the data position that the
// previous one left behind. The first one starts from the position of the moof itself.
std::expected<void, Error> parse_moof(ByteSpan payload, std::uint64_t moof_position, std::vector<Track>& tracks,
                                      const std::unordered_map<std::uint32_t, Trex>& trex,
                                      std::vector<std::int64_t>& next_decode_time, std::uint64_t source_len,
                                      SampleBudget& budget) {
  std::uint64_t running = moof_position;
  Boxes it(payload);
  while (auto next = it.next()) {
    if (!*next) return std::unexpected(next->error());
    if ((*next)->fourcc != FourCc("traf")) continue;
    ZADOZIV_CHECK(read_traf((*next)->payload, moof_position, running, tracks, trex, next_decode_time, source_len, budget));
  }
  return {};
}

// Metadata is optional, so nothing here reports an error: a damaged box ends the walk, an unusable
// item is skipped, and items already found are kept.
void parse_udta(ByteSpan payload, Metadata& out) {
  Boxes it(payload);
  while (auto next = it.next()) {
    if (!*next) return;
    const BoxRef& b = **next;
    if (b.fourcc == FourCc("meta")) {
      parse_meta(b.payload, out);
      continue;
    }
    // Text items have a type that starts with byte 0xA9. Their payload is a 16-bit length, a
    // 16-bit language code and the text, hence at least four bytes.
    if (b.fourcc.b[0] != 0xA9 || b.payload.size() <= 3) continue;
    const std::size_t n = be16(b.payload.data());
    if (4 + n > b.payload.size()) continue;
    out.items.emplace_back(b.fourcc.to_string_lossy(), text_of(b.payload.subspan(4, n)));
  }
}

void parse_meta(ByteSpan payload, Metadata& out) {
  ByteSpan kids;
  // A QuickTime meta box starts directly with its children, so the first child's type is at offset
  // 4. In the ISO form four bytes of version and flags come first, which puts that type at offset
  // 8, and they are skipped below.
  if (payload.size() >= 8 && FourCc::from_u32(be32(&payload[4])) == FourCc("hdlr")) {
    kids = payload;
  } else if (payload.size() >= 4) {
    kids = payload.subspan(4);
  } else {
    return;
  }
  std::vector<std::string> keys;
  if (auto k = bytes::find(kids, FourCc("keys")); k && k->size() >= 8) {
    const ByteSpan d = *k;
    const std::uint32_t count = be32(&d[4]);
    // Every key entry has at least eight header bytes, so a count that cannot fit is ignored
    // before memory is reserved.
    if (count != 0 && std::uint64_t(count) * 8 <= d.size() - 8) {
      std::size_t pos = 8;
      keys.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        if (d.size() - pos < 8) break;
        const std::uint32_t s = be32(&d[pos]);
        // The stored size includes the eight header bytes; 20 means a name of 12 bytes. A size
        // below 8 becomes an empty name, so the following keys keep their index and pos still
        // moves forward.
        const std::uint64_t name_len = s < 8 ? 0 : s - 8;
        if (d.size() - pos - 8 < name_len) break;
        keys.push_back(text_of(d.subspan(pos + 8, name_len)));
        pos += 8 + name_len;
      }
    }
  }
  const auto ilst = bytes::find(kids, FourCc("ilst"));
  if (!ilst) return;
  Boxes it(*ilst);
  while (auto next = it.next()) {
    if (!*next) return;
    const BoxRef& item = **next;
    const std::uint32_t k = item.fourcc.value();
    // With a key table the item type is a number starting at 1, so type 1 names keys[0]. Without a
    // table, or outside its range, the type's own four characters serve as the key.
    std::string key = (!keys.empty() && k >= 1 && k <= keys.size()) ? keys[k - 1] : item.fourcc.to_string_lossy();
    const auto data = bytes::find(item.payload, FourCc("data"));
    if (!data || data->size() < 8) continue;
    const ByteSpan d = *data;
    // The low 24 bits of the first word give the value type; four bytes of locale follow, so the
    // text starts at offset 8. Values of types other than 0 and 1 are skipped because they are not
    // taken as text.
    const std::uint32_t type = (std::uint32_t(d[1]) << 16) | (std::uint32_t(d[2]) << 8) | d[3];
    if (type != 0 && type != 1) continue;
    out.items.emplace_back(std::move(key), text_of(d.subspan(8)));
  }
}

// Works in two passes. The first walks the top-level boxes and loads only ftyp, moov and the moof
// payloads, so media data is stepped over unread. The second decodes the moov, appends fragment
// samples to its tracks, and then completes durations, indexes and timecode starts.
std::expected<Mp4File, Error> open(const source::ByteSource& src) {
  const std::uint64_t L = src.len();
  if (L < 8) return std::unexpected(Error::no_moov());
  Mp4File f;
  // A file without an ftyp box is treated as QuickTime.
  f.quicktime = true;
  std::optional<std::vector<std::uint8_t>> ftyp, moov;
  std::vector<HeaderBox> moofs;

  try {
    std::uint64_t pos = 0;
    while (L - pos >= 8) {
      // Enough for the longest header: 8 basic bytes, 8 for a 64-bit size and 16 for a uuid type.
      std::uint8_t head[32];
      const std::size_t n = std::size_t(std::min<std::uint64_t>(32, L - pos));
      if (auto r = src.read_at(pos, std::span(head, n)); !r) return std::unexpected(Error::io(r.error()));
      ZADOZIV_TRY(const bytes::BoxHeader h, bytes::parse_box_header(ByteSpan(head, n)));
      // A box without a stated size extends to the end of the file, so it is also the last one and
      // ends the walk further down.
      const std::uint64_t size = h.size ? *h.size : L - pos;
      const FourCc t = h.fourcc;
      // The first ftyp and the first moov count and later ones are passed over, but each moof is
      // kept.
      const bool want_ftyp = t == FourCc("ftyp") && !ftyp;
      const bool want_moov = t == FourCc("moov") && !moov;
      const bool want_moof = t == FourCc("moof");
      if (want_ftyp || want_moov || want_moof) {
        // A box that claims to go beyond the file is cut at its end, so a truncated file can still
        // yield a partial payload.
        const std::uint64_t end = std::min(num::sat_add_u64(pos, size), L);
        const std::uint64_t start = num::sat_add_u64(pos, h.header_len);
        const std::uint64_t length = end > start ? end - start : 0;
        if (length > (want_ftyp ? kMaxFtyp : kMaxHeaderBox)) return std::unexpected(Error::limit_exceeded("header box"));
        ZADOZIV_TRY(auto payload, read_range(src, start, length));
        if (want_ftyp) {
          ftyp = std::move(payload);
        } else if (want_moov) {
          moov = std::move(payload);
          f.moov_offset = pos;
        } else {
          moofs.push_back(HeaderBox{pos, std::move(payload)});
        }
      }
      if (!h.size) break;
      const std::uint64_t next = num::sat_add_u64(pos, size);
      // A saturated sum stands for a position beyond any file. next >= L must be tested before L -
      // next, which would wrap otherwise.
      if (next == kU64Max || next >= L || L - next < 8) break;
      pos = next;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::limit_exceeded("header box"));
  }
  if (!moov) return std::unexpected(Error::no_moov());
  // Has to run before the tracks are parsed, because their context takes the quicktime flag from
  // here.
  if (ftyp) ZADOZIV_CHECK(read_ftyp(*ftyp, f));
  f.fragment_count = moofs.size();

  std::unordered_map<std::uint32_t, Trex> trex;
  // Tracks are only collected in this loop, since parse_trak needs the movie timescale and mvhd
  // may come after a trak. The spans point into moov, which stays alive until the function
  // returns.
  std::vector<ByteSpan> traks;
  Boxes it(*moov);
  while (auto next = it.next()) {
    if (!*next) return std::unexpected(next->error());
    const BoxRef& b = **next;
    const FourCc t = b.fourcc;
    if (t == FourCc("mvhd")) {
      ZADOZIV_CHECK(read_mvhd(b.payload, f));
    } else if (t == FourCc("trak")) {
      traks.push_back(b.payload);
    } else if (t == FourCc("mvex")) {
      f.fragmented = true;
      ZADOZIV_CHECK(read_mvex(b.payload, trex));
    } else if (t == FourCc("udta")) {
      parse_udta(b.payload, f.metadata);
    } else if (t == FourCc("meta")) {
      parse_meta(b.payload, f.metadata);
    } else if (t == FourCc("cmov")) {
      return std::unexpected(Error::unsupported("compressed movie header (cmov)"));
    }
  }

  // One budget serves all tracks and is used again for the fragments, so the limit applies to the
  // movie as a whole.
  SampleBudget budget;
  const MovieContext ctx{f.timescale, f.quicktime, &budget};
  f.tracks.reserve(traks.size());
  for (const ByteSpan p : traks) {
    ZADOZIV_TRY(auto track, parse_trak(p, ctx, L));
    f.tracks.push_back(std::move(track));
  }

  if (!moofs.empty()) {
    std::vector<std::int64_t> next_dts(f.tracks.size(), 0);
    for (std::size_t i = 0; i < f.tracks.size(); ++i) {
      const auto& s = f.tracks[i].samples;
      // Fragments continue at the end of the last sample listed in the moov; a track without
      // samples starts at 0.
      if (!s.empty()) next_dts[i] = num::sat_add(s.back().dts, s.back().duration);
    }
    try {
      for (const HeaderBox& m : moofs) ZADOZIV_CHECK(parse_moof(m.payload, m.position, f.tracks, trex, next_dts, L, budget));
    } catch (const std::bad_alloc&) {
      return std::unexpected(Error::limit_exceeded("sample count"));
    } catch (const std::length_error&) {
      return std::unexpected(Error::limit_exceeded("sample count"));
    }
    // Fragment samples are not covered by the durations in the headers, so the durations are
    // raised to the sum of the samples and never lowered.
    if (f.fragmented) {
      for (Track& t : f.tracks) {
        std::uint64_t total = 0;
        for (const Sample& s : t.samples) total = num::sat_add_u64(total, s.duration);
        t.media_duration = std::max(t.media_duration, total);
        if (t.timescale != 0 && f.timescale != 0) {
          // Converts from the track's timescale to the movie's: 96000 units at 48000 per second
          // become 96000 * 600 / 48000 = 1200 at 600. The product may need more than 64 bits.
          const unsigned __int128 d = (unsigned __int128)t.media_duration * f.timescale / t.timescale;
          const std::uint64_t d64 = d > kU64Max ? kU64Max : std::uint64_t(d);
          f.duration = std::max(f.duration, d64);
        }
      }
    }
  }

  for (Track& t : f.tracks) {
    try {
      // Runs after the fragment loop, the last place where samples are appended.
      t.finish_indexes();
    } catch (const std::bad_alloc&) {
      return std::unexpected(Error::limit_exceeded("sample count"));
    }
    if (t.sample_entries.empty() || t.samples.empty()) continue;
    auto* tc = t.sample_entries.front().config.get<codec::CodecConfig::Timecode>();
    if (!tc || t.samples.front().size < 4) continue;
    std::uint8_t b[4];
    // The first sample of a timecode track holds its starting frame number as a big-endian 32-bit
    // value; 00 01 51 80 is frame 86400. A failed read leaves start_frame empty and does not fail
    // the open.
    if (src.read_at(t.samples.front().offset, std::span(b, 4))) tc->start_frame = be32(b);
  }
  return f;
}

// Both indexes count from 0. Fragment samples may point beyond the end of the source, as their
// positions come straight from the file; read_range tests that here, on each read.
std::expected<std::vector<std::uint8_t>, Error> Mp4File::read_sample(const source::ByteSource& src, std::size_t track,
                                                                     std::size_t sample) const {
  if (track >= tracks.size()) return std::unexpected(Error::track_index(track));
  const auto& samples = tracks[track].samples;
  if (sample >= samples.size()) return std::unexpected(Error::sample_index(sample));
  const Sample& s = samples[sample];
  return read_range(src, s.offset, s.size);
}

}  // namespace zadoziv::isobmff::demux
