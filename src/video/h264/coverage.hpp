#pragma once
// Counters of the inter decoding paths a run takes: macroblock and sub-macroblock types,
// partition shapes, direct derivation, weighting modes, boundary strengths, reference
// list sizes, reference marking operations and frames invented for frame_num gaps.
// Counting is off unless the calling thread installs a counter set; tests install one
// to show which paths a set of streams reaches. Each counting point costs one load of a
// thread-local pointer while counting is off.

#include <array>
#include <cstdint>

namespace zadoziv::h264::coverage {

struct Counters {
  std::array<std::uint64_t, 9> mb_kind{};    // macroblocks by picture::MbKind value
  std::array<std::uint64_t, 4> shape{};      // Inter macroblocks by partition shape (mbtypes::Shape)
  std::array<std::uint64_t, 4> sub_shape{};  // sub-macroblocks not direct, by mbtypes::SubShape
  std::uint64_t sub_direct = 0;              // B_Direct_8x8 sub-macroblocks
  // Quadrants derived by direct prediction: [temporal][4x4 units, without inference].
  std::array<std::array<std::uint64_t, 2>, 2> direct{};
  // Predicted rectangles by weighting mode (slicedec::Weights::Mode) and lists taking
  // part (0 list 0 only, 1 list 1 only, 2 both).
  std::array<std::array<std::uint64_t, 3>, 3> weighting{};
  std::array<std::uint64_t, 5> bs{};                  // edge segments of inter macroblocks by bS
  std::array<std::uint64_t, 33> list0{}, list1{};     // P and B slices by the size of each list
  std::uint64_t long_term_in_lists = 0;               // slices whose lists hold a long-term picture
  std::array<std::uint64_t, 7> mmco{};                // memory_management_control_operation values applied
  std::uint64_t gap_frames = 0;                       // frames invented for frame_num gaps
};

// The counters of the calling thread, or null when counting is off.
inline Counters*& active() {
  static thread_local Counters* counters = nullptr;
  return counters;
}

// Counts into `c` on the calling thread until it is replaced (null ends counting).
inline void install(Counters* c) { active() = c; }

}  // namespace zadoziv::h264::coverage
