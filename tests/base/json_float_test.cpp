// Float texts: the shortest decimal that reads back to the same 32- or 64-bit value,
// with ".0" on whole numbers and the plain/scientific switch of the common printers.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace zadoziv::json {
namespace {

// The number of significant digits of a decimal text ("100.0" -> 1, "1.25e-7" -> 3).
int significant_digits(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  s = s.substr(0, s.find_first_of("eE"));
  std::string d;
  for (char c : s)
    if (c != '.') d += c;
  const auto first = d.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  const auto last = d.find_last_not_of('0');
  return static_cast<int>(last - first + 1);
}

// Decimal exponent k of the value written as 0.d1d2... x 10^k.
template <class F>
int decimal_k(F x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  int e = 0;
  auto p = s.find('e');
  std::from_chars(s.data() + p + 1 + (s[p + 1] == '+'), s.data() + s.size(), e);
  return e + 1;
}

TEST(JsonFloat, F64Texts) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {9007199254740993.0, "9007199254740992.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {1.5e22, "1.5e22"},
      {1e100, "1e100"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1.5e-6, "1.5e-6"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [x, s] : cases) EXPECT_EQ(format_f64(x), s) << s;
}

TEST(JsonFloat, F32Texts) {
  const std::vector<std::pair<float, std::string>> cases = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216.0"},
      {16777217.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1.5e13f, "1.5e13"},
      {3.4028235e38f, "3.4028235e38"},
      {0.00001f, "0.00001"},
      {1e-6f, "0.000001"},
      {1.5e-6f, "0.0000015"},
      {1e-7f, "1e-7"},
      {1.17549435e-38f, "1.1754944e-38"},
      {1.4e-45f, "1e-45"},
      {-7.5f, "-7.5"},
  };
  for (const auto& [x, s] : cases) EXPECT_EQ(format_f32(x), s) << s;
}

// Random bit patterns (finite): the text reads back to the same bits through strtod /
// strtof and through our own reader, has as few digits as the shortest form, and uses
// the plain form exactly inside the documented exponent range.
template <class F, class Bits>
void check_random_floats(int count, std::uint64_t seed, int lo, int hi) {
  std::mt19937_64 rng(seed);
  int checked = 0;
  int failures = 0;
  while (checked < count && failures < 10) {
    const F x = std::bit_cast<F>(static_cast<Bits>(rng()));
    if (!std::isfinite(x)) continue;
    ++checked;
    const std::string text = sizeof(F) == 4 ? format_f32(static_cast<float>(x)) : format_f64(static_cast<double>(x));

    F viaC;
    if constexpr (sizeof(F) == 4) viaC = std::strtof(text.c_str(), nullptr);
    else viaC = std::strtod(text.c_str(), nullptr);
    F ours{};
    const auto v = Document::parse(text);
    const bool read_ok = v && read(v->root(), ours).has_value();

    char shortest[64];
    const auto r = std::to_chars(shortest, shortest + sizeof shortest, x, std::chars_format::scientific);
    const int want_digits = significant_digits(std::string_view(shortest, r.ptr - shortest));
    // Independently: the correctly rounded decimal with one digit fewer (printf) must not
    // read back to x, or a shorter text would have done.
    const int digits = significant_digits(text);
    bool shorter_exists = false;
    if (digits > 1) {
      char fewer[64];
      std::snprintf(fewer, sizeof fewer, "%.*e", digits - 2, static_cast<double>(x));
      if constexpr (sizeof(F) == 4) shorter_exists = std::strtof(fewer, nullptr) == x;
      else shorter_exists = std::strtod(fewer, nullptr) == x;
    }

    const bool plain = text.find('e') == std::string::npos;
    const int k = decimal_k(x);
    const bool want_plain = x == 0 || (k > lo && k <= hi);

    const Bits bits = std::bit_cast<Bits>(x);
    if (std::bit_cast<Bits>(viaC) != bits || !read_ok || std::bit_cast<Bits>(ours) != bits ||
        digits != want_digits || shorter_exists || plain != want_plain || (plain && text.find('.') == std::string::npos)) {
      ++failures;
      ADD_FAILURE() << "text " << text << " for bits " << std::hex << static_cast<std::uint64_t>(bits) << std::dec
                    << " (shortest " << std::string_view(shortest, r.ptr - shortest) << ")";
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRandomFloats = 100'000;  // the sanitizer build is ten times slower
#else
constexpr int kRandomFloats = 1'000'000;
#endif

TEST(JsonFloat, RandomF64RoundTripShortest) {
  check_random_floats<double, std::uint64_t>(kRandomFloats, 0x5eed64, -5, 16);
}

TEST(JsonFloat, RandomF32RoundTripShortest) {
  check_random_floats<float, std::uint32_t>(kRandomFloats, 0x5eed32, -6, 13);
}

TEST(JsonFloat, WholeNumbersAndPowersOfTen) {
  // Every power of ten and every whole number up to 2^53 in steps: plain up to 1e15.
  for (int e = -320; e <= 308; ++e) {
    const double x = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    const std::string t = format_f64(x);
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), x) << t;
    if (e >= 0 && e <= 15) {
      EXPECT_EQ(t, "1" + std::string(e, '0') + ".0");
    } else if (e < 0 && e >= -5) {
      EXPECT_EQ(t, "0." + std::string(-e - 1, '0') + "1");
    } else {
      EXPECT_EQ(t, "1e" + std::to_string(e));
    }
  }
  for (double x = 1; x < 9007199254740992.0; x = x * 3 + 1) {
    const std::string t = format_f64(x);
    if (x < 1e16) {
      EXPECT_TRUE(t.ends_with(".0")) << t;
    }
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), x) << t;
  }
}

}  // namespace
}  // namespace zadoziv::json
