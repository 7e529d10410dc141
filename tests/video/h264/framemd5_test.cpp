// Decoded pictures against ffmpeg: intra-only CAVLC streams that x264 encodes with many
// settings must give the same per-picture MD5 sums as `ffmpeg -f framemd5`; the slices
// of CAVLC streams with P and B pictures must be read to their stop bits; damaged
// streams must decode again from the next IDR picture. Streams and ffmpeg's sums are
// cached in the fixture folder; ZADOZIV_LONG_TESTS=1 adds the full list.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "access_units.hpp"
#include "framemd5.hpp"
#include "support/md5.hpp"
#include "support/support.hpp"
#include "video/h264/coverage.hpp"
#include "syntax_writer.hpp"
#include "video/bitstream/nal.hpp"

namespace fs = std::filesystem;
using zadoziv::testing::run;
using zadoziv::testing::shell_quote;
using namespace zadoziv::h264;
using namespace zadoziv::h264::testing;

namespace {

bool long_tests() {
  const char* v = std::getenv("ZADOZIV_LONG_TESTS");
  return v && std::string(v) == "1";
}

struct Stream {
  std::string name;
  std::string source;  // "plain", "noisy", "mixed" or "fast" (scrolling)
  std::string size;
  int frames = 3;
  std::string args;  // x264 options
  bool long_only = false;
};

constexpr const char* kIntra = "--keyint 1 --no-cabac ";

std::vector<Stream> intra_streams() {
  std::vector<Stream> s = {
      {"baseline", "noisy", "96x64", 3, "--profile baseline"},
      {"main", "noisy", "96x64", 3, "--profile main"},
      {"high", "plain", "96x64", 3, ""},
      {"high_noisy", "noisy", "96x64", 3, ""},
      {"dct8_jvt", "noisy", "96x64", 3, "--8x8dct --cqm jvt"},
      {"cqmfile", "noisy", "96x64", 3, "--8x8dct --cqmfile @CQM@"},
      {"constrained", "noisy", "96x64", 3, "--constrained-intra"},
      {"slices4", "noisy", "96x64", 3, "--slices 4"},
      {"slice_max_size", "noisy", "96x64", 3, "--slice-max-size 300"},
      {"slice_max_mbs", "noisy", "96x64", 3, "--slice-max-mbs 5"},
      {"no_deblock", "noisy", "96x64", 3, "--no-deblock"},
      {"deblock_low", "noisy", "96x64", 3, "--deblock -6:-6"},
      {"deblock_high", "noisy", "96x64", 3, "--deblock 6:6"},
      {"deblock_mixed", "noisy", "96x64", 3, "--deblock -3:4"},
      {"chroma_qp_plus", "noisy", "96x64", 3, "--chroma-qp-offset 12"},
      {"chroma_qp_minus", "noisy", "96x64", 3, "--chroma-qp-offset -12"},
      {"aq3", "noisy", "96x64", 3, "--aq-mode 3"},
      {"pcm", "noisy", "64x48", 2, "--qp 1 --no-psy --subme 9"},
      {"pcm_mixed", "mixed", "96x64", 2, "--qp 1 --no-psy --subme 9"},
      {"size_2x2", "noisy", "2x2", 3, ""},
      {"size_18x6", "noisy", "18x6", 3, ""},
      {"size_34x1090", "noisy", "34x1090", 1, ""},
      {"size_4096x16", "noisy", "4096x16", 1, ""},
      {"size_1922x1082", "noisy", "1922x1082", 1, ""},
      {"size_8190x8190", "noisy", "8190x8190", 1, "--preset veryfast", true},
  };
  for (int qp : {1, 12, 26, 40, 51}) s.push_back({"qp" + std::to_string(qp), "noisy", "64x48", 2, "--qp " + std::to_string(qp)});
  for (int qp = 2; qp <= 50; ++qp) {
    if (qp != 12 && qp != 26 && qp != 40) s.push_back({"qp" + std::to_string(qp), "noisy", "64x48", 2, "--qp " + std::to_string(qp), true});
  }
  s.push_back({"high_long", "noisy", "352x288", 10, "", true});
  s.push_back({"slices_long", "plain", "352x288", 10, "--slices 7 --deblock -2:2 --8x8dct", true});
  for (Stream& x : s) x.args = kIntra + x.args;
  return s;
}

// CAVLC streams with P and B pictures.
std::vector<Stream> inter_streams() {
  return {
      {"p_only", "noisy", "96x64", 12, "--no-cabac --bframes 0 --keyint 6"},
      {"pyramid", "noisy", "96x64", 12, "--no-cabac --bframes 3 --b-pyramid normal --ref 4 --keyint 6"},
      {"weightp", "noisy", "96x64", 12, "--no-cabac --weightp 2 --ref 3 --keyint 6"},
      {"partitions", "noisy", "96x64", 12, "--no-cabac --partitions all --8x8dct --bframes 2 --keyint 6"},
      {"temporal", "noisy", "96x64", 12, "--no-cabac --bframes 3 --direct temporal --weightb --keyint 6"},
      {"spatial_refs", "noisy", "96x64", 12, "--no-cabac --bframes 3 --direct spatial --ref 16 --keyint 6"},
      {"slices", "noisy", "96x64", 12, "--no-cabac --slices 3 --bframes 2 --keyint 6"},
      {"baseline", "noisy", "96x64", 12, "--profile baseline --ref 5 --keyint 6"},
  };
}

// More CAVLC inter configurations, compared with ffmpeg picture by picture: B picture
// counts and pyramids, reference counts, weighted prediction, direct modes, partitions
// and motion search, quantisation options, slicing, refresh and GOP forms, sizes from
// 16x16 up with odd ones, fast motion reaching outside tiny pictures, and long streams
// in which frame_num and the order count wrap.
std::vector<Stream> inter_variety() {
  std::vector<Stream> s = {
      {"b16_none", "noisy", "64x48", 40, "--bframes 16 --b-pyramid none --b-adapt 0"},
      {"b5_strict", "noisy", "64x48", 40, "--bframes 5 --b-pyramid strict --b-adapt 2 --ref 6"},
      {"b_adapt1", "noisy", "64x48", 30, "--bframes 4 --b-adapt 1 --ref 2"},
      {"mixed_refs", "noisy", "64x48", 30, "--ref 16 --mixed-refs --bframes 3 --weightb"},
      {"weightp1", "noisy", "64x48", 30, "--weightp 1 --ref 4"},
      {"direct_auto", "noisy", "64x48", 30, "--direct auto --bframes 4 --weightb --ref 3"},
      {"temporal_8x8", "noisy", "64x48", 30, "--direct temporal --bframes 2 --partitions all --8x8dct"},
      {"tesa", "noisy", "64x48", 20, "--me tesa --merange 64 --subme 11 --partitions all --8x8dct --trellis 2 --bframes 3"},
      {"dia_none", "noisy", "64x48", 20, "--me dia --subme 0 --partitions none --bframes 1"},
      {"cqm_jvt", "noisy", "64x48", 20, "--8x8dct --cqm jvt --no-fast-pskip --no-dct-decimate --aq-mode 3 --bframes 2"},
      {"cqmfile", "noisy", "64x48", 20, "--8x8dct --cqmfile @CQM@ --bframes 2"},
      {"slice_max", "noisy", "96x64", 20, "--slice-max-size 300 --bframes 2 --constrained-intra"},
      {"slices8", "noisy", "128x96", 10, "--slices 8 --bframes 3 --tune fastdecode"},
      {"intra_refresh", "noisy", "64x48", 30, "--intra-refresh --keyint 10"},
      {"open_gop", "noisy", "64x48", 30, "--open-gop --keyint 8 --bframes 3"},
      {"zerolatency", "noisy", "64x48", 30, "--bframes 0 --tune zerolatency"},
      {"grain", "noisy", "64x48", 20, "--tune grain --bframes 3"},
      {"baseline_refs", "noisy", "64x48", 20, "--profile baseline --ref 3"},
      {"odd_33x17", "noisy", "33x17", 20, "--bframes 2 --ref 3"},
      {"tiny_16", "noisy", "16x16", 30, "--bframes 2 --merange 64"},
      {"fast_32", "fast", "32x32", 300, "--bframes 3 --keyint 400 --merange 64 --ref 4"},
      {"wrap_p", "fast", "32x32", 300, "--bframes 0 --keyint 400 --ref 2"},
      {"large_1080", "plain", "1920x1080", 6, "--bframes 2 --ref 3", true},
  };
  for (Stream& x : s) x.args.insert(0, "--no-cabac ");
  return s;
}

// CABAC streams (Main and High profile): every preset and tune that writes CABAC, the
// inter options again, transform and quantiser matrices, slicing, I_PCM at QP 1, QPs
// across the range, odd and tiny sizes.
std::vector<Stream> cabac_streams() {
  std::vector<Stream> s = {
      {"cabac_intra", "noisy", "96x64", 3, "--keyint 1"},
      {"cabac_intra_main", "noisy", "96x64", 3, "--keyint 1 --profile main"},
      {"cabac_main", "noisy", "96x64", 12, "--profile main --bframes 3 --keyint 6"},
      {"cabac_high", "noisy", "96x64", 12, "--bframes 3 --keyint 6"},
      {"cabac_weightp", "noisy", "64x48", 20, "--weightp 2 --ref 4 --bframes 0"},
      {"cabac_weightb", "noisy", "64x48", 20, "--weightb --bframes 3 --direct temporal"},
      {"cabac_spatial", "noisy", "64x48", 20, "--direct spatial --bframes 3 --b-pyramid strict --ref 16"},
      {"cabac_auto", "noisy", "64x48", 20, "--direct auto --bframes 5 --b-pyramid normal --weightb --ref 6"},
      {"cabac_partitions", "noisy", "64x48", 20, "--partitions all --8x8dct --bframes 2 --subme 9 --trellis 2"},
      {"cabac_cqm_jvt", "noisy", "64x48", 12, "--8x8dct --cqm jvt --bframes 2 --no-fast-pskip --no-dct-decimate"},
      {"cabac_cqmfile", "noisy", "64x48", 12, "--8x8dct --cqmfile @CQM@ --bframes 2"},
      {"cabac_slices", "noisy", "96x64", 12, "--slices 4 --bframes 2 --keyint 6"},
      {"cabac_slice_max", "noisy", "96x64", 12, "--slice-max-size 250 --bframes 2 --constrained-intra"},
      {"cabac_intra_refresh", "noisy", "64x48", 20, "--intra-refresh --keyint 8"},
      {"cabac_open_gop", "noisy", "64x48", 20, "--open-gop --keyint 8 --bframes 3"},
      {"cabac_aq3", "noisy", "64x48", 12, "--aq-mode 3 --bframes 2"},
      {"cabac_pcm", "noisy", "64x48", 3, "--qp 1 --no-psy --subme 9"},
      {"cabac_pcm_mixed", "mixed", "96x64", 3, "--qp 1 --no-psy --subme 9 --keyint 1"},
      {"cabac_odd_33x17", "noisy", "33x17", 12, "--bframes 2 --ref 3"},
      {"cabac_tiny_16", "noisy", "16x16", 20, "--bframes 2 --merange 64"},
      {"cabac_fast_32", "fast", "32x32", 60, "--bframes 3 --ref 4 --keyint 100 --merange 64"},
      {"cabac_plain", "plain", "96x64", 12, "--bframes 2 --keyint 6"},
      {"cabac_long", "fast", "32x32", 300, "--bframes 3 --keyint 400 --ref 4 --weightp 2", true},
      {"cabac_1080", "plain", "1920x1080", 4, "--bframes 2", true},
  };
  for (const char* preset : {"superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow", "placebo"}) {
    s.push_back({std::string("cabac_") + preset, "noisy", "64x48", 10, std::string("--preset ") + preset});
  }
  for (const char* tune : {"film", "animation", "grain", "stillimage", "psnr", "ssim", "zerolatency"}) {
    s.push_back({std::string("cabac_tune_") + tune, "noisy", "64x48", 10, std::string("--tune ") + tune});
  }
  for (int qp : {1, 10, 26, 40, 51}) {
    s.push_back({"cabac_qp" + std::to_string(qp), "noisy", "64x48", 6, "--qp " + std::to_string(qp) + " --bframes 2"});
  }
  for (int qp = 2; qp <= 50; ++qp) {
    if (qp != 10 && qp != 26 && qp != 40) {
      s.push_back({"cabac_qp" + std::to_string(qp), "noisy", "64x48", 6, "--qp " + std::to_string(qp) + " --bframes 2", true});
    }
  }
  return s;
}

Stream named(const std::string& name) {
  for (const Stream& s : intra_streams()) {
    if (s.name == name) return s;
  }
  return {};
}

std::string source_filter(const Stream& s) {
  const std::string base = "testsrc2=size=" + s.size + ":rate=25";
  if (s.source == "plain") return base;
  if (s.source == "noisy") return base + ",noise=alls=40:allf=t";
  if (s.source == "fast") return base + ",scroll=h=0.13:v=-0.07";
  return base + "[a];" + base + ",noise=alls=100:allf=t,crop=iw/2:ih:0:0[b];[a][b]overlay=0:0";
}

class H264FrameMd5 : public ::testing::Test {
 protected:
  static fs::path dir() { return zadoziv::testing::fixture_dir("h264_framemd5"); }
  static std::string key(const Stream& s) {
    const std::string text = s.name + "|" + s.source + "|" + s.size + "|" + std::to_string(s.frames) + "|" + s.args;
    return s.name + "-" + zadoziv::testing::md5_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())).substr(0, 10);
  }
  static fs::path stream_path(const Stream& s) { return dir() / (key(s) + ".264"); }
  static fs::path sums_path(const Stream& s) { return dir() / (key(s) + ".md5"); }

  // Encodes every missing stream and, with `sums`, ffmpeg's framemd5 output, in
  // parallel; each file appears under its name only when complete.
  static void prepare(const std::vector<Stream>& streams, bool sums) {
    const fs::path cqm = dir() / "all_lists.cqm";
    if (!fs::exists(cqm)) {
      std::mt19937 rng(5);
      std::string text;
      auto list = [&](int n) {
        std::string l;
        for (int i = 0; i < n; ++i) l += (i ? "," : "") + std::to_string(4 + rng() % 77);
        return l + "\n";
      };
      for (const char* n : {"INTRA4X4_LUMA", "INTRA4X4_CHROMAU", "INTRA4X4_CHROMAV", "INTER4X4_LUMA", "INTER4X4_CHROMAU",
                            "INTER4X4_CHROMAV"}) {
        text += std::string(n) + " =\n" + list(16);
      }
      for (const char* n : {"INTRA8X8_LUMA", "INTER8X8_LUMA"}) text += std::string(n) + " =\n" + list(64);
      // Written aside and moved into place: test processes running at once may both make it.
      const fs::path aside = cqm.string() + ".part" + std::to_string(::getpid());
      zadoziv::testing::write_text(aside, text);
      fs::rename(aside, cqm);
    }
    // Files are written under names of this process and then moved into place, so that
    // test processes running at the same time may make the same file.
    const std::string part = ".part" + std::to_string(::getpid());
    std::string script = "set -e\npids=\n";
    std::set<std::string> queued;  // several cases may share one stream: encode it once
    for (const Stream& s : streams) {
      if (fs::exists(stream_path(s)) && (!sums || fs::exists(sums_path(s)))) continue;
      if (!queued.insert(key(s)).second) continue;
      std::string args = s.args;
      if (const auto at = args.find("@CQM@"); at != std::string::npos) args.replace(at, 5, shell_quote(cqm.string()));
      const std::string out = shell_quote(stream_path(s).string()), md5 = shell_quote(sums_path(s).string());
      std::string job = "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i " + shell_quote(source_filter(s)) +
                        " -frames:v " + std::to_string(s.frames) + " -pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --threads 1 " +
                        args + " --demuxer y4m -o " + out + part + " - 2>/dev/null && mv " + out + part + " " + out;
      if (sums) {
        job += " && ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i " + out +
               " -fps_mode passthrough -pix_fmt yuv420p -f framemd5 " + md5 + part + " && mv " + md5 + part + " " + md5;
      }
      script += "( " + job + " ) & pids=\"$pids $!\"\n";
      script += "if [ $(jobs -r | wc -l) -ge 3 ]; then wait -n; fi\n";
    }
    script += "for p in $pids; do wait $p || exit 1; done\n";
    const fs::path file = dir() / ("prepare" + part + ".sh");
    zadoziv::testing::write_text(file, script);
    const auto r = run("bash " + shell_quote(file.string()));
    fs::remove(file);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  static void SetUpTestSuite() { decoder::Decoder::set_internal_failures_fatal(true); }
  static void expect_bit_exact(const std::vector<Stream>& streams);
};

std::vector<Stream> selected(const std::vector<Stream>& all) {
  std::vector<Stream> out;
  for (const Stream& s : all) {
    if (!s.long_only || long_tests()) out.push_back(s);
  }
  return out;
}

// Every picture of every stream has ffmpeg's sum, and every CAVLC slice ends on its stop bit.
void H264FrameMd5::expect_bit_exact(const std::vector<Stream>& streams) {
  prepare(streams, true);
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name + " (" + s.size + ", " + s.args + ")");
    const auto theirs = parse_framemd5(zadoziv::testing::read_text(sums_path(s)));
    ASSERT_EQ(int(theirs.size()), s.frames);
    const auto ours = decode_file(stream_path(s));
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_TRUE(ours->errors.empty()) << ours->errors.front();
    ASSERT_EQ(ours->frames.size(), theirs.size());
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      EXPECT_EQ(ours->frames[i], theirs[i]) << "picture " << i;
    }
    // Only CAVLC slices end on a stop bit the decoder can check.
    if (!s.name.starts_with("cabac_")) {
      EXPECT_EQ(ours->stats.slices_at_stop_bit, ours->stats.slices);
    }
    EXPECT_EQ(ours->stats.slice_errors, 0u);
  }
}

TEST_F(H264FrameMd5, IntraStreamsAreBitExact) { expect_bit_exact(selected(intra_streams())); }

TEST_F(H264FrameMd5, MovieTracksDecodeLikeTheirStreams) {
  const Stream s = named("high_noisy");
  prepare({s}, true);
  const fs::path movie = dir() / (key(s) + ".mp4");
  if (!fs::exists(movie)) {
    const auto r = run("ffmpeg -nostdin -loglevel error -y -i " + shell_quote(stream_path(s).string()) + " -c copy " +
                       shell_quote(movie.string()));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const auto theirs = parse_framemd5(zadoziv::testing::read_text(sums_path(s)));
  const auto ours = decode_file(movie);
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_TRUE(ours->errors.empty());
  EXPECT_EQ(ours->frames, theirs);
}

// Pictures that share the decoder's rows read line for line like copied planes, also from a
// decoder that took over the spare picture states of another one.
TEST_F(H264FrameMd5, SharedRowsReadLikeCopiedPlanes) {
  const std::vector<Stream> streams = {named("size_18x6"), named("size_1922x1082"), named("high_noisy")};
  prepare(streams, false);
  std::optional<decoder::Decoder> previous;
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    const auto units = zadoziv::h264::testing::split_access_units(zadoziv::testing::read_file(stream_path(s)));
    auto decode_all = [&](decoder::Decoder& d) {
      std::vector<Picture> out;
      for (std::size_t i = 0; i < units.size(); ++i) {
        auto r = d.decode(units[i], i);
        EXPECT_TRUE(r.has_value());
        if (r) std::move(r->begin(), r->end(), std::back_inserter(out));
      }
      for (Picture& p : d.flush()) out.push_back(std::move(p));
      return out;
    };
    auto copying = decoder::Decoder::with_threads(1);
    auto sharing = decoder::Decoder::with_threads(1);
    sharing.set_share_rows(true);
    if (previous) sharing.adopt_spare_states(*previous);
    const auto copied = decode_all(copying);
    const auto shared = decode_all(sharing);
    ASSERT_EQ(copied.size(), std::size_t(s.frames));
    ASSERT_EQ(shared.size(), copied.size());
    for (std::size_t k = 0; k < copied.size(); ++k) {
      const Picture &a = copied[k], &b = shared[k];
      ASSERT_TRUE(b.rows && b.y.empty());
      ASSERT_EQ(b.width, a.width);
      ASSERT_EQ(b.height, a.height);
      for (std::size_t j = 0; j < a.height; ++j)
        ASSERT_EQ(std::memcmp(a.y_line(j), b.y_line(j), a.width), 0) << "picture " << k << " line " << j;
      for (std::size_t j = 0; j < a.chroma_height; ++j) {
        ASSERT_EQ(std::memcmp(a.cb_line(j), b.cb_line(j), a.chroma_width), 0) << "picture " << k << " line " << j;
        ASSERT_EQ(std::memcmp(a.cr_line(j), b.cr_line(j), a.chroma_width), 0) << "picture " << k << " line " << j;
      }
    }
    previous = std::move(sharing);
  }
}

TEST_F(H264FrameMd5, InterStreamsAreBitExact) {
  auto streams = inter_streams();
  for (const Stream& s : inter_variety()) streams.push_back(s);
  expect_bit_exact(selected(streams));
}

TEST_F(H264FrameMd5, CabacStreamsAreBitExact) { expect_bit_exact(selected(cabac_streams())); }

// Decodes access units one by one; the MD5 sum of each output picture by its tag.
struct Outcome {
  std::map<std::uint64_t, std::string> sums;
  std::vector<std::string> errors;
};

Outcome decode_units(const std::vector<std::vector<std::uint8_t>>& units) {
  Outcome o;
  auto d = decoder::Decoder::with_threads(1);
  auto take = [&](const std::vector<Picture>& pics) {
    for (const Picture& p : pics) o.sums[p.tag] = frame_sum(p).md5;
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto r = d.decode(units[i], i);
    if (r) take(*r);
    else o.errors.push_back(r.error().to_string());
  }
  take(d.flush());
  if (auto e = d.take_error()) o.errors.push_back(e->to_string());
  return o;
}

bool is_idr(const std::vector<std::uint8_t>& au) {
  for (const auto& nal : zadoziv::bitstream::annexb_nals(au)) {
    if ((nal[0] & 31) == 5) return true;
  }
  return false;
}

TEST_F(H264FrameMd5, DamagedAccessUnitsDecodeAgainFromTheNextIdr) {
  // Small intra and inter streams, each access unit in turn truncated, with bits
  // flipped in its slices (never making or breaking a start code) or dropped whole, so
  // that later pictures miss their references; everything from the next IDR picture
  // on is as in the undamaged stream.
  std::vector<Stream> streams = {named("high_noisy"), named("cqmfile"), named("pcm")};
  for (const Stream& s : inter_streams()) streams.push_back(s);
  for (const Stream& s : cabac_streams()) {
    if (s.name == "cabac_high" || s.name == "cabac_pcm" || s.name == "cabac_slices") streams.push_back(s);
  }
  prepare(streams, false);
  std::mt19937 rng(1234);
  const int rounds = long_tests() ? 201 : 27;
  std::size_t failed_units = 0, damaged_units = 0;
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    const auto bytes = zadoziv::testing::read_file(stream_path(s));
    const auto units = split_access_units(bytes);
    const Outcome clean = decode_units(units);
    ASSERT_TRUE(clean.errors.empty());
    for (int round = 0; round < rounds; ++round) {
      auto damaged = units;
      const std::size_t k = rng() % units.size();
      auto& au = damaged[k];
      const int mode = round % 3;  // truncated, flipped, dropped
      if (mode == 0) {
        au.resize(rng() % au.size());
      } else if (mode == 2) {
        au.clear();
      } else {
        for (int flips = 1 + int(rng() % 4); flips > 0; --flips) {
          const std::size_t at = 8 + rng() % (au.size() - 8);
          const std::uint8_t flipped = std::uint8_t(au[at] ^ (1u << (rng() % 8)));
          if (au[at] > 3 && flipped > 3) au[at] = flipped;
        }
      }
      SCOPED_TRACE("access unit " + std::to_string(k) + (mode == 0 ? " truncated" : mode == 1 ? " flipped" : " dropped"));
      const Outcome o = decode_units(damaged);
      if (mode != 2) {
        failed_units += o.errors.size();
        ++damaged_units;
      }
      for (const std::string& e : o.errors) {
        const bool known = e.starts_with("bitstream error: ") || e.starts_with("invalid bitstream: ") ||
                           e.starts_with("unsupported: ") || e.starts_with("missing parameter set: ");
        EXPECT_TRUE(known) << e;
        EXPECT_EQ(e.find("internal error"), std::string::npos) << e;
      }
      std::size_t next_idr = k + 1;
      while (next_idr < units.size() && !is_idr(units[next_idr])) ++next_idr;
      for (std::size_t t = next_idr; t < units.size(); ++t) {
        ASSERT_TRUE(o.sums.contains(t)) << "no picture from access unit " << t;
        EXPECT_EQ(o.sums.at(t), clean.sums.at(t)) << "access unit " << t;
      }
    }
  }
  EXPECT_GT(failed_units, damaged_units / 4);  // the damage is seen
}

// Streams x264 never writes, made by rewriting the headers of x264 streams: the slice
// data stays as x264 coded it, so both decoders read the same macroblocks, while
// reference marking, order counts, weights, direct inference and list sizes change.
namespace rewritten {

using slice::Mmco;
using slice::SliceHeader;

// One reference P picture after another, one reference each; frame_num wraps at 16.
const Stream kRef1P{"ref1_p", "noisy", "64x48", 40, "--no-cabac --bframes 0 --ref 1 --keyint 1000"};
// Reference B pictures in a pyramid with implicit weights and temporal direct.
const Stream kBPyramid{"b_pyramid", "noisy", "64x48", 30,
                       "--no-cabac --bframes 3 --b-pyramid normal --ref 3 --weightb --direct temporal --keyint 1000"};
const Stream kBRef1{"b_ref1", "noisy", "64x48", 24,
                    "--no-cabac --bframes 3 --b-pyramid normal --ref 1 --weightb --direct temporal --keyint 1000"};
const Stream kDirect4x4Spatial{"direct_spatial_4x4", "noisy", "64x48", 24,
                               "--no-cabac --bframes 3 --direct spatial --no-8x8dct --partitions all --ref 3"};
const Stream kDirect4x4Temporal{"direct_temporal_4x4", "noisy", "64x48", 24,
                                "--no-cabac --bframes 3 --direct temporal --no-8x8dct --partitions all --ref 3"};
const Stream kRefs3{"refs3_temporal", "noisy", "64x48", 24, "--no-cabac --bframes 2 --ref 3 --direct temporal --weightb"};

void raise_refs(params::Sps& s, std::uint32_t n) {
  s.max_num_ref_frames = n;
  if (s.vui && s.vui->bitstream_restriction) {
    auto& b = *s.vui->bitstream_restriction;
    b.max_dec_frame_buffering = std::max(b.max_dec_frame_buffering, n);
  }
}

Mmco op(std::uint32_t n, std::uint32_t a = 0, std::uint32_t b = 0) {
  Mmco m;
  m.op = n;
  if (n == 1 || n == 3) m.difference_of_pic_nums_minus1 = a;
  if (n == 2) m.long_term_pic_num = a;
  if (n == 3) m.long_term_frame_idx = b;
  if (n == 6) m.long_term_frame_idx = a;
  if (n == 4) m.max_long_term_frame_idx_plus1 = a;
  return m;
}

// The order count of each picture as first read, by the decoder's order count rules.
struct OrderCounts {
  slice::PocState state;
  std::size_t picture = SIZE_MAX;
  std::int32_t poc = 0;
  std::int32_t at(const SliceHeader& h, std::size_t p) {
    if (p != picture) {
      const slice::Poc c = state.compute(h, *h.sps);
      state.finish_picture(h, c);
      picture = p;
      poc = std::min(c.top, c.bottom);
    }
    return poc;
  }
};

// Memory management operations 1 to 6, long-term references and a long-term list
// modification on single-reference P pictures held four deep; operation 5 at picture 20
// renumbers the frames after it.
HeaderRewrite marking_operations() {
  struct State {
    std::map<std::size_t, std::uint32_t> frame_num;
    std::uint32_t reset_from = 0;
  };
  auto st = std::make_shared<State>();
  HeaderRewrite r;
  r.sps = [](params::Sps& s) { raise_refs(s, 4); };
  r.slice = [st](SliceHeader& h, std::size_t p) {
    const std::uint32_t max = 1u << h.sps->log2_max_frame_num;
    if (p == 20) st->reset_from = h.frame_num;
    if (p > 20) h.frame_num = (h.frame_num + max - st->reset_from) % max;
    st->frame_num[p] = h.frame_num;
    // difference_of_pic_nums_minus1 that names picture q.
    auto back = [&](std::size_t q) { return (h.frame_num + max - st->frame_num.at(q)) % max - 1; };
    auto mark = [&](std::vector<Mmco> ops) {
      h.adaptive_ref_pic_marking_mode_flag = true;
      h.mmcos = std::move(ops);
    };
    switch (p) {
      case 4: mark({op(4, 2), op(1, back(0)), op(6, 1)}); break;   // current long-term 1
      case 8: mark({op(3, back(7), 0), op(1, back(5))}); break;     // 7 long-term 0, 5 dropped
      case 12: mark({op(2, 1)}); break;                             // long-term 1 dropped
      case 16: mark({op(4, 0)}); break;                             // no long-term left
      case 20: mark({op(5)}); break;
      case 24: mark({op(4, 1), op(1, back(20)), op(6, 0)}); break;
      case 26:
        h.ref_pic_list_modification_flag[0] = true;
        h.ref_pic_list_modification[0] = {{2, 0}};  // the long-term picture first
        break;
      case 30: mark({op(3, back(29), 0)}); break;  // replaces long-term 0
      default: break;
    }
    if (p == 20) st->frame_num[p] = 0;  // as operation 5 leaves it
    return true;
  };
  return r;
}

// Operation 5 in the second reference B picture, which is decoded with implicit
// weights and temporal direct from its order count before the reset; the stream ends
// with it, as the pictures after it would predict from references the reset removed.
HeaderRewrite reset_in_b_reference() {
  struct State {
    std::optional<std::size_t> at;
    int b_refs = 0;
    std::size_t last = SIZE_MAX;
  };
  auto st = std::make_shared<State>();
  HeaderRewrite r;
  r.slice = [st](SliceHeader& h, std::size_t p) {
    if (p != st->last && h.is_b() && h.nal_ref_idc != 0 && ++st->b_refs == 2) st->at = p;
    st->last = p;
    if (st->at && p > *st->at) return false;
    if (st->at && p == *st->at) {
      h.adaptive_ref_pic_marking_mode_flag = true;
      h.mmcos = {op(5)};
    }
    return true;
  };
  return r;
}

// Order count type 1 with a cycle of two reference offsets, an offset for non-reference
// pictures and a bottom field one count earlier; delta_pic_order_cnt[0] brings every
// picture back to its order count. The expected counts follow clause 8.2.1.2.
HeaderRewrite order_count_type1() {
  struct State {
    OrderCounts counts;
    std::int32_t prev_offset = 0;
    std::uint32_t prev_frame_num = 0;
    std::size_t last = SIZE_MAX;
    std::int32_t delta = 0;
  };
  auto st = std::make_shared<State>();
  static const std::vector<std::int32_t> kCycle = {6, -2};
  constexpr std::int32_t kNonRef = -3, kTopToBottom = -1;
  HeaderRewrite r;
  r.sps = [](params::Sps& s) {
    s.pic_order_cnt_type = 1;
    s.delta_pic_order_always_zero_flag = false;
    s.offset_for_non_ref_pic = kNonRef;
    s.offset_for_top_to_bottom_field = kTopToBottom;
    s.offset_for_ref_frame = kCycle;
  };
  r.slice = [st](SliceHeader& h, std::size_t p) {
    const std::int32_t want = st->counts.at(h, p);
    if (p != st->last) {
      st->last = p;
      const std::int32_t max = 1 << h.sps->log2_max_frame_num;
      const std::int32_t offset = h.idr_pic_flag ? 0 : st->prev_frame_num > h.frame_num ? st->prev_offset + max : st->prev_offset;
      std::int32_t abs_frame_num = offset + std::int32_t(h.frame_num);
      if (h.nal_ref_idc == 0 && abs_frame_num > 0) --abs_frame_num;
      std::int32_t expected = 0;
      if (abs_frame_num > 0) {
        const std::int32_t n = std::int32_t(kCycle.size()), cycles = (abs_frame_num - 1) / n, in_cycle = (abs_frame_num - 1) % n;
        expected = cycles * (kCycle[0] + kCycle[1]);
        for (std::int32_t i = 0; i <= in_cycle; ++i) expected += kCycle[std::size_t(i)];
      }
      if (h.nal_ref_idc == 0) expected += kNonRef;
      // min(top, top + kTopToBottom) is the picture's count.
      st->delta = want - kTopToBottom - expected;
      st->prev_offset = offset;
      st->prev_frame_num = h.frame_num;
    }
    h.delta_pic_order_cnt[0] = st->delta;
    return true;
  };
  return r;
}

// Explicit bi-prediction weights: every B slice gets a weight table drawn at random,
// from default entries to extreme weights and offsets whose sums stay in range.
HeaderRewrite explicit_bipred() {
  HeaderRewrite r;
  r.pps = [](params::Pps& p, const params::Sps&) { p.weighted_bipred_idc = 1; };
  r.slice = [](SliceHeader& h, std::size_t p) {
    if (!h.is_b()) return true;
    std::mt19937 rng(std::uint32_t(p) * 7919u + h.first_mb_in_slice);
    slice::PredWeightTable t;
    // Denominators up to 6 and weights within -64 to 64 keep w0 + w1 in the range the
    // standard allows for bi-prediction.
    t.luma_log2_weight_denom = rng() % 7;
    t.chroma_log2_weight_denom = rng() % 7;
    auto weight = [&](std::uint32_t denom) {
      switch (rng() % 4) {
        case 0: return std::int32_t(1 << denom);
        case 1: return std::int32_t(rng() % 2 ? -64 : 63);
        default: return std::int32_t(rng() % 96) - 32;
      }
    };
    auto offset = [&] { return rng() % 4 == 0 ? (rng() % 2 ? -128 : 127) : std::int32_t(rng() % 41) - 20; };
    for (int list = 0; list < 2; ++list) {
      const std::uint32_t n = list == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
      for (std::uint32_t i = 0; i < n; ++i) {
        slice::WeightEntry e;
        e.luma_weight_flag = rng() % 4 != 0;
        e.luma_weight = e.luma_weight_flag ? weight(t.luma_log2_weight_denom) : 1 << t.luma_log2_weight_denom;
        e.luma_offset = e.luma_weight_flag ? offset() : 0;
        e.chroma_weight_flag = rng() % 4 != 0;
        for (int c = 0; c < 2; ++c) {
          e.chroma_weight[std::size_t(c)] = e.chroma_weight_flag ? weight(t.chroma_log2_weight_denom) : 1 << t.chroma_log2_weight_denom;
          e.chroma_offset[std::size_t(c)] = e.chroma_weight_flag ? offset() : 0;
        }
        t.entries[std::size_t(list)].push_back(e);
      }
    }
    h.pred_weight_table = std::move(t);
    return true;
  };
  return r;
}

HeaderRewrite direct_4x4() {
  HeaderRewrite r;
  r.sps = [](params::Sps& s) { s.direct_8x8_inference_flag = false; };
  return r;
}

// Every active count of 3 or more raised to 6, beyond the references present.
HeaderRewrite more_active_references() {
  HeaderRewrite r;
  r.slice = [](SliceHeader& h, std::size_t) {
    if (h.is_intra()) return true;
    for (std::size_t l = 0; l < 2; ++l) {
      std::uint32_t& n = l == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
      if (n < 3) continue;
      n = 6;
      h.num_ref_idx_active_override_flag = true;
      // Entries of a weight table for the new indices, with default weights.
      if (auto& t = h.pred_weight_table) {
        slice::WeightEntry e;
        e.luma_weight = 1 << t->luma_log2_weight_denom;
        e.chroma_weight = {1 << t->chroma_log2_weight_denom, 1 << t->chroma_log2_weight_denom};
        t->entries[l].resize(n, e);
      }
    }
    return true;
  };
  return r;
}

// Gaps of two and three frame numbers before pictures 10 and 25, with gaps allowed and
// four references held; the picture after each gap names its predecessor first through
// a list modification, so no slice predicts from an invented frame.
HeaderRewrite frame_num_gaps() {
  HeaderRewrite r;
  r.sps = [](params::Sps& s) {
    s.gaps_in_frame_num_value_allowed_flag = true;
    raise_refs(s, 4);
  };
  r.slice = [](SliceHeader& h, std::size_t p) {
    const std::uint32_t max = 1u << h.sps->log2_max_frame_num;
    const std::uint32_t skip = p >= 25 ? 5 : p >= 10 ? 2 : 0;
    h.frame_num = (h.frame_num + skip) % max;
    if (p == 10 || p == 25) {
      h.ref_pic_list_modification_flag[0] = true;
      h.ref_pic_list_modification[0] = {{0, p == 10 ? 2u : 3u}};
    }
    return true;
  };
  return r;
}

struct Case {
  std::string name;
  Stream base;
  HeaderRewrite (*rewrite)();
  // The last pictures that may leave in another order: ffmpeg outputs a picture with
  // operation 5 by its order count before the reset, where clause C.4.4 outputs every
  // waiting picture before it.
  std::size_t unordered_tail = 0;
};

std::vector<Case> cases() {
  return {
      {"marking_operations", kRef1P, marking_operations},
      {"reset_in_b_reference", kBRef1, reset_in_b_reference, 2},
      {"order_count_type1", kBPyramid, order_count_type1},
      {"explicit_bipred", kBPyramid, explicit_bipred},
      {"direct_4x4_spatial", kDirect4x4Spatial, direct_4x4},
      {"direct_4x4_temporal", kDirect4x4Temporal, direct_4x4},
      {"more_active_references", kRefs3, more_active_references},
      {"frame_num_gaps", kRef1P, frame_num_gaps},
  };
}

}  // namespace rewritten

TEST_F(H264FrameMd5, RewrittenHeadersKeepStreamsAsTheyWere) {
  // Rewriting without changes writes back the very bytes x264 wrote, scaling lists of
  // a --cqmfile stream aside, which may be sent in another form but decode the same.
  std::vector<Stream> streams = {named("high_noisy"), named("cqmfile"), rewritten::kBPyramid, rewritten::kRef1P};
  prepare(streams, false);
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    const auto bytes = zadoziv::testing::read_file(stream_path(s));
    const auto again = rewrite_headers(bytes, {});
    if (s.name == "cqmfile") {
      EXPECT_EQ(decode_annexb(again).frames, decode_annexb(bytes).frames);
    } else {
      EXPECT_EQ(again, bytes);
    }
  }
}

TEST_F(H264FrameMd5, RewrittenStreamsAreBitExact) {
  std::vector<Stream> bases;
  for (const auto& c : rewritten::cases()) bases.push_back(c.base);
  prepare(bases, false);
  for (const auto& c : rewritten::cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes;
    try {
      bytes = rewrite_headers(zadoziv::testing::read_file(stream_path(c.base)), c.rewrite());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const std::string hash = zadoziv::testing::md5_hex(bytes).substr(0, 10);
    const fs::path stream = dir() / (c.name + "-" + hash + ".264"), sums = dir() / (c.name + "-" + hash + ".md5");
    if (!fs::exists(sums)) {
      const std::string part = ".part" + std::to_string(::getpid());
      zadoziv::testing::write_file(stream.string() + part, bytes.data(), bytes.size());
      fs::rename(stream.string() + part, stream);
      const auto r = run("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i " + shell_quote(stream.string()) +
                         " -fps_mode passthrough -pix_fmt yuv420p -f framemd5 " + shell_quote(sums.string() + part) +
                         " && mv " + shell_quote(sums.string() + part) + " " + shell_quote(sums.string()));
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const auto theirs = parse_framemd5(zadoziv::testing::read_text(sums));
    const DecodeRun ours = decode_annexb(bytes);
    EXPECT_TRUE(ours.errors.empty()) << ours.errors.front();
    ASSERT_EQ(ours.frames.size(), theirs.size());
    const std::size_t ordered = theirs.size() - c.unordered_tail;
    for (std::size_t i = 0; i < ordered; ++i) EXPECT_EQ(ours.frames[i].md5, theirs[i].md5) << "picture " << i;
    auto tail = [&](std::vector<FrameSum> v) {
      std::vector<std::string> sums;
      for (std::size_t i = ordered; i < v.size(); ++i) sums.push_back(v[i].md5);
      std::sort(sums.begin(), sums.end());
      return sums;
    };
    EXPECT_EQ(tail(ours.frames), tail(theirs));
    EXPECT_EQ(ours.stats.slices_at_stop_bit, ours.stats.slices);
  }
}

// The inter paths the x264 streams and the rewritten streams take, counted while they
// decode: every path is taken, and the paths only the rewritten streams reach are
// listed in the test's output.
TEST_F(H264FrameMd5, EveryInterPathIsTaken) {
  auto streams = selected(inter_streams());
  for (const Stream& s : selected(inter_variety())) streams.push_back(s);
  prepare(streams, false);
  std::vector<Stream> bases;
  for (const auto& c : rewritten::cases()) bases.push_back(c.base);
  prepare(bases, false);
  coverage::Counters x264, ours_only;
  coverage::install(&x264);
  for (const Stream& s : streams) decode_annexb(zadoziv::testing::read_file(stream_path(s)), {}, false);
  coverage::install(&ours_only);
  for (const auto& c : rewritten::cases()) {
    decode_annexb(rewrite_headers(zadoziv::testing::read_file(stream_path(c.base)), c.rewrite()), {}, false);
  }
  coverage::install(nullptr);

  struct Path {
    std::string name;
    std::function<std::uint64_t(const coverage::Counters&)> at;
  };
  std::vector<Path> paths;
  auto add = [&](std::string name, std::function<std::uint64_t(const coverage::Counters&)> at) {
    paths.push_back({std::move(name), std::move(at)});
  };
  for (int k : {5, 6, 7, 8}) {
    add("macroblock " + std::string(picture::mb_kind_name(picture::MbKind(k))), [k](const auto& c) { return c.mb_kind[std::size_t(k)]; });
  }
  const char* shapes[] = {"16x16", "16x8", "8x16", "8x8"};
  for (int k = 0; k < 4; ++k) add(std::string("partition ") + shapes[k], [k](const auto& c) { return c.shape[std::size_t(k)]; });
  const char* subs[] = {"8x8", "8x4", "4x8", "4x4"};
  for (int k = 0; k < 4; ++k) add(std::string("sub-macroblock ") + subs[k], [k](const auto& c) { return c.sub_shape[std::size_t(k)]; });
  add("sub-macroblock direct", [](const auto& c) { return c.sub_direct; });
  for (int t = 0; t < 2; ++t) {
    for (int u = 0; u < 2; ++u) {
      add(std::string(t ? "temporal" : "spatial") + " direct, " + (u ? "4x4 units" : "8x8 inference"),
          [t, u](const auto& c) { return c.direct[std::size_t(t)][std::size_t(u)]; });
    }
  }
  const char* modes[] = {"default", "explicit", "implicit"};
  const char* lists[] = {"list 0", "list 1", "both lists"};
  for (int m = 0; m < 3; ++m) {
    for (int l = 0; l < 3; ++l) {
      add(std::string(modes[m]) + " weighting, " + lists[l], [m, l](const auto& c) { return c.weighting[std::size_t(m)][std::size_t(l)]; });
    }
  }
  // bS 3 belongs to intra macroblocks only in frames.
  for (int b : {0, 1, 2, 4}) add("inter bS " + std::to_string(b), [b](const auto& c) { return c.bs[std::size_t(b)]; });
  for (int n : {1, 2, 3, 4, 6, 16}) add("list 0 of " + std::to_string(n), [n](const auto& c) { return c.list0[std::size_t(n)]; });
  for (int n : {1, 2}) add("list 1 of " + std::to_string(n), [n](const auto& c) { return c.list1[std::size_t(n)]; });
  add("long-term picture in a list", [](const auto& c) { return c.long_term_in_lists; });
  for (int op = 1; op <= 6; ++op) add("marking operation " + std::to_string(op), [op](const auto& c) { return c.mmco[std::size_t(op)]; });
  add("invented frame", [](const auto& c) { return c.gap_frames; });

  std::string only_rewritten;
  for (const Path& p : paths) {
    const std::uint64_t a = p.at(x264), b = p.at(ours_only);
    std::cout << "  " << p.name << ": x264 " << a << ", rewritten " << b << "\n";
    EXPECT_GT(a + b, 0u) << p.name;
    if (a == 0 && b > 0) only_rewritten += "\n  " + p.name;
  }
  std::cout << "Reached only by the rewritten streams:" << only_rewritten << "\n";
}

}  // namespace
