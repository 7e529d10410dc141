/*
 * Keeps the process-wide table of registered components and forwards calls on a unit to the object
 * behind it. AudioComponentRegister appends to a shared list under a mutex, and
 * AudioComponentFindNext walks that list under the same mutex. AudioComponentInstanceNew runs the
 * factory of the component found and hands the new unit to the caller, who owns it until
 * AudioComponentInstanceDispose. The calls on a unit check pointers, take no lock and return the
 * unit's own status, so threads sharing one unit need their own synchronization.
 */
#include "au-host/toolbox.hpp"

#include <deque>
#include <mutex>

namespace zadoziv::au_host::toolbox {

struct ComponentRecord {
  ComponentEntry entry;
};

namespace {

// The registered components, in registration order; records are never removed, so a
// component reference stays valid for the process life.
struct Components {
  // Guards the shape of the list. The description, name, version and factory of a record are read
  // without it, which holds as long as an entry is not changed after it is registered.
  std::mutex mutex;
  // A deque keeps its elements in place when one is appended; a vector would move them and leave
  // the component references already handed out dangling.
  std::deque<ComponentRecord> list;
};

// The object is allocated once, on first use, and not destroyed at exit, so component references
// still work while other static objects are being torn down.
Components& components() {
  static Components* const c = new Components();
  return *c;
}

// A zero code in `want` matches any code, and a zero mask ignores the flags. With mask 8 and flags
// 0, a component whose flags are 12 is refused, since 12 & 8 is 8 and not 0.
bool matches(const AudioComponentDescription& have, const AudioComponentDescription& want) {
  return (want.componentType == 0 || want.componentType == have.componentType) &&
         (want.componentSubType == 0 || want.componentSubType == have.componentSubType) &&
         (want.componentManufacturer == 0 || want.componentManufacturer == have.componentManufacturer) &&
         (have.componentFlags & want.componentFlagsMask) == (want.componentFlags & want.componentFlagsMask);
}

}  // namespace

AudioComponent AudioComponentRegister(ComponentEntry entry) {
  Components& c = components();
  std::lock_guard lock(c.mutex);
  c.list.push_back({std::move(entry)});
  return &c.list.back();
}

// Passing each result back in enumerates the matches in registration order. The lock is released
// between calls, but a component registered meanwhile goes to the end and is still reached.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc) {
  if (!inDesc) return nullptr;
  Components& c = components();
  std::lock_guard lock(c.mutex);
  auto it = c.list.begin();
  // The previous component is located by address, not by its description, so two identical entries
  // are both listed. A reference that is not in the list ends the search with null.
  if (inComponent) {
    while (it != c.list.end() && &*it != inComponent) ++it;
    if (it == c.list.end()) return nullptr;
    ++it;
  }
  for (; it != c.list.end(); ++it)
    if (matches(it->entry.description, *inDesc)) return &*it;
  return nullptr;
}

OSStatus AudioComponentGetDescription(AudioComponent inComponent, AudioComponentDescription* outDesc) {
  if (!inComponent || !outDesc || !inComponent->entry.description_readable) return kAudio_ParamError;
  *outDesc = inComponent->entry.description;
  return noErr;
}

OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName) {
  if (!inComponent || !outName || !inComponent->entry.name) return kAudio_ParamError;
  *outName = cf::CFStringCreateWithBytes(*inComponent->entry.name);
  return noErr;
}

OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion) {
  if (!inComponent || !outVersion) return kAudio_ParamError;
  *outVersion = inComponent->entry.version;
  return noErr;
}

// The factory runs without the registry lock, so it may itself search or register components. Once
// the arguments are accepted the output is nulled, so a failed creation leaves no stale instance
// behind.
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance) {
  if (!inComponent || !outInstance) return kAudio_ParamError;
  *outInstance = nullptr;
  if (!inComponent->entry.make) return kAudioUnitErr_CannotDoInCurrentContext;
  std::unique_ptr<Unit> unit = inComponent->entry.make();
  if (!unit) return kAudioUnitErr_CannotDoInCurrentContext;
  *outInstance = unit.release();
  return noErr;
}

// Destroys the unit through its virtual destructor. It does not call uninitialize first; a caller
// that needs that step makes it before disposing.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance) {
  if (!inInstance) return kAudio_ParamError;
  delete inInstance;
  return noErr;
}

OSStatus AudioUnitInitialize(AudioUnit inUnit) { return inUnit ? inUnit->initialize() : kAudio_ParamError; }
OSStatus AudioUnitUninitialize(AudioUnit inUnit) { return inUnit ? inUnit->uninitialize() : kAudio_ParamError; }
OSStatus AudioUnitReset(AudioUnit inUnit, AudioUnitScope inScope, AudioUnitElement inElement) {
  return inUnit ? inUnit->reset(inScope, inElement) : kAudio_ParamError;
}

// The two output pointers go to the unit unchecked, so an implementation must be ready for either
// to be null.
OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                                  AudioUnitElement inElement, UInt32* outDataSize, Boolean* outWritable) {
  if (!inUnit) return kAudio_ParamError;
  return inUnit->get_property_info(inID, inScope, inElement, outDataSize, outWritable);
}

OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize) {
  if (!inUnit || !outData || !ioDataSize) return kAudio_ParamError;
  return inUnit->get_property(inID, inScope, inElement, outData, ioDataSize);
}

// A null `inData` is passed on with its size; whether that is meaningful for a property is left to
// the unit.
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize) {
  if (!inUnit) return kAudio_ParamError;
  return inUnit->set_property(inID, inScope, inElement, inData, inDataSize);
}

OSStatus AudioUnitGetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue* outValue) {
  if (!inUnit || !outValue) return kAudio_ParamError;
  return inUnit->get_parameter(inID, inScope, inElement, outValue);
}

OSStatus AudioUnitSetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue inValue,
                               UInt32 inBufferOffsetInFrames) {
  if (!inUnit) return kAudio_ParamError;
  return inUnit->set_parameter(inID, inScope, inElement, inValue, inBufferOffsetInFrames);
}

// The buffer count is checked because mBuffers has a fixed 64 slots: 64 is accepted, 65 is refused
// before a unit can index past the array. `ioActionFlags` may be null and is passed on as it is.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         UInt32 inOutputBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData) {
  if (!inUnit || !inTimeStamp || !ioData || ioData->mNumberBuffers > kMaxBuffers) return kAudio_ParamError;
  return inUnit->render(ioActionFlags, *inTimeStamp, inOutputBusNumber, inNumberFrames, *ioData);
}

OSStatus MusicDeviceMIDIEvent(AudioUnit inUnit, UInt32 inStatus, UInt32 inData1, UInt32 inData2,
                              UInt32 inOffsetSampleFrame) {
  if (!inUnit) return kAudio_ParamError;
  return inUnit->midi_event(inStatus, inData1, inData2, inOffsetSampleFrame);
}

}  // namespace zadoziv::au_host::toolbox
