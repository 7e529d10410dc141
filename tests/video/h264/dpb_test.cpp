// The decoded picture buffer: output order, reference marking and reference lists.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <span>
#include <vector>

#include "video/bitstream/nal.hpp"
#include "video/h264/dpb.hpp"

namespace {

using namespace zadoziv::h264;
using dpb::Dpb;
using dpb::DpbEntry;
using dpb::Output;
using slice::SliceHeader;
using slice::SliceType;

// Frames are told apart by id; tests name them by their frame_num or poc.
std::shared_ptr<picture::Frame> frame(std::int32_t id, std::int32_t poc = 0) {
  return std::make_shared<picture::Frame>(1, 1, id, poc);
}

struct E {
  std::int32_t id;
  std::uint32_t frame_num;
  std::int32_t poc;
  std::uint8_t marking;
  bool output = false;
  std::uint32_t lt_idx = 0;
};

Dpb make(const std::vector<E>& es) {
  Dpb d;
  for (const E& e : es) {
    DpbEntry x;
    x.frame = frame(e.id, e.poc);
    x.poc = e.poc;
    x.frame_num = e.frame_num;
    x.marking = e.marking;
    x.needed_for_output = e.output;
    x.long_term_frame_idx = e.lt_idx;
    d.entries.push_back(x);
  }
  return d;
}

std::vector<std::int32_t> ids(const std::vector<picture::RefPic>& l) {
  std::vector<std::int32_t> v;
  for (const auto& r : l) v.push_back(r.frame->id());
  return v;
}
std::vector<std::int32_t> ids(const std::vector<Output>& l) {
  std::vector<std::int32_t> v;
  for (const auto& r : l) v.push_back(r.frame->id());
  return v;
}
std::vector<std::int32_t> ids(const Dpb& d) {
  std::vector<std::int32_t> v;
  for (const auto& e : d.entries) v.push_back(e.frame->id());
  return v;
}

SliceHeader slice_of(SliceType t, std::uint32_t frame_num, std::uint32_t l0, std::uint32_t l1 = 0) {
  SliceHeader h;
  h.slice_type = t;
  h.frame_num = frame_num;
  h.num_ref_idx_l0_active = l0;
  h.num_ref_idx_l1_active = l1;
  return h;
}

constexpr std::uint8_t S = dpb::kShortTerm, L = dpb::kLongTerm, U = dpb::kUnused;

TEST(H264Dpb, BumpTakesSmallestPocFirstStoredOnTies) {
  Dpb d = make({{1, 0, 8, U, true}, {2, 0, 4, S, true}, {3, 0, 4, U, true}, {4, 0, 6, S, false}});
  std::vector<Output> out;
  while (d.bump(out)) {
  }
  EXPECT_EQ(ids(out), (std::vector<std::int32_t>{2, 3, 1}));
  EXPECT_EQ(ids(d), (std::vector<std::int32_t>{2, 4}));  // non-references left once output
}

TEST(H264Dpb, PListByFrameNumWrap) {
  Dpb d = make({{14, 14, 0, S}, {15, 15, 0, S}, {0, 0, 0, S}, {1, 1, 0, S}, {77, 3, 0, L, false, 1}, {78, 9, 0, L, false, 0}});
  auto l = d.build_ref_lists(slice_of(SliceType::P, 2, 6), 0, 16);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(ids((*l)[0]), (std::vector<std::int32_t>{1, 0, 15, 14, 78, 77}));
  EXPECT_TRUE((*l)[1].empty());
  EXPECT_TRUE((*l)[0][4].long_term);
  EXPECT_FALSE((*l)[0][0].long_term);
}

TEST(H264Dpb, BListsByPoc) {
  Dpb d = make({{10, 1, 10, S}, {20, 2, 20, S}, {30, 3, 30, S}, {40, 4, 40, S}, {50, 5, 25, S}, {9, 6, 0, L}});
  auto l = d.build_ref_lists(slice_of(SliceType::B, 7, 5, 5), 25, 16);  // poc 25 joins neither side
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(ids((*l)[0]), (std::vector<std::int32_t>{20, 10, 30, 40, 9}));
  EXPECT_EQ(ids((*l)[1]), (std::vector<std::int32_t>{30, 40, 20, 10, 9}));
}

TEST(H264Dpb, BListOneSwappedWhenEqual) {
  Dpb d = make({{10, 1, 10, S}, {20, 2, 20, S}});
  auto l = d.build_ref_lists(slice_of(SliceType::B, 3, 2, 2), 30, 16);
  EXPECT_EQ(ids((*l)[0]), (std::vector<std::int32_t>{20, 10}));
  EXPECT_EQ(ids((*l)[1]), (std::vector<std::int32_t>{10, 20}));
  // The swap compares the whole initial lists; the cut to one entry comes after it.
  l = d.build_ref_lists(slice_of(SliceType::B, 3, 1, 1), 30, 16);
  EXPECT_EQ(ids((*l)[0]), (std::vector<std::int32_t>{20}));
  EXPECT_EQ(ids((*l)[1]), (std::vector<std::int32_t>{10}));
  Dpb one = make({{10, 1, 10, S}});
  l = one.build_ref_lists(slice_of(SliceType::B, 3, 1, 1), 30, 16);
  EXPECT_EQ(ids((*l)[1]), (std::vector<std::int32_t>{10}));
}

TEST(H264Dpb, ShortListsArePaddedWithTheFirstEntry) {
  Dpb d = make({{1, 1, 0, S}, {2, 2, 0, S}});
  auto l = d.build_ref_lists(slice_of(SliceType::P, 3, 4), 0, 16);
  EXPECT_EQ(ids((*l)[0]), (std::vector<std::int32_t>{2, 1, 2, 2}));
  // A longer initial list is cut to the active count.
  l = d.build_ref_lists(slice_of(SliceType::P, 3, 1), 0, 16);
  EXPECT_EQ(ids((*l)[0]), (std::vector<std::int32_t>{2}));
  // Empty buffer: nothing to reference.
  Dpb empty;
  l = empty.build_ref_lists(slice_of(SliceType::P, 3, 2), 0, 16);
  EXPECT_TRUE((*l)[0].empty());
  // I slices get no lists.
  l = d.build_ref_lists(slice_of(SliceType::I, 3, 0), 0, 16);
  EXPECT_TRUE((*l)[0].empty() && (*l)[1].empty());
}

TEST(H264Dpb, ListModification) {
  Dpb d = make({{1, 1, 0, S}, {2, 2, 0, S}, {3, 3, 0, S}, {40, 9, 0, L, false, 4}, {50, 8, 0, L, false, 5}});
  struct Case {
    std::vector<slice::RefPicListMod> mods;
    std::uint32_t n;
    std::vector<std::int32_t> expected;
  };
  // Frame 14 has FrameNumWrap -2 at frame_num 4; the initial list is 3 2 1 14 40 50.
  Dpb d14 = make({{1, 1, 0, S}, {2, 2, 0, S}, {3, 3, 0, S}, {14, 14, 0, S}, {40, 9, 0, L, false, 4},
                  {50, 8, 0, L, false, 5}});
  const std::vector<Case> cases = {
      {{}, 6, {3, 2, 1, 14, 40, 50}},
      // picNum 4 - 3 = 1 to the front; the list is cut to n.
      {{{0, 2}}, 5, {1, 3, 2, 14, 40}},
      // Then +1 from the predictor: picNum 2.
      {{{0, 2}, {1, 0}}, 5, {1, 2, 3, 14, 40}},
      // Long-term index 5 first.
      {{{2, 5}}, 3, {50, 3, 2}},
      // picNum 3 twice (the second by going round: 3 + 16 - 16): the copy before refIdx stays.
      {{{0, 0}, {1, 15}}, 3, {3, 3, 2}},
      // Wrapping below zero: 4 - 6 + 16 = 14 > 4, so picNum -2 (frame_num 14).
      {{{0, 5}}, 2, {14, 3}},
      // A multiview code leaves the list alone.
      {{{4, 0}, {0, 0}}, 2, {3, 2}},
      // Both long-term pictures to the front.
      {{{2, 4}, {2, 5}}, 5, {40, 50, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    auto h = slice_of(SliceType::P, 4, c.n);
    h.ref_pic_list_modification[0] = c.mods;
    auto l = d14.build_ref_lists(h, 0, 16);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(ids((*l)[0]), c.expected) << c.mods.size();
  }
  // A modification naming a picture the buffer does not hold refuses the slice.
  for (const std::vector<slice::RefPicListMod>& mods : std::vector<std::vector<slice::RefPicListMod>>{
           {{0, 3}}, {{0, 0}, {1, 5}}, {{2, 6}}, {{0, 5}}}) {
    auto h = slice_of(SliceType::P, 4, 3);
    h.ref_pic_list_modification[0] = mods;
    EXPECT_EQ(d.build_ref_lists(h, 0, 16).error().to_string(),
              "invalid bitstream: ref_pic_list_modification names no reference picture");
  }
  auto h = slice_of(SliceType::P, 4, 1);
  h.ref_pic_list_modification[0] = {{0, 0}, {0, 0}};
  EXPECT_EQ(d.build_ref_lists(h, 0, 16).error().to_string(),
            "invalid bitstream: too many ref_pic_list_modification entries");
}

// Random buffers with repeated frame numbers and long-term indices, and random
// modification commands: every list stays inside its n positions and holds only
// pictures of the buffer, or the slice is refused.
TEST(H264Dpb, RandomModificationsStayInsideTheList) {
  std::mt19937 rng(38);
  auto pick = [&](std::uint32_t n) { return std::uint32_t(rng() % n); };
  int modified = 0;  // rounds that built a list through at least one modification
  for (int round = 0; round < 20000; ++round) {
    std::vector<E> es;
    const std::uint32_t count = pick(6);
    for (std::uint32_t i = 0; i < count; ++i) {
      es.push_back({std::int32_t(i + 1), pick(8), std::int32_t(pick(8)), std::uint8_t(pick(3)), pick(2) == 1, pick(3)});
    }
    const Dpb d = make(es);
    SliceHeader h = slice_of(pick(2) ? SliceType::B : SliceType::P, pick(8), 1 + pick(4), 1 + pick(4));
    for (auto& mods : h.ref_pic_list_modification) {
      const std::uint32_t m = pick(7);
      for (std::uint32_t i = 0; i < m; ++i) {
        constexpr std::uint32_t kIdc[] = {0, 1, 2, 4, 5};
        mods.push_back({kIdc[pick(5)], pick(8) == 0 ? std::uint32_t(rng()) : pick(3)});
      }
    }
    const auto l = d.build_ref_lists(h, 4, 8);
    if (!l) {
      EXPECT_EQ(l.error().kind(), error::Error::Kind::Invalid);
      continue;
    }
    for (int x = 0; x < (h.is_b() ? 2 : 1); ++x) {
      const std::size_t n = x == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
      if (!h.ref_pic_list_modification[x].empty()) {
        modified += count != 0;
        EXPECT_EQ((*l)[x].size(), count == 0 ? 0 : n);
      }
      for (const auto& r : (*l)[x]) {
        EXPECT_TRUE(r.frame->id() >= 1 && r.frame->id() <= std::int32_t(count));
      }
    }
  }
  EXPECT_GT(modified, 1000);
}

// A stream found by fuzzing: its slices name pictures that are not in the buffer, which
// once moved the insertion point past the end of the list.
TEST(H264Dpb, ModificationOfMissingPicturesIsRefused) {
  const std::uint8_t stream[] = {
      0x00, 0x00, 0x01, 0x07, 0x07, 0xf6, 0x00, 0xff, 0x04, 0x00, 0x00, 0x01, 0xc8, 0xc8, 0xc8, 0xc8, 0xc8, 0x00, 0x00,
      0x01, 0x25, 0x5d, 0x5d, 0xc8, 0xc8, 0x00, 0x00, 0x01, 0x25, 0x5d, 0xc8, 0x63, 0x00, 0x00, 0x01, 0x25, 0x5d, 0x2f,
      0xc8, 0xc8, 0x00, 0x00, 0x01, 0x25, 0x5d, 0x25, 0x5d, 0x29, 0x29, 0xbd, 0x25, 0x5d, 0x5d, 0xc8, 0xc8};
  params::ParamSets sets;
  slice::PocState poc;
  Dpb d;
  std::vector<Output> out;
  std::vector<std::string> refusals;
  std::int32_t next_id = 1;
  for (auto nal : zadoziv::bitstream::annexb_nals(stream)) {
    const std::uint8_t type = nal[0] & 31, ref_idc = (nal[0] >> 5) & 3;
    const auto rbsp = zadoziv::bitstream::unescape_rbsp(nal.subspan(1));
    if (type == 7) {
      auto s = params::Sps::parse(rbsp);
      ASSERT_TRUE(s.has_value());
      sets.sps[s->seq_parameter_set_id] = std::make_shared<const params::Sps>(std::move(*s));
    } else if (type == 8) {
      auto p = params::Pps::parse(rbsp, sets.sps);
      ASSERT_TRUE(p.has_value());
      sets.pps[p->pic_parameter_set_id] = std::make_shared<const params::Pps>(std::move(*p));
    } else if (auto h = SliceHeader::parse(rbsp, ref_idc, type, sets)) {
      const auto order = poc.compute(*h, *h->sps);
      poc.finish_picture(*h, order);
      const std::uint32_t max_frame_num = 1u << h->sps->log2_max_frame_num;
      if (auto l = d.build_ref_lists(*h, order.top, max_frame_num); !l) refusals.push_back(l.error().to_string());
      const auto m = d.mark_current(*h, max_frame_num, h->sps->max_num_ref_frames, out);
      d.store(frame(next_id++), nullptr, order.top, m.frame_num, m.long_term_frame_idx, m.marking, out);
    }
  }
  EXPECT_EQ(refusals, std::vector<std::string>(1, "invalid bitstream: ref_pic_list_modification names no reference picture"));
}

TEST(H264Dpb, SubstituteIsLastEntryWhenListHasNoPicture) {
  // Only long-term references: a P slice whose modification names a missing one.
  Dpb d = make({{7, 0, 0, U, true}});
  auto l = d.build_ref_lists(slice_of(SliceType::P, 1, 2), 0, 16);
  EXPECT_EQ(ids((*l)[0]), (std::vector<std::int32_t>{7, 7}));
}

TEST(H264Dpb, SlidingWindowBringsBufferBelowLimit) {
  Dpb d = make({{3, 3, 0, S}, {1, 1, 0, S, true}, {9, 9, 0, L}, {2, 2, 0, S}, {15, 15, 0, S}});
  d.sliding_window(4, 16, 3);  // 15 wraps to -1 and goes first, then 1, then 2
  EXPECT_EQ(ids(d), (std::vector<std::int32_t>{3, 1, 9}));
  EXPECT_EQ(d.entries[1].marking, U);  // kept only for output
  EXPECT_EQ(d.entries[2].marking, L);
  Dpb zero = make({{1, 1, 0, S}});
  zero.sliding_window(2, 16, 0);  // limit is at least 1
  EXPECT_TRUE(zero.entries.empty());
}

TEST(H264Dpb, MemoryManagementOperations) {
  auto base = [] {
    return make({{1, 1, 0, S}, {2, 2, 0, S}, {3, 3, 0, S}, {40, 0, 0, L, false, 0}, {41, 0, 0, L, false, 1},
                 {42, 0, 0, L, false, 2}});
  };
  struct Case {
    slice::Mmco op;
    std::vector<std::int32_t> refs_left;  // ids still marked, in buffer order
    std::uint8_t current;
  };
  const std::vector<Case> cases = {
      {{1, 1, 0, 0, 0}, {1, 3, 40, 41, 42}, S},  // picNumX = 4 - 2 = 2
      {{2, 0, 1, 0, 0}, {1, 2, 3, 40, 42}, S},
      {{3, 0, 0, 2, 0}, {1, 2, 3, 40, 41}, S},   // picNumX 3 becomes long-term 2, 42 dropped
      {{4, 0, 0, 0, 2}, {1, 2, 3, 40, 41}, S},
      {{4, 0, 0, 0, 0}, {1, 2, 3}, S},
      {{6, 0, 0, 1, 0}, {1, 2, 3, 40, 42}, L},
  };
  for (const Case& c : cases) {
    Dpb d = base();
    SliceHeader h = slice_of(SliceType::P, 4, 1);
    h.nal_ref_idc = 1;
    h.adaptive_ref_pic_marking_mode_flag = true;
    h.mmcos = {c.op};
    std::vector<Output> out;
    const auto m = d.mark_current(h, 16, 16, out);
    std::vector<std::int32_t> left;
    for (const auto& e : d.entries) {
      if (e.marking != U) left.push_back(e.frame->id());
    }
    EXPECT_EQ(left, c.refs_left) << c.op.op;
    EXPECT_EQ(m.marking, c.current) << c.op.op;
  }
  // Operation 3 moves the short-term picture to the long-term index.
  Dpb d = base();
  SliceHeader h = slice_of(SliceType::P, 4, 1);
  h.nal_ref_idc = 1;
  h.adaptive_ref_pic_marking_mode_flag = true;
  h.mmcos = {{3, 0, 0, 2, 0}};
  std::vector<Output> out;
  d.mark_current(h, 16, 16, out);
  EXPECT_EQ(d.entries[2].marking, L);
  EXPECT_EQ(d.entries[2].long_term_frame_idx, 2u);
}

TEST(H264Dpb, Mmco5EmptiesTheBuffer) {
  Dpb d = make({{1, 1, 6, S, true}, {2, 2, 2, S, true}, {3, 3, 4, U, true}});
  SliceHeader h = slice_of(SliceType::P, 4, 1);
  h.nal_ref_idc = 1;
  h.adaptive_ref_pic_marking_mode_flag = true;
  h.mmcos = {{5, 0, 0, 0, 0}};
  std::vector<Output> out;
  const auto m = d.mark_current(h, 16, 4, out);
  EXPECT_TRUE(m.mmco5);
  EXPECT_EQ(m.frame_num, 0u);
  EXPECT_EQ(ids(out), (std::vector<std::int32_t>{2, 3, 1}));
  EXPECT_TRUE(d.entries.empty());
}

TEST(H264Dpb, AdaptiveMarkingStillMakesRoom) {
  Dpb d = make({{1, 1, 0, S}, {2, 2, 0, S}});
  SliceHeader h = slice_of(SliceType::P, 3, 1);
  h.nal_ref_idc = 1;
  h.adaptive_ref_pic_marking_mode_flag = true;
  h.mmcos = {{4, 0, 0, 0, 0}};  // touches no short-term picture
  std::vector<Output> out;
  d.mark_current(h, 16, 2, out);
  EXPECT_EQ(ids(d), (std::vector<std::int32_t>{2}));
}

TEST(H264Dpb, StoringAndOutputOrder) {
  // max_reorder 0: every picture leaves as soon as it is stored.
  Dpb d;
  d.max_frames = 4;
  d.max_reorder = 0;
  std::vector<Output> out;
  d.store(frame(1), nullptr, 0, 0, 0, S, out);
  d.store(frame(2), nullptr, 4, 1, 0, U, out);
  EXPECT_EQ(ids(out), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(ids(d), (std::vector<std::int32_t>{1}));

  // A full buffer of references that nothing waits for: a non-reference picture goes
  // straight out.
  Dpb full = make({{1, 1, 0, S}, {2, 2, 2, S}});
  full.max_frames = 2;
  full.max_reorder = 2;
  out.clear();
  full.store(frame(3), nullptr, 5, 3, 0, U, out);
  EXPECT_EQ(ids(out), (std::vector<std::int32_t>{3}));
  EXPECT_EQ(full.entries.size(), 2u);

  // A non-reference picture with the smallest order count at a full buffer is output at
  // once; a larger one bumps until it is the smallest, then is output too.
  Dpb waiting = make({{1, 1, 10, S, true}, {2, 2, 20, S, true}});
  waiting.max_frames = 2;
  out.clear();
  waiting.store(frame(3), nullptr, 5, 3, 0, U, out);
  EXPECT_EQ(ids(out), (std::vector<std::int32_t>{3}));
  out.clear();
  waiting.store(frame(4), nullptr, 15, 3, 0, U, out);
  EXPECT_EQ(ids(out), (std::vector<std::int32_t>{1, 4}));
  EXPECT_EQ(ids(waiting), (std::vector<std::int32_t>{1, 2}));  // 1 stays as a reference

  // A reference picture bumps for room and is stored even when the buffer stays full.
  Dpb refs = make({{1, 1, 0, S}, {2, 2, 2, S}});
  refs.max_frames = 2;
  out.clear();
  refs.store(frame(3), nullptr, 4, 3, 0, S, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(refs.entries.size(), 3u);
}

TEST(H264Dpb, ReorderDepthAndEmptying) {
  Dpb d;
  d.max_frames = 16;
  d.max_reorder = 2;
  std::vector<Output> out;
  const std::int32_t pocs[] = {0, 8, 4, 2, 6, 16, 12};
  for (int i = 0; i < 7; ++i) d.store(frame(pocs[i]), nullptr, pocs[i], i, 0, i % 2 ? U : S, out);
  d.empty(out);
  EXPECT_EQ(ids(out), (std::vector<std::int32_t>{0, 2, 4, 6, 8, 12, 16}));
  std::vector<std::int32_t> refs;
  for (const auto& e : d.entries) refs.push_back(e.frame->id());
  EXPECT_EQ(refs, (std::vector<std::int32_t>{0, 4, 6, 12}));
}

TEST(H264Dpb, GapFramesAreReferencesNeverOutput) {
  Dpb d;
  d.add_gap_frame(frame(5), nullptr, 3);
  std::vector<Output> out;
  EXPECT_FALSE(d.bump(out));
  ASSERT_EQ(d.entries.size(), 1u);
  EXPECT_TRUE(d.entries[0].non_existing);
  auto l = d.build_ref_lists(slice_of(SliceType::P, 4, 1), 0, 16);
  EXPECT_EQ(ids((*l)[0]), (std::vector<std::int32_t>{5}));
}

TEST(H264Dpb, OutputMetaCropping) {
  params::Sps s;
  s.pic_width_in_mbs = 120;
  s.pic_height_in_map_units = 68;
  s.frame_cropping_flag = true;
  s.frame_crop_bottom_offset = 4;
  auto m = dpb::output_meta(s, 9, true);
  EXPECT_EQ(m.width, 1920u);
  EXPECT_EQ(m.height, 1080u);
  EXPECT_EQ(m.tag, 9u);
  EXPECT_TRUE(m.idr);
  EXPECT_EQ(m.colour_primaries, 2);
  s.frame_crop_left_offset = 0xFFFFFFFFu;  // saturates, then clamps at zero
  EXPECT_EQ(dpb::output_meta(s, 0, false).width, 0u);
}

}  // namespace
