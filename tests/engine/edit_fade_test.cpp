// Creating and deleting fades and crossfades.
#include "edit_fixture.hpp"

#include <gtest/gtest.h>

namespace zadoziv::edit_test {
namespace {

using clip::Fade;
using clip::FadeShape;

using Fades = EditTest;

TEST_F(Fades, CrossfadeUsesTheHandles) {
  struct Case {
    std::int64_t y_offset;  // the handle before the second clip
    std::int64_t y_start, y_fade_in, x_end, x_fade_out;
  };
  // Ample handles; then the second clip at the start of its source.
  for (const Case& k : {Case{100000, 47000, 2000, 49000, 2000}, Case{0, 48000, 1000, 49000, 2000}}) {
    session::Session x = s;
    add(x, t, audio(x, "X", 0, 48000, src));
    add(x, t, audio(x, "Y", 48000, 48000, src, k.y_offset));
    EXPECT_EQ(edit::create_fades(x, t, 47000, 49000, FadeShape::SCurve), 1u);
    const clip::Clip& a = clip_named(x, t, "X");
    const clip::Clip& b = clip_named(x, t, "Y");
    EXPECT_EQ(b.start, k.y_start);
    EXPECT_EQ(b.fade_in, (Fade{k.y_fade_in, FadeShape::SCurve, 0}));
    EXPECT_EQ(a.start + a.length, k.x_end);
    EXPECT_EQ(a.fade_out, (Fade{k.x_fade_out, FadeShape::SCurve, 0}));
    EXPECT_EQ(offset(b), k.y_offset - (48000 - k.y_start));
  }
}

TEST_F(Fades, JoinAtARangeEdgeMakesNoCrossfade) {
  add(s, t, audio(s, "X", 0, 48000, src));
  add(s, t, audio(s, "Y", 48000, 48000, src, 100000));
  EXPECT_EQ(edit::create_fades(s, t, 48000, 50000, FadeShape::Linear), 1u);  // Y's fade-in only
  EXPECT_EQ(layout(s, t), "X[0,48000) Y[48000,96000)");
  EXPECT_EQ(clip_named(s, t, "X").fade_out, Fade{});
  EXPECT_EQ(clip_named(s, t, "Y").fade_in, (Fade{2000, FadeShape::Linear, 0}));
}

TEST_F(Fades, SingleFadesAcrossAGap) {
  add(s, t, audio(s, "X", 0, 1000, src));
  add(s, t, audio(s, "Y", 2000, 3000, src));
  add(s, t, audio(s, "Z", 1200, 300, src));  // inside the range: nothing
  EXPECT_EQ(edit::create_fades(s, t, 500, 3000, FadeShape::EqualPower), 2u);
  EXPECT_EQ(clip_named(s, t, "X").fade_out.len, 500);
  EXPECT_EQ(clip_named(s, t, "Y").fade_in.len, 1000);  // ends at the range end
  EXPECT_EQ(clip_named(s, t, "Z").fade_in.len, 0);
  EXPECT_EQ(edit::create_fades(s, t, 3000, 3000, FadeShape::EqualPower), 0u);
}

TEST_F(Fades, MidiClipsHaveNoHandles) {
  const ids::TrackId m = add_track(s, track::TrackKind::Midi);
  add(s, m, midi(s, "X", 0, 48000));
  add(s, m, midi(s, "Y", 48000, 48000));
  EXPECT_EQ(edit::create_fades(s, m, 47000, 49000, FadeShape::Linear), 1u);
  EXPECT_EQ(layout(s, m), "X[0,48000) Y[48000,96000)");
  EXPECT_EQ(clip_named(s, m, "X").fade_out.len, 1000);
  EXPECT_EQ(clip_named(s, m, "Y").fade_in.len, 1000);
}

// Handles of stretched clips are converted to timeline samples (offset * stretch, frames
// * stretch, rounded inward). Unconverted, X would have no handle at all (600 - 1000) and
// Y would jump in its material.
TEST_F(Fades, CrossfadeOfStretchedClips) {
  const ids::SourceId small = add_source(s, 600);
  clip::Clip x = audio(s, "X", 0, 1000, small, 0);
  x.stretch = 2.0;
  clip::Clip y = audio(s, "Y", 1000, 1000, src, 101);
  y.stretch = 2.0;
  add(s, t, x);
  add(s, t, y);
  EXPECT_EQ(edit::create_fades(s, t, 500, 1500, FadeShape::Linear), 1u);
  const clip::Clip& a = clip_named(s, t, "X");
  const clip::Clip& b = clip_named(s, t, "Y");
  EXPECT_EQ(a.length, 1200);  // floor(600 * 2) - 1000 = 200 of handle
  EXPECT_LT((a.length - 1) / 2.0, 600.0);
  EXPECT_EQ(b.start, 798);  // floor(101 * 2) = 202 of handle
  EXPECT_EQ(offset(b), 0);
  EXPECT_EQ(a.fade_out.len, 700);
  EXPECT_EQ(b.fade_in.len, 702);
}

TEST_F(Fades, DeleteFadesAtAPoint) {
  clip::Clip c = audio(s, "A", 0, 1000, src);
  c.fade_in = {100, FadeShape::Linear, 0.3f};
  add(s, t, c);
  add(s, t, audio(s, "B", 2000, 1000, src));
  EXPECT_EQ(edit::delete_fades(s, t, 500, 500), 1u);
  EXPECT_EQ(clip_named(s, t, "A").fade_in, Fade{});
  EXPECT_EQ(edit::delete_fades(s, t, 500, 500), 0u);
  EXPECT_EQ(edit::delete_fades(s, t, 1000, 2500), 0u);  // B has none
}

TEST_F(Fades, DeleteFadesCutsOverlapsAtTheirMiddle) {
  clip::Clip x = audio(s, "X", 0, 10000, src);
  x.fade_out = {1001, FadeShape::Linear, 0};
  clip::Clip y = audio(s, "Y", 8999, 11001, src);
  y.fade_in = {1001, FadeShape::Linear, 0};
  add(s, t, x);
  add(s, t, y);
  EXPECT_EQ(edit::delete_fades(s, t, 50000, 60000), 0u);  // the range touches nothing
  EXPECT_EQ(layout(s, t), "X[0,9499) Y[9499,20000)");
  EXPECT_EQ(clip_named(s, t, "X").fade_out.len, 1001);  // kept, within the new lengths
  EXPECT_EQ(clip_named(s, t, "Y").fade_in.len, 1001);
}

// A clip wholly inside another is left alone; cutting "every overlap at its middle" would
// make it one sample long ([199, 200)) and cut the outer clip at 550. The next clip pairs
// with the enclosing one.
TEST_F(Fades, DeleteFadesLeavesNestedClipsAlone) {
  add(s, t, audio(s, "X", 0, 1000, src));
  add(s, t, audio(s, "Y", 100, 100, src));
  const session::Session before = s;
  EXPECT_EQ(edit::delete_fades(s, t, 0, 5000), 0u);
  EXPECT_EQ(layout(s, t), "X[0,1000) Y[100,200)");
  EXPECT_TRUE(s.tracks[0].shares_with(before.tracks[0]));  // nothing to do: not even copied

  add(s, t, audio(s, "Z", 900, 600, src));
  EXPECT_EQ(edit::delete_fades(s, t, 0, 5000), 0u);
  EXPECT_EQ(layout(s, t), "X[0,950) Y[100,200) Z[950,1500)");
}

}  // namespace
}  // namespace zadoziv::edit_test
