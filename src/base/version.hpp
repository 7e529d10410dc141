/*
 * Holds the program's name and version as compile-time C strings.
 */
#pragma once
namespace zadoziv {
inline constexpr const char* kAppName = "Dazuvoda Ridoz";
inline constexpr const char* kVersion = "0.7.0";
}  // namespace zadoziv
