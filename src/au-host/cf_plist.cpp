// The binary property-list form ("bplist00"): a header, the objects one after another,
// a table of object offsets and a 32-byte trailer (offset size, reference size, object
// count, top object, table offset). Objects start with a marker byte whose high half is
// the kind and whose low half a small count (15: the count follows as an integer
// object); containers hold object numbers of the reference size.
//
// The reader takes bytes from outside (saved sessions): every offset, count and
// reference is checked against the bytes before it is used, each object is read once
// and shared by every container that refers to it (so shared references cannot make the
// tree explode), and a container that refers back to itself, or a nesting deeper than
// kMaxDepth, is refused.

#include "au-host/cf.hpp"

#include "base/bytes.hpp"
#include "base/utf8.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zadoziv::au_host::cf {

namespace {

using bytes::be16;
using bytes::be32;
using bytes::be64;

constexpr char kMagic[] = "bplist00";
constexpr std::size_t kHeader = 8, kTrailer = 32;
constexpr int kMaxDepth = 512;

std::uint64_t read_be(const std::uint8_t* p, unsigned size) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v = v << 8 | p[i];
  return v;
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

  CFPropertyListRef read() {
    if (b_.size() < kHeader + kTrailer || std::memcmp(b_.data(), kMagic, kHeader) != 0) return nullptr;
    const std::uint8_t* t = b_.data() + b_.size() - kTrailer;
    offset_size_ = t[6];
    ref_size_ = t[7];
    const std::uint64_t count = be64(t + 8), top = be64(t + 16), table = be64(t + 24);
    const std::uint64_t end = b_.size() - kTrailer;
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return nullptr;
    if (count == 0 || top >= count || table < kHeader || table > end) return nullptr;
    if (count > (end - table) / offset_size_) return nullptr;
    table_ = table;
    objects_.assign(count, nullptr);
    state_.assign(count, 0);
    CFTypeRef root = object(top, 0);
    CFRetain(root);
    for (CFTypeRef o : objects_) CFRelease(o);
    return root;
  }

 private:
  // Object `index`, read once; a reference the caller does not own, or null.
  CFTypeRef object(std::uint64_t index, int depth) {
    if (index >= objects_.size() || depth > kMaxDepth) return nullptr;
    if (state_[index] == 2) return objects_[index];
    if (state_[index] == 1) return nullptr;  // a container inside itself
    state_[index] = 1;
    const std::uint64_t at = read_be(b_.data() + table_ + index * offset_size_, offset_size_);
    CFTypeRef o = at >= kHeader && at < table_ ? parse(at, depth) : nullptr;
    objects_[index] = o;
    state_[index] = 2;
    return o;
  }

  // The count of an object at `pos` (the marker's low half, or the integer after it);
  // advances `pos` past the marker and the count.
  bool count_of(std::uint64_t& pos, std::uint64_t& n) {
    n = b_[pos] & 0x0F;
    ++pos;
    if (n != 0x0F) return true;
    if (pos >= table_) return false;
    const std::uint8_t m = b_[pos++];
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return false;
    const unsigned size = 1u << (m & 0x0F);
    if (table_ - pos < size) return false;
    n = read_be(b_.data() + pos, size);
    pos += size;
    return true;
  }

  CFTypeRef parse(std::uint64_t pos, int depth) {
    const std::uint8_t marker = b_[pos];
    const unsigned low = marker & 0x0F;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08) return kCFBooleanFalse;
        if (marker == 0x09) return kCFBooleanTrue;
        return nullptr;
      case 0x1: {
        if (low > 3) return nullptr;  // wider than 64 bits
        const unsigned size = 1u << low;
        if (table_ - pos - 1 < size) return nullptr;
        // 1 to 4 bytes are unsigned, 8 bytes signed.
        const auto v = static_cast<std::int64_t>(read_be(b_.data() + pos + 1, size));
        return CFNumberCreate(kCFNumberSInt64Type, &v);
      }
      case 0x2: {
        if (low != 2 && low != 3) return nullptr;
        const unsigned size = 1u << low;
        if (table_ - pos - 1 < size) return nullptr;
        double v;
        if (size == 4) {
          const std::uint32_t bits = be32(b_.data() + pos + 1);
          float f;
          std::memcpy(&f, &bits, sizeof f);
          v = f;
        } else {
          const std::uint64_t bits = be64(b_.data() + pos + 1);
          std::memcpy(&v, &bits, sizeof v);
        }
        return CFNumberCreate(kCFNumberFloat64Type, &v);
      }
      case 0x4:
      case 0x5:
      case 0x6: {
        std::uint64_t n = 0;
        if (!count_of(pos, n)) return nullptr;
        const std::uint64_t unit = (marker >> 4) == 0x6 ? 2 : 1;
        if (n > (table_ - pos) / unit) return nullptr;
        const std::uint8_t* p = b_.data() + pos;
        if ((marker >> 4) == 0x4) return CFDataCreate(p, static_cast<CFIndex>(n));
        if ((marker >> 4) == 0x5) return CFStringCreateWithBytes({reinterpret_cast<const char*>(p), n});
        std::u16string units(n, u'\0');
        for (std::uint64_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(be16(p + 2 * i));
        return CFStringCreateWithCharacters(units);
      }
      case 0xA:
      case 0xD: {
        const bool dict = (marker >> 4) == 0xD;
        std::uint64_t n = 0;
        if (!count_of(pos, n)) return nullptr;
        const std::uint64_t refs = dict ? 2 : 1;
        if (n > (table_ - pos) / ref_size_ / refs) return nullptr;
        std::vector<CFTypeRef> items(n * refs);
        for (std::uint64_t i = 0; i < n * refs; ++i) {
          items[i] = object(read_be(b_.data() + pos + i * ref_size_, ref_size_), depth + 1);
          if (!items[i] || (dict && i < n && CFGetTypeID(items[i]) != kCFStringTypeID)) return nullptr;
        }
        const auto count = static_cast<CFIndex>(n);
        return dict ? CFDictionaryCreate(items.data(), items.data() + n, count) : CFArrayCreate(items.data(), count);
      }
      default: return nullptr;  // dates, identifiers, sets and unknown kinds
    }
  }

  std::span<const std::uint8_t> b_;
  unsigned offset_size_ = 0, ref_size_ = 0;
  std::uint64_t table_ = 0;
  std::vector<CFTypeRef> objects_;  // owned, released at the end of the read
  std::vector<std::uint8_t> state_;  // 0 unread, 1 being read, 2 read
};

unsigned size_for(std::uint64_t max) {
  if (max <= 0xFF) return 1;
  if (max <= 0xFFFF) return 2;
  if (max <= 0xFFFFFFFFu) return 4;
  return 8;
}

void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned size) {
  for (unsigned i = size; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

class Writer {
 public:
  std::optional<std::vector<std::uint8_t>> write(CFPropertyListRef root) {
    if (!collect(root, 0)) return std::nullopt;
    ref_size_ = size_for(objects_.size() - 1);
    out_.reserve(kHeader + estimate_ + objects_.size() * (9 + 8) + refs_ * ref_size_ + kTrailer);
    out_.assign(kMagic, kMagic + kHeader);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const Entry& e : objects_) {
      offsets.push_back(out_.size());
      emit(e);
    }
    const std::uint64_t table = out_.size();
    const unsigned offset_size = size_for(table);
    for (std::uint64_t o : offsets) put_be(out_, o, offset_size);
    out_.insert(out_.end(), 6, 0);
    out_.push_back(static_cast<std::uint8_t>(offset_size));
    out_.push_back(static_cast<std::uint8_t>(ref_size_));
    put_be(out_, objects_.size(), 8);
    put_be(out_, 0, 8);
    put_be(out_, table, 8);
    return std::move(out_);
  }

 private:
  struct Entry {
    CFTypeRef object;
    std::vector<std::uint64_t> children;  // dictionaries: the keys, then the values
  };

  // Numbers the objects depth first, the root as object 0; an object met again (a
  // shared value) keeps its first number. The object's number, or none for a value that
  // is not a property-list object or a tree nested too deep.
  std::optional<std::uint64_t> collect(CFTypeRef o, int depth) {
    if (!o || depth > kMaxDepth) return std::nullopt;
    if (const auto seen = numbers_.find(o); seen != numbers_.end()) return seen->second;
    const std::uint64_t me = objects_.size();
    numbers_.emplace(o, me);
    objects_.push_back({o, {}});
    // Room for the object's bytes beyond its marker and count (strings at most twice
    // their UTF-8 size as UTF-16).
    if (CFGetTypeID(o) == kCFDataTypeID) estimate_ += static_cast<std::uint64_t>(CFDataGetLength(o));
    if (CFGetTypeID(o) == kCFStringTypeID) estimate_ += 3 * static_cast<std::uint64_t>(CFStringGetLength(o));
    std::vector<CFTypeRef> kids;
    switch (CFGetTypeID(o)) {
      case kCFArrayTypeID:
        for (CFIndex i = 0; i < CFArrayGetCount(o); ++i) kids.push_back(CFArrayGetValueAtIndex(o, i));
        break;
      case kCFDictionaryTypeID: {
        const auto n = static_cast<std::size_t>(CFDictionaryGetCount(o));
        kids.resize(2 * n);
        CFDictionaryGetKeysAndValues(o, kids.data(), kids.data() + n);
        break;
      }
      case kCFStringTypeID:
      case kCFDataTypeID:
      case kCFNumberTypeID:
      case kCFBooleanTypeID: return me;
      default: return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    numbers.reserve(kids.size());
    for (CFTypeRef k : kids) {
      const auto n = collect(k, depth + 1);
      if (!n) return std::nullopt;
      numbers.push_back(*n);
    }
    refs_ += numbers.size();
    objects_[me].children = std::move(numbers);
    return me;
  }

  void marker(std::uint8_t kind, std::uint64_t count) {
    if (count < 15) {
      out_.push_back(static_cast<std::uint8_t>(kind << 4 | count));
      return;
    }
    out_.push_back(static_cast<std::uint8_t>(kind << 4 | 0x0F));
    integer(count);
  }

  void integer(std::int64_t v) {
    const unsigned size = v < 0 ? 8 : size_for(static_cast<std::uint64_t>(v));
    out_.push_back(static_cast<std::uint8_t>(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
    put_be(out_, static_cast<std::uint64_t>(v), size);
  }

  void emit(const Entry& e) {
    const CFTypeRef o = e.object;
    switch (CFGetTypeID(o)) {
      case kCFBooleanTypeID: out_.push_back(CFBooleanGetValue(o) ? 0x09 : 0x08); return;
      case kCFNumberTypeID:
        if (CFNumberIsFloatType(o)) {
          double d = 0;
          CFNumberGetValue(o, kCFNumberFloat64Type, &d);
          std::uint64_t bits;
          std::memcpy(&bits, &d, sizeof bits);
          out_.push_back(0x23);
          put_be(out_, bits, 8);
        } else {
          std::int64_t v = 0;
          CFNumberGetValue(o, kCFNumberSInt64Type, &v);
          integer(v);
        }
        return;
      case kCFDataTypeID: {
        const auto n = static_cast<std::size_t>(CFDataGetLength(o));
        marker(0x4, n);
        out_.insert(out_.end(), CFDataGetBytePtr(o), CFDataGetBytePtr(o) + n);
        return;
      }
      case kCFStringTypeID: {
        const std::string_view text = CFStringGetUTF8(o);
        bool ascii = true;
        for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
          marker(0x5, text.size());
          out_.insert(out_.end(), text.begin(), text.end());
          return;
        }
        marker(0x6, static_cast<std::uint64_t>(CFStringGetLength(o)));
        utf8::for_each_lossy(text, [&](char32_t cp) {
          if (cp >= 0x10000) {
            cp -= 0x10000;
            put_be(out_, 0xD800 + (cp >> 10), 2);
            put_be(out_, 0xDC00 + (cp & 0x3FF), 2);
          } else {
            put_be(out_, cp, 2);
          }
        });
        return;
      }
      case kCFArrayTypeID:
      case kCFDictionaryTypeID: {
        const bool dict = CFGetTypeID(o) == kCFDictionaryTypeID;
        marker(dict ? 0xD : 0xA, dict ? e.children.size() / 2 : e.children.size());
        for (std::uint64_t k : e.children) put_be(out_, k, ref_size_);
        return;
      }
    }
  }

  std::vector<Entry> objects_;
  std::unordered_map<CFTypeRef, std::uint64_t> numbers_;
  std::uint64_t estimate_ = 0, refs_ = 0;
  std::vector<std::uint8_t> out_;
  unsigned ref_size_ = 1;
};

}  // namespace

CFDataRef CFPropertyListCreateData(CFPropertyListRef list, CFPropertyListFormat format) {
  if (format != kCFPropertyListBinaryFormat_v1_0) return nullptr;
  auto bytes = Writer().write(list);
  if (!bytes) return nullptr;
  return CFDataCreateWithVector(std::move(*bytes));
}

CFPropertyListRef CFPropertyListCreateWithData(CFDataRef data, CFOptionFlags) {
  if (CFGetTypeID(data) != kCFDataTypeID) return nullptr;
  return Reader({CFDataGetBytePtr(data), static_cast<std::size_t>(CFDataGetLength(data))}).read();
}

}  // namespace zadoziv::au_host::cf
