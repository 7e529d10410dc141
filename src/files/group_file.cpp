/*
 * Turns chosen clips into a JSON document with float WAV files beside it, and turns such a
 * document back into clips, tracks and sources. Export gathers clips into lanes by track, moves
 * them so that the earliest starts at 0, writes the audio and then the JSON that refers to it.
 * Import parses and checks the document, decodes all its audio before building anything, then
 * edits a copy of the session that replaces the engine's at the end. Source ids tie the two halves
 * together: clips and the audio table carry the old ids, which import maps through the decoded
 * buffers to new ones.
 */
#include "files/group_file.hpp"

#include "audio-io/decode.hpp"
#include "audio-io/encode.hpp"
#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "files/access.hpp"
#include "files/name.hpp"
#include "files/source.hpp"
#include "model/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zadoziv::clip_group_file {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExportId = "file.export_clip_groups";
constexpr std::string_view kImportId = "file.import_clip_groups";

EngineError bad_import(std::string_view message) { return EngineError::bad_params(kImportId, message); }

std::span<const std::uint8_t> bytes_of(std::string_view t) {
  return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
}

// Whether `path` lies inside `folder`, compared component by component.
bool inside(const fs::path& path, const fs::path& folder) {
  // Compares text only and does not interpret "..", which is why import also rejects ".." and
  // repeats the test on resolved paths. Going by whole components keeps "a/bc" out of "a/b". A
  // path equal to the folder counts as inside.
  auto p = path.begin();
  for (const auto& c : folder) {
    // A folder written with a trailing slash ends in an empty component, which would otherwise
    // match nothing in `path`.
    if (c.empty()) continue;
    if (p == path.end() || *p != c) return false;
    ++p;
  }
  return true;
}

}  // namespace

json::Status read(const json::Node& v, GroupFile& out) {
  // The count given here equals the number of fields read below, and the names must match those in
  // write, so a new field means changing both functions.
  json::RecordReader r(v, "GroupFile", 6);
  r.req("format", out.format)
      .req("version", out.version)
      .req("sample_rate", out.sample_rate)
      .req("length", out.length)
      .req("lanes", out.lanes)
      .req("audio", out.audio);
  return r.status();
}

void write(json::Writer& w, const GroupFile& g) {
  w.begin_object();
  w.field("format", g.format);
  w.field("version", g.version);
  w.field("sample_rate", g.sample_rate);
  w.field("length", g.length);
  w.field("lanes", g.lanes);
  w.field("audio", g.audio);
  w.end_object();
}

json::Result<GroupFile> parse(std::string_view text) { return json::from_text<GroupFile>(text); }

std::expected<std::uint64_t, EngineError> export_clips(const Engine& engine, const std::vector<ids::ClipId>& ids,
                                                        const fs::path& path) {
  const auto& s = engine.session();
  fs::path target = path;
  // Appends to the name itself, so "loops" becomes "loops.tbgrp" while "loops.json" stays as it
  // is.
  if (io::extension(target.filename().native()).empty()) target += ".tbgrp";
  if (auto c = file_access::check_write(target); !c) return std::unexpected(EngineError::io(c.error()));

  // Lanes by track index, clips in the order of the id list.
  std::map<std::size_t, std::vector<clip::Clip>> lanes;
  std::uint64_t found = 0;
  for (auto id : ids) {
    for (std::size_t ti = 0; ti < s.tracks.size(); ++ti) {
      const auto* p = s.tracks[ti]->active();
      if (!p) continue;
      auto it = std::find_if(p->clips.begin(), p->clips.end(), [&](const clip::Clip& c) { return c.id == id; });
      if (it == p->clips.end()) continue;
      // Lanes hold copies, so later changes to the start leave the session alone. An id repeated
      // in the list adds its clip again and is counted again.
      lanes[ti].push_back(*it);
      ++found;
      break;
    }
  }
  if (found == 0) return std::unexpected(EngineError::bad_params(kExportId, "no clips to export"));
  // Both limits start at the far extremes so that the first clip sets them, and the check above
  // ensures there is one. Clips at 1000 with length 500 and at 3000 with length 2000 give origin
  // 1000, end 5000 and a group length of 4000.
  std::int64_t origin = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  for (const auto& [ti, clips] : lanes)
    for (const auto& c : clips) {
      origin = std::min(origin, c.start);
      end = std::max(end, num::sat_add(c.start, c.length));
    }

  const std::string file_name = target.filename().native();
  const std::string stem = io::file_stem(file_name);
  // The group name becomes part of the audio paths inside the JSON text, so a stem that is not
  // valid UTF-8 is replaced by a fixed name.
  const std::string group = file_name.empty() || !utf8::valid(stem) ? std::string("Clip Group") : io::sanitize_name(stem);
  const std::string folder_name = group + " Audio";
  const fs::path folder = target.parent_path() / folder_name;

  GroupFile g{.format = std::string(kFormat), .version = 1, .sample_rate = s.sample_rate.hz,
              .length = num::sat_sub(end, origin), .lanes = {}, .audio = {}};
  // The map runs in track order and holds only tracks that gave a clip, so gaps close up: clips
  // from tracks 2 and 5 become lanes 0 and 1.
  for (auto& [ti, clips] : lanes) {
    auto& lane = g.lanes.emplace_back();
    for (auto c : clips) {
      c.start = num::sat_sub(c.start, origin);
      // The audio table also records which sources are done, so several clips of one source share
      // a single WAV.
      if (const auto* a = std::get_if<clip::AudioContent>(&c.content); a && !g.audio.contains(a->source.value)) {
        const auto src = std::find_if(s.sources->begin(), s.sources->end(),
                                      [&](const source::Source& x) { return x.id == a->source; });
        const auto audio = s.pool.get(a->source);
        // When the source or its audio cannot be found, the clip is still written but gets no
        // audio entry, and import will leave that clip out.
        if (src != s.sources->end() && audio) {
          // Created only once there is audio to write, so a group of MIDI clips alone makes no
          // folder.
          if (auto st = io::make_dir(folder); !st) return std::unexpected(st.error());
          auto pieces = FloatWavPieces::make(audio->channels(), audio->sample_rate());
          if (!pieces) return std::unexpected(EngineError::io(pieces.error().to_string()));
          // The source id keeps sources with equal names apart, as in "Loop_7.wav" and
          // "Loop_12.wav".
          const std::string file = fmt::format("{}_{}.wav", io::sanitize_name(src->name), src->id.value);
          FloatWavPieces::Buffers buffers;
          const auto write = [&](const io::sys::PieceSink& put) { return pieces->write(buffers, put); };
          if (auto st = io::write_file(folder / file, write); !st) return std::unexpected(st.error());
          // Stored relative to the JSON file, so the file and its folder can be moved together.
          g.audio.emplace(a->source.value, folder_name + "/" + file);
        }
      }
      lane.push_back(std::move(c));
    }
  }
  std::string text;
  json::Writer w(text);
  write(w, g);
  // Comes last, so a failure while writing audio returns before the JSON is written.
  if (auto st = io::write_file(target, bytes_of(text)); !st) return std::unexpected(st.error());
  return found;
}

std::expected<std::vector<ids::ClipId>, EngineError> import(Engine& engine, const fs::path& path,
                                                             std::optional<ids::TrackId> target, std::int64_t at) {
  auto text = io::read_text(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse(*text);
  if (!parsed) return std::unexpected(bad_import(fmt::format("not a clip group file: {}", parsed.error().to_string())));
  GroupFile& g = *parsed;
  if (g.format != kFormat) return std::unexpected(bad_import("not a Dazuvoda Ridoz clip group file"));
  std::size_t count = 0;
  // An empty lane counts as one entry because it can still add a track; without this, a file of
  // nothing but empty lanes would pass the limit at any size.
  for (const auto& lane : g.lanes) count += std::max<std::size_t>(lane.size(), 1);
  if (count > kMaxEntries || g.audio.size() > kMaxEntries)
    return std::unexpected(bad_import("clip group file has too many clips"));

  const fs::path folder = path.parent_path();
  // A bare file name has an empty parent, which stands for the current directory. A failure to
  // resolve it matters only in the loop below, so a group without audio does not depend on it.
  const auto real_folder = file_access::resolve(folder.empty() ? fs::path(".") : folder);
  struct Decoded {
    std::string entry;
    buffer::AudioBuffer audio;
  };
  std::vector<Decoded> decoded;
  std::map<std::string, std::size_t> by_key;           // canonical path -> index into decoded
  std::map<std::uint64_t, std::size_t> index_of;       // old source id -> index into decoded
  const std::uint32_t rate = engine.session().sample_rate.hz;
  for (const auto& [id, entry] : g.audio) {
    const fs::path full = folder / entry;
    const auto escapes = [&] { return bad_import(fmt::format("audio path escapes the group folder: {}", entry)); };
    // Joining an absolute path to a folder discards the folder, so absolute entries are turned
    // away by their own test.
    if (entry.find("..") != std::string::npos || fs::path(entry).is_absolute() || !inside(full, folder))
      return std::unexpected(escapes());
    // Resolved, the file must still lie in the resolved folder: a link cannot lead out.
    const auto real = file_access::resolve(full);
    if (!real_folder || !real || !inside(*real, *real_folder)) return std::unexpected(escapes());
    const std::string key = io::file_key(full).native();
    // Entries that lead to the same file are decoded once, and their old ids then share one new
    // source.
    if (auto it = by_key.find(key); it != by_key.end()) {
      index_of[id] = it->second;
      continue;
    }
    auto bytes = io::read_file(full);
    if (!bytes) return std::unexpected(bytes.error());
    auto d = decode(*bytes, std::string_view("wav"));
    if (!d) return std::unexpected(EngineError::io(fmt::format("{}: {}", entry, d.error().to_string())));
    // Brings the audio to the session's rate here, while clip positions are scaled separately by
    // `ratio` further down.
    auto converted = io::at_rate(std::move(d->buffer), rate, std::uint64_t{1} << 30);
    if (!converted) return std::unexpected(EngineError::io(fmt::format("{}: too large to import", entry)));
    by_key.emplace(key, decoded.size());
    index_of[id] = decoded.size();
    decoded.push_back(Decoded{entry, std::move(*converted)});
  }

  // The session changes only once every step has succeeded: built on a copy, kept at the end.
  session::Session s = engine.session();
  // Runs parallel to `decoded`: the source made from decoded[i] is new_ids[i], so the indexes in
  // `index_of` serve both.
  std::vector<ids::SourceId> new_ids;
  for (auto& d : decoded) {
    const std::string last = fs::path(d.entry).filename().native();
    const std::string name = last.empty() || !utf8::valid(last) ? std::string("clip group") : last;
    auto id = io::add_source(s, name, std::move(d.audio), std::nullopt, FileFormat::Wav);
    if (!id) return std::unexpected(EngineError::io(id.error()));
    new_ids.push_back(*id);
  }
  // Scales clip times from the group's rate to the session's: from 48000 to 96000 the ratio is 2,
  // and a start of 1000 becomes 2000. A stored rate of 0 is taken as 1 to avoid dividing by zero.
  const double ratio = double(s.sample_rate.hz) / double(g.sample_rate == 0 ? 1 : g.sample_rate);
  auto group = ids::allocate(s.next_id);
  if (!group) return std::unexpected(EngineError::io(group.error().to_string()));
  std::optional<std::size_t> base;
  // A target that is not in the session leaves `base` empty, the same as giving no target, and
  // each lane then gets a new track.
  if (target) base = s.track_index(*target);

  std::vector<ids::ClipId> placed;
  for (std::size_t k = 0; k < g.lanes.size(); ++k) {
    auto& lane = g.lanes[k];
    std::optional<ids::TrackId> track;
    // With the target at index 3 in a session of five tracks, lanes 0 and 1 use tracks 3 and 4,
    // and lane 2 needs a new one.
    if (base && *base + k < s.tracks.size()) {
      track = s.tracks[*base + k]->id;
    } else {
      // One audio clip is enough to make the new track an audio track; otherwise, even for an
      // empty lane, it is a MIDI track.
      const bool audio = std::any_of(lane.begin(), lane.end(),
                                     [](const clip::Clip& c) { return std::holds_alternative<clip::AudioContent>(c.content); });
      std::uint32_t channels = 2;
      for (const auto& c : lane) {
        const auto* a = std::get_if<clip::AudioContent>(&c.content);
        // The first clip whose audio came with the file decides the width: one channel gives mono,
        // more give stereo, and stereo also stands when no clip qualifies.
        if (!a || !index_of.contains(a->source.value)) continue;
        const auto pooled = s.pool.get(new_ids[index_of[a->source.value]]);
        if (!pooled) continue;
        channels = pooled->channel_count() == 1 ? 1 : 2;
        break;
      }
      auto added = s.add_track(audio ? track::TrackKind::Audio : track::TrackKind::Midi,
                               mixer::ChannelFormat::for_channels(audio ? channels : 1), "Clip Group");
      if (!added) return std::unexpected(EngineError::io(added.error().to_string()));
      track = *added;
    }
    for (auto& c : lane) {
      if (auto* a = std::get_if<clip::AudioContent>(&c.content)) {
        auto it = index_of.find(a->source.value);
        // Without decoded audio the clip is dropped before it gets an id, so it does not appear in
        // the answer either.
        if (it == index_of.end()) continue;
        a->source = new_ids[it->second];
        a->offset = num::round_i64(double(a->offset) * ratio);
      } else if (std::holds_alternative<clip::VideoContent>(c.content)) {
        continue;  // the file carries no movie for it
      }
      auto id = ids::allocate_as<ids::ClipId>(s.next_id);
      if (!id) return std::unexpected(EngineError::io(id.error().to_string()));
      c.id = *id;
      // A negative start in the file is raised to 0, so clips are not placed before `at`, and the
      // sum saturates instead of overflowing.
      c.start = num::sat_add(at, num::round_i64(double(std::max<std::int64_t>(c.start, 0)) * ratio));
      c.length = num::round_i64(double(c.length) * ratio);
      c.group = *group;
      // Runs after the scaling, so it works on the final start, length and offset.
      c.sanitize();
      // The id must be noted before the clip is moved away on the next line.
      placed.push_back(c.id);
      (void)edit::place_clip(s, *track, std::move(c));
    }
  }
  // The one place where the engine's session is written; each earlier return just discards the
  // copy.
  engine.session_mut() = std::move(s);
  return placed;
}

}  // namespace zadoziv::clip_group_file
