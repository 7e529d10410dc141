// Session::from_json on arbitrary bytes: it never crashes, and whatever it accepts is
// repaired into a session that the writer writes and the reader reads back to the same
// text.
#include "model/session.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zadoziv::session::Session;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto s = Session::from_json(text);
  if (!s) {
    (void)s.error().to_string();
    return 0;
  }
  const std::string written = s->to_json();
  auto back = Session::from_json(written);
  if (!back) __builtin_trap();
  // A repaired session is a fixed point of writing, reading and repairing.
  if (back->to_json() != written) __builtin_trap();
  // Lookups on repaired data stay in bounds.
  (void)back->content_end();
  for (const auto& t : back->tracks) {
    if (t->playlists.empty() || t->active() == nullptr) __builtin_trap();
  }
  return 0;
}
