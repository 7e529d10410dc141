// The decoding facility: FFmpeg (libavformat, libavcodec) read from memory through a
// custom AVIOContext, one thread, and libFLAC for native FLAC streams (FFmpeg 5.1 reports
// success on 32-bit FLAC without producing samples, and our own encoder writes 32-bit
// FLAC). Both roads share the packet-loop bookkeeping: the blocks handed to the target, the decode limits,
// the corrupt-packet budget and the sample rate taken from the decoded audio.

#include "audio-io/decode.hpp"
#include "audio-io/estimate.hpp"
#include "audio-io/flac.hpp"
#include "audio-io/pcm.hpp"
#include "audio-io/preflight.hpp"
#include "audio-io/wav.hpp"
#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"

#include <FLAC/stream_decoder.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace zadoziv::facility {

namespace {

constexpr std::string_view kTarget = "zadoziv::audio_io::decode";
constexpr std::string_view kFfmpegTarget = "zadoziv::audio_io::ffmpeg";

// FFmpeg's log lines go to our logging facade; its errors about a damaged file are
// warnings of ours, its chatter debug or trace.
void av_log_to_facade(void* avcl, int level, const char* fmt, va_list vl) {
  log::Level l;
  if (level <= AV_LOG_ERROR) l = log::Level::Warn;
  else if (level <= AV_LOG_INFO) l = log::Level::Debug;
  else l = log::Level::Trace;
  if (!log::enabled(l, kFfmpegTarget)) return;
  char line[1024];
  int prefix = 1;
  va_list copy;
  va_copy(copy, vl);
  av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &prefix);
  va_end(copy);
  std::string_view s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  if (!s.empty()) log::log(l, kFfmpegTarget, "{}", s);
}

void install_av_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(av_log_to_facade); });
}

Error ff_error(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  Error e;
  e.text = buf;
  if (code == AVERROR_EOF || code == AVERROR(EIO)) e.kind = Error::Kind::Io;
  else if (code == AVERROR_INVALIDDATA) e.kind = Error::Kind::Malformed;
  else if (code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS) || code == AVERROR_DECODER_NOT_FOUND ||
           code == AVERROR_DEMUXER_NOT_FOUND)
    e.kind = Error::Kind::Unsupported;
  else if (code == AVERROR(ENOMEM)) e.kind = Error::Kind::LimitExceeded;
  return e;
}

SampleFormat by_bits(int bits) {
  if (bits >= 1 && bits <= 8) return SampleFormat::Int8;
  if (bits >= 9 && bits <= 16) return SampleFormat::Int16;
  if (bits >= 17 && bits <= 24) return SampleFormat::Int24;
  if (bits >= 25 && bits <= 32) return SampleFormat::Int32;
  return SampleFormat::Unknown;
}

AudioError declared_too_long(std::uint64_t samples) {
  return AudioError::too_large(fmt::format("{} samples exceeds the decode limit", samples));
}

// ---------------------------------------------------------------------------
// What both roads share while packets are decoded.

struct Sink {
  DecodeTarget* target = nullptr;
  std::vector<std::uint64_t> lengths;       // frames delivered per channel
  std::vector<std::vector<float>> scratch;  // the block being converted, per channel
  std::vector<const float*> block;
  std::uint64_t t = 0;  // frames decoded so far
  std::uint32_t corrupt = 0;
  std::uint16_t channels = 0;  // of the first buffer with channels
  std::uint32_t rate = 0;      // of the first buffer with channels
  std::uint64_t expected = 0;  // frames the target may make room for up front
  std::size_t width = 0;       // channels of the block being converted
  bool stopped = false;        // the target asked to stop, or the rate changed: the stream did not end

  // Room for the declared length saves the copies of growing lists of an hour of
  // audio. A header may lie, so the room is also bounded by what the file's size can
  // plausibly hold (64 frames a byte covers the lowest bit rates) and by the limit.
  void expect(std::uint64_t declared_frames, std::uint64_t channels, std::uint64_t file_bytes) {
    expected = std::min({declared_frames, pcm::kDecodeLimit / std::max<std::uint64_t>(channels, 1),
                         num::sat_add_u64(num::sat_mul_u64(file_bytes, 64), 65536)});
  }

  enum class Go { Append, Drop, Stop };

  // Accounts for a decoded buffer of `frames` frames, `k` channels at `buffer_rate`.
  // Append: the first min(k, channels) channels are to be converted into `slot(j)`,
  // then handed on by `deliver`.
  AudioResult<Go> begin(std::uint64_t frames, std::uint64_t k, std::uint32_t buffer_rate) {
    if (k == 0) return Go::Drop;
    if (lengths.empty()) {
      const std::uint64_t n = std::min<std::uint64_t>(k, 65535);
      lengths.assign(static_cast<std::size_t>(n), 0);
      scratch.resize(static_cast<std::size_t>(n));
      channels = static_cast<std::uint16_t>(n);
      rate = buffer_rate;
      target->start(channels, rate, num::sat_mul_u64(expected, n) <= pcm::kDecodeLimit ? expected : 0);
    } else if (buffer_rate != 0 && buffer_rate != rate) {
      log::warn(kTarget, "stopping decode: the sample rate changed from {} to {} Hz", rate, buffer_rate);
      stopped = true;
      return Go::Stop;
    }
    const std::uint64_t total = num::sat_add_u64(t, frames);
    if (num::sat_mul_u64(total, k) > pcm::kDecodeLimit)
      return std::unexpected(AudioError::too_large("decoded audio exceeds the 4 GiB limit"));
    t = total;
    width = static_cast<std::size_t>(std::min<std::uint64_t>(k, lengths.size()));
    for (std::size_t j = 0; j < width; ++j)
      if (scratch[j].size() < frames) scratch[j].resize(static_cast<std::size_t>(frames));
    return Go::Append;
  }

  float* slot(std::size_t j) { return scratch[j].data(); }

  // Hands the converted block to the target; false when it asked to stop.
  bool deliver(std::size_t frames) {
    block.resize(width);
    for (std::size_t j = 0; j < width; ++j) {
      block[j] = scratch[j].data();
      lengths[j] += frames;
    }
    if (!target->push(block, frames)) stopped = true;
    return !stopped;
  }

  // A packet that failed to decode as damaged data: counted until audio appears.
  AudioStatus corrupt_packet(const std::string& detail) {
    log::debug(kTarget, "skipping corrupt packet: {}", detail);
    if (t > 0) return {};
    if (++corrupt > kCorruptBudget) return std::unexpected(AudioError::malformed("no decodable packets: " + detail));
    return {};
  }
};

inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// ---------------------------------------------------------------------------
// FFmpeg.

struct MemSource {
  const std::uint8_t* data = nullptr;
  std::int64_t size = 0;
  std::int64_t pos = 0;
};

int mem_read(void* opaque, std::uint8_t* buf, int n) {
  auto* s = static_cast<MemSource*>(opaque);
  if (s->pos >= s->size) return AVERROR_EOF;
  const int k = static_cast<int>(std::min<std::int64_t>(n, s->size - s->pos));
  std::memcpy(buf, s->data + s->pos, static_cast<std::size_t>(k));
  s->pos += k;
  return k;
}

std::int64_t mem_seek(void* opaque, std::int64_t offset, int whence) {
  auto* s = static_cast<MemSource*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return s->size;
  std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : -1;
  if (base < 0) return AVERROR(EINVAL);
  std::int64_t p;
  if (__builtin_add_overflow(base, offset, &p) || p < 0) return AVERROR(EINVAL);
  s->pos = p;
  return p;
}

struct IoDeleter {
  void operator()(AVIOContext* pb) const {
    if (!pb) return;
    av_freep(&pb->buffer);
    avio_context_free(&pb);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

bool is_adpcm(AVCodecID id) { return id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB; }

FileFormat format_by_codec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_VORBIS: return FileFormat::Ogg;
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3: return FileFormat::Mp3;
    case AV_CODEC_ID_AAC: return FileFormat::Aac;
    case AV_CODEC_ID_FLAC: return FileFormat::Flac;
    case AV_CODEC_ID_ALAC: return FileFormat::Alac;
    default: return FileFormat::Other;
  }
}

SampleFormat sample_format_by_codec(const AVCodecParameters* p) {
  switch (p->codec_id) {
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE: return SampleFormat::Float32;
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE: return SampleFormat::Float64;
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_OPUS: return SampleFormat::Unknown;
    default: break;
  }
  if (is_adpcm(p->codec_id)) return SampleFormat::Unknown;
  return by_bits(p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : p->bits_per_coded_sample);
}

// Converts a decoded frame's samples into the sink's block, as 32-bit floats.
void append_frame(Sink& sink, const AVFrame* f) {
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  const auto packed = av_get_packed_sample_fmt(fmt);
  const std::size_t k = static_cast<std::size_t>(f->ch_layout.nb_channels);
  const std::size_t n = static_cast<std::size_t>(f->nb_samples);
  const std::size_t m = sink.width;
  for (std::size_t j = 0; j < m; ++j) {
    float* dst = sink.slot(j);
    const std::size_t stride = planar ? 1 : k;
    const std::uint8_t* base = planar ? f->extended_data[j] : f->extended_data[0];
    const std::size_t off = planar ? 0 : j;
    switch (packed) {
      case AV_SAMPLE_FMT_U8: {
        const auto* s = base + off;
        for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(int(s[i * stride]) - 128) * (1.0f / 128.0f);
        break;
      }
      case AV_SAMPLE_FMT_S16: {
        const auto* s = reinterpret_cast<const std::int16_t*>(base) + off;
        for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(s[i * stride]) * (1.0f / 32768.0f);
        break;
      }
      case AV_SAMPLE_FMT_S32: {
        const auto* s = reinterpret_cast<const std::int32_t*>(base) + off;
        for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(s[i * stride]) * 0x1p-31f;
        break;
      }
      case AV_SAMPLE_FMT_S64: {
        const auto* s = reinterpret_cast<const std::int64_t*>(base) + off;
        for (std::size_t i = 0; i < n; ++i) dst[i] = static_cast<float>(s[i * stride]) * 0x1p-63f;
        break;
      }
      case AV_SAMPLE_FMT_FLT: {
        const auto* s = reinterpret_cast<const float*>(base) + off;
        for (std::size_t i = 0; i < n; ++i) dst[i] = finite_or_zero(s[i * stride]);
        break;
      }
      case AV_SAMPLE_FMT_DBL: {
        const auto* s = reinterpret_cast<const double*>(base) + off;
        for (std::size_t i = 0; i < n; ++i) dst[i] = finite_or_zero(static_cast<float>(s[i * stride]));
        break;
      }
      default:
        for (std::size_t i = 0; i < n; ++i) dst[i] = 0.0f;
        break;
    }
  }
}

// The frames a container declares, for telling a file cut short: `frames` at `rate`
// (0: none declared), and how far short of them a whole file's decode may end (the
// priming and padding some codecs drop, which a declared duration may count).
struct Declared {
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
  std::uint64_t slack = 0;
};

AudioResult<AudioInfo> finish(const Sink& sink, std::uint64_t declared_channels, std::uint32_t declared_rate,
                              SampleFormat sample_format, FileFormat format, Declared declared) {
  const std::uint16_t channels = sink.lengths.empty()
                                     ? static_cast<std::uint16_t>(std::min<std::uint64_t>(declared_channels, 65535))
                                     : sink.channels;
  if (channels == 0) return std::unexpected(AudioError::malformed("stream contains no audio"));
  AudioInfo info;
  info.frames = sink.lengths.empty() ? 0 : *std::min_element(sink.lengths.begin(), sink.lengths.end());
  info.sample_rate = sink.rate ? sink.rate : declared_rate;
  info.channels = channels;
  info.sample_format = sample_format;
  info.format = format;
  // Every packet decoded (a decode the target stopped is not whole), and far fewer
  // frames than the container declares at the rate decoded: the file was cut short.
  if (!sink.stopped && declared.frames > 0 && info.sample_rate == declared.rate &&
      num::sat_add_u64(info.frames, declared.slack) < declared.frames)
    info.declared_frames = declared.frames;
  return info;
}

enum class Flow { Go, End };

AudioResult<Flow> decode_error(Sink& sink, int code) {
  if (code == AVERROR_INVALIDDATA) {
    if (auto s = sink.corrupt_packet(ff_error(code).text); !s) return std::unexpected(s.error());
    return Flow::Go;
  }
  if (code == AVERROR_EOF || code == AVERROR(EIO)) return Flow::End;
  return std::unexpected(map_err(ff_error(code)));
}

// Takes every frame the decoder has ready.
AudioResult<Flow> drain(Sink& sink, AVCodecContext* dec, AVFrame* frame) {
  for (;;) {
    const int r = avcodec_receive_frame(dec, frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return Flow::Go;
    if (r < 0) return decode_error(sink, r);
    auto go = sink.begin(static_cast<std::uint64_t>(std::max(frame->nb_samples, 0)),
                         static_cast<std::uint64_t>(std::max(frame->ch_layout.nb_channels, 0)),
                         static_cast<std::uint32_t>(std::max(frame->sample_rate, 0)));
    if (!go) return std::unexpected(go.error());
    if (*go == Sink::Go::Append) {
      append_frame(sink, frame);
      sink.deliver(static_cast<std::size_t>(frame->nb_samples));
    }
    av_frame_unref(frame);
    if (*go == Sink::Go::Stop || sink.stopped) return Flow::End;
  }
}

AudioResult<AudioInfo> run_ffmpeg(std::span<const std::uint8_t> bytes, FileFormat format, DecodeTarget& target) {
  install_av_log();
  MemSource src{bytes.data(), static_cast<std::int64_t>(bytes.size()), 0};
  constexpr int kBuffer = 64 * 1024;
  auto* buf = static_cast<std::uint8_t*>(av_malloc(kBuffer));
  if (!buf) return std::unexpected(map_err(ff_error(AVERROR(ENOMEM))));
  std::unique_ptr<AVIOContext, IoDeleter> pb(avio_alloc_context(buf, kBuffer, 0, &src, mem_read, nullptr, mem_seek));
  if (!pb) {
    av_free(buf);
    return std::unexpected(map_err(ff_error(AVERROR(ENOMEM))));
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return std::unexpected(map_err(ff_error(AVERROR(ENOMEM))));
  raw->pb = pb.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (int r = avformat_open_input(&raw, nullptr, nullptr, nullptr); r < 0)
    return std::unexpected(map_err(ff_error(r)));  // raw is freed by FFmpeg on failure
  std::unique_ptr<AVFormatContext, FormatDeleter> ctx(raw);
  if (int r = avformat_find_stream_info(ctx.get(), nullptr); r < 0)
    log::debug(kTarget, "stream analysis incomplete: {}", ff_error(r).text);

  int index = -1;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* p = ctx->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id != AV_CODEC_ID_NONE) {
      index = static_cast<int>(i);
      break;
    }
  }
  if (index < 0) return std::unexpected(AudioError::unsupported("no decodable audio track"));
  AVStream* st = ctx->streams[index];
  const AVCodecParameters* par = st->codecpar;
  if (par->sample_rate <= 0) return std::unexpected(AudioError::malformed("unknown sample rate"));
  const auto declared_rate = static_cast<std::uint32_t>(par->sample_rate);
  const std::uint64_t c = static_cast<std::uint64_t>(std::max(par->ch_layout.nb_channels, 0));
  const FileFormat info_format = format == FileFormat::Other ? format_by_codec(par->codec_id) : format;
  const SampleFormat sample_format = sample_format_by_codec(par);

  // The declared length, from a duration the container states (not one guessed from
  // the bit rate), counted at the declared rate.
  std::uint64_t declared_frames = 0;
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE &&
      ctx->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    const std::int64_t frames = av_rescale_q(st->duration, st->time_base, AVRational{1, par->sample_rate});
    if (frames > 0) {
      const std::uint64_t samples = num::sat_mul_u64(std::max<std::uint64_t>(c, 1), static_cast<std::uint64_t>(frames));
      if (samples > pcm::kDecodeLimit) return std::unexpected(declared_too_long(samples));
      declared_frames = static_cast<std::uint64_t>(frames);
    }
  }
  // Packet length: the declared frames per packet, and ALAC's frame length (its
  // extradata is the whole 'alac' atom, the frame length at offset 12).
  bool long_packets = par->frame_size > 0 && static_cast<std::uint64_t>(par->frame_size) > kMaxPacketFrames;
  if (par->codec_id == AV_CODEC_ID_ALAC && par->extradata) {
    const std::uint8_t* x = par->extradata;
    const int n = par->extradata_size;
    std::uint64_t frame_length = 0;
    if (n >= 16 && std::memcmp(x + 4, "alac", 4) == 0) frame_length = bytes::be32(x + 12);
    else if (n >= 4) frame_length = bytes::be32(x);
    long_packets |= frame_length > kMaxPacketFrames;
  }
  if (long_packets)
    return std::unexpected(AudioError::malformed("the file declares packets far longer than any codec uses"));

  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return std::unexpected(map_err(ff_error(AVERROR_DECODER_NOT_FOUND)));
  std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
  if (!dec) return std::unexpected(map_err(ff_error(AVERROR(ENOMEM))));
  if (int r = avcodec_parameters_to_context(dec.get(), par); r < 0) return std::unexpected(map_err(ff_error(r)));
  dec->thread_count = 1;
  dec->thread_type = 0;
  dec->pkt_timebase = st->time_base;
  if (int r = avcodec_open2(dec.get(), codec, nullptr); r < 0) return std::unexpected(map_err(ff_error(r)));

  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!pkt || !frame) return std::unexpected(map_err(ff_error(AVERROR(ENOMEM))));

  Sink sink;
  sink.target = &target;
  // Decoders of the same rate may output a little more than declared (priming).
  sink.expect(declared_frames ? declared_frames + 8192 : 0, c, bytes.size());
  bool ended = false;
  while (!ended) {
    const int r = av_read_frame(ctx.get(), pkt.get());
    if (r < 0) {
      if (r == AVERROR_EOF || r == AVERROR(EIO) || avio_feof(ctx->pb)) break;
      if (sink.t == 0) return std::unexpected(map_err(ff_error(r)));
      log::warn(kTarget, "stopping decode after demux error: {}", ff_error(r).text);
      break;
    }
    if (pkt->stream_index != index) {
      av_packet_unref(pkt.get());
      continue;
    }
    const int s = avcodec_send_packet(dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    if (s < 0 && s != AVERROR(EAGAIN)) {
      auto f = decode_error(sink, s);
      if (!f) return std::unexpected(f.error());
      if (*f == Flow::End) break;
    }
    auto f = drain(sink, dec.get(), frame.get());
    if (!f) return std::unexpected(f.error());
    ended = *f == Flow::End;
  }
  if (!ended && avcodec_send_packet(dec.get(), nullptr) >= 0) {
    auto f = drain(sink, dec.get(), frame.get());
    if (!f) return std::unexpected(f.error());
  }
  // A duration from the container may count the priming and padding the decoder drops
  // (an MP3's Xing frames count, an AAC track's), up to a few packets.
  Declared declared{declared_frames, declared_rate,
                    4 * std::max<std::uint64_t>(par->frame_size > 0 ? std::uint64_t(par->frame_size) : 0, 2048)};
  // An Ogg stream's duration is its last page's position, wherever the file ends; Ogg
  // FLAC declares its length in STREAMINFO.
  if (par->codec_id == AV_CODEC_ID_FLAC)
    if (const auto total = flac::ogg_total_samples(bytes)) declared = Declared{total->samples, total->rate, 0};
  return finish(sink, c, declared_rate, sample_format, info_format, declared);
}

// ---------------------------------------------------------------------------
// libFLAC.

struct FlacRun {
  std::span<const std::uint8_t> bytes;
  std::uint64_t pos = 0;
  Sink sink;
  std::optional<AudioError> error;
  bool stop = false;
  bool got_info = false;
  FLAC__StreamMetadata_StreamInfo info{};
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                        void* client) {
  auto* s = static_cast<FlacRun*>(client);
  if (s->pos >= s->bytes.size()) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  const std::size_t n = std::min<std::uint64_t>(*bytes, s->bytes.size() - s->pos);
  std::memcpy(buffer, s->bytes.data() + s->pos, n);
  s->pos += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__bool flac_eof(const FLAC__StreamDecoder*, void* client) {
  auto* s = static_cast<FlacRun*>(client);
  return s->pos >= s->bytes.size();
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* client) {
  auto* s = static_cast<FlacRun*>(client);
  const std::uint32_t n = frame->header.blocksize;
  const std::uint32_t k = frame->header.channels;
  const std::uint32_t bits = frame->header.bits_per_sample;
  auto go = s->sink.begin(n, k, frame->header.sample_rate);
  if (!go) {
    s->error = go.error();
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (*go == Sink::Go::Stop) {
    s->stop = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (*go == Sink::Go::Drop) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  const float scale = std::ldexp(1.0f, -static_cast<int>(std::clamp<std::uint32_t>(bits, 1, 32) - 1));
  for (std::size_t j = 0; j < s->sink.width; ++j) {
    float* dst = s->sink.slot(j);
    const FLAC__int32* src = buffer[j];
    for (std::uint32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * scale;
  }
  if (!s->sink.deliver(n)) {
    s->stop = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
  auto* s = static_cast<FlacRun*>(client);
  if (m->type == FLAC__METADATA_TYPE_STREAMINFO && !s->got_info) {
    s->info = m->data.stream_info;
    s->got_info = true;
  }
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
  auto* s = static_cast<FlacRun*>(client);
  if (s->error) return;
  // Losing sync and false frame headers belong to the search for the next frame after
  // a damaged one (or through garbage), not to a packet of their own: the damaged
  // frames are counted by their failed CRCs.
  if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC || status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER) {
    log::debug(kTarget, "searching for the next FLAC frame: {}", FLAC__StreamDecoderErrorStatusString[status]);
    return;
  }
  if (auto r = s->sink.corrupt_packet(FLAC__StreamDecoderErrorStatusString[status]); !r) s->error = r.error();
}

struct FlacDeleter {
  void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

Error flac_state_error(const FLAC__StreamDecoder* d) {
  const auto st = FLAC__stream_decoder_get_state(d);
  Error e;
  e.text = FLAC__StreamDecoderStateString[st];
  e.kind = st == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR ? Error::Kind::LimitExceeded : Error::Kind::Malformed;
  return e;
}

AudioResult<AudioInfo> run_flac(std::span<const std::uint8_t> bytes, FileFormat format, DecodeTarget& target) {
  std::unique_ptr<FLAC__StreamDecoder, FlacDeleter> d(FLAC__stream_decoder_new());
  if (!d) return std::unexpected(map_err({Error::Kind::LimitExceeded, "cannot create a FLAC decoder"}));
  FLAC__stream_decoder_set_md5_checking(d.get(), false);
  // Only STREAMINFO is read; the other blocks are skipped without being parsed, so no
  // size field of theirs turns into an allocation.
  FLAC__stream_decoder_set_metadata_ignore_all(d.get());
  FLAC__stream_decoder_set_metadata_respond(d.get(), FLAC__METADATA_TYPE_STREAMINFO);
  FlacRun run;
  run.bytes = bytes;
  run.sink.target = &target;
  if (FLAC__stream_decoder_init_stream(d.get(), flac_read, nullptr, nullptr, nullptr, flac_eof, flac_write,
                                       flac_metadata, flac_error, &run) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return std::unexpected(map_err({Error::Kind::Other, "cannot start the FLAC decoder"}));
  const bool meta_ok = FLAC__stream_decoder_process_until_end_of_metadata(d.get());
  if (run.error) return std::unexpected(*run.error);
  if (!run.got_info) {
    if (!meta_ok) return std::unexpected(map_err(flac_state_error(d.get())));
    return std::unexpected(map_err({Error::Kind::Malformed, "FLAC stream has no STREAMINFO block"}));
  }
  const auto& si = run.info;
  if (si.sample_rate == 0) return std::unexpected(AudioError::malformed("unknown sample rate"));
  const std::uint64_t c = si.channels;
  if (si.total_samples > 0) {
    const std::uint64_t samples = num::sat_mul_u64(std::max<std::uint64_t>(c, 1), si.total_samples);
    if (samples > pcm::kDecodeLimit) return std::unexpected(declared_too_long(samples));
  }
  if (si.max_blocksize > kMaxPacketFrames)
    return std::unexpected(AudioError::malformed("the file declares packets far longer than any codec uses"));

  run.sink.expect(si.total_samples, c, bytes.size());
  for (;;) {
    const bool ok = FLAC__stream_decoder_process_single(d.get());
    if (run.error) return std::unexpected(*run.error);
    if (run.stop) break;
    const auto st = FLAC__stream_decoder_get_state(d.get());
    if (st == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    if (!ok || st == FLAC__STREAM_DECODER_ABORTED || st >= FLAC__STREAM_DECODER_OGG_ERROR) {
      const Error e = flac_state_error(d.get());
      if (run.sink.t == 0) return std::unexpected(map_err(e));
      log::warn(kTarget, "stopping decode after demux error: {}", e.text);
      break;
    }
  }
  const FileFormat info_format = format == FileFormat::Other ? FileFormat::Flac : format;
  // STREAMINFO's total is exact.
  return finish(run.sink, c, si.sample_rate, by_bits(static_cast<int>(si.bits_per_sample)), info_format,
                Declared{si.total_samples, si.sample_rate, 0});
}

bool at(std::span<const std::uint8_t> b, std::uint64_t p, const char* id) {
  return p <= b.size() && b.size() - p >= 4 && std::memcmp(b.data() + p, id, 4) == 0;
}

}  // namespace

AudioError map_err(const Error& e) {
  switch (e.kind) {
    case Error::Kind::Unsupported: return AudioError::unsupported(e.text);
    case Error::Kind::LimitExceeded: return AudioError::too_large(e.text);
    default: return AudioError::malformed(e.text);
  }
}

bool recognises(std::span<const std::uint8_t> head) {
  // As the facility's own probe when it opens a file: ever more bytes from 2 KiB on,
  // a confident match wanted until the last size, where any match counts.
  constexpr std::size_t kMin = 2048;
  std::vector<std::uint8_t> padded;
  for (std::size_t size = kMin;; size = std::min(size * 2, kHeadBytes)) {
    const std::size_t n = std::min(size, head.size());
    // The probe reads past the bytes it is given: zeros there.
    padded.assign(n + AVPROBE_PADDING_SIZE, 0);
    if (n) std::memcpy(padded.data(), head.data(), n);
    AVProbeData pd{};
    pd.filename = "";
    pd.buf = padded.data();
    pd.buf_size = static_cast<int>(n);
    int score = size < kHeadBytes ? AVPROBE_SCORE_RETRY : 0;
    if (av_probe_input_format2(&pd, 1, &score) != nullptr) return true;
    if (n < size || size >= kHeadBytes) return false;
  }
}

AudioError unrecognised() { return map_err(ff_error(AVERROR_INVALIDDATA)); }

AudioResult<Decoded> decode(std::span<const std::uint8_t> bytes, FileFormat format) {
  CollectTarget collect;
  auto info = decode_into(bytes, format, collect);
  if (!info) return std::unexpected(info.error());
  if (collect.lists.empty()) collect.lists.resize(info->channels);
  return Decoded{*info, {std::move(collect.lists), info->sample_rate}};
}

AudioResult<AudioInfo> decode_into(std::span<const std::uint8_t> bytes, FileFormat format, DecodeTarget& target) {
  const std::uint64_t L = bytes.size();
  // ID3v2 tags are skipped unread, so a large embedded picture costs nothing.
  std::uint64_t p = 0;
  while (L - p > 9 && std::memcmp(bytes.data() + p, "ID3", 3) == 0) {
    const std::uint8_t* h = bytes.data() + p;
    const std::uint64_t size = (std::uint64_t(h[6] & 0x7F) << 21) | (std::uint64_t(h[7] & 0x7F) << 14) |
                               (std::uint64_t(h[8] & 0x7F) << 7) | std::uint64_t(h[9] & 0x7F);
    if (10 + size > L - p) return std::unexpected(AudioError::malformed("unexpected end of file"));
    p += 10 + size;
  }
  // Pre-flight checks of the container found there.
  if (at(bytes, p, "RIFF")) {
    if (auto s = wav::check_info(bytes, p); !s) return std::unexpected(s.error());
  } else if (at(bytes, p, "fLaC")) {
    if (auto s = flac::check_metadata(bytes, p); !s) return std::unexpected(s.error());
    return run_flac(bytes.subspan(p), format, target);
  } else if (at(bytes, p + 4, "ftyp")) {
    if (auto s = mp4::atoms(bytes, p, L, mp4::Level::Top); !s) return std::unexpected(s.error());
  } else if (at(bytes, p, "caff")) {
    if (auto s = caf::check(bytes, p); !s) return std::unexpected(s.error());
  }
  return run_ffmpeg(bytes.subspan(p), format, target);
}

std::optional<std::uint64_t> declared_samples(std::span<const std::uint8_t> bytes) {
  install_av_log();
  MemSource src{bytes.data(), static_cast<std::int64_t>(bytes.size()), 0};
  constexpr int kBuffer = 64 * 1024;
  auto* buf = static_cast<std::uint8_t*>(av_malloc(kBuffer));
  if (!buf) return std::nullopt;
  std::unique_ptr<AVIOContext, IoDeleter> pb(avio_alloc_context(buf, kBuffer, 0, &src, mem_read, nullptr, mem_seek));
  if (!pb) {
    av_free(buf);
    return std::nullopt;
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return std::nullopt;
  raw->pb = pb.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0) return std::nullopt;  // raw freed by FFmpeg
  std::unique_ptr<AVFormatContext, FormatDeleter> ctx(raw);
  (void)avformat_find_stream_info(ctx.get(), nullptr);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->sample_rate <= 0) continue;
    const auto channels = static_cast<std::uint64_t>(std::max(par->ch_layout.nb_channels, 1));
    std::int64_t frames = 0;
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
      frames = av_rescale_q(st->duration, st->time_base, AVRational{1, par->sample_rate});
    else if (ctx->duration > 0 && ctx->duration != AV_NOPTS_VALUE)
      frames = av_rescale_q(ctx->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, par->sample_rate});
    if (frames <= 0) return std::nullopt;
    return num::sat_mul_u64(static_cast<std::uint64_t>(frames), channels);
  }
  return std::nullopt;
}

}  // namespace zadoziv::facility
