// The application object's command entry, panic guard, plug-in state capture,
// inspection, dropped files, recent-file checks, autosave operations and the control
// channel's reply helpers.

#include "ui/app.hpp"

#include "audio-io/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <cstdlib>
#include <mutex>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "commands/setup.hpp"
#include "files/name.hpp"
#include "files/open.hpp"
#include "files/source.hpp"
#include "io/file_access.hpp"
#include "model/b64.hpp"
#include "model/session.hpp"
#include "model/source.hpp"

namespace zadoziv {

namespace {

constexpr std::string_view kLog = "zadoziv_ui";
constexpr std::string_view kSessionChanges[] = {"session.new", "session.open", "session.close", "session.revert"};

// A file's last component as a window shows it.
std::string shown_name(std::string_view path) { return utf8::lossy(io::file_name(path).value_or("")); }

// The verb of a long edit's title as its end tells it ("Rendering" → "Rendered").
std::optional<std::string_view> done_verb(std::string_view verb) {
  static constexpr std::pair<std::string_view, std::string_view> kDone[] = {
      {"Processing", "Processed"},       {"Rendering", "Rendered"},   {"Consolidating", "Consolidated"},
      {"Generating on", "Generated on"}, {"Committing", "Committed"}};
  for (const auto& [running, done] : kDone)
    if (verb == running) return done;
  return std::nullopt;
}

bool is_session_change(std::string_view id) {
  for (auto s : kSessionChanges)
    if (id == s) return true;
  return false;
}

bool for_application(PlayerRequest::Code c) {
  using C = PlayerRequest::Code;
  return c == C::ClearMeters || c == C::Quit || c == C::ScrollingChanged;
}

json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

// The status line's word on files shorter than their headers (or than the session's
// record) that an open or an import took with the frames they hold: the first by its
// name with how much was read, and how many more there are. The answers name each one
// as "{path}: the file is shorter than …".
std::optional<std::string> cut_short_note(std::string_view id, const json::Value& result) {
  std::vector<std::string> texts;
  const auto take = [&](const json::Value* list) {
    if (!list || !list->is_array()) return;
    for (const auto& t : *list)
      if (t.is_string() && t.get_ref<const std::string&>().find(io::kShorterThan) != std::string::npos)
        texts.push_back(t.get<std::string>());
  };
  if (id == "session.open") take(cmd::member(result, "missing"));
  if (id == "file.import_session_data") take(cmd::member(result, "cut_short"));
  if (const json::Value* imported = id == "file.import_audio" ? cmd::member(result, "imported") : nullptr;
      imported && imported->is_array())
    for (const auto& one : *imported)
      if (const json::Value* cut = cmd::member(one, "cut_short"); cut && cut->is_string()) texts.push_back(cut->get<std::string>());
  if (texts.empty()) return std::nullopt;
  const std::string& first = texts.front();
  const std::size_t at = first.find(fmt::format(": {}", io::kShorterThan));
  std::string note = at == std::string::npos ? first
                                             : fmt::format("“{}”: {}", shown_name(first.substr(0, at)), first.substr(at + 2));
  if (texts.size() > 1) note += fmt::format("; {} more file(s) are cut short", texts.size() - 1);
  return note;
}

// The texts of a list in a command's answer that are not about files cut short (those
// are named by cut_short_note).
std::vector<std::string> not_cut_short(const json::Value* list) {
  std::vector<std::string> texts;
  if (!list || !list->is_array()) return texts;
  for (const auto& t : *list)
    if (t.is_string() && t.get_ref<const std::string&>().find(io::kShorterThan) == std::string::npos)
      texts.push_back(utf8::lossy(t.get_ref<const std::string&>()));
  return texts;
}

// "{count} {what}: {first}", with " and {n} more" when there are more.
std::string first_of(const std::vector<std::string>& texts, std::string_view what) {
  return fmt::format("{} {}: {}{}", texts.size(), what, texts.front(),
                     texts.size() > 1 ? fmt::format(" and {} more", texts.size() - 1) : "");
}

// What an open or an import did, and the files it could not read (they stay offline),
// those it did not read (their clips were left out) and those it took cut short. A file
// taken cut short alone is the word the user must see, over what was done.
std::string media_note(std::string done, const std::vector<std::string>& offline,
                       const std::vector<std::string>& left_out, std::optional<std::string> cut) {
  if (offline.empty() && left_out.empty()) return cut ? std::move(*cut) : std::move(done);
  std::vector<std::string> parts;
  if (!offline.empty()) parts.push_back(first_of(offline, "file(s) could not be read and stay offline"));
  if (!left_out.empty()) parts.push_back(first_of(left_out, "file(s) were not read and their clips were left out"));
  if (cut) parts.push_back(std::move(*cut));
  return fmt::format("{}, but {}", done, fmt::join(parts, "; "));
}

class ThreadAutosaver final : public AutosaveWriter {
 public:
  explicit ThreadAutosaver(const std::filesystem::path& root) : writer_(root) {}
  void send(autosave::Job job) override { writer_.send(std::move(job)); }
  std::expected<void, std::string> flush() override { return writer_.flush(); }
  void flush_later() override { later_ = writer_.flush_later(); }
  std::optional<std::expected<void, std::string>> flushed() override {
    if (!later_.valid() || later_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    std::optional<std::string> text;
    try {
      text = later_.get();
    } catch (const std::future_error&) {
      text = "the autosave thread stopped";
    }
    if (!text) return std::expected<void, std::string>{};
    (void)writer_.failure();
    return std::unexpected(std::move(*text));
  }
  std::optional<std::string> failure() override { return writer_.failure(); }

 private:
  autosave::Autosaver writer_;
  std::future<std::optional<std::string>> later_;
};

// The bytes of cached audio that only the undo and redo history keeps, not the session.
std::uint64_t cache_held_by_history(const Engine& engine) {
  std::set<const source::SourceAudio*> seen;
  for (const auto& [id, audio] : engine.session().pool) seen.insert(audio.get());
  std::uint64_t bytes = 0;
  for (const auto* history : {&engine.undo_history(), &engine.redo_history()})
    for (const HistoryEntry& step : *history)
      if (step.before)
        for (const auto& [id, audio] : step.before->pool)
          if (audio && audio->cached() && seen.insert(audio.get()).second)
            bytes += audio->frames() * audio->channel_count() * sizeof(float);
  return bytes;
}

std::expected<autosave::Recovered, std::string> recover_leftover(Engine& engine, const autosave::Leftover& leftover) {
  auto r = autosave::recover(engine, leftover);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

}  // namespace

std::unique_ptr<AutosaveWriter> real_autosaver(const std::filesystem::path& root) {
  return std::make_unique<ThreadAutosaver>(root);
}

SoundApp::SoundApp(Engine e, std::unique_ptr<playback::Player> p, devices::Systems sys, Seams s)
    : engine(std::move(e)), player(std::move(p)), systems(std::move(sys)), seams(std::move(s)),
      noted_path(engine.path()) {}

SoundApp::~SoundApp() = default;

std::expected<json::Value, std::string> SoundApp::run(std::string_view id, const json::Value& params) {
  return run_command(id, params, {});
}

std::expected<json::Value, std::string> SoundApp::run_merged(std::string_view key, std::string_view id,
                                                             const json::Value& params) {
  return run_command(id, params, key);
}

std::expected<json::Value, std::string> SoundApp::run_command(std::string_view id, const json::Value& params,
                                                              std::string_view merge_key) {
  if (bounce && is_session_change(id)) {
    state.status = "Finish or cancel the bounce first";
    return std::unexpected(state.status);
  }
  if (import_ahead && is_session_change(id)) {
    state.status = "Finish or cancel the import first";
    return std::unexpected(state.status);
  }
  if (edit_job)
    if (auto held = held_by_edit(id)) {
      state.status = std::move(*held);
      return std::unexpected(state.status);
    }
  if (id == "file.import_audio" && !running_import_)
    if (auto later = import_later(params)) return std::move(*later);
  if ((id == "session.open" || id == "file.import_session_data") && !running_import_)
    if (auto later = open_later(id, params)) return std::move(*later);
  if (seams.run_ui_command)
    if (auto r = seams.run_ui_command(*this, id, params)) return std::move(*r);
  if (id.starts_with("session.save") || id.starts_with("file.bounce")) capture_plugin_states();
  // A fill or a zoom to the selection asked for without a width (from a menu, a shortcut,
  // the palette) fits the lanes as the edit window last drew them, not a fixed width.
  json::Value sized;
  const json::Value* use = &params;
  if ((id == "view.zoom_fit" || id == "view.zoom_to_selection") && edit_layout.timeline_width() > 0 &&
      (params.is_null() || (params.is_object() && !params.contains("width_px")))) {
    sized = params.is_object() ? params : json::Value::object();
    sized["width_px"] = static_cast<double>(edit_layout.timeline_width());
    use = &sized;
  }
  if (merge_key.empty())
    if (auto later = edit_later(id, *use)) return std::move(*later);
  const std::uint64_t revision_before = engine.revision();
  auto result = merge_key.empty() ? engine.execute(id, *use) : engine.execute_merged(id, *use, merge_key);
  if (!result) {
    state.status = with_cache_holders(result.error().to_string());
    log::warn(kLog, "{}: {}", id, state.status);
    return std::unexpected(state.status);
  }
  after_command(id, *use, *result, engine.revision() != revision_before);
  return std::move(*result);
}

void SoundApp::after_command(std::string_view id, const json::Value& params, const json::Value& result,
                              bool changed) {
  const bool replaced = is_session_change(id);
  const bool closes = replaced || (id.starts_with("session.save") && !engine.is_dirty());
  if (closes && autosaver) autosaver->send({autosave::Job::Close{false}});
  if (id.starts_with("session.save") && engine.path()) drop_takes_before_save();
  if (auto said = done_text(id, params, result)) state.status = std::move(*said);
  else if (replaced || changed) clear_status();
  status_seen = {state.status, engine.revision()};
  // The requests for the application itself take effect now; the player's wait for the
  // next frame.
  auto& queued = engine.requests();
  std::vector<PlayerRequest> now;
  std::erase_if(queued, [&](const PlayerRequest& r) {
    if (!for_application(r.code)) return false;
    now.push_back(r);
    return true;
  });
  for (const auto& r : now) run_request(r, frame_time.value_or(0));
}

void SoundApp::capture_plugin_states() {
  // A long save or edit takes the session as it was when it started and replaces it when
  // done: the states wait for the next capture (the next timed autosave, save or quit).
  if (!player || edit_job) return;
  for (const auto& c : player->capture_states()) {
    json::Value params = json::Value::object();
    params["track"] = c.track.value;
    if (c.slot == mix::INSTRUMENT_SLOT) params["slot"] = "instrument";
    else params["slot"] = c.slot;
    params["state"] = b64::encode(std::span<const std::uint8_t>(c.state));
    if (auto r = engine.execute("mix.insert_state", params); !r)
      log::warn(kLog, "storing plugin state: {}", r.error().to_string());
  }
}

void SoundApp::on_panic() {
  if (engine.revision() == panic_revision) return;
  panic_revision = engine.revision();
  if (engine.is_dirty() && write_autosave())
    state.status =
        "Dazuvoda Ridoz hit an internal error (see the log). Your changes were autosaved: save them, then restart "
        "Dazuvoda Ridoz.";
  else
    state.status = "Dazuvoda Ridoz hit an internal error (see the log). Restart Dazuvoda Ridoz to be safe.";
}

std::optional<std::string> SoundApp::done_text(std::string_view id, const json::Value& params,
                                               const json::Value& result) const {
  const auto path = cmd::str_param(params, "path");
  const std::string named = path ? shown_name(*path) : std::string();
  // The path the command answers with (where it wrote), else the one it was given.
  const auto answered = [&] {
    const auto p = cmd::str_param(result, "path");
    return p ? shown_name(*p) : named;
  };
  if (id == "session.save" || id == "session.save_as") return fmt::format("Saved “{}”", engine.session().name);
  if (id == "session.save_copy") return fmt::format("Saved a copy as “{}”", named);
  if (id == "session.save_template") return fmt::format("Saved the template “{}”", named);
  if (id == "session.open")
    return media_note(fmt::format("Opened “{}”", engine.session().name),
                      not_cut_short(cmd::member(result, "missing")), {}, cut_short_note(id, result));
  if (id == "file.import_session_data")
    return media_note(fmt::format("Imported from “{}”", named), not_cut_short(cmd::member(result, "missing")),
                      not_cut_short(cmd::member(result, "not_read")), cut_short_note(id, result));
  if (id == "file.import_audio" || id == "file.import_midi" || id == "file.import_video") {
    // As the command reads them: the list, then the one path.
    std::vector<std::string> files;
    if (const auto* paths = cmd::member(params, "paths"); paths && paths->is_array())
      for (const auto& p : *paths)
        if (p.is_string()) files.push_back(p.get<std::string>());
    if (path) files.emplace_back(*path);
    const auto cut = cut_short_note(id, result);
    if (files.size() == 1) return media_note(fmt::format("Imported “{}”", shown_name(files.front())), {}, {}, cut);
    if (!files.empty()) return media_note(fmt::format("Imported {} files", files.size()), {}, {}, cut);
    return cut;
  }
  // What a bounce or an export wrote, over what the line said before (a save, say).
  if (id == "file.bounce_mix")
    return bounced_text(cmd::str_param(result, "path").value_or(path.value_or("")),
                        static_cast<float>(cmd::number_param(result, "peak_db").value_or(-144.0)),
                        static_cast<float>(cmd::number_param(result, "lufs").value_or(-144.0)),
                        static_cast<std::uint64_t>(cmd::int_param(result, "clipped").value_or(0)));
  if (id == "file.bounce_stems") {
    const auto* files = cmd::member(result, "files");
    const auto dir = cmd::str_param(params, "dir");
    return fmt::format("Bounced {} stem(s) to “{}”", files && files->is_array() ? files->size() : 0,
                       dir ? shown_name(*dir) : std::string());
  }
  if (id == "file.export_clips") {
    const auto* written = cmd::member(result, "written");
    const auto dir = cmd::str_param(result, "dir");
    return fmt::format("Exported {} clip(s) to {}", written ? written->dump() : "null", dir.value_or(""));
  }
  if (id == "file.export_midi" || id == "file.export_selected_tracks_as_session" || id == "file.export_zezozazu" ||
      id == "file.send_to_zezozazu" || id == "file.print_score" || id == "file.export_clip_groups" ||
      (id == "file.export_session_text" && path))
    return fmt::format("Exported “{}”", answered());
  return std::nullopt;
}

std::optional<std::expected<json::Value, std::string>> SoundApp::import_later(const json::Value& params) {
  // The files the command names, as it reads them; each must be one the caller may read
  // (checked now, under the caller's scope) and a regular file.
  std::vector<std::string> files;
  if (const auto* paths = cmd::member(params, "paths"); paths && paths->is_array())
    for (const auto& p : *paths)
      if (p.is_string()) files.push_back(p.get<std::string>());
  if (auto one = cmd::str_param(params, "path")) files.emplace_back(*one);
  std::uint64_t bytes = 0, samples = 0;
  std::vector<std::filesystem::path> checked;
  for (const auto& f : files) {
    auto c = file_access::check_read(std::filesystem::path(f));
    struct stat st {};
    if (!c || ::stat(c->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    bytes += static_cast<std::uint64_t>(st.st_size);
    checked.push_back(std::move(*c));
  }
  // What the files decode to counts, not their bytes alone: half an hour of MP3 is small.
  if (files.empty()) return std::nullopt;
  for (std::size_t i = 0; i < checked.size() && !io::ImportJob::worth_ahead(bytes, samples); ++i)
    samples += io::ImportJob::samples_of(checked[i]);
  if (!io::ImportJob::worth_ahead(bytes, samples)) return std::nullopt;
  // A file that is no audio is refused by the import at once, not after a wait.
  if (!std::ranges::all_of(checked, [](const auto& c) { return io::ImportJob::starts_as_audio(c); })) return std::nullopt;
  if (import_ahead) {
    state.status = "An import is already running";
    return std::unexpected(state.status);
  }
  json::Value names = json::Value::array();
  for (const auto& f : files) names.push_back(f);
  const std::string title = files.size() == 1 ? fmt::format("Importing {}", shown_name(files.front()))
                                              : fmt::format("Importing {} files", files.size());
  import_ahead.emplace(AheadImport{std::make_unique<io::ImportJob>(std::move(files), engine.session().sample_rate.hz),
                                   json::Box(params), "file.import_audio", title});
  json::Value out = json::Value::object();
  out["importing"] = std::move(names);
  return out;
}

std::optional<std::expected<json::Value, std::string>> SoundApp::open_later(std::string_view command,
                                                                            const json::Value& params) {
  const auto path = cmd::str_param(params, "path");
  if (!path) return std::nullopt;
  const bool open = command == "session.open";
  const std::string title = open ? fmt::format("Opening {}", shown_name(*path))
                                 : fmt::format("Importing from {}", shown_name(*path));
  if (!after_session_audio(std::string(command), params, *path, title)) return std::nullopt;
  json::Value out = json::Value::object();
  if (open) {
    import_ahead->cancelled = "Opening cancelled";
    out["opening"] = *path;
  } else {
    out["importing"] = json::Value::array({*path});
  }
  return out;
}

bool SoundApp::after_session_audio(std::string command, const json::Value& params, std::string_view session_file,
                                   std::string title) {
  if (import_ahead) return false;
  // Imported tracks take their audio at this session's rate, not the other one's: the
  // files of the tracks to copy, an autosave's stamped files among them.
  auto media = command == "file.import_session_data"
                   ? cmd::setup::import_session_media(params, engine.session().sample_rate.hz)
                   : io::session_media(session_file);
  return after_audio(std::move(media), std::move(command), params, std::move(title));
}

bool SoundApp::after_audio(std::optional<io::SessionMedia> media, std::string command, const json::Value& params,
                           std::string title) {
  if (import_ahead || !media) return false;  // without media the command says why
  std::uint64_t bytes = 0, samples = 0;
  std::vector<std::string> files;
  for (const auto& f : media->audio) {
    auto c = file_access::check_read(std::filesystem::path(f));
    struct stat st {};
    if (!c || ::stat(c->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !io::ImportJob::starts_as_audio(*c)) continue;
    bytes += static_cast<std::uint64_t>(st.st_size);
    if (!io::ImportJob::worth_ahead(bytes, samples)) samples += io::ImportJob::samples_of(*c);
    files.push_back(f);
  }
  if (!io::ImportJob::worth_ahead(bytes, samples)) return false;
  import_ahead.emplace(AheadImport{std::make_unique<io::ImportJob>(std::move(files), media->rate), json::Box(params),
                                   std::move(command), std::move(title)});
  return true;
}

void SoundApp::step_import(Frame& f) {
  // Why decoded audio stays in memory (no cache file can be made), once per cause.
  for (auto& text : audio_cache::take_notices()) state.status = std::move(text);
  std::erase_if(leftover_removals, [&](auto& removal) {
    auto& [folder, written] = removal;
    if (written.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    std::optional<std::string> failed;
    try {
      failed = written.get();
    } catch (const std::future_error&) {
      failed = "the autosave thread stopped";
    }
    if (failed) note_autosave_failure(*failed);
    else if (autosave_root) (void)remove_leftover_folder(*autosave_root, folder);
    return true;
  });
  std::erase_if(ending_imports, [](const auto& job) { return job->done(); });
  if (!import_ahead) return;
  if (!import_ahead->job->done()) {
    f.request_repaint(0.1);
    return;
  }
  AheadImport done = std::move(*import_ahead);
  import_ahead.reset();
  // The import, open or recovery takes its decodes from the offer: a file changed since
  // is refused as changed, never decoded again on the window's thread.
  io::offer_prepared(done.job->take());
  running_import_ = true;
  if (done.then) {
    done.then();
  } else {
    // Its failure, or what it did with the files it could not read named, goes to the
    // status line (after_command).
    (void)run(done.command, done.params.value());
  }
  running_import_ = false;
  io::drop_prepared();
}

void SoundApp::cancel_import() {
  if (!import_ahead) return;
  import_ahead->job->cancel();
  ending_imports.push_back(std::move(import_ahead->job));
  state.status = std::move(import_ahead->cancelled);
  import_ahead.reset();
}

std::optional<std::expected<json::Value, std::string>> SoundApp::edit_later(std::string_view id,
                                                                            const json::Value& params) {
  const auto work = cmd::handler_util::render_work(engine, id, params);
  if (!work || work->samples < cmd::handler_util::kLongWork) return std::nullopt;
  // The availability check answers at once, as for a short edit.
  const cmd::CommandSpec* row = cmd::find(engine.table(), id);
  if (row == nullptr) return std::nullopt;
  if (row->available)
    if (auto reason = row->available(engine); reason && !(params.is_object() && std::ranges::any_of(
                                                      Engine::kTargetKeys, [&](auto k) { return params.contains(k); })))
      return std::nullopt;
  // "Rendering “long60”" while it runs, "Rendered “long60”" once it is done.
  const auto what = [&](std::string_view verb) {
    return work->names.size() == 1 ? fmt::format("{} “{}”", verb, work->names.front())
                                   : fmt::format("{} {} {}", verb, work->names.size(), work->noun);
  };
  edit_title = what(work->verb);
  const auto done = done_verb(work->verb);
  edit_done = done ? what(*done) : edit_title + " done";
  edit_job = std::make_unique<EditJob>(engine, std::string(id), params, std::max<std::uint64_t>(work->frames, 1));
  json::Value out = json::Value::object();
  out["processing"] = std::string(id);
  return out;
}

std::optional<std::string> SoundApp::held_by_edit(std::string_view id) const {
  // Queries and view commands go on; anything that could change the session waits, since
  // the edit's result replaces the session it started from.
  // A plug-in's state stored is neither journalled nor undone, yet changes the session.
  const cmd::CommandSpec* row = cmd::find(engine.table(), id);
  if (row == nullptr || row->view || !(row->undo || row->log || is_session_change(id) || id == "edit.undo" ||
                                       id == "edit.redo" || id == "mix.insert_state"))
    return std::nullopt;
  if (saving()) return std::string("Finish or cancel the save first");
  return std::string("Finish or cancel the edit in progress first");
}

bool SoundApp::saving() const { return edit_job && edit_job->command().starts_with("session.save"); }

void SoundApp::step_edit(Frame& f) {
  std::erase_if(ending_edits, [](const auto& job) { return job->done(); });
  if (!edit_job) return;
  if (!edit_job->done()) {
    f.request_repaint(0.1);
    return;
  }
  const std::unique_ptr<EditJob> job = std::move(edit_job);
  auto result = job->finish(engine);
  if (!result) {
    state.status = with_cache_holders(result.error().to_string());
    log::warn(kLog, "{}: {}", job->command(), state.status);
  } else {
    after_command(job->command(), job->params(), *result, true);
    // A save says what it saved; a long edit its title in the past.
    if (!job->command().starts_with("session.save")) state.status = edit_done;
  }
  // What waited for the save (a quit, an open) runs now: through the save prompt while
  // the session still has changes, dropped with a word when the save failed.
  if (job->command().starts_with("session.save")) dialogs::after_save(*this, result.has_value());
}

std::string SoundApp::with_cache_holders(std::string text) const {
  // The refusal for want of cache room says what holds the room when the undo history
  // does, and what lets it go.
  constexpr std::string_view kFull = "the audio cache is full (", kMore = "; ZADOZIV_AUDIO_CACHE_MIB allows more)";
  const auto at = text.find(kFull);
  const auto more = at == std::string::npos ? at : text.find(kMore, at);
  if (more == std::string::npos) return text;
  const std::uint64_t held = cache_held_by_history(engine);
  if (held < (std::uint64_t{1} << 20)) return text;
  text.replace(more, kMore.size(),
               fmt::format(", {} MiB of it by the undo history: saving, then opening the session again lets it go{}",
                           held >> 20, kMore));
  return text;
}

void SoundApp::cancel_edit() {
  if (!edit_job) return;
  // A save that is replacing the session file already is let finish.
  if (!edit_job->cancel()) return;
  const cmd::CommandSpec* row = cmd::find(engine.table(), edit_job->command());
  state.status = fmt::format("{} cancelled", row ? undo_name(row->label) : edit_job->command());
  // What waited for a save (a quit, an open) does not run without it, and the status
  // line says so.
  if (saving())
    if (auto held = std::exchange(dialogs.pending_after_save, std::nullopt)) dialogs::drop_held(*this, held->first);
  log::info(kLog, "{}", state.status);
  ending_edits.push_back(std::move(edit_job));
}

json::Value SoundApp::inspect(const Frame& f) const {
  json::Value v = json::Value::object();
  v["ui"] = to_object(state);
  v["window_size"] = json::Value::array({finite_or_null(f.content[0]), finite_or_null(f.content[1])});
  v["playing"] = engine.transport().playing;
  v["position"] = engine.transport().playing ? engine.transport().position : engine.session().edit.selection.start;
  if (auto name = dialogs.open_name()) v["dialog"] = *name;
  else v["dialog"] = nullptr;
  v["frame_ms"] = finite_or_null(frame_ms);
  v["audio_device"] = player ? json::Value(player->device_name()) : json::Value(nullptr);
  v["status"] = state.status;
  if (last_recovery) {
    json::Value r = json::Value::object();
    r["session"] = last_recovery->first;
    r["offline"] = json::Value::array();
    for (const auto& o : last_recovery->second.offline)
      r["offline"].push_back(json::Value{{"name", o.name}, {"path", o.path}, {"reason", o.reason}});
    r["takes_left_out"] = last_recovery->second.left_out;
    r["cut_short"] = json::Value::array();
    for (const auto& o : last_recovery->second.cut_short)
      r["cut_short"].push_back(json::Value{{"name", o.name}, {"path", o.path}, {"reason", o.reason}});
    r["checked_in_part"] = json::Value::array();
    for (const auto& o : last_recovery->second.checked_in_part)
      r["checked_in_part"].push_back(json::Value{{"name", o.name}, {"path", o.path}, {"reason", o.reason}});
    v["recovery"] = std::move(r);
  } else {
    v["recovery"] = nullptr;
  }
  v["gesture"] = gesture ? to_json(*gesture) : json::Value(nullptr);
  if (import_ahead) {
    json::Value im = json::Value::object();
    im["files"] = import_ahead->job->paths();
    im["progress"] = import_ahead->job->progress();
    im["title"] = import_ahead->title;
    v["import"] = std::move(im);
  } else {
    v["import"] = nullptr;
  }
  if (edit_job) {
    json::Value e = json::Value::object();
    e["command"] = edit_job->command();
    e["title"] = edit_title;
    e["progress"] = edit_job->progress();
    v["processing"] = std::move(e);
  } else {
    v["processing"] = nullptr;
  }
  {
    // The audio cache's files are unnamed (nothing is left behind): this is where to see them.
    json::Value c = json::Value::object();
    c["folder"] = audio_cache::folder().string();
    c["used"] = audio_cache::used();
    c["budget"] = audio_cache::budget();
    v["audio_cache"] = std::move(c);
  }
  {
    json::Value m = json::Value::object();
    m["clip"] = midi_editor.clip ? json::Value(*midi_editor.clip) : json::Value(nullptr);
    m["dragging"] = midi_editor.drag.mode != midi_editor::DragMode::Idle || midi_editor.marquee_anchor.has_value();
    m["panel"] = midi_editor.panel ? json::Value::array({(*midi_editor.panel)[0], (*midi_editor.panel)[1],
                                                         (*midi_editor.panel)[2], (*midi_editor.panel)[3]})
                                   : json::Value(nullptr);
    m["scroll_y"] = finite_or_null(midi_editor.scroll_y);
    m["selected_notes"] = midi_editor.selected_notes;
    v["midi_editor"] = std::move(m);
  }
  json::sort_keys(v);
  return v;
}

float drawn_scale(float wanted) { return std::clamp(std::isfinite(wanted) ? wanted : 1.0f, kMinScale, kMaxScale); }

bool SoundApp::modal_up() const {
  return bounce || import_ahead || edit_job || dialogs.open || !leftovers.empty();
}

std::vector<std::string> SoundApp::take_dropped_files(std::vector<std::string> dropped, const gui::Context* window,
                                                      std::optional<std::array<float, 2>> pointer,
                                                      const std::function<bool(const DropZone&)>& in_front) {
  if (dropped.empty()) return {};
  if (modal_up()) {
    note_cause(Cause::RefusedDrop, "Nothing was dropped: close the dialog in front first.");
    return {};
  }
  cause_gone(Cause::RefusedDrop);
  std::optional<ids::TrackId> target;
  if (pointer) {
    // Each window's zones are in its own coordinates: only those of the window dropped on.
    for (auto it = sampler_targets.rbegin(); it != sampler_targets.rend(); ++it) {
      const auto& [r, track, zone_window, front] = *it;
      const auto [x, y] = *pointer;
      if (zone_window == window && x >= r[0] && x <= r[0] + r[2] && y >= r[1] && y <= r[1] + r[3] &&
          (!in_front || in_front(*it))) {
        target = track;
        break;
      }
    }
  } else {
    std::vector<ids::TrackId> samplers;
    for (const auto& [track, slot] : state.plugin_windows) {
      if (slot != kInstrumentSlot) continue;
      for (const auto& t : engine.session().tracks)
        if (t->id.value == track && t->instrument && t->instrument->plugin == "sampler") samplers.push_back(t->id);
    }
    if (samplers.size() == 1) target = samplers.front();
  }
  if (!target) return dropped;
  std::vector<std::string> rest;
  for (auto& path : dropped) {
    if (!seams.is_audio_name || !seams.is_audio_name(path)) {
      rest.push_back(std::move(path));
    } else if (path.starts_with("/")) {
      json::Value params = json::Value::object();
      params["track"] = target->value;
      params["path"] = path;
      auto r = run("mix.sampler_load", params);
      if (!r) {
        state.status = utf8::lossy(path) + ": " + r.error();
        continue;
      }
      const PluginWindow window{target->value, kInstrumentSlot};
      if (std::ranges::find(state.plugin_windows, window) == state.plugin_windows.end())
        state.plugin_windows.push_back(window);
      const auto name = r->is_object() ? r->find("name") : r->end();
      state.status = (name != r->end() && name->is_string() ? name->get<std::string>() : utf8::lossy(path)) +
                     " loaded into the sampler";
    } else {
      sample_reads.emplace_back(*target, std::move(path));
    }
  }
  return rest;
}

bool fit_window_to_screen(bool& first_pass, std::optional<std::array<float, 2>> outer_size,
                          std::optional<std::array<float, 2>> monitor) {
  if (!std::exchange(first_pass, false) || !outer_size || !monitor) return false;
  return (*outer_size)[0] > (*monitor)[0] || (*outer_size)[1] > (*monitor)[1];
}

std::optional<ScreenBox> keep_in_work_area(bool maximized, ScreenBox inner, ScreenBox outer, ScreenBox work) {
  constexpr float kSlack = 0.5f;
  if (maximized || !(work[2] > 0 && work[3] > 0)) return std::nullopt;
  if (outer[2] <= work[2] + kSlack && outer[3] <= work[3] + kSlack) return std::nullopt;
  const float frame_w = std::max(outer[2] - inner[2], 0.0f), frame_h = std::max(outer[3] - inner[3], 0.0f);
  const float width = std::min(outer[2], work[2]), height = std::min(outer[3], work[3]);
  const float x = std::clamp(outer[0], work[0], work[0] + work[2] - width);
  const float y = std::clamp(outer[1], work[1], work[1] + work[3] - height);
  return ScreenBox{x + (inner[0] - outer[0]), y + (inner[1] - outer[1]), width - frame_w, height - frame_h};
}

std::vector<bool> SoundApp::recent_exists(double now) {
  if (recent_cache) {
    const auto& [paths, time, flags] = *recent_cache;
    if (now - time <= 3.0 && paths == state.recent_sessions) return flags;
  }
  std::vector<bool> flags;
  for (const auto& p : state.recent_sessions) {
    std::error_code ec;
    flags.push_back(std::filesystem::is_regular_file(p, ec) && !ec);
  }
  recent_cache.emplace(state.recent_sessions, now, flags);
  return flags;
}

// --- Autosave -------------------------------------------------------------------------

void SoundApp::queue_autosave(const std::filesystem::path& root) {
  autosaved_revision = engine.revision();
  if (!autosaver) autosaver = seams.make_autosaver ? seams.make_autosaver(root) : real_autosaver(root);
  if (!autosaver) return;
  autosaver->send({autosave::Job::Snapshot{engine.snapshot(), engine.path(), recording}});
}

bool SoundApp::autosave_to(const std::filesystem::path& root) {
  queue_autosave(root);
  if (!autosaver) return false;
  if (auto r = autosaver->flush(); !r) {
    note_autosave_failure(r.error());
    return false;
  }
  return true;
}

bool SoundApp::write_autosave() { return autosave_root && autosave_to(*autosave_root); }

void SoundApp::autosave_close(bool keep) {
  if (!autosaver) return;
  autosaver->send({autosave::Job::Close{keep}});
  (void)autosaver->flush();
}

void SoundApp::close_autosave() {
  bool keep = false;
  if (engine.transport().recording) {
    stop_play();
    keep = engine.is_dirty();
  } else {
    // A quit through the command entry (the save prompt's path) discards; any other
    // quit keeps a dirty session's autosave.
    keep = engine.is_dirty() && !quit_requested;
  }
  if (keep) {
    // A leftover folder whose removal waits for the copies of this autosave stays when
    // they are not all made: the autosave kept names the folder's files until they are.
    std::erase_if(leftover_removals, [](auto& removal) {
      return removal.second.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    });
    capture_plugin_states();
    // Written as the autosave closes, without waiting for the copies of long imports
    // still being made: until they are complete the snapshot names those files with
    // their stamps, which a recovery checks.
    if (autosave_root) queue_autosave(*autosave_root);
  }
  autosave_close(keep);
}

void SoundApp::recover(const autosave::Leftover& leftover) {
  if (engine.transport().recording) {
    state.status = "Stop recording before recovering other work.";
    return;
  }
  if (leftover.refused) {
    // Known unread: the session as it is goes on, its autosave too.
    state.status = "Couldn't recover “" + leftover.name + "”: " + *leftover.refused;
    return;
  }
  if (import_ahead || bounce || edit_job) {
    // Offered again once the running work is done (a long edit or save would replace
    // the recovered session with its outcome).
    if (bounce) state.status = "Finish or cancel the bounce first";
    else if (edit_job) state.status = held_by_edit("session.open").value_or("Finish or cancel the edit in progress first");
    else state.status = "Finish or cancel the import first";
    if (std::ranges::find(leftovers, leftover.folder, &autosave::Leftover::folder) == leftovers.end())
      leftovers.insert(leftovers.begin(), leftover);
    return;
  }
  // Long audio is decoded off the window first (Cancel leaves the folder, offered again
  // at the next start); the recovery runs once it is done and takes those decodes.
  if (!running_import_ &&
      after_audio(autosave::recovery_media(leftover), "", json::Value(), fmt::format("Recovering “{}”", leftover.name))) {
    import_ahead->then = [this, leftover] { recover(leftover); };
    import_ahead->cancelled =
        fmt::format("Recovery of “{}” cancelled: it is offered again at the next start", leftover.name);
    return;
  }
  // The session in the engine goes as any replaced one does: while it has unsaved
  // changes its autosave is kept, a session just recovered too (another leftover's work
  // is never the one to go).
  close_autosave();
  auto missing = seams.recover ? seams.recover(engine, leftover) : recover_leftover(engine, leftover);
  if (!missing) {
    state.status = "Couldn't recover “" + leftover.name + "”: " + missing.error();
    return;
  }
  // The leftover folder goes once the new autosave, with its own copies of the audio, is
  // written; never while it holds a file the session needs and could not read.
  if (missing->keep_folder) autosave::keep_leftover(leftover);
  if (autosave_root && running_import_) {
    // Long audio: the new autosave's copies of it take a while; the leftover goes once
    // they are written (step_import looks), and the window goes on meanwhile.
    queue_autosave(*autosave_root);
    if (autosaver && !missing->keep_folder) {
      autosave::Job::Flush flush;
      leftover_removals.emplace_back(leftover.folder, flush.reply.get_future());
      autosaver->send({std::move(flush)});
    }
  } else if (autosave_root && autosave_to(*autosave_root) && !missing->keep_folder) {
    (void)remove_leftover_folder(*autosave_root, leftover.folder);
  }
  const auto listed = [](const std::vector<const autosave::OfflineSource*>& files, bool reasons) {
    std::string names;
    for (std::size_t i = 0; i < files.size() && i < 5; ++i) {
      names += fmt::format("{}“{}”", i == 0 ? "" : ", ", files[i]->name);
      if (reasons) names += fmt::format(" ({})", files[i]->reason);
    }
    if (files.size() > 5) names += fmt::format(" and {} more", files.size() - 5);
    return names;
  };
  // Files refused (changed or gone since the autosave named them), and files not read for
  // any other reason (one that could not be read, one the autosave never stamped), each
  // with why.
  std::vector<const autosave::OfflineSource*> refused, unread;
  std::vector<autosave::OfflineSource> unread_reasons;
  unread_reasons.reserve(missing->offline.size());
  for (const auto& o : missing->offline) {
    if (o.reason == "changed" || o.reason == "gone") {
      refused.push_back(&o);
      continue;
    }
    constexpr std::string_view kUnread = "cannot be read: ";
    std::string why = o.reason.starts_with(kUnread) ? o.reason.substr(kUnread.size()) : o.reason;
    unread_reasons.push_back({o.name, o.path, std::move(why)});
    unread.push_back(&unread_reasons.back());
  }
  last_recovery.emplace(leftover.name, *missing);
  std::string text = "Recovered “" + leftover.name + "”";
  const char* joint = ", but";
  const auto clause = [&](std::string said) {
    text += fmt::format("{} {}", joint, said);
    joint = "; and";
  };
  if (!refused.empty()) clause("these files changed or are gone and stay offline: " + listed(refused, false));
  if (!unread.empty()) clause("these files could not be read and stay offline: " + listed(unread, true));
  if (!missing->left_out.empty()) clause(fmt::format("{} audio file(s) are missing", missing->left_out.size()));
  if (!missing->cut_short.empty()) {
    std::vector<const autosave::OfflineSource*> cut;
    for (const auto& o : missing->cut_short) cut.push_back(&o);
    clause("these files are cut short and play only what they hold: " + listed(cut, true));
  }
  if (!missing->checked_in_part.empty()) {
    std::vector<const autosave::OfflineSource*> part;
    for (const auto& o : missing->checked_in_part) part.push_back(&o);
    clause("these files could be checked only in part (an earlier version's autosave): " + listed(part, false));
  }
  if (missing->keep_folder) text += "; the autosave it came from is kept and offered again at the next start";
  state.status = text + ". Save it to keep the changes.";
}

void SoundApp::drop_takes_before_save() {
  if (engine.transport().recording) return;
  const auto& session = engine.session();
  std::set<std::filesystem::path> named;
  for (const auto& src : *session.sources) {
    std::filesystem::path p(src.path);
    if (p.is_relative() && session.folder_path) p = *session.folder_path / p;
    named.insert(p.lexically_normal());
  }
  std::vector<std::filesystem::path> kept;
  std::set<std::filesystem::path> folders;
  for (const auto& take : takes_before_save) {
    if (named.contains(take.lexically_normal())) {
      kept.push_back(take);
      continue;
    }
    std::error_code ec;
    std::filesystem::remove(take, ec);
    folders.insert(take.parent_path());
  }
  takes_before_save = std::move(kept);
  // The folders made for them in the autosave root go too once empty.
  for (const auto& audio : folders) {
    std::error_code ec;
    const auto session_folder = audio.parent_path();
    if (!autosave_root || !std::filesystem::equivalent(session_folder.parent_path(), *autosave_root, ec)) continue;
    if (std::filesystem::remove(audio, ec)) std::filesystem::remove(session_folder, ec);
  }
}

void SoundApp::clear_status() {
  if (cause_note && cause_note->first == Cause::SoundOff) state.status = cause_note->second;
  else state.status.clear();
}

void SoundApp::settle_status() {
  if (state.status != status_seen.text) {
    status_seen = {state.status, engine.revision()};
    return;
  }
  if (engine.revision() == status_seen.revision) return;
  status_seen.revision = engine.revision();
  const bool lasting = cause_note && cause_note->first == Cause::SoundOff && state.status == cause_note->second;
  if (state.status.empty() || lasting) return;
  clear_status();
  status_seen.text = state.status;
}

std::string bounced_text(std::string_view path, float peak_db, float lufs, std::uint64_t clipped) {
  const std::string text(path);  // the name is a view into it
  const auto name = io::file_name(text);
  std::string said = fmt::format("Bounced {} (peak {:.1f} dBFS, {:.1f} LUFS)",
                                 name ? utf8::lossy(*name) : std::string(), peak_db, lufs);
  if (clipped > 0) said += fmt::format(", {} samples clipped", clipped);
  return said;
}

void SoundApp::note_cause(Cause cause, std::string text) {
  state.status = text;
  cause_note.emplace(cause, std::move(text));
}

void SoundApp::cause_gone(Cause cause) {
  if (!cause_note || cause_note->first != cause) return;
  if (state.status == cause_note->second) state.status.clear();
  cause_note.reset();
}

void SoundApp::note_record_status(std::string text) {
  state.status = text;
  record_reason = std::move(text);
}

void SoundApp::note_autosave_failure(std::string_view error) {
  if (record_reason && state.status == *record_reason) return;
  state.status = fmt::format("Autosave failed: {}", error);
}

bool remove_leftover_folder(const std::filesystem::path& root, const std::filesystem::path& folder) {
  // Without a trailing separator, which would make the status below follow a link.
  std::filesystem::path f = folder.lexically_normal();
  if (f.filename().empty()) f = f.parent_path();
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(f, ec);
  if (ec || !std::filesystem::is_directory(st)) return false;
  const bool inside = std::filesystem::equivalent(f.parent_path(), root, ec);
  if (ec || !inside) return false;
  // remove_all deletes the links it meets, never what they point at.
  std::filesystem::remove_all(f, ec);
  return !ec;
}

std::filesystem::path SoundApp::private_temp_folder() {
  static std::once_flag once;
  static std::filesystem::path folder;
  std::call_once(once, [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/zadoziv-takes-XXXXXX";
    if (const char* made = ::mkdtemp(pattern.data())) folder = made;  // mkdtemp makes it 0700
  });
  return folder;
}

// --- Control replies ------------------------------------------------------------------

std::expected<json::Value, std::string> theme_command(SoundApp& app, const json::Value& params) {
  if (params.is_object() && params.contains("mode") && params["mode"].is_string()) {
    const std::string text = params["mode"].get<std::string>();
    const auto mode = theme::parse(text);
    if (!mode) return std::unexpected(fmt::format("unknown theme `{}` (system, light or dark)", text));
    if (app.state.theme != *mode) app.ui_changed = true;
    app.state.theme = *mode;
  }
  json::Value out = json::Value::object();
  out["mode"] = std::string(theme::name(app.state.theme));
  return out;
}

namespace control {

json::Value err(std::string_view text) {
  json::Value v = json::Value::object();
  v["error"] = std::string(text);
  v["ok"] = false;
  return v;
}

float number_param(const json::Value& params, std::string_view key) {
  return static_cast<float>(cmd::number_param(params, key).value_or(0));
}

json::Value strings(const std::vector<std::string>& texts) {
  json::Value v = json::Value::array();
  for (const auto& t : texts) v.push_back(t);
  return v;
}

}  // namespace control

}  // namespace zadoziv
