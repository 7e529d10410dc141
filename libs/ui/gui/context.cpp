// The GUI context: one toolkit context, the frame's input applied as state, repaint
// requests, memory, focus, look, fonts baked on demand, and textures.

#include <imgui_freetype.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/log.hpp"

#include "gui/impl.hpp"

namespace zadoziv::gui {

ImRect to_im(Rect r) { return ImRect(im(r.min), im(r.max)); }
Rect from_im(const ImRect& r) { return {vec(r.Min), vec(r.Max)}; }

namespace {

constexpr float kPointsPerLine = 40.0f;  // a wheel line, in points
constexpr float kBaseFontSize = 14.0f;   // the toolkit's own widgets
constexpr std::string_view kInputLog = "zadoziv::gui::input";

// One input event as the input trace writes it.
std::string describe(const Event& e) {
  const auto pos = [](Vec2 p) { return fmt::format("{:.1f},{:.1f}", p.x, p.y); };
  const auto mods = [](const Modifiers& m) {
    return fmt::format("{}{}{}{}", m.command ? "cmd " : "", m.alt ? "alt " : "", m.shift ? "shift " : "", m.ctrl ? "ctrl " : "");
  };
  if (const auto* m = std::get_if<event::PointerMoved>(&e)) return "move " + pos(m->pos);
  if (std::get_if<event::PointerGone>(&e)) return "pointer gone";
  if (const auto* b = std::get_if<event::PointerButtonEvent>(&e))
    return fmt::format("button {} {} at {} {}", static_cast<int>(b->button), b->pressed ? "down" : "up", pos(b->pos),
                       mods(b->modifiers));
  if (const auto* k = std::get_if<event::KeyEvent>(&e))
    return fmt::format("key {} {}{} {}", key_name(k->key), k->pressed ? "down" : "up", k->repeat ? " (repeat)" : "",
                       mods(k->modifiers));
  if (const auto* t = std::get_if<event::Text>(&e)) return fmt::format("text '{}'", t->text);
  if (const auto* w = std::get_if<event::MouseWheel>(&e))
    return fmt::format("wheel {} unit {} phase {} {}", pos(w->delta), static_cast<int>(w->unit), static_cast<int>(w->phase),
                       mods(w->modifiers));
  if (const auto* z = std::get_if<event::Zoom>(&e)) return fmt::format("zoom {}", z->factor);
  if (const auto* f = std::get_if<event::WindowFocused>(&e)) return f->focused ? "window focused" : "window unfocused";
  if (const auto* c = std::get_if<event::ModifiersChanged>(&e)) return "modifiers " + mods(c->modifiers);
  if (const auto* t = std::get_if<event::Touch>(&e))
    return fmt::format("touch {} phase {} at {}", t->id, static_cast<int>(t->phase), pos(t->pos));
  return "screenshot";
}

// The code point at i (advancing i): UTF-8 of one to four bytes; U+FFFD and one byte for
// anything malformed.
char32_t next_code(std::string_view t, std::size_t& i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  const unsigned char b = at(i);
  const int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + static_cast<std::size_t>(n) > t.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (int k = 1; k < n; ++k) {
    const unsigned char x = at(i + static_cast<std::size_t>(k));
    if ((x & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (x & 0x3F);
  }
  i += static_cast<std::size_t>(n);
  return c;
}

// The font bytes the atlas reads belong to the definitions: the atlas must not free them.
void lend_font_data(ImFontAtlas& atlas) {
  for (ImFontConfig& c : atlas.ConfigData) c.FontDataOwnedByAtlas = false;
}

struct CurrentContext {
  explicit CurrentContext(ImGuiContext* c) : prev(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(c); }
  ~CurrentContext() { ImGui::SetCurrentContext(prev); }
  ImGuiContext* prev;
};

}  // namespace

void RepaintHandle::State::ask(double seconds) {
  const auto when = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
  std::function<void()> w;
  {
    std::lock_guard lock(mu);
    if (due && *due <= when) return;
    due = when;
    w = wake;
  }
  if (w) w();
}

void RepaintHandle::request_repaint() const { s_->ask(0); }
void RepaintHandle::request_repaint_after(double seconds) const { s_->ask(seconds); }

// ---------------------------------------------------------------------------

Context::Context(ContextOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.options = options;
  ImGuiContext* prev = ImGui::GetCurrentContext();
  d.tk = ImGui::CreateContext();
  ImGui::SetCurrentContext(d.tk);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would keep the window painting
  io.ConfigWindowsMoveFromTitleBarOnly = true;
  io.MouseDoubleClickTime = 0.3f;
  const std::pair<ImGuiKey, Key> map[] = {
      {ImGuiKey_Tab, Key::Tab},       {ImGuiKey_LeftArrow, Key::ArrowLeft}, {ImGuiKey_RightArrow, Key::ArrowRight},
      {ImGuiKey_UpArrow, Key::ArrowUp}, {ImGuiKey_DownArrow, Key::ArrowDown}, {ImGuiKey_PageUp, Key::PageUp},
      {ImGuiKey_PageDown, Key::PageDown}, {ImGuiKey_Home, Key::Home},     {ImGuiKey_End, Key::End},
      {ImGuiKey_Insert, Key::Insert}, {ImGuiKey_Delete, Key::Delete},     {ImGuiKey_Backspace, Key::Backspace},
      {ImGuiKey_Space, Key::Space},   {ImGuiKey_Enter, Key::Enter},       {ImGuiKey_Escape, Key::Escape},
      {ImGuiKey_KeyPadEnter, Key::Enter}, {ImGuiKey_A, Key::A},           {ImGuiKey_C, Key::C},
      {ImGuiKey_V, Key::V},           {ImGuiKey_X, Key::X},               {ImGuiKey_Y, Key::Y},
      {ImGuiKey_Z, Key::Z},
  };
  for (const auto& [ik, k] : map) io.KeyMap[ik] = static_cast<int>(k);
  // Headless frames stand for the renderer, which takes draw lists of any length.
  if (options.headless) io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  // Nominal sizing (the Bitmap flag asks the builder for it): a font of size s has an em
  // of s pixels, as text sizes are meant everywhere else, instead of the toolkit's usual
  // ascender-to-descender height.
  io.Fonts->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting | ImGuiFreeTypeBuilderFlags_Bitmap;
  d.defs = FontDefinitions::defaults();
  d.texture_limit = options.max_texture_side;
  if (const char* check = std::getenv("ZADOZIV_LAYOUT_CHECK"))
    d.layout.on = *check != '\0' && std::string_view(check) != "0";
  ImGui::SetCurrentContext(prev);
}

Context::~Context() {
  if (!impl_->tk) return;
  lend_font_data(*impl_->tk->IO.Fonts);
  ImGui::DestroyContext(impl_->tk);
}

void* Context::toolkit_context() const { return impl_->tk; }

// ---------------------------------------------------------------------------
// Input.

void Context::Impl::apply_input(const Event& e, double at) {
  ImGuiIO& io = ImGui::GetIO();
  auto moved_to = [&](Vec2 p) {
    if (pointer) pointer_delta = pointer_delta + (p - *pointer);
    if (!pointer || *pointer != p || path.empty()) path.push_back(p);
    pointer = p;
  };
  if (const auto* m = std::get_if<event::PointerMoved>(&e)) {
    moved_to(m->pos);
  } else if (std::get_if<event::PointerGone>(&e)) {
    pointer.reset();
  } else if (const auto* b = std::get_if<event::PointerButtonEvent>(&e)) {
    moved_to(b->pos);
    const auto n = static_cast<std::size_t>(b->button);
    down[n] = b->pressed;
    (b->pressed ? pressed : released)[n] = true;
    (b->pressed ? press_at : release_at)[n] = at;
    mods = b->modifiers;
  } else if (const auto* k = std::get_if<event::KeyEvent>(&e)) {
    if (!k->repeat) keys_down[static_cast<std::size_t>(k->key)] = k->pressed;
    mods = k->modifiers;
  } else if (const auto* t = std::get_if<event::Text>(&e)) {
    io.AddInputCharactersUTF8(t->text.c_str());
  } else if (const auto* w = std::get_if<event::MouseWheel>(&e)) {
    const float unit = w->unit == WheelUnit::Point ? 1.0f : w->unit == WheelUnit::Line ? kPointsPerLine : screen_size().y;
    const Vec2 d = w->delta * unit;
    mods = w->modifiers;
    if (w->modifiers.command || w->modifiers.mac_cmd) {
      // With the command key the wheel zooms: a line up enlarges by about a fifth.
      zoom *= std::exp(std::clamp(d.y, -2000.0f, 2000.0f) / 200.0f);
    } else {
      scroll = scroll + (w->modifiers.shift ? Vec2{d.x + d.y, 0} : d);
    }
  } else if (const auto* z = std::get_if<event::Zoom>(&e)) {
    zoom *= z->factor;
  } else if (const auto* c = std::get_if<event::ModifiersChanged>(&e)) {
    mods = c->modifiers;
  } else if (const auto* f = std::get_if<event::WindowFocused>(&e)) {
    focused = f->focused;
    io.AddFocusEvent(f->focused);
  } else if (const auto* t = std::get_if<event::Touch>(&e)) {
    switch (t->phase) {
      case TouchPhase::Start: touch = TouchDown{t->id, t->pos, at, false}; break;
      case TouchPhase::Move:
        if (touch && touch->id == t->id && (t->pos - touch->start).length() > kDragThreshold) touch->moved = true;
        break;
      case TouchPhase::End:
      case TouchPhase::Cancel:
        if (touch && touch->id == t->id) touch.reset();
        break;
    }
  }
}

void Context::Impl::trim_draw_lists() {
  // The lists still hold last frame's drawing, which the renderer is done with; the
  // toolkit empties each list as its window starts this frame.
  ImGuiContext& g = *tk;
  std::unordered_map<const ImDrawList*, ListTrim> seen;
  bool cut = false;
  const auto one = [&](ImDrawList* l) {
    if (!l || seen.contains(l)) return;
    const auto kept = list_trims.find(l);
    ListTrim t = kept != list_trims.end() ? kept->second : ListTrim{};
    const bool v = detail::trim_im(t.vertices, l->VtxBuffer);
    const bool i = detail::trim_im(t.indices, l->IdxBuffer);
    const bool c = detail::trim_im(t.commands, l->CmdBuffer, 16 << 10);
    if (v || i || c) {
      l->_VtxWritePtr = l->VtxBuffer.Data + l->VtxBuffer.Size;
      l->_IdxWritePtr = l->IdxBuffer.Data + l->IdxBuffer.Size;
      cut = true;
    }
    seen.emplace(l, t);
  };
  for (ImGuiWindow* w : g.Windows) one(w->DrawList);
  for (ImGuiViewportP* v : g.Viewports) one(v->DrawLists[0]), one(v->DrawLists[1]);
  list_trims.swap(seen);
  if (cut) detail::give_back_memory();
}

std::size_t Context::draw_buffer_bytes() const {
  std::size_t bytes = 0;
  const auto one = [&](const ImDrawList* l) {
    if (l)
      bytes += sizeof(ImDrawVert) * static_cast<std::size_t>(l->VtxBuffer.Capacity) +
               sizeof(ImDrawIdx) * static_cast<std::size_t>(l->IdxBuffer.Capacity) +
               sizeof(ImDrawCmd) * static_cast<std::size_t>(l->CmdBuffer.Capacity);
  };
  const ImGuiContext& g = *impl_->tk;
  for (const ImGuiWindow* w : g.Windows) one(w->DrawList);
  for (const ImGuiViewportP* v : g.Viewports) one(v->DrawLists[0]), one(v->DrawLists[1]);
  return bytes;
}

void Context::begin_frame(RawInput input) {
  Impl& d = *impl_;
  ImGui::SetCurrentContext(d.tk);
  std::vector<Impl::Timed> events = std::move(d.carry);
  d.carry.clear();
  // A button event away from where the pointer last stood comes after a move to its
  // place, so that a press is seen where it happened and a release ends a drag there.
  std::optional<Vec2> last = d.pointer;
  for (const auto& t : events)
    if (const auto* m = std::get_if<event::PointerMoved>(&t.event)) last = m->pos;
    else if (const auto* b = std::get_if<event::PointerButtonEvent>(&t.event)) last = b->pos;
  for (auto& e : input.events) {
    if (const auto* b = std::get_if<event::PointerButtonEvent>(&e); b && last != b->pos)
      events.push_back({event::PointerMoved{b->pos}, input.time});
    if (const auto* m = std::get_if<event::PointerMoved>(&e)) last = m->pos;
    else if (const auto* b = std::get_if<event::PointerButtonEvent>(&e)) last = b->pos;
    else if (std::get_if<event::PointerGone>(&e)) last.reset();
    events.push_back({std::move(e), input.time});
  }
  input.events.clear();
  std::vector<Event> plain;
  plain.reserve(events.size());
  for (const auto& t : events) plain.push_back(split_shape(t.event));
  std::bitset<kPointerButtons> held;
  for (std::size_t i = 0; i < kPointerButtons; ++i) held[i] = d.down[i];
  std::size_t taken = split_frame(plain, held, d.pointer).taken;
  // A click on a number field makes it a text field, which takes the keyboard a frame or
  // two later (the toolkit gives it a frame after it is asked): keys and text typed after
  // the click wait for it, in order, rather than go to nothing or to a shortcut, so that
  // typing at once after the click loses no digit. First the keys after the release of a
  // press a number field held, then, never more than three frames in a row, those typed
  // until the field has the keyboard.
  const auto keyboard = [](const Event& e) {
    return std::holds_alternative<event::KeyEvent>(e) || std::holds_alternative<event::Text>(e);
  };
  const auto end = plain.begin() + static_cast<std::ptrdiff_t>(taken);
  if (std::exchange(d.number_held, false)) {
    const auto released = std::find_if(plain.begin(), end, [](const Event& e) {
      const auto* b = std::get_if<event::PointerButtonEvent>(&e);
      return b && b->button == PointerButton::Primary && !b->pressed;
    });
    if (released != end) taken = static_cast<std::size_t>(std::find_if(released, end, keyboard) - plain.begin());
  }
  if (d.keyboard_coming && d.frame <= *d.keyboard_coming + 2 && d.keys_waited < 3) {
    const auto first = std::find_if(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(taken), keyboard);
    if (first != plain.begin() + static_cast<std::ptrdiff_t>(taken)) {
      taken = static_cast<std::size_t>(first - plain.begin());
      ++d.keys_waited;
    }
  } else {
    d.keyboard_coming.reset();
    d.keys_waited = 0;
  }
  d.applied.clear();
  d.applied_at.clear();
  for (std::size_t i = 0; i < taken; ++i) {
    d.applied.push_back(std::move(events[i].event));
    d.applied_at.push_back(events[i].at);
  }
  d.carry.assign(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(taken)), std::make_move_iterator(events.end()));
  d.consumed.assign(d.applied.size(), false);

  d.raw = std::move(input);
  d.time = d.raw.time;
  const double step = d.time - d.prev_time;
  d.dt = step > 0 ? static_cast<float>(step) : d.raw.predicted_dt.value_or(1.0f / 60);
  d.pressed = {};
  d.released = {};
  d.pointer_delta = {};
  d.scroll = {};
  d.zoom = 1;
  d.path.clear();
  if (d.pointer) d.path.push_back(*d.pointer);
  d.focused = d.raw.focused;
  d.access_now = std::move(d.access_next);
  d.access_next.clear();
  for (std::size_t i = 0; i < d.applied.size(); ++i) d.apply_input(d.applied[i], d.applied_at[i]);
  if (d.pressed[0]) d.press_by_touch = d.touch.has_value();
  if (log::enabled(log::Level::Trace, kInputLog))
    for (std::size_t i = 0; i < d.applied.size(); ++i) log::trace(kInputLog, "frame {}: {}", d.frame, describe(d.applied[i]));

  if (d.atlas_due() == 0.0) d.rebuild_atlas();
  d.apply_style();

  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = im(d.screen_size());
  io.DisplayFramebufferScale = ImVec2(d.zoom_factor, d.zoom_factor);
  io.DeltaTime = std::max(d.dt, 1e-5f);
  io.MousePos = d.pointer ? im(*d.pointer) : ImVec2(-FLT_MAX, -FLT_MAX);
  for (std::size_t i = 0; i < kPointerButtons; ++i) io.MouseDown[i] = d.down[i];
  // The wheel reaches the toolkit's own scroll areas through route_wheel, after the
  // toolkit has found the window under the pointer.
  io.MouseWheel = io.MouseWheelH = 0;
  for (std::size_t i = 0; i < kKeyCount; ++i) io.KeysDown[i] = d.keys_down[i];
  io.KeyCtrl = d.mods.ctrl || d.mods.command;
  io.KeyShift = d.mods.shift;
  io.KeyAlt = d.mods.alt;
  io.KeySuper = d.mods.mac_cmd;
  d.trim_draw_lists();
  ImGui::NewFrame();
  if (std::exchange(d.end_typing, false) && d.tk->ActiveId != 0 && d.tk->ActiveId == d.tk->InputTextState.ID) {
    ImGui::ClearActiveID();
    io.WantTextInput = false;  // the toolkit's, as the last frame left it
  }
  if ((d.pressed[0] || d.pressed[1] || d.pressed[2]) && d.pointer) {
    const ImGuiWindow* at = d.window_at(*d.pointer);
    const ImGuiWindow* root = at ? at->RootWindow : nullptr;
    if (!root) d.front_window = 0;
    else if (!(root->Flags & ImGuiWindowFlags_Popup)) d.front_window = root->ID;
  }
  // The toolkit counts a press as the second (third…) of a run when it comes within its
  // double-click time of the one before by the frames' clock; slow frames play two quick
  // clicks over four of them. What counts is when the presses arrived, near one place.
  for (std::size_t i = 0; i < kPointerButtons; ++i) {
    if (!d.pressed[i] || !d.pointer) continue;
    Impl::Press& last = d.toolkit_press[i];
    const bool again =
        last.count > 0 && d.press_at[i] - last.at <= kDoubleClickTime && (*d.pointer - last.pos).length() <= 6;
    last = {d.press_at[i], *d.pointer, again ? last.count + 1 : 1};
    io.MouseClickedCount[i] = io.MouseClickedLastCount[i] = static_cast<ImU16>(std::min(last.count, 0xffff));
    io.MouseDoubleClicked[i] = last.count == 2;
  }
  d.route_wheel();
  d.take_popup_escape();
  d.hints = 0;
  d.hint_rects_last = std::move(d.hint_rects);
  d.hint_rects.clear();
  if (d.menu_bar_now) d.menu_bar_last = std::exchange(d.menu_bar_now, std::nullopt);
  else d.menu_bar_last.reset();
  if (d.layout.on) d.restart_layout();

  d.out = FrameOutput{};
  d.out.commands = std::move(d.pending_commands);
  d.pending_commands.clear();
  d.repaint_after.reset();
  d.cursor.reset();
  d.available = d.raw.screen_rect;
  d.focusables.clear();
  // A press of a pointer button takes the keyboard focus away from the widget that had
  // it: focus comes from the keyboard (and text fields take it when clicked).
  d.focus_before = d.focus;
  if (d.pressed[0] || d.pressed[1] || d.pressed[2]) d.focus.reset();
  if (d.focus_request) {
    d.focus = d.focus_request;
    d.focus_request.reset();
  }
  d.arrows_claimed.reset();
  d.cancel_moves = false;
  d.close_requested = false;
  d.modal_hold = false;
  d.modal_now.reset();
  d.layer = 0;
  d.pass = 0;
  d.discard_reason.clear();
  d.in_frame = true;
  if (!d.carry.empty()) {
    d.out.input_left = true;
    request_repaint();
  }
}

FrameOutput Context::end_frame() {
  Impl& d = *impl_;
  ImGui::SetCurrentContext(d.tk);
  // A window, child, group or pushed style left open (drawing code that threw and was
  // caught inside the frame) is closed here, so the frame still ends.
  if (ImGui::GetCurrentContext()->CurrentWindowStack.Size > 1) ImGui::ErrorCheckEndFrameRecover(nullptr);
  // Keyboard focus moves: Tab and Shift+Tab through the focusable widgets in the order
  // they were made (from none to the first or the last), arrows to the nearest one in
  // that direction.
  if (!d.cancel_moves && !d.focus && !d.focusables.empty() && !wants_keyboard_input() && key_pressed(Key::Tab))
    d.focus = d.mods.shift ? d.focusables.back().first : d.focusables.front().first;
  else if (!d.cancel_moves && d.focus && !d.focusables.empty() && !wants_keyboard_input()) {
    auto at = std::find_if(d.focusables.begin(), d.focusables.end(), [&](const auto& f) { return f.first == *d.focus; });
    if (at != d.focusables.end()) {
      const std::size_t i = static_cast<std::size_t>(at - d.focusables.begin());
      const std::size_t n = d.focusables.size();
      if (key_pressed(Key::Tab)) {
        d.focus = d.focusables[d.mods.shift ? (i + n - 1) % n : (i + 1) % n].first;
      } else {
        const bool claimed = d.arrows_claimed && *d.arrows_claimed == *d.focus;
        const std::pair<Key, Vec2> dirs[] = {
            {Key::ArrowUp, {0, -1}}, {Key::ArrowDown, {0, 1}}, {Key::ArrowLeft, {-1, 0}}, {Key::ArrowRight, {1, 0}}};
        for (const auto& [k, dir] : dirs) {
          const bool horizontal = dir.x != 0;
          if (claimed && (d.arrows_which == Arrows::All || (d.arrows_which == Arrows::Horizontal) == horizontal)) continue;
          if (!key_pressed(k)) continue;
          const Vec2 from = at->second.center();
          float best = FLT_MAX;
          for (const auto& [id, r] : d.focusables) {
            const Vec2 to = r.center() - from;
            const float along = to.x * dir.x + to.y * dir.y;
            if (along <= 0) continue;
            const float across = std::fabs(to.x * dir.y - to.y * dir.x);
            const float score = along + 2 * across;
            if (score < best) best = score, d.focus = id;
          }
        }
      }
    }
  }
  if (d.layout.on) d.finish_layout();
  d.modal_last = d.modal_now.value_or(std::string());
  d.close_stale_modals();
  if (!d.down[1]) d.held_secondary.reset();
  if (!d.down[0]) {
    d.held.reset();
    if (d.dragging) d.dragging.reset();
    if (d.payload_type && d.released[0]) {
      d.payload_type.reset();
      d.payload.reset();
    }
  }
  ImGui::Render();
  const ImDrawData* dd = ImGui::GetDrawData();
  d.out.vertex_count = static_cast<std::size_t>(dd->TotalVtxCount);
  d.out.index_count = static_cast<std::size_t>(dd->TotalIdxCount);
  if (d.cursor) {
    d.out.cursor = *d.cursor;
  } else {
    switch (ImGui::GetMouseCursor()) {
      case ImGuiMouseCursor_TextInput: d.out.cursor = CursorIcon::Text; break;
      case ImGuiMouseCursor_ResizeNS: d.out.cursor = CursorIcon::ResizeVertical; break;
      case ImGuiMouseCursor_ResizeEW: d.out.cursor = CursorIcon::ResizeHorizontal; break;
      case ImGuiMouseCursor_ResizeNESW: d.out.cursor = CursorIcon::ResizeNeSw; break;
      case ImGuiMouseCursor_ResizeNWSE: d.out.cursor = CursorIcon::ResizeNwSe; break;
      case ImGuiMouseCursor_Hand: d.out.cursor = CursorIcon::PointingHand; break;
      case ImGuiMouseCursor_NotAllowed: d.out.cursor = CursorIcon::NotAllowed; break;
      default: d.out.cursor = CursorIcon::Default;
    }
  }
  // Glyphs or sizes met this frame are baked for the next one.
  if (const auto due = d.atlas_due()) request_repaint_after(*due);
  if (d.repaint_after) d.repaint->ask(*d.repaint_after);
  d.out.repaint_after = d.repaint_after;
  d.in_frame = false;
  d.modal_hold = false;
  d.prev_time = d.time;
  ++d.frame;
  return std::move(d.out);
}

FrameOutput Context::run(RawInput input, const std::function<void(Context&)>& fn) {
  begin_frame(std::move(input));
  fn(*this);
  while (relayout()) fn(*this);
  return end_frame();
}

int Context::pass_index() const { return impl_->pass; }

void Context::discard(std::string_view reason) {
  if (impl_->pass == 0 && impl_->discard_reason.empty()) impl_->discard_reason = reason.empty() ? "discarded" : reason;
}

bool Context::relayout() {
  Impl& d = *impl_;
  if (d.pass > 0 || d.discard_reason.empty()) return false;
  ImGui::SetCurrentContext(d.tk);
  ImGui::EndFrame();
  // The second layout sees the same pointer and buttons but none of the frame's changes:
  // what the first pass took from the input stays taken.
  d.pass = 1;
  d.pressed = {};
  d.released = {};
  d.pointer_delta = {};
  d.scroll = {};
  d.zoom = 1;
  d.path.clear();
  if (d.pointer) d.path.push_back(*d.pointer);
  d.wheel_claims.clear();
  d.wheel_taken = false;
  d.first_consumed = d.consumed;
  d.consumed.assign(d.applied.size(), true);
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1e-5f;
  io.MouseWheel = io.MouseWheelH = 0;
  io.InputQueueCharacters.resize(0);
  ImGui::NewFrame();
  FrameOutput kept;
  kept.commands = std::move(d.out.commands);
  kept.copied_text = std::move(d.out.copied_text);
  kept.input_left = d.out.input_left;
  kept.discarded = std::move(d.discard_reason);
  d.out = std::move(kept);
  d.discard_reason.clear();
  d.cursor.reset();
  d.available = d.raw.screen_rect;
  d.focusables.clear();
  d.layer = 0;
  d.popup_escape = false;
  d.modal_hold = false;
  d.modal_now.reset();
  d.hints = 0;
  d.hint_rects.clear();
  if (d.layout.on) d.restart_layout();
  return true;
}

double Context::input_time() const { return impl_->time; }
float Context::predicted_dt() const { return impl_->raw.predicted_dt.value_or(1.0f / 60); }
std::uint64_t Context::frame_number() const { return impl_->frame; }
// Outside a modal that holds the input, the frame's input reads as none.
const std::vector<Event>& Context::events() const {
  static const std::vector<Event> none;
  return impl_->outside_modal() ? none : impl_->applied;
}
std::optional<Vec2> Context::pointer_pos() const {
  return impl_->outside_modal() ? std::nullopt : impl_->pointer;
}
Vec2 Context::pointer_delta() const { return impl_->outside_modal() ? Vec2{} : impl_->pointer_delta; }
std::span<const Vec2> Context::pointer_path() const {
  return impl_->outside_modal() ? std::span<const Vec2>() : std::span<const Vec2>(impl_->path);
}
bool Context::pointer_down(PointerButton b) const {
  return !impl_->outside_modal() && impl_->down[static_cast<std::size_t>(b)];
}
bool Context::pointer_pressed(PointerButton b) const {
  return !impl_->outside_modal() && impl_->pressed[static_cast<std::size_t>(b)];
}
bool Context::pointer_released(PointerButton b) const {
  return !impl_->outside_modal() && impl_->released[static_cast<std::size_t>(b)];
}
Modifiers Context::modifiers() const { return impl_->mods; }
bool Context::key_down(Key k) const {
  return !impl_->outside_modal() && impl_->keys_down[static_cast<std::size_t>(k)];
}

bool Context::key_pressed(Key k) const {
  const Impl& d = *impl_;
  if (d.outside_modal()) return false;
  for (std::size_t i = 0; i < d.applied.size(); ++i)
    if (const auto* e = std::get_if<event::KeyEvent>(&d.applied[i]); e && e->key == k && e->pressed && !e->repeat && !d.consumed[i])
      return true;
  return false;
}

bool Context::consume_key(Modifiers mods, Key k) {
  Impl& d = *impl_;
  if (d.outside_modal()) return false;
  for (std::size_t i = 0; i < d.applied.size(); ++i) {
    const auto* e = std::get_if<event::KeyEvent>(&d.applied[i]);
    if (e && e->key == k && e->pressed && !e->repeat && !d.consumed[i] && e->modifiers == mods) {
      d.consumed[i] = true;
      return true;
    }
  }
  return false;
}

std::vector<event::KeyEvent> Context::key_presses() const {
  const Impl& d = *impl_;
  std::vector<event::KeyEvent> out;
  if (d.outside_modal()) return out;
  for (std::size_t i = 0; i < d.applied.size(); ++i)
    if (const auto* e = std::get_if<event::KeyEvent>(&d.applied[i]); e && e->pressed && !e->repeat && !d.consumed[i])
      out.push_back(*e);
  return out;
}

bool Context::take_key(Key k) {
  Impl& d = *impl_;
  if (d.outside_modal()) return false;
  for (std::size_t i = 0; i < d.applied.size(); ++i) {
    const auto* e = std::get_if<event::KeyEvent>(&d.applied[i]);
    if (e && e->key == k && e->pressed && !e->repeat && !d.consumed[i]) {
      d.consumed[i] = true;
      return true;
    }
  }
  return false;
}

Vec2 Context::scroll_delta() const { return impl_->outside_modal() ? Vec2{} : impl_->scroll; }
float Context::zoom_delta() const { return impl_->outside_modal() ? 1.0f : impl_->zoom; }
bool Context::window_focused() const { return impl_->focused; }
bool Context::window_shown() const { return impl_->raw.shown; }
Rect Context::screen_rect() const { return impl_->raw.screen_rect; }
const std::vector<DroppedFile>& Context::dropped_files() const { return impl_->raw.dropped_files; }
std::optional<Vec2> Context::files_dragged_at() const { return impl_->raw.files_dragged_at; }

std::vector<event::Screenshot> Context::screenshots() const {
  std::vector<event::Screenshot> out;
  for (const Event& e : impl_->applied)
    if (const auto* s = std::get_if<event::Screenshot>(&e)) out.push_back(*s);
  return out;
}

std::optional<ColorImage> Context::take_screenshot(std::uint64_t tag) {
  for (Event& e : impl_->applied)
    if (auto* s = std::get_if<event::Screenshot>(&e); s && s->tag == tag) return std::exchange(s->image, ColorImage{});
  return std::nullopt;
}

std::size_t Context::input_waiting() const { return impl_->carry.size(); }

bool Context::wants_keyboard_input() const {
  CurrentContext c(impl_->tk);
  return ImGui::GetIO().WantTextInput;
}

void Context::end_typing() { impl_->end_typing = true; }

void Context::take_key_presses() {
  Impl& d = *impl_;
  if (d.outside_modal()) return;
  for (std::size_t i = 0; i < d.applied.size(); ++i)
    if (const auto* e = std::get_if<event::KeyEvent>(&d.applied[i]); e && e->pressed) d.consumed[i] = true;
}

bool Context::window_in_front(std::string_view title) const {
  const Impl& d = *impl_;
  if (!d.focused || d.front_window == 0) return false;
  CurrentContext c(d.tk);
  const std::string name(title);
  const ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
  return w && w->ID == d.front_window;
}

bool Context::wants_pointer_input() const {
  CurrentContext c(impl_->tk);
  return ImGui::GetIO().WantCaptureMouse;
}

namespace {
// The window with this id is `w` or one that `w` lies in (through child windows).
bool within(ImGuiID window, ImGuiWindow* w) {
  for (; w; w = w->ParentWindow) {
    if (w->ID == window) return true;
    if (!(w->Flags & ImGuiWindowFlags_ChildWindow)) break;
  }
  return false;
}
}  // namespace

void Context::Impl::route_wheel() {
  wheel_claims_before = std::move(wheel_claims);
  wheel_claims.clear();
  wheel_owner.reset();
  wheel_taken = false;
  wheel_scrolled = {};
  ImGuiWindow* hovered = tk->HoveredWindow;
  if (!pointer || !hovered) return;
  // The innermost area that asked for the wheel in the last frame, under the pointer, in
  // the window under it or one that window lies in (a later one of equal depth wins).
  const WheelClaim* best = nullptr;
  for (const WheelClaim& c : wheel_claims_before)
    if (c.rect.contains(*pointer) && within(c.window, hovered) && (!best || c.depth >= best->depth)) best = &c;
  if (best) {
    wheel_owner = best->id;
    return;
  }
  // Otherwise the toolkit's own scroll areas, as the toolkit scrolls them: the window
  // under the pointer, or the first one it lies in that can scroll by the wheel.
  const Vec2 units = scroll * (1.0f / (5 * kBaseFontSize));  // about 5 lines of text per unit
  auto scrolling = [&](int axis) {
    ImGuiWindow* w = hovered;
    while ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->ParentWindow &&
           (w->ScrollMax[axis] == 0.0f ||
            ((w->Flags & ImGuiWindowFlags_NoScrollWithMouse) && !(w->Flags & ImGuiWindowFlags_NoMouseInputs))))
      w = w->ParentWindow;
    return (w->Flags & (ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoMouseInputs)) ? nullptr : w;
  };
  if (units.y != 0)
    if (ImGuiWindow* w = scrolling(1)) {
      const float step = ImFloor(ImMin(5 * w->CalcFontSize(), w->InnerRect.GetHeight() * 0.67f));
      wheel_scrolled = {w, w->ScrollTarget};
      ImGui::SetScrollY(w, w->Scroll.y - units.y * step);
    }
  if (units.x != 0)
    if (ImGuiWindow* w = scrolling(0)) {
      const float step = ImFloor(ImMin(2 * w->CalcFontSize(), w->InnerRect.GetWidth() * 0.67f));
      if (!wheel_scrolled.first) wheel_scrolled = {w, w->ScrollTarget};
      ImGui::SetScrollX(w, w->Scroll.x - units.x * step);
    }
}

ImGuiWindow* Context::Impl::window_at(Vec2 p) const {
  const ImGuiContext& g = *tk;
  const ImVec2 at = im(p);
  // The toolkit's implicit window, begun by every frame and ended unseen when nothing drew
  // in it: it takes nothing.
  static const ImGuiID implicit = ImHashStr("Debug##Default");
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    ImGuiWindow* w = g.Windows[i];
    if (w->ID == implicit) continue;
    // Before its Begin in this frame a window stands as the last frame left it.
    const bool live = w->Active || (w->WasActive && w->LastFrameActive < g.FrameCount);
    if (!live || w->Hidden || (w->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;
    ImRect bb = w->OuterRectClipped;
    const bool fixed = (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoResize |
                                    ImGuiWindowFlags_AlwaysAutoResize)) != 0;
    bb.Expand(fixed || !g.IO.ConfigWindowsResizeFromEdges ? g.Style.TouchExtraPadding : g.WindowsHoverPadding);
    if (bb.Contains(at)) return w;
  }
  return nullptr;
}

bool Context::in_front_at(WindowKey key, Vec2 p) const {
  const Impl& d = *impl_;
  if (key == 0) return false;
  CurrentContext c(d.tk);
  const ImGuiWindow* top = d.window_at(p);
  return top && within(static_cast<ImGuiID>(key), const_cast<ImGuiWindow*>(top)) && !(d.modal_hold && !within_modal(top));
}

bool Context::shown_over_at(Vec2 p) const {
  const Impl& d = *impl_;
  CurrentContext c(d.tk);
  if (d.modal_hold || ImGui::GetTopMostPopupModal()) return true;
  // The topmost window there, or the one that opened it (a popup's, a child's), has a title
  // bar: a window shown over the context's own areas and panels.
  for (const ImGuiWindow* w = d.window_at(p); w; w = w->ParentWindow)
    if (!(w->Flags & ImGuiWindowFlags_NoTitleBar) && !(w->Flags & ImGuiWindowFlags_ChildWindow)) return true;
  return false;
}

std::optional<Context::WindowFrame> Context::window_frame(std::string_view title) const {
  CurrentContext c(impl_->tk);
  const std::string name(title);
  const ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
  if (!w || !(w->Active || w->WasActive)) return std::nullopt;
  return WindowFrame{from_im(w->Rect()), w->ID};
}

bool Ui::pointer_over(Rect r) const {
  const Context::Impl& d = ctx_->impl();
  if (!d.pointer || d.outside_modal() || !r.intersect(clip_).contains(*d.pointer)) return false;
  return ctx_->in_front_at(window_key(), *d.pointer);
}

WindowKey Ui::window_key() const { return ImGui::GetCurrentWindow()->ID; }
bool Ui::in_front_at(Vec2 p) const { return ctx_->in_front_at(window_key(), p); }

std::optional<WheelInput> Context::Impl::claim_wheel(Id id, Rect area) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  int depth = 0;
  for (ImGuiWindow* p = w; (p->Flags & ImGuiWindowFlags_ChildWindow) && p->ParentWindow; p = p->ParentWindow) ++depth;
  wheel_claims.push_back({id.value(), area, w->ID, depth});
  if (outside_modal() || !pointer || !area.contains(*pointer) || wheel_taken) return std::nullopt;
  if (wheel_owner ? *wheel_owner != id.value() : !within(w->ID, tk->HoveredWindow)) return std::nullopt;
  wheel_taken = true;
  return WheelInput{scroll, zoom};
}

// ---------------------------------------------------------------------------
// Repaint, windows.

void Context::request_repaint() { request_repaint_after(0); }

void Context::request_repaint_after(double seconds) {
  Impl& d = *impl_;
  if (!d.in_frame) {
    d.repaint->ask(seconds);
    return;
  }
  d.repaint_after = d.repaint_after ? std::min(*d.repaint_after, seconds) : seconds;
}

RepaintHandle Context::repaint_handle() const { return RepaintHandle(impl_->repaint); }

std::optional<double> Context::take_repaint_request() {
  RepaintHandle::State& s = *impl_->repaint;
  std::lock_guard lock(s.mu);
  if (!s.due) return std::nullopt;
  const double left = std::chrono::duration<double>(*s.due - std::chrono::steady_clock::now()).count();
  if (left <= 0) s.due.reset();
  return std::max(0.0, left);
}

void Context::send_viewport_command(ViewportCommand c) {
  (impl_->in_frame ? impl_->out.commands : impl_->pending_commands).push_back(std::move(c));
}
void Context::request_screenshot(std::uint64_t tag) {
  send_viewport_command({ViewportCommandKind::Screenshot, {}, false, tag});
  request_repaint();
}
bool Context::close_requested() const { return impl_->close_requested; }
std::optional<Rect> Context::inner_rect() const { return impl_->inner; }
std::optional<Rect> Context::outer_rect() const { return impl_->outer; }
std::optional<Vec2> Context::monitor_size() const { return impl_->monitor; }
std::optional<Rect> Context::work_area() const { return impl_->work_area; }
float Context::zoom_factor() const { return impl_->zoom_factor; }
void Context::set_zoom_factor(float f) {
  if (!(f > 0) || f == impl_->zoom_factor) return;
  impl_->zoom_factor = f;
  // The fonts are baked again for the new number of pixels per point, as they are asked for.
  impl_->forget_sizes();
}
Platform Context::platform() const { return impl_->platform; }
void Context::set_platform(Platform p) { impl_->platform = p; }
float Context::pixels_per_point() const { return impl_->options.pixels_per_point; }

// ---------------------------------------------------------------------------
// Focus and dragging.

void Context::select_all_text(Id id) { impl_->select_all_request = id; }

void Context::request_focus(Id id) {
  if (impl_->in_frame) impl_->focus = id;
  else impl_->focus_request = id;
  impl_->focus_request_text = id;
}
void Context::surrender_focus(Id id) {
  if (impl_->focus == id) impl_->focus.reset();
}
std::optional<Id> Context::focused() const { return impl_->focus; }
void Context::claim_arrow_keys(Id id, Arrows which) {
  impl_->arrows_claimed = id;
  impl_->arrows_which = which;
}
void Context::cancel_focus_moves() { impl_->cancel_moves = true; }
std::optional<Id> Context::dragged_id() const { return impl_->dragging; }
void Context::stop_dragging() {
  impl_->dragging.reset();
  impl_->held.reset();
  CurrentContext c(impl_->tk);
  ImGui::ClearActiveID();
}
void Context::set_cursor(CursorIcon c) { impl_->cursor = c; }
void Context::open_url(std::string url) { impl_->out.opened_urls.push_back(std::move(url)); }

void Context::copy_text(std::string text) {
  CurrentContext c(impl_->tk);
  ImGui::SetClipboardText(text.c_str());
  impl_->out.copied_text = std::move(text);
}

// ---------------------------------------------------------------------------
// Memory.

std::any* Context::data_any(Id id, std::type_index t) {
  auto it = impl_->memory.find({id.value(), t});
  return it == impl_->memory.end() ? nullptr : &it->second;
}
void Context::insert_any(Id id, std::type_index t, std::any v) { impl_->memory.insert_or_assign({id.value(), t}, std::move(v)); }
void Context::remove_any(Id id, std::type_index t) { impl_->memory.erase({id.value(), t}); }
std::any& Context::store_any(std::type_index t, const std::function<std::any()>& make) {
  auto it = impl_->stores.find(t);
  if (it == impl_->stores.end()) it = impl_->stores.emplace(t, make()).first;
  return it->second;
}

// ---------------------------------------------------------------------------
// Accessibility.

void Context::access_node(AccessNode node) {
  if (impl_->options.record) impl_->out.nodes.push_back(std::move(node));
}
void Context::inject_access_action(Id id, AccessAction action) {
  impl_->access_next[id.value()] = action;
  request_repaint();
}
bool Context::take_access_click(Id id) {
  auto it = impl_->access_now.find(id.value());
  if (it == impl_->access_now.end() || it->second.kind != AccessAction::Kind::Click) return false;
  impl_->access_now.erase(it);
  return true;
}
std::optional<AccessAction> Context::take_access_action(Id id) {
  auto it = impl_->access_now.find(id.value());
  if (it == impl_->access_now.end()) return std::nullopt;
  AccessAction a = it->second;
  impl_->access_now.erase(it);
  return a;
}

// ---------------------------------------------------------------------------
// Look.

void Context::Impl::apply_style() {
  const Theme want = (preference == ThemePreference::Light || (preference == ThemePreference::System && system_theme == Theme::Light))
                         ? Theme::Light
                         : Theme::Dark;
  if (!style_dirty && applied_theme == want) return;
  style_dirty = false;
  applied_theme = want;
  style.visuals = want == Theme::Light ? light : dark;
  const Visuals& v = style.visuals;
  ImGuiStyle& s = ImGui::GetStyle();
  s = ImGuiStyle();
  if (v.dark_mode) ImGui::StyleColorsDark(&s);
  else ImGui::StyleColorsLight(&s);
  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = im4(v.text_color());
  c[ImGuiCol_TextDisabled] = im4(v.weak_text());
  c[ImGuiCol_WindowBg] = im4(v.window_fill);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = im4(v.window_fill);
  c[ImGuiCol_Border] = im4(v.window_stroke.color);
  c[ImGuiCol_FrameBg] = im4(v.extreme_bg_color);
  c[ImGuiCol_FrameBgHovered] = im4(v.hovered.bg_fill);
  c[ImGuiCol_FrameBgActive] = im4(v.active.bg_fill);
  c[ImGuiCol_TitleBg] = im4(v.extreme_bg_color);
  c[ImGuiCol_TitleBgActive] = im4(v.inactive.bg_fill);
  c[ImGuiCol_MenuBarBg] = im4(v.panel_fill);
  c[ImGuiCol_Button] = im4(v.inactive.weak_bg_fill);
  c[ImGuiCol_ButtonHovered] = im4(v.hovered.weak_bg_fill);
  c[ImGuiCol_ButtonActive] = im4(v.active.weak_bg_fill);
  c[ImGuiCol_Header] = im4(v.selection_bg);
  c[ImGuiCol_HeaderHovered] = im4(v.hovered.bg_fill);
  c[ImGuiCol_HeaderActive] = im4(v.active.bg_fill);
  c[ImGuiCol_CheckMark] = im4(v.inactive.fg_stroke.color);
  c[ImGuiCol_SliderGrab] = im4(v.slider_grab);
  c[ImGuiCol_SliderGrabActive] = im4(v.slider_grab_active);
  c[ImGuiCol_Separator] = im4(v.noninteractive.bg_stroke.color);
  c[ImGuiCol_TextSelectedBg] = im4(v.selection_bg);
  c[ImGuiCol_TableRowBgAlt] = im4(v.faint_bg_color);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.35f);
  s.WindowRounding = v.window_rounding.nw;
  s.ChildRounding = 0;
  s.FrameRounding = v.inactive.rounding.nw;
  s.PopupRounding = v.menu_rounding.nw;
  s.GrabRounding = v.inactive.rounding.nw;
  s.WindowBorderSize = v.window_stroke.width;
  s.ItemSpacing = im(style.spacing.item_spacing);
  s.FramePadding = im(style.spacing.button_padding);
  s.IndentSpacing = style.spacing.indent;
  s.ScrollbarSize = style.spacing.scroll_bar_width;
  ImGui::GetIO().MouseDragThreshold = 4;
}

const Style& Context::style() const { return impl_->style; }
void Context::set_style(Style s) {
  Impl& d = *impl_;
  (d.style.visuals.dark_mode ? d.dark : d.light) = s.visuals;
  d.style = std::move(s);
  d.style_dirty = true;
}
void Context::set_visuals_of(Theme theme, Visuals v) {
  (theme == Theme::Light ? impl_->light : impl_->dark) = std::move(v);
  impl_->style_dirty = true;
}
const Visuals& Context::visuals_of(Theme theme) const { return theme == Theme::Light ? impl_->light : impl_->dark; }
void Context::set_theme_preference(ThemePreference p) { impl_->preference = p; }
ThemePreference Context::theme_preference() const { return impl_->preference; }
void Context::set_system_theme(std::optional<Theme> t) { impl_->system_theme = t; }
std::optional<Theme> Context::system_theme() const { return impl_->system_theme; }
Theme Context::theme() const {
  const Impl& d = *impl_;
  if (d.preference == ThemePreference::Light) return Theme::Light;
  if (d.preference == ThemePreference::Dark) return Theme::Dark;
  return d.system_theme.value_or(Theme::Dark);
}

// ---------------------------------------------------------------------------
// Fonts.

std::string Context::Impl::family_name(FontId f) const {
  switch (f.family) {
    case FontFamily::Proportional: return "proportional";
    case FontFamily::Monospace: return "monospace";
    case FontFamily::Named: {
      std::string n(f.name);
      return defs.families.contains(n) ? n : "proportional";
    }
  }
  return "proportional";
}

namespace {

// Sizes are baked up to this many pixels; text drawn larger is scaled from them. The
// glyphs of sound faces at this size stay well inside the builder's limits below.
constexpr int kMaxBakedPixels = 192;
// The builder renders each glyph into buffers of 256 KiB at four bytes a pixel and packs
// it into an atlas at least 512 pixels wide: a glyph must stay inside both, or it would
// write past them.
constexpr long kMaxGlyphPixels = 65536;
constexpr long kMaxGlyphSide = 500;
// The atlas's widest side (the toolkit's own widest) and the share of its square that
// glyphs may fill, the rest left to the packing's gaps: at most 4096 x 4096 pixels, which
// the builder holds at five bytes a pixel while it builds and the renderer at four.
constexpr int kAtlasSide = 4096;
constexpr double kAtlasFill = 0.6;
// Sizes not asked for and glyphs not drawn for this long are forgotten.
constexpr double kForgetAfter = 60;
// Glyph boxes kept measured (a few megabytes).
constexpr std::size_t kMostMeasured = 200000;
// What a glyph without a place in the atlas draws as.
constexpr ImWchar kReplacementBox = 0x25A1;
// A face whose printable ASCII letters at this size reach past four times it is not used.
constexpr int kSanityPixels = 16;

bool builder_holds(const GlyphBox& b) {
  const long w = b.width + 2, h = b.height + 2;  // a pixel of slack on each side
  return w <= kMaxGlyphSide && h <= kMaxGlyphSide && w * h <= kMaxGlyphPixels;
}

// A glyph's share of the atlas: its box, the padding and the slack.
double cell_area(const GlyphBox& b) { return static_cast<double>(b.width + 3) * static_cast<double>(b.height + 3); }

// Sorted code points as the toolkit's ranges: first and last of each run, then 0.
std::vector<ImWchar> as_ranges(std::vector<ImWchar> codes) {
  std::ranges::sort(codes);
  std::vector<ImWchar> out;
  for (std::size_t i = 0; i < codes.size();) {
    std::size_t j = i;
    while (j + 1 < codes.size() && codes[j + 1] <= codes[j] + 1) ++j;
    out.push_back(codes[i]);
    out.push_back(codes[j]);
    i = j + 1;
  }
  out.push_back(0);
  return out;
}

}  // namespace

struct Context::Impl::AtlasPlan {
  struct Size {
    const FontKey* key;
    Baked* baked;
    std::vector<std::vector<ImWchar>> codes;  // per face of the family, in its order
  };
  std::vector<Size> sizes;
};

std::optional<GlyphBox> Context::Impl::glyph_box(const std::string& face, ImWchar c, int pixels) {
  auto& boxes = glyph_boxes[{face, pixels}];
  if (auto it = boxes.find(c); it != boxes.end()) return it->second;
  const auto g = gauges.find(face);
  const std::optional<GlyphBox> box = g == gauges.end() ? std::nullopt : g->second->box(c, pixels);
  boxes.emplace(c, box);
  return box;
}

Context::Impl::AtlasPlan Context::Impl::plan_atlas(double budget) {
  const int base = std::clamp(static_cast<int>(std::lround(kBaseFontSize * scale())), 1, kMaxBakedPixels);
  const auto is_base = [&](const FontKey& k) { return k.second == base && (k.first == "proportional" || k.first == "monospace"); };
  // The face of the family that draws a code point (the first that has it and whose
  // glyph the builder holds) and the room it takes; none when no face can.
  struct Place {
    std::size_t face;
    double area;
  };
  const auto place = [&](const FontKey& key, const std::vector<std::string>& faces, ImWchar c) -> std::optional<Place> {
    for (std::size_t i = 0; i < faces.size(); ++i)
      if (const auto box = glyph_box(faces[i], c, key.second); box && builder_holds(*box)) return Place{i, cell_area(*box)};
    return std::nullopt;
  };
  // The base sizes first, then the sizes most recently asked for, each with Latin-1 and
  // the replacement box while there is room.
  std::vector<std::pair<const FontKey*, Baked*>> order;
  for (auto& [key, baked] : fonts) order.emplace_back(&key, &baked);
  std::ranges::stable_sort(order, [&](const auto& a, const auto& b) {
    if (is_base(*a.first) != is_base(*b.first)) return is_base(*a.first);
    return a.second->used > b.second->used;
  });
  AtlasPlan plan;
  double area = 0;
  for (const auto& [key, baked] : order) {
    const auto fam = defs.families.find(key->first);
    if (fam == defs.families.end()) continue;
    AtlasPlan::Size size{key, baked, std::vector<std::vector<ImWchar>>(fam->second.size())};
    double room = 0;
    const auto add = [&](ImWchar c) {
      if (const auto at = place(*key, fam->second, c)) {
        size.codes[at->face].push_back(c);
        room += at->area;
      }
    };
    for (ImWchar c = 0x20; c <= 0xFF; ++c) add(c);
    add(kReplacementBox);
    if (!is_base(*key) && area + room > budget) continue;  // left out: drawn from the nearest size
    area += room;
    plan.sizes.push_back(std::move(size));
  }
  // The rarer glyphs of the sizes kept, those drawn most recently first, while there is
  // room; the rest draw as the replacement box.
  struct Rare {
    double drawn;
    std::size_t size;
    ImWchar code;
  };
  std::vector<Rare> rare;
  for (std::size_t i = 0; i < plan.sizes.size(); ++i)
    for (const auto& [code, drawn] : plan.sizes[i].baked->extras) rare.push_back({drawn, i, code});
  std::ranges::sort(rare, [](const Rare& a, const Rare& b) {
    return a.drawn != b.drawn ? a.drawn > b.drawn : a.size != b.size ? a.size < b.size : a.code < b.code;
  });
  for (const Rare& r : rare) {
    AtlasPlan::Size& size = plan.sizes[r.size];
    const auto at = place(*size.key, defs.families.at(size.key->first), r.code);
    if (!at) continue;
    if (area + at->area > budget) break;
    area += at->area;
    size.codes[at->face].push_back(r.code);
  }
  return plan;
}

Context::Impl::Built Context::Impl::build_atlas(const AtlasPlan& plan, bool any_size) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  // The wide symbols of families that hold the symbol face, rendered per size.
  struct Wide {
    int rect;
    ImFont* font;
    ImWchar code;
    const RenderedGlyph* glyph;
  };
  std::vector<Wide> wide;
  std::map<std::pair<int, ImWchar>, std::optional<RenderedGlyph>> rendered;
  const auto symbols = defs.fonts.find(std::string(kSymbolFace));

  lend_font_data(atlas);
  atlas.Clear();
  ranges.clear();
  baked_of.clear();
  for (auto& [key, baked] : fonts) baked.font = nullptr;
  const int side = texture_limit > 0 ? std::min(kAtlasSide, texture_limit) : kAtlasSide;
  atlas.TexDesiredWidth = side < kAtlasSide ? side : 0;  // else the toolkit's choice, at most kAtlasSide
  for (const AtlasPlan::Size& size : plan.sizes) {
    const std::vector<std::string>& faces = defs.families.at(size.key->first);
    ImFont* font = nullptr;
    for (std::size_t i = 0; i < faces.size(); ++i) {
      const auto data = defs.fonts.find(faces[i]);
      if (data == defs.fonts.end() || data->second.bytes.empty()) continue;
      if (font && size.codes[i].empty()) continue;  // the first face sets the size's metrics, even with no glyph
      ranges.push_back(as_ranges(size.codes[i]));
      ImFontConfig cfg;
      cfg.FontData = const_cast<std::uint8_t*>(data->second.bytes.data());
      cfg.FontDataSize = static_cast<int>(data->second.bytes.size());
      // Marked as the atlas's own so that it keeps no copy of its own (a Hangul face is tens
      // of megabytes, added once per family and size); handed back before every clear.
      cfg.FontDataOwnedByAtlas = true;
      cfg.FontNo = static_cast<int>(data->second.index);
      cfg.SizePixels = static_cast<float>(size.key->second);  // whole pixels: the builder bakes no fractions
      cfg.GlyphRanges = ranges.back().data();
      cfg.MergeMode = font != nullptr;
      cfg.OversampleH = cfg.OversampleV = 1;
      cfg.PixelSnapH = false;
      ImFormatString(cfg.Name, sizeof cfg.Name, "%s %d", faces[i].c_str(), size.key->second);
      ImFont* f = atlas.AddFont(&cfg);
      if (!font) font = f;
    }
    if (!font) continue;
    size.baked->font = font;
    baked_of[font] = size.baked;
    if (symbols == defs.fonts.end() || std::ranges::find(faces, kSymbolFace) == faces.end()) continue;
    for (const auto& [cp, code] : kWideSymbols) {
      auto& g = rendered[{size.key->second, code}];
      if (!g) g = render_glyph(symbols->second.bytes, symbols->second.index, cp, size.key->second);
      if (!g || !builder_holds({g->width, g->height})) continue;
      // Offsets from the base line for now; the line's ascent is added once it is known.
      const int rect = atlas.AddCustomRectFontGlyph(font, code, g->width, g->height, g->advance,
                                                    ImVec2(static_cast<float>(g->left), static_cast<float>(-g->top)));
      wide.push_back({rect, font, code, &*g});
    }
  }
  if (!atlas.Build()) return Built::Failed;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &w, &h);
  if ((w > side || h > side) && !any_size) return Built::TooLarge;
  for (const Wide& x : wide) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(x.rect);
    for (int y = 0; y < x.glyph->height; ++y)
      std::memcpy(pixels + static_cast<std::ptrdiff_t>(r->Y + y) * w + r->X,
                  x.glyph->alpha.data() + static_cast<std::ptrdiff_t>(y) * x.glyph->width,
                  static_cast<std::size_t>(x.glyph->width));
    if (auto* g = const_cast<ImFontGlyph*>(x.font->FindGlyphNoFallback(x.code))) {
      const float ascent = IM_ROUND(x.font->Ascent);
      g->Y0 += ascent;
      g->Y1 += ascent;
    }
  }
  // A glyph left out draws as the replacement box where the size holds it.
  for (const auto& [font, baked] : baked_of) {
    auto* f = const_cast<ImFont*>(font);
    if (!f->FindGlyphNoFallback(kReplacementBox)) continue;
    f->FallbackChar = kReplacementBox;
    f->BuildLookupTable();
  }
  atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
  return Built::Done;
}

std::optional<double> Context::Impl::atlas_due() {
  if (defs_dirty || atlas_dirty || !wanted_sizes.empty()) return 0.0;
  if (next_sweep > 0 && time >= next_sweep) {
    // Sizes or glyphs unused for a while give their room back.
    next_sweep = time + kForgetAfter / 2;
    const double stale = time - kForgetAfter;
    const int base = std::clamp(static_cast<int>(std::lround(kBaseFontSize * scale())), 1, kMaxBakedPixels);
    for (const auto& [key, baked] : fonts) {
      const bool old_size = baked.used < stale && key.second != base;
      if (old_size || std::ranges::any_of(baked.extras, [&](const auto& e) { return e.second < stale; })) {
        atlas_dirty = true;
        return 0.0;
      }
    }
  }
  if (!glyphs_wanted) return std::nullopt;
  return std::max(0.0, rebuild_after - time);
}

void Context::Impl::rebuild_atlas() {
  const auto started = std::chrono::steady_clock::now();
  for (RecentFont& r : recent_fonts) r = {};
  if (defs_dirty) {
    gauges.clear();
    glyph_boxes.clear();
    drop_unusable_faces();
    // Families that no longer exist lose their sizes.
    std::erase_if(fonts, [&](const auto& kv) { return !defs.families.contains(kv.first.first); });
  }
  const int base = std::clamp(static_cast<int>(std::lround(kBaseFontSize * scale())), 1, kMaxBakedPixels);
  for (const FontKey& k : wanted_sizes) fonts[k].used = time;
  wanted_sizes.clear();
  fonts[{"proportional", base}].used = time;
  fonts[{"monospace", base}].used = time;
  // Sizes not asked for and glyphs not drawn for a while are forgotten.
  const double stale = time - kForgetAfter;
  std::erase_if(fonts, [&](const auto& kv) { return kv.second.used < stale; });
  for (auto& [key, baked] : fonts) std::erase_if(baked.extras, [&](const auto& e) { return e.second < stale; });
  std::erase_if(glyph_boxes, [&](const auto& kv) {
    return std::ranges::none_of(fonts, [&](const auto& f) { return f.first.second == kv.first.second; });
  });
  // The boxes of glyphs long forgotten are measured again when they come back.
  std::size_t measured = 0;
  for (const auto& [key, boxes] : glyph_boxes) measured += boxes.size();
  if (measured > kMostMeasured) glyph_boxes.clear();
  glyphs_wanted = false;
  atlas_dirty = false;

  // Within the budget; when the built atlas still comes out larger than the renderer
  // takes, again with half the budget, at last with the two base sizes alone.
  const int side = texture_limit > 0 ? std::min(kAtlasSide, texture_limit) : kAtlasSide;
  double budget = static_cast<double>(side) * side * kAtlasFill;
  for (int attempt = 0;; ++attempt, budget /= 2) {
    const bool last = attempt == 5;
    const Built built = build_atlas(plan_atlas(last ? 0 : budget), last);
    if (built == Built::Done) break;
    if (built == Built::Failed) {
      // Every face opened, yet the builder failed: fall back to the built-in faces alone.
      log::warn("zadoziv::gui", "the font atlas could not be built; using the built-in fonts");
      if (defs == FontDefinitions::defaults()) return;
      defs = FontDefinitions::defaults();
      defs_dirty = true;
      rebuild_atlas();
      return;
    }
  }
  // Never uploaded: only the one-byte coverage is kept, for the ink of a text.
  if (options.headless) ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
  ImGui::GetIO().FontDefault = fonts[{"proportional", base}].font;
  ImGui::GetIO().FontGlobalScale = 1.0f / scale();
  defs_dirty = false;
  atlas_rebuilt = true;
  // The field being typed in scrolled to its cursor with the widths of the glyphs it had
  // then (new ones drawn as the box); with the real widths it scrolls again, or the cursor
  // may stay out of sight until the next key.
  if (ImGuiInputTextState* typing = ImGui::GetInputTextState(ImGui::GetActiveID())) typing->CursorFollow = true;
  next_sweep = time + kForgetAfter / 2;
  // After a slow build (many glyphs), new glyphs wait twice as long, drawn as the box
  // meanwhile, so that text arriving a character a frame costs no build a frame. (Frames
  // without a window run on scripted time: they build at once.)
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  rebuild_after = took > 0.05 && !options.headless ? time + 2 * took : 0;
}

ImFont* Context::Impl::font(FontId f) {
  const int key = std::clamp(static_cast<int>(std::lround(f.size * scale())), 1, kMaxBakedPixels);
  // The last few baked fonts asked for, by family and whole size, ahead of the map.
  for (const RecentFont& r : recent_fonts)
    if (r.font && r.size == key && r.family == f.family && r.name == f.name) {
      r.baked->used = time;
      return r.font;
    }
  const std::string fam = family_name(f);
  const auto it = fonts.find({fam, key});
  if (it != fonts.end()) {
    it->second.used = time;
    if (it->second.font) {
      recent_fonts[recent_next++ % recent_fonts.size()] = {f.family, std::string(f.name), key, it->second.font, &it->second};
      return it->second.font;
    }
    // Left out for room at the last build: the nearest size meanwhile.
  } else {
    wanted_sizes.insert({fam, key});
  }
  // The nearest baked size of the family (of the proportional family when it has none).
  ImFont* best = nullptr;
  int best_gap = INT32_MAX;
  for (const auto& [k, baked] : fonts) {
    if (!baked.font || k.first != fam) continue;
    const int gap = std::abs(k.second - key);
    if (gap < best_gap) best_gap = gap, best = baked.font;
  }
  return best ? best : ImGui::GetIO().FontDefault;
}

void Context::Impl::drop_unusable_faces() {
  dropped_faces.clear();
  for (auto it = defs.fonts.begin(); it != defs.fonts.end();) {
    const FontData& data = it->second;
    auto gauge = data.bytes.empty() ? nullptr : std::make_unique<FaceGauge>(data.bytes, data.index);
    const char* why = nullptr;
    if (!gauge || !gauge->opened()) {
      why = "cannot be opened";
    } else {
      // Fonts come from outside: one whose letters are far larger than its size (an em
      // square far smaller than its outlines) would overflow its glyphs' cells.
      for (char32_t c = 0x21; c < 0x7F && !why; ++c)
        if (const auto b = gauge->box(c, kSanityPixels); b && (b->width > 4 * kSanityPixels || b->height > 4 * kSanityPixels))
          why = "draws its letters far larger than their size";
    }
    if (!why) {
      gauges.emplace(it->first, std::move(gauge));
      ++it;
      continue;
    }
    log::warn("zadoziv::gui", "font `{}` (face {}) {}; drawing without it", it->first, data.index, why);
    dropped_faces.push_back(it->first);
    for (auto& [family, names] : defs.families) std::erase(names, it->first);
    it = defs.fonts.erase(it);
  }
}

std::string_view Context::Impl::shown(std::string_view text, ImFont* f, std::string& buf) {
  const bool wide = std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
  if (wide) {
    buf.clear();
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t from = i;
      const char32_t c = next_code(text, i);
      const auto* sym = std::ranges::find_if(kWideSymbols, [c](const auto& w) { return w.first == c; });
      if (sym == std::end(kWideSymbols)) {
        buf.append(text.substr(from, i - from));
        continue;
      }
      const ImWchar pua = sym->second;  // three bytes of UTF-8
      buf += static_cast<char>(0xE0 | (pua >> 12));
      buf += static_cast<char>(0x80 | ((pua >> 6) & 0x3F));
      buf += static_cast<char>(0x80 | (pua & 0x3F));
    }
    text = buf;
  }
  note_glyphs(text, f);
  return text;
}

void Context::Impl::note_glyphs(std::string_view text, ImFont* f) {
  Baked* baked = nullptr;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, text.data() + i, text.data() + text.size());
    i += static_cast<std::size_t>(std::max(n, 1));
    if (c > 0xFFFF || c < 0x100) continue;  // 16-bit glyph ranges; Latin-1 is always baked
    if (!baked) {
      // The size this font was baked for (none for a font that is no size of ours).
      const auto it = baked_of.find(f);
      if (it == baked_of.end()) return;
      baked = it->second;
    }
    const auto w = static_cast<ImWchar>(c);
    if (const auto e = baked->extras.find(w); e != baked->extras.end()) {
      e->second = time;
    } else if (!f->FindGlyphNoFallback(w)) {
      baked->extras.emplace(w, time);
      glyphs_wanted = true;
    }
  }
}

void Context::Impl::forget_sizes() {
  fonts.clear();
  baked_of.clear();
  for (RecentFont& r : recent_fonts) r = {};
  atlas_dirty = true;
}

void Context::set_fonts(FontDefinitions defs) {
  impl_->gauges.clear();  // they read the faces being replaced
  impl_->glyph_boxes.clear();
  impl_->defs = std::move(defs);
  impl_->defs_dirty = true;
}
const FontDefinitions& Context::fonts() const { return impl_->defs; }
const std::vector<std::string>& Context::dropped_fonts() const { return impl_->dropped_faces; }

bool Context::has_glyphs(std::string_view text, FontId font) {
  CurrentContext c(impl_->tk);
  ImFont* f = impl_->font(font);
  std::string buf;
  const std::string_view t = impl_->shown(text, f, buf);
  for (std::size_t i = 0; i < t.size();) {
    const char32_t cp = next_code(t, i);
    if (cp > 0xFFFF || !f->FindGlyphNoFallback(static_cast<ImWchar>(cp))) return false;
  }
  return true;
}

float Context::text_width(std::string_view text, FontId font) {
  CurrentContext c(impl_->tk);
  ImFont* f = impl_->font(font);
  std::string buf;
  const std::string_view t = impl_->shown(text, f, buf);
  return f->CalcTextSizeA(font.size * impl_->scale(), FLT_MAX, 0, t.data(), t.data() + t.size()).x /
         impl_->scale();
}

std::optional<Rect> Context::text_ink(std::string_view text, FontId font) {
  CurrentContext c(impl_->tk);
  ImFont* f = impl_->font(font);
  std::string buf;
  const std::string_view t = impl_->shown(text, f, buf);
  // Glyph boxes are in the baked font's pixels; the text is drawn at the asked size.
  const float k = font.size / f->FontSize;
  float pen = 0;
  std::optional<Rect> ink;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t cp = next_code(t, i);
    const ImFontGlyph* g = cp > 0xFFFF ? nullptr : f->FindGlyphNoFallback(static_cast<ImWchar>(cp));
    if (!g) return std::nullopt;
    if (g->Visible) {
      // The glyph's box, tightened to its inked pixels in the atlas (a face may leave blank
      // room around an outline).
      float x0 = g->X0, y0 = g->Y0, x1 = g->X1, y1 = g->Y1;
      const ImFontAtlas* atlas = f->ContainerAtlas;
      if (const unsigned char* alpha = atlas ? atlas->TexPixelsAlpha8 : nullptr) {
        const int px0 = static_cast<int>(std::lround(g->U0 * atlas->TexWidth));
        const int py0 = static_cast<int>(std::lround(g->V0 * atlas->TexHeight));
        const int px1 = static_cast<int>(std::lround(g->U1 * atlas->TexWidth));
        const int py1 = static_cast<int>(std::lround(g->V1 * atlas->TexHeight));
        int ix0 = px1, iy0 = py1, ix1 = px0, iy1 = py0;
        for (int y = py0; y < py1; ++y)
          for (int x = px0; x < px1; ++x)
            if (alpha[static_cast<std::ptrdiff_t>(y) * atlas->TexWidth + x] >= 128) {
              ix0 = std::min(ix0, x), iy0 = std::min(iy0, y), ix1 = std::max(ix1, x + 1), iy1 = std::max(iy1, y + 1);
            }
        if (ix0 < ix1 && px1 > px0 && py1 > py0) {
          const float sx = (g->X1 - g->X0) / static_cast<float>(px1 - px0);
          const float sy = (g->Y1 - g->Y0) / static_cast<float>(py1 - py0);
          x0 = g->X0 + static_cast<float>(ix0 - px0) * sx, x1 = g->X0 + static_cast<float>(ix1 - px0) * sx;
          y0 = g->Y0 + static_cast<float>(iy0 - py0) * sy, y1 = g->Y0 + static_cast<float>(iy1 - py0) * sy;
        }
      }
      const Rect box{{pen + x0 * k, y0 * k}, {pen + x1 * k, y1 * k}};
      ink = ink ? Rect{{std::min(ink->min.x, box.min.x), std::min(ink->min.y, box.min.y)},
                       {std::max(ink->max.x, box.max.x), std::max(ink->max.y, box.max.y)}}
                : box;
    }
    pen += g->AdvanceX * k;
  }
  return ink;
}

float Context::row_height(FontId font) {
  CurrentContext c(impl_->tk);
  ImFont* f = impl_->font(font);
  return f->FontSize * (font.size * impl_->scale() / f->FontSize) / impl_->scale();
}

// ---------------------------------------------------------------------------
// Textures.

TextureHandle Context::load_texture(std::string_view name, ColorImage image) {
  const std::uint64_t id = impl_->next_texture++;
  impl_->textures[id] = TextureEntry{std::string(name), std::move(image), true};
  return TextureHandle(this, id);
}

const ColorImage* Context::texture_image(std::uint64_t id) const {
  auto it = impl_->textures.find(id);
  return it == impl_->textures.end() ? nullptr : &it->second.image;
}

void Context::free_texture(const TextureHandle& texture) {
  if (texture.ctx_ != this) return;
  if (impl_->textures.erase(texture.id_) > 0) impl_->freed_textures.push_back(texture.id_);
}

std::size_t Context::texture_count() const { return impl_->textures.size(); }

void TextureHandle::set(ColorImage image) {
  if (!ctx_) return;
  auto it = ctx_->impl_->textures.find(id_);
  if (it == ctx_->impl_->textures.end()) return;  // released
  auto& t = it->second;
  t.image = std::move(image);
  t.dirty = true;
  ctx_->request_repaint();
}

Vec2 TextureHandle::size() const {
  const ColorImage* img = ctx_ ? ctx_->texture_image(id_) : nullptr;
  return img ? Vec2{static_cast<float>(img->width), static_cast<float>(img->height)} : Vec2{};
}

}  // namespace zadoziv::gui
