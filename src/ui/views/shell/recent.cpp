// Recent sessions.

#include "ui/views/shell/recent.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/dialogs.hpp"
#include "ui/views/shell/lists.hpp"

namespace zadoziv::recent {

namespace {

// Keeps the recent list in order, turns its paths into menu items and opens the one chosen. The
// menu works on a copy of the list in the UI state, pairs it with existence flags from the
// application object and builds the items through menu_items and label. A click is only remembered
// while the items are drawn; open runs after the loop and goes through the save prompt before the
// command.
constexpr std::string_view kLog = "zadoziv_ui::recent";

// The path's components as the label reads them: no root, no empty or "." pieces.
std::vector<std::string_view> pieces(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // For "/a/b" the start i goes 0, 1, 3 and then 5, which ends the loop; the empty piece before
  // the root slash is dropped. At i equal to the size, substr is still valid and returns an empty
  // piece.
  while (i <= path.size()) {
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string_view piece = path.substr(i, j - i);
    if (!piece.empty() && piece != ".") out.push_back(piece);
    i = j + 1;
  }
  return out;
}

// pieces keeps "..", which names no file or folder of its own, so label has to reject it here.
bool plain(std::string_view piece) { return !piece.empty() && piece != "." && piece != ".."; }

}  // namespace

bool note(std::vector<std::string>& list, const std::string& path) {
  if (path.empty() || (!list.empty() && list.front() == path)) return false;
  // Removing the old entry first keeps the list free of duplicates: noting b in [a, b, c] gives
  // [b, a, c].
  shell::prune_recent(list, path);
  list.insert(list.begin(), path);
  if (list.size() > kMaxRecentSessions) list.resize(kMaxRecentSessions);
  return true;
}

std::string label(std::string_view path) {
  const auto p = pieces(path);
  if (p.empty() || !plain(p.back())) return std::string(path);
  std::string_view stem = p.back();
  // Only the last extension goes, so "mix.v2.ext" becomes "mix.v2"; a name whose only dot comes
  // first, like ".mix", stays whole.
  if (const auto dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  if (p.size() < 2 || !plain(p[p.size() - 2])) return std::string(stem);
  return std::string(stem) + "  —  " + std::string(p[p.size() - 2]);
}

std::vector<MenuItem> menu_items(const std::vector<std::string>& list, const std::vector<bool>& exists) {
  std::vector<MenuItem> items;
  items.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The entry holds the path's bytes; the menu shows its text.
    const std::string shown = utf8::lossy(list[i]);
    if (i >= exists.size() || exists[i]) items.push_back({label(shown), shown, true});
    else items.push_back({label(shown) + "  (missing)", shown + "\nnot found", false});
  }
  return items;
}

void open(SoundApp& app, const std::string& path) {
  json::Value params = json::Value::object();
  params["path"] = path;
  // On true nothing is run here; the prompt was given the command and its parameters.
  if (dialogs::ask_to_save(app, "session.open", params)) return;
  if (auto r = app.run("session.open", params); !r) {
    log::warn(kLog, "{}: {}", utf8::Lossy{path}, r.error());
    app.state.status = "Could not open " + utf8::lossy(path) + ": " + r.error();
  }
}

void clear(SoundApp& app) {
  app.state.recent_sessions.clear();
  app.ui_changed = true;
}

void menu(gui::Ui& ui, SoundApp& app) {
  ui.menu_button("Open Recent", [&](gui::Ui& m) {
    if (app.state.recent_sessions.empty()) {
      m.menu_item("No Recent Sessions", {}, false);
      return;
    }
    const std::vector<std::string> list = app.state.recent_sessions;
    const auto items = menu_items(list, app.recent_exists(m.ctx().input_time()));
    std::optional<std::string> chosen;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const gui::Response r = m.menu_item(items[i].text, {}, items[i].enabled);
      if (items[i].enabled) m.tooltip(r, items[i].hover);
      else m.hover_text(r, items[i].hover);
      if (r.clicked && items[i].enabled) chosen = list[i];
    }
    m.separator();
    if (m.menu_item("Clear Recent").clicked) {
      clear(app);
      m.close_menu();
    }
    if (!chosen) return;
    m.close_menu();
    open(app, *chosen);
  });
}

}  // namespace zadoziv::recent
