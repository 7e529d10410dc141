#pragma once
// The application's one dialog slot and the dialogs it can hold. A dialog collects the
// parameters of a command before it runs (new tracks, new session, bounce, renames,
// clearing clips and files, a path, a number, a tempo change, spotting, fades, strip
// silence, a track group, session setup, score setup) or asks whether to save changes.
// Each variant is a plain record holding copies of everything it shows: it keeps no
// reference into the session, which may change (by undo, say) while the dialog is open.
// Drawing a dialog and running its action belong to the dialog windows; this header is
// GUI-free.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "files/score.hpp"
#include "model/ids.hpp"
#include "ui/spot.hpp"

namespace zadoziv::dialogs {

struct NewTracks {
  std::uint32_t count = 1;
  std::string format = "Mono";
  std::string kind = "audio";
  std::string timebase = "samples";
  std::string name = "Audio";
  friend bool operator==(const NewTracks&, const NewTracks&) = default;
};

struct NewSession {
  std::string name = "Untitled";
  std::uint32_t sample_rate = 48000;
  bool demo = false;
  friend bool operator==(const NewSession&, const NewSession&) = default;
};

struct Bounce {
  std::string path;
  std::string format = "wav";
  std::string bit_depth = "24";
  bool normalize = false;
  friend bool operator==(const Bounce&, const Bounce&) = default;
};

struct RenameTrack {
  std::string name;
  ids::TrackId track;
  friend bool operator==(const RenameTrack&, const RenameTrack&) = default;
};

struct RenameClip {
  std::string name;
  ids::ClipId clip;
  friend bool operator==(const RenameClip&, const RenameClip&) = default;
};

struct RenameMarker {
  std::string name;
  ids::MarkerId marker;
  friend bool operator==(const RenameMarker&, const RenameMarker&) = default;
};

struct ClearClips {
  std::vector<ids::ClipId> clips;
  std::vector<ids::SourceId> sources;
  std::string message;
  friend bool operator==(const ClearClips&, const ClearClips&) = default;
};

// A path typed or browsed for a command; the window title is `title`.
struct Path {
  std::string command;
  std::string title;
  std::string value;  // the path being edited
  std::string key;    // "path" or "dir"
  friend bool operator==(const Path&, const Path&) = default;
};

// One number for a command; the window title is `label`.
struct Number {
  std::string command;
  std::string label;
  std::string key;
  std::string unit;
  double value = 0;
  friend bool operator==(const Number&, const Number&) = default;
};

struct TempoChange {
  std::int64_t at = 0;  // sample position
  double bpm = 120;
  friend bool operator==(const TempoChange&, const TempoChange&) = default;
};

struct Fades {
  std::string shape = "equal power";
  friend bool operator==(const Fades&, const Fades&) = default;
};

struct StripSilence {
  double threshold_db = -48;
  double min_length_ms = 50;
  double pad_before_ms = 5;
  double pad_after_ms = 20;
  friend bool operator==(const StripSilence&, const StripSilence&) = default;
};

struct GroupMember {
  ids::TrackId track;
  std::string track_name;
  bool ticked = false;
  friend bool operator==(const GroupMember&, const GroupMember&) = default;
};

struct Group {
  std::string name;
  std::vector<GroupMember> members;
  bool edit = true;
  bool mix = true;
  friend bool operator==(const Group&, const Group&) = default;
};

struct SessionSetup {
  std::string frame_rate;  // a frame-rate label
  std::string bit_depth = "24";
  friend bool operator==(const SessionSetup&, const SessionSetup&) = default;
};

// The save-changes prompt holding the command that waits for the answer.
struct SaveChanges {
  std::string command;
  std::shared_ptr<const json::Value> params;  // a JSON object; never null
  bool operator==(const SaveChanges& o) const;  // compares the parameters' values
};

// The open dialog, one of 17 kinds in this order.
using Dialog = std::variant<NewTracks, NewSession, Bounce, RenameTrack, RenameClip, RenameMarker, ClearClips, Path,
                            Number, TempoChange, spot::Spot, Fades, StripSilence, Group, SessionSetup,
                            score::ScoreSetup, SaveChanges>;

// The variant's name as the control channel reports it ("new_tracks", "spot").
std::string_view name_of(const Dialog& d);

struct Dialogs {
  std::optional<Dialog> open;
  // The command the save-changes prompt held when the user chose "Save": run after the
  // next save from a dialog, and only when the session is then clean.
  std::optional<std::pair<std::string, std::shared_ptr<const json::Value>>> pending_after_save;

  // The name of the open dialog's kind; none when no dialog is open.
  std::optional<std::string_view> open_name() const;
};

}  // namespace zadoziv::dialogs
