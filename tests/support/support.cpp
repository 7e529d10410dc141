/*
 * Gives tests their temporary folders, shell commands and file access. Folders hang below one
 * root, and commands go through run, which sends both output streams to files there and reads them
 * back. make_fixture builds on run to publish a finished file under a shared name, while have_tool
 * and median_pitch_hz use it to query installed programs. Process ids in the names keep tests
 * running at once apart.
 */
#include "support/support.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zadoziv::testing {

namespace {
fs::path tmp_root() {
  const char* t = std::getenv("ZADOZIV_TEST_TMP");
  fs::path root = (t && *t) ? fs::path(t) : fs::temp_directory_path() / "zadoziv-tests";
  fs::create_directories(root);
  return root;
}
}  // namespace

fs::path scratch_dir(const std::string& name) {
  fs::path p = tmp_root() / "scratch" / (name + "-" + std::to_string(::getpid()));
  // Process ids are reused, so a folder left by an earlier run may have the same name.
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

fs::path fixture_dir(const std::string& name) {
  fs::path p = tmp_root() / "fixtures" / name;
  fs::create_directories(p);
  return p;
}

RunResult run(const std::string& command_line) {
  RunResult r;
  fs::path dir = tmp_root() / "run";
  fs::create_directories(dir);
  static int counter = 0;
  std::string stem = std::to_string(::getpid()) + "-" + std::to_string(counter++);
  fs::path out = dir / (stem + ".out"), err = dir / (stem + ".err");
  // The parentheses make the redirections cover the whole line, including lists such as "a; b".
  // Standard input is empty, so a tool that asks a question gets end of file and does not wait.
  std::string cmd = "(" + command_line + ") >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string()) + " </dev/null";
  int st = std::system(cmd.c_str());
  // -1 stands for a shell that could not be started or did not exit normally, such as one ended by
  // a signal.
  r.status = (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  r.out = read_text(out);
  r.err = read_text(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

RunResult make_fixture(const fs::path& path, const std::string& command_line) {
  if (fs::exists(path)) return RunResult{0, {}, {}};
  // The name aside keeps the extension, which tools read the file type from.
  const fs::path aside = path.parent_path() / (".part" + std::to_string(::getpid()) + "-" + path.filename().string());
  std::string line = command_line;
  const std::string quoted = shell_quote(aside.string());
  // The search resumes behind the inserted path, so a path that itself contains "{out}" is not
  // expanded again.
  for (auto at = line.find("{out}"); at != std::string::npos; at = line.find("{out}", at + quoted.size()))
    line.replace(at, 5, quoted);
  RunResult r = run(line);
  std::error_code ec;
  if (r.status == 0) {
    // The first maker wins: tests running at once may make the same fixture, and some
    // tools (a threaded encoder) do not write the same bytes twice, so a later copy must
    // never replace one that others have already read or derived files from.
    fs::create_hard_link(aside, path, ec);
    // An existing target means another process won, which counts as success. Other errors, such as
    // a file system without hard links, fall back to a rename if the target is still absent.
    if (ec && ec != std::errc::file_exists) {
      ec.clear();
      if (!fs::exists(path)) fs::rename(aside, path, ec);
      if (ec) r = RunResult{1, {}, ec.message()};
    }
  }
  fs::remove(aside, ec);
  return r;
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added and the text reopened: a'b becomes 'a'\''b'.
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

bool have_tool(const std::string& name) { return run("command -v " + shell_quote(name)).status == 0; }

double anon_resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The number follows the 8 characters of the label and is in KiB; a missing line gives 0.
  while (std::getline(status, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr) / 1024.0;
  return 0;
}

double median_pitch_hz(const fs::path& file) {
  const auto r = run("aubiopitch -i " + shell_quote(file.string()) + " -r 48000 -u Hz");
  std::vector<double> hz;
  std::istringstream lines(r.out);
  double t = 0, f = 0;
  while (lines >> t >> f)
    if (f > 50) hz.push_back(f);
  if (hz.empty()) return 0;
  // A partial sort is enough for the middle element. With an even count this is the upper of the
  // two: the third smallest of four.
  std::nth_element(hz.begin(), hz.begin() + static_cast<std::ptrdiff_t>(hz.size() / 2), hz.end());
  return hz[hz.size() / 2];
}

std::vector<NotAFile> not_files(const fs::path& dir, const std::string& suffix) {
  std::vector<NotAFile> out{{"fifo", dir / ("fifo" + suffix)}, {"folder", dir / ("folder" + suffix)},
                            {"zero", dir / ("zero" + suffix)}};
  fs::create_directories(dir);
  // Fails if the name is taken, so each folder and suffix pair can be used once.
  if (::mkfifo(out[0].path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + out[0].path.string());
  fs::create_directory(out[1].path);
  fs::create_symlink("/dev/zero", out[2].path);
  return out;
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) return {};
  std::vector<std::uint8_t> bytes(std::size_t(f.tellg()));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  // Drops the tail if fewer bytes arrived than the size promised.
  bytes.resize(std::size_t(f.gcount()));
  return bytes;
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const void* data, std::size_t size) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

void write_text(const fs::path& p, const std::string& s) { write_file(p, s.data(), s.size()); }

}  // namespace zadoziv::testing
