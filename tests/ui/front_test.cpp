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

// Each scenario is a run of frames from the mix window's opening: what shows, what is
// asked for again, where the user works, whether a modal is up and whether the mix window
// came in front; and what the frame raises.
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

TEST(Front, TheWindowAskedFromComesBackWhenAllItAskedForHasClosed) {
  const Scenario scenarios[] = {
      {"a plug-in window asked from the mix window",
       {{{}, Window::Mix, kNone},
        {{kPlugin}, Window::Mix, kMain},
        {{kPlugin}, Window::Main, kNone},  // the main window took the keyboard
        {{}, Window::Main, kMix}}},
      {"two asked: the mix window comes back once both have closed",
       {{{}, Window::Mix, kNone},
        {{kPlugin}, Window::Mix, kMain},
        {{kPlugin, "send"}, Window::Mix, kMain},
        {{"send"}, Window::Main, kNone},
        {{}, Window::Main, kMix}}},
      {"asked for in the main window: nothing moves",
       {{{}, Window::Main, kNone}, {{"transport"}, Window::Main, kNone}, {{}, Window::Main, kNone}}},
      {"shown before the window opened: no ask",
       {{{kPlugin}, Window::Mix, kNone}, {{}, Window::Mix, kNone}}},
      {"an open plug-in window asked for again, from the mix window",
       {{{kPlugin}, Window::Mix, kNone},
        {{kPlugin}, Window::Mix, kMain, false, {kPlugin}},
        {{}, Window::Main, kMix}}},
      {"asked for again from the main window: nothing moves",
       {{{kPlugin}, Window::Main, kNone}, {{kPlugin}, Window::Main, kNone, false, {kPlugin}}}},
      {"the user goes on in the main window: it stays in front",
       {{{}, Window::Mix, kNone},
        {{kPlugin}, Window::Mix, kMain},
        {{kPlugin, "transport"}, Window::Main, kNone},
        {{"transport"}, Window::Main, kNone}}},
      {"a dialog asked from the mix window, then the bounce's progress",
       {{{}, Window::Mix, kNone},
        {{"modal"}, Window::Mix, kMain, true},
        {{"modal"}, Window::Main, kNone, true},
        {{}, Window::Main, kMix}}},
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
      EXPECT_EQ(front::step(state, f.now, f.asked, f.working, f.modal, f.mix_came_front), f.want)
          << s.name << ", frame " << i;
    }
  }
}

}  // namespace
}  // namespace zadoziv::test
