// The clip context menu.

#include "ui/views/edit/clip_menu.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "gui/context.hpp"
#include "model/session.hpp"
#include "ui/dialogs.hpp"
#include "ui/window.hpp"

namespace zadoziv::edit_window {

namespace {

// Draws a lane's context menu and runs the command of the clicked entry. With no clip there is
// only Paste; otherwise the table's commands come first, in order, then Rename and Delete. The
// table's commands all get the same argument, the clip's id as a one-element list, so a row can
// only name a command that accepts that.
struct Entry {
  std::string_view label;
  std::string_view command;
};
// A new row needs a larger count; a count larger than the rows would leave entries with an empty
// label and command.
constexpr std::array<Entry, 7> kClipCommands{{
    {"Mute/Unmute", "edit.mute_clips"},
    {"Edit Lock/Unlock", "clip.edit_lock"},
    {"Time Lock/Unlock", "clip.time_lock"},
    {"Quantize to Grid", "clip.quantize_to_grid"},
    {"Render Clip Gain", "clip.gain_render"},
    {"Bring to Front", "clip.bring_to_front"},
    {"Send to Back", "clip.send_to_back"},
}};

}  // namespace

void clip_context_menu(ui::View& view, gui::Ui& menu, std::optional<ids::ClipId> clip) {
  if (!clip) {
    if (menu.menu_item("Paste").clicked) (void)view.run("edit.paste", json::Box{});
    return;
  }
  const std::vector<std::uint64_t> clips{clip->value};
  for (const Entry& e : kClipCommands)
    if (menu.menu_item(e.label).clicked) (void)view.run(e.command, json::Box{{"clips", clips}});
  menu.separator();
  if (menu.menu_item("Rename...").clicked) {
    const auto s = view.session();
    // A clip no longer found opens the dialog with an empty name.
    const auto ref = s->find_clip(*clip);
    view.dialogs().open = dialogs::Dialog(dialogs::RenameClip{ref ? ref->clip->name : std::string(), *clip});
  }
  if (menu.menu_item("Delete").clicked) {
    // The clear acts on the selection: only once it holds the clicked clip.
    if (view.run("edit.select", json::Box{{"clips", clips}})) (void)view.run("edit.clear", json::Box{});
  }
}

}  // namespace zadoziv::edit_window
