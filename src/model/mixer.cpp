/*
 * Builds, repairs and serialises channel strips together with their inserts, sends and routes, and
 * serialises buses and output paths. Loading takes two steps: the read functions check structure
 * and types, then Mixer::sanitize brings levels, pans and slot counts into range, so a strip that
 * has only been read may still hold a level of 500 dB. Nested values go through the read and write
 * overloads of their own types. Each default or fallback appears in several places (field
 * initialisers, readers, writers, repair), and these have to change together.
 */
#include "model/mixer.hpp"

#include "model/b64.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace zadoziv::mixer {
namespace {

// A value that is not finite becomes `repair`; then it is clamped.
float repaired(float v, float repair, float lo, float hi) { return std::clamp(std::isfinite(v) ? v : repair, lo, hi); }

// Writes a float, putting `repair` in place of a value that has no JSON number form.
void write_f32(json::Writer& w, std::string_view key, float v, float repair) {
  // Only finiteness is handled here; a finite value outside its range is written unchanged, so 20
  // dB stays 20 until sanitize clamps it.
  w.field(key, std::isfinite(v) ? v : repair);
}

}  // namespace

// ---------------------------------------------------------------------------
// Model operations.

void SurroundPan::sanitize() {
  // The finite test has to come before the clamp, because std::clamp hands NaN back unchanged. An
  // infinity also takes the repair value and not the nearer bound: x = +inf becomes 0, not 1.
  x = repaired(x, 0.0f, -1.0f, 1.0f);
  y = repaired(y, 1.0f, -1.0f, 1.0f);
  z = repaired(z, 0.0f, 0.0f, 1.0f);
  divergence = repaired(divergence, 0.0f, 0.0f, 1.0f);
  center = repaired(center, 100.0f, 0.0f, 100.0f);
  lfe_db = repaired(lfe_db, -144.0f, -144.0f, 12.0f);
}

Insert Insert::make(std::string plugin_id) {
  Insert i;
  i.plugin = std::move(plugin_id);
  // This label is set on new inserts only; read falls back to an empty preset.
  i.preset = "<factory default>";
  return i;
}

void Insert::set_state_bytes(std::span<const std::uint8_t> bytes) {
  // Having no state is kept as an empty optional and not as empty text, which is what lets write
  // leave the "state" key out. Storing a new Cow replaces this insert's handle, so copies of the
  // session keep the old text.
  if (bytes.empty()) state.reset();
  else state = Cow<std::string>(b64::encode(bytes));
}

Mixer Mixer::make(ChannelFormat format) {
  Mixer m;
  if (format == ChannelFormat::Kind::Mono) m.pan = {0.0f};
  else if (format == ChannelFormat::Kind::Stereo) m.pan = {-1.0f, 1.0f};
  m.input = Route::none();
  m.output = Route::main();
  // Resizing fills the lists with empty optionals, so a slot counts as unused until it is given a
  // value.
  m.inserts.resize(kInsertSlots);
  m.sends.resize(kSendSlots);
  m.automation_mode = automation::AutomationMode::Read;
  return m;
}

void Mixer::sanitize() {
  volume_db = repaired(volume_db, 0.0f, -144.0f, 12.0f);
  // The number of pan entries is left as loaded, since the strip holds no channel format to check
  // it against.
  for (float& p : pan) p = repaired(p, 0.0f, -1.0f, 1.0f);
  // Shorter lists are padded with empty slots and longer ones are cut at the end: of 12 loaded
  // inserts the last two are lost.
  inserts.resize(kInsertSlots);
  sends.resize(kSendSlots);
  for (auto& s : sends) {
    if (!s) continue;
    // An unreadable send level drops to the bottom of the range, while the strip's own volume
    // above returns to 0 dB.
    s->level_db = repaired(s->level_db, -144.0f, -144.0f, 12.0f);
    s->pan = repaired(s->pan, 0.0f, -1.0f, 1.0f);
    if (s->surround) s->surround->sanitize();
  }
  if (surround) surround->sanitize();
  trim_db = repaired(trim_db, 0.0f, -144.0f, 24.0f);
}

// ---------------------------------------------------------------------------
// Routes.

namespace {
// The order has to match Route::Kind, because read casts the index of the matched name straight to
// the enum.
constexpr std::array<std::string_view, 4> kRouteNames{"None", "Main", "Bus", "Hardware"};
}  // namespace

// None and Main are plain tags, while Bus and Hardware carry a payload, as in {"Bus": 7}. The
// route is assigned only after its payload has been read, so a failed read leaves out as it was.
json::Status read(const json::Node& v, Route& out) {
  auto t = json::read_tagged(v, kRouteNames);
  if (!t) return std::unexpected(t.error());
  const auto kind = static_cast<Route::Kind>(t->index);
  const auto& data = t->data;
  switch (kind) {
    case Route::Kind::None:
    case Route::Kind::Main:
      // A payload of null is accepted for the two plain kinds; other payloads are a type error.
      if (data && !json::is_null(*data)) return std::unexpected(json::Error::invalid_type(*data, "unit"));
      out = kind == Route::Kind::None ? Route::none() : Route::main();
      return {};
    case Route::Kind::Bus: {
      if (!data) return std::unexpected(json::Error::unit_variant("newtype variant"));
      ids::BusId id;
      // The id is not looked up among the session's buses, so a route can name a bus that does not
      // exist.
      if (auto s = read(*data, id); !s) return s;
      out = Route::bus(id);
      return {};
    }
    case Route::Kind::Hardware: {
      if (!data) return std::unexpected(json::Error::unit_variant("newtype variant"));
      std::string name;
      if (auto s = json::read(*data, name); !s) return s;
      out = Route::hardware(std::move(name));
      return {};
    }
  }
  // Each of the four kinds has already returned inside the switch.
  return {};
}

// Has to mirror read: a bare string for the plain kinds, an object with one member for the others.
void write(json::Writer& w, const Route& r) {
  switch (r.kind()) {
    case Route::Kind::None: w.string("None"); return;
    case Route::Kind::Main: w.string("Main"); return;
    case Route::Kind::Bus:
      w.begin_object();
      w.field("Bus", r.bus_id().value);
      w.end_object();
      return;
    case Route::Kind::Hardware:
      w.begin_object();
      w.field("Hardware", r.hardware_name());
      w.end_object();
      return;
  }
}

// ---------------------------------------------------------------------------
// Surround position.

json::Status read(const json::Node& v, SurroundPan& out) {
  // The count equals the number of fields bound below, as in the other readers here; keep the two
  // in step when adding a field.
  json::RecordReader r(v, "SurroundPan", 6);
  // The fallbacks come from a default-built value, so they follow the header. The literals in
  // write and sanitize do not, and need changing by hand.
  const SurroundPan d;
  r.opt("x", out.x, d.x)
      .opt("y", out.y, d.y)
      .opt("z", out.z, d.z)
      .opt("divergence", out.divergence, d.divergence)
      .opt("center", out.center, d.center)
      .opt("lfe_db", out.lfe_db, d.lfe_db);
  return r.status();
}

void write(json::Writer& w, const SurroundPan& s) {
  w.begin_object();
  write_f32(w, "x", s.x, 0.0f);
  write_f32(w, "y", s.y, 1.0f);
  write_f32(w, "z", s.z, 0.0f);
  write_f32(w, "divergence", s.divergence, 0.0f);
  write_f32(w, "center", s.center, 100.0f);
  write_f32(w, "lfe_db", s.lfe_db, -144.0f);
  w.end_object();
}

// ---------------------------------------------------------------------------
// Insert.

namespace {

// "params": an object of numbers; null members and numbers beyond the 32-bit float
// range are dropped, any other member fails the read.
json::Status read_params(const json::Node& v, std::map<std::string, float>& out) {
  if (!json::is_object(v)) return std::unexpected(json::Error::invalid_type(v, "a map"));
  // Clearing first means parameters already in the map do not survive beside the loaded ones.
  out.clear();
  return json::for_each_member(v, [&](std::string_view key, const json::Node& x) -> json::Status {
    if (json::is_null(x)) return {};
    float f = 0.0f;
    if (auto s = json::read(x, f); !s) {
      if (!s.error().beyond_f32()) return s;
      // The erase matters when a key comes twice: 0.5 followed by 1e39 leaves no value, whereas
      // 0.5 followed by null keeps 0.5.
      out.erase(std::string(key));
      return {};
    }
    out.insert_or_assign(std::string(key), f);
    return {};
  });
}

}  // namespace

json::Status read(const json::Node& v, Insert& out) {
  json::RecordReader r(v, "Insert", 7);
  // The text is read into a local and wrapped in a Cow only once the whole record has been
  // accepted, so a failed read leaves out.state untouched.
  std::optional<std::string> state;
  r.req("plugin", out.plugin);
  r.with("params", false, [&](const json::Node& x) { return read_params(x, out.params); });
  r.opt("bypass", out.bypass, false);
  r.opt("active", out.active, true);
  r.opt("preset", out.preset, std::string());
  r.req("state", state);
  r.req("sample", out.sample);
  if (auto s = r.status(); !s) return s;
  if (state) out.state = Cow<std::string>(std::move(*state));
  else out.state.reset();
  return {};
}

void write(json::Writer& w, const Insert& i) {
  w.begin_object();
  w.field("plugin", i.plugin);
  w.key("params");
  w.begin_object();
  // The map is sorted by id, so equal parameter sets come out in the same order. A value that is
  // not finite is skipped, not replaced, as no neutral value is known for a plug-in's parameter.
  for (const auto& [k, x] : i.params) {
    if (!std::isfinite(x)) continue;
    w.field(k, x);
  }
  w.end_object();
  w.field("bypass", i.bypass);
  w.field("active", i.active);
  w.field("preset", i.preset);
  if (i.state) {
    // The first star opens the optional and the second the Cow. The text is already base64 and is
    // written as it stands.
    w.field("state", **i.state);
  }
  if (i.sample) {
    w.field("sample", i.sample->value);
  }
  w.end_object();
}

// ---------------------------------------------------------------------------
// Send.

json::Status read(const json::Node& v, SendSlot& out) {
  // Where follow_main_pan is absent it reads as true, matching the field's initial value. Level
  // and pan are taken as found and clamped later by Mixer::sanitize.
  json::RecordReader r(v, "SendSlot", 7);
  r.req("target", out.target)
      .req("level_db", out.level_db)
      .req("pan", out.pan)
      .req("mute", out.mute)
      .req("pre_fader", out.pre_fader)
      .opt("follow_main_pan", out.follow_main_pan, true)
      .req("surround", out.surround);
  return r.status();
}

void write(json::Writer& w, const SendSlot& s) {
  w.begin_object();
  w.field("target", s.target);
  // The fallback is the repair's -144 dB, not the field's initial 0 dB, so a level of NaN is not
  // saved as a send at full level.
  write_f32(w, "level_db", s.level_db, -144.0f);
  write_f32(w, "pan", s.pan, 0.0f);
  w.field("mute", s.mute);
  w.field("pre_fader", s.pre_fader);
  w.field("follow_main_pan", s.follow_main_pan);
  w.field("surround", s.surround);
  w.end_object();
}

// ---------------------------------------------------------------------------
// Strip.

json::Status read(const json::Node& v, Mixer& out) {
  // The insert and send lists keep the length found in the file. Code that indexes slots up to
  // kInsertSlots or kSendSlots needs sanitize to have run first.
  json::RecordReader r(v, "Mixer", 16);
  r.req("volume_db", out.volume_db)
      .req("pan", out.pan)
      .req("mute", out.mute)
      .req("solo", out.solo)
      .opt("solo_safe", out.solo_safe, false)
      .opt("record_arm", out.record_arm, false)
      .opt("input_monitor", out.input_monitor, false)
      .opt("phase_invert", out.phase_invert, false)
      .req("input", out.input)
      .req("output", out.output)
      .req("inserts", out.inserts)
      .req("sends", out.sends)
      .req("automation_mode", out.automation_mode)
      .opt("trim_db", out.trim_db, 0.0f)
      .req("vca", out.vca)
      .req("surround", out.surround);
  return r.status();
}

void write(json::Writer& w, const Mixer& m) {
  w.begin_object();
  write_f32(w, "volume_db", m.volume_db, 0.0f);
  w.key("pan");
  w.begin_array();
  // A bad pan is replaced and not skipped, because the place in the array tells which knob it
  // belongs to: [NaN, 1] is written as [0, 1].
  for (float p : m.pan) w.f32(std::isfinite(p) ? p : 0.0f);
  w.end_array();
  w.field("mute", m.mute);
  w.field("solo", m.solo);
  w.field("solo_safe", m.solo_safe);
  w.field("record_arm", m.record_arm);
  w.field("input_monitor", m.input_monitor);
  w.field("phase_invert", m.phase_invert);
  w.field("input", m.input);
  w.field("output", m.output);
  w.field("inserts", m.inserts);
  w.field("sends", m.sends);
  w.field("automation_mode", m.automation_mode);
  write_f32(w, "trim_db", m.trim_db, 0.0f);
  w.field("vca", m.vca);
  w.field("surround", m.surround);
  w.end_object();
}

// ---------------------------------------------------------------------------
// Buses and output paths.

json::Status read(const json::Node& v, Bus& out) {
  // Neither the uniqueness of the id nor that of the name is checked here.
  json::RecordReader r(v, "Bus", 3);
  r.req("id", out.id).req("name", out.name).req("format", out.format);
  return r.status();
}

void write(json::Writer& w, const Bus& b) {
  w.begin_object();
  w.field("id", b.id.value);
  w.field("name", b.name);
  w.field("format", b.format);
  w.end_object();
}

json::Status read(const json::Node& v, OutputPath& out) {
  json::RecordReader r(v, "OutputPath", 3);
  // first_channel counts from 0, so a stereo path on the device's third and fourth channels is
  // stored as 2.
  r.req("name", out.name).req("first_channel", out.first_channel).req("format", out.format);
  return r.status();
}

void write(json::Writer& w, const OutputPath& o) {
  w.begin_object();
  w.field("name", o.name);
  w.field("first_channel", o.first_channel);
  w.field("format", o.format);
  w.end_object();
}

}  // namespace zadoziv::mixer
