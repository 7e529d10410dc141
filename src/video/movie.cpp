/*
 * Opens a movie file, describes it and serves its pictures and thumbnails. Opening picks one video
 * track, sorts its samples into presentation order and derives the times, duration, frame rate and
 * codec from them. Later requests go from a time to a frame index, then through order_ to a
 * sample, whose bytes are read and decoded by codec. Full pictures and thumbnails have separate
 * caches, and storage of dropped H.264 pictures is handed on to later decodes. A movie with an
 * unsupported codec still opens and can be described; asking for its pictures gives the stored
 * reason.
 */
#include "video/movie.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/json.hpp"
#include "base/numeric.hpp"
#include "video/convert.hpp"
#include "video/jpeg.hpp"
#include "video/prores/decode.hpp"
#include "video/prores/header.hpp"

namespace zadoziv::movie {

namespace {

using isobmff::codec::CodecConfig;
using isobmff::bytes::FourCc;
using Kind = CodecConfig::Kind;

constexpr std::uint64_t kMaxSampleBytes = std::uint64_t{1} << 28;   // 256 MiB
// A picture at the kMaxPixels limit needs 2^26 * 4 bytes = 256 MiB, half of this, so for the calls
// here the pixel limit is reached first.
constexpr std::uint64_t kJpegMemoryLimit = std::uint64_t{1} << 29;  // 512 MiB
constexpr std::uint32_t kMinThumbnail = 4;
constexpr std::uint32_t kMaxThumbnail = 1080;
// Appended to a codec name, so it starts with a space: "hevc pictures are not supported yet ...".
constexpr const char* kNotYet = " pictures are not supported yet (H.264, ProRes and Motion JPEG are)";

std::string_view config_name(Kind k) {
  switch (k) {
    case Kind::Hevc: return "hevc";
    case Kind::Av1: return "av1";
    case Kind::Vpc: return "vp9";
    case Kind::Dnxhd: return "dnxhd";
    case Kind::Aac: return "aac";
    case Kind::Mp3: return "mp3";
    case Kind::Pcm: return "pcm";
    case Kind::Alac: return "alac";
    case Kind::Opus: return "opus";
    case Kind::Flac: return "flac";
    case Kind::Ac3: return "ac3";
    case Kind::Eac3: return "eac3";
    case Kind::Timecode: return "timecode";
    case Kind::Avc: return "h264";
    case Kind::ProRes: return "prores";
    case Kind::Jpeg: return "mjpeg";
    // There is no default label, so a compiler that checks enum switches can point out a Kind
    // without a name; the return below covers values outside the enumerators.
    case Kind::Unknown: return "unknown";
  }
  return "unknown";
}

std::string_view h264_profile_name(std::uint8_t p) {
  switch (p) {
    case 66: return "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return "High 10";
    case 122: return "High 4:2:2";
    case 244: return "High 4:4:4";
    default: return "?";
  }
}

std::string_view prores_profile_name(FourCc f) {
  if (f == FourCc("apco")) return "422 Proxy";
  if (f == FourCc("apcs")) return "422 LT";
  if (f == FourCc("apcn")) return "422";
  if (f == FourCc("apch")) return "422 HQ";
  if (f == FourCc("ap4h")) return "4444";
  if (f == FourCc("ap4x")) return "4444 XQ";
  return "?";
}

// codec, codec_detail and the Codec of a sample description.
void identify(const isobmff::codec::SampleEntry* entry, MovieInfo& info, Codec& codec) {
  // A fresh Codec is Unsupported. Branches that do not set a kind leave it so and must fill in the
  // reason, which is the error text picture requests return.
  codec = Codec{};
  if (!entry) {
    info.codec = "unknown";
    info.codec_detail = "unknown";
    codec.reason = "the video track has no sample description";
    return;
  }
  const CodecConfig& cfg = entry->config;
  const Kind kind = cfg.kind();
  if (const auto* avc = cfg.get<isobmff::codec::AvcConfig>()) {
    info.codec = "h264";
    info.codec_detail = fmt::format("H.264 {}", h264_profile_name(avc->profile_indication));
    const std::uint8_t p = avc->profile_indication;
    // The profile number alone decides here; the stream's actual bit depth and chroma format are
    // not looked at.
    if (p == 110 || p == 122 || p == 244) {
      codec.reason = info.codec_detail + " (only 8-bit 4:2:0 H.264 is supported)";
    } else {
      codec.kind = Codec::Kind::H264;
      // Keeps the configuration record as bytes, because each H.264 decoder made later is
      // configured from it.
      codec.avcc = avc->to_bytes();
    }
    return;
  }
  if (const auto* pr = cfg.get<CodecConfig::ProRes>()) {
    info.codec = "prores";
    info.codec_detail = fmt::format("Apple ProRes {}", prores_profile_name(pr->fourcc));
    codec.kind = Codec::Kind::ProRes;
    return;
  }
  if (const auto* jp = cfg.get<CodecConfig::Jpeg>()) {
    info.codec = "mjpeg";
    if (jp->fourcc == FourCc("jpeg") || jp->fourcc == FourCc("mjpa")) {
      info.codec_detail = "Motion JPEG";
      codec.kind = Codec::Kind::Mjpeg;
    } else {
      // Motion JPEG B: named by its entry type.
      std::string name;
      // The four bytes become text as they are: mjpb gives the detail "MJPB" and a reason starting
      // with "mjpb".
      for (std::uint8_t b : jp->fourcc.b) name += static_cast<char>(b);
      info.codec_detail = ascii::upper(name);
      codec.reason = name + kNotYet;
    }
    return;
  }
  // The remaining kinds are only named, from the table above, and stay Unsupported.
  const std::string name(config_name(kind));
  info.codec = name;
  info.codec_detail = ascii::upper(name);
  codec.reason = name + kNotYet;
}

}  // namespace

void write(json::Writer& w, const MovieInfo& i) {
  w.begin_object();
  w.field("width", i.width);
  w.field("height", i.height);
  w.field("pixel_aspect", i.pixel_aspect);
  w.field("duration", i.duration);
  w.field("frame_rate", i.frame_rate);
  w.field("frame_count", i.frame_count);
  w.field("codec", i.codec);
  w.field("codec_detail", i.codec_detail);
  w.field("decodable", i.decodable);
  w.field("has_audio", i.has_audio);
  w.field("quicktime", i.quicktime);
  w.end_object();
}

std::string to_json(const MovieInfo& info) {
  std::string out;
  json::Writer w(out, json::WriteOptions{.pretty = false});
  write(w, info);
  return out;
}

// Builds the whole index up front, so later requests need no further parsing of the container. The
// order of steps matters: t and entry refer into the parsed file, which is therefore moved into
// the movie only at the end.
std::expected<Movie, VideoError> Movie::open_source(isobmff::source::SharedSource source) {
  if (!source) return std::unexpected(VideoError::not_readable("no byte source"));
  auto file = isobmff::demux::open(*source);
  if (!file) return std::unexpected(VideoError::not_readable(file.error().to_string()));

  using isobmff::demux::MediaKind;
  const auto& tracks = file->tracks;
  std::optional<std::size_t> chosen;
  // The first enabled video track with samples wins; a disabled one is taken only when the second
  // loop finds nothing better. Requiring samples also guarantees n >= 1 below.
  for (std::size_t i = 0; i < tracks.size() && !chosen; ++i)
    if (tracks[i].kind == MediaKind::Video && tracks[i].enabled && !tracks[i].samples.empty()) chosen = i;
  for (std::size_t i = 0; i < tracks.size() && !chosen; ++i)
    if (tracks[i].kind == MediaKind::Video && !tracks[i].samples.empty()) chosen = i;
  if (!chosen) return std::unexpected(VideoError::no_video_track());

  Movie m;
  m.track_ = *chosen;
  const isobmff::demux::Track& t = tracks[m.track_];
  const std::size_t n = t.samples.size();
  MovieInfo& info = m.info_;
  info.has_audio = std::any_of(tracks.begin(), tracks.end(),
                               [](const auto& tr) { return tr.kind == MediaKind::Audio && !tr.samples.empty(); });
  info.quicktime = file->quicktime;

  // Presentation order: by (cts, sample index).
  m.order_.resize(n);
  for (std::size_t i = 0; i < n; ++i) m.order_[i] = i;
  // Being stable, the sort keeps decode order for equal times. With cts 0, 3, 1, 2 the order is
  // samples 0, 2, 3, 1.
  std::stable_sort(m.order_.begin(), m.order_.end(),
                   [&](std::size_t a, std::size_t b) { return t.samples[a].cts < t.samples[b].cts; });
  m.frame_of_sample_.resize(n);
  // The inverse of order_: for the example above, samples 0 to 3 are frames 0, 3, 1, 2.
  for (std::size_t k = 0; k < n; ++k) m.frame_of_sample_[m.order_[k]] = k;

  // A timescale of 0 would divide by zero, so it counts as one tick per second.
  const double timescale = t.timescale == 0 ? 1.0 : static_cast<double>(t.timescale);
  m.times_.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    // One offset shifts the whole track, so times_ stays ascending, which the binary search in
    // frame_index_at depends on.
    const std::int64_t pt = num::sat_add(t.samples[m.order_[k]].cts, t.presentation_offset);
    m.times_[k] = static_cast<double>(pt) / timescale;
  }
  // Only a negative first time moves the start. A first picture at 2 s with the end at 10 s gives
  // a duration of 10 s, not 8.
  const double start = m.times_[0] < 0 ? m.times_[0] : 0.0;
  // Every sample is checked, since with reordered pictures the last one in decode order need not
  // be the one that ends last.
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  for (const auto& s : t.samples) {
    const std::int64_t pt = num::sat_add(s.cts, t.presentation_offset);
    end = std::max(end, num::sat_add(pt, static_cast<std::int64_t>(s.duration)));
  }
  const double duration = static_cast<double>(end) / timescale - start;
  info.duration = duration > 0 ? duration : 0.0;

  // Frame rate from the most frequent non-zero sample duration (the smallest on a tie).
  std::map<std::uint32_t, std::size_t> counts;
  for (const auto& s : t.samples)
    if (s.duration != 0) ++counts[s.duration];
  if (!counts.empty()) {
    std::uint32_t best = 0;
    std::size_t best_count = 0;
    for (const auto& [d, c] : counts)  // ascending durations: the first maximum is the smallest
      if (c > best_count) {
        best = d;
        best_count = c;
      }
    // With a timescale of 30000 and 1001 as the commonest duration this gives about 29.97. A few
    // odd durations, such as a long last frame, do not disturb it.
    info.frame_rate = timescale / static_cast<double>(best);
  } else {
    // Reached when no sample has a duration: 50 samples with the last one at 2 s give 25. A lone
    // picture at time 0 has no duration either, so its rate stays 0, meaning unknown.
    info.frame_rate = info.duration > 0 ? static_cast<double>(n) / info.duration : 0.0;
  }

  // The first sample description stands for the whole track, for both the size and the codec.
  const isobmff::codec::SampleEntry* entry = t.sample_entries.empty() ? nullptr : &t.sample_entries.front();
  // The size comes from the sample entry only if both sides are set; otherwise the track's own
  // size is used.
  if (entry && entry->video && entry->video->width != 0 && entry->video->height != 0) {
    info.width = entry->video->width;
    info.height = entry->video->height;
  } else {
    info.width = t.width;
    info.height = t.height;
  }
  info.pixel_aspect = 1.0;
  if (entry && entry->video && entry->video->pixel_aspect) {
    const auto [h, v] = *entry->video->pixel_aspect;
    // A ratio of 4:3 gives 1.333. A zero on either side is ignored, which keeps 1.0 and avoids a
    // division by zero.
    if (h != 0 && v != 0) info.pixel_aspect = static_cast<double>(h) / static_cast<double>(v);
  }
  identify(entry, info, m.codec_);
  info.decodable = m.codec_.decodable();
  // Multiplied in 64 bits so that large sides cannot wrap around. Exactly 8192 x 8192 still
  // passes. This applies to undecodable codecs as well.
  if (std::uint64_t{info.width} * info.height > kMaxPixels)
    return std::unexpected(
        VideoError::unsupported(fmt::format("{}x{} is larger than Dazuvoda Ridoz decodes", info.width, info.height)));
  info.frame_count = n;
  m.file_ = std::move(*file);
  m.source_ = std::move(source);
  return m;
}

std::expected<std::size_t, VideoError> Movie::frame_index_at(double time) const {
  // The duration itself is already past the end, so a movie of duration 0 has no picture at any
  // time.
  if (!std::isfinite(time) || time < 0 || !(time < info_.duration)) return std::unexpected(VideoError::no_picture());
  if (times_.empty()) return 0;
  // The margin absorbs rounding in the caller's time. With frames at 0, 0.04 and 0.08, asking for
  // 0.0799999999 gives frame 2, while 0.05 gives frame 1.
  const double limit = time + 0.0000001;
  const auto it = std::upper_bound(times_.begin(), times_.end(), limit);
  // A time before the first frame starts still shows frame 0.
  if (it == times_.begin()) return 0;
  return static_cast<std::size_t>(it - times_.begin()) - 1;
}

std::expected<std::vector<std::uint8_t>, VideoError> Movie::read(std::size_t sample) const {
  const auto& samples = file_.tracks[track_].samples;
  // The size in the sample table is tested before anything is read. An index past the end skips
  // this test, which would index out of range, and is left to read_sample.
  if (sample < samples.size() && samples[sample].size > kMaxSampleBytes)
    return std::unexpected(VideoError::unsupported("sample larger than 256 MiB"));
  auto bytes = file_.read_sample(*source_, track_, sample);
  if (!bytes) return std::unexpected(VideoError::not_readable(bytes.error().to_string()));
  return std::move(*bytes);
}

std::expected<Frame, VideoError> Movie::decode_prores(const std::vector<std::uint8_t>& bytes) const {
  // The frame header carries its own size: refuse a huge picture before any plane exists.
  auto header = prores::header::FrameHeader::parse(bytes);
  if (!header) return std::unexpected(VideoError::decode(header.error().to_string()));
  if (std::uint64_t{header->width} * header->height > kMaxPixels)
    return std::unexpected(VideoError::decode("picture too large"));
  auto decoded = prores::decode::decode_frame_with(bytes, std::uint8_t{8});
  if (!decoded) return std::unexpected(VideoError::decode(decoded.error().to_string()));
  const prores::Frame& f = *decoded;
  const std::size_t w = f.width, h = f.height;
  // Half the luma width, rounded up: 5 columns have 5 - 2 = 3 chroma columns. A width of 1 keeps
  // 1, so the factor passed below is then 1 rather than 2.
  const std::size_t cw = f.chroma_444 ? w : w - w / 2;
  // The planes hold 16-bit values. Clamping keeps anything above 255 at 255, where a bare cast
  // would turn 256 into 0.
  const auto narrow = [](const std::vector<std::uint16_t>& v) {
    std::vector<std::uint8_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<std::uint8_t>(std::min<std::uint16_t>(v[i], 255));
    return out;
  };
  const std::vector<std::uint8_t> y = narrow(f.y), cb = narrow(f.cb), cr = narrow(f.cr);
  // The last argument is the full-range flag; ProRes is converted with it off.
  const convert::Matrix matrix = convert::Matrix::for_code(f.matrix_coefficients, f.height, false);
  Frame out;
  out.rgba = convert::planar_to_rgba(w, h, y, w, cb, cr, cw, cw < w ? 2 : 1, 1, matrix);
  out.width = f.width;
  out.height = f.height;
  return out;
}

// The two numbers count differently: sample is in decode order and selects the bytes, frame is in
// presentation order and only labels the result. Callers pass order_[index] with index.
std::expected<Frame, VideoError> Movie::decode_intra(std::size_t sample, std::size_t frame) const {
  auto bytes = read(sample);
  if (!bytes) return std::unexpected(bytes.error());
  const double time = time_of(frame);
  // This error remains the answer if the codec is neither of the two below.
  std::expected<Frame, VideoError> out = std::unexpected(VideoError::unsupported("not an intra-frame codec"));
  if (codec_.kind == Codec::Kind::ProRes) {
    out = decode_prores(*bytes);
  } else if (codec_.kind == Codec::Kind::Mjpeg) {
    auto pic = jpeg::decode_rgba(*bytes, kJpegMemoryLimit, kMaxPixels);
    if (!pic) return std::unexpected(VideoError::decode(pic.error().text));
    Frame f;
    f.rgba = std::move(pic->rgba);
    f.width = pic->width;
    f.height = pic->height;
    out = std::move(f);
  }
  // Neither decoder knows the movie's timeline, so the index and time are filled in here.
  if (out) {
    out->index = frame;
    out->time = time;
  }
  return out;
}

// Looks in the picture cache first, then decodes by codec and stores the result. Failures are not
// cached, so a later request for the same index tries again.
std::expected<SharedFrame, VideoError> Movie::frame(std::size_t index) {
  if (index >= info_.frame_count) return std::unexpected(VideoError::no_picture());
  if (auto hit = frames_.get(index)) return std::move(*hit);
  std::expected<Frame, VideoError> decoded = std::unexpected(VideoError::no_picture());
  switch (codec_.kind) {
    case Codec::Kind::Unsupported: return std::unexpected(VideoError::unsupported(codec_.reason));
    case Codec::Kind::H264: decoded = decode_h264(index); break;
    case Codec::Kind::ProRes:
    case Codec::Kind::Mjpeg: decoded = decode_intra(order_[index], index); break;
  }
  if (!decoded) return std::unexpected(decoded.error());
  // Made as a mutable object, so that once the cache drops it and no one else holds it,
  // its picture storage can serve the next H.264 picture instead of a fresh allocation
  // that is cleared and faulted in again for every frame of playback.
  std::shared_ptr<Frame> made = std::make_shared<Frame>(std::move(*decoded));
  SharedFrame dropped = frames_.put(index, made);
  // A count of 1 means that only this local pointer still holds the dropped frame. If a caller
  // kept it, its pixels must stay untouched and the storage is not taken.
  if (dropped && dropped.use_count() == 1 && codec_.kind == Codec::Kind::H264)
    keep_h264_storage(std::move(const_cast<Frame&>(*dropped).rgba));
  return made;
}

// Works through three levels: a finished thumbnail, a full picture already in the picture cache,
// and only then a decode. A picture decoded here is not put in the picture cache, so browsing
// thumbnails does not push out playback frames.
std::expected<SharedFrame, VideoError> Movie::thumbnail_at(std::uint32_t size, double time) {
  auto found = frame_index_at(time);
  if (!found) return std::unexpected(found.error());
  std::size_t index = *found;
  if (codec_.kind == Codec::Kind::H264) {
    if (index >= info_.frame_count) return std::unexpected(VideoError::no_picture());
    // H.264 thumbnails use the sync sample at or before the wanted one, since it can be decoded by
    // itself. With sync samples 0 and 48 and no reordering, a time in frame 60 shows frame 48, and
    // times within one group share a cache entry.
    const std::size_t sync = file_.tracks[track_].sync_sample_before(order_[index]);
    index = frame_of_sample_[sync];
  }
  // Clamped before the key is made, so sizes 1 and 4 share one entry.
  size = std::clamp(size, kMinThumbnail, kMaxThumbnail);
  const std::pair<std::size_t, std::uint32_t> key{index, size};
  if (auto hit = thumbnails_.get(key)) return std::move(*hit);

  if (index >= info_.frame_count) return std::unexpected(VideoError::no_picture());
  SharedFrame cached = frames_.get(index).value_or(nullptr);
  Frame decoded_frame;  // the full picture when it is not in the picture cache
  if (!cached) {
    std::expected<Frame, VideoError> decoded = std::unexpected(VideoError::no_picture());
    switch (codec_.kind) {
      case Codec::Kind::Unsupported: return std::unexpected(VideoError::unsupported(codec_.reason));
      case Codec::Kind::H264:
        decoded = decode_h264_single_with(codec_.avcc, order_[index], index, &h264_scratch());
        break;
      case Codec::Kind::ProRes:
      case Codec::Kind::Mjpeg: decoded = decode_intra(order_[index], index); break;
    }
    if (!decoded) return std::unexpected(decoded.error());
    decoded_frame = std::move(*decoded);
  }
  // May point into decoded_frame, so that frame must keep its pixels until scaling is done; its
  // storage is given away only afterwards.
  const Frame* picture = cached ? cached.get() : &decoded_frame;

  // Target size: no wider than the display aspect allows at this height, never enlarged.
  std::uint32_t tw = 1, th = 1;
  if (picture->width != 0 && picture->height != 0) {
    const double aspect = info_.height == 0
                              ? 16.0 / 9.0
                              : static_cast<double>(info_.width) * info_.pixel_aspect / static_cast<double>(info_.height);
    // The aspect only limits the width; pixels are not stretched. A 1440x1080 picture with 4:3
    // pixels at size 270 may be 480 wide, the scale is min(480/1440, 270/1080) = 0.25, and the
    // thumbnail is 360x270.
    const double widest = static_cast<double>(std::clamp<std::int64_t>(num::round_i64(aspect * size), 1, 4096));
    double scale = std::min(widest / picture->width, static_cast<double>(size) / picture->height);
    scale = std::min(scale, 1.0);
    // Rounding could reach 0 for very thin pictures: 1x1000 at size 100 has scale 0.1 and becomes
    // 1x100.
    tw = static_cast<std::uint32_t>(std::max<std::int64_t>(num::round_i64(scale * picture->width), 1));
    th = static_cast<std::uint32_t>(std::max<std::int64_t>(num::round_i64(scale * picture->height), 1));
  }
  Frame thumb;
  thumb.index = picture->index;
  thumb.time = picture->time;
  thumb.width = tw;
  thumb.height = th;
  // An unscaled picture is copied, not moved, because it may be a cached frame that others share.
  if (tw == picture->width && th == picture->height)
    thumb.rgba = picture->rgba;
  else
    thumb.rgba = convert::scale_rgba(picture->rgba, picture->width, picture->height, tw, th);
  // The full picture's storage serves the next H.264 thumbnail decode.
  if (!cached && codec_.kind == Codec::Kind::H264) keep_h264_storage(std::move(decoded_frame.rgba));
  SharedFrame shared = std::make_shared<const Frame>(std::move(thumb));
  thumbnails_.put(key, shared);
  return shared;
}

}  // namespace zadoziv::movie
