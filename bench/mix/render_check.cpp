// render_check: renders the equalisers, the compressor, the channel strip and the 64-track
// offline mixdown into raw 32-bit float files, so that the output of a faster build can
// be set beside the output of an earlier one; compares two such folders; and writes the
// mixdown as a session file over one source file, for render_range to open.
//
//   render_check write DIR [MIX_SECONDS]      (MIX_SECONDS 0 leaves the mixdown out)
//   render_check compare OLD_DIR NEW_DIR [TOLERANCE]
//   render_check session OUT.json SOURCE.wav SOURCE_FRAMES FRAMES
//
// Each processor case runs one setting over a test signal (noise, a swell from -80 to
// +6 dB, tones, silence after noise, bursts of NaN and infinities) in a pattern of block
// sizes, with parameter changes and resets between blocks; NAME.f32 holds the output
// channels one after another, NAME_reduction.f32 the gain reduction in dB reported after
// each block.
// `compare` prints each case's largest absolute difference and fails when it exceeds the
// tolerance (default 1e-5) times the larger of 1 and the case's loudest finite value (the
// gain reductions in dB and the cases driven far past full scale are judged relative to
// their size); a NaN on one side only counts as an infinite difference.

#include "mixdown.hpp"

#include "dsp/plugins/dynamics.hpp"
#include "dsp/plugins/eq.hpp"
#include "dsp/plugins/strip.hpp"
#include "mix/offline.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {
using namespace zadoziv;
namespace fs = std::filesystem;

// A case of FRAMES samples lasts ten seconds. That makes 469 blocks with STEADY (468 full ones and
// a last one of 768 samples) and 2231 with RAGGED, so the block numbers in the events below are
// all reached.
constexpr float RATE = 48000.0f;
constexpr std::size_t FRAMES = 10 * 48000;

using Channels = std::vector<std::vector<float>>;

// --- Test signals --------------------------------------------------------------

std::vector<float> white(std::size_t n, float amp, unsigned seed) {
  // A fixed seed repeats the signal from run to run. The standard fixes the engine's sequence but
  // not how the distribution maps it, so the two folders should come from the same standard
  // library.
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-amp, amp);
  std::vector<float> v(n);
  for (auto& x : v) x = u(g);
  return v;
}

// Noise under a level that rises from -80 to +6 dB and falls back every 2 seconds.
std::vector<float> swell(std::size_t n, unsigned seed, float scale = 1.0f) {
  auto v = white(n, 1.0f, seed);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = std::fmod(static_cast<double>(i) / RATE, 2.0);
    // The level is a triangle over t: -80 dB at 0 s, -37 dB at 0.5 s, +6 dB at 1 s and -37 dB
    // again at 1.5 s.
    const double db = -80.0 + 86.0 * (t < 1.0 ? t : 2.0 - t);
    v[i] *= scale * static_cast<float>(std::pow(10.0, db / 20.0));
  }
  return v;
}

std::vector<float> tones(std::size_t n, double phase) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / RATE;
    // Only the 50 Hz and 15 kHz parts move with `phase`; the 1 kHz part is the same for every
    // call. The sum stays within 0.6.
    v[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 50 * t + phase) +
                              0.2 * std::sin(2 * std::numbers::pi * 1000 * t) +
                              0.1 * std::sin(2 * std::numbers::pi * 15000 * t + 2 * phase));
  }
  return v;
}

// Half a second of noise, then silence long enough for every filter state to decay
// below the smallest normal float, then noise again.
std::vector<float> tail(std::size_t n, unsigned seed) {
  auto v = white(n, 0.5f, seed);
  // Needs n of at least 24000, or the start of the fill lies past the end. With FRAMES samples the
  // silence runs from 0.5 s to 5.5 s.
  std::fill(v.begin() + 24000, v.begin() + std::min<std::size_t>(n, 24000 + 5 * 48000), 0.0f);
  return v;
}

// Noise with NaN, infinities and huge values here and there.
std::vector<float> bursts(std::size_t n, unsigned seed) {
  auto v = white(n, 0.5f, seed);
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 1e30f, -3e38f};
  // Every third burst puts two odd values side by side: NaN then infinity at samples 1000 and
  // 1001, a lone infinity at 8919, a lone negative infinity at 16838, then 1e30 and -3e38 at 24757
  // and 24758.
  for (std::size_t i = 1000, k = 0; i < n; i += 7919, ++k) {
    v[i] = odd[k % 5];
    if (k % 3 == 0 && i + 1 < n) v[i + 1] = odd[(k + 1) % 5];
  }
  return v;
}

// --- Cases ---------------------------------------------------------------------

struct Event {
  // Counted in blocks from 0, not in samples, so the same number falls at different times in
  // different patterns: block 100 starts at sample 102400 with STEADY but at 21057 with RAGGED.
  std::size_t block;          // before this block
  std::string id;             // empty: reset()
  float value = 0.0f;
};

// Render needs at least one input channel, all of equal length, and block sizes above zero, since
// a zero size would not move it forward.
struct Case {
  // Becomes the output file name and the key by which compare pairs two runs. It must be unique,
  // or a later case overwrites an earlier one, and renaming a case makes it show as missing
  // against older folders.
  std::string name;
  // A factory rather than an instance, so each render starts from a fresh plug-in with no state
  // from another case.
  std::function<std::unique_ptr<dsp::Plugin>()> make;
  std::vector<std::pair<std::string, float>> settings;
  Channels input;
  std::vector<std::size_t> blocks;  // sizes, cycled
  std::vector<Event> events;
};

const std::vector<std::size_t> STEADY = {1024};
// One cycle is 8 blocks and 1721 samples, which moves the block edges to ever new places in the
// signal.
const std::vector<std::size_t> RAGGED = {1, 7, 64, 333, 1024, 31, 256, 5};

std::unique_ptr<dsp::Plugin> eq7() { return std::make_unique<dsp::plugins::eq::Eq>(dsp::plugins::eq::Eq::seven_band()); }
std::unique_ptr<dsp::Plugin> eq1() { return std::make_unique<dsp::plugins::eq::Eq>(dsp::plugins::eq::Eq::one_band()); }
std::unique_ptr<dsp::Plugin> comp() { return std::make_unique<dsp::dynamics::Compressor>(); }
std::unique_ptr<dsp::Plugin> strip() { return std::make_unique<dsp::strip::ChannelStrip>(); }

Channels stereo(std::vector<float> a, std::vector<float> b) { return {std::move(a), std::move(b)}; }

std::vector<Case> cases() {
  // The same four gains as the "eq_7band" insert of the mixdown, so a difference in mixdown.f32
  // can be traced to the equaliser alone with eq7_mix.
  const std::vector<std::pair<std::string, float>> mix_eq = {
      {"low_shelf_gain", 3}, {"low_mid_gain", -2}, {"mid_gain", 2}, {"high_shelf_gain", -3}};
  const std::vector<std::pair<std::string, float>> all_eq = {
      {"input_gain", 2},        {"hpf_on", 1},          {"hpf_freq", 40},        {"hpf_slope", 3},
      {"low_shelf_freq", 120},  {"low_shelf_gain", 4},  {"low_shelf_q", 0.8f},   {"low_mid_freq", 300},
      {"low_mid_gain", -6},     {"low_mid_q", 2},       {"mid_freq", 1200},      {"mid_gain", 3},
      {"mid_q", 0.7f},          {"high_mid_freq", 5000}, {"high_mid_gain", -4}, {"high_mid_q", 3},
      {"high_shelf_freq", 9000}, {"high_shelf_gain", 5}, {"high_shelf_q", 0.707f}, {"lpf_on", 1},
      {"lpf_freq", 16000},      {"lpf_slope", 2},       {"output_gain", -1.5f}};
  const std::vector<std::pair<std::string, float>> mix_comp = {{"threshold", -20}, {"ratio", 4}};

  std::vector<Case> c;
  c.push_back({"eq7_mix", eq7, mix_eq, stereo(white(FRAMES, 0.25f, 1), white(FRAMES, 0.25f, 2)), STEADY, {}});
  c.push_back({"eq7_all", eq7, all_eq,
               stereo(tones(FRAMES, 0.0), white(FRAMES, 0.5f, 3)), RAGGED, {}});
  // The changes up to block 90 land while the first channel still carries noise. Those from block
  // 200 (sample 43025) to block 700 (sample 150132) land in its silence, while the tones go on in
  // the second channel.
  c.push_back({"eq7_glide", eq7, mix_eq, stereo(tail(FRAMES, 4), tones(FRAMES, 1.0)), RAGGED,
               {{40, "hpf_on", 1},
                {40, "hpf_freq", 400},
                {40, "mid_freq", 3000},
                {41, "output_gain", -6},
                {80, "lpf_on", 1},
                {80, "lpf_freq", 5000},
                {80, "lpf_slope", 3},
                {90, "high_mid_gain", 5},
                {200, "input_gain", 12},
                {300, "hpf_on", 0},
                {300, "mid_gain", 0},
                {400, "lpf_slope", 0},
                {700, "low_shelf_gain", 0},
                {700, "low_mid_gain", 0},
                {700, "high_shelf_gain", 0},
                {700, "high_mid_gain", 0}}});
  c.push_back({"eq7_mono_tail", eq7,
               {{"hpf_on", 1}, {"hpf_freq", 10}, {"hpf_slope", 3}, {"low_shelf_freq", 20}, {"low_shelf_gain", 12}},
               {tail(FRAMES, 5)}, STEADY, {}});
  // The clean channel sits between two with bursts, so bad values leaking from one channel into
  // another would show in it. The reset comes at sample 107107, with more bursts after it.
  c.push_back({"eq7_three_bursts", eq7, mix_eq, {bursts(FRAMES, 6), white(FRAMES, 0.5f, 7), bursts(FRAMES, 8)}, RAGGED,
               {{500, "", 0}}});
  c.push_back({"eq7_flat", eq7, {}, stereo(bursts(FRAMES, 9), white(FRAMES, 0.5f, 10)), RAGGED,
               {{100, "output_gain", -3}}});
  // Seven cases, eq1_type0 to eq1_type6, each a quarter as long as the others.
  for (int type = 0; type <= 6; ++type)
    c.push_back({fmt::format("eq1_type{}", type), eq1,
                 {{"type", static_cast<float>(type)}, {"freq", 2000}, {"gain", 6}, {"q", 2}, {"output_gain", 1}},
                 stereo(white(FRAMES / 4, 0.5f, 11), tones(FRAMES / 4, 0.5)), RAGGED, {}});

  c.push_back({"comp_mix", comp, mix_comp, stereo(swell(FRAMES, 12), swell(FRAMES, 13)), STEADY, {}});
  c.push_back({"comp_noise", comp, mix_comp, stereo(white(FRAMES, 0.25f, 1), white(FRAMES, 0.25f, 2)), STEADY, {}});
  c.push_back({"comp_knee", comp, {{"knee", 12}, {"attack", 0.01f}, {"release", 5}, {"makeup", 6}},
               stereo(swell(FRAMES, 14), tones(FRAMES, 0.2)), RAGGED, {}});
  c.push_back({"comp_hard_knee", comp, {{"knee", 0}, {"threshold", -40}, {"ratio", 20}},
               {swell(FRAMES, 15)}, STEADY, {}});
  c.push_back({"comp_limiter", comp, {{"limiter", 1}, {"threshold", -10}, {"attack", 1}},
               stereo(swell(FRAMES, 16), swell(FRAMES, 17)), RAGGED, {}});
  c.push_back({"comp_sidechain", comp, {{"sc_hpf_on", 1}, {"sc_hpf_freq", 300}},
               stereo(tones(FRAMES, 0.1), swell(FRAMES, 18)), STEADY, {}});
  // The lookahead goes 5, 0, 3, 0, 10, so it is switched off and on again while audio runs, and
  // the reset follows the largest setting.
  c.push_back({"comp_lookahead", comp, {{"lookahead", 5}, {"mix", 50}},
               stereo(swell(FRAMES, 19), white(FRAMES, 0.5f, 20)), RAGGED,
               {{30, "lookahead", 0},
                {60, "lookahead", 3},
                {60, "makeup", 12},
                {90, "mix", 100},
                {120, "lookahead", 0},
                {150, "lookahead", 10},
                {200, "", 0}}});
  c.push_back({"comp_bursts", comp, mix_comp, {bursts(FRAMES, 21), swell(FRAMES, 22), bursts(FRAMES, 23)}, RAGGED,
               {{300, "", 0}}});
  // The scales add 80 dB and take away 140 dB, so the first channel swells from 0 to +86 dB and
  // the second from -220 to -134 dB. Both land in one file, where compare judges them by the loud
  // channel's peak.
  c.push_back({"comp_extremes", comp, {{"threshold", -60}, {"ratio", 100}, {"knee", 24}},
               stereo(swell(FRAMES, 24, 1e4f), swell(FRAMES, 25, 1e-7f)), STEADY, {}});
  c.push_back({"comp_changes", comp, mix_comp, stereo(swell(FRAMES, 26), swell(FRAMES, 27)), RAGGED,
               {{50, "threshold", -40},
                {50, "attack", 0.5f},
                {100, "ratio", 1},
                {150, "ratio", 8},
                {150, "release", 1000},
                {250, "knee", 0},
                {300, "limiter", 1},
                {400, "mix", 0},
                {450, "mix", 70},
                {500, "sc_hpf_on", 1}}});

  c.push_back({"strip", strip,
               {{"comp_on", 1}, {"comp_threshold", -30}, {"hpf_on", 1}, {"mid_gain", 4}, {"high_gain", -2},
                {"gate_on", 1}},
               stereo(swell(FRAMES, 28), tail(FRAMES, 29)), RAGGED, {{100, "comp_makeup", 6}}});
  return c;
}

struct Rendered {
  std::vector<float> audio;      // the channels one after another
  std::vector<float> reduction;  // the gain reduction reported after each block
};

// Runs one case from start to end. Settings are applied before prepare and events after it, so
// both ways of changing a parameter are covered.
Rendered render(const Case& k) {
  auto p = k.make();
  for (const auto& [id, v] : k.settings) p->set_param(id, v);
  const auto nch = static_cast<std::uint32_t>(k.input.size());
  // 1024 is also the largest size in STEADY and RAGGED; change them together.
  p->prepare(RATE, 1024, nch);
  // The plug-in works in place on this copy, which holds the output once the loop ends.
  Channels d = k.input;
  const std::size_t n = d[0].size();
  std::vector<std::span<float>> b(nch);
  std::vector<float> gr;
  std::size_t block = 0;
  for (std::size_t pos = 0; pos < n; ++block) {
    // Events of the same block are applied in list order, before its samples are processed.
    for (const auto& e : k.events)
      if (e.block == block) {
        if (e.id.empty()) p->reset();
        else p->set_param(e.id, e.value);
      }
    // The last block is cut to what is left: 102 samples instead of 256 at the end of a RAGGED
    // case of FRAMES samples.
    const std::size_t len = std::min(k.blocks[block % k.blocks.size()], n - pos);
    for (std::size_t c = 0; c < nch; ++c) b[c] = std::span<float>(d[c].data() + pos, len);
    p->process(b, static_cast<std::uint32_t>(len));
    // One value per block, so the reduction file's length depends on the block pattern, not on the
    // sample count alone.
    gr.push_back(p->gain_reduction_db());
    pos += len;
  }
  Rendered out{{}, std::move(gr)};
  for (const auto& ch : d) out.audio.insert(out.audio.end(), ch.begin(), ch.end());
  return out;
}

// The blocks are gathered per channel first, because the file wants whole channels in a row. Both
// copies are in memory at the end: 300 seconds take 57.6 MB per channel in each.
std::vector<float> mixdown(std::int64_t seconds) {
  const session::Session s = bench_mix::pool_session(seconds, 30);
  mix::RangeRender render(s, mix::MainTarget{}, 0, seconds * bench_mix::RATE, 1024);
  Channels out(render.channels());
  while (const auto block = render.next_block(s))
    for (std::uint32_t c = 0; c < block->channels; ++c)
      out[c].insert(out[c].end(), block->buffers[c].begin(), block->buffers[c].begin() + block->frames);
  std::vector<float> all;
  for (const auto& ch : out) all.insert(all.end(), ch.begin(), ch.end());
  return all;
}

// Writes the floats in the machine's own byte order with no header, so a file says nothing of its
// rate or channel count.
void save(const fs::path& p, const std::vector<float>& v) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::vector<float> load(const fs::path& p) {
  // Opening at the end makes tellg give the file size; the seek below goes back before reading.
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::vector<float> v(static_cast<std::size_t>(f.tellg()) / sizeof(float));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
  return v;
}

// Files of the same name are replaced, but others already in the folder stay, and compare would
// still pick them up.
int write(const fs::path& dir, std::int64_t mix_seconds) {
  fs::create_directories(dir);
  for (const auto& k : cases()) {
    const auto r = render(k);
    save(dir / (k.name + ".f32"), r.audio);
    save(dir / (k.name + "_reduction.f32"), r.reduction);
  }
  if (mix_seconds > 0) save(dir / "mixdown.f32", mixdown(mix_seconds));
  return 0;
}

// The old folder decides what is checked: a file found only in the new one is not reported. A
// missing file or a different length fails the run, but the remaining files are still compared.
int compare(const fs::path& old_dir, const fs::path& new_dir, double tolerance) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(old_dir))
    if (e.path().extension() == ".f32") files.push_back(e.path().filename());
  // Directory order is unspecified; sorting keeps the report in the same order each time.
  std::sort(files.begin(), files.end());
  double worst = 0.0;
  std::string worst_name;
  bool ok = true;
  for (const auto& f : files) {
    const auto a = load(old_dir / f);
    if (!fs::exists(new_dir / f)) {
      fmt::print("{:<26} missing\n", f.stem().string());
      ok = false;
      continue;
    }
    const auto b = load(new_dir / f);
    if (a.size() != b.size()) {
      fmt::print("{:<26} {} values against {}\n", f.stem().string(), a.size(), b.size());
      ok = false;
      continue;
    }
    double diff = 0.0, peak = 0.0;
    std::size_t at = 0, exact = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const bool na = std::isnan(a[i]), nb = std::isnan(b[i]);
      double d = 0.0;
      // NaN on both sides leaves d at 0 and counts as identical. Equal infinities must skip the
      // subtraction, which would turn them into NaN.
      if (na != nb) d = std::numeric_limits<double>::infinity();
      else if (!na && a[i] != b[i]) d = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
      // Taken from the old output only. A peak of 20 with the default tolerance allows a
      // difference of 2e-4.
      if (!na && std::isfinite(a[i])) peak = std::max(peak, std::fabs(static_cast<double>(a[i])));
      if (d == 0.0) ++exact;
      // The strict comparison keeps the first place of the largest difference. The index runs
      // across channels: 480123 in a ten-second stereo case is sample 123 of the second channel.
      if (d > diff || std::isnan(d)) {
        diff = std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
        at = i;
      }
    }
    // Above full scale the tolerance scales with the loudest value.
    const double scaled = diff / std::max(1.0, peak);
    fmt::print("{:<26} {:>10} values  largest difference {:.3g} (at {}, peak {:.3g}, scaled {:.3g})  {:.4f} % identical\n",
               f.stem().string(), a.size(), diff, at, peak, scaled,
               100.0 * static_cast<double>(exact) / static_cast<double>(a.size()));
    if (scaled > worst) {
      worst = scaled;
      worst_name = f.stem().string();
    }
    // Negated so that a NaN tolerance fails too.
    if (!(scaled <= tolerance)) ok = false;
  }
  // The worst figure covers only files that were compared, so a small value can stand beside
  // FAILED when a file is missing.
  fmt::print("largest scaled difference {:.3g} ({}), tolerance {:.3g}: {}\n", worst, worst_name, tolerance,
             ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

// The source file is not opened here, so `source_frames` must be its true length. It must also be
// above zero, because add_tracks steps along the timeline by it.
int write_session(const fs::path& out, const std::string& source, std::int64_t source_frames, std::int64_t frames) {
  const auto s = bench_mix::file_session(source, source_frames, frames);
  std::ofstream f(out, std::ios::binary);
  f << s.to_json();
  return f ? 0 : 1;
}

}  // namespace

// Exits with 0 on success, 1 when a command fails or a comparison finds too large a difference,
// and 2 when the arguments match no command. A number that cannot be parsed throws and so gives 1,
// not the usage text.
int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() >= 2 && a[0] == "write") return write(a[1], a.size() > 2 ? std::stoll(a[2]) : 300);
    if (a.size() >= 3 && a[0] == "compare") return compare(a[1], a[2], a.size() > 3 ? std::stod(a[3]) : 1e-5);
    if (a.size() == 5 && a[0] == "session") return write_session(a[1], a[2], std::stoll(a[3]), std::stoll(a[4]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render_check: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: render_check write DIR [MIX_SECONDS] | compare OLD_DIR NEW_DIR [TOLERANCE] | "
               "session OUT.json SOURCE.wav SOURCE_FRAMES FRAMES\n");
  return 2;
}
