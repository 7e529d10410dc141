#pragma once
// Helpers shared by the tests: a scratch folder, running Debian tools, reading files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zadoziv::testing {

// A fresh scratch folder for this test (under $ZADOZIV_TEST_TMP or the system temp).
std::filesystem::path scratch_dir(const std::string& name);
// A folder shared by the tests of one executable for generated fixtures that are
// costly to make; created once.
std::filesystem::path fixture_dir(const std::string& name);

struct RunResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};
// Runs a shell command line; captures standard output and standard error.
RunResult run(const std::string& command_line);
// Quotes a text for the shell.
std::string shell_quote(const std::string& s);
bool have_tool(const std::string& name);
// This process's resident anonymous memory (RssAnon of /proc/self/status), in MiB: the
// memory the kernel cannot take back without swap, unlike the page cache's file pages.
double anon_resident_mib();
// The median of the pitches `aubiopitch` finds in a 48 kHz file, in Hz, ignoring frames
// below 50 Hz (unvoiced); 0 when it finds none.
double median_pitch_hz(const std::filesystem::path& file);
// Makes a shared fixture file with a command line in which "{out}" stands for the file:
// the command writes a name of this process, which is then moved into place, so test
// processes running at once never read a half-made file. Does nothing when it exists.
RunResult make_fixture(const std::filesystem::path& path, const std::string& command_line);

// Three things at paths that are no regular file, made in `dir` under names that end in
// `suffix`: a FIFO no one writes to, a folder, and a symbolic link to /dev/zero (endless
// bytes). A reader must refuse each at once: waiting on the FIFO hangs, reading the link
// never ends.
struct NotAFile {
  std::string kind;  // "fifo", "folder" or "zero"
  std::filesystem::path path;
};
std::vector<NotAFile> not_files(const std::filesystem::path& dir, const std::string& suffix);

std::vector<std::uint8_t> read_file(const std::filesystem::path& p);
std::string read_text(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const void* data, std::size_t size);
void write_text(const std::filesystem::path& p, const std::string& s);

}  // namespace zadoziv::testing
