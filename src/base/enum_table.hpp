#pragma once
// One lookup over an enumeration's table of textual forms. Each enumeration keeps a
// constexpr array of rows beside it (value, identifier, label, ...); these templates
// find a row by value or by one of its texts, so no enumeration writes its own loop.
//
//   struct Row { Kind value; std::string_view id; std::string_view label; };
//   inline constexpr Row kKindRows[] = {...};
//   enum_table::by_value(kKindRows, k)->label
//   enum_table::find(kKindRows, &Row::id, text)            // exact
//   enum_table::find_icase(kKindRows, &Row::label, text)   // ASCII case-insensitive

#include <optional>
#include <span>
#include <string_view>

#include "base/ascii.hpp"

namespace zadoziv::enum_table {

template <class Row, std::size_t N, class V>
constexpr const Row* by_value(const Row (&rows)[N], V v) {
  for (const Row& r : rows)
    if (r.value == v) return &r;
  return nullptr;
}

template <class Row, std::size_t N, class Field>
constexpr const Row* find(const Row (&rows)[N], Field Row::*field, std::string_view text) {
  for (const Row& r : rows)
    if (std::string_view(r.*field) == text) return &r;
  return nullptr;
}

template <class Row, std::size_t N, class Field>
constexpr const Row* find_icase(const Row (&rows)[N], Field Row::*field, std::string_view text) {
  for (const Row& r : rows)
    if (ascii::iequals(std::string_view(r.*field), text)) return &r;
  return nullptr;
}

// The value of the row whose field equals the text, if any.
template <class Row, std::size_t N, class Field>
constexpr auto value_of(const Row (&rows)[N], Field Row::*field, std::string_view text)
    -> std::optional<decltype(rows[0].value)> {
  if (const Row* r = find(rows, field, text)) return r->value;
  return std::nullopt;
}

}  // namespace zadoziv::enum_table
