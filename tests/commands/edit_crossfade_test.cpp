// Crossfades made by edit.fades_create: over the overlap each clip's gain follows its
// fade shape's formula sample by sample (t running from 0 at the silent end to 1 at the
// full end: linear t, equal power sin(t pi/2), S-curve (1 - cos(t pi)) / 2, exponential
// t^3, logarithmic 1 - (1 - t)^3), and the offline render of each clip alone stays
// within 1e-3 of it (the renderer steps its fade gains in short ramps).

#include "edit_fixture.hpp"
#include "mix/clip_chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

namespace zadoziv::edit_crossfade_test {
namespace {

using edit_test::Value;

// Two butting clips of a source holding 1.0 everywhere, with material beyond both edges.
session::Session butting() {
  session::Session s = session::Session::make("Fades", 48000);
  source::Source src;
  src.id = ids::SourceId(*ids::allocate(s.next_id));
  src.name = "ones";
  src.path = "Audio Files/ones.wav";
  src.channels = 1;
  src.frames = 200000;
  src.sample_rate = 48000;
  s.sources.mut().push_back(src);
  buffer::AudioBuffer audio;
  audio.sample_rate = 48000;
  audio.channels.assign(1, std::vector<float>(200000, 1.0f));
  s.pool.insert(src.id, std::make_shared<const source::SourceAudio>(std::move(audio)));
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono);
  track::Track& t = s.tracks.back().mut();
  t.name = "T";
  for (int k = 0; k < 2; ++k) {
    clip::Clip c;
    c.id = ids::ClipId(*ids::allocate(s.next_id));
    c.name = k == 0 ? "left" : "right";
    c.start = 48000 * k;
    c.length = 48000;
    c.content = clip::AudioContent{src.id, 50000 + 48000 * k};
    t.playlists.front().clips.push_back(c);
  }
  s.edit.selected_tracks = {t.id};
  return s;
}

// The track rendered over [start, end) with only the named clip playing.
std::vector<float> alone(const Engine& e, std::string_view name, std::int64_t start, std::int64_t end) {
  session::Session s = e.session();
  for (clip::Clip& c : s.tracks.front().mut().active_mut()->clips) c.muted = c.name != name;
  return mix::render_clips(s, s.tracks.front()->id, start, end).at(0);
}

TEST(EditCrossfade, BothClipsFollowTheirShape) {
  constexpr double kPi = std::numbers::pi;
  const std::pair<std::string_view, std::function<double(double)>> shapes[] = {
      {"linear", [](double t) { return t; }},
      {"equal power", [](double t) { return std::sin(t * kPi / 2.0); }},
      {"s-curve", [](double t) { return 0.5 - 0.5 * std::cos(t * kPi); }},
      {"exponential", [](double t) { return t * t * t; }},
      {"logarithmic", [](double t) { return 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t); }},
  };
  constexpr std::int64_t kStart = 47000, kEnd = 49000, kLen = kEnd - kStart;
  for (const auto& [shape, formula] : shapes) {
    SCOPED_TRACE(shape);
    Engine e = edit_test::make_engine(butting());
    EXPECT_EQ(edit_test::run(e, "edit.fades_create", Value{{"start", kStart}, {"end", kEnd}, {"shape", shape}}),
              (Value{{"fades", 1}}));
    const std::vector<float> left = alone(e, "left", kStart, kEnd);
    const std::vector<float> right = alone(e, "right", kStart, kEnd);
    const clip::Clip& l = e.session().tracks.front()->active()->clips.at(0);
    const clip::Clip& r = e.session().tracks.front()->active()->clips.at(1);
    ASSERT_EQ(l.start + l.length, kEnd);
    ASSERT_EQ(r.start, kStart);
    double worst = 0.0;
    for (std::int64_t i = 0; i < kLen; ++i) {
      // The fade-out counts the samples left in the clip; the fade-in those since its start.
      const double out = formula(static_cast<double>(kLen - i) / kLen);
      const double in = formula(static_cast<double>(i) / kLen);
      ASSERT_NEAR(l.gain_at_with_fades(kStart + i - l.start, l.fade_in, l.fade_out), out, 1e-6) << kStart + i;
      ASSERT_NEAR(r.gain_at_with_fades(i, r.fade_in, r.fade_out), in, 1e-6) << kStart + i;
      worst = std::max({worst, std::abs(left[static_cast<std::size_t>(i)] - out),
                        std::abs(right[static_cast<std::size_t>(i)] - in)});
    }
    EXPECT_LT(worst, 1e-3);
  }
}

}  // namespace
}  // namespace zadoziv::edit_crossfade_test
