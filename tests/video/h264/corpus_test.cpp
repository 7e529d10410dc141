// Streams encoded by x264 at test time: every SPS, PPS and slice header field that our
// parsers read must equal what ffmpeg's trace_headers filter prints for the same
// stream, and streams outside the supported subset must be refused with our texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/bit_writer.hpp"
#include "header_dump.hpp"
#include "support/support.hpp"
#include "video/h264/tables.hpp"

namespace fs = std::filesystem;
using zadoziv::testing::run;
using zadoziv::testing::shell_quote;

namespace {

// One x264 run and what its headers must give. A null `args` stands for the custom matrix options,
// which are assembled in SetUpTestSuite because they are built from strings at run time. `name`
// also becomes the file name of the stream, so it must be unique and fit for a path.
struct Stream {
  const char* name;
  const char* args;           // x264 options
  bool odd = false;           // encode the odd-sized input
  const char* refused = "";   // the refusal text of check_supported, empty when supported
};

const std::string kCqm4 = "6,12,16,20,12,16,20,24,16,20,24,28,20,24,28,32";
// 64 comma-separated entries that rise by 1 along a row of eight and by 2 from row to row: entry 0
// is 16, entry 9 is 16 + 1 + 2 = 19 and entry 63 is 16 + 7 + 14 = 37.
const std::string kCqm8 = [] {
  std::string s;
  for (int i = 0; i < 64; ++i) {
    if (i) s += ',';
    s += std::to_string(16 + i % 8 + i / 8 * 2);
  }
  return s;
}();

// The order of the rows matters: the streams are joined in it, and the header test walks the
// single trace of the joined file in the same order.
const std::vector<Stream>& corpus() {
  static const std::vector<Stream> k = {
      {"cabac_default", ""},
      {"cavlc_pyramid", "--no-cabac --bframes 3 --b-pyramid normal --ref 4"},
      {"cabac_strict_pyramid", "--bframes 3 --b-pyramid strict --weightb --direct temporal"},
      {"weightp", "--weightp 2 --ref 3 --bframes 0"},
      {"ref16_spatial", "--ref 16 --bframes 3 --direct spatial"},
      {"cqm_jvt", "--cqm jvt --8x8dct"},
      {"cqm_custom", nullptr},
      {"slices", "--slices 8 --constrained-intra --no-deblock"},
      {"open_gop", "--open-gop --keyint 8 --bframes 3"},
      {"intra_refresh", "--intra-refresh --keyint 8"},
      {"bframes0_cavlc", "--bframes 0 --no-cabac --no-8x8dct"},
      {"baseline", "--profile baseline"},
      {"deblock_offsets", "--deblock -2:1 --bframes 2"},
      {"vui_hrd",
       "--sar 7:5 --overscan crop --videoformat pal --range pc --colorprim bt709 --transfer bt709 "
       "--colormatrix bt709 --chromaloc 1 --nal-hrd vbr --vbv-maxrate 500 --vbv-bufsize 500"},
      {"odd_size", "--bframes 2", true},
      {"odd_size_cavlc", "--no-cabac --slices 3", true},
      {"interlaced", "--tff", false, "unsupported: interlaced (field / MBAFF) coding"},
      {"i422", "--output-csp i422", false, "unsupported: chroma_format_idc 2 (only 4:2:0 is implemented)"},
      {"i444", "--output-csp i444", false, "unsupported: chroma_format_idc 3 (only 4:2:0 is implemented)"},
      {"depth10", "--output-depth 10", false, "unsupported: bit depth luma 10 chroma 10 (only 8-bit is implemented)"},
      {"lossless", "--qp 0", false, "unsupported: qpprime_y_zero_transform_bypass (lossless)"},
  };
  return k;
}

struct Element {
  std::string name;
  std::string value;
  bool operator==(const Element&) const = default;
};
// One header in the common form that both parsers produce, its elements kept in bitstream order so
// that they can be compared by position.
struct Record {
  std::string title;
  std::vector<Element> elements;
  std::string unsupported;  // ours only
};

// Only these titles open a record; any other unit in the trace, such as SEI, is left out.
bool is_header_title(const std::string& t) {
  return t == "Sequence Parameter Set" || t == "Picture Parameter Set" || t == "Slice Header";
}

// The header records of ffmpeg's trace, with scaling lists rebuilt from their deltas and
// the bit position where slice data begins.
std::vector<Record> parse_trace(const std::string& log) {
  // The groups are bit position, element name, the bits as read and the decimal value. A traced
  // line that does not match is taken for a title or other text and ends the current record.
  static const std::regex element(R"(^(\d+)\s+(\S+)\s+([01]+) = (-?\d+)\s*$)");
  std::vector<Record> out;
  bool in_header = false, in_extradata = false;
  std::uint64_t end_bit = 0;
  std::vector<std::pair<std::string, std::vector<std::int32_t>>> pending_deltas;
  std::string pending_list;  // name of the list whose deltas are being collected
  std::vector<std::int32_t> deltas;

  // Turns the collected deltas into one scaling_list element placed right after its present flag.
  // It does nothing when no list is pending, so it can be called before any element.
  auto flush_list = [&] {
    if (pending_list.empty()) return;
    // The index in the flag's name gives the size: lists 0 to 5 have 16 entries, and those from 6
    // on have 64.
    const int n = pending_list.find('[') != std::string::npos &&
                          std::stoi(pending_list.substr(pending_list.find('[') + 1)) >= 6
                      ? 64
                      : 16;
    const int index = std::stoi(pending_list.substr(pending_list.find('[') + 1));
    std::vector<int> list(n);
    int last = 8, next = 8;
    std::size_t k = 0;
    bool use_default = false;
    for (int j = 0; j < n; ++j) {
      if (next != 0) {
        // Each delta is added to the previous value modulo 256, starting from 8: deltas 4, 1, 1
        // give 12, 13, 14. Adding 256 first keeps the operand of % from going negative. A first
        // result of 0, as from a delta of -8, selects the default list.
        next = (last + deltas.at(k++) + 256) % 256;
        if (j == 0 && next == 0) {
          use_default = true;
          break;
        }
      }
      // A zero after the first entry ends the deltas: the last value fills the rest of the list,
      // and `next` stays 0 so no more deltas are taken.
      list[j] = next == 0 ? last : next;
      last = list[j];
    }
    if (use_default) {
      using namespace zadoziv::h264::tables;
      if (n == 16) {
        const auto& d = index < 3 ? kDefault4x4Intra : kDefault4x4Inter;
        list.assign(d.begin(), d.end());
      } else {
        // From index 6 on, intra and inter lists alternate, so parity chooses the default here,
        // whereas the 4x4 lists come as three intra and then three inter.
        const auto& d = index % 2 == 0 ? kDefault8x8Intra : kDefault8x8Inter;
        list.assign(d.begin(), d.end());
      }
    }
    std::string v;
    for (int j = 0; j < n; ++j) {
      if (j) v += ',';
      v += std::to_string(list[j]);
    }
    out.back().elements.push_back({"scaling_list[" + std::to_string(index) + "]", v});
    pending_list.clear();
    deltas.clear();
  };
  // Ends the open record, if there is one. The pending list must be flushed first, while
  // out.back() is still the record it belongs to.
  auto close = [&] {
    if (!in_header) return;
    flush_list();
    // The trace counts bits from the NAL unit header, whose 8 bits are taken off here. A last
    // field at position 40 that is 3 bits long gives 40 + 3 - 8 = 35.
    if (out.back().title == "Slice Header") out.back().elements.push_back({"data_bit_offset", std::to_string(end_bit - 8)});
    in_header = false;
  };

  std::size_t pos = 0;
  while (pos < log.size()) {
    std::size_t eol = log.find('\n', pos);
    if (eol == std::string::npos) eol = log.size();
    const std::string line = log.substr(pos, eol - pos);
    pos = eol + 1;
    const std::size_t tag = line.find("[trace_headers @ ");
    if (tag == std::string::npos) continue;
    const std::size_t body_at = line.find("] ", tag);
    if (body_at == std::string::npos) continue;
    const std::string body = line.substr(body_at + 2);
    std::smatch m;
    if (!std::regex_match(body, m, element)) {
      close();
      // Headers listed under Extradata are ignored until the first packet. Counted as well, they
      // would add records with no counterpart in the dump of the stream's bytes.
      if (body == "Extradata") in_extradata = true;
      if (body.rfind("Packet:", 0) == 0) in_extradata = false;
      if (!in_extradata && is_header_title(body)) {
        out.push_back({body, {}, {}});
        in_header = true;
      }
      continue;
    }
    if (!in_header) continue;
    const std::string name = m[2];
    // Stop and alignment bits are not compared. Skipping them before `end_bit` is updated also
    // leaves the slice data offset at the end of the last real header field.
    if (name == "rbsp_stop_one_bit" || name == "rbsp_alignment_zero_bit" || name == "cabac_alignment_one_bit" ||
        name == "rbsp_trailing_bits") {
      continue;
    }
    if (name.rfind("delta_scale", 0) == 0) {
      deltas.push_back(std::stoi(m[4]));
      continue;
    }
    // The first element that is not a delta shows that the list is complete, so the list goes in
    // ahead of it.
    flush_list();
    out.back().elements.push_back({name, m[4]});
    end_bit = std::stoull(m[1]) + m[3].length();
    // Only a flag of 1 is followed by deltas; a flag of 0 stays a plain element with no list after
    // it.
    if (name.find("scaling_list_present_flag") != std::string::npos && m[4] == "1") {
      pending_list = name;
    }
  }
  close();
  return out;
}

// Reads the dump's text, where a line without " = " is a title that opens a record. The refusal
// text is kept apart from the elements, since the trace has nothing to match it.
std::vector<Record> parse_dump(const std::string& dump) {
  std::vector<Record> out;
  std::size_t pos = 0;
  while (pos < dump.size()) {
    std::size_t eol = dump.find('\n', pos);
    if (eol == std::string::npos) eol = dump.size();
    const std::string line = dump.substr(pos, eol - pos);
    pos = eol + 1;
    const std::size_t eq = line.find(" = ");
    if (eq == std::string::npos) {
      out.push_back({line, {}, {}});
      continue;
    }
    const std::string name = line.substr(0, eq), value = line.substr(eq + 3);
    if (name == "unsupported") {
      out.back().unsupported = value;
    } else {
      out.back().elements.push_back({name, value});
    }
  }
  return out;
}

class H264Corpus : public ::testing::Test {
 protected:
  // Encodes every stream (in parallel), then traces all of them with one ffmpeg run over
  // their concatenation: each stream starts with its own parameter sets.
  static void SetUpTestSuite() {
    dir_ = zadoziv::testing::fixture_dir("h264_corpus");
    // 96x64 is a whole number of macroblocks. 50x38 is not: it is coded as 64x48, so its SPS has
    // to carry cropping.
    const fs::path main = dir_ / "main.y4m", odd = dir_ / "odd.y4m";
    auto y4m = [](const char* size, int frames, const fs::path& out) {
      return "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + std::string(size) +
             ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt yuv420p -f yuv4mpegpipe " +
             shell_quote(out.string());
    };
    // The first encode runs in the background; waiting for its process id makes the command fail
    // if either of the two fails.
    auto r = run(y4m("96x64", 16, main) + " & p=$!; " + y4m("50x38", 6, odd) + " && wait $p");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string script = "pids=\n";
    for (const Stream& s : corpus()) {
      const std::string args = s.args ? s.args : "--cqm4iy " + kCqm4 + " --cqm8p " + kCqm8;
      script += "x264 --quiet --threads 1 " + args + " -o " + shell_quote(path(s).string()) + " " +
                shell_quote((s.odd ? odd : main).string()) + " 2>" + shell_quote(path(s).string() + ".log") + " & pids=\"$pids $!\"\n";
    }
    // Waiting for each process id in turn passes on a failed encode; a plain `wait` would return 0
    // regardless.
    script += "for p in $pids; do wait $p || exit 1; done\n";
    r = run(script);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::uint8_t> all;
    for (const Stream& s : corpus()) {
      const auto b = zadoziv::testing::read_file(path(s));
      ASSERT_FALSE(b.empty()) << s.name;
      all.insert(all.end(), b.begin(), b.end());
    }
    const fs::path joined = dir_ / "all.264";
    zadoziv::testing::write_file(joined, all.data(), all.size());
    // The trace is itself log output on stderr, so this run must not lower the log level as the
    // input generation does.
    r = run("ffmpeg -nostdin -hide_banner -i " + shell_quote(joined.string()) +
            " -c:v copy -bsf:v trace_headers -f null -");
    ASSERT_EQ(r.status, 0) << r.err;
    trace_ = r.err;
  }
  // Valid only once SetUpTestSuite has set `dir_`.
  static fs::path path(const Stream& s) { return dir_ / (std::string(s.name) + ".264"); }
  static fs::path dir_;
  static std::string trace_;
};
fs::path H264Corpus::dir_;
std::string H264Corpus::trace_;

TEST_F(H264Corpus, HeadersMatchFfmpegTraceFieldByField) {
  const std::vector<Record> theirs = parse_trace(trace_);
  // Runs on across all streams, so each one picks up in the trace where the one before it ended.
  std::size_t at = 0;
  for (const Stream& s : corpus()) {
    SCOPED_TRACE(s.name);
    const auto bytes = zadoziv::testing::read_file(path(s));
    const std::vector<Record> ours = parse_dump(zadoziv::h264::testing::dump_headers(bytes));
    ASSERT_GT(ours.size(), 3u);
    // Guards the indexing of `theirs` below.
    ASSERT_LE(at + ours.size(), theirs.size());
    std::size_t slices = 0;
    for (std::size_t i = 0; i < ours.size(); ++i, ++at) {
      SCOPED_TRACE("NAL unit " + std::to_string(i) + " (" + theirs[at].title + ")");
      ASSERT_EQ(ours[i].title, theirs[at].title);
      const auto& a = ours[i].elements;
      const auto& b = theirs[at].elements;
      // Going to the longer length shows a field missing at the end of either side as "(end)"
      // against a real element.
      for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
        const std::string ours_k = k < a.size() ? a[k].name + " = " + a[k].value : "(end)";
        const std::string theirs_k = k < b.size() ? b[k].name + " = " + b[k].value : "(end)";
        ASSERT_EQ(ours_k, theirs_k) << "element " << k;
      }
      if (ours[i].title == "Slice Header") ++slices;
      if (ours[i].title == "Sequence Parameter Set") {
        // Refused streams go through the same field comparison; only this text sets them apart,
        // and it must be empty for supported ones.
        EXPECT_EQ(ours[i].unsupported, s.refused);
      }
    }
    EXPECT_GT(slices, 0u);
  }
  // Records left over in the trace would be headers that the dump missed.
  EXPECT_EQ(at, theirs.size());
}

// The dump finds the scaling list flags of a PPS again after a slice group map of each
// kind that carries fields.
TEST(H264HeaderDump, ScalingListsAfterSliceGroupMaps) {
  using zadoziv::testing::BitWriter;
  auto nal = [](std::uint8_t header, const BitWriter& w) {
    std::vector<std::uint8_t> out = {0, 0, 0, 1, header};
    int zeros = 0;
    for (std::uint8_t b : w.bytes()) {
      // Emulation prevention: after two zero bytes, a byte of 3 or less gets a 3 put before it, so
      // 0 0 1 is written as 0 0 3 1 and cannot pass for a start code.
      if (zeros == 2 && b <= 3) out.push_back(3), zeros = 0;
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  };
  BitWriter sps;
  sps.u(8, 100).u(8, 0).u(8, 30).ue(0).ue(1).ue(0).ue(0).flag(false).flag(false);
  // The picture is 4 by 2 macroblocks, so it has 8 map units, the number that map type 6 has to
  // list below.
  sps.ue(0).ue(0).ue(2).ue(1).flag(false).ue(3).ue(1).flag(true).flag(true).flag(false).flag(false).trailing();
  for (std::uint32_t map_type : {0u, 2u, 4u, 6u}) {
    SCOPED_TRACE(map_type);
    BitWriter pps;
    pps.ue(0).ue(0).flag(false).flag(false).ue(2).ue(map_type);  // three slice groups
    // Type 0 has a run length for each of the three groups, and type 2 has two corners for each
    // group but the last.
    if (map_type == 0) pps.ue(3).ue(2).ue(1);
    if (map_type == 2) pps.ue(0).ue(5).ue(2).ue(7);
    if (map_type == 4) pps.flag(true).ue(3);
    if (map_type == 6) {
      pps.ue(7);
      // With three groups an id takes 2 bits, and i % 3 keeps it between 0 and 2.
      for (int i = 0; i < 8; ++i) pps.u(2, i % 3);
    }
    pps.ue(0).ue(0).flag(false).u(2, 0).se(0).se(0).se(1).flag(true).flag(false).flag(false);
    // With the 8x8 transform off, only the six 4x4 list flags follow.
    pps.flag(false).flag(true);  // transform_8x8_mode_flag, pic_scaling_matrix_present_flag
    for (int i = 0; i < 6; ++i) {
      pps.flag(i == 1 || i == 4);
      if (i == 1 || i == 4) {
        // The entries run from 8 + 4 = 12 up to 27. None of them reaches 0, so all 16 deltas must
        // be present.
        for (int j = 0; j < 16; ++j) pps.se(j == 0 ? 4 : 1);
      }
    }
    pps.se(-3).trailing();
    std::vector<std::uint8_t> stream = nal(0x67, sps);
    const auto p = nal(0x68, pps);
    stream.insert(stream.end(), p.begin(), p.end());
    const std::string dump = zadoziv::h264::testing::dump_headers(stream);
    for (int i = 0; i < 6; ++i) {
      const std::string line = "pic_scaling_list_present_flag[" + std::to_string(i) + "] = " + (i == 1 || i == 4 ? "1" : "0");
      EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
    }
    EXPECT_NE(dump.find("scaling_list[1] = 12,13,14,15,"), std::string::npos) << dump;
    // This field follows the lists, so its value comes out right only if the lists were read to
    // their exact end.
    EXPECT_NE(dump.find("second_chroma_qp_index_offset = -3"), std::string::npos);
  }
}

}  // namespace
