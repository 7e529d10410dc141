#pragma once
// The surround commands (3 rows): the surround panner position of tracks and of one send,
// and the channel format of the main output.
//
//   "mix.surround_pan" {tracks?, x?, y?, z?, divergence?, center?, lfe_db?, clear?}
//       sets (or with "clear": true removes) the strip's position; master and VCA tracks
//       are passed over. Answers {"tracks": [{"surround": position or null, "track"}]}.
//   "mix.send_surround_pan" {track?, slot, x?, ..., clear?}
//       the same for one occupied send of the first target. Answers {"slot", "surround",
//       "track"}. Failures: "`slot` must be 0..9 or a..j", "no track", "empty send slot".
//   "setup.main_format" {format}
//       gives the first output path the format (renaming "Out 1-{n}" to the new channel
//       count and re-pointing the tracks routed to it), or makes that path; converts the
//       master tracks. Answers {"channels", "format", "output"}. Failures: "`format`
//       required", "unknown format `{}`", "the main output must have 2 to 16 channels
//       (`{}` has {})".
//
// A position's fields come from the parameters of the same name when they are finite
// numbers, over a base: the position already set, else the one derived from the pan
// value (x = pan, the other fields at their defaults). Fields that are not finite take
// their defaults, then each is limited to its range.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "model/mixer.hpp"

#include <vector>

namespace zadoziv::cmd::surround {

// The panner fields of the parameters applied to the base.
mixer::SurroundPan apply_fields(mixer::SurroundPan base, const json::Value& params);

Result surround_pan(Engine& engine, const json::Value& params);
Result send_surround_pan(Engine& engine, const json::Value& params);
Result main_format(Engine& engine, const json::Value& params);

// The 3 rows, first "mix.surround_pan", last "setup.main_format".
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::surround
