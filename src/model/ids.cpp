/*
 * Draws identifiers from a counter the caller owns and lifts that counter past numbers already in
 * use, without ever wrapping to 0.
 */
#include "model/ids.hpp"

namespace zadoziv::ids {

std::string IdError::to_string() const { return "no unused identifier is left in this session"; }

std::expected<std::uint64_t, IdError> allocate(std::uint64_t& next_id) {
  const std::uint64_t id = next_id == 0 ? 1 : next_id;
  // 2^64-2 is the last value handed out; a failed draw leaves the counter untouched.
  if (id == kExhausted) return std::unexpected(IdError::exhausted());
  next_id = id + 1;
  return id;
}

void raise_past(std::uint64_t& next_id, std::uint64_t used) {
  const std::uint64_t past = used == UINT64_MAX ? UINT64_MAX : used + 1;
  if (next_id < past) next_id = past;
}

}  // namespace zadoziv::ids
