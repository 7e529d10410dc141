#pragma once
// Recording on the session side: the plan of take files made before a recording starts
// (which tracks record, from which input channels, into which file), the record of a
// running recording with its takes (kept in autosave folders as "recording.json" and read
// back by crash recovery), and finished take files turned into sources and clips: loop
// passes spread over new playlists, punch recordings trimmed to the punch range, all as
// one undo step "Record".

#include "base/json.hpp"
#include "model/ids.hpp"
#include "time/types.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv {
class Engine;
}

namespace zadoziv::io {

// One take file of a recording: its track, path and interleaved channel count.
struct Take {
  ids::TrackId track;
  std::string path;
  std::uint64_t channels = 0;
  friend bool operator==(const Take&, const Take&) = default;
};

// A running recording: where it starts, the loop length and the punch range when
// recording in a loop or with punch, the rate of the take files, and the takes.
struct Recording {
  std::int64_t start = 0;
  std::optional<std::int64_t> pass;
  std::optional<Range> punch;
  std::uint32_t rate = 0;
  std::vector<Take> takes;
  friend bool operator==(const Recording&, const Recording&) = default;
};

// JSON forms: objects with every key (absent values as null), written compact; read from
// objects in any key order or arrays in declaration order, "pass" and "punch" optional.
json::Status read(const json::Node& v, Take& out);
void write(json::Writer& w, const Take& take);
json::Status read(const json::Node& v, Recording& out);
void write(json::Writer& w, const Recording& recording);
// The compact text, and the whole-text reader (nothing but white space after the value).
std::string recording_json(const Recording& recording);
json::Result<Recording> parse_recording(std::string_view text);

// The plan of one take: the track, its input channels (0-based, one per recorded
// channel) and the take file.
struct TakePlan {
  ids::TrackId track;
  std::vector<std::uint64_t> inputs;
  std::filesystem::path path;
  friend bool operator==(const TakePlan&, const TakePlan&) = default;
};

// The first input channel a hardware input route names: the number after the first
// "In " up to a hyphen, a space or the end, minus one; 0 when there is none.
std::uint64_t first_input_channel(std::string_view route);

// One plan per armed, active audio track, in track order. Take files go into "Audio
// Files" beside the session file, or under `fallback` for a session never saved, named
// "{track}_{n:02}.wav" from the number of sources plus one upward. A number is used only
// when no file exists under its path and no earlier plan of the call took it, so no two
// writers share a file and no kept take is overwritten. Creates nothing on disk.
std::vector<TakePlan> plan_takes(const Engine& engine, const std::filesystem::path& fallback,
                                 std::uint64_t input_channels);

// A finished take file: the track it belongs to and its path.
using FinishedTake = std::pair<ids::TrackId, std::string>;

// Decodes each finished take into a source and places it on its track from `start`; a
// take longer than one pass (`pass`) gives one clip per pass, each later pass on a new
// playlist of its own. Unreadable takes are posted as engine messages and skipped.
// Returns the new clips' ids; one undo step "Record" when any were made.
std::vector<ids::ClipId> add_recording(Engine& engine, std::int64_t start, const std::vector<FinishedTake>& takes,
                                       std::optional<std::int64_t> pass);

// add_recording with the recording's start and pass; with a punch range the new clips
// are then trimmed to it by the command "edit.trim_to_fill_selection", merged into the
// same undo step (its failure is ignored).
std::vector<ids::ClipId> place_recording(Engine& engine, const Recording& recording,
                                         const std::vector<FinishedTake>& takes);

}  // namespace zadoziv::io
