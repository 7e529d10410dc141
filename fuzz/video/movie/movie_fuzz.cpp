// The movie layer on arbitrary bytes: opening (track and codec choice, the description),
// the frame index, the first pictures and a thumbnail; and the same bytes as one Motion
// JPEG picture. Whatever fails carries a text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "video/jpeg.hpp"
#include "video/movie.hpp"

using namespace zadoziv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // Small limits keep a claimed huge picture from costing the fuzzer its memory.
  (void)movie::jpeg::decode_rgba(bytes, 16u << 20, 1u << 20);

  auto source = std::make_shared<const isobmff::source::BytesSource>(std::vector<std::uint8_t>(data, data + size));
  auto opened = movie::Movie::open_source(source);
  if (!opened) {
    if (opened.error().to_string().empty()) std::abort();
    return 0;
  }
  movie::Movie& m = *opened;
  const movie::MovieInfo& info = m.info();
  (void)movie::to_json(info);
  if (m.order().size() != info.frame_count || m.times().size() != info.frame_count) std::abort();
  for (std::size_t f = 0; f < info.frame_count && f < 3; ++f) {
    auto frame = m.frame(f);
    if (!frame && frame.error().to_string().empty()) std::abort();
  }
  for (const double t : {0.0, info.duration / 2, -1.0, std::nan("")}) {
    (void)m.frame_index_at(t);
    (void)m.thumbnail_at(16, t);
  }
  return 0;
}
