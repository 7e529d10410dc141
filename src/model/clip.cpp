/*
 * Computes the gain of a clip from its level, envelope and fades, trims and repairs clips, and
 * converts them to and from JSON. For a gain, envelope_db_at supplies the envelope level, which is
 * added to the clip level in dB and turned into a factor, and shape_gain then scales that factor
 * inside each fade. Trimming moves the start or end, shifts what is measured from the start, and
 * finishes by fitting the sync point and fades to the new length. Reading JSON does not check
 * ranges, so a loaded clip needs sanitize() afterwards.
 */
#include "model/clip.hpp"

#include "base/ascii.hpp"
#include "base/enum_table.hpp"
#include "base/numeric.hpp"
#include "model/limits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zadoziv::clip {

// ---------------------------------------------------------------------------
// Fade shapes.

std::string_view name(FadeShape s) { return kFadeShapes[static_cast<std::size_t>(s)].name; }
std::string_view label(FadeShape s) { return kFadeShapes[static_cast<std::size_t>(s)].label; }

namespace {

// Reduces a name to the form used for comparison: "S-Curve" and "S_curve" both become "scurve"
// when underscores are dropped as well.
std::string loose(std::string_view s, bool drop_underscore) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '-' || (drop_underscore && c == '_')) continue;
    out.push_back(ascii::to_lower(c));
  }
  return out;
}

float midpoint(FadeShape s) { return kFadeShapes[static_cast<std::size_t>(s)].midpoint_gain; }

// Bends a gain by a curvature: the odds g / (1 - g) are multiplied by 2^(4c).
float warp(float g, float curvature) {
  // A curvature that is not finite leaves the gain unbent. This has to be tested first, because
  // clamping NaN gives NaN.
  if (!std::isfinite(curvature)) return g;
  const float c = std::clamp(curvature, -1.0f, 1.0f);
  // The ends of a fade stay exactly at 0 and 1 whatever the curvature, and at a gain of 1 the odds
  // would divide by zero.
  if (c == 0.0f || g <= 0.0f || g >= 1.0f) return g;
  const float k = std::exp2(4.0f * c);
  // This is the new odds turned back into a gain. For g = 0.5 and c = 0.5, k is 4 and the result
  // is 2 / 2.5 = 0.8, which is odds of 4 to 1.
  return k * g / (1.0f + k * g - g);
}

// Each curve runs from 0 at t = 0 to 1 at t = 1. Its value at t = 0.5 must agree with
// midpoint_gain in kFadeShapes, for example 0.5 cubed = 0.125 for Exponential, since
// curvature_for_midpoint_gain works from the table and not from this function.
float base_gain(FadeShape shape, float t) {
  constexpr float kPi = std::numbers::pi_v<float>;
  switch (shape) {
    case FadeShape::Linear: return t;
    case FadeShape::EqualPower: return std::sin(t * kPi / 2.0f);
    case FadeShape::SCurve: return 0.5f - 0.5f * std::cos(t * kPi);
    case FadeShape::Exponential: return t * t * t;
    case FadeShape::Logarithmic: {
      const float u = 1.0f - t;
      return 1.0f - u * u * u;
    }
  }
  return t;
}

}  // namespace

// Underscores are dropped from the given text only, because the labels contain none. Text that
// matches no label gives an empty result.
std::optional<FadeShape> fade_shape_from_id(std::string_view text) {
  const std::string t = loose(text, true);
  const auto* s = enum_table::find_if(kFadeShapes, [&](const FadeShapeInfo& x) { return loose(x.label, false) == t; });
  if (s) return s->shape;
  return std::nullopt;
}

float shape_gain(FadeShape shape, float curvature, std::int64_t pos, std::int64_t len) {
  float t = static_cast<float>(pos) / static_cast<float>(len);
  // A length of 0 with position 0 divides to NaN, which clamp would pass on, so it is set to the
  // silent end. A positive position over length 0 gives infinity, which the clamp turns into full
  // level.
  if (std::isnan(t)) t = 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return warp(base_gain(shape, t), curvature);
}

// Solves warp for the curvature at the middle of the fade: the base-2 logarithm of the wanted odds
// over the shape's own odds, divided by 4. For Linear and a gain of 0.8, the odds are 4 and 1, so
// the answer is 2 / 4 = 0.5.
float Fade::curvature_for_midpoint_gain(float gain) const {
  if (!std::isfinite(gain)) return std::isfinite(curvature) ? std::clamp(curvature, -1.0f, 1.0f) : 0.0f;
  // Keeps both the odds and their logarithm finite.
  const float m = std::clamp(gain, 0.001f, 0.999f);
  const float b = midpoint(shape);
  const float c = (std::log2(m / (1.0f - m)) - std::log2(b / (1.0f - b))) / 4.0f;
  // Gains beyond the reach of the bend give the nearest possible curvature. For Linear the limit
  // is 16 / 17, about 0.94, so asking for 0.999 returns 1.
  return std::clamp(c, -1.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// Clip.

Clip Clip::midi(ids::ClipId id, std::string_view name, std::int64_t start, std::int64_t length,
                sequence::Sequence sequence) {
  Clip c;
  c.id = id;
  c.name = std::string(name);
  c.start = start;
  c.length = std::max<std::int64_t>(length, 1);
  c.content = MidiContent{Cow<sequence::Sequence>(std::move(sequence))};
  return c;
}

// Expects the points sorted by position. With 0 dB at 0 and -6 dB at 100, offset 25 gives -1.5 dB.
// Where several points share a position, the first sets the level at that position and the last is
// where the following segment starts, which makes a step.
float Clip::envelope_db_at(std::int64_t offset) const {
  const auto& env = gain_env;
  if (env.empty()) return 0.0f;
  if (env.size() == 1 || offset <= env.front().at) return env.front().db;
  if (offset > env.back().at) return env.back().db;
  std::size_t i = 1;  // forward scan for the first point at or after the offset
  while (i + 1 < env.size() && env[i].at < offset) ++i;
  const GainPoint& p0 = env[i - 1];
  const GainPoint& p1 = env[i];
  // Sorted points always differ here, because the earlier one lies before the offset and the later
  // one does not. The test keeps an unsorted envelope from dividing by zero.
  if (!(p0.at < p1.at)) return p1.db;
  // The wider type is needed because the difference of two 64-bit positions can overflow.
  const float num = static_cast<float>(static_cast<__int128>(offset) - p0.at);
  const float den = static_cast<float>(static_cast<__int128>(p1.at) - p0.at);
  return p0.db + num / den * (p1.db - p0.db);
}

// The fades come from the arguments, and the clip's own fade_in and fade_out are not consulted.
// Where the two overlap, their gains multiply.
float Clip::gain_at_with_fades(std::int64_t offset, const Fade& in, const Fade& out) const {
  const float db = gain_db + (gain_env.empty() ? 0.0f : envelope_db_at(offset));
  // NaN has to be tested by itself since it fails the comparison with -144. The upper limit of 48
  // dB is a factor of about 251.
  float g = (std::isnan(db) || db <= -144.0f) ? 0.0f : std::pow(10.0f, std::min(db, 48.0f) / 20.0f);
  if (in.len > 0 && offset < in.len) g *= shape_gain(in.shape, in.curvature, offset, in.len);
  // The fade-out is read backwards, by the distance left to the end. With length 1000 and a
  // fade-out of 100, offset 950 leaves 50, the middle of the shape. At or past the end the
  // position is 0 or less, which shape_gain treats as the silent end.
  const std::int64_t remaining = num::sat_sub(length, offset);
  if (out.len > 0 && remaining <= out.len) g *= shape_gain(out.shape, out.curvature, remaining, out.len);
  return g;
}

namespace {

// A sync point outside the clip is reset to 0, meaning none. Each fade is limited on its own, so
// the two may still overlap. The inner max keeps the upper bound of clamp from falling below the
// lower one, which would be undefined behaviour.
void fit_to_length(Clip& c) {
  if (c.sync_point < 0 || c.sync_point >= c.length) c.sync_point = 0;
  c.fade_in.len = std::clamp<std::int64_t>(c.fade_in.len, 0, std::max<std::int64_t>(c.length, 0));
  c.fade_out.len = std::clamp<std::int64_t>(c.fade_out.len, 0, std::max<std::int64_t>(c.length, 0));
}

// Null for MIDI, which has no source offset; callers test for it. The pointer leads into the
// variant, so it must not be kept once the content is replaced.
std::int64_t* offset_of(ClipContent& content) {
  if (auto* a = std::get_if<AudioContent>(&content)) return &a->offset;
  if (auto* v = std::get_if<VideoContent>(&content)) return &v->offset;
  return nullptr;
}

}  // namespace

double Clip::stretch_factor() const { return std::isfinite(stretch) && stretch > 0.0 ? stretch : 1.0; }

std::int64_t Clip::source_distance(std::int64_t timeline) const {
  const double s = stretch_factor();
  // Returning early keeps the distance exact, as a double cannot hold every 64-bit integer.
  if (s == 1.0) return timeline;
  // At stretch 2, a move of 101 gives 50 and a move of -101 gives -51, because rounding goes down
  // and not towards zero.
  return num::floor_i64(static_cast<double>(timeline) / s);
}

// Works from delta, the distance the start moves, positive when the clip gets shorter. A clip at
// 1000 with length 500 trimmed to 1100 has delta 100 and length 400; trimmed to 2000, it stops at
// 1499 with length 1. The end and delta must be taken before start and length change.
void Clip::trim_start_to(std::int64_t new_start) {
  const std::int64_t end = num::sat_add(start, length);
  const std::int64_t ns = std::min(new_start, num::sat_sub(end, 1));
  const std::int64_t delta = num::sat_sub(ns, start);
  if (std::int64_t* off = offset_of(content)) *off = num::sat_add(*off, source_distance(delta));
  length = num::sat_sub(length, delta);
  start = ns;
  // Zero means no sync point, so it must not be shifted into a real one. A sync point cut off by
  // the trim turns negative and is cleared by fit_to_length.
  if (sync_point != 0) sync_point = num::sat_sub(sync_point, delta);
  fit_to_length(*this);

  // When the clip grows to the left, no point is lost, and subtracting the negative delta moves
  // them all to the right.
  if (delta < 0) {
    for (auto& p : gain_env) p.at = num::sat_sub(p.at, delta);
    return;
  }
  // Dropping the points before the cut would change the level after it, so the level at the cut is
  // kept as a new point first. With 0 dB at 0 and -6 dB at 100, a cut at 50 adds -3 dB there, and
  // the envelope ends up as -3 dB at 0 and -6 dB at 50. A point already on the cut serves instead.
  const bool some_before = std::any_of(gain_env.begin(), gain_env.end(), [&](const GainPoint& p) { return p.at < delta; });
  const bool one_at = std::any_of(gain_env.begin(), gain_env.end(), [&](const GainPoint& p) { return p.at == delta; });
  if (some_before && !one_at) gain_env.insert(gain_env.begin(), GainPoint{delta, envelope_db_at(delta)});
  std::erase_if(gain_env, [&](const GainPoint& p) { return p.at < delta; });
  for (auto& p : gain_env) p.at = num::sat_sub(p.at, delta);
}

// Envelope points past the new end are kept, so moving the end out again brings them back into
// use.
void Clip::trim_end_to(std::int64_t new_end) {
  const std::int64_t ne = std::max(new_end, num::sat_add(start, 1));
  length = num::sat_sub(ne, start);
  fit_to_length(*this);
}

// The length is repaired before the fades because it is their upper bound. Positions are clamped
// before the sort, and points that become equal through clamping keep their relative order.
void Clip::sanitize() {
  start = limits::clamp_position(start);
  length = limits::clamp_length(length);
  sync_point = limits::clamp_position(sync_point);
  for (auto& p : gain_env) p.at = limits::clamp_position(p.at);
  std::stable_sort(gain_env.begin(), gain_env.end(), [](const GainPoint& a, const GainPoint& b) { return a.at < b.at; });
  if (std::int64_t* off = offset_of(content)) *off = limits::clamp_position(*off);
  if (auto* m = std::get_if<MidiContent>(&content)) {
    const sequence::Sequence& s = *m->sequence;
    // Compares each value with its clamped form, read-only, so that mut() is called only if
    // something really needs repair.
    const bool clean =
        std::all_of(s.notes.begin(), s.notes.end(),
                    [](const sequence::Note& n) {
                      return n.start == limits::clamp_position(n.start) && n.length == limits::clamp_length(n.length);
                    }) &&
        std::all_of(s.ctrls.begin(), s.ctrls.end(),
                    [](const sequence::CtrlEvent& e) { return e.tick == limits::clamp_position(e.tick); });
    if (!clean) {  // a sequence already in range stays shared
      sequence::Sequence& w = m->sequence.mut();
      for (auto& n : w.notes) {
        n.start = limits::clamp_position(n.start);
        n.length = limits::clamp_length(n.length);
      }
      for (auto& e : w.ctrls) e.tick = limits::clamp_position(e.tick);
    }
  }
  fade_in.len = std::clamp<std::int64_t>(fade_in.len, 0, length);
  fade_out.len = std::clamp<std::int64_t>(fade_out.len, 0, length);
  for (Fade* f : {&fade_in, &fade_out})
    f->curvature = std::isfinite(f->curvature) ? std::clamp(f->curvature, -1.0f, 1.0f) : 0.0f;
  limits::truncate_chars(name, limits::kName);
  // Envelope gains are not repaired here, since gain_at_with_fades turns NaN into silence and
  // limits infinite values.
  if (!std::isfinite(gain_db)) gain_db = 0.0f;
  if (!(std::isfinite(stretch) && stretch > 0.0)) stretch = 1.0;
}

// ---------------------------------------------------------------------------
// JSON.

namespace {

// The position of a name equals its enum value, which the cast in the FadeShape reader depends on.
const auto kShapeNames = [] {
  std::array<std::string_view, kFadeShapes.size()> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = kFadeShapes[i].name;
  return a;
}();
// The order must match the case numbers in the ClipContent reader.
constexpr std::array<std::string_view, 3> kContentNames{"Audio", "Midi", "Video"};

float finite_or(float v, float repair) { return std::isfinite(v) ? v : repair; }

// An envelope gain that is not finite, written as the nearest finite float; NaN (which
// the gain law hears as silence) as the lowest.
float finite_envelope_db(float db) {
  constexpr float kMax = std::numeric_limits<float>::max();
  // Clamp would let NaN through, so it is handled first. The lowest float lies far below -144 dB
  // and is still silence when read back.
  if (std::isnan(db)) return -kMax;
  return std::clamp(db, -kMax, kMax);
}

// Reads the fields of an Audio or Video variant: an object only.
template <class C>
json::Status read_source_content(const json::Node& data, std::string_view record, C& out) {
  if (!json::is_object(data)) return std::unexpected(json::Error::invalid_type(data, record));
  json::RecordReader r(data, record.substr(7), 2);  // "struct " is added by the reader
  r.req("source", out.source).req("offset", out.offset);
  return r.status();
}

}  // namespace

json::Status read(const json::Node& v, FadeShape& out) {
  std::size_t i = 0;
  if (auto s = json::read_unit_variant(v, kShapeNames, i); !s) return s;
  out = static_cast<FadeShape>(i);
  return {};
}

void write(json::Writer& w, FadeShape s) { w.string(name(s)); }

json::Status read(const json::Node& v, Fade& out) {
  json::RecordReader r(v, "Fade", 3);
  r.req("len", out.len).req("shape", out.shape).opt("curvature", out.curvature, 0.0f);
  return r.status();
}

void write(json::Writer& w, const Fade& f) {
  w.begin_object();
  w.field("len", f.len);
  w.field("shape", f.shape);
  w.field("curvature", finite_or(f.curvature, 0.0f));
  w.end_object();
}

json::Status read(const json::Node& v, ClipContent& out) {
  auto t = json::read_tagged(v, kContentNames);
  if (!t) return std::unexpected(t.error());
  // A bare name such as "Audio" carries no fields and is refused. Here and below, out is assigned
  // only once the whole variant has been read.
  if (!t->data) return std::unexpected(json::Error::unit_variant("struct variant"));
  const json::Node& data = *t->data;
  switch (t->index) {
    case 0: {
      AudioContent a;
      if (auto s = read_source_content(data, "struct variant ClipContent::Audio", a); !s) return s;
      out = a;
      return {};
    }
    case 1: {
      if (!json::is_object(data))
        return std::unexpected(json::Error::invalid_type(data, "struct variant ClipContent::Midi"));
      sequence::Sequence seq;
      json::RecordReader r(data, "variant ClipContent::Midi", 1);
      r.req("sequence", seq);
      if (auto s = r.status(); !s) return s;
      out = MidiContent{Cow<sequence::Sequence>(std::move(seq))};
      return {};
    }
    default: {
      VideoContent c;
      if (auto s = read_source_content(data, "struct variant ClipContent::Video", c); !s) return s;
      out = c;
      return {};
    }
  }
}

// Writes an object with a single key that names the variant. Audio and Video have the same two
// fields, so they share one branch and differ only in that key.
void write(json::Writer& w, const ClipContent& c) {
  w.begin_object();
  if (const auto* m = std::get_if<MidiContent>(&c)) {
    w.key("Midi");
    w.begin_object();
    w.field("sequence", *m->sequence);
    w.end_object();
  } else {
    const bool audio = std::holds_alternative<AudioContent>(c);
    const ids::SourceId source = audio ? std::get<AudioContent>(c).source : std::get<VideoContent>(c).source;
    const std::int64_t offset = audio ? std::get<AudioContent>(c).offset : std::get<VideoContent>(c).offset;
    w.key(audio ? "Audio" : "Video");
    w.begin_object();
    w.field("source", source.value);
    w.field("offset", offset);
    w.end_object();
  }
  w.end_object();
}

// A point is an array of exactly two items, position then dB, such as [48000, -6.0].
json::Status read(const json::Node& v, GainPoint& out) {
  if (!json::is_array(v)) return std::unexpected(json::Error::invalid_type(v, json::array_expectation(2)));
  if (json::array_size(v) != 2)
    return std::unexpected(json::Error::invalid_length(json::array_size(v), json::array_expectation(2)));
  if (auto s = json::read(json::array_at(v, 0), out.at); !s) return s;
  return json::read(json::array_at(v, 1), out.db);
}

void write(json::Writer& w, const GainPoint& p) {
  w.begin_array();
  w.integer(p.at);
  w.f32(finite_envelope_db(p.db));
  w.end_array();
}

json::Status read(const json::Node& v, Clip& out) {
  // The 18 is the number of fields listed below and has to change along with them, as must the
  // names in the writer. Fields read with opt carry the value to use when they are absent.
  json::RecordReader r(v, "Clip", 18);
  r.req("id", out.id)
      .req("name", out.name)
      .req("start", out.start)
      .req("length", out.length)
      .req("content", out.content)
      .opt("gain_db", out.gain_db, 0.0f)
      .opt("gain_env", out.gain_env, std::vector<GainPoint>{})
      .opt("fade_in", out.fade_in, Fade{})
      .opt("fade_out", out.fade_out, Fade{})
      .opt("muted", out.muted, false)
      .opt("edit_locked", out.edit_locked, false)
      .opt("time_locked", out.time_locked, false)
      .opt("rating", out.rating, std::uint8_t{0})
      .opt("sync_point", out.sync_point, std::int64_t{0})
      .req("color", out.color)
      .opt("stretch", out.stretch, 1.0)
      .req("group", out.group)
      .req("loop_id", out.loop_id);
  return r.status();
}

void write(json::Writer& w, const Clip& c) {
  w.begin_object();
  w.field("id", c.id.value);
  w.field("name", c.name);
  w.field("start", c.start);
  w.field("length", c.length);
  w.field("content", c.content);
  w.field("gain_db", finite_or(c.gain_db, 0.0f));
  w.field("gain_env", c.gain_env);
  w.field("fade_in", c.fade_in);
  w.field("fade_out", c.fade_out);
  w.field("muted", c.muted);
  w.field("edit_locked", c.edit_locked);
  w.field("time_locked", c.time_locked);
  w.field("rating", c.rating);
  w.field("sync_point", c.sync_point);
  w.field("color", c.color);
  // Only a stretch that is not finite is replaced. Zero or a negative number is written as it is,
  // and stretch_factor() treats it as 1.
  w.field("stretch", std::isfinite(c.stretch) ? c.stretch : 1.0);
  w.field("group", c.group);
  w.field("loop_id", c.loop_id);
  w.end_object();
}

}  // namespace zadoziv::clip
