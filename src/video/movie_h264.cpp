// H.264 pictures of a movie: one long-lived playback decoder driven forward from the sync
// sample a request needs, pictures decoded ahead kept until asked for, and single-sample
// decodes with a throw-away decoder for thumbnails.
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "video/convert.hpp"
#include "video/h264/decoder.hpp"
#include "video/movie.hpp"

namespace zadoziv::movie {

namespace {

// Pictures decoded ahead of the requested frame that are kept; the farthest go first.
constexpr std::size_t kMaxWaiting = 32;
// A frame that has not come out once a later frame has, and this many samples past its own
// have been fed, is taken as lost (twice the largest picture buffer, for files whose times
// disagree with the coded order).
constexpr std::size_t kLostAfterSamples = 32;

}  // namespace

struct H264State {
  explicit H264State(h264::decoder::Decoder d) : decoder(std::move(d)) {}
  h264::decoder::Decoder decoder;
  std::optional<std::size_t> last_output;     // tag of the latest picture handed out
  std::optional<std::size_t> highest_output;  // largest tag handed out since the start
  std::size_t next_sample = 0;                // next sample to feed, in decode order
  bool ended = false;                         // flushed at the end of the track
  std::map<std::size_t, h264::Picture> pictures;
};

struct H264Scratch {
  std::optional<h264::decoder::Decoder> decoder;  // the last one, for its spare picture states
  std::vector<std::uint8_t> rgba;  // storage of a dropped picture, for the next one
};

H264Scratch& Movie::h264_scratch() {
  if (!h264_scratch_) h264_scratch_ = std::make_unique<H264Scratch>();
  return *h264_scratch_;
}

void Movie::keep_h264_storage(std::vector<std::uint8_t> rgba) { h264_scratch().rgba = std::move(rgba); }

Movie::Movie() = default;
Movie::Movie(Movie&&) noexcept = default;
Movie& Movie::operator=(Movie&&) noexcept = default;
Movie::~Movie() = default;

namespace {

// The picture's lines straight from the decoder's rows to RGBA (the decoder shares its
// rows, so no plane is copied on the way).
Frame to_frame(const h264::Picture& p, std::size_t index, double time, std::vector<std::uint8_t> storage = {}) {
  const convert::YcbcrToRgba conv(convert::Matrix::for_code(p.matrix_coefficients, p.height, p.full_range));
  Frame f;
  f.rgba = std::move(storage);
  f.rgba.resize(std::size_t{p.width} * p.height * 4);
  const std::size_t stride = std::size_t{p.width} * 4;
  std::size_t j = 0;
  for (; j + 1 < p.height; j += 2)  // two lines to each chroma line
    conv.line_pair(p.y_line(j), p.y_line(j + 1), p.cb_line(j / 2), p.cr_line(j / 2), p.width,
                   f.rgba.data() + j * stride, f.rgba.data() + (j + 1) * stride);
  if (j < p.height) conv.line(p.y_line(j), p.cb_line(j / 2), p.cr_line(j / 2), p.width, 2, f.rgba.data() + j * stride);
  f.index = index;
  f.time = time;
  f.width = p.width;
  f.height = p.height;
  return f;
}

}  // namespace

std::expected<Frame, VideoError> Movie::decode_h264(std::size_t i) {
  const isobmff::demux::Track& track = file_.tracks[track_];
  const std::size_t s = order_[i];
  // Decoding starts at the sync sample at or before frame i's sample. A sync sample shown
  // after frame i (an open group's I picture, with frame i among its leading pictures that
  // refer to the group before) cannot serve: go back to an earlier one.
  std::size_t sync = track.sync_sample_before(s);
  while (sync > 0 && frame_of_sample_[sync] > i) sync = track.sync_sample_before(sync - 1);

  bool restart = !h264_;
  if (h264_ && !h264_->pictures.contains(i)) {
    const H264State& st = *h264_;
    restart = st.ended || st.next_sample <= sync || (st.last_output && i <= *st.last_output);
  }
  if (restart) {
    auto decoder = h264::decoder::Decoder::from_avcc(codec_.avcc);
    if (!decoder) return std::unexpected(VideoError::decode(decoder.error().to_string()));
    decoder->set_share_rows(true);
    h264_ = std::make_unique<H264State>(std::move(*decoder));
    h264_->next_sample = sync;
    ++h264_stats_.restarts;
  }

  H264State& st = *h264_;
  std::optional<std::string> error;
  const std::size_t samples = frame_of_sample_.size();
  for (;;) {
    st.pictures.erase(st.pictures.begin(), st.pictures.lower_bound(i));
    if (auto it = st.pictures.find(i); it != st.pictures.end()) {
      Frame f = to_frame(it->second, i, time_of(i), std::move(h264_scratch().rgba));
      st.pictures.erase(it);
      return f;
    }
    if (st.ended) break;
    // Frame i comes out before any later frame: once a later one has, and the decoder is
    // well past frame i's sample, frame i is lost and the rest of the track is not decoded.
    if (st.highest_output && *st.highest_output > i && st.next_sample > s + kLostAfterSamples) break;

    std::vector<h264::Picture> out;
    if (st.next_sample < samples) {
      // A sample that cannot be read (or is over the size limit) is skipped.
      const std::size_t k = st.next_sample++;
      auto bytes = read(k);
      if (!bytes) {
        error = bytes.error().text();
        continue;
      }
      ++h264_stats_.samples_fed;
      auto decoded = st.decoder.decode(*bytes, frame_of_sample_[k]);
      if (decoded)
        out = std::move(*decoded);
      else
        error = decoded.error().to_string();
    } else {
      st.ended = true;
      out = st.decoder.flush();
    }
    for (h264::Picture& p : out) {
      const std::size_t tag = static_cast<std::size_t>(p.tag);
      st.last_output = tag;
      st.highest_output = std::max(st.highest_output.value_or(0), tag);
      if (tag < i) continue;
      st.pictures.insert_or_assign(tag, std::move(p));
    }
    while (st.pictures.size() > kMaxWaiting) st.pictures.erase(std::prev(st.pictures.end()));
  }
  return std::unexpected(VideoError::decode(error ? *error : fmt::format("frame {} was not produced", i)));
}

std::expected<Frame, VideoError> Movie::decode_h264_single(std::span<const std::uint8_t> avcc, std::size_t sample,
                                                           std::size_t frame) const {
  return decode_h264_single_with(avcc, sample, frame, nullptr);
}

std::expected<Frame, VideoError> Movie::decode_h264_single_with(std::span<const std::uint8_t> avcc,
                                                                std::size_t sample, std::size_t frame,
                                                                H264Scratch* scratch) const {
  auto decoder = h264::decoder::Decoder::with_threads(1);
  decoder.set_share_rows(true);
  if (scratch && scratch->decoder) decoder.adopt_spare_states(*scratch->decoder);
  if (auto configured = decoder.configure_avcc(avcc); !configured)
    return std::unexpected(VideoError::decode(configured.error().to_string()));
  auto bytes = read(sample);
  if (!bytes) return std::unexpected(bytes.error());
  auto decoded = decoder.decode(*bytes, frame);
  if (!decoded) return std::unexpected(VideoError::decode(decoded.error().to_string()));
  std::vector<h264::Picture> pictures = std::move(*decoded);
  for (h264::Picture& p : decoder.flush()) pictures.push_back(std::move(p));
  if (pictures.empty()) return std::unexpected(VideoError::decode("no picture decoded"));
  const auto it = std::find_if(pictures.begin(), pictures.end(), [&](const h264::Picture& p) { return p.tag == frame; });
  Frame f = to_frame(it == pictures.end() ? pictures.front() : *it, frame, time_of(frame),
                     scratch ? std::move(scratch->rgba) : std::vector<std::uint8_t>{});
  if (scratch) scratch->decoder = std::move(decoder);
  return f;
}

}  // namespace zadoziv::movie
