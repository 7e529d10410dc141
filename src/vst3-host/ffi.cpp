// Modules: locating the library of a bundle, opening it with its entry function, the
// loaded table, the module thread, listing classes and the exit of every module.
#include "vst3-host/ffi.hpp"

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "hosting/thread.hpp"
#include "vst3-host/scan.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

namespace zadoziv::vst3_host::ffi {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& p) { return utf8::lossy(p.native()); }
std::string lossy(const char* s) { return s ? utf8::lossy(s) : std::string(); }
pid_t os_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool is_space(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x1680 || c == 0x202F || c == 0x205F; }

// Trims white space from both ends of valid UTF-8.
std::string trimmed(std::string s) {
  // Works on code points because white space can take several bytes: U+3000 is E3 80 80 in UTF-8.
  // A string of white space alone ends with a == b and gives an empty result.
  std::u32string cps;
  utf8::for_each_lossy(s, [&](char32_t c) { cps.push_back(c); });
  std::size_t a = 0, b = cps.size();
  while (a < b && is_space(cps[a])) ++a;
  while (b > a && is_space(cps[b - 1])) --b;
  std::string out;
  for (std::size_t i = a; i < b; ++i) utf8::append(out, cps[i]);
  return out;
}

// ---- The loaded table -------------------------------------------------------------------

struct Loaded {
  std::mutex mutex;
  std::vector<std::pair<fs::path, std::shared_ptr<Bundle>>> entries;
  pid_t main_os_thread = 0;
};
Loaded& loaded_table() {
  // Allocated and not freed, so the table is still there for exit_modules while static objects are
  // being destroyed at process exit.
  static Loaded* const t = new Loaded();
  return *t;
}
std::atomic<bool> g_exited{false};

// ---- The module thread --------------------------------------------------------------------

struct ModuleThread {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool running = false;
};

ModuleThread* module_thread() {
  static ModuleThread* const t = [] {
    auto* m = new ModuleThread();
    // std::thread throws when no thread can be started. running then stays false and later calls
    // return null too, with no second attempt.
    try {
      std::thread([m] {
        ::pthread_setname_np(::pthread_self(), "vst3-modules");
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lock(m->mutex);
            m->wake.wait(lock, [m] { return !m->jobs.empty(); });
            job = std::move(m->jobs.front());
            m->jobs.pop_front();
          }
          // Runs outside the lock's scope, so others can queue jobs meanwhile; jobs run one at a
          // time, in the order sent.
          job();
        }
      }).detach();
      m->running = true;
    } catch (...) {
    }
    return m;
  }();
  return t->running ? t : nullptr;
}

bool send_job(std::function<void()> job) {
  ModuleThread* m = module_thread();
  if (!m) return false;
  {
    std::lock_guard lock(m->mutex);
    m->jobs.push_back(std::move(job));
  }
  m->wake.notify_one();
  return true;
}

// The components of a path that count for the table.
std::vector<std::string> path_key(const fs::path& p) {
  // "/usr//lib/./a.vst3/" gives "/", "usr", "lib", "a.vst3", while "./a" keeps its "." and so
  // differs from "a". Only the text counts: ".." stays a component and symbolic links are not
  // resolved.
  std::vector<std::string> out;
  const std::string& s = p.native();
  std::size_t i = 0;
  bool first = true;
  if (!s.empty() && s[0] == '/') out.emplace_back("/");
  while (i <= s.size()) {
    const std::size_t j = std::min(s.find('/', i), s.size());
    const std::string part = s.substr(i, j - i);
    if (!part.empty() && (part != "." || (first && out.empty()))) out.push_back(part);
    if (!part.empty()) first = false;
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string read_c8(const char* field, std::size_t length) {
  const void* nul = std::memchr(field, 0, length);
  const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : length;
  return trimmed(utf8::lossy(std::string_view(field, n)));
}

std::string read_c16(const abi::char16* field) {
  std::string out;
  for (std::size_t i = 0; i < 128 && field[i] != 0; ++i) {
    const char16_t u = field[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high
    // unit at index 127 has no partner within the field and is replaced.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < 128 && field[i + 1] >= 0xDC00 && field[i + 1] < 0xE000) {
      utf8::append(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (field[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      utf8::append(out, 0xFFFD);
    } else {
      utf8::append(out, u);
    }
  }
  return trimmed(std::move(out));
}

bool same_module_path(const fs::path& a, const fs::path& b) { return path_key(a) == path_key(b); }

bool modules_exited() { return g_exited.load(); }

// Must not be called from a job on the module thread: that thread would wait for work queued
// behind itself.
bool on_module_thread(std::function<void()> job) {
  auto done = std::make_shared<std::promise<void>>();
  auto reply = done->get_future();
  const bool sent = send_job([job = std::move(job), done] {
    job();
    done->set_value();
  });
  if (!sent) return false;
  try {
    reply.get();
  } catch (...) {
    return false;
  }
  return true;
}

// ---- Opening --------------------------------------------------------------------------

std::expected<std::unique_ptr<Bundle>, Vst3Error> Bundle::open(const fs::path& path, bool loaded_on_module_thread) {
  const auto fail = [&](std::string message) { return std::unexpected(Vst3Error::load(display(path), std::move(message))); };
  const auto library = scan::bundle_binary_for(path);
  if (!library) return fail("no loadable binary");
  void* lib = ::dlopen(library->c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return fail(lossy(::dlerror()));
  const auto close_fail = [&](std::string message) {
    ::dlclose(lib);
    return fail(std::move(message));
  };
  const auto entry = reinterpret_cast<abi::ModuleEntryProc>(::dlsym(lib, "ModuleEntry"));
  abi::ModuleExitProc exit = nullptr;
  // ModuleEntry is optional here. ModuleExit is looked up only after an entry that succeeded, so
  // exit stays null for a library without one.
  if (entry) {
    if (!entry(lib)) return close_fail("ModuleEntry failed");
    exit = reinterpret_cast<abi::ModuleExitProc>(::dlsym(lib, "ModuleExit"));
  }
  ::dlerror();
  const auto get_factory = reinterpret_cast<abi::GetFactoryProc>(::dlsym(lib, "GetPluginFactory"));
  if (!get_factory) {
    // Copied before exit() and ::dlclose, since either may replace the pending message. The bare
    // ::dlerror() above discarded older messages, such as one for an absent ModuleExit.
    const std::string err = lossy(::dlerror());
    if (exit) exit();
    return close_fail("not a VST3 plugin: " + err);
  }
  abi::IPluginFactory* factory = get_factory();
  if (!factory) {
    if (exit) exit();
    return close_fail("GetPluginFactory returned null");
  }
  return std::make_unique<Bundle>(exit, lib, Ref<abi::IPluginFactory>(factory), loaded_on_module_thread);
}

std::expected<std::shared_ptr<Bundle>, Vst3Error> Bundle::load(const fs::path& path) {
  Loaded& t = loaded_table();
  // Held through the whole opening, so two callers with the same path cannot open it twice.
  std::lock_guard lock(t.mutex);
  for (const auto& [p, b] : t.entries)
    if (same_module_path(p, path)) return b;
  // Comes after the search: a module still in the table is returned even after exit_modules has
  // run, and only new openings are refused.
  if (g_exited.load()) return std::unexpected(Vst3Error::load(display(path), "plugin hosting has shut down"));
  std::optional<std::expected<std::unique_ptr<Bundle>, Vst3Error>> opened;
  if (hosting::is_main_thread()) {
    t.main_os_thread = os_thread();
    opened = open(path, false);
  } else {
    auto reply = std::make_shared<std::promise<std::expected<std::unique_ptr<Bundle>, Vst3Error>>>();
    auto future = reply->get_future();
    // The job calls open, not load: this caller waits for it with t.mutex held, so a job that took
    // the mutex would deadlock.
    const bool sent = send_job([path, reply] { reply->set_value(open(path, true)); });
    if (sent) {
      try {
        opened = future.get();
      } catch (...) {
      }
    }
    if (!opened) return std::unexpected(Vst3Error::load(display(path), "the module thread is not running"));
  }
  if (!*opened) return std::unexpected(std::move(*opened).error());
  std::shared_ptr<Bundle> bundle(std::move(**opened));
  t.entries.emplace_back(path, bundle);
  // Exit handlers run in reverse order of registration. Registering again after each successful
  // opening puts ours ahead of handlers the module registered while opening; g_exited turns the
  // repeated calls into no-ops.
  if (std::atexit(register_exit_hook) != 0)
    log::warn(kFfiTarget, "vst3: cannot register the module exit handler");
  return bundle;
}

std::shared_ptr<Bundle> Bundle::loaded(const fs::path& path) {
  Loaded& t = loaded_table();
  std::lock_guard lock(t.mutex);
  for (const auto& [p, b] : t.entries)
    if (same_module_path(p, path)) return b;
  return nullptr;
}

std::vector<RawClass> Bundle::classes() const {
  std::vector<RawClass> out;
  abi::IPluginFactory* f = factory_.get();
  const std::int32_t count = std::clamp(f->countClasses(), 0, kMaxClasses);
  Ref<abi::IPluginFactory2> f2 = query<abi::IPluginFactory2>(f, abi::kIPluginFactory2Iid);
  std::string factory_vendor;
  {
    abi::PFactoryInfo info{};
    if (f->getFactoryInfo(&info) == abi::kResultOk) factory_vendor = read_c8(info.vendor, sizeof info.vendor);
  }
  for (std::int32_t i = 0; i < count; ++i) {
    RawClass r;
    // The fallback is per class: when getClassInfo2 refuses an index, r is still blank and
    // getClassInfo is tried, leaving version, sdk_version and sub_categories empty.
    if (f2) {
      abi::PClassInfo2 info{};
      if (f2->getClassInfo2(i, &info) == abi::kResultOk) {
        std::memcpy(r.cid.data(), info.cid, 16);
        r.category = read_c8(info.category, sizeof info.category);
        r.name = read_c8(info.name, sizeof info.name);
        r.vendor = read_c8(info.vendor, sizeof info.vendor);
        if (r.vendor.empty()) r.vendor = factory_vendor;
        r.version = read_c8(info.version, sizeof info.version);
        r.sdk_version = read_c8(info.sdkVersion, sizeof info.sdkVersion);
        r.sub_categories = read_c8(info.subCategories, sizeof info.subCategories);
        out.push_back(std::move(r));
        continue;
      }
    }
    abi::PClassInfo info{};
    // A skipped class leaves no gap, so a position in the result need not match the factory's
    // index.
    if (f->getClassInfo(i, &info) != abi::kResultOk) continue;
    std::memcpy(r.cid.data(), info.cid, 16);
    r.category = read_c8(info.category, sizeof info.category);
    r.name = read_c8(info.name, sizeof info.name);
    r.vendor = factory_vendor;
    out.push_back(std::move(r));
  }
  return out;
}

void Bundle::exit() {
  // The factory is released first because its code belongs to the module that the exit function
  // shuts down; factory() returns null afterwards.
  factory_.reset();
  if (exit_) exit_();
}

// ---- Exit ---------------------------------------------------------------------------------

void exit_modules() {
  if (g_exited.exchange(true)) return;
  Loaded& t = loaded_table();
  // Only tries the lock, since load may hold it for as long as a module takes to open. Without the
  // lock no exit function is run.
  std::unique_lock lock(t.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const pid_t self = os_thread();
  const bool on_main = t.main_os_thread != 0 && self == t.main_os_thread;
  std::vector<std::shared_ptr<Bundle>> here, there;  // in reverse load order
  std::vector<std::pair<fs::path, std::shared_ptr<Bundle>>> kept;
  while (!t.entries.empty()) {
    auto entry = std::move(t.entries.back());
    t.entries.pop_back();
    const Bundle& b = *entry.second;
    // The entry has been moved out of the table, so a use count of 1 means nobody else holds the
    // module; a live instance makes it 2. A module opened on the main thread is kept when this
    // runs elsewhere, because its exit function belongs on the opening thread.
    const bool keep = b.pinned() || (!on_main && !b.loaded_on_module_thread()) || entry.second.use_count() > 1;
    if (keep) kept.push_back(std::move(entry));
    else (b.loaded_on_module_thread() ? there : here).push_back(std::move(entry.second));
  }
  // kept was filled from the back, so it is reversed: of A, B, C with B exited, kept holds C, A
  // and the table gets A, C.
  t.entries.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
  lock.unlock();
  for (auto& b : here) b->exit();
  here.clear();
  if (there.empty()) return;
  // Shared ownership lets the job signal even after the wait below has timed out and this function
  // has returned.
  auto done = std::make_shared<std::promise<void>>();
  auto signal = done->get_future();
  if (!send_job([list = std::move(there), done]() mutable {
        for (auto& b : list) b->exit();
        list.clear();
        done->set_value();
      }))
    return;
  // Bounded so that a hanging exit function on the module thread delays the end of the process by
  // at most 5 seconds; the job itself is not cancelled.
  signal.wait_for(kExitWait);
}

extern "C" void register_exit_hook() { exit_modules(); }

}  // namespace zadoziv::vst3_host::ffi
