#pragma once
// A JSON value held behind a pointer: command parameters built, and answers kept, without
// the full JSON header. Writing `json::Box{{"track", 3}, {"value", true}}` makes the
// object {"track": 3, "value": true}; a box passes wherever a `const json::Value&` is
// asked for (a command's parameters), and `set` adds members one by one:
//
//   json::Box p{{"track", id.value}, {"slot", "instrument"}};
//   if (solo) p.set("exclusive", true);
//   view.run("mix.solo", p);
//
// A member's value is null, a boolean, an integer, a float, a text, a list of integers
// (a vector or a span) or another value or box. Everything that touches the
// value itself lives in json_box.cpp; code that reads deeper into a box includes the full
// JSON header and uses `value()`.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace zadoziv::json {

class Box {
 public:
  // The value of one member, as given: it refers to what it was made from, so it lives
  // only as long as the expression that builds the box.
  class Arg {
   public:
    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string_view,
                                 std::span<const std::int64_t>, std::span<const std::uint64_t>, const Value*>;
    Arg(std::nullptr_t) : v_(nullptr) {}
    Arg(bool b) : v_(b) {}
    template <std::integral I>
      requires(!std::same_as<I, bool>)
    Arg(I i) {
      if constexpr (std::signed_integral<I>) v_ = static_cast<std::int64_t>(i);
      else v_ = static_cast<std::uint64_t>(i);
    }
    Arg(double d) : v_(d) {}
    Arg(const char* s) : v_(std::string_view(s)) {}
    Arg(std::string_view s) : v_(s) {}
    Arg(const std::string& s) : v_(std::string_view(s)) {}
    Arg(std::span<const std::int64_t> list) : v_(list) {}
    Arg(std::span<const std::uint64_t> list) : v_(list) {}
    Arg(const std::vector<std::int64_t>& list) : v_(std::span<const std::int64_t>(list)) {}
    Arg(const std::vector<std::uint64_t>& list) : v_(std::span<const std::uint64_t>(list)) {}
    Arg(const Value& v) : v_(&v) {}
    Arg(const Box& b) : v_(&b.value()) {}

   private:
    friend class Box;
    Storage v_;
  };

  // An empty object.
  Box();
  // An object of the members, in the order given (a repeated key keeps its last value).
  Box(std::initializer_list<std::pair<std::string_view, Arg>> members);
  Box(const Value& v);
  Box(Value&& v);
  Box(const Box& other);
  Box(Box&& other) noexcept;
  Box& operator=(const Box& other);
  Box& operator=(Box&& other) noexcept;
  ~Box();

  // Sets the member (turning a value that is no object into an empty object first).
  Box& set(std::string_view key, Arg value);

  // The value; a moved-from box holds none and may only be assigned or destroyed.
  const Value& value() const { return *v_; }
  Value& value() { return *v_; }
  operator const Value&() const { return *v_; }

 private:
  std::unique_ptr<Value> v_;
};

}  // namespace zadoziv::json
