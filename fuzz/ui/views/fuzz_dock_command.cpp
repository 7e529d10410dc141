// Dock commands on arbitrary parameters: the first bytes pick the window, the reset flag,
// the panel flags and a few dock commands that make a random valid workspace; the rest is
// the parameters' JSON text. A refusal must leave the workspaces and flags as they were;
// a success must store a workspace that passes the window's check, with its panel flags
// in step, and answer with that workspace.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/table.hpp"
#include "ui/app.hpp"
#include "ui/views/shell/docking.hpp"

namespace {

using namespace zadoziv;

// Commands that shape the starting workspace, picked by the first bytes.
constexpr std::string_view kShapes[] = {
    R"({"operation": "open", "panel": "memory"})",
    R"({"operation": "open", "panel": "history"})",
    R"({"operation": "float", "panel": "tracks", "rect": [10, 20, 300, 200]})",
    R"({"operation": "move", "panel": "history", "target": "tracks", "before": null})",
    R"({"operation": "move", "panel": "memory", "target": "canvas", "zone": "bottom"})",
    R"({"operation": "close", "panel": "tracks"})",
    R"({"operation": "resizeSplit", "path": [], "size": {"Ratio": 0.3}})",
    R"({"operation": "move", "panel": "tracks", "target": "memory", "zone": "right"})",
};

SoundApp& app() {
  static SoundApp a(Engine(session::Session{}, cmd::command_specs()), nullptr);
  return a;
}

bool flags_follow(const UiState& s, const docking::Workspace& ws, bool edit) {
  const auto& l = ws.layout;
  bool ok = s.show_tracks_list == l.contains(docking::Panel::Tracks) &&
            s.show_memory_locations == l.contains(docking::Panel::Memory) &&
            s.show_undo_history == l.contains(docking::Panel::History);
  if (edit)
    ok = ok && s.show_clip_list == l.contains(docking::Panel::Clips) &&
         s.show_midi_editor == l.contains(docking::Panel::Midi);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  SoundApp& a = app();
  a.state = UiState{};
  const bool edit = data[0] & 1, reset = data[0] & 2;
  a.state.show_tracks_list = data[0] & 4;
  a.state.show_memory_locations = data[0] & 8;
  a.state.show_undo_history = data[0] & 16;
  a.state.show_clip_list = data[0] & 32;
  a.state.show_midi_editor = data[0] & 64;
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t pick = (data[1] >> (i * 3)) & 7;
    if (data[2] & (1 << i)) (void)docking::command_for(a, false, json::Value::parse(kShapes[pick]), edit);
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
  const json::Value params = json::Value::parse(text, nullptr, false);
  if (params.is_discarded()) return 0;
  const std::string before = json::to_text(a.state);
  auto r = docking::command_for(a, reset, params, edit);
  const docking::Workspace& ws = edit ? a.state.docking : a.state.mix_docking;
  if (!r) {
    if (json::to_text(a.state) != before) std::abort();
    return 0;
  }
  if (!(edit ? ws.validate() : ws.validate_mix())) std::abort();
  if (!flags_follow(a.state, ws, edit)) std::abort();
  if ((*r)["docking"] != json::to_value(ws)) std::abort();
  return 0;
}
