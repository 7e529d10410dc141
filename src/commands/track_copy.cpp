// Duplicating, deleting, splitting into mono and changing the width of tracks.

#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "commands/track.hpp"
#include "commands/track_detail.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace zadoziv::cmd {

}  // namespace zadoziv::cmd

namespace zadoziv::cmd::track {

using json::Value;

// Each copy goes right after its source and takes over whatever the steps below don't change, such
// as the folder link and the output route. Duplicating A and B from the order A, B gives A, A.dup,
// B, B.dup if those names are free. `playlists`, `automation`, `inserts` and `sends` default to
// true, and passing false leaves that part out of the copy.
Result duplicate(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.duplicate";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const bool playlists = bool_or(params, "playlists", true);
  const bool automation = bool_or(params, "automation", true);
  const bool inserts = bool_or(params, "inserts", true);
  const bool sends = bool_or(params, "sends", true);

  session::Session& s = engine.session_mut();
  std::vector<ids::TrackId> copies;
  for (ids::TrackId target : *targets) {
    // Looked up again for each target, because every inserted copy shifts the tracks behind it by
    // one.
    const auto at = s.track_index(target);
    if (!at) continue;
    zadoziv::track::Track copy = *s.tracks[*at];
    auto new_id = ids::allocate_as<ids::TrackId>(s.next_id);
    if (!new_id) return fail(id, new_id.error().to_string());
    copy.id = *new_id;
    copy.name = s.unique_track_name(fmt::format("{}.dup", copy.name));
    handler_util::copy_track_settings(s.edit, target, *new_id);
    for (zadoziv::track::Playlist& p : copy.playlists) {
      // Only the clips are dropped. The playlists themselves stay, so the copied active playlist
      // index still points at an entry.
      if (!playlists) {
        p.clips.clear();
        continue;
      }
      for (zadoziv::clip::Clip& c : p.clips) {
        auto clip_id = ids::allocate_as<ids::ClipId>(s.next_id);
        if (!clip_id) return fail(id, clip_id.error().to_string());
        // Clip settings are kept under the clip id, so they are copied to the new id while `c.id`
        // still holds the old one.
        handler_util::copy_clip_settings(s.edit, c.id, *clip_id);
        c.id = *clip_id;
      }
    }
    if (!automation) copy.automation.clear();
    // Slots are emptied rather than removed, so the copy keeps the same number of insert slots as
    // its source.
    if (!inserts) std::fill(copy.mixer.inserts.begin(), copy.mixer.inserts.end(), std::nullopt);
    if (!sends) std::fill(copy.mixer.sends.begin(), copy.mixer.sends.end(), std::nullopt);
    s.tracks.insert(s.tracks.begin() + static_cast<std::ptrdiff_t>(*at + 1), Cow<zadoziv::track::Track>(std::move(copy)));
    copies.push_back(*new_id);
  }
  // The copies replace the former selection.
  s.edit.selected_tracks = copies;
  return Value{{"tracks", detail::id_list(copies)}};
}

// Tracks that survive but sit in a deleted folder move up to their nearest surviving ancestor.
// With t in B in A, deleting B puts t in A, while deleting both A and B leaves t outside any
// folder.
Result delete_tracks(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "track.delete", params);
  if (!targets) return std::unexpected(targets.error());
  session::Session& s = engine.session_mut();
  std::vector<std::uint64_t> doomed;
  for (ids::TrackId t : *targets) doomed.push_back(t.value);
  // `deleted` uses a binary search, which needs this order.
  std::sort(doomed.begin(), doomed.end());
  const auto deleted = [&](ids::TrackId t) { return std::binary_search(doomed.begin(), doomed.end(), t.value); };

  // Repairs are worked out on the session as it is, then applied.
  struct Repair {
    std::size_t index;
    std::optional<ids::TrackId> parent;
    std::optional<ids::BusId> old_bus;
    std::optional<ids::BusId> new_bus;
  };
  const detail::Links links(s);
  const auto find = [&](ids::TrackId t) -> const zadoziv::track::Track* {
    const auto i = links.index(t);
    return i ? s.tracks[*i].operator->() : nullptr;
  };
  std::vector<Repair> repairs;
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    const zadoziv::track::Track& t = *s.tracks[i];
    // Only surviving tracks whose direct folder is deleted need a repair. Deeper descendants keep
    // their link, because their own folder survives.
    if (deleted(t.id) || !t.folder || !deleted(*t.folder)) continue;
    const zadoziv::track::Track* f = find(*t.folder);
    Repair r{i, std::nullopt, f ? folder_bus(*f) : std::nullopt, std::nullopt};
    const zadoziv::track::Track* up = f;
    // Climbs past deleted folders to the first surviving one. If the chain ends, names no track or
    // exceeds the depth limit, parent and new bus stay empty and the track ends up outside any
    // folder.
    for (int depth = 0; depth < detail::kMaxDepth && up && up->folder; ++depth) {
      const zadoziv::track::Track* next = find(*up->folder);
      if (!next) break;
      if (!deleted(next->id)) {
        r.parent = next->id;
        r.new_bus = folder_bus(*next);
        break;
      }
      up = next;
    }
    repairs.push_back(r);
  }
  for (const Repair& r : repairs) {
    zadoziv::track::Track& t = s.tracks[r.index].mut();
    t.folder = r.parent;
    // Only a track that fed the deleted folder's bus is rerouted, and any other output is left
    // alone. Without a surviving parent that has a bus, it goes to the main output.
    if (r.old_bus && t.mixer.output == mixer::Route::bus(*r.old_bus))
      t.mixer.output = r.new_bus ? mixer::Route::bus(*r.new_bus) : mixer::Route::main();
  }
  // Erasing comes after the repairs, since each repair holds an index into the undiminished track
  // list.
  std::erase_if(s.tracks, [&](const Cow<zadoziv::track::Track>& t) { return deleted(t->id); });
  std::erase_if(s.edit.selected_tracks, deleted);
  for (markers::Group& g : s.groups) std::erase_if(g.members, deleted);
  return Value{{"deleted", targets->size()}};
}

// Adds one mono track per channel, named after the source, and leaves the source in place. Targets
// that are not audio tracks or are already mono are skipped without an error. Only the active
// playlist is carried over.
Result split_mono(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.split_into_mono";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  session::Session& s = engine.session_mut();
  std::vector<ids::TrackId> made;
  for (ids::TrackId target : *targets) {
    const zadoziv::track::Track* found = s.track(target);
    if (!found || found->kind != zadoziv::track::TrackKind::Audio || found->format == mixer::ChannelFormat::Kind::Mono)
      continue;
    // Held by value: adding tracks may move the source in the list.
    const Cow<zadoziv::track::Track> source = s.tracks[*s.track_index(target)];
    const std::uint32_t channels = source->format.channel_count();
    const bool stereo = source->format == mixer::ChannelFormat::Kind::Stereo;
    const zadoziv::track::Playlist* active = source->active();
    for (std::uint32_t c = 0; c < channels; ++c) {
      // Stereo gives "L" and "R", other formats count from 1. The third channel of a wider track
      // has c = 2, so its name ends in ".3" while its comment says source_channel=2.
      const std::string suffix = stereo ? (c == 0 ? "L" : "R") : std::to_string(c + 1);
      auto tid = s.add_track(zadoziv::track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono,
                             fmt::format("{}.{}", source->name, suffix));
      if (!tid) return fail(id, tid.error().to_string());
      std::vector<zadoziv::clip::Clip> clips;
      if (active) {
        clips.reserve(active->clips.size());
        for (const zadoziv::clip::Clip& c0 : active->clips) {
          // Every mono track gets its own set of clips with fresh ids, so a stereo track with 4
          // clips yields 8 new ones.
          auto clip_id = ids::allocate_as<ids::ClipId>(s.next_id);
          if (!clip_id) return fail(id, clip_id.error().to_string());
          zadoziv::clip::Clip copy = c0;
          handler_util::copy_clip_settings(s.edit, c0.id, *clip_id);
          copy.id = *clip_id;
          copy.name = fmt::format("{}.{}", c0.name, suffix);
          clips.push_back(std::move(copy));
        }
      }
      // Looked up only after the track was added, as adding tracks may move the entries of the
      // list.
      zadoziv::track::Track& t = *detail::find_mut(s, *tid);
      t.mixer.pan = {c == 0 ? -1.0f : 1.0f};
      t.comments = fmt::format("source_channel={}", c);
      if (zadoziv::track::Playlist* p = t.active_mut()) p->clips = std::move(clips);
      made.push_back(*tid);
    }
  }
  return Value{{"tracks", detail::id_list(made)}};
}

Result change_width(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.change_width";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const auto text = str_param(params, "format");
  const auto format = text ? mixer::ChannelFormat::from_id(*text) : std::nullopt;
  // A missing format and an unknown one end in the same error, before the session is taken for
  // change.
  if (!format) return fail(id, "`format` required");
  session::Session& s = engine.session_mut();
  for (ids::TrackId t : *targets) {
    if (zadoziv::track::Track* track = detail::find_mut(s, t)) {
      track->format = *format;
      // The pan is reset to the default of the new format, so the former pan settings are lost.
      track->mixer.pan = mixer::Mixer::make(*format).pan;
    }
  }
  return Value{{"format", json::to_value(*format)}};
}

}  // namespace zadoziv::cmd::track
