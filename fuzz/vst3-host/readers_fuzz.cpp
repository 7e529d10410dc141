// The VST 3 host's readers of outside bytes: a saved state (stored in session files),
// an identifier text, and the scanner's report (written by a process that ran a
// plug-in's own code). Any input is read or refused without a crash, a hang or unbounded
// memory; what reads writes back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "vst3-host/ffi.hpp"
#include "vst3-host/scan.hpp"

using namespace zadoziv::vst3_host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto parts = ffi::read_state(bytes)) {
    if (parts->component.size() > ffi::kMaxStreamBytes || parts->controller.size() > ffi::kMaxStreamBytes) std::abort();
    const bool wrapped = size >= 4 && std::memcmp(data, "TBV3", 4) == 0;
    if (wrapped) {
      const auto again = ffi::write_state(parts->component, parts->controller);
      if (!again || again->size() != size || std::memcmp(again->data(), data, size) != 0) std::abort();
    } else if (parts->component.size() != size || !parts->controller.empty()) {
      std::abort();
    }
  } else if (size > 0 && size <= ffi::kMaxStateBytes && !(size >= 4 && std::memcmp(data, "TBV3", 4) == 0)) {
    std::abort();  // any other non-empty data is a component part
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto cid = parse_id(text)) {
    const std::string back = "vst3:" + class_id_text(*cid);
    if (parse_id(back) != cid) std::abort();
  }

  if (auto report = scan::read_report(text)) {
    if (report->classes.size() > static_cast<std::size_t>(ffi::kMaxClasses)) std::abort();
    auto again = scan::read_report(scan::write_report(*report));
    if (!again || *again != *report) std::abort();
  }
  return 0;
}
