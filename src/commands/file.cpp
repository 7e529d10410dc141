/*
 * Builds the table of session and file commands and implements the handlers that create, open,
 * save, revert and import, while the bounce, export and score handlers it lists are declared in
 * headers. A handler reads its arguments from JSON parameters, returns early with an error when
 * one is unusable, then calls the file layer or the engine and answers with a JSON value. Each
 * save handler passes the target through refuse_replacing before it writes. The engine is the
 * shared state: its session, its path and its request queue. The path decides where a plain save
 * goes and whether revert is possible.
 */
#include "commands/file.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "commands/file_detail.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "files/access.hpp"
#include "files/demo.hpp"
#include "files/import.hpp"
#include "files/name.hpp"
#include "files/open.hpp"
#include "files/save.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace zadoziv::cmd::file {

namespace detail {

// The text found in the parameters is copied into an owned string, so the result stays valid apart
// from the JSON it came from. The command id is used only to word the error.
std::expected<std::string, EngineError> required_text(const json::Value& params, std::string_view key,
                                                      std::string_view id) {
  if (auto text = str_param(params, key)) return std::string(*text);
  return std::unexpected(bad(id, fmt::format("`{}` required", key)));
}

// The path is examined before the position, so when both are unusable the caller hears about the
// path. An absent `at` is no error: it stays an empty optional in PathAt, and each import picks
// its own default.
std::expected<PathAt, EngineError> path_and_at(const Engine& engine, const json::Value& params, std::string_view id) {
  auto path = required_text(params, "path", id);
  if (!path) return std::unexpected(path.error());
  auto at = position_param(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  return PathAt{std::move(*path), *at};
}

// Three outcomes must be kept apart: an error, success with a list, and success with nullopt. The
// last means that the parameters named no tracks at all, which is different from an empty list.
std::expected<std::optional<std::vector<ids::TrackId>>, EngineError> track_filter(const Engine& engine,
                                                                                  const json::Value& params,
                                                                                  std::string_view id) {
  if (!member(params, "tracks") && !member(params, "track")) return std::nullopt;
  auto listed = tracks_param(engine, id, params);
  if (!listed) return std::unexpected(listed.error());
  return std::optional(std::move(*listed));
}

// Hands the text to write_file under its final name, whereas save_template goes through
// replace_file with a temporary name.
std::expected<void, EngineError> write_text(const std::filesystem::path& path, std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return io::write_file(path, {bytes, text.size()});
}

// Accepts the depth as a number or as a text by comparing its JSON form with the quotes stripped:
// 16 dumps as 16 and "16" dumps with quotes, and both end up as Int16. A missing key gives
// nullopt, so the caller can tell "not asked" from a choice; a value that matches none of the
// texts compared gives Int24.
std::optional<DepthChoice> depth_param(const json::Value& params) {
  const json::Value* v = member(params, "bit_depth");
  if (!v) return std::nullopt;
  std::string_view text;
  // The dump needs a named string, because `text` is only a view into it and is still read by the
  // comparisons at the end.
  const std::string dumped = v->dump();
  text = dumped;
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text == "16") return DepthChoice::Int16;
  if (text == "32" || text == "32f") return DepthChoice::Float32;
  return DepthChoice::Int24;
}

}  // namespace detail

namespace {

using Value = json::Value;
using detail::pass;
using detail::required_text;

// --- Session commands ---------------------------------------------------------------

Result new_session(Engine& engine, const Value& params) {
  // All parameters are examined before the engine is touched, so a refused sample rate leaves the
  // open session as it was.
  constexpr std::string_view id = "session.new";
  const std::string name(str_param(params, "name").value_or("Untitled"));
  std::uint32_t rate = SampleRate::kDefault;
  if (auto i = int_param(params, "sample_rate")) {
    // The clamp comes before the narrowing cast, which would otherwise wrap: 4295015296 would turn
    // into 48000 and pass as a plausible rate. Clamped, it becomes 4294967295, and a negative
    // number becomes 0, for SampleRate::create to judge.
    rate = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*i, 0, std::numeric_limits<std::uint32_t>::max()));
  } else if (auto x = number_param(params, "sample_rate")) {
    // Fractions round half away from zero; the value is then held within 32 bits.
    const double r = std::clamp(std::round(*x), 0.0, double(std::numeric_limits<std::uint32_t>::max()));
    // The value is whole and within range by now, so the conversion loses nothing: 44099.5 was
    // rounded to 44100.
    rate = static_cast<std::uint32_t>(r);
  }
  auto checked = SampleRate::create(rate);
  if (!checked) return fail(id, checked.error().to_string());

  const json::Value* tmpl = member(params, "template");
  // Only the exact text "demo" selects the demo session, which takes neither the given name nor
  // the rate, though the rate has been checked all the same. A missing template, another text or a
  // value that is no text gives a blank session.
  session::Session s = tmpl && tmpl->is_string() && tmpl->get_ref<const std::string&>() == "demo"
                           ? demo::cached_demo_session()
                           : session::Session::make(name, rate);
  // Applied to either kind of session; without the parameter the session keeps the depth it was
  // made with.
  if (auto depth = detail::depth_param(params)) {
    using detail::DepthChoice;
    s.bit_depth = *depth == DepthChoice::Int16     ? session::BitDepthSetting::Int16
                  : *depth == DepthChoice::Float32 ? session::BitDepthSetting::Float32
                                                   : session::BitDepthSetting::Int24;
  }
  engine.replace_session(std::move(s));
  // With no path, the next session.save that names none is refused instead of writing the new
  // session over the previous one's file.
  engine.set_path(std::nullopt);
  Value out = Value::object();
  // Read back from the engine, since `s` has been moved away and the demo session's name and rate
  // can differ from the parameters.
  out["name"] = engine.session().name;
  out["sample_rate"] = engine.session().sample_rate.hz;
  return out;
}

Result open_session(Engine& engine, const Value& params) {
  auto path = required_text(params, "path", "session.open");
  if (!path) return pass(path.error());
  auto problems = io::open_session(engine, *path);
  if (!problems) return pass(problems.error());
  Value out = Value::object();
  out["missing"] = *problems;
  // The name and the track count are read after the open succeeded, so they describe the session
  // just loaded.
  out["name"] = engine.session().name;
  out["tracks"] = engine.session().tracks.size();
  return out;
}

Result close_session(Engine& engine, const Value&) {
  // Closing puts a default-constructed Session in place, so the engine still holds one, and drops
  // the path so that neither save nor revert reaches the closed file.
  engine.replace_session(session::Session{});
  engine.set_path(std::nullopt);
  return Value::object();
}

// One answer shape for session.save, session.save_as and session.save_copy. The path is echoed as
// it was given, not as session_file turns it into a file name.
Value saved(std::string_view path, std::uint64_t written) {
  Value out = Value::object();
  out["audio_files_written"] = written;
  out["path"] = path;
  return out;
}

// session.save and session.save_as: the engine adopts the written file.
Result save_to(Engine& engine, const Value& params, std::string_view id, std::string path) {
  // The guard must look at the file that session_file derives from the text, not at the text
  // itself, and it must run before save_session, which is not given the `replace` parameter.
  const std::filesystem::path file = io::session_file(path);
  if (auto refused = refuse_replacing(engine, id, file, params); !refused) return pass(refused.error());
  auto written = io::save_session(engine, path);
  if (!written) return pass(written.error());
  return saved(path, *written);
}

Result save(Engine& engine, const Value& params) {
  // A given `path` wins over the engine's own. The engine's path is copied, so save_to can take
  // the string over without disturbing the engine.
  std::optional<std::string> path;
  if (auto given = str_param(params, "path")) path = std::string(*given);
  else path = engine.path();
  if (!path) return fail("session.save", "no path yet: pass `path` (Save As)");
  return save_to(engine, params, "session.save", std::move(*path));
}

Result save_as(Engine& engine, const Value& params) {
  auto path = required_text(params, "path", "session.save_as");
  if (!path) return pass(path.error());
  return save_to(engine, params, "session.save_as", std::move(*path));
}

Result save_copy(Engine& engine, const Value& params) {
  constexpr std::string_view id = "session.save_copy";
  auto path = required_text(params, "path", id);
  if (!path) return pass(path.error());
  if (auto refused = refuse_replacing(engine, id, io::session_file(*path), params); !refused)
    return pass(refused.error());
  // write_session receives the session and not the engine, so the engine's path stays where it was
  // and a later session.save still goes to the original file.
  auto written = io::write_session(engine.session(), *path);
  if (!written) return pass(written.error());
  return saved(*path, written->written);
}

// The session without media: no clip on any playlist, no audio or video source.
session::Session without_media(const session::Session& s) {
  // Works on a copy, because the caller passes the engine's live session. Mutable access through
  // mut() is taken only for tracks that hold a clip; the others stay exactly as copied.
  session::Session out = s;
  for (auto& track : out.tracks) {
    const bool has_clips = std::ranges::any_of(track->playlists, [](const auto& p) { return !p.clips.empty(); });
    if (has_clips)
      for (auto& p : track.mut().playlists) p.clips.clear();
  }
  // Sources, videos and pool are emptied along with the clips, so no clip is left that refers to a
  // source no longer in the session.
  out.sources = std::vector<source::Source>{};
  out.videos.clear();
  out.pool = source::SourcePool{};
  return out;
}

Result save_template(Engine& engine, const Value& params) {
  constexpr std::string_view id = "session.save_template";
  auto path = required_text(params, "path", id);
  if (!path) return pass(path.error());
  const std::filesystem::path file = io::session_file(*path);
  if (auto refused = refuse_replacing(engine, id, file, params); !refused) return pass(refused.error());
  // The whole text is built before any file is touched. It must stay alive until replace_file
  // returns, because the bytes passed there only point into it.
  const std::string text = without_media(engine.session()).to_json();
  std::filesystem::path temporary = file;
  // Only the extension changes, so the temporary name lies in the target's own folder: Mix.rirav
  // gives Mix.rirav.tmp beside it.
  temporary.replace_extension("rirav.tmp");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto done = io::replace_file(temporary, file, {bytes, text.size()}); !done) return pass(done.error());
  Value out = Value::object();
  out["path"] = io::display(file);
  return out;
}

constexpr std::string_view kNotSaved = "the session has not been saved";

// The availability check of the revert row: nullopt means the command can run, a text says why it
// cannot.
Reason has_session_file(const Engine& engine) {
  if (engine.path()) return std::nullopt;
  return std::string(kNotSaved);
}

Result revert(Engine& engine, const Value&) {
  // Repeats the row's availability test, because the path is dereferenced next and the handler
  // should not depend on that test having run.
  if (!engine.path()) return fail("session.revert", kNotSaved);
  // A copy is passed on, since open_session works on the very engine that owns the original
  // string.
  const std::string path = *engine.path();
  auto problems = io::open_session(engine, path);
  if (!problems) return pass(problems.error());
  return Value::object();
}

Result quit(Engine& engine, const Value&) {
  // Nothing ends here: the request is queued on the engine and the handler returns its answer like
  // any other command.
  engine.requests().push_back(PlayerRequest::of(PlayerRequest::Code::Quit));
  Value out = Value::object();
  out["quit"] = true;
  return out;
}

// --- Imports ------------------------------------------------------------------------

// The name an imported file's audio gets: its last path component made readable (a byte
// that is not UTF-8 shown as U+FFFD), else "Audio".
std::string import_name(std::string_view path) {
  // For "/a/kick.wav" this gives "kick.wav", extension included. "/a/" has an empty last component
  // and "/a/.." ends in "..", so both give "Audio".
  const std::filesystem::path p(path);
  const std::filesystem::path last = p.filename();
  const std::string name = last.native();
  if (name.empty() || name == "." || name == "..") return "Audio";
  return utf8::lossy(name);
}

Result import_audio(Engine& engine, const Value& params) {
  constexpr std::string_view id = "file.import_audio";
  std::vector<std::string> files;
  // Entries of `paths` come first and `path` is added after them; entries that are not texts are
  // skipped. With paths [a, 5, b] and path c the files are a, b, c. A file named twice is imported
  // twice.
  if (const Value* paths = member(params, "paths"); paths && paths->is_array())
    for (const Value& p : *paths)
      if (p.is_string()) files.push_back(p.get<std::string>());
  if (auto one = str_param(params, "path")) files.emplace_back(*one);
  if (files.empty()) return fail(id, "`path` or `paths` required");

  auto at = position_param(engine, id, params, "at");
  if (!at) return pass(at.error());
  // A missing position means 0, and a negative one is raised to 0. The same start is handed over
  // for each file of the list.
  const std::int64_t start = std::max<std::int64_t>(at->value_or(0), 0);

  auto track = track_param(engine, id, params, "track");
  if (!track) return pass(track.error());
  std::optional<ids::TrackId> target = *track;
  // The selection is consulted only when no `track` was given and `new_tracks` is present and
  // false. The first audio track in selection order is taken; selected ids that match no track, or
  // a track of another kind, are passed over.
  if (!target && member(params, "new_tracks") && !bool_or(params, "new_tracks", true)) {
    const session::Session& s = engine.session();
    for (ids::TrackId t : s.edit.selected_tracks)
      if (const zadoziv::track::Track* found = s.track(t); found && found->kind == zadoziv::track::TrackKind::Audio) {
        target = t;
        break;
      }
    if (!target) return fail(id, "`new_tracks: false` needs `track` or a selected audio track");
  }

  Value imported = Value::array();
  std::vector<std::uint8_t> read_buffer;  // one buffer for every file: only the largest takes fresh pages
  for (const std::string& path : files) {
    // Files are taken one after the other, and the first that fails ends the command with its
    // error, leaving the rest untried. The descriptor stays owned by `fd` and is only lent to the
    // importer.
    auto fd = io::open_read(path);
    if (!fd) return pass(fd.error());
    // The source names its file absolutely: a relative name would mean another file once
    // the session has a folder, and autosave could not refer to it.
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    // If the absolute path cannot be worked out, the path is used as given. The flag before the
    // track id tells whether there is a target; without one the id is just a default-constructed
    // filler.
    auto one = io::import_audio_file(engine, import_name(path), fd->get(), read_buffer, ec ? path : whole.native(),
                                     target.has_value(), target.value_or(ids::TrackId{}), start);
    if (!one) return pass(one.error());
    imported.push_back(std::move(*one));
  }
  Value out = Value::object();
  out["imported"] = std::move(imported);
  return out;
}

Result import_midi(Engine& engine, const Value& params) {
  auto args = detail::path_and_at(engine, params, "file.import_midi");
  if (!args) return pass(args.error());
  // A file that does not begin as a MIDI file does is refused from those bytes, the rest
  // unread (the reader looks at them first).
  std::vector<std::uint8_t> head(4);
  {
    // The inner scope ends the life of this descriptor before the file is read in full by name
    // below.
    auto fd = io::open_read(args->path);
    if (!fd) return pass(fd.error());
    const auto got = io::sys::read_up_to(fd->get(), head);
    // A failed read counts as zero bytes, so it takes the same route as a file that is too short.
    head.resize(got ? *got : 0);
  }
  // The size is compared first, because memcmp reads four bytes and a shorter file leaves fewer in
  // `head`.
  const bool smf = head.size() == 4 && std::memcmp(head.data(), "MThd", 4) == 0;
  auto bytes = smf ? io::read_file_at_most(args->path, io::kMaxMidiBytes, "MIDI file")
                   : std::expected<std::vector<std::uint8_t>, EngineError>(std::move(head));
  if (!bytes) return pass(bytes.error());
  // Without `at` the notes are placed from position 0, and `tempo_map` counts as true unless the
  // parameters say otherwise.
  auto tracks = io::import_midi_bytes(engine, *bytes, args->at.value_or(0), bool_or(params, "tempo_map", true));
  // The reader's texts name no file; the file's name goes in front.
  if (!tracks && tracks.error().kind() == EngineError::Kind::Io)
    return std::unexpected(EngineError::io(fmt::format("{}: {}", args->path, tracks.error().message())));
  // Errors of kinds other than Io go out unchanged, without the file name in front.
  if (!tracks) return pass(tracks.error());
  return detail::id_list("tracks", *tracks);
}

Result import_video(Engine& engine, const Value& params) {
  auto args = detail::path_and_at(engine, params, "file.import_video");
  if (!args) return pass(args.error());
  auto fd = io::open_read(args->path);
  if (!fd) return pass(fd.error());
  // The importer's result is the command's answer as it stands, error or value. As with audio, a
  // missing or negative position becomes 0.
  return io::import_video_file(engine, args->path, fd->get(), std::max<std::int64_t>(args->at.value_or(0), 0));
}

using Menu = std::vector<std::string_view>;

// Builds one table row. Logging is on for each row made here, while undo is off and the command is
// available unless the caller says otherwise, so a handler that edits the session in place must be
// given `true` for undo.
CommandSpec row(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label, Menu menu,
                std::string_view params, Handler run, bool undo = false, Check available = always) {
  return {.shortcut = shortcut, .id = id, .label = label, .menu = std::move(menu), .params = params,
          .available = std::move(available), .run = std::move(run), .log = true, .undo = undo};
}

}  // namespace

std::expected<void, EngineError> refuse_replacing(const Engine& engine, std::string_view id,
                                                  const std::filesystem::path& path, const json::Value& params) {
  // The write check precedes the question whether the file exists, so a path that may not be
  // written is refused even with `replace: true`.
  if (auto checked = file_access::check_write(path); !checked) return pass(EngineError::io(checked.error()));
  if (!io::replaces(engine, id, path)) return {};
  const Value* replace = member(params, "replace");
  // Only the JSON boolean true confirms; the text "true" or the number 1 is treated as no
  // confirmation.
  if (replace && replace->is_boolean() && replace->get<bool>()) return {};
  return fail(id, fmt::format("{} already exists: pass `replace: true` to replace it", io::display(path)));
}

// clang-format off
std::vector<CommandSpec> specs() {
  using namespace detail;
  const Menu file{"File"};
  const Menu import{"File", "Import"};
  const Menu exports{"File", "Export"};
  std::vector<CommandSpec> out;
  // Matches the number of rows added below, so the vector does not have to grow and move them. A
  // new row should raise it, along with the count in the header.
  out.reserve(25);
  out.push_back(row("Cmd+N", "session.new", "New...", file,
                    "{name?: 'Untitled', sample_rate?: 48000, bit_depth?: 24, template?: blank|demo}", new_session));
  out.push_back(row("Cmd+O", "session.open", "Open Session...", file, "{path}", open_session));
  out.push_back(row("Cmd+Shift+W", "session.close", "Close Session", file, "{}", close_session));
  out.push_back(row("Cmd+S", "session.save", "Save Session", file, "{path?, replace?: false}", save));
  out.push_back(row("Cmd+Shift+S", "session.save_as", "Save Session As...", file, "{path, replace?: false}", save_as));
  out.push_back(row(std::nullopt, "session.save_copy", "Save Session Copy In...", file, "{path, replace?: false}",
                    save_copy));
  out.push_back(row(std::nullopt, "session.save_template", "Save As Template...", file, "{path, replace?: false}",
                    save_template));
  // The `false` repeats the default for undo; it is spelled out only because the availability
  // check comes after it in the parameter list.
  out.push_back(row(std::nullopt, "session.revert", "Revert Session to Saved...", file, "{}", revert, false,
                    has_session_file));
  out.push_back(row("Cmd+Shift+I", "file.import_audio", "Audio...", import,
                    "{path | paths: [..], track?: target track, at?: position, new_tracks?: true (default; false uses "
                    "`track` or the selected audio track)}", import_audio, true));
  out.push_back(row("Cmd+Alt+I", "file.import_midi", "MIDI...", import, "{path, at?}", import_midi, true));
  out.push_back(row("Cmd+Ctrl+I", "file.import_video", "Video...", import,
                    "{path, at?} — adds a Video track clip for the movie's picture (H.264, ProRes, Motion JPEG) and "
                    "imports its audio onto a new track", import_video, true));
  out.push_back(row("Cmd+Alt+B", "file.bounce_mix", "Bounce Mix...", file,
                    "{path, format?: wav|aiff|flac, bit_depth?: 16|24|32f, start?, end?, source?: main|bus name, "
                    "normalize?: false, dither?: true, fold_down?: stereo}", bounce));
  // The empty menu list leaves this row without a menu entry of its own, though it is in the table
  // under its id.
  out.push_back(row(std::nullopt, "file.bounce_stems", "Bounce Stems...", {},
                    "{dir, format?: wav|aiff|flac, bit_depth?: 16|24|32f, start?, end?, fold_down?: stereo}",
                    bounce_stems, false, has_tracks));
  out.push_back(row(std::nullopt, "file.export_midi", "MIDI...", exports, "{path, tracks?}", export_midi));
  out.push_back(row(std::nullopt, "file.export_session_text", "Session Info as Text...", exports, "{path?}",
                    export_session_text));
  out.push_back(row("Cmd+Shift+K", "file.export_clips", "Export Clips as Files...", {}, "{dir, clips?, format?: wav}",
                    export_clips));
  out.push_back(row(std::nullopt, "file.export_selected_tracks_as_session", "Selected Tracks as New Session...",
                    exports, "{path, tracks?, replace?: false}", export_selected_tracks, false, has_selection));
  out.push_back(row(std::nullopt, "file.export_zezozazu", "Zezozazu...", exports,
                    "{path, tracks?} — MIDI tracks as MusicXML (.musicxml)", export_score));
  out.push_back(row(std::nullopt, "file.send_to_zezozazu", "Zezozazu", {"File", "Send To..."},
                    "{path?, tracks?} — writes MusicXML for a notation program (to the temp folder when no `path`)",
                    send_score));
  out.push_back(row("Cmd+P", "file.print_score", "Print Score...", file,
                    "{path?, tracks?} — engraves the MIDI tracks as a printable SVG page", print_score));
  // Listed with undo although it also serves to read the setup, because the same command changes
  // it.
  out.push_back(row(std::nullopt, "file.score_setup", "Score Setup...", file,
                    "{title?, composer?, bars_per_system?: 1..16, show_track_names?: bool} — returns the current setup",
                    score_setup, true));
  out.push_back(row(std::nullopt, "file.export_clip_groups", "Export Clip Groups...", {},
                    "{path, clips?} — writes a .tbgrp clip group file with its audio", export_clip_groups));
  out.push_back(row(std::nullopt, "file.import_clip_groups", "Clip Groups...", import,
                    "{path, track?: first target track, at?}", import_clip_groups, true));
  CommandSpec info = row(std::nullopt, "file.get_info", "Get Info...", file, "{}", get_info);
  // row() turns logging on for each command, so this one is built apart and has it cleared before
  // it joins the table.
  info.log = false;
  out.push_back(std::move(info));
  out.push_back(row("Cmd+Q", "app.quit", "Quit", {}, "{}", quit));
  return out;
}
// clang-format on

}  // namespace zadoziv::cmd::file
