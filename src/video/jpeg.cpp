/*
 * Decodes one JPEG held in memory to RGBA in two steps: the header gives the size, which must pass
 * both limits before the pixel buffer exists, and then the picture is decoded into that buffer.
 */
#include "video/jpeg.hpp"

#include <turbojpeg.h>

#include <memory>

namespace zadoziv::movie::jpeg {

namespace {
// Lets unique_ptr own the TurboJPEG handle, so the early returns free it too.
struct HandleCloser {
  void operator()(void* h) const { tjDestroy(h); }
};
}  // namespace

std::expected<Picture, Failure> decode_rgba(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit,
                                            std::uint64_t max_pixels) {
  std::unique_ptr<void, HandleCloser> handle(tjInitDecompress());
  // With no handle to ask, the error text comes from the library's global state, hence the
  // nullptr.
  if (!handle) return std::unexpected(Failure{FailureKind::Decoder, tjGetErrorStr2(nullptr)});
  if (bytes.empty()) return std::unexpected(Failure{FailureKind::Decoder, "empty JPEG data"});
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsamp, &colorspace) != 0)
    return std::unexpected(Failure{FailureKind::Decoder, tjGetErrorStr2(handle.get())});
  if (width <= 0 || height <= 0) return std::unexpected(Failure{FailureKind::Decoder, "empty JPEG picture"});
  // Widened before multiplying: 65500 x 65500 overflows a 32-bit int.
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  if (pixels > max_pixels) return std::unexpected(Failure{FailureKind::TooLarge, "picture too large"});
  if (pixels * 4 > memory_limit)
    return std::unexpected(Failure{FailureKind::Decoder, "the decoded picture exceeds the memory limit"});
  Picture p;
  p.width = static_cast<std::uint32_t>(width);
  p.height = static_cast<std::uint32_t>(height);
  p.rgba.resize(pixels * 4);
  // Pitch 0 means rows packed at width * 4 bytes, which matches the size given to the buffer
  // above.
  if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), p.rgba.data(), width, 0,
                    height, TJPF_RGBA, 0) != 0) {
    // A warning (a recoverable flaw such as missing trailing data) still gives a picture.
    if (tjGetErrorCode(handle.get()) != TJERR_WARNING)
      return std::unexpected(Failure{FailureKind::Decoder, tjGetErrorStr2(handle.get())});
  }
  return p;
}

}  // namespace zadoziv::movie::jpeg
