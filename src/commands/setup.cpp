/*
 * Implements the Options and Setup commands as handlers that apply the parameters they are given
 * and then report the resulting settings, so a call without parameters usually serves as a query.
 * Settings live in the session's EditState: on/off settings as keys in a set of flags, numbers in
 * a map of doubles and strings as texts, with a few in fields of their own. Handlers that can
 * refuse their input check it before taking the mutable session. Wrongly typed optional values are
 * mostly skipped and not reported as errors. Defaults are applied when reading and are not written
 * back.
 */
#include "commands/setup.hpp"

#include "base/ascii.hpp"
#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "engine/engine.hpp"
#include "files/render.hpp"
#include "model/session.hpp"
#include "model/text.hpp"
#include "time/timecode.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zadoziv::cmd::setup {

namespace {

using Value = json::Value;

// One limit serves two purposes: it caps the strings strings_of takes for the device commands and
// the length of a cleaned name.
constexpr std::size_t kListLimit = 64;  // names read from one array, characters of one name
// The closed list of message kinds the input filter accepts, also the order in which it reports
// them.
constexpr std::string_view kMidiKinds[] = {"notes",   "pitch_bend", "mono_aftertouch", "poly_aftertouch",
                                           "program", "cc",         "sysex",           "realtime"};

// A flag is on exactly when its key is in the set. Switching off erases the key, so unset and off
// are the same state.
void set_flag(session::EditState& edit, const std::string& key, bool on) {
  if (on) edit.flags.insert(key);
  else edit.flags.erase(key);
}

// The value under the key, or the default when unset.
double value_or(const session::EditState& edit, std::string_view key, double dflt) {
  // Looks up without inserting, so reading a setting does not store its default.
  auto it = edit.values.find(key);
  return it == edit.values.end() ? dflt : it->second;
}

// Yields a JSON string, or null when the text is unset and there is no default, so a caller can
// tell "not chosen" from a name.
Value text_or(const session::EditState& edit, std::string_view key, std::optional<std::string_view> dflt) {
  if (auto t = handler_util::text(edit, key)) return *t;
  if (dflt) return std::string(*dflt);
  return nullptr;
}

// A JSON integer that is not negative, within the signed range.
std::optional<std::int64_t> non_negative_int(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v) return std::nullopt;
  // The unsigned case comes first because the library also counts unsigned numbers as integers.
  // Values above the signed maximum are capped: 18446744073709551615 becomes 9223372036854775807.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return static_cast<std::int64_t>(std::min<std::uint64_t>(u, std::numeric_limits<std::int64_t>::max()));
  }
  // Covers integers held as signed. A fraction such as 512.5, and also 512.0, is no integer and
  // counts as absent.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::int64_t>();
  return std::nullopt;
}

// Refuses NaN and infinity before the value reaches a clamp, since NaN compares false with both
// bounds and would pass straight through.
std::optional<double> finite_number(const Value& params, std::string_view key) {
  auto x = number_param(params, key);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

// A selection that starts before the session counts as position 0.
std::int64_t insertion_point(const session::Session& s) { return std::max<std::int64_t>(s.edit.selection.start, 0); }

// The rate is made a double before the division, so fractional frame lengths survive: 48000 Hz at
// 30000/1001 frames per second gives 1601.6 samples.
double samples_per_frame(const session::Session& s) {
  return static_cast<double>(s.sample_rate.hz) * timecode::denominator(s.frame_rate) /
         timecode::numerator(s.frame_rate);
}

// A whole number: an optional sign and decimal digits only, within the signed range.
std::optional<std::int64_t> whole_number(std::string_view text) {
  text = text::trim_space(text);
  // std::from_chars does not accept a leading plus, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  // The empty test is needed because all_of is true for no characters, which would let a lone "-"
  // through.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Digits that exceed the signed range end here as no value instead of wrapping.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// The strings among the first elements of an array (at most `limit` strings).
std::vector<std::string_view> strings_of(const Value& params, std::string_view key, std::size_t limit) {
  std::vector<std::string_view> out;
  const Value* list = member(params, key);
  if (!list || !list->is_array()) return out;
  // Elements that are not strings are skipped without counting towards the limit. The views point
  // into `params`, so they are valid only as long as it lives; get_ref avoids viewing a temporary
  // copy.
  for (const Value& x : *list) {
    if (out.size() == limit) break;
    if (x.is_string()) out.push_back(x.get_ref<const std::string&>());
  }
  return out;
}

// Covers the C0 range, DEL and the C1 range up to U+009F.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Tests ASCII ranges directly, so the result does not depend on the locale.
bool peripheral_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

Handler toggle(std::string_view flag) {
  // The handler keeps only a view of the flag name, so the text passed to toggle must outlive the
  // handler; string literals do.
  return [flag](Engine& engine, const Value& params) -> Result { return handler_util::toggle_flag(engine, params, flag); };
}

// --- Destructive punch ---------------------------------------------------------------------

Result prepare_dpe(Engine& engine, const Value& params) {
  static constexpr std::string_view id = "options.prepare_dpe_tracks";
  std::vector<ids::TrackId> chosen;
  // Naming tracks in either form switches off the record-armed default, so an explicit choice is
  // not widened by armed tracks.
  if (member(params, "tracks") || member(params, "track")) {
    auto given = tracks_param(engine, id, params);
    if (!given) return std::unexpected(given.error());
    chosen = std::move(*given);
  } else {
    for (const auto& t : engine.session().tracks)
      if (t->mixer.record_arm) chosen.push_back(t->id);
  }
  // Ids without a track and tracks that are not audio drop out silently; the command fails only
  // when nothing is left.
  std::erase_if(chosen, [&](ids::TrackId t) {
    const zadoziv::track::Track* track = engine.session().track(t);
    return !track || track->kind != zadoziv::track::TrackKind::Audio;
  });
  if (chosen.empty()) return fail(id, "record-enable (or pass) the audio tracks to prepare");
  const std::int64_t content_end = engine.session().content_end();
  if (content_end <= 0) return fail(id, "there is no audio to prepare");

  const std::int64_t second = engine.session().sample_rate.hz;
  std::int64_t prepared = 0;
  // Consolidates each track from 0 to one second past its last active clip, but not past the
  // session's content. At 48000 Hz, a track ending at 96000 gives x = 144000; with content ending
  // at 120000 the range is 0..120000, with content ending at 480000 it is 0..144000. The track is
  // looked up afresh each time, so no pointer is held across consolidate.
  for (ids::TrackId t : chosen) {
    std::int64_t track_end = 0;
    if (const zadoziv::track::Track* track = engine.session().track(t))
      if (const zadoziv::track::Playlist* p = track->active())
        for (const zadoziv::clip::Clip& c : p->clips) track_end = std::max(track_end, num::sat_add(c.start, c.length));
    const std::int64_t x = num::sat_add(track_end, second);
    const std::int64_t start = std::min<std::int64_t>(0, x);
    const std::int64_t end = std::max(std::min(x, content_end), std::min<std::int64_t>(x, 0));
    auto done = io::consolidate(engine, id, t, start, end);
    // A failure ends the command here, before the prepared flag is set.
    if (!done) return std::unexpected(done.error());
    // Counts only the tracks for which consolidate reports true, so the number can be lower than
    // that of the chosen tracks.
    if (*done) ++prepared;
  }
  engine.session_mut().edit.flags.insert("options.dpe_prepared");
  Value out = Value::object();
  out["prepared"] = prepared;
  return out;
}

// --- Audio engine, disk, peripherals, transcription ---------------------------------------

Result engine_settings(Engine& engine, const Value& params, bool playback) {
  session::Session& s = engine.session_mut();
  session::EditState& edit = s.edit;
  // The one difference between the two callers: delay compensation can be set only through the
  // playback command, though both report it.
  if (playback) {
    if (const Value* dc = member(params, "delay_compensation"); dc && dc->is_boolean())
      edit.delay_compensation = dc->get<bool>();
  }
  if (auto n = non_negative_int(params, "buffer_size")) {
    // The size is clamped and then rounded up to a power of two: 700 becomes 1024, 5 becomes 16
    // and 9000 becomes 8192. Clamping first also bounds the doubling loop.
    const std::int64_t clamped = std::clamp<std::int64_t>(*n, 16, 8192);
    std::int64_t size = 16;
    while (size < clamped) size *= 2;
    edit.values.insert_or_assign("engine.buffer_size", static_cast<double>(size));
  }
  if (auto device = str_param(params, "device")) handler_util::set_text(edit, "engine.device", *device);

  Value out = Value::object();
  // The device is null until one is chosen, while an unset buffer size reads as 1024.
  out["device"] = text_or(edit, "engine.device", std::nullopt);
  out["buffer_size"] = num::round_i64(value_or(edit, "engine.buffer_size", 1024));
  out["sample_rate"] = s.sample_rate.hz;
  out["bit_depth"] = std::string(session::name(s.bit_depth));
  out["delay_compensation"] = edit.delay_compensation;
  return out;
}

// Shares its stored keys with playback_engine, so a device or size set through one shows up in the
// other.
Result hardware(Engine& engine, const Value& params) { return engine_settings(engine, params, false); }
Result playback_engine(Engine& engine, const Value& params) { return engine_settings(engine, params, true); }

Result disk_allocation(Engine& engine, const Value& params) {
  auto track = track_param(engine, "setup.disk_allocation", params, "track");
  // An error means the named track was refused; an absent `track` is an empty optional inside a
  // good result and selects the session-wide folder.
  if (!track) return std::unexpected(track.error());
  session::Session& s = engine.session_mut();
  if (auto path = str_param(params, "path")) {
    const std::string key = *track ? "disk.track." + ids::to_string(**track) : std::string("disk.root");
    handler_util::set_text(s.edit, key, *path);
  }
  const std::string root = handler_util::text(s.edit, "disk.root").value_or("Audio Files");
  Value tracks = Value::array();
  // Lists each audio track with its effective folder: its own if stored, else the root. A changed
  // root thus shows at once for tracks without their own.
  for (const auto& t : s.tracks) {
    if (t->kind != zadoziv::track::TrackKind::Audio) continue;
    Value entry = Value::object();
    entry["track"] = t->id.value;
    entry["name"] = t->name;
    entry["path"] = handler_util::text(s.edit, "disk.track." + ids::to_string(t->id)).value_or(root);
    tracks.push_back(std::move(entry));
  }
  Value out = Value::object();
  out["root"] = root;
  out["tracks"] = std::move(tracks);
  return out;
}

Result peripherals(Engine& engine, const Value& params) {
  session::EditState& edit = engine.session_mut().edit;
  if (const Value* settings = member(params, "settings"); settings && settings->is_object()) {
    std::vector<std::pair<std::string_view, const Value*>> members;
    for (auto it = settings->begin(); it != settings->end(); ++it) members.emplace_back(it.key(), &it.value());
    // Sorting fixes the order in which names are applied. Cleaning can make two names equal, and
    // then the later one wins for the same type: "a b" and "ab" both become "ab", and "ab" is
    // applied last.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [raw, v] : members) {
      std::string name;
      // Drops characters outside the permitted set and keeps at most 64, so "Fader Port#1" is
      // stored as "FaderPort1".
      for (char c : raw)
        if (peripheral_char(c) && name.size() < kListLimit) name += c;
      if (name.empty()) continue;
      const std::string key = "peripherals." + name;
      // The JSON type decides where the setting goes: booleans to the flags, strings to the texts,
      // numbers to the values. Other types are ignored.
      if (v->is_boolean()) set_flag(edit, key, v->get<bool>());
      else if (v->is_string()) handler_util::set_text(edit, key, v->get_ref<const std::string&>());
      else if (v->is_number()) {
        // Each number is read in its own representation before conversion, unsigned first because
        // it also passes the integer test.
        const double x = v->is_number_unsigned()  ? static_cast<double>(v->get<std::uint64_t>())
                         : v->is_number_integer() ? static_cast<double>(v->get<std::int64_t>())
                                                  : v->get<double>();
        if (std::isfinite(x)) edit.values.insert_or_assign(key, x);
      }
    }
  }
  static constexpr std::string_view prefix = "peripherals.";
  Value flags = Value::array();
  // The flags are ordered, so keys with one prefix lie together and the scan can stop at the first
  // other key. Flags switched off are absent from the list.
  for (auto it = edit.flags.lower_bound(prefix); it != edit.flags.end() && it->starts_with(prefix); ++it)
    flags.push_back(*it);
  Value out = Value::object();
  out["values"] = handler_util::values_with_prefix(edit, prefix);
  out["flags"] = std::move(flags);
  return out;
}

Result transcription(Engine& engine, const Value& params) {
  session::EditState& edit = engine.session_mut().edit;
  // Only a real boolean changes the flag; a number or string leaves it as it was.
  if (const Value* on = member(params, "enabled"); on && on->is_boolean())
    set_flag(edit, "transcription.enabled", on->get<bool>());
  if (auto language = str_param(params, "language")) handler_util::set_text(edit, "transcription.language", *language);
  Value out = Value::object();
  out["enabled"] = edit.flag("transcription.enabled");
  out["language"] = text_or(edit, "transcription.language", "en");
  return out;
}

// --- Positions and offsets -------------------------------------------------------------------

Result current_timecode(Engine& engine, const Value& params) {
  static constexpr std::string_view id = "setup.current_timecode";
  auto text = str_param(params, "timecode");
  if (!text) return fail(id, "`timecode` required (HH:MM:SS:FF)");
  // Parsing is finished before the mutable session is taken, so a malformed timecode leaves it
  // untouched.
  auto tc = timecode::Timecode::parse(*text);
  if (!tc) return fail(id, tc.error().to_string());
  session::Session& s = engine.session_mut();
  const std::int64_t at = insertion_point(s);
  const std::int64_t position = tc->to_samples(s.frame_rate, s.sample_rate.hz);
  // The session start is what makes the insertion point read the given time. At 25 frames per
  // second and 48000 Hz, 01:00:00:00 is 172800000 samples; with the insertion point at 96000 the
  // start becomes 172704000. It may be negative.
  s.timecode_start = num::sat_sub(position, at);
  Value out = Value::object();
  out["timecode_start"] = s.timecode_start;
  out["at"] = at;
  return out;
}

Result current_feet_frames(Engine& engine, const Value& params) {
  static constexpr std::string_view id = "setup.current_feet_frames";
  auto text = str_param(params, "feet_frames");
  if (!text) return fail(id, "`feet_frames` required (F+FF)");
  const auto plus = text->find('+');
  // Checked before splitting, because adding 1 to npos would wrap to 0 and read the whole text as
  // frames.
  if (plus == std::string_view::npos) return fail(id, "use F+FF, e.g. 12+08");
  const auto feet = whole_number(text->substr(0, plus));
  if (!feet) return fail(id, "bad feet");
  const auto frames = whole_number(text->substr(plus + 1));
  if (!frames) return fail(id, "bad frames");
  // A foot holds 16 frames, hence 0..15. The limit on feet keeps the later product at no more than
  // 160000015, far from overflow.
  if (*feet < 0 || *feet > 10'000'000 || *frames < 0 || *frames > 15)
    return fail(id, "feet must be 0.. and frames 0..15");
  session::Session& s = engine.session_mut();
  const std::int64_t elapsed = timecode::frames_at(s.frame_rate, insertion_point(s), s.sample_rate.hz);
  // Stores the count at the session's start, not at the insertion point. "12+08" is 12 * 16 + 8 =
  // 200 frames; with 50 frames elapsed the start is 150.
  const std::int64_t start = num::sat_sub(*feet * 16 + *frames, elapsed);
  s.edit.values.insert_or_assign("feet_frames.start", static_cast<double>(start));
  Value out = Value::object();
  out["feet_frames_start"] = start;
  return out;
}

Result offset_setting(Engine& engine, const Value& params, std::string_view key) {
  session::Session& s = engine.session_mut();
  const double per_frame = samples_per_frame(s);
  // A usable `frames` takes precedence over `samples`. The offset is stored in whole samples: 2
  // frames at 25 per second and 48000 Hz are 3840.
  if (auto frames = finite_number(params, "frames")) {
    const double samples = std::clamp(*frames, -10'000.0, 10'000.0) * per_frame;
    s.edit.values.insert_or_assign(std::string(key), static_cast<double>(num::round_i64(samples)));
  } else if (auto samples = finite_number(params, "samples")) {
    // An offset in samples is limited to one hour either way, 172800000 samples at 48000 Hz.
    const double hour = static_cast<double>(s.sample_rate.hz) * 3600.0;
    s.edit.values.insert_or_assign(std::string(key), static_cast<double>(num::round_i64(std::clamp(*samples, -hour, hour))));
  }
  const double stored = value_or(s.edit, key, 0.0);
  Value out = Value::object();
  out["samples"] = num::round_i64(stored);
  // Computed from the rounded samples, so it can be fractional and differ slightly from the frames
  // given: 1 frame of 1601.6 samples is stored as 1602. The lower bound on the divisor prevents a
  // division by zero.
  out["frames"] = stored / std::max(per_frame, 1e-9);
  return out;
}

Result external_timecode_offset(Engine& engine, const Value& params) {
  return offset_setting(engine, params, "sync.external_offset");
}
Result video_sync_offset(Engine& engine, const Value& params) {
  return offset_setting(engine, params, "video.sync_offset");
}

// --- Click and shortcuts ---------------------------------------------------------------------

Result click_countoff(Engine& engine, const Value& params) {
  // Ties a parameter to its stored key, its permitted range and the value reported while nothing
  // is stored.
  struct ClickValue {
    std::string_view param;
    std::string_view key;
    double lo, hi, unset;
  };
  // Drives both the storing and the reporting loop, so one new entry is enough to add a click
  // setting.
  static constexpr ClickValue kValues[] = {
      {"volume_db", "click.volume_db", -60, 12, -6},        {"accent_note", "click.accent_note", 0, 127, 84},
      {"normal_note", "click.normal_note", 0, 127, 72},     {"accent_velocity", "click.accent_velocity", 1, 127, 127},
      {"normal_velocity", "click.normal_velocity", 1, 127, 100},
  };
  session::EditState& edit = engine.session_mut().edit;
  for (const auto& v : kValues) handler_util::store_value(edit, params, v.param, v.key, v.lo, v.hi);
  if (const Value* on = member(params, "countoff"); on && on->is_boolean()) edit.countoff = on->get<bool>();
  // Clamped before the narrowing to 32 bits, so 0 becomes 1 and a huge number becomes 16 instead
  // of wrapping.
  if (auto bars = non_negative_int(params, "countoff_bars"))
    edit.countoff_bars = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*bars, 1, 16));
  if (const Value* rec = member(params, "only_during_record"); rec && rec->is_boolean())
    set_flag(edit, "click.only_during_record", rec->get<bool>());

  Value out = Value::object();
  for (const auto& v : kValues) out[std::string(v.param)] = value_or(edit, v.key, v.unset);
  out["countoff"] = edit.countoff;
  out["countoff_bars"] = edit.countoff_bars;
  out["only_during_record"] = edit.flag("click.only_during_record");
  return out;
}

Result keyboard_shortcuts(Engine& engine, const Value& params) {
  std::optional<std::string> filter;
  // Only the filter and the label are put in lower case; ids are compared as written. "Session"
  // therefore finds "view.zoom_fit" through its label "Fill Window With Session".
  if (auto f = str_param(params, "filter")) filter = ascii::lower(*f);
  Value list = Value::array();
  for (const CommandSpec& row : engine.table()) {
    if (!row.shortcut) continue;
    if (filter && row.id.find(*filter) == std::string_view::npos &&
        ascii::lower(row.label).find(*filter) == std::string::npos)
      continue;
    std::string menu;
    // Joins the menu path for display, as in "File > Import"; a row without a menu gives an empty
    // text.
    for (std::string_view part : row.menu) {
      if (!menu.empty()) menu += " > ";
      menu += part;
    }
    Value entry = Value::object();
    entry["id"] = std::string(row.id);
    entry["label"] = std::string(row.label);
    entry["menu"] = std::move(menu);
    entry["shortcut"] = std::string(*row.shortcut);
    list.push_back(std::move(entry));
  }
  Value out = Value::object();
  out["shortcuts"] = std::move(list);
  return out;
}

// --- MIDI ------------------------------------------------------------------------------------

Result midi_filter(Engine& engine, const Value& params) {
  session::EditState& edit = engine.session_mut().edit;
  // `filter` is applied before `allow`, so a kind named in both lists ends up allowed.
  for (auto [key, on] : {std::pair{"filter", true}, std::pair{"allow", false}}) {
    const Value* list = member(params, key);
    if (!list || !list->is_array()) continue;
    for (const Value& x : *list) {
      if (!x.is_string()) continue;
      const auto& kind = x.get_ref<const std::string&>();
      // Unknown kinds are skipped, which keeps arbitrary text from becoming a flag key.
      if (std::find(std::begin(kMidiKinds), std::end(kMidiKinds), kind) != std::end(kMidiKinds))
        set_flag(edit, "midi.filter." + kind, on);
    }
  }
  Value filtered = Value::array();
  for (std::string_view kind : kMidiKinds)
    if (edit.flag(fmt::format("midi.filter.{}", kind))) filtered.push_back(std::string(kind));
  Value out = Value::object();
  out["filtered"] = std::move(filtered);
  return out;
}

std::string device_key(std::string_view name) {
  std::string kept;
  std::size_t count = 0;
  utf8::for_each_lossy(name, [&](char32_t c) {
    // Drops "=" and control characters and stops keeping after 64 characters. The count is of
    // decoded characters, not bytes, so a multi-byte letter is not cut in half.
    if (c == U'=' || is_control(c) || count == kListLimit) return;
    utf8::append(kept, c);
    ++count;
  });
  // Trimmed after cleaning, since removed characters can expose spaces at the ends. The copy is
  // needed because the trimmed view refers to a local string.
  return std::string(text::trim_space(kept));
}

Result midi_inputs(Engine& engine, const Value& params) {
  session::EditState& edit = engine.session_mut().edit;
  // Disabling runs second and wins for a name in both lists. Both directions use the same cleaned
  // key, so "USB=Keys" and "USBKeys" address one flag.
  for (auto [key, on] : {std::pair{"enable", true}, std::pair{"disable", false}}) {
    for (std::string_view name : strings_of(params, key, kListLimit)) {
      if (text::trim_space(name).empty()) continue;
      set_flag(edit, "midi.input." + device_key(name), on);
    }
  }
  static constexpr std::string_view prefix = "midi.input.";
  Value enabled = Value::array();
  // Reports the cleaned names without the prefix, in the order of the set and not in the order
  // they were enabled.
  for (auto it = edit.flags.lower_bound(prefix); it != edit.flags.end() && it->starts_with(prefix); ++it)
    enabled.push_back(it->substr(prefix.size()));
  Value out = Value::object();
  out["enabled"] = std::move(enabled);
  return out;
}

Result midi_studio(Engine& engine, const Value& params) {
  session::EditState& edit = engine.session_mut().edit;
  // A given array replaces the whole stored list; it is not merged with the earlier one.
  if (const Value* list = member(params, "devices"); list && list->is_array()) {
    std::string joined;
    bool first = true;
    for (std::string_view name : strings_of(params, "devices", kListLimit)) {
      // A separate marker, not a test for empty text, decides on the separator, so an empty first
      // name still keeps its place.
      if (!first) joined += '|';
      joined += name;
      first = false;
    }
    handler_util::set_text(edit, "midi.studio.devices", joined);
  }
  Value devices = Value::array();
  if (auto text = handler_util::text(edit, "midi.studio.devices")) {
    std::string_view rest = *text;
    for (;;) {
      // Takes the piece before each bar; without a bar, substr up to npos yields the remainder, so
      // the last name is added before the loop ends.
      const auto bar = rest.find('|');
      devices.push_back(std::string(rest.substr(0, bar)));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
  Value out = Value::object();
  out["devices"] = std::move(devices);
  return out;
}

Result midi_beat_clock(Engine& engine, const Value& params) {
  session::EditState& edit = engine.session_mut().edit;
  if (const Value* on = member(params, "enabled"); on && on->is_boolean())
    set_flag(edit, "midi.beat_clock", on->get<bool>());
  // Passes limits of ten million samples either way for the offset, which reads as 0 until one is
  // stored.
  handler_util::store_value(edit, params, "offset", "midi.beat_clock.offset", -10'000'000.0, 10'000'000.0);
  if (auto destination = str_param(params, "destination"))
    handler_util::set_text(edit, "midi.beat_clock.destination", *destination);
  Value out = Value::object();
  out["enabled"] = edit.flag("midi.beat_clock");
  out["offset"] = value_or(edit, "midi.beat_clock.offset", 0.0);
  out["destination"] = text_or(edit, "midi.beat_clock.destination", std::nullopt);
  return out;
}

}  // namespace zadoziv::cmd::setup
