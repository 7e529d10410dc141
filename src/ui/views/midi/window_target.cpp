/*
 * Takes the clip id from the MIDI editor and fills in what the session finds for it; an id without
 * a clip still yields a target.
 */
#include "ui/views/midi/window_target.hpp"

#include "ui/views/midi/midi_editor.hpp"

namespace zadoziv::midi_windows {

std::optional<Target> target(const session::Session& s) {
  const auto id = midi_editor::target_clip(s);
  if (!id) return std::nullopt;
  Target t{*id};
  if (const auto ref = s.find_clip(*id)) {
    t.track = s.track(ref->track);
    t.clip = ref->clip;
    if (const auto* m = std::get_if<clip::MidiContent>(&ref->clip->content)) t.notes = &*m->sequence;
  }
  return t;
}

}  // namespace zadoziv::midi_windows
