// The UTF-8 checker against a reference written straight from the table of well-formed
// byte sequences (the same rule Python's and Rust's decoders apply: the error starts
// after the longest valid prefix and spans the maximal subpart of a bad sequence), and
// valid text decoded and encoded again gives the same bytes.

#include "base/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using zadoziv::utf8::Utf8Error;

std::expected<void, Utf8Error> reference(const std::uint8_t* p, std::size_t n) {
  struct Range {
    std::uint8_t lo, hi;
  };
  constexpr Range tail{0x80, 0xBF};
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    Range r[3] = {tail, tail, tail};
    std::size_t need = 0;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, r[0] = {0xA0, 0xBF};
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
    else if (b == 0xED) need = 2, r[0] = {0x80, 0x9F};
    else if (b == 0xF0) need = 3, r[0] = {0x90, 0xBF};
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, r[0] = {0x80, 0x8F};
    else return std::unexpected(Utf8Error::invalid(i, 1));
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= n) return std::unexpected(Utf8Error::incomplete(i));
      if (p[i + k] < r[k - 1].lo || p[i + k] > r[k - 1].hi) return std::unexpected(Utf8Error::invalid(i, k));
    }
    i += need + 1;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto got = zadoziv::utf8::check(bytes);
  const auto want = reference(data, size);
  if (got.has_value() != want.has_value()) std::abort();
  if (!got && !(got.error() == want.error())) std::abort();
  if (got) {
    std::string again;
    zadoziv::utf8::for_each_lossy(bytes, [&](char32_t cp) { zadoziv::utf8::append(again, cp); });
    if (again != bytes) std::abort();
  }
  return 0;
}
