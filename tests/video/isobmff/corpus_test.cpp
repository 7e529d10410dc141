// A corpus of small movies made by ffmpeg, read by the demuxer and compared with what
// ffprobe reports: every packet's position, size, times and key flag, and every stream's
// description and codec record. The same files feed the truncation sweep.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "video/isobmff/demux.hpp"

namespace fs = std::filesystem;
using namespace zadoziv::isobmff;
using zadoziv::testing::run;
using zadoziv::testing::shell_quote;
using json = nlohmann::json;

namespace {

// One row of the corpus: what to make and how. The same row drives the ffmpeg command in
// generate() and the gtest parameter, and TruncationSweep looks rows up by name.
struct CorpusFile {
  // Also carries expectations: the Corpus test takes a ".mov" ending to mean a QuickTime file and
  // a "frag_" prefix to mean a fragmented one, so a new row must follow both conventions. The
  // extension also tells ffmpeg which container to write.
  const char* name;  // file name with extension
  // Pasted into the shell command unquoted, so a value with spaces or shell characters would need
  // its own quoting. Changing it does not remake a file that already exists in the fixture
  // directory under the same name.
  const char* args;  // ffmpeg arguments between the inputs and the output
  // Read letter by letter by inputs_for(). The order sets ffmpeg's input numbers: with "V A" the
  // video is input 0 and the audio input 1, which the -map arguments of two_audio.mp4 rely on.
  const char* inputs = "V A";
};

// V: 1 s of 64x48 video at 10 fps; A: 1 s of 8 kHz sine; A48: the same at 48 kHz.
const CorpusFile kCorpus[] = {
    {"avc_aac.mp4", "-c:v libx264 -preset ultrafast -c:a aac"},
    {"avc_aac_faststart.mp4", "-c:v libx264 -c:a aac -movflags +faststart"},
    {"avc_s16be.mov", "-c:v libx264 -c:a pcm_s16be"},
    {"avc_s16le.mov", "-c:v libx264 -c:a pcm_s16le"},
    {"avc_s24be.mov", "-c:v libx264 -c:a pcm_s24be"},
    {"avc_s24le.mov", "-c:v libx264 -c:a pcm_s24le"},
    {"avc_f32le.mov", "-c:v libx264 -c:a pcm_f32le"},
    {"mjpeg_u8.mov", "-c:v mjpeg -c:a pcm_u8"},
    {"avc_alac.mov", "-c:v libx264 -c:a alac"},
    {"avc_flac.mp4", "-c:v libx264 -c:a flac -strict -2"},
    {"avc_opus.mp4", "-c:v libx264 -c:a libopus -ar 48000"},
    {"avc_mp3.mp4", "-c:v libx264 -c:a libmp3lame -ar 44100"},
    {"avc_ac3.mp4", "-c:v libx264 -c:a ac3 -ar 48000"},
    {"avc_eac3.mp4", "-c:v libx264 -c:a eac3 -ar 48000"},
    {"avc_aac.mov", "-c:v libx264 -c:a aac"},
    {"frag_keyframe.mp4", "-c:v libx264 -g 4 -c:a aac -movflags +frag_keyframe+empty_moov+default_base_moof"},
    {"frag_duration.mp4", "-c:v libx264 -c:a aac -movflags +empty_moov -frag_duration 300000"},
    {"frag_keyframe.mov", "-c:v libx264 -g 5 -c:a pcm_s16be -movflags +frag_keyframe+empty_moov"},
    {"frag_negative_cts.mp4",
     "-c:v libx264 -c:a aac -movflags +frag_keyframe+empty_moov+default_base_moof+negative_cts_offsets"},
    {"negative_cts.mp4", "-c:v libx264 -c:a aac -movflags +negative_cts_offsets"},
    {"timecode.mov", "-c:v libx264 -c:a pcm_s16le -timecode 01:00:00:00"},
    {"timecode.mp4", "-c:v libx264 -c:a aac -timecode 00:00:10:05"},
    {"title.mov", "-c:v libx264 -c:a aac -metadata title=Caf\xC3\xA9_title"},
    {"title.mp4", "-c:v libx264 -c:a aac -metadata title=Movie_title"},
    {"avc3.mp4", "-c:v libx264 -tag:v avc3 -c:a aac"},
    {"bframes_only.mp4", "-c:v libx264 -bf 3 -an", "V"},
    {"aac_only.mp4", "-c:a aac", "A"},
    {"s16be_only.mov", "-c:a pcm_s16be", "A"},
    {"prores.mov", "-c:v prores_ks -profile:v 2 -c:a pcm_s16le"},
    {"mpeg4_aac.mp4", "-c:v mpeg4 -c:a aac"},
    {"hevc_aac.mp4", "-c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1 -c:a aac"},
    {"vp9_opus.mp4", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus -ar 48000"},
    {"av1.mp4", "-c:v libaom-av1 -usage realtime -cpu-used 8 -an", "V"},
    {"colour_sar.mp4",
     "-vf setsar=4/3 -c:v libx264 -color_primaries bt709 -color_trc bt709 -colorspace bt709 -movflags +write_colr "
     "-c:a aac"},
    {"colour_sar.mov",
     "-vf setsar=16/11 -c:v libx264 -color_primaries smpte170m -color_trc smpte170m -colorspace smpte170m -c:a "
     "pcm_s16be"},
    {"two_audio.mp4", "-map 0:v -map 1:a -map 1:a -c:v libx264 -c:a:0 aac -c:a:1 ac3 -ar:a:1 48000"},
    {"no_editlist.mp4", "-c:v libx264 -c:a aac -use_editlist 0"},
    {"frag_prores.mov", "-c:v prores_ks -profile:v 0 -c:a pcm_s24be -movflags +frag_keyframe+empty_moov"},
};

// Turns the letters into ffmpeg input options, one synthetic source per 'V' or 'A' in the order
// given. Other characters, such as the separating space, add nothing. Each piece starts with a
// space so that it can be appended straight to the command.
std::string inputs_for(const std::string& which) {
  std::string out;
  for (std::size_t i = 0; i < which.size(); ++i) {
    if (which[i] == 'V') out += " -f lavfi -i testsrc2=size=64x48:rate=10:duration=1";
    if (which[i] == 'A') out += " -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1";
  }
  return out;
}

// Makes (once) the corpus file and the ffprobe reports beside it.
struct Generated {
  fs::path file;
  // Parts of a single ffprobe JSON report. packets is one flat list over all streams, each entry
  // naming its stream_index; streams is indexed like the demuxer's tracks.
  json packets, streams, format;
};

// Returns the text of out, running cmd to fill it only when it does not exist yet. The path alone
// is the cache key, so after a change to cmd the old file has to be deleted for the change to
// show. A failing command records a test failure and gives an empty string.
std::string cached_run(const fs::path& out, const std::string& cmd) {
  if (!fs::exists(out)) {
    // Output goes to a name unique to this process and is renamed only after success. A
    // half-written or failed run therefore never sits at out to be taken for a finished one, even
    // when several test processes run at once.
    const fs::path tmp = out.string() + ".tmp" + std::to_string(::getpid());
    auto r = run(cmd + " > " + shell_quote(tmp.string()));
    if (r.status != 0) {
      ADD_FAILURE() << cmd << "\n" << r.err;
      return {};
    }
    fs::rename(tmp, out);
  }
  return zadoziv::testing::read_text(out);
}

// Makes the movie if needed, then its ffprobe report, and parses the report. Gives nullopt, with
// the failure already recorded, when either tool fails. Both tests go through here, so whichever
// runs first fills the cache for the other.
std::optional<Generated> generate(const CorpusFile& c) {
  const fs::path dir = zadoziv::testing::fixture_dir("isobmff-corpus");
  Generated g;
  g.file = dir / c.name;
  if (!fs::exists(g.file)) {
    // The pid goes in front and c.name stays last, because ffmpeg picks the output format from the
    // extension. The temporary file lies in the same directory, so the rename below stays within
    // one filesystem.
    const fs::path tmp = dir / (std::string("tmp") + std::to_string(::getpid()) + "_" + c.name);
    const std::string cmd = "ffmpeg -nostdin -v error -y" + inputs_for(c.inputs) + " " + c.args + " " +
                            shell_quote(tmp.string());
    auto r = run(cmd);
    if (r.status != 0) {
      ADD_FAILURE() << cmd << "\n" << r.err;
      return std::nullopt;
    }
    fs::rename(tmp, g.file);
  }
  const std::string q = shell_quote(g.file.string());
  // One ffprobe run gives the packets, the streams with their codec records and the format.
  const std::string report = cached_run(
      g.file.string() + ".ffprobe.json",
      "ffprobe -v error -ignore_editlist 1 -show_entries packet=stream_index,pts,dts,duration,size,pos,flags "
      "-show_streams -show_data -show_format -of json " +
          q);
  if (report.empty()) return std::nullopt;
  const json s = json::parse(report);
  g.packets = s["packets"];
  g.streams = s["streams"];
  g.format = s["format"];
  return g;
}

// ffprobe writes some numbers as JSON strings ("size": "812") and others as plain numbers ("pts":
// 1024); both come back as an integer. A missing key makes at() throw, which fails the test.
std::int64_t num(const json& j, const char* key) {
  const json& v = j.at(key);
  if (v.is_string()) return std::stoll(v.get<std::string>());
  return v.get<std::int64_t>();
}

// The bytes of an ffprobe hexdump ("00000000: 0164 000a ...  .d..").
std::vector<std::uint8_t> hexdump_bytes(const std::string& dump) {
  std::vector<std::uint8_t> out;
  std::size_t line_start = 0;
  while (line_start < dump.size()) {
    std::size_t end = dump.find('\n', line_start);
    if (end == std::string::npos) end = dump.size();
    const std::string line = dump.substr(line_start, end - line_start);
    line_start = end + 1;
    // A line without ": " is not a dump line, such as the empty one at the start of the text, and
    // is skipped.
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    // The hex part is 8 groups of 4 digits separated by spaces, then two spaces.
    const std::string hex = line.substr(colon + 2, 40);
    // Taking 40 columns (8 groups of 4 digits plus a space) keeps the text column out; its letters
    // a to f would otherwise pass as hex digits. "0164 000a" becomes "0164000a".
    std::string digits;
    for (char ch : hex)
      if (std::isxdigit(static_cast<unsigned char>(ch))) digits += ch;
    // Two digits make one byte, so "0164000a" gives 01, 64, 00, 0a. The i + 1 bound drops an odd
    // digit left at the end.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Builds ffmpeg's name from the format's fields: signed 16-bit big-endian gives "pcm_s16be",
// 32-bit little-endian float "pcm_f32le". Samples of 8 bits have no byte order, so unsigned ones
// are plain "pcm_u8".
std::string pcm_codec_name(const codec::PcmFormat& p) {
  std::string s = "pcm_";
  s += p.is_float ? "f" : p.is_signed ? "s" : "u";
  s += std::to_string(p.bits);
  if (p.bits > 8) s += p.big_endian ? "be" : "le";
  return s;
}

// The name ffprobe should report for this sample entry, so that codec_name comparisons also check
// which kind the demuxer chose.
std::string codec_name(const codec::SampleEntry& e) {
  using K = codec::CodecConfig::Kind;
  switch (e.config.kind()) {
    case K::Avc: return "h264";
    case K::Hevc: return "hevc";
    case K::Av1: return "av1";
    case K::Vpc: return "vp9";
    case K::ProRes: return "prores";
    case K::Jpeg: return "mjpeg";
    case K::Dnxhd: return "dnxhd";
    case K::Aac: return "aac";
    case K::Mp3: return "mp3";
    case K::Pcm: return pcm_codec_name(*e.config.get<codec::PcmFormat>());
    case K::Alac: return "alac";
    case K::Opus: return "opus";
    case K::Flac: return "flac";
    case K::Ac3: return "ac3";
    case K::Eac3: return "eac3";
    case K::Timecode: return "";
    // MPEG-4 Part 2 video has no kind of its own here and is recognised by its sample entry
    // format. Anything else unknown becomes "?", which matches no ffprobe name and so makes the
    // comparison fail.
    case K::Unknown: return e.format == bytes::FourCc("mp4v") ? "mpeg4" : "?";
  }
  return "?";
}

// Maps the colour codes used by the corpus to ffprobe's names. A code not listed comes back as its
// number, so the failed comparison shows which code is lacking. A row with new colour options
// needs its names added here.
std::string colour_name(std::uint16_t v, bool transfer) {
  switch (v) {
    case 1: return "bt709";
    case 5: return "bt470bg";
    case 6: return transfer ? "smpte170m" : "smpte170m";
    default: return std::to_string(v);
  }
}

// As ffprobe shows it: the frame field has as many digits as the rate needs.
std::string timecode_text(std::uint32_t frame, std::uint32_t fps) {
  char buf[32];
  // At 10 fps the highest frame number is 9, so one digit is enough; at 25 fps it takes two.
  const int digits = fps > 10000 ? 5 : fps > 1000 ? 4 : fps > 100 ? 3 : fps > 10 ? 2 : 1;
  // For timecode.mov, 01:00:00:00 at 10 fps is frame 36000, and 36000 / (3600 * 10) = 1 gives
  // "01:00:00:0". For timecode.mp4, frame 105 is 10 s and 5 frames: "00:00:10:5". fps is a divisor
  // and must not be zero.
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u:%0*u", frame / (3600 * fps), frame / (60 * fps) % 60, frame / fps % 60,
                digits, frame % fps);
  return buf;
}

// ffprobe takes the durations of fragment samples from the codec's frame size, not
// from the file, so they are compared only for unfragmented files (the decode times,
// which are sums of the durations, are compared for all).
void compare_packets(const demux::Track& t, std::size_t track_index, const std::vector<json>& packets,
                     bool fragmented) {
  // A failed ASSERT leaves only this function, and the caller goes on to the next checks; the
  // trace tells which track the message belongs to.
  SCOPED_TRACE("track " + std::to_string(track_index));
  ASSERT_FALSE(packets.empty());
  // The two tools may count time from different origins, so the first sample fixes the offset for
  // decode and for presentation times, and the later samples must keep it. A drift or one wrong
  // duration in the middle shows up as a changed offset.
  std::optional<std::int64_t> dts_delta, cts_delta;
  // Index of the next unused packet. It runs on across samples, so after the loop it must have
  // reached the end of the list.
  std::size_t p = 0;
  for (std::size_t i = 0; i < t.samples.size(); ++i) {
    const demux::Sample& s = t.samples[i];
    SCOPED_TRACE("sample " + std::to_string(i));
    ASSERT_LT(p, packets.size());
    const json& first = packets[p];
    // Chunks of PCM audio are one sample here and pieces of at most 1024 frames in
    // ffprobe: the pieces must tile the chunk exactly.
    std::uint64_t covered = 0, duration = 0;
    const std::size_t p0 = p;
    do {
      // Checked for every piece, since a chunk whose packets run out early would otherwise index
      // past the list.
      ASSERT_LT(p, packets.size());
      // Each piece must start where the last one ended. A chunk of 4096 bytes at offset 1000 split
      // into two pieces of 2048 needs positions 1000 and 3048, and then covered reaches 4096 and
      // the loop ends.
      ASSERT_EQ(std::uint64_t(num(packets[p], "pos")), s.offset + covered);
      covered += std::uint64_t(num(packets[p], "size"));
      // ffprobe may leave the duration out; such a packet counts as zero.
      if (packets[p].contains("duration")) duration += std::uint64_t(num(packets[p], "duration"));
      ++p;
    } while (t.chunk_samples && covered < s.size);
    // Catches a last piece that reaches beyond the chunk, and for ordinary samples a packet size
    // that differs from the sample's.
    ASSERT_EQ(covered, s.size);
    if (!t.chunk_samples) {
      ASSERT_EQ(p, p0 + 1);
    }
    if (!fragmented) {
      EXPECT_EQ(duration, s.duration);
    }
    // A chunk's times and key flag are compared with its first piece, the one that starts where
    // the chunk does.
    const std::int64_t dd = s.dts - num(first, "dts");
    const std::int64_t cd = s.cts - num(first, "pts");
    if (!dts_delta) dts_delta = dd, cts_delta = cd;
    EXPECT_EQ(dd, *dts_delta);
    EXPECT_EQ(cd, *cts_delta);
    // The flags are a string such as "K__", with K in the first place for a key frame.
    EXPECT_EQ(s.sync, first.at("flags").get<std::string>()[0] == 'K');
  }
  EXPECT_EQ(p, packets.size()) << "ffprobe lists more packets than the track has samples";
}

// Compares the track's first sample entry with ffprobe's description of the stream. Timecode and
// video tracks return early, so what follows the video part is for audio alone.
void compare_stream(const demux::Track& t, const json& st, bool quicktime) {
  ASSERT_FALSE(t.sample_entries.empty());
  const codec::SampleEntry& e = t.sample_entries.front();
  // ffprobe prints the id in hex ("0x1"); base 16 accepts the prefix.
  EXPECT_EQ(std::stoul(st.at("id").get<std::string>(), nullptr, 16), t.track_id);
  const std::vector<std::uint8_t> extradata =
      st.contains("extradata") ? hexdump_bytes(st["extradata"].get<std::string>()) : std::vector<std::uint8_t>{};
  // Handled first because a timecode track has neither a picture nor a sound description to
  // compare. The start frame is turned back into text with the track's own frame count per second.
  if (e.config.kind() == codec::CodecConfig::Kind::Timecode) {
    EXPECT_EQ(st.at("codec_tag_string"), "tmcd");
    const auto& tc = *e.config.get<codec::CodecConfig::Timecode>();
    ASSERT_TRUE(tc.start_frame.has_value());
    EXPECT_EQ(timecode_text(*tc.start_frame, tc.frames), st.at("tags").at("timecode").get<std::string>());
    return;
  }
  EXPECT_EQ(st.at("codec_tag_string").get<std::string>(), e.format.to_string_lossy());
  EXPECT_EQ(st.at("codec_name").get<std::string>(), codec_name(e));
  if (e.video) {
    EXPECT_EQ(st.at("codec_type"), "video");
    EXPECT_EQ(num(st, "width"), e.video->width);
    EXPECT_EQ(num(st, "height"), e.video->height);
    // Compared only when the file stores an aspect: setsar=4/3 must give "4:3".
    if (e.video->pixel_aspect) {
      EXPECT_EQ(st.at("sample_aspect_ratio").get<std::string>(),
                std::to_string(e.video->pixel_aspect->first) + ":" + std::to_string(e.video->pixel_aspect->second));
    }
    if (e.video->colour) {
      std::uint16_t pr = 0, tr = 0, mx = 0;
      // Both forms carry the three codes, but only nclx has the full range flag, so color_range is
      // checked for it alone.
      if (auto* x = std::get_if<codec::ColorInfo::Nclx>(&e.video->colour->payload)) {
        pr = x->colour_primaries, tr = x->transfer_characteristics, mx = x->matrix_coefficients;
        EXPECT_EQ(st.at("color_range").get<std::string>(), x->full_range ? "pc" : "tv");
      } else if (auto* c = std::get_if<codec::ColorInfo::Nclc>(&e.video->colour->payload)) {
        pr = c->colour_primaries, tr = c->transfer_characteristics, mx = c->matrix_coefficients;
      }
      // Code 2 means unspecified, for which there is no name to compare. The same holds for the
      // transfer and matrix codes below.
      if (pr != 2) {
        EXPECT_EQ(st.at("color_primaries").get<std::string>(), colour_name(pr, false));
      }
      if (tr != 2) {
        EXPECT_EQ(st.at("color_transfer").get<std::string>(), colour_name(tr, true));
      }
      if (mx != 2) {
        EXPECT_EQ(st.at("color_space").get<std::string>(), colour_name(mx, false));
      }
    }
    if (auto* avc = e.config.get<codec::AvcConfig>()) {
      // Serialising the parsed record must give the stored bytes back, which covers every field of
      // it in one comparison.
      EXPECT_EQ(avc->to_bytes(), extradata) << "avcC written back differs from the stored record";
      EXPECT_EQ(st.at("nal_length_size").get<std::string>(), std::to_string(avc->nal_length_size));
    }
    if (auto* hevc = e.config.get<codec::HevcConfig>()) {
      EXPECT_EQ(num(st, "level"), hevc->general_level_idc);
      EXPECT_FALSE(hevc->arrays.empty());
    }
    if (auto* vp = e.config.get<codec::VpcConfig>()) {
      EXPECT_EQ(st.at("profile").get<std::string>(), "Profile " + std::to_string(vp->profile));
      // Subsampling values 0 and 1 are both 4:2:0 and differ only in where the chroma samples lie.
      // The "?" makes any other layout fail until a name is added for it.
      EXPECT_EQ(st.at("pix_fmt").get<std::string>(), vp->chroma_subsampling <= 1 && vp->bit_depth == 8 ? "yuv420p" : "?");
    }
    if (auto* av1 = e.config.get<codec::Av1Config>()) {
      ASSERT_GE(extradata.size(), 4u);
      // The av1C record has four fixed bytes before the configuration OBUs, and the profile is the
      // top three bits of the second one: 0x20 >> 5 = 1.
      EXPECT_EQ(extradata[1] >> 5, av1->seq_profile);
      EXPECT_EQ(std::vector<std::uint8_t>(extradata.begin() + 4, extradata.end()), av1->config_obus);
    }
    return;
  }
  ASSERT_TRUE(e.audio.has_value());
  EXPECT_EQ(st.at("codec_type"), "audio");
  // ISO files store 2 channels in every sound entry; the codec records know better.
  if (quicktime || e.config.kind() == codec::CodecConfig::Kind::Pcm) {
    EXPECT_EQ(num(st, "channels"), e.audio->channels);
  }
  const std::int64_t rate = num(st, "sample_rate");
  if (auto* aac = e.config.get<codec::AacConfig>()) {
    EXPECT_EQ(aac->asc, extradata);
    EXPECT_EQ(aac->sample_rate, std::uint32_t(rate));
    // The channel configuration equals the channel count for 1 to 6 channels, and the sine source
    // is mono. A layout such as 7.1 (configuration 7) would need a mapping here.
    EXPECT_EQ(aac->channel_config, num(st, "channels"));
  } else if (auto* flac = e.config.get<codec::FlacConfig>()) {
    ASSERT_GE(flac->metadata.size(), 38u);
    // The metadata starts with a 4-byte block header followed by the 34 bytes of STREAMINFO;
    // ffprobe shows only the latter, hence bytes 4 to 38.
    EXPECT_EQ(std::vector<std::uint8_t>(flac->metadata.begin() + 4, flac->metadata.begin() + 38), extradata);
    EXPECT_EQ(flac->sample_rate, std::uint32_t(rate));
    EXPECT_EQ(flac->channels, num(st, "channels"));
    EXPECT_EQ(std::int64_t(flac->bits_per_sample), num(st, "bits_per_raw_sample"));
  } else if (auto* alac = e.config.get<codec::CodecConfig::Alac>()) {
    ASSERT_GE(extradata.size(), alac->data.size());
    // Compared from the end, because ffprobe's extradata may have header bytes in front of the
    // part the demuxer keeps.
    EXPECT_TRUE(std::equal(alac->data.begin(), alac->data.end(), extradata.end() - alac->data.size()));
  } else if (auto* opus = e.config.get<codec::OpusConfig>()) {
    ASSERT_GE(extradata.size(), 19u);  // OpusHead: little-endian pre-skip and rate
    EXPECT_EQ(opus->output_channel_count, extradata[9]);
    // Low byte first: 0x38, 0x01 gives 56 + 256 = 312 samples.
    EXPECT_EQ(opus->pre_skip, extradata[10] | (extradata[11] << 8));
    EXPECT_EQ(opus->input_sample_rate, std::uint32_t(extradata[12] | (extradata[13] << 8) | (extradata[14] << 16)));
    EXPECT_EQ(num(st, "channels"), opus->output_channel_count);
  } else {
    // Codecs without a branch above, among them PCM, MP3 and AC-3, are checked against the rate in
    // the sound entry itself.
    EXPECT_EQ(e.audio->sample_rate, double(rate));
  }
}

class Corpus : public ::testing::TestWithParam<CorpusFile> {};

// Opens each corpus file with the demuxer and checks it against ffprobe, track by track, then
// reads samples back through the public interface. The file is made inside the test, so a missing
// encoder fails only the rows that need it.
TEST_P(Corpus, SamplesAndDescriptionsMatchFfprobe) {
  const auto g = generate(GetParam());
  ASSERT_TRUE(g.has_value());
  auto src = source::FileSource::open(g->file);
  ASSERT_TRUE(src.has_value());
  auto f = demux::open(**src);
  ASSERT_TRUE(f.has_value()) << f.error().to_string();
  // Tracks and streams are paired by index from here on, so the counts have to agree first.
  ASSERT_EQ(f->tracks.size(), g->streams.size());
  const std::string name = GetParam().name;
  EXPECT_EQ(f->quicktime, name.ends_with(".mov"));
  EXPECT_EQ(f->fragmented, name.starts_with("frag_"));
  EXPECT_EQ(f->fragment_count > 0, name.starts_with("frag_"));

  std::map<std::size_t, std::vector<json>> by_stream;
  // Splits the flat packet list by stream and keeps the file's order within each. A stream without
  // packets yields an empty list below, which compare_packets rejects.
  for (const json& p : g->packets) by_stream[std::size_t(num(p, "stream_index"))].push_back(p);
  for (std::size_t i = 0; i < f->tracks.size(); ++i) {
    const demux::Track& t = f->tracks[i];
    compare_packets(t, i, by_stream[i], f->fragment_count > 0);
    compare_stream(t, g->streams[i], f->quicktime);
    // Presentation order and sync indexes agree with the samples.
    ASSERT_EQ(t.presentation_order.size(), t.samples.size());
    // Neighbours may share a presentation time, so only a step backwards is an error.
    for (std::size_t k = 1; k < t.presentation_order.size(); ++k)
      EXPECT_LE(t.samples[t.presentation_order[k - 1]].cts, t.samples[t.presentation_order[k]].cts);
    for (std::uint32_t k : t.sync_samples) EXPECT_TRUE(t.samples[k].sync);
  }
  // Title metadata.
  if (g->format.contains("tags") && g->format["tags"].contains("title")) {
    const std::string title = g->format["tags"]["title"];
    const auto& items = f->metadata.items;
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const auto& kv) {
      return kv.first == "\xC2\xA9nam" && kv.second == title;
    })) << "title " << title;
  }
  // A sample's bytes read back equal the file's bytes at its position.
  const auto bytes = zadoziv::testing::read_file(g->file);
  for (std::size_t ti = 0; ti < f->tracks.size(); ++ti) {
    const auto& samples = f->tracks[ti].samples;
    const std::size_t last = samples.size() - 1;
    auto s = f->read_sample(**src, ti, last);
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->size(), samples[last].size);
    EXPECT_TRUE(std::equal(s->begin(), s->end(), bytes.begin() + std::ptrdiff_t(samples[last].offset)));
    // An index equal to the sample count is the first invalid one. The message is compared word
    // for word, so rewording it in the demuxer breaks this test.
    EXPECT_EQ(f->read_sample(**src, ti, samples.size()).error().to_string(),
              "sample index " + std::to_string(samples.size()) + " out of range");
  }
  EXPECT_EQ(f->read_sample(**src, f->tracks.size(), 0).error().kind(), error::Error::Kind::TrackIndex);
}

// gtest allows only letters, digits and underscores in test names, so "avc_aac.mp4" becomes
// "avc_aac_mp4". Names must still differ after the change: "a.b.mp4" and "a_b.mp4" would clash.
std::string param_name(const ::testing::TestParamInfo<CorpusFile>& info) {
  std::string s = info.param.name;
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, Corpus, ::testing::ValuesIn(kCorpus), param_name);

// The first n bytes of a shared buffer, without copying them.
class PrefixSource final : public source::ByteSource {
 public:
  // Keeps a reference, so the buffer must outlive the source, and n must not exceed the buffer's
  // size because read_at() checks against n alone.
  PrefixSource(const std::vector<std::uint8_t>& bytes, std::uint64_t n) : bytes_(bytes), n_(n) {}
  std::uint64_t len() const override { return n_; }
  std::expected<void, source::IoError> read_at(std::uint64_t off, std::span<std::uint8_t> dst) const override {
    // Testing off first keeps n_ - off from wrapping. With n_ = 100, a read of 16 bytes at 90
    // fails since only 10 are left, while an empty read at 100 succeeds.
    if (off > n_ || dst.size() > n_ - off)
      return std::unexpected(source::IoError{source::IoError::Kind::UnexpectedEof, 0, "read past end of byte source"});
    std::copy_n(bytes_.begin() + std::ptrdiff_t(off), dst.size(), dst.begin());
    return {};
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::uint64_t n_;
};

// Every prefix of the header region of a file opens to a movie or to one of the errors
// a cut file can give; nothing else, and no sanitizer report.
TEST(TruncationSweep, PrefixesGiveOnlyCutFileErrors) {
  // Each name must be a row of kCorpus. The choice mixes moov at the front and at the end,
  // fragmented files, a timecode track and a title.
  const char* files[] = {"avc_aac_faststart.mp4", "avc_s24le.mov", "frag_keyframe.mp4", "timecode.mov",
                         "title.mp4", "frag_negative_cts.mp4", "avc_flac.mp4"};
  std::size_t opened = 0, failed = 0;
  for (const char* name : files) {
    const CorpusFile* c = std::find_if(std::begin(kCorpus), std::end(kCorpus),
                                       [&](const CorpusFile& x) { return std::string(x.name) == name; });
    ASSERT_NE(c, std::end(kCorpus));
    const auto g = generate(*c);
    ASSERT_TRUE(g.has_value());
    const auto whole = zadoziv::testing::read_file(g->file);
    // The uncut file is opened first to learn where moov lies and whether there are fragments; it
    // must open, or the sweep would prove nothing.
    auto full_src = source::BytesSource(whole);
    auto full = demux::open(full_src);
    ASSERT_TRUE(full.has_value());
    // The header region: from the start through the end of moov, or the whole file when
    // it is fragmented (the moofs are spread through it).
    std::uint64_t begin = 0, end = whole.size();
    if (full->fragment_count == 0) {
      // The box size is the big-endian 32-bit number at the start of the box: bytes 00 00 0A 20
      // give 2592, header included.
      const std::uint64_t moov_size = (std::uint64_t(whole[full->moov_offset]) << 24) |
                                      (whole[full->moov_offset + 1] << 16) | (whole[full->moov_offset + 2] << 8) |
                                      whole[full->moov_offset + 3];
      end = full->moov_offset + moov_size;
      begin = full->moov_offset == 0 ? 0 : full->moov_offset;
      // A moov at 100 starts the sweep at 36, one at 36 starts it at 0; the test keeps the
      // unsigned subtraction from wrapping.
      if (begin > 64) begin -= 64;  // a little of what comes before too
      else begin = 0;
    }
    // The end is included, so the cut right after a complete moov is tried as well. With moov in
    // front that file opens although its media data is absent.
    for (std::uint64_t n = begin; n <= end; ++n) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(n));
      PrefixSource src(whole, n);
      auto f = demux::open(src);
      if (f) {
        ++opened;
        for (std::size_t t = 0; t < f->tracks.size(); ++t) {
          for (std::size_t s = 0; s < f->tracks[t].samples.size(); ++s) {
            // A movie that opens from a cut file may still list samples beyond the cut. Reading
            // those must give exactly this truncation error, and samples that lie before the cut
            // may succeed.
            auto r = f->read_sample(src, t, s);
            if (!r) {
              ASSERT_EQ(r.error().to_string(), "truncated data while reading sample data");
            }
          }
        }
        continue;
      }
      ++failed;
      const auto k = f.error().kind();
      ASSERT_TRUE(k == error::Error::Kind::Truncated || k == error::Error::Kind::Invalid ||
                  k == error::Error::Kind::NoMoov)
          << f.error().to_string();
    }
  }
  // Guards against an empty sweep: both outcomes must have occurred, and the failures in number,
  // or the loop did not cover the header bytes it is meant to.
  EXPECT_GT(opened, 0u);
  EXPECT_GT(failed, 1000u);
  RecordProperty("prefixes_opened", std::to_string(opened));
  RecordProperty("prefixes_failed", std::to_string(failed));
}

}  // namespace
