#pragma once
// The scanner program's report on one bundle, as both hosts write and read it: either
// {"error": "<the loader's message>"} or {"<key>": [<items>...]}. The text comes from a
// process that ran a plug-in's own code, so it is read strictly: exactly one of the two
// members, and a bounded number of items. Also the JSON object of a host's descriptor.

#include "base/json.hpp"
#include "base/utf8.hpp"

#include <fmt/core.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::hosting {

// A list read only when it holds at most `max` elements, so that hostile output cannot
// make us reserve room for millions of entries.
template <class T>
json::Status read_bounded(const json::Node& v, std::vector<T>& out, std::size_t max, std::string_view what) {
  if (json::is_array(v) && json::array_size(v) > max)
    return std::unexpected(json::Error(fmt::format("more than {} {}", max, what)));
  return json::read(v, out);
}

template <class Item>
std::string write_report(const std::optional<std::string>& error, const std::vector<Item>& items, std::string_view key) {
  std::string out;
  json::Writer w(out, {.pretty = false});
  w.begin_object();
  if (error) w.field("error", *error);
  else w.field(key, items);
  w.end_object();
  return out;
}

// Reads a report into `error` and `items` (at most `max`).
template <class Item>
json::Status read_report(std::string_view text, std::string_view key, std::size_t max, std::optional<std::string>& error,
                         std::vector<Item>& items) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error());
  const json::Node root = doc->root();
  if (!json::is_object(root)) return std::unexpected(json::Error::invalid_type(root, "struct ScannerReport"));
  json::RecordReader rr(root, "ScannerReport", 2);
  rr.req("error", error);
  rr.with(key, false, [&](const json::Node& x) { return read_bounded(x, items, max, key); });
  const bool has_items = rr.present();
  if (auto s = rr.status(); !s) return s;
  if (error.has_value() == has_items)
    return std::unexpected(json::Error(fmt::format("expected exactly one of `error` and `{}`", key)));
  return {};
}

// The JSON object of a descriptor (its `write`, members sorted by key). A path that is
// not valid UTF-8 fails with "path contains invalid UTF-8 characters". (`V` only keeps
// the value type dependent, as json::to_value does.)
template <class Descriptor, class V = json::Value>
std::expected<V, json::Error> descriptor_json(const Descriptor& d) {
  if (!utf8::valid(d.path.native())) return std::unexpected(json::Error("path contains invalid UTF-8 characters"));
  return json::to_value(d);
}

}  // namespace zadoziv::hosting
