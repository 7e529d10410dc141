#pragma once
// Describing a plug-in bundle in a child process. Loading a bundle runs the plug-in's
// own code, which may crash or hang; a scan therefore starts our scanner program
// ("zadoziv-scan", built beside "zadoziv") once per bundle that this process has not
// loaded yet, gives it a time limit and reads a bounded amount of its standard output.
// A crash, a hang or too much output is then one bundle that cannot be described, and
// the application goes on.
//
// The scanner's arguments and the form of its output belong to each host; this part
// only starts the program, collects what it writes and tells how it ended.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zadoziv::hosting {

inline constexpr std::string_view kScannerName = "zadoziv-scan";

struct ScannerSettings {
  // The program to start; empty means kScannerName beside the running executable.
  std::filesystem::path program;
  std::chrono::milliseconds timeout{20000};
  std::size_t max_output = 16u * 1024 * 1024;
};

// The settings in force (process-wide; tests point them at the built program and give
// shorter time limits).
ScannerSettings scanner_settings();
void set_scanner_settings(ScannerSettings settings);

// Why a bundle could not be described by the scanner.
class ScanError {
 public:
  enum class Kind : unsigned char { Start, Crashed, TimedOut, Exited, TooLarge, Unreadable };

  static ScanError start(std::string reason) { return {Kind::Start, 0, std::move(reason)}; }
  static ScanError crashed(int signal) { return {Kind::Crashed, signal, {}}; }
  static ScanError timed_out() { return {Kind::TimedOut, 0, {}}; }
  static ScanError exited(int status) { return {Kind::Exited, status, {}}; }
  static ScanError too_large(std::size_t limit) { return {Kind::TooLarge, static_cast<long long>(limit), {}}; }
  static ScanError unreadable(std::string reason) { return {Kind::Unreadable, 0, std::move(reason)}; }

  Kind kind() const { return kind_; }
  // "the scan of this bundle crashed (signal 11)", "the scan of this bundle timed out",
  // "the scan of this bundle ended with exit status 3", "the scan of this bundle wrote
  // more than 16777216 bytes", "the scan of this bundle gave unreadable output: {}",
  // "the plugin scanner could not be started: {}".
  std::string to_string() const;
  bool operator==(const ScanError&) const = default;

 private:
  ScanError(Kind kind, long long number, std::string text) : kind_(kind), number_(number), text_(std::move(text)) {}
  Kind kind_;
  long long number_;
  std::string text_;
};

// Runs the scanner with the given arguments and returns its standard output once it
// has exited normally with status 0. Standard input and error are /dev/null. On a
// timeout or too much output the child and its process group are killed.
std::expected<std::string, ScanError> run_scanner(std::span<const std::string> args);

// The same with explicit settings.
std::expected<std::string, ScanError> run_scanner(const ScannerSettings& settings, std::span<const std::string> args);

// Scanner children that run at once during one scan: a scan waits mostly for process
// start-up, so bundles are described side by side and their results used in order.
inline constexpr unsigned kScannerJobs = 8;

// Runs job(0) ... job(count - 1), each once, on up to `threads` threads (the caller's
// among them), and returns when all have finished.
void run_parallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job);

}  // namespace zadoziv::hosting
