#pragma once
// The error of command execution, and the process's panic hook.
//
// Every command handler, every parameter helper and Engine::execute report failures as
// an EngineError; its to_string() is the text the status line, the log and control
// clients show. A "panic" is an exception that escapes a command handler: the engine
// catches it at the command boundary and reports it as Internal, and the panic hook (the
// process's terminate handler) logs any exception that escapes elsewhere, with a
// backtrace, before the default report.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace zadoziv {

class EngineError {
 public:
  enum class Kind : std::uint8_t {
    UnknownCommand,  // identifier
    Unavailable,     // identifier, reason
    BadParams,       // identifier, message
    Failed,          // message
    Io,              // message
    Unsupported,     // message
    Internal,        // identifier, message
  };

  static EngineError unknown_command(std::string_view id) { return {Kind::UnknownCommand, id, {}}; }
  static EngineError unavailable(std::string_view id, std::string_view reason) {
    return {Kind::Unavailable, id, reason};
  }
  static EngineError bad_params(std::string_view id, std::string_view message) {
    return {Kind::BadParams, id, message};
  }
  static EngineError failed(std::string_view message) { return {Kind::Failed, {}, message}; }
  static EngineError io(std::string_view message) { return {Kind::Io, {}, message}; }
  static EngineError unsupported(std::string_view message) { return {Kind::Unsupported, {}, message}; }
  static EngineError internal(std::string_view id, std::string_view message) {
    return {Kind::Internal, id, message};
  }

  Kind kind() const { return kind_; }
  // The command identifier (empty for Failed, Io and Unsupported).
  const std::string& id() const { return id_; }
  // The reason or message (empty for UnknownCommand).
  const std::string& message() const { return message_; }

  // "unknown command `{}`", "`{}` is not available: {}", "bad parameters for `{}`: {}",
  // "{}", "{}", "unsupported: {}", "internal error in `{}`: {}".
  std::string to_string() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  EngineError(Kind kind, std::string_view id, std::string_view message) : kind_(kind), id_(id), message_(message) {}

  Kind kind_;
  std::string id_;
  std::string message_;
};

// The names of the kinds as written in code ("UnknownCommand" ...), in order.
std::string_view kind_name(EngineError::Kind kind);

// Installs the process-wide panic hook: the terminate handler that logs an escaping
// exception with a backtrace at error level (target "zadoziv_engine", text "panic: {}\n{}")
// and then calls the handler that was installed before it. Only the first call in the
// process has an effect; safe to call from several threads at once.
void install_panic_hook();

// The message of a caught panic: the text of a thrown C string or std::string (checked in
// that order), the what() of a std::exception, else "panic". A null pointer gives "panic".
std::string panic_message(const std::exception_ptr& payload);

// Logs a panic the way the hook does ("panic: {description}\n{backtrace}" at error level,
// target "zadoziv_engine"); the engine uses it for panics it catches inside a command.
void report_panic(std::string_view description);

}  // namespace zadoziv
