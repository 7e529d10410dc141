/*
 * Synthesises the demo's audio sample by sample from fixed formulas and a fixed noise seed, then
 * assembles a session around it. synthesise fills six mono buffers that share one timeline;
 * demo_session moves them into sources, places clips that play them at the positions they were
 * made for, and adds MIDI parts on the same four-bar chord cycle. Order matters there: the tempo
 * is set before bars are turned into samples, and tracks are added before they are looked up by
 * name. cached_demo_session runs the build once and returns copies.
 */
#include "files/demo.hpp"

#include "dsp/plugins/builtins.hpp"
#include "engine/edit.hpp"
#include "files/source.hpp"
#include "model/source.hpp"

#include <cmath>
#include <numbers>

namespace zadoziv::demo {

namespace {

// The sample counts written out below hold only at this rate: the kick's 21600 samples are 0.45 s,
// for example. Changing the rate means recomputing them.
constexpr std::uint32_t kRate = 48000;
// One chord per bar as MIDI note numbers, picked by bar % 4. The first note of each is its lowest,
// which the bass takes as its root.
constexpr std::array<std::array<int, 4>, 4> kChords{{{57, 60, 64, 69}, {53, 57, 60, 65}, {48, 52, 55, 60}, {55, 59, 62, 67}}};

// The drums' shared noise: 64-bit xorshift, white values in [-1, 1).
struct Noise {
  // The state must never be zero: shifts and xors would keep it there, and every value would come
  // out as -1.
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  double white() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Keeps the top 24 of the 64 bits, so r is a multiple of 2^-24 in [0, 1).
    const double r = double(x >> 40) / double(1u << 24);
    return 2.0 * r - 1.0;
  }
};

using Buffer = std::vector<float>;

// Mixes into what the buffer already holds and drops samples outside it, so a drum hit may ring
// past the end without a check by its caller.
void add(Buffer& b, std::int64_t at, double v) {
  if (at >= 0 && at < std::int64_t(b.size())) b[std::size_t(at)] += float(v);
}

void kick(Buffer& b, std::int64_t start, double gain) {
  double phase = 0.0;
  for (std::int64_t n = 0; n < 21600; ++n) {
    const double t = double(n) / kRate;
    // Summing the phase keeps the wave continuous while the pitch falls: 158 Hz at the start,
    // about 55 Hz after 0.1 s, settling at 48 Hz.
    phase += (110.0 * std::exp(-28.0 * t) + 48.0) * 2.0 * std::numbers::pi / kRate;
    const double click = n < 64 ? 0.3 * double(64 - n) / 64.0 : 0.0;
    add(b, start + n, (std::sin(phase) * std::exp(-7.5 * t) + click) * gain);
  }
}

// Takes the noise by reference, so successive hits continue one sequence. Adding, removing or
// reordering snare and hat calls changes the noise of every later hit.
void snare(Buffer& b, Noise& noise, std::int64_t start, double gain) {
  double l = 0.0;
  for (std::int64_t n = 0; n < 14400; ++n) {
    const double t = double(n) / kRate;
    const double white = noise.white();
    // A one-pole low-pass of the noise; subtracting it from the noise below leaves the bright
    // part.
    l = l + (white - l) * 0.55;
    const double v = 0.5 * std::exp(-22.0 * t) * std::sin(1162.3892818282234 * t) + 0.8 * (white - l) * std::exp(-14.0 * t);
    add(b, start + n, v * gain);
  }
}

// The difference of neighbouring noise values removes the low end. It lies within (-2, 2), which
// the factor 0.25 brings within half of full scale.
void hat(Buffer& b, Noise& noise, std::int64_t start, std::int64_t length, double decay, double gain) {
  double p = 0.0;
  for (std::int64_t n = 0; n < length; ++n) {
    const double t = double(n) / kRate;
    const double white = noise.white();
    add(b, start + n, std::exp(-decay * t) * (white - p) * gain * 0.25);
    p = white;
  }
}

double frac(double x) { return x - std::floor(x); }

// Equal temperament with note 69 at 440 Hz: note 57 gives 220 Hz.
double note_hz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

struct Buffers {
  Buffer kick, snare, hats, bass, left, right;
};

// Bars count from 0 here, while bar_at counts from 1: drums and bass enter at index 4, which is
// bar 5 for their clips.
Buffers synthesise() {
  Buffers b;
  for (auto* x : {&b.kick, &b.snare, &b.hats, &b.bass, &b.left, &b.right}) x->assign(std::size_t(kLength), 0.0f);
  Noise noise;
  for (std::int64_t bar = 0; bar < 24; ++bar) {
    const std::int64_t s = bar * kBar;
    if (bar >= 4) {
      kick(b.kick, s, 0.9);
      // Offsets within the bar are multiples of 27692 samples, one beat at 104 BPM (48000 * 60 /
      // 104, rounded down): 69230 is 2.5 beats and 83076 is 3. They must change together with the
      // tempo set in demo_session.
      kick(b.kick, s + 69230, 0.8 * 0.9);
      kick(b.kick, s + 83076, 0.6 * 0.9);
      snare(b.snare, noise, s + 27692, 0.7);
      snare(b.snare, noise, s + 83076, 0.7);
      // Two extra, quieter hits close every fourth bar.
      if (bar % 4 == 3) {
        snare(b.snare, noise, s + 96922, 0.5 * 0.7);
        snare(b.snare, noise, s + 103845, 0.7 * 0.7);
      }
    }
    for (std::int64_t e = 0; e < 8; ++e) {
      const bool open = e == 7 && bar >= 4;
      hat(b.hats, noise, s + e * kEighth, open ? 16800 : 2880, open ? 9.0 : 70.0, e % 2 == 0 ? 1.0 : 0.6);
    }
  }
  // Bass: one filter state for the whole line.
  double y = 0.0;
  struct BassNote {
    int eighth, semitones;
    double beats;
  };
  constexpr BassNote kBass[] = {{0, 0, 1.5}, {2, 0, 0.5}, {3, 12, 0.5}, {5, 0, 0.5}, {6, 7, 1.0}};
  for (std::int64_t bar = 4; bar < 24; ++bar) {
    // Two octaves below the chord's first note: 57 becomes 33, which is 55 Hz.
    const int root = kChords[std::size_t(bar % 4)][0] - 24;
    for (const auto& note : kBass) {
      const std::int64_t start = bar * kBar + note.eighth * kEighth;
      const auto length = std::int64_t(note.beats * double(kBeat));
      const double f = note_hz(root + note.semitones);
      double phase = 0.0;
      for (std::int64_t n = 0; n < length && start + n < kLength; ++n) {
        const double t = double(n) / kRate;
        phase = frac(phase + f / kRate);
        const double saw = 2.0 * phase - 1.0;
        // The smoothing factor falls from 0.14 towards 0.02, so each note starts bright and grows
        // duller.
        y = y + (saw - y) * (0.12 * std::exp(-9.0 * t) + 0.02);
        // A linear ramp over the last 400 samples, ending at 1/400, so that the note does not stop
        // with a click.
        const double release = n + 400 > length ? double(length - n) / 400.0 : 1.0;
        add(b.bass, start + n, (1.0 - std::exp(-200.0 * t)) * release * y * 0.55);
      }
    }
  }
  for (std::int64_t bar = 0; bar < 24; ++bar) {
    for (int k = 0; k < 4; ++k) {
      const double f = note_hz(kChords[std::size_t(bar % 4)][std::size_t(k)] + 12);
      // Each voice is detuned down on the left and up on the right, by 0.35% for the first and
      // 1.4% for the fourth, which widens the stereo image.
      const double left_step = (1.0 - 0.0035 * (k + 1)) * f / kRate;
      const double right_step = (1.0 + 0.0035 * (k + 1)) * f / kRate;
      double pl = 0.17 * k, pr = 0.17 * k;
      for (std::int64_t n = 0; n < kBar && bar * kBar + n < kLength; ++n) {
        pl = frac(pl + left_step);
        pr = frac(pr + right_step);
        // Rises over the first eighth of the bar and falls over the last sixth. It is 0 at the
        // first sample, which hides the phase restart at each bar.
        const double env = std::min(1.0, 8.0 * double(n) / double(kBar)) * std::min(1.0, 6.0 * (1.0 - double(n) / double(kBar)));
        add(b.left, bar * kBar + n, env * (1.0 - 4.0 * std::abs(pl - 0.5)) * 0.07);
        add(b.right, bar * kBar + n, env * (1.0 - 4.0 * std::abs(pr - 0.5)) * 0.07);
      }
    }
  }
  return b;
}

// Returns the first track of that name and ends the program when there is none, so the names used
// below must match those given to add_track.
track::Track& track_named(session::Session& s, std::string_view name) {
  for (auto& t : s.tracks)
    if (t->name == name) return t.mut();
  std::abort();
}

std::int64_t bar_at(const session::Session& s, std::int64_t bar) { return s.tempo.samples_at_bar_beat(bar, 1, 0, kRate); }

}  // namespace

// Writes every parameter's default into the insert explicitly. An id that is not among the
// built-ins leaves the insert as make returned it.
mixer::Insert insert(std::string_view plugin_id) {
  auto in = mixer::Insert::make(std::string(plugin_id));
  for (const auto& b : dsp::plugins::builtins()) {
    if (b.info->id != plugin_id) continue;
    for (const auto& p : b.info->params) in.params[p.id] = p.default_value;
    break;
  }
  return in;
}

session::Session demo_session() {
  session::Session s;
  s.name = "Midnight Groove";
  (void)s.tempo.set_tempo(0, 104.0);
  Buffers buffers = synthesise();
  const auto verb_bus = *s.add_bus("Verb", mixer::ChannelFormat::for_channels(2));

  struct AudioTrack {
    const char* name;
    // Pointers, because the table is const: its elements could only be copied, while the buffers
    // behind the pointers can be moved out. Each buffer may therefore appear in one row only.
    std::vector<Buffer*> channels;
    std::int64_t bar;
    std::size_t palette;
  };
  const AudioTrack tracks[] = {{"Kick", {&buffers.kick}, 5, 7},
                               {"Snare", {&buffers.snare}, 5, 6},
                               {"Hats", {&buffers.hats}, 1, 5},
                               {"Bass", {&buffers.bass}, 5, 10},
                               {"Pad", {&buffers.left, &buffers.right}, 1, 1}};
  for (const auto& t : tracks) {
    buffer::AudioBuffer audio{.channels = {}, .sample_rate = kRate};
    for (auto* c : t.channels) audio.channels.push_back(std::move(*c));
    // Held in memory, as made: the demo is built without touching the disk.
    const auto source = *io::add_source(
        s, t.name, std::make_shared<const source::SourceAudio>(source::SourceAudio::build(std::move(audio))),
        std::nullopt, FileFormat::Wav);
    const auto id = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::for_channels(std::uint32_t(t.channels.size())), t.name);
    s.tracks[*s.track_index(id)].mut().color = session::kTrackPalette[t.palette];
    clip::Clip c;
    c.id = *ids::allocate_as<ids::ClipId>(s.next_id);
    c.name = t.name;
    c.start = bar_at(s, t.bar);
    // Every clip ends at sample kLength - 72000, wherever it starts, and has at least one sample.
    c.length = std::max<std::int64_t>(kLength - (72000 + c.start), 1);
    // The offset into the source equals the clip's start, so the tracks stay aligned as they were
    // synthesised.
    c.content = clip::AudioContent{source, c.start};
    c.fade_in = clip::Fade{.len = 0, .shape = clip::FadeShape::EqualPower, .curvature = 0.0f};
    c.fade_out = clip::Fade{.len = 24000, .shape = clip::FadeShape::SCurve, .curvature = 0.0f};
    (void)edit::place_clip(s, id, std::move(c));
  }
  const std::pair<const char*, std::int64_t> splits[] = {{"Snare", 13}, {"Kick", 13}, {"Snare", 21},
                                                         {"Kick", 21},  {"Bass", 9},  {"Bass", 17}};
  for (const auto& [name, bar] : splits) (void)edit::separate_at(s, track_named(s, name).id, bar_at(s, bar));

  const auto keys = *s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat::for_channels(2), "Keys");
  const auto lead = *s.add_track(track::TrackKind::Instrument, mixer::ChannelFormat::for_channels(2), "Lead");
  sequence::Sequence keys_part, lead_part;
  // Twenty rounds of 3840 ticks fill the clip from bar 5 to bar 25. Bar 5 is index 4 in synthesise
  // and 4 % 4 is 0, so the chords agree with the bass and pad. The lowest chord note is left out.
  for (std::int64_t r = 0; r < 20; ++r)
    for (std::size_t k = 1; k < 4; ++k)
      for (std::int64_t at : {r * 3840, r * 3840 + 1440, r * 3840 + 2880})
        keys_part.notes.push_back(sequence::Note{.pitch = std::uint8_t(kChords[std::size_t(r % 4)][k]),
                                                 .velocity = 92, .release_velocity = 64, .channel = 0,
                                                 .start = at, .length = 920});
  constexpr std::array<std::array<int, 3>, 10> kPhrase{{{0, 1410, 76}, {1440, 450, 74}, {1920, 930, 72}, {2880, 930, 74},
                                                        {3840, 1890, 76}, {5760, 930, 79}, {6720, 930, 77}, {7680, 2850, 76},
                                                        {10560, 930, 72}, {11520, 3810, 74}}};
  // The phrase spans four bars, 15360 ticks, so two passes fill the lead's eight bars from 13 to
  // 21.
  for (int time = 0; time < 2; ++time)
    for (const auto& [start, length, pitch] : kPhrase)
      lead_part.notes.push_back(sequence::Note{.pitch = std::uint8_t(pitch), .velocity = 100, .release_velocity = 64,
                                               .channel = 0, .start = start + time * 15360, .length = length});
  // The loop adds one pitch's three hits after another, so starts run backwards within a bar until
  // sorted.
  keys_part.sort();
  lead_part.sort();
  struct Part {
    ids::TrackId id;
    const char* name;
    sequence::Sequence* notes;
    std::int64_t first, end;
    std::size_t palette;
    float db;
  };
  for (const auto& p : {Part{keys, "Keys", &keys_part, 5, 25, 2, -9.0f}, Part{lead, "Lead", &lead_part, 13, 21, 9, -12.0f}}) {
    const std::int64_t start = bar_at(s, p.first);
    auto c = clip::Clip::midi(*ids::allocate_as<ids::ClipId>(s.next_id), p.name, start,
                              std::max<std::int64_t>(bar_at(s, p.end) - start, 1), std::move(*p.notes));
    c.fade_in = clip::Fade{.len = 0, .shape = clip::FadeShape::EqualPower, .curvature = 0.0f};
    c.fade_out = c.fade_in;
    (void)edit::place_clip(s, p.id, std::move(c));
    auto& t = s.tracks[*s.track_index(p.id)].mut();
    t.instrument = insert("subtractive_synth");
    t.color = session::kTrackPalette[p.palette];
    t.mixer.volume_db = p.db;
  }

  const auto verb = *s.add_track(track::TrackKind::Aux, mixer::ChannelFormat::for_channels(2), "Verb");
  {
    auto& t = s.tracks[*s.track_index(verb)].mut();
    t.mixer.input = mixer::Route::bus(verb_bus);
    t.mixer.inserts[0] = insert("plate_reverb");
    t.mixer.volume_db = -4.0f;
    t.color = session::kTrackPalette[12];
  }
  for (const auto& [name, db] : {std::pair{"Snare", -10.0f}, {"Pad", -8.0f}, {"Keys", -12.0f}, {"Lead", -6.0f}})
    track_named(s, name).mixer.sends[0] = mixer::SendSlot{.target = mixer::Route::bus(verb_bus), .level_db = db, .pan = 0.0f,
                                                          .mute = false, .pre_fader = false, .follow_main_pan = true,
                                                          .surround = std::nullopt};
  for (const auto& [name, db, pan] : {std::tuple{"Kick", -3.0f, 0.0f}, {"Snare", -4.0f, 0.0f}, {"Hats", -10.0f, 0.35f},
                                      {"Bass", -5.0f, 0.0f}, {"Pad", -8.0f, 0.0f}}) {
    auto& m = track_named(s, name).mixer;
    m.volume_db = db;
    // Only a mixer with a single pan value takes the one from the table; others keep theirs.
    if (m.pan.size() == 1) m.pan[0] = pan;
  }
  track_named(s, "Kick").mixer.inserts[0] = insert("eq_7band");
  track_named(s, "Kick").mixer.inserts[1] = insert("compressor");
  track_named(s, "Bass").mixer.inserts[0] = insert("compressor");
  track_named(s, "Bass").mixer.inserts[1] = insert("saturator");
  track_named(s, "Pad").mixer.inserts[0] = insert("chorus");
  {
    automation::AutomationLane lane(automation::AutoParam::volume());
    // The held level of -8 dB equals the fader value set for Pad above; keep the two in step.
    lane.points = automation::Points{{0, -30.0f}, {4 * kBar, -8.0f}, {20 * kBar, -8.0f}, {24 * kBar, -24.0f}};
    track_named(s, "Pad").automation.push_back(std::move(lane));
  }
  const auto master = *s.add_track(track::TrackKind::Master, mixer::ChannelFormat::for_channels(2), "Master");
  {
    auto& t = s.tracks[*s.track_index(master)].mut();
    t.name = "Master";  // the session keeps default names for tracks the user adds
    t.mixer.inserts[0] = insert("maximizer");
  }
  for (const auto& [bar, name] : {std::pair{1, "Intro"}, {5, "Verse"}, {13, "Chorus"}, {21, "Outro"}}) {
    const auto at = bar_at(s, bar);
    (void)s.add_marker(name, markers::MarkerKind::Marker, at, at);
  }
  s.edit.selected_tracks = {track_named(s, "Kick").id};
  // Both ends are equal: a position at the start of bar 5, with no length.
  s.edit.selection = Range{4 * kBar, 4 * kBar};
  // Fits the whole length into about 1400 pixels, at no less than one sample per pixel.
  s.edit.zoom.samples_per_px = double(std::max<std::int64_t>(1, kLength / 1400));
  s.edit.main_counter = format::TimeFormat::BarsBeats;
  return s;
}

session::Session cached_demo_session() {
  // Initialised at the first call, which the language makes safe even when several threads arrive
  // together.
  static const session::Session kept = demo_session();
  return kept;
}

}  // namespace zadoziv::demo
