#pragma once
// The parameter store of the built-in processors: one value per entry of the processor's
// static parameter table, allocated once in the constructor.

#include "dsp/info.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zadoziv::dsp::params {

class Params {
 public:
  Params() = default;
  // Values start at each entry's default. The table must outlive the store.
  explicit Params(std::span<const ParamInfo> infos);

  // Stores the value made valid by the entry's clamp rule; returns its index, or none
  // for an unknown id. Never allocates.
  std::optional<std::size_t> set(std::string_view id, float value);
  // The stored value for an id, or none.
  std::optional<float> get(std::string_view id) const;
  // The index of the first entry with that id.
  std::optional<std::size_t> index_of(std::string_view id) const;

  float value(std::size_t index) const { return index < values_.size() ? values_[index] : 0.0f; }
  std::span<const float> values() const { return values_; }
  std::span<const ParamInfo> infos() const { return infos_; }

 private:
  std::vector<float> values_;
  std::span<const ParamInfo> infos_;
};

}  // namespace zadoziv::dsp::params
