#pragma once
// A scripted autosave writer for the application object's tests: it records the jobs it
// is sent, and its flush and its reported failures say what the test tells them.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ui/app.hpp"

namespace zadoziv::test {

struct ScriptedWriter : AutosaveWriter {
  struct Log {
    std::vector<std::string> jobs;  // "snapshot" / "snapshot+rec" / "close keep" / "close discard"
    std::optional<std::string> flush_error;
    std::optional<std::string> async_failure;
    bool hold_later = false;  // a flush_later stays unanswered while set
  };
  std::shared_ptr<Log> log;
  explicit ScriptedWriter(std::shared_ptr<Log> l) : log(std::move(l)) {}
  void send(autosave::Job job) override {
    if (auto* s = std::get_if<autosave::Job::Snapshot>(&job.what))
      log->jobs.push_back(s->recording ? "snapshot+rec" : "snapshot");
    else if (auto* c = std::get_if<autosave::Job::Close>(&job.what))
      log->jobs.push_back(c->keep ? "close keep" : "close discard");
    else if (auto* f = std::get_if<autosave::Job::Flush>(&job.what))
      f->reply.set_value(log->flush_error);
  }
  std::expected<void, std::string> flush() override {
    if (log->flush_error) return std::unexpected(*log->flush_error);
    return {};
  }
  std::optional<std::string> failure() override { return std::exchange(log->async_failure, std::nullopt); }
  void flush_later() override {
    log->jobs.push_back("flush later");
    later_ = true;
  }
  std::optional<std::expected<void, std::string>> flushed() override {
    if (!later_ || log->hold_later) return std::nullopt;
    later_ = false;
    if (log->flush_error) return std::unexpected(*log->flush_error);
    return std::expected<void, std::string>{};
  }
  bool later_ = false;
};

// Makes every autosave writer of the application a scripted one writing into `log`.
inline void script_autosave(SoundApp& app, const std::shared_ptr<ScriptedWriter::Log>& log) {
  app.seams.make_autosaver = [log](const std::filesystem::path&) { return std::make_unique<ScriptedWriter>(log); };
}

}  // namespace zadoziv::test
