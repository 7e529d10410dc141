#pragma once
// The fuzz targets compiled into the replay program: each target's entry points renamed
// by the build, listed by the generated fuzz_targets.cpp.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zadoziv::fuzz {

struct ReplayTarget {
  std::string_view name;
  int (*run)(const std::uint8_t* data, std::size_t size);
  int (*init)(int* argc, char*** argv);  // null when the target has none
};

std::span<const ReplayTarget> replay_targets();

}  // namespace zadoziv::fuzz
