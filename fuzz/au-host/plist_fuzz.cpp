// The binary property-list reader: bytes from a saved session. Any input is read or
// refused without a crash, a hang or unbounded memory; a list that reads writes back to
// bytes that read as an equal tree (a NaN counting as equal to a NaN).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "au-host/cf.hpp"

using namespace zadoziv::au_host::cf;

namespace {

// CFEqual, except that two floating-point NaNs are the same.
bool same(CFTypeRef a, CFTypeRef b) {
  if (CFGetTypeID(a) != CFGetTypeID(b)) return false;
  switch (CFGetTypeID(a)) {
    case kCFNumberTypeID: {
      if (CFNumberIsFloatType(a) && CFNumberIsFloatType(b)) {
        double x = 0, y = 0;
        (void)CFNumberGetValue(a, kCFNumberFloat64Type, &x);
        (void)CFNumberGetValue(b, kCFNumberFloat64Type, &y);
        if (std::isnan(x) && std::isnan(y)) return true;
      }
      return CFEqual(a, b);
    }
    case kCFArrayTypeID: {
      const CFIndex n = CFArrayGetCount(a);
      if (n != CFArrayGetCount(b)) return false;
      for (CFIndex i = 0; i < n; ++i)
        if (!same(CFArrayGetValueAtIndex(a, i), CFArrayGetValueAtIndex(b, i))) return false;
      return true;
    }
    case kCFDictionaryTypeID: {
      const CFIndex n = CFDictionaryGetCount(a);
      if (n != CFDictionaryGetCount(b)) return false;
      std::vector<CFTypeRef> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
      CFDictionaryGetKeysAndValues(a, keys.data(), values.data());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const CFTypeRef other = CFDictionaryGetValue(b, keys[i]);
        if (!other || !same(values[i], other)) return false;
      }
      return true;
    }
    default:
      return CFEqual(a, b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Owned bytes(CFDataCreate(data, static_cast<CFIndex>(size)));
  const Owned list(CFPropertyListCreateWithData(bytes.get(), kCFPropertyListImmutable));
  if (!list) return 0;
  const Owned written(CFPropertyListCreateData(list.get(), kCFPropertyListBinaryFormat_v1_0));
  if (!written) std::abort();
  const Owned again(CFPropertyListCreateWithData(written.get(), kCFPropertyListImmutable));
  if (!again || !same(again.get(), list.get())) std::abort();
  return 0;
}
