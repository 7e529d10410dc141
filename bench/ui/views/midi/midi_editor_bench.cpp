// The MIDI editor's frame, headless, on a clip of 10,000 notes spread over 70 bars: the
// whole frame (header, keyboard, roll, grid, notes, velocity lane) with no selection and
// with every note selected; and finding every selected note again after a move that
// re-sorted the list.

#include <benchmark/benchmark.h>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/views/midi/editor_rules.hpp"
#include "ui/views/midi/midi_editor.hpp"

using namespace zadoziv;

namespace {

// The generator starts from a constant, so each call returns the same notes. Starts climb by 27
// ticks while each note lasts 240, so up to nine overlap; the last starts at 9999 * 27 = 269973.
std::vector<sequence::Note> many_notes() {
  std::vector<sequence::Note> notes;
  std::uint32_t r = 12345;
  for (int i = 0; i < 10000; ++i) {
    r = r * 1103515245u + 12345u;
    sequence::Note n;
    // The remainder is 0 to 76, so pitches run from 24 to 100; velocities below run from 20 to 127
    // in the same way.
    n.pitch = static_cast<std::uint8_t>(24 + (r >> 16) % 77);
    n.velocity = static_cast<std::uint8_t>(20 + (r >> 8) % 108);
    n.start = i * 27;
    n.length = 240;
    notes.push_back(n);
  }
  return notes;
}

// One MIDI track holds one clip, which is also the selected one; frames() relies on this when it
// reads index 0 of tracks, playlists and clips.
session::Session big_session() {
  session::Session s = session::Session::make("bench", 48000);
  const auto keys = *s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "Keys");
  sequence::Sequence seq;
  seq.notes = many_notes();
  seq.sort();
  const ids::ClipId id(*ids::allocate(s.next_id));
  s.tracks[*s.track_index(keys)].mut().playlists.front().clips.push_back(
      clip::Clip::midi(id, "Many", 0, 70 * 96000, seq));
  s.edit.selected_clips = {id};
  return s;
}

// The app and the context live through all frames, and the clock moves on a sixtieth of a second
// each time. The first frame and the selecting happen before the timed loop.
void frames(benchmark::State& state, bool all_selected) {
  SoundApp app(Engine(big_session(), cmd::command_specs()), nullptr);
  gui::Context ctx{{.headless = true}};
  double t = 0;
  std::size_t vertices = 0;
  auto frame = [&] {
    gui::RawInput in;
    in.time = t += 1.0 / 60;
    in.screen_rect = {{0, 0}, {1600, 1000}};
    const auto out = ctx.run(in, [&](gui::Context& c) {
      c.central_panel([&](gui::Ui& ui) {
        ui.place({{0, 300}, {1600, 1000}}, [&](gui::Ui& in) { midi_editor::show(app, in); });
      });
    });
    vertices = out.vertex_count;
  };
  frame();
  if (all_selected) {
    const auto& notes = std::get<clip::MidiContent>(app.engine.session().tracks[0]->playlists[0].clips[0].content)
                            .sequence->notes;
    std::vector<std::size_t> all(notes.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    midi_editor::select(app.midi_editor, notes, all);
  }
  for (auto _ : state) frame();
  state.counters["vertices"] = static_cast<double>(vertices);
}

void BM_FrameOf10000Notes(benchmark::State& state) { frames(state, false); }
void BM_FrameOf10000SelectedNotes(benchmark::State& state) { frames(state, true); }

// Each pass starts from a fresh state, so selecting and shifting are timed along with the
// following.
void BM_FollowSelectionAfterResort(benchmark::State& state) {
  std::vector<sequence::Note> notes = many_notes();
  std::vector<std::size_t> all(notes.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<sequence::Note> moved = notes;
  // The same 240 is given to shift_selection below, so the shifted selection matches these starts.
  for (auto& n : moved) n.start += 240;
  // Note 0 lands at index 5000 and note 5000 at index 0.
  std::ranges::rotate(moved, moved.begin() + 5000);  // every index changed
  for (auto _ : state) {
    midi_editor::MidiEditorState st;
    midi_editor::select(st, notes, all);
    midi_editor::shift_selection(st, 240, 0);
    midi_editor::follow_selection(st, moved);
    benchmark::DoNotOptimize(st.selected_notes.data());
  }
}

}  // namespace

BENCHMARK(BM_FrameOf10000Notes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameOf10000SelectedNotes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowSelectionAfterResort)->Unit(benchmark::kMillisecond);
