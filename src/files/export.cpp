// MIDI export through the Standard MIDI File writer, and clip export as 24-bit WAV.

#include "files/export.hpp"

#include "audio-io/buffer.hpp"
#include "audio-io/encode.hpp"
#include "base/numeric.hpp"
#include "base/try.hpp"
#include "engine/engine.hpp"
#include "io/file_access.hpp"
#include "files/access.hpp"
#include "files/name.hpp"
#include "files/render.hpp"
#include "io/sys.hpp"
#include "midi/smf.hpp"
#include "mix/clip_chain.hpp"
#include "model/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zadoziv::io {

namespace fs = std::filesystem;

namespace {

// Meter parts are stored in one byte, so a value of 256 or more is replaced by 4 rather than cut
// down by the cast, which would turn 256 into 0. Values up to 255 pass unchanged.
std::uint8_t meter_byte(std::uint32_t v) { return v >= 256 ? 4 : static_cast<std::uint8_t>(v); }

// Bounds the search for a free name in export_clips: number 1 is the plain name, then "-2" to
// "-9999" follow.
constexpr int kMaxNumber = 9999;

}  // namespace

// Builds the file model in memory from the session and hands it to the writer at the end. No list
// means every MIDI and instrument track, while an empty list matches no track and ends in the
// error below.
std::expected<std::vector<std::uint8_t>, EngineError> export_midi(const Engine& engine,
                                                                  const std::optional<std::vector<ids::TrackId>>& tracks) {
  const session::Session& s = engine.session();
  const std::uint32_t rate = s.sample_rate.hz;
  smf::Smf file;
  file.format = 1;
  for (const tempo::TempoEvent& e : s.tempo.tempos) file.globals.tempos.push_back(smf::TempoChange{e.tick, e.bpm});
  for (const tempo::MeterEvent& m : s.tempo.meters)
    file.globals.meters.push_back(smf::MeterChange{m.tick, meter_byte(m.numerator), meter_byte(m.denominator)});
  // Markers are kept in samples, so each goes through the tempo map to get its tick.
  for (const markers::MemoryLocation& m : s.markers)
    file.globals.markers.push_back(smf::Marker{s.tempo.samples_to_ticks(m.start, rate), m.name});
  for (const auto& held : s.tracks) {
    const track::Track& t = *held;
    if (t.kind != track::TrackKind::Midi && t.kind != track::TrackKind::Instrument) continue;
    // Listed ids that are unknown or belong to another kind of track are passed over silently; the
    // call fails only when no listed track is left.
    if (tracks && std::find(tracks->begin(), tracks->end(), t.id) == tracks->end()) continue;
    smf::SmfTrack out;
    out.name = t.name;
    // A track with no active playlist still gives a named track without events, so it counts as
    // present in the check after the loop.
    if (const track::Playlist* pl = t.active())
      for (const clip::Clip& c : pl->clips) {
        const auto* midi = std::get_if<clip::MidiContent>(&c.content);
        if (midi == nullptr) continue;
        // Event ticks count from the start of their clip, and this shift makes them count from the
        // start of the session. With a clip starting at tick 1920, a note at 240 is written at
        // 2160.
        const std::int64_t shift = s.tempo.samples_to_ticks(c.start, rate);
        // Taken by value, so the shift changes a copy and the session's own sequence keeps its
        // clip-relative ticks.
        for (sequence::Note n : midi->sequence->notes) {
          n.start = num::sat_add(n.start, shift);
          out.sequence.notes.push_back(n);
        }
        for (sequence::CtrlEvent e : midi->sequence->ctrls) {
          e.tick = num::sat_add(e.tick, shift);
          out.sequence.ctrls.push_back(e);
        }
      }
    // Events were appended clip by clip, so overlapping clips, or clips not in time order, leave
    // them out of tick order until this sort.
    out.sequence.sort();
    file.tracks.push_back(std::move(out));
  }
  if (tracks && file.tracks.empty())
    return std::unexpected(EngineError::bad_params("file.export_midi", "none of the requested tracks hold MIDI"));
  auto bytes = smf::write_smf(file);
  if (!bytes) return std::unexpected(EngineError::io(bytes.error().to_string()));
  return std::move(*bytes);
}

namespace {

// The clip's range of its track as the track's clips play there (fades and clip effects
// included, each chain as it runs when playing reaches the range), rendered a block at a
// time into a 24-bit WAV written to `fd`, so that a long clip never lies whole in memory.
std::expected<void, std::string> write_clip(const session::Session& s, ids::TrackId track, const clip::Clip& c, int fd) {
  const track::Track* t = s.track(track);
  // The encoder's output gets a descriptor of its own to close, while the caller keeps `fd` and
  // closes it separately.
  const int own = ::dup(fd);
  if (own < 0) return std::unexpected(std::string(std::strerror(errno)));
  EncodeOptions options;
  options.format = FileFormat::Wav;
  options.depth = EncodeDepth::Int24;
  options.dither = false;
  auto encoder = FileEncoder::create(io::Out::from_fd(own), options, t != nullptr ? t->format.channel_count() : 0,
                                     s.sample_rate.hz);
  if (!encoder) return std::unexpected(encoder.error().to_string());
  std::optional<std::string> failed;
  (void)io::for_each_block(
      s, track, c.start, num::sat_add(c.start, c.length), false,
      [&](std::vector<std::vector<float>>& block) {
        // The callback returns nothing and so cannot stop the rendering. After the first error the
        // remaining blocks are ignored, and that error is reported once the loop ends.
        if (failed || block.empty()) return;
        if (auto st = encoder->write(block, block.front().size()); !st) failed = st.error().to_string();
      },
      true);
  if (failed) return std::unexpected(*failed);
  // Finishing uses up the encoder and gives back the output, which is closed explicitly so that an
  // error at closing reaches the caller.
  auto out = std::move(*encoder).finish();
  if (!out) return std::unexpected(out.error().to_string());
  if (auto closed = out->close(); !closed) return std::unexpected(closed.error().to_string());
  return {};
}

}  // namespace

// Works through the list in order and stops at the first failure, leaving the files already
// finished in place. A clip listed twice is written twice, the second time under the next free
// number.
std::expected<std::uint64_t, EngineError> export_clips(const Engine& engine, std::span<const ids::ClipId> clips,
                                                       const fs::path& dir) {
  const session::Session& s = engine.session();
  ZADOZIV_CHECK(make_dir(dir));
  std::uint64_t written = 0;
  for (const ids::ClipId id : clips) {
    const auto found = s.find_clip(id);
    if (!found) continue;
    const clip::Clip& c = *found->clip;
    // The first free name, created exclusively and never through a link, so a file or
    // link that appears meanwhile is never written over.
    const std::string name = sanitize_name(c.name);
    std::optional<std::pair<fs::path, sys::Fd>> created;
    for (int n = 1; n <= kMaxNumber && !created; ++n) {
      const fs::path path = dir / (n == 1 ? fmt::format("{}.wav", name) : fmt::format("{}-{}.wav", name, n));
      auto checked = file_access::check_write(path);
      if (!checked) return std::unexpected(EngineError::io(checked.error()));
      auto fd = sys::create_exclusive(checked->native());
      // Only a name already taken moves the search on to the next number; other errors end the
      // export at once.
      if (fd) created.emplace(path, std::move(*fd));
      else if (fd.error().code() != EEXIST)
        return std::unexpected(EngineError::io(fmt::format("{}: {}", display(path), fd.error().to_string())));
    }
    if (!created)
      return std::unexpected(EngineError::io(fmt::format("{}: too many files named {}", display(dir), name)));
    auto& [path, fd] = *created;
    auto written_ok = write_clip(s, found->track, c, fd.get());
    // The close runs even when writing failed, but its error is used only when writing succeeded,
    // so the first cause is the one reported.
    if (auto closed = fd.close(); written_ok && !closed) written_ok = std::unexpected(closed.error().to_string());
    // A half-written file is removed, so the clip that failed leaves no broken WAV behind.
    if (!written_ok) {
      (void)sys::unlink(path.native());
      return std::unexpected(EngineError::io(fmt::format("{}: {}", display(path), written_ok.error())));
    }
    ++written;
  }
  return written;
}

}  // namespace zadoziv::io
