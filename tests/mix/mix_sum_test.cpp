// Whole mixes of sixteen audio tracks rendered block by block, against the same mixes
// made by ffmpeg: one `pan` filter per track with the gains worked out here from the
// pan-law and balance formulas, the faders, VCAs, sends and aux returns, then
// `amix=normalize=0`. The residual must stay below -120 dBFS.
#include <gtest/gtest.h>

#include "mix/engine.hpp"
#include "mix_support.hpp"
#include "support/support.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace zadoziv::mix {
namespace {
using Kind = mixer::ChannelFormat::Kind;
using mixer::Route;
using track::TrackKind;
using namespace mix::testing;
using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

// Not a multiple of the 512-frame block: 23 full blocks cover 11776 frames and a last one of 224
// covers the rest, so a short block is rendered too.
constexpr std::size_t FRAMES = 12000;
constexpr int TRACKS = 16;

// One send of a track. The values go both into the session's send slot and into expected_gains, so
// the two sides are built from the same numbers.
struct SendSettings {
  bool mono_bus;  // the one-channel bus instead of the stereo FX bus
  float level_db;
  float pan;
  bool pre_fader;
};
struct TrackSettings {
  int channels;
  float volume_db;
  // One pan per source channel. A mono track uses only the first entry, and the second is ignored.
  std::array<float, 2> pan;
  // A safe track stays audible while others are soloed, but it does not count as soloed: it
  // neither silences other tracks nor keeps an aux open.
  bool mute = false, solo = false, safe = false;
  // Index into vca_db and vca_mute of the scenario; -1 means that no VCA acts on the track.
  int vca = -1;  // 0 or 1
  std::vector<SendSettings> sends;
};
struct Scenario {
  const char* name;
  std::vector<TrackSettings> tracks;
  std::array<float, 2> vca_db{-6.0f, 10.0f};
  std::array<bool, 2> vca_mute{false, false};
  automation::AutomationMode mode = automation::AutomationMode::Read;
};

// The two gain matrices of the pan laws, in double precision.
std::pair<double, double> law(double p) {
  p = std::clamp(p, -1.0, 1.0);
  // The angle runs from 0 to pi/2. At the centre the plain cosine is 0.7071, or -3.0103 dB, and
  // the exponent turns that into exactly -3 dB.
  const double e = 3.0 / 3.0103, a = (p + 1.0) * std::numbers::pi / 4.0;
  // The max keeps a rounding error below zero away from pow, which gives NaN for a negative base
  // with a fractional exponent. The hard ends return exactly 1 without going through pow.
  return {p <= -1.0 ? 1.0 : std::pow(std::max(std::cos(a), 0.0), e), p >= 1.0 ? 1.0 : std::pow(std::max(std::sin(a), 0.0), e)};
}
// Only the side turned away from is lowered, and linearly: 0.5 gives {0.5, 1}, and 0 leaves both
// sides at 1.
std::pair<double, double> balance(double p) {
  p = std::clamp(p, -1.0, 1.0);
  return {std::min(1.0 - p, 1.0), std::min(1.0 + p, 1.0)};
}
double db(double d) { return std::pow(10.0, d / 20.0); }

using Mat = std::array<std::array<double, 2>, 2>;  // [output side][source channel]

// A source of c channels into stereo by its pans: the pan law for one, balance per side for two.
Mat pan_matrix(int c, std::array<float, 2> pans) {
  // Starts at zero, so for a mono source the second column stays zero.
  Mat m{};
  if (c == 1) {
    const auto [l, r] = law(pans[0]);
    m[0][0] = l;
    m[1][0] = r;
  } else {
    // Each source channel has its own pan and fills its own column. With FX_PANS, channel 0 at
    // -0.6 gives {1, 0.4} and channel 1 at 0.6 gives {0.4, 1}.
    for (int k = 0; k < 2; ++k) {
      const auto [l, r] = balance(pans[k]);
      m[0][k] = l;
      m[1][k] = r;
    }
  }
  return m;
}

// Used both for the aux tracks in the session and in expected_gains, so a change here moves both
// sides of the comparison together.
constexpr float FX_VOLUME = -2.0f, MONO_AUX_VOLUME = -4.0f, MONO_AUX_PAN = 0.25f;
constexpr std::array<float, 2> FX_PANS{-0.6f, 0.6f};

// Each track's gains into the master: direct, and through its sends and the aux returns.
std::vector<Mat> expected_gains(const Scenario& sc) {
  bool any_solo = false;
  bool fx_fed = false, mono_fed = false;
  for (const auto& t : sc.tracks) {
    any_solo = any_solo || t.solo;
    // The conditional picks which flag to set. A solo has to keep open the auxes that the soloed
    // track feeds, or its sends would go unheard.
    for (const auto& s : t.sends)
      if (t.solo) (s.mono_bus ? mono_fed : fx_fed) = true;
  }
  // Without a solo both auxes play. With one, an aux that no soloed track feeds is silent, and so
  // are the sends into it from safe tracks.
  const bool fx_muted = any_solo && !fx_fed, mono_muted = any_solo && !mono_fed;
  std::vector<Mat> out;
  for (const auto& t : sc.tracks) {
    Mat m{};
    bool muted = t.mute || (any_solo && !t.solo && !t.safe);
    double level = t.volume_db;
    if (t.vca >= 0) {
      // The VCA adds to the fader in decibels, before the +12 dB cap below: track 5 has 4 + 10 =
      // 14 and ends at 12.
      level += sc.vca_db[t.vca];
      muted = muted || sc.vca_mute[t.vca];
    }
    // Leaving before the sends are added silences the pre-fader ones as well. The zero matrix is
    // still pushed to keep the indices aligned.
    if (muted) {
      out.push_back(m);
      continue;
    }
    const double gf = db(std::min(level, 12.0));
    const Mat direct = pan_matrix(t.channels, t.pan);
    for (int o = 0; o < 2; ++o)
      for (int k = 0; k < t.channels; ++k) m[o][k] += gf * direct[o][k];
    for (const auto& s : t.sends) {
      // A post-fader send carries the capped fader and VCA gain; a pre-fader one has only its own
      // level. Track 12 shows the difference: its send stays at -8 dB, where post-fader it would
      // be -10 dB.
      const double g = db(s.level_db) * (s.pre_fader ? 1.0 : gf);
      if (s.mono_bus) {
        if (mono_muted) continue;
        // Into the one-channel bus: the mean of the stereo pair; the mono aux pans it out.
        double into[2];
        if (t.channels == 1) {
          const auto [l, r] = law(s.pan);
          into[0] = (l + r) / 2;
        } else {
          // A stereo source enters the bus as half of each channel, without regard to the send
          // pan. The stereo tracks in base_tracks all send with pan 0.
          into[0] = into[1] = 0.5;
        }
        const auto [al, ar] = law(MONO_AUX_PAN);
        const double ga = db(MONO_AUX_VOLUME);
        for (int k = 0; k < t.channels; ++k) {
          m[0][k] += g * into[k] * ga * al;
          m[1][k] += g * into[k] * ga * ar;
        }
      } else {
        if (fx_muted) continue;
        // A mono source is panned into the bus by the pan law, while a stereo pair goes in channel
        // for channel.
        const Mat into = t.channels == 1 ? pan_matrix(1, {s.pan, 0}) : Mat{{{1, 0}, {0, 1}}};
        const Mat aux = pan_matrix(2, FX_PANS);
        const double ga = db(FX_VOLUME);
        // The product of the aux matrix and the send matrix: each master side hears both bus
        // channels, because the FX pans are not hard left and right.
        for (int o = 0; o < 2; ++o)
          for (int k = 0; k < t.channels; ++k)
            m[o][k] += g * ga * (aux[o][0] * into[0][k] + aux[o][1] * into[1][k]);
      }
    }
    out.push_back(m);
  }
  return out;
}

std::vector<TrackSettings> base_tracks() {
  const float vols[TRACKS] = {-3, 0, -6, 2, -12, 4, -1.5f, -9, 0, -4, 3, -20, -2, -7, 1, -5};
  const std::array<float, 2> pans[TRACKS] = {{-1, 0},    {-1, 1},  {0.5f, 0}, {-0.5f, 0.5f}, {0, 0},  {0, 0},
                                             {0.8f, 0},  {-1, -1}, {-0.3f, 0}, {0.2f, 1},    {1, 0},  {1, 1},
                                             {-0.75f, 0}, {-0.9f, 0.4f}, {0.05f, 0}, {-1, 1}};
  std::vector<TrackSettings> t;
  // Even tracks are mono and odd ones stereo, so the second pan in the table matters only for odd
  // tracks.
  for (int i = 0; i < TRACKS; ++i) t.push_back({i % 2 ? 2 : 1, vols[i], pans[i]});
  t[4].mute = true;
  t[2].vca = t[3].vca = 0;
  t[5].vca = t[10].vca = 1;  // +10 dB on +4 and +3: stopped at +12
  t[0].sends = {{false, -6, 0.5f, false}};
  t[1].sends = {{false, -3, 0, true}};
  t[4].sends = {{false, 0, 0, false}};  // muted track: its send is skipped
  // One track feeding both buses, from two send slots.
  t[6].sends = {{false, 0, -1, false}, {true, -2, 0.7f, false}};
  t[7].sends = {{true, -2, 0, false}};
  t[8].sends = {{true, 0, 0.3f, true}};
  t[9].sends = {{false, -10, 0, false}};
  t[12].sends = {{true, -8, -0.4f, true}};
  return t;
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;
  out.push_back({"faders, pans, mute, VCAs, sends and returns", base_tracks()});
  Scenario solo{"solo", base_tracks()};
  // Track 1 feeds the FX bus and track 8 the mono bus, so both auxes stay open in this scenario.
  solo.tracks[1].solo = solo.tracks[8].solo = true;
  solo.tracks[3].safe = true;
  out.push_back(solo);
  Scenario vca{"muted VCA, automation off, hard pans", base_tracks()};
  // Silences tracks 2 and 3, the two that VCA 0 acts on.
  vca.vca_mute[0] = true;
  // expected_gains does not look at the mode, so the static fader and pan values must hold with
  // automation off just as in Read.
  vca.mode = automation::AutomationMode::Off;
  // Tracks 0 and 1 of each group of four go hard left, 2 and 3 hard right, with both channels of a
  // stereo track on the same side.
  for (int i = 0; i < TRACKS; ++i) vca.tracks[i].pan = i % 4 < 2 ? std::array<float, 2>{-1, -1} : std::array<float, 2>{1, 1};
  out.push_back(vca);
  Scenario solo_mono{"solo of a track feeding only the mono aux", base_tracks()};
  // Track 7 sends only to the mono bus, so the FX aux must fall silent.
  solo_mono.tracks[7].solo = true;
  out.push_back(solo_mono);
  return out;
}

// Writes interleaved samples, frame by frame, as ffmpeg expects for raw input. There must be at
// least one channel, and the first one sets the length.
void write_raw(const std::filesystem::path& p, const Channels& ch) {
  std::vector<float> inter(ch.size() * ch[0].size());
  for (std::size_t i = 0; i < ch[0].size(); ++i)
    for (std::size_t c = 0; c < ch.size(); ++c) inter[i * ch.size() + c] = ch[c][i];
  zadoziv::testing::write_file(p, inter.data(), inter.size() * sizeof(float));
}

TEST(MixSum, SixteenTracksMatchFfmpeg) {
  if (!zadoziv::testing::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const auto dir = zadoziv::testing::scratch_dir("mix_sum");
  for (const Scenario& sc : scenarios()) {
    SCOPED_TRACE(sc.name);
    auto s = make_session();
    const auto fx = add_bus(s, "FX", Kind::Stereo);
    const auto mono = add_bus(s, "Mono", Kind::Mono);
    std::array<ids::TrackId, 2> vcas{};
    std::vector<Channels> placed;  // each track's audio where the clip puts it
    std::vector<ids::TrackId> ids;
    for (int i = 0; i < TRACKS; ++i) {
      const TrackSettings& settings = sc.tracks[i];
      const auto t = add_track(s, TrackKind::Audio, settings.channels == 1 ? Kind::Mono : Kind::Stereo);
      ids.push_back(t);
      Channels audio;
      // Every channel gets a seed of its own, so swapped channels or tracks show up in the
      // residual.
      for (int c = 0; c < settings.channels; ++c) audio.push_back(noise(FRAMES, 1000 + 7 * i + c, 0.1f));
      const auto src = add_source(s, audio);
      // Start, offset and length differ per track, so that clip edges fall inside blocks. For
      // track 15 they are 1455, 195 and 8835: the clip ends at frame 10290 and reads the source up
      // to 9030, both within FRAMES.
      const std::int64_t start = 97 * i, offset = 13 * i, length = static_cast<std::int64_t>(FRAMES) - 211 * i;
      add_clip(s, t, src, start, length, offset);
      // Rebuilds by hand what the clip should play, with silence around it, because ffmpeg gets
      // whole files and knows nothing of clips.
      Channels at(settings.channels, std::vector<float>(FRAMES, 0.0f));
      for (int c = 0; c < settings.channels; ++c)
        for (std::int64_t j = 0; j < length && start + j < std::int64_t(FRAMES); ++j)
          at[c][start + j] = audio[c][offset + j];
      placed.push_back(std::move(at));
      auto& m = track_mut(s, t).mixer;
      m.volume_db = settings.volume_db;
      m.pan.assign(settings.pan.begin(), settings.pan.begin() + settings.channels);
      m.mute = settings.mute;
      m.solo = settings.solo;
      m.solo_safe = settings.safe;
      m.automation_mode = sc.mode;
      for (std::size_t k = 0; k < settings.sends.size(); ++k) {
        const SendSettings& sd = settings.sends[k];
        auto& send = set_send(s, t, k, Route::bus(sd.mono_bus ? mono : fx), sd.level_db);
        send.pan = sd.pan;
        send.pre_fader = sd.pre_fader;
      }
    }
    const auto aux = add_track(s, TrackKind::Aux, Kind::Stereo);
    track_mut(s, aux).mixer.input = Route::bus(fx);
    track_mut(s, aux).mixer.volume_db = FX_VOLUME;
    track_mut(s, aux).mixer.pan = {FX_PANS[0], FX_PANS[1]};
    const auto mono_aux = add_track(s, TrackKind::Aux, Kind::Mono);
    track_mut(s, mono_aux).mixer.input = Route::bus(mono);
    track_mut(s, mono_aux).mixer.volume_db = MONO_AUX_VOLUME;
    track_mut(s, mono_aux).mixer.pan = {MONO_AUX_PAN};
    for (int v = 0; v < 2; ++v) {
      vcas[v] = add_track(s, TrackKind::Vca, Kind::Mono);
      track_mut(s, vcas[v]).mixer.volume_db = sc.vca_db[v];
      track_mut(s, vcas[v]).mixer.mute = sc.vca_mute[v];
    }
    // The VCA tracks are created after the audio tracks, so the links can be set only now that
    // their ids exist.
    for (int i = 0; i < TRACKS; ++i)
      if (sc.tracks[i].vca >= 0) track_mut(s, ids[i]).mixer.vca = vcas[sc.tracks[i].vca];

    MixEngine e(512, 48000.0f, test_factories());
    const Channels got = render_blocks(e, s, FRAMES, 512);

    const auto gains = expected_gains(sc);
    std::string cmd = "ffmpeg -nostdin -v error -y";
    std::string graph, mix_inputs;
    for (int i = 0; i < TRACKS; ++i) {
      const int c = sc.tracks[i].channels;
      const auto file = dir / fmt::format("t{}.raw", i);
      write_raw(file, placed[i]);
      cmd += fmt::format(" -f f32le -ar 48000 -ac {} -i {}", c, shell_quote(file.string()));
      std::string side[2];
      for (int o = 0; o < 2; ++o)
        for (int k = 0; k < c; ++k) side[o] += fmt::format("{}{:.17g}*c{}", k ? "+" : "", gains[i][o][k], k);
      graph += fmt::format("[{}:a]pan=stereo|c0={}|c1={}[p{}];", i, side[0], side[1], i);
      mix_inputs += fmt::format("[p{}]", i);
    }
    // Without normalize=0 amix would scale the inputs down instead of simply adding them.
    graph += mix_inputs + fmt::format("amix=inputs={}:normalize=0:dropout_transition=0[out]", TRACKS);
    const auto out_file = dir / "mix.raw";
    cmd += " -filter_complex " + shell_quote(graph) + " -map '[out]' -f f32le -ac 2 " + shell_quote(out_file.string());
    const auto r = run(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto bytes = zadoziv::testing::read_file(out_file);
    // Checked before the loop, which copies from fixed offsets: 12000 frames of two floats make
    // 96000 bytes.
    ASSERT_EQ(bytes.size(), FRAMES * 2 * sizeof(float));
    double worst = 0, loudest = 0;
    for (std::size_t i = 0; i < FRAMES; ++i)
      for (int o = 0; o < 2; ++o) {
        float want;
        std::memcpy(&want, bytes.data() + (i * 2 + o) * sizeof(float), sizeof(float));
        worst = std::max(worst, std::fabs(double(want) - double(got[o][i])));
        loudest = std::max(loudest, std::fabs(double(want)));
      }
    // The floor of 1e-30 keeps the logarithm finite when both mixes agree exactly; the line then
    // reads -600 dBFS.
    std::printf("[ mix sum ] %s: residual peak %.1f dBFS (mix peak %.1f dBFS)\n", sc.name,
                20 * std::log10(std::max(worst, 1e-30)), 20 * std::log10(loudest));
    // Two silent mixes would also agree, so the reference has to peak above about -30 dBFS.
    EXPECT_GT(loudest, 0.03);
    EXPECT_LT(worst, 1e-6);  // -120 dBFS
  }
}

}  // namespace
}  // namespace zadoziv::mix
