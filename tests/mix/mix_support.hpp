#pragma once
// Shared pieces of the mix tests: a plug-in factory over the landed built-in processors
// plus test processors, fake plug-in hosts, a registry of live test instances, and
// small builders of sessions, tracks, sources and clips.
#include "mix/engine.hpp"
#include "mix/instances.hpp"
#include "model/session.hpp"

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace zadoziv::mix::testing {

// Built-ins: every processor of the built-in factory, and the test processors:
//   "test_latency"  passes audio through and reports the value of "samples" as latency;
//   "test_nan"      writes a NaN into its first sample while "fire" is 1 (the default);
//   "test_alloc"    allocates and frees a block in process;
//   "test_lock"     locks and unlocks a mutex in process;
//   "test_gain"     multiplies by "gain" (linear, default 1) with no smoothing;
//   "test_delay"    delays every channel by "samples" (at most 65536) and reports it as
//                   latency;
//   "test_instrument" records the notes and MIDI messages it receives (see Probe) and
//                   writes "left" (default 0.25) into its first channel and "right"
//                   (default 0.75) into every other one.
// Hosts: "clap:", "vst3:" and "au:" identifiers with anything after the prefix, except
// ones containing "missing"; the fake hosted plug-in passes audio through, accepts any
// state except the bytes "refuse", and remembers the state and the host that made it.
// Every instance made here is counted in the live registry until destroyed.
const PluginFactories& test_factories();
// The same without the hosts (the built-ins only).
const PluginFactories& builtin_factories();

// One call on a test instance's MIDI side: 'n' note_on (a = note, b = velocity), 'f'
// note_off (a = note), 'm' midi (a, b, c = the message), 'x' all_notes_off.
struct MidiCall {
  char kind = 0;
  std::uint32_t offset = 0;
  std::uint8_t a = 0, b = 0, c = 0;
  friend bool operator==(const MidiCall&, const MidiCall&) = default;
};
std::ostream& operator<<(std::ostream& os, const MidiCall& m);

// Facts about a test instance (through dynamic_cast on the wrapper).
struct Probe {
  std::string host;             // "builtin", "clap", "vst3", "au"
  std::vector<std::uint8_t> state;  // the last state it accepted
  std::vector<std::string> prepares;  // "rate/max/channels" per prepare call
  std::vector<std::pair<std::string, float>> params;  // set_param calls
  int resets = 0;
  int notes_off = 0;
  std::vector<bool> samples;  // set_sample calls: whether a sample was given
  std::vector<MidiCall> midi;  // MIDI-side calls, the first 4096
  int transports = 0;          // set_transport calls
};
const Probe* probe(const dsp::Plugin* p);
Probe* probe_mut(dsp::Plugin* p);
// How many times a test instance processed on a thread not flagged as an audio thread.
int unflagged_process_calls();
void reset_unflagged_process_calls();
// The test instances alive now.
const std::set<const dsp::Plugin*>& live_instances();

// Session builders.
session::Session make_session(std::uint32_t rate = 48000);
ids::TrackId add_track(session::Session& s, track::TrackKind kind, mixer::ChannelFormat format);
track::Track& track_mut(session::Session& s, ids::TrackId id);
ids::BusId add_bus(session::Session& s, const std::string& name, mixer::ChannelFormat format);
// Decoded audio in the pool (and a source record).
ids::SourceId add_source(session::Session& s, const Channels& audio);
// An audio clip on the track's active playlist.
clip::Clip& add_clip(session::Session& s, ids::TrackId track, ids::SourceId source, std::int64_t start,
                     std::int64_t length, std::int64_t offset = 0);
// A MIDI clip on the track's active playlist.
clip::Clip& add_midi_clip(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t length,
                          sequence::Sequence seq);
// Sets the track's instrument.
mixer::Insert& set_instrument(session::Session& s, ids::TrackId track, const std::string& plugin);
mixer::Insert& set_insert(session::Session& s, ids::TrackId track, std::size_t slot, const std::string& plugin);
mixer::SendSlot& set_send(session::Session& s, ids::TrackId track, std::size_t slot, mixer::Route target,
                          float level_db = 0.0f);
void add_point(session::Session& s, ids::TrackId track, const automation::AutoParam& param, std::int64_t at,
               float value);

// Deterministic test signals.
std::vector<float> noise(std::size_t n, std::uint32_t seed, float amplitude = 0.25f);
std::vector<float> constant(std::size_t n, float value);

// Renders blocks from position 0 and returns the output (channels of the master).
Channels render_blocks(MixEngine& e, const session::Session& s, std::size_t frames, std::uint32_t block,
                       std::int64_t start = 0);

}  // namespace zadoziv::mix::testing
