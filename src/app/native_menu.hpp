#pragma once
// The system menu bar. This platform has none: building it reports so, and the
// application draws its in-window menu bar instead.

#include <expected>
#include <string>

namespace zadoziv {
class SoundApp;
}

namespace zadoziv::native_menu {

class NativeMenu {
 public:
  // The menu bar, or the facility's error.
  static std::expected<NativeMenu, std::string> create(SoundApp& app);
  // Handles the clicks queued since the last frame.
  void process(SoundApp& app);
  // Brings labels, enabled states and marks up to date.
  void sync(SoundApp& app);

 private:
  NativeMenu() = default;
};

}  // namespace zadoziv::native_menu
