/*
 * Turns a video error into its display sentence and a kind into its fixed identifier; a new kind
 * needs an entry in both places.
 */
#include "video/error.hpp"

#include <array>

namespace zadoziv {

namespace {
// Indexed by the numeric value of Kind, so the order must follow the enumerators.
constexpr std::array<std::string_view, 5> kNames = {"not_readable", "no_video_track", "unsupported", "decode",
                                                    "no_picture"};
}

std::string_view kind_name(VideoError::Kind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::string VideoError::to_string() const {
  switch (kind_) {
    case Kind::NotReadable: return "not a readable movie: " + text_;
    case Kind::NoVideoTrack: return "the movie has no video track";
    case Kind::Unsupported: return "unsupported: " + text_;
    case Kind::Decode: return "could not decode the picture: " + text_;
    case Kind::NoPicture: return "no picture at that time";
  }
  return {};
}

}  // namespace zadoziv
