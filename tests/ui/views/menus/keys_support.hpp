#pragma once
// The keyboard and palette tests' application: the real command table and the UI-only
// commands, every command reaching the command entry noted; headless frames that draw an
// optional focused text field and a window of the test's own, the palette and the
// dialogs, then run the shortcuts (as the program orders them), on a platform of choice.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/app.hpp"
#include "gui/context.hpp"
#include "gui_support.hpp"
#include "menus_support.hpp"
#include "ui/views/dialogs/dialogs.hpp"
#include "ui/views/menus/palette.hpp"
#include "ui/views/menus/shortcuts.hpp"
#include "ui/window.hpp"

namespace zadoziv::test {

// Audio tracks named "T1", "T2", ... each with clips at the given (start, length) pairs.
inline session::Session tracks_with_clips(const std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>>& clips) {
  session::Session s = session::Session::make("Keys", 48000);
  for (std::size_t t = 0; t < clips.size(); ++t) {
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat(mixer::ChannelFormat::Kind::Stereo),
                      "T" + std::to_string(t + 1));
    auto& tr = s.tracks.back().mut();
    for (const auto& [start, length] : clips[t]) {
      clip::Clip k;
      k.id = ids::ClipId{s.next_id++};
      k.start = start;
      k.length = length;
      tr.playlists[0].clips.push_back(k);
    }
  }
  return s;
}

struct KeysApp {
  std::unique_ptr<SoundApp> app;
  std::unique_ptr<gui::Headless> h;
  std::vector<std::pair<std::string, json::Value>> sent;  // every command reaching the entry
  gui::Platform platform = gui::Platform::Linux;
  bool field = false;  // draw a text field that takes the keyboard
  std::function<void(gui::Context&, gui::Ui&)> window;  // a window of the test's own, before the palette
  std::string field_text;
  gui::FrameOutput out;

  explicit KeysApp(session::Session s = session::Session::make("Keys", 48000)) : app(menu_app(std::move(s))) {
    app->seams.run_ui_command = [this](SoundApp& a, std::string_view id, const json::Value& params) {
      sent.emplace_back(std::string(id), params);
      return menus::run_ui_command(a, id, params);
    };
    h = std::make_unique<gui::Headless>(gui::test::make_app([this](gui::Context& c) { draw(c); }),
                                        gui::Vec2{1200, 800});
  }
  void draw(gui::Context& c) {
    c.set_platform(platform);
    Frame f;
    f.gui = &c;
    f.wants_text = c.wants_keyboard_input();
    ui::View view(*app, f);
    // In the program's order: the windows, the palette and the dialogs take their keys,
    // the shortcuts get the rest.
    c.central_panel([&](gui::Ui& ui) {
      if (field) ui.text_edit_focused(field_text, gui::Id::make("field"));
      if (window) window(c, ui);
    });
    palette::show(view);
    dialogs::show(*app, c, false);
    shortcuts::handle(view);
  }
  SoundApp& a() { return *app; }
  gui::FrameOutput step(std::vector<gui::Event> events = {}) { return out = h->step(std::move(events)); }
  // A press and its release, each in a frame of its own.
  void press(gui::Key k, gui::Modifiers m = {}) {
    step({gui::test::key(k, true, m)});
    step({gui::test::key(k, false, m)});
  }
  // The ids sent since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> ids;
    for (auto& [id, params] : sent) ids.push_back(id);
    sent.clear();
    return ids;
  }
};

// Control as this platform reports it: Ctrl and Cmd off macOS, Ctrl alone on it.
inline gui::Modifiers control(bool mac = false) { return {.ctrl = true, .command = !mac}; }

}  // namespace zadoziv::test
