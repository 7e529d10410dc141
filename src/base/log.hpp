#pragma once
// The logging facade. Every component logs through these calls with the path of the
// emitting module as target ("zadoziv::audio_io::decode"). The process-wide logger
// behind them (filter, standard error, log file, audio-thread slot) lives in
// base/logger.hpp; until one is installed, records pass the default filter and go to
// standard error.

#include <fmt/core.h>

#include <string_view>
#include <utility>

namespace zadoziv::log {

// In rising order of verbosity; Off only appears in filters.
enum class Level : unsigned char { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Does a record of this level and target pass the installed filter? Cheap: a global
// maximum level is tested first.
bool enabled(Level level, std::string_view target);

// One record. Safe on the audio thread (see set_audio_thread): there it never waits,
// allocates or writes, it only fills the one held slot.
void vlog(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> format, A&&... args) {
  if (enabled(level, target)) vlog(level, target, format, fmt::make_format_args(args...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  log(Level::Error, target, format, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  log(Level::Warn, target, format, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  log(Level::Info, target, format, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  log(Level::Debug, target, format, std::forward<A>(args)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> format, A&&... args) {
  log(Level::Trace, target, format, std::forward<A>(args)...);
}

// Every line is written when it is logged; a line repeated within a second is counted
// instead (base/logger.hpp), and this writes out the counts still waiting. Called before
// the process exits.
void flush();

// The thread-local audio-thread flag: set by the audio callback on entry. Records logged
// while it is set take the real-time path.
void set_audio_thread(bool on);
bool is_audio_thread();

// The current thread's label as log lines show it. Linux limits kernel thread names to
// 15 bytes; the full label is kept here and also given to the kernel (cut).
void set_thread_name(std::string_view name);
// The label of the current thread: its name, else "main" on the process's main thread
// and "?" on any other. Valid while the thread lives and its name is unchanged.
std::string_view thread_label();

}  // namespace zadoziv::log
