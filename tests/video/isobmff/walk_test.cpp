// The file walk, track tables and fragments on hand-made files: what ffmpeg never
// writes (stz2, co64, 64-bit and zero box sizes, QuickTime-form meta with keys), the
// edge cases of the tables, and the sample budget.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>

#include "box_writer.hpp"
#include "support/support.hpp"
#include "video/isobmff/demux.hpp"

using namespace zadoziv::isobmff;
using namespace zadoziv::isobmff::testing;
using bytes::FourCc;
using demux::Track;

namespace {

// Builds small MP4 and QuickTime files byte by byte with the box writer and checks what the
// demuxer makes of them. Bytes go in by one of two routes: a whole file through demux::open, or
// the payload of a single trak or the contents of a moof through parse_trak and parse_moof, where
// the test supplies the movie context and source length itself. simple_movie turns a Layout into a
// playable file, which check_layout compares with the layout, with the sample bytes read back and
// with ffprobe. The remaining tests write their boxes inline, since they need malformed or unusual
// fields. Each test builds its own input, so they can run in any order.
std::expected<demux::Mp4File, error::Error> open_bytes(const Bytes& b) { return demux::open(source::BytesSource(b)); }

// A source that claims a huge length: the bytes given, then zeros.
class HugeSource final : public source::ByteSource {
 public:
  explicit HugeSource(Bytes head) : head_(std::move(head)) {}
  // 2^40 bytes is large enough that a check of claimed sample sizes against the source length
  // passes, so such a check cannot hide a table that grows too big.
  std::uint64_t len() const override { return std::uint64_t(1) << 40; }
  std::expected<void, source::IoError> read_at(std::uint64_t off, std::span<std::uint8_t> dst) const override {
    // Past the head the next box header reads as size 0, meaning a box that reaches to the end of
    // the file, so the walk has no terabyte to step through.
    for (std::size_t i = 0; i < dst.size(); ++i) dst[i] = off + i < head_.size() ? head_[off + i] : 0;
    return {};
  }

 private:
  Bytes head_;
};

// The number in each Stz2 name is the field width in bits. Sizes in a Layout must fit it (at most
// 15, 255 or 65535), because size_box does not check them.
enum class SizeBox { Stsz, Stz2_4, Stz2_8, Stz2_16 };

// The tests fill this by position, so the order of the fields matters. per_chunk must add up to
// the number of sizes: simple_movie takes one size for each sample of each chunk, and a larger
// total would index past the end.
struct Layout {
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> per_chunk;
  SizeBox size_box = SizeBox::Stsz;
  bool co64 = false;
  bool mdat64 = false;
  // Has effect only when mdat64 is false. A box of size 0 runs to the end of the file, which works
  // here because simple_movie puts mdat last.
  bool mdat0 = false;
  bool moov64 = false;
};

Bytes size_box(const Layout& l) {
  // The leading 0 is the constant sample size; 0 means that a size per sample follows.
  if (l.size_box == SizeBox::Stsz) return stsz(0, l.sizes);
  const unsigned fs = l.size_box == SizeBox::Stz2_4 ? 4 : l.size_box == SizeBox::Stz2_8 ? 8 : 16;
  W w;
  w.u24(0).u8(fs).u32(l.sizes.size());
  std::uint8_t nib = 0;
  // In the 4-bit form an even sample waits in the high half of nib and the next odd one completes
  // the byte. Sizes 1, 2, 3 give 0x12 inside the loop and leave 0x30 pending.
  for (std::size_t i = 0; i < l.sizes.size(); ++i) {
    if (fs == 16) w.u16(l.sizes[i]);
    else if (fs == 8) w.u8(l.sizes[i]);
    else if (i % 2 == 0) nib = std::uint8_t(l.sizes[i] << 4);
    else w.u8(nib | l.sizes[i]);
  }
  // An odd count leaves the last size unwritten. It goes out as a high nibble padded with zero, so
  // seven samples take four bytes.
  if (fs == 4 && l.sizes.size() % 2) w.u8(nib);
  return fullbox("stz2", 0, 0, w);
}

// ftyp, moov with one jpeg video track, mdat with the samples (sample k filled with k).
Bytes simple_movie(const Layout& l) {
  // Zeros stand in for the chunk offsets on the first build, when the length of the boxes before
  // the payload is not yet known.
  std::vector<std::uint64_t> offsets(l.per_chunk.size(), 0);
  Bytes mdat_payload;
  std::vector<std::uint64_t> rel;
  // k counts samples across all chunks and is not reset per chunk, so it is both the index into
  // sizes and the fill byte.
  std::size_t k = 0;
  for (std::uint32_t n : l.per_chunk) {
    // Taken before the chunk's samples are appended, so it is the chunk's start relative to the
    // mdat payload.
    rel.push_back(mdat_payload.size());
    for (std::uint32_t j = 0; j < n; ++j, ++k) mdat_payload.insert(mdat_payload.end(), l.sizes[k], std::uint8_t(k));
  }
  // Writes everything ahead of mdat. Offsets have a fixed width of 4 or 8 bytes, so the length
  // does not depend on their values; that is why measuring one build and then building again is
  // sound.
  auto build = [&](const std::vector<std::uint64_t>& offs) {
    W sc;
    sc.u32(l.per_chunk.size());
    // One entry per chunk, even when neighbours hold equally many samples. Chunks count from 1,
    // and the last field picks the first sample description.
    for (std::size_t i = 0; i < l.per_chunk.size(); ++i) sc.u32(i + 1).u32(l.per_chunk[i]).u32(1);
    // 512 units per sample at a media timescale of 12800 is 25 samples a second.
    const Bytes stbl = cat({stsd({visual_entry("jpeg", 64, 48)}), stts({{std::uint32_t(l.sizes.size()), 512}}),
                            fullbox("stsc", 0, 0, sc), size_box(l), l.co64 ? co64(offs) : stco(offs)});
    const Bytes moov_payload = cat({mvhd(1000, 1000), trak(1, "vide", 12800, stbl)});
    return cat({ftyp("isom", {"isom", "mp41"}), l.moov64 ? box64("moov", moov_payload) : box("moov", moov_payload)});
  };
  // The payload starts after the mdat header: 8 bytes, or 16 when the size is the 64-bit form. The
  // zero-size form still has the 8-byte header.
  const std::size_t head = build(offsets).size() + (l.mdat64 ? 16 : 8);
  for (std::size_t i = 0; i < rel.size(); ++i) offsets[i] = head + rel[i];
  const Bytes mdat = l.mdat64 ? box64("mdat", mdat_payload) : l.mdat0 ? box0("mdat", mdat_payload) : box("mdat", mdat_payload);
  return cat({build(offsets), mdat});
}

// Checks the samples against the layout and against ffprobe's packets.
void check_layout(const Layout& l, const std::string& name) {
  // The ASSERT macros return from this helper and not from the calling test, so after one layout
  // fails the following ones still run. The trace says which layout it was.
  SCOPED_TRACE(name);
  const Bytes file = simple_movie(l);
  auto f = open_bytes(file);
  ASSERT_TRUE(f.has_value()) << f.error().to_string();
  ASSERT_EQ(f->tracks.size(), 1u);
  const Track& t = f->tracks[0];
  ASSERT_EQ(t.samples.size(), l.sizes.size());
  source::BytesSource src(file);
  for (std::size_t i = 0; i < l.sizes.size(); ++i) {
    EXPECT_EQ(t.samples[i].size, l.sizes[i]);
    EXPECT_EQ(t.samples[i].dts, std::int64_t(i) * 512);
    auto data = f->read_sample(src, 0, i);
    ASSERT_TRUE(data.has_value());
    // Each sample is filled with its own index, so a wrong chunk offset shows up as a neighbour's
    // bytes even where the sizes agree.
    EXPECT_EQ(*data, Bytes(l.sizes[i], std::uint8_t(i)));
  }
  // ffprobe reads the same positions and sizes.
  const auto dir = zadoziv::testing::scratch_dir("isobmff-handmade");
  // The name becomes the file name, so each layout needs its own.
  const auto path = dir / (name + ".mp4");
  zadoziv::testing::write_file(path, file.data(), file.size());
  auto r = zadoziv::testing::run("ffprobe -v quiet -show_entries packet=pos,size,dts -of json " +
                                 zadoziv::testing::shell_quote(path.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto packets = nlohmann::json::parse(r.out)["packets"];
  ASSERT_EQ(packets.size(), t.samples.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // ffprobe's JSON gives pos and size as strings but dts as a number, hence the two ways of
    // reading them.
    EXPECT_EQ(std::stoull(packets[i]["pos"].get<std::string>()), t.samples[i].offset);
    EXPECT_EQ(std::stoull(packets[i]["size"].get<std::string>()), t.samples[i].size);
    EXPECT_EQ(packets[i]["dts"].get<std::int64_t>(), t.samples[i].dts);
  }
}

TEST(HandMade, CompactSizesWideOffsetsAndBoxSizes) {
  // Seven sizes cover the largest 4-bit value and the padded last nibble. The second chunk starts
  // 1 + 2 + 3 = 6 bytes into the payload.
  check_layout({{1, 2, 3, 4, 5, 15, 7}, {3, 4}, SizeBox::Stz2_4}, "stz2_4");
  check_layout({{10, 200, 3, 255}, {1, 1, 2}, SizeBox::Stz2_8, true}, "stz2_8_co64");
  check_layout({{1000, 20, 300}, {2, 1}, SizeBox::Stz2_16, false, true}, "stz2_16_mdat64");
  // All three samples share one chunk. A 64-bit moov header makes the boxes before mdat longer,
  // and the offsets must follow that.
  check_layout({{7, 8, 9}, {3}, SizeBox::Stsz, true, false, true, true}, "co64_mdat0_moov64");
}

// Drops the 8-byte box header, because parse_trak takes the payload of trak. A box with a 64-bit
// size has a 16-byte header and would be cut wrongly.
Bytes body(const Bytes& b) { return Bytes(b.begin() + 8, b.end()); }

TEST(HandMade, Stz2Checks) {
  W w;
  // Two bytes hold four sizes, high nibble first: 0x12 0x34 reads as 1, 2, 3, 4.
  w.u24(0).u8(4).u32(4).u8(0x12).u8(0x34);
  auto ok = demux::parse_trak(body(trak(1, "vide", 1000, cat({fullbox("stz2", 0, 0, w), stsc({{1, 4, 1}}), stco({100})}))), {}, 1000);
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->samples.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ok->samples[i].size, i + 1);
  // The chunk starts at 100 and the three samples before this one take 1 + 2 + 3 bytes.
  EXPECT_EQ(ok->samples[3].offset, 106u);
  W bad;
  // 12 is none of the field widths stz2 allows, which are 4, 8 and 16.
  bad.u24(0).u8(12).u32(1).u16(0);
  EXPECT_EQ(demux::parse_trak(body(trak(1, "vide", 1000, fullbox("stz2", 0, 0, bad))), {}, 1000).error().to_string(),
            "invalid data: stz2 field size 12");
  W cut;
  // Three 16-bit sizes need 6 bytes and only 4 follow.
  cut.u24(0).u8(16).u32(3).u16(1).u16(2);
  EXPECT_EQ(demux::parse_trak(body(trak(1, "vide", 1000, fullbox("stz2", 0, 0, cut))), {}, 1000).error().to_string(),
            "truncated data while reading stz2");
}

TEST(HandMade, TopLevelWalk) {
  const Bytes moov = box("moov", cat({mvhd(600, 1200)}));
  // no ftyp: QuickTime
  auto qt = open_bytes(moov);
  ASSERT_TRUE(qt.has_value());
  EXPECT_TRUE(qt->quicktime);
  EXPECT_EQ(qt->timescale, 600u);
  EXPECT_EQ(qt->duration, 1200u);
  // "qt  " among the compatible brands does not make the file QuickTime when the major brand is
  // isom.
  auto iso = open_bytes(cat({ftyp("isom", {"qt  "}), moov}));
  EXPECT_FALSE(iso->quicktime);
  EXPECT_EQ(iso->compatible_brands.size(), 1u);
  // An ftyp holding just the major brand is accepted, and the minor version then reads as 0.
  auto four = open_bytes(cat({box("ftyp", W().cc("qt  ")), moov}));
  EXPECT_TRUE(four->quicktime);
  EXPECT_EQ(four->minor_version, 0u);
  // Ten bytes of payload are a brand, a version and two left over. Those two are too few for a
  // compatible brand and are dropped.
  auto ten = open_bytes(cat({box("ftyp", W().cc("M4V ").u32(7).u16(1)), moov}));
  EXPECT_EQ(ten->minor_version, 7u);
  EXPECT_TRUE(ten->compatible_brands.empty());
  // a zero-size box before moov ends the walk; after it, it is the last box
  EXPECT_EQ(open_bytes(cat({box0("mdat", Bytes(20, 0)), moov})).error().kind(), error::Error::Kind::NoMoov);
  EXPECT_TRUE(open_bytes(cat({moov, box0("mdat", Bytes(20, 0))})).has_value());
  // an mdat running past the end ends the walk quietly; a cut moov is read to the end
  EXPECT_EQ(open_bytes(cat({W().u32(1000).cc("mdat").zeros(10), moov})).error().to_string(), "no moov box found");
  // Dropping 30 bytes leaves the moov header claiming more than the file holds. The error then
  // comes from parsing its contents and is not the "no moov" kind.
  Bytes cut = cat({ftyp("isom"), moov});
  cut.resize(cut.size() - 30);
  EXPECT_EQ(open_bytes(cut).error().kind(), error::Error::Kind::Invalid);
  // a second moov is ignored; moov's offset is kept
  auto two = open_bytes(cat({ftyp("isom"), moov, box("moov", mvhd(1, 1))}));
  EXPECT_EQ(two->timescale, 600u);
  // The offset is that of the box header, so it equals the length of the ftyp before it.
  EXPECT_EQ(two->moov_offset, ftyp("isom").size());
  // Seven bytes cannot hold even one 8-byte box header, and the walk ends without a parse error.
  EXPECT_EQ(open_bytes(Bytes(7, 0)).error().to_string(), "no moov box found");
  EXPECT_EQ(open_bytes(box("moov", box("cmov", {}))).error().to_string(), "unsupported: compressed movie header (cmov)");
  EXPECT_EQ(open_bytes(box("moov", box("mvhd", W().u32(0).u32(0)))).error().to_string(),
            "truncated data while reading mvhd");
  EXPECT_EQ(open_bytes(cat({box("ftyp", W().u16(1)), moov})).error().to_string(), "truncated data while reading ftyp");
  // The payload is one byte over 64 KiB. It is refused for its size, not for its contents.
  EXPECT_EQ(open_bytes(cat({box("ftyp", Bytes(65537, 0)), moov})).error().to_string(),
            "size limit exceeded: header box");
  EXPECT_EQ(open_bytes(box("moov", box("trak", tkhd(1)))).error().to_string(), "invalid data: trak without mdia");
}

TEST(HandMade, Metadata) {
  // QuickTime form: no version and flags, hdlr first, keys naming the items.
  W keys;
  // Each key's size covers its own 8-byte header as well as the name: 8 + 25 for the title key, 8
  // + 6 for artist.
  keys.u32(0).u32(2).u32(8 + 25).cc("mdta").text("com.apple.quicktime.title").u32(8 + 6).cc("mdta").text("artist");
  // Type 1 marks the value as UTF-8 text; the second word is the locale.
  const Bytes data1 = box("data", W().u32(1).u32(0).text("A title"));
  const Bytes data3 = box("data", W().u32(1).u32(0).text("Orphan"));
  // A value of type 21 is an integer, not text, so the artist key yields no entry in the expected
  // list.
  const Bytes number = box("data", W().u32(21).u32(0).u8(7));
  const Bytes ilst = box("ilst", cat({W().u32(8 + data1.size()).u32(1).raw(data1), W().u32(8 + data3.size()).u32(3).raw(data3),
                                      W().u32(8 + number.size()).u32(2).raw(number)}));
  const Bytes qt_meta = box("meta", cat({hdlr("mdta"), box("keys", keys), ilst}));
  // These entries hold a 16-bit text length, a 16-bit language and the text. The second claims 40
  // bytes but has 5, and the third ends before its language; both are dropped without failing the
  // file. The literals are split because d, a and c are hex digits and would be taken into the
  // \xA9 escape.
  const Bytes udta = box("udta", cat({box("\xA9" "day", W().u16(4).u16(0x55C4).text("2024")),
                                      box("\xA9" "cut", W().u16(40).u16(0).text("short")), box("\xA9" "xyz", W().u16(0))}));
  // The ISO form puts four bytes of version and flags before hdlr, so the parser has to tell the
  // two layouts apart.
  const Bytes iso_meta = box("meta", cat({W().u32(0), hdlr("mdir"),
                                          box("ilst", box("\xA9" "nam", box("data", W().u32(1).u32(0).text("ISO name"))))}));
  auto f = open_bytes(box("moov", cat({mvhd(1000, 0), udta, qt_meta, iso_meta})));
  ASSERT_TRUE(f.has_value()) << f.error().to_string();
  const std::vector<std::pair<std::string, std::string>> want{{"\xC2\xA9" "day", "2024"},
                                                              {"com.apple.quicktime.title", "A title"},
                                                              {"????", "Orphan"},
                                                              {"\xC2\xA9nam", "ISO name"}};
  EXPECT_EQ(f->metadata.items, want);
}

// Stereo 16-bit audio takes 4 bytes per frame while stsz claims a constant 1, so correct chunk
// sizes can come only from the sound entry.
Bytes pcm_stbl(std::uint32_t frames, std::uint32_t per_chunk, std::uint32_t chunks) {
  std::vector<std::uint64_t> offs;
  // Chunks start at 1000, 11000, 21000 and so on. The gaps are wider than a 1024-frame chunk of
  // 4096 bytes, so a chunk's offset cannot be mistaken for the end of the one before.
  for (std::uint32_t i = 0; i < chunks; ++i) offs.push_back(1000 + i * 10000);
  return cat({stsd({sound_entry("twos", 2, 16, 44100)}), stts({{frames, 1}}), stsc({{1, per_chunk, 1}}),
              stsz(1, {}, frames), stco(offs)});
}

TEST(Tables, EdgeCases) {
  demux::MovieContext movie{1000, false, nullptr};
  // language codes
  for (auto [code, lang] : std::initializer_list<std::pair<std::uint16_t, const char*>>{
           {0x15C7, "eng"}, {0x0000, "eng"}, {0x0001, "und"}, {0x7FFF, "und"}}) {
    // A packed code holds three 5-bit letters, each offset by 0x60: 0x15C7 splits into 5, 14, 7,
    // which is "eng". Code 0 also gives "eng", while 1 and 0x7FFF give "und".
    const Bytes t = box("trak", box("mdia", cat({mdhd(1000, 0, code), hdlr("vide")})));
    Bytes payload(t.begin() + 8, t.end());
    EXPECT_EQ(demux::parse_trak(payload, movie, 0)->language, lang) << code;
  }
  // counted and zero-terminated handler names
  const Bytes counted = fullbox("hdlr", 0, 0, W().u32(0).cc("soun").zeros(12).u8(9).text("Core Name"));
  EXPECT_EQ(demux::parse_trak(body(box("trak", box("mdia", counted))), movie, 0)->handler_name, "Core Name");
  // 'X' is 88, which does not fit as a count for the seven bytes after it. The name is therefore
  // read up to the zero byte, and "me" is left out.
  const Bytes plain = fullbox("hdlr", 0, 0, W().u32(0).cc("soun").zeros(12).u8('X').text("Core").u8(0).text("me"));
  auto ph = demux::parse_trak(body(box("trak", box("mdia", plain))), movie, 0);
  EXPECT_EQ(ph->handler_name, "XCore");
  EXPECT_EQ(ph->kind, demux::MediaKind::Audio);
  // edit list: an empty edit of 1000 movie units, then media time 512
  const Bytes elst = fullbox("elst", 0, 0, W().u32(2).u32(1000).u32(0xFFFFFFFF).u32(0x10000).u32(5000).u32(512).u32(0x10000));
  auto ed = demux::parse_trak(body(box("trak", cat({box("edts", elst), box("mdia", mdhd(48000, 0))}))), movie, 0);
  ASSERT_TRUE(ed.has_value());
  // The empty edit lasts 1000 units at 1000 per second, which is 48000 media units; taking off the
  // media start of 512 leaves 47488. edts stands before mdia here, so the result must not depend
  // on having met the media timescale first.
  EXPECT_EQ(ed->presentation_offset, 47488);
  EXPECT_EQ(ed->edits.size(), 2u);
  // stsc first chunks must rise from 1
  const Bytes base = cat({stts({{4, 10}}), stsz(0, {1, 1, 1, 1}), stco({100, 200, 300, 400, 500, 600})});
  EXPECT_EQ(demux::parse_trak(body(trak(1, "vide", 1000, cat({base, stsc({{1, 1, 1}, {3, 1, 1}, {3, 1, 1}})}))), movie, 1000)
                .error()
                .to_string(),
            "invalid data: stsc first_chunk values are not increasing from 1");
  // A first entry that starts at chunk 2 is accepted and also covers chunk 1. Four samples, one
  // per chunk, then use chunks 1 to 4, and the entry for chunk 5 is not reached.
  auto late = demux::parse_trak(body(trak(1, "vide", 1000, cat({base, stsc({{2, 1, 1}, {5, 2, 1}})}))), movie, 1000);
  ASSERT_TRUE(late.has_value());
  ASSERT_EQ(late->samples.size(), 4u);
  EXPECT_EQ(late->samples[3].offset, 400u);
  // ctts offset -1, equal composition times keep decode order, sync table
  const Bytes c = cat({stts({{4, 10}}), ctts({{1, 0xFFFFFFFF}, {1, 10}, {2, 0}}), stsz(0, {1, 1, 1, 1}), stco({100}),
                       stsc({{1, 4, 1}}), stss({3, 1})});
  auto ct = demux::parse_trak(body(trak(1, "vide", 1000, c)), movie, 1000);
  ASSERT_TRUE(ct.has_value());
  EXPECT_EQ(ct->samples[0].cts, -1);
  EXPECT_EQ(ct->samples[1].cts, 20);
  ct->finish_indexes();
  EXPECT_EQ(ct->presentation_order, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // stss counts from 1 and was written as 3, 1; the list comes out counting from 0 and in rising
  // order.
  EXPECT_EQ(ct->sync_samples, (std::vector<std::uint32_t>{0, 2}));
  // more chunk room than samples; stsz constant size limited by the source
  auto lim = demux::parse_trak(body(trak(1, "vide", 1000, cat({stts({{50, 1}}), stsz(1000, {}, 50), stco({0}), stsc({{1, 100, 1}})}))),
                               movie, 10000);
  EXPECT_EQ(lim->samples.size(), 10u);
  // PCM: one sample per chunk
  auto pcm = demux::parse_trak(body(trak(1, "soun", 44100, pcm_stbl(2048 + 100, 1024, 3))), movie, std::uint64_t(1) << 30);
  ASSERT_TRUE(pcm.has_value());
  EXPECT_TRUE(pcm->chunk_samples);
  ASSERT_EQ(pcm->samples.size(), 3u);
  EXPECT_EQ(pcm->samples[0].size, 4096u);
  EXPECT_EQ(pcm->samples[0].duration, 1024u);
  EXPECT_EQ(pcm->samples[2].size, 400u);
  EXPECT_EQ(pcm->samples[2].dts, 2048);
  EXPECT_EQ(pcm->samples[1].offset, 11000u);
}

TEST(Tables, SyncSampleBefore) {
  // The result is the last sync sample at or before the one asked for. With none that early, or
  // with an empty list, it is 0, even when 0 is not itself in the list.
  Track t;
  t.sync_samples = {0, 30, 60};
  EXPECT_EQ(t.sync_sample_before(45), 30u);
  EXPECT_EQ(t.sync_sample_before(60), 60u);
  EXPECT_EQ(t.sync_sample_before(10), 0u);
  t.sync_samples = {5};
  EXPECT_EQ(t.sync_sample_before(2), 0u);
  t.sync_samples.clear();
  EXPECT_EQ(t.sync_sample_before(2), 0u);
}

// moov with one fragmented track (id 1) and its trex defaults.
Bytes frag_moov() {
  // The tables are present but empty, because the samples come from the moof boxes.
  const Bytes stbl = cat({stsd({visual_entry("jpeg", 64, 48)}), stts({}), stsc({}), stsz(0, {}), stco({})});
  // The trex defaults are a duration of 100, a size of 10 and flags that mark a sample as
  // non-sync. They apply where a fragment gives no value of its own.
  return box("moov", cat({mvhd(1000, 0), trak(1, "vide", 1000, stbl),
                          box("mvex", fullbox("trex", 0, 0, W().u32(1).u32(1).u32(100).u32(10).u32(0x00010000)))}));
}

TEST(Fragments, TrunFields) {
  const Bytes moov = frag_moov();
  // traf 1: default-base-is-moof, tfdt 1000, trun v0 with sizes and composition offsets
  const Bytes traf1 =
      box("traf", cat({fullbox("tfhd", 0, 0x020000, W().u32(1)), fullbox("tfdt", 1, 0, W().u64(1000)),
                       fullbox("trun", 0, 0x000001 | 0x000004 | 0x000200 | 0x000800,
                               W().u32(2).u32(200).u32(0x02000000).u32(5).u32(0xFFFFFFFF).u32(6).u32(0))}));
  // traf 2 for the same track, no base offset: its data follows the first traf's
  const Bytes traf2 = box("traf", cat({fullbox("tfhd", 0, 0, W().u32(1)), fullbox("trun", 1, 0x000800, W().u32(1).u32(0xFFFFFFFF))}));
  // a traf for an unknown track is skipped
  const Bytes traf3 = box("traf", cat({fullbox("tfhd", 0, 0, W().u32(9)), fullbox("trun", 0, 0, W().u32(3))}));
  // This moof is 192 bytes long, so the data offset of 200 in the first trun lands just past the
  // 8-byte mdat header.
  const Bytes moof = box("moof", cat({fullbox("mfhd", 0, 0, W().u32(1)), traf1, traf2, traf3}));
  const Bytes file = cat({ftyp("iso6"), moov, moof, box("mdat", Bytes(300, 0))});
  auto f = open_bytes(file);
  ASSERT_TRUE(f.has_value()) << f.error().to_string();
  EXPECT_TRUE(f->fragmented);
  EXPECT_EQ(f->fragment_count, 1u);
  const auto& s = f->tracks[0].samples;
  // Two samples come from the first traf and one from the second; the three claimed for track 9
  // add nothing.
  ASSERT_EQ(s.size(), 3u);
  const std::uint64_t moof_pos = ftyp("iso6").size() + moov.size();
  EXPECT_EQ(s[0].offset, moof_pos + 200);
  EXPECT_EQ(s[0].dts, 1000);
  EXPECT_EQ(s[0].cts, 1000 + 4294967295ll);  // version 0: unsigned offset
  EXPECT_TRUE(s[0].sync);                      // first sample flags win
  EXPECT_EQ(s[1].offset, moof_pos + 205);
  EXPECT_FALSE(s[1].sync);  // trex default flags: non-sync
  EXPECT_EQ(s[1].dts, 1100);
  // The first traf's data ends at 200 + 5 + 6 = 211, and the second carries on from there.
  EXPECT_EQ(s[2].offset, moof_pos + 211);
  EXPECT_EQ(s[2].size, 10u);
  EXPECT_EQ(s[2].cts, s[2].dts - 1);  // version 1: signed offset
  // This is the sum of three default durations of 100, not the end time of 1300 that follows from
  // starting at 1000.
  EXPECT_EQ(f->tracks[0].media_duration, 300u);
  EXPECT_EQ(f->duration, 300u);
}

TEST(Fragments, Errors) {
  const Bytes moov = frag_moov();
  // Puts one traf into an otherwise valid file, so the error reported is due to that traf.
  auto with = [&](const Bytes& traf) { return open_bytes(cat({moov, box("moof", traf), box("mdat", Bytes(16, 0))})); };
  EXPECT_EQ(with(box("traf", fullbox("trun", 0, 0, W().u32(1)))).error().to_string(), "invalid data: traf without tfhd");
  EXPECT_EQ(with(box("traf", box("tfhd", Bytes(6, 0)))).error().to_string(), "truncated data while reading tfhd");
  // Flag 0x000001 announces a 64-bit base data offset, and only four bytes of it are there.
  EXPECT_EQ(with(box("traf", cat({fullbox("tfhd", 0, 0x000001, W().u32(1).u32(0))}))).error().to_string(),
            "truncated data while reading tfhd");
  // Version 1 of tfdt carries a 64-bit time; four bytes are given.
  EXPECT_EQ(with(box("traf", cat({fullbox("tfhd", 0, 0, W().u32(1)), fullbox("tfdt", 1, 0, W().u32(0))}))).error().to_string(),
            "truncated data while reading tfdt");
  // Flag 0x200 promises a size for each of three samples, but only one follows.
  EXPECT_EQ(with(box("traf", cat({fullbox("tfhd", 0, 0, W().u32(1)), fullbox("trun", 0, 0x200, W().u32(3).u32(1))})))
                .error()
                .to_string(),
            "truncated data while reading trun");
  // no per-sample fields: the claimed samples must fit in the source
  EXPECT_EQ(with(box("traf", cat({fullbox("tfhd", 0, 0, W().u32(1)), fullbox("trun", 0, 0, W().u32(1000000))})))
                .error()
                .to_string(),
            "size limit exceeded: trun sample count");
}

TEST(SampleBudget, SmallTraksCannotDemandHugeTables) {
  // Each trak is a few hundred bytes yet claims 2^26 samples of one byte in a source of
  // a terabyte; its one chunk of one sample is all the tables describe.
  const Bytes stbl = cat({stsd({visual_entry("jpeg", 64, 48)}), stts({{1u << 26, 1}}), stsz(1, {}, 1u << 26),
                          stsc({{1, 1, 1}}), stco({4096})});
  Bytes moov_payload = mvhd(1000, 0);
  for (int i = 0; i < 40; ++i) moov_payload = cat({moov_payload, trak(i + 1, "vide", 1000, stbl)});
  HugeSource src(box("moov", moov_payload));
  auto f = demux::open(src);
  ASSERT_TRUE(f.has_value()) << f.error().to_string();
  ASSERT_EQ(f->tracks.size(), 40u);
  for (const Track& t : f->tracks) EXPECT_EQ(t.samples.size(), 1u);
  // The count alone would not show a table reserved for 2^26 entries and then barely filled; the
  // capacity does.
  EXPECT_LT(f->tracks[0].samples.capacity(), 16u);
}

TEST(SampleBudget, SharedByTracksAndFragments) {
  demux::SampleBudget budget(10);
  const demux::MovieContext movie{1000, false, &budget};
  const Bytes six = body(trak(1, "vide", 1000, cat({stts({{6, 1}}), stsz(0, {1, 1, 1, 1, 1, 1}), stsc({{1, 6, 1}}), stco({0})})));
  auto a = demux::parse_trak(six, movie, 1000);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(budget.remaining(), 4u);
  // The second parse needs six samples and four are left.
  EXPECT_EQ(demux::parse_trak(six, movie, 1000).error().to_string(), "size limit exceeded: sample count");
  // fragments draw on the same budget
  std::vector<Track> tracks{*a};
  tracks[0].track_id = 1;
  // The braces make one element holding 0, for the one track, not an empty vector.
  std::vector<std::int64_t> next{0};
  // Flag 0x10 gives a default size of 1 byte. Five samples then fit easily in the 1000-byte
  // source, so it is the budget that refuses them.
  const Bytes traf = box("traf", cat({fullbox("tfhd", 0, 0x10, W().u32(1).u32(1)), fullbox("trun", 0, 0, W().u32(5))}));
  EXPECT_EQ(demux::parse_moof(traf, 0, tracks, {}, next, 1000, budget).error().to_string(),
            "size limit exceeded: sample count");
  const Bytes traf4 = box("traf", cat({fullbox("tfhd", 0, 0x10, W().u32(1).u32(1)), fullbox("trun", 0, 0, W().u32(4))}));
  // Four samples use exactly what is left. This passes only because the refused calls above took
  // nothing from the budget.
  EXPECT_TRUE(demux::parse_moof(traf4, 0, tracks, {}, next, 1000, budget).has_value());
  EXPECT_EQ(tracks[0].samples.size(), 10u);
  EXPECT_EQ(budget.remaining(), 0u);
}

TEST(HandMade, TimecodeStartFrame) {
  W tc;
  // After the reserved bytes and the reference index come the flags, a timescale of 25, a frame
  // duration of 1 and 25 frames per second.
  tc.zeros(6).u16(1).u32(0).u32(0).u32(25).u32(1).u8(25).u8(0);
  const Bytes entry = box("tmcd", tc);
  const Bytes stbl = cat({stsd({entry}), stts({{1, 1}}), stsz(4, {}, 1), stsc({{1, 1, 1}}), stco({0})});
  Bytes moov = box("moov", cat({mvhd(25, 25), trak(1, "tmcd", 25, stbl)}));
  // The chunk offset depends on the length of moov, so it is written in afterwards. Overwriting
  // four bytes in place keeps that length. This relies on stco being the last box in stbl, and on
  // trak being the last in moov.
  const std::uint64_t at = moov.size() + 8;
  // point the chunk at the mdat payload: the stco entry is the last 4 bytes of moov
  moov[moov.size() - 4] = std::uint8_t(at >> 24);
  moov[moov.size() - 3] = std::uint8_t(at >> 16);
  moov[moov.size() - 2] = std::uint8_t(at >> 8);
  moov[moov.size() - 1] = std::uint8_t(at);
  // The sample is a 32-bit frame number stored in mdat: 90000 frames at 25 a second is a start
  // time of one hour. Opening the file must therefore read sample data as well as tables.
  auto f = open_bytes(cat({moov, box("mdat", W().u32(90000))}));
  ASSERT_TRUE(f.has_value()) << f.error().to_string();
  const auto* t = f->tracks[0].sample_entries[0].config.get<codec::CodecConfig::Timecode>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->start_frame, 90000u);
  EXPECT_EQ(f->tracks[0].kind, demux::MediaKind::Timecode);
}

}  // namespace
