#pragma once
// The static description of a hosted plug-in: its short name and the common rules by
// which a host's parameters become parameter descriptions. Each host decides from its
// own flags whether a parameter is a toggle, a list of choices or a plain value; the
// rules here then build the record the same way for every host.

#include "dsp/info.hpp"


#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::hosting {

// The first 8 Unicode scalar values of a plug-in's name, or the whole name.
std::string short_name(std::string_view name);

// The information record of a hosted plug-in from its descriptor (which has `id`, `name`,
// `category` and `is_instrument`) and its parameter descriptions.
template <class Descriptor>
dsp::PluginInfo info_of(const Descriptor& d, std::vector<dsp::ParamInfo> params) {
  dsp::PluginInfo info;
  info.id = d.id;
  info.name = d.name;
  info.short_name = short_name(d.name);
  info.params = std::move(params);
  info.category = d.category;
  info.is_instrument = d.is_instrument;
  return info;
}

// What a host parameter is, as the host sees it.
struct ParamShape {
  enum class Kind : unsigned char {
    Plain,   // any value in its range
    Toggle,  // only 0 or 1
    Choice,  // the whole numbers 0 to n, with one label each (`labels` holds n + 1)
  };
  Kind kind = Kind::Plain;
  std::vector<std::string> labels;
  dsp::Unit unit = dsp::Unit::None;  // Plain only
  dsp::Taper taper = dsp::Taper::Linear;  // Plain only
};

// The description of one host parameter: the id as unsigned decimal text, the name or
// "Param {id}" when it is empty, the range and default in single precision with the
// default brought into the range. Toggles get the range 0 to 1 and Choices 0 to n;
// both round their default half away from zero and use the linear taper.
dsp::ParamInfo param_info(std::uint32_t id, std::string_view name, double min, double max, double default_value,
                          ParamShape shape);

}  // namespace zadoziv::hosting
