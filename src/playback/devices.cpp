/*
 * Lists the audio systems and their devices, picks the ones to use and the stream configuration to
 * open, and bounds device calls that may hang. A selection runs from host to device to
 * choose_output or choose_input, and a system or device name that is not found falls back to a
 * default. format_rank decides throughout which sample formats count and which is preferred. The
 * functions keep no state between calls; within_alone leaves its flag with the caller.
 */
#include "playback/devices.hpp"

#include "base/ascii.hpp"
#include "base/enum_table.hpp"
#include "base/log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace zadoziv::devices {

namespace {
constexpr std::string_view kTarget = "zadoziv_playback::devices";

struct FormatRow {
  SampleFormat value;
  std::string_view name;
  int rank;  // -1: unusable
};
// Lower ranks are preferred: F32, then I32, then I16. Lookups use the found row directly, so each
// SampleFormat needs one here. A format newly given a rank also needs its own branch in
// OutputCallback::process, whose last branch converts to 16-bit.
constexpr FormatRow kFormats[] = {
    {SampleFormat::I8, "I8", -1},   {SampleFormat::I16, "I16", 2},  {SampleFormat::I24, "I24", -1},
    {SampleFormat::I32, "I32", 1},  {SampleFormat::I64, "I64", -1}, {SampleFormat::U8, "U8", -1},
    {SampleFormat::U16, "U16", -1}, {SampleFormat::U24, "U24", -1}, {SampleFormat::U32, "U32", -1},
    {SampleFormat::U64, "U64", -1}, {SampleFormat::F32, "F32", 0},  {SampleFormat::F64, "F64", -1},
};

struct ErrorRow {
  DeviceErrorKind value;
  std::string_view text;
};
constexpr ErrorRow kErrors[] = {
    {DeviceErrorKind::DeviceNotAvailable,
     "The requested device is no longer available. For example, it has been unplugged."},
    {DeviceErrorKind::StreamTypeNotSupported, "The requested stream type is not supported by the device."},
    {DeviceErrorKind::ConfigNotSupported, "The requested stream configuration is not supported by the device."},
    {DeviceErrorKind::InvalidArgument, "The requested device does not support this capability (invalid argument)"},
    {DeviceErrorKind::StreamIdOverflow, "Adding a new stream ID would cause an overflow"},
    {DeviceErrorKind::StartGone, "the device associated with the stream is no longer available"},
    {DeviceErrorKind::NotAnswering, "the audio server did not answer"},
    {DeviceErrorKind::Backend, "A backend-specific error has occurred: "},
};
}  // namespace

std::string_view to_string(SampleFormat f) { return enum_table::by_value(kFormats, f)->name; }

// Test the result for presence, not for its number: the best format, F32, has rank 0.
std::optional<int> format_rank(SampleFormat f) {
  const int r = enum_table::by_value(kFormats, f)->rank;
  return r < 0 ? std::nullopt : std::optional<int>(r);
}

std::string DeviceError::to_string() const {
  std::string s(enum_table::by_value(kErrors, kind_)->text);
  if (kind_ == DeviceErrorKind::Backend) s += detail_;
  return s;
}

// Runs work on a helper thread and waits for it up to the deadline. On false the work is still
// running: the thread is detached, and late, if given, is called on it once work returns. Whatever
// work refers to must therefore be able to outlive this call.
bool within(std::chrono::milliseconds deadline, std::function<void()> work, std::function<void()> late) {
  struct Task {
    std::function<void()> work, late;
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false, abandoned = false;
  };
  auto task = std::make_shared<Task>();
  task->work = std::move(work);
  task->late = std::move(late);
  std::optional<std::thread> helper;
  try {
    helper.emplace([task] {
      task->work();
      bool left = false;
      {
        // done and abandoned change under one mutex, so both sides agree on the outcome: if work
        // ends just as the deadline passes, either the waiter sees done and returns true, or the
        // helper sees abandoned and calls late.
        std::lock_guard lock(task->mutex);
        task->done = true;
        left = task->abandoned;
      }
      task->done_cv.notify_all();
      if (left && task->late) task->late();
    });
  } catch (const std::system_error&) {
    // Without a helper there is no deadline: the caller blocks until work is finished, and late is
    // not called.
    task->work();  // no thread to be had: run here
    return true;
  }
  std::unique_lock lock(task->mutex);
  if (task->done_cv.wait_for(lock, deadline, [&] { return task->done; })) {
    lock.unlock();
    helper->join();
    return true;
  }
  task->abandoned = true;
  lock.unlock();
  helper->detach();
  return false;
}

bool within_alone(std::atomic<bool>& pending, std::chrono::milliseconds deadline, std::function<void()> work) {
  // False has two meanings here: an earlier call's work is still running, so this work was not
  // started, or this work missed the deadline. The flag is cleared when the work ends, even late,
  // so repeated calls cannot pile up hung threads. It must outlive that work.
  if (pending.exchange(true)) return false;
  return within(deadline, [&pending, work = std::move(work)] {
    work();
    pending.store(false);
  });
}

std::optional<std::string> unanswered(const Systems& systems) {
  for (const auto& s : systems)
    if (auto d = s->devices(); !d && d.error().kind() == DeviceErrorKind::NotAnswering) return s->name();
  return std::nullopt;
}

std::string what_did_not_answer(std::string_view system, std::string_view device) {
  // ALSA has no server: the device (its driver) is what hangs.
  if (system == "ALSA")
    return device.empty() ? std::string("the ALSA driver") : "the ALSA device “" + std::string(device) + "”";
  if (system == "Pulse") return "the PulseAudio server";
  return "the " + std::string(system) + " server";
}

// ---------------------------------------------------------------------------
// Configuration JSON.

void write(json::Writer& w, const AudioConfig& c) {
  w.begin_object();
  w.field("system", c.system);
  w.field("output", c.output);
  w.field("input", c.input);
  w.field("sample_rate", c.sample_rate);
  w.field("buffer_size", c.buffer_size);
  w.end_object();
}

json::Status read(const json::Node& v, AudioConfig& out) {
  json::RecordReader r(v, "AudioConfig", 5);
  AudioConfig c;
  r.opt("system", c.system, std::nullopt);
  r.opt("output", c.output, std::nullopt);
  r.opt("input", c.input, std::nullopt);
  r.opt("sample_rate", c.sample_rate, std::nullopt);
  r.opt("buffer_size", c.buffer_size, std::nullopt);
  // The fields go into a local copy first, so out keeps its old value when one of them fails to
  // read.
  if (auto s = r.status(); !s) return s;
  out = std::move(c);
  return {};
}

namespace {
template <class T>
json::Value opt_value(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}
}  // namespace

json::Value to_value(const AudioConfig& c) {
  json::Value v = json::Value::object();
  v["system"] = opt_value(c.system);
  v["output"] = opt_value(c.output);
  v["input"] = opt_value(c.input);
  v["sample_rate"] = opt_value(c.sample_rate);
  v["buffer_size"] = opt_value(c.buffer_size);
  json::sort_keys(v);
  return v;
}

// ---------------------------------------------------------------------------
// Listing.

std::vector<std::uint32_t> DeviceInfo::buffer_sizes() const {
  std::vector<std::uint32_t> out;
  // A missing limit leaves that side open: a minimum of 256 and no maximum keeps each standard
  // size from 256 up.
  for (auto b : kStandardBufferSizes)
    if ((!buffer_min || b >= *buffer_min) && (!buffer_max || b <= *buffer_max)) out.push_back(b);
  return out;
}

json::Value to_value(const DeviceInfo& d) {
  json::Value v = json::Value::object();
  v["name"] = d.name;
  v["is_default"] = d.is_default;
  v["max_channels"] = d.max_channels;
  v["sample_rates"] = d.sample_rates;
  v["buffer_min"] = opt_value(d.buffer_min);
  v["buffer_max"] = opt_value(d.buffer_max);
  json::sort_keys(v);
  return v;
}

json::Value to_value(const AudioSystem& s) {
  json::Value v = json::Value::object();
  v["name"] = s.name;
  v["is_default"] = s.is_default;
  v["outputs"] = json::Value::array();
  for (const auto& d : s.outputs) v["outputs"].push_back(to_value(d));
  v["inputs"] = json::Value::array();
  for (const auto& d : s.inputs) v["inputs"].push_back(to_value(d));
  json::sort_keys(v);
  return v;
}

json::Value to_value(const std::vector<AudioSystem>& list) {
  json::Value v = json::Value::array();
  for (const auto& s : list) v.push_back(to_value(s));
  return v;
}

namespace {
std::vector<SupportedConfig> usable(std::vector<SupportedConfig> configs) {
  std::erase_if(configs, [](const SupportedConfig& c) { return !format_rank(c.format); });
  return configs;
}
}  // namespace

// Gives nothing when the name or the configurations cannot be read. A device with no usable format
// is still described, but with an empty rate list.
std::optional<DeviceInfo> describe(const Device& device, const std::optional<std::string>& default_name, Direction d) {
  auto name = device.name();
  if (!name) return std::nullopt;
  auto configs = device.configs(d);
  if (!configs) return std::nullopt;
  const auto kept = usable(std::move(*configs));
  DeviceInfo info;
  info.name = std::move(*name);
  info.is_default = default_name && *default_name == info.name;
  for (const auto& c : kept) info.max_channels = std::max(info.max_channels, c.channels);
  for (auto rate : kStandardRates)
    if (std::any_of(kept.begin(), kept.end(), [&](const auto& c) { return c.min_rate <= rate && rate <= c.max_rate; }))
      info.sample_rates.push_back(rate);
  // The limits span the usable configurations that report both: 64 to 1024 and 256 to 4096 give 64
  // to 4096. A size in that range may not suit the configuration finally chosen, so choose_output
  // checks that one's own limits.
  for (const auto& c : kept) {
    if (!c.buffer_min || !c.buffer_max) continue;
    info.buffer_min = info.buffer_min ? std::min(*info.buffer_min, *c.buffer_min) : *c.buffer_min;
    info.buffer_max = info.buffer_max ? std::max(*info.buffer_max, *c.buffer_max) : *c.buffer_max;
  }
  return info;
}

std::vector<AudioSystem> audio_systems(const Systems& systems) {
  std::vector<AudioSystem> out;
  for (std::size_t i = 0; i < systems.size(); ++i) {
    const auto& sys = *systems[i];
    AudioSystem s;
    s.name = sys.name();
    // The first system is the default, in step with the fallback in host.
    s.is_default = i == 0;
    auto default_name = [&](Direction d) -> std::optional<std::string> {
      auto dev = sys.default_device(d);
      if (!dev) return std::nullopt;
      auto n = dev->name();
      return n ? std::optional<std::string>(std::move(*n)) : std::nullopt;
    };
    const auto out_default = default_name(Direction::Output);
    const auto in_default = default_name(Direction::Input);
    // A system whose devices cannot be listed still appears, with empty lists. A device that
    // supports both directions is described once for each.
    if (auto devices = sys.devices()) {
      for (const auto& dev : *devices) {
        if (dev->supports(Direction::Output))
          if (auto info = describe(*dev, out_default, Direction::Output)) s.outputs.push_back(std::move(*info));
        if (dev->supports(Direction::Input))
          if (auto info = describe(*dev, in_default, Direction::Input)) s.inputs.push_back(std::move(*info));
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::shared_ptr<const Device> device(const System& system, const std::optional<std::string>& name, Direction d) {
  if (name) {
    if (auto devices = system.devices()) {
      for (const auto& dev : *devices) {
        if (!dev->supports(d)) continue;
        // Names are compared exactly and the first match wins, whereas host ignores ASCII case.
        if (auto n = dev->name(); n && *n == *name) return dev;
      }
    }
    log::warn(kTarget, "audio device `{}` is not available; using the default", *name);
  }
  return system.default_device(d);
}

std::shared_ptr<const System> host(const Systems& systems, const std::optional<std::string>& name) {
  if (name) {
    const auto it =
        std::find_if(systems.begin(), systems.end(), [&](const auto& s) { return ascii::iequals(s->name(), *name); });
    if (it != systems.end()) return *it;
    log::warn(kTarget, "audio system `{}` is not available; using the default", *name);
  }
  return systems.empty() ? nullptr : systems.front();
}

// ---------------------------------------------------------------------------
// Choices.

bool buffer_accepted(std::uint32_t size, std::optional<std::uint32_t> min, std::optional<std::uint32_t> max) {
  // The reported limits apply only as a pair; with one or both missing, 16 to 8192 is used
  // instead.
  if (min && max) return *min <= size && size <= *max;
  return 16 <= size && size <= 8192;
}

namespace {
// The best of the usable configurations at `rate` with a channel count in
// [min_channels, max_channels]: best format rank, then most channels, then earliest.
std::optional<SupportedConfig> best_at(const std::vector<SupportedConfig>& configs, std::uint32_t rate,
                                       std::uint32_t min_channels, std::uint32_t max_channels) {
  const SupportedConfig* best = nullptr;
  for (const auto& c : configs) {
    const auto rank = format_rank(c.format);
    if (!rank || rate < c.min_rate || rate > c.max_rate) continue;
    if (c.channels < min_channels || c.channels > max_channels) continue;
    // Format outranks channel count: F32 with 2 channels beats I16 with 8, while between two F32
    // entries the one with more channels wins. Strict comparisons keep the earlier entry on a tie.
    if (!best || *rank < *format_rank(best->format) ||
        (*rank == *format_rank(best->format) && c.channels > best->channels))
      best = &c;
  }
  return best ? std::optional<SupportedConfig>(*best) : std::nullopt;
}

// Fixes a range to one rate, which must lie inside it; best_at has checked that for both callers.
StreamConfig at_rate(const SupportedConfig& c, std::uint32_t rate) {
  return {c.channels, rate, c.format, c.buffer_min, c.buffer_max};
}
}  // namespace

std::expected<OutputChoice, std::string> choose_output(const Device& device, std::uint32_t session_rate,
                                                       std::uint32_t main_channels, const AudioConfig& config) {
  std::optional<StreamConfig> chosen;
  if (auto configs = device.configs(Direction::Output)) {
    std::vector<std::uint32_t> rates;
    if (config.sample_rate) rates.push_back(*config.sample_rate);
    rates.push_back(session_rate);
    // The configured rate is tried before the session's. Channel counts run from 2 to the width of
    // the main output, so a six-channel mix takes 6 channels over 2 in the same format and passes
    // over 8; a mono mix matches nothing and uses the device default.
    for (auto rate : rates) {
      if (auto c = best_at(*configs, rate, 2, main_channels)) {
        chosen = at_rate(*c, rate);
        break;
      }
    }
  }
  // The default is taken at whatever rate and width it has, since AudioState converts the rate and
  // folds a wider mix. Its format must still have a rank, otherwise the choice fails.
  if (!chosen) {
    auto def = device.default_config(Direction::Output);
    if (!def) return std::unexpected(def.error().to_string());
    if (!format_rank(def->format))
      return std::unexpected("unsupported device sample format " + std::string(to_string(def->format)));
    chosen = *def;
  }
  OutputChoice choice{*chosen, {}};
  if (config.buffer_size && buffer_accepted(*config.buffer_size, chosen->buffer_min, chosen->buffer_max))
    choice.requests.push_back({*config.buffer_size});
  // A request without a size ends the list in each case, so there is an alternative to the wanted
  // size.
  choice.requests.push_back({std::nullopt});
  return choice;
}

std::optional<StreamConfig> choose_input(const Device& device, std::uint32_t rate) {
  auto configs = device.configs(Direction::Input);
  if (!configs) return std::nullopt;
  // The bounds 0 and UINT32_MAX lift the channel limit. There is no fallback to a default
  // configuration: an input with no usable format at this rate gives nothing.
  auto c = best_at(*configs, rate, 0, UINT32_MAX);
  return c ? std::optional<StreamConfig>(at_rate(*c, rate)) : std::nullopt;
}

}  // namespace zadoziv::devices
