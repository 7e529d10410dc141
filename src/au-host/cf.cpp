/*
 * Keeps strings, byte data, arrays, dictionaries, numbers and booleans as heap objects behind one
 * opaque pointer type, each with a type tag and a reference count. The create functions check
 * their arguments, then return an object with one reference; containers retain what they are given
 * and release it when they are destroyed, so dropping the last reference to a root frees whatever
 * nothing else holds. The read functions go through a checked cast on the tag, so a null or a
 * wrong kind gives an empty answer. Values and keys read out of a container are borrowed and need
 * a retain to outlive it.
 */
#include "au-host/cf.hpp"

#include "base/utf8.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zadoziv::au_host::cf {

// The destructor is virtual because CFRelease deletes through this base, and the derived
// destructor must run to release a container's children. The count is mutable because callers hold
// only const pointers.
struct Object {
  explicit Object(CFTypeID t, bool immortal = false) : type(t), immortal(immortal) {}
  virtual ~Object() = default;
  const CFTypeID type;
  const bool immortal;
  mutable std::atomic<CFIndex> refs{1};
};

namespace {

struct String final : Object {
  explicit String(std::string t) : Object(kCFStringTypeID), text(std::move(t)) {
    // Counts UTF-16 units from the lead bytes alone, which works only on valid UTF-8: a stray
    // continuation byte would be taken for a two-byte lead. For "a" followed by U+1F600, the bytes
    // 61 F0 9F 98 80 give 1 + 2 = 3 units.
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      utf16_length += n == 4 ? 2 : 1;
      i += n;
    }
  }
  std::string text;  // valid UTF-8
  CFIndex utf16_length = 0;
};

struct Data final : Object {
  explicit Data(std::vector<std::uint8_t> b) : Object(kCFDataTypeID), bytes(std::move(b)) {}
  std::vector<std::uint8_t> bytes;
};

struct Array final : Object {
  Array() : Object(kCFArrayTypeID) {}
  ~Array() override {
    for (CFTypeRef v : values) CFRelease(v);
  }
  std::vector<CFTypeRef> values;
};

struct Dictionary final : Object {
  Dictionary() : Object(kCFDictionaryTypeID) {}
  ~Dictionary() override {
    for (CFTypeRef v : keys) CFRelease(v);
    for (CFTypeRef v : values) CFRelease(v);
  }
  std::vector<CFTypeRef> keys, values;
  // The views point into the text of the strings in `keys`. They stay valid because the dictionary
  // holds a reference to each of those strings and their text does not change.
  std::unordered_map<std::string_view, std::size_t> index;  // key text -> place
};

struct Number final : Object {
  explicit Number(std::variant<std::int64_t, double> v) : Object(kCFNumberTypeID), value(v) {}
  std::variant<std::int64_t, double> value;
};

struct Bool final : Object {
  explicit Bool(bool v) : Object(kCFBooleanTypeID, true), value(v) {}
  bool value;
};

// These have static storage, so they are made immortal: retain and release skip them, and they
// never reach the delete in CFRelease.
const Bool kTrue{true}, kFalse{false};

// The tag is the only check before the static_cast, so the type ID passed must be the one that T's
// constructor sets.
template <class T>
const T* as(CFTypeRef r, CFTypeID type) {
  return r && r->type == type ? static_cast<const T*>(r) : nullptr;
}

const String* as_string(CFTypeRef r) { return as<String>(r, kCFStringTypeID); }

}  // namespace

const CFBooleanRef kCFBooleanTrue = &kTrue;
const CFBooleanRef kCFBooleanFalse = &kFalse;

CFTypeRef CFRetain(CFTypeRef object) {
  // Relaxed order is enough, since the caller must already hold a live reference and nothing is
  // read on the strength of the new count.
  if (object && !object->immortal) object->refs.fetch_add(1, std::memory_order_relaxed);
  return object;
}

void CFRelease(CFTypeRef object) {
  if (!object || object->immortal) return;
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order makes other threads' earlier use of the object finish before the
  // delete.
  if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

CFIndex CFGetRetainCount(CFTypeRef object) { return object ? object->refs.load() : 0; }
CFTypeID CFGetTypeID(CFTypeRef object) { return object ? object->type : 0; }

namespace {

// Deep equality; pairs found equal once are not compared again, so trees that share
// their values compare in time linear in their distinct objects.
bool equal(CFTypeRef a, CFTypeRef b, std::set<std::pair<CFTypeRef, CFTypeRef>>& known) {
  if (a == b) return true;
  if (!a || !b || a->type != b->type) return false;
  // Only equal pairs are remembered. An unequal pair needs no entry, because it ends every
  // enclosing loop and makes the whole comparison false.
  if (known.contains({a, b})) return true;
  bool same = false;
  switch (a->type) {
    case kCFStringTypeID: same = as_string(a)->text == as_string(b)->text; break;
    case kCFDataTypeID: same = as<Data>(a, kCFDataTypeID)->bytes == as<Data>(b, kCFDataTypeID)->bytes; break;
    // The variants must hold the same alternative, so integer 1 and double 1.0 differ. A NaN
    // equals itself only as the same object, through the pointer test above.
    case kCFNumberTypeID: same = as<Number>(a, kCFNumberTypeID)->value == as<Number>(b, kCFNumberTypeID)->value; break;
    case kCFBooleanTypeID: same = as<Bool>(a, kCFBooleanTypeID)->value == as<Bool>(b, kCFBooleanTypeID)->value; break;
    case kCFArrayTypeID: {
      const auto& x = as<Array>(a, kCFArrayTypeID)->values;
      const auto& y = as<Array>(b, kCFArrayTypeID)->values;
      same = x.size() == y.size();
      for (std::size_t i = 0; same && i < x.size(); ++i) same = equal(x[i], y[i], known);
      break;
    }
    case kCFDictionaryTypeID: {
      const auto* x = as<Dictionary>(a, kCFDictionaryTypeID);
      const auto* y = as<Dictionary>(b, kCFDictionaryTypeID);
      same = x->keys.size() == y->keys.size();
      // Order does not matter: {a:1, b:2} equals {b:2, a:1}. Keys are unique, so equal counts plus
      // a match for each key of x suffice; a key missing from y yields null, which compares
      // unequal to a value.
      for (std::size_t i = 0; same && i < x->keys.size(); ++i)
        same = equal(x->values[i], CFDictionaryGetValue(y, x->keys[i]), known);
      break;
    }
  }
  if (same) known.emplace(a, b);
  return same;
}

}  // namespace

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  std::set<std::pair<CFTypeRef, CFTypeRef>> known;
  return equal(a, b, known);
}

CFStringRef CFStringCreateWithBytes(std::string_view utf8) { return new String(utf8::lossy(utf8)); }

CFStringRef CFStringCreateWithCharacters(std::span<const char16_t> units) {
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and
      // the extra increment skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    utf8::append(text, cp);
  }
  return new String(std::move(text));
}

CFIndex CFStringGetLength(CFStringRef s) {
  const String* str = as_string(s);
  return str ? str->utf16_length : 0;
}

std::string_view CFStringGetUTF8(CFStringRef s) {
  const String* str = as_string(s);
  return str ? std::string_view(str->text) : std::string_view();
}

// The result leaves out the terminating zero that CFStringGetCString also writes: for length 3 it
// is 9, so the buffer needs 10 bytes.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  if (encoding != kCFStringEncodingUTF8 || length < 0 || length > std::numeric_limits<CFIndex>::max() / 3) return -1;
  return length * 3;  // a UTF-16 unit needs at most 3 UTF-8 bytes; a pair needs 4 for 2 units
}

Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex size, CFStringEncoding encoding) {
  const String* str = as_string(s);
  if (!str || !buffer || encoding != kCFStringEncodingUTF8 || size <= 0) return false;
  // The size must cover the zero byte, so "abc" needs 4. A refusal leaves the buffer untouched.
  if (str->text.size() + 1 > static_cast<std::size_t>(size)) return false;
  std::memcpy(buffer, str->text.data(), str->text.size());
  buffer[str->text.size()] = '\0';
  return true;
}

CFDataRef CFDataCreate(const std::uint8_t* bytes, CFIndex length) {
  if (length < 0 || (length > 0 && !bytes)) return nullptr;
  return new Data(std::vector<std::uint8_t>(bytes, bytes + length));
}

CFDataRef CFDataCreateWithVector(std::vector<std::uint8_t>&& bytes) { return new Data(std::move(bytes)); }

CFIndex CFDataGetLength(CFDataRef d) {
  const Data* data = as<Data>(d, kCFDataTypeID);
  return data ? static_cast<CFIndex>(data->bytes.size()) : 0;
}

const std::uint8_t* CFDataGetBytePtr(CFDataRef d) {
  const Data* data = as<Data>(d, kCFDataTypeID);
  return data ? data->bytes.data() : nullptr;
}

CFArrayRef CFArrayCreate(const CFTypeRef* values, CFIndex count) {
  if (count < 0 || (count > 0 && !values)) return nullptr;
  // All values are checked before anything is allocated or retained, so a refusal has nothing to
  // undo.
  for (CFIndex i = 0; i < count; ++i)
    if (!values[i]) return nullptr;
  auto* a = new Array();
  a->values.reserve(static_cast<std::size_t>(count));
  for (CFIndex i = 0; i < count; ++i) a->values.push_back(CFRetain(values[i]));
  return a;
}

CFIndex CFArrayGetCount(CFArrayRef a) {
  const Array* arr = as<Array>(a, kCFArrayTypeID);
  return arr ? static_cast<CFIndex>(arr->values.size()) : 0;
}

CFTypeRef CFArrayGetValueAtIndex(CFArrayRef a, CFIndex index) {
  const Array* arr = as<Array>(a, kCFArrayTypeID);
  if (!arr || index < 0 || static_cast<std::size_t>(index) >= arr->values.size()) return nullptr;
  return arr->values[static_cast<std::size_t>(index)];
}

CFDictionaryRef CFDictionaryCreate(const CFTypeRef* keys, const CFTypeRef* values, CFIndex count) {
  if (count < 0 || (count > 0 && (!keys || !values))) return nullptr;
  for (CFIndex i = 0; i < count; ++i)
    if (!as_string(keys[i]) || !values[i]) return nullptr;
  auto* d = new Dictionary();
  for (CFIndex i = 0; i < count; ++i) {
    // For keys a, b, a with values 1, 2, 3, the third pass finds a at place 0, releases 1 and
    // retains 3, leaving keys a, b and values 3, 2. The second a is not retained; the index still
    // views the first one's text.
    const auto [at, fresh] = d->index.try_emplace(as_string(keys[i])->text, d->keys.size());
    if (!fresh) {
      CFRelease(d->values[at->second]);
      d->values[at->second] = CFRetain(values[i]);
    } else {
      d->keys.push_back(CFRetain(keys[i]));
      d->values.push_back(CFRetain(values[i]));
    }
  }
  return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef d) {
  const Dictionary* dict = as<Dictionary>(d, kCFDictionaryTypeID);
  return dict ? static_cast<CFIndex>(dict->keys.size()) : 0;
}

CFTypeRef CFDictionaryGetValue(CFDictionaryRef d, CFTypeRef key) {
  const Dictionary* dict = as<Dictionary>(d, kCFDictionaryTypeID);
  const String* k = as_string(key);
  if (!dict || !k) return nullptr;
  const auto at = dict->index.find(k->text);
  return at == dict->index.end() ? nullptr : dict->values[at->second];
}

// Either array may be null to skip it. The others need room for CFDictionaryGetCount entries, and
// the references written are borrowed.
void CFDictionaryGetKeysAndValues(CFDictionaryRef d, CFTypeRef* keys, CFTypeRef* values) {
  const Dictionary* dict = as<Dictionary>(d, kCFDictionaryTypeID);
  if (!dict) return;
  for (std::size_t i = 0; i < dict->keys.size(); ++i) {
    if (keys) keys[i] = dict->keys[i];
    if (values) values[i] = dict->values[i];
  }
}

CFNumberRef CFNumberCreate(CFNumberType type, const void* value) {
  if (!value) return nullptr;
  if (type == kCFNumberSInt64Type) {
    std::int64_t v;
    std::memcpy(&v, value, sizeof v);
    return new Number(v);
  }
  if (type == kCFNumberFloat64Type) {
    double v;
    std::memcpy(&v, value, sizeof v);
    return new Number(v);
  }
  return nullptr;
}

Boolean CFNumberIsFloatType(CFNumberRef n) {
  const Number* num = as<Number>(n, kCFNumberTypeID);
  return num && std::holds_alternative<double>(num->value);
}

Boolean CFNumberGetValue(CFNumberRef n, CFNumberType type, void* value) {
  const Number* num = as<Number>(n, kCFNumberTypeID);
  if (!num || !value) return false;
  if (type == kCFNumberFloat64Type) {
    const double v = std::visit([](auto x) { return static_cast<double>(x); }, num->value);
    std::memcpy(value, &v, sizeof v);
    return std::holds_alternative<double>(num->value) || static_cast<std::int64_t>(v) == std::get<std::int64_t>(num->value);
  }
  if (type == kCFNumberSInt64Type) {
    std::int64_t v = 0;
    bool exact = true;
    if (const auto* i = std::get_if<std::int64_t>(&num->value)) {
      v = *i;
    } else {
      const double d = std::get<double>(num->value);
      // The range is tested before the cast, because converting NaN or an out-of-range double to
      // an integer is undefined. The bounds are -2^63, which fits, and 2^63, which does not.
      exact = std::isfinite(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18;
      v = exact ? static_cast<std::int64_t>(d) : 0;
      // Converting back exposes a lost fraction: 2.5 becomes 2, and 2.0 differs from 2.5. The
      // caller then gets false, yet 2 is still written to its buffer; a value out of range writes
      // 0.
      exact = exact && static_cast<double>(v) == d;
    }
    std::memcpy(value, &v, sizeof v);
    return exact;
  }
  return false;
}

// False can also mean null or another kind of object; CFGetTypeID tells them apart.
Boolean CFBooleanGetValue(CFBooleanRef b) {
  const Bool* v = as<Bool>(b, kCFBooleanTypeID);
  return v && v->value;
}

}  // namespace zadoziv::au_host::cf
