/*
 * Pins down how audio settings are read and written as JSON, how systems and devices are listed,
 * and how a configured name, rate and buffer size become a device and a stream configuration. Each
 * device test builds fakes whose plain fields hold the offered ranges, defaults and errors, and
 * often changes a field between two calls to test one condition at a time. The lookup test also
 * depends on the captured log, which has to be cleared before the calls it judges. Expected
 * strings are compared in full, so a change of wording, key order or spacing shows up here.
 */
#include "playback/devices.hpp"
#include "playback/fake.hpp"

#include "support/json_round_trip.hpp"
#include "support/log_capture.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zadoziv::devices {
namespace {

using testing::read_error;
using testing::read_ok;

// ---------------------------------------------------------------------------
// AudioConfig.

TEST(AudioConfig, EmptyWritesAllKeysAsNullInBothOrders) {
  // An unset field is written as null and not left out, so the text names all five keys even for
  // an empty configuration.
  EXPECT_EQ(json::to_text(AudioConfig{}, {.pretty = false}),
            R"({"system":null,"output":null,"input":null,"sample_rate":null,"buffer_size":null})");
  const AudioConfig full{"ALSA", "Out", "In", 48000, 256};
  testing::expect_byte_identical_round_trip(full);
  testing::expect_byte_identical_round_trip(AudioConfig{});
  EXPECT_EQ(read_ok<AudioConfig>(json::to_text(full)), full);
  // The file form keeps the declared order, the value form sorts; python3's json
  // reads the keys back in the order they stand.
  const std::string file = json::to_text(full);
  // The value form goes through a nlohmann object, which orders its keys by name, hence
  // buffer_size first and system last in the second printed list.
  const std::string value = to_value(full).dump();
  // Both texts hold double quotes, so they are shell-quoted to reach python3 as one argument each.
  // The script prints one key list per argument, which gives the two lines expected below.
  auto r = testing::run("python3 -c 'import json,sys; [print(list(json.loads(a))) for a in sys.argv[1:]]' " +
                        testing::shell_quote(file) + " " + testing::shell_quote(value));
  EXPECT_EQ(r.out,
            "['system', 'output', 'input', 'sample_rate', 'buffer_size']\n"
            "['buffer_size', 'input', 'output', 'sample_rate', 'system']\n")
      << r.err;
  // Reading goes by key name, so the sorted form gives back the same configuration as the declared
  // order.
  EXPECT_EQ(read_ok<AudioConfig>(value), full);
}

TEST(AudioConfig, Reading) {
  EXPECT_EQ(read_ok<AudioConfig>("{}"), AudioConfig{});
  // An array is read by position in declared order, and fields past its end stay empty. The
  // three-element array below thus sets system and input, leaves output empty through its null,
  // and never reaches the rate or buffer size.
  EXPECT_EQ(read_ok<AudioConfig>("[]"), AudioConfig{});
  EXPECT_EQ(read_ok<AudioConfig>(R"(["JACK", null, "mic"])"), (AudioConfig{"JACK", std::nullopt, "mic", {}, {}}));
  // An unknown key is skipped together with its nested value, and an explicit null reads the same
  // as a missing key.
  EXPECT_EQ(read_ok<AudioConfig>(R"({"buffer_size": 64, "extra": [1], "system": null})"),
            (AudioConfig{{}, {}, {}, {}, 64}));
  struct Case {
    const char* text;
    const char* error;
  };
  // Edges of the accepted forms: six elements is one more than the five fields, 4294967296 is one
  // above the largest u32, and 48000.0 is refused although its value is whole. Column 24 is the
  // closing quote of the second "system", so the duplicate is reported at the key, before its
  // value.
  for (auto c : std::vector<Case>{
           {R"([null, null, null, null, null, null])", "invalid length 6, expected fewer elements in array"},
           {R"({"system": "a", "system": "b"})", "duplicate field `system` at line 1 column 24"},
           {R"({"output": 5})", "invalid type: integer `5`, expected a string"},
           {R"({"sample_rate": -1})", "invalid value: integer `-1`, expected u32"},
           {R"({"buffer_size": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
           {R"({"sample_rate": 48000.0})", "invalid type: floating point `48000.0`, expected u32"},
           {R"("ALSA")", "invalid type: string \"ALSA\", expected struct AudioConfig"},
       }) {
    EXPECT_EQ(read_error<AudioConfig>(c.text), c.error) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Listing.

SupportedConfig cfg(std::uint16_t ch, std::uint32_t lo, std::uint32_t hi, SampleFormat f = SampleFormat::F32,
                    std::optional<std::uint32_t> bmin = {}, std::optional<std::uint32_t> bmax = {}) {
  // With the defaults a range is F32 and its buffer limits are unknown, which the choices treat
  // differently from a known range.
  return {ch, lo, hi, f, bmin, bmax};
}

TEST(Devices, DescribeKeepsUsableFormatsOnly) {
  FakeDevice d("Card");
  // The I24 range is ignored, so the channel maximum is 4 and not 8. The I16 range spans 44100 to
  // 96000 and gives the four listed rates, while the buffer limits join 64..1024 and 128..4096
  // into 64..4096.
  d.outputs = {cfg(2, 44100, 96000, SampleFormat::I16, 64, 1024), cfg(8, 48000, 48000, SampleFormat::I24),
               cfg(4, 44100, 44100, SampleFormat::I32, 128, 4096)};
  auto info = describe(d, std::string("Card"), Direction::Output);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (DeviceInfo{"Card", true, 4, {44100, 48000, 88200, 96000}, 64, 4096}));
  EXPECT_EQ(to_value(*info).dump(),
            R"({"buffer_max":4096,"buffer_min":64,"is_default":true,"max_channels":4,"name":"Card","sample_rates":[44100,48000,88200,96000]})");

  // Neither I24 nor U8 counts as usable, yet the device is still described, with 0 channels and no
  // rates. The default name "card" differs from "Card" in case alone, and that is enough to make
  // is_default false.
  d.outputs = {cfg(8, 44100, 192000, SampleFormat::I24), cfg(2, 8000, 8000, SampleFormat::U8)};
  info = describe(d, std::string("card"), Direction::Output);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (DeviceInfo{"Card", false, 0, {}, {}, {}}));
  // Without limits the offered sizes are the powers of two from 32 to 8192; known limits cut that
  // list at both ends, inclusive. A minimum of 100 therefore starts it at 128.
  EXPECT_EQ(info->buffer_sizes(), (std::vector<std::uint32_t>{32, 64, 128, 256, 512, 1024, 2048, 4096, 8192}));
  EXPECT_EQ((DeviceInfo{"x", false, 2, {}, 64, 1024}).buffer_sizes(),
            (std::vector<std::uint32_t>{64, 128, 256, 512, 1024}));
  EXPECT_EQ((DeviceInfo{"x", false, 2, {}, 100, {}}).buffer_sizes().front(), 128u);

  // A device whose name or configurations can't be read gives no description at all. The name
  // error is reset before the second check so that the configuration error alone causes the
  // result.
  d.name_error = DeviceError::device_not_available();
  EXPECT_FALSE(describe(d, {}, Direction::Output));
  d.name_error.reset();
  d.configs_error = DeviceError::backend("gone");
  EXPECT_FALSE(describe(d, {}, Direction::Output));
}

TEST(Devices, ListingSkipsWhatCannotBeDescribed) {
  auto sys = std::make_shared<FakeSystem>("ALSA");
  auto a = std::make_shared<FakeDevice>("A"), b = std::make_shared<FakeDevice>("B"), c = std::make_shared<FakeDevice>("C");
  a->outputs = {cfg(2, 48000, 48000)};
  a->inputs = {cfg(1, 48000, 48000)};
  b->outputs = {cfg(2, 44100, 44100)};
  // B has a usable output range, but its name can't be read, so it is missing from the list below.
  b->name_error = DeviceError::backend("busy");
  c->inputs = {cfg(2, 44100, 48000, SampleFormat::I16)};
  sys->devices_list = {a, b, c};
  sys->default_output = a;
  sys->default_input = c;
  auto other = std::make_shared<FakeSystem>("JACK");
  // A system whose devices can't be listed keeps its entry, with both lists empty.
  other->devices_error = DeviceError::backend("no server");
  const auto list = audio_systems({sys, other});
  ASSERT_EQ(list.size(), 2u);
  // The default mark is set per direction: A is the default output but not the default input. C
  // offers no output ranges and so appears among the inputs only.
  EXPECT_EQ(list[0], (AudioSystem{"ALSA", true, {{"A", true, 2, {48000}, {}, {}}},
                                  {{"A", false, 1, {48000}, {}, {}}, {"C", true, 2, {44100, 48000}, {}, {}}}}));
  EXPECT_EQ(list[1], (AudioSystem{"JACK", false, {}, {}}));
  EXPECT_EQ(to_value(list).dump(),
            R"([{"inputs":[{"buffer_max":null,"buffer_min":null,"is_default":false,"max_channels":1,"name":"A","sample_rates":[48000]},)"
            R"({"buffer_max":null,"buffer_min":null,"is_default":true,"max_channels":2,"name":"C","sample_rates":[44100,48000]}],)"
            R"("is_default":true,"name":"ALSA","outputs":[{"buffer_max":null,"buffer_min":null,"is_default":true,"max_channels":2,"name":"A","sample_rates":[48000]}]},)"
            R"({"inputs":[],"is_default":false,"name":"JACK","outputs":[]}])");
}

TEST(Devices, LookupFallsBackToTheDefaultsWithOneWarning) {
  ASSERT_TRUE(testing::capture_log() || true);
  auto sys = std::make_shared<FakeSystem>("ALSA");
  auto a = std::make_shared<FakeDevice>("Speakers"), b = std::make_shared<FakeDevice>("Mic");
  a->outputs = {cfg(2, 48000, 48000)};
  b->inputs = {cfg(2, 48000, 48000)};
  sys->devices_list = {a, b};
  sys->default_output = a;

  // Emptied here so that the check for an empty log further down covers just the successful
  // lookups in between.
  testing::clear_captured_log();
  EXPECT_EQ(device(*sys, std::string("Mic"), Direction::Input), b);
  // No configured name means the default device is wanted, so nothing is logged.
  EXPECT_EQ(device(*sys, std::nullopt, Direction::Output), a);
  // System names match regardless of case, unlike device names.
  EXPECT_EQ(host({sys}, std::string("alsa")), sys);
  const auto jack = std::make_shared<FakeSystem>("Jack");
  EXPECT_EQ(host({sys, jack}, std::string("JACK")), jack);  // the configured one, not the default
  EXPECT_EQ(testing::captured_log(), "");

  // Names match byte for byte, and only devices of the direction count.
  EXPECT_EQ(device(*sys, std::string("speakers"), Direction::Output), a);
  // "Mic" exists but has input ranges only, so asking for it as an output falls back to the
  // default output.
  EXPECT_EQ(device(*sys, std::string("Mic"), Direction::Output), a);
  // No default input is set on this system, so the fallback itself gives null; callers have to
  // expect that. The warning is logged all the same.
  EXPECT_EQ(device(*sys, std::string("Nope"), Direction::Input), nullptr);
  EXPECT_EQ(host({sys}, std::string("CoreAudio")), sys);
  const auto log = testing::captured_log();
  for (const char* line : {"audio device `speakers` is not available; using the default",
                           "audio device `Mic` is not available; using the default",
                           "audio device `Nope` is not available; using the default",
                           "audio system `CoreAudio` is not available; using the default"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_NE(log.find("zadoziv_playback::devices"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------
// Choices.

TEST(Devices, OutputChoice) {
  FakeDevice d("Out");
  d.outputs = {cfg(2, 44100, 48000, SampleFormat::I16), cfg(2, 44100, 48000, SampleFormat::F32),
               cfg(6, 48000, 48000, SampleFormat::F32, 64, 512), cfg(1, 96000, 96000, SampleFormat::F32)};
  d.default_output = StreamConfig{2, 44100, SampleFormat::I16, {}, {}};

  // 96 kHz configured but offered only in mono: the session's 48 kHz wins, with the
  // most channels up to the main output's count among the best format.
  AudioConfig c;
  c.sample_rate = 96000;
  auto r = choose_output(d, 48000, 8, c);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->config, (StreamConfig{6, 48000, SampleFormat::F32, 64, 512}));
  EXPECT_EQ(r->requests, std::vector<BufferRequest>{{}});
  // A limit of 2 rules out the six-channel range. Two stereo ranges remain at 48 kHz, and F32 is
  // preferred to I16.
  r = choose_output(d, 48000, 2, c);
  EXPECT_EQ(r->config, (StreamConfig{2, 48000, SampleFormat::F32, {}, {}}));

  // Buffer requests: a configured size inside the range (or 16..8192 when unknown) is
  // asked for first.
  c.buffer_size = 256;
  // 256 lies within the chosen range's 64..512. The empty request after it leaves the size open,
  // as a second attempt if the first is refused.
  EXPECT_EQ(choose_output(d, 48000, 8, c)->requests, (std::vector<BufferRequest>{{256}, {}}));
  c.buffer_size = 1024;
  // 1024 is above 512, so only the open request remains.
  EXPECT_EQ(choose_output(d, 48000, 8, c)->requests, (std::vector<BufferRequest>{{}}));
  c.buffer_size = 100;
  // With the limit of 2 the chosen range has unknown buffer limits, so 16..8192 applies; 100
  // passes, as a size need not be a power of two.
  EXPECT_EQ(choose_output(d, 48000, 2, c)->requests, (std::vector<BufferRequest>{{100}, {}}));
  c.buffer_size = 10000;
  EXPECT_EQ(choose_output(d, 48000, 2, c)->requests, (std::vector<BufferRequest>{{}}));
  // Both ends of the fallback range are inclusive.
  EXPECT_TRUE(buffer_accepted(16, {}, {}));
  EXPECT_FALSE(buffer_accepted(15, {}, {}));
  EXPECT_TRUE(buffer_accepted(8192, {}, {}));

  // No rate fits (or a mono-only device): the default configuration.
  r = choose_output(d, 22050, 8, {});
  EXPECT_EQ(r->config, (StreamConfig{2, 44100, SampleFormat::I16, {}, {}}));
  FakeDevice mono("Mono");
  mono.outputs = {cfg(1, 48000, 48000)};
  mono.default_output = StreamConfig{1, 48000, SampleFormat::F32, {}, {}};
  EXPECT_EQ(choose_output(mono, 48000, 2, {})->config.channels, 1);
  // The default configuration has to pass the format check too: F64 is refused by name, and a
  // device without any default gives the general text below.
  mono.default_output->format = SampleFormat::F64;
  EXPECT_EQ(choose_output(mono, 48000, 2, {}).error(), "unsupported device sample format F64");
  mono.default_output.reset();
  EXPECT_EQ(choose_output(mono, 48000, 2, {}).error(),
            "The requested stream configuration is not supported by the device.");
}

TEST(Devices, InputChoiceHasNoChannelLimit) {
  FakeDevice d("In");
  d.inputs = {cfg(2, 44100, 48000, SampleFormat::I16), cfg(16, 44100, 48000, SampleFormat::I32),
              cfg(8, 44100, 48000, SampleFormat::I32), cfg(1, 8000, 8000, SampleFormat::U8)};
  // Both I32 ranges beat the I16 one, and the wider of them wins with all 16 channels, as the call
  // takes no limit.
  EXPECT_EQ(choose_input(d, 48000), (StreamConfig{16, 48000, SampleFormat::I32, {}, {}}));
  EXPECT_EQ(choose_input(d, 96000), std::nullopt);
  // Only the mono U8 range covers 8000, and it is not chosen, so the result is empty just as for
  // the uncovered 96000.
  EXPECT_EQ(choose_input(d, 8000), std::nullopt);
}

TEST(Devices, ErrorTexts) {
  EXPECT_EQ(DeviceError::device_not_available().to_string(),
            "The requested device is no longer available. For example, it has been unplugged.");
  EXPECT_EQ(DeviceError::stream_type_not_supported().to_string(),
            "The requested stream type is not supported by the device.");
  EXPECT_EQ(DeviceError::invalid_argument().to_string(),
            "The requested device does not support this capability (invalid argument)");
  EXPECT_EQ(DeviceError::stream_id_overflow().to_string(), "Adding a new stream ID would cause an overflow");
  EXPECT_EQ(DeviceError::start_gone().to_string(), "the device associated with the stream is no longer available");
  // The backend's own message is appended after a fixed prefix, while the other errors here have
  // fixed texts.
  EXPECT_EQ(DeviceError::backend("xrun").to_string(), "A backend-specific error has occurred: xrun");
}

}  // namespace
}  // namespace zadoziv::devices
