// Score settings, layout and the two writers: the layout rules on small sessions, golden
// texts for the writers' edge cases, and random scores checked by xmllint, musicxml2ly
// and rsvg-convert where they are installed.

#include "files/score.hpp"

#include "model/session.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>

namespace zadoziv::score {
namespace {

using testing::have_tool;
using testing::run;
using testing::shell_quote;

// 120 bpm at 48000 Hz: one sixteenth is 6000 samples.
constexpr std::int64_t kSixteenth = 6000;

// The rate here has to stay 48000 Hz, because kSixteenth and so the clip positions in add_midi are
// worked out for it.
session::Session make_session() { return session::Session::make("Song", 48000); }

// The result is dereferenced unchecked, so the session must still be able to add a track. The id
// returned is what add_midi and layout take.
ids::TrackId add_track(session::Session& s, track::TrackKind kind, std::string_view name) {
  return *s.add_track(kind, mixer::ChannelFormat::Kind::Mono, name);
}

// A MIDI clip of the given notes ((start16, length16, pitch), clip-relative).
void add_midi(session::Session& s, ids::TrackId track, std::int64_t start16, std::int64_t length16,
              std::vector<std::array<std::int64_t, 3>> notes, bool muted = false) {
  // Clip bounds are in samples but notes are in ticks, 240 to the sixteenth, so a 4/4 bar of 16 is
  // 3840 ticks. A note {2, 20, 57} starts at tick 480 and lasts 4800, while a clip start of 4 is
  // sample 24000.
  sequence::Sequence seq;
  for (auto [a, l, p] : notes)
    seq.notes.push_back(sequence::Note{static_cast<std::uint8_t>(p), 100, 64, 0, a * 240, l * 240});
  // The clip id is drawn from the session's own next_id counter, so a test need not number its
  // clips.
  clip::Clip c = clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "c", start16 * kSixteenth,
                                  length16 * kSixteenth, std::move(seq));
  c.muted = muted;
  // The track must exist and have an active playlist, since both lookups are dereferenced without
  // a check.
  s.tracks[*s.track_index(track)].mut().active_mut()->clips.push_back(std::move(c));
}

// A rest is an Item with no pitches. Durations are in sixteenths, so rest(16) fills a 4/4 bar.
Item rest(std::uint32_t d) { return Item{{}, d, false, false}; }
// The two flags mark a tie to the next item and a tie from the previous one. The middle of a long
// note has both set.
Item chord(std::vector<std::uint8_t> p, std::uint32_t d, bool start = false, bool stop = false) {
  return Item{std::move(p), d, start, stop};
}

// --- settings ----------------------------------------------------------------------

TEST(ScoreSetup, ReadsDefaultsAndStoredValues) {
  session::Session s = make_session();
  // With nothing stored, the title falls back to the session name, the composer is empty, a system
  // has 4 bars and track names are shown.
  EXPECT_EQ(ScoreSetup::from_session(s), (ScoreSetup{"Song", "", 4, true}));

  struct Case {
    double stored;
    std::uint32_t read;
  };
  // Finite values lose their fraction and are held to 1 through 16, so 2.9 reads as 2 and 40 as
  // 16. NaN and infinity give the default of 4 instead; infinity is not clamped to 16.
  for (const Case& c : {Case{2.9, 2}, Case{40, 16}, Case{0, 1}, Case{-3, 1},
                        Case{std::numeric_limits<double>::quiet_NaN(), 4}, Case{INFINITY, 4}}) {
    s.edit.values["score.bars_per_system"] = c.stored;
    EXPECT_EQ(ScoreSetup::from_session(s).bars_per_system, c.read) << c.stored;
  }
}

TEST(ScoreSetup, StoreCleansTextsAndRoundTrips) {
  session::Session s = make_session();
  // Texts are kept as "key=value" entries in a set of flags. A new title is therefore a different
  // entry, and store has to remove the old one or two titles would stand side by side.
  s.edit.flags.insert("score.title=old");
  s.edit.flags.insert("score.composer=old");
  // The literal is split after \x7F because D is a hex digit and would be read as part of the
  // escape. U+0085 is a control character of two bytes in UTF-8, so removing it takes decoding and
  // not just a test of single bytes.
  ScoreSetup setup{"A\tB\nC\x7F" "D\u0085E", "", 0, false};
  setup.store(s);
  EXPECT_FALSE(s.edit.flag("score.title=old"));
  EXPECT_TRUE(s.edit.flag("score.title=ABCDE"));
  EXPECT_TRUE(s.edit.flag("score.composer="));
  EXPECT_TRUE(s.edit.flag("score.hide_names"));
  // The 0 bars of the setup are already raised to 1 when stored, not only when read back.
  EXPECT_EQ(s.edit.values.at("score.bars_per_system"), 1.0);
  EXPECT_EQ(ScoreSetup::from_session(s), (ScoreSetup{"ABCDE", "", 1, false}));

  std::string long_title;
  // The 300 characters take 450 bytes. A cut at 200 bytes would keep 66 pairs, one x and half of
  // the next two-byte character.
  for (int i = 0; i < 300; ++i) long_title += i % 2 ? "\u00E9" : "x";  // characters, not bytes
  ScoreSetup{long_title, "Me", 40, true}.store(s);
  const ScoreSetup back = ScoreSetup::from_session(s);
  EXPECT_EQ(back.title, long_title.substr(0, 300));  // 100 x "x\u00E9" = 200 characters, 300 bytes
  EXPECT_EQ(back.composer, "Me");
  EXPECT_EQ(back.bars_per_system, 16u);
  EXPECT_TRUE(back.show_track_names);
  // The setting is stored in the negative, as a flag that hides the names. Storing true must
  // therefore erase the flag that the first store left behind.
  EXPECT_FALSE(s.edit.flag("score.hide_names"));
}

// --- fill --------------------------------------------------------------------------

TEST(ScoreFill, Table) {
  // A frame is the start and length of a bar in sixteenths, followed by its beats and beat type.
  const Frame bar44{0, 16, 4, 4};
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    // A note is start, end and pitch, with the end exclusive and counted from the start of the
    // score: {10, 11, 60} lasts one sixteenth.
    std::vector<Note16> notes;
    std::vector<std::vector<Item>> measures;
  };
  // Notes with the same start form one chord, which lasts as long as its longest note but no
  // further than the next start. What does not fit one written value is split with the longest
  // value first: 5 is 4 + 1, 7 is 6 + 1, 10 is 8 + 2 and 20 is 16 + 4. Split chords are tied and
  // split rests are not. In the case of five sixteenths, the gap from 5 to 10 gives rests of 4 and
  // 1, as does the remainder from 11 to 16.
  const std::vector<Case> cases{
      {"no notes: one whole rest", {bar44}, {}, {{rest(16)}}},
      {"chord of a quarter and a half is a half",
       {bar44},
       {{0, 4, 60}, {0, 8, 64}},
       {{chord({60, 64}, 8), rest(8)}}},
      {"a chord is cut where the next starts",
       {bar44},
       {{0, 6, 60}, {4, 8, 62}},
       {{chord({60}, 4), chord({62}, 4), rest(8)}}},
      {"a whole note on beat three ties over the bar line",
       {bar44, {16, 16, 4, 4}},
       {{8, 24, 67}},
       {{rest(8), chord({67}, 8, true, false)}, {chord({67}, 8, false, true), rest(8)}}},
      {"five sixteenths: a quarter tied to a sixteenth; a gap of five: two rests",
       {bar44},
       {{0, 5, 60}, {10, 11, 60}},
       {{chord({60}, 4, true, false), chord({60}, 1, false, true), rest(4), rest(1), chord({60}, 1), rest(4),
         rest(1)}}},
      {"splits 7, 10 and 20",
       {{0, 7, 7, 16}, {7, 10, 5, 8}, {17, 20, 5, 4}},
       {},
       {{rest(6), rest(1)}, {rest(8), rest(2)}, {rest(16), rest(4)}}},
      {"a tie through a whole middle measure",
       {bar44, {16, 16, 4, 4}, {32, 16, 4, 4}},
       {{12, 36, 72}},
       {{rest(12), chord({72}, 4, true, false)},
        {chord({72}, 16, true, true)},
        {chord({72}, 4, false, true), rest(12)}}},
      {"duplicate pitches count once", {bar44}, {{0, 16, 60}, {0, 16, 60}}, {{chord({60}, 16)}}},
  };
  for (const Case& c : cases) {
    const std::vector<Measure> got = fill(c.frames, c.notes);
    // The sizes must agree before the loop, which uses one index for the measures got, the
    // measures expected and the frames.
    ASSERT_EQ(got.size(), c.measures.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].items, c.measures[i]) << c.what << " measure " << i;
      EXPECT_EQ(got[i].beats, c.frames[i].beats) << c.what;
      EXPECT_EQ(got[i].beat_type, c.frames[i].beat_type) << c.what;
    }
  }
}

// --- layout ------------------------------------------------------------------------

TEST(ScoreLayout, CollectsNotesOfMidiTracks) {
  session::Session s = make_session();
  // The audio track is there to be left out: four tracks give three parts.
  const ids::TrackId audio = add_track(s, track::TrackKind::Audio, "Audio");
  const ids::TrackId low = add_track(s, track::TrackKind::Midi, "Low");
  const ids::TrackId inst = add_track(s, track::TrackKind::Instrument, "Keys");
  const ids::TrackId empty = add_track(s, track::TrackKind::Midi, "Empty");
  (void)audio;
  // Notes before the clip start and at its end are dropped; one past the end is cut.
  add_midi(s, low, 4, 8, {{-1, 2, 40}, {0, 2, 56}, {2, 20, 57}, {8, 1, 30}});
  // If this muted clip counted, its note at sixteenth 20 would add a second measure and pull down
  // the average pitch that selects the clef.
  add_midi(s, low, 20, 4, {{0, 4, 20}}, /*muted=*/true);
  add_midi(s, inst, 0, 16, {{0, 4, 60}});

  const std::vector<Part> parts = layout(s, std::nullopt);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "Low");
  EXPECT_TRUE(parts[0].bass_clef);  // (56 + 57) / 2 = 56.5
  EXPECT_FALSE(parts[1].bass_clef);
  EXPECT_FALSE(parts[2].bass_clef);  // no notes
  ASSERT_EQ(parts[0].measures.size(), 1u);
  // The clip starts at sixteenth 4 and ends at 12. Pitch 56 therefore sounds from 4 to 6, and 57,
  // though 20 long, is cut to 6 through 12, which leaves a rest of 4.
  EXPECT_EQ(parts[0].measures[0].items,
            (std::vector<Item>{rest(4), chord({56}, 2), chord({57}, 6), rest(4)}));
  // A track without notes still gets the measures of the score, filled with rests, so the parts
  // stay aligned.
  EXPECT_EQ(parts[2].measures[0].items, std::vector<Item>{rest(16)});

  // An empty list selects no tracks, whereas nullopt selects all that can be notated.
  EXPECT_TRUE(layout(s, std::vector<ids::TrackId>{}).empty());
  // The ids are given in reverse on purpose: the parts come back in the session's track order, not
  // in the order of the list.
  const std::vector<Part> some = layout(s, std::vector<ids::TrackId>{empty, inst});
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[0].name, "Keys");
  EXPECT_EQ(some[1].name, "Empty");
}

TEST(ScoreLayout, AverageOf57IsTreble) {
  session::Session s = make_session();
  const ids::TrackId t = add_track(s, track::TrackKind::Midi, "M");
  add_midi(s, t, 0, 16, {{0, 1, 56}, {1, 1, 58}});
  // The mean of 56 and 58 is exactly 57. With the 56.5 of the test above, this fixes the limit:
  // below 57 is bass, 57 itself is treble.
  EXPECT_FALSE(layout(s, std::nullopt)[0].bass_clef);
}

TEST(ScoreLayout, MeasuresFollowTheMeterMap) {
  session::Session s = make_session();
  const ids::TrackId t = add_track(s, track::TrackKind::Midi, "M");
  // Tick 3840 is the end of the first 4/4 bar, so the change to 3/4 falls on a bar line.
  ASSERT_TRUE(s.tempo.set_meter(3840, 3, 4));
  add_midi(s, t, 0, 40, {{30, 2, 60}});  // ends at sixteenth 32: bars of 16, 12, 12
  const std::vector<Part> parts = layout(s, std::nullopt);
  ASSERT_EQ(parts[0].measures.size(), 3u);
  EXPECT_EQ(parts[0].measures[0].beats, 4u);
  EXPECT_EQ(parts[0].measures[1].beats, 3u);
  // The third bar starts at sixteenth 28, so the note at 30 follows a rest of 2 and leaves 8 of
  // the 12.
  EXPECT_EQ(parts[0].measures[2].items, (std::vector<Item>{rest(2), chord({60}, 2), rest(8)}));

  // Without meter events every bar is 4/4 of 3840 ticks and the notes are kept.
  s.tempo.meters.clear();
  const std::vector<Part> plain = layout(s, std::nullopt);
  // The clip runs to sixteenth 40, which would need three bars of 16. The end of the last note, at
  // 32, is what counts, so two are enough.
  ASSERT_EQ(plain[0].measures.size(), 2u);
  // The second bar starts at 16, so the note at 30 lies 14 sixteenths into it, and that gap is
  // split into 12 and 2.
  EXPECT_EQ(plain[0].measures[1].items, (std::vector<Item>{rest(12), rest(2), chord({60}, 2)}));
}

TEST(ScoreLayout, StopsAt2000Measures) {
  session::Session s = make_session();
  const ids::TrackId t = add_track(s, track::TrackKind::Midi, "M");
  // The second note starts 2050 bars in, beyond the limit, so the layout has to stop before
  // reaching it.
  add_midi(s, t, 0, 16 * 2100, {{0, 16, 60}, {16 * 2050, 16, 62}});
  const std::vector<Part> parts = layout(s, std::nullopt);
  ASSERT_EQ(parts[0].measures.size(), kMaxMeasures);
  // The first note ends with bar 1 and the second lies past the cut, so the last measure kept is
  // empty.
  EXPECT_EQ(parts[0].measures.back().items, std::vector<Item>{rest(16)});
}

// --- writers -----------------------------------------------------------------------

TEST(ScoreWrite, XmlEscape) {
  // The apostrophe stays as it is.
  EXPECT_EQ(xml_escape("&<>\"'"), "&amp;&lt;&gt;&quot;'");
  // The length of 18 bytes is given because the text holds a NUL, at which a plain literal would
  // end. Tab, line feed and carriage return are the control characters XML 1.0 allows, so they
  // stay, while the others, U+FFFE and U+FFFF are dropped.
  EXPECT_EQ(xml_escape(std::string("a\0b\x01\t\n\r\x1F" "c\uFFFE\uFFFFd\u00E9", 18)), "ab\t\n\rcd\u00E9");
  // A byte that is not valid UTF-8 is replaced by U+FFFD rather than dropped.
  EXPECT_EQ(xml_escape("x\xFFy"), "x\uFFFDy");
}

TEST(ScoreWrite, MusicXmlGolden) {
  Part p{"Lead & <Co>", {}, false};
  // Pitch 66 is F sharp 4, so the chord covers both a plain note and one with an alteration, and
  // the tie has to appear on each of its notes.
  p.measures.push_back(Measure{{chord({60, 66}, 12, true, false), rest(4)}, 4, 4});
  p.measures.push_back(Measure{{chord({60, 66}, 6, false, true), rest(6)}, 3, 4});
  // The meter is the same as in measure 2, so no attributes element is expected here. The
  // durations 2, 1, 3 and 6 cover a plain eighth, a 16th and two dotted values.
  p.measures.push_back(Measure{{rest(2), rest(1), rest(3), rest(6)}, 3, 4});
  const std::string got = musicxml(std::vector<Part>{p}, ScoreSetup{"T\"", "", 4, false});
  // With 4 divisions to the quarter, each duration is simply the item's count of sixteenths. The
  // empty composer yields no creator element, and the part name is written even though the setup
  // hides names, since that setting affects only the drawn page.
  const std::string want =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 4.0 Partwise//EN" "http://www.musicxml.org/dtds/partwise.dtd">
<score-partwise version="4.0">
  <work><work-title>T&quot;</work-title></work>
  <identification>
    <encoding><software>Dazuvoda Ridoz</software></encoding>
  </identification>
  <part-list>
    <score-part id="P1"><part-name>Lead &amp; &lt;Co&gt;</part-name></score-part>
  </part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>4</divisions><key><fifths>0</fifths></key><time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>G</sign><line>2</line></clef></attributes>
      <note><pitch><step>C</step><octave>4</octave></pitch><duration>12</duration><tie type="start"/><voice>1</voice><type>half</type><dot/><notations><tied type="start"/></notations></note>
      <note><chord/><pitch><step>F</step><alter>1</alter><octave>4</octave></pitch><duration>12</duration><tie type="start"/><voice>1</voice><type>half</type><dot/><accidental>sharp</accidental><notations><tied type="start"/></notations></note>
      <note><rest/><duration>4</duration><voice>1</voice><type>quarter</type></note>
    </measure>
    <measure number="2">
      <attributes><time><beats>3</beats><beat-type>4</beat-type></time></attributes>
      <note><pitch><step>C</step><octave>4</octave></pitch><duration>6</duration><tie type="stop"/><voice>1</voice><type>quarter</type><dot/><notations><tied type="stop"/></notations></note>
      <note><chord/><pitch><step>F</step><alter>1</alter><octave>4</octave></pitch><duration>6</duration><tie type="stop"/><voice>1</voice><type>quarter</type><dot/><accidental>sharp</accidental><notations><tied type="stop"/></notations></note>
      <note><rest/><duration>6</duration><voice>1</voice><type>quarter</type><dot/></note>
    </measure>
    <measure number="3">
      <note><rest/><duration>2</duration><voice>1</voice><type>eighth</type></note>
      <note><rest/><duration>1</duration><voice>1</voice><type>16th</type></note>
      <note><rest/><duration>3</duration><voice>1</voice><type>eighth</type><dot/></note>
      <note><rest/><duration>6</duration><voice>1</voice><type>quarter</type><dot/></note>
    </measure>
  </part>
</score-partwise>
)";
  EXPECT_EQ(got, want);
  const std::string with_composer = musicxml(std::vector<Part>{p}, ScoreSetup{"T", "A & B", 4, true});
  EXPECT_NE(with_composer.find("    <creator type=\"composer\">A &amp; B</creator>\n"), std::string::npos);
  // A bass part's first measure carries the F clef.
  p.bass_clef = true;
  // The default setup is enough here, since the clef comes from the part and not from the
  // settings.
  EXPECT_NE(musicxml(std::vector<Part>{p}, ScoreSetup{}).find("<clef><sign>F</sign><line>4</line></clef>"),
            std::string::npos);
}

TEST(ScoreWrite, SvgOfOneRestMeasure) {
  // One measure in a system of four: the staff and its bar lines are still drawn at full width.
  const Part p{"Lead", {Measure{{rest(16)}, 4, 4}}, false};
  const std::string hidden = svg(std::vector<Part>{p}, ScoreSetup{"Title", "", 4, false});
  // The staff runs from 52 to 746 and the music starts at 82, after the clef, which leaves (746 -
  // 82) / 4 = 166 per measure and bar lines at 248, 414, 580 and 746. The staff lines are 7 apart,
  // from 110 to 138. The whole rest is 9 wide and centred on 82 + 10 = 92, so it starts at 87.5.
  // The height is 158 for the page plus 110 for the one system.
  const std::string want =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"794\" height=\"268\" viewBox=\"0 0 794 268\" "
      "font-family=\"serif\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      "<text x=\"397\" y=\"56\" font-size=\"24\" text-anchor=\"middle\">Title</text>\n"
      "<line x1=\"52.0\" y1=\"110.0\" x2=\"746.0\" y2=\"110.0\" stroke=\"black\" stroke-width=\"0.8\"/>\n"
      "<line x1=\"52.0\" y1=\"117.0\" x2=\"746.0\" y2=\"117.0\" stroke=\"black\" stroke-width=\"0.8\"/>\n"
      "<line x1=\"52.0\" y1=\"124.0\" x2=\"746.0\" y2=\"124.0\" stroke=\"black\" stroke-width=\"0.8\"/>\n"
      "<line x1=\"52.0\" y1=\"131.0\" x2=\"746.0\" y2=\"131.0\" stroke=\"black\" stroke-width=\"0.8\"/>\n"
      "<line x1=\"52.0\" y1=\"138.0\" x2=\"746.0\" y2=\"138.0\" stroke=\"black\" stroke-width=\"0.8\"/>\n"
      "<text x=\"53.0\" y=\"142.2\" font-size=\"36\">\U0001D11E</text>\n"
      "<line x1=\"248.0\" y1=\"110.0\" x2=\"248.0\" y2=\"138.0\" stroke=\"black\" stroke-width=\"1\"/>\n"
      "<text x=\"84.0\" y=\"102.0\" font-size=\"9\">1</text>\n"
      "<rect x=\"87.5\" y=\"117.0\" width=\"9\" height=\"3.5\"/>\n"
      "<line x1=\"414.0\" y1=\"110.0\" x2=\"414.0\" y2=\"138.0\" stroke=\"black\" stroke-width=\"1\"/>\n"
      "<line x1=\"580.0\" y1=\"110.0\" x2=\"580.0\" y2=\"138.0\" stroke=\"black\" stroke-width=\"1\"/>\n"
      "<line x1=\"746.0\" y1=\"110.0\" x2=\"746.0\" y2=\"138.0\" stroke=\"black\" stroke-width=\"1\"/>\n"
      "<line x1=\"52.0\" y1=\"110.0\" x2=\"52.0\" y2=\"138.0\" stroke=\"black\" stroke-width=\"1.5\"/>\n"
      "</svg>\n";
  EXPECT_EQ(hidden, want);
  const std::string shown = svg(std::vector<Part>{p}, ScoreSetup{"Title", "Me", 4, true});
  // Showing names moves the start of the staff from 52 to 122, which leaves room for the name at
  // 48; the right edge stays.
  EXPECT_NE(shown.find("<line x1=\"122.0\" y1=\"110.0\" x2=\"746.0\""), std::string::npos);
  EXPECT_NE(shown.find("<text x=\"48\" y=\"128.0\" font-size=\"11\">Lead</text>\n"), std::string::npos);
  EXPECT_NE(shown.find("<text x=\"746\" y=\"84\" font-size=\"13\" text-anchor=\"end\">Me</text>\n"),
            std::string::npos);
  EXPECT_EQ(hidden.find("Me</text>"), std::string::npos);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after a match, so overlapping matches would be counted as
  // well.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ScoreWrite, SvgSystemsLedgersStemsAndSharps) {
  Part p{"P", {}, false};
  // Five measures at four per system make a second system with a single measure.
  for (int i = 0; i < 5; ++i) p.measures.push_back(Measure{{rest(16)}, 4, 4});
  // Middle C and its octave: one ledger line below, an up stem from the lower note.
  p.measures[0].items = {chord({60, 72}, 4), chord({66}, 2), rest(8), rest(2)};
  const std::string page = svg(std::vector<Part>{p}, ScoreSetup{"T", "", 4, false});
  EXPECT_NE(page.find("height=\"378\""), std::string::npos);      // two systems of 110
  // Each system draws four bar lines, even the one with a single measure. The closing quote in the
  // pattern keeps the 1.5 lines from matching.
  EXPECT_EQ(count(page, "stroke-width=\"1\"/>"), 8u + 2u);          // 8 bar lines, 2 stems
  EXPECT_EQ(count(page, "stroke-width=\"1.5\"/>"), 2u);             // one left line per system
  // x of the first item: 82 + 10 = 92; middle C at step -2: y = 138 + 7 = 145.
  EXPECT_NE(page.find("<line x1=\"85.0\" y1=\"145.0\" x2=\"99.0\" y2=\"145.0\""), std::string::npos);
  // One step is 3.5, so the upper C at step 5 lies at 138 - 17.5 = 120.5. The stem runs from the
  // lower head at 145 to 24.5 above the upper one, which is 96.
  EXPECT_NE(page.find("<line x1=\"96.3\" y1=\"145.0\" x2=\"96.3\" y2=\"96.0\""), std::string::npos);
  // F sharp 4: the sharp sign 14 left of the head, one flag on the eighth.
  const double x2 = 92 + 4 * (166.0 - 16) / 16;
  EXPECT_NE(page.find(fmt::format("<text x=\"{:.1f}\" y=\"", x2 - 14)), std::string::npos);
  // Only the eighth has a flag; the quarter chord has a stem alone.
  EXPECT_EQ(count(page, "q 7 4.5 5 9.0"), 1u);
  EXPECT_EQ(count(page, "\u266F"), 1u);

  // On a bass staff middle C sits at step 10 with one ledger line above.
  Part b{"B", {Measure{{chord({60}, 16)}, 4, 4}}, true};
  const std::string bass = svg(std::vector<Part>{b}, ScoreSetup{"T", "", 4, false});
  // Step 10 is 35 above the bottom line, so y is 138 - 35 = 103.
  EXPECT_NE(bass.find("<line x1=\"85.0\" y1=\"103.0\" x2=\"99.0\" y2=\"103.0\""), std::string::npos);
  EXPECT_NE(bass.find("font-size=\"26\">\U0001D122</text>"), std::string::npos);
  // A whole note has a hollow head. The white page background cannot match, because no stroke
  // follows its fill.
  EXPECT_NE(bass.find("fill=\"white\" stroke"), std::string::npos);
}

// --- random scores through the independent readers ---------------------------------

std::string random_name(std::mt19937& rng) {
  // Markup characters, control characters and a code point XML forbids are mixed with ordinary
  // ones. Each piece is whole UTF-8, so a name is never cut inside a character.
  static const std::vector<std::string> pieces{"a", "&", "<", ">", "\"", "'", "\x01", "\x1F", "\t", "\u00E9",
                                               "\uFFFE", "Z", " ", "\x7F"};
  std::string s;
  const int n = std::uniform_int_distribution<int>(0, 8)(rng);
  for (int i = 0; i < n; ++i) s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
  return s;
}

std::vector<Part> random_score(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The frames are shared by the parts, as in a real layout, so they all have the same number of
  // measures.
  std::vector<Frame> frames;
  std::int64_t at = 0;
  const int bars = pick(1, 9);
  for (int i = 0; i < bars; ++i) {
    static constexpr std::array<std::array<std::uint32_t, 2>, 5> kMeters{{{4, 4}, {3, 4}, {6, 8}, {7, 8}, {2, 2}}};
    const auto m = kMeters[static_cast<std::size_t>(pick(0, 4))];
    // The multiplication has to come first, since 6 / 8 in integers is 0. This way 6/8 gives 12
    // sixteenths, 7/8 gives 14 and 2/2 gives 16.
    const std::int64_t len = 16 * m[0] / m[1];
    frames.push_back(Frame{at, len, m[0], m[1]});
    at += len;
  }
  std::vector<Part> parts;
  const int n_parts = pick(1, 3);
  for (int p = 0; p < n_parts; ++p) {
    std::vector<Note16> notes;
    const int n = pick(0, 30);
    for (int i = 0; i < n; ++i) {
      // A start may equal the end of the last bar, and an end may lie up to 24 sixteenths beyond
      // it, so fill also meets notes that do not fit the frames.
      const std::int64_t s = pick(0, static_cast<int>(at));
      notes.push_back(Note16{s, s + pick(1, 24), static_cast<std::uint8_t>(pick(28, 100))});
    }
    // Braces evaluate their arguments from left to right, so the draws from rng come in a fixed
    // order. The clef is drawn on its own and need not suit the pitches.
    Part part{random_name(rng), fill(frames, notes), pick(0, 1) == 1};
    parts.push_back(std::move(part));
  }
  return parts;
}

// What one part of musicxml2ly's absolute-pitch output holds: its measure count (from
// the bar-number comments), its pitches in order (chords expanded) and its ties.
struct LyPart {
  std::size_t measures = 0;
  std::vector<int> pitches;
  // Ties are counted per pitch: a tied chord of three notes adds three.
  std::size_t ties = 0;
};

std::vector<LyPart> read_ly(const std::string& text) {
  // The group ends at the first closing brace, so a voice body must not contain nested braces.
  static const std::regex body(R"(PartP\w+VoiceOne =\s*\{([^}]*)\})");
  static const std::regex bar_number(R"(% (\d+))");
  // These commands and comments are blanked out before the notes are read, because letters a to g
  // in words such as "treble" or "time" would otherwise pass for pitches.
  static const std::regex commands(R"(\\clef "\w+"|\\numericTimeSignature|\\time \d+/\d+|\\key c \\major|%[^\n]*)");
  static const std::regex token(R"([a-g](?:is)?[',]*|~)");
  std::vector<LyPart> parts;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), body); it != std::sregex_iterator(); ++it) {
    const std::string b = (*it)[1].str();
    LyPart p;
    // A body without a bar number comment counts as one measure.
    p.measures = 1;
    // The highest bar number is the count. It is read from the untouched body, since the next step
    // removes the comments that hold it.
    for (auto m = std::sregex_iterator(b.begin(), b.end(), bar_number); m != std::sregex_iterator(); ++m)
      p.measures = std::max<std::size_t>(p.measures, std::stoul((*m)[1].str()));
    const std::string notes = std::regex_replace(b, commands, " ");
    for (auto t = std::sregex_iterator(notes.begin(), notes.end(), token); t != std::sregex_iterator(); ++t) {
      const std::string w = (*t)[0].str();
      if (w == "~") {
        ++p.ties;
        continue;
      }
      static constexpr std::array<int, 7> kClass{9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
      // An unmarked c in LilyPond's absolute notation is pitch 48. Each ' adds an octave and each
      // comma takes one away, and the i of "is" adds the semitone. So fis' is 48 + 5 + 1 + 12 =
      // 66.
      int pitch = 48 + kClass[static_cast<std::size_t>(w[0] - 'a')];
      for (char c : w.substr(1)) pitch += c == '\'' ? 12 : c == ',' ? -12 : c == 'i' ? 1 : 0;
      p.pitches.push_back(pitch);
    }
    parts.push_back(std::move(p));
  }
  return parts;
}

TEST(ScoreWrite, RandomScoresParseAndConvert) {
  if (!have_tool("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const auto dir = testing::scratch_dir("score_random");
  const bool rsvg = have_tool("rsvg-convert");
  // The fixed seed repeats the same scores from run to run with one standard library. The
  // distributions are not specified exactly, so another library may draw different ones.
  std::mt19937 rng(20261214);
  constexpr int kRounds = 8;
  // The scores are kept past the loop because the conversions are compared with them only after
  // all have run.
  std::vector<std::vector<Part>> scores;
  std::string convert_all;  // musicxml2ly is slow to start: all conversions at once
  for (int round = 0; round < kRounds; ++round) {
    // This reference is valid for the current round only, since the next emplace_back may move the
    // vector's elements.
    const std::vector<Part>& parts = scores.emplace_back(random_score(rng));
    // The rounds go through 1 to 5 bars per system and alternate between shown and hidden names.
    const ScoreSetup setup{random_name(rng), random_name(rng), static_cast<std::uint32_t>(round % 5 + 1), round % 2 == 0};
    const auto xml_path = dir / fmt::format("s{}.musicxml", round);
    const auto svg_path = dir / fmt::format("s{}.svg", round);
    testing::write_text(xml_path, musicxml(parts, setup));
    testing::write_text(svg_path, svg(parts, setup));
    for (const auto& p : {xml_path, svg_path}) {
      // The --nonet option keeps xmllint from fetching the DTD that the MusicXML names, so the
      // check needs no network.
      const auto r = run("xmllint --noout --nonet " + shell_quote(p.string()));
      EXPECT_EQ(r.status, 0) << p << r.err;
    }
    // Each conversion runs as a background job with its error output discarded. A failure prints
    // "failed" and the round on standard output instead, which must therefore stay empty.
    convert_all += fmt::format("(musicxml2ly -a --no-beaming -o {} {} 2>/dev/null || echo failed {}) & ",
                               shell_quote((dir / fmt::format("s{}.ly", round)).string()), shell_quote(xml_path.string()),
                               round);
    if (rsvg) {
      const auto png = dir / fmt::format("s{}.png", round);
      const auto r = run("rsvg-convert -o " + shell_quote(png.string()) + " " + shell_quote(svg_path.string()));
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<std::uint8_t> head = testing::read_file(png);
      // A PNG starts with an 8-byte signature, then the length and type of its header chunk, so
      // the width is at byte 16 and the height at 20, both big-endian. Reading them takes 24
      // bytes.
      ASSERT_GE(head.size(), 24u);
      const auto be32 = [&](std::size_t at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 | head[at + 3];
      };
      std::size_t n = 0;
      for (const Part& p : parts) n = std::max(n, p.measures.size());
      // The division rounds up: 9 measures at 4 per system give 12 / 4 = 3 systems.
      const std::size_t systems = std::max<std::size_t>((n + setup.bars_per_system - 1) / setup.bars_per_system, 1);
      EXPECT_EQ(be32(16), 794u);
      // A system takes 70 for each part plus 40, and the page adds 158. Two parts in three systems
      // give 3 x 180 + 158 = 698.
      EXPECT_EQ(be32(20), systems * (70 * parts.size() + 40) + 158);
    }
  }

  // musicxml2ly reads every document back with its measures, pitches and ties.
  if (!have_tool("musicxml2ly")) GTEST_SKIP() << "musicxml2ly is not installed";
  // The final wait holds the shell until the background jobs are done; without it the .ly files
  // could be read before they are written.
  const auto converted = run(convert_all + "wait");
  ASSERT_EQ(converted.out, "");
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<LyPart> ly = read_ly(testing::read_text(dir / fmt::format("s{}.ly", round)));
    const std::vector<Part>& parts = scores[static_cast<std::size_t>(round)];
    // The number of parts must match first, since the loop below indexes both lists.
    ASSERT_EQ(ly.size(), parts.size()) << round;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::vector<int> pitches;
      std::size_t ties = 0;
      for (const Measure& m : parts[i].measures)
        for (const Item& item : m.items) {
          // A chord's pitches are added in their stored order, the order in which the converted
          // text is expected to list them.
          pitches.insert(pitches.end(), item.pitches.begin(), item.pitches.end());
          // Only the starting side is counted, so a tie between two items is not counted twice.
          if (item.tie_start) ties += item.pitches.size();
        }
      EXPECT_EQ(ly[i].measures, parts[i].measures.size()) << round << " part " << i;
      EXPECT_EQ(ly[i].pitches, pitches) << round << " part " << i;
      EXPECT_EQ(ly[i].ties, ties) << round << " part " << i;
    }
  }
}

}  // namespace
}  // namespace zadoziv::score
