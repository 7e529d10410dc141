/*
 * Decodes big-endian fields and walks the boxes stored one after another in a slice. Boxes::next
 * parses a header at its position, checks the size against what is left, and steps over the whole
 * box; find drives that iteration until a type matches. Payloads are views into the caller's
 * slice, so the slice must outlive them. Nested boxes are not entered: a caller iterates over a
 * payload to go one level down.
 */
#include "video/isobmff/bytes.hpp"

#include <bit>
#include <cstring>

#include "base/bytes.hpp"

namespace zadoziv::isobmff::bytes {

using zadoziv::bytes::be32;
using zadoziv::bytes::be64;

std::string FourCc::to_string_lossy() const {
  std::string s;
  s.reserve(5);
  for (std::uint8_t c : b) {
    if (c >= 0x20 && c <= 0x7E) {
      s.push_back(char(c));
    } else if (c == 0xA9) {
      // U+00A9 takes two bytes in UTF-8, so the result can be longer than four bytes.
      s += "\xC2\xA9";
    } else {
      s.push_back('?');
    }
  }
  return s;
}

std::expected<std::int8_t, Error> Cur::i8() {
  auto v = u8();
  if (!v) return std::unexpected(v.error());
  // The signed reads keep the bit pattern of the unsigned ones: 0xFF becomes -1.
  return std::int8_t(*v);
}
std::expected<std::int16_t, Error> Cur::i16() {
  auto v = u16();
  if (!v) return std::unexpected(v.error());
  return std::int16_t(*v);
}
std::expected<std::int32_t, Error> Cur::i32() {
  auto v = u32();
  if (!v) return std::unexpected(v.error());
  return std::int32_t(*v);
}
std::expected<std::int64_t, Error> Cur::i64() {
  auto v = u64();
  if (!v) return std::unexpected(v.error());
  return std::int64_t(*v);
}
std::expected<double, Error> Cur::f64() {
  auto v = u64();
  if (!v) return std::unexpected(v.error());
  return std::bit_cast<double>(*v);
}
std::expected<FourCc, Error> Cur::fourcc() {
  auto v = u32();
  if (!v) return std::unexpected(v.error());
  return FourCc::from_u32(*v);
}
ByteSpan Cur::take_bytes(std::uint64_t n) {
  if (remaining() < n) {
    // Marks the cursor failed and moves it to the end, so later sticky reads of at least one byte
    // fail too and status() reports it.
    fail();
    return {};
  }
  ByteSpan s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}
std::expected<void, Error> Cur::status() const {
  // Only sticky reads set this flag; a failed checked read is reported by its own result alone.
  if (failed_) return std::unexpected(Error::truncated(context_));
  return {};
}
std::expected<ByteSpan, Error> Cur::bytes(std::uint64_t n) {
  if (remaining() < n) return std::unexpected(Error::truncated(context_));
  ByteSpan s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}
std::expected<void, Error> Cur::skip(std::uint64_t n) {
  if (remaining() < n) return std::unexpected(Error::truncated(context_));
  pos_ += n;
  return {};
}

std::expected<BoxHeader, Error> parse_box_header(ByteSpan data) {
  if (data.size() < 8) return std::unexpected(Error::truncated("box header"));
  BoxHeader h;
  const std::uint32_t size32 = be32(data.data());
  h.fourcc = FourCc::from_u32(be32(data.data() + 4));
  // A 32-bit size of 1 means that the real size follows the type as 64 bits, making the header 16
  // bytes. A size of 0 leaves h.size absent.
  if (size32 == 1) {
    if (data.size() < 16) return std::unexpected(Error::truncated("box header"));
    h.size = be64(data.data() + 8);
    h.header_len = 16;
  } else if (size32 == 0) {
    h.header_len = 8;
  } else {
    h.size = size32;
    h.header_len = 8;
  }
  if (h.fourcc == FourCc("uuid")) {
    // The user type follows whichever size form was used, so the header grows to 24 or 32 bytes.
    if (data.size() < h.header_len + 16) return std::unexpected(Error::truncated("box header"));
    UserType u;
    std::memcpy(u.data(), data.data() + h.header_len, 16);
    h.user_type = u;
    h.header_len += 16;
  }
  // The size counts the header too. Without this check the payload length in Boxes::next, size
  // minus header_len, would wrap; a uuid box of size 8 is refused, as its header takes 24.
  if (h.size && *h.size < h.header_len)
    return std::unexpected(Error::invalid("box '" + h.fourcc.to_string_lossy() + "' size " + std::to_string(*h.size) +
                                          " smaller than its header"));
  return h;
}

std::optional<std::expected<BoxRef, Error>> Boxes::next() {
  const std::uint64_t len = data_.size();
  if (finished_ || pos_ >= len) {
    finished_ = true;
    return std::nullopt;
  }
  const std::uint64_t remaining = len - pos_;
  ByteSpan rest = data_.subspan(pos_);
  // Fewer than eight bytes cannot hold a header. If they are all zero they count as padding and
  // end the iteration quietly; otherwise they are a truncated box.
  if (remaining < 8) {
    finished_ = true;
    for (std::uint8_t c : rest)
      if (c != 0) return std::expected<BoxRef, Error>(std::unexpected(Error::truncated("box header")));
    return std::nullopt;
  }
  auto h = parse_box_header(rest);
  if (!h) {
    finished_ = true;
    return std::expected<BoxRef, Error>(std::unexpected(h.error()));
  }
  const std::uint64_t size = h->size ? *h->size : remaining;
  if (size > remaining) {
    finished_ = true;
    return std::expected<BoxRef, Error>(
        std::unexpected(Error::invalid("box '" + h->fourcc.to_string_lossy() + "' size " + std::to_string(size) +
                                       " exceeds its container (" + std::to_string(remaining) + " bytes left)")));
  }
  // The size is at least the header's eight bytes, so each box moves the position forward and the
  // iteration ends. A plain box of size 24 has a 16-byte payload.
  pos_ += size;
  return std::expected<BoxRef, Error>(
      BoxRef{h->fourcc, h->user_type, rest.subspan(h->header_len, size - h->header_len)});
}

std::optional<ByteSpan> find(ByteSpan data, FourCc fourcc) {
  Boxes it(data);
  while (auto b = it.next()) {
    // A broken box before the match looks the same to the caller as a missing one, while a match
    // without content returns an empty span.
    if (!*b) return std::nullopt;
    if ((*b)->fourcc == fourcc) return (*b)->payload;
  }
  return std::nullopt;
}

}  // namespace zadoziv::isobmff::bytes
