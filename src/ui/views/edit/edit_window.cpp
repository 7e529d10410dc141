// The edit window's frame, main area, track rows and clips.

#include "ui/views/edit/edit_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "gui/context.hpp"
#include "model/automation.hpp"
#include "model/session.hpp"
#include "playback/record.hpp"
#include "playback/recorder.hpp"
#include "time/format.hpp"
#include "ui/app.hpp"
#include "ui/dialogs.hpp"
#include "ui/edit_layout.hpp"
#include "ui/gesture.hpp"
#include "ui/look/theme.hpp"
#include "ui/look/widgets.hpp"
#include "ui/ui_state.hpp"
#include "ui/views/edit/automation.hpp"
#include "ui/views/edit/cells.hpp"
#include "ui/views/edit/clip_index.hpp"
#include "ui/views/edit/drag_plan.hpp"
#include "ui/views/edit/drive.hpp"
#include "ui/views/edit/fades.hpp"
#include "ui/views/edit/frame_panels.hpp"
#include "ui/views/edit/grid_lines.hpp"
#include "ui/views/edit/headers.hpp"
#include "ui/views/edit/insertion.hpp"
#include "ui/views/edit/lanes.hpp"
#include "ui/views/edit/main_rules.hpp"
#include "ui/views/edit/rulers.hpp"
#include "ui/views/edit/waveform.hpp"
#include "ui/views/shell/docking.hpp"
#include "ui/views/video/video_track.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

using gui::Color32;

// The constants below use this short form for opaque colours, and pm for translucent ones.
constexpr Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color32::rgb(r, g, b); }
// The colour parts are given already multiplied by the alpha, so none of them should exceed it.
// For example pm(200, 200, 200, 200) is white at 200/255 opacity, not an opaque light grey, and
// pm(0, 0, 0, 70) is a black veil.
constexpr Color32 pm(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return Color32::premultiplied(r, g, b, a);
}
// The theme is tested at the call, so a caller that draws with the result each frame follows the
// look in force.
Color32 pick(Color32 light, Color32 dark) { return theme::LIGHT_THEME ? light : dark; }

Color32 scaled(Color32 c, float f) {
  const auto s = [f](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * f + 0.5f, 0.0f, 255.0f));
  };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}
Color32 of(const std::array<std::uint8_t, 3>& c) { return rgb(c[0], c[1], c[2]); }

constexpr gui::FontId kBold105{10.5f, gui::FontFamily::Named, "bold"};
constexpr gui::FontId kBold10{10, gui::FontFamily::Named, "bold"};
constexpr gui::FontId kBold9{9, gui::FontFamily::Named, "bold"};

constexpr Color32 kGrey = rgb(70, 70, 70);
constexpr Color32 kBorder = rgb(10, 10, 10);
constexpr Color32 kNameText = rgb(12, 12, 12);
constexpr Color32 kOffline = rgb(220, 120, 120);
constexpr Color32 kGainLine = pm(170, 170, 170, 170);
constexpr Color32 kBadge = pm(200, 200, 200, 200);
constexpr Color32 kDark = rgb(16, 16, 16);
constexpr Color32 kSyncLine = pm(90, 90, 90, 90);
constexpr Color32 kWhite = rgb(255, 255, 255);
constexpr Color32 kFx = rgb(250, 230, 120);
constexpr Color32 kShadow = pm(0, 0, 0, 70);
constexpr Color32 kFadeLine = pm(90, 90, 90, 90);

// Two rectangles that do not meet give a result whose max lies before its min, not a rectangle of
// zero size. Callers that need a real area therefore test for a width or height above zero.
gui::Rect intersect(gui::Rect a, gui::Rect b) {
  return {{std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y)}, {std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y)}};
}

// The fades of one clip over its content rectangle, then the crossfade of an earlier one.
void draw_fades(ui::View& view, const gui::Painter& row, const session::Session& s, const track::Track& t,
                const clip::Clip& c, const clip::Fade& fin, const clip::Fade& fout, const clip::Clip* prev,
                const LaneGeometry& geo, gui::Rect body, gui::Rect vc, Color32 fill, bool automation_view) {
  // The body is the clip's whole content rectangle and can reach far outside the lane. The curves
  // are laid out over the whole of it so that their shape does not change with scrolling, and this
  // painter cuts them to the visible part vc.
  const gui::Painter p = row.with_clip_rect(intersect(vc, row.clip_rect()));
  const float ppp = row.ctx().pixels_per_point();
  const float ct = body.min.y, bottom = body.max.y, hc = bottom - ct;
  // The saturating sum keeps a clip near the end of the sample range from wrapping round to a
  // negative end.
  const std::int64_t e = num::sat_add(c.start, c.length);
  const bool smart = s.edit.tool == session::Tool::Smart;
  // Parsed from the track's view only for a clip with a fade (most clips have none).
  const auto smart_handles = [&] { return smart && !automation::AutoParam::parse(t.view).has_value(); };
  const std::optional<gui::Vec2> hover = row.ctx().pointer_pos();
  const Gesture* gesture = view.gesture() ? &*view.gesture() : nullptr;
  std::vector<gui::Vec2> pts;
  const auto curve = [&](float x0, float x1, const clip::Fade& f, bool in) {
    // A curve narrower than one physical pixel is a vertical stroke in one pixel column:
    // its two ends draw the same pixels as all its points.
    const int n = std::fabs(x1 - x0) * std::max(ppp, 0.5f) < 1 ? 1 : fade_point_count(x0, x1, hc, ppp);
    fade_curve_points(n, x0, x1, body, f, in, pts);
    p.line(pts, {1.2f, kFadeLine});
  };
  // The fade-in runs from the clip's start and the fade-out up to its end. For a clip from 1000 to
  // 5000 with fades of 500 and 800 samples the curves cover 1000 to 1500 and 4200 to 5000. A fade
  // of zero length has neither curve nor handle.
  for (const bool in : {true, false}) {
    const clip::Fade& f = in ? fin : fout;
    if (f.len <= 0) continue;
    const float x0 = in ? geo.x(c.start) : geo.x(num::sat_sub(e, f.len));
    // The fade-out ends at the body's edge rather than at the clip's computed end, because a very
    // short clip is widened to one point and the curve has to meet the border that is drawn.
    const float x1 = in ? geo.x(num::sat_add(c.start, f.len)) : body.max.x;
    curve(in ? body.min.x : x0, x1, f, in);
    const float cx0 = in ? body.min.x : x0;
    const gui::Vec2 h = fade_handle_position(cx0, x1, ct, bottom, f);
    // The visibility test comes after the curve is drawn, so a fade whose handle is hidden still
    // shows its line.
    if (!fade_handle_shown({automation_view, smart_handles(), cx0, x1, h, vc})) continue;
    // The gesture must match both the clip and the side, otherwise dragging one handle would light
    // up the other. It is passed besides the hover position because the pointer can leave the
    // handle during a drag.
    const auto* g = gesture ? gesture->get<Gesture::FadeCurve>() : nullptr;
    const bool active = fade_handle_active(h, hover, g && g->clip == c.id && g->fade_in == in);
    p.circle(h, 3.5f, fill, {1, active ? pm(230, 230, 230, 230) : pm(200, 200, 200, 200)});
  }
  // This clip is painted over the tail of the earlier one, which hides that clip's own fade-out,
  // so the curve is drawn again here. Together with this clip's fade-in it makes the crossfade
  // visible.
  if (prev && prev->fade_out.len > 0) {
    const std::int64_t pe = num::sat_add(prev->start, prev->length);
    curve(geo.x(num::sat_sub(pe, prev->fade_out.len)), geo.x(pe), prev->fade_out, false);
  }
}

// The lines between the track rows (and between a header and its lane).
Color32 row_separator_color(bool light) { return light ? rgb(100, 103, 109) : rgb(14, 14, 14); }

// The "Views" box's width: 50 points, or more when its word needs them.
float views_width(gui::Context& ctx) {
  // A trial box of 50 by 18 points is laid out to learn the font size and how much of the width is
  // not text. That remainder is added to the measured word: if the layout left 30 points for a
  // word of 34, the box would become 54 wide.
  const gui::Rect part = gui::Rect::from_min_size({0, 0}, {50, 18});
  const widgets::SelectorLayout l = widgets::selector_layout(part);
  return std::max(50.0f, std::ceil(ctx.text_width("Views", gui::FontId{l.font_size}) + part.width() - l.text.width()));
}

// Notes are placed by time across the clip and by pitch up its height, with the pitch range fitted
// to the notes the sequence holds. The caller's painter cuts what falls outside the clip, while vl
// and vr only save work on notes out of view.
void draw_midi(const gui::Painter& p, const session::Session& s, const clip::Clip& c, const LaneGeometry& geo,
               float bottom, float hc, float vl, float vr, bool selected, Color32 wave) {
  const auto* m = std::get_if<clip::MidiContent>(&c.content);
  if (!m || m->sequence->notes.empty()) return;
  // The bounds start the wrong way round so that the first note replaces both. This relies on the
  // empty sequence having been turned away above.
  int lo = 255, hi = 0;
  for (const auto& n : m->sequence->notes) lo = std::min<int>(lo, n.pitch), hi = std::max<int>(hi, n.pitch);
  // Two pitches of margin keep the outer notes off the edges. Notes from 60 to 72 give a range of
  // 58 to 74, which is 16 steps. In a content height of 70 the span is 64, so each step is 4
  // points, a bar reaches 2 points either side of its centre, and pitch 60 lies 8 points above the
  // base.
  lo = std::max(lo - 2, 0);
  hi = std::min(hi + 2, 255);
  const float range = static_cast<float>(std::max(hi - lo, 1));
  const float base = bottom - 3, span = hc - 6;
  const float hh = std::clamp(span / range, 1.5f, 6.0f) / 2;
  const std::uint32_t rate = s.sample_rate.hz;
  // Note times are ticks counted from the clip's start. The start is turned into ticks, the note
  // is added there, and the sum is turned back into samples, so a tempo change inside the clip
  // moves the notes as it should; scaling tick lengths by one tempo would not.
  const std::int64_t t0 = num::round_i64(s.tempo.samples_to_ticks_f64(c.start, rate));
  const std::int64_t e = num::sat_add(c.start, c.length);
  for (const auto& n : m->sequence->notes) {
    const std::int64_t a = s.tempo.tick_to_samples(num::sat_add(t0, n.start), rate);
    // A note that runs past the clip's end is cut there, and one shorter than two points on screen
    // is widened to two so that it remains visible.
    const std::int64_t b = std::min(s.tempo.tick_to_samples(num::sat_add(num::sat_add(t0, n.start), n.length), rate), e);
    const float x0 = geo.x(a), x1 = std::max(geo.x(b), x0 + 2);
    if (x1 < vl || x0 > vr) continue;
    const float y = base - (static_cast<float>(std::max(n.pitch - lo, 0)) / range) * span;
    // Selected clips use one dark colour whatever the velocity. Otherwise velocity sets the green
    // channel in the light look, where 100 gives 120, or the brightness of the waveform colour in
    // the dark look, where 127 gives the plain colour and lower values fade it.
    Color32 fill = selected ? kDark
                   : theme::LIGHT_THEME
                       ? rgb(20, static_cast<std::uint8_t>(std::min(n.velocity + 20, 255)), 40)
                       : scaled(wave, static_cast<float>(n.velocity) / 254.0f + 0.5f);
    p.rect_filled({{x0, y - hh}, {x1, y + hh}}, gui::Rounding::same(1), fill);
  }
}

}  // namespace

// Both palettes are built once and live until the program ends, so the returned reference can be
// held for a whole frame. It does not follow a later change of theme.
const FrameColors& frame_colors(bool light) {
  static const FrameColors kLight{rgb(194, 196, 200), rgb(216, 218, 222), rgb(198, 200, 204)};
  static const FrameColors kDarkC{rgb(30, 30, 31), rgb(44, 44, 45), rgb(18, 18, 19)};
  return light ? kLight : kDarkC;
}

// The colours are matched to the struct's fields by position alone, and they all have the same
// type. Adding or moving a field therefore means changing both lists in the same way, as the
// compiler cannot notice a swap.
const AreaColors& area_colors(bool light) {
  static const AreaColors kLight{rgb(184, 186, 190), rgb(24, 25, 28),    rgb(216, 218, 222), rgb(100, 103, 109),
                                 rgb(56, 58, 64),    rgb(62, 116, 180),  rgb(210, 48, 42),   rgb(35, 36, 40),
                                 // The thumb is darker than the track it runs in (the light
                                 // look's own pair lies two levels apart and cannot be seen).
                                 rgb(204, 206, 210), rgb(150, 153, 159), rgb(255, 255, 255)};
  static const AreaColors kDarkC{rgb(30, 30, 30),   rgb(214, 214, 214), rgb(44, 44, 45), rgb(14, 14, 14),
                                 rgb(200, 200, 200), rgb(64, 132, 196), rgb(232, 60, 50), rgb(230, 230, 230),
                                 rgb(37, 37, 38),   rgb(78, 78, 80),    rgb(255, 255, 255)};
  return light ? kLight : kDarkC;
}

// A clip counts as selected by its own id, or because its track is selected and a time range that
// is not empty covers it completely. Edges may coincide: a range from 0 to 1000 takes a clip from
// 200 to 1000 but not one that ends at 1001.
bool clip_selected(const session::Session& s, ids::TrackId track, const clip::Clip& c) {
  if (std::ranges::find(s.edit.selected_clips, c.id) != s.edit.selected_clips.end()) return true;
  const auto& sel = s.edit.selection;
  return std::ranges::find(s.edit.selected_tracks, track) != s.edit.selected_tracks.end() && sel.end > sel.start &&
         sel.start <= c.start && sel.end >= num::sat_add(c.start, c.length);
}

// The binary search needs each playlist sorted by clip start. It lands on the first clip with this
// start, so a later one with the same start does not match by id and yields null. Only the direct
// neighbour before the clip is examined: one from 0 to 1000 is overlapped by a clip at 900 but not
// by one at 1000. The result points into the track and lasts no longer than it.
const clip::Clip* overlapped_previous(const track::Track& t, const clip::Clip& c) {
  for (const track::Playlist& pl : t.playlists) {
    const auto it = std::ranges::lower_bound(pl.clips, c.start, {}, &clip::Clip::start);
    if (it == pl.clips.end() || it->id != c.id) continue;
    if (it == pl.clips.begin()) return nullptr;
    const clip::Clip& p = *(it - 1);
    return num::sat_add(p.start, p.length) > c.start ? &p : nullptr;
  }
  return nullptr;
}

LiveTake live_take(std::uint64_t pairs, std::uint32_t session_rate, std::uint32_t input_rate, std::int64_t a,
                   std::int64_t b, bool loop_record, std::int64_t record_start,
                   std::optional<std::pair<std::int64_t, std::int64_t>> punch) {
  // Each pair stands for 128 frames at the input's rate, which are converted to session samples.
  // At 48000 Hz input and a 96000 Hz session, 375 pairs are 48000 frames and become 96000 samples.
  // The lower bound of 1 prevents a division by zero when the input rate is not known.
  const double recorded = static_cast<double>(pairs) * 128.0 * session_rate / std::max<std::uint32_t>(input_rate, 1);
  const std::int64_t n = num::round_i64(recorded);
  std::int64_t u = record_start, w = record_start;
  // When looping, the origin is moved back by the length of the completed passes so that the
  // current pass begins at a. With a loop from 1000 to 5000 and 9000 samples recorded, 8000 belong
  // to finished passes, the origin is -7000, and the take shows from 1000 to 2000.
  if (b > a && loop_record) {
    u = a;
    w = a - (n - n % (b - a));
  }
  const std::int64_t we = num::sat_add(w, n);
  LiveTake out{w, std::min(u, we), std::max(u, we)};
  // The punch range limits only what is shown. The origin stays as it was, since moving it would
  // shift the waveform against the time at which it was recorded. A take wholly outside the range
  // ends with start equal to end.
  if (punch) {
    out.start = std::clamp(out.start, punch->first, punch->second);
    out.end = std::clamp(out.end, punch->first, punch->second);
  }
  return out;
}

namespace {

// The session's clip view options, looked up once per lane rather than once per clip.
struct ClipFlags {
  // The function at the end of this struct fills the fields by position, so their order must match
  // its list of flags. Nearly all are bool, and two swapped entries would compile and simply show
  // the wrong option.
  bool name;
  bool transparency;
  bool overlapped;
  bool gain_line;
  bool gain_info;
  bool rating;
  bool sync_point;
  bool time_current;
  bool time_original;
  bool time_user;
  bool effects_status;
  bool overlap_shadows;
  waveform::Options waveform;
  static ClipFlags of(const session::Session& s) {
    return {s.edit.flag("view.clip.name"),
            s.edit.flag("view.clip.transparency"),
            s.edit.flag("waveform.overlapped_crossfades"),
            s.edit.flag("view.clip.gain_line"),
            s.edit.flag("view.clip.gain_info"),
            s.edit.flag("view.clip.rating"),
            s.edit.flag("view.clip.sync_point"),
            s.edit.flag("view.clip.time.current"),
            s.edit.flag("view.clip.time.original"),
            s.edit.flag("view.clip.time.user"),
            s.edit.flag("view.clip.effects_status"),
            s.edit.flag("view.clip.overlap_shadows"),
            waveform::Options::of(s)};
  }
};

// A clip's colours; the clips of a lane mostly share their track's colour, so the last
// answer is kept.
theme::ClipColors clip_colors_of(Color32 color, bool selected) {
  struct Last {
    Color32 color;
    bool selected, light;
    theme::ClipColors colors;
  };
  thread_local std::optional<Last> last;
  // The theme belongs to the key because the colours depend on it. Without it, a clip drawn right
  // after a change of look could get the old colours.
  if (!last || last->color != color || last->selected != selected || last->light != theme::LIGHT_THEME)
    last = Last{color, selected, theme::LIGHT_THEME, theme::clip_colors(color, selected)};
  return last->colors;
}

// The earlier clip that clip i of a playlist overlaps, as `overlapped_previous` finds it,
// without its search where the answer is plain: in the track's first playlist, whose
// clip before i starts earlier.
const clip::Clip* previous_in(const track::Track& t, const track::Playlist& pl, std::size_t i) {
  // The playlist is compared by address, so the quick path needs the track's own object and not a
  // copy. Clips with equal starts take the slow path because the search there finds only the first
  // of them, and a playlist other than the first does so because that search walks the playlists
  // from the front.
  if (t.playlists.empty() || &pl != &t.playlists.front() || (i > 0 && pl.clips[i - 1].start >= pl.clips[i].start))
    return overlapped_previous(t, pl.clips[i]);
  if (i == 0) return nullptr;
  const clip::Clip& p = pl.clips[i - 1];
  return num::sat_add(p.start, p.length) > pl.clips[i].start ? &p : nullptr;
}

// Which clips of a lane draw as selected, as `clip_selected` tells, without a walk over
// the selected ids for each clip: many selected ids are looked up in a sorted copy, made
// once per session revision.
class SelectedClips {
 public:
  // The part of the range test that concerns the track is settled once here, which leaves two
  // comparisons for each clip. With up to 16 selected ids a plain scan is used and no sorted copy
  // is made.
  SelectedClips(gui::Context& ctx, std::uint64_t revision, const session::Session& s, ids::TrackId track) : s_(s) {
    const auto& sel = s.edit.selection;
    by_range_ = sel.end > sel.start && std::ranges::find(s.edit.selected_tracks, track) != s.edit.selected_tracks.end();
    const auto& ids = s.edit.selected_clips;
    if (ids.size() <= 16) return;
    struct Sorted {
      std::uint64_t revision = 0;
      const ids::ClipId* data = nullptr;
      std::size_t size = 0;
      std::vector<std::uint64_t> values;
    };
    // The sorted copy lives in the context and is shared by the lanes drawn with it, so it is
    // built by the first lane that needs it.
    Sorted& k = ctx.store<Sorted>();
    // The list's address and size are compared besides the revision, so that a different session's
    // list with the same revision number does not get the stored answer.
    if (k.revision != revision || k.data != ids.data() || k.size != ids.size()) {
      k = {revision, ids.data(), ids.size(), {}};
      k.values.reserve(ids.size());
      for (ids::ClipId c : ids) k.values.push_back(c.value);
      std::ranges::sort(k.values);
    }
    // This points into the shared store, and s_ refers to the session. The object is therefore
    // meant for the draw that created it and must not be kept for a later frame.
    sorted_ = &k.values;
  }
  // The answer must agree with clip_selected, so a change to the rule there has to be made here
  // too.
  bool operator()(const clip::Clip& c) const {
    const auto& ids = s_.edit.selected_clips;
    if (sorted_ ? std::ranges::binary_search(*sorted_, c.id.value) : std::ranges::find(ids, c.id) != ids.end()) return true;
    return by_range_ && s_.edit.selection.start <= c.start && s_.edit.selection.end >= num::sat_add(c.start, c.length);
  }

 private:
  const session::Session& s_;
  bool by_range_ = false;
  const std::vector<std::uint64_t>* sorted_ = nullptr;
};

// What a lane's clips share: the lane, its edge and zoom, the session's clip view options,
// the automation view, and what tells a selected clip.
struct LaneClips {
  const session::Session& s;
  const track::Track& t;
  gui::Rect lane;
  // The x of the scroll sample. Clip positions are measured from here, while the lane rectangle
  // decides what is cut off.
  float lx0 = 0;
  bool automation_view = false;
  // The flags and the selection test are references into the LaneParts that built this value, so
  // that object has to outlive it.
  const ClipFlags& flags;
  const SelectedClips& selected;
  const ClipIndex* active = nullptr;  // of the track's active playlist, for the overlap shadows
  std::int64_t visible_end = 0;       // the sample at the lane's right edge
};

// A clip's fill, name bar and waveform colours as its lane shows them.
struct ClipLook {
  Color32 fill, bar, wave;
  bool operator==(const ClipLook&) const = default;
};
// The dimming steps add up in order: an automation view or a muted clip brings the fill to 0.45,
// and the transparency option then takes 0.55 of that, leaving about a quarter. A muted clip also
// has a grey name bar, whereas an automation view leaves the bar in colour.
ClipLook clip_look(const LaneClips& l, const clip::Clip& c) {
  const auto colors = clip_colors_of(of(c.color ? *c.color : l.t.color), l.selected(c));
  ClipLook k{colors.body, c.muted ? kGrey : colors.name_bar, colors.waveform};
  if (l.automation_view || c.muted) k.fill = scaled(k.fill, 0.45f), k.wave = kGrey;
  if (l.flags.transparency) k.fill = scaled(k.fill, 0.55f);
  return k;
}

// The steps are painted from back to front, so their order decides what covers what. Positions
// named xs and xe belong to the whole clip, while vl and vr are its visible edges, used for labels
// that should stay in view as the clip scrolls. The earlier overlapped clip is null when there is
// none.
void draw_clip(ui::View& view, const gui::Painter& row, const LaneClips& l, const clip::Clip& c, const clip::Clip* prev) {
  const session::Session& s = l.s;
  const track::Track& t = l.t;
  const gui::Rect lane = l.lane;
  const float lx0 = l.lx0;
  const bool automation_view = l.automation_view;
  const ClipFlags& f = l.flags;
  LaneGeometry geo;
  geo.x0 = lx0;
  // The lower bound keeps the division by the zoom from failing on zero. The other places that
  // compute x positions here use the same bound, and clips, grid and overlays would drift apart if
  // one of them differed.
  geo.spp = std::max(s.edit.zoom.samples_per_px, 0.01);
  geo.scroll = s.edit.zoom.scroll;
  const std::int64_t e = num::sat_add(c.start, c.length);
  // A clip is drawn at least one point wide. The unwidened end is kept as well, because the gain
  // badge measures the space the clip really has.
  const float xs = geo.x(c.start), xe_raw = geo.x(e), xe = std::max(xe_raw, xs + 1);
  const float top = lane.min.y + 1, bottom = lane.max.y - 1, h = lane.height();
  const float vl = std::max(xs, lane.min.x), vr = std::min(xe, lane.max.x);
  // The name bar takes 13 points and is left out of lanes lower than 40. For a lane from y 100 to
  // 150 the body runs from 101 to 149, and with a bar the content begins at 114 and is 35 high.
  const bool name_bar = h >= 40 && f.name;
  const float ct = name_bar ? top + 13 : top, hc = bottom - ct;
  const gui::Rect vc{{vl, std::max(ct, lane.min.y)}, {vr, std::min(bottom, lane.max.y)}};
  const bool selected = l.selected(c);
  const ClipLook look = clip_look(l, c);
  const Color32 fill = look.fill, bar = look.bar, wave = look.wave;
  const Gesture* gesture = view.gesture() ? &*view.gesture() : nullptr;
  // While a fade of this clip is being dragged, the fades shown come from the gesture and not from
  // the session, which changes only on release. The references below may point into this value, so
  // it has to live until the end of the function.
  const auto dragged = dragged_fades(c, gesture, automation_view);
  const clip::Fade& fin = dragged ? dragged->in : c.fade_in;
  const clip::Fade& fout = dragged ? dragged->out : c.fade_out;
  const bool is_audio = std::holds_alternative<clip::AudioContent>(c.content);

  // 1. Body; 2. name bar.
  row.rect({{xs, top}, {xe, bottom}}, gui::Rounding::same(2), fill, {1, kBorder});
  if (name_bar) {
    row.rect_filled({{xs, top}, {xe, top + 13}}, gui::Rounding{2, 2, 0, 0}, bar);
    // The name starts 4 points into the visible bar; a narrower bar shows none of it. A
    // character is at least a point wide, so no more are drawn than the bar has points: a
    // name of megabytes costs what a short one does.
    if (vr - vl > 4) {
      const std::string_view name(c.name);
      // The cap bounds the value before it is cast to an integer. The character count then has to
      // be turned into a length for substr, which counts bytes, so that a character of several
      // bytes is not cut in two.
      const auto chars = static_cast<std::size_t>(std::min(vr - vl, 1.0e5f));
      row.with_clip_rect(intersect(row.clip_rect(), {{vl, std::max(top, lane.min.y)}, {vr, std::min(top + 13, lane.max.y)}}))
          .text({vl + 4, top + 6.5f}, {gui::Align::Min, gui::Align::Center}, name.substr(0, utf8::scalar_prefix(name, chars)),
                kBold105, kNameText);
    }
  }
  // 3. Content.
  const gui::Rect body{{xs, ct}, {xe, bottom}};
  const std::uint32_t track_channels = t.format.channel_count();
  // In the blocks view the content is skipped, but the body, name, fades and badges are still
  // drawn.
  if (t.view != "blocks") {
    if (const auto* a = std::get_if<clip::AudioContent>(&c.content)) {
      const auto audio = s.pool.get(a->source);
      // A source without audio in the pool does not stop the drawing: the clip gets a notice in
      // place of its waveform and the later steps go on as usual.
      if (!audio) {
        row.text({(xs + xe) / 2, (ct + bottom) / 2}, {gui::Align::Center, gui::Align::Center}, "media offline",
                 gui::FontId{10}, kOffline);
      } else if (vc.height() > 2 && vc.width() > 0) {
        const gui::Painter wp = row.with_clip_rect(intersect(vc, row.clip_rect()));
        // The waveform is drawn with the fades stored in the clip it is given, so a drag needs a
        // copy that carries the gesture's fades. The copy is made only then, since it duplicates
        // the name and gain envelope too.
        if (dragged) {
          clip::Clip copy = c;
          copy.fade_in = fin;
          copy.fade_out = fout;
          waveform::draw(wp, s, lx0, copy, *audio, track_channels, body, wave, f.waveform);
        } else {
          waveform::draw(wp, s, lx0, c, *audio, track_channels, body, wave, f.waveform);
        }
        // Lines separate the channels that both the track and the audio have. Two channels in a
        // height of 40 give one line at 20, and a single channel gives none.
        const std::size_t n = std::min<std::size_t>(track_channels, audio->peaks().size());
        for (std::size_t i = 1; i < n; ++i) {
          const float y = ct + static_cast<float>(i) * hc / static_cast<float>(n);
          row.line_segment({vl, y}, {vr, y}, {1, scaled(fill, 0.7f)});
        }
      }
    } else if (std::holds_alternative<clip::MidiContent>(c.content)) {
      draw_midi(row.with_clip_rect(intersect(vc, row.clip_rect())), s, c, geo, bottom, hc, vl, vr, selected, wave);
    }
  }
  // 4. The overlapped earlier clip's waveform.
  if (prev && f.overlapped && t.view != "blocks")
    if (const auto* pa = std::get_if<clip::AudioContent>(&prev->content))
      if (const auto audio = s.pool.get(pa->source)) {
        // The earlier clip's waveform stops at its own end, at this clip's end or at the visible
        // edge, whichever comes first. The clip rectangle does the cutting, so the waveform keeps
        // its true position.
        const float right = std::min({geo.x(num::sat_add(prev->start, prev->length)), xe, vr});
        const Color32 pw = automation_view || prev->muted
                               ? kGrey
                               : scaled(theme::clip_colors(of(prev->color ? *prev->color : t.color), false).waveform, 0.6f);
        waveform::draw(row.with_clip_rect(intersect(row.clip_rect(), {{vl, vc.min.y}, {right, vc.max.y}})), s, lx0,
                       *prev, *audio, track_channels, body, pw, f.waveform);
      }
  // 5. Gain line.
  const float g = c.gain_db;
  // The height limit leaves room for the margin of 3 points above and below that the scale takes
  // off.
  if (f.gain_line && hc > 12) {
    // The scale covers -36 to +36 dB, and values beyond are held at the edge. With the bottom at
    // 149 and a height of 35, 0 dB lies at 131.5 and +36 dB at 117.
    const auto gy = [&](float d) { return (bottom - 3) - ((std::clamp(d, -36.0f, 36.0f) + 36) / 72) * (hc - 6); };
    if (!c.gain_env.empty()) {
      // The envelope is added to the clip's overall gain, so a point of +2 dB in a clip at -6 dB
      // is drawn at -4. The line runs level from the clip's start to the first point and from the
      // last point to its end.
      std::vector<gui::Vec2> line{{xs, gy(g + c.gain_env.front().db)}};
      for (const auto& pt : c.gain_env) {
        const gui::Vec2 v{geo.x(num::sat_add(c.start, pt.at)), gy(g + pt.db)};
        row.circle(v, 2.5f, kGainLine, {});
        line.push_back(v);
      }
      line.push_back({xe, gy(g + c.gain_env.back().db)});
      row.line(line, {1, kGainLine});
    } else if (std::fabs(g) > 0.01f || t.view == "clip_gain") {
      // Without an envelope the line is flat and is drawn only for a gain other than zero, or in
      // the clip gain view, where the user needs to see it at 0 dB as well.
      row.line_segment({xs, gy(g)}, {xe, gy(g)}, {1, kGainLine});
    }
  }
  // 6. Gain badge.
  if (!automation_view && is_audio && h >= 30 && (f.gain_info || std::fabs(g) > 0.01f) &&
      std::min(xe_raw, lane.max.x) - vl >= 48) {
    // The badge hangs on the visible left edge, not on the clip's start, so it stays readable when
    // the clip begins off screen. The caption begins 12 points after the icon's left side, which
    // is 9 points wide.
    const float y0 = lane.max.y - 16, ym = y0 + 6.5f, ix = vl + 4, xc = ix + 4.5f;
    row.line_segment({xc, y0}, {xc, y0 + 13}, {1, kBadge});
    row.rect_filled({{xc - 4.5f, ym + 0.5f}, {xc + 4.5f, ym + 3.5f}}, gui::Rounding::same(1), kBadge);
    row.text({ix + 12, ym}, {gui::Align::Min, gui::Align::Center}, fmt::format("{:+.1f} dB", g), gui::FontId{9.5f},
             kBadge);
  }
  // 7. Fades.
  draw_fades(view, row, s, t, c, fin, fout, prev, geo, body, vc, fill, automation_view);
  // 8. Rating.
  if (f.rating && c.rating > 0 && name_bar) {
    // More than five stars are never drawn, whatever the stored rating. The text ends 18 points
    // before the clip's end, leaving space for the lock sign in the same bar.
    std::string stars;
    for (int i = 0; i < std::min<int>(c.rating, 5); ++i) stars += "\u2605";
    row.text({xe - 18, top + 7}, {gui::Align::Max, gui::Align::Center}, stars, gui::FontId{9}, kDark);
  }
  // 9. Sync point.
  if (f.sync_point && c.sync_point > 0) {
    // The sync point is an offset from the clip's start, so it moves with the clip. An offset of
    // zero shows no mark.
    const float x = geo.x(num::sat_add(c.start, c.sync_point));
    const std::array<gui::Vec2, 3> tri{{{x - 4, bottom - 1}, {x + 4, bottom - 1}, {x, bottom - 7}}};
    row.polygon(tri, kWhite, {});
    row.line_segment({x, ct}, {x, bottom}, {1, kSyncLine});
  }
  // 10. Time label.
  std::optional<std::string> label;
  // The current time wins when several time options are on. The original and user times share one
  // calculation and exist only for audio clips, which is also what makes the std::get below valid.
  if (f.time_current) {
    label = s.format_position(c.start, s.edit.main_counter);
  } else if ((f.time_original || f.time_user) && is_audio) {
    const auto& a = std::get<clip::AudioContent>(c.content);
    const auto src = std::ranges::find(*s.sources, a.source, &source::Source::id);
    if (src != s.sources->end()) {
      // The reference is unsigned and is capped before the cast, as a larger value would turn
      // negative. Adding the clip's offset gives the time of its first sound: a reference of 96000
      // and an offset of 48000 give 144000, from which the session's timecode start is taken. A
      // clip whose source is not listed gets no label.
      const std::int64_t ref = static_cast<std::int64_t>(std::min<std::uint64_t>(src->time_reference, INT64_MAX));
      const std::int64_t v = num::sat_sub(num::sat_add(ref, a.offset), s.timecode_start);
      label = format::format_position(v, format::TimeFormat::Timecode, s.sample_rate.hz, s.tempo, s.frame_rate, 0, 0);
    }
  }
  if (label && bottom - top > 30) {
    const gui::Rect pc = row.clip_rect();
    row.with_clip_rect({{std::max(vl, pc.min.x), std::max({top, lane.min.y, pc.min.y})},
                        {std::min(vr, pc.max.x), std::min({bottom, lane.max.y, pc.max.y})}})
        .text({vl + 4, bottom - 7}, {gui::Align::Min, gui::Align::Center}, *label, gui::FontId{9}, kDark);
  }
  // 11. Clip-effects badge.
  if (f.effects_status) {
    // In the ordered keys the first one not below the prefix also starts with it, if such a key
    // exists, so one lookup is enough. The dot at the end matters: without it clip 1 would also
    // match the keys of clip 12.
    const std::string prefix = fmt::format("clip_fx.{}.", c.id.value);
    const auto it = s.edit.values.lower_bound(prefix);
    if (it != s.edit.values.end() && it->first.starts_with(prefix))
      row.text({xe - 6, bottom - 7}, {gui::Align::Max, gui::Align::Center}, "FX", kBold9, kFx);
  }
  // 12. Overlap shadows: the later clips that start inside this one and reach the view,
  // found through the playlist's index, so the cost follows what is in view; shadows
  // narrower than a point that touch are painted as one.
  if (f.overlap_shadows && t.active_playlist < t.playlists.size()) {
    const std::span<const clip::Clip> clips = t.playlists[t.active_playlist].clips;
    // The search window starts one sample after this clip's start or at the view's left edge, and
    // stops at the clip's end or the view's right edge. If nothing of it is left, the index is not
    // asked and the loop below has an empty range.
    const std::int64_t from = std::max(num::sat_add(c.start, 1), s.edit.zoom.scroll), to = std::min(e, l.visible_end);
    auto [k, end] = l.active && from < to ? l.active->reaching(clips, from, to) : std::pair<std::size_t, std::size_t>{0, 0};
    std::optional<std::pair<float, float>> run;  // touching shadows narrower than a point
    const auto flush = [&] {
      if (run) row.rect_filled({{run->first, top}, {run->second, bottom}}, {}, kShadow);
      run.reset();
    };
    for (; k < end; ++k) {
      const clip::Clip& o = clips[k];
      // The index returns a stretch of the playlist that can include clips that do not qualify, so
      // each is checked again: it must start inside this clip and end after the window begins.
      if (o.start <= c.start || o.start >= e || num::sat_add(o.start, o.length) <= from) continue;
      const float a = geo.x(o.start), b = geo.x(std::min(num::sat_add(o.start, o.length), e));
      // The shadow colour is translucent, and thin shadows painted one on another would grow
      // darker. Shadows from 10.0 to 10.4 and from 10.4 to 10.9 become one from 10.0 to 10.9,
      // while a gap between them closes the run and begins a new one.
      if (b - a < 1) {
        if (run && a <= run->second) {
          run->second = std::max(run->second, b);
        } else {
          flush();
          run = {a, b};
        }
        continue;
      }
      // The pending run is painted before a wide shadow, and once more after the loop. Without the
      // last call a run that reaches the end of the range would be lost.
      flush();
      row.rect_filled({{a, top}, {b, bottom}}, {}, kShadow);
    }
    flush();
  }
  // 13. Lock.
  if (c.edit_locked || c.time_locked)
    row.text({xe - 10, top + 7}, {gui::Align::Center, gui::Align::Center}, "\U0001F512", gui::FontId{9}, kWhite);
}

std::int64_t end_of(const clip::Clip& c) { return num::sat_add(c.start, c.length); }

// A clip shorter than a point's samples is drawn a point wide; side by side, such clips
// each draw little more than their border over the others.
bool narrow(const clip::Clip& c, double spp) { return static_cast<double>(c.length) < spp; }

// A run of touching clips narrower than a point, drawn from xs to xr as one block: its
// body (one border around it all) and name bar in the look of the clip under each pixel
// column's centre, and in each column that clip's waveform, as its own drawing puts it
// there. No name fits, and nothing else of a clip this narrow can be told apart.
void draw_run(const gui::Painter& row, const LaneClips& l, std::span<const clip::Clip> clips, float xs, float xr) {
  // The clips must be sorted by start and there must be at least one, as the first is taken as the
  // initial answer for the columns. The visible pixel columns are the unit of work, so the cost
  // depends on the width on screen far more than on the number of clips.
  const session::Session& s = l.s;
  const gui::Rect lane = l.lane;
  const float top = lane.min.y + 1, bottom = lane.max.y - 1;
  const bool name_bar = lane.height() >= 40 && l.flags.name;
  const float ct = name_bar ? top + 13 : top, hc = bottom - ct;
  const auto frame = waveform::Grid::frame(row.clip_rect(), {{xs, top}, {xr, bottom}}, row.ctx().pixels_per_point(),
                                           s.edit.zoom.samples_per_px, s.edit.zoom.scroll, l.lx0);
  if (!frame || frame->ncols == 0) return;
  const std::size_t ncols = frame->ncols;

  // The clip under each column's centre (the last one starting at or before it), and
  // the columns where the look changes.
  thread_local std::vector<std::uint32_t> under;
  // These buffers keep their memory between calls. The looks are emptied and the column list is
  // fully overwritten below, so nothing of an earlier run shows through.
  thread_local std::vector<std::pair<std::size_t, ClipLook>> looks;
  under.resize(ncols);
  looks.clear();
  std::size_t k = 0;
  for (std::size_t i = 0; i < ncols; ++i) {
    // The same column has two positions: c1 and sppx give its place in samples, to compare with
    // clip starts, while c0 and px give its place on screen in points.
    const double centre = (frame->c1 + static_cast<double>(i) + 0.5) * frame->sppx;
    const std::size_t was = k;
    // Many clips to a column: found by binary search from the last column's.
    const auto after = std::partition_point(clips.begin() + static_cast<std::ptrdiff_t>(k + 1), clips.end(),
                                            [centre](const clip::Clip& c) { return static_cast<double>(c.start) <= centre; });
    // The index only moves forward, because the centres grow from column to column. With starts at
    // 0, 10, 20 and 30, a centre of 25 has three starts at or before it, so the clip is number 2.
    // A centre before the first start keeps clip 0.
    k = static_cast<std::size_t>(after - clips.begin()) - 1;
    under[i] = static_cast<std::uint32_t>(k);
    // The look is worked out only when the clip changes, and stored only when it differs from the
    // last one stored. Column 0 always adds an entry, which is why taking the first look further
    // down is valid.
    if (i == 0 || k != was) {
      const ClipLook look = clip_look(l, clips[k]);
      if (looks.empty() || !(looks.back().second == look)) looks.emplace_back(i, look);
    }
  }
  // The outer columns can stick out beyond the run by a fraction of a pixel, so their edges are
  // held within it.
  const auto left_of = [&](std::size_t i) {
    return std::clamp(static_cast<float>((frame->c0 + static_cast<double>(i)) * frame->px), xs, xr);
  };
  const auto span_of = [&](std::size_t j) {
    return std::pair{left_of(looks[j].first), j + 1 < looks.size() ? left_of(looks[j + 1].first) : xr};
  };

  // 1. Body; 2. name bar.
  const ClipLook& first = looks.front().second;
  // The whole run is filled in the first look together with its border, and only stretches with
  // another fill are painted on top.
  row.rect({{xs, top}, {xr, bottom}}, gui::Rounding::same(2), first.fill, {1, kBorder});
  for (std::size_t j = 1; j < looks.size(); ++j)
    if (looks[j].second.fill != first.fill) {
      const auto [a, b] = span_of(j);
      // The stretch stays one point inside the run on all sides so that it does not cover the
      // shared border.
      row.rect_filled({{std::max(a, xs + 1), top + 1}, {std::min(b, xr - 1), bottom - 1}}, {}, looks[j].second.fill);
    }
  if (name_bar) {
    row.rect_filled({{xs, top}, {xr, top + 13}}, gui::Rounding{2, 2, 0, 0}, first.bar);
    for (std::size_t j = 1; j < looks.size(); ++j)
      if (looks[j].second.bar != first.bar) {
        const auto [a, b] = span_of(j);
        row.rect_filled({{a, top}, {b, top + 13}}, {}, looks[j].second.bar);
      }
  }

  // 3. Waveforms, in the bands of the first clip with audio.
  if (l.t.view == "blocks") return;
  const gui::Rect vc{{std::max(xs, lane.min.x), std::max(ct, lane.min.y)}, {std::min(xr, lane.max.x), std::min(bottom, lane.max.y)}};
  if (!(vc.height() > 2 && vc.width() > 0)) return;
  std::optional<ids::SourceId> last_source;
  std::shared_ptr<const source::SourceAudio> audio;
  // The last source is remembered, because neighbouring clips are often cut from the same one. The
  // returned pointer is kept alive by that memory alone and may end with the next call for a
  // different source. Null means the clip has no audio or its media is not loaded.
  const auto audio_of = [&](const clip::Clip& c) -> const source::SourceAudio* {
    const auto* a = std::get_if<clip::AudioContent>(&c.content);
    if (!a) return nullptr;
    if (last_source != a->source) last_source = a->source, audio = s.pool.get(a->source);
    return audio.get();
  };
  const std::uint32_t track_channels = l.t.format.channel_count();
  // The first clip with audio sets the number of bands for the run, so that the bands line up
  // across it. The number is limited by the track's channels but is at least one. If no visible
  // column has audio, the function ends here.
  std::size_t shown = 0;
  for (std::size_t i = 0; i < ncols && shown == 0; ++i)
    if (const source::SourceAudio* a = audio_of(clips[under[i]]))
      shown = std::max<std::size_t>(1, std::min<std::size_t>(a->peaks().size(), track_channels));
  if (shown == 0) return;
  const gui::Painter wp = row.with_clip_rect(intersect(vc, row.clip_rect()));
  const float bh = hc / static_cast<float>(shown);
  thread_local std::vector<waveform::Column> columns, part;
  thread_local waveform::Strips strips;
  strips.clear();
  for (std::size_t band = 0; band < shown; ++band) {
    waveform::Grid g = *frame;
    const float y_top = ct + static_cast<float>(band) * bh;
    if (!g.band(y_top, y_top + bh, wp.clip_rect())) continue;
    columns.assign(ncols, std::nullopt);
    // Neighbouring columns over the same clip are handled together, so its waveform is computed
    // once for that stretch. A clip with fewer channels than there are bands leaves its columns
    // empty in the extra ones.
    for (std::size_t i = 0, j; i < ncols; i = j) {
      for (j = i + 1; j < ncols && under[j] == under[i];) ++j;
      const clip::Clip& c = clips[under[i]];
      const source::SourceAudio* a = audio_of(c);
      if (!a || band >= a->channel_count() || band >= a->peaks().size()) continue;
      waveform::clip_columns_fresh(part, g.columns(i, j - i), s, c, *a, band, l.flags.waveform);
      std::ranges::copy(part, columns.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The columns are cut up again by look, not by clip, because a strip has one waveform colour.
    // Clips that look alike thus share a strip.
    for (std::size_t j = 0; j < looks.size(); ++j) {
      const std::size_t a = looks[j].first, b = j + 1 < looks.size() ? looks[j + 1].first : ncols;
      g.columns(a, b - a).build(strips, std::span(columns).subspan(a, b - a), looks[j].second.wave,
                                l.flags.waveform.outlines, l.flags.waveform.rectified);
    }
  }
  // The strips of all bands are gathered first and handed to the painter in a single call.
  wp.bands(strips.columns, strips.runs, strips.feather);
  const std::size_t n = std::min<std::size_t>(track_channels, shown);
  for (std::size_t i = 1; i < n; ++i) {
    const float y = ct + static_cast<float>(i) * hc / static_cast<float>(n);
    row.line_segment({vc.min.x, y}, {vc.max.x, y}, {1, scaled(first.fill, 0.7f)});
  }
}

// The clips of a playlist that reach the view, found through its index: each drawn by
// `draw_clip`, except that zoomed out (more than a pixel's samples to a point) a run of
// touching clips narrower than a point is drawn as one block by `draw_run`. Zoomed in
// to the samples, the clips in view are no more than the samples.
void draw_lane_clips(ui::View& view, const gui::Painter& pp, const LaneClips& l, const track::Playlist& pl,
                     const ClipIndex& index) {
  const double spp = std::max(l.s.edit.zoom.samples_per_px, 0.01);
  const std::int64_t o = l.s.edit.zoom.scroll;
  const std::span<const clip::Clip> clips = pl.clips;
  // The stretch found by the index is bounded by the view, yet it can hold clips that end before
  // the left edge, for instance when a long clip lies before short ones. The loop passes over
  // those.
  const auto [first, end] = index.reaching(clips, o, l.visible_end);
  // Merging is decided in physical pixels: 512 samples per point on a display with two pixels per
  // point is 256 samples per pixel, which allows it. At one sample or less per pixel each clip is
  // drawn alone.
  const bool merging = spp / pp.ctx().pixels_per_point() > 1;
  const auto x = [&](std::int64_t v) { return x_of(v, l.lx0, spp, o); };
  for (std::size_t i = first; i < end;) {
    const clip::Clip& c = clips[i];
    if (end_of(c) <= o) {
      ++i;
      continue;
    }
    // The run's end comes back as an index together with its right edge in samples. A run of one
    // clip is drawn in the ordinary way, so a lone short clip keeps its border, fades and marks.
    const auto [j, right] = merging && narrow(c, spp) ? index.narrow_run(clips, i, end, spp)
                                                       : std::pair<std::size_t, double>{i + 1, 0};
    if (j - i > 1) draw_run(pp, l, clips.subspan(i, j - i), x(c.start), static_cast<float>(l.lx0 + (right - static_cast<double>(o)) / spp));
    else draw_clip(view, pp, l, c, previous_in(l.t, pl, i));
    i = j;
  }
}

// The lane context of a track's clips for this frame.
struct LaneParts {
  ClipFlags flags;
  SelectedClips selected;
  // Null when the track has no active playlist, in which case the overlap shadows are skipped.
  const ClipIndex* active;
  LaneParts(ui::View& view, const session::Session& s, const track::Track& t)
      : flags(ClipFlags::of(s)),
        selected(view.gui(), view.revision(), s, t.id),
        active(t.active() ? &clip_index(view.gui(), view.revision(), t, *t.active()) : nullptr) {}
  // The result refers to this object's flags and selection, so keep the LaneParts in a variable
  // while it is used. Calling this on a temporary would leave the references dangling.
  LaneClips lane(const session::Session& s, const track::Track& t, gui::Rect lane, float lx0, bool automation_view) const {
    const std::int64_t o = s.edit.zoom.scroll;
    // The right edge is the scroll position plus the lane's width in samples: a scroll of 48000
    // and 800 points at 100 samples each give 128000.
    return {s,     t,        lane, lx0, automation_view, flags, selected, active,
            num::sat_add(o, num::round_i64((lane.max.x - lx0) * s.edit.zoom.samples_per_px))};
  }
};

}  // namespace

// This form prepares the lane's shared data for a single clip. For many clips of a track use
// draw_lane_clips, which prepares it once and draws only those in view.
void draw_clip(ui::View& view, const gui::Painter& row, const session::Session& s, const track::Track& t,
               const clip::Clip& c, float lx0, gui::Rect lane, bool automation_view) {
  const LaneParts parts(view, s, t);
  draw_clip(view, row, parts.lane(s, t, lane, lx0, automation_view), c, overlapped_previous(t, c));
}

void draw_lane_clips(ui::View& view, const gui::Painter& painter, const session::Session& s, const track::Track& t,
                     const track::Playlist& playlist, float lx0, gui::Rect lane, bool automation_view) {
  const LaneParts parts(view, s, t);
  draw_lane_clips(view, painter, parts.lane(s, t, lane, lx0, automation_view), playlist,
                  clip_index(view.gui(), view.revision(), t, playlist));
}

// Draws one track from left to right, then its lane from back to front: background, clips, the
// take being recorded, pictures, automation and the selection. Pointer handling comes after the
// lane's painting, and alternate playlists follow below.
void track_row(ui::View& view, gui::Ui& ui, ids::TrackId id, gui::Rect row, float lx0, float lx1,
               std::span<const EditColumn> columns) {
  // The snapshot is held in a local because the references to the session and the track are used
  // until the end, also while a click in the row runs a command that may change the current
  // session.
  const auto snapshot = view.session();
  const session::Session& s = *snapshot;
  const track::Track* tp = s.track(id);
  if (!tp) return;
  const track::Track& t = *tp;
  const bool light = theme::LIGHT_THEME;
  const bool selected = std::ranges::find(s.edit.selected_tracks, id) != s.edit.selected_tracks.end();
  const auto bg = theme::track_backgrounds(of(t.color), selected, view.state().track_tint);
  // This is the height of the main lane alone. The row's rectangle can be taller, since alternate
  // playlists are stacked beneath the lane.
  const float h = t.height.points();
  const float x0 = row.min.x, y0 = row.min.y, y1 = row.max.y;
  const gui::Painter p = ui.painter();
  const double spp = std::max(s.edit.zoom.samples_per_px, 0.01);
  const std::int64_t o = s.edit.zoom.scroll;
  const std::int64_t visible_end = num::sat_add(o, num::round_i64((lx1 - lx0) * s.edit.zoom.samples_per_px));
  const auto x_at = [&](std::int64_t sample) { return x_of(sample, static_cast<double>(lx0), spp, o); };

  // Cells, then the header.
  float x = x0 + kHeaderWidth;
  for (const EditColumn& col : columns) {
    column_cell(view, ui, col, t, {{x, y0}, {x + col.width, y1}}, bg.header);
    x += col.width;
  }
  const Color32 sep = row_separator_color(light);
  p.rect_filled({{x0, y0}, {x0 + kHeaderWidth, y1}}, {}, bg.header);
  p.rect_filled({{x0, y0}, {x0 + 14, y1}}, {}, of(t.color));
  p.line_segment({x0 + 14, y0 + 0.5f}, {x0 + kHeaderWidth, y0 + 0.5f}, {1, pick(pm(150, 150, 150, 150), pm(20, 20, 20, 20))});
  track_header(view, ui, t, {{x0, y0}, {x0 + kHeaderWidth, y1}}, selected, bg.header);
  p.line_segment({lx0 - 0.5f, y0}, {lx0 - 0.5f, y1}, {1, sep});

  // The lane.
  const gui::Rect lane{{lx0, y0}, {lx1, y0 + h}};
  const gui::Painter lp = p.with_clip_rect(intersect(lane, p.clip_rect()));
  lp.rect_filled(lane, {}, bg.lane);
  // Exactly one of two calls draws the grid: here it lies under the clips, and with the grid line
  // option on it is drawn later, over them.
  if (!s.edit.grid_lines) grid_lines(lp, s, lx0, lx1, lane.min.y, lane.max.y);
  // A view that names an automation parameter dims the clips and puts that parameter's curve over
  // them. Other views give no value here.
  const auto param = automation::AutoParam::parse(t.view);
  const LaneParts parts(view, s, t);
  const auto draw_playlist = [&](const track::Playlist& pl, const gui::Painter& pp, gui::Rect l, bool av) {
    LaneClips lc = parts.lane(s, t, l, lx0, av);
    lc.visible_end = visible_end;
    draw_lane_clips(view, pp, lc, pl, clip_index(view.gui(), view.revision(), t, pl));
  };
  if (const track::Playlist* pl = t.active()) draw_playlist(*pl, lp, lane, param.has_value());

  // The take being recorded.
  SoundApp& app = view.app();
  if (app.recording && app.recorder)
    for (const auto& [track, peaks] : app.recorder->take_peaks()) {
      if (track != id || !peaks) continue;
      // The lock is held until this take has been drawn, because the waveform is read straight
      // from the peak lists that the recorder fills.
      std::scoped_lock lock(peaks->mutex);
      const std::uint64_t pairs = peaks->channels.empty() ? 0 : peaks->channels.front().size();
      const LiveTake take = live_take(pairs, s.sample_rate.hz, app.recorder->sample_rate(), s.edit.selection.start,
                                      s.edit.selection.end, s.edit.loop_record, app.record_start, app.punch);
      // Nothing is drawn before the first pair arrives, or while the take lies outside the punch
      // range.
      if (take.end <= take.start) continue;
      const auto cc = theme::clip_colors(light ? rgb(190, 42, 38) : rgb(214, 52, 46), false);
      const gui::Rect r{{x_at(take.start), lane.min.y + 1}, {x_at(take.end), lane.max.y - 1}};
      lp.rect(r, gui::Rounding::same(2), cc.body, {1, kBorder});
      // The origin and the samples per pair must follow the same rate conversion as live_take. If
      // one changed alone, the waveform would drift away from the body drawn around it.
      if (t.view != "blocks")
        waveform::draw_live(lp.with_clip_rect(intersect(r, lp.clip_rect())), s, lx0, peaks->channels, r,
                            static_cast<double>(take.origin),
                            static_cast<double>(record::Peaks::kFramesPerPair) * s.sample_rate.hz /
                                std::max<std::uint32_t>(app.recorder->sample_rate(), 1),
                            cc.waveform);
    }
  // A video track's clips carry their pictures over the clip bodies.
  if (t.kind == track::TrackKind::Video) video_track::draw_lane(view.app(), lp, s, t, lx0, lane, &ui);
  if (s.edit.grid_lines) grid_lines(lp, s, lx0, lx1, lane.min.y, lane.max.y);
  using K = track::TrackKind;
  // These kinds of track show their volume curve even in a view that names no parameter. A
  // parameter chosen in the view takes precedence.
  const bool always = t.kind == K::Aux || t.kind == K::Master || t.kind == K::Vca;
  if (param) draw_automation(lp, o, t, *param, lane, spp, lx0);
  else if (always) draw_automation(lp, o, t, automation::AutoParam::volume(), lane, spp, lx0);
  const auto& sel = s.edit.selection;
  if (selected && sel.end > sel.start) {
    // Both ends are held to the lane, so a selection that reaches beyond the view fills it to the
    // edge, and one wholly outside shrinks to no width.
    const float a = std::clamp(x_at(sel.start), lx0, lx1), b = std::clamp(x_at(sel.end), lx0, lx1);
    lp.rect_filled({{a, lane.min.y}, {b, lane.max.y}}, {}, pick(pm(100, 145, 205, 90), pm(40, 70, 110, 110)));
  }
  lane_interaction(view, ui, t, lane, lx0);

  // Alternate playlists.
  if (t.view == "playlists") {
    // Each alternate lane is 46 points high and the active playlist takes no slot. With four
    // playlists, the second active and a main lane ending at 80, the others start at 80, 126 and
    // 172.
    float y = y0 + h;
    for (std::size_t i = 0; i < t.playlists.size(); ++i) {
      if (i == t.active_playlist) continue;
      const track::Playlist& pl = t.playlists[i];
      const gui::Rect sub{{lx0, y}, {lx1, y + 46}};
      p.rect_filled(sub, {}, pick(rgb(200, 202, 206), rgb(30, 30, 31)));
      p.text({x0 + 16, y + 23}, {gui::Align::Min, gui::Align::Center}, pl.name, gui::FontId{10.5f},
             pick(rgb(68, 70, 76), rgb(150, 150, 152)));
      draw_playlist(pl, p.with_clip_rect(intersect(sub, p.clip_rect())), sub, false);
      // The track and the playlist index are both part of the id, so that lanes of different
      // tracks or playlists do not share one press.
      const gui::Response r = ui.interact(sub, gui::Id::make("pl_lane").with_value(id.value).with_value(i),
                                          gui::Sense::clicking());
      ui.hover_text(r, "Click a take (or the selection) to promote it to the main playlist");
      if (r.clicked) {
        const auto px = ui.ctx().pointer_pos();
        // The click is turned into a sample by its distance from the lane's left edge: 100 points
        // at 512 samples each, with no scroll, is sample 51200. Without a pointer position the
        // left edge itself is used.
        const std::int64_t u = num::sat_add(o, num::round_i64(((px ? px->x : lx0) - lx0) * s.edit.zoom.samples_per_px));
        // A click inside the time selection promotes that whole selection, even where this
        // playlist has no clip. Elsewhere the first clip under the pointer sets the range, its end
        // not included, and a click on empty space does nothing.
        std::optional<std::pair<std::int64_t, std::int64_t>> range;
        if (sel.end > sel.start && sel.start <= u && u < sel.end) range = {sel.start, sel.end};
        else
          for (const clip::Clip& c : pl.clips)
            if (c.start <= u && u < num::sat_add(c.start, c.length)) {
              range = {c.start, num::sat_add(c.start, c.length)};
              break;
            }
        if (range)
          (void)view.run("track.playlist_promote", json::Box{{"track", id.value},
                                                             {"playlist", static_cast<std::uint64_t>(i)},
                                                             {"start", range->first},
                                                             {"end", range->second}});
      }
      y += 46;
    }
  }
}

// Settles the geometry first, then the input that moves it, then draws rulers, rows, overlays and
// scroll bars. The timeline and row positions are left in the view's layout, where other code of
// the window reads them.
void main_area_content(ui::View& view, gui::Ui& ui) {
  const auto snapshot = view.session();
  const session::Session& s = *snapshot;
  gui::Context& ctx = ui.ctx();
  EditLayout& layout = view.edit_layout();
  const AreaColors& col = area_colors(theme::LIGHT_THEME);
  const gui::Rect a = ui.max_rect();
  const gui::Painter p = ui.painter();
  const std::vector<std::string> rulers = ruler_ids(s.edit);
  const std::vector<EditColumn> columns = edit_columns(s.edit);
  const float W = kHeaderWidth + columns_width(columns);
  const Box4 t = timeline_rect(a, s.edit, columns);
  layout.timeline = t;
  // Where the timeline is on screen: a stop with after-playback scrolling leaves the view
  // alone while the playhead is within it.
  view.app().timeline_x = {t[0], t[2]};
  const gui::Rect T{{t[0], t[1]}, {t[2], t[3]}};
  // The timeline scrolls sideways, the rows up and down, by the window's own offsets.
  ui.owner_scrolls({{T.min.x, a.min.y}, {T.max.x, a.max.y}}, true, false);
  ui.owner_scrolls({{a.min.x, T.min.y}, {a.max.x, T.max.y}}, false, true);
  const double spp = std::max(s.edit.zoom.samples_per_px, 0.01);
  const std::int64_t S = s.edit.zoom.scroll;
  const auto x_at = [&](std::int64_t sample) { return x_of(sample, static_cast<double>(t[0]), spp, S); };

  // Zoom-toggle memory.
  if (!s.edit.zoom_toggle && layout.zoom_back) {
    layout.scroll_y = *layout.zoom_back;
    layout.zoom_back.reset();
  } else if (s.edit.zoom_toggle && !layout.zoom_back) {
    layout.zoom_back = layout.scroll_y;
    if (!layout.rows.empty())
      for (const auto& [id, r] : layout.rows)
        if (std::ranges::find(s.edit.zoom_toggle->heights, id, &std::pair<ids::TrackId, track::TrackHeight>::first) !=
            s.edit.zoom_toggle->heights.end()) {
          // The first row whose height the toggle changed is brought to the top. Both positions
          // come from the last layout, so the scroll in force cancels out: with the first row at
          // 120 and the target at 420 the new scroll is 300.
          layout.scroll_y = r[1] - layout.rows.front().second[1];
          break;
        }
  }
  p.rect_filled(a, {}, col.background);

  // Wheel, trackpad and pinch.
  {
    const auto ptr = ctx.pointer_pos();
    const gui::Rect visible = intersect(T, ui.clip_rect());
    // The lanes take the wheel over the whole timeline, through the rows' own areas, where
    // the facade gives it to them: a floating window or popup over the lanes keeps it.
    const auto wheel = T.width() > 0 && T.height() > 0 ? ui.wheel(visible, ui.id().with("lanes_wheel")) : std::nullopt;
    const gui::Vec2 d = wheel ? wheel->scroll : gui::Vec2{};
    // A trackpad movement is in progress while its scroll keeps coming; each turn of a
    // mouse wheel (in lines or pages) is a movement of its own, so the axis lock starts
    // afresh with it (Shift turned sideways right after a vertical turn is not held
    // to the vertical axis, however the frames fall).
    const bool wheel_turned = std::ranges::any_of(ctx.events(), [](const gui::Event& e) {
      const auto* w = std::get_if<gui::event::MouseWheel>(&e);
      return w && w->unit != gui::WheelUnit::Point;
    });
    const bool in_progress = (d.x != 0 || d.y != 0) && !wheel_turned;
    layout.scroll_accum = axis_accumulate(layout.scroll_accum, d, in_progress);
    if (wheel && ptr) {
      // A factor of exactly 1 means no zoom. The anchor is sent as a distance from the timeline's
      // left edge, so with the timeline at 150 a pointer at 350 gives 200, and a pointer beyond
      // either side is held to that edge.
      const float factor = wheel->zoom;
      if (factor != 1.0f)
        (void)view.execute("view.zoom_by", json::Box{{"factor", static_cast<double>(factor)},
                                                     {"x", static_cast<double>(std::clamp(ptr->x, t[0], t[2]) - t[0])}});
      // One movement scrolls along one axis only, which keeps a slightly slanted swipe from moving
      // both. The signs are reversed because the view moves against the content.
      if (pans_horizontally(layout.scroll_accum)) {
        if (d.x != 0) pan(view, -static_cast<double>(d.x));
      } else if (d.y != 0) {
        // The scroll changes before the rows are laid out further down, so they already stand at
        // the new offset in this frame.
        layout.scroll_y = std::clamp(layout.scroll_y - d.y, 0.0f, max_scroll_y(layout.content_h, t[3] - t[1]));
      }
    }
  }

  // Rulers, the Views button and the column band.
  draw_rulers(view, ui, {{a.min.x, a.min.y}, {a.max.x, t[1]}}, t[0], t[2], rulers);
  // The "Views" box: wide enough for its word, and placed where it covers neither the
  // main counter's mark nor a ruler's name.
  const gui::Rect views = views_box(a.min.x, a.min.y, ruler_slots(ctx, a.min.x, a.min.y, rulers, s.edit.main_counter),
                                    {views_width(ctx), 18});
  ui.child(ui.id().with("views_button"), views, [&](gui::Ui& b) {
    const gui::Response r = widgets::selector_box_with_tooltip(b, "Views", col.views_text, "Views", views.size());
    b.hover_text(r, "Columns beside the track headers: inserts, sends, I/O\u2026");
    b.popup_below(b.id().with("views_popup"), r, [&](gui::Ui& m) { views_popup(view, m); });
  });
  if (!columns.empty()) {
    // The headings fill the last 19 points of the ruler area, directly above the cells they name.
    // Their widths come from the same column list that is passed to the rows, which keeps both
    // aligned.
    const float bt = t[1] - 19;
    p.rect_filled({{a.min.x + kHeaderWidth, bt}, {a.min.x + W, t[1]}}, {}, col.band);
    p.line_segment({a.min.x, bt + 0.5f}, {a.min.x + W, bt + 0.5f}, {1, col.band_lines});
    p.line_segment({a.min.x, t[1] - 0.5f}, {a.min.x + W, t[1] - 0.5f}, {1, col.band_lines});
    p.line_segment({a.min.x + W - 0.5f, bt}, {a.min.x + W - 0.5f, t[1]}, {1, col.band_lines});
    float x = a.min.x + kHeaderWidth;
    for (const EditColumn& c : columns) {
      p.line_segment({x + 0.5f, bt}, {x + 0.5f, t[1]}, {1, col.band_lines});
      p.text({x + c.width / 2, (bt + t[1]) / 2}, {gui::Align::Center, gui::Align::Center}, c.heading, kBold10,
             col.band_text);
      x += c.width;
    }
  }

  // Rows.
  const float rows_end = layout_rows(s, a.min.x, t[2], t[1], layout);
  // The rows are copied because the code run inside them can reach the layout through the view,
  // and a change to the list would upset the loop.
  const std::vector<std::pair<ids::TrackId, Box4>> rows = layout.rows;
  ui.child(ui.id().with("rows"), {{a.min.x, t[1]}, {t[2], t[3]}}, [&](gui::Ui& area) {
    for (const auto& [id, r] : rows) {
      // Rows that do not touch the visible area are skipped altogether, with neither drawing nor
      // pointer handling.
      if (r[3] < t[1] || r[1] > t[3]) continue;
      const gui::Rect rr{{r[0], r[1]}, {r[2], r[3]}};
      area.child(area.id().with("row", id.value), rr,
                 [&](gui::Ui& ru) { track_row(view, ru, id, rr, t[0], t[2], columns); });
      // The row's separator lies in the one-point gap below it, outside the row's own area.
      area.painter().line_segment({rr.min.x, rr.max.y + 0.5f}, {rr.max.x, rr.max.y + 0.5f},
                                  {1, row_separator_color(theme::LIGHT_THEME)});
    }
    // The empty area below the rows.
    const float y_end = std::max(rows_end, t[1]);
    if (empty_area_active(rows_end, t)) {
      const gui::Response r = area.interact({{a.min.x, y_end}, {t[2], t[3]}}, area.id().with("empty"),
                                            gui::Sense::clicking());
      // The double click is tested first, since a response can report a click as well and would
      // otherwise only clear the selection.
      if (r.double_clicked) (void)view.dialogs().open_for_command(view.app().engine, "track.new");
      else if (r.clicked) (void)view.run("edit.select_none", json::Box{});
    }
  });

  // Overlays.
  const gui::Painter op = p.with_clip_rect(intersect({{t[0], a.min.y}, {t[2], t[3]}}, p.clip_rect()));
  if (s.edit.flag("view.marker.ruler_lines"))
    for (const auto& m : s.markers) {
      const float x = x_at(m.start);
      if (!(t[0] < x && x < t[2])) continue;
      // A marker's colour is multiplied by 0.4 to match the alpha of 102, which is 0.4 of 255, as
      // premultiplied colours need. A part of 200 becomes 80.
      const Color32 c = m.color ? pm(static_cast<std::uint8_t>(std::lround((*m.color)[0] * 0.4)),
                                     static_cast<std::uint8_t>(std::lround((*m.color)[1] * 0.4)),
                                     static_cast<std::uint8_t>(std::lround((*m.color)[2] * 0.4)), 102)
                                : pm(64, 55, 18, 70);
      op.line_segment({x, t[1]}, {x, t[3]}, {1, c});
    }
  const auto& sel = s.edit.selection;
  if (sel.end > sel.start)
    for (const std::int64_t at : {sel.start, sel.end}) {
      const float x = x_at(at);
      const std::array<gui::Vec2, 3> tri{{{x - 5, a.min.y + 2}, {x + 5, a.min.y + 2}, {x, a.min.y + 9}}};
      op.polygon(tri, col.selection_marks, {});
    }
  // The wish to follow the playhead is only noted here. The scroll command runs after the gesture
  // previews, so the overlays before it are drawn for one and the same scroll position.
  bool follow = false;
  const std::int64_t position = view.position();
  if (view.playing()) {
    const float x = x_at(position);
    op.line_segment({x, a.min.y}, {x, t[3]}, {1.5f, col.playhead});
    follow = follow_step(layout, x, S, position, s.edit.scrolling);
  } else if (sel.start >= sel.end) {
    // With no playback and no time range, the insertion line blinks. Its state is kept in the
    // context between frames, as the view's drawing holds nothing itself.
    struct Blink {
      std::int64_t position = -1;
      std::vector<ids::TrackId> tracks;
      double t0 = 0;
    };
    Blink& b = ctx.data_or<Blink>(ui.id().with("insertion_blink"), {});
    const double now = ctx.input_time();
    // Moving the insertion point or changing the selected tracks starts the blink period again
    // from zero, so its phase does not depend on when the line was last moved.
    if (b.position != sel.start || b.tracks != s.edit.selected_tracks) {
      b.position = sel.start;
      b.tracks = s.edit.selected_tracks;
      b.t0 = now;
    }
    // The line shows on the selected tracks' rows; without one in view nothing blinks and
    // the window may sleep.
    const float x = x_at(sel.start);
    bool any = false;
    for (const auto& [id, r] : rows)
      if (r[3] >= t[1] && r[1] <= t[3] &&
          std::ranges::find(s.edit.selected_tracks, id) != s.edit.selected_tracks.end()) {
        any = true;
        if (blink_on(now - b.t0)) op.line_segment({x, std::max(r[1], t[1])}, {x, r[3]}, {1, col.insertion});
      }
    // The next frame is requested for the moment the line changes, which avoids redrawing the
    // window constantly just for the blink.
    if (any) ctx.request_repaint_after(blink_next(now - b.t0));
  }
  // Gesture previews.
  const auto row_rect = [&](ids::TrackId id) -> std::optional<Box4> {
    // A track without a row in the layout gives no rectangle, and its preview is then left out.
    for (const auto& [rid, r] : rows)
      if (rid == id) return r;
    return std::nullopt;
  };
  const gui::Stroke preview{2, col.preview};
  if (const auto& g = view.gesture()) {
    if (const auto* m = g->get<Gesture::MoveClips>()) {
      // The plan is keyed by the revision, edit mode, clips and tracks, but not by the pointer's
      // distance, which is applied to each span separately below. A plan without destinations
      // shows no outline.
      const auto plan = drag_plan(ctx, s, {view.revision(), s.edit.edit_mode, m->clips, m->from_track, m->to_track, m->grab});
      if (plan->destinations)
        for (const DragSpan& sp : plan->spans) {
          const Landing l = landing(*plan, sp, m->delta);
          if (const auto r = row_rect(l.track))
            op.rect_stroke({{x_at(l.start), (*r)[1] + 1}, {x_at(num::sat_add(l.start, sp.length)), (*r)[3] - 1}},
                           gui::Rounding::same(2), preview);
        }
    } else if (const auto* d = g->get<Gesture::DrawMidiClip>()) {
      if (const auto span = midi_clip_span(s, d->track, d->anchor, d->current))
        if (const auto r = row_rect(d->track))
          op.rect_stroke({{x_at(span->first), (*r)[1] + 1}, {x_at(span->second), (*r)[3] - 1}},
                         gui::Rounding::same(2), preview);
    } else {
      // Both kinds of trim are reduced to a clip and an edge, because the preview is the same line
      // at the new edge across the clip's row. If the clip can no longer be found, no line
      // appears.
      std::optional<std::pair<ids::ClipId, std::int64_t>> trim;
      if (const auto* tr = g->get<Gesture::TrimStart>()) trim = {tr->clip, tr->edge};
      if (const auto* tr = g->get<Gesture::TrimEnd>()) trim = {tr->clip, tr->edge};
      if (trim)
        if (const auto ref = s.find_clip(trim->first))
          if (const auto r = row_rect(ref->track)) {
            const float x = x_at(trim->second);
            op.line_segment({x, (*r)[1]}, {x, (*r)[3]}, preview);
          }
      // The cursor is set for as long as the gesture lasts, because the pointer can move off the
      // small handle during the drag.
      if (g->get<Gesture::FadeLength>()) ctx.set_cursor(gui::CursorIcon::ResizeNwSe);
      if (g->get<Gesture::FadeCurve>()) ctx.set_cursor(gui::CursorIcon::ResizeVertical);
    }
  }
  if (follow) (void)view.execute("view.scroll", json::Box{{"to", position}});

  // Scroll bars.
  // The content's end walks every clip: kept while the session stays the same.
  struct ContentEnd {
    // The starting value has all bits set so that it differs from an ordinary revision number,
    // which makes the first frame compute the end.
    std::uint64_t revision = ~std::uint64_t{0};
    std::int64_t end = 0;
  };
  ContentEnd& ce = ctx.data_or<ContentEnd>(ui.id().with("content_end"), {});
  if (ce.revision != view.revision()) ce = {view.revision(), s.content_end()};
  const HScroll hs = hscroll(t, a.max.y, spp, S, ce.end, s.sample_rate.hz);
  const gui::Rect htrack{{t[0], t[3]}, {t[2], a.max.y}};
  p.rect_filled(htrack, {}, col.track);
  p.rect_filled(hs.thumb, gui::Rounding::same(3), col.thumb);
  const gui::Response hr = ui.interact(htrack, ui.id().with("hscroll"), gui::Sense::dragging());
  // The drag is turned into a share of the track's width, then into samples of the whole extent,
  // then into points for the pan. With an extent of 480000, a width of 800 and 100 samples per
  // point, dragging by 10 pans 6000 samples, or 60 points.
  if (hr.dragged && hr.drag_delta.x != 0 && T.width() > 0)
    pan(view, hs.extent * (hr.drag_delta.x / T.width()) / spp);
  const gui::Rect vtrack{{t[2], t[1]}, {a.max.x, t[3]}};
  p.rect_filled(vtrack, {}, col.track);
  const float V = t[3] - t[1];
  // Without a thumb the bar is only a painted strip and takes no drags. With one, the drag is
  // enlarged by the ratio of content to view: for 2000 points of content in a view of 500,
  // dragging by 10 scrolls 40.
  if (const auto thumb = vscroll_thumb(t, a.max.x, layout.scroll_y, layout.content_h)) {
    p.rect_filled(*thumb, gui::Rounding::same(3), col.thumb);
    const gui::Response vr = ui.interact(vtrack, ui.id().with("vscroll"), gui::Sense::dragging());
    if (vr.dragged && vr.drag_delta.y != 0)
      layout.scroll_y = std::clamp(layout.scroll_y + vr.drag_delta.y / (V / layout.content_h), 0.0f,
                                   max_scroll_y(layout.content_h, V));
  }
}

// The needs of the window are reported to the docking before the body is drawn. The first row's
// height comes from the layout of an earlier draw and is 0 while no rows exist.
void main_area(ui::View& view, gui::Ui& ui) {
  const auto s = view.session();
  const gui::Vec2 min = main_area_minimum(s->edit);
  const auto& rows = view.app().edit_layout.rows;
  docking::note_edit_view_needs(ui.ctx(), one_row_height(s->edit, rows.empty() ? 0.0f : rows.front().second[3] - rows.front().second[1]));
  docking::minimum_body(ui, view.app(), min.x, min.y, [&](gui::Ui& body) { main_area_content(view, body); });
}

// For callers that have only the application and a drawing area. The frame and view made here last
// just for this call, so nothing drawn through them may keep a reference to either.
void main_area(SoundApp& app, gui::Ui& ui) {
  Frame frame;
  frame.gui = &ui.ctx();
  ui::View view(app, frame);
  main_area(view, ui);
}

// The gesture is driven before anything is drawn, so a command issued on release comes before the
// panels ask for the session, and the pointer is judged against the rows the user last saw.
void show(ui::View& view) {
  gui::Context& ctx = view.gui();
  drive_drag(view, ctx);
  const FrameColors& c = frame_colors(theme::LIGHT_THEME);
  ctx.side_panel(gui::Side::Top, gui::Id::make("edit_toolbar"), kToolbarHeight, gui::Vec2{0, 0},
                 [&](gui::Ui& ui) { toolbar_panel(view, ui); }, c.toolbar);
  // Panels at the same side are placed from the outside inwards, so the status bar lies at the
  // very bottom and the dock tabs above it. The central panel must come last, as it takes the
  // space the others leave.
  ctx.side_panel(gui::Side::Bottom, gui::Id::make("edit_status"), kStatusHeight, gui::Vec2{0, 0},
                 [&](gui::Ui& ui) { status_bar(view, ui, ui.max_rect()); }, c.toolbar);
  ctx.side_panel(gui::Side::Bottom, gui::Id::make("lower_dock_tabs"), kDockTabsHeight, gui::Vec2{0, 0},
                 [&](gui::Ui& ui) { dock_tab_bar(view, ui, ui.max_rect()); }, c.dock_tabs);
  if (view.state().show_universe)
    ctx.side_panel(gui::Side::Top, gui::Id::make("universe"), kUniverseHeight, gui::Vec2{0, 0},
                   [&](gui::Ui& ui) { universe_panel(view, ui, ui.max_rect()); }, c.universe);
  ctx.central_panel([&](gui::Ui& ui) { docking::show(view.app(), ui, false); });
}

// Connects this window to the application in two places: the whole window as a layer, and its main
// area as a function others can call without depending on this code.
void install(SoundApp& app) {
  app.windows.replace(ui::Layer::EditWindow, show);
  app.seams.edit_main_area = [](SoundApp& a, gui::Ui& ui) { main_area(a, ui); };
}

}  // namespace zadoziv::edit_window
