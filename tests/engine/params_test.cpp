// The parameter helpers and the availability checks.

#include "commands/params.hpp"
#include "engine_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zadoziv::engine_test {
namespace {

using cmd::kPositionLimit;

// The helpers get the command's name just to put it in their error texts, so a made-up one will
// do.
constexpr std::string_view kId = "test.cmd";

class Params : public ::testing::Test {
 protected:
  Params() : engine_(make_engine(make_session(3, 3))) {}

  const session::Session& s() const { return engine_.session(); }
  ids::TrackId track_id(std::size_t i) const { return s().tracks[i]->id; }
  const clip::Clip& clip_at(std::size_t t, std::size_t c) const { return s().tracks[t]->playlists[0].clips[c]; }
  // Tests prepare selections and counters through this writable reference, while the helpers under
  // test read the same state from the engine.
  session::EditState& edit() { return engine_.session_mut().edit; }

  // The helper's result has two layers: an error, or success holding an optional position. This
  // unwraps both and reports an unexpected error with its text.
  std::optional<std::int64_t> pos(const Value& v) {
    auto r = cmd::position_param(engine_, kId, Value{{"start", v}}, "start");
    EXPECT_TRUE(r) << v.dump() << ": " << r.error().to_string();
    return r ? *r : std::nullopt;
  }
  std::string pos_error(const Value& v) {
    auto r = cmd::position_param(engine_, kId, Value{{"start", v}}, "start");
    EXPECT_FALSE(r) << v.dump();
    // When no error came back this gives an empty string, which then fails the caller's comparison
    // as well.
    return r ? "" : r.error().to_string();
  }

  Engine engine_;
};

TEST_F(Params, PositionNumbersAndSeconds) {
  // Halves are rounded away from zero, on both sides of it.
  EXPECT_EQ(pos(1.5), 2);
  EXPECT_EQ(pos(-1.5), -2);
  EXPECT_EQ(pos(2.4999), 2);
  // Numbers too large for the timeline are clamped, not refused.
  EXPECT_EQ(pos(3e12), kPositionLimit);
  EXPECT_EQ(pos(-3e12), -kPositionLimit);
  // The full unsigned range has to be handled: read as a signed number this would be -1 and not
  // the upper limit.
  EXPECT_EQ(pos(std::numeric_limits<std::uint64_t>::max()), kPositionLimit);
  EXPECT_EQ(pos(std::numeric_limits<std::int64_t>::min()), -kPositionLimit);
  // NaN is accepted as position 0, unlike in store_value, which refuses it.
  EXPECT_EQ(pos(std::nan("")), 0);
  EXPECT_EQ(pos(12345), 12345);
  // Seconds are multiplied by the session rate, 1.5 × 48000 = 72000, and then rounded and clamped
  // like plain numbers.
  EXPECT_EQ(pos(Value{{"seconds", 1.5}}), 72000);
  EXPECT_EQ(pos(Value{{"seconds", 2}}), 96000);
  EXPECT_EQ(pos(Value{{"seconds", -0.00001}}), 0);   // -0.48 rounds to 0
  EXPECT_EQ(pos(Value{{"seconds", 1e300}}), kPositionLimit);
  // Absent: no position, no error; parameters that are no object count as absent.
  EXPECT_EQ(*cmd::position_param(engine_, kId, Value::object(), "start"), std::nullopt);
  EXPECT_EQ(*cmd::position_param(engine_, kId, Value::array({1}), "start"), std::nullopt);
}

TEST_F(Params, PositionTimeStrings) {
  EXPECT_EQ(pos("timecode:00:00:01:00"), 48000);
  EXPECT_EQ(pos("00:00:01:00"), 48000);  // tried with every format until timecode takes it
  EXPECT_EQ(pos("1:30"), 90 * 48000);     // "1" is no format: the whole text as min:secs
  EXPECT_EQ(pos("min_secs:1:30"), 90 * 48000);
  EXPECT_EQ(pos("samples:100"), 100);
  EXPECT_EQ(pos("Samples:100"), 100);  // labels work in any letter case
  // The main counter goes first.
  edit().main_counter = format::TimeFormat::Samples;
  // With samples as the main counter, a bare number needs no label to be read as a sample
  // position.
  EXPECT_EQ(pos("100"), 100);
  // "Min:Secs" is split at its first colon, so it never works as a prefix.
  EXPECT_EQ(pos_error("Min:Secs:1:30"), "bad parameters for `test.cmd`: cannot parse position `Min:Secs:1:30`");
  EXPECT_EQ(pos_error("timecode:banana"), "bad parameters for `test.cmd`: cannot parse position `timecode:banana`");
  EXPECT_EQ(pos_error("banana"), "bad parameters for `test.cmd`: cannot parse position `banana`");
}

TEST_F(Params, PositionOfAWrongType) {
  const std::string text = "bad parameters for `test.cmd`: `start` must be samples, {seconds}, or a time string";
  // A key that is present with null or an empty object is an error, which differs from a missing
  // key. The seconds must be a real number, so the text "1" is refused.
  for (const Value& v : {Value(nullptr), Value(true), Value::array({1}), Value{{"second", 1}},
                         Value{{"seconds", "1"}}, Value::object()})
    EXPECT_EQ(pos_error(v), text);
}

TEST_F(Params, Ranges) {
  // This selection is the fallback for the cases below that give no start.
  edit().selection = {300, 900};
  struct Case {
    Value params;
    Range range;
  };
  // Start decides whether the parameters count at all: without it, end and length are ignored and
  // the edit selection is used. Start alone gives an empty range at that point. A length is added
  // to the start, and the two ends are then put in order, so 100 with length -30 becomes 70 to
  // 100. When both are given, end wins over length.
  const Case cases[] = {
      {Value{{"start", 100}}, {100, 100}},
      {Value{{"start", 100}, {"end", 50}}, {50, 100}},
      {Value{{"start", 100}, {"length", -30}}, {70, 100}},
      {Value{{"start", 100}, {"length", 30}, {"end", 500}}, {100, 500}},
      {Value{{"end", 500}}, {300, 900}},
      {Value{{"length", 5}}, {300, 900}},
      {Value::object(), {300, 900}},
  };
  for (const auto& c : cases) {
    auto r = cmd::range_param(engine_, kId, c.params);
    ASSERT_TRUE(r) << c.params.dump();
    EXPECT_EQ(*r, c.range) << c.params.dump();
  }
  // The first error wins: a bad "start" hides a bad "end".
  auto r = cmd::range_param(engine_, kId, Value{{"start", true}, {"end", "nope"}});
  EXPECT_EQ(r.error().message(), "`start` must be samples, {seconds}, or a time string");
  r = cmd::range_param(engine_, kId, Value{{"start", 1}, {"end", "nope"}});
  EXPECT_EQ(r.error().message(), "cannot parse position `nope`");
}

TEST_F(Params, TrackByIdOrName) {
  auto& tracks = engine_.session_mut().tracks;
  // Tracks 0 and 2 differ just in letter case, so the lookups below can tell an exact match from
  // one that ignores case.
  tracks[0].mut().name = "drums";
  tracks[1].mut().name = "Bass";
  tracks[2].mut().name = "Drums";
  auto one = [&](const Value& v) { return cmd::track_param(engine_, kId, Value{{"track", v}}, "track"); };
  EXPECT_EQ(**one(track_id(1).value), track_id(1));
  EXPECT_EQ(**one("bass"), track_id(1));      // ignoring case when nothing matches exactly
  EXPECT_EQ(**one("Drums"), track_id(2));     // an exact match wins over an earlier one
  EXPECT_EQ(**one("DRUMS"), track_id(0));     // otherwise the first ignoring case
  EXPECT_EQ(*cmd::track_param(engine_, kId, Value::object(), "track"), std::nullopt);
  EXPECT_EQ(one(77).error().to_string(), "bad parameters for `test.cmd`: no track with id 77");
  EXPECT_EQ(one("Nope").error().message(), "no track named `Nope`");
  // An id must be a JSON integer that is not negative. The id of an existing track written as a
  // floating-point number is refused, and so is null, though a missing key is not an error.
  for (const Value& v : {Value(-1), Value(static_cast<double>(track_id(1).value)), Value(nullptr), Value(true)})
    EXPECT_EQ(one(v).error().message(), "`track` must be a track id or name") << v.dump();
}

TEST_F(Params, TrackLists) {
  // The selection is out of session order and contains an id no track has, to show that both are
  // cleaned up when it is used as the target.
  edit().selected_tracks = {track_id(2), ids::TrackId(999), track_id(0)};
  auto list = [&](const Value& p) { return cmd::tracks_param(engine_, kId, p); };
  // Selected tracks in session order; ids of missing tracks dropped.
  EXPECT_EQ(*list(Value::object()), (std::vector{track_id(0), track_id(2)}));
  EXPECT_EQ(engine_.target_tracks(), (std::vector{track_id(0), track_id(2)}));
  EXPECT_EQ(*list(Value{{"track", "Track 2"}}), std::vector{track_id(1)});
  // An explicit list is different from a selection: the caller's order and repeats are kept, and
  // ids and names may be mixed.
  EXPECT_EQ(*list(Value{{"tracks", {track_id(1).value, "track 1", track_id(1).value}}}),
            (std::vector{track_id(1), track_id(0), track_id(1)}));
  // An empty array is an empty list, even with tracks selected.
  EXPECT_TRUE(list(Value{{"tracks", Value::array()}})->empty());
  // The stricter helper turns an empty result into an error, whether the caller passed an empty
  // array or nothing was selected.
  EXPECT_EQ(cmd::tracks_required(engine_, kId, Value{{"tracks", Value::array()}}).error().message(),
            "no tracks: pass `track`/`tracks` or select tracks");
  // The offending entry is printed as JSON, so a name appears in quotes and 1.0 keeps its decimal
  // point.
  EXPECT_EQ(list(Value{{"tracks", {"Track 1", 7}}}).error().message(), "unknown track 7");
  EXPECT_EQ(list(Value{{"tracks", {"Nope"}}}).error().message(), "unknown track \"Nope\"");
  EXPECT_EQ(list(Value{{"tracks", {1.0}}}).error().message(), "unknown track 1.0");
  // "tracks" that is no array falls back to "track", whose error passes through.
  EXPECT_EQ(*list(Value{{"tracks", "Track 3"}, {"track", "Track 3"}}), std::vector{track_id(2)});
  EXPECT_EQ(list(Value{{"tracks", 5}, {"track", "Nope"}}).error().message(), "no track named `Nope`");
  edit().selected_tracks.clear();
  EXPECT_EQ(cmd::tracks_required(engine_, kId, Value::object()).error().to_string(),
            "bad parameters for `test.cmd`: no tracks: pass `track`/`tracks` or select tracks");
}

TEST_F(Params, ClipIds) {
  auto ids_of = [&](const Value& p) { return cmd::clip_ids_param(engine_, p); };
  using V = std::vector<ids::ClipId>;
  // Entries that are not unsigned integers are skipped without an error, and the ids are not
  // checked against the session: 3 and 5 come back as given.
  EXPECT_EQ(ids_of(Value{{"clips", {3, "a", -1, 4.0, 5}}}), (V{ids::ClipId(3), ids::ClipId(5)}));
  EXPECT_EQ(ids_of(Value{{"clips", Value::array()}, {"clip", 9}}), V{});  // no fallback
  EXPECT_EQ(ids_of(Value{{"clips", "x"}, {"clip", 9}}), V{ids::ClipId(9)});
  EXPECT_EQ(ids_of(Value::object()), V{});
  edit().selected_clips = {ids::ClipId(42), ids::ClipId(41)};
  // Neither parameter holds a usable id here, so the selected clips are next in line, in the order
  // in which they were selected.
  EXPECT_EQ(ids_of(Value{{"clips", "x"}, {"clip", -9}}), (V{ids::ClipId(42), ids::ClipId(41)}));

  // From the selected tracks and the edit selection. Clips sit at 0, 2000, 4000, 1000 long.
  edit().selected_clips.clear();
  // Track 1 is put before track 0, but the clips found below are still listed in session order.
  edit().selected_tracks = {track_id(1), track_id(0)};
  struct Case {
    Range selection;
    V expected;
  };
  // A clip occupies its start but not its end, so the one at 2000 to 3000 holds positions 2000 to
  // 2999. The range 999 to 2001 overlaps the first clip by one sample and the second by one, while
  // 1000 to 2000 lies exactly in the gap and finds nothing.
  const Case cases[] = {
      {{2000, 2000}, {clip_at(0, 1).id, clip_at(1, 1).id}},  // empty selection at a clip's start
      {{3000, 3000}, {}},                                    // at its end
      {{2999, 2999}, {clip_at(0, 1).id, clip_at(1, 1).id}},
      {{999, 2001}, {clip_at(0, 0).id, clip_at(0, 1).id, clip_at(1, 0).id, clip_at(1, 1).id}},
      {{1000, 2000}, {}},  // touching ends only
  };
  for (const auto& c : cases) {
    edit().selection = c.selection;
    EXPECT_EQ(ids_of(Value::object()), c.expected) << c.selection.start << ".." << c.selection.end;
  }
}

TEST_F(Params, ClipIdBoolAndText) {
  EXPECT_EQ(*cmd::clip_id(Value{{"clip", 7}}, kId), ids::ClipId(7));
  // Unlike clip_ids_param, this one has no fallback to the selection. A missing, fractional-typed,
  // negative or textual id gives the same error.
  for (const Value& p : {Value::object(), Value{{"clip", 7.0}}, Value{{"clip", -7}}, Value{{"clip", "7"}}})
    EXPECT_EQ(cmd::clip_id(p, kId).error().to_string(), "bad parameters for `test.cmd`: `clip` id required");
  EXPECT_TRUE(cmd::bool_or(Value{{"on", true}}, "on", false));
  EXPECT_FALSE(cmd::bool_or(Value{{"on", false}}, "on", true));
  // The text "true" is not a boolean, so the default is returned. Trying it with both defaults
  // shows that the text itself has no influence.
  EXPECT_TRUE(cmd::bool_or(Value{{"on", "true"}}, "on", true));
  EXPECT_FALSE(cmd::bool_or(Value{{"on", "true"}}, "on", false));
  EXPECT_FALSE(cmd::bool_or(Value::array(), "on", false));
  EXPECT_EQ(cmd::str_param(Value{{"name", "x"}}, "name"), "x");
  EXPECT_EQ(cmd::str_param(Value{{"name", 1}}, "name"), std::nullopt);
  EXPECT_EQ(cmd::bad(kId, "m"), EngineError::bad_params(kId, "m"));
}

TEST_F(Params, AvailabilityChecks) {
  // A check answers nullopt when the command may run, and otherwise the reason to show the user.
  EXPECT_EQ(cmd::always(engine_), std::nullopt);
  EXPECT_EQ(cmd::has_tracks(engine_), std::nullopt);
  EXPECT_EQ(cmd::has_clipboard(engine_), "the clipboard is empty");
  EXPECT_EQ(cmd::has_selection(engine_), "nothing is selected");
  EXPECT_EQ(cmd::has_range(engine_), "make an edit selection first");
  EXPECT_EQ(cmd::can_undo(engine_), "nothing to undo");
  EXPECT_EQ(cmd::can_redo(engine_), "nothing to redo");

  edit().selected_clips = {ids::ClipId(1)};  // clips alone: a range, even with no time selection
  EXPECT_EQ(cmd::has_range(engine_), std::nullopt);
  EXPECT_EQ(cmd::has_selection(engine_), std::nullopt);
  edit().selected_clips.clear();
  edit().selected_tracks = {track_id(0)};  // tracks alone: a selection but no range
  EXPECT_EQ(cmd::has_selection(engine_), std::nullopt);
  EXPECT_EQ(cmd::has_range(engine_), "make an edit selection first");
  edit().selection = {10, 20};
  EXPECT_EQ(cmd::has_range(engine_), std::nullopt);
  edit().selection = {20, 10};
  // A selection whose start lies after its end counts as none, and is not turned round as
  // range_param does with its own parameters.
  EXPECT_EQ(cmd::has_range(engine_), "make an edit selection first");

  engine_.clipboard().automation.push_back({});  // only clips count
  EXPECT_EQ(cmd::has_clipboard(engine_), "the clipboard is empty");
  engine_.clipboard().clips.push_back({});
  EXPECT_EQ(cmd::has_clipboard(engine_), std::nullopt);

  // A second engine is needed because the fixture's session has three tracks.
  Engine empty = make_engine(make_session(0, 0));
  EXPECT_EQ(cmd::has_tracks(empty), "the session has no tracks");
}

}  // namespace
}  // namespace zadoziv::engine_test
