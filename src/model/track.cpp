/*
 * Creates tracks, finds their active playlist and automation lanes, and converts tracks,
 * playlists, kinds and row heights to and from JSON. Enum values travel as names, and the reader
 * turns a name's position in a table into the enum value, so table order and enum order have to
 * match. The active playlist is stored as a plain index that the reader does not check against the
 * list, so the accessors test it on each call. Playlists and lanes live in vectors, so a pointer
 * or reference to one lasts only until its vector grows.
 */
#include "model/track.hpp"

#include "base/ascii.hpp"
#include "base/enum_table.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zadoziv::track {

namespace {


// The reader casts a position in this list to TrackKind, so the order must follow the enum. The
// writer takes its text from name(k), which has to spell the kinds the same way for a saved track
// to load.
constexpr std::array<std::string_view, 8> kKindNames{"Audio", "Aux", "Master", "Midi", "Instrument", "Vca", "Folder", "Video"};
// Indexed by TrackHeight::Kind when writing and cast back to it when reading, so a new height
// needs its name at the matching position.
constexpr std::array<std::string_view, 9> kHeightNames{"Custom", "Micro", "Mini", "Small", "Medium",
                                                       "Large", "Jumbo", "Extreme", "Fit"};

}  // namespace

// ---------------------------------------------------------------------------
// Kinds and heights.

std::optional<TrackKind> track_kind_from_id(std::string_view text) {
  // Accepts the id or the label, ignoring ASCII case.
  const auto* k = enum_table::find_if(
      kTrackKinds, [&](const TrackKindInfo& x) { return ascii::iequals(text, x.id) || ascii::iequals(text, x.label); });
  if (k) return k->kind;
  return std::nullopt;
}

float TrackHeight::points() const {
  switch (kind_) {
    // A custom height is held between 16 and 440 points: 10 gives 16 and 500 gives 440. A fitted
    // height has the lower bound alone, so 500 stays 500. The other kinds index the height table
    // directly, which requires its rows to be in enum order.
    case Kind::Custom: return std::clamp(static_cast<float>(value_), 16.0f, 440.0f);
    case Kind::Fit: return std::max(static_cast<float>(value_), 16.0f);
    default: return kTrackHeights[static_cast<std::size_t>(kind_)].points;
  }
}

std::optional<TrackHeight> TrackHeight::from_id(std::string_view text) {
  const auto* h = enum_table::find_if(
      kTrackHeights, [&](const TrackHeightInfo& x) { return !x.id.empty() && ascii::iequals(text, x.id); });
  if (h) return TrackHeight(h->kind);
  return std::nullopt;
}

json::Status read(const json::Node& v, TrackKind& out) {
  std::size_t i = 0;
  if (auto s = json::read_unit_variant(v, kKindNames, i); !s) return s;
  // The index is a position in the name list, so the cast gives a listed kind. On an error the
  // output keeps its earlier value.
  out = static_cast<TrackKind>(i);
  return {};
}

void write(json::Writer& w, TrackKind k) { w.string(name(k)); }

// Two shapes are read: a bare name such as "Small" for the fixed heights, and a name with a number
// attached for Custom and Fit, as in {"Custom": 40}.
json::Status read(const json::Node& v, TrackHeight& out) {
  auto t = json::read_tagged(v, kHeightNames);
  if (!t) return std::unexpected(t.error());
  const auto kind = static_cast<TrackHeight::Kind>(t->index);
  if (kind == TrackHeight::Kind::Custom || kind == TrackHeight::Kind::Fit) {
    // Custom and Fit mean nothing without their number, so the bare name is refused.
    if (!t->data) return std::unexpected(json::Error::unit_variant("newtype variant"));
    std::uint16_t n = 0;
    if (auto s = json::read(*t->data, n); !s) return s;
    out = kind == TrackHeight::Kind::Custom ? TrackHeight::custom(n) : TrackHeight::fit(n);
    return {};
  }
  // A fixed height may carry a null but no other value.
  if (t->data && !json::is_null(*t->data)) return std::unexpected(json::Error::invalid_type(*t->data, "unit"));
  out = TrackHeight(kind);
  return {};
}

void write(json::Writer& w, TrackHeight h) {
  const std::string_view n = kHeightNames[static_cast<std::size_t>(h.kind())];
  // Must pick the same two kinds as the reader, which insists on a number for them.
  if (h.kind() == TrackHeight::Kind::Custom || h.kind() == TrackHeight::Kind::Fit) {
    w.begin_object();
    w.field(n, h.value());
    w.end_object();
  } else {
    w.string(n);
  }
}

// ---------------------------------------------------------------------------
// Playlists and tracks.

void Playlist::sort() {
  // Clips with equal starts are ordered by id: ids 7 and 3 both at 100 come out as 3, then 7.
  const auto before = [](const clip::Clip& a, const clip::Clip& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.id < b.id;
  };
  // A loaded playlist is usually in order already; the stable sort would still copy
  // every clip into a buffer of its own.
  if (!std::is_sorted(clips.begin(), clips.end(), before)) std::stable_sort(clips.begin(), clips.end(), before);
}

Track Track::make(ids::TrackId id, std::string name, TrackKind kind, mixer::ChannelFormat format, Color color) {
  Track t;
  // Done before the format is used, so the track and its mixer strip below both get Mono.
  if (kind == TrackKind::Midi) format = mixer::ChannelFormat::Kind::Mono;
  t.id = id;
  t.kind = kind;
  t.format = format;
  t.color = color;
  t.height = TrackHeight::Kind::Medium;
  // The name is copied into the playlist first and moved into the track on the next line. Swapping
  // the two would name the playlist from a moved-from string.
  t.playlists.push_back(Playlist{name, {}});
  t.name = std::move(name);
  t.active_playlist = 0;
  t.mixer = mixer::Mixer::make(format);
  switch (kind) {
    case TrackKind::Audio:
    case TrackKind::Video: t.view = "waveform"; break;
    case TrackKind::Midi:
    case TrackKind::Instrument: t.view = "notes"; break;
    default: t.view = "volume"; break;
  }
  t.folder_open = true;
  t.ticks_timebase = kind == TrackKind::Midi || kind == TrackKind::Instrument;
  return t;
}

const Playlist* Track::active() const {
  // An index equal to or past the count gives null, which also covers an empty list.
  return active_playlist < playlists.size() ? &playlists[active_playlist] : nullptr;
}

Playlist* Track::active_mut() { return active_playlist < playlists.size() ? &playlists[active_playlist] : nullptr; }

Playlist& Track::add_pass_playlist() {
  // A track "Gtr" with one playlist gets "Gtr.02", which becomes active at index 1. The number is
  // taken before the append, hence the plus one.
  playlists.push_back(Playlist{fmt::format("{}.{:02}", name, playlists.size() + 1), {}});
  active_playlist = playlists.size() - 1;
  return playlists.back();
}

const automation::AutomationLane* Track::lane(const automation::AutoParam& param) const {
  // A linear search, so if two lanes share a parameter the earlier one answers, here and in
  // lane_mut.
  for (const auto& l : automation)
    if (l.param == param) return &l;
  return nullptr;
}

automation::AutomationLane& Track::lane_mut(const automation::AutoParam& param) {
  for (auto& l : automation)
    if (l.param == param) return l;
  // Appending may move the existing lanes, so pointers obtained from lane() before this call must
  // be fetched again.
  automation.emplace_back(param);
  return automation.back();
}

json::Status read(const json::Node& v, Playlist& out) {
  json::RecordReader r(v, "Playlist", 2);
  // Clips keep the order of the file; sorting is left to a separate call of sort().
  r.req("name", out.name).req("clips", out.clips);
  return r.status();
}

void write(json::Writer& w, const Playlist& p) {
  w.begin_object();
  w.field("name", p.name);
  w.key("clips");
  w.begin_array();
  for (const auto& c : p.clips) clip::write(w, c);
  w.end_array();
  w.end_object();
}

json::Status read(const json::Node& v, Track& out) {
  // The count matches the 21 keys below. Folder, instrument and elastic hold optional values, yet
  // their keys are required, so the writer puts them out even when they are unset.
  json::RecordReader r(v, "Track", 21);
  r.req("id", out.id)
      .req("name", out.name)
      .req("kind", out.kind)
      .req("format", out.format)
      .req("color", out.color)
      .req("height", out.height)
      .req("playlists", out.playlists)
      .req("active_playlist", out.active_playlist)
      .req("mixer", out.mixer)
      .req("automation", out.automation)
      .req("view", out.view)
      .opt("hidden", out.hidden, false)
      .opt("inactive", out.inactive, false)
      .opt("frozen", out.frozen, false)
      .opt("comments", out.comments, std::string{})
      .req("folder", out.folder)
      .opt("folder_open", out.folder_open, true)
      .req("instrument", out.instrument)
      .opt("ticks_timebase", out.ticks_timebase, false)
      .req("elastic", out.elastic)
      .opt("pinned", out.pinned, false);
  return r.status();
}

void write(json::Writer& w, const Track& t) {
  w.begin_object();
  w.field("id", t.id.value);
  w.field("name", t.name);
  w.field("kind", t.kind);
  w.field("format", t.format);
  w.field("color", t.color);
  w.field("height", t.height);
  w.key("playlists");
  w.begin_array();
  // Picks the Playlist overload above, which nests each playlist's clips inside the track.
  for (const auto& p : t.playlists) write(w, p);
  w.end_array();
  w.field("active_playlist", t.active_playlist);
  w.field("mixer", t.mixer);
  w.key("automation");
  w.begin_array();
  for (const auto& l : t.automation) automation::write(w, l);
  w.end_array();
  w.field("view", t.view);
  w.field("hidden", t.hidden);
  w.field("inactive", t.inactive);
  w.field("frozen", t.frozen);
  w.field("comments", t.comments);
  w.field("folder", t.folder);
  w.field("folder_open", t.folder_open);
  w.field("instrument", t.instrument);
  w.field("ticks_timebase", t.ticks_timebase);
  w.field("elastic", t.elastic);
  w.field("pinned", t.pinned);
  w.end_object();
}

}  // namespace zadoziv::track
