// The sampler's strip, its drop zones and the sampler's parameter texts.

#include "ui/views/mix/sampler.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "base/ascii.hpp"
#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "dsp/info.hpp"
#include "dsp/plugins/builtins.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/midi/note_name.hpp"
#include "ui/views/mix/common.hpp"
#include "ui/window.hpp"

namespace zadoziv::sampler_window {

namespace {

using gui::Color32;

constexpr std::string_view kSampler = "sampler";
// Parameters shown as a note with its number. format_param and whole_number both read this list
// and the next, so an id added here changes the text and the whole-number rule together.
constexpr std::array<std::string_view, 3> kNotes{"key_low", "key_high", "root_note"};
constexpr std::array<std::string_view, 2> kVelocities{"vel_low", "vel_high"};

struct Colors {
  Color32 text, panel, border, accent, foreground, warm, green;
};
constexpr Colors kDark{Color32::rgb(150, 150, 152), Color32::rgb(36, 36, 37),   Color32::rgb(14, 14, 14),
                       Color32::rgb(64, 132, 196),  Color32::rgb(214, 214, 214), Color32::rgb(222, 196, 52),
                       Color32::rgb(92, 196, 108)};
constexpr Colors kLight{Color32::rgb(68, 70, 76),    Color32::rgb(210, 212, 216), Color32::rgb(100, 103, 109),
                        Color32::rgb(62, 116, 180),  Color32::rgb(24, 25, 28),    Color32::rgb(178, 145, 20),
                        Color32::rgb(75, 158, 88)};
// Chosen at each call, so a change of look shows the next time the strip is drawn.
const Colors& colors() { return theme::LIGHT_THEME ? kLight : kDark; }

// Null both for an insert without a sample and for one whose source id is not in the session. The
// pointer leads into the session's source list, so the session must outlive its use.
const source::Source* source_of(const session::Session& session, const mixer::Insert& insert) {
  if (!insert.sample) return nullptr;
  for (const source::Source& s : *session.sources)
    if (s.id == *insert.sample) return &s;
  return nullptr;
}

}  // namespace

float param(const mixer::Insert& insert, std::string_view id) {
  // The insert's own value comes first. An absent one falls back to the default in the sampler's
  // table, and an id the table does not know gives 0.
  if (auto it = insert.params.find(std::string(id)); it != insert.params.end()) return it->second;
  const dsp::PluginInfo* info = dsp::plugin_info(kSampler);
  const dsp::ParamInfo* p = info ? info->param(id) : nullptr;
  return p ? p->default_value : 0.0f;
}

bool is_audio_name(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  if (!p.has_filename()) return false;
  const std::string name = p.filename().string();
  if (name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  // A name without a dot, or with its only dot in front such as ".wav", has no extension. The last
  // dot counts, so "take.1.WAV" is taken.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.empty() || !utf8::valid(ext)) return false;
  static constexpr std::array<std::string_view, 14> kAudio{"wav", "wave", "bwf", "aif",  "aiff", "aifc", "flac",
                                                           "mp3", "ogg",  "oga", "m4a", "aac",  "mp4",  "caf"};
  // The name alone decides, ignoring ASCII case; the file is not opened, so it may still turn out
  // unreadable when loaded.
  return std::ranges::any_of(kAudio, [&](std::string_view a) { return ascii::iequals(a, ext); });
}

std::string format_param(std::string_view plugin, const dsp::ParamInfo& param, float value) {
  if (plugin == kSampler) {
    if (std::ranges::find(kNotes, param.id) != kNotes.end()) {
      // Rounded to the nearest whole note first and then limited to the 128 MIDI notes, so 60.4
      // shows as note 60 and 130 as note 127.
      const auto n = static_cast<int>(std::clamp<std::int64_t>(num::round_i64(value), 0, 127));
      return fmt::format("{} ({})", midi_editor::note_name(n), n);
    }
    if (std::ranges::find(kVelocities, param.id) != kVelocities.end())
      return fmt::format("{}", num::round_i64(value));
  }
  return param.format(value);
}

bool whole_number(std::string_view plugin, std::string_view param) {
  return plugin == kSampler && (std::ranges::find(kNotes, param) != kNotes.end() ||
                                std::ranges::find(kVelocities, param) != kVelocities.end());
}

std::string info_line(const session::Session& session, const mixer::Insert& insert) {
  const source::Source* s = source_of(session, insert);
  if (!s) return "No sample";
  const auto audio = session.pool.get(s->id);
  // The session can know a source whose audio is not in the pool; its name is still shown, so the
  // user can tell which sample is meant.
  if (!audio) return fmt::format("{}: missing", s->name);
  const std::size_t channels = audio->channel_count();
  // A rate of 0 is replaced by 1 to keep the division for the length finite. 88200 frames at 44100
  // Hz read as "2.00 s" and "44.1 kHz".
  const double rate = audio->sample_rate() == 0 ? 1.0 : audio->sample_rate();
  const std::string ch = channels == 1 ? "mono" : channels == 2 ? "stereo" : fmt::format("{} ch", channels);
  return fmt::format("{} \u00b7 {:.2f} s \u00b7 {} \u00b7 {:.1f} kHz", s->name,
                     static_cast<double>(audio->frames()) / rate, ch, rate / 1000.0);
}

std::vector<std::pair<float, float>> sample_columns(const source::SourceAudio& audio, std::size_t channel,
                                                    std::size_t columns) {
  std::vector<std::pair<float, float>> out;
  if (channel >= audio.channel_count() || columns == 0) return out;
  const std::span<const float> samples = audio.channel(channel);
  // At least one frame is assumed, so empty audio still yields the full number of columns.
  const std::uint64_t frames = std::max<std::uint64_t>(audio.frames(), 1);
  const peaks::Peaks* peaks = channel < audio.peaks().size() ? &audio.peaks()[channel] : nullptr;
  out.reserve(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    // Integer bounds make neighbouring columns meet without gaps: 10 frames over 4 columns give
    // 0-2, 2-5, 5-7 and 7-10. The multiplication saturates, so a huge frame count cannot wrap
    // round.
    const std::uint64_t start = num::sat_mul_u64(c, frames) / columns;
    // With fewer frames than columns a range would come out empty, so it is widened to one frame:
    // 3 frames over 6 columns show each frame twice.
    const std::uint64_t end = std::max(num::sat_mul_u64(c + 1, frames) / columns, start + 1);
    float lo = 0, hi = 0;
    // The channel's stored peaks answer a range when there are any; otherwise the samples
    // themselves are scanned.
    if (peaks) {
      const peaks::Block b = peaks->sum(samples, start, end);
      lo = b.min, hi = b.max;
    } else if (start < samples.size()) {
      // `start` lies inside the samples and `end` is cut to their count, so the range holds at
      // least one sample and both iterators can be read. A column past the samples stays at 0.
      const auto [mn, mx] = std::minmax_element(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                                samples.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(end, samples.size())));
      lo = *mn, hi = *mx;
    }
    // NaN is replaced before the clamp, because std::clamp would hand it through and it would end
    // up in the line coordinates.
    auto limit = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); };
    out.emplace_back(limit(lo), limit(hi));
  }
  return out;
}

std::vector<Handle> handles(const mixer::Insert& insert) {
  std::vector<Handle> out{{"start", param(insert, "start"), "S"}};
  // The loop handles exist only while looping is on, so with it off they are neither drawn nor
  // grabbed.
  if (param(insert, "loop_mode") >= 0.5f) {
    out.push_back({"loop_start", param(insert, "loop_start"), "L"});
    out.push_back({"loop_end", param(insert, "loop_end"), "E"});
  }
  return out;
}

namespace {
float handle_x(gui::Rect strip, float value) {
  // Values are percentages of the sample's length: 25 on a strip 400 wide starting at x = 10 lands
  // at 110. Values outside 0 to 100 stick to the edges.
  return strip.min.x + strip.width() * std::clamp(value / 100.0f, 0.0f, 1.0f);
}
}  // namespace

std::optional<std::string_view> grab(const std::vector<Handle>& hs, gui::Rect strip, float x) {
  std::optional<std::string_view> best;
  float best_d = 0;
  for (const Handle& h : hs) {
    const float d = std::abs(handle_x(strip, h.value) - x);
    // The nearest handle within 10 units wins. The strict comparison gives a tie to the earlier
    // one, so where the start and loop start markers coincide, the start marker is taken.
    if (d <= 10 && (!best || d < best_d)) best = h.param, best_d = d;
  }
  return best;
}

float handle_value(gui::Rect strip, float x) {
  // The inverse of handle_x: x = 110 on that strip gives 25 again. The width is taken as at least
  // 1, so an empty strip does not divide by zero.
  return std::clamp((x - strip.min.x) / std::max(strip.width(), 1.0f) * 100.0f, 0.0f, 100.0f);
}

void sample_strip(ui::View& view, gui::Ui& ui, ids::TrackId track, const mixer::Insert& insert) {
  const Colors& c = colors();
  const auto session = view.session();
  ui.horizontal([&](gui::Ui& row) {
    // The load button works only where the app has a file chooser to call.
    row.set_enabled(static_cast<bool>(view.app().seams.open_file));
    const gui::Response load = row.button("Load Sample\u2026");
    // Enabled again at once, or the Clear button in the same row would be disabled too.
    row.set_enabled(true);
    if (!view.app().seams.open_file) row.tooltip(load, "Drop an audio file on this window");
    if (load.clicked) {
      if (auto path = view.open_file("mix.sampler_load", {})) {
        (void)view.run("mix.sampler_load", json::Box{{"track", track.value}, {"path", *path}});
      } else if (view.app().chooser_unanswered) {
        // Cleared as it is reported, so one unanswered chooser does not raise the note again in
        // later frames.
        view.app().chooser_unanswered.reset();
        view.app().note_cause(SoundApp::Cause::NoChooser, "No file chooser answered. Drop an audio file on this window.");
      }
    }
    if (insert.sample && row.button("Clear").clicked) (void)view.run("mix.sampler_clear", json::Box{{"track", track.value}});
  });
  ui.styled_label(info_line(*session, insert), gui::FontId{11, gui::FontFamily::Proportional, {}}, c.text);

  const float width = std::max(ui.available_size().x, 300.0f);
  // This id also keys the name of the handle being dragged, kept between frames; the track in it
  // separates the strips of different tracks.
  const gui::Id id = gui::Id::make("sample_marker").with_value(track.value);
  const gui::Response r = ui.allocate({width, 96}, gui::Sense::click_and_drag(), id.with("strip"));
  const gui::Rect strip = r.rect;
  const gui::Painter p = ui.painter();
  p.rect_filled(strip, gui::Rounding::same(4), c.panel);
  p.rect_stroke(strip, gui::Rounding::same(4), {1, c.border});

  const source::Source* src = source_of(*session, insert);
  // Null without a sample and also when the sample's audio is missing from the pool; both show the
  // drop hint.
  const auto audio = src ? session->pool.get(src->id) : nullptr;
  if (!audio) {
    p.text(strip.center(), {gui::Align::Center, gui::Align::Center}, "Drop an audio file here",
           gui::FontId{12, gui::FontFamily::Proportional, {}}, c.text);
    // Nothing below runs without audio, so the markers can be neither seen nor dragged.
    return;
  }
  const bool loop = param(insert, "loop_mode") >= 0.5f;
  if (loop) {
    const float a = handle_x(strip, param(insert, "loop_start")), b = handle_x(strip, param(insert, "loop_end"));
    // Dragging does not keep the loop start left of the loop end, so the edges are sorted;
    // otherwise the rectangle would be inside out.
    p.rect_filled({{std::min(a, b), strip.min.y}, {std::max(a, b), strip.max.y}}, {}, c.accent.multiply(0.18));
  }
  const std::size_t channels = audio->channel_count();
  if (channels > 0) {
    // At most the first two channels are drawn, whatever the channel count.
    const std::size_t lanes = std::min<std::size_t>(channels, 2);
    // One column for each whole unit of width, and at least one.
    const std::size_t columns = static_cast<std::size_t>(std::max(std::floor(strip.width()), 1.0f));
    const float lane_h = strip.height() / static_cast<float>(lanes);
    const Color32 wave = c.foreground.multiply(0.8);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      // The centre line of the lane: with two lanes in a strip 96 high, the centres lie 24 and 72
      // below its top.
      const float mid = strip.min.y + lane_h * (static_cast<float>(lane) + 0.5f);
      const auto cols = sample_columns(*audio, lane, columns);
      for (std::size_t col = 0; col < cols.size(); ++col) {
        const float x = strip.min.x + static_cast<float>(col) + 0.5f;
        // The maximum goes with the upper end because y grows downward. The factor 0.45 keeps full
        // scale within the lane: 21.6 of the 24 units on either side when a lane is 48 high.
        p.line_segment({x, mid - cols[col].second * 0.45f * lane_h}, {x, mid - cols[col].first * 0.45f * lane_h},
                       {1, wave});
      }
    }
  }
  const std::vector<Handle> hs = handles(insert);
  const gui::FontId letter_font{9, gui::FontFamily::Proportional, {}};
  for (const Handle& h : hs) {
    const Color32 color = h.param == "start" ? c.warm : c.green;
    const float x = handle_x(strip, h.value);
    p.line_segment({x, strip.min.y}, {x, strip.max.y}, {1.5f, color});
    const gui::Rect flag{{x, strip.min.y}, {x + 12, strip.min.y + 12}};
    p.rect_filled(flag, gui::Rounding::same(1), color);
    // The flags are bright in both looks: their letters are dark in both (the dark look's
    // light text would barely show on them).
    p.text(flag.center(), {gui::Align::Center, gui::Align::Center}, h.letter, letter_font,
           theme::LIGHT_THEME ? c.text : Color32::rgb(24, 24, 24));
  }

  gui::Context& ctx = ui.ctx();
  if (r.hovered && ctx.pointer_pos()) {
    const float px = ctx.pointer_pos()->x;
    // The same reach of 10 as in grab, so the resize cursor shows where a press would take a
    // marker.
    if (std::ranges::any_of(hs, [&](const Handle& h) { return std::abs(handle_x(strip, h.value) - px) <= 10; }))
      ctx.set_cursor(gui::CursorIcon::ResizeHorizontal);
  }
  if (r.drag_started && r.press_origin) {
    // The press position is used, not the present one, because the pointer has already moved when
    // a drag is recognised and may have left the marker.
    if (auto g = grab(hs, strip, r.press_origin->x)) ctx.insert_data(id, std::string(*g));
    else ctx.remove_data<std::string>(id);
  }
  if (r.dragged && ctx.pointer_pos()) {
    if (const std::string* grabbed = ctx.data<std::string>(id)) {
      // The marker jumps to the pointer itself; the distance between the press and the marker is
      // not kept.
      const float value = handle_value(strip, ctx.pointer_pos()->x);
      // The key names the track and the parameter, so it stays the same for the whole drag of one
      // marker and differs from that of another.
      mix_window::run_gesture(view, fmt::format("instrument_param:{}:{}", track.value, *grabbed), "mix.instrument_param",
                              json::Box{{"track", track.value}, {"param", *grabbed}, {"value", static_cast<double>(value)}});
    }
  }
  // Done after the drag step above, so a movement in the final frame still reaches the parameter.
  if (r.drag_stopped) ctx.remove_data<std::string>(id);
}

void drop_target(ui::View& view, gui::Ui& ui, gui::Rect rect, ids::TrackId track) {
  drop_target(view, ui.ctx(), ui.window_key(), rect, track);
}

void drop_target(ui::View& view, gui::Context& ctx, gui::WindowKey window, gui::Rect rect, ids::TrackId track) {
  // The entry keeps the context's address, so the context must live as long as the entry does. The
  // window key lets take_drops test later whether this zone is in front.
  view.app().sampler_targets.push_back({{rect.min.x, rect.min.y, rect.width(), rect.height()}, track, &ctx, window});
  // While files are dragged over the zone where it would take them (its window in front
  // there, no modal up), its outline on a layer above everything.
  if (const auto at = ctx.files_dragged_at(); at && rect.contains(*at) && ctx.in_front_at(window, *at))
    ctx.layer_painter(fmt::format("sample_drop/{}", track.value))
        .rect_stroke(rect, gui::Rounding::same(2), gui::Stroke{2, colors().accent});
}

std::vector<std::string> take_drops(SoundApp& app, const gui::Context& window) {
  // Paths keep their bytes (a name in Latin-1 is another file than its lossy text); an
  // item that names no file here says why on the status line.
  std::vector<std::string> dropped;
  std::string refused;
  std::size_t refusals = 0;
  for (const gui::DroppedFile& d : window.dropped_files()) {
    if (d.refused.empty()) dropped.push_back(d.path);
    else if (++refusals <= 3) refused += (refused.empty() ? "" : "; ") + utf8::lossy(d.refused);
  }
  // The first three reasons are spelled out and the rest counted: five refusals end in "(and 2
  // more)".
  if (refusals > 3) refused += fmt::format(" (and {} more)", refusals - 3);
  std::optional<std::array<float, 2>> pointer;
  if (auto p = window.pointer_pos()) pointer = std::array<float, 2>{p->x, p->y};
  // A zone takes the drop only where its window is the one in front.
  const auto in_front = [&](const SoundApp::DropZone& z) {
    // A zone with a front of 0 passes without a test. Any other needs a known pointer position, so
    // without one it takes nothing.
    return z.front == 0 || (pointer && window.in_front_at(z.front, {(*pointer)[0], (*pointer)[1]}));
  };
  // With no accepted path the app is not asked at all, so a drop of refused items alone still
  // reaches the status line below. What comes back is returned to the caller.
  auto rest = dropped.empty() ? dropped : app.take_dropped_files(std::move(dropped), &window, pointer, in_front);
  // Last, so that a file loaded beside them does not hide why the others were refused.
  if (refusals > 0) app.state.status = "Not opened: " + refused;
  return rest;
}

}  // namespace zadoziv::sampler_window
