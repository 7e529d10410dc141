#pragma once
// The system menu bar. It is built once from a fixed application menu and the menu tree
// the in-window bar draws, through the platform's menu facility; afterwards it keeps the
// items' labels, enabled states and check marks in step with the application (at most
// every 250 ms, at once after a click) and turns clicks into the same invocations as the
// in-window menu. This platform's facility does not exist: building the bar reports so,
// and the application draws its in-window menu bar instead.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv {
class SoundApp;
}
namespace zadoziv::menus {
struct MenuNode;
}
namespace zadoziv::catalog {
struct Alias;
}

namespace zadoziv::native_menu {

// The platform's menu-bar facility: submenus, check items and the system's own items.
class Facility {
 public:
  using Menu = std::uint64_t;  // 0 is the bar itself
  using Item = std::string;    // an item's id as the facility reports clicks
  enum class System : std::uint8_t { Separator, Services, ShowAll };
  virtual ~Facility() = default;
  virtual std::expected<Menu, std::string> submenu(Menu parent, std::string_view label) = 0;
  virtual std::expected<Item, std::string> check_item(Menu menu, std::string_view label, bool enabled,
                                                      bool checked) = 0;
  // An item with an id of one's own ("hide", "hide_others").
  virtual std::expected<void, std::string> plain_item(Menu menu, std::string_view id, std::string_view label) = 0;
  virtual std::expected<void, std::string> system_item(Menu menu, System kind) = 0;
  // Makes the bar the application's main menu; `clicked` is called with an item's id for
  // every activated item, on whatever thread the system chooses.
  virtual std::expected<void, std::string> install(std::function<void(Item)> clicked) = 0;
  virtual std::string text(const Item& item) const = 0;
  virtual void set_text(const Item& item, std::string_view text) = 0;
  virtual void set_enabled(const Item& item, bool enabled) = 0;
  virtual bool checked(const Item& item) const = 0;  // the mark as the item shows it now
  virtual void set_checked(const Item& item, bool checked) = 0;
  virtual void hide_application() = 0;
  virtual void hide_others() = 0;
};

// The facility of this platform: none.
std::expected<std::unique_ptr<Facility>, std::string> system_facility();

class NativeMenu {
 public:
  using Clock = std::chrono::steady_clock;
  // One command item.
  struct Entry {
    std::string path;  // empty for the application menu's items
    std::optional<std::string> command;
    Facility::Item item;
    bool enabled = false;
    bool marked = false;
  };

  // The menu bar over the facility, or its error. `repaint` asks for a frame from any
  // thread (a click is carried out in the next frame).
  static std::expected<NativeMenu, std::string> create(SoundApp& app, std::unique_ptr<Facility> facility,
                                                       std::function<void()> repaint);
  // Handles the clicks queued since the last frame.
  void process(SoundApp& app);
  // Brings labels, enabled states and marks up to date, at most every 250 ms.
  void sync(SoundApp& app);

  const std::vector<Entry>& entries() const { return entries_; }
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 private:
  NativeMenu() = default;
  std::expected<void, std::string> add_branch(SoundApp& app, Facility::Menu parent, const menus::MenuNode& node,
                                              const std::vector<catalog::Alias>& aliases);
  std::expected<void, std::string> add_item(SoundApp& app, Facility::Menu parent, std::string_view label,
                                            std::string path, std::optional<std::string> command);

  struct Queue {
    std::mutex lock;
    std::vector<Facility::Item> clicked;
  };
  std::unique_ptr<Facility> facility_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::vector<Entry> entries_;
  std::optional<Clock::time_point> last_sync_;
};

}  // namespace zadoziv::native_menu
