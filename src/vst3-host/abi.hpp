/*
 * Fixes at compile time the binary contract through which a host and separately built VST 3
 * modules call each other. A module's factory creates objects by class and interface identifier;
 * the component and its audio processor exchange blocks through ProcessData, while the edit
 * controller supplies parameters and the editor view. Calls also run the other way, since the host
 * implements streams, parameter queues, event lists, the component handler, the frame and the run
 * loop for the plug-in to use. Nothing here holds state, and a changed field, slot or constant
 * alters what both sides read from the same memory.
 */
#pragma once
// Our declarations of the VST 3 binary interface on x86-64 Linux: the basic types,
// result codes, interface identifiers, the records the host and the plug-ins exchange,
// the interfaces as abstract classes and the constants the host uses.
//
// An interface is a class with pure virtual functions only and no destructor slot, so
// that an object pointer points at one method-table pointer whose slots follow the
// declaration order, inherited slots first: the layout every VST 3 module expects.
// A host object answering several interfaces inherits each of them and so carries one
// table pointer per interface. The records keep the plain LP64 layout; the checks at
// the end of this file pin every size, offset and identifier byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zadoziv::vst3_host::abi {

using tresult = std::int32_t;
using TBool = std::uint8_t;
using char8 = char;
using char16 = char16_t;
using TUID = char[16];
using String128 = char16[128];
using ParamID = std::uint32_t;
using ParamValue = double;
using SpeakerArrangement = std::uint64_t;
using Sample32 = float;

// Result codes.
inline constexpr tresult kNoInterface = -1;
// Success is zero, so a result must be compared with a code and not tested as a boolean.
// kResultTrue is the same value, which lets yes-or-no queries and plain calls share one return
// type.
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
// A plain "no" is nonzero just like the error codes after it, so a test for kResultOk treats
// refusal and failure alike.
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;

// A 16-byte identifier: four 32-bit words, each most significant byte first.
struct Uid {
  // Value-initialised, so a default Uid is sixteen zero bytes.
  std::array<unsigned char, 16> bytes{};
  // Gives the form the interface methods take for identifiers. The result is sixteen raw bytes
  // without a terminator and may contain zeros, so string functions must not be used on it.
  const char* data() const { return reinterpret_cast<const char*>(bytes.data()); }
  constexpr bool operator==(const Uid&) const = default;
};

// Shifts the bytes out instead of copying the words, which makes the stored order independent of
// the machine's byte order. For 0x22888DDB the shifts by 24, 16, 8 and 0 store 22, 88, 8D, DB; a
// plain memory copy on x86-64 would store them reversed.
constexpr Uid make_uid(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  Uid u;
  const std::uint32_t w[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) u.bytes[static_cast<std::size_t>(i * 4 + k)] = static_cast<unsigned char>(w[i] >> (24 - 8 * k));
  return u;
}

// The 32 upper-case hexadecimal digits of an identifier, bytes in order.
constexpr std::array<char, 32> hex_digits(const Uid& u) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 32> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    // The high half of the byte goes first, so 0x8D becomes '8' then 'D'. The 32 characters have
    // no terminator, and a reader must carry the length along.
    out[2 * i] = kDigits[u.bytes[i] >> 4];
    out[2 * i + 1] = kDigits[u.bytes[i] & 15];
  }
  return out;
}

// These values are how two binaries recognise an interface, so one wrong digit makes a query miss
// without any type error. Each constant is repeated as a digit string in the checks below, and a
// change to one without the other stops the build.
inline constexpr Uid kFUnknownIid = make_uid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid kIPluginBaseIid = make_uid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid kIPluginFactoryIid = make_uid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid kIPluginFactory2Iid = make_uid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Uid kIPluginFactory3Iid = make_uid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr Uid kIBStreamIid = make_uid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Uid kIComponentIid = make_uid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid kIAudioProcessorIid = make_uid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid kIEditControllerIid = make_uid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid kIComponentHandlerIid = make_uid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Uid kIMidiMappingIid = make_uid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
inline constexpr Uid kIConnectionPointIid = make_uid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Uid kIMessageIid = make_uid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
inline constexpr Uid kIHostApplicationIid = make_uid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr Uid kIParamValueQueueIid = make_uid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr Uid kIParameterChangesIid = make_uid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr Uid kIEventListIid = make_uid(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
inline constexpr Uid kIPlugViewIid = make_uid(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr Uid kIPlugFrameIid = make_uid(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr Uid kIRunLoopIid = make_uid(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
inline constexpr Uid kIEventHandlerIid = make_uid(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr Uid kITimerHandlerIid = make_uid(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

// ---- Records ------------------------------------------------------------------------

struct PFactoryInfo {
  // The text fields in these records are fixed arrays inside the record, not pointers. The layout
  // does not enforce a terminator, so readers should bound the length by the array size and
  // writers should leave room for the zero.
  char8 vendor[64];
  char8 url[256];
  char8 email[128];
  std::int32_t flags;
};

// Made of byte arrays and one 32-bit integer, so there is no padding: 16 + 4 + 32 + 64 = 116
// bytes.
struct PClassInfo {
  // Raw identifier bytes, in the form createInstance takes as its cid argument.
  TUID cid;
  std::int32_t cardinality;
  char8 category[32];
  char8 name[64];
};

// Begins with the same four fields as PClassInfo, at the same offsets, and adds the rest from byte
// 116. The two are still separate types filled by separate factory methods, and a 116-byte buffer
// is too small for this one.
struct PClassInfo2 {
  TUID cid;
  std::int32_t cardinality;
  char8 category[32];
  char8 name[64];
  std::uint32_t classFlags;
  char8 subCategories[128];
  char8 vendor[64];
  char8 version[64];
  char8 sdkVersion[64];
};

struct BusInfo {
  std::int32_t mediaType;
  std::int32_t direction;
  std::int32_t channelCount;
  // 128 UTF-16 units take 256 bytes, which puts busType at 12 + 256 = 268.
  String128 name;
  std::int32_t busType;
  std::uint32_t flags;
};

// The three integers end at byte 12 and the double needs 8-byte alignment, so four bytes of
// padding precede sampleRate at 16.
struct ProcessSetup {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t maxSamplesPerBlock;
  double sampleRate;
};

// Describes one bus. The channel pointers lead to numChannels separate sample arrays, not to one
// interleaved block.
struct AudioBusBuffers {
  std::int32_t numChannels;
  // One bit per channel, with channel 0 in the lowest bit.
  std::uint64_t silenceFlags;
  // Both members share the same eight bytes, and nothing in this record says which is meant. The
  // symbolicSampleSize of the enclosing ProcessData decides: kSample32 selects the float pointers,
  // kSample64 the double pointers.
  union {
    Sample32** channelBuffers32;
    double** channelBuffers64;
  };
};

// Four bytes in total, which lets it sit in ProcessContext between two 32-bit fields without
// padding.
struct Chord {
  std::uint8_t keyNote;
  std::uint8_t rootNote;
  std::int16_t chordMask;
};

struct FrameRate {
  std::uint32_t framesPerSecond;
  std::uint32_t flags;
};

struct ProcessContext {
  // The bit set that tells which of the later fields carry meaning, using the kPlaying to
  // kChordValid constants. A field whose validity bit is clear must not be relied on, even if it
  // holds a plausible number.
  std::uint32_t state;
  double sampleRate;
  std::int64_t projectTimeSamples;
  std::int64_t systemTime;
  std::int64_t continousTimeSamples;
  double projectTimeMusic;
  double barPositionMusic;
  double cycleStartMusic;
  double cycleEndMusic;
  double tempo;
  std::int32_t timeSigNumerator;
  std::int32_t timeSigDenominator;
  Chord chord;
  std::int32_t smpteOffsetSubframes;
  FrameRate frameRate;
  // Ends at byte 108; the 8-byte alignment of the doubles rounds the record up to 112.
  std::int32_t samplesToNextClock;
};

// Note that tuning comes before velocity here, whereas NoteOffEvent has velocity at byte 4 and
// tuning at the end. Reading one through the other swaps values without a compile error.
struct NoteOnEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float tuning;
  float velocity;
  std::int32_t length;
  std::int32_t noteId;
};

// Four bytes shorter than a note-on, since it has no length field; noteId therefore sits at byte 8
// instead of 16.
struct NoteOffEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float velocity;
  std::int32_t noteId;
  float tuning;
};

struct PolyPressureEvent {
  std::int16_t channel;
  std::int16_t pitch;
  float pressure;
  std::int32_t noteId;
};

// A tagged union: type says which body is valid, so it must be checked before a body is read and
// set whenever one is written.
struct Event {
  std::int32_t busIndex;
  std::int32_t sampleOffset;
  double ppqPosition;
  std::uint16_t flags;
  std::uint16_t type;
  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    PolyPressureEvent polyPressure;
    // Also raises the union's alignment to 8, which moves the bodies from byte 20 to byte 24 and
    // makes the record 48 bytes. With only the three named bodies it would be 20 + 20 = 40 bytes,
    // and an array of events would be walked with the wrong stride.
    std::uint64_t body_[3];  // the largest body of the published union is 24 bytes
  };
};

// Declared ahead because ProcessData only holds pointers to them; their definitions follow with
// the other interfaces.
class IParameterChanges;
class IEventList;

// Everything one process call works on. The five integers end at byte 20, four bytes of padding
// follow, and the seven pointers fill bytes 24 to 80. It carries pointers only, so the buffers,
// lists and context must stay alive for the whole call.
struct ProcessData {
  std::int32_t processMode;
  std::int32_t symbolicSampleSize;
  std::int32_t numSamples;
  std::int32_t numInputs;
  std::int32_t numOutputs;
  // Points to numInputs consecutive records, as outputs does to numOutputs.
  AudioBusBuffers* inputs;
  AudioBusBuffers* outputs;
  IParameterChanges* inputParameterChanges;
  IParameterChanges* outputParameterChanges;
  IEventList* inputEvents;
  IEventList* outputEvents;
  ProcessContext* processContext;
};

// Four bytes of id and three 256-byte strings reach byte 772; stepCount then ends at 776, a
// multiple of 8, so the double needs no padding.
struct ParameterInfo {
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  // Zero stands for a continuous parameter; otherwise it is the number of steps, one less than the
  // number of distinct values, so a switch has 1.
  std::int32_t stepCount;
  ParamValue defaultNormalizedValue;
  std::int32_t unitId;
  std::int32_t flags;
};

// Holds edges and not a size: the width is right - left and the height is bottom - top, so the
// origin need not be zero.
struct ViewRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

// ---- Interfaces ---------------------------------------------------------------------

class FUnknown {
 public:
  // Takes sixteen identifier bytes, which an implementation can compare with is(). On success the
  // caller receives a reference of its own through obj and must release it.
  virtual tresult queryInterface(const char* iid, void** obj) = 0;
  // Lifetime is shared across the module boundary by this count. An object must be given up
  // through release() and not deleted by the other side, whose allocator may differ; the classes
  // have no virtual destructor for that reason either.
  virtual std::uint32_t addRef() = 0;
  virtual std::uint32_t release() = 0;
};

class IPluginBase : public FUnknown {
 public:
  // The first call on a new component or controller, passing the host's context object; terminate
  // is its counterpart before the last release.
  virtual tresult initialize(FUnknown* context) = 0;
  virtual tresult terminate() = 0;
};

class IPluginFactory : public FUnknown {
 public:
  virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
  virtual std::int32_t countClasses() = 0;
  virtual tresult getClassInfo(std::int32_t index, PClassInfo* info) = 0;
  // Needs both identifiers: cid picks the class, iid the interface returned through obj. The new
  // object arrives with a reference that the caller owns.
  virtual tresult createInstance(const char* cid, const char* iid, void** obj) = 0;
};

// Extends the first factory by a single slot at index 7, after three from FUnknown and four from
// IPluginFactory. A pointer to it therefore also works as an IPluginFactory, but the reverse needs
// a successful queryInterface, since an older factory's table ends before that slot.
class IPluginFactory2 : public IPluginFactory {
 public:
  virtual tresult getClassInfo2(std::int32_t index, PClassInfo2* info) = 0;
};

class IBStream : public FUnknown {
 public:
  // The transferred count comes back separately from the result code, so a short read can be
  // recognised by comparing num_read with num_bytes.
  virtual tresult read(void* buffer, std::int32_t num_bytes, std::int32_t* num_read) = 0;
  virtual tresult write(void* buffer, std::int32_t num_bytes, std::int32_t* num_written) = 0;
  // The mode is one of kIBSeekSet, kIBSeekCur or kIBSeekEnd, and pos is relative to the origin it
  // names.
  virtual tresult seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) = 0;
  virtual tresult tell(std::int64_t* pos) = 0;
};

class IComponent : public IPluginBase {
 public:
  // Writes sixteen raw bytes into cid, so the caller must supply at least that much room. The
  // result is the class to pass to the factory when the controller is a separate object.
  virtual tresult getControllerClassId(char* cid) = 0;
  virtual tresult setIoMode(std::int32_t mode) = 0;
  // Here type is kAudio or kEvent and dir is kInput or kOutput. All are plain integers, so swapped
  // arguments compile without complaint.
  virtual std::int32_t getBusCount(std::int32_t type, std::int32_t dir) = 0;
  virtual tresult getBusInfo(std::int32_t type, std::int32_t dir, std::int32_t index, BusInfo* bus) = 0;
  // The routing records are left as untyped pointers, but the slot must stay: removing it would
  // shift activateBus and every later method of this class by one.
  virtual tresult getRoutingInfo(void* in_info, void* out_info) = 0;
  virtual tresult activateBus(std::int32_t type, std::int32_t dir, std::int32_t index, TBool state) = 0;
  virtual tresult setActive(TBool state) = 0;
  // Reads the state from the stream's current position, so a stream that has just been written
  // must be moved back to its start first.
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
};

class IAudioProcessor : public FUnknown {
 public:
  // The two arrays hold num_ins and num_outs entries, one speaker bit mask per bus, not per
  // channel. Stereo is the single entry 3.
  virtual tresult setBusArrangements(SpeakerArrangement* inputs, std::int32_t num_ins, SpeakerArrangement* outputs,
                                     std::int32_t num_outs) = 0;
  virtual tresult getBusArrangement(std::int32_t dir, std::int32_t index, SpeakerArrangement* arr) = 0;
  virtual tresult canProcessSampleSize(std::int32_t symbolic_sample_size) = 0;
  virtual std::uint32_t getLatencySamples() = 0;
  // Announces sample rate, sample size and largest block before processing starts; a later
  // numSamples must not exceed maxSamplesPerBlock.
  virtual tresult setupProcessing(ProcessSetup* setup) = 0;
  virtual tresult setProcessing(TBool state) = 0;
  virtual tresult process(ProcessData* data) = 0;
  virtual std::uint32_t getTailSamples() = 0;
};

// Implemented by the host and called by the controller while a user edits: beginEdit, any number
// of performEdit calls, then endEdit for the same id.
class IComponentHandler : public FUnknown {
 public:
  virtual tresult beginEdit(ParamID id) = 0;
  virtual tresult performEdit(ParamID id, ParamValue value) = 0;
  virtual tresult endEdit(ParamID id) = 0;
  virtual tresult restartComponent(std::int32_t flags) = 0;
};

class IPlugView;

class IEditController : public IPluginBase {
 public:
  // Takes the component's state, so that the controller can match its parameters to it. The
  // setState below takes the controller's own separate state; mixing up the two streams feeds it
  // the wrong format.
  virtual tresult setComponentState(IBStream* state) = 0;
  virtual tresult setState(IBStream* state) = 0;
  virtual tresult getState(IBStream* state) = 0;
  virtual std::int32_t getParameterCount() = 0;
  virtual tresult getParameterInfo(std::int32_t index, ParameterInfo* info) = 0;
  // The text argument must point to a String128, that is room for 128 UTF-16 units. As a parameter
  // it is only a pointer, so sizeof cannot recover that length.
  virtual tresult getParamStringByValue(ParamID id, ParamValue normalized, char16* text) = 0;
  virtual tresult getParamValueByString(ParamID id, char16* text, ParamValue* normalized) = 0;
  virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue normalized) = 0;
  virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plain) = 0;
  virtual ParamValue getParamNormalized(ParamID id) = 0;
  virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
  virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
  // Returns a new view that the caller owns, or null when there is none for that name.
  // EditorLink::open passes kEditor and puts the result straight into a Ref.
  virtual IPlugView* createView(const char* name) = 0;
};

class IMidiMapping : public FUnknown {
 public:
  // Controller numbers go beyond the MIDI range of 0 to 127, with kAfterTouch and kPitchBend as
  // two further values. The id is meaningful only if the call reports success.
  virtual tresult getMidiControllerAssignment(std::int32_t bus_index, std::int16_t channel, std::int16_t midi_controller,
                                              ParamID* id) = 0;
};

class IConnectionPoint : public FUnknown {
 public:
  virtual tresult connect(IConnectionPoint* other) = 0;
  virtual tresult disconnect(IConnectionPoint* other) = 0;
  virtual tresult notify(void* message) = 0;
};

class IHostApplication : public FUnknown {
 public:
  // The buffer is a String128 supplied by the caller, so at most 127 units and a terminator fit.
  virtual tresult getName(char16* name) = 0;
  virtual tresult createInstance(char* cid, char* iid, void** obj) = 0;
};

// The changes of one parameter within one block. Points are ordered by sample offset, counted from
// the start of the block.
class IParamValueQueue : public FUnknown {
 public:
  virtual ParamID getParameterId() = 0;
  virtual std::int32_t getPointCount() = 0;
  virtual tresult getPoint(std::int32_t index, std::int32_t* sample_offset, ParamValue* value) = 0;
  virtual tresult addPoint(std::int32_t sample_offset, ParamValue value, std::int32_t* index) = 0;
};

class IParameterChanges : public FUnknown {
 public:
  virtual std::int32_t getParameterCount() = 0;
  // The index counts changed parameters, not parameter ids; the id comes from the returned queue.
  // That queue belongs to the list, so the caller must not release it.
  virtual IParamValueQueue* getParameterData(std::int32_t index) = 0;
  // The id travels by reference; declared as the pointer it is, so that a null one can be
  // refused.
  virtual IParamValueQueue* addParameterData(const ParamID* id, std::int32_t* index) = 0;
};

class IEventList : public FUnknown {
 public:
  virtual std::int32_t getEventCount() = 0;
  // The events travel by reference; declared as the pointers they are.
  virtual tresult getEvent(std::int32_t index, Event* e) = 0;
  // The event is the caller's, so a list that outlives the call has to copy the record instead of
  // keeping the pointer.
  virtual tresult addEvent(Event* e) = 0;
};

class IPlugFrame;

class IPlugView : public FUnknown {
 public:
  // EditorLink shows the expected order: ask for platform support, read the size, set the frame,
  // then attach. Teardown calls removed first and clears the frame afterwards.
  virtual tresult isPlatformTypeSupported(const char* type) = 0;
  virtual tresult attached(void* parent, const char* type) = 0;
  virtual tresult removed() = 0;
  // Slots like this one must keep their place even if the host does not call them, as getSize and
  // the later methods are found by position.
  virtual tresult onWheel(float distance) = 0;
  virtual tresult onKeyDown(char16 key, std::int16_t key_code, std::int16_t modifiers) = 0;
  virtual tresult onKeyUp(char16 key, std::int16_t key_code, std::int16_t modifiers) = 0;
  virtual tresult getSize(ViewRect* size) = 0;
  virtual tresult onSize(ViewRect* new_size) = 0;
  virtual tresult onFocus(TBool state) = 0;
  virtual tresult setFrame(IPlugFrame* frame) = 0;
  virtual tresult canResize() = 0;
  virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};

class IPlugFrame : public FUnknown {
 public:
  // Called by the plug-in on the host, in the opposite direction to onSize, to ask for a different
  // view size.
  virtual tresult resizeView(IPlugView* view, ViewRect* new_size) = 0;
};

// Implemented by the plug-in and called by the host's loop when the registered descriptor is
// ready, since a Linux plug-in has no event loop of its own to rely on.
class IEventHandler : public FUnknown {
 public:
  virtual void onFDIsSet(int fd) = 0;
};

class ITimerHandler : public FUnknown {
 public:
  virtual void onTimer() = 0;
};

class IRunLoop : public FUnknown {
 public:
  // A handler may be registered for a descriptor, but removal names the handler alone, so the host
  // must be able to find its registrations by handler pointer.
  virtual tresult registerEventHandler(IEventHandler* handler, int fd) = 0;
  virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
  virtual tresult registerTimer(ITimerHandler* handler, std::uint64_t milliseconds) = 0;
  virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};

// ---- Module symbols -----------------------------------------------------------------

using GetFactoryProc = IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

// ---- Constants ----------------------------------------------------------------------

inline constexpr std::int32_t kAudio = 0, kEvent = 1;
// The direction values reuse 0 and 1 just like the media and bus types, and only the argument
// position tells them apart.
inline constexpr std::int32_t kInput = 0, kOutput = 1;
inline constexpr std::int32_t kMain = 0, kAux = 1;
inline constexpr std::int32_t kSample32 = 0, kSample64 = 1;
inline constexpr std::int32_t kRealtime = 0, kPrefetch = 1, kOffline = 2;
// The infinite tail is the largest 32-bit value, so it must be tested for before any arithmetic;
// adding even one sample would wrap to 0.
inline constexpr std::uint32_t kNoTail = 0, kInfiniteTail = 0xFFFFFFFFu;
inline constexpr std::int32_t kManyInstances = 0x7FFFFFFF;

// Independent bits of ParameterInfo::flags, tested with &. An automatable list parameter has 0x1 |
// 0x8 = 0x9, so comparing for equality with one flag would miss it.
inline constexpr std::int32_t kCanAutomate = 0x1, kIsReadOnly = 0x2, kIsWrapAround = 0x4, kIsList = 0x8,
                              kIsHidden = 0x10, kIsProgramChange = 0x8000, kIsBypass = 0x10000;
// The parameters the host leaves out of a plug-in's list: read-only, hidden, bypass.
inline constexpr std::int32_t kUnlistedParamFlags = kIsReadOnly | kIsHidden | kIsBypass;

// Bits for restartComponent. Several can arrive in one call, so each has to be checked on its own:
// 0xA means changed buses and changed latency.
inline constexpr std::int32_t kReloadComponent = 0x1, kIoChanged = 0x2, kParamValuesChanged = 0x4,
                              kLatencyChanged = 0x8;

inline constexpr std::uint16_t kIsLive = 0x1;
// Values of Event::type. Of these, 0, 1 and 3 select noteOn, noteOff and polyPressure; kDataEvent
// has no named body in the union above.
inline constexpr std::uint16_t kNoteOnEvent = 0, kNoteOffEvent = 1, kDataEvent = 2, kPolyPressureEvent = 3;

// Bits for ProcessContext::state. The first three describe what the transport is doing, while the
// names ending in Valid vouch for fields of the record.
inline constexpr std::uint32_t kPlaying = 0x2, kCycleActive = 0x4, kRecording = 0x8, kSystemTimeValid = 0x100,
                               kProjectTimeMusicValid = 0x200, kTempoValid = 0x400, kBarPositionValid = 0x800,
                               kCycleValid = 0x1000, kTimeSigValid = 0x2000, kSmpteValid = 0x4000,
                               kClockValid = 0x8000, kContTimeValid = 0x20000, kChordValid = 0x40000;
// The context flags the host sets: at configure, and with a transport.
inline constexpr std::uint32_t kConfiguredContext = kTempoValid | kTimeSigValid;
// Says which fields are valid, not that anything is running: kPlaying is not included and has to
// be added separately.
inline constexpr std::uint32_t kTransportContext =
    kContTimeValid | kBarPositionValid | kTempoValid | kTimeSigValid | kProjectTimeMusicValid;

inline constexpr std::int32_t kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2;

// Each speaker is one bit and an arrangement is their union, so the number of set bits is the
// channel count: stereo 0x1 | 0x2 has two.
inline constexpr SpeakerArrangement kSpeakerL = 0x1, kSpeakerR = 0x2, kSpeakerM = 0x80000;
// Mono has its own speaker bit and is not the left speaker alone; 0x1 and 0x80000 both mean one
// channel but are different arrangements.
inline constexpr SpeakerArrangement kEmpty = 0, kMono = kSpeakerM, kStereo = kSpeakerL | kSpeakerR;

// These continue after the 128 MIDI controllers, and kCountCtrlNumber is one past kPitchBend, so a
// table indexed by controller up to pitch bend needs 130 entries.
inline constexpr std::int16_t kAfterTouch = 128, kPitchBend = 129, kCountCtrlNumber = 130;
// All bits set marks the absence of a parameter; zero cannot serve for that, as it is an ordinary
// id.
inline constexpr ParamID kNoParamId = 0xFFFFFFFFu;

// Matched against the category text of a class record. That field is a 32-byte array, so the
// comparison must stop at its terminator and not take in the unused bytes.
inline constexpr std::string_view kVstAudioEffectClass = "Audio Module Class";
inline constexpr std::string_view kVstComponentControllerClass = "Component Controller Class";
inline constexpr const char* kEditor = "editor";
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// ---- Layout checks ------------------------------------------------------------------

#define ZADOZIV_VST3_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

// The size check catches tail padding and the offset checks catch moved fields; two swapped fields
// of equal size would leave the total unchanged, so both kinds are needed.
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
ZADOZIV_VST3_AT(PFactoryInfo, url, 64);
ZADOZIV_VST3_AT(PFactoryInfo, email, 320);
ZADOZIV_VST3_AT(PFactoryInfo, flags, 448);

static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
ZADOZIV_VST3_AT(PClassInfo, cardinality, 16);
ZADOZIV_VST3_AT(PClassInfo, category, 20);
ZADOZIV_VST3_AT(PClassInfo, name, 52);

static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
ZADOZIV_VST3_AT(PClassInfo2, classFlags, 116);
ZADOZIV_VST3_AT(PClassInfo2, subCategories, 120);
ZADOZIV_VST3_AT(PClassInfo2, vendor, 248);
ZADOZIV_VST3_AT(PClassInfo2, version, 312);
ZADOZIV_VST3_AT(PClassInfo2, sdkVersion, 376);

static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
ZADOZIV_VST3_AT(BusInfo, channelCount, 8);
ZADOZIV_VST3_AT(BusInfo, name, 12);
ZADOZIV_VST3_AT(BusInfo, busType, 268);
ZADOZIV_VST3_AT(BusInfo, flags, 272);

static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
ZADOZIV_VST3_AT(ProcessSetup, maxSamplesPerBlock, 8);
ZADOZIV_VST3_AT(ProcessSetup, sampleRate, 16);

static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
ZADOZIV_VST3_AT(AudioBusBuffers, silenceFlags, 8);
ZADOZIV_VST3_AT(AudioBusBuffers, channelBuffers32, 16);

static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
ZADOZIV_VST3_AT(ProcessData, numSamples, 8);
ZADOZIV_VST3_AT(ProcessData, numOutputs, 16);
ZADOZIV_VST3_AT(ProcessData, inputs, 24);
ZADOZIV_VST3_AT(ProcessData, outputs, 32);
ZADOZIV_VST3_AT(ProcessData, inputParameterChanges, 40);
ZADOZIV_VST3_AT(ProcessData, outputParameterChanges, 48);
ZADOZIV_VST3_AT(ProcessData, inputEvents, 56);
ZADOZIV_VST3_AT(ProcessData, outputEvents, 64);
ZADOZIV_VST3_AT(ProcessData, processContext, 72);

static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8);
ZADOZIV_VST3_AT(ProcessContext, sampleRate, 8);
ZADOZIV_VST3_AT(ProcessContext, projectTimeSamples, 16);
ZADOZIV_VST3_AT(ProcessContext, systemTime, 24);
ZADOZIV_VST3_AT(ProcessContext, continousTimeSamples, 32);
ZADOZIV_VST3_AT(ProcessContext, projectTimeMusic, 40);
ZADOZIV_VST3_AT(ProcessContext, barPositionMusic, 48);
ZADOZIV_VST3_AT(ProcessContext, cycleStartMusic, 56);
ZADOZIV_VST3_AT(ProcessContext, cycleEndMusic, 64);
ZADOZIV_VST3_AT(ProcessContext, tempo, 72);
ZADOZIV_VST3_AT(ProcessContext, timeSigNumerator, 80);
ZADOZIV_VST3_AT(ProcessContext, timeSigDenominator, 84);
ZADOZIV_VST3_AT(ProcessContext, chord, 88);
ZADOZIV_VST3_AT(ProcessContext, smpteOffsetSubframes, 92);
ZADOZIV_VST3_AT(ProcessContext, frameRate, 96);
ZADOZIV_VST3_AT(ProcessContext, samplesToNextClock, 104);

// The size is also the stride of an event array, and noteOn at 24 confirms the four bytes of
// padding after type.
static_assert(sizeof(Event) == 48 && alignof(Event) == 8);
ZADOZIV_VST3_AT(Event, sampleOffset, 4);
ZADOZIV_VST3_AT(Event, ppqPosition, 8);
ZADOZIV_VST3_AT(Event, flags, 16);
ZADOZIV_VST3_AT(Event, type, 18);
ZADOZIV_VST3_AT(Event, noteOn, 24);
static_assert(sizeof(NoteOnEvent) == 20 && sizeof(NoteOffEvent) == 16 && sizeof(PolyPressureEvent) == 12);
ZADOZIV_VST3_AT(NoteOnEvent, pitch, 2);
ZADOZIV_VST3_AT(NoteOnEvent, tuning, 4);
ZADOZIV_VST3_AT(NoteOnEvent, velocity, 8);
ZADOZIV_VST3_AT(NoteOnEvent, length, 12);
ZADOZIV_VST3_AT(NoteOnEvent, noteId, 16);
ZADOZIV_VST3_AT(NoteOffEvent, velocity, 4);
ZADOZIV_VST3_AT(NoteOffEvent, noteId, 8);
ZADOZIV_VST3_AT(NoteOffEvent, tuning, 12);
ZADOZIV_VST3_AT(PolyPressureEvent, pressure, 4);
ZADOZIV_VST3_AT(PolyPressureEvent, noteId, 8);

static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
ZADOZIV_VST3_AT(ParameterInfo, title, 4);
ZADOZIV_VST3_AT(ParameterInfo, shortTitle, 260);
ZADOZIV_VST3_AT(ParameterInfo, units, 516);
ZADOZIV_VST3_AT(ParameterInfo, stepCount, 772);
ZADOZIV_VST3_AT(ParameterInfo, defaultNormalizedValue, 776);
ZADOZIV_VST3_AT(ParameterInfo, unitId, 784);
ZADOZIV_VST3_AT(ParameterInfo, flags, 788);

static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);
static_assert(sizeof(String128) == 256 && sizeof(TUID) == 16 && sizeof(TBool) == 1);

#undef ZADOZIV_VST3_AT

// Every interface object is one table pointer.
static_assert(sizeof(FUnknown) == 8 && sizeof(IEditController) == 8 && sizeof(IRunLoop) == 8);

// Identifier bytes in memory, as 32 hexadecimal digits.
constexpr bool same_digits(const Uid& u, std::string_view digits) {
  // The array is kept in a named local because the string_view only points into it; a view of the
  // temporary would dangle before the comparison.
  const auto h = hex_digits(u);
  return std::string_view(h.data(), h.size()) == digits;
}
static_assert(same_digits(kFUnknownIid, "0000000000000000C000000000000046"));
static_assert(same_digits(kIPluginBaseIid, "22888DDB156E45AE8358B34808190625"));
static_assert(same_digits(kIPluginFactoryIid, "7A4D811C52114A1FAED9D2EE0B43BF9F"));
static_assert(same_digits(kIPluginFactory2Iid, "0007B650F24B4C0BA464EDB9F00B2ABB"));
static_assert(same_digits(kIPluginFactory3Iid, "4555A2ABC1234E579B12291036878931"));
static_assert(same_digits(kIBStreamIid, "C3BF6EA2309947529B6BF9901EE33E9B"));
static_assert(same_digits(kIComponentIid, "E831FF31F2D54301928EBBEE25697802"));
static_assert(same_digits(kIAudioProcessorIid, "42043F99B7DA453CA569E79D9AAEC33D"));
static_assert(same_digits(kIEditControllerIid, "DCD7BBE37742448DA874AACC979C759E"));
static_assert(same_digits(kIComponentHandlerIid, "93A0BEA30BD045DB8E890B0CC1E46AC6"));
static_assert(same_digits(kIMidiMappingIid, "DF0FF9F749B74669B63AB7327ADBF5E5"));
static_assert(same_digits(kIConnectionPointIid, "70A4156F6E6E4026989148BFAA60D8D1"));
static_assert(same_digits(kIMessageIid, "936F033BC6C047DBBB0882F813C1E613"));
static_assert(same_digits(kIHostApplicationIid, "58E595CCDB2D49698B6AAF8C36A664E5"));
static_assert(same_digits(kIParamValueQueueIid, "01263A18ED074F6F98C9D3564686F9BA"));
static_assert(same_digits(kIParameterChangesIid, "A47796630BB64A56B44384A8466FEB9D"));
static_assert(same_digits(kIEventListIid, "3A2C4214346349FEB2C4F397B9695A44"));
static_assert(same_digits(kIPlugViewIid, "5BC32507D06049EAA6151B522B755B29"));
static_assert(same_digits(kIPlugFrameIid, "367FAF01AFA946938D4DA2A0ED0882A3"));
static_assert(same_digits(kIRunLoopIid, "18C3536697764F1A9C5B83857A871389"));
static_assert(same_digits(kIEventHandlerIid, "561E65C913A0496F813A2C35654D7983"));
static_assert(same_digits(kITimerHandlerIid, "10BDD94F41424774821FAD8FECA72CA9"));
// A word with leading zeros shows that 0x0007B650 keeps its zero byte and is stored high byte
// first.
static_assert(kIPluginFactory2Iid.bytes[0] == 0x00 && kIPluginFactory2Iid.bytes[1] == 0x07 &&
              kIPluginFactory2Iid.bytes[2] == 0xB6 && kIPluginFactory2Iid.bytes[3] == 0x50);

// The numbers the host relies on.
static_assert(kConfiguredContext == 0x2400 && kTransportContext == 0x22E00);
// Written as literals so that a changed flag shows up here too; the unlisted mask is 0x2 + 0x10 +
// 0x10000 = 0x10012.
static_assert(kMono == 0x80000 && kStereo == 3 && kUnlistedParamFlags == 0x10012 && kLatencyChanged == 8);
static_assert(kAfterTouch == 128 && kPitchBend == 129);

// Whether a received identifier pointer names `u`.
inline bool is(const char* iid, const Uid& u) {
  // Null matches no identifier; any other pointer must lead to at least sixteen readable bytes
  // unless an earlier one already differs.
  if (!iid) return false;
  // Compares bytes as unsigned, since char is signed on x86-64 Linux: 0x8D would otherwise be read
  // as -115 and never equal 141.
  for (std::size_t i = 0; i < 16; ++i)
    if (static_cast<unsigned char>(iid[i]) != u.bytes[i]) return false;
  return true;
}

}  // namespace zadoziv::vst3_host::abi
