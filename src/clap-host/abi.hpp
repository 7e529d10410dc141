/*
 * Lets the host and separately built plug-in modules call each other through plain records of data
 * and function pointers. A clap_plugin_entry yields a factory by id, the factory lists descriptors
 * and creates a clap_plugin bound to a clap_host, and each side then asks the other for extension
 * tables by string id. Audio and events travel in a clap_process, passed to the plug-in's process
 * once per block. The static_asserts at the end fix the byte layout, so a reordered or resized
 * member stops the build instead of corrupting a call.
 */
#pragma once
// Our declarations of the CLAP plug-in interface (version 1.x) on x86-64 Linux, written
// from the interface's published layout: the module entry, the plug-in factory and
// descriptors, the host record, the plug-in object, processing with its buffers and
// events, the plug-in extensions the host uses (params, audio-ports, latency,
// note-ports, state, gui) and the host extensions it offers (log, gui, params, state,
// latency). Every size, alignment and offset is checked below at compile time.
//
// Everything is plain C layout: function pointers take their owner first, any slot may
// be null, and no exception may cross these calls.

#include <cstddef>
#include <cstdint>

namespace zadoziv::clap_host::abi {

// ---- Common ------------------------------------------------------------------------------

using clap_id = std::uint32_t;
// All bits set marks "no id", so 0 is an ordinary id and can't be used as a null test.
inline constexpr clap_id CLAP_INVALID_ID = 0xFFFFFFFFu;
// Beat positions are 64-bit fixed point with 31 fraction bits: multiply beats by this and round to
// get the integer, divide to get beats back. 1.5 beats is 3221225472.
inline constexpr double CLAP_BEATTIME_FACTOR = 2147483648.0;
// The same scale for seconds, so 0.5 s is stored as 1073741824.
inline constexpr double CLAP_SECTIME_FACTOR = 2147483648.0;
// Both sizes are part of the layout: they fix the offsets of the members behind the name and
// module arrays, and the terminating null has to fit inside them.
inline constexpr std::size_t CLAP_NAME_SIZE = 256;
inline constexpr std::size_t CLAP_PATH_SIZE = 1024;

// Three 32-bit numbers, 12 bytes in all, so a record that starts with a version has 4 bytes of
// padding before its first pointer.
struct clap_version {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t revision;
};

// Ids are compared by their characters, not by address, because the module on the other side has
// its own copies of the strings.
inline constexpr const char* CLAP_PLUGIN_FACTORY_ID = "clap.plugin-factory";
// The params, latency, state and gui ids are used in both directions: a plug-in's get_extension
// answers this one with clap_plugin_params, a host's with clap_host_params. The result is a const
// void*, so a cast to the wrong side's table compiles and then calls through the wrong slots.
inline constexpr const char* CLAP_EXT_PARAMS = "clap.params";
inline constexpr const char* CLAP_EXT_AUDIO_PORTS = "clap.audio-ports";
inline constexpr const char* CLAP_EXT_LATENCY = "clap.latency";
inline constexpr const char* CLAP_EXT_NOTE_PORTS = "clap.note-ports";
inline constexpr const char* CLAP_EXT_STATE = "clap.state";
inline constexpr const char* CLAP_EXT_GUI = "clap.gui";
inline constexpr const char* CLAP_EXT_LOG = "clap.log";
inline constexpr const char* CLAP_EXT_THREAD_CHECK = "clap.thread-check";
inline constexpr const char* CLAP_EXT_TIMER_SUPPORT = "clap.timer-support";

// ---- Module entry, factory, descriptor ---------------------------------------------------

struct clap_plugin_entry {
  // The interface version the module was built against, to be checked before the rest is relied
  // on.
  clap_version version;
  // Comes before get_factory, with the path of the module; on false the module must not be used
  // further.
  bool (*init)(const char* plugin_path);
  // Comes last: factories, descriptors and code belong to the module, so every plug-in made from
  // it must be destroyed first.
  void (*deinit)();
  // Returns null for an id the module doesn't know; otherwise the id alone decides which type the
  // pointer is cast to.
  const void* (*get_factory)(const char* factory_id);
};

// Static facts about one plug-in, readable without creating it. The strings belong to the module,
// and optional ones may be null or empty.
struct clap_plugin_descriptor {
  clap_version version;
  // The stable key of the plug-in, passed to create_plugin as plugin_id; its index in the factory
  // is only a position in the list.
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version_text;  // "version" in the interface; renamed beside the struct field
  const char* description;
  // An array of C strings that ends with a null pointer; there is no separate count.
  const char* const* features;
};

// Declared ahead because the factory's create_plugin names both types by pointer before their
// members are laid out.
struct clap_host;
struct clap_plugin;

struct clap_plugin_factory {
  std::uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
  // Valid indexes run from 0 to get_plugin_count - 1.
  const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory, std::uint32_t index);
  // Returns null on failure. The plug-in keeps the host pointer, so that record must stay at the
  // same address until the plug-in is destroyed. The new object still needs its init call before
  // other use.
  const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                      const char* plugin_id);
};

// ---- Host record and plug-in object ------------------------------------------------------

struct clap_host {
  clap_version version;
  // Belongs to the host: its callbacks get only the clap_host pointer and find their own object
  // through this member.
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version_text;  // "version" in the interface
  // Returns null for an extension the host doesn't offer, which the plug-in must expect.
  const void* (*get_extension)(const clap_host* host, const char* extension_id);
  // The three requests only ask; the host acts on them later. This one asks for a deactivate and a
  // new activate, for changes that can't be made while active.
  void (*request_restart)(const clap_host* host);
  void (*request_process)(const clap_host* host);
  // Asks for a later call of the plug-in's on_main_thread, the way for work begun on another
  // thread to reach the main thread.
  void (*request_callback)(const clap_host* host);
};

// Declared ahead because clap_plugin's process slot takes a pointer to it.
struct clap_process;

// One plug-in instance. The calls nest: init, activate, start_processing, any number of process
// calls, stop_processing, deactivate, destroy. Activation and its undoing belong to the main
// thread, start, stop and process to the audio thread, so the two threads must hand over in that
// order.
struct clap_plugin {
  const clap_plugin_descriptor* desc;
  // Belongs to the plug-in; the host must not read or change it.
  void* plugin_data;
  // After a false return the instance can only be destroyed.
  bool (*init)(const clap_plugin* plugin);
  void (*destroy)(const clap_plugin* plugin);
  // Fixes the sample rate and the range of frames_count for later process calls. With a max_frames
  // of 512, a block of 1024 has to be split in two.
  bool (*activate)(const clap_plugin* plugin, double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
  void (*deactivate)(const clap_plugin* plugin);
  bool (*start_processing)(const clap_plugin* plugin);
  void (*stop_processing)(const clap_plugin* plugin);
  void (*reset)(const clap_plugin* plugin);
  // Returns one of the CLAP_PROCESS_ values below.
  std::int32_t (*process)(const clap_plugin* plugin, const clap_process* process);
  // Not to be asked before init has succeeded; null means the extension isn't supported.
  const void* (*get_extension)(const clap_plugin* plugin, const char* id);
  void (*on_main_thread)(const clap_plugin* plugin);
};

// ---- Processing --------------------------------------------------------------------------

inline constexpr std::int32_t CLAP_PROCESS_ERROR = 0;
// Success starts at 1 and error is 0, so the result must not be read as a zero-is-success code.
// The values from here up differ only in when the host may stop calling process.
inline constexpr std::int32_t CLAP_PROCESS_CONTINUE = 1;
inline constexpr std::int32_t CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2;
inline constexpr std::int32_t CLAP_PROCESS_TAIL = 3;
inline constexpr std::int32_t CLAP_PROCESS_SLEEP = 4;

// One port's audio for one block, as an array of channel pointers for either 32-bit or 64-bit
// samples: data32[1][0] is the first sample of the second channel.
struct clap_audio_buffer {
  float** data32;
  double** data64;
  std::uint32_t channel_count;
  std::uint32_t latency;
  // Bit n set says that channel n holds one value for the whole block; 3 marks both channels of a
  // stereo port. It is a hint, and the samples must still be written. A stale bit would let the
  // reader skip real audio.
  std::uint64_t constant_mask;
};

// The start of every event. A reader sees only this part, checks space_id and type, and then casts
// to the full struct, so the header has to stay the first member of each event.
struct clap_event_header {
  // The bytes of the whole event, header included: 40 for a clap_event_note. It lets a list be
  // copied or walked past types the reader doesn't know.
  std::uint32_t size;
  // The frame within the current block at which the event takes effect, below frames_count; lists
  // are ordered by it.
  std::uint32_t time;
  std::uint16_t space_id;
  std::uint16_t type;
  std::uint32_t flags;
};

// Type numbers have meaning only within their space, so this is compared before the type; another
// space may use 0 for something else.
inline constexpr std::uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;
// The type picks the struct behind the header: 0 to 3 are clap_event_note, 5
// clap_event_param_value, 7 and 8 clap_event_param_gesture, 9 clap_event_transport and 10
// clap_event_midi.
inline constexpr std::uint16_t CLAP_EVENT_NOTE_ON = 0;
inline constexpr std::uint16_t CLAP_EVENT_NOTE_OFF = 1;
inline constexpr std::uint16_t CLAP_EVENT_NOTE_CHOKE = 2;
// Sent by the plug-in to the host when a voice has finished sounding, unlike note off, which only
// releases it.
inline constexpr std::uint16_t CLAP_EVENT_NOTE_END = 3;
inline constexpr std::uint16_t CLAP_EVENT_NOTE_EXPRESSION = 4;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_VALUE = 5;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_MOD = 6;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_BEGIN = 7;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_END = 8;
inline constexpr std::uint16_t CLAP_EVENT_TRANSPORT = 9;
inline constexpr std::uint16_t CLAP_EVENT_MIDI = 10;
inline constexpr std::uint16_t CLAP_EVENT_MIDI_SYSEX = 11;
inline constexpr std::uint16_t CLAP_EVENT_MIDI2 = 12;

struct clap_event_note {
  clap_event_header header;
  // In this and the next three members -1 is a wildcard or "not given", which is why they are
  // signed; a note off with key -1 reaches every key on its channel.
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  // Runs from 0 to 1, not 0 to 127: MIDI velocity 127 becomes 1.0.
  double velocity;
};

struct clap_event_param_value {
  clap_event_header header;
  clap_id param_id;
  // The cookie from this parameter's clap_param_info, handed back so that the plug-in can skip a
  // lookup by id. Null is allowed; a pointer from another instance or another parameter is not.
  void* cookie;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  // In the parameter's own range, min_value to max_value, not scaled to 0 to 1.
  double value;
};

// Brackets a user's drag of one control: begin, the value events, end. The two share this struct
// and differ only in header.type.
struct clap_event_param_gesture {
  clap_event_header header;
  clap_id param_id;
};

struct clap_event_midi {
  clap_event_header header;
  std::uint16_t port_index;
  // A short message, status byte first: 0x90, 60, 100 is a note on for key 60 on the first
  // channel.
  std::uint8_t data[3];
};

// The bits say which transport members hold real values and combine by OR: 1 + 2 + 16 = 19 means
// tempo and beat position are valid and the song is playing.
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_TEMPO = 1;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 2;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 4;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 8;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_PLAYING = 16;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_RECORDING = 32;

// The song position and tempo at a point in time, given for the start of a block through
// clap_process or inside it as an event.
struct clap_event_transport {
  clap_event_header header;
  std::uint32_t flags;
  // The beat and second positions, here and in the loop and bar members, are fixed point by the
  // factors above: beat 4 is 8589934592.
  std::int64_t song_pos_beats;
  std::int64_t song_pos_seconds;
  // In beats per minute, as a plain double; tempo_inc is the change per sample until the next
  // transport event.
  double tempo;
  double tempo_inc;
  std::int64_t loop_start_beats;
  std::int64_t loop_end_beats;
  std::int64_t loop_start_seconds;
  std::int64_t loop_end_seconds;
  std::int64_t bar_start;
  std::int32_t bar_number;
  std::uint16_t tsig_num;
  std::uint16_t tsig_denom;
};

// A list seen through two calls, so its owner may store events in any way. The callbacks get the
// list itself and reach the storage through ctx.
struct clap_input_events {
  void* ctx;
  std::uint32_t (*size)(const clap_input_events* list);
  // The pointer belongs to the list; whoever needs the event after the call must copy header.size
  // bytes.
  const clap_event_header* (*get)(const clap_input_events* list, std::uint32_t index);
};

struct clap_output_events {
  void* ctx;
  // False means the event wasn't taken, for example because the queue is full. Events are pushed
  // in order of time.
  bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

// Everything one process call works on. The record and what it points to are lent for that call,
// so the plug-in must not keep the pointers.
struct clap_process {
  // A running frame count across blocks, or -1 when the host has none; hence signed.
  std::int64_t steady_time;
  std::uint32_t frames_count;
  // Null when the plug-in runs without a song position, so it must be tested before its flags are
  // read.
  const clap_event_transport* transport;
  // const covers only the buffer records: data32 is still a float**, so the compiler doesn't stop
  // a write to input samples.
  const clap_audio_buffer* audio_inputs;
  // Not const, since the plug-in also sets constant_mask in the records.
  clap_audio_buffer* audio_outputs;
  std::uint32_t audio_inputs_count;
  std::uint32_t audio_outputs_count;
  const clap_input_events* in_events;
  const clap_output_events* out_events;
};

// ---- Plug-in extensions ------------------------------------------------------------------

inline constexpr std::uint32_t CLAP_PARAM_IS_STEPPED = 1;
// Flags are single bits and combine: a stepped, hidden parameter has 1 + 4 = 5. Test them with &,
// not ==.
inline constexpr std::uint32_t CLAP_PARAM_IS_HIDDEN = 4;
inline constexpr std::uint32_t CLAP_PARAM_IS_READONLY = 8;
inline constexpr std::uint32_t CLAP_PARAM_IS_ENUM = 65536;

struct clap_param_info {
  // The lasting key for automation and saved values; the index given to get_info may change when
  // parameters are rescanned.
  clap_id id;
  std::uint32_t flags;
  void* cookie;
  char name[CLAP_NAME_SIZE];
  // A path such as "Oscillators/Wavetable 1", by which parameters can be shown as a tree.
  char module[CLAP_PATH_SIZE];
  double min_value;
  double max_value;
  double default_value;
};

// count and get_info work by index, the other lookups by clap_id. Passing one for the other
// compiles, as both are 32-bit integers.
struct clap_plugin_params {
  std::uint32_t (*count)(const clap_plugin* plugin);
  bool (*get_info)(const clap_plugin* plugin, std::uint32_t param_index, clap_param_info* info);
  bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* value);
  // size is the capacity of display in bytes; the caller owns that buffer.
  bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* display,
                        std::uint32_t size);
  bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* display, double* value);
  // Exchanges parameter events without audio, for times when process isn't being called. It must
  // not run at the same time as process.
  void (*flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

inline constexpr std::uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1;

// Describes one port. The ports' order and channel counts decide how the audio_inputs and
// audio_outputs arrays of clap_process must be built.
struct clap_audio_port_info {
  clap_id id;
  char name[CLAP_NAME_SIZE];
  std::uint32_t flags;
  std::uint32_t channel_count;
  // Names the channel layout, such as "stereo", and may be null when it isn't specified.
  const char* port_type;
  // The id of the opposite port that may share this one's buffer, or CLAP_INVALID_ID when input
  // and output must not be processed in place.
  clap_id in_place_pair;
};

struct clap_plugin_audio_ports {
  std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
  bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input, clap_audio_port_info* info);
};

struct clap_plugin_latency {
  // In frames at the activated sample rate: 480 at 48000 Hz is a delay of 10 ms to make up for.
  std::uint32_t (*get)(const clap_plugin* plugin);
};

inline constexpr std::uint32_t CLAP_NOTE_DIALECT_CLAP = 1;
// Dialects are bits too. A port that takes both has supported_dialects 3, while preferred_dialect
// names just one of them.
inline constexpr std::uint32_t CLAP_NOTE_DIALECT_MIDI = 2;

struct clap_note_port_info {
  clap_id id;
  std::uint32_t supported_dialects;
  std::uint32_t preferred_dialect;
  char name[CLAP_NAME_SIZE];
};

struct clap_plugin_note_ports {
  std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
  bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input, clap_note_port_info* info);
};

struct clap_istream {
  void* ctx;
  // Returns the bytes read, 0 at the end and -1 on error. It may give fewer than asked, so a
  // reader loops until it has enough or sees 0 or less.
  std::int64_t (*read)(const clap_istream* stream, void* buffer, std::uint64_t size);
};

struct clap_ostream {
  void* ctx;
  // Returns the bytes written or -1, and may take only part: after 400 of 1000 the caller goes on
  // at buffer + 400.
  std::int64_t (*write)(const clap_ostream* stream, const void* buffer, std::uint64_t size);
};

// The saved bytes are opaque to the host, which stores them and gives the same bytes back to load.
struct clap_plugin_state {
  bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
  bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

inline constexpr const char* CLAP_WINDOW_API_X11 = "x11";

struct clap_window {
  const char* api;
  // api says which member is meant. Each is 8 bytes here, so the union has one size whichever is
  // used; an X11 window is an id, not a pointer.
  union {
    void* cocoa;
    void* uikit;
    unsigned long x11;
    void* win32;
    void* ptr;
  };
};

// The aspect ratio members matter only while preserve_aspect_ratio is set; 16 and 9 keep a 16:9
// shape.
struct clap_gui_resize_hints {
  bool can_resize_horizontally;
  bool can_resize_vertically;
  bool preserve_aspect_ratio;
  std::uint32_t aspect_ratio_width;
  std::uint32_t aspect_ratio_height;
};

// The window's calls also have an order: is_api_supported, create, set_scale, the size calls,
// set_parent for an embedded window or set_transient for a floating one, then show. destroy ends
// it, and a later window starts again at create.
struct clap_plugin_gui {
  bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
  bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
  bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
  void (*destroy)(const clap_plugin* plugin);
  bool (*set_scale)(const clap_plugin* plugin, double scale);
  bool (*get_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
  bool (*can_resize)(const clap_plugin* plugin);
  bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
  // Changes width and height in place to the nearest size the plug-in can take; set_size then gets
  // the result.
  bool (*adjust_size)(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height);
  bool (*set_size)(const clap_plugin* plugin, std::uint32_t width, std::uint32_t height);
  bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
  bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
  void (*suggest_title)(const clap_plugin* plugin, const char* title);
  bool (*show)(const clap_plugin* plugin);
  bool (*hide)(const clap_plugin* plugin);
};

// ---- Host extensions ---------------------------------------------------------------------

inline constexpr std::int32_t CLAP_LOG_DEBUG = 0;
inline constexpr std::int32_t CLAP_LOG_INFO = 1;
inline constexpr std::int32_t CLAP_LOG_WARNING = 2;
inline constexpr std::int32_t CLAP_LOG_ERROR = 3;
inline constexpr std::int32_t CLAP_LOG_FATAL = 4;

struct clap_host_log {
  // May be called from any thread, the audio thread included, so the host's side must not block
  // there.
  void (*log)(const clap_host* host, std::int32_t severity, const char* msg);
};

struct clap_host_gui {
  void (*resize_hints_changed)(const clap_host* host);
  // True means the request was accepted, though the resize itself may come later.
  bool (*request_resize)(const clap_host* host, std::uint32_t width, std::uint32_t height);
  bool (*request_show)(const clap_host* host);
  bool (*request_hide)(const clap_host* host);
  // With was_destroyed true the plug-in's window is already gone, and the host still answers with
  // the gui's destroy call.
  void (*closed)(const clap_host* host, bool was_destroyed);
};

struct clap_host_params {
  void (*rescan)(const clap_host* host, std::uint32_t flags);
  void (*clear)(const clap_host* host, clap_id param_id, std::uint32_t flags);
  // Asks for a flush, or for a process call in its place if the plug-in is being processed.
  void (*request_flush)(const clap_host* host);
};

struct clap_host_state {
  // Tells the host that the plug-in's state differs from what was last saved, for changes that
  // don't show as parameter values.
  void (*mark_dirty)(const clap_host* host);
};

struct clap_host_latency {
  // Tells the host to read clap_plugin_latency's get again.
  void (*changed)(const clap_host* host);
};

// ---- Layout checks -----------------------------------------------------------------------

#define ZADOZIV_CLAP_LAYOUT(T, size, align) \
  static_assert(sizeof(T) == (size) && alignof(T) == (align), #T " size or alignment")
// Size alone misses a swap of two members of the same type: with name and vendor exchanged the
// descriptor is still 88 bytes, and only the offset checks fail. #T and #member put the names in
// the error text.
#define ZADOZIV_CLAP_AT(T, member, offset) static_assert(offsetof(T, member) == (offset), #T "." #member)

ZADOZIV_CLAP_LAYOUT(clap_version, 12, 4);
ZADOZIV_CLAP_AT(clap_version, major, 0);
ZADOZIV_CLAP_AT(clap_version, minor, 4);
ZADOZIV_CLAP_AT(clap_version, revision, 8);

ZADOZIV_CLAP_LAYOUT(clap_plugin_entry, 40, 8);
ZADOZIV_CLAP_AT(clap_plugin_entry, version, 0);
// 16, not 12: the version ends at 12 and pointers are aligned to 8.
ZADOZIV_CLAP_AT(clap_plugin_entry, init, 16);
ZADOZIV_CLAP_AT(clap_plugin_entry, deinit, 24);
ZADOZIV_CLAP_AT(clap_plugin_entry, get_factory, 32);

ZADOZIV_CLAP_LAYOUT(clap_plugin_factory, 24, 8);
ZADOZIV_CLAP_AT(clap_plugin_factory, get_plugin_count, 0);
ZADOZIV_CLAP_AT(clap_plugin_factory, get_plugin_descriptor, 8);
ZADOZIV_CLAP_AT(clap_plugin_factory, create_plugin, 16);

ZADOZIV_CLAP_LAYOUT(clap_plugin_descriptor, 88, 8);
ZADOZIV_CLAP_AT(clap_plugin_descriptor, version, 0);
ZADOZIV_CLAP_AT(clap_plugin_descriptor, id, 16);
ZADOZIV_CLAP_AT(clap_plugin_descriptor, name, 24);
ZADOZIV_CLAP_AT(clap_plugin_descriptor, vendor, 32);
ZADOZIV_CLAP_AT(clap_plugin_descriptor, url, 40);
ZADOZIV_CLAP_AT(clap_plugin_descriptor, manual_url, 48);
ZADOZIV_CLAP_AT(clap_plugin_descriptor, support_url, 56);
ZADOZIV_CLAP_AT(clap_plugin_descriptor, version_text, 64);
ZADOZIV_CLAP_AT(clap_plugin_descriptor, description, 72);
ZADOZIV_CLAP_AT(clap_plugin_descriptor, features, 80);

ZADOZIV_CLAP_LAYOUT(clap_host, 88, 8);
ZADOZIV_CLAP_AT(clap_host, version, 0);
ZADOZIV_CLAP_AT(clap_host, host_data, 16);
ZADOZIV_CLAP_AT(clap_host, name, 24);
ZADOZIV_CLAP_AT(clap_host, vendor, 32);
ZADOZIV_CLAP_AT(clap_host, url, 40);
ZADOZIV_CLAP_AT(clap_host, version_text, 48);
ZADOZIV_CLAP_AT(clap_host, get_extension, 56);
ZADOZIV_CLAP_AT(clap_host, request_restart, 64);
ZADOZIV_CLAP_AT(clap_host, request_process, 72);
ZADOZIV_CLAP_AT(clap_host, request_callback, 80);

ZADOZIV_CLAP_LAYOUT(clap_plugin, 96, 8);
ZADOZIV_CLAP_AT(clap_plugin, desc, 0);
ZADOZIV_CLAP_AT(clap_plugin, plugin_data, 8);
ZADOZIV_CLAP_AT(clap_plugin, init, 16);
ZADOZIV_CLAP_AT(clap_plugin, destroy, 24);
ZADOZIV_CLAP_AT(clap_plugin, activate, 32);
ZADOZIV_CLAP_AT(clap_plugin, deactivate, 40);
ZADOZIV_CLAP_AT(clap_plugin, start_processing, 48);
ZADOZIV_CLAP_AT(clap_plugin, stop_processing, 56);
ZADOZIV_CLAP_AT(clap_plugin, reset, 64);
ZADOZIV_CLAP_AT(clap_plugin, process, 72);
ZADOZIV_CLAP_AT(clap_plugin, get_extension, 80);
ZADOZIV_CLAP_AT(clap_plugin, on_main_thread, 88);

ZADOZIV_CLAP_LAYOUT(clap_process, 64, 8);
ZADOZIV_CLAP_AT(clap_process, steady_time, 0);
ZADOZIV_CLAP_AT(clap_process, frames_count, 8);
// frames_count ends at 12, so 4 bytes of padding come before this pointer.
ZADOZIV_CLAP_AT(clap_process, transport, 16);
ZADOZIV_CLAP_AT(clap_process, audio_inputs, 24);
ZADOZIV_CLAP_AT(clap_process, audio_outputs, 32);
ZADOZIV_CLAP_AT(clap_process, audio_inputs_count, 40);
ZADOZIV_CLAP_AT(clap_process, audio_outputs_count, 44);
ZADOZIV_CLAP_AT(clap_process, in_events, 48);
ZADOZIV_CLAP_AT(clap_process, out_events, 56);

ZADOZIV_CLAP_LAYOUT(clap_audio_buffer, 32, 8);
ZADOZIV_CLAP_AT(clap_audio_buffer, data32, 0);
ZADOZIV_CLAP_AT(clap_audio_buffer, data64, 8);
ZADOZIV_CLAP_AT(clap_audio_buffer, channel_count, 16);
ZADOZIV_CLAP_AT(clap_audio_buffer, latency, 20);
ZADOZIV_CLAP_AT(clap_audio_buffer, constant_mask, 24);

ZADOZIV_CLAP_LAYOUT(clap_input_events, 24, 8);
ZADOZIV_CLAP_AT(clap_input_events, ctx, 0);
ZADOZIV_CLAP_AT(clap_input_events, size, 8);
ZADOZIV_CLAP_AT(clap_input_events, get, 16);
ZADOZIV_CLAP_LAYOUT(clap_output_events, 16, 8);
ZADOZIV_CLAP_AT(clap_output_events, ctx, 0);
ZADOZIV_CLAP_AT(clap_output_events, try_push, 8);

ZADOZIV_CLAP_LAYOUT(clap_event_header, 16, 4);
ZADOZIV_CLAP_AT(clap_event_header, size, 0);
ZADOZIV_CLAP_AT(clap_event_header, time, 4);
ZADOZIV_CLAP_AT(clap_event_header, space_id, 8);
ZADOZIV_CLAP_AT(clap_event_header, type, 10);
ZADOZIV_CLAP_AT(clap_event_header, flags, 12);

ZADOZIV_CLAP_LAYOUT(clap_event_note, 40, 8);
ZADOZIV_CLAP_AT(clap_event_note, header, 0);
ZADOZIV_CLAP_AT(clap_event_note, note_id, 16);
ZADOZIV_CLAP_AT(clap_event_note, port_index, 20);
ZADOZIV_CLAP_AT(clap_event_note, channel, 22);
ZADOZIV_CLAP_AT(clap_event_note, key, 24);
// The key ends at 26 and the double is aligned to 8, which leaves 6 bytes unused.
ZADOZIV_CLAP_AT(clap_event_note, velocity, 32);

ZADOZIV_CLAP_LAYOUT(clap_event_param_value, 56, 8);
ZADOZIV_CLAP_AT(clap_event_param_value, header, 0);
ZADOZIV_CLAP_AT(clap_event_param_value, param_id, 16);
ZADOZIV_CLAP_AT(clap_event_param_value, cookie, 24);
ZADOZIV_CLAP_AT(clap_event_param_value, note_id, 32);
ZADOZIV_CLAP_AT(clap_event_param_value, port_index, 36);
ZADOZIV_CLAP_AT(clap_event_param_value, channel, 38);
ZADOZIV_CLAP_AT(clap_event_param_value, key, 40);
ZADOZIV_CLAP_AT(clap_event_param_value, value, 48);

// 20 bytes with alignment 4: with no pointer or double inside, nothing is padded.
ZADOZIV_CLAP_LAYOUT(clap_event_param_gesture, 20, 4);
ZADOZIV_CLAP_AT(clap_event_param_gesture, param_id, 16);

// The data ends at 18 + 3 = 21 and is padded to 24, the value header.size has to carry.
ZADOZIV_CLAP_LAYOUT(clap_event_midi, 24, 4);
ZADOZIV_CLAP_AT(clap_event_midi, header, 0);
ZADOZIV_CLAP_AT(clap_event_midi, port_index, 16);
ZADOZIV_CLAP_AT(clap_event_midi, data, 18);

ZADOZIV_CLAP_LAYOUT(clap_event_transport, 104, 8);
ZADOZIV_CLAP_AT(clap_event_transport, header, 0);
ZADOZIV_CLAP_AT(clap_event_transport, flags, 16);
ZADOZIV_CLAP_AT(clap_event_transport, song_pos_beats, 24);
ZADOZIV_CLAP_AT(clap_event_transport, song_pos_seconds, 32);
ZADOZIV_CLAP_AT(clap_event_transport, tempo, 40);
ZADOZIV_CLAP_AT(clap_event_transport, tempo_inc, 48);
ZADOZIV_CLAP_AT(clap_event_transport, loop_start_beats, 56);
ZADOZIV_CLAP_AT(clap_event_transport, loop_end_beats, 64);
ZADOZIV_CLAP_AT(clap_event_transport, loop_start_seconds, 72);
ZADOZIV_CLAP_AT(clap_event_transport, loop_end_seconds, 80);
ZADOZIV_CLAP_AT(clap_event_transport, bar_start, 88);
ZADOZIV_CLAP_AT(clap_event_transport, bar_number, 96);
ZADOZIV_CLAP_AT(clap_event_transport, tsig_num, 100);
ZADOZIV_CLAP_AT(clap_event_transport, tsig_denom, 102);

ZADOZIV_CLAP_LAYOUT(clap_param_info, 1320, 8);
ZADOZIV_CLAP_AT(clap_param_info, id, 0);
ZADOZIV_CLAP_AT(clap_param_info, flags, 4);
ZADOZIV_CLAP_AT(clap_param_info, cookie, 8);
ZADOZIV_CLAP_AT(clap_param_info, name, 16);
ZADOZIV_CLAP_AT(clap_param_info, module, 272);
// 16 + 256 for the name gives 272, and 272 + 1024 for the module gives 1296, so both array sizes
// are checked here as well.
ZADOZIV_CLAP_AT(clap_param_info, min_value, 1296);
ZADOZIV_CLAP_AT(clap_param_info, max_value, 1304);
ZADOZIV_CLAP_AT(clap_param_info, default_value, 1312);

ZADOZIV_CLAP_LAYOUT(clap_plugin_params, 48, 8);
ZADOZIV_CLAP_AT(clap_plugin_params, count, 0);
ZADOZIV_CLAP_AT(clap_plugin_params, get_info, 8);
ZADOZIV_CLAP_AT(clap_plugin_params, get_value, 16);
ZADOZIV_CLAP_AT(clap_plugin_params, value_to_text, 24);
ZADOZIV_CLAP_AT(clap_plugin_params, text_to_value, 32);
ZADOZIV_CLAP_AT(clap_plugin_params, flush, 40);

// in_place_pair ends at 284; the pointer in port_type raises the alignment to 8 and the size to
// 288.
ZADOZIV_CLAP_LAYOUT(clap_audio_port_info, 288, 8);
ZADOZIV_CLAP_AT(clap_audio_port_info, id, 0);
ZADOZIV_CLAP_AT(clap_audio_port_info, name, 4);
ZADOZIV_CLAP_AT(clap_audio_port_info, flags, 260);
ZADOZIV_CLAP_AT(clap_audio_port_info, channel_count, 264);
ZADOZIV_CLAP_AT(clap_audio_port_info, port_type, 272);
ZADOZIV_CLAP_AT(clap_audio_port_info, in_place_pair, 280);

ZADOZIV_CLAP_LAYOUT(clap_plugin_audio_ports, 16, 8);
ZADOZIV_CLAP_AT(clap_plugin_audio_ports, count, 0);
ZADOZIV_CLAP_AT(clap_plugin_audio_ports, get, 8);

ZADOZIV_CLAP_LAYOUT(clap_plugin_latency, 8, 8);
ZADOZIV_CLAP_AT(clap_plugin_latency, get, 0);

// 12 + 256 = 268 needs no padding, as the struct holds no pointer.
ZADOZIV_CLAP_LAYOUT(clap_note_port_info, 268, 4);
ZADOZIV_CLAP_AT(clap_note_port_info, id, 0);
ZADOZIV_CLAP_AT(clap_note_port_info, supported_dialects, 4);
ZADOZIV_CLAP_AT(clap_note_port_info, preferred_dialect, 8);
ZADOZIV_CLAP_AT(clap_note_port_info, name, 12);

ZADOZIV_CLAP_LAYOUT(clap_plugin_note_ports, 16, 8);
ZADOZIV_CLAP_AT(clap_plugin_note_ports, count, 0);
ZADOZIV_CLAP_AT(clap_plugin_note_ports, get, 8);

ZADOZIV_CLAP_LAYOUT(clap_plugin_state, 16, 8);
ZADOZIV_CLAP_AT(clap_plugin_state, save, 0);
ZADOZIV_CLAP_AT(clap_plugin_state, load, 8);
ZADOZIV_CLAP_LAYOUT(clap_istream, 16, 8);
ZADOZIV_CLAP_AT(clap_istream, ctx, 0);
ZADOZIV_CLAP_AT(clap_istream, read, 8);
ZADOZIV_CLAP_LAYOUT(clap_ostream, 16, 8);
ZADOZIV_CLAP_AT(clap_ostream, ctx, 0);
ZADOZIV_CLAP_AT(clap_ostream, write, 8);

ZADOZIV_CLAP_LAYOUT(clap_window, 16, 8);
ZADOZIV_CLAP_AT(clap_window, api, 0);
// The union starts at 8 for all its members, so checking one of them is enough.
ZADOZIV_CLAP_AT(clap_window, x11, 8);
ZADOZIV_CLAP_LAYOUT(clap_gui_resize_hints, 12, 4);
ZADOZIV_CLAP_AT(clap_gui_resize_hints, can_resize_horizontally, 0);
ZADOZIV_CLAP_AT(clap_gui_resize_hints, can_resize_vertically, 1);
ZADOZIV_CLAP_AT(clap_gui_resize_hints, preserve_aspect_ratio, 2);
// The three bools end at 3, and one byte of padding follows.
ZADOZIV_CLAP_AT(clap_gui_resize_hints, aspect_ratio_width, 4);
ZADOZIV_CLAP_AT(clap_gui_resize_hints, aspect_ratio_height, 8);

// 15 slots of 8 bytes; a slot left out would shift every later call to its neighbour.
ZADOZIV_CLAP_LAYOUT(clap_plugin_gui, 120, 8);
ZADOZIV_CLAP_AT(clap_plugin_gui, is_api_supported, 0);
ZADOZIV_CLAP_AT(clap_plugin_gui, get_preferred_api, 8);
ZADOZIV_CLAP_AT(clap_plugin_gui, create, 16);
ZADOZIV_CLAP_AT(clap_plugin_gui, destroy, 24);
ZADOZIV_CLAP_AT(clap_plugin_gui, set_scale, 32);
ZADOZIV_CLAP_AT(clap_plugin_gui, get_size, 40);
ZADOZIV_CLAP_AT(clap_plugin_gui, can_resize, 48);
ZADOZIV_CLAP_AT(clap_plugin_gui, get_resize_hints, 56);
ZADOZIV_CLAP_AT(clap_plugin_gui, adjust_size, 64);
ZADOZIV_CLAP_AT(clap_plugin_gui, set_size, 72);
ZADOZIV_CLAP_AT(clap_plugin_gui, set_parent, 80);
ZADOZIV_CLAP_AT(clap_plugin_gui, set_transient, 88);
ZADOZIV_CLAP_AT(clap_plugin_gui, suggest_title, 96);
ZADOZIV_CLAP_AT(clap_plugin_gui, show, 104);
ZADOZIV_CLAP_AT(clap_plugin_gui, hide, 112);

ZADOZIV_CLAP_LAYOUT(clap_host_log, 8, 8);
ZADOZIV_CLAP_LAYOUT(clap_host_gui, 40, 8);
ZADOZIV_CLAP_AT(clap_host_gui, resize_hints_changed, 0);
ZADOZIV_CLAP_AT(clap_host_gui, request_resize, 8);
ZADOZIV_CLAP_AT(clap_host_gui, request_show, 16);
ZADOZIV_CLAP_AT(clap_host_gui, request_hide, 24);
ZADOZIV_CLAP_AT(clap_host_gui, closed, 32);
ZADOZIV_CLAP_LAYOUT(clap_host_params, 24, 8);
ZADOZIV_CLAP_AT(clap_host_params, rescan, 0);
ZADOZIV_CLAP_AT(clap_host_params, clear, 8);
ZADOZIV_CLAP_AT(clap_host_params, request_flush, 16);
ZADOZIV_CLAP_LAYOUT(clap_host_state, 8, 8);
// A table with one slot has it at offset 0, so size and alignment say everything.
ZADOZIV_CLAP_LAYOUT(clap_host_latency, 8, 8);

#undef ZADOZIV_CLAP_AT
#undef ZADOZIV_CLAP_LAYOUT

}  // namespace zadoziv::clap_host::abi
