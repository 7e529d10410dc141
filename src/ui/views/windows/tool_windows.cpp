// The tool windows' drawing: each window's flag bound to its close button, its content
// read afresh from the session and the UI state every frame.

#include "ui/views/windows/tool_windows.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

#include "base/utf8.hpp"
#include "dsp/info.hpp"
#include "dsp/plugins/builtins.hpp"
#include "engine/engine.hpp"
#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/dialogs.hpp"
#include "ui/look/theme.hpp"
#include "ui/look/widgets.hpp"
#include "ui/ui_state.hpp"
#include "ui/views/dialogs/dialogs.hpp"
#include "ui/views/mix/routing.hpp"
#include "ui/views/windows/tool_rules.hpp"

namespace zadoziv::windows {

// The one Hooks object is a function-local static, built on the first call and handed out by
// reference, so whoever sets a member changes what show() sees on the next frame. show() tests
// event_list and midi_keyboard before calling them; with a hook unset its window still opens, only
// empty.
Hooks& hooks() {
  static Hooks h;
  return h;
}

namespace {

constexpr gui::FontId kBold{14.0f, gui::FontFamily::Named, "bold"};
constexpr gui::FontId kSmall{11.0f, gui::FontFamily::Proportional, {}};
constexpr gui::FontId kMono11{11.0f, gui::FontFamily::Monospace, {}};

// A function rather than a constant like the fonts above, since the shade depends on
// theme::LIGHT_THEME.
gui::Color32 muted() { return theme::LIGHT_THEME ? gui::Color32::rgb(68, 70, 76) : gui::Color32::rgb(150, 150, 152); }

// Copies the player's figures into a plain record, so that the rule functions format text without
// touching the player. No player gives nullopt, which is not the same as a player that is open but
// silent.
std::optional<OutputStatus> output_status(const SoundApp& app) {
  if (!app.player) return std::nullopt;
  const auto& p = *app.player;
  return OutputStatus{p.device_name(), p.sample_rate(), p.channels(), p.buffer_size(), p.silent()};
}

// A window of the table: its flag bound to the close button and written back.
void tool_window(SoundApp& app, gui::Context& ctx, const WindowRow& row, const std::function<void(gui::Ui&)>& fn) {
  // The window works on a local copy because ctx.window wants a bool to clear. The copy is written
  // back after the content ran, so for this window's own flag the close button wins over whatever
  // the content stored there. That matters in configurations(), where a restore replaces the whole
  // of app.state while its window is still being drawn.
  bool open = app.state.*row.flag;
  if (open) ctx.window(row.title, &open, row.size, fn);
  app.state.*row.flag = open;
}

// --- Session Audio Health -------------------------------------------------------------

void audio_health(SoundApp& app, gui::Ui& ui) {
  // The check runs on the first frame the window is open and after that only on the button, not
  // each frame. show() drops the report once the window is closed, so opening it again checks
  // afresh.
  const bool refresh = ui.button("Refresh Report").clicked;
  if (refresh || !app.health_report) {
    auto r = app.engine.execute("session.audio_health", json::Value::object());
    // A failed check is stored too, as a JSON string, which health_view turns into its error text.
    // Because the cache is then filled, the failing command is not repeated on every frame.
    app.health_report = std::make_shared<const json::Value>(r ? std::move(*r) : json::Value(r.error().to_string()));
  }
  // The report as shown, kept while the report stays the same object.
  struct Shown {
    // Keeps the report alive beside its view. The cache is judged by comparing pointers, and a
    // freed report's address could be given to the next one, which would then pass for the old.
    std::shared_ptr<const json::Value> report;
    std::shared_ptr<const HealthView> view;
  };
  // Bound by reference, so the assignment below updates the copy kept in the context; a plain copy
  // would rebuild the view every frame.
  auto& shown = ui.ctx().data_or<Shown>(gui::Id::make("health_view"), Shown{});
  if (shown.report != app.health_report)
    shown = Shown{app.health_report, std::make_shared<const HealthView>(health_view(*app.health_report))};
  const HealthView& view = *shown.view;
  if (view.error) {
    ui.label(*view.error);
    return;
  }
  ui.label(view.summary);
  ui.label(view.end_line);
  ui.label("Includes alternate takes and muted clips. Refresh after editing.");
  ui.separator();
  if (view.healthy) ui.label("All audio clips have loaded media within source bounds.");
  // One box per issue, every box three lines tall, only the visible ones laid out: a
  // session of many clips may report thousands.
  const float line = ui.ctx().style().spacing.interact_size_y;
  // Three lines, the box's margin of 6 above and below, and the gap to the next box: with a line
  // of 18 and a gap of 3 this is 54 + 12 + 3 = 69. The scroll area finds the visible rows from
  // this height, so it has to change together with the margin or the number of lines in the box.
  const float row = 3 * line + 12 + ui.ctx().style().spacing.item_spacing.y;
  if (!view.issues.empty())
    ui.scroll_rows_limited(gui::Id::make("health_issues"), row, view.issues.size(), 260, {0, 0}, std::nullopt,
                           [&](gui::Ui& list, std::size_t first, std::size_t end) {
                             for (std::size_t i = first; i < end; ++i) {
                               const auto& issue = view.issues[i];
                               list.group_box(6, [&](gui::Ui& box) {
                                 box.label(issue.title);
                                 box.label(issue.message);
                                 // An issue without a path gets a blank line instead, which keeps
                                 // its box as tall as the others, as the fixed row height
                                 // requires.
                                 if (issue.path) box.label(*issue.path);
                                 else box.add_space(line);
                               });
                             }
                           });
  ui.separator();
  ui.label("Checks loaded media only, not files on disk, signal levels, plugins or routing.");
}

// --- Automation ---------------------------------------------------------------------------

void automation(SoundApp& app, gui::Ui& ui) {
  ui.label_wrapped("Write automation for the selected tracks:");
  const auto session = app.engine.snapshot();
  ui.wrapping_row([&](gui::Ui& row) {
    for (const std::string_view mode : kAutomationModes)
      if (row.button(mode).clicked) {
        // The ids of all selected tracks go into one command, so a click is a single change
        // however many tracks it covers. The mode is sent exactly as spelled in kAutomationModes,
        // so those button texts are also the command's values.
        json::Value tracks = json::Value::array();
        for (const auto id : session->edit.selected_tracks) tracks.push_back(id.value);
        (void)app.run("mix.automation_mode", json::Value{{"tracks", std::move(tracks)}, {"mode", mode}});
      }
  });
  ui.separator();
  ui.label("Enabled parameters");
  // Two to a row, in order: the window shows every control whole at its default size.
  ui.grid(gui::Id::make("automation_params"), 2, false, [&](gui::Ui& g) {
    for (std::size_t i = 0; i < kAutomationParams.size(); ++i) {
      const auto& p = kAutomationParams[i];
      // A scratch copy for the checkbox to flip. The new value goes straight to
      // set_automation_enabled rather than through app.run, so it makes no undo step.
      bool enabled = automation_enabled(*session, p.key);
      if (widgets::checkbox(g, enabled, p.name).changed) set_automation_enabled(app.engine, p.key, enabled);
      // Ends the row after each odd index: 0 and 1, 2 and 3, 4 and 5 share rows, and the seventh
      // parameter stands alone in the last one.
      if (i % 2 == 1) g.end_row();
    }
  });
  ui.separator();
  if (ui.button("Write to Current").clicked) (void)app.run("automation.write_to_current", json::Value::object());
  if (ui.button("Thin All").clicked) (void)app.run("automation.thin_all", json::Value::object());
}

// --- Color Palette --------------------------------------------------------------------------

void color_palette(SoundApp& app, gui::Ui& ui) {
  ui.label_wrapped("Apply to selected tracks (Shift: selected clips)");
  // Rows of as many swatches as the width takes (the scroll bar's room left out).
  const float spacing = ui.ctx().style().spacing.item_spacing.x;
  // n swatches take 28n plus n - 1 gaps, so one gap is added to the width before dividing. With a
  // width of 200 and gaps of 8, 208 / 36 gives 5: five take 172, while a sixth would need 208. The
  // minimum of 1 also keeps the loop below moving, as per_row is its step.
  const auto per_row = static_cast<std::size_t>(std::max(1.0f, std::floor((ui.available_size().x + spacing) / (28 + spacing))));
  for (std::size_t first = 0; first < TRACK_PALETTE.size(); first += per_row)
    ui.horizontal([&](gui::Ui& row) {
      // The last row may be short: at five to a row the sixteen colours make three full rows and
      // one of a single swatch.
      for (std::size_t i = first; i < std::min(first + per_row, TRACK_PALETTE.size()); ++i) {
        // The id uses the index in the whole palette, not the place in the row.
        const auto r = row.allocate({28, 28}, gui::Sense::clicking(), row.id().with("swatch", i));
        const auto& c = TRACK_PALETTE[i];
        row.painter().rect_filled(r.rect, gui::Rounding::same(3), gui::Color32::rgb(c[0], c[1], c[2]));
        if (r.clicked) {
          // Shift is read at the moment of the click, and swatch_command picks both the command
          // and its parameters from it.
          auto [id, params] = swatch_command(i, row.ctx().modifiers().shift);
          (void)app.run(id, params);
        }
      }
    });
  ui.separator();
  // The slider leaves room for its label beside it.
  constexpr std::string_view kTint = "Track tint in the Edit window";
  const float label = ui.ctx().text_width(kTint, gui::FontId{}) + ui.ctx().style().spacing.item_spacing.x;
  // Below the label's width the slider still keeps 60, so it stays usable in a narrow window and
  // the label gives way instead.
  ui.next_width(std::max(ui.available_size().x - label, 60.0f));
  // Edits the UI state in place: the tint is a view setting, so no command runs and the session is
  // not touched.
  ui.slider(app.state.track_tint, 0.0f, 1.0f, kTint);
}

// --- Usage windows ----------------------------------------------------------------------------

void disk_usage(SoundApp& app, gui::Ui& ui) {
  for (const auto& line : disk_usage_lines(app.engine.session(), app.engine.path())) ui.label_wrapped(line);
}

// Gathers the counts for system_usage_lines. An insert slot is optional, so only the filled ones
// count as plugins: a track with ten slots and two filled adds 2.
void system_usage(SoundApp& app, gui::Ui& ui) {
  const auto& s = app.engine.session();
  std::size_t plugins = 0;
  for (const auto& t : s.tracks)
    for (const auto& slot : t->mixer.inserts) plugins += slot.has_value() ? 1 : 0;
  for (const auto& line : system_usage_lines(app.frame_ms, output_status(app), plugins, s.tracks.size(),
                                             app.engine.undo_history().size()))
    ui.label(line);
}

void task_manager(SoundApp& app, gui::Ui& ui) {
  const std::vector<TaskRow> rows = task_rows(app);
  if (rows.empty()) ui.label("No background tasks are running.");
  for (const TaskRow& row : rows)
    ui.keyed(static_cast<std::uint64_t>(row.kind), [&](gui::Ui& k) {
      k.label_wrapped(task_line(row));
      k.progress_bar(row.progress, " ");  // the figure is in the line above
    });
  ui.label_wrapped(kTasksNote, muted());
}

}  // namespace

// --- Metadata Inspector ------------------------------------------------------------------------

void metadata(SoundApp& app, gui::Ui& ui) {
  const auto session = app.engine.snapshot();
  ui.text(session->name, kBold);
  ui.grid(gui::Id::make("meta"), 2, true, [&](gui::Ui& g) {
    for (const auto& [name, value] : metadata_rows(*session)) {
      g.label(name);
      g.label(value);
      g.end_row();
    }
  });
  ui.separator();
  ui.label("Session comments");
  // Read anew from the snapshot every frame, so the field follows changes made elsewhere. Typing
  // alters this local copy, and set_comments has to store it in the same frame or the next one
  // would show the old text again.
  std::string comments = session->comments;
  // Four rows of the body font inside the field's margins.
  const float rows = 4 * ui.ctx().row_height(gui::FontId{}) + 2 * ui.ctx().style().spacing.button_padding.y;
  if (ui.text_edit_multiline(comments, gui::Id::make("meta_comments"), {ui.available_size().x, rows}).changed)
    set_comments(app.engine, comments);
}

// --- Workspace browser ----------------------------------------------------------------------------

void workspace(SoundApp& app, gui::Ui& ui) {
  // Taken by value before the buttons are drawn: a click on "⬆" changes workspace_dir at once, but
  // the rest of this frame still lists the old folder and the new one appears on the next.
  // std::getenv gives null when HOME is unset, which browser_folder accepts.
  const std::string folder = browser_folder(app.state.workspace_dir, std::getenv("HOME"));
  ui.horizontal([&](gui::Ui& row) {
    const auto up = row.button("⬆");
    row.hover_text(up, "Parent folder");
    if (up.clicked)
      if (auto parent = parent_folder(folder)) app.state.workspace_dir = *parent;
    // Only the shown text is made lossy. The folder itself keeps its bytes, since the listing and
    // the paths of a double-click are built from it.
    row.text(utf8::lossy(folder), kSmall);
  });
  ui.separator();
  // The cache sits behind a shared pointer, so the entries that listing() refers to stay where
  // they are however the context stores its data. The default made here is used only the first
  // time.
  auto& cache = ui.ctx().data_or<std::shared_ptr<BrowserCache>>(gui::Id::make("workspace_listing"),
                                                                 std::make_shared<BrowserCache>());
  const auto& entries = listing(*cache, folder);
  // Limits the drawing, not the listing: of 5000 entries the first 2000 in sorted order get a
  // button, so folders are the last to be cut.
  const std::size_t shown = std::min(entries.size(), kBrowserRows);
  // A double-click is only noted while the rows are drawn and is carried out after the hint line.
  // Opening a session or changing folder in the middle of the loop would alter state that the
  // remaining rows belong to.
  std::optional<BrowserAction> action;
  const float hint = 24;
  // Leaves 24 below the list for the hint line, and keeps at least 40 for the rows in a very low
  // window.
  ui.scroll_area(gui::Id::make("workspace_rows"), std::max(ui.available_size().y - hint, 40.0f), [&](gui::Ui& list) {
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& e = entries[i];
      // Keyed by row: two names whose bytes differ can read the same ("bad\xFF.wav" and
      // "bad\uFFFD.wav" both show "bad\uFFFD.wav"), and each row stands for its own file.
      list.keyed(i, [&](gui::Ui& row) {
        if (row.button(fmt::format("{} {}", e.folder ? "📁" : "🔊", utf8::lossy(e.name))).double_clicked)
          action = double_click(folder, e);
      });
    }
  });
  ui.text("Double-click to import audio/MIDI at the insertion point or open a session.", kSmall);
  if (!action) return;
  using K = BrowserAction::Kind;
  // Both imports are placed at the start of the edit selection as it stands when the double-click
  // is handled.
  const std::int64_t at = app.engine.session().edit.selection.start;
  switch (action->kind) {
    case K::Enter: app.state.workspace_dir = action->path; break;
    case K::OpenSession: {
      const json::Value params{{"path", action->path}};
      // ask_to_save receives the command and its parameters along with the question. When it
      // returns true it has taken the matter over, and running session.open here as well would
      // replace the session before the user has answered.
      if (!dialogs::ask_to_save(app, "session.open", params)) (void)app.run("session.open", params);
      break;
    }
    case K::ImportMidi: (void)app.run("file.import_midi", json::Value{{"path", action->path}, {"at", at}}); break;
    case K::ImportAudio: (void)app.run("file.import_audio", json::Value{{"path", action->path}, {"at", at}}); break;
  }
}

// --- Window Configurations ---------------------------------------------------------------------

void configurations(SoundApp& app, gui::Ui& ui) {
  // Runs before the list is copied below, so the new entry already shows in this frame.
  if (ui.button("New Configuration…").clicked) new_configuration(app.state);
  ui.separator();
  // A copy, with the clicks only noted in the loop. The indexes therefore refer to the list as
  // drawn, and app.state.configurations still has that order when one of them is used after the
  // loop.
  const auto list = app.state.configurations;
  std::optional<std::size_t> restore, remove;
  for (std::size_t i = 0; i < list.size(); ++i)
    ui.keyed(i, [&](gui::Ui& keyed) {
      keyed.horizontal([&](gui::Ui& row) {
        if (row.button(fmt::format("{}  {}", i + 1, list[i].name)).clicked) restore = i;
        if (row.small_button("✕").clicked) remove = i;
      });
    });
  // At most one of the two is done. A restore replaces the whole UI state, after which an index
  // noted for removal should not be applied.
  if (restore) (void)restore_configuration(app, *restore);
  else if (remove) remove_configuration(app.state, *remove);
}

// --- Playback Engine ---------------------------------------------------------------------------------

const std::vector<devices::AudioSystem>& audio_systems(SoundApp& app, gui::Context& ctx, bool refresh) {
  using List = std::shared_ptr<const std::vector<devices::AudioSystem>>;
  const gui::Id id = gui::Id::make("audio_systems");
  // A pointer into the context's data, null until a list was first stored. Listing the systems on
  // each frame is avoided by keeping the result until a refresh is asked for.
  List* cached = ctx.data<List>(id);
  if (!cached || !*cached || refresh) {
    // Has to come before devices::audio_systems below, which reads app.systems; the other way
    // round the old list would be stored again.
    if (refresh) app.refresh_audio_systems();  // an audio server started since shows too
    ctx.insert_data<List>(id, std::make_shared<const std::vector<devices::AudioSystem>>(devices::audio_systems(app.systems)));
    // Fetched again because the insertion has just replaced what the old pointer referred to.
    cached = ctx.data<List>(id);
    // What the refresh found (a server that did not answer is named by the refresh itself).
    if (refresh && app.seams.list_audio_systems && !devices::unanswered(app.systems))
      app.state.status = refreshed_text(**cached, app.player && app.player->silent());
  }
  // The reference lasts only until the next refresh replaces the list. playback_engine therefore
  // holds it while drawing and refreshes after its window is done.
  return **cached;
}

// Edits a device choice kept by name, with none meaning the default. Item 0 is the default and
// device i is item i + 1, so picking item 2 stores list[1].name. Returns true only when the choice
// really changed, not when the same entry is picked again.
bool device_combo(gui::Ui& ui, std::string_view id, std::optional<std::string>& choice,
                  std::span<const devices::DeviceInfo> devices) {
  const std::vector<devices::DeviceInfo> list(devices.begin(), devices.end());
  std::vector<std::string> items{fmt::format("Default ({})", default_device_name(list))};
  // Stays empty when the chosen name is not in the list, for instance for a device that is
  // unplugged: no entry is marked, but the choice is kept and device_closed_text still gets it.
  std::optional<std::size_t> current = choice ? std::nullopt : std::optional<std::size_t>(0);
  for (std::size_t i = 0; i < list.size(); ++i) {
    items.push_back(device_entry(list[i]));
    // Once an entry is marked the search stops marking, so of two devices with the same name the
    // first is shown as current.
    if (choice && list[i].name == *choice && !current) current = i + 1;
  }
  std::optional<std::size_t> picked;
  ui.combo_text(ui.id().with(id), device_closed_text(list, choice), current, items, 300, picked);
  if (!picked) return false;
  std::optional<std::string> next = *picked == 0 ? std::nullopt : std::optional<std::string>(list[*picked - 1].name);
  // Compared before the move, which leaves next without a usable value.
  const bool changed = next != choice;
  choice = std::move(next);
  return changed;
}

// The numeric twin of device_combo, with the same shift by one for "Device default". A choice the
// device does not offer is kept: with 96000 chosen and only 44100 and 48000 listed, no entry is
// marked and the closed box still reads 96000.
bool number_combo(gui::Ui& ui, std::string_view id, std::optional<std::uint32_t>& choice,
                  std::span<const std::uint32_t> values, std::string_view unit) {
  std::vector<std::string> items{"Device default"};
  std::optional<std::size_t> current = choice ? std::nullopt : std::optional<std::size_t>(0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    items.push_back(number_text(values[i], unit));
    if (choice && values[i] == *choice && !current) current = i + 1;
  }
  std::optional<std::size_t> picked;
  ui.combo_text(ui.id().with(id), number_text(choice, unit), current, items, 300, picked);
  if (!picked) return false;
  const std::optional<std::uint32_t> next = *picked == 0 ? std::nullopt : std::optional<std::uint32_t>(values[*picked - 1]);
  const bool changed = next != choice;
  choice = next;
  return changed;
}

// Edits a draft of the audio configuration that lives in the context while the window is open.
// Nothing reaches the devices until Apply, so the combos can be tried freely, and Revert takes the
// draft back to app.state.audio.
void playback_engine(SoundApp& app, gui::Context& ctx) {
  if (!app.state.show_playback_engine) return;
  const gui::Id draft_id = gui::Id::make("audio_draft");
  devices::AudioConfig draft = ctx.data<devices::AudioConfig>(draft_id) ? *ctx.data<devices::AudioConfig>(draft_id)
                                                                          : app.state.audio;
  // Both clicks are only noted while drawing. A refresh replaces the list that systems refers to,
  // so it must wait until the window's content no longer uses it.
  bool refresh = false, apply = false;
  const auto& systems = audio_systems(app, ctx, false);
  bool open = true;
  ctx.window("Playback Engine", &open, gui::Vec2{460, 360}, [&](gui::Ui& ui) {
    ui.grid_spaced(gui::Id::make("pe"), 2, {12, 6}, [&](gui::Ui& g) {
      g.label("Audio system");
      {
        std::vector<std::string> items{fmt::format("Default ({})", default_system_name(systems))};
        std::optional<std::size_t> current = draft.system ? std::nullopt : std::optional<std::size_t>(0);
        for (std::size_t i = 0; i < systems.size(); ++i) {
          items.push_back(systems[i].name);
          if (draft.system && systems[i].name == *draft.system && !current) current = i + 1;
        }
        std::optional<std::size_t> picked;
        g.combo_text(g.id().with("pe-system"), system_closed_text(systems, draft.system), current, items, 300, picked);
        // Goes through choose_system because device names belong to one system: a new system
        // clears the chosen devices, which might not exist there.
        if (picked) draft = choose_system(draft, *picked == 0 ? std::nullopt : std::optional<std::string>(systems[*picked - 1].name));
      }
      g.end_row();
      // Looked up after the system combo, so the device lists below already belong to a system
      // picked in this frame.
      const devices::AudioSystem* system = chosen_system(systems, draft.system);
      // A lasting empty list of the same const type as the system's own, so the choice below
      // yields a reference and copies nothing. It stands in when no audio system was found.
      static const std::vector<devices::DeviceInfo> kNone;
      g.label("Output device");
      device_combo(g, "pe-out", draft.output, system ? system->outputs : kNone);
      g.end_row();
      g.label("Input device");
      device_combo(g, "pe-in", draft.input, system ? system->inputs : kNone);
      g.end_row();
      // Taken after the output combo, so the rates and buffer sizes offered are those of the
      // output picked just now. Without a reference the rate combo offers only "Device default".
      const devices::DeviceInfo* reference = reference_device(system, draft.output);
      g.label("Sample rate");
      const std::vector<std::uint32_t> rates = reference ? reference->sample_rates : std::vector<std::uint32_t>{};
      number_combo(g, "pe-rate", draft.sample_rate, rates, "Hz");
      g.end_row();
      g.label("Buffer size");
      const auto sizes = buffer_choices(reference);
      number_combo(g, "pe-buffer", draft.buffer_size, sizes, "samples");
      g.end_row();
    });
    ui.add_space(4);
    // Computed after the combos, so a change made in this frame enables Apply at once. It is not
    // updated by Revert, whose effect shows on the next frame.
    const bool differs = draft != app.state.audio;
    ui.horizontal([&](gui::Ui& row) {
      if (row.button("Refresh devices").clicked) refresh = true;
      // Greys out Apply alone; enabling is switched back on right after it so that Revert and the
      // hover text are not affected.
      row.set_enabled(differs);
      const auto a = row.button("Apply");
      row.set_enabled(true);
      row.hover_text(a, "Reopen the audio devices with these settings");
      if (a.clicked && differs) apply = true;
      if (differs && row.button("Revert").clicked) draft = app.state.audio;
    });
    ui.separator();
    const auto out = output_status(app);
    std::optional<InputStatus> in;
    if (app.recorder) in = InputStatus{app.recorder->name(), app.recorder->sample_rate(), app.recorder->channels()};
    ui.grid_spaced(gui::Id::make("pe-state"), 2, {8, 4}, [&](gui::Ui& g) {
      g.label("Output");
      g.label(output_text(out));
      g.end_row();
      g.label("Input");
      g.label(input_text(in));
      g.end_row();
      g.label("Session rate");
      g.label(session_rate_text(app.engine.session().sample_rate.hz, out));
      g.end_row();
    });
    ui.label_wrapped("The mix runs in 512-sample blocks; the buffer size sets the device's own latency.", muted());
    // A session option, not part of the draft: the command runs as soon as the box is ticked, and
    // Apply and Revert do not concern it.
    bool compensation = app.engine.session().edit.delay_compensation;
    if (widgets::checkbox(ui, compensation, "Delay compensation").changed)
      (void)app.run("options.delay_compensation", json::Value{{"value", compensation}});
    if (ui.button("Reconnect audio device").clicked) app.reconnect_audio();
  });
  if (refresh) (void)audio_systems(app, ctx, true);
  // A failure goes to the status line and the draft is kept, so the settings can be corrected
  // without choosing them all again.
  if (apply)
    if (auto r = app.apply_audio_config(draft); !r) app.state.status = r.error();
  // Storing the draft carries it to the next frame. Closing the window drops it, so unapplied
  // changes are lost and the next opening starts from app.state.audio.
  if (open) ctx.insert_data(draft_id, draft);
  else ctx.remove_data<devices::AudioConfig>(draft_id);
  app.state.show_playback_engine = open;
}

// --- I/O Setup ------------------------------------------------------------------------------------------

void io_setup(SoundApp& app, gui::Context& ctx) {
  bool open = app.state.show_io_setup;
  if (!open) return;
  ctx.window("I/O Setup", &open, gui::Vec2{420, 300}, [&](gui::Ui& ui) {
    const auto session = app.engine.snapshot();
    ui.text("Busses", kBold);
    // Renaming and deleting are noted in the grid and run after it, so that no bus changes while
    // the rows are still being drawn.
    std::optional<std::pair<std::string, std::string>> rename;
    std::optional<std::string> remove;
    ui.grid_fitted(gui::Id::make("busses"), 3, true, [&](gui::Ui& g) {
      for (const auto& bus : session->busses) {
        // Built from the bus name, so after a rename the row has a new id and its field starts
        // from the new name, not from an old draft.
        const gui::Id id = gui::Id::make("bus_name").with(bus.name);
        std::string draft = g.ctx().data_or<std::string>(id, bus.name);
        const auto field = g.text_edit(draft, id.with("field"), 160);
        // Keeps half-typed text between frames; without it the field would fall back to the bus
        // name on the next frame.
        g.ctx().insert_data(id, draft);
        // Waits for the field to lose focus, so one edit gives one rename command instead of one
        // for each key. An unchanged name gives none.
        if (field.lost_focus && draft != bus.name) rename = {bus.name, draft};
        g.label(bus.format.label());
        g.keyed(id.value(), [&](gui::Ui& k) {
          if (k.small_button("Delete").clicked) remove = bus.name;
        });
        g.end_row();
      }
    });
    if (ui.button("New Bus").clicked) (void)app.run("mix.new_bus", json::Value{{"name", mix_window::new_bus_name(*session)}});
    if (rename)
      (void)app.run("setup.io", json::Value{{"action", "rename_bus"}, {"name", rename->first}, {"new_name", rename->second}});
    if (remove) (void)app.run("setup.io", json::Value{{"action", "delete_bus"}, {"name", *remove}});
    ui.separator();
    ui.text("Outputs", kBold);
    const mixer::ChannelFormat main = main_format(*session);
    ui.horizontal([&](gui::Ui& row) {
      row.label("Main output");
      const auto& entries = main_format_entries();
      std::vector<std::string> items;
      // Left empty if the format is not among the entries, in which case any pick counts as a
      // change.
      std::optional<std::size_t> current;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        items.push_back(entries[i].label());
        if (entries[i] == main) current = i;
      }
      std::optional<std::size_t> picked;
      row.combo_text(gui::Id::make("main_output_format"), main.label(), current, items, 0, picked);
      // Picking the current format again runs nothing. The command is given the entry's label, so
      // the labels have to be ones it can read back.
      if (picked && picked != current) (void)app.run("setup.main_format", json::Value{{"format", items[*picked]}});
      row.label(fmt::format("{} ch", main.channel_count()));
    });
    for (const auto& path : session->outputs) ui.label(output_path_line(path));
  });
  app.state.show_io_setup = open;
}

// --- Keyboard Shortcuts ------------------------------------------------------------------------------------

void shortcuts_window(SoundApp& app, gui::Context& ctx) {
  const bool apple = gui::is_apple(ctx.platform());
  bool open = app.state.show_shortcuts;
  if (!open) return;
  ctx.window("Keyboard Shortcuts", &open, gui::Vec2{520, 480}, [&](gui::Ui& ui) {
    ui.scroll_area(gui::Id::make("sc_scroll"), ui.available_size().y, [&](gui::Ui& area) {
      area.grid(gui::Id::make("sc"), 3, true, [&](gui::Ui& g) {
        for (const auto& row : shortcut_rows(apple)) {
          // Labels and menu paths break into lines within their columns, so none is cut.
          g.text(row.shortcut, kMono11);
          g.styled_label(row.label, gui::FontId{}, std::nullopt, true);
          g.styled_label(row.path, kSmall, std::nullopt, true);
          g.end_row();
        }
      });
    });
  });
  app.state.show_shortcuts = open;
}

// --- Clip Effects ---------------------------------------------------------------------------------------------

void clip_effects(SoundApp& app, gui::Context& ctx) {
  bool open = app.state.show_clip_effects;
  if (!open) return;
  ctx.window("Clip Effects", &open, gui::Vec2{560, 420}, [&](gui::Ui& ui) {
    const auto session = app.engine.snapshot();
    // Found anew each frame, so the window follows the selection while it stays open. The early
    // return below leaves only the content function; the window's flag is still written back.
    const auto target = target_clip(*session);
    if (!target) {
      ui.label("Select an audio clip.");
      return;
    }
    const std::uint64_t c = *target;
    // The clip commands take a list, so the one clip is wrapped in an array that every call below
    // shares.
    const json::Value clips = json::Value::array({c});
    ui.horizontal([&](gui::Ui& row) {
      row.text(clip_name(*session, c), kBold);
      // The bypass is an edit flag of the session named by clip id, such as "clip_fx.bypass.42".
      // The button only shows it; the command changes it.
      if (row.selectable(session->edit.flag(fmt::format("clip_fx.bypass.{}", c)), "Bypass").clicked)
        (void)app.run("clip.effects_bypass", json::Value{{"clips", clips}});
      if (row.button("Render").clicked) (void)app.run("clip.effects_render", json::Value{{"clips", clips}});
      if (row.button("Clear").clicked) (void)app.run("edit.clear_clip_effects", json::Value{{"clips", clips}});
    });
    // Draws one parameter from its stored value and sends a command when the slider moved it. A
    // drag sends many, all under the same merge key, such as "cfx:42:gain" for clip 42, while
    // another parameter or clip has a key of its own.
    auto slider = [&](gui::Ui& col, std::string key, const std::string& label, float min, float max, float dflt) {
      const float old = clip_effect_value(*session, c, key, dflt);
      float value = old;
      col.slider(value, min, max, label);
      // The limit is the float epsilon, so a slider left alone sends nothing. A NaN also stops
      // here, since any comparison with it is false.
      if (std::fabs(value - old) > 1.1920929e-7f) {
        // JSON has no infinity, so an infinite value is sent as null.
        const json::Value v = std::isfinite(value) ? json::Value(static_cast<double>(value)) : json::Value(nullptr);
        (void)app.engine.execute_merged("clip.effects_set", json::Value{{"clips", clips}, {"params", {{key, v}}}},
                                        clip_effect_merge_key(c, key));
      }
    };
    ui.scroll_area(gui::Id::make("cfx_scroll"), ui.available_size().y, [&](gui::Ui& area) {
      const gui::Rect r = area.available_rect();
      // Two equal columns with a gap of 8: a width of 520 gives 256 each, the second starting at
      // 264.
      const float half = (r.width() - 8) / 2;
      float bottom = r.min.y;
      const std::pair<const char*, const char*> sections[] = {{"eq_7band", "EQ"}, {"compressor", "Dynamics"}};
      for (std::size_t s = 0; s < 2; ++s) {
        // The height of 4000 is only generous room to draw in. What a column really used is taken
        // from its cursor afterwards.
        const gui::Rect col_rect{{r.min.x + s * (half + 8), r.min.y}, {r.min.x + s * (half + 8) + half, r.min.y + 4000}};
        area.place(col_rect, [&](gui::Ui& col) {
          col.text(sections[s].second, kBold);
          const std::string prefix = s == 0 ? "eq." : "comp.";
          // If the plugin is not found, its column shows the heading alone.
          if (const auto* info = dsp::plugin_info(sections[s].first))
            for (const auto& p : info->params) {
              col.next_width(std::max(half - 110, 60.0f));
              // The prefix tells the two columns' parameters apart in one set of keys: "eq." for
              // the first and "comp." for the second, followed by the parameter's own id.
              slider(col, prefix + p.id, p.name, p.min, p.max, p.default_value);
            }
          bottom = std::max(bottom, col.cursor().y);
        });
      }
      // The columns were placed at fixed rectangles, so the height of the longer one is claimed
      // here. It puts the gain slider below both and lets the scroll area know how far its content
      // reaches.
      area.allocate_space({r.width(), bottom - r.min.y + 4});
      area.next_width(std::max(r.width() - 180, 80.0f));
      slider(area, "gain", "Clip effects gain (dB)", -36.0f, 24.0f, 0.0f);
    });
  });
  app.state.show_clip_effects = open;
}

// --- The frame --------------------------------------------------------------------------------------------------

void show(SoundApp& app, gui::Context& ctx) {
  // Contents are matched to kWindowRows by position, rows 0 to 10 here, so reordering the table
  // means reordering these calls. The four windows after them handle their flags themselves.
  const auto& rows = kWindowRows;
  tool_window(app, ctx, rows[0], [&](gui::Ui& ui) { audio_health(app, ui); });
  // Frees the report while the window is closed, which also makes the next opening run the check
  // again.
  if (!app.state.show_audio_health) app.health_report.reset();
  tool_window(app, ctx, rows[1], [&](gui::Ui& ui) { automation(app, ui); });
  tool_window(app, ctx, rows[2], [&](gui::Ui& ui) { color_palette(app, ui); });
  tool_window(app, ctx, rows[3], [&](gui::Ui& ui) { disk_usage(app, ui); });
  tool_window(app, ctx, rows[4], [&](gui::Ui& ui) { system_usage(app, ui); });
  tool_window(app, ctx, rows[5], [&](gui::Ui& ui) { task_manager(app, ui); });
  tool_window(app, ctx, rows[6], [&](gui::Ui& ui) { metadata(app, ui); });
  tool_window(app, ctx, rows[7], [&](gui::Ui& ui) {
    if (hooks().event_list) hooks().event_list(app, ui);
  });
  tool_window(app, ctx, rows[8], [&](gui::Ui& ui) {
    if (hooks().midi_keyboard) hooks().midi_keyboard(app, ui);
  });
  tool_window(app, ctx, rows[9], [&](gui::Ui& ui) { workspace(app, ui); });
  tool_window(app, ctx, rows[10], [&](gui::Ui& ui) { configurations(app, ui); });
  // Drawn after the configurations window, so flags restored there take effect for these four in
  // the same frame; the windows above follow on the next.
  playback_engine(app, ctx);
  io_setup(app, ctx);
  shortcuts_window(app, ctx);
  clip_effects(app, ctx);
}

}  // namespace zadoziv::windows
