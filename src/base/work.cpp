/*
 * Keeps one Progress pointer per thread; each Scope puts back the one it replaced.
 */
#include "base/work.hpp"

namespace zadoziv::work {

namespace {
thread_local Progress* t_current = nullptr;
}

Progress* current() { return t_current; }

Scope::Scope(Progress* progress) : previous_(t_current) { t_current = progress; }

Scope::~Scope() { t_current = previous_; }

}  // namespace zadoziv::work
