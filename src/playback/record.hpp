#pragma once
// Recording: the state shared by the input callback, the take writer thread and the
// recorder (the lock-free recording ring, counters, the first unreported take error,
// the input's state); the input callback's work on each block of device samples; the
// monitoring ring the audio side reads as live input; and the take writer, which
// drains the recording ring into one growing 32-bit float WAV file per armed track.
//
// Take files are crash-safe: created exclusively, their folders synced; the 116-byte
// header is rewritten in place every second and followed by a data sync, so a kill or
// a power loss costs at most about a second; a finished take is synced with its folder
// before it is returned.

#include "io/sys.hpp"
#include "model/ids.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zadoziv::record {

// ---------------------------------------------------------------------------
// Shared state.

enum class InputState : std::uint8_t { Running = 0, Disconnected = 1, Failed = 2 };

struct Shared {
  // Samples of the recording ring for an input: at least four seconds, a power of two,
  // at most 2^25.
  static std::size_t ring_length(std::uint32_t sample_rate, std::uint32_t channels);

  Shared(std::uint32_t sample_rate, std::uint32_t channels);

  std::vector<float> ring;  // interleaved input
  std::uint64_t mask = 0;
  std::atomic<std::uint64_t> write_pos{0};  // producer: the input callback
  std::atomic<std::uint64_t> read_pos{0};   // consumer: the take writer
  std::atomic<std::uint64_t> lost{0};       // samples that did not fit since the last finish
  std::atomic<std::uint64_t> callbacks{0};
  std::mutex error_mutex;
  std::optional<std::string> error;  // the first take error not yet reported
  std::atomic<bool> recording{false};
  std::atomic<InputState> state{InputState::Running};

  // Producer side, one chunk of converted input while recording: first the silence
  // still owed from an overflow, then as much of the chunk as fits (non-finite samples
  // as 0). What does not fit is owed (`pending`, saturating) and counted in `lost`.
  void record_chunk(std::span<const float> chunk, std::uint64_t& pending);
  // Consumer side: appends everything written since the last drain to `out`.
  void drain_into(std::vector<float>& out);
  // Stores `text` as the unreported error unless one is waiting.
  void publish_error(const std::string& text);
  std::optional<std::string> take_error();
};

// ---------------------------------------------------------------------------
// The monitoring ring: at most half a second of interleaved input, pushed by the input
// callback and read by the audio side with linear-interpolation rate conversion. Both
// sides only try-lock it, so neither ever waits; its storage is fixed at creation.

class InputRing {
 public:
  InputRing(std::uint32_t channels, std::uint32_t sample_rate);

  // Appends whole frames; keeps the newest half second. Dropped when the ring is busy.
  void push(std::span<const float> samples);
  // Fills the first `frames` samples of each output (input channel j to output j),
  // converting from the input rate to `output_rate`; silence when busy or short.
  void pop_into(std::span<const std::span<float>> outputs, std::size_t frames, std::uint32_t output_rate);

  std::uint32_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::size_t keep() const { return keep_; }
  // Samples queued now (takes the lock; for the main thread and tests).
  std::size_t queued();

 private:
  float at(std::size_t i) const { return buf_[(head_ + i) % buf_.size()]; }
  void drop_front(std::size_t n);

  std::mutex mutex_;
  std::vector<float> buf_;  // circular, fixed size
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  double phase_ = 0.0;
  std::uint32_t channels_;
  std::size_t keep_;
  std::uint32_t sample_rate_;
};

// ---------------------------------------------------------------------------
// The input callback's work, one object per input stream; nothing is allocated after
// construction.

class Capture {
 public:
  static constexpr std::size_t kScratchFrames = 8192;

  Capture(std::shared_ptr<Shared> shared, std::shared_ptr<InputRing> monitor, std::uint32_t channels);

  // One data callback of interleaved device samples: counts it, converts to float
  // (16-bit times 2^-15, 32-bit times 2^-31), feeds the monitoring ring and, while
  // recording, the recording ring. An exception marks the input Failed; a failed input
  // only counts callbacks.
  void on_data(std::span<const std::int16_t> samples) noexcept;
  void on_data(std::span<const std::int32_t> samples) noexcept;
  void on_data(std::span<const float> samples) noexcept;

 private:
  template <class T>
  void process(std::span<const T> samples) noexcept;

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<InputRing> monitor_;
  std::vector<float> scratch_;
  std::uint64_t pending_ = 0;
};

// ---------------------------------------------------------------------------
// Takes.

// The coarse waveform of a take: per take channel, one (minimum, maximum) pair per
// 128 frames. The recorder holds a second reference for drawing.
struct Peaks {
  static constexpr std::uint64_t kFramesPerPair = 128;
  static constexpr std::uint64_t kMaxFrames = std::uint64_t{1} << 29;  // no pairs added after
  std::mutex mutex;
  std::vector<std::vector<std::pair<float, float>>> channels;
};

// One take file being written.
struct TakeWriter {
  // Creates the file's folders and the file (exclusively) and writes the first
  // header; the file and every folder it touched are synced. Errors: "{path}: {text}".
  static std::expected<TakeWriter, std::string> create(ids::TrackId track, std::vector<std::uint32_t> take_channels,
                                                       std::filesystem::path path, std::uint32_t sample_rate);

  // Rewrites the header for `frames` and syncs the file's data. Errors go to `error`
  // (the first one wins).
  void write_header();
  // Appends whole frames of interleaved input (channel indices at or past
  // `input_channels` are silence) and updates `peaks` and `frames`. Nothing is written
  // once `error` is set.
  void write(std::span<const float> interleaved, std::uint32_t input_channels);
  // The last header, then a sync of the file and of its folder; closes the file.
  void finish();

  std::vector<std::uint32_t> take_channels;
  std::filesystem::path path;
  std::optional<std::string> error;
  std::shared_ptr<Peaks> peaks;
  ids::TrackId track;
  std::uint64_t frames = 0;
  io::sys::Fd file;  // closed by finish or when the writer is dropped
  std::uint32_t sample_rate = 0;

 private:
  TakeWriter() = default;
  void fail(std::string text);
  std::vector<std::uint8_t> bytes_;                // gathered frames, reused for each write
  std::vector<std::pair<float, float>> block_;     // one peak pair per take channel
};

struct TakesResult {
  std::vector<std::pair<ids::TrackId, std::filesystem::path>> takes;  // takes that got frames
  std::optional<std::string> error;                                   // the first take error
};

// How often the take writer drains and rewrites headers (tests shorten them).
struct TakeCadence {
  std::chrono::milliseconds round{10};
  std::chrono::milliseconds header{1000};
};

// The body of the "take writer" thread: drains the recording ring in rounds while
// `shared.recording` holds, then finishes every take. Takes with no frames are
// deleted.
// The message of input lost to a full recording ring: "{ms} ms of input lost: the disk
// was too slow", none when less than one frame was lost.
std::optional<std::string> lost_message(std::uint64_t lost, std::uint32_t channels, std::uint32_t sample_rate);

TakesResult write_takes(Shared& shared, std::vector<TakeWriter> writers, std::uint32_t input_channels,
                        TakeCadence cadence = {});

}  // namespace zadoziv::record
