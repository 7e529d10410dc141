// Naming the chord of each bar of a range from the MIDI notes of the session: a
// duration-weighted pitch-class profile of the bar scored against twelve chord templates
// in twelve roots; one marker on ruler 2 per change of chord.

#include "base/numeric.hpp"
#include "commands/event_ops_detail.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <span>
#include <string>

namespace zadoziv::cmd::event_ops {

namespace {

using Value = json::Value;

// The intervals are semitones above the root, and only the first `count` are valid: a triad leaves
// the fourth slot at 0, which must not be read as a second root.
struct Template {
  std::string_view suffix;
  std::array<int, 4> intervals;
  int count;
};
// Order matters for ties: name_chord replaces its best only on a strictly higher score, so for one
// root the earlier row wins.
constexpr Template kTemplates[] = {
    {"", {0, 4, 7}, 3},          {"m", {0, 3, 7}, 3},         {"dim", {0, 3, 6}, 3},      {"aug", {0, 4, 8}, 3},
    {"sus2", {0, 2, 7}, 3},      {"sus4", {0, 5, 7}, 3},      {"7", {0, 4, 7, 10}, 4},    {"maj7", {0, 4, 7, 11}, 4},
    {"m7", {0, 3, 7, 10}, 4},    {"m7b5", {0, 3, 6, 10}, 4},  {"6", {0, 4, 7, 9}, 4},     {"m6", {0, 3, 7, 9}, 4},
};
constexpr std::string_view kNoteNames[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

// These caps bound one call: entries returned, bars analysed, and active notes summed over the
// bars. extract_chords stops at the first one reached and keeps what it has so far.
constexpr std::size_t kMaxEntries = 2000;
constexpr std::int64_t kMaxBars = 100000;
constexpr std::uint64_t kMaxVisits = 10000000;

// A note in session ticks with an exclusive end, already cut to the end of its clip.
struct Span {
  std::int64_t start, end;
  int pitch;
};

// The chord name of the notes sounding in the window, or none when fewer than three
// pitch classes sound.
std::optional<std::string> name_chord(std::span<const Span> active, std::int64_t from, std::int64_t to) {
  std::array<double, 12> weight{};
  // 128 lies above the MIDI pitch range, so the first overlapping note replaces it.
  int bass = 128;
  for (const Span& n : active) {
    const std::int64_t overlap = std::min(to, n.end) - std::max(n.start, from);
    if (overlap <= 0) continue;
    weight[static_cast<std::size_t>(n.pitch % 12)] += static_cast<double>(overlap);
    bass = std::min(bass, n.pitch);
  }
  if (std::ranges::count_if(weight, [](double w) { return w > 0; }) < 3) return std::nullopt;
  bass %= 12;
  double total = 0, most = 0;
  for (double w : weight) {
    total += w;
    most = std::max(most, w);
  }
  double best = 0;
  int best_root = -1;
  const Template* best_template = nullptr;
  for (int root = 0; root < 12; ++root) {
    for (const Template& t : kTemplates) {
      double in = 0;
      int missing = 0;
      for (int i = 0; i < t.count; ++i) {
        const double w = weight[static_cast<std::size_t>((root + t.intervals[static_cast<std::size_t>(i)]) % 12)];
        in += w;
        if (w <= 0) ++missing;
      }
      // Weight outside the chord counts against it, each silent chord tone costs 0.6 of the
      // strongest class, and larger chords pay slightly more. With C, E and G at 960 ticks each
      // over a C bass, "C" gets 2880 - 28.8 + 96 = 2947.2, while "C7" lacks its Bb and gets 2880 -
      // 576 - 38.4 + 96 = 2361.6.
      double score = in - (total - in) - 0.6 * missing * most - 0.01 * t.count * most;
      // The bass separates chords made of the same classes: C, E, G and A score alike as C6 and
      // Am7 until the lowest note picks one.
      if (root == bass) score += 0.1 * most;
      if (!best_template || score > best) {
        best = score;
        best_root = root;
        best_template = &t;
      }
    }
  }
  std::string name(kNoteNames[best_root]);
  name.append(best_template->suffix);
  if (bass != best_root) {
    name.push_back('/');
    name.append(kNoteNames[bass]);
  }
  return name;
}

}  // namespace

Result extract_chords(Engine& engine, const Value& params) {
  constexpr std::string_view id = "event.extract_chords";
  auto range = selection_ticks(engine, params, id);
  if (!range) return std::unexpected(range.error());
  auto listed = tracks_param(engine, id, params);
  if (!listed) return std::unexpected(listed.error());
  const session::Session& now = engine.session();
  const std::uint32_t rate = now.sample_rate.hz;
  const tempo::TempoMap& map = now.tempo;
  auto is_midi = [&](ids::TrackId t) {
    const zadoziv::track::Track* track = now.track(t);
    return track && holds_midi(track->kind);
  };
  std::vector<ids::TrackId> tracks;
  for (ids::TrackId t : *listed)
    if (is_midi(t)) tracks.push_back(t);
  // When the listed tracks include no MIDI or instrument track, the analysis falls back to all
  // such tracks of the session.
  if (tracks.empty())
    for (const auto& t : now.tracks)
      if (is_midi(t->id)) tracks.push_back(t->id);

  std::vector<Span> notes;
  for (ids::TrackId t : tracks) {
    const zadoziv::track::Playlist* list = now.track(t)->active();
    if (!list) continue;
    for (const zadoziv::clip::Clip& c : list->clips) {
      const auto* midi = std::get_if<zadoziv::clip::MidiContent>(&c.content);
      if (!midi) continue;
      // Clips sit in samples but their notes in ticks from the clip start, so both clip edges are
      // converted before the notes are placed and cut.
      const std::int64_t cs = map.samples_to_ticks(c.start, rate);
      const std::int64_t ce = map.samples_to_ticks(num::sat_add(c.start, c.length), rate);
      for (const sequence::Note& n : midi->sequence->notes) {
        const std::int64_t start = num::sat_add(cs, n.start);
        const std::int64_t end = std::min(ce, num::sat_add(start, n.length));
        if (start < end) notes.push_back({start, end, n.pitch});
      }
    }
  }
  // The bar loop takes notes through the single cursor `next`, which works only if they are
  // ordered by start.
  std::ranges::stable_sort(notes, {}, &Span::start);

  const std::int64_t S = range->start_tick, E = range->end_tick;
  Value entries = Value::array();
  std::vector<std::pair<std::int64_t, std::string>> requests;
  std::vector<Span> active;
  std::size_t next = 0;
  std::int64_t analysed = 0;
  std::uint64_t visits = 0;
  std::int64_t bar = map.bar_beat_at_tick(S).bar;
  for (;;) {
    const std::int64_t from = std::max(map.bar_start_tick(bar), S);
    const std::int64_t to = std::min(map.bar_start_tick(bar + 1), E);
    if (from >= E) break;
    while (next < notes.size() && notes[next].start < to) active.push_back(notes[next++]);
    // A note held over several bars stays active until its end, so each bar it crosses counts it.
    std::erase_if(active, [&](const Span& n) { return n.end <= from; });
    if (active.empty()) {
      if (next >= notes.size() || entries.size() >= kMaxEntries) break;
      // Skips silent bars by jumping to the bar of the next note; the `bar + 1` floor guarantees
      // progress.
      bar = std::max(bar + 1, map.bar_beat_at_tick(notes[next].start).bar);
      continue;
    }
    ++analysed;
    visits += active.size();
    if (auto name = name_chord(active, from, to)) {
      const std::int64_t at = map.tick_to_samples(from, rate);
      entries.push_back({{"at", at}, {"bar", bar}, {"chord", *name}});
      // Every named bar gets an entry, but a marker is requested only when the name differs from
      // the last one: C, C, F gives three entries and two markers. A bar without a name does not
      // break the run.
      if (requests.empty() || requests.back().second != *name) requests.emplace_back(at, *name);
    }
    if (entries.size() >= kMaxEntries || analysed >= kMaxBars || visits >= kMaxVisits) break;
    ++bar;
  }

  session::Session& s = engine.session_mut();
  for (auto& [at, name] : requests) {
    auto added = s.add_marker(name, markers::MarkerKind::Marker, at, at);
    if (!added) return fail(id, added.error().to_string());
    // add_marker returns only an id, so the new marker is looked up to set its ruler.
    for (markers::MemoryLocation& m : s.markers)
      if (m.id == *added) m.ruler = 2;
  }
  Value out = Value::object();
  out["chords"] = std::move(entries);
  out["markers"] = requests.size();
  return out;
}

}  // namespace zadoziv::cmd::event_ops
