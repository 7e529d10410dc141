#pragma once
// The Audio Unit host as the rest of the system sees it: the descriptor of one unit the
// component registry lists, the host's error, and `create`, which the mixing engine
// offers every hosted identifier. Identifiers are in au-host/id.hpp; discovery and the
// registry in au-host/registry.hpp.

#include "dsp/info.hpp"
#include "dsp/plugin.hpp"
#include "hosting/error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace zadoziv::au_host {

// "no Audio Unit `{id}`", "cannot create Audio Unit `{id}`: {message}", "Audio Unit
// processing: {message}", "Audio Units are not supported on this platform".
struct AuNames {
  static constexpr std::string_view plugin = "Audio Unit";
  static constexpr std::string_view format = "Audio Unit";
  static constexpr std::string_view plural = "Audio Units";
};
using AuError = hosting::HostError<AuNames>;

inline constexpr std::string_view kTarget = "zadoziv_au_host";
inline constexpr std::string_view kPluginTarget = "zadoziv_au_host::plugin";

// One unit found by a scan.
struct AuDescriptor {
  std::string id;            // format_id of the three codes
  std::string name;          // the name part of the component name, "Audio Unit" when empty
  std::string manufacturer;  // the part before the first ":", or empty
  std::string version;       // "major.minor.bugfix"
  std::string type_code;     // as fourcc_string writes them
  std::string subtype_code;
  std::string manufacturer_code;
  dsp::Category category = dsp::Category::Other;
  bool is_instrument = false;  // type "aumu"
  bool operator==(const AuDescriptor&) const = default;
};

// A prepared plug-in for an "au:" identifier, or none. Another form is declined
// silently; a failure is logged at warn level (target "zadoziv_au_host").
std::unique_ptr<dsp::Plugin> create(std::string_view id);

}  // namespace zadoziv::au_host
