/*
 * Recognises "clap:" identifiers and turns them into plug-ins by passing the shared hosting code a
 * form check and the registry's factory function.
 */
#include "clap-host/clap_host.hpp"

#include "clap-host/registry.hpp"
#include "hosting/create.hpp"

namespace zadoziv::clap_host {

std::optional<std::string_view> parse_id(std::string_view text) {
  constexpr std::string_view kPrefix = "clap:";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = text.substr(kPrefix.size());
  if (rest.empty() || rest.find('\0') != std::string_view::npos) return std::nullopt;
  // The view points into the caller's text and is valid only while that text lives.
  return rest;
}

std::unique_ptr<dsp::Plugin> create(std::string_view id) {
  return hosting::create(
      id, kTarget, [](std::string_view text) { return parse_id(text).has_value(); }, registry::instantiate);
}

}  // namespace zadoziv::clap_host
