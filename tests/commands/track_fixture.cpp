/*
 * Builds one fixed session of nested folders, routed tracks, clips and a group, and wraps it in an
 * engine with something on its clipboard. Busses are made first because the routes need their ids,
 * then the tracks in their final order, and then each track is looked up by name and filled in.
 * The command helpers pass on to the setup tests' helpers, and the refusal helper also compares
 * the clipboard before and after. A separate check walks a whole session for repeated ids, slot
 * counts and folder cycles.
 */
#include "track_fixture.hpp"

#include "cmd_fixture.hpp"
#include "commands/table.hpp"
#include "setup_fixture.hpp"
#include "support/cmd_sessions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

namespace zadoziv::track_test {

using testing::audio_clip;

using zadoziv::track::TrackKind;
using Kind = mixer::ChannelFormat::Kind;

namespace {

// The name is written again after the track is added, so the track carries exactly this text
// whatever add_track made of it.
ids::TrackId add(session::Session& s, TrackKind kind, Kind format, std::string_view name) {
  const auto id = *s.add_track(kind, format, name);
  s.tracks[*s.track_index(id)].mut().name = std::string(name);
  return id;
}

}  // namespace

session::Session track_session() {
  session::Session s = session::Session::make("Tracks", 48000);
  const ids::SourceId src = cmd_test::add_tone_source(s, 2, 96000);
  const auto drums_bus = *s.add_bus("Drums Bus", Kind::Stereo);
  const auto perc_bus = *s.add_bus("Perc Bus", Kind::Stereo);
  const auto verb_bus = *s.add_bus("Verb Bus", Kind::Stereo);

  // The order of these calls is the track order that names() reports, and the order tests spell it
  // out.
  const auto drums = add(s, TrackKind::Folder, Kind::Stereo, "Drums");
  const auto kick = add(s, TrackKind::Audio, Kind::Mono, "Kick");
  const auto perc = add(s, TrackKind::Folder, Kind::Stereo, "Perc");
  const auto shaker = add(s, TrackKind::Audio, Kind::Stereo, "Shaker");
  const auto gtr = add(s, TrackKind::Audio, Kind::Stereo, "Gtr");
  const auto verb = add(s, TrackKind::Aux, Kind::Stereo, "Verb");
  const auto vca = add(s, TrackKind::Vca, Kind::Mono, "VCA 1");
  add(s, TrackKind::Instrument, Kind::Stereo, "Keys");
  add(s, TrackKind::Master, Kind::Stereo, "Master");

  track_mut(s, "Drums").mixer.input = mixer::Route::bus(drums_bus);
  {
    auto& t = track_mut(s, "Kick");
    t.folder = drums;
    t.mixer.output = mixer::Route::bus(drums_bus);
    t.mixer.vca = vca;
    // The last two arguments are start and length, so k1 covers 4000 to 4500.
    t.playlists[0].clips = {audio_clip(s, "k0", src, 0, 1000), audio_clip(s, "k1", src, 4000, 500)};
  }
  {
    auto& t = track_mut(s, "Perc");
    t.folder = drums;
    t.mixer.input = mixer::Route::bus(perc_bus);
    t.mixer.output = mixer::Route::bus(drums_bus);
  }
  {
    auto& t = track_mut(s, "Shaker");
    t.folder = perc;
    t.mixer.output = mixer::Route::bus(perc_bus);
    t.playlists[0].clips = {audio_clip(s, "s0", src, 100, 800)};
  }
  {
    auto& t = track_mut(s, "Gtr");
    t.playlists[0].clips = {audio_clip(s, "g0", src, 0, 1000), audio_clip(s, "g1", src, 2000, 1000)};
    zadoziv::track::Playlist alt{"Gtr.02", {audio_clip(s, "g2", src, 500, 2000)}};
    // Appended second, so playlists[0] still holds g0 and g1 and the lookup of g0 below finds the
    // right clip.
    t.playlists.push_back(alt);
    mixer::SendSlot send;
    send.target = mixer::Route::bus(verb_bus);
    send.level_db = -6.0f;
    t.mixer.sends[0] = send;
    t.mixer.inserts[1] = mixer::Insert::make("gain");
    t.mixer.vca = vca;
    auto& lane = t.lane_mut(automation::AutoParam::volume());
    lane.set_point(0, -3.0f);
    lane.set_point(48000, 0.0f);
    // These settings live in the session's edit state under text keys that contain a clip or track
    // id, so only that number ties them to g0 and Gtr. The id can be read only once the clips are
    // in place.
    const auto g0 = t.playlists[0].clips[0].id;
    s.edit.values[fmt::format("clip_fx.{}.gain", g0.value)] = -4.0;
    s.edit.values[fmt::format("clip.bpm.{}", g0.value)] = 120.0;
    s.edit.flags.insert(fmt::format("clip_fx.bypass.{}", g0.value));
    s.edit.values[fmt::format("rtp.{}.velocity", gtr.value)] = 10.0;
    s.edit.flags.insert(fmt::format("object.{}", gtr.value));
  }
  track_mut(s, "Verb").mixer.input = mixer::Route::bus(verb_bus);
  (void)verb;

  markers::Group g;
  // The id comes from the session's own counter, because expect_sound wants ids to differ across
  // tracks, clips, busses and groups, not just within one sort.
  g.id = ids::MarkerId(*ids::allocate(s.next_id));
  g.name = "Kit";
  g.letter = U'a';
  g.members = {kick, shaker};
  g.attributes = {"volume", "mute", "solo", "record"};
  s.groups.push_back(g);

  // Commands that name no track act on the selection, so many tests reach Gtr through this line.
  s.edit.selected_tracks = {gtr};
  s.edit.selection = {500, 1500};
  return s;
}

Engine engine(session::Session s) {
  Engine e = cmd::new_engine(std::move(s));
  // Something on the clipboard, which no track command may touch.
  e.clipboard().clip_gain = {{{0, -3.0f}}};
  e.clipboard().length = 480;
  return e;
}

std::vector<std::string> names(const Engine& e) {
  std::vector<std::string> out;
  for (const auto& t : e.session().tracks) out.push_back(t->name);
  return out;
}

Value ok(Engine& e, std::string_view id, const Value& params) { return setup_test::ok(e, id, params); }

void refused(Engine& e, std::string_view id, const Value& params, std::string_view message, std::string_view err_id) {
  const Clipboard before = e.clipboard();
  setup_test::refused(e, id, params,
                      fmt::format("bad parameters for `{}`: {}", err_id.empty() ? id : err_id, message));
  // Compares the gain envelope, the length and the number of clips, but not what each clip holds.
  EXPECT_TRUE(e.clipboard().clip_gain == before.clip_gain && e.clipboard().length == before.length &&
              e.clipboard().clips.size() == before.clips.size())
      << "the clipboard changed";
}

// One set collects the ids of all sorts, so a clip that shares its number with a bus fails too.
// Clips are read from every playlist, not just the active one.
void expect_sound(const session::Session& s) {
  std::set<std::uint64_t> seen;
  const auto once = [&](std::uint64_t id, std::string_view what) {
    EXPECT_TRUE(seen.insert(id).second) << what << " id " << id << " twice";
  };
  for (const auto& t : s.tracks) {
    once(t->id.value, "track");
    for (const auto& p : t->playlists)
      for (const auto& c : p.clips) once(c.id.value, "clip");
    EXPECT_EQ(t->mixer.inserts.size(), mixer::kInsertSlots) << t->name;
    EXPECT_EQ(t->mixer.sends.size(), mixer::kSendSlots) << t->name;
    // A folder chain ends within the track count unless it cycles.
    const zadoziv::track::Track* up = t.operator->();
    std::size_t steps = 0;
    // The walk climbs from folder to folder and gives up one step past the track count. In the
    // nine-track session Shaker reaches the top in two steps, by way of Perc and Drums, while a
    // cycle runs on to step ten and fails the check below.
    while (up && up->folder && steps <= s.tracks.size()) {
      up = s.track(*up->folder);
      ++steps;
    }
    EXPECT_LE(steps, s.tracks.size()) << "folder cycle through " << t->name;
  }
  for (const auto& b : s.busses) once(b.id.value, "bus");
  for (const auto& g : s.groups) once(g.id.value, "group");
}

}  // namespace zadoziv::track_test
