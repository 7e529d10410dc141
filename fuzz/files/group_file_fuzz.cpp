// Clip-group files on arbitrary input. The reader first: any text that parses writes a
// text that parses again to the same text. Then import over a scratch folder: the group
// file is either the fuzzed text or a real export with a fuzzed splice, beside fuzzed
// audio entries (valid WAV files at another rate, random bytes, folders, links inside
// the folder and links leading out of it). A failure leaves the engine untouched; a
// success places only clips inside the session, none of them video, each audio clip on
// a new source, and never reads the file outside the group folder.
#include "audio-io/buffer.hpp"
#include "audio-io/encode.hpp"
#include "engine/engine.hpp"
#include "files/group_file.hpp"
#include "files/source.hpp"
#include "model/session.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace zadoziv;
namespace fs = std::filesystem;

namespace {

using fuzz::check;

buffer::AudioBuffer tone(std::size_t frames, std::size_t channels, std::uint32_t rate) {
  buffer::AudioBuffer b{.channels = {}, .sample_rate = rate};
  for (std::size_t c = 0; c < channels; ++c) {
    auto& ch = b.channels.emplace_back(frames);
    for (std::size_t i = 0; i < frames; ++i) ch[i] = float((i * 7 + c) % 13) / 13.0f - 0.5f;
  }
  return b;
}

std::string wav_bytes(std::size_t frames, std::size_t channels, std::uint32_t rate) {
  auto bytes = encode(tone(frames, channels, rate), EncodeOptions{.format = FileFormat::Wav,
                                                                  .depth = EncodeDepth::Float32,
                                                                  .dither = false,
                                                                  .bwf = std::nullopt});
  check(bytes.has_value());
  return std::string(bytes->begin(), bytes->end());
}

std::string written(const clip_group_file::GroupFile& g) {
  std::string text;
  json::Writer w(text);
  clip_group_file::write(w, g);
  return text;
}

// A real export of three clips (two lanes, one MIDI) at 44.1 kHz into `dir`.
std::string exported(const fs::path& dir) {
  auto s = session::Session::make("S", 44100);
  const auto src = *io::add_source(s, "K.wav", tone(441, 2, 44100), std::nullopt, FileFormat::Wav);
  (void)*s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(2), "A");
  (void)*s.add_track(track::TrackKind::Midi, mixer::ChannelFormat::for_channels(1), "M");
  clip::Clip c;
  c.id = ids::ClipId{900};
  c.name = "c";
  c.start = 100;
  c.length = 300;
  c.content = clip::AudioContent{src, 5};
  clip::Clip d = c;
  d.id = ids::ClipId{901};
  d.start = 500;
  s.tracks[0].mut().playlists[0].clips = {c, d};
  s.tracks[1].mut().playlists[0].clips = {clip::Clip::midi(ids::ClipId{902}, "n", 50, 960, {})};
  Engine e(std::move(s), {});
  check(clip_group_file::export_clips(e, {ids::ClipId{900}, ids::ClipId{901}, ids::ClipId{902}}, dir / "g").has_value());
  return fuzz::get_file(dir / "g.tbgrp");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider p(data, size);
  const bool splice = p.ConsumeBool();
  const std::size_t from = p.ConsumeIntegral<std::uint16_t>();
  const std::size_t span = p.ConsumeIntegralInRange<std::size_t>(0, 16);
  std::string text = p.ConsumeRandomLengthString(4096);

  // The reader: parse, write, parse, write gives the same text.
  if (auto g = clip_group_file::parse(text)) {
    const std::string once = written(*g);
    auto again = clip_group_file::parse(once);
    check(again.has_value() && written(*again) == once);
  }

  const fs::path root = fuzz::fresh_scratch("group");
  const fs::path dir = root / "in";
  const fs::path outside = root / "outside";
  fs::create_directories(dir);
  fs::create_directories(outside);
  const std::string secret = wav_bytes(37, 5, 48000);  // a shape no entry inside has
  fuzz::put_file(outside / "x.wav", secret);
  if (splice) {
    std::string base = exported(dir);
    const std::size_t at = std::min(from, base.size());
    base.replace(at, std::min(span, base.size() - at), text);
    text = std::move(base);
  }
  fuzz::put_file(dir / "g.tbgrp", text);
  fs::create_directories(dir / "g Audio");

  // Up to eight more entries in the group folder.
  static constexpr const char* kPlaces[] = {"g Audio/K_1.wav", "g Audio/a.wav", "a.wav", "g Audio/sub",
                                            "g Audio/sub/b.wav", "g Audio/l.wav", "l.wav", "g Audio/K_2.wav"};
  const int entries = p.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < entries && p.remaining_bytes() > 0; ++i) {
    const fs::path place = dir / kPlaces[p.ConsumeIntegralInRange<std::size_t>(0, std::size(kPlaces) - 1)];
    std::error_code ec;
    fs::create_directories(place.parent_path(), ec);
    fs::remove_all(place, ec);  // never write through a link made before
    switch (p.ConsumeIntegralInRange(0, 5)) {
      case 0: fuzz::put_file(place, wav_bytes(p.ConsumeIntegralInRange(0, 300), p.ConsumeIntegralInRange(1, 3),
                                              p.ConsumeBool() ? 48000 : 44100)); break;
      case 1: fuzz::put_file(place, p.ConsumeRandomLengthString(256)); break;
      case 2: fs::create_directories(place, ec); break;
      case 3: fs::create_symlink(outside / "x.wav", place, ec); break;
      case 4: fs::create_symlink("../../outside/x.wav", place, ec); break;
      default: fs::create_symlink(p.ConsumeBool() ? "a.wav" : "../a.wav", place, ec); break;
    }
  }

  auto s = session::Session::make("F", 48000);
  const auto track = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(2), "T");
  Engine e(std::move(s), {});
  const auto before = e.snapshot();
  const std::size_t sources_before = before->sources->size();
  const std::int64_t at = p.ConsumeBool() ? 48000 : -1000;
  const std::optional<ids::TrackId> target = p.ConsumeBool() ? std::optional(track) : std::nullopt;
  auto r = clip_group_file::import(e, dir / "g.tbgrp", target, at);
  if (!r) {
    check(!r.error().to_string().empty() && e.snapshot() == before);
  } else {
    const session::Session& after = e.session();
    for (auto id : *r) {
      const auto found = after.find_clip(id);
      check(found.has_value());
      const clip::Clip& c = *found->clip;
      check(!std::holds_alternative<clip::VideoContent>(c.content));
      if (const auto* a = std::get_if<clip::AudioContent>(&c.content)) {
        const auto it = std::find_if(after.sources->begin(), after.sources->end(),
                                     [&](const source::Source& x) { return x.id == a->source; });
        check(it != after.sources->end() && it - after.sources->begin() >= std::ptrdiff_t(sources_before));
        // The file outside the folder is never what a new source plays.
        const auto audio = after.pool.get(a->source);
        check(audio != nullptr && !(audio->channel_count() == 5 && audio->frames() == 37));
      }
    }
  }
  check(fuzz::get_file(outside / "x.wav") == secret);
  return 0;
}
