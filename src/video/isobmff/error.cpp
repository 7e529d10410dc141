/*
 * Gives an error its texts: a fixed short name found by kind in a table, and a full sentence built
 * from the context, message, index or I/O text that the kind's factory stored. A new kind needs
 * both a table row and a switch case. The sentence also takes part in Error's equality, so track
 * index errors for 1 and 2 differ.
 */
#include "video/isobmff/error.hpp"

#include "base/enum_table.hpp"

#include <array>

namespace zadoziv::isobmff::error {

namespace {
struct KindText {
  Error::Kind kind;
  std::string_view name;
};
constexpr std::array<KindText, 8> kKinds{{
    {Error::Kind::Io, "io"},
    {Error::Kind::Truncated, "truncated"},
    {Error::Kind::Invalid, "invalid"},
    {Error::Kind::Unsupported, "unsupported"},
    {Error::Kind::LimitExceeded, "limit_exceeded"},
    {Error::Kind::NoMoov, "no_moov"},
    {Error::Kind::TrackIndex, "track_index"},
    {Error::Kind::SampleIndex, "sample_index"},
}};
}  // namespace

std::string_view kind_name(Error::Kind kind) {
  if (const auto* k = enum_table::by_value(kKinds, &KindText::kind, kind)) return k->name;
  // A kind without a table row shares the name of Kind::Invalid.
  return "invalid";
}

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::Io: return "I/O error: " + io_.text;
    case Kind::Truncated: return "truncated data while reading " + std::string(context());
    case Kind::Invalid: return "invalid data: " + message_;
    case Kind::Unsupported: return "unsupported: " + message_;
    case Kind::LimitExceeded: return "size limit exceeded: " + std::string(context());
    case Kind::NoMoov: return "no moov box found";
    case Kind::TrackIndex: return "track index " + std::to_string(index_) + " out of range";
    case Kind::SampleIndex: return "sample index " + std::to_string(index_) + " out of range";
  }
  return {};
}

}  // namespace zadoziv::isobmff::error
