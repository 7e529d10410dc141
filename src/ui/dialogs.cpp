// Names of the dialog kinds.

#include "ui/dialogs.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace zadoziv::dialogs {

namespace {
constexpr std::array<std::string_view, std::variant_size_v<Dialog>> kNames = {
    "new_tracks", "new_session", "bounce", "rename_track", "rename_clip",   "rename_marker",
    "clear_clips", "path",       "number", "tempo_change", "spot",          "fades",
    "strip_silence", "group",    "session", "score_setup", "save_changes"};
}  // namespace

bool SaveChanges::operator==(const SaveChanges& o) const {
  return command == o.command && *params == *o.params;
}

std::string_view name_of(const Dialog& d) { return kNames[d.index()]; }

std::optional<std::string_view> Dialogs::open_name() const {
  if (!open) return std::nullopt;
  return name_of(*open);
}

}  // namespace zadoziv::dialogs
