#pragma once
// Internal: what changed on a window between two frames, found in the toolkit's draw
// data, and the draw data that repaints only that. The native runner keeps each window's
// picture in an off-screen framebuffer and repaints there only the tiles whose content
// changed: a moving playhead, a meter or a counter costs the renderer a few strips of
// the window instead of the whole of it.
//
// A frame's draw data is cut into pieces: runs of triangles of one draw command that
// share their vertices (a rectangle, a glyph, a line, a mesh). Each piece gets a hash of
// its vertices, its triangles, its texture and its clip rectangle, and its bounds in
// pixels. Every 16-pixel tile of the window hashes, in drawing order, the pieces that
// may touch it, after the opaque rectangles drawn later that together cover all of it,
// row by row (what lies beneath cannot show: a playhead line under the lanes does not
// repaint them); a tile whose hash
// differs from the last frame's is repainted, in full: cleared, then every piece that
// may touch it drawn again in order, clipped to it. The repainted pixels are therefore
// the ones a full repaint gives.
//
// Includes the toolkit's header; never included by a public header.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "gui/trim.hpp"

namespace zadoziv::gui::damage {

// A rectangle of pixels, top-down, half-open: [x0, x1) × [y0, y1).
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  long long area() const { return empty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
  PixelRect intersect(const PixelRect& o) const;
  bool operator==(const PixelRect&) const = default;
};

// The scissor rectangle the toolkit's OpenGL 3 renderer sets for a draw command's clip
// rectangle (its own float-to-int steps), in top-down pixels of a framebuffer that tall.
PixelRect scissor_of(const ImVec4& clip, ImVec2 display_pos, ImVec2 scale, int fb_height);
// A clip rectangle for which that renderer sets exactly the scissor `r`.
ImVec4 clip_for(const PixelRect& r, ImVec2 display_pos, ImVec2 scale);

// Rectangles to copy to the window for `rects`: each copy has a fixed cost (a round trip
// to the display server) worth about `fixed` pixels of copying, so rectangles are joined
// into their bounding box while the pixels that adds cost less than the copy it saves.
// The result covers every pixel of `rects`.
std::vector<PixelRect> copy_groups(std::vector<PixelRect> rects, long long fixed);

class Tracker {
 public:
  static constexpr int kTile = 16;
  // Per texture: a number that changes whenever the picture behind it changes.
  using Generation = std::function<std::uint64_t(ImTextureID)>;

  // A texture with an opaque white texel: a rectangle drawn with it at that texel with
  // opaque vertex colours (two triangles on an axis-aligned quad) covers what lies beneath.
  struct Solid {
    ImTextureID texture{};
    ImVec2 white_uv{};
  };

  // Hashes this frame's draw data and returns the rectangles (disjoint, within the
  // framebuffer) whose pixels may differ from the last frame's: the whole framebuffer on
  // the first frame, after a change of size, with `everything`, or when a draw command
  // has a callback. A run of changed tiles is narrowed to the bounds of the pieces that
  // came or went in it when the pieces reaching it are otherwise the same, in the same
  // order: a moving line then repaints a few pixels' width instead of a tile's. Without
  // `solid` no rectangle counts as opaque; a piece taken from last frame keeps the cover
  // found then (its command's key holds its texture and texel coordinates).
  std::vector<PixelRect> update(const ImDrawData& dd, const Generation& generation, bool everything,
                                const Solid* solid = nullptr);

  // Draw data that repaints `rects` of this frame (after `update`): for each draw command
  // and each rectangle it reaches, the triangles that may touch the rectangle, clipped to
  // it, all in one list with the vertices they use. Lives until the next call.
  ImDrawData& repaint(const ImDrawData& dd, std::span<const PixelRect> rects);

  // Of the last `repaint`: draw commands and indices handed to the renderer.
  std::size_t commands_drawn() const { return commands_drawn_; }
  std::size_t indices_drawn() const { return indices_drawn_; }
  // Of the last `update`: draw commands in the frame.
  std::size_t commands() const { return commands_; }
  // The bytes its buffers that grow with the draw data hold (the pieces, the commands and
  // the repaint's list): the most a frame used lately, as the toolkit's lists.
  std::size_t buffer_bytes() const;
  // Forgets the last frame: the next update repaints everything.
  void reset() { width_ = height_ = 0; }

 private:
  struct Piece {
    unsigned begin = 0, end = 0;  // indices of the command's index range
    PixelRect bounds;
    std::uint64_t hash = 0;
    PixelRect cover;  // the pixels it paints over whatever lies beneath; mostly none
  };
  // Mixes a piece's hash into the tiles its bounds reach that what was marked before it
  // (drawn after it) does not cover yet, and adds its cover's rows to theirs.
  void mark(const Piece& piece);
  // Narrows changed rectangles to the pixels that can differ (see update).
  void narrow(std::vector<PixelRect>& rects);
  struct Command {
    int list = 0, cmd = 0;
    PixelRect scissor;
    std::size_t first_piece = 0, last_piece = 0;
  };
  int width_ = 0, height_ = 0, cols_ = 0, rows_ = 0;
  std::vector<std::uint64_t> tiles_, last_;
  std::vector<std::uint32_t> covered_;  // per tile: its rows opaque rectangles marked so far cover
  std::vector<Piece> pieces_, last_pieces_;
  // Per command of a frame: a hash of all it draws and its pieces' range; last frame's
  // in drawing order with a table to find them by hash, ranges into last_pieces_.
  struct Kept {
    std::uint64_t key;
    std::size_t first, last;
  };
  static constexpr std::uint32_t kNoKept = 0xFFFFFFFFu;
  // Last frame's command of that hash, trying the one after the last found (`next`) first.
  const Kept* find_kept(std::uint64_t key, std::size_t& next) const;
  std::vector<Kept> kept_, last_kept_;
  std::vector<std::uint32_t> kept_slots_;
  struct Seen {
    std::uint64_t hash;
    PixelRect bounds;
  };
  std::vector<std::vector<Seen>> now_, was_;  // per rectangle: the pieces reaching it, in order
  std::vector<std::uint64_t> sorted_now_, sorted_was_, came_, went_;
  std::vector<Command> commands_list_;
  std::unique_ptr<ImDrawList> list_;
  ImDrawList* list_ptr_ = nullptr;
  std::vector<ImDrawIdx> picked_;
  ImDrawData out_;
  std::size_t commands_ = 0, commands_drawn_ = 0, indices_drawn_ = 0;
  // The buffers above that grow with the draw data give back a busy frame's room once
  // the frames after it are light (see trim.hpp).
  struct Trims {
    detail::Trim pieces, last_pieces, kept, last_kept, slots, commands, sorted_now, sorted_was, came, went, picked,
        vertices, indices, draw_commands;
  } trims_;
  void trim_update_buffers();
  void trim_repaint_buffers(std::size_t most_picked);
};

}  // namespace zadoziv::gui::damage
