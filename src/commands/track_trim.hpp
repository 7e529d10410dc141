#pragma once
// Trim and VCA automation: clearing a track's trim lanes, writing a constant trim over a
// range, folding trim automation into volume automation, and folding a VCA master's
// level and volume automation into its members' volume.
//
// The trim lane is the plug-in parameter lane of slot 255, parameter "trim"; its values
// are decibels, clamped here to -144..+24. Volume points are clamped by the lane to
// -144..+12 dB. "track.clear_trim_automation" is a row of the track table; the other
// three rows belong to the further track commands' table.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "model/automation.hpp"

namespace zadoziv {
class Engine;
namespace track {
struct Track;
}
}  // namespace zadoziv

namespace zadoziv::cmd::track_ops {

// The trim lane's parameter.
automation::AutoParam trim_param();

// Sets the track's volume to volume + source at the union of both lanes' point positions
// (the fader level stands in for an empty volume lane, `fallback_db` for an empty
// source); without any position the fader moves by the fallback instead.
void add_to_volume(zadoziv::track::Track& t, const automation::AutomationLane& source, float fallback_db);

Result clear_trim(Engine& engine, const json::Value& params);
Result trim_write(Engine& engine, const json::Value& params);
Result coalesce_trim(Engine& engine, const json::Value& params);
Result coalesce_vca(Engine& engine, const json::Value& params);

}  // namespace zadoziv::cmd::track_ops
