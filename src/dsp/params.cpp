/*
 * Keeps values parallel to a parameter table, so the index found by a linear id search addresses
 * both.
 */
#include "dsp/params.hpp"

namespace zadoziv::dsp::params {

Params::Params(std::span<const ParamInfo> infos) : infos_(infos) {
  values_.reserve(infos.size());
  for (const auto& p : infos) values_.push_back(p.default_value);
}

std::optional<std::size_t> Params::index_of(std::string_view id) const {
  for (std::size_t i = 0; i < infos_.size(); ++i)
    if (infos_[i].id == id) return i;
  return std::nullopt;
}

std::optional<std::size_t> Params::set(std::string_view id, float value) {
  auto i = index_of(id);
  // A moved-from store has lost its values but still refers to the table, so a found id alone does
  // not prove a value exists.
  if (!i || *i >= values_.size()) return std::nullopt;
  values_[*i] = infos_[*i].clamp(value);
  return i;
}

std::optional<float> Params::get(std::string_view id) const {
  auto i = index_of(id);
  if (!i || *i >= values_.size()) return std::nullopt;
  return values_[*i];
}

}  // namespace zadoziv::dsp::params
