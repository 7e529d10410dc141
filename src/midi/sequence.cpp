/*
 * Keeps a sequence of notes and controller events in a fixed order, removes duplicates, and
 * converts the data to and from JSON. Removing duplicates relies on stable sorting: it brings
 * rivals together while events at one tick stay in their original order, so the last one can win.
 * The JSON readers and writers nest, with a sequence going through its events and an event through
 * its kind, and both sides must use the same field names.
 */
#include "midi/sequence.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_map>

namespace zadoziv::sequence {

// `release_velocity` is not compared, so notes differing only there count as equal and keep their
// relative order in a stable sort.
bool note_less(const Note& a, const Note& b) {
  return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
         std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
}

namespace {
// Compares the tick alone; a finer order would reshuffle simultaneous events, whose sequence
// decides which one survives in `remove_duplicates()`.
bool ctrl_less(const CtrlEvent& a, const CtrlEvent& b) { return a.tick < b.tick; }
}  // namespace

void Sequence::sort() {
  // Most sequences are already in order; a linear check saves the sort's buffer.
  if (!std::is_sorted(notes.begin(), notes.end(), note_less))
    std::stable_sort(notes.begin(), notes.end(), note_less);
  if (!std::is_sorted(ctrls.begin(), ctrls.end(), ctrl_less))
    std::stable_sort(ctrls.begin(), ctrls.end(), ctrl_less);
}

std::uint64_t Sequence::remove_duplicates() {
  const std::size_t before = notes.size() + ctrls.size();

  // Notes: the first of each (start, pitch, channel) group after ordering the longest
  // first survives; among equal lengths, the earlier one.
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.pitch != b.pitch) return a.pitch < b.pitch;
    if (a.channel != b.channel) return a.channel < b.channel;
    return a.length > b.length;
  });
  auto same_slot = [](const Note& a, const Note& b) {
    return a.start == b.start && a.pitch == b.pitch && a.channel == b.channel;
  };
  // `unique` only drops neighbours, which is why the sort must come first. Of two notes in one
  // slot with lengths 240 and 480, the 480 one stays.
  notes.erase(std::unique(notes.begin(), notes.end(), same_slot), notes.end());

  // Controller events: a later event for the same (tick, channel, kind) overwrites the
  // kept one in its place.
  std::stable_sort(ctrls.begin(), ctrls.end(), ctrl_less);
  std::vector<CtrlEvent> kept;
  kept.reserve(ctrls.size());
  std::size_t tick_begin = 0;  // first index in `kept` holding the current tick
  // Within one tick the kept events are searched linearly; a tick holding many distinct
  // events switches to an index so that a pathological sequence stays linear.
  constexpr std::size_t kIndexFrom = 32;
  std::unordered_map<std::uint32_t, std::size_t> index;
  // Packs channel, tag and number into separate bits, so channel 2, tag 3 and number 7 give
  // 0x020307. The number counts only for kinds that carry one.
  auto slot_key = [](const CtrlEvent& e) {
    return (std::uint32_t{e.channel} << 16) | (std::uint32_t(e.kind.tag) << 8) |
           (e.kind.has_payload() ? e.kind.number : 0u);
  };
  for (const CtrlEvent& e : ctrls) {
    // The events are sorted by tick, so a new tick closes the previous group, and the index, which
    // covers one tick only, must be emptied with it.
    if (kept.empty() || kept.back().tick != e.tick) {
      tick_begin = kept.size();
      index.clear();
    }
    const std::size_t group = kept.size() - tick_begin;
    std::size_t found = kept.size();
    if (group < kIndexFrom) {
      for (std::size_t i = tick_begin; i < kept.size(); ++i)
        if (kept[i].channel == e.channel && kept[i].kind == e.kind) {
          found = i;
          break;
        }
    } else {
      // The first event to arrive once 32 distinct ones are kept for this tick fills the index
      // with all of them; later events find it ready.
      if (index.empty())
        for (std::size_t i = tick_begin; i < kept.size(); ++i) index.emplace(slot_key(kept[i]), i);
      if (auto it = index.find(slot_key(e)); it != index.end()) found = it->second;
    }
    if (found < kept.size()) {
      kept[found] = e;
    } else {
      // Must run before the push, while `kept.size()` is still the position the event will get.
      // With the index not in use nothing is added, since the bulk fill above picks the event up.
      if (!index.empty()) index.emplace(slot_key(e), kept.size());
      kept.push_back(e);
    }
  }
  ctrls = std::move(kept);

  // Both lists already are in order here, so this costs only the linear checks.
  sort();
  return before - (notes.size() + ctrls.size());
}

// ---------------------------------------------------------------------------
// JSON forms.

json::Status read(const json::Node& v, Note& out) {
  json::RecordReader r(v, "Note", 6);
  r.req("pitch", out.pitch);
  r.req("velocity", out.velocity);
  r.req("release_velocity", out.release_velocity);
  r.req("channel", out.channel);
  r.req("start", out.start);
  r.req("length", out.length);
  return r.status();
}

json::Status read(const json::Node& v, CtrlKind& out) {
  auto t = json::read_tagged(v, CtrlKind::names);
  if (!t) return std::unexpected(t.error());
  // The position in `names` becomes the tag, so that array and the enumeration must keep the same
  // order.
  const auto tag = static_cast<CtrlKind::Tag>(t->index);
  CtrlKind k{tag, 0};
  if (k.has_payload()) {
    if (!t->data)
      return std::unexpected(json::Error::unit_variant("newtype variant"));
    // The number goes into the local `k`; `out` is assigned only after all checks, so a failed
    // read leaves it unchanged.
    if (auto s = json::read(*t->data, k.number); !s) return s;
  } else if (t->data && !json::is_null(*t->data)) {
    return std::unexpected(json::Error::invalid_type(*t->data, "unit variant"));
  }
  out = k;
  return {};
}

json::Status read(const json::Node& v, CtrlEvent& out) {
  json::RecordReader r(v, "CtrlEvent", 4);
  r.req("tick", out.tick);
  r.req("channel", out.channel);
  r.req("kind", out.kind);
  r.req("value", out.value);
  return r.status();
}

json::Status read(const json::Node& v, Sequence& out) {
  json::RecordReader r(v, "Sequence", 2);
  r.req("notes", out.notes);
  r.req("ctrls", out.ctrls);
  return r.status();
}

void write(json::Writer& w, const Note& n) {
  w.begin_object();
  w.field("pitch", n.pitch);
  w.field("velocity", n.velocity);
  w.field("release_velocity", n.release_velocity);
  w.field("channel", n.channel);
  w.field("start", n.start);
  w.field("length", n.length);
  w.end_object();
}

void write(json::Writer& w, const CtrlKind& k) {
  const std::string_view name = CtrlKind::names[static_cast<std::size_t>(k.tag)];
  // A kind without a number is written as a bare string, one with a number as an object with a
  // single field, the two shapes the reader above tells apart.
  if (!k.has_payload()) {
    w.string(name);
    return;
  }
  w.begin_object();
  w.field(name, k.number);
  w.end_object();
}

void write(json::Writer& w, const CtrlEvent& e) {
  w.begin_object();
  w.field("tick", e.tick);
  w.field("channel", e.channel);
  w.field("kind", e.kind);
  w.field("value", e.value);
  w.end_object();
}

void write(json::Writer& w, const Sequence& s) {
  w.begin_object();
  w.field("notes", s.notes);
  w.field("ctrls", s.ctrls);
  w.end_object();
}

}  // namespace zadoziv::sequence
