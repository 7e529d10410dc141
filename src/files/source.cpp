#include "files/source.hpp"

#include "audio-io/decode.hpp"
#include "base/numeric.hpp"
#include "dsp/resample.hpp"
#include "io/file_access.hpp"
#include "files/access.hpp"
#include "files/name.hpp"
#include "io/sys.hpp"
#include "model/session.hpp"
#include "model/source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>


namespace zadoziv::io {

namespace {

// Every channel at `rate` (a buffer at rate 0 is copied and takes the rate).
void convert(buffer::AudioBuffer& buffer, std::uint32_t rate) {
  if (buffer.sample_rate == rate) return;
  buffer.channels = dsp::offline::resample(buffer.channels, buffer.sample_rate, rate);
  buffer.sample_rate = rate;
}

// The number a source path takes among "Audio Files/{s}.wav" (1) and
// "Audio Files/{s}-{n}.wav" (n >= 2 in canonical decimal), or none.
std::optional<std::uint64_t> taken_number(std::string_view path, std::string_view s) {
  constexpr std::string_view dir = "Audio Files/", ext = ".wav";
  if (!path.starts_with(dir) || !path.ends_with(ext)) return std::nullopt;
  path = path.substr(dir.size(), path.size() - dir.size() - ext.size());
  if (!path.starts_with(s)) return std::nullopt;
  path.remove_prefix(s.size());
  if (path.empty()) return 1;
  if (path.front() != '-') return std::nullopt;
  path.remove_prefix(1);
  if (path.empty() || path.front() == '0' || !std::all_of(path.begin(), path.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(path.data(), path.data() + path.size(), n);
  if (ec != std::errc{} || end != path.data() + path.size() || n < 2) return std::nullopt;
  return n;
}

// Frames x channels x rate / source rate, the size of the audio after conversion (a
// source rate of 0 reads as 1).
double converted_estimate(std::uint64_t frames, std::size_t channels, std::uint32_t from, std::uint32_t rate) {
  return double(frames) * double(channels) * double(rate) / (from == 0 ? 1.0 : double(from));
}

// Whether audio of `frames` frames per channel fits the limit once at `rate`: the samples
// of all channels within `limit`, and, when it is converted, each channel within what
// the resampler makes (it would stop every channel there).
bool fits(std::uint64_t frames, std::size_t channels, std::uint32_t from, std::uint32_t rate, std::uint64_t limit) {
  if (converted_estimate(frames, channels, from, rate) > double(limit)) return false;
  if (from == 0 || from == rate) return true;
  // The resampler's own length: round(frames x (rate / source rate)).
  const double ratio = double(rate) / double(from);
  return num::round_i64(double(frames) * ratio) <= std::int64_t{dsp::offline::MAX_FRAMES};
}

// Input frames handed to the resampler at a time, so that every step makes a bounded
// amount of output (about 64 Ki frames) however far the rates lie apart.
std::size_t conversion_step(std::uint32_t from, std::uint32_t rate) {
  const double step = 65536.0 * double(from) / double(rate);
  return step < 1.0 ? 1 : step > 65536.0 ? 65536 : static_cast<std::size_t>(step);
}

// Decoded blocks converted to the target rate as they arrive, or kept as they are when
// the file already has that rate; stops the decode at the first block when the length
// the file declares does not fit, and otherwise once the audio is sure not to fit.
class AtRate final : public DecodeTarget {
 public:
  AtRate(std::uint32_t rate, std::uint64_t limit) : rate_(rate), limit_(limit) {}

  void start(std::uint16_t channels, std::uint32_t from, std::uint64_t expected) override {
    from_ = from;
    lengths_.assign(channels, 0);
    if (from == 0) {
      // No rate below 1 Hz is audio; nothing is taken.
      zero_rate_ = true;
      return;
    }
    if (!fits(expected, channels, from, rate_, limit_)) {
      // The length the file declares is already too long: refused before any work.
      over_ = true;
      return;
    }
    if (from == rate_) {
      collect_.start(channels, from, expected);
    } else {
      resampler_.emplace(channels, from, rate_, expected);
      step_ = conversion_step(from, rate_);
    }
  }

  bool push(std::span<const float* const> block, std::size_t frames) override {
    if (zero_rate_ || over_) return false;
    for (std::size_t j = 0; j < block.size() && j < lengths_.size(); ++j) lengths_[j] += frames;
    const std::uint64_t shortest = *std::min_element(lengths_.begin(), lengths_.end());
    const std::uint64_t longest = *std::max_element(lengths_.begin(), lengths_.end());
    if (!fits(shortest, lengths_.size(), from_, rate_, limit_) || !fits(longest, 1, from_, rate_, UINT64_MAX)) {
      over_ = true;
      return false;
    }
    if (!resampler_) {
      collect_.push(block, frames);
      return true;
    }
    for (std::size_t done = 0; done < frames;) {
      const std::size_t n = std::min(step_, frames - done);
      piece_.clear();
      for (const float* c : block) piece_.push_back(c + done);
      resampler_->push(piece_, n);
      done += n;
    }
    return true;
  }

  bool over() const { return over_; }
  bool zero_rate() const { return zero_rate_; }

  // The audio at the rate; `channels` empty lists when no audio came.
  buffer::AudioBuffer finish(std::uint16_t channels) {
    if (resampler_) return {resampler_->finish(), rate_};
    if (lengths_.empty()) return {std::vector<std::vector<float>>(channels), rate_};
    return {std::move(collect_.lists), rate_};
  }

 private:
  std::uint32_t rate_;
  std::uint64_t limit_;
  std::uint32_t from_ = 0;
  std::vector<std::uint64_t> lengths_;
  CollectTarget collect_;
  std::optional<dsp::offline::Resampler> resampler_;
  std::size_t step_ = 0;
  std::vector<const float*> piece_;
  bool over_ = false;
  bool zero_rate_ = false;
};

// What `decode(target)` delivers to an AtRate target, as decode_at_rate describes.
template <class Decode>
std::expected<Decoded, RateProblem> at_rate_of(std::uint32_t rate, std::uint64_t limit, Decode&& decode) {
  AtRate target(rate, limit);
  auto info = decode(target);
  if (!info) return std::unexpected(RateProblem{info.error()});
  if (target.zero_rate() || info->sample_rate == 0)
    return std::unexpected(RateProblem{AudioError::malformed("a sample rate below 1 Hz")});
  if (target.over() || !fits(info->frames, info->channels, info->sample_rate, rate, limit))
    return std::unexpected(RateProblem{});
  return Decoded{*info, target.finish(info->channels)};
}

}  // namespace

std::expected<Decoded, RateProblem> decode_at_rate(std::span<const std::uint8_t> bytes,
                                                   std::optional<std::string_view> extension, std::uint32_t rate,
                                                   std::uint64_t limit) {
  return at_rate_of(rate, limit, [&](DecodeTarget& t) { return decode_into(bytes, extension, t); });
}

std::expected<Decoded, RateProblem> decode_at_rate(int fd, std::optional<std::string_view> extension,
                                                   std::uint32_t rate, std::uint64_t limit,
                                                   std::vector<std::uint8_t>& buffer) {
  return at_rate_of(rate, limit, [&](DecodeTarget& t) { return decode_into(fd, extension, t, buffer); });
}

std::optional<buffer::AudioBuffer> at_rate(buffer::AudioBuffer buffer, std::uint32_t rate, std::uint64_t limit) {
  std::uint64_t longest = 0;
  for (const auto& c : buffer.channels) longest = std::max<std::uint64_t>(longest, c.size());
  if (!fits(buffer.frames(), buffer.channels.size(), buffer.sample_rate, rate, limit) ||
      !fits(longest, 1, buffer.sample_rate, rate, UINT64_MAX))
    return std::nullopt;
  convert(buffer, rate);
  return buffer;
}

std::string unique_audio_rel(const session::Session& session, std::string_view stem) {
  const std::string s = sanitize_name(stem);
  std::vector<std::uint64_t> taken;
  for (const auto& src : *session.sources)
    if (auto n = taken_number(src.path, s)) taken.push_back(*n);
  std::sort(taken.begin(), taken.end());
  std::uint64_t j = 1;
  for (auto n : taken) {
    if (n == j)
      ++j;
    else if (n > j)
      break;
  }
  return j == 1 ? fmt::format("Audio Files/{}.wav", s) : fmt::format("Audio Files/{}-{}.wav", s, j);
}

std::expected<ids::SourceId, ids::IdError> add_source(session::Session& session, std::string_view name,
                                                      buffer::AudioBuffer buffer, std::optional<std::string> path,
                                                      FileFormat format) {
  const std::uint32_t rate = session.sample_rate.hz;
  if (buffer.sample_rate != 0) convert(buffer, rate);
  auto id = ids::allocate_as<ids::SourceId>(session.next_id);
  if (!id) return std::unexpected(id.error());
  std::string stem = file_stem(name);
  std::string rel = path ? std::move(*path) : unique_audio_rel(session, stem);
  source::Source record{
      .id = *id,
      .name = std::move(stem),
      .path = std::move(rel),
      .channels = static_cast<std::uint16_t>(std::min<std::size_t>(buffer.channels.size(), 65535)),
      .frames = buffer.frames(),
      .sample_rate = rate,
      .format = format,
      .time_reference = 0,
      .unsaved = true,
  };
  session.sources.mut().push_back(std::move(record));
  session.pool.insert(*id, std::make_shared<const source::SourceAudio>(source::SourceAudio::build(std::move(buffer))));
  return *id;
}

DecodeOutcome decode_file(DecodeCache& cache, std::string_view path, std::uint32_t rate) {
  const std::filesystem::path p(path);
  const auto checked = file_access::check_read(p);
  if (!checked) return std::unexpected(checked.error());
  const std::string key = file_key(p).native();
  if (auto it = cache.outcomes.find(key); it != cache.outcomes.end()) return it->second;
  auto outcome = [&]() -> DecodeOutcome {
    // Read through the descriptor: a WAV or AIFF file a block at a time, never whole.
    auto opened = sys::open_regular(checked->native());
    if (!opened) return std::unexpected(display(p));
    sys::Fd fd = std::move(*opened);
    const std::string_view name = std::string_view(path).substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    const std::string_view ext = extension(name);
    auto decoded = decode_at_rate(fd.get(), ext.empty() ? std::nullopt : std::optional<std::string_view>(ext), rate,
                                  kMaxDecodedSamples, cache.read_buffer);
    // A read that failed on the way: the file cannot be read.
    if (!decoded && decoded.error().decoder && decoded.error().decoder->kind() == AudioErrorKind::Io)
      return std::unexpected(display(p));
    if (!decoded && decoded.error().decoder)
      return std::unexpected(fmt::format("{}: {}", display(p), decoded.error().decoder->to_string()));
    if (!decoded) return std::unexpected(fmt::format("{}: too large to load", display(p)));
    return std::make_shared<const source::SourceAudio>(source::SourceAudio::build(std::move(decoded->buffer)));
  }();
  cache.outcomes.insert_or_assign(key, outcome);
  return outcome;
}

}  // namespace zadoziv::io
