// The save-changes prompt: taking commands over, the answers and the modal window.

#include "app/save_prompt.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "engine/command.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"

namespace zadoziv::app {

namespace {

constexpr std::string_view kLog = "zadoziv";
constexpr std::array<std::string_view, 5> kDiscarding{"app.quit", "session.new", "session.open", "session.close",
                                                      "session.revert"};

// Whether the dialog slot holds the save-changes prompt.
bool is_prompt(const SoundApp& app) {
  return app.dialogs.open && std::holds_alternative<dialogs::SaveChanges>(*app.dialogs.open);
}

void run_logged(SoundApp& app, std::string_view command, const json::Value& params) {
  if (auto r = app.run(command, params); !r) log::warn(kLog, "{}: {}", command, r.error());
}

}  // namespace

bool ask_to_save(SoundApp& app, std::optional<HeldCommand>& held, std::string_view command, const json::Value& params) {
  if (std::ranges::find(kDiscarding, command) == kDiscarding.end()) return false;
  // A command that is not available now is left to fail with its reason.
  if (const cmd::CommandSpec* row = cmd::find(app.engine.table(), command); row && row->available &&
                                                                            row->available(app.engine))
    return false;
  // Recorded takes become clips first, so that the dirty test sees them.
  if (app.recording) app.stop_play();
  if (!app.engine.is_dirty()) return false;
  held = HeldCommand{std::string(command), params.dump()};
  app.dialogs.open = dialogs::SaveChanges{std::string(command), std::make_shared<const json::Value>(params)};
  return true;
}

void answer_save_prompt(SoundApp& app, std::optional<HeldCommand>& held, SaveAnswer answer) {
  std::optional<HeldCommand> command = std::move(held);
  held.reset();
  if (is_prompt(app)) app.dialogs.open.reset();
  if (!command || answer == SaveAnswer::Cancel) return;
  if (answer == SaveAnswer::Save) {
    if (app.engine.path()) {
      run_logged(app, "session.save", json::Value::object());
    } else {
      // Never saved: ask where, as Save As does; a cancelled dialog runs nothing.
      std::optional<std::string> path =
          app.seams.save_file ? app.seams.save_file("session.save_as", app.engine.session().name + ".rirav")
                              : std::nullopt;
      if (!path) return;
      json::Value params = json::Value::object();
      params["path"] = *path;
      run_logged(app, "session.save_as", params);
    }
    // The held command runs only once the changes are safe.
    if (app.engine.is_dirty()) return;
  }
  run_logged(app, command->command, json::Value::parse(command->params));
}

void show_save_prompt(gui::Context& ctx, SoundApp& app, std::optional<HeldCommand>& held) {
  if (!held) return;
  if (!is_prompt(app)) {  // another dialog replaced the prompt
    held.reset();
    return;
  }
  const bool revert = held->command == "session.revert";
  const std::string& name = app.engine.session().name;
  std::optional<SaveAnswer> answer;
  if (ctx.key_pressed(gui::Key::Escape)) answer = SaveAnswer::Cancel;
  else if (ctx.key_pressed(gui::Key::Enter)) answer = revert ? SaveAnswer::DontSave : SaveAnswer::Save;
  ctx.modal(gui::Id::make("save_changes"), [&](gui::Ui& ui) {
    ui.heading(revert ? "Revert to Saved" : "Unsaved Changes");
    if (revert) {
      ui.label(fmt::format("{} Your changes will be lost.",
                           fmt::format("Revert \u201c{}\u201d to its last saved version?", name)));
    } else {
      ui.label(fmt::format("Save changes to \u201c{}\u201d before closing?", name));
    }
    ui.horizontal([&](gui::Ui& row) {
      if (!revert && row.button("Don't Save").clicked) answer = SaveAnswer::DontSave;
      if (row.button("Cancel").clicked) answer = SaveAnswer::Cancel;
      if (revert ? row.button("Revert").clicked : row.button("Save").clicked)
        answer = revert ? SaveAnswer::DontSave : SaveAnswer::Save;
    });
  });
  if (answer) answer_save_prompt(app, held, *answer);
}

}  // namespace zadoziv::app
