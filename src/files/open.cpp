#include "files/open.hpp"

#include "audio-io/pcm.hpp"
#include "audio-io/peaks.hpp"
#include "audio-io/wav.hpp"
#include "base/bytes.hpp"
#include "base/memory.hpp"
#include "base/utf8.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "files/access.hpp"
#include "files/source.hpp"
#include "io/sys.hpp"
#include "model/session.hpp"
#include "model/source.hpp"

#include <fmt/format.h>

#include <cstring>
#include <sys/stat.h>

namespace zadoziv::io {

namespace fs = std::filesystem;

namespace {

// The read is allowed and the path (links followed) is a regular file.
bool readable_file(const fs::path& path) {
  const auto checked = file_access::check_read(path);
  if (!checked) return false;
  const auto st = sys::stat(checked->native());
  return st && S_ISREG(st->st_mode);
}

fs::path resolve(const fs::path& folder, const std::string& path) {
  const fs::path p(path);
  return p.is_absolute() ? p : folder / p;
}

// Each channel's waveform peaks built from the blocks as they are decoded.
class PeaksOfBlocks final : public pcm::BlockSink {
 public:
  PeaksOfBlocks(std::size_t channels, std::uint64_t frames) {
    builders_.reserve(channels);
    for (std::size_t c = 0; c < channels; ++c) builders_.emplace_back(frames);
  }
  void block(std::size_t channel, std::span<const float> samples) override { builders_[channel].add(samples); }
  std::vector<peaks::Peaks> finish() && {
    std::vector<peaks::Peaks> out;
    for (auto& b : builders_) out.push_back(std::move(b).finish());
    return out;
  }

 private:
  std::vector<peaks::Peaks::Builder> builders_;
};

// The audio of a file that a save of ours wrote (32-bit float WAV at the session's rate,
// its header byte for byte the one the encoder writes for its length), with its peaks,
// decoded into channel lists faulted in at once, a megabyte of the file at a time
// through `buffer`: only the decoded audio takes fresh memory, not a copy of the whole
// file as well (on virtual machines first-touch page faults cost more than the
// copying), each sample is written once, and the peaks are built from each block while
// it is in the cache. Decodes to what the decoder makes of the file; none for any other
// file, which then takes the general path.
std::optional<source::SourceAudio> own_float_wav(const fs::path& path, std::uint32_t rate,
                                                 std::vector<std::uint8_t>& buffer) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  auto opened = sys::open_regular(path.native());
  if (!opened) return std::nullopt;
  sys::Fd fd = std::move(*opened);
  const auto st = sys::fstat(fd.get());
  if (!st) return std::nullopt;
  const std::uint64_t size = std::uint64_t(st->st_size);

  // The format chunk follows RIFF, WAVE and a JUNK chunk of 28 bytes.
  std::uint8_t head[128];
  const auto got = sys::read_up_to(fd.get(), head);
  if (!got || *got < 72 || std::memcmp(head + 48, "fmt ", 4) != 0) return std::nullopt;
  const std::uint16_t channels = bytes::le16(head + 58);
  if (channels == 0 || bytes::le32(head + 60) != rate) return std::nullopt;
  const auto empty = wav_float_header(channels, rate, 0);
  if (!empty || empty->size() > *got || size < empty->size()) return std::nullopt;
  const std::uint64_t frame = std::uint64_t{channels} * 4, data = size - empty->size(), frames = data / frame;
  if (data % frame != 0 || frames * channels > kMaxDecodedSamples) return std::nullopt;
  const auto header = wav_float_header(channels, rate, frames);
  if (!header || header->size() != empty->size() || std::memcmp(head, header->data(), header->size()) != 0)
    return std::nullopt;

  buffer::AudioBuffer audio{.channels = std::vector<std::vector<float>>(channels), .sample_rate = rate};
  for (auto& ch : audio.channels) mem::reserve_prefaulted(ch, std::size_t(frames));
  PeaksOfBlocks peaks(channels, frames);
  const pcm::SampleEncoding f32{.is_float = true, .big_endian = false, .is_unsigned = false, .bytes_per_sample = 4};
  // The bytes after the header that were read with it come first.
  std::size_t carried = *got - header->size();
  if (buffer.size() < kChunk) buffer.resize(kChunk);
  std::memcpy(buffer.data(), head + header->size(), carried);
  for (std::uint64_t done = 0; done < frames;) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kChunk / frame, frames - done) * frame);
    const auto more = carried < want ? sys::read_up_to(fd.get(), std::span(buffer).subspan(carried, want - carried))
                                     : Result<std::size_t>(0);
    if (!more || carried + *more != want) return std::nullopt;  // read failed or the file changed meanwhile
    carried = 0;
    const std::size_t n = want / frame;
    pcm::append_frames(buffer.data(), f32, channels, n, audio.channels, &peaks);
    done += n;
  }
  return source::SourceAudio{std::move(audio), std::move(peaks).finish()};
}

// decode_file, with our own float files at the session's rate read by own_float_wav.
DecodeOutcome decode_source(DecodeCache& cache, const fs::path& path, std::uint32_t rate,
                            std::vector<std::uint8_t>& buffer) {
  const auto checked = file_access::check_read(path);
  if (checked) {
    const std::string key = file_key(path).native();
    if (cache.outcomes.contains(key)) return cache.outcomes.at(key);
    if (auto audio = own_float_wav(*checked, rate, buffer)) {
      DecodeOutcome outcome = std::make_shared<const source::SourceAudio>(std::move(*audio));
      cache.outcomes.emplace(key, outcome);
      return outcome;
    }
  }
  return decode_file(cache, path.native(), rate);
}

}  // namespace

std::vector<std::string> relink_videos(session::Session& session, const fs::path& folder) {
  std::vector<std::string> problems;
  for (auto& video : session.videos) {
    const fs::path file = resolve(folder, video.path);
    if (readable_file(file)) continue;
    const fs::path name = fs::path(video.path).filename();
    bool found = false;
    if (!name.empty() && name != "." && name != "..") {
      for (const fs::path& candidate : {folder / name, folder / "Video Files" / name}) {
        if (readable_file(candidate)) {
          video.path = candidate.native();
          found = true;
          break;
        }
      }
    }
    if (!found) problems.push_back(fmt::format("{} (video)", display(file)));
  }
  return problems;
}

std::expected<std::vector<std::string>, EngineError> open_session(Engine& engine, std::string_view path) {
  const fs::path file(path);
  // A file that is no session (audio, text, a half-written file) says so first, then why.
  const auto not_session = [&](const std::string& why) {
    return std::unexpected(EngineError::io(fmt::format("`{}` is not a session file: {}", utf8::Lossy{path}, why)));
  };
  // A session is a JSON object: a file whose first bytes are anything else (a gigabyte of
  // audio or zeros named as a session) is refused from them, without reading the rest.
  {
    auto fd = open_read(file);
    if (!fd) return std::unexpected(fd.error());
    std::uint8_t head[256];
    auto got = sys::read_up_to(fd->get(), head);
    if (!got) return std::unexpected(EngineError::io(fmt::format("`{}`: {}", utf8::Lossy{path}, got.error().to_string())));
    std::string_view h(reinterpret_cast<const char*>(head), *got);
    if (h.starts_with("\xEF\xBB\xBF")) h.remove_prefix(3);
    const auto first = h.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos ? *got == sizeof head : h[first] != '{')
      return not_session("it does not begin as a JSON object");
  }
  std::string text;
  {
    auto bytes = read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    text.assign(bytes->begin(), bytes->end());
  }
  if (auto ok = utf8::check(text); !ok) return not_session(ok.error().to_string());
  auto loaded = session::Session::from_json(text);
  if (!loaded && loaded.error().kind() == session::SessionError::Kind::Invalid)
    return not_session(loaded.error().message());
  if (!loaded) return std::unexpected(EngineError::io(loaded.error().to_string()));
  session::Session s = std::move(*loaded);
  const fs::path folder = file.parent_path();

  std::vector<std::string> problems;
  DecodeCache cache;
  std::vector<std::uint8_t> buffer;
  for (const auto& src : *s.sources) {
    auto audio = decode_source(cache, resolve(folder, src.path), s.sample_rate.hz, buffer);
    if (audio)
      s.pool.insert(src.id, std::move(*audio));
    else
      problems.push_back(std::move(audio.error()));
  }
  for (auto& p : relink_videos(s, folder)) problems.push_back(std::move(p));
  s.folder_path = folder;

  engine.replace_session(std::move(s));
  engine.set_path(std::string(path));
  for (const auto& p : problems) engine.message(fmt::format("missing media: {}", p));
  return problems;
}

}  // namespace zadoziv::io
