#pragma once
// The VST 3 host as the rest of the system sees it: the "vst3:" identifier form, the
// descriptor of one discovered audio class, and `create`, which the mixing engine
// offers every hosted identifier. Discovery and the registry are in
// vst3-host/registry.hpp.

#include "dsp/info.hpp"
#include "dsp/plugin.hpp"
#include "vst3-host/error.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::vst3_host {

using ClassId = std::array<unsigned char, 16>;

// One audio class found by a scan.
struct Vst3Descriptor {
  std::string id;        // "vst3:" + class_id
  std::string class_id;  // 32 upper-case hexadecimal digits, bytes in the factory's order
  std::string name;      // "VST3 plugin" when the class gives none
  std::string vendor;
  std::string version;
  std::string sdk_version;
  std::vector<std::string> sub_categories;  // split at "|", trimmed, at most 32
  dsp::Category category = dsp::Category::Other;
  bool is_instrument = false;  // the first sub-category is "instrument" (ASCII case ignored)
  std::filesystem::path path;  // the bundle as the scan found it
  bool operator==(const Vst3Descriptor&) const = default;
};

// The class id of a "vst3:" identifier: exactly 37 ASCII bytes, the prefix in lower
// case, then 32 hexadecimal digits of either case; none for anything else.
std::optional<ClassId> parse_id(std::string_view text);

// The 32 upper-case hexadecimal digits of a class id.
std::string class_id_text(const ClassId& cid);

// A prepared plug-in for a "vst3:" identifier, or none. Another form is declined
// silently; a failure is logged at warn level (target "zadoziv_vst3_host").
std::unique_ptr<dsp::Plugin> create(std::string_view id);

}  // namespace zadoziv::vst3_host
