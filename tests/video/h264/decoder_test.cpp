// The decoder object on streams built from the syntax: avcC configuration, NAL unit
// handling and refusals, picture start and output order, frame_num gaps, marking,
// cropping, slice errors and parameter sets replaced mid-stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stream_builder.hpp"
#include "video/h264/decoder.hpp"

namespace {

using zadoziv::h264::Picture;
using zadoziv::h264::decoder::Decoder;
using namespace zadoziv::h264::testing;
using Bytes = std::vector<std::uint8_t>;

struct FatalInternalFailures : ::testing::Environment {
  void SetUp() override { Decoder::set_internal_failures_fatal(true); }
};
const auto* const kFatal = ::testing::AddGlobalTestEnvironment(new FatalInternalFailures);

Bytes headers(const SpsValues& s = {}, const PpsValues& p = {}) {
  Bytes out = sps_nal(s);
  append(out, pps_nal(p));
  return out;
}

// An IDR picture of I_PCM macroblocks of one luma value.
Bytes idr(std::uint8_t y, std::uint32_t poc_lsb = 0, const SpsValues& s = {}, const PpsValues& p = {},
          SliceValues slice = {}) {
  slice.poc_lsb = poc_lsb;
  return pcm_slice(s, p, slice, s.mb_width * s.mb_height, y);
}

// A picture of I_PCM macroblocks, not IDR.
Bytes intra(std::uint8_t y, std::uint32_t frame_num, std::uint32_t poc_lsb, const SpsValues& s = {},
            const PpsValues& p = {}, std::uint32_t nal_ref_idc = 3) {
  SliceValues slice;
  slice.idr = false;
  slice.nal_ref_idc = nal_ref_idc;
  slice.frame_num = frame_num;
  slice.poc_lsb = poc_lsb;
  return pcm_slice(s, p, slice, s.mb_width * s.mb_height, y);
}

// A P picture of skipped macroblocks (predicted from list 0 entry 0).
Bytes skipped(std::uint32_t frame_num, std::uint32_t poc_lsb, std::uint32_t nal_ref_idc = 2, const SpsValues& s = {},
              const PpsValues& p = {}, std::uint32_t slice_type = 5) {
  SliceValues slice;
  slice.idr = false;
  slice.slice_type = slice_type;
  slice.frame_num = frame_num;
  slice.poc_lsb = poc_lsb;
  slice.nal_ref_idc = nal_ref_idc;
  return skip_slice(s, p, slice, s.mb_width * s.mb_height);
}

std::vector<Picture> decode_all(Decoder& d, const std::vector<Bytes>& units, std::vector<std::string>* errors = nullptr) {
  std::vector<Picture> out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto r = d.decode(units[i], i);
    if (!r) {
      if (errors) errors->push_back(r.error().to_string());
      else ADD_FAILURE() << "access unit " << i << ": " << r.error().to_string();
      continue;
    }
    out.insert(out.end(), r->begin(), r->end());
  }
  auto rest = d.flush();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<std::int32_t> pocs(const std::vector<Picture>& pics) {
  std::vector<std::int32_t> out;
  for (const Picture& p : pics) out.push_back(p.poc);
  return out;
}

std::vector<int> lumas(const std::vector<Picture>& pics) {
  std::vector<int> out;
  for (const Picture& p : pics) out.push_back(p.y.empty() ? -1 : p.y[0]);
  return out;
}

Bytes with(Bytes a, const Bytes& b) {
  append(a, b);
  return a;
}

TEST(H264Decoder, AvccRecordsAreCheckedAndSetTheFraming) {
  struct Case {
    Bytes record;
    std::string error;
  };
  const Bytes sps = sps_rbsp(to_sps({})), pps = pps_rbsp(to_pps({}), {});
  auto record = [&](std::uint8_t byte4, bool with_pps_count) {
    Bytes r = {1, 66, 0, 30, byte4, 0xE1, 0, std::uint8_t(sps.size() + 1), 0x67};
    r.insert(r.end(), sps.begin(), sps.end());
    if (with_pps_count) {
      r.insert(r.end(), {1, 0, std::uint8_t(pps.size() + 1), 0x68});
      r.insert(r.end(), pps.begin(), pps.end());
    }
    return r;
  };
  const Case cases[] = {
      {{1, 66, 0, 30, 0xFF, 0xE0}, "invalid bitstream: avcC too short"},
      {{0, 66, 0, 30, 0xFF, 0xE0, 0}, "invalid bitstream: unsupported avcC version 0"},
      {record(0xFF, false), "invalid bitstream: avcC truncated"},
  };
  for (const Case& c : cases) {
    auto d = Decoder::from_avcc(c.record);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().to_string(), c.error);
  }
  // 0xFF gives four-byte NAL lengths: a picture decodes. 0xFC gives one-byte lengths.
  auto d = Decoder::from_avcc(record(0xFF, true));
  ASSERT_TRUE(d) << d.error().to_string();
  const Bytes slice = idr(77);
  const std::size_t n = slice.size() - 4;  // without the start code
  Bytes au = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
  au.insert(au.end(), slice.begin() + 4, slice.end());
  ASSERT_TRUE(d->decode(au, 9));
  const auto pics = d->flush();
  ASSERT_EQ(pics.size(), 1u);
  EXPECT_EQ(pics[0].tag, 9u);
  EXPECT_EQ(pics[0].y[0], 77);

  d = Decoder::from_avcc(record(0xFC, true));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->decode(Bytes{2, 0x09, 0xF0}, 0));  // an access unit delimiter
  auto r = d->decode(Bytes{5, 0x09, 0xF0}, 0);      // a length past the end
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "bitstream error: unexpected end of bitstream");
}

TEST(H264Decoder, NalUnitsThatAreRefused) {
  struct Case {
    Bytes au;
    std::string error;
  };
  SliceValues late;
  late.first_mb = 2;
  const Case cases[] = {
      {with(headers(), pcm_slice({}, {}, late, 2, 50)),
       "invalid bitstream: stream does not start with the first slice of a picture"},
      {{0, 0, 1, 0x03, 0x80}, "unsupported: data partitioning (Extended profile)"},
      {{0, 0, 1, 0x80, 0x00}, "invalid bitstream: forbidden_zero_bit set"},
      {pcm_slice({}, {}, {}, 4, 10), "missing parameter set: PPS 0"},
  };
  for (const Case& c : cases) {
    Decoder d = Decoder::with_threads(1);
    auto r = d.decode(c.au, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_TRUE(d.flush().empty());
  }
}

TEST(H264Decoder, RedundantSlicesChangeNothing) {
  PpsValues p;
  p.redundant_pic_cnt_present = true;
  SliceValues redundant;
  redundant.redundant_pic_cnt = 1;
  Decoder d = Decoder::with_threads(1);
  const auto pics = decode_all(d, {with(headers({}, p), idr(40, 0, {}, p)),
                                   pcm_slice({}, p, redundant, 4, 200)});
  ASSERT_EQ(pics.size(), 1u);
  EXPECT_EQ(pics[0].y[0], 40);
}

TEST(H264Decoder, PicturesLeaveInOrderCountOrder) {
  // IDR (0), P (8), non-reference B (4), P (16), B (12): output 0, 4, 8, 12, 16.
  Decoder d = Decoder::with_threads(1);
  const auto pics = decode_all(d, {with(headers(), idr(10)), skipped(1, 8), skipped(2, 4, 0, {}, {}, 6),
                                   skipped(2, 16), skipped(3, 12, 0, {}, {}, 6)});
  EXPECT_EQ(pocs(pics), (std::vector<std::int32_t>{0, 4, 8, 12, 16}));
  EXPECT_EQ(std::vector<std::uint64_t>({pics[0].tag, pics[1].tag, pics[2].tag}), (std::vector<std::uint64_t>{0, 2, 1}));
}

TEST(H264Decoder, InterSliceWithoutReferencesIsRefused) {
  Decoder d = Decoder::with_threads(1);
  auto r = d.decode(with(headers(), skipped(1, 2)), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid bitstream: no reference pictures available for inter slice");
}

TEST(H264Decoder, APictureSplitOverTwoCallsIsTwoPictures) {
  SliceValues second;
  second.first_mb = 2;
  Decoder d = Decoder::with_threads(1);
  const auto pics = decode_all(d, {with(headers(), pcm_slice({}, {}, {}, 2, 60)), pcm_slice({}, {}, second, 2, 90)});
  ASSERT_EQ(pics.size(), 2u);
  // The second picture starts with its slice at macroblock 2; the rows it did not
  // decode keep what the reused picture state held.
  EXPECT_EQ(pics[0].y[0], 60);
  EXPECT_EQ(pics[1].y[16 * 32], 90);
}

TEST(H264Decoder, FrameNumGapsRepeatTheLastPictureOrGrey) {
  // Reference pictures 0 and 1, a non-reference picture 2 (the most recent picture
  // held), then frame_num 4: frames 2 and 3 are invented from the non-reference
  // picture, and a P picture predicted from list 0 entry 0 (frame 3) repeats it.
  Decoder d = Decoder::with_threads(1);
  auto pics = decode_all(d, {with(headers(), idr(10)), intra(20, 1, 2), intra(50, 2, 4, {}, {}, 0), skipped(4, 10)});
  EXPECT_EQ(lumas(pics), (std::vector<int>{10, 20, 50, 50}));

  // The first picture of a new size comes after a gap: no picture of that size is left
  // to repeat, so the invented frames are grey, and a P picture predicted from them too.
  SpsValues big;
  big.mb_width = 3;
  Decoder g = Decoder::with_threads(1);
  pics = decode_all(g, {with(headers(), idr(10)), with(headers(big), skipped(3, 6, 2, big))});
  ASSERT_EQ(pics.size(), 2u);
  EXPECT_EQ(lumas(pics), (std::vector<int>{10, 128}));
  EXPECT_EQ(pics[1].width, 48u);
  EXPECT_EQ(pics[1].cb[0], 128);
}

TEST(H264Decoder, IdrPicturesOutputOrDropTheWaitingPictures) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop);
    SliceValues second;
    second.idr_pic_id = 1;
    second.no_output_of_prior_pics = drop;
    Decoder d = Decoder::with_threads(1);
    const auto pics = decode_all(d, {with(headers(), idr(10)), intra(20, 1, 4), pcm_slice({}, {}, second, 4, 30)});
    EXPECT_EQ(lumas(pics), (drop ? std::vector<int>{30} : std::vector<int>{10, 20, 30}));
  }
}

TEST(H264Decoder, OperationFiveOutputsEverythingAndStoresOrderCountZero) {
  SliceValues mmco5;
  mmco5.idr = false;
  mmco5.frame_num = 2;
  mmco5.poc_lsb = 20;
  mmco5.mmco5 = true;
  Decoder d = Decoder::with_threads(1);
  const auto pics = decode_all(d, {with(headers(), idr(10)), intra(20, 1, 30), pcm_slice({}, {}, mmco5, 4, 40),
                                   intra(50, 1, 2)});
  EXPECT_EQ(lumas(pics), (std::vector<int>{10, 20, 40, 50}));
  EXPECT_EQ(pocs(pics), (std::vector<std::int32_t>{0, 30, 0, 2}));
}

TEST(H264Decoder, ANewFrameSizeOutputsTheWaitingPictures) {
  SpsValues big;
  big.mb_width = 3;
  Decoder d = Decoder::with_threads(1);
  std::vector<std::string> errors;
  const auto pics = decode_all(d, {with(headers(), idr(10)), intra(20, 1, 2), with(headers(big), intra(30, 2, 4, big)),
                                   skipped(3, 6, 2, big)},
                               &errors);
  EXPECT_EQ(lumas(pics), (std::vector<int>{10, 20, 30, 30}));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(pics[3].width, 48u);
}

TEST(H264Decoder, ReorderDepthDecidesWhenPicturesLeave) {
  // High profile with constraint_set3_flag and no VUI: no reordering, each picture
  // leaves as soon as it is stored. A VUI with max_num_reorder_frames 1 keeps one back.
  SpsValues high;
  high.profile_idc = 100;
  high.constraint_flags = 0x10;
  SpsValues vui;
  vui.vui_max_reorder = true;
  vui.max_num_reorder_frames = 1;
  for (const auto& [s, first_call] : {std::pair{high, 1u}, std::pair{vui, 0u}}) {
    Decoder d = Decoder::with_threads(1);
    auto r = d.decode(with(headers(s), idr(10, 0, s)), 0);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->size(), first_call);
    r = d.decode(intra(20, 1, 2, s), 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 1u);
  }
}

TEST(H264Decoder, CroppingGivesOddSizesWithChromaRoundedUp) {
  SpsValues s;
  s.crop_right = 1;   // 2 luma columns
  s.crop_bottom = 3;  // 6 luma rows
  Decoder d = Decoder::with_threads(1);
  const auto pics = decode_all(d, {with(headers(s), idr(99, 0, s))});
  ASSERT_EQ(pics.size(), 1u);
  EXPECT_EQ(pics[0].width, 30u);
  EXPECT_EQ(pics[0].height, 26u);
  EXPECT_EQ(pics[0].chroma_width, 15u);
  EXPECT_EQ(pics[0].chroma_height, 13u);
  EXPECT_EQ(pics[0].y.size(), 30u * 26u);
  EXPECT_EQ(pics[0].cb.size(), 15u * 13u);
}

TEST(H264Decoder, AFailingSliceLeavesTheOthersAndReportsOnce) {
  // Two slices of one picture; the first ends with a truncated I_PCM macroblock.
  SliceValues first, second;
  second.first_mb = 2;
  Bytes bad = slice_nal({}, {}, first, [](BitWriter& w) {
    pcm_mb(w, 70, 128, 128);
    w.ue(25);
  });
  Decoder d = Decoder::with_threads(1);
  std::vector<std::string> errors;
  const auto pics = decode_all(d, {with(with(headers(), bad), pcm_slice({}, {}, second, 2, 80))}, &errors);
  EXPECT_EQ(errors, std::vector<std::string>{"invalid bitstream: truncated I_PCM macroblock"});
  ASSERT_EQ(pics.size(), 1u);
  EXPECT_EQ(pics[0].y[0], 70);
  EXPECT_EQ(pics[0].y[31 * 32], 80);
}

// Macroblock-layer errors: each slice body is written after a valid header.
TEST(H264Decoder, MacroblockLayerErrors) {
  struct Case {
    const char* name;
    std::uint32_t slice_type;
    std::function<void(BitWriter&)> data;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"mb_type", 7, [](BitWriter& w) { w.ue(26); }, "invalid bitstream: mb_type 26 out of range"},
      {"p mb_type", 5, [](BitWriter& w) { w.ue(0).ue(31); }, "invalid bitstream: mb_type 31 out of range"},
      {"skip run", 5, [](BitWriter& w) { w.ue(5); }, "invalid bitstream: mb_skip_run out of range"},
      {"past the end", 5, [](BitWriter& w) { w.ue(4).ue(0); }, "invalid bitstream: macroblock address 4 out of range"},
      {"chroma mode", 7, [](BitWriter& w) { w.ue(1).ue(4); }, "invalid bitstream: intra_chroma_pred_mode out of range"},
      {"cbp", 7, [](BitWriter& w) { w.ue(0).flag(true).flag(true).flag(true).flag(true).flag(true).flag(true)
                                      .flag(true).flag(true).flag(true).flag(true).flag(true).flag(true).flag(true)
                                      .flag(true).flag(true).flag(true).ue(0).ue(48); },
       "invalid bitstream: coded_block_pattern out of range"},
      {"qp delta", 7, [](BitWriter& w) { w.ue(1).ue(0).se(26); }, "invalid bitstream: mb_qp_delta 26 out of range"},
      {"sub_mb_type", 5, [](BitWriter& w) { w.ue(0).ue(3).ue(4); }, "invalid bitstream: sub_mb_type 4 out of range"},
      {"pcm", 7, [](BitWriter& w) { w.ue(25).u(8, 0).u(8, 0); }, "invalid bitstream: truncated I_PCM macroblock"},
      {"end", 7, [](BitWriter& w) { w.ue(0); }, "bitstream error: unexpected end of bitstream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d = Decoder::with_threads(1);
    Bytes units = with(headers(), idr(10));
    std::vector<std::string> errors;
    SliceValues s;
    s.idr = false;
    s.frame_num = 1;
    s.poc_lsb = 2;
    s.slice_type = c.slice_type;
    decode_all(d, {units, slice_nal({}, {}, s, c.data)}, &errors);
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
    EXPECT_EQ(d.stats().internal_failures, 0u);
  }
}

TEST(H264Decoder, ReferenceIndicesAreCheckedAgainstTheList) {
  // One picture in the buffer; the lists are padded to the active size with it.
  SliceValues s;
  s.idr = false;
  s.frame_num = 1;
  s.poc_lsb = 2;
  s.slice_type = 5;
  struct Case {
    std::uint32_t active;
    std::function<void(BitWriter&)> ref_idx;
    std::string error;
  };
  const std::vector<Case> cases = {
      {2, [](BitWriter& w) { w.flag(false); }, ""},  // bit 0: index 1
      {3, [](BitWriter& w) { w.ue(2); }, ""},
      {3, [](BitWriter& w) { w.ue(5); }, "invalid bitstream: ref_idx 5 out of range (list 0, size 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active);
    PpsValues p;
    p.num_ref_idx_l0_default = c.active;
    Decoder d = Decoder::with_threads(1);
    std::vector<std::string> errors;
    // P_L0_16x16 macroblocks: mb_skip_run 0, mb_type 0, ref_idx, mvd (0, 0), cbp 0.
    decode_all(d, {with(headers({}, p), idr(10, 0, {}, p)), slice_nal({}, p, s, [&](BitWriter& w) {
                     for (int i = 0; i < 4; ++i) {
                       w.ue(0).ue(0);
                       c.ref_idx(w);
                       w.se(0).se(0).ue(0);
                     }
                   })},
               &errors);
    EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  }
}

TEST(H264Decoder, ReplacedParameterSetsNeverDangle) {
  // Parameter sets sent again and changed between the slices of a picture and between
  // pictures: slices keep the sets they were parsed with (run under ASan too).
  SliceValues second;
  second.first_mb = 2;
  PpsValues qp30;
  qp30.pic_init_qp = 30;
  SpsValues wide;
  wide.mb_width = 4;
  Bytes au = headers();
  append(au, pcm_slice({}, {}, {}, 2, 15));
  append(au, pps_nal(qp30));  // the same id, another object, between two slices
  append(au, sps_nal({}));    // an equal SPS, another object: a new picture starts
  append(au, pps_nal({}));
  append(au, pcm_slice({}, {}, second, 2, 25));
  Bytes next = headers(wide);  // another size under the same ids
  append(next, idr(35, 0, wide));
  Decoder d = Decoder::with_threads(1);
  const auto pics = decode_all(d, {au, next});
  ASSERT_EQ(pics.size(), 3u);
  EXPECT_EQ(pics[0].y[0], 15);
  EXPECT_EQ(pics[1].y[16 * 32], 25);
  EXPECT_EQ(pics[2].width, 64u);
}

}  // namespace
