/*
 * Converts the audio of a track range to notes and leaves them on the clipboard as one MIDI clip.
 * The handler checks the target, renders the clips, folds the channels to mono and passes the
 * samples to the pitch detector. The detected sample offsets become ticks relative to the start of
 * the range. The clipboard is replaced after the last check, so a refusal leaves its old content
 * in place.
 */
#include "commands/audio_midi.hpp"

#include "base/numeric.hpp"
#include "base/try.hpp"
#include "dsp/pitch_detect.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "files/bounce.hpp"
#include "files/render.hpp"
#include "mix/clip_chain.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace zadoziv::cmd::audio_midi {

namespace {

constexpr std::string_view kId = "edit.copy_audio_as_midi";

// The channels summed and divided by their count; a channel shorter than the first adds
// nothing past its end. As long as the first channel.
std::vector<float> mono(const mix::Channels& channels) {
  // front() below needs at least one channel.
  if (channels.empty()) return {};
  std::vector<float> out(channels.front().size(), 0.0f);
  for (const auto& ch : channels) {
    const std::size_t n = std::min(ch.size(), out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] += ch[i];
  }
  // Divides by the full channel count even where a shorter channel has ended: 0.5 and 0.3 give
  // 0.4, while 0.5 alone out of two gives 0.25.
  const float count = static_cast<float>(channels.size());
  for (float& x : out) x /= count;
  return out;
}

}  // namespace

Result copy_audio_as_midi(Engine& engine, const json::Value& params) {
  const session::Session& s = engine.session();
  ZADOZIV_TRY(const TracksAndRange target, tracks_and_range(engine, kId, params));
  const ids::TrackId track_id = target.tracks.front();
  const Range range = target.range;
  if (range.start >= range.end) return fail(kId, "select some audio first");
  const zadoziv::track::Track* t = s.track(track_id);
  if (t == nullptr || t->kind != zadoziv::track::TrackKind::Audio) return fail(kId, "select audio on an audio track");

  const Range bounded = io::bounded_to_track(s, track_id, range.start, range.end);
  // Bounding can put the end before the start; the length is then 0, not negative.
  const std::int64_t length = std::max<std::int64_t>(num::sat_sub(bounded.end, bounded.start), 0);
  // One render holds at most 2^29 samples over all channels; a longer range would be
  // analysed only in part, so it is refused.
  const std::uint32_t channels = std::max<std::uint32_t>(t->format.channel_count(), 1);
  // The limit counts frames: two channels leave 2^28 = 268435456 each, about 5592 s at 48000 Hz.
  const std::int64_t frame_limit = io::kRenderLimit / static_cast<std::int64_t>(channels);
  if (length > frame_limit)
    return fail(kId, fmt::format("selection is too long to convert to MIDI on `{}` (at most {:.0f} s)", t->name,
                                 static_cast<double>(frame_limit) / static_cast<double>(s.sample_rate.hz)));

  const std::vector<float> samples =
      mono(mix::render_clips(s, track_id, bounded.start, num::sat_add(bounded.start, length)));
  const auto detected =
      dsp::pitch_detect::audio_to_notes(samples, static_cast<float>(s.sample_rate.hz));

  const tempo::TempoIndex index = s.tempo.index(s.sample_rate.hz);
  const std::int64_t origin = index.samples_to_ticks(bounded.start);
  sequence::Sequence seq;
  seq.notes.reserve(detected.size());
  for (const auto& d : detected) {
    // Converts the absolute position and subtracts the origin later, because the tick length of a
    // sample span can depend on where it lies in the tempo map.
    const std::int64_t on = index.samples_to_ticks(num::sat_add(bounded.start, static_cast<std::int64_t>(d.start)));
    const std::int64_t off = index.samples_to_ticks(num::sat_add(bounded.start, static_cast<std::int64_t>(d.end)));
    // With origin 960, on 1440 and off 1680 the note starts at 480 and lasts 240; equal ticks
    // still give a length of 1.
    seq.notes.push_back(sequence::Note{.pitch = d.note,
                                       .velocity = d.velocity,
                                       .release_velocity = 64,
                                       .channel = 0,
                                       .start = std::max<std::int64_t>(num::sat_sub(on, origin), 0),
                                       .length = std::max<std::int64_t>(num::sat_sub(off, on), 1)});
  }
  seq.sort();
  // Counted before seq is moved into the clip.
  const std::size_t notes = seq.notes.size();

  Clipboard board = Clipboard::of_range(s, bounded.start, bounded.end);
  board.clips.push_back({zadoziv::clip::Clip::midi(ids::ClipId{0}, "Audio as MIDI", 0, length, std::move(seq))});
  // One empty automation entry to go with the one clip entry.
  board.automation.emplace_back();
  engine.clipboard() = std::move(board);

  json::Value out = json::Value::object();
  out["length"] = length;
  out["notes"] = notes;
  return out;
}

}  // namespace zadoziv::cmd::audio_midi
