// The further track commands whose work grows with the session, through Engine::execute
// while a player snapshot holds the session:
//
//   BM_ConvertAux       "track.convert_aux_to_folder" of an aux fed by every other track
//                       (the ancestor walk and the reordering of every member)
//   BM_WriteRtp         "track.write_midi_rtp" of a track with 200 MIDI clips of 100 notes
//   BM_SavePreset       "track.save_preset" of a track with ten inserts and ten sends: the
//                       preset built, written to a synced sibling and renamed over the file
//
// The argument of the first is the track count. Each command is undone, untimed.
#include "big_session.hpp"
#include "run_undone.hpp"

#include "commands/table.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

using namespace zadoziv;
using json::Value;

// Times the command with a player snapshot holding the session, as while playing.
void run(benchmark::State& state, Engine& e, std::string_view id, const Value& params) {
  const SessionPtr player = e.snapshot();
  bench::run_undone(state, e, id, params);
}

void BM_ConvertAux(benchmark::State& state) {
  session::Session s = bench::big_session(static_cast<int>(state.range(0)), 1, 1);
  const auto bus = *s.add_bus("Aux Bus", mixer::ChannelFormat::Kind::Stereo);
  for (auto& t : s.tracks) t.mut().mixer.output = mixer::Route::bus(bus);
  const auto aux = *s.add_track(track::TrackKind::Aux, mixer::ChannelFormat::Kind::Stereo, "Aux");
  s.tracks[*s.track_index(aux)].mut().mixer.input = mixer::Route::bus(bus);
  Engine e = cmd::new_engine(std::move(s));
  run(state, e, "track.convert_aux_to_folder", {{"track", aux.value}});
}

void BM_WriteRtp(benchmark::State& state) {
  session::Session s = session::Session::make("Rtp", 48000);
  const auto t = *s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, "M");
  sequence::Sequence seq;
  for (int i = 0; i < 100; ++i)
    seq.notes.push_back(sequence::Note{static_cast<std::uint8_t>(40 + i % 40), 100, 64, 0, i * 240, 200});
  auto& track = s.tracks[*s.track_index(t)].mut();
  for (int c = 0; c < 200; ++c)
    track.playlists[0].clips.push_back(
        clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "c", c * 48000, 48000, seq));
  s.edit.values[fmt::format("rtp.{}.delay", t.value)] = 10.0;
  s.edit.values[fmt::format("rtp.{}.duration", t.value)] = 90.0;
  Engine e = cmd::new_engine(std::move(s));
  run(state, e, "track.write_midi_rtp", {{"track", t.value}});
}

std::filesystem::path preset_path() {
  static const std::filesystem::path p = std::filesystem::temp_directory_path() / "zadoziv-bench-preset.json";
  return p;
}

Engine preset_engine() {
  session::Session s = session::Session::make("Preset", 48000);
  const auto t = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo, "Full");
  auto& m = s.tracks[*s.track_index(t)].mut().mixer;
  for (std::size_t i = 0; i < mixer::kInsertSlots; ++i) {
    m.inserts[i] = mixer::Insert::make("eq_7band");
    for (int p = 0; p < 20; ++p) m.inserts[i]->params[fmt::format("p{}", p)] = -3.1f * static_cast<float>(p);
    m.sends[i] = mixer::SendSlot{};
  }
  s.edit.selected_tracks = {t};
  return cmd::new_engine(std::move(s));
}

void BM_SavePreset(benchmark::State& state) {
  Engine e = preset_engine();
  run(state, e, "track.save_preset", {{"path", preset_path().string()}});  // nothing to undo
}

}  // namespace

BENCHMARK(BM_ConvertAux)->Arg(250)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteRtp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SavePreset)->Unit(benchmark::kMicrosecond);
