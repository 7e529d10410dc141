// The display switches, the extra ruler commands and the flag query through
// Engine::execute.

#include "commands/view_flags.hpp"
#include "setup_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::setup_test {
namespace {

using L = std::vector<std::string>;

TEST(ViewFlags, SwitchesChoicesAndGroups) {
  Engine e = engine_for(session_with());
  const auto rev = e.revision();
  // The flag is on in a fresh session, so the first call without `value` turns it off.
  EXPECT_EQ(ok(e, "view.clip_name"), (Value{{"flag", "view.clip.name"}, {"value", false}}));
  EXPECT_EQ(ok(e, "view.clip_name"), (Value{{"flag", "view.clip.name"}, {"value", true}}));
  EXPECT_EQ(ok(e, "view.clip_name", Value{{"value", true}}), (Value{{"flag", "view.clip.name"}, {"value", true}}));
  EXPECT_EQ(ok(e, "view.clip_name", Value{{"value", "off"}}), (Value{{"flag", "view.clip.name"}, {"value", false}}));
  // All four calls count, including the third, which set the flag to the value it already had.
  EXPECT_EQ(e.revision(), rev + 4);

  // A choice ignores `value`: even with false it is switched on, and the other member of its group
  // is cleared. Power and peak are therefore not on together.
  EXPECT_EQ(ok(e, "view.waveform_power", Value{{"value", false}}), (Value{{"flag", "waveform.power"}, {"value", true}}));
  EXPECT_FALSE(e.session().edit.flag("waveform.peak"));
  EXPECT_EQ(ok(e, "view.waveform_peak"), (Value{{"flag", "waveform.peak"}, {"value", true}}));
  EXPECT_FALSE(e.session().edit.flag("waveform.power"));

  ok(e, "view.clip_time_current");
  ok(e, "view.clip_time_user");
  // Gathers the keys under the group's prefix; just the choice made last may remain.
  L times;
  for (const auto& f : e.session().edit.flags)
    if (f.starts_with("view.clip.time.")) times.push_back(f);
  EXPECT_EQ(times, (L{"view.clip.time.user"}));

  // A group command also ignores `value`: view.edit_all switches its 14 flags on although false
  // was passed.
  const Value all = ok(e, "view.edit_all", Value{{"value", false}});
  EXPECT_EQ(all["value"], true);
  EXPECT_EQ(all["flags"].size(), 14u);
  EXPECT_TRUE(e.session().edit.flag("edit_view.track_number"));
  // The flag was just switched on by the group, so a plain toggle turns it off.
  EXPECT_EQ(ok(e, "view.track_number"), (Value{{"flag", "edit_view.track_number"}, {"value", false}}));
  const Value minimal = ok(e, "view.edit_minimal");
  EXPECT_EQ(minimal["value"], false);
  // `flags` in the answer names the keys the command wrote, not those now on, so both commands
  // return the same list.
  EXPECT_EQ(minimal["flags"], all["flags"]);
  for (const auto& f : e.session().edit.flags) EXPECT_FALSE(f.starts_with("edit_view.")) << f;

  const Value sends = ok(e, "view.expanded_sends_all");
  EXPECT_EQ(sends, (Value{{"flags", L{"expanded_send.a", "expanded_send.b", "expanded_send.c", "expanded_send.d",
                                      "expanded_send.e", "expanded_send.f", "expanded_send.g", "expanded_send.h",
                                      "expanded_send.i", "expanded_send.j"}},
                          {"value", true}}));
  // A member of the group can still be toggled alone afterwards.
  EXPECT_EQ(ok(e, "view.expanded_send_c"), (Value{{"flag", "expanded_send.c"}, {"value", false}}));
  EXPECT_TRUE(e.undo_history().empty());
}

TEST(ViewFlags, EverySwitchTogglesItsOwnKeyOnly) {
  for (const auto& row : cmd::view_flags::flag_rows()) {
    // Choices and groups change other keys as well, so the rule of one key per command holds just
    // for switches.
    if (row.kind != cmd::view_flags::FlagKind::Switch) continue;
    Engine e = engine_for(session_with());
    // This has to be a copy: it is edited below into the expected set, while the command changes
    // the session's own set.
    auto flags = e.session().edit.flags;
    const bool was = flags.contains(row.key);
    EXPECT_EQ(ok(e, row.id), (Value{{"flag", row.key}, {"value", !was}}));
    // `was` guarantees that find succeeds; erasing the end iterator would be undefined.
    if (was) flags.erase(flags.find(row.key));
    else flags.emplace(row.key);
    EXPECT_EQ(e.session().edit.flags, flags) << row.id;
  }
}

TEST(ViewFlags, Query) {
  Engine e = engine_for(session_with());
  const auto rev = e.revision();
  // The prefix filters the flags alone; the rulers are returned in full.
  EXPECT_EQ(ok(e, "view.flags", Value{{"prefix", "view.clip."}}),
            (Value{{"flags", L{"view.clip.gain_line", "view.clip.name", "view.clip.overlap_shadows"}},
                   {"rulers", L{"bars_beats", "min_secs", "tempo", "meter", "markers"}}}));
  ok(e, "options.click");
  ok(e, "video.online");
  const auto journal = e.journal().size();
  // A prefix that is not a string is ignored, and so are parameters that are not an object; both
  // return every flag.
  const Value all = ok(e, "view.flags", Value{{"prefix", 7}});
  EXPECT_EQ(all["flags"], (L{"video.offline", "view.clip.gain_line", "view.clip.name", "view.clip.overlap_shadows",
                             "view.marker.ruler_lines", "waveform.peak"}));
  EXPECT_EQ(ok(e, "view.flags", Value("x")), all);
  // The two revisions come from options.click and video.online; the three queries add none, and no
  // journal entry after the count was taken.
  EXPECT_EQ(e.revision(), rev + 2);
  EXPECT_EQ(e.journal().size(), journal);
}

TEST(ViewRulers, ExtraRulersAndSets) {
  Engine e = engine_for(session_with());
  // With some marker rulers still hidden, the command shows all five. Called again with all of
  // them visible, it hides all five, including "markers", which was there at the start.
  EXPECT_EQ(ok(e, "view.ruler_all_markers"), (Value{{"rulers", L{"bars_beats", "min_secs", "tempo", "meter", "markers",
                                                                  "markers2", "markers3", "markers4", "markers5"}}}));
  EXPECT_EQ(ok(e, "view.ruler_all_markers"), (Value{{"rulers", L{"bars_beats", "min_secs", "tempo", "meter"}}}));
  // Hiding a ruler that is not shown is accepted and leaves the list alone.
  EXPECT_EQ(ok(e, "view.ruler_timecode2", Value{{"visible", false}}), (Value{{"ruler", "timecode2"}, {"visible", false}}));
  EXPECT_EQ(ok(e, "view.ruler_timecode2", Value{{"visible", 1}}), (Value{{"ruler", "timecode2"}, {"visible", true}}));
  // A ruler that is shown takes its place in the fixed order, here between min_secs and tempo, and
  // is not appended.
  EXPECT_EQ(e.session().edit.rulers, (L{"bars_beats", "min_secs", "timecode2", "tempo", "meter"}));
  // The counter must be set first: the minimal set consists of the main counter's ruler and the
  // markers.
  ok(e, "view.main_counter", Value{{"format", "timecode"}});
  EXPECT_EQ(ok(e, "view.ruler_minimal"), (Value{{"rulers", L{"timecode", "markers"}}}));
  // Shows the full set of 15 rulers in its fixed order, although `visible` is false.
  EXPECT_EQ(ok(e, "view.ruler_all", Value{{"visible", false}}),
            (Value{{"rulers", L{"bars_beats", "min_secs", "timecode", "timecode2", "feet_frames", "samples", "tempo",
                                "meter", "key", "chords", "markers", "markers2", "markers3", "markers4",
                                "markers5"}}}));
}

TEST(ViewRulers, DuplicatesAndForeignIds) {
  session::Session s = session_with();
  // "tempo" stands twice and "odd" is no known ruler, as a stored session might hold them.
  s.edit.rulers = {"tempo", "bars_beats", "tempo", "odd"};
  Engine e = engine_for(std::move(s));
  // Hiding another ruler and the basic switch keep both copies.
  ok(e, "view.ruler_markers4", Value{{"visible", false}});
  // The basic switch sorts ids it does not know to the front, so "odd" leads, and it keeps both
  // copies of "tempo".
  ok(e, "view.ruler", Value{{"ruler", "samples"}});
  EXPECT_EQ(e.session().edit.rulers, (L{"odd", "bars_beats", "samples", "tempo", "tempo"}));
  // Showing through the full order drops the second copy and sorts foreign ids last.
  ok(e, "view.ruler_markers4");
  EXPECT_EQ(e.session().edit.rulers, (L{"bars_beats", "samples", "tempo", "markers4", "odd"}));
}

}  // namespace
}  // namespace zadoziv::setup_test
