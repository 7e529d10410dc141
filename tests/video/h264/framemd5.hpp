#pragma once
// Decodes an H.264 stream with our decoder, the way the test program h264_framemd5 and
// the oracle tests use it: an Annex B file split into access units, or the first H.264
// track of a movie, each output picture summed with MD5 over its cropped planes as
// ffmpeg's framemd5 muxer sums a yuv420p picture.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "video/h264/decoder.hpp"

namespace zadoziv::h264::testing {

struct FrameSum {
  std::uint64_t size = 0;  // bytes of the three planes
  std::string md5;
  friend bool operator==(const FrameSum&, const FrameSum&) = default;
};

struct DecodeRun {
  std::vector<FrameSum> frames;
  std::vector<std::string> errors;  // display texts of the failed access units, in order
  std::size_t access_units = 0;
  decoder::Stats stats;
};

// Decodes the file; `on_picture` (optional) sees every output picture, `sums` false
// leaves the MD5 sums out (decode only). `share_rows` hands out pictures that share the
// decoded frame's rows, as the movie player takes them, instead of cropped copies (whose
// planes `on_picture` and the sums read).
std::expected<DecodeRun, std::string> decode_file(const std::filesystem::path& path,
                                                  const std::function<void(const Picture&)>& on_picture = {},
                                                  bool sums = true, bool share_rows = false);
// The same for an Annex B stream in memory.
DecodeRun decode_annexb(std::span<const std::uint8_t> stream, const std::function<void(const Picture&)>& on_picture = {},
                        bool sums = true);
FrameSum frame_sum(const Picture& p);
// The (size, hash) of every packet line of ffmpeg's framemd5 output.
std::vector<FrameSum> parse_framemd5(const std::string& text);

}  // namespace zadoziv::h264::testing
