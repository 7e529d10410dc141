/*
 * Turns an error into text by indexing one table with the kind's numeric value, and holds the
 * throw behind the header's inline check.
 */
#include "video/h264/error.hpp"

namespace zadoziv::h264::error {

namespace {
struct KindText {
  Error::Kind kind;
  std::string_view name;
  std::string_view prefix;
};
// Rows must stand in the enumerator order of Error::Kind, because lookups index by value and do
// not compare the kind field.
constexpr KindText kKinds[] = {
    {Error::Kind::Bitstream, "bitstream", "bitstream error: "},
    {Error::Kind::Invalid, "invalid", "invalid bitstream: "},
    {Error::Kind::Unsupported, "unsupported", "unsupported: "},
    {Error::Kind::MissingParameterSet, "missing_parameter_set", "missing parameter set: "},
};
}  // namespace

std::string_view kind_name(Error::Kind kind) { return kKinds[static_cast<int>(kind)].name; }

std::string Error::to_string() const {
  std::string s(kKinds[static_cast<int>(kind_)].prefix);
  if (kind_ == Kind::Bitstream) {
    s += bit_.text();
  } else {
    s += message_;
  }
  return s;
}

void internal_failure(const char* what) { throw InternalFailure(what); }

}  // namespace zadoziv::h264::error
