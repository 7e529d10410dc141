#pragma once
// The rows the command table defines itself rather than taking from a command module:
// the view rows, "edit.tab", "session.audio_health", "dirizazoza.process",
// "edit.copy_audio_as_midi", "clip.clear", the setup rows, the two hosted plug-in
// listings, "mix.insert_state", the instrument and sampler rows and "view.zoom_toggle".
//
// Each function returns its rows in table order with their texts, shortcuts, menus,
// flags and checks. A row's handler belongs to the module that implements the command;
// a row whose handler is not written yet has none, and the assembly (table.hpp) keeps
// its step out of the table until it has.

#include "engine/command.hpp"

#include <vector>

namespace zadoziv::cmd::rows {

std::vector<CommandSpec> view();                // 15 rows, "view.zoom_in" .. "view.nudge"
std::vector<CommandSpec> edit_tab();            // "edit.tab"
std::vector<CommandSpec> audio_health();        // "session.audio_health", with its handler
std::vector<CommandSpec> dirizazoza_process();  // "dirizazoza.process"
std::vector<CommandSpec> copy_audio_as_midi();  // "edit.copy_audio_as_midi"
std::vector<CommandSpec> clip_clear();          // "clip.clear"
std::vector<CommandSpec> setup();               // 28 rows, "options.destructive_punch" .. "file.import_session_data"
std::vector<CommandSpec> clap_plugins();        // "engine.clap_plugins"
std::vector<CommandSpec> vst3_plugins();        // "engine.vst3_plugins"
std::vector<CommandSpec> insert_state();        // "mix.insert_state"
std::vector<CommandSpec> instrument();          // "mix.instrument", "mix.instrument_param"
std::vector<CommandSpec> sampler();             // "mix.sampler_load", "mix.sampler_clear"
std::vector<CommandSpec> zoom_toggle();         // "view.zoom_toggle"

}  // namespace zadoziv::cmd::rows
