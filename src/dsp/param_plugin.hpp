#pragma once
// The common base of the built-in processors: the static description, the parameter
// store, and set_param and param through the store. A stored value calls `changed`, where
// a processor recomputes whatever depends on that parameter.

#include "dsp/params.hpp"
#include "dsp/plugin.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace zadoziv::dsp {

class ParamPlugin : public Plugin {
 public:
  const PluginInfo& info() const final { return *info_; }
  // Stores the value made valid by the parameter's rule and calls `changed`; false for an
  // unknown id, which changes nothing.
  bool set_param(std::string_view id, float value) final {
    const auto index = params_.set(id, value);
    if (!index) return false;
    changed(*index);
    return true;
  }
  std::optional<float> param(std::string_view id) const final { return params_.get(id); }

 protected:
  // The description must outlive the instance (the built-ins' are static).
  explicit ParamPlugin(const PluginInfo& info) : params_(info.params), info_(&info) {}
  // After a value was stored at `index`; by default nothing depends on it.
  virtual void changed(std::size_t /*index*/) {}

  params::Params params_;

 private:
  const PluginInfo* info_;
};

}  // namespace zadoziv::dsp
