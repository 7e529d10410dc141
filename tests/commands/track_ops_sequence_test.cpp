// Seeded random sequences of the further track commands mixed with the track, mixer and
// landed command lists, through the shared command harness: refusals keep everything,
// undo and redo round-trip every undoable step byte for byte, saving a preset adds no
// undo step, no run of aux conversions leaves a folder cycle, and the session stays
// sound and unchanged by repair.

#include "commands/track_ops.hpp"
#include "support/cmd_generators.hpp"
#include "support/support.hpp"
#include "track_fixture.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zadoziv::track_test::more_seq {
namespace {

// The track fixture with MIDI on Keys, inserts of several categories, sends in both
// halves, an aux fed by two tracks and a second aux nested in the folder that feeds it.
session::Session busy_session() {
  session::Session s = track_session();
  auto& keys = track_mut(s, "Keys");
  sequence::Sequence seq;
  seq.notes = {sequence::Note{60, 100, 64, 0, 240, 3}, sequence::Note{64, 90, 64, 0, 0, 960}};
  keys.playlists[0].clips = {clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "m", 0, 48000, seq)};
  s.edit.values["rtp." + ids::to_string(keys.id) + ".velocity"] = 10.0;
  const mixer::Route verb_bus = track_mut(s, "Verb").mixer.input;
  track_mut(s, "Kick").mixer.inserts[0] = mixer::Insert::make("eq_7band");
  track_mut(s, "Kick").mixer.inserts[6] = mixer::Insert::make("compressor");
  track_mut(s, "Kick").mixer.output = verb_bus;
  track_mut(s, "Drums").mixer.output = verb_bus;
  track_mut(s, "Gtr").mixer.inserts[5] = mixer::Insert::make("room_reverb");
  track_mut(s, "Gtr").mixer.sends[7] = track_mut(s, "Gtr").mixer.sends[0];
  track_mut(s, "Shaker").mixer.output = verb_bus;
  const auto aux = *s.add_track(zadoziv::track::TrackKind::Aux, mixer::ChannelFormat::Kind::Stereo, "Inner");
  auto& inner = track_mut(s, "Inner");
  inner.folder = track_mut(s, "Drums").id;
  inner.mixer.input = track_mut(s, "Drums").mixer.input;
  (void)aux;
  return s;
}

TEST(TrackMoreSequences, RandomRunsKeepEveryRowsPromise) {
  const auto folder = testing::scratch_dir("track_ops_sequences");
  std::vector<testing::Generator> generators = testing::track_generators();
  const auto landed = testing::all_generators();
  generators.insert(generators.end(), landed.begin(), landed.end());
  const auto mix = testing::mix_generators();
  generators.insert(generators.end(), mix.begin(), mix.end());
  // The further track commands make up about half of the draws.
  for (int i = 0; i < 4; ++i) {
    const auto mine = testing::track_ops_generators(folder);
    generators.insert(generators.end(), mine.begin(), mine.end());
  }
  std::set<std::string, std::less<>> ours;
  for (const auto& row : cmd::track_ops::specs()) ours.emplace(row.id);
  std::size_t round_trips = 0, refused = 0, mine_ok = 0, conversions = 0;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    Engine e = engine(busy_session());
    const auto stats = testing::run_sequence(
        e, generators, seed, 250, [&](const Engine& engine, const testing::StepRecord& rec) {
          if (!rec.ok) return;
          const auto& id = rec.command.id;
          if (ours.contains(id)) ++mine_ok;
          if (id == "track.save_preset") {
            EXPECT_EQ(engine.undo_history().size(), rec.undo_before) << "saving a preset made an undo step";
            EXPECT_EQ(rec.before, rec.after);
          }
          if (id == "track.convert_aux_to_folder") ++conversions;
          if (rec.before == rec.after) return;
          expect_sound(engine.session());  // no folder cycle, ids once, ten slots
          auto back = session::Session::from_json(rec.after);
          ASSERT_TRUE(back) << back.error().to_string();
          EXPECT_EQ(back->to_json(), rec.after) << "repair changed the session after " << id;
        });
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
    round_trips += stats.round_trips;
    refused += stats.refused;
  }
  EXPECT_GT(round_trips, 800u);
  EXPECT_GT(refused, 100u);
  EXPECT_GT(mine_ok, 600u);
  EXPECT_GT(conversions, 10u);
}

}  // namespace
}  // namespace zadoziv::track_test::more_seq
