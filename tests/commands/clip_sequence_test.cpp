// Seeded random sequences of the clip commands mixed with the landed lists, each step
// checked by the shared harness (refusals keep everything, undo and redo round-trip the
// session's JSON), and the source pool followed through undo and redo.

#include "support/cmd_harness.hpp"
#include "clip_fixture.hpp"
#include "support/cmd_generators.hpp"

namespace zadoziv::clip_sequence_test {
namespace {

using namespace clip_test;

session::Session busy_session() {
  session::Session s = clip_session();
  s.tracks[1].mut().elastic = "polyphonic";
  s.edit.selection = Range{500, 2500};
  s.edit.selected_tracks = {s.tracks[0]->id};
  return s;
}

TEST(ClipSequence, RandomRunsMixedWithTheLandedLists) {
  std::vector<testing::Generator> generators = testing::clip_generators();
  for (auto more : {testing::mix_generators(), testing::event_generators(), testing::query_generators()})
    generators.insert(generators.end(), more.begin(), more.end());
  std::size_t ok = 0, round_trips = 0;
  for (std::uint64_t seed : {1u, 2u, 3u, 45u}) {
    Engine e = engine_for(busy_session());
    const auto stats = testing::run_sequence(e, generators, seed, 150, [&](const Engine& engine, const testing::StepRecord&) {
      // Every clip the session plays reads a source the pool holds.
      for (const auto& t : engine.session().tracks)
        for (const auto& p : t->playlists)
          for (const auto& c : p.clips) {
            if (const auto* a = std::get_if<clip::AudioContent>(&c.content)) {
              ASSERT_TRUE(engine.session().pool.contains(a->source)) << c.name;
            }
          }
    });
    ok += stats.ok;
    round_trips += stats.round_trips;
  }
  EXPECT_GT(ok, 100u);
  EXPECT_GT(round_trips, 50u);
}

// Undo gives back the source pool as well as the session, and redo the pool after.
TEST(ClipSequence, UndoAndRedoRestoreThePool) {
  const std::vector<std::pair<std::string, Value>> steps = {
      {"dirizazoza.process", {{"process", "reverse"}, {"clips", {id_of(engine_for(), "E")}}}},
      {"dirizazoza.process", {{"process", "signal_generator"}, {"track", "Audio 1"}, {"start", 0}, {"end", 500}}},
      {"clip.gain_render", {{"clips", {id_of(engine_for(), "A")}}}},
      {"clip.elastic_properties", {{"clips", {id_of(engine_for(), "E")}}, {"ratio", 1.5}}},
      {"clip.clear", {{"sources", {1}}, {"with_clips", true}}},
  };
  for (const auto& [id, params] : steps) {
    SCOPED_TRACE(id + " " + params.dump());
    Engine e = engine_for(busy_session());
    const std::string json_before = e.session().to_json();
    const source::SourcePool pool_before = e.session().pool;
    ASSERT_TRUE(e.execute(id, params));
    const std::string json_after = e.session().to_json();
    const source::SourcePool pool_after = e.session().pool;
    EXPECT_FALSE(pool_after == pool_before);
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(testing::without_id_counter(e.session().to_json()), testing::without_id_counter(json_before));
    EXPECT_TRUE(e.session().pool == pool_before);
    ASSERT_TRUE(e.redo());
    EXPECT_EQ(e.session().to_json(), json_after);
    EXPECT_TRUE(e.session().pool == pool_after);
  }
}

}  // namespace
}  // namespace zadoziv::clip_sequence_test
