#pragma once
// Helpers of the edit window tests: an application object over a session with real
// commands, its view, headless frames that draw through it, and the recorded shapes and
// widgets of a frame.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/window.hpp"

namespace zadoziv::test {

struct EditFixture {
  explicit EditFixture(session::Session s = session::Session::make("Song", 48000))
      : app(Engine(std::move(s), cmd::command_specs()), nullptr) {
    // Every command through the command entry is noted, then runs as usual.
    app.seams.run_ui_command = [this](SoundApp&, std::string_view id, const json::Value& params)
        -> std::optional<std::expected<json::Value, std::string>> {
      sent.emplace_back(std::string(id), params);
      return std::nullopt;
    };
  }

  const session::Session& session() const { return *app.engine.snapshot(); }
  ui::View view() { return ui::View(app, frame); }

  // Adds a track through the model (not a command): its id.
  ids::TrackId add(track::TrackKind kind, std::string_view name = {},
                   mixer::ChannelFormat::Kind format = mixer::ChannelFormat::Kind::Stereo) {
    return *app.engine.session_mut().add_track(kind, mixer::ChannelFormat{format},
                                               name.empty() ? std::nullopt : std::optional(name));
  }
  // Changes the session in place through the model.
  void edit(const std::function<void(session::Session&)>& fn) { fn(app.engine.session_mut()); }
  track::Track& track_mut(session::Session& s, ids::TrackId id) {
    return s.tracks[*s.track_index(id)].mut();
  }

  // One headless frame drawing `fn` into the whole screen.
  gui::FrameOutput frame_with(const std::function<void(ui::View&, gui::Ui&)>& fn, std::vector<gui::Event> events = {}) {
    gui::RawInput input;
    input.events = std::move(events);
    input.time = time += 1.0 / 60;
    input.screen_rect = {{0, 0}, {1200, 900}};
    return ctx.run(std::move(input), [&](gui::Context& c) {
      frame.gui = &c;
      c.central_panel([&](gui::Ui& ui) {
        ui::View v(app, frame);
        fn(v, ui);
      });
    });
  }

  // The commands sent since the last call, as "id params" texts.
  std::vector<std::string> take_sent() {
    std::vector<std::string> out;
    for (const auto& [id, p] : sent) out.push_back(id + " " + p.dump());
    sent.clear();
    return out;
  }

  SoundApp app;
  std::vector<std::pair<std::string, json::Value>> sent;
  Frame frame;
  double time = 0;
  gui::Context ctx{{.record = true, .headless = true}};
};

// The shapes of a frame of one kind, or with one text.
inline gui::Event move_to(float x, float y) { return gui::event::PointerMoved{{x, y}}; }
inline gui::Event press_at(float x, float y, gui::Modifiers m = {}, gui::PointerButton b = gui::PointerButton::Primary) {
  return gui::event::PointerButtonEvent{{x, y}, b, true, m};
}
inline gui::Event release_at(float x, float y, gui::Modifiers m = {},
                             gui::PointerButton b = gui::PointerButton::Primary) {
  return gui::event::PointerButtonEvent{{x, y}, b, false, m};
}

inline std::vector<gui::ShapeRecord> shapes_of(const gui::FrameOutput& out, gui::ShapeRecord::Kind kind) {
  std::vector<gui::ShapeRecord> v;
  for (const auto& s : out.shapes)
    if (s.kind == kind) v.push_back(s);
  return v;
}
inline const gui::ShapeRecord* text_shape(const gui::FrameOutput& out, std::string_view text) {
  for (const auto& s : out.shapes)
    if (s.kind == gui::ShapeRecord::Kind::Text && s.text == text) return &s;
  return nullptr;
}

}  // namespace zadoziv::test
