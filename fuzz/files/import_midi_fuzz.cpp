// MIDI import on arbitrary bytes. The first byte switches the tempo-map merge. A failure
// leaves the engine untouched; a success makes one instrument track per result entry,
// each holding one MIDI clip at the position, at least one sample and at most one day long.
#include "engine/engine.hpp"
#include "files/import.hpp"
#include "model/session.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

using namespace zadoziv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool tempo_map = data[0] & 1;
  const std::int64_t at = (data[0] & 2) ? -480 : 48000;
  Engine e(session::Session::make("F", 48000), {});
  const auto before = e.snapshot();
  auto r = io::import_midi_bytes(e, std::span(data + 1, size - 1), at, tempo_map);
  if (!r) {
    if (r.error().to_string().empty() || e.snapshot() != before) std::abort();
    return 0;
  }
  const session::Session& s = e.session();
  if (s.tracks.size() != r->size()) std::abort();
  if (!tempo_map && !(s.tempo == before->tempo)) std::abort();
  for (std::size_t i = 0; i < r->size(); ++i) {
    const track::Track& t = *s.tracks[i];
    if (t.id != (*r)[i] || t.kind != track::TrackKind::Instrument || !t.instrument) std::abort();
    const auto* p = t.active();
    if (!p || p->clips.size() != 1) std::abort();
    const clip::Clip& c = p->clips[0];
    if (c.start != at || c.length < 1 || c.length > 48000LL * 86400 ||
        !std::holds_alternative<clip::MidiContent>(c.content) ||
        std::get<clip::MidiContent>(c.content).sequence->notes.empty())
      std::abort();
  }
  return 0;
}
