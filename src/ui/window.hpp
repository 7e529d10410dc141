#pragma once
// The one header a window includes: the view of the application object a window draws
// from, the drawing layers and logic steps of a frame, and the registry that puts a
// window into the frame.
//
// How a window plugs in. Each window family (a sub-folder of src/ui/views) exposes one
// function `void register_<family>(ui::Registry&)`, called once from
// `views::register_all`; it adds a function per window with the layer it draws in:
//
//   void register_dialogs(ui::Registry& r) { r.add(ui::Layer::Dialogs, draw_spot_dialog); }
//   void draw_spot_dialog(ui::View& view) { ... view.gui() ..., view.run(...) ... }
//
// Every drawing frame calls the layers in the order of `Layer` and, within a layer, the
// functions in the order they were added; the logic steps (`Step`) run at fixed points
// of the frame's logic. Windows never include each other's headers: they meet through
// commands, the session and the UI state. What a window needs that the view lacks
// becomes one accessor: a declaration in `View` and a one-line definition in window.cpp
// (which alone sees the application object).
//
// Commands take their parameters as a `json::Box` (base/json_box.hpp), so a window that
// sends {"track": 3, "value": true} needs no JSON header:
//
//   view.run("track.mute", json::Box{{"track", 3}, {"value", true}});
//
// Their answers come back boxed too; a window that reads one includes the JSON header.
// This header holds declarations only: no engine, playback, file, JSON, SDL or toolkit
// headers (the GUI context and the toolkit's `gui::Ui` come from gui/context.hpp in the
// window's .cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_box.hpp"
#include "ui/records.hpp"

namespace zadoziv::gui {
class Context;
class Ui;
}  // namespace zadoziv::gui
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::ids {
template <class Tag>
struct Id;
struct TrackTag;
using TrackId = Id<TrackTag>;
}  // namespace zadoziv::ids
namespace zadoziv::playback {
class Player;
}
namespace zadoziv::dialogs {
struct Dialogs;  // ui/dialogs.hpp
}
namespace zadoziv::edit_window {
struct EditLayout;  // ui/edit_layout.hpp
}

namespace zadoziv {

class SoundApp;
struct UiState;
struct Gesture;  // ui/gesture.hpp

namespace ui {

// The drawing layers, in drawing order. A key goes to the first window that takes it
// (consumes it): a focused field, an editor under the pointer, a dialog; the keyboard
// shortcuts come last and get only the keys no window took.
enum class Layer : std::uint8_t {
  Start,             // before any window: per-frame preparation
  MenuBar,           // the in-window menu bar (left out while the system menu bar is in use)
  EditWindow,        // the main view: the Edit window, also when the Mix window is separate
  MixDock,           // the main view instead of the Edit window: the Mix window in front
  MixWindow,         // the separate Mix window
  FloatingPanels,    // dock panels floating on their own
  Windows,           // floating, secondary, tool, list and plug-in windows
  VideoWindow,       // the video window
  OperationWindows,  // the operation windows
  ExtraWindows,      // further windows drawn over those
  RecoveryPrompt,    // the prompt offering autosaved work
  ScoreEditor,       // the score editor
  Palette,           // the command palette
  Dialogs,           // modal dialogs, over everything
  Shortcuts,         // the keyboard shortcuts, last: the keys no window took
};
inline constexpr std::size_t kLayers = 15;

// The points of the frame's logic where registered functions run, in this order.
enum class Step : std::uint8_t {
  Fonts,        // once, on the first frame (drawing starts the frame after)
  Theme,        // when the appearance changes; `View::light` tells which one
  Control,      // the control channel's requests, early in the logic
  Bounce,       // a running bounce's next step
  Screenshots,  // the last of the logic: pictures for the control channel
};
inline constexpr std::size_t kSteps = 5;

class View;
using Draw = std::function<void(View&)>;

// The windows of the application by layer, and the logic steps.
class Registry {
 public:
  void add(Layer layer, Draw draw);
  void add(Step step, Draw draw);
  // The layer drawn by this function alone (a page of its own in the main view, say).
  void replace(Layer layer, Draw draw);
  // Calls the functions of the layer or step in the order added; false when it has none.
  bool run(Layer layer, View& view) const;
  bool run(Step step, View& view) const;

 private:
  std::array<std::vector<Draw>, kLayers> layers_;
  std::array<std::vector<Draw>, kSteps> steps_;
};

// What a window sees of the application: made for each call, valid during it.
class View {
 public:
  View(SoundApp& app, Frame& frame) : app_(app), frame_(frame) {}

  // The GUI context of the window; a headless frame has none (asking throws).
  gui::Context& gui() const;
  // The frame: its time, size and pointer, and `request_repaint`.
  Frame& frame() const { return frame_; }

  // The session as it is now, and its revision (rises with every change).
  std::shared_ptr<const session::Session> session() const;
  std::uint64_t revision() const;

  // Runs a command through the application's command entry (errors also go to the status
  // line); `run_merged` folds it into the undo step of the last command run with the same
  // key (a drag's many moves become one step).
  std::expected<json::Box, std::string> run(std::string_view id, const json::Value& params) const;
  std::expected<json::Box, std::string> run_merged(std::string_view key, std::string_view id,
                                                   const json::Value& params) const;
  // Runs a command on the engine directly: no UI command, no status line.
  std::expected<json::Box, std::string> execute(std::string_view id, const json::Value& params) const;
  // The label of the newest undo step; empty when there is none.
  std::string newest_undo() const;
  // The measured frame time, milliseconds.
  float frame_ms() const;

  // The persisted UI state, the status line and the dialog slot.
  UiState& state() const;
  std::string& status() const;
  dialogs::Dialogs& dialogs() const;
  // The edit window's layout record, rewritten by the edit window every frame.
  edit_window::EditLayout& edit_layout() const;

  // Meters: a track's (none before its first reading) and the master's.
  const MeterDisplay* meter(ids::TrackId track) const;
  const MeterDisplay& master_meter() const;

  // Transport.
  bool playing() const;
  bool recording() const;
  std::int64_t position() const;

  // The appearance in use: light or dark.
  bool light() const;
  // The interface scale.
  float ui_scale() const;

  // The application's one pointer gesture (ui/gesture.hpp), and a command run on the
  // engine directly, folded into the undo step of the last one run with the same key.
  std::optional<Gesture>& gesture() const;
  std::expected<json::Box, std::string> execute_merged(std::string_view key, std::string_view id,
                                                       const json::Value& params) const;

  // Services. The native file dialogs: a file to open (command, files not to offer), a
  // file to save (command, suggested path), a folder (start folder); none when cancelled.
  std::optional<std::string> open_file(std::string_view command, const std::vector<std::string>& unused) const;
  std::optional<std::string> save_file(std::string_view command, std::string_view suggested) const;
  std::optional<std::string> choose_folder(std::string_view start) const;
  // The player, for plug-in editors; none without audio output.
  playback::Player* player() const;

  // The application object itself, for the menus, dialogs and the shell, whose rules are
  // stated over it (the engine's tables and history, the dialog slot, the running bounce,
  // the workspaces, the recovery prompt, recent sessions).
  SoundApp& app() const { return app_; }

 private:
  SoundApp& app_;
  Frame& frame_;
};

}  // namespace ui
}  // namespace zadoziv
