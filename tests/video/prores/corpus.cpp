/*
 * Makes test movies with ffmpeg and returns their coded frames and ffmpeg's decoding of them. A
 * clip goes through make, which encodes it, copies the video stream to a raw file, probes the size
 * and pixel format and splits the raw file into frames; the result then goes to ffmpeg_decode for
 * the reference planes. Both keep their files in one fixture folder and skip the encoding or
 * decoding when the file is already there. A command that fails gives an empty result, which the
 * caller has to check.
 */
#include "corpus.hpp"

#include <unistd.h>

#include "support/support.hpp"

namespace zadoziv::testing::prores {

namespace fs = std::filesystem;

namespace {
// Moving test pattern with grain, so that every coefficient position gets used.
std::string pattern(const std::string& size) {
  return "testsrc2=size=" + size + ":rate=25,noise=alls=12:allf=t";
}
// The same with an alpha plane that varies across the picture.
std::string pattern_alpha(const std::string& size) {
  // Alpha is a diagonal ramp that wraps at 256 and moves with time: at X = 10, Y = 20, T = 0 it is
  // 30 + 100 = 130.
  return "testsrc2=size=" + size +
         ":rate=25,noise=alls=12:allf=t,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(3*X+5*Y+T*40,256)'";
}
}  // namespace

const std::vector<Clip>& corpus() {
  // Built on the first call, so it can be used while other static objects are still being set up.
  // Each name is both a file stem and the only cache key, so two clips must not share one.
  static const std::vector<Clip> clips = {
      {"proxy", pattern("352x288"), "-profile:v 0 -pix_fmt yuv422p10le", 2},
      {"lt", pattern("352x288"), "-profile:v 1 -pix_fmt yuv422p10le", 2},
      {"standard", pattern("352x288"), "-profile:v 2 -pix_fmt yuv422p10le", 2},
      {"hq", pattern("352x288"), "-profile:v 3 -pix_fmt yuv422p10le", 2},
      {"p4444", pattern("352x288"), "-profile:v 4 -pix_fmt yuv444p10le", 2},
      {"p4444xq", pattern("352x288"), "-profile:v 5 -pix_fmt yuv444p10le", 2},
      {"alpha8", pattern_alpha("320x240"), "-profile:v 4 -pix_fmt yuva444p10le -alpha_bits 8", 2},
      {"alpha16", pattern_alpha("320x240"), "-profile:v 4 -pix_fmt yuva444p10le -alpha_bits 16", 2},
      {"xq_alpha16", pattern_alpha("200x120"), "-profile:v 5 -pix_fmt yuva444p10le -alpha_bits 16", 1},
      {"odd_hq", pattern("1000x563"), "-profile:v 3 -pix_fmt yuv422p10le", 1},
      {"odd_alpha", pattern_alpha("1000x563"), "-profile:v 4 -pix_fmt yuva444p10le -alpha_bits 16", 1},
      {"tiny", pattern("17x9"), "-profile:v 2 -pix_fmt yuv422p10le", 3},
      {"qm_proxy", pattern("352x288"), "-profile:v 3 -quant_mat proxy -pix_fmt yuv422p10le", 1},
      {"qm_lt", pattern("352x288"), "-profile:v 2 -quant_mat lt -pix_fmt yuv422p10le", 1},
      {"qm_default", pattern("352x288"), "-profile:v 4 -quant_mat default -pix_fmt yuv444p10le", 1},
      {"qm_hq_lowrate", pattern("352x288"), "-profile:v 3 -quant_mat hq -bits_per_mb 150 -pix_fmt yuv422p10le", 1},
      {"mbs1", pattern("200x100"), "-profile:v 3 -mbs_per_slice 1 -pix_fmt yuv422p10le", 1},
      {"mbs2", pattern("200x100"), "-profile:v 3 -mbs_per_slice 2 -pix_fmt yuv422p10le", 1},
      {"mbs4", pattern("200x100"), "-profile:v 4 -mbs_per_slice 4 -pix_fmt yuv444p10le", 1},
      {"mbs8_odd", pattern("232x70"), "-profile:v 1 -mbs_per_slice 8 -pix_fmt yuv422p10le", 1},
      {"mbs1_alpha", pattern_alpha("100x50"), "-profile:v 4 -mbs_per_slice 1 -pix_fmt yuva444p10le", 1},
      {"tff", pattern("352x288") + ",setfield=tff", "-profile:v 3 -flags +ildct -pix_fmt yuv422p10le", 2},
      {"bff", pattern("352x288") + ",setfield=bff", "-profile:v 3 -flags +ildct -pix_fmt yuv422p10le", 1},
      {"tff_odd", pattern("330x250") + ",setfield=tff", "-profile:v 2 -flags +ildct -pix_fmt yuv422p10le", 1},
      {"bff_alpha", pattern_alpha("240x180") + ",setfield=bff",
       "-profile:v 4 -flags +ildct -pix_fmt yuva444p10le -alpha_bits 8", 1},
  };
  return clips;
}

std::vector<std::vector<std::uint8_t>> split_frames(const std::vector<std::uint8_t>& s) {
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t at = 0;
  while (s.size() - at >= 8) {
    const std::size_t n = (std::size_t{s[at]} << 24) | (std::size_t{s[at + 1]} << 16) | (std::size_t{s[at + 2]} << 8) | s[at + 3];
    // A size below 8 cannot cover its own frame header start, and 0 would loop forever. Since n
    // never exceeds what is left, at stays within s and the subtraction in the loop condition
    // cannot wrap. An incomplete last frame is dropped.
    if (n < 8 || n > s.size() - at) break;
    frames.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return frames;
}

Made make(const Clip& clip) {
  Made m;
  const fs::path dir = fixture_dir("prores-corpus");
  const fs::path mov = dir / (clip.name + ".mov");
  const fs::path raw = dir / (clip.name + ".prores");
  // The raw file is the last one to be renamed into place, so its presence means that the movie is
  // complete too.
  if (!fs::exists(raw)) {
    // Work goes to a name with the process id and is renamed when finished, so test processes
    // running side by side never see a half-written file. The .mov ending stays last because
    // ffmpeg picks the container from it.
    const fs::path tmp = dir / (clip.name + ".tmp" + std::to_string(::getpid()) + ".mov");
    auto r = run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i " + shell_quote(clip.source) +
                 " -frames:v " + std::to_string(clip.frames) + " -c:v prores_ks " + clip.encoder + " " +
                 shell_quote(tmp.string()));
    if (r.status != 0) return m;
    fs::rename(tmp, mov);
    const fs::path rawtmp = dir / (clip.name + ".tmp" + std::to_string(::getpid()) + ".prores");
    r = run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + shell_quote(mov.string()) +
            " -c:v copy -f rawvideo " + shell_quote(rawtmp.string()));
    if (r.status != 0) return m;
    fs::rename(rawtmp, raw);
  }
  auto probe = run("ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt,width,height -of csv=p=0 " +
                   shell_quote(mov.string()));
  if (probe.status != 0) return m;
  // "width,height,pix_fmt"
  const auto c1 = probe.out.find(','), c2 = probe.out.find(',', c1 + 1);
  m.width = std::stoi(probe.out.substr(0, c1));
  m.height = std::stoi(probe.out.substr(c1 + 1, c2 - c1 - 1));
  // The line end must go, because ffmpeg_decode puts pix_fmt into a file name and a command line.
  m.pix_fmt = probe.out.substr(c2 + 1);
  while (!m.pix_fmt.empty() && (m.pix_fmt.back() == '\n' || m.pix_fmt.back() == '\r')) m.pix_fmt.pop_back();
  m.frames = split_frames(read_file(raw));
  // Set last, so that every early return above leaves mov empty as the sign of failure.
  m.mov = mov;
  return m;
}

std::vector<std::uint8_t> ffmpeg_decode(const Made& made) {
  const fs::path out = fixture_dir("prores-corpus") / (made.mov.stem().string() + "." + made.pix_fmt + ".raw");
  if (!fs::exists(out)) {
    // This temporary name has no extension that ffmpeg could use, hence the explicit -f rawvideo
    // below.
    const fs::path tmp = out.string() + ".tmp" + std::to_string(::getpid());
    auto r = run("ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 -i " + shell_quote(made.mov.string()) +
                 " -f rawvideo -pix_fmt " + made.pix_fmt + " " + shell_quote(tmp.string()));
    if (r.status != 0) return {};
    fs::rename(tmp, out);
  }
  return read_file(out);
}

}  // namespace zadoziv::testing::prores
