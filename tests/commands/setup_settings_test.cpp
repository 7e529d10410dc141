// The setup settings kept in the edit state: option switches, click and count-off, MIDI
// setup, audio engine, disk, peripherals, transcription, the timecode and feet+frames
// positions and the sync offsets; answers and stored forms as tables of cases through
// Engine::execute, and every refusal leaving the engine as it was.

#include "commands/handler_util.hpp"
#include "commands/setup.hpp"
#include "setup_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::setup_test {
namespace {

using json::Value;
using setup_test::ok;
using setup_test::refused;

// One command call: the id and the parameters handed to Engine::execute through the fixture's
// ok().
struct Step {
  std::string id;
  Value params;
};

// A case runs on an engine of its own, so cases cannot influence each other and may stand in any
// order. The answer is compared whole, which means that an extra or missing field fails as well as
// a wrong value.
struct Case {
  std::string what;
  std::vector<Step> before;  // run first
  Step step;
  Value answer;
};

// The session has two audio tracks, A and B, and runs at 48 kHz; the disk and hardware answers
// below depend on that.
Engine fresh() { return setup_test::engine_for(setup_test::session_with()); }

// Runs each case's preparing steps, then its main step, and checks the answer together with the
// bookkeeping that the setup settings share. A setting that makes an undo step cannot be tested
// through here.
void run_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e = fresh();
    for (const Step& s : c.before) ok(e, s.id, s.params);
    // Both counters are read after the preparing steps, so that the checks below measure the main
    // step alone.
    const auto journal = e.journal().size();
    const auto revision = e.revision();
    EXPECT_EQ(ok(e, c.step.id, c.step.params), c.answer);
    // Journaled, never an undo step, and the session counts as changed.
    EXPECT_EQ(e.journal().size(), journal + 1);
    // This holds even for a step that alters nothing, such as the cases that pass no parameters
    // and just report the defaults.
    EXPECT_GT(e.revision(), revision);
    // The history is looked at as a whole, so the preparing steps must not have left an undo step
    // either.
    EXPECT_TRUE(e.undo_history().empty());
  }
}

TEST(SetupMoreSettings, OptionSwitches) {
  Engine e = fresh();
  EXPECT_EQ(ok(e, "options.keyboard_lock", Value{{"value", true}}),
            (Value{{"flag", "options.edit_tool_mode_keyboard_lock"}, {"value", true}}));
  EXPECT_TRUE(e.session().edit.flag("options.edit_tool_mode_keyboard_lock"));
  // Without a value the command toggles, so the switch that was just turned on goes off.
  EXPECT_EQ(ok(e, "options.keyboard_lock")["value"], false);
  EXPECT_FALSE(e.session().edit.flag("options.edit_tool_mode_keyboard_lock"));
  // A string value toggles like a missing one.
  EXPECT_EQ(ok(e, "options.midi_thru", Value{{"value", "yes"}})["value"], true);
  // The same call gives true and then false, which shows that "yes" is not read as true.
  EXPECT_EQ(ok(e, "options.midi_thru", Value{{"value", "yes"}})["value"], false);
  // Command id on the left, stored flag on the right. They differ for two rows,
  // marker_target_follows_selection and keyboard_lock, so a flag cannot be derived from the id.
  const std::pair<const char*, const char*> keys[] = {
      {"options.destructive_punch", "options.destructive_punch"},
      {"options.transport_online", "options.transport_online"},
      {"options.dynamic_transport", "options.dynamic_transport"},
      {"options.marker_target_follows_selection", "options.marker_target_follows_first_selected_track"},
      {"options.midi_thru", "options.midi_thru"},
      {"options.auto_spot_clips", "options.auto_spot_clips"},
      {"options.keyboard_lock", "options.edit_tool_mode_keyboard_lock"},
      {"options.calibration_mode", "options.calibration_mode"},
      {"options.midi_live_mode", "options.midi_live_mode"},
      {"options.low_latency_monitoring", "options.low_latency_monitoring"},
  };
  for (auto [id, key] : keys) {
    EXPECT_EQ(ok(e, id, Value{{"value", true}}), (Value{{"flag", key}, {"value", true}})) << id;
    EXPECT_TRUE(e.session().edit.flag(key));
    // Setting an option that is already on still marks the session changed.
    const auto revision = e.revision();
    // The value is the same as before, yet the revision has to rise.
    ok(e, id, Value{{"value", true}});
    EXPECT_GT(e.revision(), revision);
  }
  EXPECT_TRUE(e.undo_history().empty());
}

TEST(SetupMoreSettings, ClickAndCountOff) {
  // Numbers are expected as doubles except countoff_bars, which is a whole number.
  const Value defaults = {{"volume_db", -6.0},    {"accent_note", 84.0},    {"normal_note", 72.0},
                          {"accent_velocity", 127.0}, {"normal_velocity", 100.0}, {"countoff", false},
                          {"countoff_bars", 2},   {"only_during_record", false}};
  // Copies the defaults and replaces the named fields, so every case also checks that the other
  // fields stayed as they were.
  auto with = [&](std::initializer_list<std::pair<const char*, Value>> changes) {
    Value v = defaults;
    for (const auto& [k, x] : changes) v[k] = x;
    return v;
  };
  // Out-of-range numbers are clamped, while values of the wrong type are ignored. Volume ends at
  // -60 and 12, so 20 becomes 12. Bars run from 1 to 16, so 0 becomes 1 and 40 becomes 16, but -2
  // and 2.5 are not accepted as a count and leave the default 2. Unlike in the option switches, a
  // string for a boolean does not toggle.
  const Case cases[] = {
      {"no parameters report the defaults", {}, {"setup.click_countoff", Value::object()}, defaults},
      {"volume clamped up", {}, {"setup.click_countoff", {{"volume_db", 20}}}, with({{"volume_db", 12.0}})},
      {"volume clamped down", {}, {"setup.click_countoff", {{"volume_db", -100}}}, with({{"volume_db", -60.0}})},
      {"velocity at least 1", {}, {"setup.click_countoff", {{"accent_velocity", 0}}}, with({{"accent_velocity", 1.0}})},
      {"notes are not rounded", {}, {"setup.click_countoff", {{"normal_note", 60.5}}}, with({{"normal_note", 60.5}})},
      {"bars 0 become 1", {}, {"setup.click_countoff", {{"countoff_bars", 0}}}, with({{"countoff_bars", 1}})},
      {"bars above 16", {}, {"setup.click_countoff", {{"countoff_bars", 40}}}, with({{"countoff_bars", 16}})},
      {"bars 4", {}, {"setup.click_countoff", {{"countoff_bars", 4}, {"countoff", true}}},
       with({{"countoff_bars", 4}, {"countoff", true}})},
      {"negative and fractional bars ignored", {}, {"setup.click_countoff", {{"countoff_bars", -2}}}, defaults},
      {"fractional bars ignored", {}, {"setup.click_countoff", {{"countoff_bars", 2.5}}}, defaults},
      {"record-only on", {}, {"setup.click_countoff", {{"only_during_record", true}}},
       with({{"only_during_record", true}})},
      {"record-only off removes the flag",
       {{"setup.click_countoff", {{"only_during_record", true}}}},
       {"setup.click_countoff", {{"only_during_record", false}}},
       defaults},
      {"a string changes nothing",
       {{"setup.click_countoff", {{"only_during_record", true}}}},
       {"setup.click_countoff", {{"only_during_record", "no"}, {"volume_db", "loud"}}},
       with({{"only_during_record", true}})},
  };
  run_cases(cases);
  Engine e = fresh();
  // Checks the stored form rather than the answer: numbers go to edit.values and the record-only
  // switch becomes a flag, both under the prefix "click.".
  ok(e, "setup.click_countoff", Value{{"volume_db", 3}, {"only_during_record", true}});
  EXPECT_EQ(e.session().edit.values.at("click.volume_db"), 3.0);
  EXPECT_TRUE(e.session().edit.flag("click.only_during_record"));
}

TEST(SetupMoreSettings, MidiSetup) {
  const std::string long_name(70, 'k');
  const Case cases[] = {
      {"only exact kinds filter", {}, {"setup.midi_input_filter", {{"filter", {"sysex", "SYSEX", 3}}}},
       {{"filtered", {"sysex"}}}},
      {"allow wins over filter", {}, {"setup.midi_input_filter", {{"filter", {"cc", "notes"}}, {"allow", {"cc"}}}},
       {{"filtered", {"notes"}}}},
      {"kinds in their fixed order", {}, {"setup.midi_input_filter", {{"filter", {"realtime", "notes", "program"}}}},
       {{"filtered", {"notes", "program", "realtime"}}}},
      {"device key drops = and trims", {}, {"setup.midi_input_devices", {{"enable", {" Keyboard=1 "}}}},
       {{"enabled", {"Keyboard1"}}}},
      {"disabling by the raw name",
       {{"setup.midi_input_devices", {{"enable", {" Keyboard=1 ", "Pads"}}}}},
       {"setup.midi_input_devices", {{"disable", {"Keyboard=1"}}}},
       {{"enabled", {"Pads"}}}},
      {"control characters dropped, 64 kept, blank skipped", {},
       {"setup.midi_input_devices", {{"enable", {"A\tB\u0085C", long_name, "   "}}}},
       {{"enabled", {"ABC", std::string(64, 'k')}}}},
      {"studio devices in order", {}, {"setup.midi_studio", {{"devices", {"A", "B"}}}}, {{"devices", {"A", "B"}}}},
      {"an empty array removes the studio",
       {{"setup.midi_studio", {{"devices", {"A"}}}}},
       {"setup.midi_studio", {{"devices", Value::array()}}},
       {{"devices", Value::array()}}},
      {"a bar splits a name", {}, {"setup.midi_studio", {{"devices", {"X|Y"}}}}, {{"devices", {"X", "Y"}}}},
      {"beat clock defaults", {}, {"setup.midi_beat_clock", Value::object()},
       {{"enabled", false}, {"offset", 0.0}, {"destination", nullptr}}},
      {"beat clock offset clamped", {},
       {"setup.midi_beat_clock", {{"offset", 2e7}, {"enabled", true}, {"destination", " Port 1 "}}},
       {{"enabled", true}, {"offset", 10'000'000.0}, {"destination", "Port 1"}}},
      {"a blank destination removes it",
       {{"setup.midi_beat_clock", {{"destination", "Port"}}}},
       {"setup.midi_beat_clock", {{"destination", "  "}}},
       {{"enabled", false}, {"offset", 0.0}, {"destination", nullptr}}},
  };
  run_cases(cases);
  // Calls the cleaning function directly: 70 letters and a trailing space come back as the first
  // 64 letters.
  EXPECT_EQ(cmd::setup::device_key(std::string(70, 'k') + " "), std::string(64, 'k'));
}

TEST(SetupMoreSettings, EngineDiskPeripheralsTranscription) {
  // Sample rate and bit depth are constants here because no case below changes them.
  const auto engine_answer = [](Value device, int buffer, bool dc) {
    return Value{{"device", std::move(device)}, {"buffer_size", buffer}, {"sample_rate", 48000},
                 {"bit_depth", "Int24"},        {"delay_compensation", dc}};
  };
  // Buffer sizes are raised to the next power of two and held within 16 to 8192: 257 gives 512,
  // 100 gives 128, 0 gives 16. 256.0 is ignored for being a float, although its value would fit.
  // Both engine commands work on the same settings, but only setup.playback_engine accepts
  // delay_compensation. Peripheral settings are stored by type: a number under values, a string as
  // a "name=text" flag, true as a bare flag. Names lose spaces and punctuation, so "sync lock!"
  // becomes "synclock" and "!!", with nothing left, is skipped.
  const Case cases[] = {
      {"fresh engine settings", {}, {"setup.hardware", Value::object()}, engine_answer(nullptr, 1024, true)},
      {"257 rounds up", {}, {"setup.hardware", {{"buffer_size", 257}}}, engine_answer(nullptr, 512, true)},
      {"100 gives 128", {}, {"setup.hardware", {{"buffer_size", 100}}}, engine_answer(nullptr, 128, true)},
      {"0 gives 16", {}, {"setup.hardware", {{"buffer_size", 0}}}, engine_answer(nullptr, 16, true)},
      {"100000 gives 8192", {}, {"setup.hardware", {{"buffer_size", 100000}}}, engine_answer(nullptr, 8192, true)},
      {"a float and a negative are ignored",
       {{"setup.hardware", {{"buffer_size", 256.0}}}, {"setup.hardware", {{"buffer_size", -64}}}},
       {"setup.hardware", Value::object()},
       engine_answer(nullptr, 1024, true)},
      {"hardware ignores delay compensation", {},
       {"setup.hardware", {{"delay_compensation", false}, {"device", " Built-in "}}},
       engine_answer("Built-in", 1024, true)},
      {"playback engine sets it", {}, {"setup.playback_engine", {{"delay_compensation", false}}},
       engine_answer(nullptr, 1024, false)},
      {"a blank device removes it",
       {{"setup.playback_engine", {{"device", "X"}}}},
       {"setup.playback_engine", {{"device", " "}}},
       engine_answer(nullptr, 1024, true)},
      {"transcription defaults", {}, {"setup.transcription_settings", Value::object()},
       {{"enabled", false}, {"language", "en"}}},
      {"transcription set", {}, {"setup.transcription_settings", {{"enabled", true}, {"language", "de"}}},
       {{"enabled", true}, {"language", "de"}}},
      {"peripherals by type", {},
       {"setup.peripherals", {{"settings", {{"sync lock!", 3}, {"!!", 1}, {"Mode", "fast"}, {"hui", true}}}}},
       {{"values", {{"synclock", 3.0}}}, {"flags", {"peripherals.Mode=fast", "peripherals.hui"}}}},
      {"false and blank remove",
       {{"setup.peripherals", {{"settings", {{"Mode", "fast"}, {"hui", true}}}}}},
       {"setup.peripherals", {{"settings", {{"Mode", " "}, {"hui", false}, {"x", nullptr}}}}},
       {{"values", Value::object()}, {"flags", Value::array()}}},
  };
  run_cases(cases);

  // The calls from here to the refusal build on one another, so their order matters.
  Engine e = fresh();
  const auto a = e.session().tracks[0]->id.value;
  // Without a track the path sets the root, and a track with no folder of its own reports the
  // root.
  const Value disk = ok(e, "setup.disk_allocation", Value{{"path", "/rec"}});
  EXPECT_EQ(disk["root"], "/rec");
  EXPECT_EQ(disk["tracks"][0], (Value{{"track", a}, {"name", "A"}, {"path", "/rec"}}));
  // A track can be addressed by its name, as here, or by its id, as in the next call.
  EXPECT_EQ(ok(e, "setup.disk_allocation", Value{{"track", "A"}, {"path", "/a"}})["tracks"][0]["path"], "/a");
  // A blank path removes the track's own folder, so track A falls back from "/a" to the root
  // "/rec".
  EXPECT_EQ(ok(e, "setup.disk_allocation", Value{{"track", a}, {"path", "   "}})["tracks"][0]["path"], "/rec");
  // A path that is not a string is ignored rather than refused, and the root stays.
  EXPECT_EQ(ok(e, "setup.disk_allocation", Value{{"path", 5}})["root"], "/rec");
  refused(e, "setup.disk_allocation", Value{{"track", "Nope"}, {"path", "/x"}},
          "bad parameters for `setup.disk_allocation`: no track named `Nope`");
  // A second engine is needed to see the default root, since the first one has had its root
  // changed.
  Engine m = fresh();
  EXPECT_EQ(ok(m, "setup.disk_allocation", Value::object()),
            (Value{{"root", "Audio Files"},
                   {"tracks", {{{"track", m.session().tracks[0]->id.value}, {"name", "A"}, {"path", "Audio Files"}},
                               {{"track", m.session().tracks[1]->id.value}, {"name", "B"}, {"path", "Audio Files"}}}}}));
}

TEST(SetupMoreSettings, MidiTrackFolderIsKeptButNotListed) {
  session::Session s = setup_test::session_with();
  const auto keys = *s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "Keys");
  Engine e = setup_test::engine_for(std::move(s));
  // The answer still lists the two audio tracks alone, although the command accepted the MIDI
  // track by name.
  const Value out = ok(e, "setup.disk_allocation", Value{{"track", "Keys"}, {"path", "/midi"}});
  EXPECT_EQ(out["tracks"].size(), 2u);
  // The folder is kept as text under "disk.track." followed by the track's id, so it can only be
  // seen by reading the edit state.
  EXPECT_EQ(cmd::handler_util::text(e.session().edit, "disk.track." + ids::to_string(keys)), "/midi");
}

TEST(SetupMoreSettings, TimecodeAndFeetFrames) {
  session::Session s = setup_test::session_with();
  s.frame_rate = timecode::FrameRate::Fps25;
  s.edit.selection = {480'000, 500'000};
  Engine e = setup_test::engine_for(std::move(s));
  // One hour is 3600 * 48,000 = 172,800,000 samples. The given timecode belongs to the selection
  // start at 480,000, so the session's start lies that much earlier, at 172,320,000.
  EXPECT_EQ(ok(e, "setup.current_timecode", Value{{"timecode", "01:00:00:00"}}),
            (Value{{"timecode_start", 172'320'000}, {"at", 480'000}}));
  EXPECT_EQ(e.session().timecode_start, 172'320'000);
  // Unlike the other settings in these tests, this one is an undo step. The size is asserted
  // because the next line reads the first entry.
  ASSERT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.undo_history()[0].label, "Current Timecode Position");

  // 29.97 drop frame at 48 kHz: 01:00:00;00 is frame 107,892 of 1601.6 samples each.
  session::Session df = setup_test::session_with();
  df.frame_rate = timecode::FrameRate::Fps29_97Drop;
  df.edit.selection = {12'345, 12'345};
  Engine d = setup_test::engine_for(std::move(df));
  // An hour has 108,000 frame numbers at 30 per second, of which 108 are skipped: two in each
  // minute except every tenth. The remaining 107,892 frames make 172,799,827.2 samples, rounded
  // once at the end to 172,799,827; less 12,345 that is 172,787,482. Rounding the frame length
  // first would drift away from this.
  EXPECT_EQ(ok(d, "setup.current_timecode", Value{{"timecode", "01:00:00;00"}})["timecode_start"],
            std::llround(107'892 * 1601.6) - 12'345);

  // A selection before 0 counts as 0.
  session::Session neg = setup_test::session_with();
  neg.frame_rate = timecode::FrameRate::Fps25;
  neg.edit.selection = {-5000, 100};
  Engine n = setup_test::engine_for(std::move(neg));
  // One second is 48,000 samples, and as the position counts as 0, nothing is subtracted. Using
  // -5000 as it stands would give 53,000.
  EXPECT_EQ(ok(n, "setup.current_timecode", Value{{"timecode", "00:00:01:00"}}),
            (Value{{"timecode_start", 48'000}, {"at", 0}}));
  // A foot has 16 frames, so 12+08 is 12 * 16 + 8 = 200, and at position 0 the start is the same
  // number.
  EXPECT_EQ(ok(n, "setup.current_feet_frames", Value{{"feet_frames", "12+08"}}), (Value{{"feet_frames_start", 200}}));

  // At 480,000 samples and 25 fps, 250 frames have passed.
  EXPECT_EQ(ok(e, "setup.current_feet_frames", Value{{"feet_frames", "12+08"}}), (Value{{"feet_frames_start", -50}}));
  // 480,000 / 1920 = 250 frames lie before the selection, so the start is 200 - 250 = -50. A
  // negative start is valid and is not clamped.
  EXPECT_EQ(e.session().edit.values.at("feet_frames.start"), -50.0);
  EXPECT_EQ(ok(e, "setup.current_feet_frames", Value{{"feet_frames", " 12 + 08 "}})["feet_frames_start"], -50);
  // Still the one step from the timecode command: feet and frames are kept in the edit state
  // without an undo step.
  EXPECT_EQ(e.undo_history().size(), 1u);

  // The text is split at the first plus, so "1+2+3" has the frames part "2+3" and fails there.
  // Text that does not parse is told apart from a number out of range: "-1" and 10000001 parse and
  // break the range, while the twenty nines do not fit a 64-bit integer and count as bad feet.
  const std::pair<Value, std::string> refusals[] = {
      {Value::object(), "`feet_frames` required (F+FF)"},
      {Value{{"feet_frames", 12}}, "`feet_frames` required (F+FF)"},
      {Value{{"feet_frames", "12+16"}}, "feet must be 0.. and frames 0..15"},
      {Value{{"feet_frames", "-1+0"}}, "feet must be 0.. and frames 0..15"},
      {Value{{"feet_frames", "10000001+0"}}, "feet must be 0.. and frames 0..15"},
      {Value{{"feet_frames", "12+"}}, "bad frames"},
      {Value{{"feet_frames", "+08"}}, "bad feet"},
      {Value{{"feet_frames", "1208"}}, "use F+FF, e.g. 12+08"},
      {Value{{"feet_frames", "1+2+3"}}, "bad frames"},
      {Value{{"feet_frames", "1x+2"}}, "bad feet"},
      {Value{{"feet_frames", "99999999999999999999+2"}}, "bad feet"},
  };
  for (const auto& [params, text] : refusals)
    refused(e, "setup.current_feet_frames", params, "bad parameters for `setup.current_feet_frames`: " + text);
  refused(e, "setup.current_timecode", Value::object(),
          "bad parameters for `setup.current_timecode`: `timecode` required (HH:MM:SS:FF)");
  refused(e, "setup.current_timecode", Value{{"timecode", 5}},
          "bad parameters for `setup.current_timecode`: `timecode` required (HH:MM:SS:FF)");
  // The expected text is taken from the parser itself, so the test checks that the command passes
  // the parser's message on without repeating its wording here.
  const auto parse_error = timecode::Timecode::parse("1:2:3:4:5");
  // error() may be read only when parsing has failed, so this must stop the test otherwise.
  ASSERT_FALSE(parse_error);
  refused(e, "setup.current_timecode", Value{{"timecode", "1:2:3:4:5"}},
          "bad parameters for `setup.current_timecode`: " + parse_error.error().to_string());
}

TEST(SetupMoreSettings, SyncOffsets) {
  session::Session s = setup_test::session_with();
  s.frame_rate = timecode::FrameRate::Fps25;
  Engine e = setup_test::engine_for(std::move(s));
  // At 48 kHz and 25 fps a frame is 1920 samples, so 2 frames are 3840. The offset is stored in
  // samples.
  EXPECT_EQ(ok(e, "setup.video_sync_offset", Value{{"frames", 2}}), (Value{{"samples", 3840}, {"frames", 2.0}}));
  EXPECT_EQ(e.session().edit.values.at("video.sync_offset"), 3840.0);
  // Frames are clamped to 10,000 before they are converted, which gives 19,200,000 samples.
  EXPECT_EQ(ok(e, "setup.video_sync_offset", Value{{"frames", 20000}})["samples"], 10'000 * 1920);
  // The limit for samples, 172,800,000, equals 3600 seconds at this rate and applies in both
  // directions.
  EXPECT_EQ(ok(e, "setup.external_timecode_offset", Value{{"samples", 1e12}})["samples"], 172'800'000);
  EXPECT_EQ(ok(e, "setup.external_timecode_offset", Value{{"samples", -1e12}})["samples"], -172'800'000);
  // When both are given, frames win and the 7 samples are ignored: -1.5 * 1920 = -2880. Fractions
  // of a frame are allowed.
  EXPECT_EQ(ok(e, "setup.external_timecode_offset", Value{{"frames", -1.5}, {"samples", 7}}),
            (Value{{"samples", -2880}, {"frames", -1.5}}));
  const auto revision = e.revision();
  // With no parameters the offset is only reported, yet the call is journaled and raises the
  // revision.
  EXPECT_EQ(ok(e, "setup.external_timecode_offset", Value::object()), (Value{{"samples", -2880}, {"frames", -1.5}}));
  EXPECT_GT(e.revision(), revision);
  // One entry for each of the six commands above, including the clamped ones and the one that only
  // reports.
  EXPECT_EQ(e.journal().size(), 6u);
  EXPECT_TRUE(e.undo_history().empty());
  Engine f = fresh();
  // The fixture's own frame rate gives 1600 samples a frame. 100.5 is rounded to 101 first, and
  // the frames in the answer come from the rounded value, not from 100.5.
  EXPECT_EQ(ok(f, "setup.external_timecode_offset", Value{{"samples", 100.5}}),
            (Value{{"samples", 101}, {"frames", 101.0 / 1600.0}}));
}

}  // namespace
}  // namespace zadoziv::setup_test
