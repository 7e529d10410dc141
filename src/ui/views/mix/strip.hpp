#pragma once
// The channel strip of the mix window: a column of optional sections chosen by the UI
// state's `mix_views` (preamp, instrument, object button, inserts, sends, EQ thumbnail,
// comments, I/O), then the group box, the pan knobs or surround panner, the input,
// record, solo and mute keys, the fader with its meters, and at the bottom the volume
// readout, the kind and the name plate. Its rules (which sections show and where, the
// panner's destination and speaker markers, the EQ curve, the multichannel meter holds,
// the readout texts) are plain functions; `strip` draws them and turns input into
// commands (continuous ones merged per track into one undo step a gesture).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/pan.hpp"
#include "gui/context.hpp"
#include "model/channel_format.hpp"
#include "model/ids.hpp"
#include "ui/look/panners.hpp"

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::track {
struct Track;
}
namespace zadoziv::mixer {
struct Insert;
}
namespace zadoziv::playback {
struct MeterSnapshot;
}
namespace zadoziv::ui {
class View;
}

namespace zadoziv::mix_window {

inline constexpr float kStripWidth = 98;
inline constexpr float kNarrowStripWidth = 64;
inline constexpr float kMinStripHeight = 560;

// The strip colours of the installed look.
struct StripColors {
  gui::Color32 background, background_selected, left_edge, border, box_fill, box_shadow, box_highlight, title, dim,
      selector, readout_fill, plate, plate_selected, name;
};
const StripColors& strip_colors(bool light);

// Whether `mix_views` shows an optional section ("all" shows all but "color").
bool view_shown(std::span<const std::string> views, std::string_view id);

// The optional sections, top to bottom.
enum class Section : std::uint8_t { Preamp, Instrument, Object, InsertsAE, InsertsFJ, SendsAE, SendsFJ, EqCurve, Comments, Io };
struct PlacedSection {
  Section section;
  float y = 0;       // its top
  float height = 0;
  bool operator==(const PlacedSection&) const = default;
};
// The sections shown, from the content top y; the y after them (the group box's top).
std::vector<PlacedSection> place_sections(std::span<const std::string> views, float y, float& after);
// The height a strip needs so that its fader keeps its least height above the volume
// readout with the sections of `views` shown and the tallest pan section (a surround
// panner with height speakers); a shorter row would draw the fader over the readout.
float stack_height(std::span<const std::string> views);
std::string_view section_title(Section s);

// Kinds: recordable (Audio, Midi, Instrument) and with inputs (those and Video).
bool recordable(const track::Track& t);
bool has_inputs(const track::Track& t);

// The format the fader and meters lay out for: the track's, or for the Master the first
// output path's (mono, missing, or Ambisonics above 16 channels counting as stereo).
mixer::ChannelFormat layout_format(const session::Session& session, const track::Track& t);
// The format the track's output feeds: a bus's or the main output's; none otherwise.
std::optional<mixer::ChannelFormat> destination_format(const session::Session& session, const track::Track& t);
// Whether the strip shows the surround panner instead of pan knobs.
bool uses_panner(const session::Session& session, const track::Track& t);

// The panner's layout and speaker markers for a multichannel format.
struct PannerSpeakers {
  std::vector<dsp::pan::SpeakerPos> layout;
  std::vector<widgets::PannerSpeaker> markers;
};
PannerSpeakers panner_speakers(mixer::ChannelFormat format);

// The surround values the panner starts from: x, y, z, divergence.
std::array<float, 4> panner_values(const track::Track& t);

// The 40 frequencies of the EQ thumbnail, and the curve of the first EQ insert in a box
// (none when the track has no EQ).
std::span<const float> eq_frequencies();
const mixer::Insert* first_eq(const track::Track& t);
std::vector<float> eq_response(const mixer::Insert& eq);
std::vector<gui::Vec2> eq_points(std::span<const float> db, gui::Rect box);

// The readout texts: a pan as "<50", "0" or "25>"; a volume as "-inf" or one decimal.
std::string pan_text(float pan);
std::string pan_edit_text(float pan);
std::string volume_text(float db);
// The automation mode selector's text and hover text.
std::string auto_mode_text(std::string_view mode, bool narrow);
// The group box's text: the first group holding the track, else "no group" ("nogrp").
std::string group_text(const session::Session& session, const track::Track& t, bool narrow);

// The held level of a channel after a frame of dt seconds (at most 0.25 s counted):
// the new level or the old one fallen by 26 dB a second, whichever is higher; tiny
// values become 0.
float held_level(float previous, float level, float dt);
// The multichannel meter's held levels for this frame, kept in the toolkit's memory.
std::vector<float> channel_levels(gui::Ui& ui, ids::TrackId track, mixer::ChannelFormat format,
                                  const playback::MeterSnapshot* snapshot);

// A section's centred title.
void section_label(gui::Ui& ui, gui::Rect box, std::string_view title, bool narrow);

// The record hint in the mix window, while it shows there (toolbar::record_hint_at): under
// `at`, when no record key showed it yet this frame; whether it showed.
bool record_hint(ui::View& view, gui::Ui& ui, gui::Rect at);

// One strip in the row at `rect` (its width and height already chosen).
void strip(ui::View& view, gui::Ui& ui, ids::TrackId track, const playback::MeterSnapshot* snapshot, gui::Rect rect);

}  // namespace zadoziv::mix_window
