// The native run loop: SDL2 windows with one OpenGL 3.3 core context shared by all of
// them, the toolkit's OpenGL 3 renderer, events translated into the facade's raw input,
// textures uploaded on change, screenshots read back from the frame drawn, and a wait
// for input or a due repaint between frames. An X error a frame can survive is logged;
// Xlib's default would end the process.

#include <SDL2/SDL.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "base/uri.hpp"
#include "gui/app.hpp"
#include "gui/cursors.hpp"
#include "gui/damage.hpp"
#include "gui/display.hpp"
#include "gui/host.hpp"
#include "gui/impl.hpp"
#include "gui/x11.hpp"

namespace zadoziv::gui {

namespace {

constexpr std::string_view kLog = "zadoziv::gui";
// One trace record per frame of the main window: where its time went.
constexpr std::string_view kCostLog = "zadoziv::gui::frame";

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// What one frame cost: building its draw data (the application's drawing and the
// toolkit's), finding what changed, and the renderer's work up to the swap; the draw
// commands, vertices and indices the frame made and those handed to the renderer.
struct FrameCost {
  double build_ms = 0, build_cpu_ms = 0, damage_ms = 0, render_ms = 0;
  std::size_t commands = 0, commands_drawn = 0, vertices = 0, indices = 0, indices_drawn = 0;
  double repainted = 1;  // the part of the window repainted
};

// The few OpenGL entry points used outside the toolkit's renderer.
struct Gl {
  using GLuint = unsigned int;
  void (*Viewport)(int, int, int, int) = nullptr;
  void (*ClearColor)(float, float, float, float) = nullptr;
  void (*Clear)(unsigned) = nullptr;
  void (*ReadPixels)(int, int, int, int, unsigned, unsigned, void*) = nullptr;
  void (*PixelStorei)(unsigned, int) = nullptr;
  void (*GenTextures)(int, GLuint*) = nullptr;
  void (*DeleteTextures)(int, const GLuint*) = nullptr;
  void (*BindTexture)(unsigned, GLuint) = nullptr;
  void (*TexImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*) = nullptr;
  void (*TexParameteri)(unsigned, unsigned, int) = nullptr;
  void (*ReadBuffer)(unsigned) = nullptr;
  void (*GetIntegerv)(unsigned, int*) = nullptr;
  void (*GenFramebuffers)(int, GLuint*) = nullptr;
  void (*DeleteFramebuffers)(int, const GLuint*) = nullptr;
  void (*BindFramebuffer)(unsigned, GLuint) = nullptr;
  void (*FramebufferTexture2D)(unsigned, unsigned, unsigned, GLuint, int) = nullptr;
  unsigned (*CheckFramebufferStatus)(unsigned) = nullptr;
  void (*BlitFramebuffer)(int, int, int, int, int, int, int, int, unsigned, unsigned) = nullptr;
  void (*Scissor)(int, int, int, int) = nullptr;
  void (*Enable)(unsigned) = nullptr;
  void (*Disable)(unsigned) = nullptr;
  const unsigned char* (*GetString)(unsigned) = nullptr;

  static constexpr unsigned kColorBufferBit = 0x4000, kRgba = 0x1908, kUnsignedByte = 0x1401, kTexture2d = 0x0DE1,
                            kMinFilter = 0x2801, kMagFilter = 0x2800, kLinear = 0x2601, kPackAlignment = 0x0D05,
                            kUnpackAlignment = 0x0CF5, kBack = 0x0405, kWrapS = 0x2802,
                            kWrapT = 0x2803, kClampToEdge = 0x812F, kFramebuffer = 0x8D40, kReadFramebuffer = 0x8CA8,
                            kDrawFramebuffer = 0x8CA9, kColorAttachment0 = 0x8CE0, kFramebufferComplete = 0x8CD5,
                            kScissorTest = 0x0C11, kNearest = 0x2600, kBgra = 0x80E1, kMaxTextureSize = 0x0D33,
                            kRenderer = 0x1F01;

  bool load() {
    auto get = [](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(SDL_GL_GetProcAddress(name));
      return fn != nullptr;
    };
    return get(Viewport, "glViewport") && get(ClearColor, "glClearColor") && get(Clear, "glClear") &&
           get(ReadPixels, "glReadPixels") && get(PixelStorei, "glPixelStorei") && get(GenTextures, "glGenTextures") &&
           get(DeleteTextures, "glDeleteTextures") && get(BindTexture, "glBindTexture") && get(TexImage2D, "glTexImage2D") &&
           get(TexParameteri, "glTexParameteri") && get(ReadBuffer, "glReadBuffer") && get(GetIntegerv, "glGetIntegerv") &&
           get(GenFramebuffers, "glGenFramebuffers") && get(DeleteFramebuffers, "glDeleteFramebuffers") &&
           get(BindFramebuffer, "glBindFramebuffer") && get(FramebufferTexture2D, "glFramebufferTexture2D") &&
           get(CheckFramebufferStatus, "glCheckFramebufferStatus") && get(BlitFramebuffer, "glBlitFramebuffer") &&
           get(Scissor, "glScissor") && get(Enable, "glEnable") && get(Disable, "glDisable") &&
           get(GetString, "glGetString");
  }
};

std::optional<Key> key_of(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (k - SDLK_F1));
  if (k >= SDLK_F13 && k <= SDLK_F24) return static_cast<Key>(static_cast<int>(Key::F13) + (k - SDLK_F13));
  switch (k) {
    case SDLK_DOWN: return Key::ArrowDown;
    case SDLK_LEFT: return Key::ArrowLeft;
    case SDLK_RIGHT: return Key::ArrowRight;
    case SDLK_UP: return Key::ArrowUp;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_TAB: return Key::Tab;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_RETURN: case SDLK_KP_ENTER: return Key::Enter;
    case SDLK_SPACE: return Key::Space;
    case SDLK_INSERT: return Key::Insert;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_COPY: return Key::Copy;
    case SDLK_CUT: return Key::Cut;
    case SDLK_PASTE: return Key::Paste;
    case SDLK_COLON: return Key::Colon;
    case SDLK_COMMA: return Key::Comma;
    case SDLK_BACKSLASH: return Key::Backslash;
    case SDLK_SLASH: return Key::Slash;
    case SDLK_QUESTION: return Key::Questionmark;
    case SDLK_EXCLAIM: return Key::Exclamationmark;
    case SDLK_LEFTBRACKET: return Key::OpenBracket;
    case SDLK_RIGHTBRACKET: return Key::CloseBracket;
    case SDLK_BACKQUOTE: return Key::Backtick;
    case SDLK_MINUS: case SDLK_KP_MINUS: return Key::Minus;
    case SDLK_PERIOD: return Key::Period;
    case SDLK_PLUS: case SDLK_KP_PLUS: return Key::Plus;
    case SDLK_EQUALS: return Key::Equals;
    case SDLK_SEMICOLON: return Key::Semicolon;
    case SDLK_QUOTE: return Key::Quote;
    default: return std::nullopt;
  }
}

// Control, Shift and Alt, on either side: the keys whose state Modifiers holds.
bool is_modifier(SDL_Keycode k) {
  switch (k) {
    case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LALT: case SDLK_RALT: return true;
    default: return false;
  }
}

Modifiers mods_of(Uint16 m) {
  Modifiers out;
  out.alt = (m & KMOD_ALT) != 0;
  out.ctrl = (m & KMOD_CTRL) != 0;
  out.shift = (m & KMOD_SHIFT) != 0;
  out.command = out.ctrl;  // Control is the command modifier here
  return out;
}

std::optional<PointerButton> button_of(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return PointerButton::Primary;
    case SDL_BUTTON_RIGHT: return PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
    case SDL_BUTTON_X1: return PointerButton::Extra1;
    case SDL_BUTTON_X2: return PointerButton::Extra2;
    default: return std::nullopt;
  }
}

// One native window with its context and pending input.
struct Window {
  SDL_Window* sdl = nullptr;
  std::unique_ptr<Context> ctx;
  RawInput pending;
  bool close_requested = false;
  bool had_input = false;
  std::map<std::uint64_t, unsigned> gl_textures;  // facade texture id -> GL name
  std::vector<std::uint64_t> shots;               // capture tags for the next drawn frame
  std::vector<event::Screenshot> delivered;        // captured, for the next frame's input
  bool seen = false;                               // second windows: shown this frame
  bool destroyed = false;                          // second windows: destroyed by another client
  unsigned long x11_window = 0;                    // its X window, where it is one
  std::optional<Vec2> files_dragged_at;            // files dragged over it: where, in points
  std::optional<Vec2> dropped_at;                  // where the files on their way were dropped
  FrameCost cost;
  // The work area of its display (pixels), asked of the display server only when the
  // window's place, size or state changed since (each time a round trip).
  std::array<int, 6> placed_as{};
  std::optional<SDL_Rect> work_area;
  std::array<int, 2> below_least{};  // a size under its least that it was put back from
  // How frames reach the window. Swap: drawn in full and swapped. The other two keep the
  // window's picture in an off-screen framebuffer of its own and repaint there only what
  // changed (damage.hpp): Blit copies it whole to the back buffer and swaps; Put reads
  // the repainted rectangles back and puts them into the X window (the whole picture
  // after the window was uncovered, restored or resized), never drawing into the
  // window's own GL buffers, whose content a software renderer neither keeps across
  // windows nor resizes until it is swapped.
  enum class Present : std::uint8_t { Swap, Blit, Put } present = Present::Swap;
  std::unique_ptr<x11::ImagePut> put;
  std::vector<std::uint8_t> rows;  // pixels read back to be put
  bool exposed = true;             // Put: the whole picture is to be put again
  const Gl* gl = nullptr;
  unsigned fbo = 0, fbo_texture = 0;
  int fbo_w = 0, fbo_h = 0;
  std::optional<Color32> painted_clear;       // the clear colour of the picture kept
  std::map<unsigned, std::uint64_t> uploads;  // GL texture name -> its last upload's number
  damage::Tracker damage;
  ~Window() {
    if (gl && fbo) {
      gl->DeleteFramebuffers(1, &fbo);
      gl->DeleteTextures(1, &fbo_texture);
    }
    if (ctx) {
      ImGui::SetCurrentContext(static_cast<ImGuiContext*>(ctx->toolkit_context()));
      ImGui_ImplOpenGL3_Shutdown();
    }
    ctx.reset();
    if (sdl && destroyed) x11::before_destroying_gone(sdl);
    if (sdl) SDL_DestroyWindow(sdl);
  }
};

class Native : public detail::ViewportHost {
 public:
  ~Native() override {
    extra_.clear();
    main_.reset();
    if (gl_ctx_) SDL_GL_DeleteContext(gl_ctx_);
    SDL_Quit();
  }

  bool init(const WindowOptions& options) {
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The click that makes one of the program's windows the active one also acts, as a
    // desktop program's does: switching between its windows costs no click.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Open on the display that answers, never on a driver SDL falls back to (an
    // off-screen one would run unseen); a driver the user names is left to SDL.
    if (!SDL_getenv("SDL_VIDEODRIVER")) {
      const Displays shown = reachable_displays();
      if (!shown.any()) {
        log::error(kLog, "no display: neither DISPLAY nor WAYLAND_DISPLAY names a display that answers");
        return false;
      }
      if (shown.x11 != shown.wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, shown.x11 ? "x11" : "wayland");
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      log::error(kLog, "no video: {}", SDL_GetError());
      return false;
    }
    // After SDL's own start, which puts in a handler that ends the process.
    if (std::string_view(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "") == "x11") x11::log_errors();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    wake_event_ = SDL_RegisterEvents(1);
    record_ = options.record;
    if (!options.drag_and_drop) SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
    // Files dragged over a window, before the drop, show only in the raw X events; so do
    // the items of a drop as the source sent them (uri_drop).
    else SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    const char* driver = SDL_GetCurrentVideoDriver();
    x11_drops_ = options.drag_and_drop && driver && std::string_view(driver) == "x11";
    main_ = open(options);
    if (!main_) return false;
    return true;
  }

  std::unique_ptr<Window> open(const WindowOptions& given) {
    // Never larger than the screen it opens on (centred windows open on the first).
    SDL_Rect usable{};
    const WindowOptions options = SDL_GetDisplayUsableBounds(0, &usable) == 0
                                      ? fit_to_display(given, {static_cast<float>(usable.w), static_cast<float>(usable.h)})
                                      : given;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
    if (options.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    if (!options.visible) flags |= SDL_WINDOW_HIDDEN;
    auto w = std::make_unique<Window>();
    w->sdl = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              static_cast<int>(options.inner_size.x), static_cast<int>(options.inner_size.y), flags);
    if (!w->sdl) {
      log::error(kLog, "no window: {}", SDL_GetError());
      return nullptr;
    }
    x11::set_title(w->sdl, options.title);
    w->x11_window = x11::window_of(w->sdl);
    if (options.min_inner_size)
      SDL_SetWindowMinimumSize(w->sdl, static_cast<int>(options.min_inner_size->x), static_cast<int>(options.min_inner_size->y));
    if (options.icon && options.icon->width > 0) {
      auto& img = *options.icon;
      if (SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(img.rgba.data()), static_cast<int>(img.width),
                                                             static_cast<int>(img.height), 32, static_cast<int>(img.width * 4),
                                                             SDL_PIXELFORMAT_ABGR8888)) {
        SDL_SetWindowIcon(w->sdl, s);
        SDL_FreeSurface(s);
      }
    }
    if (!gl_ctx_) {
      gl_ctx_ = SDL_GL_CreateContext(w->sdl);
      if (!gl_ctx_) {
        log::error(kLog, "no OpenGL 3.3 context: {}", SDL_GetError());
        return nullptr;
      }
      SDL_GL_SetSwapInterval(0);
      if (!gl_.load()) {
        log::error(kLog, "OpenGL functions missing");
        return nullptr;
      }
      // A renderer on the CPU presents a swap by copying the whole window to the display
      // server: there only the repainted rectangles are put. A graphics card swaps cheaply
      // and would stall to have pixels read back: there the picture is blitted and swapped.
      const auto* renderer = reinterpret_cast<const char*>(gl_.GetString(Gl::kRenderer));
      const std::string_view name = renderer ? renderer : "";
      software_ = name.find("llvmpipe") != name.npos || name.find("softpipe") != name.npos ||
                  name.find("swrast") != name.npos;
      log::debug(kLog, "OpenGL renderer: {}", name);
    }
    SDL_GL_MakeCurrent(w->sdl, gl_ctx_);
    w->gl = &gl_;
    if (options.partial_repaint) {
      if (software_) w->put = x11::ImagePut::make(w->sdl);
      w->present = w->put ? Window::Present::Put : Window::Present::Blit;
    }
    int max_texture = 0;
    gl_.GetIntegerv(Gl::kMaxTextureSize, &max_texture);
    w->ctx = std::make_unique<Context>(ContextOptions{.record = record_, .max_texture_side = max_texture});
    ImGuiContext* prev = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(w->ctx->toolkit_context()));
    ImGui_ImplOpenGL3_Init("#version 330 core");
    ImGui::SetCurrentContext(prev);
    return w;
  }

  Window* window_of(Uint32 sdl_id) {
    if (main_ && SDL_GetWindowID(main_->sdl) == sdl_id) return main_.get();
    for (auto& [id, w] : extra_)
      if (SDL_GetWindowID(w->sdl) == sdl_id) return w.get();
    return nullptr;
  }

  // A window position in pixels as points of its context (the zoom factor enlarges points).
  Vec2 in_points(Uint32 sdl_id, int x, int y) {
    const Window* w = window_of(sdl_id);
    const float z = w ? w->ctx->zoom_factor() : 1.0f;
    return {static_cast<float>(x) / z, static_cast<float>(y) / z};
  }

  // The modifiers held as of the events translated so far. SDL's own state has already
  // taken in every event waiting in its queue (a Control released after two wheel turns
  // would be gone from the turns), so the key events' own modifiers are followed in order.
  Uint16 held_mods() const { return key_mods_ ? *key_mods_ : static_cast<Uint16>(SDL_GetModState()); }

  // Adds one SDL event to the input of its window; whether it was input at all.
  void translate(const SDL_Event& e) {
    auto push = [&](Uint32 wid, Event ev) {
      if (Window* w = window_of(wid)) {
        w->pending.events.push_back(std::move(ev));
        w->had_input = true;
      }
    };
    switch (e.type) {
      case SDL_QUIT: main_->close_requested = true, main_->had_input = true; break;
      case SDL_MOUSEMOTION:
        push(e.motion.windowID, event::PointerMoved{in_points(e.motion.windowID, e.motion.x, e.motion.y)});
        break;
      case SDL_MOUSEBUTTONDOWN:
        // Without a window manager the program does what one would: the window clicked
        // comes in front of the program's others (its menus open over them) and takes the
        // keyboard.
        if (Window* w = window_of(e.button.windowID); w && !x11::managed(w->sdl)) {
          if (!extra_.empty()) SDL_RaiseWindow(w->sdl);
          if (!(SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_INPUT_FOCUS)) SDL_SetWindowInputFocus(w->sdl);
        }
        [[fallthrough]];
      case SDL_MOUSEBUTTONUP:
        if (auto b = button_of(e.button.button))
          push(e.button.windowID, event::PointerButtonEvent{in_points(e.button.windowID, e.button.x, e.button.y), *b,
                                                            e.type == SDL_MOUSEBUTTONDOWN, mods_of(held_mods())});
        break;
      case SDL_MOUSEWHEEL:
        // SDL counts a turn up and a tilt to the right as positive; the facade's delta is
        // how the content moves: up turns move it down, right tilts (later material) left.
        push(e.wheel.windowID, event::MouseWheel{WheelUnit::Line, {-e.wheel.preciseX, e.wheel.preciseY},
                                                 TouchPhase::Move, mods_of(held_mods())});
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        key_mods_ = e.key.keysym.mod;
        if (auto k = key_of(e.key.keysym.sym))
          push(e.key.windowID, event::KeyEvent{*k, e.type == SDL_KEYDOWN, e.key.repeat != 0, mods_of(e.key.keysym.mod)});
        else if (is_modifier(e.key.keysym.sym) && e.key.repeat == 0)
          modifiers_changed(mods_of(e.key.keysym.mod));
        break;
      case SDL_TEXTINPUT: push(e.text.windowID, event::Text{e.text.text}); break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        // A finger's place comes as a fraction of its window (the main one when SDL does
        // not know which); SDL also reports the touch as the left button.
        Window* w = e.tfinger.windowID != 0 ? window_of(e.tfinger.windowID) : main_.get();
        if (!w) break;
        int wd = 0, ht = 0;
        SDL_GetWindowSize(w->sdl, &wd, &ht);
        const float z = w->ctx->zoom_factor();
        const TouchPhase phase = e.type == SDL_FINGERDOWN ? TouchPhase::Start
                                 : e.type == SDL_FINGERUP ? TouchPhase::End
                                                          : TouchPhase::Move;
        const std::uint64_t id = (static_cast<std::uint64_t>(e.tfinger.touchId) << 32) ^
                                 static_cast<std::uint64_t>(e.tfinger.fingerId);
        w->pending.events.push_back(event::Touch{id, phase, {e.tfinger.x * static_cast<float>(wd) / z,
                                                            e.tfinger.y * static_cast<float>(ht) / z}});
        w->had_input = true;
        break;
      }
      case SDL_DROPFILE:
        // On X11 the drop's items came with its data already (uri_drop).
        if (Window* w = x11_drops_ ? nullptr : window_of(e.drop.windowID)) {
          // The pointer stands where the files were dropped (a drag's source holds the
          // pointer, so no motion reached the window while it went on).
          if (w->dropped_at) w->pending.events.push_back(event::PointerMoved{*w->dropped_at});
          w->pending.dropped_files.push_back({e.drop.file ? e.drop.file : "", {}});
          w->had_input = true;
        }
        SDL_free(e.drop.file);
        break;
      case SDL_DROPCOMPLETE:
        if (Window* w = window_of(e.drop.windowID)) w->dropped_at.reset();
        break;
      case SDL_SYSWMEVENT:
        if (const auto gone = x11::destroyed_window(e)) destroyed(*gone);
        else if (const auto m = x11::drag_message(e)) dragged(*m);
        else if (auto list = x11_drops_ ? x11::uri_list(e) : std::nullopt) uri_drop(*list);
        break;
      case SDL_WINDOWEVENT:
        if (Window* w = window_of(e.window.windowID)) {
          w->had_input = true;
          switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE: w->close_requested = true; break;
            // What the display shows of the window may be lost or stale: the whole picture
            // goes to it again at the next frame.
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED:
            case SDL_WINDOWEVENT_MOVED:
            case SDL_WINDOWEVENT_SIZE_CHANGED: w->exposed = true; break;
            case SDL_WINDOWEVENT_LEAVE: w->pending.events.push_back(event::PointerGone{}); break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
              // Keys may have changed while another window had the keyboard: SDL's state again.
              key_mods_.reset();
              w->pending.events.push_back(event::WindowFocused{true});
              // The keys go to this window now: a text field of another window of the
              // program no longer holds them (nor keeps the keys this window passes on to
              // the main window from reaching the shortcuts there).
              for_each_window([&](Window& other) {
                if (&other != w) other.ctx->end_typing();
              });
              break;
            case SDL_WINDOWEVENT_FOCUS_LOST: w->pending.events.push_back(event::WindowFocused{false}); break;
            default: break;
          }
        }
        break;
      default:  // the wake event only ends the wait: a due repaint is found below
        break;
    }
  }

  // A modifier key went down or up alone: every window of the program holds the new
  // modifiers from its next frame on, as its pointer and wheel events already do (a drag
  // in one window reads them whichever window has the keyboard).
  void modifiers_changed(Modifiers m) {
    const auto tell = [&](Window& w) {
      w.pending.events.push_back(event::ModifiersChanged{m});
      w.had_input = true;
    };
    for_each_window(tell);
  }

  template <class F>
  void for_each_window(F&& f) {
    f(*main_);
    for (auto& [id, w] : extra_) f(*w);
  }

  // The X11 window an X window id stands for; none for another.
  Window* x11_window(unsigned long id) {
    if (main_ && main_->x11_window == id) return main_.get();
    for (auto& [key, extra] : extra_)
      if (extra->x11_window == id) return extra.get();
    return nullptr;
  }

  // A second window destroyed by another client closes as if its close button were used:
  // nothing is drawn into it any more, and its frame asks to close. (The main window's
  // end is x11::log_errors' part.)
  void destroyed(unsigned long id) {
    Window* w = x11_window(id);
    if (!w || w == main_.get() || w->destroyed) return;
    const char* title = SDL_GetWindowTitle(w->sdl);
    log::warn(kLog, "the window \u201c{}\u201d was destroyed by another X client; it closes", title ? title : "");
    w->destroyed = w->close_requested = w->had_input = true;
  }

  // Files dragged over a window: where they are, until they leave or are dropped.
  void dragged(const x11::DragMessage& m) {
    Window* w = x11_window(m.window);
    if (!w) return;
    using Kind = x11::DragMessage::Kind;
    if (m.kind == Kind::Position) {
      const float z = w->ctx->zoom_factor();
      w->files_dragged_at = Vec2{static_cast<float>(m.x) / z, static_cast<float>(m.y) / z};
    } else if (m.kind == Kind::Leave) {
      w->files_dragged_at.reset();
    } else if (m.kind == Kind::Drop) {
      w->dropped_at = std::exchange(w->files_dragged_at, std::nullopt);
    }
    w->had_input = true;
  }

  // A drop on X11, read from the data the source sent (SDL drops each line that is no
  // local file without a word): each line of its "text/uri-list" is a dropped item, a
  // local file's path as bytes or the reason it is refused; the pointer stands where the
  // files were dropped.
  void uri_drop(const x11::UriList& list) {
    Window* w = x11_window(list.window);
    if (!w) return;
    if (w->dropped_at) w->pending.events.push_back(event::PointerMoved{*w->dropped_at});
    for (const std::string& line : list.uris) {
      auto path = uri::file_path(line);
      w->pending.dropped_files.push_back(path ? DroppedFile{std::move(*path), {}} : DroppedFile{{}, path.error()});
    }
    w->had_input = true;
  }

  // Runs one frame of a window and draws it.
  FrameOutput frame(Window& w, const std::function<void(Context&)>& fn, App* app) {
    const auto started = std::chrono::steady_clock::now();
    const double cpu0 = thread_cpu_ms();
    Context& ctx = *w.ctx;
    Context::Impl& d = ctx.impl();
    keep_least_size(w);
    int x = 0, y = 0, wd = 0, ht = 0;
    SDL_GetWindowPosition(w.sdl, &x, &y);
    SDL_GetWindowSize(w.sdl, &wd, &ht);
    // The window in points: the zoom factor makes each point that many pixels.
    const float z = ctx.zoom_factor();
    d.inner = Rect::from_min_size({static_cast<float>(x) / z, static_cast<float>(y) / z},
                                  {static_cast<float>(wd) / z, static_cast<float>(ht) / z});
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(w.sdl, &top, &left, &bottom, &right);
    d.outer = Rect{{d.inner->min.x - left / z, d.inner->min.y - top / z}, {d.inner->max.x + right / z, d.inner->max.y + bottom / z}};
    d.maximized = (SDL_GetWindowFlags(w.sdl) & SDL_WINDOW_MAXIMIZED) != 0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(std::max(0, SDL_GetWindowDisplayIndex(w.sdl)), &mode) == 0)
      d.monitor = Vec2{static_cast<float>(mode.w), static_cast<float>(mode.h)};
    if (const std::array<int, 6> as{x, y, wd + left + right, ht + top + bottom, d.maximized ? 1 : 0, left + top};
        as != w.placed_as || !w.work_area) {
      w.placed_as = as;
      SDL_Rect usable{};
      if (SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(w.sdl)), &usable) == 0) w.work_area = usable;
    }
    if (w.work_area)
      d.work_area = Rect::from_min_size({static_cast<float>(w.work_area->x) / z, static_cast<float>(w.work_area->y) / z},
                                        {static_cast<float>(w.work_area->w) / z, static_cast<float>(w.work_area->h) / z});

    RawInput in = std::move(w.pending);
    w.pending = RawInput{};
    for (auto& s : w.delivered) in.events.push_back(std::move(s));
    w.delivered.clear();
    in.time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    in.screen_rect = {{0, 0}, {static_cast<float>(wd) / z, static_cast<float>(ht) / z}};
    const Uint32 flags = SDL_GetWindowFlags(w.sdl);
    in.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    in.shown = (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
    in.predicted_dt = 1.0f / 60;
    in.files_dragged_at = w.files_dragged_at;
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(ctx.toolkit_context()));
    if (app) app->raw_input_hook(ctx, in);
    const bool closing = w.close_requested;
    w.close_requested = false;
    ctx.begin_frame(std::move(in));
    d.close_requested = closing;
    if (app) app->logic(ctx);
    fn(ctx);
    while (ctx.relayout()) fn(ctx);
    FrameOutput out = ctx.end_frame();
    w.cost = FrameCost{};
    w.cost.build_ms = ms_since(started);
    w.cost.build_cpu_ms = thread_cpu_ms() - cpu0;
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(ctx.toolkit_context()));
    render(w, app ? app->clear_color(ctx.style().visuals) : ctx.style().visuals.panel_fill, out);
    return out;
  }

  void render(Window& w, Color32 clear, const FrameOutput& out) {
    const auto started = std::chrono::steady_clock::now();
    Context::Impl& d = w.ctx->impl();
    ImGui_ImplOpenGL3_NewFrame();  // makes the renderer's objects on the first frame
    const bool atlas_rebuilt = d.atlas_rebuilt;
    if (d.atlas_rebuilt) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
      // The renderer holds the colour pixels now; the one-byte coverage stays, for the ink
      // of a text (Context::text_ink).
      ImFontAtlas* atlas = ImGui::GetIO().Fonts;
      IM_FREE(atlas->TexPixelsRGBA32);
      atlas->TexPixelsRGBA32 = nullptr;
      d.atlas_rebuilt = false;
    }
    upload_textures(w);
    ImDrawData* dd = ImGui::GetDrawData();
    for (int i = 0; i < dd->CmdListsCount; ++i)
      for (ImDrawCmd& cmd : dd->CmdLists[i]->CmdBuffer) {
        const auto t = static_cast<std::uint64_t>(reinterpret_cast<std::intptr_t>(cmd.TextureId));
        if (t & kUserTextureBit) {
          auto it = w.gl_textures.find(t & ~kUserTextureBit);
          cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(it == w.gl_textures.end() ? 0 : it->second));
        }
      }
    int fw = 0, fh = 0;
    SDL_GL_GetDrawableSize(w.sdl, &fw, &fh);
    w.cost.vertices = static_cast<std::size_t>(dd->TotalVtxCount);
    w.cost.indices = w.cost.indices_drawn = static_cast<std::size_t>(dd->TotalIdxCount);
    for (int i = 0; i < dd->CmdListsCount; ++i) w.cost.commands += static_cast<std::size_t>(dd->CmdLists[i]->CmdBuffer.Size);
    w.cost.commands_drawn = w.cost.commands;
    // The picture kept off screen, at the drawable's size (made again when that changed).
    const bool kept = w.present != Window::Present::Swap && target(w, fw, fh);
    // Only a window shown through its own GL drawable needs the context current on it; a
    // put window leaves the context where it is, saving the renderer a switch of drawable.
    if (!kept || w.present != Window::Present::Put) SDL_GL_MakeCurrent(w.sdl, gl_ctx_);
    gl_.Viewport(0, 0, fw, fh);
    gl_.ClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
    const bool everything = atlas_rebuilt || w.painted_clear != clear;
    w.painted_clear = clear;
    std::vector<damage::PixelRect> shown;  // Put: what to put of the picture
    if (kept) {
      shown = repaint(w, *dd, w.fbo, fw, fh, everything);
      if (w.present == Window::Present::Blit) {
        gl_.BindFramebuffer(Gl::kReadFramebuffer, w.fbo);
        gl_.BindFramebuffer(Gl::kDrawFramebuffer, 0);
        gl_.BlitFramebuffer(0, 0, fw, fh, 0, 0, fw, fh, Gl::kColorBufferBit, Gl::kNearest);
        gl_.BindFramebuffer(Gl::kFramebuffer, 0);
      }
    } else {
      gl_.Clear(Gl::kColorBufferBit);
      ImGui_ImplOpenGL3_RenderDrawData(dd);
    }
    for (const ViewportCommand& c : out.commands)
      if (c.kind == ViewportCommandKind::Screenshot) w.shots.push_back(c.tag);
    if (!w.shots.empty() && d.frame > 0) {
      ColorImage img;
      img.width = static_cast<std::uint32_t>(fw);
      img.height = static_cast<std::uint32_t>(fh);
      read_back(kept ? w.fbo : 0, {0, 0, fw, fh}, fh, Gl::kRgba, img.rgba);
      // Each tag gets the picture; the last takes it without a copy.
      for (std::size_t i = 0; i + 1 < w.shots.size(); ++i) w.delivered.push_back({w.shots[i], img});
      w.delivered.push_back({w.shots.back(), std::move(img)});
      w.shots.clear();
      w.ctx->request_repaint();  // the picture arrives with the next frame
    }
    if (!kept || w.present != Window::Present::Put) {
      SDL_GL_SwapWindow(w.sdl);
    } else {
      if (std::exchange(w.exposed, false)) shown.assign(1, damage::PixelRect{0, 0, fw, fh});
      // A put costs little more than its pixels, so only rectangles very near each other
      // go in one.
      for (const damage::PixelRect& r : damage::copy_groups(std::move(shown), 1 << 12)) {
        read_back(w.fbo, r, fh, Gl::kBgra, w.rows);
        w.put->put(w.rows.data(), r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
      }
      w.put->flush();
    }
    w.cost.render_ms = ms_since(started);
  }

  // The pixels of `r` in framebuffer `fb` (0: the back buffer; top-down, `fb_height`
  // tall) as four bytes each in `format`, top row first, into `out`.
  void read_back(unsigned fb, const damage::PixelRect& r, int fb_height, unsigned format, std::vector<std::uint8_t>& out) {
    const int rw = r.x1 - r.x0, rh = r.y1 - r.y0;
    const std::size_t row = static_cast<std::size_t>(rw) * 4;
    out.resize(row * static_cast<std::size_t>(rh) + row);  // the last row: room to swap through
    gl_.BindFramebuffer(Gl::kReadFramebuffer, fb);
    gl_.ReadBuffer(fb ? Gl::kColorAttachment0 : Gl::kBack);
    gl_.PixelStorei(Gl::kPackAlignment, 1);
    gl_.ReadPixels(r.x0, fb_height - r.y1, rw, rh, format, Gl::kUnsignedByte, out.data());
    gl_.BindFramebuffer(Gl::kReadFramebuffer, 0);
    std::uint8_t* spare = out.data() + row * static_cast<std::size_t>(rh);
    for (int yy = 0; yy < rh / 2; ++yy) {  // rows come bottom up
      std::uint8_t* a = out.data() + static_cast<std::size_t>(yy) * row;
      std::uint8_t* b = out.data() + static_cast<std::size_t>(rh - 1 - yy) * row;
      std::memcpy(spare, a, row);
      std::memcpy(a, b, row);
      std::memcpy(b, spare, row);
    }
    out.resize(row * static_cast<std::size_t>(rh));
  }

  // The window's off-screen picture at the drawable's size: made or resized as needed;
  // false when the driver cannot make one (the window is then drawn in full each frame).
  bool target(Window& w, int fw, int fh) {
    if (fw <= 0 || fh <= 0) return false;
    if (w.fbo && w.fbo_w == fw && w.fbo_h == fh) return true;
    if (!w.fbo) {
      gl_.GenFramebuffers(1, &w.fbo);
      gl_.GenTextures(1, &w.fbo_texture);
    }
    gl_.BindTexture(Gl::kTexture2d, w.fbo_texture);
    gl_.TexParameteri(Gl::kTexture2d, Gl::kMinFilter, static_cast<int>(Gl::kNearest));
    gl_.TexParameteri(Gl::kTexture2d, Gl::kMagFilter, static_cast<int>(Gl::kNearest));
    // An unsized format given as BGRA bytes: Mesa then stores it in the order of a
    // window's usual back buffer, and the copy to it is a plain copy of memory.
    gl_.TexImage2D(Gl::kTexture2d, 0, static_cast<int>(Gl::kRgba), fw, fh, 0, Gl::kBgra, Gl::kUnsignedByte, nullptr);
    gl_.BindFramebuffer(Gl::kFramebuffer, w.fbo);
    gl_.FramebufferTexture2D(Gl::kFramebuffer, Gl::kColorAttachment0, Gl::kTexture2d, w.fbo_texture, 0);
    const bool complete = gl_.CheckFramebufferStatus(Gl::kFramebuffer) == Gl::kFramebufferComplete;
    gl_.BindFramebuffer(Gl::kFramebuffer, 0);
    if (!complete) {
      log::warn(kLog, "no off-screen framebuffer: every frame is drawn in full");
      gl_.DeleteFramebuffers(1, &w.fbo);
      gl_.DeleteTextures(1, &w.fbo_texture);
      w.fbo = w.fbo_texture = 0;
      w.present = Window::Present::Swap;
      return false;
    }
    w.fbo_w = fw, w.fbo_h = fh;
    w.damage.reset();
    return true;
  }

  // Repaints what changed of the picture kept in framebuffer `fb` (all of it when
  // `everything`); returns the rectangles repainted.
  std::vector<damage::PixelRect> repaint(Window& w, ImDrawData& dd, unsigned fb, int fw, int fh, bool everything) {
    const auto started = std::chrono::steady_clock::now();
    const auto generation = [&w](ImTextureID t) {
      const auto it = w.uploads.find(static_cast<unsigned>(reinterpret_cast<std::intptr_t>(t)));
      return it == w.uploads.end() ? std::uint64_t{0} : it->second;
    };
    // The font atlas's white texel: rectangles filled with it hide what lies beneath.
    const damage::Tracker::Solid solid{ImGui::GetIO().Fonts->TexID, ImGui::GetDrawListSharedData()->TexUvWhitePixel};
    std::vector<damage::PixelRect> rects = w.damage.update(dd, generation, everything, &solid);
    long long area = 0;
    for (const damage::PixelRect& r : rects) area += r.area();
    // Most of the window changed: one clear and the frame as it is cost less than clipping.
    const bool whole = 2 * area >= static_cast<long long>(fw) * fh;
    if (whole) rects.assign(1, damage::PixelRect{0, 0, fw, fh});
    ImDrawData* drawn = &dd;
    if (!whole && !rects.empty()) {
      drawn = &w.damage.repaint(dd, rects);
      w.cost.commands_drawn = w.damage.commands_drawn();
      w.cost.indices_drawn = w.damage.indices_drawn();
    } else if (rects.empty()) {
      w.cost.commands_drawn = w.cost.indices_drawn = 0;
    }
    w.cost.repainted = static_cast<double>(whole ? static_cast<long long>(fw) * fh : area) / (static_cast<double>(fw) * fh);
    w.cost.damage_ms = ms_since(started);
    if (rects.empty()) return rects;
    gl_.BindFramebuffer(Gl::kFramebuffer, fb);
    gl_.Enable(Gl::kScissorTest);
    for (const damage::PixelRect& r : rects) {
      gl_.Scissor(r.x0, fh - r.y1, r.x1 - r.x0, r.y1 - r.y0);
      gl_.Clear(Gl::kColorBufferBit);
    }
    ImGui_ImplOpenGL3_RenderDrawData(drawn);
    gl_.Disable(Gl::kScissorTest);
    gl_.BindFramebuffer(Gl::kFramebuffer, 0);
    return rects;
  }

  void upload_textures(Window& w) {
    auto& freed = w.ctx->impl().freed_textures;
    for (std::uint64_t id : freed) {
      auto it = w.gl_textures.find(id);
      if (it == w.gl_textures.end()) continue;
      gl_.DeleteTextures(1, &it->second);
      w.gl_textures.erase(it);
    }
    freed.clear();
    for (auto& [id, t] : w.ctx->impl().textures) {
      if (!t.dirty) continue;
      t.dirty = false;
      unsigned& name = w.gl_textures[id];
      if (!name) gl_.GenTextures(1, &name);
      gl_.BindTexture(Gl::kTexture2d, name);
      gl_.TexParameteri(Gl::kTexture2d, Gl::kMinFilter, static_cast<int>(Gl::kLinear));
      gl_.TexParameteri(Gl::kTexture2d, Gl::kMagFilter, static_cast<int>(Gl::kLinear));
      gl_.TexParameteri(Gl::kTexture2d, Gl::kWrapS, static_cast<int>(Gl::kClampToEdge));
      gl_.TexParameteri(Gl::kTexture2d, Gl::kWrapT, static_cast<int>(Gl::kClampToEdge));
      gl_.PixelStorei(Gl::kUnpackAlignment, 1);
      gl_.TexImage2D(Gl::kTexture2d, 0, static_cast<int>(Gl::kRgba), static_cast<int>(t.image.width),
                     static_cast<int>(t.image.height), 0, Gl::kRgba, Gl::kUnsignedByte, t.image.rgba.data());
      w.uploads[name] = ++uploads_;
    }
  }

  // A window made smaller than its least size goes back to it: without a window manager
  // nothing else holds another client's resize to the size hints. Asked once for each size
  // it was made (a window manager that insists is not fought).
  void keep_least_size(Window& w) {
    if (SDL_GetWindowFlags(w.sdl) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_HIDDEN))
      return;
    int least_w = 0, least_h = 0, wd = 0, ht = 0;
    SDL_GetWindowMinimumSize(w.sdl, &least_w, &least_h);
    SDL_GetWindowSize(w.sdl, &wd, &ht);
    if (wd >= least_w && ht >= least_h) {
      w.below_least = {};
      return;
    }
    if (std::exchange(w.below_least, {wd, ht}) == std::array{wd, ht}) return;
    SDL_SetWindowSize(w.sdl, std::max(wd, least_w), std::max(ht, least_h));
  }

  // Moves and sizes the window's inside to `r` (points), lowering its least size where it
  // stands in the way.
  void place(Window& w, Rect r) {
    const float z = w.ctx->zoom_factor();
    const int width = static_cast<int>(std::floor(r.width() * z)), height = static_cast<int>(std::floor(r.height() * z));
    if (width <= 0 || height <= 0) return;
    int least_w = 0, least_h = 0;
    SDL_GetWindowMinimumSize(w.sdl, &least_w, &least_h);
    if (least_w > width || least_h > height) SDL_SetWindowMinimumSize(w.sdl, std::min(least_w, width), std::min(least_h, height));
    SDL_SetWindowSize(w.sdl, width, height);
    SDL_SetWindowPosition(w.sdl, static_cast<int>(std::round(r.min.x * z)), static_cast<int>(std::round(r.min.y * z)));
  }

  void apply_commands(Window& w, const FrameOutput& out, bool& close) {
    bool cancel = false;
    for (const ViewportCommand& c : out.commands) {
      switch (c.kind) {
        case ViewportCommandKind::Close: close = true; break;
        case ViewportCommandKind::CancelClose: cancel = true; break;
        case ViewportCommandKind::Title:
          SDL_SetWindowTitle(w.sdl, c.title.c_str());
          x11::set_title(w.sdl, c.title);
          break;
        case ViewportCommandKind::Maximized:
          if (c.flag) SDL_MaximizeWindow(w.sdl);
          else SDL_RestoreWindow(w.sdl);
          break;
        case ViewportCommandKind::Focus: bring_to_front(w); break;
        case ViewportCommandKind::Screenshot: break;
        case ViewportCommandKind::Place: place(w, c.rect); break;
      }
    }
    if (cancel) close = false;
    set_cursor(out.cursor);
  }

  // Restores the window when it is minimised, raises it and gives it the keyboard: a
  // window manager does all three on the program's request; without one the program does
  // them itself (a window can be minimised only by a window manager, but another client
  // may have unmapped it).
  void bring_to_front(Window& w) {
    if (x11::managed(w.sdl)) {
      // A window manager started after the program would keep the main window above the
      // others.
      x11::drop_root_transient(main_->sdl);
      for (auto& [id, extra] : extra_) x11::drop_root_transient(extra->sdl);
      if (x11::activate(w.sdl)) return;
      if (SDL_GetWindowFlags(w.sdl) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w.sdl);
      SDL_RaiseWindow(w.sdl);
      return;
    }
    if (SDL_GetWindowFlags(w.sdl) & SDL_WINDOW_HIDDEN) SDL_ShowWindow(w.sdl);
    SDL_RaiseWindow(w.sdl);
    SDL_SetWindowInputFocus(w.sdl);
  }

  void set_cursor(CursorIcon c) {
    if (c == cursor_) return;
    cursor_ = c;
    if (auto pic = cursor_picture(c)) {
      // The kinds the system has no shape for, from our own small pictures.
      SDL_Cursor*& made = own_cursors_[static_cast<std::size_t>(c)];
      if (!made) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            pic->image.rgba.data(), static_cast<int>(pic->image.width), static_cast<int>(pic->image.height), 32,
            static_cast<int>(pic->image.width * 4), SDL_PIXELFORMAT_RGBA32);
        if (surface) {
          made = SDL_CreateColorCursor(surface, pic->hot_x, pic->hot_y);
          SDL_FreeSurface(surface);
        }
      }
      if (made) {
        SDL_SetCursor(made);
        return;
      }
    }
    SDL_SystemCursor s = SDL_SYSTEM_CURSOR_ARROW;
    switch (c) {
      case CursorIcon::Default: break;
      case CursorIcon::PointingHand: s = SDL_SYSTEM_CURSOR_HAND; break;
      case CursorIcon::Text: s = SDL_SYSTEM_CURSOR_IBEAM; break;
      case CursorIcon::Grab: case CursorIcon::Grabbing: s = SDL_SYSTEM_CURSOR_HAND; break;
      case CursorIcon::ResizeHorizontal: s = SDL_SYSTEM_CURSOR_SIZEWE; break;
      case CursorIcon::ResizeVertical: s = SDL_SYSTEM_CURSOR_SIZENS; break;
      case CursorIcon::ResizeNwSe: s = SDL_SYSTEM_CURSOR_SIZENWSE; break;
      case CursorIcon::ResizeNeSw: s = SDL_SYSTEM_CURSOR_SIZENESW; break;
      case CursorIcon::NotAllowed: s = SDL_SYSTEM_CURSOR_NO; break;
      case CursorIcon::Crosshair: s = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
      case CursorIcon::ZoomIn: break;
    }
    if (!cursors_[s]) cursors_[s] = SDL_CreateSystemCursor(s);
    SDL_SetCursor(cursors_[s]);
  }

  bool show(Context&, Id id, const WindowOptions& options, const std::function<void(Context&)>& fn) override {
    auto& w = extra_[id.value()];
    if (!w) {
      w = open(options);
      if (!w) return false;
    }
    // A window gone from the display is not drawn; unseen, it is dropped after this frame.
    if (w->destroyed) return true;
    w->seen = true;
    ImGuiContext* prev = ImGui::GetCurrentContext();
    const bool asked = w->close_requested;
    const FrameOutput out = frame(*w, fn, nullptr);
    pass_keys(*w);
    bool close = asked;
    apply_commands(*w, out, close);
    w->had_input = false;
    SDL_GL_MakeCurrent(main_->sdl, gl_ctx_);
    ImGui::SetCurrentContext(prev);
    return close;
  }

  std::vector<const Context*> windows() const override {
    std::vector<const Context*> out;
    for (const auto& [id, w] : extra_)
      if (!w->destroyed) out.push_back(w->ctx.get());
    return out;
  }

  // Second windows not shown in the main window's last frame close. One that had the
  // keyboard hands it to the main window (without a window manager it would go nowhere:
  // SDL gave the window the keyboard when it mapped it, for as long as it lived).
  // A window destroyed by another client lost the keyboard as it went: without a window
  // manager the keyboard then belongs to no window, and it too goes to the main window.
  void close_unseen() {
    bool had_keyboard = false, gone = false;
    std::erase_if(extra_, [&](auto& kv) {
      if (kv.second->seen) return false;
      had_keyboard = had_keyboard || (SDL_GetWindowFlags(kv.second->sdl) & SDL_WINDOW_INPUT_FOCUS) != 0;
      gone = gone || kv.second->destroyed;
      return true;
    });
    if (had_keyboard || (gone && !x11::managed(main_->sdl) && !x11_window(x11::keyboard_window(main_->sdl))))
      bring_to_front(*main_);
  }

  // The keys a second window's frame left to the program: its presses that nothing in
  // the window consumed (a popup's Escape, say), and its releases, go to the main
  // window's next frame, where the one command entry and its shortcuts read them. Not
  // while a text field of either window has the keyboard: it keeps its keys.
  void pass_keys(Window& from) {
    if (from.ctx->wants_keyboard_input() || main_->ctx->wants_keyboard_input()) return;
    const Context::Impl& d = from.ctx->impl();
    const std::vector<bool>& taken = d.pass > 0 ? d.first_consumed : d.consumed;
    for (std::size_t i = 0; i < d.applied.size(); ++i) {
      const auto* k = std::get_if<event::KeyEvent>(&d.applied[i]);
      if (!k || (k->pressed && i < taken.size() && taken[i])) continue;
      main_->pending.events.push_back(*k);
      main_->had_input = true;
    }
  }

  int run(App& app) {
    RepaintHandle::State& rs = *main_->ctx->impl().repaint;
    {
      std::lock_guard lock(rs.mu);
      const Uint32 type = wake_event_;
      rs.wake = [type] {
        SDL_Event ev{};
        ev.type = type;
        SDL_PushEvent(&ev);
      };
    }
    bool need = true;
    int settle = 0;  // frames still to draw after input, for hover and popups to settle
    for (;;) {
      std::optional<double> wait = need ? std::optional<double>(0) : main_->ctx->take_repaint_request();
      // A repaint that fell due already was taken with the wait: the frame is owed now.
      const bool owed = !need && wait && *wait <= 0;
      SDL_Event e;
      int have = 0;
      if (wait && *wait <= 0) have = SDL_PollEvent(&e);
      else if (wait) have = SDL_WaitEventTimeout(&e, static_cast<int>(std::ceil(*wait * 1000)));
      else have = SDL_WaitEvent(&e);
      while (have) {
        translate(e);
        have = SDL_PollEvent(&e);
      }
      bool any_input = main_->had_input;
      for (auto& [id, w] : extra_) any_input = any_input || w->had_input;
      if (any_input) settle = 2;
      auto due = main_->ctx->take_repaint_request();
      if (!need && !owed && !any_input && settle == 0 && !(due && *due <= 0)) continue;
      need = false;
      if (settle > 0) --settle;
      main_->had_input = false;
      for (auto& [id, w] : extra_) w->seen = false;

      detail::ViewportHost* prev = detail::current_host;
      detail::current_host = this;
      const FrameOutput out = frame(*main_, [&](Context& c) { app.ui(c); }, &app);
      detail::current_host = prev;
      if (log::enabled(log::Level::Trace, kCostLog)) {
        const FrameCost& c = main_->cost;
        log::trace(kCostLog,
                   "frame cost: build {:.2f} ms ({:.2f} ms CPU), damage {:.2f} ms, render {:.2f} ms; draw commands {} "
                   "({} drawn), vertices {}, indices {} ({} drawn), {:.1f} % repainted",
                   c.build_ms, c.build_cpu_ms, c.damage_ms, c.render_ms, c.commands, c.commands_drawn, c.vertices,
                   c.indices, c.indices_drawn, 100 * c.repainted);
      }
      close_unseen();
      app.frame_output(out);
      bool close = main_->ctx->close_requested();
      apply_commands(*main_, out, close);
      if (settle > 0 || out.repaint_after == 0.0) need = true;
      if (close) break;
    }
    {
      std::lock_guard lock(rs.mu);
      rs.wake = nullptr;
    }
    app.on_exit();
    return 0;
  }

  std::unique_ptr<Window> main_;

 private:
  SDL_GLContext gl_ctx_ = nullptr;
  Gl gl_;
  bool software_ = false;  // the GL renderer runs on the CPU
  Uint32 wake_event_ = 0;
  std::optional<Uint16> key_mods_;  // the modifiers of the last key event translated
  std::uint64_t uploads_ = 0;  // textures uploaded so far
  bool record_ = false;
  bool x11_drops_ = false;  // drops come through uri_drop, not as SDL's drop events
  std::map<std::uint64_t, std::unique_ptr<Window>> extra_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  CursorIcon cursor_ = CursorIcon::Default;
  SDL_Cursor* cursors_[SDL_NUM_SYSTEM_CURSORS] = {};
  std::array<SDL_Cursor*, 16> own_cursors_{};
};

}  // namespace

int run_native(const WindowOptions& options, const AppCreator& create) {
  Native native;
  if (!native.init(options)) return 1;
  ImGui::SetCurrentContext(static_cast<ImGuiContext*>(native.main_->ctx->toolkit_context()));
  std::unique_ptr<App> app = create(*native.main_->ctx);
  if (!app) return 1;
  return native.run(*app);
}

}  // namespace zadoziv::gui
