// The DirizAzoza window's body: the chosen process's parameter sliders and "Render".

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "dsp/plugins/builtins.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/dialogs/dialogs.hpp"

namespace zadoziv::dialogs {

namespace {

// The processes that are not built-in processors but take one value.
struct Special {
  // The key is both the name the value is kept under and the name it has in the command's params;
  // the text is only the slider's label.
  std::string_view process, key;
  float dflt, lo, hi;
  std::string_view text;
};
// In field order: varispeed sends "speed", starts at 1 and runs from 0.25 to 4.
constexpr Special kSpecial[] = {{"normalize", "target_db", -0.1f, -24, 0, "Peak dB"},
                                {"varispeed", "speed", 1, 0.25f, 4, "Speed"},
                                {"pitch_shift", "semitones", 0, -24, 24, "Semitones"},
                                {"time_stretch", "ratio", 1, 0.25f, 4, "Length ratio"}};

}  // namespace

void dirizazoza_window(std::string_view process, SoundApp& app, gui::Ui& ui) {
  // The values live for the run, one map per process.
  auto& values = ui.ctx().data_or<std::map<std::string, float>>(gui::Id::make("as_params").with(process), {});
  const auto slider = [&](std::string_view key, float dflt, float lo, float hi, std::string_view text) {
    // try_emplace writes the default only the first time a key is seen, so later frames find the
    // value the user left. The reference goes straight to the slider, which edits the map entry in
    // place.
    float& v = values.try_emplace(std::string(key), dflt).first->second;
    ui.slider(v, lo, hi, text);
    // Keeps the stored value in range whatever the slider leaves. NaN fails both of clamp's
    // comparisons and passes through, which is why the values are tested again before they are
    // sent.
    v = std::clamp(v, lo, hi);
  };
  // Built-in processors are looked up first, so the table above is consulted only for a process
  // they don't know.
  if (const dsp::PluginInfo* info = dsp::plugin_info(process)) {
    for (const dsp::ParamInfo& p : info->params) slider(p.id, p.default_value, p.min, p.max, p.name);
  } else if (auto it = std::ranges::find(kSpecial, process, &Special::process); it != std::end(kSpecial)) {
    slider(it->key, it->dflt, it->lo, it->hi, it->text);
  } else {
    ui.label("No parameters.");
  }
  ui.styled_label(process == "signal_generator" ? "Fills the selection on the selected tracks with a new clip."
                                                : "Processes the selected clips and replaces them with rendered audio.",
                  {14, gui::FontFamily::Proportional, {}}, std::nullopt, true);
  if (ui.button("Render").clicked) {
    json::Value params = json::Value::object();
    // The sliders have already run in this call, so the map holds an entry for every one shown,
    // touched or not. JSON has no NaN or infinity, so such a value goes out as null.
    for (const auto& [key, v] : values)
      params[key] = std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value(nullptr);
    json::Value p = json::Value::object();
    p["process"] = process;
    p["params"] = std::move(params);
    (void)app.run("dirizazoza.process", p);
  }
}

}  // namespace zadoziv::dialogs
