// The notation commands, the clip-group files and the session reports of the file
// command block.

#include "commands/file.hpp"
#include "commands/file_detail.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "files/access.hpp"
#include "files/group_file.hpp"
#include "files/inspect.hpp"
#include "files/name.hpp"
#include "files/score.hpp"
#include "files/session_text.hpp"
#include "io/sys.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace zadoziv::cmd::file {

namespace {

using Value = json::Value;
using detail::pass;
using detail::required_text;

// Tries " 2", " 3" ... this many times before giving up on a taken name.
constexpr int kMaxNameTries = 10000;

// Creates a new file named after `stem` and `ext` in the folder, never over anything
// that exists there and never through a link, and writes the text into it. Answers the
// path written.
std::expected<std::filesystem::path, EngineError> write_new_file(const std::filesystem::path& folder,
                                                                 std::string_view stem, std::string_view ext,
                                                                 std::string_view text) {
  // An empty folder is how private_temp_folder reports that it could not make one. Without this
  // test the file would land in the working directory.
  if (folder.empty()) return pass(EngineError::io("no private temporary folder could be made"));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The first try is the plain name and counts towards the limit: "Song.svg", "Song 2.svg" and so
  // on up to "Song 10000.svg".
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const std::filesystem::path path =
        folder / (n == 1 ? fmt::format("{}.{}", stem, ext) : fmt::format("{} {}.{}", stem, n, ext));
    auto checked = file_access::check_write(path);
    if (!checked) return pass(EngineError::io(checked.error()));
    // Creating the file is itself the test for a free name, so nothing can take the name between a
    // look and the creation. Only EEXIST leads to the next number; other errors end the search, as
    // a new number would not cure them.
    auto fd = io::sys::create_exclusive(checked->native());
    if (!fd) {
      if (fd.error().code() == EEXIST) continue;
      return pass(EngineError::io(fmt::format("{}: {}", io::display(path), fd.error().to_string())));
    }
    auto done = io::sys::write_all(fd->get(), {bytes, text.size()});
    // Some file systems report a failed write only when the file is closed, so the path is
    // answered only once the close has succeeded too.
    if (done) done = fd->close();
    if (!done) return pass(EngineError::io(fmt::format("{}: {}", io::display(path), done.error().to_string())));
    return path;
  }
  return pass(EngineError::io(fmt::format("{}: no free file name for {}.{}", io::display(folder), stem, ext)));
}

Value score_answer(std::string path, std::size_t parts, std::size_t measures) {
  Value out = Value::object();
  out["measures"] = measures;
  out["parts"] = parts;
  out["path"] = std::move(path);
  return out;
}

}  // namespace

// The runtime folder is looked up again on each call, while the fallback folder is made once and
// then shared by all later scores of this process. An empty result means that no folder could be
// made.
std::filesystem::path private_temp_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
  static std::once_flag once;
  static std::filesystem::path folder;
  // A failure is kept as well: call_once does not run again, so the folder stays empty and later
  // calls that reach this point answer the same.
  std::call_once(once, [] {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, which is why the pattern is a string of its own that
    // can be written to. A TMPDIR that is unset or empty means /tmp.
    std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/zadoziv-scores-XXXXXX";
    if (const char* made = ::mkdtemp(pattern.data())) folder = made;  // mkdtemp makes it 0700
  });
  return folder;
}

// The common body of the three score commands: `kind` picks SVG or MusicXML, and `id` serves only
// the errors. The text is complete before a file is touched, so a session with nothing to notate
// leaves no file behind.
Result write_score(const Engine& engine, const json::Value& params, std::string_view id, ScoreKind kind) {
  auto tracks = detail::track_filter(engine, params, id);
  if (!tracks) return pass(tracks.error());
  const session::Session& s = engine.session();
  const std::vector<score::Part> parts = score::layout(s, *tracks);
  if (parts.empty()) return fail(id, "no MIDI or instrument tracks to notate");
  const score::ScoreSetup setup = score::ScoreSetup::from_session(s);
  const std::string text = kind == ScoreKind::Svg ? score::svg(parts, setup) : score::musicxml(parts, setup);
  // The length of the longest part, not a sum: parts of 12 and 16 measures answer 16.
  std::size_t measures = 0;
  for (const score::Part& p : parts) measures = std::max(measures, p.measures.size());

  // A path from the parameters is used exactly as given, without the search for a free name that
  // the temporary folder gets.
  if (auto path = str_param(params, "path")) {
    if (auto done = detail::write_text(std::filesystem::path(*path), text); !done) return pass(done.error());
    return score_answer(std::string(*path), parts.size(), measures);
  }
  // The title is free text that score_setup can set, so it is sanitized before it becomes a file
  // name.
  auto written = write_new_file(private_temp_folder(), io::sanitize_name(setup.title),
                                kind == ScoreKind::Svg ? "svg" : "musicxml", text);
  if (!written) return pass(written.error());
  return score_answer(io::display(*written), parts.size(), measures);
}

namespace detail {

Result export_score(Engine& engine, const Value& params) {
  return write_score(engine, params, "file.export_zezozazu", ScoreKind::MusicXml);
}
// Differs from export_score only in the id its errors carry; the answer tells where the MusicXML
// went.
Result send_score(Engine& engine, const Value& params) {
  return write_score(engine, params, "file.send_to_zezozazu", ScoreKind::MusicXml);
}
// Writes SVG instead of MusicXML and answers its path in the same form.
Result print_score(Engine& engine, const Value& params) {
  return write_score(engine, params, "file.print_score", ScoreKind::Svg);
}

// Starts from the setup stored in the session and replaces just the fields given, so a missing
// parameter keeps its old value. The answer holds the whole setup, which lets a call without
// parameters read it.
Result score_setup(Engine& engine, const Value& params) {
  score::ScoreSetup setup = score::ScoreSetup::from_session(engine.session());
  if (auto title = str_param(params, "title")) setup.title = std::string(*title);
  if (auto composer = str_param(params, "composer")) setup.composer = std::string(*composer);
  // The clamp comes before the cast, as a negative number has no defined unsigned value. The
  // fraction is dropped: 4.7 gives 4, 0 gives 1 and 40 gives 16.
  if (auto bars = number_param(params, "bars_per_system"))
    setup.bars_per_system = static_cast<std::uint32_t>(std::clamp(*bars, 1.0, 16.0));
  // A value that is not a boolean is ignored, not refused.
  if (const Value* names = member(params, "show_track_names"); names && names->is_boolean())
    setup.show_track_names = names->get<bool>();
  setup.store(engine.session_mut());
  Value out = Value::object();
  out["bars_per_system"] = setup.bars_per_system;
  out["composer"] = setup.composer;
  out["show_track_names"] = setup.show_track_names;
  out["title"] = setup.title;
  return out;
}

Result export_clip_groups(Engine& engine, const Value& params) {
  constexpr std::string_view id = "file.export_clip_groups";
  auto path = required_text(params, "path", id);
  if (!path) return pass(path.error());
  auto written = clip_group_file::export_clips(engine, clip_ids_param(engine, params), std::filesystem::path(*path));
  if (!written) return pass(written.error());
  Value out = Value::object();
  out["clips"] = *written;
  out["path"] = *path;
  return out;
}

Result import_clip_groups(Engine& engine, const Value& params) {
  constexpr std::string_view id = "file.import_clip_groups";
  auto args = path_and_at(engine, params, id);
  if (!args) return pass(args.error());
  // Without "at" the clips go to the start of the selection; a negative position is raised to 0.
  const std::int64_t start = std::max<std::int64_t>(args->at.value_or(engine.session().edit.selection.start), 0);
  auto tracks = tracks_param(engine, id, params);
  if (!tracks) return pass(tracks.error());
  // Only the first track given is used; with no track the import gets no target.
  const std::optional<ids::TrackId> target = tracks->empty() ? std::nullopt : std::optional(tracks->front());
  auto clips = clip_group_file::import(engine, std::filesystem::path(args->path), target, start);
  if (!clips) return pass(clips.error());
  // The imported clips become the selection. This follows the error check, so a failed import
  // leaves the old selection in place.
  engine.session_mut().edit.selected_clips = *clips;
  return id_list("clips", *clips);
}

Result export_session_text(Engine& engine, const Value& params) {
  std::string text = inspect::session_text(engine);
  // The file is an extra: the text is answered with or without a path, but a failed write answers
  // the error alone.
  if (auto path = str_param(params, "path")) {
    if (auto done = write_text(std::filesystem::path(*path), text); !done) return pass(done.error());
  }
  Value out = Value::object();
  out["text"] = std::move(text);
  return out;
}

Result get_info(Engine& engine, const Value&) { return inspect::session(engine, false); }

}  // namespace detail

}  // namespace zadoziv::cmd::file
