// The score writers: MusicXML 4.0 partwise text and one engraved SVG page, both built
// line by line in memory.

#include "base/utf8.hpp"
#include "files/score.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace zadoziv::score {

namespace {

// Black keys are spelled as the sharp of the letter below, never as flats. The index counts
// letters within the octave, so a sharp keeps its letter's place on the staff.
struct Spelling {
  char letter;
  int index;  // C 0 ... B 6
  bool sharp;
};
constexpr std::array<Spelling, 12> kSpellings{{{'C', 0, false}, {'C', 0, true}, {'D', 1, false}, {'D', 1, true},
                                               {'E', 2, false}, {'F', 3, false}, {'F', 3, true}, {'G', 4, false},
                                               {'G', 4, true}, {'A', 5, false}, {'A', 5, true}, {'B', 6, false}}};

// The remainder is 0 to 11, so every pitch finds an entry: 61 % 12 is 1, C sharp.
const Spelling& spelling(std::uint8_t pitch) { return kSpellings[pitch % 12]; }

struct NoteType {
  std::string_view type;
  bool dot;
};
// A dot adds half the plain length, so 12 is a dotted half (8 + 4). The default takes 1 and also
// any length outside the notated set.
NoteType note_type(std::uint32_t sixteenths) {
  switch (sixteenths) {
    case 16: return {"whole", false};
    case 12: return {"half", true};
    case 8: return {"half", false};
    case 6: return {"quarter", true};
    case 4: return {"quarter", false};
    case 3: return {"eighth", true};
    case 2: return {"eighth", false};
    default: return {"16th", false};
  }
}

// --- MusicXML ----------------------------------------------------------------------

void write_attributes(std::string& out, const Part& part, std::size_t n, const Measure& m) {
  out += "      <attributes>";
  // Four divisions per quarter make one sixteenth a duration of 1, so the item lengths are written
  // unconverted. Key and clef are stated once; a later change of metre writes the time alone.
  if (n == 0) out += "<divisions>4</divisions><key><fifths>0</fifths></key>";
  fmt::format_to(std::back_inserter(out), "<time><beats>{}</beats><beat-type>{}</beat-type></time>", m.beats,
                 m.beat_type);
  // The clef follows the time because the MusicXML schema fixes the order of elements inside
  // attributes.
  if (n == 0)
    out += part.bass_clef ? "<clef><sign>F</sign><line>4</line></clef>" : "<clef><sign>G</sign><line>2</line></clef>";
  out += "</attributes>\n";
}

void write_item(std::string& out, const Item& item) {
  const NoteType t = note_type(item.sixteenths);
  // The iterator appends to the same string as the += lines, so both kinds of write can be mixed
  // and stay in order.
  auto it = std::back_inserter(out);
  if (item.pitches.empty()) {
    fmt::format_to(it, "      <note><rest/><duration>{}</duration><voice>1</voice><type>{}</type>{}</note>\n",
                   item.sixteenths, t.type, t.dot ? "<dot/>" : "");
    return;
  }
  for (std::size_t i = 0; i < item.pitches.size(); ++i) {
    const std::uint8_t p = item.pitches[i];
    const Spelling& s = spelling(p);
    out += "      <note>";
    // Every note after the first is marked as sounding with the one before it. Without the mark a
    // reader would place the notes one after another.
    if (i > 0) out += "<chord/>";
    // Pitch 60 gives 60 / 12 - 1 = 4, so middle C is written as C in octave 4.
    fmt::format_to(it, "<pitch><step>{}</step>{}<octave>{}</octave></pitch><duration>{}</duration>", s.letter,
                   s.sharp ? "<alter>1</alter>" : "", p / 12 - 1, item.sixteenths);
    // The tie elements describe the sound and the tied elements below the drawn curve, so both are
    // written. A note in the middle of a tied chain carries stop and start together.
    if (item.tie_stop) out += "<tie type=\"stop\"/>";
    if (item.tie_start) out += "<tie type=\"start\"/>";
    fmt::format_to(it, "<voice>1</voice><type>{}</type>", t.type);
    if (t.dot) out += "<dot/>";
    // The alter element above sets the sounding pitch; this one asks for the printed sign.
    if (s.sharp) out += "<accidental>sharp</accidental>";
    if (item.tie_stop || item.tie_start) {
      out += "<notations>";
      if (item.tie_stop) out += "<tied type=\"stop\"/>";
      if (item.tie_start) out += "<tied type=\"start\"/>";
      out += "</notations>";
    }
    out += "</note>\n";
  }
}

// --- SVG ---------------------------------------------------------------------------

constexpr double kPageWidth = 794.0;
// Leaves 48 of the page width at the right, matching the 48 at which part names start. The
// composer line in svg repeats this number as a literal, so the two must change together.
constexpr double kStaffEnd = 746.0;

// The page geometry shared by every element.
struct Page {
  // Where the first measure of each line begins; the staff itself starts 30 earlier to make room
  // for the clef.
  double left = 152.0;  // L
  std::size_t bars = 4;  // B
  std::size_t systems = 1;
  std::size_t parts = 1;  // at least 1
  double system_height = 110.0;
  // Width of one measure: with names shown and 4 bars, (746 - 152) / 4 = 148.5.
  double slot = 0.0;

  // The first system leaves 110 for title and composer. With two parts a system is 180 high, so
  // the second starts at 290.
  double system_top(std::size_t s) const { return 110.0 + static_cast<double>(s) * system_height; }
};

// Counts lines and spaces up from the bottom staff line. In treble, E at pitch 64 gives 7 * 5 + 2
// - 37 = 0; in bass, G at pitch 43 gives 7 * 3 + 4 - 25 = 0.
int staff_step(std::uint8_t pitch, bool bass) {
  return 7 * (pitch / 12) + spelling(pitch).index - (bass ? 25 : 37);
}

// Appends elements to the caller's string, which must outlive the writer. SVG's y grows downwards;
// chords are placed from the bottom staff line and rests from the top one.
class SvgWriter {
 public:
  explicit SvgWriter(std::string& out) : out_(out) {}

  // Arguments are written as they come, so callers must pass session text through xml_escape
  // first.
  template <class... A>
  void line(fmt::format_string<A...> f, A&&... a) {
    fmt::format_to(std::back_inserter(out_), f, std::forward<A>(a)...);
    out_ += '\n';
  }

  void stroke_line(double x1, double y1, double x2, double y2, std::string_view width) {
    line("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"black\" stroke-width=\"{}\"/>", x1, y1,
         x2, y2, width);
  }

  // Needs at least one pitch, in ascending order, because the first and last are read as the
  // chord's lowest and highest notes. Items without pitches go to rest instead.
  void chord(const Item& item, double x, double yb, bool bass) {
    const NoteType t = note_type(item.sixteenths);
    const char* fill = item.sixteenths < 8 ? "black" : "white";
    // One step is half the 7 between staff lines.
    auto y_of = [&](int step) { return yb - 3.5 * step; };
    for (std::uint8_t p : item.pitches) {
      const int step = staff_step(p, bass);
      const double y = y_of(step);
      // Step -1 is the space just under the staff and needs no ledger line. Middle C in treble is
      // step -2 and gets one; step -5 gets lines at -2 and -4.
      if (step < -1)
        for (int l = -2; l >= step; l -= 2) stroke_line(x - 7, y_of(l), x + 7, y_of(l), "0.8");
      // The top staff line is step 8 and step 9 rests on it, so ledger lines begin at 10.
      if (step >= 10)
        for (int l = 10; l <= step; l += 2) stroke_line(x - 7, y_of(l), x + 7, y_of(l), "0.8");
      line("<ellipse cx=\"{0:.1f}\" cy=\"{1:.1f}\" rx=\"4.6\" ry=\"3.3\" transform=\"rotate(-20 {0:.1f} {1:.1f})\" "
           "fill=\"{2}\" stroke=\"black\" stroke-width=\"1.1\"/>",
           x, y, fill);
      if (spelling(p).sharp) line("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"12\">\u266F</text>", x - 14, y + 4);
      if (t.dot) line("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"1.3\"/>", x + 8, y - 1.5);
    }
    const int lo = staff_step(item.pitches.front(), bass);
    const int hi = staff_step(item.pitches.back(), bass);
    // Only a whole note goes without a stem.
    if (item.sixteenths <= 15) {
      // The middle line is step 4, so a sum below 8 means the outer notes centre beneath it and
      // the stem goes up. A single note on the middle line sums to exactly 8 and gets a stem down.
      const bool up = lo + hi < 8;
      const double sx = up ? x + 4.3 : x - 4.3;
      const double y1 = up ? y_of(lo) : y_of(hi);
      // The stem starts at the outer note on one side, passes through the chord and ends 24.5
      // beyond the other, seven steps or an octave.
      const double y2 = up ? y_of(hi) - 24.5 : y_of(lo) + 24.5;
      stroke_line(sx, y1, sx, y2, "1");
      const int flags = item.sixteenths == 1 ? 2 : (item.sixteenths == 2 || item.sixteenths == 3) ? 1 : 0;
      // The second flag of a sixteenth sits 5 nearer the noteheads than the first.
      for (int k = 0; k < flags; ++k) {
        if (up)
          line("<path d=\"M{:.1f} {:.1f} q 7 4.5 5 9.0\" fill=\"none\" stroke=\"black\" stroke-width=\"1.4\"/>", sx,
               y2 + 5.0 * k);
        else
          line("<path d=\"M{:.1f} {:.1f} q 7 -4.5 5 -9.0\" fill=\"none\" stroke=\"black\" stroke-width=\"1.4\"/>", sx,
               y2 - 5.0 * k);
      }
    }
    // One curve of fixed width under the lowest note stands for the ties of the whole chord;
    // tie_stop draws nothing here.
    if (item.tie_start)
      line("<path d=\"M{:.1f} {:.1f} q 8 5 16 0\" fill=\"none\" stroke=\"black\" stroke-width=\"0.9\"/>", x + 3,
           y_of(lo) + 6);
  }

  void rest(const Item& item, double x, double y0) {
    // The middle staff line, two spacings of 7 below the top one.
    const double m = y0 + 14;
    switch (item.sixteenths) {
      case 4:
      case 6:
        line("<path d=\"M{:.1f} {:.1f} l 4 5 l -4 4 l 4 5 q -6 -2 -2 5\" fill=\"none\" stroke=\"black\" "
             "stroke-width=\"1.8\"/>",
             x - 2, m - 9);
        break;
      case 8:
      // The block sits on the middle line for a half rest, while the whole rest below hangs from
      // the line above it.
      case 12: line("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"9\" height=\"3.5\"/>", x - 4.5, m - 3.5); break;
      case 16: line("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"9\" height=\"3.5\"/>", x - 4.5, y0 + 7); break;
      // Lengths 3, 2 and 1 share the eighth shape, and a sixteenth adds a second dot lower on the
      // stem.
      default:
        line("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2\"/>", x - 2, m - 3);
        stroke_line(x + 2.5, m - 4, x - 1, m + 7, "1.2");
        if (item.sixteenths == 1) line("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2\"/>", x - 3.5, m + 2);
        break;
    }
    if (note_type(item.sixteenths).dot) line("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"1.3\"/>", x + 7, y0 + 10.5);
  }

 private:
  std::string& out_;
};

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::for_each_lossy(text, [&](char32_t cp) {
    switch (cp) {
      case '&': out += "&amp;"; return;
      case '<': out += "&lt;"; return;
      case '>': out += "&gt;"; return;
      case '"': out += "&quot;"; return;
      // Breaking out of the switch reaches the append below, whereas the returning cases have
      // already written their entity or drop the character.
      case '\t':
      case '\n':
      case '\r': break;
      default:
        if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF) return;
    }
    utf8::append(out, cp);
  });
  return out;
}

std::string musicxml(std::span<const Part> parts, const ScoreSetup& setup) {
  std::string out;
  auto it = std::back_inserter(out);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
  out += "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
         "\"http://www.musicxml.org/dtds/partwise.dtd\">\n";
  out += "<score-partwise version=\"4.0\">\n";
  fmt::format_to(it, "  <work><work-title>{}</work-title></work>\n", xml_escape(setup.title));
  out += "  <identification>\n";
  if (!setup.composer.empty())
    fmt::format_to(it, "    <creator type=\"composer\">{}</creator>\n", xml_escape(setup.composer));
  out += "    <encoding><software>Dazuvoda Ridoz</software></encoding>\n";
  out += "  </identification>\n";
  out += "  <part-list>\n";
  // The ids made here must match those of the part elements written further down; both loops count
  // from P1 in the same order.
  for (std::size_t i = 0; i < parts.size(); ++i)
    fmt::format_to(it, "    <score-part id=\"P{}\"><part-name>{}</part-name></score-part>\n", i + 1,
                   xml_escape(parts[i].name));
  out += "  </part-list>\n";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    fmt::format_to(it, "  <part id=\"P{}\">\n", i + 1);
    for (std::size_t n = 0; n < part.measures.size(); ++n) {
      const Measure& m = part.measures[n];
      fmt::format_to(it, "    <measure number=\"{}\">\n", n + 1);
      // The first test also keeps n - 1 from wrapping at zero. Measures in 4/4, 4/4 and 3/4 write
      // attributes in the first and third.
      if (n == 0 || m.beats != part.measures[n - 1].beats || m.beat_type != part.measures[n - 1].beat_type)
        write_attributes(out, part, n, m);
      for (const Item& item : m.items) write_item(out, item);
      out += "    </measure>\n";
    }
    out += "  </part>\n";
  }
  out += "</score-partwise>\n";
  return out;
}

// Measure index s * bars + j goes to slot j of system s, with the parts stacked 70 apart. The page
// height follows from the number of systems, so the geometry is settled before anything is
// written.
std::string svg(std::span<const Part> parts, const ScoreSetup& setup) {
  Page g;
  g.left = setup.show_track_names ? 152.0 : 82.0;
  // A setup not passed through store may hold 0, which would divide by zero below.
  g.bars = std::max<std::size_t>(setup.bars_per_system, 1);
  std::size_t n_measures = 0;
  for (const Part& p : parts) n_measures = std::max(n_measures, p.measures.size());
  // Rounds up: 9 measures at 4 per line give (9 + 3) / 4 = 3 systems. A score without measures
  // still gets one empty system.
  g.systems = std::max<std::size_t>((n_measures + g.bars - 1) / g.bars, 1);
  g.parts = std::max<std::size_t>(parts.size(), 1);
  g.system_height = 70.0 * static_cast<double>(g.parts) + 40.0;
  g.slot = (kStaffEnd - g.left) / static_cast<double>(g.bars);
  // The 158 is the 110 above the first system plus 48 under the last.
  const double height = static_cast<double>(g.systems) * g.system_height + 158.0;
  const double staff_start = g.left - 30;

  std::string out;
  SvgWriter w(out);
  w.line("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"794\" height=\"{0:.0f}\" viewBox=\"0 0 794 {0:.0f}\" "
         "font-family=\"serif\">",
         height);
  w.line("<rect width=\"100%\" height=\"100%\" fill=\"white\"/>");
  w.line("<text x=\"397\" y=\"56\" font-size=\"24\" text-anchor=\"middle\">{}</text>", xml_escape(setup.title));
  if (!setup.composer.empty())
    w.line("<text x=\"746\" y=\"84\" font-size=\"13\" text-anchor=\"end\">{}</text>", xml_escape(setup.composer));
  for (std::size_t s = 0; s < g.systems; ++s) {
    const double top = g.system_top(s);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const Part& part = parts[p];
      const double y0 = top + 70.0 * static_cast<double>(p);
      const double yb = y0 + 28;
      if (s == 0 && setup.show_track_names)
        w.line("<text x=\"48\" y=\"{:.1f}\" font-size=\"11\">{}</text>", y0 + 18, xml_escape(part.name));
      for (int l = 0; l < 5; ++l) w.stroke_line(staff_start, y0 + 7.0 * l, kStaffEnd, y0 + 7.0 * l, "0.8");
      if (part.bass_clef)
        w.line("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"26\">\U0001D122</text>", g.left - 29, yb - 7);
      else
        w.line("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"36\">\U0001D11E</text>", g.left - 29, yb + 4.2);
      for (std::size_t j = 0; j < g.bars; ++j) {
        const double slot_x = g.left + static_cast<double>(j) * g.slot;
        // Drawn before the check for a missing measure, so a last line that is not full, or a
        // shorter part, still shows its empty bars.
        w.stroke_line(slot_x + g.slot, y0, slot_x + g.slot, yb, "1");
        const std::size_t index = s * g.bars + j;
        if (index >= part.measures.size()) continue;
        if (p == 0) w.line("<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"9\">{}</text>", slot_x + 2, y0 - 8, index + 1);
        const Measure& m = part.measures[index];
        // Spacing uses the sum of the items rather than the time signature, so the items fill the
        // slot whatever they add up to.
        std::uint64_t total = 0;
        for (const Item& item : m.items) total += item.sixteenths;
        const double d = static_cast<double>(std::max<std::uint64_t>(total, 1));
        std::uint64_t before = 0;
        for (const Item& item : m.items) {
          // Position follows elapsed time, leaving 10 at the left and 6 at the right. In a slot of
          // 148.5, the second of two half notes lands at 10 + 8 * 132.5 / 16 = 76.25.
          const double x = slot_x + 10 + static_cast<double>(before) * (g.slot - 16) / d;
          if (item.pitches.empty()) w.rest(item, x, y0);
          else w.chord(item, x, yb, part.bass_clef);
          before += item.sixteenths;
        }
      }
    }
    // Joins the staves from the top line of the first to the bottom line of the last; 28 is the
    // height of one staff.
    w.stroke_line(staff_start, top, staff_start, top + 70.0 * static_cast<double>(g.parts - 1) + 28, "1.5");
  }
  w.line("</svg>");
  return out;
}

}  // namespace zadoziv::score
