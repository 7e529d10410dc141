/*
 * Collects Annex B bytes in one buffer and passes each H.264 access unit to the sink once the next
 * one is recognised. push finds the start codes and gives each finished NAL unit to nal, which
 * decides whether it opens a new access unit and, if so, has cut emit and drop what lies before
 * it. Offsets count from the start of the buffer, so a cut shifts them. finish must follow the
 * last push, because no start code ends the final NAL unit.
 */
#include "access_units.hpp"

#include <algorithm>

#include "video/bitstream/nal.hpp"
#include "video/h264/decoder.hpp"

namespace zadoziv::h264::testing {

void AccessUnitReader::push(std::span<const std::uint8_t> bytes) {
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  std::size_t i = scan_;
  while (i + 3 <= buf_.size()) {
    if (buf_[i + 2] > 1) {  // no start code can cover this byte as its last
      i += 3;
      continue;
    }
    if (buf_[i] != 0 || buf_[i + 1] != 0 || buf_[i + 2] != 1) {
      ++i;
      continue;
    }
    if (nal_begin_) {
      const std::size_t before = buf_.size();
      nal(*nal_begin_, i);
      i -= before - buf_.size();  // a cut dropped bytes before i
    }
    nal_begin_ = i + 3;
    i += 3;
  }
  // Up to two bytes stay unsearched, since they may begin a start code that the next push
  // completes.
  scan_ = i;
}

void AccessUnitReader::finish() {
  if (nal_begin_) nal(*nal_begin_, buf_.size());
  nal_begin_.reset();
  cut(buf_.size());
  scan_ = 0;
}

void AccessUnitReader::cut(std::size_t at) {
  if (at == 0) return;
  // The sink sees the buffer itself, and the erase below invalidates that view, so a sink that
  // keeps the bytes must copy them, as split_access_units does.
  sink_(std::span<const std::uint8_t>(buf_.data(), at));
  buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(at));
  if (nal_begin_) *nal_begin_ -= at;
  picture_seen_ = false;
}

void AccessUnitReader::nal(std::size_t begin, std::size_t end) {
  while (end > begin && buf_[end - 1] == 0) --end;  // trailing_zero_8bits
  if (end == begin) return;
  const std::size_t start_code = begin - 3;
  const std::span<const std::uint8_t> unit(buf_.data() + begin, end - begin);
  const std::uint8_t type = unit[0] & 31;
  const bool starts_unit = type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
  if (starts_unit && picture_seen_) {
    cut(start_code);
    // The cut moved this NAL unit to the front and cleared picture_seen_, so the second call skips
    // this branch and handles any parameter set.
    return nal(begin - start_code, end - start_code);
  }
  if (type == 7 || type == 8) {
    const auto rbsp = bitstream::unescape_rbsp(unit.subspan(1));
    if (type == 7) {
      if (auto s = params::Sps::parse(rbsp)) sets_.sps[s->seq_parameter_set_id] = std::make_shared<params::Sps>(*s);
    } else if (auto p = params::Pps::parse(rbsp, sets_.sps)) {
      sets_.pps[p->pic_parameter_set_id] = std::make_shared<params::Pps>(*p);
    }
  }
  if (type < 1 || type > 5) return;
  if (type >= 2 && type <= 4) {  // data partitions belong to their picture
    picture_seen_ = true;
    return;
  }
  // A slice header fits well within the first bytes of its NAL unit.
  const auto rbsp = bitstream::unescape_rbsp(unit.subspan(1, std::min<std::size_t>(unit.size() - 1, 512)));
  auto h = slice::SliceHeader::parse(rbsp, unit[0] >> 5, type, sets_);
  if (h && h->redundant_pic_cnt == 0) {
    const bool new_picture = !first_ || h->first_mb_in_slice == 0 || decoder::is_new_picture(*first_, *h, poc_type_);
    if (new_picture) {
      poc_type_ = h->sps->pic_order_cnt_type;
      h->pps = nullptr;  // only the syntax fields are compared later
      h->sps = nullptr;
      first_ = std::move(*h);
      if (picture_seen_) {
        cut(start_code);
        // cut cleared the flag, but this slice already belongs to the new picture.
        picture_seen_ = true;
        return;
      }
    }
  }
  picture_seen_ = true;
}

std::vector<std::vector<std::uint8_t>> split_access_units(std::span<const std::uint8_t> stream) {
  std::vector<std::vector<std::uint8_t>> units;
  AccessUnitReader reader([&](std::span<const std::uint8_t> au) { units.emplace_back(au.begin(), au.end()); });
  reader.push(stream);
  reader.finish();
  return units;
}

}  // namespace zadoziv::h264::testing
