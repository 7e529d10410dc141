/*
 * Carries recorded input from the audio callback to WAV files. Capture::process converts each
 * block to float, pushes it to the monitoring ring and, while recording is on, hands it to
 * Shared::record_chunk. On another thread write_takes drains that ring in rounds and passes whole
 * frames to each TakeWriter, which appends them and updates its peaks. The recording ring's
 * producer and consumer meet through two atomic positions, whereas the monitoring ring has a mutex
 * that push and pop_into merely try to lock. Clearing the recording flag makes write_takes drain
 * once more and finish the files.
 */
#include "playback/record.hpp"

#include "audio-io/wav.hpp"
#include "base/numeric.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

namespace zadoziv::record {

static_assert(std::endian::native == std::endian::little, "take files are written as native floats");

// ---------------------------------------------------------------------------
// Shared state.

std::size_t Shared::ring_length(std::uint32_t sample_rate, std::uint32_t channels) {
  constexpr std::uint64_t kMax = std::uint64_t{1} << 25;
  // Four seconds of 48000 Hz stereo are 384000 samples, rounded up to 524288. The cap is itself a
  // power of two, so rounding cannot pass it, and size minus one is a valid mask for picking
  // slots.
  const std::uint64_t want = num::sat_mul_u64(num::sat_mul_u64(4, sample_rate), std::max<std::uint32_t>(channels, 1));
  return std::bit_ceil(std::min(std::max<std::uint64_t>(want, 2), kMax));
}

Shared::Shared(std::uint32_t sample_rate, std::uint32_t channels)
    : ring(ring_length(sample_rate, channels)), mask(ring.size() - 1) {}

void Shared::record_chunk(std::span<const float> chunk, std::uint64_t& pending) {
  const std::uint64_t len = ring.size();
  std::uint64_t w = write_pos.load(std::memory_order_relaxed);
  // Positions count samples and are not wrapped; the mask alone maps them to slots, so write minus
  // read is the fill level. The acquire load pairs with the release in drain_into: slots counted
  // as free have already been copied out.
  const std::uint64_t fill = w - read_pos.load(std::memory_order_acquire);
  std::uint64_t space = fill >= len ? 0 : len - fill;

  // Owed silence goes in first so that later input keeps its place in time and its channel. With
  // 100 free slots, 30 samples owed and a chunk of 512, 30 zeros and 70 samples are stored and 442
  // become owed.
  const std::uint64_t zeros = std::min(space, pending);
  for (std::uint64_t i = 0; i < zeros; ++i) ring[(w + i) & mask] = 0.0f;
  w += zeros;
  space -= zeros;
  pending -= zeros;

  std::uint64_t written = 0;
  if (pending == 0) {
    written = std::min<std::uint64_t>(space, chunk.size());
    for (std::uint64_t i = 0; i < written; ++i) {
      const float v = chunk[i];
      ring[(w + i) & mask] = std::isfinite(v) ? v : 0.0f;
    }
    w += written;
  }
  write_pos.store(w, std::memory_order_release);

  const std::uint64_t missed = chunk.size() - written;
  if (missed > 0) {
    pending = num::sat_add_u64(pending, missed);
    lost.fetch_add(missed, std::memory_order_relaxed);
  }
}

void Shared::drain_into(std::vector<float>& out) {
  const std::uint64_t w = write_pos.load(std::memory_order_acquire);
  std::uint64_t r = read_pos.load(std::memory_order_relaxed);
  out.reserve(out.size() + (w - r));
  while (r < w) {
    const std::uint64_t slot = r & mask;
    // Copies up to the physical end of the ring, then goes on from slot 0. In a ring of 8 with r
    // at 6 and w at 11, that is 2 samples and then 3.
    const std::uint64_t n = std::min<std::uint64_t>(w - r, ring.size() - slot);
    out.insert(out.end(), ring.begin() + static_cast<std::ptrdiff_t>(slot),
               ring.begin() + static_cast<std::ptrdiff_t>(slot + n));
    r += n;
  }
  // Moved after the copy, because from here on the producer may overwrite these slots.
  read_pos.store(w, std::memory_order_release);
}

void Shared::publish_error(const std::string& text) {
  std::lock_guard lock(error_mutex);
  error = text;
}

std::optional<std::string> Shared::take_error() {
  std::lock_guard lock(error_mutex);
  return std::exchange(error, std::nullopt);
}

// ---------------------------------------------------------------------------
// Monitoring ring.

InputRing::InputRing(std::uint32_t channels, std::uint32_t sample_rate)
    : buf_(static_cast<std::size_t>(std::max<std::uint32_t>(channels, 1)) * std::max<std::uint32_t>(sample_rate, 48000)),
      channels_(std::max<std::uint32_t>(channels, 1)),
      // Half a second of whole frames.
      keep_(static_cast<std::size_t>(channels_) * (sample_rate == 0 ? 24000 : sample_rate / 2)),
      sample_rate_(sample_rate) {}

void InputRing::drop_front(std::size_t n) {
  n = std::min(n, size_);
  head_ = (head_ + n) % buf_.size();
  size_ -= n;
}

void InputRing::push(std::span<const float> samples) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // Only the newest `keep_` samples can survive the trim below.
  if (samples.size() > keep_) {
    drop_front(size_);
    samples = samples.last(keep_);
  }
  if (size_ + samples.size() > buf_.size()) drop_front(size_ + samples.size() - buf_.size());
  const std::size_t cap = buf_.size();
  std::size_t tail = (head_ + size_) % cap;
  for (float v : samples) {
    buf_[tail] = v;
    if (++tail == cap) tail = 0;
  }
  size_ += samples.size();
  // Trims the oldest samples, which bounds the monitoring delay. At 48000 Hz stereo keep_ is 48000
  // samples, so 47000 queued plus 2000 pushed drops 1000.
  if (size_ > keep_) drop_front(size_ - keep_);
}

void InputRing::pop_into(std::span<const std::span<float>> outputs, std::size_t frames, std::uint32_t output_rate) {
  for (auto out : outputs) std::fill_n(out.begin(), std::min(frames, out.size()), 0.0f);
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const std::size_t ch = channels_;
  const double step =
      (sample_rate_ == 0 || output_rate == 0) ? 1.0 : static_cast<double>(sample_rate_) / output_rate;
  for (std::size_t i = 0; i < frames; ++i) {
    // phase_ is the read point between the two oldest frames, and it outlives the call so that
    // blocks join smoothly. From 44100 to 48000 Hz the step is 0.91875: phases run 0, 0.91875,
    // then 1.8375, which drops a frame and becomes 0.8375.
    while (phase_ >= 1.0 && size_ >= 2 * ch) {
      drop_front(ch);
      phase_ -= 1.0;
    }
    if (size_ < 2 * ch) break;
    for (std::size_t j = 0; j < ch && j < outputs.size(); ++j) {
      if (outputs[j].size() <= i) continue;
      const float a = at(j);
      const float b = at(ch + j);
      outputs[j][i] = static_cast<float>((b - a) * phase_ + a);
    }
    phase_ += step;
  }
}

std::size_t InputRing::queued() {
  std::lock_guard lock(mutex_);
  return size_;
}

// ---------------------------------------------------------------------------
// The input callback.

Capture::Capture(std::shared_ptr<Shared> shared, std::shared_ptr<InputRing> monitor, std::uint32_t channels)
    : shared_(std::move(shared)),
      monitor_(std::move(monitor)),
      scratch_(static_cast<std::size_t>(std::max<std::uint32_t>(channels, 1)) * kScratchFrames) {}

void Capture::on_data(std::span<const std::int16_t> samples) noexcept { process(samples); }
void Capture::on_data(std::span<const std::int32_t> samples) noexcept { process(samples); }
void Capture::on_data(std::span<const float> samples) noexcept { process(samples); }

template <class T>
void Capture::process(std::span<const T> samples) noexcept {
  shared_->callbacks.fetch_add(1, std::memory_order_relaxed);
  if (shared_->state.load(std::memory_order_acquire) == InputState::Failed) return;
  // The function is noexcept, so an exception leaving it would end the program; it is turned into
  // the Failed state instead.
  try {
    while (!samples.empty()) {
      // The scratch holds a whole number of frames, so long blocks are cut on frame boundaries.
      // With two channels it takes 16384 samples, and a block of 40000 is handled as 16384, 16384
      // and 7232.
      const std::size_t n = std::min(samples.size(), scratch_.size());
      for (std::size_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<T, float>) {
          scratch_[i] = samples[i];
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          scratch_[i] = static_cast<float>(static_cast<double>(samples[i]) * 0x1p-31);
        } else {
          scratch_[i] = static_cast<float>(samples[i]) * 0x1p-15f;
        }
      }
      const std::span<const float> chunk(scratch_.data(), n);
      if (monitor_) monitor_->push(chunk);
      if (shared_->recording.load(std::memory_order_acquire)) {
        shared_->record_chunk(chunk, pending_);
      } else {
        // Silence still owed belongs to the recording that ended and must not open the next one.
        pending_ = 0;
      }
      samples = samples.subspan(n);
    }
  } catch (...) {
    shared_->state.store(InputState::Failed, std::memory_order_release);
  }
}

// ---------------------------------------------------------------------------
// Take files.

namespace {

// Sample data starts at this offset, so the header written at offset 0 has to be exactly this
// long.
constexpr std::uint64_t kHeaderBytes = 116;

std::string path_error(const std::filesystem::path& path, const std::string& text) {
  return fmt::format("{}: {}", path.native(), text);
}

}  // namespace

std::expected<TakeWriter, std::string> TakeWriter::create(ids::TrackId track, std::vector<std::uint32_t> take_channels,
                                                          std::filesystem::path path, std::uint32_t sample_rate) {
  // The folders whose entries must become durable: the parent of each folder made
  // here, and the take's own folder.
  std::vector<std::filesystem::path> touched;
  const auto folder = path.parent_path();
  if (!folder.empty()) {
    auto made = io::sys::create_folders(folder.native());
    if (!made) return std::unexpected(path_error(path, made.error().to_string()));
    for (const auto& f : *made) touched.push_back(std::filesystem::path(f).parent_path());
  }
  touched.push_back(folder);

  auto file = io::sys::create_exclusive(path.native());
  if (!file) return std::unexpected(path_error(path, file.error().to_string()));

  TakeWriter w;
  w.take_channels = std::move(take_channels);
  w.path = std::move(path);
  w.peaks = std::make_shared<Peaks>();
  w.peaks->channels.resize(w.take_channels.size());
  w.track = track;
  w.file = std::move(*file);
  w.sample_rate = sample_rate;
  w.write_header();
  if (w.error) return std::unexpected(*w.error);
  for (const auto& f : touched) {
    if (auto s = io::sys::sync_folder(f.native()); !s) return std::unexpected(path_error(w.path, s.error().to_string()));
  }
  return w;
}

void TakeWriter::fail(std::string text) {
  if (!error) error = std::move(text);
}

// Unlike write, this still runs after an error, so the header can describe the frames stored
// before the failure.
void TakeWriter::write_header() {
  if (take_channels.empty() || sample_rate == 0) {
    fail(path_error(path, "a WAV needs channels and a sample rate"));
    return;
  }
  auto header = wav_float_header(take_channels.size(), sample_rate, frames);
  if (!header) {
    fail(path_error(path, header.error().to_string()));
    return;
  }
  if (!file) return;
  if (auto s = io::sys::write_all_at(file.get(), *header, 0); !s) {
    fail(path_error(path, s.error().to_string()));
    return;
  }
  if (auto s = io::sys::sync_data(file.get()); !s) fail(path_error(path, s.error().to_string()));
}

void TakeWriter::write(std::span<const float> interleaved, std::uint32_t input_channels) {
  if (error || !file) return;
  const std::size_t c = std::max<std::uint32_t>(input_channels, 1);
  const std::size_t n = interleaved.size() / c;
  if (n == 0) return;
  const std::size_t k = take_channels.size();

  // The take's frames: the input itself when the take holds every input channel in
  // order, otherwise gathered into `bytes_`.
  bool identity = k == c;
  for (std::size_t j = 0; identity && j < k; ++j) identity = take_channels[j] == j;
  const float* rows = interleaved.data();
  if (!identity) {
    bytes_.resize(n * k * sizeof(float));
    auto* out = reinterpret_cast<float*>(bytes_.data());
    for (std::size_t j = 0; j < k; ++j) {
      const std::size_t src = take_channels[j];
      for (std::size_t i = 0; i < n; ++i) out[i * k + j] = src < c ? interleaved[i * c + src] : 0.0f;
    }
    rows = out;
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(rows), n * k * sizeof(float));
  // The place follows from the frame count, not from a file position: after 1000 stereo frames the
  // next block goes to 116 + 8000 = 8116.
  const std::uint64_t offset = kHeaderBytes + frames * k * sizeof(float);
  if (auto s = io::sys::write_all_at(file.get(), bytes, offset); !s) {
    fail(path_error(path, s.error().to_string()));
    return;
  }

  // Peaks, one 128-frame pair at a time: the block's extremes per channel, then merged
  // into the pair (appended when the pair is new).
  {
    std::lock_guard lock(peaks->mutex);
    const std::uint64_t stop = frames >= Peaks::kMaxFrames ? 0 : std::min<std::uint64_t>(n, Peaks::kMaxFrames - frames);
    block_.resize(k);
    for (std::uint64_t i = 0; i < stop;) {
      const std::uint64_t f = frames + i;
      // Ends the block at the next pair boundary. With 100 frames already written and 300 new
      // ones, blocks of 28, 128, 128 and 16 follow, the first merging into pair 0.
      const std::uint64_t end = std::min(stop, i + (Peaks::kFramesPerPair - f % Peaks::kFramesPerPair));
      for (std::size_t j = 0; j < k; ++j) block_[j] = {rows[i * k + j], rows[i * k + j]};
      for (std::uint64_t r = i + 1; r < end; ++r) {
        const float* row = rows + r * k;
        for (std::size_t j = 0; j < k; ++j) {
          block_[j].first = std::min(block_[j].first, row[j]);
          block_[j].second = std::max(block_[j].second, row[j]);
        }
      }
      const std::uint64_t b = f / Peaks::kFramesPerPair;
      for (std::size_t j = 0; j < k; ++j) {
        auto& list = peaks->channels[j];
        // Frames arrive without gaps, so b is at most the list's size and one append is enough.
        if (list.size() < b + 1) {
          list.push_back(block_[j]);
        } else {
          list[b].first = std::min(list[b].first, block_[j].first);
          list[b].second = std::max(list[b].second, block_[j].second);
        }
      }
      i = end;
    }
  }
  // Advanced last, because the offset and the peak index above need the old count, and the header
  // must not count frames whose write failed.
  frames += n;
}

// The final count goes into the header before the syncs, and the file stays open until they are
// done. A failing step is noted and the later ones still run.
void TakeWriter::finish() {
  write_header();
  if (!file) return;
  if (auto s = io::sys::full_sync(file.get()); !s) fail(path_error(path, s.error().to_string()));
  if (auto s = io::sys::sync_folder(path.parent_path().native()); !s) fail(path_error(path, s.error().to_string()));
  (void)file.close();
}

std::optional<std::string> lost_message(std::uint64_t lost, std::uint32_t channels, std::uint32_t sample_rate) {
  const std::uint64_t c = std::max<std::uint32_t>(channels, 1);
  if (lost < c) return std::nullopt;
  // Samples become frames, then milliseconds: 9600 lost samples of 48000 Hz stereo are 4800
  // frames, or 100 ms.
  const std::uint64_t ms = num::sat_mul_u64(lost / c, 1000) / std::max<std::uint32_t>(sample_rate, 1);
  return fmt::format("{} ms of input lost: the disk was too slow", ms);
}

TakesResult write_takes(Shared& shared, std::vector<TakeWriter> writers, std::uint32_t input_channels,
                        TakeCadence cadence) {
  const std::size_t c = std::max<std::uint32_t>(input_channels, 1);
  std::vector<float> buffer;
  // Room for a full ring plus the unfinished frame left from the round before, so draining does
  // not reallocate.
  buffer.reserve(shared.ring.size() + c);
  bool published = false;
  auto last_header = std::chrono::steady_clock::now();

  for (;;) {
    // Read before the drain, so that one drain still follows once it is seen false. Read
    // afterwards, samples written between the drain and the load would stay in the ring.
    const bool recording = shared.recording.load(std::memory_order_acquire);
    shared.drain_into(buffer);
    // A drain may end inside a frame: of 1001 stereo samples 1000 are written and the odd one
    // waits at the front for the next round.
    const std::size_t whole = buffer.size() / c * c;
    if (whole > 0) {
      for (auto& w : writers) w.write(std::span<const float>(buffer.data(), whole), input_channels);
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(whole));
    }
    if (!published) {
      for (const auto& w : writers) {
        if (w.error) {
          shared.publish_error(*w.error);
          published = true;
          break;
        }
      }
    }
    if (!recording) break;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_header >= cadence.header) {
      for (auto& w : writers) w.write_header();
      last_header = now;
    }
    std::this_thread::sleep_for(cadence.round);
  }

  TakesResult result;
  for (auto& w : writers) {
    // A take with frames is returned even when it ended in an error; the error travels beside it.
    if (w.frames > 0) {
      w.finish();
      result.takes.emplace_back(w.track, w.path);
    } else {
      w.write_header();
      (void)w.file.close();
      ::unlink(w.path.c_str());  // an empty take is not kept; a failed delete changes nothing
    }
    // Checked after the writer is finished so that failures of the last header and syncs are
    // included.
    if (!result.error && w.error) result.error = w.error;
  }
  return result;
}

}  // namespace zadoziv::record
