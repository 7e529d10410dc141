#pragma once
// Audio Units made in this process for the tests and benchmarks. They register in the
// AudioToolbox layer's component registry and are then listed, created and driven by
// the real host code through the layer's calls, as units of the system would be.
//
// FakeUnit does what its FakeDesc says: an effect multiplies its pulled input by the
// "gain" parameter (id 0); an instrument writes the "level" parameter (id 0), channel k
// times (1 + k * spread). It records what the host did to it (formats tried, render
// sizes and times, MIDI with the render call it came before) without allocating while
// it renders. Its class info is a dictionary with nested arrays and dictionaries that
// holds its parameter values.

#include "au-host/toolbox.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zadoziv::au_host::testing {

namespace tb = toolbox;

constexpr std::uint32_t fourcc(const char (&c)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3]));
}

// One parameter as a fake unit reports it.
struct FakeParam {
  std::uint32_t id = 0;
  std::string name;           // given as a CFString when cf_name, else in the fixed field
  bool cf_name = true;
  std::uint32_t unit = tb::kAudioUnitParameterUnit_Generic;
  float min = 0, max = 1, default_value = 0;
  std::uint32_t flags = tb::kAudioUnitParameterFlag_IsWritable | tb::kAudioUnitParameterFlag_IsReadable;
  std::string unit_name;                   // custom units
  std::vector<std::string> value_strings;  // indexed units
};

enum class InputPull : unsigned char { Pointer, Copy };

struct FakeDesc {
  std::uint32_t type = fourcc("aufx");
  std::vector<std::uint32_t> channels = {1, 2, 3, 4, 5, 6, 7, 8};  // formats accepted
  std::vector<FakeParam> params;
  double latency = 0.0, tail = 0.0;  // seconds
  bool render_fails = false;
  bool latency_readable = true;
  InputPull pull = InputPull::Copy;
  float spread = 0.0f;
};

struct MidiSeen {
  std::uint32_t status, data1, data2, offset;
  std::size_t render;  // render calls made before it
  bool operator==(const MidiSeen&) const = default;
};

class FakeUnit final : public tb::Unit {
 public:
  explicit FakeUnit(FakeDesc desc);
  ~FakeUnit() override;

  tb::OSStatus initialize() override;
  tb::OSStatus uninitialize() override;
  tb::OSStatus reset(tb::AudioUnitScope, tb::AudioUnitElement) override;
  tb::OSStatus get_property_info(tb::AudioUnitPropertyID id, tb::AudioUnitScope, tb::AudioUnitElement, tb::UInt32* size,
                                 tb::Boolean* writable) override;
  tb::OSStatus get_property(tb::AudioUnitPropertyID id, tb::AudioUnitScope scope, tb::AudioUnitElement element,
                            void* data, tb::UInt32* size) override;
  tb::OSStatus set_property(tb::AudioUnitPropertyID id, tb::AudioUnitScope scope, tb::AudioUnitElement element,
                            const void* data, tb::UInt32 size) override;
  tb::OSStatus get_parameter(tb::AudioUnitParameterID id, tb::AudioUnitScope, tb::AudioUnitElement,
                             tb::AudioUnitParameterValue* out) override;
  tb::OSStatus set_parameter(tb::AudioUnitParameterID id, tb::AudioUnitScope, tb::AudioUnitElement,
                             tb::AudioUnitParameterValue value, tb::UInt32) override;
  tb::OSStatus render(tb::AudioUnitRenderActionFlags*, const tb::AudioTimeStamp& time, tb::UInt32 bus,
                      tb::UInt32 frames, tb::AudioBufferList& list) override;
  tb::OSStatus midi_event(tb::UInt32 status, tb::UInt32 data1, tb::UInt32 data2, tb::UInt32 offset) override;

  // The class info this unit reports now (the caller releases it).
  cf::CFDictionaryRef class_info() const;

  FakeDesc desc;
  std::vector<float> values;  // by parameter index
  // What the host did.
  std::vector<std::pair<tb::AudioUnitScope, std::uint32_t>> formats;  // stream formats set
  std::vector<std::uint32_t> render_frames;
  std::vector<double> render_times;
  std::vector<MidiSeen> midi;
  std::vector<float> first_input;  // channel 0 of the input pulled in the last render
  tb::HostCallbackInfo host{};
  tb::AURenderCallbackStruct input{};
  std::uint32_t max_frames = 0, channels = 0, resets = 0, input_channels = 0;
  double rate = 0.0;
  bool initialized = false;
  bool force_render_failure = false;
  std::size_t pad = 0;  // bytes of a "pad" data entry in the class info (none for 0)

  static int live;  // fake units in existence

 private:
  std::vector<std::vector<float>> pulled_;
  tb::AudioBufferList pull_list_{};
};

// Registers the test units once per process (the component registry has no removal).
void register_fake_units();

// The unit behind an instance of the host.
FakeUnit& fake_of(tb::AudioUnit unit);

// Identifiers of the registered units.
inline constexpr const char* kGain = "au:aufx:gain:ZTst";        // the gain effect
inline constexpr const char* kMusicFx = "au:aumf:mgan:ZTst";     // a gain that takes MIDI
inline constexpr const char* kSynth = "au:aumu:drne:ZTst";       // an instrument, level param
inline constexpr const char* kWide = "au:aumu:wide:ZTst";        // an instrument, right = 3 x left
inline constexpr const char* kMono = "au:aufx:mono:ZTst";        // accepts 1 channel only
inline constexpr const char* kPointer = "au:aufx:pntr:ZTst";     // pulls input by pointer
inline constexpr const char* kFailing = "au:aufx:fail:ZTst";     // every render fails
inline constexpr const char* kNoFormatFx = "au:aufx:nofm:ZTst";  // accepts no format
inline constexpr const char* kNoFormatSynth = "au:aumu:nofm:ZTst";
inline constexpr const char* kAsync = "au:aufx:asyn:ZTst";       // asynchronous instantiation only
inline constexpr const char* kBroken = "au:aufx:brkn:ZTst";      // cannot be instantiated
inline constexpr const char* kLatent = "au:aufx:late:ZTst";      // latency 0.5 s, tail 100 s
inline constexpr const char* kParams = "au:aufx:prms:ZTst";      // the parameter cases
inline constexpr const char* kDuplicate = "au:aufx:dupl:ZTst";   // registered twice

}  // namespace zadoziv::au_host::testing
