#pragma once
// The metronome click (`click::render`): one short decaying sine per beat of the
// session's meter, a higher and louder one on the first beat of each bar, added to the
// master channels of one block. Its level, pitches and velocities are numbers in the
// session's edit state ("click.volume_db", "click.accent_note", "click.accent_velocity",
// "click.normal_note", "click.normal_velocity"); beats come from the tempo map.
//
// Stateless: every block starts from its position, so a locate or a tempo change is
// heard at the next block. Runs on the audio thread; allocates, locks and logs nothing.

#include <cstdint>
#include <span>
#include <vector>

namespace zadoziv::session {
struct Session;
}

namespace zadoziv::mix::click {

// The most beats one block visits.
inline constexpr int MAX_BEATS = 4096;

// Adds the clicks that sound in [block_start, block_start + frames) to the first
// `frames` samples of every buffer (fewer for a shorter buffer). A click that began in
// an earlier block goes on where it left off.
void render(const session::Session& s, std::int64_t block_start, std::uint32_t frames,
            std::span<std::vector<float>> buffers);

}  // namespace zadoziv::mix::click
