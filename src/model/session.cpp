/*
 * Creates sessions, adds tracks, buses and markers to them, and finds tracks, buses and clips by
 * id or name. Additions draw their identifiers from the single counter next_id and allocate before
 * they touch a list, so running out of identifiers leaves the session unchanged. Lookups return
 * pointers into the session's own lists, which go stale once those lists or the shared tracks
 * behind them change. Position text is converted with the session's rate, tempo map, frame rate
 * and origins.
 */
#include "model/session.hpp"

#include "base/ascii.hpp"
#include "base/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace zadoziv::session {

std::string SessionError::to_string() const {
  switch (kind_) {
    case Kind::Invalid: return fmt::format("not a Dazuvoda Ridoz session: {}", message_);
    case Kind::TooNew: return fmt::format("session file version {}, is newer than this Dazuvoda Ridoz supports", version_);
    case Kind::Other: return message_;
  }
  // The kinds above all return; this gives the function a result after the switch.
  return message_;
}

const std::array<track::Color, 16> kTrackPalette{{
    {0x56, 0x84, 0xD6}, {0x5E, 0xAA, 0xD6}, {0x50, 0xBE, 0xA8}, {0x68, 0xBA, 0x62},
    {0xA8, 0xC4, 0x4C}, {0xDE, 0xC4, 0x48}, {0xE6, 0x98, 0x3E}, {0xDE, 0x68, 0x48},
    {0xD6, 0x52, 0x6E}, {0xC4, 0x56, 0xA8}, {0x96, 0x62, 0xCE}, {0x6E, 0x68, 0xD6},
    {0x82, 0x96, 0xAA}, {0xB2, 0x8C, 0x6E}, {0x78, 0xAA, 0x8C}, {0xBE, 0x78, 0x96},
}};

namespace {

// These bases get a number even when the bare name is free: the first track based on "Audio"
// becomes "Audio 1". The match is exact, case included.
constexpr std::array<std::string_view, 7> kNumberedBases{"Audio", "Aux", "MIDI", "Inst", "VCA", "Folder", "Master"};

// The number a name carries after "base ", when it is written exactly as the number
// prints (digits only, no leading zero).
std::optional<std::uint64_t> suffix_number(std::string_view name, std::string_view base) {
  // The two extra characters are the space and at least one digit. This keeps the index of the
  // space in range and makes rest non-empty for the front() calls below.
  if (name.size() < base.size() + 2 || name.substr(0, base.size()) != base || name[base.size()] != ' ')
    return std::nullopt;
  const std::string_view rest = name.substr(base.size() + 1);
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // Parsing stops at the first character that is not a digit, so the end check rejects "Audio 3b".
  // A number too large for 64 bits is rejected through ec.
  if (ec != std::errc() || p != rest.data() + rest.size()) return std::nullopt;
  if (rest.front() < '0' || rest.front() > '9') return std::nullopt;
  // "Audio 07" does not use up 7, because "Audio 7" is a different name and still free.
  if (rest.size() > 1 && rest.front() == '0') return std::nullopt;
  return n;
}

}  // namespace

Session Session::make(std::string name, std::uint32_t sample_rate) {
  Session s;
  s.name = std::move(name);
  s.sample_rate.hz = sample_rate;
  // The rolls are held in samples: at 48000 Hz two seconds are 96000.
  const std::int64_t two_seconds = num::round_i64(2.0 * static_cast<double>(sample_rate));
  s.edit.pre_roll = two_seconds;
  s.edit.post_roll = two_seconds;
  return s;
}

// ---------------------------------------------------------------------------
// Additions.

std::string Session::unique_track_name(std::string_view base) const {
  const bool numbered_base = std::find(kNumberedBases.begin(), kNumberedBases.end(), base) != kNumberedBases.end();
  const bool taken = std::any_of(tracks.begin(), tracks.end(), [&](const auto& t) { return t->name == base; });
  // Only an exact match counts as taken, so "Kick" is free beside "kick". An empty base goes on to
  // the numbering, so the name never comes out empty.
  if (!base.empty() && !taken && !numbered_base) return std::string(base);
  std::set<std::uint64_t> used;
  for (const auto& t : tracks)
    if (auto n = suffix_number(t->name, base)) used.insert(*n);
  std::uint64_t n = 1;
  // Finds the first gap and depends on the set's ascending order. With 0, 1, 2 and 4 in use, 0 is
  // skipped, 1 and 2 move n to 3, and 4 ends the search with 3.
  for (std::uint64_t u : used) {
    if (u < n) continue;
    if (u != n) break;
    ++n;
  }
  return fmt::format("{} {}", base, n);
}

std::expected<ids::TrackId, ids::IdError> Session::add_track(track::TrackKind kind, mixer::ChannelFormat format,
                                                             std::optional<std::string_view> given) {
  // The identifier is drawn from a copy of the counter, which is stored back only after the track
  // is in the list. An exception on the way, such as a failed allocation, therefore does not use
  // up an identifier.
  std::uint64_t counter = next_id;
  auto id = ids::allocate_as<ids::TrackId>(counter);
  if (!id) return std::unexpected(id.error());
  // A given name also passes through here, so the track may be named differently from the request:
  // a second "Kick" becomes "Kick 1".
  const std::string name = unique_track_name(given ? *given : track::info(kind).base);
  if (kind == track::TrackKind::Master) {
    track::Track t = track::Track::make(*id, name, kind, format, kMasterColor);
    t.mixer.input = mixer::Route::main();
    t.mixer.output = mixer::Route::main();
    tracks.emplace_back(std::move(t));
  } else {
    // Counts the tracks present now, before the new one goes in. With 16 of them, 16 % 16 = 0 and
    // the palette starts again. After a deletion the next track can repeat a colour still in use.
    const auto others = static_cast<std::size_t>(std::count_if(
        tracks.begin(), tracks.end(), [](const auto& t) { return t->kind != track::TrackKind::Master; }));
    track::Track t = track::Track::make(*id, name, kind, format, kTrackPalette[others % kTrackPalette.size()]);
    auto master = std::find_if(tracks.begin(), tracks.end(),
                               [](const auto& t) { return t->kind == track::TrackKind::Master; });
    // New tracks go in front of the first Master, or at the end when there is none. Indices of the
    // tracks from that point on shift by one.
    tracks.emplace(master, std::move(t));
  }
  next_id = counter;
  return *id;
}

std::expected<ids::BusId, ids::IdError> Session::add_bus(std::string_view bus_name, mixer::ChannelFormat format) {
  // An existing bus is returned as it is, whatever format was asked for: requesting a stereo
  // "reverb" beside a mono "Reverb" yields the mono bus.
  if (const mixer::Bus* b = bus_by_name(bus_name)) return b->id;
  auto id = ids::allocate_as<ids::BusId>(next_id);
  if (!id) return std::unexpected(id.error());
  busses.push_back(mixer::Bus{*id, std::string(bus_name), format});
  return *id;
}

std::expected<ids::MarkerId, ids::IdError> Session::add_marker(std::string_view marker_name, markers::MarkerKind kind,
                                                               std::int64_t start, std::int64_t end) {
  auto id = ids::allocate_as<ids::MarkerId>(next_id);
  if (!id) return std::unexpected(id.error());
  std::uint32_t number = 1;
  if (!markers.empty()) {
    std::uint32_t largest = 0;
    for (const auto& m : markers) largest = std::max(largest, m.number);
    // Gaps are not filled: after 1, 2 and 5 comes 6. At the 32-bit limit the number stays put
    // instead of wrapping to 0, so numbers can then repeat while ids still differ.
    number = largest == std::numeric_limits<std::uint32_t>::max() ? largest : largest + 1;
  }
  markers::MemoryLocation m;
  m.id = *id;
  m.number = number;
  m.name = std::string(marker_name);
  m.kind = kind;
  m.start = start;
  // An end before the start is pulled up to it: start 500 with end 200 is stored as 500 to 500.
  m.end = std::max(end, start);
  markers.push_back(std::move(m));
  // The stable sort keeps markers with the same start in the order they were added. It can move
  // other markers too, so pointers and indices into the list do not survive this call.
  std::stable_sort(markers.begin(), markers.end(),
                   [](const markers::MemoryLocation& a, const markers::MemoryLocation& b) { return a.start < b.start; });
  return *id;
}

// ---------------------------------------------------------------------------
// Lookups.

const track::Track* Session::track(ids::TrackId id) const {
  for (const auto& t : tracks)
    if (t->id == id) return &t.get();
  return nullptr;
}

// The index holds only until tracks are inserted, removed or reordered; the id is the lasting
// handle.
std::optional<std::size_t> Session::track_index(ids::TrackId id) const {
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i]->id == id) return i;
  return std::nullopt;
}

const track::Track* Session::track_by_name(std::string_view track_name) const {
  // The exact pass runs over the whole list first, so asking for "Kick" finds it even when "kick"
  // stands earlier.
  for (const auto& t : tracks)
    if (t->name == track_name) return &t.get();
  for (const auto& t : tracks)
    if (ascii::iequals(t->name, track_name)) return &t.get();
  return nullptr;
}

// Case is ignored, which add_bus relies on to avoid a second bus whose name differs only in case.
const mixer::Bus* Session::bus_by_name(std::string_view bus_name) const {
  for (const auto& b : busses)
    if (ascii::iequals(b.name, bus_name)) return &b;
  return nullptr;
}

// Clips on inactive playlists are not found, even though their ids stay in use.
std::optional<ClipRef> Session::find_clip(ids::ClipId id) const {
  for (const auto& t : tracks) {
    const track::Playlist* p = t->active();
    if (!p) continue;
    for (const auto& c : p->clips)
      if (c.id == id) return ClipRef{t->id, &c};
  }
  return std::nullopt;
}

clip::Clip* Session::find_clip_mut(ids::ClipId id) {
  for (auto& t : tracks) {
    const track::Playlist* p = t->active();
    if (!p) continue;
    // The search reads through the shared track, and mut() is called only on a hit, so tracks
    // without the clip stay shared. The index is carried over instead of a pointer, because mut()
    // may replace the track with a copy and a pointer taken earlier would lead into the old one.
    for (std::size_t i = 0; i < p->clips.size(); ++i)
      if (p->clips[i].id == id) return &t.mut().active_mut()->clips[i];
  }
  return nullptr;
}

std::int64_t Session::content_end() const {
  std::int64_t end = 0;
  bool any = false;
  for (const auto& t : tracks) {
    const track::Playlist* p = t->active();
    if (!p) continue;
    std::int64_t track_end = 0;
    bool first = true;
    for (const auto& c : p->clips) {
      // A saturating sum is needed because signed overflow is undefined in C++.
      const std::int64_t e = num::sat_add(c.start, c.length);
      track_end = first ? e : std::max(track_end, e);
      first = false;
    }
    // The flags let the first value through as it is, so a lone track whose clips end at -50 gives
    // -50. An empty active playlist counts as 0 and would raise that to 0.
    end = any ? std::max(end, track_end) : track_end;
    any = true;
  }
  return end;
}

std::int64_t Session::feet_frames_origin() const {
  auto it = edit.values.find(std::string_view("feet_frames.start"));
  // The finite test comes before the conversion because NaN and infinity have no integer value;
  // both fall back to 0, as a missing entry does.
  if (it == edit.values.end() || !std::isfinite(it->second)) return 0;
  return num::trunc_i64(it->second);
}

// Passes the same settings as parse_position; the two have to stay in step for text to be read
// back under the rules it was written with.
std::string Session::format_position(std::int64_t position, format::TimeFormat fmt_) const {
  return format::format_position(position, fmt_, sample_rate.hz, tempo, frame_rate, timecode_start,
                                 feet_frames_origin());
}

std::expected<std::int64_t, TimeError> Session::parse_position(std::string_view text, format::TimeFormat fmt_) const {
  return format::parse_position(text, fmt_, sample_rate.hz, tempo, frame_rate, timecode_start, feet_frames_origin());
}

}  // namespace zadoziv::session
