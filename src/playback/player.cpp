/*
 * Runs the control side of playback: it opens an output stream, or starts a clock thread when
 * there is none to use, and steers whichever one runs. That one owns an AudioState, which the
 * player reaches through a command channel and a shared block of position, transport, speed and
 * meters. A session change builds the new plugin instances here and sends them along with the
 * session, while their editors and state readers stay behind in side_ under side_mutex_. Instances
 * and sessions handed back arrive on return channels and are destroyed by collect_garbage, so idle
 * should be called regularly even when nothing changes.
 */
#include "playback/player.hpp"

#include "base/enum_table.hpp"
#include "base/log.hpp"
#include "mix/layout.hpp"
#include "model/session.hpp"
#include "playback/record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace zadoziv::playback {

namespace {
constexpr std::string_view kTarget = "zadoziv_playback";

struct TroubleRow {
  Trouble value;
  std::string_view name;
};
// to_string uses the row it finds without a check, so a new Trouble value needs a row here.
constexpr TroubleRow kTroubles[] = {
    {Trouble::Failed, "failed"}, {Trouble::DeviceLost, "device_lost"}, {Trouble::Stalled, "stalled"}};

std::string_view short_name(devices::SampleFormat f) {
  switch (f) {
    case devices::SampleFormat::I16: return "i16";
    case devices::SampleFormat::I32: return "i32";
    default: return "f32";
  }
}

// For the log: a fixed size of 256 reads "Fixed(256)", a request without one "Default".
std::string request_text(const devices::BufferRequest& r) {
  return r.fixed ? fmt::format("Fixed({})", *r.fixed) : std::string("Default");
}

// A session to play while the real one is on its way: empty, at the session's rate
// when that is valid.
SessionPtr placeholder(const session::Session& s) {
  const std::uint32_t rate = SampleRate::is_valid(s.sample_rate.hz) ? s.sample_rate.hz : SampleRate::kDefault;
  return std::make_shared<const session::Session>(session::Session::make("Untitled", rate));
}
}  // namespace

std::string_view to_string(Trouble t) { return enum_table::by_value(kTroubles, t)->name; }

// ---------------------------------------------------------------------------
// Opening and closing.

std::unique_ptr<Player> Player::with_config(const devices::Systems& systems, SessionPtr session,
                                            const devices::AudioConfig& config,
                                            const mix::PluginFactories& factories) {
  std::unique_ptr<Player> p(new Player());
  // Just the address is kept, and update_session uses it again for new plugins, so the factories
  // must outlive the player.
  p->factories_ = &factories;
  p->shared_ = std::make_shared<Shared>();
  // The function holds its own reference to the shared block, so it can read the position without
  // touching the player.
  p->read_ahead_ = std::make_unique<ReadAhead>(
      [shared = p->shared_] { return shared->position.load(std::memory_order_relaxed); });
  p->read_ahead_->set_session(session);
  p->side_.rate = static_cast<float>(session->sample_rate.hz);
  const std::uint32_t main_channels = mix::master_channels(*session);

  std::shared_ptr<const devices::Device> dev;
  const auto system = devices::host(systems, config.system);
  if (system) {
    dev = devices::device(*system, config.output, devices::Direction::Output);
    // Without a device, the system asked is named when its server did not answer, else
    // any other that did not: the sound server of the machine may be the one that hangs.
    if (auto listed = system->devices(); !dev && !listed && listed.error().kind() == devices::DeviceErrorKind::NotAnswering)
      p->unanswered_ = system->name();
    else if (!dev)
      p->unanswered_ = devices::unanswered(systems).value_or("");
  }
  // Starts out as an error, so that having no device and finding no usable configuration take the
  // same branch below.
  std::expected<devices::OutputChoice, std::string> choice = std::unexpected(std::string("no output device"));
  std::string name = "Audio device";
  if (dev) {
    if (auto n = dev->name()) name = std::move(*n);
    choice = devices::choose_output(*dev, session->sample_rate.hz, main_channels, config);
  }

  bool opened = false;
  if (!choice) {
    log::warn(kTarget, "no audio output: {}; using a silent clock", choice.error());
    p->silent_clock_with(session);
  } else {
    const devices::StreamConfig& sc = choice->config;
    // Each request is a complete attempt with its own channels, fault and audio state, because the
    // state is moved into the callback and goes away with a stream that fails. The player's own
    // members take over an attempt's parts after its stream has started.
    for (const auto& request : choice->requests) {
      auto commands = std::make_shared<CommandChannel>();
      auto plugins = std::make_shared<PluginChannel>();
      auto fault = std::make_shared<Fault>();
      auto state = std::make_unique<AudioState>(commands, p->shared_, session, plugins,
                                                static_cast<double>(sc.sample_rate), factories);
      // Both stream functions share this object, so the audio state lives as long as the stream
      // keeps either of them.
      auto callback = std::make_shared<OutputCallback>(std::move(state), fault, p->shared_, sc.channels);
      auto stream = dev->build_output(
          sc, request.fixed, [callback](const devices::OutputData& d) { callback->on_data(d); },
          [callback](const devices::DeviceError& e) { callback->on_error(e); });
      // A server that did not answer is not asked again with another buffer size.
      const auto unanswered = [&](const devices::DeviceError& e) {
        if (e.kind() != devices::DeviceErrorKind::NotAnswering) return false;
        p->unanswered_ = system->name();  // a device was found, so its system is there
        p->tried_device_ = name;
        return true;
      };
      if (!stream) {
        log::warn(kTarget, "cannot open audio stream ({}): {}", request_text(request), stream.error().to_string());
        // Leaving the loop with `opened` still false leads to the silent clock below.
        if (unanswered(stream.error())) break;
        continue;
      }
      // A stream that does not start would never ask for audio: it is dropped like one that
      // did not open, and the next request (or the silent clock) follows.
      if (auto started = (*stream)->start(); !started) {
        log::warn(kTarget, "audio stream failed to start: {}", started.error().to_string());
        if (unanswered(started.error())) break;
        p->tried_device_ = name;
        p->start_failure_ = started.error().to_string();
        continue;
      }
      log::info(kTarget, "audio device: {} @ {} Hz, {} ch, {}, buffer {}", name, sc.sample_rate, sc.channels,
                short_name(sc.format), request.fixed ? fmt::to_string(*request.fixed) : std::string("default"));
      p->commands_ = std::move(commands);
      p->fault_ = std::move(fault);
      p->stream_ = std::move(*stream);
      p->device_name_ = name;
      p->sample_rate_ = sc.sample_rate;
      p->channels_ = sc.channels;
      p->buffer_size_ = request.fixed;
      p->side_.plugins = std::move(plugins);
      // An earlier request may have opened but failed to start and left its trace in these two; a
      // later success wipes it.
      p->tried_device_.clear();
      p->start_failure_.clear();
      opened = true;
      break;
    }
    if (!opened) {
      log::warn(kTarget, "no usable audio stream; using a silent clock");
      p->silent_clock_with(placeholder(*session));
    }
  }

  auto returns = std::make_shared<SessionChannel>();
  {
    std::lock_guard lock(p->side_mutex_);
    p->side_.sessions.reset();
    // Built in place and given its channel afterwards, because the receiver's destructor marks its
    // channel closed: a temporary holding the channel would close it as soon as it went away.
    p->side_.sessions.emplace().channel = returns;
  }
  // Goes ahead of the first session command, so the audio side is given the way back before it has
  // a session to replace.
  p->send(cmd::ReturnChannel{returns});
  // The first session takes the same path as later changes. side_.instances is still empty, so
  // this creates all its plugins, and it replaces the placeholder if one was used.
  p->update_session(std::move(session));
  return p;
}

void Player::silent_clock_with(SessionPtr session) {
  commands_ = std::make_shared<CommandChannel>();
  auto plugins = std::make_shared<PluginChannel>();
  fault_ = std::make_shared<Fault>();
  // Read before the session is moved into the state below; sample_rate_ needs it again at the end.
  const std::uint32_t rate = session->sample_rate.hz;
  auto state = std::make_unique<AudioState>(commands_, shared_, std::move(session), plugins,
                                            static_cast<double>(rate), *factories_);
  try {
    // The thread is detached and nothing joins it, so it owns the state, shares the fault and
    // holds no pointer to the player, which may go first.
    std::thread([state = std::move(state), fault = fault_]() mutable {
      log::set_thread_name("zadoziv-clock");
      log::set_audio_thread(true);
      clock_loop(std::move(state), std::move(fault));
    }).detach();
  } catch (const std::system_error& e) {
    log::warn(kTarget, "clock thread failed: {}", e.what());
  }
  device_name_ = "No audio device (silent)";
  stream_.reset();
  sample_rate_ = rate;
  channels_ = 0;
  buffer_size_.reset();
  // Turns off the stall check in trouble(), which watches real streams.
  silent_ = true;
  side_.plugins = std::move(plugins);
}

Player::SessionReceiver::~SessionReceiver() {
  // The other side may still hold the channel, so a flag tells it that nobody takes from the queue
  // any more.
  if (channel) channel->closed.store(true);
}

Player::~Player() {
  read_ahead_.reset();
  // The stream goes before the garbage is collected, so that what its callback handed back until
  // then is still destroyed here. After that both return channels are marked closed.
  stream_.reset();
  std::lock_guard lock(side_mutex_);
  side_.collect_garbage();
  if (side_.plugins) side_.plugins->closed.store(true);
  side_.sessions.reset();
}

// ---------------------------------------------------------------------------
// Sessions and instances.

void Player::Side::collect_garbage() {
  // Callers hold side_mutex_. Emptying the queues here destroys plugins and sessions on the
  // calling thread instead of in the audio callback, where freeing memory could take too long.
  if (plugins) {
    while (auto list = plugins->queue.try_pop()) {
      for (auto& instance : *list) {
        log::debug(kTarget, "plugin instance released: {}", instance->info().name);
        instance.reset();
      }
    }
  }
  if (sessions && sessions->channel)
    while (auto s = sessions->channel->queue.try_pop()) s->reset();
}

void Player::Side::forget(const SlotKey& key) {
  instances.erase(key);
  readers.erase(key);
  rejected.erase(key);
  if (auto it = editors.find(key); it != editors.end()) {
    it->second->close();
    editors.erase(it);
  }
}

void Player::update_session(SessionPtr session) {
  if (read_ahead_) read_ahead_->set_session(session);
  std::vector<mix::PreparedInstance> prepared;
  {
    std::lock_guard lock(side_mutex_);
    side_.collect_garbage();
    const auto rate = static_cast<float>(session->sample_rate.hz);
    // The rates are whole Hz held as floats, so a difference above 0.5 means another rate, as with
    // 44100 and 48000.
    if (std::abs(rate - side_.rate) > 0.5f) {
      while (!side_.instances.empty()) side_.forget(side_.instances.begin()->first);
      side_.rate = rate;
    }
    const auto specs = mix::instance_specs(*session);
    // Keys are gathered first and forgotten afterwards, because forget erases from the map this
    // loop walks.
    std::vector<SlotKey> stale;
    for (const auto& [key, slot] : side_.instances)
      if (std::none_of(specs.begin(), specs.end(), [&](const auto& s) { return SlotKey{s.track, s.slot} == key; }))
        stale.push_back(key);
    for (const auto& key : stale) side_.forget(key);

    for (const auto& wanted : specs) {
      const SlotKey key{wanted.track, wanted.slot};
      // A slot with the same id and channel count keeps its running instance. The state stored in
      // the session is not compared, so a change in that alone rebuilds nothing, while going from
      // 2 channels to 1 does.
      if (auto it = side_.instances.find(key);
          it != side_.instances.end() && it->second.id == wanted.id && it->second.channels == wanted.channels)
        continue;
      // The slot may be new or hold a different plugin; forget suits both, since erasing a missing
      // key does nothing.
      side_.forget(key);
      std::optional<std::span<const std::uint8_t>> state;
      if (wanted.state) state = std::span<const std::uint8_t>(*wanted.state);
      auto made = mix::create_instance(wanted.id, state, AudioState::kBlock, rate, wanted.channels, *factories_);
      const bool created = made.plugin != nullptr;
      log::debug(kTarget, "plugin instance for TrackId({}) slot {}: {} ({} ch, created: {})", wanted.track.value,
                 wanted.slot, wanted.id, wanted.channels, created);
      // Recorded even when creation failed, so that later updates with the same id, channel count
      // and rate skip the slot instead of trying again.
      side_.instances[key] = Slot{wanted.id, wanted.channels, created};
      if (!created) continue;
      // Editor and reader must be taken now: below, the instance is moved into the list that goes
      // to the audio side, and this thread has no further access to it.
      if (auto ed = made.plugin->editor()) side_.editors[key] = std::move(ed);
      if (auto reader = made.plugin->state_reader()) side_.readers[key] = std::move(reader);
      // The plugin did not take the stored state, so what it holds now is not what the session
      // holds. capture_states leaves the slot out until its editor has been opened.
      if (made.state_refused) side_.rejected.insert(key);
      prepared.push_back({wanted.id, std::move(made.plugin), wanted.track, wanted.slot, wanted.channels});
    }
  }
  // Session and new instances travel in one command, so the audio side gets them together. It is
  // sent after side_mutex_ is released.
  send(cmd::Session{std::move(prepared), std::move(session)});
}

std::vector<ParamEdit> Player::idle() {
  std::lock_guard lock(side_mutex_);
  side_.collect_garbage();
  commands_->flush();
  std::vector<ParamEdit> out;
  // Gathers the parameter changes the editors report, marked with their track and slot.
  for (auto& [key, ed] : side_.editors)
    for (auto& [param, value] : ed->idle()) out.push_back({key.first, key.second, std::move(param), value});
  return out;
}

std::vector<CapturedState> Player::capture_states() {
  std::lock_guard lock(side_mutex_);
  std::vector<CapturedState> out;
  for (const auto& [key, reader] : side_.readers) {
    if (side_.rejected.contains(key)) continue;
    // A reader that yields nothing adds no entry, so a slot missing from the result means "no
    // state to report", not an empty state.
    if (auto bytes = reader->save_state()) out.push_back({key.first, key.second, std::move(*bytes)});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Editors.

dsp::PluginEditor* Player::editor(const SlotKey& key) {
  // Callers hold side_mutex_ and must not keep the pointer beyond it, since a session update can
  // destroy the editor.
  auto it = side_.editors.find(key);
  return it == side_.editors.end() ? nullptr : it->second.get();
}

bool Player::has_editor(ids::TrackId track, mix::SlotIndex slot) {
  std::lock_guard lock(side_mutex_);
  return editor({track, slot}) != nullptr;
}

bool Player::editor_open(ids::TrackId track, mix::SlotIndex slot) {
  std::lock_guard lock(side_mutex_);
  auto* ed = editor({track, slot});
  return ed && ed->is_open();
}

std::expected<void, std::string> Player::open_editor(ids::TrackId track, mix::SlotIndex slot) {
  std::lock_guard lock(side_mutex_);
  auto* ed = editor({track, slot});
  if (!ed) return std::unexpected(std::string("this plugin has no editor (or it is not loaded)"));
  auto r = ed->open();
  if (!r) return std::unexpected(r.error().to_string());
  // With the editor open the user can change the plugin, so its own state counts again and
  // capture_states includes it. A failed open returns earlier and keeps the mark.
  side_.rejected.erase({track, slot});
  return {};
}

void Player::close_editor(ids::TrackId track, mix::SlotIndex slot) {
  std::lock_guard lock(side_mutex_);
  if (auto* ed = editor({track, slot})) ed->close();
}

void Player::close_editors() {
  std::lock_guard lock(side_mutex_);
  for (auto& [key, ed] : side_.editors) ed->close();
}

bool Player::any_editor_open() {
  std::lock_guard lock(side_mutex_);
  return std::any_of(side_.editors.begin(), side_.editors.end(), [](const auto& e) { return e.second->is_open(); });
}

void Player::editor_set_param(ids::TrackId track, mix::SlotIndex slot, std::string_view param, float value) {
  std::lock_guard lock(side_mutex_);
  if (auto* ed = editor({track, slot})) ed->set_param(param, value);
}

// ---------------------------------------------------------------------------
// Meters, trouble, transport.

MeterSnapshot Player::meters() {
  std::lock_guard lock(shared_->meters_mutex);
  return shared_->meters;
}

// Updates the caller's snapshot in place, so repeated polling reuses its entries where meters()
// makes a full copy. With tracks 1 and 2 in `into` and 2 and 3 in the source, 1 is erased, 2
// overwritten and 3 created.
void Player::copy_meters(MeterSnapshot& into) {
  std::lock_guard lock(shared_->meters_mutex);
  const auto& from = shared_->meters;
  std::erase_if(into.tracks, [&](const auto& e) { return !from.tracks.contains(e.first); });
  for (const auto& [track, meter] : from.tracks) copy_meter(meter, into.tracks[track]);
  copy_meter(from.master, into.master);
}

std::optional<Trouble> Player::trouble(Clock::time_point now) {
  const bool watching = shared_->playing() && !silent_;
  bool stalled = false;
  {
    std::lock_guard lock(watchdog_mutex_);
    const std::uint64_t ticks = fault_->ticks.load(std::memory_order_relaxed);
    // The timer starts over on the first call, while stopped or on the silent clock, and whenever
    // the tick count has moved. It therefore measures how long a playing stream has stood still,
    // and relies on being called repeatedly.
    if (!watching || !watchdog_ || watchdog_->first != ticks) {
      watchdog_ = {ticks, now};
    } else {
      // The cast drops fractions, so a stall counts from two full seconds: 1.9 s becomes 1 and
      // does not pass, 2.0 s becomes 2 and does.
      stalled = std::chrono::duration_cast<std::chrono::seconds>(now - watchdog_->second).count() > 1;
    }
  }
  std::optional<Trouble> kind;
  // The most specific cause wins, since a failed or lost stream may have stopped ticking as well.
  if (fault_->failed.load())
    kind = Trouble::Failed;
  else if (fault_->device_lost.load())
    kind = Trouble::DeviceLost;
  else if (stalled)
    kind = Trouble::Stalled;
  // The flag is set just when there is something to report, and then stays set: one trouble is
  // returned per fault object. After a Stalled, a later DeviceLost gives nullopt.
  if (!kind || fault_->reported.exchange(true)) return std::nullopt;
  return kind;
}

void Player::send(Cmd c) { (void)commands_->send(std::move(c)); }

void Player::play(std::int64_t start, std::optional<std::int64_t> stop, bool loop, std::int64_t loop_start,
                  std::int64_t loop_end) {
  // Stored before the release store of the transport word, so a thread that acquires the new word
  // also sees this start. position() gives the new place at once, without waiting for the command.
  shared_->position.store(start, std::memory_order_relaxed);
  const std::uint64_t seq = ++transport_seq_;
  // The low bit says playing and the bits above hold the sequence number: number 5 gives 11 here,
  // and a stop with number 6 gives 12. The command carries the same number, so it can be matched
  // with the word it belongs to.
  shared_->transport.store((seq << 1) | 1, std::memory_order_release);
  send(cmd::Play{stop, loop, loop_start, loop_end, start, seq});
}

void Player::stop() {
  // Stopping takes a new number too, which tells it apart from the play before it. The position
  // stays as it is.
  const std::uint64_t seq = ++transport_seq_;
  shared_->transport.store(seq << 1, std::memory_order_release);
  send(cmd::Stop{seq});
}

void Player::locate(std::int64_t position) {
  // The transport word is left alone, so moving does not start or stop playback.
  shared_->position.store(position, std::memory_order_relaxed);
  send(cmd::Locate{position});
}

// A plain atomic rather than a command, so just the latest value counts; 1500 stands for one and a
// half times.
void Player::set_speed(std::uint32_t thousandths) { shared_->speed.store(thousandths, std::memory_order_relaxed); }
void Player::set_recording(bool on) { send(cmd::Recording{on}); }
void Player::set_input(std::shared_ptr<record::InputRing> ring) { send(cmd::Input{std::move(ring)}); }
std::int64_t Player::position() const { return shared_->position.load(std::memory_order_relaxed); }
bool Player::playing() const { return shared_->playing(); }

}  // namespace zadoziv::playback
