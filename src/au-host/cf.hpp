#pragma once
// Our CoreFoundation layer: the reference-counted value objects the Audio Unit host
// exchanges with units (strings, data, arrays, dictionaries, numbers, booleans) and the
// property-list calls that turn such a tree into bytes and back, in the binary
// "bplist00" form (cf_plist.cpp). Only what the host and its test units use is here.
//
// Every object starts with one reference, owned by whoever made or copied it ("Create"
// and "Copy" calls); "Get" calls hand out references that the caller does not own.
// Objects are immutable once made and may be read from any thread; the counts are
// atomic.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zadoziv::au_host::cf {

using CFIndex = long;
using CFTypeID = unsigned long;
using Boolean = unsigned char;

struct Object;
using CFTypeRef = const Object*;
using CFStringRef = const Object*;
using CFDataRef = const Object*;
using CFArrayRef = const Object*;
using CFDictionaryRef = const Object*;
using CFNumberRef = const Object*;
using CFBooleanRef = const Object*;
using CFPropertyListRef = const Object*;

enum : CFTypeID {
  kCFStringTypeID = 1,
  kCFDataTypeID,
  kCFArrayTypeID,
  kCFDictionaryTypeID,
  kCFNumberTypeID,
  kCFBooleanTypeID,
};

using CFStringEncoding = std::uint32_t;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

using CFNumberType = CFIndex;
inline constexpr CFNumberType kCFNumberSInt64Type = 4;
inline constexpr CFNumberType kCFNumberFloat64Type = 6;

using CFPropertyListFormat = CFIndex;
inline constexpr CFPropertyListFormat kCFPropertyListXMLFormat_v1_0 = 100;
inline constexpr CFPropertyListFormat kCFPropertyListBinaryFormat_v1_0 = 200;
using CFOptionFlags = unsigned long;
inline constexpr CFOptionFlags kCFPropertyListImmutable = 0;

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
// Deep equality of two trees (numbers compare by kind and value).
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

// Strings hold UTF-8 text; invalid sequences are replaced by U+FFFD when made.
CFStringRef CFStringCreateWithBytes(std::string_view utf8);
CFStringRef CFStringCreateWithCharacters(std::span<const char16_t> units);
CFIndex CFStringGetLength(CFStringRef s);  // in UTF-16 units
// Our own addition: the whole UTF-8 text, zero characters included (empty for another
// kind of object); valid while the string lives.
std::string_view CFStringGetUTF8(CFStringRef s);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Copies the text and a zero byte into the buffer; false when it does not fit.
Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex size, CFStringEncoding encoding);

CFDataRef CFDataCreate(const std::uint8_t* bytes, CFIndex length);
// Our own addition: data that takes over the bytes instead of copying them (large
// property lists are made and read without a second copy).
CFDataRef CFDataCreateWithVector(std::vector<std::uint8_t>&& bytes);
CFIndex CFDataGetLength(CFDataRef d);
const std::uint8_t* CFDataGetBytePtr(CFDataRef d);

// The containers retain their values.
CFArrayRef CFArrayCreate(const CFTypeRef* values, CFIndex count);
CFIndex CFArrayGetCount(CFArrayRef a);
CFTypeRef CFArrayGetValueAtIndex(CFArrayRef a, CFIndex index);

// Keys are strings; a repeated key keeps its last value at its first place.
CFDictionaryRef CFDictionaryCreate(const CFTypeRef* keys, const CFTypeRef* values, CFIndex count);
CFIndex CFDictionaryGetCount(CFDictionaryRef d);
CFTypeRef CFDictionaryGetValue(CFDictionaryRef d, CFTypeRef key);
// Fills `count` entries of each array, in the dictionary's order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef d, CFTypeRef* keys, CFTypeRef* values);

CFNumberRef CFNumberCreate(CFNumberType type, const void* value);
Boolean CFNumberIsFloatType(CFNumberRef n);
// Converts to the requested type; false when the value does not convert exactly.
Boolean CFNumberGetValue(CFNumberRef n, CFNumberType type, void* value);

Boolean CFBooleanGetValue(CFBooleanRef b);

// The binary form of a tree of the types above; null for another format or a value that
// is not a property-list object.
CFDataRef CFPropertyListCreateData(CFPropertyListRef list, CFPropertyListFormat format);
// The tree a binary property list holds, or null when the bytes are not one.
CFPropertyListRef CFPropertyListCreateWithData(CFDataRef data, CFOptionFlags options);

// Owns one reference and releases it at the end of its scope.
class Owned {
 public:
  Owned() = default;
  explicit Owned(CFTypeRef r) : ref_(r) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : ref_(o.release()) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Owned() { reset(); }
  CFTypeRef get() const { return ref_; }
  CFTypeRef release() {
    CFTypeRef r = ref_;
    ref_ = nullptr;
    return r;
  }
  void reset(CFTypeRef r = nullptr) {
    if (ref_) CFRelease(ref_);
    ref_ = r;
  }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  CFTypeRef ref_ = nullptr;
};

}  // namespace zadoziv::au_host::cf
