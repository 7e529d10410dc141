// Insert commands on built-in processors (slots, defaults, clamping, all-or-nothing
// parameter sets, bypass, swap, removal) and the send and bus commands.

#include "commands/mix.hpp"
#include "mix_fixture.hpp"
#include "setup_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::mix_test {
namespace {

using setup_test::ok;

// The reference points into the engine's session, so call this again after a command instead of
// keeping the result. An index past the last slot throws from at().
const std::optional<mixer::Insert>& slot(const Engine& e, std::string_view track, std::size_t i) {
  return track_of(e, track).mixer.inserts.at(i);
}
// The counterpart for sends, with the same limits.
const std::optional<mixer::SendSlot>& send(const Engine& e, std::string_view track, std::size_t i) {
  return track_of(e, track).mixer.sends.at(i);
}

// Slots are 0 to 9, or the letters a to j in either case with blanks around them ignored. Text
// digits may have a leading zero or plus sign, so "07" is 7 and "+3" is 3, but "10" is out of
// range just like the number 10. The number 1.0 is refused because it is not an integer, and a
// digit string too long for any integer type gives no slot instead of wrapping round to a valid
// one.
TEST(MixSlots, SlotRuleReadsNumbersAndLetters) {
  struct Case {
    Value v;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {{0, 0},      {9, 9},          {10, {}},   {-1, {}},   {1.0, {}},   {"C", 2},
                        {" j ", 9},  {"k", {}},       {"07", 7},  {"+3", 3},  {"", {}},    {"+", {}},
                        {"-", {}},   {"1.0", {}},     {"10", {}}, {true, {}}, {nullptr, {}}, {Value::array(), {}},
                        {"99999999999999999999999", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.dump());
    EXPECT_EQ(cmd::mix::slot_of(Value{{"slot", c.v}}, "slot"), c.want);
  }
  // A missing key and parameters that are not an object at all both read as no slot, without an
  // exception.
  EXPECT_EQ(cmd::mix::slot_of(Value::object(), "slot"), std::nullopt);
  EXPECT_EQ(cmd::mix::slot_of(Value::array(), "slot"), std::nullopt);
}

TEST(MixInserts, InsertFillsDefaultsAndPicksTheSlot) {
  Engine e = engine();
  // No track is named, so the command takes "A", the first of the two selected tracks, and reports
  // its id. The letter C is slot 2.
  EXPECT_EQ(ok(e, "mix.insert", Value{{"plugin", "trim"}, {"slot", "C"}}),
            (Value{{"plugin", "trim"}, {"slot", 2}, {"track", id_of(e, "A").value}}));
  const mixer::Insert& ins = *slot(e, "A", 2);
  EXPECT_EQ(ins.params, (std::map<std::string, float>{{"gain", 0.0f}, {"invert", 0.0f}}));
  EXPECT_FALSE(ins.bypass);
  EXPECT_TRUE(ins.active);
  EXPECT_EQ(ins.preset, "<factory default>");
  EXPECT_FALSE(ins.state);
  // A malformed slot is no slot: the lowest empty one.
  EXPECT_EQ(ok(e, "mix.insert", Value{{"plugin", "gain"}, {"slot", 12}})["slot"], 0);
  // Slot 2 was filled first and slot 0 by the malformed 12, so the lowest empty slot for "k" is 1.
  EXPECT_EQ(ok(e, "mix.insert", Value{{"plugin", "gain"}, {"slot", "k"}})["slot"], 1);
  // Parameters: clamped, text gives the default, unrounded toggles.
  ok(e, "mix.insert", Value{{"plugin", "trim"}, {"slot", 2}, {"params", {{"gain", 40}, {"invert", 0.4}}}});
  // The gain of 40 stops at the upper limit of 12, while 0.4 is stored as given.
  EXPECT_EQ(slot(e, "A", 2)->params, (std::map<std::string, float>{{"gain", 12.0f}, {"invert", 0.4f}}));
  // Inserting over an occupied slot starts from the defaults again: the gain ends at 0, not at the
  // 12 left by the insert before.
  ok(e, "mix.insert", Value{{"plugin", "trim"}, {"slot", 2}, {"params", {{"gain", "loud"}}}});
  EXPECT_EQ(slot(e, "A", 2)->params.at("gain"), 0.0f);
  // Parameters that are not an object do not stop the insert; ok fails the test if the command is
  // refused.
  ok(e, "mix.insert", Value{{"plugin", "trim"}, {"slot", 2}, {"params", "ignored"}});
}

TEST(MixInserts, InsertRefusals) {
  session::Session s = mix_session();
  // Fills every insert slot of "A", so a command without a slot finds no empty one.
  for (auto& i : track_mut(s, "A").mixer.inserts) i = mixer::Insert::make("gain");
  Engine e = engine(std::move(s));
  refused(e, "mix.insert", Value::object(), "`plugin` required");
  refused(e, "mix.insert", Value{{"plugin", "au:aufx:abcd:efgh"}}, "unknown plugin `au:aufx:abcd:efgh`");
  // Plug-in ids are matched with their case: "gain" exists, "Gain" does not.
  refused(e, "mix.insert", Value{{"plugin", "Gain"}}, "unknown plugin `Gain`");
  refused(e, "mix.insert", Value{{"plugin", "gain"}}, "all insert slots are in use");
  // One unknown name refuses the whole insert although the gain beside it is valid, and the insert
  // already in slot 0 stays.
  refused(e, "mix.insert", Value{{"plugin", "trim"}, {"slot", 0}, {"params", {{"gain", 1}, {"zz", 2}}}},
          "`trim` has no parameter `zz`");
  // A full strip only stops the search for an empty slot. Naming a slot replaces what is there.
  EXPECT_EQ(ok(e, "mix.insert", Value{{"plugin", "trim"}, {"slot", 0}})["slot"], 0);
  EXPECT_EQ(slot(e, "A", 0)->plugin, "trim");
}

TEST(MixInserts, ParameterCommandsClampAndAreAllOrNothing) {
  session::Session s = mix_session();
  mixer::Insert trim = mixer::Insert::make("trim");
  // The gain starts at -3, which is neither the default nor a limit, so a reset or a clamp would
  // show.
  trim.params = {{"gain", -3.0f}, {"invert", 0.0f}};
  track_mut(s, "A").mixer.inserts[1] = trim;
  // An occupied slot whose plug-in cannot be found, to tell "unknown plugin" from "empty slot"
  // below.
  track_mut(s, "A").mixer.inserts[3] = mixer::Insert::make("no.such.plugin");
  Engine e = engine(std::move(s));
  EXPECT_EQ(ok(e, "mix.insert_param", Value{{"slot", "b"}, {"param", "gain"}, {"value", 99}}), (Value{{"value", 12.0f}}));
  // A number written as text is refused here, whereas mix.insert quietly falls back to the default
  // for text.
  refused(e, "mix.insert_param", Value{{"slot", "b"}, {"param", "gain"}, {"value", "3"}}, "`value` must be a number");
  refused(e, "mix.insert_param", Value{{"slot", "b"}, {"value", 3}}, "`param` required");
  refused(e, "mix.insert_param", Value{{"slot", "x"}, {"param", "gain"}, {"value", 3}}, "`slot` must be 0..9 or a..j");
  refused(e, "mix.insert_param", Value{{"slot", 0}, {"param", "gain"}, {"value", 3}}, "empty slot");
  refused(e, "mix.insert_param", Value{{"slot", 3}, {"param", "gain"}, {"value", 3}}, "unknown plugin");
  refused(e, "mix.insert_param", Value{{"slot", 1}, {"param", "Gain"}, {"value", 3}}, "`trim` has no parameter `Gain`");

  // Unknown names are reported ahead of bad values: "invert" has a text value but is not
  // mentioned, and the two unknown names come out in alphabetical order, not in the order given.
  refused(e, "mix.insert_params", Value{{"slot", 1}, {"params", {{"gain", 1}, {"invert", "y"}, {"zz", "x"}, {"aa", 1}}}},
          "`trim` has no parameter(s): aa, zz");
  // Null counts as non-numeric too. All the faulty parameters are named at once, so a caller can
  // correct them in one go.
  refused(e, "mix.insert_params", Value{{"slot", 1}, {"params", {{"invert", "y"}, {"gain", nullptr}}}},
          "parameter(s) need a numeric value: gain, invert");
  refused(e, "mix.insert_params", Value{{"slot", 1}, {"params", 3}}, "`params` must be an object");
  // Still the 12 stored by the first command of this test; none of the refused sets wrote the
  // valid part of its values.
  EXPECT_EQ(slot(e, "A", 1)->params.at("gain"), 12.0f);
  // The gain of -200 stops at the lower limit of -96 and still counts as set. A preset that is not
  // text is ignored, so the old name stays.
  EXPECT_EQ(ok(e, "mix.insert_params", Value{{"slot", 1}, {"params", {{"gain", -200}, {"invert", 1}}}, {"preset", 5}}),
            (Value{{"set", 2}}));
  EXPECT_EQ(slot(e, "A", 1)->params, (std::map<std::string, float>{{"gain", -96.0f}, {"invert", 1.0f}}));
  EXPECT_EQ(slot(e, "A", 1)->preset, "<factory default>");
  // An empty set is valid and can be used to change the preset name alone.
  EXPECT_EQ(ok(e, "mix.insert_params", Value{{"slot", 1}, {"params", Value::object()}, {"preset", "Warm"}}),
            (Value{{"set", 0}}));
  EXPECT_EQ(slot(e, "A", 1)->preset, "Warm");
}

TEST(MixInserts, BypassMoveAndRemove) {
  session::Session s = mix_session();
  track_mut(s, "A").mixer.inserts[0] = mixer::Insert::make("gain");
  Engine e = engine(std::move(s));
  // Without a value the command flips the switch, so two calls go on and off again. With a value
  // it sets it: the third call leaves false as false, where a flip would give true.
  EXPECT_EQ(ok(e, "mix.insert_bypass", Value{{"slot", 0}}), (Value{{"bypass", true}}));
  EXPECT_EQ(ok(e, "mix.insert_bypass", Value{{"slot", 0}}), (Value{{"bypass", false}}));
  EXPECT_EQ(ok(e, "mix.insert_bypass", Value{{"slot", 0}, {"value", false}}), (Value{{"bypass", false}}));
  refused(e, "mix.insert_bypass", Value{{"slot", 4}}, "empty slot");
  EXPECT_EQ(ok(e, "mix.insert_move", Value{{"from", "a"}, {"to", 9}}), Value::object());
  EXPECT_FALSE(slot(e, "A", 0));
  EXPECT_EQ(slot(e, "A", 9)->plugin, "gain");
  EXPECT_FALSE(slot(e, "B", 9));  // the first target only
  refused(e, "mix.insert_move", Value{{"from", 10}, {"to", 1}}, "`from` slot");
  // Slot 1 is a valid source by number although nothing is in it, so the complaint is about the
  // target.
  refused(e, "mix.insert_move", Value{{"from", 1}, {"to", "k"}}, "`to` slot");
  // Removing from an empty slot succeeds and still adds a step to the undo history, unlike bypass,
  // which refuses an empty slot.
  const auto steps = e.undo_history().size();
  EXPECT_EQ(ok(e, "mix.insert_remove", Value{{"slot", 3}}), Value::object());
  EXPECT_EQ(e.undo_history().size(), steps + 1);
  ok(e, "mix.insert_remove", Value{{"slot", "J"}});
  EXPECT_FALSE(slot(e, "A", 9));
  refused(e, "mix.insert_remove", Value::object(), "`slot` must be 0..9 or a..j");
}

TEST(MixSends, AssignFindsOrMakesBusesAndKeepsSettings) {
  session::Session s = mix_session();
  const auto fx = *s.add_bus("FX", mixer::ChannelFormat::Kind::Surround51);
  // Differs from a newly assigned send in its level, pre-fader switch and follow setting, so a
  // command that rebuilt the slot instead of re-targeting it would be noticed at the end of the
  // test.
  mixer::SendSlot old;
  old.level_db = -6.0f;
  old.mute = true;
  old.pre_fader = true;
  old.pan = 0.25f;
  old.follow_main_pan = false;
  track_mut(s, "A").mixer.sends[4] = old;
  Engine e = engine(std::move(s));
  // Bus names match without regard to case: "fx" finds "FX" and no second bus appears. The new
  // send takes the lowest empty slot, 0, and starts at -144 dB.
  EXPECT_EQ(ok(e, "mix.send", Value{{"bus", "fx"}}), (Value{{"bus", fx.value}, {"slot", 0}}));
  EXPECT_EQ(e.session().busses.size(), 1u);
  EXPECT_EQ(send(e, "A", 0)->level_db, -144.0f);
  EXPECT_TRUE(send(e, "A", 0)->follow_main_pan);
  // No bus has this name yet, so one is made, in stereo as no format can be given here. The level
  // of 20 stops at 12.
  const Value made = ok(e, "mix.send", Value{{"bus", "Verb"}, {"slot", "b"}, {"level_db", 20}});
  ASSERT_EQ(e.session().busses.size(), 2u);
  EXPECT_EQ(e.session().busses[1].format, mixer::ChannelFormat::Kind::Stereo);
  EXPECT_EQ(made, (Value{{"bus", e.session().busses[1].id.value}, {"slot", 1}}));
  EXPECT_EQ(send(e, "A", 1)->level_db, 12.0f);
  // Re-targeting keeps level, mute, pan and follow; "pre_fader": false clears the switch.
  ok(e, "mix.send", Value{{"bus", "Verb"}, {"slot", 4}, {"pre_fader", false}});
  // Only the switch and the target may differ from the old send. Comparing whole slots catches a
  // change in any other setting as well.
  mixer::SendSlot want = old;
  want.pre_fader = false;
  want.target = mixer::Route::bus(e.session().busses[1].id);
  EXPECT_EQ(*send(e, "A", 4), want);
  refused(e, "mix.send", Value{{"slot", 1}}, "`bus` required");
}

TEST(MixSends, FullSlotsLevelsRemovalAndBuses) {
  session::Session s = mix_session();
  // Fills every send slot of "A". The malformed "z" below then asks for the lowest empty slot and
  // finds none.
  for (auto& slot : track_mut(s, "A").mixer.sends) slot = mixer::SendSlot{};
  track_mut(s, "B").mixer.sends[2] = mixer::SendSlot{};
  Engine e = engine(std::move(s));
  refused(e, "mix.send", Value{{"bus", "X"}, {"slot", "z"}}, "all send slots are in use");
  // The refused send must not leave its bus "X" behind, so the slot has to be settled before a bus
  // is made.
  EXPECT_TRUE(e.session().busses.empty());
  // The reply holds the whole send, not just the changed fields. The pan of -3 stops at -1, and
  // the level stays at the 0 dB of a default SendSlot.
  const Value level = ok(e, "mix.send_level", Value{{"track", "B"}, {"slot", 2}, {"pan", -3}, {"mute", true}});
  EXPECT_EQ(level, (Value{{"send", {{"follow_main_pan", true}, {"level_db", 0.0}, {"mute", true}, {"pan", -1.0},
                                     {"pre_fader", false}, {"surround", nullptr}, {"target", "None"}}}}))
      << level.dump();
  // The mute value is text, not a boolean, so it is ignored and the send stays muted from the
  // command before, while the level and the switch in the same call take effect.
  ok(e, "mix.send_level", Value{{"track", "B"}, {"slot", 2}, {"db", 40}, {"pre_fader", true}, {"mute", "no"}});
  EXPECT_EQ(send(e, "B", 2)->level_db, 12.0f);
  EXPECT_TRUE(send(e, "B", 2)->pre_fader && send(e, "B", 2)->mute);
  refused(e, "mix.send_level", Value{{"track", "B"}, {"slot", 3}}, "empty send slot");
  // Removing an empty send is accepted, although setting its level was just refused.
  EXPECT_EQ(ok(e, "mix.send_remove", Value{{"track", "B"}, {"slot", 3}}), Value::object());
  ok(e, "mix.send_remove", Value{{"track", "B"}, {"slot", "c"}});
  EXPECT_FALSE(send(e, "B", 2));

  refused(e, "mix.new_bus", Value{{"name", "  \t"}}, "`name` required");
  refused(e, "mix.new_bus", Value{{"name", 3}}, "`name` required");
  // The blanks around the name are kept as given; only a name made up entirely of blanks counts as
  // missing.
  const Value surround = ok(e, "mix.new_bus", Value{{"name", " Stems "}, {"format", "5.1"}});
  EXPECT_EQ(e.session().busses.back().name, " Stems ");
  EXPECT_EQ(e.session().busses.back().format, mixer::ChannelFormat::Kind::Surround51);
  // A format that is not known falls back to stereo without an error.
  ok(e, "mix.new_bus", Value{{"name", "Odd"}, {"format", "8.2"}});
  EXPECT_EQ(e.session().busses.back().format, mixer::ChannelFormat::Kind::Stereo);
  const auto count = e.session().busses.size();
  // The name differs from " Stems " only in case, so the existing bus is returned with the same
  // reply as when it was made. The Mono asked for does not lead to a second bus.
  EXPECT_EQ(ok(e, "mix.new_bus", Value{{"name", " STEMS "}, {"format", "Mono"}}), surround);
  EXPECT_EQ(e.session().busses.size(), count);
}

}  // namespace
}  // namespace zadoziv::mix_test
