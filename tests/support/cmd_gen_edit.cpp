// Generators of the edit commands: selection, clipboard, separation, trims, moves,
// modes, switches, fades and playlists. Targets are mostly left to the selection (so the
// availability checks meet both cases), sometimes given explicitly, sometimes wrong.

#include "support/cmd_generators.hpp"

#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace zadoziv::testing {

namespace {

using json::Value;

// True for percent of the hundred values 0 to 99: with 3, the draws 0, 1 and 2 succeed. 0 never
// succeeds and 100 always does.
bool chance(Rng& rng, int percent) { return uniform(rng, 0, 99) < percent; }

// Spares callers from spelling out the span type that pick is given.
template <class T, std::size_t N>
const T& one_of(Rng& rng, const std::array<T, N>& values) {
  return pick(rng, std::span<const T>(values));
}

// Ids of the clips on the active playlists only; a track for which active returns null is passed
// over.
std::vector<std::uint64_t> clip_ids(const session::Session& s) {
  // The list starts with an id not taken from the session, so it is never empty and callers can
  // pick from it without a check. With three clips the made-up id comes up one time in four, and
  // with none every time.
  std::vector<std::uint64_t> out{424242};
  for (const auto& t : s.tracks)
    if (const auto* list = t->active())
      for (const auto& c : list->clips) out.push_back(c.id.value);
  return out;
}

// Picks independently, so the same id can appear more than once in the list.
Value some_clips(Rng& rng, const session::Session& s) {
  const auto all = clip_ids(s);
  Value out = Value::array();
  for (std::int64_t n = uniform(rng, 1, 3); n > 0; --n) out.push_back(pick(rng, std::span<const std::uint64_t>(all)));
  return out;
}

// Each track is in or out by its own draw, so the list can be empty as well as hold every track.
Value some_tracks(Rng& rng, const session::Session& s) {
  Value out = Value::array();
  for (const auto& t : s.tracks)
    if (chance(rng, 50)) out.push_back(t->id.value);
  // A string among numeric ids, added after the real ones, so a command can meet the bad entry
  // with good tracks before it.
  if (chance(rng, 3)) out.push_back("no such track");
  return out;
}

std::int64_t position(Rng& rng) { return uniform(rng, 0, 250000); }

// Targets: usually none (the selection counts), sometimes tracks and a range, now and
// then an empty or reversed range.
Value ranged(Rng& rng, const session::Session& s, Value p = Value::object()) {
  // Tracks, start and end come together or not at all. The end lies from 1000 before the start to
  // 60000 after it, so a start of 200 can give an end of -800.
  if (chance(rng, 40)) {
    p["tracks"] = some_tracks(rng, s);
    const std::int64_t a = position(rng);
    p["start"] = a;
    p["end"] = chance(rng, 10) ? a : a + uniform(rng, -1000, 60000);
  }
  return p;
}

using Make = Value (*)(Rng&, const session::Session&);

// Make is a plain function pointer, so only functions and lambdas without captures fit. The
// session is read when the generator is called, not when the list is built, so the ids follow the
// edits made in between.
Generator with(std::string id, Make make) {
  return [id = std::move(id), make](Rng& rng, const Engine& e) { return GeneratedCommand{id, make(rng, e.session())}; };
}

Value select(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  if (chance(rng, 50)) p["tracks"] = some_tracks(rng, s);
  // An end is given only along with a start, but is drawn independently, so it can lie before it.
  // Both can be slightly negative.
  if (chance(rng, 60)) {
    p["start"] = uniform(rng, -100, 250000);
    if (chance(rng, 80)) p["end"] = uniform(rng, -100, 250000);
  }
  if (chance(rng, 20)) p["clips"] = some_clips(rng, s);
  if (chance(rng, 10)) p["exact"] = coin(rng);
  // Comes last so that it replaces a start set above, or adds one where there was none.
  if (chance(rng, 3)) p["start"] = "not a time";
  return p;
}

Value with_at(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  if (chance(rng, 50)) p["at"] = position(rng);
  if (chance(rng, 30)) p["tracks"] = some_tracks(rng, s);
  return p;
}

Value repeat(Rng& rng, const session::Session& s) {
  Value p = ranged(rng, s);
  // The count is always present: junk one time in ten, otherwise 0 to 4, so repeating zero times
  // is tried too.
  p["count"] = chance(rng, 10) ? junk(rng) : Value(uniform(rng, 0, 4));
  return p;
}

Value shift(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  // One command in ten goes out without its distance, and the distance can be negative or zero.
  if (chance(rng, 90)) p["by"] = uniform(rng, -20000, 20000);
  if (chance(rng, 50)) p["later"] = coin(rng);
  if (chance(rng, 50)) p["clips"] = some_clips(rng, s);
  return p;
}

Value separate(Rng& rng, const session::Session& s) {
  Value p = ranged(rng, s);
  // The point is drawn apart from the range, so a command can carry both, and the point need not
  // lie inside the range.
  if (chance(rng, 30)) p["at"] = position(rng);
  return p;
}

Value transients(Rng& rng, const session::Session& s) {
  Value p = ranged(rng, s);
  // Runs half a unit past both ends of 0 to 1.
  p["sensitivity"] = chance(rng, 20) ? junk(rng) : Value(uniform_real(rng, -0.5, 1.5));
  return p;
}

Value with_clips(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  if (chance(rng, 60)) p["clips"] = some_clips(rng, s);
  return p;
}

Value nudge(Rng& rng, const session::Session& s) {
  Value p = with_clips(rng, s);
  // -1, 0 or 1, so a nudge without a direction is tried as well.
  p["direction"] = uniform(rng, -1, 1);
  if (chance(rng, 50)) p["count"] = uniform(rng, 0, 4);
  if (chance(rng, 20)) p["next"] = coin(rng);
  return p;
}

Value move_clips(Rng& rng, const session::Session& s) {
  Value p = with_clips(rng, s);
  // Either a distance or a destination, never both and never neither.
  if (coin(rng)) p["by"] = uniform(rng, -30000, 30000);
  else p["to"] = position(rng);
  // The emptiness test protects the draw below: with no tracks its upper bound would be -1. The
  // size is cast to a signed type before 1 is taken off.
  if (chance(rng, 20) && !s.tracks.empty())
    p["track"] = s.tracks[static_cast<std::size_t>(uniform(rng, 0, static_cast<std::int64_t>(s.tracks.size()) - 1))]->id.value;
  return p;
}

Value trim_clip(Rng& rng, const session::Session& s) {
  const auto all = clip_ids(s);
  // The clip is always named, though it may be the made-up id. The nested braces make an object
  // with one key, not a list.
  Value p = {{"clip", pick(rng, std::span<const std::uint64_t>(all))}};
  // The edges are drawn independently: about 49 percent of the commands carry both, 9 percent
  // neither, and the end can lie before the start.
  if (chance(rng, 70)) p["start"] = position(rng);
  if (chance(rng, 70)) p["end"] = position(rng);
  return p;
}

Value mode(Rng& rng, const session::Session&) {
  // Mixes lower-case names with "Grid_Relative", which has capitals and the two words of
  // "relative_grid" swapped, and with "sideways".
  static constexpr std::array<std::string_view, 7> kModes{"shuffle", "slip", "spot", "grid", "relative_grid",
                                                          "Grid_Relative", "sideways"};
  Value p = {{"mode", one_of(rng, kModes)}};
  if (coin(rng)) p["snap_to_grid"] = coin(rng);
  return p;
}

Value toggle(Rng& rng, const session::Session&) {
  Value p = Value::object();
  // Without a value the object stays empty, so the command is also met with no argument at all.
  if (coin(rng)) p["value"] = coin(rng);
  return p;
}

Value tool(Rng& rng, const session::Session&) {
  static constexpr std::array<std::string_view, 4> kTools{"smart", "TRIM", "grabber", "saw"};
  return {{"tool", one_of(rng, kTools)}};
}

Value fades(Rng& rng, const session::Session& s) {
  static constexpr std::array<std::string_view, 4> kShapes{"linear", "S-Curve", "equal power", "wobbly"};
  // Two forms of the command: four in ten name one clip, a side and a length, which may be 0, and
  // the rest work on a range or the selection and may add a shape.
  if (chance(rng, 40)) {
    const auto all = clip_ids(s);
    Value p = {{"clip", pick(rng, std::span<const std::uint64_t>(all))},
               {"side", coin(rng) ? "in" : "out"},
               {"length", uniform(rng, 0, 30000)}};
    // Reaches a little past -1 and 1 on both sides.
    if (coin(rng)) p["curvature"] = uniform_real(rng, -1.2, 1.2);
    if (coin(rng)) p["shape"] = one_of(rng, kShapes);
    return p;
  }
  Value p = ranged(rng, s);
  if (coin(rng)) p["shape"] = one_of(rng, kShapes);
  return p;
}

Value strip(Rng& rng, const session::Session& s) {
  Value p = ranged(rng, s);
  if (coin(rng)) p["threshold_db"] = uniform(rng, -100, 0);
  return p;
}

}  // namespace

// Builds the whole list in one go. ranged cannot be passed to with directly, because its third
// parameter, defaulted or not, is part of its type and does not fit Make, hence the small lambdas.
// edit.select and edit.move_clips stand twice, so an even pick from the list meets them twice as
// often as the others.
std::vector<Generator> edit_generators() {
  return {
      // Undo and redo are left to the harness, which undoes and redoes every step it checks.
      plain("edit.restore_last_selection"),
      with("edit.cut", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.copy", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.paste", with_at),
      with("edit.clear", [](Rng& r, const session::Session& s) {
        // Clips are added on top of whatever ranged chose, so a command can carry both kinds of
        // target at once.
        Value p = ranged(r, s);
        if (chance(r, 20)) p["clips"] = some_clips(r, s);
        return p;
      }),
      with("edit.cut_clip_gain", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.clear_clip_gain", with_clips),
      with("edit.cut_all_automation", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.clear_all_automation", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.clear_pan_automation", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.clear_plugin_automation", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.paste_repeat_to_fill", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      plain("edit.select_all"), with("edit.select", select), with("edit.select", select), plain("edit.select_none"),
      plain("edit.selection_to_timeline"), plain("edit.timeline_to_selection"), plain("edit.move_selection_left"),
      plain("edit.move_selection_right"), plain("edit.halve_selection"), plain("edit.double_selection"),
      plain("edit.extend_selection_up"), plain("edit.extend_selection_down"), plain("edit.remove_selection_top"),
      plain("edit.remove_selection_bottom"),
      with("edit.duplicate", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.repeat", repeat), with("edit.shift", shift),
      with("edit.insert_silence", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.separate", separate),
      with("edit.separate_on_grid", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.separate_at_transients", transients),
      with("edit.heal", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.trim_to_selection", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.trim_start_to_insertion", with_at), with("edit.trim_end_to_insertion", with_at),
      with("edit.trim_to_file_boundaries", with_clips),
      with("edit.trim_to_fill_selection", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.mute_clips", with_clips),
      with("edit.copy_to_new_playlist", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      with("edit.strip_silence", strip), with("edit.fades_create", fades),
      with("edit.fades_delete", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
      plain("edit.fade_to_start"), plain("edit.fade_to_end"), with("edit.nudge", nudge),
      with("edit.mode", mode), with("edit.snap_to_grid", toggle), with("edit.shuffle_lock", toggle),
      with("edit.tool", tool), with("edit.move_clips", move_clips), with("edit.move_clips", move_clips),
      with("edit.trim_clip", trim_clip),
      with("edit.consolidate", [](Rng& r, const session::Session& s) { return ranged(r, s); }),
  };
}

}  // namespace zadoziv::testing
