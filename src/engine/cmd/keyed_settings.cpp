/*
 * Makes one track's id-keyed settings mirror another's: what the source lacks is removed from the
 * destination, not left behind. Values under the prefix are replaced as a group, then the two
 * single keys.
 */
#include "engine/cmd/keyed_settings.hpp"

#include "engine/cmd/clip_util.hpp"

#include <string>
#include <utility>
#include <vector>

namespace zadoziv::cmd::more_util {

void copy_track_settings(session::EditState& edit, ids::TrackId from, ids::TrackId to) {
  const std::string src = ids::to_string(from);
  const std::string dst = ids::to_string(to);
  auto& values = edit.values;
  // Real-time properties: every value under the prefix.
  const std::string from_prefix = "rtp." + src + ".";
  // The closing dot keeps ids apart: "rtp.1." does not match the keys of track 12.
  const std::string to_prefix = "rtp." + dst + ".";
  clip_util::erase_values_with_prefix(edit, to_prefix);
  // Collected first, so that no entries are added to the map while it is being walked.
  std::vector<std::pair<std::string, double>> copies;
  for (auto it = values.lower_bound(from_prefix); it != values.end() && it->first.starts_with(from_prefix); ++it)
    copies.emplace_back(to_prefix + it->first.substr(from_prefix.size()), it->second);
  for (auto& [key, value] : copies) values.insert_or_assign(std::move(key), value);
  // The MIDI offset.
  if (auto it = values.find("midi.offset." + src); it != values.end()) {
    const double offset = it->second;
    values.insert_or_assign("midi.offset." + dst, offset);
  } else {
    values.erase("midi.offset." + dst);
  }
  // The object flag.
  if (edit.flag("object." + src)) edit.flags.insert("object." + dst);
  else edit.flags.erase("object." + dst);
}

}  // namespace zadoziv::cmd::more_util
