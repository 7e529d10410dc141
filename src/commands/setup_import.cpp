// "file.import_session_data": tracks copied from another session file with the audio their
// clips use.
//
// Both sessions count their ids from 1, so an id of the other session may name anything in
// this one. No imported record keeps one: sources, movies, tracks, clips and the clip group
// and loop ids all get fresh ids, taken past the other session's counter, and routes to
// busses are matched by bus name. A clip whose
// audio or movie the other session does not hold has nothing to point at and is left out
// (one engine message counts such clips).
//
// A source's file is read only where an open or a recovery would read it: a source the
// other session marks unsaved never had its audio saved, and a file an autosave's
// snapshot stamps must still be the stamped one (autosave::SourceChecks). Such a source
// is not imported, its clips are left out, and the message names each file and why, so
// that a file changed since the other session named it never brings in other audio.
//
// The other session and every audio file are read only through the file-access read
// check; one decode cache serves the whole command, so each file is decoded once.

#include "base/utf8.hpp"
#include "commands/params.hpp"
#include "commands/setup.hpp"
#include "engine/engine.hpp"
#include "files/access.hpp"
#include "files/recovery.hpp"
#include "files/source.hpp"
#include "io/file_access.hpp"
#include "model/session.hpp"
#include "model/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

namespace zadoziv::cmd::setup {

namespace {

using Value = json::Value;
constexpr std::string_view kId = "file.import_session_data";

using IdMap = std::map<std::uint64_t, std::uint64_t>;
constexpr std::uint64_t kFollowLimit = std::uint64_t{1} << 62;

// Fresh ids from the open session's counter; an exhausted counter ends the command.
struct Ids {
  std::uint64_t& next;
  std::expected<std::uint64_t, EngineError> take() {
    auto id = ids::allocate(next);
    if (!id) return std::unexpected(EngineError::io(id.error().to_string()));
    return *id;
  }
  // The fresh id that stands for `old` (made on first use).
  std::expected<std::uint64_t, EngineError> mapped(IdMap& map, std::uint64_t old) {
    if (auto it = map.find(old); it != map.end()) return it->second;
    auto id = take();
    if (id) map.emplace(old, *id);
    return id;
  }
};

// A stored path: absolute as it is, else under the other session's folder.
std::filesystem::path resolve(const std::filesystem::path& folder, const std::string& stored) {
  if (stored.starts_with('/')) return std::filesystem::path(stored);
  return folder / stored;
}

// The source and movie ids the listed tracks use, each ascending and once.
void used_ids(std::span<const zadoziv::track::Track> tracks, std::set<std::uint64_t>& audio, std::set<std::uint64_t>& video) {
  for (const zadoziv::track::Track& t : tracks) {
    for (const zadoziv::track::Playlist& p : t.playlists)
      for (const zadoziv::clip::Clip& c : p.clips) {
        if (const auto* a = std::get_if<zadoziv::clip::AudioContent>(&c.content)) audio.insert(a->source.value);
        else if (const auto* v = std::get_if<zadoziv::clip::VideoContent>(&c.content)) video.insert(v->source.value);
      }
    if (t.instrument && t.instrument->sample) audio.insert(t.instrument->sample->value);
  }
}

// A route of the other session in the open one: a bus by its name (made when this
// session has no bus of that name), None when the other session has no such bus.
std::expected<mixer::Route, EngineError> remap_route(session::Session& s, const session::Session& other,
                                                     const mixer::Route& route) {
  if (route.kind() != mixer::Route::Kind::Bus) return route;
  auto bus = std::find_if(other.busses.begin(), other.busses.end(),
                          [&](const mixer::Bus& b) { return b.id == route.bus_id(); });
  if (bus == other.busses.end()) return mixer::Route::none();
  auto id = s.add_bus(bus->name, bus->format);
  if (!id) return std::unexpected(EngineError::io(id.error().to_string()));
  return mixer::Route::bus(*id);
}

// The other session that the parameters name, with the tracks to copy and the sources
// and movies they use (steps 1 to 3 of the command).
struct Other {
  std::filesystem::path folder;
  session::Session session;
  autosave::SourceChecks checks;
  std::vector<zadoziv::track::Track> tracks;
  std::set<std::uint64_t> audio_ids, video_ids;
};

std::expected<Other, EngineError> read_other(const Value& params) {
  // 1. The other session.
  const auto path = str_param(params, "path");
  if (!path || text::trim_space(*path).empty()) return fail(kId, "`path` required");
  const std::filesystem::path file{std::string(*path)};
  auto text = io::read_text(file);
  if (!text) return std::unexpected(text.error());
  auto parsed = session::Session::from_json(*text);
  if (!parsed) return std::unexpected(EngineError::io(fmt::format("{}: {}", *path, parsed.error().to_string())));
  Other o{.folder = file.parent_path(), .session = std::move(*parsed),
          .checks = autosave::SourceChecks::of_file(file, *text), .tracks = {}, .audio_ids = {}, .video_ids = {}};
  const session::Session& other = o.session;

  // 2. The tracks to copy.
  if (const Value* names = member(params, "tracks"); names && names->is_array()) {
    for (const Value& name : *names) {
      if (!name.is_string()) continue;
      const zadoziv::track::Track* t = other.track_by_name(name.get_ref<const std::string&>());
      if (!t) return fail(kId, fmt::format("`{}` has no track named `{}`", *path, name.get_ref<const std::string&>()));
      o.tracks.push_back(*t);
    }
  } else {
    for (const auto& t : other.tracks)
      if (t->kind != zadoziv::track::TrackKind::Master) o.tracks.push_back(*t);
  }
  if (o.tracks.empty()) return fail(kId, "nothing to import");

  // 3. The sources and movies their clips and instruments use.
  used_ids(o.tracks, o.audio_ids, o.video_ids);
  return o;
}

// The other session's source of id `old`, or null.
const source::Source* source_of(const Other& o, std::uint64_t old) {
  auto found = std::find_if(o.session.sources->begin(), o.session.sources->end(),
                            [&](const source::Source& src) { return src.id.value == old; });
  return found == o.session.sources->end() ? nullptr : &*found;
}

// Why the file `where` is not read as the source, known before it is read. Judged only
// when the file may be read at all (a stamp is checked by reading it); otherwise the
// decode refuses it as missing.
std::optional<std::string> refusal(const Other& o, const source::Source& src, const std::filesystem::path& where) {
  if (!file_access::check_read(where)) return std::nullopt;
  return o.checks.refusal(src, where);
}

}  // namespace

std::optional<io::SessionMedia> import_session_media(const Value& params, std::uint32_t rate) {
  auto o = read_other(params);
  if (!o) return std::nullopt;
  io::SessionMedia media{rate, {}};
  for (std::uint64_t old : o->audio_ids) {
    const source::Source* found = source_of(*o, old);
    if (!found) continue;
    const std::filesystem::path where = resolve(o->folder, found->path);
    if (refusal(*o, *found, where)) continue;
    media.audio.push_back(where.native());
  }
  return media;
}

Result import_session_data(Engine& engine, const Value& params) {
  auto read = read_other(params);
  if (!read) return std::unexpected(read.error());
  const auto path = str_param(params, "path");
  const session::Session& other = read->session;
  const std::filesystem::path& folder = read->folder;
  const autosave::SourceChecks& checks = read->checks;
  std::vector<zadoziv::track::Track>& list = read->tracks;
  const std::set<std::uint64_t>& audio_ids = read->audio_ids;
  const std::set<std::uint64_t>& video_ids = read->video_ids;

  // 4, 5. The sources, decoded at this session's rate through one cache.
  session::Session& s = engine.session_mut();
  const std::uint32_t rate = s.sample_rate.hz;
  // New ids start past every id the other session has used, so that an id it handed out
  // cannot turn up among the imported records (within reason: a counter close to its end
  // is not followed, so that it cannot exhaust this session's ids).
  if (other.next_id > 1 && other.next_id < kFollowLimit) ids::raise_past(s.next_id, other.next_id - 1);
  Ids fresh{s.next_id};
  IdMap source_map, video_map;
  io::DecodeCache cache;
  Value missing = Value::array();
  std::vector<std::string> not_read;  // "{path} ({why})"
  std::vector<std::string> cut_short;  // "{path}: {io::shortfall}": imported with what the file holds
  std::int64_t added = 0;
  for (std::uint64_t old : audio_ids) {
    const source::Source* found = source_of(*read, old);
    if (!found) continue;
    const std::filesystem::path where = resolve(folder, found->path);
    std::optional<std::string> why = refusal(*read, *found, where);
    auto audio = why ? io::DecodeOutcome(std::unexpected(*why)) : io::decode_file(cache, where.native(), rate);
    if (!why && audio) why = checks.after_read(*found, **audio);
    if (why) {
      not_read.push_back(fmt::format("{} ({})", io::display(where), *why));
      continue;
    }
    auto id = fresh.take();
    if (!id) return std::unexpected(id.error());
    source::Source record;
    record.id = ids::SourceId(*id);
    record.name = found->name;
    record.path = io::display(where);
    record.channels = found->channels;
    record.time_reference = found->time_reference;
    record.format = found->format;
    if (audio) {
      if (auto cut = io::shortfall(**audio, io::record_frames(*found, rate)))
        cut_short.push_back(fmt::format("{}: {}", io::display(where), *cut));
      record.frames = (*audio)->frames();
      record.sample_rate = rate;
      record.unsaved = true;
      s.pool.insert(record.id, std::move(*audio));
    } else {
      record.frames = found->frames;
      record.sample_rate = found->sample_rate;
      // Still unsaved when the other session had it so: its file is never read as this
      // source unchecked.
      record.unsaved = found->unsaved;
      missing.push_back(record.path);
    }
    source_map.emplace(old, *id);
    s.sources.mut().push_back(std::move(record));
    ++added;
  }
  // The movies of imported video clips come along as new records, found as audio is.
  for (std::uint64_t old : video_ids) {
    auto found = std::find_if(other.videos.begin(), other.videos.end(),
                              [&](const source::VideoSource& v) { return v.id.value == old; });
    if (found == other.videos.end()) continue;
    auto id = fresh.take();
    if (!id) return std::unexpected(id.error());
    source::VideoSource movie = *found;
    movie.id = ids::SourceId(*id);
    movie.path = io::display(resolve(folder, found->path));
    video_map.emplace(old, *id);
    s.videos.push_back(std::move(movie));
  }

  // 6. The tracks.
  IdMap group_map, loop_map;
  std::size_t left_out = 0;
  Value new_tracks = Value::array();
  std::vector<ids::TrackId> selected;
  for (zadoziv::track::Track& t : list) {
    auto id = fresh.take();
    if (!id) return std::unexpected(id.error());
    t.id = ids::TrackId(*id);
    t.name = s.unique_track_name(t.name);
    for (zadoziv::track::Playlist& p : t.playlists) {
      std::vector<zadoziv::clip::Clip> kept;
      kept.reserve(p.clips.size());
      for (zadoziv::clip::Clip& c : p.clips) {
        if (auto* a = std::get_if<zadoziv::clip::AudioContent>(&c.content)) {
          auto it = source_map.find(a->source.value);
          if (it == source_map.end()) {
            ++left_out;
            continue;
          }
          a->source = ids::SourceId(it->second);
        } else if (auto* v = std::get_if<zadoziv::clip::VideoContent>(&c.content)) {
          auto it = video_map.find(v->source.value);
          if (it == video_map.end()) {
            ++left_out;
            continue;
          }
          v->source = ids::SourceId(it->second);
        }
        auto clip_id = fresh.take();
        if (!clip_id) return std::unexpected(clip_id.error());
        c.id = ids::ClipId(*clip_id);
        for (auto [field, map] : {std::pair{&c.group, &group_map}, std::pair{&c.loop_id, &loop_map}}) {
          if (!*field) continue;
          auto group = fresh.mapped(*map, **field);
          if (!group) return std::unexpected(group.error());
          *field = *group;
        }
        kept.push_back(std::move(c));
      }
      p.clips = std::move(kept);
    }
    t.mixer.vca.reset();
    t.folder.reset();
    if (t.instrument && t.instrument->sample) {
      auto it = source_map.find(t.instrument->sample->value);
      if (it == source_map.end()) t.instrument->sample.reset();
      else t.instrument->sample = ids::SourceId(it->second);
    }
    for (mixer::Route* route : {&t.mixer.input, &t.mixer.output}) {
      auto r = remap_route(s, other, *route);
      if (!r) return std::unexpected(r.error());
      *route = std::move(*r);
    }
    for (auto& slot : t.mixer.sends) {
      if (!slot) continue;
      auto r = remap_route(s, other, slot->target);
      if (!r) return std::unexpected(r.error());
      slot->target = std::move(*r);
    }
    auto master = std::find_if(s.tracks.begin(), s.tracks.end(),
                               [](const Cow<zadoziv::track::Track>& x) { return x->kind == zadoziv::track::TrackKind::Master; });
    new_tracks.push_back(t.id.value);
    selected.push_back(t.id);
    s.tracks.insert(master, Cow<zadoziv::track::Track>(std::move(t)));
  }

  // 7. The new tracks become the selection.
  s.edit.selected_tracks = std::move(selected);
  std::string note;
  if (left_out > 0)
    note = fmt::format("{} imported clips were left out: `{}` holds no audio or movie for them", left_out, *path);
  if (!not_read.empty()) note += fmt::format("{}audio not read: {}", note.empty() ? "" : "; ", fmt::join(not_read, ", "));
  if (!cut_short.empty()) note += fmt::format("{}audio cut short: {}", note.empty() ? "" : "; ", fmt::join(cut_short, ", "));
  if (!note.empty()) engine.message(note);
  Value out = Value::object();
  out["tracks"] = std::move(new_tracks);
  out["sources"] = added;
  out["missing"] = std::move(missing);
  out["not_read"] = not_read;
  out["cut_short"] = cut_short;
  return out;
}

}  // namespace zadoziv::cmd::setup
