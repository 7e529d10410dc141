#pragma once
// The font set of the program: the toolkit's built-in faces plus up to four faces of the
// system, a regular one in front of the proportional family, a bold one heading the
// family "bold", an oblique one heading the family "italic", and a Hangul one as the last
// fallback of every family. Each is loaded
// from the first of a list of candidate files that reads as a font. With the environment
// variable ZADOZIV_NO_SYSTEM_FONTS set (to anything, even empty) no system font loads.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gui/context.hpp"

namespace zadoziv::fonts {

struct Candidate {
  std::string_view path;
  std::uint32_t index = 0;  // the face inside a collection
};

// The candidates, tried in order. Names that are not absolute paths are never tried: they
// would be read from the working folder.
extern const std::span<const Candidate> kRegular;
extern const std::span<const Candidate> kBold;
extern const std::span<const Candidate> kHangul;
extern const std::span<const Candidate> kItalic;

// The largest font file read, in bytes (64 MiB).
inline constexpr std::uint64_t kMaxBytes = 64ull << 20;

// The first candidate that is a regular file of at most kMaxBytes whose face FreeType
// opens; none when there is none or system fonts are switched off.
std::optional<gui::FontData> load(std::span<const Candidate> candidates);

// The toolkit's default definitions with the system faces: "system-regular" first in the
// proportional family, the family "bold" a copy of the proportional one headed by
// "system-bold" (else "system-regular"), the family "italic" a copy of the proportional
// one headed by "system-italic" (without it, the regular face draws), and
// "system-hangul" last in every family.
gui::FontDefinitions definitions(std::span<const Candidate> regular = kRegular, std::span<const Candidate> bold = kBold,
                                 std::span<const Candidate> hangul = kHangul,
                                 std::span<const Candidate> italic = kItalic);

}  // namespace zadoziv::fonts
