#pragma once
// The table of the built-in processors and their factory. Every built-in is one row of
// the table in builtins.cpp (its description and how to make it), in the order the
// plug-in listings show them; the lookups and the factory read nothing else.

#include "dsp/info.hpp"
#include "dsp/plugin.hpp"

#include <memory>
#include <span>
#include <string_view>

namespace zadoziv::dsp {

namespace plugins {

// One built-in: its static description and a maker of new, unprepared instances with
// the parameters at their defaults.
struct BuiltIn {
  const PluginInfo* info;
  std::unique_ptr<Plugin> (*make)();
};

// Every built-in, in table order.
std::span<const BuiltIn> builtins();

// A new, unprepared instance of the built-in whose id equals the text exactly (case and
// length count), or null for any other text.
std::unique_ptr<Plugin> instantiate(std::string_view id);

}  // namespace plugins

// The description of the built-in with that id (exact match, first in table order), or
// null. Hosted identifiers are answered by the hosts.
const PluginInfo* plugin_info(std::string_view id);

}  // namespace zadoziv::dsp
