// The per-frame logic, the drawing order with the repaint table, and the transport,
// recording and audio-device operations.

#include <algorithm>
#include <cmath>
#include <utility>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "dsp/info.hpp"
#include "commands/clap.hpp"
#include "dsp/plugins/builtins.hpp"
#include "files/name.hpp"
#include "ui/app.hpp"

namespace zadoziv {

namespace {

// Runs the application's frame: logic takes in time, plug-in edits, device trouble and queued
// player requests, then moves transport, meters, autosave and automation along, and ui draws the
// layers and sets the repaint pace. Requests go to run_request, which starts and ends playback
// through start_play and stop_play; stop_play also turns a finished recording into clips. The
// engine's transport is the shared state, with its position supplied by the player, or by a silent
// clock when there is none. Comparing engine revisions tells the player and autosave of a change.
// The steps of logic depend on their order.
constexpr std::string_view kLog = "zadoziv_ui";
// As an amplitude this is -100 dB. Levels below it are set to zero, since multiplying by the decay
// would otherwise keep a tiny remainder alive for a long time.
constexpr float kFloor = 0.00001f;

using automation::AutomationMode;

// One channel of a display taking a new peak.
void take_peak(MeterDisplay& d, std::size_t ch, float p, float decay) {
  float& level = d.level[ch];
  // Rises at once and falls gradually, but not below the new peak. With level 0.8 and decay 0.95,
  // a peak of 0.5 gives 0.76, while a peak of 0.9 gives 0.9.
  level = level > p ? std::max(level * decay, p) : p;
  if (level < kFloor) level = 0;
  if (p >= d.hold[ch]) {
    d.hold[ch] = p;
    d.hold_age = 0;
  }
  // Full scale latches the clip light. Nothing in the decay clears it; that takes a ClearMeters
  // request or a replaced session.
  if (p >= 1.0f) d.clip = true;
}

// Both channels share one age. After two seconds the holds drop to the current levels, and as the
// age is not reset here, they go on following the levels down until a peak reaches a hold again
// and take_peak restarts the count.
void age_holds(MeterDisplay& d, float dt) {
  d.hold_age += dt;
  if (d.hold_age > 2.0f) d.hold = d.level;
}

void idle_decay(MeterDisplay& d, float decay, float dt) {
  for (std::size_t ch = 0; ch < 2; ++ch) {
    d.level[ch] = std::max(d.level[ch] * decay, 0.0f);
    if (d.level[ch] < kFloor) d.level[ch] = 0;
    if (!(d.hold[ch] > 0)) {
      d.hold[ch] = 0;
      d.hold_age = 0;
    }
  }
  age_holds(d, dt);
  d.gain_reduction = std::max(d.gain_reduction * decay, 0.0f);
}

// The built-in table first, then the CLAP, VST 3 and Audio Unit registries; else the
// stored identifier.
std::string plugin_display_name(const std::string& id) {
  if (const auto* info = cmd::clap::plugin_info(id)) return info->name;
  return id;
}

// The text is built per device and owned here; the hint is a view, so it must point at a string
// literal or something else that outlives the struct.
struct TroubleText {
  std::string text;
  std::string_view hint;
};

TroubleText output_trouble(playback::Trouble t, const std::string& device) {
  switch (t) {
    case playback::Trouble::DeviceLost:
      return {"“" + device + "” was disconnected",
              "Plug it back in, then use Reconnect audio device in Setup ▸ Playback Engine."};
    case playback::Trouble::Stalled:
      return {"“" + device + "” stopped asking for audio", "Use Reconnect audio device in Setup ▸ Playback Engine."};
    default:
      return {"the audio engine hit an internal error (see the log)",
              "Use Reconnect audio device in Setup ▸ Playback Engine, or restart Dazuvoda Ridoz."};
  }
}

std::string recording_stopped(std::string_view text, std::string_view hint) {
  return fmt::format("Recording stopped: {}. The take is kept up to there. {}", text, hint);
}

std::optional<Range> as_range(const std::optional<std::pair<std::int64_t, std::int64_t>>& r) {
  if (!r) return std::nullopt;
  return Range{r->first, r->second};
}

// Whether a layer is drawn this frame: the in-window menu bar without the system one, the
// main view as the Edit window or as the Mix window in front, the separate Mix window
// when it is separate.
bool drawn(ui::Layer layer, const UiState& s, bool native_menu) {
  // A separate Mix window leaves the main view to the Edit window whatever s.window says.
  // EditWindow and MixDock are therefore exclusive.
  const bool edit_main = s.mix_separate || s.window == MainWindow::Edit;
  switch (layer) {
    case ui::Layer::MenuBar: return !native_menu;
    case ui::Layer::EditWindow: return edit_main;
    case ui::Layer::MixDock: return !edit_main;
    case ui::Layer::MixWindow: return s.mix_separate;
    default: return true;
  }
}

}  // namespace

// Decides whether live input matters: logic opens the input device on it, and together with an
// open recorder it holds off the idle meter decay and keeps the repaint rate up while stopped.
bool SoundApp::armed_or_monitoring() const {
  return std::ranges::any_of(engine.session().tracks, [](const auto& t) {
    return t->mixer.record_arm || t->mixer.input_monitor;
  });
}

void SoundApp::logic(Frame& f) {
  // A frame may be laid out in more than one pass. The work below has side effects and advances
  // time, so it must run once per frame, on the first pass.
  if (f.pass != 0) return;
  if (!fonts_ready) {
    // Fonts take two frames: the first runs the step and asks for an immediate repaint, the next
    // marks them ready. Until then ui draws nothing, while the rest of this function already runs.
    if (!fonts_requested) {
      ui::View view(*this, f);
      windows.run(ui::Step::Fonts, view);
      fonts_requested = true;
      f.request_repaint(0);
    } else {
      fonts_ready = true;
    }
  }
  // Theme.
  const bool light = state.theme == theme::ThemeMode::Light ||
                     (state.theme == theme::ThemeMode::System && f.light_appearance.value_or(false));
  // The look is installed again when someone else installed the other one.
  if (applied_light != light || theme::LIGHT_THEME != light) {
    applied_light = light;
    ui::View view(*this, f);
    windows.run(ui::Step::Theme, view);
  }
  // Frame time.
  const double now = f.time;
  // The first frame has no predecessor and counts as 1/60 s. The upper limit keeps a long stall
  // from moving the silent clock and the meters by more than a quarter second, and the lower one
  // keeps time from running backwards.
  const double dt = std::clamp(frame_time ? now - *frame_time : 1.0 / 60.0, 0.0, 0.25);
  // A running average: nine tenths of the old value plus a tenth of this frame. A 20 ms frame
  // after an average of 10 ms gives 11 ms.
  frame_ms = frame_ms * 0.9f + static_cast<float>(1000.0 * dt * 0.1);
  frame_time = now;
  // Before the control channel reads it: a text the last frame's gestures changed the
  // session past goes.
  settle_status();

  {
    // Runs ahead of take_requests below, so player requests that this step leaves in the engine
    // are carried out in the same frame.
    ui::View view(*this, f);
    windows.run(ui::Step::Control, view);
  }

  // Recent sessions.
  if (engine.path() != noted_path) {
    noted_path = engine.path();
    if (noted_path && seams.note_recent && seams.note_recent(state, *noted_path)) ui_changed = true;
  }
  // Plug-in editor edits; while a long save or edit runs they wait for its end, as its
  // outcome replaces the session it started from.
  if (player) {
    for (const auto& e : player->idle()) {
      json::Value p = json::Value::object();
      p["track"] = e.track.value;
      p["slot"] = e.slot;
      p["param"] = e.param;
      p["value"] = std::isfinite(e.value) ? json::Value(e.value) : json::Value(nullptr);
      // The key names track, slot and parameter, for example "param:3:0:7", so a run of changes to
      // one knob can merge while another knob's changes stay apart from it.
      edits_waiting.emplace_back(fmt::format("param:{}:{}:{}", e.track.value, e.slot, e.param), std::move(p));
    }
  }
  {
    ui::View view(*this, f);
    windows.run(ui::Step::Bounce, view);
  }
  step_import(f);
  step_edit(f);
  // Tested after step_import and step_edit have had their turn. The exchange empties the queue
  // before the first command runs, and the temporary it returns lives until the loop ends.
  if (!edit_job)
    for (auto& [key, p] : std::exchange(edits_waiting, {})) (void)engine.execute_merged("mix.insert_param", p, key);
  // Pointer release.
  if (!f.pointer_held) {
    // The fader drag must end before automation_pass runs below, or a Touch track would be
    // considered held after the release.
    if (fader_track(gesture)) gesture.reset();
    // A merge run ends with the pointer's release, except while text is being typed or an
    // automation pass still has touched tracks; those need the key to keep joining their edits.
    if (!f.wants_text && touched_tracks.empty()) engine.forget_merge_key();
  }
  // Sound again (a device opened since, say): the notice that it is off goes.
  if (player && !player->silent()) cause_gone(Cause::SoundOff);
  // Output trouble.
  if (player) {
    if (auto t = player->trouble(this->now())) {
      const auto [text, hint] = output_trouble(*t, player->device_name());
      // Recording is tested first because a recording transport is also playing. In both cases
      // stop_play comes before the message, since it may write a status of its own, such as the
      // number of recorded clips, which would otherwise replace the reason for the stop.
      if (engine.transport().recording) {
        stop_play();
        note_record_status(recording_stopped(text, hint));
      } else if (engine.transport().playing) {
        stop_play();
        state.status = fmt::format("Playback stopped: {}. {}", text, hint);
      } else {
        state.status = fmt::format("Audio output: {}. {}", text, hint);
      }
    }
  }
  // Input trouble.
  if (recorder) {
    // Read before stop_play, which clears the flag that the choice of message below depends on.
    const bool was_recording = engine.transport().recording;
    if (auto t = recorder->trouble(this->now())) {
      // Must come before the recorder is reset below: stop_play calls finish on the recorder to
      // get the takes recorded up to now.
      if (was_recording) stop_play();
      std::string_view hint = "Check the disk, then record again.";
      const std::string text = t->text;
      if (t->kind == record::Trouble::Kind::Device) {
        hint = "Reconnect it, then use Reconnect audio device in Setup ▸ Playback Engine.";
        recorder.reset();
        // Keeps ensure_input from trying the lost device again on each frame. Reconnecting,
        // applying an audio configuration or replacing the session clears it.
        input_failed = true;
      }
      if (was_recording) note_record_status(recording_stopped(text, hint));
      else state.status = fmt::format("Audio input: {}. {}", text, hint);
    } else {
      const std::uint64_t dropped = recorder->shared()->lost.load();
      // The counter covers the channels together. With 9600 samples lost on 2 channels at 48000
      // Hz, 4800 are lost per channel, which is 100 ms. The max calls guard against dividing by
      // zero, and the saturating product against overflow.
      const std::uint64_t per_channel = dropped / std::max<std::uint64_t>(recorder->channels(), 1);
      const std::uint64_t lost =
          num::sat_mul_u64(per_channel, std::uint64_t{1000}) / std::max<std::uint64_t>(recorder->sample_rate(), 1);
      // Speaks again only when the loss has grown by at least a whole millisecond; start_recording
      // sets the reported figure back to zero.
      if (was_recording && lost > lost_ms_reported) {
        lost_ms_reported = lost;
        state.status = fmt::format("The disk is too slow: this take has lost {} ms of input so far.", lost);
      }
    }
  }
  // Player requests.
  for (const auto& r : engine.take_requests()) run_request(r, now);
  // A Locate counts for a Play that directly follows it in the same batch. Left in place, it would
  // redirect a Play in some later frame.
  located_.reset();
  // Transport and meters.
  const float decay = static_cast<float>(std::pow(10.0, -26.0 * dt / 20.0));
  if (player) {
    // The transport still says playing but the player has ended, for instance at its stop
    // position. The last position and meters are taken first, and stop_play runs after them
    // because it uses the transport position for the insertion point and the scrolling.
    const bool stopped_by_itself = engine.transport().playing && !player->playing();
    if (stopped_by_itself) player->set_speed(1000);
    if (engine.transport().playing) engine.transport().position = player->position();
    update_meters(dt, now);
    if (stopped_by_itself) stop_play();
  } else if (silent_clock) {
    auto& c = *silent_clock;
    // Without a player, time itself moves the transport: 1/60 s at 48000 Hz is 800 samples. The
    // position can therefore pass a loop or stop point by up to one frame's worth, and a loop then
    // goes back exactly to its start.
    c.position = num::sat_add(
        c.position, static_cast<std::int64_t>(dt * static_cast<double>(engine.session().sample_rate.hz)));
    if (c.loop_range && c.position >= c.loop_range->second) c.position = c.loop_range->first;
    engine.transport().position = c.position;
    // stop_play resets silent_clock, so c refers to nothing afterwards and must not be used past
    // this line.
    if (c.stop_at && c.position >= *c.stop_at) stop_play();
  }
  // Idle decay.
  if (!engine.transport().playing && !(recorder && armed_or_monitoring())) {
    for (auto& [_, d] : meter_displays) idle_decay(d, decay, static_cast<float>(dt));
    idle_decay(master_meter, decay, static_cast<float>(dt));
  }
  // Session to the player.
  if (engine.revision() != player_revision) {
    player_revision = engine.revision();
    if (player) player->update_session(engine.snapshot());
  }
  // Autosave failure and autosave on change.
  if (autosaver)
    if (auto failure = autosaver->failure()) note_autosave_failure(*failure);
  // The revision is noted for a clean session too. Such a session gets a Close job instead of a
  // save, sent once per revision.
  if (autosave_root && engine.revision() != autosaved_revision) {
    autosaved_revision = engine.revision();
    if (engine.is_dirty()) queue_autosave(*autosave_root);
    else if (autosaver) autosaver->send({autosave::Job::Close{false}});
  }
  // Automation merge group and passes.
  const bool writing_mode = std::ranges::any_of(engine.session().tracks, [](const auto& t) {
    const auto m = t->mixer.automation_mode;
    return m == AutomationMode::Touch || m == AutomationMode::Latch || m == AutomationMode::TouchLatch ||
           m == AutomationMode::Write;
  });
  // While playing with a track in a writing mode, commands merge under one key, so a pass does not
  // break up into many separate edits. The override goes as soon as playback stops or no track
  // writes.
  if (engine.transport().playing && writing_mode) {
    if (engine.merge_key_override() != "automation_pass") engine.set_merge_key_override("automation_pass");
  } else if (engine.merge_key_override()) {
    engine.set_merge_key_override(std::nullopt);
  }
  // Copied for automation_pass, which has no access to the frame. The pass also needs the
  // transport position and the fader gesture already brought up to date above.
  pointer_held = f.pointer_held;
  automation_pass();
  // Timed autosave: written beside the window, which only looks for its answer; the next
  // one waits until it is done.
  if (timed_autosave_running && autosaver) {
    // Looks for the answer without waiting. An empty result means the flush is still running, and
    // the flag stays set so that no second timed save starts.
    if (auto done = autosaver->flushed()) {
      timed_autosave_running = false;
      if (!*done) note_autosave_failure(done->error());
    }
  }
  if (autosave_root) {
    const auto t = this->now();
    // The first frame with an autosave folder starts the clock, so the first timed save comes two
    // minutes later at the earliest.
    if (!last_timed_autosave) last_timed_autosave = t;
    if (t >= *last_timed_autosave && t - *last_timed_autosave >= std::chrono::seconds(120) && engine.is_dirty() &&
        !engine.transport().recording && !timed_autosave_running) {
      last_timed_autosave = t;
      // The plug-ins' own states must be in the session before the save is queued, or the save
      // would hold older ones.
      capture_plugin_states();
      queue_autosave(*autosave_root);
      if (autosaver) {
        autosaver->flush_later();
        timed_autosave_running = true;
      }
    }
  }
  // Audio input.
  if (!recorder && !input_failed && armed_or_monitoring()) ensure_input();
  // Repaint.
  f.request_repaint((player && player->any_editor_open() ? 0.03 : 1.0) + f.predicted_frame);
  ui::View view(*this, f);
  windows.run(ui::Step::Screenshots, view);
}

// Copies the player's levels about 60 times a second in the Mix view and 20 times otherwise.
// Between copies take_meters runs on the old snapshot, so the fall stays smooth. The player must
// exist; logic checks that before the call.
void SoundApp::update_meters(double dt, double now) {
  const double interval = state.window == MainWindow::Mix ? 1.0 / 60.0 : 0.05;
  if (now - last_meter_copy >= interval) {
    player->copy_meters(meter_snapshot);
    last_meter_copy = now;
  }
  take_meters(dt);
}

void SoundApp::take_meters(double dt) {
  const float decay = static_cast<float>(std::pow(10.0, -26.0 * dt / 20.0));
  const float fdt = static_cast<float>(dt);
  for (const auto& [id, m] : meter_snapshot.tracks) {
    MeterDisplay& d = meter_displays[id];
    take_peak(d, 0, m.left, decay);
    take_peak(d, 1, m.right, decay);
    age_holds(d, fdt);
    // Like the levels, gain reduction jumps up to a larger value at once and otherwise falls by
    // the decay.
    d.gain_reduction = m.gain_reduction > d.gain_reduction ? m.gain_reduction : d.gain_reduction * decay;
    // The player's fault count is compared with the last one seen, so a fault is reported once
    // even though the same snapshot may be processed for several frames.
    if (m.fault_count != d.bypass_count) {
      d.bypass_count = m.fault_count;
      for (const auto& t : engine.session().tracks) {
        if (t->id != id) continue;
        const std::optional<mixer::Insert>* slot = nullptr;
        // A negative index or INSTRUMENT_SLOT means the instrument. The sign is settled here,
        // before the cast to an unsigned index below. An index past the inserts leaves slot null,
        // and neither that nor an empty slot gives a message.
        if (m.last_fault == static_cast<std::int64_t>(mix::INSTRUMENT_SLOT) || m.last_fault < 0)
          slot = &t->instrument;
        else if (static_cast<std::size_t>(m.last_fault) < t->mixer.inserts.size())
          slot = &t->mixer.inserts[static_cast<std::size_t>(m.last_fault)];
        if (slot && *slot)
          state.status = fmt::format(
              "{} on {} put out invalid audio, so it is bypassed until playback stops or starts again.",
              plugin_display_name((*slot)->plugin), t->name);
      }
    }
  }
  const auto& m = meter_snapshot.master;
  take_peak(master_meter, 0, m.left, decay);
  take_peak(master_meter, 1, m.right, decay);
  age_holds(master_meter, fdt);
  master_meter.gain_reduction = std::max(master_meter.gain_reduction * decay, 0.0f);
}

// Writes fader volume as automation points while the transport runs, and once more after it stops.
// Each point carries the previous position as "from", so the command gets a span and not just a
// spot. touched_tracks remembers who wrote in this pass; it keeps the latch modes writing and
// calls for the closing pass, which then clears it.
void SoundApp::automation_pass() {
  // While a long save or edit runs the writing waits; the first pass after it writes the
  // span from where it stopped.
  if (edit_job) return;
  const bool playing = engine.transport().playing;
  // Stopped with nothing written: there is no span to close. After a stop with touched tracks the
  // code goes on, using the automation_pos that stop_play left alone.
  if (!playing && touched_tracks.empty()) {
    automation_pos = kNoPosition;
    return;
  }
  const std::int64_t pos = engine.transport().position;
  if (playing && automation_pos != kNoPosition) {
    // At least 20 ms must pass between points, which is 960 samples at 48000 Hz. A move back by
    // that much, as at a loop's wrap, counts as well. The limit is not applied after a stop, so
    // the closing point is written however short the last step was.
    const auto step = static_cast<std::int64_t>(std::llround(engine.session().sample_rate.hz * 0.02));
    const std::int64_t moved = num::sat_sub(pos, automation_pos);
    if (moved < step && moved > -step) return;
  }
  const std::int64_t from = automation_pos;
  automation_pos = playing ? pos : kNoPosition;
  // Collected first and written afterwards, because the commands change the session whose tracks
  // are being looped over.
  std::vector<std::pair<ids::TrackId, float>> writers;
  for (const auto& t : engine.session().tracks) {
    const auto mode = t->mixer.automation_mode;
    const bool touched = touched_tracks.contains(t->id);
    const auto fader = fader_track(gesture);
    const bool on_fader = pointer_held && fader && *fader == t->id;
    // Write records without a touch, Touch only while this track's fader is held, and the two
    // latch modes from the first touch until the pass ends.
    bool writes = mode == AutomationMode::Write;
    if (mode == AutomationMode::Touch) writes = on_fader;
    if (mode == AutomationMode::Latch || mode == AutomationMode::TouchLatch) writes = on_fader || touched;
    if (writes) writers.emplace_back(t->id, t->mixer.volume_db);
  }
  for (const auto& [id, volume] : writers) {
    json::Value p = json::Value::object();
    p["track"] = id.value;
    p["param"] = "volume";
    p["at"] = pos;
    p["value"] = volume;
    // Left out for the first point after a start or a Locate during playback, when there is no
    // earlier position to join it to.
    if (from != kNoPosition) p["from"] = from;
    (void)engine.execute_merged("automation.set_point", p, "automation_pass");
    touched_tracks.insert(id);
  }
  // The closing pass is done: the touches are dropped, so the next frame returns early, and the
  // merge key goes, so later edits do not join this pass.
  if (!playing) {
    touched_tracks.clear();
    engine.forget_merge_key();
  }
}

void SoundApp::run_request(const PlayerRequest& r, double now) {
  using C = PlayerRequest::Code;
  auto& tr = engine.transport();
  // Taken out at the start of whichever request comes, so a Locate affects just the one right
  // after it. Locate, Stop, Play therefore starts from the selection.
  const std::optional<std::int64_t> located = std::exchange(located_, std::nullopt);
  switch (r.code) {
    case C::SessionReplaced:
      // The player is stopped directly: stop_play would place a running take into the session that
      // is now loaded. Clearing the gesture, touches and meters drops what refers to tracks of the
      // old one.
      if (player) {
        player->stop();
        player->set_recording(false);
        player->set_speed(1000);
        player->locate(tr.position);
      }
      silent_clock.reset();
      recorder.reset();
      punch.reset();
      gesture.reset();
      input_failed = false;
      touched_tracks.clear();
      automation_pos = kNoPosition;
      scroll_follow.active = false;
      meter_displays.clear();
      master_meter = {};
      break;
    case C::Play:
      // From where a Locate just put the transport; from the selection start the
      // selection plays as it does (with its stop and rolls).
      if (!tr.playing) {
        if (located && *located != engine.session().edit.selection.start)
          start_play(*located, std::nullopt, std::nullopt);
        else
          play_from_selection();
      }
      break;
    case C::Stop:
    case C::Pause: stop_play(); break;
    case C::TogglePlay:
      if (tr.playing) stop_play();
      else play_from_selection();
      break;
    case C::Record:
      if (tr.recording) stop_play();
      else start_recording(now);
      break;
    case C::Locate:
      if (tr.playing) {
        if (player) player->locate(r.position);
        if (silent_clock) silent_clock->position = r.position;
        // Playback has jumped, so the next automation point must not be joined to the position
        // before the jump.
        automation_pos = kNoPosition;
      } else {
        located_ = r.position;
      }
      tr.position = r.position;
      break;
    case C::PlaySelection: {
      const auto sel = engine.session().edit.selection;
      // The stop lies at least one sample after the start. An empty selection at 100 gets a stop
      // at 101, not one on its own start.
      start_play(sel.start, std::max(sel.end, num::sat_add(sel.start, std::int64_t{1})), std::nullopt);
      break;
    }
    case C::HalfSpeed:
      // Speed is in thousandths, so 500 is half and 1000 normal. start_play leaves it alone;
      // stop_play sets it back.
      if (player) player->set_speed(500);
      play_from_selection();
      break;
    case C::SetPosition: tr.position = r.position; break;
    case C::AllNotesOff: break;
    case C::ClearMeters:
      for (auto& [_, d] : meter_displays) d.clip = false;
      master_meter.clip = false;
      break;
    case C::Quit: quit_requested = true; break;
    case C::ScrollingChanged: scroll_follow.active = false; break;
  }
}

// The common way into playback. The player gets a fresh snapshot first, because the request may
// come in the same frame as an edit, before logic's own update. Without a player a silent clock
// takes the same start, stop and loop. A loop is passed with no stop, as it runs until stopped.
void SoundApp::start_play(std::int64_t start, std::optional<std::int64_t> stop,
                          std::optional<std::pair<std::int64_t, std::int64_t>> loop) {
  if (player) {
    player->update_session(engine.snapshot());
    player->play(start, stop, loop.has_value(), loop ? loop->first : 0, loop ? loop->second : 0);
  } else {
    silent_clock = SilentClock{stop, start, loop};
  }
  engine.transport().playing = true;
  engine.transport().position = start;
  automation_pos = kNoPosition;
  scroll_follow = {engine.session().edit.zoom.scroll, std::nullopt, false};
}

void SoundApp::play_from_selection() {
  const auto& e = engine.session().edit;
  const std::int64_t a = e.selection.start, b = e.selection.end;
  // A loop ignores pre-roll and post-roll. It needs a real range; with an empty selection the code
  // below plays on from the start without a stop.
  if (a < b && e.loop_playback) return start_play(a, std::nullopt, std::pair{a, b});
  const std::int64_t p = e.pre_post_roll ? e.pre_roll : 0, q = e.pre_post_roll ? e.post_roll : 0;
  // With a selection of 48000 to 96000 and rolls of 24000, playback runs from 24000 to 120000. A
  // pre-roll reaching before the session's start is cut at 0.
  const std::int64_t start = std::max<std::int64_t>(num::sat_sub(a, p), 0);
  start_play(start, a < b ? std::optional(num::sat_add(b, q)) : std::nullopt, std::nullopt);
}

// Gets everything that can fail out of the way first: armed tracks, input device, planned takes,
// arming the recorder. The transport is not touched until arming succeeds, so an early return
// leaves playback as it was. After that it chooses between joining running playback, a loop, a
// punch range and an open recording.
void SoundApp::start_recording(double now) {
  const auto& session = engine.session();
  if (std::ranges::none_of(session.tracks, [](const auto& t) { return t->mixer.record_arm; })) {
    note_record_status(session.tracks.empty()
                           ? "Nothing to record on yet: add a track with Track › New…, then click its R button."
                           : "No track is record-enabled: click the R button on the track to record.");
    record_hint = std::pair{now, state.status};
    return;
  }
  ensure_input();
  const std::filesystem::path folder =
      autosave_root ? *autosave_root / io::sanitize_name(session.name) : private_temp_folder();
  if (!recorder) {
    note_record_status("Cannot record: no audio input device");
    return;
  }
  const auto plans = io::plan_takes(engine, folder, recorder->channels());
  if (plans.empty()) {
    note_record_status("Cannot record: no audio track is record-enabled");
    return;
  }
  std::vector<io::Take> takes;
  std::vector<record::TakeSpec> armed;
  for (const auto& plan : plans) {
    std::error_code ec;
    std::filesystem::create_directories(plan.path.parent_path(), ec);  // a failure shows when arming
    record::TakeSpec take{plan.track, plan.path, {}};
    for (const auto ch : plan.inputs) take.channels.push_back(static_cast<std::uint32_t>(ch));
    armed.push_back(std::move(take));
    takes.push_back({plan.track, plan.path.string(), plan.inputs.size()});
  }
  if (auto r = recorder->arm(armed); !r) {
    note_record_status("Cannot record: " + r.error());
    return;
  }
  // A session without a path has not been saved yet, so the take files are noted for later
  // handling.
  if (!engine.path())
    for (const auto& plan : plans) takes_before_save.push_back(plan.path);
  lost_ms_reported = 0;
  if (player) player->set_recording(true);
  engine.transport().recording = true;
  // Recording joins playback that is already running: the take starts at the current position, and
  // the selection neither loops nor punches it.
  if (engine.transport().playing) {
    record_start = engine.transport().position;
    punch.reset();
    return plan_recording(std::move(takes), false, 0);
  }
  const auto& e = engine.session().edit;
  const std::int64_t a = e.selection.start, b = e.selection.end;
  if (e.loop_record && a < b) {
    record_start = a;
    punch.reset();
    start_play(a, std::nullopt, std::pair{a, b});
    return plan_recording(std::move(takes), true, num::sat_sub(b, a));
  }
  const std::int64_t p = e.pre_post_roll ? e.pre_roll : 0, q = e.pre_post_roll ? e.post_roll : 0;
  const std::int64_t start = std::max<std::int64_t>(num::sat_sub(a, p), 0);
  // The take starts with the pre-roll, while punch names the range inside it. A selection of 48000
  // to 96000 with rolls of 24000 records from 24000, stops at 120000 and has a punch of 48000 to
  // 96000.
  record_start = start;
  if (a < b) {
    punch = std::pair{a, b};
    start_play(start, num::sat_add(b, q), std::nullopt);
  } else {
    punch.reset();
    start_play(start, std::nullopt, std::nullopt);
  }
  plan_recording(std::move(takes), false, 0);
}

// Keeps what stop_play will need to place the takes. record_start and punch are read here, so they
// must be set before the call. The length is stored for a loop only, and its presence later marks
// the recording as looped.
void SoundApp::plan_recording(std::vector<io::Take> takes, bool looping, std::int64_t length) {
  recording = io::Recording{record_start, looping ? std::optional(length) : std::nullopt, as_range(punch),
                            recorder ? recorder->sample_rate() : 0, std::move(takes)};
  if (autosave_root) queue_autosave(*autosave_root);
}

// Ends playback and, if one runs, the recording; safe to reach from a request, a device failure or
// the end of the material. The player stops first, then the recorder hands over its files and they
// are placed as clips, and last the insertion point and view follow the final position.
void SoundApp::stop_play() {
  if (player) {
    player->set_speed(1000);
    player->stop();
  }
  auto& tr = engine.transport();
  if (tr.recording) {
    tr.recording = false;
    if (player) player->set_recording(false);
    // Moved out of the member, so the plan cannot be applied a second time by a later stop.
    std::optional<io::Recording> pass = std::exchange(recording, std::nullopt);
    if (recorder) {
      record::Finished done = recorder->finish();
      if (!pass) pass = io::Recording{record_start, std::nullopt, as_range(punch), 0, {}};
      std::vector<io::FinishedTake> finished;
      for (const auto& [track, path] : done.takes) finished.emplace_back(track, path.string());
      const std::size_t n = io::place_recording(engine, *pass, finished).size();
      if (pass->pass) {
        std::set<ids::TrackId> tracks;
        for (const auto& [t, _] : done.takes) tracks.insert(t);
        // The clips are spread over the tracks: 6 clips on 2 tracks are 3 takes. The max avoids
        // dividing by zero when no take came back.
        state.status = fmt::format("Loop-recorded {} take(s)", n / std::max<std::size_t>(tracks.size(), 1));
      } else {
        state.status = fmt::format("Recorded {} clip(s)", n);
      }
      punch.reset();
      // Makes the revision comparison in logic see a difference again, so the recorded clips are
      // autosaved soon after.
      autosaved_revision = 0;
      if (done.message) {
        log::warn(kLog, "recording: {}", *done.message);
        state.status = fmt::format("{} ({})", state.status, *done.message);
        record_reason = state.status;
      }
    }
  }
  silent_clock.reset();
  tr.playing = false;
  tr.recording = false;
  const auto& e = engine.session().edit;
  if (e.insertion_follows_playback) {
    // Through the engine's copy-on-write access: the shared snapshots of undo, the
    // player and autosave stay as they were; the revision rises, no undo step.
    auto& sel = engine.session_mut().edit.selection;
    sel.start = sel.end = tr.position;
  }
  if (engine.session().edit.scrolling == "after_playback") {
    const std::int64_t p = std::max<std::int64_t>(tr.position, 0);
    const std::int64_t v = engine.session().edit.zoom.scroll;
    const double width = std::max(static_cast<double>(timeline_x[1] - timeline_x[0]), 0.0);
    // The visible span in samples: 1000 points at 100 samples each show 100000 samples, so from a
    // scroll of 0 the position 100000 is just out of view. The lower limits keep a timeline not
    // yet laid out or a zero zoom from giving a negative or empty scale.
    const double w = width * std::max(engine.session().edit.zoom.samples_per_px, 0.01);
    // Converting a double beyond the range of int64 is undefined in C++, so a huge span is capped
    // before the cast.
    const std::int64_t len = w >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(w);
    if (p < v || p >= num::sat_add(v, len)) {
      json::Value params = json::Value::object();
      params["to"] = p;
      (void)engine.execute("view.scroll", params);
    }
  }
  scroll_follow.active = false;
}

// Does nothing when an input is open, has failed before, or there is no player to monitor through.
// Callers must therefore check recorder afterwards, as start_recording does.
void SoundApp::ensure_input() {
  if (recorder || input_failed || !player) return;
  auto r = record::Recorder::open_with(systems, state.audio);
  if (!r) {
    input_failed = true;
    state.status = "No audio input: " + r.error();
    return;
  }
  // The monitor is taken through the result before the next line moves the recorder out of it.
  player->set_input((*r)->monitor());
  recorder = std::move(*r);
}

void SoundApp::reconnect_audio() {
  // Done while the old recorder and player still exist, so a running take is finished and placed
  // before both are dropped.
  if (engine.transport().playing || engine.transport().recording) stop_play();
  if (player) player->close_editors();
  // The input is not reopened here. With input_failed cleared, logic opens it again if a track is
  // armed or monitored.
  recorder.reset();
  input_failed = false;
  player.reset();
  // What is there now: a server started after the program is opened too.
  refresh_audio_systems();
  player = playback::Player::with_config(systems, engine.snapshot(), state.audio);
  say_output_state();
}

namespace {
// The status line's sentence for a server or device that did not answer in time: its
// devices not listed, or no sound from it.
std::string not_answered_text(std::string_view system, std::string_view device, bool listing) {
  std::string who = devices::what_did_not_answer(system, device);
  if (listing) {
    who[0] = static_cast<char>(ascii::to_upper(who[0]));
    return fmt::format("{} did not answer within {} seconds; its devices are not listed.", who,
                       devices::kAnswerDeadline.count());
  }
  // ALSA is part of the system and not a server one can restart, hence the different verb.
  return fmt::format(
      "No audio output: {} did not answer within {} seconds, so sound is off. {} it, then use Reconnect audio device "
      "in Setup ▸ Playback Engine.",
      who, devices::kAnswerDeadline.count(), system == "ALSA" ? "Check" : "Restart");
}
}  // namespace

void SoundApp::refresh_audio_systems() {
  if (!seams.list_audio_systems) return;
  systems = seams.list_audio_systems();
  if (auto system = devices::unanswered(systems)) {
    state.status = not_answered_text(*system, {}, true);
    log::warn(kLog, "{}", state.status);
  }
}

// Goes from the most specific reason to the least: a device that did not answer, one that refused
// to start, then no output at all. The notice is tied to Cause::SoundOff, so logic can withdraw it
// once sound is back.
void SoundApp::say_why_silent() {
  if (!player || !player->silent()) return;
  if (!player->unanswered().empty())
    note_cause(Cause::SoundOff, not_answered_text(player->unanswered(), player->tried_device(), false));
  else if (!player->start_failure().empty())
    note_cause(Cause::SoundOff,
               fmt::format("No audio output: “{}” did not start ({}), so sound is off. Choose another device or use "
                           "Reconnect audio device in Setup ▸ Playback Engine.",
                           player->tried_device(), player->start_failure()));
  else
    note_cause(Cause::SoundOff,
               "No audio output: sound is off. Start an audio server or choose a device in Setup ▸ Playback Engine.");
  log::warn(kLog, "{}", state.status);
}

void SoundApp::say_output_state() {
  if (!player) return;
  if (player->silent()) {
    say_why_silent();
    return;
  }
  cause_gone(Cause::SoundOff);
  state.status = fmt::format("Sound is on: “{}” at {} Hz.", player->device_name(), player->sample_rate());
  log::info(kLog, "{}", state.status);
}

// Swaps the player for one on the new configuration, refusing during a recording because the
// recorder is dropped here without finishing its takes. The transport's playing flag is left as it
// is: if the new player is not playing, the next frame's logic notices and runs stop_play.
std::expected<void, std::string> SoundApp::apply_audio_config(const devices::AudioConfig& config) {
  if (engine.transport().recording) return std::unexpected("stop recording before changing the audio device");
  state.audio = config;
  // The new player is put where playback was, or at the selection start when stopped, so the
  // position logic reads from it does not jump.
  const std::int64_t keep =
      engine.transport().playing ? engine.transport().position : engine.session().edit.selection.start;
  if (player) {
    player->stop();
    player->close_editors();
  }
  recorder.reset();
  input_failed = false;
  player.reset();
  player = playback::Player::with_config(systems, engine.snapshot(), state.audio);
  player->locate(keep);
  say_output_state();
  return {};
}

void SoundApp::ui(Frame& f) {
  if (!fonts_ready) {
    f.request_repaint(0);
    return;
  }
  ui::View view(*this, f);
  // The windows drawn below register this frame's sampler drop zones.
  sampler_targets.clear();
  // Layers are drawn in the order of their enum values, so changing that order changes the drawing
  // order.
  for (std::size_t i = 0; i < ui::kLayers; ++i) {
    const auto layer = static_cast<ui::Layer>(i);
    if (drawn(layer, state, native_menu)) windows.run(layer, view);
  }
  // Which window comes in front matters only while the mix window is separate.
  if (!state.mix_separate) {
    front = {};
    front_asked.clear();
  }
  // Repaint table, first match wins.
  const double active = state.window == MainWindow::Mix ? 0.016 : 0.033;
  if (engine.transport().playing || (recorder && armed_or_monitoring())) f.request_repaint(active);
  else if (std::ranges::any_of(meter_displays, [](const auto& kv) { return kv.second.level[0] > 0.0001f; }))
    f.request_repaint(0.080);
  else if (pending_shots > 0) f.request_repaint(0);
}

}  // namespace zadoziv
