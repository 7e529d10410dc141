// The rows of the clip modules and of "dirizazoza.process" and "clip.clear": texts,
// shortcuts, menus, synopses, flags, availability on fixture engines, and the counts of
// the two module lists.

#include "clip_fixture.hpp"
#include "commands/clip.hpp"
#include "commands/clip_ops.hpp"
#include "commands/params.hpp"
#include "commands/rows.hpp"
#include "support/command_rows.hpp"

#include <map>

namespace zadoziv::clip_rows_test {
namespace {

using namespace clip_test;
using cmd::CheckKind;

using Want = testing::CommandRow;
// Both tables below use this one flag in every row, so a command with another kind of flag needs
// its own FlagKind in its row.
constexpr auto kJU = cmd::FlagKind::JournalUndo;

// Each row reads id, label, shortcut, menu path, flag, availability check and synopsis, with {}
// where there is no shortcut or no menu. The ids run from clip.edit_lock to clip.capture, and the
// position test further down counts on those two being the ends of the module's list. Adding or
// removing a command means changing this table, the counts by check kind and that distance
// together.
const std::vector<Want>& clip_rows() {
  // A function-local static is built on the first call and then kept, so callers may hold the
  // returned reference, or a pointer to it, for the whole test.
  static const std::vector<Want> rows = {
      {"clip.edit_lock", "Edit Lock/Unlock", "Cmd+L", {"Clip"}, kJU, CheckKind::HasSelection, "{clips?}"},
      {"clip.time_lock", "Time Lock/Unlock", "Ctrl+Alt+L", {"Clip"}, kJU, CheckKind::HasSelection, "{clips?}"},
      {"clip.send_to_back", "Send to Back", "Alt+Shift+B", {"Clip"}, kJU, CheckKind::HasSelection, "{clips?}"},
      {"clip.bring_to_front", "Bring to Front", "Alt+Shift+F", {"Clip"}, kJU, CheckKind::HasSelection, "{clips?}"},
      {"clip.rating", "Rating", "Cmd+Alt+0-5", {"Clip", "Rating"}, kJU, CheckKind::HasSelection,
       "{clips?, rating: 0..5}"},
      {"clip.group", "Group", "Cmd+Alt+G", {"Clip"}, kJU, CheckKind::HasSelection, "{clips?}"},
      {"clip.ungroup", "Ungroup", "Cmd+Alt+U", {"Clip"}, kJU, CheckKind::HasSelection, "{clips?}"},
      {"clip.ungroup_all", "Ungroup All", {}, {"Clip"}, kJU, CheckKind::Always, "{}"},
      {"clip.loop", "Loop...", "Cmd+Alt+L", {"Clip"}, kJU, CheckKind::HasSelection,
       "{clips?, count?: n, length?: samples}"},
      {"clip.rename", "Rename...", "Cmd+Alt+Shift+R", {"Clip"}, kJU, CheckKind::HasSelection, "{clip?, name}"},
      {"clip.gain", "Clip Gain", {}, {}, kJU, CheckKind::HasSelection, "{clips?, db | delta_db}"},
      {"clip.gain_nudge_up", "Nudge Clip Gain Up", "Ctrl+Shift+Up", {}, kJU, CheckKind::HasSelection, "{clips?}"},
      {"clip.gain_nudge_down", "Nudge Clip Gain Down", "Ctrl+Shift+Down", {}, kJU, CheckKind::HasSelection,
       "{clips?}"},
      {"clip.gain_render", "Render", {}, {"Clip", "Clip Gain"}, kJU, CheckKind::HasSelection, "{clips?}"},
      {"clip.gain_bypass", "Bypass", {}, {"Clip", "Clip Gain"}, kJU, CheckKind::HasSelection, "{clips?}"},
      {"clip.identify_sync_point", "Identify Sync Point", "Cmd+,", {"Clip"}, kJU, CheckKind::HasSelection,
       "{clip?, at?}"},
      {"clip.quantize_to_grid", "Quantize to Grid", "Cmd+0", {"Clip"}, kJU, CheckKind::HasSelection, "{clips?}"},
      {"clip.color", "Clip Color", {}, {}, kJU, CheckKind::HasSelection, "{clips?, color: [r,g,b] | null}"},
      {"clip.elastic_properties", "Elastic Properties", "Alt+5", {"Clip"}, kJU, CheckKind::HasSelection,
       "{clips?, ratio?: 1.0} — on Elastic Timing tracks (polyphonic/rhythmic/monophonic/x-form) the stretch is "
       "rendered pitch-preserving; elsewhere it is varispeed"},
      {"clip.remove_warp", "Remove Warp", {}, {"Clip"}, kJU, CheckKind::HasSelection, "{clips?}"},
      {"clip.place_source", "Place Audio File", {}, {}, kJU, CheckKind::Always,
       "{source: id, track?: id|name (default: a new track), at?: position}"},
      {"clip.capture", "Capture...", "Cmd+R", {"Clip"}, kJU, CheckKind::HasRange, "{name?}"},
  };
  return rows;
}

// The seven rows of the second module, from clip.regroup to clip.remove_pitch_shift. All of them
// need a selection, and the count test asserts that for the whole list, so a row here with another
// check kind would also need that assertion changed.
const std::vector<Want>& clip_ops_rows() {
  static const std::vector<Want> rows = {
      {"clip.regroup", "Regroup", "Cmd+Alt+R", {"Clip"}, kJU, CheckKind::HasSelection,
       "{clips?} — puts the clips back into one clip group (reusing their most common group)"},
      {"clip.unloop", "Unloop...", {}, {"Clip"}, kJU, CheckKind::HasSelection,
       "{clips?, mode?: remove|flatten} — remove = keep only the original clip; flatten = keep the copies as "
       "ordinary clips"},
      {"clip.effects_set", "Set Clip Effects", {}, {}, kJU, CheckKind::HasSelection,
       "{clips?, params: {name: number}} — stores clip-effect settings on the clips"},
      {"clip.effects_bypass", "Bypass", {}, {"Clip", "Clip Effects"}, kJU, CheckKind::HasSelection,
       "{clips?, value?: bool} (toggles when omitted)"},
      {"clip.effects_render", "Render", {}, {"Clip", "Clip Effects"}, kJU, CheckKind::HasSelection,
       "{clips?} — renders clip gain and fades into new audio and clears the clip effects"},
      {"clip.conform_to_tempo", "Conform to Tempo", {}, {"Clip"}, kJU, CheckKind::HasSelection,
       "{clips?, source_bpm?} — stretches audio clips so their length in bars follows the session tempo; the first "
       "conform records the clip's tempo"},
      {"clip.remove_pitch_shift", "Remove Pitch Shift", {}, {"Clip"}, kJU, CheckKind::HasSelection,
       "{clips?} — re-renders vari-speed (stretched) clips with pitch preserved"},
  };
  return rows;
}

// The lists are taken straight from the two modules, not from the assembled command table, so a
// mismatch here points at a module and not at how the table is put together.
TEST(ClipRows, BothModuleListsMatchTheirDescriptionsAndCounts) {
  const auto clip_list = cmd::clip::specs();
  const auto more_list = cmd::clip_ops::specs();
  testing::expect_rows(clip_list, clip_rows());
  testing::expect_rows(more_list, clip_ops_rows());
  // The counts of the lists: 22 rows (19 needing a selection, 2 always, 1 a range), 7 rows
  // all needing a selection.
  std::map<CheckKind, int> counts;
  // The map's operator[] starts a missing kind at zero, so no kind has to be seeded. The three
  // totals 19 + 2 + 1 make 22, which leaves no room for a row of a fourth kind.
  for (const auto& r : clip_list) ++counts[cmd::check_kind(r.available)];
  EXPECT_EQ(counts[CheckKind::HasSelection], 19);
  EXPECT_EQ(counts[CheckKind::Always], 2);
  EXPECT_EQ(counts[CheckKind::HasRange], 1);
  // No tally is needed when a single kind is allowed: one row with a different check fails by
  // itself.
  for (const auto& r : more_list) EXPECT_EQ(cmd::check_kind(r.available), CheckKind::HasSelection);
}

// Looks at the assembled table: the end rows of both modules and the two rows outside them must be
// found there and have something to run. The second half then checks the order of the rows by
// their distance from each other.
TEST(ClipRows, TheTableHoldsTheListsAndTheTwoOwnRowsWithHandlers) {
  const auto table = cmd::command_specs();
  for (std::string_view id : {"clip.edit_lock", "clip.capture", "clip.regroup", "clip.remove_pitch_shift",
                              "dirizazoza.process", "clip.clear"}) {
    const cmd::CommandSpec* row = cmd::find(table, id);
    // The assertion stops the test on a missing id, before the next line reads through the
    // pointer.
    ASSERT_NE(row, nullptr) << id;
    EXPECT_TRUE(row->run) << id;
  }
  // The clip rows follow the track module's place and precede the event module's.
  const auto pos = [&](std::string_view id) { return cmd::find(table, id) - table.data(); };
  // find answers a pointer into the table, so subtracting the table's data pointer gives the row's
  // index, and a smaller index means an earlier row.
  EXPECT_LT(pos("clip.capture"), pos("event.tempo"));
  // With 22 rows in one unbroken block, a first row at index n puts the last at n + 21. A foreign
  // row slipped in between would make the distance 22.
  EXPECT_EQ(pos("clip.capture") - pos("clip.edit_lock"), 21);
  // The same reckoning for seven rows: first at n, last at n + 6.
  EXPECT_EQ(pos("clip.remove_pitch_shift") - pos("clip.regroup"), 6);
  EXPECT_EQ(pos("clip.clear") - pos("clip.remove_pitch_shift"), 1);
}

// Compares two engines: one with nothing selected, where each row must be off for the reason that
// belongs to its check kind, and one where every row must be on.
TEST(ClipRows, AvailabilityByItsReasonOnFixtureEngines) {
  Engine idle = engine_for();
  Engine selecting = [] {
    session::Session s = clip_session();
    // A selected clip and an edit range are set together, so this one engine satisfies the rows
    // that need a selection as well as clip.capture, which needs a range.
    s.edit.selected_clips = {ids::ClipId{3}};
    s.edit.selection = Range{0, 500};
    return engine_for(std::move(s));
  }();
  const auto table = cmd::command_specs();
  // Pointers to the two static tables let one loop walk both without copying them.
  for (const auto* list : {&clip_rows(), &clip_ops_rows()})
    for (const Want& w : *list) {
      SCOPED_TRACE(std::string(w.id));
      const auto* row = cmd::find(table, w.id);
      const auto off = row->info(idle);
      switch (w.check) {
        case CheckKind::HasSelection:
          EXPECT_EQ(off.disabled_reason, "nothing is selected");
          break;
        case CheckKind::HasRange:
          EXPECT_EQ(off.disabled_reason, "make an edit selection first");
          break;
        // Of the kinds used in the two tables only Always gets here, and such a row must be
        // enabled even on the idle engine.
        default:
          EXPECT_TRUE(off.enabled);
      }
      EXPECT_TRUE(row->info(selecting).enabled);
    }
  // Refused through execute with the engine's own message, and waived by explicit targets.
  EXPECT_EQ(refusal(idle.execute("clip.edit_lock", Value::object())),
            "`clip.edit_lock` is not available: nothing is selected");
  // clip.clear has its own reason, since files picked in the Clip List can also be its target.
  EXPECT_EQ(refusal(idle.execute("clip.clear", Value::object())),
            "`clip.clear` is not available: select clips or files in the Clip List");
  EXPECT_EQ(refusal(idle.execute("dirizazoza.process", Value::object())),
            "`dirizazoza.process` is not available: nothing is selected");
  // The clips list is empty, yet the command succeeds on the idle engine: naming the parameter at
  // all is what lifts the need for a selection.
  EXPECT_TRUE(idle.execute("clip.gain_nudge_up", Value{{"clips", Value::array()}}));
}

}  // namespace
}  // namespace zadoziv::clip_rows_test
