// Building and copying boxed JSON values.

#include "base/json_box.hpp"

#include <nlohmann/json.hpp>

namespace zadoziv::json {

namespace {

template <class T>
Value list(std::span<const T> items) {
  // Starting from an array makes an empty span give [] rather than null.
  Value v = Value::array();
  for (const T& x : items) v.push_back(x);
  return v;
}

Value to_value(const Box::Arg::Storage& a) {
  return std::visit(
      [](const auto& x) -> Value {
        using T = std::decay_t<decltype(x)>;
        // The text is copied, so the member outlives the buffer that the Arg views.
        if constexpr (std::is_same_v<T, std::string_view>) return std::string(x);
        else if constexpr (std::is_same_v<T, std::span<const std::int64_t>> ||
                           std::is_same_v<T, std::span<const std::uint64_t>>)
          return list(x);
        else if constexpr (std::is_same_v<T, const Value*>) return *x;
        else return Value(x);
      },
      a);
}

}  // namespace

Box::Box() : v_(std::make_unique<Value>(Value::object())) {}

Box::Box(std::initializer_list<std::pair<std::string_view, Arg>> members) : Box() {
  for (const auto& [key, value] : members) set(key, value);
}

Box::Box(const Value& v) : v_(std::make_unique<Value>(v)) {}
Box::Box(Value&& v) : v_(std::make_unique<Value>(std::move(v))) {}
Box::Box(const Box& other) : v_(std::make_unique<Value>(*other.v_)) {}
Box::Box(Box&& other) noexcept = default;
Box& Box::operator=(const Box& other) {
  // The copy is complete before the old value is released, so a throwing copy leaves this box
  // unchanged.
  if (this != &other) v_ = std::make_unique<Value>(*other.v_);
  return *this;
}
Box& Box::operator=(Box&& other) noexcept = default;
// Defaulted where Value is complete, since unique_ptr needs the full type to delete it.
Box::~Box() = default;

Box& Box::set(std::string_view key, Arg value) {
  // Indexing an array or a number by a string key would throw. The assignment evaluates its right
  // side first, so p.set("a", p) on an object stores p as it was before the call.
  if (!v_->is_object()) *v_ = Value::object();
  (*v_)[std::string(key)] = to_value(value.v_);
  return *this;
}

}  // namespace zadoziv::json
