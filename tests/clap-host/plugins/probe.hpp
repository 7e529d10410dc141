#pragma once
// What the test plug-ins record and the switches by which a test steers them. The tests
// and the plug-ins share this layout; a test reaches the probe of a loaded module through
// its exported function "zt_probe" (see probe_of in tests/clap-host/helpers.hpp).
//
// The probe describes the module and its most recently created plug-in: call counts are
// the module's, the processing records (events, calls, ports) start again with each
// created plug-in.

#include "clap-host/abi.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace zt {

namespace abi = zadoziv::clap_host::abi;

// One input event as the plug-in received it.
struct Event {
  std::uint32_t call;  // the index of the process call
  std::uint32_t size;
  std::uint32_t time;
  std::uint16_t space;
  std::uint16_t type;
  std::uint32_t flags;
  std::int32_t note_id;
  std::int16_t port;
  std::int16_t channel;
  std::int16_t key;
  double velocity;
  std::uint32_t param_id;
  void* cookie;
  double value;
  std::uint8_t midi[3];
};

// The calls whose count and thread are recorded.
enum Call : int {
  kEntryInit, kEntryDeinit, kInit, kActivate, kDeactivate, kStartProcessing, kStopProcessing, kProcess, kReset,
  kOnMainThread, kDestroy, kStateSave, kStateLoad, kGuiCreate, kGuiShow, kGuiHide, kGuiDestroy, kLatencyGet,
  kCallCount
};

inline constexpr int kMaxEvents = 8192;
inline constexpr int kMaxCalls = 512;

struct Probe {
  // Module and plug-in.
  char init_path[4096];
  const abi::clap_host* host;
  const abi::clap_plugin* plugin;
  std::atomic<int> calls[kCallCount];
  std::atomic<pid_t> thread[kCallCount];  // the thread of the latest call of each kind
  std::atomic<int> descriptor_reads;      // get_plugin_descriptor calls in this process

  // Processing.
  double rate;
  std::uint32_t min_frames, max_frames;
  Event events[kMaxEvents];
  std::uint32_t event_count;
  std::uint32_t process_count;
  std::uint32_t frames[kMaxCalls];
  std::int64_t steady[kMaxCalls];
  bool has_transport[kMaxCalls];
  abi::clap_event_transport transport[kMaxCalls];
  std::uint32_t in_ports, out_ports;                 // counts at the last call
  std::uint32_t in_channels[16], out_channels[16];   // channel counts at the last call
  float in_first[64];                                // first sample of each main input channel at the last call
  bool push_results_all_true;                        // every try_push answered true

  // Switches.
  std::atomic<bool> show_answer;
  std::atomic<bool> refuse_load;
  std::uint64_t state_size;        // "zt.state": bytes its save writes
  std::uint32_t push_params;       // parameter values each process call reports
  double gain;                     // "zt.gain" and "zt.state": the current gain

  // Editor calls, in order, as text ("create(x11,1);suggest_title(T);show;").
  char gui_log[4096];
  // State loaded last.
  std::uint64_t loaded_size;
};

}  // namespace zt
