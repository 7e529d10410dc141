// Stored plug-in states: slot and state parsing, clearing, no undo step and no journal
// entry, sharing between session copies, and the bytes against coreutils base64.

#include "commands/clap.hpp"
#include "dsp/plugins/builtins.hpp"
#include "mix_fixture.hpp"
#include "model/b64.hpp"
#include "setup_fixture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <random>

namespace zadoziv::mix_test {
namespace {

using setup_test::ok;

// Checks the command that stores a plug-in's state as base64 text in an insert or instrument slot.
// The tests start from a session with a plug-in in slot 1 of A and one as the instrument of Keys,
// send states through Engine::execute and read them back from the engine's session. Storing a
// state counts as a change but makes no undo step, so an undo returns to a snapshot from before
// it. The last test covers the lookup of plug-in descriptions.
session::Session with_inserts() {
  session::Session s = mix_session();
  track_mut(s, "A").mixer.inserts[1] = mixer::Insert::make("gain");
  track_mut(s, "Keys").instrument = mixer::Insert::make("synth");
  return s;
}

// Dereferences without a check, so the slot must hold an insert: slot 1 of A does, slot 0 does
// not.
const mixer::Insert& insert(const Engine& e, std::size_t slot) { return *track_of(e, "A").mixer.inserts[slot]; }

TEST(PluginState, SlotsAndStates) {
  Engine e = engine(with_inserts());
  // Four spellings of one slot, counted from 0 with A as 0: capitals and outer spaces do not
  // matter, and a leading plus is accepted. The answer counts decoded bytes, so the four
  // characters `AAEC` give 3.
  for (const Value& slot : {Value("B"), Value(" b "), Value(1), Value("+1")}) {
    SCOPED_TRACE(slot.dump());
    EXPECT_EQ(ok(e, "mix.insert_state", Value{{"track", "A"}, {"slot", slot}, {"state", "AAEC"}}),
              (Value{{"bytes", 3}}));
    EXPECT_EQ(*insert(e, 1).state.value(), "AAEC");
  }
  EXPECT_EQ(ok(e, "mix.insert_state", Value{{"track", "A"}, {"slot", 1}, {"state", ""}}), (Value{{"bytes", 0}}));
  EXPECT_FALSE(insert(e, 1).state);
  ok(e, "mix.insert_state", Value{{"track", "A"}, {"slot", 1}, {"state", "AAEC"}});
  // Leaving `state` out clears the slot, which then holds no state at all instead of an empty one.
  EXPECT_EQ(ok(e, "mix.insert_state", Value{{"track", "A"}, {"slot", 1}}), (Value{{"bytes", 0}}));
  EXPECT_FALSE(insert(e, 1).state);
  EXPECT_EQ(ok(e, "mix.insert_state", Value{{"track", "Keys"}, {"slot", "Instrument"}, {"state", "/w=="}}),
            (Value{{"bytes", 1}}));
  EXPECT_EQ(insert(e, 1).plugin, "gain");
  EXPECT_EQ(insert(e, 1).preset, "<factory default>");

  struct Bad {
    Value params;
    const char* message;
  };
  // The letter k stands for 10, one past the last slot. A number must be a non-negative integer,
  // so 1.0 and -1 fail as a wrong type and not as out of range. An empty slot is refused even when
  // the call would just clear it, as the row for B shows.
  const Bad bad[] = {
      {{{"slot", 1}}, "`track` required"},
      {{{"track", "A"}}, "`slot` required"},
      {{{"track", "A"}, {"slot", "10"}}, "slot out of range"},
      {{{"track", "A"}, {"slot", 10}}, "slot out of range"},
      {{{"track", "A"}, {"slot", "+"}}, "slot out of range"},
      {{{"track", "A"}, {"slot", "k"}}, "slot out of range"},
      {{{"track", "A"}, {"slot", 1.0}}, "`slot` must be a number or a letter"},
      {{{"track", "A"}, {"slot", -1}}, "`slot` must be a number or a letter"},
      {{{"track", "A"}, {"slot", 1}, {"state", 5}}, "`state` must be a base64 string or null"},
      {{{"track", "A"}, {"slot", 1}, {"state", "A*=="}}, "`state` is not valid base64 (or is too large)"},
      {{{"track", "A"}, {"slot", 0}, {"state", "AAEC"}}, "empty slot"},
      {{{"track", "B"}, {"slot", "instrument"}}, "empty slot"},
      {{{"track", 999999}, {"slot", 1}}, "no track with id 999999"},
  };
  for (const Bad& b : bad) refused(e, "mix.insert_state", b.params, b.message);
}

TEST(PluginState, NoUndoStepNoJournalAndTheNextUndoDropsIt) {
  Engine e = engine(with_inserts());
  ok(e, "mix.mute", Value{{"track", "C"}});
  // The session as it was ahead of the mute, kept as text because the undo below takes the step
  // off the history.
  const std::string before_mute = e.undo_history().back().before->to_json();
  const auto steps = e.undo_history().size();
  const auto journal = e.journal().size();
  const auto revision = e.revision();
  ok(e, "mix.insert_state", Value{{"track", "A"}, {"slot", 1}, {"state", b64::encode("state bytes")}});
  EXPECT_EQ(e.undo_history().size(), steps);
  EXPECT_EQ(e.journal().size(), journal);
  EXPECT_GT(e.revision(), revision);
  EXPECT_TRUE(e.is_dirty());
  // The undo takes back the mute by restoring the whole earlier session. The state was stored
  // after that snapshot, so it goes as well.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().to_json(), before_mute);
  EXPECT_FALSE(insert(e, 1).state);
}

TEST(PluginState, StatesAreSharedAndDecodeLikeCoreutils) {
  // The fixed seed gives the same bytes in each run. 300,000 divides by 3, so the text is 400,000
  // characters long and needs no padding.
  std::mt19937 rng(7);
  std::string blob(300'000, '\0');
  for (char& c : blob) c = static_cast<char>(rng());
  const std::string text = b64::encode(blob);
  Engine e = engine(with_inserts());
  EXPECT_EQ(ok(e, "mix.insert_state", Value{{"track", "A"}, {"slot", 1}, {"state", text}}),
            (Value{{"bytes", blob.size()}}));
  // Undo steps made later share the stored text instead of copying it.
  ok(e, "mix.mute", Value{{"track", "A"}});
  ok(e, "mix.solo", Value{{"track", "A"}});
  const auto& stored = insert(e, 1).state.value();
  // The last step holds the session from just before the solo. Comparing the addresses, not the
  // text, shows that both sessions point to one string.
  const auto& kept = e.undo_history().back().before->track(id_of(e, "A"))->mixer.inserts[1]->state.value();
  EXPECT_EQ(&*stored, &*kept);
  // The stored bytes are what coreutils decodes from the text.
  const auto dir = testing::scratch_dir("insert-state");
  const auto b64_path = dir / "state.b64", bin_path = dir / "state.bin";
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // base64 reads it.
  std::ofstream(b64_path) << text;
  ASSERT_EQ(std::system(("base64 -d " + b64_path.string() + " > " + bin_path.string()).c_str()), 0);
  const auto decoded = b64::decode(*stored);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), testing::read_text(bin_path.string()));
}

TEST(PluginInfo, BuiltInsFirstAndUnknownIdentifiers) {
  const dsp::PluginInfo* eq = cmd::clap::plugin_info("eq_7band");
  ASSERT_NE(eq, nullptr);
  // Equal pointers show that the lookup hands out the built-in table's own entry and not a copy.
  EXPECT_EQ(eq, dsp::plugin_info("eq_7band"));
  for (const char* id : {"au:aufx:dely:appl", "clap:no.such.plugin", "vst3:00000000000000000000000000000000", "EQ_7BAND", ""})
    EXPECT_EQ(cmd::clap::plugin_info(id), nullptr) << id;
}

}  // namespace
}  // namespace zadoziv::mix_test
