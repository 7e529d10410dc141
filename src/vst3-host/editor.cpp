// The editor link: the editor view in a window of ours, its frame and run loop, the
// conversions the editor face needs, and the saved state taken under the same lock.
#include "base/log.hpp"
#include "hosting/thread.hpp"
#include "vst3-host/ffi.hpp"
#include "vst3-host/window.hpp"

#include <algorithm>
#include <cmath>

namespace zadoziv::vst3_host::ffi {

EditorLink::EditorLink(Ref<abi::IComponent> component, Ref<abi::IEditController> controller)
    : component_(std::move(component)), controller_(std::move(controller)) {}

EditorLink::~EditorLink() {
  // Whatever is left after release() (nothing on the normal path).
  if (window_) window_->abandon();
  view_.leak();
  frame_.leak();
}

bool EditorLink::has_controller() {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(controller_);
}

// The lock covers only the lookup. The raw pointer carries no reference, so it stays usable only
// while the link, or another owner, holds the frame.
PlugFrame* EditorLink::frame() {
  std::lock_guard lock(mutex_);
  return frame_.get();
}

// The caller must hold mutex_. The view leaves its member first, is told it is removed while its
// window still exists, and only then loses the frame; the window goes last. With empty members
// nothing happens, so repeated calls are harmless.
void EditorLink::destroy_locked() {
  if (Ref<abi::IPlugView> view = std::move(view_)) {
    view->removed();
    view->setFrame(nullptr);
  }
  if (frame_) frame_->forget_window();
  frame_.reset();
  window_.reset();
}

// Builds the view, window and frame in locals and stores them only after attaching has succeeded,
// so a failure leaves no half-open editor in the members.
std::expected<void, std::string> EditorLink::open(std::string_view title) {
  if (!hosting::is_main_thread()) return std::unexpected("plugin editors must be opened on the main thread");
  std::lock_guard lock(mutex_);
  if (window_) {
    if (window_->is_visible()) {
      window_->raise();
      return {};
    }
    // A window that exists but is hidden counts as closed: it is torn down and a new editor is
    // built below.
    destroy_locked();
  }
  if (!controller_) return std::unexpected("the plugin is gone");
  Ref<abi::IPlugView> view(controller_->createView(abi::kEditor));
  if (!view) return std::unexpected("this plugin has no editor");
  if (view->isPlatformTypeSupported(abi::kPlatformTypeX11EmbedWindowID) != abi::kResultTrue)
    return std::unexpected("the editor does not support this platform's windows");
  // Preset to 400 by 300 because the result of getSize is not checked; a view that writes nothing
  // gets this size.
  abi::ViewRect rect{0, 0, 400, 300};
  view->getSize(&rect);
  auto window = window::HostWindow::create(title, view_extent(rect.left, rect.right), view_extent(rect.top, rect.bottom));
  if (!window) return std::unexpected(std::move(window).error());
  Ref<PlugFrame> frame(new PlugFrame(window->get()));
  // Set before attached, so the plug-in can already reach the frame while it attaches.
  view->setFrame(frame.get());
  const auto parent = (*window)->parent();
  // The window id is a number carried in a pointer-sized argument, not an address; a missing id
  // becomes null.
  void* native = reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent.value_or(0)));
  if (view->attached(native, abi::kPlatformTypeX11EmbedWindowID) != abi::kResultOk) {
    view->setFrame(nullptr);
    frame->forget_window();
    return std::unexpected("the editor could not attach to its window");
  }
  (*window)->raise();
  destroy_locked();
  window_ = std::move(*window);
  view_ = std::move(view);
  frame_ = std::move(frame);
  return {};
}

void EditorLink::close() {
  if (!hosting::is_main_thread()) return;
  std::lock_guard lock(mutex_);
  destroy_locked();
}

void EditorLink::idle() {
  if (!hosting::is_main_thread()) return;
  std::lock_guard lock(mutex_);
  // Serves the frame before testing visibility, so a window hidden in the meantime is torn down in
  // the same pass.
  if (frame_) frame_->serve();
  if (window_ && !window_->is_visible()) destroy_locked();
}

bool EditorLink::is_open() {
  std::lock_guard lock(mutex_);
  if (!window_) return false;
  // Visibility is asked only on the main thread. Elsewhere an existing window counts as open, even
  // a hidden one, until idle() removes it.
  return !hosting::is_main_thread() || window_->is_visible();
}

std::optional<double> EditorLink::to_plain(std::uint32_t id, double normalized) {
  std::lock_guard lock(mutex_);
  if (!controller_) return std::nullopt;
  const double v = controller_->normalizedParamToPlain(id, std::clamp(normalized, 0.0, 1.0));
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> EditorLink::to_normalized(std::uint32_t id, double plain) {
  std::lock_guard lock(mutex_);
  if (!controller_ || !std::isfinite(plain)) return std::nullopt;
  const double v = controller_->plainParamToNormalized(id, plain);
  if (!std::isfinite(v)) return std::nullopt;
  // The controller's answer is limited to 0 to 1, so a returned 1.02 becomes 1.0.
  return std::clamp(v, 0.0, 1.0);
}

void EditorLink::set_normalized(std::uint32_t id, double normalized) {
  // NaN has to be refused before the clamp, which would pass it through because its comparisons
  // are all false.
  if (!hosting::is_main_thread() || !std::isfinite(normalized)) return;
  std::lock_guard lock(mutex_);
  if (controller_) controller_->setParamNormalized(id, std::clamp(normalized, 0.0, 1.0));
}

// Does the same as set_normalized but without the main-thread condition, so it also forwards
// values from other threads.
void EditorLink::sync_param(std::uint32_t id, double normalized) {
  if (!std::isfinite(normalized)) return;
  std::lock_guard lock(mutex_);
  if (controller_) controller_->setParamNormalized(id, std::clamp(normalized, 0.0, 1.0));
}

// The component's state is required, the controller's is optional: if the latter fails, its part
// is written empty and the save still succeeds.
std::optional<std::vector<std::uint8_t>> EditorLink::save_state() {
  std::lock_guard lock(mutex_);
  if (!component_) return std::nullopt;
  Ref<MemoryStream> c(new MemoryStream());
  if (component_->getState(c.get()) != abi::kResultOk) return std::nullopt;
  std::vector<std::uint8_t> controller_bytes;
  if (controller_) {
    Ref<MemoryStream> k(new MemoryStream());
    if (controller_->getState(k.get()) == abi::kResultOk) controller_bytes = k->bytes();
  }
  return write_state(c->bytes(), controller_bytes);
}

// Returns true only when a live view had to be left behind off the main thread; a window without a
// view gives false. Afterwards the conversions and save_state return nullopt.
bool EditorLink::release() {
  std::lock_guard lock(mutex_);
  bool abandoned = false;
  if (view_ || window_) {
    if (hosting::is_main_thread()) {
      destroy_locked();
    } else {
      log::warn(kFfiTarget, "vst3: editor still open while its plugin is destroyed off the main thread");
      // Must be read before leak() empties the member.
      abandoned = static_cast<bool>(view_);
      view_.leak();
      frame_.leak();
      if (window_) window_->abandon();
      window_.reset();
    }
  }
  // Dropped after the view has been dealt with, so the teardown calls still run while the link
  // holds its component and controller.
  component_.reset();
  controller_.reset();
  return abandoned;
}

}  // namespace zadoziv::vst3_host::ffi
