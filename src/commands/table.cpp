/*
 * Puts the command list together from 30 ordered steps and sorts rows into kinds by their flags
 * and availability check. Each entry of kSteps pairs the function that yields a list with the
 * shape expected of it; assemble() calls those functions in entry order and moves their rows into
 * one vector. The shapes travel as data through assembly(), and check_kind() and flag_kind() sort
 * a row into the categories by which a shape counts. command_specs() builds the vector on its
 * first call and keeps it for the life of the process; new_engine() gives it to an engine.
 */
#include "commands/table.hpp"

#include "base/enum_table.hpp"
#include "commands/clap.hpp"
#include "commands/clip.hpp"
#include "commands/clip_ops.hpp"
#include "commands/edit.hpp"
#include "commands/edit_special.hpp"
#include "commands/event.hpp"
#include "commands/event_ops.hpp"
#include "commands/file.hpp"
#include "commands/instrument.hpp"
#include "commands/midi.hpp"
#include "commands/mix.hpp"
#include "commands/options.hpp"
#include "commands/plugin_state.hpp"
#include "commands/query.hpp"
#include "commands/sampler.hpp"
#include "commands/surround.hpp"
#include "commands/track.hpp"
#include "commands/track_ops.hpp"
#include "commands/transport.hpp"
#include "commands/video.hpp"
#include "commands/view_flags.hpp"
#include "commands/vst3.hpp"
#include "commands/rows.hpp"

namespace zadoziv::cmd {

namespace {

using Flags = std::array<std::uint16_t, kFlagKindCount>;
using Checks = std::array<std::uint16_t, kCheckKindCount>;

// Flags: journal only, journal and undo, view only, none.
// Checks: always, has_selection, has_range, has_tracks, has_clipboard, can_undo, can_redo, own.
constexpr std::string_view kFileUnflagged[] = {"file.get_info"};
// Step 12 counts 8 rows without flags and names these 8 ids, in the order of the module's list, so
// the count and the ids have to change together.
constexpr std::string_view kQueryUnflagged[] = {"session.inspect", "track.inspect",      "clip.inspect",
                                                "engine.commands", "engine.history",     "engine.plugins",
                                                "engine.parity",   "session.format_time"};
constexpr std::string_view kHealthUnflagged[] = {"session.audio_health"};
constexpr std::string_view kMidiUnflagged[] = {"midi.notes"};
// In a shape the flag counts and the check counts each add up to the row count. For the step that
// uses this id, 79 journal-only rows plus 1 without flags make 80, and so do its 80 `always`
// checks.
constexpr std::string_view kViewFlagsUnflagged[] = {"view.flags"};
// A shape keeps a span over such an array, not a copy of it, so the array must live as long as
// kSteps does; at namespace scope it has static storage.
constexpr std::string_view kEventOpsUnflagged[] = {"event.time_ops_window", "event.tempo_ops_window",
                                                    "event.midi_ops_window"};
constexpr std::string_view kSetupUnflagged[] = {"setup.keyboard_shortcuts"};
constexpr std::string_view kClapUnflagged[] = {"engine.clap_plugins"};
constexpr std::string_view kVst3Unflagged[] = {"engine.vst3_plugins"};
constexpr std::string_view kInsertStateUnflagged[] = {"mix.insert_state"};
constexpr std::string_view kVideoUnflagged[] = {"video.list"};

// Each module list and each step of the table's own rows whose handlers are not all
// written is marked absent below; the module or handler work replaces the mark with the
// list and `true`.
// clang-format off
constexpr AssemblyStep kSteps[] = {
    {1, "cmd::file::specs",
     {25, Flags{19, 5, 0, 1}, Checks{22, 1, 0, 1, 0, 0, 0, 1}, "session.new", "app.quit", kFileUnflagged},
     &file::specs, true},
    {2, "cmd::edit::specs",
     {55, Flags{21, 34, 0, 0}, Checks{14, 11, 21, 4, 2, 1, 1, 1}, "edit.undo", "edit.consolidate", {}},
     &edit::specs, true},
    {3, "cmd::edit_special::specs",
     {36, Flags{12, 24, 0, 0}, Checks{5, 11, 15, 0, 1, 0, 0, 4},
      "edit.cut_pan_automation", "edit.automation_glide_pan", {}},
     &edit_special::specs, true},
    {4, "the view rows",
     {15, Flags{6, 0, 9, 0}, Checks{15, 0, 0, 0, 0, 0, 0, 0}, "view.zoom_in", "view.nudge", {}},
     &rows::view, true},
    {5, "cmd::track::specs",
     {43, Flags{2, 41, 0, 0}, Checks{6, 31, 0, 6, 0, 0, 0, 0}, "track.new", "track.elastic", {}},
     &track::specs, true},
    {6, "cmd::clip::specs",
     {22, Flags{0, 22, 0, 0}, Checks{2, 19, 1, 0, 0, 0, 0, 0}, "clip.edit_lock", "clip.capture", {}},
     &clip::specs, true},
    {7, "cmd::event::specs",
     {22, Flags{3, 19, 0, 0}, Checks{14, 6, 0, 2, 0, 0, 0, 0}, "event.tempo", "markers.previous", {}},
     &event::specs, true},
    {8, "cmd::mix::specs",
     {32, Flags{0, 32, 0, 0}, Checks{3, 24, 4, 1, 0, 0, 0, 0}, "mix.volume", "automation.copy_to_send", {}},
     &mix::specs, true},
    {9, "cmd::options::specs",
     {27, Flags{26, 1, 0, 0}, Checks{27, 0, 0, 0, 0, 0, 0, 0}, "options.loop_record", "setup.reset_edit_state", {}},
     &options::specs, true},
    {10, "cmd::transport::specs",
     {13, Flags{13, 0, 0, 0}, Checks{13, 0, 0, 0, 0, 0, 0, 0}, "transport.play", "transport.status", {}},
     &transport::specs, true},
    {11, "the row \"edit.tab\"",
     {1, Flags{1, 0, 0, 0}, Checks{1, 0, 0, 0, 0, 0, 0, 0}, "edit.tab", "edit.tab", {}},
     &rows::edit_tab, true},
    {12, "cmd::query::specs",
     {8, Flags{0, 0, 0, 8}, Checks{7, 0, 0, 1, 0, 0, 0, 0},
      "session.inspect", "session.format_time", kQueryUnflagged},
     &query::specs, true},
    {13, "the row \"session.audio_health\"",
     {1, Flags{0, 0, 0, 1}, Checks{1, 0, 0, 0, 0, 0, 0, 0},
      "session.audio_health", "session.audio_health", kHealthUnflagged},
     &rows::audio_health, true},
    {14, "the row \"dirizazoza.process\"",
     {1, Flags{0, 1, 0, 0}, Checks{0, 1, 0, 0, 0, 0, 0, 0}, "dirizazoza.process", "dirizazoza.process", {}},
     &rows::dirizazoza_process, true},
    {15, "the row \"edit.copy_audio_as_midi\"",
     {1, Flags{1, 0, 0, 0}, Checks{0, 0, 1, 0, 0, 0, 0, 0}, "edit.copy_audio_as_midi", "edit.copy_audio_as_midi", {}},
     &rows::copy_audio_as_midi, true},
    {16, "cmd::midi::specs",
     {6, Flags{0, 5, 0, 1}, Checks{5, 0, 0, 1, 0, 0, 0, 0}, "midi.notes", "midi.notes_move", kMidiUnflagged},
     &midi::specs, true},
    {17, "cmd::view_flags::specs",
     {80, Flags{79, 0, 0, 1}, Checks{80, 0, 0, 0, 0, 0, 0, 0},
      "view.edit_comments", "view.flags", kViewFlagsUnflagged},
     &view_flags::specs, true},
    {18, "cmd::track_ops::specs",
     {21, Flags{1, 20, 0, 0}, Checks{0, 20, 0, 1, 0, 0, 0, 0}, "track.object", "track.toggle_recent_playlist", {}},
     &track_ops::specs, true},
    {19, "cmd::clip_ops::specs",
     {7, Flags{0, 7, 0, 0}, Checks{0, 7, 0, 0, 0, 0, 0, 0}, "clip.regroup", "clip.remove_pitch_shift", {}},
     &clip_ops::specs, true},
    {20, "the row \"clip.clear\"",
     {1, Flags{0, 1, 0, 0}, Checks{0, 0, 0, 0, 0, 0, 0, 1}, "clip.clear", "clip.clear", {}},
     &rows::clip_clear, true},
    {21, "cmd::event_ops::specs",
     {19, Flags{3, 13, 0, 3}, Checks{12, 3, 3, 1, 0, 0, 0, 0},
      "event.time_ops_window", "event.retrospective_record", kEventOpsUnflagged},
     &event_ops::specs, true},
    {22, "the setup rows",
     {28, Flags{23, 4, 0, 1}, Checks{28, 0, 0, 0, 0, 0, 0, 0},
      "options.destructive_punch", "file.import_session_data", kSetupUnflagged},
     &rows::setup, true},
    {23, "the row \"engine.clap_plugins\"",
     {1, Flags{0, 0, 0, 1}, Checks{1, 0, 0, 0, 0, 0, 0, 0},
      "engine.clap_plugins", "engine.clap_plugins", kClapUnflagged},
     &clap::specs, true},
    {24, "the row \"engine.vst3_plugins\"",
     {1, Flags{0, 0, 0, 1}, Checks{1, 0, 0, 0, 0, 0, 0, 0},
      "engine.vst3_plugins", "engine.vst3_plugins", kVst3Unflagged},
     &vst3::specs, true},
    {25, "cmd::surround::specs",
     {3, Flags{0, 3, 0, 0}, Checks{1, 2, 0, 0, 0, 0, 0, 0}, "mix.surround_pan", "setup.main_format", {}},
     &surround::specs, true},
    {26, "the row \"mix.insert_state\"",
     {1, Flags{0, 0, 0, 1}, Checks{0, 0, 0, 1, 0, 0, 0, 0},
      "mix.insert_state", "mix.insert_state", kInsertStateUnflagged},
     &plugin_state::specs, true},
    {27, "the instrument rows",
     {2, Flags{0, 2, 0, 0}, Checks{0, 2, 0, 0, 0, 0, 0, 0}, "mix.instrument", "mix.instrument_param", {}},
     &instrument::specs, true},
    {28, "the sampler rows",
     {2, Flags{0, 2, 0, 0}, Checks{0, 2, 0, 0, 0, 0, 0, 0}, "mix.sampler_load", "mix.sampler_clear", {}},
     &sampler::specs, true},
    {29, "cmd::video::specs",
     {3, Flags{1, 1, 0, 1}, Checks{3, 0, 0, 0, 0, 0, 0, 0}, "video.online", "video.list", kVideoUnflagged},
     &video::specs, true},
    {30, "the row \"view.zoom_toggle\"",
     {1, Flags{1, 0, 0, 0}, Checks{1, 0, 0, 0, 0, 0, 0, 0}, "view.zoom_toggle", "view.zoom_toggle", {}},
     &rows::zoom_toggle, true},
};
// clang-format on
static_assert(std::size(kSteps) == 30);

}  // namespace

CheckKind check_kind(const Check& check) {
  // A std::function made from a null function pointer is empty too, so such a row also ends here
  // and never reaches the lookup.
  if (!check) return CheckKind::Always;
  // A shared check is found by its function; any other function is a check of its own.
  const auto* fn = check.target<Reason (*)(const Engine&)>();
  // target() gives null unless the row holds a plain function pointer of exactly this signature. A
  // lambda therefore skips the lookup, which would dereference null, and is reported as Own.
  const CheckKindRow* row = fn ? enum_table::by_value(kCheckKinds, &CheckKindRow::check, *fn) : nullptr;
  return row ? row->value : CheckKind::Own;
}

// Of the eight combinations of the three flags, four have a kind of their own. View with journal,
// undo or both, and undo alone, give Other. Other has the value 4 while kFlagKindCount is 4, so it
// must not be used as an index into StepShape::flags.
FlagKind flag_kind(const CommandSpec& row) {
  if (row.view) return row.log || row.undo ? FlagKind::Other : FlagKind::ViewOnly;
  if (row.undo) return row.log ? FlagKind::JournalUndo : FlagKind::Other;
  return row.log ? FlagKind::JournalOnly : FlagKind::None;
}

// The span refers to static storage and stays valid for the whole run.
std::span<const AssemblyStep> assembly() { return kSteps; }

// The pointers refer to entries of kSteps, so they stay valid and the caller does not own them.
// While every step is marked present the result is empty.
std::vector<const AssemblyStep*> absent_steps() {
  std::vector<const AssemblyStep*> out;
  for (const AssemblyStep& step : kSteps)
    if (!step.present) out.push_back(&step);
  return out;
}

std::vector<CommandSpec> assemble(const StandIn& stand_in) {
  std::vector<CommandSpec> table;
  for (const AssemblyStep& step : kSteps) {
    std::vector<CommandSpec> list;
    if (step.present) list = step.rows();
    else if (stand_in) list = stand_in(step);
    // Rows are appended in list order, so a row's place in the table follows from the step order
    // and then from its place in its own list.
    std::move(list.begin(), list.end(), std::back_inserter(table));
  }
  table.shrink_to_fit();
  return table;
}

CommandTable command_specs() {
  // The language runs this initialisation once, even when threads arrive together. If assembly
  // throws, the static stays uninitialised and the next call tries again.
  static const std::vector<CommandSpec> table = assemble();
  return table;
}

// Takes the session by value and moves it on, so a caller that passes an rvalue avoids a copy. The
// first engine made may be what triggers the assembly of the table.
Engine new_engine(session::Session session) { return Engine(std::move(session), command_specs()); }

}  // namespace zadoziv::cmd
