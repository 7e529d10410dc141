// Waveform columns and meshes: peak columns of random sources at zooms from half a sample
// to 10^5 samples a column against numpy, the switch to the sample polyline, rectified
// and RMS columns, gains at column centres under fades, live-take columns, and the mesh
// a band of columns becomes (soft edges, caps, collapsed runs, outlines).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "model/session.hpp"
#include "model/source.hpp"
#include "support/support.hpp"
#include "ui/views/edit/waveform.hpp"

namespace zadoziv {
namespace {

using waveform::Column;
using waveform::Grid;
using waveform::Span;

session::Session zoomed(double spp, std::int64_t scroll) {
  session::Session s = session::Session::make("W", 48000);
  s.edit.zoom.samples_per_px = spp;
  s.edit.zoom.scroll = scroll;
  return s;
}

clip::Clip audio_clip(std::int64_t start, std::int64_t length, std::int64_t offset, float gain_db) {
  clip::Clip c;
  c.start = start;
  c.length = length;
  c.content = clip::AudioContent{ids::SourceId(1), offset};
  c.gain_db = gain_db;
  return c;
}

// The same noise twice: in the session's pool (its columns and meshes are kept) and in
// an audio object of its own (never kept), to check kept results against fresh ones.
struct NoisePair {
  std::shared_ptr<const source::SourceAudio> pooled;
  source::SourceAudio own;
};
NoisePair noise_pair(session::Session& s, unsigned seed, float sigma, std::size_t frames) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0, sigma);
  std::vector<float> x(frames);
  for (float& v : x) v = noise(rng);
  NoisePair out{std::make_shared<const source::SourceAudio>(source::SourceAudio::build(buffer::AudioBuffer{{x}})),
                source::SourceAudio::build(buffer::AudioBuffer{{x}})};
  s.pool.insert(ids::SourceId(1), out.pooled);
  return out;
}

TEST(Waveform, PeakColumnsAgreeWithNumpy) {
  ASSERT_TRUE(testing::have_tool("python3"));
  std::mt19937 rng(64);
  std::uniform_real_distribution<double> log_spp(std::log10(0.5), 5), unit(0, 1);
  std::normal_distribution<float> noise(0, 0.4f);
  const auto dir = testing::scratch_dir("waveform_oracle");
  std::string input;
  std::size_t peak_cases = 0;
  for (int k = 0; k < 48; ++k) {
    const std::size_t n = 1000 + static_cast<std::size_t>(unit(rng) * 120000);
    std::vector<float> x(n);
    for (float& v : x) v = noise(rng);
    if (k % 7 == 0) x[n / 2] = 3.0f;  // beyond full scale
    const float ppp = k % 3 == 0 ? 2.0f : 1.0f;
    const double spp_col = std::pow(10.0, log_spp(rng));  // samples per column
    const double spp = spp_col * ppp;
    const auto scroll = static_cast<std::int64_t>(unit(rng) * n * 0.5);
    const float lx0 = 100.0f + static_cast<float>(unit(rng));  // the lanes' edge off the pixel grid
    const float gain_db = static_cast<float>(unit(rng) * 24 - 12);
    session::Session s = zoomed(spp, scroll);
    s.edit.zoom.waveform_zoom = k % 5 == 0 ? 2.0f : 1.0f;
    const clip::Clip c = audio_clip(static_cast<std::int64_t>(unit(rng) * 2000), static_cast<std::int64_t>(n), 0, gain_db);
    const source::SourceAudio audio = source::SourceAudio::build(buffer::AudioBuffer{{x}});
    const gui::Rect r{{lx0 + static_cast<float>((c.start - scroll) / spp), 50}, {1e6f, 150}};
    auto g = Grid::frame({{lx0, 0}, {lx0 + 700, 1000}}, r, ppp, spp, scroll, lx0);
    if (!g) continue;
    ASSERT_TRUE(g->band(50, 150, {{0, 0}, {2000, 1000}}));
    if (waveform::sample_mode(*g)) continue;
    ++peak_cases;
    const auto cols = waveform::clip_columns(*g, s, c, audio, 0);
    const auto file = dir / fmt::format("case{}.f32", k);
    testing::write_file(file, x.data(), x.size() * sizeof(float));
    nlohmann::json j;
    j["case"] = k;
    j["file"] = file.string();
    j["first"] = g->first_sample() - static_cast<double>(c.start);
    j["width"] = g->sppx;
    j["extension"] = g->widen;
    j["cy"] = g->cy;
    j["amp"] = g->amp;
    const float lin = std::pow(10.0f, gain_db / 20.0f) * s.edit.zoom.waveform_zoom;
    j["gains"] = std::vector<float>(cols.size(), lin);
    j["columns"] = nlohmann::json::array();
    for (const Column& col : cols)
      j["columns"].push_back(col ? nlohmann::json::array({col->lo, col->hi}) : nlohmann::json(nullptr));
    input += j.dump() + "\n";
  }
  EXPECT_GT(peak_cases, 24u);
  testing::write_text(dir / "in.txt", input);
  const auto r = testing::run(fmt::format("/usr/bin/python3 {}/waveform_oracle.py < {}", ZADOZIV_EDIT_TEST_DIR,
                                          testing::shell_quote((dir / "in.txt").string())));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::cout << r.out.substr(0, r.out.find('\n')) << "\n";
}

TEST(Waveform, SampleModeAtOneSampleAColumnAndPeaksJustAbove) {
  const auto frame = [](double spp, float ppp) {
    return *Grid::frame({{0, 0}, {500, 500}}, {{10, 0}, {400, 100}}, ppp, spp, 0, 10);
  };
  EXPECT_TRUE(waveform::sample_mode(frame(1, 1)));
  EXPECT_FALSE(waveform::sample_mode(frame(1.0001, 1)));
  EXPECT_TRUE(waveform::sample_mode(frame(2, 2)));
  EXPECT_FALSE(waveform::sample_mode(frame(4, 2)));
  // The polyline: one point per sample at its own x and gained value.
  std::vector<float> x{0.5f, -0.25f, 1.0f, 0.0f, 0.75f};
  const source::SourceAudio audio = source::SourceAudio::build(buffer::AudioBuffer{{x}});
  session::Session s = zoomed(0.5, 0);
  const clip::Clip c = audio_clip(2, 5, 0, -6.0206f);
  auto g = *Grid::frame({{0, 0}, {500, 500}}, {{14, 0}, {24, 100}}, 1, 0.5, 0, 10);
  ASSERT_TRUE(g.band(0, 100, {{0, 0}, {500, 500}}));
  const auto pts = waveform::clip_samples(g, s, c, audio, 0, g.visible.min.x, g.visible.max.x);
  ASSERT_EQ(pts.size(), 5u);
  for (std::size_t j = 0; j < pts.size(); ++j) {
    EXPECT_FLOAT_EQ(pts[j].x, 10 + (2.0f + j) / 0.5f);
    EXPECT_NEAR(pts[j].y, g.cy - x[j] * 0.5f * g.amp, 1e-3);
  }
}

TEST(Waveform, GainsAtColumnCentresFollowTheFades) {
  // A fade-in over the first 1000 samples of a steady full-scale source: columns before
  // the clip take the start's gain (silence), columns inside the rising gain at their
  // centres.
  std::vector<float> x(4000, 1.0f);
  const source::SourceAudio audio = source::SourceAudio::build(buffer::AudioBuffer{{x}});
  session::Session s = zoomed(10, 0);
  clip::Clip c = audio_clip(1000, 4000, 0, 0);
  c.fade_in = {1000, clip::FadeShape::Linear, 0};
  auto g = *Grid::frame({{0, 0}, {1000, 500}}, {{0, 0}, {600, 100}}, 1, 10, 0, 0);
  ASSERT_TRUE(g.band(0, 100, {{0, 0}, {1000, 500}}));
  const auto cols = waveform::clip_columns(g, s, c, audio, 0);
  for (std::size_t i = 100; i < 250; ++i) {
    const auto pos = static_cast<std::int64_t>((g.c1 + i + 0.5) * g.sppx);
    const float gain = c.gain_at_with_fades(std::clamp<std::int64_t>(pos - c.start, 0, c.length), c.fade_in, c.fade_out);
    ASSERT_TRUE(cols[i]) << i;
    EXPECT_NEAR((g.cy - cols[i]->lo) / g.amp, gain, 1e-5) << i;
  }
}

// Columns of audio in the session's pool are kept from frame to frame. Against the same
// samples in an audio object of their own (never kept): the first and the repeated ask,
// plain and RMS, and the same again after more distinct asks than the keeping budget
// holds (two million columns), which evicts the oldest.
TEST(Waveform, KeptColumnsMatchFreshOnesPastTheBudget) {
  session::Session s = zoomed(200, 0);
  const auto [pooled, own] = noise_pair(s, 7, 0.4f, 480000);
  const clip::Clip c = audio_clip(0, 480000, 0, 0);
  const auto columns = [&](const source::SourceAudio& audio, std::int64_t scroll) {
    s.edit.zoom.scroll = scroll;
    auto g = *Grid::frame({{0, 0}, {1920, 500}}, {{0, 0}, {1920, 100}}, 1, 200, scroll, 0);
    EXPECT_TRUE(g.band(0, 100, {{0, 0}, {1920, 500}}));
    return waveform::clip_columns(g, s, c, audio, 0);
  };
  const auto same = [&](std::int64_t scroll) {
    SCOPED_TRACE(scroll);
    const auto fresh = columns(own, scroll);
    EXPECT_EQ(columns(*pooled, scroll), fresh);
    EXPECT_EQ(columns(*pooled, scroll), fresh);
  };
  same(0);
  s.edit.flags.insert("waveform.power");
  same(0);
  s.edit.flags.erase("waveform.power");
  for (std::int64_t k = 1; k <= 1200; ++k) (void)columns(*pooled, k);  // 1200 x 1921 columns kept
  for (std::int64_t k : {0, 1, 600, 1200, 1201}) same(k);
}

// A band's mesh is kept from ask to ask for audio of the session's pool. Against the
// mesh made afresh from the same samples in an audio object of their own (never kept),
// asked twice after each change of what the mesh is made from: the band's place and
// height, the scroll, the clip's gain, envelope, fades, start and length, the waveform
// zoom, the colour and the options.
TEST(Waveform, KeptMeshesFollowWhatTheyAreMadeFrom) {
  session::Session s = zoomed(100, 0);
  const auto [pooled, own] = noise_pair(s, 11, 0.3f, 96000);
  clip::Clip c = audio_clip(0, 96000, 0, 0);
  float top = 0, height = 100;
  gui::Color32 color = gui::Color32::rgb(200, 120, 40);
  // Each band against its fresh mesh; the second band shows the same columns of the same
  // audio 300 points lower (the spans they share are kept once, the meshes once each).
  const auto check = [&](float band_top, int asks) {
    auto g = *Grid::frame({{0, 0}, {1200, 800}}, {{0, band_top}, {1200, band_top + height}}, 1,
                          s.edit.zoom.samples_per_px, s.edit.zoom.scroll, 0);
    ASSERT_TRUE(g.band(band_top, band_top + height, {{0, 0}, {1200, 800}}));
    const waveform::Options o = waveform::Options::of(s);
    waveform::Mesh fresh;
    g.build(fresh, waveform::clip_columns(g, s, c, own, 0), color, o.outlines, o.rectified);
    for (int ask = 0; ask < asks; ++ask) {
      waveform::Mesh kept;
      waveform::band_strips(g, s, c, *pooled, 0, o, color).to_mesh(kept);
      ASSERT_EQ(kept.indices, fresh.indices);
      ASSERT_EQ(kept.vertices.size(), fresh.vertices.size());
      for (std::size_t i = 0; i < fresh.vertices.size(); ++i) {
        ASSERT_EQ(kept.vertices[i].pos.x, fresh.vertices[i].pos.x) << i;
        ASSERT_EQ(kept.vertices[i].pos.y, fresh.vertices[i].pos.y) << i;
        ASSERT_EQ(kept.vertices[i].color, fresh.vertices[i].color) << i;
      }
    }
  };
  const auto same = [&](const std::string& step) {
    SCOPED_TRACE(step);
    for (int round = 0; round < 2; ++round)
      for (float band_top : {top, top + 300}) check(band_top, 1);
  };
  same("first");
  top = 40;
  same("band moved down");
  height = 60;
  same("band lower");
  s.edit.zoom.scroll = 700;
  same("scrolled");
  c.gain_db = -6;
  same("clip gain");
  c.gain_env = {{1000, 0}, {40000, -12}};
  same("envelope");
  c.gain_env[1].db = -3;
  same("envelope point moved");
  c.fade_in = {5000, clip::FadeShape::Linear, 0};
  same("fade in");
  c.fade_out = {8000, clip::FadeShape::SCurve, 0.3f};
  same("fade out");
  c.fade_out.curvature = -0.4f;
  same("fade curvature");
  c.start = 300;
  same("clip moved");
  c.length = 50000;
  same("clip shorter");
  s.edit.zoom.waveform_zoom = 2;
  same("waveform zoom");
  color = gui::Color32::rgb(40, 200, 90);
  same("colour");
  s.edit.flags.insert("waveform.outlines");
  same("outlines");
  s.edit.flags.insert("waveform.rectified");
  same("rectified");
  s.edit.flags.insert("waveform.power");
  same("power");
  // Past the budget of the kept strips (some ten kilobytes a band), the newest and the
  // ones asked again are still right.
  for (int k = 0; k < 3500; ++k) {
    height = static_cast<float>(40 + k / 700 * 12);
    check(static_cast<float>(k % 700), 1);
  }
  for (float band_top : {699.0f, 0.0f, 100.0f}) check(band_top, 2);
}

TEST(Waveform, RectifiedRmsAndLiveColumns) {
  std::vector<float> x(2000, 0.0f);
  for (std::size_t i = 1000; i < 2000; ++i) x[i] = (i % 2) ? 1.0f : -1.0f;
  const source::SourceAudio audio = source::SourceAudio::build(buffer::AudioBuffer{{x}});
  session::Session s = zoomed(100, 0);
  s.edit.flags.insert("waveform.rectified");
  const clip::Clip c = audio_clip(0, 2000, 0, 0);
  auto g = *Grid::frame({{0, 0}, {100, 500}}, {{0, 0}, {20, 100}}, 1, 100, 0, 0);
  ASSERT_TRUE(g.band(0, 100, {{0, 0}, {100, 500}}));
  auto cols = waveform::clip_columns(g, s, c, audio, 0);
  EXPECT_EQ(*cols[2], (Span{g.cy + g.amp, g.cy + g.amp}));  // silence at the lower limit
  EXPECT_NEAR(cols[15]->lo, g.cy - g.amp, 1e-4);             // full scale fills the band
  EXPECT_FLOAT_EQ(cols[15]->hi, g.cy + g.amp);
  s.edit.flags = {"waveform.power"};
  cols = waveform::clip_columns(g, s, c, audio, 0);
  EXPECT_NEAR(cols[15]->lo, g.cy - g.amp, 1e-4);  // RMS of a full-scale square wave is 1
  EXPECT_NEAR(cols[15]->hi, g.cy + g.amp, 1e-4);
  // Live pairs: 128 samples each from sample 500; columns before the take are gaps.
  const std::vector<std::pair<float, float>> pairs{{-0.5f, 0.25f}, {-0.1f, 0.9f}, {NAN, NAN}};
  const auto live = waveform::live_columns(g, pairs, 500, 128, 1.0f);
  EXPECT_FALSE(live[4]);
  ASSERT_TRUE(live[5]);
  EXPECT_EQ(*live[5], (Span{g.y(0.25f), g.y(-0.5f)}));
  EXPECT_EQ(*live[7], (Span{g.y(0.9f), g.y(-0.1f)}));  // NaN pairs are left out
  EXPECT_FALSE(live[9]);  // past the pairs
  EXPECT_TRUE(waveform::live_columns(g, {}, 500, 128, 1.0f)[6] == std::nullopt);
}

TEST(Waveform, MeshesHaveSoftEdgesCapsAndCollapsedRuns) {
  Grid g = *Grid::frame({{0, 0}, {100, 100}}, {{0, 0}, {10, 100}}, 1, 1, 0, 0);
  ASSERT_TRUE(g.band(0, 100, {{0, 0}, {100, 100}}));
  // Silence: one bar lw high on the zero line.
  waveform::Mesh m;
  std::vector<Column> flat(10, Span{g.cy, g.cy});
  g.strip(m, flat, gui::Color32::rgb(200, 0, 0));
  // Left cap, first column, last column, right cap: the eight equal columns between collapse.
  ASSERT_EQ(m.vertices.size(), 16u);
  EXPECT_EQ(m.indices.size(), 3u * 6 * 3);
  EXPECT_FLOAT_EQ(m.vertices[0].pos.x, 0.0f);
  EXPECT_FLOAT_EQ(m.vertices[0].pos.y, g.cy - 0.5f - 0.5f);
  EXPECT_EQ(m.vertices[0].color, gui::Color32::transparent());
  EXPECT_FLOAT_EQ(m.vertices[2].pos.y, g.cy + 0.5f - 0.5f);
  EXPECT_FLOAT_EQ(m.vertices.back().pos.x, 10.0f);
  // A gap splits the run: two runs with caps of their own.
  waveform::Mesh m2;
  std::vector<Column> split{Span{10, 20}, std::nullopt, Span{10, 30}};
  g.strip(m2, split, gui::Color32::rgb(200, 0, 0));
  EXPECT_EQ(m2.vertices.size(), 4u * 6);
  EXPECT_EQ(m2.indices.size(), 3u * 6 * 4);
  // Outlines: the body at 55 % and both edges; rectified outlines only the upper edge.
  waveform::Mesh both, upper;
  std::vector<Column> wave{Span{10, 60}, Span{20, 50}, Span{30, 40}};
  g.build(both, wave, gui::Color32::rgb(200, 100, 0), true, false);
  g.build(upper, wave, gui::Color32::rgb(200, 100, 0), true, true);
  EXPECT_EQ(both.vertices[1].color, (gui::Color32{110, 55, 0, 140}));
  EXPECT_EQ(both.vertices.size() - upper.vertices.size(), upper.vertices.size() / 2);
}

}  // namespace
}  // namespace zadoziv
