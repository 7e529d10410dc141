// The system menu bar facility of this platform: there is none.

#include "app/native_menu.hpp"

namespace zadoziv::native_menu {

std::expected<NativeMenu, std::string> NativeMenu::create(SoundApp&) {
  return std::unexpected(std::string("no system menu bar on this platform"));
}

void NativeMenu::process(SoundApp&) {}
void NativeMenu::sync(SoundApp&) {}

}  // namespace zadoziv::native_menu
