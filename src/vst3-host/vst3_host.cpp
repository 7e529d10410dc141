/*
 * Turns a "vst3:" identifier into its 16 class id bytes and such bytes back into digits, and
 * creates a plug-in by giving the shared hosting code parse_id as the test of form and the
 * registry's function as the maker.
 */
#include "vst3-host/vst3_host.hpp"

#include "hosting/create.hpp"
#include "vst3-host/abi.hpp"
#include "vst3-host/registry.hpp"

namespace zadoziv::vst3_host {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<ClassId> parse_id(std::string_view text) {
  constexpr std::string_view kPrefix = "vst3:";
  // With the length fixed at 37, every index below is in range: the last pass, i = 15, reads
  // text[35] and text[36].
  if (text.size() != 37 || !text.starts_with(kPrefix)) return std::nullopt;
  ClassId out{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex_value(text[5 + 2 * i]);
    const int lo = hex_value(text[6 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return out;
}

std::string class_id_text(const ClassId& cid) {
  abi::Uid u;
  u.bytes = cid;
  const auto digits = abi::hex_digits(u);
  return std::string(digits.data(), digits.size());
}

std::unique_ptr<dsp::Plugin> create(std::string_view id) {
  return hosting::create(
      id, kTarget, [](std::string_view text) { return parse_id(text).has_value(); }, registry::instantiate_plugin);
}

}  // namespace zadoziv::vst3_host
