/*
 * Settles how many channels the master and the tracks carry, and supplies the buffer views and
 * scans used on them. Views and scans stop at the shorter of the requested frames and a buffer's
 * own length, so a short buffer is not overrun.
 */
#include "mix/layout.hpp"

#include "model/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zadoziv::mix {

mixer::ChannelFormat master_format(const session::Session& s) {
  if (s.outputs.empty()) return mixer::ChannelFormat::Kind::Stereo;
  const mixer::ChannelFormat f = s.outputs.front().format;
  if (f.kind() == mixer::ChannelFormat::Kind::Mono) return mixer::ChannelFormat::Kind::Stereo;
  // Ambisonics wider than MATRIX_CHANNELS falls back to stereo, as a mono output or a session
  // without outputs does.
  if (f.kind() == mixer::ChannelFormat::Kind::Ambisonics && f.channel_count() > MATRIX_CHANNELS)
    return mixer::ChannelFormat::Kind::Stereo;
  return f;
}

std::uint32_t master_channels(const session::Session& s) { return master_format(s).channel_count(); }

std::uint32_t track_channels(const track::Track& t, std::uint32_t master) {
  if (t.kind == track::TrackKind::Master) return master;
  if (t.kind == track::TrackKind::Instrument && t.format.kind() == mixer::ChannelFormat::Kind::Mono) return 2;
  return t.format.channel_count();
}

SpanList::SpanList(Channels& channels, std::size_t frames) {
  count_ = std::min(channels.size(), MAX_CHANNELS);
  for (std::size_t c = 0; c < count_; ++c)
    spans_[c] = std::span<float>(channels[c].data(), std::min(frames, channels[c].size()));
}

SpanList::SpanList(Channels& channels, std::size_t from, std::size_t to) {
  count_ = std::min(channels.size(), MAX_CHANNELS);
  for (std::size_t c = 0; c < count_; ++c) {
    const std::size_t a = std::min(from, channels[c].size());
    // Subtracting min(a, to) keeps the length from wrapping below zero: from 10 to 8 in a buffer
    // of 9 gives a = 9 and 8 - 8 = 0.
    spans_[c] = std::span<float>(channels[c].data() + a, std::min(to, channels[c].size()) - std::min(a, to));
  }
}

bool any_non_finite(const Channels& channels, std::size_t frames) {
  for (const auto& ch : channels) {
    const std::size_t n = std::min(frames, ch.size());
    const float* x = ch.data();
    bool bad = false;  // accumulated without branching, so the scan vectorises
    // The test is negated so that NaN counts as bad too, since a comparison with NaN is false.
    for (std::size_t i = 0; i < n; ++i) bad |= !(std::fabs(x[i]) <= std::numeric_limits<float>::max());
    if (bad) return true;
  }
  return false;
}

void clear_frames(Channels& channels, std::size_t frames) {
  for (auto& ch : channels) std::fill_n(ch.begin(), std::min(frames, ch.size()), 0.0f);
}

void ensure_channels(Channels& channels, std::size_t count, std::size_t length) {
  bool same = channels.size() == count;
  for (std::size_t c = 0; same && c < count; ++c) same = channels[c].size() == length;
  // Buffers that already have the right shape keep their memory and their samples; otherwise all
  // are replaced with zeros.
  if (!same) channels.assign(count, std::vector<float>(length, 0.0f));
}

}  // namespace zadoziv::mix
