// The recovery prompt.

#include "ui/views/shell/recovery.hpp"

#include <fmt/format.h>

#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/look/theme.hpp"
#include "ui/views/shell/lists.hpp"

namespace zadoziv::recovery {

// Offers leftovers of an earlier run one at a time, always the first in app.leftovers, in a modal
// window. show builds the text with age and message, notes the button pressed and passes the
// outcome to finish once the window is drawn. finish takes the entry off the list, so the next one
// can come up in a later frame, and then deletes the folder or starts the recovery.
std::string age(std::chrono::system_clock::time_point now, timespec saved) {
  using namespace std::chrono;
  const auto then = system_clock::time_point(duration_cast<system_clock::duration>(seconds(saved.tv_sec) +
                                                                                   nanoseconds(saved.tv_nsec)));
  // A time ahead of the clock, as after the clock was set back, would give a negative age.
  if (then > now) return "recently";
  const std::int64_t d = duration_cast<seconds>(now - then).count();
  if (d < 60) return "less than a minute ago";
  // The division drops the rest: 119 seconds read "1 minute ago", 7,199 seconds "1 hour ago" and
  // 172,800 seconds "2 days ago".
  const auto [n, unit] = d < 3'600    ? std::pair{d / 60, "minute"}
                         : d < 86'400 ? std::pair{d / 3'600, "hour"}
                                      : std::pair{d / 86'400, "day"};
  return fmt::format("{} {}{} ago", n, unit, n == 1 ? "" : "s");
}

std::string message(const autosave::Leftover& leftover, std::string_view age) {
  return fmt::format("“{}” has {} from an earlier run, autosaved {}.", leftover.name,
                     leftover.recording ? "unsaved changes and an unfinished recording" : "unsaved changes", age);
}

void finish(SoundApp& app, const autosave::Leftover& leftover, bool closed, Choice choice) {
  // Closing the window without a choice goes on: the entry leaves the list, but its folder is not
  // touched here.
  if (!closed && choice == Choice::None) return;
  // The entry goes before the choice is carried out, so it is not offered again from this list
  // even if the removal or recovery fails.
  shell::prune_leftovers(app.leftovers, leftover);
  if (choice == Choice::Discard) {
    if (app.autosave_root) (void)remove_leftover_folder(*app.autosave_root, leftover.folder);
  } else if (choice == Choice::Recover) {
    app.recover(leftover);
  }
}

void show(SoundApp& app, gui::Context& ctx) {
  // The next leftover waits while a recovery's (or an import's) audio is decoded.
  if (app.leftovers.empty() || app.import_ahead) return;
  // This must be a copy: finish erases the entry from app.leftovers and still reads the leftover
  // afterwards.
  const autosave::Leftover leftover = app.leftovers.front();
  bool open = true;
  Choice choice = Choice::None;
  const bool recording = app.engine.transport().recording;
  const gui::Vec2 anchor = ctx.screen_rect().center() - gui::Vec2{0, 80};
  const gui::WindowLook look{.resizable = false,
                             .anchor = anchor,
                             .title_font = gui::FontId{13, gui::FontFamily::Named, "bold"},
                             .modal = true};
  ctx.window_with("Recover Unsaved Work", &open, look, [&](gui::Ui& ui) {
    // One line where the main window holds it, else broken into lines at its width.
    const std::string text = message(leftover, age(std::chrono::system_clock::now(), leftover.modified));
    ui.sentence_row([&](gui::Ui& row) { row.label_wrapped(text); });
    ui.separator();
    ui.horizontal([&](gui::Ui& row) {
      if (row.button("Discard").clicked) choice = Choice::Discard;
      // Only Recover is blocked while recording; Discard and closing still work.
      row.set_enabled(!recording);
      const gui::Response r = row.button_colored("Recover", theme::pick(theme::entry::kAccent),
                                                 row.ctx().style().visuals.active.fg_stroke.color);
      row.set_enabled(true);
      if (recording) row.hover_text(r, "Stop recording first");
      else if (r.clicked) choice = Choice::Recover;
    });
  });
  finish(app, leftover, !open, choice);
}

}  // namespace zadoziv::recovery
