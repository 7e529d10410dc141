// Splits the input as an Annex B stream and feeds every SPS, PPS and slice NAL unit to
// the parsers, keeping parameter sets like a decoder does; slices also get their
// reference lists built against a small buffer and a few residual blocks decoded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "video/h264/cavlc.hpp"
#include "video/h264/dpb.hpp"
#include "video/h264/params.hpp"
#include "video/h264/slice.hpp"
#include "video/bitstream/bit_reader.hpp"
#include "video/bitstream/nal.hpp"

using namespace zadoziv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  h264::params::ParamSets sets;
  h264::slice::PocState poc;
  h264::dpb::Dpb dpb;
  dpb.max_frames = 4;
  dpb.max_reorder = 2;
  std::vector<h264::dpb::Output> out;
  std::int32_t next_id = 1;
  for (auto nal : bitstream::annexb_nals(std::span(data, size))) {
    const std::uint8_t type = nal[0] & 31;
    const std::uint8_t ref_idc = (nal[0] >> 5) & 3;
    const auto rbsp = bitstream::unescape_rbsp(nal.subspan(1));
    if (type == 7) {
      auto s = h264::params::Sps::parse(rbsp);
      if (!s) continue;
      (void)s->check_supported();
      (void)s->max_dpb_frames();
      (void)h264::dpb::output_meta(*s, 0, false);
      sets.sps[s->seq_parameter_set_id] = std::make_shared<const h264::params::Sps>(std::move(*s));
    } else if (type == 8) {
      auto p = h264::params::Pps::parse(rbsp, sets.sps);
      if (p) sets.pps[p->pic_parameter_set_id] = std::make_shared<const h264::params::Pps>(std::move(*p));
    } else if (type == 1 || type == 5) {
      auto h = h264::slice::SliceHeader::parse(rbsp, ref_idc, type, sets);
      if (!h) continue;
      const auto order = poc.compute(*h, *h->sps);
      poc.finish_picture(*h, order);
      const std::uint32_t max_frame_num = 1u << h->sps->log2_max_frame_num;
      (void)dpb.build_ref_lists(*h, order.top, max_frame_num);
      if (ref_idc != 0) {
        auto m = dpb.mark_current(*h, max_frame_num, h->sps->max_num_ref_frames, out);
        dpb.store(std::make_shared<h264::picture::Frame>(1, 1, next_id++, order.top), nullptr, order.top,
                  m.frame_num, m.long_term_frame_idx, m.marking, out);
      } else {
        dpb.store(std::make_shared<h264::picture::Frame>(1, 1, next_id++, order.top), nullptr, order.top,
                  h->frame_num, 0, h264::dpb::kUnused, out);
      }
      if (out.size() > 64) out.clear();
      // Residual blocks from the slice data, with the shapes the macroblock layer uses.
      bitstream::BitReader r(rbsp);
      r.set_position(h->data_bit_offset);
      std::int32_t coeffs[16];
      for (int i = 0; i < 8; ++i) {
        for (auto& c : coeffs) c = 0;
        const int shape = i % 4;
        const std::uint32_t n = shape == 2 ? 4 : shape == 1 ? 15 : 16;
        const std::int32_t nc = shape == 2 ? -1 : i * 3 - 4;
        if (!h264::cavlc::residual_block(r, std::span(coeffs, n), 0, n - 1, n, nc)) break;
      }
    }
  }
  return 0;
}
