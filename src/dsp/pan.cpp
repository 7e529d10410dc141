/*
 * Computes left and right gains from a stereo pan value, and one gain per loudspeaker from a pad
 * position or a single direction. On the surround path puck_azimuth bends the pad angle to fit the
 * layout, surround_gains places virtual sources around that angle, and pair_power adds each
 * source's power to its two neighbouring speakers. Sums stay in power until the last loop takes
 * square roots, so sources that meet on one speaker add up without changing the total.
 * azimuth_to_puck inverts puck_azimuth by search and relies on that map rising steadily from front
 * to back.
 */
#include "dsp/pan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace zadoziv::dsp::pan {

namespace {
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;

// The cap keeps every index inside the fixed arrays of MAX_SPEAKERS powers.
std::size_t count(std::span<const SpeakerPos> s) { return std::min(s.size(), MAX_SPEAKERS); }
bool is_height(const SpeakerPos& s) { return s.elevation > 1.0f; }
bool in_layer(const SpeakerPos& s, int layer) { return !s.is_lfe && (is_height(s) == (layer == 1)); }

// Into -180 .. 180 (above 180 subtract 360, at or below -180 add 360).
double wrap180(double a) {
  // fmod of an infinity is NaN, which would spoil every later comparison.
  if (!std::isfinite(a)) return 0.0;
  a = std::fmod(a, 360.0);
  if (a > 180.0) a -= 360.0;
  if (a <= -180.0) a += 360.0;
  return a;
}
// Into 0 .. 360.
double mod360(double a) {
  a = std::fmod(a, 360.0);
  if (a < 0.0) a += 360.0;
  // A tiny negative remainder plus 360 can round to exactly 360, which has to read as 0.
  if (a >= 360.0) a -= 360.0;
  return a;
}

bool has_height(std::span<const SpeakerPos> s) {
  for (std::size_t i = 0; i < count(s); ++i)
    if (in_layer(s[i], 1)) return true;
  return false;
}

// NaN passes through both comparisons unchanged, so callers replace it before clamping.
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }
}  // namespace

std::pair<float, float> gains(std::uint8_t law, float pan_in) {
  double pan = std::isnan(pan_in) ? 0.0 : clamp(pan_in, -1.0, 1.0);
  // Balance leaves the nearer side at full level: pan 0.5 gives 0.5 left and 1 right. Returning
  // here also keeps index 3 away from the three-entry CENTRE_DB.
  if (law == 3) return {static_cast<float>(std::min(1.0 - pan, 1.0)), static_cast<float>(std::min(pan + 1.0, 1.0))};
  const double centre_db = CENTRE_DB[law < 3 ? law : 0];
  const double theta = (pan + 1.0) * PI / 4.0;
  // At centre both sines are 0.7071, or -3.0103 dB, so this exponent moves the centre to the law's
  // level: -6 dB gives about 1.993, and 0.7071 to that power is about 0.501.
  const double e = centre_db / -3.0103;
  // cos(theta) as the sine of the complementary angle, so the far side is exactly 0 at +1.
  const double l = pan <= -1.0 ? 1.0 : std::pow(std::max(std::sin((1.0 - pan) * PI / 4.0), 0.0), e);
  const double r = pan >= 1.0 ? 1.0 : std::pow(std::max(std::sin(theta), 0.0), e);
  return {static_cast<float>(l), static_cast<float>(r)};
}

float puck_azimuth(std::span<const SpeakerPos> speakers, float xf, float yf) {
  double x = std::isnan(xf) ? 0.0 : clamp(xf, -1.0, 1.0);
  double y = std::isnan(yf) ? 1.0 : clamp(yf, -1.0, 1.0);
  // The centre of the pad has no direction, so it reads as front.
  if (std::fabs(x) < 1e-9 && std::fabs(y) < 1e-9) return 0.0f;
  double front = 45.0, rear = 0.0;
  bool any_rear = false;
  for (std::size_t i = 0; i < count(speakers); ++i) {
    const auto& s = speakers[i];
    if (s.is_lfe || is_height(s)) continue;
    const double a = std::fabs(static_cast<double>(s.azimuth));
    if (std::fabs(a - 30.0) <= 0.5) front = 30.0;
    // The widest ear-level speaker behind the listener sets where the rear corners of the pad
    // point; one at 180 degrees is left out because straight back is already fixed there.
    if (a > 90.5 && a < 179.5 && a > rear) {
      rear = a;
      any_rear = true;
    }
  }
  if (!any_rear) rear = 135.0;
  const double signed_a = std::atan2(x, y) / DEG;
  const double a = std::fabs(signed_a);
  double w;
  // Piecewise linear map that sends pad angles 45, 90, 135 and 180 to front, 90, rear and 180.
  // With speakers at 30 and 110 degrees, the front corner points at 30, the rear corner at 110,
  // and a pad angle of 22.5 at 15.
  if (a <= 45.0) w = front * a / 45.0;
  else if (a <= 90.0) w = front + (90.0 - front) * (a - 45.0) / 45.0;
  else if (a <= 135.0) w = 90.0 + (rear - 90.0) * (a - 90.0) / 45.0;
  else w = rear + (180.0 - rear) * (a - 135.0) / 45.0;
  return static_cast<float>(signed_a < 0.0 ? -w : w);
}

std::pair<float, float> azimuth_to_puck(std::span<const SpeakerPos> speakers, float azimuth) {
  const double az = wrap180(std::isnan(azimuth) ? 0.0 : azimuth);
  const double want = std::fabs(az);
  double lo = 0.0, hi = 180.0;
  // Bisects on the right half of the pad, where the map is increasing; the sign of the azimuth is
  // put back afterwards.
  for (int i = 0; i < 40; ++i) {
    const double mid = 0.5 * (lo + hi);
    const double got = puck_azimuth(speakers, static_cast<float>(std::sin(mid * DEG)), static_cast<float>(std::cos(mid * DEG)));
    if (got < want) lo = mid;
    else hi = mid;
  }
  const double phi = 0.5 * (lo + hi) * (az < 0.0 ? -1.0 : 1.0);
  double x = std::sin(phi * DEG), y = std::cos(phi * DEG);
  // Dividing by the larger coordinate moves the point from the circle to the edge of the square:
  // 45 degrees becomes (1, 1).
  const double m = std::max(std::max(std::fabs(x), std::fabs(y)), 0.000001);
  return {static_cast<float>(x / m), static_cast<float>(y / m)};
}

bool pair_power(std::span<const SpeakerPos> speakers, int layer, std::span<float> powers, float azimuth, float power) {
  const std::size_t n = std::min(count(speakers), powers.size());
  std::size_t first = n, candidates = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (in_layer(speakers[i], layer)) {
      if (candidates++ == 0) first = i;
    }
  if (candidates == 0) return false;
  if (candidates == 1) {
    powers[first] += power;
    return true;
  }
  const double s = wrap180(azimuth);
  std::size_t upper = n, lower = n;
  double t = 0.0, o = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!in_layer(speakers[i], layer)) continue;
    const double a = wrap180(speakers[i].azimuth);
    // du is the clockwise distance from the source to the speaker, dl the counter-clockwise one.
    // Taking both modulo 360 lets a pair span the back of the circle.
    const double du = mod360(a - s), dl = mod360(s - a);
    if (upper == n || du < t) { upper = i; t = du; }
    if (lower == n || dl < o) { lower = i; o = dl; }
  }
  // The source sits on a speaker, or the layer's speakers share one azimuth, so there is no pair
  // to divide between.
  if (upper == lower || t < 0.0001) {
    powers[upper] += power;
    return true;
  }
  // Position within the gap, 0 at the lower speaker. A source at 50 between speakers at 30 and 110
  // gives 20 / 80 = 0.25, hence shares of about 0.854 and 0.146; squared cosine and sine sum to 1,
  // so the full power is handed out.
  const double f = clamp(o / std::max(o + t, 0.000001), 0.0, 1.0);
  const double cf = std::cos(f * PI / 2.0), sf = std::sin(f * PI / 2.0);
  powers[lower] += static_cast<float>(power * cf * cf);
  powers[upper] += static_cast<float>(power * sf * sf);
  return true;
}

void direction_gains(std::span<const SpeakerPos> speakers, std::span<float> gains_out, float azimuth, float elevation) {
  std::array<float, MAX_SPEAKERS> powers{};
  if (std::isfinite(elevation) && elevation > 1.0f) {
    // Without height speakers the sound drops to ear level at half power.
    if (!pair_power(speakers, 1, powers, azimuth, 1.0f)) pair_power(speakers, 0, powers, azimuth, 0.5f);
  } else {
    pair_power(speakers, 0, powers, azimuth, 1.0f);
  }
  const std::size_t n = std::min({gains_out.size(), count(speakers), MAX_SPEAKERS});
  for (std::size_t i = 0; i < n; ++i) gains_out[i] = std::sqrt(std::max(powers[i], 0.0f));
}

void surround_gains(std::span<const SpeakerPos> speakers, const Position& pos, std::span<float> gains_out) {
  std::fill(gains_out.begin(), gains_out.end(), 0.0f);
  if (speakers.empty()) return;
  std::array<float, MAX_SPEAKERS> powers{};
  const float az = puck_azimuth(speakers, pos.x, pos.y);
  const double x = std::isnan(pos.x) ? 0.0 : pos.x, y = std::isnan(pos.y) ? 1.0 : pos.y;
  const double r = std::min(std::max(std::fabs(x), std::fabs(y)), 1.0);
  const double d = std::isnan(pos.divergence) ? 0.0 : clamp(pos.divergence, 0.0, 1.0);
  // The centre of the pad gives 1, a full circle of 25 sources; the edge without divergence gives
  // 0, a single source. Halfway out without divergence gives 0.5: 13 sources within 90 degrees
  // either side.
  const double spread = 1.0 - r * (1.0 - d);
  const int n = static_cast<int>(std::round(24.0 * spread)) + 1;
  const double w = 180.0 * spread;
  const bool height = has_height(speakers);
  const double h = height ? (std::isnan(pos.z) ? 0.0 : clamp(pos.z, 0.0, 1.0)) : 0.0;
  const double theta = h * PI / 2.0;
  const double ear = std::cos(theta) * std::cos(theta), top = std::sin(theta) * std::sin(theta);
  // Dividing by the source count keeps the total power independent of the spread.
  const float ear_power = static_cast<float>(ear / n), top_power = static_cast<float>(top / n);
  for (int j = 0; j < n; ++j) {
    const double src = n == 1 ? az : az - w + (j + 0.5) * 2.0 * w / n;
    if (ear > 1e-9) {
      // A layout with height speakers alone still receives the ear-level share.
      if (!pair_power(speakers, 0, powers, static_cast<float>(src), ear_power))
        pair_power(speakers, 1, powers, static_cast<float>(src), ear_power);
    }
    if (top > 1e-9) pair_power(speakers, 1, powers, static_cast<float>(src), top_power);
  }
  const double c = std::isnan(pos.center) ? 1.0 : clamp(pos.center, 0.0, 1.0);
  // Moves part of the centre's power to the front pair in equal halves. With c = 0.5 and all power
  // in the centre, the powers become 0.5, 0.25 and 0.25. If one of the three speakers is absent,
  // the centre keeps everything.
  if (c < 1.0) {
    std::size_t centre = MAX_SPEAKERS, left = MAX_SPEAKERS, right = MAX_SPEAKERS;
    for (std::size_t i = 0; i < count(speakers); ++i) {
      const auto& s = speakers[i];
      if (s.is_lfe || is_height(s)) continue;
      if (centre == MAX_SPEAKERS && std::fabs(s.azimuth) < 0.5f) centre = i;
      if (left == MAX_SPEAKERS && std::fabs(s.azimuth + 30.0f) <= 0.5f) left = i;
      if (right == MAX_SPEAKERS && std::fabs(s.azimuth - 30.0f) <= 0.5f) right = i;
    }
    if (centre != MAX_SPEAKERS && left != MAX_SPEAKERS && right != MAX_SPEAKERS) {
      const float m = static_cast<float>((1.0 - c) * powers[centre]);
      powers[centre] -= m;
      powers[left] += m / 2.0f;
      powers[right] += m / 2.0f;
    }
  }
  const std::size_t outs = std::min({gains_out.size(), count(speakers), MAX_SPEAKERS});
  for (std::size_t i = 0; i < outs; ++i) gains_out[i] = std::sqrt(std::max(powers[i], 0.0f));
}

}  // namespace zadoziv::dsp::pan
