#pragma once
// Helpers of the lane tests: an application object over a session with the real
// commands (every command through the command entry noted), a lane drawn by
// `lane_interaction` in headless frames with scripted pointer input, and clips and
// sources added through the model.
//
// The lane: x 100..900, y 50..130 (80 points), the timeline starting at x 100 with 100
// samples per point, so sample s lies at x = 100 + s / 100.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/views/edit/lanes.hpp"
#include "ui/window.hpp"

namespace zadoziv::test {

inline constexpr gui::Rect kLane{{100, 50}, {900, 130}};

struct LaneFixture {
  explicit LaneFixture(session::Session s = session::Session::make("Song", 48000))
      : app(Engine(std::move(s), cmd::command_specs()), nullptr) {
    app.seams.run_ui_command = [this](SoundApp&, std::string_view id, const json::Value& params)
        -> std::optional<std::expected<json::Value, std::string>> {
      sent.push_back(std::string(id) + " " + params.dump());
      return std::nullopt;
    };
    edit([](session::Session& s) {
      s.edit.zoom.samples_per_px = 100;
      s.edit.zoom.scroll = 0;
    });
    track = add(track::TrackKind::Audio, "Audio 1");
    frame();  // the toolkit knows its windows from the second frame on
  }

  const session::Session& session() const { return *app.engine.snapshot(); }
  void edit(const std::function<void(session::Session&)>& fn) { fn(app.engine.session_mut()); }
  ids::TrackId add(track::TrackKind kind, std::string_view name) {
    return *app.engine.session_mut().add_track(kind, mixer::ChannelFormat{mixer::ChannelFormat::Kind::Mono},
                                               std::optional(name));
  }
  track::Track& track_mut(ids::TrackId id) {
    auto& s = app.engine.session_mut();
    return s.tracks[*s.track_index(id)].mut();
  }
  // An audio clip (or MIDI, on a MIDI track) on the track's active playlist: its id.
  ids::ClipId clip(std::int64_t start, std::int64_t length, ids::TrackId on = {},
                   const std::function<void(clip::Clip&)>& more = {}) {
    if (on == ids::TrackId{}) on = track;
    auto& s = app.engine.session_mut();
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = "Clip " + std::to_string(c.id.value);
    c.start = start;
    c.length = length;
    const track::Track& t = *s.tracks[*s.track_index(on)];
    if (t.kind == track::TrackKind::Midi || t.kind == track::TrackKind::Instrument) c.content = clip::MidiContent{};
    else c.content = clip::AudioContent{ids::SourceId(999), 0};
    if (more) more(c);
    const ids::ClipId id = c.id;
    auto& pl = track_mut(on).playlists[0];
    pl.clips.push_back(std::move(c));
    pl.sort();
    return id;
  }

  // One frame of the lane of `on` (this fixture's track by default) with the events.
  gui::FrameOutput frame(std::vector<gui::Event> events = {}, ids::TrackId on = {}) {
    if (on == ids::TrackId{}) on = track;
    gui::RawInput in;
    in.time = (time += 1.0 / 60);
    in.screen_rect = {{0, 0}, {1000, 700}};
    in.events = std::move(events);
    return ctx.run(std::move(in), [&](gui::Context& c) {
      frame_.gui = &c;
      c.central_panel([&](gui::Ui& ui) {
        ui::View v(app, frame_);
        if (before) before(v, ui);
        const auto snap = app.engine.snapshot();
        if (const track::Track* t = snap->track(on)) edit_window::lane_interaction(v, ui, *t, lane, timeline_x);
      });
    });
  }
  static gui::Event move(float x, float y) { return gui::event::PointerMoved{{x, y}}; }
  static gui::Event button(float x, float y, bool pressed, gui::Modifiers m = {},
                           gui::PointerButton b = gui::PointerButton::Primary) {
    return gui::event::PointerButtonEvent{{x, y}, b, pressed, m};
  }
  static gui::Event keys(gui::Modifiers m) { return gui::event::ModifiersChanged{m}; }  // a modifier alone
  // Hover, press, release at one point (a click), a frame each.
  gui::FrameOutput click(float x, float y, gui::Modifiers m = {}, ids::TrackId on = {}) {
    frame({move(x, y)}, on);
    frame({button(x, y, true, m)}, on);
    return frame({button(x, y, false, m)}, on);
  }
  // Press at (x, y), then move to (x2, y2): the drag starts in that frame (returned).
  gui::FrameOutput drag_start(float x, float y, float x2, float y2, gui::Modifiers m = {}, ids::TrackId on = {}) {
    frame({move(x, y)}, on);
    frame({button(x, y, true, m)}, on);
    return frame({move(x2, y2)}, on);
  }
  void release(float x, float y, ids::TrackId on = {}) { frame({button(x, y, false)}, on); }

  std::vector<std::string> take_sent() { return std::exchange(sent, {}); }

  SoundApp app;
  ids::TrackId track;
  // Drawn before the lane in every frame (a drag source, say).
  std::function<void(ui::View&, gui::Ui&)> before;
  gui::Rect lane = kLane;
  float timeline_x = 100;
  std::vector<std::string> sent;
  Frame frame_;
  double time = 0;
  gui::Context ctx{{.record = true, .headless = true}};
};

}  // namespace zadoziv::test
