// Track routing, send muting and insert bypass; track groups and VCA assignment; commit
// and bounce.

#include "base/ascii.hpp"
#include "commands/params.hpp"
#include "commands/track.hpp"
#include "commands/track_detail.hpp"
#include "engine/engine.hpp"
#include "files/render.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace zadoziv::cmd::track {

using json::Value;

// ---------------------------------------------------------------------------------
// Routing, sends and inserts

Result route(Engine& engine, const Value& params, bool input) {
  // Resolves one text into a single route and gives that route to every target. The tests run from
  // keyword to existing bus to new bus to hardware, and the first match wins, so a bus named
  // "Main" cannot be selected by name here.
  constexpr std::string_view id = "track.route";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const std::string_view key = input ? "input" : "output";
  const auto text = str_param(params, key);
  if (!text) return fail(id, fmt::format("`{}` required", key));
  // With create_bus false an unknown name is not an error: it falls through to the last branch and
  // becomes a hardware route.
  const bool create_bus = bool_or(params, "create_bus", true);

  session::Session& s = engine.session_mut();
  // The lowered copy serves only the keyword and "in " tests; bus lookup, bus creation and the
  // hardware route use the text as the caller wrote it.
  const std::string lower = ascii::lower(*text);
  mixer::Route r;
  // An empty string disconnects, whereas an absent parameter has already failed above. The words
  // for both directions are accepted whichever side is being set.
  if (lower.empty() || lower == "none" || lower == "no input" || lower == "no output") {
    r = mixer::Route::none();
  } else if (lower == "main" || lower == "master" || lower == "out 1-2") {
    r = mixer::Route::main();
  } else if (const mixer::Bus* bus = s.bus_by_name(*text)) {
    r = mixer::Route::bus(bus->id);
  } else if (create_bus && !(lower.size() >= 3 && lower.starts_with("in "))) {
    // A new bus takes the format of the first target when that is an Aux track and is stereo
    // otherwise; the other targets have no say. "Drums" gets here when no such bus exists, but "In
    // 3" does not, because its "in " prefix marks it as hardware.
    const zadoziv::track::Track* first = s.track(targets->front());
    const mixer::ChannelFormat format = first && first->kind == zadoziv::track::TrackKind::Aux
                                            ? first->format
                                            : mixer::ChannelFormat(mixer::ChannelFormat::Kind::Stereo);
    auto bus = s.add_bus(*text, format);
    // Leaves before the loop below, so a bus that cannot be added changes no track's routing.
    if (!bus) return fail(id, bus.error().to_string());
    r = mixer::Route::bus(*bus);
  } else {
    r = mixer::Route::hardware(std::string(*text));
  }
  for (ids::TrackId t : *targets) {
    if (zadoziv::track::Track* track = detail::find_mut(s, t)) (input ? track->mixer.input : track->mixer.output) = r;
  }
  Value out = Value::object();
  out[std::string(key)] = json::to_value(r);
  return out;
}

// Sets the mute state of every filled send slot on the targets. It does not toggle: without a
// boolean `mute` the sends are muted, and repeating the call changes nothing.
Result mute_sends(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "track.mute_sends", params);
  if (!targets) return std::unexpected(targets.error());
  const bool mute = bool_or(params, "mute", true);
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : *targets)
    if (zadoziv::track::Track* track = detail::find_mut(s, t))
      for (auto& send : track->mixer.sends)
        if (send) send->mute = mute;
  return Value{{"mute", mute}};
}

// Sets all filled insert slots of all targets to one bypass state, either the one given or one
// worked out from the present state.
Result bypass_inserts(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "track.bypass_inserts", params);
  if (!targets) return std::unexpected(targets.error());
  session::Session& s = engine.session_mut();
  bool value = false;
  if (const Value* v = member(params, "bypass"); v && v->is_boolean()) {
    value = v->get<bool>();
  } else {
    // Toggles the targets as a unit: one active insert anywhere means bypass all, otherwise enable
    // all. With slots bypassed and active the first call gives true and bypasses both; the next
    // finds none active, gives false and enables both. This must be settled before the loop below
    // starts changing slots.
    value = std::any_of(targets->begin(), targets->end(), [&](ids::TrackId t) {
      const zadoziv::track::Track* track = s.track(t);
      if (!track) return true;
      return std::any_of(track->mixer.inserts.begin(), track->mixer.inserts.end(),
                         [](const auto& slot) { return slot && !slot->bypass; });
    });
  }
  for (ids::TrackId t : *targets)
    if (zadoziv::track::Track* track = detail::find_mut(s, t))
      for (auto& slot : track->mixer.inserts)
        if (slot) slot->bypass = value;
  return Value{{"bypass", value}};
}

// ---------------------------------------------------------------------------------
// Groups and VCAs

Result group(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.group";
  auto members = tracks_required(engine, id, params);
  if (!members) return std::unexpected(members.error());
  session::Session& s = engine.session_mut();
  // The id comes from the session's shared next_id counter. Allocating it first means a failure
  // returns before any group is added.
  auto gid = ids::allocate_as<ids::MarkerId>(s.next_id);
  if (!gid) return fail(id, gid.error().to_string());
  markers::Group g;
  g.id = *gid;
  // Takes the lowest unused letter from a to y, so with a and c in use the new group gets b. The
  // preset z remains when all 25 are taken, which means several groups can carry z.
  g.letter = U'z';
  for (char32_t c = U'a'; c <= U'y'; ++c) {
    if (std::none_of(s.groups.begin(), s.groups.end(), [&](const markers::Group& other) { return other.letter == c; })) {
      g.letter = c;
      break;
    }
  }
  // The default number is the group count before this one is added, plus one: with two groups
  // present the name is "Group 3".
  if (const auto name = name_param(params, "name")) g.name = std::string(*name);
  else g.name = fmt::format("Group {}", s.groups.size() + 1);
  // The colour follows the number of tracks other than Master tracks, not the number of groups: 18
  // such tracks give palette index 18 % 16 = 2. The palette must hold at least 16 entries.
  const auto non_master = std::count_if(s.tracks.begin(), s.tracks.end(),
                                        [](const auto& t) { return t->kind != zadoziv::track::TrackKind::Master; });
  g.color = session::kTrackPalette[static_cast<std::size_t>(non_master) % 16];
  g.edit = bool_or(params, "edit", true);
  g.mix = bool_or(params, "mix", true);
  g.active = true;
  g.attributes = {"volume", "mute", "solo", "record"};
  g.members = *members;
  // g is moved from here, so the answer below takes the id from gid.
  s.groups.push_back(std::move(g));
  return Value{{"group", gid->value}};
}

// Removes only the group entry; the member tracks are not touched. The lookup runs on the
// read-only session, and the mutable one is taken once the group is known.
Result delete_group(Engine& engine, const Value& params) {
  auto gid = find_group(engine.session(), params, "track.ungroup");
  if (!gid) return std::unexpected(gid.error());
  std::erase_if(engine.session_mut().groups, [&](const markers::Group& g) { return g.id == *gid; });
  return Value::object();
}

Result toggle_group(Engine& engine, const Value& params) {
  auto gid = find_group(engine.session(), params, "track.group_toggle");
  if (!gid) return std::unexpected(gid.error());
  session::Session& s = engine.session_mut();
  // The iterator is used without an end check, which relies on find_group having returned the id
  // of a group in this same list.
  auto it = std::find_if(s.groups.begin(), s.groups.end(), [&](const markers::Group& g) { return g.id == *gid; });
  it->active = !it->active;
  return Value{{"active", it->active}};
}

// Assigns the targets to a VCA master, or releases them when `vca` is absent or null, since
// `master` then stays empty and is written as such.
Result vca(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.vca";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<ids::TrackId> master;
  // Null is sorted out here because it means release. Past this test the parameter must name a
  // track, which is why the inner optional is dereferenced directly.
  if (const Value* v = member(params, "vca"); v && !v->is_null()) {
    auto t = track_param(engine, id, params, "vca");
    if (!t) return std::unexpected(t.error());
    const zadoziv::track::Track* track = engine.session().track(**t);
    if (!track || track->kind != zadoziv::track::TrackKind::Vca) return fail(id, "`vca` must be a VCA Master track");
    master = **t;
  }
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : *targets)
    if (zadoziv::track::Track* track = detail::find_mut(s, t)) track->mixer.vca = master;
  return Value{{"vca", master ? Value(master->value) : Value(nullptr)}};
}

// ---------------------------------------------------------------------------------
// Commit and bounce

Result commit(Engine& engine, const Value& params) {
  // Commits the targets one by one in the order given and collects the ids of the resulting
  // tracks.
  auto targets = tracks_required(engine, "track.commit", params);
  if (!targets) return std::unexpected(targets.error());
  std::vector<ids::TrackId> made;
  for (ids::TrackId t : *targets) {
    // The first failure ends the loop and only its error is answered. Commits already made for
    // earlier targets are not rolled back here, and their ids are not reported.
    auto done = io::commit_track(engine, t);
    if (!done) return std::unexpected(done.error());
    // A commit can succeed without yielding a track id; such a target adds nothing to the list.
    if (*done) made.push_back(**done);
  }
  return Value{{"tracks", detail::id_list(made)}};
}

}  // namespace zadoziv::cmd::track
