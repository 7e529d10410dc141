// The Standard MIDI File reader on arbitrary bytes. A file that reads is written back;
// from then on read -> write -> read must not change it.
#include "midi/smf.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace zadoziv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto s1 = smf::read_smf(std::span(data, size));
  if (!s1) {
    if (s1.error().to_string().empty()) std::abort();
    return 0;
  }
  auto b1 = smf::write_smf(*s1);
  if (!b1) return 0;  // ticks beyond what a delta time can carry
  auto s2 = smf::read_smf(*b1);
  if (!s2) {
    // Notes left open in the input take two events once written.
    if (s2.error().kind() != MidiError::Kind::TooManyEvents) std::abort();
    return 0;
  }
  auto b2 = smf::write_smf(*s2);
  if (!b2) std::abort();
  auto s3 = smf::read_smf(*b2);
  if (!s3 || !(*s3 == *s2) || !(*b2 == *smf::write_smf(*s3))) std::abort();
  return 0;
}
