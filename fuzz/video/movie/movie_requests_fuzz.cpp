// A movie opened from memory, asked for pictures and thumbnails in an order taken from the
// input. The last byte gives the length L (0 to 63) of a request script made of the L bytes
// before it; everything before the script is the movie. A script byte below 128 asks for
// the frame at that index modulo the frame count, one from 128 up for a thumbnail at a
// time spread over the duration. Whatever fails carries a text; internal failures of the
// H.264 decoder end the process so that they are seen.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "video/h264/decoder.hpp"
#include "video/movie.hpp"

using namespace zadoziv;

namespace {
// Larger pictures only spend the time of a run.
constexpr std::uint64_t kMaxPixels = 1920 * 1088;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  h264::decoder::Decoder::set_internal_failures_fatal(true);
  if (size == 0) return 0;
  const std::size_t script_len = std::min<std::size_t>(data[size - 1] & 63, size - 1);
  const std::size_t movie_len = size - 1 - script_len;
  const std::uint8_t* script = data + movie_len;

  auto source = std::make_shared<const isobmff::source::BytesSource>(std::vector<std::uint8_t>(data, data + movie_len));
  auto opened = movie::Movie::open_source(source);
  if (!opened) {
    if (opened.error().to_string().empty()) std::abort();
    return 0;
  }
  movie::Movie& m = *opened;
  const movie::MovieInfo& info = m.info();
  if (info.frame_count == 0 || std::uint64_t{info.width} * info.height > kMaxPixels) return 0;
  for (std::size_t k = 0; k < script_len; ++k) {
    const std::uint8_t b = script[k];
    if (b < 128) {
      const std::size_t index = b % info.frame_count;
      auto frame = m.frame(index);
      if (!frame) {
        if (frame.error().to_string().empty()) std::abort();
      } else if ((*frame)->index != index || (*frame)->rgba.size() != std::size_t{(*frame)->width} * (*frame)->height * 4) {
        std::abort();
      }
    } else {
      const double t = info.duration * static_cast<double>(b & 63) / 64.0;
      auto thumb = m.thumbnail_at(b & 64 ? 16 : 90, t);
      if (!thumb && thumb.error().to_string().empty()) std::abort();
    }
  }
  return 0;
}
