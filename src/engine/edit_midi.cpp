// MIDI consolidation: the MIDI clips of a range merged into one new clip.
#include "engine/edit_detail.hpp"

#include "base/try.hpp"

namespace zadoziv::edit {

// Works on trimmed copies from copy_range and collects their events in ticks relative to `start`.
// Muted clips and other content are skipped; if nothing remains, an empty clip spanning the range
// is still placed.
EditResult<bool> consolidate_midi(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t end) {
  const track::Track* t = s.track(track);
  if (!t || (t->kind != track::TrackKind::Midi && t->kind != track::TrackKind::Instrument)) return false;
  const std::string name = t->name;
  const std::int64_t base = detail::ticks(s, start);

  sequence::Sequence merged;
  for (const clip::Clip& c : copy_range(s, track, start, end)) {
    const auto* m = std::get_if<clip::MidiContent>(&c.content);
    if (c.muted || !m) continue;
    const std::int64_t at = num::sat_add(start, c.start);
    const std::int64_t offset = num::sat_sub(detail::ticks(s, at), base);
    // q is the clip's length in ticks, taken as a difference of two positions because the tempo
    // may change along the way. With base 960, a clip from tick 1440 to 1920 has offset 480 and q
    // 480; its note at 400 of length 200 lands at 880, cut to 80.
    const std::int64_t q = num::sat_sub(num::sat_sub(detail::ticks(s, num::sat_add(at, c.length)), base), offset);
    for (const auto& note : m->sequence->notes) {
      if (note.start < 0 || note.start >= q) continue;
      sequence::Note x = note;
      x.start = num::sat_add(note.start, offset);
      x.length = std::min(num::sat_sub(q, note.start), note.length);
      merged.notes.push_back(x);
    }
    for (const auto& e : m->sequence->ctrls) {
      if (e.tick < 0 || e.tick >= q) continue;
      merged.ctrls.push_back(e);
      merged.ctrls.back().tick = num::sat_add(e.tick, offset);
    }
  }
  // Stable sorting keeps events that compare equal in the order of their clips.
  std::stable_sort(merged.notes.begin(), merged.notes.end(), sequence::note_less);
  std::stable_sort(merged.ctrls.begin(), merged.ctrls.end(),
                   [](const sequence::CtrlEvent& a, const sequence::CtrlEvent& b) { return a.tick < b.tick; });

  ZADOZIV_TRY(const ids::ClipId id, detail::new_id(s));
  ZADOZIV_CHECK(place_clip(s, track, clip::Clip::midi(id, name, start, num::sat_sub(end, start), std::move(merged))));
  return true;
}

}  // namespace zadoziv::edit
