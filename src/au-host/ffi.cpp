/*
 * Finds Audio Units and runs one per Instance through the C interface in tb, turning failures into
 * empty results, nullopt or error strings. create makes the unit and gives it the host callbacks;
 * configure must then succeed before render, since it initializes the unit and sizes the sample
 * buffers. During a render the unit calls back into this code for input samples, tempo and
 * transport, which it reads from the InputState and HostTransport the Instance owns on the heap.
 * Saving state goes through a StateLink whose mutex keeps it apart from the unit's destruction.
 */
#include "au-host/ffi.hpp"

#include "base/utf8.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace zadoziv::au_host::ffi {

namespace {

constexpr std::size_t kMaxStringUnits = 4096;
// Four UTF-8 bytes for each of the 4096 units plus the terminator: 4 * 4096 + 1 = 16385.
constexpr std::size_t kMaxStringBytes = 16385;
// Non-interleaved means one mono buffer per channel, so the byte sizes in the stream format below
// describe a single channel.
constexpr tb::UInt32 kFloatFormatFlags =
    tb::kAudioFormatFlagIsFloat | tb::kAudioFormatFlagIsPacked | tb::kAudioFormatFlagIsNonInterleaved;

// The callbacks' output pointers may be null when the unit does not want a value; those are
// skipped.
template <class T>
void put(T* out, T value) {
  if (out) *out = value;
}

}  // namespace

// Walks the registry by passing the last component found back to the search. The zero fields in
// want match anything, so only the type filters, and kMaxComponents bounds the walk even if the
// search never ends. Components that cannot be described, report another type or need asynchronous
// instantiation are dropped; create refuses the last kind too.
std::vector<RawComponent> components(std::uint32_t type) {
  std::vector<RawComponent> out;
  const tb::AudioComponentDescription want{type, 0, 0, 0, 0};
  tb::AudioComponent c = nullptr;
  for (std::size_t i = 0; i < kMaxComponents; ++i) {
    c = tb::AudioComponentFindNext(c, &want);
    if (!c) break;
    tb::AudioComponentDescription d{};
    const tb::OSStatus described = tb::AudioComponentGetDescription(c, &d);
    cf::CFStringRef name = nullptr;
    std::string text;
    // A failed copy leaves the text empty but keeps the component in the list; the name is ours to
    // release once its text has been taken.
    if (tb::AudioComponentCopyName(c, &name) == tb::noErr) text = cf_string(name);
    if (name) cf::CFRelease(name);
    tb::UInt32 version = 0;
    if (tb::AudioComponentGetVersion(c, &version) != tb::noErr) version = 0;
    if (described != tb::noErr || d.componentType != type ||
        (d.componentFlags & tb::kAudioComponentFlag_RequiresAsyncInstantiation) != 0)
      continue;
    out.push_back({std::move(text), d.componentType, d.componentSubType, d.componentManufacturer, version});
  }
  return out;
}

// Copies the string out as UTF-8 and does not take over the reference, so callers still release s
// themselves. Null, an object of another type, an empty string and a failed conversion all give an
// empty result.
std::string cf_string(cf::CFStringRef s) {
  if (!s || cf::CFGetTypeID(s) != cf::kCFStringTypeID) return {};
  const cf::CFIndex length = std::max<cf::CFIndex>(cf::CFStringGetLength(s), 0);
  const cf::CFIndex most = cf::CFStringGetMaximumSizeForEncoding(
      std::min<cf::CFIndex>(length, kMaxStringUnits), cf::kCFStringEncodingUTF8);
  if (most <= 0) return {};
  std::string buffer(std::min<std::size_t>(static_cast<std::size_t>(most) + 1, kMaxStringBytes), '\0');
  if (!cf::CFStringGetCString(s, buffer.data(), static_cast<cf::CFIndex>(buffer.size()), cf::kCFStringEncodingUTF8))
    return {};
  // The buffer is sized for the worst case, so it is cut at the terminator before the text is
  // cleaned up.
  buffer.resize(std::strlen(buffer.c_str()));
  return utf8::lossy(buffer);
}

// Holds the mutex for the whole exchange with the unit, so detach cannot hand the unit over for
// disposal halfway through. Gives nothing once the unit is detached, when the unit refuses, or
// when the serialized list is empty or larger than kMaxStateBytes.
std::optional<std::vector<std::uint8_t>> StateLink::save_state() {
  std::lock_guard lock(mutex_);
  if (!unit_) return std::nullopt;
  cf::CFPropertyListRef list = nullptr;
  tb::UInt32 size = sizeof list;
  const tb::OSStatus st =
      tb::AudioUnitGetProperty(unit_, tb::kAudioUnitProperty_ClassInfo, tb::kAudioUnitScope_Global, 0, &list, &size);
  // The property hands over a reference that has to be released; after a failed call list is not
  // treated as one.
  const cf::Owned owned(st == tb::noErr ? list : nullptr);
  if (!owned) return std::nullopt;
  const cf::Owned data(cf::CFPropertyListCreateData(owned.get(), cf::kCFPropertyListBinaryFormat_v1_0));
  if (!data) return std::nullopt;
  const cf::CFIndex n = cf::CFDataGetLength(data.get());
  if (n < 1 || static_cast<std::size_t>(n) > kMaxStateBytes) return std::nullopt;
  const std::uint8_t* p = cf::CFDataGetBytePtr(data.get());
  return std::vector<std::uint8_t>(p, p + n);
}

// Waits for a running save_state, then takes the unit out of the link. Only the first caller gets
// it, and that caller becomes responsible for disposing of it; later calls get null.
tb::AudioUnit StateLink::detach() {
  std::lock_guard lock(mutex_);
  return std::exchange(unit_, nullptr);
}

// Called by the unit while render is running. It delivers at most kMaxFrames samples per buffer,
// either by lending the host's own buffer or by copying into the unit's.
tb::OSStatus input_callback(void* ref, tb::AudioUnitRenderActionFlags*, const tb::AudioTimeStamp*, tb::UInt32,
                            tb::UInt32 frames, tb::AudioBufferList* list) {
  if (!ref || !list) return tb::kAudio_ParamError;
  InputState& in = *static_cast<InputState*>(ref);
  const std::uint32_t m = std::min(frames, kMaxFrames);
  const std::uint32_t count = std::min(list->mNumberBuffers, tb::kMaxBuffers);
  for (std::uint32_t i = 0; i < count; ++i) {
    tb::AudioBuffer& b = list->mBuffers[i];
    // A unit asking for more buffers than there are channels gets the last channel repeated: with
    // one input channel, buffers 0 and 1 both read channel 0.
    std::vector<float>* src = in.buffers.empty() ? nullptr : &in.buffers[std::min<std::size_t>(i, in.buffers.size() - 1)];
    // Without memory from the unit, the host buffer is lent instead of copied. It must hold all m
    // samples; otherwise the pointer stays null.
    if (!b.mData) {
      if (src && src->size() >= m) {
        b.mData = src->data();
        b.mNumberChannels = 1;
        b.mDataByteSize = m * 4;
      }
      continue;
    }
    auto* dst = static_cast<float*>(b.mData);
    // The unit's buffer size also limits the copy: 512 frames requested with 1024 bytes of room
    // gives 256 samples. Samples past the frames of the current render are written as silence.
    const std::uint32_t n = std::min(m, b.mDataByteSize / 4);
    for (std::uint32_t k = 0; k < n; ++k) dst[k] = src && k < in.frames && k < src->size() ? (*src)[k] : 0.0f;
  }
  return tb::noErr;
}

tb::OSStatus beat_and_tempo(void* user, tb::Float64* beat, tb::Float64* tempo) {
  if (!user) return tb::kAudio_ParamError;
  const HostTransport& t = *static_cast<const HostTransport*>(user);
  put(beat, t.beats);
  put(tempo, t.tempo);
  return tb::noErr;
}

tb::OSStatus musical_time(void* user, tb::UInt32* to_next_beat, tb::Float32* numerator, tb::UInt32* denominator,
                          tb::Float64* downbeat) {
  if (!user) return tb::kAudio_ParamError;
  const HostTransport& t = *static_cast<const HostTransport*>(user);
  if (to_next_beat) {
    // Distance to the next whole beat in samples: at beat 3.25, tempo 120 and 48000 Hz, 0.75 * 60
    // * 48000 / 120 = 18000. Exactly on a beat it is 0. The tempo is held to at least 1 to avoid
    // dividing by zero, and the result is clamped because converting an out-of-range double to an
    // integer is undefined.
    const double samples = (std::ceil(t.beats) - t.beats) * 60.0 * t.sample_rate / std::max(t.tempo, 1.0);
    *to_next_beat = std::isfinite(samples)
                        ? static_cast<tb::UInt32>(std::clamp<double>(std::round(samples), 0.0, 4294967295.0))
                        : 0;
  }
  put(numerator, static_cast<tb::Float32>(t.numerator));
  put(denominator, t.denominator);
  put(downbeat, t.bar_start);
  return tb::noErr;
}

tb::OSStatus transport_state2(void* user, tb::Boolean* playing, tb::Boolean* recording, tb::Boolean* changed,
                              tb::Float64* sample, tb::Boolean* cycling, tb::Float64* cycle_start,
                              tb::Float64* cycle_end) {
  if (!user) return tb::kAudio_ParamError;
  HostTransport& t = *static_cast<HostTransport*>(user);
  // The type is spelled out because a bool value and a Boolean pointer would deduce two different
  // types for T.
  put<tb::Boolean>(playing, t.playing.load());
  put<tb::Boolean>(recording, t.recording);
  // Reading the change flag clears it in one atomic step, so each change is reported once. A
  // caller that passes null leaves the flag set for the next one.
  if (changed) *changed = t.changed.exchange(false);
  put(sample, static_cast<tb::Float64>(t.position));
  put<tb::Boolean>(cycling, false);
  put(cycle_start, 0.0);
  put(cycle_end, 0.0);
  return tb::noErr;
}

// The older form without a recording output. It shares the change flag with transport_state2, so
// whichever is asked first consumes the change.
tb::OSStatus transport_state(void* user, tb::Boolean* playing, tb::Boolean* changed, tb::Float64* sample,
                             tb::Boolean* cycling, tb::Float64* cycle_start, tb::Float64* cycle_end) {
  return transport_state2(user, playing, nullptr, changed, sample, cycling, cycle_start, cycle_end);
}

// The link is shared so that a holder may outlive the Instance; its save_state then finds no unit.
Instance::Instance(tb::AudioUnit unit, bool has_input)
    : link_(std::make_shared<StateLink>(unit)),
      unit_(unit),
      input_(std::make_unique<InputState>()),
      transport_(std::make_unique<HostTransport>()),
      has_input_(has_input) {}

// Detaching comes first, so no save is using the unit when it is uninitialized and disposed of. If
// someone else has already detached the unit, nothing is left to do here. The members the
// callbacks point to are destroyed only after this body, when the unit is gone.
Instance::~Instance() {
  const tb::AudioUnit u = link_->detach();
  if (!u) return;
  if (initialized_) tb::AudioUnitUninitialize(u);
  tb::AudioComponentInstanceDispose(u);
}

std::expected<std::unique_ptr<Instance>, std::string> Instance::create(std::uint32_t type, std::uint32_t subtype,
                                                                       std::uint32_t manufacturer, bool has_input) {
  const tb::AudioComponentDescription want{type, subtype, manufacturer, 0, 0};
  const tb::AudioComponent c = tb::AudioComponentFindNext(nullptr, &want);
  if (!c) return std::unexpected("component not registered");
  tb::AudioComponentDescription d{};
  if (tb::AudioComponentGetDescription(c, &d) == tb::noErr &&
      (d.componentFlags & tb::kAudioComponentFlag_RequiresAsyncInstantiation) != 0)
    return std::unexpected("requires asynchronous instantiation (not supported)");
  tb::AudioUnit unit = nullptr;
  const tb::OSStatus st = tb::AudioComponentInstanceNew(c, &unit);
  if (st != tb::noErr || !unit) {
    // A unit returned together with an error status is still disposed of.
    if (unit) tb::AudioComponentInstanceDispose(unit);
    return std::unexpected(fmt::format("AudioComponentInstanceNew failed ({})", st));
  }
  // From here the Instance owns the unit. The callbacks receive the address of the heap-allocated
  // transport, which stays the same for the Instance's lifetime.
  std::unique_ptr<Instance> in(new Instance(unit, has_input));
  const tb::HostCallbackInfo callbacks{in->transport_.get(), &beat_and_tempo, &musical_time, &transport_state,
                                       &transport_state2};
  // The result is not checked: a unit that does not take host callbacks can still be used.
  tb::AudioUnitSetProperty(unit, tb::kAudioUnitProperty_HostCallbacks, tb::kAudioUnitScope_Global, 0, &callbacks,
                           sizeof callbacks);
  return in;
}

// Returns the channel count the unit accepted, which may differ from the one asked for. May be
// called again to change the settings; after a failure the unit stays uninitialized and
// max_frames_ stays 0.
std::expected<std::uint32_t, std::string> Instance::configure(std::uint32_t max_frames, std::uint32_t channels,
                                                              double sample_rate) {
  // Stream formats and the slice size can be changed only while a unit is uninitialized.
  if (initialized_) {
    tb::AudioUnitUninitialize(unit_);
    initialized_ = false;
  }
  max_frames_ = 0;
  const std::uint32_t frames = std::clamp<std::uint32_t>(max_frames, 1, kMaxFrames);
  tb::AudioUnitSetProperty(unit_, tb::kAudioUnitProperty_MaximumFramesPerSlice, tb::kAudioUnitScope_Global, 0,
                           &frames, sizeof frames);
  if (has_input_) {
    const tb::AURenderCallbackStruct cb{&input_callback, input_.get()};
    const tb::OSStatus st =
        tb::AudioUnitSetProperty(unit_, tb::kAudioUnitProperty_SetRenderCallback, tb::kAudioUnitScope_Input, 0, &cb,
                                 sizeof cb);
    if (st != tb::noErr) return std::unexpected(fmt::format("cannot set the input callback ({})", st));
  }
  const std::uint32_t wanted = std::clamp<std::uint32_t>(channels, 1, kMaxUnitChannels);
  // The wanted count first, then stereo, then mono, without repeats: 6 gives 6, 2, 1; 2 gives 2,
  // 1; 1 gives 1, 2.
  std::uint32_t tries[3] = {wanted, 0, 0};
  std::size_t n_tries = 1;
  if (wanted != 2) tries[n_tries++] = 2;
  if (wanted != 1) tries[n_tries++] = 1;
  tb::OSStatus last = tb::noErr;
  std::uint32_t accepted = 0;
  for (std::size_t i = 0; i < n_tries && accepted == 0; ++i) {
    const std::uint32_t c = tries[i];
    // Linear PCM with one 4-byte, 32-bit float per frame and packet; c sets the number of
    // channels, not the frame size.
    const tb::AudioStreamBasicDescription format{sample_rate, tb::kAudioFormatLinearPCM, kFloatFormatFlags, 4, 1, 4, c,
                                                 32, 0};
    const tb::OSStatus out = tb::AudioUnitSetProperty(unit_, tb::kAudioUnitProperty_StreamFormat,
                                                      tb::kAudioUnitScope_Output, 0, &format, sizeof format);
    const tb::OSStatus in = has_input_ ? tb::AudioUnitSetProperty(unit_, tb::kAudioUnitProperty_StreamFormat,
                                                                  tb::kAudioUnitScope_Input, 0, &format, sizeof format)
                                       : tb::noErr;
    tb::OSStatus st = out != tb::noErr ? out : in;
    // Initialization is part of the attempt, because a unit may take a format on each side and
    // reject the combination only here. The next count is then tried, and the error reports the
    // last failure.
    if (st == tb::noErr) st = tb::AudioUnitInitialize(unit_);
    if (st == tb::noErr) accepted = c;
    else last = st;
  }
  if (accepted == 0)
    return std::unexpected(fmt::format("the unit accepts no 1/2/{}-channel float format ({})", wanted, last));
  initialized_ = true;
  channels_ = accepted;
  sample_rate_ = sample_rate;
  transport_->sample_rate = sample_rate;
  // Buffers are allocated only now that the channel count is settled, each with the same frame
  // limit the unit was told.
  outputs_.assign(accepted, std::vector<float>(frames, 0.0f));
  if (has_input_) input_->buffers.assign(accepted, std::vector<float>(frames, 0.0f));
  else input_->buffers.clear();
  input_->frames = 0;
  max_frames_ = frames;
  return accepted;
}

// Accepts only a property list whose top object is a dictionary, the form ClassInfo takes. Returns
// true only if the unit accepted it.
bool Instance::load_state(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxStateBytes) return false;
  const cf::Owned data(cf::CFDataCreate(bytes.data(), static_cast<cf::CFIndex>(bytes.size())));
  const cf::Owned list(cf::CFPropertyListCreateWithData(data.get(), cf::kCFPropertyListImmutable));
  if (cf::CFGetTypeID(list.get()) != cf::kCFDictionaryTypeID) return false;
  const cf::CFDictionaryRef dict = list.get();
  // The property value is the reference itself, so the address and size of the pointer are passed.
  return tb::AudioUnitSetProperty(unit_, tb::kAudioUnitProperty_ClassInfo, tb::kAudioUnitScope_Global, 0, &dict,
                                  sizeof dict) == tb::noErr;
}

// Asks for the size of the id list, then the ids, then the details of each. A parameter whose
// details cannot be read is skipped, so positions in the result may not match the unit's own list.
std::vector<RawParam> Instance::params() const {
  tb::UInt32 size = 0;
  tb::Boolean writable = 0;
  if (tb::AudioUnitGetPropertyInfo(unit_, tb::kAudioUnitProperty_ParameterList, tb::kAudioUnitScope_Global, 0, &size,
                                   &writable) != tb::noErr ||
      size == 0)
    return {};
  std::vector<tb::AudioUnitParameterID> ids(std::min<std::size_t>(size / 4, kMaxParams));
  if (ids.empty()) return {};
  auto got = static_cast<tb::UInt32>(ids.size() * 4);
  if (tb::AudioUnitGetProperty(unit_, tb::kAudioUnitProperty_ParameterList, tb::kAudioUnitScope_Global, 0, ids.data(),
                               &got) != tb::noErr)
    return {};
  // The unit may return fewer ids than it announced; got counts bytes, so 40 means 10 ids.
  ids.resize(std::min<std::size_t>(got / 4, ids.size()));

  std::vector<RawParam> out;
  for (const tb::AudioUnitParameterID id : ids) {
    tb::AudioUnitParameterInfo info{};
    tb::UInt32 info_size = sizeof info;
    if (tb::AudioUnitGetProperty(unit_, tb::kAudioUnitProperty_ParameterInfo, tb::kAudioUnitScope_Global, id, &info,
                                 &info_size) != tb::noErr)
      continue;
    RawParam p;
    const bool has_cf_name = (info.flags & tb::kAudioUnitParameterFlag_HasCFNameString) != 0;
    const bool custom = info.unit == tb::kAudioUnitParameterUnit_CustomUnit;
    if (has_cf_name) p.name = cf_string(info.cfNameString);
    // Falls back to the fixed-size name array, which need not be terminated when full.
    if (p.name.empty()) p.name = utf8::lossy({info.name, strnlen(info.name, sizeof info.name)});
    if (custom) p.unit_name = cf_string(info.unitName);
    // The flag passes ownership of these strings to the host, so they are released, but only after
    // their text has been copied above.
    if ((info.flags & tb::kAudioUnitParameterFlag_CFNameRelease) != 0) {
      if (has_cf_name && info.cfNameString) cf::CFRelease(info.cfNameString);
      if (custom && info.unitName) cf::CFRelease(info.unitName);
    }
    if (info.unit == tb::kAudioUnitParameterUnit_Indexed) {
      cf::CFArrayRef strings = nullptr;
      tb::UInt32 s = sizeof strings;
      if (tb::AudioUnitGetProperty(unit_, tb::kAudioUnitProperty_ParameterValueStrings, tb::kAudioUnitScope_Global,
                                   id, &strings, &s) == tb::noErr &&
          strings) {
        // A negative count is raised to 0 before the cast, which would otherwise turn it into a
        // huge number.
        const auto count = static_cast<std::size_t>(std::max<cf::CFIndex>(cf::CFArrayGetCount(strings), 0));
        for (std::size_t i = 0; i < std::min(count, kMaxValueStrings); ++i)
          p.value_strings.push_back(cf_string(cf::CFArrayGetValueAtIndex(strings, static_cast<cf::CFIndex>(i))));
        cf::CFRelease(strings);
      }
    }
    p.id = id;
    p.unit = info.unit;
    p.min = info.minValue;
    p.max = info.maxValue;
    p.default_value = info.defaultValue;
    p.flags = info.flags;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<double> Instance::seconds_property(tb::AudioUnitPropertyID id) const {
  tb::Float64 v = 0;
  tb::UInt32 size = sizeof v;
  if (tb::AudioUnitGetProperty(unit_, id, tb::kAudioUnitScope_Global, 0, &v, &size) != tb::noErr) return std::nullopt;
  return v;
}

std::optional<float> Instance::parameter(std::uint32_t id) const {
  tb::AudioUnitParameterValue v = 0;
  if (tb::AudioUnitGetParameter(unit_, id, tb::kAudioUnitScope_Global, 0, &v) != tb::noErr) return std::nullopt;
  return v;
}

void Instance::set_parameter(std::uint32_t id, float value) {
  tb::AudioUnitSetParameter(unit_, id, tb::kAudioUnitScope_Global, 0, value, 0);
}

// The offset is in sample frames from the start of the next rendered block.
void Instance::send_midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t offset) {
  tb::MusicDeviceMIDIEvent(unit_, status, data1, data2, offset);
}

void Instance::reset() { tb::AudioUnitReset(unit_, tb::kAudioUnitScope_Global, 0); }

// Renders one block into outputs_ and returns the unit's status. Needs a successful configure,
// with frames no larger than the limit set there.
tb::OSStatus Instance::render(std::uint32_t frames) {
  // Set before the render call, because the unit pulls its input through input_callback from
  // inside it.
  input_->frames = frames;
  // The list is filled again for every block, since a unit may replace the data pointers or sizes
  // while rendering.
  buffer_list_.mNumberBuffers = static_cast<tb::UInt32>(std::min(outputs_.size(), kMaxOutputBuffers));
  for (std::size_t k = 0; k < buffer_list_.mNumberBuffers; ++k)
    buffer_list_.mBuffers[k] = {1, frames * 4, outputs_[k].data()};
  tb::AudioUnitRenderActionFlags flags = 0;
  tb::AudioTimeStamp time{};
  time.mSampleTime = sample_time_;
  time.mFlags = tb::kAudioTimeStampSampleTimeValid;
  const tb::OSStatus st = tb::AudioUnitRender(unit_, &flags, &time, 0, frames, &buffer_list_);
  // Time advances even when the unit reports an error, so the next block does not repeat a
  // timestamp.
  sample_time_ += frames;
  return st;
}

}  // namespace zadoziv::au_host::ffi
