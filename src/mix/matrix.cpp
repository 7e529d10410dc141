/*
 * Turns two channel layouts and a pan into a table of gains, then mixes audio through it.
 * build_matrix caps the channel counts and passes the work to into_stereo, into_ambisonics or
 * into_speakers, picked by the destination; a one-channel destination is derived from the stereo
 * result. apply_matrix_span then adds samples through a finished matrix, so one table can serve
 * many blocks. stereo_fold_gains feeds both into_stereo and fold_down_stereo, which keeps the two
 * folds in step. No state is kept between calls.
 */
#include "mix/matrix.hpp"

#include "dsp/pan.hpp"
#include "dsp/vec.hpp"
#include "mix/lanes.hpp"
#include "model/mixer.hpp"
#include "model/session.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace zadoziv::mix {

namespace {
using Kind = mixer::ChannelFormat::Kind;
using mixer::Speaker;

// 1/sqrt(2), about -3 dB: a signal sent to both sides at this gain keeps its power, since 0.5 +
// 0.5 = 1.
constexpr float G = 0.70710677f;
constexpr double DEG = std::numbers::pi / 180.0;

// NaN is caught first because std::clamp would hand it back; infinities end at -1 or 1.
float clamp_pan(float p) { return std::isnan(p) ? 0.0f : std::clamp(p, -1.0f, 1.0f); }
// Linear balance of one channel: (left, right).
std::pair<float, float> balance(float pan) {
  const float p = clamp_pan(pan);
  // Only the far side is turned down: a pan of 0.5 gives (0.5, 1), 0 gives (1, 1) and -1 gives (1,
  // 0).
  return {std::min(1.0f - p, 1.0f), std::min(1.0f + p, 1.0f)};
}
std::pair<float, float> law_gains(PanLaw law, float pan) {
  if (law == 3) return balance(pan);
  return dsp::pan::gains(law, pan);
}

bool is_top(Speaker s) {
  switch (s) {
    case Speaker::Ltf: case Speaker::Rtf: case Speaker::Ltm: case Speaker::Rtm: case Speaker::Ltr: case Speaker::Rtr:
      return true;
    default:
      return false;
  }
}
// Height speakers count as 45 degrees up, the rest as ear level.
float elevation_of(Speaker s) { return is_top(s) ? 45.0f : 0.0f; }

// Adds the first-order Ambisonics encoding of one source channel into the W, Y, Z and
// X columns that exist.
void encode(GainMatrix& m, std::size_t k, std::size_t d, double az_deg, double el_deg, double divergence) {
  if (k >= MATRIX_CHANNELS) return;
  const double a = std::isfinite(az_deg) ? az_deg * DEG : 0.0;
  const double e = std::isfinite(el_deg) ? el_deg * DEG : 0.0;
  // Divergence shrinks only the three directional parts: at 1 they vanish and W alone is left, a
  // sound without direction.
  const double s = 1.0 - (std::isfinite(divergence) ? std::clamp(divergence, 0.0, 1.0) : 0.0);
  // Azimuth grows to the right while Y is positive to the left, hence the minus. At azimuth -30
  // with no elevation or divergence the values are W 1, Y 0.5, Z 0, X 0.866.
  const double col[4] = {1.0, -std::sin(a) * std::cos(e) * s, std::sin(e) * s, std::cos(a) * std::cos(e) * s};
  for (std::size_t j = 0; j < 4 && j < d; ++j) m.g[k][j] += static_cast<float>(col[j]);
}

// The x position of source channel k of a one- or two-channel source under a surround
// position: a pair is spread one unit to each side.
float channel_x(float x, std::size_t k, std::size_t s) {
  if (s != 2) return x;
  // With x = 0 a pair sits at -1 and 1; with x = 0.5 it sits at -0.5 and 1, because the right
  // channel is held at the edge.
  return std::clamp(k == 0 ? x - 1.0f : x + 1.0f, -1.0f, 1.0f);
}

GainMatrix into_stereo(mixer::ChannelFormat sf, std::uint32_t src, std::size_t s, const PanSpec& pan, PanLaw law) {
  GainMatrix m;
  if (s == 1) {
    const auto [l, r] = law_gains(law, pan.pans[0]);
    m.g[0][0] = l;
    m.g[0][1] = r;
  } else if (s == 2) {
    for (std::size_t k = 0; k < 2; ++k) {
      // Each channel of a pair has its own pan, so pans of -1 and 1 give (1, 0) and (0, 1) and the
      // pair passes unchanged.
      const auto [l, r] = balance(pan.pans[k]);
      m.g[k][0] = l;
      m.g[k][1] = r;
    }
  } else if (sf.kind() == Kind::Ambisonics && s >= 4) {
    // The first-order decode of into_speakers worked out for two speakers at -30 and 30 degrees: W
    // is 1/2, Y is 3 * 0.5 * sin 30 = 0.75 and X is 3 * 0.5 * cos 30 = 1.299. Z stays 0 as both
    // are at ear level, and higher orders are left out.
    m.g[0] = {0.5f, 0.5f};
    m.g[1] = {0.75f, -0.75f};
    m.g[3] = {1.2990381f, 1.2990381f};
  } else {
    const auto spk = sf.speakers();
    // Compares the uncapped count: speaker labels fit the channels only when the layout lists
    // exactly as many.
    if (src == spk.size()) {
      for (std::size_t k = 0; k < s; ++k) {
        const auto [l, r] = stereo_fold_gains(spk[k]);
        m.g[k][0] += l;
        m.g[k][1] += r;
      }
    } else {
      // Without usable labels the first two channels are taken as left and right and the others go
      // to both sides.
      m.g[0][0] = 1.0f;
      m.g[1][1] = 1.0f;
      for (std::size_t k = 2; k < s; ++k) m.g[k] = {G, G};
    }
  }
  return m;
}

GainMatrix into_ambisonics(mixer::ChannelFormat sf, std::size_t s, std::size_t d, const PanSpec& pan) {
  GainMatrix m;
  // Ambisonics channels keep their index across orders, so 4 channels into 16 fill the first four
  // and leave the rest silent. Pan and surround position play no part.
  if (sf.kind() == Kind::Ambisonics && s >= 3) return identity_matrix(static_cast<std::uint32_t>(std::min(s, d)));
  if (pan.surround && s <= 2) {
    const auto& sp = *pan.surround;
    for (std::size_t k = 0; k < s; ++k) {
      const float az = dsp::pan::puck_azimuth({}, channel_x(sp.x, k, s), sp.y);
      // z of 1 means straight up, 90 degrees.
      encode(m, k, d, az, static_cast<double>(sp.z) * 90.0, sp.divergence);
    }
  } else if (s > 2) {
    const auto spk = sf.speakers();
    // Each speaker feed is encoded from its own direction; the LFE has none and is dropped.
    for (std::size_t k = 0; k < std::min(s, spk.size()); ++k)
      if (spk[k] != Speaker::Lfe) encode(m, k, d, mixer::azimuth(spk[k]), elevation_of(spk[k]), 0.0);
  } else if (s == 1) {
    // A full pan reaches 30 degrees, the same spot as one side of the pair below. The pan law is
    // not used here.
    encode(m, 0, d, static_cast<double>(clamp_pan(pan.pans[0])) * 30.0, 0.0, 0.0);
  } else {
    // A pair without a surround position sits at fixed angles; its pans are not read.
    encode(m, 0, d, -30.0, 0.0, 0.0);
    encode(m, 1, d, 30.0, 0.0, 0.0);
  }
  return m;
}

GainMatrix into_speakers(mixer::ChannelFormat sf, std::uint32_t src, std::size_t s, mixer::ChannelFormat df,
                         std::size_t d, const PanSpec& pan, PanLaw law) {
  const auto dspk = df.speakers();
  // Speaker positions are usable only if there is one for each destination channel. A layout
  // beyond the cap of 16 also ends here.
  if (d != dspk.size()) return identity_matrix(static_cast<std::uint32_t>(std::min(s, d)));
  std::array<dsp::pan::SpeakerPos, MATRIX_CHANNELS> table{};
  std::optional<std::size_t> col_l, col_r, col_lfe;
  for (std::size_t j = 0; j < d; ++j) {
    table[j] = {mixer::azimuth(dspk[j]), elevation_of(dspk[j]), dspk[j] == Speaker::Lfe};
    if (dspk[j] == Speaker::L && !col_l) col_l = j;
    if (dspk[j] == Speaker::R && !col_r) col_r = j;
    if (dspk[j] == Speaker::Lfe && !col_lfe) col_lfe = j;
  }
  const std::span<const dsp::pan::SpeakerPos> speakers(table.data(), d);
  std::array<float, MATRIX_CHANNELS> gains{};
  GainMatrix m;

  if (pan.surround && s <= 2) {
    const auto& sp = *pan.surround;
    for (std::size_t k = 0; k < s; ++k) {
      const dsp::pan::Position pos{channel_x(sp.x, k, s), sp.y, sp.z, sp.divergence, sp.center / 100.0f};
      dsp::pan::surround_gains(speakers, pos, std::span<float>(gains.data(), d));
      for (std::size_t j = 0; j < d; ++j) m.g[k][j] += gains[j];
      // An LFE level at or below -143.9 dB counts as off, and 12 dB is the ceiling. Dividing by s
      // shares the level across a pair: at 0 dB each channel adds 0.5, so two equal channels sum
      // to 1.
      if (col_lfe && sp.lfe_db > -143.9f)
        m.g[k][*col_lfe] += static_cast<float>(std::pow(10.0, std::min(sp.lfe_db, 12.0f) / 20.0) / static_cast<double>(s));
    }
  } else if (sf.kind() == Kind::Ambisonics && s >= 4) {
    std::size_t n = 0;
    for (std::size_t j = 0; j < d; ++j) n += table[j].is_lfe ? 0 : 1;
    // Each speaker gets an equal share of W, so with five speakers besides the LFE w is 0.2. A
    // source encoded straight ahead then reaches a speaker at azimuth 0 with 0.2 + 3 * 0.2 = 0.8.
    // The max avoids a division by zero.
    const double w = 1.0 / static_cast<double>(std::max<std::size_t>(n, 1));
    for (std::size_t j = 0; j < d; ++j) {
      if (table[j].is_lfe) continue;
      const double a = table[j].azimuth * DEG, e = table[j].elevation * DEG;
      m.g[0][j] += static_cast<float>(w);
      // Subtracted to match the sign of Y in encode: a speaker on the left has a negative azimuth
      // and so a positive gain.
      m.g[1][j] -= static_cast<float>(3.0 * w * std::sin(a) * std::cos(e));
      m.g[2][j] += static_cast<float>(3.0 * w * std::sin(e));
      m.g[3][j] += static_cast<float>(3.0 * w * std::cos(a) * std::cos(e));
    }
  } else if (!pan.surround && s == 1) {
    // Without a surround position only L and R are fed; centre and surround speakers stay silent.
    if (col_l && col_r) {
      const auto [l, r] = law_gains(law, pan.pans[0]);
      m.g[0][*col_l] += l;
      m.g[0][*col_r] += r;
    }
  } else if (!pan.surround && s == 2) {
    if (col_l && col_r) {
      for (std::size_t k = 0; k < 2; ++k) {
        const auto [l, r] = balance(pan.pans[k]);
        m.g[k][*col_l] += l;
        m.g[k][*col_r] += r;
      }
    }
  } else {
    const auto sspk = sf.speakers();
    // Sources of three or more channels are routed by speaker label, which needs one label per
    // channel; otherwise channels map by index.
    if (src != sspk.size()) return identity_matrix(static_cast<std::uint32_t>(std::min(s, d)));
    for (std::size_t k = 0; k < s; ++k) {
      const Speaker sp = sspk[k];
      const auto it = std::find(dspk.begin(), dspk.end(), sp);
      if (it != dspk.end()) {
        // The same speaker exists on both sides, so the channel goes there whole instead of being
        // spread over neighbours.
        m.g[k][static_cast<std::size_t>(it - dspk.begin())] += 1.0f;
      } else if (sp != Speaker::Lfe) {
        // The array is shared by the source channels, so gains of the previous one must not
        // linger.
        gains.fill(0.0f);
        dsp::pan::direction_gains(speakers, std::span<float>(gains.data(), d), mixer::azimuth(sp), elevation_of(sp));
        for (std::size_t j = 0; j < d; ++j) m.g[k][j] += gains[j];
      }
    }
  }
  return m;
}
}  // namespace

// Side, rear and height speakers go to their own side at -3 dB. Cs is split over both sides and
// lowered by 3 dB as well, 0.707 * 0.707 = 0.5.
std::pair<float, float> stereo_fold_gains(Speaker s) {
  switch (s) {
    case Speaker::L: case Speaker::Lc: case Speaker::Lw:
      return {1.0f, 0.0f};
    case Speaker::R: case Speaker::Rc: case Speaker::Rw:
      return {0.0f, 1.0f};
    case Speaker::C:
      return {G, G};
    case Speaker::Lfe:
      return {0.0f, 0.0f};
    case Speaker::Cs:
      return {0.5f, 0.5f};
    case Speaker::Ls: case Speaker::Lss: case Speaker::Lrs: case Speaker::Ltf: case Speaker::Ltm: case Speaker::Ltr:
      return {G, 0.0f};
    case Speaker::Rs: case Speaker::Rss: case Speaker::Rrs: case Speaker::Rtf: case Speaker::Rtm: case Speaker::Rtr:
      return {0.0f, G};
  }
  return {0.0f, 0.0f};
}

GainMatrix identity_matrix(std::uint32_t channels) {
  GainMatrix m;
  for (std::size_t d = 0; d < std::min<std::size_t>(channels, MATRIX_CHANNELS); ++d) m.g[d][d] = 1.0f;
  return m;
}

GainMatrix build_matrix(mixer::ChannelFormat sf, std::uint32_t src, mixer::ChannelFormat df, std::uint32_t dst,
                        const PanSpec& pan, PanLaw law) {
  const std::size_t s = std::min<std::size_t>(src, MATRIX_CHANNELS);
  const std::size_t d = std::min<std::size_t>(dst, MATRIX_CHANNELS);
  if (s == 0 || d == 0) return GainMatrix{};
  if (d == 1) {
    // Mono is the average of the stereo result, so a mono source centred under law 3 gives (1 + 1)
    // * 0.5 = 1 and each side of a hard-panned pair gives 0.5. The inner call has two Stereo
    // channels and so cannot recurse again.
    const GainMatrix st = build_matrix(sf, src, Kind::Stereo, 2, pan, law);
    GainMatrix m;
    for (std::size_t k = 0; k < s; ++k) m.g[k][0] = (st.g[k][0] + st.g[k][1]) * 0.5f;
    return m;
  }
  if (d == 2 && df.kind() != Kind::Ambisonics) return into_stereo(sf, src, s, pan, law);
  // Equal layouts of three or more channels pass straight through. This must come before the two
  // builders below, which would otherwise re-encode or look up each channel.
  if (s >= 3 && sf == df && s == d) return identity_matrix(static_cast<std::uint32_t>(s));
  if (df.kind() == Kind::Ambisonics) return into_ambisonics(sf, s, d, pan);
  return into_speakers(sf, src, s, df, d, pan, law);
}

ZADOZIV_AVX2_CLONES void apply_matrix_span(std::span<const std::vector<float>> src, std::size_t from, std::size_t to,
                                           std::span<std::vector<float>> dst, float gain, const GainMatrix& m) {
  if (from >= to) return;
  const std::size_t ns = std::min(src.size(), MATRIX_CHANNELS);
  const std::size_t nd = std::min(dst.size(), MATRIX_CHANNELS);
  for (std::size_t o = 0; o < nd; ++o) {
    auto& out = dst[o];
    const std::size_t end = std::min(to, out.size());
    if (from >= end) continue;
    // The rows that feed this column, with the length in which each source has samples.
    std::array<const float*, MATRIX_CHANNELS> rows{};
    std::array<float, MATRIX_CHANNELS> coef{};
    std::array<std::size_t, MATRIX_CHANNELS> len{};
    std::size_t count = 0;
    std::size_t common = end;  // every listed source reaches this far
    // Packs the sources with a gain to the front, so silent matrix entries cost nothing per
    // sample. common becomes the shortest length among them.
    for (std::size_t k = 0; k < ns; ++k) {
      const float c = m.g[k][o];
      if (c == 0.0f) continue;  // NaN is listed
      rows[count] = src[k].data();
      coef[count] = c;
      len[count] = src[k].size();
      common = std::min(common, src[k].size());
      ++count;
    }
    if (count == 0) continue;
    float* __restrict y = out.data();  // a destination is never one of its own sources
    // t runs on through both stages. With sources of 512 and 300 samples and end at 512, the fast
    // loop covers up to 300 and the last loop takes 300 to 511 from the longer one. If common is
    // below from, only the last loop runs.
    std::size_t t = from;
    if (count == 1) {
      const float* __restrict a = rows[0];
      const float c = coef[0];
      for (; t < common; ++t) y[t] += (a[t] * gain) * c;
    } else if (count == 2) {
      const float *__restrict a = rows[0], *__restrict b = rows[1];
      const float ca = coef[0], cb = coef[1];
      for (; t < common; ++t) y[t] += (a[t] * gain) * ca + (b[t] * gain) * cb;
    } else {
      for (; t < common; ++t) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < count; ++i) sum += (rows[i][t] * gain) * coef[i];
        y[t] += sum;
      }
    }
    for (; t < end; ++t) {  // past the end of a shorter source
      float sum = 0.0f;
      for (std::size_t i = 0; i < count; ++i)
        if (t < len[i]) sum += (rows[i][t] * gain) * coef[i];
      y[t] += sum;
    }
  }
}

float pan_at(const track::Track& t, std::uint8_t knob, std::int64_t position) {
  const auto& pans = t.mixer.pan;
  const float stored = knob < pans.size() ? pans[knob] : (knob == 0 ? 0.0f : 1.0f);
  if (t.mixer.automation_mode == automation::AutomationMode::Off) return stored;
  const auto* lane = find_points(t, automation::ParamKind::Pan, knob);
  // The stored pan also goes to the lane as the second argument of value_at.
  return lane ? lane->value_at(position, stored) : stored;
}

void fold_down_stereo(mixer::ChannelFormat format, std::span<const std::vector<float>> channels, std::size_t frames,
                      Channels& out) {
  out.resize(2);
  // Zeroed because the channels are summed in, which is also why out must not be one of the
  // inputs. The pointers below are taken afterwards, as assign may move the arrays.
  for (auto& o : out) o.assign(frames, 0.0f);
  float* __restrict l_out = out[0].data();
  float* __restrict r_out = out[1].data();
  const auto add = [&](const std::vector<float>& in, float l, float r) {
    const std::size_t n = std::min(in.size(), frames);
    const float* __restrict x = in.data();
    // Skipping a zero gain saves work and keeps an infinite or NaN sample out of that side, since
    // its product with 0 would be NaN.
    if (l != 0.0f)
      for (std::size_t i = 0; i < n; ++i) l_out[i] += x[i] * l;
    if (r != 0.0f)
      for (std::size_t i = 0; i < n; ++i) r_out[i] += x[i] * r;
  };
  const auto spk = format.speakers();
  if (channels.size() == spk.size()) {
    for (std::size_t j = 0; j < channels.size(); ++j) {
      const auto [l, r] = stereo_fold_gains(spk[j]);
      add(channels[j], l, r);
    }
  } else if (!channels.empty()) {
    // When labels do not fit the channel count, only the first channel is heard, on both sides. No
    // channels at all leaves two silent ones.
    add(channels[0], G, G);
  }
}

Channels fold_down_stereo(mixer::ChannelFormat format, const Channels& channels) {
  if (channels.size() <= 2) return channels;
  // Sized to the longest channel so that none is cut.
  std::size_t longest = 0;
  for (const auto& c : channels) longest = std::max(longest, c.size());
  Channels out;
  fold_down_stereo(format, channels, longest, out);
  return out;
}

std::uint32_t source_channels(const session::Session& s, const RenderTarget& target) {
  if (const auto* bus = std::get_if<ids::BusId>(&target)) {
    for (const auto& b : s.busses)
      if (b.id == *bus) return b.format.channel_count();
    return 0;
  }
  return master_channels(s);
}

}  // namespace zadoziv::mix
