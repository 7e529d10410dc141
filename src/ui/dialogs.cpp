// The dialog slot: names and titles, opening a dialog with its defaults, the clear
// message, the path parameter rule, the save-changes prompt and the end of a dialog's
// frame.

#include "ui/dialogs.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "commands/params.hpp"
#include "engine/command.hpp"
#include "engine/engine.hpp"
#include "files/name.hpp"
#include "time/timecode.hpp"
#include "ui/app.hpp"

namespace zadoziv::dialogs {

namespace {

// Indexed by the variant's index, so the order here must follow the order of the alternatives in
// Dialog. The compiler rejects too many names, but a missing or swapped one compiles and shows up
// as an empty or wrong name.
constexpr std::array<std::string_view, std::variant_size_v<Dialog>> kNames = {
    "new_tracks", "new_session", "bounce", "rename_track", "rename_clip",   "rename_marker",
    "clear_clips", "path",       "number", "tempo_change", "spot",          "fades",
    "strip_silence", "group",    "session", "score_setup", "save_changes"};

// Same index as kNames. The two empty titles belong to the path and number dialogs, which carry
// their own text; title_of reads it from them before it falls back to this table.
constexpr std::array<std::string_view, std::variant_size_v<Dialog>> kTitles = {
    "New Tracks", "New Session",        "Bounce Mix", "Rename Track",  "Rename Clip",  "Rename Marker",
    "Clear",      "",                   "",           "Tempo Change (BPM)", "Spot",     "Fades",
    "Strip Silence", "Create Group",    "Session Setup", "Score Setup", "Unsaved Changes"};

// Commands that ask_to_save may hold back; any other id passes straight through it.
constexpr std::array<std::string_view, 5> kGuarded = {"app.quit", "session.new", "session.open", "session.close",
                                                      "session.revert"};

constexpr std::string_view kLog = "zadoziv_ui";

// A session name as a file name: unchanged when it is one plain path component, else
// made safe, so that a name such as "../x" cannot move the file elsewhere.
std::string file_name_of(const std::string& name) {
  // The explicit length 2 keeps the NUL in the searched set; a plain literal would end at it and
  // look for the slash alone. "My Song" passes unchanged, while "a/b" goes through sanitize_name.
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
  return plain ? name : io::sanitize_name(name);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // Text that is not valid UTF-8 counts as unset. A variable set to nothing does not, so the
  // result can be an empty string.
  if (!v || !utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

Path path_dialog(std::string_view command, std::string title, std::string value, std::string_view key) {
  return Path{std::string(command), std::move(title), std::move(value), std::string(key)};
}

Number number_dialog(std::string_view command, std::string_view label, std::string_view key, std::string_view unit,
                     double value) {
  return Number{std::string(command), std::string(label), std::string(key), std::string(unit), value};
}

// The extension of the generic path rule's default file.
std::string_view generic_extension(std::string_view id) {
  // The exact ids come before the substring test below: "file.export_session_text" contains
  // "session" too and would otherwise get the session extension instead of .txt.
  if (id == "file.export_midi") return ".mid";
  if (id == "file.print_score") return ".svg";
  if (id == "file.export_zezozazu") return ".musicxml";
  if (id == "file.export_clip_groups") return ".tbgrp";
  if (id == "file.export_session_text") return ".txt";
  if (id.find("session") != std::string_view::npos) return ".rirav";
  return "";
}

// The path dialog of a command whose first parameter is a file or folder; none when the
// command is unknown or takes none.
std::optional<Path> generic_path(std::span<const cmd::CommandSpec> table, std::string_view id,
                                 const std::string& folder, const std::string& name) {
  const cmd::CommandSpec* row = cmd::find(table, id);
  if (!row) return std::nullopt;
  const auto key = path_key(table, id);
  if (!key) return std::nullopt;
  std::string_view label = row->label;
  while (label.ends_with("...")) label.remove_suffix(3);
  // The innermost menu names the group in the title, with "File" for a command outside the menus.
  // A label "Export..." under a menu "Clip" gives "Clip — Export".
  const std::string_view menu = row->menu.empty() ? std::string_view("File") : row->menu.back();
  std::string title = fmt::format("{} \u2014 {}", menu, label);
  // Commands that read something, or take a folder, start from the bare folder with a trailing
  // slash. The others propose a new file: for file.print_score, folder /home/a and session Song
  // give /home/a/Song.svg.
  const bool folder_only = id.find("import") != std::string_view::npos || id.find("open") != std::string_view::npos ||
                           *key == "dir";
  std::string value = folder_only ? folder + "/" : fmt::format("{}/{}{}", folder, name, generic_extension(id));
  return path_dialog(id, std::move(title), std::move(value), *key);
}

std::string in_quotes(std::string_view name) { return fmt::format("\"{}\"", name); }

}  // namespace

// Compares the parameter values, not the pointers, so two prompts built separately for the same
// request are equal. Both pointers must be set.
bool SaveChanges::operator==(const SaveChanges& o) const {
  return command == o.command && *params == *o.params;
}

std::string_view name_of(const Dialog& d) { return kNames[d.index()]; }

std::string title_of(const Dialog& d) {
  if (const auto* p = std::get_if<Path>(&d)) return p->title;
  if (const auto* n = std::get_if<Number>(&d)) return n->label;
  // Revert meets the same prompt as quitting or closing, but under its own title.
  if (const auto* s = std::get_if<SaveChanges>(&d); s && s->command == "session.revert") return "Revert to Saved";
  return std::string(kTitles[d.index()]);
}

// The parameters are copied into shared storage, so a held command outlives the request it was
// made from.
Command command(std::string_view id, const json::Value& params) {
  return {std::string(id), std::make_shared<const json::Value>(params)};
}

std::optional<std::string_view> Dialogs::open_name() const {
  if (!open) return std::nullopt;
  return name_of(*open);
}

std::string default_folder() {
  if (auto home = env_text("HOME")) return *home;
  if (auto profile = env_text("USERPROFILE")) return *profile;
  return ".";
}

// Tells whether a command's synopsis starts with a file or folder parameter, and under which key
// the chosen path must be passed. Unknown commands and synopses that do not open with a brace give
// none.
std::optional<std::string_view> path_key(std::span<const cmd::CommandSpec> table, std::string_view command) {
  const cmd::CommandSpec* row = cmd::find(table, command);
  if (!row) return std::nullopt;
  // The first parameter's name, whole: "{direction" does not name a folder.
  std::string_view synopsis = row->params;
  if (!synopsis.starts_with('{')) return std::nullopt;
  synopsis.remove_prefix(1);
  // The name ends at the first character that is neither a lowercase letter nor an underscore.
  // With no such character, end is npos and substr takes the whole rest.
  const std::size_t end = synopsis.find_first_not_of("abcdefghijklmnopqrstuvwxyz_");
  const std::string_view name = synopsis.substr(0, end);
  const bool optional = end != std::string_view::npos && synopsis[end] == '?';
  // An optional path means the command can run without asking, so "{path?" opens no dialog, except
  // for file.print_score. "dir" counts whether optional or not.
  if (name == "path" && (!optional || command == "file.print_score")) return "path";
  if (name == "dir") return "dir";
  return std::nullopt;
}

// Returns true when a dialog now fills the slot. False leaves the slot as it was, and conclude
// relies on this to run session.save directly when no dialog is needed.
bool Dialogs::open_for_command(const Engine& engine, std::string_view id) {
  // Opening something else abandons a command held for after a save. A caller that wants one held
  // must therefore set it after this call, as conclude does.
  pending_after_save.reset();
  const std::string folder = default_folder();
  const session::Session& session = engine.session();
  const std::string name = file_name_of(session.name);
  const auto put = [&](Dialog d) {
    open = std::move(d);
    return true;
  };
  const auto save_as = [&](std::string_view command) {
    // A session gets a folder of its own name: folder /home/a and session Song give
    // /home/a/Song/Song.rirav. With an empty folder the file name stands alone, so that the path
    // does not start at the root.
    std::string value = folder.empty() ? name + ".rirav" : fmt::format("{}/{}/{}.rirav", folder, name, name);
    return put(path_dialog(command, "Save Session As", std::move(value), "path"));
  };

  if (id == "track.new") return put(NewTracks{});
  if (id == "clip.clear") return open_clear(engine, session.edit.selected_clips, session.edit.selected_sources);
  if (id == "edit.shift") return put(number_dialog(id, "Shift (seconds)", "by_seconds", "s", 1));
  if (id == "session.new") return put(NewSession{});
  if (id == "edit.repeat") return put(number_dialog(id, "Repeat", "count", "times", 2));
  if (id == "track.group") {
    Group g;
    // Numbered from the count of groups, so with two groups the proposal is "Group 3". The member
    // list holds all tracks, with the selected ones ticked.
    g.name = fmt::format("Group {}", session.groups.size() + 1);
    for (const auto& t : session.tracks)
      g.members.push_back({t->id, t->name, std::ranges::find(session.edit.selected_tracks, t->id) !=
                                                session.edit.selected_tracks.end()});
    return put(std::move(g));
  }
  if (id == "clip.rename") {
    // With empty parameters the command's own rule picks the clips. The first one is renamed; no
    // clip, or one the session does not hold, opens nothing.
    const std::vector<ids::ClipId> clips = cmd::clip_ids_param(engine, json::Value::object());
    if (clips.empty()) return false;
    const auto found = session.find_clip(clips.front());
    if (!found) return false;
    return put(RenameClip{found->clip->name, found->clip->id});
  }
  if (id == "session.open") return put(path_dialog(id, "Open Session", folder, "path"));
  if (id == "session.save") {
    // A session that already has a file is saved there without asking, so no dialog opens.
    if (engine.path()) return false;
    return save_as("session.save_as");
  }
  if (id == "file.import_midi") return put(path_dialog(id, "Import MIDI", folder, "path"));
  if (id == "file.score_setup") return put(score::ScoreSetup::from_session(session));
  if (id == "setup.session") return put(SessionSetup{std::string(timecode::label(session.frame_rate)), "24"});
  if (id == "event.quantize") return put(number_dialog(id, "Quantize strength", "strength", "%", 100));
  if (id == "file.bounce_mix") {
    // The bounce goes beside the session file when the session has one with a parent folder, else
    // into the default folder.
    std::string dir = folder;
    if (engine.path())
      if (auto parent = std::filesystem::path(*engine.path()).parent_path(); !parent.empty())
        dir = parent.native();
    return put(Bounce{fmt::format("{}/{} Bounce.wav", dir, name), "wav", "24", false});
  }
  if (id == "session.save_as" || id == "session.save_copy") return save_as(id);
  if (id == "event.transpose") return put(number_dialog(id, "Transpose", "semitones", "semitones", 12));
  if (id == "file.import_audio") return put(path_dialog(id, "Import Audio", folder, "path"));
  if (id == "edit.fades_create") return put(Fades{});
  if (id == "edit.strip_silence") return put(StripSilence{});
  // Last, so that the ids handled above keep their own titles and defaults; this covers the
  // remaining commands whose first parameter is a path.
  if (auto p = generic_path(engine.table(), id, folder, name)) return put(std::move(*p));
  return false;
}

// Builds the question for a removal, or none when nothing named exists. The text depends on how
// many clips and files were found, not on how many ids were passed.
std::optional<std::string> clear_message(const session::Session& session, std::span<const ids::ClipId> clips,
                                         std::span<const ids::SourceId> sources) {
  const auto given = [&](ids::ClipId id) { return std::ranges::find(clips, id) != clips.end(); };
  // Clips are looked up in active playlists alone, so an id that sits in an inactive one adds
  // nothing to the count.
  std::vector<std::string_view> clip_names;
  for (const auto& t : session.tracks)
    if (const track::Playlist* p = t->active())
      for (const clip::Clip& c : p->clips)
        if (given(c.id)) clip_names.push_back(c.name);
  std::vector<const source::Source*> files;
  for (const ids::SourceId id : sources) {
    const auto& all = *session.sources;
    // Ids without a source are skipped. The stored pointers refer into the session's list, which
    // must not change while the message is built.
    if (auto it = std::ranges::find(all, id, &source::Source::id); it != all.end()) files.push_back(&*it);
  }
  const std::size_t w = clip_names.size(), m = files.size();
  if (w == 0 && m == 0) return std::nullopt;

  std::string subject;
  // A single item is named, several are counted: one clip and two files give "Remove 1 clip and 2
  // files from the session?".
  if (w == 1 && m == 0) subject = "the clip " + in_quotes(clip_names.front());
  else if (w == 0 && m == 1) subject = "the file " + in_quotes(files.front()->name);
  else if (w == 0) subject = fmt::format("{} files", m);
  else if (m == 0) subject = fmt::format("{} clips", w);
  else subject = fmt::format("{} and {}", w == 1 ? std::string("1 clip") : fmt::format("{} clips", w),
                             m == 1 ? std::string("1 file") : fmt::format("{} files", m));
  std::string message = fmt::format("Remove {} from the session?", subject);

  // Clips elsewhere on the timeline that go with the files.
  std::vector<std::pair<std::string_view, std::size_t>> used;
  // Unlike the clip count above, this goes through inactive playlists as well, since their clips
  // use the files too. Clips already given are left out, so they are not announced twice.
  for (const source::Source* f : files) {
    std::size_t count = 0;
    for (const auto& t : session.tracks)
      for (const track::Playlist& p : t->playlists)
        for (const clip::Clip& c : p.clips)
          if (const auto* a = std::get_if<clip::AudioContent>(&c.content); a && a->source == f->id && !given(c.id))
            ++count;
    if (count > 0) used.emplace_back(f->name, count);
  }
  const std::size_t g = used.size();
  std::size_t t = 0;
  for (const auto& u : used) t += u.second;
  const std::string clause = t == 1 ? std::string("a clip on the timeline, which is removed too.")
                                    : fmt::format("{} clips on the timeline, which are removed too.", t);
  // Here g is the number of files in use, m the number of files and t the clips using them. With g
  // = 1 and m = 3 the file is named; with g = 2 and m = 2 the text says "They"; with g = 2 and m =
  // 5 it says "2 of the files".
  if (g == 1 && m == 1) message += " It is used by " + clause;
  else if (g == 1) message += fmt::format(" {} is used by {}", in_quotes(used.front().first), clause);
  else if (g >= 2 && g == m) message += " They are used by " + clause;
  else if (g >= 2) message += fmt::format(" {} of the files are used by {}", g, clause);

  // One unsaved file among them suppresses the sentence for the whole set, because the promise
  // would not hold for that file.
  if (m >= 1 && std::ranges::none_of(files, [](const source::Source* f) { return f->unsaved; }))
    message += m == 1 ? " The file stays on disk." : " The files stay on disk.";
  return message;
}

// The message is made before the id lists are moved into the dialog, as it reads them. When there
// is nothing to remove, a dialog already open stays.
bool Dialogs::open_clear(const Engine& engine, std::vector<ids::ClipId> clips, std::vector<ids::SourceId> sources) {
  auto message = clear_message(engine.session(), clips, sources);
  if (!message) return false;
  open = ClearClips{std::move(clips), std::move(sources), std::move(*message)};
  return true;
}

// True means the command was taken over, either held behind a running save or shown in the prompt,
// and the caller must not run it. False means the caller goes on and runs it.
bool ask_to_save(SoundApp& app, std::string_view id, const json::Value& params) {
  if (std::ranges::find(kGuarded, id) == kGuarded.end()) return false;
  // Asked while a save of long audio runs beside the window (a quit, a close): it waits
  // for the save and follows it, as after the prompt's Save; a save that is cancelled or
  // fails drops it, and the session stays open.
  if (app.saving()) {
    const cmd::CommandSpec* row = cmd::find(app.engine.table(), id);
    // There is a single slot, so a later request replaces the one held before.
    app.dialogs.pending_after_save = command(id, params);
    app.state.status = fmt::format("{} follows once the save is done", row ? undo_name(row->label) : std::string(id));
    return true;
  }
  // A command that is not available now is left to fail with its reason.
  if (const cmd::CommandSpec* row = cmd::find(app.engine.table(), id); row && row->available &&
                                                                       row->available(app.engine))
    return false;
  // Recorded takes become clips first, so that the dirty test sees them.
  if (app.engine.transport().recording) app.stop_play();
  // Must follow the stop of a recording above; tested earlier, a session whose only change is the
  // running take could pass as unchanged.
  if (!app.engine.is_dirty()) return false;
  app.dialogs.open = SaveChanges{std::string(id), std::make_shared<const json::Value>(params)};
  return true;
}

void after_save(SoundApp& app, bool saved) {
  // A save of long audio runs beside the window: the held command waits for its end.
  if (app.saving()) return;
  // The slot is emptied before the command runs, so it runs at most once and whatever it holds or
  // opens in turn is not overwritten here.
  std::optional<Command> held = std::exchange(app.dialogs.pending_after_save, std::nullopt);
  if (!held) return;
  if (!saved) {
    drop_held(app, held->first);
    return;
  }
  // Still unsaved changes (a copy was saved, or changes came beside a long save): the
  // command meets the save prompt as when it was asked.
  if (ask_to_save(app, held->first, *held->second)) return;
  // The prompt was not needed, so the command runs now; a failure has no dialog to return to and
  // is shown in the status line.
  if (auto r = app.run(held->first, *held->second); !r) app.state.status = r.error();
}

void drop_held(SoundApp& app, std::string_view command) {
  const cmd::CommandSpec* row = cmd::find(app.engine.table(), command);
  const std::string what = row ? undo_name(row->label) : std::string(command);
  // Appended to a status already there, so that the reason a save failed stays readable: "disk
  // full" becomes "disk full; Quit was dropped".
  app.state.status = app.state.status.empty() ? fmt::format("{} was dropped", what)
                                              : fmt::format("{}; {} was dropped", app.state.status, what);
}

// Takes the dialog by value and puts it back into the slot only when it is to stay open. The order
// matters: cancel, then save first, then the prompt, then the result.
void conclude(SoundApp& app, Dialog dialog, Outcome outcome) {
  if (outcome.cancel) {
    outcome.keep_open = false;
    app.dialogs.pending_after_save.reset();
  }
  if (outcome.save_first) {
    outcome.keep_open = false;
    // Without a session file the Save As dialog opens, and the held command waits until that
    // dialog concludes. With one, session.save becomes the result and runs below in this same
    // call.
    if (!app.dialogs.open_for_command(app.engine, "session.save"))
      outcome.result = command("session.save", json::Value::object());
    // Set after open_for_command, which clears the slot.
    app.dialogs.pending_after_save = std::move(outcome.save_first);
  }
  // A result from the save prompt is the user's answer to it. Asking again would find the session
  // still unsaved and bring the same prompt back without end.
  const bool prompt = std::holds_alternative<SaveChanges>(dialog);
  if (outcome.result && !prompt && ask_to_save(app, outcome.result->first, *outcome.result->second)) return;
  if (outcome.result) {
    outcome.keep_open = false;
    const auto& [id, params] = *outcome.result;
    auto r = app.run(id, *params);
    if (!r) {
      app.state.status = r.error();
      log::warn(kLog, "{}: {}", id, r.error());
    } else if (id == "file.export_clips" && r->is_object()) {
      const auto written = r->find("written");
      const auto dir = r->find("dir");
      app.state.status = fmt::format("Exported {} clip(s) to {}", written != r->end() ? written->dump() : "null",
                                     dir != r->end() && dir->is_string() ? dir->get<std::string>() : "");
    }
    // The prefix covers session.save, session.save_as and session.save_copy. Success or failure is
    // passed on, so a held command either follows or is dropped with a note.
    if (id.starts_with("session.save")) after_save(app, r.has_value());
  }
  // A result has cleared keep_open by now, so a dialog opened while the command ran is not
  // replaced by the old one.
  if (outcome.keep_open) app.dialogs.open = std::move(dialog);
}

}  // namespace zadoziv::dialogs
