#pragma once
// The application's one dialog slot and the dialogs it can hold. A dialog collects the
// parameters of a command before it runs (new tracks, new session, bounce, renames,
// clearing clips and files, a path, a number, a tempo change, spotting, fades, strip
// silence, a track group, session setup, score setup) or asks whether to save changes.
// Each variant is a plain record holding copies of everything it shows: it keeps no
// reference into the session, which may change (by undo, say) while the dialog is open.
// Opening a dialog with its defaults (`open_for_command`, `open_clear`), the path
// parameter rule of file commands (`path_key`), the save-changes prompt in front of the
// commands that throw the session away (`ask_to_save`) and what a frame does with a
// dialog's answer (`conclude`: cancelling, saving first, the prompt in front, running the
// command and the command held for after a save) live here, GUI-free. Drawing a dialog
// belongs to the dialog windows.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "files/score.hpp"
#include "model/ids.hpp"
#include "ui/spot.hpp"

namespace zadoziv::cmd {
struct CommandSpec;
}
namespace zadoziv::session {
struct Session;
}

namespace zadoziv {
class Engine;
class SoundApp;
}  // namespace zadoziv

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
// The window title: the kind's own, the text a path or number dialog holds, "Revert to
// Saved" for the prompt held on "session.revert".
std::string title_of(const Dialog& d);

// A command and its parameters, as dialogs produce and hold them.
using Command = std::pair<std::string, std::shared_ptr<const json::Value>>;
Command command(std::string_view id, const json::Value& params);

struct Dialogs {
  std::optional<Dialog> open;
  // The command the save-changes prompt held when the user chose "Save": run after the
  // next save from a dialog, and only when the session is then clean.
  std::optional<Command> pending_after_save;

  // The name of the open dialog's kind; none when no dialog is open.
  std::optional<std::string_view> open_name() const;

  // Opens the dialog the command needs, with its defaults, in place of any open one; true
  // when one opened, false when the command should run at once (the slot is then as it
  // was). Clears `pending_after_save` first in either case.
  bool open_for_command(const Engine& engine, std::string_view command);
  // Opens the clear dialog for these clips and files with a message saying what goes;
  // false, opening nothing, when none of the ids names a clip on an active playlist or a
  // file of the session.
  bool open_clear(const Engine& engine, std::vector<ids::ClipId> clips, std::vector<ids::SourceId> sources);
};

// The message of the clear dialog; none when no id names a clip or a file.
std::optional<std::string> clear_message(const session::Session& session, std::span<const ids::ClipId> clips,
                                         std::span<const ids::SourceId> sources);

// The parameter a file chooser fills for the command: "path" when the first parameter of
// its synopsis is a required "path" ("file.print_score" with its optional one too), "dir"
// when it is "dir"; none otherwise and for an unknown command.
std::optional<std::string_view> path_key(std::span<const cmd::CommandSpec> table, std::string_view command);

// The folder file dialogs start in: HOME when set and valid UTF-8 (even empty), else
// USERPROFILE the same way, else ".".
std::string default_folder();

// The save-changes prompt in front of "app.quit", "session.new", "session.open",
// "session.close" and "session.revert" while they are available: a recording stops
// first; with unsaved changes the prompt opens holding the command and true is
// returned (the caller runs nothing); otherwise false.
bool ask_to_save(SoundApp& app, std::string_view command, const json::Value& params);

// What a dialog's body did in a frame.
struct Outcome {
  std::optional<Command> result;     // the command to run
  std::optional<Command> save_first; // the prompt's "Save": the command to run after saving
  bool keep_open = true;
  bool cancel = false;               // Escape or "Cancel"
};

// The end of a dialog's frame: a cancel closes it and forgets the command held for after
// a save; "Save" in the prompt opens the dialog "session.save" needs or runs the save;
// a produced command closes the dialog, meets the save prompt unless it came from it,
// runs (its failure in the status line) and, after a save, lets the held command run when
// the session is clean. A dialog still open goes back into the slot.
void conclude(SoundApp& app, Dialog dialog, Outcome outcome);

// After a command whose id starts with "session.save" ran (`saved`: it succeeded): takes
// the held command and runs it, through the save prompt when the session still has
// unsaved changes (a copy was saved). A failed save drops it, and the status line says
// so after the failure. While the save runs beside the window the command stays held;
// the save's end calls this again.
void after_save(SoundApp& app, bool saved);
// Adds "{label} was dropped" to the status line for a held command that will not run.
void drop_held(SoundApp& app, std::string_view command);

}  // namespace zadoziv::dialogs
