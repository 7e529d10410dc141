// Renders of tracks and clips into new sources, silence stripping and transients.

#include "files/render.hpp"

#include "audio-io/buffer.hpp"
#include "base/numeric.hpp"
#include "base/try.hpp"
#include "base/work.hpp"
#include "dsp/normalize.hpp"
#include "dsp/transients.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "files/bounce.hpp"
#include "files/source.hpp"
#include "mix/clip_chain.hpp"
#include "mix/offline.hpp"
#include "model/session.hpp"
#include "model/source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zadoziv::io {

namespace {

using Channels = std::vector<std::vector<float>>;

// The added source, or the id counter's refusal. Sources are named by the file stem of
// the name given, so the name goes in with an extension to come out whole ("Gtr.cm"
// stays "Gtr.cm", "Lead 1.2_gain" keeps its ".2_gain").
std::expected<ids::SourceId, EngineError> add_render(session::Session& s, std::string_view name,
                                                     std::shared_ptr<const source::SourceAudio> audio) {
  auto id = add_source(s, fmt::format("{}.wav", name), std::move(audio), std::nullopt, FileFormat::Wav);
  if (!id) return std::unexpected(EngineError::failed(id.error().to_string()));
  return *id;
}

// The track's clips over the range as new audio, made a block at a time.
std::expected<std::shared_ptr<const source::SourceAudio>, EngineError> rendered_audio(const session::Session& s,
                                                                                      ids::TrackId track,
                                                                                      std::int64_t start,
                                                                                      std::int64_t end,
                                                                                      bool as_played = false) {
  // Runs render_kept forwards and without a shape, and turns its plain text reason into an
  // EngineError for callers that pass errors on with ZADOZIV_TRY.
  auto audio = render_kept(s, track, start, end, false, {}, as_played);
  if (!audio) return std::unexpected(EngineError::failed(audio.error()));
  return std::move(*audio);
}

// Hands a block on; the failure says why it could not be taken.
using Take = std::function<std::expected<void, std::string>(Channels&)>;

// A block handed to the sink.
std::expected<void, std::string> push_to(SourceSink& sink, const Channels& block) {
  // push tells only yes or no; the reason is kept in the sink, so it is asked for right after the
  // refusal, with a general text when the sink gives none.
  if (sink.push(block)) return {};
  return std::unexpected(sink.problem().value_or("the audio could not be kept"));
}

// Whether a clip the range reaches has clip effects, whose state runs from the range's
// start.
bool has_clip_fx(const session::Session& s, ids::TrackId track_id, std::int64_t start, std::int64_t end) {
  // A missing track, or one without an active playlist, counts as having no effects, so a
  // backwards walk of it takes the plain path.
  const track::Track* t = s.track(track_id);
  const track::Playlist* pl = t != nullptr ? t->active() : nullptr;
  if (pl == nullptr) return false;
  return std::any_of(pl->clips.begin(), pl->clips.end(), [&](const clip::Clip& c) {
    // Both ends are half-open: a clip that ends exactly at the range's start is not reached. The
    // saturating sum keeps the end of a clip far out on the timeline from wrapping to a negative
    // frame.
    return c.start < end && start < num::sat_add(c.start, c.length) && mix::clip_fx_params(s, c.id).has_value();
  });
}

// Declared ahead because the two walks call each other: walk_blocks hands a backwards range with
// effects to walk_back_through_cache, which calls it again with backwards false. That second call
// cannot come back here, so the nesting ends after one level.
std::expected<void, std::string> walk_blocks(const session::Session& s, ids::TrackId track_id, std::int64_t start,
                                             std::int64_t end, bool backwards, bool as_played, const Take& take);

// The range backwards where clip effects play in it: the effects run forwards from the
// range's start, so the range is rendered forwards into the audio cache (the render
// counts as the work) and handed out from there, block by block from its end, reversed.
std::expected<void, std::string> walk_back_through_cache(const session::Session& s, ids::TrackId track_id,
                                                         std::int64_t start, std::int64_t end, bool as_played,
                                                         const Take& take) {
  const track::Track* t = s.track(track_id);
  // The cast needs end at or after start; a negative difference would turn into a huge unsigned
  // length.
  const auto length = static_cast<std::uint64_t>(end - start);
  SourceSink sink;
  sink.start(t != nullptr ? t->format.channel_count() : 0, length);
  if (sink.problem()) return std::unexpected(*sink.problem());
  ZADOZIV_CHECK(
      walk_blocks(s, track_id, start, end, false, as_played, [&](Channels& block) { return push_to(sink, block); }));
  // Its peaks are no part of the work: the copy goes when the walk ends.
  DecodeProgress unseen;
  const auto forwards = sink.finish(s.sample_rate.hz, std::nullopt, &unseen);
  if (!forwards) return std::unexpected(forwards.error());
  const auto views = (*forwards)->channels();
  Channels block(views.size());
  // No work::advance in this loop: the forwards render above has already counted every frame of
  // the range, and counting again would report twice the work. A stop is still looked for before
  // each block.
  for (std::uint64_t done = 0; done < length;) {
    if (work::stopped()) return std::unexpected(std::string(kCancelled));
    const std::uint64_t n = std::min<std::uint64_t>(kRenderBlock, length - done);
    // Counts back from the end, the last block handed out being the short one. With blocks of 4
    // and a length of 10 the reads start at 6, 2 and 0 and take 4, 4 and 2 frames.
    const std::uint64_t from = length - done - n;
    for (std::size_t ch = 0; ch < views.size(); ++ch) {
      // The offset is clamped to what the channel holds, as a subspan starting past the end is
      // undefined; a channel that ends early then gives an empty view.
      const auto v = views[ch].subspan(std::min<std::size_t>(from, views[ch].size()));
      block[ch].assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, v.size())));
      // Missing frames are filled with silence before the reversal, so they come first in the
      // block handed out, where the range's end belongs.
      block[ch].resize(n, 0.0f);
      std::reverse(block[ch].begin(), block[ch].end());
    }
    // The block is assigned afresh on each round, so the callback may change its samples in place.
    ZADOZIV_CHECK(take(block));
    done += n;
  }
  return {};
}

// for_each_block with the reason it stopped: kCancelled when the work was asked to stop,
// else what `take` or the walk back through the cache gave.
std::expected<void, std::string> walk_blocks(const session::Session& s, ids::TrackId track_id, std::int64_t start,
                                             std::int64_t end, bool backwards, bool as_played, const Take& take) {
  // Rendering single blocks from the end would start each effect in the middle of the range, so
  // only a range without clip effects is walked backwards directly below.
  if (backwards && has_clip_fx(s, track_id, start, end))
    return walk_back_through_cache(s, track_id, start, end, as_played, take);
  Channels block;
  // Forwards each clip's effects run on from block to block; backwards there are none.
  mix::ClipsRender forwards(s, track_id, start, end, nullptr, as_played && !backwards);
  // Runs until preroll reports that nothing is left to do, before the first block is asked for. It
  // goes in steps of one block so that a stop is noticed between them, and it counts no work, as
  // these frames are not part of the range.
  while (forwards.preroll(static_cast<std::size_t>(kRenderBlock)))
    if (work::stopped()) return std::unexpected(std::string(kCancelled));
  // An empty or inverted range runs no round and succeeds without calling the callback.
  for (std::int64_t done = 0; done < end - start;) {
    if (work::stopped()) return std::unexpected(std::string(kCancelled));
    const std::int64_t n = std::min(kRenderBlock, end - start - done);
    if (backwards) {
      // Blocks are taken from the end towards the start. For the range 0 to 10 with blocks of 4
      // they are 6 to 10, 2 to 6 and 0 to 2.
      const std::int64_t at = end - done - n;
      mix::render_clips_into(block, s, track_id, at, at + n);
      // Reversing inside each block completes the reversal: the order of the blocks alone would
      // leave the samples of each one running forwards.
      for (auto& ch : block) std::reverse(ch.begin(), ch.end());
    } else {
      forwards.next(block, static_cast<std::size_t>(n));
    }
    // Work is counted only once the block has been accepted; a refusal leaves the walk with the
    // callback's own reason.
    ZADOZIV_CHECK(take(block));
    done += n;
    work::advance(static_cast<std::uint64_t>(n));
  }
  return {};
}

// A new audio clip of the whole of a new source.
std::expected<clip::Clip, EngineError> new_clip(session::Session& s, ids::SourceId source, std::int64_t start,
                                                std::int64_t length) {
  // The id comes from the session's own counter, which can refuse; nothing has been placed by
  // then.
  auto id = ids::allocate_as<ids::ClipId>(s.next_id);
  if (!id) return std::unexpected(EngineError::failed(id.error().to_string()));
  clip::Clip c;
  c.id = *id;
  const auto& sources = *s.sources;
  // The clip is named after the source as the session stores it, so add_render has to run before
  // this. A source that is not found leaves the name empty.
  const auto src = std::find_if(sources.begin(), sources.end(), [&](const source::Source& x) { return x.id == source; });
  c.name = src != sources.end() ? src->name : std::string();
  c.start = start;
  // A clip is at least one frame long, also when the length given is zero or negative.
  c.length = std::max<std::int64_t>(length, 1);
  c.content = clip::AudioContent{source, 0};
  return c;
}

// Brings an edit's error into the EngineError form, so that callers can wrap an edit in
// ZADOZIV_CHECK.
std::expected<void, EngineError> edit_status(const edit::EditResult<void>& r) {
  if (!r) return std::unexpected(EngineError::failed(r.error().to_string()));
  return {};
}

// The track's first `length` frames as they sound before its fader, made a block at a
// time into a new source; each block counts as work done, and a stop asked keeps nothing.
std::expected<std::shared_ptr<const source::SourceAudio>, EngineError> pre_fader_kept(const session::Session& s,
                                                                                      ids::TrackId track_id,
                                                                                      std::int64_t length) {
  const track::Track* t = s.track(track_id);
  const bool mono = t != nullptr && t->format.kind() == mixer::ChannelFormat::Kind::Mono;
  // A mono track is kept in one channel; any other takes the width of the master in the session
  // that mix::pre_fader_session builds for it.
  const std::uint32_t channels = mono ? 1 : mix::master_channels(mix::pre_fader_session(s, track_id));
  SourceSink sink;
  sink.start(channels, static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)));
  // Holds pointers into the renderer's buffers, refilled for each block, so the samples are not
  // copied on the way to the sink.
  std::vector<const float*> block(channels);
  // The callback returns false both for a stop and for a refused block; this flag tells them apart
  // afterwards, so that a stop is reported as kCancelled and not as a failed render.
  bool stopped = false;
  const bool whole = mix::render_track_pre_fader_blocks(
      s, track_id, 0, length, [&](std::span<const std::vector<float>> from, std::uint32_t frames) {
        if (work::stopped()) {
          stopped = true;
          return false;
        }
        // The renderer may give fewer channels than the sink was started with. Their entries
        // become null, and the span handed on is cut to the smaller count, so no null pointer is
        // pushed; channels beyond `channels` are ignored.
        for (std::size_t ch = 0; ch < channels; ++ch) block[ch] = ch < from.size() ? from[ch].data() : nullptr;
        if (!sink.push(std::span<const float* const>(block.data(), std::min(block.size(), from.size())), frames))
          return false;
        // Counted after the push, so a refused block does not show as work done.
        work::advance(frames);
        return true;
      });
  if (stopped) return std::unexpected(EngineError::failed(kCancelled));
  // The sink's state is looked at even after a complete render: a problem from start is not
  // checked up there and comes out here at the latest.
  if (!whole || sink.problem()) return std::unexpected(EngineError::failed(sink.problem().value_or("the render stopped")));
  auto audio = sink.finish(s.sample_rate.hz, std::nullopt);
  if (!audio) return std::unexpected(EngineError::failed(audio.error()));
  return std::move(*audio);
}

}  // namespace

// Wraps walk_blocks for callers that cannot refuse a block. The reason is dropped: false means
// that a stop was asked or, walking backwards through clip effects, that the cache could not take
// or give back the audio. Blocks handed out before that have already reached `each`.
bool for_each_block(const session::Session& s, ids::TrackId track_id, std::int64_t start, std::int64_t end,
                    bool backwards, const std::function<void(Channels&)>& each, bool as_played) {
  return walk_blocks(s, track_id, start, end, backwards, as_played,
                     [&](Channels& block) -> std::expected<void, std::string> {
                       each(block);
                       return {};
                     })
      .has_value();
}

// Streams the walk into a sink, so that one block at a time is held here rather than the whole
// range. With `backwards` the blocks arrive last first and already reversed, and `shape` sees them
// in that order.
std::expected<std::shared_ptr<const source::SourceAudio>, std::string> render_kept(
    const session::Session& s, ids::TrackId track_id, std::int64_t start, std::int64_t end, bool backwards,
    const std::function<void(Channels&)>& shape, bool as_played) {
  const track::Track* t = s.track(track_id);
  SourceSink sink;
  // The sink is told the full length up front; an inverted range is clamped to zero, as the
  // unsigned cast would make it enormous.
  sink.start(t != nullptr ? t->format.channel_count() : 0, static_cast<std::uint64_t>(std::max<std::int64_t>(end - start, 0)));
  if (sink.problem()) return std::unexpected(*sink.problem());
  ZADOZIV_CHECK(walk_blocks(s, track_id, start, end, backwards, as_played, [&](Channels& block) {
    // An empty function means that the audio is kept as rendered. The change is made in place,
    // before the sink takes the block.
    if (shape) shape(block);
    return push_to(sink, block);
  }));
  return sink.finish(s.sample_rate.hz, std::nullopt);
}

// Replaces the track's clips in the range by one clip of their rendered sound. False means that
// there was nothing to do and the session is unchanged. The render comes before the session is
// taken for writing, so a stopped or failed render changes nothing either.
std::expected<bool, EngineError> consolidate(Engine& engine, std::string_view id, ids::TrackId track_id,
                                             std::int64_t start, std::int64_t end) {
  const session::Session& s = engine.session();
  const track::Track* t = s.track(track_id);
  // Only audio: a picture clip would render as silence and become an audio clip.
  if (t == nullptr || t->kind != track::TrackKind::Audio) return false;
  // The part before the timeline's start is cut off: a range of -100 to 500 is consolidated as 0
  // to 500, and one that ends at or before 0 is refused by the next line.
  start = std::max<std::int64_t>(start, 0);
  if (start >= end) return false;
  const std::int64_t length = num::sat_sub(end, start);
  ZADOZIV_TRY(auto rendered, rendered_audio(s, track_id, start, start + length));
  // The new clip stands in for the range frame for frame, so a render of another length is turned
  // down before the session is touched.
  if (static_cast<std::int64_t>(rendered->frames()) != length)
    return std::unexpected(EngineError::internal(id, "consolidate rendered the wrong length"));
  // The track's name is read now; past this point nothing reads through `t`, as the session is
  // about to change.
  const std::string name = fmt::format("{}_consolidated", t->name);

  session::Session& w = engine.session_mut();
  ZADOZIV_TRY(const ids::SourceId source, add_render(w, name, std::move(rendered)));
  ZADOZIV_TRY(clip::Clip made, new_clip(w, source, start, length));
  // Clearing has to come before placing: the other way round it would cut away the clip just made.
  if (auto cleared = edit::clear_range(w, track_id, start, start + length, false); !cleared)
    return std::unexpected(EngineError::failed(cleared.error().to_string()));
  ZADOZIV_CHECK(edit_status(edit::place_clip(w, track_id, std::move(made))));
  return true;
}

// Frames to render when committing, counted from frame 0 and not from the first clip: the furthest
// clip end plus two seconds. At 48000 Hz, clips ending at 48000 and 96000 give 96000 + 96000 =
// 192000. Zero means that there is nothing to commit: no such track, another kind of track, or no
// clip that ends after 0. Muted clips count as well.
std::int64_t commit_length(const session::Session& s, ids::TrackId track_id) {
  using track::TrackKind;
  const track::Track* t = s.track(track_id);
  if (t == nullptr) return 0;
  if (t->kind != TrackKind::Audio && t->kind != TrackKind::Aux && t->kind != TrackKind::Instrument &&
      t->kind != TrackKind::Folder)
    return 0;
  const track::Playlist* pl = t->active();
  std::int64_t content = 0;
  if (pl != nullptr)
    for (const clip::Clip& c : pl->clips) content = std::max(content, num::sat_add(c.start, c.length));
  if (content <= 0) return 0;
  return num::sat_add(content, num::round_i64(2.0 * s.sample_rate.hz));
}

// Renders the track before its fader into a new audio track beside it, then hides and deactivates
// the old one, whose clips stay as they are. No value means that commit_length found nothing to
// render. The render is finished before the session is opened for writing.
std::expected<std::optional<ids::TrackId>, EngineError> commit_track(Engine& engine, ids::TrackId track_id) {
  using track::TrackKind;
  const session::Session& s = engine.session();
  const std::int64_t length = commit_length(s, track_id);
  if (length <= 0) return std::nullopt;
  // A positive length means that commit_length found the track, so this lookup cannot give null.
  const track::Track* t = s.track(track_id);
  ZADOZIV_TRY(auto rendered, pre_fader_kept(s, track_id, length));
  const std::string name = fmt::format("{}.cm", t->name);
  // Two channels or more make a stereo track, one a mono track.
  const mixer::ChannelFormat format =
      rendered->channel_count() >= 2 ? mixer::ChannelFormat::Kind::Stereo : mixer::ChannelFormat::Kind::Mono;
  // The fader, output and sends are not in the rendered audio, so they move to the new track. They
  // are copied out here because adding and reordering tracks follows, and `t` is not read after
  // that.
  const float volume = t->mixer.volume_db;
  const mixer::Route output = t->mixer.output;
  const auto sends = t->mixer.sends;

  session::Session& w = engine.session_mut();
  ZADOZIV_TRY(const ids::SourceId source, add_render(w, name, std::move(rendered)));
  auto added = w.add_track(TrackKind::Audio, format, name);
  if (!added) return std::unexpected(EngineError::failed(added.error().to_string()));
  // Placed at frame 0, where the render began, so the sound keeps its position on the timeline.
  ZADOZIV_TRY(clip::Clip made, new_clip(w, source, 0, length));
  // The new track right after the committed one.
  const std::size_t from = *w.track_index(*added);
  const std::size_t at = *w.track_index(track_id) + 1;
  // Moves the one track and keeps the order of the others. With the committed track at 1 and the
  // new one at 4, `at` is 2: the new track goes to 2, and those at 2 and 3 move to 3 and 4. If the
  // new track stood before the committed one, that one moves down a place, and the new track lands
  // right behind it at `at` - 1.
  if (from >= at) std::rotate(w.tracks.begin() + static_cast<std::ptrdiff_t>(at), w.tracks.begin() + static_cast<std::ptrdiff_t>(from),
                              w.tracks.begin() + static_cast<std::ptrdiff_t>(from) + 1);
  else std::rotate(w.tracks.begin() + static_cast<std::ptrdiff_t>(from), w.tracks.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                   w.tracks.begin() + static_cast<std::ptrdiff_t>(at));
  // Both tracks are looked up again by id, since the rotation has changed the indices.
  track::Track& fresh = w.tracks[*w.track_index(*added)].mut();
  fresh.mixer.volume_db = volume;
  fresh.mixer.output = output;
  fresh.mixer.sends = sends;
  if (track::Playlist* p = fresh.active_mut()) p->clips.push_back(std::move(made));
  track::Track& old = w.tracks[*w.track_index(track_id)].mut();
  old.hidden = true;
  old.inactive = true;
  return *added;
}

// A copy of the session in which the clip's track plays only the pieces mix::chain_pieces names
// for it; other tracks keep their clips. `shape` changes the clip itself and not the other pieces.
// For an unknown clip the copy comes back unchanged.
session::Session alone_with_chain(const session::Session& s, ids::ClipId clip,
                                  const std::function<void(clip::Clip&)>& shape) {
  session::Session alone = s;
  const auto found = s.find_clip(clip);
  if (!found) return alone;
  const track::Playlist& list = *s.tracks[*s.track_index(found->track)]->active();
  // The index is the distance from the start of the clip array, so `found` has to point into the
  // active playlist of this same session `s`.
  const auto index = static_cast<std::size_t>(found->clip - list.clips.data());
  std::vector<clip::Clip> kept;
  for (const std::size_t i : mix::chain_pieces(s, list, index)) {
    kept.push_back(list.clips[i]);
    if (i == index && shape) shape(kept.back());
  }
  // The list is replaced in the copy only once it is complete, as the pieces are read from `s` by
  // their old indices.
  alone.tracks[*alone.track_index(found->track)].mut().active_mut()->clips = std::move(kept);
  return alone;
}

// Writes the clip's gain, stretch and effects into a new source and points the clip at it. The
// audio is read from `from` when given, else from the engine's session, but the result goes into
// the engine's. False when the clip is not found or holds no audio.
std::expected<bool, EngineError> render_clip_gain(Engine& engine, std::string_view, ids::ClipId clip_id,
                                                  const session::Session* from) {
  const session::Session& s = from ? *from : engine.session();
  const auto found = s.find_clip(clip_id);
  if (!found || !std::holds_alternative<clip::AudioContent>(found->clip->content)) return false;
  const clip::Clip& original = *found->clip;
  const std::int64_t clip_end = num::sat_add(original.start, original.length);

  // The track plays only this clip, without fades and unmuted (a muted clip keeps its
  // mute, but its audio is what gets rendered), on its effect chain as it plays after the
  // pieces before it.
  const session::Session alone = alone_with_chain(s, clip_id, [](clip::Clip& only) {
    only.fade_in.len = 0;
    only.fade_out.len = 0;
    only.muted = false;
  });
  ZADOZIV_TRY(auto rendered, rendered_audio(alone, found->track, original.start, clip_end, true));
  // Asked before the engine's session is changed, and of the session that was rendered, so it says
  // whether effects went into this audio. The name is taken here for the same reason: `original`
  // may lie in the session about to be written.
  const bool effects_applied = mix::clip_fx_params(alone, clip_id).has_value();
  const std::string name = fmt::format("{}_gain", original.name);

  session::Session& w = engine.session_mut();
  ZADOZIV_TRY(const ids::SourceId source, add_render(w, name, std::move(rendered)));
  clip::Clip* target = w.find_clip_mut(clip_id);
  if (!target) return false;
  // The render began at the clip's start, so the new source is read from its first frame. Gain,
  // envelope and stretch are reset because they are in the samples now and would otherwise apply
  // twice. Fades and mute stay as set: the render left them out.
  target->content = clip::AudioContent{source, 0};
  target->gain_db = 0.0f;
  target->gain_env.clear();
  target->stretch = 1.0;
  if (effects_applied) {
    // The effects are in the audio now; left in place they would be applied again.
    const std::string prefix = fmt::format("clip_fx.{}.", clip_id.value);
    // The keys are sorted, so those with the prefix lie side by side from its lower bound on. The
    // prefix ends in a dot, so clearing clip 12 does not reach the keys of clip 123.
    auto& values = w.edit.values;
    values.erase(values.lower_bound(prefix), std::find_if(values.lower_bound(prefix), values.end(),
                                                          [&](const auto& kv) { return !kv.first.starts_with(prefix); }));
  }
  return true;
}

// Finds the stretches of the range that sound, as timeline ranges. Only the spans covered by
// unmuted audio clips are rendered; the gaps between them are passed to the scan as lengths. The
// session is not changed.
std::expected<std::vector<Range>, EngineError> non_silent(const session::Session& s, ids::TrackId track_id,
                                                           std::int64_t start, std::int64_t end,
                                                           std::int64_t min_length, float threshold_db,
                                                           std::int64_t pad_before, std::int64_t pad_after) {
  const track::Track* t = s.track(track_id);
  if (t == nullptr) return std::vector<Range>{};
  const Range r = bounded_to_track(s, track_id, start, end);
  // The spans of unmuted audio clips within the range, merged.
  std::vector<Range> spans;
  if (const track::Playlist* pl = t->active())
    for (const clip::Clip& c : pl->clips) {
      // Muted clips and clips without audio do not count as sound, so what lies under them alone
      // is treated as silence.
      if (c.muted || !std::holds_alternative<clip::AudioContent>(c.content)) continue;
      const std::int64_t a = std::max(c.start, r.start);
      const std::int64_t b = std::min(num::sat_add(c.start, c.length), r.end);
      if (a < b) spans.push_back(Range{a, b});
    }
  std::stable_sort(spans.begin(), spans.end(), [](const Range& x, const Range& y) { return x.start < y.start; });
  std::vector<Range> merged;
  for (const Range& x : spans) {
    // Needs the spans sorted by start. Touching spans join as well: 0 to 100, 100 to 200 and 150
    // to 180 become 0 to 200, so no frame is scanned twice.
    if (!merged.empty() && x.start <= merged.back().end) merged.back().end = std::max(merged.back().end, x.end);
    else merged.push_back(x);
  }
  std::int64_t total = 0;
  for (const Range& x : merged) total = num::sat_add(total, x.end - x.start);
  // The limit applies to the merged clip time, not to the length of the range, so long gaps cost
  // nothing. At 48000 Hz it is 4147200000 frames; exactly that many still pass.
  if (total > num::round_i64(static_cast<double>(s.sample_rate.hz) * 86400.0))
    return std::unexpected(
        EngineError::bad_params("edit.strip_silence", fmt::format("`{}` has more than a day of clips to scan", t->name)));

  // A threshold that is not a number would make every comparison false, so it is replaced by -48
  // dB.
  const float db = std::isnan(threshold_db) ? -48.0f : threshold_db;
  dsp::offline::SilenceScan scan(dsp::offline::SilenceScan::threshold_from_db(db),
                                 static_cast<std::uint64_t>(std::max<std::int64_t>(min_length, 0)));
  // At least 1, as the block size below is divided by it.
  const std::uint32_t channels = std::max<std::uint32_t>(t->format.channel_count(), 1);
  // Blocks of up to 2^20 samples over all channels (the clip effects run on from block to
  // block), rendered into the same buffers each time: fresh pages for every block would
  // cost more than rendering and scanning it.
  const std::size_t block = std::max<std::size_t>((std::size_t{1} << 20) / channels, 1);
  // End of what the scan has been told so far. Every frame from r.start on must reach the scan
  // once, by advance or by feed, or its positions would no longer match the timeline.
  std::int64_t previous = r.start;
  Channels rendered;
  for (const Range& x : merged) {
    scan.advance(static_cast<std::uint64_t>(x.start - previous));
    // Each merged span gets its own render, so effect state carries over between the blocks of a
    // span but not across a gap.
    for (mix::ClipsRender span(s, track_id, x.start, x.end, nullptr, true); span.remaining() > 0;) {
      span.next(rendered, block);
      scan.feed(rendered);
    }
    previous = x.end;
  }
  // The silence after the last span counts too, so that the scan ends where the range does.
  scan.advance(static_cast<std::uint64_t>(std::max<std::int64_t>(r.end - previous, 0)));
  const auto regions = std::move(scan).finish(static_cast<std::uint64_t>(std::max<std::int64_t>(pad_before, 0)),
                                              static_cast<std::uint64_t>(std::max<std::int64_t>(pad_after, 0)));
  std::vector<Range> kept;
  kept.reserve(regions.size());
  // The scan counts from r.start: with r.start at 1000, a region of 200 to 500 becomes 1200 to
  // 1500.
  for (const auto& [a, b] : regions)
    kept.push_back(Range{num::sat_add(r.start, static_cast<std::int64_t>(a)), num::sat_add(r.start, static_cast<std::int64_t>(b))});
  return kept;
}

// Cuts the clips at the borders of the sounding stretches and removes the pieces that lie wholly
// in silence. Returns how many stretches were kept, not how many clips were removed. With none
// kept, the whole range is emptied.
std::expected<std::uint64_t, EngineError> strip_silence(session::Session& s, ids::TrackId track_id, std::int64_t start,
                                                        std::int64_t end, std::int64_t min_length, float threshold_db,
                                                        std::int64_t pad_before, std::int64_t pad_after) {
  if (s.track(track_id) == nullptr) return 0;
  // The same bounds as non_silent works out from these arguments; both have to be taken before the
  // first cut, so that the kept ranges and `r` describe the same track.
  const Range r = bounded_to_track(s, track_id, start, end);
  ZADOZIV_TRY(const std::vector<Range> kept,
              non_silent(s, track_id, start, end, min_length, threshold_db, pad_before, pad_after));
  auto cut = [&](std::int64_t at) -> std::expected<void, EngineError> {
    if (auto n = edit::separate_at(s, track_id, at); !n) return std::unexpected(EngineError::failed(n.error().to_string()));
    return {};
  };
  // The cuts at both ends of the range matter as much as those between: a clip that reaches past
  // the range is split there, and its outer part survives.
  ZADOZIV_CHECK(cut(r.start));
  for (const Range& k : kept) {
    ZADOZIV_CHECK(cut(k.start));
    ZADOZIV_CHECK(cut(k.end));
  }
  ZADOZIV_CHECK(cut(r.end));
  // What the kept ranges leave of `r`. For 0 to 1000 with 100 to 300 and 250 to 600 kept, this
  // gives 0 to 100 and 600 to 1000.
  std::vector<Range> silent;
  std::int64_t from = r.start;
  for (const Range& k : kept) {
    if (k.start > from) silent.push_back(Range{from, k.start});
    // Kept ranges may overlap or contain one another, for instance through padding; the maximum
    // stops the position from moving back and marking kept sound as silent.
    from = std::max(from, k.end);
  }
  if (r.end > from) silent.push_back(Range{from, r.end});
  // After the cuts a piece lies either inside a silent stretch or outside it, so testing for full
  // containment is enough. Clips of all kinds are tested, muted ones too.
  if (track::Playlist* pl = s.tracks[*s.track_index(track_id)].mut().active_mut())
    std::erase_if(pl->clips, [&](const clip::Clip& c) {
      const std::int64_t e = num::sat_add(c.start, c.length);
      return std::any_of(silent.begin(), silent.end(), [&](const Range& x) { return c.start >= x.start && e <= x.end; });
    });
  return kept.size();
}

// Timeline positions of the transients in the track's clips, rendered in one piece rather than in
// blocks. An empty or inverted range stands for the whole session.
std::vector<std::int64_t> transients_in(const session::Session& s, ids::TrackId track_id, std::int64_t start,
                                        std::int64_t end, float sensitivity) {
  if (start >= end) {
    // Covers everything from frame 0 to the end of the content, in the right order even if that
    // end is negative.
    const std::int64_t c = s.content_end();
    start = std::min<std::int64_t>(0, c);
    end = std::max<std::int64_t>(0, c);
  }
  const Range r = bounded_to_track(s, track_id, start, end);
  const Channels rendered = mix::render_clips(s, track_id, r.start, r.end);
  const auto found =
      dsp::offline::detect_transients(rendered, static_cast<float>(s.sample_rate.hz), sensitivity);
  std::vector<std::int64_t> out;
  out.reserve(found.size());
  // The detector counts from the start of the rendered audio, so r.start is added to get back to
  // the timeline.
  for (std::uint64_t p : found) out.push_back(num::sat_add(r.start, static_cast<std::int64_t>(p)));
  return out;
}

}  // namespace zadoziv::io
