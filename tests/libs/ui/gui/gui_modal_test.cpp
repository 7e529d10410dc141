// The modal layer: while a modal is up, it alone takes key, pointer and wheel input.

#include <gtest/gtest.h>

#include <string>

#include "gui/app.hpp"
#include "gui/context.hpp"
#include "gui_support.hpp"

namespace zadoziv::gui {
namespace {

using namespace test;

// What the window under the modal saw in a frame.
struct Under {
  bool clicked = false, hovered = false, dragged = false, drag_stopped = false, button = false;
  bool key = false, pointer = false;
  std::optional<WheelInput> wheel;
  Vec2 scroll;
};

// A window under a dialog that a caller holds the input for before drawing anything, as an
// application does when it knows a dialog is up: the pad, its keys, the wheel and a
// toolkit button see nothing; the dialog's field takes the typed text and the dialog its
// Enter; a second modal asked for in the frame waits. A press held on the pad when the
// dialog opens ends with its release, as a stopped drag and no click.
TEST(GuiModal, AModalHoldsTheInput) {
  bool up = false, second_shown = false, enter = false;
  std::string name = "Audio";
  Under under;
  Headless h(make_app([&](Context& c) {
    if (up) c.hold_input_for_modal();
    c.central_panel([&](Ui& ui) {
      const Response pad = ui.interact({{100, 100}, {300, 300}}, Id::make("pad"), Sense::click_and_drag());
      under.clicked = under.clicked || pad.clicked;
      under.hovered = under.hovered || pad.hovered;
      under.dragged = under.dragged || pad.dragged;
      under.drag_stopped = under.drag_stopped || pad.drag_stopped;
      under.key = under.key || c.key_pressed(Key::Backspace) || !c.key_presses().empty();
      under.pointer = under.pointer || c.pointer_pos().has_value() || c.pointer_pressed(PointerButton::Primary);
      if (auto w = ui.wheel({{100, 100}, {300, 300}}, Id::make("pad-wheel"))) under.wheel = w;
      under.scroll = under.scroll + c.scroll_delta();
      ui.place({{400, 100}, {500, 130}}, [&](Ui& row) { under.button = under.button || row.button("Play").clicked; });
    });
    if (!up) return;
    Context::ModalFrame frame;
    frame.title = "New Tracks";
    frame.name = "new_tracks";
    frame.offset = {300, 200};  // beside the pad, so that the pointer on it is outside the dialog
    c.modal_window(Id::make("dialog"), frame, [&](Ui& ui) {
      enter = enter || c.take_key(Key::Enter);
      ui.text_edit_focused(name, Id::make("name"), 200);
    });
    frame.name = "second";
    second_shown = second_shown || c.modal_window(Id::make("second"), frame, [](Ui&) {});
  }));
  h.step();
  h.step({move(200, 200), press(200, 200)});
  h.step({move(230, 200)});  // a drag begins on the pad
  ASSERT_TRUE(under.dragged);
  under = {};
  up = true;
  h.step({move(260, 200)});
  h.step({release(260, 200)});
  EXPECT_TRUE(under.drag_stopped);
  EXPECT_FALSE(under.dragged);
  h.settle();
  under = {};
  h.step({move(200, 200), press(200, 200)});
  h.step({release(200, 200)});
  h.step({key(Key::Backspace), event::MouseWheel{WheelUnit::Line, {0, -3}}});
  h.step({move(450, 115), press(450, 115)});
  h.step({release(450, 115)});
  h.settle();
  EXPECT_FALSE(under.clicked || under.hovered || under.dragged || under.drag_stopped || under.button || under.key ||
               under.pointer || under.wheel)
      << under.clicked << under.hovered << under.dragged << under.drag_stopped << under.button << under.key
      << under.pointer << under.wheel.has_value();
  EXPECT_EQ(under.scroll, Vec2{});
  EXPECT_NE(name, "Audio");  // the Backspace went to the dialog's field
  h.step({text("Bus 2")});
  h.step({key(Key::Enter)});
  h.settle();
  EXPECT_TRUE(name.ends_with("Bus 2")) << name;
  EXPECT_TRUE(enter);
  EXPECT_FALSE(second_shown);
  EXPECT_EQ(h.ctx().modal_shown(), "new_tracks");
  // The dialog gone, the window takes the input again.
  up = false;
  h.settle();
  EXPECT_EQ(h.ctx().modal_shown(), "");
  under = {};
  h.step({move(200, 200), press(200, 200)});
  h.step({release(200, 200)});
  h.step({key(Key::Backspace)});
  EXPECT_TRUE(under.clicked);
  EXPECT_TRUE(under.key);
}

// A window whose look is modal holds the input from its own call on, and a second native
// window of a context whose input is held takes none.
TEST(GuiModal, AModalWindowAndSecondWindowsUnderIt) {
  bool up = true, open = true, after = false, second_key = false;
  Headless h(make_app([&](Context& c) {
    if (up) {
      WindowLook look;
      look.anchor = Vec2{400, 300};
      look.resizable = false;
      look.modal = true;
      c.window_with("Recover Unsaved Work", &open, look, [](Ui& ui) { ui.label("Recover?"); });
    }
    after = after || c.key_pressed(Key::Space);
    show_viewport(c, Id::make("second"), {}, [&](Context& v) {
      v.central_panel([&](Ui&) { second_key = second_key || v.input_held(); });
    });
  }));
  h.step();
  h.step({key(Key::Space)});
  h.settle();
  EXPECT_FALSE(after);
  EXPECT_TRUE(second_key);
  EXPECT_EQ(h.ctx().modal_shown(), "Recover Unsaved Work");
  up = false;
  second_key = false;
  h.settle();
  h.step({key(Key::Space)});
  EXPECT_TRUE(after);
  EXPECT_FALSE(second_key);
}

// A field that keeps the keyboard does not take it back while the pointer is held on
// something else: a row pressed for many frames is clicked on its release.
TEST(GuiModal, AFocusedFieldWaitsForTheRelease) {
  std::string query;
  int clicks = 0;
  Headless h(make_app([&](Context& c) {
    c.central_panel([&](Ui& ui) {
      ui.text_edit_focused(query, Id::make("query"), 200);
      if (ui.interact({{10, 100}, {400, 120}}, Id::make("row"), Sense::clicking()).clicked) ++clicks;
    });
  }));
  for (int i = 0; i < 3; ++i) h.step();  // the field has the keyboard
  for (int frames : {1, 3, 12}) {
    const int before = clicks;
    h.step({move(300, 110), press(300, 110)});
    for (int i = 1; i < frames; ++i) h.step();
    h.step({release(300, 110)});
    h.settle();
    EXPECT_EQ(clicks, before + 1) << frames << " frames";
  }
  h.step({text("eq")});
  h.settle();
  EXPECT_EQ(query, "eq");  // the field has the keyboard again
}

// A dialog larger than the main window stays inside it, whatever offset it asks for: a
// tall body scrolls under the wheel to its confirm button, which a click reaches; a row
// of fields wider than the window goes on at the next line inside it.
TEST(GuiModal, ADialogLargerThanTheWindowStaysInsideIt) {
  constexpr Vec2 kScreen{400, 300};
  struct Case {
    const char* name;
    int rows;     // labels above the button
    int fields;   // 120-point fields in one sentence row
  };
  const Case cases[] = {{"tall", 40, 0}, {"wide", 0, 6}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Rect first, button, field_span;
    bool clicked = false;
    std::string texts[6];
    Headless h(make_app([&](Context& c) {
                 Context::ModalFrame frame;
                 frame.title = "Big";
                 frame.name = "big";
                 frame.offset = {0, -80};
                 c.modal_window(Id::make("dialog"), frame, [&](Ui& ui) {
                   for (int i = 0; i < k.rows; ++i) {
                     ui.label("Row " + std::to_string(i));
                     if (i == 0) first = ui.sense_last(Id::make("first"), Sense::hover()).rect;
                   }
                   field_span = {};
                   if (k.fields > 0)
                     ui.sentence_row([&](Ui& row) {
                       for (int i = 0; i < k.fields; ++i) {
                         row.label("Name:");
                         const Rect r = row.text_edit(texts[i], Id::make("field").with_value(static_cast<std::uint64_t>(i)), 120).rect;
                         field_span = i == 0 ? r : Rect{{std::min(field_span.min.x, r.min.x), std::min(field_span.min.y, r.min.y)},
                                                        {std::max(field_span.max.x, r.max.x), std::max(field_span.max.y, r.max.y)}};
                       }
                     });
                   const Response b = ui.button("Confirm");
                   button = b.rect;
                   clicked = clicked || b.clicked;
                 });
               }),
               kScreen);
    // An auto-sized window measures itself over its first frames.
    for (int i = 0; i < 4; ++i) h.step();
    h.settle();
    if (k.rows > 0) {
      EXPECT_GE(first.min.y, 0.0f);
      for (int i = 0; i < 20 && button.max.y > kScreen.y; ++i) {
        h.step({move(200, 150), event::MouseWheel{WheelUnit::Line, {0, -3}}});
        h.settle();
      }
    } else {
      EXPECT_GE(field_span.min.x, 0.0f);
      EXPECT_LE(field_span.max.x, kScreen.x);
    }
    ASSERT_LE(button.max.y, kScreen.y);
    ASSERT_GE(button.min.y, 0.0f);
    const Vec2 at = button.center();
    h.step({move(at.x, at.y), press(at.x, at.y)});
    h.step({release(at.x, at.y)});
    h.settle();
    EXPECT_TRUE(clicked);
  }
}

}  // namespace
}  // namespace zadoziv::gui
