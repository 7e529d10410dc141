// render_range: renders a range of a session file to a 32-bit float WAV through the
// offline range renderer (`mix::RangeRender`), to the main output or to one bus, so that
// a mix can be compared with the same mix made by other mixers.
//
//   render_range SESSION OUT.wav [--start SAMPLES] [--end SAMPLES] [--bus ID] [--block FRAMES]
//
// The range defaults to 0 up to the end of the session's content; the block size to
// 1024. Sources are decoded whole; a relative source path is taken from the session
// file's folder. A source at another rate than the session is refused: the tool does
// not resample.

#include "audio-io/decode.hpp"
#include "audio-io/encode.hpp"
#include "io/out.hpp"
#include "mix/offline.hpp"
#include "model/session.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {
using namespace zadoziv;
namespace fs = std::filesystem;

constexpr std::string_view USAGE =
    "usage: render_range SESSION OUT.wav [--start SAMPLES] [--end SAMPLES] [--bus ID] [--block FRAMES]";

// Filled by parse. An empty start, end or bus means that the option was not given, and run picks
// the default once the session is loaded.
struct Options {
  fs::path session;
  fs::path out;
  std::optional<std::int64_t> start, end;
  std::optional<std::uint64_t> bus;
  std::uint32_t block = 1024;
};

// Accepts the text only if the number uses all of it: "12x" stops before the x and is refused, as
// are an empty text, a leading plus and a value too large for T. A minus sign passes for signed
// types only.
template <class T>
std::optional<T> number(std::string_view text) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Returns the message to print, or nothing on success, as the other steps here do. Options may
// stand before, between or after the two paths, and the last of a repeated option wins.
std::optional<std::string> parse(int argc, char** argv, Options& o) {
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (!a.starts_with("--")) {
      positional.push_back(a);
      continue;
    }
    if (i + 1 >= argc) return fmt::format("{} needs a value", a);
    // The next argument is taken as the value whatever it looks like, so "--start -5" works and
    // "--start --end" fails as not a number.
    const std::string_view v = argv[++i];
    bool ok = true;
    // The parsed optional is stored directly, so a bad number leaves the field empty and clears ok
    // in one step.
    if (a == "--start") ok = (o.start = number<std::int64_t>(v)).has_value();
    else if (a == "--end") ok = (o.end = number<std::int64_t>(v)).has_value();
    else if (a == "--bus") ok = (o.bus = number<std::uint64_t>(v)).has_value();
    else if (a == "--block") {
      const auto b = number<std::uint32_t>(v);
      ok = b.has_value();
      // block has a default instead of being optional, so it is replaced only by a number that
      // parsed.
      if (b) o.block = *b;
    } else {
      return fmt::format("unknown option {}", a);
    }
    if (!ok) return fmt::format("{} takes a whole number, not \"{}\"", a, v);
  }
  if (positional.size() != 2) return std::string(USAGE);
  o.session = positional[0];
  o.out = positional[1];
  return std::nullopt;
}

std::optional<std::string> read_file(const fs::path& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fmt::format("cannot open {}", path.string());
  // Replaces the old content, so a caller can reuse one buffer for several files.
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return fmt::format("cannot read {}", path.string());
  return std::nullopt;
}

// Decodes every source into the session's pool.
std::optional<std::string> load_sources(session::Session& s, const fs::path& folder) {
  std::vector<std::uint8_t> bytes;
  for (const auto& src : *s.sources) {
    fs::path path = src.path;
    // Relative to the session file's folder, not the working directory, so the tool can be started
    // from anywhere.
    if (path.is_relative()) path = folder / path;
    if (auto err = read_file(path, bytes)) return err;
    // Kept in a variable because the decoder gets a view into it, with the dot cut off: ".wav"
    // becomes "wav". A file without an extension gives no hint.
    const std::string ext = path.extension().string();
    auto decoded =
        decode(bytes, ext.empty() ? std::nullopt : std::optional<std::string_view>(std::string_view(ext).substr(1)));
    if (!decoded) return fmt::format("cannot decode {}: {}", path.string(), decoded.error().to_string());
    const std::uint32_t rate = decoded->buffer.sample_rate;
    // Compared before the samples go into the pool; the first mismatch ends the whole run.
    if (rate != s.sample_rate.hz)
      return fmt::format("{} is at {} Hz but the session at {} Hz; resampling is not supported", path.string(), rate,
                         s.sample_rate.hz);
    // The decoded buffer is moved, not copied, since whole files are held in memory. The source id
    // is the key in the pool.
    s.pool.insert(src.id, std::make_shared<const source::SourceAudio>(source::SourceAudio{std::move(decoded->buffer)}));
  }
  return std::nullopt;
}

// Loads the session and its sources, settles target and range, then renders block by block into
// the file. The first error ends it with a message.
std::optional<std::string> run(const Options& o) {
  std::vector<std::uint8_t> text;
  if (auto err = read_file(o.session, text)) return err;
  auto loaded = session::Session::from_json(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!loaded) return fmt::format("{}: {}", o.session.string(), loaded.error().to_string());
  session::Session& s = *loaded;
  if (auto err = load_sources(s, o.session.parent_path())) return err;

  mix::RenderTarget target = mix::MainTarget{};
  if (o.bus) {
    const ids::BusId id{*o.bus};
    // An unknown bus is reported here, before any output file is created.
    if (std::none_of(s.busses.begin(), s.busses.end(), [&](const mixer::Bus& b) { return b.id == id; }))
      return fmt::format("the session has no bus {}", *o.bus);
    target = id;
  }
  const std::int64_t start = o.start.value_or(0);
  const std::int64_t end = o.end.value_or(s.content_end());
  // Built after load_sources has filled the pool with the decoded audio.
  mix::RangeRender render(s, target, start, end, o.block);

  // Created only now, so a bad session, source or bus number fails before the output path is
  // touched.
  auto out = io::Out::create(o.out);
  if (!out) return fmt::format("cannot create {}: {}", o.out.string(), out.error().to_string());
  const EncodeOptions options{FileFormat::Wav, EncodeDepth::Float32, false, std::nullopt};
  // Takes over the open output. The channel count comes from the renderer, so it follows the
  // chosen target.
  auto encoder = FileEncoder::create(std::move(*out), options, render.channels(), s.sample_rate.hz);
  if (!encoder) return fmt::format("cannot write {}: {}", o.out.string(), encoder.error().to_string());
  // An empty result ends the loop. Each block carries its own frame count, which is what gets
  // written, not the requested block size.
  while (const auto block = render.next_block(s)) {
    if (auto ok =
            encoder->write(std::span<const std::vector<float>>(block->buffers.data(), block->channels), block->frames);
        !ok)
      return fmt::format("cannot write {}: {}", o.out.string(), ok.error().to_string());
  }
  // Finishing uses up the encoder and can fail too, so a run counts as successful only after this
  // check.
  if (auto done = std::move(*encoder).finish(); !done)
    return fmt::format("cannot write {}: {}", o.out.string(), done.error().to_string());
  return std::nullopt;
}
}  // namespace

// Usage mistakes and failed renders both print one line to standard error and exit with 1; run is
// skipped when parsing failed.
int main(int argc, char** argv) {
  Options o;
  auto err = parse(argc, argv, o);
  if (!err) err = run(o);
  if (err) {
    std::fprintf(stderr, "render_range: %s\n", err->c_str());
    return 1;
  }
  return 0;
}
