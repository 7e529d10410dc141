/*
 * Keeps the decoded frames that are still needed as references or still wait for output, and
 * decides when each one leaves. Reference marking and the output flag are independent: an entry is
 * erased once it has lost both. For a new picture the reference lists are built from the current
 * markings, then marking makes room among the references, and storing may push waiting pictures
 * out in picture order count order. Outputs are appended to a vector passed in by the caller.
 * Frame numbers wrap, so they are compared only after being unwrapped against the current one.
 */
#include "video/h264/dpb.hpp"

#include "video/h264/coverage.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace zadoziv::h264::dpb {

namespace {

// These helpers clamp at the ends of the 32-bit range instead of wrapping, so extreme sizes or
// crop offsets in a parameter set cannot turn into small, plausible dimensions.
std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t(a) + b;
  return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(s);
}
std::uint32_t sat_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t p = std::uint64_t(a) * b;
  return p > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(p);
}
std::uint32_t sat_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

// Derives the cropped size from the sequence parameters. With frame_mbs_only_flag 0 a map unit
// covers two macroblock rows, so the height doubles: 34 map units give 34 * 32 = 1088 lines. A
// crop larger than the picture yields size 0 through sat_sub, so callers can see an empty size
// here.
OutputMeta output_meta(const params::Sps& sps, std::uint64_t tag, bool idr) {
  OutputMeta m;
  const std::uint32_t frames = 2 - std::uint32_t(sps.frame_mbs_only_flag);
  const std::uint32_t full_w = sat_mul(16, sps.pic_width_in_mbs);
  const std::uint32_t full_h = sat_mul(sat_mul(16, frames), sps.pic_height_in_map_units);
  if (!sps.frame_cropping_flag) {
    m.width = full_w;
    m.height = full_h;
  } else {
    // Crop offsets count in chroma-sized steps, doubled vertically when fields are possible. For
    // 4:2:0 with frame_mbs_only_flag 1, a bottom offset of 4 removes 4 * 2 = 8 lines, turning 1088
    // into 1080.
    std::uint32_t unit_x = 1, unit_y = frames;
    const std::uint32_t cat = sps.chroma_array_type();
    if (cat == 1) {
      unit_x = 2;
      unit_y = 2 * frames;
    } else if (cat == 2) {
      unit_x = 2;
      unit_y = frames;
    }
    m.crop_x = sat_mul(sps.frame_crop_left_offset, unit_x);
    m.crop_y = sat_mul(sps.frame_crop_top_offset, unit_y);
    m.width = sat_sub(full_w, sat_mul(sat_add(sps.frame_crop_left_offset, sps.frame_crop_right_offset), unit_x));
    m.height = sat_sub(full_h, sat_mul(sat_add(sps.frame_crop_top_offset, sps.frame_crop_bottom_offset), unit_y));
  }
  if (sps.vui) {
    m.sar_width = sps.vui->sar_width;
    m.sar_height = sps.vui->sar_height;
    m.colour_primaries = sps.vui->colour_primaries;
    m.transfer_characteristics = sps.vui->transfer_characteristics;
    m.matrix_coefficients = sps.vui->matrix_coefficients;
    m.full_range = sps.vui->video_full_range_flag;
  }
  m.tag = tag;
  m.idr = idr;
  return m;
}

// A frame number above the current one must come from before the last wrap, so it is moved below
// zero. With a maximum of 16 and current 2, entry 14 becomes -2 and entry 1 stays 1, which ranks
// 14 as the older. The result is signed for this reason.
std::int64_t Dpb::frame_num_wrap(const DpbEntry& e, std::uint32_t current_frame_num, std::uint32_t max_frame_num) {
  return e.frame_num > current_frame_num ? std::int64_t(e.frame_num) - max_frame_num : std::int64_t(e.frame_num);
}

// Outputs the waiting entry with the lowest poc and returns false when none waits. The entry may
// remain in the buffer afterwards if it is still a reference, so a true result does not mean that
// a place became free.
bool Dpb::bump(std::vector<Output>& out) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].needed_for_output) continue;
    // The strict comparison lets the entry stored first win when two have the same poc.
    if (!best || entries[i].poc < entries[*best].poc) best = i;
  }
  if (!best) return false;
  DpbEntry& e = entries[*best];
  e.needed_for_output = false;
  out.push_back(Output{e.frame, e.meta, e.poc});
  // Erasing shifts the entries, so the reference e and any saved index are invalid from here on;
  // the output was copied beforehand.
  prune();
  return true;
}

void Dpb::prune() {
  std::erase_if(entries, [](const DpbEntry& e) { return e.marking == kUnused && !e.needed_for_output; });
}

void Dpb::empty(std::vector<Output>& out) {
  while (bump(out)) {
  }
  prune();
}

void Dpb::unmark_all() {
  for (auto& e : entries) e.marking = kUnused;
}

// Makes room for the current picture by dropping the oldest short-term references until fewer than
// the limit remain. With a limit of 4 and 4 references, one goes, and the current picture becomes
// the fourth. A limit of 0 counts as 1.
void Dpb::sliding_window(std::uint32_t frame_num, std::uint32_t max_frame_num, std::uint32_t max_num_ref_frames) {
  const std::size_t limit = std::max<std::uint32_t>(max_num_ref_frames, 1);
  std::size_t refs = std::count_if(entries.begin(), entries.end(), [](const DpbEntry& e) { return e.marking != kUnused; });
  while (refs >= limit) {
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].marking != kShortTerm) continue;
      if (!oldest || frame_num_wrap(entries[i], frame_num, max_frame_num) <
                         frame_num_wrap(entries[*oldest], frame_num, max_frame_num)) {
        oldest = i;
      }
    }
    // Only long-term references are left, and these are never dropped by the window, so the loop
    // has to stop even though the limit is still reached.
    if (!oldest) break;
    entries[*oldest].marking = kUnused;
    --refs;
  }
  prune();
}

// Builds the lists in three steps: the default order, the slice's modifications, then filling of
// empty positions. Works on indexes into entries, which stay valid because nothing is erased in
// this const method. Intra slices get empty lists.
std::expected<RefLists, Error> Dpb::build_ref_lists(const slice::SliceHeader& h, std::int32_t current_poc,
                                                    std::uint32_t max_frame_num) const {
  RefLists result;
  if (h.is_intra()) return result;
  const std::uint32_t curr = h.frame_num;
  std::vector<std::size_t> short_refs, long_refs;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].marking == kShortTerm) short_refs.push_back(i);
    if (entries[i].marking == kLongTerm) long_refs.push_back(i);
  }
  std::stable_sort(long_refs.begin(), long_refs.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].long_term_frame_idx < entries[b].long_term_frame_idx;
  });

  std::array<std::vector<std::size_t>, 2> init;
  if (!h.is_b()) {
    init[0] = short_refs;
    // P order: the short-term pictures nearest before the current one in decoding order come
    // first, then long-term ones by ascending index.
    std::stable_sort(init[0].begin(), init[0].end(), [&](std::size_t a, std::size_t b) {
      return frame_num_wrap(entries[a], curr, max_frame_num) > frame_num_wrap(entries[b], curr, max_frame_num);
    });
    init[0].insert(init[0].end(), long_refs.begin(), long_refs.end());
  } else {
    // B slices order by output distance instead: list 0 starts with the nearest earlier pictures,
    // list 1 with the nearest later ones.
    std::vector<std::size_t> before, after;
    for (std::size_t i : short_refs) {
      if (entries[i].poc < current_poc) before.push_back(i);
      if (entries[i].poc > current_poc) after.push_back(i);
    }
    std::stable_sort(before.begin(), before.end(), [&](std::size_t a, std::size_t b) { return entries[a].poc > entries[b].poc; });
    std::stable_sort(after.begin(), after.end(), [&](std::size_t a, std::size_t b) { return entries[a].poc < entries[b].poc; });
    init[0] = before;
    init[0].insert(init[0].end(), after.begin(), after.end());
    init[0].insert(init[0].end(), long_refs.begin(), long_refs.end());
    init[1] = after;
    init[1].insert(init[1].end(), before.begin(), before.end());
    init[1].insert(init[1].end(), long_refs.begin(), long_refs.end());
    // With all short-term references on one side both lists come out equal, for example [A, B]
    // twice; list 1 then becomes [B, A] so that the two first entries differ.
    if (init[1].size() > 1 && init[1] == init[0]) std::swap(init[1][0], init[1][1]);
  }

  const int lists = h.is_b() ? 2 : 1;
  for (int x = 0; x < lists; ++x) {
    const std::size_t n = x == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
    const auto& mods = h.ref_pic_list_modification[x];
    // The initial list is cut to the active count (clause 8.2.4.2) after the list 1
    // swap above, so that no index at or past the active count names a picture.
    std::vector<std::optional<std::size_t>> work(init[x].begin(), init[x].end());
    work.resize(n);
    if (!mods.empty()) {
      // The modification works on the n active positions plus one more that takes the
      // entry pushed off the end; every index stays inside these n + 1 positions.
      work.resize(n + 1);
      work[n].reset();
      std::size_t ref_idx = 0;
      std::int64_t pic_num_pred = curr;
      for (const slice::RefPicListMod& m : mods) {
        // Also keeps the write to work[ref_idx] below inside the active positions.
        if (ref_idx >= n) return std::unexpected(error::invalid("too many ref_pic_list_modification entries"));
        const std::uint32_t idc = m.modification_of_pic_nums_idc;
        if (idc > 2) continue;  // the multiview codes name views this decoder never has
        std::optional<std::size_t> pick;
        if (idc == 2) {
          for (std::size_t i : long_refs) {
            if (entries[i].long_term_frame_idx == m.value) {
              pick = i;
              break;
            }
          }
        } else {
          // Differences are relative to the previously named picture, starting at the current one,
          // and wrap around the maximum. With maximum 16, current 2 and value 3: 2 - 4 = -2
          // becomes 14, which is kept as the next predictor; being above 2 it is turned back into
          // -2, matching the entry with frame number 14.
          std::int64_t no_wrap;
          if (idc == 0) {
            no_wrap = pic_num_pred - (std::int64_t(m.value) + 1);
            if (no_wrap < 0) no_wrap += max_frame_num;
          } else {
            no_wrap = pic_num_pred + (std::int64_t(m.value) + 1);
            if (no_wrap >= std::int64_t(max_frame_num)) no_wrap -= max_frame_num;
          }
          pic_num_pred = no_wrap;
          const std::int64_t pic_num = no_wrap > std::int64_t(curr) ? no_wrap - max_frame_num : no_wrap;
          for (std::size_t i : short_refs) {
            if (frame_num_wrap(entries[i], curr, max_frame_num) == pic_num) {
              pick = i;
              break;
            }
          }
        }
        if (!pick) return std::unexpected(error::invalid("ref_pic_list_modification names no reference picture"));
        // Inserts the pick and removes its later duplicate. With n = 2, list [A, B] and pick B,
        // the shift and store give [B, A, B]; the compaction skips the last B, leaving [B, A] in
        // the active positions.
        for (std::size_t c = n; c > ref_idx; --c) work[c] = work[c - 1];
        work[ref_idx++] = *pick;
        const bool long_term = idc == 2;
        const std::uint32_t lt_idx = entries[*pick].long_term_frame_idx;
        std::size_t keep = ref_idx;
        for (std::size_t c = ref_idx; c <= n; ++c) {
          bool same = false;
          if (work[c]) {
            const DpbEntry& e = entries[*work[c]];
            same = long_term ? (e.marking == kLongTerm && e.long_term_frame_idx == lt_idx)
                             : (*work[c] == *pick && e.marking == kShortTerm);
          }
          if (!same) work[keep++] = work[c];
        }
      }
      work.resize(n);
    }
    // Positions without a picture take the first one that is filled, or failing that the newest
    // entry in the buffer, whether or not it is a reference. The list therefore has all n
    // positions filled unless the buffer is empty, when it stays empty.
    std::optional<std::size_t> substitute;
    for (const auto& w : work) {
      if (w) {
        substitute = *w;
        break;
      }
    }
    if (!substitute && !entries.empty()) substitute = entries.size() - 1;
    auto& list = result[x];
    list.reserve(work.size());
    for (const auto& w : work) {
      const std::optional<std::size_t> e = w ? w : substitute;
      if (!e) continue;
      list.push_back(RefPic{entries[*e].frame, entries[*e].marking == kLongTerm});
    }
  }
  return result;
}

// Applies one marking command to the stored entries only. What commands 5 and 6 mean for the
// current picture is handled in mark_current. Entries are not erased here; the caller prunes after
// the last command.
void Dpb::apply_mmco(const slice::Mmco& m, std::uint32_t curr, std::uint32_t max_frame_num) {
  if (auto* c = coverage::active(); c && m.op < c->mmco.size()) ++c->mmco[m.op];
  // Can go negative, like the unwrapped frame numbers it is compared with: current 2 and a coded 3
  // give -2.
  const std::int64_t pic_num_x = std::int64_t(curr) - (std::int64_t(m.difference_of_pic_nums_minus1) + 1);
  switch (m.op) {
    case 1:
      for (auto& e : entries) {
        if (e.marking == kShortTerm && frame_num_wrap(e, curr, max_frame_num) == pic_num_x) e.marking = kUnused;
      }
      break;
    case 2:
      for (auto& e : entries) {
        if (e.marking == kLongTerm && e.long_term_frame_idx == m.long_term_pic_num) e.marking = kUnused;
      }
      break;
    case 3:
      // The index must be freed before it is handed over. In the other order this loop would also
      // drop the picture that had just received it.
      for (auto& e : entries) {
        if (e.marking == kLongTerm && e.long_term_frame_idx == m.long_term_frame_idx) e.marking = kUnused;
      }
      for (auto& e : entries) {
        if (e.marking == kShortTerm && frame_num_wrap(e, curr, max_frame_num) == pic_num_x) {
          e.marking = kLongTerm;
          e.long_term_frame_idx = m.long_term_frame_idx;
        }
      }
      break;
    case 4:
      for (auto& e : entries) {
        if (e.marking == kLongTerm &&
            (m.max_long_term_frame_idx_plus1 == 0 || e.long_term_frame_idx >= m.max_long_term_frame_idx_plus1)) {
          e.marking = kUnused;
        }
      }
      break;
    case 5:
      unmark_all();
      break;
    case 6:
      for (auto& e : entries) {
        if (e.marking == kLongTerm && e.long_term_frame_idx == m.long_term_frame_idx) e.marking = kUnused;
      }
      break;
    default:
      break;
  }
}

// Updates the references for the current picture before it is stored, and returns the marking and
// frame number it is to be stored with. An IDR picture returns early without touching the older
// entries.
CurrentMarking Dpb::mark_current(const slice::SliceHeader& h, std::uint32_t max_frame_num,
                                 std::uint32_t max_num_ref_frames, std::vector<Output>& out) {
  CurrentMarking c;
  c.frame_num = h.frame_num;
  if (h.idr_pic_flag) {
    if (h.long_term_reference_flag) {
      c.marking = kLongTerm;
      c.long_term_frame_idx = 0;
    }
    return c;
  }
  if (!h.adaptive_ref_pic_marking_mode_flag) {
    sliding_window(h.frame_num, max_frame_num, max_num_ref_frames);
    return c;
  }
  bool long_term = false;
  for (const slice::Mmco& m : h.mmcos) {
    apply_mmco(m, h.frame_num, max_frame_num);
    if (m.op == 5) c.mmco5 = true;
    if (m.op == 6) {
      long_term = true;
      c.long_term_frame_idx = m.long_term_frame_idx;
    }
  }
  prune();
  // The window also runs after explicit commands, since they may not have freed enough places; a
  // current picture that became long-term skips it.
  if (!long_term) sliding_window(h.frame_num, max_frame_num, max_num_ref_frames);
  c.marking = long_term ? kLongTerm : kShortTerm;
  // Command 5 restarts the counting, so all waiting pictures are output first; otherwise their old
  // poc values would be compared with those of the pictures that follow.
  if (c.mmco5) {
    empty(out);
    c.frame_num = 0;
  }
  return c;
}

// Adds a finished picture and outputs whatever has to leave first. For a reference, bumping stops
// when nothing waits, and the picture is appended even if the buffer is still full, because it
// must be kept.
void Dpb::store(std::shared_ptr<Frame> frame, std::shared_ptr<const OutputMeta> meta, std::int32_t poc,
                std::uint32_t frame_num, std::uint32_t long_term_frame_idx, std::uint8_t marking,
                std::vector<Output>& out) {
  if (marking != kUnused) {
    while (entries.size() >= max_frames && bump(out)) {
    }
  } else {
    while (entries.size() >= max_frames) {
      std::optional<std::int32_t> min_waiting;
      for (const auto& e : entries) {
        if (e.needed_for_output && (!min_waiting || e.poc < *min_waiting)) min_waiting = e.poc;
      }
      // A picture that is not a reference and precedes all waiting ones can go straight out
      // without taking a place. With 8 and 12 waiting, poc 6 is output at once, while poc 10 first
      // pushes out 8 and checks again.
      if (!min_waiting || poc < *min_waiting) {
        out.push_back(Output{std::move(frame), std::move(meta), poc});
        return;
      }
      bump(out);
    }
  }
  DpbEntry e;
  e.frame = std::move(frame);
  e.meta = std::move(meta);
  e.poc = poc;
  e.frame_num = frame_num;
  e.long_term_frame_idx = long_term_frame_idx;
  e.marking = marking;
  e.needed_for_output = true;
  entries.push_back(std::move(e));
  // No more than max_reorder pictures may wait; beyond that the lowest poc goes out, which can be
  // the picture just added.
  for (;;) {
    const std::size_t waiting =
        std::count_if(entries.begin(), entries.end(), [](const DpbEntry& x) { return x.needed_for_output; });
    if (waiting <= max_reorder || !bump(out)) break;
  }
}

void Dpb::add_gap_frame(std::shared_ptr<Frame> frame, std::shared_ptr<const OutputMeta> meta, std::uint32_t frame_num) {
  DpbEntry e;
  e.frame = std::move(frame);
  e.meta = std::move(meta);
  e.poc = 0;
  e.frame_num = frame_num;
  e.marking = kShortTerm;
  e.needed_for_output = false;
  e.non_existing = true;
  entries.push_back(std::move(e));
  if (auto* c = coverage::active()) ++c->gap_frames;
}

}  // namespace zadoziv::h264::dpb
