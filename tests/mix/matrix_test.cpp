// Channel matrices: pan-law gains against the formula, the matrix cases of each layout
// pair, matrix application over a range, pan knobs, the stereo fold-down against
// ffmpeg's pan filter, and the channel counts of render targets.
#include <gtest/gtest.h>

#include "dsp/pan.hpp"
#include "mix/matrix.hpp"
#include "mix_support.hpp"
#include "model/mixer.hpp"
#include "support/support.hpp"

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <numbers>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using mixer::ChannelFormat;
using namespace mix::testing;
using zadoziv::testing::run;
using zadoziv::testing::scratch_dir;
using zadoziv::testing::shell_quote;

// One over the square root of two, about -3 dB.
constexpr float G = 0.70710677f;

// A mono source uses only the first pan. Column 0 of its row is then the left gain and column 1
// the right.
GainMatrix mono_to_stereo(float pan, PanLaw law) {
  PanSpec p;
  p.pans = {pan, 0.0f};
  return build_matrix(Kind::Mono, 1, Kind::Stereo, 2, p, law);
}

TEST(PanLaw, GainsFollowTheFormulaAndTheCentreLevels) {
  const double centre_db[] = {-3.0, -4.5, -6.0};
  for (PanLaw law = 0; law < 3; ++law) {
    // The exponent bends the sine/cosine law to the wanted centre level. Plain cosine gives
    // -3.0103 dB at the centre, so -6 dB needs an exponent of about 1.993, and 0.7071 raised to
    // that is 0.5012.
    const double e = centre_db[law] / -3.0103;
    for (float pan : {-1.0f, -0.75f, -0.3f, 0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) {
      SCOPED_TRACE(::testing::Message() << "law " << int(law) << " pan " << pan);
      const double angle = (pan + 1.0) * std::numbers::pi / 4.0;
      // The hard end is set to exactly 1. The max keeps a rounding error from giving pow a
      // negative base, which would yield NaN with a fractional exponent.
      const double l = pan <= -1.0f ? 1.0 : std::pow(std::max(std::cos(angle), 0.0), e);
      const double r = pan >= 1.0f ? 1.0 : std::pow(std::max(std::sin(angle), 0.0), e);
      const GainMatrix m = mono_to_stereo(pan, law);
      EXPECT_NEAR(m.at(0, 0), l, 1e-6);
      EXPECT_NEAR(m.at(0, 1), r, 1e-6);
    }
    const GainMatrix c = mono_to_stereo(0.0f, law);
    EXPECT_NEAR(20.0 * std::log10(c.at(0, 0)), centre_db[law], 0.002);
    EXPECT_NEAR(20.0 * std::log10(c.at(0, 1)), centre_db[law], 0.002);
  }
  // The centre values of the three laws, and linear balance.
  EXPECT_NEAR(mono_to_stereo(0.0f, 0).at(0, 0), 0.7079, 1e-4);
  EXPECT_NEAR(mono_to_stereo(0.0f, 1).at(0, 0), 0.5957, 1e-4);
  EXPECT_NEAR(mono_to_stereo(0.0f, 2).at(0, 0), 0.5012, 1e-4);
  // Law 3 leaves the near side at full gain and lowers only the far one: pan 0.6 gives 0.4 left
  // and 1.0 right, and the centre gives 1.0 on both.
  for (float pan : {-1.0f, -0.4f, 0.0f, 0.6f, 1.0f}) {
    const GainMatrix m = mono_to_stereo(pan, 3);
    EXPECT_FLOAT_EQ(m.at(0, 0), std::min(1.0f - pan, 1.0f));
    EXPECT_FLOAT_EQ(m.at(0, 1), std::min(1.0f + pan, 1.0f));
  }
  // Out of range and NaN pans.
  EXPECT_EQ(mono_to_stereo(5.0f, 0), mono_to_stereo(1.0f, 0));
  EXPECT_EQ(mono_to_stereo(std::nanf(""), 0), mono_to_stereo(0.0f, 0));
  // Hard left must leave exactly nothing on the right, not a tiny remainder.
  EXPECT_EQ(mono_to_stereo(-1.0f, 0).at(0, 1), 0.0f);
}

// One expected matrix: the non-zero entries listed as (row, column, gain).
struct Entry {
  // k is the source channel and j the destination channel.
  std::size_t k, j;
  float g;
};
// Channel counts are given apart from the layouts so that a case can let the two disagree.
struct MatrixCase {
  const char* name;
  ChannelFormat src;
  std::uint32_t src_ch;
  ChannelFormat dst;
  std::uint32_t dst_ch;
  std::array<float, 2> pans;
  std::vector<Entry> expect;
};

// Every entry not listed must be zero. The loops cover the whole matrix, so a stray gain outside
// the used channels is found as well.
void expect_matrix(const GainMatrix& m, const std::vector<Entry>& entries, float tol = 1e-6f) {
  GainMatrix want;
  for (const auto& e : entries) want.g[e.k][e.j] = e.g;
  for (std::size_t k = 0; k < MATRIX_CHANNELS; ++k)
    for (std::size_t j = 0; j < MATRIX_CHANNELS; ++j)
      EXPECT_NEAR(m.at(k, j), want.at(k, j), tol) << "[" << k << "][" << j << "]";
}

std::vector<Entry> identity_entries(std::size_t n) {
  std::vector<Entry> e;
  for (std::size_t i = 0; i < n; ++i) e.push_back({i, i, 1.0f});
  return e;
}

TEST(BuildMatrix, LayoutCases) {
  // Decoding spreads over the N speakers other than the LFE: 1/N for the first channel and 3/N
  // times the direction for the others. In stereo, at 30 degrees to each side, that is 0.5, 1.5 *
  // 0.5 = 0.75 and 1.5 * 0.866 = 1.299. In 5.1 N is 5, so the centre speaker gets 0.6 from the
  // fourth channel. Encoding stores the direction itself: hard right is 30 degrees right, hence
  // -0.5 and 0.866.
  const auto amb1 = ChannelFormat::ambisonics(1);
  // Pans of -1 and 1 keep a stereo pair as it is. A pan inside that range lowers the far side:
  // -0.5 leaves the left source 0.5 on the right, and 0.25 leaves the right source 0.75 on the
  // left. When a count does not match its layout, channels map one to one, and surplus source
  // channels going into stereo reach both sides at G. Mono into LCR leaves the centre speaker
  // silent.
  const std::vector<MatrixCase> cases = {
      {"stereo pair into stereo", Kind::Stereo, 2, Kind::Stereo, 2, {-1, 1}, identity_entries(2)},
      {"stereo pans balance each side", Kind::Stereo, 2, Kind::Stereo, 2, {-0.5f, 0.25f},
       {{0, 0, 1.0f}, {0, 1, 0.5f}, {1, 0, 0.75f}, {1, 1, 1.0f}}},
      {"stereo into mono", Kind::Stereo, 2, Kind::Mono, 1, {-1, 1}, {{0, 0, 0.5f}, {1, 0, 0.5f}}},
      {"5.1 into stereo", Kind::Surround51, 6, Kind::Stereo, 2, {-1, 1},
       {{0, 0, 1}, {1, 1, 1}, {2, 0, G}, {2, 1, G}, {4, 0, G}, {5, 1, G}}},
      {"six channels said to be stereo into 5.1", Kind::Stereo, 6, Kind::Surround51, 6, {-1, 1}, identity_entries(6)},
      {"six channels said to be stereo into stereo", Kind::Stereo, 6, Kind::Stereo, 2, {-1, 1},
       {{0, 0, 1}, {1, 1, 1}, {2, 0, G}, {2, 1, G}, {3, 0, G}, {3, 1, G}, {4, 0, G}, {4, 1, G}, {5, 0, G}, {5, 1, G}}},
      {"destination count differs from its layout", Kind::Stereo, 2, Kind::Surround51, 4, {-1, 1}, identity_entries(2)},
      {"same layout of three or more is the identity", Kind::Surround51, 6, Kind::Surround51, 6, {-1, 1},
       identity_entries(6)},
      {"no source channel", Kind::Mono, 0, Kind::Stereo, 2, {0, 0}, {}},
      {"no destination channel", Kind::Mono, 1, Kind::Stereo, 0, {0, 0}, {}},
      {"first-order Ambisonics into stereo", amb1, 4, Kind::Stereo, 2, {-1, 1},
       {{0, 0, 0.5f}, {0, 1, 0.5f}, {1, 0, 0.75f}, {1, 1, -0.75f}, {3, 0, 1.2990381f}, {3, 1, 1.2990381f}}},
      {"first-order Ambisonics into 5.1", amb1, 4, Kind::Surround51, 6, {-1, 1},
       {{0, 0, 0.2f}, {0, 1, 0.2f}, {0, 2, 0.2f}, {0, 4, 0.2f}, {0, 5, 0.2f},
        {1, 0, 0.3f}, {1, 1, -0.3f}, {1, 2, 0.0f}, {1, 4, 0.5638156f}, {1, 5, -0.5638156f},
        {3, 0, 0.5196152f}, {3, 1, 0.5196152f}, {3, 2, 0.6f}, {3, 4, -0.2052121f}, {3, 5, -0.2052121f}}},
      {"mono at centre into first-order Ambisonics", Kind::Mono, 1, amb1, 4, {0, 0}, {{0, 0, 1}, {0, 3, 1}}},
      {"mono hard right into first-order Ambisonics", Kind::Mono, 1, amb1, 4, {1, 0},
       {{0, 0, 1}, {0, 1, -0.5f}, {0, 3, 0.8660254f}}},
      {"stereo into first-order Ambisonics", Kind::Stereo, 2, amb1, 4, {-1, 1},
       {{0, 0, 1}, {0, 1, 0.5f}, {0, 3, 0.8660254f}, {1, 0, 1}, {1, 1, -0.5f}, {1, 3, 0.8660254f}}},
      {"Ambisonics into Ambisonics of another order", ChannelFormat::ambisonics(2), 9, amb1, 4, {-1, 1},
       identity_entries(4)},
      {"mono into LCR", Kind::Mono, 1, Kind::Lcr, 3, {0, 0}, {{0, 0, 0.70794576f}, {0, 1, 0.70794576f}}},
      {"stereo into quad", Kind::Stereo, 2, Kind::Quad, 4, {-1, 1}, {{0, 0, 1}, {1, 1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanSpec p;
    p.pans = c.pans;
    // Law 0 throughout, so the mono cases at centre expect 0.7079, which is -3 dB, and not G.
    expect_matrix(build_matrix(c.src, c.src_ch, c.dst, c.dst_ch, p, 0), c.expect);
  }
}

TEST(BuildMatrix, FiveOneIntoSevenOneRepansTheMissingSurrounds) {
  PanSpec p;
  p.pans = {-1, 1};
  const GainMatrix m = build_matrix(Kind::Surround51, 6, Kind::Surround71, 8, p, 0);
  // The first four channels are common to both layouts and must pass through exactly.
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ(m.at(k, j), k == j ? 1.0f : 0.0f) << k << "," << j;
  // Ls and Rs are not in 7.1: they are panned by direction over its speakers.
  const ChannelFormat dst = Kind::Surround71;
  std::vector<dsp::pan::SpeakerPos> table;
  // The table follows the layout's speaker order, so gain j belongs to matrix column j.
  for (auto s : dst.speakers()) table.push_back({mixer::azimuth(s), 0.0f, s == mixer::Speaker::Lfe});
  // Negative azimuths lie to the left, so row 4 is the left surround at -110 degrees.
  for (auto [row, az] : {std::pair{4, -110.0f}, std::pair{5, 110.0f}}) {
    std::array<float, 8> g{};
    dsp::pan::direction_gains(table, g, az, 0.0f);
    for (std::size_t j = 0; j < 8; ++j) EXPECT_FLOAT_EQ(m.at(row, j), g[j]) << row << "," << j;
    EXPECT_EQ(m.at(row, 3), 0.0f);
  }
}

TEST(BuildMatrix, SurroundPositionsAndTheLfe) {
  mixer::SurroundPan sp;
  // This level counts as off. The gain has to be exactly 0, not the tiny value that the dB formula
  // would give.
  sp.lfe_db = -144.0f;
  PanSpec p;
  // The spec only points at sp, so the later change to sp.lfe_db takes effect without setting p
  // again.
  p.surround = &sp;
  const GainMatrix quiet = build_matrix(Kind::Mono, 1, Kind::Surround51, 6, p, 0);
  EXPECT_EQ(quiet.at(0, 3), 0.0f);
  // The gains of the other speakers come from the surround panner.
  std::vector<dsp::pan::SpeakerPos> table;
  for (auto s : ChannelFormat(Kind::Surround51).speakers())
    table.push_back({mixer::azimuth(s), 0.0f, s == mixer::Speaker::Lfe});
  std::array<float, 6> g{};
  // The centre setting is stored in percent, while the panner takes a fraction.
  dsp::pan::surround_gains(table, {sp.x, sp.y, sp.z, sp.divergence, sp.center / 100.0f}, g);
  for (std::size_t j = 0; j < 6; ++j) EXPECT_FLOAT_EQ(quiet.at(0, j), g[j]);

  sp.lfe_db = 20.0f;  // capped at 12 dB, shared by the source channels
  const GainMatrix mono = build_matrix(Kind::Mono, 1, Kind::Surround51, 6, p, 0);
  EXPECT_NEAR(mono.at(0, 3), std::pow(10.0, 12.0 / 20.0), 1e-5);
  // 12 dB is a gain of 3.98. Two source channels get 1.99 each, so their sum does not exceed what
  // one mono source sends.
  const GainMatrix stereo = build_matrix(Kind::Stereo, 2, Kind::Surround51, 6, p, 0);
  EXPECT_NEAR(stereo.at(0, 3), std::pow(10.0, 12.0 / 20.0) / 2.0, 1e-5);
  EXPECT_NEAR(stereo.at(1, 3), std::pow(10.0, 12.0 / 20.0) / 2.0, 1e-5);
}

TEST(BuildMatrix, IdentityMatrixHasAtMostSixteenOnes) {
  EXPECT_EQ(identity_matrix(0), GainMatrix{});
  // Asking for 64 channels stops at the matrix size, and the sum counts the ones on the diagonal.
  const GainMatrix m = identity_matrix(64);
  float sum = 0;
  for (const auto& row : m.g)
    for (float v : row) sum += v;
  EXPECT_EQ(sum, 16.0f);
}

TEST(ApplyMatrixSpan, TouchesOnlyTheRangeAndSkipsZeroColumns) {
  const Channels src{noise(128, 1), noise(128, 2)};
  // The destination starts at 0.5 so that adding can be told apart from overwriting.
  Channels dst(3, std::vector<float>(128, 0.5f));
  GainMatrix m;
  m.g[0][0] = 2.0f;
  m.g[1][0] = -1.0f;
  m.g[1][1] = 0.25f;
  apply_matrix_span(src, 32, 64, dst, 0.5f, m);
  for (std::size_t t = 0; t < 128; ++t) {
    const bool in = t >= 32 && t < 64;
    // The end of the range is exclusive: frames 32 to 63 change. The overall gain of 0.5 is
    // applied to the source first, then the matrix entry.
    const float want0 = in ? 0.5f + ((src[0][t] * 0.5f) * 2.0f + (src[1][t] * 0.5f) * -1.0f) : 0.5f;
    const float want1 = in ? 0.5f + (src[1][t] * 0.5f) * 0.25f : 0.5f;
    EXPECT_FLOAT_EQ(dst[0][t], want0) << t;
    EXPECT_FLOAT_EQ(dst[1][t], want1) << t;
    EXPECT_EQ(dst[2][t], 0.5f) << t;  // no row feeds it
  }
  // A short source adds nothing past its end; a short destination is written only
  // inside its length; an empty range does nothing.
  const Channels short_src{constant(40, 1.0f)};
  // The range 30 to 100 runs past the source's 40 frames and the destination's 50, so only frames
  // 30 to 39 receive anything.
  Channels out(1, std::vector<float>(50, 0.0f));
  GainMatrix one = identity_matrix(1);
  apply_matrix_span(short_src, 30, 100, out, 1.0f, one);
  for (std::size_t t = 0; t < 50; ++t) EXPECT_EQ(out[0][t], t >= 30 && t < 40 ? 1.0f : 0.0f) << t;
  apply_matrix_span(short_src, 10, 10, out, 1.0f, one);
  EXPECT_EQ(out[0][10], 0.0f);
  // A NaN entry is applied.
  GainMatrix nan_m;
  // Skipping zero entries must not skip NaN, so that a broken gain shows up in the output.
  nan_m.g[0][0] = std::nanf("");
  Channels nan_out(1, std::vector<float>(4, 0.0f));
  apply_matrix_span(short_src, 0, 4, nan_out, 1.0f, nan_m);
  EXPECT_TRUE(std::isnan(nan_out[0][0]));
}

TEST(PanAt, StoredValuesDefaultsAndAutomation) {
  auto s = make_session();
  const auto id = add_track(s, track::TrackKind::Audio, Kind::Mono);
  auto& t = track_mut(s, id);
  t.mixer.pan = {0.25f};
  // With automation off only the stored pan counts, even once the lane has points.
  t.mixer.automation_mode = automation::AutomationMode::Off;
  EXPECT_EQ(pan_at(t, 0, 0), 0.25f);
  // The defaults differ by knob: 1.0 for the second, and 0.0 for the first on this mono track.
  EXPECT_EQ(pan_at(t, 1, 0), 1.0f);  // no stored value for knob 1
  t.mixer.pan.clear();
  EXPECT_EQ(pan_at(t, 0, 0), 0.0f);
  t.lane_mut(automation::AutoParam::pan(0)).set_point(100, -1.0f);
  t.lane_mut(automation::AutoParam::pan(0)).set_point(200, 1.0f);
  EXPECT_EQ(pan_at(t, 0, 150), 0.0f);  // automation Off: the stored value
  // The lane is followed from here on. Values are linear between the points, so 150 gives 0.0 and
  // 175 gives 0.5. Before the first point and after the last one the nearest value holds.
  t.mixer.automation_mode = automation::AutomationMode::Write;
  EXPECT_EQ(pan_at(t, 0, 0), -1.0f);
  EXPECT_EQ(pan_at(t, 0, 150), 0.0f);
  EXPECT_EQ(pan_at(t, 0, 175), 0.5f);
  EXPECT_EQ(pan_at(t, 0, 1000), 1.0f);
}

TEST(FoldDown, CopiesAndAmbisonics) {
  const Channels mono{noise(10, 3)};
  // A mono input stays a single channel and is not doubled to stereo.
  EXPECT_EQ(fold_down_stereo(Kind::Mono, mono), mono);
  EXPECT_TRUE(fold_down_stereo(Kind::Stereo, {}).empty());
  const Channels foa{noise(20, 4), noise(20, 5), noise(20, 6), noise(20, 7)};
  const Channels out = fold_down_stereo(ChannelFormat::ambisonics(1), foa);
  ASSERT_EQ(out.size(), 2u);
  for (std::size_t i = 0; i < 20; ++i) {
    // Only the first Ambisonics channel reaches the fold, equally on both sides. The directional
    // channels are left out.
    EXPECT_EQ(out[0][i], foa[0][i] * G);
    EXPECT_EQ(out[1][i], foa[0][i] * G);
  }
  // Channels of different lengths: the result is as long as the longest.
  const Channels uneven{constant(5, 1.0f), constant(8, 1.0f), constant(3, 1.0f)};
  const Channels lcr = fold_down_stereo(Kind::Lcr, uneven);
  ASSERT_EQ(lcr[0].size(), 8u);
  EXPECT_FLOAT_EQ(lcr[0][0], 1.0f + G);
  EXPECT_FLOAT_EQ(lcr[0][4], 1.0f);
  EXPECT_FLOAT_EQ(lcr[1][7], 1.0f);
  EXPECT_FLOAT_EQ(lcr[0][7], 0.0f);
}

// Folding block after block into the same buffers: each block the first frames of the
// whole fold (channels shorter than the block add what they have), and the buffers
// never move once they have held a block.
TEST(FoldDown, IntoReusedBuffers) {
  for (ChannelFormat f : {ChannelFormat(Kind::Surround51), ChannelFormat(Kind::Surround71), ChannelFormat(Kind::Lcr)}) {
    SCOPED_TRACE(f.label());
    Channels in;
    // Channel 1 ends after 700 frames, so the longer blocks read past the end of one input.
    for (std::size_t c = 0; c < f.channel_count(); ++c)
      in.push_back(noise(c == 1 ? 700 : 1024, 20 + static_cast<std::uint32_t>(c), 0.5f));
    const Channels whole = fold_down_stereo(f, in);
    Channels out;
    // The first fold uses the largest block, which gives the buffers all the capacity that the
    // later ones need.
    fold_down_stereo(f, in, 1024, out);
    const float* kept[2] = {out[0].data(), out[1].data()};
    // Sizes shrink down to 0 and grow back to 1024. An unchanged data pointer shows that nothing
    // was allocated again, which matters to a caller that folds on every block.
    for (std::size_t frames : {1024u, 1000u, 1u, 0u, 1024u}) {
      fold_down_stereo(f, in, frames, out);
      ASSERT_EQ(out.size(), 2u);
      for (int side = 0; side < 2; ++side) {
        ASSERT_EQ(out[side].size(), frames);
        EXPECT_EQ(out[side].data(), kept[side]);
        EXPECT_TRUE(std::equal(out[side].begin(), out[side].end(), whole[side].begin()));
      }
    }
  }
}

void write_interleaved(const std::filesystem::path& p, const Channels& ch) {
  // Sample i of channel c goes to i * channels + c. There must be at least one channel, and all
  // must be as long as the first.
  std::vector<float> inter(ch.size() * ch[0].size());
  for (std::size_t i = 0; i < ch[0].size(); ++i)
    for (std::size_t c = 0; c < ch.size(); ++c) inter[i * ch.size() + c] = ch[c][i];
  zadoziv::testing::write_file(p, inter.data(), inter.size() * sizeof(float));
}

Channels read_interleaved(const std::filesystem::path& p, std::size_t channels) {
  const auto bytes = zadoziv::testing::read_file(p);
  // An incomplete last frame is dropped by the integer division.
  const std::size_t frames = bytes.size() / sizeof(float) / channels;
  Channels out(channels, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < channels; ++c)
      std::memcpy(&out[c][i], bytes.data() + (i * channels + c) * sizeof(float), sizeof(float));
  return out;
}

// ffmpeg's pan filter with the fold table's gains as the mixing formula of each side.
TEST(FoldDown, MatchesFfmpegPanFilter) {
  // The reference comes from an external program, so the test is skipped where it is not
  // installed.
  if (!zadoziv::testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const auto dir = scratch_dir("fold_down");
  for (ChannelFormat f : {ChannelFormat(Kind::Surround51), ChannelFormat(Kind::Surround71)}) {
    SCOPED_TRACE(f.label());
    const std::size_t n = f.channel_count();
    Channels in;
    for (std::size_t c = 0; c < n; ++c) in.push_back(noise(4800, 10 + static_cast<std::uint32_t>(c), 0.4f));
    write_interleaved(dir / "in.raw", in);
    std::string sides[2];
    for (std::size_t c = 0; c < n; ++c) {
      const auto [l, r] = stereo_fold_gains(f.speakers()[c]);
      const float g[2] = {l, r};
      for (int side = 0; side < 2; ++side) {
        // Channels that do not feed a side are left out of its formula.
        if (g[side] == 0.0f) continue;
        if (!sides[side].empty()) sides[side] += "+";
        // Nine significant digits carry a float through text without loss, so both sides mix with
        // the same gains.
        sides[side] += fmt::format("{:.9g}*c{}", g[side], c);
      }
    }
    // The "=" makes ffmpeg use the gains as written. With "<" it would rescale them to a sum of 1
    // and the results would differ.
    const std::string filter = "pan=stereo|c0=" + sides[0] + "|c1=" + sides[1];
    // Raw samples have no header, so the sample format, rate and channel count must be given for
    // the input.
    const auto r = run("ffmpeg -nostdin -v error -y -f f32le -ar 48000 -ac " + std::to_string(n) + " -i " +
                       shell_quote((dir / "in.raw").string()) + " -af " + shell_quote(filter) +
                       " -f f32le -ac 2 " + shell_quote((dir / "out.raw").string()));
    ASSERT_EQ(r.status, 0) << r.err;
    const Channels want = read_interleaved(dir / "out.raw", 2);
    const Channels got = fold_down_stereo(f, in);
    // Equal lengths come first, because the loop below indexes both results by the length of one.
    ASSERT_EQ(want[0].size(), got[0].size());
    float worst = 0;
    for (int side = 0; side < 2; ++side)
      for (std::size_t i = 0; i < got[0].size(); ++i) worst = std::max(worst, std::fabs(want[side][i] - got[side][i]));
    // The two programs may round their sums differently, so a small difference is allowed instead
    // of bit equality.
    EXPECT_LT(worst, 5e-7f);
  }
}

TEST(SourceChannels, MasterAndBuses) {
  auto s = make_session();
  EXPECT_EQ(source_channels(s, MainTarget{}), 2u);
  // Order 7 would need 64 channels, more than the 16 a matrix holds, and the master falls back to
  // stereo. Order 3 needs exactly 16 and is kept.
  s.outputs.front().format = ChannelFormat::ambisonics(7);
  EXPECT_EQ(source_channels(s, MainTarget{}), 2u);
  s.outputs.front().format = ChannelFormat::ambisonics(3);
  EXPECT_EQ(source_channels(s, MainTarget{}), 16u);
  // The master is never narrower than stereo here: a Mono output and a session without outputs
  // both give 2.
  s.outputs.front().format = Kind::Mono;
  EXPECT_EQ(source_channels(s, MainTarget{}), 2u);
  s.outputs.clear();
  EXPECT_EQ(source_channels(s, MainTarget{}), 2u);
  const auto bus = add_bus(s, "amb", ChannelFormat::ambisonics(7));
  // A bus reports its full channel count, without the fallback that the master has.
  EXPECT_EQ(source_channels(s, bus), 64u);
  // An id that no bus has gives 0 channels, which build_matrix turns into an empty matrix.
  EXPECT_EQ(source_channels(s, ids::BusId{999}), 0u);
}

}  // namespace
}  // namespace zadoziv::mix
