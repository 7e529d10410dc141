// The reading half of the JSON layer: error texts, the parser with its duplicate-key
// check, and the typed readers of scalars, records and tagged enumerations.

#include "base/json.hpp"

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

std::string describe(const Value& v) {
  switch (v.type()) {
    case value_t::null: return "unit value";
    case value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case value_t::number_float: return fmt::format("floating point `{}`", format_f64(v.get<double>()));
    case value_t::string: {
      std::string s = "string ";
      append_quoted(s, v.get_ref<const std::string&>());
      return s;
    }
    case value_t::array: return "sequence";
    case value_t::object: return "map";
    case value_t::binary: return "byte array";
    case value_t::discarded: break;
  }
  return "unit value";
}

Error Error::missing_field(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }

Error Error::duplicate_field(std::string_view key) { return Error(fmt::format("duplicate field `{}`", key)); }

Error Error::invalid_type(const Value& found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

Error Error::unit_variant(std::string_view expected) {
  return Error(fmt::format("invalid type: unit variant, expected {}", expected));
}

Error Error::invalid_value(const Value& found, std::string_view expected) {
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
// Parsing.

namespace {

// Line and column (both from 1; the column counts bytes and is 0 before the first
// byte of a line) of the byte that ends at offset `pos`.
std::string location(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, pos - line_start);
}

// A character iterator that publishes how far the parser has read, so that faults
// found in the handler (a repeated key) can be placed in the text.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, const char** mark) : p_(p), mark_(mark) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    *mark_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator t = *this;
    ++*this;
    return t;
  }
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  const char** mark_ = nullptr;
};

using ObjectVector = Value::object_t::Container;

// Builds the document from the parser's events (like nlohmann's own DOM builder) and
// refuses a key that its object already holds. Small objects are searched linearly;
// an object that grows past kLinearKeys gets an open-addressed index of its keys. The
// index tables are kept per depth and reused, so a document costs a handful of
// allocations beyond its own values.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  Builder(const char* begin, const char** mark) : mark_(mark), begin_(begin) { stack_.reserve(32); }

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  // The parser reports only negative integers here, so 0 stands for the text "-0": it
  // is kept as the float -0.0, which integer fields refuse (a negative value) and float
  // fields read with its sign.
  bool number_integer(number_integer_t i) { return i == 0 ? put(-0.0) : put(i); }
  bool number_unsigned(number_unsigned_t u) { return put(u); }
  bool number_float(number_float_t d, const string_t&) { return put(d); }
  bool string(string_t& s) { return put(s); }  // a copy: the lexer keeps its buffer
  bool binary(binary_t&) { return put(nullptr); }  // not produced by the text parser

  bool start_object(std::size_t) { return open(value_t::object); }
  bool start_array(std::size_t) { return open(value_t::array); }
  bool end_object() {
    close();
    return true;
  }
  bool end_array() {
    close();
    return true;
  }

  bool key(string_t& k) {
    Frame& f = stack_.back();
    ObjectVector& obj = f.value->get_ref<Value::object_t&>();
    const std::size_t n = obj.size();
    if (!f.hashed && n < kLinearKeys) {
      for (const auto& member : obj) {
        if (member.first == k) return duplicate(k);
      }
    } else {
      std::vector<std::uint32_t>& t = tables_[stack_.size() - 1];
      if (!f.hashed) {
        build_table(t, obj);
        f.hashed = true;
      }
      if (find_in_table(t, obj, k)) return duplicate(k);
      insert_in_table(t, obj, n, hash(k));
    }
    obj.emplace_back(k, nullptr);
    slot_ = &obj.back().second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error_) {
      std::string what = ex.what();
      // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
      if (auto p = what.find("] "); what.starts_with("[json.exception") && p != std::string::npos)
        what.erase(0, p + 2);
      if (what.starts_with("parse error")) {
        if (auto p = what.find(": "); p != std::string::npos) what.erase(0, p + 2);
      }
      error_ = Fault{std::move(what), position};
    }
    return false;
  }

  struct Fault {
    std::string message;
    std::size_t offset = 0;  // bytes read when the fault was found
  };
  const std::optional<Fault>& fault() const { return error_; }
  Value& root() { return root_; }

 private:
  static constexpr std::size_t kLinearKeys = 16;

  struct Frame {
    Value* value = nullptr;
    bool hashed = false;  // the object's keys are in tables_[depth - 1]
  };

  template <class T>
  bool put(T&& x) {
    if (stack_.empty()) {
      root_ = Value(std::forward<T>(x));
      return true;
    }
    Value* top = stack_.back().value;
    if (top->is_array()) {
      top->get_ref<Value::array_t&>().emplace_back(std::forward<T>(x));
    } else {
      *slot_ = Value(std::forward<T>(x));
    }
    return true;
  }

  bool open(value_t type) {
    if (stack_.size() >= kMaxDepth) {
      error_ = Fault{"recursion limit exceeded", offset()};
      return false;
    }
    Value* v;
    if (stack_.empty()) {
      root_ = Value(type);
      v = &root_;
    } else {
      Value* top = stack_.back().value;
      if (top->is_array()) {
        auto& arr = top->get_ref<Value::array_t&>();
        arr.emplace_back(type);
        v = &arr.back();
      } else {
        *slot_ = Value(type);
        v = slot_;
      }
    }
    stack_.push_back(Frame{v, false});
    if (tables_.size() < stack_.size()) tables_.resize(stack_.size());
    return true;
  }

  void close() {
    if (stack_.back().hashed) tables_[stack_.size() - 1].clear();
    stack_.pop_back();
  }

  bool duplicate(const string_t& k) {
    error_ = Fault{Error::duplicate_field(k).to_string(), offset()};
    return false;
  }

  std::size_t offset() const { return static_cast<std::size_t>(*mark_ - begin_); }

  static std::size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

  // Index tables hold member index + 1 per slot; 0 marks an empty slot.
  static void build_table(std::vector<std::uint32_t>& t, const ObjectVector& obj) {
    t.assign(64, 0);
    for (std::size_t i = 0; i < obj.size(); ++i) insert_in_table(t, obj, i, hash(obj[i].first));
  }

  static bool find_in_table(const std::vector<std::uint32_t>& t, const ObjectVector& obj, const string_t& k) {
    const std::size_t mask = t.size() - 1;
    for (std::size_t i = hash(k) & mask;; i = (i + 1) & mask) {
      const std::uint32_t e = t[i];
      if (e == 0) return false;
      if (obj[e - 1].first == k) return true;
    }
  }

  static void insert_in_table(std::vector<std::uint32_t>& t, const ObjectVector& obj, std::size_t index,
                              std::size_t h) {
    if ((index + 1) * 2 > t.size()) {  // keep the load at most one half
      t.assign(t.size() * 2, 0);
      for (std::size_t i = 0; i < index; ++i) place(t, hash(obj[i].first), i);
    }
    place(t, h, index);
  }

  static void place(std::vector<std::uint32_t>& t, std::size_t h, std::size_t index) {
    const std::size_t mask = t.size() - 1;
    std::size_t i = h & mask;
    while (t[i] != 0) i = (i + 1) & mask;
    t[i] = static_cast<std::uint32_t>(index + 1);
  }

  Value root_;
  std::vector<Frame> stack_;
  std::vector<std::vector<std::uint32_t>> tables_;  // one per depth, reused
  Value* slot_ = nullptr;                            // the member that the next value fills
  const char** mark_;
  const char* begin_;
  std::optional<Fault> error_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  const char* mark = text.data();
  Builder b(text.data(), &mark);
  TrackingIterator first(text.data(), &mark);
  TrackingIterator last(text.data() + text.size(), &mark);
  bool ok = false;
  try {
    ok = Value::sax_parse(first, last, &b, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    // The parser reports its faults through the handler; anything else (memory) ends here.
    return std::unexpected(Error(e.what()));
  }
  if (!ok || b.fault()) {
    if (!b.fault()) return std::unexpected(Error("invalid JSON" + location(text, mark - text.data())));
    return std::unexpected(Error(b.fault()->message + location(text, b.fault()->offset)));
  }
  return std::move(b.root());
}

Value parse_widened(const std::string& text) {
  auto v = parse(text);
  if (!v) return Value();
  return std::move(*v);
}

void parse_widened(const std::string& text, Value& out) { out = parse_widened(text); }

Status parse_and_read(std::string_view text, Status (*fn)(const Value&, void*), void* ctx) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  return fn(*v, ctx);
}

// ---------------------------------------------------------------------------
// Scalars.

namespace {

template <class I>
Status read_integer(const Value& v, I& out, std::string_view name) {
  switch (v.type()) {
    case value_t::number_unsigned: {
      const std::uint64_t u = *v.get_ptr<const Value::number_unsigned_t*>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(Error::invalid_value(v, name));
      out = static_cast<I>(u);
      return {};
    }
    case value_t::number_integer: {
      const std::int64_t i = *v.get_ptr<const Value::number_integer_t*>();
      if constexpr (std::is_unsigned_v<I>) {
        if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<I>::max())
          return std::unexpected(Error::invalid_value(v, name));
      } else {
        if (i < std::numeric_limits<I>::min() || i > std::numeric_limits<I>::max())
          return std::unexpected(Error::invalid_value(v, name));
      }
      out = static_cast<I>(i);
      return {};
    }
    default: return std::unexpected(Error::invalid_type(v, name));
  }
}

std::optional<double> number(const Value& v) {
  switch (v.type()) {
    case value_t::number_float: return *v.get_ptr<const Value::number_float_t*>();
    case value_t::number_integer: return static_cast<double>(*v.get_ptr<const Value::number_integer_t*>());
    case value_t::number_unsigned: return static_cast<double>(*v.get_ptr<const Value::number_unsigned_t*>());
    default: return std::nullopt;
  }
}

// Nearest 32-bit float; magnitudes that round beyond the largest float become infinite
// (a plain conversion of such a double is undefined).
float narrow(double d) {
  // The largest float plus half of its last step: from here on the nearest float is
  // infinity (ties go to the even neighbour, which is infinity).
  constexpr double kLimit = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (d >= kLimit) return std::numeric_limits<float>::infinity();
  if (d <= -kLimit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

}  // namespace

Status read(const Value& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(Error::invalid_type(v, "a boolean"));
  out = *v.get_ptr<const Value::boolean_t*>();
  return {};
}
Status read(const Value& v, std::uint8_t& out) { return read_integer(v, out, "u8"); }
Status read(const Value& v, std::uint16_t& out) { return read_integer(v, out, "u16"); }
Status read(const Value& v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
Status read(const Value& v, std::uint64_t& out) { return read_integer(v, out, "u64"); }
Status read(const Value& v, std::int8_t& out) { return read_integer(v, out, "i8"); }
Status read(const Value& v, std::int16_t& out) { return read_integer(v, out, "i16"); }
Status read(const Value& v, std::int32_t& out) { return read_integer(v, out, "i32"); }
Status read(const Value& v, std::int64_t& out) { return read_integer(v, out, "i64"); }

Status read(const Value& v, float& out) {
  auto d = number(v);
  if (!d) return std::unexpected(Error::invalid_type(v, "f32"));
  out = narrow(*d);
  return {};
}

Status read(const Value& v, double& out) {
  auto d = number(v);
  if (!d) return std::unexpected(Error::invalid_type(v, "f64"));
  out = *d;
  return {};
}

Status read(const Value& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(Error::invalid_type(v, "a string"));
  out = *v.get_ptr<const Value::string_t*>();
  return {};
}

// ---------------------------------------------------------------------------
// Container helpers.

bool is_null(const Value& v) { return v.is_null(); }
bool is_array(const Value& v) { return v.is_array(); }
bool is_object(const Value& v) { return v.is_object(); }
std::size_t array_size(const Value& v) { return v.is_array() ? v.get_ptr<const Value::array_t*>()->size() : 0; }
const Value& array_at(const Value& v, std::size_t i) { return (*v.get_ptr<const Value::array_t*>())[i]; }

Status for_each_member_erased(const Value& v, Status (*fn)(void*, std::string_view, const Value&), void* ctx) {
  if (!v.is_object()) return std::unexpected(Error::invalid_type(v, "a map"));
  for (const auto& [k, x] : *v.get_ptr<const Value::object_t*>()) {
    if (auto s = fn(ctx, k, x); !s) return s;
  }
  return {};
}

namespace {

// An integer map key: its decimal digits exactly as the writer makes them (no sign but
// "-", no leading zeros), so two different keys never read as the same number.
template <class I>
Status read_key_number(std::string_view text, I& out, std::string_view name) {
  I x{};
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, x);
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

RecordReader::RecordReader(const Value& v, std::string_view name, std::size_t key_count, KeyOrder order)
    : v_(v), name_(name), key_count_(key_count) {
  if (v.is_array()) array_form_ = true;
  else if (!v.is_object()) error_ = Error::invalid_type(v, fmt::format("struct {}", name));
  else sorted_ = order == KeyOrder::Sorted;
}

const Value* RecordReader::next(std::string_view key, bool may_be_absent) {
  present_ = false;
  key_ = key;
  // string_view compares bytes as unsigned, which is the byte order of the keys.
  if (error_ && !(sorted_ && key < fault_key_)) return nullptr;
  if (array_form_) {
    const auto& arr = *v_.get_ptr<const Value::array_t*>();
    const std::size_t i = index_++;
    if (i < arr.size()) {
      present_ = true;
      return &arr.at(i);
    }
    if (!may_be_absent)
      error_ = Error::invalid_length(arr.size(), fmt::format("struct {} with {} elements", name_, key_count_));
    return nullptr;
  }
  ++index_;
  // Keys usually come in the record's order, so the search starts after the last key
  // found and wraps around.
  const auto& obj = *v_.get_ptr<const Value::object_t*>();
  const std::size_t n = obj.size();
  const auto* members = obj.data();
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t i = hint_ + j;
    if (i >= n) i -= n;
    if (members[i].first == key) {
      hint_ = i + 1 == n ? 0 : i + 1;
      present_ = true;
      return &members[i].second;
    }
  }
  if (!may_be_absent) {
    if (!sorted_) error_ = Error::missing_field(key);
    else if (!missing_) missing_ = Error::missing_field(key);
  }
  return nullptr;
}

Status RecordReader::status() {
  if (!error_ && array_form_) {
    const std::size_t n = array_size(v_);
    if (n > index_) error_ = Error::invalid_length(n, "fewer elements in array");
  }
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
  std::vector<std::pair<std::string, Value>> members;
  members.reserve(obj.size());
  for (auto& [k, x] : obj) {
    sort_keys(x);
    members.emplace_back(k, std::move(x));
  }
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Value sorted(value_t::object);
  auto& out = *sorted.get_ptr<Value::object_t*>();
  for (auto& [k, x] : members) out.emplace(std::move(k), std::move(x));
  v = std::move(sorted);
}

// ---------------------------------------------------------------------------
// Tagged enumerations.

namespace {

std::optional<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> variants) {
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == name) return i;
  return std::nullopt;
}

}  // namespace

Result<Tagged> read_tagged(const Value& v, std::span<const std::string_view> variants) {
  if (v.is_string()) {
    const std::string& name = *v.get_ptr<const Value::string_t*>();
    auto i = find_variant(name, variants);
    if (!i) return std::unexpected(Error::unknown_variant(name, variants));
    return Tagged{*i, nullptr};
  }
  if (v.is_object()) {
    const auto& obj = *v.get_ptr<const Value::object_t*>();
    if (obj.size() != 1) return std::unexpected(Error(fmt::format("invalid value: map, expected map with a single key")));
    const auto& [name, data] = obj.front();
    auto i = find_variant(name, variants);
    if (!i) return std::unexpected(Error::unknown_variant(name, variants));
    return Tagged{*i, &data};
  }
  return std::unexpected(Error::invalid_type(v, "string or map"));
}

Status read_unit_variant(const Value& v, std::span<const std::string_view> variants, std::size_t& out) {
  auto t = read_tagged(v, variants);
  if (!t) return std::unexpected(t.error());
  if (t->data && !t->data->is_null()) return std::unexpected(Error::invalid_type(*t->data, "unit"));
  out = t->index;
  return {};
}

}  // namespace zadoziv::json
