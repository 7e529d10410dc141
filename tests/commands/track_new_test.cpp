// New tracks, the click track, the track flags, the simple track commands, and names,
// comments, colours, heights, views and order, through Engine::execute.

#include "commands/track.hpp"
#include "support/cmd_harness.hpp"
#include "track_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace zadoziv::track_test {
namespace {

using zadoziv::track::TrackKind;

// The master gives new tracks something to be placed above. It is added without a name and comes
// out as "Master 1".
Engine empty_with_master() {
  session::Session s = session::Session::make("New", 48000);
  (void)s.add_track(TrackKind::Master, mixer::ChannelFormat::Kind::Stereo);
  return engine(std::move(s));
}

// Looks up the ids a command answered, in the order answered, so one comparison covers both the
// result and the tracks in the session.
std::vector<std::string> made_names(const Engine& e, const Value& result) {
  std::vector<std::string> out;
  for (const auto& id : result["tracks"]) out.push_back(e.session().track(ids::TrackId(id.get<std::uint64_t>()))->name);
  return out;
}

TEST(TrackNew, NamesCountsAndPlaces) {
  Engine e = empty_with_master();
  // Without a name the numbering starts at 1 on the first track. With a given name the first track
  // takes it bare and the numbers start on the second, as "Vox" and "Vox 1" show.
  EXPECT_EQ(made_names(e, ok(e, "track.new", {{"count", 3}})),
            (std::vector<std::string>{"Audio 1", "Audio 2", "Audio 3"}));
  EXPECT_EQ(made_names(e, ok(e, "track.new", {{"name", "Vox"}, {"count", 3}})),
            (std::vector<std::string>{"Vox", "Vox 1", "Vox 2"}));
  // New tracks stand above the Master Fader in creation order; a second master goes last.
  EXPECT_EQ(names(e),
            (std::vector<std::string>{"Audio 1", "Audio 2", "Audio 3", "Vox", "Vox 1", "Vox 2", "Master 1"}));
  ok(e, "track.new", {{"kind", "master"}});
  EXPECT_EQ(names(e).back(), "Master 2");
  // The selection is exactly the new tracks.
  const Value r = ok(e, "track.new", {{"name", ""}, {"count", 2}});
  // An empty name is not replaced by the default, and no track gets the bare empty name: the
  // number follows its space from the first track on.
  EXPECT_EQ(made_names(e, r), (std::vector<std::string>{" 1", " 2"}));
  std::vector<ids::TrackId> want;
  for (const auto& id : r["tracks"]) want.emplace_back(id.get<std::uint64_t>());
  EXPECT_EQ(e.session().edit.selected_tracks, want);
}

TEST(TrackNew, UndoAndRedoNeverHandOutAnIdAgain) {
  Engine e = empty_with_master();
  // Sets the saved state that is_dirty compares with after the undo below.
  e.mark_saved(std::nullopt);
  auto made = [&] { return ok(e, "track.new", {})["tracks"][0].get<std::uint64_t>(); };
  const std::uint64_t first = made();
  ASSERT_TRUE(e.undo());
  // Back at the saved state: the counter that moved on is no change to save.
  EXPECT_FALSE(e.is_dirty());
  // The undo removed the first track but did not turn the id counter back, so the next id must be
  // higher.
  const std::uint64_t second = made();
  EXPECT_GT(second, first);
  ASSERT_TRUE(e.undo());
  ASSERT_TRUE(e.redo());
  ASSERT_TRUE(e.undo());
  // After undo, redo and undo the second track is gone again. Its id must stay used up, so neither
  // direction may restore an older counter.
  EXPECT_GT(made(), second);
}

TEST(TrackNew, CountIsClampedAndRounded) {
  // Numbers are rounded with halves going up, 1.5 to 2 and 2.5 to 3, and kept within 1 to 128.
  // Text is not parsed, so "7" makes one track just as an array does, and infinity makes one
  // rather than 128.
  const std::pair<Value, std::size_t> cases[] = {
      {0, 1}, {-5, 1}, {0.4, 1}, {1.5, 2}, {2.5, 3}, {1000, 128}, {"7", 1}, {Value::array(), 1},
      {std::numeric_limits<double>::infinity(), 1}};
  for (const auto& [count, made] : cases) {
    Engine e = empty_with_master();
    EXPECT_EQ(ok(e, "track.new", {{"count", count}})["tracks"].size(), made) << count.dump();
  }
}

TEST(TrackNew, KindsFormatsTimebaseAndInstrument) {
  Engine e = empty_with_master();
  // Answers a reference into the engine's session, so what it refers to is read before the next
  // command runs.
  const auto first = [&](const Value& r) -> const zadoziv::track::Track& {
    return *e.session().track(ids::TrackId(r["tracks"][0].get<std::uint64_t>()));
  };
  // The kind is accepted as the long name "Aux Input" and as the short "aux".
  EXPECT_EQ(first(ok(e, "track.new", {{"kind", "Aux Input"}})).kind, TrackKind::Aux);
  EXPECT_EQ(first(ok(e, "track.new", {{"kind", "aux"}})).format, mixer::ChannelFormat::Kind::Stereo);
  EXPECT_EQ(first(ok(e, "track.new", {{"format", "5.1"}})).format, mixer::ChannelFormat::Kind::Surround51);
  EXPECT_EQ(first(ok(e, "track.new", {{"format", "stereo"}})).format, mixer::ChannelFormat::Kind::Stereo);
  const auto& inst = first(ok(e, "track.new", {{"kind", "instrument"}}));
  ASSERT_TRUE(inst.instrument);
  EXPECT_EQ(inst.instrument->plugin, "subtractive_synth");
  EXPECT_EQ(inst.instrument->preset, "<factory default>");
  // An instrument name that is not known is stored as given instead of being refused.
  EXPECT_EQ(first(ok(e, "track.new", {{"kind", "instrument"}, {"instrument", "no such"}})).instrument->plugin,
            "no such");
  // The kind defaults to audio, and there the instrument parameter has no effect.
  EXPECT_FALSE(first(ok(e, "track.new", {{"instrument", "sampler"}})).instrument);
  // The text must be lower case: "Ticks" leaves even a MIDI track off ticks. A timebase that is no
  // text, like the 1 below, still gives a MIDI track ticks.
  EXPECT_FALSE(first(ok(e, "track.new", {{"kind", "midi"}, {"timebase", "Ticks"}})).ticks_timebase);
  EXPECT_TRUE(first(ok(e, "track.new", {{"timebase", "ticks"}})).ticks_timebase);
  EXPECT_TRUE(first(ok(e, "track.new", {{"kind", "midi"}, {"timebase", 1}})).ticks_timebase);

  refused(e, "track.new", {{"kind", "bus"}}, "unknown kind `bus`");
  // With both parameters wrong the kind is reported, so it is checked before the format.
  refused(e, "track.new", {{"kind", "bus"}, {"format", "hexaphonic"}}, "unknown kind `bus`");
  refused(e, "track.new", {{"format", "hexaphonic"}}, "unknown format `hexaphonic`");
}

TEST(TrackNew, FolderBuses) {
  session::Session s = session::Session::make("F", 48000);
  (void)s.add_bus("Drums Bus", mixer::ChannelFormat::Kind::Stereo);
  Engine e = engine(std::move(s));
  // Makes the folder, finds the bus it listens to and answers "track -> bus", so that one string
  // shows both names after they were made unique.
  const auto bus_of = [&](const Value& r) {
    const auto& t = *e.session().track(ids::TrackId(r["tracks"][0].get<std::uint64_t>()));
    const auto bus = cmd::track::folder_bus(t);
    EXPECT_TRUE(bus);
    for (const auto& b : e.session().busses)
      if (bus && b.id == *bus) return t.name + " -> " + b.name;
    return std::string("none");
  };
  // The track name "Drums" is free but "Drums Bus" is taken, so only the bus gets a number. For
  // the second folder the track becomes "Drums 1", and its bus is named after that, which is free
  // again.
  EXPECT_EQ(bus_of(ok(e, "track.new", {{"kind", "folder"}, {"name", "Drums"}})), "Drums -> Drums Bus 2");
  EXPECT_EQ(bus_of(ok(e, "track.new", {{"kind", "folder"}, {"name", "Drums"}})), "Drums 1 -> Drums 1 Bus");
  EXPECT_EQ(bus_of(ok(e, "track.new", {{"kind", "folder"}})), "Folder 1 -> Folder 1 Bus");

  // A bus differing only in letter case is reused, not duplicated.
  session::Session s2 = session::Session::make("F", 48000);
  (void)s2.add_bus("drums bus", mixer::ChannelFormat::Kind::Stereo);
  Engine e2 = engine(std::move(s2));
  ok(e2, "track.new", {{"kind", "folder"}, {"name", "Drums"}});
  ASSERT_EQ(e2.session().busses.size(), 1u);
  EXPECT_EQ(e2.session().tracks[0]->mixer.input, mixer::Route::bus(e2.session().busses[0].id));
}

TEST(TrackNew, ClickTrack) {
  Engine e = empty_with_master();
  e.execute("track.new", Value::object()).value();
  // A copy, taken after track.new has selected its track, to show that making click tracks leaves
  // the selection alone.
  const auto selection = e.session().edit.selected_tracks;
  EXPECT_TRUE(ok(e, "track.create_click").contains("track"));
  ok(e, "track.create_click");
  EXPECT_EQ(names(e), (std::vector<std::string>{"Audio 1", "Click", "Click 1", "Master 1"}));
  EXPECT_EQ(track_of(e, "Click").comments, "click");
  EXPECT_EQ(track_of(e, "Click 1").comments, "click");
  EXPECT_EQ(track_of(e, "Click").kind, TrackKind::Aux);
  EXPECT_TRUE(e.session().edit.click);
  EXPECT_EQ(e.session().edit.selected_tracks, selection);
  // One undo step takes the track and the click switch back.
  e.undo();
  // Audio 1, the first Click and Master 1 remain.
  EXPECT_EQ(names(e).size(), 3u);
}

TEST(TrackFlags, ValueKeysAndToggles) {
  Engine e = engine();
  const Value gk = Value::array({"Gtr", "Kick"});
  // The answer lists the tracks in the order asked for, Gtr before Kick, although Kick stands
  // first in the session.
  EXPECT_EQ(ok(e, "track.hide", {{"tracks", gk}, {"value", true}}),
            (Value{{"tracks", Value::array({id_of(e, "Gtr").value, id_of(e, "Kick").value})}, {"value", true}}));
  EXPECT_TRUE(track_of(e, "Kick").hidden);
  // "inactive" is looked at first, whichever the command.
  ok(e, "track.hide", {{"tracks", gk}, {"inactive", false}, {"hidden", true}});
  EXPECT_FALSE(track_of(e, "Kick").hidden);
  // The key need not match the command: without "inactive", the value under "hidden" is used. No
  // track is named, so the selected Gtr is the one changed.
  ok(e, "track.make_inactive", {{"hidden", true}});
  EXPECT_TRUE(track_of(e, "Gtr").inactive);
  // A value that is no boolean toggles.
  EXPECT_FALSE(track_of(e, "Gtr").ticks_timebase);
  // Text such as "yes" is not read as true; the flag is on afterwards only because it was off
  // before.
  ok(e, "track.timebase", {{"ticks", "yes"}});
  EXPECT_TRUE(track_of(e, "Gtr").ticks_timebase);
  // One of two frozen: both freeze; again: both thaw.
  ok(e, "track.freeze", {{"track", "Kick"}});
  EXPECT_EQ(ok(e, "track.freeze", {{"tracks", gk}})["value"], true);
  EXPECT_TRUE(track_of(e, "Gtr").frozen && track_of(e, "Kick").frozen);
  EXPECT_EQ(ok(e, "track.freeze", {{"tracks", gk}})["value"], false);
  EXPECT_FALSE(track_of(e, "Gtr").frozen || track_of(e, "Kick").frozen);
  ok(e, "track.pin");
  EXPECT_TRUE(track_of(e, "Gtr").pinned);

  // One unknown name refuses the whole command, so Gtr must not be pinned or unpinned on the way.
  refused(e, "track.pin", {{"tracks", Value::array({"Gtr", "Nope"})}}, "unknown track \"Nope\"");
  session::Session none = track_session();
  // Takes away the selection that commands fall back on when no track is named.
  none.edit.selected_tracks.clear();
  Engine bare = engine(std::move(none));
  const testing::EngineMirror before = testing::mirror(bare);
  // This refusal comes from the availability check and has a different wording from a parameter
  // error, so the refused helper does not fit. The mirror taken before stands in for its
  // comparison.
  EXPECT_EQ(bare.execute("track.hide", Value::object()).error().to_string(),
            "`track.hide` is not available: nothing is selected");
  testing::expect_kept(before, testing::mirror(bare));
}

TEST(TrackSimple, RecordInputScrollIndicatorsElastic) {
  Engine e = engine();
  // No track in the fixture is armed, and that counts as success with zero tracks rather than an
  // error.
  EXPECT_EQ(ok(e, "track.set_record_to_input_only"), (Value{{"tracks", 0}}));
  session::Session s = track_session();
  track_mut(s, "Kick").mixer.record_arm = true;
  track_mut(s, "Gtr").mixer.record_arm = true;
  // Gtr monitors its input already, yet it is still counted: the answer is the number of armed
  // tracks, not of changed ones.
  track_mut(s, "Gtr").mixer.input_monitor = true;
  Engine armed = engine(std::move(s));
  EXPECT_EQ(ok(armed, "track.set_record_to_input_only"), (Value{{"tracks", 2}}));
  EXPECT_TRUE(track_of(armed, "Kick").mixer.input_monitor);
  EXPECT_FALSE(track_of(armed, "Shaker").mixer.input_monitor);

  // Scrolling selects the track and leaves no undo step.
  const std::size_t steps = e.undo_history().size();
  EXPECT_EQ(ok(e, "track.scroll_to", {{"track", "Kick"}}), (Value{{"track", id_of(e, "Kick").value}}));
  EXPECT_EQ(e.session().edit.selected_tracks, std::vector<ids::TrackId>{id_of(e, "Kick")});
  EXPECT_EQ(e.undo_history().size(), steps);
  refused(e, "track.scroll_to", {{"track", "Vox"}}, "no track named `Vox`");
  refused(e, "track.scroll_to", Value::object(), "`track` required");

  EXPECT_EQ(ok(e, "track.clear_clip_indicators"), (Value{{"cleared", true}}));
  EXPECT_EQ(e.requests().back(), PlayerRequest::of(PlayerRequest::Code::ClearMeters));

  // Scrolling above selected Kick, so these calls without a track act on Kick and no longer on
  // Gtr. "None" is kept as ordinary text and an empty text is accepted too; only leaving the key
  // out clears the setting.
  EXPECT_EQ(ok(e, "track.elastic", {{"algorithm", "None"}}), (Value{{"algorithm", "None"}}));
  EXPECT_EQ(track_of(e, "Kick").elastic, "None");
  EXPECT_EQ(ok(e, "track.elastic", {{"algorithm", ""}})["algorithm"], "");
  EXPECT_EQ(ok(e, "track.elastic", Value::object()), (Value{{"algorithm", nullptr}}));
  EXPECT_FALSE(track_of(e, "Kick").elastic);
}

TEST(TrackNames, RenameAndFolderBuses) {
  Engine e = engine();
  // A track's own name does not count as taken, so renaming it to itself succeeds.
  EXPECT_EQ(ok(e, "track.rename", {{"track", "Gtr"}, {"name", "Gtr"}}), (Value{{"name", "Gtr"}}));
  EXPECT_EQ(ok(e, "track.rename", {{"track", "Gtr"}, {"name", "  Lead  "}}), (Value{{"name", "Lead"}}));
  const std::string long_name(70, 'x');
  // 70 characters are cut to 64, and the answer is the name as stored.
  EXPECT_EQ(ok(e, "track.rename", {{"track", "Lead"}, {"name", long_name}})["name"], std::string(64, 'x'));
  // A name that cuts to an existing one clashes instead of making two equal names.
  refused(e, "track.rename", {{"track", "Kick"}, {"name", std::string(64, 'x') + "yz"}},
          fmt::format("a track named `{}` already exists", std::string(64, 'x')));
  refused(e, "track.rename", {{"track", "Kick"}, {"name", "Keys"}}, "a track named `Keys` already exists");
  // The name is trimmed before it is tested, so blanks alone are treated like a missing name.
  refused(e, "track.rename", {{"track", "Kick"}, {"name", "   "}}, "`name` required");
  refused(e, "track.rename", {{"track", "Kick"}, {"name", 5}}, "`name` required");
  refused(e, "track.rename", {{"name", "X"}}, "`track` required");
  refused(e, "track.rename", {{"track", 99999}, {"name", "X"}}, "no track with id 99999");

  // A folder's bus follows its name, made unique against the other buses only.
  ok(e, "track.rename", {{"track", "Drums"}, {"name", "Beats"}});
  EXPECT_EQ(e.session().bus_by_name("Beats Bus")->id, *cmd::track::folder_bus(track_of(e, "Beats")));
  ok(e, "track.rename", {{"track", "Beats"}, {"name", "Beats"}});
  // Renaming to the same name must leave the bus alone. If the folder's own bus counted as taken,
  // it would become "Beats Bus 2" here.
  EXPECT_EQ(e.session().busses[0].name, "Beats Bus");
}

TEST(TrackNames, FolderBusClash) {
  session::Session s = track_session();
  (void)s.add_bus("Beats Bus", mixer::ChannelFormat::Kind::Stereo);
  Engine e = engine(std::move(s));
  ok(e, "track.rename", {{"track", "Drums"}, {"name", "Beats"}});
  // The fixture made the folder's bus first, so it is at index 0. The added bus keeps "Beats Bus"
  // and the folder's bus gets the number.
  EXPECT_EQ(e.session().busses[0].name, "Beats Bus 2");
}

TEST(TrackLooks, CommentsColoursHeightsViews) {
  Engine e = engine();
  ok(e, "track.comments", {{"track", "Gtr"}, {"comments", "  take 3 "}});
  // Unlike names, comments keep their outer spaces.
  EXPECT_EQ(track_of(e, "Gtr").comments, "  take 3 ");
  // Leaving the text out empties the comments instead of being refused.
  EXPECT_EQ(ok(e, "track.comments", {{"track", "Gtr"}}), Value::object());
  EXPECT_EQ(track_of(e, "Gtr").comments, "");

  // A palette index is answered as the colour it picks, not as the index.
  EXPECT_EQ(ok(e, "track.color", {{"color", 17}}), (Value{{"color", Value::array({0x5E, 0xAA, 0xD6})}}));
  // Each part is held within 0 to 255, so 300 becomes 255 and -5 becomes 0. A part with a fraction
  // counts as 0 and is not rounded.
  EXPECT_EQ(ok(e, "track.color", {{"color", Value::array({300, -5, 128.5})}}),
            (Value{{"color", Value::array({255, 0, 0})}}));
  EXPECT_EQ(track_of(e, "Gtr").color, (zadoziv::track::Color{255, 0, 0}));
  for (const Value& bad : {Value::array({10, 20}), Value("red"), Value(-1), Value(1.5), Value()})
    refused(e, "track.color", {{"color", bad}}, "`color` must be [r,g,b] or a palette index");

  // A number that matches a preset is answered by the preset's name, as 88 is by Medium, while 100
  // stays custom. Numbers below or above the range take the smallest or largest preset, NaN takes
  // the smallest, and preset names may be in any case.
  const std::pair<Value, Value> heights[] = {
      {100, {{"Custom", 100}}}, {88, "Medium"}, {5, "Micro"}, {1000, "Extreme"}, {"LARGE", "Large"},
      {131.6, "Large"}, {std::nan(""), "Micro"}};
  for (const auto& [in, out] : heights)
    EXPECT_EQ(ok(e, "track.height", {{"height", in}}), (Value{{"height", out}})) << in.dump();
  refused(e, "track.height", {{"height", "fit"}}, "unknown height");
  refused(e, "track.height", Value::object(), "unknown height");

  ok(e, "track.height", {{"height", 100}});
  // From a custom height the step goes to the next preset above it: 100 lies past Medium's 88, so
  // the result is Large.
  EXPECT_EQ(ok(e, "track.height_up"), (Value{{"changed", 1}}));
  EXPECT_EQ(track_of(e, "Gtr").height, zadoziv::track::TrackHeight::Kind::Large);
  ok(e, "track.height", {{"height", "extreme"}});
  const std::size_t steps = e.undo_history().size();
  EXPECT_EQ(ok(e, "track.height_up"), (Value{{"changed", 0}}));
  EXPECT_EQ(e.undo_history().size(), steps);  // nothing changed, nothing taken
  // A track listed twice is stepped twice and counted twice, which takes Gtr from Extreme down to
  // Large.
  EXPECT_EQ(ok(e, "track.height_down", {{"tracks", Value::array({"Gtr", "Gtr"})}}), (Value{{"changed", 2}}));
  EXPECT_EQ(track_of(e, "Gtr").height, zadoziv::track::TrackHeight::Kind::Large);
  ok(e, "track.height", {{"height", "micro"}});
  EXPECT_EQ(ok(e, "track.height_down"), (Value{{"changed", 0}}));

  // An accepted view is answered exactly as given, so " Volume" keeps its space and capital. That
  // is no general tolerance of case, as the refusal of "Waveform" below shows.
  for (std::string_view v : {"volume", "waveform", " Volume", "plugin:a:gain", "playlists"})
    EXPECT_EQ(ok(e, "track.view", {{"view", v}}), (Value{{"view", v}}));
  // Holds the view set by the loop's last round.
  EXPECT_EQ(track_of(e, "Gtr").view, "playlists");
  refused(e, "track.view", {{"view", "Waveform"}}, "unknown view `Waveform`");
  refused(e, "track.view", {{"view", 3}}, "`view` required");
}

TEST(TrackOrder, MoveRootsAndPlaceUnder) {
  Engine e = engine();
  const std::vector<std::string> start = names(e);
  // The target index is held within the list, so -3 means the first place and 9999 below means the
  // last.
  ok(e, "track.move", {{"track", "Gtr"}, {"to", -3}});
  EXPECT_EQ(names(e).front(), "Gtr");
  ok(e, "track.move", {{"track", "Gtr"}, {"to", 9999}});
  EXPECT_EQ(names(e).back(), "Gtr");
  // 1.5 is rounded up to index 2.
  ok(e, "track.move", {{"track", "Master"}, {"to", 1.5}});
  EXPECT_EQ(names(e)[2], "Master");
  // A target that is no number counts as 0, so the track goes to the front instead of the command
  // being refused.
  ok(e, "track.move", {{"track", "Gtr"}, {"to", "x"}});
  EXPECT_EQ(names(e).front(), "Gtr");
  refused(e, "track.move", {{"to", 1}}, "`track` required");

  Engine f = engine();
  const session::Session& s = f.session();
  const auto id = [&](std::string_view n) { return id_of(f, n); };
  const std::vector<ids::TrackId> list{id("Drums"), id("Shaker"), id("Gtr"), id("Perc")};
  // Tracks with a folder above them in the same list are dropped, at whatever depth: Shaker goes
  // because of Perc and Drums, and Perc because of Drums. In the pair below no folder of Shaker's
  // is listed, so it stays.
  EXPECT_EQ(cmd::track::root_tracks(s, list), (std::vector<ids::TrackId>{id("Drums"), id("Gtr")}));
  const std::vector<ids::TrackId> pair{id("Shaker"), id("Gtr")};
  EXPECT_EQ(cmd::track::root_tracks(s, pair), pair);

  // The Perc block (folder and content) goes below Verb's (empty) contents; only the
  // order changes.
  session::Session copy = s;
  // Works on a copy, so the session in f keeps its order for the second placement and for the id
  // lookups.
  cmd::track::place_under(copy, id("Verb"), std::vector<ids::TrackId>{id("Perc")});
  std::vector<std::string> order;
  for (const auto& t : copy.tracks) order.push_back(t->name);
  EXPECT_EQ(order, (std::vector<std::string>{"Drums", "Kick", "Gtr", "Verb", "Perc", "Shaker", "VCA 1", "Keys",
                                             "Master"}));
  // Perc now stands outside the run of tracks under Drums but still names Drums as its folder, so
  // a caller that wants a new parent has to set it separately.
  EXPECT_EQ(copy.track(id("Perc"))->folder, id("Drums"));
  // Below a folder's existing contents.
  session::Session copy2 = s;
  // The contents of Drums end with Shaker, which is nested inside Perc, so Keys lands after Shaker
  // and not right below the Drums row.
  cmd::track::place_under(copy2, id("Drums"), std::vector<ids::TrackId>{id("Keys")});
  order.clear();
  for (const auto& t : copy2.tracks) order.push_back(t->name);
  EXPECT_EQ(order, (std::vector<std::string>{"Drums", "Kick", "Perc", "Shaker", "Keys", "Gtr", "Verb", "VCA 1",
                                             "Master"}));
  (void)start;
}

}  // namespace
}  // namespace zadoziv::track_test
