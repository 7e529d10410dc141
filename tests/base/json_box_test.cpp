// Boxed JSON values: what each kind of member becomes, key order and repeated keys, set on
// a value that is no object, and copies that do not share.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json_box.hpp"

namespace zadoziv::test {

json::Box lean_box(const std::vector<std::uint64_t>& ids, const std::string& name);

namespace {

std::string text(const json::Value& v) { return v.dump(); }

TEST(JsonBox, Members) {
  const std::vector<std::int64_t> signed_ids{-1, 2};
  const std::pair<json::Box, const char*> cases[] = {
      {json::Box{}, "{}"},
      {json::Box{{"track", 3}, {"value", true}}, R"({"track":3,"value":true})"},
      {json::Box{{"a", 1}, {"b", 2}, {"a", 3}}, R"({"a":3,"b":2})"},
      {json::Box{{"l", signed_ids}, {"s", std::string_view("x\"y")}, {"f", 0.25f}}, R"({"l":[-1,2],"s":"x\"y","f":0.25})"},
      {json::Box{{"v", json::Value::parse("[1,{}]")}}, R"({"v":[1,{}]})"},
      {json::Box(json::Value(5)).set("a", 1), R"({"a":1})"},
      {lean_box({4, 5}, "Kick"),
       R"({"track":3,"value":true,"tracks":[4,5],"name":"Kick","gain":-1.5,"inner":{"a":1},"none":null,)"
       R"("big":18446744073709551615})"},
  };
  for (const auto& [box, want] : cases) EXPECT_EQ(text(box), want);
}

TEST(JsonBox, CopiesDoNotShare) {
  json::Box a{{"x", 1}};
  json::Box b = a;
  b.set("y", 2);
  json::Box c;
  c = b;
  c.set("x", "changed");
  EXPECT_EQ(text(a), R"({"x":1})");
  EXPECT_EQ(text(b), R"({"x":1,"y":2})");
  EXPECT_EQ(text(c), R"({"x":"changed","y":2})");
  json::Box d = std::move(c);
  EXPECT_EQ(text(d.value()), R"({"x":"changed","y":2})");
}

}  // namespace
}  // namespace zadoziv::test
