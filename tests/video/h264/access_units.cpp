#include "access_units.hpp"

#include <memory>
#include <optional>

#include "video/bitstream/nal.hpp"
#include "video/h264/decoder.hpp"
#include "video/h264/params.hpp"
#include "video/h264/slice.hpp"

namespace zadoziv::h264::testing {

std::vector<std::span<const std::uint8_t>> split_access_units(std::span<const std::uint8_t> stream) {
  std::vector<std::span<const std::uint8_t>> units;
  params::ParamSets sets;
  std::optional<slice::SliceHeader> first;  // first slice of the current picture
  std::uint32_t poc_type = 0;
  bool picture_seen = false;
  std::size_t au_start = 0;
  auto cut = [&](std::size_t at) {
    if (at > au_start) units.push_back(stream.subspan(au_start, at - au_start));
    au_start = at;
    picture_seen = false;
  };
  for (std::span<const std::uint8_t> nal : bitstream::annexb_nals(stream)) {
    const std::size_t at = std::size_t(nal.data() - stream.data()) - 3;  // its start code
    const std::uint8_t type = nal[0] & 31;
    const bool starts_unit = type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
    if (starts_unit && picture_seen) cut(at);
    if (type == 7 || type == 8) {
      const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
      if (type == 7) {
        if (auto s = params::Sps::parse(rbsp)) sets.sps[s->seq_parameter_set_id] = std::make_shared<params::Sps>(*s);
      } else if (auto p = params::Pps::parse(rbsp, sets.sps)) {
        sets.pps[p->pic_parameter_set_id] = std::make_shared<params::Pps>(*p);
      }
    }
    if (type < 1 || type > 5) continue;
    if (type >= 2 && type <= 4) {  // data partitions belong to their picture
      picture_seen = true;
      continue;
    }
    const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
    auto h = slice::SliceHeader::parse(rbsp, nal[0] >> 5, type, sets);
    if (!h) {
      picture_seen = true;
      continue;
    }
    if (h->redundant_pic_cnt == 0) {
      const bool new_picture =
          !first || h->first_mb_in_slice == 0 || decoder::is_new_picture(*first, *h, poc_type);
      if (new_picture) {
        if (picture_seen) cut(at);
        h->pps = nullptr;  // only the syntax fields are compared later
        h->sps = nullptr;
        poc_type = sets.sps[sets.pps[h->pic_parameter_set_id]->seq_parameter_set_id]->pic_order_cnt_type;
        first = std::move(*h);
      }
    }
    picture_seen = true;
  }
  cut(stream.size());
  return units;
}

}  // namespace zadoziv::h264::testing
