/*
 * Builds the sessions command tests start from and checks the structural rules a session must
 * keep. The rich session begins as the demo session, has its audio shortened, and then gains
 * tracks, a MIDI clip, a second playlist, a marker and a group; it is built once and handed out by
 * value. New clips and groups take their ids from the session's own counter, and broken_invariant
 * relies on that when it walks everything that has an id and returns the first breach as text.
 */
#include "support/cmd_sessions.hpp"

#include "files/demo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace zadoziv::testing {

namespace {

// Frames each source of the rich session keeps: saves and bounces of it stay quick.
constexpr std::uint64_t kRichFrames = 24000;

// Cuts every source to its first kRichFrames frames and the clips to what remains (a
// clip starting past that reads from the source's start).
void shorten_audio(session::Session& s) {
  for (source::Source& src : s.sources.mut()) {
    auto audio = s.pool.get(src.id);
    // A source with no audio in the pool keeps its frame count as well.
    if (!audio) continue;
    // The cut is made on a copy and stored under the same source id, so the clips' references
    // still hold.
    buffer::AudioBuffer cut = audio->copy();
    // The minimum matters because resize would also lengthen: a channel of 10000 frames stays at
    // 10000 instead of being padded to 24000.
    for (auto& ch : cut.channels) ch.resize(std::min<std::size_t>(ch.size(), kRichFrames));
    src.frames = std::min<std::uint64_t>(src.frames, kRichFrames);
    s.pool.insert(src.id, std::make_shared<source::SourceAudio>(source::SourceAudio::build(std::move(cut))));
  }
  for (auto& t : s.tracks) {
    if (t->kind != track::TrackKind::Audio) continue;
    for (auto& p : t.mut().playlists) {
      for (auto& c : p.clips)
        if (auto* a = std::get_if<clip::AudioContent>(&c.content)) {
          // Must come before the length is worked out: with an offset of 30000 the remainder would
          // be 24000 - 30000, a negative length. Reset to 0, the clip may use up to 24000 frames.
          if (a->offset >= static_cast<std::int64_t>(kRichFrames)) a->offset = 0;
          // An offset of 20000 leaves 4000 frames, so a length of 48000 becomes 4000.
          c.length = std::min<std::int64_t>(c.length, static_cast<std::int64_t>(kRichFrames) - a->offset);
          // The fades follow the new length, or they could run past the end of the shortened clip.
          c.fade_in.len = std::min(c.fade_in.len, c.length);
          c.fade_out.len = std::min(c.fade_out.len, c.length);
        }
    }
  }
}

}  // namespace

// Declared ahead because rich_session, defined above it, calls it.
static session::Session make_rich_session();

session::Session empty_session() { return session::Session::make("Empty", 48000); }

session::Session rich_session() {
  // Built once per process; copies share the decoded audio.
  static const session::Session built = make_rich_session();
  // Returned by value, so a test can change its session without touching the one kept here.
  return built;
}

static session::Session make_rich_session() {
  session::Session s = demo::cached_demo_session();
  s.name = "Rich";
  shorten_audio(s);
  using Kind = mixer::ChannelFormat::Kind;
  const auto add = [&](track::TrackKind kind, Kind format, std::string_view name) {
    return *s.add_track(kind, format, name);
  };
  const ids::TrackId midi = add(track::TrackKind::Midi, Kind::Mono, "Keys MIDI");
  const ids::TrackId vca = add(track::TrackKind::Vca, Kind::Mono, "VCA");
  const ids::TrackId folder = add(track::TrackKind::Folder, Kind::Stereo, "Folder");
  const ids::TrackId member = add(track::TrackKind::Audio, Kind::Stereo, "In Folder");
  (void)add(track::TrackKind::Video, Kind::Stereo, "Video");
  (void)vca;

  // Membership is stored on the child, as the id of its folder; broken_invariant follows the same
  // field upwards.
  for (auto& t : s.tracks)
    if (t->id == member) t.mut().folder = folder;

  // A MIDI clip with a few notes.
  for (auto& t : s.tracks) {
    if (t->id != midi) continue;
    clip::Clip c;
    // Allocating moves next_id on, which keeps the id unique and below the counter.
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = "Riff";
    c.start = 0;
    c.length = 96000;
    sequence::Sequence seq;
    // Pitches 60 to 63 start at 0, 960, 1920 and 2880. Each lasts 480, so a gap of 480 follows
    // before the next note.
    for (int i = 0; i < 4; ++i) {
      sequence::Note n;
      n.pitch = static_cast<std::uint8_t>(60 + i);
      n.start = i * 960;
      n.length = 480;
      seq.notes.push_back(n);
    }
    c.content = clip::MidiContent{std::move(seq)};
    t.mut().playlists.front().clips.push_back(std::move(c));
  }
  // A second playlist on the first audio track holding a copy of its first clip.
  for (auto& t : s.tracks) {
    // Passes over audio tracks whose first playlist is empty, as there would be no clip to copy.
    // The break below ends the search after one track.
    if (t->kind != track::TrackKind::Audio || t->playlists.front().clips.empty()) continue;
    track::Track& tr = t.mut();
    track::Playlist alt{tr.name + ".1", {tr.playlists.front().clips.front()}};
    // The copied clip still carries the original's id; without a new one broken_invariant would
    // report that id as used twice.
    alt.clips.front().id = ids::ClipId(*ids::allocate(s.next_id));
    tr.playlists.push_back(std::move(alt));
    break;
  }
  (void)s.add_marker("Lane two", markers::MarkerKind::Marker, 48000, 48000);
  s.markers.back().ruler = 2;
  markers::Group group;
  group.id = ids::MarkerId(*ids::allocate(s.next_id));
  group.name = "Band";
  group.members = {s.tracks.front()->id, member};
  s.groups.push_back(std::move(group));
  s.edit.flags.emplace("options.link_timeline");
  s.edit.selected_tracks = {s.tracks.front()->id};
  return s;
}

// The clip is only returned, not placed in a playlist, but the session's counter has already moved
// on. Whoever inserts it must keep the playlist sorted by start.
clip::Clip audio_clip(session::Session& s, std::string name, ids::SourceId src, std::int64_t start,
                      std::int64_t length, std::int64_t offset) {
  clip::Clip c;
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.name = std::move(name);
  c.start = start;
  c.length = length;
  c.content = clip::AudioContent{src, offset};
  return c;
}

std::string broken_invariant(const session::Session& s) {
  // One set for all kinds, so a clip may not share a number with a track, source, bus, marker or
  // group either.
  std::set<std::uint64_t> ids;
  // A counter of 0 is treated as 1.
  const std::uint64_t counter = std::max<std::uint64_t>(s.next_id, 1);
  // Gives the error text, or an empty string when the id is fine. With a counter of 12, id 11
  // passes once and fails the second time, and id 12 fails at once.
  const auto take = [&](std::string_view what, std::uint64_t id) -> std::string {
    if (id >= counter) return fmt::format("{} id {} not below the counter {}", what, id, counter);
    if (!ids.insert(id).second) return fmt::format("{} id {} used twice", what, id);
    return {};
  };
  for (const auto& t : s.tracks) {
    if (auto e = take("track", t->id.value); !e.empty()) return e;
    if (t->mixer.inserts.size() != mixer::kInsertSlots) return fmt::format("track {}: insert slots", t->id.value);
    if (t->mixer.sends.size() != mixer::kSendSlots) return fmt::format("track {}: send slots", t->id.value);
    for (const auto& p : t->playlists) {
      // Clips with equal starts count as sorted, in whichever order they stand.
      if (!std::ranges::is_sorted(p.clips, {}, &clip::Clip::start))
        return fmt::format("track {}: playlist {} not sorted", t->id.value, p.name);
      for (const auto& c : p.clips)
        if (auto e = take("clip", c.id.value); !e.empty()) return e;
    }
    for (const auto& lane : t->automation)
      if (!std::ranges::is_sorted(*lane.points, {}, &automation::AutomationPoint::at))
        return fmt::format("track {}: automation lane not sorted", t->id.value);
    // Walking up the folders must end within as many steps as there are tracks.
    std::optional<ids::TrackId> up = t->folder;
    // Among three tracks a chain without a cycle has at most two parents, so the walk ends well
    // before n passes 3; a cycle keeps going until n is 4 and is reported.
    for (std::size_t n = 0; up; ++n) {
      if (n > s.tracks.size()) return fmt::format("track {}: folder cycle", t->id.value);
      // A folder id that finds no track ends the walk just as the top level does.
      const track::Track* parent = s.track(*up);
      up = parent ? parent->folder : std::nullopt;
    }
  }
  for (const auto& src : *s.sources)
    if (auto e = take("source", src.id.value); !e.empty()) return e;
  for (const auto& b : s.busses)
    if (auto e = take("bus", b.id.value); !e.empty()) return e;
  for (const auto& m : s.markers)
    if (auto e = take("marker", m.id.value); !e.empty()) return e;
  for (const auto& g : s.groups)
    if (auto e = take("group", g.id.value); !e.empty()) return e;
  return {};
}

}  // namespace zadoziv::testing
