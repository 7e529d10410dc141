/*
 * Names the audio formats, builds the error values and decides a file's format. detect_format
 * trusts the leading bytes through detect_by_magic and turns to the extension only when those
 * decide nothing. encode_format_for looks at the extension alone and accepts fewer of them, since
 * it picks a format to write. The name tables serve the message text, and the file format names
 * the JSON form as well, so changing one of those changes what stored JSON must contain.
 */
#include "audio-io/audio.hpp"

#include "base/ascii.hpp"
#include "base/enum_table.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zadoziv {

namespace {

// Indexed by the enum's numeric value without a bounds check, as are the tables below, so the
// order must follow the enumerators: Flac is 2 and finds "Flac" at index 2.
constexpr std::array<std::string_view, kFileFormatCount> kFileFormatNames = {
    "Wav", "Aiff", "Flac", "Mp3", "Ogg", "Aac", "Alac", "Caf", "Other"};
constexpr std::array<std::string_view, 7> kSampleFormatNames = {
    "Int8", "Int16", "Int24", "Int32", "Float32", "Float64", "Unknown"};
constexpr std::array<std::string_view, 4> kEncodeDepthNames = {"Int16", "Int24", "Int32", "Float32"};
constexpr std::array<std::string_view, 5> kErrorPrefixes = {
    "unsupported audio: ", "malformed audio: ", "audio too large: ", "audio encode failed: ", "audio write failed: "};

// The length test comes first, so a tag reaching past the end gives false instead of reading
// beyond the span.
bool tag_is(std::span<const std::uint8_t> b, std::size_t at, const char* tag) {
  return b.size() >= at + 4 && std::memcmp(b.data() + at, tag, 4) == 0;
}

// Leading dots removed and ASCII lower-cased; empty when nothing is left.
std::string normalise_extension(std::string_view e) {
  while (!e.empty() && e.front() == '.') e.remove_prefix(1);
  return ascii::lower(e);
}

}  // namespace

std::string_view to_string(FileFormat f) { return kFileFormatNames[static_cast<std::size_t>(f)]; }
std::string_view to_string(SampleFormat f) { return kSampleFormatNames[static_cast<std::size_t>(f)]; }
std::string_view to_string(EncodeDepth d) { return kEncodeDepthNames[static_cast<std::size_t>(d)]; }

json::Status read(const json::Node& v, FileFormat& out) {
  std::size_t i = 0;
  // On failure the function returns before the assignment, so the caller's value stays as it was.
  if (auto s = json::read_unit_variant(v, kFileFormatNames, i); !s) return s;
  out = static_cast<FileFormat>(i);
  return {};
}

void write(json::Writer& w, FileFormat f) { w.string(to_string(f)); }

AudioError AudioError::io(io::Error e) {
  AudioError a(AudioErrorKind::Io, e.to_string());
  a.io_ = std::move(e);
  return a;
}

AudioError AudioError::cut_short(std::uint64_t read, std::uint64_t expected) {
  // Going through io() sets the Io kind and keeps EIO as source(); only the text is then replaced.
  AudioError e = io(io::Error::from_errno(EIO));
  e.detail_ = expected > 0 ? fmt::format("the file was cut short while it was read ({} of {} frames read)", read, expected)
                           : std::string("the file was cut short while it was read");
  return e;
}

AudioError AudioError::changed() {
  AudioError e = io(io::Error::from_errno(EIO));
  e.detail_ = "the file changed while it was read";
  return e;
}

std::string AudioError::to_string() const {
  std::string s(kErrorPrefixes[static_cast<std::size_t>(kind_)]);
  s += detail_;
  return s;
}

std::optional<FileFormat> detect_by_magic(std::span<const std::uint8_t> b, bool nested) {
  const std::size_t n = b.size();
  if (n < 4) return std::nullopt;
  // RIFF is a general container, so the form type at byte 8 must also say WAVE. Any other RIFF
  // file falls through to the later tests.
  if ((tag_is(b, 0, "RIFF") || tag_is(b, 0, "RF64") || tag_is(b, 0, "BW64")) && n >= 12 && tag_is(b, 8, "WAVE"))
    return FileFormat::Wav;
  if (tag_is(b, 0, "FORM") && n >= 12 && (tag_is(b, 8, "AIFF") || tag_is(b, 8, "AIFC"))) return FileFormat::Aiff;
  if (tag_is(b, 0, "fLaC")) return FileFormat::Flac;
  if (tag_is(b, 0, "OggS")) return FileFormat::Ogg;
  if (tag_is(b, 0, "caff")) return FileFormat::Caf;
  if (b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3) return FileFormat::Other;
  if (n >= 8) {
    if (tag_is(b, 4, "ftyp")) {
      // The box tree is not walked: the bytes are searched for the first "stsd". From there come 4
      // bytes of tag, 4 of version and flags, 4 of entry count and 4 of entry size, so the codec's
      // tag sits at i + 16. If the bytes end before it, or there is no "stsd", the answer is Aac.
      for (std::size_t i = 0; i + 4 <= n; ++i) {
        if (std::memcmp(b.data() + i, "stsd", 4) != 0) continue;
        if (i + 20 > n) return FileFormat::Aac;
        return tag_is(b, i + 16, "alac") ? FileFormat::Alac : FileFormat::Aac;
      }
      return FileFormat::Aac;
    }
    if (n >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
      if (nested) return FileFormat::Mp3;
      // The tag size holds seven bits per byte: 00 00 02 01 gives 2 * 128 + 1 = 257. With the
      // 10-byte header tag_len is 267, or 277 when flag 0x10 announces a footer.
      std::uint64_t size = (std::uint64_t(b[6] & 0x7F) << 21) | (std::uint64_t(b[7] & 0x7F) << 14) |
                           (std::uint64_t(b[8] & 0x7F) << 7) | std::uint64_t(b[9] & 0x7F);
      std::uint64_t tag_len = 10 + size + ((b[5] & 0x10) ? 10 : 0);
      if (n >= tag_len) {
        // Another format may follow the tag, such as FLAC, and then wins over Mp3. The nested call
        // answers Mp3 at a second ID3 tag, which bounds the recursion.
        if (auto inner = detect_by_magic(b.subspan(tag_len), true)) return inner;
      }
      return FileFormat::Mp3;
    }
  }
  if (b[0] == 0xFF && b[1] >= 0xE0) {
    // These two bits are the MPEG layer, which is zero in an ADTS header: FF FB has 2 here and is
    // Mp3, while FF F1 has 0 and goes on to Aac.
    if ((b[1] & 0x06) != 0) return FileFormat::Mp3;
    if (b[1] >= 0xF0) return FileFormat::Aac;
  }
  return std::nullopt;
}

FileFormat detect_format(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension) {
  if (auto f = detect_by_magic(bytes)) return *f;
  if (!extension) return FileFormat::Other;
  const std::string e = normalise_extension(*extension);
  if (e.empty()) return FileFormat::Other;
  struct Entry {
    std::string_view ext;
    FileFormat format;
  };
  static constexpr Entry kTable[] = {
      {"wav", FileFormat::Wav},  {"bwf", FileFormat::Wav},  {"wave", FileFormat::Wav}, {"rf64", FileFormat::Wav},
      {"aif", FileFormat::Aiff}, {"aiff", FileFormat::Aiff}, {"aifc", FileFormat::Aiff}, {"flac", FileFormat::Flac},
      {"mp3", FileFormat::Mp3},  {"mp2", FileFormat::Mp3},  {"mp1", FileFormat::Mp3},  {"ogg", FileFormat::Ogg},
      {"oga", FileFormat::Ogg},  {"aac", FileFormat::Aac},  {"m4a", FileFormat::Aac},  {"m4b", FileFormat::Aac},
      {"mp4", FileFormat::Aac},  {"adts", FileFormat::Aac}, {"caf", FileFormat::Caf},
  };
  if (const auto* x = enum_table::find(kTable, &Entry::ext, e)) return x->format;
  return FileFormat::Other;
}

std::optional<FileFormat> encode_format_for(std::optional<std::string_view> extension) {
  if (!extension) return std::nullopt;
  const std::string e = normalise_extension(*extension);
  if (e == "wav" || e == "bwf" || e == "wave") return FileFormat::Wav;
  if (e == "aif" || e == "aiff") return FileFormat::Aiff;
  if (e == "flac") return FileFormat::Flac;
  return std::nullopt;
}

}  // namespace zadoziv
