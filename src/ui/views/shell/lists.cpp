// The shell's list operations.

#include "ui/views/shell/lists.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "model/session.hpp"

namespace zadoziv::shell {

namespace {

// The path's components without empty ones, so that "a//b/" and "a/b" compare equal.
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  // Iterating over "a/b/" yields "a", "b" and an empty last piece, which is left out.
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c.string());
  return out;
}

}  // namespace

void prune_recent(std::vector<std::string>& list, std::string_view path) {
  // Erasing shifts the remaining entries, so `path` must not view into an entry of `list`.
  std::erase_if(list, [&](const std::string& e) { return e == path; });
}

bool same_leftover(const autosave::Leftover& a, const autosave::Leftover& b) {
  return a.recording == b.recording && a.name == b.name && a.origin == b.origin &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
         components(a.folder) == components(b.folder);
}

void prune_leftovers(std::vector<autosave::Leftover>& list, const autosave::Leftover& done) {
  std::erase_if(list, [&](const autosave::Leftover& l) { return same_leftover(l, done); });
}

std::vector<ObjectRow> object_rows(const session::Session& s) {
  std::vector<ObjectRow> rows;
  for (const auto& t : s.tracks) {
    // The flag of the track with id 7 is "object.7"; the master is skipped whatever its flag says.
    if (t->kind == track::TrackKind::Master || !s.edit.flag(fmt::format("object.{}", t->id.value))) continue;
    ObjectRow row{t->name};
    // Only a surround panner overrides the row's default position, so y stays 1, not 0, without
    // one.
    if (const auto& pan = t->mixer.surround) row.x = pan->x, row.y = pan->y, row.z = pan->z;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::pair<docking::Panel, docking::model::Rect>> floating_windows(const docking::Layout& layout) {
  std::vector<std::pair<docking::Panel, docking::model::Rect>> out;
  // The first panel stands for its window in the result, so a window without panels has to be
  // skipped before front() is called.
  for (const auto& f : layout.floating)
    if (!f.panels.empty()) out.emplace_back(f.panels.front(), f.rect);
  return out;
}

}  // namespace zadoziv::shell
