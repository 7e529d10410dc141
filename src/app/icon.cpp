// PNG decoding of the window icon through libpng's simplified reader.

#include "app/icon.hpp"

#include <png.h>

namespace zadoziv::app {

// Hands out the linked-in icon bytes and turns PNG bytes into pixels in two libpng steps: read the
// header, then fill a buffer sized from it.
extern const unsigned char kIconPng[];
extern const std::size_t kIconPngSize;

std::span<const std::uint8_t> icon_png() { return {kIconPng, kIconPngSize}; }

std::expected<gui::ColorImage, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::unexpected(std::string(image.message));
  // Set before the size is taken: four bytes a pixel, so 512 x 512 needs 1,048,576.
  image.format = PNG_FORMAT_RGBA;
  gui::ColorImage out{image.width, image.height, {}};
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(std::move(message));
  }
  return out;
}

}  // namespace zadoziv::app
