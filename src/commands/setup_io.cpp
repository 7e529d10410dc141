// "setup.io": the session's internal busses and hardware output paths.

#include "base/ascii.hpp"
#include "base/numeric.hpp"
#include "commands/params.hpp"
#include "commands/setup.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"
#include "model/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zadoziv::cmd::setup {

namespace {

using Value = json::Value;
constexpr std::string_view kIoId = "setup.io";
constexpr std::int64_t kMaxFirstChannel = 1023;

// The first channel of a new output path: an integer as it is, another number rounded
// half away from zero (NaN and infinities 0), clamped to 0..1023; anything else 0.
std::uint16_t first_channel(const Value& params) {
  const Value* v = member(params, "first_channel");
  if (!v || !v->is_number()) return 0;
  std::int64_t n = 0;
  // The library reports unsigned values as integers too, so this branch leaves them out; a direct
  // read of one above INT64_MAX as signed would turn negative.
  if (v->is_number_integer() && !v->is_number_unsigned()) n = v->get<std::int64_t>();
  else if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Saturating keeps a huge value huge: 2^63 becomes INT64_MAX and later clamps to 1023, where a
    // plain cast would go negative and clamp to 0.
    n = u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  } else {
    const double x = v->get<double>();
    n = std::isfinite(x) ? num::round_i64(x) : 0;
  }
  // The clamp has to come before the narrowing: 65536 gives 1023 here, while casting it straight
  // to 16 bits would wrap to 0.
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(n, 0, kMaxFirstChannel));
}

// Clears each reference the track holds to the bus: input, output and sends. A matching send is
// emptied in place, so the other sends keep their slot positions.
void detach_bus(zadoziv::track::Track& t, ids::BusId bus) {
  const mixer::Route to_bus = mixer::Route::bus(bus);
  if (t.mixer.input == to_bus) t.mixer.input = mixer::Route::none();
  if (t.mixer.output == to_bus) t.mixer.output = mixer::Route::none();
  for (auto& slot : t.mixer.sends)
    if (slot && slot->target == to_bus) slot.reset();
}

// Read-only counterpart of detach_bus, testing the same three places. The two must cover the same
// references, or a deleted bus would stay routed on tracks this test misses.
bool uses_bus(const zadoziv::track::Track& t, ids::BusId bus) {
  const mixer::Route to_bus = mixer::Route::bus(bus);
  if (t.mixer.input == to_bus || t.mixer.output == to_bus) return true;
  return std::any_of(t.mixer.sends.begin(), t.mixer.sends.end(),
                     [&](const auto& slot) { return slot && slot->target == to_bus; });
}

}  // namespace

// Serves both as the answer to "list" and as the reply after each successful change, so a caller
// gets the complete new state without a second request.
Value io_state(const session::Session& session) {
  Value out = Value::object();
  out["busses"] = json::to_value(session.busses);
  out["outputs"] = json::to_value(session.outputs);
  return out;
}

Result io_setup(Engine& engine, const Value& params) {
  const std::string_view action = str_param(params, "action").value_or("list");
  // Listing returns before the name check and before session_mut(), so it needs no parameters and
  // takes no mutable access.
  if (action == "list") return io_state(engine.session());

  const auto raw_name = str_param(params, "name");
  // A missing name and one of only whitespace both end up empty and are refused below. The view
  // does not own its text, so the name is copied into a std::string where an output path stores
  // it.
  const std::string_view name = raw_name ? text::trim_space(*raw_name) : std::string_view();
  if (name.empty()) return fail(kIoId, "`name` required");
  std::optional<std::string_view> new_name;
  // A blank new name counts as absent, so the rename actions report it as required.
  if (auto n = str_param(params, "new_name"); n && !text::trim_space(*n).empty()) new_name = text::trim_space(*n);
  mixer::ChannelFormat format = mixer::ChannelFormat::Kind::Stereo;
  // Parsed ahead of the action branches, so an unknown format is refused before anything is
  // changed. Without the parameter the format is stereo.
  if (auto f = str_param(params, "format")) {
    auto known = mixer::ChannelFormat::from_id(*f);
    if (!known) return fail(kIoId, fmt::format("unknown format `{}`", *f));
    format = *known;
  }

  session::Session& s = engine.session_mut();
  // Looks a path up ignoring ASCII case. The iterator points into s.outputs and must not be used
  // after paths are added or erased.
  auto output_named = [&](std::string_view n) {
    return std::find_if(s.outputs.begin(), s.outputs.end(),
                        [&](const mixer::OutputPath& o) { return ascii::iequals(o.name, n); });
  };
  if (action == "create_bus") {
    if (s.bus_by_name(name)) return fail(kIoId, fmt::format("a bus named `{}` exists", name));
    if (auto added = s.add_bus(name, format); !added) return fail(kIoId, added.error().to_string());
  } else if (action == "rename_bus") {
    if (!new_name) return fail(kIoId, "`new_name` required");
    if (s.bus_by_name(*new_name)) return fail(kIoId, fmt::format("a bus named `{}` exists", *new_name));
    auto bus = std::find_if(s.busses.begin(), s.busses.end(),
                            [&](const mixer::Bus& b) { return ascii::iequals(b.name, name); });
    if (bus == s.busses.end()) return fail(kIoId, fmt::format("no bus `{}`", name));
    // Tracks need no update here, because their routes refer to a bus by its id and not by its
    // name.
    bus->name = std::string(*new_name);
  } else if (action == "delete_bus") {
    const mixer::Bus* bus = s.bus_by_name(name);
    if (!bus) return fail(kIoId, fmt::format("no bus `{}`", name));
    // The id is copied first, because erasing shifts or destroys the elements and `bus` could then
    // no longer be read.
    const ids::BusId gone = bus->id;
    std::erase_if(s.busses, [&](const mixer::Bus& b) { return b.id == gone; });
    // Tracks are tested through read access first, so mut() is called just for those that refer to
    // the bus.
    for (auto& t : s.tracks)
      if (uses_bus(*t, gone)) detach_bus(t.mut(), gone);
  } else if (action == "create_output") {
    if (output_named(name) != s.outputs.end()) return fail(kIoId, fmt::format("an output named `{}` exists", name));
    s.outputs.push_back(mixer::OutputPath{std::string(name), first_channel(params), format});
  } else if (action == "rename_output") {
    if (!new_name) return fail(kIoId, "`new_name` required");
    auto path = output_named(name);
    if (path == s.outputs.end()) return fail(kIoId, fmt::format("no output `{}`", name));
    // Hardware routes are matched by name, unlike bus routes. The old route must be built before
    // the name is overwritten, otherwise the loop below could not recognise the tracks to
    // re-point.
    const mixer::Route old_route = mixer::Route::hardware(path->name);
    path->name = std::string(*new_name);
    for (auto& t : s.tracks)
      if (t->mixer.output == old_route) t.mut().mixer.output = mixer::Route::hardware(std::string(*new_name));
  } else if (action == "delete_output") {
    const auto removed =
        std::erase_if(s.outputs, [&](const mixer::OutputPath& o) { return ascii::iequals(o.name, name); });
    if (removed == 0) return fail(kIoId, fmt::format("no output `{}`", name));
  } else {
    return fail(kIoId, fmt::format("unknown action `{}`", action));
  }
  return io_state(s);
}

}  // namespace zadoziv::cmd::setup
