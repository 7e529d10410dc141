#pragma once
// Two small windows and two duties run every frame after the operation windows: the
// Renderer (the main output's loudspeakers with live levels and the tracks routed as
// objects), Appearance (interface scale, reduce motion, theme, automatic update of the
// window configuration), handing the scale and the motion choice to the toolkit, and the
// timed refresh of the last window configuration. The picture's geometry and texts are
// plain functions so that they are checked without a window. The three window commands
// ("window.renderer", "window.ui_customization", "window.config_auto_update") are the
// menus' UI command runner's, over the application object's flags.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "gui/types.hpp"
#include "model/channel_format.hpp"
#include "ui/views/shell/lists.hpp"

namespace zadoziv {
class SoundApp;
namespace gui {
class Context;
}
}  // namespace zadoziv

namespace zadoziv::extra_windows {

// The layout the Renderer shows for a main output of format `f`: Mono as Stereo,
// Ambisonics of order 1 to 3 (below 1 counts as 1) as it is, higher orders as Stereo.
mixer::ChannelFormat shown_format(mixer::ChannelFormat f);
// The loudspeaker's name as drawn ("Lfe", where the channel labels say "LFE").
std::string_view speaker_name(mixer::Speaker s);

struct SpeakerDot {
  std::string_view name;
  gui::Vec2 center;
  float radius = 9;  // of the filled disc; the outline is always 9
  gui::Color32 fill;
  bool operator==(const SpeakerDot&) const = default;
};
// The loudspeakers of `f` around centre `c` on a ring of radius `r` (height ones on
// 0.55·r, Lfe 0.2·r below the centre), each lit by its channel's level (0 without one).
std::vector<SpeakerDot> speaker_dots(mixer::ChannelFormat f, gui::Vec2 c, float r, std::span<const float> levels);

struct ObjectDot {
  gui::Vec2 center;
  float radius = 5;
  bool operator==(const ObjectDot&) const = default;
};
ObjectDot object_dot(const shell::ObjectRow& row, gui::Vec2 c, float r);

// "Main output: 5.1"; "2 object track(s)" or the hint when there are none.
std::string main_output_text(mixer::ChannelFormat shown);
std::string objects_text(std::size_t count);
// The scale slider's text: "100 %".
std::string scale_text(float scale);

// What handing the scale and motion to the toolkit does this frame.
struct Apply {
  std::optional<float> zoom;            // the zoom factor to set
  std::optional<float> animation_time;  // the style's animation time to set
  bool record = false;                  // remember scale and motion as applied
  bool operator==(const Apply&) const = default;
};
Apply apply_step(float scale, bool reduce_motion, std::optional<float> applied_scale,
                 std::optional<bool> applied_motion, bool pointer_down);

// The frame's work: the timed update, the Renderer, Appearance, then scale and motion.
void show(SoundApp& app, gui::Context& ctx);

}  // namespace zadoziv::extra_windows
