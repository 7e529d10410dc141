// Generators of the query, option, transport, view, view flag, video and zoom toggle
// command lists.

#include "support/cmd_generators.hpp"

#include "commands/query.hpp"
#include "commands/view_flags.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace zadoziv::testing {

namespace {

using json::Value;

// Takes an array of any size, so the callers need not spell out the conversion to a span. The
// result is a view, so the texts must outlive it; the callers here pass static arrays of literals.
template <std::size_t N>
std::string_view one_of(Rng& rng, const std::array<std::string_view, N>& values) {
  return pick(rng, std::span<const std::string_view>(values));
}

// A position parameter: samples, {seconds}, a time text, or an unreadable value.
Value position(Rng& rng) {
  // Six forms of equal weight. Case 4 is a JSON real, unlike the whole number of case 0, so the
  // readers of a position meet both number types.
  switch (uniform(rng, 0, 5)) {
    case 0: return uniform(rng, -100'000, 5'000'000);
    case 1: return Value{{"seconds", uniform_real(rng, -2.0, 120.0)}};
    case 2: return "00:00:01.500";
    case 3: return "not a time";
    case 4: return uniform_real(rng, 0.0, 1e6);
    default: return junk(rng);
  }
}

// A boolean "value" most of the time, sometimes none or junk.
Value with_value(Rng& rng) {
  // Returns the whole parameter object, not just the value: empty on one draw in four, junk under
  // "value" on one, and a boolean on the other two.
  switch (uniform(rng, 0, 3)) {
    case 0: return Value::object();
    case 1: return Value{{"value", junk(rng)}};
    default: return Value{{"value", coin(rng)}};
  }
}

// Returns the whole parameter object for the grid and nudge commands. The seven forms have equal
// weight, and each one sends either "step" or "value", never both.
Value grid_value(Rng& rng) {
  static constexpr std::array<std::string_view, 10> kTexts{"1/16", "1 bar", "1/8t", "1/4.", "1/32 note dotted",
                                                           "1/3", "", "BAR", "1/64 triplet", "1/2 note"};
  switch (uniform(rng, 0, 6)) {
    case 0: return Value{{"step", uniform(rng, -20, 20)}};
    case 1: return Value{{"value", one_of(rng, kTexts)}};
    // The inner double braces make a nested object, so the result reads {"value": {"seconds": x}};
    // the next two cases have the same shape with other units.
    case 2: return Value{{"value", {{"seconds", uniform_real(rng, -1.0, 5000.0)}}}};
    case 3: return Value{{"value", {{"frames", uniform(rng, -5, 200'000)}}}};
    // The upper limit of five thousand million is above 4,294,967,295, so some draws do not fit in
    // 32 bits.
    case 4: return Value{{"value", {{"samples", uniform(rng, -5, 5'000'000'000)}}}};
    // The same field as case 0 but as a JSON real, to try a step that is whole in value and not in
    // type.
    case 5: return Value{{"step", 1.0}};
    default: return Value{{"value", junk(rng)}, {"lines", junk(rng)}};
  }
}

}  // namespace

std::vector<Generator> query_generators() {
  std::vector<Generator> out;
  // The ids come from the query table itself, so a row added there gets its generator without a
  // change here. The id after the loop is added by hand.
  for (const auto& row : cmd::query::specs()) out.push_back(plain(std::string(row.id)));
  out.push_back(plain("session.audio_health"));
  return out;
}

std::vector<Generator> option_generators() {
  // All the switches share one generator, so together they make up a single entry of the returned
  // list. The array is static, which lets the lambda use it without a capture.
  static constexpr std::array<std::string_view, 19> kSwitches{
      "options.loop_record",       "options.rudevavivu",         "options.pre_post_roll",
      "options.loop_playback",     "options.link_timeline_edit", "options.link_track_edit",
      "options.insertion_follows_playback", "options.tab_to_transient", "options.mirrored_midi",
      "options.automation_follows_edit",    "options.markers_follow_edit", "options.layered_editing",
      "options.click",             "options.countoff",           "options.midi_merge",
      "options.pre_fader_metering", "options.delay_compensation", "options.destructive_record",
      "options.razerazazu"};
  std::vector<Generator> out;
  out.push_back([](Rng& rng, const Engine&) { return GeneratedCommand{std::string(one_of(rng, kSwitches)), with_value(rng)}; });
  out.push_back([](Rng& rng, const Engine&) {
    // "Page" differs from "page" only in case and "sideways" is there as an unknown mode, so the
    // lookup of the text is exercised as well as the modes.
    static constexpr std::array<std::string_view, 7> kModes{"none", "after_playback", "page", "continuous",
                                                            "center", "Page", "sideways"};
    return GeneratedCommand{"options.scrolling", Value{{"mode", one_of(rng, kModes)}}};
  });
  out.push_back([](Rng& rng, const Engine&) {
    static constexpr std::array<std::string_view, 4> kModes{"sip", "afl", "pfl", ""};
    // A stray or odd "xor" goes out with each command, since junk decides its type and value.
    return GeneratedCommand{"options.solo_mode", Value{{"mode", one_of(rng, kModes)}, {"xor", junk(rng)}}};
  });
  out.push_back([](Rng& rng, const Engine&) {
    static constexpr std::array<std::string_view, 5> kFocus{"commands", "clips", "groups", "none", "Clips"};
    return GeneratedCommand{"options.keyboard_focus",
                            coin(rng) ? Value::object() : Value{{"focus", one_of(rng, kFocus)}}};
  });
  out.push_back([](Rng& rng, const Engine&) {
    // Both roll lengths take the same field, so a coin picks the id. Braced initialisers are
    // evaluated from left to right, which fixes the order of the draws: first the id, then the
    // position.
    return GeneratedCommand{coin(rng) ? "options.pre_roll" : "options.post_roll", Value{{"length", position(rng)}}};
  });
  out.push_back([](Rng& rng, const Engine&) {
    static constexpr std::array<std::string_view, 5> kRates{"25", "29.97 drop", "23.976", "31", "59.94 Drop"};
    // Each of the four fields has its own coin, so any mix can occur, and one command in sixteen
    // is an empty object.
    Value p = Value::object();
    if (coin(rng)) p["frame_rate"] = one_of(rng, kRates);
    if (coin(rng)) {
      static constexpr std::array<std::string_view, 5> kDepths{"16", "24", "32f", "8", "24f"};
      p["bit_depth"] = coin(rng) ? Value(one_of(rng, kDepths)) : junk(rng);
    }
    if (coin(rng)) p["timecode_start"] = position(rng);
    // Gives names from "Take 1" to "Take 9", so names repeat within a longer sequence.
    if (coin(rng)) p["name"] = fmt::format("Take {}", uniform(rng, 1, 9));
    return GeneratedCommand{"setup.session", p};
  });
  out.push_back(plain("setup.preferences"));
  out.push_back(plain("setup.reset_edit_state"));
  return out;
}

std::vector<Generator> transport_generators() {
  // These commands are sent without parameters, so one generator picks among the ids and always
  // passes an empty object.
  static constexpr std::array<std::string_view, 9> kPlain{"transport.stop", "transport.toggle", "transport.record",
                                                          "transport.pause", "transport.half_speed",
                                                          "transport.play_selection", "transport.rtz",
                                                          "transport.go_to_end", "transport.status"};
  std::vector<Generator> out;
  out.push_back([](Rng& rng, const Engine&) { return GeneratedCommand{std::string(one_of(rng, kPlain)), Value::object()}; });
  out.push_back([](Rng& rng, const Engine&) {
    return GeneratedCommand{"transport.play", coin(rng) ? Value::object() : Value{{"from", position(rng)}}};
  });
  out.push_back([](Rng& rng, const Engine&) {
    // Two independent coins choose the direction and whether "seconds" is present. When present it
    // is junk half the time, else a whole number that may be negative or far beyond a usual
    // length.
    return GeneratedCommand{coin(rng) ? "transport.rewind" : "transport.fast_forward",
                            coin(rng) ? Value::object() : Value{{"seconds", coin(rng) ? junk(rng) : Value(uniform(rng, -5, 100'000))}}};
  });
  out.push_back([](Rng& rng, const Engine&) {
    // Only one command in six lacks "at"; otherwise position decides whether it can be read.
    return GeneratedCommand{"transport.locate", uniform(rng, 0, 5) == 0 ? Value::object() : Value{{"at", position(rng)}}};
  });
  return out;
}

std::vector<Generator> zoom_generators() {
  std::vector<Generator> out;
  out.push_back(plain("view.zoom_in"));
  out.push_back(plain("view.zoom_out"));
  out.push_back([](Rng& rng, const Engine&) {
    // The range includes negative factors and values close to zero, which a zoom has to refuse or
    // limit.
    Value p{{"factor", coin(rng) ? Value(uniform_real(rng, -1.0, 8.0)) : junk(rng)}};
    if (coin(rng)) p["x"] = uniform_real(rng, -100.0, 5000.0);
    return GeneratedCommand{"view.zoom_by", p};
  });
  out.push_back([](Rng& rng, const Engine&) {
    return GeneratedCommand{"view.zoom_set", Value{{"samples_per_px", coin(rng) ? Value(uniform_real(rng, 0.0, 2e6)) : junk(rng)}}};
  });
  out.push_back([](Rng& rng, const Engine&) {
    // The preset is a real number, so nearly every draw is fractional and some lie below zero.
    // "store" is always sent as a boolean, so the same command both recalls and stores presets.
    return GeneratedCommand{"view.zoom_preset", Value{{"preset", uniform_real(rng, -1.0, 7.0)}, {"store", coin(rng)}}};
  });
  out.push_back([](Rng& rng, const Engine&) {
    return GeneratedCommand{coin(rng) ? "view.zoom_to_selection" : "view.zoom_fit",
                            coin(rng) ? Value::object() : Value{{"width_px", uniform_real(rng, -10.0, 4000.0)}}};
  });
  out.push_back([](Rng& rng, const Engine&) {
    // "to" and "by_px" have separate coins: a quarter of the commands carry both, a quarter
    // neither.
    Value p = Value::object();
    if (coin(rng)) p["to"] = position(rng);
    if (coin(rng)) p["by_px"] = uniform_real(rng, -20'000.0, 20'000.0);
    return GeneratedCommand{"view.scroll", p};
  });
  out.push_back([](Rng& rng, const Engine&) {
    Value p = Value::object();
    // Here the two fields exclude each other: "value" half the time, "factor" a quarter of the
    // time and an empty object in the remaining quarter.
    if (coin(rng)) p["value"] = uniform_real(rng, -1.0, 100.0);
    else if (coin(rng)) p["factor"] = uniform_real(rng, 0.0, 4.0);
    return GeneratedCommand{"view.waveform_zoom", p};
  });
  return out;
}

std::vector<Generator> view_generators() {
  // The zoom generators are taken in here, which is why all_generators does not list them; naming
  // them there too would add each of them twice.
  std::vector<Generator> out = zoom_generators();
  out.push_back([](Rng& rng, const Engine&) {
    static constexpr std::array<std::string_view, 12> kRulers{"bars_beats", "min_secs", "timecode", "feet_frames",
                                                              "samples", "tempo", "meter", "markers", "key",
                                                              "chords", "markers2", "Tempo"};
    // The ruler is always a text from the list, so the junk goes only into "visible".
    Value p{{"ruler", one_of(rng, kRulers)}};
    if (coin(rng)) p["visible"] = junk(rng);
    return GeneratedCommand{"view.ruler", p};
  });
  out.push_back([](Rng& rng, const Engine&) {
    static constexpr std::array<std::string_view, 7> kFormats{"bars_beats", "min_secs", "timecode", "feet_frames",
                                                              "samples", "TIMECODE", "hours"};
    // One coin picks the counter and a second picks the format, so "format" is always present,
    // either a listed text or junk.
    return GeneratedCommand{coin(rng) ? "view.main_counter" : "view.sub_counter",
                            coin(rng) ? Value{{"format", one_of(rng, kFormats)}} : Value{{"format", junk(rng)}}};
  });
  out.push_back([](Rng& rng, const Engine&) { return GeneratedCommand{coin(rng) ? "view.grid" : "view.nudge", grid_value(rng)}; });
  out.push_back([](Rng& rng, const Engine&) { return GeneratedCommand{"view.grid_lines", with_value(rng)}; });
  return out;
}

std::vector<Generator> view_flags_generators() {
  std::vector<Generator> out;
  out.push_back([](Rng& rng, const Engine&) {
    // The rows are fetched anew for each command and held in a local, and the id is copied into a
    // string before that local goes away. New flag rows are therefore picked up without a change
    // here.
    const auto rows = cmd::view_flags::flag_rows();
    return GeneratedCommand{std::string(pick(rng, rows).id), with_value(rng)};
  });
  out.push_back([](Rng& rng, const Engine&) {
    static constexpr std::array<std::string_view, 8> kRulerRows{
        "view.ruler_timecode2", "view.ruler_markers2", "view.ruler_markers3", "view.ruler_markers4",
        "view.ruler_markers5",  "view.ruler_all_markers", "view.ruler_all", "view.ruler_minimal"};
    Value p = Value::object();
    if (coin(rng)) p["visible"] = junk(rng);
    return GeneratedCommand{std::string(one_of(rng, kRulerRows)), p};
  });
  out.push_back([](Rng& rng, const Engine&) {
    // Half the commands have no prefix, a quarter use "view.clip." and a quarter use junk.
    return GeneratedCommand{"view.flags", coin(rng) ? Value::object() : Value{{"prefix", coin(rng) ? Value("view.clip.") : junk(rng)}}};
  });
  return out;
}

std::vector<Generator> video_generators() {
  std::vector<Generator> out;
  out.push_back([](Rng& rng, const Engine&) { return GeneratedCommand{"video.online", with_value(rng)}; });
  out.push_back(plain("video.list"));
  out.push_back([](Rng& rng, const Engine& e) {
    Value p = Value::object();
    if (uniform(rng, 0, 5) != 0) p["at"] = position(rng);
    // The coin is tossed before the test for tracks, so this toss is made whether or not the
    // session has any. The test then keeps the index bound below from becoming -1.
    if (coin(rng) && !e.session().tracks.empty()) {
      const auto& tracks = e.session().tracks;
      const auto& t = tracks[static_cast<std::size_t>(uniform(rng, 0, std::ssize(tracks) - 1))];
      // The track is always one that exists, by id or by name; unknown names are not tried in this
      // generator.
      p["track"] = coin(rng) ? Value(t->id.value) : Value(t->name);
    }
    return GeneratedCommand{"video.offset", p};
  });
  return out;
}

std::vector<Generator> zoom_toggle_generators() {
  return {[](Rng& rng, const Engine&) {
    Value p = Value::object();
    if (coin(rng)) p["width_px"] = uniform_real(rng, 0.0, 3000.0);
    // Only the height can be junk; the width is a real number of zero or more whenever it is sent.
    if (coin(rng)) p["height_px"] = coin(rng) ? Value(uniform_real(rng, 0.0, 20'000.0)) : junk(rng);
    return GeneratedCommand{"view.zoom_toggle", p};
  }};
}

// Joins the lists of this file into one. The loop deduces a single function pointer type, so each
// list function named here must have the same signature without parameters. file_generators and
// instrument_generators need a folder and cannot join; mix_generators is not included either, so a
// caller who wants those adds them separately.
std::vector<Generator> all_generators() {
  std::vector<Generator> out;
  for (auto list : {query_generators, option_generators, transport_generators, view_generators,
                    view_flags_generators, video_generators, zoom_toggle_generators}) {
    // The list is kept in a named local because the move below needs the begin and end of the same
    // vector. Its elements are left moved-from, which does no harm as the local ends with the
    // iteration.
    auto more = list();
    std::move(more.begin(), more.end(), std::back_inserter(out));
  }
  return out;
}

}  // namespace zadoziv::testing
