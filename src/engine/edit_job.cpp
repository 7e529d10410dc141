/*
 * Runs one command on a second engine in its own thread and hands the outcome to the main engine.
 * The constructor takes the snapshot and starts the thread, which writes the result and then
 * raises `done`. Callers poll progress and done, may cancel, and call finish, which joins the
 * thread before it reads the result.
 */
#include "engine/edit_job.hpp"

#include "base/log.hpp"
#include "base/work.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace zadoziv {

struct EditJob::State {
  std::string id;
  json::Value params;
  SessionPtr base;
  Engine worker;
  // The files the command may touch: those of the caller's scope (a control client's
  // folder), on the job's thread too.
  file_access::RootsPtr roots;
  work::Progress progress;
  cmd::Result result = json::Value();
  std::atomic<bool> done{false};
  std::thread thread;
};

EditJob::EditJob(const Engine& main, std::string id, const json::Value& params, std::uint64_t work)
    : state_(new State{std::move(id), params, main.snapshot(), Engine::beside(main), file_access::roots_in_force()}) {
  State& s = *state_;
  s.progress.total.store(work, std::memory_order_relaxed);
  s.thread = std::thread([&s] {
    log::set_thread_name("zadoziv-edit");
    work::Scope scope(&s.progress);
    // The caller's roots were captured in the constructor and are put in force again on this
    // thread, before the command runs.
    file_access::ScopeGuard files(s.roots);
    s.result = s.worker.execute(s.id, s.params);
    // The release store pairs with the acquire load in done(), so a thread that sees true also
    // sees the finished result.
    s.done.store(true, std::memory_order_release);
  });
}

EditJob::~EditJob() {
  cancel();
  if (state_->thread.joinable()) state_->thread.join();
}

const std::string& EditJob::command() const { return state_->id; }
const json::Value& EditJob::params() const { return state_->params; }
float EditJob::progress() const { return state_->progress.fraction(); }
bool EditJob::done() const { return state_->done.load(std::memory_order_acquire); }
bool EditJob::cancel() { return state_->progress.request_stop(); }
bool EditJob::cancelled() const { return state_->progress.stop.load(std::memory_order_relaxed); }

cmd::Result EditJob::finish(Engine& main) {
  State& s = *state_;
  if (s.thread.joinable()) s.thread.join();
  // A stop request overrides the result even when the command ran to its end.
  if (cancelled())
    s.result = std::unexpected(EngineError::failed(fmt::format("`{}` was cancelled", s.id)));
  return main.adopt(s.id, s.params, s.base, s.worker, std::move(s.result));
}

}  // namespace zadoziv
