// A whole-process driver of the offline operations, for timing beside the Debian tools
// that do the same jobs as processes of their own (sox, rubberband, aubio): it reads a
// WAV file with our reader, runs one operation and writes a 32-bit float WAV file or
// prints positions, as the peers do.
//
//   offline_tool resample RATE in.wav out.wav
//   offline_tool stretch RATIO in.wav out.wav
//   offline_tool pitch SEMITONES in.wav out.wav
//   offline_tool transients in.wav          (onset times in seconds)
//   offline_tool notes in.wav               (note, start and end in seconds; first channel)
#include "audio-io/decode.hpp"
#include "audio-io/encode.hpp"
#include "dsp/pitch_detect.hpp"
#include "dsp/resample.hpp"
#include "dsp/stretch.hpp"
#include "dsp/transients.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace zadoziv;

int fail(const std::string& what) {
  std::fprintf(stderr, "offline_tool: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: offline_tool OPERATION [VALUE] IN [OUT]");
  const std::string op = argv[1];
  const bool has_value = op == "resample" || op == "stretch" || op == "pitch";
  const char* in_path = argv[has_value ? 3 : 2];
  if (has_value && argc < 5) return fail("missing value or output");
  std::ifstream in(in_path, std::ios::binary | std::ios::ate);
  const auto size = static_cast<std::size_t>(in.tellg());
  const auto data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.get()), std::streamsize(size));
  const std::span<const std::uint8_t> bytes(data.get(), size);
  auto decoded = decode(bytes, "wav");
  if (!decoded) return fail(decoded.error().to_string());
  buffer::AudioBuffer audio = std::move(decoded->buffer);
  const auto rate = static_cast<float>(audio.sample_rate);

  if (op == "transients") {
    for (auto p : dsp::offline::detect_transients(audio.channels, rate, 0.5f)) std::printf("%.6f\n", double(p) / rate);
    return 0;
  }
  if (op == "notes") {
    if (audio.channels.empty()) return 0;
    for (const auto& n : dsp::pitch_detect::audio_to_notes(audio.channels[0], rate))
      std::printf("%d\t%.6f\t%.6f\n", n.note, double(n.start) / rate, double(n.end) / rate);
    return 0;
  }
  const double value = std::strtod(argv[2], nullptr);
  if (op == "resample") {
    const auto to = static_cast<std::uint32_t>(value);
    audio.channels = dsp::offline::resample(audio.channels, audio.sample_rate, to);
    audio.sample_rate = to;
  } else if (op == "stretch") {
    audio.channels = dsp::offline::time_stretch(audio.channels, value, rate);
  } else if (op == "pitch") {
    audio.channels = dsp::offline::pitch_shift(audio.channels, static_cast<float>(value), rate);
  } else {
    return fail("unknown operation " + op);
  }
  // Streamed to the file, as the peers write.
  auto file = io::Out::create(argv[4]);
  if (!file) return fail(file.error().to_string());
  auto enc = FileEncoder::create(std::move(*file), EncodeOptions{FileFormat::Wav, EncodeDepth::Float32, false, std::nullopt},
                                 audio.channels.size(), audio.sample_rate);
  if (!enc) return fail(enc.error().to_string());
  if (auto w = enc->write(std::span<const std::vector<float>>(audio.channels), audio.frames()); !w)
    return fail(w.error().to_string());
  if (auto done = std::move(*enc).finish(); !done) return fail(done.error().to_string());
  return 0;
}
