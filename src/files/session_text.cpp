/*
 * Builds the report as one string, appending its sections in reading order from a single reference
 * to the engine's session. A first pass over the tracks gathers the totals, because the heading
 * prints them before any track is listed. Every position and length then goes through one shared
 * formatter.
 */
#include "files/session_text.hpp"

#include "engine/engine.hpp"
#include "model/session.hpp"
#include "time/format.hpp"
#include "time/timecode.hpp"

#include <fmt/format.h>

#include <iterator>
#include <limits>

namespace zadoziv::inspect {

std::string session_text(const Engine& engine) {
  const auto& s = engine.session();
  auto time = [&](std::int64_t position) { return s.format_position(position, format::TimeFormat::MinSecs); };
  std::size_t audio_tracks = 0, clips = 0;
  for (const auto& t : s.tracks) {
    if (t->kind == track::TrackKind::Audio) ++audio_tracks;
    // Clips are counted on tracks of every kind, from the active playlist alone; a track without
    // one adds nothing.
    if (const auto* p = t->active()) clips += p->clips.size();
  }
  std::string out;
  auto o = std::back_inserter(out);
  fmt::format_to(o,
                 "SESSION NAME:\t{}\nSAMPLE RATE:\t{}\nBIT DEPTH:\t{}\nTIMECODE FORMAT:\t{}\n# OF AUDIO TRACKS:\t{}\n"
                 "# OF AUDIO CLIPS:\t{}\n# OF AUDIO FILES:\t{}\n\n",
                 s.name, s.sample_rate.hz, session::name(s.bit_depth), timecode::label(s.frame_rate), audio_tracks,
                 clips, s.sources->size());
  out += "F I L E S  I N  S E S S I O N\nFilename\tLocation\n";
  for (const auto& src : *s.sources) fmt::format_to(o, "{}\t{}\n", src.name, src.path);
  out += "\nT R A C K  L I S T I N G\n";
  for (const auto& cow : s.tracks) {
    const auto& t = *cow;
    fmt::format_to(o, "TRACK NAME:\t{}\nCOMMENTS:\t{}\nSTATE:\t{}{}{}\n", t.name, t.comments,
                   t.inactive ? "Inactive " : "", t.mixer.mute ? "Muted " : "", t.mixer.solo ? "Solo" : "");
    out += "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n";
    if (const auto* p = t.active()) {
      // Event numbers restart at 1 for each track.
      std::size_t event = 0;
      for (const auto& c : p->clips) {
        std::int64_t end = 0;
        // An end outside the 64-bit range is pinned to the nearest limit. Overflow needs start and
        // length of the same sign, so the length's sign tells which limit: a positive one gives
        // the maximum.
        if (__builtin_add_overflow(c.start, c.length, &end))
          end = c.length > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        fmt::format_to(o, "1\t{}\t{}\t{}\t{}\t{}\t{}\n", ++event, c.name, time(c.start), time(end), time(c.length),
                       c.muted ? "Muted" : "Unmuted");
      }
    }
    out += '\n';
  }
  out += "M A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n";
  for (const auto& m : s.markers) fmt::format_to(o, "{}\t{}\t{}\n", m.number, time(m.start), m.name);
  return out;
}

}  // namespace zadoziv::inspect
