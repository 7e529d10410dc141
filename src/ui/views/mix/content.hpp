#pragma once
// The mix window's body: one strip per shown track side by side in a sideways scroll
// area (strips out of view keep their place and ids but draw nothing), and the empty area
// right of the last strip, where a double click asks for new tracks. And the mix window
// in a native window of its own.

#include <optional>
#include <vector>

#include "gui/context.hpp"
#include "model/ids.hpp"

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::ui {
class View;
}
namespace zadoziv {
class SoundApp;
}

namespace zadoziv::mix_window {

// The tracks the mix window shows: not hidden, not Video, in session order.
std::vector<ids::TrackId> shown_tracks(const session::Session& session);

// The row's layout: strip i's left edge is origin + i × (width + 1).
struct RowLayout {
  float strip_width = 0;
  float height = 0;  // every strip's
  float content_width = 0;
  std::size_t first_visible = 0, end_visible = 0;  // strips drawn this frame
  std::optional<gui::Rect> empty_area;             // more than 4 points wide
};
// Strips are as tall as the region, at least kMinStripHeight and at least `stack` (the
// sections' need, see stack_height).
RowLayout row_layout(std::size_t strips, bool narrow, gui::Rect region, float scroll_x, float stack = 0);

// Whether the frame's meter snapshot can show anything: with a player, while playing, or
// with a recorder while some track is armed or monitoring.
bool meters_live(ui::View& view);

// The mix window's body in `ui` (the second form for the workspace's panel body).
void content(ui::View& view, gui::Ui& ui);
void content(SoundApp& app, gui::Ui& ui);
// The separate mix window, once a frame while the UI state's `mix_separate` is set.
void show_separate(ui::View& view, gui::Context& parent);

}  // namespace zadoziv::mix_window
