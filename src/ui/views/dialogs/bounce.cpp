// The bounce run in slices on the main thread, an audio import decoded ahead and a long
// edit run on threads of their own, and their progress windows.

#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "commands/file.hpp"
#include "files/name.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/dialogs.hpp"
#include "ui/look/shortcut_text.hpp"
#include "ui/look/widgets.hpp"
#include "ui/views/dialogs/dialogs.hpp"

namespace zadoziv::bounce {

namespace {

constexpr auto kSlice = std::chrono::milliseconds(30);

// The output file's name as the status line and the window show it; empty for a path
// without one (a root, or one ending in "..").
std::string file_name(const std::filesystem::path& path) {
  const std::string text = path.string();  // the name is a view into it
  const auto name = io::file_name(text);
  return name ? utf8::lossy(*name) : std::string();
}

}  // namespace

float progress(std::int64_t start, std::int64_t end, std::uint64_t frames, bool normalize, bool measuring) {
  std::int64_t total = num::sat_sub(end, start);
  if (total < 2) total = 1;
  double f = std::min(static_cast<double>(frames) / static_cast<double>(total), 1.0);
  if (normalize) f = measuring ? f * 0.5 : 0.5 + f * 0.5;
  return static_cast<float>(std::clamp(f, 0.0, 1.0));
}

void start(SoundApp& app, const json::Value& params) {
  if (app.bounce) {
    app.state.status = "A bounce is already running";
    return;
  }
  app.capture_plugin_states();
  auto job = cmd::file::bounce_job(app.engine, params);
  if (!job) {
    app.state.status = job.error().to_string();
    return;
  }
  app.bounce.emplace(std::move(*job));
}

void step(SoundApp& app, Frame& frame) {
  if (!app.bounce) return;
  const auto deadline = std::chrono::steady_clock::now() + kSlice;
  auto r = app.bounce->step([&] { return std::chrono::steady_clock::now() >= deadline; });
  if (!r) {
    app.state.status = r.error().to_string();
    app.bounce.reset();
  } else if (*r) {
    app.state.status = bounced_text(app.bounce->path().string(), (*r)->peak_db, (*r)->lufs, (*r)->clipped);
    app.bounce.reset();
  } else {
    frame.request_repaint(0);
  }
}

bool progress_window(gui::Context& ctx, std::string_view id, std::string_view title, float f, bool light,
                     const std::function<void()>& keys) {
  constexpr float kContent = 320;
  constexpr gui::FontId kTitle{13, gui::FontFamily::Named, "bold"};
  bool cancel = false;
  gui::Context::ModalFrame frame;
  frame.backdrop = gui::Color32::premultiplied(0, 0, 0, 100);
  frame.min_width = kContent + 2 * 8;  // the content is 320 wide inside the window padding
  frame.name = id;
  ctx.modal_window(gui::Id::make(id), frame, [&](gui::Ui& ui) {
    if (keys) keys();
    cancel = ctx.take_key(gui::Key::Escape);
    // A long file name is cut, so that the window keeps its width.
    ui.styled_label(widgets::fit_text(ctx, title, kTitle, kContent), kTitle);
    ui.progress_bar(f, " ");  // no figure in the bar: it stands beside "Cancel"
    ui.horizontal([&](gui::Ui& row) {
      if (row.button("Cancel").clicked) cancel = true;
      row.colored_label(light ? gui::Color32::rgb(68, 70, 76) : gui::Color32::rgb(150, 150, 152),
                        fmt::format("{:.0f}%", f * 100.0));
    });
  });
  return cancel;
}

void show(SoundApp& app, gui::Context& ctx, bool light) {
  if (!app.bounce) return;
  const io::Bounce& job = *app.bounce;
  const float f = progress(job.start(), job.end(), job.frames(), job.normalize(), job.measuring());
  if (progress_window(ctx, "bounce_progress", fmt::format("Bouncing {}", file_name(job.path())), f, light)) cancel(app);
}

void cancel(SoundApp& app) {
  if (!app.bounce) return;
  app.bounce.reset();
  app.state.status = "Bounce cancelled";
}

void show_import(SoundApp& app, gui::Context& ctx, bool light) {
  if (!app.import_ahead) return;
  const io::ImportJob& job = *app.import_ahead->job;
  if (progress_window(ctx, "import_progress", app.import_ahead->title, job.progress(), light)) app.cancel_import();
}

void show_edit(SoundApp& app, gui::Context& ctx, bool light) {
  if (!app.edit_job) return;
  const auto quit_key = [&] {
    if (!app.saving()) return;
    const cmd::CommandSpec* row = cmd::find(app.engine.table(), "app.quit");
    const auto key = row && row->shortcut ? shortcuts::parse(*row->shortcut) : std::nullopt;
    if (!key) return;
    for (const gui::event::KeyEvent& k : ctx.key_presses())
      if (k.key == key->key && k.modifiers.command == key->cmd && k.modifiers.shift == key->shift &&
          k.modifiers.alt == key->alt) {
        (void)dialogs::ask_to_save(app, "app.quit", json::Value::object());
        return;
      }
  };
  if (progress_window(ctx, "edit_progress", app.edit_title, app.edit_job->progress(), light, quit_key))
    app.cancel_edit();
}

}  // namespace zadoziv::bounce
