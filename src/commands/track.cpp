// The track command table; new tracks and the click track; the track flags and the
// simple track commands; names, comments, colours, heights, views and order; the
// helpers the track sources share.

#include "commands/track.hpp"

#include "base/ascii.hpp"
#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "commands/params.hpp"
#include "commands/track_detail.hpp"
#include "commands/track_trim.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zadoziv::cmd::track {

using json::Value;

// ---------------------------------------------------------------------------------
// Shared helpers

zadoziv::track::Track* detail::find_mut(session::Session& s, ids::TrackId id) {
  // Write access goes through mut() on the Cow element and is asked for only once the id is found;
  // an unknown id gives null. Code that only reads a track uses s.track() instead, which hands out
  // a const pointer.
  const auto i = s.track_index(id);
  return i ? &s.tracks[*i].mut() : nullptr;
}

// Reads a number of any JSON kind as a signed integer. A missing key, a value that is not a number
// and a non-finite number all give nullopt, so the caller chooses its own default.
std::optional<std::int64_t> detail::whole(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  // The unsigned case has to come first, because is_number_integer() is also true for unsigned
  // values. A value beyond the signed range is capped: 18446744073709551615 gives
  // 9223372036854775807 instead of wrapping to -1.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  const double x = v->get<double>();
  // Infinity and NaN have no nearest integer, so they are turned away before the rounding.
  if (!std::isfinite(x)) return std::nullopt;
  return num::round_i64(x);
}

// Accepts integers only: 3 gives 3, while -1, 3.0 and "3" give nullopt. The second test is needed
// because a JSON value built from a signed C++ integer is stored as signed even when it is not
// negative.
std::optional<std::uint64_t> detail::non_negative(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

Value detail::id_list(std::span<const ids::TrackId> list) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Value out = Value::array();
  for (ids::TrackId t : list) out.push_back(t.value);
  return out;
}

// Takes a snapshot of each track's id, parent folder and position, sorted by id for binary search.
// It does not follow later changes: after tracks are reordered the stored positions are stale, and
// after a folder changes so are the parent links.
detail::Links::Links(const session::Session& s) {
  entries_.reserve(s.tracks.size());
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    const auto& t = *s.tracks[i];
    entries_.push_back({t.id.value, t.folder ? std::optional<std::uint64_t>(t.folder->value) : std::nullopt, i});
  }
  // Ordering equal ids by position makes the result definite: find() then lands on the earliest
  // track with that id.
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.id != b.id ? a.id < b.id : a.index < b.index; });
}

// lower_bound stops at the first id that is not smaller, which may be a different one: with ids 2,
// 5 and 9, a search for 7 stops at 9 and the equality test turns it into null. The pointer leads
// into entries_ and must not outlive this object.
const detail::Links::Entry* detail::Links::find(std::uint64_t id) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id, [](const Entry& e, std::uint64_t v) { return e.id < v; });
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

std::optional<std::size_t> detail::Links::index(ids::TrackId id) const {
  const Entry* e = find(id.value);
  // This is the position at the time the snapshot was taken.
  return e ? std::optional<std::size_t>(e->index) : std::nullopt;
}

bool detail::Links::has_ancestor(ids::TrackId track, ids::TrackId ancestor) const {
  return any_ancestor(track, [&](ids::TrackId up) { return up == ancestor; });
}

// Builds and sorts a complete index to answer one question. Code that asks about several tracks
// should make one Links and reuse it, as root_tracks() does.
bool has_ancestor(const session::Session& s, ids::TrackId t, ids::TrackId ancestor) {
  return detail::Links(s).has_ancestor(t, ancestor);
}

// Returns `base` if no bus has that name, otherwise the first free name with a number from 2
// upwards: with "Drums Bus" and "Drums Bus 2" taken, the result is "Drums Bus 3". A bus given as
// `ignore` does not count as taken, so a bus being renamed can keep its own name.
std::string unique_folder_bus_name(const session::Session& s, std::string_view base, std::optional<ids::BusId> ignore) {
  const auto taken = [&](std::string_view name) {
    return std::any_of(s.busses.begin(), s.busses.end(),
                       [&](const mixer::Bus& b) { return b.name == name && (!ignore || b.id != *ignore); });
  };
  if (!taken(base)) return std::string(base);
  // The loop ends because the candidates all differ and the list of busses is finite.
  for (std::uint64_t n = 2;; ++n) {
    std::string name = fmt::format("{} {}", base, n);
    if (!taken(name)) return name;
  }
}

// The link between a folder track and its bus is the track's input route; new_track() sets it. The
// track's kind is not looked at, so a caller that means folders only must test the kind itself, as
// rename() does.
std::optional<ids::BusId> folder_bus(const zadoziv::track::Track& t) {
  if (t.mixer.input.kind() == mixer::Route::Kind::Bus) return t.mixer.input.bus_id();
  return std::nullopt;
}

// Drops each listed track that sits inside another listed one, at any depth, and keeps the order
// of the rest. With A inside folder F, the list F, A, B gives F, B. Work done on whole folders
// then handles no track twice through its parent.
std::vector<ids::TrackId> root_tracks(const session::Session& s, std::span<const ids::TrackId> list) {
  const detail::Links links(s);
  std::vector<ids::TrackId> out;
  for (ids::TrackId x : list) {
    const bool nested = links.any_ancestor(x, [&](ids::TrackId up) {
      // A track is not counted as nested under itself, so its own entry in the list cannot remove
      // it from the result.
      return up != x && std::find(list.begin(), list.end(), up) != list.end();
    });
    if (!nested) out.push_back(x);
  }
  return out;
}

// Moves the listed tracks, together with everything nested in them, behind the present contents of
// `folder`. Only the order of s.tracks changes; the folder field of the tracks is the caller's
// business.
void place_under(session::Session& s, ids::TrackId folder, std::span<const ids::TrackId> list) {
  const detail::Links links(s);
  std::vector<std::uint64_t> listed;
  listed.reserve(list.size());
  for (ids::TrackId t : list) listed.push_back(t.value);
  // Sorted once, because the test below runs for every track of the session and for its ancestors
  // too.
  std::sort(listed.begin(), listed.end());
  const auto in_list = [&](ids::TrackId t) { return std::binary_search(listed.begin(), listed.end(), t.value); };

  // The folder itself is held back even if it is listed or nested in a listed track, since it is
  // the anchor and has to be found among the tracks that stay.
  detail::move_after_contents(s, links, folder, [&](ids::TrackId id) {
    return id != folder && (in_list(id) || links.any_ancestor(id, in_list));
  });
}

// Splits the tracks into those that move and those that stay, both in their old order, then
// inserts the first group after the anchor and the run of its descendants. For A, F, f1, B, C with
// f1 inside F, moving C with anchor F gives A, F, f1, C, B.
void detail::move_after_contents(session::Session& s, const Links& links, ids::TrackId anchor,
                                 const std::function<bool(ids::TrackId)>& moves) {
  std::vector<Cow<zadoziv::track::Track>> moving;
  std::vector<Cow<zadoziv::track::Track>> rest;
  rest.reserve(s.tracks.size());
  for (auto& t : s.tracks) {
    // From the first pass on, s.tracks holds moved-from elements. The predicate must therefore
    // decide from the id and the Links snapshot and must not look into s.tracks.
    if (moves(t->id)) moving.push_back(std::move(t));
    else rest.push_back(std::move(t));
  }
  // If the anchor is not among the tracks that stay, this default puts the moved ones at the end.
  std::size_t at = rest.size();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i]->id != anchor) continue;
    // The descendants are expected directly behind the anchor; the scan stops at the first track
    // that is not one. In the example above it goes from 2 to 3.
    at = i + 1;
    while (at < rest.size() && links.has_ancestor(rest[at]->id, anchor)) ++at;
    break;
  }
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(moving.begin()),
              std::make_move_iterator(moving.end()));
  // The list is replaced in one step, with the same number of tracks as before.
  s.tracks = std::move(rest);
}

// Finds the group named by the `group` parameter: a non-negative integer is taken as an id, a
// string as a name or as the group's letter. A missing value, a negative or fractional number and
// a value without a match all end in the same error.
std::expected<ids::MarkerId, EngineError> find_group(const session::Session& s, const Value& params,
                                                     std::string_view id) {
  const Value* v = member(params, "group");
  // A number that matches no group goes straight to the error below; it is not tried as a name.
  if (const auto n = v ? detail::non_negative(*v) : std::nullopt) {
    const ids::MarkerId want{*n};
    for (const markers::Group& g : s.groups)
      if (g.id == want) return want;
  } else if (v && v->is_string()) {
    const auto& text = v->get_ref<const std::string&>();
    // Name and letter are tested group by group, so an earlier group with a matching letter wins
    // over a later one with a matching name.
    for (const markers::Group& g : s.groups)
      if (g.name == text || markers::letter_text(g.letter) == text) return g.id;
  }
  return std::unexpected(bad(id, "unknown `group`"));
}

namespace {

// "track" by id or name, required.
std::expected<ids::TrackId, EngineError> one_track(const Engine& engine, std::string_view id, const Value& params,
                                                   std::string_view key = "track") {
  // There are two layers to unwrap: the outer one carries a lookup error, the inner one is empty
  // when the parameter was not given. Here an empty inner value becomes an error as well, which is
  // why the last line dereferences twice.
  auto t = track_param(engine, id, params, key);
  if (!t) return std::unexpected(t.error());
  if (!*t) return std::unexpected(bad(id, fmt::format("`{}` required", key)));
  return **t;
}

// The format for a new track when the request names none. Kinds not listed, audio among them,
// start as mono.
mixer::ChannelFormat default_format(zadoziv::track::TrackKind kind) {
  using zadoziv::track::TrackKind;
  switch (kind) {
    case TrackKind::Aux:
    case TrackKind::Master:
    case TrackKind::Instrument:
    case TrackKind::Folder: return mixer::ChannelFormat::Kind::Stereo;
    default: return mixer::ChannelFormat::Kind::Mono;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// New tracks and the click track

Result new_track(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.new";
  std::int64_t count = 1;
  // A `count` that is not a number leaves the 1 in place; a numeric one is rounded and then
  // limited to 1 to 128, so -5 makes one track and 1000 makes 128.
  if (const Value* v = member(params, "count"); v && v->is_number()) count = detail::whole(params, "count").value_or(1);
  count = std::clamp<std::int64_t>(count, 1, 128);
  zadoziv::track::TrackKind kind = zadoziv::track::TrackKind::Audio;
  if (const auto text = str_param(params, "kind")) {
    const auto k = zadoziv::track::track_kind_from_id(*text);
    if (!k) return fail(id, fmt::format("unknown kind `{}`", *text));
    kind = *k;
  }
  // The kind has to be settled before this line, since the default format depends on it; an
  // explicit `format` then overrides it.
  mixer::ChannelFormat format = default_format(kind);
  if (const auto text = str_param(params, "format")) {
    const auto f = mixer::ChannelFormat::from_id(*text);
    if (!f) return fail(id, fmt::format("unknown format `{}`", *text));
    format = *f;
  }
  const auto name = str_param(params, "name");
  std::optional<bool> ticks;
  // Only the exact text "ticks" selects ticks, and other text selects samples. Without the
  // parameter the optional stays empty and the track keeps what add_track() gave it.
  if (const auto text = str_param(params, "timebase")) ticks = *text == "ticks";
  const std::string instrument(str_param(params, "instrument").value_or("subtractive_synth"));

  // The writable session is requested after the parameters are checked, so an unknown kind or
  // format is refused before anything is changed.
  session::Session& s = engine.session_mut();
  std::vector<ids::TrackId> made;
  for (std::int64_t n = 0; n < count; ++n) {
    auto tid = s.add_track(kind, format, name);
    if (!tid) return fail(id, tid.error().to_string());
    zadoziv::track::Track& t = *detail::find_mut(s, *tid);
    if (ticks) t.ticks_timebase = *ticks;
    if (kind == zadoziv::track::TrackKind::Instrument) t.instrument = mixer::Insert::make(instrument);
    if (kind == zadoziv::track::TrackKind::Folder) {
      // The bus is named after the name the new track really carries, not after the requested one,
      // and gets a number if that bus name is in use.
      const std::string bus_name = unique_folder_bus_name(s, fmt::format("{} Bus", t.name));
      auto bus = s.add_bus(bus_name, format);
      if (!bus) return fail(id, bus.error().to_string());
      // The track is looked up again by id, so this step does not rely on `t` after add_bus() has
      // changed the session. The route set here is what folder_bus() reads later.
      detail::find_mut(s, *tid)->mixer.input = mixer::Route::bus(*bus);
    }
    made.push_back(*tid);
  }
  // The new tracks replace the former selection, all of them and in the order they were made.
  s.edit.selected_tracks = made;
  return Value{{"tracks", detail::id_list(made)}};
}

// Adds a mono aux track named "Click" and turns on the session's click setting. The setting is
// changed only after the track exists, so a failure leaves it as it was.
Result create_click(Engine& engine, const Value&) {
  session::Session& s = engine.session_mut();
  auto tid = s.add_track(zadoziv::track::TrackKind::Aux, mixer::ChannelFormat::Kind::Mono, "Click");
  if (!tid) return fail("track.create_click", tid.error().to_string());
  // The mark is kept in the ordinary comments field, so a later track.comments on this track
  // overwrites it.
  detail::find_mut(s, *tid)->comments = "click";
  s.edit.click = true;
  return Value{{"track", tid->value}};
}

// ---------------------------------------------------------------------------------
// Flags and simple commands

Result flag(Engine& engine, const Value& params, std::string_view id, FlagSet set, FlagGet get) {
  // Common body of the flag commands; flag_handler() supplies the id and the accessors of one
  // field. The new value is worked out before the first track is changed, so that all targets end
  // up equal.
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<bool> value;
  // The first of these keys that is present decides, even if its value is not a boolean: with
  // hidden set to "yes" and value set to true, the search stops at `hidden` and the command
  // toggles.
  for (std::string_view key : {"inactive", "hidden", "value", "ticks"}) {
    const Value* v = member(params, key);
    if (!v) continue;
    if (v->is_boolean()) value = v->get<bool>();
    break;
  }
  session::Session& s = engine.session_mut();
  if (!value) {
    // Without an explicit value the targets toggle as a group: if all are on they go off,
    // otherwise all go on. On, off, on becomes on for all three, and the next call turns all three
    // off. A target that cannot be found counts as off.
    value = !std::all_of(targets->begin(), targets->end(), [&](ids::TrackId t) {
      const zadoziv::track::Track* track = s.track(t);
      return track && get(*track);
    });
  }
  for (ids::TrackId t : *targets)
    if (zadoziv::track::Track* track = detail::find_mut(s, t)) set(*track, *value);
  return Value{{"tracks", detail::id_list(*targets)}, {"value", *value}};
}

Result set_record_to_input_only(Engine& engine, const Value&) {
  session::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (auto& t : s.tracks) {
    if (!t->mixer.record_arm) continue;
    ++count;
    // Write access is taken only where the value really changes. The count covers every
    // record-armed track, including those that were monitoring their input already.
    if (!t->mixer.input_monitor) t.mut().mixer.input_monitor = true;
  }
  return Value{{"tracks", count}};
}

Result scroll_to(Engine& engine, const Value& params) {
  auto t = one_track(engine, "track.scroll_to", params);
  if (!t) return std::unexpected(t.error());
  // In the session, scrolling means making this track the only selected one. The command's row is
  // journalled without undo.
  engine.session_mut().edit.selected_tracks = {*t};
  return Value{{"track", t->value}};
}

Result clear_clip_indicators(Engine& engine, const Value&) {
  // Only a request is queued for the player; the session is not touched, and the reply does not
  // wait for the meters to be cleared.
  engine.requests().push_back(PlayerRequest::of(PlayerRequest::Code::ClearMeters));
  return Value{{"cleared", true}};
}

Result elastic(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "track.elastic", params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<std::string> name;
  // A missing `algorithm` and the text "none" both leave the name empty, which clears the setting
  // on the targets; other text is stored as given. The reply shows the cleared state as null.
  if (const auto text = str_param(params, "algorithm"); text && *text != "none") name = std::string(*text);
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : *targets)
    if (zadoziv::track::Track* track = detail::find_mut(s, t)) track->elastic = name;
  return Value{{"algorithm", name ? Value(*name) : Value(nullptr)}};
}

// ---------------------------------------------------------------------------------
// Names, comments, colours, heights, views and order

Result rename(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.rename";
  auto target = one_track(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto raw = str_param(params, "name");
  // A missing name and one made of whitespace alone both become empty here and are refused by the
  // same test.
  const std::string_view trimmed = raw ? ascii::trim(*raw) : std::string_view{};
  if (trimmed.empty()) return fail(id, "`name` required");
  // The stored name is cut first, so that two names sharing their first 64 characters
  // clash instead of ending up equal.
  const std::string name(trimmed.substr(0, utf8::scalar_prefix(trimmed, 64)));
  const session::Session& now = engine.session();
  // The target is left out of the comparison, so giving a track the name it already has succeeds.
  // The check reads the const session, and write access is requested only after it has passed.
  for (const auto& t : now.tracks)
    if (t->id != *target && t->name == name) return fail(id, fmt::format("a track named `{}` already exists", name));

  session::Session& s = engine.session_mut();
  zadoziv::track::Track& t = *detail::find_mut(s, *target);
  t.name = name;
  if (t.kind == zadoziv::track::TrackKind::Folder) {
    if (const auto bus = folder_bus(t)) {
      // Passing the folder's own bus as the one to ignore keeps its name stable: renaming "Drums"
      // to "Drums" gives "Drums Bus" again, where counting the bus itself would give "Drums Bus
      // 2".
      const std::string bus_name = unique_folder_bus_name(s, fmt::format("{} Bus", name), *bus);
      for (mixer::Bus& b : s.busses)
        if (b.id == *bus) b.name = bus_name;
    }
  }
  return Value{{"name", name}};
}

Result comments(Engine& engine, const Value& params) {
  auto target = one_track(engine, "track.comments", params);
  if (!target) return std::unexpected(target.error());
  // Without the parameter the text is empty, so the call clears the track's comments.
  const std::string text(str_param(params, "comments").value_or(""));
  detail::find_mut(engine.session_mut(), *target)->comments = text;
  return Value::object();
}

Result color(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.color";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const Value* v = member(params, "color");
  zadoziv::track::Color rgb{};
  if (v && v->is_array() && v->size() == 3) {
    // Each component is forced into a byte: values above 255 become 255, and negative numbers,
    // fractions and other types become 0. So [300, -4, 128] is stored as [255, 0, 128].
    for (std::size_t i = 0; i < 3; ++i)
      rgb[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(detail::non_negative((*v)[i]).value_or(0), 255));
  } else if (const auto index = v ? detail::non_negative(*v) : std::nullopt) {
    // The index wraps around the 16 palette entries, so 17 picks entry 1. An array of another
    // length than 3 is not a number either and ends in the error below.
    rgb = session::kTrackPalette[*index % 16];
  } else {
    return fail(id, "`color` must be [r,g,b] or a palette index");
  }
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : *targets)
    if (zadoziv::track::Track* track = detail::find_mut(s, t)) track->color = rgb;
  return Value{{"color", Value::array({rgb[0], rgb[1], rgb[2]})}};
}

namespace {

// The named sizes from Micro to Extreme.
constexpr std::span<const zadoziv::track::TrackHeightInfo> presets() { return std::span(zadoziv::track::kTrackHeights).subspan(1, 7); }

}  // namespace

Result height(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.height";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const Value* v = member(params, "height");
  std::optional<zadoziv::track::TrackHeight> h;
  if (v && v->is_number()) {
    const float x = static_cast<float>(v->get<double>());
    // NaN needs its own case, because std::clamp compares and would return it unchanged. The
    // limits of 16 and 440 also make sure that the rounded value fits the 16-bit type.
    const float clamped = std::isnan(x) ? 16.0f : std::clamp(x, 16.0f, 440.0f);
    const auto points = static_cast<std::uint16_t>(num::round_i64(clamped));
    h = zadoziv::track::TrackHeight::custom(points);
    // A number that equals a named size is stored as that size, so a height given in points and
    // the same height given by name compare equal. Other numbers stay custom.
    for (const auto& p : presets())
      if (p.points == static_cast<float>(points)) h = zadoziv::track::TrackHeight(p.kind);
  } else if (v && v->is_string()) {
    h = zadoziv::track::TrackHeight::from_id(v->get_ref<const std::string&>());
  }
  if (!h) return fail(id, "unknown height");
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : *targets)
    if (zadoziv::track::Track* track = detail::find_mut(s, t)) track->height = *h;
  return Value{{"height", json::to_value(*h)}};
}

namespace {

// Gives the next named size above or below the present height, or nullopt beyond the last one. The
// comparison is strict, so a custom height between two presets goes to the neighbour in the chosen
// direction. This relies on the presets being sorted from small to large.
std::optional<zadoziv::track::TrackHeight> step_from(zadoziv::track::TrackHeight now, bool up) {
  const float points = now.points();
  const auto list = presets();
  if (up) {
    for (const auto& p : list)
      if (p.points > points) return zadoziv::track::TrackHeight(p.kind);
  } else {
    // Walking backwards makes the first smaller preset found also the largest of the smaller ones.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (it->points < points) return zadoziv::track::TrackHeight(it->kind);
  }
  return std::nullopt;
}

}  // namespace

Result height_step(Engine& engine, const Value& params, std::string_view id, bool up) {
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const session::Session& now = engine.session();
  // A first pass over the const session finds out whether a target would change at all. If none
  // would, for example because all are at the end of the range, the command reports 0 without
  // requesting the writable session.
  const bool any = std::any_of(targets->begin(), targets->end(), [&](ids::TrackId t) {
    const zadoziv::track::Track* track = now.track(t);
    if (!track) return false;
    const auto next = step_from(track->height, up);
    return next && *next != track->height;
  });
  if (!any) return Value{{"changed", 0}};
  session::Session& s = engine.session_mut();
  std::uint64_t changed = 0;
  for (ids::TrackId t : *targets) {
    const zadoziv::track::Track* track = s.track(t);
    if (!track) continue;
    // The step is worked out again for each track from its own height, so tracks of different
    // heights each move by one preset and keep their differences until they reach an end.
    const auto next = step_from(track->height, up);
    if (!next || *next == track->height) continue;
    detail::find_mut(s, t)->height = *next;
    ++changed;
  }
  return Value{{"changed", changed}};
}

Result view(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.view";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto text = str_param(params, "view");
  if (!text) return fail(id, "`view` required");
  constexpr std::string_view kBuiltIn[] = {"waveform", "blocks", "regions", "notes", "clip_gain", "playlists"};
  // Besides the built-in names, text that parses as an automation parameter is accepted; names
  // such as volume and pan, absent from the list above, depend on that. The track stores the text
  // itself, not the parsed parameter.
  if (std::find(std::begin(kBuiltIn), std::end(kBuiltIn), *text) == std::end(kBuiltIn) &&
      !automation::AutoParam::parse(*text))
    return fail(id, fmt::format("unknown view `{}`", *text));
  const std::string stored(*text);
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : *targets)
    if (zadoziv::track::Track* track = detail::find_mut(s, t)) track->view = stored;
  return Value{{"view", stored}};
}

Result move_track(Engine& engine, const Value& params) {
  auto target = one_track(engine, "track.move", params);
  if (!target) return std::unexpected(target.error());
  // Without a usable `to` the track goes to the front.
  const std::int64_t to = detail::whole(params, "to").value_or(0);
  session::Session& s = engine.session_mut();
  if (const auto i = s.track_index(*target)) {
    // Taken before the erase, so it equals the list's length after it, which is the largest valid
    // insert position. With 4 tracks `last` is 3, and a target of 9 becomes 3, the end of the 3
    // that are left.
    const auto last = static_cast<std::int64_t>(s.tracks.size()) - 1;
    Cow<zadoziv::track::Track> t = std::move(s.tracks[*i]);
    s.tracks.erase(s.tracks.begin() + static_cast<std::ptrdiff_t>(*i));
    // `to` is the position in the finished list: moving A to 2 in A, B, C, D gives B, C, A, D.
    // Only this one entry moves; the contents of a folder stay where they are, unlike in
    // place_under().
    s.tracks.insert(s.tracks.begin() + std::clamp<std::int64_t>(to, 0, last), std::move(t));
  }
  return Value::object();
}

// ---------------------------------------------------------------------------------
// The table

namespace {

// The field is a template argument, so each flag gets a plain function of its own whose address
// can be passed as the setter; a lambda capturing the field could not become a function pointer.
template <bool zadoziv::track::Track::*Field>
void set_field(zadoziv::track::Track& t, bool value) {
  t.*Field = value;
}
template <bool zadoziv::track::Track::*Field>
bool get_field(const zadoziv::track::Track& t) {
  return t.*Field;
}
template <bool zadoziv::track::Track::*Field>
Handler flag_handler(std::string_view id) {
  // The lambda keeps a string_view, not a copy of the text, so the id must outlive the handler.
  // The rows below pass string literals, which do.
  return [id](Engine& e, const Value& p) { return flag(e, p, id, &set_field<Field>, &get_field<Field>); };
}

// Binds the id and the direction, so that one function can serve two rows that differ only in
// those.
Handler with_id(Result (*fn)(Engine&, const Value&, std::string_view, bool), std::string_view id, bool up) {
  return [fn, id, up](Engine& e, const Value& p) { return fn(e, p, id, up); };
}

}  // namespace

// The order, number and flags of these rows are mirrored by step 5 in table.cpp: 43 rows from
// track.new to track.elastic, 41 of them with journal and undo, while track.scroll_to and
// track.folder_toggle are journal only. Adding, removing or moving a row, or changing its flags or
// check, may need the same change there.
std::vector<CommandSpec> specs() {
  using Track = zadoziv::track::Track;
  const std::vector<std::string_view> menu{"Track"};
  // Rows with this empty path name no menu; they are still full commands with a handler.
  const std::vector<std::string_view> none{};
  // clang-format off
  return {
      {.shortcut = "Cmd+Shift+N", .id = "track.new", .label = "New...", .menu = menu,
       .params = "{count?: 1, format?: mono|stereo|5.1…, kind?: audio|aux|master|midi|instrument|vca|folder, "
                 "name?, timebase?: samples|ticks, instrument?: plugin id}",
       .available = always, .run = new_track, .log = true, .undo = true},
      {.shortcut = "Cmd+G", .id = "track.group", .label = "Group...", .menu = menu,
       .params = "{name?, tracks?, edit?: true, mix?: true}",
       .available = has_selection, .run = group, .log = true, .undo = true},
      {.id = "track.ungroup", .label = "Delete Group", .menu = none, .params = "{group: id|name}",
       .available = always, .run = delete_group, .log = true, .undo = true},
      {.id = "track.group_toggle", .label = "Toggle Group Active", .menu = none, .params = "{group: id|name}",
       .available = always, .run = toggle_group, .log = true, .undo = true},
      {.shortcut = "Alt+Shift+D", .id = "track.duplicate", .label = "Duplicate...", .menu = menu,
       .params = "{tracks?, playlists?: true, automation?: true, inserts?: true, sends?: true}",
       .available = has_selection, .run = duplicate, .log = true, .undo = true},
      {.id = "track.split_into_mono", .label = "Split into Mono", .menu = menu, .params = "{tracks?}",
       .available = has_selection, .run = split_mono, .log = true, .undo = true},
      {.id = "track.make_inactive", .label = "Make Inactive", .menu = menu, .params = "{tracks?, inactive?: bool}",
       .available = has_selection, .run = flag_handler<&Track::inactive>("track.make_inactive"),
       .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+Shift+N", .id = "track.move_to_new_folder", .label = "Move to New Folder...",
       .menu = menu, .params = "{tracks?, name?}",
       .available = has_selection, .run = move_to_folder, .log = true, .undo = true},
      {.id = "track.move_to_folder", .label = "Move to Folder", .menu = none, .params = "{tracks?, folder}",
       .available = has_selection, .run = move_into_folder, .log = true, .undo = true},
      {.id = "track.remove_from_folder", .label = "Remove from Folder", .menu = none, .params = "{tracks?}",
       .available = has_selection, .run = remove_from_folder, .log = true, .undo = true},
      {.id = "track.change_width", .label = "Change Track Width", .menu = {"Track", "Change Track Width"},
       .params = "{tracks?, format: mono|stereo|…}",
       .available = has_selection, .run = change_width, .log = true, .undo = true},
      {.id = "track.delete", .label = "Delete", .menu = menu, .params = "{tracks?}",
       .available = has_selection, .run = delete_tracks, .log = true, .undo = true},
      {.id = "track.rename", .label = "Rename Track", .menu = none, .params = "{track, name}",
       .available = has_tracks, .run = rename, .log = true, .undo = true},
      {.id = "track.comments", .label = "Track Comments", .menu = none, .params = "{track, comments}",
       .available = has_tracks, .run = comments, .log = true, .undo = true},
      {.id = "track.color", .label = "Track Color", .menu = none,
       .params = "{tracks?, color: [r,g,b] | palette index}",
       .available = has_selection, .run = color, .log = true, .undo = true},
      {.id = "track.height", .label = "Track Height", .menu = none,
       .params = "{tracks?, height: micro|mini|small|medium|large|jumbo|extreme | points}",
       .available = has_selection, .run = height, .log = true, .undo = true},
      {.shortcut = "Ctrl+Up", .id = "track.height_up", .label = "Increase Track Height", .menu = none,
       .params = "{tracks?} — one preset taller",
       .available = has_selection, .run = with_id(height_step, "track.height_up", true), .log = true, .undo = true},
      {.shortcut = "Ctrl+Down", .id = "track.height_down", .label = "Decrease Track Height", .menu = none,
       .params = "{tracks?} — one preset shorter",
       .available = has_selection, .run = with_id(height_step, "track.height_down", false),
       .log = true, .undo = true},
      {.id = "track.view", .label = "Track View", .menu = none,
       .params = "{tracks?, view: waveform|blocks|notes|volume|pan|mute|<automation id>}",
       .available = has_selection, .run = view, .log = true, .undo = true},
      {.id = "track.hide", .label = "Hide Track", .menu = none, .params = "{tracks?, hidden?: bool}",
       .available = has_selection, .run = flag_handler<&Track::hidden>("track.hide"), .log = true, .undo = true},
      {.id = "track.pin", .label = "Pin Track", .menu = none, .params = "{tracks?}",
       .available = has_selection, .run = flag_handler<&Track::pinned>("track.pin"), .log = true, .undo = true},
      {.id = "track.move", .label = "Move Track", .menu = none, .params = "{track, to: index}",
       .available = has_tracks, .run = move_track, .log = true, .undo = true},
      {.id = "track.freeze", .label = "Freeze", .menu = menu, .params = "{tracks?}",
       .available = has_selection, .run = flag_handler<&Track::frozen>("track.freeze"), .log = true, .undo = true},
      {.shortcut = "Alt+Shift+C", .id = "track.commit", .label = "Commit...", .menu = menu, .params = "{tracks?}",
       .available = has_selection, .run = commit, .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+Shift+B", .id = "track.bounce", .label = "Bounce...", .menu = menu,
       .params = "{tracks?}", .available = has_selection, .run = commit, .log = true, .undo = true},
      {.id = "track.bypass_inserts", .label = "All", .menu = {"Track", "Bypass Inserts"},
       .params = "{tracks?, bypass?: bool}",
       .available = has_selection, .run = bypass_inserts, .log = true, .undo = true},
      {.id = "track.mute_sends", .label = "All", .menu = {"Track", "Mute Sends"}, .params = "{tracks?, mute?: bool}",
       .available = has_selection, .run = mute_sends, .log = true, .undo = true},
      {.shortcut = "Alt+K", .id = "track.set_record_to_input_only", .label = "Set Record Tracks to Input Only",
       .menu = menu, .params = "{}",
       .available = always, .run = set_record_to_input_only, .log = true, .undo = true},
      {.shortcut = "Cmd+Alt+F", .id = "track.scroll_to", .label = "Scroll to Track...", .menu = menu,
       .params = "{track}", .available = has_tracks, .run = scroll_to, .log = true},
      {.shortcut = "Alt+C", .id = "track.clear_clip_indicators", .label = "Clear All Clip Indicators", .menu = menu,
       .params = "{}", .available = always, .run = clear_clip_indicators, .log = true, .undo = true},
      {.id = "track.clear_trim_automation", .label = "Clear Trim Automation", .menu = menu, .params = "{tracks?}",
       .available = has_selection, .run = track_ops::clear_trim, .log = true, .undo = true},
      {.id = "track.create_click", .label = "Create Click Track", .menu = menu, .params = "{}",
       .available = always, .run = create_click, .log = true, .undo = true},
      {.id = "track.playlist_new", .label = "New Playlist", .menu = none, .params = "{track?, name?}",
       .available = has_selection, .run = [](Engine& e, const Value& p) { return new_playlist(e, p, false); },
       .log = true, .undo = true},
      {.id = "track.playlist_duplicate", .label = "Duplicate Playlist", .menu = none, .params = "{track?, name?}",
       .available = has_selection, .run = [](Engine& e, const Value& p) { return new_playlist(e, p, true); },
       .log = true, .undo = true},
      {.id = "track.playlist_select", .label = "Select Playlist", .menu = none, .params = "{track?, index | name}",
       .available = has_selection, .run = select_playlist, .log = true, .undo = true},
      {.id = "track.playlist_delete_unused", .label = "Delete Unused Playlists", .menu = none,
       .params = "{track?}", .available = has_selection, .run = delete_unused_playlists, .log = true, .undo = true},
      {.id = "track.folder_toggle", .label = "Open/Close Folder", .menu = none, .params = "{track, open?: bool}",
       .available = has_tracks, .run = folder_toggle, .log = true},
      {.id = "track.vca", .label = "Assign to VCA", .menu = none, .params = "{tracks?, vca: VCA track id|name | null}",
       .available = has_selection, .run = vca, .log = true, .undo = true},
      {.id = "track.playlist_promote", .label = "Promote to Main Playlist", .menu = none,
       .params = "{track, playlist: index, start?, end?} (copy that range from an alternate playlist into the "
                 "active one)",
       .available = has_tracks, .run = promote_playlist, .log = true, .undo = true},
      {.id = "track.input", .label = "Track Input", .menu = none,
       .params = "{tracks?, input: none|bus name|hardware name}",
       .available = has_selection, .run = [](Engine& e, const Value& p) { return route(e, p, true); },
       .log = true, .undo = true},
      {.id = "track.output", .label = "Track Output", .menu = none, .params = "{tracks?, output: main|none|bus name}",
       .available = has_selection, .run = [](Engine& e, const Value& p) { return route(e, p, false); },
       .log = true, .undo = true},
      {.id = "track.timebase", .label = "Track Timebase", .menu = none, .params = "{tracks?, ticks: bool}",
       .available = has_selection, .run = flag_handler<&Track::ticks_timebase>("track.timebase"),
       .log = true, .undo = true},
      {.id = "track.elastic", .label = "Elastic Timing", .menu = none,
       .params = "{tracks?, algorithm?: polyphonic|rhythmic|monophonic|varispeed|x-form|none}",
       .available = has_selection, .run = elastic, .log = true, .undo = true},
  };
  // clang-format on
}

}  // namespace zadoziv::cmd::track
