#pragma once
// The general document (json::Value) of one value of a parsed document, for records that
// keep a part of their input as it was read (object keys in their document order).

#include "base/json.hpp"

namespace zadoziv::json {

Value to_general(const Node& v);

}  // namespace zadoziv::json
