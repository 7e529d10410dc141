// The transport commands through Engine::execute: the requests each queues, in order, and
// what the locating commands do to the playhead and the selection.

#include "setup_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::setup_test {
namespace {

using Code = PlayerRequest::Code;

PlayerRequest loc(std::int64_t at) { return PlayerRequest::locate(at); }
PlayerRequest req(Code c) { return PlayerRequest::of(c); }

// Each row starts from the same session, with an empty selection at 500 and the playhead at 123.
// The two differ so that the base of a wind shows in the result: fast_forward without parameters
// adds one second to the selection start, 500 + 48000 = 48500, while rewind would give 500 - 48000
// and stops at 0.
TEST(Transport, EachCommandQueuesItsRequestsInOrder) {
  struct Case {
    std::string id;
    Value params;
    std::vector<PlayerRequest> want;
    // Such rows cost exactly one revision. transport.play with `from` is not one of them: it
    // queues a locate but leaves the stored playhead at 123.
    bool moves;  // changes the session
  };
  // Positions are samples at 48000 per second, so two seconds become 96000, and a `from` of -5 is
  // raised to 0. The locate must stand before its Play, since the lists are compared in order.
  const std::vector<Case> cases = {
      {"transport.play", Value::object(), {req(Code::Play)}, false},
      {"transport.play", Value{{"from", -5}}, {loc(0), req(Code::Play)}, false},
      {"transport.play", Value{{"from", {{"seconds", 2}}}}, {loc(96000), req(Code::Play)}, false},
      {"transport.stop", Value::object(), {req(Code::Stop)}, false},
      {"transport.toggle", Value::object(), {req(Code::TogglePlay)}, false},
      {"transport.record", Value::object(), {req(Code::Record)}, false},
      {"transport.pause", Value::object(), {req(Code::Pause)}, false},
      {"transport.half_speed", Value::object(), {req(Code::HalfSpeed)}, false},
      {"transport.play_selection", Value::object(), {req(Code::PlaySelection)}, false},
      {"transport.status", Value::object(), {}, false},
      {"transport.rtz", Value::object(), {loc(0)}, true},
      {"transport.go_to_end", Value::object(), {loc(0)}, true},
      {"transport.locate", Value{{"at", 700}}, {loc(700)}, true},
      {"transport.rewind", Value::object(), {loc(0)}, true},
      {"transport.fast_forward", Value::object(), {loc(48000 + 500)}, true},
  };
  for (const auto& c : cases) {
    session::Session s = session_with();
    s.edit.selection = {500, 500};
    s.edit.playhead = 123;
    Engine e = engine_for(std::move(s));
    e.requests().push_back(req(Code::AllNotesOff));  // queued earlier: stays first
    const auto rev = e.revision();
    ok(e, c.id, c.params);
    std::vector<PlayerRequest> want{req(Code::AllNotesOff)};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(e.requests(), want) << c.id << " " << c.params.dump();
    EXPECT_EQ(e.revision(), c.moves ? rev + 1 : rev) << c.id;
    if (!c.moves) {
      EXPECT_EQ(e.session().edit.playhead, 123) << c.id;
    }
    // transport.status is journaled like the other rows although it queues nothing.
    EXPECT_EQ(e.journal().size(), 1u);
    EXPECT_TRUE(e.undo_history().empty());
  }
}

TEST(Transport, LocatingMovesThePlayheadAndCollapsesTheSelectionOutsideIt) {
  struct Case {
    Range selection;
    Value at;
    std::int64_t playhead;
    Range after;
  };
  // The selection counts as half-open: 1000 lies inside 1000..2000 and keeps it, while 2000 lies
  // outside and collapses it to 2000..2000. The reversed range 2000..1000 contains nothing, so
  // 1500 collapses it too. A negative position is raised to 0 before the test, which gives 0..0.
  const Case cases[] = {
      {{1000, 2000}, Value(1500), 1500, {1000, 2000}},
      {{1000, 2000}, Value(1000), 1000, {1000, 2000}},
      {{1000, 2000}, Value(2000), 2000, {2000, 2000}},
      {{1000, 2000}, Value(999), 999, {999, 999}},
      {{500, 500}, Value(500), 500, {500, 500}},
      {{2000, 1000}, Value(1500), 1500, {1500, 1500}},
      {{1000, 2000}, Value(-100), 0, {0, 0}},
  };
  for (const auto& c : cases) {
    session::Session s = session_with();
    s.edit.selection = c.selection;
    Engine e = engine_for(std::move(s));
    // The answer, the stored playhead and the queued request must agree on the clamped position,
    // so `at` = -100 is reported as 0.
    EXPECT_EQ(ok(e, "transport.locate", Value{{"at", c.at}}), (Value{{"at", c.playhead}}));
    EXPECT_EQ(e.session().edit.playhead, c.playhead);
    EXPECT_EQ(e.session().edit.selection, c.after) << c.at.dump();
    EXPECT_EQ(e.requests(), (std::vector<PlayerRequest>{loc(c.playhead)}));
  }
}

TEST(Transport, WindingAndTheEnd) {
  struct Case {
    std::string id;
    Value params;
    // Selects the base of the wind: the transport position 200000 while playing, the selection
    // start 48000 while stopped. The playhead at 60000 is neither, so using it by mistake would
    // fail the rows.
    bool playing;
    std::int64_t want;
  };
  // The distance is held between zero and one day (86400 seconds), so -3 does not wind backwards.
  // A number given as text is not parsed: "2" falls back to one second and gives 48000 + 48000 =
  // 96000, where two seconds would give 144000.
  const Case cases[] = {
      {"transport.rewind", Value::object(), false, 0},  // selection start 48000 minus one second
      {"transport.rewind", Value{{"seconds", 0.5}}, false, 24000},
      {"transport.rewind", Value::object(), true, 200'000 - 48000},
      {"transport.fast_forward", Value{{"seconds", 100000}}, false, 48000 + 86400LL * 48000},
      {"transport.fast_forward", Value{{"seconds", -3}}, false, 48000},
      {"transport.fast_forward", Value{{"seconds", "2"}}, false, 96000},
      {"transport.fast_forward", Value{{"seconds", 2}}, true, 200'000 + 96000},
  };
  for (const auto& c : cases) {
    session::Session s = session_with();
    s.edit.selection = {48000, 96000};
    s.edit.playhead = 60000;
    Engine e = engine_for(std::move(s));
    e.transport() = TransportStatus{200'000, c.playing, false};
    EXPECT_EQ(ok(e, c.id, c.params), (Value{{"at", c.want}})) << c.id << " " << c.params.dump();
  }

  Engine e = engine_for(session_with(true, 48000));
  // Two clips of 480000 samples lie back to back from 48000, so the end is 1008000.
  EXPECT_EQ(ok(e, "transport.go_to_end"), (Value{{"at", 48000 + 2 * 480'000}}));
  e.transport() = TransportStatus{4321, false, true};
  EXPECT_EQ(ok(e, "transport.status"), (Value{{"playing", false}, {"position", 4321}, {"recording", true}}));
}

TEST(Transport, RefusalsQueueNothing) {
  Engine e = engine_for(session_with());
  e.requests().push_back(req(Code::Stop));
  // transport.locate needs `at`, whereas transport.play runs without `from`. Text that cannot be
  // parsed and a value of the wrong type are refused with different messages.
  refused(e, "transport.locate", Value::object(), "bad parameters for `transport.locate`: `at` required");
  refused(e, "transport.locate", Value{{"at", "whenever"}},
          "bad parameters for `transport.locate`: cannot parse position `whenever`");
  refused(e, "transport.play", Value{{"from", Value::array()}},
          "bad parameters for `transport.play`: `from` must be samples, {seconds}, or a time string");
}

}  // namespace
}  // namespace zadoziv::setup_test
