#pragma once
// The video error: what a movie reports to its callers, shown only by its display text.

#include <cstdint>
#include <string>
#include <string_view>

namespace zadoziv {

class VideoError {
 public:
  enum class Kind : std::uint8_t { NotReadable, NoVideoTrack, Unsupported, Decode, NoPicture };

  static VideoError not_readable(std::string text) { return VideoError(Kind::NotReadable, std::move(text)); }
  static VideoError no_video_track() { return VideoError(Kind::NoVideoTrack, {}); }
  static VideoError unsupported(std::string text) { return VideoError(Kind::Unsupported, std::move(text)); }
  static VideoError decode(std::string text) { return VideoError(Kind::Decode, std::move(text)); }
  static VideoError no_picture() { return VideoError(Kind::NoPicture, {}); }

  Kind kind() const { return kind_; }
  // The carried text of NotReadable, Unsupported and Decode.
  const std::string& text() const { return text_; }
  // "not a readable movie: {text}", "the movie has no video track", "unsupported: {text}",
  // "could not decode the picture: {text}", "no picture at that time".
  std::string to_string() const;
  friend bool operator==(const VideoError&, const VideoError&) = default;

 private:
  VideoError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The snake_case name of a kind ("not_readable", ...).
std::string_view kind_name(VideoError::Kind kind);

}  // namespace zadoziv
