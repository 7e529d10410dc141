#include "engine/cmd/keyed.hpp"

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zadoziv::cmd::more_util {

namespace {

// Key patterns of each store, "{}" standing for the id: a prefix pattern ends in ".",
// an exact key does not.
struct Keys {
  std::vector<std::string_view> values;
  std::vector<std::string_view> flags;
};

// Whether `name` is kept under the key: the key itself, a text option of it ("key=..."),
// or, for a prefix key ending in ".", anything that starts with it.
bool under(std::string_view name, std::string_view key) {
  if (!name.starts_with(key)) return false;
  if (key.ends_with('.')) return true;
  return name.size() == key.size() || name[key.size()] == '=';
}

void copy_keys(session::EditState& edit, const Keys& keys, std::uint64_t from, std::uint64_t to) {
  if (from == to) return;
  for (std::string_view pattern : keys.values) {
    const std::string old_key = fmt::format(fmt::runtime(pattern), from);
    const std::string new_key = fmt::format(fmt::runtime(pattern), to);
    std::erase_if(edit.values, [&](const auto& entry) { return under(entry.first, new_key); });
    std::vector<std::pair<std::string, double>> copies;
    for (auto it = edit.values.lower_bound(old_key); it != edit.values.end() && it->first.starts_with(old_key); ++it)
      if (under(it->first, old_key)) copies.emplace_back(new_key + it->first.substr(old_key.size()), it->second);
    for (auto& [key, value] : copies) edit.values.insert_or_assign(std::move(key), value);
  }
  for (std::string_view pattern : keys.flags) {
    const std::string old_key = fmt::format(fmt::runtime(pattern), from);
    const std::string new_key = fmt::format(fmt::runtime(pattern), to);
    std::erase_if(edit.flags, [&](const std::string& name) { return under(name, new_key); });
    std::vector<std::string> copies;
    for (auto it = edit.flags.lower_bound(old_key); it != edit.flags.end() && it->starts_with(old_key); ++it)
      if (under(*it, old_key)) copies.push_back(new_key + it->substr(old_key.size()));
    for (auto& name : copies) edit.flags.insert(std::move(name));
  }
}

const Keys& clip_keys() {
  static const Keys keys{{"clip_fx.{}.", "elastic.{}.", "clip.bpm.{}", "clip.len0.{}"}, {"clip_fx.bypass.{}"}};
  return keys;
}

const Keys& track_keys() {
  static const Keys keys{{"rtp.{}.", "midi.offset.{}"}, {"object.{}"}};
  return keys;
}

}  // namespace

void copy_clip_settings(session::EditState& edit, ids::ClipId from, ids::ClipId to) {
  copy_keys(edit, clip_keys(), from.value, to.value);
}

void copy_track_settings(session::EditState& edit, ids::TrackId from, ids::TrackId to) {
  copy_keys(edit, track_keys(), from.value, to.value);
}

}  // namespace zadoziv::cmd::more_util
