// The frame of the modal dialogs, the confirm row and the focused name field.

#include <nlohmann/json.hpp>

#include "dsp/plugins/builtins.hpp"
#include "gui/context.hpp"
#include "ui/app.hpp"
#include "ui/views/dialogs/body.hpp"
#include "ui/views/dialogs/dialogs.hpp"
#include "ui/window.hpp"

namespace zadoziv::dialogs {

namespace {

const gui::Id kCancelMark = gui::Id::make("dlg_cancel");

}  // namespace

bool confirm_row(gui::Ui& row, std::string_view confirm, bool enter, bool light) {
  if (row.button("Cancel").clicked) row.ctx().insert_data<bool>(kCancelMark, true);
  const gui::Color32 accent = light ? gui::Color32::rgb(62, 116, 180) : gui::Color32::rgb(64, 132, 196);
  return row.button_filled(confirm, accent).clicked || enter;
}

bool buttons(gui::Ui& ui, std::string_view confirm, bool enter, bool light) {
  ui.separator();
  bool confirmed = false;
  ui.horizontal([&](gui::Ui& row) { confirmed = confirm_row(row, confirm, enter, light); });
  return confirmed;
}

void name_field(gui::Ui& ui, std::string& text) { ui.text_edit_focused(text, ui.id().with("name_field"), 260); }

std::string dirizazoza_title(std::string_view process) {
  std::string name;
  if (const dsp::PluginInfo* info = dsp::plugin_info(process)) {
    name = info->name;
  } else {
    name = process;
    std::ranges::replace(name, '_', ' ');
  }
  return "DirizAzoza \u00b7 " + name;
}

void show(SoundApp& app, gui::Context& ctx, bool light) {
  if (app.state.dirizazoza) {
    const std::string process = *app.state.dirizazoza;
    bool open = true;
    ctx.window(dirizazoza_title(process), &open, gui::Vec2{360, 0},
               [&](gui::Ui& ui) { dirizazoza_window(process, app, ui); });
    if (!open) app.state.dirizazoza.reset();
  }
  bounce::show(app, ctx, light);
  bounce::show_import(app, ctx, light);
  bounce::show_edit(app, ctx, light);
  if (!app.dialogs.open) return;
  Dialog dialog = std::move(*app.dialogs.open);
  app.dialogs.open.reset();
  const std::string title = title_of(dialog);
  const std::string name(name_of(dialog));
  Outcome out;
  bool enter = false, escape = false;
  gui::Context::ModalFrame frame;
  frame.title = title;
  frame.title_font = {13, gui::FontFamily::Named, "bold"};
  frame.offset = {0, -80};
  frame.backdrop = gui::Color32::transparent();  // modal, without dimming the rest (a full-window blend costs)
  frame.min_width = min_width(dialog);
  frame.name = name;
  const bool shown = ctx.modal_window(gui::Id::make("dialog").with(name), frame, [&](gui::Ui& ui) {
    // The dialog takes its keys before its body is drawn: an Enter or Escape it answers
    // reaches no shortcut.
    enter = ctx.take_key(gui::Key::Enter);
    escape = ctx.take_key(gui::Key::Escape);
    BodyFrame f{app, ui, enter, light, out};
    body(dialog, f);
  });
  if (!shown) {
    // Another modal is in front (the bounce in progress): the dialog waits for it.
    app.dialogs.open = std::move(dialog);
    return;
  }
  const bool marked = ctx.data<bool>(kCancelMark) != nullptr;
  ctx.remove_data<bool>(kCancelMark);
  out.cancel = escape || marked;
  conclude(app, std::move(dialog), std::move(out));
}

}  // namespace zadoziv::dialogs

namespace zadoziv::views {

void register_dialogs(ui::Registry& r) {
  // A modal up at the start of the frame (the recovery prompt, a dialog, the bounce in
  // progress, all drawn over everything later in it) holds the input from the start, so
  // that no window drawn before it takes a key or a click.
  r.add(ui::Layer::Start, [](ui::View& view) {
    if (view.app().modal_up()) view.gui().hold_input_for_modal();
    // The DirizAzoza window in front (clicked last) keeps the keys typed there from the
    // start of the frame: none reaches what the edit window drawn under it reads ("."
    // would nudge the clips being processed, Delete remove the notes selected in the MIDI
    // editor) nor its shortcuts.
    const auto& process = view.app().state.dirizazoza;
    if (process && view.gui().window_in_front(dialogs::dirizazoza_title(*process))) view.gui().take_key_presses();
  });
  r.add(ui::Layer::Dialogs, [](ui::View& view) { dialogs::show(view.app(), view.gui(), view.light()); });
  r.add(ui::Step::Bounce, [](ui::View& view) { bounce::step(view.app(), view.frame()); });
}

}  // namespace zadoziv::views
