#pragma once
// Internal: early return of the error of a std::expected.

#define ZDZ_CAT2(a, b) a##b
#define ZDZ_CAT(a, b) ZDZ_CAT2(a, b)
// ZDZ_TRY(auto v, expr): on failure returns std::unexpected(error), else binds the value.
#define ZDZ_TRY(decl, expr) ZDZ_TRY_IMPL(decl, expr, ZDZ_CAT(zdz_try_, __LINE__))
#define ZDZ_TRY_IMPL(decl, expr, tmp)                                  \
  auto tmp = (expr);                                                   \
  if (!tmp) return std::unexpected(std::move(tmp).error());            \
  decl = std::move(*tmp)
// ZDZ_CHECK(expr) for std::expected<void, E>.
#define ZDZ_CHECK(expr)                                                          \
  do {                                                                           \
    auto zdz_check_ = (expr);                                                    \
    if (!zdz_check_) return std::unexpected(std::move(zdz_check_).error());      \
  } while (0)
