// The table's own rows "edit.tab" and "edit.copy_audio_as_midi": texts, flags, checks,
// their places in the assembled table, and availability by its reason.

#include "commands/rows.hpp"
#include "tab_fixture.hpp"

#include <gtest/gtest.h>

namespace zadoziv::tab_test {
namespace {

TEST(TabAudioMidiRows, TextsFlagsAndChecks) {
  const auto tab = cmd::rows::edit_tab();
  ASSERT_EQ(tab.size(), 1u);
  EXPECT_EQ(tab[0].id, "edit.tab");
  EXPECT_EQ(tab[0].label, "Tab");
  EXPECT_EQ(tab[0].shortcut, std::nullopt);
  EXPECT_TRUE(tab[0].menu.empty());
  EXPECT_EQ(tab[0].params, "{back?: bool, extend?: bool (extend the selection)}");
  EXPECT_EQ(cmd::flag_kind(tab[0]), cmd::FlagKind::JournalOnly);
  EXPECT_EQ(cmd::check_kind(tab[0].available), cmd::CheckKind::Always);
  EXPECT_TRUE(tab[0].run);

  const auto midi = cmd::rows::copy_audio_as_midi();
  ASSERT_EQ(midi.size(), 1u);
  EXPECT_EQ(midi[0].id, "edit.copy_audio_as_midi");
  EXPECT_EQ(midi[0].label, "Audio as MIDI");
  EXPECT_EQ(midi[0].shortcut, std::nullopt);
  EXPECT_EQ(midi[0].menu, (std::vector<std::string_view>{"Edit", "Copy Special"}));
  EXPECT_EQ(midi[0].params, "{track?, start?, end?} — monophonic pitch tracking of the selected audio");
  EXPECT_EQ(cmd::flag_kind(midi[0]), cmd::FlagKind::JournalOnly);
  EXPECT_EQ(cmd::check_kind(midi[0].available), cmd::CheckKind::HasRange);
  EXPECT_TRUE(midi[0].run);
}

TEST(TabAudioMidiRows, StepsElevenAndFifteenSitInTheirPlaces) {
  for (const cmd::AssemblyStep& step : cmd::assembly()) {
    if (step.number == 11 || step.number == 15) {
      EXPECT_TRUE(step.present) << step.number;
    }
  }
  const auto table = cmd::command_specs();
  const auto pos = [&](std::string_view id) {
    const auto* row = cmd::find(table, id);
    EXPECT_NE(row, nullptr) << id;
    return row ? row - table.data() : -1;
  };
  // Step 11 follows the transport list (step 10) and precedes the query list (12); step
  // 15 follows "dirizazoza.process" (14) and precedes the MIDI list (16).
  EXPECT_EQ(pos("edit.tab"), pos("transport.status") + 1);
  EXPECT_EQ(pos("session.inspect"), pos("edit.tab") + 1);
  EXPECT_EQ(pos("edit.copy_audio_as_midi"), pos("dirizazoza.process") + 1);
  EXPECT_EQ(pos("midi.notes"), pos("edit.copy_audio_as_midi") + 1);
}

TEST(TabAudioMidiRows, AvailabilityByItsReason) {
  session::Session s = clip_session();
  Engine idle = engine_for(s);
  // A selected track with an empty selection is not enough; a range on a selected track or
  // a selected clip is.
  s.edit.selected_tracks = {track_named(idle, "Audio 1").id};
  s.edit.selection = {500, 500};
  const Engine point = engine_for(s);
  s.edit.selection = {500, 900};
  const Engine range = engine_for(s);
  s.edit.selected_tracks.clear();
  const Engine untracked = engine_for(s);
  s.edit.selected_clips = {ids::ClipId{id_of(idle, "A")}};
  const Engine clip = engine_for(s);
  constexpr std::string_view kNoRange = "make an edit selection first";
  const testing::Availability cases[] = {
      {&idle, "edit.tab", std::nullopt},
      {&idle, "edit.copy_audio_as_midi", kNoRange},
      {&point, "edit.copy_audio_as_midi", kNoRange},
      {&range, "edit.copy_audio_as_midi", std::nullopt},
      {&untracked, "edit.copy_audio_as_midi", kNoRange},
      {&clip, "edit.copy_audio_as_midi", std::nullopt},
  };
  testing::expect_availability(cases);

  // Refused through execute with the engine's message; explicit targets waive the check.
  EXPECT_EQ(refusal(idle.execute("edit.copy_audio_as_midi", Value::object())),
            "`edit.copy_audio_as_midi` is not available: make an edit selection first");
  const auto out = idle.execute("edit.copy_audio_as_midi", Value{{"track", "Audio 1"}, {"start", 0}, {"end", 4800}});
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ((*out)["length"], 4800);
}

}  // namespace
}  // namespace zadoziv::tab_test
