/*
 * Turns an error into display text and its kind into a short name, choosing both by the kind.
 */
#include "video/prores/error.hpp"

#include <array>

#include <fmt/format.h>

namespace zadoziv::prores {

namespace {
// Kept in the order of Error::Kind, because kind_name uses the enumerator's value as the index; a
// new kind needs its name at the matching place.
constexpr std::array<std::string_view, 5> kKindNames = {
    "truncated", "invalid", "unsupported", "corrupt_slice", "encoder_input"};
}

std::string_view kind_name(Error::Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::Truncated: return "truncated ProRes data";
    case Kind::Invalid: return fmt::format("invalid ProRes data: {}", detail_);
    case Kind::Unsupported: return fmt::format("unsupported ProRes feature: {}", detail_);
    case Kind::CorruptSlice: return fmt::format("corrupt slice {} in picture {}", slice_, picture_);
    case Kind::EncoderInput: return fmt::format("invalid encoder input: {}", message_);
  }
  return {};
}

}  // namespace zadoziv::prores
