#pragma once
// One lookup over an enumeration's table of textual forms. Each enumeration keeps a
// constexpr array of rows beside it (value, identifier, label, ...), a C array or a
// std::array; these templates find a row by value or by one of its texts, so no
// enumeration writes its own loop.
//
//   struct Row { Kind value; std::string_view id; std::string_view label; };
//   inline constexpr Row kKindRows[] = {...};
//   enum_table::by_value(kKindRows, k)->label
//   enum_table::by_value(kModeRows, &ModeRow::mode, m)      // value in another member
//   enum_table::find(kKindRows, &Row::id, text)            // exact
//   enum_table::find_icase(kKindRows, &Row::label, text)   // ASCII case-insensitive
//   enum_table::find_if(kKindRows, [&](const Row& r) { ... })
// Each gives a pointer to the row, or nullptr when no row matches.

#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/ascii.hpp"

namespace zadoziv::enum_table {

// The row type of a table.
template <class Rows>
using Row = std::remove_cvref_t<decltype(*std::begin(std::declval<const Rows&>()))>;

template <class Rows, class Pred>
constexpr const Row<Rows>* find_if(const Rows& rows, Pred pred) {
  for (const auto& r : rows)
    if (pred(r)) return &r;
  return nullptr;
}

template <class Rows, class V>
constexpr const Row<Rows>* by_value(const Rows& rows, V v) {
  return find_if(rows, [&](const Row<Rows>& r) { return r.value == v; });
}

template <class Rows, class Member, class V>
constexpr const Row<Rows>* by_value(const Rows& rows, Member member, V v) {
  return find_if(rows, [&](const Row<Rows>& r) { return r.*member == v; });
}

template <class Rows, class Field>
constexpr const Row<Rows>* find(const Rows& rows, Field field, std::string_view text) {
  return find_if(rows, [&](const Row<Rows>& r) { return std::string_view(r.*field) == text; });
}

template <class Rows, class Field>
constexpr const Row<Rows>* find_icase(const Rows& rows, Field field, std::string_view text) {
  return find_if(rows, [&](const Row<Rows>& r) { return ascii::iequals(std::string_view(r.*field), text); });
}

// The value of the row whose field equals the text, if any.
template <class Rows, class Field>
constexpr auto value_of(const Rows& rows, Field field, std::string_view text)
    -> std::optional<decltype(std::declval<const Row<Rows>&>().value)> {
  if (const auto* r = find(rows, field, text)) return r->value;
  return std::nullopt;
}

}  // namespace zadoziv::enum_table
