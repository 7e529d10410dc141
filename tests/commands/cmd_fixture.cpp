/*
 * Builds a small two-track session and an engine with a short command table, and checks the key
 * order of JSON values. The session builder first lists a source and then puts its audio in the
 * pool under the same id, so the clips it adds have something to read. An engine made here knows
 * only the rows of the fixture's table, which adds a rename and undo and redo to the query rows so
 * that tests can change the session and step back.
 */
#include "cmd_fixture.hpp"

#include "commands/params.hpp"
#include "commands/query.hpp"
#include "commands/rows.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace zadoziv::cmd_test {

ids::SourceId add_tone_source(session::Session& s, std::uint16_t channels, std::uint64_t frames) {
  source::Source src;
  // Sources and clips draw their ids from the same session counter, so the order in which they are
  // added decides the numbers they get.
  src.id = ids::SourceId(*ids::allocate(s.next_id));
  src.name = "tone";
  src.path = "Audio Files/tone.wav";
  src.channels = channels;
  src.frames = frames;
  src.sample_rate = 48000;
  s.sources.mut().push_back(src);
  return src.id;
}

session::Session small_session() {
  session::Session s = session::Session::make("Small", 48000);
  add_tone_source(s, 1, 48000);
  const source::Source src = s.sources->back();
  buffer::AudioBuffer audio;
  audio.sample_rate = 48000;
  // One channel of 48000 samples matches the channel and frame counts listed for the source above;
  // change them together.
  audio.channels.assign(1, std::vector<float>(48000, 0.25f));
  s.pool.insert(src.id, std::make_shared<const source::SourceAudio>(std::move(audio)));
  for (int t = 0; t < 2; ++t) {
    (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
    track::Track& tr = s.tracks.back().mut();
    tr.name = fmt::format("Track {}", t + 1);
    for (int c = 0; c < 2; ++c) {
      clip::Clip clip;
      clip.id = ids::ClipId(*ids::allocate(s.next_id));
      clip.name = fmt::format("c{}-{}", t, c);
      clip.start = 2000 * c;
      clip.length = 1000;
      // All four clips read the one source from frame 100, and their 1000 frames end at 1100, well
      // inside its 48000.
      clip.content = clip::AudioContent{src.id, 100};
      tr.playlists.front().clips.push_back(clip);
    }
  }
  return s;
}

cmd::CommandTable query_table() {
  // The rows are gathered once, on the first call, and shared by every engine made afterwards.
  static const std::vector<cmd::CommandSpec> rows = [] {
    std::vector<cmd::CommandSpec> out = cmd::query::specs();
    for (auto& r : cmd::rows::audio_health()) out.push_back(std::move(r));
    out.push_back({.id = "test.rename",
                   .label = "Rename",
                   .params = "{name?}",
                   .available = cmd::always,
                   .run = [](Engine& e, const Value& p) -> cmd::Result {
                     e.session_mut().name =
                         p.is_object() && p.contains("name") ? p["name"].get<std::string>() : "renamed";
                     return Value::object();
                   },
                   .log = true,
                   .undo = true});
    // Only log is set here and on the redo row: these handlers move through the undo history
    // themselves and must not add a step to it.
    out.push_back({.id = "edit.undo",
                   .label = "Undo",
                   .params = "{}",
                   .available = cmd::can_undo,
                   .run = [](Engine& e, const Value&) -> cmd::Result {
                     e.undo();
                     return Value::object();
                   },
                   .log = true});
    out.push_back({.id = "edit.redo",
                   .label = "Redo",
                   .params = "{}",
                   .available = cmd::can_redo,
                   .run = [](Engine& e, const Value&) -> cmd::Result {
                     e.redo();
                     return Value::object();
                   },
                   .log = true});
    return out;
  }();
  return rows;
}

Engine make_engine(session::Session s) { return Engine(std::move(s), query_table()); }

// Walks depth first and returns an empty string when all is in order. If an object inside an array
// under "x" yields "b" before "a", the answer is "/x/0/a".
std::string unsorted_key_path(const Value& v) {
  if (v.is_object()) {
    std::string_view previous;
    bool first = true;
    for (const auto& [key, member] : v.items()) {
      // The comparison is strict, so a repeated key counts as out of order too.
      if (!first && !(previous < std::string_view(key))) return "/" + key;
      first = false;
      previous = key;
      if (auto below = unsorted_key_path(member); !below.empty()) return "/" + key + below;
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto below = unsorted_key_path(v[i]); !below.empty()) return fmt::format("/{}{}", i, below);
  }
  return {};
}

// Needs jq on the path. Plain jq keeps the order of the keys and -S sorts them, so equal output
// means they were sorted already.
bool jq_agrees_sorted(const Value& v) {
  const auto dir = testing::scratch_dir("jq_sorted");
  testing::write_text(dir / "v.json", v.dump());
  const std::string file = testing::shell_quote((dir / "v.json").string());
  const auto plain = testing::run("jq -c . " + file);
  const auto sorted = testing::run("jq -S -c . " + file);
  // A failed run or empty output answers false, so two failures alike cannot pass as agreement.
  return plain.status == 0 && sorted.status == 0 && !plain.out.empty() && plain.out == sorted.out;
}

}  // namespace zadoziv::cmd_test
