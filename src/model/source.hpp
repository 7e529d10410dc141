#pragma once
// The media files of a session: audio sources (`Source`), movies (`VideoSource`), and
// the pool of decoded audio by source id (`SourcePool`), which the session holds beside
// its records but never saves.

#include "audio-io/audio.hpp"
#include "audio-io/cache.hpp"
#include "audio-io/peaks.hpp"
#include "base/json.hpp"
#include "model/ids.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct stat;

namespace zadoziv::source {

// What tells a file's content apart between two looks at it: its device, inode, size and
// modification time.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0;
  static FileStamp of(const struct ::stat& st);
  bool operator==(const FileStamp&) const = default;
};

// One audio file of the session.
struct Source {
  ids::SourceId id;
  std::string name;
  std::string path;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;        // sample frames per channel
  std::uint32_t sample_rate = 0;   // the file's own rate, not held to any range
  FileFormat format = FileFormat::Wav;
  std::uint64_t time_reference = 0;  // the file's time stamp in samples; 0 for none
  bool unsaved = false;              // the audio lives only in the pool so far

  friend bool operator==(const Source&, const Source&) = default;
};

// One movie of the session, with what the movie reader reported on import.
struct VideoSource {
  ids::SourceId id;
  std::string name;
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double frame_rate = 0.0;  // frames per second
  double duration = 0.0;    // seconds
  std::string codec;

  friend bool operator==(const VideoSource&, const VideoSource&) = default;
};

// The decoded audio of one source, immutable once it is in a pool and shared by every
// snapshot of the session, the mix engine and the waveform display, with the peak
// pyramid of each channel for drawing. The samples are held in the process's memory, or
// (long decoded files) in the audio cache, mapped (audio-io/cache.hpp): the same views
// either way.
struct SourceAudio {
 public:
  SourceAudio() = default;
  // The audio in memory, with the peaks given (none: drawn without).
  explicit SourceAudio(buffer::AudioBuffer audio, std::vector<peaks::Peaks> peaks = {});
  // Audio in the cache at `rate`.
  SourceAudio(audio_cache::Stored stored, std::uint32_t rate);
  SourceAudio(const SourceAudio& o);
  SourceAudio& operator=(const SourceAudio& o);
  SourceAudio(SourceAudio&&) noexcept = default;
  SourceAudio& operator=(SourceAudio&&) noexcept = default;

  // The audio in memory with the peaks of every channel.
  static SourceAudio build(buffer::AudioBuffer audio);

  std::size_t channel_count() const { return views_.size(); }
  std::span<const float> channel(std::size_t c) const { return views_[c]; }
  std::span<const std::span<const float>> channels() const { return views_; }
  // The length of the shortest channel; 0 without channels.
  std::uint64_t frames() const;
  std::uint32_t sample_rate() const { return rate_; }
  // One per channel, or none when made without.
  const std::vector<peaks::Peaks>& peaks() const { return peaks_; }
  // Whether the samples live in the audio cache.
  bool cached() const { return owner_ != nullptr && cached_; }
  // A copy of the samples as lists.
  buffer::AudioBuffer copy() const;

  // The file the audio was decoded from, as it was then (set before the audio is
  // shared); none for audio made otherwise.
  std::optional<FileStamp> decoded_from;
  // The checksum of every byte of that file as the decode read it (base/checksum.hpp);
  // none when the decode did not read them all.
  std::optional<std::uint64_t> decoded_checksum;
  // For a file that held fewer frames than its header declared: the frames read and
  // those declared, at the file's own rate. None for a whole file.
  struct Shortfall {
    std::uint64_t read = 0, declared = 0;
    bool operator==(const Shortfall&) const = default;
  };
  std::optional<Shortfall> cut_short;

 private:
  void view();
  std::vector<std::vector<float>> memory_;
  std::shared_ptr<const void> owner_;  // the cache's mappings, or audio kept in memory for want of them
  bool cached_ = false;
  std::vector<std::span<const float>> views_;
  std::vector<peaks::Peaks> peaks_;
  std::uint32_t rate_ = 0;
};

// Source id -> shared decoded audio, in id order. Copying a pool copies references, never
// samples; two pools are equal when they hold the very same audio objects under the same
// ids (identity, not sample equality).
class SourcePool {
 public:
  using Map = std::map<ids::SourceId, std::shared_ptr<const SourceAudio>>;

  // Stores the audio under the id, replacing (and releasing) any audio already there.
  void insert(ids::SourceId id, std::shared_ptr<const SourceAudio> audio) { map_.insert_or_assign(id, std::move(audio)); }
  // The audio of an id, or null.
  std::shared_ptr<const SourceAudio> get(ids::SourceId id) const {
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second;
  }
  bool contains(ids::SourceId id) const { return map_.contains(id); }
  bool erase(ids::SourceId id) { return map_.erase(id) != 0; }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

  friend bool operator==(const SourcePool&, const SourcePool&) = default;  // shared_ptr == compares identity

 private:
  Map map_;
};

// JSON forms. A video frame rate or duration that is not finite has no JSON number and
// is written as 0, the value the repair of a loaded session gives it.
json::Status read(const json::Node& v, Source& out);
void write(json::Writer& w, const Source& s);
json::Status read(const json::Node& v, VideoSource& out);
void write(json::Writer& w, const VideoSource& s);

}  // namespace zadoziv::source
