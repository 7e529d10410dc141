// Randomized edit sequences with fixed seeds: every operation, in both edit modes, on
// sessions with stretched and unstretched audio, MIDI and video clips, locked clips and
// automation lanes. After every step the session's invariants hold, locked clips have not
// moved, and the operations that keep material in place (separating, trimming, copying and
// pasting back, fading, healing) play each position from the same source position as
// before. Refused steps restore the session, as the engine does for a failed command.
// Also the round trips: separate then heal; make room then clear it with ripple.
#include "edit_fixture.hpp"

#include "commands/handler_util.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>

namespace zadoziv::edit_test {
namespace {

// Builds sessions from a seed and compares them before and after edits. run_sequence keeps one
// World for its whole run: a step draws an operation and its arguments, copies the session,
// applies the edit, then either restores the copy or checks the result against it. The switch sets
// flags telling which checks the operation must pass. The round-trip tests instead edit copies of
// a fresh World and compare whole clips and lanes. Draws within a sequence share one generator, so
// adding or removing a draw changes the steps after it.
constexpr double kStretches[] = {1.0, 1.0, 0.5, 1.5, 2.0};

// The sizes that build gives these lists are also written as draw limits: four sources in
// random_audio, four audio tracks and two MIDI tracks in run_sequence. Change them together.
struct World {
  session::Session s;
  std::vector<ids::TrackId> audio_tracks;
  std::vector<ids::TrackId> midi_tracks;
  std::vector<ids::TrackId> tracks;  // every track, including one that holds no clips
  std::vector<ids::SourceId> sources;
  ids::SourceId video;
};

// Both ends are included, and lo must not be above hi. The standard does not fix how the
// distribution uses the generator, so a seed repeats a sequence only with the same standard
// library.
std::int64_t uniform(std::mt19937_64& rng, std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}
bool chance(std::mt19937_64& rng, double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

// An unknown source gives 0 frames, so check_invariants fails a clip that names one: no read
// position from 0 up is below 0.
std::int64_t frames_of(const session::Session& s, ids::SourceId id) {
  for (const auto& src : *s.sources)
    if (src.id == id) return static_cast<std::int64_t>(src.frames);
  return 0;
}

// An audio clip that reads inside its source.
clip::Clip random_audio(World& w, std::mt19937_64& rng, std::int64_t start) {
  const ids::SourceId src = w.sources[static_cast<std::size_t>(uniform(rng, 0, 3))];
  const double stretch = kStretches[uniform(rng, 0, 4)];
  const std::int64_t frames = frames_of(w.s, src);
  std::int64_t length = uniform(rng, 1000, 60000);
  // The last sample of the clip reads (length - 1) / stretch frames after the offset. The largest
  // case is length 60000 at stretch 0.5: 59999 / 0.5 = 119998 frames.
  const auto reach = static_cast<std::int64_t>(std::ceil(static_cast<double>(length - 1) / stretch));
  // Leaves the last read at or before frame frames - 1. Sources have at least 300000 frames, well
  // over the largest reach, so the range is never empty.
  const std::int64_t offset = uniform(rng, 0, frames - 1 - reach);
  clip::Clip c = audio(w.s, "a", start, length, src, offset);
  c.stretch = stretch;
  // Each fade takes at most a quarter of the clip, so the two cannot meet.
  if (chance(rng, 0.3)) c.fade_in = {uniform(rng, 0, length / 4), clip::FadeShape::Linear, 0};
  if (chance(rng, 0.3)) c.fade_out = {uniform(rng, 0, length / 4), clip::FadeShape::EqualPower, 0};
  if (chance(rng, 0.2)) c.sync_point = uniform(rng, 0, length - 1);
  if (chance(rng, 0.2)) c.gain_db = -3.0f;
  if (chance(rng, 0.1)) c.gain_env = {{0, 0.0f}, {length / 2, -6.0f}};
  if (chance(rng, 0.06))
    c.edit_locked = true;
  else if (chance(rng, 0.06))
    c.time_locked = true;
  return c;
}

// Notes are placed without regard to the clip's length. At 120 bpm a clip of 5000 samples is 200
// ticks long, while notes start as late as tick 1500, so edits also meet notes beyond the clip's
// end.
clip::Clip random_midi(World& w, std::mt19937_64& rng, std::int64_t start) {
  sequence::Sequence seq;
  for (int i = 0; i < 6; ++i) {
    sequence::Note n;
    n.pitch = static_cast<std::uint8_t>(uniform(rng, 30, 90));
    n.start = uniform(rng, 0, 1500);
    n.length = uniform(rng, 10, 500);
    seq.notes.push_back(n);
  }
  // The notes were drawn in any order.
  seq.sort();
  clip::Clip c = midi(w.s, "m", start, uniform(rng, 5000, 60000), std::move(seq));
  if (chance(rng, 0.1)) c.muted = true;
  if (chance(rng, 0.08)) c.time_locked = true;
  return c;
}

World build(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  World w{make_session(), {}, {}, {}, {}, {}};
  session::Session& s = w.s;
  (void)s.tempo.set_tempo(3840, 90.0);
  (void)s.tempo.set_tempo(19200, 140.0);
  for (int i = 0; i < 4; ++i)
    w.sources.push_back(add_source(s, static_cast<std::uint64_t>(uniform(rng, 300000, 900000))));
  source::VideoSource v;
  // The video source draws from the same counter as clips and tracks, as check_invariants expects
  // ids to be unique across all of them.
  v.id = ids::SourceId(*ids::allocate(s.next_id));
  v.name = "movie";
  v.duration = 30.0;
  s.videos.push_back(v);
  w.video = v.id;

  for (int i = 0; i < 4; ++i) w.audio_tracks.push_back(add_track(s, track::TrackKind::Audio));
  w.midi_tracks.push_back(add_track(s, track::TrackKind::Midi));
  w.midi_tracks.push_back(add_track(s, track::TrackKind::Instrument));
  const ids::TrackId video_track = add_track(s, track::TrackKind::Video);
  const ids::TrackId aux = add_track(s, track::TrackKind::Aux);
  for (const auto& t : s.tracks) w.tracks.push_back(t->id);

  for (ids::TrackId t : w.audio_tracks) {
    std::int64_t at = uniform(rng, 0, 20000);
    for (int i = 0; i < 8; ++i) {
      clip::Clip c = random_audio(w, rng, at);
      // One time in five the next clip overlaps this one by up to 2000 samples. A clip of 1000
      // samples at 0 could then give -1000, which the next line raises to 0. This must be read
      // before c is moved from below.
      at = c.start + c.length + (chance(rng, 0.2) ? -uniform(rng, 1, 2000) : uniform(rng, 0, 30000));
      at = std::max<std::int64_t>(at, 0);
      add(s, t, std::move(c));
    }
  }
  for (ids::TrackId t : w.midi_tracks) {
    std::int64_t at = uniform(rng, 0, 20000);
    for (int i = 0; i < 6; ++i) {
      clip::Clip c = random_midi(w, rng, at);
      // Unlike the audio clips, these never overlap when laid out.
      at = c.start + c.length + uniform(rng, 0, 30000);
      add(s, t, std::move(c));
    }
  }
  for (int i = 0; i < 4; ++i) {
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = "v";
    // Clips of 100000 samples at 0, 200000, 400000 and 600000, so gaps and clips are equally long.
    c.start = i * 200000;
    c.length = 100000;
    c.content = clip::VideoContent{w.video, uniform(rng, 0, 400000)};
    add(s, video_track, c);
  }
  for (ids::TrackId t : w.tracks) {
    track::Track& tr = s.tracks[*s.track_index(t)].mut();
    // An overlap longer than the clip before it can put a clip ahead of its predecessor, and
    // check_invariants wants playlists in order of start, then id.
    tr.active_mut()->sort();
    // Every track gets both lanes, even the one without clips, so steps that move automation have
    // points to move. Values run from -1 to 0 in steps of 0.05.
    for (auto param : {automation::AutoParam::volume(), automation::AutoParam::pan(0)}) {
      auto& lane = tr.lane_mut(param);
      for (int i = 0; i < 30; ++i)
        lane.set_point(uniform(rng, 0, 1'200'000), static_cast<float>(uniform(rng, -20, 0)) / 20.0f);
    }
  }
  (void)aux;
  return w;
}

// ---------------------------------------------------------------------------
// Invariants.

std::int64_t end_of(const clip::Clip& c) { return c.start + c.length; }

// A clip in a failure message (streamed only when an expectation fails).
struct ClipAt {
  // Holds references only, so an instance must not outlive the string and the clip it was made
  // from.
  const std::string& where;
  const clip::Clip& c;
};
std::ostream& operator<<(std::ostream& os, const ClipAt& x) {
  return os << x.where << ": clip " << x.c.id.value << " [" << x.c.start << "," << end_of(x.c) << ")";
}

// Gathers the ids of sources, videos, tracks and the clips of all playlists, not just the active
// one, into one list. Sorting it puts duplicates side by side and the highest id last.
void check_invariants(const session::Session& s, const std::string& where) {
  std::vector<std::uint64_t> used;
  for (const auto& src : *s.sources) used.push_back(src.id.value);
  for (const auto& v : s.videos) used.push_back(v.id.value);
  for (const auto& t : s.tracks) {
    used.push_back(t->id.value);
    for (const auto& lane : t->automation)
      EXPECT_TRUE(std::is_sorted(lane.points->begin(), lane.points->end(),
                                 [](const auto& a, const auto& b) { return a.at < b.at; }))
          << where << ": lane points out of order";
    for (const auto& p : t->playlists) {
      EXPECT_TRUE(std::is_sorted(
          p.clips.begin(), p.clips.end(),
          [](const auto& a, const auto& b) { return a.start != b.start ? a.start < b.start : a.id < b.id; }))
          << where << ": playlist out of order on track " << t->name;
      for (const auto& c : p.clips) {
        used.push_back(c.id.value);
        const ClipAt what{where, c};
        EXPECT_GE(c.length, 1) << what;
        EXPECT_TRUE(c.fade_in.len >= 0 && c.fade_in.len <= c.length) << what << " fade-in " << c.fade_in.len;
        EXPECT_TRUE(c.fade_out.len >= 0 && c.fade_out.len <= c.length) << what << " fade-out " << c.fade_out.len;
        EXPECT_TRUE(c.sync_point >= 0 && c.sync_point < c.length) << what << " sync " << c.sync_point;
        if (const auto* a = std::get_if<clip::AudioContent>(&c.content)) {
          // The source position of the clip's last sample. With offset 1000, length 4001 and
          // stretch 2 it is 1000 + 4000 / 2 = 3000, so the source needs more than 3000 frames.
          const double last = static_cast<double>(a->offset) + static_cast<double>(c.length - 1) / c.stretch;
          EXPECT_GE(a->offset, 0) << what;
          EXPECT_LT(last, static_cast<double>(frames_of(s, a->source))) << what << " stretch " << c.stretch;
        }
      }
    }
  }
  std::sort(used.begin(), used.end());
  const auto twice = std::adjacent_find(used.begin(), used.end());
  // The message is built only when the expectation fails, that is when twice points at an element,
  // so reading it there is valid.
  EXPECT_EQ(twice, used.end()) << where << ": id " << *twice << " used twice";
  // The counter holds the next id to hand out, so it must be strictly greater than the highest one
  // in use.
  EXPECT_LT(used.back(), s.next_id) << where << ": the counter is not above every id";
}

// Locked clips (by id) that are still there stand where they stood, on the same track.
void check_locked_stayed(const session::Session& before, const session::Session& after, const std::string& where,
                         std::optional<ids::ClipId> except) {
  // Maps a locked clip's id to its track and start, from active playlists only. A locked clip that
  // is gone afterwards is not reported.
  std::map<std::uint64_t, std::pair<std::uint64_t, std::int64_t>> was;
  for (const auto& t : before.tracks)
    if (const auto* p = t->active())
      for (const auto& c : p->clips)
        if (c.edit_locked || c.time_locked) was.emplace(c.id.value, std::pair{t->id.value, c.start});
  for (const auto& t : after.tracks)
    if (const auto* p = t->active())
      for (const auto& c : p->clips) {
        auto it = was.find(c.id.value);
        // The excepted clip is the one the step trimmed by name, whose start may change although
        // it is locked.
        if (it == was.end() || (except && c.id == *except)) continue;
        EXPECT_EQ(it->second, (std::pair{t->id.value, c.start})) << where << ": locked clip " << c.id.value << " moved";
      }
}

// The source position a clip plays at a timeline position (its reading extended beyond
// its edges).
double reads(const clip::Clip& c, std::int64_t t) {
  // With offset 1000, stretch 2 and start 0, position 301 reads 1000 + 301 / 2 = 1150.5. The
  // fraction is kept, while a cut there stores the offset 1150.
  return static_cast<double>(offset(c)) + static_cast<double>(t - c.start) / c.stretch_factor();
}
std::optional<std::uint64_t> source_of(const clip::Clip& c) {
  if (const auto* a = std::get_if<clip::AudioContent>(&c.content)) return a->source.value;
  // The top bit keeps a video source from comparing equal to an audio source with the same number.
  if (const auto* v = std::get_if<clip::VideoContent>(&c.content)) return v->source.value + (1ull << 63);
  return std::nullopt;
}

// Every audio and video clip of the track plays, at each sampled position, what the clip
// with its id played there before (extended beyond its old edges), or what a clip that
// covered the position before played: exactly at stretch 1, otherwise less than `cuts`
// source samples earlier, each cut of a stretched clip rounding its offset down once.
void check_material(const session::Session& before, const session::Session& after, ids::TrackId track,
                    const std::string& where, int cuts) {
  const auto* bt = before.track(track);
  const auto* at = after.track(track);
  // A step may name no track at all, and then there is nothing to compare.
  if (!bt || !at || !bt->active() || !at->active()) return;
  for (const auto& c : at->active()->clips) {
    const auto src = source_of(c);
    if (!src) continue;
    // The start, a third, the middle and the last sample. A clip of one sample gives the same
    // position four times.
    for (std::int64_t t : {c.start, c.start + c.length / 3, c.start + c.length / 2, end_of(c) - 1}) {
      bool ok = false;
      double seen = 0;
      for (const auto& o : bt->active()->clips) {
        if (source_of(o) != src) continue;
        // The same id is accepted even where the old clip did not reach, which covers edges that
        // were pulled outwards. A piece with a new id needs an old clip that covered t.
        if (o.id != c.id && !(o.start <= t && t < end_of(o))) continue;
        seen = reads(o, t);
        if (c.stretch_factor() == 1.0 && o.stretch_factor() == 1.0) {
          // Whole numbers compare exactly when neither clip is stretched.
          ok = offset(o) + (t - o.start) == offset(c) + (t - c.start);
        } else {
          // A cut 301 samples into a clip at stretch 2 rounds 150.5 down to 150, a difference of
          // 0.5, which passes with cuts at 1.
          ok = std::fabs(reads(o, t) - reads(c, t)) < cuts;
        }
        if (ok) break;
      }
      EXPECT_TRUE(ok) << where << ": clip " << c.id.value << " at " << t << " reads " << reads(c, t) << ", before "
                      << seen;
    }
  }
}

// ---------------------------------------------------------------------------
// The steps.

enum class Op {
  Separate,
  Clear,
  Ripple,
  CopyPaste,
  CopyPasteBack,
  Place,
  Move,
  ShuffleMove,
  TrimStart,
  TrimEnd,
  TrimTo,
  TrimClip,
  Heal,
  MakeRoom,
  CreateFades,
  DeleteFades,
  Consolidate,
  Replace,
  Count
};

// Listed in the order of Op, whose values index this array. The assertion below catches a missing
// name but not two swapped ones. A new operation also widens the draw in run_sequence, so the
// fixed seeds then run other sequences.
constexpr const char* kOpNames[] = {"separate",     "clear",       "ripple",  "copy_paste", "copy_paste_back",
                                    "place",        "move",        "shuffle", "trim_start", "trim_end",
                                    "trim_to",      "trim_clip",   "heal",    "make_room",  "fades",
                                    "delete_fades", "consolidate", "replace"};
static_assert(std::size(kOpNames) == static_cast<std::size_t>(Op::Count));

// A run is counted before the operation starts, so refused steps and steps that found no clip to
// work on are included.
struct Stats {
  std::map<int, int> runs;
  int refused = 0;
  std::size_t most_clips = 0;
};

// Draws with replacement, so the same id can appear more than once and the edits must cope with
// repeats. The list is empty for an unknown track or one without clips.
std::vector<ids::ClipId> some_clips(const session::Session& s, std::mt19937_64& rng, ids::TrackId t, int n) {
  std::vector<ids::ClipId> out;
  const auto* tr = s.track(t);
  if (!tr || !tr->active() || tr->active()->clips.empty()) return out;
  const auto& clips = tr->active()->clips;
  for (int i = 0; i < n; ++i)
    out.push_back(clips[static_cast<std::size_t>(uniform(rng, 0, static_cast<std::int64_t>(clips.size()) - 1))].id);
  return out;
}

void run_sequence(std::uint64_t seed, int steps) {
  World w = build(seed);
  session::Session& s = w.s;
  // build uses the seed itself, so the steps draw from a different stream: seed 11 gives 87110
  // here.
  std::mt19937_64 rng(seed * 7919 + 1);
  Stats stats;
  check_invariants(s, "start");
  const auto clip_track = [&] {
    if (chance(rng, 0.02)) return ids::TrackId(1'000'000'007);  // names no track
    return w.tracks[static_cast<std::size_t>(uniform(rng, 0, static_cast<std::int64_t>(w.tracks.size()) - 1))];
  };
  for (int step = 0; step < steps; ++step) {
    const auto op = static_cast<Op>(uniform(rng, 0, static_cast<int>(Op::Count) - 1));
    const bool shuffle = chance(rng, 0.5);
    s.edit.automation_follows_edit = !chance(rng, 0.2);
    // Reaches 50000 samples past the last clip, so edits in empty space are tried too. The lower
    // bound of 1 covers a session with no content.
    const std::int64_t span = std::max<std::int64_t>(s.content_end(), 1) + 50000;
    const std::int64_t p = uniform(rng, 0, span);
    const std::int64_t q = p + uniform(rng, 1, 120000);
    const ids::TrackId t = clip_track();
    const std::string where = fmt::format("seed {} step {} {}", seed, step, kOpNames[static_cast<int>(op)]);
    // Serves both as the state to return to after a refusal and as the baseline for the checks.
    const session::Session before = s;
    // Set by the operations that must leave each position playing the same source material. cuts
    // is the tolerance handed to check_material, and locked_may_move switches off the check on
    // locked clips.
    bool material = false;
    int cuts = 1;
    bool locked_may_move = false;
    std::optional<ids::ClipId> trimmed;
    std::optional<edit::EditError> error;
    // Tests whether r holds a value, not what the value is: a false from consolidate_midi or a
    // count of 0 is a normal result, not a refusal.
    const auto keep = [&](auto r) {
      if (!r) error = r.error();
    };
    ++stats.runs[static_cast<int>(op)];

    switch (op) {
      case Op::Separate:
        keep(edit::separate_at(s, t, p));
        material = true;
        break;
      case Op::Clear:
        keep(edit::clear_range(s, t, p, q, shuffle));
        break;
      case Op::Ripple: {
        const auto r = edit::ripple(s, t, p, uniform(rng, -80000, 80000));
        // Passes on what ripple really did, not what was asked for. A ripple of -1000 whose first
        // clip starts at 400 applies only -400, and the automation must move by the same amount.
        edit::follow_automation(s, t, p, r.applied, r.limit);
        break;
      }
      case Op::CopyPaste: {
        const ids::TrackId to = clip_track();
        const auto list = edit::copy_range(s, t, p, q);
        const auto* from = s.track(t);
        const auto* dest = s.track(to);
        // Pastes only between tracks of one kind. Either pointer is null when the draw named no
        // track.
        if (from && dest && from->kind == dest->kind)
          keep(edit::paste(s, to, uniform(rng, 0, span), list, q - p, shuffle));
        break;
      }
      case Op::CopyPasteBack:
        keep(edit::paste(s, t, p, edit::copy_range(s, t, p, q), q - p, false));
        material = true;
        cuts = 2;  // a copy cut at the range start, then by a later copy it overlapped
        break;
      case Op::Place: {
        const ids::TrackId to = w.audio_tracks[static_cast<std::size_t>(uniform(rng, 0, 3))];
        keep(edit::place_clip(s, to, random_audio(w, rng, p)));
        break;
      }
      case Op::Move:
      case Op::ShuffleMove: {
        auto ids = some_clips(s, rng, t, static_cast<int>(uniform(rng, 1, 3)));
        // Clips from a second track make the move span lanes, possibly of different kinds.
        // destinations may then find no mapping, and the step ends without a change.
        if (chance(rng, 0.3)) {
          auto more = some_clips(s, rng, clip_track(), 2);
          ids.insert(ids.end(), more.begin(), more.end());
        }
        if (ids.empty()) break;
        const auto map = edit::destinations(s, ids, t, chance(rng, 0.5) ? t : clip_track());
        if (!map) break;
        std::int64_t distance = uniform(rng, -100000, 100000);
        // There is no anchor when every listed clip is locked or missing; the distance then stays
        // as drawn.
        if (const clip::Clip* anchor = edit::first_movable(s, ids); anchor && chance(rng, 0.5)) {
          s.edit.grid = grid::GridValue::note(grid::NoteValue::Quarter);
          distance = edit::grid_delta(s, *anchor, distance, chance(rng, 0.5));
        }
        if (op == Op::Move)
          keep(edit::move_clips(s, ids, distance, *map));
        else
          keep(edit::shuffle_clips(s, ids, distance, *map));
        break;
      }
      case Op::TrimStart:
        edit::trim_start_to(s, t, p);
        material = true;
        // Trimming a start changes the clip's start, which the check on locked clips would take
        // for a move. TrimEnd leaves starts alone, so it keeps that check.
        locked_may_move = true;
        break;
      case Op::TrimEnd:
        edit::trim_end_to(s, t, p);
        material = true;
        break;
      case Op::TrimTo:
        edit::trim_to(s, t, p, q);
        material = true;
        locked_may_move = true;
        break;
      case Op::TrimClip: {
        const auto ids = some_clips(s, rng, t, 1);
        if (ids.empty()) break;
        const auto* c = edit_test::find(s, ids[0]);
        const std::int64_t mid = c->start + c->length / 2;
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> end;
        if (chance(rng, 0.6)) start = mid + uniform(rng, -80000, 40000);
        // An end is always drawn when there is no start, so at least one edge is given. The two
        // ranges overlap, so the start can also land after the end.
        if (!start || chance(rng, 0.6)) end = mid + uniform(rng, -40000, 80000);
        trimmed = ids[0];
        const auto r = edit::trim_clip(s, ids[0], start, end, shuffle);
        // With shuffle on, the trim may shift clips along the timeline, so positions are compared
        // only without it.
        material = !shuffle;
        if (r) {
          EXPECT_EQ(*r, *edit_test::find(s, ids[0])) << where;
        }
        break;
      }
      case Op::Heal:
        edit::heal(s, t, p, q);
        material = true;
        break;
      case Op::MakeRoom:
        keep(edit::make_room(s, t, p, uniform(rng, 0, 60000)));
        break;
      case Op::CreateFades:
        edit::create_fades(s, t, p, q, static_cast<clip::FadeShape>(uniform(rng, 0, 4)));
        material = true;
        locked_may_move = true;
        break;
      case Op::DeleteFades:
        // Three times in ten both ends are p, which tries a single position instead of a range.
        edit::delete_fades(s, t, p, chance(rng, 0.3) ? p : q);
        locked_may_move = true;
        break;
      case Op::Consolidate:
        keep(edit::consolidate_midi(s, w.midi_tracks[static_cast<std::size_t>(uniform(rng, 0, 1))], p, q));
        break;
      case Op::Replace: {
        const auto ids = some_clips(s, rng, t, 1);
        if (ids.empty()) break;
        // A copy, since the clip in the session is about to be replaced by this one under the same
        // id.
        clip::Clip c = *edit_test::find(s, ids[0]);
        if (c.edit_locked || c.time_locked) break;
        c.start = std::max<std::int64_t>(0, c.start + uniform(rng, -50000, 50000));
        keep(cmd::handler_util::replace_clip(s, t, c.id, c));
        break;
      }
      case Op::Count:
        break;
    }

    if (error) {  // a refused command leaves the session as it was
      // Only these two refusals are expected here. Running out of ids, for example, would fail the
      // test.
      EXPECT_TRUE(error->kind() == edit::EditError::Kind::InsideCrossfade ||
                  error->kind() == edit::EditError::Kind::NoRoom)
          << where << ": " << error->to_string();
      ++stats.refused;
      s = before;
      continue;
    }
    check_invariants(s, where);
    if (!locked_may_move) check_locked_stayed(before, s, where, trimmed);
    if (material) check_material(before, s, t, where, cuts);
    std::size_t n = 0;
    for (const auto& tr : s.tracks) n += tr->active() ? tr->active()->clips.size() : 0;
    stats.most_clips = std::max(stats.most_clips, n);
    // Stops at the first failing step, since later ones would start from a session already known
    // to be wrong.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "stopping " << where;
      return;
    }
  }
  std::string runs;
  for (const auto& [op, n] : stats.runs) runs += fmt::format(" {} {},", kOpNames[op], n);
  // Drops the last comma. At least one step must have run, or the string would be empty.
  runs.pop_back();
  fmt::print("seed {}: {} steps, {} refused (the engine's restore), at most {} clips; steps:{}\n", seed, steps,
             stats.refused, stats.most_clips, runs);
}

TEST(EditRandom, SequenceSeed11) { run_sequence(11, 10000); }
TEST(EditRandom, SequenceSeed2024) { run_sequence(2024, 10000); }
TEST(EditRandom, SequenceSeed77777) { run_sequence(77777, 10000); }

// ---------------------------------------------------------------------------
// Round trips.

TEST(EditRandom, SeparateThenHealRestoresTheClip) {
  int tried = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    World w = build(seed);
    std::mt19937_64 rng(seed);
    for (ids::TrackId t : w.audio_tracks) {
      // Walks the clips of w.s while the edits go to the copy x, so c stays valid throughout.
      for (const auto& c : clips(w.s, t)) {
        // A clip that overlaps another: its pieces need not be neighbours for heal.
        if (std::any_of(clips(w.s, t).begin(), clips(w.s, t).end(), [&](const clip::Clip& o) {
              return o.id != c.id && o.start < end_of(c) && c.start < end_of(o);
            }))
          continue;
        // Both pieces keep the fades and the sync point whole.
        const std::int64_t lo = std::max<std::int64_t>({c.fade_in.len, c.sync_point, 0}) + 1;
        // The right piece needs room for the whole fade-out and at least one sample. A clip of
        // 4000 with a fade-in of 800, a fade-out of 500 and its sync point at 0 is cut between 801
        // and 3500.
        const std::int64_t hi = c.length - std::max<std::int64_t>(c.fade_out.len, 1);
        // Happens, for example, when the sync point is the clip's last sample.
        if (lo > hi) continue;
        const std::int64_t at = c.start + uniform(rng, lo, hi);
        session::Session x = w.s;
        if (edit::heal(x, t, at, at) != 0) continue;  // something already joins there
        x = w.s;
        ASSERT_TRUE(edit::separate_at(x, t, at));
        ASSERT_GE(edit::heal(x, t, at, at), 1u);
        x.next_id = w.s.next_id;
        // Compares whole clips, so the healed clip must have its old id, length, offset and fades
        // back.
        EXPECT_EQ(clips(x, t), clips(w.s, t)) << "seed " << seed << " clip " << c.id.value << " at " << at;
        ++tried;
      }
    }
  }
  // Guards against the skips above leaving almost nothing tested; 40 seeds with 4 tracks of 8
  // clips give 1280 candidates.
  EXPECT_GT(tried, 400);
}

// Making room of N at P and clearing [P, P + N) with ripple gives back the track and its
// automation (with the clip that straddled P cut there). When no clip reaches past P,
// nothing can ripple back left, so the automation after P stays N later: a ripple only
// moves automation as far as it moves clips.
TEST(EditRandom, MakeRoomThenClearWithRippleRestoresTheTrack) {
  int full = 0;
  int after_last = 0;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    World w = build(seed);
    std::mt19937_64 rng(seed);
    for (ids::TrackId t : w.audio_tracks) {
      session::Session x = w.s;
      // A locked clip stops a ripple, and the clips after it would then not come back.
      for (auto& c : x.tracks[*x.track_index(t)].mut().active_mut()->clips) c.edit_locked = c.time_locked = false;
      const std::int64_t end = x.content_end();
      const std::int64_t p = uniform(rng, 0, end + 20000);
      const std::int64_t n = uniform(rng, 1, 100000);
      session::Session expected = x;
      // Both copies start from the same id counter, so the piece cut off at p gets the same id in
      // each and the clips can be compared whole.
      ASSERT_TRUE(edit::separate_at(expected, t, p));
      ASSERT_TRUE(edit::make_room(x, t, p, n));
      ASSERT_TRUE(edit::clear_range(x, t, p, p + n, true));
      EXPECT_EQ(clips(x, t), clips(expected, t)) << "seed " << seed;
      const auto& tr = *x.track(t);
      // Looks at the clips after the cut: one that straddled p has left a piece starting exactly
      // at p, which counts.
      const bool reaches = std::any_of(clips(expected, t).begin(), clips(expected, t).end(),
                                       [&](const clip::Clip& c) { return c.start >= p; });
      if (reaches) {
        EXPECT_EQ(tr.automation, expected.track(t)->automation) << "seed " << seed;
        ++full;
      } else {
        for (std::size_t i = 0; i < tr.automation.size(); ++i) {
          const auto& got = *tr.automation[i].points;
          const auto& want = *expected.track(t)->automation[i].points;
          ASSERT_EQ(got.size(), want.size());
          // With p at 1000 and n at 500, a point at 1200 is expected at 1700, while one at 900
          // stays where it was.
          for (std::size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k].at, want[k].at >= p ? want[k].at + n : want[k].at);
        }
        ++after_last;
      }
    }
  }
  // Both counts are checked so that neither branch can go untested unnoticed.
  EXPECT_GT(full, 50);
  EXPECT_GT(after_last, 0);
}

}  // namespace
}  // namespace zadoziv::edit_test
