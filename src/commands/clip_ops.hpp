#pragma once
// Clip operations beyond the basic clip commands: regrouping, unlooping, clip effects
// (settings, bypass, render), conforming clips to the session tempo and removing the
// pitch shift of varispeed clips.
// They follow the rules of the clip commands (clip.hpp).

#include "engine/command.hpp"
#include "model/clip.hpp"

#include <vector>

namespace zadoziv::cmd::clip_ops {

// The 7 rows of the module, in table order: "clip.regroup" .. "clip.remove_pitch_shift".
std::vector<CommandSpec> specs();

// Whether two clips hold the same material: equal lengths, and either the same loop id
// on both or contents of one kind that are equal (audio and video: source and offset;
// MIDI: the notes and the controller events).
bool same_material(const zadoziv::clip::Clip& a, const zadoziv::clip::Clip& b);

}  // namespace zadoziv::cmd::clip_ops
