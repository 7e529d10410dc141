// Reads a PNG and writes its pixels as 8-bit grey to standard output, one byte a pixel,
// row by row: the scripts' screenshot reader. The grey is Rec. 709 luma of the stored
// values with alpha ignored, the same bytes as ImageMagick's "-colorspace gray -depth 8".
//   png_gray <file.png>   prints "<width> <height>\n" and then the pixels

#include <png.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: png_gray <file.png>\n");
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "png_gray: %s: %s\n", argv[1], image.message);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "png_gray: %s: %s\n", argv[1], image.message);
    return 1;
  }
  const std::size_t n = std::size_t(image.width) * image.height;
  std::vector<unsigned char> grey(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char* p = &rgba[i * 4];
    // Rec. 709 luma of the 16-bit values, rounded, cut back to 8 bits: ImageMagick's sum.
    const double y16 = 257.0 * (0.212656 * p[0] + 0.715158 * p[1] + 0.072186 * p[2]);
    grey[i] = static_cast<unsigned char>(static_cast<unsigned>(y16 + 0.5) / 257u);
  }
  std::printf("%u %u\n", image.width, image.height);
  std::fflush(stdout);
  return std::fwrite(grey.data(), 1, n, stdout) == n ? 0 : 1;
}
