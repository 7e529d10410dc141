// The writing half of the JSON layer: the streaming writer, string escaping and the
// shortest round-trip float texts.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace zadoziv::json {

using nlohmann::detail::value_t;

// ---------------------------------------------------------------------------
// Floats.

namespace {

// Lays out the shortest round-trip digits of a finite, non-zero value. std::to_chars in
// scientific form gives the shortest digits "d.ddde±XX"; they are placed as
//   plain, whole:    1234e7   -> "12340000000.0"
//   plain, fraction: 1234e-2  -> "12.34"
//   plain, small:    1234e-6  -> "0.001234"
//   scientific:      1e30 -> "1e30", 1234e30 -> "1.234e33", 1e-7 -> "1e-7"
// With the value as 0.d1d2...dn x 10^k, the plain forms are used when lo < k <= hi:
// -5 < k <= 16 for 64-bit floats and -6 < k <= 13 for 32-bit floats, the thresholds of
// the common shortest-float printers (so 1e15 prints "1000000000000000.0" and 1e16
// "1e16"). Returns the number of bytes written to `out` (at most 32).
template <class F>
std::size_t format_float(char* out, F value, int lo, int hi) {
  // Order matters here: NaN returns before the sign is looked at, so its text never carries a
  // minus, while infinities and zeros get theirs first.
  char* o = out;
  if (std::isnan(value)) {
    std::memcpy(o, "NaN", 3);
    return 3;
  }
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
  // becomes "-0.0".
  if (std::signbit(value)) *o++ = '-';
  if (std::isinf(value)) {
    std::memcpy(o, "inf", 3);
    return static_cast<std::size_t>(o - out) + 3;
  }
  if (value == 0) {
    std::memcpy(o, "0.0", 3);
    return static_cast<std::size_t>(o - out) + 3;
  }
  char sci[48];
  const auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
  // Digits without the point, and the exponent.
  char digits[24];
  int n = 0;
  const char* p = sci;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int e10 = 0;
  // from_chars accepts a minus but not a plus, so a '+' after the 'e' has to be stepped over.
  // Leading zeros do no harm: "e-03" gives -3.
  std::from_chars(p + 1 + (p[1] == '+'), res.ptr, e10);
  // For 12.34 the scientific text is "1.234e+01", so the digits are "1234", n = 4, e10 = 1 and k =
  // 2: two digits go before the point.
  const int k = e10 + 1;  // value = 0.d1d2...dn x 10^k

  if (k > 0 && k <= hi) {
    // All digits lie left of the point. With 1234e7, n = 4 and k = 11, so seven zeros fill the
    // gap, and the ".0" keeps the text recognisable as a float.
    if (n <= k) {
      std::memcpy(o, digits, n);
      o += n;
      std::memset(o, '0', k - n);
      o += k - n;
      *o++ = '.';
      *o++ = '0';
    } else {
      std::memcpy(o, digits, k);
      o += k;
      *o++ = '.';
      std::memcpy(o, digits + k, n - k);
      o += n - k;
    }
  } else if (k <= 0 && k > lo) {
    *o++ = '0';
    *o++ = '.';
    // For 0.001234, k is -2, so two zeros follow "0." before the digits.
    std::memset(o, '0', -k);
    o += -k;
    std::memcpy(o, digits, n);
    o += n;
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, n - 1);
      o += n - 1;
    }
    *o++ = 'e';
    // The leading digit stands before the point, so the exponent is one less than k. to_chars adds
    // neither a plus nor leading zeros, hence "1e30" and "1e-7".
    o = std::to_chars(o, o + 8, k - 1).ptr;
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t format_double(char* out, double d) { return format_float(out, d, -5, 16); }
// The wider lower limit shows at 1e-6, where k = -5: a float prints "0.000001", a double "1e-6".
std::size_t format_single(char* out, float f) { return format_float(out, f, -6, 13); }

constexpr char kHex[] = "0123456789abcdef";

// Appends s as a quoted JSON string. Bytes that need no change are only counted, then copied in
// one go when an escape or the end is reached.
void append_string(std::string& out, std::string_view s) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Valid multi-byte characters join the pending run unescaped. When decoding fails, control
      // drops to the flush below with c still at 0x80 or above, and the default case replaces that
      // byte.
      if (const auto step = utf8::next(s.substr(i))) {
        i += step->size;
        continue;
      }
    }
    // The pending run must go out before the escape to keep the byte order; it ends just before
    // byte i.
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out.append(esc, 6);
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not valid UTF-8
        }
    }
    // Just one byte is consumed, so decoding is tried again at the very next byte after an invalid
    // one.
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out += '"';
}

}  // namespace

// Unlike Writer::f32, this yields "NaN", "inf" or "-inf" for non-finite values, which are not
// JSON.
std::string format_f32(float f) {
  char buf[48];
  return std::string(buf, format_single(buf, f));
}

std::string format_f64(double d) {
  char buf[48];
  return std::string(buf, format_double(buf, d));
}

// ---------------------------------------------------------------------------
// Writer.

Writer::Writer(std::string& out, WriteOptions options) : out_(out), options_(options) { stack_.reserve(16); }

// Indents by two spaces per open container, so callers must push or pop stack_ at the right moment
// around this call.
void Writer::newline_indent() {
  if (!options_.pretty) return;
  static constexpr std::string_view kSpaces =
      "                                                                "
      "                                                                ";
  out_ += '\n';
  for (std::size_t n = 2 * stack_.size(); n > 0;) {
    const std::size_t k = std::min(n, kSpaces.size());
    out_.append(kSpaces.data(), k);
    n -= k;
  }
}

// Writes whatever must precede a value. After a key that is nothing, since key() has already
// placed the comma and indent. Otherwise the top of stack_ tells whether the container already has
// an entry and so needs a comma.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  if (stack_.back()) out_ += ',';
  stack_.back() = true;
  newline_indent();
}

void Writer::begin_object() {
  // Must run before the push: the comma and indent belong to the enclosing container.
  before_value();
  out_ += '{';
  stack_.push_back(false);
}

void Writer::end_object() { end_object_or_array('}'); }

void Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back(false);
}

void Writer::end_array() { end_object_or_array(']'); }

// Needs an open container. Popping first puts the closing bracket at the parent's depth, and an
// empty container stays on one line as "{}" or "[]".
void Writer::end_object_or_array(char close) {
  const bool had = stack_.back();
  stack_.pop_back();
  if (had) newline_indent();
  out_ += close;
}

void Writer::key(std::string_view k) {
  if (!stack_.empty()) {
    if (stack_.back()) out_ += ',';
    stack_.back() = true;
  }
  newline_indent();
  append_string(out_, k);
  if (options_.pretty) out_ += ": ";
  else out_ += ':';
  // Makes the next before_value() skip its separator, so exactly one value should follow each key.
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t i) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

void Writer::unsigned_integer(std::uint64_t u) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
}

void Writer::f32(float f) {
  // Widening exposes the float's exact value: 0.1f prints as 0.10000000149011612. f64 calls
  // before_value itself, so calling it here too would write a second separator.
  if (options_.widen_f32) return f64(static_cast<double>(f));
  before_value();
  // JSON has no NaN or infinity, so they become null.
  if (!std::isfinite(f)) {
    out_ += "null";
    return;
  }
  char buf[48];
  out_.append(buf, format_single(buf, f));
}

void Writer::f64(double d) {
  before_value();
  if (!std::isfinite(d)) {
    out_ += "null";
    return;
  }
  char buf[48];
  out_.append(buf, format_double(buf, d));
}

void Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
}

// Walks the document recursively, so call depth follows its nesting. Binary and discarded values
// have no JSON form and are written as null.
void Writer::value(const Value& v) {
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
    case value_t::binary: null(); break;
    case value_t::boolean: boolean(*v.get_ptr<const Value::boolean_t*>()); break;
    case value_t::number_integer: integer(*v.get_ptr<const Value::number_integer_t*>()); break;
    case value_t::number_unsigned: unsigned_integer(*v.get_ptr<const Value::number_unsigned_t*>()); break;
    case value_t::number_float: f64(*v.get_ptr<const Value::number_float_t*>()); break;
    case value_t::string: string(*v.get_ptr<const Value::string_t*>()); break;
    case value_t::array:
      begin_array();
      for (const Value& x : *v.get_ptr<const Value::array_t*>()) value(x);
      end_array();
      break;
    case value_t::object:
      begin_object();
      for (const auto& [k, x] : *v.get_ptr<const Value::object_t*>()) {
        key(k);
        value(x);
      }
      end_object();
      break;
  }
}

// ---------------------------------------------------------------------------
// Scalars.

void write(Writer& w, bool b) { w.boolean(b); }
// The narrow integer types widen to 64 bits, so a std::uint8_t prints as a number, not as a
// character.
void write(Writer& w, std::uint8_t x) { w.unsigned_integer(x); }
void write(Writer& w, std::uint16_t x) { w.unsigned_integer(x); }
void write(Writer& w, std::uint32_t x) { w.unsigned_integer(x); }
void write(Writer& w, std::uint64_t x) { w.unsigned_integer(x); }
void write(Writer& w, std::int8_t x) { w.integer(x); }
void write(Writer& w, std::int16_t x) { w.integer(x); }
void write(Writer& w, std::int32_t x) { w.integer(x); }
void write(Writer& w, std::int64_t x) { w.integer(x); }
void write(Writer& w, float x) { w.f32(x); }
void write(Writer& w, double x) { w.f64(x); }
void write(Writer& w, std::string_view s) { w.string(s); }

std::string map_key_text(std::string_view k) { return std::string(k); }

// JSON object names must be strings, so integer keys become plain decimal text, without quotes.
std::string map_key_text(std::uint64_t k) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, k).ptr);
}

std::string map_key_text(std::int64_t k) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, k).ptr);
}

}  // namespace zadoziv::json
