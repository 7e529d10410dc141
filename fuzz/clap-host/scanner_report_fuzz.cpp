// The reader of the plug-in scanner's output: bytes written by a process that ran a
// plug-in's own code. Any input is read or refused without a crash, a hang or unbounded
// memory; a report that reads writes back to text that reads as the same report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clap-host/scan.hpp"

using namespace zadoziv::clap_host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto report = scan::read_report(text);
  if (!report) return 0;
  if (report->descriptors.size() > ffi::kMaxDescriptors) std::abort();
  for (const auto& d : report->descriptors)
    if (d.id.empty() || d.features.size() > ffi::kMaxFeatures) std::abort();
  auto again = scan::read_report(scan::write_report(*report));
  if (!again || *again != *report) std::abort();
  return 0;
}
