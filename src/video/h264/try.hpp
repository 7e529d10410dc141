#pragma once
// Internal: early return of the error of a std::expected inside the H.264 parsers.

#define H264_CAT2(a, b) a##b
#define H264_CAT(a, b) H264_CAT2(a, b)
// H264_TRY(auto v, expr): on failure returns the error, else binds the value.
#define H264_TRY(decl, expr) H264_TRY_IMPL(decl, expr, H264_CAT(h264_try_, __LINE__))
#define H264_TRY_IMPL(decl, expr, tmp)                            \
  auto tmp = (expr);                                              \
  if (!tmp) return std::unexpected(::zadoziv::h264::error::Error(std::move(tmp).error())); \
  decl = std::move(*tmp)
// H264_CHECK(expr) for std::expected<void, E>.
#define H264_CHECK(expr)                                                                      \
  do {                                                                                        \
    auto h264_check_ = (expr);                                                                \
    if (!h264_check_) return std::unexpected(::zadoziv::h264::error::Error(std::move(h264_check_).error())); \
  } while (0)
