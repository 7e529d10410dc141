/*
 * Decides whether a path may be used by bringing it to canonical form and comparing it with a root
 * folder. A check first picks the roots in force: those of the calling thread's scope if it has
 * one, else the process-wide ones; null roots let the path through untouched. Roots and checked
 * paths go through the same resolution, so the comparison sees two canonical paths. Thread scopes
 * nest, each guard holding what it displaced.
 */
#include "io/file_access.hpp"

#include <fmt/core.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace zadoziv::file_access {

namespace fs = std::filesystem;

namespace {

// Absence has two levels: an empty optional means the thread has no scope and the process-wide
// roots apply, while an optional holding null is a scope that is explicitly unbounded.
thread_local std::optional<RootsPtr> t_scope;
std::atomic<RootsPtr> g_process;

std::string error_text(int err) { return std::generic_category().message(err); }

std::string cannot_resolve(const fs::path& given, const std::string& why) {
  return fmt::format("automation path rejected: cannot resolve {}: {}", given.string(), why);
}

// The path made absolute against the working folder, lexically: "." and empty components
// dropped, ".." kept for the file system to interpret.
std::expected<fs::path, std::string> absolute_lexical(const fs::path& given) {
  fs::path base;
  if (!given.is_absolute()) {
    std::error_code ec;
    // Asked for relative paths only, so an absolute path still resolves when the working folder is
    // gone.
    base = fs::current_path(ec);
    if (ec) return std::unexpected(cannot_resolve(given, ec.message()));
  }
  fs::path joined = given.is_absolute() ? given : base / given;
  fs::path out;
  for (const auto& part : joined) {
    // "/a/./b/" becomes "/a/b"; without this the trailing separator would leave an empty
    // filename(), which resolve treats as an error. ".." has to stay because after a link it means
    // the parent of the link's target.
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

std::optional<fs::path> real_path(const fs::path& p, int& err) {
  // With a null buffer realpath allocates the result, which must go back through free.
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) {
    err = errno;
    return std::nullopt;
  }
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// Whether `path` lies inside `root` component by component (the root itself included).
bool inside(const fs::path& root, const fs::path& path) {
  // Whole components are compared, so the root /data/in admits /data/in/a but not /data/input.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::expected<AutomationRoots::Root, std::string> make_root(const fs::path& given) {
  auto resolved = resolve(given);
  if (!resolved) return std::unexpected(resolved.error());
  return AutomationRoots::Root{std::move(*resolved), given.string()};
}

}  // namespace

RootsPtr roots_in_force() {
  // Tests the optional, not the pointer in it, so a scope holding null overrides the process-wide
  // roots.
  if (t_scope) return *t_scope;
  return g_process.load(std::memory_order_acquire);
}

Checked resolve(const fs::path& given) {
  if (given.empty()) return std::unexpected(std::string("automation path rejected: path is empty"));
  auto absolute = absolute_lexical(given);
  if (!absolute) return std::unexpected(absolute.error());

  // Climbs towards "/" until realpath succeeds, stacking the names it passes. With only /r
  // existing, /r/new/a stacks "a", then "new", and the canonical /r gets them back in reverse
  // order.
  fs::path current = std::move(*absolute);
  std::vector<fs::path> pending;  // missing trailing names, last name first
  fs::path canonical;
  for (;;) {
    int canon_err = 0;
    if (auto real = real_path(current, canon_err)) {
      canonical = std::move(*real);
      break;
    }
    struct stat st{};
    // lstat doesn't follow a final link, so success here means the name exists although realpath
    // failed. A dangling link must not pass as a missing name: creating the file later could
    // follow it out of the root.
    if (::lstat(current.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode))
        return std::unexpected(fmt::format("automation path rejected: a link that leads nowhere: {}", given.string()));
      return std::unexpected(cannot_resolve(given, error_text(canon_err)));
    }
    const int stat_err = errno;
    // Only ENOENT proves the name missing; after any other error the appended name would be
    // unverified.
    if (stat_err != ENOENT) return std::unexpected(cannot_resolve(given, error_text(stat_err)));
    const fs::path last = current.filename();
    // Appended as it is, ".." would fool the component comparison: /r/none/../../x starts with the
    // components of /r.
    if (last == "..")
      return std::unexpected(fmt::format(
          "automation path rejected: parent traversal below a folder that doesn't exist: {}", given.string()));
    if (last.empty() || last == "." || !current.has_parent_path() || current.parent_path() == current)
      return std::unexpected(cannot_resolve(given, error_text(ENOENT)));
    pending.push_back(last);
    current = current.parent_path();
  }
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) canonical /= *it;
  return canonical;
}

std::expected<RootsPtr, std::string> AutomationRoots::make(std::optional<fs::path> read_root,
                                                           std::optional<fs::path> write_root) {
  std::optional<Root> read;
  std::optional<Root> write;
  if (read_root) {
    auto r = make_root(*read_root);
    if (!r) return std::unexpected(r.error());
    read = std::move(*r);
  }
  if (write_root) {
    auto r = make_root(*write_root);
    if (!r) return std::unexpected(r.error());
    write = std::move(*r);
  }
  // The constructor is private and out of reach of std::make_shared, hence the plain new.
  return RootsPtr(new AutomationRoots(std::move(read), std::move(write)));
}

Checked AutomationRoots::check(const fs::path& path, bool write) const {
  const std::optional<Root>& root = write ? write_ : read_;
  const char* kind = write ? "write" : "read";
  if (!root)
    return std::unexpected(fmt::format("automation filesystem access is not granted: {} authority is absent: {}",
                                       kind, path.string()));
  auto resolved = resolve(path);
  if (!resolved) return resolved;
  if (!inside(root->resolved, *resolved))
    return std::unexpected(
        fmt::format("automation path rejected: outside the {} root {}: {}", kind, root->shown, path.string()));
  return resolved;
}

Checked check_read(const fs::path& path) {
  // The local pointer keeps the roots alive through the check even if another thread replaces the
  // process-wide ones.
  RootsPtr roots = roots_in_force();
  if (!roots) return path;
  return roots->check(path, false);
}

Checked check_write(const fs::path& path) {
  RootsPtr roots = roots_in_force();
  if (!roots) return path;
  return roots->check(path, true);
}

// The destructor restores into the thread it runs on, so a guard must end on the thread that made
// it, and nested guards in reverse order.
ScopeGuard::ScopeGuard(RootsPtr roots) : previous_(std::move(t_scope)) { t_scope = std::move(roots); }

ScopeGuard::~ScopeGuard() { t_scope = std::move(previous_); }

void set_process_roots(RootsPtr roots) { g_process.store(std::move(roots), std::memory_order_release); }

RootsPtr process_roots() { return g_process.load(std::memory_order_acquire); }

}  // namespace zadoziv::file_access
