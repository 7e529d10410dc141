/*
 * Builds short names and parameter records for hosted plug-ins; param_info first settles the range
 * and default in float, then lets the shape keep or replace them.
 */
#include "hosting/info.hpp"

#include "base/utf8.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace zadoziv::hosting {

std::string short_name(std::string_view name) { return std::string(name.substr(0, utf8::scalar_prefix(name, 8))); }

dsp::ParamInfo param_info(std::uint32_t id, std::string_view name, double min, double max, double default_value,
                          ParamShape shape) {
  dsp::ParamInfo p;
  p.id = fmt::format("{}", id);
  p.name = name.empty() ? fmt::format("Param {}", id) : std::string(name);
  p.min = static_cast<float>(min);
  p.max = static_cast<float>(max);
  // The negated test also catches a NaN maximum; clamp below needs a lower bound no greater than
  // the upper.
  if (!(p.max >= p.min)) p.max = p.min;
  const float d = static_cast<float>(default_value);
  p.default_value = std::isnan(d) ? p.min : std::clamp(d, p.min, p.max);
  switch (shape.kind) {
    case ParamShape::Kind::Plain:
      p.unit = shape.unit;
      p.taper = shape.taper;
      break;
    case ParamShape::Kind::Toggle:
    case ParamShape::Kind::Choice: {
      const bool toggle = shape.kind == ParamShape::Kind::Toggle;
      p.unit = toggle ? dsp::Unit::Toggle : dsp::Unit::Choice;
      p.taper = dsp::Taper::Linear;
      p.min = 0.0f;
      // With no labels, size() - 1 would wrap, so the maximum is 0. Three labels give 2, and a
      // default of 4 then becomes 2. Count the labels before they are moved out below.
      p.max = toggle ? 1.0f : static_cast<float>(shape.labels.empty() ? 0 : shape.labels.size() - 1);
      p.default_value = std::clamp(std::round(p.default_value), p.min, p.max);
      if (!toggle) p.choices = std::move(shape.labels);
      break;
    }
  }
  return p;
}

}  // namespace zadoziv::hosting
