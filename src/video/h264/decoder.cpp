/*
 * Turns H.264 access units into output pictures. `decode` splits the input into NAL units;
 * `handle_nal` stores parameter sets and sends slices to `handle_slice`, which queues the slices
 * of one picture as jobs in `pending_`. Sample decoding waits for `submit_pending`, which decodes
 * the jobs, updates the reference marking and stores the frame in `dpb_`. Frames leaving `dpb_`
 * queue in `output_` until `to_picture` converts them. A pending picture must be submitted before
 * the next one starts, because `dpb_`, `poc_state_` and `prev_ref_frame_num_` carry state from
 * picture to picture.
 */
#include "video/h264/decoder.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/try.hpp"
#include "video/bitstream/nal.hpp"
#include "video/h264/cavlc.hpp"
#include "video/h264/slicedec.hpp"

namespace zadoziv::h264::decoder {

namespace {

// Shared by every decoder in the process, hence atomic. It decides whether an `InternalFailure`
// caught in `submit_pending` aborts the process or becomes an ordinary error with grey rows.
std::atomic<bool> g_internal_failures_fatal{false};

std::unexpected<Error> invalid(std::string message) { return std::unexpected(error::invalid(std::move(message))); }

// `frame_num` wraps at this value: with a log2 of 4 it is 16, so 0 follows 15.
std::uint32_t max_frame_num(const params::Sps& s) { return 1u << s.log2_max_frame_num; }

std::int32_t order_count(const slice::Poc& p) { return std::min(p.top, p.bottom); }

// The frame size in luma samples as compared for a new sequence (32-bit values).
std::pair<std::uint32_t, std::uint32_t> frame_size(const params::Sps& s) {
  // With `frame_mbs_only_flag` 0 a map unit covers two macroblock rows of the frame, so the height
  // doubles: 34 map units give 16 * 2 * 34 = 1088 lines.
  const std::uint32_t frames = 2 - std::uint32_t(s.frame_mbs_only_flag);
  return {16u * s.pic_width_in_mbs, 16u * frames * s.pic_height_in_map_units};
}

std::size_t mb_rows(const params::Sps& s) {
  return std::size_t(2 - std::uint32_t(s.frame_mbs_only_flag)) * s.pic_height_in_map_units;
}

}  // namespace

void Decoder::set_internal_failures_fatal(bool fatal) { g_internal_failures_fatal = fatal; }

Decoder::Decoder() : shared_(std::make_shared<Shared>()) { (void)cavlc::tables(); }
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

// The thread count has no effect: slices are decoded on the calling thread, inside
// `submit_pending`.
Decoder Decoder::with_threads(unsigned) { return Decoder(); }

std::expected<Decoder, Error> Decoder::from_avcc(std::span<const std::uint8_t> avcc) {
  Decoder d = with_threads(1);
  ZADOZIV_CHECK(d.configure_avcc(avcc));
  return d;
}

// Reads the length size, then the SPS entries, then the PPS entries. That order matters because
// `Pps::parse` looks into the SPS table. Bytes after the last PPS entry are ignored.
std::expected<void, Error> Decoder::configure_avcc(std::span<const std::uint8_t> b) {
  if (b.size() < 7) return invalid("avcC too short");
  if (b[0] != 1) return invalid("unsupported avcC version " + std::to_string(b[0]));
  // The low two bits hold the size minus one, so 3 means four-byte lengths. Once this is set,
  // `decode` expects length prefixes instead of start codes.
  nal_length_size_ = std::uint32_t(b[4] & 3) + 1;
  std::size_t at = 5;
  // Both calls advance the same `at`. It never passes `b.size()`, so the unsigned differences
  // below cannot wrap.
  auto entries = [&](std::size_t count) -> std::expected<void, Error> {
    for (std::size_t i = 0; i < count; ++i) {
      if (b.size() - at < 2) return invalid("avcC truncated");
      const std::size_t len = std::size_t(b[at]) << 8 | b[at + 1];
      at += 2;
      if (b.size() - at < len) return invalid("avcC truncated");
      ZADOZIV_CHECK(handle_nal(b.subspan(at, len), 0));
      at += len;
    }
    return {};
  };
  const std::size_t sps_count = b[at++] & 31;
  ZADOZIV_CHECK(entries(sps_count));
  if (at >= b.size()) return invalid("avcC truncated");
  const std::size_t pps_count = b[at++];
  return entries(pps_count);
}

// A picture cannot span two calls, since the pending one is submitted before returning. On an
// error the pictures already in `output_` stay there and come out with the next call that
// succeeds.
std::expected<std::vector<Picture>, Error> Decoder::decode(std::span<const std::uint8_t> au, std::uint64_t tag) {
  std::vector<std::span<const std::uint8_t>> nals;
  if (nal_length_size_) {
    auto split = bitstream::length_prefixed_nals(au, *nal_length_size_);
    if (!split) return std::unexpected(Error(split.error()));
    nals = std::move(*split);
  } else {
    nals = bitstream::annexb_nals(au);
  }
  std::optional<Error> failure;
  for (const auto& nal : nals) {
    auto r = handle_nal(nal, tag);
    if (!r) {
      // The remaining units are dropped, but slices queued before the bad one are still decoded by
      // `submit_pending` below.
      failure = std::move(r.error());
      break;
    }
  }
  submit_pending();
  // Taken even when `failure` is set, so that an error from this unit's slices does not surface in
  // the next call. The NAL error wins when both exist.
  std::optional<Error> slot = take_error();
  if (failure) return std::unexpected(std::move(*failure));
  if (slot) return std::unexpected(std::move(*slot));
  return take_output();
}

std::vector<Picture> Decoder::flush() {
  submit_pending();
  std::vector<dpb::Output> out;
  while (dpb_.bump(out)) {
  }
  for (auto& o : out) output_.push_back(std::move(o));
  return take_output();
}

// Moves spare states over up to `kMaxSpareStates`; the rest are destroyed. Their size need not
// match, since `submit_pending` checks it before reuse. The self test comes first because one
// mutex must not be locked twice, and `scoped_lock` avoids a deadlock when two decoders adopt from
// each other.
void Decoder::adopt_spare_states(Decoder& from) {
  if (&from == this || !from.shared_) return;
  std::scoped_lock lock(shared_->states_mutex, from.shared_->states_mutex);
  for (auto& s : from.shared_->states)
    if (shared_->states.size() < kMaxSpareStates) shared_->states.push_back(std::move(s));
  from.shared_->states.clear();
}

std::vector<Picture> Decoder::take_output() {
  std::vector<Picture> pictures;
  pictures.reserve(output_.size());
  while (!output_.empty()) {
    pictures.push_back(to_picture(output_.front(), share_rows_));
    output_.pop_front();
  }
  return pictures;
}

std::optional<Error> Decoder::take_error() {
  std::lock_guard lock(shared_->error_mutex);
  std::optional<Error> e = std::move(shared_->error);
  // A moved-from optional still holds a value, so without the reset the next call would report an
  // empty error.
  shared_->error.reset();
  return e;
}

std::expected<void, Error> Decoder::handle_nal(std::span<const std::uint8_t> nal, std::uint64_t tag) {
  if (nal.empty()) return {};
  if (nal[0] & 0x80) return invalid("forbidden_zero_bit set");
  switch (nal[0] & 31) {
    case 1:
    case 5:
      return handle_slice(nal, tag);
    case 2:
    case 3:
    case 4:
      return std::unexpected(error::unsupported("data partitioning (Extended profile)"));
    case 7: {
      const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
      ZADOZIV_TRY(params::Sps sps, params::Sps::parse(rbsp));
      const std::uint32_t id = sps.seq_parameter_set_id;
      // The table entry gets a new object and the old one is left untouched, so queued slices keep
      // the parameters they were parsed with. Other methods compare these pointers, so even an
      // identical resent set counts as a new one.
      sets_.sps[id] = std::make_shared<const params::Sps>(std::move(sps));
      return {};
    }
    case 8: {
      const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
      ZADOZIV_TRY(params::Pps pps, params::Pps::parse(rbsp, sets_.sps));
      const std::uint32_t id = pps.pic_parameter_set_id;
      sets_.pps[id] = std::make_shared<const params::Pps>(std::move(pps));
      return {};
    }
    case 10:
    case 11:
      // End of sequence or end of stream: no later slice can belong to the pending picture.
      submit_pending();
      return {};
    default:
      return {};
  }
}

std::expected<void, Error> Decoder::handle_slice(std::span<const std::uint8_t> nal, std::uint64_t tag) {
  // For example 0x65 gives `nal_ref_idc` 3 and `nal_unit_type` 5, an IDR slice.
  const std::uint8_t nal_ref_idc = nal[0] >> 5, nal_unit_type = nal[0] & 31;
  std::vector<std::uint8_t> rbsp = bitstream::unescape_rbsp(nal.subspan(1));
  std::shared_ptr<const params::Pps> pps;
  std::shared_ptr<const params::Sps> sps;
  // The header parser gets raw pointers, while the captured `pps` and `sps` keep the sets alive
  // for the rest of this method and then move into the job.
  const slice::ParamLookup lookup = [&](std::uint32_t id) -> std::expected<slice::ParamRefs, Error> {
    pps = sets_.pps[id];
    if (!pps) return std::unexpected(Error::missing_parameter_set("PPS " + std::to_string(id)));
    sps = sets_.sps[pps->seq_parameter_set_id];
    if (!sps) return std::unexpected(Error::missing_parameter_set("SPS " + std::to_string(pps->seq_parameter_set_id)));
    return slice::ParamRefs{pps.get(), sps.get()};
  };
  ZADOZIV_TRY(slice::SliceHeader h, slice::SliceHeader::parse(rbsp, nal_ref_idc, nal_unit_type, lookup));
  ZADOZIV_CHECK(sps->check_supported());
  if (pps->num_slice_groups > 1) return std::unexpected(error::unsupported("slice groups (FMO)"));
  if (h.field_pic_flag) return std::unexpected(error::unsupported("field pictures"));
  if (h.slice_type == slice::SliceType::SP || h.slice_type == slice::SliceType::SI) {
    return std::unexpected(error::unsupported("SP/SI slices"));
  }
  // Redundant slices repeat content of the primary picture. They are dropped before the
  // new-picture test so that they cannot start a picture.
  if (h.redundant_pic_cnt != 0) return {};

  // `!pending_` comes first because the other tests read `pending_`. A slice at macroblock 0
  // starts a picture even if its header matches the previous one, and so does a replaced SPS.
  const bool new_picture = !pending_ || is_new_picture(pending_->header, h, sps->pic_order_cnt_type) ||
                           h.first_mb_in_slice == 0 || pending_->sps != sps;
  if (new_picture) {
    submit_pending();
    // Only the very first picture must begin at macroblock 0. Once an SPS is active, a picture
    // whose first slice is lost is still started.
    if (h.first_mb_in_slice != 0 && !active_sps_) return invalid("stream does not start with the first slice of a picture");
    start_picture(h, sps, pps, tag);
  }
  std::shared_ptr<const transform::LevelScale> scale = level_scale(pps);
  // The lists are built now, while `dpb_` does not yet contain the current picture; it is stored
  // only in `submit_pending`.
  ZADOZIV_TRY(dpb::RefLists lists, dpb_.build_ref_lists(h, pending_->decode_poc, max_frame_num(*sps)));
  if (!h.is_intra() && lists[0].empty()) return invalid("no reference pictures available for inter slice");
  if (h.is_b() && lists[1].empty()) return invalid("empty RefPicList1 in B slice");
  pending_->jobs.push_back(SliceJob{std::move(h), std::move(rbsp), std::move(lists), std::move(pps), std::move(sps),
                                    std::move(scale)});
  return {};
}

// Caches the tables per PPS object, not per id. Each entry holds its PPS, so the address cannot be
// reused by a different set while it serves as the key.
std::shared_ptr<const transform::LevelScale> Decoder::level_scale(const std::shared_ptr<const params::Pps>& pps) {
  for (const auto& [p, tables] : level_scales_) {
    if (p == pps) return tables;
  }
  auto tables = std::make_shared<const transform::LevelScale>(pps->scaling_matrices);
  // Drops entries whose PPS has been replaced. Queued jobs own a reference to their tables and are
  // not affected.
  std::erase_if(level_scales_, [&](const auto& entry) {
    return std::find(sets_.pps.begin(), sets_.pps.end(), entry.first) == sets_.pps.end();
  });
  level_scales_.emplace_back(pps, tables);
  return tables;
}

void Decoder::start_picture(const slice::SliceHeader& h, std::shared_ptr<const params::Sps> sps,
                            std::shared_ptr<const params::Pps> pps, std::uint64_t tag) {
  std::vector<dpb::Output> out;
  const params::Sps& s = *sps;
  // A new frame size or DPB capacity starts afresh: waiting frames are output and references
  // released before the new limits apply.
  if (active_sps_ && (frame_size(*active_sps_) != frame_size(s) || active_sps_->max_dpb_frames() != s.max_dpb_frames())) {
    dpb_.empty(out);
    dpb_.unmark_all();
    dpb_.prune();
  }
  active_sps_ = sps;
  dpb_.max_frames = s.max_dpb_frames();
  if (s.vui && s.vui->bitstream_restriction) {
    // The stream's own reorder limit is capped at the DPB size. Without one, only intra profiles
    // with `constraint_set3_flag` output at once; others may hold back as many frames as the DPB
    // has room for.
    dpb_.max_reorder = std::min<std::size_t>(s.vui->bitstream_restriction->max_num_reorder_frames, dpb_.max_frames);
  } else {
    const std::uint8_t p = s.profile_idc;
    const bool intra_profile = p == 44 || p == 86 || p == 100 || p == 110 || p == 122 || p == 244;
    dpb_.max_reorder = intra_profile && s.constraint_set3_flag() ? 0 : dpb_.max_frames;
  }
  const std::uint32_t max_fn = max_frame_num(s);
  if (h.idr_pic_flag) {
    dpb_.unmark_all();
    if (!h.no_output_of_prior_pics_flag) dpb_.empty(out);
    else dpb_.entries.clear();
    prev_ref_frame_num_ = 0;
  } else if (h.frame_num != prev_ref_frame_num_ && h.frame_num != (prev_ref_frame_num_ + 1) % max_fn) {
    // `frame_num` is neither the previous reference number nor its successor. With a modulus of 16
    // and a previous value of 15, 0 is in sequence but 2 means that 0 and 1 are missing.
    fill_frame_num_gap(h, s, tag);
  }
  for (auto& o : out) output_.push_back(std::move(o));

  PendingPic p;
  // Must follow the gap filling, which advances `poc_state_` for each missing number.
  p.poc = poc_state_.compute(h, s);
  p.decode_poc = order_count(p.poc);
  // A picture with mmco5 resets the order count: it is kept as 0 for later pictures, while its own
  // slices are decoded with the original value.
  const std::int32_t stored_poc = h.has_mmco5() ? 0 : p.decode_poc;
  const std::int32_t id = next_id_++;
  p.frame = std::make_shared<picture::Frame>(s.pic_width_in_mbs, mb_rows(s), id, stored_poc);
  p.header = h;
  p.sps = std::move(sps);
  p.pps = std::move(pps);
  p.tag = tag;
  p.idr = h.idr_pic_flag;
  pending_ = std::move(p);
}

void Decoder::fill_frame_num_gap(const slice::SliceHeader& h, const params::Sps& s, std::uint64_t tag) {
  const std::uint32_t max_fn = max_frame_num(s);
  auto meta = std::make_shared<const dpb::OutputMeta>(dpb::output_meta(s, tag, false));
  // The most recently started picture still held repeats in the invented frames.
  const dpb::DpbEntry* source = nullptr;
  for (const dpb::DpbEntry& e : dpb_.entries) {
    if (!e.non_existing && (!source || e.frame->id() > source->frame->id())) source = &e;
  }
  const std::size_t mb_w = s.pic_width_in_mbs, rows = mb_rows(s);
  std::shared_ptr<const picture::Planes> samples;
  if (source && source->frame->mb_width() == mb_w && source->frame->mb_height() == rows) {
    const picture::Frame& f = *source->frame;
    auto copy = f.copy_cropped(0, 0, f.width(), f.height());
    auto planes = std::make_shared<picture::Planes>();
    planes->width = f.width();
    planes->height = f.height();
    planes->chroma_width = f.chroma_width();
    planes->y = std::move(copy.y);
    planes->cb = std::move(copy.cb);
    planes->cr = std::move(copy.cr);
    samples = std::move(planes);
  } else {
    auto planes = std::make_shared<picture::Planes>(16 * mb_w, 16 * rows);
    std::fill(planes->y.begin(), planes->y.end(), std::uint8_t(128));
    samples = std::move(planes);
  }
  // Frames more than max_num_ref_frames numbers before frame_num would leave through
  // the sliding window before this picture anyway: for those only the order count
  // state advances.
  const std::uint32_t missing = (h.frame_num + max_fn - prev_ref_frame_num_ - 1) % max_fn;
  const std::uint32_t built = std::min(missing, std::max<std::uint32_t>(s.max_num_ref_frames, 1));
  std::uint32_t fn = (prev_ref_frame_num_ + 1) % max_fn;
  for (std::uint32_t i = 0; i < missing; ++i, fn = (fn + 1) % max_fn) {
    if (i + built >= missing) {
      dpb_.sliding_window(fn, max_fn, s.max_num_ref_frames);
      dpb_.add_gap_frame(picture::Frame::from_planes(*samples, next_id_++), meta, fn);
    }
    poc_state_.skip_frame(fn, max_fn);
  }
  // The number just before `frame_num`, wrapping from 0 to `max_fn` - 1, so the current picture
  // now follows in sequence.
  prev_ref_frame_num_ = (h.frame_num + max_fn - 1) % max_fn;
}

// A failed slice does not stop the others; only the first error is kept for the caller. An
// `InternalFailure` leaves through here, skipping the final flush, and is handled in
// `submit_pending`.
void Decoder::decode_jobs(PendingPic& p, std::unique_ptr<slicedec::PicState>& state, std::optional<Error>& pic_error) {
  for (const SliceJob& job : p.jobs) {
    slicedec::SliceDecoder sd(job.header, *job.pps, *job.sps, *state, job.ref_lists, *job.level_scale);
    bitstream::BitReader r(job.rbsp);
    r.set_position(job.header.data_bit_offset);
    std::expected<void, Error> result;
    if (job.pps->entropy_coding_mode_flag) {
      result = sd.decode_cabac(job.rbsp);
    } else {
      result = sd.decode_cavlc(r);
    }
    ++stats_.slices;
    if (result) {
      if (sd.ended_at_stop_bit()) ++stats_.slices_at_stop_bit;
    } else {
      ++stats_.slice_errors;
      if (!pic_error) pic_error = std::move(result.error());
    }
  }
  state->flush_rows(true);
  state->frame.reset();  // the pool keeps the state, not the picture
}

void Decoder::submit_pending() {
  if (!pending_) return;
  // `pending_` is cleared before any decoding, so a picture is submitted once at most. `s` and `h`
  // point into `p`, which lives until the end of the method.
  PendingPic p = std::move(*pending_);
  pending_.reset();
  const params::Sps& s = *p.sps;
  const slice::SliceHeader& h = p.header;

  std::unique_ptr<slicedec::PicState> state;
  {
    std::lock_guard lock(shared_->states_mutex);
    if (!shared_->states.empty()) {
      state = std::move(shared_->states.back());
      shared_->states.pop_back();
    }
  }
  // A pooled state is reused only for the same macroblock dimensions; otherwise it is destroyed
  // and a new one takes its place.
  if (state && state->mb_width == p.frame->mb_width() && state->mb_height == p.frame->mb_height()) {
    state->reset(p.frame, p.decode_poc);
  } else {
    state = std::make_unique<slicedec::PicState>(p.frame, p.decode_poc);
  }

  std::optional<Error> pic_error;
  try {
    decode_jobs(p, state, pic_error);
  } catch (const error::InternalFailure& failure) {
    if (g_internal_failures_fatal) {
      std::fprintf(stderr, "h264: internal failure: %s\n", failure.what());
      std::abort();
    }
    ++stats_.internal_failures;
    picture::Planes grey(p.frame->width(), p.frame->height());
    std::fill(grey.y.begin(), grey.y.end(), std::uint8_t(128));
    const std::vector<picture::MbState> not_started(p.frame->mb_width() * p.frame->mb_height());
    const picture::RefIdFn none = [](const picture::MbState&, int, int) { return -1; };
    for (std::size_t row = 0; row < p.frame->mb_height(); ++row) {
      // Rows already published keep their decoded samples; only the others turn grey. Afterwards
      // every row is readable, and the frame can be stored and output like any other.
      if (!p.frame->is_published(row)) {
        p.frame->publish(row, picture::Frame::make_row(grey, row, not_started, p.frame->mb_width(), none));
      }
    }
    // The exception may have left the old state in the middle of a picture, so a fresh one goes to
    // the pool.
    state = std::make_unique<slicedec::PicState>(p.frame, p.decode_poc);
    pic_error = error::invalid("internal error while decoding a picture");
  }
  ++stats_.pictures;
  if (pic_error) {
    std::lock_guard lock(shared_->error_mutex);
    // An earlier error that has not been collected yet takes precedence.
    if (!shared_->error) shared_->error = std::move(pic_error);
  }
  {
    std::lock_guard lock(shared_->states_mutex);
    if (shared_->states.size() < kMaxSpareStates) shared_->states.push_back(std::move(state));
  }

  std::vector<dpb::Output> out;
  std::uint8_t marking = dpb::kUnused;
  std::uint32_t long_term_frame_idx = 0, frame_num = h.frame_num;
  bool mmco5 = false;
  if (h.nal_ref_idc != 0) {
    // Marking comes before `store`, so references released by this picture are already free when
    // it needs a place. Pictures with `nal_ref_idc` 0 skip this and are stored as `kUnused`.
    const dpb::CurrentMarking m = dpb_.mark_current(h, max_frame_num(s), s.max_num_ref_frames, out);
    marking = m.marking;
    long_term_frame_idx = m.long_term_frame_idx;
    frame_num = m.frame_num;
    mmco5 = m.mmco5;
  }
  poc_state_.finish_picture(h, p.poc);
  // Non-reference pictures leave the number alone, which is why `start_picture` accepts an
  // unchanged `frame_num`. After mmco5 counting restarts from 0.
  if (h.nal_ref_idc != 0) prev_ref_frame_num_ = mmco5 ? 0 : h.frame_num;
  auto meta = std::make_shared<const dpb::OutputMeta>(dpb::output_meta(s, p.tag, p.idr));
  // Read beforehand because the call below moves `p.frame` away.
  const std::int32_t poc = p.frame->poc();
  dpb_.store(std::move(p.frame), std::move(meta), poc, frame_num, long_term_frame_idx, marking, out);
  for (auto& o : out) output_.push_back(std::move(o));
}

// `nal_ref_idc` counts only as zero or nonzero, so slices with 2 and 3 may share a picture. The
// order count fields compared depend on `poc_type`; for type 2 the count follows from `frame_num`,
// which is already compared.
bool is_new_picture(const slice::SliceHeader& a, const slice::SliceHeader& b, std::uint32_t poc_type) {
  if (a.frame_num != b.frame_num || a.pic_parameter_set_id != b.pic_parameter_set_id ||
      a.field_pic_flag != b.field_pic_flag || a.bottom_field_flag != b.bottom_field_flag ||
      (a.nal_ref_idc == 0) != (b.nal_ref_idc == 0) || a.idr_pic_flag != b.idr_pic_flag) {
    return true;
  }
  // Two IDR pictures in a row can agree in everything above; their `idr_pic_id` tells them apart.
  if (a.idr_pic_flag && b.idr_pic_flag && a.idr_pic_id != b.idr_pic_id) return true;
  if (poc_type == 0) {
    return a.pic_order_cnt_lsb != b.pic_order_cnt_lsb || a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom;
  }
  if (poc_type == 1) return a.delta_pic_order_cnt != b.delta_pic_order_cnt;
  return false;
}

// With `share_rows` the picture refers to the decoder's frame and the sample vectors stay empty,
// so lines must be read through `y_line`, `cb_line` and `cr_line`. The strides set below describe
// the copied planes only.
Picture to_picture(const dpb::Output& out, bool share_rows) {
  const dpb::OutputMeta& m = *out.meta;
  Picture p;
  if (share_rows) {
    p.rows = out.frame;
    p.crop_x = m.crop_x;
    p.crop_y = m.crop_y;
  } else {
    auto planes = out.frame->copy_cropped(m.crop_x, m.crop_y, m.width, m.height);
    p.y = std::move(planes.y);
    p.cb = std::move(planes.cb);
    p.cr = std::move(planes.cr);
  }
  p.width = m.width;
  p.height = m.height;
  // Rounds up, so that an odd width keeps its last chroma column: 5 luma samples need 3.
  p.chroma_width = m.width - m.width / 2;
  p.chroma_height = m.height - m.height / 2;
  p.y_stride = p.width;
  p.c_stride = p.chroma_width;
  p.tag = m.tag;
  p.poc = out.poc;
  p.sar_width = m.sar_width;
  p.sar_height = m.sar_height;
  p.colour_primaries = m.colour_primaries;
  p.transfer_characteristics = m.transfer_characteristics;
  p.matrix_coefficients = m.matrix_coefficients;
  p.full_range = m.full_range;
  p.idr = m.idr;
  return p;
}

}  // namespace zadoziv::h264::decoder

namespace zadoziv::h264 {

const std::uint8_t* Picture::y_line(std::size_t j) const {
  if (!rows) return y.data() + j * y_stride;
  const std::size_t line = crop_y + j;
  return rows->row(line >> 4).luma.data() + crop_x + rows->width() * (line & 15);
}

const std::uint8_t* Picture::cb_line(std::size_t j) const {
  if (!rows) return cb.data() + j * c_stride;
  const std::size_t line = crop_y / 2 + j;
  return rows->row(line >> 3).cb.data() + crop_x / 2 + rows->chroma_width() * (line & 7);
}

const std::uint8_t* Picture::cr_line(std::size_t j) const {
  if (!rows) return cr.data() + j * c_stride;
  const std::size_t line = crop_y / 2 + j;
  return rows->row(line >> 3).cr.data() + crop_x / 2 + rows->chroma_width() * (line & 7);
}

}  // namespace zadoziv::h264
