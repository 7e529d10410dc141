#pragma once
// The value writer of the dock layout model: the JSON value (the in-memory form of a
// parsed document) of a layout, node, action, location or any part of them, with the
// same shapes as the text writer but every object's keys in ascending byte order and
// 32-bit floats held as their exact 64-bit values (0.1f prints as 0.10000000149011612).
// Includes the full JSON header: for the few files that build values.

#include <nlohmann/json.hpp>

#include "docking/model_json.hpp"

namespace zadoziv::docking::model {

template <class T>
json::Value to_value(const T& x) {
  json::Value v = json::to_value(x);
  json::sort_keys(v);
  return v;
}

}  // namespace zadoziv::docking::model
