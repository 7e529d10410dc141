// A lane's clips zoomed out: runs of touching clips narrower than a point are drawn as one
// block. The recorded shapes of the lane drawn that way and of its clips drawn one by one
// are rasterised here (pixel centres inside rectangles and triangles, with the painters'
// clip rectangles): the block covers the same pixels as the clips, its waveform lies within
// theirs and shows in every pixel column where theirs does, in the colour of the clip under
// the column's centre (selected, muted). Clips a point wide or wider, lone narrow clips and
// a wide clip among narrow ones are drawn shape for shape as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "edit_support.hpp"
#include "model/source.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/edit/edit_window.hpp"

namespace zadoziv::test {
namespace {

using gui::Color32;
using gui::ShapeRecord;

// The lane: x 100..900, y 50..130, 100 samples a point from sample 0.
constexpr gui::Rect kRunLane{{100, 50}, {900, 130}};
constexpr int kW = 800, kH = 80;

struct Raster {
  std::vector<bool> body = std::vector<bool>(kW * kH);        // under a clip body or name bar
  std::vector<Color32> wave = std::vector<Color32>(kW * kH, Color32::transparent());  // a waveform's; none: transparent
  bool has_wave(int x) const {
    for (int y = 0; y < kH; ++y)
      if (wave[y * kW + x].a) return true;
    return false;
  }
};

bool inside(gui::Rect r, float x, float y) { return x >= r.min.x && x < r.max.x && y >= r.min.y && y < r.max.y; }

Raster rasterise(const std::vector<ShapeRecord>& shapes) {
  Raster out;
  for (const ShapeRecord& s : shapes) {
    if (s.kind == ShapeRecord::Kind::Rect) {
      const gui::Rect r = s.bounds.intersect(s.clip);
      const int x0 = std::max(0, static_cast<int>(std::floor(r.min.x - kRunLane.min.x)));
      const int x1 = std::min(kW - 1, static_cast<int>(std::ceil(r.max.x - kRunLane.min.x)));
      const int y0 = std::max(0, static_cast<int>(std::floor(r.min.y - kRunLane.min.y)));
      const int y1 = std::min(kH - 1, static_cast<int>(std::ceil(r.max.y - kRunLane.min.y)));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
          if (inside(r, kRunLane.min.x + x + 0.5f, kRunLane.min.y + y + 0.5f)) out.body[y * kW + x] = true;
    } else if (s.kind == ShapeRecord::Kind::Mesh) {
      for (std::size_t t = 0; t + 2 < s.indices.size(); t += 3) {
        const std::uint32_t v[3] = {s.indices[t], s.indices[t + 1], s.indices[t + 2]};
        const gui::Vec2 a = s.points[v[0]], b = s.points[v[1]], c = s.points[v[2]];
        const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        if (std::fabs(area) < 1e-9f) continue;
        Color32 colour = s.colors[v[0]];
        for (std::uint32_t k : v)
          if (s.colors[k].a > colour.a) colour = s.colors[k];
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}) - kRunLane.min.x)));
        const int x1 = std::min(kW - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}) - kRunLane.min.x)));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}) - kRunLane.min.y)));
        const int y1 = std::min(kH - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}) - kRunLane.min.y)));
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; ++x) {
            const float px = kRunLane.min.x + x + 0.5f, py = kRunLane.min.y + y + 0.5f;
            if (!inside(s.clip, px, py)) continue;
            // Barycentric weights; the pixel counts when the colour's alpha there is half or more.
            const float wa = ((b.x - px) * (c.y - py) - (c.x - px) * (b.y - py)) / area;
            const float wb = ((c.x - px) * (a.y - py) - (a.x - px) * (c.y - py)) / area;
            const float wc = 1 - wa - wb;
            if (wa < -1e-4f || wb < -1e-4f || wc < -1e-4f) continue;
            const float alpha = wa * s.colors[v[0]].a + wb * s.colors[v[1]].a + wc * s.colors[v[2]].a;
            if (alpha >= 127.5f) out.wave[y * kW + x] = colour;
          }
      }
    }
  }
  return out;
}

struct RunLane {
  EditFixture f;
  ids::TrackId track;

  RunLane() {
    std::mt19937 rng(88);
    std::normal_distribution<float> noise(0, 0.3f);
    buffer::AudioBuffer b;
    b.channels.assign(2, std::vector<float>(200000));
    for (auto& ch : b.channels)
      for (std::size_t i = 0; i < ch.size(); ++i) ch[i] = noise(rng) * (0.2f + 0.8f * std::fabs(std::sin(i * 1e-4f)));
    f.edit([&](session::Session& s) {
      s.pool.insert(ids::SourceId(1), std::make_shared<const source::SourceAudio>(source::SourceAudio::build(std::move(b))));
      s.edit.zoom.samples_per_px = 100;
      s.edit.zoom.scroll = 0;
    });
    track = f.add(track::TrackKind::Audio, "A");
  }
  // Clips of `length` samples, one every `every` samples from `from` (each reading its own
  // part of the source), `more` applied to clip i.
  std::vector<ids::ClipId> clips(int n, std::int64_t from, std::int64_t length, std::int64_t every,
                                 const std::function<void(int, clip::Clip&)>& more = {}) {
    std::vector<ids::ClipId> made;
    f.edit([&](session::Session& s) {
      auto& list = f.track_mut(s, track).playlists[0].clips;
      for (int i = 0; i < n; ++i) {
        clip::Clip c;
        c.id = ids::ClipId(*ids::allocate(s.next_id));
        c.name = "Clip";
        c.start = from + i * every;
        c.length = length;
        c.content = clip::AudioContent{ids::SourceId(1), (i * 7919 * length) % 150000};
        if (more) more(i, c);
        made.push_back(c.id);
        list.push_back(std::move(c));
      }
      f.track_mut(s, track).playlists[0].sort();
    });
    return made;
  }
  // The lane's shapes: as the track row draws its clips, or each clip in view by itself
  // (`only`: that clip alone).
  std::vector<ShapeRecord> draw(bool one_by_one, std::optional<ids::ClipId> only = std::nullopt) {
    const gui::FrameOutput out = f.frame_with([&](ui::View& v, gui::Ui& ui) {
      const auto snapshot = v.session();
      const session::Session& s = *snapshot;
      const track::Track& t = *s.track(track);
      const gui::Painter p = ui.painter().with_clip_rect(kRunLane);
      if (!one_by_one) return edit_window::draw_lane_clips(v, p, s, t, *t.active(), kRunLane.min.x, kRunLane, false);
      for (const clip::Clip& c : t.active()->clips)
        if ((!only || c.id == *only) && c.start < 80000 && c.start + c.length > 0)
          edit_window::draw_clip(v, p, s, t, c, kRunLane.min.x, kRunLane, false);
    });
    std::vector<ShapeRecord> lane;
    for (const ShapeRecord& s : out.shapes)
      if (s.clip.min.x >= kRunLane.min.x && s.clip.max.x <= kRunLane.max.x && s.clip.min.y >= kRunLane.min.y &&
          s.clip.max.y <= kRunLane.max.y)
        lane.push_back(s);
    return lane;
  }
  // The waveform colour of the clip under the centre of pixel column x (the last one
  // starting at or before it), as the session's looks give it.
  Color32 wave_under(int x) {
    const auto snapshot = f.app.engine.snapshot();
    const track::Track& t = *snapshot->track(track);
    const double centre = (x + 0.5) * 100;
    const clip::Clip* under = nullptr;
    for (const clip::Clip& c : t.active()->clips)
      if (static_cast<double>(c.start) <= centre) under = &c;
    if (!under) return Color32::transparent();
    if (under->muted) return Color32::rgb(70, 70, 70);
    return theme::clip_colors(Color32::rgb(t.color[0], t.color[1], t.color[2]),
                              edit_window::clip_selected(*snapshot, track, *under))
        .waveform;
  }
};

TEST(LaneRuns, MergedRunsCoverWhatTheClipsCover) {
  struct Case {
    const char* name;
    int n;
    std::int64_t length, every;
    bool merged;
    int select_every = 0, mute_every = 0;
  };
  const Case cases[] = {
      {"a quarter point each, touching", 2000, 25, 25, true},
      {"a point each", 500, 100, 100, false},
      {"a point and a half each", 400, 150, 150, false},
      {"a quarter point each, half a point apart", 800, 25, 75, true},
      {"a quarter point each, two points apart", 300, 25, 225, false},
      {"a quarter point each, every seventh selected", 2000, 25, 25, true, 7},
      {"a quarter point each, every fifth muted", 2000, 25, 25, true, 0, 5},
      {"a tenth of a point each, selected and muted runs", 4000, 10, 10, true, 3, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunLane l;
    const auto ids = l.clips(c.n, 0, c.length, c.every, [&](int i, clip::Clip& k) { k.muted = c.mute_every && i % c.mute_every == 0; });
    if (c.select_every) {
      std::vector<std::uint64_t> chosen;
      for (std::size_t i = 0; i < ids.size(); i += static_cast<std::size_t>(c.select_every)) chosen.push_back(ids[i].value);
      ASSERT_TRUE(l.f.app.run("edit.select", json::Box{{"clips", chosen}})) << l.f.app.state.status;
    }
    const auto each = l.draw(true), lane = l.draw(false);
    if (!c.merged) {
      EXPECT_EQ(lane, each);
      continue;
    }
    EXPECT_LT(lane.size() * 20, each.size()) << "not merged";
    const Raster a = rasterise(each), b = rasterise(lane);
    int body_diff = 0, wave_outside = 0, missing = 0, wrong_colour = 0, columns = 0;
    for (int x = 0; x < kW; ++x) {
      for (int y = 0; y < kH; ++y) {
        body_diff += a.body[y * kW + x] != b.body[y * kW + x];
        wave_outside += b.wave[y * kW + x].a && !a.wave[y * kW + x].a;
      }
      if (a.has_wave(x) != b.has_wave(x)) ++missing;
      if (!b.has_wave(x)) continue;
      ++columns;
      const Color32 want = l.wave_under(x);
      for (int y = 0; y < kH; ++y)
        if (b.wave[y * kW + x].a && b.wave[y * kW + x] != want) {
          ++wrong_colour;
          break;
        }
    }
    EXPECT_EQ(body_diff, 0);
    EXPECT_EQ(wave_outside, 0);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(wrong_colour, 0);
    EXPECT_GT(columns, 100);
  }
}

// A wide clip between runs of narrow ones is drawn as it is drawn alone, shape for shape,
// and the runs either side of it stop at its edges.
TEST(LaneRuns, AWideClipAmongNarrowOnesIsDrawnAsBefore) {
  RunLane l;
  l.clips(400, 0, 25, 25);
  const ids::ClipId wide = l.clips(1, 10000, 8000, 8000, [](int, clip::Clip& k) {
    k.fade_in = {2000, clip::FadeShape::SCurve, 0};
    k.gain_db = -6;
  })[0];
  l.clips(400, 18000, 25, 25);
  (void)l.draw(false);  // the texts' sizes are baked on the frame that first meets them
  const auto alone = l.draw(true, wide), lane = l.draw(false);
  ASSERT_FALSE(alone.empty());
  EXPECT_NE(std::search(lane.begin(), lane.end(), alone.begin(), alone.end()), lane.end());
  const Raster a = rasterise(l.draw(true)), b = rasterise(lane);
  EXPECT_EQ(a.body, b.body);
  for (int x = 102; x < 178; ++x)
    for (int y = 0; y < kH; ++y) ASSERT_EQ(a.wave[y * kW + x], b.wave[y * kW + x]) << x << "," << y;
}

}  // namespace
}  // namespace zadoziv::test
