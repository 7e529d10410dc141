// Standard MIDI File writer: format 1 at 960 ticks per quarter note, a conductor track
// with the global lists followed by one track per sequence.

#include "midi/smf.hpp"

#include "base/bytes.hpp"
#include "base/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace zadoziv::smf {

namespace {

MidiError vlq_error(std::uint64_t v) {
  return MidiError::write(fmt::format("value {} does not fit in a MIDI variable-length quantity", v));
}

// Appends a value known to be at most kMaxVlq.
inline void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<std::uint8_t>(v));
    return;
  }
  std::uint8_t buf[4];
  int n = 0;
  buf[n++] = v & 0x7F;
  while ((v >>= 7) != 0) buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
  while (n > 0) out.push_back(buf[--n]);
}

// A 64-bit float in plain decimal notation, the shortest form that reads back.
std::string plain_decimal(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Writes one track chunk: header placeholder first, length filled in at the end. The
// output grows in steps and is cut to the written length when the track is done.
class TrackWriter {
 public:
  explicit TrackWriter(std::vector<std::uint8_t>& out) : out_(out), chunk_start_(out.size()) {
    static constexpr std::uint8_t head[8] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    out_.insert(out_.end(), head, head + 8);
    pos_ = out_.size();
  }

  MidiStatus event(std::uint64_t tick, const std::uint8_t* b, std::size_t len) {
    const std::uint64_t delta = tick - prev_;
    if (delta > kMaxVlq) return fail(vlq_error(delta));
    std::uint8_t* p = room(4 + len);
    p = put_vlq(p, static_cast<std::uint32_t>(delta));
    prev_ = tick;
    if (len == 0) {
      running_ = 0;
    } else if (const std::uint8_t s = b[0]; s >= 0x80 && s <= 0xEF) {
      const std::size_t skip = s == running_ ? 1 : 0;
      std::memcpy(p, b + skip, len - skip);
      p += len - skip;
      running_ = s;
    } else {
      std::memcpy(p, b, len);
      p += len;
      running_ = 0;
    }
    pos_ = static_cast<std::size_t>(p - out_.data());
    return {};
  }

  MidiStatus finish() {
    static constexpr std::uint8_t eot[4] = {0x00, 0xFF, 0x2F, 0x00};
    std::memcpy(room(4), eot, 4);
    pos_ += 4;
    out_.resize(pos_);
    const std::uint64_t body = pos_ - chunk_start_ - 8;
    if (body > 0xFFFFFFFFull) return fail(MidiError::write("track larger than 4 GiB"));
    bytes::store_be32(out_.data() + chunk_start_ + 4, static_cast<std::uint32_t>(body));
    return {};
  }

  std::unexpected<MidiError> fail(MidiError e) {
    out_.resize(chunk_start_);
    return std::unexpected(std::move(e));
  }

 private:
  // A pointer to at least n writable bytes at the write position.
  std::uint8_t* room(std::size_t n) {
    if (out_.size() - pos_ < n) out_.resize(std::max(pos_ + n, out_.size() + out_.size() / 2 + 4096));
    return out_.data() + pos_;
  }
  static std::uint8_t* put_vlq(std::uint8_t* p, std::uint32_t v) {
    if (v < 0x80) {
      *p++ = static_cast<std::uint8_t>(v);
      return p;
    }
    int shift = 21;
    while ((v >> shift) == 0) shift -= 7;
    for (; shift > 0; shift -= 7) *p++ = static_cast<std::uint8_t>(0x80 | ((v >> shift) & 0x7F));
    *p++ = static_cast<std::uint8_t>(v & 0x7F);
    return p;
  }

  std::vector<std::uint8_t>& out_;
  std::size_t chunk_start_;
  std::size_t pos_;
  std::uint64_t prev_ = 0;
  std::uint8_t running_ = 0;  // status of the previous event when it was a channel message
};

// A channel event of a sequence track: at most three bytes, kept inline.
struct ChannelEvent {
  std::uint64_t tick;
  std::uint8_t b[3];
  std::uint8_t len;
};

std::uint64_t clamp_tick(std::int64_t t) { return t < 0 ? 0 : static_cast<std::uint64_t>(t); }

std::uint8_t clamp7(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 127)); }

// Orders one class of events by tick, keeping list order among equal ticks.
void sort_by_tick(std::vector<ChannelEvent>& v) {
  auto less = [](const ChannelEvent& a, const ChannelEvent& b) { return a.tick < b.tick; };
  if (!std::is_sorted(v.begin(), v.end(), less)) std::stable_sort(v.begin(), v.end(), less);
}

// A sequence track. Its events fall into three classes, each ranked at equal ticks:
// note-offs first, then controller-type events, then note-ons. Sorting each class by
// tick and merging them by (tick, rank) gives the same order as one stable sort of all
// events by (tick, rank), at a fraction of the work.
MidiStatus write_sequence_track(std::vector<std::uint8_t>& out, const SmfTrack& track) {
  const auto& seq = track.sequence;
  std::vector<ChannelEvent> offs, ctrls, ons;
  offs.reserve(seq.notes.size());
  ons.reserve(seq.notes.size());
  ctrls.reserve(seq.ctrls.size());
  for (const sequence::Note& n : seq.notes) {
    const std::uint64_t s = clamp_tick(n.start);
    const std::uint64_t e = clamp_tick(num::sat_add(n.start, n.length));
    const std::uint8_t ch = n.channel & 0x0F, key = n.pitch & 0x7F;
    const std::uint8_t vel = n.velocity == 0 ? 1 : std::min<std::uint8_t>(n.velocity, 127);
    ons.push_back({s, {static_cast<std::uint8_t>(0x90 | ch), key, vel}, 3});
    const std::uint64_t off = std::max(e, s == std::numeric_limits<std::uint64_t>::max() ? s : s + 1);
    offs.push_back({off, {static_cast<std::uint8_t>(0x80 | ch), key, static_cast<std::uint8_t>(n.release_velocity & 0x7F)}, 3});
  }
  for (const sequence::CtrlEvent& c : seq.ctrls) {
    const std::uint64_t t = clamp_tick(c.tick);
    const std::uint8_t ch = c.channel & 0x0F;
    const std::uint8_t v = clamp7(c.value);
    using Tag = sequence::CtrlKind::Tag;
    switch (c.kind.tag) {
      case Tag::Cc:
        ctrls.push_back({t, {static_cast<std::uint8_t>(0xB0 | ch), static_cast<std::uint8_t>(c.kind.number & 0x7F), v}, 3});
        break;
      case Tag::PitchBend: {
        const std::int64_t b = std::clamp<std::int64_t>(std::int64_t{c.value} + 8192, 0, 16383);
        ctrls.push_back({t, {static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(b & 0x7F), static_cast<std::uint8_t>(b >> 7)}, 3});
        break;
      }
      case Tag::ChannelPressure:
        ctrls.push_back({t, {static_cast<std::uint8_t>(0xD0 | ch), v, 0}, 2});
        break;
      case Tag::PolyPressure:
        ctrls.push_back({t, {static_cast<std::uint8_t>(0xA0 | ch), static_cast<std::uint8_t>(c.kind.number & 0x7F), v}, 3});
        break;
      case Tag::Program:
        ctrls.push_back({t, {static_cast<std::uint8_t>(0xC0 | ch), v, 0}, 2});
        break;
    }
  }
  sort_by_tick(offs);
  sort_by_tick(ctrls);
  sort_by_tick(ons);

  TrackWriter w(out);
  if (!track.name.empty()) {
    // Tick 0 and the lowest rank: the name always comes first.
    auto m = meta(0x03, std::span(reinterpret_cast<const std::uint8_t*>(track.name.data()), track.name.size()));
    if (!m) return w.fail(std::move(m.error()));
    if (auto s = w.event(0, m->data(), m->size()); !s) return s;
  }
  constexpr std::uint64_t kDone = std::numeric_limits<std::uint64_t>::max();
  std::size_t i = 0, j = 0, k = 0;
  for (;;) {
    // At equal ticks the lower rank wins; an exhausted class never does, and an event at
    // the largest tick still sorts before one (ties go to the earlier class).
    const std::uint64_t to = i < offs.size() ? offs[i].tick : kDone;
    const std::uint64_t tc = j < ctrls.size() ? ctrls[j].tick : kDone;
    const std::uint64_t tn = k < ons.size() ? ons[k].tick : kDone;
    const ChannelEvent* e;
    if (i < offs.size() && to <= tc && to <= tn) e = &offs[i++];
    else if (j < ctrls.size() && tc <= tn) e = &ctrls[j++];
    else if (k < ons.size()) e = &ons[k++];
    else break;
    if (auto s = w.event(e->tick, e->b, e->len); !s) return s;
  }
  return w.finish();
}

MidiResult<std::vector<WEvent>> conductor_events(const Globals& g) {
  std::vector<WEvent> ev;
  ev.reserve(g.tempos.size() + g.meters.size() + g.keys.size() + g.markers.size());
  auto add = [&](std::int64_t tick, std::uint8_t order, std::uint8_t type,
                 std::span<const std::uint8_t> data) -> MidiStatus {
    auto m = meta(type, data);
    if (!m) return std::unexpected(std::move(m.error()));
    ev.push_back({std::move(*m), clamp_tick(tick), order});
    return {};
  };
  for (const TempoChange& t : g.tempos) {
    if (!std::isfinite(t.bpm) || !(t.bpm > 0))
      return std::unexpected(MidiError::write(fmt::format("invalid tempo {} bpm", plain_decimal(t.bpm))));
    const std::int64_t us = std::clamp<std::int64_t>(num::round_i64(60'000'000.0 / t.bpm), 1, 16'777'215);
    const std::uint8_t d[3] = {static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
                               static_cast<std::uint8_t>(us)};
    if (auto s = add(t.tick, 0, 0x51, d); !s) return std::unexpected(s.error());
  }
  for (const MeterChange& m : g.meters) {
    if (!std::has_single_bit(unsigned{m.denominator}))
      return std::unexpected(
          MidiError::write(fmt::format("meter denominator {} is not a power of two", m.denominator)));
    const std::uint8_t d[4] = {m.numerator, static_cast<std::uint8_t>(std::countr_zero(unsigned{m.denominator})),
                               24, 8};
    if (auto s = add(m.tick, 1, 0x58, d); !s) return std::unexpected(s.error());
  }
  for (const KeySignature& k : g.keys) {
    const std::int8_t sf = std::clamp<std::int8_t>(k.sharps_flats, -7, 7);
    const std::uint8_t d[2] = {static_cast<std::uint8_t>(sf), static_cast<std::uint8_t>(k.minor ? 1 : 0)};
    if (auto s = add(k.tick, 2, 0x59, d); !s) return std::unexpected(s.error());
  }
  for (const Marker& m : g.markers) {
    auto d = std::span(reinterpret_cast<const std::uint8_t*>(m.text.data()), m.text.size());
    if (auto s = add(m.tick, 3, 0x06, d); !s) return std::unexpected(s.error());
  }
  return ev;
}

}  // namespace

MidiResult<std::vector<std::uint8_t>> meta(std::uint8_t type, std::span<const std::uint8_t> data) {
  if (data.size() > kMaxVlq) return std::unexpected(vlq_error(data.size()));
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + 6);
  out.push_back(0xFF);
  out.push_back(type);
  put_vlq(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

MidiStatus write_track(std::vector<std::uint8_t>& out, std::vector<WEvent> events) {
  std::stable_sort(events.begin(), events.end(), [](const WEvent& a, const WEvent& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });
  TrackWriter w(out);
  for (const WEvent& e : events)
    if (auto s = w.event(e.tick, e.bytes.data(), e.bytes.size()); !s) return s;
  return w.finish();
}

MidiResult<std::vector<std::uint8_t>> write_smf(const Smf& smf) {
  if (smf.tracks.size() > 65534) return std::unexpected(MidiError::write("more than 65535 tracks"));

  std::size_t estimate = 14 + 64;
  for (const SmfTrack& t : smf.tracks)
    estimate += 16 + t.name.size() + t.sequence.notes.size() * 8 + t.sequence.ctrls.size() * 4;
  const std::size_t count = smf.tracks.size() + 1;
  const std::uint8_t header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1,
                                   static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count),
                                   0x03, 0xC0};
  std::vector<std::uint8_t> out(header, header + 14);
  out.reserve(estimate);

  auto conductor = conductor_events(smf.globals);
  if (!conductor) return std::unexpected(std::move(conductor.error()));
  if (auto s = write_track(out, std::move(*conductor)); !s) return std::unexpected(std::move(s.error()));

  for (const SmfTrack& t : smf.tracks)
    if (auto s = write_sequence_track(out, t); !s) return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace zadoziv::smf
