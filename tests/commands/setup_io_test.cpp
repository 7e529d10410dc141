// "setup.io": listing, creating, renaming and deleting busses and output paths, the routes
// that follow a rename or a deletion, and the refusals that leave everything as it was.

#include "commands/setup.hpp"
#include "setup_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::setup_test {
namespace {

using json::Value;
using setup_test::ok;
using setup_test::refused;

// Puts the fixed prefix on an expected refusal, so the table of cases below holds only the part
// that differs.
std::string io_error(std::string_view text) { return "bad parameters for `setup.io`: " + std::string(text); }

TEST(SetupMoreIo, ListingChangesNothing) {
  Engine e = setup_test::engine_for(setup_test::session_with());
  const auto revision = e.revision();
  // The extra brace level around the output makes `outputs` an array holding one object, not an
  // object.
  const Value want = {{"busses", Value::array()},
                      {"outputs", {{{"name", "Out 1-2"}, {"first_channel", 0}, {"format", "Stereo"}}}}};
  EXPECT_EQ(ok(e, "setup.io"), want);
  EXPECT_EQ(ok(e, "setup.io", Value{{"action", "list"}}), want);
  // An action that is not a string counts as no action and gives the listing. A string that
  // matches no action is refused instead, as the next test shows with `LIST`.
  EXPECT_EQ(ok(e, "setup.io", Value{{"action", 7}}), want);
  EXPECT_EQ(e.revision(), revision);
  EXPECT_FALSE(e.modified());
  EXPECT_TRUE(e.undo_history().empty());
  // The journal holds three entries for the three calls above, although none of them left an undo
  // step or moved the revision.
  EXPECT_EQ(e.journal().size(), 3u);
}

TEST(SetupMoreIo, RefusalsLeaveEverythingAsItWas) {
  Engine e = setup_test::engine_for(setup_test::session_with());
  // Gives the cases below an existing bus to clash with and to rename.
  ok(e, "setup.io", Value{{"action", "create_bus"}, {"name", "FX"}});
  // The pairs pin the order of the checks: `explode` without a name complains about the name, and
  // only with a name about the action. Action words match by exact case, so `LIST` is unknown,
  // while names ignore case, so `fx` clashes with `FX`. A name of blanks counts as missing.
  // Renaming `FX` to `fx` is refused too, because the bus being renamed also counts as holding the
  // name. The messages quote the caller's spelling, not the stored one.
  const std::pair<Value, std::string> cases[] = {
      {Value{{"action", "LIST"}}, "`name` required"},
      {Value{{"action", "LIST"}, {"name", "x"}}, "unknown action `LIST`"},
      {Value{{"action", "explode"}}, "`name` required"},
      {Value{{"action", "explode"}, {"name", "x"}}, "unknown action `explode`"},
      {Value{{"action", "create_bus"}, {"name", "   "}}, "`name` required"},
      {Value{{"action", "create_bus"}, {"name", "fx"}}, "a bus named `fx` exists"},
      {Value{{"action", "create_bus"}, {"name", "Verb"}, {"format", "9.9"}}, "unknown format `9.9`"},
      {Value{{"action", "create_output"}, {"name", "X"}, {"format", "quadrophonic"}}, "unknown format `quadrophonic`"},
      {Value{{"action", "rename_bus"}, {"name", "FX"}, {"new_name", "fx"}}, "a bus named `fx` exists"},
      {Value{{"action", "rename_bus"}, {"name", "FX"}, {"new_name", "  "}}, "`new_name` required"},
      {Value{{"action", "rename_bus"}, {"name", "Nope"}, {"new_name", "Y"}}, "no bus `Nope`"},
      {Value{{"action", "delete_bus"}, {"name", "Nope"}}, "no bus `Nope`"},
      {Value{{"action", "create_output"}, {"name", "out 1-2"}}, "an output named `out 1-2` exists"},
      {Value{{"action", "rename_output"}, {"name", "Out 1-2"}}, "`new_name` required"},
      {Value{{"action", "rename_output"}, {"name", "Nope"}, {"new_name", "Y"}}, "no output `Nope`"},
      {Value{{"action", "delete_output"}, {"name", "Nope"}}, "no output `Nope`"},
  };
  // All cases share one engine, so a call that wrongly went through could also upset the cases
  // after it.
  for (const auto& [params, text] : cases) {
    SCOPED_TRACE(params.dump());
    refused(e, "setup.io", params, io_error(text));
  }
}

TEST(SetupMoreIo, BussesAndTheirRoutes) {
  Engine e = setup_test::engine_for(setup_test::session_with());
  // The padding checks that names are trimmed before they are stored, and the missing format
  // checks the Stereo default.
  const Value made = ok(e, "setup.io", Value{{"action", "create_bus"}, {"name", "  FX  "}});
  ASSERT_EQ(made["busses"].size(), 1u);
  EXPECT_EQ(made["busses"][0]["name"], "FX");
  EXPECT_EQ(made["busses"][0]["format"], "Stereo");
  // Bus routes hold this id rather than the name, which is why the rename further down needs no
  // change to any route.
  const ids::BusId fx = e.session().busses[0].id;
  ok(e, "setup.io", Value{{"action", "create_bus"}, {"name", "Keep"}, {"format", "5.1"}});
  EXPECT_EQ(e.session().busses[1].format, mixer::ChannelFormat::Kind::Surround51);
  const ids::BusId keep = e.session().busses[1].id;

  // Track A: input, output and two sends on FX, one send elsewhere.
  {
    // Sets the routes on a copy of the session and builds a new engine from it. The ids taken
    // above stay valid because the busses are carried over.
    session::Session s = e.session();
    track::Track& a = s.tracks[0].mut();
    a.mixer.input = mixer::Route::bus(fx);
    a.mixer.output = mixer::Route::bus(fx);
    // Makes slots 0, 3 and 5 exist before they are assigned; the slots in between stay empty.
    a.mixer.sends.resize(10);
    a.mixer.sends[0] = mixer::SendSlot{.target = mixer::Route::bus(fx)};
    // This send sits between the two on FX, so it shows that a deletion empties matching slots in
    // place. Were slots removed instead, it would no longer be at index 3.
    a.mixer.sends[3] = mixer::SendSlot{.target = mixer::Route::bus(keep)};
    a.mixer.sends[5] = mixer::SendSlot{.target = mixer::Route::bus(fx)};
    e = setup_test::engine_for(std::move(s));
  }
  // Renaming keeps the id, so the routes still reach it.
  ok(e, "setup.io", Value{{"action", "rename_bus"}, {"name", "fx"}, {"new_name", "Effects"}});
  EXPECT_EQ(e.session().busses[0].name, "Effects");
  EXPECT_EQ(e.session().busses[0].id, fx);
  // Taken after the rename and just before the deletion, so one undo must land exactly here, with
  // the routes and sends back as well as the bus.
  const std::string before = e.session().to_json();
  ok(e, "setup.io", Value{{"action", "delete_bus"}, {"name", "EFFECTS"}});
  const track::Track& a = *e.session().tracks[0];
  EXPECT_EQ(a.mixer.input, mixer::Route::none());
  EXPECT_EQ(a.mixer.output, mixer::Route::none());
  EXPECT_FALSE(a.mixer.sends[0]);
  EXPECT_FALSE(a.mixer.sends[5]);
  // Has to be an ASSERT, since the next line dereferences the slot.
  ASSERT_TRUE(a.mixer.sends[3]);
  EXPECT_EQ(a.mixer.sends[3]->target, mixer::Route::bus(keep));
  EXPECT_EQ(e.session().busses.size(), 1u);
  // One undo step per change, named by the label, restoring the JSON byte for byte.
  EXPECT_EQ(e.undo_history().back().label, "I/O");
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session().to_json(), before);
}

TEST(SetupMoreIo, OutputPaths) {
  Engine e = setup_test::engine_for(setup_test::session_with());
  // Each pair is the channel given and the channel stored. 2.5 rounds up to 3, -1 is raised to 0,
  // and 5000 and 1e300 are cut to 1023, the latter being far beyond any integer type. The string
  // "7" is not parsed and gives 0.
  const std::pair<Value, int> channels[] = {{2.5, 3}, {-1, 0}, {5000, 1023}, {"7", 0}, {7, 7}, {1e300, 1023}};
  int n = 0;
  for (const auto& [given, stored] : channels) {
    // Yields P0 to P5, distinct because creating a taken name is refused. P0 is used again below.
    const std::string name = "P" + std::to_string(n++);
    const Value out = ok(e, "setup.io", Value{{"action", "create_output"}, {"name", name}, {"first_channel", given}});
    EXPECT_EQ(out["outputs"].back(), (Value{{"name", name}, {"first_channel", stored}, {"format", "Stereo"}}))
        << given.dump();
  }
  ok(e, "setup.io", Value{{"action", "create_output"}, {"name", "Mono Out"}, {"format", "mono"}});
  // The format was given as `mono` in lower case and is still recognised.
  EXPECT_EQ(e.session().outputs.back().format, mixer::ChannelFormat::Kind::Mono);

  // A rename follows output routes spelled exactly; other spellings and sends stay.
  {
    session::Session s = e.session();
    // Hardware routes hold the path's name, not an id, so a rename has to rewrite them. Track 0
    // has the stored spelling, track 1 a lower-case one.
    s.tracks[0].mut().mixer.output = mixer::Route::hardware("Out 1-2");
    s.tracks[1].mut().mixer.output = mixer::Route::hardware("out 1-2");
    s.tracks[1].mut().mixer.input = mixer::Route::hardware("Out 1-2");
    s.tracks[1].mut().mixer.sends.resize(10);
    s.tracks[1].mut().mixer.sends[2] = mixer::SendSlot{.target = mixer::Route::hardware("Out 1-2")};
    e = setup_test::engine_for(std::move(s));
  }
  // The path is found regardless of case, but routes are compared with its stored name `Out 1-2`,
  // not with the `OUT 1-2` typed here. The new name is trimmed.
  ok(e, "setup.io", Value{{"action", "rename_output"}, {"name", "OUT 1-2"}, {"new_name", " Main L-R "}});
  EXPECT_EQ(e.session().outputs[0].name, "Main L-R");
  EXPECT_EQ(e.session().tracks[0]->mixer.output, mixer::Route::hardware("Main L-R"));
  EXPECT_EQ(e.session().tracks[1]->mixer.output, mixer::Route::hardware("out 1-2"));
  EXPECT_EQ(e.session().tracks[1]->mixer.input, mixer::Route::hardware("Out 1-2"));
  EXPECT_EQ(e.session().tracks[1]->mixer.sends[2]->target, mixer::Route::hardware("Out 1-2"));

  // Names differing only in case go together.
  ok(e, "setup.io", Value{{"action", "create_output"}, {"name", "dup"}});
  // Unlike creation, renaming an output accepts a name that differs from another only in case,
  // which leaves both `dup` and `DUP` in the list.
  ok(e, "setup.io", Value{{"action", "rename_output"}, {"name", "P0"}, {"new_name", "DUP"}});
  const auto count = e.session().outputs.size();
  ok(e, "setup.io", Value{{"action", "delete_output"}, {"name", "Dup"}});
  // One call removes both `dup` and `DUP`, hence two fewer.
  EXPECT_EQ(e.session().outputs.size(), count - 2);
  // Routes naming a removed path are left as they are.
  ok(e, "setup.io", Value{{"action", "delete_output"}, {"name", "main l-r"}});
  // Deleting a bus resets its routes to none, whereas this route keeps the name of a path that is
  // gone.
  EXPECT_EQ(e.session().tracks[0]->mixer.output, mixer::Route::hardware("Main L-R"));
}

}  // namespace
}  // namespace zadoziv::setup_test
