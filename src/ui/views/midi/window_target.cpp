#include "ui/views/midi/window_target.hpp"

#include <algorithm>

#include "base/numeric.hpp"

namespace zadoziv::midi_windows {

namespace {

bool is_midi_track(const track::Track& t) {
  return t.kind == track::TrackKind::Midi || t.kind == track::TrackKind::Instrument;
}
bool selected(const session::Session& s, ids::TrackId id) {
  return std::ranges::find(s.edit.selected_tracks, id) != s.edit.selected_tracks.end();
}
std::int64_t end_of(const clip::Clip& c) { return num::sat_add(c.start, c.length); }

}  // namespace

const sequence::Sequence* Found::notes() const {
  const auto* m = clip ? std::get_if<clip::MidiContent>(&clip->content) : nullptr;
  return m ? &*m->sequence : nullptr;
}

std::optional<Found> find(const session::Session& s, ids::ClipId id) {
  for (const auto& t : s.tracks)
    if (const auto* p = t->active())
      for (const auto& c : p->clips)
        if (c.id == id) return Found{&*t, &c};
  return std::nullopt;
}

std::optional<ids::ClipId> target(const session::Session& s) {
  for (const auto id : s.edit.selected_clips)
    if (auto f = find(s, id); f && f->notes()) return id;
  const auto& sel = s.edit.selection;
  for (const auto& t : s.tracks)
    if (is_midi_track(*t) && selected(s, t->id))
      if (const auto* p = t->active())
        for (const auto& c : p->clips)
          if (sel.start < end_of(c) && (c.start <= sel.start || c.start < sel.end)) return c.id;
  for (const auto& t : s.tracks)
    if (is_midi_track(*t) && selected(s, t->id))
      if (const auto* p = t->active(); p && !p->clips.empty()) return p->clips.front().id;
  return std::nullopt;
}

}  // namespace zadoziv::midi_windows
