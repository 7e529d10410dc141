#pragma once
// The application object the menu and dialog tests drive: the real command table, no
// audio output, the UI-only commands in the command entry.

#include <memory>
#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/views/menus/model.hpp"

namespace zadoziv::test {

inline std::unique_ptr<SoundApp> menu_app(session::Session s = session::Session::make("Song", 48000)) {
  Seams seams;
  seams.run_ui_command = menus::run_ui_command;
  return std::make_unique<SoundApp>(Engine(std::move(s), cmd::command_specs()), nullptr, devices::Systems{},
                                    std::move(seams));
}

inline json::Value obj(std::string_view text = "{}") { return json::Value::parse(text); }

}  // namespace zadoziv::test
