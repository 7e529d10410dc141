#pragma once
// Internal: the state behind a gui::Context, shared by the facade's source files and
// the runners. Includes the toolkit's headers; never included by a public header.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>

#include "gui/context.hpp"
#include "gui/trim.hpp"

namespace zadoziv::gui {

// A glyph's size in pixels as the font builder renders it.
struct GlyphBox {
  long width = 0, height = 0;
};
// A face kept open to measure its glyphs before they go to the font builder, which
// renders each glyph into buffers of bounded size. The bytes must outlive it.
class FaceGauge {
 public:
  FaceGauge(std::span<const std::uint8_t> bytes, std::uint32_t index);
  ~FaceGauge();
  FaceGauge(const FaceGauge&) = delete;
  FaceGauge& operator=(const FaceGauge&) = delete;
  // Whether the face and its Unicode character map opened.
  bool opened() const { return s_ != nullptr; }
  // The glyph's box at a nominal size of `pixels` (an em of that many), hinted as the
  // builder hints it; none when the face has no glyph for the code point; an empty box
  // for one that does not load (the builder leaves it out).
  std::optional<GlyphBox> box(char32_t cp, int pixels);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

struct RepaintHandle::State {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> due;  // the earliest repaint asked for
  std::function<void()> wake;  // set by the native loop: wakes it from another thread
  void ask(double seconds);
};

// How far the pointer (or a finger) moves from its press before the press becomes a drag.
inline constexpr float kDragThreshold = 4;
// The least room between a modal window and the main window's edges.
inline constexpr float kModalMargin = 8;
// Where the toolkit puts a window it has not seen: the cascade of first places starts there.
inline constexpr Vec2 kFirstWindowPlace{60, 60};
// The longest pause between the first click's release and the second press of a double
// click, and how long a finger rests before a long touch (seconds).
inline constexpr double kDoubleClickTime = 0.3;
inline constexpr double kLongTouchTime = 0.5;

inline ImVec2 im(Vec2 v) { return {v.x, v.y}; }

// The next window's size limits. The toolkit floors a size kept within limits, so at a
// fractional scale (a title bar 17⅓ points high) a window that fits its contents would
// come out a fraction of a point short of them and show a scroll bar for it: the size is
// rounded up to whole points first, where the limits allow.
void limit_next_window(ImVec2 least, ImVec2 most);
inline Vec2 vec(ImVec2 v) { return {v.x, v.y}; }
// Our colours are premultiplied; the toolkit blends straight alpha (its renderer, its
// font atlas and its anti-aliased fringes all assume it), so translucent colours are
// divided by their alpha on the way in. A fully transparent colour keeps its bytes.
inline Color32 straight(Color32 c) {
  if (c.a == 255 || c.a == 0) return c;
  auto u = [a = c.a](std::uint8_t x) { return static_cast<std::uint8_t>(std::min(255, (x * 255 + a / 2) / a)); };
  return {u(c.r), u(c.g), u(c.b), c.a};
}
inline ImU32 im(Color32 c) {
  c = straight(c);
  return IM_COL32(c.r, c.g, c.b, c.a);
}
inline ImVec4 im4(Color32 c) {
  c = straight(c);
  return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}
inline ImGuiID imid(Id id) { return static_cast<ImGuiID>(id.value() ^ (id.value() >> 32)) | 1u; }

// User textures carry this bit in their toolkit texture id until the renderer swaps in
// its own name.
inline constexpr std::uint64_t kUserTextureBit = 1ull << 40;

struct TextureEntry {
  std::string name;
  ColorImage image;
  bool dirty = true;  // the renderer has not uploaded this picture yet
};

struct Context::Impl {
  ContextOptions options;
  ImGuiContext* tk = nullptr;  // the toolkit context
  bool in_frame = false;
  std::uint64_t frame = 0;

  // Input of this frame.
  RawInput raw;
  struct Timed {
    Event event;
    double at = 0;  // the input time of the frame it arrived in
  };
  std::vector<Event> applied;     // the events taken this frame
  std::vector<double> applied_at;  // per applied event: when it arrived
  std::vector<bool> consumed;     // per applied event: a key press consumed
  std::vector<bool> first_consumed;  // the same as the frame's first layout pass left it
  std::vector<Timed> carry;       // waiting for the next frame
  std::vector<Vec2> path;         // the pointer's positions this frame, in order
  double time = 0;
  double prev_time = 0;
  float dt = 1.0f / 60;
  std::optional<Vec2> pointer;
  Vec2 pointer_delta;
  std::array<bool, kPointerButtons> down{};
  std::array<bool, kPointerButtons> pressed{};
  std::array<bool, kPointerButtons> released{};
  std::array<double, kPointerButtons> press_at{};    // when the last press of each button arrived
  std::array<double, kPointerButtons> release_at{};
  // The finger on the screen, if any: where and when it began, and whether it has moved
  // past the drag threshold since.
  struct TouchDown {
    std::uint64_t id = 0;
    Vec2 start;
    double since = 0;
    bool moved = false;
  };
  std::optional<TouchDown> touch;
  bool press_by_touch = false;  // the primary button's last press came with a touch
  std::bitset<kKeyCount> keys_down;
  Modifiers mods;
  Vec2 scroll;           // points, Shift turning vertical turns sideways
  float zoom = 1;        // pinch, and the wheel turned with the command key
  bool focused = true;

  // Repaint and output.
  std::shared_ptr<RepaintHandle::State> repaint = std::make_shared<RepaintHandle::State>();
  std::optional<double> repaint_after;
  FrameOutput out;
  std::vector<ViewportCommand> pending_commands;  // asked for between frames
  std::optional<CursorIcon> cursor;

  // Memory.
  struct KeyHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::type_index>& k) const {
      return std::hash<std::uint64_t>{}(k.first) ^ k.second.hash_code();
    }
  };
  std::unordered_map<std::pair<std::uint64_t, std::type_index>, std::any, KeyHash> memory;
  std::unordered_map<std::type_index, std::any> stores;

  // Focus and interaction.
  std::optional<Id> focus;
  std::optional<Id> focus_before;  // at the start of the frame
  std::optional<Id> focus_request;
  std::optional<Id> focus_request_text;  // a text field to give the keyboard when it is drawn
  // The frame in which a click made a number field a text field that takes the keyboard
  // a frame or two later (none once it has it), and how many frames in a row keys and
  // text have waited for it (see begin_frame).
  std::optional<std::uint64_t> keyboard_coming;
  int keys_waited = 0;
  // The window (by the toolkit's id) the user last pressed a pointer button in, popups and
  // modals aside: the one in front for the keyboard (Context::window_in_front).
  ImGuiID front_window = 0;
  // Another window took the keyboard: the text field typed into lets go at the next frame.
  bool end_typing = false;
  // A number field held the primary press in the last frame: its release may make it a
  // text field, so keys and text after the release wait for the next frame.
  bool number_held = false;
  // The toolkit's double clicks go by when the presses arrived: the last press of each
  // button, where, and how many came in a run up to it.
  struct Press {
    double at = 0;
    Vec2 pos;
    int count = 0;
  };
  std::array<Press, kPointerButtons> toolkit_press{};
  std::optional<Id> select_all_request;  // a text field whose whole text is to be selected
  int pass = 0;                          // the layout pass of this frame
  std::string discard_reason;            // asked for in this pass
  std::optional<Id> arrows_claimed;
  Context::Arrows arrows_which = Context::Arrows::All;
  bool cancel_moves = false;
  std::vector<std::pair<Id, Rect>> focusables;
  std::optional<Id> held;       // the widget the primary press began on
  std::optional<Id> held_secondary;
  Vec2 press_pos;
  std::optional<Id> last_click_id;  // for double clicks
  double last_click_time = 0;
  Vec2 last_click_pos;
  bool double_pending = false;
  bool long_touch_done = false;
  std::optional<Id> dragging;
  bool drag_stop_pending = false;

  // Drag and drop.
  std::optional<std::type_index> payload_type;
  std::any payload;

  // Accessibility actions: injected for the next frame, current for this one.
  std::map<std::uint64_t, AccessAction> access_next;
  std::map<std::uint64_t, AccessAction> access_now;

  // Look.
  Style style;
  Visuals dark = Visuals::dark();
  Visuals light = Visuals::light();
  ThemePreference preference = ThemePreference::System;
  std::optional<Theme> system_theme;
  std::optional<Theme> applied_theme;
  bool style_dirty = true;

  // Fonts: one toolkit font per (family, baked size), each with Latin-1 and the rarer
  // glyphs drawn at that size. Sizes not asked for and glyphs not drawn for a while are
  // forgotten at the next rebuild, and the atlas holds what fits its budget, the glyphs
  // drawn most recently first: the rest draw as the replacement box.
  using FontKey = std::pair<std::string, int>;  // family, size in whole pixels
  struct Baked {
    ImFont* font = nullptr;  // none when left out for room
    double used = 0;         // context time the size was last asked for
    // The glyphs beyond Latin-1 met at this size and the context time each was last drawn.
    std::unordered_map<ImWchar, double> extras;
  };
  FontDefinitions defs;
  bool defs_dirty = true;
  std::map<FontKey, Baked> fonts;
  std::set<FontKey> wanted_sizes;  // asked for, baked at the next frame
  bool glyphs_wanted = false;      // a glyph no baked size holds was met
  std::unordered_map<const ImFont*, Baked*> baked_of;
  bool atlas_dirty = true;
  bool atlas_rebuilt = false;  // the renderer must upload the font texture again
  std::deque<std::vector<ImWchar>> ranges;  // kept alive for the atlas, one per face and size
  int texture_limit = 0;                    // the renderer's largest texture side; 0: unknown
  double next_sweep = 0;                    // context time to look for forgotten glyphs
  double rebuild_after = 0;                 // context time before which new glyphs wait (a slow build)
  // Faces kept open to measure glyphs before the builder renders them, and the boxes
  // measured, by face and size in pixels.
  std::map<std::string, std::unique_ptr<FaceGauge>> gauges;
  std::map<std::pair<std::string, int>, std::unordered_map<ImWchar, std::optional<GlyphBox>>> glyph_boxes;
  struct RecentFont {
    FontFamily family = FontFamily::Proportional;
    std::string name;  // a named family's name
    int size = 0;
    ImFont* font = nullptr;
    Baked* baked = nullptr;
  };
  std::array<RecentFont, 8> recent_fonts{};
  std::size_t recent_next = 0;

  // Textures.
  std::map<std::uint64_t, TextureEntry> textures;
  std::vector<std::uint64_t> freed_textures;  // released since the renderer last looked
  std::uint64_t next_texture = 1;

  // The window as the runner reports it.
  std::optional<Rect> inner;
  std::optional<Rect> outer;
  std::optional<Vec2> monitor;
  std::optional<Rect> work_area;
  bool maximized = false;
  float zoom_factor = 1;
  Platform platform = Platform::Linux;
  // Pixels per point as drawn: the display's times the zoom factor.
  float scale() const { return options.pixels_per_point * zoom_factor; }
  bool close_requested = false;

  // Areas.
  Rect available;           // what the side panels left for the central panel
  // Scroll areas: each one's state as last drawn, and the vertical offsets asked for
  // their next drawing, by id.
  std::unordered_map<std::uint64_t, ScrollState> scroll_states;
  std::unordered_map<std::uint64_t, float> scroll_y_next;
  // Before a scroll area's BeginChild: the offset asked for, if any. Before its EndChild:
  // its state noted.
  void begin_scroll(Id id);
  void note_scroll(Id id);
  std::size_t layer = 0;    // a counter for recorded layers

  // Escape pressed this frame while a popup (not a modal) was the topmost open one: the
  // press is taken from everyone else at the start of the frame and belongs to that popup.
  // A text field in it that holds text empties on it; failing that, the popup closes.
  bool popup_escape = false;
  void take_popup_escape();
  // The toolkit's draw lists give back what a busy frame made them take (see trim.hpp):
  // each list's vertex, index and command buffers, noted once a frame before the next
  // frame reuses them.
  struct ListTrim {
    detail::Trim vertices, indices, commands;
  };
  std::unordered_map<const ImDrawList*, ListTrim> list_trims;
  void trim_draw_lists();
  // Whether the popup being drawn is the topmost open one.
  static bool in_topmost_popup();
  // Before the end of a popup, menu or drop-down list: closes it when it is the topmost
  // open one and Escape is still its to take; whether it did.
  bool close_popup_on_escape();
  // A text field of a popup that holds text: empties it instead when Escape is the popup's.
  bool empty_field_on_escape(std::string& text, bool had_text);

  // The modal layer (Context::hold_input_for_modal): input held for a modal in this
  // frame; the name of the modal shown in this frame (none yet: no modal showed) and in
  // the last one.
  bool modal_hold = false;
  int menu_bar_entries = 0;  // the menus laid out in the main menu being drawn
  std::optional<std::string> modal_now;
  std::string modal_last;
  void hold_for_modal();
  // At the end of a frame: a modal popup not drawn in it is closed (the toolkit would
  // keep it open, and blocking the pointer, until another popup took its place).
  void close_stale_modals();
  // Input is held and the code running now is outside the modal windows: it sees none.
  bool outside_modal() const;
  // Begins the modal popup `name` (opened when it is not), unless another modal showed in
  // this frame; whether it began (EndPopup then ends it). `shown` names it.
  bool begin_modal(const std::string& name, std::string_view shown, bool* open, int flags);
  // A submenu closed by Escape while the pointer rested on its entry, and where the pointer
  // rested: the entry's hover opens it again only once the pointer moves.
  std::optional<Id> menu_escaped;
  Vec2 menu_escaped_at;

  // Hints (Ui::tooltip_at): each in a window of its own. The rectangles of those shown this
  // frame and the last, which a hover tooltip keeps clear of.
  int hints = 0;
  std::vector<Rect> hint_rects, hint_rects_last;

  // The layout check (see Context::layout_records).
  struct Layout {
    bool on = false;
    std::vector<LayoutRecord> now, last;
    std::unordered_map<ImGuiID, std::set<std::uint64_t>> ids;  // per root window, this frame
    struct Fit {
      ImVec2 size;
      bool seen = false;
      int changes = 0;  // frames in a row its size changed
    };
    std::unordered_map<ImGuiID, Fit> fits;  // auto-sized windows, as last drawn
    int idle = 0;                           // frames in a row without input
    std::uint64_t last_id = 0;              // the widget checked last, and where
    Rect last_rect;
    struct Scrolled {
      Rect area;
      bool x, y;
    };
    std::vector<Scrolled> owner_scrolled;  // areas scrolled by their owners, this frame
    std::set<ImGuiID> movable;             // windows the user moves about, drawn this frame
    std::vector<std::pair<std::string, Rect>> windows;  // shown in the last frame
  } layout;
  // The current window, just begun, a window the user moves about: kept inside the
  // window room every frame.
  void keep_on_screen();
  // Before the next window named so is begun (a window the user moves about): where and
  // how large it will be drawn, kept inside the window room, so it never shows where it
  // cannot stay, also while it is dragged or resized or grows. A window without a place of
  // its own yet takes `first_pos`, or else the first place of the cascade that covers no
  // other window's title (once its size is known: `first_size`, or its contents measured
  // in its first, unseen frame).
  void place_next_window(const char* name, std::optional<Vec2> first_pos, std::optional<Vec2> first_size);
  // Places the next window named so, at `at` by its `pivot` (0..1 of its size), inside
  // `room` and no larger; false while its size is not known yet (placed again next frame).
  bool place_inside(const char* name, Rect room, Vec2 at, Vec2 pivot);
  Rect floating_room() const;  // see Context::floating_room
  Rect window_room() const;    // see Context::window_room
  // The in-window menu bar (Ui::main_menu) as drawn in this frame, and in the last one:
  // the windows the user moves keep clear of it.
  std::optional<Rect> menu_bar_now, menu_bar_last;
  std::optional<Rect> menu_bar() const { return menu_bar_now ? menu_bar_now : menu_bar_last; }
  // A widget (its text, when it shows one) as laid out: cut, outside its window, or a
  // second widget of its id in its window.
  void check_widget(const Response& r, std::string_view text, bool shows_text);
  // A painted text: cut by its clip.
  void check_text(Rect text, Rect clip, std::string_view s);
  // A text that must fit the width of `area` (a row's, a drop-down list's shown choice).
  void check_fits(Rect area, float text_width, std::string_view text);
  // The next drop-down list's shown choice, against the room its box leaves it.
  void check_combo(std::string_view preview);
  // A drop-down box and, while it is open, its list of `items` with `current` shown chosen;
  // the entry picked this frame.
  std::optional<std::size_t> combo_list(const char* label, const std::string& preview, std::optional<std::size_t> current,
                                        std::span<const std::string> items);
  // The current window, just begun with `outer` as its default size (an axis of 0: fitted
  // to its content): while it is still that size, content it must scroll to show.
  void check_default_size(ImVec2 outer);
  // At the end of a frame: auto-sized windows whose size still changes; the records kept.
  void finish_layout();
  void restart_layout();  // a frame laid out again

  Vec2 screen_size() const { return raw.screen_rect.size(); }
  void apply_input(const Event& e, double at);
  // Wheel input for areas that ask for it (Ui::wheel): this frame's claims, the last
  // frame's, and the area the wheel goes to this frame.
  struct WheelClaim {
    std::uint64_t id = 0;
    Rect rect;            // under the clip
    ImGuiID window = 0;   // the toolkit window it was made in
    int depth = 0;        // that window's nesting in its root window
  };
  std::vector<WheelClaim> wheel_claims;
  std::vector<WheelClaim> wheel_claims_before;
  std::optional<std::uint64_t> wheel_owner;  // from the last frame's claims
  bool wheel_taken = false;
  // The toolkit window the wheel scrolled this frame and its scroll target before (a modal
  // that holds the input puts it back).
  std::pair<ImGuiWindow*, ImVec2> wheel_scrolled{};
  // After the toolkit's new frame: picks the area the wheel goes to, or scrolls the
  // toolkit's own window under the pointer as the toolkit would.
  void route_wheel();
  // The topmost window at p that takes the pointer, found as the toolkit finds the window
  // under the pointer: among the windows drawn in this frame, or in the last one for those
  // not drawn yet; none over no window.
  ImGuiWindow* window_at(Vec2 p) const;
  // The wheel for the area `id` over `area` (under its clip), when it goes there.
  std::optional<WheelInput> claim_wheel(Id id, Rect area);
  // Seconds until the atlas is to be built again (0: now); none when nothing waits.
  std::optional<double> atlas_due();
  void rebuild_atlas();
  // What goes into the atlas: the two base sizes, then the sizes and glyphs used most
  // recently while their cells fill at most `budget` pixels.
  struct AtlasPlan;
  AtlasPlan plan_atlas(double budget);
  // Builds the planned atlas; TooLarge when it comes out larger than the renderer takes
  // (unless `any_size`).
  enum class Built { Done, TooLarge, Failed };
  Built build_atlas(const AtlasPlan& plan, bool any_size);
  // Forgets every baked size (the pixels per point changed).
  void forget_sizes();
  void drop_unusable_faces();
  std::optional<GlyphBox> glyph_box(const std::string& face, ImWchar c, int pixels);
  ImFont* font(FontId f);  // the baked font nearest to the request
  std::string family_name(FontId f) const;
  void note_glyphs(std::string_view text, ImFont* font);
  // The text as the toolkit is to draw it (symbols above U+FFFF on their private-use
  // code points, see kWideSymbols), its glyphs noted for baking: the text itself when
  // nothing changes, else a view of `buf`.
  std::string_view shown(std::string_view text, ImFont* font, std::string& buf);
  std::string shown(std::string_view text, ImFont* font) {
    std::string buf;
    const std::string_view v = shown(text, font, buf);
    return v.data() == buf.data() ? std::move(buf) : std::string(v);
  }
  std::vector<std::string> dropped_faces;  // faces of the definitions the builder cannot open
  void apply_style();
  Visuals& visuals() { return (preference == ThemePreference::Light || (preference == ThemePreference::System && system_theme == Theme::Light)) ? light : dark; }
};

// While it lives, the toolkit draws in a font of the facade (a family at a size in points,
// which grows with the interface scale as every text does): the baked font nearest to the
// size, scaled to it (the baked size is in pixels).
class FontScope {
 public:
  FontScope(Context::Impl& d, FontId font) : font_(d.font(font)) {
    ImGui::PushFont(font_);
    ImGui::SetWindowFontScale(font.size * d.scale() / font_->FontSize);
  }
  ~FontScope() {
    ImGui::SetWindowFontScale(1);
    ImGui::PopFont();
  }
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;
  ImFont* font() const { return font_; }

 private:
  ImFont* font_;
};

// Symbols above U+FFFF that the facade draws (the toolkit holds 16-bit glyphs only): each
// is given to the toolkit as a private-use code point whose glyph the facade renders from
// the built-in symbol face into the font atlas.
inline constexpr std::pair<char32_t, ImWchar> kWideSymbols[] = {
    {0x1F512, 0xE000},  // lock
    {0x1F50D, 0xE001},  // magnifier
    {0x1F4C1, 0xE002},  // folder
    {0x1F50A, 0xE003},  // speaker
    {0x1D11E, 0xE004},  // treble clef
};
inline constexpr std::string_view kSymbolFace = "Symbols";

// A glyph rendered by FreeType: its coverage, size, bearings (from the pen position on
// the base line, y up) and advance in pixels.
struct RenderedGlyph {
  int width = 0, height = 0, left = 0, top = 0;
  float advance = 0;
  std::vector<std::uint8_t> alpha;
};
// The glyph of a code point of a face at a nominal size (an em of `pixels`), hinted and
// sized as the font builder does; none when the face or the glyph is missing.
std::optional<RenderedGlyph> render_glyph(std::span<const std::uint8_t> bytes, std::uint32_t index, char32_t cp,
                                          int pixels);

// A window is within the modal layer when it is a modal popup or lies in one (a child
// window, a drop-down list or menu opened from it).
bool within_modal(const ImGuiWindow* w);

// Rectangles between the facade and the toolkit.
ImRect to_im(Rect r);
Rect from_im(const ImRect& r);

// An accessibility request for a ranged value: the new value, if any.
template <class T>
bool apply_access(Context& ctx, Id id, T& value, T min, T max, T step) {
  auto a = ctx.take_access_action(id);
  if (!a) return false;
  T v = value;
  switch (a->kind) {
    case AccessAction::Kind::Increment: v = value + step; break;
    case AccessAction::Kind::Decrement: v = value - step; break;
    case AccessAction::Kind::SetValue: v = static_cast<T>(a->value); break;
    case AccessAction::Kind::Click: return false;
  }
  v = std::clamp(v, min, max);
  if (v == value) return false;
  value = v;
  return true;
}

// What a text field's toolkit callback works on: the caller's string, grown as the
// toolkit asks; for a single-line field the bound of kLineFieldLimit bytes on what is
// typed or pasted; and, once, the cursor put after the last character.
struct FieldText {
  std::string* text = nullptr;
  bool single_line = true;
  bool to_end = false;
  // Within one call: the field's length when a character was last let in, and the bytes
  // let in since it last changed (a paste weighs all its characters before inserting).
  int seen_length = -1;
  std::size_t let_in = 0;
};
int field_callback(ImGuiInputTextCallbackData* data);
inline constexpr ImGuiInputTextFlags kFieldFlags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackCharFilter;

}  // namespace zadoziv::gui
