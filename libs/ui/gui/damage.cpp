// Damage tracking over the toolkit's draw data (see damage.hpp).

#include "gui/damage.hpp"

// The hash functions compiled into this file, inlined: most pieces are a few dozen bytes.
#define XXH_INLINE_ALL
#include <xxhash.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

namespace zadoziv::gui::damage {

namespace {

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h = (h ^ v) * kMul;
  return h ^ (h >> 29);
}

inline std::uint64_t bits(float a, float b) {
  std::uint32_t x = 0, y = 0;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x | (std::uint64_t{y} << 32);
}

// The k indices at `ix` less `base` each, written to `out`. The hash reads them back
// straight away, and a load that spans several narrower stores waits for them to reach
// the cache: sixteen-bit indices are written in whole vectors, eight to a subtraction,
// the last eight overlapping the ones before. No index is below `base`, so nothing wraps.
void rebase(const ImDrawIdx* ix, std::size_t k, unsigned base, ImDrawIdx* out) {
#if defined(__SSE2__)
  if (sizeof(ImDrawIdx) == 2 && k >= 8) {
    const __m128i less = _mm_set1_epi16(static_cast<short>(base));
    const auto put = [&](std::size_t i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ix + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi16(v, less));
    };
    for (std::size_t i = 0; i + 8 <= k; i += 8) put(i);
    if (k % 8 != 0) put(k - 8);
    return;
  }
#endif
  for (std::size_t i = 0; i < k; ++i) out[i] = static_cast<ImDrawIdx>(ix[i] - base);
}

// A hash of a run of vertices and of the triangles drawn with them, their indices counted
// from `base`, the run's first vertex, so that the same shape elsewhere in the buffers
// hashes the same. XXH3 of four words, with `seed`: XXH3 of the vertices' bytes; the
// indices, packed into two words when they fit (a rectangle's six), else XXH3 of them,
// taken a block at a time, each block's hash seeding the next one's; and their count.
std::uint64_t shape_hash(std::uint64_t seed, const ImDrawVert* vertices, std::size_t count, const ImDrawIdx* ix, std::size_t n,
                         unsigned base) {
  constexpr std::size_t kPerWord = 8 / sizeof(ImDrawIdx), kBits = 8 * sizeof(ImDrawIdx);
  std::uint64_t parts[4] = {XXH3_64bits(vertices, count * sizeof(ImDrawVert)), 0, 0, n};
  if (n <= 2 * kPerWord) {
    std::uint64_t lo = 0, hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t v = std::uint64_t{static_cast<ImDrawIdx>(ix[i] - base)} << (kBits * (i % kPerWord));
      if (i < kPerWord) lo |= v;
      else hi |= v;
    }
    parts[1] = lo, parts[2] = hi;
  } else {
    constexpr std::size_t kBlock = 1024;
    alignas(16) ImDrawIdx rebased[kBlock];
    std::uint64_t h = 0;
    while (n > 0) {
      const std::size_t k = std::min(n, kBlock);
      rebase(ix, k, base, rebased);
      h = XXH3_64bits_withSeed(rebased, k * sizeof(ImDrawIdx), h);
      ix += k, n -= k;
    }
    parts[1] = h;
  }
  return XXH3_64bits_withSeed(parts, sizeof parts, seed);
}

// The lowest and highest of n > 0 indices. Sixteen-bit indices are compared as signed
// numbers less 0x8000, which the baseline vector instructions take eight at a time (an
// unsigned sixteen-bit minimum needs a later instruction set).
std::pair<unsigned, unsigned> index_range(const ImDrawIdx* ix, unsigned n) {
  if constexpr (sizeof(ImDrawIdx) == 2) {
    std::int16_t lo = INT16_MAX, hi = INT16_MIN;
    for (unsigned k = 0; k < n; ++k) {
      const auto v = static_cast<std::int16_t>(ix[k] ^ 0x8000u);
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
    return {static_cast<std::uint16_t>(lo) ^ 0x8000u, static_cast<std::uint16_t>(hi) ^ 0x8000u};
  } else {
    unsigned lo = ix[0], hi = ix[0];
    for (unsigned k = 1; k < n; ++k) lo = std::min<unsigned>(lo, ix[k]), hi = std::max<unsigned>(hi, ix[k]);
    return {lo, hi};
  }
}

// Clamps a float to what an int holds before flooring or ceiling it.
inline int floor_i(float v) { return static_cast<int>(std::floor(std::clamp(v, -1e9f, 1e9f))); }
inline int ceil_i(float v) { return static_cast<int>(std::ceil(std::clamp(v, -1e9f, 1e9f))); }

constexpr std::uint64_t kTileSeed = 0x51ED270B27D5A1C3ull;

// The pixels a piece of two triangles paints over whatever lies beneath, when it is an
// opaque rectangle drawn with the solid texel: both halves of an axis-aligned quad,
// every vertex at the white texel with full alpha. Blending then gives its own colour.
// Only pixels whose centres lie more than 1/64 of a pixel inside its edges count, so
// that the renderer's snapping of vertices to its sub-pixel grid cannot leave one out.
PixelRect opaque_cover(const ImDrawVert* vb, const ImDrawIdx* ix, ImVec2 white, ImVec2 origin, ImVec2 scale) {
  float x0 = vb[ix[0]].pos.x, x1 = x0, y0 = vb[ix[0]].pos.y, y1 = y0;
  for (int k = 0; k < 6; ++k) {
    const ImDrawVert& v = vb[ix[k]];
    if ((v.col >> IM_COL32_A_SHIFT & 0xFFu) != 0xFFu || v.uv.x != white.x || v.uv.y != white.y) return {};
    x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x), y0 = std::min(y0, v.pos.y), y1 = std::max(y1, v.pos.y);
  }
  // Every vertex on a corner, each triangle on three corners, and the corner one leaves
  // out opposite the one the other leaves out: the two halves of the quad.
  unsigned missing[2] = {0, 0};
  for (int t = 0; t < 2; ++t) {
    unsigned seen = 0;
    for (int k = 0; k < 3; ++k) {
      const ImVec2 p = vb[ix[3 * t + k]].pos;
      if ((p.x != x0 && p.x != x1) || (p.y != y0 && p.y != y1)) return {};
      seen |= 1u << ((p.x == x1 ? 1 : 0) | (p.y == y1 ? 2 : 0));
    }
    if (std::popcount(seen) != 3) return {};
    missing[t] = static_cast<unsigned>(std::countr_zero(~seen & 0xFu));
  }
  if ((missing[0] ^ missing[1]) != 3) return {};
  constexpr float kSnap = 1.0f / 64;
  const auto first = [](float v, float o, float sc) { return floor_i((v - o) * sc - 0.5f + kSnap) + 1; };
  const auto end = [](float v, float o, float sc) { return ceil_i((v - o) * sc - 0.5f - kSnap); };
  return {first(x0, origin.x, scale.x), first(y0, origin.y, scale.y), end(x1, origin.x, scale.x), end(y1, origin.y, scale.y)};
}

}  // namespace

PixelRect PixelRect::intersect(const PixelRect& o) const {
  return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

PixelRect scissor_of(const ImVec4& clip, ImVec2 display_pos, ImVec2 scale, int fb_height) {
  // The renderer's own steps: project, skip an empty rectangle, truncate to ints.
  const ImVec2 lo((clip.x - display_pos.x) * scale.x, (clip.y - display_pos.y) * scale.y);
  const ImVec2 hi((clip.z - display_pos.x) * scale.x, (clip.w - display_pos.y) * scale.y);
  if (hi.x <= lo.x || hi.y <= lo.y) return {};
  const int gx = static_cast<int>(lo.x);
  const int gy = static_cast<int>(static_cast<float>(fb_height) - hi.y);
  const int gw = static_cast<int>(hi.x - lo.x);
  const int gh = static_cast<int>(hi.y - lo.y);
  return {gx, fb_height - (gy + gh), gx + gw, fb_height - gy};
}

std::vector<PixelRect> copy_groups(std::vector<PixelRect> rects, long long fixed) {
  const auto box = [](const PixelRect& a, const PixelRect& b) {
    return PixelRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
  };
  std::erase_if(rects, [](const PixelRect& r) { return r.empty(); });
  // Many pieces: one copy of the box around them all costs less than their round trips.
  if (rects.size() > 32) {
    PixelRect all = rects.front();
    for (const PixelRect& r : rects) all = box(all, r);
    return {all};
  }
  for (;;) {
    long long best = fixed;
    std::size_t a = 0, b = 0;
    for (std::size_t i = 0; i < rects.size(); ++i)
      for (std::size_t j = i + 1; j < rects.size(); ++j) {
        const long long added = box(rects[i], rects[j]).area() - rects[i].area() - rects[j].area();
        if (added < best) best = added, a = i, b = j;
      }
    if (a == b) return rects;
    rects[a] = box(rects[a], rects[b]);
    rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(b));
  }
}

ImVec4 clip_for(const PixelRect& r, ImVec2 display_pos, ImVec2 scale) {
  // Offsets well inside the truncations: x starts at x0 + 1/4 and the width gets 1/4
  // more; the bottom lies 1/8 above y1, which flips to a row start of exactly
  // height - y1, and the height gets 1/8 more.
  return {display_pos.x + (static_cast<float>(r.x0) + 0.25f) / scale.x,
          display_pos.y + (static_cast<float>(r.y0) - 0.25f) / scale.y,
          display_pos.x + (static_cast<float>(r.x1) + 0.5f) / scale.x,
          display_pos.y + (static_cast<float>(r.y1) - 0.125f) / scale.y};
}

std::vector<PixelRect> Tracker::update(const ImDrawData& dd, const Generation& generation, bool everything,
                                      const Solid* solid) {
  const ImVec2 scale = dd.FramebufferScale;
  const int w = static_cast<int>(dd.DisplaySize.x * scale.x), h = static_cast<int>(dd.DisplaySize.y * scale.y);
  if (w <= 0 || h <= 0) return {};
  if (w != width_ || h != height_) {
    everything = true;
    width_ = w, height_ = h;
    cols_ = (w + kTile - 1) / kTile, rows_ = (h + kTile - 1) / kTile;
    last_.assign(static_cast<std::size_t>(cols_) * rows_, 0);
  }
  tiles_.assign(last_.size(), kTileSeed);
  last_pieces_.swap(pieces_);
  std::swap(trims_.pieces, trims_.last_pieces);  // each follows its buffer
  pieces_.clear();
  commands_list_.clear();
  kept_.clear();
  commands_ = 0;
  const PixelRect screen{0, 0, w, h};
  std::size_t next_kept = 0;  // commands mostly come in last frame's order
  std::uintptr_t last_tex = 0;
  std::uint64_t last_gen = 0;
  bool have_gen = false;
  for (int l = 0; l < dd.CmdListsCount; ++l) {
    const ImDrawList& list = *dd.CmdLists[l];
    const ImDrawVert* vtx = list.VtxBuffer.Data;
    const ImDrawIdx* idx = list.IdxBuffer.Data;
    for (int c = 0; c < list.CmdBuffer.Size; ++c) {
      const ImDrawCmd& cmd = list.CmdBuffer[c];
      ++commands_;
      if (cmd.UserCallback) {
        everything = true;
        continue;
      }
      const PixelRect sc = scissor_of(cmd.ClipRect, dd.DisplayPos, scale, h).intersect(screen);
      if (sc.empty() || cmd.ElemCount < 3) continue;  // no whole triangle: nothing drawn
      Command rec{l, c, sc, pieces_.size(), pieces_.size()};
      const auto tex = reinterpret_cast<std::uintptr_t>(cmd.GetTexID());
      auto pair = [](int a, int b) { return static_cast<std::uint32_t>(a) | std::uint64_t{static_cast<std::uint32_t>(b)} << 32; };
      // Commands mostly share a texture: its generation is asked once per run of them.
      if (tex != last_tex || !have_gen) {
        last_tex = tex, have_gen = true;
        last_gen = generation ? generation(cmd.GetTexID()) : 0;
      }
      std::uint64_t seed = mix(mix(0xC0FFEEull, tex), last_gen);
      seed = mix(mix(seed, pair(sc.x0, sc.y0)), pair(sc.x1, sc.y1));
      const ImDrawIdx* ix = idx + cmd.IdxOffset;
      const ImDrawVert* vb = vtx + cmd.VtxOffset;
      const unsigned n = cmd.ElemCount - cmd.ElemCount % 3;
      const bool solid_texture = solid && cmd.GetTexID() == solid->texture;
      // A command drawn as it was last frame (the same vertices, the same indices counted
      // from its first vertex, the same texture, clip and place) has the same pieces:
      // they are taken from last frame's instead of being cut and hashed again.
      const auto [first_v, last_v] = index_range(ix, n);
      const std::uint64_t place = bits(dd.DisplayPos.x, dd.DisplayPos.y) ^ std::rotl(bits(scale.x, scale.y), 17);
      const std::uint64_t key = shape_hash(mix(seed, place), vb + first_v, last_v - first_v + 1, ix, n, first_v);
      const Kept* kept = find_kept(key, next_kept);
      if (kept) {
        pieces_.insert(pieces_.end(), last_pieces_.begin() + static_cast<std::ptrdiff_t>(kept->first),
                       last_pieces_.begin() + static_cast<std::ptrdiff_t>(kept->last));
        rec.last_piece = pieces_.size();
        if (rec.last_piece > rec.first_piece) commands_list_.push_back(rec);
        kept_.push_back({key, rec.first_piece, rec.last_piece});
        continue;
      }
      unsigned t = 0;
      while (t < n) {
        // A piece: triangles that reach no vertex past the ones before them (a shape of
        // the toolkit adds its own vertices after all earlier ones).
        const unsigned begin = t;
        unsigned lo = std::min({ix[t], ix[t + 1], ix[t + 2]}), hi = std::max({ix[t], ix[t + 1], ix[t + 2]});
        for (t += 3; t < n; t += 3) {
          const unsigned a = ix[t], b = ix[t + 1], d = ix[t + 2];
          const unsigned mn = std::min({a, b, d});
          if (mn > hi) break;
          lo = std::min(lo, mn);
          hi = std::max({hi, a, b, d});
        }
        float x0 = vb[lo].pos.x, x1 = x0, y0 = vb[lo].pos.y, y1 = y0;
        for (unsigned v = lo + 1; v <= hi; ++v) {
          const ImVec2 q = vb[v].pos;
          x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
          y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        // The vertices as they are, and the triangles' indices counted from the piece's
        // first vertex, so that a shape moved within the buffer hashes the same.
        const std::uint64_t hash = shape_hash(seed, vb + lo, hi - lo + 1, ix + begin, t - begin, lo);
        // Every pixel whose centre a triangle covers lies in the bounds grown by a pixel.
        const PixelRect b = PixelRect{floor_i((x0 - dd.DisplayPos.x) * scale.x) - 1,
                                      floor_i((y0 - dd.DisplayPos.y) * scale.y) - 1,
                                      ceil_i((x1 - dd.DisplayPos.x) * scale.x) + 1,
                                      ceil_i((y1 - dd.DisplayPos.y) * scale.y) + 1}
                                .intersect(sc);
        if (b.empty()) continue;
        const PixelRect cover = solid_texture && t - begin == 6
                                    ? opaque_cover(vb, ix + begin, solid->white_uv, dd.DisplayPos, scale).intersect(sc)
                                    : PixelRect{};
        pieces_.push_back({begin, t, b, hash, cover});
      }
      rec.last_piece = pieces_.size();
      if (rec.last_piece > rec.first_piece) commands_list_.push_back(rec);
      kept_.push_back({key, rec.first_piece, rec.last_piece});
    }
  }
  // Last drawn first, so that a tile stops taking pieces once what was drawn after them
  // covers it.
  covered_.assign(tiles_.size(), 0);
  for (auto p = pieces_.rbegin(); p != pieces_.rend(); ++p) mark(*p);
  last_kept_.swap(kept_);
  std::swap(trims_.kept, trims_.last_kept);
  kept_.clear();
  // An open-addressed table over last frame's commands, at most half full.
  std::size_t size = 64;
  while (size < 2 * last_kept_.size()) size *= 2;
  kept_slots_.assign(size, kNoKept);
  for (std::size_t i = 0; i < last_kept_.size(); ++i) {
    std::size_t at = last_kept_[i].key & (size - 1);
    while (kept_slots_[at] != kNoKept) at = (at + 1) & (size - 1);
    kept_slots_[at] = static_cast<std::uint32_t>(i);
  }
  std::vector<PixelRect> out;
  if (everything) {
    out.push_back(screen);
  } else {
    // Runs of changed tiles along each row, joined with the same run of the row below.
    std::vector<PixelRect> open, next;
    for (int ty = 0; ty < rows_; ++ty) {
      next.clear();
      const std::uint64_t* now = tiles_.data() + static_cast<std::size_t>(ty) * cols_;
      const std::uint64_t* was = last_.data() + static_cast<std::size_t>(ty) * cols_;
      for (int tx = 0; tx < cols_;) {
        if (now[tx] == was[tx]) {
          ++tx;
          continue;
        }
        const int start = tx;
        while (tx < cols_ && now[tx] != was[tx]) ++tx;
        const PixelRect run{start * kTile, ty * kTile, std::min(tx * kTile, w), std::min((ty + 1) * kTile, h)};
        auto above = std::find_if(open.begin(), open.end(), [&](const PixelRect& r) { return r.x0 == run.x0 && r.x1 == run.x1; });
        if (above != open.end()) {
          PixelRect grown = *above;
          grown.y1 = run.y1;
          next.push_back(grown);
          open.erase(above);
        } else {
          next.push_back(run);
        }
      }
      out.insert(out.end(), open.begin(), open.end());
      open.swap(next);
    }
    out.insert(out.end(), open.begin(), open.end());
    narrow(out);
  }
  last_.swap(tiles_);
  trim_update_buffers();
  return out;
}

void Tracker::trim_update_buffers() {
  // Both piece lists and both command lists hold a frame's worth: this one's and last one's.
  const bool cut = detail::trim(trims_.pieces, pieces_) | detail::trim(trims_.last_pieces, last_pieces_) |
                   detail::trim(trims_.kept, kept_, last_kept_.size()) | detail::trim(trims_.last_kept, last_kept_) |
                   detail::trim(trims_.slots, kept_slots_) | detail::trim(trims_.commands, commands_list_) |
                   detail::trim(trims_.sorted_now, sorted_now_) | detail::trim(trims_.sorted_was, sorted_was_) |
                   detail::trim(trims_.came, came_) | detail::trim(trims_.went, went_);
  if (!cut) return;
  // The per-rectangle lists of the narrowing are made again as needed.
  now_.clear();
  was_.clear();
  detail::give_back_memory();
}

std::size_t Tracker::buffer_bytes() const {
  const auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  std::size_t n = bytes(pieces_) + bytes(last_pieces_) + bytes(kept_) + bytes(last_kept_) + bytes(kept_slots_) +
                  bytes(commands_list_) + bytes(picked_);
  if (list_)
    n += sizeof(ImDrawVert) * static_cast<std::size_t>(list_->VtxBuffer.Capacity) +
         sizeof(ImDrawIdx) * static_cast<std::size_t>(list_->IdxBuffer.Capacity) +
         sizeof(ImDrawCmd) * static_cast<std::size_t>(list_->CmdBuffer.Capacity);
  return n;
}

void Tracker::trim_repaint_buffers(std::size_t most_picked) {
  const bool cut = detail::trim(trims_.picked, picked_, most_picked) | detail::trim_im(trims_.vertices, list_->VtxBuffer) |
                   detail::trim_im(trims_.indices, list_->IdxBuffer) |
                   detail::trim_im(trims_.draw_commands, list_->CmdBuffer, 16 << 10);
  if (cut) detail::give_back_memory();
}

const Tracker::Kept* Tracker::find_kept(std::uint64_t key, std::size_t& next) const {
  if (next < last_kept_.size() && last_kept_[next].key == key) return &last_kept_[next++];
  if (kept_slots_.empty()) return nullptr;
  const std::size_t mask = kept_slots_.size() - 1;
  for (std::size_t at = key & mask; kept_slots_[at] != kNoKept; at = (at + 1) & mask) {
    const Kept& k = last_kept_[kept_slots_[at]];
    if (k.key == key) {
      next = kept_slots_[at] + 1u;
      return &k;
    }
  }
  return nullptr;
}

void Tracker::mark(const Piece& piece) {
  const PixelRect& b = piece.bounds;
  const PixelRect& c = piece.cover;
  for (int ty = b.y0 / kTile; ty <= (b.y1 - 1) / kTile; ++ty) {
    const std::size_t row = static_cast<std::size_t>(ty) * cols_;
    const int y0 = ty * kTile, y1 = std::min(y0 + kTile, height_);
    const std::uint32_t all = (1u << (y1 - y0)) - 1;
    // The tile's rows the cover holds across the tile's width.
    const int lo = std::clamp(c.y0, y0, y1) - y0, hi = std::clamp(c.y1, y0, y1) - y0;
    const std::uint32_t rows = c.empty() || hi <= lo ? 0 : ((1u << hi) - 1) & ~((1u << lo) - 1);
    for (int tx = b.x0 / kTile; tx <= (b.x1 - 1) / kTile; ++tx) {
      std::uint32_t& held = covered_[row + static_cast<std::size_t>(tx)];
      if (held == all) continue;  // hidden under what was drawn after it
      std::uint64_t& tile = tiles_[row + static_cast<std::size_t>(tx)];
      tile = mix(std::rotl(tile, 7), piece.hash);
      if (rows && c.x0 <= tx * kTile && c.x1 >= std::min((tx + 1) * kTile, width_)) held |= rows;
    }
  }
}

void Tracker::narrow(std::vector<PixelRect>& rects) {
  if (rects.empty() || rects.size() > 32) return;
  PixelRect all = rects.front();
  for (const PixelRect& r : rects)
    all = {std::min(all.x0, r.x0), std::min(all.y0, r.y0), std::max(all.x1, r.x1), std::max(all.y1, r.y1)};
  now_.resize(rects.size());
  was_.resize(rects.size());
  const auto gather = [&](const std::vector<Piece>& pieces, std::vector<std::vector<Seen>>& into) {
    for (auto& v : into) v.clear();
    for (const Piece& p : pieces) {
      if (p.bounds.intersect(all).empty()) continue;
      for (std::size_t i = 0; i < rects.size(); ++i)
        if (!p.bounds.intersect(rects[i]).empty()) into[i].push_back({p.hash, p.bounds});
    }
  };
  gather(pieces_, now_);
  gather(last_pieces_, was_);
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const std::vector<Seen>& now = now_[i];
    const std::vector<Seen>& was = was_[i];
    // The pieces that came and went, as multisets of hashes.
    const auto hashes = [](const std::vector<Seen>& v, std::vector<std::uint64_t>& out) {
      out.clear();
      for (const Seen& s : v) out.push_back(s.hash);
      std::sort(out.begin(), out.end());
    };
    hashes(now, sorted_now_);
    hashes(was, sorted_was_);
    came_.clear();
    went_.clear();
    std::set_difference(sorted_now_.begin(), sorted_now_.end(), sorted_was_.begin(), sorted_was_.end(), std::back_inserter(came_));
    std::set_difference(sorted_was_.begin(), sorted_was_.end(), sorted_now_.begin(), sorted_now_.end(), std::back_inserter(went_));
    if (came_.empty() && went_.empty()) continue;  // only the order changed: all of it
    // A hash that came or went and is also kept (a piece drawn twice, once less) leaves
    // open which of them moved in the order: all of it. The lists are sorted, so each
    // look-up is a binary search: when everything moved, tens of thousands of pieces came.
    const auto in = [](const std::vector<std::uint64_t>& v, std::uint64_t h) { return std::binary_search(v.begin(), v.end(), h); };
    const auto ambiguous = [&](const std::vector<std::uint64_t>& changed, const std::vector<std::uint64_t>& here,
                               const std::vector<std::uint64_t>& there) {
      for (std::uint64_t h : changed) {
        const auto [first, last] = std::equal_range(here.begin(), here.end(), h);
        if (in(there, h) || last - first > 1) return true;
      }
      return false;
    };
    if (ambiguous(came_, sorted_now_, sorted_was_) || ambiguous(went_, sorted_was_, sorted_now_)) continue;
    // The pieces that stayed must keep their order, or pixels outside the changed ones
    // may differ too.
    std::size_t a = 0, b = 0;
    bool same = true;
    PixelRect changed{};
    const auto grow = [&changed](const PixelRect& r) {
      changed = changed.empty() ? r
                                : PixelRect{std::min(changed.x0, r.x0), std::min(changed.y0, r.y0), std::max(changed.x1, r.x1),
                                            std::max(changed.y1, r.y1)};
    };
    for (;;) {
      while (a < now.size() && in(came_, now[a].hash)) grow(now[a++].bounds);
      while (b < was.size() && in(went_, was[b].hash)) grow(was[b++].bounds);
      if (a == now.size() || b == was.size()) {
        same = a == now.size() && b == was.size();
        break;
      }
      if (now[a].hash != was[b].hash) {
        same = false;
        break;
      }
      ++a, ++b;
    }
    if (!same) continue;
    const PixelRect narrowed = changed.intersect(rects[i]);
    if (!narrowed.empty()) rects[i] = narrowed;
  }
}

ImDrawData& Tracker::repaint(const ImDrawData& dd, std::span<const PixelRect> rects) {
  commands_drawn_ = indices_drawn_ = 0;
  // One list for all: the renderer uploads a list's buffers before drawing it, and a
  // software renderer finishes the drawing pending on a buffer before it is written, so
  // one list costs one such wait where a list per window costs one each.
  if (!list_) list_ = std::make_unique<ImDrawList>(dd.CmdListsCount > 0 ? dd.CmdLists[0]->_Data : nullptr);
  ImDrawList& one = *list_;
  one.CmdBuffer.resize(0);
  one.IdxBuffer.resize(0);
  one.VtxBuffer.resize(0);
  const ImVec2 origin = dd.DisplayPos, scale = dd.FramebufferScale;
  std::vector<ImDrawIdx>& picked = picked_;
  std::size_t most_picked = 0;
  // Rectangle by rectangle (they do not overlap, so each keeps its own drawing order), so
  // that the draw commands of one rectangle with one texture become one.
  for (const PixelRect& r : rects) {
    for (const Command& c : commands_list_) {
      const PixelRect part = c.scissor.intersect(r);
      if (part.empty()) continue;
      const ImDrawList& src = *dd.CmdLists[c.list];
      const ImDrawCmd& cmd = src.CmdBuffer[c.cmd];
      const ImDrawIdx* ix = src.IdxBuffer.Data + cmd.IdxOffset;
      const ImDrawVert* vb = src.VtxBuffer.Data + cmd.VtxOffset;
      // A triangle reaches the part when its bounds, grown by a pixel, meet it.
      const float x0 = origin.x + static_cast<float>(part.x0 - 1) / scale.x, x1 = origin.x + static_cast<float>(part.x1 + 1) / scale.x;
      const float y0 = origin.y + static_cast<float>(part.y0 - 1) / scale.y, y1 = origin.y + static_cast<float>(part.y1 + 1) / scale.y;
      const auto reaches = [&](const ImDrawIdx* t) {
        const ImVec2 a = vb[t[0]].pos, b = vb[t[1]].pos, d = vb[t[2]].pos;
        return std::max({a.x, b.x, d.x}) >= x0 && std::min({a.x, b.x, d.x}) <= x1 && std::max({a.y, b.y, d.y}) >= y0 &&
               std::min({a.y, b.y, d.y}) <= y1;
      };
      picked.clear();
      for (std::size_t p = c.first_piece; p < c.last_piece; ++p) {
        const Piece& piece = pieces_[p];
        if (piece.bounds.intersect(part).empty()) continue;
        if (piece.end - piece.begin <= 12) {
          picked.insert(picked.end(), ix + piece.begin, ix + piece.end);
          continue;
        }
        // A large piece (a waveform, a long line) mostly lies outside the part: only its
        // triangles that reach the part are drawn.
        for (unsigned t = piece.begin; t < piece.end; t += 3)
          if (reaches(ix + t)) picked.insert(picked.end(), ix + t, ix + t + 3);
      }
      most_picked = std::max(most_picked, picked.size());
      if (picked.empty()) continue;
      // The vertices the picked triangles use, copied after the ones before; the command
      // goes on the last one when it has the same clip rectangle and texture and its
      // indices still reach them.
      const auto [lo, hi] = std::minmax_element(picked.begin(), picked.end());
      const unsigned first = *lo, count = *hi - *lo + 1u;
      const ImVec4 clip = clip_for(part, dd.DisplayPos, dd.FramebufferScale);
      const auto at_v = static_cast<unsigned>(one.VtxBuffer.Size);
      ImDrawCmd* last = one.CmdBuffer.Size > 0 ? &one.CmdBuffer.back() : nullptr;
      const bool join = last && last->TextureId == cmd.TextureId && std::memcmp(&last->ClipRect, &clip, sizeof clip) == 0 &&
                        at_v + count - last->VtxOffset <= 65536u;
      if (!join) {
        ImDrawCmd out;
        out.ClipRect = clip;
        out.TextureId = cmd.TextureId;
        out.VtxOffset = at_v;
        out.IdxOffset = static_cast<unsigned>(one.IdxBuffer.Size);
        one.CmdBuffer.push_back(out);
        last = &one.CmdBuffer.back();
        ++commands_drawn_;
      }
      const unsigned base = at_v - last->VtxOffset;
      one.VtxBuffer.resize(static_cast<int>(at_v + count));
      std::memcpy(one.VtxBuffer.Data + at_v, vb + first, sizeof(ImDrawVert) * count);
      const int at_i = one.IdxBuffer.Size;
      one.IdxBuffer.resize(at_i + static_cast<int>(picked.size()));
      for (std::size_t k = 0; k < picked.size(); ++k)
        one.IdxBuffer.Data[at_i + static_cast<int>(k)] = static_cast<ImDrawIdx>(picked[k] - first + base);
      last->ElemCount += static_cast<unsigned>(picked.size());
      indices_drawn_ += picked.size();
    }
  }
  trim_repaint_buffers(most_picked);
  out_ = ImDrawData{};
  out_.Valid = true;
  out_.DisplayPos = dd.DisplayPos;
  out_.DisplaySize = dd.DisplaySize;
  out_.FramebufferScale = dd.FramebufferScale;
  list_ptr_ = list_.get();
  out_.CmdLists = &list_ptr_;
  out_.CmdListsCount = one.CmdBuffer.Size > 0 ? 1 : 0;
  out_.TotalVtxCount = one.VtxBuffer.Size;
  out_.TotalIdxCount = one.IdxBuffer.Size;
  return out_;
}

}  // namespace zadoziv::gui::damage
