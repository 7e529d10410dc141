// The query commands through Engine::execute: their answers, their errors, and that none
// of them leaves an undo step, a journal entry or a change of the session.

#include "cmd_fixture.hpp"
#include "dsp/plugins/builtins.hpp"
#include "commands/catalog.hpp"
#include "commands/params.hpp"
#include "support/cmd_standin.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::cmd_test {
namespace {

// Checks what the query commands answer and that they leave the engine as it was. One helper hands
// back the answer and reports a refusal as a test failure, another does the reverse with the error
// text, and both let the test go on. The engines differ by need: a small session, the full command
// table for the filter, and a session without tracks for availability. A refusal comes either from
// the availability check or, after it, from reading the parameters, and its message tells which.
Value run(Engine& e, std::string_view id, const Value& params = Value::object()) {
  auto r = e.execute(id, params);
  if (!r) {
    // Records the failure without leaving the test, so the caller goes on with a null answer.
    ADD_FAILURE() << id << ": " << r.error().to_string();
    return nullptr;
  }
  return std::move(*r);
}

std::string error_of(Engine& e, std::string_view id, const Value& params) {
  auto r = e.execute(id, params);
  if (r) {
    ADD_FAILURE() << id << " succeeded with " << params.dump();
    return {};
  }
  return r.error().to_string();
}

// Keeps the order of the list, so a comparison with the result checks the order of the commands
// too.
std::vector<std::string> ids_of(const Value& list) {
  std::vector<std::string> out;
  for (const auto& info : list) out.push_back(info["id"]);
  return out;
}

// Every query with parameters that succeed; none changes the engine.
TEST(Query, NoQueryLeavesATrace) {
  Engine e = make_engine();
  // Read from the session instead of written in, so the call does not depend on how the fixture
  // numbers its clips.
  const auto clip = e.session().tracks[0]->playlists[0].clips[0].id.value;
  const std::pair<std::string_view, Value> calls[] = {
      {"session.inspect", Value{{"detail", "full"}}},
      {"session.inspect", Value::object()},
      {"track.inspect", Value{{"track", "Track 2"}}},
      {"clip.inspect", Value{{"clip", clip}}},
      {"engine.commands", Value{{"filter", "inspect"}}},
      {"engine.history", Value::object()},
      {"engine.plugins", Value::object()},
      {"engine.parity", Value::object()},
      {"session.format_time", Value{{"at", 96000}, {"format", "timecode"}}},
      {"session.audio_health", Value::object()},
  };
  const SessionPtr before = e.snapshot();
  // Gathers the ten answers in one array, so that a single call of jq_agrees_sorted covers them
  // all.
  Value results = Value::array();
  for (const auto& [id, params] : calls) {
    SCOPED_TRACE(std::string(id));
    results.push_back(run(e, id, params));
    EXPECT_EQ(unsorted_key_path(results.back()), "");
  }
  EXPECT_TRUE(jq_agrees_sorted(results));
  EXPECT_EQ(e.snapshot(), before);
  EXPECT_EQ(e.revision(), 1u);
  EXPECT_FALSE(e.modified());
  EXPECT_TRUE(e.undo_history().empty());
  EXPECT_TRUE(e.journal().empty());
}

TEST(Query, CommandsFilterIgnoresCapitalsAndNonStringFilters) {
  Engine e(small_session(), testing::full_table());
  const Value all = run(e, "engine.commands");
  // The size of the full table is fixed here, so adding or removing a command means changing this
  // number.
  ASSERT_EQ(all.size(), 478u);
  // A filter that is not text is ignored, not refused, and an array as parameters holds no filter,
  // so the whole list comes back each time.
  EXPECT_EQ(all, run(e, "engine.commands", Value{{"filter", 5}}));
  EXPECT_EQ(all, run(e, "engine.commands", Value{{"filter", nullptr}}));
  EXPECT_EQ(all, run(e, "engine.commands", Value::array()));
  // The list is not sorted by id: `session.new` stands ahead of `clip.inspect`, which is in this
  // table as well.
  EXPECT_EQ(all.front()["id"], "session.new");
  EXPECT_EQ(all.back()["id"], "view.zoom_toggle");

  // Label words match in any case; ids are lower case already.
  const Value zoom = run(e, "engine.commands", Value{{"filter", "ZOOM"}});
  EXPECT_EQ(zoom, run(e, "engine.commands", Value{{"filter", "zoom"}}));
  // The id `engine.history` does not contain this text, so the hit comes from the label.
  EXPECT_EQ(ids_of(run(e, "engine.commands", Value{{"filter", "Undo History"}})),
            std::vector<std::string>{"engine.history"});
  EXPECT_EQ(ids_of(run(e, "engine.commands", Value{{"filter", "INSPECT"}})),
            (std::vector<std::string>{"session.inspect", "track.inspect", "clip.inspect"}));
  EXPECT_TRUE(run(e, "engine.commands", Value{{"filter", "no command has this"}}).empty());
}

TEST(Query, CommandsReportAvailabilityNow) {
  Engine e(session::Session::make("Empty", 48000), query_table());
  const Value list = run(e, "engine.commands");
  // Commands that are not available now stay in the list and carry their reason, so its size
  // equals that of the table.
  ASSERT_EQ(list.size(), query_table().size());
  for (const auto& info : list) {
    if (info["id"] == "track.inspect") {
      EXPECT_EQ(info["enabled"], false);
      EXPECT_EQ(info["disabled_reason"], "the session has no tracks");
    } else if (info["id"] == "edit.undo") {
      EXPECT_EQ(info["disabled_reason"], "nothing to undo");
    } else if (info["id"] == "engine.history") {
      // An available command still has the key for the reason, with null in it, and a missing
      // shortcut is null in the same way.
      EXPECT_EQ(info, (Value{{"disabled_reason", nullptr},
                             {"enabled", true},
                             {"id", "engine.history"},
                             {"label", "Undo History"},
                             {"menu", {"Window"}},
                             {"params", "{}"},
                             {"shortcut", nullptr}}));
    }
  }
}

TEST(Query, HistoryOldestFirstAndRedo) {
  Engine e = make_engine();
  EXPECT_EQ(run(e, "engine.history"), (Value{{"can_redo", false}, {"undo", Value::array()}}));
  run(e, "test.rename", Value{{"name", "a"}});
  // Two renames in a row stay two steps with equal labels; they are not merged into one.
  run(e, "test.rename", Value{{"name", "b"}});
  EXPECT_EQ(run(e, "engine.history"), (Value{{"can_redo", false}, {"undo", {"Rename", "Rename"}}}));
  // The undo runs as a command here but adds no entry of its own: after two of them the list is
  // empty and a redo is possible.
  run(e, "edit.undo");
  run(e, "edit.undo");
  EXPECT_EQ(run(e, "engine.history"), (Value{{"can_redo", true}, {"undo", Value::array()}}));
}

TEST(Query, FormatTime) {
  Engine e = make_engine();
  EXPECT_EQ(run(e, "session.format_time"), (Value{{"text", "0:00.000"}}));  // the main counter is Min:Secs
  // An unknown format falls back to the main counter instead of being refused: 72000 samples at
  // 48000 per second are 1.5 seconds.
  for (const Value& unknown : {Value("furlongs"), Value(3), Value(nullptr)})
    EXPECT_EQ(run(e, "session.format_time", Value{{"at", 72000}, {"format", unknown}}), (Value{{"text", "0:01.500"}}));
  EXPECT_EQ(run(e, "session.format_time", Value{{"at", 72000}, {"format", "samples"}}), (Value{{"text", "72000"}}));
  // Format names match in any capitals, and 2 seconds become 2 * 48000 = 96000 samples.
  EXPECT_EQ(run(e, "session.format_time", Value{{"at", {{"seconds", 2}}}, {"format", "SAMPLES"}}),
            (Value{{"text", "96000"}}));
  // Bars and beats count from 1 and the last part from 0, so the very first sample does not read
  // as zero throughout.
  EXPECT_EQ(run(e, "session.format_time", Value{{"at", 0}, {"format", "bars_beats"}}), (Value{{"text", "1| 1| 000"}}));
  // A position, unlike a format, has no fallback: a wrong type and an unreadable text are both
  // refused, each with its own message.
  EXPECT_EQ(error_of(e, "session.format_time", Value{{"at", true}}),
            "bad parameters for `session.format_time`: `at` must be samples, {seconds}, or a time string");
  EXPECT_EQ(error_of(e, "session.format_time", Value{{"at", "soon"}}),
            "bad parameters for `session.format_time`: cannot parse position `soon`");
}

TEST(Query, ClipInspect) {
  session::Session s = small_session();
  // A clip that lies only on an inactive playlist.
  clip::Clip hidden = s.tracks[1]->playlists[0].clips[0];
  // The copy needs an id of its own; with the id of its source, the search below would find the
  // source instead.
  hidden.id = ids::ClipId(900);
  s.tracks[1].mut().playlists.push_back(track::Playlist{"alt", {hidden}});
  Engine e = make_engine(std::move(s));
  const auto& first = e.session().tracks[1]->playlists[0].clips[1];
  const Value c = run(e, "clip.inspect", Value{{"clip", first.id.value}});
  EXPECT_EQ(c["name"], "c1-1");
  EXPECT_EQ(c["track"], e.session().tracks[1]->id.value);
  // The id must be a non-negative integer. The floating-point 7.0, a negative number and text are
  // treated like a missing id, not like an unknown clip.
  for (const Value& bad : {Value{{"clip", 7.0}}, Value{{"clip", -1}}, Value{{"clip", "7"}}, Value::object()})
    EXPECT_EQ(error_of(e, "clip.inspect", bad), "bad parameters for `clip.inspect`: `clip` id required");
  EXPECT_EQ(error_of(e, "clip.inspect", Value{{"clip", 12345}}), "bad parameters for `clip.inspect`: no such clip");
  // The clip is in the session, but the search does not cover the playlist it lies on, so the
  // answer is the same as for an id that no clip has.
  EXPECT_EQ(error_of(e, "clip.inspect", Value{{"clip", 900}}), "bad parameters for `clip.inspect`: no such clip");
}

TEST(Query, TrackInspectByIdOrName) {
  Engine e = make_engine();
  const auto id = e.session().tracks[1]->id.value;
  const Value by_id = run(e, "track.inspect", Value{{"track", id}});
  EXPECT_EQ(by_id["name"], "Track 2");
  EXPECT_EQ(by_id, run(e, "track.inspect", Value{{"track", "Track 2"}}));
  // Names match in any capitals, so this finds `Track 2` as well.
  EXPECT_EQ(by_id, run(e, "track.inspect", Value{{"track", "track 2"}}));
  EXPECT_EQ(error_of(e, "track.inspect", Value::object()), "bad parameters for `track.inspect`: `track` required");
  EXPECT_EQ(error_of(e, "track.inspect", Value{{"track", "Nope"}}),
            "bad parameters for `track.inspect`: no track named `Nope`");
  // A value that is neither an id nor a name gets a message of its own, apart from those for a
  // missing and for an unknown track.
  EXPECT_EQ(error_of(e, "track.inspect", Value{{"track", 1.5}}),
            "bad parameters for `track.inspect`: `track` must be a track id or name");

  // Without tracks the check refuses, unless a target key waives it.
  Engine empty(session::Session::make("Empty", 48000), query_table());
  EXPECT_EQ(error_of(empty, "track.inspect", Value::object()),
            "`track.inspect` is not available: the session has no tracks");
  // Giving `track` gets the call past the availability check, so it now fails one stage later, at
  // the search for the id.
  EXPECT_EQ(error_of(empty, "track.inspect", Value{{"track", 4}}),
            "bad parameters for `track.inspect`: no track with id 4");
}

TEST(Query, SessionInspectDetailIsExact) {
  session::Session s = small_session();
  s.tracks[0].mut().mixer.inserts[0] = mixer::Insert::make("eq1");
  // The value 0.5 is exact in both float and double, so the comparison below needs no tolerance.
  s.tracks[0].mut().mixer.inserts[0]->params["gain"] = 0.5f;
  Engine e = make_engine(std::move(s));
  const Value full = run(e, "session.inspect", Value{{"detail", "full"}});
  EXPECT_EQ(full["tracks"][0]["inserts"][0]["params"], (Value{{"gain", 0.5}}));
  // Anything but the exact text `full` gives the summary, where the insert's `params` is null.
  // None of these details is refused, not even the boolean.
  for (const Value& p : {Value{{"detail", "FULL"}}, Value{{"detail", "summary"}}, Value{{"detail", true}},
                         Value::object(), Value::array()}) {
    const Value summary = run(e, "session.inspect", p);
    EXPECT_TRUE(summary["tracks"][0]["inserts"][0]["params"].is_null()) << p.dump();
  }
}

TEST(Query, PluginsAreTheBuiltInTableInOrder) {
  Engine e = make_engine();
  const Value list = run(e, "engine.plugins");
  const auto table = dsp::plugins::builtins();
  // Has to hold before the loop, which reads the list and the table with the same index.
  ASSERT_EQ(list.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const dsp::PluginInfo& info = *table[i].info;
    SCOPED_TRACE(info.id);
    Value params = Value::array();
    for (const auto& p : info.params) params.push_back(dsp::to_json(p));
    EXPECT_EQ(list[i], (Value{{"category", std::string(dsp::to_text(info.category))},
                              {"id", info.id},
                              {"instrument", info.is_instrument},
                              {"name", info.name},
                              {"params", params}}));
  }
}

TEST(Query, ParityIsTheReportOverTheEnginesTable) {
  Engine e = make_engine();
  const Value report = run(e, "engine.parity");
  // The report depends on the table passed in, so the expected one is built from the engine's own
  // table. With the small test table it counts 3 of 512 as implemented.
  EXPECT_EQ(report, catalog::parity_with({}, e.table()));
  // "Window > Undo History" by its row's menu and label, and the aliases of the two history
  // commands the test table holds.
  EXPECT_EQ(report["implemented"], 3);
  EXPECT_EQ(report["total"], 512);
}

}  // namespace
}  // namespace zadoziv::cmd_test
