#pragma once
// Early return of the error of a std::expected. The error converts to the enclosing
// function's error type when that type is constructible from it.
//
//   ZADOZIV_TRY(auto v, read_thing());   // binds the value, or returns the error
//   ZADOZIV_CHECK(write_thing());        // for std::expected<void, E>

#include <expected>
#include <utility>

#define ZADOZIV_CAT2_(a, b) a##b
#define ZADOZIV_CAT_(a, b) ZADOZIV_CAT2_(a, b)
#define ZADOZIV_TRY(decl, expr) ZADOZIV_TRY_IMPL_(decl, expr, ZADOZIV_CAT_(zadoziv_try_, __LINE__))
#define ZADOZIV_TRY_IMPL_(decl, expr, tmp)                      \
  auto tmp = (expr);                                            \
  if (!tmp) return std::unexpected(std::move(tmp).error());     \
  decl = std::move(*tmp)
#define ZADOZIV_CHECK(expr)                                                         \
  do {                                                                              \
    auto zadoziv_check_ = (expr);                                                   \
    if (!zadoziv_check_) return std::unexpected(std::move(zadoziv_check_).error()); \
  } while (0)
