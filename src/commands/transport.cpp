/*
 * Turns transport commands into player requests on the engine's queue. Commands without parameters
 * share one handler factory, while play, wind and the locate command read their parameters first
 * and queue nothing if a position cannot be read. Winding, return to zero, go to end and locate
 * all end in locate(), which updates the session's playhead and selection along with queuing the
 * move. Play with a start position queues its own locate request and leaves that edit state alone.
 * Status only reads the engine's transport state.
 */
#include "commands/transport.hpp"

#include "base/numeric.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zadoziv::cmd::transport {

namespace {

using Value = json::Value;
using Code = PlayerRequest::Code;

// Caps one wind at 24 hours. At 48000 Hz that is 4,147,200,000 samples, more than 32 bits can
// hold, hence the 64-bit arithmetic in wind.
constexpr double kMaxWindSeconds = 86'400.0;

// Builds a handler that pushes one fixed request and ignores its parameters. The code is captured
// by value because the handler outlives this call.
Handler queue(Code code) {
  return [code](Engine& e, const Value&) -> Result {
    e.requests().push_back(PlayerRequest::of(code));
    return Value::object();
  };
}

Result play(Engine& engine, const Value& params) {
  auto from = position_param(engine, "transport.play", params, "from");
  if (!from) return std::unexpected(from.error());
  // The locate request must be queued ahead of Play so that playback starts at the new position.
  // Negative positions become 0.
  if (*from) engine.requests().push_back(PlayerRequest::locate(std::max<std::int64_t>(**from, 0)));
  engine.requests().push_back(PlayerRequest::of(Code::Play));
  return Value::object();
}

// Moves by a time span relative to the base. At 48000 Hz, 2 seconds are 96000 samples: from 24000,
// forward lands on 120000, while rewind reaches -72000 and is raised to 0.
Result wind(Engine& engine, const Value& params, bool forward) {
  // Negative seconds become 0 rather than reversing the direction, which `forward` alone decides.
  const double seconds = std::clamp(number_param(params, "seconds").value_or(1.0), 0.0, kMaxWindSeconds);
  const std::int64_t samples = num::round_i64(seconds * static_cast<double>(engine.session().sample_rate.hz));
  const std::int64_t base =
      engine.transport().playing ? engine.transport().position : engine.session().edit.selection.start;
  return locate(engine, forward ? num::sat_add(base, samples) : std::max<std::int64_t>(num::sat_sub(base, samples), 0));
}

Result locate_cmd(Engine& engine, const Value& params) {
  auto at = position_param(engine, "transport.locate", params, "at");
  if (!at) return std::unexpected(at.error());
  // The outer result carries a reading error, the inner optional a missing parameter; both must be
  // checked before the double dereference below.
  if (!*at) return std::unexpected(bad("transport.locate", "`at` required"));
  return locate(engine, std::max<std::int64_t>(**at, 0));
}

// Fills in what the rows have in common: always available and logged. A row that needs a menu sets
// it after being added.
CommandSpec row(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                std::string_view params, Handler run) {
  return {.shortcut = shortcut, .id = id, .label = label, .params = params, .available = always,
          .run = std::move(run), .log = true};
}

}  // namespace

// Uses `at` unchanged; wind and locate_cmd raise negative positions to 0 before calling.
json::Value locate(Engine& engine, std::int64_t at) {
  session::EditState& edit = engine.session_mut().edit;
  edit.playhead = at;
  const Range sel = edit.selection;
  // The selection end is exclusive. With a selection of 100 to 200, locating to 150 keeps it,
  // while locating to 200 collapses it to an empty range at 200.
  if (!(sel.start < sel.end && sel.start <= at && at < sel.end)) edit.selection = Range{at, at};
  engine.requests().push_back(PlayerRequest::locate(at));
  Value out = Value::object();
  out["at"] = at;
  return out;
}

// clang-format off
std::vector<CommandSpec> specs() {
  std::vector<CommandSpec> out;
  out.reserve(13);
  out.push_back(row("Space", "transport.play", "Play", "{from?: position}", play));
  out.push_back(row("Space", "transport.stop", "Stop", "{}", queue(Code::Stop)));
  out.push_back(row("Space", "transport.toggle", "Play/Stop", "{}", queue(Code::TogglePlay)));
  out.push_back(row("Cmd+Space", "transport.record", "Record", "{}", queue(Code::Record)));
  out.push_back(row(std::nullopt, "transport.pause", "Pause", "{}", queue(Code::Pause)));
  out.push_back(row("Shift+Space", "transport.half_speed", "Half-Speed Playback", "{}", queue(Code::HalfSpeed)));
  out.push_back(row("Alt+[", "transport.play_selection", "Play Edit", "{}", queue(Code::PlaySelection)));
  // Applies to the row pushed last, so it has to stay directly after the Play Edit row.
  out.back().menu = {"Edit", "Selection"};
  out.push_back(row("Home", "transport.rtz", "Return to Zero", "{}",
                    [](Engine& e, const Value&) -> Result { return locate(e, 0); }));
  out.push_back(row("End", "transport.go_to_end", "Go to End", "{}",
                    [](Engine& e, const Value&) -> Result { return locate(e, e.session().content_end()); }));
  out.push_back(row(std::nullopt, "transport.rewind", "Rewind", "{seconds?: 1}",
                    [](Engine& e, const Value& p) { return wind(e, p, false); }));
  out.push_back(row(std::nullopt, "transport.fast_forward", "Fast Forward", "{seconds?: 1}",
                    [](Engine& e, const Value& p) { return wind(e, p, true); }));
  out.push_back(row(std::nullopt, "transport.locate", "Locate", "{at: position}", locate_cmd));
  out.push_back(row(std::nullopt, "transport.status", "Transport Status", "{}",
                    [](Engine& e, const Value&) -> Result { return e.transport().to_json(); }));
  return out;
}
// clang-format on

}  // namespace zadoziv::cmd::transport
