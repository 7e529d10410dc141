#pragma once
// A saved workspace of one main window: the dock layout of the application's panels and
// the panels that were closed, each with the place it had, so that showing it again puts
// it back there. Holds the two default arrangements (Edit and Mix), the checks every
// workspace must pass, the one editing entry point (`apply`), showing and hiding a panel,
// and the JSON form {"layout": ..., "hidden": [[panel, location], ...]}.
//
// Every operation reports failure as a text and leaves the workspace as it was.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "docking/model.hpp"
#include "docking/model_json.hpp"
#include "ui/panel.hpp"

namespace zadoziv::docking {

using Layout = model::Layout<Panel>;
using Location = model::Location<Panel>;
using Action = model::Action<Panel>;
using LayoutNode = model::Node<Panel>;
using Status = std::expected<void, std::string>;

inline constexpr std::size_t kMaxHidden = 6;

struct Workspace {
  Layout layout;
  std::vector<std::pair<Panel, Location>> hidden;  // each panel at most once

  // The Edit window's default: the tracks list 168 wide left of the document view, the
  // clip list 230 wide on its right, the MIDI editor 346 high below the three; memory
  // locations and undo history floating.
  static Workspace make_default();

  // The first broken rule: the layout's own check, then the document view present, not
  // floating, alone in its tab group and never stacked, then the hidden list (at most
  // six distinct panels, none in the layout, none restoring into the document view's
  // group or to an invalid place).
  Status validate() const;
  // validate(), and neither the Clip List nor the MIDI editor in the layout.
  Status validate_mix() const;
  // Applies one dock action with the panels' permissions; a Close remembers the panel's
  // place in the hidden list, an Open forgets it.
  Status apply(const Action& action);
  // Shows the panel at its remembered place (beside the document view when it has none
  // or that fails), or hides it. Nothing happens when it already is as asked.
  Status set_visible(Panel panel, bool shown);

  bool operator==(const Workspace&) const = default;
};

// The Mix window's default: the Edit default with the Clip List and MIDI editor closed.
Workspace mix_default();

// A split node {axis, size, first, second}.
LayoutNode split(model::SplitAxis axis, model::SplitSizeKind kind, LayoutNode first, LayoutNode second, float value);

// The JSON form. Both keys are optional on reading (the Edit default's layout, no hidden
// panels); an array [layout, hidden] is read too.
json::Status read(const json::Node& v, Workspace& out);
void write(json::Writer& w, const Workspace& ws);

}  // namespace zadoziv::docking
