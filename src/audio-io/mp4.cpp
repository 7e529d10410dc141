/*
 * Walks the boxes of an MP4 file held in memory and compares their sizes and table counts with the
 * bytes present. atoms calls itself for container boxes, with a Level that decides which types
 * matter, and hands sample tables to counted_table, table and sample_sizes. Those functions answer
 * true when the structure fits, false when it is cut short or inconsistent, and an error when a
 * checked size or count needs more than the file holds.
 */
#include "base/bytes.hpp"
#include "audio-io/preflight.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zadoziv::mp4 {

using bytes::be32;
using bytes::be64;

namespace {

AudioError larger(std::string_view what) {
  return AudioError::malformed(fmt::format("MP4 {} is larger than the file", what));
}

// The box type as text, each byte that is not printable ASCII and not part of valid
// UTF-8 replaced by U+FFFD.
std::string type_text(const std::uint8_t* p) {
  std::string s;
  std::size_t i = 0;
  while (i < 4) {
    const std::uint8_t c = p[i];
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Continuation bytes the lead byte calls for, 0 if it cannot start a sequence. E2 82 41 42
    // needs two but has one, so it becomes one U+FFFD followed by "AB".
    std::size_t need = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    std::size_t j = i + 1;
    while (j < 4 && j - i <= need && (p[j] & 0xC0) == 0x80) ++j;
    bool ok = need > 0 && j - i == need + 1;
    if (ok) {
      // Overlong forms and surrogates are not valid.
      const std::uint8_t d = p[i + 1];
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
        ok = false;
    }
    if (ok) {
      s.append(reinterpret_cast<const char*>(p + i), j - i);
      i = j;
    } else {
      s += "\xEF\xBF\xBD";
      // The longest valid prefix counts as one replaced sequence.
      std::size_t k = i + 1;
      if (need > 0)
        while (k < 4 && k - i <= need && (p[k] & 0xC0) == 0x80) ++k;
      i = k;
    }
  }
  return s;
}

// Testing pos first keeps limit - pos from wrapping, and the sum pos + n, which could overflow, is
// never formed.
bool fits(std::uint64_t pos, std::uint64_t n, std::uint64_t limit) { return pos <= limit && limit - pos >= n; }

// Table of entries of `esize` bytes after 4 bytes of version and flags and a count.
AudioResult<bool> counted_table(std::span<const std::uint8_t> b, std::uint64_t contents, std::uint64_t box_end,
                                std::uint64_t esize) {
  const std::uint64_t L = b.size();
  if (!fits(contents, 8, L)) return false;
  const std::uint64_t count = be32(b.data() + contents + 4);
  const std::uint64_t after = contents + 8;
  // The product cannot overflow: count is below 2^32 and the callers pass an esize of 4 or 8.
  if (count * esize > L - after) return std::unexpected(larger("sample table"));
  return after + count * esize <= box_end;
}

bool is(const std::uint8_t* p, const char* id) { return bytes::id_is(p, id); }

}  // namespace

// Here count_pos is the position of the count itself, so the caller skips version and flags.
// Entries take 12 bytes.
AudioResult<bool> table(std::span<const std::uint8_t> b, std::uint64_t count_pos, std::uint64_t box_end) {
  const std::uint64_t L = b.size();
  if (!fits(count_pos, 4, L)) return false;
  const std::uint64_t count = be32(b.data() + count_pos);
  const std::uint64_t after = count_pos + 4;
  if (count * 12 > L - after) return std::unexpected(larger("sample table"));
  return after + count * 12 <= box_end;
}

AudioResult<bool> sample_sizes(std::span<const std::uint8_t> b, std::uint64_t contents, std::uint64_t box_end) {
  const std::uint64_t L = b.size();
  if (!fits(contents, 12, L)) return false;
  const std::uint64_t size = be32(b.data() + contents + 4);
  const std::uint64_t count = be32(b.data() + contents + 8);
  if (size > L) return std::unexpected(larger("sample"));
  // A nonzero size is shared by all samples, so there is no table to check and the count is
  // ignored.
  if (size != 0) return true;
  const std::uint64_t first = contents + 12;
  if (count * 4 > L - first) return std::unexpected(larger("sample table"));
  const std::uint64_t end = std::min(box_end, L);
  // Whole entries inside both box and file; the comparison avoids wrapping when the box ends
  // before its table. With 10 bytes left in the box and a count of 5, two entries are checked,
  // then 20 > 10 gives false.
  const std::uint64_t inside = end > first ? std::min((end - first) / 4, count) : 0;
  for (std::uint64_t i = 0; i < inside; ++i)
    if (be32(b.data() + first + 4 * i) > L) return std::unexpected(larger("sample"));
  return first + count * 4 <= box_end;
}

AudioResult<bool> atoms(std::span<const std::uint8_t> b, std::uint64_t start, std::uint64_t end, Level level) {
  const std::uint64_t L = b.size();
  std::uint64_t pos = start;
  while (pos < end) {
    if (!fits(pos, 8, L)) return false;
    std::uint64_t size = be32(b.data() + pos);
    const std::uint8_t* type = b.data() + pos + 4;
    std::uint64_t header = 8;
    const bool open_ended = size == 0;
    if (size == 1) {
      if (!fits(pos, 16, L)) return false;
      size = be64(b.data() + pos + 8);
      header = 16;
    } else if (open_ended) {
      // A box of size 0 runs to the end of its parent. Its contents count as empty here, and next
      // becomes end, which stops the loop.
      size = header;
    }
    // Keeps pos moving forward, so the loop must end.
    if (size < header) return false;
    const std::uint64_t contents = pos + header;
    std::uint64_t box_end;
    const bool overflow = __builtin_add_overflow(pos, size, &box_end);
    // Clamped to the file, not to the parent's end: an overrunning box is still searched for
    // errors before it yields false.
    const std::uint64_t contents_end = overflow ? L : std::min(box_end, L);
    const std::uint64_t next = open_ended ? end : box_end;

    // Nested walks and table checks.
    std::optional<AudioResult<bool>> r;
    // Each nested walk moves to a deeper level, so recursion from Top is at most six calls deep.
    const auto walk = [&](std::uint64_t from, Level l) { r = atoms(b, from, contents_end, l); };
    const auto exceeds = [&] { return size > L - pos; };
    switch (level) {
      case Level::Top:
        if (is(type, "moov")) walk(contents, Level::Movie);
        else if (is(type, "meta")) walk(contents + 4, Level::Metadata);
        break;
      case Level::UserData:
        // Skips the 4 bytes of version and flags before the child boxes.
        if (is(type, "meta")) walk(contents + 4, Level::Metadata);
        break;
      case Level::Movie:
        if (is(type, "trak")) walk(contents, Level::Track);
        else if (is(type, "udta")) walk(contents, Level::UserData);
        break;
      case Level::Track:
        if (is(type, "mdia")) walk(contents, Level::Media);
        break;
      case Level::Media:
        if (is(type, "minf")) walk(contents, Level::MediaInfo);
        else if (is(type, "hdlr") && exceeds())
          return std::unexpected(larger(fmt::format("`{}` atom", type_text(type))));
        break;
      case Level::MediaInfo:
        if (is(type, "stbl")) walk(contents, Level::SampleTable);
        break;
      case Level::SampleTable:
        if (is(type, "stco")) r = counted_table(b, contents, contents_end, 4);
        else if (is(type, "co64")) r = counted_table(b, contents, contents_end, 8);
        else if (is(type, "stts")) r = counted_table(b, contents, contents_end, 8);
        else if (is(type, "stsc")) r = table(b, contents + 4, contents_end);
        else if (is(type, "stsz")) r = sample_sizes(b, contents, contents_end);
        break;
      case Level::Metadata:
        if (is(type, "ilst")) walk(contents, Level::ItemList);
        break;
      case Level::ItemList:
        walk(contents, Level::Item);
        break;
      case Level::Item:
        if ((is(type, "data") || is(type, "mean") || is(type, "name")) && exceeds())
          return std::unexpected(larger(fmt::format("`{}` atom", type_text(type))));
        break;
    }
    // The nested result goes first, so an error inside a box wins over the false for its own
    // overrun. A wrapped box_end could look small, hence the separate overflow test.
    if (r) {
      if (!*r) return std::unexpected(r->error());
      if (!**r || (overflow && !open_ended) || next > end) return false;
    } else if ((overflow && !open_ended) || next > end) {
      return false;
    }
    pos = next;
  }
  return true;
}

}  // namespace zadoziv::mp4
