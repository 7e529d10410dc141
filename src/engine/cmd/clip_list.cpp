/*
 * Looks only at the two selections in the session's edit state; one entry in either makes the
 * check pass.
 */
#include "engine/cmd/clip_list.hpp"

#include "engine/engine.hpp"

namespace zadoziv::cmd::clip_list {

Reason has_list_selection(const Engine& engine) {
  const session::EditState& edit = engine.session().edit;
  if (!edit.selected_clips.empty() || !edit.selected_sources.empty()) return std::nullopt;
  return "select clips or files in the Clip List";
}

}  // namespace zadoziv::cmd::clip_list
