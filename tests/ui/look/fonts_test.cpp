// The font set: loading one face from candidates in a temporary tree (directories,
// links, FIFOs, the size limit, broken files, relative names), the set built from them,
// and the installed faces here: their advances against hb-shape, the symbols drawn with
// glyphs of their own, and a face the builder cannot open left out alone.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "gui/app.hpp"
#include "support/support.hpp"
#include "ui/look/fonts.hpp"

namespace zadoziv::test {
namespace {

namespace fs = std::filesystem;
using fonts::Candidate;

// Exercises fonts at three depths: one face loaded from files made in a scratch folder, a
// definition set built from chosen candidate lists, and whole sets given to a headless context
// that is stepped and then asked what it dropped or measured. The real bytes come from the
// installed DejaVu and Noto files named here, so those must exist, as must hb-shape, fc-query and
// python3 for the tests that run them. Tests that call into `fonts` first clear a process-wide
// environment variable that switches loading off.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const std::string kDejaVuOblique = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf";
const std::string kNoto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Clears the variable at both ends: a value from the outer environment must not switch loading off
// in the test, and one set by the test must not reach the next. The former value is not put back.
struct NoSystemFontsUnset {
  NoSystemFontsUnset() { ::unsetenv("ZADOZIV_NO_SYSTEM_FONTS"); }
  ~NoSystemFontsUnset() { ::unsetenv("ZADOZIV_NO_SYSTEM_FONTS"); }
};

std::vector<std::uint8_t> bytes_of(const std::string& path) { return zadoziv::testing::read_file(path); }

// Which candidate a list loads: its position, or -1 for none.
int loaded(std::span<const Candidate> list) {
  // The winner is recognised by content: the first entry whose size, bytes and face index all
  // match. Two entries with equal content cannot be told apart, so lists should not hold such
  // pairs.
  const auto f = fonts::load(list);
  if (!f) return -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::error_code ec;
    const std::string p(list[i].path);
    // The order matters: the regular-file check keeps this helper from reading a FIFO or
    // /dev/zero, which could block or never end, and the size check spares reading files that
    // cannot match.
    if (fs::is_regular_file(p, ec) && fs::file_size(p, ec) == f->bytes.size() && bytes_of(p) == f->bytes &&
        f->index == list[i].index)
      return static_cast<int>(i);
  }
  // Something loaded that equals no entry; no case expects -2, so this shows up as a failure
  // distinct from "none".
  return -2;
}

// gtest builds a new fixture for each test, so the variable is cleared before each body and again
// after it, even when an ASSERT returns early.
struct Tree : ::testing::Test {
  NoSystemFontsUnset env;
  fs::path dir = zadoziv::testing::scratch_dir("font_candidates");
  std::string at(const std::string& name) const { return (dir / name).string(); }
  void write(const std::string& name, std::vector<std::uint8_t> b) const { zadoziv::testing::write_file(dir / name, b.data(), b.size()); }
};

TEST_F(Tree, CandidatesThatAreNotRegularFontFilesAreSkipped) {
  fs::create_directory(at("a-directory.ttf"));
  fs::create_symlink(at("nothing-here.ttf"), at("dangling.ttf"));
  // A link that resolves to an endless device: a loader that read until end of file would never
  // return.
  fs::create_symlink("/dev/zero", at("zero.ttf"));
  // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(at("fifo.ttf").c_str(), 0600), 0);
  fs::copy_file(kDejaVu, at("good.ttf"));
  std::vector<std::uint8_t> dv = bytes_of(kDejaVu);
  // The type tag at the front survives the cut, so refusing this file takes more than a look at
  // its first bytes.
  write("truncated.ttf", {dv.begin(), dv.begin() + 1000});
  write("empty.ttf", {});
  auto tag = dv;
  tag[0] ^= 0xFF;  // the file's type tag
  write("bad-tag.ttf", tag);
  write("text.ttf", {'h', 'e', 'l', 'l', 'o'});
  // Exactly the limit (the font, then a sparse tail) loads; one byte more does not.
  for (const auto& [name, size] : {std::pair{"limit.ttf", fonts::kMaxBytes}, std::pair{"over.ttf", fonts::kMaxBytes + 1}}) {
    fs::copy_file(kDejaVu, at(name));
    // Growing the file appends zeros behind the font. Tables are found by offsets from the front,
    // so the face stays readable.
    fs::resize_file(at(name), size);
  }
  // Named strings keep the paths valid through every load below, whether or not a Candidate copies
  // its path.
  const std::string dirs = at("a-directory.ttf"), dangling = at("dangling.ttf"), fifo = at("fifo.ttf"),
                    good = at("good.ttf"), truncated = at("truncated.ttf"), empty = at("empty.ttf"),
                    bad_tag = at("bad-tag.ttf"), text = at("text.ttf"), limit = at("limit.ttf"), over = at("over.ttf"),
                    zero = at("zero.ttf");
  struct Case {
    std::vector<Candidate> list;
    int want;
  };
  // Each `want` is the position of the first usable entry. In the list with `{good, 1}`, DejaVu
  // Sans has only face 0 and the Noto collection has no face 99, so `{kNoto, 1}` at position 2
  // wins.
  const Case cases[] = {
      {{{dirs, 0}, {good, 0}}, 1},
      {{{dangling, 0}, {fifo, 0}, {good, 0}}, 2},
      {{{zero, 0}, {good, 0}}, 1},
      {{{truncated, 0}, {empty, 0}, {bad_tag, 0}, {text, 0}}, -1},
      {{{over, 0}, {limit, 0}}, 1},
      {{{good, 1}, {kNoto, 99}, {kNoto, 1}}, 2},  // faces that are not in the file
      {{{"C:\\Windows\\Fonts\\segoeui.ttf", 0}, {good, 0}}, 1},
      {{}, -1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(loaded(cases[i].list), cases[i].want) << "case " << i;
  const auto big = fonts::load(std::vector<Candidate>{{limit, 0}});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->bytes.size(), fonts::kMaxBytes);
  // Switched off: nothing loads, even an empty value counts.
  ::setenv("ZADOZIV_NO_SYSTEM_FONTS", "", 1);
  // good.ttf won in the cases above, so only the variable can explain the -1 here.
  EXPECT_EQ(loaded(std::vector<Candidate>{{good, 0}}), -1);
}

TEST_F(Tree, RelativeNamesAreNotReadFromTheWorkingFolder) {
  // Backslash and colon are ordinary file name characters on Linux, so this makes one file with
  // that literal name in the scratch folder. A loader that opened the candidate as given would
  // find it.
  fs::copy_file(kDejaVu, at("C:\\Windows\\Fonts\\segoeui.ttf"));
  fs::copy_file(kDejaVu, at("DejaVuSans.ttf"));
  const fs::path was = fs::current_path();
  fs::current_path(dir);
  const std::vector<Candidate> list{{"C:\\Windows\\Fonts\\segoeui.ttf", 0}, {"DejaVuSans.ttf", 0}, {"./DejaVuSans.ttf", 0}};
  // The result is kept and checked only after the working folder, which the whole process shares,
  // has been put back.
  const bool any = fonts::load(list).has_value();
  fs::current_path(was);
  EXPECT_FALSE(any);
}

TEST_F(Tree, BrokenFilesAreSkippedOrDrawnWithoutHarm) {
  // Bit-flipped copies: each is refused or, when FreeType opens it, installed and drawn.
  const std::vector<std::uint8_t> dv = bytes_of(kDejaVu);
  // A fixed seed gives the same damaged files on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  int opened = 0;
  for (int n = 0; n < 12; ++n) {
    auto b = dv;
    const int flips = n < 6 ? 4 : 400;
    // Copies 0 to 2 get 4 flips within the first 512 bytes, where the table directory lies; 3 to 5
    // get 4 anywhere; 6 to 11 get 400 anywhere. Each flip toggles one bit.
    for (int k = 0; k < flips; ++k) b[rng() % (n < 3 ? 512 : b.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    const std::string name = fmt::format("flipped{}.ttf", n);
    write(name, b);
    const std::string p = at(name);
    auto f = fonts::load(std::vector<Candidate>{{p, 0}});
    if (!f) continue;
    ++opened;
    gui::FontDefinitions d = gui::FontDefinitions::defaults();
    d.fonts["broken"] = std::move(*f);
    // Placed first in the family, so the label's letters are sought in the damaged face before the
    // defaults.
    d.families["proportional"].insert(d.families["proportional"].begin(), "broken");
    gui::Headless h([](gui::Context&) {
      struct A : gui::App {
        void ui(gui::Context& c) override {
          c.central_panel([](gui::Ui& ui) { ui.label("AVaw.Mix0137Wg ÄÖÜ"); });
        }
      };
      return std::make_unique<A>();
    });
    h.ctx().set_fonts(std::move(d));
    h.step();
    h.step();
  }
  // The number that opened is recorded, not checked, since refusing and opening are both accepted.
  // The test passes when every load and step returns normally.
  RecordProperty("opened", opened);
}

TEST(Fonts, DefinitionsFromWhatLoads) {
  NoSystemFontsUnset env;
  const gui::FontDefinitions base = gui::FontDefinitions::defaults();
  const std::vector<std::string> prop = base.families.at("proportional"), mono = base.families.at("monospace");
  const std::vector<Candidate> regular{{kDejaVu, 0}}, bold{{kDejaVuBold, 0}}, hangul{{kNoto, 1}}, none{{"/nonexistent", 0}};
  // Builds an expected family from a copy of `v`: `first` goes in front unless empty, `last` at
  // the end if given. `with("system-bold", prop, "system-hangul")` gives the bold face, the
  // default proportional faces, then Hangul.
  auto with = [](std::string first, std::vector<std::string> v, std::optional<std::string> last) {
    if (!first.empty()) v.insert(v.begin(), first);
    if (last) v.push_back(*last);
    return v;
  };
  // All three.
  gui::FontDefinitions d = fonts::definitions(regular, bold, hangul);
  EXPECT_EQ(d.families.at("proportional"), with("system-regular", prop, "system-hangul"));
  EXPECT_EQ(d.families.at("bold"), with("system-bold", prop, "system-hangul"));
  // Monospace takes no system Latin face, which would break its fixed widths; it only gains Hangul
  // as the last resort.
  EXPECT_EQ(d.families.at("monospace"), with("", mono, "system-hangul"));
  EXPECT_EQ(d.fonts.at("system-bold").bytes, bytes_of(kDejaVuBold));
  EXPECT_EQ(d.fonts.at("system-hangul").index, 1u);
  // The italic family: the oblique face first; without it, the regular face draws.
  EXPECT_EQ(d.families.at("italic"), with("system-italic", with("system-regular", prop, std::nullopt), "system-hangul"));
  // No italic list was passed above, so this face comes from the function's default candidates.
  EXPECT_EQ(d.fonts.at("system-italic").bytes, bytes_of(kDejaVuOblique));
  d = fonts::definitions(regular, bold, hangul, none);
  EXPECT_EQ(d.families.at("italic"), d.families.at("proportional"));
  EXPECT_FALSE(d.fonts.contains("system-italic"));
  // Regular and Hangul without bold: "bold" starts with the regular face.
  d = fonts::definitions(regular, none, hangul);
  EXPECT_EQ(d.families.at("bold"), with("system-regular", prop, "system-hangul"));
  EXPECT_FALSE(d.fonts.contains("system-bold"));
  // Bold alone.
  d = fonts::definitions(none, bold, none);
  // A bold face that loads must not slip into the proportional family.
  EXPECT_EQ(d.families.at("proportional"), prop);
  EXPECT_EQ(d.families.at("bold"), with("system-bold", prop, std::nullopt));
  // Switched off: the defaults and a copy of the proportional family.
  ::setenv("ZADOZIV_NO_SYSTEM_FONTS", "", 1);
  gui::FontDefinitions want = base;
  want.families["bold"] = prop;
  want.families["italic"] = prop;
  // The whole set is compared, so a stray extra font or family fails too.
  EXPECT_EQ(fonts::definitions(), want);
}

// Advances of each glyph as hb-shape gives them for one face of a file.
std::vector<float> hb_advances(const std::string& file, int face, float size, const std::string& text) {
  // Kerning is off because the context's widths are measured one character at a time, where no
  // pair can be kerned.
  const auto r = zadoziv::testing::run(fmt::format("hb-shape --features=-kern --no-glyph-names --face-index={} --font-size={} {} {}",
                                                   face, size, zadoziv::testing::shell_quote(file),
                                                   zadoziv::testing::shell_quote(text)));
  std::vector<float> out;
  // hb-shape prints each glyph's advance after a plus sign. `stof` stops at the first character
  // that is not part of the number, so `36=0+9|` yields 9.
  for (std::size_t p = r.out.find('+'); p != std::string::npos; p = r.out.find('+', p + 1)) out.push_back(std::stof(r.out.substr(p + 1)));
  return out;
}

// Splits UTF-8 into characters.
std::vector<std::string> characters(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    // Bytes of the form 10xxxxxx continue a character. "한" is ED 95 9C, so `n` grows from 1 to 3
    // and the three bytes are taken together.
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

TEST(Fonts, TheSystemFacesHere) {
  NoSystemFontsUnset env;
  const gui::FontDefinitions d = fonts::definitions();
  ASSERT_TRUE(d.fonts.contains("system-regular") && d.fonts.contains("system-bold") && d.fonts.contains("system-hangul"));
  EXPECT_EQ(d.fonts.at("system-hangul").bytes.size(), fs::file_size(kNoto));
  // Asks fontconfig which family index 1 of the collection is, so the Hangul candidate's index is
  // checked against the file itself.
  const auto q = zadoziv::testing::run("fc-query --index 1 --format='%{family}' " + kNoto);
  EXPECT_NE(q.out.find("Noto Sans CJK KR"), std::string::npos) << q.out;

  const std::string latin = "AVaw.Mix0137Wg", hangul = "한국어믹스다운";
  const float sizes[] = {9, 12, 14, 20};
  const gui::FontId bold_font{0, gui::FontFamily::Named, "bold"};
  bool ready = false;
  std::vector<float> ours;
  gui::Headless h([&](gui::Context&) {
    struct A : gui::App {
      std::function<void(gui::Context&)> fn;
      void ui(gui::Context& c) override { fn(c); }
    };
    auto a = std::make_unique<A>();
    a->fn = [&](gui::Context& c) {
      // `ui` runs on every step, so the list starts afresh and holds just the latest frame's
      // widths.
      ours.clear();
      for (float s : sizes) {
        // Order per size is regular Latin, Hangul, bold Latin, and `want` below must follow it.
        // That is 14 + 7 + 14 = 35 widths, 140 over the four sizes.
        for (const auto& ch : characters(latin)) ours.push_back(c.text_width(ch, {s}));
        for (const auto& ch : characters(hangul)) ours.push_back(c.text_width(ch, {s}));
        for (const auto& ch : characters(latin)) ours.push_back(c.text_width(ch, {s, gui::FontFamily::Named, "bold"}));
      }
      ready = c.has_glyphs(hangul + "\u23F6\u23F7\U0001F512\U0001F50D\U0001F4C1\U0001F50A", {14}) &&
              c.has_glyphs("\u23F6\U0001F512", {13, gui::FontFamily::Named, "bold"});
    };
    return a;
  });
  (void)bold_font;
  h.ctx().set_fonts(d);
  for (int i = 0; i < 4; ++i) h.step();
  EXPECT_TRUE(ready) << "symbols and Hangul drawn with glyphs of their own";
  // A character these fonts lack must be reported as missing, which shows that `has_glyphs` does
  // not simply answer true.
  EXPECT_FALSE(h.ctx().has_glyphs("\U0001F600", {14}));
  EXPECT_TRUE(h.ctx().dropped_fonts().empty());
  std::vector<float> want;
  for (float s : sizes) {
    for (float a : hb_advances(kDejaVu, 0, s, latin)) want.push_back(a);
    for (float a : hb_advances(kNoto, 1, s, hangul)) want.push_back(a);
    for (float a : hb_advances(kDejaVuBold, 0, s, latin)) want.push_back(a);
  }
  // Must stop the test on a mismatch, since the loop below indexes both lists by the same `i`.
  ASSERT_EQ(ours.size(), want.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_LE(std::fabs(ours[i] - want[i]), 1.0f) << "glyph " << i;
}

TEST(Fonts, AFaceTheBuilderCannotOpenIsLeftOutAlone) {
  gui::FontDefinitions d = gui::FontDefinitions::defaults();
  // The two bad entries fail differently: these bytes are no font at all, while the next is a
  // readable file asked for a face it does not have.
  d.fonts["garbage"] = gui::FontData{std::vector<std::uint8_t>(4096, 0x5A), 0};
  d.fonts["wrong-face"] = gui::FontData{bytes_of(kDejaVu), 3};
  d.families["proportional"].insert(d.families["proportional"].begin(), "garbage");
  d.families["bold"] = {"wrong-face", "DejaVuSans"};
  gui::Headless h([](gui::Context&) {
    struct A : gui::App {
      void ui(gui::Context& c) override {
        c.central_panel([](gui::Ui& ui) { ui.label("Mix"); });
      }
    };
    return std::make_unique<A>();
  });
  h.ctx().set_fonts(d);
  h.step();
  h.step();
  EXPECT_EQ(h.ctx().dropped_fonts(), (std::vector<std::string>{"garbage", "wrong-face"}));
  const gui::FontDefinitions& now = h.ctx().fonts();
  EXPECT_EQ(now.families.at("proportional"), gui::FontDefinitions::defaults().families.at("proportional"));
  // Only the bad name leaves the family; the face behind it stays and moves to the front.
  EXPECT_EQ(now.families.at("bold"), (std::vector<std::string>{"DejaVuSans"}));
  EXPECT_GT(h.ctx().text_width("Mix", {14}), 10.0f);
}

// A legal font whose em square is far smaller than its outlines (DejaVu Sans with its
// `head` unitsPerEm set from 2048 to 16, made here by python3): it loads like any
// readable font, and the set goes on without it, naming it, its letters drawn by the
// next face.
TEST_F(Tree, AFaceFarLargerThanItsSizeIsLeftOut) {
  const std::string tiny_em = at("tiny-em.ttf");
  // Table records are 16 bytes each from byte 12, and unitsPerEm lies 18 bytes into `head`. The
  // outlines keep their coordinates, so glyphs come out 2048 / 16 = 128 times too large.
  const char* script =
      "import struct, sys\n"
      "b = bytearray(open(sys.argv[1], 'rb').read())\n"
      "for i in range(struct.unpack('>H', b[4:6])[0]):\n"
      "    tag, _, off, _ = struct.unpack('>4sIII', b[12 + 16 * i:28 + 16 * i])\n"
      "    if tag == b'head':\n"
      "        b[off + 18:off + 20] = struct.pack('>H', 16)\n"
      "open(sys.argv[2], 'wb').write(b)\n";
  const auto made = zadoziv::testing::run("python3 -c " + zadoziv::testing::shell_quote(script) + " " + kDejaVu + " " +
                                          zadoziv::testing::shell_quote(tiny_em));
  ASSERT_EQ(made.status, 0) << made.err;
  // With bold, Hangul and italic lists empty, the altered face is the only system face in the set.
  const std::vector<Candidate> regular{{tiny_em, 0}}, none;
  gui::FontDefinitions d = fonts::definitions(regular, none, none, none);
  // Loading accepts the face; it is the context that drops it later, once the fonts are built.
  ASSERT_TRUE(d.fonts.contains("system-regular"));
  float width = 0;
  gui::Headless h([&](gui::Context&) {
    struct A : gui::App {
      float* width;
      void ui(gui::Context& c) override {
        c.central_panel([](gui::Ui& ui) { ui.label("AVaw.Mix0137Wg ÄÖÜ"); });
        *width = c.text_width("Mix", {14});
      }
    };
    auto a = std::make_unique<A>();
    a->width = &width;
    return a;
  });
  h.ctx().set_fonts(std::move(d));
  h.step();
  h.step();
  EXPECT_EQ(h.ctx().dropped_fonts(), std::vector<std::string>{"system-regular"});
  EXPECT_EQ(h.ctx().fonts().families.at("proportional"), gui::FontDefinitions::defaults().families.at("proportional"));
  // Drawn with the altered face, the width would be about 128 times this, near 3100.
  EXPECT_NEAR(width, 24.25f, 1.0f);  // "Mix" in DejaVu Sans at 14: (1767 + 569 + 1212) / 2048 em
}

}  // namespace
}  // namespace zadoziv::test
