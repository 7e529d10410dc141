// Parse -> write -> parse must be stable: any text that parses writes text that parses
// to an equal document and writes the same bytes again, pretty and compact; the typed
// readers never crash on whatever document came out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace json = zadoziv::json;

namespace {

struct Rec {
  std::uint8_t a = 0;
  std::optional<std::int64_t> b;
  std::vector<float> c;
  std::map<std::uint32_t, std::string> d;
  std::size_t e = 0;
  double f = 1.0;
};

constexpr std::string_view kVariants[] = {"Alpha", "Beta", "Gamma"};

json::Status read(const json::Node& v, Rec& r) {
  json::RecordReader rr(v, "Rec", 6);
  rr.req("a", r.a).req("b", r.b).req("c", r.c).opt("d", r.d, std::map<std::uint32_t, std::string>{});
  rr.with("e", false, [&](const json::Node& x) { return json::read_unit_variant(x, kVariants, r.e); });
  rr.opt("f", r.f, 1.0);
  return rr.status();
}

void write(json::Writer& w, const Rec& r) {
  w.begin_object();
  w.field("a", r.a);
  w.field("b", r.b);
  w.field("c", r.c);
  w.field("d", r.d);
  w.field("e", kVariants[r.e]);
  w.field("f", r.f);
  w.end_object();
}

std::string write_value(const json::Value& v, bool pretty) {
  std::string s;
  json::Writer w(s, {.pretty = pretty});
  w.value(v);
  return s;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v) {
    check(!v.error().to_string().empty());
    return 0;
  }
  for (bool pretty : {true, false}) {
    const std::string once = write_value(*v, pretty);
    auto again = json::parse(once);
    check(again.has_value());
    check(*again == *v);
    check(write_value(*again, pretty) == once);
  }
  // Typed reading from the compact index: any outcome but a crash.
  auto doc = json::Document::parse(text);
  check(doc.has_value());
  const json::Node root = doc->root();
  Rec r;
  (void)read(root, r);
  std::vector<Rec> rs;
  (void)json::read(root, rs);
  std::map<std::string, std::optional<double>> m;
  (void)json::read(root, m);
  auto t = json::read_tagged(root, kVariants);
  if (t && t->data) (void)read(*t->data, r);
  // Whatever was read writes text that parses.
  check(json::parse(json::to_text(rs)).has_value());
  check(json::parse(json::to_text(m)).has_value());
  return 0;
}
