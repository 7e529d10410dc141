#pragma once
// The CLAP host as the rest of the system sees it: the "clap:" identifier form, the
// descriptor of one discovered plug-in, and `create`, which the mixing engine offers
// every hosted identifier. Discovery and the registry are in clap-host/registry.hpp.

#include "clap-host/error.hpp"
#include "dsp/info.hpp"
#include "dsp/plugin.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::clap_host {

// One plug-in of a bundle's factory.
struct ClapDescriptor {
  std::string id;         // "clap:" + plugin_id
  std::string plugin_id;  // as the factory reports it
  std::string name;
  std::string vendor;
  std::string version;
  std::string description;
  std::vector<std::string> features;  // in the factory's order
  dsp::Category category = dsp::Category::Other;
  bool is_instrument = false;  // one feature is "instrument" (ASCII case ignored)
  std::filesystem::path path;  // the bundle as the scan found it
  bool operator==(const ClapDescriptor&) const = default;
};

// The plug-in id of a "clap:" identifier: the rest after the prefix, which must be
// non-empty and hold no NUL byte; none for any other text.
std::optional<std::string_view> parse_id(std::string_view text);

// A prepared plug-in for a "clap:" identifier, or none. Another form is declined
// silently; a failure is logged at warn level (target "zadoziv_clap_host").
std::unique_ptr<dsp::Plugin> create(std::string_view id);

}  // namespace zadoziv::clap_host
