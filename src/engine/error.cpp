/*
 * Turns engine errors and escaped exceptions into text, and logs what ends the process.
 * install_panic_hook keeps the present terminate handler in g_kept and sets panic_hook in its
 * place. When the runtime calls that, describe_terminate names the exception with demangle and
 * panic_message, and report_panic logs it with the stack from backtrace_text. The kept handler
 * runs next, and an abort follows if it returns.
 */
#include "engine/error.hpp"

#include "base/log.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace zadoziv {

namespace {

constexpr std::string_view kTarget = "zadoziv_engine";

// Indexed by the numeric value of Kind, so the order must follow the enum: BadParams is 2 and
// picks the third name. A new kind needs its entry at the same position.
constexpr std::array<std::string_view, 7> kKindNames{
    "UnknownCommand", "Unavailable", "BadParams", "Failed", "Io", "Unsupported", "Internal",
};

std::string demangle(const char* name) {
  if (!name) return "?";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  // A name that is not mangled, such as main, leaves a nonzero status and comes back as it was.
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// The stack of the calling thread, one frame per line.
std::string backtrace_text() {
  std::array<void*, 128> frames{};
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::string out = "stack backtrace:";
  // backtrace_symbols puts the pointer array and its strings in one malloc block, so a single free
  // releases both. It gives null on failure, and the loop then prints bare addresses.
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames.data(), n), std::free);
  for (int i = 0; i < n; ++i) {
    out += fmt::format("\n  {:3}: ", i);
    if (!symbols) {
      out += fmt::format("{}", frames[static_cast<std::size_t>(i)]);
      continue;
    }
    // "binary(mangled+0x12) [0xaddr]": demangle the symbol between '(' and '+'.
    std::string_view line = symbols.get()[i];
    const auto open = line.find('(');
    // Starting at the parenthesis skips a plus in the binary's path. For "app(+0x12)" open is 3
    // and plus is 4, so the name is empty and the line is copied unchanged.
    const auto plus = line.find('+', open == std::string_view::npos ? 0 : open);
    if (open != std::string_view::npos && plus != std::string_view::npos && plus > open + 1) {
      const std::string mangled(line.substr(open + 1, plus - open - 1));
      out += std::string(line.substr(0, open + 1)) + demangle(mangled.c_str()) + std::string(line.substr(plus));
    } else {
      out += line;
    }
  }
  return out;
}

// What the terminate handler knows about why the process is ending.
std::string describe_terminate() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  const std::type_info* type = abi::__cxa_current_exception_type();
  const std::string type_name = type ? demangle(type->name()) : std::string("?");
  return fmt::format("terminate called after throwing an instance of '{}': {}", type_name, panic_message(current));
}

std::terminate_handler g_kept = nullptr;

[[noreturn]] void panic_hook() {
  if (log::enabled(log::Level::Error, kTarget)) {
    // Logging must not turn one failure into two: anything thrown here is swallowed.
    try {
      report_panic(describe_terminate());
    } catch (...) {
    }
  }
  if (g_kept) g_kept();
  std::abort();
}

}  // namespace

std::string_view kind_name(EngineError::Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::string EngineError::to_string() const {
  switch (kind_) {
    case Kind::UnknownCommand: return fmt::format("unknown command `{}`", id_);
    case Kind::Unavailable: return fmt::format("`{}` is not available: {}", id_, message_);
    case Kind::BadParams: return fmt::format("bad parameters for `{}`: {}", id_, message_);
    case Kind::Failed: return message_;
    case Kind::Io: return message_;
    case Kind::Unsupported: return fmt::format("unsupported: {}", message_);
    case Kind::Internal: return fmt::format("internal error in `{}`: {}", id_, message_);
  }
  return message_;
}

void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::terminate_handler previous = std::get_terminate();
    // Keeping panic_hook as its own predecessor would make it call itself without end. g_kept is
    // set before the hook goes live, so the hook finds it ready.
    g_kept = previous == &panic_hook ? nullptr : previous;
    std::set_terminate(&panic_hook);
  });
}

std::string panic_message(const std::exception_ptr& payload) {
  if (!payload) return "panic";
  try {
    // Rethrowing is how the handlers below get at the type of the stored exception; none of them
    // lets it out again.
    std::rethrow_exception(payload);
  } catch (const char* text) {
    return text ? std::string(text) : std::string("panic");
  } catch (const std::string& text) {
    return text;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "panic";
  }
}

void report_panic(std::string_view description) {
  if (!log::enabled(log::Level::Error, kTarget)) return;
  log::error(kTarget, "panic: {}\n{}", description, backtrace_text());
}

}  // namespace zadoziv
