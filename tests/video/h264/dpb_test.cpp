// The decoded picture buffer: output order, reference marking and reference lists.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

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
  Dpb one = make({{10, 1, 10, S}});
  l = one.build_ref_lists(slice_of(SliceType::B, 3, 1, 1), 30, 16);
  EXPECT_EQ(ids((*l)[1]), (std::vector<std::int32_t>{10}));
}

TEST(H264Dpb, ShortListsArePaddedWithTheFirstEntry) {
  Dpb d = make({{1, 1, 0, S}, {2, 2, 0, S}});
  auto l = d.build_ref_lists(slice_of(SliceType::P, 3, 4), 0, 16);
  EXPECT_EQ(ids((*l)[0]), (std::vector<std::int32_t>{2, 1, 2, 2}));
  // A longer initial list is kept whole.
  l = d.build_ref_lists(slice_of(SliceType::P, 3, 1), 0, 16);
  EXPECT_EQ(ids((*l)[0]), (std::vector<std::int32_t>{2, 1}));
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
  const std::vector<Case> cases = {
      // Initial: 3 2 1 40 50.
      {{}, 5, {3, 2, 1, 40, 50}},
      // picNum 4 - 3 = 1 to the front.
      {{{0, 2}}, 5, {1, 3, 2, 40, 50}},
      // Then +1 from the predictor: picNum 2.
      {{{0, 2}, {1, 0}}, 5, {1, 2, 3, 40, 50}},
      // Long-term index 5 first.
      {{{2, 5}}, 3, {50, 3, 2}},
      // picNum 0 is not in the buffer: position 0 stays, and picNum 3 goes to index 1.
      {{{0, 3}, {1, 2}}, 3, {3, 3, 2}},
      // Wrapping below zero: 4 - 6 + 16 = 14 > 4, so picNum -2: absent, and a list
      // without a match keeps its length.
      {{{0, 5}}, 2, {3, 2, 1, 40, 50}},
      // A multiview code adds an empty position at the end.
      {{{4, 0}, {0, 0}}, 2, {3, 2}},
  };
  for (const Case& c : cases) {
    auto h = slice_of(SliceType::P, 4, c.n);
    h.ref_pic_list_modification[0] = c.mods;
    auto l = d.build_ref_lists(h, 0, 16);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(ids((*l)[0]), c.expected) << c.mods.size();
  }
  auto h = slice_of(SliceType::P, 4, 1);
  h.ref_pic_list_modification[0] = {{0, 0}, {0, 0}};
  EXPECT_EQ(d.build_ref_lists(h, 0, 16).error().to_string(),
            "invalid bitstream: too many ref_pic_list_modification entries");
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
