#pragma once
// The small controls and painters every window shares: keys (flat buttons with a lit
// state), raised keys with a gradient face, text toggles, icon buttons, the record
// toggle's dot, the selector box that opens a menu, check boxes that can be set by
// dragging across several, and three painters (a four-colour quad, a rounded rectangle
// with a vertical gradient, the key light). They are drawn every frame and never send a
// command: those that sense input return the response, and only the check box and the
// drag toggle change a value.
//
// Colours follow the installed look (theme::LIGHT_THEME). Controls that allocate take an
// optional id; without one the id comes from the area's id, the control's kind, its text
// and where it is laid out.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "gui/context.hpp"
#include "surface/buttons.hpp"

namespace zadoziv::widgets {

// The colours shared by keys, text toggles, selector boxes and icon buttons.
struct KeyPalette {
  gui::Color32 face, face_hovered;
  gui::Color32 text;         // text and icons
  gui::Color32 text_on_lit;  // text on a key lit in its on colour
  gui::Color32 outline;      // 1 pixel
  gui::Color32 selected;     // a selected icon button's face (its icon is white)
  gui::Color32 label_grey;   // small labels and the selector's triangle
};
const KeyPalette& key_palette(bool light);
const KeyPalette& key_palette();  // of the installed look

// A mesh to add triangles to and paint at once.
struct Mesh {
  std::vector<gui::Painter::Vertex> vertices;
  std::vector<std::uint32_t> indices;
  void paint(const gui::Painter& p) const { p.mesh(vertices, indices); }
};

// Two triangles over the rectangle with these colours at its corners.
void quad(Mesh& mesh, gui::Rect r, gui::Color32 top_left, gui::Color32 top_right, gui::Color32 bottom_left,
          gui::Color32 bottom_right);

// A rounded rectangle (radius rounded to a whole number, at most 255) with anti-aliased
// edges, shaded from `top` at its top edge to `bottom` at its bottom edge.
void rounded_vgradient(const gui::Painter& p, gui::Rect r, gui::Color32 top, gui::Color32 bottom, float radius);

// The outline of a rounded rectangle as the gradient above fills it: clockwise on screen,
// each corner an arc of whole-number radius.
std::vector<gui::Vec2> rounded_outline(gui::Rect r, float radius);

using buttons::key_light;

// A flat key: while the pointer is held on it, a gradient from the colour mixed 14 %
// toward white to the colour mixed 2 % toward white; otherwise the colour flat under a
// key light; then the 1-pixel outline with corner radius 3.
void key(const gui::Painter& p, gui::Rect r, const gui::Response& response, gui::Color32 colour);

// A raised key with a vertical gradient face from `top` to `bottom` (both mixed 6 % toward
// white when lit) on a darker base, and a highlight line near its top. Returns the top
// colour it painted.
gui::Color32 raised_key(const gui::Painter& p, gui::Rect r, gui::Color32 top, gui::Color32 bottom, bool lit);

// The label size of a text toggle of this height: 0.62 × height within 8..13 points.
float text_toggle_font_size(float height);
// A key with a bold label: in `on_colour` when on, else the face (hovered face when
// hovered). The tooltip shows on hover.
gui::Response text_toggle(gui::Ui& ui, std::string_view label, bool on, gui::Color32 on_colour, gui::Vec2 size,
                          std::string_view tooltip, std::optional<gui::Id> id = std::nullopt);

// Where a selector box of this rectangle puts its triangle and its text; a box without a
// menu has no triangle, and its text takes the whole width.
struct SelectorLayout {
  gui::Rect triangle;
  gui::Rect text;    // the space the text is centred and clipped in
  float font_size;  // 0.62 × height within 8..12 points
};
SelectorLayout selector_layout(gui::Rect r, bool arrow = true);
// The text as it fits in `width` points at that size: whole, or cut at a character
// boundary and ended with "…" (just "…" when nothing more fits).
std::string fit_text(gui::Context& ctx, std::string_view text, gui::FontId font, float width);
// A key showing the selected text and a drop-down triangle; the caller opens its menu
// on a click.
gui::Response selector_box_with_tooltip(gui::Ui& ui, std::string_view text, gui::Color32 colour,
                                        std::string_view tooltip, gui::Vec2 size,
                                        std::optional<gui::Id> id = std::nullopt);
// The same key face and text for a value that has no menu and no action: no triangle, no
// hover look; only the tooltip answers the pointer.
gui::Response info_box_with_tooltip(gui::Ui& ui, std::string_view text, gui::Color32 colour, std::string_view tooltip,
                                    gui::Vec2 size, gui::Id id);

// The icon button of the key palette: the named icon in a centred square of side
// 0.78 × the smaller side, white on the accent blue when selected.
const buttons::IconButtonStyle& icon_button_style();
gui::Response icon_button(gui::Ui& ui, std::string_view icon, bool selected, std::string_view tooltip, gui::Vec2 size,
                          std::optional<gui::Id> id = std::nullopt);

// The record-enable dot an icon button shows: radius 0.24 × s at the centre, flat in the
// base colour when `flat`, else shaded down to a darker red; a thin dark ring around it.
void rec_toggle(const gui::Painter& p, gui::Rect r, gui::Color32 base, bool flat, float s);

// The toolkit's check box over a copy of the value; a press on one box and a drag across
// others sets them all to the first one's new state. The response is marked changed when
// the value changed.
gui::Response checkbox(gui::Ui& ui, bool& value, std::string_view label);
// The drag-across rule for a check box's response; true when it changed the value.
bool drag_toggle(gui::Ui& ui, const gui::Response& response, bool& value);

}  // namespace zadoziv::widgets
