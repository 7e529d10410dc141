// Generators of the setup rows: option switches, destructive-punch preparation, engine,
// disk, peripheral, I/O, position, offset, click, shortcut, MIDI and transcription
// settings, and the import of tracks from another session file.

#include "support/cmd_generators.hpp"

#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace zadoziv::testing {

namespace {

using json::Value;

// Builds a list of random command makers, each returning a command id with a parameter object that
// mixes plausible values, odd ones and left-out members. The helpers form one pipeline: number,
// some_track or any_of makes a value, maybe turns it into null on half of its calls, and object
// drops the nulls. All randomness comes from the Rng passed in, so adding or reordering a draw
// changes every later one for the same seed. The Engine is only read, to name tracks of its
// current session.
template <std::size_t N>
std::string_view any_of(Rng& rng, const std::array<std::string_view, N>& values) {
  return pick(rng, std::span<const std::string_view>(values));
}

// A track by name or id of the session, an unknown name, or junk.
Value some_track(Rng& rng, const Engine& engine) {
  const auto& tracks = engine.session().tracks;
  // Both ends of uniform are included, as the index draw below relies on, so there are five
  // outcomes: 0 is the unknown name, 1 is junk, and 2 to 4 give a real track.
  switch (uniform(rng, 0, 4)) {
    case 0: return "Nowhere";
    case 1: return junk(rng);
    default:
      // With no tracks the upper bound below would be -1, under the lower bound 0, so an empty
      // session falls back to the unknown name.
      if (tracks.empty()) return "Nowhere";
      const auto& t = tracks[static_cast<std::size_t>(uniform(rng, 0, static_cast<std::int64_t>(tracks.size()) - 1))];
      // Both branches are wrapped in Value because the id and the name differ in type and a
      // conditional expression needs a common one.
      return coin(rng) ? Value(t->id.value) : Value(t->name);
  }
}

// A number, often out of range, or junk.
Value number(Rng& rng, double lo, double hi) {
  // One draw in four is junk, one is a whole number from a widened range, and two are reals
  // between lo and hi.
  switch (uniform(rng, 0, 3)) {
    case 0: return junk(rng);
    // Doubling the bounds and going one further lets integers fall outside the range: lo -80 and
    // hi 20 give -161 to 41. This widens downwards only while lo is zero or less, as it is for
    // each caller here; a lo of 10 would start at 19.
    case 1: return uniform(rng, static_cast<std::int64_t>(lo) * 2 - 1, static_cast<std::int64_t>(hi) * 2 + 1);
    default: return uniform_real(rng, lo, hi);
  }
}

// The argument is built before the coin is tossed, so its random draws are used up even when the
// result is null.
Value maybe(Rng& rng, Value v) { return coin(rng) ? std::move(v) : Value(); }

// An object with the members whose values are not null.
Value object(std::initializer_list<std::pair<const char*, Value>> members) {
  Value out = Value::object();
  // Null is the mark for leaving a member out, so no top-level null can be sent through here; a
  // junk value that happens to be null is dropped as well.
  for (const auto& [k, v] : members)
    if (!v.is_null()) out[k] = v;
  return out;
}

}  // namespace

// The returned generators outlive this call, so they must not refer to its locals: the tables are
// static, which also lets the lambdas use them without a capture, and the path is moved into the
// one lambda that needs it.
std::vector<Generator> setup_settings_generators(std::string import_path) {
  static constexpr std::array<std::string_view, 10> kToggles{
      "options.destructive_punch", "options.transport_online", "options.dynamic_transport",
      "options.marker_target_follows_selection", "options.midi_thru", "options.auto_spot_clips",
      "options.keyboard_lock", "options.calibration_mode", "options.midi_live_mode",
      "options.low_latency_monitoring"};
  // The same pool feeds "name" and "new_name", so a rename can ask for the name it starts from, or
  // for one that differs only in case.
  static constexpr std::array<std::string_view, 5> kNames{"FX", "fx", " Verb ", "Out 1-2", ""};
  static constexpr std::array<std::string_view, 9> kActions{
      "list", "create_bus", "rename_bus", "delete_bus", "create_output", "rename_output", "delete_output", "LIST", "x"};
  static constexpr std::array<std::string_view, 6> kFormats{"stereo", "Mono", "5.1", "nine", "7.1.4", "Quad"};
  static constexpr std::array<std::string_view, 6> kTimecodes{"01:00:00:00", "00:00:10:12", "1:2", "10;00",
                                                              "x", "-00:00:01:00"};
  static constexpr std::array<std::string_view, 7> kFeet{"12+08", " 3 + 15", "0+0", "12+16", "1208", "+1", "5+-1"};
  static constexpr std::array<std::string_view, 9> kKinds{"notes", "pitch_bend", "mono_aftertouch", "poly_aftertouch",
                                                          "program", "cc", "sysex", "realtime", "SYSEX"};
  static constexpr std::array<std::string_view, 5> kDevices{"Keys", " Pads=2 ", "A|B", "   ", "Keys"};

  std::vector<Generator> out;
  out.push_back([](Rng& rng, const Engine&) {
    Value p = Value::object();
    // Half of the calls send no value, a quarter a boolean and a quarter junk.
    if (coin(rng)) p["value"] = coin(rng) ? Value(coin(rng)) : junk(rng);
    return GeneratedCommand{std::string(any_of(rng, kToggles)), p};
  });
  out.push_back([](Rng& rng, const Engine& e) {
    Value p = Value::object();
    // The two members exclude each other: a third of the calls name one track, a third send a
    // pair, which may be the same track twice, and a third send neither.
    if (uniform(rng, 0, 2) == 0) p["track"] = some_track(rng, e);
    else if (coin(rng)) p["tracks"] = Value::array({some_track(rng, e), some_track(rng, e)});
    return GeneratedCommand{"options.prepare_dpe_tracks", p};
  });
  out.push_back([](Rng& rng, const Engine&) {
    // Braced initializers are evaluated left to right, so the coin for the id is tossed before the
    // members make their draws.
    return GeneratedCommand{coin(rng) ? "setup.hardware" : "setup.playback_engine",
                            object({{"buffer_size", maybe(rng, number(rng, 0, 9000))},
                                    {"device", maybe(rng, coin(rng) ? Value("Built-in") : Value(" "))},
                                    {"delay_compensation", maybe(rng, coin(rng) ? Value(coin(rng)) : junk(rng))}})};
  });
  out.push_back([](Rng& rng, const Engine& e) {
    return GeneratedCommand{"setup.disk_allocation",
                            object({{"track", maybe(rng, some_track(rng, e))},
                                    {"path", maybe(rng, coin(rng) ? Value("/rec/here") : junk(rng))}})};
  });
  out.push_back([](Rng& rng, const Engine&) {
    Value settings = Value::object();
    settings[coin(rng) ? "sync lock!" : "hui"] = coin(rng) ? Value(coin(rng)) : number(rng, -5, 5);
    settings["mode"] = coin(rng) ? Value("fast") : Value(" ");
    return GeneratedCommand{"setup.peripherals", object({{"settings", maybe(rng, settings)}})};
  });
  out.push_back([](Rng& rng, const Engine&) {
    // The members are drawn without regard to the action, so "create_bus" may come without a name
    // and "list" with a full set.
    return GeneratedCommand{
        "setup.io", object({{"action", maybe(rng, Value(any_of(rng, kActions)))},
                            {"name", maybe(rng, Value(any_of(rng, kNames)))},
                            {"new_name", maybe(rng, Value(any_of(rng, kNames)))},
                            {"format", maybe(rng, Value(any_of(rng, kFormats)))},
                            {"first_channel", maybe(rng, number(rng, -2, 1100))}})};
  });
  out.push_back([](Rng& rng, const Engine&) {
    return GeneratedCommand{"setup.current_timecode",
                            object({{"timecode", maybe(rng, coin(rng) ? Value(any_of(rng, kTimecodes)) : junk(rng))}})};
  });
  out.push_back([](Rng& rng, const Engine&) {
    return GeneratedCommand{"setup.current_feet_frames",
                            object({{"feet_frames", maybe(rng, coin(rng) ? Value(any_of(rng, kFeet)) : junk(rng))}})};
  });
  out.push_back([](Rng& rng, const Engine&) {
    return GeneratedCommand{coin(rng) ? "setup.external_timecode_offset" : "setup.video_sync_offset",
                            object({{"frames", maybe(rng, number(rng, -20'000, 20'000))},
                                    {"samples", maybe(rng, number(rng, -1e9, 1e9))}})};
  });
  out.push_back([](Rng& rng, const Engine&) {
    return GeneratedCommand{"setup.click_countoff",
                            object({{"volume_db", maybe(rng, number(rng, -80, 20))},
                                    {"accent_note", maybe(rng, number(rng, -1, 130))},
                                    {"normal_velocity", maybe(rng, number(rng, -1, 130))},
                                    {"countoff", maybe(rng, coin(rng) ? Value(coin(rng)) : junk(rng))},
                                    {"countoff_bars", maybe(rng, number(rng, 0, 20))},
                                    {"only_during_record", maybe(rng, Value(coin(rng)))}})};
  });
  out.push_back([](Rng& rng, const Engine&) {
    static constexpr std::array<std::string_view, 4> kFilters{"", "IMPORT", "zoom", "nothing at all"};
    return GeneratedCommand{"setup.keyboard_shortcuts",
                            object({{"filter", maybe(rng, coin(rng) ? Value(any_of(rng, kFilters)) : junk(rng))}})};
  });
  out.push_back([](Rng& rng, const Engine&) {
    auto list = [&] {
      Value a = Value::array();
      // The limit is drawn again on every pass, which favours short lists: at least one entry
      // comes in 3 of 4 calls, at least two in 3 of 8, and three in 3 of 32. Three is the most,
      // since i = 3 is never below a draw of at most 3.
      for (int i = 0; i < uniform(rng, 0, 3); ++i) a.push_back(coin(rng) ? Value(any_of(rng, kKinds)) : junk(rng));
      return a;
    };
    // Each call of list makes a list of its own, so one kind can stand in both members.
    return GeneratedCommand{"setup.midi_input_filter",
                            object({{"filter", maybe(rng, list())}, {"allow", maybe(rng, list())}})};
  });
  out.push_back([](Rng& rng, const Engine&) {
    auto list = [&] {
      Value a = Value::array();
      for (int i = 0; i < uniform(rng, 0, 3); ++i) a.push_back(coin(rng) ? Value(any_of(rng, kDevices)) : junk(rng));
      return a;
    };
    switch (uniform(rng, 0, 2)) {
      case 0:
        return GeneratedCommand{"setup.midi_input_devices",
                                object({{"enable", maybe(rng, list())}, {"disable", maybe(rng, list())}})};
      case 1: return GeneratedCommand{"setup.midi_studio", object({{"devices", maybe(rng, list())}})};
      default:
        return GeneratedCommand{"setup.midi_beat_clock",
                                object({{"enabled", maybe(rng, Value(coin(rng)))},
                                        {"offset", maybe(rng, number(rng, -2e7, 2e7))},
                                        {"destination", maybe(rng, coin(rng) ? Value("Port") : Value(""))}})};
    }
  });
  out.push_back([](Rng& rng, const Engine&) {
    return GeneratedCommand{"setup.transcription_settings",
                            object({{"enabled", maybe(rng, Value(coin(rng)))},
                                    {"language", maybe(rng, coin(rng) ? Value("de") : Value(" "))}})};
  });
  // The lambda owns its copy of the path, and each call copies from it, so the generator can run
  // any number of times.
  out.push_back([path = std::move(import_path)](Rng& rng, const Engine&) {
    Value p = Value::object();
    // Three draws in six use the real file, with or without a track list; the others are a missing
    // file, junk, and the real file with a track name expected not to match.
    switch (uniform(rng, 0, 5)) {
      case 0: p["path"] = "/nonexistent/other.json"; break;
      case 1: p["path"] = junk(rng); break;
      case 2: p["path"] = path; p["tracks"] = Value::array({"Nope"}); break;
      default:
        p["path"] = path;
        if (coin(rng)) p["tracks"] = Value::array({"Drums"});
    }
    return GeneratedCommand{"file.import_session_data", p};
  });
  return out;
}

}  // namespace zadoziv::testing
