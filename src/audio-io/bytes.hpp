/*
 * Fields are put together and taken apart by shifts, so the results depend neither on the
 * machine's byte order nor on the pointer's alignment. The readers check no length: the caller
 * must know that all bytes of the field are there. The put functions append, so fields land in the
 * order of the calls.
 */
#pragma once
// Little- and big-endian field access for the file parsers and header builders.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace zadoziv::audio_io {

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before the shift; as a plain int, a high byte of 0x80 or more
  // would reach the sign bit.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }
inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
inline std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

inline bool id_is(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

inline void put_id(std::vector<std::uint8_t>& v, const char* id) { v.insert(v.end(), id, id + 4); }
inline void put_le16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
inline void put_le32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
inline void put_le64(std::vector<std::uint8_t>& v, std::uint64_t x) {
  put_le32(v, static_cast<std::uint32_t>(x));
  put_le32(v, static_cast<std::uint32_t>(x >> 32));
}
inline void put_be16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x >> 8));
  v.push_back(static_cast<std::uint8_t>(x));
}
inline void put_be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
// Clamps where a plain cast would wrap: 0x100000000 becomes 0xFFFFFFFF, not 0.
inline std::uint32_t sat_u32(std::uint64_t x) { return x > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(x); }

}  // namespace zadoziv::audio_io
