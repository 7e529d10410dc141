// The control methods, the synthetic input they queue and the request loop.

#include "ui/control/control.hpp"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "commands/params.hpp"
#include "gui/context.hpp"
#include "model/b64.hpp"

namespace zadoziv::control {

namespace {

constexpr std::size_t kPerFrame = 65;
// Injected events weighed for one frame: far more than a frame takes (one change of each
// key and button), so that a long queue costs a frame no more than this.
constexpr std::size_t kCandidates = 256;

using cmd::member;

std::string string_param(const json::Value& params, std::string_view key) {
  return std::string(cmd::str_param(params, key).value_or(""));
}

// A non-negative integer parameter; none when absent or of another form.
std::optional<std::uint64_t> count_param(const json::Value& params, std::string_view key) {
  const json::Value* v = member(params, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::uint32_t clamp_count(std::optional<std::uint64_t> v, std::uint32_t dflt, std::uint32_t max) {
  if (!v) return dflt;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*v, 1, max));
}

std::optional<gui::Key> key_named(std::string_view name) {
  if (auto k = gui::key_from_name(name)) return k;
  const std::string lower = ascii::lower(name);
  static constexpr std::pair<std::string_view, gui::Key> kAliases[] = {
      {"=", gui::Key::Equals}, {"esc", gui::Key::Escape}, {"escape", gui::Key::Escape}, {"tab", gui::Key::Tab},
      {"end", gui::Key::End},  {"home", gui::Key::Home},  {"space", gui::Key::Space},   {"enter", gui::Key::Enter},
      {"return", gui::Key::Enter}};
  for (const auto& [alias, key] : kAliases)
    if (lower == alias) return key;
  return std::nullopt;
}

bool is_pointer(const gui::Event& e) {
  return std::holds_alternative<gui::event::PointerMoved>(e) ||
         std::holds_alternative<gui::event::PointerButtonEvent>(e) || std::holds_alternative<gui::event::PointerGone>(e);
}

json::Value unavailable(std::string_view method) { return err(fmt::format("`{}` is not available yet", method)); }

json::Value result_of(std::expected<json::Value, std::string> r) {
  return r ? ok(std::move(*r)) : err(r.error());
}

// The parameters common to the input methods.
struct Pointer {
  gui::Vec2 pos;
  std::uint32_t steps = 8;
  gui::Modifiers modifiers;
};

// Queues the events of an input method; an error text when the parameters are unusable.
std::optional<std::string> queue_input(std::string_view method, const json::Value& params, const Pointer& p,
                                       std::vector<gui::Event>& out) {
  using namespace gui::event;
  const gui::Vec2 at = p.pos;
  if (method == "ui.move") {
    out.push_back(PointerMoved{at});
  } else if (method == "ui.text") {
    out.push_back(Text{string_param(params, "text")});
  } else if (method == "ui.key") {
    const std::string name = string_param(params, "key");
    const auto key = key_named(name);
    if (!key) return fmt::format("unknown key `{}`", name);
    out.push_back(KeyEvent{*key, true, false, p.modifiers});
    out.push_back(KeyEvent{*key, false, false, p.modifiers});
    // Then the modifiers go up, as a hand lets them go after the key: what follows (text
    // typed into a field) comes without them.
    if (p.modifiers.any()) out.push_back(ModifiersChanged{});
  } else if (method == "ui.click") {
    const std::string b = string_param(params, "button");
    const auto button = b == "secondary" || b == "right" ? gui::PointerButton::Secondary : gui::PointerButton::Primary;
    const std::uint32_t count = clamp_count(count_param(params, "count"), 1, 3);
    out.push_back(PointerMoved{at});
    for (std::uint32_t i = 0; i < count; ++i) {
      out.push_back(PointerButtonEvent{at, button, true, p.modifiers});
      out.push_back(PointerButtonEvent{at, button, false, p.modifiers});
    }
  } else if ((method == "ui.press" || method == "ui.release") && member(params, "key")) {
    // A modifier key pressed alone and held until its ui.release (in the middle of a drag,
    // say), the other modifiers given held with it.
    const std::string name = string_param(params, "key");
    gui::Modifiers m = p.modifiers;
    const bool down = method == "ui.press";
    const std::string lower = ascii::lower(name);
    if (lower == "ctrl" || lower == "control" || lower == "cmd" || lower == "command") m.ctrl = m.command = down;
    else if (lower == "shift") m.shift = down;
    else if (lower == "alt") m.alt = down;
    else return fmt::format("`{}` holds a modifier key: ctrl, shift or alt, not `{}`", method, name);
    out.push_back(ModifiersChanged{m});
    return std::nullopt;
  } else if (method == "ui.press" || method == "ui.release") {
    // A button pressed and held until its ui.release, as a hand holds it.
    const std::string b = string_param(params, "button");
    const auto button = b == "secondary" || b == "right" ? gui::PointerButton::Secondary : gui::PointerButton::Primary;
    out.push_back(PointerMoved{at});
    out.push_back(PointerButtonEvent{at, button, method == "ui.press", p.modifiers});
  } else if (method == "ui.drag") {
    const gui::Vec2 to{number_param(params, "to_x"), number_param(params, "to_y")};
    out.push_back(PointerMoved{at});
    out.push_back(PointerButtonEvent{at, gui::PointerButton::Primary, true, p.modifiers});
    for (std::uint32_t i = 1; i <= p.steps; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(p.steps);
      out.push_back(PointerMoved{at + (to - at) * t});
    }
    out.push_back(PointerButtonEvent{to, gui::PointerButton::Primary, false, p.modifiers});
  } else if (method == "ui.zoom") {
    const json::Value* f = member(params, "factor");
    if (!f || !f->is_number() || !(f->get<double>() > 0)) return "ui.zoom needs a positive factor (> 1 zooms in)";
    const double factor = std::clamp(f->get<double>(), 0.001, 1000.0);
    const auto step = static_cast<float>(std::pow(factor, 1.0 / p.steps));
    out.push_back(PointerMoved{at});
    for (std::uint32_t i = 0; i < p.steps; ++i) out.push_back(Zoom{step});
  } else if (method == "ui.scroll") {
    const bool lines = string_param(params, "unit") == "line";
    const auto delta = [&](std::string_view key) {
      return std::clamp(number_param(params, key), -100000.0f, 100000.0f) / static_cast<float>(p.steps);
    };
    const gui::Vec2 d{delta("dx"), delta("dy")};
    const auto unit = lines ? gui::WheelUnit::Line : gui::WheelUnit::Point;
    out.push_back(PointerMoved{at});
    if (!lines) out.push_back(MouseWheel{unit, {}, gui::TouchPhase::Start, p.modifiers});
    for (std::uint32_t i = 0; i < p.steps; ++i) out.push_back(MouseWheel{unit, d, gui::TouchPhase::Move, p.modifiers});
    if (!lines) out.push_back(MouseWheel{unit, {}, gui::TouchPhase::End, p.modifiers});
  }
  // After a click, a drag, a release or a scroll the modifiers go up, as after a key (a
  // press holds them with its button).
  if (p.modifiers.any() && (method == "ui.click" || method == "ui.drag" || method == "ui.release" || method == "ui.scroll"))
    out.push_back(ModifiersChanged{});
  return std::nullopt;
}

constexpr std::string_view kInputMethods[] = {"ui.key",  "ui.move",  "ui.drag",  "ui.zoom",   "ui.text",
                                               "ui.click", "ui.press", "ui.release", "ui.scroll"};

std::atomic<std::uint64_t> next_shot{1};

json::Value engine_commands(SoundApp& app, const Link& link, const json::Value& params) {
  auto r = app.engine.execute("engine.commands", params);
  if (!r) return err(r.error().to_string());
  json::Value rows = std::move(*r);
  if (!rows.is_array()) return ok(std::move(rows));
  const std::string filter = ascii::lower(string_param(params, "filter"));
  for (const UiCommandRow& row : link.services.ui_commands) {
    const bool keep = filter.empty() || ascii::lower(row.id).find(filter) != std::string::npos ||
                      ascii::lower(row.label).find(filter) != std::string::npos;
    if (!keep) continue;
    json::Value o = json::Value::object();
    o["enabled"] = true;
    o["id"] = row.id;
    o["label"] = row.label;
    o["menu"] = row.menu;
    o["params"] = "{}";
    o["shortcut"] = row.shortcut ? json::Value(*row.shortcut) : json::Value(nullptr);
    rows.push_back(std::move(o));
  }
  return ok(std::move(rows));
}

// The layout check's records of the last frame (see gui::LayoutRecord).
json::Value layout_records(const gui::Context& ctx) {
  const auto rect = [](gui::Rect r) { return json::Value::array({r.min.x, r.min.y, r.max.x, r.max.y}); };
  json::Value list = json::Value::array();
  for (const gui::LayoutRecord& r : ctx.layout_records()) {
    json::Value o = json::Value::object();
    o["clip"] = rect(r.clip);
    o["kind"] = std::string(gui::kind_name(r.kind));
    o["rect"] = rect(r.rect);
    o["text"] = r.text;
    o["window"] = r.window;
    list.push_back(std::move(o));
  }
  json::Value windows = json::Value::array();
  for (const auto& [title, r] : ctx.shown_windows()) {
    json::Value o = json::Value::object();
    o["rect"] = rect(r);
    o["title"] = title;
    windows.push_back(std::move(o));
  }
  json::Value v = json::Value::object();
  v["frame_number"] = ctx.frame_number();
  v["records"] = std::move(list);
  v["windows"] = std::move(windows);
  return v;
}

// The ids of the UI command table: menu aliases naming them count though the engine's
// table lacks them.
std::vector<std::string_view> ui_ids(const Link& link) {
  std::vector<std::string_view> ids;
  ids.reserve(link.services.ui_commands.size());
  for (const UiCommandRow& row : link.services.ui_commands) ids.push_back(row.id);
  return ids;
}

}  // namespace

file_access::RootsPtr client_roots() {
  std::optional<std::filesystem::path> folder;
  for (const char* name : {"ZADOZIV_CONTROL_ROOT", "HOME"}) {
    if (const char* v = std::getenv(name); v && *v) {
      folder = v;
      break;
    }
  }
  if (folder)
    if (auto r = file_access::AutomationRoots::make(folder, folder)) return *r;
  return *file_access::AutomationRoots::make(std::nullopt, std::nullopt);
}

json::Value explain_refusal(json::Value reply, const file_access::AutomationRoots& roots) {
  if (!reply.is_object()) return reply;
  const auto error = reply.find("error");
  if (error == reply.end() || !error->is_string()) return reply;
  std::string text = error->get<std::string>();
  const auto explain = [&](std::string_view kind, const std::optional<file_access::AutomationRoots::Root>& root) {
    if (!root) {
      const std::string absent = fmt::format("automation filesystem access is not granted: {} authority is absent: ", kind);
      if (text.find(absent) == std::string::npos) return false;
      text += fmt::format(". Set `ZADOZIV_CONTROL_ROOT` to the folder this control channel may {}", kind);
      return true;
    }
    const std::string outside = fmt::format("automation path rejected: outside the {} root {}: ", kind, root->shown);
    const std::size_t at = text.find(outside);
    if (at == std::string::npos) return false;
    const std::string path = text.substr(at + outside.size());
    text += fmt::format(". `{}` is outside the folder this control channel may {} (`ZADOZIV_CONTROL_ROOT`, now `{}`)", path,
                        kind, root->shown);
    return true;
  };
  if (explain("read", roots.read_root()) || explain("write", roots.write_root())) *error = text;
  return reply;
}

json::Value ok(json::Value result) {
  json::Value v = json::Value::object();
  v["ok"] = true;
  v["result"] = std::move(result);
  return v;
}

gui::Modifiers mods(const json::Value& params) {
  gui::Modifiers m;
  m.alt = cmd::bool_or(params, "alt", false);
  m.shift = cmd::bool_or(params, "shift", false);
  // Control is the command key on this platform: the window reports a real Control with
  // the command flag, so "cmd" and "ctrl" both give what the keyboard's Control gives.
  m.ctrl = m.command = cmd::bool_or(params, "ctrl", false) || cmd::bool_or(params, "cmd", false) ||
                      cmd::bool_or(params, "command", false);
  return m;
}

std::optional<json::Value> handle(SoundApp& app, Link& link, gui::Context& ctx, const Frame& frame,
                                  const ControlRequest& request) {
  const json::Value& params = request.params;
  Pointer p;
  p.pos = {number_param(params, "x"), number_param(params, "y")};
  p.steps = clamp_count(count_param(params, "steps"), 8, 200);
  p.modifiers = mods(params);
  const std::string_view method = request.method;

  if (method == "command" || method == "engine.execute") {
    if (!params.is_object()) return result_of(app.run("", json::Value::object()));
    const json::Value* id = member(params, "command");
    if (!id) id = member(params, "id");
    const std::string command = id && id->is_string() ? id->get<std::string>() : std::string();
    const json::Value* given = member(params, "params");
    return result_of(app.run(command, given ? *given : json::Value::object()));
  }
  if (method == "engine.commands") return engine_commands(app, link, params);
  if (method == "engine.parity") {
    if (!link.services.menu_aliases) return unavailable(method);
    return ok(catalog::parity_with(link.services.menu_aliases(), app.engine.table(), ui_ids(link)));
  }
  if (method == "session.inspect" || method == "document.inspect") {
    if (!link.services.session_inspect) return unavailable(method);
    return ok(link.services.session_inspect(app, string_param(params, "detail") == "full"));
  }
  if (method == "ui.inspect") {
    json::Value v = app.inspect(frame);
    v["edit_layout"] = link.services.edit_layout ? link.services.edit_layout(app) : json::Value(nullptr);
    // Injected input plays over frames (a change of each key and button a frame): this
    // counts what has not played yet, queued here or held by the toolkit. A client waits
    // for it to reach zero before it sends input that depends on what the earlier input
    // opened (a menu's search field).
    v["input_pending"] = input_pending(link, ctx);
    // Whether a menu or other popup is open, so that a client clicks an entry only once the
    // menu stands (a popup takes a frame to measure itself before it shows); in the main
    // window or in the separate Mix window.
    v["popup_open"] = ctx.any_popup_open() || app.mix_popup_open;
    // The modal window in front in the last frame, which alone takes input ("bounce_progress",
    // a dialog's name, "Recover Unsaved Work"); none when no modal is up.
    v["modal"] = ctx.modal_shown().empty() ? json::Value(nullptr) : json::Value(ctx.modal_shown());
    // Several requests may be answered within one frame: a client that must let frames pass
    // (a menu that has just opened becomes clickable a frame later) waits for this to move.
    v["frame_number"] = ctx.frame_number();
    json::sort_keys(v);
    return ok(std::move(v));
  }
  if (method == "ui.menu.list") {
    if (!link.services.menu_aliases) return unavailable(method);
    const std::vector<catalog::Alias> aliases = link.services.menu_aliases();
    const std::vector<std::string_view> known = ui_ids(link);
    json::Value list = json::Value::array();
    for (std::string_view path : catalog::catalog()) {
      json::Value o = json::Value::object();
      const auto id = catalog::implemented_by(path, aliases, app.engine.table(), known);
      o["command"] = id ? json::Value(*id) : json::Value(nullptr);
      o["path"] = std::string(path);
      list.push_back(std::move(o));
    }
    return ok(std::move(list));
  }
  if (method == "ui.menu.invoke") {
    if (!link.services.menu_aliases || !link.services.invoke_menu) return unavailable(method);
    const std::string path = string_param(params, "path");
    std::optional<std::string> command;
    if (const json::Value* id = member(params, "id"); id && id->is_string()) command = id->get<std::string>();
    else command = catalog::implemented_by(path, link.services.menu_aliases(), app.engine.table(), ui_ids(link));
    if (!command) return err(fmt::format("menu item `{}` is not implemented yet", path));
    link.services.invoke_menu(app, *command, path);
    json::Value o = json::Value::object();
    if (auto name = app.dialogs.open_name()) o["dialog"] = *name;
    else o["dialog"] = nullptr;
    o["invoked"] = *command;
    return ok(std::move(o));
  }
  if (method == "ui.set") return result_of(app.run("ui.set", params));
  if (method == "ui.layout_check") {
    if (!ctx.layout_check()) return err("the layout check is off (start the program with ZADOZIV_LAYOUT_CHECK=1)");
    return ok(layout_records(ctx));
  }
  if (method == "app.quit") {
    app.control_quit = true;
    return ok(json::Value::object());
  }
  if (std::ranges::find(kInputMethods, method) != std::end(kInputMethods)) {
    std::vector<gui::Event> events;
    if (auto e = queue_input(method, params, p, events)) return err(*e);
    if (const std::size_t waiting = input_pending(link, ctx); waiting + events.size() > kMaxInjectedEvents)
      return err(fmt::format("input queue full: {} injected events wait to play and this request adds {} (at most {}); "
                             "send it again once `input_pending` of ui.inspect has gone down",
                             waiting, events.size(), kMaxInjectedEvents));
    link.injected.insert(link.injected.end(), std::make_move_iterator(events.begin()),
                         std::make_move_iterator(events.end()));
    return ok(json::Value::object());
  }
  if (method == "ui.screenshot") {
    if (link.shots.size() >= kMaxPendingShots)
      return err(fmt::format("{} screenshots wait for their pictures already (at most {}); ask again once one is answered",
                             link.shots.size(), kMaxPendingShots));
    PendingShot shot;
    shot.id = next_shot.fetch_add(1);
    shot.reply = request.reply;
    if (const json::Value* path = member(params, "path"); path && path->is_string()) shot.path = path->get<std::string>();
    link.shots.push_back(std::move(shot));
    app.pending_shots = link.shots.size();
    ctx.request_repaint();
    return std::nullopt;
  }
  return err(fmt::format("unknown method `{}`", method));
}

void drain(SoundApp& app, Link& link, gui::Context& ctx, const Frame& frame) {
  if (!link.receiver) return;
  RequestReceiver receiver = std::move(*link.receiver);
  link.receiver.reset();
  std::size_t handled = 0;
  {
    const file_access::RootsPtr roots = link.roots ? link.roots : client_roots();
    file_access::ScopeGuard scope(roots);
    while (handled < kPerFrame) {
      std::optional<ControlRequest> request = receiver.try_recv();
      if (!request) break;
      ++handled;
      if (auto reply = handle(app, link, ctx, frame, *request))
        (void)request->reply.send(explain_refusal(std::move(*reply), *roots));
    }
  }
  link.receiver = std::move(receiver);
  if (handled > 0) ctx.request_repaint();
}

Toolkit toolkit_of(const gui::Context& ctx) {
  Toolkit t{ctx.input_waiting(), ctx.pointer_pos(), {}};
  for (std::size_t b = 0; b < gui::kPointerButtons; ++b) t.held[b] = ctx.pointer_down(static_cast<gui::PointerButton>(b));
  return t;
}

std::size_t input_pending(const Link& link, const gui::Context& ctx) { return link.injected.size() + ctx.input_waiting(); }

void inject(Link& link, gui::RawInput& raw, const Toolkit& toolkit) {
  link.injected_now = !link.injected.empty();
  if (link.injected.empty()) {
    if (link.inject_countdown == 0) return;
    --link.inject_countdown;
    std::erase_if(raw.events, is_pointer);
    return;
  }
  link.inject_countdown = 5;
  std::erase_if(raw.events, is_pointer);
  // What the toolkit holds plays first; real input arriving meanwhile joins it there.
  if (toolkit.waiting > 0) return;
  // The candidates: every event up to the first press of a button, then one a frame while
  // one is held, each button event after a move to its place. They go as far as the
  // toolkit takes them in this frame behind the real keys and text.
  std::vector<gui::Event> shapes;
  shapes.reserve(raw.events.size() + 8);
  for (const gui::Event& e : raw.events) shapes.push_back(gui::split_shape(e));
  const std::size_t real = shapes.size();
  std::vector<std::size_t> ends;  // where each candidate ends among the shapes
  std::array<bool, gui::kPointerButtons> held = link.held;
  for (const gui::Event& e : link.injected) {
    if (!ends.empty() && std::ranges::find(held, true) != held.end()) break;
    if (const auto* b = std::get_if<gui::event::PointerButtonEvent>(&e)) {
      shapes.push_back(gui::event::PointerMoved{b->pos});
      held[static_cast<std::size_t>(b->button)] = b->pressed;
    }
    shapes.push_back(gui::split_shape(e));
    ends.push_back(shapes.size());
    if (ends.size() == kCandidates) break;
  }
  const std::size_t fits = gui::split_frame(shapes, toolkit.held, toolkit.pointer).taken;
  std::size_t take = 0;
  while (take < ends.size() && ends[take] <= fits) ++take;
  // With nothing in front of it the first one always goes (what the frame cannot take the
  // toolkit keeps for the next one), so the queue never stalls.
  if (take == 0 && real == 0) take = 1;
  const auto end = link.injected.begin() + static_cast<std::ptrdiff_t>(take);
  for (auto it = link.injected.begin(); it != end; ++it) {
    if (const auto* b = std::get_if<gui::event::PointerButtonEvent>(&*it)) {
      link.held[static_cast<std::size_t>(b->button)] = b->pressed;
      raw.events.push_back(gui::event::PointerMoved{b->pos});
    }
    raw.events.push_back(std::move(*it));
  }
  link.injected.erase(link.injected.begin(), end);
}

}  // namespace zadoziv::control
