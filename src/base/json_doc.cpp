// The compact document of the JSON layer: a one-pass parser that indexes a text into
// 8-byte entries (strings stay in the text unless they hold escapes), the nodes that read
// the entries, and the messages of syntax errors.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>

#include "base/json.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zadoziv::json {

using detail::Entry;

namespace {

// Entry kinds, in the low four bits of Entry::head.
enum Type : std::uint32_t { kNull, kFalse, kTrue, kInteger, kUnsigned, kFloat, kText, kDecoded, kArray, kObject };
constexpr std::uint32_t kLong = 0x0FFFFFFFu;  // length field: the value is in Document::long_
constexpr std::size_t kMaxText = 0xFFFFFFFFu;  // offsets are 32 bits

std::uint32_t type_of(const Entry* e) { return e->head & 15u; }

// Grows raw storage of trivially copyable items by half. realloc lets a large block grow
// by remapping its pages instead of copying them, so growth never needs the old and the
// new block at once.
template <class T>
void grow(T*& data, std::size_t& capacity, std::size_t need) {
  std::size_t cap = std::max<std::size_t>(capacity + capacity / 2, 256);
  cap = std::max(cap, need);
  void* p = std::realloc(data, cap * sizeof(T));
  if (!p) throw std::bad_alloc();
  data = static_cast<T*>(p);
  capacity = cap;
}

template <class T>
void shrink(T*& data, std::size_t& capacity, std::size_t size) {
  if (size == capacity || size == 0) return;
  if (void* p = std::realloc(data, size * sizeof(T))) {
    data = static_cast<T*>(p);
    capacity = size;
  }
}

// Decoded strings of a large text move into one mapping of `bytes` (their bound: decoding
// never lengthens a string, so they never outgrow the text). The mapping never moves, and,
// aligned to and advised for huge pages, it fills with one fault per 2 MiB instead of one
// per 4 KiB page; where first touches are costly (virtual machines above all) those
// faults would cost more than the parsing. Returns null where no mapping can be made.
char* map_strings(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t span = bytes + kHuge;
  void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(m);
  const auto start = (base + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
  // Only the aligned part stays mapped, so unmapping later needs just the pointer and size.
  if (start > base) munmap(m, start - base);
  if (const auto tail = base + span - (start + bytes); tail > 0) munmap(reinterpret_cast<void*>(start + bytes), tail);
  madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);  // advice only
  return reinterpret_cast<char*>(start);
#else
  (void)bytes;
  return nullptr;
#endif
}

void unmap_strings(char* data, std::size_t bytes) {
#if defined(__linux__)
  if (data) munmap(data, bytes);
#else
  (void)data;
  (void)bytes;
#endif
}

// The first byte at or after q that ends a run of plain string characters: a quote, a
// backslash, a control character or a byte of a multi-byte UTF-8 sequence.
const char* find_special(const char* q, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - q >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                     _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
    // The sign bit of each byte marks the bytes of 0x80 and above.
    if (const int bits = _mm_movemask_epi8(hit) | _mm_movemask_epi8(x)) return q + __builtin_ctz(bits);
    q += 16;
  }
#endif
  for (; q < end; ++q) {
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return q;
  }
  return end;
}

// The end of the well-formed UTF-8 sequence that starts at q (its first byte is 0x80 or
// above), or nullptr. Overlong forms, surrogates and values above U+10FFFF are refused.
const char* utf8_sequence(const char* q, const char* end) {
  const auto* u = reinterpret_cast<const unsigned char*>(q);
  const std::size_t left = static_cast<std::size_t>(end - q);
  auto in = [&](std::size_t i, unsigned lo, unsigned hi) { return i < left && u[i] >= lo && u[i] <= hi; };
  auto cont = [&](std::size_t i) { return in(i, 0x80, 0xBF); };
  const unsigned c = u[0];
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? q + 2 : nullptr;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && cont(2) ? q + 3 : nullptr;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? q + 3 : nullptr;
  if (c == 0xED) return in(1, 0x80, 0x9F) && cont(2) ? q + 3 : nullptr;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && cont(2) && cont(3) ? q + 4 : nullptr;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? q + 4 : nullptr;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && cont(2) && cont(3) ? q + 4 : nullptr;
  return nullptr;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The nearest double of a JSON number text, infinite when too large; values too small
// round to zero or a subnormal, as strtod gives them.
double parse_double(const char* s, const char* e) {
  double d = 0;
  const auto r = std::from_chars(s, e, d);
  if (r.ec != std::errc::result_out_of_range) return d;
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string copy(s, e);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// Line and column (both from 1; the column counts bytes and is 0 before the first byte
// of a line) of the byte that ends at offset `pos`.
std::string location(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + pos, '\n'));
  const std::size_t nl = text.substr(0, pos).rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  return fmt::format(" at line {} column {}", line, pos - line_start);
}

// The message of a syntax error, in the words of the reference parser: the text is read
// again by it (only when a text fails, so the fast path needs none of its bookkeeping).
std::string syntax_message(std::string_view text, std::size_t offset) {
  struct Sink {
    using string_t = Value::string_t;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Value::number_integer_t) { return true; }
    bool number_unsigned(Value::number_unsigned_t) { return true; }
    bool number_float(Value::number_float_t, const string_t&) { return true; }
    bool string(string_t&) { return true; }
    bool binary(Value::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_object() { return true; }
    bool end_array() { return true; }
    bool key(string_t&) { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
      std::string what = ex.what();
      // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
      if (auto p = what.find("] "); what.starts_with("[json.exception") && p != std::string::npos)
        what.erase(0, p + 2);
      if (what.starts_with("parse error")) {
        if (auto p = what.find(": "); p != std::string::npos) what.erase(0, p + 2);
      }
      message = std::move(what);
      at = position;
      failed = true;
      return false;
    }
    std::string message;
    std::size_t at = 0;
    bool failed = false;
  };
  Sink sink;
  Value::sax_parse(text.begin(), text.end(), &sink, nlohmann::detail::input_format_t::json, true, false);
  if (sink.failed) return sink.message + location(text, sink.at);
  return "invalid JSON" + location(text, offset);
}

}  // namespace

// ---------------------------------------------------------------------------
// The parser.

class Parser {
 public:
  Parser(std::string_view text, Document& doc)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), doc_(doc) {
    frames_.reserve(32);
  }

  bool run();
  Error error(std::string_view text) const;

 private:
  enum class Fault : std::uint8_t { Syntax, Duplicate, Depth };
  struct Frame {
    std::size_t index;    // the container's entry
    std::uint64_t count;  // elements or members so far
    bool object;
    bool hashed;  // its keys are in tables_[depth]
  };
  static constexpr std::uint64_t kLinearKeys = 16;

  bool fail(Fault f, const char* at) {
    fault_ = f;
    fault_at_ = static_cast<std::size_t>(at - begin_);
    return false;
  }
  bool syntax() { return fail(Fault::Syntax, p_); }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  std::size_t push(std::uint32_t type, std::uint32_t pos) {
    if (doc_.entry_count_ == doc_.entry_capacity_) grow(doc_.entries_, doc_.entry_capacity_, doc_.entry_count_ + 1);
    doc_.entries_[doc_.entry_count_] = Entry{type, pos};
    return doc_.entry_count_++;
  }
  void set_length(std::size_t index, std::uint32_t type, std::uint64_t length) {
    if (length < kLong) {
      doc_.entries_[index].head = type | static_cast<std::uint32_t>(length << 4);
    } else {
      doc_.entries_[index].head = type | (kLong << 4);
      doc_.long_.emplace_back(index, length);
    }
  }
  std::size_t span(std::size_t index) const { return Node::span(doc_.entries_ + index); }
  std::string_view key_at(std::size_t index) const { return doc_.string_at(doc_.entries_ + index); }

  bool value_start();
  bool string(std::size_t& index);
  bool decoded_string(const char* start, const char* q, std::size_t& index);
  bool unicode_escape(const char*& q);
  void append(const char* s, std::size_t n) {
    if (n == 0) return;  // the buffer may not exist yet
    if (doc_.strings_size_ + n > doc_.strings_capacity_) reserve_strings(doc_.strings_size_ + n);
    std::memcpy(doc_.strings_ + doc_.strings_size_, s, n);
    doc_.strings_size_ += n;
  }
  void reserve_strings(std::size_t need);
  bool number();
  bool key();
  bool duplicate(std::size_t index);
  void close();

  // Open-addressed index of the keys of a large object: entry index + 1 per slot, 0 for
  // an empty slot; at most half full.
  static std::size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  void place(std::vector<std::uint32_t>& t, std::size_t index) const {
    const std::size_t mask = t.size() - 1;
    std::size_t i = hash(key_at(index)) & mask;
    while (t[i] != 0) i = (i + 1) & mask;
    t[i] = static_cast<std::uint32_t>(index + 1);
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  Document& doc_;
  std::vector<Frame> frames_;
  std::vector<std::vector<std::uint32_t>> tables_;  // one per depth, reused
  std::vector<std::uint32_t> rehash_;
  Fault fault_ = Fault::Syntax;
  std::size_t fault_at_ = 0;
  std::size_t fault_key_ = 0;  // the repeated key's entry
};

bool Parser::run() {
  // A byte order mark is skipped; a partial one is an error.
  if (p_ < end_ && static_cast<unsigned char>(*p_) == 0xEF) {
    if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
      return syntax();
    p_ += 3;
  }
  for (;;) {
    // A value starts here.
    skip_ws();
    if (p_ == end_) return syntax();
    const char c = *p_;
    if (c == '{' || c == '[') {
      if (frames_.size() >= kMaxDepth) return fail(Fault::Depth, p_ + 1);
      const bool object = c == '{';
      frames_.push_back(Frame{push(object ? kObject : kArray, 0), 0, object, false});
      if (tables_.size() < frames_.size()) tables_.resize(frames_.size());
      ++p_;
      skip_ws();
      if (p_ < end_ && *p_ == (object ? '}' : ']')) {
        ++p_;
        close();
      } else {
        if (object && !key()) return false;
        continue;
      }
    } else if (!value_start()) {
      return false;
    }
    // A value ended: go on in its container, closing those that end here.
    for (;;) {
      if (frames_.empty()) {
        skip_ws();
        return p_ == end_ || syntax();
      }
      Frame& f = frames_.back();
      ++f.count;
      skip_ws();
      if (p_ == end_) return syntax();
      if (*p_ == ',') {
        ++p_;
        if (f.object) {
          skip_ws();
          if (!key()) return false;
        }
        break;
      }
      if (*p_ != (f.object ? '}' : ']')) return syntax();
      ++p_;
      close();
    }
  }
}

bool Parser::value_start() {
  switch (*p_) {
    case '"': {
      ++p_;
      std::size_t index;
      return string(index);
    }
    case 't':
      if (end_ - p_ < 4 || std::memcmp(p_, "true", 4) != 0) return syntax();
      push(kTrue, static_cast<std::uint32_t>(p_ - begin_));
      p_ += 4;
      return true;
    case 'f':
      if (end_ - p_ < 5 || std::memcmp(p_, "false", 5) != 0) return syntax();
      push(kFalse, static_cast<std::uint32_t>(p_ - begin_));
      p_ += 5;
      return true;
    case 'n':
      if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) return syntax();
      push(kNull, static_cast<std::uint32_t>(p_ - begin_));
      p_ += 4;
      return true;
    default:
      if (*p_ == '-' || is_digit(*p_)) return number();
      return syntax();
  }
}

// The string whose opening quote is just before p_; p_ ends after the closing quote.
bool Parser::string(std::size_t& index) {
  const char* const start = p_;
  const char* q = find_special(start, end_);
  for (;;) {
    if (q == end_) return fail(Fault::Syntax, q);
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"') {
      index = push(kText, static_cast<std::uint32_t>(start - begin_));
      set_length(index, kText, static_cast<std::uint64_t>(q - start));
      p_ = q + 1;
      return true;
    }
    if (c == '\\') return decoded_string(start, q, index);
    if (c < 0x20) return fail(Fault::Syntax, q);
    const char* e = utf8_sequence(q, end_);
    if (!e) return fail(Fault::Syntax, q);
    q = find_special(e, end_);
  }
}

// A string with escapes: the plain run before the first backslash at q is copied, then
// escapes and runs alternate into the decoded-string buffer.
bool Parser::decoded_string(const char* start, const char* q, std::size_t& index) {
  const std::size_t offset = doc_.strings_size_;
  if (offset > kMaxText) return fail(Fault::Syntax, q);
  append(start, static_cast<std::size_t>(q - start));
  for (;;) {
    if (q == end_) return fail(Fault::Syntax, q);
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"') break;
    if (c == '\\') {
      if (end_ - q < 2) return fail(Fault::Syntax, end_);
      const char e = q[1];
      if (e == 'u') {
        if (!unicode_escape(q)) return fail(Fault::Syntax, q);
      } else {
        const char* const kFrom = "\"\\/bfnrt";
        const char* const kTo = "\"\\/\b\f\n\r\t";
        const char* f = e != 0 ? std::strchr(kFrom, e) : nullptr;
        if (!f) return fail(Fault::Syntax, q);
        append(kTo + (f - kFrom), 1);
        q += 2;
      }
    } else if (c < 0x20) {
      return fail(Fault::Syntax, q);
    } else {  // a multi-byte sequence
      const char* e = utf8_sequence(q, end_);
      if (!e) return fail(Fault::Syntax, q);
      append(q, static_cast<std::size_t>(e - q));
      q = e;
    }
    const char* r = find_special(q, end_);
    append(q, static_cast<std::size_t>(r - q));
    q = r;
  }
  index = push(kDecoded, static_cast<std::uint32_t>(offset));
  set_length(index, kDecoded, doc_.strings_size_ - offset);
  p_ = q + 1;
  return true;
}

// Room for `need` bytes of decoded strings: past 256 KiB they move into one mapping
// bounded by the text, which never grows again.
void Parser::reserve_strings(std::size_t need) {
  constexpr std::size_t kMapFrom = std::size_t{256} << 10;
  const auto bound = static_cast<std::size_t>(end_ - begin_);
  if (!doc_.strings_mapped_ && need >= kMapFrom && bound >= need) {
    if (char* m = map_strings(bound)) {
      if (doc_.strings_size_ != 0) std::memcpy(m, doc_.strings_, doc_.strings_size_);
      std::free(doc_.strings_);
      doc_.strings_ = m;
      doc_.strings_capacity_ = bound;
      doc_.strings_mapped_ = true;
      return;
    }
  }
  grow(doc_.strings_, doc_.strings_capacity_, need);
}

// A number: integers that fit 64 bits keep their kind, everything else is a float
// (checked for overflow only when its magnitude could reach it).
// A \uXXXX escape at q, with the low half of a surrogate pair after a high half, appended
// as UTF-8; q moves past it. Lone or reversed halves fail.
bool Parser::unicode_escape(const char*& q) {
  auto hex4 = [&](const char* h) -> long {
    if (end_ - h < 6 || h[0] != '\\' || h[1] != 'u') return -1;
    long v = 0;
    for (int i = 2; i < 6; ++i) {
      const int d = hex_digit(h[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  long cp = hex4(q);
  if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
  q += 6;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    const long low = hex4(q);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    q += 6;
  }
  char u[4];
  std::size_t n = 0;
  if (cp < 0x80) {
    u[n++] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    u[n++] = static_cast<char>(0xC0 | (cp >> 6));
    u[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    u[n++] = static_cast<char>(0xE0 | (cp >> 12));
    u[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    u[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    u[n++] = static_cast<char>(0xF0 | (cp >> 18));
    u[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    u[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    u[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  append(u, n);
  return true;
}

bool Parser::number() {
  const char* const start = p_;
  const char* q = p_;
  const bool negative = *q == '-';
  if (negative) ++q;
  const char* const digits = q;
  if (q == end_) return fail(Fault::Syntax, q);
  if (*q == '0') {
    ++q;
  } else if (*q >= '1' && *q <= '9') {
    while (q < end_ && is_digit(*q)) ++q;
  } else {
    return fail(Fault::Syntax, q);
  }
  const auto whole_digits = static_cast<std::int64_t>(q - digits);
  bool is_float = false;
  std::int64_t exponent = 0;
  if (q < end_ && *q == '.') {
    ++q;
    if (q == end_ || !is_digit(*q)) return fail(Fault::Syntax, q);
    while (q < end_ && is_digit(*q)) ++q;
    is_float = true;
  }
  if (q < end_ && (*q == 'e' || *q == 'E')) {
    ++q;
    bool minus = false;
    if (q < end_ && (*q == '+' || *q == '-')) minus = *q++ == '-';
    if (q == end_ || !is_digit(*q)) return fail(Fault::Syntax, q);
    for (; q < end_ && is_digit(*q); ++q) {
      if (exponent < 1000000) exponent = exponent * 10 + (*q - '0');
    }
    if (minus) exponent = -exponent;
    is_float = true;
  }
  p_ = q;
  const auto pos = static_cast<std::uint32_t>(start - begin_);
  const auto length = static_cast<std::uint64_t>(q - start);
  if (!is_float) {
    if (negative) {
      std::int64_t i;
      if (std::from_chars(start, q, i).ec == std::errc()) {
        // "-0" is kept as the float -0.0: integer fields refuse it as negative, float
        // fields read it with its sign.
        const std::uint32_t type = i == 0 ? kFloat : kInteger;
        set_length(push(type, pos), type, length);
        return true;
      }
    } else {
      std::uint64_t u;
      if (std::from_chars(start, q, u).ec == std::errc()) {
        set_length(push(kUnsigned, pos), kUnsigned, length);
        return true;
      }
    }
  }
  // Below 10^308 no float overflows.
  if (whole_digits + exponent > 308 && !std::isfinite(parse_double(start, q))) return fail(Fault::Syntax, q);
  set_length(push(kFloat, pos), kFloat, length);
  return true;
}

// A member's key at p_, the repeated-key check and the colon after it.
bool Parser::key() {
  if (p_ == end_ || *p_ != '"') return syntax();
  ++p_;
  std::size_t index;
  if (!string(index)) return false;
  if (duplicate(index)) {
    fault_key_ = index;
    return fail(Fault::Duplicate, p_);
  }
  skip_ws();
  if (p_ == end_ || *p_ != ':') return syntax();
  ++p_;
  return true;
}

// Whether the key at `index` is already in the open object. Small objects are searched
// member by member; from kLinearKeys members on the object's keys get an index, kept per
// depth and reused, so a document costs a handful of allocations beyond its entries.
bool Parser::duplicate(std::size_t index) {
  Frame& f = frames_.back();
  const std::string_view k = key_at(index);
  if (!f.hashed && f.count < kLinearKeys) {
    std::size_t e = f.index + 1;
    for (std::uint64_t m = 0; m < f.count; ++m) {
      if (key_at(e) == k) return true;
      e += 1 + span(e + 1);
    }
    return false;
  }
  std::vector<std::uint32_t>& t = tables_[frames_.size() - 1];
  if (!f.hashed) {
    std::size_t size = 64;
    while (size < 2 * (f.count + 1)) size *= 2;
    t.assign(size, 0);
    std::size_t e = f.index + 1;
    for (std::uint64_t m = 0; m < f.count; ++m) {
      place(t, e);
      e += 1 + span(e + 1);
    }
    f.hashed = true;
  }
  const std::size_t mask = t.size() - 1;
  for (std::size_t i = hash(k) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = t[i];
    if (slot == 0) break;
    if (key_at(slot - 1) == k) return true;
  }
  if ((f.count + 1) * 2 > t.size()) {
    rehash_.assign(t.size() * 2, 0);
    for (const std::uint32_t slot : t) {
      if (slot != 0) place(rehash_, slot - 1);
    }
    t.swap(rehash_);
  }
  place(t, index);
  return false;
}

void Parser::close() {
  const Frame f = frames_.back();
  frames_.pop_back();
  set_length(f.index, f.object ? kObject : kArray, f.count);
  doc_.entries_[f.index].pos = static_cast<std::uint32_t>(doc_.entry_count_ - f.index - 1);
  if (f.hashed) tables_[frames_.size()].clear();
}

Error Parser::error(std::string_view text) const {
  switch (fault_) {
    case Fault::Duplicate:
      return Error(Error::duplicate_field(key_at(fault_key_)).to_string() + location(text, fault_at_));
    case Fault::Depth: return Error("recursion limit exceeded" + location(text, fault_at_));
    case Fault::Syntax: break;
  }
  return Error(syntax_message(text, fault_at_));
}

// ---------------------------------------------------------------------------
// The document.

Result<Document> Document::parse(std::string_view text) {
  if (text.size() >= kMaxText)
    return std::unexpected(Error(fmt::format("JSON text of {} bytes is too large", text.size())));
  Document doc;
  doc.text_ = text;
  // Records take about one entry per 8 (compact) to 20 (pretty-printed) bytes of text.
  grow(doc.entries_, doc.entry_capacity_, text.size() / 16 + 16);
  Parser parser(text, doc);
  if (!parser.run()) return std::unexpected(parser.error(text));
  shrink(doc.entries_, doc.entry_capacity_, doc.entry_count_);
  if (doc.strings_mapped_) {
    // The untouched rest of the mapping goes back.
    constexpr std::size_t kPage = 4096;
    const std::size_t keep = (doc.strings_size_ + kPage - 1) & ~(kPage - 1);
    if (keep < doc.strings_capacity_) {
      unmap_strings(doc.strings_ + keep, doc.strings_capacity_ - keep);
      doc.strings_capacity_ = keep;
    }
  } else {
    shrink(doc.strings_, doc.strings_capacity_, doc.strings_size_);
  }
  return doc;
}

Document::Document(Document&& o) noexcept { *this = std::move(o); }

void Document::release_strings() {
  if (strings_mapped_) {
    unmap_strings(strings_, strings_capacity_);
  } else {
    std::free(strings_);
  }
  strings_ = nullptr;
}

Document& Document::operator=(Document&& o) noexcept {
  if (this == &o) return *this;
  std::free(entries_);
  release_strings();
  text_ = o.text_;
  entries_ = std::exchange(o.entries_, nullptr);
  entry_count_ = std::exchange(o.entry_count_, 0);
  entry_capacity_ = std::exchange(o.entry_capacity_, 0);
  strings_ = std::exchange(o.strings_, nullptr);
  strings_size_ = std::exchange(o.strings_size_, 0);
  strings_capacity_ = std::exchange(o.strings_capacity_, 0);
  strings_mapped_ = std::exchange(o.strings_mapped_, false);
  long_ = std::move(o.long_);
  return *this;
}

Document::~Document() {
  std::free(entries_);
  release_strings();
}

std::size_t Document::memory() const {
  return entry_capacity_ * sizeof(Entry) + strings_capacity_ + long_.capacity() * sizeof(long_[0]);
}

std::uint64_t Document::long_length(const Entry* e) const {
  const auto index = static_cast<std::size_t>(e - entries_);
  for (const auto& [i, n] : long_) {
    if (i == index) return n;
  }
  return 0;
}

std::string_view Document::string_at(const Entry* e) const {
  std::uint64_t n = e->head >> 4;
  if (n == kLong) n = long_length(e);
  if (type_of(e) == kDecoded) return std::string_view(strings_ + e->pos, n);
  return text_.substr(e->pos, n);
}

// ---------------------------------------------------------------------------
// Nodes.

namespace {

constexpr Node::Kind kKinds[] = {Node::Kind::Null,    Node::Kind::Boolean, Node::Kind::Boolean, Node::Kind::Integer,
                                 Node::Kind::Unsigned, Node::Kind::Float,  Node::Kind::String,  Node::Kind::String,
                                 Node::Kind::Array,   Node::Kind::Object};

}  // namespace

std::size_t Node::span(const Entry* e) {
  const std::uint32_t t = type_of(e);
  return t == kArray || t == kObject ? std::size_t{1} + e->pos : 1;
}

std::string_view Node::text_of(const Entry* e) const { return doc_->string_at(e); }

Node::Kind Node::kind() const { return e_ ? kKinds[type_of(e_)] : Kind::Null; }

bool Node::is_number() const {
  const Kind k = kind();
  return k == Kind::Integer || k == Kind::Unsigned || k == Kind::Float;
}

bool Node::boolean() const { return e_ && type_of(e_) == kTrue; }

std::int64_t Node::integer() const {
  if (kind() != Kind::Integer) return 0;
  const std::string_view t = text_of(e_);
  std::int64_t i = 0;
  std::from_chars(t.data(), t.data() + t.size(), i);
  return i;
}

std::uint64_t Node::unsigned_integer() const {
  if (kind() != Kind::Unsigned) return 0;
  const std::string_view t = text_of(e_);
  std::uint64_t u = 0;
  std::from_chars(t.data(), t.data() + t.size(), u);
  return u;
}

double Node::number() const {
  switch (kind()) {
    case Kind::Integer: return static_cast<double>(integer());
    case Kind::Unsigned: return static_cast<double>(unsigned_integer());
    case Kind::Float: {
      const std::string_view t = text_of(e_);
      return parse_double(t.data(), t.data() + t.size());
    }
    default: return 0;
  }
}

std::string_view Node::string() const { return is_string() ? text_of(e_) : std::string_view(); }

std::size_t Node::size() const {
  if (!is_array() && !is_object()) return 0;
  const std::uint32_t n = e_->head >> 4;
  return n == kLong ? doc_->long_length(e_) : n;
}

Node Node::element(std::size_t i) const {
  if (e_->pos == size()) return Node(doc_, e_ + 1 + i);  // every element is one entry
  const Entry* e = e_ + 1;
  for (; i > 0; --i) e += span(e);
  return Node(doc_, e);
}

std::optional<Node> Node::find(std::string_view key) const {
  for (const auto& [k, x] : members()) {
    if (k == key) return x;
  }
  return std::nullopt;
}

Node::Elements Node::elements() const {
  if (!is_array()) return Elements({}, {});
  return Elements({doc_, e_ + 1}, {doc_, e_ + span(e_)});
}

Node::Members Node::members() const {
  if (!is_object()) return Members({}, {});
  return Members({doc_, e_ + 1}, {doc_, e_ + span(e_)});
}

}  // namespace zadoziv::json
