// The system menu bar over a recording facility: the application menu and the menus of
// the tree, clicks carried out as the in-window menu does, and the states kept in step.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/native_menu.hpp"
#include "commands/table.hpp"
#include "ui/app.hpp"
#include "ui/views/menus/model.hpp"

namespace zadoziv::test {
namespace {

using native_menu::Facility;
using native_menu::NativeMenu;

// Records what the menu bar is made of and how its items change; clicks are sent by the
// test through `click`.
struct Recorder : Facility {
  struct Row {
    Menu menu;
    std::string kind, label;  // "menu", "check", "plain", "separator", "services", "show_all"
    Item item;
  };
  std::vector<Row> rows;
  std::map<Item, std::string> texts;
  std::map<Item, bool> enabled, marks;
  std::function<void(Item)> clicked;
  int set_calls = 0, hidden = 0;
  std::string fail_at;  // a label whose creation fails

  std::expected<Menu, std::string> submenu(Menu parent, std::string_view label) override {
    rows.push_back({parent, "menu", std::string(label), {}});
    return rows.size();
  }
  std::expected<Item, std::string> check_item(Menu menu, std::string_view label, bool on, bool checked) override {
    if (label == fail_at) return std::unexpected(std::string("no more items"));
    const Item id = "i" + std::to_string(rows.size());
    rows.push_back({menu, "check", std::string(label), id});
    texts[id] = std::string(label);
    enabled[id] = on;
    marks[id] = checked;
    return id;
  }
  std::expected<void, std::string> plain_item(Menu menu, std::string_view id, std::string_view label) override {
    rows.push_back({menu, "plain", std::string(label), std::string(id)});
    return {};
  }
  std::expected<void, std::string> system_item(Menu menu, System kind) override {
    rows.push_back({menu, kind == System::Separator ? "separator" : kind == System::Services ? "services" : "show_all",
                    "", {}});
    return {};
  }
  std::expected<void, std::string> install(std::function<void(Item)> c) override {
    clicked = std::move(c);
    return {};
  }
  std::string text(const Item& i) const override { return texts.at(i); }
  void set_text(const Item& i, std::string_view t) override { texts[i] = t, ++set_calls; }
  void set_enabled(const Item& i, bool e) override { enabled[i] = e, ++set_calls; }
  bool checked(const Item& i) const override { return marks.at(i); }
  void set_checked(const Item& i, bool c) override { marks[i] = c, ++set_calls; }
  void hide_application() override { ++hidden; }
  void hide_others() override { ++hidden; }
};

struct NativeMenuBar : ::testing::Test {
  SoundApp app{Engine(session::Session::make("Song", 48000), cmd::command_specs()), nullptr, devices::Systems{},
               [] {
                 Seams s;
                 s.run_ui_command = menus::run_ui_command;
                 return s;
               }()};
  Recorder* rec = nullptr;
  int repaints = 0;
  NativeMenu::Clock::time_point t{};

  NativeMenu make() {
    auto f = std::make_unique<Recorder>();
    rec = f.get();
    auto m = NativeMenu::create(app, std::move(f), [this] { ++repaints; });
    EXPECT_TRUE(m) << m.error();
    m->now = [this] { return t; };
    return std::move(*m);
  }
  const NativeMenu::Entry& entry(const NativeMenu& m, std::string_view path) {
    return *std::ranges::find(m.entries(), path, &NativeMenu::Entry::path);
  }
  void click(const Facility::Item& item) { rec->clicked(item); }
};

TEST_F(NativeMenuBar, BuiltFromTheApplicationMenuAndTheTree) {
  NativeMenu m = make();
  std::vector<std::string> first;
  for (const auto& r : rec->rows)
    if (r.menu == 1) first.push_back(r.kind + ":" + r.label);
  EXPECT_EQ(first, (std::vector<std::string>{"check:About Dazuvoda Ridoz", "check:Session Info",
                                             "check:Session Audio Health", "separator:", "services:", "separator:",
                                             "plain:Hide Dazuvoda Ridoz", "plain:Hide Others", "show_all:",
                                             "separator:", "check:Quit Dazuvoda Ridoz"}));
  std::vector<std::string> tops;
  for (const auto& r : rec->rows)
    if (r.menu == 0) tops.push_back(r.label);
  EXPECT_EQ(tops, (std::vector<std::string>{"Dazuvoda Ridoz", "File", "Edit", "View", "Track", "Clip", "Event",
                                            "DirizAzoza", "Options", "Setup", "Window"}));
  EXPECT_EQ(m.entries().size(), 4u + 515u);
  // No command: disabled and unmarked, and a click does nothing.
  const auto& none = entry(m, "File > Sign In");
  EXPECT_FALSE(none.command || rec->enabled[none.item] || rec->marks[none.item]);
  // A facility failure ends the building with its error.
  auto f = std::make_unique<Recorder>();
  f->fail_at = "Quit Dazuvoda Ridoz";
  auto failed = NativeMenu::create(app, std::move(f), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no more items");
  EXPECT_FALSE(native_menu::system_facility());  // this platform draws its in-window bar
}

TEST_F(NativeMenuBar, ClicksOpenWindowsInvokeItemsAndResync) {
  NativeMenu m = make();
  m.sync(app);
  const auto about = entry(m, "").item;  // the first entry: About
  click(about);
  click(about);
  EXPECT_EQ(repaints, 2);
  m.process(app);
  EXPECT_TRUE(app.state.show_about);  // opened, not toggled
  click(entry(m, "Window > Transport").item);
  click(entry(m, "File > Sign In").item);
  click("hide");
  click("nothing");
  m.process(app);
  EXPECT_TRUE(app.state.show_transport);
  EXPECT_EQ(rec->hidden, 1);
  click(entry(m, "File > Bounce Mix...").item);
  m.process(app);
  EXPECT_EQ(app.dialogs.open_name(), "bounce");

  // The system flipped a mark the application does not share: the next sync puts it back.
  const auto& narrow = entry(m, "View > Narrow Mix");
  rec->marks[narrow.item] = true;
  t += std::chrono::seconds(1);
  m.sync(app);
  EXPECT_FALSE(rec->marks[narrow.item]);
  // Labels follow the history; two syncs within 250 ms change nothing unless a click came.
  ASSERT_TRUE(app.run("track.new", json::Value::object()));
  const auto& undo = entry(m, "Edit > Can't Undo");
  t += std::chrono::milliseconds(100);
  m.sync(app);
  EXPECT_EQ(rec->texts[undo.item], "Can't Undo");
  t += std::chrono::milliseconds(200);
  m.sync(app);
  EXPECT_EQ(rec->texts[undo.item], "Undo New");
  ASSERT_TRUE(app.run("edit.undo", json::Value::object()));
  click("nothing");
  m.process(app);
  m.sync(app);  // at once after a click
  EXPECT_EQ(rec->texts[undo.item], "Can't Undo");
  t -= std::chrono::seconds(5);  // a clock that went back: nothing
  const int calls = rec->set_calls;
  ASSERT_TRUE(app.run("track.new", json::Value::object()));
  m.sync(app);
  EXPECT_EQ(rec->set_calls, calls);
}

}  // namespace
}  // namespace zadoziv::test
