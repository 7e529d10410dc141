#pragma once
// The instrument slot of instrument tracks: choosing its plug-in ("mix.instrument") and
// changing one parameter of a built-in instrument ("mix.instrument_param"), and the
// reader of an initial parameter object that the sampler commands share.
//
//   "mix.instrument" {track?, plugin, params?}  a fresh insert of the plug-in (built-in
//       first, then the CLAP, VST 3 and Audio Unit registries) with every parameter at
//       its default and the given values over them; any other key is refused before the
//       plug-in is looked up. Every check runs before the session is taken.
//   "mix.instrument_param" {track?, param, value}  one value of a built-in instrument,
//       made valid by the parameter's own rule.
//
// Failures are BadParams under the command's own identifier.

#include "engine/command.hpp"
#include "model/mixer.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::dsp {
struct PluginInfo;
}

namespace zadoziv::cmd::instrument {

// Parameter values by id, in key order, each made valid by its parameter.
using Values = std::vector<std::pair<std::string, float>>;

// The "params" object of a request against the description: absent gives no values; any
// other type than an object is "`params` must be an object"; a key the description lacks
// is the message `unknown(key)`; a value that is no finite number is "`{key}` must be a
// number". Failures are BadParams under `id`.
std::expected<Values, EngineError> initial_values(std::string_view id, const json::Value& params,
                                                  const dsp::PluginInfo& info,
                                                  const std::function<std::string(std::string_view)>& unknown);

// A new insert of the described plug-in with every parameter at its default.
mixer::Insert fresh_insert(const dsp::PluginInfo& info);

// The handlers.
Result set_instrument(Engine& engine, const json::Value& params);
Result set_instrument_param(Engine& engine, const json::Value& params);

// The table's instrument rows with their handlers.
std::vector<CommandSpec> specs();

}  // namespace zadoziv::cmd::instrument
