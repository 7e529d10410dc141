// The mix window's rules without a window: the value parsers, the send level scale
// against a python3 transcription, the search filter against python3's str.lower(), the
// highlight and staleness rules, the plug-in lists, route names and new bus names, the
// strip's sections, texts and meter holds, the panner's side-rule markers, the EQ
// thumbnail against scipy's freqz of the same biquads, and the sampler's texts and
// waveform columns against numpy.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "dsp/pan.hpp"
#include "dsp/plugins/builtins.hpp"
#include "dsp/plugins/eq.hpp"
#include "model/session.hpp"
#include "support/support.hpp"
#include "ui/views/mix/plugin_menus.hpp"
#include "ui/views/mix/readout.hpp"
#include "ui/views/mix/routing.hpp"
#include "ui/views/mix/sampler.hpp"
#include "ui/views/mix/search.hpp"
#include "ui/views/mix/sends.hpp"
#include "ui/views/mix/slots.hpp"
#include "ui/views/mix/strip.hpp"

namespace zadoziv::mix_window {
namespace {

using json::Value;
// Stands for a level, position or pan that isn't a number. The tests below expect such a level to
// count as silence, such a pan to read "0", and such a new meter level to leave the held one as it
// was.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Runs a python3 oracle of this folder on a JSON input; its JSON answer.
Value oracle(std::string_view script, const Value& input) {
  // The input file takes the script's name, so the oracles can share one scratch folder without
  // overwriting each other's input.
  const auto dir = testing::scratch_dir("mix_oracle");
  const auto in = dir / fmt::format("{}.json", script);
  testing::write_text(in, input.dump());
  const auto r = testing::run(fmt::format("/usr/bin/python3 {}/{} < {}", ZADOZIV_MIX_TEST_DIR, script, in.string()));
  // A fatal ASSERT needs a function returning void, so a failing script is recorded here with its
  // stderr and the parse below still runs on whatever it printed.
  EXPECT_EQ(r.status, 0) << r.err;
  return Value::parse(r.out);
}

// Letter case, outer spaces and a trailing "dB" don't matter, a comma works as the decimal point,
// and numbers stop at the limits: "20" gives 12 and "-200" gives -144. "OFF" and "-inf" mean
// silence, but a bare "inf" is refused. Overflow and underflow differ: "1e400" is refused, while
// "1e-400" becomes 0.
TEST(MixParsers, Gain) {
  const std::vector<std::pair<std::string, std::optional<float>>> cases = {
      {"-6", -6.0f},          {"-3,5 dB", -3.5f},    {"+6dB", 6.0f},         {"OFF", -144.0f},
      {"-Inf", -144.0f},      {"-INFINITY dB", -144.0f}, {"20", 12.0f},      {"-200", -144.0f},
      {"1e1", 10.0f},         {"inf", std::nullopt}, {"nan", std::nullopt},  {"six", std::nullopt},
      {"dB", std::nullopt},   {"  -12.5  ", -12.5f}, {".5", 0.5f},           {"5.", 5.0f},
      {".", std::nullopt},    {"1e", std::nullopt},  {"+-3", std::nullopt},  {"--3", std::nullopt},
      {"", std::nullopt},     {"d b", std::nullopt}, {"-0dbdb", 0.0f},       {"1e400", std::nullopt},
      {"1e-400", 0.0f},       {"0x10", std::nullopt}, {"3 dB 4", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const auto got = parse_db(text);
    // Fatal on purpose: once both sides agree on having a value, the dereferences below are valid
    // whenever want is set.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_FLOAT_EQ(*got, *want);
    }
  }
}

// A number written with a decimal mark and no larger than 1 is a fraction; others are percent. So
// "1.0" is hard right, "1" is 0.01 and "1.5" is 0.015. A left mark negates, a right mark keeps the
// number's own sign ("R-50" is -0.5), and results stop at ±1. The letters work in front only:
// "30>" parses, "30l" does not.
TEST(MixParsers, Pan) {
  const std::vector<std::pair<std::string, std::optional<float>>> cases = {
      {"0.5", 0.5f},     {"50", 0.5f},      {"L30", -0.3f},    {"<30", -0.3f},          {"r25", 0.25f},
      {"30>", 0.3f},     {"-50", -0.5f},    {"1", 0.01f},      {"1.0", 1.0f},           {"1.5", 0.015f},
      {"150", 1.0f},     {"l0,25", -0.25f}, {"100%", std::nullopt}, {"l", std::nullopt}, {"30l", std::nullopt},
      {"", std::nullopt}, {"   ", std::nullopt}, {" < 40 ", -0.4f}, {"R-50", -0.5f},      {"-1.0", -1.0f},
      {"-inf", std::nullopt}, {"<>", std::nullopt}, {"-250", -1.0f},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const auto got = parse_pan(text);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_FLOAT_EQ(*got, *want);
    }
  }
}

TEST(MixSendScale, AgainstTranscriptionWithRoundTrips) {
  // Without python3 the test fails here instead of being skipped, so a missing oracle can't pass
  // unnoticed.
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3"));
  // The levels cover both limits, values just inside and beyond them, and both sides of -24 dB,
  // where the scale changes shape at position 0.25.
  std::vector<float> levels{-144, -200, -143.99f, -120, -60, -24.0001f, -24, -10, 0, 6, 12, 13, 1000, kNan,
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  std::vector<float> positions{0, -1, 0.003f, 0.1f, 0.137965f, 0.2499f, 0.25f, 0.5f, 0.75f, 0.875f, 1, 2, kNan};
  // A fixed seed gives the same inputs on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 rng(7);
  // Both ranges reach a little past the ends of the scale (-144 to 12 dB, 0 to 1), so the random
  // values test the clamping too.
  std::uniform_real_distribution<float> db(-150, 15), pos(-0.1f, 1.1f);
  for (int i = 0; i < 200; ++i) levels.push_back(db(rng)), positions.push_back(pos(rng));
  Value in = Value::object();
  // JSON has no NaN or infinity. NaN travels as a string and the infinities as ±1e300, which is
  // far outside the scale and so has to land on the same limit.
  auto enc = [](float v) { return std::isnan(v) ? Value("nan") : std::isinf(v) ? Value(v > 0 ? 1e300 : -1e300) : Value(v); };
  for (float v : levels) in["levels"].push_back(enc(v));
  for (float v : positions) in["positions"].push_back(enc(v));
  // The answer is crosswise: its "positions" belong to the input levels and its "levels" to the
  // input positions, each in input order.
  const Value out = oracle("send_scale_oracle.py", in);
  for (std::size_t i = 0; i < levels.size(); ++i)
    EXPECT_NEAR(send_level_position(levels[i]), out["positions"][i].get<double>(), 1e-6) << levels[i];
  for (std::size_t i = 0; i < positions.size(); ++i)
    EXPECT_NEAR(send_level_from_position(positions[i]), out["levels"][i].get<double>(), 1e-4) << positions[i];
  // Reference points, and the way back: a level through its position returns itself.
  const std::vector<std::pair<float, float>> refs{{-144, 0},        {-60, 0.137965f}, {-24, 0.25f}, {-10, 0.541667f},
                                                  {0, 0.75f},       {6, 0.875f},      {12, 1}};
  // From -24 dB up, the points lie on a straight line of 1/48 of the scale per dB: 0 dB is 0.25 +
  // 24/48 = 0.75, and 12 dB is 0.25 + 36/48 = 1. Below -24 dB the scale is not that line: -60 dB
  // would fall under 0 on it.
  for (const auto& [d, p] : refs) EXPECT_NEAR(send_level_position(d), p, 1e-6) << d;
  // Steps of 0.25 are exact in float, so the loop reaches 12 itself and the upper limit is part of
  // the round trip.
  for (float d = -143.5f; d <= 12; d += 0.25f) EXPECT_NEAR(send_level_from_position(send_level_position(d)), d, 2e-3) << d;
  // One point up from silence is 0.003 of the scale, about -141.85 dB; beyond the ends
  // the level stops at the limits.
  EXPECT_NEAR(dragged_send_level(-144, -1, false), -141.85f, 0.01f);
  // The last argument selects the fine drag, where one point moves 0.0004 of the scale instead of
  // 0.003.
  EXPECT_NEAR(send_level_position(dragged_send_level(-144, -1, true)), 0.0004f, 1e-6);
  // The movement is in screen points, negative upwards: -1000 points would be three whole scales
  // up, so the level stops at 12 dB.
  EXPECT_FLOAT_EQ(dragged_send_level(0, -1000, false), 12);
  EXPECT_FLOAT_EQ(dragged_send_level(0, 1000, false), -144);
  EXPECT_FLOAT_EQ(dragged_send_level(kNan, 0, false), -144);
}

// The destination popup's heading asks only for what its texts need (so it cannot widen the
// popup by itself) and puts the destination at the popup's right edge once the popup is
// that wide; the search lists ask for their widest row, within their limits.
TEST(MixSendScale, HeadingAndListWidths) {
  // right is the popup's right edge, label and dest are text widths, and the last two fields are
  // the expected results. The row starts at x = 0.
  struct Case {
    float right, label, dest, width, dest_right;
  };
  const Case cases[] = {
      {260, 60, 50, 250, 260},   // a popup wider than the row: the destination at its edge
      {0, 60, 50, 250, 250},     // not laid out yet: at the row's end
      {200, 60, 240, 308, 308},  // a long destination widens the row, not beyond its texts
  };
  for (const Case& c : cases) {
    // With a gap of 8 and a row of 250, the first case needs 60 + 8 + 50 = 118 and keeps 250,
    // while the third needs 60 + 8 + 240 = 308 and grows to that. The destination ends at the
    // popup's edge or the row's end, whichever is further right.
    const SendHeading h = send_heading(0, c.right, c.label, c.dest, 8, 250);
    EXPECT_FLOAT_EQ(h.width, c.width) << c.dest;
    EXPECT_FLOAT_EQ(h.destination_right, c.dest_right) << c.right;
  }
  // The widest row counts, plus 24 for these spacings: 300 becomes 324. An empty list, or one that
  // would need less (20 + 24 = 44), still asks for 64, and 900 is cut to the upper limit.
  const std::pair<std::vector<float>, float> lists[] = {
      {{}, 64}, {{10, 20}, 64}, {{300, 120}, 324}, {{900}, kMaxRowListWidth}};
  for (const auto& [widths, want] : lists) EXPECT_FLOAT_EQ(row_list_width(widths, 8, 8), want);
}

TEST(MixSearch, FilterAgainstPythonLower) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3"));
  // These names are where simple lower-casing goes wrong: a capital sigma at a word's end becomes
  // ς, also before an apostrophe; İ becomes two code points; ǅ is a title-case letter; and the
  // full-width and Cherokee letters have lower-case forms outside ASCII. The ligature ﬁ stays one
  // character.
  const std::vector<std::string> names{"EQ 1-Band", "EQ 7-Band", "Compressor/Limiter", "ΣΟΦΟΣ Reverb", "Straße Delay",
                                       "İstanbul Echo", "ǅungla", "ΌΡΟΣ'", "Ａｂｃ Wide", "mañana", "ÅNGSTRÖM",
                                       "Ꭰ Cherokee", "ﬁre", "plain"};
  // Among the queries are blank ones, ones with ideographic or no-break spaces at the ends, and
  // both sigma forms, which count as different letters once lower-cased.
  const std::vector<std::string> queries{"  eq  ", "comp", "limiter", "cl", "σοφος", "σ ", "ς", "straße", "i̇st",
                                         "ǆ", "ａｂｃ", "ångström", "ꭰ", "", "   ", "\u3000eq\u00a0", "ﬁ", "Mañ"};
  Value in = Value::object();
  in["names"] = names;
  in["queries"] = queries;
  const Value out = oracle("lower_oracle.py", in);
  for (std::size_t q = 0; q < queries.size(); ++q) {
    MenuSearch s;
    // The menu keeps the query in its prepared form, so the raw text goes through search_query
    // first and that result is checked before the matching that depends on it.
    s.query = search_query(queries[q]);
    EXPECT_EQ(s.query, out["queries"][q].get<std::string>()) << queries[q];
    for (std::size_t n = 0; n < names.size(); ++n)
      EXPECT_EQ(s.matches(names[n]), out["matches"][q][n].get<bool>()) << queries[q] << " / " << names[n];
  }
}

TEST(MixSearch, HighlightStalenessAndReturn) {
  struct Case {
    std::size_t selected;
    bool up, down;
    std::size_t count, want;
  };
  // The highlight moves one row and stops at the ends without wrapping. When both keys arrive in
  // one frame, down wins: 1 becomes 2 of 3 rows. A highlight left past a shortened list comes back
  // to the last row, and an empty list gives 0.
  const Case cases[] = {{0, false, true, 3, 1}, {2, false, true, 3, 2}, {0, true, false, 3, 0}, {2, true, false, 3, 1},
                        {1, true, true, 3, 2},  {5, false, false, 3, 2}, {4, false, false, 0, 0}, {0, false, true, 1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(next_highlight(c.selected, c.up, c.down, c.count), c.want) << c.selected << c.up << c.down << c.count;
  // A search counts as stale if it was never seen, or was last seen more than one step ago: 4
  // against 5 is still current, 3 against 5 is not.
  EXPECT_TRUE(search_stale(std::nullopt, 5));
  EXPECT_FALSE(search_stale(4, 5));
  EXPECT_FALSE(search_stale(5, 5));
  EXPECT_TRUE(search_stale(3, 5));
  MenuSearch s;
  // Even with Return pressed, a pick also needs a query and at least one row; otherwise there
  // would be nothing to choose.
  s.enter = true;
  EXPECT_FALSE(enter_picks(s, 3));  // no query
  s.query = "eq";
  EXPECT_TRUE(enter_picks(s, 3));
  EXPECT_FALSE(enter_picks(s, 0));
}

TEST(MixPluginMenus, CategoriesBuiltinsAndSearchRows) {
  // The order is checked as well as the contents, so moving a category fails here.
  EXPECT_EQ(effect_categories(), (std::vector<std::string_view>{"Eq", "Dynamics", "Reverb", "Delay", "Modulation",
                                                                "Harmonic", "PitchShift", "Other", "Dither"}));
  std::vector<std::string_view> instruments;
  for (const auto& [id, name] : builtin_instruments()) instruments.push_back(name);
  EXPECT_EQ(instruments, (std::vector<std::string_view>{"Subtractive Synth", "Drum Synth", "Sampler"}));
  EXPECT_EQ(effects_of("Eq").front().first, "eq_1band");

  HostedLists lists;
  // Each entry is id, name, vendor. For "eq", Equator matches by its name and clap:b by its vendor
  // alone, while the other Twins, Drive and Quiet must stay out.
  lists.clap = std::vector<MenuPlugin>{{"clap:a", "Equator", "Zeta"}, {"clap:b", "Twin", "EQ Works"}};
  lists.vst3 = std::vector<MenuPlugin>{{"vst3:1", "Twin", "Other"}, {"vst3:2", "Drive", ""}};
  lists.au = {{"au:x", "Twin", ""}, {"au:y", "Quiet", "Nobody"}};
  MenuSearch s;
  s.query = "eq";
  // The false asks for effects; the later call with true asks for instruments.
  const std::vector<SearchRow> rows = search_rows(s, false, lists);
  std::vector<std::string> texts;
  for (const SearchRow& r : rows) texts.push_back(r.text);
  // Built-ins by name first; hosted ones by name (or found by vendor), equal names AU,
  // CLAP, VST3.
  EXPECT_EQ(texts, (std::vector<std::string>{"EQ 1-Band", "EQ 7-Band", "Equator \u2014 Zeta (CLAP)",
                                             "Twin \u2014 EQ Works (CLAP)"}));
  s.query = "twin";
  texts.clear();
  // The id is added because these rows share a name, so the text alone wouldn't fully show which
  // plug-in comes where. An empty vendor drops the dash too: "Twin (AU)".
  for (const SearchRow& r : search_rows(s, false, lists)) texts.push_back(r.text + " " + r.id);
  EXPECT_EQ(texts, (std::vector<std::string>{"Twin (AU) au:x", "Twin \u2014 EQ Works (CLAP) clap:b",
                                             "Twin \u2014 Other (VST3) vst3:1"}));
  s.query = "synth";
  texts.clear();
  // Search rows are sorted by name, so Drum Synth comes first here although builtin_instruments
  // lists Subtractive Synth before it. Sampler doesn't contain the query.
  for (const SearchRow& r : search_rows(s, true, {})) texts.push_back(r.id);
  EXPECT_EQ(texts, (std::vector<std::string>{"drum_synth", "subtractive_synth"}));
  // The search does not find built-ins by anything but their name.
  s.query = "eq_1band";
  EXPECT_TRUE(search_rows(s, false, {}).empty());
}

TEST(MixPluginMenus, VendorSortAndSubmenus) {
  // Ids 2 and 5 have the same lower-cased vendor and name, so they test that ties keep their
  // order. Accents are not folded: "émile co" sorts after "emile", and the empty vendor comes
  // first.
  const std::vector<MenuPlugin> list{{"1", "beta", "acme"}, {"2", "Alpha", "Acme"}, {"3", "gamma", "acme"},
                                     {"4", "Zed", ""},      {"5", "alpha", "ACME"}, {"6", "Émile", "émile co"},
                                     {"7", "b", "Emile"}};
  const auto sorted = vendor_sorted(list);
  std::vector<std::string> ids;
  for (const MenuPlugin& p : sorted) ids.push_back(p.id);
  // Lower-cased (vendor, name), ties kept in order: the three spellings of acme sort
  // together by name and alternate as submenus.
  EXPECT_EQ(ids, (std::vector<std::string>{"4", "2", "5", "1", "3", "7", "6"}));
  // Vendors are kept by exact spelling, each listed once: ids 1 and 3 share the one "acme" entry.
  // The list follows the order of the sorted plug-ins, so it has to be given the output of
  // vendor_sorted.
  EXPECT_EQ(vendor_list(sorted), (std::vector<std::string>{"", "Acme", "ACME", "acme", "Emile", "émile co"}));
  EXPECT_EQ(vendor_label(""), "Unknown vendor");
  EXPECT_EQ(vendor_label("Acme"), "Acme");
}

TEST(MixRouting, RouteNamesAndNewBusNames) {
  session::Session s = session::Session::make("R", 48000);
  EXPECT_EQ(route_name(s, mixer::Route::none()), "no output");
  EXPECT_EQ(route_name(s, mixer::Route::main()), "Out 1-2");
  EXPECT_EQ(route_name(s, mixer::Route::hardware("In 3")), "In 3");
  // A route can name a bus id the session doesn't have; it still gets a text instead of a failed
  // lookup.
  EXPECT_EQ(route_name(s, mixer::Route::bus(ids::BusId{999})), "bus?");
  s.outputs.front().name = "Main";
  EXPECT_EQ(route_name(s, mixer::Route::main()), "Main");
  // With no outputs there is no first one to take a name from, so the main route falls back to its
  // default text.
  s.outputs.clear();
  EXPECT_EQ(route_name(s, mixer::Route::main()), "Out 1-2");
  EXPECT_EQ(new_bus_name(s), "Bus 1");

  struct Case {
    std::vector<std::string> buses, tracks;
    std::string want;
  };
  // Counting starts at the number of buses plus one and goes up past names taken by buses or
  // tracks, in any letter case. Two buses start at 3, so with "Bus 1" and "Bus 3" the answer is
  // "Bus 4"; the free "Bus 2" is not filled in.
  const Case cases[] = {
      {{"Bus 1", "Bus 3"}, {}, "Bus 4"},
      {{"X"}, {"bus 2"}, "Bus 3"},
      {{"X"}, {"BUS 2"}, "Bus 3"},
      // A bus that differs only in letter case would catch the new name: skipped too.
      {{"bus 2"}, {}, "Bus 3"},
      {{"Drums", "FX"}, {"Bus 3", "Bus 4"}, "Bus 5"},
  };
  for (const Case& c : cases) {
    session::Session t = session::Session::make("R", 48000);
    for (const auto& b : c.buses) ASSERT_TRUE(t.add_bus(b, mixer::ChannelFormat::Kind::Stereo));
    for (const auto& n : c.tracks) ASSERT_TRUE(t.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono, n));
    EXPECT_EQ(new_bus_name(t), c.want);
    const mixer::Bus* found = t.bus_by_name(c.want);
    EXPECT_EQ(found, nullptr) << "the proposed name would route to an existing bus";
  }
}

TEST(MixStrip, SectionsTitlesAndTexts) {
  // place_sections writes the y below the last section here; with no sections it stays at the
  // starting y of 4.
  float after = 0;
  auto sections = [&](std::vector<std::string> views) {
    std::vector<std::pair<Section, float>> out;
    for (const auto& p : place_sections(views, 4, after)) out.emplace_back(p.section, p.y);
    return out;
  };
  EXPECT_TRUE(sections({}).empty());
  EXPECT_EQ(after, 4);
  const auto all = sections({"all"});
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all.front(), std::pair(Section::Preamp, 4.0f));
  // Each section above is 34 high with a gap of 4, which makes the two steps of 38.
  EXPECT_EQ(all[2], std::pair(Section::Object, 4.0f + 38 + 38));
  EXPECT_EQ(all.back().first, Section::Io);
  // The first three sections are 34, 34 and 20 high with gaps of 4, then come four steps of 105
  // and the last three of 44, 48 and 86: 702 in total. A changed section height has to be changed
  // here too.
  EXPECT_EQ(after, 4 + 34 + 4 + 34 + 4 + 20 + 4 + 4 * 105 + 44 + 48 + 86.0f);
  // "all" leaves the colour out; it has to be asked for by its own name.
  EXPECT_FALSE(view_shown(std::vector<std::string>{"all"}, "color"));
  EXPECT_TRUE(view_shown(std::vector<std::string>{"all", "color"}, "color"));
  // Sections keep the strip's order whatever the order of the views: Io is asked for first but
  // placed second, at 4 + 105 = 109.
  EXPECT_EQ(sections({"io", "sends_ae"}), (std::vector<std::pair<Section, float>>{{Section::SendsAE, 4}, {Section::Io, 109}}));

  EXPECT_EQ(short_label("SENDS A-E"), "S A-E");
  // Shortening works on the exact upper-case headings, so the same words in mixed case come back
  // unchanged.
  EXPECT_EQ(short_label("Sends A-E"), "Sends A-E");
  EXPECT_EQ(short_label("INSTRUMENT"), "INST");
  EXPECT_EQ(short_label("PREAMP"), "PREAMP");

  // Percentages round to whole numbers with halves away from zero: 0.125 is 12.5 and shows as
  // "13>". A value that rounds to 0 loses its side mark.
  const std::vector<std::pair<float, std::string>> pans{{-0.504f, "<50"}, {0.125f, "13>"}, {-0.125f, "<13"},
                                                        {0, "0"},         {0.004f, "0"},   {1, "100>"}};
  for (const auto& [v, want] : pans) EXPECT_EQ(pan_text(v), want) << v;
  // The text for editing is a signed percentage without side marks, which parse_pan reads back to
  // the same value: "-50" is -0.5.
  EXPECT_EQ(pan_edit_text(-0.5f), "-50");
  EXPECT_EQ(volume_text(-144), "-inf");
  EXPECT_EQ(volume_text(-143.9f), "-inf");
  EXPECT_EQ(volume_text(-3.46f), "-3.5");
  EXPECT_EQ(auto_mode_text("touch/latch", false), "touch/latch");
  EXPECT_EQ(auto_mode_text("touch/latch", true), "t/l");
  EXPECT_EQ(auto_mode_text("read", false), "auto read");
  EXPECT_EQ(auto_mode_text("read", true), "read");

  const std::vector<std::pair<float, std::string>> send_pans{{0.004f, "0"}, {-0.125f, "<13"}, {0.25f, "25>"},
                                                             {-1, "<100"},  {kNan, "0"}};
  for (const auto& [v, want] : send_pans) EXPECT_EQ(send_pan_text(v), want) << v;
  // The send's level text turns to "-inf" closer to the bottom than volume_text does: -143.8 still
  // shows as a number here, while the volume already reads "-inf" at -143.9.
  EXPECT_EQ(level_text(-143.95f), "-inf");
  EXPECT_EQ(level_text(-143.8f), "-143.8");
  EXPECT_EQ(send_hover(0, "Bus 1", -144), "Send A to Bus 1: -inf dB");
}

TEST(MixStrip, GroupsPannerUseAndLayoutFormats) {
  using K = mixer::ChannelFormat::Kind;
  session::Session s = session::Session::make("P", 48000);
  const ids::TrackId mono = *s.add_track(track::TrackKind::Audio, K::Mono, "m");
  const ids::TrackId stereo = *s.add_track(track::TrackKind::Audio, K::Stereo, "s");
  const ids::TrackId wide = *s.add_track(track::TrackKind::Audio, K::Surround51, "w");
  const ids::TrackId master = *s.add_track(track::TrackKind::Master, K::Stereo, "M");
  const ids::TrackId vca = *s.add_track(track::TrackKind::Vca, K::Mono, "v");
  const ids::BusId b51 = *s.add_bus("5.1", K::Surround51);
  const ids::BusId b714 = *s.add_bus("7.1.4", K::Atmos714);
  // Looks the track up by id on each call, so no reference is kept across changes to the session.
  auto t = [&](ids::TrackId id) -> track::Track& { return s.tracks[*s.track_index(id)].mut(); };
  EXPECT_FALSE(uses_panner(s, *s.track(mono)));  // to a stereo main output
  t(mono).mixer.output = mixer::Route::bus(b51);
  EXPECT_TRUE(uses_panner(s, *s.track(mono)));
  // A route to a bus that doesn't exist has no format to pan into, so the panner is off.
  t(mono).mixer.output = mixer::Route::bus(ids::BusId{12345});
  EXPECT_FALSE(uses_panner(s, *s.track(mono)));
  // Widening the first output is enough for the stereo track, since it still has its default route
  // to the main output.
  s.outputs.front().format = K::Surround51;
  EXPECT_TRUE(uses_panner(s, *s.track(stereo)));
  // Two pan values do not seed x: front centre.
  EXPECT_EQ(panner_values(*s.track(stereo)), (std::array<float, 4>{0, 1, 0, 0}));
  // A track that is itself 5.1, a master and a VCA don't use the panner, even with a surround main
  // output. The VCA is tried again below with a surround bus as its output.
  for (ids::TrackId id : {wide, master, vca}) EXPECT_FALSE(uses_panner(s, *s.track(id)));
  t(vca).mixer.output = mixer::Route::bus(b714);
  EXPECT_FALSE(uses_panner(s, *s.track(vca)));
  // A single pan value does seed x, unlike the stereo pair above; the second value stays 1, the
  // front.
  t(mono).mixer.pan = {0.4f};
  EXPECT_EQ(panner_values(*s.track(mono)), (std::array<float, 4>{0.4f, 1, 0, 0}));

  // The master's layout follows the first output, set to 5.1 above. Mono, ambisonic and missing
  // outputs all fall back to stereo in the checks that follow.
  EXPECT_EQ(layout_format(s, *s.track(master)), mixer::ChannelFormat(K::Surround51));
  s.outputs.front().format = K::Mono;
  EXPECT_EQ(layout_format(s, *s.track(master)), mixer::ChannelFormat(K::Stereo));
  s.outputs.front().format = mixer::ChannelFormat::ambisonics(4);
  EXPECT_EQ(layout_format(s, *s.track(master)), mixer::ChannelFormat(K::Stereo));
  s.outputs.clear();
  EXPECT_EQ(layout_format(s, *s.track(master)), mixer::ChannelFormat(K::Stereo));

  EXPECT_EQ(group_text(s, *s.track(mono), false), "no group");
  EXPECT_EQ(group_text(s, *s.track(mono), true), "nogrp");
  s.groups.push_back({ids::MarkerId{90}, "Drums", U'a', {stereo}});
  // The stereo track is now in both groups, and the text shows the first in list order, Drums. The
  // mono track is in the second alone.
  s.groups.push_back({ids::MarkerId{91}, "Keys", U'b', {mono, stereo}});
  EXPECT_EQ(group_text(s, *s.track(stereo), false), "Drums");
  EXPECT_EQ(group_text(s, *s.track(mono), false), "Keys");
}

TEST(MixStrip, PannerMarkersOnTheSquareEdge) {
  using K = mixer::ChannelFormat::Kind;
  for (const auto kind : {K::Surround51, K::Surround71, K::Atmos714, K::Sdds71, K::Atmos916, K::Lcrs, K::Quad}) {
    const mixer::ChannelFormat f{kind};
    SCOPED_TRACE(f.label());
    const PannerSpeakers p = panner_speakers(f);
    std::vector<std::string> labels;
    std::size_t k = 0;
    for (const mixer::Speaker s : f.speakers()) {
      // The LFE gets no marker, so k counts markers separately from speakers. It does stay in the
      // layout: 5.1 has five markers but a layout of six.
      if (s == mixer::Speaker::Lfe) continue;
      // at() throws if there are too few markers, and the comparison of k with the size after the
      // loop catches extra ones.
      const widgets::PannerSpeaker& m = p.markers.at(k++);
      EXPECT_EQ(m.label, mixer::label(s));
      // Height speakers are recognised by their place in the enumeration, from 15 up, so a speaker
      // inserted before them would break this check.
      EXPECT_EQ(m.height, static_cast<int>(s) >= 15);
      using S = mixer::Speaker;
      // Positions are checked for these speakers alone; the others are checked for label and
      // height.
      if (s == S::C || s == S::Lss || s == S::Rss || s == S::Ltm || s == S::Rtm) {
        // The side rule: the marker's point maps back to its azimuth, on the square's edge.
        EXPECT_NEAR(dsp::pan::puck_azimuth(p.layout, m.x, m.y), mixer::azimuth(s), 0.01) << m.label;
        EXPECT_NEAR(std::max(std::abs(m.x), std::abs(m.y)), 1.0f, 1e-5) << m.label;
      }
    }
    EXPECT_EQ(k, p.markers.size());
    EXPECT_EQ(p.layout.size(), f.speakers().size());
  }
  const PannerSpeakers five = panner_speakers(K::Surround51);
  std::vector<std::string> labels;
  for (const auto& m : five.markers) labels.push_back(m.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"L", "R", "C", "Ls", "Rs"}));
}

TEST(MixStrip, MeterHoldsFall26DbPerSecond) {
  // From full scale, a frame of 0.2 s of silence is 5.2 dB down; a frame late by half a
  // second or more falls only 6.5 dB; a new level above the fallen one replaces it; tiny
  // values end at 0.
  EXPECT_NEAR(20 * std::log10(held_level(1, 0, 0.2f)), -5.2, 1e-4);
  // The elapsed time counts for at most 0.25 s: 26 × 0.25 = 6.5 dB, so this frame, the 1 s one and
  // the 0.25 s one all fall equally far.
  EXPECT_NEAR(20 * std::log10(held_level(1, 0, 0.5f)), -6.5, 1e-4);
  EXPECT_NEAR(20 * std::log10(held_level(1, 0, 1.0f)), -6.5, 1e-4);
  EXPECT_NEAR(20 * std::log10(held_level(1, 0, 0.25f)), -6.5, 1e-4);
  float v = 1;
  // Sixty short frames must add up to the same 26 dB as one second, so the fall can't depend on
  // the frame rate.
  for (int i = 0; i < 60; ++i) v = held_level(v, 0, 1.0f / 60);
  EXPECT_NEAR(20 * std::log10(v), -26, 1e-3);
  EXPECT_FLOAT_EQ(held_level(0.1f, 0.5f, 0.1f), 0.5f);
  EXPECT_FLOAT_EQ(held_level(0.5f, kNan, 0), 0.5f);
  // 1.3 dB down from 0.0000105 is about 0.000009, small enough to be set to exactly 0 so the meter
  // comes to rest.
  EXPECT_EQ(held_level(0.0000105f, 0, 0.05f), 0.0f);
  // A negative time step counts as none, so the held level can't rise by itself.
  EXPECT_FLOAT_EQ(held_level(1, 0, -1), 1);
}

TEST(MixStrip, EqThumbnailAgainstScipyFreqz) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3"));
  namespace eq = dsp::plugins::eq;
  // Settings of both EQs, among them a +24 dB band that reaches the clip line.
  struct Case {
    std::string plugin;
    std::map<std::string, float> params;
  };
  // An empty parameter map means all defaults, so the first two cases test each EQ untouched.
  std::vector<Case> cases{{"eq_1band", {}}, {"eq_7band", {}}};
  const auto& p1 = eq::EQ1_PARAMS;
  const auto& p7 = eq::EQ7_PARAMS;
  std::mt19937 rng(3);
  for (int i = 0; i < 6; ++i) {
    Case c{i % 2 ? "eq_7band" : "eq_1band", {}};
    for (const auto& p : i % 2 ? p7 : p1) {
      std::uniform_real_distribution<float> d(p.min, p.max);
      c.params[p.id] = p.clamp(d(rng));
    }
    cases.push_back(c);
  }
  Case loud{"eq_1band", {}};
  for (const auto& p : p1)
    if (p.unit == dsp::Unit::Db) loud.params[p.id] = p.max;
  // This case has to stay last: curves.back() at the end of the test is taken to be its curve.
  cases.push_back(loud);

  Value in = Value::array();
  std::vector<std::vector<float>> curves;
  for (const Case& c : cases) {
    mixer::Insert ins = mixer::Insert::make(c.plugin);
    ins.params = c.params;
    curves.push_back(eq_response(ins));
    // The same stages and output gain for scipy.
    const auto& infos = c.plugin == "eq_7band" ? p7 : p1;
    std::vector<float> values;
    // Builds the full value list in parameter order, with the default for each one not set,
    // because the response functions take values by position.
    for (const auto& p : infos) values.push_back(c.params.contains(p.id) ? p.clamp(c.params.at(p.id)) : p.default_value);
    std::array<dsp::biquad::Coeffs, eq::MAX_STAGES> stages{};
    // The array has room for the most stages either EQ can have; n says how many of them are in
    // use.
    const std::size_t n = (c.plugin == "eq_7band" ? eq::eq7_response : eq::eq1_response)(values, 48000, stages);
    Value sos = Value::array();
    // One row per stage in scipy's second-order-section order: b0, b1, b2, a0, a1, a2. The
    // coefficients are already divided by a0, hence the 1.0.
    for (std::size_t i = 0; i < n; ++i)
      sos.push_back({stages[i].b0, stages[i].b1, stages[i].b2, 1.0, stages[i].a1, stages[i].a2});
    // The output gain isn't part of the biquads, so scipy gets it separately. It is read by index,
    // so reordering either EQ's parameters means changing these numbers.
    const float gain = c.plugin == "eq_7band" ? values[0] + values[22] : values[4];
    in.push_back({{"sos", sos}, {"gain", gain}});
  }
  Value req = Value::object();
  req["cases"] = in;
  for (float f : eq_frequencies()) req["freqs"].push_back(f);
  const Value out = oracle("eq_oracle.py", req);
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t c = 0; c < cases.size(); ++c) {
    ASSERT_EQ(curves[c].size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_NEAR(curves[c][i], out[c][i].get<double>(), 0.01) << c << " " << i;
  }
  // The frequencies, and the points in a box: ±18 dB at 45 % of the height, larger gains
  // clipped.
  EXPECT_FLOAT_EQ(eq_frequencies().front(), 20);
  // The 40 frequencies are evenly spaced on a log scale from 20 Hz to 20 kHz: the second is 20 ×
  // 1000^(1/39) ≈ 23.876.
  EXPECT_NEAR(eq_frequencies()[1], 23.876f, 1e-3);
  EXPECT_NEAR(eq_frequencies().back(), 20000, 1e-2);
  const gui::Rect box{{10, 100}, {100, 140}};
  const std::vector<float> db{0, 18, -18, 30, -30};
  const auto pts = eq_points(db, box);
  EXPECT_EQ(pts[0], (gui::Vec2{10, 120}));
  // The box is 40 high with its middle at y = 120, so 18 dB is 0.45 × 40 = 18 points, one per dB.
  // Screen y grows downwards, so a boost has the smaller y.
  EXPECT_FLOAT_EQ(pts[1].y, 120 - 18);
  EXPECT_FLOAT_EQ(pts[2].y, 120 + 18);
  EXPECT_FLOAT_EQ(pts[3].y, 120 - 18);
  EXPECT_FLOAT_EQ(pts[4].x, 100);
  const auto loud_pts = eq_points(curves.back(), box);
  EXPECT_FLOAT_EQ(std::ranges::min(loud_pts, {}, &gui::Vec2::y).y, 120 - 18);
}

TEST(MixSampler, NamesParamsAndTexts) {
  // The last extension decides, in any letter case. A name that is just a dot and an extension has
  // none, a folder's dots don't count, and a byte that isn't valid UTF-8 means no match.
  const std::vector<std::pair<std::string, bool>> names{
      {"take.WAV", true}, {"a.b.aiff", true}, {"/x/y/z.Flac", true}, {"wav", false},  {".wav", false},
      {"take.wav.txt", false}, {"dir/..", false}, {"a.", false},   {"a.mp4", true},   {"a.\xff", false},
      {"x/y.caf", true}, {"", false},         {"a.wave", true},    {"a.bwf", true},   {"a.m4a", true}};
  for (const auto& [n, want] : names) EXPECT_EQ(sampler_window::is_audio_name(n), want) << n;

  const dsp::PluginInfo* info = dsp::plugin_info("sampler");
  ASSERT_NE(info, nullptr);
  const dsp::ParamInfo& root = *info->param("root_note");
  EXPECT_EQ(sampler_window::format_param("sampler", root, 60), "C3 (60)");
  // Notes round to the nearest whole number, so 61.5 is 62, and then stop at 0 and 127. Octaves
  // are numbered so that 60 is C3: 127 is ten octaves and 7 semitones above C-2, which is G8.
  EXPECT_EQ(sampler_window::format_param("sampler", root, 61.5f), "D3 (62)");
  EXPECT_EQ(sampler_window::format_param("sampler", root, -3), "C-2 (0)");
  EXPECT_EQ(sampler_window::format_param("sampler", root, 127), "G8 (127)");
  EXPECT_EQ(sampler_window::format_param("sampler", *info->param("vel_high"), 99.6f), "100");
  // The note names belong to the sampler; for another plug-in id the parameter's own format is
  // used.
  EXPECT_EQ(sampler_window::format_param("other", root, 60), root.format(60));
  EXPECT_EQ(sampler_window::format_param("sampler", *info->param("start"), 12.5f), info->param("start")->format(12.5f));
  EXPECT_TRUE(sampler_window::whole_number("sampler", "key_low"));
  EXPECT_TRUE(sampler_window::whole_number("sampler", "vel_low"));
  EXPECT_FALSE(sampler_window::whole_number("sampler", "start"));
  EXPECT_FALSE(sampler_window::whole_number("drum_synth", "key_low"));

  mixer::Insert ins = mixer::Insert::make("sampler");
  // A parameter that isn't set reads as its default, and an unknown name as 0.
  EXPECT_EQ(sampler_window::param(ins, "loop_end"), 100);
  EXPECT_EQ(sampler_window::param(ins, "nothing"), 0);
  ins.params["loop_end"] = 40;
  EXPECT_EQ(sampler_window::param(ins, "loop_end"), 40);
  EXPECT_EQ(sampler_window::handles(ins).size(), 1u);
  // Turning on the loop adds its two handles to the one that is there without it.
  ins.params["loop_mode"] = 1;
  EXPECT_EQ(sampler_window::handles(ins).size(), 3u);

  // Handles: the nearest within 10 points, the earlier on a tie; values from 0 to 100.
  const gui::Rect strip{{100, 0}, {300, 96}};
  // On this strip of 200 points each percent is 2 points, which puts the handles at x = 120, 130
  // and 260.
  const std::vector<sampler_window::Handle> hs{{"start", 10, "S"}, {"loop_start", 15, "L"}, {"loop_end", 80, "E"}};
  EXPECT_EQ(sampler_window::grab(hs, strip, 124), std::optional<std::string_view>("start"));    // 4 from S, 6 from L
  EXPECT_EQ(sampler_window::grab(hs, strip, 126), std::optional<std::string_view>("loop_start"));
  EXPECT_EQ(sampler_window::grab(hs, strip, 125), std::optional<std::string_view>("start"));   // a tie
  EXPECT_EQ(sampler_window::grab(hs, strip, 271), std::nullopt);                                // 11 away
  EXPECT_FLOAT_EQ(sampler_window::handle_value(strip, 50), 0);
  EXPECT_FLOAT_EQ(sampler_window::handle_value(strip, 400), 100);
  EXPECT_FLOAT_EQ(sampler_window::handle_value(strip, 150), 25);

  session::Session s = session::Session::make("S", 48000);
  EXPECT_EQ(sampler_window::info_line(s, ins), "No sample");
  ins.sample = ids::SourceId{77};
  // The insert names a source the session doesn't have, which reads the same as having no sample
  // set.
  EXPECT_EQ(sampler_window::info_line(s, ins), "No sample");
  // Now the source is known but the pool holds no audio for it, which is what "missing" means.
  s.sources.mut().push_back({ids::SourceId{77}, "kick", "kick.wav", 3, 24000, 44100});
  EXPECT_EQ(sampler_window::info_line(s, ins), "kick: missing");
  buffer::AudioBuffer a;
  a.sample_rate = 44100;
  // The channels differ in length on purpose: the shortest sets the duration, 22050 / 44100 = 0.50
  // s, where the first would give 0.54 s.
  a.channels = {std::vector<float>(24000), std::vector<float>(22050), std::vector<float>(30000)};
  s.pool.insert(ids::SourceId{77}, std::make_shared<source::SourceAudio>(source::SourceAudio::build(a)));
  EXPECT_EQ(sampler_window::info_line(s, ins), "kick \u00b7 0.50 s \u00b7 3 ch \u00b7 44.1 kHz");
  a.channels.resize(1);
  // A rate of 0 is treated as 1 when dividing, so the length shows as 24000 s. The channel count
  // and rate come from the pooled audio, not from the source's entry, which still says 3 and
  // 44100.
  a.sample_rate = 0;
  s.pool.insert(ids::SourceId{77}, std::make_shared<source::SourceAudio>(source::SourceAudio::build(a)));
  EXPECT_EQ(sampler_window::info_line(s, ins), "kick \u00b7 24000.00 s \u00b7 mono \u00b7 0.0 kHz");
}

TEST(MixSampler, WaveformColumnsAgainstNumpy) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3"));
  std::mt19937 rng(11);
  // Wide enough that many samples pass ±1, as the sine below does with its peak of 1.5, so the
  // columns are compared for audio beyond full scale too.
  std::normal_distribution<float> noise(0, 0.6f);
  buffer::AudioBuffer a;
  a.sample_rate = 48000;
  a.channels.resize(2);
  // 100003 isn't a multiple of any width but 1, so the columns can't all cover the same number of
  // frames and the rounding of their edges is tested.
  for (std::size_t i = 0; i < 100003; ++i) {
    a.channels[0].push_back(noise(rng));
    a.channels[1].push_back(0.5f * std::sin(static_cast<float>(i) * 0.01f) * 3);
  }
  const source::SourceAudio audio = source::SourceAudio::build(a);
  Value req = Value::object();
  for (const auto& ch : a.channels) req["channels"].push_back(ch);
  const std::vector<std::size_t> widths{1, 7, 300, 512, 1000};
  req["columns"] = widths;
  // A short sample: fewer frames than columns.
  buffer::AudioBuffer shorter;
  shorter.sample_rate = 48000;
  shorter.channels = {{0.2f, -1.5f, 0.7f}};
  const source::SourceAudio tiny = source::SourceAudio::build(shorter);
  req["tiny"] = shorter.channels[0];
  const Value out = oracle("columns_oracle.py", req);
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t w = 0; w < widths.size(); ++w) {
      const auto cols = sampler_window::sample_columns(audio, c, widths[w]);
      const Value& want = out["columns"][c][w];
      ASSERT_EQ(cols.size(), want.size());
      for (std::size_t i = 0; i < cols.size(); ++i) {
        EXPECT_FLOAT_EQ(cols[i].first, want[i][0].get<float>()) << c << " " << widths[w] << " " << i;
        EXPECT_FLOAT_EQ(cols[i].second, want[i][1].get<float>()) << c << " " << widths[w] << " " << i;
      }
    }
  const auto cols = sampler_window::sample_columns(tiny, 0, 10);
  // The number of columns for three frames when ten are asked for is taken from the oracle, and is
  // checked before the loop indexes its answer.
  ASSERT_EQ(cols.size(), out["tiny"].size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    EXPECT_FLOAT_EQ(cols[i].first, out["tiny"][i][0].get<float>()) << i;
    EXPECT_FLOAT_EQ(cols[i].second, out["tiny"][i][1].get<float>()) << i;
  }
}

}  // namespace
}  // namespace zadoziv::mix_window
