#pragma once
// Drives a block-by-block converter (push / take / finish) over whole channels of one
// length: blocks of a given size, the output taken after every push as a caller that
// stores it elsewhere would, the pieces joined.
#include "dsp/offline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zadoziv::dsp::offline {

template <typename Stream>
Channels streamed(Stream stream, const Channels& in, std::size_t block) {
  Channels out(in.size());
  const auto keep = [&](const Channels& part) {
    ASSERT_EQ(part.size(), out.size());
    for (std::size_t c = 0; c < part.size(); ++c) {
      EXPECT_EQ(part[c].size(), part[0].size()) << "channels taken at different lengths";
      out[c].insert(out[c].end(), part[c].begin(), part[c].end());
    }
  };
  const std::size_t length = longest(in);
  std::vector<const float*> at(in.size());
  for (std::size_t pos = 0; pos < length; pos += block) {
    for (std::size_t c = 0; c < in.size(); ++c) at[c] = in[c].data() + pos;
    stream.push(at, std::min(block, length - pos));
    keep(stream.take());
  }
  keep(stream.finish());
  return out;
}

}  // namespace zadoziv::dsp::offline
