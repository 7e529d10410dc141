// The container pre-flight checks over hand-built MPEG-4 boxes, CAF chunks and FLAC
// metadata blocks: what they refuse, with which text, and what they let through.
#include "audio-io/flac.hpp"
#include "audio-io/preflight.hpp"

#include "util.hpp"

#include <string_view>

namespace zadoziv {
namespace {

using dtest::Bytes;

// Appends the characters as they are, with no length and no terminator, so a four-character type
// takes exactly four bytes.
void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// Most significant byte first, the order of MPEG-4 boxes, CAF chunks and FLAC picture fields; FLAC
// comment lengths go through le32 instead.
void be32(Bytes& b, std::uint32_t x) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void be64(Bytes& b, std::uint64_t x) {
  be32(b, static_cast<std::uint32_t>(x >> 32));
  be32(b, static_cast<std::uint32_t>(x));
}
void le32(Bytes& b, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
// The declared size counts the 8-byte header as well as the body. Passing a size changes just the
// declared number, not the bytes written: a hdlr box with 8 body bytes and size 5000 still
// occupies 16 bytes. That is how the rows below make a box run past the end of the file.
Bytes box(std::string_view type, const Bytes& body, std::optional<std::uint32_t> size = {}) {
  Bytes b;
  be32(b, size ? *size : static_cast<std::uint32_t>(8 + body.size()));
  put(b, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// Big-endian words for the body of a table box. The first word is version and flags; for stsz the
// next two are the common sample size and the entry count, for the other tables the next one is
// the count.
Bytes full(std::initializer_list<std::uint32_t> words) {
  Bytes b;
  for (auto w : words) be32(b, w);
  return b;
}
Bytes ftyp() { return box("ftyp", cat({Bytes{'M', '4', 'A', ' '}, full({0})})); }
// Wraps a table in the whole moov, trak, mdia, minf, stbl path. The same stco placed directly in
// moov is expected to pass, so the nesting matters to the result.
Bytes in_stbl(const Bytes& table) {
  return box("moov", box("trak", box("mdia", box("minf", box("stbl", table)))));
}
// Flattens the result to a string, so accepted and refused files can share one table of expected
// texts.
std::string mp4_check(const Bytes& file) {
  auto r = mp4::atoms(file, 0, file.size(), mp4::Level::Top);
  return r ? "ok" : r.error().to_string();
}

TEST(Preflight, Mp4) {
  // Brings a file to a little over 10000 bytes, so that sample sizes of 10 fit while 20000 and
  // 90000 do not. Rows about a box running past the end leave it out: the hdlr file is 56 bytes
  // long, and with the padding its declared 5000 would fit.
  const Bytes pad(10000, 0);
  struct Row {
    const char* name;
    Bytes file;
    const char* want;
  };
  // The table rows declare counts whose entries could not fit: 0x10000000 stco entries of 4 bytes
  // come to 1 GiB, and 0x1000000 co64 entries of 8 bytes to 128 MiB. An stsz with a nonzero common
  // size has no entry list, so there the size itself is compared.
  const Row rows[] = {
      {"stsz with a billion entries", cat({ftyp(), in_stbl(box("stsz", full({0, 0, 1000000000}))), pad}),
       "malformed audio: MP4 sample table is larger than the file"},
      {"stsz fixed size beyond the file", cat({ftyp(), in_stbl(box("stsz", full({0, 20000, 5}))), pad}),
       "malformed audio: MP4 sample is larger than the file"},
      {"stsz fourth entry beyond the file", cat({ftyp(), in_stbl(box("stsz", full({0, 0, 5, 10, 10, 10, 90000, 10}))), pad}),
       "malformed audio: MP4 sample is larger than the file"},
      {"stsz within the file", cat({ftyp(), in_stbl(box("stsz", full({0, 0, 3, 10, 10, 10}))), pad}), "ok"},
      {"stco nested in stbl", cat({ftyp(), in_stbl(box("stco", full({0, 0x10000000}))), pad}),
       "malformed audio: MP4 sample table is larger than the file"},
      {"co64 nested in stbl", cat({ftyp(), in_stbl(box("co64", full({0, 0x1000000}))), pad}),
       "malformed audio: MP4 sample table is larger than the file"},
      {"stts nested in stbl", cat({ftyp(), in_stbl(box("stts", full({0, 0x1000000}))), pad}),
       "malformed audio: MP4 sample table is larger than the file"},
      {"stsc nested in stbl", cat({ftyp(), in_stbl(box("stsc", full({0, 0x1000000}))), pad}),
       "malformed audio: MP4 sample table is larger than the file"},
      {"stco directly in moov is skipped", cat({ftyp(), box("moov", box("stco", full({0, 0x10000000}))), pad}), "ok"},
      {"moov of size 0 is not walked",
       cat({ftyp(), box("moov", box("trak", box("mdia", box("minf", box("stbl", box("stco", full({0, 0x10000000})))))), 0)}),
       "ok"},
      {"hdlr past the end", cat({ftyp(), box("moov", box("trak", box("mdia", box("hdlr", full({0, 0}), 5000))))}),
       "malformed audio: MP4 `hdlr` atom is larger than the file"},
      {"ilst data past the end",
       cat({ftyp(), box("moov", box("udta", box("meta", cat({full({0}), box("ilst", box("\xA9nam", box("data", full({1, 0}), 900)))}))))}),
       "malformed audio: MP4 `data` atom is larger than the file"},
      {"top-level meta item", cat({ftyp(), box("meta", cat({full({0}), box("ilst", box("aART", box("name", {}, 70)))}))}),
       "malformed audio: MP4 `name` atom is larger than the file"},
      {"a box type that is not UTF-8", cat({ftyp(), box("moov", box("trak", box("mdia", box("hdl\xFF", {})))), pad}), "ok"},
  };
  for (const auto& row : rows) EXPECT_EQ(mp4_check(row.file), row.want) << row.name;
}

// A CAF file: header, desc with the given bytes and frames per packet, then chunks.
Bytes caf(std::uint32_t bytes_per_packet, std::uint32_t frames_per_packet, const Bytes& chunks) {
  Bytes b;
  put(b, "caff");
  // Big-endian version 1, then flags 0. The version's low byte is b[5], which a row below
  // overwrites.
  b.push_back(0), b.push_back(1), b.push_back(0), b.push_back(0);
  put(b, "desc");
  // The desc body is 32 bytes: an 8-byte sample rate and six 4-byte fields. Adding or removing a
  // field means changing this number too.
  be64(b, 32);
  be64(b, 0x40E5888000000000ull);  // 44100.0
  put(b, "alac");
  be32(b, 0);
  // Zero here means packets vary in size and their sizes come from the packet table; a nonzero
  // value means a constant bit rate.
  be32(b, bytes_per_packet);
  be32(b, frames_per_packet);
  be32(b, 2);
  be32(b, 16);
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}
// Unlike an MPEG-4 box, the 64-bit size leaves out the 12-byte header. It is signed because a data
// chunk may give -1 for an unknown length.
Bytes chunk(std::string_view type, const Bytes& body, std::optional<std::int64_t> size = {}) {
  Bytes b;
  put(b, type);
  be64(b, static_cast<std::uint64_t>(size ? *size : static_cast<std::int64_t>(body.size())));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
// The packet count is followed by 16 zero bytes for the frame counts, so the table starts 24 bytes
// into the body.
Bytes pakt(std::uint64_t packets, const Bytes& table) {
  Bytes b;
  be64(b, packets);
  be64(b, 0);
  be64(b, 0);
  b.insert(b.end(), table.begin(), table.end());
  return b;
}
std::string caf_check(const Bytes& f) {
  auto r = caf::check(f, 0);
  return r ? "ok" : r.error().to_string();
}

TEST(Preflight, Caf) {
  const Bytes pad(100000, 0);
  struct Row {
    const char* name;
    Bytes file;
    const char* want;
  };
  // Built by hand because caf() puts desc first, and this row needs another chunk there.
  Bytes first_free;
  put(first_free, "caff");
  first_free.insert(first_free.end(), {0, 1, 0, 0});
  first_free = cat({first_free, chunk("free", Bytes(4)), chunk("kuki", {}, 1 << 30)});
  Bytes nine;  // a variable-length integer whose ninth byte has its top bit set
  for (int i = 0; i < 9; ++i) nine.push_back(0x81);
  // A table entry takes at least one byte, so a million packets cannot fit in about 100 kB. In the
  // oversized packet row, 0x84 0x80 0x80 0x00 decodes to 4 << 21, or 8388608 bytes. With zero
  // frames per packet each packet has two numbers, a size and a frame count: 5 and 16, then 16 and
  // 32.
  const Row rows[] = {
      {"constant rate listing packets", cat({caf(4, 1, chunk("pakt", pakt(10, {}))), pad}),
       "malformed audio: a constant bit rate CAF lists packets"},
      {"constant rate with no packets", cat({caf(4, 1, chunk("pakt", pakt(0, {}))), pad}), "ok"},
      {"a million packets in 100 kB", cat({caf(0, 4096, chunk("pakt", pakt(1000000, Bytes(100, 1)))), pad}),
       "malformed audio: CAF packet table is larger than the file"},
      {"a varint of nine continued bytes", caf(0, 4096, chunk("pakt", pakt(1, nine))),
       "malformed audio: CAF packet table is larger than the file"},
      {"a packet larger than the file", caf(0, 4096, chunk("pakt", pakt(2, {0x05, 0x84, 0x80, 0x80, 0x00}))),
       "malformed audio: CAF packet is larger than the file"},
      {"packets within the file", caf(0, 0, chunk("pakt", pakt(2, {0x05, 0x80, 0x10, 0x10, 0x20}))), "ok"},
      {"kuki past the end", caf(0, 4096, chunk("kuki", Bytes(10), 5000)),
       "malformed audio: CAF magic cookie is larger than the file"},
      {"a later kuki past the end", cat({caf(0, 4096, chunk("kuki", Bytes(10))), chunk("kuki", {}, 1 << 30)}),
       "malformed audio: CAF magic cookie is larger than the file"},
      {"first chunk neither desc nor an oversized kuki", first_free, "ok"},
      {"data of unknown length ends the walk", cat({caf(0, 4096, chunk("data", Bytes(8), -1)), chunk("kuki", {}, 1 << 30)}),
       "ok"},
      {"file version 2 is not checked", [] {
         // The same header and packet table as the first row, which is refused under version 1;
         // just the version differs.
         Bytes b = caf(4, 1, chunk("pakt", pakt(10, {})));
         b[5] = 2;
         return b;
       }(),
       "ok"},
  };
  for (const auto& row : rows) EXPECT_EQ(caf_check(row.file), row.want) << row.name;

  const Bytes v{0x81, 0x00, 0x7F, 0xFF};
  // The pair is the value and the number of bytes used, not the next position: 0x81 0x00 gives 1 *
  // 128 + 0 in two bytes.
  EXPECT_EQ(caf::varint(v, 0), (std::pair<std::uint64_t, std::uint64_t>{128, 2}));
  EXPECT_EQ(caf::varint(v, 2), (std::pair<std::uint64_t, std::uint64_t>{127, 1}));
  EXPECT_FALSE(caf::varint(v, 3));  // runs off the end
  EXPECT_FALSE(caf::varint(v, 4));
}

// "fLaC", STREAMINFO, then the given blocks (the last one flagged last).
Bytes flac_with(std::vector<std::pair<int, Bytes>> blocks, const Bytes& tail = {}) {
  Bytes b{'f', 'L', 'a', 'C'};
  auto si = flac::stream_info(1, 44100, 16, 0);
  // Clearing the whole byte is fine because the low seven bits hold the block type, and STREAMINFO
  // is type 0.
  si[0] = 0;  // not last
  b.insert(b.end(), si.begin(), si.end());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& [type, body] = blocks[i];
    // The top bit marks the last block, so a lone picture block starts with 0x80 | 6 = 0x86.
    b.push_back(static_cast<std::uint8_t>((i + 1 == blocks.size() ? 0x80 : 0) | type));
    const auto n = static_cast<std::uint32_t>(body.size());
    // The block length is 24 bits, big-endian, and does not count the 4-byte block header.
    b.push_back(static_cast<std::uint8_t>(n >> 16)), b.push_back(static_cast<std::uint8_t>(n >> 8)),
        b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), body.begin(), body.end());
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}
// The declared and actual data lengths are separate, so a picture can claim more bytes than its
// block holds. The fields before the data take 45 bytes.
Bytes picture(std::uint32_t data_len, std::size_t data_present) {
  Bytes b;
  be32(b, 3);
  be32(b, 9);
  put(b, "image/png");
  be32(b, 4);
  put(b, "desc");
  be32(b, 1), be32(b, 1), be32(b, 24), be32(b, 0);
  be32(b, data_len);
  b.insert(b.end(), data_present, 0x42);
  return b;
}
// Each item pairs a declared length with the number of bytes really written. These lengths are
// little-endian, unlike the other FLAC fields here.
Bytes comments(std::vector<std::pair<std::uint32_t, std::size_t>> items) {
  Bytes b;
  le32(b, 6);
  put(b, "vendor");
  le32(b, static_cast<std::uint32_t>(items.size()));
  for (auto [declared, present] : items) {
    le32(b, declared);
    b.insert(b.end(), present, 'x');
  }
  return b;
}
std::string flac_check(const Bytes& f) {
  auto r = flac::check_metadata(f, 0);
  return r ? "ok" : r.error().to_string();
}

TEST(Preflight, FlacMetadata) {
  const std::string bad = "malformed audio: a FLAC metadata field is larger than its block";
  EXPECT_EQ(flac_check(flac_with({{6, picture(20, 20)}})), "ok");
  // One byte too many: 21 declared, 20 left in the block.
  EXPECT_EQ(flac_check(flac_with({{6, picture(21, 20)}})), bad);
  // Cut off by the end of the file before the data length field: passes.
  Bytes cut = flac_with({{6, picture(20, 20)}});
  // 81 of the file's 111 bytes: marker and STREAMINFO (42), block header, picture type, MIME
  // length and text, description length and text, then 10 of the 16 bytes of dimensions.
  cut.resize(42 + 4 + 4 + 4 + 9 + 4 + 4 + 10);
  EXPECT_EQ(flac_check(cut), "ok");
  EXPECT_EQ(flac_check(flac_with({{4, comments({{3, 3}, {2, 2}, {1, 1}})}})), "ok");
  // The third comment runs past its block, even with more bytes after the block.
  EXPECT_EQ(flac_check(flac_with({{4, comments({{3, 3}, {2, 2}, {5, 1}})}}, Bytes(100, 0))), bad);
  // A later block is reached through the earlier ones.
  EXPECT_EQ(flac_check(flac_with({{1, Bytes(16)}, {4, comments({{9, 3}})}})), bad);
  // A last comment block whose three length bytes are absent; a truncated header passes here too.
  EXPECT_EQ(flac_check(Bytes{'f', 'L', 'a', 'C', 0x84}), "ok");
}

}  // namespace
}  // namespace zadoziv
