#include "audio-io/decode.hpp"

#include "audio-io/aiff.hpp"
#include "audio-io/pcm.hpp"
#include "audio-io/wav.hpp"
#include "base/checksum.hpp"
#include "base/memory.hpp"
#include "io/mapped.hpp"
#include "io/sys.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zadoziv {

namespace {

// Frames converted and handed on at a time.
constexpr std::uint64_t kStreamBlock = 16384;

// The frames the header of a file declares when every frame present was read and the
// file holds fewer: it was cut short.
template <class Parsed>
std::optional<std::uint64_t> declared_beyond(const Parsed& p, std::uint64_t read) {
  if (p.declared_frames > read) return p.declared_frames;
  return std::nullopt;
}

// The own readers' success: the sample data converted, clamped to the file.
template <class Parsed>
AudioResult<Decoded> convert(std::span<const std::uint8_t> bytes, const Parsed& p) {
  const std::uint64_t off = std::min<std::uint64_t>(p.data_offset, bytes.size());
  const std::uint64_t len = std::min<std::uint64_t>(p.data_length, bytes.size() - off);
  auto ch = pcm::deinterleave(bytes.subspan(off, len), p.encoding, p.info.channels, UINT64_MAX);
  if (!ch) return std::unexpected(ch.error());
  Decoded d{p.info, {std::move(*ch), p.info.sample_rate}};
  d.info.frames = d.buffer.frames();
  d.info.declared_frames = declared_beyond(p, d.info.frames);
  return d;
}

bool tag(std::span<const std::uint8_t> b, std::size_t at, const char* id) {
  return b.size() >= at + 4 && std::memcmp(b.data() + at, id, 4) == 0;
}

AudioInfo& info_of(Decoded& d) { return d.info; }
AudioInfo& info_of(AudioInfo& i) { return i; }

// Routes the bytes to the own WAV or AIFF reader (`own(bytes, parsed)`) or to the
// decoding facility (`facility(bytes, format)`), whose result keeps a broadcast-wave
// header the own reader found.
template <class Result, class Own, class Facility>
AudioResult<Result> route(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension, Own&& own,
                          Facility&& facility) {
  const FileFormat format = detect_format(bytes, extension);
  if (format == FileFormat::Wav && bytes.size() >= 12 &&
      (tag(bytes, 0, "RIFF") || tag(bytes, 0, "RF64") || tag(bytes, 0, "BW64")) && tag(bytes, 8, "WAVE")) {
    auto p = wav::parse(bytes);
    if (!p) return std::unexpected(p.error());
    if (const auto* nh = std::get_if<wav::NotHandled>(&*p)) {
      AudioResult<Result> r = facility(bytes, FileFormat::Wav);
      if (r) info_of(*r).bwf = nh->bwf;
      return r;
    }
    return own(bytes, std::get<wav::Parsed>(*p));
  }
  if (format == FileFormat::Aiff && bytes.size() >= 12 && tag(bytes, 0, "FORM") &&
      (tag(bytes, 8, "AIFF") || tag(bytes, 8, "AIFC"))) {
    auto p = aiff::parse(bytes);
    if (!p) return std::unexpected(p.error());
    if (std::holds_alternative<aiff::NotHandled>(*p)) return facility(bytes, FileFormat::Aiff);
    return own(bytes, std::get<aiff::Parsed>(*p));
  }
  return facility(bytes, format);
}

// The own readers' sample data handed to a target in blocks, clamped to the file of
// `size` bytes. `fetch(offset, bytes)` gives the file's bytes [offset, offset + bytes),
// or null when they cannot be had (a file cut short meanwhile, or a failed read), which
// is an error that says how much was read.
template <class Parsed, class Fetch>
AudioResult<AudioInfo> stream(std::uint64_t size, const Parsed& p, DecodeTarget& target, Fetch&& fetch) {
  const std::uint64_t off = std::min<std::uint64_t>(p.data_offset, size);
  const std::uint64_t len = std::min<std::uint64_t>(p.data_length, size - off);
  const std::uint16_t channels = p.info.channels;
  auto frames = pcm::frames_of(len, p.encoding, channels, UINT64_MAX);
  if (!frames) return std::unexpected(frames.error());
  AudioInfo info = p.info;
  info.frames = 0;
  target.start(channels, p.info.sample_rate, *frames);
  std::vector<std::vector<float>> scratch(channels, std::vector<float>(static_cast<std::size_t>(std::min(kStreamBlock, *frames))));
  std::vector<float*> out(channels);
  for (std::size_t c = 0; c < channels; ++c) out[c] = scratch[c].data();
  const std::vector<const float*> block(out.begin(), out.end());
  const std::uint64_t frame_bytes = p.encoding.bytes_per_sample * channels;
  while (info.frames < *frames) {
    const std::uint64_t n = std::min(kStreamBlock, *frames - info.frames);
    const std::uint8_t* bytes = fetch(off + info.frames * frame_bytes, n * frame_bytes);
    // The file held these bytes when it was measured: it lost them since.
    if (!bytes) return std::unexpected(AudioError::cut_short(info.frames, *frames));
    pcm::convert_frames(bytes, p.encoding, channels, n, out.data());
    info.frames += n;
    if (!target.push(block, static_cast<std::size_t>(n))) return info;
  }
  // Every frame present was read: fewer than the header declares says the file was cut.
  info.declared_frames = declared_beyond(p, info.frames);
  return info;
}

// Reads up to into.size() bytes at `offset` (fewer at the end of the file).
io::Result<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io::Error::from_errno(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// A file's bytes read ahead through read() into a buffer that is reused, for the sample
// data of a WAV or AIFF file read from its start to its end. With a checksum, every byte
// read from `from` on is added to it as it is read (summed() is how far it got).
class Reader {
 public:
  Reader(int fd, std::vector<std::uint8_t>& buffer, Checksum* sum = nullptr, std::uint64_t from = 0)
      : fd_(fd), buffer_(buffer), sum_(sum), summed_(from) {}

  // The bytes [offset, offset + n), n at most kStreamBlock frames; null when the file
  // ends first or a read fails (`error` then holds it).
  const std::uint8_t* get(std::uint64_t offset, std::uint64_t n) {
    if (offset < start_ || offset + n > start_ + have_) {
      // Whatever is left of the buffer moves to its front, and it is topped up.
      const std::uint64_t keep = offset >= start_ && offset < start_ + have_ ? start_ + have_ - offset : 0;
      if (keep) std::memmove(buffer_.data(), buffer_.data() + (offset - start_), static_cast<std::size_t>(keep));
      const std::size_t want = std::max<std::size_t>(kReadAhead, static_cast<std::size_t>(n));
      if (buffer_.size() < want) buffer_.resize(want);
      if (!keep && offset != position_) {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return nullptr;
      }
      position_ = offset + keep;
      auto got = io::sys::read_up_to(fd_, std::span(buffer_).subspan(static_cast<std::size_t>(keep), want - keep));
      if (!got) {
        error = got.error();
        return nullptr;
      }
      if (sum_ && position_ == summed_) {
        sum_->add(std::span<const std::uint8_t>(buffer_).subspan(static_cast<std::size_t>(keep), *got));
        summed_ += *got;
      }
      position_ += *got;
      start_ = offset;
      have_ = keep + *got;
      if (have_ < n) return nullptr;
    }
    return buffer_.data() + (offset - start_);
  }

  std::optional<io::Error> error;
  // The bytes from the start of the checksum up to here were added to it, in order.
  std::uint64_t summed() const { return summed_; }

 private:
  static constexpr std::size_t kReadAhead = std::size_t{1} << 20;
  int fd_;
  std::vector<std::uint8_t>& buffer_;
  Checksum* sum_;
  std::uint64_t summed_;
  std::uint64_t start_ = 0, have_ = 0, position_ = 0;
};

}  // namespace

void CollectTarget::start(std::uint16_t channels, std::uint32_t rate_, std::uint64_t expected_frames) {
  lists.resize(channels);
  faulted_.assign(channels, {});
  rate = rate_;
  if (expected_frames == 0) return;
  for (auto& l : lists) l.reserve(static_cast<std::size_t>(expected_frames));
}

bool CollectTarget::push(std::span<const float* const> block, std::size_t frames) {
  constexpr std::size_t kAhead = std::size_t{2} << 20;  // floats: 8 MiB
  for (std::size_t j = 0; j < block.size() && j < lists.size(); ++j) {
    auto& l = lists[j];
    auto& f = faulted_[j];
    const std::size_t need = l.size() + frames;
    if (f.data != l.data()) f = {l.data(), l.size()};
    if (need <= l.capacity() && need > f.upto) {
      const std::size_t upto = std::min(l.capacity(), need + kAhead);
      mem::prefault(l.data() + f.upto, (upto - f.upto) * sizeof(float));
      f.upto = upto;
    }
    l.insert(l.end(), block[j], block[j] + frames);
  }
  return true;
}

AudioResult<Decoded> decode(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension) {
  return route<Decoded>(
      bytes, extension, [](auto b, const auto& p) { return convert(b, p); },
      [](auto b, FileFormat f) { return facility::decode(b, f); });
}

AudioResult<AudioInfo> decode_into(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension,
                                   DecodeTarget& target) {
  return route<AudioInfo>(
      bytes, extension,
      [&](auto b, const auto& p) {
        return stream(b.size(), p, target, [&](std::uint64_t at, std::uint64_t) { return b.data() + at; });
      },
      [&](auto b, FileFormat f) { return facility::decode_into(b, f, target); });
}

AudioStatus check_head(std::span<const std::uint8_t> head) {
  if (detect_by_magic(head)) return {};
  if (facility::recognises(head)) return {};
  return std::unexpected(facility::unrecognised());
}

AudioResult<AudioInfo> decode_into(int fd, std::optional<std::string_view> extension, DecodeTarget& target,
                                   std::vector<std::uint8_t>& buffer, std::optional<std::uint64_t>* checksum) {
  if (checksum) checksum->reset();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(AudioError::io(io::Error::from_errno(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(AudioError::io(io::Error::not_regular_file()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The first bytes decide whether any road reads the file: anything else is refused
  // before the rest is touched.
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes)));
  const auto got = read_at(fd, 0, head);
  if (!got) return std::unexpected(AudioError::io(got.error()));
  head.resize(*got);
  if (auto known = check_head(head); !known) return std::unexpected(known.error());

  // The whole file as bytes, mapped: a file changed meanwhile is an I/O error. Where it
  // cannot be mapped, read into `buffer`. The checksum is of those bytes, summed before
  // the decode reads them (which then finds them in the page cache).
  const auto whole = [&]() -> AudioResult<AudioInfo> {
    if (auto mapped = io::Mapped::map(fd, size)) {
      const std::uint64_t sum = checksum ? checksum_of(mapped->bytes()) : 0;
      auto r = decode_into(mapped->bytes(), extension, target);
      if (mapped->cut()) return std::unexpected(AudioError::cut_short(r ? r->frames : 0, 0));
      if (r && checksum) *checksum = sum;
      return r;
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(AudioError::io(io::Error::from_errno(errno)));
    auto all = io::sys::read_all_into(fd, buffer);
    if (!all) return std::unexpected(AudioError::io(all.error()));
    const std::span<const std::uint8_t> bytes(buffer.data(), *all);
    auto r = decode_into(bytes, extension, target);
    if (r && checksum) *checksum = checksum_of(bytes);
    return r;
  };
  // The own readers' files are known by their first twelve bytes, whatever the extension.
  const std::span<const std::uint8_t> h(head);
  const bool is_wav = h.size() >= 12 && (tag(h, 0, "RIFF") || tag(h, 0, "RF64") || tag(h, 0, "BW64")) && tag(h, 8, "WAVE");
  const bool is_aiff = h.size() >= 12 && tag(h, 0, "FORM") && (tag(h, 8, "AIFF") || tag(h, 8, "AIFC"));
  if (!is_wav && !is_aiff) return whole();
  auto source = audio_io::ByteSource::file(fd, size);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a longer read-ahead; advice only
  // The sample data is summed as it is read; the bytes before it (the header's chunks)
  // and after it (chunks that follow the data) are summed around it, in the file's order.
  std::optional<Checksum> sum;
  const auto own = [&](const auto& parsed) -> AudioResult<AudioInfo> {
    const std::uint64_t off = std::min<std::uint64_t>(parsed.data_offset, size);
    if (checksum) {
      sum.emplace();
      if (!io::sys::add_to_checksum(fd, 0, off, *sum, buffer)) sum.reset();
    }
    Reader reader(fd, buffer, sum ? &*sum : nullptr, off);
    const auto read = [&](std::uint64_t at, std::uint64_t n) { return reader.get(at, n); };
    auto r = stream(size, parsed, target, read);
    if (reader.error) return std::unexpected(AudioError::io(*reader.error));
    if (r && sum && io::sys::add_to_checksum(fd, reader.summed(), size, *sum, buffer)) *checksum = sum->value();
    return r;
  };
  if (is_wav) {
    auto p = wav::parse(source);
    // A file that changed while its header was read, or one for the facility: whole.
    if (source.failed() || (p && std::holds_alternative<wav::NotHandled>(*p))) return whole();
    if (!p) return std::unexpected(p.error());
    return own(std::get<wav::Parsed>(*p));
  }
  auto p = aiff::parse(source);
  if (source.failed() || (p && std::holds_alternative<aiff::NotHandled>(*p))) return whole();
  if (!p) return std::unexpected(p.error());
  return own(std::get<aiff::Parsed>(*p));
}

}  // namespace zadoziv
