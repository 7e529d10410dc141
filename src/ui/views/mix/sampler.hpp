#pragma once
// The built-in sampler's strip at the top of its plug-in window: "Load Sample…" and
// "Clear", a line describing the sample, its waveform overview and the handles of the
// start and loop points; the drop zones through which audio files dropped on a track row,
// an instrument slot or a plug-in window reach the track's sampler; the test for audio
// file names; and how the plug-in window shows the sampler's note and velocity values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/context.hpp"
#include "model/ids.hpp"

namespace zadoziv::mixer {
struct Insert;
}
namespace zadoziv::session {
struct Session;
}
namespace zadoziv::source {
struct SourceAudio;
}
namespace zadoziv::dsp {
struct ParamInfo;
}
namespace zadoziv::ui {
class View;
}
namespace zadoziv {
class SoundApp;
}

namespace zadoziv::sampler_window {

// The parameter's value in the insert, else the sampler's default, else 0.
float param(const mixer::Insert& insert, std::string_view id);
// Whether the path's file name has one of the audio extensions (ASCII case ignored).
bool is_audio_name(std::string_view path);
// The text shown for a parameter value: notes as "C3 (60)", velocities whole, others as
// the description formats them.
std::string format_param(std::string_view plugin, const dsp::ParamInfo& param, float value);
// Whether the plug-in window shows the parameter as a whole number.
bool whole_number(std::string_view plugin, std::string_view param);

// The info line of the sampler's slot: "No sample", "{name}: missing" or the name,
// length, channels and rate.
std::string info_line(const session::Session& session, const mixer::Insert& insert);

// The waveform columns of one channel: for each of `columns` columns, the minimum and
// maximum of its frames, each limited to -1 .. 1.
std::vector<std::pair<float, float>> sample_columns(const source::SourceAudio& audio, std::size_t channel,
                                                    std::size_t columns);

// The handles of the strip: parameter, value, letter.
struct Handle {
  std::string_view param;
  float value = 0;
  std::string_view letter;
};
std::vector<Handle> handles(const mixer::Insert& insert);
// The handle a drag starting at x grabs: the nearest within 10 points (the earlier on a
// tie); none when none is that close.
std::optional<std::string_view> grab(const std::vector<Handle>& handles, gui::Rect strip, float x);
// The value a pointer at x gives: percent of the strip's width, 0 .. 100.
float handle_value(gui::Rect strip, float x);

// Draws the strip for the track's sampler insert and handles its input.
void sample_strip(ui::View& view, gui::Ui& ui, ids::TrackId track, const mixer::Insert& insert);
// Registers `rect` of the window `ui` draws in as a sample drop zone of the track for this
// frame, outlined while files are dragged over it where that window is in front.
void drop_target(ui::View& view, gui::Ui& ui, gui::Rect rect, ids::TrackId track);
// The same for `rect` of the window `window` of the context (a collapsed window's title bar).
void drop_target(ui::View& view, gui::Context& ctx, gui::WindowKey window, gui::Rect rect, ids::TrackId track);
// The files dropped on the window this frame: a refused item's reason goes to the status
// line, an audio file over a sampler zone of that window, where the zone's window is in
// front, to its sampler; returns the paths left to open.
std::vector<std::string> take_drops(SoundApp& app, const gui::Context& window);

}  // namespace zadoziv::sampler_window
