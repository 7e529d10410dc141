// The mix window's shared helpers.

#include "ui/views/mix/common.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>

#include "model/session.hpp"
#include "ui/app.hpp"
#include "ui/window.hpp"

namespace zadoziv::mix_window {

void run_gesture(ui::View& view, std::string_view key, std::string_view command, const json::Value& params) {
  (void)view.app().engine.execute_merged(command, params, key);
}

void commit_comments(Engine& engine, ids::TrackId track, const std::string& text) {
  const track::Track* now = engine.session().track(track);
  if (!now || now->comments == text) return;
  const std::string key = fmt::format("comments:{}", track.value);
  const auto& undo = engine.undo_history();
  // The last undo step belongs to this field only while its key is still the last merge key; that
  // step's `before` then holds the text from before the run. If taking the run back fails, the
  // text goes out as a normal merged command below.
  if (engine.last_merge_key() == key && !undo.empty() && undo.back().before) {
    const track::Track* before = undo.back().before->track(track);
    if (before && before->comments == text && engine.take_back_merge_run(key)) return;
  }
  (void)engine.execute_merged("track.comments", json::Box{{"track", track.value}, {"comments", text}}, key);
}

json::Box::Arg number(float v) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) return json::Box::Arg(nullptr);
  return json::Box::Arg(static_cast<double>(v));
}

std::string slot_letter(std::size_t slot, bool upper) {
  // Slot 2 gives 'C'. The index is not checked, so callers keep it within the letters.
  return std::string(1, static_cast<char>((upper ? 'A' : 'a') + slot));
}

}  // namespace zadoziv::mix_window
