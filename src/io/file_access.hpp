#pragma once
// The gate in front of every file the engine's file layer reads or writes for a command.
//
// By default nothing is bounded and every check succeeds. When a scope with automation
// roots is in force (the calling thread's own scope, else the process-wide one), a path is
// allowed only when, after resolving symbolic links and ".." components, it lies inside the
// read root (check_read) or the write root (check_write). A successful check answers the
// path the file layer must then open: with roots in force that is the resolved path, so a
// link swapped in after the check cannot lead outside the roots; without roots it is the
// path as given. A refusal is a message, which the file layer reports as the engine's I/O
// error without touching the path.
//
// Any thread may call the checks; they make file-system calls and may block briefly.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zadoziv::file_access {

using Checked = std::expected<std::filesystem::path, std::string>;

// The read and write roots a client driving the program was granted. Immutable once made.
class AutomationRoots {
 public:
  struct Root {
    std::filesystem::path resolved;  // compared against
    std::string shown;               // as given, for messages
  };

  // Roots from folders as given (each resolved now); a missing root grants no authority
  // of that kind. Fails with the resolution message of a root that cannot be resolved.
  static std::expected<std::shared_ptr<const AutomationRoots>, std::string> make(
      std::optional<std::filesystem::path> read_root, std::optional<std::filesystem::path> write_root);

  const std::optional<Root>& read_root() const { return read_; }
  const std::optional<Root>& write_root() const { return write_; }

  // The path resolved, when it lies inside the root of its kind (the root folder itself
  // counts as inside); else the refusal.
  Checked check(const std::filesystem::path& path, bool write) const;

 private:
  AutomationRoots(std::optional<Root> read, std::optional<Root> write)
      : read_(std::move(read)), write_(std::move(write)) {}
  std::optional<Root> read_;
  std::optional<Root> write_;
};

using RootsPtr = std::shared_ptr<const AutomationRoots>;

// The absolute path with every symbolic link and "." / ".." resolved, where the longest
// existing leading part is canonicalised and missing trailing names are appended as they
// are. Refusals: an empty path, a dangling or looping link, ".." below a missing folder,
// and any other resolution error.
Checked resolve(const std::filesystem::path& path);

// The checks against the roots in force. Unbounded: the path as given.
Checked check_read(const std::filesystem::path& path);
Checked check_write(const std::filesystem::path& path);

// Installs a scope on the calling thread for the guard's lifetime (roots, or none for an
// explicitly unbounded scope); the thread's previous scope comes back afterwards.
class ScopeGuard {
 public:
  explicit ScopeGuard(RootsPtr roots);
  ~ScopeGuard();
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  std::optional<RootsPtr> previous_;
};

// The process-wide bound used by threads without a scope of their own; null is unbounded
// (the default, which nothing in the program changes).
void set_process_roots(RootsPtr roots);
RootsPtr process_roots();
// The roots the checks on this thread use now (its scope's, else the process-wide ones),
// for work handed to another thread that must stay inside the same bound.
RootsPtr roots_in_force();

}  // namespace zadoziv::file_access
