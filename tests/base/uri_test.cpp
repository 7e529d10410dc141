// File URIs to path bytes and back, and the stored text form of paths that are not UTF-8.

#include "base/uri.hpp"
#include "support/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <random>

namespace zadoziv::uri {
namespace {

TEST(Uri, FilePathsAndRefusals) {
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  struct Case {
    std::string uri;
    std::string path;  // empty: refused with `why`
    std::string why = {};
  };
  const Case cases[] = {
      {"file:///a/caf%E9/Song.rirav", "/a/caf\xE9/Song.rirav"},
      {"file:///a/caf%e9%20x", "/a/caf\xE9 x"},
      {"file:///a/b%C3%A9.wav", "/a/b\xC3\xA9.wav"},
      {"FILE:///a", "/a"},
      {"file://localhost/a%2Fb", "/a/b"},
      {fmt::format("file://{}/x.wav", host), "/x.wav"},
      {"file:/one/slash", "/one/slash"},
      {"file:///100%", "/100%"},
      {"file:///a%4", "/a%4"},
      {"file:///a%zz", "/a%zz"},
      {"http://example.org/a.wav", "", "http://example.org/a.wav is not a local file"},
      {"file://elsewhere.example/a.wav", "", "file://elsewhere.example/a.wav is a file on another computer"},
      {"Song.wav", "", "Song.wav is not a file URI"},
      {"/abs/Song.wav", "", "/abs/Song.wav is not a file URI"},
      {"", "", " is not a file URI"},
      {"file:", "", "file: names no file"},
      {"file:relative/x", "", "file:relative/x names no file"},
      {"file:///a%00b", "", "file:///a%00b names no file"},
      {"http://x/" + std::string(200, 'a'), "", "http://x/" + std::string(151, 'a') + "\u2026 is not a local file"},
  };
  for (const Case& c : cases) {
    const auto got = file_path(c.uri);
    if (c.path.empty()) {
      ASSERT_FALSE(got) << c.uri;
      EXPECT_EQ(got.error(), c.why);
    } else {
      ASSERT_TRUE(got) << c.uri << ": " << got.error();
      EXPECT_EQ(*got, c.path) << c.uri;
    }
  }
}

// Every byte string escapes as Python's quote_from_bytes(b, safe="/") does, and
// unescapes back to itself.
TEST(Uri, EscapingAgreesWithPython) {
  std::mt19937 rng(5);
  std::vector<std::string> inputs{std::string("\0\x01 %/~", 7)};
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  inputs.push_back(all);
  for (int n = 0; n < 200; ++n) {
    std::string s;
    for (int i = int(rng() % 12); i > 0; --i) s += static_cast<char>(rng() % 256);
    inputs.push_back(s);
  }
  for (const std::string& s : inputs) EXPECT_EQ(unescape(escape(s)), s);
  if (!testing::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  std::string hex;
  for (const std::string& s : inputs) {
    for (unsigned char c : s) hex += fmt::format("{:02x}", c);
    hex += ' ';
  }
  const auto r = testing::run(
      "python3 -c 'import sys, urllib.parse as u; [print(u.quote_from_bytes(bytes.fromhex(h), safe=\"/\")) "
      "for h in sys.argv[1].split(\" \")[:-1]]' '" + hex + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string ours;
  for (const std::string& s : inputs) ours += escape(s) + "\n";
  EXPECT_EQ(r.out, ours);
}

TEST(Uri, StoredPathTexts) {
  // UTF-8 paths are stored as they are, whatever they hold; the others as a file URI
  // that reads back to their bytes.
  for (const std::string path : {"/a/caf\xC3\xA9/S.rirav", "/a/file%E9", "file:///a/b%C3%A9", "rel/x", ""}) {
    EXPECT_EQ(path_text::to_text(path), path);
    EXPECT_EQ(path_text::from_text(path), path);
  }
  const std::string latin1 = "/a/caf\xE9/Song 1.rirav";
  EXPECT_EQ(path_text::to_text(latin1), "file:///a/caf%E9/Song%201.rirav");
  EXPECT_EQ(path_text::from_text(path_text::to_text(latin1)), latin1);
  // A relative one is taken from the current folder.
  char cwd[PATH_MAX] = {};
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  EXPECT_EQ(path_text::from_text(path_text::to_text("caf\xE9")), std::string(cwd) + "/caf\xE9");
  // A URI that is not what to_text writes stays text.
  for (const std::string text : {"file:///a/caf%C3%A9", "file://elsewhere/a%E9", "file:///a%00%E9"})
    EXPECT_EQ(path_text::from_text(text), text);
}

}  // namespace
}  // namespace zadoziv::uri
