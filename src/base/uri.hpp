#pragma once
// Paths as bytes, in and out of URIs and UTF-8 documents. A path is a string of bytes, not
// text: a folder named in Latin-1 ("caf\xE9") is another folder than its lossy text
// ("caf\uFFFD"), so a path keeps its bytes from where it enters to where it is used and
// only its display goes through utf8::lossy. Paths that arrive as URIs (files dropped on
// the window, the desktop's file chooser) are decoded to their bytes here, and a path
// that has to live in a UTF-8 document (the settings, a session file) is written in a
// form that reads back to the same bytes.

#include <expected>
#include <string>
#include <string_view>

namespace zadoziv::uri {

// Every byte but the unreserved characters (letters, digits, "-", ".", "_", "~") and "/"
// as "%XX" with upper-case hex digits: "caf\xE9 1" is "caf%E9%201".
std::string escape(std::string_view bytes);
// The bytes the escapes stand for: "%E9" (or "%e9") is the byte 0xE9; a "%" not followed
// by two hex digits stays as it is.
std::string unescape(std::string_view text);

// "file://" and the escaped bytes of an absolute path: "/a/caf\xE9" is "file:///a/caf%E9".
std::string from_path(std::string_view absolute);

// The path that a "file:" URI names on this machine, as bytes: "file:///a/caf%E9" is
// "/a/caf\xE9"; "file://localhost/a" and "file://{this machine's name}/a" are "/a". Any
// other text is refused with the reason, a sentence about it (a URI of more than 160
// bytes is named by its first 160 and "…"):
//   "{uri} is not a local file"               another scheme (http://…)
//   "{uri} is a file on another computer"     another host name
//   "{uri} is not a file URI"                 no scheme (a relative reference)
//   "{uri} names no file"                     "file:" without a path, or a NUL escaped in it
std::expected<std::string, std::string> file_path(std::string_view uri);

}  // namespace zadoziv::uri

namespace zadoziv::path_text {

// A path as it is stored in a UTF-8 document where a plain string has always held it
// (the settings' recent sessions and browser folder): the path itself when its bytes are
// UTF-8, which leaves such entries as they always were; otherwise its file URI (a relative
// path taken from the current folder), which older readers see as a missing file.
std::string to_text(std::string_view path);
// The path a stored text stands for: a file URI whose path is not UTF-8 (to_text wrote
// it) gives that path's bytes; any other text is the path itself. (A relative path that
// begins "file:///" and escapes a byte that is not UTF-8 would be taken for such a URI.)
std::string from_text(std::string_view text);

}  // namespace zadoziv::path_text
