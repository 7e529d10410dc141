// Which native window comes in front while the mix window is separate: what shows over
// the windows, and the rule over a run of frames.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/app.hpp"
#include "ui/front.hpp"

namespace zadoziv::test {
namespace {

using front::Raise;
using front::Window;
using Keys = std::vector<std::string>;

TEST(Front, ShownListsWhatIsOverTheWindows) {
  SoundApp app{Engine(session::Session{}, {}), nullptr};
  app.state.show_tracks_list = app.state.show_clip_list = false;
  EXPECT_EQ(front::shown(app, false), Keys{});
  app.state.show_transport = app.state.show_automation = app.state.show_search = true;
  app.state.plugin_windows = {{3, 0}, {3, kInstrumentSlot}};
  app.open_send = std::pair{ids::TrackId{3}, std::size_t{1}};
  app.dialogs.open = dialogs::Dialog{dialogs::NewTracks{}};
  EXPECT_EQ(front::shown(app, true), (Keys{"automation", "modal", "palette", front::plugin_key(3, 0),
                                           front::plugin_key(3, kInstrumentSlot), "record_hint", "send", "transport"}));
}

// Each scenario is a run of frames from the mix window's opening: what shows, where the
// user works (the window he last clicked or typed in), what the frame raises, whether a
// modal is up, what is asked for again and whether the mix window came in front.
struct Frame {
  Keys now;
  Window working = Window::Mix;
  Raise want;
  bool modal = false;
  Keys asked = {};
  bool mix_came_front = false;
};
constexpr Raise kNone{}, kMain{.main = true}, kMix{.mix = true};
const std::string kPlugin = front::plugin_key(1, 0);

struct Scenario {
  const char* name;
  std::vector<Frame> frames;
};

TEST(Front, WhatWasAskedForClosedTheWindowLastWorkedInComesInFront) {
  const Scenario scenarios[] = {
      {"a plug-in window asked from the mix window",
       {{{}, Window::Mix, kNone},
        {{kPlugin}, Window::Mix, kMain},
        {{kPlugin}, Window::Mix, kNone},  // the main window in front, brought by the rule
        {{}, Window::Mix, kMix}}},
      {"two asked: the mix window comes back as each closes, whatever else is open",
       {{{}, Window::Mix, kNone},
        {{kPlugin}, Window::Mix, kMain},
        {{kPlugin, "send"}, Window::Mix, kMain},
        {{"send"}, Window::Mix, kMix},
        {{"send"}, Window::Mix, kNone},
        {{}, Window::Mix, kMix}}},
      {"asked for in the main window: nothing moves",
       {{{}, Window::Main, kNone}, {{"transport"}, Window::Main, kNone}, {{}, Window::Main, kNone}}},
      {"shown before the window opened: no ask",
       {{{kPlugin}, Window::Mix, kNone}, {{}, Window::Mix, kNone}}},
      {"an open plug-in window asked for again, from the mix window",
       {{{kPlugin}, Window::Mix, kNone},
        {{kPlugin}, Window::Mix, kMain, false, {kPlugin}},
        {{}, Window::Mix, kMix}}},
      {"asked for again from the main window: nothing moves",
       {{{kPlugin}, Window::Main, kNone}, {{kPlugin}, Window::Main, kNone, false, {kPlugin}}}},
      {"the user goes on in the main window: it stays in front",
       {{{}, Window::Mix, kNone},
        {{kPlugin}, Window::Mix, kMain},
        {{kPlugin, "transport"}, Window::Main, kNone},
        {{"transport"}, Window::Main, kNone}}},
      {"Automation asked from the mix window, a click in the main window's Clips, Automation closed",
       {{{}, Window::Mix, kNone},
        {{"automation"}, Window::Mix, kMain},
        {{"automation"}, Window::Main, kNone},
        {{}, Window::Main, kNone}}},
      {"Transport asked from the mix window stays open; Big Counter asked later closes",
       {{{}, Window::Mix, kNone},
        {{"transport"}, Window::Mix, kMain},
        {{"transport"}, Window::Mix, kNone},
        {{"big_counter", "transport"}, Window::Mix, kMain},
        {{"transport"}, Window::Mix, kMix}}},
      {"Transport asked from the mix window stays open; New Tracks asked later answered",
       {{{}, Window::Mix, kNone},
        {{"transport"}, Window::Mix, kMain},
        {{"modal", "transport"}, Window::Mix, kMain, true},
        {{"modal", "transport"}, Window::Mix, kNone, true},
        {{"transport"}, Window::Mix, kMix}}},
      {"a dialog asked from the mix window, then the bounce's progress",
       {{{}, Window::Mix, kNone},
        {{"modal"}, Window::Mix, kMain, true},
        {{"modal"}, Window::Mix, kNone, true},
        {{}, Window::Mix, kMix}}},
      {"something asked closes under a modal: the mix window comes once the modal is gone",
       {{{}, Window::Mix, kNone},
        {{kPlugin}, Window::Mix, kMain},
        {{kPlugin, "modal"}, Window::Mix, kMain, true},
        {{"modal"}, Window::Mix, kNone, true},
        {{}, Window::Mix, kMix}}},
      {"a modal from elsewhere: the main window in front, again when the mix window comes in front",
       {{{}, Window::Main, kNone},
        {{"modal"}, Window::Main, kMain, true},
        {{"modal"}, Window::Mix, kNone, true},
        {{"modal"}, Window::Mix, kMain, true, {}, true},
        {{}, Window::Mix, kNone}}},
      {"the mix window opens while a modal is up", {{{"modal"}, Window::Mix, kMain, true}}},
  };
  for (const Scenario& s : scenarios) {
    front::State state;
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
      const Frame& f = s.frames[i];
      state.working = f.working;
      EXPECT_EQ(front::step(state, f.now, f.asked, f.modal, f.mix_came_front), f.want) << s.name << ", frame " << i;
    }
  }
}

// Where the user works, over a run of window frames: a press on what is the window's own
// or a key typed in it moves it there, and so does a window coming in front, except the
// main window brought there by the rule.
TEST(Front, TheUserWorksWhereHeClicksOrTypesOrBringsAWindow) {
  using front::Signs;
  struct Step {
    Window window;
    Signs signs;
    bool raised = false;  // the rule brings the main window in front before this frame
    Window working;
  };
  const Signs pressed{.pressed = true}, typed{.typed = true}, came{.focused = true}, stays{.focused = true, .was_focused = true};
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a click or a key in the mix window",
       {{Window::Mix, pressed, false, Window::Mix}, {Window::Main, {}, false, Window::Mix},
        {Window::Main, pressed, false, Window::Main}, {Window::Mix, typed, false, Window::Mix}}},
      {"the main window brought in front by the rule, then clicked",
       {{Window::Mix, pressed, false, Window::Mix}, {Window::Main, came, true, Window::Mix},
        {Window::Main, stays, false, Window::Mix}, {Window::Main, pressed, false, Window::Main}}},
      {"brought in front by the user (the title bar, the window list)",
       {{Window::Mix, pressed, false, Window::Mix}, {Window::Main, came, false, Window::Main},
        {Window::Mix, came, false, Window::Mix}}},
      {"the rule's raise found the main window in front already: the next coming is the user's",
       {{Window::Mix, pressed, false, Window::Mix}, {Window::Main, stays, true, Window::Mix},
        {Window::Main, {}, false, Window::Mix}, {Window::Main, came, false, Window::Main}}},
  };
  for (const auto& c : cases) {
    front::State state;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.raised) state.raised_main = true;
      front::note(state, s.window, s.signs);
      EXPECT_EQ(state.working, s.working) << c.name << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace zadoziv::test
