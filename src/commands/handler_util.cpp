/*
 * Keeps small settings in a session's edit state and does clip work that command handlers share.
 * An on/off flag is an entry in `flags`, a text is a "key=value" entry in that same set, and a
 * number sits in `values` under a dotted key that often holds a clip or track id. Elastic records,
 * playlist targets and the copying of settings find their data by those spellings, so a key
 * changed in one place must change in all. render_stretched turns a clip's audio into a new source
 * block by block, and render_work sizes up a command beforehand without changing the session.
 */
#include "commands/handler_util.hpp"

#include "base/numeric.hpp"
#include "base/work.hpp"
#include "commands/edit_special.hpp"
#include "commands/file.hpp"
#include "commands/numbers.hpp"
#include "commands/params.hpp"
#include "dsp/offline.hpp"
#include "dsp/resample.hpp"
#include "dsp/stretch.hpp"
#include "engine/engine.hpp"
#include "files/render.hpp"
#include "files/save.hpp"
#include "files/source.hpp"
#include "mix/instances.hpp"
#include "model/session.hpp"
#include "model/text.hpp"
#include "base/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zadoziv::cmd::handler_util {

namespace {

// Counted in characters, not bytes; set_text cuts longer texts to it.
constexpr std::size_t kTextLimit = 200;
// The gains in dB that set_clip_env allows for a point.
constexpr float kEnvMin = -144.0f;
constexpr float kEnvMax = 36.0f;

json::Value flag_answer(std::string_view flag, bool value) {
  json::Value out = json::Value::object();
  out["flag"] = std::string(flag);
  out["value"] = value;
  return out;
}

// Setting a flag that is on, or clearing one that is off, changes nothing.
void set_flag(session::EditState& edit, std::string_view flag, bool on) {
  if (on) {
    edit.flags.emplace(flag);
  } else if (auto it = edit.flags.find(flag); it != edit.flags.end()) {
    edit.flags.erase(it);
  }
}

// The equals sign ends the key, so a search for "title" does not also find the entries of
// "title2".
std::string option_prefix(std::string_view key) {
  std::string p(key);
  p += '=';
  return p;
}

// The first `limit` characters of UTF-8 text (a character starts at every byte that is no
// continuation byte).
std::string_view first_chars(std::string_view s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut waits for the start of the next character, so the last one kept has all its bytes:
      // with a limit of 1, a two-byte letter followed by "a" gives two bytes.
      if (chars == limit) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

}  // namespace

// A boolean "value" sets the flag outright; without one, or with a value of another type, the flag
// flips.
json::Value toggle_flag(Engine& engine, const json::Value& params, std::string_view flag) {
  session::EditState& edit = engine.session_mut().edit;
  bool value = !edit.flag(flag);
  if (params.is_object()) {
    if (auto it = params.find("value"); it != params.end() && it->is_boolean()) value = it->get<bool>();
  }
  set_flag(edit, flag, value);
  return flag_answer(flag, value);
}

// The group is cleared before the flag is set, so the flag may itself belong to the group; the
// other way round it would end up off.
json::Value exclusive_flag(Engine& engine, std::string_view flag, std::span<const std::string_view> group) {
  session::EditState& edit = engine.session_mut().edit;
  for (auto name : group) set_flag(edit, name, false);
  set_flag(edit, flag, true);
  return flag_answer(flag, true);
}

json::Value set_flags(Engine& engine, std::span<const std::string_view> names, bool value) {
  session::EditState& edit = engine.session_mut().edit;
  json::Value list = json::Value::array();
  for (auto name : names) {
    set_flag(edit, name, value);
    list.push_back(std::string(name));
  }
  json::Value out = json::Value::object();
  out["flags"] = std::move(list);
  out["value"] = value;
  return out;
}

// False means that nothing was stored: the key is missing or does not hold a finite number. A
// number out of range is not refused but clamped, so 40 with a maximum of 16 stores 16 and answers
// true.
bool store_value(session::EditState& edit, const json::Value& params, std::string_view param_key,
                 std::string_view option, double minimum, double maximum) {
  if (!params.is_object()) return false;
  auto it = params.find(param_key);
  if (it == params.end() || !it->is_number()) return false;
  double x = 0;
  // Unsigned has to be asked first, because is_number_integer is true for unsigned numbers too and
  // the largest of them do not fit a signed one.
  if (it->is_number_unsigned()) x = static_cast<double>(it->get<std::uint64_t>());
  else if (it->is_number_integer()) x = static_cast<double>(it->get<std::int64_t>());
  else x = it->get<double>();
  // Tested before the clamp, which would let a NaN through.
  if (!std::isfinite(x)) return false;
  edit.values.insert_or_assign(std::string(option), std::clamp(x, minimum, maximum));
  return true;
}

// The entries are sorted, and whatever begins with the prefix sorts at or after it, so the first
// entry from the lower bound is the match or there is none. The entry "title=Song" answers "Song"
// for the key "title".
std::optional<std::string> text(const session::EditState& edit, std::string_view key) {
  const std::string prefix = option_prefix(key);
  auto it = edit.flags.lower_bound(prefix);
  if (it != edit.flags.end() && it->starts_with(prefix)) return it->substr(prefix.size());
  return std::nullopt;
}

// Old entries go first, so a key has at most one text, and a missing or blank value simply clears
// it. The value must not point into an entry of the same key, as that is erased before the value
// is read; text() answers a copy and can be passed back.
void set_text(session::EditState& edit, std::string_view key, std::optional<std::string_view> value) {
  const std::string prefix = option_prefix(key);
  for (auto it = edit.flags.lower_bound(prefix); it != edit.flags.end() && it->starts_with(prefix);)
    it = edit.flags.erase(it);
  if (!value) return;
  const std::string_view trimmed = text::trim_space(*value);
  if (trimmed.empty()) return;
  edit.flags.insert(prefix + std::string(first_chars(trimmed, kTextLimit)));
}

json::Value values_with_prefix(const session::EditState& edit, std::string_view prefix) {
  json::Value out = json::Value::object();
  // The keys are sorted, so those with the prefix lie together and the walk ends at the first one
  // without it. The names answered have the prefix taken off.
  for (auto it = edit.values.lower_bound(prefix); it != edit.values.end() && it->first.starts_with(prefix); ++it) {
    const std::string name = it->first.substr(prefix.size());
    out[name] = std::isfinite(it->second) ? json::Value(it->second) : json::Value(nullptr);
  }
  return out;
}

// The playlist index stored as a number for the track, or none when it is missing, unusable or no
// longer points at a playlist the track has.
std::optional<std::uint64_t> target_playlist(const session::Session& session, ids::TrackId track) {
  const auto& values = session.edit.values;
  auto it = values.find("playlist.target." + ids::to_string(track));
  if (it == values.end()) return std::nullopt;
  const double v = it->second;
  if (!std::isfinite(v) || v < 0) return std::nullopt;  // -0.0 is not below 0
  const zadoziv::track::Track* t = session.track(track);
  if (!t) return std::nullopt;
  // The number is 2^64, the first double too large for the type; converting it or more is
  // undefined, so the index becomes the largest one and fails the next check. A fraction is
  // dropped, so 1.9 means playlist 1.
  const std::uint64_t index = v >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(v);
  if (index >= t->playlists.size()) return std::nullopt;
  return index;
}

// Takes the clip with this id out of the track's active playlist, if it is there, and then places
// the new one. When nothing is found to remove, the new clip is placed all the same.
edit::EditResult<void> replace_clip(session::Session& session, ids::TrackId track, ids::ClipId id, zadoziv::clip::Clip clip) {
  if (const auto i = session.track_index(track); i && session.tracks[*i]->active()) {
    const auto& clips = session.tracks[*i]->active()->clips;
    // Looks through the shared track first, so that mut(), which gives the session its own copy of
    // a shared track, is called only when there is a clip to remove.
    if (std::any_of(clips.begin(), clips.end(), [&](const zadoziv::clip::Clip& c) { return c.id == id; }))
      std::erase_if(session.tracks[*i].mut().active_mut()->clips, [&](const zadoziv::clip::Clip& c) { return c.id == id; });
  }
  return edit::place_clip(session, track, std::move(clip));
}

// Points outside 0 to the clip's length, both ends allowed, or without a finite gain are dropped.
// What remains is stored as an envelope only if it has at least two points that differ; otherwise
// it becomes the clip's plain gain, which is 0 dB when no point is left.
void set_clip_env(zadoziv::clip::Clip& clip, std::span<const zadoziv::clip::GainPoint> points) {
  std::vector<zadoziv::clip::GainPoint> kept;
  kept.reserve(points.size());
  for (const auto& p : points)
    if (p.at >= 0 && p.at <= clip.length && std::isfinite(p.db)) kept.push_back(p);
  // The stable sort keeps points at the same position in the order given, so the unique step after
  // it retains the first of them.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  kept.erase(std::unique(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.at == b.at; }),
             kept.end());
  // Clamped before the test for flatness: points of 40 and 50 dB both become 36 and are stored as
  // a plain gain of 36 dB.
  for (auto& p : kept) p.db = std::clamp(p.db, kEnvMin, kEnvMax);
  // clip_db adds the plain gain to the envelope, so it must be 0 while the envelope carries the
  // whole gain.
  clip.gain_db = 0.0f;
  // With no points the test is never run, so front() is not reached on an empty list.
  const bool flat = std::all_of(kept.begin(), kept.end(), [&](const auto& p) { return p.db == kept.front().db; });
  if (kept.size() >= 2 && !flat) {
    clip.gain_env = std::move(kept);
    return;
  }
  clip.gain_env.clear();
  if (!kept.empty()) clip.gain_db = kept.front().db;
}

// The clip's gain in dB at a position counted from the clip's start: the plain gain plus the
// envelope, which runs in straight lines between points and holds its end values outside them. The
// points must be sorted by position, as set_clip_env leaves them.
float clip_db(const zadoziv::clip::Clip& clip, std::int64_t position) {
  const auto& env = clip.gain_env;
  if (env.empty()) return clip.gain_db;
  if (env.size() == 1 || position <= env.front().at) return clip.gain_db + env.front().db;
  // With the line above, this leaves only positions after the first point and up to the last, so
  // the search below finds a point and that point has one before it.
  if (position > env.back().at) return clip.gain_db + env.back().db;
  // The first point at or after the position, and the one before it.
  auto next = std::lower_bound(env.begin(), env.end(), position, [](const auto& p, std::int64_t x) { return p.at < x; });
  const auto& p1 = *next;
  const auto& p0 = *(next - 1);
  if (p1.at <= p0.at) return clip.gain_db + p1.db;
  // With 0 dB at 0 and -6 dB at 100, position 25 gives t = 0.25 and so -1.5 dB, plus the plain
  // gain.
  const float t = static_cast<float>(position - p0.at) / static_cast<float>(p1.at - p0.at);
  return clip.gain_db + p0.db + t * (p1.db - p0.db);
}

// Renders the clip's audio to exactly `target` frames, adds it to the session as a new source and
// answers its id; the clip itself is not changed. None means there is no audio to stretch: the
// clip holds other content, or its source is not in the pool. Bad lengths, cancelling and failures
// to write are errors.
std::expected<std::optional<ids::SourceId>, EngineError> render_stretched(session::Session& session,
                                                                          std::string_view command_id,
                                                                          const zadoziv::clip::Clip& clip, std::int64_t target) {
  const auto* content = std::get_if<zadoziv::clip::AudioContent>(&clip.content);
  if (!content) return std::nullopt;
  const auto audio = session.pool.get(content->source);
  if (!audio) return std::nullopt;

  const std::uint32_t rate = session.sample_rate.hz;
  // One hour at the session's rate, or MAX_FRAMES if that is less: at 48000 Hz the hour is
  // 172800000 frames.
  const std::int64_t longest = std::min<std::int64_t>(num::round_i64(3600.0 * rate), dsp::offline::MAX_FRAMES);
  if (target < 1 || target > longest)
    return std::unexpected(EngineError::bad_params(
        command_id,
        fmt::format("the target length must be between 1 sample and {} s", double(longest) / double(rate))));

  const double stretch = std::isfinite(clip.stretch) && clip.stretch > 0.0 ? clip.stretch : 1.0;
  // Undoes the stretch the clip already has, so the material is stretched once from its original.
  // A clip of 96000 frames with stretch 2 holds 48000 frames of material, and a target of 72000
  // gives the ratio 1.5, not 0.75.
  const std::int64_t unstretched = std::max<std::int64_t>(num::round_i64(double(clip.length) / stretch), 1);
  const double ratio = double(target) / double(unstretched);
  if (!(ratio >= 0.1 && ratio <= 10.0))
    return std::unexpected(
        EngineError::bad_params(command_id, fmt::format("stretch ratio {:.3f} is outside 0.1..10", ratio)));

  // The clip's material (zero-padded where the source ends first) is read a block at a
  // time, from the cache's mapping where the source lives there, and the stretched
  // audio kept as it is made, so that neither is ever whole in memory.
  const std::size_t channels = audio->channel_count();
  // A negative offset reads from the start of the source.
  const auto from = static_cast<std::uint64_t>(std::max<std::int64_t>(content->offset, 0));
  const auto length = static_cast<std::uint64_t>(unstretched), frames = static_cast<std::uint64_t>(target);
  dsp::offline::StretchStream stretched(channels, length, ratio, static_cast<float>(rate));
  io::SourceSink sink;
  sink.start(channels, frames);
  std::uint64_t kept = 0;
  // Keeps at most the target's length of the output.
  const auto keep = [&](dsp::offline::Channels part) {
    // Since n is never more than what is missing, `kept` cannot pass `frames` and the subtraction
    // cannot wrap.
    const std::size_t n =
        part.empty() ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(part[0].size(), frames - kept));
    if (n == 0 || sink.problem()) return;
    for (auto& c : part) c.resize(n);
    kept += n;
    work::advance(n);
    (void)sink.push(part);  // a failure shows in problem()
  };
  std::vector<const float*> block(channels);
  std::vector<std::vector<float>> ends(channels);  // blocks where a channel ends
  const auto block_frames = static_cast<std::uint64_t>(io::kRenderBlock);
  for (std::uint64_t at = 0; at < length && !sink.problem(); at += block_frames) {
    // Asked once per block, so a cancel takes effect within one block's work.
    if (work::stopped()) return std::unexpected(EngineError::failed(std::string(io::kCancelled)));
    const auto n = static_cast<std::size_t>(std::min(block_frames, length - at));
    for (std::size_t c = 0; c < channels; ++c)
      block[c] = dsp::offline::padded_block(audio->channel(c), from + at, n, ends[c]);
    stretched.push(block, n);
    keep(stretched.take());
  }
  // The stretcher still holds audio after the last block; finish() hands over the rest.
  if (!sink.problem()) keep(stretched.finish());
  // Asked again before the source is added, so a cancelled render leaves the session as it was.
  if (work::stopped()) return std::unexpected(EngineError::failed(std::string(io::kCancelled)));
  if (sink.problem()) return std::unexpected(EngineError::failed(*sink.problem()));
  // The sink was started for exactly `frames` frames, so output that falls short is filled up with
  // silence.
  if (kept < frames) keep(dsp::offline::Channels(channels, std::vector<float>(frames - kept, 0.0f)));
  auto made = sink.finish(rate, std::nullopt);
  if (!made) return std::unexpected(EngineError::failed(made.error()));
  // Named with an extension, so that the clip's own name comes out whole.
  auto id = io::add_source(session, clip.name + "-TCE.wav", std::move(*made), std::nullopt, FileFormat::Wav);
  if (!id) return std::unexpected(EngineError::failed(id.error().to_string()));
  return *id;
}

// No ratio means 1, no change; others are held to 0.05 to 20, so 0 becomes 0.05.
double elastic_ratio(const json::Value& params) {
  return std::clamp(numbers::f64_param(params, "ratio").value_or(1.0), 0.05, 20.0);
}

// Tracks without an elastic setting and those set to "varispeed" need no rendered audio.
bool elastic_renders(const zadoziv::track::Track& track) { return track.elastic && *track.elastic != "varispeed"; }

// The source, offset and length stored for a clip under "elastic.{id}.", which let a later stretch
// start from that material and not from an earlier result. All three must be there and the source
// must still exist in the session.
std::optional<ElasticRecord> elastic_record(const session::Session& session, ids::ClipId id) {
  const auto& values = session.edit.values;
  const auto src = values.find(fmt::format("elastic.{}.src", id.value));
  const auto off = values.find(fmt::format("elastic.{}.off", id.value));
  const auto len = values.find(fmt::format("elastic.{}.len", id.value));
  if (src == values.end() || off == values.end() || len == values.end()) return std::nullopt;
  const double raw = src->second;
  std::uint64_t source = 0;
  // As a double this number is 2^64, so larger values are capped before a conversion that would be
  // undefined. NaN fails both comparisons and leaves the source id 0.
  if (raw >= 18446744073709551615.0) source = std::numeric_limits<std::uint64_t>::max();
  else if (raw > 0) source = static_cast<std::uint64_t>(raw);
  const auto& sources = *session.sources;
  if (std::none_of(sources.begin(), sources.end(), [&](const source::Source& x) { return x.id.value == source; }))
    return std::nullopt;
  return ElasticRecord{ids::SourceId{source}, num::trunc_i64(off->second),
                       std::max<std::int64_t>(num::trunc_i64(len->second), 1)};
}

namespace {

// The work with the building of its audio's peaks, which follows the render.
RenderWork with_peaks(RenderWork work) {
  // Peaks are counted in the same unit as the render, with kPeaksPerUnit samples adding one unit,
  // so a single total covers both.
  work.frames += work.samples / work::kPeaksPerUnit;
  return work;
}

}  // namespace

// Estimates a command's work from the same parameters, with names and wording to show. None means
// that there is nothing to announce: the command is not one of these, its parameters are refused,
// or it has to stay on the window's thread.
std::optional<RenderWork> render_work(const Engine& engine, std::string_view id, const json::Value& params) {
  const session::Session& s = engine.session();
  RenderWork work;
  // `frames` measures the effort and `samples` the audio made, so only the former grows with the
  // passes: a stereo clip of 48000 frames in two passes adds 96000 to each, in one pass 48000 and
  // 96000.
  const auto add = [&](std::string name, const zadoziv::track::Track& t, std::int64_t frames, std::uint64_t passes) {
    work.names.push_back(std::move(name));
    const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0));
    work.frames += n * passes;
    work.samples += n * std::max<std::uint32_t>(t.format.channel_count(), 1);
  };
  if (id == "edit.consolidate") {
    work.verb = "Consolidating";
    work.noun = "tracks";
    auto target = tracks_and_range(engine, id, params);
    if (!target || target->range.start >= target->range.end) return std::nullopt;
    for (const ids::TrackId tid : target->tracks)
      if (const zadoziv::track::Track* t = s.track(tid); t && t->kind == zadoziv::track::TrackKind::Audio)
        add(t->name, *t, num::sat_sub(target->range.end, std::max<std::int64_t>(target->range.start, 0)), 1);
    return with_peaks(std::move(work));
  }
  if (id == "session.save" || id == "session.save_as" || id == "session.save_copy") {
    // The audio a save writes into "Audio Files"; a save that is refused says so at once.
    std::optional<std::string> path;
    // Only a plain save falls back on the path the session already has; the other two need one
    // given.
    if (auto given = str_param(params, "path")) path = std::string(*given);
    else if (id == "session.save") path = engine.path();
    if (!path) return std::nullopt;
    const std::filesystem::path file = io::session_file(*path);
    if (!file::refuse_replacing(engine, id, file, params)) return std::nullopt;
    work.verb = "Saving";
    work.noun = "sessions";
    // A file name may hold bytes that are not UTF-8, so it is converted for showing.
    work.names.push_back(utf8::lossy(file.stem().native()));
    work.samples = io::audio_to_write(s, *path);
    // A save writes audio but renders none, so the samples alone measure it and no peaks are
    // added.
    work.frames = work.samples;
    return work;
  }
  if (id == "track.commit") {
    work.verb = "Committing";
    work.noun = "tracks";
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::nullopt;
    for (const ids::TrackId tid : *targets) {
      const zadoziv::track::Track* t = s.track(tid);
      const std::int64_t length = t ? io::commit_length(s, tid) : 0;
      // Also skips ids without a track, whose length was set to 0, so `t` is not null below.
      if (length <= 0) continue;
      // A plug-in hosted from outside is made on the window's thread only: a commit
      // through one stays there.
      const auto hosted = [](const auto& slot) { return slot && mix::is_hosted(slot->plugin); };
      // One hosted plug-in on any of the tracks answers none for the whole command, not just for
      // that track.
      if (hosted(t->instrument) || std::ranges::any_of(t->mixer.inserts, hosted)) return std::nullopt;
      add(t->name, *t, length, 1);
    }
    return with_peaks(std::move(work));
  }
  std::uint64_t passes = 1;
  work.verb = id == "dirizazoza.process" ? "Processing" : "Rendering";
  work.noun = "clips";
  if (id == "edit.tce_to_timeline") {
    // The clip stretched to the selection's length (the stretch counts its output).
    const auto target = edit_special::tce_target(engine, params);
    if (!target) return std::nullopt;
    add(target->clip.name, *s.track(target->track), target->length, 1);
    return with_peaks(std::move(work));
  }
  if (id == "clip.elastic_properties") {
    // The clips on tracks that render stretches, each to its material's length times the
    // ratio (the stretch counts its output).
    const double ratio = elastic_ratio(params);
    for (const ids::ClipId cid : clip_ids_param(engine, params)) {
      const auto found = s.find_clip(cid);
      if (!found || !elastic_renders(*s.track(found->track))) continue;
      const auto record = elastic_record(s, cid);
      // A clip with a record counts whatever it holds now, as the record names its audio.
      if (!record && !std::holds_alternative<zadoziv::clip::AudioContent>(found->clip->content)) continue;
      // The ratio applies to the recorded material: with 48000 frames recorded and a clip now
      // 96000 long, a ratio of 1.5 makes 72000, not 144000.
      const std::int64_t length = record ? record->length : found->clip->length;
      const std::int64_t target = std::max<std::int64_t>(num::round_i64(double(length) * ratio), 1);
      add(found->clip->name, *s.track(found->track), target, 1);
    }
    return with_peaks(std::move(work));
  }
  if (id == "dirizazoza.process") {
    const auto process = str_param(params, "process");
    // A generator with no clips named fills the range on each target audio track.
    if (process && *process == "signal_generator" && member(params, "clips") == nullptr &&
        member(params, "clip") == nullptr) {
      // (An empty range: the selected clips.)
      const auto range = range_param(engine, id, params);
      if (!range) return std::nullopt;
      if (range->start < range->end) {
        const auto targets = tracks_param(engine, id, params);
        if (!targets) return std::nullopt;
        work.verb = "Generating on";
        work.noun = "tracks";
        for (const ids::TrackId tid : *targets)
          if (const zadoziv::track::Track* t = s.track(tid); t && t->kind == zadoziv::track::TrackKind::Audio)
            add(t->name, *t, num::sat_sub(range->end, range->start), 1);
        return with_peaks(std::move(work));
      }
    }
    if (process && *process == "normalize") passes = 2;  // measured, then rendered
  } else if (id != "clip.gain_render" && id != "clip.effects_render" && id != "clip.remove_pitch_shift") {
    // The three commands named above go on to the count below, as does the processing of clips; no
    // other id has work to show.
    return std::nullopt;
  }
  // Ids without a clip and clips that hold no audio are left out, so the work may come back with
  // no names and no frames.
  for (const ids::ClipId cid : clip_ids_param(engine, params))
    if (const auto found = s.find_clip(cid); found && std::holds_alternative<zadoziv::clip::AudioContent>(found->clip->content))
      add(found->clip->name, *s.track(found->track), found->clip->length, passes);
  return with_peaks(std::move(work));
}

namespace {

// Copies the values under `prefix{from}{rest}` to `prefix{to}{rest}`; with `exact` the
// key is exactly the prefix and the id.
void copy_values(session::EditState& edit, std::string_view prefix, std::uint64_t from, std::uint64_t to,
                 std::string_view rest, bool exact) {
  // With `rest` as "." the id ends at the full stop, so copying from clip 1 does not pick up the
  // keys of clip 10.
  const std::string old_key = fmt::format("{}{}{}", prefix, from, rest);
  const std::string new_key = fmt::format("{}{}{}", prefix, to, rest);
  auto& values = edit.values;
  if (exact) {
    if (auto it = values.find(old_key); it != values.end()) values[new_key] = it->second;
    return;
  }
  // The matches are gathered first and stored afterwards, so the walk does not run over keys it
  // has just added. Values already under the new keys are overwritten, and others there stay.
  std::vector<std::pair<std::string, double>> found;
  for (auto it = values.lower_bound(old_key); it != values.end() && it->first.starts_with(old_key); ++it)
    found.emplace_back(new_key + it->first.substr(old_key.size()), it->second);
  for (auto& [key, value] : found) values[std::move(key)] = value;
}

// Only ever sets the flag: when `from` lacks it, a flag that `to` already has stays on.
void copy_flag(session::EditState& edit, std::string_view prefix, std::uint64_t from, std::uint64_t to) {
  if (edit.flag(fmt::format("{}{}", prefix, from))) edit.flags.insert(fmt::format("{}{}", prefix, to));
}

}  // namespace

// Settings are keyed by clip id, so a clip with a new id has none until they are copied here. The
// elastic values go along, which lets elastic_record find the same material for the copy.
void copy_clip_settings(session::EditState& edit, ids::ClipId from, ids::ClipId to) {
  if (from == to) return;
  edit::copy_clip_effects(edit, from, to);
  copy_values(edit, "elastic.", from.value, to.value, ".", false);
  // Nothing follows the id in these keys, so the match must be exact; as a prefix, "clip.bpm.1"
  // would also take in "clip.bpm.12".
  copy_values(edit, "clip.bpm.", from.value, to.value, "", true);
  copy_values(edit, "clip.len0.", from.value, to.value, "", true);
}

// The track's counterpart to copy_clip_settings. The playlist target is not copied, so
// target_playlist answers for the new track only once it has a value of its own.
void copy_track_settings(session::EditState& edit, ids::TrackId from, ids::TrackId to) {
  if (from == to) return;
  copy_values(edit, "rtp.", from.value, to.value, ".", false);
  copy_values(edit, "midi.offset.", from.value, to.value, "", true);
  copy_flag(edit, "object.", from.value, to.value);
}

}  // namespace zadoziv::cmd::handler_util
