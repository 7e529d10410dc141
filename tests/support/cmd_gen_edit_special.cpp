// Generators of the special edit commands: automation and clip-gain clipboards, clip
// effects, merge pastes, duplicate-and-extend, playlist copies and moves, marker lanes,
// spacing, snapping, folder members, TCE and timeline play. Targets are mostly left to
// the selection, sometimes given, sometimes wrong; ranges stay short so stretches are
// quick.

#include "support/cmd_generators.hpp"

#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>

namespace zadoziv::testing {

namespace {

using json::Value;

// Compares a draw from 0 to 99 strictly, so 0 percent never passes and 100 always does.
bool chance(Rng& rng, int percent) { return uniform(rng, 0, 99) < percent; }

std::vector<std::uint64_t> clip_ids(const session::Session& s) {
  // The made-up id goes in first, so the list is never empty and pick has something to choose from
  // even in a session without clips.
  std::vector<std::uint64_t> out{424242};
  // Only active playlists are walked, so clips on a track's other playlists are not offered as
  // targets.
  for (const auto& t : s.tracks)
    if (const auto* list = t->active())
      for (const auto& c : list->clips) out.push_back(c.id.value);
  return out;
}

std::uint64_t some_clip(Rng& rng, const session::Session& s) {
  const auto all = clip_ids(s);
  return pick(rng, std::span<const std::uint64_t>(all));
}

// Makes one to four separate draws, so the list is never empty but may name the same clip twice.
Value some_clips(Rng& rng, const session::Session& s) {
  Value out = Value::array();
  for (std::int64_t n = uniform(rng, 1, 4); n > 0; --n) out.push_back(some_clip(rng, s));
  return out;
}

// Each track gets its own even chance, so the result can be an empty list, which is a different
// input from leaving the key out.
Value some_tracks(Rng& rng, const session::Session& s) {
  Value out = Value::array();
  for (const auto& t : s.tracks)
    if (chance(rng, 50)) out.push_back(t->id.value);
  if (chance(rng, 3)) out.push_back("no such track");
  return out;
}

Value ranged(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  if (chance(rng, 40)) {
    p["tracks"] = some_tracks(rng, s);
    const std::int64_t a = uniform(rng, 0, 250000);
    p["start"] = a;
    // One in ten of these ranges is empty. Otherwise the end may fall before the start: a = 300
    // with an offset of -1000 gives an end of -700.
    p["end"] = chance(rng, 10) ? a : a + uniform(rng, -1000, 60000);
  }
  return p;
}

Value with_at(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  if (chance(rng, 50)) p["at"] = uniform(rng, -100, 250000);
  if (chance(rng, 30)) p["tracks"] = some_tracks(rng, s);
  // Comes last so that the junk replaces an ordinary position, or adds one where none was drawn.
  if (chance(rng, 3)) p["at"] = junk(rng);
  return p;
}

Value with_clips(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  if (chance(rng, 60)) p["clips"] = some_clips(rng, s);
  return p;
}

Value paste_automation(Rng& rng, const session::Session& s) {
  static constexpr std::array<std::string_view, 4> kParams{"volume", "pan", "mute", "wobble"};
  Value p = with_at(rng, s);
  if (chance(rng, 50)) p["param"] = pick(rng, std::span<const std::string_view>(kParams));
  return p;
}

Value space(Rng& rng, const session::Session& s) {
  static constexpr std::array<std::string_view, 3> kModes{"end_to_start", "start_to_start", "sideways"};
  Value p = with_clips(rng, s);
  // A gap is either an object in seconds or a plain number, which may be negative. Both branches
  // are made a Value so that the conditional has one type.
  if (chance(rng, 60)) p["gap"] = chance(rng, 20) ? Value{{"seconds", 0.25}} : Value(uniform(rng, -20000, 30000));
  if (chance(rng, 60)) p["mode"] = pick(rng, std::span<const std::string_view>(kModes));
  return p;
}

Value tce(Rng& rng, const session::Session& s) {
  Value p = Value::object();
  if (chance(rng, 70)) p["clip"] = some_clip(rng, s);
  if (chance(rng, 70)) {
    const std::int64_t a = uniform(rng, -10, 200000);
    p["start"] = a;
    // An end is sent only along with a start, and may lie up to 100 before it: a = 50 with -100
    // gives -50.
    if (chance(rng, 85)) p["end"] = a + uniform(rng, -100, 40000);
  }
  return p;
}

using Make = Value (*)(Rng&, const session::Session&);

// The id is moved into the closure and copied into each command, so a generator can be called
// repeatedly. The session is read at call time, so the parameters follow its state at that moment.
// Since make is a plain function pointer, a lambda passed here must capture nothing.
Generator with(std::string id, Make make) {
  return [id = std::move(id), make](Rng& rng, const Engine& e) { return GeneratedCommand{id, make(rng, e.session())}; };
}

}  // namespace

// Building the list reads no session and runs no command. An id added to one of the loops takes
// that loop's parameter builder, so it belongs with the commands that accept the same keys.
std::vector<Generator> edit_special_generators() {
  std::vector<Generator> out;
  for (std::string_view id :
       {"edit.cut_pan_automation", "edit.cut_plugin_automation", "edit.copy_all_automation",
        "edit.copy_pan_automation", "edit.copy_plugin_automation", "edit.copy_clip_gain", "edit.duplicate_extend",
        "edit.copy_to_target_playlist", "edit.copy_to_duplicate_playlist", "edit.move_to_target_playlist",
        "edit.move_to_new_playlist", "edit.move_to_duplicate_playlist", "edit.automation_trim_to_all",
        "edit.automation_glide_to_all", "edit.automation_glide_pan"})
    out.push_back(with(std::string(id), ranged));
  for (std::string_view id : {"edit.paste_clip_gain", "edit.paste_merge_midi", "edit.paste_merge_markers"})
    out.push_back(with(std::string(id), with_at));
  for (std::string_view id : {"edit.copy_clip_effects", "edit.cut_clip_effects", "edit.clear_clip_effects",
                              "edit.paste_clip_effects", "edit.snap_next", "edit.snap_previous"})
    out.push_back(with(std::string(id), with_clips));
  for (std::string_view id : {"edit.play_timeline", "edit.extend_up_to_members", "edit.extend_down_to_members",
                              "edit.marker_lane_move_up", "edit.marker_lane_move_down", "edit.marker_lane_extend_up",
                              "edit.marker_lane_extend_down"})
    out.push_back(plain(std::string(id)));
  out.push_back(with("edit.paste_to_current_automation", paste_automation));
  out.push_back(with("edit.space_clips", space));
  out.push_back(with("edit.space_clips", space));
  out.push_back(with("edit.tce_to_timeline", tce));
  for (std::string_view id : {"edit.automation_coalesce_volume_to_clip_gain", "edit.automation_coalesce_clip_gain_to_volume"})
    out.push_back(with(std::string(id), [](Rng& r, const session::Session& s) {
      Value p = Value::object();
      if (chance(r, 40)) p["tracks"] = some_tracks(r, s);
      return p;
    }));
  // Settings the copies take over, clip effects for the clipboard, a target playlist and
  // markers for the merge paste, set through the commands that own them.
  out.push_back([](Rng& rng, const Engine& e) {
    const auto& s = e.session();
    // Start and end are drawn apart, so the range can be reversed, such as 150000 to 20000.
    Value p = {{"start", uniform(rng, 0, 200000)}, {"end", uniform(rng, 0, 200000)}, {"exact", true}};
    // With no tracks in the session the key is left out instead of being sent as a list.
    if (!s.tracks.empty()) p["tracks"] = some_tracks(rng, s);
    return GeneratedCommand{"edit.select", p};
  });
  out.push_back(plain("edit.copy"));
  return out;
}

}  // namespace zadoziv::testing
