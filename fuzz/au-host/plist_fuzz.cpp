// The binary property-list reader: bytes from a saved session. Any input is read or
// refused without a crash, a hang or unbounded memory; a list that reads writes back to
// bytes that read as an equal tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "au-host/cf.hpp"

using namespace zadoziv::au_host::cf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Owned bytes(CFDataCreate(data, static_cast<CFIndex>(size)));
  const Owned list(CFPropertyListCreateWithData(bytes.get(), kCFPropertyListImmutable));
  if (!list) return 0;
  const Owned written(CFPropertyListCreateData(list.get(), kCFPropertyListBinaryFormat_v1_0));
  if (!written) std::abort();
  const Owned again(CFPropertyListCreateWithData(written.get(), kCFPropertyListImmutable));
  if (!again || !CFEqual(again.get(), list.get())) std::abort();
  return 0;
}
