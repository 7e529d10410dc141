#pragma once
// The fifteen tool windows drawn once per frame after the floating panels: Session Audio
// Health, Automation, Color Palette, the three usage windows, Metadata Inspector, the
// MIDI Event List and MIDI Keyboard (bodies set by the MIDI panels), the Workspace
// browser, Window Configurations, Playback Engine, I/O Setup, Keyboard Shortcuts and Clip
// Effects. Their rules are in tool_rules.hpp.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/types.hpp"
#include "playback/devices.hpp"

namespace zadoziv {
class SoundApp;
namespace gui {
class Context;
class Ui;
}  // namespace gui
}  // namespace zadoziv

namespace zadoziv::windows {

// The bodies of the MIDI Event List and MIDI Keyboard windows, set by the family that
// draws them; unset, the windows are empty.
struct Hooks {
  std::function<void(SoundApp&, gui::Ui&)> event_list;
  std::function<void(SoundApp&, gui::Ui&)> midi_keyboard;
};
Hooks& hooks();

// Every tool window whose flag is set, in order.
void show(SoundApp& app, gui::Context& ctx);

// The four windows with entry functions of their own.
void playback_engine(SoundApp& app, gui::Context& ctx);
void io_setup(SoundApp& app, gui::Context& ctx);
void shortcuts_window(SoundApp& app, gui::Context& ctx);
void clip_effects(SoundApp& app, gui::Context& ctx);

// Window contents.
void workspace(SoundApp& app, gui::Ui& ui);
void metadata(SoundApp& app, gui::Ui& ui);
void configurations(SoundApp& app, gui::Ui& ui);

// The device list kept in the toolkit's memory under "audio_systems": enumerated when
// there is none or on refresh.
const std::vector<devices::AudioSystem>& audio_systems(SoundApp& app, gui::Context& ctx, bool refresh);
// Combo boxes setting an optional device name and an optional number.
bool device_combo(gui::Ui& ui, std::string_view id, std::optional<std::string>& choice,
                  std::span<const devices::DeviceInfo> devices);
bool number_combo(gui::Ui& ui, std::string_view id, std::optional<std::uint32_t>& choice,
                  std::span<const std::uint32_t> values, std::string_view unit);

}  // namespace zadoziv::windows
