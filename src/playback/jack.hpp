#pragma once
// The JACK audio system, spoken to through the JACK client library directly: each JACK
// client that owns audio ports is a device (its input ports are output channels, its
// output ports input channels) at the server's one rate in 32-bit float. A stream is a
// JACK client of ours with one port per channel connected to the device's ports.
//
// A server can vanish under a running stream (killed, crashed). The stream then reports
// a lost device at once through its error callback, and closing it skips the calls that
// would wait on the gone server. The client library frees the clients of a gone server
// by itself when the next client opens, so our calls on clients go one at a time, and a
// client whose server went is closed before any other opens (a Refresh that lists the
// restarted server, a Reconnect): each client is closed once, by its stream or by that
// opening, and never touched after. A server can also accept a connection and then never
// answer (stopped, stuck). So every call that waits on the server (listing, opening,
// starting, closing) runs on a helper thread with a deadline (`within`): should the client
// library hang, the helper is left to finish on its own, owning all the stream's state, so
// nothing it may touch is freed under it; the listing or stream reports
// `DeviceError::not_answering`, as does every listing while that helper still waits.

#include "playback/devices.hpp"

#include <memory>

namespace zadoziv::devices {

// The JACK system with the devices of the running server; a system without devices when
// no server runs (no server is started), or whose `devices()` is `not_answering` when the
// server did not answer in time.
std::shared_ptr<const System> jack_system();

}  // namespace zadoziv::devices
