// The system menu bar over the platform's menu facility.

#include "app/native_menu.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/try.hpp"
#include "ui/app.hpp"
#include "ui/views/menus/model.hpp"

namespace zadoziv::native_menu {

namespace {

// Builds a menu bar through a `Facility` and keeps one `Entry` for each command item, holding the
// state last sent to it. Clicks may arrive on another thread, so the installed callback only
// queues the item's id and asks for a frame; `process` carries them out on the frame's side.
// `sync` compares the entries with the application and sends what differs. `process` should run
// before `sync`, as a click clears the sync timer.
constexpr auto kSyncEvery = std::chrono::milliseconds(250);

}  // namespace

std::expected<std::unique_ptr<Facility>, std::string> system_facility() {
  return std::unexpected(std::string("no system menu bar on this platform"));
}

// The entry records the state the item was created with, which `sync` later compares against.
std::expected<void, std::string> NativeMenu::add_item(SoundApp& app, Facility::Menu parent, std::string_view label,
                                                      std::string path, std::optional<std::string> command) {
  const auto id = command ? std::optional<std::string_view>(*command) : std::nullopt;
  const menus::ItemState state = menus::item_state(app, path, id);
  ZADOZIV_TRY(Facility::Item item, facility_->check_item(parent, label, state.enabled, state.checked));
  entries_.push_back({std::move(path), std::move(command), std::move(item), state.enabled, state.checked});
  return {};
}

// Nodes with children become submenus by recursion, the others items. The first error is meant to
// end the whole build.
std::expected<void, std::string> NativeMenu::add_branch(SoundApp& app, Facility::Menu parent,
                                                        const menus::MenuNode& node,
                                                        const std::vector<catalog::Alias>& aliases) {
  ZADOZIV_TRY(const Facility::Menu menu, facility_->submenu(parent, node.label));
  for (const menus::MenuNode& child : node.children) {
    if (!child.children.empty()) {
      ZADOZIV_CHECK(add_branch(app, menu, child, aliases));
    } else {
      ZADOZIV_CHECK(add_item(app, menu, child.label, child.path,
                   menus::command_for_path(child.path, aliases, app.engine.table())));
    }
  }
  return {};
}

std::expected<NativeMenu, std::string> NativeMenu::create(SoundApp& app, std::unique_ptr<Facility> facility,
                                                          std::function<void()> repaint) {
  NativeMenu m;
  m.facility_ = std::move(facility);
  Facility& f = *m.facility_;
  auto top = f.submenu(0, "Dazuvoda Ridoz");
  if (!top) return std::unexpected(top.error());
  using S = Facility::System;
  // The empty path marks an item of the application menu, which `process` tests for.
  ZADOZIV_CHECK(m.add_item(app, *top, "About Dazuvoda Ridoz", "", "window.about"));
  ZADOZIV_CHECK(m.add_item(app, *top, "Session Info", "", "window.session_info"));
  ZADOZIV_CHECK(m.add_item(app, *top, "Session Audio Health", "", "window.audio_health"));
  ZADOZIV_CHECK(f.system_item(*top, S::Separator));
  ZADOZIV_CHECK(f.system_item(*top, S::Services));
  ZADOZIV_CHECK(f.system_item(*top, S::Separator));
  ZADOZIV_CHECK(f.plain_item(*top, "hide", "Hide Dazuvoda Ridoz"));
  ZADOZIV_CHECK(f.plain_item(*top, "hide_others", "Hide Others"));
  ZADOZIV_CHECK(f.system_item(*top, S::ShowAll));
  ZADOZIV_CHECK(f.system_item(*top, S::Separator));
  ZADOZIV_CHECK(m.add_item(app, *top, "Quit Dazuvoda Ridoz", "", "app.quit"));
  const std::vector<catalog::Alias> aliases = menus::ui_aliases();
  for (const menus::MenuNode& node : menus::tree()) ZADOZIV_CHECK(m.add_branch(app, 0, node, aliases));
  // The callback holds the queue weakly and not `m`, which is moved on return and may be destroyed
  // while the facility still has the callback.
  std::weak_ptr<Queue> queue = m.queue_;
  ZADOZIV_CHECK(f.install([queue, repaint = std::move(repaint)](Facility::Item id) {
    const auto q = queue.lock();
    if (!q) return;  // the bar is gone: the click is dropped
    {
      std::lock_guard<std::mutex> hold(q->lock);
      q->clicked.push_back(std::move(id));
    }
    if (repaint) repaint();
  }));
  return m;
}

void NativeMenu::process(SoundApp& app) {
  std::vector<Facility::Item> clicked;
  {
    // Swapped out under the lock and handled after it, so a long command does not hold up the
    // thread that delivers clicks.
    std::lock_guard<std::mutex> hold(queue_->lock);
    clicked.swap(queue_->clicked);
  }
  for (const Facility::Item& id : clicked) {
    // Lets the next `sync` run at once, even for a click that turns out to do nothing.
    last_sync_.reset();
    if (id == "hide") {
      facility_->hide_application();
      continue;
    }
    if (id == "hide_others") {
      facility_->hide_others();
      continue;
    }
    const auto e = std::ranges::find(entries_, id, &Entry::item);
    if (e == entries_.end() || !e->command) continue;
    // Asked afresh, since the item's shown state can be up to 250 ms old.
    if (!menus::item_state(app, e->path, *e->command).enabled) continue;
    if (e->path.empty() && e->command->starts_with("window.")) {
      // The explicit true asks for the window to be open, whatever its state now.
      json::Value open = json::Value::object();
      open["value"] = true;
      (void)app.run(*e->command, open);
    } else {
      menus::invoke_menu(app, *e->command, e->path);
    }
  }
}

void NativeMenu::sync(SoundApp& app) {
  const Clock::time_point t = now();
  // After a sync at 1000 ms, a call at 1200 is skipped and one at 1250 runs. A time before the
  // last sync is skipped too, which a replaced `now` can produce.
  if (last_sync_ && (t < *last_sync_ || t - *last_sync_ < kSyncEvery)) return;
  last_sync_ = t;
  for (Entry& e : entries_) {
    const auto id = e.command ? std::optional<std::string_view>(*e.command) : std::nullopt;
    const menus::ItemState state = menus::item_state(app, e.path, id);
    if (auto label = menus::live_label(app, id); label && *label != facility_->text(e.item))
      facility_->set_text(e.item, *label);
    if (state.enabled != e.enabled) {
      facility_->set_enabled(e.item, state.enabled);
      e.enabled = state.enabled;
    }
    // The system flips a check item's mark when it is clicked: the application's state
    // puts it back.
    if (state.checked != e.marked || facility_->checked(e.item) != e.marked) {
      facility_->set_checked(e.item, state.checked);
      e.marked = state.checked;
    }
  }
}

}  // namespace zadoziv::native_menu
