#pragma once
// The state reader of a hosted plug-in: it shares the instance's link (the object that
// reaches the plug-in's state under the link's own lock, and finds nothing once the
// instance is gone) and asks it for the state from the main thread.

#include "dsp/plugin.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zadoziv::hosting {

// `Link` has `std::optional<std::vector<std::uint8_t>> save_state()`, safe to call from
// any thread.
template <class Link>
class LinkStateReader final : public dsp::PluginStateReader {
 public:
  explicit LinkStateReader(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  std::optional<std::vector<std::uint8_t>> save_state() const override { return link_->save_state(); }

 private:
  std::shared_ptr<Link> link_;
};

}  // namespace zadoziv::hosting
