#pragma once
// Shared pieces of the mix tests: a plug-in factory over the landed built-in processors
// plus test processors, fake plug-in hosts, a registry of live test instances, and
// small builders of sessions, tracks, sources and clips.
#include "mix/engine.hpp"
#include "mix/instances.hpp"
#include "model/session.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zadoziv::mix::testing {

// Built-ins: every processor of the built-in factory, and the test processors:
//   "test_latency"  passes audio through and reports the value of "samples" as latency;
//   "test_nan"      writes a NaN into its first sample while "fire" is 1 (the default);
//   "test_alloc"    allocates and frees a block in process;
//   "test_lock"     locks and unlocks a mutex in process;
//   "test_gain"     multiplies by "gain" (linear, default 1) with no smoothing.
// Hosts: "clap:", "vst3:" and "au:" identifiers with anything after the prefix, except
// ones containing "missing"; the fake hosted plug-in passes audio through, accepts any
// state except the bytes "refuse", and remembers the state and the host that made it.
// Every instance made here is counted in the live registry until destroyed.
const PluginFactories& test_factories();
// The same without the hosts (the built-ins only).
const PluginFactories& builtin_factories();

// Facts about a test instance (through dynamic_cast on the wrapper).
struct Probe {
  std::string host;             // "builtin", "clap", "vst3", "au"
  std::vector<std::uint8_t> state;  // the last state it accepted
  std::vector<std::string> prepares;  // "rate/max/channels" per prepare call
  std::vector<std::pair<std::string, float>> params;  // set_param calls
  int resets = 0;
  int notes_off = 0;
  std::vector<bool> samples;  // set_sample calls: whether a sample was given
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
