#pragma once
// A generator of songs shaped like real files: a conductor with tempo, meter, key and
// marker changes, and drum, bass, chord, lead and string tracks with controllers, pedal,
// pitch bend and pressure. Deterministic for a seed. No two notes of one key and channel
// overlap, so a file written from it reads back to the same song.
#include "midi/ops.hpp"
#include "midi/smf.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace zadoziv::smf::testsong {

inline Smf make_song(std::uint64_t seed, int bars) {
  ops::Rng rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng.next_unit() * n); };
  using sequence::CtrlEvent;
  using sequence::CtrlKind;
  using sequence::Note;
  constexpr std::int64_t Q = 960, BAR = 4 * Q;

  Smf s;
  const std::uint32_t tempos_us[] = {500000, 461538, 600000, 428571, 555555};
  for (int b = 0; b < bars; b += 8)
    s.globals.tempos.push_back({b * BAR, 60'000'000.0 / tempos_us[(b / 8) % 5]});
  s.globals.meters = {{0, 4, 4}};
  if (bars > 8) s.globals.meters.push_back({8 * BAR, 3, 4});
  if (bars > 12) s.globals.meters.push_back({12 * BAR, 6, 8});
  if (bars > 16) s.globals.meters.push_back({16 * BAR, 4, 4});
  s.globals.keys = {{0, -2, false}};
  if (bars > 16) s.globals.keys.push_back({16 * BAR, 3, true});
  const char* sections[] = {"Intro", "Verse 1", "Chorus", "Verse 2", "Bridge \xE2\x80\x93 Caf\xC3\xA9", "Outro"};
  for (int b = 0, i = 0; b < bars; b += 16, ++i) s.globals.markers.push_back({b * BAR, sections[i % 6]});

  auto jitter = [&](int amount) { return static_cast<std::int64_t>(pick(amount + 1)); };
  auto vel = [&](int base, int spread) { return static_cast<std::uint8_t>(std::clamp(base + pick(2 * spread + 1) - spread, 1, 127)); };

  // Drums, channel 10: kick, snare, closed hi-hat in sixteenths.
  SmfTrack drums{"Drums", {}};
  for (int b = 0; b < bars; ++b)
    for (int st = 0; st < 16; ++st) {
      const std::int64_t t = b * BAR + st * (Q / 4) + jitter(8);
      drums.sequence.notes.push_back({42, vel(st % 4 == 0 ? 100 : 70, 12), 64, 9, t, 60 + jitter(40)});
      if (st % 8 == 0) drums.sequence.notes.push_back({36, vel(115, 8), 64, 9, t, 120});
      if (st % 8 == 4) drums.sequence.notes.push_back({38, vel(105, 10), 64, 9, t, 120});
    }

  // Bass, channel 1: eighths with a filter sweep on CC 74.
  SmfTrack bass{"Bass", {}};
  bass.sequence.ctrls.push_back({0, 0, CtrlKind::program(), 33});
  const int roots[] = {38, 43, 41, 36};
  for (int b = 0; b < bars; ++b) {
    for (int e = 0; e < 8; ++e) {
      const std::int64_t t = b * BAR + e * (Q / 2) + jitter(10);
      const auto pitch = static_cast<std::uint8_t>(roots[b % 4] + (e % 3 == 2 ? 12 : 0));
      bass.sequence.notes.push_back({pitch, vel(96, 15), static_cast<std::uint8_t>(pick(128)), 0, t, 300 + jitter(150)});
    }
    for (int k = 0; k < 16; ++k)
      bass.sequence.ctrls.push_back({b * BAR + k * (Q / 4), 0, CtrlKind::cc(74), 40 + (b * 16 + k) % 80});
  }

  // Keys, channel 2: chords per bar with the sustain pedal and the mod wheel.
  SmfTrack keys{"Keys", {}};
  keys.sequence.ctrls.push_back({0, 1, CtrlKind::program(), 4});
  const int chords[4][4] = {{62, 65, 69, 72}, {67, 71, 74, 77}, {65, 69, 72, 76}, {60, 64, 67, 71}};
  for (int b = 0; b < bars; ++b) {
    const std::int64_t t = b * BAR;
    for (int n = 0; n < 4; ++n)
      keys.sequence.notes.push_back({static_cast<std::uint8_t>(chords[b % 4][n]), vel(80, 20), 64, 1, t + n * 7, BAR - 200});
    keys.sequence.ctrls.push_back({t + 5, 1, CtrlKind::cc(64), 127});
    keys.sequence.ctrls.push_back({t + BAR - 30, 1, CtrlKind::cc(64), 0});
    for (int k = 0; k < 8; ++k) keys.sequence.ctrls.push_back({t + k * 480, 1, CtrlKind::cc(1), (k * 17 + b) % 128});
  }

  // Lead, channel 3: a monophonic line with pitch bends and channel pressure.
  SmfTrack lead{"Lead \xE2\x99\xAA", {}};
  lead.sequence.ctrls.push_back({0, 2, CtrlKind::program(), 81});
  const int scale[] = {0, 2, 4, 5, 7, 9, 11};
  std::int64_t t = 0;
  while (t < bars * BAR) {
    const std::int64_t len = (1 + pick(4)) * 240;
    const auto pitch = static_cast<std::uint8_t>(72 + scale[pick(7)] + (pick(3) - 1) * 12);
    lead.sequence.notes.push_back({pitch, vel(90, 25), 64, 2, t, len - 10 - jitter(30)});
    if (pick(4) == 0)
      for (int k = 0; k <= 8; ++k)
        lead.sequence.ctrls.push_back({t + k * 20, 2, CtrlKind::pitch_bend(), -8192 + k * 1024 - (k == 8 ? 1 : 0)});
    lead.sequence.ctrls.push_back({t + 30, 2, CtrlKind::channel_pressure(), pick(128)});
    t += len;
  }
  lead.sequence.ctrls.push_back({t, 2, CtrlKind::pitch_bend(), 0});

  // Strings, channel 4: long notes with expression swells and poly pressure.
  SmfTrack strings{"Strings", {}};
  for (int b = 0; b < bars; b += 2) {
    const std::int64_t st = b * BAR;
    for (int n = 0; n < 3; ++n) {
      const auto pitch = static_cast<std::uint8_t>(chords[b % 4][n] - 12);
      strings.sequence.notes.push_back({pitch, vel(70, 10), 40, 3, st, 2 * BAR - 1});
      strings.sequence.ctrls.push_back({st + 960, 3, CtrlKind::poly_pressure(pitch), 50 + n});
    }
    for (int k = 0; k < 32; ++k) strings.sequence.ctrls.push_back({st + k * 240, 3, CtrlKind::cc(11), 64 + (k < 16 ? k * 3 : (31 - k) * 3)});
  }

  for (SmfTrack* tr : {&drums, &bass, &keys, &lead, &strings}) {
    tr->sequence.sort();
    s.tracks.push_back(std::move(*tr));
  }
  return s;
}

inline std::uint64_t event_count(const Smf& s) {
  std::uint64_t n = s.globals.tempos.size() + s.globals.meters.size() + s.globals.keys.size() +
                    s.globals.markers.size() + 1;
  for (const auto& t : s.tracks) n += t.sequence.notes.size() * 2 + t.sequence.ctrls.size() + (t.name.empty() ? 1 : 2);
  return n;
}

}  // namespace zadoziv::smf::testsong
