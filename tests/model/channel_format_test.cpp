/*
 * Pins down the channel layouts: names, channel order, counts and speaker masks, then lookup by
 * label or channel count, speaker directions and JSON. The layout table carries the rest, since
 * the mask and JSON tests reach the 27 fixed kinds by casting an index, which works only while the
 * enum keeps the order and size checked there. Ambisonic formats have an order instead of speakers
 * and are tested apart. One test runs ffmpeg, which must be on the command path, and compares the
 * masks with the headers of the files it writes.
 */
#include "model/channel_format.hpp"
#include "model_test.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zadoziv::mixer {
namespace {

using K = ChannelFormat::Kind;
using zadoziv::testing::read_error;
using zadoziv::testing::read_ok;
using model_test::text;

// Walks channel_count() and not speakers(), so a count that disagrees with the layout lengthens or
// shortens the text and fails the comparison.
std::string labels(ChannelFormat f) {
  std::string s;
  for (std::uint32_t i = 0; i < f.channel_count(); ++i) {
    if (i) s += ' ';
    s += f.channel_label(i);
  }
  return s;
}

// Every fixed layout: identifier, label, channels in order, count and speaker mask.
TEST(ChannelFormat, LayoutTable) {
  // Rows must stand in enum order, because the loop compares each row's index with the numeric
  // value of its kind.
  const struct {
    K kind;
    const char* id;
    const char* label;
    const char* channels;
    // One bit per speaker position: in 5.1, L, R, C and LFE give 0xF and the two surrounds add
    // 0x30, making 0x3F. A mask can have fewer bits than the layout has channels: 7.0.6 has the
    // mask of 7.0.4, as its top-middle pair adds none.
    std::uint32_t mask;
  } table[] = {
      {K::Mono, "Mono", "Mono", "C", 0x4},
      {K::Stereo, "Stereo", "Stereo", "L R", 0x3},
      {K::Lcr, "Lcr", "LCR", "L R C", 0x7},
      {K::Quad, "Quad", "Quad", "L R Ls Rs", 0x33},
      {K::Lcrs, "Lcrs", "LCRS", "L R C Cs", 0x107},
      {K::Surround50, "Surround50", "5.0", "L R C Ls Rs", 0x37},
      {K::Surround51, "Surround51", "5.1", "L R C LFE Ls Rs", 0x3F},
      {K::Surround60, "Surround60", "6.0", "L R C Ls Rs Cs", 0x137},
      {K::Surround61, "Surround61", "6.1", "L R C LFE Ls Rs Cs", 0x13F},
      {K::Sdds70, "Sdds70", "7.0 SDDS", "L R C Ls Rs Lc Rc", 0xF7},
      {K::Sdds71, "Sdds71", "7.1 SDDS", "L R C LFE Ls Rs Lc Rc", 0xFF},
      {K::Surround70, "Surround70", "7.0", "L R C Lrs Rrs Lss Rss", 0x637},
      {K::Surround71, "Surround71", "7.1", "L R C LFE Lrs Rrs Lss Rss", 0x63F},
      {K::Atmos702, "Atmos702", "7.0.2", "L R C Lrs Rrs Lss Rss Ltm Rtm", 0x5637},
      {K::Atmos712, "Atmos712", "7.1.2", "L R C LFE Lrs Rrs Lss Rss Ltm Rtm", 0x563F},
      {K::Atmos502, "Atmos502", "5.0.2", "L R C Ls Rs Ltm Rtm", 0x5037},
      {K::Atmos512, "Atmos512", "5.1.2", "L R C LFE Ls Rs Ltm Rtm", 0x503F},
      {K::Atmos504, "Atmos504", "5.0.4", "L R C Ls Rs Ltf Rtf Ltr Rtr", 0x2D037},
      {K::Atmos514, "Atmos514", "5.1.4", "L R C LFE Ls Rs Ltf Rtf Ltr Rtr", 0x2D03F},
      {K::Atmos704, "Atmos704", "7.0.4", "L R C Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr", 0x2D637},
      {K::Atmos714, "Atmos714", "7.1.4", "L R C LFE Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr", 0x2D63F},
      {K::Atmos706, "Atmos706", "7.0.6", "L R C Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D637},
      {K::Atmos716, "Atmos716", "7.1.6", "L R C LFE Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D63F},
      {K::Atmos904, "Atmos904", "9.0.4", "L R C Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr", 0x2D6F7},
      {K::Atmos914, "Atmos914", "9.1.4", "L R C LFE Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr", 0x2D6FF},
      {K::Atmos906, "Atmos906", "9.0.6", "L R C Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D6F7},
      {K::Atmos916, "Atmos916", "9.1.6", "L R C LFE Lrs Rrs Lw Rw Lss Rss Ltf Rtf Ltr Rtr Ltm Rtm", 0x2D6FF},
  };
  // Ties the table to the count of 27 that later loops use as their limit.
  ASSERT_EQ(std::size(table), 27u);
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const auto& row = table[i];
    const ChannelFormat f = row.kind;
    EXPECT_EQ(static_cast<std::size_t>(row.kind), i);  // variant order
    EXPECT_EQ(f.identifier(), row.id);
    EXPECT_EQ(f.label(), row.label);
    EXPECT_EQ(labels(f), row.channels) << row.id;
    // The count and the speaker list agree for fixed layouts only; an ambisonic format has
    // channels but an empty list.
    EXPECT_EQ(f.channel_count(), f.speakers().size());
    EXPECT_EQ(f.channel_mask(), row.mask) << row.id;
    EXPECT_EQ(f.order(), 0);
  }
}

TEST(ChannelFormat, Ambisonics) {
  const char* labels_by_order[] = {"7th Order Ambisonics", "1st Order Ambisonics", "2nd Order Ambisonics",
                                   "3rd Order Ambisonics", "4th Order Ambisonics", "5th Order Ambisonics",
                                   "6th Order Ambisonics", "7th Order Ambisonics", "7th Order Ambisonics"};
  // An order n has (n + 1) squared channels, so order 3 gives 16 and order 7 gives 64. Larger
  // orders stay at 64, including 255 below.
  const std::uint32_t counts[] = {4, 4, 9, 16, 25, 36, 49, 64, 64};  // orders outside 1..7 clamp
  for (std::uint8_t order = 0; order <= 8; ++order) {
    const auto f = ChannelFormat::ambisonics(order);
    EXPECT_EQ(f.label(), labels_by_order[order]);
    EXPECT_EQ(f.channel_count(), counts[order]);
    // Ambisonic channels belong to no speaker position, so no bit can be set for them.
    EXPECT_EQ(f.channel_mask(), 0u);
    EXPECT_TRUE(f.speakers().empty());
  }
  EXPECT_EQ(ChannelFormat::ambisonics(255).channel_count(), 64u);
  // Only the first four channels have letters, in the order W, Y, Z, X. After that the label is
  // the channel number counted from one, so index 4 is "5".
  const auto a3 = ChannelFormat::ambisonics(3);
  EXPECT_EQ(a3.channel_label(0), "W");
  EXPECT_EQ(a3.channel_label(1), "Y");
  EXPECT_EQ(a3.channel_label(2), "Z");
  EXPECT_EQ(a3.channel_label(3), "X");
  EXPECT_EQ(a3.channel_label(4), "5");
  EXPECT_NE(ChannelFormat::ambisonics(3), ChannelFormat::ambisonics(2));
}

TEST(ChannelFormat, ChannelLabelsPastTheLayoutAreNumbers) {
  EXPECT_EQ(ChannelFormat(K::Mono).channel_label(0), "C");
  EXPECT_EQ(ChannelFormat(K::Surround51).channel_label(3), "LFE");
  // 5.1 has indexes 0 to 5, so index 6 falls outside and gets its number counted from one.
  EXPECT_EQ(ChannelFormat(K::Surround51).channel_label(6), "7");
  EXPECT_EQ(ChannelFormat(K::Stereo).channel_label(5), "6");
  // Adding one to the largest index would wrap to 0 in 64 bits. The expected text is 2 to the
  // 64th, so the number has to be formed without that wrap.
  EXPECT_EQ(ChannelFormat(K::Stereo).channel_label(SIZE_MAX), "18446744073709551616");
}

TEST(ChannelFormat, FromIdReadsLabelsOnly) {
  // Labels match without regard to case and with outer white space removed, but inner spacing must
  // be exact. "Mono" passes because its label and identifier are the same word. The no-break space
  // case is split into two literals, since the 7 would otherwise be read as another digit of the
  // hex escape.
  const struct {
    const char* text;
    std::optional<ChannelFormat> want;
  } cases[] = {
      {" 5.1 ", ChannelFormat(K::Surround51)},
      {"\t\n5.1\xE2\x80\x83", ChannelFormat(K::Surround51)},  // Unicode white space (em space) trimmed
      {"\xC2\xA0" "7.1.4", ChannelFormat(K::Atmos714)},       // no-break space
      {"lcrs", ChannelFormat(K::Lcrs)},
      {"7.1 sdds", ChannelFormat(K::Sdds71)},
      {"3RD ORDER AMBISONICS", ChannelFormat::ambisonics(3)},
      {"1st Order Ambisonics", ChannelFormat::ambisonics(1)},
      {"Mono", ChannelFormat(K::Mono)},
      {"STEREO", ChannelFormat(K::Stereo)},
      {"7.0", ChannelFormat(K::Surround70)},
      {"Surround51", std::nullopt},  // identifiers other than labels are refused
      {"Atmos714", std::nullopt},
      {"8th Order Ambisonics", std::nullopt},
      {"5.1.", std::nullopt},
      {"7.1  SDDS", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ChannelFormat::from_id(c.text), c.want) << '"' << c.text << '"';
  // Every offered layout reads back from its own label.
  for (const auto& f : kAllChannelFormats) EXPECT_EQ(ChannelFormat::from_id(f.label()), f) << f.label();
}

TEST(ChannelFormat, OfferedList) {
  // Joins the labels into one string, so a missing, added or moved entry shows in a single
  // comparison. The offered order is not the enum order: the seven ambisonic formats stand between
  // 7.1.2 and 5.0.2.
  std::string s;
  for (const auto& f : kAllChannelFormats) {
    if (!s.empty()) s += ", ";
    s += f.label();
  }
  EXPECT_EQ(s,
            "Mono, Stereo, LCR, Quad, LCRS, 5.0, 5.1, 6.0, 6.1, 7.0 SDDS, 7.1 SDDS, 7.0, 7.1, 7.0.2, 7.1.2, "
            "1st Order Ambisonics, 2nd Order Ambisonics, 3rd Order Ambisonics, 4th Order Ambisonics, "
            "5th Order Ambisonics, 6th Order Ambisonics, 7th Order Ambisonics, 5.0.2, 5.1.2, 5.0.4, 5.1.4, "
            "7.0.4, 7.1.4, 7.0.6, 7.1.6, 9.0.4, 9.1.4, 9.0.6, 9.1.6");
}

TEST(ChannelFormat, ForChannels) {
  // Where several layouts share a count, one is fixed: 4 gives Quad and not LCRS, 7 gives 7.0 and
  // not 6.1. No channels gives Mono, and counts above 8 give Stereo.
  const std::pair<std::uint32_t, K> cases[] = {
      {0, K::Mono},       {1, K::Mono},       {2, K::Stereo},     {3, K::Lcr},    {4, K::Quad},
      {5, K::Surround50}, {6, K::Surround51}, {7, K::Surround70}, {8, K::Surround71}, {9, K::Stereo},
      {UINT32_MAX, K::Stereo},
  };
  for (const auto& [n, k] : cases) EXPECT_EQ(ChannelFormat::for_channels(n), ChannelFormat(k)) << n;
}

TEST(Speaker, DirectionsAndLabels) {
  // Angles are in degrees with left negative and right positive, 0 in front and 180 behind. The
  // LFE counts as front.
  EXPECT_EQ(azimuth(Speaker::Lfe), 0.0f);
  EXPECT_EQ(azimuth(Speaker::Cs), 180.0f);
  EXPECT_EQ(azimuth(Speaker::Lss), -90.0f);
  EXPECT_EQ(azimuth(Speaker::Ltm), -90.0f);
  EXPECT_EQ(azimuth(Speaker::Rtr), 135.0f);
  EXPECT_EQ(label(Speaker::Lfe), "LFE");
  for (const auto& s : kSpeakers) {
    // The lookup by speaker must find the very entry it came from, which fails if the speaker
    // table and the enum fall out of step.
    EXPECT_EQ(info(s.speaker).speaker, s.speaker);
    // Depends on the height speakers standing last in the enum, from Ltf onwards. A floor speaker
    // added after them would be expected at 45 degrees.
    const bool height = s.speaker >= Speaker::Ltf;
    EXPECT_EQ(elevation(s.speaker), height ? 45.0f : 0.0f);
  }
}

// The masks are the WAV speaker-position bits: ffmpeg's WAV writer, given each layout as
// the standard channel positions, writes the same dwChannelMask.
TEST(ChannelFormat, MasksMatchWhatFfmpegWritesIntoWavFiles) {
  // The standard position that each of our speakers stands for in a WAV file.
  const std::map<Speaker, std::string> position = {
      {Speaker::L, "FL"},    {Speaker::R, "FR"},    {Speaker::C, "FC"},    {Speaker::Lfe, "LFE"},
      {Speaker::Ls, "BL"},   {Speaker::Rs, "BR"},   {Speaker::Lc, "FLC"},  {Speaker::Rc, "FRC"},
      {Speaker::Cs, "BC"},   {Speaker::Lss, "SL"},  {Speaker::Rss, "SR"},  {Speaker::Lrs, "BL"},
      {Speaker::Rrs, "BR"},  {Speaker::Lw, "FLC"},  {Speaker::Rw, "FRC"},  {Speaker::Ltf, "TFL"},
      {Speaker::Rtf, "TFR"}, {Speaker::Ltm, "TFL"}, {Speaker::Rtm, "TFR"}, {Speaker::Ltr, "TBL"},
      {Speaker::Rtr, "TBR"},
  };
  const auto dir = zadoziv::testing::scratch_dir("channel_masks");
  std::string inputs, outputs;
  std::vector<ChannelFormat> formats;
  // All layouts are collected into one ffmpeg command, so the program starts once and not 27
  // times.
  for (std::size_t k = 0; k < 27; ++k) {
    const ChannelFormat f = static_cast<K>(k);
    const auto sp = f.speakers();
    // Tells the two uses of the top-middle pair apart. In 7.0.2 it is written as TFL and TFR; in
    // 7.0.6 the top-front pair already holds these names, and a layout cannot name a position
    // twice.
    const bool top_front = std::find(sp.begin(), sp.end(), Speaker::Ltf) != sp.end();
    std::string layout;
    for (Speaker s : sp) {
      // The top-middle pair shares the top-front positions; with both present the
      // top-front speakers hold them.
      if (top_front && (s == Speaker::Ltm || s == Speaker::Rtm)) continue;
      if (!layout.empty()) layout += '+';
      // at() throws for a speaker missing from the map, so a new speaker cannot slip through with
      // an empty position.
      layout += position.at(s);
    }
    inputs += " -f lavfi -i anullsrc=r=8000:cl=" + layout;
    // Output k takes input k, so both strings must grow in the same order. At 8000 Hz, 0.001
    // seconds is eight frames, enough because only the header is read.
    outputs += " -map " + std::to_string(k) + " -t 0.001 -c:a pcm_s24le " +
               zadoziv::testing::shell_quote((dir / (std::string(f.identifier()) + ".wav")).string());
    formats.push_back(f);
  }
  auto r = zadoziv::testing::run("ffmpeg -v error -y" + inputs + outputs);
  // Without a successful run there are no files to read, so the test stops here and shows what
  // ffmpeg reported.
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& f : formats) {
    const auto wav = zadoziv::testing::read_file(dir / (std::string(f.identifier()) + ".wav"));
    // The mask occupies bytes 40 to 43, so the size has to be checked before they are read.
    ASSERT_GE(wav.size(), 44u);
    // A plain WAV header has no mask field, and bytes 40 to 43 would then mean something else. The
    // tag is stored low byte first.
    ASSERT_EQ(wav[20] | (wav[21] << 8), 0xFFFE) << f.identifier();  // WAVE_FORMAT_EXTENSIBLE
    // The top byte is widened to unsigned before the shift, because moving a byte of 128 or more
    // up by 24 would reach the sign bit of an int.
    const std::uint32_t mask = wav[40] | (wav[41] << 8) | (wav[42] << 16) | (std::uint32_t(wav[43]) << 24);
    EXPECT_EQ(f.channel_mask(), mask) << f.identifier();
  }
}

// ---------------------------------------------------------------------------
// JSON.

TEST(ChannelFormatJson, WriteReadWrite) {
  for (std::size_t k = 0; k < 27; ++k) {
    const ChannelFormat f = static_cast<K>(k);
    // JSON uses the identifier, such as Surround51, while from_id accepts only the label 5.1. The
    // two forms are not interchangeable.
    EXPECT_EQ(text(f), std::string(1, '"').append(f.identifier()).append(1, '"'));
    EXPECT_EQ(read_ok<ChannelFormat>(text(f)), f);
    model_test::expect_byte_identical_round_trip(f);
  }
  EXPECT_EQ(text(ChannelFormat::ambisonics(3)), "{\n  \"Ambisonics\": 3\n}");
  // Orders 0 and 255 lie outside the range 1 to 7 and must still read back as equal values.
  for (int order : {0, 1, 3, 255}) {
    const auto f = ChannelFormat::ambisonics(static_cast<std::uint8_t>(order));
    EXPECT_EQ(read_ok<ChannelFormat>(text(f)), f);
    model_test::expect_byte_identical_round_trip(f);
  }
  EXPECT_EQ(read_ok<ChannelFormat>(R"({"Stereo": null})"), ChannelFormat(K::Stereo));
}

TEST(ChannelFormatJson, ErrorTexts) {
  std::string names = "expected one of ";
  // Builds the list from the model's table, so the expected message follows when a layout is
  // added.
  for (std::size_t k = 0; k < kChannelFormats.size(); ++k)
    names.append(k ? ", `" : "`").append(kChannelFormats[k].identifier).append("`");
  // Names are matched with their case here, so "stereo" is refused although from_id accepts it.
  // The order must be an integer from 0 to 255, and 3.0 does not count as one.
  const struct {
    const char* json;
    std::string error;
  } cases[] = {
      {R"("stereo")", "unknown variant `stereo`, " + names},
      {R"({"Stereo": 1})", "invalid type: integer `1`, expected unit"},
      {R"("Ambisonics")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Ambisonics": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"Ambisonics": -1})", "invalid value: integer `-1`, expected u8"},
      {R"({"Ambisonics": 3.0})", "invalid type: floating point `3.0`, expected u8"},
      {R"({"Ambisonics": null})", "invalid type: unit value, expected u8"},
      {R"({"Mono": null, "Stereo": null})", "invalid value: map, expected map with a single key"},
      {"null", "invalid type: unit value, expected string or map"},
      {"2", "invalid type: integer `2`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {R"(["Stereo"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<ChannelFormat>(c.json), c.error) << c.json;
}

}  // namespace
}  // namespace zadoziv::mixer
