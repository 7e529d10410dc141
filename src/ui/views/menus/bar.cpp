// The in-window menu bar and the drawing of menu nodes.

#include "ui/views/menus/bar.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/dialogs.hpp"
#include "ui/look/shortcut_text.hpp"
#include "ui/look/widgets.hpp"
#include "ui/ui_commands.hpp"

namespace zadoziv::menus {

namespace {

// Draws the menu bar from a tree of nodes and turns clicks into commands. menu_bar lays out the
// panel each frame: app_menu adds the application menu, top_menu adds one menu per top node, and
// the title goes into whatever width remains. top_menu hands its children to menu_node, which
// recurses into submenus and looks up the command, state, label and shortcut of a leaf as it is
// drawn. A leaf's click goes to invoke_menu, while the application menu and the Mix checkbox act
// directly.
constexpr float kBarHeight = 24;
// The least room between the last menu and the title, and the least room the title needs.
constexpr float kTitleGap = 16;
constexpr float kLeastTitle = 60;

gui::Color32 muted(bool light) { return light ? gui::Color32::rgb(68, 70, 76) : gui::Color32::rgb(150, 150, 152); }

// The shown form of a command's shortcut on the toolkit's platform.
std::string shortcut_of(const SoundApp& app, const std::optional<std::string>& command, gui::Platform platform) {
  if (!command) return {};
  std::optional<std::string_view> text;
  // The engine's table is asked first, so an id known to both tables shows the engine's shortcut.
  if (const cmd::CommandSpec* row = cmd::find(app.engine.table(), *command)) text = row->shortcut;
  else if (const UiCommand* ui = find_ui_command(*command)) text = ui->shortcut;
  if (!text) return {};
  return shortcuts::shortcut_label(*text, gui::is_apple(platform));
}

void app_menu(SoundApp& app, gui::Ui& bar) {
  bar.menu_button("Dazuvoda Ridoz", [&](gui::Ui& m) {
    if (m.menu_item("About Dazuvoda Ridoz").clicked) app.state.show_about = true;
    if (m.menu_item("Session Info").clicked) app.state.show_session_info = true;
    if (m.menu_item("Session Audio Health").clicked) {
      json::Value open = json::Value::object();
      open["value"] = true;
      (void)app.run("window.audio_health", open);
    }
    m.separator();
    // A true return from ask_to_save means quitting must not go ahead here; the command and its
    // parameters are passed along with the question.
    if (m.menu_item("Quit").clicked && !dialogs::ask_to_save(app, "app.quit", json::Value::object()))
      (void)app.run("app.quit", json::Value::object());
  });
}

void top_menu(SoundApp& app, gui::Ui& bar, const MenuNode& top, std::span<const catalog::Alias> aliases, bool light) {
  bar.menu_button(top.label, [&](gui::Ui& m) {
    for (const MenuNode& child : top.children) {
      menu_node(app, m, child, aliases);
      // The recent menu is placed by the exact path of the Open item, so changing that path in the
      // tree would drop it.
      if (child.path == "File > Open" && hooks().recent_menu) hooks().recent_menu(app, m);
    }
    if (top.label == "DirizAzoza") {
      m.separator();
      m.styled_label("Processes selected offline clips", {11, gui::FontFamily::Proportional, {}}, muted(light));
    } else if (top.label == "Window") {
      m.separator();
      // The checkbox edits a copy. The state itself changes through the command below, and
      // comparing the two detects the click.
      bool separate = app.state.mix_separate;
      const gui::Response r = m.checkbox(separate, "Mix in Separate Window");
      m.tooltip(r, "Show Edit and Mix at once, e.g. one per monitor");
      if (separate != app.state.mix_separate) {
        json::Value p = json::Value::object();
        p["value"] = separate;
        (void)run_ui_command(app, "window.mix_separate", p);
        m.close_menu();
      }
    }
  });
}

}  // namespace

void menu_node(SoundApp& app, gui::Ui& ui, const MenuNode& node, std::span<const catalog::Alias> aliases) {
  // A node with children is drawn as a submenu only; its own path is not looked up as a command.
  if (!node.children.empty()) {
    ui.menu_button(node.label, [&](gui::Ui& sub) {
      for (const MenuNode& child : node.children) menu_node(app, sub, child, aliases);
    });
    return;
  }
  // A path without a command still draws its item, with no shortcut, and a click on it does
  // nothing.
  const std::optional<std::string> command = command_for_path(node.path, aliases, app.engine.table());
  const std::optional<std::string_view> id = command ? std::optional<std::string_view>(*command) : std::nullopt;
  const ItemState state = item_state(app, node.path, id);
  std::string text = live_label(app, id).value_or(node.label);
  // Added after the live label is chosen, so the mark shows with either label.
  if (state.checked) text = "\u2714 " + text;
  // A click closes the whole chain of open menus (the toolkit's rule for menu items).
  if (ui.menu_item(text, shortcut_of(app, command, ui.ctx().platform()), state.enabled).clicked && command)
    invoke_menu(app, *command, node.path);
}

std::string bar_title(const SoundApp& app) {
  // With the mix in its own window the main window counts as Edit, even while state.window is Mix.
  const bool mix = app.state.window == MainWindow::Mix && !app.state.mix_separate;
  return fmt::format("{}{}  \u2014  {}", app.engine.session().name, app.engine.is_dirty() ? " *" : "",
                     mix ? "Mix" : "Edit");
}

void menu_bar(SoundApp& app, gui::Context& ctx, bool light) {
  const gui::Color32 fill = light ? gui::Color32::rgb(204, 206, 210) : gui::Color32::rgb(22, 22, 23);
  ctx.side_panel(
      gui::Side::Top, gui::Id::make("menu_bar"), kBarHeight, {8, 2},
      [&](gui::Ui& row) {
        // Both come from fixed tables: built on the first frame, not on every one.
        static const std::vector<catalog::Alias> aliases = ui_aliases();
        // The tree keeps its first shape for the whole run; what varies is read per frame in
        // menu_node.
        static const std::vector<MenuNode> nodes = tree();
        const gui::Rect menus = row.main_menu([&](gui::Ui& bar) {
          app_menu(app, bar);
          for (const MenuNode& top : nodes) top_menu(app, bar, top, aliases, light);
        });
        // The title takes the room right of the menus, shortened with "…" in a narrow
        // window, and none when too little is left to read.
        const gui::Rect r = row.max_rect();
        const gui::FontId font{14, gui::FontFamily::Proportional, {}};
        // With the right edge at 800 and the menus ending at 700, room is 84 and the title is
        // drawn; ending at 730 leaves 54, under kLeastTitle, and it is left out.
        const float room = r.max.x - menus.max.x - kTitleGap;
        if (room >= kLeastTitle)
          row.painter().text({r.max.x, r.center().y}, {gui::Align::Max, gui::Align::Center},
                             widgets::fit_text(row.ctx(), bar_title(app), font, room), font, muted(light));
      },
      fill);
}

}  // namespace zadoziv::menus
