#pragma once
// The control channel on the main thread: the methods a driving process calls, the
// synthetic input they queue for the next frame, and the screenshots they answer a few
// frames later.
//
// `Link` is the channel's state beside the application object: the receiving end of the
// request channel, the injected events, the pending screenshots and the file roots the
// client was granted. Each frame `drain` answers at most 65 queued requests through
// `handle`; `inject` adds the queued events to the next frame's raw input, as many as
// that frame takes; `collect_screenshots` answers the shots whose pictures arrived. Every
// request runs under a file-access scope bounded by the client's roots.
//
// The channel is bounded: at most kMaxInjectedEvents injected events wait to play and at
// most kMaxPendingShots screenshots wait for their pictures; past that a request is
// refused with a text that says why. One capture is taken at a time and serves every
// shot waiting for it, and its pixels are gone once it is encoded.
//
// Methods that need services of windows built later (the session inspection, the menu
// model, the edit window's layout) reach them through `Services`; an unset service
// answers an error naming the method.

#include <array>
#include <bitset>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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

// A picture encoded once for all the shots that asked before it was taken.
struct EncodedShot {
  std::uint32_t width = 0, height = 0;
  std::expected<std::vector<std::uint8_t>, std::string> png;
};

// A screenshot request waiting for its picture. It holds no pixels: only, once its
// capture has arrived, the PNG it shares with the other shots of that capture.
struct PendingShot {
  std::uint64_t id = 0;
  ReplySender reply;
  std::optional<std::string> path;
  std::uint32_t frames_waited = 0;
  std::uint32_t frame_limit = 600;
  std::uint64_t capture = 0;  // the capture it waits for; 0 before it joins one
  std::shared_ptr<const EncodedShot> picture;
};

// Screenshots waiting at once past this many are refused.
inline constexpr std::size_t kMaxPendingShots = 64;
// Shots answered in one frame; the others of the same picture wait for the next frames,
// so that only a few inline copies of a large picture exist at a time.
inline constexpr std::size_t kShotsAnsweredPerFrame = 2;
// Injected events not yet played past this many are refused (a drag of 200 steps is 203
// events; a hand's typing for a minute is a few hundred).
inline constexpr std::size_t kMaxInjectedEvents = 4096;

struct Link {
  std::optional<RequestReceiver> receiver;
  std::vector<gui::Event> injected;  // for the next frame
  std::uint32_t inject_countdown = 0;
  bool injected_now = false;  // this frame's raw input got injected events
  std::array<bool, gui::kPointerButtons> held{};  // injected buttons down
  std::vector<PendingShot> shots;
  std::uint64_t capture = 0;  // the capture asked for and not yet arrived; 0 for none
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

// At the start of a frame: the injected events join the raw input (each button event
// preceded by a move to its position), and the real pointer events are dropped in that
// frame and the 5 after it. While an injected button is down each event gets a frame of
// its own (the rest waits in the link), so a drag is seen moving and then released as a
// real one is, rather than merged into one jump by the toolkit's one-position-per-frame
// input. Only what the frame takes after the real keys and text goes (gui::split_frame),
// and nothing while the toolkit still holds events (Context::input_waiting):
// the rest waits in the link, so real input never queues behind injected input, and the
// link and the toolkit together count what has not yet played.
struct Toolkit {
  std::size_t waiting = 0;  // events the toolkit holds for later frames
  std::optional<gui::Vec2> pointer;
  std::bitset<gui::kPointerButtons> held;
};
// The toolkit's input state before its next frame.
Toolkit toolkit_of(const gui::Context& ctx);
void inject(Link& link, gui::RawInput& raw, const Toolkit& toolkit = {});

// Injected events not yet played: those in the link and those the toolkit holds.
std::size_t input_pending(const Link& link, const gui::Context& ctx);

// The last step of a frame's logic: encodes the capture that arrived for the shots
// waiting for it, answers a few of those (kShotsAnsweredPerFrame), asks for one capture
// for the shots that have waited 3 frames when none is on its way, and times out the
// ones that waited too long.
void collect_screenshots(SoundApp& app, Link& link, gui::Context& ctx);

// An 8-bit RGBA PNG of the picture.
std::expected<std::vector<std::uint8_t>, std::string> png_bytes(const gui::ColorImage& image);
// Standard base64 with padding, no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace zadoziv::control
