#pragma once
// Sessions for the MIDI editor's tests: a MIDI track holding MIDI clips, an audio track
// holding an audio clip, and the editor drawn headless into a fixed panel rectangle with
// the commands that reached the command entry noted.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/views/midi/editor_rules.hpp"
#include "ui/views/midi/midi_editor.hpp"

namespace zadoziv::test::midi {

constexpr std::uint32_t kRate = 48000;
constexpr std::int64_t kBar = 2 * kRate;  // 120 bpm, 4/4: two seconds

inline sequence::Note note(int pitch, std::int64_t start, std::int64_t length, int velocity = 100) {
  sequence::Note n;
  n.pitch = static_cast<std::uint8_t>(pitch);
  n.start = start;
  n.length = length;
  n.velocity = static_cast<std::uint8_t>(velocity);
  return n;
}

// Tracks "Keys" (MIDI, with clips at `starts`, each one bar long and holding `notes`) and "Voice" (audio, one clip at 0), neither selected.
struct Sess {
  session::Session s = session::Session::make("midi", kRate);
  ids::TrackId keys, voice;
  std::vector<ids::ClipId> clips;
  ids::ClipId audio_clip;

  explicit Sess(std::vector<sequence::Note> notes = {}, std::vector<std::int64_t> starts = {0}, std::int64_t length = kBar) {
    voice = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, "Voice");
    keys = *s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "Keys");
    track::Track& k = s.tracks[*s.track_index(keys)].mut();
    for (std::size_t i = 0; i < starts.size(); ++i) {
      sequence::Sequence seq;
      seq.notes = notes;
      seq.sort();
      const ids::ClipId id(*ids::allocate(s.next_id));
      k.playlists.front().clips.push_back(clip::Clip::midi(id, "Riff " + std::to_string(i + 1), starts[i], length, seq));
      clips.push_back(id);
    }
    track::Track& v = s.tracks[*s.track_index(voice)].mut();
    clip::Clip a = clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "Audio", 0, kBar, {});
    a.content = clip::AudioContent{};
    audio_clip = a.id;
    v.playlists.front().clips.push_back(a);
  }
};

// The editor drawn into `panel` every frame.
struct EditorRig {
  SoundApp app;
  gui::Context ctx{{.record = true, .headless = true}};
  std::vector<std::string> sent;  // "command {sorted params}"
  double time = 0;
  gui::Rect panel{{0, 0}, {800, 400}};
  gui::Vec2 screen{1000, 600};
  gui::FrameOutput last;
  std::function<void(gui::Ui&)> before;  // drawn before the editor each frame
  std::function<void(gui::Context&)> after;  // drawn after it, over it (floating windows)

  explicit EditorRig(session::Session s) : app(Engine(std::move(s), cmd::command_specs()), nullptr) {
    app.seams.run_ui_command = [this](SoundApp&, std::string_view id, const json::Value& p)
        -> std::optional<std::expected<json::Value, std::string>> {
      json::Value v = p;
      json::sort_keys(v);
      sent.push_back(std::string(id) + " " + v.dump());
      return std::nullopt;
    };
  }
  gui::FrameOutput frame(std::vector<gui::Event> events = {}) {
    gui::RawInput in;
    in.time = time += 1.0 / 60;
    in.screen_rect = {{0, 0}, screen};
    in.events = std::move(events);
    last = ctx.run(in, [&](gui::Context& c) {
      c.central_panel([&](gui::Ui& ui) {
        if (before) before(ui);
        ui.place(panel, [&](gui::Ui& in) { midi_editor::show(app, in); });
      });
      if (after) after(c);
    });
    return last;
  }
  static gui::Event move(gui::Vec2 p) { return gui::event::PointerMoved{p}; }
  static gui::Event button(gui::Vec2 p, bool down, gui::Modifiers m = {}) {
    return gui::event::PointerButtonEvent{p, gui::PointerButton::Primary, down, m};
  }
  static gui::Event key(gui::Key k, gui::Modifiers m = {}, bool down = true) {
    return gui::event::KeyEvent{k, down, false, m};
  }
  void click(gui::Vec2 p, gui::Modifiers m = {}) {
    frame({move(p)});
    frame({button(p, true, m)});
    frame({button(p, false, m)});
    frame();
  }
  // A press at `from`, the pointer carried to `to` in steps (and on through `via` first
  // when given), a release there.
  void drag(gui::Vec2 from, gui::Vec2 to, int steps = 5, std::optional<gui::Vec2> via = std::nullopt) {
    frame({move(from)});
    frame({button(from, true)});
    auto carry = [&](gui::Vec2 a, gui::Vec2 b) {
      for (int i = 1; i <= steps; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        frame({move({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t})});
      }
    };
    if (via) {
      carry(from, *via);
      carry(*via, to);
    } else {
      carry(from, to);
    }
    frame({button(to, false)});
    frame();
  }
  void press_key(gui::Key k, gui::Modifiers m = {}) {
    frame({key(k, m, true)});
    frame({key(k, m, false)});
  }

  const session::Session& session() const { return app.engine.session(); }
  const std::vector<sequence::Note>& notes(ids::ClipId id) const {
    return std::get<clip::MidiContent>(session().find_clip(id)->clip->content).sequence->notes;
  }
  // The geometry the editor uses this frame for the target clip.
  midi_editor::Geometry geometry() const {
    const auto target = midi_editor::target_clip(session());
    return midi_editor::geometry(panel, midi_editor::clip_span_ticks(session(), *session().find_clip(*target)->clip));
  }
  // The centre of a note's drawn rectangle, and a point inside its last 5 points.
  gui::Vec2 centre(const sequence::Note& n) const {
    return midi_editor::note_rect(geometry(), app.midi_editor.scroll_y, n).center();
  }
  gui::Vec2 end_of(const sequence::Note& n) const {
    const gui::Rect r = midi_editor::note_rect(geometry(), app.midi_editor.scroll_y, n);
    return {r.max.x - 2, r.center().y};
  }
  void select_clip(ids::ClipId id) {
    app.engine.session_mut().edit.selected_clips = {id};
  }
  void set_tool(session::Tool t) { app.engine.session_mut().edit.tool = t; }
  void clear_sent() { sent.clear(); }
  bool shows(std::string_view text) const {
    for (const auto& s : last.shapes)
      if (s.text == text) return true;
    return false;
  }
};

}  // namespace zadoziv::test::midi
