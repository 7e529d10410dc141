// The bounce and export commands: the mix bounce (also prepared for stepping by the
// bounce dialog), stems, the MIDI file, clips as files and selected tracks as a session.

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "commands/file.hpp"
#include "commands/file_detail.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "files/access.hpp"
#include "files/export.hpp"
#include "files/save.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zadoziv::cmd::file {

namespace {

using Value = json::Value;
using detail::DepthChoice;
using detail::pass;
using detail::required_text;

// bounce_job reports every refusal under this id and hands it to the parameter readers that take
// one.
constexpr std::string_view kBounceMix = "file.bounce_mix";

// No choice counts as Int24. That case only leaves the switch, so the default depth is decided in
// one place, the last return.
EncodeDepth encode_depth(std::optional<DepthChoice> choice) {
  switch (choice.value_or(DepthChoice::Int24)) {
    case DepthChoice::Int16: return EncodeDepth::Int16;
    case DepthChoice::Float32: return EncodeDepth::Float32;
    case DepthChoice::Int24: break;
  }
  return EncodeDepth::Int24;
}

// The range a bounce covers: the parameters' range, or the whole session when empty.
std::expected<Range, EngineError> bounce_range(const Engine& engine, std::string_view id, const Value& params) {
  auto range = range_param(engine, id, params);
  if (!range) return pass(range.error());
  // At least one sample is kept, so a session with no content still gives a range whose start lies
  // before its end: a content end of 0 becomes 0 to 1.
  if (range->start >= range->end) return Range{0, std::max<std::int64_t>(engine.session().content_end(), 1)};
  return *range;
}

// The lower-case extension of the path's last component when that is a normal name, its
// last full stop is not its first character and the extension is UTF-8; "wav" otherwise.
std::string path_extension(std::string_view path) {
  // "take.1.AIF" gives "aif"; "mix", ".flac" and a path ending in a slash give "wav". A name that
  // ends in a full stop gives an empty word, not "wav".
  const std::string name = std::filesystem::path(path).filename().native();
  if (name.empty() || name == "." || name == "..") return "wav";
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "wav";
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!utf8::valid(ext)) return "wav";
  return ascii::lower(ext);
}

// JSON has no infinity or NaN, so a level that is not finite is answered as null.
Value finite_or_null(float x) { return std::isfinite(x) ? Value(static_cast<double>(x)) : Value(nullptr); }

}  // namespace

// True means fold down to stereo. "stereo" matches in any letter case, " Stereo " too, but "none"
// only as written here. Any other word is an error and not false, so a misspelled value does not
// quietly bounce unfolded.
std::expected<bool, EngineError> fold_down_param(const json::Value& params, std::string_view id) {
  const auto text = str_param(params, "fold_down");
  if (!text) return false;
  const std::string_view word = ascii::trim(*text);
  if (ascii::iequals(word, "stereo")) return true;
  if (word == "none" || word.empty()) return false;
  return fail(id, fmt::format("unknown fold_down `{}` (use \"stereo\")", word));
}

// Reads all parameters and builds the bounce from a snapshot of the engine without running it;
// bounce below runs the job at once. The checks go path, range, format, fold-down, then bus, so
// with several bad parameters the first of these is the one reported.
std::expected<io::Bounce, EngineError> bounce_job(const Engine& engine, const json::Value& params) {
  auto path = required_text(params, "path", kBounceMix);
  if (!path) return pass(path.error());
  auto range = bounce_range(engine, kBounceMix, params);
  if (!range) return pass(range.error());

  // A "format" parameter wins over the extension, and the path is passed on as given: "mix.flac"
  // with format "wav" asks for WAV under the name mix.flac.
  std::string word;
  if (auto format = str_param(params, "format")) word = std::string(*format);
  else word = path_extension(*path);
  const auto format = encode_format_for(word);
  if (!format) return fail(kBounceMix, fmt::format("cannot write `{}` files (supported: wav, aif, aiff, flac)", word));

  EncodeOptions options;
  options.format = *format;
  options.depth = encode_depth(detail::depth_param(params));
  options.dither = bool_or(params, "dither", true);
  const bool normalize = bool_or(params, "normalize", false);
  auto fold = fold_down_param(params, kBounceMix);
  if (!fold) return pass(fold.error());

  io::BounceSource source = io::BounceSource::main();
  // A blank text and "main" in any letter case keep the main output, so a bus that is itself
  // called "Main" cannot be picked by this parameter. Other names must match a bus, which the job
  // then refers to by its id and not by pointer.
  if (auto text = str_param(params, "source")) {
    const std::string_view name = ascii::trim(*text);
    if (!name.empty() && !ascii::iequals(name, "main")) {
      const mixer::Bus* bus = engine.session().bus_by_name(name);
      if (!bus) return fail(kBounceMix, fmt::format("unknown bus `{}`", name));
      source = io::BounceSource::of_bus(bus->id);
    }
  }
  return io::Bounce::create(engine.snapshot(), std::filesystem::path(*path), range->start, range->end, options, source,
                            normalize, *fold);
}

Result bounce(Engine& engine, const json::Value& params) {
  auto job = bounce_job(engine, params);
  if (!job) return pass(job.error());
  // The path and the length are read before the run, because run() is called on the moved job and
  // nothing may be read from it afterwards.
  const std::filesystem::path target = job->path();
  // The cast keeps the fraction, which a division of whole numbers would drop: 72000 samples at
  // 48000 Hz are 1.5 s.
  const double seconds = static_cast<double>(job->end() - job->start()) / engine.session().sample_rate.hz;
  auto report = std::move(*job).run();
  if (!report) return pass(report.error());
  Value out = Value::object();
  out["bytes"] = report->bytes;
  out["clipped"] = report->clipped;
  out["lufs"] = finite_or_null(report->lufs);
  out["path"] = io::display(target);
  out["peak_db"] = finite_or_null(report->peak_db);
  out["seconds"] = seconds;
  out["true_peak_db"] = finite_or_null(report->true_peak_db);
  return out;
}

namespace detail {

// Resolves range, depth and fold-down as the mix bounce does, but takes a folder under "dir" and
// leaves the making of the files to io::bounce_stems_with.
Result bounce_stems(Engine& engine, const Value& params) {
  constexpr std::string_view id = "file.bounce_stems";
  auto dir = required_text(params, "dir", id);
  if (!dir) return pass(dir.error());
  auto range = bounce_range(engine, id, params);
  if (!range) return pass(range.error());
  EncodeOptions options;
  const auto format = str_param(params, "format");
  // Unlike the mix bounce, an unknown word is no error here: only exactly "aif", "aiff" and "flac"
  // choose another format, and everything else, "FLAC" included, gives WAV.
  options.format = format && (*format == "aif" || *format == "aiff") ? FileFormat::Aiff
                   : format && *format == "flac"                     ? FileFormat::Flac
                                                                      : FileFormat::Wav;
  options.depth = encode_depth(depth_param(params));
  // Stems are dithered whatever the parameters say; "dither" is read for the mix bounce only.
  options.dither = true;
  auto fold = fold_down_param(params, id);
  if (!fold) return pass(fold.error());
  auto files = io::bounce_stems_with(engine, std::filesystem::path(*dir), range->start, range->end, options, *fold);
  if (!files) return pass(files.error());
  Value out = Value::object();
  out["files"] = *files;
  return out;
}

Result export_midi(Engine& engine, const Value& params) {
  constexpr std::string_view id = "file.export_midi";
  auto path = required_text(params, "path", id);
  if (!path) return pass(path.error());
  auto tracks = track_filter(engine, params, id);
  if (!tracks) return pass(tracks.error());
  // The whole file is built in memory first, so an export that fails here leaves a file already at
  // the path untouched.
  auto bytes = io::export_midi(engine, *tracks);
  if (!bytes) return pass(bytes.error());
  if (auto written = io::write_file(std::filesystem::path(*path), *bytes); !written) return pass(written.error());
  Value out = Value::object();
  out["bytes"] = bytes->size();
  out["path"] = *path;
  return out;
}

// Samples over all channels together that one clip export renders at most.
constexpr std::uint64_t kMaxClipSamples = std::uint64_t{1} << 29;

// All clips are measured before the first is exported, so one clip that is too long refuses the
// command with nothing written. Ids that name no clip are passed over by this check but still
// handed on with the rest.
Result export_clips(Engine& engine, const Value& params) {
  constexpr std::string_view id = "file.export_clips";
  auto dir = required_text(params, "dir", id);
  if (!dir) return pass(dir.error());
  const std::vector<ids::ClipId> clips = clip_ids_param(engine, params);
  if (clips.empty()) return fail(id, "no clips selected");
  const session::Session& s = engine.session();
  for (ids::ClipId clip : clips) {
    const auto found = s.find_clip(clip);
    if (!found) continue;
    const zadoziv::track::Track* track = s.track(found->track);
    // Two channels are assumed when the track is not found, and a count of 0 is raised to 1
    // because the next line divides by it.
    const std::uint64_t channels = std::max<std::uint32_t>(track ? track->format.channel_count() : 2, 1);
    // For a stereo track 2^29 samples leave 268435456 frames, which the message gives as 5592 s at
    // 48000 Hz.
    const std::uint64_t limit = kMaxClipSamples / channels;
    // The sign is tested before the cast, since a negative length would turn into a huge unsigned
    // one and be refused as too long.
    if (found->clip->length > 0 && static_cast<std::uint64_t>(found->clip->length) > limit)
      return fail(id, fmt::format("`{}` is too long to {} (at most {:.0f} s)", found->clip->name, "export",
                                  static_cast<double>(limit) / s.sample_rate.hz));
  }
  auto written = io::export_clips(engine, clips, std::filesystem::path(*dir));
  if (!written) return pass(written.error());
  Value out = Value::object();
  out["dir"] = *dir;
  out["written"] = *written;
  return out;
}

Result export_selected_tracks(Engine& engine, const Value& params) {
  constexpr std::string_view id = "file.export_selected_tracks_as_session";
  auto path = required_text(params, "path", id);
  if (!path) return pass(path.error());
  // The question of replacing is asked of the name session_file makes from the path, and before
  // the tracks are read.
  if (auto refused = refuse_replacing(engine, id, io::session_file(*path), params); !refused)
    return pass(refused.error());
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return pass(tracks.error());

  // A copy, so that dropping the other tracks below does not reach the session being edited.
  session::Session copy = engine.session();
  // Master tracks stay even when they are not among the chosen ones.
  std::erase_if(copy.tracks, [&](const Cow<zadoziv::track::Track>& t) {
    return t->kind != zadoziv::track::TrackKind::Master && std::ranges::find(*tracks, t->id) == tracks->end();
  });
  // Saving works on an engine, so the reduced session gets one of its own with the same command
  // table; the live engine is not passed to the save.
  Engine scratch(std::move(copy), engine.table());
  if (auto saved = io::save_session(scratch, *path); !saved) return pass(saved.error());
  Value out = Value::object();
  out["path"] = *path;
  return out;
}

}  // namespace detail

}  // namespace zadoziv::cmd::file
