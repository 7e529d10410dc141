#pragma once
// The main-thread test of the plug-in hosts. The main thread is the process's first
// thread, which runs the window loop; plug-in editors and other main-thread-only calls
// check it.

namespace zadoziv::hosting {

bool is_main_thread() noexcept;

}  // namespace zadoziv::hosting
