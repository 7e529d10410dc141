/*
 * Builds sessions and clips for the editing tests, writes their state as short text, and runs the
 * editing operations as commands. The builders draw ids from the session's own next_id, and clips
 * are appended straight to the active playlist, so overlaps and odd orders stay as a test laid
 * them. The command handlers read their JSON parameters, call an operation on the engine's session
 * and turn a refusal into an error result; putting the session back is left to the engine.
 */
#include "edit_fixture.hpp"

#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "support/cmd_sessions.hpp"

#include <nlohmann/json.hpp>

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace zadoziv::edit_test {

session::Session make_session() { return session::Session::make("Edit", 48000); }

ids::TrackId add_track(session::Session& s, track::TrackKind kind) {
  return *s.add_track(kind, mixer::ChannelFormat::Kind::Mono);
}

ids::SourceId add_source(session::Session& s, std::uint64_t frames) {
  source::Source src;
  src.id = ids::SourceId(*ids::allocate(s.next_id));
  // The id makes name and path differ for each source of a session: id 7 gives "src7" and "Audio
  // Files/src7.wav".
  src.name = fmt::format("src{}", src.id.value);
  src.path = "Audio Files/" + src.name + ".wav";
  src.channels = 1;
  src.frames = frames;
  src.sample_rate = 48000;
  s.sources.mut().push_back(src);
  return src.id;
}

clip::Clip audio(session::Session& s, std::string_view name, std::int64_t start, std::int64_t length,
                 ids::SourceId source, std::int64_t offset) {
  return testing::audio_clip(s, std::string(name), source, start, length, offset);
}

clip::Clip midi(session::Session& s, std::string_view name, std::int64_t start, std::int64_t length,
                sequence::Sequence seq) {
  return clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), name, start, length, std::move(seq));
}

ids::ClipId add(session::Session& s, ids::TrackId track, clip::Clip c) {
  // Read before c is moved from in the next statement.
  const ids::ClipId id = c.id;
  s.tracks[*s.track_index(track)].mut().active_mut()->clips.push_back(std::move(c));
  return id;
}

const std::vector<clip::Clip>& clips(const session::Session& s, ids::TrackId track) {
  return s.track(track)->active()->clips;
}

const clip::Clip& clip_named(const session::Session& s, ids::TrackId track, std::string_view name) {
  for (const auto& c : clips(s, track))
    if (c.name == name) return c;
  ADD_FAILURE() << "no clip " << name;
  // ADD_FAILURE doesn't stop the test, so a reference must still be returned; being static, the
  // empty clip outlives the call.
  static const clip::Clip none;
  return none;
}

const clip::Clip* find(const session::Session& s, ids::ClipId id) {
  auto r = s.find_clip(id);
  return r ? r->clip : nullptr;
}

// MIDI content has no offset here and answers 0, the same as audio read from its start.
std::int64_t offset(const clip::Clip& c) {
  if (const auto* a = std::get_if<clip::AudioContent>(&c.content)) return a->offset;
  if (const auto* v = std::get_if<clip::VideoContent>(&c.content)) return v->offset;
  return 0;
}

// The end is exclusive, start + length: start 1100 and length 300 print as "[1100,1400)". Time
// locks aren't shown, so a '*' given to lay() doesn't come back.
std::string layout(const session::Session& s, ids::TrackId track) {
  std::string out;
  for (const auto& c : clips(s, track)) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}[{},{})", c.name, c.start, c.start + c.length);
  }
  return out;
}

// A track without a volume lane gives the same empty text as a lane without points.
std::string volume_points(const session::Session& s, ids::TrackId track) {
  std::string out;
  const auto* lane = s.track(track)->lane(automation::AutoParam::volume());
  if (!lane) return out;
  for (const auto& p : *lane->points) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{}:{}", p.at, p.value);
  }
  return out;
}

void set_volume_points(session::Session& s, ids::TrackId track,
                       const std::vector<std::pair<std::int64_t, float>>& pts) {
  auto& lane = s.tracks[*s.track_index(track)].mut().lane_mut(automation::AutoParam::volume());
  for (const auto& [at, v] : pts) lane.set_point(at, v);
}

// Changes the fixture's own session s, so a test lays its clips before it makes an Engine from s.
// The ids come back in the order of the text.
std::vector<ids::ClipId> EditTest::lay(ids::TrackId track, std::string_view text) {
  std::vector<ids::ClipId> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    // Only spaces were left after the last clip.
    if (i == text.size()) break;
    const bool locked = text[i] == '*';
    if (locked) ++i;
    // Each search starts where the one before ended, so name, '[', ',' and ')' must come in that
    // order. In "A[0,1100) *B[1000,2000)" the first round finds 1, 3 and 8, reads 0 and 1100, and
    // goes on at 9; the second skips the space and the star and names its clip "B".
    const std::size_t open = text.find('[', i);
    const std::size_t comma = text.find(',', open);
    const std::size_t close = text.find(')', comma);
    const std::int64_t start = std::stoll(std::string(text.substr(open + 1, comma - open - 1)));
    const std::int64_t end = std::stoll(std::string(text.substr(comma + 1, close - comma - 1)));
    clip::Clip c = audio(s, text.substr(i, open - i), start, end - start, src);
    c.time_locked = locked;
    out.push_back(add(s, track, std::move(c)));
    i = close + 1;
  }
  return out;
}

sequence::Sequence notes(const std::vector<std::pair<std::int64_t, std::int64_t>>& starts_lengths) {
  sequence::Sequence seq;
  // Pitches rise by one per note, so notes can be told apart even with equal starts: three notes
  // get 60, 61 and 62.
  std::uint8_t pitch = 60;
  for (const auto& [start, length] : starts_lengths) {
    sequence::Note n;
    n.pitch = pitch++;
    n.start = start;
    n.length = length;
    seq.notes.push_back(n);
  }
  return seq;
}

namespace {

using json::Value;

// Drops the operation's own value: a success answers an empty object whatever T is, and a refusal
// keeps its text inside the bad-parameter error for `id`.
template <class T>
cmd::Result answer(std::string_view id, const edit::EditResult<T>& r) {
  if (!r) return std::unexpected(cmd::bad(id, r.error().to_string()));
  return Value::object();
}

std::vector<ids::ClipId> clip_list(const Value& p) {
  std::vector<ids::ClipId> out;
  for (const auto& c : p["clips"]) out.emplace_back(c.get<std::uint64_t>());
  return out;
}

// Serves move_clips and shuffle_clips, which take the same arguments. The first clip's track
// counts as the source for the whole list, so the list can't be empty; without "to" the clips stay
// on that track. The destinations are worked out on the unchanged session, and a failure there
// returns before session_mut is called.
template <class Op>
cmd::Result run_move(Engine& e, std::string_view id, const Value& p, Op op) {
  const auto list = clip_list(p);
  const auto first = e.session().find_clip(list.at(0));
  const ids::TrackId to = p.contains("to") ? ids::TrackId(p["to"].get<std::uint64_t>()) : first->track;
  const auto map = edit::destinations(e.session(), list, first->track, to);
  if (!map) return std::unexpected(cmd::bad(id, "the clips can't land there"));
  return answer(id, op(e.session_mut(), list, p["distance"].get<std::int64_t>(), *map));
}

std::vector<cmd::CommandSpec> build_rows() {
  std::vector<cmd::CommandSpec> rows;
  const auto row = [&](std::string_view id, cmd::Handler run) {
    cmd::CommandSpec r;
    r.id = id;
    r.label = id;
    r.run = std::move(run);
    // Both are set so that tests can check the journal and the undo history.
    r.log = r.undo = true;
    rows.push_back(std::move(r));
  };
  row("test.separate", [](Engine& e, const Value& p) {
    return answer("test.separate", edit::separate_at(e.session_mut(), ids::TrackId(p["track"].get<std::uint64_t>()),
                                                     p["at"].get<std::int64_t>()));
  });
  row("test.paste", [](Engine& e, const Value& p) {
    const ids::TrackId track(p["track"].get<std::uint64_t>());
    const auto from = p["from"].get<std::int64_t>();
    const auto to = p["to"].get<std::int64_t>();
    const auto list = edit::copy_range(e.session(), track, from, to);
    // The range's length goes along with the clips because they may not fill it. Copying [0, 500)
    // of A[0,1000) to 2000 gives one clip of 500 samples and a length of 500, pasted as [2000,
    // 2500).
    return answer("test.paste", edit::paste(e.session_mut(), track, p["at"].get<std::int64_t>(), list, to - from,
                                            p["shuffle"].get<bool>()));
  });
  row("test.move", [](Engine& e, const Value& p) { return run_move(e, "test.move", p, edit::move_clips); });
  row("test.shuffle_move",
      [](Engine& e, const Value& p) { return run_move(e, "test.shuffle_move", p, edit::shuffle_clips); });
  row("test.replace_clip", [](Engine& e, const Value& p) {
    const ids::TrackId track(p["track"].get<std::uint64_t>());
    // A copy, taken before session_mut, since replace_clip edits the playlist the original sits
    // in. It keeps its id, which names the clip to replace, and its length: A[0,1000) with start
    // 2500 becomes [2500, 3500). The clip is looked up by id in the whole session, not just on
    // `track`.
    clip::Clip c = *e.session().find_clip(ids::ClipId(p["clip"].get<std::uint64_t>()))->clip;
    c.start = p["start"].get<std::int64_t>();
    return answer("test.replace_clip", cmd::handler_util::replace_clip(e.session_mut(), track, c.id, c));
  });
  return rows;
}

}  // namespace

cmd::CommandTable edit_rows() {
  // Built on the first call and kept until the program ends, so several engines can use the same
  // rows.
  static const std::vector<cmd::CommandSpec> rows = build_rows();
  return rows;
}

}  // namespace zadoziv::edit_test

namespace zadoziv::clip {
// GoogleTest finds PrintTo through the namespace of its argument, so it has to stand in
// zadoziv::clip, beside Clip.
void PrintTo(const Clip& c, std::ostream* os) { *os << json::to_text(c); }
}  // namespace zadoziv::clip
