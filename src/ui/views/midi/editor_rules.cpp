/*
 * Works out which clip the MIDI editor edits, where its notes lie on screen and what pointer and
 * keys do to them, keeping no state of its own. geometry() builds the record that the drawing and
 * hit rules share: tick_x() and row_top() map notes to points, and pencil_note() and
 * drag_offsets() go the other way. The selection is two parallel lists in MidiEditorState, note
 * indices and remembered values. select() fills both, shift_selection() changes the values when a
 * command moves the notes, and follow_selection() then uses them to find the notes at their new
 * indices.
 */
#include "ui/views/midi/editor_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

#include "base/numeric.hpp"
#include "model/session.hpp"

namespace zadoziv::midi_editor {

using num::round_i32;
using num::round_i64;
using num::sat_add;
using num::sat_mul;
using num::sat_sub;
using num::trunc_i64;

namespace {

bool is_midi_track(const track::Track& t) {
  return t.kind == track::TrackKind::Midi || t.kind == track::TrackKind::Instrument;
}

bool is_selected_track(const session::Session& s, ids::TrackId id) {
  return std::ranges::find(s.edit.selected_tracks, id) != s.edit.selected_tracks.end();
}

// A track without an active playlist counts as one without clips. The span views the playlist's
// own storage, so it must not outlive a change to the clips.
std::span<const clip::Clip> active_clips(const track::Track& t) {
  const track::Playlist* p = t.active();
  return p ? std::span<const clip::Clip>(p->clips) : std::span<const clip::Clip>();
}

}  // namespace

// Tries three choices in turn: the first selected clip with MIDI content, the first clip on a
// selected MIDI or instrument track that meets the edit selection, then the first clip of the
// first such track that has one.
std::optional<ids::ClipId> target_clip(const session::Session& s) {
  for (ids::ClipId id : s.edit.selected_clips)
    if (auto ref = s.find_clip(id); ref && std::holds_alternative<clip::MidiContent>(ref->clip->content)) return id;
  const auto& sel = s.edit.selection;
  for (const auto& t : s.tracks) {
    if (!is_midi_track(*t) || !is_selected_track(s, t->id)) continue;
    for (const clip::Clip& c : active_clips(*t)) {
      const std::int64_t end = sat_add(c.start, c.length);
      // The middle test lets an empty selection, a mere cursor, find its clip: at 100, a clip from
      // 100 to 200 is hit although 100 < 100 fails. A clip ending at 100 is not.
      if (sel.start < end && (c.start <= sel.start || c.start < sel.end)) return c.id;
    }
  }
  for (const auto& t : s.tracks)
    if (is_midi_track(*t) && is_selected_track(s, t->id) && !active_clips(*t).empty())
      return active_clips(*t).front().id;
  return std::nullopt;
}

// Goes by the session's track order, not by the order in which the tracks were selected.
std::optional<ids::TrackId> selected_midi_track(const session::Session& s) {
  for (const auto& t : s.tracks)
    if (is_midi_track(*t) && is_selected_track(s, t->id)) return t->id;
  return std::nullopt;
}

std::int64_t grid_step_ticks(const grid::GridValue& g) {
  if (g.kind != grid::GridValue::Kind::Note) return 240;
  static constexpr std::int64_t kTicks[] = {3840, 1920, 960, 480, 240, 120, 60};
  // The enum's value is the index, so its order must match this table, from 3840 down to 60.
  std::int64_t t = kTicks[static_cast<std::size_t>(g.note_value)];
  // A dotted 960 becomes 1440 and a triplet 960 becomes 640; with both set, 960 goes to 1440 and
  // back to 960.
  if (g.dotted) t += t / 2;
  if (g.triplet) t = t * 2 / 3;
  return std::max<std::int64_t>(t, 1);
}

// Both ends are converted and subtracted, because under a changing tempo the same number of
// samples covers different ticks depending on where the clip starts.
std::int64_t clip_span_ticks(const session::Session& s, const clip::Clip& c) {
  const std::uint32_t rate = s.sample_rate.hz;
  const std::int64_t a = s.tempo.samples_to_ticks(c.start, rate);
  const std::int64_t b = s.tempo.samples_to_ticks(sat_add(c.start, c.length), rate);
  return std::max<std::int64_t>(sat_sub(b, a), 1);
}

float Geometry::tick_x(std::int64_t tick) const {
  // Multiplied in double and narrowed last: a float cannot hold every whole tick above 16,777,216.
  return roll.min.x + static_cast<float>(static_cast<double>(tick) * points_per_tick);
}

float Geometry::row_top(int pitch, float scroll_y) const {
  // Pitch 127 is the top row. Unscrolled, pitch 60 starts (127 - 60) * 9 = 603 points below the
  // roll's top.
  return static_cast<float>(127 - pitch) * kRowHeight + roll.min.y - scroll_y;
}

// The roll loses 52 points of width and 90 of height to the regions around it. A panel 852 by 400
// gives a roll of 800 by 310 and 34 whole rows. At a width of 52, points_per_tick is 0, so the
// functions that divide by it must cope with infinite or NaN results.
Geometry geometry(gui::Rect p, std::int64_t span) {
  Geometry g;
  g.panel = p;
  g.header = {p.min, {p.max.x, p.min.y + kHeaderHeight}};
  g.keys = {{p.min.x, p.min.y + kHeaderHeight}, {p.min.x + 46, p.max.y - 68}};
  g.roll = {{p.min.x + 48, p.min.y + kHeaderHeight}, {p.max.x - 4, p.max.y - 68}};
  g.lane = {{p.min.x + 48, p.max.y - 64}, {p.max.x - 4, p.max.y - 2}};
  g.span = std::max<std::int64_t>(span, 1);
  g.points_per_tick = static_cast<double>(g.roll.width()) / static_cast<double>(g.span);
  g.rows = std::max(0, static_cast<int>(std::floor(g.roll.height() / kRowHeight)));
  return g;
}

float centred_scroll(std::span<const sequence::Note> notes, int rows) {
  int lo = 48, hi = 72;
  if (!notes.empty()) {
    // Starting from crossed limits makes the first note set both ends.
    lo = 127;
    hi = 0;
    for (const auto& n : notes) {
      lo = std::min<int>(lo, n.pitch);
      hi = std::max<int>(hi, n.pitch);
    }
  }
  // Without notes and with 34 rows: 127 - 17 - 60 = 50 rows, a scroll of 450, which puts pitch 60
  // 17 rows down. High notes can make this negative, so it still needs clamp_scroll(). The 9 must
  // stay equal to kRowHeight.
  return static_cast<float>((127 - rows / 2 - (lo + hi) / 2) * 9);
}

float clamp_scroll(float scroll_y, float h) {
  if (!std::isfinite(scroll_y)) scroll_y = 0;
  // A roll taller than all 128 rows would make the upper limit negative; the inner max holds it at
  // 0, so nothing scrolls.
  return std::min(std::max(scroll_y, 0.0f), std::max(kRollHeightAll - h, 0.0f));
}

std::vector<GridLine> grid_lines(std::int64_t span, std::int64_t step, double points_per_tick) {
  std::vector<GridLine> out;
  step = std::max<std::int64_t>(step, 1);
  const bool fine = static_cast<double>(step) * points_per_tick > 4.0;
  // The least common multiple keeps coarse lines on the grid: a step of 640 gives every bar, while
  // 1440 gives 11520, every third bar.
  std::int64_t every = fine ? step : std::lcm(step, kBarTicks);
  // Without the fine lines only the bar lines are left: the multiples of the step that
  // are multiples of a bar. Lines closer than a point apart are thinned to every other
  // one until they are not, so a clip of many thousand bars stays a few hundred lines.
  while (points_per_tick > 0 && static_cast<double>(every) * points_per_tick < 1.0 && every < span) every *= 2;
  for (std::int64_t t = 0; t <= span; t = sat_add(t, every)) {
    out.push_back({t, t % kBarTicks == 0});
    // With a span at the top of the range, t <= span would hold for ever, so the loop ends here.
    if (t == std::numeric_limits<std::int64_t>::max()) break;
  }
  return out;
}

gui::Rect note_rect(const Geometry& g, float scroll_y, const sequence::Note& n) {
  const float x0 = g.tick_x(n.start);
  // The widening goes to the right, so a short note still starts at its own tick.
  const float x1 = std::max(g.tick_x(sat_add(n.start, n.length)), x0 + 3);
  const float y = g.row_top(n.pitch, scroll_y);
  return {{x0, y}, {x1, y + kRowHeight}};
}

namespace {
// Edges included: a point on the right or bottom edge still hits.
bool holds(const gui::Rect& r, gui::Vec2 p) { return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y; }
}  // namespace

std::optional<std::size_t> hit_note(const Geometry& g, float scroll_y, std::span<const sequence::Note> notes,
                                    gui::Vec2 p) {
  // The test comes before the decrement, so the unsigned index runs from the last note to 0 and an
  // empty list is never entered.
  for (std::size_t i = notes.size(); i-- > 0;)
    if (holds(note_rect(g, scroll_y, notes[i]), p)) return i;
  return std::nullopt;
}

bool in_resize_zone(const Geometry& g, float scroll_y, const sequence::Note& n, gui::Vec2 p) {
  // Looks at the x position alone, so the caller must already know that the point is on the note.
  // A note drawn 3 points wide is resize zone throughout.
  return p.x > note_rect(g, scroll_y, n).max.x - 5;
}

std::vector<std::size_t> marquee_notes(const Geometry& g, float scroll_y, std::span<const sequence::Note> notes,
                                       gui::Vec2 a, gui::Vec2 b) {
  const float l = std::min(a.x, b.x), r = std::max(a.x, b.x), t = std::min(a.y, b.y), bt = std::max(a.y, b.y);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Uses the real tick span and not note_rect(), so the 3-point minimum width does not bring a
    // short note into the band.
    const float x0 = g.tick_x(notes[i].start), x1 = g.tick_x(sat_add(notes[i].start, notes[i].length));
    const float y0 = g.row_top(notes[i].pitch, scroll_y), y1 = y0 + kRowHeight;
    if (x1 >= l && x0 <= r && y1 >= t && y0 <= bt) out.push_back(i);
  }
  return out;
}

std::pair<std::int64_t, std::int32_t> drag_offsets(const Geometry& g, std::int64_t step, gui::Vec2 origin,
                                                    gui::Vec2 pointer) {
  const float ppt = static_cast<float>(g.points_per_tick);
  // With 0.2 points per tick and a step of 240, one step is 48 points: a drag of 70 gives 1.46,
  // rounded to one step or 240 ticks, and 80 gives two. A zero scale makes this infinite or NaN,
  // which counts as no move below.
  const float steps = (pointer.x - origin.x) / ppt / static_cast<float>(step);
  const float semis = (origin.y - pointer.y) / kRowHeight;
  const std::int64_t ticks = std::isfinite(steps) ? sat_mul(round_i64(steps), step) : 0;
  return {ticks, std::isfinite(semis) ? round_i32(semis) : 0};
}

sequence::Note dragged_note(const sequence::Note& n, const NoteDrag& drag, bool moves, bool resized,
                            std::int64_t step) {
  sequence::Note out = n;
  if (drag.mode == DragMode::Move && moves) {
    out.start = std::max<std::int64_t>(sat_add(n.start, drag.delta_ticks), 0);
    // Added in 64 bits so that a large offset cannot overflow before the clamp.
    out.pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(n.pitch + std::int64_t{drag.delta_semitones}, 0, 127));
  } else if (drag.mode == DragMode::Resize && resized) {
    // The shortest result is one step, or the note's own length if that is less. At a step of 240,
    // shrinking a 960 note by 960 leaves 240, while a 100-tick note stays at 100.
    out.length = std::max({sat_add(n.length, drag.delta_ticks), std::min(n.length, step), std::int64_t{1}});
  }
  return out;
}

PencilNote pencil_note(const Geometry& g, float scroll_y, std::int64_t step, gui::Vec2 p) {
  PencilNote out;
  // The inverse of row_top(): 604 points below the top of an unscrolled roll is row 67, pitch 60.
  const float row = std::floor((p.y - g.roll.min.y + scroll_y) / kRowHeight);
  out.pitch = static_cast<int>(std::clamp(127.0f - row, 0.0f, 127.0f));
  const double t = static_cast<double>(p.x - g.roll.min.x) / g.points_per_tick;
  const std::int64_t tick = std::isfinite(t) ? trunc_i64(t) : 0;
  // Rounds down to the step under the pointer, so tick 500 at a step of 240 starts at 480. The
  // step must not be 0; grid_step_ticks() gives at least 1.
  out.start = std::max<std::int64_t>(tick - tick % step, 0);
  return out;
}

std::pair<std::int64_t, std::int32_t> arrow_move(const ArrowKeys& k, std::int64_t step) {
  if (k.command || k.alt || k.ctrl) return {0, 0};
  const std::int32_t octave = k.shift ? 12 : 1;
  // Up wins over down when both are pressed, as right wins over left below. Shift turns a semitone
  // into an octave and switches off the sideways move.
  const std::int32_t semis = k.up ? octave : k.down ? -octave : 0;
  std::int64_t ticks = 0;
  if (!k.shift) ticks = k.right ? step : k.left ? -step : 0;
  return {ticks, semis};
}

// Leaves 2 points free at the top and bottom: a lane 62 points high has 58 usable.
LaneScale lane_scale(const Geometry& g) { return {g.lane.max.y - 2, g.lane.height() - 4}; }

std::optional<std::pair<std::size_t, std::uint8_t>> velocity_pick(const Geometry& g,
                                                                   std::span<const sequence::Note> notes,
                                                                   gui::Vec2 p) {
  std::optional<std::size_t> best;
  std::int64_t best_tenths = 0;
  float best_distance = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const float d = std::abs(g.tick_x(notes[i].start) - p.x);
    // Distances are compared in whole tenths of a point, so 3.14 and 3.12 tie and the earlier note
    // in the list wins, as it does for notes of one chord.
    const std::int64_t tenths = std::isfinite(d) ? trunc_i64(static_cast<double>(d) * 10.0) : std::numeric_limits<std::int64_t>::max();
    if (!best || tenths < best_tenths) {
      best = i;
      best_tenths = tenths;
      best_distance = d;
    }
  }
  // Written as a negated "less than" so that a NaN distance is refused too.
  if (!best || !(best_distance < 8.0f)) return std::nullopt;
  const LaneScale s = lane_scale(g);
  // A press 29 points above the baseline in a usable 58 gives 63.5, rounded to 64. The clamp below
  // keeps at least 1, since MIDI reads a note-on with velocity 0 as a note-off.
  const float v = std::round((s.baseline - p.y) / s.usable * 127.0f);
  return std::pair{*best, static_cast<std::uint8_t>(std::clamp(std::isfinite(v) ? v : 1.0f, 1.0f, 127.0f))};
}

gui::Color32 note_fill(std::array<std::uint8_t, 3> c, std::uint8_t velocity, bool selected) {
  if (selected) return gui::Color32::rgb(255, 255, 255);
  // Runs from 0.45 at velocity 0 to full colour at 127, so quiet notes stay visible; at velocity
  // 64 a channel of 200 becomes 145.
  const double k = 0.45 + 0.55 * velocity / 127.0;
  auto shade = [k](std::uint8_t x) { return static_cast<std::uint8_t>(std::clamp(x * k, 0.0, 255.0)); };
  return gui::Color32::rgb(shade(c[0]), shade(c[1]), shade(c[2]));
}

NoteKey key_of(const sequence::Note& n) { return {n.start, n.length, n.pitch, n.velocity}; }

void select(MidiEditorState& st, std::span<const sequence::Note> notes, std::span<const std::size_t> indices) {
  // Clears the lists before reading `indices`, so that span must not view st.selected_notes.
  clear_selection(st);
  std::vector<bool> taken(notes.size(), false);
  for (std::size_t i : indices) {
    if (i >= notes.size() || taken[i]) continue;
    taken[i] = true;
    st.selected_notes.push_back(i);
    st.selected_keys.push_back(key_of(notes[i]));
  }
}

void clear_selection(MidiEditorState& st) {
  st.selected_notes.clear();
  st.selected_keys.clear();
}

void follow_selection(MidiEditorState& st, std::span<const sequence::Note> notes) {
  // The loops below read both lists with one index, so their lengths must agree first.
  if (st.selected_keys.size() != st.selected_notes.size()) st.selected_keys.resize(st.selected_notes.size());
  bool all_hold = true;
  for (std::size_t k = 0; k < st.selected_notes.size() && all_hold; ++k) {
    const std::size_t i = st.selected_notes[k];
    all_hold = i < notes.size() && key_of(notes[i]) == st.selected_keys[k];
  }
  if (all_hold) return;
  // Some moved: look the others up by their values, each note claimed once. Those whose
  // index still holds their values claim it first.
  std::vector<bool> claimed(notes.size(), false);
  std::vector<bool> kept(st.selected_notes.size(), false);
  for (std::size_t k = 0; k < st.selected_notes.size(); ++k) {
    const std::size_t i = st.selected_notes[k];
    // This pass must finish before the search by value: with identical notes, one that moved could
    // otherwise claim the index of one that stayed.
    if (i < notes.size() && !claimed[i] && key_of(notes[i]) == st.selected_keys[k]) kept[k] = claimed[i] = true;
  }
  auto less = [](const NoteKey& a, const NoteKey& b) {
    return std::tie(a.start, a.pitch, a.length, a.velocity) < std::tie(b.start, b.pitch, b.length, b.velocity);
  };
  std::vector<std::pair<NoteKey, std::size_t>> by_key;
  by_key.reserve(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) by_key.emplace_back(key_of(notes[i]), i);
  // Equal notes are ordered by index, so duplicates are claimed from the lowest index up.
  std::ranges::sort(by_key, [&](const auto& a, const auto& b) { return less(a.first, b.first) || (!less(b.first, a.first) && a.second < b.second); });
  std::vector<std::size_t> indices;
  std::vector<NoteKey> keys;
  for (std::size_t k = 0; k < st.selected_notes.size(); ++k) {
    if (kept[k]) {
      indices.push_back(st.selected_notes[k]);
      keys.push_back(st.selected_keys[k]);
      continue;
    }
    const NoteKey& want = st.selected_keys[k];
    auto it = std::ranges::lower_bound(by_key, want, less, &std::pair<NoteKey, std::size_t>::first);
    // Steps over equal notes already claimed; it stops at a free one, at a different key or at the
    // end, which the next test tells apart.
    for (; it != by_key.end() && it->first == want; ++it)
      if (!claimed[it->second]) break;
    if (it == by_key.end() || !(it->first == want)) continue;  // gone: dropped
    claimed[it->second] = true;
    indices.push_back(it->second);
    keys.push_back(want);
  }
  st.selected_notes = std::move(indices);
  st.selected_keys = std::move(keys);
}

// Changes the remembered values alone and leaves the indices to follow_selection(). The limits
// match those of dragged_note(), so a note held at tick 0 or pitch 127 is remembered with the
// values its preview showed.
void shift_selection(MidiEditorState& st, std::int64_t ticks, std::int32_t semitones) {
  for (NoteKey& k : st.selected_keys) {
    k.start = std::max<std::int64_t>(sat_add(k.start, ticks), 0);
    k.pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(k.pitch + std::int64_t{semitones}, 0, 127));
  }
}

bool is_selected(const MidiEditorState& st, std::size_t index) {
  return std::ranges::find(st.selected_notes, index) != st.selected_notes.end();
}

}  // namespace zadoziv::midi_editor
