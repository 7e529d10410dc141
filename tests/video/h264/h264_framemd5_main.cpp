// Decodes an Annex B H.264 stream or a movie's H.264 track with our decoder and prints
// the size and MD5 of every output picture as ffmpeg's framemd5 muxer does.
//
//   h264_framemd5 [--decode-only] [--stats] [--compare RAW | --raw OUT] FILE
//
// --decode-only   decode without summing or printing pictures (for timing); the pictures
//                 share the decoded frames' rows, as the movie player takes them, rather
//                 than being copied out
// --stats         print the decoder's counts to standard error
// --compare RAW   compare with ffmpeg's rawvideo yuv420p output of the same stream and
//                 report the first differing picture, plane and macroblock
// --raw OUT       write the pictures as raw yuv420p, as ffmpeg -f rawvideo does
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "framemd5.hpp"

namespace {

int usage(const char* argv0) {
  std::fprintf(stderr, "usage: %s [--decode-only] [--stats] [--compare RAW | --raw OUT] FILE\n", argv0);
  return 2;
}

// Compares each picture with the next picture of the raw file; remembers the first
// difference.
struct Comparison {
  std::ifstream raw;
  std::size_t index = 0;
  bool differs = false;
  std::string report;

  void check(const zadoziv::h264::Picture& p) {
    if (differs) return;
    const zadoziv::h264::Picture* pic = &p;
    const std::vector<std::uint8_t>* planes[3] = {&pic->y, &pic->cb, &pic->cr};
    const char* names[3] = {"Y", "Cb", "Cr"};
    for (int c = 0; c < 3; ++c) {
      std::vector<std::uint8_t> theirs(planes[c]->size());
      raw.read(reinterpret_cast<char*>(theirs.data()), std::streamsize(theirs.size()));
      if (std::size_t(raw.gcount()) != theirs.size()) {
        differs = true;
        report = "picture " + std::to_string(index) + ": the raw file ends";
        return;
      }
      const std::size_t w = c == 0 ? p.width : p.chroma_width;
      const int mb = c == 0 ? 16 : 8;
      for (std::size_t i = 0; i < theirs.size(); ++i) {
        if (theirs[i] == (*planes[c])[i]) continue;
        const std::size_t x = i % w, y = i / w;
        differs = true;
        report = "picture " + std::to_string(index) + " plane " + names[c] + " macroblock (" + std::to_string(x / mb) +
                 ", " + std::to_string(y / mb) + ") sample (" + std::to_string(x) + ", " + std::to_string(y) +
                 "): ours " + std::to_string((*planes[c])[i]) + ", theirs " + std::to_string(theirs[i]);
        return;
      }
    }
    ++index;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool decode_only = false, stats = false;
  const char* compare = nullptr;
  const char* raw_out = nullptr;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--decode-only")) decode_only = true;
    else if (!std::strcmp(argv[i], "--stats")) stats = true;
    else if (!std::strcmp(argv[i], "--compare") && i + 1 < argc) compare = argv[++i];
    else if (!std::strcmp(argv[i], "--raw") && i + 1 < argc) raw_out = argv[++i];
    else if (argv[i][0] == '-' || file) return usage(argv[0]);
    else file = argv[i];
  }
  if (!file) return usage(argv[0]);
  zadoziv::h264::decoder::Decoder::set_internal_failures_fatal(true);

  Comparison cmp;
  std::function<void(const zadoziv::h264::Picture&)> on_picture;
  if (compare) {
    cmp.raw.open(compare, std::ios::binary);
    if (!cmp.raw) {
      std::fprintf(stderr, "cannot open %s\n", compare);
      return 2;
    }
    on_picture = [&](const zadoziv::h264::Picture& p) { cmp.check(p); };
  }
  std::ofstream raw;
  if (raw_out) {
    raw.open(raw_out, std::ios::binary);
    on_picture = [&](const zadoziv::h264::Picture& p) {
      for (const auto* plane : {&p.y, &p.cb, &p.cr}) raw.write(reinterpret_cast<const char*>(plane->data()), std::streamsize(plane->size()));
    };
  }
  auto run = zadoziv::h264::testing::decode_file(file, on_picture, !decode_only && !compare,
                                                 decode_only && !compare && !raw_out);
  if (!run) {
    std::fprintf(stderr, "%s\n", run.error().c_str());
    return 1;
  }
  for (const std::string& e : run->errors) std::fprintf(stderr, "error: %s\n", e.c_str());
  if (stats) {
    const auto& s = run->stats;
    std::fprintf(stderr, "access units %zu, pictures %llu, slices %llu, at stop bit %llu, slice errors %llu\n",
                 run->access_units, (unsigned long long)s.pictures, (unsigned long long)s.slices,
                 (unsigned long long)s.slices_at_stop_bit, (unsigned long long)s.slice_errors);
  }
  if (compare) {
    if (cmp.differs) {
      std::printf("%s\n", cmp.report.c_str());
      return 1;
    }
    std::printf("%zu pictures identical\n", cmp.index);
    return 0;
  }
  if (!decode_only) {
    std::printf("#format: frame checksums\n#version: 2\n#hash: MD5\n#stream#, dts,        pts, duration,     size, hash\n");
    for (std::size_t i = 0; i < run->frames.size(); ++i) {
      const auto& f = run->frames[i];
      std::printf("0, %10zu, %10zu,        1, %8llu, %s\n", i, i, (unsigned long long)f.size, f.md5.c_str());
    }
  }
  return run->errors.empty() ? 0 : 1;
}
