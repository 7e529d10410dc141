/*
 * Converts between byte paths and file URIs, and between paths and the text stored for them in
 * UTF-8 documents. file_path checks scheme, host and leading slash on the still escaped text and
 * decodes last, so an escaped character cannot pass for a separator. to_text and from_text build
 * on these conversions and must agree on which paths are stored as URIs.
 */
#include "base/uri.hpp"

#include <unistd.h>

#include <array>
#include <climits>
#include <filesystem>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace zadoziv::uri {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// This machine's host name, as a drop from a file manager on it may name it.
bool this_host(std::string_view host) {
  if (host.empty() || ascii::iequals(host, "localhost")) return true;
  // One byte more than is offered to gethostname, so the name stays zero-terminated even if it is
  // cut short.
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return false;
  return ascii::iequals(host, std::string_view(name.data()));
}

}  // namespace

std::string escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // Without the unsigned cast a byte such as 0xE9 could be negative, and c >> 4 would index
    // outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || c == '/') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it is.
    const int hi = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits, so decoded output is not decoded again: "%2541" becomes "%41", not
      // "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string from_path(std::string_view absolute) { return "file://" + escape(absolute); }

std::expected<std::string, std::string> file_path(std::string_view uri) {
  // The reason names the URI, a long one by its start.
  const auto refuse = [&](std::string_view why) {
    constexpr std::size_t kShown = 160;
    std::string text(uri.substr(0, kShown));
    if (uri.size() > kShown) text += "\u2026";
    return std::unexpected(text + std::string(why));
  };
  const auto colon = uri.find(':');
  const std::string_view scheme = colon == std::string_view::npos ? std::string_view() : uri.substr(0, colon);
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // A colon alone makes no scheme: in "/a:b" the part before it starts with a slash, so the text
  // counts as having none.
  const bool has_scheme = !scheme.empty() && kLetters.find(scheme.front()) != std::string_view::npos &&
                          scheme.find_first_not_of(std::string(kLetters) + "0123456789+-.") == std::string_view::npos;
  if (!has_scheme) return refuse(" is not a file URI");
  if (!ascii::iequals(scheme, "file")) return refuse(" is not a local file");
  std::string_view rest = uri.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!this_host(host)) return refuse(" is a file on another computer");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // "file:/a" (one slash) names /a too.
  if (!rest.starts_with('/')) return refuse(" names no file");
  std::string path = unescape(rest);
  // A NUL would end the path early in system calls that take C strings, and so name another file.
  if (path.find('\0') != std::string::npos) return refuse(" names no file");
  return path;
}

}  // namespace zadoziv::uri

namespace zadoziv::path_text {

std::string to_text(std::string_view path) {
  if (utf8::valid(path)) return std::string(path);
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  // If the current folder can't be found, the path is escaped as it was given.
  return uri::from_path(ec ? std::string(path) : absolute.native());
}

std::string from_text(std::string_view text) {
  if (!text.starts_with("file:///")) return std::string(text);
  auto path = uri::file_path(text);
  // to_text stores a valid UTF-8 path plainly, so a URI that decodes to one was not written by it
  // and is kept as literal text.
  if (!path || utf8::valid(*path)) return std::string(text);
  return std::move(*path);
}

}  // namespace zadoziv::path_text
