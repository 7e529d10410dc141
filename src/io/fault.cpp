/*
 * Replaces the system call table by one whose entries first ask trip() whether to be interrupted,
 * fail or kill the process, and then call the real table and journal what changed the file system.
 * The journal can be fed call by call to PowerCut, an in-memory tree that keeps file bytes and
 * folder entries both as seen now and as synced; materialise() writes the synced side out as real
 * files. The fault state is one global without a lock, and it lives only as long as the FaultScope
 * that made it.
 */
#include "io/fault.hpp"

#include "io/sys.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zadoziv::io::sys {

namespace {

namespace fs = std::filesystem;

struct State {
  Faults faults;
  std::uint64_t calls = 0;
  // EINTR answers given in a row since a call last got through.
  int interrupted = 0;
  std::vector<std::string> names;
  std::vector<Call> journal;
};

State* g_state = nullptr;

// True when this call is to fail now (errno set); stops the process when asked.
bool trip(const char* name) {
  State& s = *g_state;
  // With interruptions = 2 and at = 1, the first two tries give EINTR uncounted, and the third is
  // call 1 and gets the chosen fault. The run is not tied to a name: a caller that gives up early
  // leaves the rest to its next call.
  if (s.interrupted < s.faults.interruptions) {
    ++s.interrupted;
    errno = EINTR;
    return true;
  }
  s.interrupted = 0;
  s.names.emplace_back(name);
  // The count is at least 1 here, so at = 0 never matches.
  if (++s.calls != s.faults.at) return false;
  // SIGKILL cannot be caught, so no destructor or exit handler tidies up, and the chosen call
  // never reaches the system.
  if (s.faults.action == Faults::Action::Stop) ::kill(::getpid(), SIGKILL);
  errno = s.faults.error;
  return true;
}

void record(Call call) {
  if (g_state->faults.journal) g_state->journal.push_back(std::move(call));
}

const Table& os() { return system_table(); }

Table faulty() {
  using K = Call::Kind;
  // Starting from a copy leaves an entry that is not replaced below working as before. The lambdas
  // capture nothing and find their state through g_state.
  Table t = os();
  t.open = [](const char* p, int f, mode_t m) {
    if (trip("open")) return -1;
    const int fd = os().open(p, f, m);
    // Read-only opens are kept too: a folder is opened that way to be synced, and the replay needs
    // to know which node the descriptor stands for.
    if (fd >= 0) record({.kind = K::Open, .fd = fd, .flags = f, .path = p});
    return fd;
  };
  t.read = [](int fd, void* d, std::size_t n) -> ssize_t { return trip("read") ? -1 : os().read(fd, d, n); };
  t.write = [](int fd, const void* d, std::size_t n) -> ssize_t {
    if (trip("write")) return -1;
    const ssize_t r = os().write(fd, d, n);
    if (r > 0) {
      const auto* b = static_cast<const std::uint8_t*>(d);
      // Only the bytes the system took are kept: if 4 of 10 were written, the journal holds 4, and
      // the caller's next write brings the rest.
      record({.kind = K::Write, .fd = fd, .data = {b, b + r}});
    }
    return r;
  };
  t.pwrite = [](int fd, const void* d, std::size_t n, off_t off) -> ssize_t {
    if (trip("pwrite")) return -1;
    const ssize_t r = os().pwrite(fd, d, n, off);
    if (r > 0) {
      const auto* b = static_cast<const std::uint8_t*>(d);
      record({.kind = K::Pwrite, .fd = fd, .offset = std::uint64_t(off), .data = {b, b + r}});
    }
    return r;
  };
  t.fsync = [](int fd) {
    if (trip("fsync")) return -1;
    const int r = os().fsync(fd);
    if (r == 0) record({.kind = K::Fsync, .fd = fd});
    return r;
  };
  t.fdatasync = [](int fd) {
    if (trip("fdatasync")) return -1;
    const int r = os().fdatasync(fd);
    if (r == 0) record({.kind = K::Fdatasync, .fd = fd});
    return r;
  };
  t.close = [](int fd) {
    // A failed close still releases the descriptor, as on Linux.
    const bool failed = trip("close");
    // The real close below may overwrite the errno that trip() chose, so it is saved and put back.
    const int e = errno;
    const int r = os().close(fd);
    // Recorded even on failure, because the number is free again and the next open may return it.
    record({.kind = K::Close, .fd = fd});
    if (failed) errno = e;
    return failed ? -1 : r;
  };
  t.fstat = [](int fd, struct stat* st) { return trip("fstat") ? -1 : os().fstat(fd, st); };
  t.lstat = [](const char* p, struct stat* st) { return trip("lstat") ? -1 : os().lstat(p, st); };
  t.stat = [](const char* p, struct stat* st) { return trip("stat") ? -1 : os().stat(p, st); };
  t.rename = [](const char* a, const char* b) {
    if (trip("rename")) return -1;
    const int r = os().rename(a, b);
    if (r == 0) record({.kind = K::Rename, .path = a, .path2 = b});
    return r;
  };
  t.rename_noreplace = [](const char* a, const char* b) {
    if (trip("rename_noreplace")) return -1;
    const int r = os().rename_noreplace(a, b);
    // A plain Rename is enough for the replay: the call succeeded, so the target name did not
    // exist.
    if (r == 0) record({.kind = K::Rename, .path = a, .path2 = b});
    return r;
  };
  t.link = [](const char* a, const char* b) {
    if (trip("link")) return -1;
    const int r = os().link(a, b);
    if (r == 0) record({.kind = K::Link, .path = a, .path2 = b});
    return r;
  };
  t.unlink = [](const char* p) {
    if (trip("unlink")) return -1;
    const int r = os().unlink(p);
    if (r == 0) record({.kind = K::Unlink, .path = p});
    return r;
  };
  t.mkdir = [](const char* p, mode_t m) {
    if (trip("mkdir")) return -1;
    const int r = os().mkdir(p, m);
    if (r == 0) record({.kind = K::Mkdir, .path = p});
    return r;
  };
  return t;
}

}  // namespace

FaultScope::FaultScope(Faults faults) {
  g_state = new State{.faults = faults};
  // The state must exist before the table is switched, since each replaced entry goes through
  // g_state at once.
  table() = faulty();
}

FaultScope::~FaultScope() {
  // The reverse order of the constructor: the entries that use g_state are gone before it is
  // deleted.
  table() = system_table();
  delete g_state;
  g_state = nullptr;
}

std::uint64_t FaultScope::calls() const { return g_state->calls; }
const std::vector<std::string>& FaultScope::names() const { return g_state->names; }
const std::vector<Call>& FaultScope::journal() const { return g_state->journal; }

// ---------------------------------------------------------------------------
// The power-cut model.

struct PowerCut::Model {
  // Files use the byte vectors and folders the entry maps, which lead from a name to an index in
  // `nodes`. Two names with one index are hard links. Nodes are never removed, so indices stay
  // valid and an unlinked file can still be written through an open descriptor.
  struct Node {
    bool dir = false;
    std::vector<std::uint8_t> now, stable;
    std::map<std::string, std::size_t> entries, stable_entries;
  };
  struct Open {
    std::size_t node;
    std::uint64_t pos = 0;
  };
  fs::path root;
  std::vector<Node> nodes;
  std::map<int, Open> fds;

  // The components of `path` below the root, or none when it lies elsewhere.
  std::optional<std::vector<std::string>> inside(const std::string& path) const {
    // The test is by text alone and follows no links. With root /t/a, "/t/a/b/../c" gives {c},
    // "/t/x" gives none, and the root itself gives an empty list, which find() resolves to node 0.
    fs::path p = fs::path(path).is_absolute() ? fs::path(path) : fs::current_path() / path;
    p = p.lexically_normal();
    auto rel = p.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    std::vector<std::string> parts;
    for (const auto& c : rel)
      if (c != "." && !c.empty()) parts.push_back(c.native());
    return parts;
  }
  std::optional<std::size_t> find(const std::vector<std::string>& parts, std::size_t count) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
      auto it = nodes[n].entries.find(parts[i]);
      if (it == nodes[n].entries.end()) return std::nullopt;
      n = it->second;
    }
    return n;
  }
  // The folder holding the last component, and that component.
  std::optional<std::pair<std::size_t, std::string>> parent(const std::string& path) const {
    auto parts = inside(path);
    // The root has no parent inside the model, so it cannot be renamed, linked or unlinked.
    if (!parts || parts->empty()) return std::nullopt;
    auto dir = find(*parts, parts->size() - 1);
    if (!dir || !nodes[*dir].dir) return std::nullopt;
    return std::pair{*dir, parts->back()};
  }
  std::size_t add(bool dir) {
    // This may move all nodes, so a reference into `nodes` must not be held across it; indices are
    // passed around instead.
    nodes.push_back(Node{.dir = dir});
    return nodes.size() - 1;
  }
  void put(std::vector<std::uint8_t>& file, std::uint64_t at, const std::vector<std::uint8_t>& data) {
    // A write past the end fills the gap with zeros: 2 bytes at offset 5 of a 3-byte file give 7
    // bytes, of which 3 and 4 are zero.
    if (file.size() < at + data.size()) file.resize(at + data.size());
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
  }
};

PowerCut::PowerCut(std::unique_ptr<Model> m) : m_(std::move(m)) {}
// A deep copy, so one replayed prefix can be branched and each branch continued on its own.
PowerCut::PowerCut(const PowerCut& other) : m_(std::make_unique<Model>(*other.m_)) {}
PowerCut::PowerCut(PowerCut&&) noexcept = default;
PowerCut& PowerCut::operator=(PowerCut&&) noexcept = default;
PowerCut::~PowerCut() = default;

Result<PowerCut> PowerCut::snapshot(const std::string& root) {
  auto m = std::make_unique<Model>();
  std::error_code ec;
  m->root = fs::absolute(root, ec).lexically_normal();
  if (m->root.has_filename() == false) m->root = m->root.parent_path();
  m->add(true);
  // Folders before their contents: a recursive walk in directory order.
  auto walk = [&](auto&& self, const fs::path& dir, std::size_t node) -> bool {
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const auto name = e.path().filename().native();
      // The tests below follow links, so links are left out before them.
      if (e.is_symlink(ec)) continue;
      if (e.is_directory(ec)) {
        const std::size_t child = m->add(true);
        m->nodes[node].entries[name] = child;
        if (!self(self, e.path(), child)) return false;
      } else if (e.is_regular_file(ec)) {
        const std::size_t child = m->add(false);
        m->nodes[node].entries[name] = child;
        auto fd = open(e.path().native(), O_RDONLY, 0);
        if (!fd) return false;
        auto bytes = read_all(*fd);
        (void)close(*fd);
        if (!bytes) return false;
        m->nodes[child].now = std::move(*bytes);
      }
    }
    return !ec;
  };
  if (!walk(walk, m->root, 0)) return std::unexpected(Error::from_errno(ec ? ec.value() : EIO));
  for (auto& n : m->nodes) {
    n.stable = n.now;
    n.stable_entries = n.entries;
  }
  return PowerCut(std::move(m));
}

void PowerCut::apply(const Call& c) {
  Model& m = *m_;
  using K = Call::Kind;
  switch (c.kind) {
    case K::Open: {
      // A reused number must not keep pointing at its former file, even when the new path turns
      // out to lie outside the root.
      m.fds.erase(c.fd);
      auto parts = m.inside(c.path);
      if (!parts) return;
      auto node = m.find(*parts, parts->size());
      if (!node && (c.flags & O_CREAT)) {
        auto at = m.parent(c.path);
        if (!at) return;
        node = m.add(false);
        // Only the live entries change. Until the folder is synced, a cut loses the file, even if
        // its data was synced.
        m.nodes[at->first].entries[at->second] = *node;
      }
      if (!node) return;
      // The stable bytes stay, so a cut before the next sync brings the old contents back.
      if ((c.flags & O_TRUNC) && !m.nodes[*node].dir) m.nodes[*node].now.clear();
      m.fds[c.fd] = {*node, 0};
      return;
    }
    case K::Write:
    case K::Pwrite: {
      auto it = m.fds.find(c.fd);
      if (it == m.fds.end()) return;
      auto& file = m.nodes[it->second.node].now;
      if (c.kind == K::Write) {
        m.put(file, it->second.pos, c.data);
        it->second.pos += c.data.size();
      } else {
        m.put(file, c.offset, c.data);
      }
      return;
    }
    case K::Fsync:
    case K::Fdatasync: {
      auto it = m.fds.find(c.fd);
      if (it == m.fds.end()) return;
      auto& n = m.nodes[it->second.node];
      // Syncing a folder keeps its names, not the contents of the files in it.
      if (n.dir)
        n.stable_entries = n.entries;
      else
        n.stable = n.now;
      return;
    }
    case K::Close:
      m.fds.erase(c.fd);
      return;
    case K::Rename:
    case K::Link: {
      auto from = m.parent(c.path);
      auto to = m.parent(c.path2);
      if (!from) return;
      auto& src = m.nodes[from->first].entries;
      auto it = src.find(from->second);
      if (it == src.end()) return;
      // Saved before the erase, which invalidates `it`.
      const std::size_t node = it->second;
      // Stable entries are untouched in both folders. If only the target folder is synced after a
      // move, a cut leaves the file under both names.
      if (c.kind == K::Rename) src.erase(it);
      if (to) m.nodes[to->first].entries[to->second] = node;
      return;
    }
    case K::Unlink: {
      if (auto at = m.parent(c.path)) m.nodes[at->first].entries.erase(at->second);
      return;
    }
    case K::Mkdir: {
      // Since C++17 the right side of an assignment is evaluated first, so add() has grown `nodes`
      // before it is indexed.
      if (auto at = m.parent(c.path)) m.nodes[at->first].entries[at->second] = m.add(true);
      return;
    }
  }
}

Status PowerCut::materialise(const std::string& out) const {
  const Model& m = *m_;
  auto walk = [&](auto&& self, const std::string& dir, std::size_t node) -> Status {
    if (auto st = make_dir(dir); !st) return st;
    // A file whose name was synced but whose data was not comes out with its last synced bytes, or
    // empty if there were none.
    for (const auto& [name, child] : m.nodes[node].stable_entries) {
      const std::string path = dir + "/" + name;
      if (m.nodes[child].dir) {
        if (auto st = self(self, path, child); !st) return st;
      } else {
        auto fd = create_exclusive(path);
        if (!fd) return std::unexpected(fd.error());
        if (auto st = write_all(fd->get(), m.nodes[child].stable); !st) return st;
      }
    }
    return {};
  };
  return walk(walk, out, 0);
}

}  // namespace zadoziv::io::sys
