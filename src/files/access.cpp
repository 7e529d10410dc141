/*
 * Carries out file and folder operations for the engine and turns system failures into its I/O
 * error. Most operations pass the caller's path through file_access, work on the path it answers,
 * and name the caller's path in the error through failed. The readers build on open_read, and both
 * forms of write_file end in the one that takes pieces. The last functions compare paths, first by
 * components and then through realpath, to tell whether a save would overwrite another file.
 */
#include "files/access.hpp"

#include "base/utf8.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "io/sys.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zadoziv::io {

namespace fs = std::filesystem;

namespace {

EngineError failed(const fs::path& path, std::string_view why) {
  return EngineError::io(fmt::format("{}: {}", display(path), why));
}

// The folder itself first; only when its parent is missing, the parent (and so on up),
// then the folder again.
Status make_dirs(const fs::path& path) {
  auto st = sys::make_dir(path.native());
  // Only a missing parent is worth climbing for. The recursion ends at "/" or an empty path, which
  // have no relative part. For a/b/c with only a present, c fails, b is made, and c is tried
  // again.
  if (st || st.error().code() != ENOENT || !path.has_relative_path() || path.parent_path() == path) return st;
  if (auto up = make_dirs(path.parent_path()); !up) return up;
  return sys::make_dir(path.native());
}

// A path's components for comparing: whether it is absolute, then its names without
// empty and "." components.
std::pair<bool, std::vector<std::string_view>> components(const std::string& p) {
  // The parts are views into p, so the caller's string must outlive the result. "/a//./b/" gives
  // true with a and b; ".." stays, because dropping it could change the meaning when a link comes
  // before it.
  std::vector<std::string_view> parts;
  std::string_view rest = p;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {p.starts_with('/'), std::move(parts)};
}

std::optional<std::string> canonical(const std::string& p) {
  // Given a null buffer, realpath allocates the result with malloc, so it is copied and freed
  // here. It fails when the path cannot be resolved, for example when a component is missing.
  char* real = ::realpath(p.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

// Something exists at the path (symbolic links followed).
bool something_at(const fs::path& path) {
  return sys::stat(path.native()).has_value();
}

}  // namespace

std::string display(const fs::path& path) {
  std::string out;
  utf8::for_each_lossy(path.native(), [&](char32_t cp) { utf8::append(out, cp); });
  return out;
}

std::expected<sys::Fd, EngineError> open_read(const fs::path& path) {
  const auto checked = file_access::check_read(path);
  if (!checked) return std::unexpected(EngineError::io(checked.error()));
  // Opens the path that the check answered, not the one passed in; the error still shows the
  // caller's path.
  auto fd = sys::open_regular(checked->native());
  if (!fd) return std::unexpected(failed(path, fd.error().to_string()));
  return std::move(*fd);
}

std::expected<std::span<const std::uint8_t>, EngineError> read_file_into(const fs::path& path,
                                                                         std::vector<std::uint8_t>& buffer) {
  auto fd = open_read(path);
  if (!fd) return std::unexpected(fd.error());
  auto got = sys::read_all_into(fd->get(), buffer);
  (void)fd->close();
  // The descriptor is closed before this test, so a failed read releases it as well. The close
  // result is dropped because nothing was written.
  if (!got) return std::unexpected(failed(path, got.error().to_string()));
  // The buffer may be longer than this file, for instance after a larger one, so the count read
  // sets the end of the span.
  return std::span<const std::uint8_t>(buffer.data(), *got);
}

std::expected<std::vector<std::uint8_t>, EngineError> read_file(const fs::path& path) {
  std::vector<std::uint8_t> bytes;
  auto got = read_file_into(path, bytes);
  if (!got) return std::unexpected(got.error());
  bytes.resize(got->size());
  return bytes;
}

std::expected<std::vector<std::uint8_t>, EngineError> read_file_at_most(const fs::path& path, std::uint64_t limit,
                                                                        std::string_view what) {
  const auto too_large = [&] {
    return failed(path, fmt::format("the file is larger than a {} can be ({} MiB)", what, limit >> 20));
  };
  auto fd = open_read(path);
  if (!fd) return std::unexpected(fd.error());
  // The size is taken from the open descriptor, so it belongs to the very file that is read below,
  // even if the path is given to another file meanwhile.
  const auto st = sys::fstat(fd->get());
  if (!st) return std::unexpected(failed(path, st.error().to_string()));
  if (static_cast<std::uint64_t>(st->st_size) > limit) return std::unexpected(too_large());
  // One byte more than the file held is asked for: a file that grew shows it.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st->st_size) + 1);
  for (;;) {
    const std::size_t at = bytes.size();
    const std::size_t want = std::max<std::size_t>(bytes.capacity() - at, std::size_t{1} << 20);
    // Asks for at most one byte beyond the limit, enough to prove that a file is too long. The
    // size check in each round keeps at within the limit, so the subtraction cannot wrap. With
    // limit 100 and a file of 40 bytes, 101 are asked for, 40 arrive, and the short read ends the
    // loop.
    bytes.resize(at + static_cast<std::size_t>(std::min<std::uint64_t>(want, limit + 1 - at)));
    auto got = sys::read_up_to(fd->get(), std::span(bytes).subspan(at));
    if (!got) return std::unexpected(failed(path, got.error().to_string()));
    // Must be worked out before the next resize, which cuts the vector down to what arrived and
    // would hide the difference.
    const bool short_read = at + *got < bytes.size();
    bytes.resize(at + *got);
    if (bytes.size() > limit) return std::unexpected(too_large());
    if (short_read) return bytes;
  }
}

std::expected<std::string, EngineError> read_text(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  if (auto ok = utf8::check(text); !ok) return std::unexpected(failed(path, ok.error().to_string()));
  return text;
}

EngineStatus write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_file(path, [&](const sys::PieceSink& put) { return put(bytes); });
}

EngineStatus write_file(const fs::path& path, const sys::Pieces& pieces) {
  const auto checked = file_access::check_write(path);
  if (!checked) return std::unexpected(EngineError::io(checked.error()));
  auto fd = sys::open_in_place(checked->native());
  if (!fd) return std::unexpected(failed(path, fd.error().to_string()));
  auto st = pieces([&](std::span<const std::uint8_t> piece) { return sys::write_all(fd->get(), piece); });
  // A write error may show up only at close, so its result counts too. An earlier failure takes
  // precedence, being nearer the cause.
  auto closed = fd->close();
  if (st && !closed) st = closed;
  if (!st) return std::unexpected(failed(path, st.error().to_string()));
  return {};
}

EngineStatus write_path(fs::path path, std::vector<std::uint8_t> bytes) { return write_file(path, bytes); }

EngineStatus make_dir(const fs::path& path) {
  const auto checked = file_access::check_write(path);
  if (!checked) return std::unexpected(EngineError::io(checked.error()));
  if (auto st = make_dirs(*checked); !st) return std::unexpected(failed(path, st.error().to_string()));
  return {};
}

EngineStatus make_dir_durable(const fs::path& path, std::vector<fs::path>* made_out) {
  const auto checked = file_access::check_write(path);
  if (!checked) return std::unexpected(EngineError::io(checked.error()));
  auto made = sys::create_folders(checked->native());
  if (!made) return std::unexpected(failed(path, made.error().to_string()));
  // A new folder's entry lives in its parent, so the parent is what has to be synced.
  for (const auto& folder : *made) sys::sync_dir(sys::parent_of(folder));
  if (made_out) made_out->insert(made_out->end(), made->begin(), made->end());
  return {};
}

EngineStatus replace_file(const fs::path& temporary, const fs::path& target, std::span<const std::uint8_t> bytes) {
  const auto p = file_access::check_write(target);
  if (!p) return std::unexpected(EngineError::io(p.error()));
  const auto t = file_access::check_write(temporary);
  // Both paths pass the check before anything on disk is touched.
  if (!t) return std::unexpected(EngineError::io(t.error()));
  if (auto st = sys::replace(t->native(), p->native(), bytes); !st)
    return std::unexpected(failed(target, st.error().to_string()));
  return {};
}

EngineStatus replace_with(const fs::path& temporary, const fs::path& target, std::optional<std::string> failure) {
  if (!failure) {
    auto moved = sys::rename(temporary.native(), target.native());
    if (moved) {
      // Syncing comes after the rename, since it is the changed folder entry that has to reach the
      // disk.
      sync_dir(target.parent_path());
      return {};
    }
    // A failed rename joins the path of an earlier failure, so both remove the temporary file and
    // name the target.
    failure = moved.error().to_string();
  }
  (void)sys::unlink(temporary.native());
  return std::unexpected(failed(target, *failure));
}

void sync_dir(const fs::path& folder) { sys::sync_dir(folder.native()); }

bool same_path(const fs::path& a, const fs::path& b) {
  // Comparing the text first needs no file to exist, so two equal paths to a file not yet written
  // still match. realpath is left for paths spelled differently, such as one through a link.
  if (components(a.native()) == components(b.native())) return true;
  const auto ca = canonical(a.empty() ? "." : a.native());
  if (!ca) return false;
  const auto cb = canonical(b.empty() ? "." : b.native());
  return cb && components(*ca) == components(*cb);
}

fs::path file_key(const fs::path& path) {
  auto c = canonical(path.native());
  return c ? fs::path(std::move(*c)) : path;
}

bool replaces(const Engine& engine, std::string_view command, const fs::path& path) {
  if (command == "session.save_template" || command == "file.export_selected_tracks_as_session") return something_at(path);
  if (command == "session.save" || command == "session.save_as" || command == "session.save_copy") {
    // Nothing there means nothing to confirm. An engine without a path owns no file, so whatever
    // exists at the target counts as replaced; otherwise only a file other than its own does.
    if (!something_at(path)) return false;
    return !engine.path() || !same_path(*engine.path(), path);
  }
  return false;
}

}  // namespace zadoziv::io
