// Decoded pictures against ffmpeg: intra-only CAVLC streams that x264 encodes with many
// settings must give the same per-picture MD5 sums as `ffmpeg -f framemd5`; the slices
// of CAVLC streams with P and B pictures must be read to their stop bits; damaged
// streams must decode again from the next IDR picture. Streams and ffmpeg's sums are
// cached in the fixture folder; ZADOZIV_LONG_TESTS=1 adds the full list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "access_units.hpp"
#include "framemd5.hpp"
#include "support/md5.hpp"
#include "support/support.hpp"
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
      zadoziv::testing::write_text(cqm, text);
    }
    // Files are written under names of this process and then moved into place, so that
    // test processes running at the same time may make the same file.
    const std::string part = ".part" + std::to_string(::getpid());
    std::string script = "set -e\npids=\n";
    for (const Stream& s : streams) {
      if (fs::exists(stream_path(s)) && (!sums || fs::exists(sums_path(s)))) continue;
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

// Every picture of every stream has ffmpeg's sum, and every slice ends on its stop bit.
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
    EXPECT_EQ(ours->stats.slices_at_stop_bit, ours->stats.slices);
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

TEST_F(H264FrameMd5, InterStreamsAreBitExact) {
  auto streams = inter_streams();
  for (const Stream& s : inter_variety()) streams.push_back(s);
  expect_bit_exact(selected(streams));
}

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
  // Small intra and inter streams, each access unit in turn truncated or with bits
  // flipped in its slices (never making or breaking a start code); everything from the
  // next IDR picture on is as in the undamaged stream.
  std::vector<Stream> streams = {named("high_noisy"), named("cqmfile"), named("pcm")};
  for (const Stream& s : inter_streams()) streams.push_back(s);
  prepare(streams, false);
  std::mt19937 rng(1234);
  const int rounds = long_tests() ? 200 : 24;
  std::size_t failed_units = 0;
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
      const bool truncate = round % 2 == 0;
      if (truncate) {
        au.resize(rng() % au.size());
      } else {
        for (int flips = 1 + int(rng() % 4); flips > 0; --flips) {
          const std::size_t at = 8 + rng() % (au.size() - 8);
          const std::uint8_t flipped = std::uint8_t(au[at] ^ (1u << (rng() % 8)));
          if (au[at] > 3 && flipped > 3) au[at] = flipped;
        }
      }
      SCOPED_TRACE("access unit " + std::to_string(k) + (truncate ? " truncated" : " flipped"));
      const Outcome o = decode_units(damaged);
      failed_units += o.errors.size();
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
  EXPECT_GT(failed_units, streams.size() * rounds / 4);  // the damage is seen
}

}  // namespace
