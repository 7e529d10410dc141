#pragma once
// The control channel on the main thread: the methods a driving process calls, the
// synthetic input they queue for the next frame, and the screenshots they answer a few
// frames later.
//
// `Link` is the channel's state beside the application object: the receiving end of the
// request channel, the injected events, the pending screenshots and the file roots the
// client was granted. Each frame `drain` answers at most 65 queued requests through
// `handle`; `inject` adds the queued events to the next frame's raw input;
// `collect_screenshots` answers the shots whose pictures arrived. Every request runs
// under a file-access scope bounded by the client's roots.
//
// Methods that need services of windows built later (the session inspection, the menu
// model, the edit window's layout) reach them through `Services`; an unset service
// answers an error naming the method.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "commands/catalog.hpp"
#include "io/file_access.hpp"
#include "gui/input.hpp"
#include "ui/app.hpp"
#include "ui/control/channel.hpp"

namespace zadoziv::gui {
class Context;
}

namespace zadoziv::control {

// One row of the UI command table as the command list shows it.
struct UiCommandRow {
  std::string id;
  std::string label;
  std::string menu;  // empty when the command is not in the menu
  std::optional<std::string> shortcut;
};

struct Services {
  // The session description; `full` selects full detail.
  std::function<json::Value(SoundApp&, bool full)> session_inspect;
  // The edit window's layout record.
  std::function<json::Value(SoundApp&)> edit_layout;
  // The menu aliases the UI adds to the engine's commands (their texts must outlive the call).
  std::function<std::vector<catalog::Alias>()> menu_aliases;
  // Invokes a menu item as the in-window menu does.
  std::function<void(SoundApp&, std::string_view command, std::string_view path)> invoke_menu;
  std::vector<UiCommandRow> ui_commands;
};

// A screenshot request waiting for its picture.
struct PendingShot {
  std::uint64_t id = 0;
  ReplySender reply;
  std::optional<std::string> path;
  std::uint32_t frames_waited = 0;
  std::uint32_t frame_limit = 600;
  bool capture_requested = false;
};

struct Link {
  std::optional<RequestReceiver> receiver;
  std::vector<gui::Event> injected;  // for the next frame
  std::uint32_t inject_countdown = 0;
  bool injected_now = false;  // this frame's raw input got injected events
  std::array<bool, gui::kPointerButtons> held{};  // injected buttons down
  std::vector<PendingShot> shots;
  file_access::RootsPtr roots;  // the client's bound; never null once made by client_roots
  Services services;
};

// The roots of a control client: the folder in ZADOZIV_CONTROL_ROOT, else HOME, for
// reading and writing; neither, or a folder that cannot be resolved, grants nothing.
file_access::RootsPtr client_roots();

json::Value ok(json::Value result);

// A failure reply refused by the client's roots, with what moves them added to its text:
// "… `{path}` is outside the folder this control channel may read (`ZADOZIV_CONTROL_ROOT`,
// now `{root}`)" (or "may write"); without roots, how to grant them. Other replies pass
// unchanged.
json::Value explain_refusal(json::Value reply, const file_access::AutomationRoots& roots);

// The modifiers of the request's "alt", "ctrl", "shift", "cmd" and "command" keys (only
// JSON true sets one).
gui::Modifiers mods(const json::Value& params);

// Answers up to 65 queued requests; asks for the next frame at once when it handled any.
void drain(SoundApp& app, Link& link, gui::Context& ctx, const Frame& frame);
// One request; none when the reply comes later (a screenshot).
std::optional<json::Value> handle(SoundApp& app, Link& link, gui::Context& ctx, const Frame& frame,
                                  const ControlRequest& request);

// At the start of a frame: the injected events join the raw input (each pointer event
// preceded by a move to its position), and the real pointer events are dropped in that
// frame and the 5 after it. While an injected button is down each event gets a frame of
// its own (the rest waits in the link), so a drag is seen moving and then released as a
// real one is, rather than merged into one jump by the toolkit's one-position-per-frame
// input.
void inject(Link& link, gui::RawInput& raw);

// The last step of a frame's logic: answers the shots whose pictures arrived, asks for
// captures of the others, times out the ones that waited too long.
void collect_screenshots(SoundApp& app, Link& link, gui::Context& ctx);

// An 8-bit RGBA PNG of the picture.
std::expected<std::vector<std::uint8_t>, std::string> png_bytes(const gui::ColorImage& image);
// Standard base64 with padding, no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace zadoziv::control
