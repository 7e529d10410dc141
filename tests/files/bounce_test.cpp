// Bounces against independent mixes made by sox from the same sources, read back by
// sox, ffprobe, flac and ffmpeg; the partial file's life (stepping, dropping, kills, a
// full disk, a planted link); stems; the range clamp.

#include "files/bounce.hpp"

#include "audio-io/decode.hpp"
#include "audio-io/encode.hpp"
#include "engine/engine.hpp"
#include "files/source.hpp"
#include "io/fault.hpp"
#include "mix/matrix.hpp"
#include "mix/offline.hpp"
#include "model/session.hpp"
#include "support/support.hpp"

#include <ebur128.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;
using testing::have_tool;
using testing::run;
using testing::shell_quote;

// The generated audio and the sessions share this one rate, so no source is converted on its way
// into a mix, and a length such as kRate * 20 reads as twenty seconds.
constexpr std::uint32_t kRate = 48000;

// One seeded generator fills the channels one after another: the same seed gives the same audio
// again, while the channels of one buffer differ from each other, so a swapped or doubled channel
// shows up in a comparison. Samples lie within -level and level.
buffer::AudioBuffer noise(std::size_t channels, std::size_t frames, std::uint32_t seed, float level) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-level, level);
  buffer::AudioBuffer b{.channels = {}, .sample_rate = kRate};
  for (std::size_t c = 0; c < channels; ++c) {
    auto& ch = b.channels.emplace_back(frames);
    for (float& v : ch) v = u(rng);
  }
  return b;
}

// The level is that of the crest, not the RMS: -6 dBFS gives an amplitude of about 0.501, and a
// level above 0 gives samples past 1.0. All channels carry the same samples, starting at phase
// zero.
buffer::AudioBuffer sine(std::size_t channels, std::size_t frames, double freq, double dbfs) {
  buffer::AudioBuffer b{.channels = {}, .sample_rate = kRate};
  const double a = std::pow(10.0, dbfs / 20.0);
  for (std::size_t c = 0; c < channels; ++c) {
    auto& ch = b.channels.emplace_back(frames);
    for (std::size_t i = 0; i < frames; ++i)
      ch[i] = static_cast<float>(a * std::sin(2.0 * M_PI * freq * static_cast<double>(i) / kRate));
  }
  return b;
}

// Float samples keep the source as generated, values beyond full scale included, so the tools
// start from the same audio as the session. The ASSERT leaves only this helper: after a failed
// encode the test is marked failed, but the caller goes on without the file.
void write_float_wav(const fs::path& path, const buffer::AudioBuffer& b) {
  EncodeOptions o;
  o.depth = EncodeDepth::Float32;
  auto bytes = encode(b, o);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  testing::write_file(path, bytes->data(), bytes->size());
}

// A session whose tracks each play one source from 0, with the source also written as
// a float WAV file for the tools.
struct Mix {
  // The three vectors run in parallel: tracks[i] plays sources[i], which is also in files[i].
  // Tests change this session in place after adding tracks, and must do so before the bounce is
  // created.
  std::shared_ptr<session::Session> session;
  std::vector<ids::TrackId> tracks;
  std::vector<fs::path> files;
  std::vector<buffer::AudioBuffer> sources;
};

// Builds one entry of the mix: a track, a WAV file for the tools, a source in the session, and a
// clip that plays the whole source from frame 0. Files are numbered by position in the mix, so a
// second Mix in the same folder starts at src0.wav again and overwrites the first one's files.
void add_track(Mix& m, const fs::path& dir, mixer::ChannelFormat format, buffer::AudioBuffer audio,
               std::string name) {
  session::Session& s = *m.session;
  const ids::TrackId t = *s.add_track(track::TrackKind::Audio, format, name);
  const fs::path file = dir / fmt::format("src{}.wav", m.files.size());
  write_float_wav(file, audio);
  const std::int64_t frames = static_cast<std::int64_t>(audio.frames());
  const ids::SourceId src = *add_source(s, name, audio, std::nullopt, FileFormat::Wav);
  clip::Clip c;
  // Clip ids come from the session's own counter, so a clip added by hand cannot take an id that
  // the session has already given out.
  c.id = ids::ClipId(*ids::allocate(s.next_id));
  c.name = name;
  c.start = 0;
  c.length = frames;
  c.content = clip::AudioContent{src, 0};
  s.tracks[*s.track_index(t)].mut().active_mut()->clips.push_back(std::move(c));
  // The vectors grow together to keep their indices aligned. The audio is moved in last because
  // the file, the source and the frame count above are all taken from it.
  m.tracks.push_back(t);
  m.files.push_back(file);
  m.sources.push_back(std::move(audio));
}

// Each track gets its own seed, from 100 up, so the tracks do not share samples. At the default
// level four tracks sum to at most 4 * 0.2 = 0.8, below full scale, so an integer bounce of them
// has nothing to clip and can be compared with sox sample by sample.
Mix stereo_mix(const fs::path& dir, int tracks, std::size_t frames, float level = 0.2f) {
  Mix m{std::make_shared<session::Session>(session::Session::make("Mix", kRate)), {}, {}, {}};
  for (int i = 0; i < tracks; ++i)
    add_track(m, dir, mixer::ChannelFormat::Kind::Stereo, noise(2, frames, 100 + i, level), fmt::format("T{}", i));
  return m;
}

// Dither is off unless asked for, since its added noise would spoil comparisons with another
// tool's samples. Fields not set here keep the defaults of EncodeOptions.
EncodeOptions options(FileFormat f, EncodeDepth d, bool dither = false) {
  EncodeOptions o;
  o.format = f;
  o.depth = d;
  o.dither = dither;
  return o;
}

// Runs a whole bounce of the main mix from frame 0. A negative `frames` means the length of the
// first source, so the mix needs at least one track then; a larger count than that bounces silence
// after the clips. ASSERT cannot be used in a function that returns a value, so a failure is
// recorded and an empty report comes back.
BounceReport bounce(const Mix& m, const fs::path& target, EncodeOptions o, bool normalize = false,
                    bool fold_down = false, std::int64_t frames = -1) {
  const std::int64_t end = frames >= 0 ? frames : static_cast<std::int64_t>(m.sources[0].frames());
  auto b = Bounce::create(m.session, target, 0, end, o, BounceSource::main(), normalize, fold_down);
  EXPECT_TRUE(b) << b.error().to_string();
  if (!b) return {};
  // run() is called on an rvalue: it uses the bounce up, and `b` is not touched afterwards.
  auto r = std::move(*b).run();
  EXPECT_TRUE(r) << r.error().to_string();
  return r.value_or(BounceReport{});
}

buffer::AudioBuffer read_audio(const fs::path& p) {
  const auto bytes = testing::read_file(p);
  // The format name is the extension without its dot, "wav" from ".wav", so the path must have
  // one. The view points into a temporary string that lives until the end of this full expression,
  // which is long enough for the call but not for keeping the view.
  auto d = decode(bytes, std::string_view(p.extension().string()).substr(1));
  EXPECT_TRUE(d) << p << ": " << d.error().to_string();
  return d ? d->buffer : buffer::AudioBuffer{};
}

// The largest difference between two files' samples, and the frame counts.
double max_diff(const buffer::AudioBuffer& a, const buffer::AudioBuffer& b) {
  // These checks record a mismatch without stopping, so the loops below are bounded by the smaller
  // of the two shapes to stay inside both buffers.
  EXPECT_EQ(a.channels.size(), b.channels.size());
  EXPECT_EQ(a.frames(), b.frames());
  double d = 0.0;
  for (std::size_t c = 0; c < std::min(a.channels.size(), b.channels.size()); ++c)
    for (std::size_t i = 0; i < std::min(a.frames(), b.frames()); ++i)
      d = std::max(d, std::fabs(static_cast<double>(a.channels[c][i]) - b.channels[c][i]));
  return d;
}

// sox scales each input of a mix by one over their number unless volumes are given, so "-v 1"
// keeps them at unity like the session's tracks. Each entry begins with a space, which lets the
// result follow "sox -m" directly.
std::string sox_inputs(const Mix& m) {
  std::string s;
  for (const auto& f : m.files) s += " -v 1 " + shell_quote(f.string());
  return s;
}

// soxi's answers to each flag in turn, one per line.
std::string soxi(const fs::path& p, std::string_view flags) {
  std::string out;
  std::size_t at = 0;
  // Runs soxi once for each word between spaces. For "-t -b" the first turn finds the space at 2
  // and runs "-t"; the second starts at 3, finds none, is clamped to the length 5 and runs "-b";
  // `at` is then 6 and the loop ends.
  while (at < flags.size()) {
    const std::size_t next = std::min(flags.find(' ', at), flags.size());
    out += run(fmt::format("soxi {} {}", flags.substr(at, next - at), shell_quote(p.string()))).out;
    at = next + 1;
  }
  return out;
}

// The tests built on this fixture compare bounces with outside programs. A skip in SetUp keeps the
// test body from running, so a body can rely on the four tools and on dir_ being set.
class BounceTools : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "ffprobe", "flac", "ffmpeg"})
      if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    dir_ = testing::scratch_dir("bounce");
  }
  fs::path dir_;
};

// --- against sox -------------------------------------------------------------------

TEST_F(BounceTools, FloatBounceEqualsSoxMix) {
  const Mix m = stereo_mix(dir_, 4, 48000);
  const fs::path ours = dir_ / "ours.wav";
  const BounceReport r = bounce(m, ours, options(FileFormat::Wav, EncodeDepth::Float32));
  const fs::path theirs = dir_ / "sox.wav";
  // The format options stand just before the output name, so they apply to the mixed file and not
  // to the inputs.
  ASSERT_EQ(run("sox -m" + sox_inputs(m) + " -e floating-point -b 32 " + shell_quote(theirs.string())).status, 0);
  // -120 dB is a largest difference of 0.000001 between two samples. The added 1e-30 keeps the
  // logarithm finite when the files are equal: it then gives -600 instead of minus infinity.
  EXPECT_LT(20 * std::log10(max_diff(read_audio(ours), read_audio(theirs)) + 1e-30), -120.0);
  EXPECT_EQ(r.bytes, fs::file_size(ours));
  // The partial file has become the target by a rename, so nothing of it may remain beside the
  // finished file.
  EXPECT_FALSE(fs::exists(dir_ / "ours.wav.part"));
  // soxi agrees on what was written.
  EXPECT_EQ(soxi(ours, "-c -r -s -e"), "2\n48000\n48000\nFloating Point PCM\n");
}

TEST_F(BounceTools, FloatKeepsTheOversThatIntegersClip) {
  // A mix peaking at +6 dBFS, read back by ffmpeg: the float file holds the peak of 2.0
  // the report gives, a 24-bit file is clipped at full scale. The report counts the
  // samples the integer file clipped: those beyond full scale in the float file, as many
  // as sox clips reading it; none in the float file.
  Mix m{std::make_shared<session::Session>(session::Session::make("Loud", kRate)), {}, {}, {}};
  // 20 * log10(2) is 6.0206 dB, which sine() turns back into an amplitude of 2.0. The crest falls
  // on a sample: frame 900 is 900 * 440 / 48000 = 8.25 periods in, so the peak read back can be
  // held to narrow bounds.
  add_track(m, dir_, mixer::ChannelFormat::Kind::Stereo, sine(2, 24000, 440.0, 20.0 * std::log10(2.0)), "Loud");
  struct Row {
    EncodeDepth depth;
    float low, high;  // the bounds of the largest sample read back
  };
  // Filled by the float row and compared by the 24-bit row, so the float row has to come first in
  // the list below.
  std::uint64_t over = 0, sox_clipped = 0;  // the float file's samples beyond full scale
  for (const Row& row : {Row{EncodeDepth::Float32, 1.9999f, 2.0001f}, Row{EncodeDepth::Int24, 0.9999f, 1.0f}}) {
    const fs::path path = dir_ / fmt::format("loud{}.wav", bits_per_sample(row.depth));
    const BounceReport r = bounce(m, path, options(FileFormat::Wav, row.depth));
    EXPECT_NEAR(r.peak_db, 6.0206, 0.001);
    const fs::path raw = dir_ / "loud.f32";
    ASSERT_EQ(run("ffmpeg -v error -y -i " + shell_quote(path.string()) + " -f f32le " + shell_quote(raw.string())).status, 0);
    const auto bytes = testing::read_file(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    // ffmpeg writes the two channels interleaved, so 24000 frames come back as 48000 samples; the
    // extremes below are taken over both channels together.
    ASSERT_EQ(samples.size(), 2u * 24000);
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    EXPECT_GE(*high, row.low);
    EXPECT_LE(*high, row.high);
    EXPECT_LE(*low, -row.low);
    EXPECT_GE(*low, -row.high);
    if (row.depth == EncodeDepth::Float32) {
      EXPECT_EQ(r.clipped, 0u);
      over = static_cast<std::uint64_t>(std::ranges::count_if(samples, [](float x) { return std::fabs(x) > 1.0f; }));
      // sox prints its clipping warning on the error stream, hence the redirection; the null
      // output -n makes it read the file through without writing one.
      const std::string said = run("sox " + shell_quote(path.string()) + " -n 2>&1").out;
      std::smatch found;
      ASSERT_TRUE(std::regex_search(said, found, std::regex("input clipped ([0-9]+) samples"))) << said;
      sox_clipped = std::stoull(found[1].str());
    } else {
      // A sine of amplitude 2 is beyond 1.0 for two thirds of its period, so about 32000 of the
      // 48000 samples clip. The lower bound rules out the two equalities below holding merely
      // because both counts are small.
      EXPECT_GT(r.clipped, 10000u);
      EXPECT_EQ(r.clipped, over);
      EXPECT_EQ(r.clipped, sox_clipped);
    }
  }
}

TEST_F(BounceTools, IntegerBouncesWithinOneStepOfSox) {
  const Mix m = stereo_mix(dir_, 3, 24000);
  for (const auto& [depth, bits] : {std::pair{EncodeDepth::Int16, 16}, std::pair{EncodeDepth::Int24, 24}}) {
    const fs::path ours = dir_ / fmt::format("ours{}.wav", bits);
    bounce(m, ours, options(FileFormat::Wav, depth));
    const fs::path theirs = dir_ / fmt::format("sox{}.wav", bits);
    // -D turns off the dither sox would otherwise add when it reduces the bit depth, matching the
    // undithered bounce.
    ASSERT_EQ(run(fmt::format("sox -m{} -D -b {} {}", sox_inputs(m), bits, shell_quote(theirs.string()))).status, 0);
    // One step is 1 / 32768 at 16 bits and 1 / 8388608 at 24. The two programs may round a sample
    // to neighbouring steps, which is the one step allowed; the extra 0.0001 absorbs error in the
    // comparison itself.
    EXPECT_LE(max_diff(read_audio(ours), read_audio(theirs)), 1.0001 / std::ldexp(1.0, bits - 1)) << bits;
  }
}

TEST_F(BounceTools, NormalisedBounceMatchesSoxGain) {
  // sox sums in 32-bit integers and we in floats, whose last bit near full scale is half
  // a 24-bit step: 16-bit files agree within one step, 24-bit ones within two.
  const Mix m = stereo_mix(dir_, 3, 24000, 0.1f);
  for (const auto& [depth, bits, steps] : {std::tuple{EncodeDepth::Int16, 16, 1}, std::tuple{EncodeDepth::Int24, 24, 2}}) {
    const fs::path ours = dir_ / fmt::format("norm{}.wav", bits);
    const BounceReport r = bounce(m, ours, options(FileFormat::Wav, depth), /*normalize=*/true);
    // The report gives the peak after the gain. Three tracks at 0.1 sum to at most 0.3, so the
    // bounce has to raise the mix by more than 10 dB to get here, and a gain left at one would be
    // noticed.
    EXPECT_NEAR(r.peak_db, -0.1, 0.001);
    const fs::path theirs = dir_ / fmt::format("sox_norm{}.wav", bits);
    // "gain -n -0.1" normalises sox's mix to the same peak of -0.1 dBFS, measuring it for itself.
    ASSERT_EQ(run(fmt::format("sox -m{} -D -b {} {} gain -n -0.1", sox_inputs(m), bits, shell_quote(theirs.string())))
                  .status,
              0);
    EXPECT_LE(max_diff(read_audio(ours), read_audio(theirs)), (steps + 0.0001) / std::ldexp(1.0, bits - 1)) << bits;
  }
}

// The writing pass of a normalised bounce scales exactly the audio its measuring pass
// measured: a float file holds the range as rendered in one piece, folded where asked,
// times 0.9885531 / its peak, to the bit. A slow track fader and a clip fade make the
// render more than a plain copy of the sources.
TEST_F(BounceTools, NormalisedBounceIsTheRenderTimesItsGain) {
  struct Case {
    const char* name;
    mixer::ChannelFormat::Kind kind;
    std::size_t channels;
    bool fold;
  };
  for (const Case& c : {Case{"stereo", mixer::ChannelFormat::Kind::Stereo, 2, false},
                        Case{"5.1 folded", mixer::ChannelFormat::Kind::Surround51, 6, true}}) {
    SCOPED_TRACE(c.name);
    Mix m{std::make_shared<session::Session>(session::Session::make("Mix", kRate)), {}, {}, {}};
    // The main output must have the format of the tracks, or the mix would not carry all their
    // channels as they are.
    m.session->outputs[0].format = c.kind;
    add_track(m, dir_, c.kind, noise(c.channels, 30000, 21, 0.3f), "A");
    add_track(m, dir_, c.kind, sine(c.channels, 30000, 440.0, -9.0), "B");
    track::Track& b = m.session->tracks[*m.session->track_index(m.tracks[1])].mut();
    b.mixer.volume_db = -4.5f;
    b.active_mut()->clips[0].fade_in = {7000, clip::FadeShape::SCurve, 0.0f};
    const fs::path path = dir_ / fmt::format("norm-{}.wav", c.channels);
    const BounceReport r = bounce(m, path, options(FileFormat::Wav, EncodeDepth::Float32), true, c.fold);

    mix::Channels rendered = mix::render_in_memory(*m.session, 0, 30000);
    // The fold comes before the peak is searched, because the gain must follow from the audio that
    // is written. Folding adds channels together, so the six-channel peak would give another gain.
    if (c.fold) rendered = mix::fold_down_stereo(c.kind, rendered);
    float peak = 0.0f;
    for (const auto& ch : rendered)
      for (float v : ch) peak = std::max(peak, std::fabs(v));
    // 0.9885531 is 10 to the power of -0.1 / 20, that is -0.1 dBFS as an amplitude. A render
    // peaking at 0.5 would get a gain of about 1.977.
    const float gain = 0.9885531f / peak;
    const buffer::AudioBuffer written = read_audio(path);
    ASSERT_EQ(written.channels.size(), rendered.size());
    for (std::size_t ch = 0; ch < rendered.size(); ++ch) {
      ASSERT_EQ(written.channels[ch].size(), rendered[ch].size());
      // Equality to the bit holds only with the same order of float operations: the gain is
      // divided out once and then multiplied into each sample. ASSERT stops at the first differing
      // sample instead of reporting thousands.
      for (std::size_t i = 0; i < rendered[ch].size(); ++i)
        ASSERT_EQ(written.channels[ch][i], rendered[ch][i] * gain) << ch << " at " << i;
    }
    EXPECT_NEAR(r.peak_db, -0.1, 0.001);
  }
}

TEST_F(BounceTools, FlacIsValidAndDecodesToTheRender) {
  const Mix m = stereo_mix(dir_, 2, 30000);
  const fs::path flac = dir_ / "mix.flac";
  const fs::path wav = dir_ / "mix24.wav";
  // Both files are undithered and 24-bit, so they are quantised alike from the same render, and
  // the lossless FLAC has to decode to exactly the samples of the WAV file.
  bounce(m, flac, options(FileFormat::Flac, EncodeDepth::Int24));
  bounce(m, wav, options(FileFormat::Wav, EncodeDepth::Int24));
  EXPECT_EQ(run("flac -s -t " + shell_quote(flac.string())).status, 0);
  const fs::path decoded = dir_ / "flac_d.wav";
  ASSERT_EQ(run("flac -s -d -o " + shell_quote(decoded.string()) + " " + shell_quote(flac.string())).status, 0);
  EXPECT_EQ(max_diff(read_audio(decoded), read_audio(wav)), 0.0);
  EXPECT_EQ(soxi(flac, "-t -b -s"), "flac\n24\n30000\n");
}

// The STREAMINFO signature is the MD5 of the samples flac itself decodes: `flac -t`
// checks it, and it equals md5sum of flac's raw little-endian output, at every depth
// and with a last frame shorter than the others.
TEST_F(BounceTools, FlacCarriesTheMd5OfItsSamples) {
  const Mix m = stereo_mix(dir_, 2, 10000);
  for (const auto& [depth, bits] : {std::pair{EncodeDepth::Int16, 16}, std::pair{EncodeDepth::Int24, 24},
                                    std::pair{EncodeDepth::Int32, 32}}) {
    const fs::path flac = dir_ / fmt::format("md5_{}.flac", bits);
    // Dither may be on here, because the signature is compared with the samples of this same file
    // and not with another render.
    bounce(m, flac, options(FileFormat::Flac, depth, /*dither=*/true));
    const std::string q = shell_quote(flac.string());
    const auto shown = run("metaflac --show-md5sum " + q);
    ASSERT_EQ(shown.status, 0) << shown.err;
    // FLAC uses a signature of all zeros for one that was not computed. flac would then have
    // nothing to check the samples against, and its test alone would prove little.
    EXPECT_NE(shown.out, std::string(32, '0') + "\n") << bits;
    const auto tested = run("flac -s -t " + q);
    EXPECT_EQ(tested.status, 0) << bits << ": " << tested.err;
    // flac can mention the signature in a warning and still exit with success, so the error text
    // is searched as well as the status.
    EXPECT_EQ(tested.err.find("MD5"), std::string::npos) << tested.err;
    const auto raw = run("flac -s -d -c --force-raw-format --endian=little --sign=signed " + q + " | md5sum");
    ASSERT_EQ(raw.status, 0) << raw.err;
    // The signature is 32 hexadecimal digits; what follows them differs between the two programs,
    // a line end in one and a file name column in the other.
    EXPECT_EQ(raw.out.substr(0, 32), shown.out.substr(0, 32)) << bits;
  }
}

TEST_F(BounceTools, AiffAndSurroundLayouts) {
  struct Case {
    mixer::ChannelFormat::Kind kind;
    std::size_t channels;
    const char* layout;
  };
  for (const Case& c : {Case{mixer::ChannelFormat::Kind::Surround51, 6, "5.1"},
                        Case{mixer::ChannelFormat::Kind::Surround71, 8, "7.1"}}) {
    Mix m{std::make_shared<session::Session>(session::Session::make("Mix", kRate)), {}, {}, {}};
    m.session->outputs[0].format = c.kind;
    add_track(m, dir_, c.kind, noise(c.channels, 4800, 7, 0.2f), "S");
    const fs::path path = dir_ / fmt::format("{}.wav", c.layout);
    bounce(m, path, options(FileFormat::Wav, EncodeDepth::Int24));
    const auto probe = run("ffprobe -v error -show_entries stream=channels,channel_layout,sample_rate,duration_ts "
                           "-of default=nw=1 " + shell_quote(path.string()));
    EXPECT_NE(probe.out.find(fmt::format("channels={}", c.channels)), std::string::npos) << probe.out;
    // The line end is part of the text searched for, so a longer layout name that merely begins
    // with the wanted one, such as "5.1(side)", does not match.
    EXPECT_NE(probe.out.find(fmt::format("channel_layout={}\n", c.layout)), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("sample_rate=48000"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("duration_ts=4800"), std::string::npos) << probe.out;

    // Folded down it is a plain stereo file.
    const fs::path folded = dir_ / fmt::format("{}-fold.aif", c.layout);
    // The same session is bounced again, now as 16-bit AIFF, so the two channels soxi reports come
    // from the fold and not from a change to the mix.
    bounce(m, folded, options(FileFormat::Aiff, EncodeDepth::Int16), false, /*fold_down=*/true);
    EXPECT_EQ(soxi(folded, "-t -c -b -s"), "aiff\n2\n16\n4800\n");
  }
}

// --- loudness ----------------------------------------------------------------------

// ffmpeg's integrated loudness and true peak of a file.
std::pair<double, double> ffmpeg_loudness(const fs::path& p) {
  // The ebur128 filter logs its readings on the error stream, so that is joined to the output; the
  // null muxer discards the audio.
  const auto r = run("ffmpeg -hide_banner -nostats -i " + shell_quote(p.string()) +
                     " -af ebur128=peak=true -f null - 2>&1");
  std::smatch i, tp;
  const std::regex ri(R"(I:\s+(-?[0-9.]+) LUFS)"), rp(R"(Peak:\s+(-?[0-9.]+) dBFS)");
  // The filter also prints running values while it works, in which "I:" appears too. Searching
  // from the last "Summary:" picks the final reading. The text is kept in a named variable because
  // the matches hold iterators into it.
  const std::string summary = r.out.substr(r.out.rfind("Summary:"));
  EXPECT_TRUE(std::regex_search(summary, i, ri)) << r.out;
  EXPECT_TRUE(std::regex_search(summary, tp, rp)) << r.out;
  return {std::stod(i[1]), std::stod(tp[1])};
}

// libebur128's integrated loudness and true peak of planar audio.
std::pair<double, double> libebur128_loudness(const buffer::AudioBuffer& b) {
  const auto channels = static_cast<unsigned>(b.channels.size());
  ebur128_state* st = ebur128_init(channels, b.sample_rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  // The library takes interleaved frames: sample i of channel c goes to i * channels + c.
  std::vector<float> interleaved(b.frames() * channels);
  for (std::size_t i = 0; i < b.frames(); ++i)
    for (unsigned c = 0; c < channels; ++c) interleaved[i * channels + c] = b.channels[c][i];
  ebur128_add_frames_float(st, interleaved.data(), b.frames());
  double lufs = 0.0, peak = 0.0;
  ebur128_loudness_global(st, &lufs);
  for (unsigned c = 0; c < channels; ++c) {
    double p = 0.0;
    ebur128_true_peak(st, c, &p);
    // The library gives each channel's true peak as an amplitude. The largest of them is the
    // file's, and it is turned into decibels once at the end.
    peak = std::max(peak, p);
  }
  ebur128_destroy(&st);
  return {lufs, 20.0 * std::log10(peak)};
}

// Something like music: decaying notes with a few harmonics, a chord changing every
// half second, different in the two channels.
buffer::AudioBuffer music(std::size_t frames) {
  // Each half second takes the next of four roots, repeating after two seconds. Three notes four
  // semitones apart each have four harmonics, the higher ones weaker and faster to fade. The left
  // channel favours the lowest note and the right the highest. The sum stays below full scale:
  // harmonics add to at most 1 + 1/2 + 1/3 + 1/4 = 2.083, times the weights 0.7 and the final 0.5
  // gives 0.73.
  buffer::AudioBuffer b{.channels = {std::vector<float>(frames), std::vector<float>(frames)}, .sample_rate = kRate};
  const double roots[] = {220.0, 261.63, 196.0, 246.94};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const auto bar = static_cast<std::size_t>(t * 2.0);
    // Time since the current chord began. At t = 1.3 the chord is number 2 and began at 1.0, so
    // `since` is 0.3.
    const double since = t - static_cast<double>(bar) / 2.0;
    double l = 0.0, r = 0.0;
    for (int n = 0; n < 3; ++n) {
      const double f = roots[bar % 4] * std::pow(2.0, n * 4.0 / 12.0);
      for (int h = 1; h <= 4; ++h) {
        const double v = std::sin(2.0 * M_PI * f * h * t) * std::exp(-since * 3.0 * h) / h;
        l += v * (n == 0 ? 0.3 : 0.2);
        r += v * (n == 2 ? 0.3 : 0.2);
      }
    }
    b.channels[0][i] = static_cast<float>(l * 0.5);
    b.channels[1][i] = static_cast<float>(r * 0.5);
  }
  return b;
}

TEST_F(BounceTools, LoudnessAgreesWithFfmpegAndLibebur128) {
  // The first case is EBU Tech 3341 case 1: 1 kHz at -23 dBFS in both channels reads
  // -23.0 LUFS. True-peak interpolators differ on content high in the band: ffmpeg's
  // overshoots, so the 11 kHz tone is held to libebur128 alone, and on full-band white
  // noise the three readings spread over a dB, so there only the loudness is compared.
  enum class Peak { Both, Libebur128, None };
  // `peak` says which of the two outside true-peak readings the report is held to; the loudness is
  // checked against both in each case.
  struct Case {
    const char* what;
    buffer::AudioBuffer audio;
    Peak peak;
  };
  std::vector<Case> cases;
  cases.push_back({"1 kHz -23 dBFS", sine(2, kRate * 20, 1000.0, -23.0), Peak::Both});
  cases.push_back({"997 Hz -6 dBFS", sine(2, kRate * 5, 997.0, -6.0), Peak::Both});
  cases.push_back({"11025 Hz -3 dBFS", sine(2, kRate * 5, 11025.0, -3.0), Peak::Libebur128});
  cases.push_back({"noise", noise(2, kRate * 5, 3, 0.5f), Peak::None});
  cases.push_back({"music", music(kRate * 8), Peak::Both});
  for (Case& c : cases) {
    Mix m{std::make_shared<session::Session>(session::Session::make("Mix", kRate)), {}, {}, {}};
    add_track(m, dir_, mixer::ChannelFormat::Kind::Stereo, c.audio, "L");
    const fs::path path = dir_ / "loud.wav";
    // A float file hands both meters the mix without quantising or clipping it. The same path is
    // used for each case, so its readings must be taken before the next bounce replaces it.
    const BounceReport r = bounce(m, path, options(FileFormat::Wav, EncodeDepth::Float32));
    const auto [lufs, tp] = ffmpeg_loudness(path);
    const auto [eb_lufs, eb_tp] = libebur128_loudness(read_audio(path));
    EXPECT_NEAR(r.lufs, lufs, 0.1) << c.what;
    EXPECT_NEAR(r.lufs, eb_lufs, 0.1) << c.what;
    if (c.peak != Peak::None) {
      EXPECT_NEAR(r.true_peak_db, eb_tp, 0.3) << c.what;
    }
    if (c.peak == Peak::Both) {
      EXPECT_NEAR(r.true_peak_db, tp, 0.3) << c.what;
    }
    // The names are compared as text, since == on two char pointers would compare addresses. Here
    // the expected loudness is known in advance, so the reading is also held to the absolute
    // value, which would catch an error shared by all three meters.
    if (std::string_view(c.what) == "1 kHz -23 dBFS") {
      EXPECT_NEAR(r.lufs, -23.0, 0.05);
    }
  }
}

// --- the partial file --------------------------------------------------------------

TEST_F(BounceTools, SteppedBounceWritesWhatRunWrites) {
  const Mix m = stereo_mix(dir_, 2, 40000);
  const fs::path whole = dir_ / "whole.wav";
  // Normalising gives the stepped bounce two passes to be cut in, and dither makes the written
  // samples depend on the generator's state. Equal bytes therefore also show that the places where
  // the slices end do not change the dither.
  bounce(m, whole, options(FileFormat::Wav, EncodeDepth::Int24, true), true);
  std::mt19937 rng(5);
  for (int round = 0; round < 3; ++round) {
    const fs::path stepped = dir_ / "stepped.wav";
    auto b = Bounce::create(m.session, stepped, 0, 40000, options(FileFormat::Wav, EncodeDepth::Int24, true),
                            BounceSource::main(), true, false);
    ASSERT_TRUE(b);
    std::optional<BounceReport> done;
    int calls = 0;
    while (!done) {
      // The number of times the callback lets the step go on. With 2 it answers false twice and
      // then true; with 0 the slice is over at the first question. The fixed seed of the generator
      // makes the same sequence of slices each run.
      int budget = std::uniform_int_distribution<int>(0, 4)(rng);
      const std::uint64_t before = b->frames();
      const bool was_measuring = b->measuring();
      auto r = b->step([&] { return budget-- <= 0; });
      ASSERT_TRUE(r) << r.error().to_string();
      done = *r;
      // At least one block each call, even with the slice already over.
      if (!done && was_measuring == b->measuring()) {
        EXPECT_GT(b->frames(), before);
      }
      ++calls;
    }
    // Guards the test itself: were the whole bounce done in a call or two, the comparison below
    // would say nothing about stepping.
    EXPECT_GT(calls, 5);
    EXPECT_EQ(testing::read_file(stepped), testing::read_file(whole));
  }
}

TEST_F(BounceTools, DroppedOrFailedBounceLeavesTargetAlone) {
  const Mix m = stereo_mix(dir_, 2, 40000);
  const fs::path target = dir_ / "keep.wav";
  testing::write_text(target, "old");
  {
    // Leaving this block destroys a bounce that was begun and not finished. Its destructor has to
    // remove the partial file, and since the target is only replaced by the final rename, the old
    // content is still there.
    auto b = Bounce::create(m.session, target, 0, 40000, options(FileFormat::Wav, EncodeDepth::Int24),
                            BounceSource::main(), false, false);
    ASSERT_TRUE(b);
    EXPECT_TRUE(fs::exists(dir_ / "keep.wav.part"));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(b->step([] { return true; }));
  }
  EXPECT_FALSE(fs::exists(dir_ / "keep.wav.part"));
  EXPECT_EQ(testing::read_text(target), "old");

  // A link planted at the partial file's name is replaced, never written through.
  const fs::path victim = dir_ / "victim";
  testing::write_text(victim, "precious");
  // The partial file of the dropped bounce must be gone by now, as a link cannot be created over
  // an existing name. Had the bounce opened this name and written through it, the victim's text
  // would be lost.
  fs::create_symlink(victim, dir_ / "keep.wav.part");
  bounce(m, target, options(FileFormat::Wav, EncodeDepth::Int16), false, false, 4800);
  EXPECT_EQ(testing::read_text(victim), "precious");
  // The bounce was asked for 4800 of the 40000 frames, so the count shows both that the old target
  // was replaced and that the range was kept.
  EXPECT_EQ(read_audio(target).frames(), 4800u);

  // A target without a final name writes through "bounce.part" inside it, and the
  // failed rename removes it.
  auto b = Bounce::create(m.session, dir_ / "..", 0, 4800, options(FileFormat::Wav, EncodeDepth::Int16),
                          BounceSource::main(), false, false);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->part(), dir_ / ".." / "bounce.part");
  // The rename fails because its destination is a directory, which a plain file cannot replace.
  EXPECT_FALSE(std::move(*b).run());
  EXPECT_FALSE(fs::exists(dir_ / ".." / "bounce.part"));
}

// The partial file's close is checked: when it fails (as on a network file system that
// writes back at close), the bounce fails with the path and the reason, the partial
// file is removed and the target keeps its old content.
TEST_F(BounceTools, FailedCloseFailsTheBounce) {
  const Mix m = stereo_mix(dir_, 2, 9600);
  const fs::path target = dir_ / "closed.wav";
  // Runs one bounce under the given faults and returns its result with the names of the system
  // calls made. The target is reset before the scope opens, because a successful attempt replaces
  // it and because these writes must not count among the calls.
  const auto attempt = [&](sys::Faults faults) {
    testing::write_text(target, "old");
    sys::FaultScope scope(faults);
    auto b = Bounce::create(m.session, target, 0, 9600, options(FileFormat::Flac, EncodeDepth::Int16),
                            BounceSource::main(), false, false);
    EXPECT_TRUE(b);
    auto r = b ? std::move(*b).run() : std::unexpected(b.error());
    return std::pair{std::move(r), scope.names()};
  };
  // A first run without faults learns the order of the calls. The second run repeats the same
  // bounce, so a position found in this list points at the same call there.
  const auto [fine, names] = attempt({});
  ASSERT_TRUE(fine) << fine.error().to_string();
  // The close of the partial file is the last one before the rename onto the target.
  const auto rename = std::find(names.begin(), names.end(), "rename");
  ASSERT_NE(rename, names.end());
  // Searching backwards from the rename finds the nearest close before it.
  const auto close = std::find(std::make_reverse_iterator(rename), names.rend(), "close");
  ASSERT_NE(close, names.rend());
  // The distance to rend() counts positions from 1. In the list open, write, close, rename the
  // close has index 2 and this gives 3.
  const auto at = static_cast<std::uint64_t>(names.rend() - close);
  const auto [failed, ignored] = attempt({.at = at, .action = sys::Faults::Action::Fail, .error = EIO});
  ASSERT_FALSE(failed);
  // The message names the target the caller asked for, not the partial file whose close failed.
  EXPECT_EQ(failed.error().to_string(), fmt::format("{}: Input/output error (os error 5)", target.string()));
  EXPECT_EQ(testing::read_text(target), "old");
  EXPECT_FALSE(fs::exists(dir_ / "closed.wav.part"));
}

TEST_F(BounceTools, KilledBounceNeverLeavesAPartialTarget) {
  const Mix m = stereo_mix(dir_, 2, 96000);
  const fs::path reference = dir_ / "reference.wav";
  bounce(m, reference, options(FileFormat::Wav, EncodeDepth::Int24));
  const auto want = testing::read_file(reference);
  const fs::path target = dir_ / "killed.wav";
  // One bounce is timed so that the kills can be spread over its length on whatever machine runs
  // the test.
  const auto start = std::chrono::steady_clock::now();
  bounce(m, dir_ / "timing.wav", options(FileFormat::Wav, EncodeDepth::Int24));
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 rng(11);
  int old_seen = 0, new_seen = 0;
  for (int round = 0; round < 100; ++round) {
    testing::write_text(target, "old");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto b = Bounce::create(m.session, target, 0, 96000, options(FileFormat::Wav, EncodeDepth::Int24),
                              BounceSource::main(), false, false);
      // _exit leaves the child without running the test program's exit handlers or flushing its
      // copies of the parent's buffers, and keeps it from going on with the rest of the test.
      _exit(b && std::move(*b).run() ? 0 : 1);
    }
    // The wait is drawn from zero to one and a half times the measured length, so kills land
    // before, during and after the write.
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, took.count() * 3 / 2)(rng)));
    // A child that has already finished stays a zombie until waitpid, so its number cannot have
    // passed to another process, and the signal then does nothing.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto got = testing::read_file(target);
    // Only two contents are allowed: the whole new file or the whole old one. Anything else would
    // mean that the target was visible while half written.
    if (got == want) ++new_seen;
    else {
      EXPECT_EQ(std::string(got.begin(), got.end()), "old") << round;
      ++old_seen;
    }
    // A killed process runs no destructor, so its partial file may remain. It is removed to start
    // each round alike; removing a missing file is no error.
    fs::remove(dir_ / "killed.wav.part");
  }
  // At least one kill must have come before the rename, or the rounds would have tested nothing
  // but finished bounces.
  EXPECT_GT(old_seen, 0);
}

TEST_F(BounceTools, FullDiskFailsAndKeepsTheTarget) {
  const fs::path mnt = dir_ / "small";
  fs::create_directories(mnt);
  // Mounting needs privileges that an ordinary test run lacks, so the test is skipped there.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Unmounts however the test ends, a failed ASSERT included. It is declared before the bounce, so
  // it is destroyed after it, when the bounce has dropped its partial file; the lazy detach works
  // even if something still holds the mount.
  struct Unmount {
    fs::path p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt};
  // Eight seconds come to about 3 MB, more than the 2 MiB the file system holds, so the space runs
  // out during the writing.
  const Mix m = stereo_mix(dir_, 1, kRate * 8);  // 384 kB of float stereo per second
  const fs::path target = mnt / "full.wav";
  testing::write_text(target, "old");
  auto b = Bounce::create(m.session, target, 0, kRate * 8, options(FileFormat::Wav, EncodeDepth::Float32),
                          BounceSource::main(), false, false);
  ASSERT_TRUE(b);
  auto r = std::move(*b).run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            fmt::format("{}: audio write failed: No space left on device (os error 28)", target.string()));
  EXPECT_EQ(testing::read_text(target), "old");
  EXPECT_FALSE(fs::exists(mnt / "full.wav.part"));
}

// --- plain cases -------------------------------------------------------------------

TEST(Bounce, SilenceNormalisedKeepsUnityGain) {
  const fs::path dir = testing::scratch_dir("bounce_plain");
  auto s = std::make_shared<session::Session>(session::Session::make("Mix", kRate));
  // The session has no tracks, so the measured peak is 0 and dividing by it would give no usable
  // gain; the gain must stay at one. The loop stops as soon as measuring is over, so the gain is
  // read before run() does the writing.
  auto b = Bounce::create(s, dir / "silence.wav", 0, 4800, options(FileFormat::Wav, EncodeDepth::Int16),
                          BounceSource::main(), true, false);
  ASSERT_TRUE(b);
  while (b->measuring()) ASSERT_TRUE(b->step([] { return true; }));
  EXPECT_EQ(b->gain(), 1.0f);
  auto r = std::move(*b).run();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->peak_db, -144.0f);
}

TEST(Bounce, FourHourLimit) {
  const fs::path dir = testing::scratch_dir("bounce_limit");
  auto s = std::make_shared<session::Session>(session::Session::make("Mix", kRate));
  // 14400 seconds at 48000 Hz are 691200000 frames. Both ranges start at 10, which shows that the
  // limit is on the length and not on the end: exactly four hours pass, one frame more is refused.
  // The accepted bounce is created but not run.
  const std::int64_t four_hours = std::int64_t{kRate} * 14400;
  auto ok = Bounce::create(s, dir / "long.wav", 10, 10 + four_hours, EncodeOptions{}, BounceSource::main(), false, false);
  EXPECT_TRUE(ok);
  auto refused = Bounce::create(s, dir / "long.wav", 10, 11 + four_hours, EncodeOptions{}, BounceSource::main(), false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "bad parameters for `file.bounce_mix`: bounces are limited to 4 hours");
}

TEST(Bounce, FillSkipsNothingButScalesAndFolds) {
  std::vector<std::vector<float>> out;
  const std::vector<std::vector<float>> block{{1.0f, NAN, -2.0f}, {0.5f, INFINITY, 0.25f}};
  // Takes the first 2 of the 3 frames and doubles them, so 1.0 becomes 2.0. The same `out` goes
  // through all the calls below, so each must resize it to its own channels and frames rather than
  // append.
  fill(out, block, 2, std::nullopt, 2.0f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0][0], 2.0f);
  EXPECT_EQ(out[1].size(), 2u);
  // A stereo block asked to fold stays as it is.
  fill(out, block, 3, mixer::ChannelFormat(mixer::ChannelFormat::Kind::Stereo), 1.0f);
  EXPECT_EQ(out[1][2], 0.25f);
  // Zero frames empty the channels but keep both of them.
  fill(out, block, 0, std::nullopt, 1.0f);
  EXPECT_TRUE(out[0].empty() && out[1].empty());
  // Six channels folded from 5.1 become two.
  const std::vector<std::vector<float>> six(6, std::vector<float>(4, 0.5f));
  fill(out, six, 4, mixer::ChannelFormat(mixer::ChannelFormat::Kind::Surround51), 1.0f);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].size(), 4u);
}

TEST(Bounce, PeakDb) {
  // -144 dB is the floor: silence, a value that is not a number, and 1e-20, which would be -400
  // dB, all end there. Infinity becomes the largest finite float, so the result can always be
  // compared and printed.
  EXPECT_EQ(peak_to_db(0.0f), -144.0f);
  EXPECT_EQ(peak_to_db(NAN), -144.0f);
  EXPECT_EQ(peak_to_db(INFINITY), std::numeric_limits<float>::max());
  EXPECT_NEAR(peak_to_db(0.5f), -6.0206f, 1e-4);
  EXPECT_EQ(peak_to_db(1e-20f), -144.0f);
}

TEST(Bounce, BoundedToTrack) {
  session::Session s = session::Session::make("B", kRate);
  const ids::TrackId t = *s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Mono);
  struct Case {
    std::int64_t start, end;
    Range want;
  };
  // A track without clips ends at 0, and one second is allowed after the end, so its bounds are 0
  // to 48000. The first range is cut at both sides, the second lies inside and stays, and the
  // third lies wholly beyond and collapses to an empty range at 48000.
  for (const Case& c : {Case{-100, 1'000'000, {0, kRate}}, Case{10, 20, {10, 20}}, Case{60000, 70000, {kRate, kRate}}})
    EXPECT_EQ(bounded_to_track(s, t, c.start, c.end), c.want) << c.start;
  // An unknown track gives no bounds, so the range comes back as it was, negative start included.
  EXPECT_EQ(bounded_to_track(s, ids::TrackId(999), -5, 3), (Range{-5, 3}));
  clip::Clip c = clip::Clip::midi(ids::ClipId(*ids::allocate(s.next_id)), "m", 1000, 500, {});
  s.tracks[*s.track_index(t)].mut().active_mut()->clips.push_back(c);
  // The clip ends at 1000 + 500 = 1500, and with the second after it the range ends at 49500. The
  // largest possible end must be cut down without overflowing.
  EXPECT_EQ(bounded_to_track(s, t, 0, INT64_MAX), (Range{0, 1500 + kRate}));
}

TEST_F(BounceTools, StemsEqualTheirTracks) {
  Mix m = stereo_mix(dir_, 3, 9600);
  // Two tracks whose names sanitise alike, one muted and one inactive track, and a MIDI
  // track that is not muted: four stems.
  add_track(m, dir_, mixer::ChannelFormat::Kind::Stereo, noise(2, 9600, 50, 0.2f), "T/0");
  add_track(m, dir_, mixer::ChannelFormat::Kind::Stereo, noise(2, 9600, 51, 0.2f), "Muted");
  m.session->tracks[*m.session->track_index(m.tracks.back())].mut().mixer.mute = true;
  add_track(m, dir_, mixer::ChannelFormat::Kind::Stereo, noise(2, 9600, 52, 0.2f), "Off");
  m.session->tracks[*m.session->track_index(m.tracks.back())].mut().inactive = true;
  m.session->tracks[*m.session->track_index(m.tracks[1])].mut().mixer.solo = true;  // cleared in each stem
  (void)m.session->add_track(track::TrackKind::Aux, mixer::ChannelFormat::Kind::Stereo, "Aux");
  Engine engine(*m.session, {});
  const fs::path stems = dir_ / "stems" / "deep";
  auto written = bounce_stems_with(engine, stems, 0, 9600, options(FileFormat::Wav, EncodeDepth::Float32), false);
  ASSERT_TRUE(written) << written.error().to_string();
  // Stems follow the order of the tracks. The muted, the inactive and the aux track get none, and
  // the slash in "T/0" becomes an underscore. The nested folder did not exist before the call.
  const std::vector<std::string> want{(stems / "Mix - T0.wav").string(), (stems / "Mix - T1.wav").string(),
                                      (stems / "Mix - T2.wav").string(), (stems / "Mix - T_0.wav").string()};
  EXPECT_EQ(*written, want);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_LT(max_diff(read_audio(want[i]), read_audio(m.files[i])), 1e-7) << i;

  // Stems whose names coincide are numbered within the run.
  session::Session same = *m.session;
  same.tracks[*same.track_index(m.tracks[3])].mut().name = "T_0";
  same.tracks[*same.track_index(m.tracks[0])].mut().name = "T?0";
  Engine again(same, {});
  auto numbered = bounce_stems_with(again, dir_ / "numbered", 0, 9600, options(FileFormat::Flac, EncodeDepth::Int16), false);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->front(), (dir_ / "numbered" / "Mix - T_0.flac").string());
  EXPECT_EQ(numbered->back(), (dir_ / "numbered" / "Mix - T_0-2.flac").string());
  // The two tracks play different noise, so equal files would mean that one stem had overwritten
  // or repeated the other.
  EXPECT_NE(testing::read_file(numbered->front()), testing::read_file(numbered->back()));

  auto refused = bounce_stems_with(engine, dir_ / "x", 0, std::int64_t{kRate} * 14400 + 1, EncodeOptions{}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "bad parameters for `file.bounce_stems`: bounces are limited to 4 hours");
}

// A file past 4 GiB turns into RF64 and reads back whole.
TEST_F(BounceTools, Rf64PastFourGibLong) {
  // Writes more than 4 GiB to disk, so it runs only when asked for.
  if (std::getenv("ZADOZIV_LONG_TESTS") == nullptr) GTEST_SKIP() << "set ZADOZIV_LONG_TESTS=1";
  const Mix m = stereo_mix(dir_, 1, kRate);
  // The clip loops nothing: the mix is the clip and then silence, 2^29 + 1000 frames of
  // float stereo (over 4 GiB).
  const std::int64_t frames = (std::int64_t{1} << 29) + 1000;
  const fs::path path = dir_ / "big.wav";
  const BounceReport r = bounce(m, path, options(FileFormat::Wav, EncodeDepth::Float32), false, false, frames);
  EXPECT_GT(r.bytes, std::uint64_t{1} << 32);
  const auto probe = run("ffprobe -v error -show_entries stream=duration_ts:format=format_name -of default=nw=1 " +
                         shell_quote(path.string()));
  EXPECT_NE(probe.out.find(fmt::format("duration_ts={}", frames)), std::string::npos) << probe.out;
  const auto head = run("head -c 4 " + shell_quote(path.string()));
  EXPECT_EQ(head.out, "RF64");
  fs::remove(path);
}

}  // namespace
}  // namespace zadoziv::io
