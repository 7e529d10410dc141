// The command palette: its entries, scoring and ranking, the body and the window.

#include "ui/views/menus/palette.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/look/shortcut_text.hpp"
#include "ui/look/theme.hpp"
#include "ui/ui_commands.hpp"
#include "ui/views/menus/model.hpp"
#include "ui/views/menus/shortcuts.hpp"
#include "ui/window.hpp"

namespace zadoziv::palette {

namespace {

constexpr std::string_view kLevel = " \u203A ";  // " › "
constexpr gui::Vec2 kSize{560, 380};
constexpr float kTop = 90;
constexpr float kTitle = 24;
constexpr float kPad = 8;
constexpr float kRow = 20;
constexpr gui::FontId kFieldFont{15, gui::FontFamily::Monospace, {}};
constexpr gui::FontId kLabelFont{14, gui::FontFamily::Proportional, {}};
constexpr gui::FontId kShortcutFont{10, gui::FontFamily::Proportional, {}};

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  for (;;) {
    const auto at = s.find(from);
    out += s.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += to;
    s.remove_prefix(at + from.size());
  }
}

}  // namespace

std::vector<Entry> entries(cmd::CommandTable table) {
  std::vector<Entry> out;
  out.reserve(table.size() + menus::UI_COMMANDS.size());
  for (const cmd::CommandSpec& row : table) {
    Entry e{std::string(row.id), std::string(row.label), {}, std::string(row.shortcut.value_or(""))};
    for (std::size_t i = 0; i < row.menu.size(); ++i) {
      if (i > 0) e.menu += kLevel;
      e.menu += row.menu[i];
    }
    out.push_back(std::move(e));
  }
  for (const menus::UiCommand& row : menus::UI_COMMANDS)
    out.push_back({std::string(row.id), std::string(row.label), replace_all(row.menu, " > ", kLevel),
                   std::string(row.shortcut.value_or(""))});
  return out;
}

std::size_t move_selection(std::size_t selected, std::size_t rows, bool down, bool up) {
  if (down && selected + 1 < rows) ++selected;
  if (up && selected > 0) --selected;
  return rows == 0 ? 0 : std::min(selected, rows - 1);
}

std::optional<std::string> choice(std::span<const Entry> entries, std::span<const Ranked> rows, std::size_t selected,
                                  bool enter, std::optional<std::size_t> clicked) {
  if (enter && selected < rows.size()) return entries[rows[selected].entry].id;
  if (clicked && *clicked < rows.size()) return entries[rows[*clicked].entry].id;
  return std::nullopt;
}

void close(SoundApp& app) {
  if (app.state.show_search) app.ui_changed = true;
  app.state.show_search = false;
  app.palette_query.clear();
  app.palette_selected = 0;
}

void choose(SoundApp& app, std::span<const Entry> entries, std::string_view id) {
  const auto it = std::ranges::find(entries, id, &Entry::id);
  const std::string path = it == entries.end() ? std::string() : replace_all(it->menu, kLevel, " > ");
  menus::invoke_menu(app, id, path);
  close(app);
}

std::optional<std::string> body(SoundApp& app, gui::Ui& ui, std::span<const Entry> entries, bool apple) {
  gui::Context& ctx = ui.ctx();
  const gui::Id id = gui::Id::make("palette");
  ui.text_edit_focused(app.palette_query, id.with("query"), ui.available_size().x, kFieldFont, "Search commands\u2026");
  const std::vector<Ranked> rows = rank(trimmed(app.palette_query), entries);
  // The palette's keys are its own: taken here, they reach no window after it (an Enter
  // that opens a dialog does not confirm it) and no shortcut.
  const auto took = [&](gui::Key k) {
    bool any = false;
    while (ctx.take_key(k)) any = true;
    return any;
  };
  const bool down = took(gui::Key::ArrowDown), up = took(gui::Key::ArrowUp), enter = took(gui::Key::Enter);
  app.palette_selected = move_selection(app.palette_selected, rows.size(), down, up);
  ui.separator();

  const gui::Painter painter = ui.painter();
  const gui::Color32 text = theme::pick(theme::entry::kText);
  const gui::Color32 weak = theme::pick(theme::entry::kWeakText);
  std::optional<std::size_t> clicked;
  const float width = ui.available_size().x;
  // The rows lie edge to edge, as many as the window holds (all of them at its own size),
  // scrolled so that the selected one shows.
  const auto fits = static_cast<std::size_t>(std::max(1.0f, std::floor(ui.available_size().y / kRow)));
  const std::size_t first = app.palette_selected >= fits ? app.palette_selected + 1 - fits : 0;
  const std::size_t last = std::min(rows.size(), first + fits);
  const gui::Rect list = ui.allocate_space({width, kRow * static_cast<float>(last - first)});
  for (std::size_t i = first; i < last; ++i) {
    const Entry& e = entries[rows[i].entry];
    const bool selected = i == app.palette_selected;
    const gui::Rect row = gui::Rect::from_min_size(list.min + gui::Vec2{0, kRow * static_cast<float>(i - first)}, {width, kRow});
    const float label_w = ctx.text_width(e.label, kLabelFont) + 12;
    const gui::Rect button = gui::Rect::from_min_size(row.min + gui::Vec2{0, 1}, {label_w, kRow - 2});
    const gui::Id row_id = id.with("row").with(e.id);
    // The whole row is the target of a click: its label, menu path, shortcut and the room
    // between them.
    const gui::Response r = ui.interact(row, row_id, gui::Sense::clicking());
    if (r.clicked) clicked = i;
    const std::size_t fill = selected ? theme::entry::kAccent : r.hovered ? theme::entry::kControlHover
                                                                          : theme::entry::kControl;
    painter.rect_filled(button, gui::Rounding::same(3), theme::pick(fill));
    painter.text({button.min.x + 6, button.center().y}, {gui::Align::Min, gui::Align::Center}, e.label, kLabelFont,
                 selected ? gui::Color32::rgb(255, 255, 255) : text);
    const std::string shown = shortcuts::shortcut_label(e.shortcut, apple);
    const float shortcut_w = shown.empty() ? 0 : ctx.text_width(shown, kShortcutFont);
    if (!shown.empty())
      painter.text({row.max.x - 4, row.center().y}, {gui::Align::Max, gui::Align::Center}, shown, kShortcutFont, weak);
    const gui::Rect menu_clip{{button.max.x + 8, row.min.y}, {row.max.x - shortcut_w - 12, row.max.y}};
    if (!e.menu.empty() && menu_clip.width() > 0)
      painter.with_clip_rect(menu_clip)
          .text({menu_clip.min.x, row.center().y}, {gui::Align::Min, gui::Align::Center}, e.menu, kLabelFont, weak);
    ctx.access_node({row_id, e.label, gui::Orientation::None, {}, {}, {}, {}, selected});
  }
  return choice(entries, rows, app.palette_selected, enter, clicked);
}

void show(ui::View& view) {
  SoundApp& app = view.app();
  if (!app.state.show_search) return;
  // A modal dialog lies above the palette: opening one closes the palette, so that the
  // dialog alone has the keyboard.
  if (view.dialogs().open) return close(app);
  gui::Context& ctx = view.gui();
  bool escape = false;
  while (ctx.take_key(gui::Key::Escape)) escape = true;
  const std::vector<Entry> all = entries(app.engine.table());
  const gui::Rect screen = ctx.screen_rect();
  // Its fixed place and size where the main window holds them; else moved up and in, and
  // shortened to the room (its list then shows fewer rows, the selected one among them).
  const gui::Rect frame = ctx.floating_rect(
      gui::Rect::from_min_size({std::round(screen.center().x - kSize.x / 2), screen.min.y + kTop}, kSize));
  const gui::Vec2 pos = frame.min;
  const gui::Id id = gui::Id::make("palette_window");
  std::optional<std::string> chosen;
  ctx.area(id, pos, [&](gui::Ui& ui) {
    const gui::Painter p = ui.painter();
    p.rect_filled(frame, gui::Rounding::same(6), theme::pick(theme::entry::kWindow));
    const gui::Rect title{frame.min, {frame.max.x, frame.min.y + kTitle}};
    p.rect_filled(title, gui::Rounding{6, 6, 0, 0}, theme::pick(theme::entry::kPanel));
    p.text({title.min.x + 10, title.center().y}, {gui::Align::Min, gui::Align::Center}, "Search",
           {14, gui::FontFamily::Named, "bold"}, theme::pick(theme::entry::kText));
    // The stroke of the toolkit's own windows and dialogs: it stays visible where the
    // window's fill meets a backdrop of nearly the same colour (the light theme).
    p.rect_stroke(frame, gui::Rounding::same(6), ctx.style().visuals.window_stroke);
    const gui::Rect inner{{frame.min.x + kPad, title.max.y + kPad}, frame.max - gui::Vec2{kPad, kPad}};
    ui.child(id.with("body"), inner, [&](gui::Ui& b) {
      chosen = body(app, b, all, gui::is_apple(ctx.platform()));
    });
  }, true, frame.size());
  ctx.move_to_top(id);
  if (chosen) choose(app, all, *chosen);
  else if (escape) close(app);
}

}  // namespace zadoziv::palette
