// What every window shares, without a window: Escape and the open popups, hints beside
// hover tooltips, windows that fit their contents, content-sized default sizes, rows
// that keep their identities apart, and the layout check's records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string>
#include <vector>

#include "gui/impl.hpp"
#include "gui_support.hpp"

namespace zadoziv::gui::test {
namespace {

Event escape() { return key(Key::Escape); }

std::vector<LayoutRecord> records_of(const Context& c, LayoutRecord::Kind kind) {
  std::vector<LayoutRecord> out;
  for (const LayoutRecord& r : c.layout_records())
    if (r.kind == kind) out.push_back(r);
  return out;
}

// Escape closes the topmost open popup only (a submenu before its menu), is taken from
// every other reader of the frame, empties a popup's text field that holds text before
// closing the popup, and leaves a modal dialog's Escape to the dialog.
TEST(GuiLayout, EscapeClosesTheTopmostPopup) {
  bool menu = false, menu_seen = false, submenu = false, list = false, seen_escape = false, modal = false;
  std::string query;
  Rect anchor;
  Vec2 more;
  Headless h(make_app([&](Context& c) {
    menu = submenu = list = false;
    seen_escape = c.key_pressed(Key::Escape);
    c.central_panel([&](Ui& ui) {
      const Response b = ui.button("Open");
      anchor = b.rect;
      ui.popup_below(Id::make("menu"), b, [&](Ui& m) {
        if (!menu_seen) c.request_focus(Id::make("search"));  // as a menu's search field takes the keyboard
        menu = menu_seen = true;
        m.text_field(query, Id::make("search"), {120, "Search…", {}, {}});
        more = m.cursor() + Vec2{10, 8};
        m.menu_button("More", [&](Ui& s) {
          submenu = true;
          s.menu_item("Deep");
        });
      });
      seen_escape = seen_escape || ui.ctx().key_pressed(Key::Escape);
      if (modal) ui.ctx().modal_window(Id::make("dialog"), {}, [&](Ui& d) {
          std::size_t pick = 0;
          const std::string items[] = {"Mono", "Stereo"};
          list = true;
          d.combo("Format", pick, items);
        });
    });
  }));
  h.step();
  const Vec2 o = anchor.center();
  h.step({move(o.x, o.y), press(o.x, o.y)});
  h.step({release(o.x, o.y)});
  h.settle();
  ASSERT_TRUE(menu);
  // Typed text, then Escape: the field empties and the menu stays; Escape again closes it.
  h.step({text("eq")});
  h.settle();
  EXPECT_EQ(query, "eq");
  h.step({escape()});
  h.settle();
  EXPECT_EQ(query, "");
  EXPECT_TRUE(menu);
  EXPECT_FALSE(seen_escape);
  h.step({escape()});
  h.settle();
  EXPECT_FALSE(menu);
  EXPECT_FALSE(seen_escape);
  // With nothing open the next Escape reaches the window.
  h.step({escape()});
  EXPECT_TRUE(seen_escape);
  h.settle();
  // A submenu closes first, its menu with the next Escape.
  h.step({move(o.x, o.y), press(o.x, o.y)});
  h.step({release(o.x, o.y)});
  h.settle();
  const ImGuiContext& g = *static_cast<ImGuiContext*>(h.ctx().toolkit_context());
  ASSERT_TRUE(menu);
  EXPECT_EQ(g.OpenPopupStack.Size, 1);
  h.step({move(more.x, more.y)});
  h.settle();
  ASSERT_TRUE(submenu);
  EXPECT_EQ(g.OpenPopupStack.Size, 2);
  h.step({escape()});
  EXPECT_EQ(g.OpenPopupStack.Size, 1);
  EXPECT_TRUE(menu);
  // The pointer rests on the submenu's entry: hovering does not open it again...
  h.settle();
  EXPECT_EQ(g.OpenPopupStack.Size, 1);
  EXPECT_FALSE(submenu);
  // ...a click where it rests opens it, and it stays open...
  h.step({press(more.x, more.y)});
  h.step({release(more.x, more.y)});
  h.settle();
  EXPECT_TRUE(submenu);
  EXPECT_EQ(g.OpenPopupStack.Size, 2);
  h.step({escape()});
  h.settle();
  EXPECT_EQ(g.OpenPopupStack.Size, 1);
  // ...and the next Escape closes the menu.
  h.step({escape()});
  h.settle();
  EXPECT_EQ(g.OpenPopupStack.Size, 0);
  EXPECT_FALSE(menu);
  // Opened again, the pointer that moves onto the entry opens the submenu as before.
  h.step({move(o.x, o.y), press(o.x, o.y)});
  h.step({release(o.x, o.y)});
  h.settle();
  h.step({move(more.x, more.y)});
  h.settle();
  EXPECT_TRUE(submenu);
  h.step({escape()});
  h.step({escape()});
  h.settle();
  EXPECT_EQ(g.OpenPopupStack.Size, 0);
  // Under a modal dialog: its drop-down list closes on Escape, the dialog's Escape stays.
  modal = true;
  h.settle();
  ASSERT_TRUE(list);
  EXPECT_FALSE(seen_escape);
  h.step({escape()});
  EXPECT_TRUE(seen_escape);
}

// A plain context menu closes on any click inside it (its heading, the room beside a
// control) but not on a slider's drag, and a click on a submenu's entry opens the
// submenu; a menu of the default kind stays open on a click on its heading.
TEST(GuiLayout, PlainContextMenusCloseOnAnyClick) {
  bool plain = false, other = false, submenu = false;
  float level = 0;
  Vec2 heading, more, options;
  Rect slider;
  Headless h(make_app([&](Context& c) {
    plain = other = submenu = false;
    c.central_panel([&](Ui& ui) {
      const Response a = ui.interact({{50, 50}, {150, 100}}, Id::make("a"), Sense::clicking());
      ui.context_menu(a, [&](Ui& m) {
        plain = true;
        heading = m.cursor() + Vec2{4, 6};
        m.label("Send A \u00b7 Bus 1");
        slider = m.slider(level, -60, 12, "Level").rect;
        more = m.cursor() + Vec2{10, 8};
        m.menu_button("More", [&](Ui& s) {
          submenu = true;
          s.menu_item("Deep");
        });
      }, Ui::MenuClose::OnAnyClick);
      const Response b = ui.interact({{50, 200}, {150, 250}}, Id::make("b"), Sense::clicking());
      ui.context_menu(b, [&](Ui& m) {
        other = true;
        options = m.cursor() + Vec2{4, 6};
        m.label("Options");
      });
    });
  }));
  auto open = [&](Vec2 at) {
    h.step({move(at.x, at.y), press(at.x, at.y, PointerButton::Secondary)});
    h.step({release(at.x, at.y, PointerButton::Secondary)});
    h.settle();
  };
  auto click = [&](Vec2 at) {
    h.step({move(at.x, at.y), press(at.x, at.y)});
    h.step({release(at.x, at.y)});
    h.settle();
  };
  h.step();
  open({100, 75});
  ASSERT_TRUE(plain);
  click(heading);
  EXPECT_FALSE(plain);
  open({100, 75});
  const Vec2 from{slider.min.x + 10, slider.center().y};
  h.step({move(from.x, from.y), press(from.x, from.y)});
  h.step({move(from.x + 40, from.y)});
  h.step({release(from.x + 40, from.y)});
  h.settle();
  EXPECT_TRUE(plain);
  EXPECT_GT(level, -60);
  click(more);
  EXPECT_TRUE(plain);
  EXPECT_TRUE(submenu);
  h.step({escape()});
  h.step({move(1, 1)});
  h.step({escape()});
  h.settle();
  EXPECT_FALSE(plain);
  open({100, 225});
  ASSERT_TRUE(other);
  click(options);
  EXPECT_TRUE(other);
}

// Texts in a font of their own (a styled label, fields with a font) grow with the
// interface scale as the body text does: at 1.5 each is as tall, in points, as at 1, and
// the styled label as tall as a body label.
TEST(GuiLayout, TextsInTheirOwnFontFollowTheInterfaceScale) {
  std::string a = "Audio", b = "Bus";
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      const FontId f{14, FontFamily::Proportional, {}};
      ui.label("Name");
      ui.styled_label("New Tracks", f);
      ui.text_edit_focused(a, Id::make("a"), 200, f, "hint");
      ui.text_field(b, Id::make("b"), {200, {}, f, {}});
    });
  }));
  // The heights of the body label, the styled label and the two fields, in points.
  auto heights = [&](float zoom) {
    h.ctx().set_zoom_factor(zoom);
    h.settle();
    const FrameOutput out = h.step();
    std::vector<float> v;
    for (const auto& [r, kind] : out.widgets) v.push_back(r.rect.height());
    return v;
  };
  const std::vector<float> one = heights(1.0f), half = heights(1.5f);
  ASSERT_EQ(one.size(), 4u);
  ASSERT_EQ(half.size(), 4u);
  for (std::size_t i = 0; i < one.size(); ++i) EXPECT_NEAR(half[i], one[i], 1.0f) << i;
  EXPECT_NEAR(half[1], half[0], 1.0f);
}

// A hint shows at its own anchor in a window of its own, beside another hint and the
// hover tooltip of the same frame, which keeps clear of them.
TEST(GuiLayout, HintsAndHoverTooltipsShowTogether) {
  Rect key;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      const Response r = ui.interact({{100, 100}, {140, 130}}, Id::make("record"), Sense::clicking());
      key = r.rect;
      ui.tooltip(r, "transport.record");
      ui.tooltip_at(r.rect, "No track is record-enabled: click the R button on the track to record.");
      ui.tooltip_at(Rect{{100, 400}, {140, 430}}, "Another hint");
    });
  }));
  h.step({move(120, 110)});
  for (int i = 0; i < 6; ++i) h.step({}, 1.0 + i * 0.2);
  ImGuiContext& g = *static_cast<ImGuiContext*>(h.ctx().toolkit_context());
  const ImGuiWindow* hint0 = ImGui::FindWindowByName("##hint0");
  const ImGuiWindow* hint1 = ImGui::FindWindowByName("##hint1");
  const ImGuiWindow* hover = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_TRUE(hint0 && hint1 && hover);
  EXPECT_TRUE(hint0->Active && hint1->Active && hover->Active);
  EXPECT_FLOAT_EQ(hint0->Pos.x, key.min.x);
  EXPECT_FLOAT_EQ(hint0->Pos.y, key.max.y);
  EXPECT_FLOAT_EQ(hint1->Pos.y, 430);
  const Rect a = Rect::from_min_size(vec(hint0->Pos), vec(hint0->Size));
  const Rect b = Rect::from_min_size(vec(hover->Pos), vec(hover->Size));
  EXPECT_FALSE(a.intersect(b).is_positive()) << "the hover text covers the hint";
  (void)g;
}

// A window that cannot be resized fits its contents every frame, growing and shrinking;
// a default size is the content's size.
TEST(GuiLayout, WindowsFitTheirContents) {
  int rows = 1;
  Rect fitted, sized_content;
  Headless h(make_app([&](Context& c) {
    WindowLook fixed;
    fixed.resizable = false;
    fixed.default_pos = Vec2{10, 10};
    c.window_with("Transport", nullptr, fixed, [&](Ui& ui) {
      for (int i = 0; i < rows; ++i) ui.label("A section of the window " + std::to_string(i));
    });
    fitted = *c.window_rect("Transport");
    c.window("Keyboard", nullptr, Vec2{640, 110}, [&](Ui& ui) { sized_content = ui.max_rect(); });
  }));
  h.settle();
  h.settle();
  const float one = fitted.height();
  rows = 4;
  h.settle();
  h.settle();
  EXPECT_GT(fitted.height(), one + 40);
  rows = 1;
  h.settle();
  h.settle();
  EXPECT_FLOAT_EQ(fitted.height(), one);
  EXPECT_FLOAT_EQ(sized_content.width(), 640);
  EXPECT_FLOAT_EQ(sized_content.height(), 110);
}

// Whatever floats stays inside the main window, a margin clear of its edges: a tool
// window larger than it, a prompt anchored near its corner, a fitted window placed at its
// edge, and all of them again when a larger interface scale shrinks the room. The layout
// check records a floating area that passes the edge.
TEST(GuiLayout, WhatFloatsStaysInsideTheWindow) {
  const char* titles[] = {"Tool", "Prompt", "Fitted"};
  Headless h(make_app([&](Context& c) {
               WindowLook tool;
               tool.default_size = Vec2{300, 420};
               tool.default_pos = Vec2{60, 60};
               c.window_with("Tool", nullptr, tool, [](Ui& ui) { ui.label("Levels"); });
               WindowLook prompt;
               prompt.resizable = false;
               prompt.anchor = Vec2{390, 10};
               prompt.title_font = FontId{13, FontFamily::Proportional, {}};
               c.window_with("Prompt", nullptr, prompt, [](Ui& ui) {
                 ui.label_wrapped("A sentence long enough to wrap, about a session with a long name, autosaved a "
                                  "minute ago, offered back to the user.");
                 ui.button("Recover");
               });
               c.fitted_window("Fitted", nullptr, Vec2{380, 280}, [](Ui& ui) { ui.button("A button of some width"); });
               c.area(Id::make("beyond"), {350, 250}, [](Ui&) {}, false, Vec2{100, 100});
             }),
             {400, 300});
  h.ctx().set_layout_check(true);
  for (const float zoom : {1.0f, 1.5f}) {
    SCOPED_TRACE(zoom);
    h.ctx().set_zoom_factor(zoom);
    for (int i = 0; i < 4; ++i) h.step();
    h.settle();
    const Rect room = h.ctx().floating_room();
    for (const char* t : titles) {
      const Rect r = *h.ctx().window_rect(t);
      EXPECT_TRUE(r.min.x >= room.min.x - 0.5f && r.min.y >= room.min.y - 0.5f && r.max.x <= room.max.x + 0.5f &&
                  r.max.y <= room.max.y + 0.5f)
          << t << " " << r.min.x << "," << r.min.y << " " << r.max.x << "," << r.max.y;
    }
    const auto outside = records_of(h.ctx(), LayoutRecord::Kind::Outside);
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].window, "area");
    // Fitted to their contents at a fractional scale, they show no scroll bar for the
    // fraction of a point the toolkit's sizes lose.
    EXPECT_TRUE(records_of(h.ctx(), LayoutRecord::Kind::Scrollbar).empty());
  }
}

// Where a window's own drawing (its frame, title bar and body) lies in the frame just
// drawn: the bounds of its draw list's vertices; none when it drew nothing.
std::optional<Rect> drawn_rect(const char* name) {
  const ImGuiWindow* w = ImGui::FindWindowByName(name);
  if (!w || !w->Active || w->DrawList->VtxBuffer.Size == 0) return std::nullopt;
  Rect r{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
  for (const ImDrawVert& v : w->DrawList->VtxBuffer)
    r = {{std::min(r.min.x, v.pos.x), std::min(r.min.y, v.pos.y)}, {std::max(r.max.x, v.pos.x), std::max(r.max.y, v.pos.y)}};
  return r;
}

// Under an in-window menu bar: a window placed over it opens below it; a window dragged
// up and out, or past the right edge, stops at the room's edges while it is dragged, and
// every frame draws it there whole, its body included; a window resized by its corner
// past the room's edge grows only to it; the bar's menu, longer than the room below the
// bar, opens below it and scrolls (no entry of it under the pointer that opened it); a
// dialog's drop-down list longer than the room opens below the bar, clear of its box; a
// long hover text near the right edge wraps inside the window; and the layout check
// records a movable floating panel over the bar.
TEST(GuiLayout, WindowsKeepClearOfTheMenuBar) {
  Rect menu_entry, edge_widget, combo_box;
  bool dialog = false;
  int body_drawn = 0;
  Headless h(make_app([&](Context& c) {
               c.side_panel(Side::Top, Id::make("bar"), 24, [&](Ui& row) {
                 menu_entry = row.main_menu([](Ui& m) {
                   m.menu_button("Window", [](Ui& menu) {
                     for (int i = 0; i < 40; ++i) menu.menu_item("Entry " + std::to_string(i));
                   });
                 });
               });
               c.central_panel([&](Ui& ui) {
                 const Response r = ui.interact({{760, 300}, {790, 320}}, Id::make("send level"), Sense::clicking());
                 edge_widget = r.rect;
                 ui.tooltip(r, "Send A to Verb: -10.0 dB\nClick for the send fader · drag vertically to adjust · "
                               "Shift-drag for fine control · Alt-click for 0 dB · right-click for options");
               });
               WindowLook tool;
               tool.default_size = Vec2{200, 120};
               tool.default_pos = Vec2{100, 100};
               c.window_with("Tool", nullptr, tool, [&](Ui& ui) {
                 ui.label("Levels");
                 ++body_drawn;
               });
               c.fitted_window("Send", nullptr, Vec2{300, 2}, [](Ui& ui) { ui.button("0.0 dB"); });
               c.movable_area(Id::make("panel"));
               c.area(Id::make("panel"), {500, 4}, [](Ui&) {}, true, Vec2{100, 100});
               if (dialog)
                 c.modal_window(Id::make("New Tracks"), {.offset = {0, -40}}, [&](Ui& d) {
                   static std::vector<std::string> formats;
                   for (int i = static_cast<int>(formats.size()); i < 34; ++i) formats.push_back("Format " + std::to_string(i));
                   std::size_t pick = 20;
                   combo_box = d.combo("##format", pick, formats, 140).rect;
                 });
             }),
             {800, 400});
  h.ctx().set_layout_check(true);
  h.settle();
  const Rect room = h.ctx().window_room();
  EXPECT_FLOAT_EQ(room.min.y, 24 + 8);
  auto inside = [&](const char* title) {
    const Rect r = *h.ctx().window_rect(title);
    return r.min.x >= room.min.x - 0.5f && r.min.y >= room.min.y - 0.5f && r.max.x <= room.max.x + 0.5f &&
           r.max.y <= room.max.y + 0.5f;
  };
  EXPECT_TRUE(inside("Send"));
  const auto covers = records_of(h.ctx(), LayoutRecord::Kind::Covers);
  ASSERT_EQ(covers.size(), 1u);
  EXPECT_EQ(covers[0].window, "area");
  EXPECT_EQ(covers[0].text, "menu bar");

  ImGui::SetCurrentContext(h.ctx().impl().tk);
  // Drawn where it stands: the window's own drawing (an outline a pixel's fraction wide
  // around it) inside the room, as large as the window, with its body.
  auto drawn_inside = [&](const char* title) {
    const auto d = drawn_rect(title);
    const Rect r = *h.ctx().window_rect(title);
    return d && d->min.x >= room.min.x - 1 && d->min.y >= room.min.y - 1 && d->max.x <= room.max.x + 1 &&
           d->max.y <= room.max.y + 1 && d->width() >= r.width() - 1 && d->height() >= r.height() - 1;
  };
  for (const auto& [title, by] : {std::pair{"Tool", Vec2{-30, -30}}, std::pair{"Tool", Vec2{120, 0}},
                                  std::pair{"Send", Vec2{0, -30}}, std::pair{"Send", Vec2{80, 10}}}) {
    const Rect start = *h.ctx().window_rect(title);
    const Vec2 grab{start.min.x + 20, start.min.y + 8};
    h.step({move(grab.x, grab.y), press(grab.x, grab.y)});
    for (int i = 1; i <= 8; ++i) {
      const int bodies = body_drawn;
      h.step({move(grab.x + by.x * static_cast<float>(i), grab.y + by.y * static_cast<float>(i))});
      EXPECT_TRUE(inside(title)) << title << " step " << i;
      EXPECT_TRUE(drawn_inside(title)) << title << " step " << i;
      if (std::string_view(title) == "Tool") {
        EXPECT_GT(body_drawn, bodies) << "its body, step " << i;
      }
    }
    const Rect held = *h.ctx().window_rect(title);
    if (by.y < 0) {
      EXPECT_FLOAT_EQ(held.min.y, room.min.y) << title << ": the drag moved it to the room's top";
    } else {
      EXPECT_FLOAT_EQ(held.max.x, room.max.x) << title << ": the drag moved it to the room's right edge";
    }
    h.step({release(grab.x + by.x * 8, grab.y + by.y * 8)});
    h.settle();
    EXPECT_TRUE(inside(title));
    EXPECT_EQ(*h.ctx().window_rect(title), held) << title << ": where it was drawn while held";
  }
  // Its bottom right corner dragged past the room's corner: it grows to the room's edges.
  {
    const Rect start = *h.ctx().window_rect("Tool");
    const Vec2 grip{start.max.x - 3, start.max.y - 3};
    h.step({move(grip.x, grip.y), press(grip.x, grip.y)});
    for (int i = 1; i <= 6; ++i) {
      h.step({move(grip.x + 100.0f * i, grip.y + 100.0f * i)});
      EXPECT_TRUE(inside("Tool")) << "resized, step " << i;
      EXPECT_TRUE(drawn_inside("Tool")) << "resized, step " << i;
    }
    h.step({release(grip.x + 600, grip.y + 600)});
    h.settle();
    const Rect grown = *h.ctx().window_rect("Tool");
    EXPECT_NEAR(grown.max.x, room.max.x, 1);
    EXPECT_NEAR(grown.max.y, room.max.y, 1);
    EXPECT_GT(grown.height(), start.height());
    // And back to its size, clear of the widget at the right edge below.
    const Vec2 back{grown.max.x - 3, grown.max.y - 3};
    h.step({move(back.x, back.y), press(back.x, back.y)});
    h.step({move(grip.x, grip.y)});
    h.step({release(grip.x, grip.y)});
    h.settle();
    EXPECT_EQ(*h.ctx().window_rect("Tool"), start);
  }

  const Vec2 at = menu_entry.center();
  h.step({move(at.x, at.y), press(at.x, at.y)});
  h.step({release(at.x, at.y)});
  h.settle();
  ImGui::SetCurrentContext(h.ctx().impl().tk);
  const ImGuiWindow* menu = ImGui::FindWindowByName("##Menu_00");
  ASSERT_TRUE(menu && menu->Active);
  EXPECT_GE(menu->Pos.y, 24 - 0.5f);
  EXPECT_GT(menu->ScrollMax.y, 0);
  EXPECT_LE(menu->Pos.y + menu->Size.y, 400);
  h.step({key(Key::Escape)});
  h.settle();

  // A dialog's list of 34 entries, taller than the room: below the bar, clear of its box.
  dialog = true;
  h.settle();
  const Vec2 box = combo_box.center();
  h.step({move(box.x, box.y), press(box.x, box.y)});
  h.step({release(box.x, box.y)});
  h.settle();
  const ImGuiWindow* list = ImGui::FindWindowByName("##Combo_01");
  ASSERT_TRUE(list && list->Active);
  const Rect shown = Rect::from_min_size(vec(list->Pos), vec(list->Size));
  EXPECT_GE(shown.min.y, room.min.y - 0.5f);
  EXPECT_LE(shown.max.y, room.max.y + 0.5f);
  EXPECT_FALSE(shown.intersect(combo_box).is_positive()) << "no entry under the pointer that opened it";
  EXPECT_GT(list->ScrollMax.y, 0);
  h.step({key(Key::Escape)});
  dialog = false;
  h.settle();

  const Vec2 e = edge_widget.center();
  h.step({move(e.x, e.y)});
  for (int i = 0; i < 6; ++i) h.step({}, 2.0 + i * 0.2);
  const ImGuiWindow* hover = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_TRUE(hover && hover->Active);
  EXPECT_GE(hover->Pos.x, 0);
  EXPECT_LE(hover->Pos.x + hover->Size.x, 800);
  EXPECT_TRUE(records_of(h.ctx(), LayoutRecord::Kind::Outside).empty());
}

// A window with no place of its own opens at the first place of a cascade that covers no
// title shown: at (60, 60) alone, below and right of the windows shown before it, each
// kept inside the room; where every place covers one, at the one that covers fewest. In a
// frame, windows opened one after another (resizable, fitted, fitted on one side) keep
// each other's titles and close buttons in reach; closed and opened again, a window keeps
// where it was.
TEST(GuiLayout, NewWindowsOpenClearOfTheTitlesShown) {
  const Rect room{{8, 32}, {792, 392}};
  const struct {
    const char* name;
    Vec2 size;
    std::vector<Rect> bars;
    Vec2 want;
  } rows[] = {
      {"alone", {200, 100}, {}, {60, 60}},
      {"one shown at the first place", {200, 100}, {{{60, 60}, {260, 79}}}, {87, 87}},
      {"two shown", {200, 100}, {{{60, 60}, {260, 79}}, {{87, 87}, {287, 106}}}, {114, 114}},
      {"the first place free though others are shown", {200, 100}, {{{400, 300}, {600, 319}}}, {60, 60}},
      {"a title the first place would cover, out of the cascade", {200, 100}, {{{100, 120}, {300, 139}}}, {141, 141}},
      {"kept inside the room at its right edge", {720, 100}, {{{60, 60}, {780, 79}}}, {72, 87}},
      {"every place covers one: the first that covers fewest", {700, 350}, {{{0, 0}, {800, 400}}}, {60, 42}},
  };
  for (const auto& r : rows) EXPECT_EQ(first_place(room, {60, 60}, 27, r.size, r.bars), r.want) << r.name;

  bool open[3] = {false, false, false};
  Headless h(make_app([&](Context& c) {
               c.side_panel(Side::Top, Id::make("bar"), 24, [](Ui&) {});
               if (open[0]) c.window("Playback Engine", &open[0], Vec2{460, 200}, [](Ui& ui) { ui.label("Engine"); });
               if (open[1]) c.window("Gain", &open[1], Vec2{360, 0}, [](Ui& ui) { ui.label("Gain"); });
               if (open[2]) c.fitted_window("Send", &open[2], Vec2{300, 100}, [](Ui& ui) { ui.button("0.0 dB"); });
             }),
             {1000, 700});
  h.settle();
  std::vector<Rect> shown;
  for (int i = 0; i < 3; ++i) {
    open[i] = true;
    h.settle();
    for (const char* title : {"Playback Engine", "Gain"})
      if (const auto r = h.ctx().window_rect(title)) {
        EXPECT_TRUE(r->min.x >= 8 && r->min.y >= 32) << title;
      }
    shown.push_back(*h.ctx().window_rect(i == 0 ? "Playback Engine" : i == 1 ? "Gain" : "Send"));
  }
  ImGui::SetCurrentContext(h.ctx().impl().tk);
  EXPECT_EQ(shown[0].min, (Vec2{60, 60}));
  EXPECT_EQ(shown[2].min, (Vec2{300, 100})) << "a window with a first place of its own takes it";
  // Gain, opened over Playback Engine, leaves its title bar (and close button) clear.
  const float title = ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y;
  EXPECT_FALSE(shown[1].intersect(Rect::from_min_size(shown[0].min, {shown[0].width(), title})).is_positive());
  const auto gain_close = h.ctx().close_button_rect("Gain"), engine_close = h.ctx().close_button_rect("Playback Engine");
  ASSERT_TRUE(gain_close && engine_close);
  EXPECT_FALSE(gain_close->intersect(*engine_close).is_positive());
  open[1] = false;
  h.settle();
  open[1] = true;
  h.settle();
  EXPECT_EQ(*h.ctx().window_rect("Gain"), shown[1]) << "opened again where it was";
}

// An auto-sized popup whose row takes the rest of the width after a label keeps its size
// (the rest is measured from beside the label, not from the start of the row).
TEST(GuiLayout, AutoSizedPopupsKeepTheirWidth) {
  Rect anchor;
  std::vector<float> widths;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      const Response b = ui.button("Send A");
      anchor = b.rect;
      ui.popup_below(Id::make("dest"), b, [&](Ui& m) {
        m.allocate_space({250, 0});
        m.horizontal([&](Ui& row) {
          row.label("Send A");
          const Rect rest = row.allocate_space({std::max(row.available_size().x, 0.0f), 16});
          row.painter().text({rest.max.x, rest.center().y}, {Align::Max, Align::Center}, "Bus 1", {}, Color32::rgb(0, 255, 0));
        });
        widths.push_back(m.max_rect().width());
      });
    });
  }));
  h.step();
  const Vec2 o = anchor.center();
  h.step({move(o.x, o.y), press(o.x, o.y)});
  h.step({release(o.x, o.y)});
  for (int i = 0; i < 12; ++i) h.step({}, 1.0 + i * 0.1);
  ASSERT_GT(widths.size(), 6u);
  EXPECT_FLOAT_EQ(widths.back(), 250);
  EXPECT_FLOAT_EQ(widths[widths.size() - 4], widths.back());
}

// A drop-down list is as tall as its entries where the screen has room (ten sort keys
// with the ninth chosen all show, none cut); a list longer than the screen opens scrolled
// so that its chosen entry shows whole.
TEST(GuiLayout, DropDownListsShowTheirChosenEntryWhole) {
  std::vector<std::string> ten, many;
  for (int i = 0; i < 10; ++i) ten.push_back("Sort key " + std::to_string(i));
  for (int i = 0; i < 80; ++i) many.push_back("Entry " + std::to_string(i));
  std::size_t short_pick = 8, long_pick = 60;
  Rect short_box, long_box;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      short_box = ui.combo("Sort", short_pick, ten).rect;
      long_box = ui.combo("Long", long_pick, many).rect;
    });
  }));
  h.settle();
  ImGui::SetCurrentContext(h.ctx().impl().tk);
  struct Shown {
    float hidden;           // how far the list scrolls
    float chosen_top, chosen_bottom, top, bottom;  // the chosen entry, and what shows
  };
  auto open = [&](Rect box, std::size_t chosen) {
    const Vec2 at = box.center();
    h.step({move(at.x, at.y), press(at.x, at.y)});
    h.step({release(at.x, at.y)});
    h.settle();
    const ImGuiWindow* w = ImGui::FindWindowByName("##Combo_00");
    EXPECT_TRUE(w && w->Active);
    const float step = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    const float top = w->Pos.y + w->WindowPadding.y - w->Scroll.y + static_cast<float>(chosen) * step;
    const Shown s{w->ScrollMax.y, top, top + ImGui::GetFontSize(), w->InnerRect.Min.y, w->InnerRect.Max.y};
    h.step({key(Key::Escape)});
    h.settle();
    return s;
  };
  const Shown sort = open(short_box, 8);
  EXPECT_FLOAT_EQ(sort.hidden, 0) << "the ten entries all show";
  const Shown all = open(long_box, 60);
  EXPECT_GT(all.hidden, 0);
  EXPECT_GE(all.chosen_top, all.top);
  EXPECT_LE(all.chosen_bottom, all.bottom);
}

// Rows that draw the same small button: without their keys the second is the first's
// identity again (the layout check reports it, and only the first row's button answers);
// with their keys each answers for its row.
TEST(GuiLayout, RowsKeepTheirIdentitiesApart) {
  bool keyed = false;
  std::vector<Rect> crosses;
  std::optional<std::size_t> removed;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      crosses.clear();
      for (std::size_t i = 0; i < 3; ++i) {
        auto row = [&](Ui& r) {
          r.horizontal([&](Ui& line) {
            line.button("Configuration " + std::to_string(i + 1));
            const Response x = line.small_button("\u2715");
            crosses.push_back(x.rect);
            if (x.clicked) removed = i;
          });
        };
        if (keyed) ui.keyed(i, row);
        else row(ui);
      }
    });
  }));
  h.ctx().set_layout_check(true);
  h.settle();
  EXPECT_EQ(records_of(h.ctx(), LayoutRecord::Kind::Duplicate).size(), 2u);
  keyed = true;
  h.settle();
  EXPECT_TRUE(records_of(h.ctx(), LayoutRecord::Kind::Duplicate).empty());
  const Vec2 second = crosses[1].center();
  h.step({move(second.x, second.y), press(second.x, second.y)});
  h.step({release(second.x, second.y)});
  h.settle();
  EXPECT_EQ(removed, 1u);
}

// The layout check: a label cut by the edge of an area that cannot scroll, a button
// beyond the bottom of one, a text painted across the rectangle it is clipped to, a
// drop-down box too narrow for its choice, a popup that keeps growing, a window that must
// scroll at its default size (nothing for one that is a scroll area by design, nor once
// the user has made the window larger), and a scroll bar that scrolls only the padding.
TEST(GuiLayout, LayoutCheckRecords) {
  Rect anchor;
  float grow = 100;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      ui.child(Id::make("strip"), Rect::from_min_size({20, 20}, {120, 60}), [&](Ui& s) {
        s.label("A label far wider than its strip");
        s.add_space(60);
        s.button("Below");
      });
      ui.painter().with_clip_rect(Rect::from_min_size({300, 20}, {40, 20}))
          .text({300, 20}, {}, "Long painted name", {}, Color32::rgb(255, 255, 255));
      ui.place(Rect::from_min_size({300, 60}, {200, 30}), [&](Ui& p) {
        std::size_t pick = 0;
        const std::string items[] = {"Bars|Beats and more"};
        p.combo("##scale", pick, items, 60);
      });
      const Response b = ui.button("Grow");
      anchor = b.rect;
      ui.popup_below(Id::make("grow"), b, [&](Ui& m) {
        m.allocate_space({grow, 10});
        grow += 10;
      });
    });
    WindowLook list;
    list.default_size = Vec2{150, 60};
    list.default_pos = Vec2{600, 20};
    list.scrolls = true;
    c.window_with("Scrolls", nullptr, list, [&](Ui& ui) {
      for (int i = 0; i < 10; ++i) ui.button("Row " + std::to_string(i));
    });
    WindowLook tool;
    tool.default_size = Vec2{150, 60};
    tool.default_pos = Vec2{600, 300};
    c.window_with("Tool", nullptr, tool, [&](Ui& ui) {
      for (int i = 0; i < 6; ++i) ui.button("Row " + std::to_string(i));
    });
    WindowLook tight;
    tight.default_size = Vec2{150, 60};
    tight.default_pos = Vec2{300, 300};
    tight.scrolls = true;
    c.window_with("Tight", nullptr, tight, [&](Ui& ui) { ui.allocate_space({100, 64}); });
  }));
  h.ctx().set_layout_check(true);
  h.settle();
  h.settle();
  const auto cut = records_of(h.ctx(), LayoutRecord::Kind::Cut);
  const auto outside = records_of(h.ctx(), LayoutRecord::Kind::Outside);
  auto has = [](const std::vector<LayoutRecord>& v, std::string_view text) {
    return std::ranges::any_of(v, [&](const LayoutRecord& r) { return r.text == text; });
  };
  EXPECT_TRUE(has(cut, "A label far wider than its strip"));
  EXPECT_TRUE(has(cut, "Long painted name"));
  EXPECT_TRUE(has(cut, "Bars|Beats and more"));
  EXPECT_TRUE(has(outside, "Below"));
  for (const LayoutRecord& r : h.ctx().layout_records()) EXPECT_NE(r.window, "Scrolls") << r.text;
  // A scroll bar that would scroll its window's padding alone.
  const auto needless = records_of(h.ctx(), LayoutRecord::Kind::Scrollbar);
  ASSERT_EQ(needless.size(), 1u);
  EXPECT_EQ(needless[0].window, "Tight");
  EXPECT_EQ(needless[0].text, "vertical");
  const auto scrolls = records_of(h.ctx(), LayoutRecord::Kind::Scrolls);
  ASSERT_EQ(scrolls.size(), 1u);
  EXPECT_EQ(scrolls[0].window, "Tool");
  EXPECT_GT(scrolls[0].rect.height(), scrolls[0].clip.height() + 10);
  // The user drags the window's corner down: what shows is then the user's choice.
  const Rect tool = *h.ctx().window_rect("Tool");
  const Vec2 corner = tool.max - Vec2{3, 3};
  h.step({move(corner.x, corner.y), press(corner.x, corner.y)});
  for (int i = 1; i <= 4; ++i) h.step({move(corner.x, corner.y + 20.0f * i)});
  h.step({release(corner.x, corner.y + 80)});
  h.settle();
  ASSERT_GT(h.ctx().window_rect("Tool")->height(), tool.height() + 40);
  EXPECT_TRUE(records_of(h.ctx(), LayoutRecord::Kind::Scrolls).empty());
  const Vec2 o = anchor.center();
  h.step({move(o.x, o.y), press(o.x, o.y)});
  h.step({release(o.x, o.y)});
  for (int i = 0; i < 6; ++i) h.step({}, 2.0 + i * 0.1);
  EXPECT_FALSE(records_of(h.ctx(), LayoutRecord::Kind::Unsettled).empty());
}

// Menus that pass a narrow bar's right edge at the style's gaps draw closer together, so
// that the last one stays whole; in a wide bar they keep the style's gaps.
TEST(GuiLayout, TheMenuBarNarrowsItsGapsToKeepEveryMenu) {
  std::vector<float> taken;
  for (const float width : {360.0f, 900.0f}) {
    SCOPED_TRACE(width);
    Rect bar;
    Headless h(make_app([&](Context& c) {
                 c.side_panel(Side::Top, Id::make("bar"), 24, [&](Ui& row) {
                   bar = row.main_menu([&](Ui& m) {
                     for (int i = 1; i <= 6; ++i) m.menu_button("Menu " + std::to_string(i), [](Ui& menu) { menu.menu_item("Item"); });
                   });
                 });
               }),
               {width, 300});
    h.ctx().set_layout_check(true);
    h.settle();
    for (const LayoutRecord& r : h.ctx().layout_records()) ADD_FAILURE() << kind_name(r.kind) << " " << r.text;
    EXPECT_LE(bar.max.x, width);
    taken.push_back(bar.width());
  }
  EXPECT_LT(taken[0] + 24, taken[1]) << "the wide bar keeps the style's gaps";
}

}  // namespace
}  // namespace zadoziv::gui::test
