// The MIDI Keyboard: key geometry, the hit test and step entry through "midi.note_add"
// and "transport.locate".

#include "ui/views/midi/midi_keyboard.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/midi/window_target.hpp"

namespace zadoziv::windows {

// Adding 12 before the second modulo keeps the result in 0 to 11 for negative pitches too.
bool is_black_key(int pitch) {
  switch (((pitch % 12) + 12) % 12) {
    case 1: case 3: case 6: case 8: case 10: return true;
    default: return false;
  }
}

// Two passes over the same pitches fill the array, white keys first, because both the drawing and
// key_at rely on the black keys coming last. The 28 white keys share the width equally, each drawn
// one point narrower to leave a gap.
std::array<PianoKey, kKeyCount> keyboard_keys(gui::Rect area) {
  std::array<PianoKey, kKeyCount> keys{};
  const float k = area.width() / 28.0f;
  const float top = area.min.y;
  const float bottom = area.max.y;
  std::size_t at = 0;
  int whites = 0;
  for (int p = kLowestKey; p < kLowestKey + kKeyCount; ++p) {
    if (is_black_key(p)) continue;
    const float x = area.min.x + static_cast<float>(whites++) * k;
    keys[at++] = {p, false, {{x, top}, {x + k - 1, bottom}}};
  }
  whites = 0;
  for (int p = kLowestKey; p < kLowestKey + kKeyCount; ++p) {
    if (!is_black_key(p)) {
      ++whites;
      continue;
    }
    // Here whites counts the white keys to the left, so the black key is centred on the boundary
    // after them. With an area 560 wide starting at 0, k is 20 and pitch 49 spans 14 to 26, around
    // the boundary at 20.
    const float x = area.min.x + static_cast<float>(whites) * k - 0.3f * k;
    keys[at++] = {p, true, {{x, top}, {x + 0.6f * k, top + 0.6f * area.height()}}};
  }
  return keys;
}

// The search does not stop at the first hit: where a black key overlaps a white one, the later,
// black entry replaces it.
std::optional<int> key_at(const std::array<PianoKey, kKeyCount>& keys, gui::Vec2 at) {
  std::optional<int> hit;
  for (const auto& key : keys)
    if (at.x >= key.rect.min.x && at.x <= key.rect.max.x && at.y >= key.rect.min.y && at.y <= key.rect.max.y)
      hit = key.pitch;
  return hit;
}

std::optional<StepNote> step_note(const session::Session& s, int pitch) {
  const auto target = midi_windows::target(s);
  if (!target) return std::nullopt;
  const std::int64_t clip_start = target->clip ? target->clip->start : 0;
  const std::int64_t insertion = s.edit.selection.start;
  const std::uint32_t rate = s.sample_rate.hz;
  // Both positions are converted from the start of the session and then subtracted, because a
  // sample distance has no fixed length in ticks when the tempo changes. An insertion point before
  // the clip gives a negative result, which becomes 0 below.
  const std::int64_t from = s.tempo.samples_to_ticks(insertion, rate) - s.tempo.samples_to_ticks(clip_start, rate);
  return StepNote{target->id.value, pitch, std::max<std::int64_t>(from, 0), insertion};
}

// The step is added in ticks, since its length in samples depends on the tempo: at 120 beats a
// minute and 48000 Hz an eighth note is 12000 samples.
std::int64_t next_insertion(const session::Session& s, std::int64_t insertion) {
  const std::uint32_t rate = s.sample_rate.hz;
  return s.tempo.tick_to_samples(s.tempo.samples_to_ticks(insertion, rate) + kStepTicks, rate);
}

void midi_keyboard(SoundApp& app, gui::Ui& ui) {
  const float width = std::max(ui.available_size().x, 400.0f);
  const gui::Response r = ui.allocate({width, 80}, gui::Sense::clicking(), ui.id().with("midi_keyboard"));
  // Drawing and hit test share these rectangles, so a click finds the key that is seen there.
  const auto keys = keyboard_keys(r.rect);
  const auto p = ui.painter();
  for (const auto& key : keys)
    p.rect_filled(key.rect, gui::Rounding::same(2),
                  key.black ? gui::Color32::rgb(20, 20, 20) : gui::Color32::rgb(235, 235, 235));
  ui.label_wrapped("Click keys to step-enter notes into the selected MIDI clip at the insertion point.");
  if (!r.clicked) return;
  const auto pointer = ui.ctx().pointer_pos();
  if (!pointer) return;
  const auto pitch = key_at(keys, *pointer);
  if (!pitch) return;
  // Read before the note is added; its insertion is the base for the move afterwards, whatever the
  // command does to the selection.
  const auto step = step_note(app.engine.session(), *pitch);
  if (!step) return;
  (void)app.run("midi.note_add", json::Box{{"clip", step->clip},
                                           {"pitch", step->pitch},
                                           {"start_ticks", step->start_ticks},
                                           {"length_ticks", kStepTicks}});
  (void)app.run("transport.locate", json::Box{{"at", next_insertion(app.engine.session(), step->insertion)}});
}

}  // namespace zadoziv::windows
