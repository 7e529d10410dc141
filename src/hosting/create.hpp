#pragma once
// The `create` entry point every host offers the mixing engine: an identifier of
// another form is declined at once and silently, so that the engine can offer one
// identifier to each host in turn; any failure of an identifier of the host's own form
// is logged once at warn level with the error's text.

#include "base/log.hpp"
#include "dsp/plugin.hpp"

#include <memory>
#include <string_view>

namespace zadoziv::hosting {

// `parse_ok(id)` decides the form; `instantiate(id)` gives
// std::expected<std::unique_ptr<dsp::Plugin>, Error>.
template <class ParseOk, class Instantiate>
std::unique_ptr<dsp::Plugin> create(std::string_view id, std::string_view log_target, ParseOk parse_ok,
                                    Instantiate instantiate) {
  if (!parse_ok(id)) return nullptr;
  auto plugin = instantiate(id);
  if (!plugin) {
    log::warn(log_target, "{}", plugin.error().to_string());
    return nullptr;
  }
  return std::move(*plugin);
}

}  // namespace zadoziv::hosting
