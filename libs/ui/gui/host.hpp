#pragma once
// Internal: the runner that steps frames on this thread shows second windows for
// gui::show_viewport.

#include <functional>
#include <vector>

#include "gui/app.hpp"

namespace zadoziv::gui::detail {

class ViewportHost {
 public:
  virtual ~ViewportHost() = default;
  virtual bool show(Context& parent, Id id, const WindowOptions& options, const std::function<void(Context&)>& fn) = 0;
  // The contexts of the second windows that are on the display, as their last frames left them.
  virtual std::vector<const Context*> windows() const = 0;
};

extern thread_local ViewportHost* current_host;

}  // namespace zadoziv::gui::detail
