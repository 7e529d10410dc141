/*
 * Feeds spans to one XXH3 streaming state kept on the heap; a moved-from Checksum has no state
 * left and can only be destroyed or assigned to.
 */
#include "base/checksum.hpp"

// The header alone, the functions compiled inline.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace zadoziv {

struct Checksum::State {
  XXH3_state_t xxh;
};

Checksum::Checksum() : state_(std::make_unique<State>()) { XXH3_64bits_reset(&state_->xxh); }
Checksum::~Checksum() = default;
Checksum::Checksum(Checksum&&) noexcept = default;
Checksum& Checksum::operator=(Checksum&&) noexcept = default;

void Checksum::add(std::span<const std::uint8_t> bytes) {
  // An empty span may have a null data pointer, and it would change neither sum nor length.
  if (bytes.empty()) return;
  XXH3_64bits_update(&state_->xxh, bytes.data(), bytes.size());
  length_ += bytes.size();
}

std::uint64_t Checksum::value() const { return XXH3_64bits_digest(&state_->xxh); }

std::uint64_t checksum_of(std::span<const std::uint8_t> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

}  // namespace zadoziv
