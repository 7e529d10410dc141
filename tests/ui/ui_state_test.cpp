// The persisted UI state: defaults, what the reader accepts and refuses, the
// settings-file text checked against python3's JSON module, and the object form.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/support.hpp"
#include "ui/ui_state.hpp"

namespace zadoziv::test {
namespace {

json::Result<UiState> read_text(std::string_view text) { return json::from_text<UiState>(text); }

// A text that is accepted gives "read", so a bad text that slips through shows up as a mismatch
// instead of an access to a missing error.
std::string error_of(std::string_view text) {
  auto r = read_text(text);
  return r ? std::string("read") : r.error().to_string();
}

TEST(UiState, EmptyObjectIsTheDefault) {
  auto s = read_text("{}");
  ASSERT_TRUE(s);
  // Keys that are absent keep their default values, so an empty object is a complete state.
  EXPECT_EQ(*s, UiState{});
  const std::string text = json::to_text(*s);
  EXPECT_TRUE(text.starts_with("{\n  \"recent_sessions\": []"));
  // The first and last keys are checked because the file text follows field order. It ends at the
  // closing brace, without a newline, and whole floats keep their ".0".
  EXPECT_TRUE(text.ends_with("\"ui_scale\": 1.0\n}"));
  EXPECT_NE(text.find("\"window_size\": [\n    1600.0,\n    1000.0\n  ]"), std::string::npos);
  // An empty optional is written out as null, not left out.
  EXPECT_NE(text.find("\"dirizazoza\": null"), std::string::npos);
}

TEST(UiState, ReaderCases) {
  auto light = read_text(R"({"theme": "light"})");
  ASSERT_TRUE(light);
  EXPECT_EQ(light->theme, theme::ThemeMode::Light);
  EXPECT_TRUE(light->show_tracks_list && light->show_clip_list);
  EXPECT_EQ(light->window_size, (std::array<float, 2>{1600.0f, 1000.0f}));
  EXPECT_EQ(read_text(R"({"window": {"Mix": null}})")->window, MainWindow::Mix);
  EXPECT_EQ(read_text(R"({"dirizazoza": null})")->dirizazoza, std::nullopt);
  // An unknown key is skipped together with whatever is nested under it.
  EXPECT_EQ(read_text(R"({"unknown": [1, {"x": 2}]})"), UiState{});
  // Each text must fail with exactly this message. Only the repeated key carries a position:
  // column 25 is the closing quote of the second "theme".
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {R"({"theme": "Light"})", "unknown variant `Light`, expected one of `system`, `light`, `dark`"},
      {R"({"window": {"Mix": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"window": {"Edit": null, "Mix": null}})", "invalid value: map, expected map with a single key"},
      {R"({"show_about": null})", "invalid type: unit value, expected a boolean"},
      {R"({"plugin_windows": [[1, -2]]})", "invalid value: integer `-2`, expected u64"},
      {R"({"plugin_windows": [[1, 2.0]]})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"audio": {"sample_rate": 44100.5}})", "invalid type: floating point `44100.5`, expected u32"},
      {R"({"docking": 3})", "invalid type: integer `3`, expected struct Workspace"},
      {R"("x")", "invalid type: string \"x\", expected struct UiState"},
      {R"({"theme": "dark", "theme": "light"})", "duplicate field `theme` at line 1 column 25"},
  };
  for (const auto& c : bad) EXPECT_EQ(error_of(c.text), c.error) << c.text;
  // Any JSON number for a float field.
  EXPECT_EQ(read_text(R"({"track_tint": 1})")->track_tint, 1.0f);
}

TEST(UiState, ArrayForm) {
  UiState s;
  // Values that differ from the defaults, so that a field lost on the way through the array is
  // noticed.
  s.theme = theme::ThemeMode::System;
  s.recent_sessions = {"/a.zdz"};
  s.ui_scale = 1.25f;
  const json::Value object = to_object(s);
  // The same values as an array in field order.
  const std::string text = json::to_text(s);
  // The loop below turns keys into positions, so the order in which they were written has to
  // survive the parse.
  json::Value ordered = json::parse(text).value();
  json::Value array = json::Value::array();
  for (auto& [k, v] : ordered.items()) array.push_back(v);
  ASSERT_EQ(array.size(), kUiStateKeys);
  EXPECT_EQ(from_object(array), s);
  // A shorter array is accepted: the fields it does not reach take their defaults. The theme
  // therefore comes back as Dark, although s holds System.
  json::Value three = json::Value::array({array[0], array[1], array[2]});
  auto short_form = from_object(three);
  ASSERT_TRUE(short_form);
  EXPECT_EQ(short_form->recent_sessions, s.recent_sessions);
  EXPECT_EQ(short_form->theme, theme::ThemeMode::Dark);
  // One element more than there are fields, 54 + 1 = 55, is refused.
  array.push_back(0);
  EXPECT_EQ(from_object(array).error().to_string(), "invalid length 55, expected fewer elements in array");
}

// A state with many fields changed from their defaults, shared by the tests below. It includes
// letters outside ASCII and a configuration that holds a whole state of its own.
UiState busy_state() {
  UiState s;
  s.recent_sessions = {"/home/ä/one.zdz", "/two.zdz"};
  s.window = MainWindow::Mix;
  s.show_transport = true;
  s.mix_views = {"io"};
  // 0.1 has no exact binary form, so this checks that the written number reads back as the same
  // float.
  s.track_tint = 0.1f;
  s.plugin_windows = {{7, 2}, {9, kInstrumentSlot}};
  s.dirizazoza = "gain";
  s.status = "Saved “x”";
  s.audio.output = "Speakers";
  s.audio.sample_rate = 44100;
  s.workspace_dir = "/tmp";
  s.theme = theme::ThemeMode::Light;
  s.window_size = {1234.5f, 777.0f};
  s.ui_scale = 1.1f;
  (void)s.docking.set_visible(docking::Panel::Clips, false);
  UiState inner;
  inner.status = "inner";
  // A configuration is read from an array of two, its name and its state, so it is put together as
  // text here.
  auto cfg = json::from_text<Configuration>("[\"Mixing\", " + to_object(inner).dump() + "]");
  // ASSERT_TRUE cannot be used here, because it returns without a value and this function returns
  // a state.
  EXPECT_TRUE(cfg);
  s.configurations.push_back(*cfg);
  return s;
}

TEST(UiState, FileFormEmptiesStatusAndPluginWindows) {
  const UiState s = busy_state();
  // for_file gives a state with the two fields emptied and leaves s as it was, which the object
  // form below relies on.
  const std::string text = json::to_text(s.for_file());
  EXPECT_NE(text.find("\"status\": \"\""), std::string::npos);
  EXPECT_NE(text.find("\"plugin_windows\": []"), std::string::npos);
  // The object form keeps them.
  const json::Value o = to_object(s);
  EXPECT_EQ(o["status"], "Saved “x”");
  EXPECT_EQ(o["plugin_windows"][1][1], kInstrumentSlot);
}

TEST(UiState, PythonSeesTheKeysInOrderAndTheSameText) {
  const UiState s = busy_state();
  const std::string text = json::to_text(s);
  const auto dir = zadoziv::testing::scratch_dir("ui_state_python");
  const auto path = dir / "ui.json";
  zadoziv::testing::write_text(path, text);
  // Reading the pairs as a list keeps the order of the file and would count a repeated key twice.
  // The dump must then match the file byte for byte, so indentation, number format and unescaped
  // letters all have to agree with Python's.
  const std::string script =
      "import json,sys\n"
      "t=open(sys.argv[1],encoding='utf-8').read()\n"
      "pairs=json.loads(t,object_pairs_hook=list)\n"
      "print(len(pairs)); print(pairs[0][0]); print(pairs[-1][0])\n"
      "same=json.dumps(json.loads(t),indent=2,ensure_ascii=False)==t\n"
      "print(same)\n";
  zadoziv::testing::write_text(dir / "check.py", script);
  auto r = zadoziv::testing::run("python3 " + zadoziv::testing::shell_quote((dir / "check.py").string()) + " " +
                                zadoziv::testing::shell_quote(path.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  // 54 is the number of keys, the same count that kUiStateKeys stands for in the other tests.
  EXPECT_EQ(r.out, "54\nrecent_sessions\nui_scale\nTrue\n");
}

TEST(UiState, ObjectFormRoundTripsAndIsSorted) {
  const UiState s = busy_state();
  const json::Value o = to_object(s);
  EXPECT_EQ(o.size(), kUiStateKeys);
  auto back = from_object(o);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
  // Text read back equals too, and the configuration's snapshot keys are sorted in it.
  const std::string text = json::to_text(s);
  EXPECT_EQ(read_text(text), s);
  const auto cfg = text.find("\"Mixing\"");
  ASSERT_NE(cfg, std::string::npos);
  // The search starts at the configuration's name, because at the top level the order is the other
  // way round: there "recent_sessions" comes first.
  EXPECT_LT(text.find("\"audio\"", cfg), text.find("\"recent_sessions\"", cfg));
  // jq -S leaves the object form unchanged.
  if (zadoziv::testing::have_tool("jq")) {
    const auto dir = zadoziv::testing::scratch_dir("ui_state_jq");
    const std::string compact = o.dump(2);
    zadoziv::testing::write_text(dir / "o.json", compact);
    auto r = zadoziv::testing::run("jq -S . " + zadoziv::testing::shell_quote((dir / "o.json").string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out).value(), o);
    auto plain = zadoziv::testing::run("jq . " + zadoziv::testing::shell_quote((dir / "o.json").string()));
    // Both texts come from jq, so they differ only if sorting moved a key; differences in layout
    // between jq and dump do not matter.
    EXPECT_EQ(r.out, plain.out);
  }
}

TEST(UiState, BrokenConfigurationStillLoads) {
  // The state inside a configuration is not checked while the file is read, so an unknown theme,
  // or a number in place of a state, does not stop the rest from loading.
  auto s = read_text(R"({"configurations": [["odd", {"theme": "Purple"}], ["n", 5]]})");
  ASSERT_TRUE(s) << s.error().to_string();
  ASSERT_EQ(s->configurations.size(), 2u);
  // The error appears only when the stored state is itself turned into a UiState.
  EXPECT_FALSE(from_object(*s->configurations[0].state));
  // The outer shape is still checked at once: an entry without its second element fails the whole
  // read.
  EXPECT_EQ(error_of(R"({"configurations": [["odd"]]})"), "invalid length 1, expected an array of length 2");
}

}  // namespace
}  // namespace zadoziv::test
