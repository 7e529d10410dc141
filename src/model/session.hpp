#pragma once
// The session document: settings, tempo map, tracks, sources, buses, outputs, markers,
// groups, edit state, the identifier counter, comments and the stored MIDI performances,
// with the session file's JSON form, the repair of a loaded session, and the lookups and
// additions the commands share.
//
// Copying a session is cheap: each track and the source list are held copy-on-write, as
// are the stored MIDI performances, so a copy shares them until one side changes them.
// Change a track through `tracks[i].mut()`; a copy made before still sees the old one.

#include "base/cow.hpp"
#include "base/json.hpp"
#include "midi/sequence.hpp"
#include "model/edit_state.hpp"
#include "model/ids.hpp"
#include "model/markers.hpp"
#include "model/mixer.hpp"
#include "model/source.hpp"
#include "model/track.hpp"
#include "time/error.hpp"
#include "time/format.hpp"
#include "time/tempo.hpp"
#include "time/timecode.hpp"
#include "time/types.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zadoziv::session {

// The error of reading a session file.
class SessionError {
 public:
  enum class Kind : std::uint8_t {
    Invalid,  // not a session: the JSON reader's message
    TooNew,   // a file version this program does not know
    Other,    // a message shown alone
  };

  static SessionError invalid(std::string message) { return SessionError(Kind::Invalid, std::move(message), 0); }
  static SessionError too_new(std::uint32_t version) { return SessionError(Kind::TooNew, {}, version); }
  static SessionError other(std::string message) { return SessionError(Kind::Other, std::move(message), 0); }
  // A session that does not fit in memory (refused; nothing else changes).
  static SessionError out_of_memory() { return other("not enough memory to read the session"); }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::uint32_t version() const { return version_; }
  // "not a Dazuvoda Ridoz session: {}", "session file version {}, is newer than this
  // Dazuvoda Ridoz supports", or the message alone.
  std::string to_string() const;

  friend bool operator==(const SessionError&, const SessionError&) = default;

 private:
  SessionError(Kind k, std::string m, std::uint32_t v) : kind_(k), message_(std::move(m)), version_(v) {}
  Kind kind_ = Kind::Invalid;
  std::string message_;
  std::uint32_t version_ = 0;
};

// A key change of the key-signature ruler; JSON [position, "C major"].
struct KeyChange {
  std::int64_t at = 0;  // samples
  std::string name;
  friend bool operator==(const KeyChange&, const KeyChange&) = default;
};

using MidiOriginals = std::map<ids::ClipId, sequence::Sequence>;

// The sixteen colours of new tracks (by the count of tracks that are not Master) and
// the grey of Master tracks.
extern const std::array<track::Color, 16> kTrackPalette;
inline constexpr track::Color kMasterColor{0x8C, 0x8C, 0x8C};

// A clip found by id, with the track that holds it.
struct ClipRef {
  ids::TrackId track;
  const clip::Clip* clip = nullptr;
};

struct Session {
  static constexpr std::uint32_t kFormatVersion = 1;

  std::uint32_t format_version = kFormatVersion;
  std::string name = "Untitled";
  SampleRate sample_rate;
  BitDepthSetting bit_depth = BitDepthSetting::Int24;
  timecode::FrameRate frame_rate = timecode::FrameRate::Fps30;
  std::int64_t timecode_start = 0;
  tempo::TempoMap tempo = tempo::TempoMap::standard();
  std::vector<KeyChange> key_signatures;
  std::vector<Cow<track::Track>> tracks;
  Cow<std::vector<source::Source>> sources;
  std::vector<source::VideoSource> videos;
  std::vector<mixer::Bus> busses;
  std::vector<mixer::OutputPath> outputs{mixer::OutputPath{"Out 1-2", 0, mixer::ChannelFormat::Kind::Stereo}};
  std::vector<markers::MemoryLocation> markers;
  std::vector<markers::Group> groups;
  EditState edit;
  std::uint64_t next_id = 1;
  std::string comments;
  Cow<MidiOriginals> midi_originals;
  // Not saved: the folder of the session file (none until it is opened from or saved to
  // disk) and the decoded audio of the sources.
  std::optional<std::filesystem::path> folder_path;
  source::SourcePool pool;

  // The default session: "Untitled" at 48000 Hz.
  Session() = default;
  // A new session: version 1, 24-bit, 30 fps, 120 bpm 4/4, one stereo output "Out 1-2",
  // the default edit state with pre- and post-roll of two seconds at the rate (the rate
  // is not checked here).
  static Session make(std::string name, std::uint32_t sample_rate);

  // Reads a session file's text: parse, version gate, typed read, repair.
  static std::expected<Session, SessionError> from_json(std::string_view text);
  // The session file's text: nineteen keys, pretty-printed, no newline at the end.
  std::string to_json() const;

  // Repairs a loaded session in place; never fails.
  void sanitize();

  // Additions. Each new record takes its id from `next_id`; they fail only when the
  // counter has no unused identifier left, and then change nothing.
  std::expected<ids::TrackId, ids::IdError> add_track(track::TrackKind kind, mixer::ChannelFormat format,
                                                      std::optional<std::string_view> name = std::nullopt);
  std::expected<ids::BusId, ids::IdError> add_bus(std::string_view name, mixer::ChannelFormat format);
  std::expected<ids::MarkerId, ids::IdError> add_marker(std::string_view name, markers::MarkerKind kind,
                                                        std::int64_t start, std::int64_t end);
  // A track name that no track has yet: the base itself when free and not a default
  // base, else the base, a space and the smallest unused number from 1.
  std::string unique_track_name(std::string_view base) const;

  // Lookups.
  const track::Track* track(ids::TrackId id) const;
  // Index into `tracks`, or none.
  std::optional<std::size_t> track_index(ids::TrackId id) const;
  const track::Track* track_by_name(std::string_view name) const;
  const mixer::Bus* bus_by_name(std::string_view name) const;
  // The first clip with the id on the active playlists, tracks in order.
  std::optional<ClipRef> find_clip(ids::ClipId id) const;
  // The same clip for changing it; only the track that holds it is unshared.
  clip::Clip* find_clip_mut(ids::ClipId id);
  // The latest clip end over the active playlists; 0 without clips.
  std::int64_t content_end() const;

  // Position text in a counter format with the session's settings.
  std::int64_t feet_frames_origin() const;
  std::string format_position(std::int64_t position, format::TimeFormat format) const;
  std::expected<std::int64_t, TimeError> parse_position(std::string_view text, format::TimeFormat format) const;

  friend bool operator==(const Session&, const Session&) = default;
};

json::Status read(const json::Node& v, KeyChange& out);
void write(json::Writer& w, const KeyChange& k);
// The session record itself (without the version gate and the repair of from_json).
json::Status read(const json::Node& v, Session& out);
void write(json::Writer& w, const Session& s);

}  // namespace zadoziv::session
