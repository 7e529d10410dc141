#pragma once
// What the VST 3 test modules record and the switches by which a test steers them. A
// test reaches the probe of a loaded module through its exported function "zt_probe".
//
// The call log holds every call of interest in order, with the thread it came on; the
// processing records describe the most recently configured plug-in object.

#include "vst3-host/abi.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace zt3 {

namespace abi = zadoziv::vst3_host::abi;

inline constexpr int kMaxRecords = 8192;
inline constexpr int kMaxCalls = 64;
inline constexpr int kMaxEvents = 4096;
inline constexpr int kMaxChanges = 4096;

// One call: "component.initialize" and the like, the thread id and the thread's name.
struct Record {
  char what[56];
  pid_t tid;
  char thread[16];
  std::int64_t when;  // CLOCK_MONOTONIC nanoseconds, to order calls across modules
};

// One parameter point or event a process call received.
struct Change {
  std::uint32_t call;
  std::uint32_t id;
  std::int32_t offset;
  double value;
};
struct Event {
  std::uint32_t call;
  abi::Event event;
};

struct Probe {
  std::atomic<int> record_count;
  Record records[kMaxRecords];

  // Processing of the last configured object.
  std::atomic<std::uint32_t> process_count;
  std::int32_t frames[kMaxCalls];
  std::int32_t inputs[kMaxCalls], outputs[kMaxCalls];
  abi::ProcessContext context[kMaxCalls];
  std::uint32_t change_count;
  Change changes[kMaxChanges];
  std::uint32_t event_count;
  Event events[kMaxEvents];
  std::int32_t in_channels[16], out_channels[16];  // at the last call
  std::int32_t setup_block;
  double setup_rate;

  // Host objects the plug-in was given.
  abi::IComponentHandler* handler;
  abi::IPlugFrame* frame;
  void* parent;  // the native parent of the last attached view

  // Switches.
  std::atomic<std::uint32_t> latency;
  bool draw;                  // the editor draws into a child of its parent window (X11)
  bool keep_rect;             // getSize leaves the rect as given
  abi::ViewRect view_rect;    // otherwise reports this
  int pipe_read, pipe_write;  // the descriptor the editor registers with the run loop
  std::atomic<int> fd_calls, timer_calls;
  std::int32_t process_result;  // what process answers
};

}  // namespace zt3
