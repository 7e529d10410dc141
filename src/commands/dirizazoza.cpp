#include "commands/dirizazoza.hpp"

#include "audio-io/buffer.hpp"
#include "base/numeric.hpp"
#include "base/work.hpp"
#include "dsp/apply.hpp"
#include "dsp/normalize.hpp"
#include "dsp/plugins/builtins.hpp"
#include "dsp/resample.hpp"
#include "dsp/stretch.hpp"
#include "commands/clip_util.hpp"
#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "engine/edit.hpp"
#include "engine/engine.hpp"
#include "files/render.hpp"
#include "files/source.hpp"
#include "model/source.hpp"
#include "mix/clip_chain.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace zadoziv::cmd::dirizazoza {

namespace {

using Value = json::Value;
using Channels = std::vector<std::vector<float>>;
constexpr std::string_view kId = "dirizazoza.process";
constexpr double kChannelLimit = static_cast<double>(1 << 28);  // samples per channel after a length change

constexpr std::string_view kOperations[] = {"gain",      "invert",      "reverse",      "normalize",        "duplicate",
                                            "varispeed", "pitch_shift", "time_stretch", "dc_offset_removal"};

ParamList read_list(const Value& params) {
  ParamList list;
  const Value* given = member(params, "params");
  if (given == nullptr || !given->is_object()) return list;
  for (const auto& [key, value] : given->items())
    if (value.is_number() && std::isfinite(value.get<double>()))
      list.emplace_back(key, static_cast<float>(value.get<double>()));
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

std::optional<float> find(const ParamList& list, std::string_view key) {
  for (const auto& [k, v] : list)
    if (k == key) return v;
  return std::nullopt;
}

std::unexpected<EngineError> too_long(std::string_view name, std::string_view what, double bound, std::uint32_t rate) {
  return fail(kId, fmt::format("`{}` is too long to {} (at most {:.0f} s)", name, what, bound / rate));
}

// The values fixed once per command from the session rate and the parameters.
struct Settings {
  std::uint32_t rate = 48000;
  double ratio = 1.0;
  double semitones = 0.0;
  std::uint32_t varispeed_rate = 48000;
  std::optional<std::uint64_t> limit;  // samples per channel of the clip, for the length-changing operations
};

Settings settings_for(std::string_view name, const ParamList& list, std::uint32_t rate) {
  Settings out;
  out.rate = rate;
  out.ratio = std::clamp<double>(find(list, "ratio").value_or(1.0f), 0.25, 4.0);
  out.semitones = std::clamp<double>(find(list, "semitones").value_or(0.0f), -24.0, 24.0);
  const double speed = std::clamp<double>(find(list, "speed").value_or(1.0f), 0.25, 4.0);
  out.varispeed_rate = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(num::round_i64(rate / speed), 1, std::numeric_limits<std::uint32_t>::max()));
  double factor = 0.0;
  if (name == "varispeed") factor = static_cast<double>(out.varispeed_rate) / rate;
  else if (name == "pitch_shift") factor = std::exp2(out.semitones / 12.0);
  else if (name == "time_stretch") factor = out.ratio;
  if (factor > 0.0) out.limit = static_cast<std::uint64_t>(kChannelLimit / factor);
  return out;
}

// A new source of the session holding the audio made at the session rate.
std::expected<ids::SourceId, EngineError> store(session::Session& s, std::string_view name,
                                                std::shared_ptr<const source::SourceAudio> audio) {
  // Sources are named by the file stem of the name given: the extension keeps dots in
  // the clip's name.
  auto id = io::add_source(s, fmt::format("{}.wav", name), std::move(audio), std::nullopt, FileFormat::Wav);
  if (!id) return std::unexpected(EngineError::failed(id.error().to_string()));
  return *id;
}

// The session in which the track plays the clip alone: no fades, 0 dB, flat, unmuted,
// the other clips of its playlist gone but the pieces that play on its effect chain with
// it; its stretch and clip effects apply. Its renders go as played, so the clip sounds on
// that chain as it plays after the pieces before it.
session::Session alone_with(const session::Session& s, const zadoziv::clip::Clip& c) {
  return io::alone_with_chain(s, c.id, [](zadoziv::clip::Clip& only) {
    only.fade_in.len = 0;
    only.fade_out.len = 0;
    only.gain_db = 0.0f;
    only.gain_env.clear();
    only.muted = false;
  });
}

using Kept = std::expected<std::shared_ptr<const source::SourceAudio>, std::string>;

// How an operation's result is made a block at a time into the audio cache
// (io::SourceSink): changing each block alone (Scaled) or through a stream that carries
// state from block to block (Streamed).
enum class Road { Scaled, Streamed };

// Scaled: the operations that change each sample alone (or the order of the samples) with a gain
// known from the parameters or from a first pass, and varispeed at the session's own
// rate (a copy). Streamed: varispeed, pitch shift, time stretch and the built-in
// processors.
Road road_for(std::string_view name, const ParamList& list, const Settings& set) {
  if (name == "invert" || name == "reverse" || name == "normalize" || name == "duplicate" ||
      (name == "gain" && find(list, "db")) || (name == "varispeed" && set.varispeed_rate == set.rate))
    return Road::Scaled;
  return Road::Streamed;
}

// The operation made a block at a time with a gain per sample (Road::Scaled).
Kept operate_scaled(std::string_view name, const ParamList& list, const session::Session& alone, ids::TrackId track,
                    std::int64_t start, std::int64_t end) {
  float factor = 1.0f;
  if (name == "gain") {
    const float db = *find(list, "db");
    factor = db <= -144.0f ? 0.0f : std::pow(10.0f, std::min(db, 96.0f) / 20.0f);
  } else if (name == "invert") {
    factor = -1.0f;
  } else if (name == "normalize") {
    float loudest = 0.0f;
    const bool measured = io::for_each_block(
        alone, track, start, end, false,
        [&](Channels& block) {
          for (const auto& ch : block)
            for (const float x : ch)
              if (std::isfinite(x)) loudest = std::max(loudest, std::fabs(x));
        },
        true);
    if (!measured) return std::unexpected(std::string(io::kCancelled));
    // The gain the whole-buffer normalize gives audio of that peak (none for silence).
    std::vector<std::vector<float>> peak{{loudest}};
    const float gain = dsp::offline::normalize(peak, false, find(list, "target_db").value_or(-0.1f));
    factor = gain > 0.0f ? gain : 1.0f;
  }
  const auto scale = [&](Channels& block) {
    if (factor == 1.0f) return;
    for (auto& ch : block)
      for (float& x : ch) x = name == "invert" ? -x : x * factor;
  };
  return io::render_kept(alone, track, start, end, name == "reverse", scale, true);
}

// The built-in processor, prepared for the rate, 1024-frame blocks and the channel count
// (at least 1), its parameters set in list order; null for an unknown id.
std::unique_ptr<dsp::Plugin> make_plugin(std::string_view processor, const ParamList& params, float sample_rate,
                                         std::uint32_t channel_count) {
  auto plugin = dsp::plugins::instantiate(processor);
  if (!plugin) return nullptr;
  plugin->prepare(sample_rate, 1024, std::max<std::uint32_t>(channel_count, 1));
  for (const auto& [key, value] : params) plugin->set_param(key, value);
  return plugin;
}

std::string cannot_create(std::string_view processor) { return fmt::format("cannot create `{}`", processor); }

// Where the input of a stream comes from: each block handed in order to the function
// given, its frames counted as work done; false when the work was asked to stop first.
using Feed = std::function<bool(const std::function<void(Channels&)>&)>;

// The clip rendered alone, a block at a time.
Feed clip_feed(const session::Session& alone, ids::TrackId track, std::int64_t start, std::int64_t end) {
  return [&alone, track, start, end](const std::function<void(Channels&)>& each) {
    return io::for_each_block(alone, track, start, end, false, each, true);
  };
}

// `frames` frames of silence on `channels` channels, in blocks as a render makes them.
Feed silence_feed(std::size_t channels, std::int64_t frames) {
  return [channels, frames](const std::function<void(Channels&)>& each) {
    Channels block(channels, std::vector<float>(static_cast<std::size_t>(std::min(io::kRenderBlock, frames)), 0.0f));
    for (std::int64_t done = 0; done < frames;) {
      if (work::stopped()) return false;
      const std::int64_t n = std::min(io::kRenderBlock, frames - done);
      for (auto& ch : block) ch.resize(static_cast<std::size_t>(n));
      each(block);
      done += n;
      work::advance(static_cast<std::uint64_t>(n));
    }
    return true;
  };
}

// Drives a stream that takes its input in pieces and hands its output back as it is made
// (push / take / finish, as dsp::offline::Resampler and PluginStream do) with the blocks
// of `feed`, and keeps the output as the audio of a new source (io::SourceSink: the audio
// cache once long), so that neither the input nor the result ever lies whole in memory.
// `expected` estimates the output's frames. A stop asked before the end keeps nothing.
template <class Stream>
Kept stream_kept(Stream& stream, std::size_t channels, std::uint64_t expected, std::uint32_t rate, const Feed& feed) {
  io::SourceSink sink;
  sink.start(channels, expected);
  if (sink.problem()) return std::unexpected(*sink.problem());
  bool kept = true;
  std::vector<const float*> block;
  const bool whole = feed([&](Channels& in) {
    if (!kept) return;
    block.clear();
    for (const auto& ch : in) block.push_back(ch.data());
    stream.push(block, in.empty() ? 0 : in.front().size());
    kept = sink.push(stream.take());
  });
  if (!whole || work::stopped()) return std::unexpected(std::string(io::kCancelled));
  if (kept) kept = sink.push(stream.finish());
  if (!kept) return std::unexpected(*sink.problem());
  return sink.finish(rate, std::nullopt);
}

// The operation made through a stream from `frames` frames of input (Road::Streamed).
Kept operate_streamed(std::string_view name, const ParamList& list, const Settings& set, std::uint32_t channel_count,
                      std::int64_t frames, const Feed& feed) {
  const auto in = static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0));
  if (name == "varispeed") {
    dsp::offline::Resampler stream(channel_count, set.rate, set.varispeed_rate, 0);
    const double out = static_cast<double>(in) * set.varispeed_rate / set.rate;
    return stream_kept(stream, channel_count, static_cast<std::uint64_t>(out), set.rate, feed);
  }
  if (name == "time_stretch") {
    dsp::offline::StretchStream stream(channel_count, in, set.ratio, static_cast<float>(set.rate));
    return stream_kept(stream, channel_count, stream.frames(), set.rate, feed);
  }
  if (name == "pitch_shift") {
    dsp::offline::PitchStream stream(channel_count, in, static_cast<float>(set.semitones), static_cast<float>(set.rate));
    return stream_kept(stream, channel_count, in, set.rate, feed);
  }
  const float rate = static_cast<float>(set.rate);
  const auto plugin = make_plugin(name, list, rate, channel_count);
  if (!plugin) return std::unexpected(cannot_create(name));
  dsp::offline::PluginStream stream(*plugin, channel_count, rate);
  return stream_kept(stream, channel_count, in, set.rate, feed);
}

}  // namespace

std::string short_name(std::string_view process) {
  std::string joined;
  std::size_t from = 0;
  while (true) {
    const std::size_t cut = process.find('_', from);
    const std::string_view piece = process.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from);
    joined += piece.substr(0, 4);
    if (cut == std::string_view::npos) break;
    from = cut + 1;
  }
  return joined.substr(0, 8);
}

std::expected<void, EngineError> apply(std::string_view processor, const ParamList& params, Channels& channels,
                                       float sample_rate, std::uint32_t channel_count) {
  const auto plugin = make_plugin(processor, params, sample_rate, channel_count);
  if (!plugin) return fail(kId, cannot_create(processor));
  channels = dsp::offline::apply_plugin(channels, *plugin, sample_rate);
  return {};
}

Result generate(Engine& engine, const Value& params, std::string_view process, const ParamList& list,
                std::int64_t start, std::int64_t end) {
  auto targets = tracks_param(engine, kId, params);
  if (!targets) return std::unexpected(targets.error());
  const std::uint32_t rate = engine.session().sample_rate.hz;
  const std::int64_t length = num::sat_sub(end, start);
  const auto audio = [&](ids::TrackId id) -> const zadoziv::track::Track* {
    const zadoziv::track::Track* t = engine.session().track(id);
    return t != nullptr && t->kind == zadoziv::track::TrackKind::Audio ? t : nullptr;
  };
  const Settings set = settings_for(process, list, rate);
  Value made = Value::array();
  for (const ids::TrackId id : *targets) {
    const zadoziv::track::Track* t = audio(id);
    if (t == nullptr) continue;
    const std::uint32_t channel_count = std::max<std::uint32_t>(t->format.channel_count(), 1);
    const std::string name = fmt::format("{}-{}", t->name, short_name(process));
    // The processor run over silence, a block at a time into the audio cache.
    auto audio = operate_streamed(process, list, set, channel_count, length, silence_feed(channel_count, length));
    if (!audio) return fail(kId, audio.error());
    session::Session& s = engine.session_mut();
    auto source = store(s, name, std::move(*audio));
    if (!source) return std::unexpected(source.error());
    auto cid = ids::allocate_as<ids::ClipId>(s.next_id);
    if (!cid) return std::unexpected(EngineError::failed(cid.error().to_string()));
    zadoziv::clip::Clip c;
    c.id = *cid;
    c.name = name;
    c.start = start;
    c.length = std::max<std::int64_t>(length, 1);
    c.content = zadoziv::clip::AudioContent{*source, 0};
    if (auto placed = edit::place_clip(s, id, std::move(c)); !placed) return fail(kId, placed.error().to_string());
    made.push_back(cid->value);
  }
  if (made.empty()) return fail(kId, "select an audio track to generate on");
  Value out = Value::object();
  out["processed"] = made.size();
  out["process"] = process;
  out["clips"] = std::move(made);
  return out;
}

Result process(Engine& engine, const Value& params) {
  std::string name;
  if (const auto p = str_param(params, "process")) name = *p;
  else if (const auto q = str_param(params, "plugin")) name = *q;
  else return fail(kId, "`process` required");
  const ParamList list = read_list(params);
  if (dsp::plugin_info(name) == nullptr && std::find(std::begin(kOperations), std::end(kOperations), name) == std::end(kOperations))
    return fail(kId, fmt::format("unknown process `{}`", name));

  if (name == "signal_generator" && member(params, "clips") == nullptr && member(params, "clip") == nullptr) {
    auto range = range_param(engine, kId, params);
    if (!range) return std::unexpected(range.error());
    if (range->start < range->end) return generate(engine, params, name, list, range->start, range->end);
  }

  const auto targets = clip_ids_param(engine, params);
  if (targets.empty()) return fail(kId, "select audio clips first");
  const Settings set = settings_for(name, list, engine.session().sample_rate.hz);
  const clip_util::ClipIndex index(engine.session(), targets);
  const bool keeps_gain = name == "duplicate" || name == "invert";
  std::size_t count = 0;
  // A clip sounds as it played before any of them was processed: the pieces of a cut
  // clip each on their run's chain, whatever their order (unless an earlier result placed
  // over it changed the clip).
  const session::Session before = engine.session();
  for (const ids::ClipId cid : targets) {
    const session::Session& current = engine.session();
    const auto was = before.find_clip(cid);
    const auto is = current.find_clip(cid);
    const bool kept_as_was = was && is && was->clip->start == is->clip->start && was->clip->length == is->clip->length;
    const session::Session& now = kept_as_was ? before : current;
    const auto at = index.place(now, cid);
    if (!at) continue;
    const zadoziv::track::Track& track = *now.tracks[at->track];
    const zadoziv::clip::Clip original = track.active()->clips[at->clip];
    if (!std::holds_alternative<zadoziv::clip::AudioContent>(original.content)) continue;
    const std::uint32_t channel_count = std::max<std::uint32_t>(track.format.channel_count(), 1);
    const ids::TrackId track_id = track.id;
    const session::Session alone = alone_with(now, original);
    const std::int64_t end = num::sat_add(original.start, original.length);
    // A result whose length changes is bounded.
    const Road road = road_for(name, list, set);
    if (set.limit && road != Road::Scaled && static_cast<std::uint64_t>(original.length) > *set.limit)
      return too_long(original.name, "process", static_cast<double>(*set.limit), set.rate);

    const bool effects_applied = mix::clip_fx_params(now, cid).has_value();
    auto kept = road == Road::Scaled ? operate_scaled(name, list, alone, track_id, original.start, end)
                                     : operate_streamed(name, list, set, channel_count, original.length,
                                                        clip_feed(alone, track_id, original.start, end));
    if (!kept) return fail(kId, kept.error());
    std::shared_ptr<const source::SourceAudio> audio = std::move(*kept);
    if (audio->frames() == 0) continue;

    const std::string clip_name = fmt::format("{}-{}", original.name, short_name(name));
    const auto frames = static_cast<std::int64_t>(std::min<std::uint64_t>(audio->frames(), INT64_MAX));
    session::Session& s = engine.session_mut();
    auto source = store(s, clip_name, std::move(audio));
    if (!source) return std::unexpected(source.error());
    zadoziv::clip::Clip made = original;
    made.name = clip_name;
    made.content = zadoziv::clip::AudioContent{*source, 0};
    made.length = frames;
    // The render already played the clip at its speed.
    made.stretch = 1.0;
    if (!keeps_gain) {
      made.gain_db = 0.0f;
      made.gain_env.clear();
    }
    if (auto replaced = handler_util::replace_clip(s, track_id, cid, std::move(made)); !replaced)
      return fail(kId, replaced.error().to_string());
    // The effects are in the new audio now; left in place they would apply again.
    if (effects_applied) clip_util::erase_values_with_prefix(s.edit, fmt::format("clip_fx.{}.", cid.value));
    ++count;
  }
  Value out = Value::object();
  out["processed"] = count;
  out["process"] = name;
  return out;
}

}  // namespace zadoziv::cmd::dirizazoza
