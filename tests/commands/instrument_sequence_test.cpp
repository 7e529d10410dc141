// Seeded random sequences of the instrument and sampler commands mixed with the landed
// lists through the shared command harness (refusals keep everything, undo and redo
// round-trip every undoable step byte for byte), and the source pool followed through
// undo and redo of every step that changed it.

#include "support/cmd_harness.hpp"
#include "instrument_fixture.hpp"
#include "support/cmd_generators.hpp"
#include "support/support.hpp"

#include <filesystem>

namespace zadoziv::instrument_test {
namespace {

namespace fs = std::filesystem;

// The Sampler files of the generators: short, at 44.1 and 48 kHz.
fs::path sample_folder() {
  const fs::path dir = testing::fixture_dir("instrument-sequence");
  const std::pair<const char*, const char*> files[] = {
      {"a.wav", "-r 44100 -c 2 -b 16 {out} synth 0.05 sine 440"},
      {"b.flac", "-r 48000 -c 1 -b 16 {out} synth 0.04 sine 220"},
      {"c.aiff", "-r 22050 -c 2 -b 24 {out} synth 0.03 sine 330"},
  };
  for (const auto& [name, recipe] : files) {
    const auto r = testing::make_fixture(dir / name, std::string("sox -R -n ") + recipe);
    if (r.status != 0) ADD_FAILURE() << name << ": " << r.err;
  }
  if (!fs::exists(dir / "junk.wav")) testing::write_text(dir / "junk.wav", "RIFF but not really");
  return dir;
}

session::Session busy_session() {
  session::Session s = mix_test::mix_session();
  mix_test::track_mut(s, "Keys").instrument = mixer::Insert::make("subtractive_synth");
  const auto second = *s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat::Kind::Stereo, "Pads");
  s.tracks[*s.track_index(second)].mut().instrument = mixer::Insert::make("sampler");
  return s;
}

TEST(InstrumentSequences, RandomRunsKeepEveryRowsPromise) {
  const auto mine = testing::instrument_generators(sample_folder());
  std::vector<testing::Generator> generators = mine;
  for (auto more : {testing::all_generators(), testing::mix_generators(), testing::track_generators()})
    generators.insert(generators.end(), more.begin(), more.end());
  // The instrument commands make up about a third of the draws.
  for (int i = 0; i < 12; ++i) generators.insert(generators.end(), mine.begin(), mine.end());
  std::size_t round_trips = 0, refused = 0, loads = 0;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    Engine e = engine(busy_session());
    const auto stats = testing::run_sequence(e, generators, seed, 200,
                                             [&](const Engine& engine, const testing::StepRecord& rec) {
                                               if (rec.ok && rec.command.id == "mix.sampler_load") ++loads;
                                               // Every linked sample is a source the pool holds.
                                               for (const auto& t : engine.session().tracks) {
                                                 if (t->instrument && t->instrument->sample) {
                                                   ASSERT_TRUE(engine.session().pool.contains(*t->instrument->sample))
                                                       << t->name;
                                                 }
                                               }
                                             });
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
    round_trips += stats.round_trips;
    refused += stats.refused;
  }
  EXPECT_GT(round_trips, 200u);
  EXPECT_GT(refused, 100u);
  EXPECT_GT(loads, 10u);
}

// Undo gives back the source pool with the session, and redo the pool after, for every
// successful step of the instrument and sampler commands alone.
TEST(InstrumentSequences, UndoAndRedoRestoreThePool) {
  const auto generators = testing::instrument_generators(sample_folder());
  std::size_t pool_changes = 0;
  for (std::uint64_t seed = 11; seed <= 13; ++seed) {
    testing::Rng rng(seed);
    Engine e = engine(busy_session());
    for (int step = 0; step < 80; ++step) {
      const auto& gen = generators[static_cast<std::size_t>(testing::uniform(rng, 0, std::ssize(generators) - 1))];
      const testing::GeneratedCommand cmd = gen(rng, e);
      SCOPED_TRACE(fmt::format("seed {} step {}: {} {}", seed, step, cmd.id, cmd.params.dump()));
      const std::string json_before = e.session().to_json();
      const source::SourcePool pool_before = e.session().pool;
      if (!e.execute(cmd.id, cmd.params)) continue;
      const std::string json_after = e.session().to_json();
      const source::SourcePool pool_after = e.session().pool;
      pool_changes += pool_after == pool_before ? 0 : 1;
      ASSERT_TRUE(e.undo());
      ASSERT_EQ(testing::without_id_counter(e.session().to_json()), testing::without_id_counter(json_before));
      ASSERT_TRUE(e.session().pool == pool_before);
      ASSERT_TRUE(e.redo());
      ASSERT_EQ(e.session().to_json(), json_after);
      ASSERT_TRUE(e.session().pool == pool_after);
    }
  }
  EXPECT_GT(pool_changes, 5u);
}

}  // namespace
}  // namespace zadoziv::instrument_test
