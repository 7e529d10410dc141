/*
 * Turns callables into an application and coordinates into input events, so that a test can script
 * frames and look up the widgets recorded in them. The creator from make_app builds an FnApp,
 * whose overrides forward to the callables it was given.
 */
#pragma once
// Helpers of the GUI facade tests: an application made of lambdas, and events.

#include <functional>
#include <memory>

#include "gui/app.hpp"

namespace zadoziv::gui::test {

struct FnApp : App {
  // Each callable may stay empty: the overrides test it first, because calling an empty
  // std::function throws.
  std::function<void(Context&)> draw;
  std::function<void(Context&, RawInput&)> hook;
  std::function<void(const FrameOutput&)> output;
  void ui(Context& c) override {
    if (draw) draw(c);
  }
  void raw_input_hook(Context& c, RawInput& in) override {
    if (hook) hook(c, in);
  }
  void frame_output(const FrameOutput& o) override {
    if (output) output(o);
  }
};

inline AppCreator make_app(std::function<void(Context&)> draw, std::function<void(Context&, RawInput&)> hook = {}) {
  // The captures are const in this lambda, so every call copies them into its new FnApp; output is
  // left empty.
  return [draw = std::move(draw), hook = std::move(hook)](Context&) {
    auto a = std::make_unique<FnApp>();
    a->draw = draw;
    a->hook = hook;
    return a;
  };
}

inline Event move(float x, float y) { return event::PointerMoved{{x, y}}; }
inline Event press(float x, float y, PointerButton b = PointerButton::Primary, Modifiers m = {}) {
  return event::PointerButtonEvent{{x, y}, b, true, m};
}
inline Event release(float x, float y, PointerButton b = PointerButton::Primary, Modifiers m = {}) {
  return event::PointerButtonEvent{{x, y}, b, false, m};
}
inline Event key(Key k, bool pressed = true, Modifiers m = {}) { return event::KeyEvent{k, pressed, false, m}; }
inline Event text(std::string s) { return event::Text{std::move(s)}; }

// The first recorded widget of a kind (or of an id).
inline const Response* find_widget(const FrameOutput& out, std::string_view kind) {
  // The result points into out.widgets, so it must not outlive out; no match gives null.
  for (const auto& [r, k] : out.widgets)
    if (k == kind) return &r;
  return nullptr;
}
inline const Response* find_widget(const FrameOutput& out, Id id) {
  for (const auto& [r, k] : out.widgets)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace zadoziv::gui::test
