/*
 * Gathers two sets of ids, clips and audio files, from the request or from the edit state's
 * selection, checks each id against the session, and erases what they name. Every refusal comes
 * before `session_mut` is called, so a failing `clear` has changed nothing. The clip set is
 * widened by the clips that play a removed file, and that wider set drives both the playlists and
 * the clip selection.
 */
#include "commands/clip_list.hpp"

#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace zadoziv::cmd::clip_list {

Reason has_list_selection(const Engine& engine) {
  const session::EditState& edit = engine.session().edit;
  if (!edit.selected_clips.empty() || !edit.selected_sources.empty()) return std::nullopt;
  return "select clips or files in the Clip List";
}

namespace {

constexpr std::string_view kId = "clip.clear";

// The ids of an array under the key; an absent key gives none, anything but an array of
// unsigned integers fails.
std::expected<std::set<std::uint64_t>, EngineError> id_set(const json::Value& params, std::string_view key) {
  // A set, so an id given twice is removed and counted once.
  std::set<std::uint64_t> out;
  const json::Value* v = member(params, key);
  if (v == nullptr) return out;
  const auto bad_list = [&] { return fail(kId, fmt::format("`{}` must be an array of ids", key)); };
  if (!v->is_array()) return bad_list();
  for (const auto& element : *v) {
    // A whole number can be held as signed or unsigned, depending on how the value was made, so
    // both forms are taken: 5 passes either way, while -1 and 1.5 fail the whole list.
    if (element.is_number_unsigned()) out.insert(element.get<std::uint64_t>());
    else if (element.is_number_integer() && element.get<std::int64_t>() >= 0)
      out.insert(static_cast<std::uint64_t>(element.get<std::int64_t>()));
    else return bad_list();
  }
  return out;
}

// Walks inactive playlists too: a clip there counts as existing and as a user of its file.
template <class F>
void each_clip_everywhere(const session::Session& s, F f) {
  for (const auto& t : s.tracks)
    for (const auto& p : t->playlists)
      for (const auto& c : p.clips) f(c);
}

std::optional<ids::SourceId> audio_source(const zadoziv::clip::Clip& c) {
  if (const auto* a = std::get_if<zadoziv::clip::AudioContent>(&c.content)) return a->source;
  return std::nullopt;
}

}  // namespace

Result clear(Engine& engine, const json::Value& params) {
  const session::Session& now = engine.session();
  std::set<std::uint64_t> clips;
  std::set<std::uint64_t> sources;
  // One key is enough to set the whole selection aside: `clips` [7] with a file selected clears
  // clip 7 and leaves the file alone.
  if (member(params, "clips") != nullptr || member(params, "sources") != nullptr) {
    auto c = id_set(params, "clips");
    if (!c) return std::unexpected(c.error());
    auto f = id_set(params, "sources");
    if (!f) return std::unexpected(f.error());
    clips = std::move(*c);
    sources = std::move(*f);
  } else {
    for (const ids::ClipId id : now.edit.selected_clips) clips.insert(id.value);
    for (const ids::SourceId id : now.edit.selected_sources) sources.insert(id.value);
  }

  // Selected ids pass through the same checks as given ones, so a selected id that no longer
  // exists fails the command too.
  std::unordered_set<std::uint64_t> existing;
  each_clip_everywhere(now, [&](const zadoziv::clip::Clip& c) { existing.insert(c.id.value); });
  for (const std::uint64_t id : clips)
    if (!existing.contains(id)) return fail(kId, fmt::format("no clip with id {}", id));
  const auto& listed = *now.sources;
  const auto source_of = [&](std::uint64_t id) {
    return std::find_if(listed.begin(), listed.end(), [&](const source::Source& x) { return x.id.value == id; });
  };
  for (const std::uint64_t id : sources)
    if (source_of(id) == listed.end()) return fail(kId, fmt::format("no audio file with id {}", id));
  if (clips.empty() && sources.empty())
    return fail(kId, "nothing to clear: pass `clips` or `sources`, or select them in the Clip List");

  if (!bool_or(params, "with_clips", false)) {
    for (const std::uint64_t id : sources) {
      std::size_t users = 0;
      // Clips already being removed do not hold the file: if clips 7 and 8 play file 3, `clips`
      // [7] leaves one user and is refused, while `clips` [7, 8] leaves none.
      each_clip_everywhere(now, [&](const zadoziv::clip::Clip& c) {
        const auto src = audio_source(c);
        if (src && src->value == id && !clips.contains(c.id.value)) ++users;
      });
      if (users > 0)
        return fail(kId, fmt::format("`{}` is used by {} clip{} on the timeline; pass `with_clips: true` to remove "
                                     "them too",
                                     source_of(id)->name, users, users == 1 ? "" : "s"));
    }
  }

  std::set<std::uint64_t> removal = clips;
  each_clip_everywhere(now, [&](const zadoziv::clip::Clip& c) {
    const auto src = audio_source(c);
    if (src && sources.contains(src->value)) removal.insert(c.id.value);
  });
  const auto removed = [&](const zadoziv::clip::Clip& c) { return removal.contains(c.id.value); };

  session::Session& s = engine.session_mut();
  for (auto& t : s.tracks) {
    // Searched through the read-only track first, because `mut` unshares it; a track with nothing
    // to remove stays shared.
    const bool touched = std::any_of(t->playlists.begin(), t->playlists.end(), [&](const zadoziv::track::Playlist& p) {
      return std::any_of(p.clips.begin(), p.clips.end(), removed);
    });
    if (!touched) continue;
    for (auto& p : t.mut().playlists) std::erase_if(p.clips, removed);
  }
  if (!sources.empty()) {
    std::erase_if(s.sources.mut(), [&](const source::Source& x) { return sources.contains(x.id.value); });
    for (const std::uint64_t id : sources) s.pool.erase(ids::SourceId{id});
  }
  // Ids left in the selection would make the next `clear` without keys fail its existence check.
  std::erase_if(s.edit.selected_clips, [&](ids::ClipId id) { return removal.contains(id.value); });
  std::erase_if(s.edit.selected_sources, [&](ids::SourceId id) { return sources.contains(id.value); });
  json::Value out = json::Value::object();
  out["clips"] = removal.size();
  out["sources"] = sources.size();
  return out;
}

}  // namespace zadoziv::cmd::clip_list
