// The JSON forms of the time layer's records and enumerations.
#include "base/json.hpp"
#include "time/format.hpp"
#include "time/grid.hpp"
#include "time/tempo.hpp"
#include "time/timecode.hpp"
#include "time/types.hpp"

#include <array>
#include <cmath>
#include <string_view>

namespace zadoziv {
namespace {

// Reads a unit variant of an enumeration whose info table lists the JSON names in
// variant order.
template <class E, std::size_t N, class Table>
json::Status read_enum(const json::Node& v, const Table& table, E& out) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = table[i].name;
  std::size_t index = 0;
  if (auto s = json::read_unit_variant(v, names, index); !s) return s;
  out = static_cast<E>(index);
  return {};
}

}  // namespace

json::Status read(const json::Node& v, Range& out) {
  json::RecordReader r(v, "Range", 2);
  r.req("start", out.start);
  r.req("end", out.end);
  return r.status();
}

void write(json::Writer& w, const Range& x) {
  w.begin_object();
  w.field("start", x.start);
  w.field("end", x.end);
  w.end_object();
}

json::Status read(const json::Node& v, SampleRate& out) { return json::read(v, out.hz); }
void write(json::Writer& w, const SampleRate& x) { json::write(w, x.hz); }

namespace tempo {

json::Status read(const json::Node& v, TempoEvent& out) {
  json::RecordReader r(v, "TempoEvent", 2);
  r.req("tick", out.tick);
  r.req("bpm", out.bpm);
  return r.status();
}

json::Status read(const json::Node& v, MeterEvent& out) {
  json::RecordReader r(v, "MeterEvent", 3);
  r.req("tick", out.tick);
  r.req("numerator", out.numerator);
  r.req("denominator", out.denominator);
  return r.status();
}

json::Status read(const json::Node& v, TempoMap& out) {
  json::RecordReader r(v, "TempoMap", 2);
  r.req("tempos", out.tempos);
  r.req("meters", out.meters);
  return r.status();
}

// JSON has no number for a non-finite tempo: a lone event writes the default tempo in
// its place, and a map leaves such events out (the repair after loading drops them).
void write(json::Writer& w, const TempoEvent& x) {
  w.begin_object();
  w.field("tick", x.tick);
  w.field("bpm", std::isfinite(x.bpm) ? x.bpm : kDefaultBpm);
  w.end_object();
}

void write(json::Writer& w, const MeterEvent& x) {
  w.begin_object();
  w.field("tick", x.tick);
  w.field("numerator", x.numerator);
  w.field("denominator", x.denominator);
  w.end_object();
}

void write(json::Writer& w, const TempoMap& x) {
  w.begin_object();
  w.key("tempos");
  w.begin_array();
  for (const TempoEvent& e : x.tempos)
    if (std::isfinite(e.bpm)) write(w, e);
  w.end_array();
  w.field("meters", x.meters);
  w.end_object();
}

}  // namespace tempo

namespace timecode {

json::Status read(const json::Node& v, FrameRate& out) {
  return read_enum<FrameRate, kFrameRateCount>(v, frame_rates(), out);
}
void write(json::Writer& w, FrameRate x) { w.string(name(x)); }

}  // namespace timecode

namespace format {

json::Status read(const json::Node& v, TimeFormat& out) {
  return read_enum<TimeFormat, kTimeFormatCount>(v, time_formats(), out);
}
void write(json::Writer& w, TimeFormat x) { w.string(info(x).name); }

}  // namespace format

namespace grid {

json::Status read(const json::Node& v, NoteValue& out) {
  return read_enum<NoteValue, kNoteValueCount>(v, note_values(), out);
}
void write(json::Writer& w, NoteValue x) { w.string(info(x).name); }

namespace {

constexpr std::array<std::string_view, 4> kGridVariants{"Note", "Seconds", "Frames", "Samples"};

}  // namespace

json::Status read(const json::Node& v, GridValue& out) {
  auto tagged = json::read_tagged(v, kGridVariants);
  if (!tagged) return std::unexpected(tagged.error());
  const auto kind = static_cast<GridValue::Kind>(tagged->index);
  if (!tagged->data) {
    // A bare string names a variant without data; every grid variant carries data.
    return std::unexpected(json::Error(kind == GridValue::Kind::Note
                                           ? "invalid type: unit variant, expected struct variant"
                                           : "invalid type: unit variant, expected newtype variant"));
  }
  const json::Node& data = *tagged->data;
  GridValue g;
  g.kind = kind;
  switch (kind) {
    case GridValue::Kind::Note: {
      json::RecordReader r(data, "Note", 3);
      r.req("value", g.note_value);
      r.req("dotted", g.dotted);
      r.req("triplet", g.triplet);
      if (auto s = r.status(); !s) return s;
      break;
    }
    case GridValue::Kind::Seconds:
      if (auto s = json::read(data, g.secs); !s) return s;
      break;
    case GridValue::Kind::Frames:
    case GridValue::Kind::Samples:
      if (auto s = json::read(data, g.count); !s) return s;
      break;
  }
  out = g;
  return {};
}

void write(json::Writer& w, const GridValue& x) {
  w.begin_object();
  w.key(kGridVariants[static_cast<std::size_t>(x.kind)]);
  switch (x.kind) {
    case GridValue::Kind::Note:
      w.begin_object();
      w.field("value", x.note_value);
      w.field("dotted", x.dotted);
      w.field("triplet", x.triplet);
      w.end_object();
      break;
    case GridValue::Kind::Seconds:
      // JSON has no number for a non-finite value: write the seconds whose step is the
      // same (infinities clamp to the step limits; not-a-number steps by one sample, as
      // the smallest step does at rates up to 100 kHz).
      if (std::isnan(x.secs)) w.f64(kMinGridSeconds);
      else if (std::isinf(x.secs)) w.f64(x.secs > 0 ? kMaxGridSeconds : kMinGridSeconds);
      else w.f64(x.secs);
      break;
    case GridValue::Kind::Frames:
    case GridValue::Kind::Samples:
      w.integer(x.count);
      break;
  }
  w.end_object();
}

}  // namespace grid
}  // namespace zadoziv
