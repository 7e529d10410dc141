#include "helpers.hpp"

#include "base/logger.hpp"
#include "hosting/scanner.hpp"
#include "support/support.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zadoziv::testing::clap {

namespace {

struct Capture {
  std::mutex m;
  std::vector<std::string> lines;
};
Capture& capture() {
  static Capture* c = new Capture();
  return *c;
}

}  // namespace

fs::path module_path(std::string_view variant) {
  return fs::path(ZT_PLUGIN_DIR) / (std::string(variant) + ".clap");
}

fs::path install(const fs::path& dir, std::string_view file_name, std::string_view variant) {
  fs::create_directories(dir);
  const fs::path to = dir / file_name;
  fs::copy_file(module_path(variant), to, fs::copy_options::overwrite_existing);
  return to;
}

zt::Probe* probe_of(const fs::path& module) {
  void* h = ::dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) throw std::runtime_error("module not loaded: " + module.string());
  auto fn = reinterpret_cast<zt::Probe* (*)()>(::dlsym(h, "zt_probe"));
  ::dlclose(h);  // drops the extra reference NOLOAD took
  if (!fn) throw std::runtime_error("no probe in " + module.string());
  return fn();
}

void setup(int timeout_ms) {
  hosting::set_scanner_settings({ZT_SCANNER, std::chrono::milliseconds(timeout_ms), 16u * 1024 * 1024});
  if (!logging::installed()) {
    logging::install(std::make_unique<logging::AppLogger>(
        "debug", [] { return logging::WallTime{0, 0}; },
        [](std::string_view text) {
          // "1970-01-01T00:00:00.000Z WARN  [main] target: message\n" -> "WARN target: message"
          std::string line(text.substr(0, text.empty() ? 0 : text.size() - 1));
          const std::size_t level_at = line.find(' ');
          const std::size_t thread_end = line.find("] ");
          if (level_at != std::string::npos && thread_end != std::string::npos) {
            std::string level = line.substr(level_at + 1, 5);
            while (!level.empty() && level.back() == ' ') level.pop_back();
            line = level + " " + line.substr(thread_end + 2);
          }
          std::lock_guard l(capture().m);
          capture().lines.push_back(std::move(line));
        }));
    logging::installed()->no_file();
  }
  clear_log();
}

std::vector<std::string> log_lines() {
  if (auto* l = logging::installed()) l->report_audio_thread();
  std::lock_guard l(capture().m);
  return capture().lines;
}

void clear_log() {
  std::lock_guard l(capture().m);
  capture().lines.clear();
}

std::vector<std::string> log_lines_with(std::string_view needle) {
  std::vector<std::string> out;
  for (auto& line : log_lines())
    if (line.find(needle) != std::string::npos) out.push_back(line);
  return out;
}

Tree make_tree(const std::string& name) {
  Tree t;
  t.root = testing::scratch_dir(name);
  t.plugins = t.root / "plugins";
  fs::create_directories(t.root / "home");
  t.main = install(t.plugins, "zt.clap");
  set_env("HOME", (t.root / "home").c_str());
  set_env("CLAP_PATH", t.plugins.c_str());
  return t;
}

void set_env(const char* name, const char* value) {
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

}  // namespace zadoziv::testing::clap
