#pragma once
// Identifiers of the session's records and the one counter they are drawn from.
//
// TrackId, ClipId, SourceId, BusId and MarkerId are distinct types over one unsigned
// 64-bit number, so a value of one kind is never taken where another is expected. All
// of them come from the session's single counter "next_id", so no two objects of a
// session share a number, whatever their kinds. In JSON an identifier is a plain integer
// from 0 to 2^64-1; in text it is its decimal digits.

#include "base/json.hpp"

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace zadoziv::ids {

template <class Tag>
struct Id {
  std::uint64_t value = 0;

  constexpr Id() = default;
  constexpr explicit Id(std::uint64_t v) : value(v) {}
  friend constexpr auto operator<=>(const Id&, const Id&) = default;
  friend constexpr bool operator==(const Id&, const Id&) = default;
};

struct TrackTag {};
struct ClipTag {};
struct SourceTag {};
struct BusTag {};
struct MarkerTag {};

using TrackId = Id<TrackTag>;
using ClipId = Id<ClipTag>;
using SourceId = Id<SourceTag>;
using BusId = Id<BusTag>;
using MarkerId = Id<MarkerTag>;

// The text form: decimal digits, no prefix, sign or leading zeros.
template <class Tag>
std::string to_string(Id<Tag> id) {
  return std::to_string(id.value);
}

// The error of drawing an identifier: the counter has no unused value left.
class IdError {
 public:
  enum class Kind { Exhausted };
  static IdError exhausted() { return IdError(); }
  Kind kind() const { return Kind::Exhausted; }
  std::string to_string() const;
  bool operator==(const IdError&) const = default;

 private:
  IdError() = default;
};

// The counter value that is never handed out: once the counter stands there every
// identifier below it may be in use, and handing it out could repeat one.
inline constexpr std::uint64_t kExhausted = UINT64_MAX;

// Draws the next identifier from a session counter: a stored 0 counts as 1; the value is
// handed out and the counter moves one past it. A counter at 2^64-1 is exhausted and
// reports an error, so an identifier is never handed out twice.
std::expected<std::uint64_t, IdError> allocate(std::uint64_t& next_id);

template <class IdT>
std::expected<IdT, IdError> allocate_as(std::uint64_t& next_id) {
  auto v = allocate(next_id);
  if (!v) return std::unexpected(v.error());
  return IdT(*v);
}

// Raises the counter to one past `used` when it is lower (the repair of a loaded
// session, for every identifier in use); saturates at 2^64-1.
void raise_past(std::uint64_t& next_id, std::uint64_t used);

template <class Tag>
json::Status read(const json::Node& v, Id<Tag>& out) {
  return json::read(v, out.value);
}
template <class Tag>
void write(json::Writer& w, Id<Tag> id) {
  w.unsigned_integer(id.value);
}

}  // namespace zadoziv::ids

template <class Tag>
struct std::hash<zadoziv::ids::Id<Tag>> {
  std::size_t operator()(zadoziv::ids::Id<Tag> id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
