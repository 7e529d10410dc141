#pragma once
// An open movie: its description, and its pictures and thumbnails as shared RGBA frames.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "video/error.hpp"
#include "video/frame.hpp"
#include "video/isobmff/demux.hpp"
#include "video/isobmff/source.hpp"

namespace zadoziv::json {
class Writer;
}

namespace zadoziv::movie {

using zadoziv::VideoError;

// A movie's description; also its JSON form, keys in this order.
struct MovieInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double pixel_aspect = 1.0;
  double duration = 0;
  double frame_rate = 0;  // 0 when unknown
  std::size_t frame_count = 0;
  std::string codec;         // "h264", "prores", "mjpeg", ...
  std::string codec_detail;  // "Apple ProRes 422 HQ", "H.264 High", "Motion JPEG", ...
  bool decodable = false;
  bool has_audio = false;
  bool quicktime = false;
  friend bool operator==(const MovieInfo&, const MovieInfo&) = default;
};

void write(json::Writer& w, const MovieInfo& info);
// The JSON object as compact text.
std::string to_json(const MovieInfo& info);

// How pictures are decoded.
struct Codec {
  enum class Kind : std::uint8_t { H264, ProRes, Mjpeg, Unsupported };
  Kind kind = Kind::Unsupported;
  std::vector<std::uint8_t> avcc;  // H264: the avcC record
  std::string reason;              // Unsupported: why
  bool decodable() const { return kind != Kind::Unsupported; }
};

// The H.264 playback decoder with the pictures it decoded ahead (defined with the code
// that drives it).
struct H264State;
// What successive thumbnail decodes reuse: the last decoder's spare picture states and
// the RGBA storage of the last full picture (memory only).
struct H264Scratch;

// Counts kept by the H.264 playback decoder, for diagnostics and tests.
struct H264Stats {
  std::uint64_t samples_fed = 0;  // samples handed to the playback decoder
  std::uint64_t restarts = 0;     // fresh decoders made for picture requests
};

// The largest picture decoded, in pixels (8192 x 8192).
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

class Movie {
 public:
  // Opens a movie from a byte source; the movie keeps one reference to it.
  static std::expected<Movie, VideoError> open_source(isobmff::source::SharedSource source);
  Movie(Movie&&) noexcept;
  Movie& operator=(Movie&&) noexcept;
  ~Movie();

  const MovieInfo& info() const { return info_; }
  const Codec& codec() const { return codec_; }
  // Frame index to sample index, and back; frame times in seconds.
  const std::vector<std::size_t>& order() const { return order_; }
  const std::vector<std::size_t>& frame_of_sample() const { return frame_of_sample_; }
  const std::vector<double>& times() const { return times_; }

  // The last frame whose time is not after `time` (+ 1e-7 s); NoPicture for a time that is
  // negative, not finite, or at or after the duration.
  std::expected<std::size_t, VideoError> frame_index_at(double time) const;
  // The picture at a frame index, from the picture cache or decoded.
  std::expected<SharedFrame, VideoError> frame(std::size_t index);
  // A thumbnail at most `size` lines high (4 ... 1080) of the picture at a time.
  std::expected<SharedFrame, VideoError> thumbnail_at(std::uint32_t size, double time);
  // The bytes of one sample (decode order).
  std::expected<std::vector<std::uint8_t>, VideoError> read(std::size_t sample) const;
  // Decodes one ProRes or Motion JPEG sample as the picture of a frame index.
  std::expected<Frame, VideoError> decode_intra(std::size_t sample, std::size_t frame) const;
  // Decodes one H.264 sample with a fresh decoder configured from `avcc`, as the picture of
  // a frame index; the playback decoder is not touched.
  std::expected<Frame, VideoError> decode_h264_single(std::span<const std::uint8_t> avcc, std::size_t sample,
                                                      std::size_t frame) const;
  const H264Stats& h264_stats() const { return h264_stats_; }

 private:
  Movie();
  std::expected<Frame, VideoError> decode_prores(const std::vector<std::uint8_t>& bytes) const;
  // The H.264 branch of `frame`: drives the playback decoder forward, restarting it when needed.
  std::expected<Frame, VideoError> decode_h264(std::size_t index);
  std::expected<Frame, VideoError> decode_h264_single_with(std::span<const std::uint8_t> avcc, std::size_t sample,
                                                           std::size_t frame, H264Scratch* scratch) const;
  H264Scratch& h264_scratch();
  // Keeps the storage of a full picture no longer needed for the next H.264 picture.
  void keep_h264_storage(std::vector<std::uint8_t> rgba);
  double time_of(std::size_t frame) const { return frame < times_.size() ? times_[frame] : 0.0; }

  isobmff::source::SharedSource source_;
  isobmff::demux::Mp4File file_;
  std::size_t track_ = 0;
  MovieInfo info_;
  Codec codec_;
  std::vector<std::size_t> order_;
  std::vector<std::size_t> frame_of_sample_;
  std::vector<double> times_;
  Lru<std::size_t> frames_{12};
  Lru<std::pair<std::size_t, std::uint32_t>> thumbnails_{256};
  std::unique_ptr<H264State> h264_;  // absent until the first H.264 picture request
  std::unique_ptr<H264Scratch> h264_scratch_;
  H264Stats h264_stats_;
};

}  // namespace zadoziv::movie
