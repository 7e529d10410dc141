/*
 * Builds the small session and the engine that the mixer command tests start from, and finds
 * tracks in them by name. mix_session lays out the tracks and selections; track_mut and add_group
 * then alter that session while the test still holds it, and engine takes it over by move, so such
 * changes have to come first. After that, id_of and track_of read the engine's session, and
 * refused adds a clipboard comparison to the shared refusal check.
 */
#include "mix_fixture.hpp"

#include "commands/table.hpp"
#include "setup_fixture.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace zadoziv::mix_test {

session::Session mix_session() {
  using track::TrackKind;
  using Kind = mixer::ChannelFormat::Kind;
  session::Session s = session::Session::make("Mix", 48000);
  const std::pair<const char*, TrackKind> tracks[] = {
      {"A", TrackKind::Audio},  {"B", TrackKind::Audio},   {"C", TrackKind::Audio},       {"Aux", TrackKind::Aux},
      {"Master", TrackKind::Master}, {"VCA", TrackKind::Vca}, {"Folder", TrackKind::Folder}, {"Keys", TrackKind::Instrument}};
  for (const auto& [name, kind] : tracks) {
    // Only "B" is asked for as mono; the other kinds are all passed Stereo.
    const auto id = *s.add_track(kind, std::string_view(name) == "B" ? Kind::Mono : Kind::Stereo, name);
    s.tracks[*s.track_index(id)].mut().name = name;  // default bases ("Aux") would get a number
  }
  // Finds the track by name, so it has to follow the loop that sets the names.
  track_mut(s, "B").mixer.pan = {-0.5f};
  s.edit.selected_tracks = {s.tracks[0]->id, s.tracks[1]->id};
  s.edit.selection = {1000, 2000};
  return s;
}

Engine engine(session::Session s) {
  Engine e = cmd::new_engine(std::move(s));
  // Something on the clipboard, which no mixer command may touch.
  e.clipboard().clip_gain = {{{0, -3.0f}}};
  e.clipboard().length = 480;
  return e;
}

// A missing track is recorded as a failure and gives a default id, so the test runs on; track_of
// has no reference to give back and throws instead.
ids::TrackId id_of(const Engine& e, std::string_view name) {
  const track::Track* t = e.session().track_by_name(name);
  if (!t) ADD_FAILURE() << "no track " << name;
  return t ? t->id : ids::TrackId{};
}

const track::Track& track_of(const Engine& e, std::string_view name) {
  const track::Track* t = e.session().track_by_name(name);
  if (!t) throw std::runtime_error("no track " + std::string(name));
  return *t;
}

track::Track& track_mut(session::Session& s, std::string_view name) {
  const track::Track* t = s.track_by_name(name);
  if (!t) throw std::runtime_error("no track " + std::string(name));
  // The lookup by name gives a const pointer, so the way to a changeable track goes through its
  // index and mut().
  return s.tracks[*s.track_index(t->id)].mut();
}

markers::Group& add_group(session::Session& s, std::initializer_list<std::string_view> members,
                          std::initializer_list<std::string_view> attributes) {
  markers::Group g;
  g.id = ids::MarkerId(*ids::allocate(s.next_id));
  // Counted before the group is added, so the first is "G1".
  g.name = "G" + std::to_string(s.groups.size() + 1);
  for (std::string_view m : members) g.members.push_back(track_mut(s, m).id);
  for (std::string_view a : attributes) g.attributes.emplace_back(a);
  s.groups.push_back(g);
  // Refers into s.groups: finish with it before adding another group, which may move the elements.
  return s.groups.back();
}

void refused(Engine& e, std::string_view id, const Value& params, std::string_view message) {
  // A copy, not a reference, since the command runs between the two looks at the clipboard.
  const Clipboard before = e.clipboard();
  setup_test::refused(e, id, params, fmt::format("bad parameters for `{}`: {}", id, message));
  const Clipboard& after = e.clipboard();
  EXPECT_TRUE(before.clips == after.clips && before.automation == after.automation &&
              before.clip_gain == after.clip_gain && before.clip_effects == after.clip_effects &&
              before.length == after.length && before.grid_offset == after.grid_offset)
      << "the clipboard changed";
}

}  // namespace zadoziv::mix_test
