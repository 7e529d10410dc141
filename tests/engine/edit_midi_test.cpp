// MIDI consolidation.
#include "edit_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace zadoziv::edit_test {
namespace {

// Checks consolidate_midi, which replaces the clips of a track over a sample range with one MIDI
// clip covering that range. Clips are placed in samples while notes are placed in ticks relative
// to their clip, so the expected values come from converting a clip's start to ticks and adding or
// taking away the difference. At 120 bpm and 48 kHz one tick is 25 samples. The fixture gives each
// test a fresh session with one MIDI track, and the result is read back from the session that was
// edited.
struct Consolidate : ::testing::Test {
  session::Session s = make_session();
  ids::TrackId m = add_track(s, track::TrackKind::Midi);

  // Expects a single clip to be left on m; std::get throws if it is not MIDI. The reference points
  // into the session's data, so read it before editing the track again.
  const sequence::Sequence& only_sequence() {
    EXPECT_EQ(clips(s, m).size(), 1u);
    return *std::get<clip::MidiContent>(clips(s, m)[0].content).sequence;
  }
};

TEST_F(Consolidate, ClipsWithAGapBecomeOneClipOverTheRange) {
  clip::Clip p = midi(s, "P", 0, 24000, notes({{0, 100}}));
  p.gain_db = -3;
  p.fade_in.len = 10;
  p.color = clip::Color{1, 2, 3};
  add(s, m, p);
  add(s, m, midi(s, "Q", 48000, 24000, notes({{10, 100}})));
  // Taken after both adds, so this is the id the consolidated clip must draw.
  const std::uint64_t next = s.next_id;
  ASSERT_EQ(edit::consolidate_midi(s, m, 0, 96000), true);
  const clip::Clip& c = clips(s, m)[0];
  EXPECT_EQ(c.id.value, next);
  EXPECT_EQ(c.name, s.track(m)->name);
  EXPECT_EQ(c.start, 0);
  EXPECT_EQ(c.length, 96000);
  EXPECT_EQ(c.gain_db, 0.0f);
  EXPECT_EQ(c.fade_in, clip::Fade{});
  EXPECT_FALSE(c.color);
  const auto& seq = only_sequence();
  ASSERT_EQ(seq.notes.size(), 2u);
  EXPECT_EQ(seq.notes[0].start, 0);
  EXPECT_EQ(seq.notes[1].start, 1930);  // 48000 samples is tick 1920
}

TEST_F(Consolidate, NotesAreCutAtTheRangeAndThoseBeforeItDropped) {
  // The first note ends at tick 100, before the range starts at 960, and is dropped. The second
  // runs from 1000 to 6000: its start becomes 1000 - 960 = 40, and its end is cut to 1920, leaving
  // 920 ticks.
  add(s, m, midi(s, "P", 0, 96000, notes({{0, 100}, {1000, 5000}})));
  ASSERT_EQ(edit::consolidate_midi(s, m, 24000, 48000), true);  // ticks 960 .. 1920
  ASSERT_EQ(clips(s, m).size(), 3u);                            // the consolidated clip between the rest of P
  const clip::Clip& c = clips(s, m)[1];
  EXPECT_EQ(c.start, 24000);
  const auto& seq = *std::get<clip::MidiContent>(c.content).sequence;
  ASSERT_EQ(seq.notes.size(), 1u);
  EXPECT_EQ(seq.notes[0].start, 40);
  EXPECT_EQ(seq.notes[0].length, 920);  // ends at the range end
}

TEST_F(Consolidate, MutedClipsAndAudioUnderTheRange) {
  clip::Clip p = midi(s, "P", 0, 24000, notes({{0, 100}}));
  p.muted = true;
  add(s, m, p);
  const ids::SourceId src = add_source(s, 100000);
  add(s, m, audio(s, "A", 30000, 1000, src));
  // The muted clip's note is left out, and the audio clip is replaced rather than kept beside the
  // result.
  ASSERT_EQ(edit::consolidate_midi(s, m, 0, 48000), true);
  EXPECT_TRUE(only_sequence().notes.empty());
}

TEST_F(Consolidate, OtherTracksAndEmptyRanges) {
  const ids::TrackId a = add_track(s, track::TrackKind::Audio);
  // A track that cannot be consolidated gives false as a value, while running out of ids below
  // comes back through error().
  EXPECT_EQ(edit::consolidate_midi(s, a, 0, 1000), false);
  EXPECT_EQ(edit::consolidate_midi(s, ids::TrackId(987654), 0, 1000), false);
  const ids::TrackId inst = add_track(s, track::TrackKind::Instrument);
  ASSERT_EQ(edit::consolidate_midi(s, inst, 500, 100), true);  // reversed: one sample at 500
  EXPECT_EQ(layout(s, inst), s.track(inst)->name + "[500,501)");
  s.next_id = ids::kExhausted;
  EXPECT_EQ(edit::consolidate_midi(s, inst, 0, 100).error(), edit::EditError::ids_exhausted());
}

// Each note keeps its tick on the timeline through tempo changes: random maps and clips,
// fixed seeds.
TEST_F(Consolidate, NotesKeepTheirTicksThroughTempoChanges) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 rng(seed);
    session::Session x = make_session();
    const ids::TrackId track = add_track(x, track::TrackKind::Instrument);
    for (int i = 0; i < 6; ++i)
      ASSERT_TRUE(x.tempo.set_tempo(std::uniform_int_distribution<std::int64_t>(1, 40000)(rng),
                                    std::uniform_real_distribution<double>(30, 300)(rng)));
    std::vector<std::pair<std::int64_t, std::uint8_t>> want;  // absolute tick, pitch
    std::int64_t at = 1000;
    for (int c = 0; c < 8; ++c) {
      const std::int64_t length = std::uniform_int_distribution<std::int64_t>(5000, 60000)(rng);
      // Both ends are converted, since a tempo change inside the clip makes its tick count depend
      // on where it lies. Even at 30 bpm, 100 samples a tick, 5000 samples hold about 50 ticks, so
      // the note draw has room.
      const std::int64_t start_tick = x.tempo.samples_to_ticks(at, 48000);
      const std::int64_t ticks = x.tempo.samples_to_ticks(at + length, 48000) - start_tick;
      sequence::Sequence seq;
      for (int n = 0; n < 5; ++n) {
        sequence::Note note;
        note.pitch = static_cast<std::uint8_t>(rng() % 128);
        note.start = std::uniform_int_distribution<std::int64_t>(0, ticks - 1)(rng);
        note.length = 10;
        seq.notes.push_back(note);
        want.emplace_back(start_tick + note.start, note.pitch);
      }
      add(x, track, midi(x, "C", at, length, seq));
      // The gap is never negative, so clips do not overlap, and the final value lies at or past
      // the last clip's end.
      at += length + std::uniform_int_distribution<std::int64_t>(0, 20000)(rng);
    }
    ASSERT_EQ(edit::consolidate_midi(x, track, 0, at), true);
    std::vector<std::pair<std::int64_t, std::uint8_t>> got;
    // The clip starts at sample 0, which is tick 0, so a note's start is already its absolute
    // tick.
    for (const auto& n : std::get<clip::MidiContent>(clips(x, track)[0].content).sequence->notes)
      got.emplace_back(n.start, n.pitch);
    // Notes were drawn in no order; sorting both lists compares them as sets that still count
    // duplicates.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "seed " << seed;
  }
}

}  // namespace
}  // namespace zadoziv::edit_test
