#pragma once
// The real device facility: every audio system the audio library was built with (ALSA,
// PulseAudio on Linux; JACK through its own client library, see jack.hpp) as a
// `devices::System`, its devices with their channel counts, rates and native sample
// formats as configurations, and its streams behind `devices::Stream`. The library's
// errors become `devices::DeviceError`s. A system whose server is not running simply
// lists no devices. A server (PulseAudio) or a driver (ALSA) can also take a connection
// and never answer, so every library call that may wait on one (listing, opening,
// starting, closing) runs on a helper thread with a deadline, as with JACK: a listing that
// misses it is `DeviceError::not_answering`, and so is a stream's opening or start.

#include "playback/devices.hpp"

namespace zadoziv::devices {

// The compiled-in systems with their devices as they are now; the first one that lists
// a device comes first (the default). Call again for a fresh listing.
Systems rtaudio_systems();

}  // namespace zadoziv::devices
