#pragma once
// Splits an Annex B H.264 stream into access units by the rules of clause 7.4.1.2.3: an
// access unit delimiter, SPS, PPS, SEI or NAL unit of types 14 to 18 after a coded
// picture, or the first slice of the next primary coded picture, starts a new one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "video/h264/params.hpp"
#include "video/h264/slice.hpp"

namespace zadoziv::h264::testing {

// Takes a stream piece by piece and hands out each access unit, with its start codes,
// as soon as the first NAL unit of the next one is complete; only about one access unit
// is held at a time.
class AccessUnitReader {
 public:
  using Sink = std::function<void(std::span<const std::uint8_t>)>;
  explicit AccessUnitReader(Sink sink) : sink_(std::move(sink)) {}
  void push(std::span<const std::uint8_t> bytes);
  // The stream has ended: hands out the last access unit.
  void finish();

 private:
  // The NAL unit whose payload is buf_[begin, end) is complete.
  void nal(std::size_t begin, std::size_t end);
  void cut(std::size_t at);

  Sink sink_;
  std::vector<std::uint8_t> buf_;  // from the start of the current access unit
  std::size_t scan_ = 0;           // where the search for the next start code resumes
  std::optional<std::size_t> nal_begin_;
  params::ParamSets sets_;
  std::optional<slice::SliceHeader> first_;  // first slice of the current picture
  std::uint32_t poc_type_ = 0;
  bool picture_seen_ = false;
};

// The access units of a whole stream, copied.
std::vector<std::vector<std::uint8_t>> split_access_units(std::span<const std::uint8_t> stream);

}  // namespace zadoziv::h264::testing
