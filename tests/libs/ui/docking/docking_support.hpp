#pragma once
// Helpers of the docking model tests: string panels, layouts from JSON text, compact
// text of any model value, and the message of a failed read.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "docking/model.hpp"
#include "docking/model_json.hpp"

namespace zadoziv::docking::test {

namespace model = docking::model;
using P = std::string;
using L = model::Layout<P>;
using N = model::Node<P>;
using A = model::Action<P>;
using Loc = model::Location<P>;
using Pl = model::Placement<P>;
using E = model::StackEntry<P>;
using model::DockError;
using model::SplitAxis;
using model::SplitSize;
using model::Zone;

template <class T>
T from(std::string_view text) {
  auto r = json::from_text<T>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : T{};
}

inline L layout(std::string_view text) { return from<L>(text); }

template <class T>
std::string text(const T& x) {
  return json::to_text(x, json::WriteOptions{.pretty = false});
}

// The message of a read that must fail ("" when it read).
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? std::string() : r.error().to_string();
}

inline model::Permissions allow_all(const P&) { return {}; }

// "p3" and the like (appended, which keeps g++ 12 from a false -Wrestrict on "p" + text).
inline P numbered(std::string_view prefix, int i) {
  P p(prefix);
  p += std::to_string(i);
  return p;
}

inline N tabs(std::initializer_list<const char*> panels, std::uint64_t active = 0) {
  std::vector<P> v(panels.begin(), panels.end());
  return N::tabs(std::move(v), active);
}
inline N hsplit(N a, N b, float ratio = 0.5f) {
  return N::split(SplitAxis::Horizontal, SplitSize::ratio(ratio), std::move(a), std::move(b));
}
inline N vsplit(N a, N b, float ratio = 0.5f) {
  return N::split(SplitAxis::Vertical, SplitSize::ratio(ratio), std::move(a), std::move(b));
}

}  // namespace zadoziv::docking::test
