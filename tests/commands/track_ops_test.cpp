// The further track commands through Engine::execute: object or bed, aux inputs turned
// into routing folders, MIDI extraction, real-time property baking, bypass and send
// muting by slot group and category, and the target and recent playlists. Every refusal
// keeps the session, pool, dirty state, histories and requests as they were.

#include "dsp/plugins/builtins.hpp"
#include "track_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zadoziv::track_test::more_cmds {
namespace {

using zadoziv::track::TrackKind;

// Builds the key of a per-track setting, which lives in the session's edit values and not in the
// track. For id 7, key("rtp", 7) gives "rtp.7"; families with several properties get a further
// suffix from the caller, as in "rtp.7.velocity".
std::string key(std::string_view family, ids::TrackId t) { return fmt::format("{}.{}", family, t.value); }

// Takes the clip id from the session's own counter, so the clip must go into that same session to
// keep ids unique. The notes are stored in the order given.
clip::Clip midi_clip(session::Session& s, std::string name, std::int64_t start, std::vector<sequence::Note> notes) {
  sequence::Sequence seq;
  seq.notes = std::move(notes);
  return clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), name, start, 48000, seq);
}

// The argument order is start, length, pitch, velocity. Fields are set by name, and those not
// listed keep their defaults.
sequence::Note note(std::int64_t start, std::int64_t length, std::uint8_t pitch, std::uint8_t velocity) {
  sequence::Note n;
  n.start = start;
  n.length = length;
  n.pitch = pitch;
  n.velocity = velocity;
  return n;
}

// The fixture with two MIDI clips (and an audio clip) on "Keys".
session::Session keys_session() {
  session::Session s = track_session();
  const ids::SourceId src = s.sources->front().id;
  auto& keys = track_mut(s, "Keys");
  // The note values are picked for the baking tests: velocities 120 and 1 sit near the ends of the
  // range, length 3 halves to a fraction, and start 240 is less than the delay applied later.
  // There are three notes in total.
  keys.playlists[0].clips = {midi_clip(s, "m0", 0, {note(240, 3, 60, 120)}),
                             midi_clip(s, "m1", 96000, {note(0, 960, 64, 90), note(480, 10, 67, 1)})};
  // The audio clip begins as a copy of the first MIDI clip, so it needs its own id, start and
  // content. It stands last, which keeps the MIDI clips at indices 0 and 1.
  clip::Clip audio = keys.playlists[0].clips[0];
  audio.id = ids::ClipId(*ids::allocate(s.next_id));
  audio.start = 200000;
  audio.content = clip::AudioContent{src, 0};
  keys.playlists[0].clips.push_back(audio);
  return s;
}

// --- Object or bed ------------------------------------------------------------------

TEST(TrackObject, TogglesEachTrackOnItsOwnOrSetsTheGivenState) {
  Engine e = engine();
  const auto gtr = id_of(e, "Gtr"), kick = id_of(e, "Kick");
  // Gtr starts as an object, Kick on the bed: toggling swaps both.
  EXPECT_EQ(ok(e, "track.object", {{"tracks", {gtr.value, kick.value}}}),
            Value::parse(fmt::format(R"({{"tracks":[{{"object":false,"track":{}}},{{"object":true,"track":{}}}]}})",
                                     gtr.value, kick.value)));
  // The reply alone would not prove the change, so the stored flags are read back as well.
  EXPECT_FALSE(e.session().edit.flag(key("object", gtr)));
  EXPECT_TRUE(e.session().edit.flag(key("object", kick)));
  // A list with a repeat toggles twice; a value that is no boolean toggles too.
  EXPECT_EQ(ok(e, "track.object", {{"tracks", {kick.value, kick.value}}, {"object", "yes"}})["tracks"][1]["object"],
            true);
  // The two tracks differ at this point: Gtr is off, while Kick went from on to off and back to on
  // through the repeat. An explicit false has to bring both to the same state instead of flipping
  // them.
  ok(e, "track.object", {{"tracks", {gtr.value, kick.value}}, {"object", false}});
  EXPECT_FALSE(e.session().edit.flag(key("object", gtr)));
  EXPECT_FALSE(e.session().edit.flag(key("object", kick)));
  const Engine fresh = engine();
  // Object routing is kept in the edit flags only, so each strip must still equal the one in an
  // untouched engine. The lookup by id works because both engines are built from the same fixture.
  for (const auto& t : e.session().tracks) EXPECT_EQ(t->mixer, fresh.session().track(t->id)->mixer) << t->name;
  refused(e, "track.object", {{"tracks", {"nope"}}}, "unknown track \"nope\"");
}

// --- Aux to routing folder ------------------------------------------------------------

TEST(TrackConvertAux, AdoptsTheTracksFeedingItsInputBus) {
  // Membership is decided by comparing routes: a track whose output equals the aux's input bus is
  // adopted. Here that is Gtr, which stood outside any folder, and Shaker, which has to change
  // folders.
  session::Session s = track_session();
  const mixer::Route verb_bus = track_mut(s, "Verb").mixer.input;
  track_mut(s, "Gtr").mixer.output = verb_bus;
  track_mut(s, "Shaker").mixer.output = verb_bus;  // leaves the Perc folder
  Engine e = engine(std::move(s));
  const auto verb = id_of(e, "Verb");
  // A copy, not a reference, because the strip has to be compared with its state before the
  // conversion.
  const mixer::Mixer strip = track_of(e, "Verb").mixer;
  EXPECT_EQ(ok(e, "track.convert_aux_to_folder", {{"track", "Verb"}}),
            Value::parse(fmt::format(R"({{"converted":[{{"members":2,"track":{}}}]}})", verb.value)));
  const auto& folder = track_of(e, "Verb");
  EXPECT_EQ(folder.kind, TrackKind::Folder);
  EXPECT_TRUE(folder.folder_open);
  EXPECT_EQ(folder.mixer, strip) << "the strip, input included, is unchanged";
  EXPECT_EQ(track_of(e, "Gtr").folder, verb);
  EXPECT_EQ(track_of(e, "Shaker").folder, verb);
  EXPECT_EQ(track_of(e, "Shaker").mixer.output, verb_bus) << "routes stay";
  EXPECT_EQ(track_of(e, "Kick").folder, id_of(e, "Drums"));
  // The members stand in one run right after the folder.
  EXPECT_EQ(names(e), (std::vector<std::string>{"Drums", "Kick", "Perc", "Verb", "Shaker", "Gtr", "VCA 1", "Keys",
                                                "Master"}));
  expect_sound(e.session());
  // Converted once, it is no aux any more.
  refused(e, "track.convert_aux_to_folder", {{"track", "Verb"}}, "select one or more aux input tracks");
}

// The nesting is Drums, then Perc, then Verb. If Verb adopted Drums because of its route, the
// three would form a folder cycle, so Drums must stay out although it feeds the bus.
TEST(TrackConvertAux, NeverAdoptsAFolderThatEnclosesIt) {
  session::Session s = track_session();
  const mixer::Route verb_bus = track_mut(s, "Verb").mixer.input;
  // Verb sits inside Perc inside Drums; Drums and Kick feed Verb's input bus.
  track_mut(s, "Verb").folder = track_mut(s, "Perc").id;
  track_mut(s, "Drums").mixer.output = verb_bus;
  // Kick is also inside Drums but does not enclose Verb, so it may be adopted. It shows that only
  // the ancestors are skipped, not every track of the outer folder.
  track_mut(s, "Kick").mixer.output = verb_bus;
  Engine e = engine(std::move(s));
  // Gtr is no aux, yet the command succeeds because one track in the list is. Only a list without
  // a single aux is refused, as the next test shows.
  const Value r = ok(e, "track.convert_aux_to_folder", {{"tracks", {"Verb", "Gtr"}}});
  EXPECT_EQ(r["converted"][0]["members"], 1);
  EXPECT_EQ(track_of(e, "Kick").folder, id_of(e, "Verb"));
  EXPECT_FALSE(track_of(e, "Drums").folder.has_value()) << "an enclosing folder is skipped";
  EXPECT_EQ(track_of(e, "Verb").folder, id_of(e, "Perc"));
  expect_sound(e.session());
}

TEST(TrackConvertAux, RefusesWithoutAnAux) {
  Engine e = engine();
  refused(e, "track.convert_aux_to_folder", {{"tracks", {"Gtr", "Kick"}}}, "select one or more aux input tracks");
  // Without a track argument the command falls back to the selection, which in the fixture is Gtr,
  // so the refusal is the same.
  refused(e, "track.convert_aux_to_folder", Value::object(), "select one or more aux input tracks");
  // An aux whose input is no bus is converted without members.
  session::Session s = track_session();
  track_mut(s, "Verb").mixer.input = mixer::Route::none();
  Engine f = engine(std::move(s));
  EXPECT_EQ(ok(f, "track.convert_aux_to_folder", {{"track", "Verb"}})["converted"][0]["members"], 0);
}

// --- MIDI extraction -----------------------------------------------------------------

TEST(TrackExtractMidi, CopiesTheMidiClipsToANewTrackRightBelow) {
  session::Session s = keys_session();
  const auto keys = track_mut(s, "Keys").id;
  track_mut(s, "Keys").color = {1, 2, 3};
  track_mut(s, "Keys").ticks_timebase = false;
  // These settings are keyed by track id, so copying clips and track fields would not carry them
  // over. They have to be written again under the new track's id.
  s.edit.values[key("rtp", keys) + ".velocity"] = 12.0;
  s.edit.values[key("midi.offset", keys)] = -30.0;
  Engine e = engine(std::move(s));
  const Value r = ok(e, "track.extract_midi", {{"track", "Keys"}});
  ASSERT_EQ(r["tracks"].size(), 1u);
  EXPECT_EQ(r["tracks"][0]["from"], keys.value);
  // The source has three clips; the audio clip is left out, hence 2.
  EXPECT_EQ(r["tracks"][0]["clips"], 2);
  const ids::TrackId made{r["tracks"][0]["track"].get<std::uint64_t>()};
  EXPECT_EQ(names(e), (std::vector<std::string>{"Drums", "Kick", "Perc", "Shaker", "Gtr", "Verb", "VCA 1", "Keys",
                                                "Keys MIDI", "Master"}));
  const auto& t = track_of(e, "Keys MIDI");
  EXPECT_EQ(t.id, made);
  EXPECT_EQ(t.kind, TrackKind::Midi);
  EXPECT_EQ(t.color, (zadoziv::track::Color{1, 2, 3}));
  EXPECT_FALSE(t.ticks_timebase);
  const auto& src = track_of(e, "Keys").playlists[0].clips;
  const auto& got = t.active()->clips;
  ASSERT_EQ(got.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(got[i].id, src[i].id) << "a new id";
    // Putting the source id into a copy lets one comparison cover the rest of the clip, so nothing
    // but the id may differ.
    clip::Clip same = got[i];
    same.id = src[i].id;
    EXPECT_EQ(same, src[i]);
  }
  // The id-keyed settings of the source go with the copies.
  EXPECT_EQ(e.session().edit.values.at(key("rtp", made) + ".velocity"), 12.0);
  EXPECT_EQ(e.session().edit.values.at(key("midi.offset", made)), -30.0);
  // Again: a second track with another unique name.
  ok(e, "track.extract_midi", {{"track", "Keys"}});
  // Index 8 is the place right below Keys at index 7. The second extraction goes in there and
  // pushes the first "Keys MIDI" down to index 9.
  EXPECT_EQ(names(e)[8], "Keys MIDI 1");
  expect_sound(e.session());
}

TEST(TrackExtractMidi, SourceBelowTheMasterAndRefusals) {
  session::Session s = keys_session();
  // Keys moves below Master, with Gtr after it.
  const auto take = [&](std::string_view name) {
    const std::size_t i = *s.track_index(track_mut(s, name).id);
    auto t = std::move(s.tracks[i]);
    s.tracks.erase(s.tracks.begin() + static_cast<std::ptrdiff_t>(i));
    return t;
  };
  auto keys = take("Keys");
  auto gtr = take("Gtr");
  s.tracks.push_back(std::move(keys));
  s.tracks.push_back(std::move(gtr));
  Engine e = engine(std::move(s));
  ok(e, "track.extract_midi", {{"tracks", {"Keys", "Gtr"}}});
  // The new track follows its source even behind Master, and it lands between Keys and Gtr instead
  // of at the end. Gtr, which is no MIDI or instrument track, is passed over without refusing the
  // command.
  const auto n = names(e);
  EXPECT_EQ(std::vector<std::string>(n.end() - 3, n.end()), (std::vector<std::string>{"Keys", "Keys MIDI", "Gtr"}));

  Engine f = engine(keys_session());
  refused(f, "track.extract_midi", {{"tracks", {"Gtr", "Verb"}}}, "select a MIDI or instrument track");
  // A MIDI track whose active playlist names none gets a track without clips.
  session::Session g = keys_session();
  // Playlist 7 does not exist on Keys. That is no reason to refuse: the track itself qualifies, so
  // a new track is still made.
  track_mut(g, "Keys").active_playlist = 7;
  Engine h = engine(std::move(g));
  EXPECT_EQ(ok(h, "track.extract_midi", {{"track", "Keys"}})["tracks"][0]["clips"], 0);
}

// --- Baking real-time properties -----------------------------------------------------

TEST(TrackWriteRtp, BakesTheWorkedExampleAndRemovesTheKeys) {
  session::Session s = keys_session();
  const auto keys = track_mut(s, "Keys").id;
  // Gtr already carries a real-time velocity from the fixture. It is not named in the command, so
  // it shows that only the named track is reset.
  const auto gtr = track_mut(s, "Gtr").id;
  // Velocity is an offset: 120 + 10 = 130 is held at 127, while 90 becomes 100 and 1 becomes 11.
  s.edit.values[key("rtp", keys) + ".velocity"] = 10.0;
  // Duration is a percentage of the note length, so 50 turns 960 into 480 and 10 into 5.
  s.edit.values[key("rtp", keys) + ".duration"] = 50.0;
  s.edit.values[key("rtp", keys) + ".delay"] = -480.0;
  s.edit.values[key("rtp", keys) + ".transpose"] = 200.0;
  Engine e = engine(std::move(s));
  // The count covers the notes of both MIDI clips, 1 + 2; the audio clip adds nothing.
  EXPECT_EQ(ok(e, "track.write_midi_rtp", {{"track", "Keys"}}), (Value{{"notes", 3}}));
  const auto& clips = track_of(e, "Keys").playlists[0].clips;
  const auto& first = std::get<clip::MidiContent>(clips[0].content).sequence->notes;
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].start, 0);     // 240 - 480, raised to 0
  EXPECT_EQ(first[0].length, 2);    // 3 x 50% = 1.5, rounded half away
  EXPECT_EQ(first[0].velocity, 127);
  EXPECT_EQ(first[0].pitch, 127);   // a transpose of 200 bakes as 127
  const auto& second = std::get<clip::MidiContent>(clips[1].content).sequence->notes;
  // Both at tick 0 and pitch 127 now, so re-sorted by length.
  ASSERT_EQ(second.size(), 2u);
  // This was the later note of the clip: 480 - 480 = 0, its length 10 is halved to 5 and its
  // velocity 1 is raised to 11. With equal start and pitch the shorter note comes first, so it now
  // precedes the note that used to lead.
  EXPECT_EQ(second[0].start, 0);
  EXPECT_EQ(second[0].length, 5);
  EXPECT_EQ(second[0].velocity, 11);
  EXPECT_EQ(second[1].start, 0);
  EXPECT_EQ(second[1].length, 480);
  EXPECT_EQ(second[1].velocity, 100);
  // The prefix ends in a dot so that only this track's keys match. Without it, the keys of track
  // 12 would also match a search for track 1.
  for (const auto& [k, v] : e.session().edit.values) EXPECT_FALSE(k.starts_with(key("rtp", keys) + ".")) << k;
  EXPECT_EQ(e.session().edit.values.at(key("rtp", gtr) + ".velocity"), 10.0) << "other tracks keep theirs";
}

TEST(TrackWriteRtp, ClampsLargeDurationsAndSkipsAMissingPlaylist) {
  session::Session s = keys_session();
  const auto keys = track_mut(s, "Keys").id;
  // 5000 percent would stretch the first note from 3 to 150; the limit of 1000 gives 3 x 10 = 30.
  s.edit.values[key("rtp", keys) + ".duration"] = 5000.0;
  Engine e = engine(std::move(s));
  EXPECT_EQ(ok(e, "track.write_midi_rtp", {{"tracks", {"Keys", "Gtr"}}}), (Value{{"notes", 3}}));
  EXPECT_EQ(std::get<clip::MidiContent>(track_of(e, "Keys").playlists[0].clips[0].content).sequence->notes[0].length,
            30);  // 1000 percent at most

  session::Session g = keys_session();
  // With no playlist at index 3 there is nothing to bake into. Removing the keys anyway would lose
  // settings that never reached a note, so they have to survive.
  track_mut(g, "Keys").active_playlist = 3;
  const auto k = track_mut(g, "Keys").id;
  g.edit.values[key("rtp", k) + ".delay"] = 5.0;
  Engine h = engine(std::move(g));
  EXPECT_EQ(ok(h, "track.write_midi_rtp", {{"track", "Keys"}}), (Value{{"notes", 0}}));
  EXPECT_EQ(h.session().edit.values.at(key("rtp", k) + ".delay"), 5.0) << "a passed-over track keeps its keys";
  refused(h, "track.write_midi_rtp", {{"track", 999999}}, "no track with id 999999");
}

// --- Bypass and send muting ------------------------------------------------------------

const char* const kBypassRows[] = {"track.bypass_inserts_ae", "track.bypass_inserts_fj", "track.bypass_eq",
                                   "track.bypass_dynamics",   "track.bypass_reverb",     "track.bypass_delay",
                                   "track.bypass_modulation"};

TEST(TrackBypassWhere, TogglesTheCompressorsOfTwoTracks) {
  session::Session s = track_session();
  track_mut(s, "Gtr").mixer.inserts[3] = mixer::Insert::make("compressor");
  // One compressor starts active and the other bypassed. A toggle on such a mixed set bypasses all
  // of it instead of flipping each insert; only when all are bypassed does the next toggle switch
  // them back on.
  auto bypassed = mixer::Insert::make("compressor");
  bypassed.bypass = true;
  track_mut(s, "Kick").mixer.inserts[7] = bypassed;
  track_mut(s, "Kick").mixer.inserts[0] = mixer::Insert::make("clap:vendor.eq");  // hosted: no category
  Engine e = engine(std::move(s));
  const Value both = {{"tracks", {"Gtr", "Kick"}}};
  // The two compressors sit in slots 3 and 7, so a category row looks across both slot groups. The
  // count covers the matching inserts, including the one that was bypassed already.
  EXPECT_EQ(ok(e, "track.bypass_dynamics", both), (Value{{"bypass", true}, {"inserts", 2}}));
  EXPECT_TRUE(track_of(e, "Gtr").mixer.inserts[3]->bypass);
  EXPECT_FALSE(track_of(e, "Gtr").mixer.inserts[1]->bypass) << "gain is no dynamics processor";
  EXPECT_EQ(ok(e, "track.bypass_dynamics", both), (Value{{"bypass", false}, {"inserts", 2}}));
  EXPECT_FALSE(track_of(e, "Kick").mixer.inserts[7]->bypass);
  // A hosted EQ is not an EQ here; text or numbers toggle.
  EXPECT_EQ(ok(e, "track.bypass_eq", {{"tracks", {"Gtr", "Kick"}}, {"bypass", "true"}}),
            (Value{{"bypass", false}, {"inserts", 0}}));
  // The hosted insert was not chosen, so its state stays as it was. With nothing to act on, the
  // toggle reports false and a count of 0 instead of refusing.
  EXPECT_FALSE(track_of(e, "Kick").mixer.inserts[0]->bypass);
  // Slot groups, and a repeated track counted again.
  EXPECT_EQ(ok(e, "track.bypass_inserts_ae", {{"tracks", {"Gtr", "Gtr"}}, {"bypass", 1}}),
            (Value{{"bypass", true}, {"inserts", 4}}));
  // F-J are the slot indices 5 to 9, so only Kick's compressor in slot 7 counts and the hosted
  // insert in slot 0 does not.
  EXPECT_EQ(ok(e, "track.bypass_inserts_fj", {{"track", "Kick"}, {"bypass", true}}),
            (Value{{"bypass", true}, {"inserts", 1}}));
  // Gtr is valid, but one unknown name refuses the whole command, and all seven rows give the same
  // message.
  for (const char* row : kBypassRows)
    refused(e, row, {{"tracks", {"Gtr", "nope"}}}, "unknown track \"nope\"", "track.bypass_inserts");
}

TEST(TrackBypassWhere, EveryBuiltInIsChosenByItsOwnCategoryOnly) {
  // The category of every built-in processor, as the reference lists them.
  const std::pair<std::string_view, dsp::Category> kBuiltIns[] = {
      {"eq_1band", dsp::Category::Eq},           {"eq_7band", dsp::Category::Eq},
      {"compressor", dsp::Category::Dynamics},   {"expander_gate", dsp::Category::Dynamics},
      {"de_esser", dsp::Category::Dynamics},     {"maximizer", dsp::Category::Dynamics},
      {"channel_strip", dsp::Category::Dynamics}, {"room_reverb", dsp::Category::Reverb},
      {"plate_reverb", dsp::Category::Reverb},   {"mod_delay", dsp::Category::Delay},
      {"chorus", dsp::Category::Modulation},     {"flanger", dsp::Category::Modulation},
      {"phaser", dsp::Category::Modulation},     {"saturator", dsp::Category::Harmonic},
      {"lofi", dsp::Category::Harmonic},         {"rectifier", dsp::Category::Harmonic},
      {"pitch_shifter", dsp::Category::PitchShift}, {"time_shift", dsp::Category::Other},
      {"gain", dsp::Category::Other},            {"trim", dsp::Category::Other},
      {"invert", dsp::Category::Other},          {"dc_offset_removal", dsp::Category::Other},
      {"signal_generator", dsp::Category::Other}, {"dither", dsp::Category::Dither},
      {"subtractive_synth", dsp::Category::Instrument}, {"drum_synth", dsp::Category::Instrument},
      {"sampler", dsp::Category::Instrument},
  };
  // Guards the list above: a built-in added to or dropped from the program fails here until its
  // category is entered or removed.
  ASSERT_EQ(dsp::plugins::builtins().size(), std::size(kBuiltIns));
  // Only five categories have a row. Built-ins of the others, such as Harmonic or Dither, must
  // count 0 under every one of them.
  const std::pair<const char*, dsp::Category> kRows[] = {{"track.bypass_eq", dsp::Category::Eq},
                                                         {"track.bypass_dynamics", dsp::Category::Dynamics},
                                                         {"track.bypass_reverb", dsp::Category::Reverb},
                                                         {"track.bypass_delay", dsp::Category::Delay},
                                                         {"track.bypass_modulation", dsp::Category::Modulation}};
  for (const auto& [plugin, category] : kBuiltIns) {
    SCOPED_TRACE(std::string(plugin));
    const dsp::PluginInfo* info = dsp::plugin_info(plugin);
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, category);
    session::Session s = track_session();
    track_mut(s, "Gtr").mixer.inserts[1].reset();
    track_mut(s, "Gtr").mixer.inserts[6] = mixer::Insert::make(std::string(plugin));
    Engine e = engine(std::move(s));
    // For chorus the modulation row counts 1 and the other four count 0; for saturator all five
    // count 0.
    for (const auto& [row, wanted] : kRows)
      EXPECT_EQ(ok(e, row, {{"track", "Gtr"}, {"bypass", true}})["inserts"], category == wanted ? 1 : 0) << row;
  }
}

TEST(TrackMuteSendsWhere, MutesTheSendsInItsSlotRange) {
  session::Session s = track_session();
  auto& gtr = track_mut(s, "Gtr");
  // Both slots are copies of the send in slot A, taken before the mute is set on the second. One
  // therefore starts open and the other muted.
  mixer::SendSlot f = *gtr.mixer.sends[0], h = f;
  h.mute = true;
  gtr.mixer.sends[5] = f;
  gtr.mixer.sends[7] = h;
  Engine e = engine(std::move(s));
  // As with bypass, a mixed group is muted as a whole first, and the second toggle opens both
  // sends.
  EXPECT_EQ(ok(e, "track.mute_sends_fj", {{"track", "Gtr"}}), (Value{{"mute", true}, {"sends", 2}}));
  EXPECT_TRUE(track_of(e, "Gtr").mixer.sends[5]->mute);
  EXPECT_FALSE(track_of(e, "Gtr").mixer.sends[0]->mute) << "send A is outside F-J";
  EXPECT_EQ(ok(e, "track.mute_sends_fj", {{"track", "Gtr"}}), (Value{{"mute", false}, {"sends", 2}}));
  // Gtr's send A is the only one in this range and Kick has none, so the total is 1. The two sends
  // in F-J are not counted.
  EXPECT_EQ(ok(e, "track.mute_sends_ae", {{"tracks", {"Gtr", "Kick"}}, {"mute", true}}),
            (Value{{"mute", true}, {"sends", 1}}));
  EXPECT_EQ(ok(e, "track.mute_sends_ae", {{"track", "Kick"}}), (Value{{"mute", false}, {"sends", 0}}));
  // A number is looked up as an id and refused when no track has it. A boolean is neither id nor
  // name and gets its own message.
  refused(e, "track.mute_sends_ae", {{"track", 12345}}, "no track with id 12345", "track.mute_sends");
  refused(e, "track.mute_sends_fj", {{"track", true}}, "`track` must be a track id or name", "track.mute_sends");
}

// --- The trim and VCA rows run the trim handlers -------------------------------------

TEST(TrackTrimRows, RunThroughTheAssembledTable) {
  Engine e = engine();
  // The reply carries the level after single-precision storage: 3.1 has no exact float, and the
  // nearest one widened to double prints as 3.0999999046325684.
  EXPECT_EQ(ok(e, "track.trim_automation_write", {{"start", 0}, {"end", 1000}, {"db", 3.1}}),
            (Value{{"db", 3.0999999046325684}}));
  ASSERT_EQ(e.undo_history().size(), 1u);
  EXPECT_EQ(e.undo_history().back().label, "Write Trim Automation");
  // Depends on the write above: with no tracks named, both commands act on the selected track, so
  // there is trim to fold in.
  EXPECT_EQ(ok(e, "track.coalesce_trim"), (Value{{"tracks", 1}}));
  // The VCA has to be named here because the selection is Gtr, which the last line shows being
  // refused.
  EXPECT_EQ(ok(e, "track.coalesce_vca", {{"track", "VCA 1"}})["coalesced"][0]["vca"], id_of(e, "VCA 1").value);
  // A level given as text is not converted; it counts as missing.
  refused(e, "track.trim_automation_write", {{"start", 0}, {"end", 1000}, {"db", "3"}}, "`db` required");
  refused(e, "track.coalesce_vca", {{"track", "Gtr"}}, "select a VCA master");
}

// --- Target and recent playlists -------------------------------------------------------

TEST(TrackPlaylists, DesignateShowToggleToggle) {
  Engine e = engine();
  const auto gtr = id_of(e, "Gtr");
  // Looks the value up anew on each call, so it follows the commands run in between. A missing key
  // throws and so fails the test.
  const auto value = [&](std::string_view family) { return e.session().edit.values.at(key(family, gtr)); };
  EXPECT_EQ(ok(e, "track.designate_target_playlist", {{"index", 1}}),
            Value::parse(fmt::format(R"({{"tracks":[{{"target":1,"track":{}}}]}})", gtr.value)));
  // Designating only records the target. The shown playlist stays at 0 until the next command.
  EXPECT_EQ(track_of(e, "Gtr").active_playlist, 0u);
  EXPECT_EQ(ok(e, "track.show_target_playlist"), (Value{{"shown", 1}}));
  EXPECT_EQ(track_of(e, "Gtr").active_playlist, 1u);
  // Showing the target stores the playlist being left. Each toggle then swaps the two: active 1
  // with recent 0 becomes active 0 with recent 1, and a second toggle restores the first state.
  EXPECT_EQ(value("playlist.recent"), 0.0);
  EXPECT_EQ(ok(e, "track.toggle_recent_playlist"), (Value{{"toggled", 1}}));
  EXPECT_EQ(track_of(e, "Gtr").active_playlist, 0u);
  EXPECT_EQ(value("playlist.recent"), 1.0);
  EXPECT_EQ(ok(e, "track.toggle_recent_playlist"), (Value{{"toggled", 1}}));
  EXPECT_EQ(track_of(e, "Gtr").active_playlist, 1u);
  EXPECT_EQ(value("playlist.recent"), 0.0);
  // Showing the target that is already active changes nothing.
  const double recent = value("playlist.recent");
  EXPECT_EQ(ok(e, "track.show_target_playlist"), (Value{{"shown", 0}}));
  // If the recent entry were overwritten here it would become 1, the same as the active playlist,
  // and the next toggle would have nowhere to go back to.
  EXPECT_EQ(value("playlist.recent"), recent);
  EXPECT_EQ(value("playlist.target"), 1.0);
}

TEST(TrackPlaylists, DesignateRefusesAMissingPlaylistForEveryTrack) {
  Engine e = engine();
  refused(e, "track.designate_target_playlist", {{"tracks", {"Gtr", "Kick"}}, {"index", 1}}, "no such playlist");
  // Gtr has a playlist 1 and Kick has not. Gtr comes first in the list, so this shows that all
  // tracks are checked before any target is written.
  EXPECT_FALSE(e.session().edit.values.contains(key("playlist.target", id_of(e, "Gtr"))));
  // Anything but a non-negative integer designates the active playlist.
  for (const Value& index : {Value(-1), Value(1.0), Value("1"), Value(nullptr)}) {
    SCOPED_TRACE(index.dump());
    // 1.0 is the telling case: its value would be a valid index on Gtr, but it is stored as a
    // floating-point number, so the active playlist 0 is designated instead.
    EXPECT_EQ(ok(e, "track.designate_target_playlist", {{"track", "Gtr"}, {"index", index}})["tracks"][0]["target"],
              0);
  }
}

TEST(TrackPlaylists, StaleOrMissingIndicesArePassedOver) {
  session::Session s = track_session();
  const auto gtr = track_mut(s, "Gtr").id, kick = track_mut(s, "Kick").id;
  // Gtr has only two playlists, so index 5 points past them, and Kick has no target at all. Both
  // are skipped without an error and the count stays 0.
  s.edit.values[key("playlist.target", gtr)] = 5.0;  // a deleted playlist
  Engine e = engine(std::move(s));
  EXPECT_EQ(ok(e, "track.show_target_playlist", {{"tracks", {"Gtr", "Kick"}}}), (Value{{"shown", 0}}));
  EXPECT_EQ(ok(e, "track.toggle_recent_playlist", {{"tracks", {"Gtr", "Kick"}}}), (Value{{"toggled", 0}}));

  session::Session g = track_session();
  auto& t = track_mut(g, "Gtr");
  // Gives Gtr a third playlist, so that index 2 exists and index 3 does not.
  t.playlists.push_back(t.playlists[1]);
  t.playlists.back().name = "Gtr.03";
  // Stored indices are doubles and lose their fraction: 2.9 is read as 2. Rounding would give 3,
  // which does not exist, and the track would be skipped.
  g.edit.values[key("playlist.recent", gtr)] = 2.9;
  // A negative index is passed over like a missing one, so only Gtr is counted. The ids come from
  // the first session and fit this one because both are built from the same fixture.
  g.edit.values[key("playlist.recent", kick)] = -1.0;
  Engine h = engine(std::move(g));
  EXPECT_EQ(ok(h, "track.toggle_recent_playlist", {{"tracks", {"Gtr", "Kick"}}}), (Value{{"toggled", 1}}));
  EXPECT_EQ(track_of(h, "Gtr").active_playlist, 2u);
  refused(h, "track.toggle_recent_playlist", {{"tracks", Value::array({"x"})}}, "unknown track \"x\"");
}

}  // namespace
}  // namespace zadoziv::track_test::more_cmds
