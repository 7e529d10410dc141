// The track header: layout, colours, keys, selectors, popups, meter and gestures.

#include "ui/views/edit/headers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "base/numeric.hpp"
#include "dsp/info.hpp"
#include "commands/clap.hpp"
#include "gui/context.hpp"
#include "model/automation.hpp"
#include "model/session.hpp"
#include "ui/dialogs.hpp"
#include "ui/look/meters.hpp"
#include "ui/look/widgets.hpp"
#include "ui/records.hpp"
#include "ui/views/edit/rulers.hpp"
#include "ui/views/edit/selection.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

using gui::Color32;
using gui::Rect;
using gui::Vec2;
using K = track::TrackKind;

constexpr gui::FontId kNameFont{12.5f, gui::FontFamily::Named, "bold"};
constexpr gui::FontId kKeyFont{11, gui::FontFamily::Named, "bold"};
constexpr gui::FontId kSmallBold{10, gui::FontFamily::Named, "bold"};

// Takes two corners, not a position and a size. Rectangles built with it in this code are relative
// to the header's top left corner.
Rect rect(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y1}}; }
// Shifts a header-relative rectangle to its place in the view; the caller passes the header's min
// corner.
Rect moved(Rect r, Vec2 by) { return {r.min + by, r.max + by}; }
Color32 track_color(const track::Track& t) { return Color32::rgb(t.color[0], t.color[1], t.color[2]); }
// a × p + b × q per channel.
Color32 blend(Color32 a, double p, Color32 b, double q) {
  // The weights are applied to alpha as well, so they should add up to 1: with 0.7 and 0.3 two
  // opaque colours give 255 × 0.7 + 255 × 0.3 = 255, still opaque.
  const auto m = [&](std::uint8_t x, std::uint8_t y) { return gui::round_byte(x * p + y * q); };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}
Color32 dim_zone(Color32 c) {
  return Color32::premultiplied(gui::round_byte(c.r * 0.18), gui::round_byte(c.g * 0.18), gui::round_byte(c.b * 0.18),
                                46);
}

// Also decides has_auto_lane, has_timebase and the first two keys in key_shown, so adding a kind
// here gives its header those controls too.
bool records(K k) { return k == K::Audio || k == K::Midi || k == K::Instrument || k == K::Video; }
bool has_auto_lane(K k) { return records(k); }
bool has_freeze(K k) { return k == K::Audio || k == K::Aux || k == K::Instrument; }
bool has_voice(K k) { return k != K::Master && k != K::Vca && k != K::Folder; }
bool has_timebase(K k) { return records(k); }
bool has_field(K k) { return k == K::Audio || k == K::Instrument; }
// Indices 0 and 1 are the record and input keys, which need a recording kind; 2 and 3 are solo and
// mute, which the master track alone lacks.
bool key_shown(std::size_t i, K k) { return i < 2 ? records(k) : k != K::Master; }

// The index follows the order of the keys array in header_layout: record, input, solo, mute.
// Anything above 2 reads the mute state.
bool key_lit(std::size_t i, const track::Track& t) {
  switch (i) {
    case 0: return t.mixer.record_arm;
    case 1: return t.mixer.input_monitor;
    case 2: return t.mixer.solo;
    default: return t.mixer.mute;
  }
}

// The fixed false is the separator flag, so an entry made here is a clickable one; playlists_menu
// builds its separator by hand.
MenuEntry entry(std::string label, bool selected, std::string_view command, json::Box params) {
  return {std::move(label), selected, false, command, std::move(params)};
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout.

std::vector<PlacedControl> header_layout(track::TrackKind kind, float h, float indent) {
  // Works in header-relative points, from the height alone, and adds a row of controls once it
  // fits: a row ending at 36 needs a height of 37, one ending at 56 needs 58, then 74 needs 76 and
  // 92 needs 94. The order of the list matters, because track_header handles the controls in this
  // order: the area that covers the whole header has to come before the controls lying on it. The
  // height edge reaches 2 points below the header, which makes it easier to grab.
  const float w = kHeaderW;
  std::vector<PlacedControl> out{
      {HeaderControl::HeightEdge, "hedge", rect(0, h - 4, w, h + 2)},
      {HeaderControl::Area, "hdr", rect(0, 0, w, h)},
      {HeaderControl::Options, "options", rect(2, 2, 12, 12)},
  };
  if (h >= 40 && has_auto_lane(kind)) out.push_back({HeaderControl::AutoLane, "auto_lane", rect(3, h - 12, 12, h - 3)});
  // The indent moves the left edge alone, so a nested name gets narrower. At the deepest indent of
  // 60 points the field runs from 76 to 113 and is still 37 points wide.
  out.push_back({HeaderControl::Name, "name", rect(16 + indent, 1.5f, 113, 16.5f)});
  out.push_back({HeaderControl::Playlists, "pl", rect(114, 1, 125, 15.5f)});
  constexpr HeaderControl keys[] = {HeaderControl::Record, HeaderControl::Input, HeaderControl::Solo,
                                    HeaderControl::Mute};
  if (h >= 37)
    for (std::size_t i = 0; i < 4; ++i)
      if (key_shown(i, kind)) {
        // The column depends on the key's index, not on how many keys are shown, so solo sits at
        // 23 + 26 × 2 = 75 on an aux track too and the keys line up from track to track.
        const float x = 23 + 26 * static_cast<float>(i);
        out.push_back({keys[i], kHeaderKeys[i].label, rect(x, 20, x + 16, 36)});
      }
  if (h >= 58) out.push_back({HeaderControl::View, "view", rect(17, 39, 122, 56)});
  // Freeze, voice and automation mode keep fixed places as well; a kind without one of them shows
  // a gap instead of moving the others.
  if (h >= 76) {
    if (has_freeze(kind)) out.push_back({HeaderControl::Freeze, "freeze", rect(17, 57, 30, 74)});
    if (has_voice(kind)) out.push_back({HeaderControl::Voice, "voice", rect(31, 57, 62, 74)});
    out.push_back({HeaderControl::AutoMode, "auto_mode", rect(63, 57, 122, 74)});
  }
  if (h >= 94) {
    if (has_timebase(kind)) out.push_back({HeaderControl::Timebase, "timebase", rect(17, 75, 30, 92)});
    if (has_field(kind)) out.push_back({HeaderControl::Field, "field", rect(30, 75, 122, 92)});
  }
  // The name is empty because the meter takes no input and so never needs a widget id.
  out.push_back({HeaderControl::Meter, "", rect(w - 8, 1, w, h - 1.5f)});
  return out;
}

// ---------------------------------------------------------------------------
// Colours.

const HeaderColors& header_colors(bool light) {
  using C = Color32;
  // Both tables are filled by position, so their order must match the field order of HeaderColors.
  // A field inserted in the struct needs a value at the same place in both. They are static, so
  // the returned reference stays valid.
  static const HeaderColors dark{
      C::rgb(214, 214, 214), C::rgb(150, 150, 152), C::rgb(232, 232, 232), C::rgb(16, 16, 16),
      C::rgb(92, 92, 92),    C::rgb(75, 75, 75),    C::rgb(66, 96, 146),   C::rgb(50, 76, 120),
      C::rgb(214, 52, 46),   C::rgb(70, 170, 90),   C::rgb(222, 196, 52),  C::rgb(232, 148, 40),
      C::rgb(96, 200, 110),  C::rgb(230, 170, 50),  C::rgb(160, 120, 220), C::rgb(220, 70, 60),
      C::rgb(60, 200, 80),   C::rgb(230, 210, 60),  C::rgb(230, 50, 40)};
  static const HeaderColors bright{
      C::rgb(24, 25, 28),    C::rgb(68, 70, 76),    C::rgb(224, 232, 244), C::rgb(16, 17, 20),
      C::rgb(244, 245, 247), C::rgb(214, 216, 220), C::rgb(190, 210, 240), C::rgb(160, 186, 228),
      C::rgb(190, 42, 38),   C::rgb(45, 126, 64),   C::rgb(178, 145, 20),  C::rgb(194, 106, 22),
      C::rgb(52, 142, 68),   C::rgb(180, 122, 24),  C::rgb(118, 80, 170),  C::rgb(190, 50, 45),
      C::rgb(36, 160, 58),   C::rgb(190, 162, 20),  C::rgb(195, 42, 35)};
  return light ? bright : dark;
}

Color32 lightened(Color32 c, double t) { return c.mix(Color32::rgb(255, 255, 255), t); }
Color32 darkened(Color32 c, double t) { return c.mix(Color32::rgb(0, 0, 0), t); }

// ---------------------------------------------------------------------------
// Texts and states.

float name_indent(const session::Session& session, const track::Track& track) {
  // Climbs from folder to parent folder and counts the steps. The limit of 6 caps the indent at 60
  // points and also ends the walk if folders refer to each other in a circle; a parent id that the
  // session does not know ends it early. A track in a folder inside another folder gets 20 points.
  int levels = 0;
  const track::Track* t = &track;
  while (levels < 6 && t->folder) {
    const track::Track* parent = session.track(*t->folder);
    if (!parent) break;
    ++levels;
    t = parent;
  }
  return 10.0f * static_cast<float>(levels);
}

std::string header_name(const session::Session& session, const track::Track& track) {
  if (!session.edit.flag("edit_view.track_number")) return track.name;
  const auto i = session.track_index(track.id);
  // Track indices start at 0 and the shown numbers at 1, so the third track reads "3  Bass". A
  // track that is not in the session shows 0.
  return fmt::format("{}  {}", i ? *i + 1 : 0, track.name);
}

// True when some other track is soloed and this one is not. The track's own mute state is not
// looked at here; key_face lets a lit mute key win over the implied look.
bool mute_implied(const session::Session& session, const track::Track& track) {
  if (track.mixer.solo) return false;
  return std::any_of(session.tracks.begin(), session.tracks.end(), [](const auto& t) { return t->mixer.solo; });
}

// The view is a plain string: if it parses as an automation parameter the lane shows automation,
// otherwise it shows the track's content.
bool shows_automation(const track::Track& track) { return automation::AutoParam::parse(track.view).has_value(); }

// Returns the view to switch to, not the current one. Leaving automation goes to the default
// content view of the kind, not to the view that was shown before.
std::string_view lane_toggle_view(const track::Track& track) {
  if (!shows_automation(track)) return "volume";
  return track.kind == K::Midi || track.kind == K::Instrument ? "notes" : "waveform";
}

Color32 auto_mode_color(const track::Track& track, const HeaderColors& c) {
  using M = automation::AutomationMode;
  switch (track.mixer.automation_mode) {
    case M::Read: return c.auto_read;
    case M::Touch:
    case M::TouchLatch: return c.auto_touch;
    case M::Latch: return c.auto_latch;
    case M::Write: return c.auto_write;
    default: return c.dim;
  }
}

// Mixes a state colour into the neutral key face with a weight: 0.85 when lit, 0.55 for an implied
// mute, 0.35 for a record key at rest, which keeps a hint of red, and 0 for the other keys at
// rest. The lit test comes first, so a track that is really muted never gets the weaker implied
// look.
KeyFace key_face(std::size_t key, bool lit, bool implied, const HeaderColors& c) {
  const Color32 colours[] = {c.record, c.input, c.solo, c.mute};
  Color32 s = colours[key];
  double w = 0;
  const bool shown_implied = key == 3 && implied && !lit;
  if (lit) w = 0.85;
  else if (shown_implied) s = c.mute.multiply(0.65), w = 0.55;
  else if (key == 0) s = c.record.multiply(0.5), w = 0.35;
  KeyFace f;
  // The offset 20.4 is 8% of 255, so this lightens the upper face without overflow: 92 becomes
  // about 105 and 255 stays 255.
  f.face1 = c.key_face1.mix(s, w).mul_add(0.92, 20.4);
  f.face2 = c.key_face2.mix(s, w).multiply_rgb(0.88).opaque();
  // The record symbol is a dot in its own colours, white when lit. The other keys show a letter,
  // which turns dark on a lit face to stay readable.
  if (key == 0) f.symbol = lit ? Color32::rgb(255, 255, 255) : blend(c.text, 0.7, c.record, 0.3);
  else f.symbol = lit ? c.text_on_lit : shown_implied ? blend(c.text, 0.7, c.mute, 0.3) : c.text;
  return f;
}

// ---------------------------------------------------------------------------
// Meter.

float meter_position(float level) { return widgets::meter_fraction(widgets::level_db(level)); }

// Returns the bands in painting order, and later ones cover earlier ones: black background, clip
// light, then for each channel the dim zones with their lit parts and the peak line. Without a
// meter the levels count as 0 and the clip light stays dim, so the header still shows an idle
// meter.
std::vector<MeterBand> header_meter(Rect header, bool mono, const MeterDisplay* meter, const HeaderColors& c) {
  const float w = kHeaderW, h = header.height();
  const Vec2 o = header.min;
  std::vector<MeterBand> out;
  out.push_back({moved(rect(w - 8, 1, w, h - 1.5f), o), Color32::rgb(0, 0, 0)});
  out.push_back({moved(rect(w - 7, 2, w - 1, 6), o), meter && meter->clip ? c.meter_red : dim_zone(c.meter_red)});
  // Any format other than mono is drawn as two bars, from entries 0 and 1 of the level and hold
  // arrays.
  const int n = mono ? 1 : 2;
  // Shares 6 points between the bars with a gap of 1 between them: one bar is 6 wide, two are (6 −
  // 1) / 2 = 2.5 wide each.
  const float b = (6.0f - static_cast<float>(n - 1)) / static_cast<float>(n);
  const float top = 7, bottom = h - 2.5f, bh = bottom - top;
  const Color32 zones[] = {c.meter_green, c.meter_yellow, c.meter_red};
  // Zone z lies between edges[z] and edges[z + 1], as fractions of the bar height measured from
  // the bottom. There must be one more edge than there are zones.
  const float edges[] = {0, 0.58f, 0.895f, 1};
  for (int i = 0; i < n; ++i) {
    const float x = w - 7 + static_cast<float>(i) * (b + 1);
    const float level = meter ? meter->level[static_cast<std::size_t>(i)] : 0;
    const float pos = meter_position(level);
    for (int z = 0; z < 3; ++z) {
      // Y grows downwards, so a larger fraction gives a smaller y and hi is the upper side of the
      // zone.
      const float lo = bottom - edges[z] * bh, hi = bottom - edges[z + 1] * bh;
      out.push_back({moved(rect(x, hi, x + b, lo), o), dim_zone(zones[z])});
      // Lights the zone up to the level or to its own upper edge, whichever is lower. At a
      // position of 0.7 green is lit in full, yellow from 0.58 to 0.7, and red stays dim.
      if (pos > edges[z]) {
        const float lit_top = bottom - std::min(pos, edges[z + 1]) * bh;
        out.push_back({moved(rect(x, lit_top, x + b, lo), o), zones[z]});
      }
    }
    const float peak = meter_position(meter ? meter->hold[static_cast<std::size_t>(i)] : 0);
    // A held peak at the very bottom is left out, so a silent track shows no line there.
    if (peak > 0.01f) {
      const float y = bottom - peak * bh;
      out.push_back({moved(rect(x, y - 0.5f, x + b, y + 0.5f), o), peak > 0.895f ? c.meter_red : c.meter_yellow});
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Popups.

std::vector<MenuEntry> playlists_menu(const track::Track& t) {
  // The playlist commands take a single id under "track", while the voice, timebase, elastic and
  // automation menus send a list under "tracks".
  const std::uint64_t id = t.id.value;
  std::vector<MenuEntry> v;
  v.push_back(entry("New...", false, "track.playlist_new", {{"track", id}}));
  v.push_back(entry("Duplicate...", false, "track.playlist_duplicate", {{"track", id}}));
  v.push_back(entry("Delete Unused...", false, "track.playlist_delete_unused", {{"track", id}}));
  v.push_back({"", false, true, {}, {}});
  // Entries are told apart by index, so two playlists with the same name can still be selected
  // separately.
  for (std::size_t i = 0; i < t.playlists.size(); ++i)
    v.push_back(entry(t.playlists[i].name, i == t.active_playlist, "track.playlist_select",
                      {{"track", id}, {"index", static_cast<std::uint64_t>(i)}}));
  return v;
}

std::vector<MenuEntry> voice_menu(const track::Track& t) {
  // The two voice choices are the track's inactive flag under other labels; one of them is
  // selected at any time.
  const std::vector<std::uint64_t> ids{t.id.value};
  return {entry("dyn", !t.inactive, "track.make_inactive", {{"tracks", ids}, {"inactive", false}}),
          entry("off", t.inactive, "track.make_inactive", {{"tracks", ids}, {"inactive", true}})};
}

std::vector<MenuEntry> timebase_menu(const track::Track& t) {
  const std::vector<std::uint64_t> ids{t.id.value};
  return {entry("Samples", !t.ticks_timebase, "track.timebase", {{"tracks", ids}, {"ticks", false}}),
          entry("Ticks", t.ticks_timebase, "track.timebase", {{"tracks", ids}, {"ticks", true}})};
}

std::vector<MenuEntry> elastic_menu(const track::Track& t) {
  const std::vector<std::uint64_t> ids{t.id.value};
  std::vector<MenuEntry> v;
  for (std::string_view a : {"none", "polyphonic", "rhythmic", "monophonic", "varispeed", "x-form"}) {
    // A track with no algorithm set marks "none". A stored name that is not in this list leaves
    // every entry unmarked.
    const bool selected = t.elastic ? *t.elastic == a : a == "none";
    v.push_back(entry(std::string(a), selected, "track.elastic", {{"tracks", ids}, {"algorithm", a}}));
  }
  return v;
}

std::vector<MenuEntry> automation_mode_menu(const track::Track& t) {
  const std::vector<std::uint64_t> ids{t.id.value};
  std::vector<MenuEntry> v;
  for (const auto& m : automation::kAutomationModes)
    v.push_back(entry(std::string(m.id), t.mixer.automation_mode == m.mode, "mix.automation_mode",
                      {{"tracks", ids}, {"mode", m.id}}));
  return v;
}

// A click runs the entry's command and then closes the popup. Separators carry no command and are
// skipped before the click test.
void show_menu(ui::View& view, gui::Ui& popup, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& e : entries) {
    if (e.separator) {
      popup.separator();
      continue;
    }
    if (popup.selectable(e.selected, e.label).clicked) {
      view.run(e.command, e.params);
      popup.close_menu();
    }
  }
}

// One shared set of hooks for all headers. track_header tests a hook before calling it and shows a
// weak label in the popup if it is empty.
HeaderMenus& header_menus() {
  static HeaderMenus menus;
  return menus;
}

// ---------------------------------------------------------------------------
// Gestures.

track::TrackHeight dragged_height(track::TrackHeight start, float dy, bool free) {
  // Applies the whole pointer offset to the height at the start of the drag, so the result does
  // not depend on the steps in between.
  const double h = static_cast<double>(start.points()) + dy;
  if (free) {
    // A free drag is limited to 16 to 440 points and rounded to whole points. If that lands
    // exactly on a preset, the preset is returned instead of a custom height of the same size.
    const auto v = static_cast<std::uint16_t>(num::round_i64(std::clamp(h, 16.0, 440.0)));
    for (const auto& p : track::kTrackHeights)
      if (p.points == v) return track::TrackHeight(p.kind);
    return track::TrackHeight::custom(v);
  }
  std::optional<track::TrackHeight::Kind> best;
  std::int64_t best_d = 0;
  for (const auto& p : track::kTrackHeights) {
    // Presets with 0 points have no fixed size to compare with, so the drag cannot snap to them.
    if (p.points == 0) continue;
    // Distances are compared in whole tenths of a point, and on a tie the earlier preset in the
    // table stays. At a height of 62.34, a preset of 60 would have distance 23 and one of 66
    // distance 36, so 60 would win.
    const std::int64_t d = num::trunc_i64(std::abs(p.points - h) * 10);
    if (!best || d < best_d) best = p.kind, best_d = d;
  }
  // Relies on the table holding at least one preset with a size above 0; otherwise best would be
  // empty here.
  return track::TrackHeight(*best);
}

// Depends on the track alone, so all steps of one drag pass the same key to run_merged, while
// drags on different tracks pass different ones.
std::string height_merge_key(ids::TrackId track) { return fmt::format("track_height:{}", track.value); }

float drop_line_y(const std::vector<std::pair<ids::TrackId, Box4>>& rows, float y) {
  // Without rows there is no edge to snap to, so the line follows the pointer.
  if (rows.empty()) return y;
  // The candidates are the top of each row and the bottom of the last, so n rows offer n + 1
  // places. With rows at 0 to 50 and 50 to 100, a pointer at 70 snaps to 50.
  std::vector<float> edges;
  for (const auto& r : rows) edges.push_back(r.second[1]);
  edges.push_back(rows.back().second[3]);
  float best = edges[0];
  std::int64_t best_d = num::trunc_i64(std::abs(static_cast<double>(y) - edges[0]) * 10);
  for (float e : edges) {
    const std::int64_t d = num::trunc_i64(std::abs(static_cast<double>(y) - e) * 10);
    if (d < best_d) best = e, best_d = d;
  }
  return best;
}

std::optional<std::size_t> reorder_target(const session::Session& s,
                                          const std::vector<std::pair<ids::TrackId, Box4>>& rows,
                                          ids::TrackId dragged, float y) {
  // Starts at the end of the track list, which is the answer when the pointer is below the middle
  // of every row. Otherwise the track goes in front of the first row whose middle lies below the
  // pointer.
  std::size_t target = s.tracks.size();
  for (const auto& [id, box] : rows)
    if ((box[1] + box[3]) / 2 > y) {
      // Looks the row's track up in the session, because the result is a place in the track list
      // and not a position among the rows on screen.
      target = s.track_index(id).value_or(s.tracks.size());
      break;
    }
  const std::size_t own = s.track_index(dragged).value_or(0);
  // Taking the dragged track out moves the later ones up by one. With A B C D, dropping A in front
  // of D gives 3, corrected to 2, and the order becomes B C A D.
  if (own < target) --target;
  // No result means no move: dropping B just in front of C gives 2, corrected to 1, where B
  // already is.
  if (target == own) return std::nullopt;
  return target;
}

// ---------------------------------------------------------------------------
// Drawing.

gui::Response header_selector(gui::Ui& ui, Rect r, gui::Id id, std::string_view text, Color32 color, bool arrow) {
  const HeaderColors& c = header_colors(theme::LIGHT_THEME);
  // Just the visible part of the control reacts to the pointer, while the drawing below uses the
  // full rectangle so that its shape does not change at the clip edge.
  const gui::Response resp = ui.interact(r.intersect(ui.clip_rect()), id, gui::Sense::clicking());
  const gui::Painter p = ui.painter();
  widgets::raised_key(p, r, c.key_face1, c.key_face2, resp.hovered);
  Rect text_area = r.shrink(1);
  // Keeps the right 7 points free for the arrow, so a long text is clipped before it and not drawn
  // under it.
  if (arrow) text_area.max.x -= 7;
  p.with_clip_rect(text_area.intersect(p.clip_rect()))
      .text(text_area.center(), {gui::Align::Center, gui::Align::Center}, text, kSmallBold, color);
  if (arrow) {
    const std::array<Vec2, 3> tri{Vec2{r.max.x - 8, r.min.y + 4}, Vec2{r.max.x - 3, r.min.y + 4},
                                  Vec2{r.max.x - 5.5f, r.min.y + 7.5f}};
    p.polygon(tri, c.text, {});
  }
  return resp;
}

gui::Response header_toggle(gui::Ui& ui, Rect r, gui::Id id, std::size_t key, bool lit, bool implied) {
  const HeaderColors& c = header_colors(theme::LIGHT_THEME);
  const gui::Response resp = ui.interact(r.intersect(ui.clip_rect()), id, gui::Sense::clicking());
  const std::string_view label = kHeaderKeys[key].label;
  // Gives accessibility tools the full label and the lit state, since the key itself shows just a
  // dot or a letter.
  ui.ctx().access_node({resp.id, std::string(label), gui::Orientation::None, {}, {}, {}, {}, lit});
  const KeyFace f = key_face(key, lit, implied, c);
  const gui::Painter p = ui.painter();
  widgets::raised_key(p, r, f.face1, f.face2, resp.hovered);
  if (key == 0) p.circle(r.center(), 4, f.symbol, {});
  else p.text(r.center(), {gui::Align::Center, gui::Align::Center}, label.substr(0, 1), kKeyFont, f.symbol);
  ui.tooltip(resp, label);
  return resp;
}

namespace {

// The instrument's display name, looked up once per id.
const std::string& instrument_name(gui::Context& ctx, const std::string& id) {
  // The cache lives in the context's store. An id without plugin info is cached as "no instrument"
  // too, so it is not looked up again on each frame. The returned reference stays valid when more
  // names are added, because std::map does not move its entries.
  auto& names = ctx.store<std::map<std::string, std::string, std::less<>>>();
  auto it = names.find(id);
  if (it == names.end()) {
    const dsp::PluginInfo* info = cmd::clap::plugin_info(id);
    it = names.emplace(id, info ? info->name : std::string("no instrument")).first;
  }
  return it->second;
}

void popup(gui::Ui& ui, const gui::Response& anchor, const std::function<void(gui::Ui&)>& fn) {
  // The popup's id comes from the anchor's id, so menus of different controls or tracks do not
  // share their open state.
  ui.popup_below(anchor.id.with("menu"), anchor, fn);
}

}  // namespace

// Draws one header and handles its input in a single pass over header_layout. The track itself is
// never changed here: clicks and drags become commands, a dialog or an open popup.
void track_header(ui::View& view, gui::Ui& ui, const track::Track& t, Rect header, bool selected, Color32 background) {
  gui::Context& ctx = ui.ctx();
  const HeaderColors& c = header_colors(theme::LIGHT_THEME);
  // The local handle must stay for the whole function, because s, which the closures below also
  // use, refers to what it points to.
  const auto session = view.session();
  const session::Session& s = *session;
  const float h = header.height();
  const Vec2 o = header.min;
  const gui::Painter p = ui.painter();
  const Color32 tc = track_color(t);
  // Includes the track id, so the same control on two tracks gets different ids, and none of the
  // layout, so a drag goes on while the header changes its height.
  const auto cid = [&](std::string_view name) { return ui.id().with(name, t.id.value); };
  // The entries are made only while the menu is open.
  const auto menu = [&](const gui::Response& anchor, std::vector<MenuEntry> (*entries)(const track::Track&)) {
    popup(ui, anchor, [&](gui::Ui& m) { show_menu(view, m, entries(t)); });
  };
  const auto track_menu = [&](gui::Ui& m) {
    if (header_menus().track_context) header_menus().track_context(view, m, t.id);
    else m.weak_label(t.name);
  };
  // Worked out once before the loop, because it searches all tracks.
  bool implied = mute_implied(s, t);

  for (const PlacedControl& pc : header_layout(t.kind, h, name_indent(s, t))) {
    // The full rectangle r is for drawing; hit is its visible part and is the one that takes
    // input.
    const Rect r = moved(pc.rect, o);
    const Rect hit = r.intersect(ui.clip_rect());
    switch (pc.control) {
      case HeaderControl::HeightEdge: {
        const gui::Id id = cid(pc.name);
        const gui::Response e = ui.interact(hit, id, gui::Sense::dragging());
        if (e.hovered || e.dragged) ctx.set_cursor(gui::CursorIcon::ResizeVertical);
        // Keeps the height from the start of the drag under the widget's id, because t.height
        // changes as soon as the first step is applied.
        if (e.drag_started) ctx.insert_data(id, t.height);
        const auto at = ctx.pointer_pos();
        if (e.dragged && at && e.press_origin && at->y != e.press_origin->y) {
          const track::TrackHeight* stored = ctx.data<track::TrackHeight>(id);
          const track::TrackHeight start = stored ? *stored : t.height;
          // Uses the distance from the press point and the stored start height, so snapping does
          // not add up over the drag and moving the pointer back restores the old height. The
          // command modifier selects free heights instead of presets.
          const track::TrackHeight next = dragged_height(start, at->y - e.press_origin->y, ctx.modifiers().command);
          const auto targets = height_targets(s, t.id, ctx.modifiers());
          // Sends a command only if some target would really change; otherwise a pointer held
          // still, or moved within one preset, would send the same command on each frame.
          const bool differs = std::any_of(targets.begin(), targets.end(), [&](ids::TrackId id) {
            const track::Track* x = s.track(id);
            return x && x->height != next;
          });
          if (differs) {
            std::vector<std::uint64_t> ids;
            for (ids::TrackId x : targets) ids.push_back(x.value);
            view.run_merged(height_merge_key(t.id), "track.height",
                            json::Box{{"tracks", ids}, {"height", static_cast<double>(next.points())}});
            ctx.request_repaint();
          }
        }
        break;
      }
      case HeaderControl::Area: {
        const gui::Response a = ui.interact(hit, cid(pc.name), gui::Sense::clicking());
        // The area covers the whole header, so it has to let the controls placed on top of it
        // receive the pointer.
        ui.allow_overlap();
        ctx.access_node({a.id, t.name});
        if (a.clicked) click_track(view, t.id, ctx.modifiers());
        ui.context_menu(a, track_menu, gui::Ui::MenuClose::OnAnyClick);
        break;
      }
      case HeaderControl::Options: {
        const gui::Response b = ui.interact(hit, cid(pc.name), gui::Sense::clicking());
        const Vec2 cc = r.center();
        p.circle(cc, 5, lightened(tc, b.hovered ? 0.6 : 0.45), {});
        const Color32 dark = tc.multiply_rgb(0.2).opaque();
        const bool closed_folder = t.kind == K::Folder && !t.folder_open;
        const std::array<Vec2, 3> tri =
            closed_folder ? std::array<Vec2, 3>{Vec2{cc.x - 1.75f, cc.y - 2.5f}, Vec2{cc.x + 1.75f, cc.y},
                                                Vec2{cc.x - 1.75f, cc.y + 2.5f}}
                          : std::array<Vec2, 3>{Vec2{cc.x - 2.5f, cc.y - 1.75f}, Vec2{cc.x + 2.5f, cc.y - 1.75f},
                                                Vec2{cc.x, cc.y + 1.75f}};
        p.polygon(tri, dark, {});
        // On a folder the button opens or closes it instead of showing the track menu; that menu
        // is still reachable through the context menu of the area or the name.
        if (t.kind == K::Folder) {
          ui.tooltip(b, t.folder_open ? "Close folder" : "Open folder");
          if (b.clicked) view.run("track.folder_toggle", json::Box{{"track", t.id.value}});
        } else {
          ui.tooltip(b, "Track options");
          popup(ui, b, track_menu);
        }
        break;
      }
      case HeaderControl::AutoLane: {
        const gui::Response b = ui.interact(hit, cid(pc.name), gui::Sense::clicking());
        const bool lane = shows_automation(t);
        p.rect_filled(r, gui::Rounding::same(2), lightened(tc, lane || b.hovered ? 0.6 : 0.45));
        const Color32 dark = tc.multiply(0.2);
        const Vec2 a{r.min.x + 2.5f, r.min.y + 2.5f}, z{r.max.x - 2.5f, r.max.y - 2.5f};
        p.line_segment(a, z, {1, dark});
        p.circle(a, 1.3f, dark, {});
        p.circle(z, 1.3f, dark, {});
        ui.tooltip(b, lane ? "Hide automation" : "Show volume automation");
        if (b.clicked) view.run("track.view", json::Box{{"track", t.id.value}, {"view", lane_toggle_view(t)}});
        break;
      }
      case HeaderControl::Name: {
        const gui::Response n = ui.interact(hit, cid(pc.name), gui::Sense::click_and_drag());
        if (selected) p.rect_filled(r, gui::Rounding::same(2), c.name_highlight);
        // A name longer than its field ends in "…" rather than at the field's edge.
        p.with_clip_rect(hit).text({r.min.x + 1.5f, r.center().y}, {gui::Align::Min, gui::Align::Center},
                                   widgets::fit_text(ctx, header_name(s, t), kNameFont, r.width() - 3.0f), kNameFont,
                                   selected ? c.text_on_lit : blend(c.text, 0.6, c.dim, 0.4));
        // Tested before the single click, so a double click opens the rename dialog without also
        // running click_track in the same frame.
        if (n.double_clicked) {
          view.dialogs().open = dialogs::RenameTrack{t.name, t.id};
        } else if (n.clicked) {
          click_track(view, t.id, ctx.modifiers());
        }
        ui.context_menu(n, track_menu, gui::Ui::MenuClose::OnAnyClick);
        const auto at = ctx.pointer_pos();
        const auto& rows = view.edit_layout().rows;
        // While dragging, just the insertion line is shown, on a layer of its own so that it can
        // run 600 points past the header. The track order changes on release.
        if (n.dragged && at) {
          ctx.set_cursor(gui::CursorIcon::Grabbing);
          const float y = drop_line_y(rows, at->y);
          const Color32 line = theme::LIGHT_THEME ? Color32::rgb(62, 116, 180) : Color32::rgb(64, 132, 196);
          ctx.layer_painter("reorder").line_segment({o.x, y}, {o.x + kHeaderW + 600, y}, {3, line});
        }
        if (n.drag_stopped && at)
          if (auto to = reorder_target(s, rows, t.id, at->y))
            view.run("track.move", json::Box{{"track", t.id.value}, {"to", static_cast<std::uint64_t>(*to)}});
        break;
      }
      case HeaderControl::Playlists: {
        const gui::Response b = ui.interact(hit, cid(pc.name), gui::Sense::clicking());
        p.rect_filled(r, gui::Rounding::same(2), darkened(background, b.hovered ? 0.2 : 0.35));
        const float cx = r.center().x;
        const std::array<Vec2, 3> tri{Vec2{cx - 2.5f, r.min.y + 4}, Vec2{cx + 2.5f, r.min.y + 4},
                                      Vec2{cx, r.min.y + 7.5f}};
        p.polygon(tri, c.text, {});
        ui.tooltip(b, "Playlists");
        menu(b, playlists_menu);
        break;
      }
      case HeaderControl::Record:
      case HeaderControl::Input:
      case HeaderControl::Solo:
      case HeaderControl::Mute: {
        // Turns the control into a key index, for example Solo into 2. This needs Record, Input,
        // Solo and Mute to be consecutive in the enum and in the same order as kHeaderKeys and
        // key_lit.
        const auto i = static_cast<std::size_t>(pc.control) - static_cast<std::size_t>(HeaderControl::Record);
        const gui::Response k = header_toggle(ui, r, cid(pc.name), i, key_lit(i, t), implied);
        if (k.clicked) view.run(kHeaderKeys[i].command, json::Box{{"track", t.id.value}});
        break;
      }
      case HeaderControl::View: {
        const gui::Response b = header_selector(ui, r, cid(pc.name), view_label(t.view), c.text, true);
        ui.tooltip(b, view_label(t.view));
        popup(ui, b, [&](gui::Ui& m) {
          if (header_menus().view) header_menus().view(view, m, t);
          else m.weak_label(view_label(t.view));
        });
        break;
      }
      case HeaderControl::Freeze: {
        const gui::Response b = ui.interact(hit, cid(pc.name), gui::Sense::clicking());
        widgets::raised_key(p, r, t.frozen ? c.frozen_face1 : c.key_face1, t.frozen ? c.frozen_face2 : c.key_face2,
                            b.hovered);
        const Vec2 cc = r.center();
        // Three strokes of length 7 through the centre, 60 degrees apart, form a six-armed star:
        // 3.031089 is 3.5 × cos 30° and 1.75 is 3.5 × sin 30°.
        const gui::Stroke st{1.5f, c.text};
        p.line_segment({cc.x, cc.y - 3.5f}, {cc.x, cc.y + 3.5f}, st);
        p.line_segment({cc.x - 3.031089f, cc.y - 1.75f}, {cc.x + 3.031089f, cc.y + 1.75f}, st);
        p.line_segment({cc.x - 3.031089f, cc.y + 1.75f}, {cc.x + 3.031089f, cc.y - 1.75f}, st);
        ui.tooltip(b, t.frozen ? "Unfreeze" : "Freeze");
        // The same command serves both directions and carries just the track, not the wanted
        // state.
        if (b.clicked) view.run("track.freeze", json::Box{{"tracks", std::vector<std::uint64_t>{t.id.value}}});
        break;
      }
      case HeaderControl::Voice: {
        const gui::Response b =
            header_selector(ui, r, cid(pc.name), t.inactive ? "off" : "dyn", t.inactive ? c.dim : c.text, false);
        ui.tooltip(b, "Voice: dyn plays the track, off makes it inactive");
        menu(b, voice_menu);
        break;
      }
      case HeaderControl::AutoMode: {
        const gui::Response b = header_selector(ui, r, cid(pc.name), automation::id(t.mixer.automation_mode),
                                                auto_mode_color(t, c), true);
        menu(b, automation_mode_menu);
        break;
      }
      case HeaderControl::Timebase: {
        const gui::Response b = ui.interact(hit, cid(pc.name), gui::Sense::clicking());
        widgets::raised_key(p, r, c.key_face1, c.key_face2, b.hovered);
        const Vec2 cc = r.center();
        // Ticks show a metronome, a narrow-topped body with a slanted rod; samples show a clock
        // face with its hands at twelve and three.
        if (t.ticks_timebase) {
          const std::array<Vec2, 4> q{Vec2{cc.x - 3, cc.y + 3.25f}, Vec2{cc.x + 3, cc.y + 3.25f},
                                      Vec2{cc.x + 1, cc.y - 3.25f}, Vec2{cc.x - 1, cc.y - 3.25f}};
          p.polygon(q, kMetronome, {});
          p.line_segment({cc.x, cc.y + 2}, {cc.x + 2, cc.y - 3}, {1, c.text});
        } else {
          p.circle(cc, 3.25f, kClockFace, {});
          p.line_segment(cc, {cc.x, cc.y - 3.25f}, {1, c.key_face2});
          p.line_segment(cc, {cc.x + 3.25f, cc.y}, {1, c.key_face2});
        }
        ui.tooltip(b, t.ticks_timebase ? "Timebase: ticks" : "Timebase: samples");
        menu(b, timebase_menu);
        break;
      }
      case HeaderControl::Field: {
        const gui::Response b = ui.interact(hit, cid(pc.name), gui::Sense::clicking());
        p.rect_filled(r, gui::Rounding::same(2), darkened(background, b.hovered ? 0.02 : 0.1));
        const float x0 = r.min.x, cy = r.center().y;
        const gui::Painter clipped = p.with_clip_rect(hit);
        // header_layout places this field on audio and instrument tracks only, so the other branch
        // can assume an instrument track.
        if (t.kind == K::Audio) {
          p.line_segment({x0 + 7, cy - 3.5f}, {x0 + 7, cy + 1}, {1, c.text});
          const std::array<Vec2, 3> tri{Vec2{x0 + 7, cy + 0.5f}, Vec2{x0 + 10, cy + 3.5f}, Vec2{x0 + 4, cy + 3.5f}};
          p.polygon(tri, c.text, {});
          if (t.elastic)
            clipped.text({x0 + 14, cy}, {gui::Align::Min, gui::Align::Center}, *t.elastic, kSmallBold, c.text);
          ui.tooltip(b, "Elastic Timing");
          menu(b, elastic_menu);
        } else {
          const std::string name =
              t.instrument ? instrument_name(ctx, t.instrument->plugin) : std::string("no instrument");
          clipped.text({x0 + 5, cy}, {gui::Align::Min, gui::Align::Center}, name, kSmallBold, c.text);
          ui.tooltip(b, "Instrument");
          popup(ui, b, [&](gui::Ui& m) {
            if (header_menus().instrument) header_menus().instrument(view, m, t.id);
            else m.weak_label(name);
          });
        }
        break;
      }
      case HeaderControl::Meter: {
        // No interaction is registered here, so a click on the meter goes to the header area
        // behind it.
        const gui::Painter mp = p.with_clip_rect(r.intersect(p.clip_rect()));
        for (const MeterBand& band : header_meter(header, t.format.kind() == mixer::ChannelFormat::Kind::Mono,
                                                  view.meter(t.id), c))
          mp.rect_filled(band.rect, {}, band.color);
        break;
      }
    }
  }
}

}  // namespace zadoziv::edit_window
