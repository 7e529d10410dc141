/*
 * Turns an H.264 stream into a DecodeRun by feeding access units to a decoder and collecting
 * pictures, sums and error texts. Annex B bytes pass through an AccessUnitReader whose callback
 * decodes each unit; movie samples are read and decoded one by one. Both paths use take() for each
 * result and end with finish(), which must come after the last decode call. A unit that fails to
 * decode is recorded and the run goes on.
 */
#include "framemd5.hpp"

#include <fstream>
#include <sstream>

#include "access_units.hpp"
#include "support/md5.hpp"
#include "support/support.hpp"
#include "video/isobmff/codec.hpp"
#include "video/isobmff/demux.hpp"
#include "video/isobmff/source.hpp"

namespace zadoziv::h264::testing {

namespace {

void take(DecodeRun& run, std::expected<std::vector<Picture>, error::Error> result,
          const std::function<void(const Picture&)>& on_picture, bool sums) {
  if (!result) {
    run.errors.push_back(result.error().to_string());
    return;
  }
  for (const Picture& p : *result) {
    if (on_picture) on_picture(p);
    if (sums) run.frames.push_back(frame_sum(p));
  }
}

// Flushes before asking for a leftover error and the stats, so both reflect the pictures the flush
// brings out.
void finish(DecodeRun& run, decoder::Decoder& d, const std::function<void(const Picture&)>& on_picture, bool sums) {
  take(run, d.flush(), on_picture, sums);
  if (auto e = d.take_error()) run.errors.push_back(e->to_string());
  run.stats = d.stats();
}

}  // namespace

// Planes are hashed in the order Y, Cb, Cr; a 96x64 picture gives 6144 + 1536 + 1536 = 9216 bytes.
FrameSum frame_sum(const Picture& p) {
  zadoziv::testing::Md5 m;
  m.update(p.y);
  m.update(p.cb);
  m.update(p.cr);
  return FrameSum{p.y.size() + p.cb.size() + p.cr.size(), m.hex()};
}

namespace {

// Feeds access units to a decoder as the reader finds them.
struct AnnexBRun {
  DecodeRun run;
  decoder::Decoder d = decoder::Decoder::with_threads(1);
  const std::function<void(const Picture&)>& on_picture;
  bool sums;
  // The callback captures this, so an AnnexBRun must stay where it was built. The count before the
  // increment is the unit's tag: the first unit gets 0, and failed units use up a number too.
  AccessUnitReader reader{[this](std::span<const std::uint8_t> au) {
    take(run, d.decode(au, run.access_units), on_picture, sums);
    ++run.access_units;
  }};
  AnnexBRun(const std::function<void(const Picture&)>& p, bool s, bool share_rows = false) : on_picture(p), sums(s) {
    d.set_share_rows(share_rows);
  }
  DecodeRun end() {
    // The reader must hand over what it still holds before the decoder is flushed.
    reader.finish();
    finish(run, d, on_picture, sums);
    return std::move(run);
  }
};

}  // namespace

DecodeRun decode_annexb(std::span<const std::uint8_t> stream, const std::function<void(const Picture&)>& on_picture,
                        bool sums) {
  AnnexBRun r(on_picture, sums);
  r.reader.push(stream);
  return r.end();
}

std::expected<DecodeRun, std::string> decode_file(const std::filesystem::path& path,
                                                  const std::function<void(const Picture&)>& on_picture, bool sums,
                                                  bool share_rows) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::vector<std::uint8_t> chunk(1 << 20);
  in.read(reinterpret_cast<char*>(chunk.data()), 4);
  const std::size_t head = std::size_t(in.gcount());
  // A start code is 00 00 01 or 00 00 00 01; a file opening with 00 00 00 20, a 32-byte box size,
  // goes to the movie reader.
  const bool annexb = head == 4 && chunk[0] == 0 && chunk[1] == 0 && (chunk[2] == 1 || (chunk[2] == 0 && chunk[3] == 1));
  if (annexb) {
    // Read piece by piece, so that only about one access unit is held at a time.
    AnnexBRun r(on_picture, sums, share_rows);
    // These four bytes have already left the file stream, so they are pushed first.
    r.reader.push(std::span<const std::uint8_t>(chunk.data(), head));
    while (in) {
      in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
      // The last read may be short and ends the loop, so gcount, not the chunk size, bounds the
      // span.
      r.reader.push(std::span<const std::uint8_t>(chunk.data(), std::size_t(in.gcount())));
    }
    return r.end();
  }

  const isobmff::source::BytesSource src(zadoziv::testing::read_file(path));
  auto file = isobmff::demux::open(src);
  if (!file) return std::unexpected("cannot read " + path.string() + ": " + file.error().to_string());
  for (std::size_t t = 0; t < file->tracks.size(); ++t) {
    const isobmff::demux::Track& track = file->tracks[t];
    if (track.sample_entries.empty()) continue;
    // Only a track's first sample entry is looked at, and the first AVC track found ends the
    // search.
    const auto* avc = track.sample_entries[0].config.get<isobmff::codec::AvcConfig>();
    if (!avc) continue;
    auto d = decoder::Decoder::from_avcc(avc->to_bytes());
    if (!d) return std::unexpected("avcC: " + d.error().to_string());
    d->set_share_rows(share_rows);
    DecodeRun run;
    run.access_units = track.samples.size();
    for (std::size_t i = 0; i < track.samples.size(); ++i) {
      auto sample = file->read_sample(src, t, i);
      // Unlike a decode error, an unreadable sample abandons the whole run.
      if (!sample) return std::unexpected("sample " + std::to_string(i) + ": " + sample.error().to_string());
      take(run, d->decode(*sample, i), on_picture, sums);
    }
    finish(run, *d, on_picture, sums);
    return run;
  }
  return std::unexpected(path.string() + " has no H.264 track");
}

std::vector<FrameSum> parse_framemd5(const std::string& text) {
  std::vector<FrameSum> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::istringstream fields(line);
    std::string f;
    while (std::getline(fields, f, ',')) {
      const auto b = f.find_first_not_of(' ');
      cols.push_back(b == std::string::npos ? "" : f.substr(b));
    }
    // Size and hash are the fifth and sixth columns: "0, 0, 0, 1, 9216, ab12" gives 9216 and
    // "ab12".
    if (cols.size() < 6) continue;
    out.push_back(FrameSum{std::stoull(cols[4]), cols[5]});
  }
  return out;
}

}  // namespace zadoziv::h264::testing
