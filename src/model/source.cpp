/*
 * Holds decoded audio behind one list of channel views, and turns the audio and movie records into
 * JSON and back. The samples sit either in the object's own vectors or in storage kept alive by a
 * shared owner, and frames and copy read them through the views alone. The views must therefore be
 * rebuilt whenever the object's own vectors are copied. Both record readers collect a path and its
 * optional escaped bytes separately and combine them once the keys have been read.
 */
#include "model/source.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "base/uri.hpp"
#include "base/utf8.hpp"

namespace zadoziv::source {

FileStamp FileStamp::of(const struct ::stat& st) {
  // Seconds and nanoseconds are joined into one 64-bit count, so 2 s and 5 ns give 2000000005.
  // Widening the seconds before the multiplication keeps the product in 64 bits.
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

SourceAudio::SourceAudio(buffer::AudioBuffer audio, std::vector<peaks::Peaks> peaks)
    : memory_(std::move(audio.channels)), peaks_(std::move(peaks)), rate_(audio.sample_rate) {
  // Must follow the move into memory_, because the views point at the vectors held there.
  view();
}

// The views come ready-made with the stored audio and memory_ stays empty. Calling view() here
// would replace them with an empty list.
SourceAudio::SourceAudio(audio_cache::Stored stored, std::uint32_t rate)
    : owner_(std::move(stored.owner)), cached_(!stored.in_memory), views_(std::move(stored.channels)),
      peaks_(std::move(stored.peaks)), rate_(rate) {}

SourceAudio::SourceAudio(const SourceAudio& o)
    : decoded_from(o.decoded_from), decoded_checksum(o.decoded_checksum), cut_short(o.cut_short), memory_(o.memory_),
      owner_(o.owner_), cached_(o.cached_), views_(o.views_), peaks_(o.peaks_), rate_(o.rate_) {
  // The copied spans still point into the other object's vectors and would dangle once it is gone,
  // so they are aimed at this object's own copy. With an owner, the shared pointer keeps the
  // storage alive and the spans can stay.
  if (!owner_) view();
}

SourceAudio& SourceAudio::operator=(const SourceAudio& o) {
  // Copies into a temporary and moves that in, which reuses the view repair of the copy
  // constructor. The move hands over the vectors' buffers, so the spans remain valid, and a failed
  // allocation during the copy leaves this object unchanged.
  if (this != &o) *this = SourceAudio(o);
  return *this;
}

void SourceAudio::view() {
  views_.assign(memory_.begin(), memory_.end());
}

SourceAudio SourceAudio::build(buffer::AudioBuffer audio) {
  std::vector<peaks::Peaks> p;
  p.reserve(audio.channels.size());
  // The peaks are computed before the buffer is moved away, in channel order, so index c means the
  // same channel in both lists.
  for (const auto& c : audio.channels) p.push_back(peaks::Peaks::build(c));
  return SourceAudio(std::move(audio), std::move(p));
}

std::uint64_t SourceAudio::frames() const {
  if (views_.empty()) return 0;
  // Channels may differ in length: with 1000 and 990 samples the answer is 990, so an index below
  // it exists in each channel.
  std::uint64_t n = views_.front().size();
  for (const auto& c : views_) n = std::min<std::uint64_t>(n, c.size());
  return n;
}

buffer::AudioBuffer SourceAudio::copy() const {
  buffer::AudioBuffer out{.channels = {}, .sample_rate = rate_};
  out.channels.reserve(views_.size());
  // Each channel keeps its own full length here; nothing is trimmed to frames().
  for (const auto& c : views_) out.channels.emplace_back(c.begin(), c.end());
  return out;
}

namespace {

// A path that is not UTF-8 (an audio file named in Latin-1, say) is written twice: as
// `path`, its lossy text, which any reader takes, and as `path_bytes`, its bytes
// escaped as in a URI, which gives the file back. A `path` edited by hand since (no
// longer the lossy text of `path_bytes`) wins.
// A `path_bytes` that is no string is passed over for the text, as are bytes that no
// longer match it.
void read_path_bytes(std::string& path, const std::string& escaped) {
  if (escaped.empty()) return;
  std::string bytes = uri::unescape(escaped);
  // For a name with the lone byte E9, the lossy text has a replacement character there. If `path`
  // still equals that text, the original bytes are put back; if it was changed, the text stays.
  if (utf8::lossy(bytes) == path) path = std::move(bytes);
}

json::Status read_bytes_field(const json::Node& x, std::string& out) {
  // A value of another type still answers success, leaving the empty string that the caller passed
  // in.
  if (x.is_string()) out = std::string(x.string());
  return {};
}

// A NUL byte would end the name the system opens before it (another file): a path holding
// one is refused.
json::Status read_path(const json::Node& x, std::string& out) {
  if (auto s = json::read(x, out); !s) return s;
  if (out.find('\0') != std::string::npos)
    return std::unexpected(json::Error::invalid_value(x, "a file path without a NUL byte"));
  return {};
}

void write_path_bytes(json::Writer& w, const std::string& path) {
  // A valid path gets no second key, so the reader finds no bytes and keeps the text.
  if (!utf8::valid(path)) w.field("path_bytes", uri::escape(path));
}

}  // namespace

json::Status read(const json::Node& v, Source& out) {
  std::string path_bytes;
  json::RecordReader r(v, "Source", 10);
  r.req("id", out.id)
      .req("name", out.name)
      .with("path", true, [&](const json::Node& x) { return read_path(x, out.path); })
      .req("channels", out.channels)
      .req("frames", out.frames)
      .req("sample_rate", out.sample_rate)
      .req("format", out.format)
      .opt("time_reference", out.time_reference, std::uint64_t{0})
      .opt("unsaved", out.unsaved, false)
      .with("path_bytes", false, [&](const json::Node& x) { return read_bytes_field(x, path_bytes); });
  // Has to wait until the chain is done, since it compares two fields read by separate calls.
  read_path_bytes(out.path, path_bytes);
  return r.status();
}

void write(json::Writer& w, const Source& s) {
  w.begin_object();
  w.field("id", s.id.value);
  w.field("name", s.name);
  w.field("path", s.path);
  w.field("channels", s.channels);
  w.field("frames", s.frames);
  w.field("sample_rate", s.sample_rate);
  w.field("format", s.format);
  w.field("time_reference", s.time_reference);
  w.field("unsaved", s.unsaved);
  write_path_bytes(w, s.path);
  w.end_object();
}

json::Status read(const json::Node& v, VideoSource& out) {
  std::string path_bytes;
  // The count covers the eight plain keys and the optional `path_bytes`. Just the id, name and
  // path are required.
  json::RecordReader r(v, "VideoSource", 9);
  r.req("id", out.id)
      .req("name", out.name)
      .with("path", true, [&](const json::Node& x) { return read_path(x, out.path); })
      .opt("width", out.width, std::uint32_t{0})
      .opt("height", out.height, std::uint32_t{0})
      .opt("frame_rate", out.frame_rate, 0.0)
      .opt("duration", out.duration, 0.0)
      .opt("codec", out.codec, std::string{})
      .with("path_bytes", false, [&](const json::Node& x) { return read_bytes_field(x, path_bytes); });
  read_path_bytes(out.path, path_bytes);
  return r.status();
}

void write(json::Writer& w, const VideoSource& s) {
  w.begin_object();
  w.field("id", s.id.value);
  w.field("name", s.name);
  w.field("path", s.path);
  w.field("width", s.width);
  w.field("height", s.height);
  // The test catches NaN and both infinities, and replaces them in the output without touching the
  // record.
  w.field("frame_rate", std::isfinite(s.frame_rate) ? s.frame_rate : 0.0);
  w.field("duration", std::isfinite(s.duration) ? s.duration : 0.0);
  w.field("codec", s.codec);
  write_path_bytes(w, s.path);
  w.end_object();
}

}  // namespace zadoziv::source
