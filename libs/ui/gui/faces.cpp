// Font faces through FreeType directly: whether a face opens, and single glyphs rendered
// as the font builder renders them (for the symbols the toolkit cannot hold).

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstring>
#include <memory>
#include <mutex>

#include "gui/impl.hpp"

namespace zadoziv::gui {

namespace {

// One FreeType library for the process, made on first use; faces are opened and closed
// under its lock (FreeType libraries are not safe to share between threads).
struct Library {
  std::mutex mu;
  FT_Library lib = nullptr;
  Library() { FT_Init_FreeType(&lib); }
  ~Library() {
    if (lib) FT_Done_FreeType(lib);
  }
};

Library& library() {
  static Library l;
  return l;
}

struct Face {
  FT_Face face = nullptr;
  Face(FT_Library lib, std::span<const std::uint8_t> bytes, std::uint32_t index) {
    if (!lib || bytes.empty() || index > 0x7FFF) return;
    if (FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(index), &face) != 0)
      face = nullptr;
  }
  ~Face() {
    if (face) FT_Done_Face(face);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
};

}  // namespace

bool font_face_opens(std::span<const std::uint8_t> bytes, std::uint32_t index) {
  Library& l = library();
  std::lock_guard lock(l.mu);
  // As the builder opens a face: the face itself and its Unicode character map.
  const Face f(l.lib, bytes, index);
  return f.face && FT_Select_Charmap(f.face, FT_ENCODING_UNICODE) == 0;
}

struct FaceGauge::State {
  Face face;
  int pixels = 0;
  State(std::span<const std::uint8_t> bytes, std::uint32_t index) : face(library().lib, bytes, index) {}
};

FaceGauge::FaceGauge(std::span<const std::uint8_t> bytes, std::uint32_t index) {
  Library& l = library();
  std::lock_guard lock(l.mu);
  s_ = std::make_unique<State>(bytes, index);
  if (!s_->face.face || FT_Select_Charmap(s_->face.face, FT_ENCODING_UNICODE) != 0) s_.reset();
}

FaceGauge::~FaceGauge() {
  Library& l = library();
  std::lock_guard lock(l.mu);
  s_.reset();
}

std::optional<GlyphBox> FaceGauge::box(char32_t cp, int pixels) {
  if (!s_ || pixels <= 0) return std::nullopt;
  Library& l = library();
  std::lock_guard lock(l.mu);
  FT_Face face = s_->face.face;
  const FT_UInt glyph = FT_Get_Char_Index(face, cp);
  if (glyph == 0) return std::nullopt;
  if (s_->pixels != pixels) {
    // The builder's nominal sizing (an em of `pixels`).
    FT_Size_RequestRec req{};
    req.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    req.height = static_cast<FT_Long>(pixels) * 64;
    (void)FT_Request_Size(face, &req);  // a face without this size keeps its own, as in the builder
    s_->pixels = pixels;
  }
  // Loaded as the builder loads it (light hinting, embedded bitmaps allowed), not rendered.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_LIGHT) != 0) return GlyphBox{};
  const FT_GlyphSlot slot = face->glyph;
  if (slot->format == FT_GLYPH_FORMAT_BITMAP)
    return GlyphBox{static_cast<long>(slot->bitmap.width), static_cast<long>(slot->bitmap.rows)};
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return GlyphBox{};
  FT_BBox b;
  FT_Outline_Get_CBox(&slot->outline, &b);
  // The rendered bitmap covers the box grown to whole pixels.
  const auto span = [](FT_Pos lo, FT_Pos hi) { return static_cast<long>(((hi + 63) >> 6) - (lo >> 6)); };
  return GlyphBox{span(b.xMin, b.xMax), span(b.yMin, b.yMax)};
}

std::optional<RenderedGlyph> render_glyph(std::span<const std::uint8_t> bytes, std::uint32_t index, char32_t cp,
                                          int pixels) {
  Library& l = library();
  std::lock_guard lock(l.mu);
  const Face f(l.lib, bytes, index);
  if (!f.face || pixels <= 0) return std::nullopt;
  // The builder's nominal sizing (an em of `pixels`) and light hinting.
  FT_Size_RequestRec req{};
  req.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
  req.height = static_cast<FT_Long>(pixels) * 64;
  if (FT_Request_Size(f.face, &req) != 0) return std::nullopt;
  const FT_UInt glyph = FT_Get_Char_Index(f.face, cp);
  if (glyph == 0 || FT_Load_Glyph(f.face, glyph, FT_LOAD_TARGET_LIGHT) != 0) return std::nullopt;
  if (FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
  const FT_Bitmap& b = f.face->glyph->bitmap;
  if (b.pixel_mode != FT_PIXEL_MODE_GRAY) return std::nullopt;
  RenderedGlyph g;
  g.width = static_cast<int>(b.width);
  g.height = static_cast<int>(b.rows);
  g.left = f.face->glyph->bitmap_left;
  g.top = f.face->glyph->bitmap_top;
  g.advance = static_cast<float>(f.face->glyph->advance.x) / 64.0f;
  g.alpha.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
  for (int y = 0; y < g.height; ++y)
    std::memcpy(g.alpha.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width),
                b.buffer + static_cast<std::ptrdiff_t>(y) * b.pitch, static_cast<std::size_t>(g.width));
  return g;
}

}  // namespace zadoziv::gui
