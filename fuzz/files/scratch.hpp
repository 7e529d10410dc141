#pragma once
// A scratch folder for the fuzz targets that work on real files: one per process under
// $TMPDIR (or /tmp), emptied before each input, plus small helpers to write what an input
// describes into it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <source_location>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace zadoziv::fuzz {

namespace fs = std::filesystem;

// Stops the run with the line of the failed property.
inline void check(bool ok, std::source_location at = std::source_location::current()) {
  if (ok) return;
  std::fprintf(stderr, "property failed at %s:%u\n", at.file_name(), static_cast<unsigned>(at.line()));
  std::abort();
}

// The process's scratch folder, made empty.
inline fs::path fresh_scratch(std::string_view what) {
  static const fs::path root = [&] {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / (std::string("zadoziv-fuzz-") + std::string(what) + "-" +
                                                   std::to_string(::getpid()));
  }();
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root, ec);
  if (ec) std::abort();
  return root;
}

inline void put_file(const fs::path& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string get_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A short entry name: mostly plain, sometimes odd (dots, spaces, a slash-free byte soup).
inline std::string entry_name(FuzzedDataProvider& p) {
  static constexpr const char* kNames[] = {"a", "b.wav", "Audio Files", "..", ".", "lock", "session.rirav",
                                           "origin", "recording.json", "x y", "c.tmp", "Untitled"};
  if (p.ConsumeBool()) return kNames[p.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
  std::string n = p.ConsumeRandomLengthString(12);
  for (char& c : n)
    if (c == '/' || c == '\0') c = '_';
  if (n.empty() || n == "." || n == "..") n = "e";
  return n;
}

}  // namespace zadoziv::fuzz
