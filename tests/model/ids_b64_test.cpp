#include "model/b64.hpp"
#include "model/ids.hpp"
#include "model_test.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zadoziv {
namespace {

using zadoziv::testing::read_error;
using zadoziv::testing::read_ok;
using model_test::text;

// ---------------------------------------------------------------------------
// Identifiers.

TEST(Ids, JsonFormIsAPlainUnsignedInteger) {
  EXPECT_EQ(read_ok<ids::ClipId>("18446744073709551615").value, UINT64_MAX);
  EXPECT_EQ(read_ok<ids::BusId>("0").value, 0u);
  EXPECT_EQ(text(ids::TrackId(42)), "42");
  EXPECT_EQ(ids::to_string(ids::SourceId(18446744073709551615u)), "18446744073709551615");
  EXPECT_EQ(ids::to_string(ids::MarkerId(7)), "7");

  const struct {
    const char* json;
    const char* error;
  } refused[] = {
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"7.0", "invalid type: floating point `7.0`, expected u64"},
      {"\"7\"", "invalid type: string \"7\", expected u64"},
      {"null", "invalid type: unit value, expected u64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
  };
  for (const auto& c : refused) EXPECT_EQ(read_error<ids::TrackId>(c.json), c.error) << c.json;
}

TEST(Ids, AllocationHandsOutEachValueOnce) {
  std::uint64_t next = 0;  // a stored 0 counts as 1
  auto a = ids::allocate_as<ids::TrackId>(next);
  auto b = ids::allocate_as<ids::ClipId>(next);
  auto c = ids::allocate_as<ids::BusId>(next);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->value, 1u);
  EXPECT_EQ(b->value, 2u);  // consecutive, whatever the kinds
  EXPECT_EQ(c->value, 3u);
  EXPECT_EQ(next, 4u);

  // The last value below 2^64-1 is handed out; after it the counter is exhausted and
  // says so instead of repeating a value.
  next = UINT64_MAX - 1;
  auto last = ids::allocate(next);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, UINT64_MAX - 1);
  EXPECT_EQ(next, UINT64_MAX);
  for (int i = 0; i < 2; ++i) {
    auto none = ids::allocate(next);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "no unused identifier is left in this session");
    EXPECT_EQ(next, UINT64_MAX);
  }
}

TEST(Ids, RaisePastKeepsTheCounterAboveEveryIdInUse) {
  const struct {
    std::uint64_t next, used, want;
  } cases[] = {
      {1, 10, 11},
      {20, 10, 20},  // never lowered
      {0, 0, 1},
      {5, UINT64_MAX - 1, UINT64_MAX},
      {5, UINT64_MAX, UINT64_MAX},  // saturates, and allocation then refuses
  };
  for (const auto& c : cases) {
    std::uint64_t next = c.next;
    ids::raise_past(next, c.used);
    EXPECT_EQ(next, c.want) << c.next << " " << c.used;
  }
}

// ---------------------------------------------------------------------------
// Base64.

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(b64::encode(std::string_view(plain)), coded);
    auto d = b64::decode(coded);
    ASSERT_TRUE(d) << coded;
    EXPECT_EQ(*d, bytes(plain));
  }
}

// Encoding matches coreutils' base64, and coreutils' wrapped output decodes back.
TEST(Base64, MatchesCoreutils) {
  std::mt19937 rng(6);
  const auto dir = zadoziv::testing::scratch_dir("b64_coreutils");
  for (std::size_t n : {0u, 1u, 2u, 3u, 58u, 100000u}) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const auto file = dir / ("data" + std::to_string(n));
    zadoziv::testing::write_file(file, data.data(), data.size());

    auto plain = zadoziv::testing::run("base64 -w 0 " + zadoziv::testing::shell_quote(file.string()));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(b64::encode(data), plain.out) << n;

    auto wrapped = zadoziv::testing::run("base64 " + zadoziv::testing::shell_quote(file.string()));
    ASSERT_EQ(wrapped.status, 0) << wrapped.err;
    auto back = b64::decode(wrapped.out);  // line feeds every 76 characters, one at the end
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, data) << n;

    // And coreutils decodes what we write.
    const auto coded = dir / ("coded" + std::to_string(n));
    zadoziv::testing::write_text(coded, b64::encode(data));
    auto decoded = zadoziv::testing::run("base64 -d " + zadoziv::testing::shell_quote(coded.string()));
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, std::string(data.begin(), data.end())) << n;
  }
}

TEST(Base64, EncodedLengthAndPadding) {
  EXPECT_EQ(b64::encode(std::string_view("abc")), "YWJj");  // three bytes, no padding
  EXPECT_EQ(b64::encode(std::string_view("ab")), "YWI=");   // two bytes, one "="
  EXPECT_EQ(b64::encode(std::string_view("a")), "YQ==");    // one byte, "=="
  const std::vector<std::uint8_t> all = [] {
    std::vector<std::uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
  }();
  EXPECT_EQ(b64::encode(all).size(), 4u * ((256 + 2) / 3));
  EXPECT_EQ(*b64::decode(b64::encode(all)), all);
}

TEST(Base64, DecodeTable) {
  const struct {
    const char* text;
    std::optional<std::string> want;  // none: refused
  } cases[] = {
      {"Zm8", "fo"},                   // padding left off
      {"Zg", "f"},
      {"Zm9v\nYmFy\n", "foobar"},      // white space anywhere, a final line feed included
      {" Z m\t9\rv\f", "foo"},
      {"", ""},
      {" \n\t\r\f", ""},               // white space only
      {"Zh==", "f"},                   // extra low bits of the last character ignored
      {"Zm9=", "fo"},
      {"Z", std::nullopt},             // one character
      {"Zm9vY", std::nullopt},         // length 1 modulo 4
      {"=", std::nullopt},
      {"==", std::nullopt},
      {"Zg==Zg==", std::nullopt},      // padding followed by more
      {"Z=g=", std::nullopt},
      {"Zg=", std::nullopt},           // padded length not a multiple of four
      {"Zm8==", std::nullopt},
      {"Zg===", std::nullopt},
      {"Zm-v", std::nullopt},          // URL-safe alphabet is not ours
      {"Zm_v", std::nullopt},
      {"Zm9\xC3\xA9", std::nullopt},   // non-ASCII
      {"Zm9v\v", std::nullopt},        // a vertical tab is not white space here
  };
  for (const auto& c : cases) {
    auto got = b64::decode(c.text);
    if (!c.want) {
      EXPECT_FALSE(got) << '"' << c.text << '"';
    } else {
      ASSERT_TRUE(got) << '"' << c.text << '"';
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.want) << '"' << c.text << '"';
    }
  }
}

TEST(Base64, LengthLimit) {
  std::string s(b64::kMaxDecodeChars + 1, 'A');
  EXPECT_FALSE(b64::decode(s));
  s.pop_back();
  auto d = b64::decode(s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 67'108'865u);
}

}  // namespace
}  // namespace zadoziv
