#include "files/open.hpp"

#include "base/utf8.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "files/access.hpp"
#include "files/source.hpp"
#include "io/sys.hpp"
#include "model/session.hpp"

#include <fmt/format.h>

#include <cstring>
#include <sys/stat.h>

namespace zadoziv::io {

namespace fs = std::filesystem;

namespace {

// The read is allowed and the path (links followed) is a regular file.
bool readable_file(const fs::path& path) {
  const auto checked = file_access::check_read(path);
  if (!checked) return false;
  const auto st = sys::stat(checked->native());
  return st && S_ISREG(st->st_mode);
}

fs::path resolve(const fs::path& folder, const std::string& path) {
  const fs::path p(path);
  return p.is_absolute() ? p : folder / p;
}

// A source still marked unsaved in a session file had no audio when the file was written
// (a save writes every source it has audio for into "Audio Files" and clears the mark):
// the file it names was never known to hold its audio (a recovery left it offline
// because that file had changed), so it is not read unless a caller's own check admits it.
bool never_saved(const source::Source& src, const Admit& admit) { return !admit && src.unsaved; }

}  // namespace

std::vector<std::string> relink_videos(session::Session& session, const fs::path& folder) {
  std::vector<std::string> problems;
  for (auto& video : session.videos) {
    const fs::path file = resolve(folder, video.path);
    if (readable_file(file)) continue;
    const fs::path name = fs::path(video.path).filename();
    bool found = false;
    if (!name.empty() && name != "." && name != "..") {
      for (const fs::path& candidate : {folder / name, folder / "Video Files" / name}) {
        if (readable_file(candidate)) {
          video.path = candidate.native();
          found = true;
          break;
        }
      }
    }
    if (!found) problems.push_back(fmt::format("{} (video)", display(file)));
  }
  return problems;
}

namespace {

// The session in the file, read as open_session reads it.
std::expected<session::Session, EngineError> read_session(std::string_view path) {
  const fs::path file(path);
  // A file that is no session (audio, text, a half-written file) says so first, then why.
  const auto not_session = [&](const std::string& why) {
    return std::unexpected(EngineError::io(fmt::format("`{}` is not a session file: {}", utf8::Lossy{path}, why)));
  };
  // A session is a JSON object: a file whose first bytes are anything else (a gigabyte of
  // audio or zeros named as a session) is refused from them, without reading the rest.
  {
    auto fd = open_read(file);
    if (!fd) return std::unexpected(fd.error());
    std::uint8_t head[256];
    auto got = sys::read_up_to(fd->get(), head);
    if (!got) return std::unexpected(EngineError::io(fmt::format("`{}`: {}", utf8::Lossy{path}, got.error().to_string())));
    std::string_view h(reinterpret_cast<const char*>(head), *got);
    if (h.starts_with("\xEF\xBB\xBF")) h.remove_prefix(3);
    const auto first = h.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos ? *got == sizeof head : h[first] != '{')
      return not_session("it does not begin as a JSON object");
  }
  std::string text;
  {
    auto bytes = read_file_at_most(file, kMaxSessionBytes, "session file");
    if (!bytes) return std::unexpected(bytes.error());
    text.assign(bytes->begin(), bytes->end());
  }
  if (auto ok = utf8::check(text); !ok) return not_session(ok.error().to_string());
  auto loaded = session::Session::from_json(text);
  if (!loaded && loaded.error().kind() == session::SessionError::Kind::Invalid)
    return not_session(loaded.error().message());
  if (!loaded) return std::unexpected(EngineError::io(loaded.error().to_string()));
  return std::move(*loaded);
}

}  // namespace

std::optional<SessionMedia> session_media(std::string_view path, const Admit& admit) {
  auto s = read_session(path);
  if (!s) return std::nullopt;
  const fs::path folder = fs::path(path).parent_path();
  SessionMedia out{s->sample_rate.hz, {}};
  for (const auto& src : *s->sources) {
    fs::path file = resolve(folder, src.path);
    if (never_saved(src, admit) || (admit && admit(src, file))) continue;
    out.audio.push_back(std::move(file).native());
  }
  return out;
}

std::expected<std::vector<std::string>, EngineError> open_session(Engine& engine, std::string_view path) {
  return open_session(engine, path, Admit{});
}

std::expected<std::vector<std::string>, EngineError> open_session(Engine& engine, std::string_view path,
                                                                  const Admit& admit) {
  auto loaded = read_session(path);
  if (!loaded) return std::unexpected(loaded.error());
  session::Session s = std::move(*loaded);
  const fs::path file(path);
  const fs::path folder = file.parent_path();

  std::vector<std::string> problems;
  DecodeCache cache;
  for (const auto& src : *s.sources) {
    const fs::path at = resolve(folder, src.path);
    if (never_saved(src, admit)) {
      problems.push_back(fmt::format("{} ({})", display(at), kNeverSaved));
      continue;
    }
    if (admit && admit(src, at)) continue;
    auto audio = decode_file(cache, at.native(), s.sample_rate.hz);
    if (!audio) {
      problems.push_back(std::move(audio.error()));
      continue;
    }
    // A file cut short plays what it holds, and is named with how much that is.
    if (auto cut = shortfall(**audio, record_frames(src, s.sample_rate.hz)))
      problems.push_back(fmt::format("{}: {}", display(at), *cut));
    s.pool.insert(src.id, std::move(*audio));
  }
  for (auto& p : relink_videos(s, folder)) problems.push_back(std::move(p));
  s.folder_path = folder;

  engine.replace_session(std::move(s));
  engine.set_path(std::string(path));
  for (const auto& p : problems) engine.message(fmt::format("missing media: {}", p));
  return problems;
}

}  // namespace zadoziv::io
