// Waveform drawing: per-pixel columns from the peak pyramid or a live take's pairs, and
// the mesh they become.

#include "ui/views/edit/waveform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <unordered_map>

#include "base/numeric.hpp"
#include "model/session.hpp"

namespace zadoziv::waveform {

namespace {

gui::Color32 scaled(gui::Color32 c, float f) {
  const auto s = [f](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * f + 0.5f, 0.0f, 255.0f));
  };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

// A span at least m high, widened about its middle.
Span widened(Span s, float m) {
  if (s.hi - s.lo < m) {
    const float mid = (s.lo + s.hi) / 2;
    s = {mid - m / 2, mid + m / 2};
  }
  return s;
}

std::int64_t trunc_pos(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The clip's gain (envelope and fades) at a timeline sample, times the waveform zoom.
struct Gain {
  const clip::Clip& clip;
  float zoom;
  float operator()(std::int64_t pos) const {
    const std::int64_t rel = std::clamp(num::sat_sub(pos, clip.start), std::int64_t{0}, std::max<std::int64_t>(clip.length, 0));
    return clip.gain_at_with_fades(rel, clip.fade_in, clip.fade_out) * zoom;
  }
};

double origin(const clip::Clip& c) {
  const auto* a = std::get_if<clip::AudioContent>(&c.content);
  return static_cast<double>(num::sat_sub(c.start, a ? a->offset : 0));
}

// The peak spans (or RMS values) of one channel's columns, kept from frame to frame: a
// frame that only moves the playhead asks for the same columns as the one before, and
// the peak pyramid's queries are most of a waveform's cost. An entry holds its source's
// audio, so no other audio can take its place in memory while it is kept; the least
// recently used entries go once the kept columns pass a budget. Main thread only.
//
// A big session asks for thousands of entries a frame, so the lookup is an open-addressed
// table of small slots (a hash tag and an entry's index) over one array of entries: a
// kept entry is found with a probe or two in a compact table instead of a walk through
// separately allocated nodes, and recency is a use stamp rather than a list to relink.
// The spans of all entries lie in one array in the order they were made, which is the
// order a frame asks for them again.
//
// An entry also keeps the mesh its band last became, with what else the mesh was made
// from (the band's place and scale, the clip's gain and fades, the colour): a frame that
// only moves the playhead hands the kept vertices over instead of making them again.
class SpanMemo {
 public:
  using Spans = std::vector<std::optional<std::pair<float, float>>>;
  using View = std::span<const std::optional<std::pair<float, float>>>;
  struct Key {
    const source::SourceAudio* audio = nullptr;
    std::size_t channel = 0, count = 0;
    double first = 0, step = 0, extension = 0;
    bool power = false;
    bool operator==(const Key& o) const {
      return audio == o.audio && channel == o.channel && count == o.count && power == o.power &&
             std::memcmp(&first, &o.first, sizeof first) == 0 && std::memcmp(&step, &o.step, sizeof step) == 0 &&
             std::memcmp(&extension, &o.extension, sizeof extension) == 0;
    }
  };
  // What a band's mesh is made from besides its spans.
  struct MeshShape {
    double c0 = 0, c1 = 0, sppx = 0;
    float px = 0, lw = 0, cy = 0, amp = 0, zoom = 0, gain_db = 0;
    std::int64_t start = 0, length = 0;
    clip::Fade in, out;
    gui::Color32 color;
    bool outlines = false, rectified = false;
    friend bool operator==(const MeshShape&, const MeshShape&) = default;
  };
  struct Entry {
    Key key;
    std::uint64_t used = 0;
    std::size_t at = 0, size = 0;  // the spans in the arena
    std::shared_ptr<const source::SourceAudio> hold;
    std::optional<MeshShape> shape;  // of the mesh kept
    std::vector<clip::GainPoint> envelope;
    Mesh mesh;
    std::size_t mesh_cost = 0;  // in the budget's units
    // The mesh kept for this shape and gain envelope, or none.
    const Mesh* mesh_for(const MeshShape& s, const std::vector<clip::GainPoint>& env) const {
      return shape && *shape == s && envelope == env ? &mesh : nullptr;
    }
  };
  // Columns kept, about 25 MB; a kept mesh counts as the columns of its size.
  static constexpr std::size_t kBudget = 1 << 21;

  // The entry of `key`, or none. It holds until the next `put`. A frame asks in the
  // order the entries were made, so the entry after the last one found is tried before
  // the table: a walk through neighbouring memory instead of a probe per clip.
  Entry* find(const Key& key) {
    if (next_ < entries_.size() && entries_[next_].key == key) {
      Entry& e = entries_[next_++];
      e.used = ++clock_;
      return &e;
    }
    if (slots_.empty()) return nullptr;
    const std::uint64_t h = hash(key);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& sl = slots_[i];
      if (sl.index == kEmpty) return nullptr;
      if (sl.tag == tag) {
        Entry& e = entries_[sl.index];
        if (e.key == key) {
          e.used = ++clock_;
          next_ = sl.index + 1;
          return &e;
        }
      }
    }
  }

  // Keeps `made` under `key` (not kept yet), holding `hold`; the entry, which holds
  // until the next `put`.
  Entry& put(const Key& key, std::shared_ptr<const source::SourceAudio> hold, const Spans& made) {
    kept_ += made.size() + 1;
    entries_.push_back({key, ++clock_, arena_.size(), made.size(), std::move(hold)});
    arena_.insert(arena_.end(), made.begin(), made.end());
    if (kept_ > kBudget && entries_.size() > 1) evict();
    else if (entries_.size() * 2 > slots_.size()) rehash();
    else place(entries_.size() - 1);
    next_ = entries_.size();
    return entries_.back();
  }

  View spans(const Entry& e) const { return View(arena_).subspan(e.at, e.size); }

  // Keeps `mesh` in `e` as what its band became with this shape and gain envelope (it
  // counts against the budget from the next `put`).
  void keep_mesh(Entry& e, const MeshShape& shape, const std::vector<clip::GainPoint>& env, const Mesh& mesh) {
    e.shape = shape;
    e.envelope = env;
    e.mesh.vertices.assign(mesh.vertices.begin(), mesh.vertices.end());
    e.mesh.indices.assign(mesh.indices.begin(), mesh.indices.end());
    kept_ -= e.mesh_cost;
    e.mesh_cost = (mesh.vertices.size() * sizeof(gui::Painter::Vertex) + mesh.indices.size() * sizeof(std::uint32_t)) /
                  sizeof(Spans::value_type);
    kept_ += e.mesh_cost;
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::uint32_t tag = 0, index = kEmpty;
  };
  static std::uint64_t hash(const Key& k) {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(k.audio);
    const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x9E3779B97F4A7C15ull; h ^= h >> 31; };
    std::uint64_t bits = 0;
    for (double d : {k.first, k.step, k.extension}) {
      std::memcpy(&bits, &d, sizeof bits);
      mix(bits);
    }
    mix(k.channel * 2 + (k.power ? 1 : 0));
    mix(k.count);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
  }

  void place(std::size_t index) {
    const std::uint64_t h = hash(entries_[index].key);
    std::size_t i = h & mask_;
    while (slots_[i].index != kEmpty) i = (i + 1) & mask_;
    slots_[i] = {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(index)};
  }

  // A table at most half full for all the entries.
  void rehash() {
    std::size_t size = 1024;
    while (size < entries_.size() * 2) size *= 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }

  // Drops the least recently used entries (never the newest, last in the array) until
  // the kept columns are an eighth under the budget, so that eviction comes in rare
  // batches; the table is rebuilt for the survivors.
  void evict() {
    std::vector<std::size_t> order(entries_.size() - 1);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [this](std::size_t a, std::size_t b) { return entries_[a].used < entries_[b].used; });
    std::vector<bool> drop(entries_.size(), false);
    for (std::size_t k = 0; k < order.size() && kept_ > kBudget - kBudget / 8; ++k) {
      kept_ -= entries_[order[k]].size + 1 + entries_[order[k]].mesh_cost;
      drop[order[k]] = true;
    }
    // Survivors keep their order, their spans moved down in the arena.
    std::size_t w = 0, a = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (!drop[i]) {
        Entry& e = entries_[i];
        std::copy(arena_.begin() + static_cast<std::ptrdiff_t>(e.at),
                  arena_.begin() + static_cast<std::ptrdiff_t>(e.at + e.size), arena_.begin() + static_cast<std::ptrdiff_t>(a));
        e.at = a;
        a += e.size;
        if (w != i) entries_[w] = std::move(e);
        ++w;
      }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(w), entries_.end());
    arena_.resize(a);
    rehash();
  }

  std::vector<Entry> entries_;
  Spans arena_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t kept_ = 0;
  std::uint64_t clock_ = 0;
  std::size_t next_ = 0;  // the entry after the last one found or made
};

SpanMemo& span_memo() {
  static SpanMemo memo;
  return memo;
}

// Per-thread buffers of the waveform drawing, so that a frame of many clips allocates
// nothing once warm.
std::vector<Column>& column_scratch() {
  thread_local std::vector<Column> v;
  return v;
}
Mesh& mesh_scratch() {
  thread_local Mesh m;
  m.vertices.clear();
  m.indices.clear();
  return m;
}

}  // namespace

std::optional<Grid> Grid::frame(gui::Rect clip, gui::Rect r, float ppp, double spp, std::int64_t scroll, float lx0) {
  const float xl = std::max(r.min.x, clip.min.x), xr = std::min(r.max.x, clip.max.x);
  if (!(xr > xl)) return std::nullopt;
  if (!std::isfinite(ppp) || ppp <= 0) ppp = 1;
  Grid g;
  g.c0 = std::floor(static_cast<double>(xl) * ppp);
  const double n = std::max(std::ceil(static_cast<double>(xr) * ppp) - g.c0, 0.0);
  g.ncols = n >= 1.8e19 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(n);
  g.px = 1.0f / ppp;
  g.lw = std::max(std::round(ppp), 1.0f) * g.px;
  g.spp = std::max(spp, 0.01);
  g.sppx = g.spp / ppp;
  g.scroll = static_cast<double>(scroll);
  g.lx0 = lx0;
  g.c1 = std::floor((((g.c0 + 0.5) * g.px - lx0) * g.spp + g.scroll) / g.sppx);
  g.widen = std::max(g.spp - g.sppx, 0.0);
  g.visible = {{xl, r.min.y}, {xr, r.max.y}};
  return g;
}

bool Grid::band(float y_top, float y_bot, gui::Rect clip) {
  const float vy0 = std::max(y_top, clip.min.y), vy1 = std::min(y_bot, clip.max.y);
  if (!(vy1 > vy0)) return false;
  visible.min.y = vy0;
  visible.max.y = vy1;
  const float ppp = 1.0f / px;
  cy = std::round(((y_top + y_bot) / 2 - lw / 2) * ppp) * px + lw / 2;
  amp = 0.46f * (y_bot - y_top);
  return true;
}

float Grid::y(float v) const {
  if (!std::isfinite(v)) v = 0;
  return cy - std::clamp(v, -1.0f, 1.0f) * amp;
}

void Grid::strip(Mesh& mesh, std::span<const Column> cols, gui::Color32 color) const {
  const float m = lw, f = px / 2;
  const gui::Color32 clear = gui::Color32::transparent();
  bool have_prev = false;  // a vertex column earlier in this run
  // Vertices and indices are written in place (a column makes at most three vertex columns):
  // one grow per strip, not one per element.
  auto& vs = mesh.vertices;
  auto& is = mesh.indices;
  std::size_t nv = vs.size(), ni = is.size();
  vs.resize(nv + cols.size() * 12 + 4);
  is.resize(ni + cols.size() * 54 + 18);
  const auto emit = [&](float x, Span s) {
    const auto base = static_cast<std::uint32_t>(nv);
    gui::Painter::Vertex* v = vs.data() + nv;
    v[0] = {{x, s.lo - f}, clear, {0, 0}};
    v[1] = {{x, s.lo + f}, color, {0, 0}};
    v[2] = {{x, s.hi - f}, color, {0, 0}};
    v[3] = {{x, s.hi + f}, clear, {0, 0}};
    nv += 4;
    if (have_prev) {
      const std::uint32_t q = base - 4, r = base;
      std::uint32_t* o = is.data() + ni;
      for (std::uint32_t k = 0; k < 3; ++k, o += 6) {
        o[0] = q + k, o[1] = q + k + 1, o[2] = r + k;
        o[3] = q + k + 1, o[4] = r + k + 1, o[5] = r + k;
      }
      ni += 18;
    }
    have_prev = true;
  };
  const std::size_t n = cols.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!cols[i]) {
      have_prev = false;
      continue;
    }
    const Span s = widened(*cols[i], m);
    const bool prev = i > 0 && cols[i - 1];
    const bool next = i + 1 < n && cols[i + 1];
    const float xc = x(i);
    if (!prev) {
      have_prev = false;
      emit(xc - f, s);
    }
    const bool same = prev && next && widened(*cols[i - 1], m) == s && widened(*cols[i + 1], m) == s;
    if (!same) emit(xc, s);
    if (!next) emit(xc + f, s);
  }
  vs.resize(nv);
  is.resize(ni);
}

void Grid::build(Mesh& mesh, std::span<const Column> cols, gui::Color32 color, bool outlines, bool rectified) const {
  const std::size_t strips = outlines ? (rectified ? 2 : 3) : 1;
  mesh.vertices.reserve(mesh.vertices.size() + strips * (cols.size() * 4 + 8));
  mesh.indices.reserve(mesh.indices.size() + strips * (cols.size() + 2) * 18);
  if (!outlines) return strip(mesh, cols, color);
  strip(mesh, cols, scaled(color, 0.55f));
  thread_local std::vector<Column> edge;
  edge.assign(cols.size(), std::nullopt);
  for (int side = 0; side < (rectified ? 1 : 2); ++side) {
    const auto e = [&](std::size_t i) { return side == 0 ? cols[i]->lo : cols[i]->hi; };
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (!cols[i]) {
        edge[i].reset();
        continue;
      }
      const float ei = e(i);
      const float ea = i > 0 && cols[i - 1] ? (e(i - 1) + ei) / 2 : ei;
      const float eb = i + 1 < cols.size() && cols[i + 1] ? (e(i + 1) + ei) / 2 : ei;
      edge[i] = Span{std::min({ei, ea, eb}) - lw / 2, std::max({ei, ea, eb}) + lw / 2};
    }
    strip(mesh, edge, color);
  }
}

void Grid::paint(const gui::Painter& p, std::span<const Column> cols, gui::Color32 color, bool outlines,
                 bool rectified) const {
  Mesh& mesh = mesh_scratch();
  build(mesh, cols, color, outlines, rectified);
  if (!mesh.indices.empty()) p.mesh(mesh.vertices, mesh.indices);
}

namespace {

// The memo's key for one band of a clip in peak mode.
SpanMemo::Key span_key(const Grid& g, const clip::Clip& clip, const source::SourceAudio& audio, std::size_t channel,
                       const Options& o) {
  return {&audio, channel, g.ncols, g.first_sample() - origin(clip), g.sppx, g.widen, o.power};
}

// The peak spans (or RMS values as spans) of `key`'s columns, from the audio.
SpanMemo::Spans query_spans(const SpanMemo::Key& key, const source::SourceAudio& audio) {
  const auto& samples = audio.audio.channels[key.channel];
  const auto& peaks = audio.peaks[key.channel];
  if (!key.power) return peaks.spans(samples, key.count, key.first, key.step, key.extension);
  SpanMemo::Spans out;
  for (const auto& r : peaks.rms_spans(samples, key.count, key.first, key.step, key.extension))
    out.push_back(r ? std::optional(std::pair(-*r, *r)) : std::nullopt);
  return out;
}

// The memo's entry of one band, found or made; none for audio that is not the session
// pool's, which an entry could not hold on to.
SpanMemo::Entry* band_entry(const SpanMemo::Key& key, const session::Session& s, const clip::Clip& clip,
                            const source::SourceAudio& audio) {
  if (SpanMemo::Entry* kept = span_memo().find(key)) return kept;
  const auto* content = std::get_if<clip::AudioContent>(&clip.content);
  auto held = content ? s.pool.get(content->source) : nullptr;
  if (held.get() != &audio) return nullptr;
  return &span_memo().put(key, std::move(held), query_spans(key, audio));
}

// The columns of one band from its spans, into `out` (resized to the columns).
void columns_from(std::vector<Column>& out, SpanMemo::View spans, const Grid& g, const session::Session& s,
                  const clip::Clip& clip, const Options& o) {
  const Gain k{clip, s.edit.zoom.waveform_zoom};
  out.assign(g.ncols, std::nullopt);
  for (std::size_t i = 0; i < spans.size() && i < out.size(); ++i) {
    if (!spans[i]) continue;
    const float mn = spans[i]->first, mx = spans[i]->second;
    const float gain = k(trunc_pos((g.c1 + static_cast<double>(i) + 0.5) * g.sppx));
    if (!o.rectified) {
      out[i] = Span{g.y(mx * gain), g.y(mn * gain)};
      continue;
    }
    float a = std::isnan(mx) ? std::fabs(mn) : std::max(std::fabs(mn), std::fabs(mx));
    float v = a * gain;
    if (!std::isfinite(v)) v = 0;
    v = std::clamp(v, -1.0f, 1.0f);
    out[i] = Span{g.cy + g.amp - 2 * g.amp * v, g.cy + g.amp};
  }
}

// The columns of one band of a clip in peak mode, into `out` (resized to the columns).
void clip_columns_into(std::vector<Column>& out, const Grid& g, const session::Session& s, const clip::Clip& clip,
                       const source::SourceAudio& audio, std::size_t channel, const Options& o) {
  const SpanMemo::Key key = span_key(g, clip, audio, channel, o);
  if (const SpanMemo::Entry* e = band_entry(key, s, clip, audio)) return columns_from(out, span_memo().spans(*e), g, s, clip, o);
  columns_from(out, query_spans(key, audio), g, s, clip, o);
}

}  // namespace

const Mesh& band_mesh(const Grid& g, const session::Session& s, const clip::Clip& clip, const source::SourceAudio& audio,
                      std::size_t channel, const Options& o, gui::Color32 color) {
  const SpanMemo::Key key = span_key(g, clip, audio, channel, o);
  SpanMemo::Entry* e = band_entry(key, s, clip, audio);
  const SpanMemo::MeshShape shape{g.c0, g.c1, g.sppx, g.px, g.lw, g.cy, g.amp, s.edit.zoom.waveform_zoom, clip.gain_db,
                                  clip.start, clip.length, clip.fade_in, clip.fade_out, color, o.outlines, o.rectified};
  if (const Mesh* kept = e ? e->mesh_for(shape, clip.gain_env) : nullptr) return *kept;
  std::vector<Column>& cols = column_scratch();
  if (e) columns_from(cols, span_memo().spans(*e), g, s, clip, o);
  else columns_from(cols, query_spans(key, audio), g, s, clip, o);
  Mesh& mesh = mesh_scratch();
  g.build(mesh, cols, color, o.outlines, o.rectified);
  if (e) span_memo().keep_mesh(*e, shape, clip.gain_env, mesh);
  return mesh;
}

Options Options::of(const session::Session& s) {
  return {s.edit.flag("waveform.outlines"), s.edit.flag("waveform.rectified"), s.edit.flag("waveform.power")};
}

std::vector<Column> clip_columns(const Grid& g, const session::Session& s, const clip::Clip& clip,
                                 const source::SourceAudio& audio, std::size_t channel) {
  std::vector<Column> out;
  clip_columns_into(out, g, s, clip, audio, channel, Options::of(s));
  return out;
}

std::vector<gui::Vec2> clip_samples(const Grid& g, const session::Session& s, const clip::Clip& clip,
                                    const source::SourceAudio& audio, std::size_t channel, float xl, float xr) {
  const double o = origin(clip);
  const Gain k{clip, s.edit.zoom.waveform_zoom};
  const auto& samples = audio.audio.channels[channel];
  const double a = std::floor((xl - g.lx0) * g.spp + g.scroll - o);
  const double b = std::ceil((xr - g.lx0) * g.spp + g.scroll - o) + 2;
  const double s0 = std::max(std::max(a, 0.0) - 1, 0.0);
  const double s1 = std::min(b, static_cast<double>(samples.size()));
  std::vector<gui::Vec2> out;
  if (!(s1 > s0)) return out;
  out.reserve(static_cast<std::size_t>(s1 - s0));
  for (auto j = static_cast<std::size_t>(s0); j < static_cast<std::size_t>(s1); ++j) {
    const double p = static_cast<double>(j) + o;
    out.push_back({static_cast<float>(g.lx0 + (p - g.scroll) / g.spp), g.y(samples[j] * k(trunc_pos(p)))});
  }
  return out;
}

void draw(const gui::Painter& p, const session::Session& s, float lx0, const clip::Clip& clip,
          const source::SourceAudio& audio, std::size_t channels, gui::Rect r, gui::Color32 color) {
  draw(p, s, lx0, clip, audio, channels, r, color, Options::of(s));
}

void draw(const gui::Painter& p, const session::Session& s, float lx0, const clip::Clip& clip,
          const source::SourceAudio& audio, std::size_t channels, gui::Rect r, gui::Color32 color, const Options& o) {
  const gui::Rect pc = p.clip_rect();
  auto frame = Grid::frame(pc, r, p.ctx().pixels_per_point(), s.edit.zoom.samples_per_px, s.edit.zoom.scroll, lx0);
  if (!frame) return;
  const std::size_t shown = std::max<std::size_t>(1, std::min(audio.peaks.size(), channels));
  const float bh = (r.max.y - r.min.y) / static_cast<float>(shown);
  for (std::size_t k = 0; k < shown; ++k) {
    if (k >= audio.audio.channels.size() || k >= audio.peaks.size()) continue;
    Grid g = *frame;
    const float y_top = r.min.y + static_cast<float>(k) * bh;
    if (!g.band(y_top, y_top + bh, pc)) continue;
    if (sample_mode(g)) {
      const auto pts = clip_samples(g, s, clip, audio, k, frame->visible.min.x, frame->visible.max.x);
      if (pts.size() >= 2) p.line(pts, {g.lw, color});
    } else {
      const Mesh& mesh = band_mesh(g, s, clip, audio, k, o, color);
      if (!mesh.indices.empty()) p.mesh(mesh.vertices, mesh.indices);
    }
  }
}

std::vector<Column> live_columns(const Grid& g, std::span<const std::pair<float, float>> pairs, double a, double b,
                                 float zoom) {
  std::vector<Column> out(g.ncols);
  const double n = static_cast<double>(pairs.size());
  for (std::size_t i = 0; i < g.ncols; ++i) {
    const double s = (g.c1 + static_cast<double>(i)) * g.sppx - g.widen / 2 - a;
    const double j0 = std::max(std::floor(s / b), 0.0);
    const double j1 = std::min(std::max(std::ceil((s + g.sppx + g.widen) / b), 0.0), n);
    if (!(j1 > j0)) continue;
    float mn = std::numeric_limits<float>::infinity(), mx = -mn;
    for (auto j = static_cast<std::size_t>(j0); j < static_cast<std::size_t>(j1); ++j) {
      if (!std::isnan(pairs[j].first)) mn = std::min(mn, pairs[j].first);
      if (!std::isnan(pairs[j].second)) mx = std::max(mx, pairs[j].second);
    }
    if (mx < mn) continue;
    out[i] = Span{g.y(mx * zoom), g.y(mn * zoom)};
  }
  return out;
}

void draw_live(const gui::Painter& p, const session::Session& s, float lx0,
               std::span<const std::vector<std::pair<float, float>>> pairs, gui::Rect r, double a, double b,
               gui::Color32 color) {
  if (pairs.empty()) return;
  const gui::Rect pc = p.clip_rect();
  auto frame = Grid::frame(pc, r, p.ctx().pixels_per_point(), s.edit.zoom.samples_per_px, s.edit.zoom.scroll, lx0);
  if (!frame) return;
  const float bh = (r.max.y - r.min.y) / static_cast<float>(pairs.size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    Grid g = *frame;
    const float y_top = r.min.y + static_cast<float>(k) * bh;
    if (!g.band(y_top, y_top + bh, pc)) continue;
    g.paint(p, live_columns(g, pairs[k], a, b, s.edit.zoom.waveform_zoom), color, false, false);
  }
}

}  // namespace zadoziv::waveform
