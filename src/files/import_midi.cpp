// MIDI import: the file read, its tempo map merged on request, then one instrument track
// with one clip per file track that holds notes, all on a copy of the session.

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "engine/engine.hpp"
#include "files/import.hpp"
#include "files/import_detail.hpp"
#include "midi/smf.hpp"
#include "model/limits.hpp"
#include "model/mixer.hpp"
#include "model/session.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zadoziv::io {

namespace {

// The clip's span in ticks: the latest note end or controller tick, at least 1.
std::int64_t span_ticks(const sequence::Sequence& seq) {
  std::int64_t span = 1;
  for (const auto& n : seq.notes) span = std::max(span, num::sat_add(n.start, n.length));
  for (const auto& e : seq.ctrls) span = std::max(span, e.tick);
  return span;
}

// Whether the text is empty or holds only characters with the Unicode White_Space
// property.
bool blank(std::string_view text) {
  bool only_space = true;
  utf8::for_each_lossy(text, [&](char32_t c) {
    const bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                       (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                       c == 0x205F || c == 0x3000;
    only_space = only_space && space;
  });
  return only_space;
}

bool all_drums(const sequence::Sequence& seq) {
  return std::all_of(seq.notes.begin(), seq.notes.end(), [](const sequence::Note& n) { return n.channel == 9; });
}

}  // namespace

std::expected<std::vector<ids::TrackId>, EngineError> import_midi_bytes(Engine& engine,
                                                                        std::span<const std::uint8_t> bytes,
                                                                        std::int64_t at, bool tempo_map) {
  auto file = smf::read_smf(bytes);
  if (!file) return std::unexpected(EngineError::io(file.error().to_string()));
  if (tempo_map && file->globals.meters.size() > kMaxImportedMeters)
    return std::unexpected(EngineError::io(fmt::format("MIDI file: more than {} meter changes", kMaxImportedMeters)));

  session::Session s = engine.session();
  const std::uint32_t rate = s.sample_rate.hz;
  if (tempo_map) {
    // Tempos outside 5..1000 bpm and meters the map refuses are passed over silently.
    for (const auto& t : file->globals.tempos) (void)s.tempo.set_tempo(t.tick, t.bpm);
    for (const auto& m : file->globals.meters) (void)s.tempo.set_meter(m.tick, m.numerator, m.denominator);
  }
  const std::int64_t start_tick = s.tempo.samples_to_ticks(at, rate);
  const std::int64_t day = num::round_i64(double(rate) * 86400.0);

  std::vector<ids::TrackId> made;
  for (std::size_t i = 0; i < file->tracks.size(); ++i) {
    smf::SmfTrack& ft = file->tracks[i];
    if (ft.sequence.notes.empty()) continue;
    const std::size_t n = i + 1;
    const std::int64_t end_tick = num::sat_add(start_tick, span_ticks(ft.sequence));
    const std::int64_t length = num::sat_sub(s.tempo.tick_to_samples(end_tick, rate), at);
    if (length > day) return std::unexpected(EngineError::io(fmt::format("MIDI track {}: longer than 24 hours", n)));

    std::string name = blank(ft.name) ? fmt::format("MIDI {}", n) : ft.name;
    limits::truncate_chars(name, limits::kName);
    auto track = s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat::Kind::Stereo, name);
    if (!track) return std::unexpected(EngineError::io(track.error().to_string()));
    auto& t = s.tracks[*s.track_index(*track)];
    t.mut().instrument = mixer::Insert::make(all_drums(ft.sequence) ? "drum_synth" : "subtractive_synth");

    auto clip_id = ids::allocate_as<ids::ClipId>(s.next_id);
    if (!clip_id) return std::unexpected(EngineError::io(clip_id.error().to_string()));
    auto c = clip::Clip::midi(*clip_id, t->name, at, std::max<std::int64_t>(length, 1), std::move(ft.sequence));
    if (auto placed = place_new_clip(s, *track, std::move(c)); !placed) return std::unexpected(placed.error());
    made.push_back(*track);
  }
  engine.session_mut() = std::move(s);
  return made;
}

}  // namespace zadoziv::io
