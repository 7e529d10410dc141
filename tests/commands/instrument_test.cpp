// The instrument and sampler rows of the command table, and the instrument commands
// through Engine::execute: the rows' texts, flags and availability, every refusal with
// its text and the engine left as it was, and the inserts the commands build.

#include "dsp/info.hpp"
#include "dsp/plugins/builtins.hpp"
#include "commands/table.hpp"
#include "instrument_fixture.hpp"

#include <algorithm>

namespace zadoziv::instrument_test {
namespace {


// The first row is found by position, right after "mix.insert_state", and the other three must
// follow in this order, so a row put between them or a swap fails here even when each row is right
// in itself. Each must also have no shortcut and no menu entry, be journaled with undo, need a
// selection and have a handler.
TEST(InstrumentRows, TheFourRowsStandInTheTableWithTheirHandlers) {
  struct Want {
    std::string_view id, label;
  };
  const Want rows[] = {{"mix.instrument", "Set Instrument"},
                       {"mix.instrument_param", "Set Instrument Parameter"},
                       {"mix.sampler_load", "Load Sampler Sample"},
                       {"mix.sampler_clear", "Clear Sampler Sample"}};
  const cmd::CommandTable table = cmd::command_specs();
  // The instrument rows follow "mix.insert_state", the sampler rows follow them.
  const auto at = std::find_if(table.begin(), table.end(), [](const cmd::CommandSpec& r) { return r.id == "mix.insert_state"; });
  ASSERT_NE(at, table.end());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].id);
    // With i = 3 the row read lies four past `at`. The bound is checked first, because indexing
    // the iterator beyond the end of a table that stops early would be undefined.
    ASSERT_LT(static_cast<std::size_t>(at - table.begin()) + 1 + i, table.size());
    const cmd::CommandSpec& row = at[1 + static_cast<std::ptrdiff_t>(i)];
    EXPECT_EQ(row.id, rows[i].id);
    EXPECT_EQ(row.label, rows[i].label);
    EXPECT_FALSE(row.shortcut);
    EXPECT_TRUE(row.menu.empty());
    EXPECT_EQ(cmd::flag_kind(row), cmd::FlagKind::JournalUndo);
    EXPECT_EQ(cmd::check_kind(row.available), cmd::CheckKind::HasSelection);
    EXPECT_TRUE(row.run);
  }
}

// Availability: nothing selected refuses all four with the reason; a named track waives
// it, and so does a selected clip (the missing target is then the handler's error).
TEST(InstrumentRows, AvailableWithASelectionRefusedWithout) {
  for (std::string_view id : {"mix.instrument", "mix.instrument_param", "mix.sampler_load", "mix.sampler_clear"}) {
    SCOPED_TRACE(id);
    session::Session s = mix_test::mix_session();
    // The session comes with tracks selected, which alone would make the rows available.
    s.edit.selected_tracks.clear();
    Engine e = engine(s);
    refused_text(e, id, Value::object(), fmt::format("`{}` is not available: nothing is selected", id));
    // One engine serves both passes: the first names `Keys` with nothing selected, the second
    // names no track and relies on the selected clip alone. BadParams shows that the call got past
    // the availability check and was turned down for its parameters or target.
    for (const bool clip : {false, true}) {
      if (clip) e.session_mut().edit.selected_clips = {ids::ClipId(999)};
      const cmd::Result r = e.execute(id, clip ? Value::object() : Value{{"track", "Keys"}});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), EngineError::Kind::BadParams) << r.error().to_string();
    }
  }
}

// Each case gets its own engine built from the same session, so a refusal that did change
// something could not colour the next case. Where params are wrong in more than one way, the
// expected text also settles which check comes first.
TEST(SetInstrument, RefusalsKeepEverything) {
  struct Case {
    Value params;
    std::string message;
  };
  // In the last `drum_synth` case `bogus` is both an unknown id and not a number, and the unknown
  // id is what gets reported. Plug-in ids are matched with their case, so `Sampler` is unknown. An
  // explicit null for `params` is refused like any other non-object; it does not count as leaving
  // the field out.
  const Case cases[] = {
      {{{"plugin", "subtractive_synth"}, {"value", 1}},
       "unknown field `value`: an instrument's parameters go in `params` ({id: value}), or one at a time in "
       "mix.instrument_param"},
      // Keys in byte order; the field check comes before the plug-in.
      {{{"zeta", 1}, {"plugin", "nothing"}, {"alpha", 2}},
       "unknown field `alpha`: an instrument's parameters go in `params` ({id: value}), or one at a time in "
       "mix.instrument_param"},
      {{{"plugin", 5}}, "`plugin` required"},
      {Value::object(), "`plugin` required"},
      {{{"plugin", "nothing"}}, "unknown plugin `nothing`"},
      {{{"plugin", "Sampler"}}, "unknown plugin `Sampler`"},
      {{{"plugin", "au:aumu:dls :appl"}}, "unknown plugin `au:aumu:dls :appl`"},
      {{{"plugin", "eq_7band"}, {"track", "Keys"}}, "`eq_7band` is not an instrument"},
      {{{"plugin", "sampler"}, {"track", "A"}}, "only instrument tracks have an instrument"},
      {{{"plugin", "sampler"}}, "only instrument tracks have an instrument"},  // the selection: "A", "B"
      {{{"plugin", "sampler"}, {"tracks", {"B", "Keys"}}}, "only instrument tracks have an instrument"},
      {{{"plugin", "sampler"}, {"track", "Nope"}}, "no track named `Nope`"},
      {{{"plugin", "drum_synth"}, {"track", "Keys"}, {"params", {{"kick_tune", "low"}}}}, "`kick_tune` must be a number"},
      {{{"plugin", "drum_synth"}, {"track", "Keys"}, {"params", {{"bogus", 1}}}}, "`drum_synth` has no parameter `bogus`"},
      {{{"plugin", "drum_synth"}, {"track", "Keys"}, {"params", {{"kick_tune", 1}, {"bogus", "x"}}}},
       "`drum_synth` has no parameter `bogus`"},
      {{{"plugin", "sampler"}, {"track", "Keys"}, {"params", 5}}, "`params` must be an object"},
      {{{"plugin", "sampler"}, {"track", "Keys"}, {"params", nullptr}}, "`params` must be an object"},
      {{{"plugin", "sampler"}, {"track", "Keys"}, {"params", {1, 2}}}, "`params` must be an object"},
  };
  session::Session s = mix_test::mix_session();
  // The slot is filled beforehand, so a refusal that had already cleared or replaced the
  // instrument would show.
  mix_test::track_mut(s, "Keys").instrument = mixer::Insert::make("subtractive_synth");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e = engine(s);
    refused(e, "mix.instrument", c.params, c.message);
  }
  // No target at all: the parameter helpers' text.
  session::Session clips_only = s;
  clips_only.edit.selected_tracks.clear();
  // The selected clip gets the command past the availability check, so the text compared is the
  // handler's own and not "nothing is selected".
  clips_only.edit.selected_clips = {ids::ClipId(7)};
  Engine e = engine(clips_only);
  refused(e, "mix.instrument", Value{{"plugin", "sampler"}}, "no tracks: pass `track`/`tracks` or select tracks");
}

// Every built-in instrument goes in with its defaults in full; given values are made valid
// by their parameter (only toggles and choices round); whatever the slot held is dropped.
TEST(SetInstrument, BuildsAFreshInsertWithDefaultsAndGivenValues) {
  session::Session s = mix_test::mix_session();
  // The old insert differs from a fresh one in its parameters, sample, state bytes and bypass, so
  // anything carried over would break the comparisons below.
  mixer::Insert old = mixer::Insert::make("sampler");
  old.params["root_note"] = 30.0f;
  old.params["level"] = -6.0f;
  old.sample = ids::SourceId(77);
  old.set_state_bytes(std::vector<std::uint8_t>{1, 2, 3});
  old.bypass = true;
  mix_test::track_mut(s, "Keys").instrument = old;
  // `sampler` is in the list although the slot already holds one: choosing the same plug-in again
  // also starts from the defaults, so root note 30 and level -6 must be gone.
  for (std::string_view id : {"sampler", "subtractive_synth", "drum_synth"}) {
    SCOPED_TRACE(id);
    Engine e = engine(s);
    EXPECT_EQ(ok(e, "mix.instrument", Value{{"plugin", id}, {"track", "Keys"}}),
              (Value{{"plugin", id}, {"track", id_of(e, "Keys").value}}));
    const dsp::PluginInfo& info = *dsp::plugin_info(id);
    mixer::Insert want = mixer::Insert::make(std::string(id));
    for (const auto& p : info.params) want.params[p.id] = p.default_value;
    // Comparing whole inserts covers the sample, the state and the bypass along with the
    // parameters.
    EXPECT_EQ(instrument_of(e, "Keys"), want);
    // The engine is new for each id, so a count of one means that replacing the instrument and
    // filling in its parameters is a single undo step.
    EXPECT_EQ(e.undo_history().size(), 1u);
    EXPECT_EQ(e.journal().back().first, "mix.instrument");
  }
  struct Given {
    Value params;
    std::string_view id;
    float stored;
  };
  // `root_note` is continuous, so 60.4 stays as it is, while `loop_mode` rounds with halves going
  // up (0.5 to 1) and `key_track` 0.2 falls to 0. Values outside the range stop at its ends: 200
  // becomes 127, and an attack of 0 becomes 0.1.
  const Given given[] = {
      {{{"root_note", 48}}, "root_note", 48.0f},
      {{{"root_note", 200}}, "root_note", 127.0f},
      {{{"root_note", -1e300}}, "root_note", 0.0f},
      {{{"root_note", 1e300}}, "root_note", 127.0f},  // infinite once narrowed: the top
      {{{"root_note", 60.4}}, "root_note", 60.4f},
      {{{"loop_mode", 1.6}}, "loop_mode", 2.0f},
      {{{"loop_mode", 0.5}}, "loop_mode", 1.0f},
      {{{"key_track", 0.2}}, "key_track", 0.0f},
      {{{"attack", 0}}, "attack", 0.1f},
      {{{"level", -3.1}}, "level", -3.1f},
  };
  for (const Given& g : given) {
    SCOPED_TRACE(g.params.dump());
    Engine e = engine(s);
    // The first name decides the target. `Keys` stands before `A`, which is no instrument track,
    // and the command goes through; the refusal list above has `B` before `Keys` and is turned
    // down.
    ok(e, "mix.instrument", Value{{"plugin", "sampler"}, {"tracks", {"Keys", "A"}}, {"params", g.params}});
    const mixer::Insert& ins = instrument_of(e, "Keys");
    EXPECT_EQ(ins.params.at(std::string(g.id)), g.stored);
    // One given value still leaves the full set of 19 sampler parameters stored. The number has to
    // change when the sampler gains or loses a parameter.
    EXPECT_EQ(ins.params.size(), 19u);
    EXPECT_FALSE(ins.sample);
    EXPECT_FALSE(ins.state);
    EXPECT_FALSE(ins.bypass);
  }
}

// "mix.instrument_param" takes the session before its instrument checks: those refusals
// are rolled back by the engine, with the same result for the caller.
TEST(SetInstrumentParam, RefusalsKeepEverything) {
  struct Case {
    std::string_view track;
    Value params;
    std::string message;
  };
  // A number written as a string, an absent value and null all get the same text. Parameter ids
  // are matched with their case, so `Level` is unknown. `Synth` is refused for the kind of its
  // plug-in, before `level` is looked up in any parameter list.
  const Case cases[] = {
      {"Keys", {{"param", 5}, {"value", 1}}, "`param` required"},
      {"Keys", {{"value", 1}}, "`param` required"},
      {"Keys", {{"param", "level"}, {"value", "3"}}, "`value` must be a number"},
      {"Keys", {{"param", "level"}}, "`value` must be a number"},
      {"Keys", {{"param", "level"}, {"value", nullptr}}, "`value` must be a number"},
      {"Keys", {{"param", "bogus"}, {"value", 1}}, "`sampler` has no parameter `bogus`"},
      {"Keys", {{"param", "Level"}, {"value", 1}}, "`sampler` has no parameter `Level`"},
      {"Synth", {{"param", "level"}, {"value", 1}}, "`clap:zt.synth` is not a built-in instrument"},
      {"Empty", {{"param", "level"}, {"value", 1}}, "the track has no instrument"},
      {"A", {{"param", "level"}, {"value", 1}}, "the track has no instrument"},
      {"Nope", {{"param", "level"}, {"value", 1}}, "no track named `Nope`"},
  };
  session::Session s = mix_test::mix_session();
  mix_test::track_mut(s, "Keys").instrument = mixer::Insert::make("sampler");
  // `Synth` will hold a plug-in that is not built in and `Empty` stays without one, two states
  // with different refusals. The star takes the new track's id out of the result and the cast
  // drops it, as the tracks are found by name later.
  for (const char* name : {"Synth", "Empty"}) (void)*s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat::Kind::Stereo, name);
  mix_test::track_mut(s, "Synth").instrument = mixer::Insert::make("clap:zt.synth");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e = engine(s);
    Value p = c.params;
    // The track goes into a copy, since the case table is const.
    p["track"] = c.track;
    refused(e, "mix.instrument_param", p, c.message);
  }
}

// Each value is followed to two places, the answer and the stored insert, and both must show the
// value after clamping and rounding, not the one sent.
TEST(SetInstrumentParam, StoresTheValueMadeValid) {
  struct Case {
    std::string_view param;
    Value value;
    float stored;
  };
  // `level` runs from -48 to 12, so 20 and -100 land on its ends. `loop_mode` shows both sides of
  // the rounding edge: 1.5 goes to 2 and 1.49 to 1. A `play_mode` of -0.5 ends on the lowest
  // choice, 0.
  const Case cases[] = {
      {"level", 20, 12.0f},      {"level", -100, -48.0f}, {"loop_mode", 1.5, 2.0f}, {"loop_mode", 1.49, 1.0f},
      {"root_note", 60.4, 60.4f}, {"play_mode", -0.5, 0.0f}, {"level", -3.1, -3.1f},
  };
  session::Session s = mix_test::mix_session();
  mix_test::track_mut(s, "Keys").instrument = mixer::Insert::make("sampler");
  // The track's kind is not tested: an audio track holding an instrument takes values too.
  mix_test::track_mut(s, "A").instrument = mixer::Insert::make("drum_synth");
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.param, c.value.dump()));
    Engine e = engine(s);
    const Value got = ok(e, "mix.instrument_param", Value{{"track", "Keys"}, {"param", c.param}, {"value", c.value}});
    // The stored float, widened: -3.1 answers -3.0999999046325684.
    EXPECT_EQ(got, (Value{{"param", c.param}, {"track", id_of(e, "Keys").value}, {"value", double{c.stored}}}));
    EXPECT_EQ(instrument_of(e, "Keys").params.at(std::string(c.param)), c.stored);
    // The instrument was put in before the engine was built, so the single entry is the parameter
    // change.
    EXPECT_EQ(e.undo_history().size(), 1u);
  }
  Engine e = engine(s);
  const Value got = ok(e, "mix.instrument_param", Value{{"track", "A"}, {"param", "kick_tune"}, {"value", 30}});
  EXPECT_EQ(got["value"], 12.0);
  // The text is compared as well because a JSON integer 12 would also equal 12.0 in the check
  // above. The dump pins the decimal form and the order of the keys; the doubled braces are the
  // format string's escape for single ones.
  EXPECT_EQ(got.dump(), fmt::format(R"({{"param":"kick_tune","track":{},"value":12.0}})", id_of(e, "A").value));
  // This runs on the same engine, so the new value replaces the clamped 12 from the step before.
  const Value widened = ok(e, "mix.instrument_param", Value{{"track", "A"}, {"param", "kick_tune"}, {"value", -3.1}});
  EXPECT_EQ(widened["value"].dump(), "-3.0999999046325684");
}

}  // namespace
}  // namespace zadoziv::instrument_test
