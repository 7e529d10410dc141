#include "engine/engine.hpp"

#include "base/log.hpp"
#include "base/numeric.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

namespace zadoziv {

namespace {

constexpr std::string_view kTarget = "zadoziv_engine";

// The flags that undo and redo carry over from the session they leave.
constexpr std::string_view kKeptFlags[] = {"edit.snap_to_grid", "edit.shuffle_lock", "edit.relative_grid"};

bool names_targets(const json::Value& params) {
  if (!params.is_object()) return false;
  for (auto key : Engine::kTargetKeys)
    if (params.contains(key)) return true;
  return false;
}

bool refused_while_recording(std::string_view id) {
  for (auto refused : Engine::kRefusedWhileRecording)
    if (id == refused) return true;
  return false;
}

bool same_selection(const session::EditState& a, const session::EditState& b) {
  return a.selection.start == b.selection.start && a.selection.end == b.selection.end &&
         a.selected_tracks == b.selected_tracks;
}

struct Outcome {
  cmd::Result result;
  bool panicked = false;
};

// Runs a handler; an escaping exception is a panic and becomes its message.
Outcome guarded_run(const cmd::CommandSpec& row, Engine& engine, const json::Value& params) {
  try {
    if (!row.run) return {std::unexpected(EngineError::internal(row.id, "the command has no handler")), true};
    return {row.run(engine, params), false};
  } catch (...) {
    const std::string message = panic_message(std::current_exception());
    try {
      report_panic(fmt::format("command `{}` panicked: {}", row.id, message));
    } catch (...) {
    }
    return {std::unexpected(EngineError::internal(row.id, message)), true};
  }
}

}  // namespace

json::Value TransportStatus::to_json() const {
  json::Value out = json::Value::object();
  out["playing"] = playing;
  out["position"] = position;
  out["recording"] = recording;
  return out;
}

Clipboard Clipboard::of_range(const session::Session& session, std::int64_t start, std::int64_t end) {
  Clipboard out;
  out.length = num::sat_sub(end, start);
  const std::int64_t line =
      session.edit.grid.line_at_or_before(start, session.sample_rate.hz, session.tempo, session.frame_rate);
  out.grid_offset = num::sat_sub(start, line);
  return out;
}

Engine::Engine(session::Session session, cmd::CommandTable table) : table_(table) {
  install_panic_hook();
  session_ = std::make_shared<session::Session>(std::move(session));
  saved_ = session_;
}

Engine::~Engine() = default;
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;

session::Session& Engine::write_session() {
  if (session_.use_count() > 1) {
    session_ = std::make_shared<session::Session>(*session_);
  } else {
    // The last other holder may have just let go on another thread: see its reads
    // before writing.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *session_;
}

session::Session& Engine::session_mut() {
  ++revision_;
  modified_ = true;
  return write_session();
}

session::ZoomState& Engine::zoom_mut() {
  // The dirty answer cached for this revision may predate a save; without a new revision
  // it must not be reused.
  if (!modified_) dirty_cache_ = {0, false};
  modified_ = true;
  return write_session().edit.zoom;
}

void Engine::install(SessionPtr session) {
  // Sessions come from this engine or from snapshot(), never from a const object.
  session_ = std::const_pointer_cast<session::Session>(std::move(session));
}

cmd::Result Engine::run_view(const cmd::CommandSpec& row, const json::Value& params) {
  const session::ZoomState remembered = session_->edit.zoom;
  Outcome out = guarded_run(row, *this, params);
  if (out.result) return std::move(out.result);
  // NaN compares unequal, so a zoom left at NaN is put back as well.
  if (!(session_->edit.zoom == remembered)) write_session().edit.zoom = remembered;
  return std::move(out.result);
}

cmd::Result Engine::execute(std::string_view id, const json::Value& params) {
  const cmd::CommandSpec* row = cmd::find(table_, id);
  if (!row) return std::unexpected(EngineError::unknown_command(id));
  if (transport_.recording && refused_while_recording(id))
    return std::unexpected(EngineError::unavailable(id, "stop recording first"));
  if (row->available) {
    if (auto reason = row->available(*this); reason && !names_targets(params))
      return std::unexpected(EngineError::unavailable(id, *reason));
  }
  if (row->view) return run_view(*row, params);

  const std::shared_ptr<session::Session> snapshot = session_;
  const std::uint64_t revision_before = revision_;
  const bool modified_before = modified_;

  Outcome out = guarded_run(*row, *this, params);
  const bool changed = session_ != snapshot;
  if (changed) last_merge_key_.reset();

  if (out.panicked) {
    session_ = snapshot;
    // One above anything the handler reached, so a revision seen during the handler
    // (and a dirty answer cached for it) never comes back for another session.
    revision_ = std::max(revision_before, revision_) + 1;
    modified_ = modified_before;
    return std::move(out.result);
  }
  if (!out.result) {
    if (changed) {
      session_ = snapshot;
      ++revision_;
      modified_ = modified_before;
    }
    return std::move(out.result);
  }

  record_success(*row, params, snapshot, changed);
  return std::move(out.result);
}

void Engine::record_success(const cmd::CommandSpec& row, const json::Value& params, const SessionPtr& before,
                            bool changed) {
  if (!same_selection(before->edit, session_->edit)) {
    previous_selection_ =
        SelectionMemory{before->edit.selection.start, before->edit.selection.end, before->edit.selected_tracks};
  }
  if (row.undo && changed) push_undo(undo_name(row.label), before);
  if (row.log) journal_.emplace_back(std::string(row.id), params);
}

cmd::Result Engine::execute_merged(std::string_view id, const json::Value& params, std::string_view merge_key) {
  const std::string key = merge_key_override_ ? *merge_key_override_ : std::string(merge_key);
  const bool fold = last_merge_key_ && *last_merge_key_ == key && !undo_.empty();
  const std::size_t n = undo_.size();
  cmd::Result result;
  {
    // The run's step is already in the history and this call's step folds into it, so
    // the push must not send the oldest step out on the way: a run at the limit costs
    // the history one step when it starts, not one per call.
    struct Limit {
      std::uint64_t& limit;
      std::uint64_t kept;
      ~Limit() { limit = kept; }
    } limit{history_limit_, history_limit_};
    if (fold) ++history_limit_;
    result = execute(id, params);
  }
  if (fold && result && undo_.size() == n + 1) undo_.pop_back();
  trim_history();
  if (!result) return result;
  last_merge_key_ = key;
  return result;
}

Engine Engine::beside(const Engine& main) {
  Engine worker;
  worker.table_ = main.table_;
  worker.session_ = main.session_;
  worker.saved_ = main.saved_;
  worker.path_ = main.path_;
  worker.transport_ = main.transport_;
  worker.revision_ = main.revision_;
  worker.modified_ = main.modified_;
  return worker;
}

namespace {

// The view state of a session: its zoom and scroll, selections and playhead, which the
// dirty test leaves out and which move while a command runs beside the window (a zoom
// key, the playhead's page scrolling, the insertion point following a playback that
// stopped): copies them from `from` into `to`.
void take_view(session::EditState& to, const session::EditState& from) {
  to.zoom = from.zoom;
  to.selection = from.selection;
  to.timeline_selection = from.timeline_selection;
  to.selected_tracks = from.selected_tracks;
  to.selected_clips = from.selected_clips;
  to.playhead = from.playhead;
}

}  // namespace

cmd::Result Engine::adopt(std::string_view id, const json::Value& params, const SessionPtr& base, Engine& worker,
                          cmd::Result result) {
  // The worker logged its messages as it made them.
  for (std::string& m : worker.messages_) keep_message(std::move(m));
  worker.messages_.clear();
  for (const PlayerRequest& r : worker.take_requests()) requests_.push_back(r);
  if (!result) return result;
  std::shared_ptr<session::Session> made = std::move(worker.session_);
  // A save on the worker made its outcome the saved session, at the path it wrote.
  const bool saved = worker.saved_ != saved_;
  std::optional<std::string> path = std::move(worker.path_);
  worker = Engine{};
  const bool changed = made != base;
  // The view may move while the command runs: the outcome is still the command's, shown
  // where the view is now. A command that changed nothing in the session (a copy saved,
  // a file written) has nothing to take over whatever changed meanwhile; a save's file is
  // written, and the session as it is now takes the save (below). Any other change
  // meanwhile wins and the edit's outcome goes.
  const bool moved = session_ != base;
  const bool view_moved = moved && differs_only_in_view(*session_, *base);
  if (moved && !view_moved && changed && !saved)
    return std::unexpected(EngineError::failed(fmt::format("the session changed while `{}` ran; nothing was done", id)));
  if (moved && !view_moved && saved) {
    // The session changed beside the save (a plug-in's state stored, a take placed): the
    // written session is the saved one, and the session now is this one with the save's
    // own changes (where its sources' files are, its folder and name) folded in, dirty by
    // whatever came meanwhile.
    adopt_save_over(*base, *made, std::move(path));
    if (const cmd::CommandSpec* row = cmd::find(table_, id)) record_success(*row, params, base, true);
    return result;
  }
  if (changed) {
    if (view_moved) {
      if (made.use_count() > 1) made = std::make_shared<session::Session>(*made);
      // Each part of the view that moved meanwhile stays where it went.
      const session::EditState& now = session_->edit;
      session::EditState& out = made->edit;
      if (!(now.zoom == base->edit.zoom)) out.zoom = now.zoom;
      if (!(now.selection == base->edit.selection)) out.selection = now.selection;
      if (!(now.timeline_selection == base->edit.timeline_selection)) out.timeline_selection = now.timeline_selection;
      if (now.selected_tracks != base->edit.selected_tracks) out.selected_tracks = now.selected_tracks;
      if (now.selected_clips != base->edit.selected_clips) out.selected_clips = now.selected_clips;
      if (now.playhead != base->edit.playhead) out.playhead = now.playhead;
    }
    session_ = std::move(made);
    ++revision_;
    modified_ = true;
    last_merge_key_.reset();
  }
  if (saved) mark_saved(std::move(path));
  if (const cmd::CommandSpec* row = cmd::find(table_, id)) record_success(*row, params, base, changed);
  return result;
}

void Engine::adopt_save_over(const session::Session& base, const session::Session& written,
                             std::optional<std::string> path) {
  session::Session now = *session_;
  const auto find = [](const session::Session& s, ids::SourceId id) -> const source::Source* {
    for (const auto& src : *s.sources)
      if (src.id == id) return &src;
    return nullptr;
  };
  for (auto& src : now.sources.mut()) {
    const source::Source* was = find(base, src.id);
    const source::Source* put = find(written, src.id);
    if (was && put && *was == src && now.pool.get(src.id) == base.pool.get(src.id)) {
      src = *put;  // the file the save wrote (or kept) for it
    } else if (!src.path.starts_with('/') && base.folder_path && !(base.folder_path == written.folder_path)) {
      // One that came meanwhile keeps its file where it was read.
      src.path = (*base.folder_path / src.path).native();
    }
  }
  if (now.folder_path == base.folder_path) now.folder_path = written.folder_path;
  if (now.name == base.name) now.name = written.name;
  saved_ = std::make_shared<session::Session>(written);
  session_ = std::make_shared<session::Session>(std::move(now));
  path_ = std::move(path);
  ++revision_;
  modified_ = true;
  dirty_cache_ = {0, false};
  last_merge_key_.reset();
}

bool Engine::differs_only_in_view(const session::Session& a, const session::Session& b) {
  session::Session same_view = a;
  take_view(same_view.edit, b.edit);
  return same_view == b;
}

bool Engine::take_back_merge_run(std::string_view key) {
  if (!last_merge_key_ || *last_merge_key_ != key || !undo()) return false;
  redo_.pop_back();
  last_merge_key_.reset();
  return true;
}

std::string undo_name(std::string_view label) {
  for (const std::string_view dots : {std::string_view("..."), std::string_view("\u2026")}) {
    if (label.size() > dots.size() && label.ends_with(dots)) {
      label.remove_suffix(dots.size());
      break;
    }
  }
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  return std::string(label);
}

void Engine::push_undo(std::string label, SessionPtr before) {
  if (!before || before == session_) return;
  undo_.push_back(HistoryEntry{std::move(label), std::move(before)});
  redo_.clear();
  trim_history();
  // A step pushed from outside a merge run (a recorded take) ends the run, so the next
  // merged command cannot fold into it.
  last_merge_key_.reset();
}


void Engine::trim_history() {
  if (undo_.size() <= history_limit_) return;
  const auto excess = static_cast<std::ptrdiff_t>(undo_.size() - history_limit_);
  undo_.erase(undo_.begin(), undo_.begin() + excess);
}

bool Engine::undo() {
  if (undo_.empty()) return false;
  HistoryEntry entry = std::move(undo_.back());
  undo_.pop_back();
  std::shared_ptr<session::Session> old = session_;
  install(std::move(entry.before));
  keep_edit_mode(*old);
  keep_id_counter(*old);
  redo_.push_back(HistoryEntry{std::move(entry.label), std::move(old)});
  ++revision_;
  modified_ = true;
  return true;
}

bool Engine::redo() {
  if (redo_.empty()) return false;
  HistoryEntry entry = std::move(redo_.back());
  redo_.pop_back();
  std::shared_ptr<session::Session> old = session_;
  install(std::move(entry.before));
  keep_edit_mode(*old);
  keep_id_counter(*old);
  undo_.push_back(HistoryEntry{std::move(entry.label), std::move(old)});
  ++revision_;
  modified_ = true;
  return true;
}

void Engine::keep_edit_mode(const session::Session& previous) {
  const auto& now = session_->edit;
  const auto& was = previous.edit;
  bool same = now.edit_mode == was.edit_mode;
  for (auto flag : kKeptFlags) same = same && now.flag(flag) == was.flag(flag);
  if (same) return;
  session::EditState& edit = write_session().edit;
  edit.edit_mode = was.edit_mode;
  for (auto flag : kKeptFlags) {
    if (was.flag(flag)) edit.flags.emplace(flag);
    else if (auto it = edit.flags.find(flag); it != edit.flags.end()) edit.flags.erase(it);
  }
}

void Engine::keep_id_counter(const session::Session& previous) {
  // Identifiers are never handed out twice: the counter only grows, whatever step the
  // session goes back or forward to.
  if (session_->next_id < previous.next_id) write_session().next_id = previous.next_id;
}

void Engine::replace_session(session::Session session) {
  const std::int64_t start = session.edit.selection.start;
  transport_ = TransportStatus{start < 0 ? 0 : start, false, false};
  requests_.clear();
  requests_.push_back(PlayerRequest::of(PlayerRequest::Code::SessionReplaced));
  session_ = std::make_shared<session::Session>(std::move(session));
  saved_ = session_;
  undo_.clear();
  redo_.clear();
  previous_selection_.reset();
  ++revision_;
  modified_ = false;
}

void Engine::mark_saved(std::optional<std::string> path) {
  saved_ = session_;
  modified_ = false;
  dirty_cache_ = {0, false};
  path_ = std::move(path);
}

bool Engine::is_dirty() const {
  if (!modified_) return false;
  if (dirty_cache_.first == revision_) return dirty_cache_.second;
  bool dirty = false;
  if (session_ != saved_) {
    // Compare everything but the view state: take the saved session's selections,
    // playhead and zoom into a copy of the current one.
    session::Session view_free = *session_;
    const session::EditState& s = saved_->edit;
    view_free.edit.selection = s.selection;
    view_free.edit.timeline_selection = s.timeline_selection;
    view_free.edit.selected_tracks = s.selected_tracks;
    view_free.edit.selected_clips = s.selected_clips;
    view_free.edit.playhead = s.playhead;
    view_free.edit.zoom = s.zoom;
    view_free.next_id = saved_->next_id;  // grows past undone additions
    dirty = !(view_free == *saved_);
  } else {
    // The very same object still has to pass the field-by-field test (a NaN never
    // equals itself).
    dirty = !(*session_ == *saved_);
  }
  dirty_cache_ = {revision_, dirty};
  return dirty;
}

std::vector<ids::TrackId> Engine::target_tracks() const {
  std::vector<ids::TrackId> out;
  const auto& selected = session_->edit.selected_tracks;
  if (selected.empty()) return out;
  for (const auto& t : session_->tracks)
    if (std::find(selected.begin(), selected.end(), t->id) != selected.end()) out.push_back(t->id);
  return out;
}

void Engine::message(std::string text) {
  log::info(kTarget, "{}", text);
  keep_message(std::move(text));
}

void Engine::keep_message(std::string text) {
  if (messages_.size() >= kMessageLimit)
    messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(messages_.size() - kMessageLimit + 1));
  messages_.push_back(std::move(text));
}

}  // namespace zadoziv
