#pragma once
// How decoded audio becomes a source of the session: the rate conversion (with and
// without a size limit), the provisional "Audio Files" path of audio that exists only in
// memory, the creation of the source record with its decoded audio and peaks, and the
// decoding of a session's audio file through a cache that one operation owns.
//
// A file decoded for a source keeps its audio in memory while it is short and in the
// audio cache (audio-io/cache.hpp) once it is longer, so that a long file costs disk
// space and page cache that the kernel can take back, not the process's own memory.

#include "audio-io/audio.hpp"
#include "audio-io/buffer.hpp"
#include "audio-io/cache.hpp"
#include "audio-io/decode.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <atomic>
#include <unordered_map>
#include <memory>
#include <vector>

namespace zadoziv::session {
struct Session;
}
namespace zadoziv::source {
struct FileStamp;
struct Source;
struct SourceAudio;
}

namespace zadoziv::io {

// The largest decoded file, in samples of all channels together after conversion.
inline constexpr std::uint64_t kMaxDecodedSamples = std::uint64_t{1} << 30;

// The buffer at `rate`, or none (the buffer dropped) when frames x channels x rate /
// source rate exceeds `limit`, or when a channel converted to another rate would pass
// the resampler's MAX_FRAMES. The estimate is made before converting; a source rate of
// 0 reads as 1 for it.
std::optional<buffer::AudioBuffer> at_rate(buffer::AudioBuffer buffer, std::uint32_t rate, std::uint64_t limit);

// Why decode_at_rate gave no audio: the decoder's error, the audio cache's, a decode
// stopped on request, or (none of them) audio that would exceed the limit at the rate.
struct RateProblem {
  std::optional<AudioError> decoder;
  std::optional<std::string> cache;  // why the audio could not be kept (the whole text)
  bool cancelled = false;
};

// What the problem says, without the file's name: the decoder's error (an I/O error by
// its detail alone), the cache's text, "cancelled", or "too large to load".
std::string rate_problem_text(const RateProblem& why);

// How far a long decode has got, and the request to stop it; shared with another thread.
struct DecodeProgress {
  std::atomic<std::uint64_t> done{0};   // frames of the file decoded so far
  std::atomic<std::uint64_t> total{0};  // frames the file declares (0: not known yet)
  // Samples (all channels) of the decoded audio whose peaks are built, and of all of it
  // (0 until the decode has ended): the work after the last frame is decoded.
  std::atomic<std::uint64_t> summed{0};
  std::atomic<std::uint64_t> to_sum{0};
  std::atomic<bool> cancel{false};

  // How far the whole decode is, 0 to 1: decoding weighs nine tenths, the peaks the rest.
  double fraction() const;
};

// The samples kept in memory before a decoded source moves to the audio cache: 4 MiB.
inline constexpr std::uint64_t kSourceInMemory = std::uint64_t{1} << 20;

// Audio at its final rate kept for a source, handed over block by block: in memory while
// it is short, in the audio cache once it passes kSourceInMemory samples (at once when it
// is declared longer), so that long audio costs disk space and page cache, not memory
// the kernel cannot take back. Audio of more than kMostCached channels stays in memory.
// Where no cache file can be made, such audio stays in memory while all of it together
// takes at most audio_cache::kMostInMemory bytes; audio past that is refused (problem(),
// with the folder and the reason).
class SourceSink {
 public:
  static constexpr std::size_t kMostCached = 64;

  void start(std::size_t channels, std::uint64_t expected_frames);
  // False once the audio cannot be kept (problem()).
  bool push(std::span<const float* const> block, std::size_t frames);
  bool push(const std::vector<std::vector<float>>& lists);
  // Hands over a channel's samples whole (taken, not copied, while they stay in memory).
  bool push_channel(std::size_t channel, std::vector<float>&& samples);

  // Why the audio cannot be kept: "the audio cache could not be written: …" or the
  // refusal for want of a cache.
  const std::optional<std::string>& problem() const { return problem_; }

  // What a decode knew of the file the audio comes from, kept with the audio finish()
  // makes: the checksum of every byte of it, and the frames read of those its header
  // declares when it was cut short.
  void read_from(const AudioInfo& info, std::optional<std::uint64_t> checksum);

  // The audio with its peaks at `rate`, stamped with the file it came from.
  std::expected<std::shared_ptr<const source::SourceAudio>, std::string> finish(std::uint32_t rate,
                                                                               std::optional<source::FileStamp> from,
                                                                               DecodeProgress* progress = nullptr);

 private:
  bool held(std::uint64_t samples);
  void failed(const io::Error& e);
  void refuse();
  // Moves what is held so far to cache files, which take the rest.
  void spill();

  std::vector<std::vector<float>> lists_;
  std::uint64_t held_ = 0;
  std::uint64_t expected_ = 0;  // samples of all channels the decode expects
  std::optional<audio_cache::Writer> cache_;
  std::optional<std::string> problem_;
  bool no_cache_ = false;
  bool no_cache_file_ = false;  // no cache file could be made (not: too many channels)
  audio_cache::MemoryCharge memory_;  // what is held in memory for want of a cache
  std::string no_cache_why_;
  std::optional<std::uint64_t> checksum_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cut_short_;  // read, declared
};

// The audio kept as a SourceSink keeps it (a long buffer moves to the cache, channel by
// channel, its memory given back as it goes).
std::expected<std::shared_ptr<const source::SourceAudio>, std::string> keep_audio(buffer::AudioBuffer buffer);

// The stamp of an open file; none when it cannot be had.
std::optional<source::FileStamp> stamp_of(int fd);

// A file decoded for a source: the file's own info and the audio at the rate.
struct DecodedSource {
  AudioInfo info;
  std::shared_ptr<const source::SourceAudio> audio;
};

// The bytes decoded and converted to `rate` block by block, so that the whole decoded
// file is never held at its own rate: the same audio as decoding and then `at_rate`,
// refused on the same estimates (checked as the blocks arrive, so a file far too long
// stops early). Blocks go to the resampler in steps of bounded output. Audio at a rate
// of 0 is refused as malformed. The info is the file's own (its rate, its decoded
// frames).
std::expected<Decoded, RateProblem> decode_at_rate(std::span<const std::uint8_t> bytes,
                                                   std::optional<std::string_view> extension, std::uint32_t rate,
                                                   std::uint64_t limit);

// The same from the open regular file `fd` (decode_into's file road: a file whose first
// bytes are no audio refused at once, none read whole into memory), `buffer` reused from
// file to file.
std::expected<Decoded, RateProblem> decode_at_rate(int fd, std::optional<std::string_view> extension,
                                                   std::uint32_t rate, std::uint64_t limit,
                                                   std::vector<std::uint8_t>& buffer);

// decode_at_rate for a source: the audio converted as it arrives kept in memory up to
// kSourceInMemory samples and in the audio cache beyond (where the cache cannot be
// made, in memory), with its peaks; from a file, the audio is stamped with the file as it
// was when the decode began (SourceAudio::decoded_from) and with the checksum of every
// byte the decode read (decoded_checksum); a file cut short says so (cut_short).
// `progress`, when given, is kept up to date and its `cancel` stops the decode
// (RateProblem::cancelled). May run on any thread.
//
// A file decoded before at the same rate and limit whose audio is still held, and that
// still has the stamp it had then, shares that audio (and its room in the cache) once a
// read of the file finds every byte as it was: a rewrite in place that keeps the size and
// puts the time back is decoded anew.
std::expected<DecodedSource, RateProblem> decode_source_at_rate(int fd, std::optional<std::string_view> extension,
                                                                std::uint32_t rate, std::uint64_t limit,
                                                                std::vector<std::uint8_t>& buffer,
                                                                DecodeProgress* progress = nullptr);
std::expected<DecodedSource, RateProblem> decode_source_at_rate(std::span<const std::uint8_t> bytes,
                                                                std::optional<std::string_view> extension,
                                                                std::uint32_t rate, std::uint64_t limit);

// A path "Audio Files/{s}.wav" or "Audio Files/{s}-{n}.wav" (n >= 2, the smallest free)
// that no source of the session uses yet; s is the stem made file-name safe.
std::string unique_audio_rel(const session::Session& session, std::string_view stem);

// Adds the buffer as a new unsaved source of the session: converted to the session's
// rate (a buffer at rate 0 is kept as it is), named with the file stem of `name`, at
// `path` or else at a unique "Audio Files" path, its audio kept as keep_audio keeps it
// with its peaks, in the pool. Fails (the text says why, the session unchanged) when
// the session's id counter is exhausted or the audio cannot be kept.
std::expected<ids::SourceId, std::string> add_source(session::Session& session, std::string_view name,
                                                     buffer::AudioBuffer buffer, std::optional<std::string> path,
                                                     FileFormat format);
// The same for audio already made (at the session's rate) with its peaks.
std::expected<ids::SourceId, ids::IdError> add_source(session::Session& session, std::string_view name,
                                                      std::shared_ptr<const source::SourceAudio> audio,
                                                      std::optional<std::string> path, FileFormat format);

// The outcome of decoding one file: the shared decoded audio, or the problem text.
using DecodeOutcome = std::expected<std::shared_ptr<const source::SourceAudio>, std::string>;

// Outcomes by canonical file path, failures included, so that one operation reads and
// decodes a file once however many sources name it, and the one buffer that every file
// is read into (fresh memory costs a page fault per page, so only the largest file's
// bytes are paid for). Made by the caller for one operation and dropped after it.
struct DecodeCache {
  std::unordered_map<std::string, DecodeOutcome> outcomes;
  std::vector<std::uint8_t> read_buffer;
};

// Why decoded audio falls short of its file: "the file is shorter than its header ({read}
// of {declared} frames read)" (at the file's rate), or, given the frames the session's
// record of the source holds at the audio's rate, "the file is shorter than the
// session's record of it ({frames} of {record} frames read)". None when it is whole.
std::optional<std::string> shortfall(const source::SourceAudio& audio, std::optional<std::uint64_t> record = {});
// The words every such text holds.
inline constexpr std::string_view kShorterThan = "the file is shorter than";
// The frames of a session's record of a source, to compare with its audio decoded at
// `rate`: none when the record is at another rate or holds no frames.
std::optional<std::uint64_t> record_frames(const source::Source& src, std::uint32_t rate);

// The file decoded at `rate` (at most kMaxDecodedSamples after conversion) by
// decode_source_at_rate, with peaks. Problems: the access check's own text (not cached);
// the path alone when the file cannot be read; "{path}: {decoder error}"; "{path}: too
// large to load"; "{path}: the audio cache could not be written: {error}".
DecodeOutcome decode_file(DecodeCache& cache, std::string_view path, std::uint32_t rate);

}  // namespace zadoziv::io
