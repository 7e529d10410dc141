// The list panels' rules: their rows, the drop slot of a dragged track, the clip filter,
// the clip rows' menu, the name drafts' outcome and the undo history's clicks.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/utf8.hpp"
#include "model/session.hpp"
#include "ui/look/shortcut_text.hpp"
#include "ui/views/edit/selection.hpp"
#include "ui/views/windows/list_panels.hpp"

namespace zadoziv::panels {

namespace {

using gui::Color32;

Color32 colour_of(const std::array<std::uint8_t, 3>& c) { return Color32::rgb(c[0], c[1], c[2]); }

// The initialisers are positional, in the field order of `ListColours`: panel, edge, text, muted,
// on_swatch, accent, selection, indicator. All eight have the same type, so reordering the fields
// without reordering both palettes compiles and silently swaps colours.
const ListColours kDark{Color32::rgb(37, 37, 38),    Color32::rgb(14, 14, 14),    Color32::rgb(214, 214, 214),
                        Color32::rgb(150, 150, 152), Color32::rgb(16, 16, 16),    Color32::rgb(64, 132, 196),
                        Color32::rgb(52, 70, 96),    Color32::rgb(200, 200, 200)};
const ListColours kLight{Color32::rgb(204, 206, 210), Color32::rgb(100, 103, 109), Color32::rgb(24, 25, 28),
                         Color32::rgb(68, 70, 76),    Color32::rgb(16, 17, 20),    Color32::rgb(62, 116, 180),
                         Color32::rgb(174, 196, 226), Color32::rgb(86, 89, 96)};

}  // namespace

const ListColours& list_colours(bool light) { return light ? kLight : kDark; }

Color32 gutter_fill(Color32 background, Color32 muted) {
  auto mix = [](std::uint8_t bg, std::uint8_t dim) {
    // The cast below truncates, so adding 0.5 rounds to the nearest value. With the dark palette's
    // red channel, background 37 and muted 150 give 31.45 + 22.5 + 0.5 = 54.45, stored as 54.
    const double v = std::clamp(dim * 0.15 + bg * 0.85 + 0.5, 0.0, 255.0);
    return static_cast<std::uint8_t>(v);
  };
  return Color32::rgb(mix(background.r, muted.r), mix(background.g, muted.g), mix(background.b, muted.b));
}

// Rows keep the session's track order, so a row's index is also the track's index, which is what
// `drop_slot` and `drop_index` count in. Each track is looked up in the selection by a linear
// search.
std::vector<TrackRow> track_rows(const session::Session& s) {
  std::vector<TrackRow> rows;
  rows.reserve(s.tracks.size());
  const auto& sel = s.edit.selected_tracks;
  for (const auto& cow : s.tracks) {
    const track::Track& t = *cow;
    rows.push_back({t.id.value, t.name, !t.hidden, colour_of(t.color),
                    std::find(sel.begin(), sel.end(), t.id) != sel.end()});
  }
  return rows;
}

std::vector<GroupRow> group_rows(const session::Session& s) {
  std::vector<GroupRow> rows;
  rows.reserve(s.groups.size());
  for (const markers::Group& g : s.groups)
    rows.push_back({g.id.value, markers::letter_text(g.letter), g.name, g.active, colour_of(g.color)});
  return rows;
}

std::size_t drop_slot(std::size_t index, std::size_t count, float pointer_y, float centre_y, float pitch) {
  // The floor counts whole pitches from the dragged row's own centre, going negative above it.
  // With index 2, pitch 20 and centre 100, a pointer at 125 gives 1 step and slot 4, while one at
  // 95 gives -1 and slot 2. `pitch` must not be zero.
  const double steps = std::floor((static_cast<double>(pointer_y) - centre_y) / pitch);
  // The sum is clamped while still a double, because converting a negative value to `std::size_t`
  // is undefined. A pointer far above the list ends at slot 0, one far below at `count`.
  const double slot = std::clamp(steps + static_cast<double>(index) + 1, 0.0, static_cast<double>(count));
  return static_cast<std::size_t>(slot);
}

std::optional<std::size_t> drop_index(std::size_t index, std::size_t slot) {
  // Taking the track out shifts every later track up by one, so a slot below it loses one. For
  // index 2, slot 4 becomes index 3, slots 2 and 3 both give 2 and mean no move, and slot 0 stays
  // 0.
  const std::size_t to = slot > index ? slot - 1 : slot;
  if (to == index) return std::nullopt;
  return to;
}

float drop_line_y(float row_top, float pitch, std::size_t slot, std::size_t index, float spacing) {
  // Both indices become floats before the subtraction, since an unsigned difference would wrap
  // when the slot lies above the row. With row top 100, pitch 20, slot 4, index 2 and spacing 4,
  // the line is at 100 + 40 - 2 = 138.
  return row_top + pitch * (static_cast<float>(slot) - static_cast<float>(index)) - spacing / 2;
}

std::vector<std::uint64_t> group_members(const session::Session& s, std::uint64_t group) {
  std::vector<std::uint64_t> ids;
  for (const markers::Group& g : s.groups)
    if (g.id.value == group) {
      for (ids::TrackId t : g.members) ids.push_back(t.value);
      break;
    }
  return ids;
}

std::vector<ids::TrackId> list_selection(const std::vector<ids::TrackId>& current, const std::vector<ids::TrackId>& order,
                                         ids::TrackId clicked, gui::Modifiers mods) {
  std::vector<ids::TrackId> next = edit_window::new_selection(current, order, clicked, mods);
  // Only a plain Shift click needs the pass below. The size test also keeps the iterator range
  // that follows within `next`.
  if (mods.command || !mods.shift || next.size() < current.size()) return next;
  // A Shift range adds only the tracks not selected yet.
  std::vector<ids::TrackId> out(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(current.size()));
  // The first `current.size()` entries are taken as the old selection and kept as they are; the
  // rest is the added range. Searching `out` also drops repeats inside that range: with two tracks
  // selected, {3, 1, 1, 2, 3} becomes {3, 1, 2}.
  for (std::size_t i = current.size(); i < next.size(); ++i)
    if (std::find(out.begin(), out.end(), next[i]) == out.end()) out.push_back(next[i]);
  return out;
}

std::string new_tracks_tip(bool apple) {
  return fmt::format("New Tracks\u2026 ({})", shortcuts::shortcut_label("Cmd+Shift+N", apple));
}

// Counts first, then fills the file rows and the clip rows. Moving the result keeps the rows'
// views valid, but a copy's rows would still view the strings of the object it was copied from.
ClipRows clip_rows(const session::Session& s) {
  ClipRows out;
  const auto& sel_sources = s.edit.selected_sources;
  const auto& sel_clips = s.edit.selected_clips;
  std::size_t count = s.sources->size();
  for (const auto& cow : s.tracks)
    if (const track::Playlist* p = cow->active()) count += p->clips.size();
  out.rows.reserve(count);
  out.files.reserve(s.sources->size());  // never moved: the rows point into it
  for (const source::Source& src : *s.sources) {
    out.files.push_back(fmt::format("{} ({}ch)", src.name, src.channels));
    out.rows.push_back({src.id.value, out.files.back(), true, Color32::rgb(150, 150, 150),
                        std::find(sel_sources.begin(), sel_sources.end(), src.id) != sel_sources.end()});
  }
  // Only the active playlist contributes, and a track without one adds no rows. A clip with no
  // colour of its own takes its track's.
  for (const auto& cow : s.tracks) {
    const track::Track& t = *cow;
    const track::Playlist* p = t.active();
    if (p == nullptr) continue;
    for (const clip::Clip& c : p->clips)
      out.rows.push_back({c.id.value, c.name, false, colour_of(c.color.value_or(t.color)),
                          std::find(sel_clips.begin(), sel_clips.end(), c.id) != sel_clips.end()});
  }
  return out;
}

// Entry i belongs to row i, so the indices `filter_lowered` returns can be used on the rows
// directly. The texts must be made again whenever the rows change.
std::vector<std::string> lowered_texts(const std::vector<ClipRow>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const ClipRow& r : rows) out.push_back(utf8::lower(r.text));
  return out;
}

std::vector<std::size_t> filter_lowered(const std::vector<std::string>& lowered, std::string_view search) {
  std::vector<std::size_t> kept;
  kept.reserve(lowered.size());
  const std::string needle = utf8::lower(search);
  for (std::size_t i = 0; i < lowered.size(); ++i)
    if (needle.empty() || lowered[i].find(needle) != std::string::npos) kept.push_back(i);
  return kept;
}

std::vector<std::size_t> filter_rows(const std::vector<ClipRow>& rows, std::string_view search) {
  return filter_lowered(lowered_texts(rows), search);
}

std::vector<ClipMenuEntry> clip_menu(bool file, bool track_selected) {
  if (!file) return {ClipMenuEntry::Clear};
  std::vector<ClipMenuEntry> v{ClipMenuEntry::PlaceOnNewTrack};
  if (track_selected) v.push_back(ClipMenuEntry::PlaceOnSelectedTrack);
  v.push_back(ClipMenuEntry::Separator);
  v.push_back(ClipMenuEntry::Clear);
  return v;
}

// Positions and lengths both use the main counter's format. `length` stays empty for every kind
// except a selection.
std::vector<MemoryRow> memory_rows(const session::Session& s) {
  std::vector<MemoryRow> rows;
  rows.reserve(s.markers.size());
  const format::TimeFormat f = s.edit.main_counter;
  for (const markers::MemoryLocation& m : s.markers) {
    MemoryRow r;
    r.number = m.number;
    r.name = m.name;
    r.location = s.format_position(m.start, f);
    // A selection's length goes through the position formatter, as its location does.
    if (m.kind == markers::MarkerKind::Selection) r.length = s.format_position(m.end - m.start, f);
    r.type = std::string(markers::id(m.kind));
    rows.push_back(std::move(r));
  }
  return rows;
}

gui::Id name_draft_id(std::uint32_t number) { return gui::Id::make("mem_name").with_value(number); }

// A name stored as "Verse" and edited to "Chorus" gives a draft while the field has focus. When
// focus leaves, the rename replaces that draft, even if the text changed in the same frame.
NameOutcome name_outcome(std::string_view text, std::string_view stored, bool changed, bool lost_focus) {
  NameOutcome o;
  if (changed) o.draft = std::string(text);
  if (lost_focus && text != stored) {
    o.rename = std::string(text);
    o.drop_draft = true;
    o.draft.reset();
  }
  return o;
}

std::string history_row(std::size_t i, std::string_view label) { return fmt::format("{}  {}", i, label); }

// The comparison guards the unsigned subtraction, which would wrap for i above n. With 5 rows, a
// click on row 2 takes 3 undos.
std::size_t undos_for(std::size_t i, std::size_t n) { return i < n ? n - i : 0; }

std::string redo_line(std::string_view label) { return fmt::format("(redo) {}", label); }

}  // namespace zadoziv::panels
