#pragma once
// Writes small movie files box by box for the hand-made fixtures of the demuxer tests.

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::isobmff::testing {

using Bytes = std::vector<std::uint8_t>;

// A growing byte buffer with big-endian writers.
struct W {
  Bytes d;
  W& u8(std::uint64_t v) {
    d.push_back(std::uint8_t(v));
    return *this;
  }
  W& u16(std::uint64_t v) { return u8(v >> 8).u8(v); }
  W& u24(std::uint64_t v) { return u8(v >> 16).u16(v); }
  W& u32(std::uint64_t v) { return u16(v >> 16).u16(v); }
  W& u64(std::uint64_t v) { return u32(v >> 32).u32(v); }
  W& cc(std::string_view s) {
    for (char c : s.substr(0, 4)) d.push_back(std::uint8_t(c));
    return *this;
  }
  W& raw(const Bytes& b) {
    d.insert(d.end(), b.begin(), b.end());
    return *this;
  }
  W& zeros(std::size_t n) {
    d.insert(d.end(), n, 0);
    return *this;
  }
  W& text(std::string_view s) {
    d.insert(d.end(), s.begin(), s.end());
    return *this;
  }
  operator Bytes() const { return d; }
  // Valid until the end of the full expression that made the writer.
  operator std::span<const std::uint8_t>() const { return d; }
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A box with a 32-bit size.
inline Bytes box(std::string_view type, const Bytes& payload) {
  return W().u32(payload.size() + 8).cc(type).raw(payload);
}
// A box with a 64-bit size (size field 1).
inline Bytes box64(std::string_view type, const Bytes& payload) {
  return W().u32(1).cc(type).u64(payload.size() + 16).raw(payload);
}
// A box whose size field is 0: it runs to the end of its container.
inline Bytes box0(std::string_view type, const Bytes& payload) { return W().u32(0).cc(type).raw(payload); }
// A full box: version and flags, then the body.
inline Bytes fullbox(std::string_view type, std::uint8_t version, std::uint32_t flags, const Bytes& body) {
  return box(type, W().u8(version).u24(flags).raw(body));
}

inline Bytes ftyp(std::string_view major, std::initializer_list<std::string_view> compatible = {}) {
  W w;
  w.cc(major).u32(0x200);
  for (auto c : compatible) w.cc(c);
  return box("ftyp", w);
}
inline Bytes mvhd(std::uint32_t timescale, std::uint32_t duration) {
  return fullbox("mvhd", 0, 0, W().u32(0).u32(0).u32(timescale).u32(duration).zeros(80));
}
inline Bytes tkhd(std::uint32_t id, std::uint32_t width = 0, std::uint32_t height = 0) {
  W w;
  w.u32(0).u32(0).u32(id).u32(0).u32(0).zeros(8).u16(0).u16(0).u16(0).u16(0);
  for (std::uint32_t m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) w.u32(m);
  w.u32(width << 16).u32(height << 16);
  return fullbox("tkhd", 0, 3, w);
}
inline Bytes mdhd(std::uint32_t timescale, std::uint32_t duration, std::uint16_t language = 0x55C4) {
  return fullbox("mdhd", 0, 0, W().u32(0).u32(0).u32(timescale).u32(duration).u16(language).u16(0));
}
inline Bytes hdlr(std::string_view handler, std::string_view name = "") {
  return fullbox("hdlr", 0, 0, W().u32(0).cc(handler).zeros(12).text(name).u8(0));
}
// A visual sample entry (78-byte fixed part) with child boxes.
inline Bytes visual_entry(std::string_view format, std::uint16_t w, std::uint16_t h, const Bytes& children = {}) {
  W e;
  e.zeros(6).u16(1).zeros(16).u16(w).u16(h).u32(0x480000).u32(0x480000).u32(0).u16(1).zeros(32).u16(24).u16(0xFFFF);
  return box(format, e.raw(children));
}
// A version-0 sound sample entry with child boxes.
inline Bytes sound_entry(std::string_view format, std::uint16_t channels, std::uint16_t bits, std::uint32_t rate,
                         const Bytes& children = {}) {
  W e;
  e.zeros(6).u16(1).u16(0).u16(0).u32(0).u16(channels).u16(bits).u16(0).u16(0).u32(rate << 16);
  return box(format, e.raw(children));
}
inline Bytes stsd(std::initializer_list<Bytes> entries) {
  W w;
  w.u32(entries.size());
  for (const Bytes& e : entries) w.raw(e);
  return fullbox("stsd", 0, 0, w);
}
// Table boxes from (count, value) pairs or plain lists.
inline Bytes stts(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> runs) {
  W w;
  w.u32(runs.size());
  for (auto [n, d] : runs) w.u32(n).u32(d);
  return fullbox("stts", 0, 0, w);
}
inline Bytes stsc(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  W w;
  w.u32(entries.size());
  for (auto e : entries) w.u32(e[0]).u32(e[1]).u32(e[2]);
  return fullbox("stsc", 0, 0, w);
}
inline Bytes stsz(std::uint32_t constant, const std::vector<std::uint32_t>& sizes, std::uint32_t count = 0) {
  W w;
  w.u32(constant).u32(constant ? count : sizes.size());
  if (!constant)
    for (auto s : sizes) w.u32(s);
  return fullbox("stsz", 0, 0, w);
}
inline Bytes stco(const std::vector<std::uint64_t>& offsets) {
  W w;
  w.u32(offsets.size());
  for (auto o : offsets) w.u32(o);
  return fullbox("stco", 0, 0, w);
}
inline Bytes co64(const std::vector<std::uint64_t>& offsets) {
  W w;
  w.u32(offsets.size());
  for (auto o : offsets) w.u64(o);
  return fullbox("co64", 0, 0, w);
}
inline Bytes stss(const std::vector<std::uint32_t>& numbers) {
  W w;
  w.u32(numbers.size());
  for (auto n : numbers) w.u32(n);
  return fullbox("stss", 0, 0, w);
}
inline Bytes ctts(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> runs, std::uint8_t version = 0) {
  W w;
  w.u32(runs.size());
  for (auto [n, o] : runs) w.u32(n).u32(o);
  return fullbox("ctts", version, 0, w);
}

// A trak with the given handler, timescale and stbl children.
inline Bytes trak(std::uint32_t id, std::string_view handler, std::uint32_t timescale, const Bytes& stbl_children,
                  const Bytes& extra = {}) {
  return box("trak", cat({tkhd(id, 64, 48), extra,
                          box("mdia", cat({mdhd(timescale, 0), hdlr(handler, "Handler"),
                                           box("minf", box("stbl", stbl_children))}))}));
}

}  // namespace zadoziv::isobmff::testing
