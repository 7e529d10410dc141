/*
 * Registers a set of make-believe Audio Units, effects and instruments with simple predictable
 * output, so that code hosting them can be checked exactly. Registration stores a description in
 * each component, and the component's factory builds a FakeUnit from its own copy of it. A host
 * then sets formats, the frame limit and the input callback before it initializes the unit,
 * because initialization sizes the buffers that rendering uses. Rendering scales pulled input, or
 * fills a constant for instruments, by the first parameter's value. Along the way the unit records
 * what the host did, in vectors reserved up front. Core Foundation objects follow the create rule:
 * whoever receives a new one releases it.
 */
#include "fake_units.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace zadoziv::au_host::testing {

namespace {

// Room for 65536 entries in each recording vector, reserved once by the constructor.
constexpr std::size_t kRecordCapacity = 1 << 16;

// Drops the entry once the reserved room is used up, so a long run keeps its first 65536 entries
// and loses the later ones.
template <class T>
void record(std::vector<T>& v, T x) {
  if (v.size() < v.capacity()) v.push_back(x);  // never grows while rendering
}

// These three return a new reference, which the caller must release or hand to array_of or
// dict_of.
cf::CFTypeRef string(std::string_view s) { return cf::CFStringCreateWithBytes(s); }
cf::CFTypeRef integer(std::int64_t v) { return cf::CFNumberCreate(cf::kCFNumberSInt64Type, &v); }
cf::CFTypeRef real(double v) { return cf::CFNumberCreate(cf::kCFNumberFloat64Type, &v); }

// A container made from owned references, which it takes over.
cf::CFTypeRef array_of(std::vector<cf::CFTypeRef> items) {
  const cf::CFTypeRef a = cf::CFArrayCreate(items.data(), static_cast<cf::CFIndex>(items.size()));
  for (auto i : items) cf::CFRelease(i);
  return a;
}
// Builds the keys itself and takes over the values, so the caller releases only the returned
// dictionary. A value still needed afterwards must be retained before it is passed in.
cf::CFTypeRef dict_of(std::vector<std::pair<const char*, cf::CFTypeRef>> entries) {
  std::vector<cf::CFTypeRef> keys, values;
  for (auto& [k, v] : entries) {
    keys.push_back(string(k));
    values.push_back(v);
  }
  const cf::CFTypeRef d = cf::CFDictionaryCreate(keys.data(), values.data(), static_cast<cf::CFIndex>(keys.size()));
  for (auto k : keys) cf::CFRelease(k);
  for (auto v : values) cf::CFRelease(v);
  return d;
}

}  // namespace

// Counts the units now in existence: the constructor adds one and the destructor takes one away,
// so a unit the host never disposes of leaves it above its earlier value.
int FakeUnit::live = 0;

FakeUnit::FakeUnit(FakeDesc s) : desc(std::move(s)) {
  // One value per parameter in the same order: values[i] belongs to desc.params[i], and the
  // parameter calls, the saved state and render rely on that pairing.
  for (const FakeParam& p : desc.params) values.push_back(p.default_value);
  render_frames.reserve(kRecordCapacity);
  render_times.reserve(kRecordCapacity);
  midi.reserve(kRecordCapacity);
  ++live;
}

FakeUnit::~FakeUnit() { --live; }

// Sizes the pull buffers from the input channel count and max_frames as they stand now, so both
// must be set beforehand; render never resizes them. A second call without uninitialize in between
// is refused. At least one buffer is made, even with no input channels.
tb::OSStatus FakeUnit::initialize() {
  if (initialized) return tb::kAudioUnitErr_CannotDoInCurrentContext;
  pulled_.assign(std::max<std::uint32_t>(input_channels, 1), std::vector<float>(max_frames));
  first_input.assign(max_frames, 0.0f);
  initialized = true;
  return tb::noErr;
}

// Keeps the parameter values and the recordings; only the flag that render checks is cleared, and
// the next initialize sizes the buffers again.
tb::OSStatus FakeUnit::uninitialize() {
  initialized = false;
  return tb::noErr;
}

// Only counts the call; values and recordings stay as they are.
tb::OSStatus FakeUnit::reset(tb::AudioUnitScope, tb::AudioUnitElement) {
  ++resets;
  return tb::noErr;
}

tb::OSStatus FakeUnit::get_property_info(tb::AudioUnitPropertyID id, tb::AudioUnitScope, tb::AudioUnitElement,
                                         tb::UInt32* size, tb::Boolean* writable) {
  if (id != tb::kAudioUnitProperty_ParameterList) return tb::kAudioUnitErr_InvalidProperty;
  // Four bytes for each id: the 18 entries of parameter_cases report 4 * 19 = 76 bytes.
  if (size) *size = static_cast<tb::UInt32>(4 * (desc.params.size() + 1));  // one more: an id without information
  if (writable) *writable = 0;
  return tb::noErr;
}

tb::OSStatus FakeUnit::get_property(tb::AudioUnitPropertyID id, tb::AudioUnitScope, tb::AudioUnitElement element,
                                    void* data, tb::UInt32* size) {
  switch (id) {
    case tb::kAudioUnitProperty_ParameterList: {
      std::vector<tb::AudioUnitParameterID> ids;
      for (const FakeParam& p : desc.params) ids.push_back(p.id);
      // No parameter has this id, so asking for its information gives InvalidParameter, and a host
      // has to cope with a listed id it cannot look up.
      ids.push_back(999);
      // Writes only as many whole ids as fit: a size of 10 gives two ids and is set back to 8.
      const std::size_t n = std::min<std::size_t>(*size / 4, ids.size());
      std::memcpy(data, ids.data(), n * 4);
      *size = static_cast<tb::UInt32>(n * 4);
      return tb::noErr;
    }
    case tb::kAudioUnitProperty_ParameterInfo: {
      // The element carries the parameter id. The first match wins, so for the id 7 that
      // parameter_cases lists twice, "Mode" is described both times and "Mode Again" is never
      // reached.
      const auto p = std::find_if(desc.params.begin(), desc.params.end(), [&](const FakeParam& x) { return x.id == element; });
      if (p == desc.params.end() || *size < sizeof(tb::AudioUnitParameterInfo)) return tb::kAudioUnitErr_InvalidParameter;
      tb::AudioUnitParameterInfo info{};
      // Copying one byte less than the field into a zeroed struct keeps the terminator even when a
      // long name is cut.
      std::strncpy(info.name, p->name.c_str(), sizeof info.name - 1);
      info.flags = p->flags;
      // The host gets a new string here, and the release flag tells it to let go of it. Without a
      // CF name, only the fixed character field carries the name.
      if (p->cf_name) {
        info.cfNameString = string(p->name);
        info.flags |= tb::kAudioUnitParameterFlag_HasCFNameString | tb::kAudioUnitParameterFlag_CFNameRelease;
      }
      // The unit name is a new reference too, so the release flag is set even when there is no CF
      // name.
      if (p->unit == tb::kAudioUnitParameterUnit_CustomUnit) {
        info.unitName = string(p->unit_name);
        info.flags |= tb::kAudioUnitParameterFlag_CFNameRelease;
      }
      info.unit = p->unit;
      info.minValue = p->min;
      info.maxValue = p->max;
      info.defaultValue = p->default_value;
      std::memcpy(data, &info, sizeof info);
      return tb::noErr;
    }
    case tb::kAudioUnitProperty_ParameterValueStrings: {
      const auto p = std::find_if(desc.params.begin(), desc.params.end(), [&](const FakeParam& x) { return x.id == element; });
      // An indexed parameter may have no strings, as "Wide List" does, and then the host gets an
      // error rather than an empty array.
      if (p == desc.params.end() || p->value_strings.empty()) return tb::kAudioUnitErr_InvalidProperty;
      std::vector<cf::CFTypeRef> items;
      for (const auto& s : p->value_strings) items.push_back(string(s));
      const cf::CFTypeRef a = array_of(std::move(items));
      // Copies the reference, not the contents; the array now belongs to the caller.
      std::memcpy(data, &a, sizeof a);
      return tb::noErr;
    }
    case tb::kAudioUnitProperty_Latency:
    case tb::kAudioUnitProperty_TailTime: {
      // One switch governs both latency and tail, so a unit cannot report one and refuse the
      // other.
      if (!desc.latency_readable) return tb::kAudioUnitErr_InvalidProperty;
      const double v = id == tb::kAudioUnitProperty_Latency ? desc.latency : desc.tail;
      std::memcpy(data, &v, sizeof v);
      return tb::noErr;
    }
    case tb::kAudioUnitProperty_ClassInfo: {
      // Built afresh for each request and handed to the caller, who releases it; later parameter
      // changes do not reach a state already taken.
      const cf::CFTypeRef d = class_info();
      std::memcpy(data, &d, sizeof d);
      return tb::noErr;
    }
  }
  return tb::kAudioUnitErr_InvalidProperty;
}

cf::CFDictionaryRef FakeUnit::class_info() const {
  std::vector<cf::CFTypeRef> vals;
  for (float v : values) vals.push_back(real(v));
  const std::uint8_t blob[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // A padded state holds just the values and a block of pad bytes, so a test can choose how large
  // the state is. It keeps "values", the one entry set_property reads, and can therefore still be
  // restored.
  if (pad > 0) {
    return dict_of({{"values", array_of(std::move(vals))},
                    {"pad", cf::CFDataCreateWithVector(std::vector<std::uint8_t>(pad, 0xAB))}});
  }
  // Mixes value kinds so that code storing a state meets them all: text beyond ASCII, booleans,
  // raw data, nested containers, a negative number and one too big for 32 bits. The booleans are
  // retained first because array_of releases what it is given.
  return dict_of({
      {"version", integer(3)},
      {"name", string("Unit \xC3\xA9\xE2\x98\x83 \xF0\x9F\x8E\xB9")},
      {"values", array_of(std::move(vals))},
      {"flags", array_of({cf::CFRetain(cf::kCFBooleanTrue), cf::CFRetain(cf::kCFBooleanFalse)})},
      {"blob", cf::CFDataCreate(blob, sizeof blob)},
      {"nested", dict_of({{"depth", integer(2)}, {"list", array_of({integer(1), integer(-5), real(1.5), string("x")})}})},
      {"big", integer(std::int64_t{1} << 40)},
  });
}

tb::OSStatus FakeUnit::set_property(tb::AudioUnitPropertyID id, tb::AudioUnitScope scope, tb::AudioUnitElement,
                                    const void* data, tb::UInt32 size) {
  switch (id) {
    case tb::kAudioUnitProperty_HostCallbacks:
      // The size must match exactly, so a host passing a differently laid out struct gets an error
      // and the stored callbacks stay unchanged.
      if (size != sizeof host) return tb::kAudio_ParamError;
      std::memcpy(&host, data, sizeof host);
      return tb::noErr;
    case tb::kAudioUnitProperty_MaximumFramesPerSlice:
      std::memcpy(&max_frames, data, sizeof max_frames);
      return tb::noErr;
    case tb::kAudioUnitProperty_SetRenderCallback:
      // Instruments take no input, and a callback set outside the input scope is refused as well.
      if (desc.type == fourcc("aumu") || scope != tb::kAudioUnitScope_Input) return tb::kAudioUnitErr_InvalidProperty;
      std::memcpy(&input, data, sizeof input);
      return tb::noErr;
    case tb::kAudioUnitProperty_StreamFormat: {
      tb::AudioStreamBasicDescription f;
      std::memcpy(&f, data, sizeof f);
      // Noted before the check below, so formats the unit refuses show up in the list too.
      formats.emplace_back(scope, f.mChannelsPerFrame);
      // The channel count must be one the description lists; with an empty list every format is
      // refused. A refused format leaves the channel counts and the rate as they were.
      const bool ok = f.mFormatID == tb::kAudioFormatLinearPCM && f.mFormatFlags == 41 && f.mBitsPerChannel == 32 &&
                      std::find(desc.channels.begin(), desc.channels.end(), f.mChannelsPerFrame) != desc.channels.end();
      if (!ok) return tb::kAudioUnitErr_FormatNotSupported;
      (scope == tb::kAudioUnitScope_Input ? input_channels : channels) = f.mChannelsPerFrame;
      // Both scopes share this field, so the last accepted format decides the rate.
      rate = f.mSampleRate;
      return tb::noErr;
    }
    case tb::kAudioUnitProperty_ClassInfo: {
      cf::CFDictionaryRef d;
      std::memcpy(&d, data, sizeof d);
      const cf::CFTypeRef key = string("values");
      // A borrowed reference, owned by the dictionary, so it is not released here; only the lookup
      // key is.
      const cf::CFTypeRef list = cf::CFDictionaryGetValue(d, key);
      cf::CFRelease(key);
      // Checked before anything is written, so a state with the wrong number of values leaves
      // every parameter untouched.
      if (cf::CFGetTypeID(list) != cf::kCFArrayTypeID || cf::CFArrayGetCount(list) != static_cast<cf::CFIndex>(values.size()))
        return tb::kAudioUnitErr_InvalidPropertyValue;
      for (std::size_t i = 0; i < values.size(); ++i) {
        double v = 0;
        cf::CFNumberGetValue(cf::CFArrayGetValueAtIndex(list, static_cast<cf::CFIndex>(i)), cf::kCFNumberFloat64Type, &v);
        // class_info widened each float to a double, so narrowing it again gives back the same
        // number.
        values[i] = static_cast<float>(v);
      }
      return tb::noErr;
    }
  }
  return tb::kAudioUnitErr_InvalidProperty;
}

tb::OSStatus FakeUnit::get_parameter(tb::AudioUnitParameterID id, tb::AudioUnitScope, tb::AudioUnitElement,
                                     tb::AudioUnitParameterValue* out) {
  // Scope and element are ignored, and the first parameter with the id answers, so a later
  // duplicate keeps its default unless a restored state changes it.
  for (std::size_t i = 0; i < desc.params.size(); ++i)
    if (desc.params[i].id == id) {
      *out = values[i];
      return tb::noErr;
    }
  return tb::kAudioUnitErr_InvalidParameter;
}

tb::OSStatus FakeUnit::set_parameter(tb::AudioUnitParameterID id, tb::AudioUnitScope, tb::AudioUnitElement,
                                     tb::AudioUnitParameterValue value, tb::UInt32) {
  for (std::size_t i = 0; i < desc.params.size(); ++i)
    if (desc.params[i].id == id) {
      // Stored as given, with no clamping and no look at the writable flag, so a test sees exactly
      // what the host sent. The offset within the buffer is ignored: the value applies to the
      // whole of the next render.
      values[i] = value;
      return tb::noErr;
    }
  return tb::kAudioUnitErr_InvalidParameter;
}

tb::OSStatus FakeUnit::render(tb::AudioUnitRenderActionFlags* flags, const tb::AudioTimeStamp& time, tb::UInt32,
                              tb::UInt32 frames, tb::AudioBufferList& list) {
  // Recorded ahead of all checks, so failed renders are counted as well.
  record(render_frames, frames);
  record(render_times, time.mSampleTime);
  if (desc.render_fails || force_render_failure) return -1;
  if (!initialized || frames > max_frames) return tb::kAudioUnitErr_CannotDoInCurrentContext;
  // The first parameter scales the output whatever its id or name is; a unit without parameters
  // plays at 1.
  const float level = values.empty() ? 1.0f : values[0];
  if (desc.type == fourcc("aumu")) {
    for (tb::UInt32 k = 0; k < list.mNumberBuffers; ++k) {
      auto* out = static_cast<float*>(list.mBuffers[k].mData);
      // Each channel gets its own constant: with level 0.25 and spread 2, channel 0 holds 0.25 and
      // channel 1 holds 0.25 * 3 = 0.75, so swapped or copied channels are noticed.
      const float v = level * (1.0f + static_cast<float>(k) * desc.spread);
      // Never writes past the buffer's stated byte size, even if more frames are asked for, and
      // skips a buffer without memory.
      if (out) std::fill_n(out, std::min(frames, list.mBuffers[k].mDataByteSize / 4), v);
    }
    return tb::noErr;
  }
  // Set up again on every render, because the callback may have replaced the data pointers. In
  // Pointer mode they start null and the callback has to supply its own memory; otherwise it gets
  // the unit's buffers to fill.
  pull_list_.mNumberBuffers = input_channels;
  for (tb::UInt32 c = 0; c < input_channels; ++c)
    pull_list_.mBuffers[c] = {1, frames * 4, desc.pull == InputPull::Pointer ? nullptr : pulled_[c].data()};
  if (!input.inputProc) return tb::kAudioUnitErr_CannotDoInCurrentContext;
  // An error from the callback goes back to the host unchanged, with the output buffers not yet
  // written.
  if (const tb::OSStatus st = input.inputProc(input.inputProcRefCon, flags, &time, 0, frames, &pull_list_); st != tb::noErr)
    return st;
  const auto* first = static_cast<const float*>(pull_list_.mBuffers[0].mData);
  // Keeps the unscaled first channel, so a test can compare what arrived with what was sent.
  if (first) std::copy_n(first, frames, first_input.begin());
  for (tb::UInt32 k = 0; k < list.mNumberBuffers; ++k) {
    // Outputs beyond the last input channel repeat it: with one input and two outputs, both read
    // channel 0.
    const auto* in = static_cast<const float*>(pull_list_.mBuffers[std::min(k, input_channels - 1)].mData);
    auto* out = static_cast<float*>(list.mBuffers[k].mData);
    // The output keeps its previous contents when either side has no memory.
    if (!in || !out) continue;
    for (tb::UInt32 i = 0; i < frames; ++i) out[i] = in[i] * level;
  }
  return tb::noErr;
}

tb::OSStatus FakeUnit::midi_event(tb::UInt32 status, tb::UInt32 data1, tb::UInt32 data2, tb::UInt32 offset) {
  // The last field is the number of renders recorded so far, which ties the event to the render
  // that follows it: 3 means it came after the third and before the fourth.
  record(midi, MidiSeen{status, data1, data2, offset, render_frames.size()});
  return tb::noErr;
}

// The unit must be a FakeUnit, since a failed cast is not caught. The reference lasts only as long
// as the unit does.
FakeUnit& fake_of(tb::AudioUnit unit) { return *dynamic_cast<FakeUnit*>(unit); }

namespace {

// Packs up to four characters with the first in the highest byte: "aumu" becomes 0x61756D75. The
// result has to equal what fourcc gives, as the units compare their type with it.
std::uint32_t code_of(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s.substr(0, 4)) v = v << 8 | static_cast<unsigned char>(c);
  return v;
}

tb::ComponentEntry component(std::string_view type, std::string_view subtype, std::optional<std::string> name,
                            FakeDesc desc, std::uint32_t version = 0x00010000) {
  // The type goes into the unit's own description as well, because render and set_property tell
  // instruments from effects by it.
  desc.type = code_of(type);
  tb::ComponentEntry c;
  c.description = {desc.type, code_of(subtype), fourcc("ZTst"), 0, 0};
  c.name = std::move(name);
  c.version = version;
  // The factory holds a copy of the description, so units made from one component share no state,
  // and the caller may go on changing its own.
  c.make = [desc] { return std::make_unique<FakeUnit>(desc); };
  return c;
}

FakeDesc with_param(FakeParam p, FakeDesc s = {}) {
  s.params.push_back(std::move(p));
  return s;
}

// Sets the readable flag as well as the writable one.
constexpr std::uint32_t kWritable = tb::kAudioUnitParameterFlag_IsWritable | tb::kAudioUnitParameterFlag_IsReadable;

// Parameters at the edges of what a host must map: read-only and meter entries, an empty range, a
// blank name, a repeated id, and defaults that are fractional, outside the range or not a number.
// "Mode" spans 0 to 3, four positions, but names only three. The order matters, since lookups by
// id stop at the first match.
std::vector<FakeParam> parameter_cases() {
  using namespace toolbox;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return {
      {1, "Read Only", true, kAudioUnitParameterUnit_Generic, 0, 1, 0, kAudioUnitParameterFlag_IsReadable},
      {2, "Meter Flag", true, kAudioUnitParameterUnit_Generic, 0, 1, 0, kWritable | kAudioUnitParameterFlag_MeterReadOnly},
      {3, "Meter Unit", true, kAudioUnitParameterUnit_Meters, 0, 1, 0},
      {4, "Flat", true, kAudioUnitParameterUnit_Generic, 1, 1, 1},
      {5, " Switch ", true, kAudioUnitParameterUnit_Boolean, 0, 1, 0.6f},
      {6, "Generic", true, kAudioUnitParameterUnit_Generic, 0, 1, 0.25f},
      {7, "Mode", true, kAudioUnitParameterUnit_Indexed, 0, 3, 1.5f, kWritable, "", {"Off", "Low", "High"}},
      {8, "Wide List", true, kAudioUnitParameterUnit_Indexed, 0, 200, 3},
      {9, "Freq", true, kAudioUnitParameterUnit_Hertz, 20, 20000, 1000},
      {10, "Freq From 0", true, kAudioUnitParameterUnit_Hertz, 0, 20000, 1000},
      {11, "Log Generic", true, kAudioUnitParameterUnit_Generic, 0.1f, 10, 1, kWritable | kAudioUnitParameterFlag_DisplayLogarithmic},
      {12, "   ", true, kAudioUnitParameterUnit_Generic, 0, 1, 0},
      {13, "Custom dB", true, kAudioUnitParameterUnit_CustomUnit, -60, 6, 0, kWritable, " dB"},
      {14, "Custom kHz", true, kAudioUnitParameterUnit_CustomUnit, 0, 20, 1, kWritable, "kHz"},
      {15, "NaN Default", true, kAudioUnitParameterUnit_Generic, 0, 100, nan},
      {16, "Big Default", true, kAudioUnitParameterUnit_Generic, 0, 100, 150},
      {7, "Mode Again", true, kAudioUnitParameterUnit_Generic, 0, 1, 0},
      {17, "Fixed Field Name", false, kAudioUnitParameterUnit_Percent, 0, 100, 50},
  };
}

}  // namespace

// May be called from every test: the flag lets the registration run once per process, so repeated
// calls add no second copies.
void register_fake_units() {
  static std::once_flag once;
  std::call_once(once, [] {
    using tb::AudioComponentRegister;
    const FakeParam gain{0, "Gain", true, tb::kAudioUnitParameterUnit_Generic, 0, 4, 1};
    const FakeParam level{0, "Level", true, tb::kAudioUnitParameterUnit_Generic, 0, 1, 0.25f};
    // The version packs major, minor and patch as 16, 8 and 8 bits, so this one reads 1.2.3.
    AudioComponentRegister(component("aufx", "gain", "ZT: Gain", with_param(gain), 0x00010203));
    AudioComponentRegister(component("aumf", "mgan", "ZT: Music Gain", with_param(gain)));
    AudioComponentRegister(component("aumu", "drne", "ZT: Drone", with_param(level)));
    FakeDesc wide = with_param(level);
    wide.spread = 2.0f;
    AudioComponentRegister(component("aumu", "wide", "ZT: Wide Synth", wide));
    FakeDesc mono = with_param(gain);
    // Accepts one channel only, so a host offering stereo is refused and must fall back to mono.
    mono.channels = {1};
    AudioComponentRegister(component("aufx", "mono", "Plain", mono));
    FakeDesc pointer = with_param(gain);
    pointer.pull = InputPull::Pointer;
    AudioComponentRegister(component("aufx", "pntr", "Acme: Big Reverb", pointer));
    FakeDesc failing = with_param(gain);
    // Can be set up like any other unit, but every render returns an error.
    failing.render_fails = true;
    AudioComponentRegister(component("aufx", "fail", "Acme:", failing));
    FakeDesc no_format = with_param(gain);
    // No channel count is acceptable, so setting any stream format fails.
    no_format.channels = {};
    AudioComponentRegister(component("aufx", "nofm", "Studio: Tools: EQ", no_format));
    // The effect above was registered from a copy, so changing the description here affects only
    // the instrument.
    no_format.params = {level};
    AudioComponentRegister(component("aumu", "nofm", "", no_format));
    auto async = component("aufx", "asyn", "ZT: Async Gate", with_param(gain));
    async.description.componentFlags = tb::kAudioComponentFlag_RequiresAsyncInstantiation;
    AudioComponentRegister(async);
    auto broken = component("aufx", "brkn", std::nullopt, with_param(gain));
    // Listed like the others, but making an instance yields nothing; it also has no name at all,
    // unlike the instrument above with an empty one.
    broken.make = [] { return std::unique_ptr<tb::Unit>(); };
    AudioComponentRegister(broken);
    FakeDesc latent = with_param(gain);
    latent.latency = 0.5;
    latent.tail = 100.0;
    // Reads as version 18.10.5, with each part in its own bit field.
    AudioComponentRegister(component("aufx", "late", "ZT: Tape Echo Plate", latent, 18u << 16 | 10u << 8 | 5u));
    FakeDesc params;
    params.params = parameter_cases();
    AudioComponentRegister(component("aufx", "prms", "ZT: Utility", params));
    // These two share type, subtype and manufacturer and differ only in name, so a host cannot
    // tell them apart by their codes.
    AudioComponentRegister(component("aufx", "dupl", "ZT: First", with_param(gain)));
    AudioComponentRegister(component("aufx", "dupl", "ZT: Second", with_param(gain)));
    auto unreadable = component("aufx", "unrd", "ZT: Hidden", with_param(gain));
    unreadable.description_readable = false;
    AudioComponentRegister(unreadable);
    AudioComponentRegister(component("aufx", "rvb2", "Fancy Delay", with_param(gain)));
    AudioComponentRegister(component("aumu", "dely", "Big Delay", with_param(level)));
  });
}

}  // namespace zadoziv::au_host::testing
