#pragma once
// The input/output error of the io layer.

#include <expected>
#include <string>
#include <utility>

namespace zadoziv::io {

// An operating-system input/output error: the error number (0 for the conditions that
// have no number) and its display text, "{description} (os error {n})".
class Error {
 public:
  // From an errno value: "No such file or directory (os error 2)".
  static Error from_errno(int code);
  // A write that the system accepted with zero bytes.
  static Error write_zero();
  // A file written in place that other hard links share, or that is no regular file.
  static Error shared_file();
  static Error not_regular_file();

  int code() const { return code_; }
  const std::string& to_string() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  Error(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code_;
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace zadoziv::io
