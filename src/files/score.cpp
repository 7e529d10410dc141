// Score settings in the edit state, and the layout of a session's MIDI into parts and
// measures.

#include "files/score.hpp"

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace zadoziv::score {

namespace {

// Turns a session's MIDI clips into notated parts, and keeps the score's settings as prefixed
// strings and values in the session's edit state. For the layout, clip notes are converted from
// samples and ticks to a grid of sixteenths, grouped into chords that never overlap, then cut at
// bar lines into tied items and rests. The bars are computed once, from the latest note end over
// the chosen tracks, and shared by the parts. The settings are read with defaults and limits, and
// cleaned when they are stored.
constexpr std::string_view kTitle = "score.title=";
constexpr std::string_view kComposer = "score.composer=";
constexpr std::string_view kHideNames = "score.hide_names";
constexpr std::string_view kBarsPerSystem = "score.bars_per_system";
constexpr std::size_t kMaxTextChars = 200;
constexpr std::int64_t kTicksPerSixteenth = 240;
// A bar of 4/4 in ticks, the bar length of a map without meter events.
constexpr std::int64_t kTicksPer44Bar = 3840;

// The text after `prefix` of the first flag that begins with it.
std::optional<std::string> flag_text(const session::EditState& edit, std::string_view prefix) {
  // Strings that begin with the prefix sort directly from it onward, so the first candidate
  // decides. Should several match, the smallest in set order wins.
  for (auto it = edit.flags.lower_bound(prefix); it != edit.flags.end() && it->starts_with(prefix); ++it)
    return it->substr(prefix.size());
  return std::nullopt;
}

// Control characters (U+0000-U+001F, U+007F-U+009F) removed, then cut to 200 characters.
std::string clean_text(std::string_view text) {
  std::string out;
  std::size_t count = 0;
  utf8::for_each_lossy(text, [&](char32_t cp) {
    // The limit counts code points kept, not bytes, so a multi-byte character is never split;
    // dropped controls don't use it up.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || count >= kMaxTextChars) return;
    utf8::append(out, cp);
    ++count;
  });
  return out;
}

// Rounds to the nearest sixteenth, halves up: tick 119 gives 0 and tick 120 gives 1. Negative
// ticks count as 0.
std::int64_t sixteenth_of(std::int64_t tick) { return num::sat_add(std::max<std::int64_t>(tick, 0), 120) / kTicksPerSixteenth; }

// The chord: a start and end in sixteenths and its pitches.
struct Chord {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::vector<std::uint8_t> pitches;
};

// Notes with the same start become one chord lasting as long as its longest note, with pitches
// ascending and duplicates removed. The result is sorted by start, which fill relies on.
std::vector<Chord> chords_of(std::span<const Note16> notes) {
  std::map<std::int64_t, Chord> by_start;
  for (const Note16& n : notes) {
    Chord& c = by_start[n.start];
    if (c.pitches.empty()) {
      c.start = n.start;
      c.end = n.end;
    }
    c.end = std::max(c.end, n.end);
    c.pitches.push_back(n.pitch);
  }
  std::vector<Chord> chords;
  chords.reserve(by_start.size());
  for (auto& [start, c] : by_start) {
    std::sort(c.pitches.begin(), c.pitches.end());
    c.pitches.erase(std::unique(c.pitches.begin(), c.pitches.end()), c.pitches.end());
    chords.push_back(std::move(c));
  }
  // Cuts each chord where the next begins, leaving a single voice: notes 0 to 8 and 4 to 6 become
  // chords 0 to 4 and 4 to 6.
  for (std::size_t i = 0; i + 1 < chords.size(); ++i) chords[i].end = std::min(chords[i].end, chords[i + 1].start);
  return chords;
}

// Greedy split of a length into the notated durations, longest first.
template <class F>
void split_duration(std::int64_t length, F&& piece) {
  // The final 1 ensures that the search succeeds for every positive length. A length of 11 splits
  // into 8 and 3, and 20 into 16 and 4.
  static constexpr std::array<std::int64_t, 8> kDurations{16, 12, 8, 6, 4, 3, 2, 1};
  while (length > 0) {
    const auto d = *std::find_if(kDurations.begin(), kDurations.end(), [&](std::int64_t x) { return x <= length; });
    length -= d;
    piece(static_cast<std::uint32_t>(d), length == 0);
  }
}

void add_rest(std::vector<Item>& items, std::int64_t length) {
  split_duration(length, [&](std::uint32_t d, bool) { items.push_back(Item{{}, d, false, false}); });
}

void add_chord(std::vector<Item>& items, const std::vector<std::uint8_t>& pitches, std::int64_t length, bool tied_from,
               bool tied_onward) {
  bool first = true;
  split_duration(length, [&](std::uint32_t d, bool last) {
    // Pieces of one chord are tied to each other, while the outer ends take the caller's ties. A
    // length of 5 with no outer ties gives a 4 tied onward and a 1 tied from it.
    items.push_back(Item{pitches, d, !last || tied_onward, !first || tied_from});
    first = false;
  });
}

// Bars count from 1, and frames are added until one reaches `last` (in sixteenths) or kMaxMeasures
// is hit. Each frame ends where the next starts, since both come from the same bar start.
std::vector<Frame> frames_of(const tempo::TempoMap& map, std::int64_t last) {
  auto bar_start = [&](std::int64_t bar) {
    if (map.meters.empty()) return num::sat_mul(bar - 1, kTicksPer44Bar);
    return map.bar_start_tick(bar);
  };
  std::vector<Frame> frames;
  for (std::int64_t k = 1; frames.size() < kMaxMeasures; ++k) {
    const std::int64_t start_tick = bar_start(k);
    const std::int64_t m0 = start_tick / kTicksPerSixteenth;
    const std::int64_t m1 = bar_start(k + 1) / kTicksPerSixteenth;
    // Stops when a bar covers no whole sixteenth on the grid, as when saturated bar starts no
    // longer grow.
    if (m1 - m0 <= 0) break;
    Frame f{m0, m1 - m0, 4, 4};
    if (!map.meters.empty()) {
      const tempo::MeterEvent m = map.meter_at(start_tick);
      f.beats = m.numerator;
      f.beat_type = m.denominator;
    }
    frames.push_back(f);
    if (m1 >= last) break;
  }
  return frames;
}

}  // namespace

ScoreSetup ScoreSetup::from_session(const session::Session& session) {
  const session::EditState& edit = session.edit;
  ScoreSetup s;
  // The session name stands in only when no title flag exists; a title stored as empty stays
  // empty.
  s.title = flag_text(edit, kTitle).value_or(session.name);
  s.composer = flag_text(edit, kComposer).value_or("");
  s.show_track_names = !edit.flag(kHideNames);
  // A NaN would pass through the clamp and make the integer cast undefined, so non-finite values
  // leave the default. Otherwise 0 becomes 1, 3.7 becomes 3 and 40 becomes 16.
  if (auto it = edit.values.find(kBarsPerSystem); it != edit.values.end() && std::isfinite(it->second))
    s.bars_per_system = static_cast<std::uint32_t>(std::clamp(it->second, 1.0, 16.0));
  return s;
}

void ScoreSetup::store(session::Session& session) const {
  session::EditState& edit = session.edit;
  // The text is part of the flag itself, so inserting a new title would not replace the old one,
  // and flag_text might then find the old one.
  std::erase_if(edit.flags, [](const std::string& f) { return f.starts_with(kTitle) || f.starts_with(kComposer); });
  edit.flags.insert(std::string(kTitle) + clean_text(title));
  edit.flags.insert(std::string(kComposer) + clean_text(composer));
  edit.values.insert_or_assign(std::string(kBarsPerSystem), static_cast<double>(std::clamp<std::uint32_t>(bars_per_system, 1, 16)));
  if (show_track_names) edit.flags.erase(std::string(kHideNames));
  else edit.flags.insert(std::string(kHideNames));
}

// The items of each measure add up to its frame's length. With frames of 16, a chord from 14 to 20
// gives rests of 12 and 2 and a chord of 2 tied onward, then in the next measure a tied chord of 4
// and a rest of 12.
std::vector<Measure> fill(std::span<const Frame> frames, std::span<const Note16> notes) {
  const std::vector<Chord> chords = chords_of(notes);
  std::vector<Measure> measures;
  measures.reserve(frames.size());
  // Chords are sorted and never overlap, so the first chord that can reach a frame only
  // moves forward from frame to frame.
  std::size_t first = 0;
  for (const Frame& f : frames) {
    const std::int64_t m0 = f.start;
    const std::int64_t m1 = num::sat_add(f.start, f.length);
    Measure m;
    m.beats = f.beats;
    m.beat_type = f.beat_type;
    while (first < chords.size() && chords[first].end <= m0) ++first;
    std::int64_t cursor = m0;
    for (std::size_t i = first; i < chords.size() && chords[i].start < m1; ++i) {
      const Chord& c = chords[i];
      if (c.end <= m0) continue;
      const std::int64_t from = std::max({c.start, m0, cursor});
      const std::int64_t to = std::min(c.end, m1);
      if (to <= from) continue;
      if (const std::int64_t at = std::max(c.start, m0); at > cursor) add_rest(m.items, at - cursor);
      add_chord(m.items, c.pitches, to - from, c.start < m0, c.end > m1);
      cursor = to;
    }
    if (cursor < m1) add_rest(m.items, m1 - cursor);
    measures.push_back(std::move(m));
  }
  return measures;
}

// Without a track list every MIDI or instrument track is taken; an empty list takes none. Parts
// follow session order, and a track without notes still becomes a part, filled with rests.
std::vector<Part> layout(const session::Session& session, const std::optional<std::vector<ids::TrackId>>& tracks) {
  const std::uint32_t rate = session.sample_rate.hz;
  std::vector<Part> parts;
  std::vector<std::vector<Note16>> part_notes;
  // Starting at 1 asks for a first bar even when there are no notes.
  std::int64_t last = 1;
  for (const auto& held : session.tracks) {
    const track::Track& t = *held;
    if (t.kind != track::TrackKind::Midi && t.kind != track::TrackKind::Instrument) continue;
    if (tracks && std::find(tracks->begin(), tracks->end(), t.id) == tracks->end()) continue;
    std::vector<Note16> notes;
    if (const track::Playlist* pl = t.active()) {
      for (const clip::Clip& c : pl->clips) {
        const auto* midi = std::get_if<clip::MidiContent>(&c.content);
        if (midi == nullptr || c.muted) continue;
        const std::int64_t s = session.tempo.samples_to_ticks(c.start, rate);
        const std::int64_t e = session.tempo.samples_to_ticks(num::sat_add(c.start, c.length), rate);
        for (const sequence::Note& n : midi->sequence->notes) {
          const std::int64_t tick = num::sat_add(s, n.start);
          // Note starts are relative to the clip. A note that starts outside the clip is dropped,
          // even if it would sound into it.
          if (tick < s || tick >= e || n.length <= 0) continue;
          const std::int64_t end = std::min(e, num::sat_add(tick, n.length));
          const std::int64_t start16 = sixteenth_of(tick);
          // Keeps short notes at least one sixteenth long: ticks 480 to 540 both round to 2, so
          // the end becomes 3.
          const std::int64_t end16 = std::max(sixteenth_of(end), start16 + 1);
          notes.push_back(Note16{start16, end16, n.pitch});
          last = std::max(last, end16);
        }
      }
    }
    Part p;
    p.name = t.name;
    if (!notes.empty()) {
      double sum = 0.0;
      for (const Note16& n : notes) sum += n.pitch;
      // The mean counts repeated notes each time: pitches 48, 60 and 62 average about 56.7, which
      // selects the bass clef.
      p.bass_clef = sum / static_cast<double>(notes.size()) < 57.0;
    }
    parts.push_back(std::move(p));
    part_notes.push_back(std::move(notes));
  }
  // Needs the final `last`, so it runs after all tracks are gathered; the parts then have equally
  // many measures.
  const std::vector<Frame> frames = frames_of(session.tempo, last);
  for (std::size_t i = 0; i < parts.size(); ++i) parts[i].measures = fill(frames, part_notes[i]);
  return parts;
}

}  // namespace zadoziv::score
