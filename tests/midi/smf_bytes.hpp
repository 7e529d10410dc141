/*
 * Assembles MIDI files from small byte vectors: text, big-endian and variable-length numbers feed
 * the header and chunk builders, whose results are joined with cat. Nothing is validated, so tests
 * can also build malformed input.
 */
#pragma once
// Builders of Standard MIDI File bytes for the tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zadoziv::smf::testbytes {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const auto& p : parts) append(r, p);
  return r;
}
inline Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
// Puts the low seven bits last and prepends higher groups with the top bit set: 480 gives 0x83
// 0x60. Values above 0x0FFFFFFF would take five bytes, one more than the format allows.
inline Bytes vlq(std::uint32_t v) {
  Bytes r{std::uint8_t(v & 0x7F)};
  while ((v >>= 7) != 0) r.insert(r.begin(), std::uint8_t(0x80 | (v & 0x7F)));
  return r;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
  return cat({text("MThd"), be32(6),
              {std::uint8_t(format >> 8), std::uint8_t(format), std::uint8_t(tracks >> 8), std::uint8_t(tracks),
               std::uint8_t(division >> 8), std::uint8_t(division)}});
}
// The length is taken from the body, so a wrong length has to be assembled by hand.
inline Bytes chunk(const std::string& id, const Bytes& body) { return cat({text(id), be32(std::uint32_t(body.size())), body}); }
inline Bytes track(const Bytes& body) { return chunk("MTrk", body); }
// Delta time 0 followed by the end-of-track meta event with length 0.
inline const Bytes kEot = {0x00, 0xFF, 0x2F, 0x00};

}  // namespace zadoziv::smf::testbytes
