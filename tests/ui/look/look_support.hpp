#pragma once
// Helpers of the look tests: the shapes a painter records in one headless frame, and a
// scope that installs a look for one test.

#include <functional>
#include <vector>

#include "gui/context.hpp"
#include "ui/look/theme.hpp"

namespace zadoziv::test {

inline std::vector<gui::ShapeRecord> painted(const std::function<void(const gui::Painter&)>& fn) {
  gui::Context ctx({.record = true, .headless = true});
  return ctx.run({}, [&](gui::Context& c) { fn(c.layer_painter("test")); }).shapes;
}

struct LookScope {
  explicit LookScope(bool light) { theme::LIGHT_THEME = light; }
  ~LookScope() { theme::LIGHT_THEME = false; }
  LookScope(const LookScope&) = delete;
  LookScope& operator=(const LookScope&) = delete;
};

}  // namespace zadoziv::test
