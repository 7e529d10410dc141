#pragma once
// A generated session for the session benchmarks and the whole-process reading tool:
// audio tracks of clips with fades, automation lanes and a few sources.

#include <cstdint>
#include <string>

#include "model/session.hpp"

namespace zadoziv::bench {

// A session of `tracks` audio tracks with `clips` clips each, every track with a volume
// and a pan lane of `points` points, and a MIDI track with a long sequence.
inline session::Session generate(int tracks, int clips, int points) {
  session::Session s = session::Session::make("Benchmark", 48000);
  for (int i = 0; i < 6; ++i) s.sources.mut().push_back(source::Source{ids::SourceId(1000000 + i), "take " + std::to_string(i),
                                                                      "Audio Files/take.wav", 2, 48000 * 600, 48000,
                                                                      FileFormat::Wav, 0, false});
  std::uint64_t clip_id = 2000000;
  for (int t = 0; t < tracks; ++t) {
    auto id = s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
    track::Track& tr = s.tracks.back().mut();
    (void)id;
    auto& pl = tr.playlists[0].clips;
    pl.reserve(static_cast<std::size_t>(clips));
    for (int c = 0; c < clips; ++c) {
      clip::Clip k;
      k.id = ids::ClipId(clip_id++);
      k.name = "Take " + std::to_string(t) + "." + std::to_string(c);
      k.start = std::int64_t{c} * 96000;
      k.length = 90000;
      k.content = clip::AudioContent{ids::SourceId(1000000 + c % 6), std::int64_t{c} * 1000};
      k.gain_db = -0.5f * static_cast<float>(c % 7);
      k.fade_in = clip::Fade{480, clip::FadeShape::EqualPower, 0.0f};
      k.fade_out = clip::Fade{960, clip::FadeShape::SCurve, 0.25f};
      pl.push_back(std::move(k));
    }
    auto& vol = tr.lane_mut(automation::AutoParam::volume());
    auto& vp = vol.points.mut();
    for (int p = 0; p < points; ++p) vp.push_back({std::int64_t{p} * 4800, -6.0f + static_cast<float>(p % 13) * 0.37f});
    auto& pan = tr.lane_mut(automation::AutoParam::pan(0));
    auto& pp = pan.points.mut();
    for (int p = 0; p < points; ++p) pp.push_back({std::int64_t{p} * 4800, static_cast<float>(p % 21) / 10.0f - 1.0f});
  }
  s.next_id = clip_id;
  return s;
}

}  // namespace zadoziv::bench
