#pragma once
// The channel strip of a track (`Mixer`) with its inserts, sends and surround position;
// the routes between strips, buses and hardware; the session's buses and output paths.

#include "base/cow.hpp"
#include "base/json.hpp"
#include "model/automation.hpp"
#include "model/channel_format.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zadoziv::mixer {

// Where a signal comes from or goes to.
class Route {
 public:
  enum class Kind : std::uint8_t { None, Main, Bus, Hardware };

  Route() = default;  // None
  static Route none() { return Route(); }
  static Route main() { return Route(Kind::Main, ids::BusId{}, {}); }
  static Route bus(ids::BusId id) { return Route(Kind::Bus, id, {}); }
  static Route hardware(std::string name) { return Route(Kind::Hardware, ids::BusId{}, std::move(name)); }

  Kind kind() const { return kind_; }
  // The bus of a Bus route (0 otherwise); the name of a Hardware route (empty otherwise).
  ids::BusId bus_id() const { return bus_; }
  const std::string& hardware_name() const { return name_; }

  friend bool operator==(const Route&, const Route&) = default;

 private:
  Route(Kind k, ids::BusId b, std::string n) : kind_(k), bus_(b), name_(std::move(n)) {}
  Kind kind_ = Kind::None;
  ids::BusId bus_{};
  std::string name_;
};

// A surround panner position. Defaults: front centre at ear level, no spread, full use
// of the centre speaker, nothing to the low-frequency channel.
struct SurroundPan {
  float x = 0.0f;           // -1 left .. 1 right
  float y = 1.0f;           // -1 rear .. 1 front
  float z = 0.0f;           // 0 ear level .. 1 top
  float divergence = 0.0f;  // 0 .. 1
  float center = 100.0f;    // percent, 0 .. 100
  float lfe_db = -144.0f;   // -144 .. 12 dB

  // Values that are not finite take their defaults (z and divergence 0, lfe -144 dB),
  // then each is clamped to its range.
  void sanitize();
  friend bool operator==(const SurroundPan&, const SurroundPan&) = default;
};

// One plug-in slot.
struct Insert {
  std::string plugin;                  // plug-in identifier
  std::map<std::string, float> params; // parameter values by id, in byte order of the ids
  bool bypass = false;
  bool active = true;
  std::string preset;                  // name of the preset shown
  // The saved state as base64 text, shared between copies of the session until changed
  // (a state can be large and a strip is copied on every edit of its track).
  std::optional<Cow<std::string>> state;
  std::optional<ids::SourceId> sample; // the sampler's source

  // A new insert for a plug-in: no values, active, preset "<factory default>".
  static Insert make(std::string plugin_id);
  // Stores a plug-in state as base64 text; an empty state removes it.
  void set_state_bytes(std::span<const std::uint8_t> bytes);

  friend bool operator==(const Insert&, const Insert&) = default;
};

// One send.
struct SendSlot {
  Route target;
  float level_db = 0.0f;  // -144 .. 12
  float pan = 0.0f;       // -1 .. 1
  bool mute = false;
  bool pre_fader = false;
  bool follow_main_pan = true;
  std::optional<SurroundPan> surround;

  friend bool operator==(const SendSlot&, const SendSlot&) = default;
};

inline constexpr std::size_t kInsertSlots = 10;
inline constexpr std::size_t kSendSlots = 10;

// The channel strip of one track.
struct Mixer {
  float volume_db = 0.0f;  // -144 .. 12
  std::vector<float> pan;  // one position per pan knob, -1 .. 1
  bool mute = false;
  bool solo = false;
  bool solo_safe = false;
  bool record_arm = false;
  bool input_monitor = false;
  bool phase_invert = false;
  Route input;
  Route output;
  std::vector<std::optional<Insert>> inserts;  // ten slots after repair
  std::vector<std::optional<SendSlot>> sends;  // ten slots after repair
  automation::AutomationMode automation_mode = automation::AutomationMode::Read;
  float trim_db = 0.0f;  // -144 .. 24
  std::optional<ids::TrackId> vca;
  std::optional<SurroundPan> surround;

  // A new strip: 0 dB, switches off, input None, output Main, ten empty insert and send
  // slots, mode Read; pan [0] for Mono, [-1, 1] for Stereo, none for other layouts.
  static Mixer make(ChannelFormat format);
  // The repair of a loaded strip: levels and pans made finite and clamped, exactly ten
  // insert and send slots, surround positions repaired. Never fails.
  void sanitize();

  friend bool operator==(const Mixer&, const Mixer&) = default;
};

// An internal bus.
struct Bus {
  ids::BusId id;
  std::string name;
  ChannelFormat format;
  friend bool operator==(const Bus&, const Bus&) = default;
};

// A hardware output path.
struct OutputPath {
  std::string name;
  std::uint16_t first_channel = 0;  // device channel it begins on, from 0
  ChannelFormat format;
  friend bool operator==(const OutputPath&, const OutputPath&) = default;
};

// JSON forms. A float that is not finite has no JSON form; the writers put the value the
// repair would give it (level 0 dB, send level -144 dB, pan 0, the surround defaults)
// and leave a non-finite parameter value out of "params".
json::Status read(const json::Node& v, Route& out);
void write(json::Writer& w, const Route& r);
json::Status read(const json::Node& v, SurroundPan& out);
void write(json::Writer& w, const SurroundPan& s);
json::Status read(const json::Node& v, Insert& out);
void write(json::Writer& w, const Insert& i);
json::Status read(const json::Node& v, SendSlot& out);
void write(json::Writer& w, const SendSlot& s);
json::Status read(const json::Node& v, Mixer& out);
void write(json::Writer& w, const Mixer& m);
json::Status read(const json::Node& v, Bus& out);
void write(json::Writer& w, const Bus& b);
json::Status read(const json::Node& v, OutputPath& out);
void write(json::Writer& w, const OutputPath& o);

}  // namespace zadoziv::mixer
