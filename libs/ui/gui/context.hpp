#pragma once
// The GUI context of one native window (one toolkit context each), the Ui through which
// areas and widgets are made, the painter, widget responses, fonts, textures, temporary
// memory and accessibility nodes.
//
// A frame: Context::run(raw input, fn) applies the input (see input.hpp for how much
// of it one frame takes), calls fn, and returns the frame's output: the draw data's
// summary, the requested repaint, cursor, viewport commands, and, when recording is on
// (always in headless runs), every widget with its response, every accessibility node
// and every painted shape of the frame.
//
// Threads: everything runs on the thread that runs the frames, except the repaint
// requests of RepaintHandle, which any thread may make.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "gui/input.hpp"
#include "gui/style.hpp"
#include "gui/types.hpp"

namespace zadoziv::gui {

class Context;
class Ui;
// A window of a context, as Ui::window_key gives it (0: none).
using WindowKey = std::uint64_t;

enum class Platform : std::uint8_t { Linux, MacOs, Ios, Windows };
// macOS and iOS: the command key is the Command key and labels are shown as written.
constexpr bool is_apple(Platform p) { return p == Platform::MacOs || p == Platform::Ios; }

// ---------------------------------------------------------------------------
// Responses and records.

struct Response {
  Id id;
  Rect rect;
  Sense sense;
  bool hovered = false;
  bool clicked = false;            // primary button released over the widget after a press on it
  bool secondary_clicked = false;
  bool double_clicked = false;
  bool long_touched = false;       // a finger (touch input only) held still on it for 0.5 s
  bool drag_started = false;
  bool dragged = false;            // held with drag sense (also the frame it starts)
  bool drag_stopped = false;
  Vec2 drag_delta;                 // pointer movement of this frame while dragged
  std::optional<Vec2> press_origin;  // where the primary press began, while held
  bool changed = false;            // the widget's value changed this frame
  bool has_focus = false;
  bool gained_focus = false;
  bool lost_focus = false;
  bool enabled = true;

  Response& mark_changed() {
    changed = true;
    return *this;
  }
  bool operator==(const Response&) const = default;
};

// Accessibility description of a widget for one frame.
enum class Orientation : std::uint8_t { None, Horizontal, Vertical };
struct AccessNode {
  Id id;
  std::string label;
  Orientation orientation = Orientation::None;
  std::optional<double> value;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::optional<bool> selected;
  bool operator==(const AccessNode&) const = default;
};
// A request made through the accessibility interface, answered by the widget. A click
// activates a widget that senses clicks as a primary click would (its response reports
// it clicked); the value kinds go to widgets with a value.
struct AccessAction {
  enum class Kind : std::uint8_t { Increment, Decrement, SetValue, Click } kind = Kind::Increment;
  double value = 0;  // for SetValue
  bool operator==(const AccessAction&) const = default;
};

// One painted shape, as recorded, with its geometry.
struct ShapeRecord {
  enum class Kind : std::uint8_t { Rect, Line, Path, Polygon, Circle, Ellipse, Text, Mesh, Image } kind = Kind::Rect;
  Rect bounds;  // the shape's bounding rectangle before clipping
  Rect clip;
  Color32 fill = Color32::transparent();
  Stroke stroke;
  std::string text;  // Text: the text
  std::size_t layer = 0;
  // Line, Path (open), Polygon (closed): the points as given; Circle: the centre; Mesh:
  // the vertex positions, with their colours in `colors` and the triangles in `indices`.
  std::vector<Vec2> points;
  std::vector<Color32> colors;
  std::vector<std::uint32_t> indices;
  Rounding rounding;  // Rect: the corner radii as given
  float radius = 0;   // Circle
  float font_size = 0;      // Text: the size asked for
  std::string font_family;  // Text: "proportional", "monospace" or the named family
  bool operator==(const ShapeRecord&) const = default;
};

enum class ViewportCommandKind : std::uint8_t { Close, CancelClose, Title, Maximized, Focus, Screenshot, Place };
struct ViewportCommand {
  ViewportCommandKind kind = ViewportCommandKind::Close;
  std::string title;    // Title
  bool flag = false;    // Maximized
  std::uint64_t tag = 0;  // Screenshot
  Rect rect;            // Place: the window's inside, in points on the screen
  bool operator==(const ViewportCommand&) const = default;
};

// What a frame produced: requests for the runner, the size of its draw data, and the
// records kept when recording is on.
struct FrameOutput {
  std::optional<double> repaint_after;  // seconds; 0 for at once; none for no request
  CursorIcon cursor = CursorIcon::Default;
  std::vector<ViewportCommand> commands;
  std::size_t vertex_count = 0;
  std::size_t index_count = 0;
  bool input_left = false;  // events wait for the next frame
  std::vector<std::pair<Response, std::string>> widgets;  // recording on: each widget and its kind
  std::vector<AccessNode> nodes;
  std::vector<ShapeRecord> shapes;
  std::string copied_text;  // text the frame put on the clipboard
  std::vector<std::string> opened_urls;  // addresses the frame asked to open, in order
  std::string discarded;    // the reason a first layout of the frame was thrown away; empty when none
};

// What the layout check found in a frame (see Context::layout_records): a text cut by its
// rectangle or by the visible part of its window where the window cannot scroll to the
// rest, a widget outside its window's visible part where the window cannot scroll to it,
// a second widget of one identity in one window, an auto-sized window or popup whose size
// still changes after two frames without input, a window that must scroll to show its
// content while it is at its default size (unless it is a scroll area by design,
// WindowLook::scrolls), a window the user moves that covers the menu bar, a scroll bar
// shown where the contents all show (it scrolls no more than the window's padding).
struct LayoutRecord {
  enum class Kind : std::uint8_t { Cut, Outside, Duplicate, Unsettled, Scrolls, Covers, Scrollbar };
  Kind kind = Kind::Cut;
  std::string window;  // the window's title; "main", "panel", "dialog"; a popup as "<title> › popup"
  std::string text;    // the text, or the widget's label or kind
  Rect rect;           // the text's or widget's rectangle; the window's for Unsettled; its content's for Scrolls
  Rect clip;           // the visible rectangle that cut it
  bool operator==(const LayoutRecord&) const = default;
};
// "cut", "outside", "duplicate", "unsettled", "scrolls", "covers", "scrollbar"
std::string_view kind_name(LayoutRecord::Kind k);

// What a scroll area showed when it was last drawn: how far its content is scrolled
// (points, from the top-left), the size of its content, and its inner rectangle on the
// screen (the part of the content that shows; the largest vertical offset is
// content.y − inner height).
struct ScrollState {
  Vec2 offset;
  Vec2 content;
  Rect inner;
  bool operator==(const ScrollState&) const = default;
};

// Wheel, trackpad and pinch input that an area asked for (Ui::wheel).
struct WheelInput {
  Vec2 scroll;     // points this frame; Shift turns a vertical turn sideways
  float zoom = 1;  // a pinch, or the wheel turned with the command key: above 1 zooms in
  bool operator==(const WheelInput&) const = default;
};

// How a window made by Context::window_with looks and behaves.
struct WindowLook {
  // The first size of its content (the window is larger by its frame and title bar); none:
  // as large as its contents. Of a window that cannot be resized, the least size.
  std::optional<Vec2> default_size;
  std::optional<Vec2> default_pos;   // the first place of its top-left corner
  // Not resizable: the window fits its contents every frame, growing and shrinking with them.
  bool resizable = true;
  // Anchored: the window's `pivot` (0..1 of its size) stays at this point every frame,
  // the window is as large as its contents, and the user can neither move nor collapse it.
  std::optional<Vec2> anchor;
  Vec2 pivot{0.5f, 0.5f};
  std::optional<FontId> title_font;  // the title's font; none: the body's
  bool collapsible = true;
  // Modal: the window is a modal one (see Context::hold_input_for_modal), in front of
  // everything and the only one that takes input while it shows; the rest is not dimmed.
  bool modal = false;
  // The window is a scroll area by design: content longer than its default size scrolls
  // (else the layout check records a window that must scroll at its default size).
  bool scrolls = false;
};

// ---------------------------------------------------------------------------
// Fonts and textures.

struct FontData {
  std::vector<std::uint8_t> bytes;  // a TrueType or OpenType file
  std::uint32_t index = 0;          // the face inside a collection
  bool operator==(const FontData&) const = default;
};
// Faces by name, and families as ordered lists of names: the first face with a glyph
// draws it.
struct FontDefinitions {
  std::map<std::string, FontData> fonts;
  std::map<std::string, std::vector<std::string>> families;  // "proportional", "monospace", named ones
  // The built-in faces, compiled in: DejaVu Sans and DejaVu Sans Mono, and last in both
  // families "Symbols", the few symbols DejaVu lacks (cut from Symbola at build time).
  static FontDefinitions defaults();
  bool operator==(const FontDefinitions&) const = default;
};

// Whether the font builder's FreeType opens the face at this index of a font file.
bool font_face_opens(std::span<const std::uint8_t> bytes, std::uint32_t index);

// `r` moved into `room` as little as it takes, and no larger than it.
Rect keep_inside(Rect r, Rect room);
// The first place of a window `size` large that has no place of its own yet, among
// others whose title bars are `bars`: the first of a cascade of places from `origin`,
// `step` apart down and to the right, at which the window (kept inside `room`) covers none
// of those bars; where every place covers some, the first that covers fewest. The windows
// shown before it keep their titles and close buttons in reach.
Vec2 first_place(Rect room, Vec2 origin, float step, Vec2 size, std::span<const Rect> bars);

class TextureHandle {
 public:
  TextureHandle() = default;
  // Replaces the picture in place (the same handle draws the new one).
  void set(ColorImage image);
  Vec2 size() const;
  std::uint64_t id() const { return id_; }
  explicit operator bool() const { return ctx_ != nullptr; }

 private:
  friend class Context;
  TextureHandle(Context* ctx, std::uint64_t id) : ctx_(ctx), id_(id) {}
  Context* ctx_ = nullptr;
  std::uint64_t id_ = 0;
};

// ---------------------------------------------------------------------------
// Painting.

class Painter {
 public:
  Rect clip_rect() const { return clip_; }
  Painter with_clip_rect(Rect r) const;
  // Filled and outlined rectangles with per-corner radii; the stroke lies inside.
  void rect_filled(Rect r, Rounding rounding, Color32 fill) const;
  void rect_stroke(Rect r, Rounding rounding, Stroke stroke) const;
  void rect(Rect r, Rounding rounding, Color32 fill, Stroke stroke) const;
  void line_segment(Vec2 a, Vec2 b, Stroke stroke) const;
  void line(std::span<const Vec2> points, Stroke stroke) const;  // an open polyline
  // A closed polygon, convex or not (not self-intersecting), filled and outlined.
  void polygon(std::span<const Vec2> points, Color32 fill, Stroke stroke) const;
  // A convex polygon filled with a colour per point, blended across its inside, with an
  // anti-aliased edge (recorded as a Polygon whose `colors` are the points' colours).
  void convex_shaded(std::span<const Vec2> points, std::span<const Color32> colors) const;
  void circle(Vec2 center, float radius, Color32 fill, Stroke stroke) const;
  void ellipse(Vec2 center, Vec2 radius, Color32 fill, Stroke stroke) const;
  // Text on one line anchored at pos; `angle` (radians, clockwise) turns it about pos.
  // Returns the text's rectangle before turning.
  Rect text(Vec2 pos, Align2 anchor, std::string_view text, FontId font, Color32 color, float angle = 0) const;
  // Triangles with a colour per vertex.
  struct Vertex {
    Vec2 pos;
    Color32 color;
    Vec2 uv;
  };
  void mesh(std::span<const Vertex> vertices, std::span<const std::uint32_t> indices,
            const TextureHandle* texture = nullptr) const;
  // A filled band with soft upper and lower edges, as columns: each column is four
  // vertices at its x (transparent at lo - feather, the run's colour at lo + feather and
  // at hi - feather, transparent at hi + feather), joined to the next column of its run
  // by quads. Three floats a column instead of four vertices and eighteen indices: an
  // area chart of thousands of columns is kept and drawn cheaply. Recorded as a Mesh.
  struct BandColumn {
    float x = 0, lo = 0, hi = 0;
    bool operator==(const BandColumn&) const = default;
  };
  struct BandRun {
    std::uint32_t first = 0, count = 0;  // columns
    Color32 color;
    bool operator==(const BandRun&) const = default;
  };
  void bands(std::span<const BandColumn> columns, std::span<const BandRun> runs, float feather) const;
  // Adds the vertices and indices `bands` stands for to a mesh's.
  static void band_mesh(std::span<const BandColumn> columns, std::span<const BandRun> runs, float feather,
                        std::vector<Vertex>& vertices, std::vector<std::uint32_t>& indices);
  void image(const TextureHandle& texture, Rect r, Rect uv = {{0, 0}, {1, 1}}, Color32 tint = Color32::rgb(255, 255, 255)) const;

  Context& ctx() const { return *ctx_; }

 private:
  friend class Context;
  friend class Ui;
  Painter(Context* ctx, void* draw_list, std::size_t layer, Rect clip) : ctx_(ctx), list_(draw_list), layer_(layer), clip_(clip) {}
  ShapeRecord* record(ShapeRecord::Kind kind, Rect bounds, Color32 fill, Stroke stroke, std::string_view text = {}) const;
  void record_mesh(std::span<const Vertex> vertices, std::span<const std::uint32_t> indices) const;
  Context* ctx_;
  void* list_;  // the toolkit's draw list
  std::size_t layer_;
  Rect clip_;
};

// ---------------------------------------------------------------------------
// How a text field made by Ui::text_field looks: its width (0: the toolkit's), a grey
// hint shown while it is empty, its font and its text colour.
struct FieldLook {
  float width = 0;
  std::string_view hint;
  std::optional<FontId> font;
  std::optional<Color32> color;
};

// How a number field made by Ui::drag_number moves and looks: `speed` per point of
// pointer movement, clamped to min..max, kept and shown with `decimals` decimals in a
// font and colour, `padding` points in from the side `align` puts it on; `outline` is
// drawn while the pointer is over the field or drags it.
struct DragNumberLook {
  double speed = 1;
  double min = 0;
  double max = 1;
  int decimals = 0;
  FontId font;
  Color32 color = Color32::rgb(255, 255, 255);
  Align align = Align::Max;
  float padding = 4;
  Stroke outline;
  // Drawn as the toolkit's own fields are: the number centred in the current font on a
  // frame in the frame colours (`font`, `color`, `align`, `padding` and `outline` unused).
  bool framed = false;
  // Shown before and after the number while it is not typed ("end bpm ", " dB").
  std::string_view prefix, suffix;
  // Where the field takes clicks and drags when it is larger than the rectangle the number
  // is drawn in (holding it: its row, say), so that a click that just misses the number
  // still types into the field rather than leave the keys typed next to whatever else
  // reads them.
  std::optional<Rect> reach;
};

// What a single-line text field holds at most, in bytes: typed or pasted characters past
// it are refused. Four times the longest path, beyond any name, number or search; a
// field of megabytes cost every frame a tenth of a second while it drew them.
inline constexpr std::size_t kLineFieldLimit = 16 * 1024;

// The Ui: a region of a window in which widgets are laid out top to bottom (or in a
// row), with its own clip rectangle and painter.

enum class Side : std::uint8_t { Left, Right, Top, Bottom };

class Ui {
 public:
  Context& ctx() const { return *ctx_; }
  Id id() const { return id_; }
  Rect max_rect() const { return max_rect_; }
  Rect clip_rect() const { return clip_; }
  // The whole of the window (or area) this Ui draws in, its title bar and frame included.
  Rect window_rect() const;
  Painter painter() const;
  Vec2 cursor() const;       // where the next widget goes
  Rect available_rect() const;
  Vec2 available_size() const;

  // Interaction with a rectangle of one's own.
  Response interact(Rect r, Id id, Sense sense);
  // The frame's wheel, trackpad and pinch input for an area `id` over r (under this Ui's
  // clip) that asks for it: given to the innermost such area under the pointer (through
  // child areas, not through areas lying above), once a frame; none when the pointer is
  // elsewhere or a deeper area took it. An area that asks keeps the wheel from the
  // toolkit's own scrolling there.
  std::optional<WheelInput> wheel(Rect r, Id id);
  // Whether the pointer is over r (under this Ui's clip) and this Ui's window takes it
  // there: the topmost of the context's windows under the pointer is this one or lies in
  // it, and no modal holds the input. Keys that act by hover ask this, never the rectangle
  // alone: a floating window or popup over the area shields it.
  bool pointer_over(Rect r) const;
  // The window this Ui draws in, for Context::in_front_at in a later frame.
  WindowKey window_key() const;
  // Whether this Ui's window is the one that takes input at p (see Context::in_front_at).
  bool in_front_at(Vec2 p) const;
  // Allocates a rectangle of that size at the cursor and interacts with it.
  Response allocate(Vec2 size, Sense sense, Id id);
  // Allocates the space alone (the layout moves on; nothing senses it) and returns it.
  Rect allocate_space(Vec2 size);
  // Senses the last widget's rectangle again, under a new id and sense of our own (for
  // instance clicks and drags on a check box), overlapping the widget; the toolkit's
  // handling of that widget still ran.
  Response sense_last(Id id, Sense sense);
  // Tells the layout check that what lies in `area` scrolls by its owner's own means (a
  // timeline's sideways offset, rows with an offset of their own): a text or widget cut
  // at an edge of `area` on a scrolling axis is within the user's reach. For this frame.
  void owner_scrolls(Rect area, bool sideways, bool up_down);
  // Lets widgets made after the last one take the pointer where they overlap it (a
  // background that senses clicks under smaller controls); without it the first widget
  // under the pointer keeps it.
  void allow_overlap();

  // Child areas: a sub-region clipped to r (and to this Ui's clip).
  void child(Id id, Rect r, const std::function<void(Ui&)>& fn);
  void horizontal(const std::function<void(Ui&)>& fn);  // widgets side by side
  // Widgets laid out from r's top-left corner in a region r, without a window of their
  // own (clipped as this Ui is); the layout here goes on where it was.
  void place(Rect r, const std::function<void(Ui&)>& fn);
  // Widgets side by side, going on at the start of the next line when the next label,
  // link or button would pass the right edge.
  void wrapping_row(const std::function<void(Ui&)>& fn);
  // The same for a row that reads as one line (a dialog's sentence of fields): in a window
  // that fits its contents it goes on at the next line only where the window, as wide as
  // the main window holds, is too narrow for it.
  void sentence_row(const std::function<void(Ui&)>& fn);
  // Widgets made in fn take their identities under `key` (a row's key in a list or table),
  // so that rows showing the same widgets keep them apart; the layout goes on as in this Ui.
  void keyed(std::uint64_t key, const std::function<void(Ui&)>& fn);
  void add_space(float amount);
  // The width of the next slider, text field or drop-down.
  void next_width(float width);
  void indent(const std::function<void(Ui&)>& fn);
  // A grouped box: the widgets inside a frame with `margin` points of inner margin, as
  // wide as the region and as tall as its contents.
  void group_box(float margin, const std::function<void(Ui&)>& fn);

  // Widgets.
  void label(std::string_view text);
  // A label broken into lines at the right edge, in a colour or the text colour.
  void label_wrapped(std::string_view text, std::optional<Color32> color = std::nullopt);
  // A label in a font of its own, in a colour or the text colour.
  void text(std::string_view text, FontId font, std::optional<Color32> color = std::nullopt);
  // A link: the text in the hyperlink colour, underlined while hovered; a click asks to
  // open the address (FrameOutput::opened_urls).
  Response hyperlink(std::string_view text, std::string_view url);
  void colored_label(Color32 color, std::string_view text);
  void weak_label(std::string_view text);
  void heading(std::string_view text);
  // A label in a font (family and size) and colour (none: the text colour); with `wrap`
  // it breaks lines at the area's right edge.
  void styled_label(std::string_view text, FontId font, std::optional<Color32> color = std::nullopt,
                    bool wrap = false);
  void separator();
  Response button(std::string_view text);
  Response button_filled(std::string_view text, Color32 fill);
  // A button on a fill of its own with its text in a colour of its own.
  Response button_colored(std::string_view text, Color32 fill, Color32 text_color);
  Response small_button(std::string_view text);
  // A button whose caption is set in a font of its own (strong text, say).
  Response button_in(std::string_view text, FontId font);
  Response checkbox(bool& value, std::string_view text);
  Response radio(bool selected, std::string_view text);
  Response selectable(bool selected, std::string_view text);
  // Single-line fields (text_edit, text_edit_focused, text_field) take no typed or
  // pasted character past kLineFieldLimit bytes.
  Response text_edit(std::string& text, Id id, float width = 0);
  // A single-line field that takes the keyboard focus whenever it lacks it, its cursor
  // put after the last character each time it takes it.
  Response text_edit_focused(std::string& text, Id id, float width = 0);
  // The same in a font of its own, showing `hint` in the weak text colour while empty.
  Response text_edit_focused(std::string& text, Id id, float width, FontId font, std::string_view hint);
  Response text_edit_multiline(std::string& text, Id id, Vec2 size);
  // Fields with a look of their own (a hint, a font, a colour): one line, or several in a
  // box of `size`. A field asked for with Context::request_focus takes the keyboard.
  Response text_field(std::string& text, Id id, const FieldLook& look);
  Response text_field_multiline(std::string& text, Id id, Vec2 size, const FieldLook& look);
  // A selectable row under an id of one's own, at least `min_size` large, its text in a
  // colour of its own when given.
  Response selectable_row(bool selected, std::string_view text, Id id, Vec2 min_size,
                          std::optional<Color32> text_color = std::nullopt);
  Response slider(float& value, float min, float max, std::string_view text);
  Response slider_int(int& value, int min, int max, std::string_view text);
  // A slider whose number is followed by a suffix (" dB").
  Response slider_suffix(float& value, float min, float max, std::string_view text, std::string_view suffix);
  // A slider moving in steps of `step` from `min`, showing `shown` in place of the number;
  // no label beside it.
  Response slider_stepped(float& value, float min, float max, float step, std::string_view shown, Id id);
  // A slider without a number or label under an id of one's own, `width` wide (0: the
  // available width): logarithmic when asked (min above 0), whole steps of `step` when
  // step > 0.
  Response slider_bare(float& value, float min, float max, Id id, bool logarithmic, float step = 0, float width = 0);
  // A number field in the layout, as drag_number moves and types it, drawn as the toolkit's
  // fields are: `format` is a printf form of one number with text around it ("%.2f",
  // "end bpm %.2f", "%.1f dB"), whose precision is the decimals kept.
  Response drag_value(double& value, double speed, double min, double max, std::string_view format = "%.3f");
  // The same under an id of one's own, for a value that moves between frames; `width`
  // points wide when given.
  Response drag_value(double& value, Id id, double speed, double min, double max, std::string_view format = "%.3f",
                      float width = 0);
  // A number in `r` that the pointer drags, sideways or up and down (right and up raise
  // it), a tenth as fast with Shift held. A click without moving turns it into a text
  // field holding the number: what parses is taken while typing (clamped); Return or a
  // click elsewhere ends the typing, Escape ends it and puts back the number it started
  // with. `changed` reports a new value; `drag_stopped` the end of a drag and `lost_focus`
  // the end of a typing, so each ends one gesture; `has_focus` while typing.
  Response drag_number(double& value, Id id, Rect r, const DragNumberLook& look);
  // A drop-down list: the selected index changes.
  Response combo(std::string_view label, std::size_t& selected, std::span<const std::string> items);
  // The same, `width` points wide (the label beside it not counted).
  Response combo(std::string_view label, std::size_t& selected, std::span<const std::string> items, float width);
  // A drop-down list showing `closed` while closed, `current` marked in the list, `width`
  // points wide (0: the toolkit's); `picked` is the entry chosen this frame.
  Response combo_text(Id id, std::string_view closed, std::optional<std::size_t> current,
                      std::span<const std::string> items, float width, std::optional<std::size_t>& picked);
  void progress_bar(float fraction, std::string_view overlay = {});
  Response image(const TextureHandle& texture, Vec2 size);
  // A grid: `columns` cells per row, rows striped when asked.
  void grid(Id id, int columns, bool striped, const std::function<void(Ui&)>& fn);
  // The same with each column as wide as its widest cell (a table of short values under
  // longer headings), the rows as wide as the region.
  void grid_fitted(Id id, int columns, bool striped, const std::function<void(Ui&)>& fn);
  void end_row();  // inside a grid: the next cell starts a new row
  // A grid with `spacing` points between its columns (x) and rows (y): the first column
  // as wide as its widest cell, the others sharing the rest, their controls filling
  // their cells.
  void grid_spaced(Id id, int columns, Vec2 spacing, const std::function<void(Ui&)>& fn);

  // Menus and popups (each can be closed from inside with close_menu).
  // A row of menu buttons whose menus open beside them as submenus do.
  void menu_bar(const std::function<void(Ui&)>& fn);
  // A main menu bar: its menu buttons stand in a row and open their menus below on a
  // click, then on hovering the others while one is open.
  // The menu bar's menus in a row; where the row would pass the right edge, the gaps
  // between the menus narrow (from the next frame) so that every menu stays in reach.
  // Answers the rectangle the menus take.
  Rect main_menu(const std::function<void(Ui&)>& fn);
  // A submenu inside a menu; recorded as a widget ("menu_button") while it is closed.
  // With a maximum height the submenu is a list that scrolls beyond it.
  bool menu_button(std::string_view text, const std::function<void(Ui&)>& fn,
                   std::optional<float> max_height = std::nullopt);
  Response menu_item(std::string_view text, std::string_view shortcut = {}, bool enabled = true);
  Response menu_check(std::string_view text, bool checked, std::string_view shortcut = {}, bool enabled = true);
  void close_menu();
  // A popup below a widget, opened by a click on it and closed by the next click on it (or
  // anywhere outside it); with a maximum height it is a list that scrolls beyond it.
  void popup_below(Id popup_id, const Response& anchor, const std::function<void(Ui&)>& fn,
                   std::optional<float> max_height = std::nullopt);
  // A context menu on secondary click of the response's rectangle. It closes on a click
  // outside it, on Escape and on a chosen item; a plain one (MenuClose::OnAnyClick) on any
  // click inside it too (a press and release without a drag: dragging a slider in it
  // keeps it open, and a click on a submenu's entry opens the submenu).
  enum class MenuClose : std::uint8_t { OnItem, OnAnyClick };
  void context_menu(const Response& r, const std::function<void(Ui&)>& fn, MenuClose close = MenuClose::OnItem);
  // The same menu, opened by a long touch as well as by a secondary click.
  void context_menu_or_touch(const Response& r, const std::function<void(Ui&)>& fn);
  void tooltip(const Response& r, std::string_view text);
  void tooltip_ui(const Response& r, const std::function<void(Ui&)>& fn);
  // A tooltip shown without hovering, below the anchor rectangle and starting at its left
  // edge: the text wrapped at the tooltip width (35 font heights); recorded as an
  // accessibility node with the text.
  void tooltip_at(Rect anchor, std::string_view text);
  // The tooltip of a widget shown whenever the pointer rests on its rectangle, also when
  // the widget is disabled (a disabled widget reports no hover of its own).
  void hover_text(const Response& r, std::string_view text);

  // Scrolling: a vertical scroll area with a maximum height (also sideways, for contents
  // wider than it), and one that lays out only the visible rows of `rows` rows of one
  // height (fn gets the first and end row).
  void scroll_area(Id id, float max_height, const std::function<void(Ui&)>& fn, bool sideways = false);
  // A scroll area over the whole available region, scrolling both ways, around a region
  // of `content` size.
  void scroll_both(Id id, Vec2 content, const std::function<void(Ui&)>& fn);
  void scroll_rows(Id id, float row_height, std::size_t rows, const std::function<void(Ui&, std::size_t, std::size_t)>& fn);
  // The same as tall as its rows but at most `max_height` (and at least `min_size`), its
  // rows `row_height` apart; `reveal` scrolls that row into view in this frame.
  void scroll_rows_limited(Id id, float row_height, std::size_t rows, float max_height, Vec2 min_size,
                           std::optional<std::size_t> reveal,
                           const std::function<void(Ui&, std::size_t, std::size_t)>& fn);
  // A scroll area over the whole available region that scrolls sideways only, around
  // content `content_width` points wide and as tall as the region; fn's region is the
  // content's, scrolled.
  void scroll_horizontal(Id id, float content_width, const std::function<void(Ui&)>& fn);
  // The same around content of `content` size: as tall as the region when content.y is no
  // taller, else it also scrolls up and down. The wheel scrolls sideways when the content
  // is no taller than the region, else a vertical turn scrolls up and down (Shift and a
  // sideways turn scroll sideways).
  void scroll_horizontal(Id id, Vec2 content, const std::function<void(Ui&)>& fn);
  // Inside a scroll area: whether `r` shows whole in it (or no scrolling would show more);
  // when not, it scrolls from the next frame on as little as brings `r` into view (the
  // next frame is asked for).
  bool reveal(Rect r);
  // A vertical scroll area over the available width, exactly `height` points tall
  // (whatever its content), without a scroll bar of its own (a gutter beside it shows
  // one), laying out only the visible rows of `rows` rows `row_height` tall (fn gets the
  // first and end row; rows stand the item spacing apart); its state as drawn.
  ScrollState scroll_rows_bare(Id id, float height, float row_height, std::size_t rows,
                               const std::function<void(Ui&, std::size_t, std::size_t)>& fn);

  // Drag and drop: a payload set by a dragged widget, taken by the one it is released on.
  template <class T>
  void set_drag_payload(const Response& r, T payload);
  template <class T>
  std::optional<T> drop_payload(const Response& target);  // released over target this frame
  template <class T>
  bool payload_hovering(const Response& target) const;    // being dragged over target

  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

 private:
  friend class Context;
  Ui(Context* ctx, Id id, Rect max_rect, Rect clip, std::size_t layer) : ctx_(ctx), id_(id), max_rect_(max_rect), clip_(clip), layer_(layer) {}
  Response record_widget(const Response& r, std::string_view kind, std::string_view text = {});
  // Whether this Ui's window fits its contents (it is auto-sized): widgets that fill the
  // available width or wrap at it do so without widening it.
  static bool fitted();
  // Where a wrapping row or label breaks: the right edge, or in a fitted window at least
  // 35 font heights from the left.
  float wrap_edge() const;
  Response focused_field(std::string& text, Id id, float width, std::optional<FontId> font, std::string_view hint);
  // drag_number, recorded as a widget of that kind.
  Response number_field(double& value, Id id, Rect r, const DragNumberLook& look, std::string_view kind);
  Response item_response(Id id, Sense sense, bool pressed, bool changed);
  void grid_with(Id id, int columns, int flags, const std::function<void(Ui&)>& fn);
  // Lays out the next widget; `width` is its width when known (a wrapping row needs it).
  void before_widget(float width = 0);
  Id auto_id(std::string_view text);
  void set_payload_any(const Response& r, std::any payload, std::type_index type);
  std::any* drop_payload_any(const Response& target, std::type_index type);
  bool hovering_any(const Response& target, std::type_index type) const;

  Context* ctx_;
  Id id_;
  Rect max_rect_;
  Rect clip_;
  std::size_t layer_;
  bool enabled_ = true;
  bool row_ = false;          // inside horizontal(): widgets side by side
  bool first_in_row_ = true;
  bool grid_ = false;         // inside grid(): each widget is a cell
  bool wrap_ = false;         // inside wrapping_row()
  bool wide_wrap_ = false;    // inside sentence_row(): wraps at the widest the window grows
  bool fill_ = false;         // inside grid_spaced(): controls fill their cells
};

// ---------------------------------------------------------------------------

// Requests a repaint from any thread; it outlives the context it came from harmlessly.
class RepaintHandle {
 public:
  void request_repaint() const;                 // as soon as possible
  void request_repaint_after(double seconds) const;
  struct State;
  explicit RepaintHandle(std::shared_ptr<State> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<State> s_;
};

struct ContextOptions {
  bool record = false;      // keep widgets, nodes and shapes in each frame's output
  bool headless = false;    // no renderer: the font atlas is built but never uploaded
  float pixels_per_point = 1.0f;
  // The renderer's largest texture side; the font atlas is never built larger (0: only
  // its own bound of 4096).
  int max_texture_side = 0;
};

class Context {
 public:
  explicit Context(ContextOptions options = {});
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // One frame. fn draws the frame, typically through central_panel and the others.
  FrameOutput run(RawInput input, const std::function<void(Context&)>& fn);
  // The same in two halves, for a runner that must do work between them.
  void begin_frame(RawInput input);
  FrameOutput end_frame();

  // --- input of this frame
  double input_time() const;
  float predicted_dt() const;
  // The time from the last frame's input to this one's, seconds (the predicted frame time
  // on the first frame).
  float frame_dt() const;
  // A frame is laid out once, or twice after `discard`: 0, then 1.
  int pass_index() const;
  std::uint64_t frame_number() const;
  // The bytes the toolkit's draw lists hold for vertices, indices and draw commands: the
  // most a frame used lately (a buffer a busy frame grew is cut back once the frames that
  // follow have used under a quarter of it for a while).
  std::size_t draw_buffer_bytes() const;
  const std::vector<Event>& events() const;  // the events applied this frame, in order
  std::optional<Vec2> pointer_pos() const;
  Vec2 pointer_delta() const;
  // Every position the pointer passed this frame, in order, starting where it was at the
  // end of the last frame (a fast stroke on a slow frame keeps all its points); the last
  // is pointer_pos.
  std::span<const Vec2> pointer_path() const;
  bool pointer_down(PointerButton b) const;
  bool pointer_pressed(PointerButton b) const;   // went down this frame
  bool pointer_released(PointerButton b) const;
  Modifiers modifiers() const;
  bool key_down(Key k) const;
  bool key_pressed(Key k) const;  // a press (not a repeat) this frame, not yet consumed
  // Removes this frame's first press of the key with exactly these modifiers; whether
  // there was one.
  bool consume_key(Modifiers mods, Key k);
  // This frame's presses (no repeats) that nothing has consumed yet, in order.
  std::vector<event::KeyEvent> key_presses() const;
  // Consumes this frame's first press of the key whatever the modifiers; whether there
  // was one.
  bool take_key(Key k);
  // Consumes every press of this frame that nothing has consumed yet (repeats too): none
  // reaches what reads the keys later in the frame.
  void take_key_presses();
  // Whether the window with this title is the one in front for the keyboard: this native
  // window has the keyboard and the user last pressed a pointer button in that window (a
  // press in a popup or a modal changes nothing).
  bool window_in_front(std::string_view title) const;
  // The frame's wheel, trackpad and pinch input wherever the pointer is; an area takes it
  // for itself with Ui::wheel.
  Vec2 scroll_delta() const;   // points, this frame; Shift turns a vertical turn sideways
  float zoom_delta() const;    // pinch (or command + wheel) factor of this frame (1 for none)
  bool window_focused() const;
  bool window_shown() const;  // neither hidden nor minimised
  Rect screen_rect() const;
  // The room everything floating stays in (dialogs, prompts, the palette, tool windows):
  // the main window, a margin clear of its edges.
  Rect floating_room() const;
  // The room of the windows the user moves about (tool windows, panels, the palette):
  // the floating room below the in-window menu bar, when one is drawn, by the same margin.
  Rect window_room() const;
  // `r` moved into the window room as little as it takes, and no larger than it (what it
  // then cannot show, its owner scrolls).
  Rect floating_rect(Rect r) const;
  const std::vector<DroppedFile>& dropped_files() const;
  // Where files being dragged over this window are, not yet dropped; none without a drag.
  std::optional<Vec2> files_dragged_at() const;
  std::vector<event::Screenshot> screenshots() const;  // delivered in this frame's input
  // The picture of the capture with this tag delivered in this frame's input, moved out
  // (a large window's picture is not copied; a second call gives an empty one); none
  // when it has not arrived.
  std::optional<ColorImage> take_screenshot(std::uint64_t tag);
  // Events that arrived and wait for a later frame (the toolkit takes one change of each
  // button and key a frame).
  std::size_t input_waiting() const;
  bool wants_keyboard_input() const;  // a text field has the keyboard
  // The text field typed into lets go of the keyboard as the next frame starts, as at a
  // click elsewhere (what was typed stays): another window of the program has the keyboard.
  void end_typing();
  bool wants_pointer_input() const;   // the pointer is over an area or a widget is in use

  // --- repaint
  void request_repaint();
  void request_repaint_after(double seconds);
  RepaintHandle repaint_handle() const;

  // Throws this layout of the frame away: it is laid out once more before it is shown
  // (see `relayout`), with the frame's input already used (no presses, releases, keys or
  // text a second time). Once per frame; `reason` ends up in the frame's output.
  void discard(std::string_view reason);
  // For runners, after the frame's drawing: when a discard was asked for in the first
  // pass, ends that layout and starts the second one; true when the drawing must run
  // again before end_frame.
  bool relayout();

  // --- windows (carried out by the runner after the frame)
  void send_viewport_command(ViewportCommand c);
  void request_screenshot(std::uint64_t tag);
  bool close_requested() const;  // the user asked to close the window this frame
  std::optional<Rect> inner_rect() const;
  std::optional<Rect> outer_rect() const;
  std::optional<Vec2> monitor_size() const;
  // The part of the screen windows may take (less the desktop's panels and docks), in
  // points on the screen; none when the runner does not know it.
  std::optional<Rect> work_area() const;
  bool maximized() const;  // the window is maximised, as the runner reports it
  float zoom_factor() const;
  void set_zoom_factor(float f);
  // The operating system the toolkit reports: Linux unless set (tests set others).
  Platform platform() const;
  void set_platform(Platform p);
  float pixels_per_point() const;

  // --- areas; each gives a Ui for its content
  void central_panel(const std::function<void(Ui&)>& fn);
  void side_panel(Side side, Id id, float size, const std::function<void(Ui&)>& fn, std::optional<Color32> fill = std::nullopt);
  // The same with inner margins of its own (left and right, top and bottom).
  void side_panel(Side side, Id id, float size, Vec2 margin, const std::function<void(Ui&)>& fn,
                  std::optional<Color32> fill = std::nullopt);
  // A floating area at pos, as large as its contents or of the given size, without a
  // frame; raised above the others by move_to_top.
  void area(Id id, Vec2 pos, const std::function<void(Ui&)>& fn, bool interactable = true,
            std::optional<Vec2> size = std::nullopt);
  void move_to_top(Id area);
  // The area is a window the user moves about (a floating panel): the layout check holds
  // it to the window room, as the windows of Context::window.
  void movable_area(Id area);
  // Where an area stands in the order of display (a larger number is in front); none
  // for an area not shown yet.
  std::optional<std::size_t> area_order(Id area) const;
  // A window with a title bar; open may be null (no close button); its content first
  // `default_size` large (0 on an axis: as large as its contents). Returns whether it showed.
  bool window(std::string_view title, bool* open, std::optional<Vec2> default_size, const std::function<void(Ui&)>& fn);
  // What such a window adds around its content, both sides and the title bar together
  // (its title in the body's font).
  Vec2 window_decoration() const;
  // Every window forgets where the user put it and how large he made it: from this frame
  // on each takes its first place and size again, as when it was first shown.
  void forget_window_places();
  // The rectangle of the window with this title shown in the last frame, and of its close
  // button; none when it was not shown.
  std::optional<Rect> window_rect(std::string_view title) const;
  std::optional<Rect> close_button_rect(std::string_view title) const;
  // A window as large as its contents, which the user cannot resize or collapse, first
  // placed with its top-left corner at `first_pos`; open may be null (no close button).
  // A title may end in "###" and a text that keeps the window's identity when it changes.
  bool fitted_window(std::string_view title, bool* open, Vec2 first_pos, const std::function<void(Ui&)>& fn);
  // Whether any popup or menu is open.
  bool any_popup_open() const;
  // The one rule for which window takes the pointer, the wheel, the keys that act by hover
  // and dropped files at a place p of this context: the topmost window there (a popup, a
  // floating window over a panel, a modal over all), as the windows stand now. Whether it
  // is the window `key` or lies in it, and no modal holding the input lies over it.
  bool in_front_at(WindowKey key, Vec2 p) const;
  // Whether what takes input at p is a window shown over the context's own areas and
  // panels (a window with a title bar, or what such a window opened), or a modal holds the
  // input.
  bool shown_over_at(Vec2 p) const;
  // The window with this title as last drawn: its whole rectangle (its title bar alone
  // while it is collapsed) and its key; none when it was not drawn in this frame or the last.
  struct WindowFrame {
    Rect rect;
    WindowKey key = 0;
  };
  std::optional<WindowFrame> window_frame(std::string_view title) const;
  bool window_with(std::string_view title, bool* open, const WindowLook& look, const std::function<void(Ui&)>& fn);
  // A modal area in front of everything, dimming the rest; Escape does not close it.
  // Returns whether it showed (see the modal layer below).
  bool modal(Id id, const std::function<void(Ui&)>& fn);
  // A modal window: the title (none when empty) in its font above the content, the rest of
  // the screen under the backdrop colour, its centre on the screen's centre moved by
  // `offset`; neither movable nor resizable, as large as its content and at least
  // `min_width` wide. Escape does not close it. `name` names it to Context::modal_shown.
  // Returns whether it showed (see the modal layer below).
  struct ModalFrame {
    std::string_view title;
    FontId title_font;
    Color32 backdrop = Color32::premultiplied(0, 0, 0, 100);
    Vec2 offset;
    float min_width = 0;
    std::string_view name;
  };
  bool modal_window(Id id, const ModalFrame& frame, const std::function<void(Ui&)>& fn);

  // --- the modal layer
  // While a modal (Context::modal, modal_window, a window_with whose look is modal) is up,
  // it alone takes input: no key, pointer or wheel event reaches anything under it. One
  // modal shows at a time: one asked for while another has shown in the frame does not
  // show (its call returns false), and waits.
  //
  // A modal holds the input from its call to the end of the frame. Windows drawn before
  // it in the frame would still take the frame's input: a caller that knows a modal is up
  // before it draws anything (an open dialog drawn last, over everything) says so first
  // with hold_input_for_modal. From then on, until the frame ends, every window, area and
  // widget outside the modal windows (and the popups that open from them) sees no pointer
  // over it and no press, click, drag or wheel; the frame's key, pointer and wheel queries
  // (key_pressed, key_presses, take_key, pointer_pos, scroll_delta ...) made outside them
  // answer as if no input came; a drag or a text field in use outside ends. Second native
  // windows of this context (show_viewport) take no input while it is held.
  void hold_input_for_modal();
  bool input_held() const;  // in this frame
  // The name of the modal window that showed in the last finished frame ("" when none).
  const std::string& modal_shown() const;
  // A painter on a named layer above every area.
  Painter layer_painter(std::string_view layer_name);

  // --- scroll areas by id (those of scroll_area, scroll_rows, scroll_rows_limited and
  // scroll_rows_bare)
  // The state of the scroll area as last drawn; none before its first drawing.
  std::optional<ScrollState> scroll_state(Id id) const;
  // The vertical offset the scroll area shows from its next drawing on (kept within its
  // range there).
  void set_scroll_y(Id id, float offset);

  // --- ids, focus and dragging
  void request_focus(Id id);
  void surrender_focus(Id id);
  // Selects the whole text of the text field with this id: at once when it has the
  // keyboard, else as soon as it takes it.
  void select_all_text(Id id);
  std::optional<Id> focused() const;
  // The focused widget keeps the arrow keys (they move nothing else this frame): all
  // four, or only those of one axis (Left and Right, or Up and Down).
  enum class Arrows : std::uint8_t { All, Horizontal, Vertical };
  void claim_arrow_keys(Id id, Arrows which = Arrows::All);
  // Cancels the focus moves this frame's Tab and arrow keys would make.
  void cancel_focus_moves();
  std::optional<Id> dragged_id() const;
  void stop_dragging();
  void set_cursor(CursorIcon c);
  void copy_text(std::string text);
  // Asks the runner to open an address with the system's handler after the frame.
  void open_url(std::string url);

  // --- temporary memory by id (any copyable record), and one store value per type
  template <class T>
  T* data(Id id);
  template <class T>
  T& data_or(Id id, T dflt);
  template <class T>
  void insert_data(Id id, T value);
  template <class T>
  void remove_data(Id id);
  template <class T>
  T& store();

  // --- accessibility
  void access_node(AccessNode node);
  void inject_access_action(Id id, AccessAction action);  // seen by the widget next frame
  std::optional<AccessAction> take_access_action(Id id);
  // Takes the widget's pending action only when it is a click; whether it was.
  bool take_access_click(Id id);

  // --- look and text
  const Style& style() const;
  void set_style(Style s);
  void set_visuals_of(Theme theme, Visuals v);
  const Visuals& visuals_of(Theme theme) const;
  void set_theme_preference(ThemePreference p);
  ThemePreference theme_preference() const;
  void set_system_theme(std::optional<Theme> t);  // what the platform reports
  std::optional<Theme> system_theme() const;
  Theme theme() const;  // the look in force
  // Installed for the next frame. A face the font builder cannot open is left out of
  // them, with a warning in the log, and the others stay.
  void set_fonts(FontDefinitions defs);
  const FontDefinitions& fonts() const;
  // The names of the faces left out of the installed definitions.
  const std::vector<std::string>& dropped_fonts() const;
  // Whether the font has a glyph of its own for every character of the text, once the
  // frame after the text was first met has baked it.
  bool has_glyphs(std::string_view text, FontId font);
  // The width of a text on one line in a font (in points), and a line's height.
  float text_width(std::string_view text, FontId font);
  float row_height(FontId font);
  // The ink of a text on one line in a font: the union of its glyphs' inked pixels (at
  // least half covered), relative to the top-left corner of the rectangle Painter::text
  // lays it out in; none while one of its glyphs is missing or not baked yet.
  std::optional<Rect> text_ink(std::string_view text, FontId font);

  // --- textures
  TextureHandle load_texture(std::string_view name, ColorImage image);
  const ColorImage* texture_image(std::uint64_t id) const;
  // Releases a texture (its picture and the renderer's copy); the handle and any copy of
  // it then draw nothing.
  void free_texture(const TextureHandle& texture);
  std::size_t texture_count() const;

  // --- the layout check: on when the environment variable ZADOZIV_LAYOUT_CHECK is set to
  // anything but "" or "0" when the context is made, or by set_layout_check; off, it costs
  // nothing. Each frame it records what LayoutRecord describes.
  bool layout_check() const;
  void set_layout_check(bool on);
  // The records of the last finished frame.
  const std::vector<LayoutRecord>& layout_records() const;
  // The windows, popups, menus and tooltips shown in the last finished frame (named as in
  // LayoutRecord::window), with their rectangles, front last.
  const std::vector<std::pair<std::string, Rect>>& shown_windows() const;

  // --- for runners and tests
  struct Impl;
  Impl& impl() { return *impl_; }
  void* toolkit_context() const;  // the ImGui context
  // The pending repaint from any thread: seconds from now, or none.
  std::optional<double> take_repaint_request();

 private:
  friend class Ui;
  friend class Painter;
  friend class TextureHandle;
  std::any* data_any(Id id, std::type_index t);
  void insert_any(Id id, std::type_index t, std::any v);
  void remove_any(Id id, std::type_index t);
  std::any& store_any(std::type_index t, const std::function<std::any()>& make);
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Template definitions.

template <class T>
T* Context::data(Id id) {
  return std::any_cast<T>(data_any(id, typeid(T)));
}
template <class T>
T& Context::data_or(Id id, T dflt) {
  if (T* p = data<T>(id)) return *p;
  insert_any(id, typeid(T), std::any(std::move(dflt)));
  return *data<T>(id);
}
template <class T>
void Context::insert_data(Id id, T value) {
  insert_any(id, typeid(T), std::any(std::move(value)));
}
template <class T>
void Context::remove_data(Id id) {
  remove_any(id, typeid(T));
}
template <class T>
T& Context::store() {
  return *std::any_cast<T>(&store_any(typeid(T), [] { return std::any(T{}); }));
}

template <class T>
void Ui::set_drag_payload(const Response& r, T payload) {
  set_payload_any(r, std::any(std::move(payload)), typeid(T));
}
template <class T>
std::optional<T> Ui::drop_payload(const Response& target) {
  if (std::any* p = drop_payload_any(target, typeid(T))) return std::any_cast<T>(*p);
  return std::nullopt;
}
template <class T>
bool Ui::payload_hovering(const Response& target) const {
  return hovering_any(target, typeid(T));
}

}  // namespace zadoziv::gui
