#include "model/limits.hpp"

namespace zadoziv::limits {

void truncate_chars(std::string& text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that does not continue a character starts one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) {
        text.resize(i);
        return;
      }
      ++chars;
    }
  }
}

}  // namespace zadoziv::limits
