#pragma once
// Offline bounces: a time range of the main mix or of one bus rendered block by block
// into a WAV, AIFF or FLAC file, optionally folded down to stereo and peak-normalised to
// -0.1 dBFS, measuring peak, true peak and integrated loudness on the way. The audio goes
// to "{target}.part" beside the target, which replaces the target only when the file is
// complete and synced; a failed or dropped bounce removes it and leaves the target as it
// was. A bounce runs in one call or in time slices (`step`). Also stems (the main mix
// with one track soloed at a time) and the range clamp shared with the clip renders.

#include "audio-io/audio.hpp"
#include "engine/error.hpp"
#include "model/channel_format.hpp"
#include "model/ids.hpp"
#include "time/types.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zadoziv {
class Engine;
}
namespace zadoziv::session {
struct Session;
}

namespace zadoziv::io {

// What a bounce renders: the main mix, or one bus.
struct BounceSource {
  std::optional<ids::BusId> bus;  // none: the main mix
  static BounceSource main() { return {}; }
  static BounceSource of_bus(ids::BusId id) { return {id}; }
  friend bool operator==(const BounceSource&, const BounceSource&) = default;
};

// The outcome of a finished bounce.
struct BounceReport {
  std::uint64_t bytes = 0;    // size of the written file
  float peak_db = -144.0f;    // sample peak after any gain
  float lufs = -144.0f;       // integrated loudness
  float true_peak_db = -144.0f;
  std::uint64_t clipped = 0;  // samples clipped to full scale in an integer file
};

// The block size of bounces.
inline constexpr std::uint32_t kBounceBlock = 1024;

class Bounce {
 public:
  // Checks the range (at most four hours), the write access to the target and its
  // partial file, creates the partial file and the encoder. Fails without leaving a file.
  static std::expected<Bounce, EngineError> create(std::shared_ptr<const session::Session> session,
                                                   std::filesystem::path target, std::int64_t start, std::int64_t end,
                                                   EncodeOptions options, BounceSource source, bool normalize,
                                                   bool fold_down);
  Bounce(Bounce&&) noexcept;
  Bounce& operator=(Bounce&&) noexcept;
  // Dropping an unfinished bounce cancels it: the partial file is removed.
  ~Bounce();

  // Renders to the end and finishes.
  std::expected<BounceReport, EngineError> run() &&;
  // Renders at least one block, then more until `out_of_time` answers true; none while
  // not finished. The slice overruns by at most one block.
  std::expected<std::optional<BounceReport>, EngineError> step(const std::function<bool()>& out_of_time);
  // Completes the file and moves it over the target; run and step call it at the end.
  std::expected<BounceReport, EngineError> finish();

  // Progress: frames of the current pass, the range, and the passes.
  std::uint64_t frames() const;
  std::int64_t start() const;
  std::int64_t end() const;
  bool normalize() const;
  bool measuring() const;
  float gain() const;
  std::uint32_t channels() const;
  const std::filesystem::path& path() const;
  const std::filesystem::path& part() const;

  struct State;

 private:
  explicit Bounce(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Prepares one output block in place: the block (folded down from `fold_from` to stereo
// when that applies) times `gain`, `frames` long; every channel emptied when frames is 0.
void fill(std::vector<std::vector<float>>& out, std::span<const std::vector<float>> block, std::uint32_t frames,
          std::optional<mixer::ChannelFormat> fold_from, float gain);

// The range clamped to the track's material: [max(start, 0), end) within [0, the latest
// clip end plus one second]; unchanged for an unknown track.
Range bounded_to_track(const session::Session& session, ids::TrackId track, std::int64_t start, std::int64_t end);

// One bounce of the main mix per audible Audio, MIDI or Instrument track, that track
// soloed, into "{session} - {track}.{ext}" in `dir` ("-2", "-3", ... after the track name
// when two stems of the run would share a name). The written paths, in track order.
std::expected<std::vector<std::string>, EngineError> bounce_stems_with(Engine& engine, const std::filesystem::path& dir,
                                                                       std::int64_t start, std::int64_t end,
                                                                       EncodeOptions options, bool fold_down);

// The peak in dB as a report gives it: 20 log10, at least -144; NaN -144; infinity the
// largest float.
float peak_to_db(float peak);

}  // namespace zadoziv::io
