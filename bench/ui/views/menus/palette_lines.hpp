#pragma once
// The synthetic lines the palette's ranking is measured on, here and against a line filter
// (palette_compare.sh): command-like labels of two to four words drawn by a fixed
// generator, and the query whose first 1 to 8 characters are looked for.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::bench {

inline constexpr std::string_view kPaletteQuery = "editgain";

inline std::vector<std::string> palette_lines(std::size_t count) {
  static constexpr std::string_view kWords[] = {
      "Track", "Clip",   "Mute",  "Solo",  "Gain",   "Fade",  "Zoom",   "Marker", "Edit",  "View",
      "Select", "Nudge", "Grid",  "Tempo", "Meter",  "Send",  "Bus",    "Plugin", "Loop",  "Record",
      "Insert", "Paste", "Split", "Trim",  "Shift",  "Group", "Folder", "Window", "Tool",  "Playlist"};
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  const auto next = [&] {  // xorshift64
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string line;
    const std::uint64_t words = 2 + next() % 3;
    for (std::uint64_t w = 0; w < words; ++w) {
      if (w) line += ' ';
      line += kWords[next() % std::size(kWords)];
    }
    line += ' ';
    line += std::to_string(i);
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace zadoziv::bench
