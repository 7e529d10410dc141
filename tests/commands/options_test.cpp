// The option commands through Engine::execute: switches, record modes, the text options,
// pre- and post-roll, session setup, preferences and the reset of the edit state.

#include "setup_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::setup_test {
namespace {

// Checks the commands that change the edit state and the session setup, and what they leave
// behind. The switches count as changes and go into the journal but make no undo step, while
// `setup.session` makes one even when nothing changes, and `setup.preferences` just reads. Odd
// parameters are treated differently from command to command: switches toggle, some options fall
// back to a default, and others refuse with a message that names the command. Tables that depend
// on a starting value build a new engine for each row.
TEST(Options, SwitchesTakeABooleanAndOtherwiseToggle) {
  Engine e = engine_for(session_with());
  const auto rev = e.revision();
  EXPECT_EQ(ok(e, "options.loop_playback", Value{{"value", "yes"}}), (Value{{"value", true}}));
  EXPECT_EQ(ok(e, "options.loop_playback", Value{{"value", false}}), (Value{{"value", false}}));
  EXPECT_EQ(ok(e, "options.loop_playback", Value{{"value", false}}), (Value{{"value", false}}));
  EXPECT_EQ(e.revision(), rev + 3);  // each call counts as a change
  // An array holds no `value`, so it acts like missing parameters and toggles the option off.
  EXPECT_EQ(ok(e, "options.delay_compensation", Value::array()), (Value{{"value", false}}));  // default on
  EXPECT_EQ(ok(e, "options.countoff", Value{{"value", nullptr}}), (Value{{"value", true}}));
  EXPECT_TRUE(e.session().edit.countoff);
  EXPECT_FALSE(e.session().edit.delay_compensation);
  EXPECT_TRUE(e.undo_history().empty());
  // Three loop calls, one for delay compensation and one for the countoff make five entries,
  // although there is no step to undo.
  EXPECT_EQ(e.journal().size(), 5u);
}

TEST(Options, RecordModesShareOneField) {
  struct Case {
    std::string start, id;
    Value params;
    std::string want;
  };
  // An option that is on turns off to `normal`; one that is off takes the field over, whatever it
  // held. The value false gives `normal` even when the other mode was set, and the number 1 is no
  // boolean, so it toggles. The stored text is compared exactly: `Destructive` does not count as
  // on, so the toggle switches it on.
  const Case cases[] = {
      {"razerazazu", "options.razerazazu", Value::object(), "normal"},
      {"destructive", "options.razerazazu", Value::object(), "razerazazu"},
      {"razerazazu", "options.destructive_record", Value{{"value", false}}, "normal"},
      {"normal", "options.destructive_record", Value{{"value", true}}, "destructive"},
      {"destructive", "options.destructive_record", Value{{"value", 1}}, "normal"},
      {"Destructive", "options.destructive_record", Value::object(), "destructive"},
  };
  for (const auto& c : cases) {
    session::Session s = session_with();
    s.edit.record_mode = c.start;
    Engine e = engine_for(std::move(s));
    EXPECT_EQ(ok(e, c.id, c.params), (Value{{"record_mode", c.want}})) << c.start << " " << c.id;
    EXPECT_FALSE(e.session().edit.rudevavivu);
  }
}

TEST(Options, TextOptions) {
  Engine e = engine_for(session_with());
  EXPECT_EQ(ok(e, "options.scrolling", Value{{"mode", "after_playback"}}), (Value{{"mode", "after_playback"}}));
  // Taking the requests empties the queue, so the check after the loop shows that a refused mode
  // asks the player for nothing.
  EXPECT_EQ(e.take_requests(), std::vector{PlayerRequest::of(PlayerRequest::Code::ScrollingChanged)});
  for (const Value& p : {Value{{"mode", "Page"}}, Value::object(), Value{{"mode", 3}}, Value("page")})
    refused(e, "options.scrolling", p, "bad parameters for `options.scrolling`: unknown mode");
  EXPECT_TRUE(e.requests().empty());
  EXPECT_EQ(e.session().edit.scrolling, "after_playback");

  EXPECT_EQ(ok(e, "options.solo_mode", Value::object()), (Value{{"mode", "sip"}}));
  EXPECT_EQ(ok(e, "options.solo_mode", Value{{"mode", "afl"}, {"xor", true}}), (Value{{"mode", "afl+xor"}}));
  // Unlike the scrolling mode, this text is not held against a list of known modes. Only a boolean
  // `xor` adds `+xor`, and `latch` leaves no mark in the answer.
  EXPECT_EQ(ok(e, "options.solo_mode", Value{{"mode", "odd"}, {"xor", "true"}, {"latch", true}}),
            (Value{{"mode", "odd"}}));
  EXPECT_EQ(ok(e, "options.solo_mode", Value{{"mode", ""}}), (Value{{"mode", ""}}));

  EXPECT_EQ(ok(e, "options.keyboard_focus", Value::object()), (Value{{"focus", "none"}}));
  EXPECT_EQ(ok(e, "options.keyboard_focus", Value{{"focus", "clips"}}), (Value{{"focus", "clips"}}));
  // A focus that is missing or not text is not refused: {} answers `none` on the new session, and
  // 5 answers `commands` after `clips`. A text has to match a known focus exactly, capitals
  // included.
  EXPECT_EQ(ok(e, "options.keyboard_focus", Value{{"focus", 5}}), (Value{{"focus", "commands"}}));
  refused(e, "options.keyboard_focus", Value{{"focus", "Clips"}},
          "bad parameters for `options.keyboard_focus`: unknown focus `Clips`");
}

TEST(Options, PreAndPostRoll) {
  struct Case {
    Value params;
    std::int64_t want;
  };
  // A missing or negative length gives 0, and seconds are multiplied by the session's 48000
  // samples: 0.5 becomes 24000. A fraction of a sample is rounded, 1000.5 to 1001, and a huge
  // length is held at 2 to the power of 40.
  const Case cases[] = {{Value::object(), 0},
                        {Value{{"length", -5}}, 0},
                        {Value{{"length", {{"seconds", 1}}}}, 48000},
                        {Value{{"length", 1000.5}}, 1001},
                        {Value{{"length", {{"seconds", 0.5}}}}, 24000},
                        {Value{{"length", 1e300}}, std::int64_t{1} << 40}};
  for (const auto& c : cases) {
    Engine e = engine_for(session_with());
    EXPECT_EQ(ok(e, "options.pre_roll", c.params), (Value{{"pre_roll", c.want}})) << c.params.dump();
    EXPECT_EQ(ok(e, "options.post_roll", c.params), (Value{{"post_roll", c.want}}));
    EXPECT_EQ(e.session().edit.pre_roll, c.want);
  }
  Engine e = engine_for(session_with());
  // Text is read as a time position, so an unreadable one gives a parse error. A boolean has the
  // wrong type and gets the message that lists the accepted forms.
  refused(e, "options.pre_roll", Value{{"length", "soon"}},
          "bad parameters for `options.pre_roll`: cannot parse position `soon`");
  refused(e, "options.post_roll", Value{{"length", true}},
          "bad parameters for `options.post_roll`: `length` must be samples, {seconds}, or a time string");
}

TEST(Options, SessionSetupReadsEverythingBeforeWriting) {
  struct Case {
    Value params;
    std::string rate, depth;
  };
  // The rate is matched in any capitals and answered in its own spelling; a rate given as a number
  // is passed over, so 25 leaves the 30. The depth may be a number or text, and for Float32 it is
  // enough that the text begins with 32, as `320` shows.
  const Case cases[] = {
      {Value{{"frame_rate", "29.97 drop"}}, "29.97 Drop", "Int24"},
      {Value{{"frame_rate", 25}}, "30", "Int24"},
      {Value{{"bit_depth", 24}}, "30", "Int24"},
      {Value{{"bit_depth", "16"}}, "30", "Int16"},
      {Value{{"bit_depth", "32F"}}, "30", "Float32"},
      {Value{{"bit_depth", "320"}}, "30", "Float32"},
      {Value{{"bit_depth", 32}}, "30", "Float32"},
      {Value{{"frame_rate", "119.88"}, {"bit_depth", "16"}}, "119.88", "Int16"},
      {Value{{"frame_rate", "24"}, {"bit_depth", "32float"}}, "24", "Float32"},
  };
  for (const auto& c : cases) {
    Engine e = engine_for(session_with());
    EXPECT_EQ(ok(e, "setup.session", c.params),
              (Value{{"bit_depth", c.depth}, {"frame_rate", c.rate}, {"sample_rate", 48000}}))
        << c.params.dump();
  }
  Engine e = engine_for(session_with());
  // A bad depth is refused where a rate of the wrong type is ignored, and null counts as bad. For
  // 16 and 24 the whole text must match, so `24f` fails, and so does the floating-point number
  // 24.0.
  for (const Value& depth : {Value("8"), Value(nullptr), Value("24f"), Value(24.0), Value("3"), Value("\"16\"")})
    refused(e, "setup.session", Value{{"bit_depth", depth}, {"name", "New"}},
            "bad parameters for `setup.session`: bit_depth must be 16, 24 or 32f");
  refused(e, "setup.session", Value{{"frame_rate", "31"}, {"name", "New"}},
          "bad parameters for `setup.session`: unknown frame rate");
  refused(e, "setup.session", Value{{"timecode_start", "later"}, {"name", "New"}},
          "bad parameters for `setup.session`: cannot parse position `later`");
  // The refused calls all carried the name `New` too. That the old name is still there shows that
  // nothing is written before the other fields have been read.
  EXPECT_EQ(e.session().name, "Setup");

  // {} changes nothing but is still an undo step; the name is taken as it is.
  ASSERT_TRUE(e.execute("setup.session", Value::object()));
  // An assertion, because without a step the next line would have no last entry to look at.
  ASSERT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.undo_history().back().label, "Session");
  ok(e, "setup.session", Value{{"name", "  "}, {"timecode_start", {{"seconds", 3600}}}});
  EXPECT_EQ(e.session().name, "  ");
  EXPECT_EQ(e.session().timecode_start, 3600 * 48000);
}

TEST(Options, PreferencesReportTheEditStateAndChangeNothing) {
  Engine e = engine_for(session_with());
  const auto rev = e.revision();
  const Value got = ok(e, "setup.preferences");
  EXPECT_EQ(e.revision(), rev);
  EXPECT_FALSE(e.modified());
  // The expected answer is built from the engine's own edit state, so it follows the defaults
  // instead of repeating them here.
  Value want = json::to_value(e.session().edit);
  json::sort_keys(want);
  EXPECT_EQ(got, (Value{{"edit", want}}));
  EXPECT_EQ(got["edit"]["scrolling"], "page");
}

TEST(Options, ResetKeepsSelectionAndTheDataOfOtherAreas) {
  session::Session s = session_with();
  // A reference into `s`, to be used only before `s` is moved into the engine.
  auto& edit = s.edit;
  edit.selected_tracks = {s.tracks[0]->id};
  edit.selection = {100, 200};
  edit.playhead = 150;
  edit.scrolling = "none";
  edit.rulers = {"samples"};
  edit.zoom.samples_per_px = 4;
  // Flags are told apart by their names: those of the views, waveforms, sends and grid go, while
  // those of the click, playlist targets, video and MIDI thru stay.
  edit.flags = {"view.clip.rating", "edit_view.io", "waveform.power", "expanded_send.c", "edit.snap_to_grid",
                "click.only_during_record", "playlist.target.7", "video.offline", "options.midi_thru=on"};
  // The same split holds for the numbers: the click volume and the feet and frames start stay, the
  // view value and the nudge count go.
  edit.values = {{"view.something", 1.0}, {"click.volume_db", -6.0}, {"feet_frames.start", 12.0},
                 {"edit.nudge_count", 3.0}};
  Engine e = engine_for(std::move(s));
  EXPECT_EQ(ok(e, "setup.reset_edit_state"), Value::object());
  const auto& got = e.session().edit;
  // Starts from the defaults and adds just what survives. Comparing the whole struct then also
  // catches a field that the reset leaves behind, such as the zoom or the rulers.
  session::EditState want;
  want.selected_tracks = {e.session().tracks[0]->id};
  want.selection = {100, 200};
  for (const char* kept : {"click.only_during_record", "playlist.target.7", "video.offline", "options.midi_thru=on"})
    want.flags.insert(kept);
  want.values = {{"click.volume_db", -6.0}, {"feet_frames.start", 12.0}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.playhead, 0);
  EXPECT_TRUE(e.undo_history().empty());
}

}  // namespace
}  // namespace zadoziv::setup_test
