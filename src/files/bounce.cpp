// The bounce: partial file, block loop with the measuring pass of a normalised bounce,
// finishing through a synced rename, cancellation on drop; stems and the range clamp.

#include "files/bounce.hpp"

#include "base/try.hpp"

#include "audio-io/encode.hpp"
#include "base/memory.hpp"
#include "base/numeric.hpp"
#include "dsp/loudness.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "files/access.hpp"
#include "files/name.hpp"
#include "io/out.hpp"
#include "io/sys.hpp"
#include "mix/layout.hpp"
#include "mix/matrix.hpp"
#include "mix/offline.hpp"
#include "model/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

namespace zadoziv::io {

namespace fs = std::filesystem;

namespace {

// 10^(-0.1 / 20): the loudest sample of a normalised bounce lands at -0.1 dBFS.
constexpr float kNormalizePeak = 0.9885531f;
constexpr double kMaxSeconds = 14400.0;
// The measuring pass of a normalised bounce keeps what it rendered when the whole pass
// takes at most this many bytes (about 23 minutes of stereo at 48 kHz); the writing pass
// then scales the kept audio instead of rendering the range again. The render is the
// same both times, so the file is the same either way.
constexpr std::uint64_t kKeepBytes = std::uint64_t{512} << 20;

EngineError file_error(const fs::path& target, std::string_view why) {
  return EngineError::io(fmt::format("{}: {}", display(target), why));
}

std::expected<void, EngineError> check_length(const session::Session& s, std::int64_t start, std::int64_t end,
                                              std::string_view id) {
  const std::int64_t limit = num::round_i64(static_cast<double>(s.sample_rate.hz) * kMaxSeconds);
  if (num::sat_sub(end, start) > limit) return std::unexpected(EngineError::bad_params(id, "bounces are limited to 4 hours"));
  return {};
}

mix::RenderTarget target_of(const BounceSource& source) {
  if (source.bus) return *source.bus;
  return mix::MainTarget{};
}

// The layout whose speaker mask the file gets.
mixer::ChannelFormat output_layout(const session::Session& s, const BounceSource& source, std::uint32_t channels) {
  if (source.bus) {
    for (const mixer::Bus& b : s.busses)
      if (b.id == *source.bus) return b.format;
    return mixer::ChannelFormat::Kind::Stereo;
  }
  if (channels < 3) return mixer::ChannelFormat::Kind::Stereo;
  return mix::master_format(s);
}

// "{name}.part" beside the target; "bounce.part" inside it when it has no final name.
fs::path part_path(const fs::path& target) {
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return target / "bounce.part";
  return target.parent_path() / (name.native() + ".part");
}

float largest_finite(std::span<const std::vector<float>> channels) {
  float peak = 0.0f;
  for (const auto& c : channels) peak = std::max(peak, mix::finite_peak(c.data(), c.size()));
  return peak;
}

}  // namespace

float peak_to_db(float peak) {
  if (std::isnan(peak)) return -144.0f;
  if (std::isinf(peak)) return std::numeric_limits<float>::max();
  if (peak <= 0.0f) return -144.0f;
  return std::max(-144.0f, static_cast<float>(20.0 * std::log10(static_cast<double>(peak))));
}

struct Bounce::State {
  std::shared_ptr<const session::Session> session;
  BounceSource source;
  std::unique_ptr<mix::RangeRender> render;
  std::optional<FileEncoder> encoder;
  int fd = -1;  // the partial file, owned by the encoder's output
  bool part_exists = false;
  fs::path path;
  fs::path part;
  std::vector<std::vector<float>> out;
  std::vector<std::span<const float>> spans;  // over `out`, for the meter
  std::unique_ptr<dsp::meter::LoudnessMeter> meter;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::uint64_t frames = 0;
  float gain = 1.0f;
  float peak = 0.0f;
  std::optional<mixer::ChannelFormat> fold_from;
  std::uint32_t channels = 0;
  bool normalize = false;
  bool measuring = false;
  // The measuring pass's output, one list per channel, and its block lengths, while the
  // writing pass replays them (`keeping`); `replayed` counts the blocks replayed.
  bool keeping = false;
  std::vector<std::vector<float>> kept;
  std::vector<std::uint32_t> kept_blocks;
  std::size_t replayed = 0;
  // While the kept audio is written, the loudness meter reads it on a thread of its own:
  // the same blocks and gain, so the same figures. It never passes the blocks the
  // writing pass has handed over (`released`, with kClosed set once no more will come),
  // so a bounce finished early measures what it wrote; joined before the report.
  static constexpr std::uint64_t kClosed = std::uint64_t{1} << 63;
  std::thread meter_thread;
  std::atomic<std::uint64_t> released{0};
  std::atomic<bool> stop_meter{false};

  enum class Advance { More, Done };

  ~State() { cancel(); }

  // No more blocks for the meter: it catches up with those handed over and ends.
  void join_meter() {
    if (!meter_thread.joinable()) return;
    released.fetch_or(kClosed);
    released.notify_one();
    meter_thread.join();
  }

  void cancel() {
    stop_meter = true;
    join_meter();
    encoder.reset();
    if (part_exists) (void)sys::unlink(part.native());
    part_exists = false;
  }

  std::unique_ptr<mix::RangeRender> new_render() const {
    return std::make_unique<mix::RangeRender>(*session, target_of(source), start, end, kBounceBlock);
  }

  // Faults in the room of a kept channel a few MiB ahead of what is about to be added,
  // so that neither creating the bounce nor any one step pays for all of it and no step
  // pays a fault per page. The regions end on 2 MiB boundaries.
  static void prefault_kept(std::vector<float>& c, std::size_t adding) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20, kAhead = std::uintptr_t{8} << 20;
    const auto base = reinterpret_cast<std::uintptr_t>(c.data());
    const std::uintptr_t room = base + c.capacity() * sizeof(float);
    const std::uintptr_t from = base + c.size() * sizeof(float);
    const std::uintptr_t to = from + adding * sizeof(float);
    // The regions are [base, b1), [b1, b1 + 8 MiB), ... with b1 the first 2 MiB boundary
    // at least 8 MiB past base: a region is faulted in when a block first reaches it.
    const std::uintptr_t first = (base + kAhead + kHuge - 1) & ~(kHuge - 1);
    const auto region_of = [&](std::uintptr_t at) { return at < first ? first : first + (at - first) / kAhead * kAhead + kAhead; };
    const std::uintptr_t done = c.empty() ? base : region_of(from - 1);
    if (to <= done || done >= room) return;
    const std::uintptr_t end = std::min(room, region_of(to - 1));
    mem::prefault(reinterpret_cast<void*>(done), end - done);
  }

  // The next output block in `out`: rendered, or replayed from the kept measuring pass
  // (the same samples, then scaled by the gain as `fill` scales them). Its frame count;
  // none when the pass is exhausted.
  std::optional<std::uint32_t> next_block() {
    if (keeping && !measuring) {
      if (replayed == kept_blocks.size()) return std::nullopt;
      const std::uint32_t n = kept_blocks[replayed++];
      if (meter_thread.joinable()) {
        released.store(replayed, std::memory_order_release);
        released.notify_one();
      }
      out.resize(kept.size());
      for (std::size_t ch = 0; ch < kept.size(); ++ch) {
        out[ch].resize(n);
        const float* __restrict src = kept[ch].data() + frames;
        float* __restrict dst = out[ch].data();
        for (std::uint32_t i = 0; i < n; ++i) dst[i] = src[i] * gain;
      }
      return n;
    }
    auto block = render->next_block(*session);
    if (!block) return std::nullopt;
    fill(out, std::span<const std::vector<float>>(block->buffers.data(), block->buffers.size()), block->frames,
         fold_from, gain);
    if (keeping) {
      // The gain is 1 while measuring, so `out` holds the block as rendered. A block
      // whose channels are not all as long as its frame count cannot be replayed by
      // position: the writing pass then renders again.
      const bool whole = out.size() == kept.size() && std::ranges::all_of(out, [&](const std::vector<float>& c) {
                           return c.size() == block->frames;
                         });
      if (whole) {
        for (std::size_t ch = 0; ch < out.size(); ++ch) {
          prefault_kept(kept[ch], block->frames);
          kept[ch].insert(kept[ch].end(), out[ch].begin(), out[ch].end());
        }
        kept_blocks.push_back(block->frames);
      } else {
        keeping = false;
        kept = {};
        kept_blocks = {};
      }
    }
    return block->frames;
  }

  // Meters the kept audio times the gain, block by block as the writing pass goes.
  void meter_kept() {
    std::vector<std::vector<float>> scaled(kept.size());
    std::vector<std::span<const float>> views(kept.size());
    std::uint64_t at = 0;
    for (std::size_t b = 0; b < kept_blocks.size(); ++b) {
      for (std::uint64_t r = released.load(std::memory_order_acquire); (r & ~kClosed) <= b;
           r = released.load(std::memory_order_acquire)) {
        if (r & kClosed) return;
        released.wait(r, std::memory_order_acquire);
      }
      if (stop_meter.load(std::memory_order_relaxed)) return;
      const std::uint32_t n = kept_blocks[b];
      for (std::size_t ch = 0; ch < kept.size(); ++ch) {
        scaled[ch].resize(n);
        const float* __restrict src = kept[ch].data() + at;
        float* __restrict dst = scaled[ch].data();
        for (std::uint32_t i = 0; i < n; ++i) dst[i] = src[i] * gain;
        views[ch] = std::span<const float>(scaled[ch].data(), n);
      }
      meter->process(std::span<const std::span<const float>>(views), n);
      at += n;
    }
  }

  // One block, or the switch between the passes; Done when the render is exhausted.
  std::expected<Advance, EngineError> advance() {
    if (const auto n = next_block()) {
      frames += *n;
      peak = std::max(peak, largest_finite(out));
      if (measuring) return Advance::More;
      if (!meter_thread.joinable()) {
        spans.clear();
        for (const auto& c : out) spans.emplace_back(c.data(), *n);
        meter->process(std::span<const std::span<const float>>(spans), *n);
      }
      if (auto w = encoder->write(std::span<const std::vector<float>>(out), *n); !w)
        return std::unexpected(file_error(path, w.error().to_string()));
      return Advance::More;
    }
    if (measuring) {
      gain = peak > 0.0f ? kNormalizePeak / peak : 1.0f;
      peak = 0.0f;
      frames = 0;
      measuring = false;
      if (!keeping) {
        render = new_render();
        return Advance::More;
      }
      render.reset();
      try {
        meter_thread = std::thread([this] { meter_kept(); });
      } catch (const std::system_error&) {
        // No thread to be had: the writing pass meters as it goes.
      }
      return Advance::More;
    }
    return Advance::Done;
  }
};

Bounce::Bounce(std::unique_ptr<State> s) : s_(std::move(s)) {}
Bounce::Bounce(Bounce&&) noexcept = default;
Bounce& Bounce::operator=(Bounce&&) noexcept = default;
Bounce::~Bounce() = default;

std::expected<Bounce, EngineError> Bounce::create(std::shared_ptr<const session::Session> session, fs::path target,
                                                  std::int64_t start, std::int64_t end, EncodeOptions options,
                                                  BounceSource source, bool normalize, bool fold_down) {
  const session::Session& s = *session;
  ZADOZIV_CHECK(check_length(s, start, end, "file.bounce_mix"));
  auto st = std::make_unique<State>();
  st->channels = mix::source_channels(s, target_of(source));
  mixer::ChannelFormat layout = output_layout(s, source, st->channels);
  if (fold_down && st->channels >= 3) {
    st->channels = 2;
    st->fold_from = layout;
    layout = mixer::ChannelFormat::Kind::Stereo;
  }
  st->part = part_path(target);
  auto checked_target = file_access::check_write(target);
  if (!checked_target) return std::unexpected(EngineError::io(checked_target.error()));
  auto checked_part = file_access::check_write(st->part);
  if (!checked_part) return std::unexpected(EngineError::io(checked_part.error()));

  // A fresh file: whatever stood at the partial file's name is removed first and a link
  // planted there is never followed.
  auto fd = sys::create_fresh(checked_part->native());
  if (!fd) return std::unexpected(file_error(target, AudioError::io(fd.error()).to_string()));
  st->part = *checked_part;
  st->part_exists = true;
  st->fd = *fd;
  options.bwf.reset();
  auto encoder = FileEncoder::create(Out::from_fd(*fd), options, st->channels, s.sample_rate.hz, layout.channel_mask());
  if (!encoder) return std::unexpected(file_error(target, encoder.error().to_string()));
  st->encoder.emplace(std::move(*encoder));
  const std::uint64_t length = end > start ? static_cast<std::uint64_t>(num::sat_sub(end, start)) : 0;
  if (auto room = st->encoder->check_room(length); !room)
    return std::unexpected(file_error(target, room.error().to_string()));

  st->session = std::move(session);
  st->source = source;
  st->path = std::move(target);
  st->start = start;
  st->end = end;
  st->normalize = normalize;
  st->measuring = normalize;
  st->render = st->new_render();
  if (normalize && length <= kKeepBytes / sizeof(float) / std::max<std::uint32_t>(st->channels, 1)) {
    st->keeping = true;
    st->kept.resize(st->channels);
    for (auto& c : st->kept) c.reserve(static_cast<std::size_t>(length));
  }
  st->meter = std::make_unique<dsp::meter::LoudnessMeter>(std::max<std::uint32_t>(st->channels, 1),
                                                          static_cast<float>(s.sample_rate.hz));
  return Bounce(std::move(st));
}

std::expected<BounceReport, EngineError> Bounce::run() && {
  for (;;) {
    auto a = s_->advance();
    if (!a) return std::unexpected(std::move(a.error()));
    if (*a == State::Advance::Done) return finish();
  }
}

std::expected<std::optional<BounceReport>, EngineError> Bounce::step(const std::function<bool()>& out_of_time) {
  for (;;) {
    auto a = s_->advance();
    if (!a) return std::unexpected(std::move(a.error()));
    if (*a == State::Advance::Done) {
      auto report = finish();
      if (!report) return std::unexpected(std::move(report.error()));
      return std::optional<BounceReport>(*report);
    }
    if (out_of_time()) return std::nullopt;
  }
}

std::expected<BounceReport, EngineError> Bounce::finish() {
  State& st = *s_;
  if (!st.encoder) return std::unexpected(file_error(st.path, "the bounce is already finished"));
  st.join_meter();
  FileEncoder encoder = std::move(*st.encoder);
  st.encoder.reset();
  const std::uint64_t clipped = encoder.samples_clipped();
  auto out = std::move(encoder).finish();
  if (!out) {
    st.cancel();
    return std::unexpected(file_error(st.path, out.error().to_string()));
  }
  std::optional<std::string> failure;
  std::uint64_t bytes = 0;
  if (auto f = out->flush(); !f) failure = f.error().to_string();
  if (!failure)
    if (auto f = sys::full_sync(st.fd); !f) failure = f.error().to_string();
  if (!failure) {
    if (auto info = sys::fstat(st.fd)) bytes = static_cast<std::uint64_t>(info->st_size);
    else failure = info.error().to_string();
  }
  // A failed close can mean the data never reached the file: the bounce fails then.
  if (auto c = out->close(); !c && !failure) failure = c.error().to_string();
  st.part_exists = false;
  ZADOZIV_CHECK(replace_with(st.part, st.path, std::move(failure)));
  BounceReport r;
  r.bytes = bytes;
  r.peak_db = peak_to_db(st.peak);
  r.lufs = st.meter->integrated_lufs();
  r.true_peak_db = peak_to_db(st.meter->true_peak());
  r.clipped = clipped;
  return r;
}

std::uint64_t Bounce::frames() const { return s_->frames; }
std::int64_t Bounce::start() const { return s_->start; }
std::int64_t Bounce::end() const { return s_->end; }
bool Bounce::normalize() const { return s_->normalize; }
bool Bounce::measuring() const { return s_->measuring; }
float Bounce::gain() const { return s_->gain; }
std::uint32_t Bounce::channels() const { return s_->channels; }
const fs::path& Bounce::path() const { return s_->path; }
const fs::path& Bounce::part() const { return s_->part; }

void fill(std::vector<std::vector<float>>& out, std::span<const std::vector<float>> block, std::uint32_t frames,
          std::optional<mixer::ChannelFormat> fold_from, float gain) {
  if (fold_from && block.size() > 2) {
    // Folded straight into the output's own buffers, then scaled there.
    std::size_t n = 0;
    if (frames > 0)
      for (const auto& c : block) n = std::max(n, std::min<std::size_t>(frames, c.size()));
    mix::fold_down_stereo(*fold_from, block, n, out);
    for (auto& c : out)
      for (float& v : c) v *= gain;
    return;
  }
  out.resize(block.size());
  for (std::size_t ch = 0; ch < block.size(); ++ch) {
    const std::size_t n = frames == 0 ? 0 : std::min<std::size_t>(frames, block[ch].size());
    out[ch].resize(n);
    const float* src = block[ch].data();
    float* dst = out[ch].data();
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] * gain;
  }
}

Range bounded_to_track(const session::Session& s, ids::TrackId id, std::int64_t start, std::int64_t end) {
  const track::Track* t = s.track(id);
  if (t == nullptr) return Range{start, end};
  std::int64_t content = 0;
  if (const track::Playlist* pl = t->active())
    for (const clip::Clip& c : pl->clips) content = std::max(content, num::sat_add(c.start, c.length));
  const std::int64_t bound = num::sat_add(content, static_cast<std::int64_t>(s.sample_rate.hz));
  const std::int64_t a = std::min(bound, std::max<std::int64_t>(start, 0));
  const std::int64_t b = std::max(std::min(bound, end), a);
  return Range{a, b};
}

std::expected<std::vector<std::string>, EngineError> bounce_stems_with(Engine& engine, const fs::path& dir,
                                                                       std::int64_t start, std::int64_t end,
                                                                       EncodeOptions options, bool fold_down) {
  const std::shared_ptr<const session::Session> snapshot = engine.snapshot();
  const session::Session& s = *snapshot;
  ZADOZIV_CHECK(check_length(s, start, end, "file.bounce_stems"));
  ZADOZIV_CHECK(make_dir(dir));
  const char* ext = options.format == FileFormat::Aiff ? "aif" : options.format == FileFormat::Flac ? "flac" : "wav";
  const std::string session_name = sanitize_name(s.name);
  std::set<std::string> taken;  // file names written by this run
  std::vector<std::string> written;
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    const track::Track& t = *s.tracks[i];
    using track::TrackKind;
    if (t.kind != TrackKind::Audio && t.kind != TrackKind::Midi && t.kind != TrackKind::Instrument) continue;
    if (t.inactive || t.mixer.mute) continue;
    auto copy = std::make_shared<session::Session>(s);
    for (std::size_t j = 0; j < copy->tracks.size(); ++j) {
      const bool solo = j == i;
      if (copy->tracks[j]->mixer.solo != solo) copy->tracks[j].mut().mixer.solo = solo;
    }
    const std::string track_name = sanitize_name(t.name);
    std::string file = fmt::format("{} - {}.{}", session_name, track_name, ext);
    for (int n = 2; taken.contains(file); ++n) file = fmt::format("{} - {}-{}.{}", session_name, track_name, n, ext);
    taken.insert(file);
    const fs::path path = dir / file;
    auto bounce = Bounce::create(copy, path, start, end, options, BounceSource::main(), false, fold_down);
    if (!bounce) return std::unexpected(std::move(bounce.error()));
    ZADOZIV_CHECK(std::move(*bounce).run());
    written.push_back(display(path));
  }
  return written;
}

}  // namespace zadoziv::io
