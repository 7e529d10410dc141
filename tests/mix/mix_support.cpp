/*
 * Builds the sessions, test signals and plug-ins that the mix tests run on, and renders a session
 * block by block into one long buffer. The factories wrap each plug-in they make in a TestPlugin,
 * which logs the calls it gets in its Probe and is listed in a registry for as long as it lives. A
 * test edits a session through the helpers, hands the factories to an engine, renders, and then
 * reads the probes. The registry and the table of hosted infos are shared by all instances and
 * changed only under a spin lock.
 */
#include "mix_support.hpp"

#include "base/log.hpp"
#include "dsp/plugins/builtins.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>

namespace zadoziv::mix::testing {

namespace {
using dsp::ParamInfo;
using dsp::PluginInfo;
using dsp::Unit;

// Guards the registry and the hosted info table; a spin lock, so that making an
// instance never counts as a blocking lock.
std::atomic_flag g_spin = ATOMIC_FLAG_INIT;
// Holds the lock for its scope. It is not recursive: hosted_info has to let go of it before the
// TestPlugin constructor takes it again.
struct Spin {
  Spin() {
    while (g_spin.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Spin() { g_spin.clear(std::memory_order_release); }
};
// Counts the process calls made while the logger does not regard the current thread as an audio
// thread.
std::atomic<int> g_unflagged{0};
// Allocated once and never freed, so a plug-in destroyed during program exit can still take itself
// off the list.
std::set<const dsp::Plugin*>& registry() {
  static auto* r = new std::set<const dsp::Plugin*>();
  return *r;
}

// Objects at namespace scope are initialised from top to bottom, so the parameter lists have to
// stand above the infos built from them.
const std::vector<ParamInfo> LATENCY_PARAMS = {dsp::param("samples", "Samples", 0, 2000000, 0, Unit::None)};
// On by default, so the plug-in spoils each block until a test sets the parameter to 0.
const std::vector<ParamInfo> NAN_PARAMS = {dsp::param("fire", "Fire", 0, 1, 1, Unit::Toggle)};
const std::vector<ParamInfo> GAIN_PARAMS = {dsp::param("gain", "Gain", 0, 4, 1, Unit::None)};
const std::vector<ParamInfo> DELAY_PARAMS = {dsp::param("samples", "Samples", 0, 65536, 0, Unit::None)};
// Left and right have different defaults, so swapped or merged channels can be told apart in the
// output.
const std::vector<ParamInfo> INSTRUMENT_PARAMS = {dsp::param("left", "Left", -1, 1, 0.25f, Unit::None),
                                                  dsp::param("right", "Right", -1, 1, 0.75f, Unit::None)};
const PluginInfo LATENCY_INFO{"test_latency", "Test Latency", "Latency", LATENCY_PARAMS, dsp::Category::Other, false};
const PluginInfo NAN_INFO{"test_nan", "Test NaN", "NaN", NAN_PARAMS, dsp::Category::Other, false};
const PluginInfo ALLOC_INFO{"test_alloc", "Test Alloc", "Alloc", {}, dsp::Category::Other, false};
const PluginInfo LOCK_INFO{"test_lock", "Test Lock", "Lock", {}, dsp::Category::Other, false};
const PluginInfo TGAIN_INFO{"test_gain", "Test Gain", "TGain", GAIN_PARAMS, dsp::Category::Other, false};
const PluginInfo DELAY_INFO{"test_delay", "Test Delay", "Delay", DELAY_PARAMS, dsp::Category::Other, false};
const PluginInfo INSTRUMENT_INFO{"test_instrument", "Test Instrument", "Instr", INSTRUMENT_PARAMS,
                                 dsp::Category::Instrument, true};
// One more than the largest delay of 65536. With a ring of just 65536, that delay would write to
// the slot being read and come out with no delay at all.
constexpr std::size_t RING = 65537;  // room for the longest delay
constexpr std::size_t MAX_MIDI_CALLS = 4096;

enum class Kind { Inner, Latency, Nan, Alloc, Lock, Gain, Delay, Instrument, Hosted };

// Every test instance: either wraps a landed processor or is one of the test kinds.
class TestPlugin final : public dsp::Plugin {
 public:
  // Only the address of the info is kept, so it has to outlive the plug-in.
  TestPlugin(Kind kind, const PluginInfo& info, PluginPtr inner, std::string host)
      : kind_(kind), info_(&info), inner_(std::move(inner)) {
    probe_.host = std::move(host);
    // Room is set aside here so that logging parameters and notes during a render does not
    // allocate.
    probe_.params.reserve(256);
    probe_.midi.reserve(MAX_MIDI_CALLS);
    for (const auto& p : info.params) values_[p.id] = p.default_value;
    // Taken only around the registration, the last step of construction.
    Spin lock;
    registry().insert(this);
  }
  ~TestPlugin() override {
    Spin lock;
    registry().erase(this);
  }

  Probe probe_;

  const PluginInfo& info() const override { return *info_; }
  void prepare(float rate, std::uint32_t max_frames, std::uint32_t channels) override {
    // Logged as rate/frames/channels, for example 48000/512/2.
    probe_.prepares.push_back(std::to_string(static_cast<long>(rate)) + "/" + std::to_string(max_frames) + "/" +
                              std::to_string(channels));
    if (inner_) inner_->prepare(rate, max_frames, channels);
    if (kind_ == Kind::Delay) {
      // The zeros are what the delay plays before the first input arrives.
      rings_.assign(channels, std::vector<float>(RING, 0.0f));
      pos_ = 0;
    }
  }
  void reset() override {
    ++probe_.resets;
    if (inner_) inner_->reset();
  }
  bool set_param(std::string_view id, float value) override {
    // Logging stops when the reserved room is used up, so the vector never grows here. Ids of 16
    // characters or more are left out, since a longer string would need memory of its own.
    if (probe_.params.size() < probe_.params.capacity() && id.size() < 16)
      probe_.params.emplace_back(std::string(id), value);
    // A wrapped plug-in keeps its own values, and its answer is returned. The local table serves
    // only the test kinds.
    if (inner_) return inner_->set_param(id, value);
    const auto it = values_.find(id);
    // An unknown id is refused and leaves the table as it was.
    if (it == values_.end()) return false;
    it->second = value;
    return true;
  }
  std::optional<float> param(std::string_view id) const override {
    if (inner_) return inner_->param(id);
    const auto it = values_.find(id);
    return it == values_.end() ? std::nullopt : std::optional<float>(it->second);
  }
  void process(dsp::ChannelBuffers buffers, std::uint32_t frames) override {
    if (!log::is_audio_thread()) g_unflagged.fetch_add(1);
    switch (kind_) {
      case Kind::Inner:
        inner_->process(buffers, frames);
        break;
      case Kind::Nan:
        // Spoils just the first sample of the first channel, which is enough to see whether a NaN
        // spreads or is caught.
        if (value("fire") >= 0.5f && !buffers.empty() && !buffers[0].empty() && frames > 0)
          buffers[0][0] = std::numeric_limits<float>::quiet_NaN();
        break;
      case Kind::Alloc: {
        // Calling through a volatile pointer stops the compiler from removing the paired new and
        // delete, which it is otherwise allowed to do.
        static void* (*volatile fn)(std::size_t) = &::operator new;
        void* p = fn(64);
        ::operator delete(p);
        break;
      }
      case Kind::Lock: {
        static std::mutex m;
        // The lock is taken and given straight back; the call itself is the point, as the mutex
        // protects nothing.
        m.lock();
        m.unlock();
        break;
      }
      case Kind::Gain: {
        const float g = value("gain");
        for (auto ch : buffers)
          for (std::size_t i = 0; i < std::min<std::size_t>(frames, ch.size()); ++i) ch[i] *= g;
        break;
      }
      case Kind::Delay: {
        // The fraction is dropped, so 10.9 delays by 10 samples.
        const auto d = static_cast<std::size_t>(value("samples"));
        if (d == 0) break;
        // Channels beyond the number given to prepare have no ring and pass through undelayed.
        for (std::size_t c = 0; c < std::min(buffers.size(), rings_.size()); ++c) {
          // Each channel starts from the same position; pos_ moves on only after the last one, or
          // the channels would drift apart.
          std::size_t p = pos_;
          for (std::size_t i = 0; i < std::min<std::size_t>(frames, buffers[c].size()); ++i) {
            // The input must be stored before the next line overwrites it. With a delay of 3 and p
            // at 0 it goes to slot 3 and is read three samples later, while slots 0 to 2 give the
            // initial zeros.
            rings_[c][(p + d) % RING] = buffers[c][i];
            buffers[c][i] = rings_[c][p];
            p = (p + 1) % RING;
          }
        }
        pos_ = (pos_ + frames) % RING;
        break;
      }
      case Kind::Instrument:
        // Writes a constant level into each channel whether or not notes are sounding: the first
        // gets "left", all others "right".
        for (std::size_t c = 0; c < buffers.size(); ++c)
          std::fill_n(buffers[c].begin(), std::min<std::size_t>(frames, buffers[c].size()),
                      value(c == 0 ? "left" : "right"));
        break;
      // The audio passes unchanged. The latency kind therefore reports a delay that it does not
      // cause.
      case Kind::Latency:
      case Kind::Hosted:
        break;
    }
  }
  std::uint32_t latency() const override {
    if (inner_) return inner_->latency();
    // Only the delay kind really holds the audio back by the number reported here; both read it
    // from the "samples" parameter, so it follows set_param at once.
    return kind_ == Kind::Latency || kind_ == Kind::Delay ? static_cast<std::uint32_t>(value("samples")) : 0;
  }
  float gain_reduction_db() const override { return inner_ ? inner_->gain_reduction_db() : 0.0f; }
  void set_transport(const dsp::Transport& t) override {
    ++probe_.transports;
    if (inner_) inner_->set_transport(t);
  }
  void note_on(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity) override {
    // Logged before it is passed on, and for every kind, so the probe shows what the engine sent
    // even when nothing is wrapped.
    record({'n', offset, note, velocity, 0});
    if (inner_) inner_->note_on(offset, note, velocity);
  }
  void note_off(std::uint32_t offset, std::uint8_t note) override {
    record({'f', offset, note, 0, 0});
    if (inner_) inner_->note_off(offset, note);
  }
  void midi(std::uint32_t offset, dsp::MidiMessage m) override {
    record({'m', offset, m[0], m[1], m[2]});
    if (inner_) inner_->midi(offset, m);
  }
  void all_notes_off() override {
    ++probe_.notes_off;
    record({'x', 0, 0, 0, 0});
    if (inner_) inner_->all_notes_off();
  }
  bool set_sample(std::shared_ptr<const dsp::SampleSource> sample) override {
    // Only whether a sample was given is logged, and before the pointer is moved away below.
    probe_.samples.push_back(sample != nullptr);
    return inner_ ? inner_->set_sample(std::move(sample)) : sample != nullptr;
  }
  // Only hosted fakes take a state. The text "refuse" makes the load fail and leaves the state
  // logged earlier in place.
  bool load_state(std::span<const std::uint8_t> state) override {
    if (kind_ != Kind::Hosted) return false;
    const std::string_view text(reinterpret_cast<const char*>(state.data()), state.size());
    if (text == "refuse") return false;
    probe_.state.assign(state.begin(), state.end());
    return true;
  }

 private:
  // Reads the local table; a parameter that the kind does not have counts as 0.
  float value(std::string_view id) const {
    const auto it = values_.find(id);
    return it == values_.end() ? 0.0f : it->second;
  }
  // Calls past the limit are dropped rather than letting the vector grow.
  void record(const MidiCall& m) {
    if (probe_.midi.size() < MAX_MIDI_CALLS) probe_.midi.push_back(m);
  }

  Kind kind_;
  const PluginInfo* info_;
  PluginPtr inner_;
  // The transparent comparison lets find take a string_view directly, so looking up a value in
  // process makes no temporary string.
  std::map<std::string, float, std::less<>> values_;
  Channels rings_;  // test_delay
  std::size_t pos_ = 0;
};

// The real built-in plug-ins are tried first, then the test kinds by name. An id known to neither
// gives null.
PluginPtr make_builtin(std::string_view id) {
  if (auto inner = dsp::plugins::instantiate(id)) {
    // The reference is taken before the pointer is moved, since inner may already be empty when
    // the other arguments are evaluated. Moving the pointer leaves the plug-in itself where it is.
    const PluginInfo& info = inner->info();
    return std::make_unique<TestPlugin>(Kind::Inner, info, std::move(inner), "builtin");
  }
  const std::pair<std::string_view, std::pair<Kind, const PluginInfo*>> tests[] = {
      {"test_latency", {Kind::Latency, &LATENCY_INFO}}, {"test_nan", {Kind::Nan, &NAN_INFO}},
      {"test_alloc", {Kind::Alloc, &ALLOC_INFO}},       {"test_lock", {Kind::Lock, &LOCK_INFO}},
      {"test_gain", {Kind::Gain, &TGAIN_INFO}},         {"test_delay", {Kind::Delay, &DELAY_INFO}},
      {"test_instrument", {Kind::Instrument, &INSTRUMENT_INFO}},
  };
  for (const auto& [name, what] : tests)
    if (id == name) return std::make_unique<TestPlugin>(what.first, *what.second, nullptr, "builtin");
  return nullptr;
}

// The description of a fake hosted plug-in, made once per identifier and kept.
const PluginInfo& hosted_info(std::string_view id) {
  // A map keeps its entries in place as others are added, so the info pointers held by plug-ins
  // stay valid. It is never freed, for the same reason.
  static auto* infos = new std::map<std::string, PluginInfo, std::less<>>();
  Spin lock;
  auto it = infos->find(id);
  if (it == infos->end())
    it = infos->emplace(std::string(id), PluginInfo{std::string(id), "Fake", "Fake", {}, dsp::Category::Other, false})
             .first;
  return it->second;
}

// The id needs the prefix and something after it: "clap:a" works, while "clap:" and any id
// containing "missing" give null, as a plug-in that is not installed.
PluginPtr make_hosted(std::string_view id, std::string_view prefix, const char* host) {
  if (!id.starts_with(prefix) || id.size() == prefix.size() || id.find("missing") != std::string_view::npos)
    return nullptr;
  return std::make_unique<TestPlugin>(Kind::Hosted, hosted_info(id), nullptr, host);
}
PluginPtr make_clap(std::string_view id) { return make_hosted(id, "clap:", "clap"); }
PluginPtr make_vst3(std::string_view id) { return make_hosted(id, "vst3:", "vst3"); }
PluginPtr make_au(std::string_view id) { return make_hosted(id, "au:", "au"); }
}  // namespace

const PluginFactories& test_factories() {
  static const PluginFactories f{&make_builtin, &make_clap, &make_vst3, &make_au};
  return f;
}
// Has no makers for hosted plug-ins, for tests of an engine that has only the built-in ones.
const PluginFactories& builtin_factories() {
  static const PluginFactories f{&make_builtin, nullptr, nullptr, nullptr};
  return f;
}

std::ostream& operator<<(std::ostream& os, const MidiCall& m) {
  // The bytes are converted to int because a stream would print them as characters. A note-on
  // reads n@0(60,100,0).
  return os << m.kind << '@' << m.offset << '(' << int{m.a} << ',' << int{m.b} << ',' << int{m.c} << ')';
}

// Gives null for a plug-in that did not come from these factories, and for a null pointer.
const Probe* probe(const dsp::Plugin* p) {
  const auto* t = dynamic_cast<const TestPlugin*>(p);
  return t ? &t->probe_ : nullptr;
}
Probe* probe_mut(dsp::Plugin* p) {
  auto* t = dynamic_cast<TestPlugin*>(p);
  return t ? &t->probe_ : nullptr;
}
// A live view and not a copy: its contents change as plug-ins are made and destroyed.
const std::set<const dsp::Plugin*>& live_instances() { return registry(); }
int unflagged_process_calls() { return g_unflagged.load(); }
void reset_unflagged_process_calls() { g_unflagged.store(0); }

session::Session make_session(std::uint32_t rate) { return session::Session::make("Test", rate); }

ids::TrackId add_track(session::Session& s, track::TrackKind kind, mixer::ChannelFormat format) {
  return s.add_track(kind, format).value();
}
track::Track& track_mut(session::Session& s, ids::TrackId id) { return s.tracks[s.track_index(id).value()].mut(); }
ids::BusId add_bus(session::Session& s, const std::string& name, mixer::ChannelFormat format) {
  return s.add_bus(name, format).value();
}

// The record in the session and the audio in the pool are stored separately and joined by the id.
// The first channel sets the length, so all channels should be equally long; the rate is the
// session's own.
ids::SourceId add_source(session::Session& s, const Channels& audio) {
  const auto id = ids::allocate_as<ids::SourceId>(s.next_id).value();
  source::Source rec;
  rec.id = id;
  rec.name = "source " + ids::to_string(id);
  rec.channels = static_cast<std::uint16_t>(audio.size());
  rec.frames = audio.empty() ? 0 : audio[0].size();
  rec.sample_rate = s.sample_rate.hz;
  s.sources.mut().push_back(rec);
  s.pool.insert(id, std::make_shared<const source::SourceAudio>(source::SourceAudio{{audio, s.sample_rate.hz}}));
  return id;
}

clip::Clip& add_clip(session::Session& s, ids::TrackId track, ids::SourceId source, std::int64_t start,
                     std::int64_t length, std::int64_t offset) {
  const auto id = ids::allocate_as<ids::ClipId>(s.next_id).value();
  clip::Clip c;
  c.id = id;
  c.name = "clip";
  c.start = start;
  c.length = length;
  // The offset is the frame of the source that is heard at the clip's start.
  c.content = clip::AudioContent{source, offset};
  track::Playlist& list = *track_mut(s, track).active_mut();
  list.clips.push_back(c);
  list.sort();
  // Sorting may have moved the clip, so it is found again by its id. The reference holds only
  // until the playlist changes again.
  return *std::find_if(list.clips.begin(), list.clips.end(), [&](const clip::Clip& x) { return x.id == id; });
}

clip::Clip& add_midi_clip(session::Session& s, ids::TrackId track, std::int64_t start, std::int64_t length,
                          sequence::Sequence seq) {
  const auto id = ids::allocate_as<ids::ClipId>(s.next_id).value();
  track::Playlist& list = *track_mut(s, track).active_mut();
  list.clips.push_back(clip::Clip::midi(id, "midi", start, length, std::move(seq)));
  list.sort();
  // Looked up again after the sort, as in add_clip.
  return *std::find_if(list.clips.begin(), list.clips.end(), [&](const clip::Clip& x) { return x.id == id; });
}

mixer::Insert& set_instrument(session::Session& s, ids::TrackId track, const std::string& plugin) {
  auto& t = track_mut(s, track);
  t.instrument = mixer::Insert::make(plugin);
  return *t.instrument;
}

mixer::Insert& set_insert(session::Session& s, ids::TrackId track, std::size_t slot, const std::string& plugin) {
  auto& inserts = track_mut(s, track).mixer.inserts;
  // Replaces whatever was in the slot. The slot must exist, as the index is not extended here.
  inserts[slot] = mixer::Insert::make(plugin);
  return *inserts[slot];
}

mixer::SendSlot& set_send(session::Session& s, ids::TrackId track, std::size_t slot, mixer::Route target,
                          float level_db) {
  auto& sends = track_mut(s, track).mixer.sends;
  // Starts from a fresh slot, so pan, pre-fader and other settings of an earlier send are lost.
  // Callers set them through the returned reference.
  mixer::SendSlot send;
  send.target = std::move(target);
  send.level_db = level_db;
  sends[slot] = send;
  return *sends[slot];
}

void add_point(session::Session& s, ids::TrackId track, const automation::AutoParam& param, std::int64_t at,
               float value) {
  track_mut(s, track).lane_mut(param).set_point(at, value);
}

// The same seed gives the same samples on every run, so a result can be repeated.
std::vector<float> noise(std::size_t n, std::uint32_t seed, float amplitude) {
  std::vector<float> v(n);
  // The added 1 makes seed 0 start from 1; from a state of 0 the shifts below would give 0 for
  // ever.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& f : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The upper 24 bits fit a float exactly. Divided by 2^23 and lowered by 1 they cover -1 up to
    // just below 1, before scaling.
    f = amplitude * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
  }
  return v;
}

std::vector<float> constant(std::size_t n, float value) { return std::vector<float>(n, value); }

// Renders consecutive blocks from start and joins them, so the result does not show where the
// blocks met unless the engine lets it.
Channels render_blocks(MixEngine& e, const session::Session& s, std::size_t frames, std::uint32_t block,
                       std::int64_t start) {
  const std::size_t ch = master_channels(s);
  Channels out(ch);
  Channels buf(ch, std::vector<float>(block));
  for (std::size_t done = 0; done < frames;) {
    // The last block may be shorter: 12000 frames in blocks of 512 end with one of 224.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - done));
    e.render(s, start + static_cast<std::int64_t>(done), n, buf);
    // Only the n frames just rendered are kept; after a short block the rest of the buffer is not
    // part of the result.
    for (std::size_t c = 0; c < ch; ++c) out[c].insert(out[c].end(), buf[c].begin(), buf[c].begin() + n);
    done += n;
  }
  return out;
}

}  // namespace zadoziv::mix::testing
