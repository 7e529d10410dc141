#pragma once
// The top-level window of ours that holds a VST 3 editor. Its native id goes to the
// plug-in's view as the parent ("X11EmbedWindowID"); the view embeds its own child.
// Windows live on the main thread only.
//
// A backend does the native work: the X11 one (a connection to the display named by
// DISPLAY, opened on first use) or one that a test installs to record the calls.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zadoziv::vst3_host::window {

class Backend {
 public:
  virtual ~Backend() = default;
  // A new shown window at (200, 200) of the given size; its native id.
  virtual std::expected<std::uint64_t, std::string> create(std::string_view title, std::int32_t width,
                                                           std::int32_t height) = 0;
  virtual void destroy(std::uint64_t id) = 0;
  virtual void raise(std::uint64_t id) = 0;
  virtual void resize(std::uint64_t id, std::int32_t width, std::int32_t height) = 0;
  // Whether the window is still shown: false once the user closed it.
  virtual bool visible(std::uint64_t id) = 0;
};

// The backend in force; the X11 one unless a test installed another (nullptr restores it).
std::shared_ptr<Backend> backend();
void set_backend(std::shared_ptr<Backend> b);

class HostWindow {
 public:
  // "not on the main thread" off the main thread, or the backend's error.
  static std::expected<std::unique_ptr<HostWindow>, std::string> create(std::string_view title, std::int32_t width,
                                                                       std::int32_t height);
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;
  // Destroys the window on the main thread; elsewhere it is left alone.
  ~HostWindow();

  void raise();
  void resize(std::int32_t width, std::int32_t height);
  bool is_visible();
  // The native id, on the main thread; none elsewhere.
  std::optional<std::uint64_t> parent() const;
  // Leaves the window to the process (destroyed off the main thread).
  void abandon() { id_ = 0; }

 private:
  HostWindow(std::shared_ptr<Backend> b, std::uint64_t id) : backend_(std::move(b)), id_(id) {}
  std::shared_ptr<Backend> backend_;
  std::uint64_t id_;
};

}  // namespace zadoziv::vst3_host::window
