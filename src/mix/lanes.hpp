#pragma once
// Finding a track's automation lane on the audio thread: the first lane whose parameter
// has the kind, slot and parameter identifier, compared in place so that no parameter
// record (and no copy of an identifier) has to be built for the lookup.

#include "model/automation.hpp"
#include "model/track.hpp"

#include <cstdint>
#include <string_view>

namespace zadoziv::mix {

// The first lane of the track for the parameter, or null. Slot is the pan knob, send or
// insert slot (0 for Volume and Mute); param is empty for every kind but Plugin.
inline const automation::AutomationLane* find_lane(const track::Track& t, automation::ParamKind kind,
                                                   std::uint8_t slot = 0, std::string_view param = {}) {
  for (const auto& lane : t.automation)
    if (lane.param.kind() == kind && lane.param.slot() == slot && lane.param.param() == param) return &lane;
  return nullptr;
}

// The same lane when it has at least one point, else null.
inline const automation::AutomationLane* find_points(const track::Track& t, automation::ParamKind kind,
                                                     std::uint8_t slot = 0, std::string_view param = {}) {
  const auto* lane = find_lane(t, kind, slot, param);
  return lane && !lane->points->empty() ? lane : nullptr;
}

}  // namespace zadoziv::mix
