/*
 * Tells the first thread by its thread id equalling the process id.
 */
#include "hosting/thread.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace zadoziv::hosting {

bool is_main_thread() noexcept { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace zadoziv::hosting
