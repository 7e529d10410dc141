#pragma once
// Typed JSON layer shared by every record of the system.
//
// Reading rules (one place for all records):
//  - integers are read exactly by width: a fraction or exponent fails even when whole
//    (7.0 is not 7), a negative value for an unsigned field fails, out of range fails;
//  - floats accept any JSON number in their range: a number whose nearest 32-bit float
//    would be infinite fails a 32-bit field ("invalid value: floating point `1e39`,
//    expected f32"), and a record field holding only such numbers (a float, or an
//    optional, list, array or map of them) then takes its default instead, keeping the
//    rest of the record;
//  - records are objects with keys in any order, or arrays of their values in key order
//    (values with defaults may be left off only at the end); unknown keys are skipped;
//    a missing required key fails with "missing field `{}`"; a repeated key anywhere in
//    a document fails at parse time with "duplicate field `{}`";
//  - enumerations are externally tagged: a variant without data is a string, or an
//    object {"Name": null}; a variant with data is {"Name": data}.
// Writing: keys in the record's order, pretty-printed with two spaces; a 32-bit float
// prints as the shortest decimal that reads back to the same 32-bit value, a 64-bit
// float likewise, a whole number keeping ".0"; a non-finite float is written as null
// (records repair such values before writing, so the fallback is never meant to be hit).
//
// Error texts (Error::to_string):
//   missing field `tick`                     duplicate field `bpm` at line 3 column 9
//   invalid type: floating point `7.0`, expected u64
//   invalid value: integer `300`, expected u8
//   invalid length 1, expected struct TempoEvent with 2 elements
//   invalid length 3, expected fewer elements in array
//   unknown variant `Foo`, expected one of `A`, `B`, `C`   (`A` / `A` or `B` for one / two)
//   a syntax error: the parser's text + " at line L column C"
// Expected kinds: "u8" ... "u64", "i8" ... "i64", "f32", "f64", "a boolean", "a string",
// "a sequence", "a map", "an array of length N", "struct Name", "string or map" (an
// enumeration), "unit" (the data of a variant without data).
//
// Records are read from a `Document`: a compact, read-only index of a JSON text (about
// one 8-byte entry per value and per key, strings left in the text where they need no
// unescaping), so that reading a large session costs little more than its text. A record
// type provides `Status read(const Node&, T&)` and `void write(Writer&, const T&)` in its
// own namespace, so that the container templates below find them by argument-dependent
// lookup. `Value` is the general, modifiable document (commands' parameters and answers).
//
// Only nlohmann/json_fwd.hpp is included here; the full header stays in .cpp files.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zadoziv::json {

// A general document that can be built and changed in memory. Objects keep their keys in
// document order.
using Value = nlohmann::ordered_json;

class Document;
class Node;
namespace detail {
// One entry of a document's index: a value, a key, or the head of an array or object
// (whose members follow it). The layout is private to the document.
struct Entry {
  std::uint32_t head = 0;  // kind in the low 4 bits, a length or count above
  std::uint32_t pos = 0;   // text offset, decoded-string offset, or entries in a subtree
};
}  // namespace detail

// A value of a Document: a small handle (it never owns anything), valid while its
// document lives. A default Node is null.
class Node {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  Node() = default;

  // Integer holds the negative integers, Unsigned the others; "-0" and integers beyond
  // 64 bits are floats.
  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_boolean() const { return kind() == Kind::Boolean; }
  bool is_number() const;
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // The value of a node of the matching kind (anything else gives false, 0 or "").
  bool boolean() const;
  std::int64_t integer() const;
  std::uint64_t unsigned_integer() const;
  double number() const;  // any number kind, as the nearest double
  std::string_view string() const;

  // Elements of an array or members of an object; 0 for anything else.
  std::size_t size() const;
  // The i-th element of an array (i < size()); walks the elements before it unless they
  // are all scalars. Loops go through `elements()`.
  Node element(std::size_t i) const;
  // The value of the first member named `key` (keys are unique in a parsed document).
  std::optional<Node> find(std::string_view key) const;

  class Elements;
  class Members;
  Elements elements() const;  // empty unless an array
  Members members() const;    // empty unless an object

 private:
  friend class Document;
  friend class Parser;
  Node(const Document* doc, const detail::Entry* e) : doc_(doc), e_(e) {}
  std::string_view text_of(const detail::Entry* e) const;
  static std::size_t span(const detail::Entry* e);  // entries of the subtree at e

  const Document* doc_ = nullptr;
  const detail::Entry* e_ = nullptr;
};

class Node::Elements {
 public:
  class iterator {
   public:
    iterator() = default;
    Node operator*() const { return Node(doc_, e_); }
    iterator& operator++() {
      e_ += span(e_);
      return *this;
    }
    bool operator==(const iterator& o) const { return e_ == o.e_; }

   private:
    friend class Node;
    iterator(const Document* doc, const detail::Entry* e) : doc_(doc), e_(e) {}
    const Document* doc_ = nullptr;
    const detail::Entry* e_ = nullptr;
  };
  iterator begin() const { return begin_; }
  iterator end() const { return end_; }

 private:
  friend class Node;
  Elements(iterator b, iterator e) : begin_(b), end_(e) {}
  iterator begin_, end_;
};

class Node::Members {
 public:
  struct Member {
    std::string_view key;
    Node value;
  };
  class iterator {
   public:
    iterator() = default;
    Member operator*() const { return {Node(doc_, e_).text_of(e_), Node(doc_, e_ + 1)}; }
    iterator& operator++() {
      e_ += 1 + span(e_ + 1);
      return *this;
    }
    bool operator==(const iterator& o) const { return e_ == o.e_; }

   private:
    friend class Node;
    iterator(const Document* doc, const detail::Entry* e) : doc_(doc), e_(e) {}
    const Document* doc_ = nullptr;
    const detail::Entry* e_ = nullptr;
  };
  iterator begin() const { return begin_; }
  iterator end() const { return end_; }

 private:
  friend class Node;
  Members(iterator b, iterator e) : begin_(b), end_(e) {}
  iterator begin_, end_;
};

// The error of every JSON read: one message text.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& to_string() const { return message_; }
  // A number beyond the 32-bit float range met by a 32-bit field.
  bool beyond_f32() const { return beyond_f32_; }
  bool operator==(const Error&) const = default;

  // The standard texts.
  static Error missing_field(std::string_view key);            // missing field `key`
  static Error duplicate_field(std::string_view key);          // duplicate field `key`
  static Error invalid_type(const Node& found, std::string_view expected);   // invalid type: integer `5`, expected a string
  static Error invalid_value(const Node& found, std::string_view expected);  // invalid value: integer `300`, expected u8
  static Error invalid_length(std::size_t len, std::string_view expected);    // invalid length 1, expected ...
  static Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);
  // A variant with data given without it: invalid type: unit variant, expected {expected}
  // ("newtype variant" or "struct variant").
  static Error unit_variant(std::string_view expected);
  // invalid value: floating point `1e39`, expected f32 (beyond_f32() is true)
  static Error beyond_f32(const Node& found);

 private:
  std::string message_;
  bool beyond_f32_ = false;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The compact index of a JSON text, for reading records. It refers to the text, which
// must outlive it and its nodes. A syntax error, a key repeated within one object, or
// nesting deeper than kMaxDepth fails; the message carries the line and column ("... at
// line 3 column 7"; the column counts bytes, starting at 1). Texts of 4 GiB or more are
// refused. Running out of memory throws std::bad_alloc, as any allocation does; the
// partly built index is freed.
class Document {
 public:
  static Result<Document> parse(std::string_view text);

  Document(Document&& o) noexcept;
  Document& operator=(Document&& o) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  Node root() const { return Node(this, entries_); }
  // Bytes held by the index (not counting the text).
  std::size_t memory() const;

 private:
  friend class Node;
  friend class Parser;
  Document() = default;
  std::string_view string_at(const detail::Entry* e) const;
  std::uint64_t long_length(const detail::Entry* e) const;
  void release_strings();

  std::string_view text_;
  detail::Entry* entries_ = nullptr;
  std::size_t entry_count_ = 0, entry_capacity_ = 0;
  char* strings_ = nullptr;  // strings with escapes, decoded
  std::size_t strings_size_ = 0, strings_capacity_ = 0;
  bool strings_mapped_ = false;  // strings_ is a mapping of strings_capacity_ bytes, not malloc's
  // Lengths and counts too large for an entry, by entry index, in index order.
  std::vector<std::pair<std::size_t, std::uint64_t>> long_;
};
inline constexpr std::size_t kMaxDepth = 256;

// Parses a whole text into a general document, with the rules and messages of Document.
Result<Value> parse(std::string_view text);

// The description of a found value as used in error texts: "integer `5`",
// "floating point `7.0`", "string \"x\"", "boolean `true`", "unit value" (null),
// "sequence", "map".
std::string describe(const Node& v);

// ---------------------------------------------------------------------------
// Reading scalars and containers. Each returns the first fault; on failure `out`
// may have been partly written, and the caller discards it.
Status read(const Node& v, bool& out);
Status read(const Node& v, std::uint8_t& out);
Status read(const Node& v, std::uint16_t& out);
Status read(const Node& v, std::uint32_t& out);
Status read(const Node& v, std::uint64_t& out);
Status read(const Node& v, std::int8_t& out);
Status read(const Node& v, std::int16_t& out);
Status read(const Node& v, std::int32_t& out);
Status read(const Node& v, std::int64_t& out);
Status read(const Node& v, float& out);
Status read(const Node& v, double& out);
Status read(const Node& v, std::string& out);

template <class T>
Status read(const Node& v, std::optional<T>& out);
template <class T>
Status read(const Node& v, std::vector<T>& out);
template <class T, std::size_t N>
Status read(const Node& v, std::array<T, N>& out);
// Maps are objects; an integer key type reads its keys as decimal digits in the form the
// writer makes them ("-5", "0", "17"; no "+", no leading zeros).
template <class K, class V, class C>
Status read(const Node& v, std::map<K, V, C>& out);

// Reads the value into `out`, except that a value beyond the 32-bit float range leaves
// `out` as it was (its default) and succeeds; every other fault is returned.
template <class T>
Status read_or_keep(const Node& v, T& out) {
  T kept = out;
  Status s = read(v, out);
  if (s || !s.error().beyond_f32()) return s;
  out = std::move(kept);
  return {};
}

// Whether T is a 32-bit float or a container of them, the fields that read_or_keep
// guards in records.
template <class T> struct holds_f32 : std::false_type {};
template <> struct holds_f32<float> : std::true_type {};
template <class T> struct holds_f32<std::optional<T>> : holds_f32<T> {};
template <class T> struct holds_f32<std::vector<T>> : holds_f32<T> {};
template <class T, std::size_t N> struct holds_f32<std::array<T, N>> : holds_f32<T> {};
template <class K, class V, class C> struct holds_f32<std::map<K, V, C>> : holds_f32<V> {};

// Helpers the templates use.
inline bool is_null(const Node& v) { return v.is_null(); }
inline bool is_array(const Node& v) { return v.is_array(); }
inline bool is_object(const Node& v) { return v.is_object(); }
inline std::size_t array_size(const Node& v) { return v.is_array() ? v.size() : 0; }
inline Node array_at(const Node& v, std::size_t i) { return v.element(i); }
// Calls fn(key, value) for every member of an object in document order; stops at the
// first failure.
template <class Fn>
Status for_each_member(const Node& v, Fn&& fn);
Status read_map_key(std::string_view text, std::string& out);
Status read_map_key(std::string_view text, std::uint64_t& out);
Status read_map_key(std::string_view text, std::uint32_t& out);
Status read_map_key(std::string_view text, std::uint16_t& out);
Status read_map_key(std::string_view text, std::uint8_t& out);
Status read_map_key(std::string_view text, std::int64_t& out);
Status read_map_key(std::string_view text, std::int32_t& out);

// Reads a record. Construct it over the value with the record's type name (used in
// "expected struct {name}"; it is kept as a view, so pass text that outlives the
// reader, such as a literal) and its number of keys; then call `req`/`opt` once per key
// in the record's key order, and take `status()` at the end. After the first fault every
// later call does nothing, so a reader can be written as a plain list of calls:
//
//   json::RecordReader r(v, "TempoEvent", 2);
//   TempoEvent e;
//   r.req("tick", e.tick);
//   r.opt("bpm", e.bpm, 120.0);
//   if (auto s = r.status(); !s) return std::unexpected(s.error());
//
// In the array form the n-th call reads the n-th element; a required key beyond the
// array's end fails with the invalid-length text, as do surplus elements.
//
// Key order. `KeyOrder::Declared` (the default) reads an object's keys in the order of the
// calls and stops at the first fault. `KeyOrder::Sorted` reports faults as a reader that
// takes the present keys in ascending byte order would: of the present keys whose
// values fail, the smallest key's fault wins, and only when every present value reads
// does the first missing required key (in call order) fail. The calls still come in
// the record's declaration order; after a fault, only keys below the faulting one are
// read. The array form is the same in both orders.
enum class KeyOrder : std::uint8_t { Declared, Sorted };

class RecordReader {
 public:
  RecordReader(const Node& v, std::string_view name, std::size_t key_count, KeyOrder order = KeyOrder::Declared);

  // A key that must be present (std::optional fields may be absent and read as empty).
  template <class T>
  RecordReader& req(std::string_view key, T& out) {
    if (const Node* x = next(key, is_optional<T>::value)) keep(read_field(*x, out));
    else if constexpr (is_optional<T>::value) {
      if (ok()) out.reset();
    }
    return *this;
  }
  // A key that reads as `dflt` when absent.
  template <class T, class D>
  RecordReader& opt(std::string_view key, T& out, D&& dflt) {
    if (const Node* x = next(key, true)) {
      Status s = read(*x, out);
      if constexpr (holds_f32<T>::value) {
        if (!s && s.error().beyond_f32()) {
          out = std::forward<D>(dflt);
          s = {};
        }
      }
      keep(std::move(s));
    } else if (ok()) {
      out = std::forward<D>(dflt);
    }
    return *this;
  }
  // A key read by a custom function `Status fn(const Node&)` (for fields whose form is
  // not the plain form of their type). `fn` is not called when the key is absent and
  // `required` is false.
  template <class Fn>
  RecordReader& with(std::string_view key, bool required, Fn&& fn) {
    if (const Node* x = next(key, !required)) keep(fn(*x));
    return *this;
  }

  bool ok() const { return !error_.has_value(); }
  // Whether the key of the last call was present (object form), or its element
  // existed (array form).
  bool present() const { return present_; }
  // The first fault of all the calls, or success. In the array form, elements left
  // over after the last call fail here ("invalid length {n}, expected fewer elements
  // in array"), so call it once, after the last key.
  Status status();

 private:
  template <class T> struct is_optional : std::false_type {};
  template <class T> struct is_optional<std::optional<T>> : std::true_type {};

  template <class T>
  static Status read_field(const Node& x, T& out) {
    if constexpr (holds_f32<T>::value) return read_or_keep(x, out);
    else return read(x, out);
  }

  // The value for the next key, or nullptr when absent (a fault is recorded when the
  // key is required) or after a fault.
  const Node* next(std::string_view key, bool may_be_absent);
  void keep(Status s) {
    if (s) return;
    if (!error_ || sorted_) {  // in sorted order `next` only lets smaller keys through
      error_ = s.error();
      fault_key_ = key_;
    }
  }

  Node v_;
  Node found_;  // the value handed out by the last call of next
  std::string_view name_;
  std::size_t key_count_;
  std::size_t index_ = 0;  // calls so far; array form: the element under `cursor_`
  // Object form: the member where the search for the next key starts, and its index.
  // Array form: the next element.
  Node::Members::iterator hint_;
  std::size_t hint_index_ = 0;
  Node::Elements::iterator cursor_;
  bool array_form_ = false;
  bool sorted_ = false;   // object form read in KeyOrder::Sorted
  bool present_ = false;
  std::string_view key_;        // the key of the last call
  std::string_view fault_key_;  // the key whose value failed (sorted order)
  std::optional<Error> error_;
  std::optional<Error> missing_;  // sorted order: the first missing required key
};

// Externally tagged enumerations. `variants` are the variant names in CamelCase.
// The result is the index of the variant and its data: none when the variant was given
// as a plain string, else the object's single value (which may be null).
struct Tagged {
  std::size_t index = 0;
  std::optional<Node> data;
};
Result<Tagged> read_tagged(const Node& v, std::span<const std::string_view> variants);

// A variant without data, given as "Name" or {"Name": null}; `out` is the index.
Status read_unit_variant(const Node& v, std::span<const std::string_view> variants, std::size_t& out);

// ---------------------------------------------------------------------------
// Writing.

struct WriteOptions {
  bool pretty = true;     // two spaces per level, one key per line, a space after ':'
  bool widen_f32 = false; // print 32-bit floats as their 64-bit value (0.1f -> 0.10000000149011612)
};
// Pretty text: "{" / "[" then one member or element per line, indented two spaces per
// level, "\"key\": value", and "}" / "]" on its own line; an empty container is "{}" or
// "[]"; no newline at the end. Compact text has no white space at all. Strings are
// escaped as \" \\ \b \f \n \r \t and \u00XX for other control bytes; bytes that are not
// valid UTF-8 are written as U+FFFD, so the text always parses again.

// Streams JSON text into a string. Nesting and commas are handled by the writer; the
// caller names keys and values in order.
class Writer {
 public:
  explicit Writer(std::string& out, WriteOptions options = {});

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  void f32(float f);
  void f64(double d);
  void string(std::string_view s);
  // Copies an already-built value (pretty-printed at the current depth).
  void value(const Value& v);

  // key + value in one call.
  template <class T>
  void field(std::string_view k, const T& v);

  const WriteOptions& options() const { return options_; }

 private:
  void before_value();
  void newline_indent();
  void end_object_or_array(char close);

  std::string& out_;
  WriteOptions options_;
  // One entry per open container: whether it already holds an element.
  std::vector<bool> stack_;
  bool after_key_ = false;
};

// The shortest decimal text that reads back to the same value, with ".0" kept on whole
// numbers and exponents in the form "1e-7" / "1.5e22". With the value written as
// 0.d1d2...dn x 10^k, the plain form is used for -5 < k <= 16 (64-bit) and -6 < k <= 13
// (32-bit), the scientific form otherwise: 1e15 -> "1000000000000000.0", 1e16 -> "1e16",
// 0.0001 -> "0.0001", 1e-7 -> "1e-7". Non-finite values give "NaN", "inf", "-inf" (the
// Writer writes null for them instead).
std::string format_f32(float f);
std::string format_f64(double d);

void write(Writer& w, bool b);
void write(Writer& w, std::uint8_t x);
void write(Writer& w, std::uint16_t x);
void write(Writer& w, std::uint32_t x);
void write(Writer& w, std::uint64_t x);
void write(Writer& w, std::int8_t x);
void write(Writer& w, std::int16_t x);
void write(Writer& w, std::int32_t x);
void write(Writer& w, std::int64_t x);
void write(Writer& w, float x);
void write(Writer& w, double x);
void write(Writer& w, std::string_view s);
inline void write(Writer& w, const std::string& s) { write(w, std::string_view(s)); }
inline void write(Writer& w, const char* s) { write(w, std::string_view(s)); }
template <class T>
void write(Writer& w, const std::optional<T>& v) {
  if (v) write(w, *v);
  else w.null();
}
template <class T>
void write(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& x : v) write(w, x);
  w.end_array();
}
template <class T, std::size_t N>
void write(Writer& w, const std::array<T, N>& v) {
  w.begin_array();
  for (const auto& x : v) write(w, x);
  w.end_array();
}
std::string map_key_text(std::string_view k);
std::string map_key_text(std::uint64_t k);
std::string map_key_text(std::int64_t k);
inline std::string map_key_text(std::uint32_t k) { return map_key_text(std::uint64_t{k}); }
inline std::string map_key_text(std::uint16_t k) { return map_key_text(std::uint64_t{k}); }
inline std::string map_key_text(std::uint8_t k) { return map_key_text(std::uint64_t{k}); }
inline std::string map_key_text(std::int32_t k) { return map_key_text(std::int64_t{k}); }
template <class K, class V, class C>
void write(Writer& w, const std::map<K, V, C>& m) {
  w.begin_object();
  for (const auto& [k, x] : m) {
    w.key(map_key_text(k));
    write(w, x);
  }
  w.end_object();
}

template <class T>
void Writer::field(std::string_view k, const T& v) {
  key(k);
  write(*this, v);
}

// Whole-value conveniences.
template <class T>
std::string to_text(const T& x, WriteOptions options = {}) {
  std::string s;
  Writer w(s, options);
  write(w, x);
  return s;
}
// Builds the value in memory, widening 32-bit floats as in-memory results do. (The
// second parameter only keeps Value a dependent type, so that this header compiles
// without the full nlohmann header; callers write to_value(x).)
template <class T, class V = Value>
V to_value(const T& x);
// Parses `text` and hands the root of its document to fn(root, ctx); the parse error or
// fn's.
Status parse_and_read(std::string_view text, Status (*fn)(const Node&, void*), void* ctx);
template <class T>
Result<T> from_text(std::string_view text) {
  T out{};
  auto s = parse_and_read(
      text, [](const Node& v, void* p) -> Status { return read(v, *static_cast<T*>(p)); }, &out);
  if (!s) return std::unexpected(s.error());
  return out;
}
// Reads a record from a general document (through its compact text).
Status read_value(const Value& v, Status (*fn)(const Node&, void*), void* ctx);
template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  auto s = read_value(
      v, [](const Node& x, void* p) -> Status { return read(x, *static_cast<T*>(p)); }, &out);
  if (!s) return std::unexpected(s.error());
  return out;
}

// ---------------------------------------------------------------------------
// Template definitions.

template <class T>
Status read(const Node& v, std::optional<T>& out) {
  if (is_null(v)) {
    out.reset();
    return {};
  }
  T x{};
  if (auto s = read(v, x); !s) return s;
  out = std::move(x);
  return {};
}

template <class T>
Status read(const Node& v, std::vector<T>& out) {
  if (!is_array(v)) return std::unexpected(Error::invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.size());
  for (const Node& e : v.elements()) {
    T x{};
    if (auto s = read(e, x); !s) return s;
    out.push_back(std::move(x));
  }
  return {};
}

std::string array_expectation(std::size_t n);  // "an array of length 3"

template <class T, std::size_t N>
Status read(const Node& v, std::array<T, N>& out) {
  if (!is_array(v)) return std::unexpected(Error::invalid_type(v, array_expectation(N)));
  if (v.size() != N) return std::unexpected(Error::invalid_length(v.size(), array_expectation(N)));
  std::size_t i = 0;
  for (const Node& e : v.elements())
    if (auto s = read(e, out[i++]); !s) return s;
  return {};
}

template <class Fn>
Status for_each_member(const Node& v, Fn&& fn) {
  if (!v.is_object()) return std::unexpected(Error::invalid_type(v, "a map"));
  for (const auto& [k, x] : v.members()) {
    if (auto s = fn(k, x); !s) return s;
  }
  return {};
}

template <class K, class V, class C>
Status read(const Node& v, std::map<K, V, C>& out) {
  if (!is_object(v)) return std::unexpected(Error::invalid_type(v, "a map"));
  out.clear();
  return for_each_member(v, [&](std::string_view k, const Node& x) -> Status {
    K key{};
    if (auto s = read_map_key(k, key); !s) return s;
    V val{};
    if (auto s = read(x, val); !s) return s;
    out.insert_or_assign(std::move(key), std::move(val));
    return {};
  });
}

// Rebuilds every object of the value with its keys in ascending byte order (the form
// of JSON values built in memory whose printed text lists keys sorted).
void sort_keys(Value& v);

// The document of a text the writer produced (null should it not parse).
Value parse_widened(const std::string& text);
void parse_widened(const std::string& text, Value& out);

template <class T, class V>
V to_value(const T& x) {
  V v;
  parse_widened(to_text(x, WriteOptions{.pretty = false, .widen_f32 = true}), v);
  return v;
}

}  // namespace zadoziv::json
