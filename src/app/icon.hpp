#pragma once
// The window icon: a 512 x 512 RGBA PNG carried inside the program, and the PNG decoder
// that turns it into the window's picture.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "gui/input.hpp"

namespace zadoziv::app {

// The PNG bytes of the icon.
std::span<const std::uint8_t> icon_png();

// Decodes a PNG into 8-bit RGBA (straight alpha); the decoder's message on failure.
std::expected<gui::ColorImage, std::string> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace zadoziv::app
