// The reading half of the JSON layer: error texts, general documents from compact ones,
// and the typed readers of scalars, records and tagged enumerations.

#include "base/json.hpp"
#include "base/json_general.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

namespace zadoziv::json {

using nlohmann::detail::value_t;

// ---------------------------------------------------------------------------
// Error texts.

namespace {

// A found string as error texts show it: in double quotes, with quotes, backslashes
// and control characters escaped.
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string describe(const Node& v) {
  switch (v.kind()) {
    case Node::Kind::Null: return "unit value";
    case Node::Kind::Boolean: return v.boolean() ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Integer: return fmt::format("integer `{}`", v.integer());
    case Node::Kind::Unsigned: return fmt::format("integer `{}`", v.unsigned_integer());
    // format_f64 keeps the ".0" of a whole number, so a message about 7.0 can't be mistaken for
    // one about the integer 7.
    case Node::Kind::Float: return fmt::format("floating point `{}`", format_f64(v.number()));
    case Node::Kind::String: {
      std::string s = "string ";
      append_quoted(s, v.string());
      return s;
    }
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "unit value";
}

Error Error::missing_field(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }

Error Error::duplicate_field(std::string_view key) { return Error(fmt::format("duplicate field `{}`", key)); }

Error Error::invalid_type(const Node& found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

Error Error::beyond_f32(const Node& found) {
  Error e = invalid_value(found, "f32");
  // The text equals that of any other invalid value; this flag alone lets read_or_keep and
  // RecordReader::opt recognise the case and fall back to the default.
  e.beyond_f32_ = true;
  return e;
}

Error Error::unit_variant(std::string_view expected) {
  return Error(fmt::format("invalid type: unit variant, expected {}", expected));
}

Error Error::invalid_value(const Node& found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

Error Error::invalid_length(std::size_t len, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", len, expected));
}

Error Error::unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string s = fmt::format("unknown variant `{}`, ", name);
  switch (variants.size()) {
    case 0: s += "there are no variants"; break;
    case 1: s += fmt::format("expected `{}`", variants[0]); break;
    case 2: s += fmt::format("expected `{}` or `{}`", variants[0], variants[1]); break;
    default:
      s += "expected one of ";
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i) s += ", ";
        s += fmt::format("`{}`", variants[i]);
      }
  }
  return Error(std::move(s));
}

std::string array_expectation(std::size_t n) { return fmt::format("an array of length {}", n); }

// ---------------------------------------------------------------------------
// General documents.

Value to_general(const Node& v) {
  // Copies recursively. Strings are copied too, so the result depends on neither the document nor
  // its text; the depth is bounded by the nesting limit of Document.
  switch (v.kind()) {
    case Node::Kind::Null: return Value(nullptr);
    case Node::Kind::Boolean: return Value(v.boolean());
    case Node::Kind::Integer: return Value(v.integer());
    case Node::Kind::Unsigned: return Value(v.unsigned_integer());
    case Node::Kind::Float: return Value(v.number());
    case Node::Kind::String: return Value(std::string(v.string()));
    case Node::Kind::Array: {
      Value out(value_t::array);
      auto& arr = *out.get_ptr<Value::array_t*>();
      arr.reserve(v.size());
      for (const Node& x : v.elements()) arr.push_back(to_general(x));
      return out;
    }
    case Node::Kind::Object: {
      Value out(value_t::object);
      auto& obj = *out.get_ptr<Value::object_t*>();
      obj.reserve(v.size());
      // emplace_back appends without the search for an equal key that the map's own emplace makes.
      // That holds only because a parsed document has no repeated keys.
      for (const auto& [k, x] : v.members()) obj.emplace_back(std::string(k), to_general(x));
      return out;
    }
  }
  return Value();
}

Result<Value> parse(std::string_view text) {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected(doc.error());
  // Everything is copied out here, before doc and its nodes end with this function.
  return to_general(doc->root());
}

Value parse_widened(const std::string& text) {
  auto v = parse(text);
  if (!v) return Value();
  return std::move(*v);
}

void parse_widened(const std::string& text, Value& out) { out = parse_widened(text); }

Status parse_and_read(std::string_view text, Status (*fn)(const Node&, void*), void* ctx) {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected(doc.error());
  // The root and every node reached from it die with doc on return, so fn must copy whatever it
  // keeps into ctx.
  return fn(doc->root(), ctx);
}

Status read_value(const Value& v, Status (*fn)(const Node&, void*), void* ctx) {
  // With the replace handler, invalid UTF-8 becomes U+FFFD where the default handler would throw.
  // The dumped text is a temporary that lives until the whole call ends, which covers the document
  // that refers to it.
  return parse_and_read(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace), fn, ctx);
}

// ---------------------------------------------------------------------------
// Scalars.

namespace {

template <class I>
Status read_integer(const Node& v, I& out, std::string_view name) {
  switch (v.kind()) {
    case Node::Kind::Unsigned: {
      const std::uint64_t u = v.unsigned_integer();
      // Compared in 64 bits before narrowing: 300 for a u8 is above 255 and fails rather than
      // wrapping to 44.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(Error::invalid_value(v, name));
      out = static_cast<I>(u);
      return {};
    }
    case Node::Kind::Integer: {
      const std::int64_t i = v.integer();
      if constexpr (std::is_unsigned_v<I>) {
        // The sign is tested first: -1 cast to 64 bits is 2^64 - 1, which is not above the u64
        // maximum and would otherwise pass.
        if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<I>::max())
          return std::unexpected(Error::invalid_value(v, name));
      } else {
        // The limits widen to 64 bits, so for an i8 -128 passes and -129 fails.
        if (i < std::numeric_limits<I>::min() || i > std::numeric_limits<I>::max())
          return std::unexpected(Error::invalid_value(v, name));
      }
      out = static_cast<I>(i);
      return {};
    }
    // Floats end here along with strings and the rest, so 7.0 is a wrong type, not a value out of
    // range.
    default: return std::unexpected(Error::invalid_type(v, name));
  }
}

std::optional<double> number(const Node& v) {
  // Node::number gives 0 for other kinds, so the kind is checked first to keep a string from
  // reading as a zero.
  if (!v.is_number()) return std::nullopt;
  return v.number();
}

// Nearest 32-bit float, or none for magnitudes whose nearest float is infinite (a plain
// conversion of such a double is undefined).
std::optional<float> narrow(double d) {
  // The largest float plus half of its last step: from here on the nearest float is
  // infinity (ties go to the even neighbour, which is infinity).
  constexpr double kLimit = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  // 3.4028235e38 lies just above the largest float but under the limit, so it still rounds to that
  // float; 1e39 gives none.
  if (d >= kLimit || d <= -kLimit) return std::nullopt;
  return static_cast<float>(d);
}

}  // namespace

Status read(const Node& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(Error::invalid_type(v, "a boolean"));
  out = v.boolean();
  return {};
}
Status read(const Node& v, std::uint8_t& out) { return read_integer(v, out, "u8"); }
Status read(const Node& v, std::uint16_t& out) { return read_integer(v, out, "u16"); }
Status read(const Node& v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
Status read(const Node& v, std::uint64_t& out) { return read_integer(v, out, "u64"); }
Status read(const Node& v, std::int8_t& out) { return read_integer(v, out, "i8"); }
Status read(const Node& v, std::int16_t& out) { return read_integer(v, out, "i16"); }
Status read(const Node& v, std::int32_t& out) { return read_integer(v, out, "i32"); }
Status read(const Node& v, std::int64_t& out) { return read_integer(v, out, "i64"); }

Status read(const Node& v, float& out) {
  auto d = number(v);
  if (!d) return std::unexpected(Error::invalid_type(v, "f32"));
  const auto f = narrow(*d);
  // This error rather than invalid_type or a plain invalid_value is what lets a record field take
  // its default.
  if (!f) return std::unexpected(Error::beyond_f32(v));
  out = *f;
  return {};
}

Status read(const Node& v, double& out) {
  auto d = number(v);
  if (!d) return std::unexpected(Error::invalid_type(v, "f64"));
  out = *d;
  return {};
}

Status read(const Node& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(Error::invalid_type(v, "a string"));
  out.assign(v.string());
  return {};
}

// ---------------------------------------------------------------------------
// Container helpers.

namespace {

// An integer map key: its decimal digits exactly as the writer makes them (no sign but
// "-", no leading zeros), so two different keys never read as the same number.
template <class I>
Status read_key_number(std::string_view text, I& out, std::string_view name) {
  // Starts at zero because from_chars leaves x untouched when it fails, and to_chars below formats
  // it regardless.
  I x{};
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, x);
  // The longest 64-bit number, -9223372036854775808, takes 20 characters, so to_chars can't run
  // out of room.
  char canon[24];
  const auto c = std::to_chars(canon, canon + sizeof canon, x);
  if (text.empty() || ec != std::errc() || p != end || std::string_view(canon, c.ptr - canon) != text) {
    std::string s = "invalid type: string ";
    append_quoted(s, text);
    return std::unexpected(Error(fmt::format("{}, expected {}", s, name)));
  }
  out = x;
  return {};
}

}  // namespace

Status read_map_key(std::string_view text, std::string& out) {
  out.assign(text);
  return {};
}
Status read_map_key(std::string_view text, std::uint64_t& out) { return read_key_number(text, out, "u64"); }
Status read_map_key(std::string_view text, std::uint32_t& out) { return read_key_number(text, out, "u32"); }
Status read_map_key(std::string_view text, std::uint16_t& out) { return read_key_number(text, out, "u16"); }
Status read_map_key(std::string_view text, std::uint8_t& out) { return read_key_number(text, out, "u8"); }
Status read_map_key(std::string_view text, std::int64_t& out) { return read_key_number(text, out, "i64"); }
Status read_map_key(std::string_view text, std::int32_t& out) { return read_key_number(text, out, "i32"); }

// ---------------------------------------------------------------------------
// Records.

RecordReader::RecordReader(const Node& v, std::string_view name, std::size_t key_count, KeyOrder order)
    : v_(v), name_(name), key_count_(key_count) {
  if (v.is_array()) {
    array_form_ = true;
    cursor_ = v.elements().begin();
  } else if (!v.is_object()) {
    // sorted_ stays false on this path, so next turns back every later call and status returns
    // this error.
    error_ = Error::invalid_type(v, fmt::format("struct {}", name));
  } else {
    sorted_ = order == KeyOrder::Sorted;
    hint_ = v.members().begin();
  }
}

// The step shared by req, opt and with: it finds the value, and keep then records a fault in
// reading it. In sorted order, if "m", "c" and "x" are called in turn and all hold bad values, "m"
// is recorded, "c" is smaller and replaces it, and "x" is skipped.
const Node* RecordReader::next(std::string_view key, bool may_be_absent) {
  // Cleared before the early return, so present() is false after a call that was skipped because
  // of a fault.
  present_ = false;
  // Remembered for keep, which has no key of its own and copies this one into fault_key_.
  key_ = key;
  // string_view compares bytes as unsigned, which is the byte order of the keys.
  if (error_ && !(sorted_ && key < fault_key_)) return nullptr;
  if (array_form_) {
    const std::size_t n = v_.size();
    // Counts calls past the end too; status compares this count with the array's size.
    const std::size_t i = index_++;
    if (i < n) {
      present_ = true;
      // The iterator yields nodes by value, so the node is stored in the reader to give the
      // returned pointer something to refer to. The next successful lookup overwrites it.
      found_ = *cursor_;
      ++cursor_;
      return &found_;
    }
    // An optional key past the end returns nullptr without a fault, so trailing elements may be
    // left off. A required one fails: [5] read with two required keys reports length 1.
    if (!may_be_absent)
      error_ = Error::invalid_length(n, fmt::format("struct {} with {} elements", name_, key_count_));
    return nullptr;
  }
  ++index_;
  // Keys usually come in the record's order, so the search starts after the last key
  // found and wraps around.
  const std::size_t n = v_.size();
  const Node::Members members = v_.members();
  // Tries each member at most once. Keys in record order cost one comparison each; an absent key
  // costs n and brings the search back to the same starting member.
  for (std::size_t j = 0; j < n; ++j) {
    // Tested before the iterator is read, since the last step may have left it at the end. An
    // empty object never enters the loop.
    if (hint_index_ == n) {
      hint_ = members.begin();
      hint_index_ = 0;
    }
    const auto member = *hint_;
    // Advanced before the comparison, so that after a match the next search starts behind the
    // member found.
    ++hint_;
    ++hint_index_;
    if (member.key == key) {
      present_ = true;
      found_ = member.value;
      return &found_;
    }
  }
  if (!may_be_absent) {
    // In declared order a missing key is a fault at once. In sorted order it is set aside, because
    // a later present key with a bad value takes precedence, and only the first one is kept.
    if (!sorted_) error_ = Error::missing_field(key);
    else if (!missing_) missing_ = Error::missing_field(key);
  }
  return nullptr;
}

Status RecordReader::status() {
  if (!error_ && array_form_) {
    // Without a fault, index_ equals the number of calls, so a larger n means surplus elements:
    // three elements after two calls fail with length 3.
    const std::size_t n = v_.size();
    if (n > index_) error_ = Error::invalid_length(n, "fewer elements in array");
  }
  // Runs after all value faults are known; a missing key counts only when there is none.
  if (!error_ && missing_) error_ = missing_;
  if (error_) return std::unexpected(*error_);
  return {};
}

void sort_keys(Value& v) {
  if (v.is_array()) {
    for (Value& x : *v.get_ptr<Value::array_t*>()) sort_keys(x);
    return;
  }
  if (!v.is_object()) return;
  auto& obj = *v.get_ptr<Value::object_t*>();
  // The members are sorted in a vector with plain string keys, since the const keys of the
  // object's own pairs rule out the assignments a sort needs.
  std::vector<std::pair<std::string, Value>> members;
  members.reserve(obj.size());
  for (auto& [k, x] : obj) {
    // Nested objects are sorted in place before the value is moved away; afterwards x holds
    // nothing to sort.
    sort_keys(x);
    members.emplace_back(k, std::move(x));
  }
  // std::string compares its characters as unsigned bytes, so non-ASCII keys come after ASCII
  // ones.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Value sorted(value_t::object);
  auto& out = *sorted.get_ptr<Value::object_t*>();
  // Reserved up front: growing copies its members (a const key makes them unmovable),
  // and with them every nested value.
  out.reserve(members.size());
  for (auto& [k, x] : members) out.emplace(std::move(k), std::move(x));
  // Must come last: obj refers into v, whose values have already been moved out.
  v = std::move(sorted);
}

// ---------------------------------------------------------------------------
// Tagged enumerations.

namespace {

std::optional<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> variants) {
  // The match is exact, including case, and the position is the result, so the order of the names
  // must agree with the indices callers expect.
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == name) return i;
  return std::nullopt;
}

}  // namespace

Result<Tagged> read_tagged(const Node& v, std::span<const std::string_view> variants) {
  if (v.is_string()) {
    const std::string_view name = v.string();
    auto i = find_variant(name, variants);
    if (!i) return std::unexpected(Error::unknown_variant(name, variants));
    return Tagged{*i, std::nullopt};
  }
  if (v.is_object()) {
    // Rejects {} as well as two or more keys, which also makes reading the first member below
    // valid.
    if (v.size() != 1) return std::unexpected(Error(fmt::format("invalid value: map, expected map with a single key")));
    const auto [name, data] = *v.members().begin();
    auto i = find_variant(name, variants);
    if (!i) return std::unexpected(Error::unknown_variant(name, variants));
    // Data is set here even when it is null, unlike the string form: "A" gives no data, {"A":
    // null} gives a null node. The node stays tied to the document of v.
    return Tagged{*i, data};
  }
  return std::unexpected(Error::invalid_type(v, "string or map"));
}

Status read_unit_variant(const Node& v, std::span<const std::string_view> variants, std::size_t& out) {
  auto t = read_tagged(v, variants);
  if (!t) return std::unexpected(t.error());
  // Both "A" and {"A": null} pass; {"A": 1} fails with "invalid type: integer `1`, expected unit".
  // On failure out is left as it was.
  if (t->data && !t->data->is_null()) return std::unexpected(Error::invalid_type(*t->data, "unit"));
  out = t->index;
  return {};
}

}  // namespace zadoziv::json
