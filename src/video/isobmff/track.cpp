// One trak box: headers, edit list, references, sample descriptions and the expansion
// of the sample tables into a flat list of samples.
#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/bytes.hpp"
#include "base/enum_table.hpp"
#include "base/numeric.hpp"
#include "base/try.hpp"
#include "video/isobmff/demux.hpp"

namespace zadoziv::isobmff::demux {

using zadoziv::bytes::be16;
using zadoziv::bytes::be32;
using zadoziv::bytes::be64;
using bytes::BoxRef;
using bytes::Boxes;

namespace {

constexpr std::uint64_t kMaxSamples = std::uint64_t(1) << 26;

struct MediaKindText {
  MediaKind kind;
  std::string_view name;
};
constexpr std::array<MediaKindText, 5> kMediaKinds{{
    {MediaKind::Video, "video"},
    {MediaKind::Audio, "audio"},
    {MediaKind::Timecode, "timecode"},
    {MediaKind::Text, "text"},
    {MediaKind::Other, "other"},
}};

Error stbl_short() { return Error::truncated("stbl child"); }

// A table of fixed-size entries after a 32-bit count at `count_at`.
struct Table {
  const std::uint8_t* data = nullptr;
  std::uint32_t count = 0;
};
// Checks that all entries lie inside the payload, so later reads below count need no bounds
// checks. The result points into the payload, which must outlive it.
std::expected<Table, Error> table(ByteSpan p, std::size_t count_at, std::size_t entry_size) {
  if (p.size() < count_at + 4) return std::unexpected(stbl_short());
  const std::uint32_t count = be32(&p[count_at]);
  const std::uint64_t avail = p.size() - (count_at + 4);
  if (std::uint64_t(count) * entry_size > avail) return std::unexpected(stbl_short());
  return Table{p.data() + count_at + 4, count};
}

// Walks runs of (count, value) forward; runs of count 0 are skipped; after the last run
// the value is 0.
class RunCursor {
 public:
  RunCursor() = default;
  explicit RunCursor(Table t) : t_(t) { settle(); }
  std::uint32_t value() const { return i_ < t_.count ? be32(t_.data + i_ * 8 + 4) : 0; }
  std::uint32_t left() const { return left_; }
  bool done() const { return i_ >= t_.count; }
  // n must not exceed left(), since the unsigned left_ is reduced unchecked. With runs (2, 1000),
  // (0, 7), (1, 500), single steps yield 1000, 1000, 500, and then the cursor is done.
  void advance(std::uint32_t n = 1) {
    if (i_ >= t_.count) return;
    left_ -= n;
    if (left_ == 0) {
      ++i_;
      settle();
    }
  }

 private:
  // Keeps left_ at least 1 until the cursor is done, so a single step cannot wrap it.
  void settle() {
    while (i_ < t_.count && (left_ = be32(t_.data + i_ * 8)) == 0) ++i_;
  }
  Table t_;
  std::uint32_t i_ = 0;
  std::uint32_t left_ = 0;
};

struct SizeTable {
  std::uint32_t constant = 0;
  const std::uint8_t* data = nullptr;
  unsigned field_bits = 32;
  // Needs data to be set and i below the sample count that read_stbl checked. Two 4-bit sizes
  // share a byte, high half first: 0x3A holds 3 for an even i and 10 for the odd one after it.
  std::uint32_t at(std::uint64_t i) const {
    switch (field_bits) {
      case 4: {
        const std::uint8_t b = data[i / 2];
        return (i & 1) ? (b & 0x0F) : (b >> 4);
      }
      case 8: return data[i];
      case 16: return be16(data + i * 2);
      default: return be32(data + i * 4);
    }
  }
};

// Filled by read_stbl before any sample is built, as the boxes may come in varied order. The
// tables are views into the payload; stss is a copy so that it can be sorted. An absent stss makes
// every sample sync, an empty one none.
struct StblTables {
  std::optional<Table> stts, ctts, stsc;
  bool have_sizes = false;
  SizeTable sizes;
  std::uint64_t sample_count = 0;
  std::optional<Table> chunks;
  unsigned chunk_width = 4;
  std::optional<std::vector<std::uint32_t>> stss;
};

// Three 5-bit letters, the first one highest, with 1 for 'a': 0x15C7 splits into 5, 14 and 7,
// which is eng. Below 0x400 the first letter is 0, so there is no packed code; of those values 0
// is taken as English.
std::string language_of(std::uint16_t v) {
  if (v < 0x400) return v == 0 ? "eng" : "und";
  std::string s(3, ' ');
  for (int i = 0; i < 3; ++i) {
    const unsigned c = ((v >> (10 - 5 * i)) & 31) + 0x60;
    if (c < 'a' || c > 'z') return "und";
    s[i] = char(c);
  }
  return s;
}

std::expected<void, Error> read_tkhd(ByteSpan p, Track& t) {
  if (p.size() < 4) return std::unexpected(Error::truncated("tkhd"));
  const bool v1 = p[0] == 1;
  const std::size_t pos = v1 ? 44 : 32;
  // One check covers the whole box, 84 bytes or 96 for version 1, whose 64-bit times push the
  // later fields from byte 32 to byte 44.
  if (p.size() < pos + 52) return std::unexpected(Error::truncated("tkhd"));
  t.enabled = (p[3] & 1) != 0;
  if (v1) {
    t.track_id = be32(&p[20]);
    t.track_duration = be64(&p[28]);
  } else {
    t.track_id = be32(&p[12]);
    t.track_duration = be32(&p[20]);
  }
  t.alternate_group = std::int16_t(be16(&p[pos + 2]));
  t.volume = std::int16_t(be16(&p[pos + 4]));
  for (int i = 0; i < 9; ++i) t.matrix[i] = std::int32_t(be32(&p[pos + 8 + i * 4]));
  // 16.16 fixed point; the shift drops the fraction, so 0x07800000 becomes 1920.
  t.width = be32(&p[pos + 44]) >> 16;
  t.height = be32(&p[pos + 48]) >> 16;
  return {};
}

std::expected<void, Error> read_elst(ByteSpan p, Track& t) {
  if (p.size() < 8) return std::unexpected(Error::truncated("elst"));
  const bool v1 = p[0] == 1;
  const std::uint32_t count = be32(&p[4]);
  const std::size_t esz = v1 ? 20 : 12;
  if (std::uint64_t(count) * esz > p.size() - 8) return std::unexpected(Error::truncated("elst"));
  t.edits.reserve(t.edits.size() + count);
  const std::uint8_t* e = p.data() + 8;
  for (std::uint32_t i = 0; i < count; ++i, e += esz) {
    Edit ed;
    if (v1) {
      ed.segment_duration = be64(e);
      ed.media_time = std::int64_t(be64(e + 8));
      ed.media_rate = std::int32_t(be32(e + 16));
    } else {
      ed.segment_duration = be32(e);
      // The cast to signed 32 bits comes before the widening, so 0xFFFFFFFF becomes -1, the value
      // apply_edit_shift takes as an empty edit.
      ed.media_time = std::int32_t(be32(e + 4));
      ed.media_rate = std::int32_t(be32(e + 8));
    }
    t.edits.push_back(ed);
  }
  return {};
}

void read_tref(ByteSpan p, Track& t) {
  Boxes it(p);
  while (auto b = it.next()) {
    if (!*b) break;
    std::vector<std::uint32_t> ids;
    const ByteSpan d = (*b)->payload;
    ids.reserve(d.size() / 4);
    for (std::size_t i = 0; i + 4 <= d.size(); i += 4) ids.push_back(be32(&d[i]));
    t.references.emplace_back((*b)->fourcc, std::move(ids));
  }
}

std::expected<void, Error> read_mdhd(ByteSpan p, Track& t) {
  if (p.size() < 4) return std::unexpected(Error::truncated("mdhd"));
  std::uint16_t lang;
  if (p[0] == 1) {
    if (p.size() < 34) return std::unexpected(Error::truncated("mdhd"));
    t.timescale = be32(&p[20]);
    t.media_duration = be64(&p[24]);
    lang = be16(&p[32]);
  } else {
    if (p.size() < 22) return std::unexpected(Error::truncated("mdhd"));
    t.timescale = be32(&p[12]);
    t.media_duration = be32(&p[16]);
    lang = be16(&p[20]);
  }
  t.language = language_of(lang);
  return {};
}

std::expected<void, Error> read_hdlr(ByteSpan p, Track& t) {
  if (p.size() < 24) return std::unexpected(Error::truncated("hdlr"));
  t.handler = FourCc::from_u32(be32(&p[8]));
  // A first byte equal to the number of bytes after it marks a counted string, as in 05 followed
  // by Video. Otherwise the name runs to the first zero byte, or to the end of the payload if
  // there is none.
  ByteSpan name = p.subspan(24);
  if (name.empty()) {
    t.handler_name.clear();
  } else if (name.size() >= 2 && name[0] == name.size() - 1) {
    t.handler_name = codec::utf8_lossy(name.subspan(1));
  } else {
    const auto z = std::find(name.begin(), name.end(), 0);
    t.handler_name = codec::utf8_lossy(name.first(std::size_t(z - name.begin())));
  }
  return {};
}

// Splits the payload into one byte string for each group description. Version 0 stores no lengths,
// so everything after the count becomes a single entry. Later versions give one default length or,
// when that is 0, a 32-bit length before each entry.
std::expected<std::vector<std::vector<std::uint8_t>>, Error> read_sgpd_entries(ByteSpan p, std::uint8_t version) {
  std::size_t at;
  std::uint32_t default_len = 0;
  if (version == 0) {
    at = 8;
  } else if (version == 1) {
    if (p.size() < 12) return std::unexpected(stbl_short());
    default_len = be32(&p[8]);
    at = 12;
  } else {
    if (p.size() < 16) return std::unexpected(stbl_short());
    default_len = be32(&p[8]);
    at = 16;
  }
  if (p.size() < at + 4) return std::unexpected(stbl_short());
  const std::uint32_t count = be32(&p[at]);
  std::size_t pos = at + 4;
  std::vector<std::vector<std::uint8_t>> out;
  // Nothing is reserved from count, which has not been checked against the payload. Each round
  // consumes at least one byte or leaves the loop, so the payload size bounds the work.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t len = default_len;
    if (version != 0 && default_len == 0) {
      if (p.size() - pos < 4) return std::unexpected(stbl_short());
      len = be32(&p[pos]);
      pos += 4;
    }
    if (len == 0) {
      out.emplace_back(p.begin() + pos, p.end());
      break;
    }
    if (p.size() - pos < len) return std::unexpected(stbl_short());
    out.emplace_back(p.begin() + pos, p.begin() + pos + len);
    pos += len;
  }
  return out;
}

struct Sbgp {
  FourCc type;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
};

// Gathers the child boxes without building samples yet. A table that appears twice replaces the
// earlier one, while sample entries add up. t.handler must already be set, because the sample
// entry parser takes it.
std::expected<void, Error> read_stbl(ByteSpan stbl, const MovieContext& movie, std::uint64_t source_len, Track& t,
                                     StblTables& tb) {
  std::vector<std::pair<FourCc, std::vector<std::vector<std::uint8_t>>>> sgpd;
  std::vector<Sbgp> sbgp;
  Boxes it(stbl);
  while (auto next = it.next()) {
    if (!*next) return std::unexpected(next->error());
    const BoxRef& b = **next;
    const ByteSpan p = b.payload;
    const FourCc f = b.fourcc;
    if (f == FourCc("stsd")) {
      ZADOZIV_TRY(auto tab, table(p, 4, 8));
      Boxes entries(p.subspan(8));
      for (std::uint32_t i = 0; i < tab.count; ++i) {
        auto e = entries.next();
        if (!e) break;
        if (!*e) return std::unexpected(e->error());
        ZADOZIV_TRY(auto se, codec::parse_sample_entry((*e)->fourcc, (*e)->payload, t.handler, movie.quicktime));
        t.sample_entries.push_back(std::move(se));
      }
    } else if (f == FourCc("stts")) {
      ZADOZIV_TRY(tb.stts, table(p, 4, 8));
    } else if (f == FourCc("ctts")) {
      ZADOZIV_TRY(tb.ctts, table(p, 4, 8));
    } else if (f == FourCc("stsc")) {
      ZADOZIV_TRY(tb.stsc, table(p, 4, 12));
    } else if (f == FourCc("stsz")) {
      if (p.size() < 12) return std::unexpected(stbl_short());
      const std::uint32_t constant = be32(&p[4]);
      std::uint64_t count = be32(&p[8]);
      tb.sizes = SizeTable{};
      tb.have_sizes = true;
      if (constant == 0) {
        ZADOZIV_TRY(auto tab, table(p, 8, 4));
        tb.sizes.data = tab.data;
        tb.sizes.field_bits = 32;
      } else {
        tb.sizes.constant = constant;
        // With one constant size there is no table to bound the count, so the source length does:
        // a source of 1,000,000 bytes holds at most 250,000 samples of 4 bytes.
        count = std::min<std::uint64_t>(count, source_len / constant);
      }
      tb.sample_count = count;
    } else if (f == FourCc("stz2")) {
      if (p.size() < 12) return std::unexpected(stbl_short());
      const unsigned fs = p[7];
      if (fs != 4 && fs != 8 && fs != 16) return std::unexpected(Error::invalid("stz2 field size " + std::to_string(fs)));
      const std::uint64_t count = be32(&p[8]);
      if ((std::uint64_t(fs) * count + 7) / 8 > p.size() - 12) return std::unexpected(Error::truncated("stz2"));
      tb.sizes = SizeTable{0, p.data() + 12, fs};
      tb.have_sizes = true;
      tb.sample_count = count;
    } else if (f == FourCc("stco")) {
      ZADOZIV_TRY(tb.chunks, table(p, 4, 4));
      tb.chunk_width = 4;
    } else if (f == FourCc("co64")) {
      ZADOZIV_TRY(tb.chunks, table(p, 4, 8));
      tb.chunk_width = 8;
    } else if (f == FourCc("stss")) {
      ZADOZIV_TRY(auto tab, table(p, 4, 4));
      std::vector<std::uint32_t> v(tab.count);
      for (std::uint32_t i = 0; i < tab.count; ++i) v[i] = be32(tab.data + i * 4);
      // expand_samples walks this list once, in step with the sample numbers, and would miss sync
      // samples that are out of order.
      if (!std::is_sorted(v.begin(), v.end())) std::sort(v.begin(), v.end());
      tb.stss = std::move(v);
    } else if (f == FourCc("sdtp")) {
      if (p.size() < 4) return std::unexpected(stbl_short());
      t.sample_dependencies.assign(p.begin() + 4, p.end());
    } else if (f == FourCc("sgpd")) {
      if (p.size() < 8) return std::unexpected(stbl_short());
      const FourCc type = FourCc::from_u32(be32(&p[4]));
      ZADOZIV_TRY(auto entries, read_sgpd_entries(p, p[0]));
      auto found = std::find_if(sgpd.begin(), sgpd.end(), [&](const auto& e) { return e.first == type; });
      if (found != sgpd.end()) {
        found->second = std::move(entries);
      } else {
        sgpd.emplace_back(type, std::move(entries));
      }
    } else if (f == FourCc("sbgp")) {
      if (p.size() < 8) return std::unexpected(stbl_short());
      Sbgp g;
      g.type = FourCc::from_u32(be32(&p[4]));
      ZADOZIV_TRY(auto tab, table(p, p[0] == 1 ? 12 : 8, 8));
      g.entries.reserve(tab.count);
      for (std::uint32_t i = 0; i < tab.count; ++i)
        g.entries.emplace_back(be32(tab.data + i * 8), be32(tab.data + i * 8 + 4));
      sbgp.push_back(std::move(g));
    }
  }
  // Joined only after the walk, as either box may come first. A mapping without a description of
  // its type keeps an empty list.
  for (Sbgp& g : sbgp) {
    SampleGroup sg;
    sg.grouping_type = g.type;
    sg.entries = std::move(g.entries);
    auto found = std::find_if(sgpd.begin(), sgpd.end(), [&](const auto& e) { return e.first == g.type; });
    if (found != sgpd.end()) sg.descriptions = std::move(found->second);
    t.sample_groups.push_back(std::move(sg));
  }
  return {};
}

// Sets presentation_offset from the edits up to the first non-empty one; later edits have no part
// in it. Empty edits delay the track, and media_time is where presentation starts in the media.
// With 500 empty units at movie timescale 1000, track timescale 48000 and media_time 1024, the
// shift is 24000 and the offset 22976. Without a non-empty edit the offset stays as it was.
void apply_edit_shift(Track& t, std::uint32_t movie_timescale) {
  __int128 empty = 0;
  for (const Edit& e : t.edits) {
    if (e.media_time == -1) {
      empty += e.segment_duration;
      continue;
    }
    std::int64_t shift = 0;
    if (movie_timescale != 0) {
      const __int128 v = empty * t.timescale / movie_timescale;
      shift = v >= (__int128(1) << 63) ? std::numeric_limits<std::int64_t>::max() : std::int64_t(v);
    }
    t.presentation_offset = num::sat_sub(shift, e.media_time);
    return;
  }
}

// Walks the chunks with their governing stsc entries.
struct ChunkWalk {
  Table stsc;
  std::uint32_t entry = 0;
  // The entry that governs a chunk (1-based); chunks must be visited in order.
  const std::uint8_t* governing(std::uint64_t chunk) {
    while (entry + 1 < stsc.count && be32(stsc.data + (entry + 1) * 12) <= chunk) ++entry;
    return stsc.data + entry * 12;
  }
};

// How many samples the chunks can hold at most, as stsc describes them.
std::uint64_t describable_samples(const Table& stsc, std::uint64_t chunk_count) {
  // For 5 chunks, with entries that start at chunk 1 with 10 samples and at chunk 4 with 6, this
  // adds 3 * 10 + 2 * 6 = 42.
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < stsc.count; ++i) {
    // The first entry counts from chunk 1 whatever it states, as in ChunkWalk; otherwise the bound
    // could fall below what expand_samples can produce.
    const std::uint64_t first = i == 0 ? 1 : be32(stsc.data + i * 12);
    const std::uint64_t next = i + 1 < stsc.count ? be32(stsc.data + (i + 1) * 12) : chunk_count + 1;
    const std::uint64_t end = std::min(next, chunk_count + 1);
    if (end <= first) continue;
    const std::uint64_t per_chunk = be32(stsc.data + i * 12 + 4);
    const unsigned __int128 n = (unsigned __int128)(end - first) * per_chunk;
    total = num::sat_add_u64(total, n > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                            : std::uint64_t(n));
  }
  return total;
}

std::uint64_t chunk_offset(const StblTables& tb, std::uint64_t i) {
  return tb.chunk_width == 8 ? be64(tb.chunks->data + i * 8) : be32(tb.chunks->data + i * 4);
}

// Merges the tables into a list in decode order. The run cursors, the sync list and the time carry
// on across chunks, while the file offset restarts at each chunk. limit is what the caller
// reserved and charged, so the list never outgrows it; it is also at most sample_count, which
// keeps the size lookup in range.
void expand_samples(Track& t, const StblTables& tb, std::uint64_t limit) {
  ChunkWalk walk{*tb.stsc};
  RunCursor stts = tb.stts ? RunCursor(*tb.stts) : RunCursor();
  RunCursor ctts = tb.ctts ? RunCursor(*tb.ctts) : RunCursor();
  const std::vector<std::uint32_t>* stss = tb.stss ? &*tb.stss : nullptr;
  std::size_t stss_i = 0;
  std::int64_t time = 0;
  std::uint64_t n = 0;
  const std::uint64_t chunk_count = tb.chunks->count;
  for (std::uint64_t chunk = 1; chunk <= chunk_count && n < limit; ++chunk) {
    const std::uint8_t* e = walk.governing(chunk);
    const std::uint32_t per_chunk = be32(e + 4);
    const std::uint32_t sdi = be32(e + 8);
    std::uint64_t offset = chunk_offset(tb, chunk - 1);
    for (std::uint32_t k = 0; k < per_chunk && n < limit; ++k, ++n) {
      Sample s;
      s.size = tb.sizes.data ? tb.sizes.at(n) : tb.sizes.constant;
      // When stts ends early this is 0, and the samples that follow all share one dts.
      s.duration = stts.value();
      stts.advance();
      // Read as signed whatever the version of the box, so a stored 0xFFFFFFFF puts cts one unit
      // before dts.
      const std::int32_t off = std::int32_t(ctts.value());
      ctts.advance();
      if (!stss) {
        s.sync = true;
      } else {
        // stss counts samples from 1. Both sides only rise, so one pass is enough, and the loop
        // steps over duplicates.
        const std::uint64_t number = n + 1;
        while (stss_i < stss->size() && (*stss)[stss_i] < number) ++stss_i;
        s.sync = stss_i < stss->size() && (*stss)[stss_i] == number;
      }
      s.offset = offset;
      s.dts = time;
      s.cts = num::sat_add(time, off);
      s.description_index = sdi;
      t.samples.push_back(s);
      offset = num::sat_add_u64(offset, s.size);
      time = num::sat_add(time, s.duration);
    }
  }
}

// Makes one Sample of each non-empty chunk, which keeps the list far shorter than one entry for
// each audio frame. A chunk of 1024 frames of 16-bit stereo with an stts delta of 1 becomes a
// Sample of size 4096 and duration 1024. sample_entries must not be empty.
void expand_pcm_chunks(Track& t, const StblTables& tb, const codec::PcmFormat& pcm) {
  const codec::AudioEntry* audio = t.sample_entries.front().audio ? &*t.sample_entries.front().audio : nullptr;
  std::uint64_t frame_bytes = tb.sizes.constant;
  // A constant below 2 is not taken as the frame size, which comes from the format instead: 24
  // bits on 2 channels give 3 * 2 = 6 bytes.
  if (frame_bytes < 2) frame_bytes = std::uint64_t((pcm.bits + 7) / 8) * std::max<std::uint32_t>(pcm.channels, 1);
  ChunkWalk walk{*tb.stsc};
  RunCursor stts = tb.stts ? RunCursor(*tb.stts) : RunCursor();
  std::uint64_t left = tb.sample_count;
  std::int64_t time = 0;
  const std::uint64_t chunk_count = tb.chunks->count;
  constexpr std::uint64_t kU32 = 0xFFFFFFFFu;
  for (std::uint64_t chunk = 1; chunk <= chunk_count && left > 0; ++chunk) {
    const std::uint8_t* e = walk.governing(chunk);
    const std::uint64_t n = std::min<std::uint64_t>(be32(e + 4), left);
    if (n == 0) continue;
    std::uint64_t duration = 0;
    // Takes as much of a run as it can at once, so the cost follows the number of runs and not of
    // frames. Frames past the end of stts add no duration.
    for (std::uint64_t todo = n; todo > 0 && !stts.done();) {
      const std::uint32_t take = std::uint32_t(std::min<std::uint64_t>(todo, stts.left()));
      const unsigned __int128 d = (unsigned __int128)take * stts.value();
      duration = num::sat_add_u64(duration, d > kU32 * kU32 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(d));
      stts.advance(take);
      todo -= take;
    }
    unsigned __int128 size;
    // A version 1 entry states its packing, so the size follows from whole packets: 4096 samples
    // at 64 per packet and 68 bytes per frame give 64 * 68 = 4352.
    if (audio && audio->version == 1 && audio->samples_per_packet != 0 && audio->bytes_per_frame != 0) {
      size = (unsigned __int128)(n / audio->samples_per_packet) * audio->bytes_per_frame;
    } else {
      size = (unsigned __int128)n * frame_bytes;
    }
    Sample s;
    s.offset = chunk_offset(tb, chunk - 1);
    s.dts = s.cts = time;
    s.size = std::uint32_t(std::min<unsigned __int128>(size, kU32));
    s.duration = std::uint32_t(std::min<std::uint64_t>(duration, kU32));
    s.description_index = be32(e + 8);
    s.sync = true;
    t.samples.push_back(s);
    // Time moves on by the full duration and not by the 32-bit one kept in the sample, so a
    // clamped chunk does not shift those after it.
    time = num::sat_add(time, std::int64_t(std::min<std::uint64_t>(duration, std::numeric_limits<std::int64_t>::max())));
    left -= n;
  }
}

// Charges the budget, reserves and builds the samples of the tables.
std::expected<void, Error> build_samples(Track& t, const StblTables& tb, SampleBudget& budget) {
  // A track without these tables is accepted and keeps an empty list. The code below relies on
  // them being present and non-empty.
  if (tb.sample_count == 0 || !tb.chunks || tb.chunks->count == 0 || !tb.stsc || tb.stsc->count == 0) return {};
  std::uint32_t prev = 0;
  for (std::uint32_t i = 0; i < tb.stsc->count; ++i) {
    const std::uint32_t first = be32(tb.stsc->data + i * 12);
    // ChunkWalk and describable_samples compare neighbouring entries, so they need strictly rising
    // values.
    if (first == 0 || (i > 0 && first <= prev))
      return std::unexpected(Error::invalid("stsc first_chunk values are not increasing from 1"));
    prev = first;
  }
  // Stays null unless the first sample entry describes PCM and the samples have one constant size.
  // When set, the list gets one entry for each chunk in place of one for each sample.
  const codec::PcmFormat* pcm = nullptr;
  if (!t.sample_entries.empty() && tb.sizes.constant != 0 && !tb.sizes.data)
    pcm = t.sample_entries.front().config.get<codec::PcmFormat>();
  const std::uint64_t chunk_count = tb.chunks->count;
  try {
    if (pcm) {
      if (chunk_count > kMaxSamples) return std::unexpected(Error::limit_exceeded("chunk count"));
      // Each chunk that gets an entry uses up at least one sample, so the smaller of the two
      // counts is enough.
      const std::uint64_t reserve = std::min(chunk_count, tb.sample_count);
      if (!budget.take(reserve)) return std::unexpected(Error::limit_exceeded("chunk count"));
      t.samples.reserve(reserve);
      t.chunk_samples = true;
      expand_pcm_chunks(t, tb, *pcm);
      budget.give_back(reserve - t.samples.size());
    } else {
      if (tb.sample_count > kMaxSamples) return std::unexpected(Error::limit_exceeded("sample count"));
      // Both counts come from the file, so the smaller one sets the charge and the reservation: a
      // sample_count of a million with chunks that hold 42 reserves 42.
      const std::uint64_t reserve = std::min(tb.sample_count, describable_samples(*tb.stsc, chunk_count));
      if (!budget.take(reserve)) return std::unexpected(Error::limit_exceeded("sample count"));
      t.samples.reserve(reserve);
      expand_samples(t, tb, reserve);
      budget.give_back(reserve - t.samples.size());
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::limit_exceeded(pcm ? "chunk count" : "sample count"));
  } catch (const std::length_error&) {
    return std::unexpected(Error::limit_exceeded(pcm ? "chunk count" : "sample count"));
  }
  return {};
}

// Finds the child boxes first and then reads them in a fixed order, whatever their order in the
// file, because the handler has to be known before read_stbl parses sample entries. If a box
// occurs twice, the last one counts.
std::expected<void, Error> read_mdia(ByteSpan mdia, const MovieContext& movie, std::uint64_t source_len, Track& t,
                                     SampleBudget& budget) {
  std::optional<ByteSpan> mdhd, hdlr, minf;
  Boxes it(mdia);
  while (auto next = it.next()) {
    if (!*next) return std::unexpected(next->error());
    const BoxRef& b = **next;
    if (b.fourcc == FourCc("mdhd")) mdhd = b.payload;
    else if (b.fourcc == FourCc("hdlr")) hdlr = b.payload;
    else if (b.fourcc == FourCc("minf")) minf = b.payload;
  }
  if (mdhd) ZADOZIV_CHECK(read_mdhd(*mdhd, t));
  if (hdlr) ZADOZIV_CHECK(read_hdlr(*hdlr, t));
  t.kind = media_kind(t.handler);
  if (!minf) return {};
  const auto stbl = bytes::find(*minf, FourCc("stbl"));
  if (!stbl) return {};
  StblTables tb;
  ZADOZIV_CHECK(read_stbl(*stbl, movie, source_len, t, tb));
  return build_samples(t, tb, budget);
}

}  // namespace

std::string_view kind_name(MediaKind kind) {
  if (const auto* k = enum_table::by_value(kMediaKinds, &MediaKindText::kind, kind)) return k->name;
  return "other";
}

MediaKind media_kind(FourCc h) {
  if (h == FourCc("vide")) return MediaKind::Video;
  if (h == FourCc("soun")) return MediaKind::Audio;
  if (h == FourCc("tmcd")) return MediaKind::Timecode;
  if (h == FourCc("text") || h == FourCc("sbtl") || h == FourCc("subt") || h == FourCc("clcp")) return MediaKind::Text;
  return MediaKind::Other;
}

// Reads the headers as the boxes come and mdia after the walk. The index lists of the track are
// left to a separate call of finish_indexes.
std::expected<Track, Error> parse_trak(ByteSpan payload, const MovieContext& movie, std::uint64_t source_len) {
  SampleBudget own;
  SampleBudget& budget = movie.budget ? *movie.budget : own;
  Track t;
  std::optional<ByteSpan> mdia;
  Boxes it(payload);
  while (auto next = it.next()) {
    if (!*next) return std::unexpected(next->error());
    const BoxRef& b = **next;
    if (b.fourcc == FourCc("tkhd")) {
      ZADOZIV_CHECK(read_tkhd(b.payload, t));
    } else if (b.fourcc == FourCc("edts")) {
      if (auto elst = bytes::find(b.payload, FourCc("elst"))) ZADOZIV_CHECK(read_elst(*elst, t));
    } else if (b.fourcc == FourCc("tref")) {
      read_tref(b.payload, t);
    } else if (b.fourcc == FourCc("mdia")) {
      mdia = b.payload;
    }
  }
  if (!mdia) return std::unexpected(Error::invalid("trak without mdia"));
  ZADOZIV_CHECK(read_mdia(*mdia, movie, source_len, t, budget));
  // Has to come last, since it needs the edits from edts and the timescale from mdhd.
  apply_edit_shift(t, movie.timescale);
  return t;
}

// Rebuilds both index lists from samples, so it has to run again after samples change.
void Track::finish_indexes() {
  const std::size_t n = samples.size();
  sync_samples.clear();
  presentation_order.clear();
  std::size_t syncs = 0;
  for (const Sample& s : samples) syncs += s.sync;
  sync_samples.reserve(syncs);
  for (std::size_t i = 0; i < n; ++i)
    if (samples[i].sync) sync_samples.push_back(std::uint32_t(i));
  presentation_order.resize(n);
  // While cts never falls, the plain order stands and the sort is spared. Otherwise the stable
  // sort keeps decode order among equal times: cts 0, 3, 1, 2 gives the order 0, 2, 3, 1.
  bool sorted = true;
  for (std::size_t i = 0; i < n; ++i) {
    presentation_order[i] = std::uint32_t(i);
    if (i > 0 && samples[i].cts < samples[i - 1].cts) sorted = false;
  }
  if (!sorted)
    std::stable_sort(presentation_order.begin(), presentation_order.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return samples[a].cts < samples[b].cts; });
}

// Gives the last sync sample at or before index: with sync samples 0, 30 and 60, both 30 and 45
// give 30. If there is none that early the answer is 0, whether or not sample 0 is sync.
// finish_indexes must have filled sync_samples, in the rising order that the binary search needs.
std::uint32_t Track::sync_sample_before(std::size_t index) const {
  const auto it = std::upper_bound(sync_samples.begin(), sync_samples.end(), index,
                                   [](std::size_t v, std::uint32_t e) { return v < e; });
  if (it == sync_samples.begin()) return 0;
  return *(it - 1);
}

// The result is in track timescale units and is negative for samples that lie before the start set
// by the edit list.
std::int64_t Track::presentation_time(const Sample& s) const { return num::sat_add(s.cts, presentation_offset); }

}  // namespace zadoziv::isobmff::demux
