#pragma once
// Our AudioToolbox layer: the Audio Unit calls, structures, property ids, flags and
// constants the Audio Unit host uses, and the component registry they search.
//
// On this platform the system has no Audio Units: the registry starts empty, so a scan
// lists nothing and every "au:" identifier names no unit. Units made in this process
// (the test units) register themselves with AudioComponentRegister and are then found,
// described, created and driven through the same calls as any unit would be. A unit is
// an object implementing `Unit`; the calls check their arguments and pass them on.

#include "au-host/cf.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zadoziv::au_host::toolbox {

using OSStatus = std::int32_t;
using OSType = std::uint32_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
using Float32 = float;
using Float64 = double;
using Boolean = unsigned char;
using cf::CFStringRef;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;

// Components.
struct AudioComponentDescription {
  OSType componentType = 0;
  OSType componentSubType = 0;
  OSType componentManufacturer = 0;
  UInt32 componentFlags = 0;
  UInt32 componentFlagsMask = 0;
};
inline constexpr UInt32 kAudioComponentFlag_RequiresAsyncInstantiation = 8;

class Unit;
struct ComponentRecord;
using AudioComponent = const ComponentRecord*;
using AudioComponentInstance = Unit*;
using AudioUnit = AudioComponentInstance;

// Properties.
using AudioUnitPropertyID = UInt32;
using AudioUnitScope = UInt32;
using AudioUnitElement = UInt32;
inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

inline constexpr AudioUnitPropertyID kAudioUnitProperty_ClassInfo = 0;             // CFDictionaryRef
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterList = 3;         // AudioUnitParameterID[]
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterInfo = 4;         // AudioUnitParameterInfo
inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;          // AudioStreamBasicDescription
inline constexpr AudioUnitPropertyID kAudioUnitProperty_Latency = 12;              // Float64 seconds
inline constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14;  // UInt32
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterValueStrings = 16;  // CFArrayRef, owned by the caller
inline constexpr AudioUnitPropertyID kAudioUnitProperty_TailTime = 20;             // Float64 seconds
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;    // AURenderCallbackStruct
inline constexpr AudioUnitPropertyID kAudioUnitProperty_HostCallbacks = 27;        // HostCallbackInfo

// Stream formats.
struct AudioStreamBasicDescription {
  Float64 mSampleRate = 0;
  UInt32 mFormatID = 0;
  UInt32 mFormatFlags = 0;
  UInt32 mBytesPerPacket = 0;
  UInt32 mFramesPerPacket = 0;
  UInt32 mBytesPerFrame = 0;
  UInt32 mChannelsPerFrame = 0;
  UInt32 mBitsPerChannel = 0;
  UInt32 mReserved = 0;
};
inline constexpr UInt32 kAudioFormatLinearPCM = 0x6C70636D;  // "lpcm"
inline constexpr UInt32 kAudioFormatFlagIsFloat = 1;
inline constexpr UInt32 kAudioFormatFlagIsPacked = 8;
inline constexpr UInt32 kAudioFormatFlagIsNonInterleaved = 32;

// Buffers and rendering. A list has room for kMaxBuffers buffers; mNumberBuffers says
// how many are used.
struct AudioBuffer {
  UInt32 mNumberChannels = 0;
  UInt32 mDataByteSize = 0;
  void* mData = nullptr;
};
inline constexpr UInt32 kMaxBuffers = 64;
struct AudioBufferList {
  UInt32 mNumberBuffers = 0;
  AudioBuffer mBuffers[kMaxBuffers];
};

struct AudioTimeStamp {
  Float64 mSampleTime = 0;
  UInt64 mHostTime = 0;
  Float64 mRateScalar = 0;
  UInt64 mWordClockTime = 0;
  UInt32 mFlags = 0;
  UInt32 mReserved = 0;
};
inline constexpr UInt32 kAudioTimeStampSampleTimeValid = 1;

using AudioUnitRenderActionFlags = UInt32;
using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                      AudioBufferList* ioData);
struct AURenderCallbackStruct {
  AURenderCallback inputProc = nullptr;
  void* inputProcRefCon = nullptr;
};

// Host callbacks: what a unit may ask of the host's transport.
using HostCallback_GetBeatAndTempo = OSStatus (*)(void* inHostUserData, Float64* outCurrentBeat,
                                                  Float64* outCurrentTempo);
using HostCallback_GetMusicalTimeLocation = OSStatus (*)(void* inHostUserData, UInt32* outDeltaSampleOffsetToNextBeat,
                                                         Float32* outTimeSig_Numerator,
                                                         UInt32* outTimeSig_Denominator,
                                                         Float64* outCurrentMeasureDownBeat);
using HostCallback_GetTransportState = OSStatus (*)(void* inHostUserData, Boolean* outIsPlaying,
                                                    Boolean* outTransportStateChanged,
                                                    Float64* outCurrentSampleInTimeLine, Boolean* outIsCycling,
                                                    Float64* outCycleStartBeat, Float64* outCycleEndBeat);
using HostCallback_GetTransportState2 = OSStatus (*)(void* inHostUserData, Boolean* outIsPlaying,
                                                     Boolean* outIsRecording, Boolean* outTransportStateChanged,
                                                     Float64* outCurrentSampleInTimeLine, Boolean* outIsCycling,
                                                     Float64* outCycleStartBeat, Float64* outCycleEndBeat);
struct HostCallbackInfo {
  void* hostUserData = nullptr;
  HostCallback_GetBeatAndTempo beatAndTempoProc = nullptr;
  HostCallback_GetMusicalTimeLocation musicalTimeLocationProc = nullptr;
  HostCallback_GetTransportState transportStateProc = nullptr;
  HostCallback_GetTransportState2 transportStateProc2 = nullptr;
};

// Parameters.
using AudioUnitParameterID = UInt32;
using AudioUnitParameterValue = Float32;
using AudioUnitParameterUnit = UInt32;
using AudioUnitParameterOptions = UInt32;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Generic = 0;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Indexed = 1;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Boolean = 2;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Percent = 3;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Seconds = 4;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Hertz = 8;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Cents = 9;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_RelativeSemiTones = 10;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Decibels = 13;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Meters = 19;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_AbsoluteCents = 20;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Milliseconds = 24;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_Ratio = 25;
inline constexpr AudioUnitParameterUnit kAudioUnitParameterUnit_CustomUnit = 26;

inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_CFNameRelease = 1u << 4;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_MeterReadOnly = 1u << 15;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_HasCFNameString = 1u << 27;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsReadable = 1u << 30;
inline constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsWritable = 1u << 31;

struct AudioUnitParameterInfo {
  char name[52] = {};
  CFStringRef unitName = nullptr;
  UInt32 clumpID = 0;
  CFStringRef cfNameString = nullptr;
  AudioUnitParameterUnit unit = 0;
  AudioUnitParameterValue minValue = 0;
  AudioUnitParameterValue maxValue = 0;
  AudioUnitParameterValue defaultValue = 0;
  AudioUnitParameterOptions flags = 0;
};

// An Audio Unit as this layer drives it. Every operation has a refusing default.
class Unit {
 public:
  virtual ~Unit() = default;
  virtual OSStatus initialize() { return noErr; }
  virtual OSStatus uninitialize() { return noErr; }
  virtual OSStatus reset(AudioUnitScope, AudioUnitElement) { return noErr; }
  virtual OSStatus get_property_info(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32* /*size*/,
                                     Boolean* /*writable*/) {
    return kAudioUnitErr_InvalidProperty;
  }
  virtual OSStatus get_property(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void* /*data*/,
                                UInt32* /*size*/) {
    return kAudioUnitErr_InvalidProperty;
  }
  virtual OSStatus set_property(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void* /*data*/,
                                UInt32 /*size*/) {
    return kAudioUnitErr_InvalidProperty;
  }
  virtual OSStatus get_parameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue*) {
    return kAudioUnitErr_InvalidParameter;
  }
  virtual OSStatus set_parameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue,
                                 UInt32 /*buffer_offset*/) {
    return kAudioUnitErr_InvalidParameter;
  }
  virtual OSStatus render(AudioUnitRenderActionFlags*, const AudioTimeStamp&, UInt32 /*bus*/, UInt32 /*frames*/,
                          AudioBufferList&) {
    return kAudioUnitErr_Uninitialized;
  }
  virtual OSStatus midi_event(UInt32 /*status*/, UInt32 /*data1*/, UInt32 /*data2*/, UInt32 /*offset*/) {
    return kAudioUnitErr_InvalidProperty;
  }
};

// A component as it is registered: its description (with its flags), its name (none:
// the name cannot be read), its version, and how to make an instance (none, or a
// factory returning null: instantiation fails).
struct ComponentEntry {
  AudioComponentDescription description;
  std::optional<std::string> name;
  UInt32 version = 0;
  std::function<std::unique_ptr<Unit>()> make;
  bool description_readable = true;
};

// Adds a component to the registry for the rest of the process and returns it.
AudioComponent AudioComponentRegister(ComponentEntry entry);

// The next registered component after `inComponent` (null: from the first) whose type,
// subtype and manufacturer equal the description's non-zero codes and whose flags agree
// with the description's under its mask; null at the end.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc);
OSStatus AudioComponentGetDescription(AudioComponent inComponent, AudioComponentDescription* outDesc);
// The name as a new string the caller releases.
OSStatus AudioComponentCopyName(AudioComponent inComponent, CFStringRef* outName);
OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion);
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance);
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);

OSStatus AudioUnitInitialize(AudioUnit inUnit);
OSStatus AudioUnitUninitialize(AudioUnit inUnit);
OSStatus AudioUnitReset(AudioUnit inUnit, AudioUnitScope inScope, AudioUnitElement inElement);
OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                                  AudioUnitElement inElement, UInt32* outDataSize, Boolean* outWritable);
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize);
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize);
OSStatus AudioUnitGetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue* outValue);
OSStatus AudioUnitSetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue inValue, UInt32 inBufferOffsetInFrames);
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         UInt32 inOutputBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData);
OSStatus MusicDeviceMIDIEvent(AudioUnit inUnit, UInt32 inStatus, UInt32 inData1, UInt32 inData2,
                              UInt32 inOffsetSampleFrame);

}  // namespace zadoziv::au_host::toolbox
