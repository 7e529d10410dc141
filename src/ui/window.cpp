// The registry of windows and logic steps, and the view's accessors over the application
// object: one line each.

#include "ui/window.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ui/app.hpp"

namespace zadoziv::ui {

namespace {

// The result tells only whether the list held any function, not what the functions did. The loop
// walks the registry's own vector, so a function must not add to or replace the layer or step it
// is running in: that would invalidate the iteration.
bool call_all(const std::vector<Draw>& fns, View& view) {
  for (const Draw& f : fns) f(view);
  return !fns.empty();
}

// An error passes through unchanged and a value is moved into the box, so neither is copied on the
// way out.
std::expected<json::Box, std::string> boxed(std::expected<json::Value, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json::Box(std::move(*r));
}

}  // namespace

// The enumerator is the index: Layer::Start is slot 0 and Layer::Shortcuts slot 14 of the 15 that
// kLayers gives. An enumerator added without raising kLayers makes at() throw std::out_of_range.
void Registry::add(Layer layer, Draw draw) { layers_.at(static_cast<std::size_t>(layer)).push_back(std::move(draw)); }
// Drops only what was registered so far; a later add to the same layer still appends, so the order
// of registration matters.
void Registry::replace(Layer layer, Draw draw) {
  auto& fns = layers_.at(static_cast<std::size_t>(layer));
  fns.clear();
  fns.push_back(std::move(draw));
}
void Registry::add(Step step, Draw draw) { steps_.at(static_cast<std::size_t>(step)).push_back(std::move(draw)); }
bool Registry::run(Layer layer, View& view) const { return call_all(layers_.at(static_cast<std::size_t>(layer)), view); }
bool Registry::run(Step step, View& view) const { return call_all(steps_.at(static_cast<std::size_t>(step)), view); }

gui::Context& View::gui() const {
  if (!frame_.gui) throw std::logic_error("a headless frame has no GUI context");
  return *frame_.gui;
}

std::shared_ptr<const session::Session> View::session() const { return app_.engine.snapshot(); }
std::uint64_t View::revision() const { return app_.engine.revision(); }

std::expected<json::Box, std::string> View::run(std::string_view id, const json::Value& params) const {
  return boxed(app_.run(id, params));
}
std::expected<json::Box, std::string> View::run_merged(std::string_view key, std::string_view id,
                                                       const json::Value& params) const {
  return boxed(app_.run_merged(key, id, params));
}

std::expected<json::Box, std::string> View::execute(std::string_view id, const json::Value& params) const {
  // The engine's error is a typed one, so it is turned into text here, where run gets a string
  // already.
  auto r = app_.engine.execute(id, params);
  if (!r) return std::unexpected(r.error().to_string());
  return json::Box(std::move(*r));
}
std::string View::newest_undo() const {
  // The newest step is at the back. The empty check must come first, since back() needs an
  // element.
  const auto& undo = app_.engine.undo_history();
  return undo.empty() ? std::string() : undo.back().label;
}
float View::frame_ms() const { return app_.frame_ms; }

UiState& View::state() const { return app_.state; }
std::string& View::status() const { return app_.state.status; }
dialogs::Dialogs& View::dialogs() const { return app_.dialogs; }
edit_window::EditLayout& View::edit_layout() const { return app_.edit_layout; }

const MeterDisplay* View::meter(ids::TrackId track) const {
  // Looks up with find, so asking for a track without a reading adds no entry; the pointer refers
  // to the stored display, not to a copy.
  const auto it = app_.meter_displays.find(track);
  return it == app_.meter_displays.end() ? nullptr : &it->second;
}
const MeterDisplay& View::master_meter() const { return app_.master_meter; }

bool View::playing() const { return app_.engine.transport().playing; }
bool View::recording() const { return app_.engine.transport().recording; }
std::int64_t View::position() const { return app_.engine.transport().position; }

// Before an appearance has been applied the optional is empty, and this answers dark.
bool View::light() const { return app_.applied_light.value_or(false); }
float View::ui_scale() const { return app_.ui_scale; }

std::optional<Gesture>& View::gesture() const { return app_.gesture; }
std::expected<json::Box, std::string> View::execute_merged(std::string_view key, std::string_view id,
                                                           const json::Value& params) const {
  // The key goes last here but first in run_merged.
  auto r = app_.engine.execute_merged(id, params, key);
  if (!r) return std::unexpected(r.error().to_string());
  return json::Box(std::move(*r));
}

std::optional<std::string> View::open_file(std::string_view command, const std::vector<std::string>& unused) const {
  // An unset seam gives the same empty answer as a cancelled dialog, so a caller needs one check
  // for both; the two functions below do likewise.
  return app_.seams.open_file ? app_.seams.open_file(command, unused) : std::nullopt;
}
std::optional<std::string> View::save_file(std::string_view command, std::string_view suggested) const {
  return app_.seams.save_file ? app_.seams.save_file(command, suggested) : std::nullopt;
}
std::optional<std::string> View::choose_folder(std::string_view start) const {
  return app_.seams.choose_folder ? app_.seams.choose_folder(start) : std::nullopt;
}
// The application keeps ownership; callers must test for null and not delete it.
playback::Player* View::player() const { return app_.player.get(); }

}  // namespace zadoziv::ui
