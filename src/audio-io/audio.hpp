#pragma once
// The vocabulary of the audio-file layer: file formats, sample formats, broadcast-wave
// metadata, the metadata of decoded audio, the options of the encoders, the one error
// type, and format detection from bytes and extensions.

#include "audio-io/buffer.hpp"
#include "base/json.hpp"
#include "io/error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zadoziv {

// ---------------------------------------------------------------------------
// Formats.

enum class FileFormat : std::uint8_t { Wav, Aiff, Flac, Mp3, Ogg, Aac, Alac, Caf, Other };
inline constexpr std::size_t kFileFormatCount = 9;
// The variant name ("Wav", "Aiff", ...), also the text form used in messages.
std::string_view to_string(FileFormat f);

// JSON form: the variant name as a string, or {"Name": null}; case-sensitive.
json::Status read(const json::Node& v, FileFormat& out);
void write(json::Writer& w, FileFormat f);

enum class SampleFormat : std::uint8_t { Int8, Int16, Int24, Int32, Float32, Float64, Unknown };
std::string_view to_string(SampleFormat f);

// Broadcast-wave ("bext") metadata.
struct BwfInfo {
  std::string description;           // at most 256 bytes when written
  std::string originator;            // 32
  std::string originator_reference;  // 32
  std::string origination_date;      // 10, conventionally yyyy-mm-dd
  std::string origination_time;      // 8, conventionally hh:mm:ss
  std::uint64_t time_reference = 0;  // samples since midnight at the file's rate
  bool operator==(const BwfInfo&) const = default;
};

// What decoding returns with the audio.
struct AudioInfo {
  std::optional<BwfInfo> bwf;
  std::uint64_t frames = 0;
  // The frames the header declares, when the file holds fewer (it was cut short): the
  // frames above are those present. None for a whole file and where no header says.
  std::optional<std::uint64_t> declared_frames;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::Unknown;
  FileFormat format = FileFormat::Other;
  bool operator==(const AudioInfo&) const = default;
};

// Sample format of written files (numeric codes 0 to 3).
enum class EncodeDepth : std::uint8_t { Int16 = 0, Int24 = 1, Int32 = 2, Float32 = 3 };
std::string_view to_string(EncodeDepth d);
constexpr std::uint32_t bits_per_sample(EncodeDepth d) { return d == EncodeDepth::Int16 ? 16 : d == EncodeDepth::Int24 ? 24 : 32; }
constexpr std::uint32_t bytes_per_sample(EncodeDepth d) { return bits_per_sample(d) / 8; }
constexpr bool is_float(EncodeDepth d) { return d == EncodeDepth::Float32; }

struct EncodeOptions {
  FileFormat format = FileFormat::Wav;  // only Wav, Aiff and Flac can be written
  EncodeDepth depth = EncodeDepth::Int24;
  bool dither = false;                  // TPDF dither on integer output
  std::optional<BwfInfo> bwf;           // written by the WAV writer only
};

// ---------------------------------------------------------------------------
// The error.

enum class AudioErrorKind : std::uint8_t { Unsupported, Malformed, TooLarge, Encode, Io };

class AudioError {
 public:
  static AudioError unsupported(std::string detail) { return {AudioErrorKind::Unsupported, std::move(detail)}; }
  static AudioError malformed(std::string detail) { return {AudioErrorKind::Malformed, std::move(detail)}; }
  static AudioError too_large(std::string detail) { return {AudioErrorKind::TooLarge, std::move(detail)}; }
  static AudioError encode(std::string detail) { return {AudioErrorKind::Encode, std::move(detail)}; }
  static AudioError io(io::Error e);
  // A file that lost its end while it was read (Io): "the file was cut short while it
  // was read", with "({read} of {expected} frames read)" when the length is known.
  static AudioError cut_short(std::uint64_t read, std::uint64_t expected);
  // A file whose size or modification time changed while it was read (Io): "the file
  // changed while it was read".
  static AudioError changed();

  AudioErrorKind kind() const { return kind_; }
  // The carried text (for Io, the I/O error's text).
  const std::string& detail() const { return detail_; }
  // The cause: the I/O error of an Io error, none for the other kinds.
  const io::Error* source() const { return io_ ? &*io_ : nullptr; }
  // "unsupported audio: {}", "malformed audio: {}", "audio too large: {}",
  // "audio encode failed: {}", "audio write failed: {}".
  std::string to_string() const;

  bool operator==(const AudioError&) const = default;

 private:
  AudioError(AudioErrorKind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  AudioErrorKind kind_;
  std::string detail_;
  std::optional<io::Error> io_;
};

template <class T>
using AudioResult = std::expected<T, AudioError>;
using AudioStatus = std::expected<void, AudioError>;

// ---------------------------------------------------------------------------
// Detection.

// The format from the leading bytes alone. `nested` is only set by the one level of
// recursion after an ID3 tag.
std::optional<FileFormat> detect_by_magic(std::span<const std::uint8_t> bytes, bool nested = false);
// Magic first, then the extension (leading dots removed, ASCII case ignored); Other
// when neither decides.
FileFormat detect_format(std::span<const std::uint8_t> bytes, std::optional<std::string_view> extension);
// The export format for an extension: wav, bwf, wave, aif, aiff, flac; none otherwise.
std::optional<FileFormat> encode_format_for(std::optional<std::string_view> extension);

}  // namespace zadoziv
