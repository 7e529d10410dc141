/*
 * Prepares what a host test runs against and reads back what happened. A tree is a scratch folder
 * with a copied test module, and HOME and CLAP_PATH point into it, so the registry finds nothing
 * else there. Scanner settings, environment and captured log belong to the whole process, which is
 * why setup has to run before a test provokes log lines it wants to check.
 */
#include "helpers.hpp"

#include "hosting/scanner.hpp"
#include "support/log_capture.hpp"
#include "support/support.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

namespace zadoziv::testing::clap {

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
  // RTLD_NOLOAD yields a handle only for a module already in this process, so asking for a probe
  // can never load a fresh copy with zeroed counts.
  void* h = ::dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) throw std::runtime_error("module not loaded: " + module.string());
  auto fn = reinterpret_cast<zt::Probe* (*)()>(::dlsym(h, "zt_probe"));
  ::dlclose(h);  // drops the extra reference NOLOAD took
  if (!fn) throw std::runtime_error("no probe in " + module.string());
  return fn();
}

void setup(int timeout_ms) {
  hosting::set_scanner_settings({ZT_SCANNER, std::chrono::milliseconds(timeout_ms), 16u * 1024 * 1024});
  testing::capture_log();
  clear_log();
}

std::vector<std::string> log_lines() {
  testing::report_audio_log();
  std::vector<std::string> out;
  const std::string text = testing::captured_log();
  for (std::size_t at = 0; at < text.size();) {
    // A last line without a newline is kept too: for "a\nb" the ends are 1 and 3, and the loop
    // stops at 4.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    // "2024-05-01T12:34:56.789Z WARN  [main] target: message" -> "WARN target: message"
    std::string line = text.substr(at, end - at);
    // The first space ends the time stamp, and a line lacking either mark is passed on whole.
    const std::size_t level_at = line.find(' ');
    const std::size_t thread_end = line.find("] ");
    if (level_at != std::string::npos && thread_end != std::string::npos) {
      std::string level = line.substr(level_at + 1, 5);
      while (!level.empty() && level.back() == ' ') level.pop_back();
      line = level + " " + line.substr(thread_end + 2);
    }
    out.push_back(std::move(line));
    at = end + 1;
  }
  return out;
}

void clear_log() { testing::clear_captured_log(); }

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
  // The last argument replaces a value that is already set.
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

}  // namespace zadoziv::testing::clap
