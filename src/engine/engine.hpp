#pragma once
// The engine: owner of the open session and of everything that belongs to editing it.
//
// It runs every session command by identifier through a command table, refuses commands
// that are not available, rolls a failed or panicking command back, keeps a whole-session
// undo and redo history of at most 200 steps, folds runs of gesture commands into one
// step, tells whether the session differs from the last saved one, and holds the edit
// clipboard, the queue of player requests, the transport mirror, the messages and the
// journal. It lives on the main thread and takes no locks.
//
// The session is a shared, copy-on-write snapshot: undo entries, the saved state, the
// player and autosave hold further references, and a command that changes the session
// works on a private copy (session_mut), so a snapshot once handed out never changes.

#include "base/json.hpp"
#include "engine/command.hpp"
#include "engine/error.hpp"
#include "model/automation.hpp"
#include "model/clip.hpp"
#include "model/ids.hpp"
#include "model/markers.hpp"
#include "model/session.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv {

// The mirror of the player's transport. Its JSON form is {"playing", "position",
// "recording"}.
struct TransportStatus {
  std::int64_t position = 0;
  bool playing = false;
  bool recording = false;

  json::Value to_json() const;
  friend bool operator==(const TransportStatus&, const TransportStatus&) = default;
};

// A request a command hands back to the application: for the player's transport, performed
// on the application's next frame, or for the application's own state (the last three,
// performed as soon as the command returns when it ran through the application's
// command entry).
struct PlayerRequest {
  enum class Code : std::uint8_t {
    SessionReplaced = 0,
    Play = 1,
    Stop = 2,
    TogglePlay = 3,
    Record = 4,
    Locate = 5,  // position, at least 0
    PlaySelection = 6,
    Pause = 7,
    HalfSpeed = 8,
    SetPosition = 9,  // position
    AllNotesOff = 10,
    ClearMeters = 11,       // the clip indicators of every meter go out
    Quit = 12,              // the application closes (the save prompt has been answered)
    ScrollingChanged = 13,  // the edit window's scrolling mode changed: following the playhead stops
  };

  Code code = Code::SessionReplaced;
  std::int64_t position = 0;  // Locate and SetPosition only; 0 otherwise

  static constexpr PlayerRequest of(Code code) { return {code, 0}; }
  // A locate to the position, raised to 0 when negative.
  static constexpr PlayerRequest locate(std::int64_t position) {
    return {Code::Locate, position < 0 ? 0 : position};
  }
  static constexpr PlayerRequest set_position(std::int64_t position) { return {Code::SetPosition, position}; }

  friend bool operator==(const PlayerRequest&, const PlayerRequest&) = default;
};

using SessionPtr = std::shared_ptr<const session::Session>;

// One undo or redo step: the label of the command that made it and the whole session as
// it was before that command (for a redo step: before the undo).
struct HistoryEntry {
  std::string label;
  SessionPtr before;
};

// The name of the undo step a command's label gives: the label without a trailing
// ellipsis ("New..." and "Space Clips…" name the steps "New" and "Space Clips"), since
// the step names what was done, not a dialog still to come.
std::string undo_name(std::string_view label);

// The edit clipboard, filled by the cut and copy commands and read by the paste commands.
// It counts as empty when `clips` has no entries, whatever the other lists hold.
struct Clipboard {
  std::vector<std::vector<clip::Clip>> clips;                              // per copied track
  std::vector<std::vector<automation::AutomationLane>> automation;         // per copied track
  std::vector<std::vector<std::pair<std::int64_t, float>>> clip_gain;      // per copied track: (position, dB)
  std::vector<std::pair<std::string, double>> clip_effects;                // (parameter name, value)
  std::vector<markers::MemoryLocation> markers;
  std::int64_t length = 0;       // of the copied range
  std::int64_t grid_offset = 0;  // from the grid line at or before the range's start to that start
  // Filled by the automation copy commands: one empty clip list per track, so a paste
  // writes automation only and never opens room for clips.
  bool automation_only = false;

  bool empty() const { return clips.empty(); }

  // An empty clipboard for the range: length = end - start, grid_offset = start - (the
  // grid line at or before start), both saturating.
  static Clipboard of_range(const session::Session& session, std::int64_t start, std::int64_t end);
};

// The edit selection as it was before the last command that changed it.
struct SelectionMemory {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::vector<ids::TrackId> tracks;
  friend bool operator==(const SelectionMemory&, const SelectionMemory&) = default;
};

class Engine {
 public:
  static constexpr std::uint64_t kHistoryLimit = 200;
  static constexpr std::size_t kMessageLimit = 100;
  // The commands refused while recording.
  static constexpr std::string_view kRefusedWhileRecording[] = {"app.quit", "session.new", "session.open",
                                                                "session.close", "session.revert"};
  // Parameter keys naming explicit targets; any of them waives a failed availability check.
  static constexpr std::string_view kTargetKeys[] = {"track", "tracks", "clip",  "clips",
                                                     "sources", "start", "end", "at"};

  using Journal = std::vector<std::pair<std::string, json::Value>>;

  // An engine for the session, executing from `table`. Installs the panic hook the first
  // time any engine is made. The session is both the current and the saved one; revision
  // 1, nothing modified, empty histories.
  Engine(session::Session session, cmd::CommandTable table);
  ~Engine();
  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- Commands ---------------------------------------------------------------------------
  // Runs one command: lookup, the refusal while recording, the availability check (waived
  // by explicit targets), the handler under a panic guard, rollback on failure, and on
  // success the selection memory, the undo step and the journal entry the row asks for.
  cmd::Result execute(std::string_view id, const json::Value& params);
  // execute(), folding consecutive successful calls with the same key (or with the
  // override key, when set) into one undo step, at the history's limit too (the run's
  // first call pushes the oldest step out, the calls folded into it do not).
  cmd::Result execute_merged(std::string_view id, const json::Value& params, std::string_view merge_key);
  // The table this engine executes from.
  cmd::CommandTable table() const { return table_; }

  // --- Commands run beside the window --------------------------------------------------
  // An engine for running one command on another thread: it starts from `main`'s current
  // snapshot (shared, not copied; a change copies it as any change does), table, path and
  // transport, with empty histories, requests and messages. `main` is not touched again.
  static Engine beside(const Engine& main);
  // Takes over the outcome of a command that ran on `worker` (made by beside() from this
  // engine while the session was `base`) as execute() would have done here: its messages
  // and requests, and on success its session, with the selection memory, the undo step
  // and the journal entry the row asks for, a new revision and the modified flag; a save
  // the command made (the worker's saved session and path) becomes this engine's. A
  // session that meanwhile changed only in its view (zoom, scroll, waveform zoom,
  // selections, playhead) takes the outcome with each part of the view that moved where
  // it went. Any other change meanwhile fails the adoption of an edit (nothing taken but
  // the messages and requests); a command that changed nothing in the session (a copy
  // saved, a file written) succeeds as it ran; a save, whose file is written, becomes the
  // saved session, and the session now keeps what came meanwhile with the save's own
  // changes (its sources' files, its folder and name) folded in, dirty by the rest.
  cmd::Result adopt(std::string_view id, const json::Value& params, const SessionPtr& base, Engine& worker,
                    cmd::Result result);
  // Whether the sessions are equal but for their view state (the zoom and scroll, the
  // selections and the playhead: what is_dirty leaves out).
  static bool differs_only_in_view(const session::Session& a, const session::Session& b);

  // --- History ----------------------------------------------------------------------------
  // One step back or forward; false when there is nothing to undo or redo.
  bool undo();
  bool redo();
  // Records an undo step (label, session from before the change), empties redo, keeps at
  // most history_limit() steps and ends any open merge run. Nothing happens when `before`
  // is the current session object. `before` must be a snapshot() taken earlier.
  void push_undo(std::string label, SessionPtr before);
  // Makes the current session's edit mode and the flags "edit.snap_to_grid",
  // "edit.shuffle_lock" and "edit.relative_grid" match `previous` (without touching the
  // revision or the modified flag).
  void keep_edit_mode(const session::Session& previous);
  // Raises the current session's id counter to that of `previous` when it is behind.
  void keep_id_counter(const session::Session& previous);
  const std::vector<HistoryEntry>& undo_history() const { return undo_; }
  const std::vector<HistoryEntry>& redo_history() const { return redo_; }
  std::uint64_t history_limit() const { return history_limit_; }

  // --- The session ------------------------------------------------------------------------
  const session::Session& session() const { return *session_; }
  // A shared reference to the current snapshot (for the player and autosave). While it is
  // held, the next change copies the session.
  SessionPtr snapshot() const { return session_; }
  // The session as last opened, created or saved.
  SessionPtr saved() const { return saved_; }
  // The session for writing: raises the revision, marks the session modified, and copies
  // it first when anyone else holds the current snapshot.
  session::Session& session_mut();
  // The zoom state for writing, for the view-only commands: marks the session modified
  // but leaves the revision alone (the zoom is view state, which is_dirty ignores), and
  // copies the session first when anyone else holds the current snapshot.
  session::ZoomState& zoom_mut();
  // Installs a different session (new, open, close, revert, recovery): resets the
  // transport, queues SessionReplaced, empties both histories and the selection memory,
  // raises the revision and clears `modified`; the session also becomes the saved one.
  void replace_session(session::Session session);
  // What a successful save does after writing the file: the current session becomes the
  // saved one, `modified` is cleared and `path` is set.
  void mark_saved(std::optional<std::string> path);
  // Whether the session differs from the saved one in anything but the selections, the
  // playhead and the zoom. Cached per revision.
  bool is_dirty() const;
  std::uint64_t revision() const { return revision_; }
  bool modified() const { return modified_; }
  // The ids of the selected tracks, in session order (selected ids of missing tracks are
  // dropped).
  std::vector<ids::TrackId> target_tracks() const;

  // --- Engine state -----------------------------------------------------------------------
  Clipboard& clipboard() { return clipboard_; }
  const Clipboard& clipboard() const { return clipboard_; }
  std::vector<PlayerRequest>& requests() { return requests_; }
  const std::vector<PlayerRequest>& requests() const { return requests_; }
  // Takes the queued requests, leaving the queue empty.
  std::vector<PlayerRequest> take_requests() { return std::exchange(requests_, {}); }
  TransportStatus& transport() { return transport_; }
  const TransportStatus& transport() const { return transport_; }
  const std::optional<std::string>& path() const { return path_; }
  void set_path(std::optional<std::string> path) { path_ = std::move(path); }
  const std::optional<std::string>& last_merge_key() const { return last_merge_key_; }
  // Ends the open merge run: the next merged command starts a new undo step.
  void forget_merge_key() { last_merge_key_.reset(); }
  // Takes back the open merge run of `key` as if it had never run: the session returns to
  // the state before its undo step, the step goes and leaves no redo step, and the run
  // ends. False (nothing happens) when the open run is not `key`'s.
  bool take_back_merge_run(std::string_view key);
  const std::optional<std::string>& merge_key_override() const { return merge_key_override_; }
  void set_merge_key_override(std::optional<std::string> key) { merge_key_override_ = std::move(key); }
  const std::optional<SelectionMemory>& previous_selection() const { return previous_selection_; }
  const Journal& journal() const { return journal_; }
  const std::vector<std::string>& messages() const { return messages_; }
  // Logs the text (info, target "zadoziv_engine") and keeps it; at most 100 are kept.
  void message(std::string text);

 private:
  Engine() = default;
  void keep_message(std::string text);
  // What a successful run of the row records: the selection memory when the selection
  // changed from `before`, the undo step (when `changed`) and the journal entry.
  void record_success(const cmd::CommandSpec& row, const json::Value& params, const SessionPtr& before, bool changed);
  // The current session for writing without touching the revision or `modified`.
  session::Session& write_session();
  void install(SessionPtr session);
  // Drops the oldest undo steps beyond history_limit().
  void trim_history();
  cmd::Result run_view(const cmd::CommandSpec& row, const json::Value& params);
  // A save that ran beside a session that changed meanwhile (see adopt): `written` is the
  // saved session at `path`; the current session takes the save's changes of `base`.
  void adopt_save_over(const session::Session& base, const session::Session& written, std::optional<std::string> path);

  std::vector<HistoryEntry> undo_;
  std::vector<HistoryEntry> redo_;
  Clipboard clipboard_;
  std::vector<PlayerRequest> requests_;
  Journal journal_;
  std::vector<std::string> messages_;
  std::optional<std::string> path_;
  std::optional<std::string> last_merge_key_;
  std::optional<std::string> merge_key_override_;
  std::optional<SelectionMemory> previous_selection_;
  TransportStatus transport_;
  // Every session object the engine installs was made as a non-const Session by the
  // engine (or by a caller through snapshot()), so it may be written once unshared.
  std::shared_ptr<session::Session> session_;
  SessionPtr saved_;
  std::uint64_t history_limit_ = kHistoryLimit;
  std::uint64_t revision_ = 1;
  mutable std::pair<std::uint64_t, bool> dirty_cache_{0, false};
  bool modified_ = false;
  cmd::CommandTable table_;
};

}  // namespace zadoziv
