#pragma once
// ProRes movies made at test time by ffmpeg's prores_ks encoder, with their raw frames and
// ffmpeg's own decoding of them as the reference.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zadoziv::testing::prores {

struct Clip {
  std::string name;     // file stem
  std::string source;   // lavfi source graph (size and content)
  std::string encoder;  // encoder options after "-c:v prores_ks"
  int frames = 1;
};

// The corpus: all six profiles, alpha of 8 and 16 bits, loaded quantisation matrices,
// every slice size, odd picture sizes and both field orders.
const std::vector<Clip>& corpus();

struct Made {
  std::filesystem::path mov;
  std::vector<std::vector<std::uint8_t>> frames;  // the ProRes frames, one per sample
  std::string pix_fmt;                            // ffmpeg's decoding format
  int width = 0;
  int height = 0;
};

// Encodes a clip once per test run (cached in the fixture folder); empty `mov` when ffmpeg
// is missing or fails.
Made make(const Clip& clip);

// ffmpeg's decoding of the movie as raw planes in its own format (`pix_fmt`), all frames.
std::vector<std::uint8_t> ffmpeg_decode(const Made& made);

// Splits a stream of concatenated ProRes frames by their size fields.
std::vector<std::vector<std::uint8_t>> split_frames(const std::vector<std::uint8_t>& stream);

}  // namespace zadoziv::testing::prores
