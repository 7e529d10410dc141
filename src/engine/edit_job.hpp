#pragma once
// One session command run on a thread of its own, so that a long edit (a render of long
// audio) leaves the window drawing, with its progress and a way to stop it. The command
// runs on an engine made beside the main one from its current snapshot
// (Engine::beside); the main engine is not touched until the job is done, when the main
// thread adopts the outcome as the command's one undo step (finish). The work counts its
// progress and looks for the stop request through work::current(), which the thread
// installs. A stopped job leaves the session as it was; dropping the job frees whatever
// the command had made (its cache files go with the last reference).

#include "base/json.hpp"
#include "engine/command.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace zadoziv {

class Engine;

class EditJob {
 public:
  // Starts running the command on a snapshot of `main`'s session; `work` estimates the
  // units the command will count (work::advance), for the progress.
  EditJob(const Engine& main, std::string id, const json::Value& params, std::uint64_t work);
  // Asks the command to stop and waits for the thread.
  ~EditJob();
  EditJob(const EditJob&) = delete;
  EditJob& operator=(const EditJob&) = delete;

  const std::string& command() const;
  const json::Value& params() const;
  // 0 to 1.
  float progress() const;
  bool done() const;
  // Asks the command to stop; done() follows soon. False when the command is past its
  // point of no return (work::claim_end: a save replacing the session file), which then
  // ends as if nobody had asked.
  bool cancel();
  bool cancelled() const;
  // Once done: the command's result, its session adopted by `main` (Engine::adopt). A
  // cancelled job fails ("`{id}` was cancelled") and changes nothing.
  cmd::Result finish(Engine& main);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zadoziv
