/*
 * Builds and splits each field one byte at a time with shifts, so results are the same on a host
 * of either byte order and p needs no alignment. The loads and stores check no bounds: the caller
 * guarantees that the field's full width lies at p. The put functions grow the vector instead, so
 * a header can be built front to back.
 */
#pragma once
// Byte-order loads and stores for file parsers and header builders: big- and
// little-endian fields read from raw bytes, and appended to or written into buffers.

#include <cstdint>
#include <cstring>
#include <vector>

namespace zadoziv::bytes {

// Both bytes promote to int before the shift, so nothing is lost: bytes 34 12 (hex) give 0x1234.
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t le24(const std::uint8_t* p) {
  // The top 8 bits of the result stay zero, so FF FF FF reads as 16777215 and not as -1.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}
inline std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned first; a byte of 0x80 or more shifted by 24 as an int would
  // reach the sign bit.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }

inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t be24(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]);
}
inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
inline std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

// Stores into memory the caller has sized.
inline void store_le16(std::uint8_t* p, std::uint16_t x) {
  p[0] = static_cast<std::uint8_t>(x);
  p[1] = static_cast<std::uint8_t>(x >> 8);
}
inline void store_le32(std::uint8_t* p, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(x >> (8 * i));
}
inline void store_le64(std::uint8_t* p, std::uint64_t x) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(x >> (8 * i));
}
inline void store_be16(std::uint8_t* p, std::uint16_t x) {
  p[0] = static_cast<std::uint8_t>(x >> 8);
  p[1] = static_cast<std::uint8_t>(x);
}
inline void store_be32(std::uint8_t* p, std::uint32_t x) {
  // For 0x11223344, i = 0 shifts by 24 and stores 0x11, and i = 3 shifts by 0 and stores 0x44.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(x >> (8 * (3 - i)));
}
inline void store_be64(std::uint8_t* p, std::uint64_t x) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(x >> (8 * (7 - i)));
}

// Appends to a growing byte list.
inline void put_id(std::vector<std::uint8_t>& v, const char* id) { v.insert(v.end(), id, id + 4); }
inline void put_le16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
inline void put_le32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
inline void put_le64(std::vector<std::uint8_t>& v, std::uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
inline void put_be16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x >> 8));
  v.push_back(static_cast<std::uint8_t>(x));
}
inline void put_be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  // Counts down because the order of the pushes is the byte order: the highest byte must go in
  // first.
  for (int i = 3; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
inline void put_be64(std::vector<std::uint8_t>& v, std::uint64_t x) {
  for (int i = 7; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// Four-character codes.
inline bool id_is(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

}  // namespace zadoziv::bytes
