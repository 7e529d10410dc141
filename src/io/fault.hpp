#pragma once
// Fault modes of the system call table, for tests of crash safety: every call through the
// table is counted and named; one chosen call can fail with an error or stop the process
// (SIGKILL) before it reaches the system; every call can first be interrupted a number of
// times; and the calls that change files can be journalled with their data, so that a
// power cut after any prefix of them can be replayed on a model of the file system in
// which only what was synced survives.

#include "io/error.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zadoziv::io::sys {

// One call that changes the file system, as the journal keeps it.
struct Call {
  enum class Kind : std::uint8_t { Open, Write, Pwrite, Fsync, Fdatasync, Close, Rename, Link, Unlink, Mkdir };
  Kind kind;
  int fd = -1;             // the descriptor used, or the one an open returned
  int flags = 0;           // open flags
  std::uint64_t offset = 0;
  std::string path, path2;  // paths as passed (rename and link: from, to)
  std::vector<std::uint8_t> data;
};

// What the table does while a FaultScope is in force.
struct Faults {
  enum class Action : std::uint8_t { Fail, Stop };
  std::uint64_t at = 0;        // the call (counted from 1) to act on; 0 for none
  Action action = Action::Fail;
  int error = 0;               // errno of a failing call
  int interruptions = 0;       // each call first fails with EINTR this many times
  bool journal = false;        // keep the changing calls that succeed, with their data
};

// Installs the fault modes on the table for its lifetime (one at a time per process);
// the system's table comes back when it ends.
class FaultScope {
 public:
  explicit FaultScope(Faults faults);
  ~FaultScope();
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;

  // Calls made so far (interruptions not counted) and their names ("open", "write", ...).
  std::uint64_t calls() const;
  const std::vector<std::string>& names() const;
  const std::vector<Call>& journal() const;
};

// A model of one folder tree in which file contents and folder entries exist twice: as
// the running system sees them and as stable storage holds them. Data reaches stable
// storage only through fsync or fdatasync of its file; created, renamed and removed
// entries only through an fsync of their folder.
class PowerCut {
 public:
  // The tree under `root` as it is now, all of it on stable storage.
  static Result<PowerCut> snapshot(const std::string& root);

  // Applies journalled calls (paths outside the root are ignored).
  void apply(const Call& call);
  // Writes what stable storage holds into the empty or missing folder `out`.
  Status materialise(const std::string& out) const;

  PowerCut(const PowerCut& other);
  PowerCut& operator=(const PowerCut&) = delete;
  PowerCut(PowerCut&&) noexcept;
  PowerCut& operator=(PowerCut&&) noexcept;
  ~PowerCut();

 private:
  struct Model;
  explicit PowerCut(std::unique_ptr<Model> m);
  std::unique_ptr<Model> m_;
};

}  // namespace zadoziv::io::sys
