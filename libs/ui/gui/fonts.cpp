// The built-in font faces, compiled into the program from the files of Debian's
// fonts-dejavu-core at build time, so that text looks the same on every machine, and the
// symbol face cut from fonts-symbola's Symbola.

#include "gui/context.hpp"

#define ZADOZIV_STR2(x) #x
#define ZADOZIV_STR(x) ZADOZIV_STR2(x)

// Each face: a start and an end symbol around the file's bytes in read-only data.
__asm__(
    ".pushsection .rodata\n"
    ".balign 16\n"
    ".global zadoziv_font_sans\n"
    "zadoziv_font_sans:\n"
    ".incbin \"" ZADOZIV_DEJAVU_SANS "\"\n"
    ".global zadoziv_font_sans_end\n"
    "zadoziv_font_sans_end:\n"
    ".balign 16\n"
    ".global zadoziv_font_mono\n"
    "zadoziv_font_mono:\n"
    ".incbin \"" ZADOZIV_DEJAVU_SANS_MONO "\"\n"
    ".global zadoziv_font_mono_end\n"
    "zadoziv_font_mono_end:\n"
    ".balign 16\n"
    ".global zadoziv_font_symbols\n"
    "zadoziv_font_symbols:\n"
    ".incbin \"" ZADOZIV_SYMBOLS "\"\n"
    ".global zadoziv_font_symbols_end\n"
    "zadoziv_font_symbols_end:\n"
    ".popsection\n");

extern "C" const unsigned char zadoziv_font_sans[];
extern "C" const unsigned char zadoziv_font_sans_end[];
extern "C" const unsigned char zadoziv_font_mono[];
extern "C" const unsigned char zadoziv_font_mono_end[];
extern "C" const unsigned char zadoziv_font_symbols[];
extern "C" const unsigned char zadoziv_font_symbols_end[];

namespace zadoziv::gui {

FontDefinitions FontDefinitions::defaults() {
  FontDefinitions d;
  d.fonts["DejaVuSans"] = FontData{{zadoziv_font_sans, zadoziv_font_sans_end}, 0};
  d.fonts["DejaVuSansMono"] = FontData{{zadoziv_font_mono, zadoziv_font_mono_end}, 0};
  d.fonts["Symbols"] = FontData{{zadoziv_font_symbols, zadoziv_font_symbols_end}, 0};
  d.families["proportional"] = {"DejaVuSans", "Symbols"};
  d.families["monospace"] = {"DejaVuSansMono", "DejaVuSans", "Symbols"};
  return d;
}

}  // namespace zadoziv::gui
