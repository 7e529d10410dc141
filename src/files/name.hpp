#pragma once
// File names made from the names of sessions, tracks, sources and clips: the one rule
// that makes a name safe to use as a file name, and the stem of a name read as a path.

#include <optional>
#include <string>
#include <string_view>

namespace zadoziv::io {

// Letters and digits of any script and space, "-", "." and "_" stay; every other
// character becomes "_" (bytes that are not UTF-8 count as other characters). Then the
// ends are trimmed of spaces, leading dots are removed, and the rest is cut to 100
// characters and, at a character boundary, to 120 bytes, so that a name with a suffix
// and an extension always fits a file name. An empty result is "untitled".
std::string sanitize_name(std::string_view name);

// Whether a code point counts as a letter or digit above (Alphabetic, Nd, Nl or No).
bool is_name_char(char32_t cp);

// The last component of a path, skipping empty and "." components; none when there is
// none or it is "..".
std::optional<std::string_view> file_name(std::string_view path);

// The last path component without its last extension: "kick.wav" gives "kick",
// "take.01.aif" "take.01", ".wav" stays ".wav". A name without a plain last component
// (empty, "/", ending in "..") or whose stem is not UTF-8 is returned unchanged.
std::string file_stem(std::string_view name);

// The text after the last dot of the last path component, when that dot is not its first
// character; empty otherwise.
std::string_view extension(std::string_view name);

}  // namespace zadoziv::io
