#pragma once
// The look of a dock area (fonts, labels, sizes and colours, made from the GUI style by
// DockStyle::from_ui and adjustable by the caller), the size limits of panels, the drag
// records a dock area keeps in the GUI's temporary memory with cancel_drag that ends
// them, and clamp_float that keeps a floating window on screen.

#include <any>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "docking/model.hpp"
#include "gui/context.hpp"

namespace zadoziv::docking::surface {

struct DockStyle {
  gui::FontId font;  // tab titles, stack header marks, the overflow mark
  std::string float_label = "Float panel";
  std::string close_label = "Close panel";
  std::string move_label = "Move to group";
  std::string panels_label = "Panels";
  std::string resize_label = "Resize panels";
  std::string resize_window_label = "Resize panel window";
  gui::Stroke separator;         // group outlines, the floating window's grip
  float tab_height = 26;         // tab bars and stack headers
  float handle_width = 4;        // split handles
  float stack_height = 40;       // a stack entry without a height; the least a body is given
  gui::Color32 panel_fill;       // behind panel bodies
  gui::Color32 bar_fill;         // tab bars and inactive tabs
  gui::Color32 active_fill;      // the active or hovered tab
  gui::Color32 text_color;       // active titles, marks, menu labels
  gui::Color32 weak_text_color;  // inactive titles
  gui::Color32 accent;           // handle highlights, focus outlines, drop highlights

  static DockStyle from_ui(const gui::Ui& ui);
  // Whether the sizes and the font can be drawn with: sizes finite within 0..4096, the
  // tab height above 0, the font size within (0, 4096].
  bool usable() const;
};

// A panel's (or a node's) size limits in points.
struct SizeLimits {
  float min_width = 0;
  float min_height = 0;
  float max_width = 1'000'000.0f;
  float max_height = 1'000'000.0f;
  bool operator==(const SizeLimits&) const = default;
};

// The tab drag, under the dock area's id with "drag".
struct Drag {
  gui::Vec2 origin;  // the pointer when the drag began
  gui::Rect source;  // the group or stack entry the tab belonged to
  gui::Vec2 grab;    // the pointer less the source's top-left, within the source
  std::any panel;    // the dragged panel
};

// The floating window move, under the dock area's id with "group-drag".
struct GroupDrag {
  model::Rect rect{};  // the window when the move began: x, y, width, height
  std::any panel;      // the window's first panel
};

// The draggable widgets a dock area has made, under its id with "owned-interactions":
// at most 32 768 ids, each once, kept until cancel_drag.
struct OwnedInteractions {
  std::vector<gui::Id> ids;
  std::unordered_set<std::uint64_t> index;
  bool add(gui::Id id);  // appended unless present or full
};

inline constexpr std::size_t kMaxInteractions = 32'768;

inline gui::Id drag_key(gui::Id area) { return area.with("drag"); }
inline gui::Id group_drag_key(gui::Id area) { return area.with("group-drag"); }
inline gui::Id owned_key(gui::Id area) { return area.with("owned-interactions"); }

// Ends every drag that belongs to the dock area `area`: its drag records are removed,
// its list of owned widgets is emptied, and the GUI's drag is stopped when one of those
// widgets is being dragged (a drag of any other widget goes on). Whether a tab drag or
// a floating window move was pending.
bool cancel_drag(gui::Context& ctx, gui::Id area);

// `x` kept inside `bounds`: its size at least 1 and at most the bounds' per axis, its
// corner moved inside. Unchanged when the bounds are unusable.
gui::Rect clamp_float(gui::Rect x, gui::Rect bounds);

}  // namespace zadoziv::docking::surface
