// Loading one system font from its candidates, and the font set.

#include "ui/look/fonts.hpp"

#include <cstdlib>
#include <string>

#include "base/regular_file.hpp"

namespace zadoziv::fonts {

namespace {

// The order is a preference: load() returns the first entry that reads and opens, so a path placed
// earlier hides the later ones. The DejaVu entries name one file in four different folders.
constexpr Candidate kRegularList[] = {
    {"/System/Library/Fonts/HelveticaNeue.ttc", 0},
    {"/System/Library/Fonts/Helvetica.ttc", 0},
    {"C:\\Windows\\Fonts\\segoeui.ttf", 0},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
    {"/usr/share/fonts/TTF/DejaVuSans.ttf", 0},
    {"/usr/share/fonts/dejavu/DejaVuSans.ttf", 0},
    {"/usr/local/share/fonts/dejavu/DejaVuSans.ttf", 0},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 0},
};

// Index 1 picks the second face inside the two .ttc collections that the regular list opens at
// index 0. The .ttf entries name a separate bold file and keep index 0.
constexpr Candidate kBoldList[] = {
    {"/System/Library/Fonts/HelveticaNeue.ttc", 1},
    {"/System/Library/Fonts/Helvetica.ttc", 1},
    {"C:\\Windows\\Fonts\\segoeuib.ttf", 0},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0},
    {"/usr/share/fonts/TTF/DejaVuSans-Bold.ttf", 0},
    {"/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf", 0},
    {"/usr/local/share/fonts/dejavu/DejaVuSans-Bold.ttf", 0},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf", 0},
};

// There is no .ttc entry here, so a machine holding just the two collections of the regular list
// gets no italic face, and definitions() leaves the italic family as a plain copy of the
// proportional one.
constexpr Candidate kItalicList[] = {
    {"C:\\Windows\\Fonts\\segoeuii.ttf", 0},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 0},
    {"/usr/share/fonts/TTF/DejaVuSans-Oblique.ttf", 0},
    {"/usr/share/fonts/dejavu/DejaVuSans-Oblique.ttf", 0},
    {"/usr/local/share/fonts/dejavu/DejaVuSans-Oblique.ttf", 0},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Italic.ttf", 0},
};

constexpr Candidate kHangulList[] = {
    {"/System/Library/Fonts/AppleSDGothicNeo.ttc", 0},
    {"/System/Library/Fonts/Supplemental/AppleGothic.ttf", 0},
    {"C:\\Windows\\Fonts\\malgun.ttf", 0},
    {"C:\\Windows\\Fonts\\gulim.ttc", 0},
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 1},
    {"/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", 1},
    {"/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", 1},
    {"/usr/share/fonts/truetype/nanum/NanumGothic.ttf", 0},
    {"/usr/share/fonts/naver-nanum/NanumGothic.ttf", 0},
};

}  // namespace

// The spans own nothing; they view the static arrays above, which live as long as the program.
const std::span<const Candidate> kRegular = kRegularList;
const std::span<const Candidate> kBold = kBoldList;
const std::span<const Candidate> kHangul = kHangulList;
const std::span<const Candidate> kItalic = kItalicList;

std::optional<gui::FontData> load(std::span<const Candidate> candidates) {
  // Tested before a file is touched. With no face loaded, definitions() still creates the families
  // "bold" and "italic", both equal to the default proportional list.
  if (std::getenv("ZADOZIV_NO_SYSTEM_FONTS")) return std::nullopt;
  for (const Candidate& c : candidates) {
    if (!c.path.starts_with('/')) continue;
    // Only a regular file of at most kMaxBytes, read without waiting on a FIFO.
    auto bytes = regular_file::read(std::string(c.path).c_str(), kMaxBytes);
    // A file that reads but has no usable face at this index is passed over, and the search goes
    // on with the next candidate. The test for a missing result must stay first, as *bytes needs a
    // value.
    if (!bytes || !gui::font_face_opens(*bytes, c.index)) continue;
    // Moved, not copied, since the buffer may hold up to 64 MiB; bytes is not used after this.
    return gui::FontData{std::move(*bytes), c.index};
  }
  return std::nullopt;
}

gui::FontDefinitions definitions(std::span<const Candidate> regular_list, std::span<const Candidate> bold_list,
                                 std::span<const Candidate> hangul_list, std::span<const Candidate> italic_list) {
  gui::FontDefinitions d = gui::FontDefinitions::defaults();
  // Copied before "system-regular" is put in front of the proportional family, so the bold list
  // holds that face only through the fallback branch below.
  std::vector<std::string> bold = d.families["proportional"];
  const bool regular = [&] {
    auto f = load(regular_list);
    if (!f) return false;
    d.fonts["system-regular"] = std::move(*f);
    auto& prop = d.families["proportional"];
    prop.insert(prop.begin(), "system-regular");
    return true;
  }();
  if (auto f = load(bold_list)) {
    d.fonts["system-bold"] = std::move(*f);
    bold.insert(bold.begin(), "system-bold");
  } else if (regular) {
    bold.insert(bold.begin(), "system-regular");
  }
  d.families["bold"] = std::move(bold);
  // The italic family: the oblique face in front of the proportional family, which draws
  // the text upright when there is none.
  std::vector<std::string> italic = d.families["proportional"];
  // The copy above was taken after "system-regular" went in. With both faces loaded the order is
  // system-italic, system-regular, then the defaults.
  if (auto f = load(italic_list)) {
    d.fonts["system-italic"] = std::move(*f);
    italic.insert(italic.begin(), "system-italic");
  }
  d.families["italic"] = std::move(italic);
  // Has to follow the two assignments of "bold" and "italic": the loop appends to the families
  // present at that moment, so one added later would lack Hangul.
  if (auto f = load(hangul_list)) {
    d.fonts["system-hangul"] = std::move(*f);
    for (auto& [family, names] : d.families) names.push_back("system-hangul");
  }
  return d;
}

}  // namespace zadoziv::fonts
