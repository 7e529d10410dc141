#pragma once
// Where a playlist's clips lie, so that a lane finds the clips reaching what it shows (or
// the sample under the pointer) by binary search instead of a walk over every clip: the
// clips are kept in start order, and the index holds, for each clip, the furthest end
// any clip up to it reaches. A lane of 100,000 clips then costs what its visible clips
// cost. The index of a playlist is made once per session revision and kept in the GUI
// context for the frames after.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "model/ids.hpp"

namespace zadoziv::clip {
struct Clip;
}
namespace zadoziv::track {
struct Track;
struct Playlist;
}  // namespace zadoziv::track
namespace zadoziv::gui {
class Context;
}

namespace zadoziv::edit_window {

class ClipIndex {
 public:
  ClipIndex() = default;
  explicit ClipIndex(std::span<const clip::Clip> clips);

  // The clips [first, end) among which lie all that reach [a, b) (start < b and end > a):
  // none before `first` ends after a, none from `end` on starts before b. Clips inside
  // may still miss the range (a short one under a long one).
  std::pair<std::size_t, std::size_t> reaching(std::span<const clip::Clip> clips, std::int64_t a, std::int64_t b) const;
  // The topmost (the last in order) clip holding `sample`, or null.
  const clip::Clip* under(std::span<const clip::Clip> clips, std::int64_t sample) const;

  // A run of touching clips each shorter than `spp` samples (narrower than a point),
  // grown from clip `first` on, which must be one: the end of the run (not past `end`)
  // and the furthest sample it covers, a clip covering at least `spp` samples from its
  // start (it is drawn a point wide). A clip joins while it starts within what the run
  // covers. Whole blocks of clips are taken at once where all their clips are short and
  // start within `spp` of the one before, so a run of 100,000 clips costs some 1,600 steps.
  std::pair<std::size_t, double> narrow_run(std::span<const clip::Clip> clips, std::size_t first, std::size_t end,
                                            double spp) const;

 private:
  static constexpr std::size_t kBlock = 64;
  // Of a block of kBlock clips: the longest, the widest step from a clip's start to the
  // next clip's (the next block's first for the last), and the furthest end.
  struct Block {
    std::int64_t longest = 0, widest_step = 0, furthest = 0;
  };
  std::vector<std::int64_t> reach_;  // the furthest end of clips 0..i; empty: clips out of order
  std::vector<Block> blocks_;
  bool sorted_ = true;
};

// The index of a playlist of `track` as the session of `revision` holds it: made on the
// first ask for that revision and kept in `ctx` until the session changes.
const ClipIndex& clip_index(gui::Context& ctx, std::uint64_t revision, const track::Track& track,
                            const track::Playlist& playlist);

}  // namespace zadoziv::edit_window
