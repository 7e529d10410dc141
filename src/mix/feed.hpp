#pragma once
// The MIDI feed of an instrument strip: in every block in which the transport rolls, the
// notes and controller events of the track's MIDI clips that fall into the block go to
// the strip's instrument, shifted by the track's MIDI playback offset ("midi.offset.{track}")
// and changed by its real-time properties ("rtp.{track}.velocity", ".transpose",
// ".duration", ".delay"); after a jump the controllers are chased first. Then the
// instrument renders the strip's buffers.
//
// Runs inside strip processing on the audio thread or a pool worker; allocates, locks
// and logs nothing (held notes keep room for all 128 pitches).

#include "dsp/plugin.hpp"
#include "midi/sequence.hpp"
#include "model/edit_state.hpp"
#include "model/ids.hpp"

#include <cstdint>

namespace zadoziv::track {
struct Track;
}

namespace zadoziv::mix {

struct BlockCtx;
struct Strip;

// The track's MIDI playback offset in samples: the first key from "midi.offset." on
// whose remainder reads as the track's identifier in decimal (a leading '+' allowed),
// truncated toward zero; 0 when there is none or it is not finite.
std::int64_t midi_offset(const decltype(session::EditState::values)& values, ids::TrackId track);

// The real-time properties of a track, clamped to their ranges.
struct RealtimeProps {
  std::int32_t velocity = 0;   // added to note velocities, -127..127
  std::int32_t transpose = 0;  // added to pitches, -127..127
  double duration = 1.0;       // note length factor, 0.01..10
  std::int64_t delay = 0;      // added to event ticks, -10,000,000..10,000,000
};
RealtimeProps realtime_props(const session::EditState& edit, ids::TrackId track);

// The MIDI message of a controller-type event as the instrument receives it: on channel
// 1, with the transpose added to a polyphonic pressure's note.
dsp::MidiMessage ctrl_message(const sequence::CtrlEvent& e, std::int32_t transpose);

// Feeds the strip's instrument for the block and renders it into the strip's buffers;
// nothing when the transport is stopped or the strip has no instrument that works.
void feed_instrument(const BlockCtx& ctx, const track::Track& t, Strip& strip, const dsp::Transport& tr);

}  // namespace zadoziv::mix
