// Waveform drawing: per-pixel columns from the peak pyramid or a live take's pairs, and
// the mesh they become.

#include "ui/views/edit/waveform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>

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

// Entries kept from frame to frame, the least recently used going once their cost passes
// a budget. A big session asks for thousands of entries a frame, so the lookup is an
// open-addressed table of small slots (a hash tag and an entry's index) over one array of
// entries: a kept entry is found with a probe or two in a compact table instead of a walk
// through separately allocated nodes, and recency is a use stamp rather than a list to
// relink. A frame asks in the order the entries were made, so the entry after the last
// one found is tried before the table: a walk through neighbouring memory instead of a
// probe per clip. `E` has `hash`, `used` and `cost`. Main thread only.
template <class E>
class KeptTable {
 public:
  explicit KeptTable(std::size_t budget) : budget_(budget) {}

  // The entry of hash `h` that `same` accepts, or none. It holds until the next `add`.
  template <class Same>
  E* find(std::uint64_t h, Same same) {
    if (next_ < entries_.size() && entries_[next_].hash == h && same(entries_[next_])) {
      E& e = entries_[next_++];
      e.used = ++clock_;
      return &e;
    }
    if (slots_.empty()) return nullptr;
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& sl = slots_[i];
      if (sl.index == kEmpty) return nullptr;
      if (sl.tag == tag) {
        E& e = entries_[sl.index];
        if (e.hash == h && same(e)) {
          e.used = ++clock_;
          next_ = sl.index + 1;
          return &e;
        }
      }
    }
  }

  // Keeps `e` (not kept yet); the entries that go, if any, go first. True when some went:
  // the survivors keep their order. The new entry is the last and holds until the next
  // `add`.
  bool add(E e) {
    e.used = ++clock_;
    kept_ += e.cost;
    entries_.push_back(std::move(e));
    next_ = entries_.size();
    if (kept_ > budget_ && entries_.size() > 1) {
      evict();
      return true;
    }
    if (entries_.size() * 2 > slots_.size()) rehash();
    else place(entries_.size() - 1);
    return false;
  }

  E& last() { return entries_.back(); }
  std::span<E> entries() { return entries_; }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::uint32_t tag = 0, index = kEmpty;
  };

  void place(std::size_t index) {
    const std::uint64_t h = entries_[index].hash;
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
  // the cost kept is an eighth under the budget, so that eviction comes in rare batches;
  // the table is rebuilt for the survivors.
  void evict() {
    std::vector<std::size_t> order(entries_.size() - 1);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [this](std::size_t a, std::size_t b) { return entries_[a].used < entries_[b].used; });
    std::vector<bool> drop(entries_.size(), false);
    for (std::size_t k = 0; k < order.size() && kept_ > budget_ - budget_ / 8; ++k) {
      kept_ -= entries_[order[k]].cost;
      drop[order[k]] = true;
    }
    std::size_t w = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (!drop[i]) {
        if (w != i) entries_[w] = std::move(entries_[i]);
        ++w;
      }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(w), entries_.end());
    next_ = entries_.size();
    rehash();
  }

  std::size_t budget_;
  std::vector<E> entries_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t kept_ = 0;
  std::uint64_t clock_ = 0;
  std::size_t next_ = 0;  // the entry after the last one found or made
};

std::uint64_t mix_hash(std::uint64_t h, std::uint64_t v) {
  h = (h ^ v) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 31);
}

template <class T>
std::uint64_t bits_of(T v) {
  static_assert(sizeof(T) <= 8 && std::is_trivially_copyable_v<T>);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof v);
  return bits;
}

std::uint64_t finish_hash(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}

// The peak spans (or RMS values) of one channel's columns: a frame that only moves the
// playhead asks for the same columns as the one before, and the peak pyramid's queries
// are most of a waveform's cost. An entry watches its source's audio without keeping it
// (audio the session let go is given back at once, however long the memo keeps the
// entry), and an entry whose audio is gone matches nothing, so other audio made at the
// same address later is never taken for it. The spans of all entries lie in one
// array in the order they were made, which is the order a frame asks for them again.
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
    std::uint64_t hash() const {
      std::uint64_t h = reinterpret_cast<std::uintptr_t>(audio);
      for (double d : {first, step, extension}) h = mix_hash(h, bits_of(d));
      h = mix_hash(h, channel * 2 + (power ? 1 : 0));
      return finish_hash(mix_hash(h, count));
    }
  };
  struct Entry {
    Key key;
    std::uint64_t hash = 0, used = 0;
    std::size_t cost = 0;          // columns, and one for the entry
    std::size_t at = 0, size = 0;  // the spans in the arena
    std::weak_ptr<const source::SourceAudio> hold;
  };
  // Columns kept, about 25 MB.
  static constexpr std::size_t kBudget = 1 << 21;

  // The entry of `key`, or none. It holds until the next `put`.
  Entry* find(const Key& key) {
    return table_.find(key.hash(), [&key](const Entry& e) { return e.key == key && !e.hold.expired(); });
  }

  // Keeps `made` under `key` (not kept yet), watching `hold`; the entry, which holds
  // until the next `put`.
  Entry& put(const Key& key, std::weak_ptr<const source::SourceAudio> hold, const Spans& made) {
    const std::size_t at = arena_.size();
    arena_.insert(arena_.end(), made.begin(), made.end());
    if (table_.add({key, key.hash(), 0, made.size() + 1, at, made.size(), std::move(hold)})) {
      // Survivors keep their order: their spans move down in the arena.
      std::size_t a = 0;
      for (Entry& e : table_.entries()) {
        std::copy(arena_.begin() + static_cast<std::ptrdiff_t>(e.at),
                  arena_.begin() + static_cast<std::ptrdiff_t>(e.at + e.size), arena_.begin() + static_cast<std::ptrdiff_t>(a));
        e.at = a;
        a += e.size;
      }
      arena_.resize(a);
    }
    return table_.last();
  }

  View spans(const Entry& e) const { return View(arena_).subspan(e.at, e.size); }

 private:
  KeptTable<Entry> table_{kBudget};
  Spans arena_;
};

// The strips bands last became, with everything else they were made from (the band's
// place and scale, the clip's gain and fades, the colour): a frame that only moves the
// playhead hands the kept strips over instead of making them again. Bands of different
// clips that show the same columns of the same audio keep strips each.
class StripsMemo {
 public:
  // What a band's mesh is made from besides its spans.
  struct Shape {
    double c0 = 0, c1 = 0, sppx = 0;
    float px = 0, lw = 0, cy = 0, amp = 0, zoom = 0, gain_db = 0;
    std::int64_t start = 0, length = 0;
    clip::Fade in, out;
    gui::Color32 color;
    bool outlines = false, rectified = false;
    friend bool operator==(const Shape&, const Shape&) = default;
  };
  struct Entry {
    SpanMemo::Key key;
    Shape shape;
    std::vector<clip::GainPoint> envelope;
    std::uint64_t hash = 0, used = 0;
    std::size_t cost = 0;  // bytes
    std::weak_ptr<const source::SourceAudio> hold;  // as the span memo's entries
    Strips strips;
  };
  // Strips kept, bytes: a band costs its entry (some 300 bytes) and 12 bytes a vertex
  // column; 500 small tracks of 200 clips at 1920 x 1080 keep 23,500 bands in 9 MB.
  static constexpr std::size_t kBudget = std::size_t{32} << 20;

  static std::uint64_t hash(const SpanMemo::Key& key, const Shape& s, std::span<const clip::GainPoint> env) {
    std::uint64_t h = key.hash();
    for (double d : {s.c0, s.c1, s.sppx}) h = mix_hash(h, bits_of(d));
    for (float f : {s.px, s.lw, s.cy, s.amp, s.zoom, s.gain_db, s.in.curvature, s.out.curvature}) h = mix_hash(h, bits_of(f));
    for (std::int64_t v : {s.start, s.length, s.in.len, s.out.len}) h = mix_hash(h, bits_of(v));
    h = mix_hash(h, static_cast<std::uint64_t>(s.in.shape) << 8 | static_cast<std::uint64_t>(s.out.shape));
    h = mix_hash(h, bits_of(s.color) << 2 | (s.outlines ? 2u : 0u) | (s.rectified ? 1u : 0u));
    for (const clip::GainPoint& p : env) h = mix_hash(mix_hash(h, bits_of(p.at)), bits_of(p.db));
    return finish_hash(h);
  }

  // The strips kept for these, or none. They hold until the next `keep`.
  const Strips* find(std::uint64_t h, const SpanMemo::Key& key, const Shape& s, const std::vector<clip::GainPoint>& env) {
    const Entry* e =
        table_.find(h, [&](const Entry& e) { return e.key == key && e.shape == s && e.envelope == env && !e.hold.expired(); });
    return e ? &e->strips : nullptr;
  }

  // Keeps a copy of `made` for these (not kept yet), watching `hold`: the copy's
  // vectors are only as large as its columns, where `made` grew to a strip's most. The
  // copy holds until the next `keep`.
  const Strips& keep(std::uint64_t h, const SpanMemo::Key& key, const Shape& s, const std::vector<clip::GainPoint>& env,
                     std::weak_ptr<const source::SourceAudio> hold, const Strips& made) {
    const std::size_t cost = sizeof(Entry) + env.size() * sizeof(clip::GainPoint) +
                             made.columns.size() * sizeof(gui::Painter::BandColumn) +
                             made.runs.size() * sizeof(gui::Painter::BandRun);
    table_.add({key, s, env, h, 0, cost, std::move(hold), made});
    return table_.last().strips;
  }

 private:
  KeptTable<Entry> table_{kBudget};
};

SpanMemo& span_memo() {
  static SpanMemo memo;
  return memo;
}

StripsMemo& strips_memo() {
  static StripsMemo memo;
  return memo;
}

// Per-thread buffers of the waveform drawing, so that a frame of many clips allocates
// nothing once warm.
std::vector<Column>& column_scratch() {
  thread_local std::vector<Column> v;
  return v;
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

Grid Grid::columns(std::size_t first, std::size_t count) const {
  Grid g = *this;
  g.c0 += static_cast<double>(first);
  g.c1 += static_cast<double>(first);
  g.ncols = count;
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

void Strips::to_mesh(Mesh& mesh) const {
  gui::Painter::band_mesh(columns, runs, feather, mesh.vertices, mesh.indices);
}

void Grid::strip(Strips& out, std::span<const Column> cols, gui::Color32 color) const {
  const float m = lw, f = px / 2;
  out.feather = f;
  // Columns are written in place (a column makes at most three): one grow per strip.
  auto& cs = out.columns;
  std::size_t nc = cs.size();
  cs.resize(nc + cols.size() * 3);
  bool open = false;  // a run is open: the next vertex column joins the one before
  const auto emit = [&](float x, Span s) {
    if (!open) out.runs.push_back({static_cast<std::uint32_t>(nc), 0, color});
    open = true;
    cs[nc++] = {x, s.lo, s.hi};
    ++out.runs.back().count;
  };
  const std::size_t n = cols.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!cols[i]) {
      open = false;
      continue;
    }
    const Span s = widened(*cols[i], m);
    const bool prev = i > 0 && cols[i - 1];
    const bool next = i + 1 < n && cols[i + 1];
    const float xc = x(i);
    if (!prev) {
      open = false;
      emit(xc - f, s);
    }
    const bool same = prev && next && widened(*cols[i - 1], m) == s && widened(*cols[i + 1], m) == s;
    if (!same) emit(xc, s);
    if (!next) emit(xc + f, s);
  }
  cs.resize(nc);
}

namespace {

Strips& strips_scratch() {
  thread_local Strips s;
  s.clear();
  return s;
}

}  // namespace

void Grid::strip(Mesh& mesh, std::span<const Column> cols, gui::Color32 color) const {
  Strips& s = strips_scratch();
  strip(s, cols, color);
  s.to_mesh(mesh);
}

void Grid::build(Strips& out, std::span<const Column> cols, gui::Color32 color, bool outlines, bool rectified) const {
  if (!outlines) return strip(out, cols, color);
  strip(out, cols, scaled(color, 0.55f));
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
    strip(out, edge, color);
  }
}

void Grid::build(Mesh& mesh, std::span<const Column> cols, gui::Color32 color, bool outlines, bool rectified) const {
  Strips& s = strips_scratch();
  build(s, cols, color, outlines, rectified);
  s.to_mesh(mesh);
}

void Grid::paint(const gui::Painter& p, std::span<const Column> cols, gui::Color32 color, bool outlines,
                 bool rectified) const {
  Strips& s = strips_scratch();
  build(s, cols, color, outlines, rectified);
  p.bands(s.columns, s.runs, s.feather);
}

namespace {

// The memo's key for one band of a clip in peak mode.
SpanMemo::Key span_key(const Grid& g, const clip::Clip& clip, const source::SourceAudio& audio, std::size_t channel,
                       const Options& o) {
  return {&audio, channel, g.ncols, g.first_sample() - origin(clip), g.sppx, g.widen, o.power};
}

// The peak spans (or RMS values as spans) of `key`'s columns, from the audio.
SpanMemo::Spans query_spans(const SpanMemo::Key& key, const source::SourceAudio& audio) {
  const auto samples = audio.channel(key.channel);
  const auto& peaks = audio.peaks()[key.channel];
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

void clip_columns_fresh(std::vector<Column>& out, const Grid& g, const session::Session& s, const clip::Clip& clip,
                        const source::SourceAudio& audio, std::size_t channel, const Options& o) {
  columns_from(out, query_spans(span_key(g, clip, audio, channel, o), audio), g, s, clip, o);
}

const Strips& band_strips(const Grid& g, const session::Session& s, const clip::Clip& clip,
                          const source::SourceAudio& audio, std::size_t channel, const Options& o, gui::Color32 color) {
  const SpanMemo::Key key = span_key(g, clip, audio, channel, o);
  const StripsMemo::Shape shape{g.c0, g.c1, g.sppx, g.px, g.lw, g.cy, g.amp, s.edit.zoom.waveform_zoom, clip.gain_db,
                                clip.start, clip.length, clip.fade_in, clip.fade_out, color, o.outlines, o.rectified};
  const std::uint64_t h = StripsMemo::hash(key, shape, clip.gain_env);
  if (const Strips* kept = strips_memo().find(h, key, shape, clip.gain_env)) return *kept;
  const SpanMemo::Entry* e = band_entry(key, s, clip, audio);
  std::vector<Column>& cols = column_scratch();
  if (e) columns_from(cols, span_memo().spans(*e), g, s, clip, o);
  else columns_from(cols, query_spans(key, audio), g, s, clip, o);
  Strips& made = strips_scratch();
  g.build(made, cols, color, o.outlines, o.rectified);
  return e ? strips_memo().keep(h, key, shape, clip.gain_env, e->hold, made) : made;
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
  const auto samples = audio.channel(channel);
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
  const std::size_t shown = std::max<std::size_t>(1, std::min(audio.peaks().size(), channels));
  const float bh = (r.max.y - r.min.y) / static_cast<float>(shown);
  for (std::size_t k = 0; k < shown; ++k) {
    if (k >= audio.channel_count() || k >= audio.peaks().size()) continue;
    Grid g = *frame;
    const float y_top = r.min.y + static_cast<float>(k) * bh;
    if (!g.band(y_top, y_top + bh, pc)) continue;
    if (sample_mode(g)) {
      const auto pts = clip_samples(g, s, clip, audio, k, frame->visible.min.x, frame->visible.max.x);
      if (pts.size() >= 2) p.line(pts, {g.lw, color});
    } else {
      const Strips& strips = band_strips(g, s, clip, audio, k, o, color);
      p.bands(strips.columns, strips.runs, strips.feather);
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
