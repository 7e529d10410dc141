// The floating panels' rules: the gutter scroll bar, the Transport sections and the Big
// Counter's size, plug-in window targets and controls, the EQ curve against scipy, and the
// preset files against python3's JSON writer.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "dsp/biquad.hpp"
#include "dsp/plugins/builtins.hpp"
#include "dsp/plugins/eq.hpp"
#include "model/session.hpp"
#include "support/support.hpp"
#include "ui/presets.hpp"
#include "ui/views/mix/plugin_menus.hpp"
#include "ui/views/windows/panels.hpp"

namespace zadoziv {
namespace {

using Value = nlohmann::json;

TEST(Panels, GutterThumbPagesAndDrag) {
  // Content that fits: no thumb, clicks do nothing.
  auto g = panels::gutter_thumb(200, 200.5f, 0, 0);
  EXPECT_FALSE(g.shown);
  EXPECT_EQ(panels::gutter_offset(g, 200, 0, false, 0, 50.0f), std::nullopt);
  // 10,000 points in 200: 200² / 10,000 = 4, raised to 20.
  g = panels::gutter_thumb(200, 10000, 0, 30);
  ASSERT_TRUE(g.shown);
  EXPECT_FLOAT_EQ(g.length, 20);
  EXPECT_FLOAT_EQ(g.top, 30);
  EXPECT_FLOAT_EQ(g.max_offset, 9800);
  // A click below the thumb: one page down; above it: one page up; on it: nothing moves.
  EXPECT_EQ(panels::gutter_offset(g, 200, 0, false, 0, 150.0f), 200.0f);
  const auto mid = panels::gutter_thumb(200, 10000, 4900, 30);
  EXPECT_EQ(panels::gutter_offset(mid, 200, 4900, false, 0, 31.0f), 4700.0f);
  EXPECT_EQ(panels::gutter_offset(mid, 200, 4900, false, 0, mid.top + 5), 4900.0f);
  // Never beyond the end.
  const auto near_end = panels::gutter_thumb(200, 10000, 9700, 30);
  EXPECT_EQ(panels::gutter_offset(near_end, 200, 9700, false, 0, 31.0f + 199), 9800.0f);
  // Dragging by the whole travel goes from the top to the very end; no input, no change.
  EXPECT_EQ(panels::gutter_offset(g, 200, 0, true, g.travel, std::nullopt), 9800.0f);
  EXPECT_EQ(panels::gutter_offset(g, 200, 0, false, 0, std::nullopt), std::nullopt);
}

TEST(Panels, TransportSectionsCounterSizeAndLabel) {
  using Flags = std::set<std::string, std::less<>>;
  struct Case {
    Flags flags;
    bool counter, expanded, midi, meters;
  };
  const Case cases[] = {
      {{"view.transport.expanded"}, true, true, true, false},
      {{}, true, false, false, false},  // an empty flag set shows the counter
      {{"waveform.peak"}, false, false, false, false},
      {{"view.transport.counters"}, true, false, false, false},
      {{"view.transport.midi_controls", "view.transport.output_meters"}, false, false, true, true},
  };
  for (const Case& c : cases) {
    const auto s = panels::transport_sections(c.flags);
    EXPECT_EQ(s.counter, c.counter);
    EXPECT_EQ(s.expanded, c.expanded);
    EXPECT_EQ(s.midi_controls, c.midi);
    EXPECT_EQ(s.output_meters, c.meters);
  }
  EXPECT_FLOAT_EQ(panels::big_counter_size(60), 36);
  EXPECT_FLOAT_EQ(panels::big_counter_size(20), 20);
  EXPECT_FLOAT_EQ(panels::big_counter_size(300), 120);
  EXPECT_EQ(panels::tempo_meter_label(120, 4, 4), "\u2669 = 120.00   4/4");
}

TEST(Panels, PluginWindowTargets) {
  session::Session s = session::Session::make("Song", 48000);
  const auto audio = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat{mixer::ChannelFormat::Kind::Stereo},
                                  std::string_view("Audio 1"));
  const auto inst = *s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat{mixer::ChannelFormat::Kind::Stereo},
                                 std::string_view("Keys"));
  auto& a = s.tracks[*s.track_index(audio)].mut();
  a.mixer.inserts[2] = mixer::Insert::make("eq_7band");
  a.mixer.inserts[3] = mixer::Insert::make("vst3:gone");
  s.tracks[*s.track_index(inst)].mut().instrument = mixer::Insert::make("eq_7band");
  const panels::Describe describe = &mix_window::describe;

  // The same plug-in in slot c and in an instrument slot: two titles.
  const auto c = panels::plugin_target(s, audio.value, 2, describe);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->title, "Audio 1 \u00b7 c \u00b7 EQ 7-Band");
  const auto i = panels::plugin_target(s, inst.value, panels::kInstrument, describe);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->title, "Keys \u00b7 instrument \u00b7 EQ 7-Band");
  // Dropped: an empty slot, a slot past the ten, a missing description, a deleted track,
  // a track without an instrument.
  EXPECT_FALSE(panels::plugin_target(s, audio.value, 0, describe));
  EXPECT_FALSE(panels::plugin_target(s, audio.value, 10, describe));
  EXPECT_FALSE(panels::plugin_target(s, audio.value, 3, describe));
  EXPECT_FALSE(panels::plugin_target(s, 999999, 2, describe));
  EXPECT_FALSE(panels::plugin_target(s, audio.value, panels::kInstrument, describe));

  EXPECT_TRUE(panels::hosted("clap:x"));
  EXPECT_TRUE(panels::hosted("au:aufx:abcd:Manu"));
  EXPECT_FALSE(panels::hosted("eq_7band"));
}

TEST(Panels, ChoicesSlidersAndMergeKeys) {
  const std::tuple<float, std::size_t, std::optional<std::size_t>> choices[] = {
      {2.5f, 4, 3}, {-0.4f, 4, 0}, {9, 4, std::nullopt}, {3.49f, 4, 3}, {3.5f, 4, std::nullopt},
      {std::nanf(""), 4, 0}, {0, 0, std::nullopt}, {-7, 2, 0},
  };
  for (const auto& [v, n, want] : choices) EXPECT_EQ(panels::choice_index(v, n), want) << v << " of " << n;

  auto p = dsp::param("x", "X", 0, 10, 1, dsp::Unit::None, dsp::Taper::Log);
  EXPECT_FALSE(panels::log_slider(p));
  p.min = 20, p.max = 20000;
  EXPECT_TRUE(panels::log_slider(p));
  p.taper = dsp::Taper::Linear;
  EXPECT_FALSE(panels::log_slider(p));

  EXPECT_FALSE(panels::param_changed(1.0f, 1.0f + 1e-7f));
  EXPECT_TRUE(panels::param_changed(1.0f, 1.0f + 3e-7f));

  auto m = panels::param_command(7, 2, "gain", 0.707f);
  EXPECT_EQ(m.key, "param:7:2:gain");
  EXPECT_EQ(m.id + " " + m.params.value().dump(),
            R"(mix.insert_param {"track":7,"slot":2,"param":"gain","value":0.7070000171661377})");
  m = panels::param_command(7, panels::kInstrument, "attack", std::numeric_limits<float>::infinity());
  EXPECT_EQ(m.key, "instrument_param:7:attack");
  EXPECT_EQ(m.id + " " + m.params.value().dump(), R"(mix.instrument_param {"track":7,"param":"attack","value":null})");
}

// python3 with the script given, reading the input from a file: its output as JSON.
Value python(const std::string& script, const Value& input) {
  const auto dir = testing::scratch_dir("panels_oracle");
  testing::write_text(dir / "script.py", script);
  testing::write_text(dir / "in.json", input.dump());
  const auto r = testing::run(fmt::format("/usr/bin/python3 {} < {}", (dir / "script.py").string(), (dir / "in.json").string()));
  EXPECT_EQ(r.status, 0) << r.err;
  return Value::parse(r.out);
}

TEST(Panels, EqCurveFollowsScipy) {
  namespace eq = dsp::plugins::eq;
  const auto freqs = panels::curve_frequencies();
  ASSERT_EQ(freqs.size(), 160u);
  EXPECT_FLOAT_EQ(freqs.front(), 20);
  EXPECT_NEAR(freqs.back(), 20000, 0.01);

  struct Case {
    std::string plugin;
    std::map<std::string, float> params;
  };
  const std::vector<Case> cases = {
      {"eq_7band", {}},
      {"eq_7band", {{"low_mid_gain", 9}, {"high_shelf_gain", -6}, {"hpf_on", 1}, {"input_gain", 3}}},
      {"eq_1band", {{"gain", 12}, {"freq", 500}, {"q", 2}, {"output_gain", -4}}},
      {"eq_1band", {{"type", 2}, {"gain", 24}, {"output_gain", 24}}},
  };
  Value in = Value::array();
  std::vector<std::vector<float>> curves;
  for (const Case& c : cases) {
    curves.push_back(panels::eq_magnitudes(c.plugin, c.params));
    const auto& infos = c.plugin == "eq_7band" ? eq::EQ7_PARAMS : eq::EQ1_PARAMS;
    std::vector<float> values;
    float gain = 0;
    for (const auto& p : infos) {
      values.push_back(c.params.contains(p.id) ? p.clamp(c.params.at(p.id)) : p.default_value);
      if (p.id == "input_gain" || p.id == "output_gain") gain += values.back();
    }
    std::array<dsp::biquad::Coeffs, eq::MAX_STAGES> stages{};
    const std::size_t n = (c.plugin == "eq_7band" ? eq::eq7_response : eq::eq1_response)(values, 48000, stages);
    Value sos = Value::array();
    for (std::size_t i = 0; i < n; ++i) sos.push_back({stages[i].b0, stages[i].b1, stages[i].b2, 1.0, stages[i].a1, stages[i].a2});
    in.push_back({{"sos", sos}, {"gain", gain}});
  }
  Value req = {{"cases", in}, {"freqs", freqs}};
  const Value out = python(testing::read_text(std::filesystem::path(ZADOZIV_MIX_TEST_DIR) / "eq_oracle.py"), req);
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t c = 0; c < cases.size(); ++c)
    for (std::size_t k = 0; k < 160; ++k) EXPECT_NEAR(curves[c][k], out[c][k].get<double>(), 0.01) << c << " " << k;

  // Defaults: a flat line on the centre guide; a boost beyond +18 dB clipped at the top.
  const gui::Rect box{{0, 0}, {318, 110}};
  for (const auto& pt : panels::eq_curve(curves[0], box)) EXPECT_NEAR(pt.y, 55, 1e-3);
  const auto loud = panels::eq_curve(curves[3], box);
  EXPECT_FLOAT_EQ(std::ranges::min(loud, {}, &gui::Vec2::y).y, 0);
  EXPECT_FLOAT_EQ(loud.back().x, 318);
}

constexpr const char* kPresetOracle = R"(
import json, sys
import numpy as np
data = json.load(sys.stdin)
out = []
for case in data:
    params = {k: (None if v is None else float(np.float32(v))) for k, v in case["params"].items()}
    doc = {"plugin": case["plugin"], "params": params, "format": "zadoziv-plugin-preset"}
    out.append(json.dumps(doc, sort_keys=True, separators=(',', ':')))
print(json.dumps(out))
)";

TEST(Panels, PresetFileBytesMatchPython) {
  const std::vector<std::pair<std::string, std::map<std::string, float>>> cases = {
      {"eq_7band", {{"high_shelf_q", 0.707f}, {"Zeta", 1e-5f}, {"alpha", 20000}, {"b", -3.25f}, {"c", 1.0f / 3}}},
      {"vst3:com.maker/Plug", {}},
      {"au:aufx:abcd:Manu", {{"x", 123456.789f}, {"\u00e9t\u00e9", 0.1f}}},
  };
  Value in = Value::array();
  for (const auto& [plugin, params] : cases) {
    Value p = Value::object();
    for (const auto& [k, v] : params) p[k] = static_cast<double>(v);
    in.push_back({{"plugin", plugin}, {"params", p}});
  }
  const Value out = python(kPresetOracle, in);
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(panels::preset_document(cases[i].first, cases[i].second), out[i].get<std::string>());
  EXPECT_EQ(panels::preset_document("eq_1band", {{"gain", std::numeric_limits<float>::quiet_NaN()}}),
            R"({"format":"zadoziv-plugin-preset","params":{"gain":null},"plugin":"eq_1band"})");
}

TEST(Panels, PresetFolderNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"vst3:com.x/y", "vst3_com.x_y"}, {"au:aufx:abcd:Manu", "au_aufx_abcd_Manu"}, {"eq_7band", "eq_7band"},
      {"My Synth-2.0", "My_Synth-2.0"}, {"\xc3\x84rger/Test", "_rger_Test"},        {"", ""},
      {"a\xff" "b", "a_b"},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(ui::preset_folder_name(key), name) << key;
}

TEST(Panels, PresetLoadingAndNaming) {
  const dsp::PluginInfo* eq7 = dsp::plugin_info("eq_7band");
  const dsp::PluginInfo* comp = dsp::plugin_info("compressor");
  ASSERT_TRUE(eq7 && comp);
  // Only "params" counts: known ids with finite numbers, unchanged.
  auto v = panels::preset_values(R"({"format":"other","plugin":"x","params":{"input_gain":0.7070000171661377,
      "nope":1,"output_gain":"3","high_shelf_q":null,"lpf_on":true}})", *eq7);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 1u);
  EXPECT_EQ((*v)[0].first, "input_gain");
  EXPECT_EQ((*v)[0].second, 0.7070000171661377);
  // A 7-band preset in the compressor's folder: nothing shared, the command still runs.
  v = panels::preset_values(panels::preset_document("eq_7band", {{"input_gain", 2}}), *comp);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->empty());
  // No "params" object: no values; not JSON: none (no command).
  EXPECT_TRUE(panels::preset_values(R"({"params":[1,2]})", *eq7)->empty());
  EXPECT_TRUE(panels::preset_values("[]", *eq7)->empty());
  EXPECT_FALSE(panels::preset_values("{\"params\":", *eq7));

  EXPECT_EQ(panels::preset_params(3, 2, *v, "warm").value().dump(),
            R"({"track":3,"slot":2,"params":{},"preset":"warm"})");
  const auto factory = panels::factory_params(3, 2, *eq7).value();
  EXPECT_EQ(factory["preset"], "<factory default>");
  EXPECT_EQ(factory["params"].size(), eq7->params.size());

  // Presets only: "{name}.json" entries, not hidden (a save cut short leaves
  // ".{name}.json.tmp"), with a UTF-8 name; in byte order; a missing folder gives none.
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"warm.json", "warm"}, {"a.b.json", "a.b"}, {".Warm.json.tmp", {}}, {".x.json", {}}, {"notes.txt", {}},
      {"plain", {}},         {".json", {}},       {"x.JSON", {}},         {"bad\xff.json", {}}};
  for (const auto& [entry, name] : names) EXPECT_EQ(panels::preset_name(entry), name) << entry;
  const auto dir = testing::scratch_dir("preset_names");
  for (const char* f : {"warm.json", "warm.txt", "Zed.json", "alpha.json", ".alpha.json.tmp"}) testing::write_text(dir / f, "{}");
  std::filesystem::create_directory(dir / "folder.d");
  EXPECT_EQ(panels::preset_names(dir), (std::vector<std::string>{"Zed", "alpha", "warm"}));
  EXPECT_TRUE(panels::preset_names(dir / "missing").empty());

  // Reading one: a FIFO, a folder or a link to /dev/zero under a preset's name is
  // refused at once with its reason, as is a file past the limit or one that is not JSON.
  testing::write_text(dir / "gain.json", panels::preset_document("eq_7band", {{"input_gain", 2}}));
  EXPECT_EQ(panels::read_preset(dir / "gain.json", *eq7)->size(), 1u);
  for (const auto& n : testing::not_files(dir / "odd", ".json"))
    EXPECT_EQ(panels::read_preset(n.path, *eq7).error(), "not a regular file") << n.kind;
  testing::write_text(dir / "half.json", "{\"params\":");
  EXPECT_EQ(panels::read_preset(dir / "half.json", *eq7).error(), "not a preset file");
  EXPECT_EQ(panels::read_preset(dir / "missing.json", *eq7).error(), "No such file or directory");
  std::filesystem::resize_file(dir / "gain.json", panels::kPresetFileLimit + 1);
  EXPECT_EQ(panels::read_preset(dir / "gain.json", *eq7).error(), "larger than 4194304 bytes");
}

TEST(Panels, SavingPresets) {
  const auto root = testing::scratch_dir("preset_save") / "Presets";
  std::filesystem::remove_all(root);
  // An empty name: "untitled", in a folder made with its parents.
  auto s = panels::save_preset(root, "vst3:com.x/y", "", {{"gain", 0.5f}});
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.name, "untitled");
  const auto file = root / "vst3_com.x_y" / "untitled.json";
  EXPECT_EQ(testing::read_text(file), R"({"format":"zadoziv-plugin-preset","params":{"gain":0.5},"plugin":"vst3:com.x/y"})");
  // The same name again replaces the file silently; no temporary file is left.
  s = panels::save_preset(root, "vst3:com.x/y", "  ", {{"gain", 0.25f}});
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(testing::read_text(file), R"({"format":"zadoziv-plugin-preset","params":{"gain":0.25},"plugin":"vst3:com.x/y"})");
  EXPECT_EQ(panels::preset_names(root / "vst3_com.x_y"), (std::vector<std::string>{"untitled"}));
  // A name with a path in it stays inside the folder.
  s = panels::save_preset(root, "eq_1band", "../up/and away", {});
  EXPECT_TRUE(s.ok);
  EXPECT_TRUE(std::filesystem::exists(root / "eq_1band" / (s.name + ".json"))) << s.name;
  // A folder that cannot be made: not saved.
  testing::write_text(root / "blocker", "x");
  s = panels::save_preset(root / "blocker", "eq_1band", "x", {});
  EXPECT_FALSE(s.ok);
}

}  // namespace
}  // namespace zadoziv
