// Surround panner positions of tracks and sends, and the main output format.

#include "commands/surround.hpp"
#include "mix_fixture.hpp"
#include "setup_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::mix_test {
namespace {

using mixer::SurroundPan;
using setup_test::ok;

// Runs the surround commands for tracks and sends and the main format command on engines built
// from small edited mix sessions, checking both the JSON answer and the state left in the session.
// A position is built in two steps: a base is chosen, either the stored position or one derived
// from the pan, and the given fields are then laid over it. Calls within a test share one engine,
// so later expectations rest on what earlier calls stored. This helper writes a position in the
// JSON form the answers use.
Value position(const SurroundPan& p) {
  return Value{{"center", p.center}, {"divergence", p.divergence}, {"lfe_db", p.lfe_db},
               {"x", p.x},           {"y", p.y},                   {"z", p.z}};
}

TEST(Surround, FieldsAreAppliedFiniteAndClamped) {
  struct Case {
    Value params;
    SurroundPan want;
  };
  // A field that is absent or not a number keeps its base value, so x stays 0.25 for "left".
  // Numbers are clamped: x 3 becomes 1, center -5 becomes 0 and lfe_db 20 becomes 12. The last
  // case overflows a float, and the result is -144 rather than the upper limit of 12 that clamping
  // infinity would give.
  const Case cases[] = {
      {{{"z", 0.5}}, {.x = 0.25f, .z = 0.5f}},
      {{{"x", 3}, {"center", -5}, {"lfe_db", 20}}, {.x = 1.0f, .center = 0.0f, .lfe_db = 12.0f}},
      {{{"x", "left"}, {"y", -2}, {"divergence", 0.5}}, {.x = 0.25f, .y = -1.0f, .divergence = 0.5f}},
      {{{"lfe_db", 1e300}}, {.x = 0.25f, .lfe_db = -144.0f}},  // too large for single precision
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // The base x of 0.25 is not a limit of the range, which makes an untouched x easy to tell from
    // a clamped one.
    EXPECT_EQ(cmd::surround::apply_fields(SurroundPan{.x = 0.25f}, c.params), c.want);
  }
}

TEST(Surround, TrackPositionsStartFromTheDerivedPosition) {
  Engine e = engine();
  // B is mono at pan -0.5; A is stereo, so x starts at 0.
  const Value answer = ok(e, "mix.surround_pan", Value{{"tracks", {"B", "Master", "A", "VCA"}}, {"z", 0.5}});
  const SurroundPan b{.x = -0.5f, .z = 0.5f}, a{.z = 0.5f};
  // Master and VCA were named in the request but are left out of the answer without failing the
  // command.
  EXPECT_EQ(answer, (Value{{"tracks", {{{"surround", position(b)}, {"track", id_of(e, "B").value}},
                                      {{"surround", position(a)}, {"track", id_of(e, "A").value}}}}}));
  EXPECT_EQ(track_of(e, "B").mixer.surround, b);
  EXPECT_FALSE(track_of(e, "Master").mixer.surround);
  EXPECT_FALSE(track_of(e, "VCA").mixer.surround);
  // The stored position is the base from now on.
  ok(e, "mix.surround_pan", Value{{"track", "B"}, {"y", 0}});
  // Only y was given, so x -0.5 and z 0.5 must survive from the first call.
  EXPECT_EQ(track_of(e, "B").mixer.surround, (SurroundPan{.x = -0.5f, .y = 0.0f, .z = 0.5f}));
  EXPECT_EQ(ok(e, "mix.surround_pan", Value{{"track", "B"}, {"clear", true}}),
            (Value{{"tracks", {{{"surround", nullptr}, {"track", id_of(e, "B").value}}}}}));
  EXPECT_FALSE(track_of(e, "B").mixer.surround);
  // Only a true `clear` removes the position. The text "yes" does not count, so the call stores a
  // position again.
  ok(e, "mix.surround_pan", Value{{"track", "B"}, {"clear", "yes"}});
  EXPECT_TRUE(track_of(e, "B").mixer.surround);
}

TEST(Surround, SendPositions) {
  session::Session s = mix_session();
  // `b` refers into `s`, so the sends have to be set up before `s` is moved into the engine.
  track::Track& b = track_mut(s, "B");
  b.mixer.sends[2] = mixer::SendSlot{.pan = 0.75f, .follow_main_pan = false};
  b.mixer.sends[3] = mixer::SendSlot{};
  // The unusual center of 50 shows that the send's own position was the base, not the track's.
  b.mixer.sends[4] = mixer::SendSlot{.surround = SurroundPan{.x = 0.1f, .center = 50.0f}};
  Engine e = engine(std::move(s));
  const auto id = id_of(e, "B").value;
  // A send that does not follow the main pan starts from its own pan value.
  EXPECT_EQ(ok(e, "mix.send_surround_pan", Value{{"track", "B"}, {"slot", "C"}, {"z", 1}}),
            (Value{{"slot", 2}, {"surround", position({.x = 0.75f, .z = 1.0f})}, {"track", id}}));
  // One that follows starts from the track's position; an own position wins.
  EXPECT_EQ(ok(e, "mix.send_surround_pan", Value{{"track", "B"}, {"slot", 3}})["surround"], position({.x = -0.5f}));
  // A slot may be a number, a letter or digits in a string, even with a plus sign: "C" is slot 2
  // and "+4" is slot 4.
  EXPECT_EQ(ok(e, "mix.send_surround_pan", Value{{"track", "B"}, {"slot", "+4"}, {"y", 0}})["surround"],
            position({.x = 0.1f, .y = 0.0f, .center = 50.0f}));
  EXPECT_EQ(ok(e, "mix.send_surround_pan", Value{{"track", "B"}, {"slot", 4}, {"clear", true}})["surround"], nullptr);
  // Clearing drops only the position; the send itself stays in its slot.
  EXPECT_FALSE(track_of(e, "B").mixer.sends[4]->surround);
  // These are one past the last number, one past the last letter, a whole number held as a float,
  // a sign without digits, and null.
  for (const Value& bad : {Value(10), Value("k"), Value(2.0), Value("-"), Value(nullptr)})
    refused(e, "mix.send_surround_pan", Value{{"track", "B"}, {"slot", bad}}, "`slot` must be 0..9 or a..j");
  // Slot 5 is a valid index, but it holds no send to position.
  refused(e, "mix.send_surround_pan", Value{{"track", "B"}, {"slot", 5}}, "empty send slot");
}

TEST(Surround, MainFormatRenamesThePathAndConvertsMasters) {
  session::Session s = mix_session();
  // A plays to the path that will be renamed and C to another one, so the test can tell a followed
  // rename from a blanket rewrite.
  track_mut(s, "A").mixer.output = mixer::Route::hardware("Out 1-2");
  track_mut(s, "C").mixer.output = mixer::Route::hardware("Out 3-4");
  mixer::SendSlot to_out;
  to_out.target = mixer::Route::hardware("Out 1-2");
  track_mut(s, "C").mixer.sends[0] = to_out;
  track_mut(s, "Master").mixer.volume_db = -2.0f;
  Engine e = engine(std::move(s));
  EXPECT_EQ(ok(e, "setup.main_format", Value{{"format", "5.1"}}),
            (Value{{"channels", 6}, {"format", "5.1"}, {"output", "Out 1-6"}}));
  // `out` and `master` refer into the session, so they are read before the next command runs;
  // later checks fetch them afresh.
  const auto& out = e.session().outputs.front();
  EXPECT_EQ(out.name, "Out 1-6");
  EXPECT_EQ(out.format, mixer::ChannelFormat::Kind::Surround51);
  // A route holds the path's name, so A's output has to change along with it.
  EXPECT_EQ(track_of(e, "A").mixer.output, mixer::Route::hardware("Out 1-6"));
  EXPECT_EQ(track_of(e, "C").mixer.output, mixer::Route::hardware("Out 3-4"));
  EXPECT_EQ(track_of(e, "C").mixer.sends[0]->target, mixer::Route::hardware("Out 1-2"));
  const track::Track& master = track_of(e, "Master");
  EXPECT_EQ(master.format, mixer::ChannelFormat::Kind::Surround51);
  // The 5.1 master holds no pan values, while its volume of -2 dB carries over.
  EXPECT_TRUE(master.mixer.pan.empty());
  EXPECT_EQ(master.mixer.volume_db, -2.0f);
  // Aux stays stereo, so the conversion does not spread to every track.
  EXPECT_EQ(track_of(e, "Aux").format, mixer::ChannelFormat::Kind::Stereo);
  // Back to stereo: the master gets the stereo pans again.
  ok(e, "setup.main_format", Value{{"format", " STEREO "}});
  // The format was given as " STEREO ", so outer spaces and case do not matter.
  EXPECT_EQ(track_of(e, "Master").mixer.pan, (std::vector<float>{-1.0f, 1.0f}));
  EXPECT_EQ(e.session().outputs.front().name, "Out 1-2");

  // The limits are tried from both sides: mono has 1 channel, and ambisonics of order n has (n +
  // 1) squared, so order 4 gives 25.
  refused(e, "setup.main_format", Value{{"format", "mono"}}, "the main output must have 2 to 16 channels (`Mono` has 1)");
  refused(e, "setup.main_format", Value{{"format", "4th order ambisonics"}},
          "the main output must have 2 to 16 channels (`4th Order Ambisonics` has 25)");
  refused(e, "setup.main_format", Value{{"format", "5.2"}}, "unknown format `5.2`");
  // A number is not read as a format name and is answered as if the field were missing.
  refused(e, "setup.main_format", Value{{"format", 51}}, "`format` required");
}

TEST(Surround, MainFormatKeepsAUserNameAndMakesAMissingPath) {
  session::Session s = mix_session();
  // This name does not have the "Out 1-2" form, so it stays while the format below still changes.
  s.outputs.front().name = "Main Speakers";
  Engine e = engine(std::move(s));
  EXPECT_EQ(ok(e, "setup.main_format", Value{{"format", "7.1.4"}})["output"], "Main Speakers");
  EXPECT_EQ(e.session().outputs.front().format, mixer::ChannelFormat::Kind::Atmos714);
  session::Session none = mix_session();
  // With no output path at all, the command makes one; first order ambisonics has 4 channels,
  // hence "Out 1-4".
  none.outputs.clear();
  Engine n = engine(std::move(none));
  EXPECT_EQ(ok(n, "setup.main_format", Value{{"format", "1st Order Ambisonics"}}),
            (Value{{"channels", 4}, {"format", "1st Order Ambisonics"}, {"output", "Out 1-4"}}));
  EXPECT_EQ(n.session().outputs.front(),
            (mixer::OutputPath{"Out 1-4", 0, mixer::ChannelFormat::ambisonics(1)}));
}

}  // namespace
}  // namespace zadoziv::mix_test
