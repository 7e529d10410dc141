// The sampler commands: an audio file linked to the built-in Sampler of an instrument
// track, and unlinked again.

#include "commands/sampler.hpp"

#include "audio-io/decode.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "dsp/info.hpp"
#include "dsp/plugins/builtins.hpp"
#include "commands/params.hpp"
#include "commands/rows.hpp"
#include "engine/engine.hpp"
#include "files/access.hpp"
#include "files/source.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace zadoziv::cmd::sampler {

using json::Value;

namespace {

constexpr std::string_view kLoad = "mix.sampler_load";
constexpr std::string_view kClear = "mix.sampler_clear";
constexpr std::string_view kSampler = "sampler";

// The last component of the path made readable (a byte that is not UTF-8 shown as
// U+FFFD), else "Sample".
std::string sample_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return "Sample";
  return utf8::lossy(name);
}

// The name's extension in lower case, the decoder's format hint: none without a dot, for
// a leading dot alone, and for "..".
std::optional<std::string> format_hint(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == ".." || dot + 1 == name.size()) return std::nullopt;
  return ascii::lower(name.substr(dot + 1));
}

bool is_instrument_track(const session::Session& s, ids::TrackId id) {
  const zadoziv::track::Track* t = s.track(id);
  return t && t->kind == zadoziv::track::TrackKind::Instrument;
}

}  // namespace

std::expected<ids::TrackId, EngineError> instrument_track(const Engine& engine, std::string_view id,
                                                          const Value& params) {
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  if (!is_instrument_track(engine.session(), targets->front()))
    return std::unexpected(bad(id, "only instrument tracks have a sampler"));
  return targets->front();
}

namespace {

// Everything of "mix.sampler_load" after the file is decoded at the session's rate: the
// audio added as a source at `path`, linked and the values stored.
Result attach(Engine& engine, ids::TrackId track, std::string_view name,
              std::expected<Decoded, io::RateProblem> decoded, std::optional<std::string> path,
              const instrument::Values& values) {
  if (!is_instrument_track(engine.session(), track)) return fail(kLoad, "only instrument tracks have a sampler");
  const dsp::PluginInfo* info = dsp::plugin_info(kSampler);
  if (!info) return fail(kLoad, "the sampler is not available");
  if (!decoded && decoded.error().decoder)
    return std::unexpected(EngineError::io(fmt::format("{}: {}", name, decoded.error().decoder->to_string())));
  if (!decoded)
    return std::unexpected(EngineError::io(
        fmt::format("{}: too long for a sample (ten minutes of 192 kHz stereo at most)", name)));
  if (decoded->info.frames == 0) return std::unexpected(EngineError::io(fmt::format("{}: no audio", name)));
  const FileFormat format = decoded->info.format;
  const std::size_t channels = decoded->buffer.channels.size();

  session::Session& s = engine.session_mut();
  auto source = io::add_source(s, name, std::move(decoded->buffer), std::move(path), format);
  if (!source) return std::unexpected(EngineError::failed(source.error()));
  zadoziv::track::Track& t = s.tracks[*s.track_index(track)].mut();
  if (!t.instrument || t.instrument->plugin != kSampler) t.instrument = instrument::fresh_insert(*info);
  t.instrument->sample = *source;
  for (const auto& [key, value] : values) t.instrument->params.insert_or_assign(key, value);

  const auto& sources = *s.sources;
  const auto it = std::find_if(sources.begin(), sources.end(), [&](const source::Source& x) { return x.id == *source; });
  return Value{{"channels", channels},       {"frames", it->frames}, {"name", it->name},
               {"sample_rate", it->sample_rate}, {"source", source->value}, {"track", track.value}};
}

}  // namespace

Result load(Engine& engine, const Value& params) {
  const auto path = str_param(params, "path");
  if (!path) return fail(kLoad, "`path` required");
  const auto track = instrument_track(engine, kLoad, params);
  if (!track) return std::unexpected(track.error());
  const dsp::PluginInfo* info = dsp::plugin_info(kSampler);
  if (!info) return fail(kLoad, "the sampler is not available");
  auto values = instrument::initial_values(kLoad, params, *info, [](std::string_view key) {
    return fmt::format("the sampler has no parameter `{}`", key);
  });
  if (!values) return std::unexpected(values.error());
  const std::filesystem::path file(*path);
  // Decoded from the open file: what is no audio is refused from its first bytes, and
  // no copy of the whole file is read.
  auto fd = io::open_read(file);
  if (!fd) return std::unexpected(fd.error());
  const std::string name = sample_name(file);
  const auto hint = format_hint(name);
  std::vector<std::uint8_t> buffer;
  auto decoded = io::decode_at_rate(fd->get(), hint ? std::optional<std::string_view>(*hint) : std::nullopt,
                                    engine.session().sample_rate.hz, kMaxSampleSamples, buffer);
  return attach(engine, *track, name, std::move(decoded), std::string(*path), *values);
}


Result clear(Engine& engine, const Value& params) {
  const auto track = instrument_track(engine, kClear, params);
  if (!track) return std::unexpected(track.error());
  session::Session& s = engine.session_mut();
  zadoziv::track::Track& t = s.tracks[*s.track_index(*track)].mut();
  if (!t.instrument || t.instrument->plugin != kSampler) return fail(kClear, "the track's instrument is not the sampler");
  const auto cleared = std::exchange(t.instrument->sample, std::nullopt);
  return Value{{"cleared", cleared ? Value(cleared->value) : Value()}, {"track", track->value}};
}

std::vector<CommandSpec> specs() {
  auto rows = rows::sampler();
  rows[0].run = load;
  rows[1].run = clear;
  return rows;
}

}  // namespace zadoziv::cmd::sampler
