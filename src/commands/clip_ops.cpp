/*
 * Runs the commands listed in `specs`: each handler reads its ids with `clip_ids_param` and, where
 * it touches the clips themselves, finds them through a `ClipIndex` built before the first change.
 * Effect settings and tempo records are not part of the clip; they live in the edit state's
 * `values` and `flags` under keys that contain the clip's id, so the three effect handlers must
 * agree on `fx_prefix` and `bypass_flag`. `unloop` relies on `same_material` to tell which
 * neighbouring clips belong together.
 */
#include "commands/clip_ops.hpp"

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "commands/clip_util.hpp"
#include "commands/handler_util.hpp"
#include "commands/numbers.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "files/render.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

namespace zadoziv::cmd::clip_ops {

namespace {

using Value = json::Value;
using clip_util::ClipIndex;
using zadoziv::clip::Clip;

// ---------------------------------------------------------------------------
// Regroup.

Result regroup(Engine& engine, const Value& params) {
  const auto list = clip_ids_param(engine, params);
  if (list.size() < 2) return fail("clip.regroup", "select two or more clips");
  const ClipIndex index(engine.session(), list);
  session::Session& s = engine.session_mut();
  // Clips without a group have no say: groups 4, 4, 9 and none give {4: 2, 9: 1}, so all four
  // clips end in group 4. With 4 and 9 at two each, 9 is chosen.
  std::map<std::uint64_t, std::size_t> counts;
  for (const ids::ClipId id : list)
    if (const Clip* c = index.find(s, id); c != nullptr && c->group) ++counts[*c->group];
  std::uint64_t chosen = 0;
  if (counts.empty()) {
    auto made = clip_util::new_id(s);
    if (!made) return std::unexpected(made.error());
    chosen = *made;
  } else {
    // Ascending ids: a later group with an equal count wins, so ties go to the highest id.
    std::size_t best = 0;
    for (const auto& [gid, n] : counts)
      if (n >= best) {
        best = n;
        chosen = gid;
      }
  }
  std::size_t given = 0;
  for (const ids::ClipId id : list)
    if (Clip* c = index.find_mut(s, id)) {
      c->group = chosen;
      ++given;
    }
  Value out = Value::object();
  out["group"] = chosen;
  out["clips"] = given;
  return out;
}

// ---------------------------------------------------------------------------
// Unloop.

std::int64_t end_of(const Clip& c) { return num::sat_add(c.start, c.length); }

// The run of back-to-back clips of the same material that holds the clip at `at`, as
// playlist indices from its first clip on.
std::vector<std::size_t> run_through(const std::vector<Clip>& clips, std::size_t at) {
  // Steps back by position, not by playlist index, so the order of the vector does not matter. For
  // equal clips of length 100 at 0, 100 and 200, starting from the one at 200 leads to 100 and
  // then to 0.
  std::size_t first = at;
  // The step limit ends the search where clips of length 0 share a start: each ends where the
  // other begins, and they would point at each other without end.
  for (std::size_t step = 0; step < clips.size(); ++step) {
    const Clip& current = clips[first];
    std::optional<std::size_t> before;
    for (std::size_t i = 0; i < clips.size() && !before; ++i)
      if (i != first && end_of(clips[i]) == current.start && same_material(clips[i], current)) before = i;
    if (!before) break;
    first = *before;
  }
  std::vector<std::size_t> run{first};
  // Each clip can join the run once, which bounds the forward search. `last` below refers into
  // `clips`, which does not change here, so it stays valid while `run` grows.
  std::vector<bool> taken(clips.size(), false);
  taken[first] = true;
  for (bool grown = true; grown;) {
    grown = false;
    const Clip& last = clips[run.back()];
    for (std::size_t i = 0; i < clips.size(); ++i)
      if (!taken[i] && clips[i].start == end_of(last) && same_material(clips[i], last)) {
        run.push_back(i);
        taken[i] = true;
        grown = true;
        break;
      }
  }
  return run;
}

Result unloop(Engine& engine, const Value& params) {
  constexpr std::string_view id = "clip.unloop";
  bool remove = true;
  if (const auto mode = str_param(params, "mode")) {
    if (*mode == "flatten") remove = false;
    else if (*mode != "remove") return fail(id, fmt::format("unknown mode `{}`", *mode));
  }
  const auto list = clip_ids_param(engine, params);
  const ClipIndex index(engine.session(), list);
  session::Session& s = engine.session_mut();
  // Several selected clips may lie in one run. Marking the whole run keeps it from being counted
  // again: three flattened clips with equal contents, all selected, give 2 copies and not 6.
  std::unordered_set<std::uint64_t> handled;
  std::vector<ids::ClipId> removed;
  std::size_t copies = 0;
  for (const ids::ClipId cid : list) {
    if (handled.contains(cid.value)) continue;
    const auto at = index.place(s, cid);
    if (!at) continue;
    auto& clips = s.tracks[at->track]->active()->clips;
    const std::vector<std::size_t> run = run_through(clips, at->clip);
    for (const std::size_t i : run) handled.insert(clips[i].id.value);
    if (run.size() < 2) continue;
    copies += run.size() - 1;
    auto& writable = s.tracks[at->track].mut().active_mut()->clips;
    if (remove) {
      std::unordered_set<std::uint64_t> gone;
      // Starts at 1: the earliest clip of the run stays, even when a later one was selected. The
      // ids are collected first because erasing shifts the indices in `run`.
      for (std::size_t k = 1; k < run.size(); ++k) {
        gone.insert(writable[run[k]].id.value);
        removed.push_back(writable[run[k]].id);
      }
      std::erase_if(writable, [&](const Clip& c) { return gone.contains(c.id.value); });
    } else {
      for (const std::size_t i : run) {
        writable[i].group.reset();
        writable[i].loop_id.reset();
      }
    }
  }
  if (copies == 0) return fail(id, "the selection is not a looped clip");
  std::erase_if(s.edit.selected_clips, [&](ids::ClipId c) {
    return std::find(removed.begin(), removed.end(), c) != removed.end();
  });
  Value out = Value::object();
  out["copies"] = copies;
  out["removed"] = remove;
  return out;
}

// ---------------------------------------------------------------------------
// Clip effects.

// The first 64 characters of a setting's name; a cut never splits a character, so the
// key stays valid text in the session file.
std::string setting_name(std::string_view name) {
  std::size_t end = 0;
  for (int n = 0; n < 64 && end < name.size(); ++n) {
    const auto step = utf8::next(name.substr(end));
    // A byte that `utf8::next` cannot read counts as one character, so the loop moves on in broken
    // text too.
    end += step ? step->size : 1;
  }
  return std::string(name.substr(0, end));
}

// The closing dot keeps ids apart: the prefix of clip 1, `clip_fx.1.`, does not match the keys of
// clip 12.
std::string fx_prefix(ids::ClipId id) { return fmt::format("clip_fx.{}.", id.value); }
std::string bypass_flag(ids::ClipId id) { return fmt::format("clip_fx.bypass.{}", id.value); }

Result effects_set(Engine& engine, const Value& params) {
  const auto list = clip_ids_param(engine, params);
  const Value* given = member(params, "params");
  if (given == nullptr || !given->is_object()) return fail("clip.effects_set", "`params` must be an object of numbers");
  // Key order, by bytes.
  std::vector<std::pair<std::string, double>> settings;
  for (const auto& [name, value] : given->items())
    if (value.is_number()) settings.emplace_back(setting_name(name), value.get<double>());
  // Two long names can be equal after the cut to 64 characters. The stable sort keeps them in the
  // order the object gave them, and the later one overwrites the earlier when stored.
  std::stable_sort(settings.begin(), settings.end(), [&](const auto& a, const auto& b) { return a.first < b.first; });
  session::Session& s = engine.session_mut();
  for (const ids::ClipId cid : list)
    for (const auto& [name, value] : settings) s.edit.values.insert_or_assign(fx_prefix(cid) + name, value);
  Value out = Value::object();
  out["clips"] = list.size();
  out["params"] = settings.size();
  return out;
}

Result effects_bypass(Engine& engine, const Value& params) {
  const auto list = clip_ids_param(engine, params);
  if (list.empty()) return fail("clip.effects_bypass", "select a clip");
  session::Session& s = engine.session_mut();
  bool value = false;
  // Without a boolean the command toggles the clips as one: if any is not bypassed, all become
  // bypassed, and only when all are does it switch them back. One bypassed clip and one active
  // clip thus both end bypassed.
  if (const Value* v = member(params, "value"); v && v->is_boolean()) value = v->get<bool>();
  else value = std::any_of(list.begin(), list.end(), [&](ids::ClipId c) { return !s.edit.flag(bypass_flag(c)); });
  for (const ids::ClipId cid : list) {
    if (value) s.edit.flags.insert(bypass_flag(cid));
    else s.edit.flags.erase(bypass_flag(cid));
  }
  Value out = Value::object();
  out["bypass"] = value;
  out["clips"] = list.size();
  return out;
}

Result effects_render(Engine& engine, const Value& params) {
  const auto list = clip_ids_param(engine, params);
  const ClipIndex index(engine.session(), list);
  std::size_t rendered = 0;
  // Every clip sounds as it played before any of them was rendered: the pieces of a cut
  // clip each render on their run's chain, whatever their order.
  const session::Session before = engine.session();
  for (const ids::ClipId cid : list) {
    auto done = io::render_clip_gain(engine, "clip.effects_render", cid, &before);
    if (!done) return std::unexpected(done.error());
    rendered += *done ? 1 : 0;
    session::Session& s = engine.session_mut();
    // Settings and flag go even when the call above reports that nothing was rendered. `before` is
    // a separate copy, so erasing here does not alter what later clips are rendered from.
    clip_util::erase_values_with_prefix(s.edit, fx_prefix(cid));
    s.edit.flags.erase(bypass_flag(cid));
    if (Clip* c = index.find_mut(s, cid)) {
      c->fade_in.len = std::min(c->fade_in.len, c->length);
      c->fade_out.len = std::min(c->fade_out.len, c->length);
    }
  }
  Value out = Value::object();
  out["rendered"] = rendered;
  return out;
}

// ---------------------------------------------------------------------------
// Tempo and pitch.

Value finite_or_null(double x) { return std::isfinite(x) ? Value(x) : Value(); }

std::optional<double> finite_value(const session::EditState& edit, const std::string& key) {
  const auto it = edit.values.find(key);
  if (it == edit.values.end() || !std::isfinite(it->second)) return std::nullopt;
  return it->second;
}

Result conform(Engine& engine, const Value& params) {
  const auto list = clip_ids_param(engine, params);
  const auto given = numbers::f64_param(params, "source_bpm");
  // Written as a negated range so that a value that is not a number is refused too.
  if (given && !(*given >= 5.0 && *given <= 1000.0))
    return fail("clip.conform_to_tempo", "source_bpm must be 5..1000");
  const ClipIndex index(engine.session(), list);
  session::Session& s = engine.session_mut();
  Value answers = Value::array();
  for (const ids::ClipId cid : list) {
    Clip* c = index.find_mut(s, cid);
    if (c == nullptr || c->edit_locked || !std::holds_alternative<zadoziv::clip::AudioContent>(c->content)) continue;
    // The tempo at the clip's start stands for the whole clip; changes further along it are not
    // followed.
    const double bpm = s.tempo.bpm_at(s.tempo.samples_to_ticks(c->start, s.sample_rate.hz));
    const std::string bpm_key = fmt::format("clip.bpm.{}", cid.value);
    const std::string len_key = fmt::format("clip.len0.{}", cid.value);
    // The given tempo wins over the recorded one, and the session tempo serves when there is
    // neither. A clip first conformed at 120 records 120; at a session tempo of 100 the next
    // conform gives a factor of 1.2, and 96000 samples become 115200.
    const double source_bpm = given ? *given : finite_value(s.edit, bpm_key).value_or(bpm);
    // The unstretched length is worked out once and then read back, so repeated conforms start
    // from the same length and rounding does not add up. With no record, 48000 samples at a
    // stretch factor of 1.5 give 32000.
    const double unstretched =
        std::max(finite_value(s.edit, len_key).value_or(static_cast<double>(c->length) / c->stretch_factor()), 1.0);
    s.edit.values.insert_or_assign(bpm_key, source_bpm);
    s.edit.values.insert_or_assign(len_key, unstretched);
    // Extreme ratios are held in: 1000 against 40 would be 25 and becomes 20. The length below
    // uses the clamped factor, so stretch and length agree.
    const double factor = std::clamp(source_bpm / bpm, 0.05, 20.0);
    c->stretch = factor;
    c->length = std::max<std::int64_t>(num::round_i64(unstretched * factor), 1);
    c->fade_in.len = std::min(c->fade_in.len, c->length);
    c->fade_out.len = std::min(c->fade_out.len, c->length);
    Value one = Value::object();
    one["clip"] = cid.value;
    one["source_bpm"] = finite_or_null(source_bpm);
    one["bpm"] = finite_or_null(bpm);
    one["stretch"] = finite_or_null(factor);
    answers.push_back(std::move(one));
  }
  Value out = Value::object();
  out["clips"] = std::move(answers);
  return out;
}

Result remove_pitch_shift(Engine& engine, const Value& params) {
  constexpr std::string_view id = "clip.remove_pitch_shift";
  const auto list = clip_ids_param(engine, params);
  const ClipIndex index(engine.session(), list);
  session::Session& s = engine.session_mut();
  std::size_t replaced = 0;
  for (const ids::ClipId cid : list) {
    const Clip* found = index.find(s, cid);
    if (found == nullptr) continue;
    // Dropped for every clip found, also one that plays at its own speed or holds no audio and is
    // passed over below.
    s.edit.values.erase(fmt::format("clip.pitch.{}", cid.value));
    const bool varispeed = std::isfinite(found->stretch) && std::abs(found->stretch - 1.0) >= 1e-9;
    if (!varispeed || !std::holds_alternative<zadoziv::clip::AudioContent>(found->content)) continue;
    Clip c = *found;
    const ids::TrackId track = *index.track_of(s, cid);
    auto made = handler_util::render_stretched(s, id, c, c.length);
    if (!made) return std::unexpected(made.error());
    if (!*made) continue;
    // The render was asked for the clip's present length, so the clip keeps its span and reads the
    // new source from offset 0. The stretch must return to 1, or the new audio would be stretched
    // a second time.
    c.content = zadoziv::clip::AudioContent{**made, 0};
    c.stretch = 1.0;
    if (auto done = handler_util::replace_clip(s, track, cid, std::move(c)); !done)
      return fail(id, done.error().to_string());
    ++replaced;
  }
  Value out = Value::object();
  out["clips"] = replaced;
  return out;
}

}  // namespace

bool same_material(const Clip& a, const Clip& b) {
  // Length is compared even for a shared loop id, so a copy trimmed to another length no longer
  // counts.
  if (a.length != b.length) return false;
  // Two clips without loop ids do not match on that ground; they, and clips with different loop
  // ids, are compared by content.
  if (a.loop_id && b.loop_id && *a.loop_id == *b.loop_id) return true;
  return a.content == b.content;
}

std::vector<CommandSpec> specs() {
  const std::vector<std::string_view> clip_menu = {"Clip"};
  const std::vector<std::string_view> fx_menu = {"Clip", "Clip Effects"};
  return {
      {.shortcut = "Cmd+Alt+R", .id = "clip.regroup", .label = "Regroup", .menu = clip_menu,
       .params = "{clips?} — puts the clips back into one clip group (reusing their most common group)",
       .available = has_selection, .run = regroup, .log = true, .undo = true},
      {.id = "clip.unloop", .label = "Unloop...", .menu = clip_menu,
       .params = "{clips?, mode?: remove|flatten} — remove = keep only the original clip; flatten = keep the copies "
                 "as ordinary clips",
       .available = has_selection, .run = unloop, .log = true, .undo = true},
      {.id = "clip.effects_set", .label = "Set Clip Effects",
       .params = "{clips?, params: {name: number}} — stores clip-effect settings on the clips",
       .available = has_selection, .run = effects_set, .log = true, .undo = true},
      {.id = "clip.effects_bypass", .label = "Bypass", .menu = fx_menu,
       .params = "{clips?, value?: bool} (toggles when omitted)",
       .available = has_selection, .run = effects_bypass, .log = true, .undo = true},
      {.id = "clip.effects_render", .label = "Render", .menu = fx_menu,
       .params = "{clips?} — renders clip gain and fades into new audio and clears the clip effects",
       .available = has_selection, .run = effects_render, .log = true, .undo = true},
      {.id = "clip.conform_to_tempo", .label = "Conform to Tempo", .menu = clip_menu,
       .params = "{clips?, source_bpm?} — stretches audio clips so their length in bars follows the session tempo; "
                 "the first conform records the clip's tempo",
       .available = has_selection, .run = conform, .log = true, .undo = true},
      {.id = "clip.remove_pitch_shift", .label = "Remove Pitch Shift", .menu = clip_menu,
       .params = "{clips?} — re-renders vari-speed (stretched) clips with pitch preserved",
       .available = has_selection, .run = remove_pitch_shift, .log = true, .undo = true},
  };
}

}  // namespace zadoziv::cmd::clip_ops
