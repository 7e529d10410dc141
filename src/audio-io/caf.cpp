/*
 * Checks the chunk layout of a CAF file held in memory, without reading any audio. The walk goes
 * from chunk to chunk and carries forward what the description chunk said about packet sizes,
 * because that decides how a later packet table is read. Only a few definite contradictions give
 * an error; a layout the walk cannot follow ends it with success.
 */
#include "base/bytes.hpp"
#include "audio-io/preflight.hpp"

#include <fmt/format.h>

namespace zadoziv::caf {

using bytes::be16;
using bytes::be32;
using bytes::be64;

namespace {

AudioError larger(std::string_view what) {
  return AudioError::malformed(fmt::format("CAF {} is larger than the file", what));
}

// Subtracting from limit, rather than adding n to pos, keeps a huge n from wrapping round and
// passing.
bool fits(std::uint64_t pos, std::uint64_t n, std::uint64_t limit) { return pos <= limit && limit - pos >= n; }

}  // namespace

// Reads seven bits a byte, high bits first, until a byte has its top bit clear, and returns the
// value with the bytes used: 0x81 0x00 gives 128 and 2. Nine bytes hold 63 bits, so the shift
// loses nothing; a longer or cut-off number gives nullopt.
std::optional<std::pair<std::uint64_t, std::uint64_t>> varint(std::span<const std::uint8_t> b, std::uint64_t pos) {
  const std::uint64_t L = b.size();
  if (pos >= L) return std::nullopt;
  std::uint64_t v = 0;
  for (std::uint64_t n = 1; n <= 9; ++n) {
    if (pos + n - 1 >= L) return std::nullopt;
    const std::uint8_t c = b[pos + n - 1];
    v = (v << 7) | (c & 0x7F);
    if (!(c & 0x80)) return std::pair{v, n};
  }
  return std::nullopt;
}

AudioStatus check(std::span<const std::uint8_t> b, std::uint64_t pos) {
  const std::uint64_t L = b.size();
  if (!fits(pos, 6, L) || be16(b.data() + pos + 4) != 1) return {};
  bool first = true, desc_seen = false, var_bytes = false, var_frames = false;
  std::uint64_t p = pos + 8;
  for (;;) {
    if (!fits(p, 12, L)) return {};
    const std::uint8_t* type = b.data() + p;
    const auto size = static_cast<std::int64_t>(be64(b.data() + p + 4));
    const std::uint64_t c = p + 12;
    std::uint64_t length;
    if (bytes::id_is(type, "desc")) {
      if (size != 32) return {};
      var_bytes = fits(c, 20, L) && be32(b.data() + c + 16) == 0;
      var_frames = fits(c, 24, L) && be32(b.data() + c + 20) == 0;
      desc_seen = true;
      length = 32;
    } else if (bytes::id_is(type, "chan")) {
      if (size < 12 || !fits(c, 12, L) || first) return {};
      // The count in the chunk, not its declared size, sets the length: two descriptions give 12 +
      // 2 * 20 = 52 bytes.
      length = 12 + 20 * std::uint64_t{be32(b.data() + c + 8)};
    } else if (bytes::id_is(type, "pakt")) {
      if (size < 24 || !desc_seen) return {};
      if (!fits(c, 16, L)) return {};
      const auto packets = static_cast<std::int64_t>(be64(b.data() + c));
      const auto valid = static_cast<std::int64_t>(be64(b.data() + c + 8));
      if (packets < 0 || valid < 0) return {};
      const std::uint64_t table = c + 24;
      const std::uint64_t room = table <= L ? L - table : 0;
      // Each listed packet needs at least one byte of table, so this also bounds the loop below by
      // the file's size.
      if (static_cast<std::uint64_t>(packets) > room) return std::unexpected(larger("packet table"));
      if (!var_bytes && !var_frames) {
        if (packets != 0) return std::unexpected(AudioError::malformed("a constant bit rate CAF lists packets"));
        length = 24;
      } else {
        std::uint64_t q = table;
        for (std::int64_t i = 0; i < packets; ++i) {
          if (var_bytes) {
            auto v = varint(b, q);
            if (!v) return std::unexpected(larger("packet table"));
            if (v->first > L) return std::unexpected(larger("packet"));
            q += v->second;
          }
          if (var_frames) {
            auto v = varint(b, q);
            if (!v) return std::unexpected(larger("packet table"));
            q += v->second;
          }
        }
        // The next chunk is sought where the entries ended: sizes 128 and 5 take three bytes,
        // giving 24 + 3 = 27.
        length = q - c;
      }
    } else {
      if (bytes::id_is(type, "kuki") && size >= 0 && static_cast<std::uint64_t>(size) > (c <= L ? L - c : 0))
        return std::unexpected(larger("magic cookie"));
      // A data chunk of unknown length (-1) runs to the end of the file: nothing
      // follows it, so the walk ends there whether or not it comes first.
      if (first || size < 0) return {};
      length = static_cast<std::uint64_t>(size);
    }
    std::uint64_t next;
    if (__builtin_add_overflow(c, length, &next) || next >= L) return {};
    p = next;
    first = false;
  }
}

}  // namespace zadoziv::caf
