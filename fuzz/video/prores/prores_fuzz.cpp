// One ProRes frame from arbitrary bytes, at the default depth and at 8 bits. Pictures are
// limited the way the movie limits them (the header's size is checked first), so that the
// fuzzer explores the decoder rather than the allocator.
#include <cstddef>
#include <cstdint>
#include <span>

#include "video/prores/decode.hpp"
#include "video/prores/header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto h = zadoziv::prores::header::FrameHeader::parse(bytes);
  if (!h) return 0;
  if (std::uint64_t{h->width} * h->height > (std::uint64_t{1} << 22)) return 0;
  auto a = zadoziv::prores::decode::decode_frame_with(bytes, std::nullopt);
  if (a) {
    auto b = zadoziv::prores::decode::decode_frame_with(bytes, std::uint8_t{8});
    (void)b;
  }
  return 0;
}
