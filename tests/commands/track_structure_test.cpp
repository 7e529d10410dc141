// Duplicating, deleting, splitting into mono, changing width; routing, send muting and
// insert bypass; groups and VCA assignment; folders; playlists. Through Engine::execute.

#include "commands/track.hpp"
#include "support/cmd_harness.hpp"
#include "track_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace zadoziv::track_test {
namespace {

using zadoziv::track::TrackKind;

// Results carry ids as plain unsigned numbers, so they are wrapped before a session lookup; a null
// or a text in their place raises a JSON type error here instead of naming a wrong track.
ids::TrackId tid(const Value& v) { return ids::TrackId(v.get<std::uint64_t>()); }

// Reads the active playlist alone and keeps its stored order, so comparing with a list checks
// order as well as names. The track must have an active playlist, since the pointer is used
// unchecked.
std::vector<std::string> clip_names(const zadoziv::track::Track& t) {
  std::vector<std::string> out;
  for (const auto& c : t.active()->clips) out.push_back(c.name);
  return out;
}

// Duplicates Gtr twice and then follows the first copy: its name and row, the content taken over,
// and the settings that the session files under ids rather than inside the track.
TEST(TrackDuplicate, NamesPlacesAndFreshIds) {
  Engine e = engine();
  const auto& gtr = track_of(e, "Gtr");
  // Taken by value before anything is duplicated, so the later flag checks can compare the source
  // clip's id with the id of its copy.
  const auto old_g0 = gtr.playlists[0].clips[0].id;
  // With no track given the command works on the selection, which is Gtr in this session.
  const Value r = ok(e, "track.duplicate");
  const auto& copy = *e.session().track(tid(r["tracks"][0]));
  EXPECT_EQ(copy.name, "Gtr.dup");
  // A second copy sits directly below Gtr, above the first.
  ok(e, "track.duplicate", {{"track", "Gtr"}});
  // Positions are taken relative to Gtr, so rows above it do not matter. The plain ".dup" name is
  // already in use at the second call, which is why the newer copy gets the number although it
  // stands higher.
  const auto n = names(e);
  const auto at = std::find(n.begin(), n.end(), "Gtr") - n.begin();
  EXPECT_EQ(n[at + 1], "Gtr.dup 1");
  EXPECT_EQ(n[at + 2], "Gtr.dup");
  expect_sound(e.session());
  // Everything but ids and the name is taken over, groups are not.
  EXPECT_EQ(copy.playlists.size(), 2u);
  EXPECT_EQ(copy.mixer, track_of(e, "Gtr").mixer);
  EXPECT_EQ(copy.automation, track_of(e, "Gtr").automation);
  // The selection is replaced, not extended: after two calls the newest copy alone is selected,
  // neither Gtr nor the first copy.
  EXPECT_EQ(e.session().edit.selected_tracks, std::vector<ids::TrackId>{id_of(e, "Gtr.dup 1")});
  // Settings kept under the ids follow the copies.
  const auto new_g0 = copy.playlists[0].clips[0].id;
  const auto& edit = e.session().edit;
  // These settings sit in maps whose keys are texts with the id inside, such as "clip_fx.<clip
  // id>.gain". A copied clip has a fresh id, so without a second entry under the new key its gain
  // of -4 would be lost.
  EXPECT_EQ(edit.values.at(fmt::format("clip_fx.{}.gain", new_g0.value)), -4.0);
  EXPECT_EQ(edit.values.at(fmt::format("clip.bpm.{}", new_g0.value)), 120.0);
  EXPECT_TRUE(edit.flag(fmt::format("clip_fx.bypass.{}", new_g0.value)));
  // The source keeps its own entry: keys are copied for the new id, not renamed.
  EXPECT_TRUE(edit.flag(fmt::format("clip_fx.bypass.{}", old_g0.value)));
  EXPECT_EQ(edit.values.at(fmt::format("rtp.{}.velocity", copy.id.value)), 10.0);
  EXPECT_TRUE(edit.flag(fmt::format("object.{}", copy.id.value)));
  for (const auto& g : e.session().groups)
    EXPECT_EQ(std::count(g.members.begin(), g.members.end(), copy.id), 0);
}

TEST(TrackDuplicate, SwitchesAndOrder) {
  Engine e = engine();
  // Both names are given, so the selection plays no part. Each copy lands right below its own
  // source, Kick.dup after Kick and Gtr.dup after Gtr, rather than all copies together at one
  // place.
  const Value r = ok(e, "track.duplicate", {{"tracks", Value::array({"Kick", "Gtr"})},
                                             {"playlists", false}, {"automation", false},
                                             {"inserts", "no"}, {"sends", false}});
  const auto n = names(e);
  EXPECT_EQ(std::vector<std::string>(n.begin(), n.begin() + 7),
            (std::vector<std::string>{"Drums", "Kick", "Kick.dup", "Perc", "Shaker", "Gtr", "Gtr.dup"}));
  const auto& copy = track_of(e, "Gtr.dup");
  // Switching playlists off drops the clips but not the playlists: both are still there, the
  // second under its old name, and both are empty.
  ASSERT_EQ(copy.playlists.size(), 2u);
  EXPECT_EQ(copy.playlists[1].name, "Gtr.02");
  EXPECT_TRUE(copy.playlists[0].clips.empty() && copy.playlists[1].clips.empty());
  EXPECT_TRUE(copy.automation.empty());
  EXPECT_TRUE(copy.mixer.inserts[1]);  // "no" is no boolean
  // Sends are emptied slot by slot. The array keeps its ten places, so a slot number means the
  // same on the copy as on the source.
  EXPECT_EQ(copy.mixer.sends.size(), 10u);
  EXPECT_TRUE(std::none_of(copy.mixer.sends.begin(), copy.mixer.sends.end(), [](const auto& s) { return s; }));
  // The copy of Kick stays in Drums.
  EXPECT_EQ(track_of(e, "Kick.dup").folder, id_of(e, "Drums"));
  EXPECT_EQ(r["tracks"].size(), 2u);
}

TEST(TrackDelete, FolderRepairs) {
  {  // A folder inside a folder: its members move up into the outer folder and its bus.
    Engine e = engine();
    // The answer counts the deleted folder alone; Shaker, its member, survives and is moved.
    EXPECT_EQ(ok(e, "track.delete", {{"track", "Perc"}}), (Value{{"deleted", 1}}));
    const auto& shaker = track_of(e, "Shaker");
    EXPECT_EQ(shaker.folder, id_of(e, "Drums"));
    // Shaker must change its bus together with its folder. Left on Perc Bus, it would feed a bus
    // whose folder track is gone.
    EXPECT_EQ(shaker.mixer.output, mixer::Route::bus(e.session().bus_by_name("Drums Bus")->id));
    EXPECT_EQ(e.session().groups[0].members, (std::vector<ids::TrackId>{id_of(e, "Kick"), id_of(e, "Shaker")}));
    EXPECT_TRUE(e.session().bus_by_name("Perc Bus"));  // buses stay
  }
  {  // A top-level folder: members go to the top level on the main output.
    Engine e = engine();
    // Kick and Perc sit directly in Drums and come out to the top level. Shaker sits in Perc,
    // which survives, so its folder does not change.
    ok(e, "track.delete", {{"track", "Drums"}});
    EXPECT_FALSE(track_of(e, "Kick").folder);
    EXPECT_EQ(track_of(e, "Kick").mixer.output, mixer::Route::main());
    EXPECT_FALSE(track_of(e, "Perc").folder);
    EXPECT_EQ(track_of(e, "Perc").mixer.output, mixer::Route::main());
    EXPECT_EQ(track_of(e, "Shaker").folder, id_of(e, "Perc"));
  }
  {  // Both folders: the walk up finds no survivor.
    Engine e = engine();
    // Perc is named twice and the answer is 3: the count follows the entries of the list, not the
    // two distinct tracks that go.
    EXPECT_EQ(ok(e, "track.delete", {{"tracks", Value::array({"Drums", "Perc", "Perc"})}}), (Value{{"deleted", 3}}));
    EXPECT_FALSE(track_of(e, "Shaker").folder);
    EXPECT_EQ(track_of(e, "Shaker").mixer.output, mixer::Route::main());
  }
  {  // Output elsewhere is kept; the deleted ids leave the selection and the groups.
    session::Session s = track_session();
    // Kick is taken off the folder's bus beforehand. The re-routing on delete is meant for members
    // that still feed the deleted folder, so this choice has to survive.
    track_mut(s, "Kick").mixer.output = mixer::Route::hardware("Out 3-4");
    s.edit.selected_tracks = {track_mut(s, "Kick").id, track_mut(s, "Shaker").id};
    Engine e = engine(std::move(s));
    ok(e, "track.delete", {{"tracks", Value::array({"Drums", "Shaker"})}});
    EXPECT_EQ(track_of(e, "Kick").mixer.output, mixer::Route::hardware("Out 3-4"));
    EXPECT_EQ(e.session().edit.selected_tracks, std::vector<ids::TrackId>{id_of(e, "Kick")});
    EXPECT_EQ(e.session().groups[0].members, std::vector<ids::TrackId>{id_of(e, "Kick")});
    // Deleting the last member leaves an empty group behind; the group itself is not removed.
    ok(e, "track.delete", {{"track", "Kick"}});
    EXPECT_TRUE(e.session().groups[0].members.empty());
    EXPECT_EQ(e.session().groups.size(), 1u);
    expect_sound(e.session());
  }
}

// Splits the stereo Gtr into two tracks and a 5.1 track into six, then asks for tracks that give
// nothing to split.
TEST(TrackSplit, MonoTracksPerChannel) {
  Engine e = engine();
  const Value r = ok(e, "track.split_into_mono");
  ASSERT_EQ(r["tracks"].size(), 2u);
  const auto& l = *e.session().track(tid(r["tracks"][0]));
  const auto& rt = *e.session().track(tid(r["tracks"][1]));
  EXPECT_EQ(l.name, "Gtr.L");
  EXPECT_EQ(rt.name, "Gtr.R");
  EXPECT_EQ(l.mixer.pan, std::vector<float>{-1.0f});
  EXPECT_EQ(rt.mixer.pan, std::vector<float>{1.0f});
  // The comment text records which source channel the track stands for, counted from 0, while the
  // number in a name such as "Shaker.1" counts from 1.
  EXPECT_EQ(l.comments, "source_channel=0");
  EXPECT_EQ(rt.comments, "source_channel=1");
  EXPECT_EQ(l.format, mixer::ChannelFormat::Kind::Mono);
  // Clips take the same suffix as their track, so g0 becomes g0.L on one side and g0.R on the
  // other.
  EXPECT_EQ(clip_names(l), (std::vector<std::string>{"g0.L", "g1.L"}));
  EXPECT_EQ(clip_names(rt), (std::vector<std::string>{"g0.R", "g1.R"}));
  EXPECT_EQ(l.active()->clips[1].start, 2000);
  // Placed before the Master Fader, not next to the source; the source is unchanged.
  EXPECT_EQ(names(e).back(), "Master");
  // With Master last and the two new tracks just before it, size - 3 is the left one: 9 tracks
  // become 11, and row 8 is Gtr.L, row 9 Gtr.R, row 10 Master.
  EXPECT_EQ(names(e)[names(e).size() - 3], "Gtr.L");
  // A freshly built engine supplies the untouched Gtr. Comparing whole tracks catches a change in
  // any compared field, and it relies on the fixture giving the same ids each time.
  EXPECT_EQ(track_of(e, "Gtr"), *engine().session().track_by_name("Gtr"));
  expect_sound(e.session());

  // Widened first so that there are six channels to split. Beyond stereo the suffix is a number
  // instead of L or R.
  ok(e, "track.change_width", {{"track", "Shaker"}, {"format", "5.1"}});
  const Value six = ok(e, "track.split_into_mono", {{"track", "Shaker"}});
  ASSERT_EQ(six["tracks"].size(), 6u);
  for (std::size_t c = 0; c < 6; ++c) {
    const auto& t = *e.session().track(tid(six["tracks"][c]));
    EXPECT_EQ(t.name, fmt::format("Shaker.{}", c + 1));
    // Pan is not spread over the channels: channel 0 goes hard left and the other five hard right.
    EXPECT_EQ(t.mixer.pan, std::vector<float>{c == 0 ? -1.0f : 1.0f});
  }
  // None of these yields a mono track, and that is a success with an empty list, not a refusal.
  EXPECT_EQ(ok(e, "track.split_into_mono", {{"tracks", Value::array({"Kick", "Verb", "Keys"})}}),
            (Value{{"tracks", Value::array()}}));
}

TEST(TrackWidth, FormatAndPan) {
  Engine e = engine();
  // The answer names the parsed format, not the text that was sent: "5.1" comes back as
  // "Surround51". The pan list is rebuilt to fit the format, empty for 5.1 and one centred value
  // for mono.
  EXPECT_EQ(ok(e, "track.change_width", {{"format", "5.1"}}), (Value{{"format", "Surround51"}}));
  EXPECT_TRUE(track_of(e, "Gtr").mixer.pan.empty());
  // Sends are compared with those of a fresh fixture, because changing the width must not touch
  // them.
  EXPECT_EQ(track_of(e, "Gtr").mixer.sends, track_of(engine(), "Gtr").mixer.sends);
  EXPECT_EQ(ok(e, "track.change_width", {{"format", "mono"}}), (Value{{"format", "Mono"}}));
  EXPECT_EQ(track_of(e, "Gtr").mixer.pan, std::vector<float>{0.0f});
  // A format that has an order comes back as an object with the order inside, here 3, instead of a
  // plain text.
  EXPECT_EQ(ok(e, "track.change_width", {{"format", "3rd Order Ambisonics"}}),
            (Value{{"format", {{"Ambisonics", 3}}}}));
  // Null, an unknown word and a number all end in the same refusal, so a caller cannot tell from
  // the text whether the value was missing or not understood.
  for (const Value& bad : {Value(), Value("hexaphonic"), Value(2)})
    refused(e, "track.change_width", {{"format", bad}}, "`format` required");
}

TEST(TrackRouting, RouteTexts) {
  Engine e = engine();
  const auto verb = e.session().bus_by_name("Verb Bus")->id;
  // Texts match without regard to case, so "verb bus" finds Verb Bus. The pair "out 1-2" means the
  // main output, and an empty text is a valid way to say no route, not a missing argument.
  const std::pair<std::string_view, Value> outputs[] = {
      {"MAIN", "Main"}, {"Master", "Main"}, {"out 1-2", "Main"}, {"No Output", "None"}, {"", "None"},
      {"verb bus", {{"Bus", verb.value}}}};
  for (const auto& [text, want] : outputs)
    EXPECT_EQ(ok(e, "track.output", {{"output", text}}), (Value{{"output", want}})) << text;
  // Counted before the hardware routes so that the check below can show that neither of them added
  // a bus on the way.
  const std::size_t buses = e.session().busses.size();
  EXPECT_EQ(ok(e, "track.input", {{"input", "IN 3-4"}}), (Value{{"input", {{"Hardware", "IN 3-4"}}}}));
  EXPECT_EQ(ok(e, "track.output", {{"output", "Out 3-4"}, {"create_bus", false}}),
            (Value{{"output", {{"Hardware", "Out 3-4"}}}}));
  EXPECT_EQ(e.session().busses.size(), buses);
  // No bus is called FX, so the command makes one, and both targets share it. The bus is made once
  // for the call, not once per track.
  const Value made = ok(e, "track.output", {{"tracks", Value::array({"VCA 1", "Gtr"})}, {"output", "FX"}});
  const auto& fx = e.session().busses.back();
  EXPECT_EQ(fx.name, "FX");
  // VCA 1 heads the target list and the new bus is Stereo; the 5.1 aux further down shows the
  // other case.
  EXPECT_EQ(fx.format, mixer::ChannelFormat::Kind::Stereo);
  EXPECT_EQ(made, (Value{{"output", {{"Bus", fx.id.value}}}}));
  EXPECT_EQ(track_of(e, "VCA 1").mixer.output, mixer::Route::bus(fx.id));
  // An aux first target gives the new bus its format; "in" without a blank makes a bus.
  ok(e, "track.change_width", {{"track", "Verb"}, {"format", "5.1"}});
  ok(e, "track.input", {{"track", "Verb"}, {"input", "inside"}});
  EXPECT_EQ(e.session().busses.back().name, "inside");
  EXPECT_EQ(e.session().busses.back().format, mixer::ChannelFormat::Kind::Surround51);

  // A number is not taken as a route, and it is refused with the same words as an absent key.
  // Output and input share one handler name in their errors, hence the last argument.
  refused(e, "track.output", {{"output", 3}}, "`output` required", "track.route");
  refused(e, "track.input", Value::object(), "`input` required", "track.route");
  refused(e, "track.input", {{"track", "Nope"}, {"input", "x"}}, "no track named `Nope`", "track.route");
}

TEST(TrackRouting, SendsAndInserts) {
  session::Session s = track_session();
  // A second insert, in a slot away from the first, shows that the bypass reaches every filled
  // slot and not just the first one it finds.
  track_mut(s, "Gtr").mixer.inserts[4] = mixer::Insert::make("eq_1band");
  Engine e = engine(std::move(s));
  EXPECT_EQ(ok(e, "track.mute_sends"), (Value{{"mute", true}}));
  EXPECT_TRUE(track_of(e, "Gtr").mixer.sends[0]->mute);
  // Slot 1 was empty and stays empty; muting does not create a send to hold the flag.
  EXPECT_FALSE(track_of(e, "Gtr").mixer.sends[1]);
  EXPECT_EQ(ok(e, "track.mute_sends", {{"mute", false}}), (Value{{"mute", false}}));
  EXPECT_FALSE(track_of(e, "Gtr").mixer.sends[0]->mute);
  // Zero is no boolean, so it counts as not given and the default, mute on, applies. It does not
  // mean false.
  EXPECT_EQ(ok(e, "track.mute_sends", {{"track", "Keys"}, {"mute", 0}}), (Value{{"mute", true}}));

  // Without a value the command toggles by state: while an insert is still active all get bypassed
  // and the answer is true; once all are bypassed the next call switches them back on. An explicit
  // value is simply set.
  EXPECT_EQ(ok(e, "track.bypass_inserts"), (Value{{"bypass", true}}));
  EXPECT_TRUE(track_of(e, "Gtr").mixer.inserts[1]->bypass && track_of(e, "Gtr").mixer.inserts[4]->bypass);
  EXPECT_EQ(ok(e, "track.bypass_inserts"), (Value{{"bypass", false}}));
  EXPECT_FALSE(track_of(e, "Gtr").mixer.inserts[1]->bypass);
  EXPECT_EQ(ok(e, "track.bypass_inserts", {{"bypass", true}}), (Value{{"bypass", true}}));
  // Without inserts there is nothing active: the toggle answers false.
  EXPECT_EQ(ok(e, "track.bypass_inserts", {{"track", "Keys"}}), (Value{{"bypass", false}}));
}

TEST(TrackGroups, LettersNamesAndLookups) {
  Engine e = engine();
  // Kick is listed twice and stays twice in the members. The text "x" is no boolean, so mix falls
  // back to on, while the real false for edit is obeyed.
  const Value r = ok(e, "track.group", {{"tracks", Value::array({"Kick", "Kick", "Gtr"})}, {"mix", "x"},
                                        {"edit", false}});
  const markers::Group& g = e.session().groups.back();
  EXPECT_EQ(r, (Value{{"group", g.id.value}}));
  // The session already has one group with the letter "a", so this one gets the next free letter
  // and the number 2 in its default name.
  EXPECT_EQ(g.letter, U'b');
  EXPECT_EQ(g.name, "Group 2");
  EXPECT_EQ(g.members, (std::vector<ids::TrackId>{id_of(e, "Kick"), id_of(e, "Kick"), id_of(e, "Gtr")}));
  EXPECT_FALSE(g.edit);
  EXPECT_TRUE(g.mix && g.active);
  EXPECT_EQ(g.attributes, (std::vector<std::string>{"volume", "mute", "solo", "record"}));
  EXPECT_EQ(g.color, session::kTrackPalette[8 % 16]);  // eight tracks are not Master Faders
  // An empty name counts as given, so it is kept and no "Group 3" is made up.
  ok(e, "track.group", {{"name", ""}});
  EXPECT_EQ(e.session().groups.back().name, "");
  EXPECT_EQ(e.session().groups.back().letter, U'c');

  // A group can be addressed by letter or by numeric id. Letters are matched exactly, so "B" below
  // does not find "b".
  EXPECT_EQ(ok(e, "track.group_toggle", {{"group", "b"}}), (Value{{"active", false}}));
  EXPECT_EQ(ok(e, "track.group_toggle", {{"group", g.id.value}}), (Value{{"active", true}}));
  refused(e, "track.group_toggle", {{"group", "B"}}, "unknown `group`");
  refused(e, "track.ungroup", {{"group", -1}}, "unknown `group`");
  refused(e, "track.ungroup", Value::object(), "unknown `group`");
  // A name wins over a later group's letter.
  ok(e, "track.group", {{"name", "b"}, {"track", "Keys"}});
  EXPECT_EQ(ok(e, "track.ungroup", {{"group", "Kit"}}), Value::object());
  // Removing Kit shifts the groups forward by one place but does not re-letter them: the first
  // group is now the one that has had "b" from the start.
  EXPECT_EQ(e.session().groups[0].letter, U'b');
  ok(e, "track.ungroup", {{"group", "b"}});
  ASSERT_EQ(e.session().groups.size(), 2u);
  // The freed letter "a" is taken again.
  ok(e, "track.group");
  // The search for a letter begins at "a" each time instead of going on from the last one given.
  EXPECT_EQ(e.session().groups.back().letter, U'a');
}

TEST(TrackGroups, LetterZWhenAllAreTaken) {
  Engine e = engine();
  // The session's own group holds "a", so 24 new ones take "b" to "y". The next takes "z" at index
  // 25, and the one after finds no free letter and gets "z" again at index 26.
  for (int i = 0; i < 24; ++i) ok(e, "track.group");
  EXPECT_EQ(e.session().groups.back().letter, U'y');
  ok(e, "track.group");
  ok(e, "track.group");
  EXPECT_EQ(e.session().groups[25].letter, U'z');
  EXPECT_EQ(e.session().groups[26].letter, U'z');
}

TEST(TrackVca, AssignAndClear) {
  Engine e = engine();
  EXPECT_EQ(ok(e, "track.vca", {{"track", "Keys"}, {"vca", "VCA 1"}}), (Value{{"vca", id_of(e, "VCA 1").value}}));
  EXPECT_EQ(track_of(e, "Keys").mixer.vca, id_of(e, "VCA 1"));
  // A null is a real value here: it clears the assignment of the selected track, and the answer
  // repeats the null.
  EXPECT_EQ(ok(e, "track.vca", {{"vca", nullptr}}), (Value{{"vca", nullptr}}));
  EXPECT_FALSE(track_of(e, "Gtr").mixer.vca);
  // Three ways to fail with three messages: a track that exists but is no VCA Master, a value that
  // is neither an id nor a name, and a name that matches no track.
  refused(e, "track.vca", {{"vca", "Kick"}}, "`vca` must be a VCA Master track");
  refused(e, "track.vca", {{"vca", 1.5}}, "`vca` must be a track id or name");
  refused(e, "track.vca", {{"vca", "Nope"}}, "no track named `Nope`");
}

TEST(TrackFolders, MoveToNewFolder) {
  session::Session s = session::Session::make("F", 48000);
  // A bare session without buses or folders, so the bus count and the complete row order can be
  // checked exactly.
  for (const char* n : {"A", "B", "C"}) (void)s.add_track(TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, n);
  Engine e = engine(std::move(s));
  ok(e, "track.output", {{"track", "C"}, {"output", "Out 3-4"}, {"create_bus", false}});
  // C is listed before B, yet the rows come out as B, C: session order decides, not list order.
  // The folder takes the row where the first moved track stood.
  const Value r = ok(e, "track.move_to_new_folder", {{"tracks", Value::array({"C", "B"})}});
  // "Folder" is a default base, so the track is numbered.
  EXPECT_EQ(names(e), (std::vector<std::string>{"A", "Folder 1", "B", "C"}));
  const auto& folder = track_of(e, "Folder 1");
  ASSERT_EQ(e.session().busses.size(), 1u);
  const mixer::Bus& bus = e.session().busses[0];
  EXPECT_EQ(r, (Value{{"bus", bus.id.value}, {"folder", folder.id.value}}));
  EXPECT_EQ(bus.name, "Folder 1 Bus");
  EXPECT_EQ(bus.format, mixer::ChannelFormat::Kind::Stereo);
  // The folder listens to its own bus and the members feed it, so B goes through Folder 1 Bus into
  // Folder 1. C was sent to hardware before and is not pulled onto the bus.
  EXPECT_EQ(folder.mixer.input, mixer::Route::bus(bus.id));
  EXPECT_EQ(track_of(e, "B").mixer.output, mixer::Route::bus(bus.id));
  EXPECT_EQ(track_of(e, "C").mixer.output, mixer::Route::hardware("Out 3-4"));
  EXPECT_EQ(track_of(e, "C").folder, folder.id);
  // A second one: the track name made unique, the bus after it.
  ok(e, "track.move_to_new_folder", {{"track", "A"}, {"name", "Folder"}});
  EXPECT_EQ(names(e), (std::vector<std::string>{"Folder 2", "A", "Folder 1", "B", "C"}));
  EXPECT_EQ(e.session().busses.back().name, "Folder 2 Bus");
  // A folder with one of its own children: the new folder is the direct parent of both.
  ok(e, "track.move_to_new_folder", {{"tracks", Value::array({"Folder 1", "B"})}, {"name", "Outer"}});
  EXPECT_EQ(track_of(e, "B").folder, id_of(e, "Outer"));
  EXPECT_EQ(track_of(e, "Folder 1").folder, id_of(e, "Outer"));
  EXPECT_EQ(names(e), (std::vector<std::string>{"Folder 2", "A", "Outer", "Folder 1", "B", "C"}));
  EXPECT_EQ(e.session().busses.back().name, "Outer Bus");
  expect_sound(e.session());
}

TEST(TrackFolders, MoveIntoAndOutOf) {
  Engine e = engine();
  refused(e, "track.move_to_folder", {{"track", "Gtr"}}, "`folder` required");
  refused(e, "track.move_to_folder", {{"folder", "Gtr"}}, "`folder` is not a folder track");
  refused(e, "track.move_to_folder", {{"folder", "Nope"}}, "no track named `Nope`");
  // Perc cannot go into itself, and Drums cannot go into Perc because it contains Perc. With both
  // dropped nothing remains, which is a refusal rather than a move of 0.
  refused(e, "track.move_to_folder", {{"folder", "Perc"}, {"tracks", Value::array({"Perc", "Drums"})}},
          "nothing to move into that folder");
  // A child and its parent listed: one root moves and takes the child along.
  EXPECT_EQ(ok(e, "track.move_to_folder", {{"folder", "Perc"}, {"tracks", Value::array({"Drums", "Gtr", "Kick"})}}),
            (Value{{"folder", id_of(e, "Perc").value}, {"moved", 2}}));
  // Drums is left out because it holds the target folder, so two of the three listed tracks move:
  // Gtr from the top level and Kick from Drums.
  EXPECT_EQ(track_of(e, "Gtr").folder, id_of(e, "Perc"));
  const auto perc_bus = e.session().bus_by_name("Perc Bus")->id;
  const auto drums_bus = e.session().bus_by_name("Drums Bus")->id;
  EXPECT_EQ(track_of(e, "Gtr").mixer.output, mixer::Route::bus(perc_bus));
  // Kick was on its old folder's bus: re-routed.
  EXPECT_EQ(track_of(e, "Kick").mixer.output, mixer::Route::bus(perc_bus));
  // The newcomers follow Shaker, the folder's existing content, and Kick comes before Gtr although
  // the list named Gtr first.
  EXPECT_EQ(names(e), (std::vector<std::string>{"Drums", "Perc", "Shaker", "Kick", "Gtr", "Verb", "VCA 1", "Keys",
                                                "Master"}));

  // Out of an inner folder: up one level, onto the outer bus, after the inner contents.
  EXPECT_EQ(ok(e, "track.remove_from_folder", {{"track", "Kick"}}), (Value{{"removed", 1}}));
  EXPECT_EQ(track_of(e, "Kick").folder, id_of(e, "Drums"));
  EXPECT_EQ(track_of(e, "Kick").mixer.output, mixer::Route::bus(drums_bus));
  EXPECT_EQ(names(e), (std::vector<std::string>{"Drums", "Perc", "Shaker", "Gtr", "Kick", "Verb", "VCA 1", "Keys",
                                                "Master"}));
  // Out of a top-level folder: no parent, the main output.
  ok(e, "track.remove_from_folder", {{"track", "Kick"}});
  EXPECT_FALSE(track_of(e, "Kick").folder);
  EXPECT_EQ(track_of(e, "Kick").mixer.output, mixer::Route::main());
  // Both tracks are already at the top level, so there is nothing to do: a success that counts 0.
  EXPECT_EQ(ok(e, "track.remove_from_folder", {{"tracks", Value::array({"Kick", "Verb"})}}),
            (Value{{"removed", 0}}));
  // Into a folder without a bus: the output stays.
  ok(e, "track.input", {{"track", "Perc"}, {"input", "none"}});
  ok(e, "track.move_to_folder", {{"folder", "Perc"}, {"track", "Verb"}});
  EXPECT_EQ(track_of(e, "Verb").mixer.output, mixer::Route::main());
  expect_sound(e.session());
}

TEST(TrackFolders, ToggleLeavesNoUndoStep) {
  Engine e = engine();
  EXPECT_EQ(ok(e, "track.folder_toggle", {{"track", "Drums"}}), (Value{{"open", false}}));
  EXPECT_EQ(ok(e, "track.folder_toggle", {{"track", "Drums"}, {"open", false}}), (Value{{"open", false}}));
  // Gtr is no folder, and still the command answers false instead of refusing.
  EXPECT_EQ(ok(e, "track.folder_toggle", {{"track", "Gtr"}}), (Value{{"open", false}}));
  EXPECT_TRUE(e.undo_history().empty());
  // Each of the three calls is in the journal even though none made an undo step; the two records
  // are kept apart.
  EXPECT_EQ(e.journal().size(), 3u);
  refused(e, "track.folder_toggle", Value::object(), "`track` required");
}

TEST(TrackPlaylists, NewDuplicateSelectDelete) {
  Engine e = engine();
  ok(e, "track.playlist_select", {{"index", 0}});
  // A copy, not a reference, so it still shows the original clips after playlists have been added
  // to the track.
  const auto g_ids = track_of(e, "Gtr").playlists[0].clips;
  EXPECT_EQ(ok(e, "track.playlist_new"), (Value{{"tracks", Value::array({id_of(e, "Gtr").value})}}));
  EXPECT_EQ(track_of(e, "Gtr").playlists.back().name, "Gtr.03");
  // Two playlists were there, so the new one is the third, at index 2, and becomes active at once.
  EXPECT_EQ(track_of(e, "Gtr").active_playlist, 2u);
  EXPECT_TRUE(track_of(e, "Gtr").active()->clips.empty());
  // The index and the name point at different playlists, and the index wins.
  ok(e, "track.playlist_select", {{"index", 0}, {"name", "Gtr.03"}});
  EXPECT_EQ(track_of(e, "Gtr").active_playlist, 0u);
  ok(e, "track.playlist_duplicate", {{"name", ""}});
  const auto& dup = *track_of(e, "Gtr").active();
  EXPECT_EQ(dup.name, "");
  ASSERT_EQ(dup.clips.size(), 2u);
  // The duplicate's clips need ids of their own, while the playlist copied from keeps its clips as
  // they were.
  EXPECT_NE(dup.clips[0].id, g_ids[0].id);
  EXPECT_EQ(track_of(e, "Gtr").playlists[0].clips, g_ids);
  expect_sound(e.session());
  ok(e, "track.playlist_new", {{"tracks", Value::array({"Kick", "Shaker"})}, {"name", "Alt"}});
  EXPECT_EQ(track_of(e, "Kick").active()->name, "Alt");
  EXPECT_EQ(track_of(e, "Shaker").active()->name, "Alt");

  // Gtr has four playlists by now, at indices 0 to 3, so 4 is the first one out of range. A number
  // sent as text is not read as an index.
  refused(e, "track.playlist_select", {{"index", 4}}, "no such playlist");
  refused(e, "track.playlist_select", {{"index", "1"}}, "no such playlist");
  // The playlist has to exist on every target. Keys has none of that name, so the command fails as
  // a whole and Gtr is not switched either.
  refused(e, "track.playlist_select", {{"tracks", Value::array({"Gtr", "Keys"})}, {"name", "Gtr.02"}},
          "no such playlist");
  refused(e, "track.playlist_duplicate", {{"track", "Nope"}}, "no track named `Nope`", "track.playlist_new");
  ok(e, "track.playlist_select", {{"name", "Gtr.02"}});
  EXPECT_EQ(track_of(e, "Gtr").active_playlist, 1u);

  // Three of Gtr's four playlists go and the active one stays. It was at index 1 and is now the
  // only one, so the active index has to become 0.
  EXPECT_EQ(ok(e, "track.playlist_delete_unused"), (Value{{"deleted", 3}}));
  ASSERT_EQ(track_of(e, "Gtr").playlists.size(), 1u);
  EXPECT_EQ(track_of(e, "Gtr").playlists[0].name, "Gtr.02");
  EXPECT_EQ(track_of(e, "Gtr").active_playlist, 0u);
}

TEST(TrackPlaylists, Promote) {
  session::Session s = track_session();
  // The alternate playlist holds one clip over the second half of 0..2000.
  track_mut(s, "Gtr").playlists[1].clips[0].start = 1000;
  track_mut(s, "Gtr").playlists[1].clips[0].length = 2000;
  Engine e = engine(std::move(s));
  // The alternate clip covers 1000 to 3000 and the range ends at 2000, so 1000 to 2000 is taken
  // over. In the active playlist g0 is cut back to 0 to 1000 to make room, and g1 after it
  // remains: three clips.
  const Value r = ok(e, "track.playlist_promote", {{"track", "Gtr"}, {"playlist", 1}, {"start", 0}, {"end", 2000}});
  ASSERT_EQ(r["clips"].size(), 1u);
  const auto& clips = track_of(e, "Gtr").active()->clips;
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].name, "g0");
  EXPECT_EQ(clips[0].length, 1000);
  EXPECT_EQ(clips[1].id.value, r["clips"][0].get<std::uint64_t>());
  EXPECT_EQ(clips[1].start, 1000);
  EXPECT_EQ(clips[1].length, 1000);
  // Promoting copies: the clip in the alternate playlist keeps its full length of 2000, and the
  // active playlist does not change.
  EXPECT_EQ(track_of(e, "Gtr").playlists[1].clips[0].length, 2000);
  EXPECT_EQ(track_of(e, "Gtr").active_playlist, 0u);

  refused(e, "track.playlist_promote", {{"playlist", 1}}, "`track` required");
  refused(e, "track.playlist_promote", {{"track", "Gtr"}, {"playlist", "1"}}, "`playlist` index required");
  // The range is valid here, so the refusal is about the playlist alone: index 0 is the active one
  // and cannot be promoted onto itself.
  refused(e, "track.playlist_promote", {{"track", "Gtr"}, {"playlist", 0}, {"start", 0}, {"end", 10}},
          "that playlist is already active");
  refused(e, "track.playlist_promote", {{"track", "Gtr"}, {"playlist", 5}, {"start", 0}, {"end", 10}},
          "no such playlist");
  // Without "start" the edit selection is the range; an empty one fails.
  EXPECT_EQ(ok(e, "track.playlist_promote", {{"track", "Gtr"}, {"playlist", 1}})["clips"].size(), 1u);
  session::Session s2 = track_session();
  // Start and end are equal, so the selection has no length and cannot stand in for the missing
  // range.
  s2.edit.selection = {700, 700};
  Engine e2 = engine(std::move(s2));
  refused(e2, "track.playlist_promote", {{"track", "Gtr"}, {"playlist", 1}}, "give `start` and `end`");
}

}  // namespace
}  // namespace zadoziv::track_test
