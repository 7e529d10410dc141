#pragma once
// The application object: owner of the engine, the player and recorder, the persisted UI
// state, the autosave writer and the state that outlives a frame. `run` is the one
// command entry of the whole user interface; `logic` is the non-drawing half of every
// frame (player requests, session snapshots to the player, meters, trouble texts,
// autosaves, automation writing, the next repaint); `ui` the drawing half (drawing order
// and repaint table); the transport, recording, input, inspection and autosave
// operations sit beside them.
//
// The GUI reaches the object through `Frame`, a plain record of what the frame reports
// (pass index, input time, pointer and keyboard state) and what it asks for (repaints),
// so every rule here runs headless. Windows, menus and dialogs draw through `windows`,
// the registry of ui/window.hpp, by layer; fonts, theme, the control channel, the bounce
// step and screenshots run there as logic steps. The calls up the library order that
// are not drawing (UI-only commands, the recent list, file dialogs, the autosave writer,
// recovery) are `Seams`, settable hooks that do nothing until they are set; the autosave
// writer and recovery hooks default to the session files' own.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/json_box.hpp"
#include "engine/edit_job.hpp"
#include "engine/engine.hpp"
#include "files/autosave.hpp"
#include "files/bounce.hpp"
#include "files/import_job.hpp"
#include "files/recovery.hpp"
#include "files/takes.hpp"
#include "playback/player.hpp"
#include "playback/recorder.hpp"
#include "ui/dialogs.hpp"
#include "ui/edit_layout.hpp"
#include "ui/front.hpp"
#include "ui/gesture.hpp"
#include "ui/midi_editor_state.hpp"
#include "ui/ops_state.hpp"
#include "ui/records.hpp"
#include "ui/ui_state.hpp"
#include "ui/window.hpp"

namespace zadoziv::video_track {
class VideoPool;  // ui/views/video/pool.hpp
}

namespace zadoziv {

// The transport simulation used when there is no audio output.
struct SilentClock {
  std::optional<std::int64_t> stop_at;
  std::int64_t position = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> loop_range;
  bool operator==(const SilentClock&) const = default;
};

// The autosave writer as the application uses it: the real writer thread by default, a
// scripted one in tests.
class AutosaveWriter {
 public:
  virtual ~AutosaveWriter() = default;
  virtual void send(autosave::Job job) = 0;
  // Waits until the queued jobs are written; the error of the last failed write.
  virtual std::expected<void, std::string> flush() = 0;
  // The same without waiting: `flushed` answers once it is done (none before). By
  // default a flush at once.
  virtual void flush_later() { later_ = flush(); }
  virtual std::optional<std::expected<void, std::string>> flushed() { return std::exchange(later_, std::nullopt); }
  // A write failure the writer reported since the last call.
  virtual std::optional<std::string> failure() = 0;

 private:
  std::optional<std::expected<void, std::string>> later_;
};

// The writer thread of the session files behind `AutosaveWriter`.
std::unique_ptr<AutosaveWriter> real_autosaver(const std::filesystem::path& root);

class SoundApp;

// The calls up the library order that are not drawing, set by the program; an unset hook
// does nothing (the autosave writer and recovery hooks fall back to the real ones).
struct Seams {
  // A UI-only command: its result or error, or none when it is not a UI command.
  std::function<std::optional<std::expected<json::Value, std::string>>(SoundApp&, std::string_view,
                                                                        const json::Value&)>
      run_ui_command;
  // Enters a path in the recent list; true when the list changed.
  std::function<bool(UiState&, const std::string&)> note_recent;
  // The bodies drawn inside the docking areas, set by the windows that own them: the Edit
  // window's timeline and the Mix window's strips in the document view, and the five
  // panels. Unset, the body stays empty under the panel's title.
  using Body = std::function<void(SoundApp&, gui::Ui&)>;
  Body edit_main_area, mix_content, tracks_panel, clip_list, midi_editor, memory_locations, undo_history;
  // The autosave writer for a root folder; unset, the real writer thread.
  std::function<std::unique_ptr<AutosaveWriter>(const std::filesystem::path&)> make_autosaver;
  // Replaces the engine's session with an autosaved one and returns what it left out;
  // unset, the session files' recovery.
  std::function<std::expected<autosave::Recovered, std::string>(Engine&, const autosave::Leftover&)> recover;
  // Whether a file name is one the sampler can load.
  std::function<bool(std::string_view name)> is_audio_name;
  // The native file dialogs: a file to open (command, unused list), a file to save
  // (command, suggested path), a folder (start folder); the chosen path, or none when
  // cancelled. Unset, every dialog counts as cancelled.
  std::function<std::optional<std::string>(std::string_view, const std::vector<std::string>&)> open_file;
  std::function<std::optional<std::string>(std::string_view, std::string_view)> save_file;
  std::function<std::optional<std::string>(std::string_view)> choose_folder;
  // The audio systems with their devices as they are now.
  std::function<devices::Systems()> list_audio_systems;
};

class SoundApp {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::int64_t kNoPosition = std::numeric_limits<std::int64_t>::min();

  // `systems` are the audio systems the player and recorder open devices among.
  SoundApp(Engine engine, std::unique_ptr<playback::Player> player, devices::Systems systems = {}, Seams seams = {});
  ~SoundApp();
  SoundApp(const SoundApp&) = delete;
  SoundApp& operator=(const SoundApp&) = delete;

  // The command entry: the bounce guard, UI commands, plug-in state capture, the engine,
  // the status line for errors, and the requests for the application itself that the
  // command handed back. `run_merged` folds the command into the undo step of the last
  // one run with the same key.
  std::expected<json::Value, std::string> run(std::string_view id, const json::Value& params);
  std::expected<json::Value, std::string> run_merged(std::string_view key, std::string_view id,
                                                     const json::Value& params);
  void capture_plugin_states();
  // Runs a per-frame hook; an exception escaping it is caught, autosaved and reported
  // once per engine revision.
  template <class F>
  void guarded(F&& hook) {
    try {
      hook();
    } catch (...) {
      on_panic();
    }
  }

  void logic(Frame& f);
  void ui(Frame& f);

  // Transport and devices.
  void play_from_selection();
  void stop_play();
  void plan_recording(std::vector<io::Take> takes, bool looping, std::int64_t length);
  void ensure_input();
  void reconnect_audio();
  std::expected<void, std::string> apply_audio_config(const devices::AudioConfig& config);
  // Lists the audio systems again (a server started since is found); unset seam, the
  // systems stay as they are. A server that did not answer is named on the status line.
  void refresh_audio_systems();
  // When the player runs the silent clock, the status line and the log say why, in words
  // a user acts on (a notice that goes once the player has sound).
  void say_why_silent();
  // After the output was opened again: why it is silent, or which device sounds now.
  void say_output_state();

  // Feeds `meter_snapshot` into the displays for a frame of `dt` seconds: peaks, holds,
  // clip flags, gain reduction and the automatic-bypass texts.
  void take_meters(double dt);

  // A modal window is up: the recovery prompt, a dialog, the bounce, the import or a
  // long edit in progress. It alone takes input in every window of the program (the GUI facade's modal
  // layer holds the rest).
  bool modal_up() const;

  // A sampler drop zone drawn this frame (see `sampler_targets`).
  struct DropZone {
    std::array<float, 4> rect;
    ids::TrackId track;
    const gui::Context* window = nullptr;
    std::uint64_t front = 0;  // the window of that context it lies in (gui::WindowKey); 0: unknown
  };
  // Dropped files: routes audio files dropped this frame on `window` to the sampler under
  // the pointer, among the zones drawn in that window (or the one open sampler window when
  // the pointer is unknown); returns the files not taken. Under a modal window nothing is
  // taken or returned: the status line says so.
  // `in_front` tells whether a zone's window is in front where the files were dropped
  // (none: every zone is).
  std::vector<std::string> take_dropped_files(std::vector<std::string> dropped, const gui::Context* window,
                                              std::optional<std::array<float, 2>> pointer,
                                              const std::function<bool(const DropZone&)>& in_front = {});
  std::vector<bool> recent_exists(double now);

  // Inspection.
  json::Value inspect(const Frame& f) const;

  // Autosave.
  void queue_autosave(const std::filesystem::path& root);
  bool autosave_to(const std::filesystem::path& root);
  bool write_autosave();
  void close_autosave();
  void recover(const autosave::Leftover& leftover);

  // The private takes folder of this run (mode 0700), made on first use.
  static std::filesystem::path private_temp_folder();

  // --- State --------------------------------------------------------------------------
  Engine engine;
  std::unique_ptr<playback::Player> player;
  std::unique_ptr<record::Recorder> recorder;
  devices::Systems systems;
  Seams seams;
  ui::Registry windows;  // the windows by drawing layer, and the logic steps
  UiState state;  // the persisted UI state; `state.status` is the status line
  dialogs::Dialogs dialogs;  // the one dialog slot
  edit_window::EditLayout edit_layout;  // the edit window's layout of the last frame
  ops_windows::OpsState ops;  // the operation windows' settings, for the whole run
  midi_editor::MidiEditorState midi_editor;  // the MIDI editor panel's selection, drag and scroll
  // Movie pictures and thumbnails, decoded off the main thread; made by the program (the
  // video windows make one on first use when it is absent).
  std::shared_ptr<video_track::VideoPool> video_pool;
  std::unique_ptr<AutosaveWriter> autosaver;
  std::optional<std::filesystem::path> autosave_root;
  std::vector<autosave::Leftover> leftovers;
  std::optional<std::filesystem::path> presets_folder;  // one sub-folder per plug-in
  float ui_scale = 1.0f;                                // the current interface scale
  // The GUI context of the docking areas, kept by each frame's drawing of a workspace so
  // that replacing a workspace between frames can cancel a drag on the old one; none
  // before the first frame and in headless runs without a GUI.
  gui::Context* dock_gui = nullptr;
  // What the Appearance window hands to the toolkit (its window flags are with the other
  // unsaved windows below); none of it is saved (the scale is, through `state.ui_scale`).
  bool reduce_motion = false;       // the toolkit's animations off
  double last_config_update = 0;    // input time of the last timed refresh
  std::optional<float> applied_scale;        // handed to the toolkit last
  std::optional<bool> applied_reduce_motion;
  std::optional<io::Bounce> bounce;  // a running bounce; its presence blocks session changes
  // An audio import whose files are decoded off the window thread (the import command's
  // parameters wait beside it), and cancelled imports whose threads are still ending.
  // A running one blocks session changes.
  // A session whose long audio files are decoded ahead is opened the same way: its
  // decodes are held while session.open runs, which then shares them.
  struct AheadImport {
    std::unique_ptr<io::ImportJob> job;
    json::Box params;
    std::string command = "file.import_audio";
    std::string title;  // the progress window's
    // Run instead of `command` once the decodes are done (a recovery), while they are held.
    std::function<void()> then;
    std::string cancelled = "Import cancelled";  // the status line once Cancel stopped it
  };
  std::optional<AheadImport> import_ahead;
  std::vector<std::unique_ptr<io::ImportJob>> ending_imports;
  // Runs the import waiting for its decodes once they are done, and lets ended
  // cancelled ones go; asks for frames while one runs. Puts the audio cache's notices on
  // the status line and removes the leftover folders whose replacing autosave is written.
  void step_import(Frame& f);
  // Stops the running import; the status line says so.
  void cancel_import();
  // A long edit (a render of long audio) running beside the window, with its progress
  // window's title, and cancelled ones whose threads are still ending. A running one is
  // modal and holds back every command that could change the session.
  std::unique_ptr<EditJob> edit_job;
  std::string edit_title;
  std::string edit_done;  // the status line once it is done ("Rendered “long60”")
  std::vector<std::unique_ptr<EditJob>> ending_edits;
  // Plug-in editor edits ("mix.insert_param" with its merge key) that wait for the
  // running edit to end.
  std::vector<std::pair<std::string, json::Value>> edits_waiting;
  // Adopts the running edit's outcome once it is done (its failure goes to the status
  // line), and lets ended cancelled ones go; asks for frames while one runs.
  void step_edit(Frame& f);
  // Stops the running edit, the session left as it was; the status line says so. A save
  // that is already replacing the session file is let finish.
  void cancel_edit();
  // A failure's text; a refusal for want of cache room also says how much of the room the
  // undo history holds, and what lets it go.
  std::string with_cache_holders(std::string text) const;
  // The running job beside the window is a save ("session.save", "session.save_as",
  // "session.save_copy": saves of long audio run as edit jobs).
  bool saving() const;
  std::optional<io::Recording> recording;
  std::optional<std::pair<std::int64_t, std::int64_t>> punch;
  std::int64_t record_start = 0;
  std::optional<SilentClock> silent_clock;
  playback::MeterSnapshot meter_snapshot;
  std::map<ids::TrackId, MeterDisplay> meter_displays;
  MeterDisplay master_meter;
  double last_meter_copy = -std::numeric_limits<double>::infinity();
  std::optional<double> frame_time;
  float frame_ms = 0;
  std::uint64_t player_revision = 0;
  std::uint64_t autosaved_revision = 0;
  std::uint64_t panic_revision = 0;
  std::optional<Clock::time_point> last_timed_autosave;
  bool timed_autosave_running = false;  // its flush is not answered yet
  // Take files recorded while the session had no file (into the autosave root's folder of
  // its name): a save that copies them beside the session file removes them there.
  std::vector<std::filesystem::path> takes_before_save;
  void drop_takes_before_save();
  // The session name and what the last recovery left out ("recovery" in ui.inspect); none
  // before one.
  std::optional<std::pair<std::string, autosave::Recovered>> last_recovery;
  // Leftover folders that a recovery of long audio replaced, each removed once the new
  // autosave, with its copies of that audio, is written (its flush answered); not before.
  std::vector<std::pair<std::filesystem::path, std::future<std::optional<std::string>>>> leftover_removals;
  std::int64_t automation_pos = kNoPosition;
  std::set<ids::TrackId> touched_tracks;
  std::uint64_t lost_ms_reported = 0;
  // The one pointer gesture (a new one replaces the old): started by the lanes or a mix
  // fader, driven and ended by the edit window; a fader drag ends when no button is down.
  std::optional<Gesture> gesture;
  bool pointer_held = false;                  // as the last frame reported it
  std::optional<std::string> noted_path;
  std::optional<std::tuple<std::vector<std::string>, double, std::vector<bool>>> recent_cache;
  std::optional<std::pair<double, std::string>> record_hint;
  // The Transport window was open but folded to its title bar when last drawn: its Record
  // key does not show, so the record hint goes elsewhere (toolbar::record_hint_at).
  bool transport_folded = false;
  // The status line tells what the last finished action did. Every command run through
  // `run` that fails, and every one that changes the session, replaces it: a failure with
  // its reason, a success with what it did where the window does not show it (`done_text`:
  // a save, an open, an import), else with nothing. So does the end of each piece of work
  // beside the window (a bounce, an import, an open, a recovery, a long edit), whether it
  // is done, cancelled or failed. A notice tied to a cause that can go by itself (sound
  // off, no file chooser, a drop refused under a modal window) is noted with its cause and
  // leaves the line when the cause goes, unless another text has replaced it since.
  // A notice whose cause lasts (sound off) stays: a command that clears the line, or the
  // next change, puts it back rather than an empty line. A text the session has changed
  // past (an edit, a gesture, a locate after "Saved “Groove”") goes at the next frame,
  // as a command run through `run` clears it at once.
  enum class Cause : std::uint8_t { SoundOff, NoChooser, RefusedDrop };
  void note_cause(Cause cause, std::string text);
  void cause_gone(Cause cause);
  std::optional<std::pair<Cause, std::string>> cause_note;
  // Empties the status line, or shows the notice of a cause that lasts.
  void clear_status();
  // Once per frame: clears a text the session changed past since it was set.
  void settle_status();
  struct StatusSeen {
    std::string text;
    std::uint64_t revision = 0;
  } status_seen;
  // What a successful command did, for the status line; none for a command whose effect
  // the window shows. An open or an import names the files it could not read or took cut
  // short (`result` is the command's answer).
  std::optional<std::string> done_text(std::string_view id, const json::Value& params, const json::Value& result) const;
  // The status text that tells why the last recording stopped or could not start. While
  // the status line still shows it, an autosave failure does not replace it (the failure
  // is in the log): the recording's reason is the one the user has to act on, and a
  // full or read-only disk fails both.
  std::optional<std::string> record_reason;
  void note_record_status(std::string text);
  // "Autosave failed: {error}" on the status line, unless it shows a recording's reason.
  void note_autosave_failure(std::string_view error);
  struct ScrollFollow {
    std::int64_t view_start = 0;
    std::optional<std::int64_t> remembered;
    bool active = false;
  } scroll_follow;
  std::array<float, 2> timeline_x{};
  bool ui_changed = false;
  bool input_failed = false;
  bool native_menu = false;
  bool fonts_requested = false;
  bool fonts_ready = false;
  bool quit_requested = false;  // "app.quit" succeeded through run (the save prompt's path)
  // The control channel's quit: closes the window without the save prompt, so closing
  // keeps a dirty session's autosave.
  bool control_quit = false;
  bool reset_areas = false;  // floating windows forget their remembered places at the next frame
  // Windows whose state is not persisted, and the request to bring the separate Mix
  // window to the front at its next drawing.
  bool renderer_window = false;
  bool ui_customization_window = false;
  bool config_auto_update = false;
  bool raise_mix = false;
  bool raise_main = false;  // asked from the Mix window: the main window comes in front
  // The separate Mix window as its last frame left it: whether it had the keyboard, had
  // just taken it, and had a popup (a menu) open; and whether the main window had the
  // keyboard in its last frame.
  bool mix_focused = false;
  bool mix_came_front = false;
  bool mix_popup_open = false;
  bool main_focused = false;
  // Which of the two windows comes in front for what is shown over them (ui/front.hpp):
  // the rule's state (where the user works with it), and the keys of things asked for
  // again in this frame though already shown.
  front::State front;
  std::vector<std::string> front_asked;
  // Why no file chooser answered the last file dialog asked for (set by the file dialog
  // seams); the window that asked takes it and says so in the status line.
  std::optional<std::string> chooser_unanswered;
  // The command palette's query and selected row (its open flag is `state.show_search`);
  // kept while it is open, reset when it closes.
  std::string palette_query;
  std::size_t palette_selected = 0;
  // The send whose floating send window is shown: its track and slot.
  std::optional<std::pair<ids::TrackId, std::size_t>> open_send;
  // The report the Session Audio Health window shows; none makes it read a new one.
  std::shared_ptr<const json::Value> health_report;
  std::optional<bool> applied_light;
  std::size_t pending_shots = 0;
  // Sampler drop zones drawn this frame, emptied by every drawing pass: each in the
  // coordinates of the window it was drawn in (x, y, width, height), with that window;
  // dropped sampler files without an absolute path, for the sampler window.
  std::vector<DropZone> sampler_targets;
  // Files dropped on a second window that no zone there took: opened by the next frame.
  std::vector<std::string> dropped_to_open;
  // Paths to open or import in their order (given at start, dropped together) that wait
  // for the open, import, edit, save or bounce running beside the window, or for the
  // dialog in front, to end: the frame object opens them one at a time.
  std::deque<std::string> paths_waiting;
  // The session file the waiting paths were given after: they go into that session only
  // once it opened (an open cancelled, failed or declined at the save prompt drops them,
  // with a word on the status line).
  std::optional<std::string> paths_into;
  // The failures of the paths opened so far in that run of paths, for the status line.
  std::vector<std::string> paths_failed;
  // Whether opening a path now would meet running work, a dialog or the recovery prompt
  // (see paths_waiting).
  bool paths_wait() const { return bounce || import_ahead || edit_job || dialogs.open || !leftovers.empty(); }
  std::vector<std::pair<ids::TrackId, std::string>> sample_reads;
  // The clock of the rules that go by time: the timed autosave and the output's and the
  // input's stall checks (scripted in tests, so that a slow machine cannot trip them).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 private:
  void on_panic();
  std::expected<json::Value, std::string> run_command(std::string_view id, const json::Value& params,
                                                      std::string_view merge_key);
  void run_request(const PlayerRequest& r, double now);
  // Where a Locate of the requests being run moved the stopped transport: a Play right
  // after it plays from there ("play from X" queues the two), not from the selection.
  std::optional<std::int64_t> located_;
  void start_play(std::int64_t start, std::optional<std::int64_t> stop,
                  std::optional<std::pair<std::int64_t, std::int64_t>> loop);
  void start_recording(double now);
  void update_meters(double dt, double now);
  void automation_pass();
  bool armed_or_monitoring() const;
  void autosave_close(bool keep);
  // The import command's result when its files are long enough to be decoded ahead (the
  // import starts and the answer names its files), or none when it should run now.
  std::optional<std::expected<json::Value, std::string>> import_later(const json::Value& params);
  // session.open (or file.import_session_data) of a session whose audio files together
  // take ImportJob::kAheadBytes or more: they are decoded off the window under "Opening …"
  // ("Importing from …"; Cancel stops it), and the command runs once they are done;
  // answers {"opening": path} ({"importing": [path]}). None: run it now.
  std::optional<std::expected<json::Value, std::string>> open_later(std::string_view command,
                                                                    const json::Value& params);
  // The same for any command that opens the session file `session_file` (a recovery of
  // an autosave, say): when its audio files take kAheadBytes or more, they are decoded
  // off the window under `title` and `command` runs with `params` once they are done
  // (true); false when nothing is to wait for (run it now) or a job already runs.
  bool after_session_audio(std::string command, const json::Value& params, std::string_view session_file,
                           std::string title);
  // The same for the audio files listed (none: nothing to wait for).
  bool after_audio(std::optional<io::SessionMedia> media, std::string command, const json::Value& params,
                   std::string title);
  bool running_import_ = false;  // the command runs with its files decoded ahead
  // A command that renders long audio starts as an edit job beside the window (answered
  // {"processing": id}); none when it should run now. While a job runs, the refusal of
  // a command that could change the session.
  std::optional<std::expected<json::Value, std::string>> edit_later(std::string_view id, const json::Value& params);
  // What a successful command sets off in the application: a save or a replaced session
  // closes the autosave, a save drops the takes it copied, the status line is replaced with what it did (`changed`: the session changed) or names a
  // file taken cut short, and the requests for the application run now.
  void after_command(std::string_view id, const json::Value& params, const json::Value& result, bool changed);
  std::optional<std::string> held_by_edit(std::string_view id) const;
};

// The interface scale's bounds: a wanted scale outside them (or not a number) is drawn
// at the nearest one (1 for not a number).
inline constexpr float kMinScale = 0.75f, kMaxScale = 1.5f;
float drawn_scale(float wanted);

// The status line once a bounce is done: "Bounced {name} (peak {:.1f} dBFS, {:.1f} LUFS)"
// with the output file's name (empty for a path without one), then ", {n} samples
// clipped" when an integer file had to clip samples to full scale.
std::string bounced_text(std::string_view path, float peak_db, float lufs, std::uint64_t clipped);

// Deletes a leftover autosave folder with everything in it, but only a real folder (not
// a link) directly in the autosave root, and without following links inside it; whether
// it was deleted. Anything else stays.
bool remove_leftover_folder(const std::filesystem::path& root, const std::filesystem::path& folder);

// Whether the main window should be maximised on its first pass: it is wider or taller
// than the monitor. `first_pass` is cleared by the call, so the check runs once.
bool fit_window_to_screen(bool& first_pass, std::optional<std::array<float, 2>> outer_size,
                          std::optional<std::array<float, 2>> monitor);

// Rectangles as x, y, width and height, in points on the screen.
using ScreenBox = std::array<float, 4>;
// Where the main window's inside goes so that the whole window, its frame included,
// lies in the screen's work area: as large as it was where the work area holds that,
// else as large as the work area less the frame, moved in as little as it takes. None
// while it is maximised (the window manager fits it) or when it already fits: where a
// window that fits stands is the user's business.
std::optional<ScreenBox> keep_in_work_area(bool maximized, ScreenBox inner, ScreenBox outer, ScreenBox work);

// The UI-only command "ui.theme": a text "mode" read by `theme::parse` becomes the theme
// mode (an unreadable one fails with "unknown theme `{}` (system, light or dark)"); any
// other "mode", or none, changes nothing. Answers {"mode": the mode now in force}.
std::expected<json::Value, std::string> theme_command(SoundApp& app, const json::Value& params);

namespace control {
// The failure reply {"ok": false, "error": text}.
json::Value err(std::string_view text);
// The parameter as f32 when it is a JSON number, else 0.
float number_param(const json::Value& params, std::string_view key);
// A JSON array of the texts, in order.
json::Value strings(const std::vector<std::string>& texts);
}  // namespace control

}  // namespace zadoziv
