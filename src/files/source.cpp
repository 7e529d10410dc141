#include "files/source.hpp"

#include "audio-io/cache.hpp"
#include "audio-io/decode.hpp"
#include "base/checksum.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/work.hpp"
#include "dsp/resample.hpp"
#include "io/file_access.hpp"
#include "files/access.hpp"
#include "files/import.hpp"
#include "files/name.hpp"
#include "io/sys.hpp"
#include "model/session.hpp"
#include "model/source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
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
// the file declares does not fit, and otherwise once the audio is sure not to fit. With
// a sink, the converted audio goes to it as it is made; otherwise it is kept in lists.
class AtRate final : public DecodeTarget {
 public:
  AtRate(std::uint32_t rate, std::uint64_t limit, SourceSink* sink = nullptr, DecodeProgress* progress = nullptr)
      : rate_(rate), limit_(limit), sink_(sink), progress_(progress) {}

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
    if (progress_) progress_->total.store(expected, std::memory_order_relaxed);
    if (sink_) {
      const double out = double(expected) * double(rate_) / double(from);
      sink_->start(channels, static_cast<std::uint64_t>(std::min(out, double(limit_))));
    }
    if (from == rate_) {
      if (!sink_) collect_.start(channels, from, expected);
    } else {
      // With a sink the output is taken as it is made: no room is reserved for it.
      resampler_.emplace(channels, from, rate_, sink_ ? 0 : expected);
      step_ = conversion_step(from, rate_);
    }
  }

  bool push(std::span<const float* const> block, std::size_t frames) override {
    if (zero_rate_ || over_ || stopped_) return false;
    if (progress_) {
      progress_->done.fetch_add(frames, std::memory_order_relaxed);
      if (progress_->cancel.load(std::memory_order_relaxed)) {
        stopped_ = cancelled_ = true;
        return false;
      }
    }
    for (std::size_t j = 0; j < block.size() && j < lengths_.size(); ++j) lengths_[j] += frames;
    const std::uint64_t shortest = *std::min_element(lengths_.begin(), lengths_.end());
    const std::uint64_t longest = *std::max_element(lengths_.begin(), lengths_.end());
    if (!fits(shortest, lengths_.size(), from_, rate_, limit_) || !fits(longest, 1, from_, rate_, UINT64_MAX)) {
      over_ = true;
      return false;
    }
    if (!resampler_) {
      if (!sink_) {
        collect_.push(block, frames);
        return true;
      }
      stopped_ = !sink_->push(block, frames);
      return !stopped_;
    }
    for (std::size_t done = 0; done < frames;) {
      const std::size_t n = std::min(step_, frames - done);
      piece_.clear();
      for (const float* c : block) piece_.push_back(c + done);
      resampler_->push(piece_, n);
      done += n;
      if (sink_ && !sink_->push(resampler_->take())) {
        stopped_ = true;
        return false;
      }
    }
    return true;
  }

  bool over() const { return over_; }
  bool zero_rate() const { return zero_rate_; }
  bool cancelled() const { return cancelled_; }

  // With a sink: the rest of the converted audio handed to it.
  void finish_into_sink() {
    if (resampler_ && sink_ && !stopped_) (void)sink_->push(resampler_->finish());
    resampler_.reset();
  }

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
  SourceSink* sink_;
  DecodeProgress* progress_;
  bool over_ = false;
  bool zero_rate_ = false;
  bool stopped_ = false;
  bool cancelled_ = false;
};

// Why the decode behind an AtRate target gave no audio, if it did not.
std::optional<RateProblem> problem_of(const AudioResult<AudioInfo>& info, const AtRate& target, std::uint32_t rate,
                                      std::uint64_t limit) {
  if (target.cancelled()) return RateProblem{.decoder = {}, .cache = {}, .cancelled = true};
  if (!info) return RateProblem{info.error()};
  if (target.zero_rate() || info->sample_rate == 0) return RateProblem{AudioError::malformed("a sample rate below 1 Hz")};
  if (target.over() || !fits(info->frames, info->channels, info->sample_rate, rate, limit)) return RateProblem{};
  return std::nullopt;
}

// What `decode(target)` delivers to an AtRate target, as decode_at_rate describes.
template <class Decode>
std::expected<Decoded, RateProblem> at_rate_of(std::uint32_t rate, std::uint64_t limit, Decode&& decode) {
  AtRate target(rate, limit);
  auto info = decode(target);
  if (auto p = problem_of(info, target, rate, limit)) return std::unexpected(std::move(*p));
  return Decoded{*info, target.finish(info->channels)};
}

// The same for a source, through a SourceSink. `checksum` is what the decode found of its
// file's bytes once it has run.
template <class Decode>
std::expected<DecodedSource, RateProblem> source_at_rate_of(std::uint32_t rate, std::uint64_t limit,
                                                            DecodeProgress* progress,
                                                            std::optional<source::FileStamp> from,
                                                            const std::optional<std::uint64_t>& checksum,
                                                            Decode&& decode) {
  SourceSink sink;
  AtRate target(rate, limit, &sink, progress);
  auto info = decode(target);
  if (sink.problem()) return std::unexpected(RateProblem{.decoder = {}, .cache = sink.problem(), .cancelled = false});
  if (auto p = problem_of(info, target, rate, limit)) return std::unexpected(std::move(*p));
  target.finish_into_sink();
  sink.read_from(*info, checksum);
  auto audio = sink.finish(rate, from, progress);
  if (!audio) return std::unexpected(RateProblem{.decoder = {}, .cache = audio.error(), .cancelled = false});
  return DecodedSource{*info, std::move(*audio)};
}

}  // namespace

void SourceSink::start(std::size_t channels, std::uint64_t expected_frames) {
  lists_.assign(channels, {});
  expected_ = num::sat_mul_u64(expected_frames, channels);
  if (channels == 0) return;
  if (expected_frames * channels > kSourceInMemory) {
    spill();
    // Without a cache, audio declared longer than memory may still hold is refused before any work.
    if (no_cache_) {
      const std::uint64_t held = std::min(audio_cache::in_memory(), audio_cache::kMostInMemory);
      if (num::sat_mul_u64(expected_frames * channels, sizeof(float)) > audio_cache::kMostInMemory - held) refuse();
    }
    return;
  }
  for (auto& l : lists_) l.reserve(static_cast<std::size_t>(expected_frames));
}

bool SourceSink::push(std::span<const float* const> block, std::size_t frames) {
  if (problem_) return false;
  if (cache_) {
    if (auto st = cache_->append(block, frames); !st) failed(st.error());
    return !problem_;
  }
  for (std::size_t c = 0; c < block.size() && c < lists_.size(); ++c)
    lists_[c].insert(lists_[c].end(), block[c], block[c] + frames);
  return held(frames * block.size());
}

bool SourceSink::push(const std::vector<std::vector<float>>& lists) {
  if (lists.empty()) return true;
  if (problem_) return false;
  std::vector<const float*> block;
  std::size_t frames = lists[0].size();
  for (const auto& l : lists) {
    block.push_back(l.data());
    frames = std::min(frames, l.size());
  }
  // Channels of different lengths (the last lists of a resampler) go one by one.
  bool even = true;
  for (const auto& l : lists) even = even && l.size() == frames;
  if (even) return push(block, frames);
  std::uint64_t added = 0;
  for (std::size_t c = 0; c < lists.size() && c < lists_.size(); ++c) {
    if (!cache_) {
      lists_[c].insert(lists_[c].end(), lists[c].begin(), lists[c].end());
      added += lists[c].size();
    } else if (auto st = cache_->append(c, lists[c]); !st) {
      failed(st.error());
    }
  }
  return cache_ ? !problem_ : held(added);
}

bool SourceSink::push_channel(std::size_t channel, std::vector<float>&& samples) {
  if (problem_ || channel >= lists_.size()) return !problem_;
  if (cache_) {
    if (auto st = cache_->append(channel, samples); !st) failed(st.error());
    samples = {};
    return !problem_;
  }
  const std::uint64_t n = samples.size();
  if (lists_[channel].empty()) lists_[channel] = std::move(samples);
  else lists_[channel].insert(lists_[channel].end(), samples.begin(), samples.end());
  return held(n);
}

double DecodeProgress::fraction() const {
  const std::uint64_t t = total.load(std::memory_order_relaxed), d = done.load(std::memory_order_relaxed);
  const std::uint64_t st = to_sum.load(std::memory_order_relaxed), sd = summed.load(std::memory_order_relaxed);
  const double decoded = st > 0 ? 1.0 : t > 0 ? std::min(1.0, double(d) / double(t)) : 0.0;
  const double peaks = st > 0 ? std::min(1.0, double(sd) / double(st)) : 0.0;
  return 0.9 * decoded + 0.1 * peaks;
}

std::expected<std::shared_ptr<const source::SourceAudio>, std::string> SourceSink::finish(
    std::uint32_t rate, std::optional<source::FileStamp> from, DecodeProgress* progress) {
  if (problem_) return std::unexpected(*problem_);
  std::optional<source::SourceAudio> audio;
  if (!cache_) {
    // Kept in memory for want of a cache file: on screen once per folder and reason, not
    // once per file (a refusal says so itself).
    if (no_cache_file_)
      audio_cache::notice(fmt::format("Audio stays in memory: no cache file can be made in {} ({})",
                                      audio_cache::folder().string(), no_cache_why_));
    std::atomic<std::uint64_t>* built = progress ? nullptr : work::peaks_counter();
    if (memory_.bytes() > 0) {
      // Long audio held for want of a cache keeps its charge to the in-memory bound.
      audio.emplace(audio_cache::keep_in_memory(std::move(lists_), std::move(memory_), built), rate);
    } else {
      audio = source::SourceAudio::build({std::move(lists_), rate});
      if (built) built->fetch_add(audio->frames() * audio->channel_count(), std::memory_order_relaxed);
    }
  } else {
    if (progress) {
      std::uint64_t all = 0;
      for (std::size_t c = 0; c < cache_->channel_count(); ++c) all += cache_->frames(c);
      progress->to_sum.store(std::max<std::uint64_t>(all, 1), std::memory_order_relaxed);
    }
    // The peaks count in the decode's progress, else in the work of this thread.
    auto stored = std::move(*cache_).finish(progress ? &progress->summed : work::peaks_counter());
    cache_.reset();
    if (!stored) {
      failed(stored.error());
      return std::unexpected(*problem_);
    }
    audio.emplace(std::move(*stored), rate);
  }
  audio->decoded_from = from;
  audio->decoded_checksum = checksum_;
  if (cut_short_) audio->cut_short = source::SourceAudio::Shortfall{cut_short_->first, cut_short_->second};
  return std::make_shared<const source::SourceAudio>(std::move(*audio));
}

void SourceSink::read_from(const AudioInfo& info, std::optional<std::uint64_t> checksum) {
  checksum_ = checksum;
  cut_short_.reset();
  if (info.declared_frames && *info.declared_frames > info.frames) cut_short_.emplace(info.frames, *info.declared_frames);
}

bool SourceSink::held(std::uint64_t samples) {
  held_ += samples;
  if (held_ <= kSourceInMemory) return true;
  if (!no_cache_) spill();
  // Held in memory for want of a cache: charged to the bound of all such audio together.
  if (no_cache_ && !problem_) {
    const std::uint64_t bytes = num::sat_mul_u64(held_, sizeof(float));
    if (bytes > memory_.bytes() && !memory_.add(bytes - memory_.bytes())) refuse();
  }
  return !problem_;
}

void SourceSink::failed(const io::Error& e) {
  if (e.code() == EDQUOT) {
    // The room this audio needs whole (rounded up), beside what the cache holds.
    const std::uint64_t needed = num::sat_mul_u64(std::max(expected_, held_), sizeof(float));
    problem_ = fmt::format(
        "the audio cache is full ({} MiB needed, {} of {} MiB used; ZADOZIV_AUDIO_CACHE_MIB allows more)",
        num::sat_add_u64(needed, (std::uint64_t{1} << 20) - 1) >> 20, audio_cache::used() >> 20,
        audio_cache::budget() >> 20);
  } else {
    problem_ = fmt::format("the audio cache could not be written: {}", e.to_string());
  }
  cache_.reset();
}

void SourceSink::refuse() {
  problem_ = fmt::format(
      "no audio cache file can be made in {} ({}), and no more than {} MiB of audio is kept in memory without one "
      "({} MiB are already)",
      audio_cache::folder().string(), no_cache_why_, audio_cache::kMostInMemory >> 20,
      (audio_cache::in_memory() - memory_.bytes()) >> 20);
  lists_ = std::vector<std::vector<float>>(lists_.size());
  memory_ = {};
}

void SourceSink::spill() {
  if (no_cache_ || lists_.size() > kMostCached) {
    no_cache_ = true;
    if (no_cache_why_.empty()) no_cache_why_ = fmt::format("more than {} channels", kMostCached);
    return;
  }
  auto made = audio_cache::Writer::create(lists_.size());
  if (!made) {
    log::warn("zadoziv::audio_cache", "decoded audio stays in memory: no cache file in {}: {}",
              audio_cache::folder().string(), made.error().to_string());
    no_cache_ = true;
    no_cache_why_ = made.error().to_string();
    no_cache_file_ = true;
    return;
  }
  cache_.emplace(std::move(*made));
  for (std::size_t c = 0; c < lists_.size() && !problem_; ++c)
    if (auto st = cache_->append(c, lists_[c]); !st) failed(st.error());
  lists_ = std::vector<std::vector<float>>(lists_.size());
}

std::expected<std::shared_ptr<const source::SourceAudio>, std::string> keep_audio(buffer::AudioBuffer buffer) {
  std::uint64_t frames = buffer.frames();
  SourceSink sink;
  sink.start(buffer.channels.size(), frames);
  for (std::size_t c = 0; c < buffer.channels.size(); ++c)
    if (!sink.push_channel(c, std::move(buffer.channels[c]))) break;
  return sink.finish(buffer.sample_rate, std::nullopt);
}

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

std::string rate_problem_text(const RateProblem& why) {
  if (why.decoder) return why.decoder->kind() == AudioErrorKind::Io ? why.decoder->detail() : why.decoder->to_string();
  if (why.cache) return *why.cache;
  return why.cancelled ? "cancelled" : "too large to load";
}

std::optional<source::FileStamp> stamp_of(int fd) {
  const auto st = sys::fstat(fd);
  if (!st) return std::nullopt;
  return source::FileStamp::of(*st);
}

namespace {

// The decodes of files that some holder still keeps, by the file as it was decoded and
// the rate and limit of the decode, so that importing the same unchanged file again
// shares the audio (and its room in the cache) instead of decoding it once more. Only
// decodes that summed every byte of their file are kept: the stamp finds a candidate,
// the checksum decides.
struct Shared {
  source::FileStamp file;
  std::uint32_t rate = 0;
  std::uint64_t limit = 0;
  AudioInfo info;
  std::weak_ptr<const source::SourceAudio> audio;
};
std::mutex g_shared_mutex;
std::vector<Shared> g_shared;

// Whether a decode of the file with this stamp, rate and limit is held.
bool shared_candidate(const source::FileStamp& file, std::uint32_t rate, std::uint64_t limit) {
  std::lock_guard lock(g_shared_mutex);
  std::erase_if(g_shared, [](const Shared& d) { return d.audio.expired(); });
  return std::ranges::any_of(g_shared, [&](const Shared& d) { return d.file == file && d.rate == rate && d.limit == limit; });
}

// The held decode of the file with this stamp, rate and limit whose bytes had `checksum`.
std::optional<DecodedSource> shared_decode(const source::FileStamp& file, std::uint32_t rate, std::uint64_t limit,
                                           std::uint64_t checksum) {
  std::lock_guard lock(g_shared_mutex);
  for (const Shared& d : g_shared)
    if (d.file == file && d.rate == rate && d.limit == limit)
      if (auto audio = d.audio.lock(); audio && audio->decoded_checksum == checksum)
        return DecodedSource{d.info, std::move(audio)};
  return std::nullopt;
}

void share_decode(const source::FileStamp& file, std::uint32_t rate, std::uint64_t limit, const DecodedSource& d) {
  std::lock_guard lock(g_shared_mutex);
  g_shared.push_back(Shared{file, rate, limit, d.info, d.audio});
}

}  // namespace

std::expected<DecodedSource, RateProblem> decode_source_at_rate(int fd, std::optional<std::string_view> extension,
                                                                std::uint32_t rate, std::uint64_t limit,
                                                                std::vector<std::uint8_t>& buffer,
                                                                DecodeProgress* progress) {
  const auto before = stamp_of(fd);
  if (before && shared_candidate(*before, rate, limit)) {
    // The stamp alone does not tell a file rewritten in place with its time put back:
    // the audio is shared only once a read of every byte gives the decode's checksum.
    Checksum sum;
    const auto read = io::sys::add_to_checksum(fd, 0, before->size, sum, buffer, progress ? &progress->cancel : nullptr);
    if (!read && read.error().code() == ECANCELED)
      return std::unexpected(RateProblem{.decoder = {}, .cache = {}, .cancelled = true});
    if (read && stamp_of(fd) == before)
      if (auto shared = shared_decode(*before, rate, limit, sum.value())) return std::move(*shared);
  }
  std::optional<std::uint64_t> checksum;
  auto decoded = source_at_rate_of(rate, limit, progress, before, checksum,
                                   [&](DecodeTarget& t) { return decode_into(fd, extension, t, buffer, &checksum); });
  // Audio read from a file that was written meanwhile may be part old, part new: refused.
  if (decoded && stamp_of(fd) != before) return std::unexpected(RateProblem{AudioError::changed()});
  if (decoded && before && checksum) share_decode(*before, rate, limit, *decoded);
  return decoded;
}

std::expected<DecodedSource, RateProblem> decode_source_at_rate(std::span<const std::uint8_t> bytes,
                                                                std::optional<std::string_view> extension,
                                                                std::uint32_t rate, std::uint64_t limit) {
  return source_at_rate_of(rate, limit, nullptr, std::nullopt, std::nullopt,
                           [&](DecodeTarget& t) { return decode_into(bytes, extension, t); });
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

std::expected<ids::SourceId, std::string> add_source(session::Session& session, std::string_view name,
                                                     buffer::AudioBuffer buffer, std::optional<std::string> path,
                                                     FileFormat format) {
  if (buffer.sample_rate != 0) convert(buffer, session.sample_rate.hz);
  auto audio = keep_audio(std::move(buffer));
  if (!audio) return std::unexpected(std::move(audio.error()));
  auto id = add_source(session, name, std::move(*audio), std::move(path), format);
  if (!id) return std::unexpected(id.error().to_string());
  return *id;
}

std::expected<ids::SourceId, ids::IdError> add_source(session::Session& session, std::string_view name,
                                                      std::shared_ptr<const source::SourceAudio> audio,
                                                      std::optional<std::string> path, FileFormat format) {
  const std::uint32_t rate = session.sample_rate.hz;
  auto id = ids::allocate_as<ids::SourceId>(session.next_id);
  if (!id) return std::unexpected(id.error());
  std::string stem = file_stem(name);
  std::string rel = path ? std::move(*path) : unique_audio_rel(session, stem);
  source::Source record{
      .id = *id,
      .name = std::move(stem),
      .path = std::move(rel),
      .channels = static_cast<std::uint16_t>(std::min<std::size_t>(audio->channel_count(), 65535)),
      .frames = audio->frames(),
      .sample_rate = rate,
      .format = format,
      .time_reference = 0,
      .unsaved = true,
  };
  session.sources.mut().push_back(std::move(record));
  session.pool.insert(*id, std::move(audio));
  return *id;
}

std::optional<std::string> shortfall(const source::SourceAudio& audio, std::optional<std::uint64_t> record) {
  if (audio.cut_short)
    return fmt::format("{} its header ({} of {} frames read)", kShorterThan, audio.cut_short->read,
                       audio.cut_short->declared);
  if (record && audio.frames() < *record)
    return fmt::format("{} the session's record of it ({} of {} frames read)", kShorterThan, audio.frames(), *record);
  return std::nullopt;
}

std::optional<std::uint64_t> record_frames(const source::Source& src, std::uint32_t rate) {
  if (src.sample_rate != rate || src.frames == 0) return std::nullopt;
  return src.frames;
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
    // A file decoded ahead, beside the window, is taken as it was decoded (or refused as
    // changed since), never decoded again here.
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(p, ec);
    auto ready = take_prepared(fd.get(), ec ? p.native() : whole.native(), rate);
    // One that changed or was cut short meanwhile says so.
    if (ready && !*ready && ready->error().decoder && ready->error().decoder->kind() == AudioErrorKind::Io)
      return std::unexpected(fmt::format("{}: {}", display(p), ready->error().decoder->detail()));
    auto decoded = ready ? std::move(*ready)
                         : decode_source_at_rate(fd.get(), ext.empty() ? std::nullopt : std::optional<std::string_view>(ext),
                                                 rate, kMaxDecodedSamples, cache.read_buffer);
    if (decoded) return std::move(decoded->audio);
    const RateProblem& why = decoded.error();
    // A read that failed on the way: the file cannot be read.
    if (why.decoder && why.decoder->kind() == AudioErrorKind::Io) return std::unexpected(display(p));
    if (why.decoder) return std::unexpected(fmt::format("{}: {}", display(p), why.decoder->to_string()));
    if (why.cache) return std::unexpected(fmt::format("{}: {}", display(p), *why.cache));
    return std::unexpected(fmt::format("{}: too large to load", display(p)));
  }();
  cache.outcomes.insert_or_assign(key, outcome);
  return outcome;
}

}  // namespace zadoziv::io
