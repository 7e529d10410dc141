// The further track commands: their rows, object or bed routing, aux inputs turned into
// routing folders, MIDI extraction, real-time property baking, bypassing and muting by
// slot group, and the target and recent playlists. Presets are in track_preset.cpp.

#include "commands/track_ops.hpp"

#include "base/numeric.hpp"
#include "dsp/plugins/builtins.hpp"
#include "commands/handler_util.hpp"
#include "commands/params.hpp"
#include "commands/track.hpp"
#include "commands/track_detail.hpp"
#include "commands/track_trim.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zadoziv::cmd::track_ops {

using json::Value;
using zadoziv::track::TrackKind;
namespace detail = cmd::track::detail;

namespace {

// Builds the keys this code uses in the edit state: the family, a dot and the track id in decimal,
// so key_of("object", t) for track 12 is "object.12". A changed form would no longer find the
// settings stored under the old one.
std::string key_of(std::string_view family, ids::TrackId t) { return fmt::format("{}.{}", family, t.value); }

// The stored number, when present and finite.
std::optional<double> finite_value(const session::EditState& edit, const std::string& key) {
  // A stored NaN or infinity reads as absent, so callers fall back to their default. That matters
  // because std::clamp passes a NaN through, and converting one to an integer is undefined.
  const auto it = edit.values.find(key);
  if (it == edit.values.end() || !std::isfinite(it->second)) return std::nullopt;
  return it->second;
}

bool holds_midi(const zadoziv::track::Track& t) { return t.kind == TrackKind::Midi || t.kind == TrackKind::Instrument; }

}  // namespace

// ---------------------------------------------------------------------------------
// Object or bed

Result object(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "track.object", params);
  if (!targets) return std::unexpected(targets.error());
  const Value* given = member(params, "object");
  // A value that is not a boolean, such as 1 or "yes", counts as omitted: it toggles and is not
  // refused.
  const bool toggle = !given || !given->is_boolean();
  const bool value = !toggle && given->get<bool>();
  session::Session& s = engine.session_mut();
  Value list = Value::array();
  for (ids::TrackId t : *targets) {
    const std::string flag = key_of("object", t);
    // When toggling, each track flips on its own: if track 3 has the flag and track 4 has not,
    // they swap. This differs from bypass_where and mute_sends_where, which settle on one value
    // for the whole group.
    const bool state = toggle ? !s.edit.flag(flag) : value;
    // The presence of the key is the state. A bed track has no entry, so false erases the key and
    // stores nothing.
    if (state) s.edit.flags.insert(flag);
    else s.edit.flags.erase(flag);
    list.push_back(Value{{"object", state}, {"track", t.value}});
  }
  return Value{{"tracks", std::move(list)}};
}

// ---------------------------------------------------------------------------------
// Aux to routing folder

Result convert_aux(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.convert_aux_to_folder";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const session::Session& now = engine.session();
  // One aux among the targets is enough to go on; the loop below passes over the other tracks. The
  // test reads the const session, so a refusal comes before mutable access is requested.
  if (std::none_of(targets->begin(), targets->end(), [&](ids::TrackId t) {
        const zadoziv::track::Track* track = now.track(t);
        return track && track->kind == TrackKind::Aux;
      }))
    return fail(id, "select one or more aux input tracks");

  session::Session& s = engine.session_mut();
  Value converted = Value::array();
  for (ids::TrackId t : *targets) {
    const zadoziv::track::Track* aux = s.track(t);
    if (!aux || aux->kind != TrackKind::Aux) continue;
    // Taken by value before the track is changed, so the matching below does not depend on the
    // older `aux` pointer.
    const mixer::Route input = aux->mixer.input;
    {
      // The result is dereferenced unchecked because s.track(t) has just found the same id. The
      // block ends the life of `m` before the track list is worked on further down.
      zadoziv::track::Track& m = *detail::find_mut(s, t);
      m.kind = TrackKind::Folder;
      m.folder_open = true;
    }
    std::vector<ids::TrackId> members;
    // Just a bus input can bring in members. With another kind of input the track still becomes a
    // folder and is reported with 0 members. The links are built anew for each aux, since
    // converting an earlier one may have changed folders.
    if (input.kind() == mixer::Route::Kind::Bus) {
      // A track that encloses the aux cannot become its member: that would close a
      // folder cycle. Adopting the others never changes the aux's own chain.
      const detail::Links links(s);
      // A track joins when its output route equals the aux's input route. Say tracks 3 and 5 both
      // feed the bus of aux 7, and 5 encloses 7: track 3 becomes a member and 5 stays where it is.
      for (auto& other : s.tracks)
        if (other->id != t && other->mixer.output == input && !links.has_ancestor(t, other->id)) {
          members.push_back(other->id);
          // Reading goes through `->` and mut() is called just for the tracks that really change.
          other.mut().folder = t;
        }
      // Runs after the loop, when no reference into s.tracks is held any longer. The members are
      // passed in the order they had in the track list.
      cmd::track::place_under(s, t, members);
    }
    converted.push_back(Value{{"members", members.size()}, {"track", t.value}});
  }
  return Value{{"converted", std::move(converted)}};
}

// ---------------------------------------------------------------------------------
// MIDI extraction

Result extract_midi(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.extract_midi";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  const session::Session& now = engine.session();
  // As in convert_aux, a mixed selection passes if it holds at least one suitable track, and the
  // loop skips the rest.
  if (std::none_of(targets->begin(), targets->end(), [&](ids::TrackId t) {
        const zadoziv::track::Track* track = now.track(t);
        return track && holds_midi(*track);
      }))
    return fail(id, "select a MIDI or instrument track");

  session::Session& s = engine.session_mut();
  Value out = Value::array();
  for (ids::TrackId t : *targets) {
    const zadoziv::track::Track* src = s.track(t);
    if (!src || !holds_midi(*src)) continue;
    // Clips, name, colour and timebase are copied out of the source first, because add_track may
    // move the elements of s.tracks. `src` must not be used after that call.
    std::vector<zadoziv::clip::Clip> copies;
    // The clips come from the active playlist alone, and those with other content are left out.
    // With no active playlist or no MIDI clip, a new track is still made, and its row reports 0
    // clips.
    if (const zadoziv::track::Playlist* p = src->active())
      for (const zadoziv::clip::Clip& c : p->clips)
        if (std::holds_alternative<zadoziv::clip::MidiContent>(c.content)) copies.push_back(c);
    const std::string name = fmt::format("{} MIDI", src->name);
    const zadoziv::track::Color color = src->color;
    const bool ticks = src->ticks_timebase;

    auto made = s.add_track(TrackKind::Midi, mixer::ChannelFormat::Kind::Mono, name);
    if (!made) return fail(id, made.error().to_string());
    // Directly after the source, wherever the source stands.
    {
      const std::size_t from = *s.track_index(*made);
      // The element is moved from and then erased at once. No lookup by id may run between the two
      // lines, since it would read the emptied entry.
      Cow<zadoziv::track::Track> moved = std::move(s.tracks[from]);
      s.tracks.erase(s.tracks.begin() + static_cast<std::ptrdiff_t>(from));
      // Looked up after the erase, so the position fits the shortened list. With A, B, C and the
      // new track at index 3, source A is at 0, so `at` is 1 and the order becomes A, new, B, C.
      const std::size_t at = *s.track_index(t) + 1;
      s.tracks.insert(s.tracks.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
    }
    // The originals stay on the source track with their ids, so each copy needs one of its own
    // from the session's counter before it is placed.
    for (zadoziv::clip::Clip& c : copies) {
      auto cid = ids::allocate_as<ids::ClipId>(s.next_id);
      if (!cid) return fail(id, cid.error().to_string());
      c.id = *cid;
    }
    // Fetched after the reordering, because the erase and insert above shift the elements and a
    // reference taken earlier could name another track.
    zadoziv::track::Track& fresh = *detail::find_mut(s, *made);
    fresh.color = color;
    fresh.ticks_timebase = ticks;
    // Counted before the vector is moved into the playlist, after which `copies` can no longer be
    // relied on for its size.
    const std::size_t count = copies.size();
    fresh.playlists.at(fresh.active_playlist).clips = std::move(copies);
    fresh.playlists.at(fresh.active_playlist).sort();
    // The copies play as the originals: real-time properties and the MIDI offset too.
    handler_util::copy_track_settings(s.edit, t, *made);
    out.push_back(Value{{"clips", count}, {"from", t.value}, {"track", made->value}});
  }
  return Value{{"tracks", std::move(out)}};
}

// ---------------------------------------------------------------------------------
// Baking real-time properties

Result write_rtp(Engine& engine, const Value& params) {
  // Works track by track: read the four stored properties, apply them to the notes, then erase the
  // keys. The erasing keeps a second run from adding the same velocity, transpose and delay again,
  // since it then finds just the neutral defaults.
  auto targets = tracks_required(engine, "track.write_midi_rtp", params);
  if (!targets) return std::unexpected(targets.error());
  session::Session& s = engine.session_mut();
  std::uint64_t notes = 0;
  for (ids::TrackId t : *targets) {
    const zadoziv::track::Track* track = s.track(t);
    // A track without an active playlist is left before the erase below, so it keeps its stored
    // properties.
    if (!track || !track->active()) continue;
    // The closing dot separates ids that begin alike: "rtp.1." does not match "rtp.12.velocity",
    // so erasing for track 1 leaves track 12 alone.
    const std::string prefix = key_of("rtp", t) + ".";
    const double velocity_in = finite_value(s.edit, prefix + "velocity").value_or(0.0);
    const double transpose_in = finite_value(s.edit, prefix + "transpose").value_or(0.0);
    // A percentage of the note length, where 100 leaves it as it is. The limits allow from a
    // hundredth of the length up to ten times it.
    const double duration = std::clamp(finite_value(s.edit, prefix + "duration").value_or(100.0), 1.0, 1000.0);
    const double delay_in = finite_value(s.edit, prefix + "delay").value_or(0.0);
    // Clamping comes first, so the conversion to an integer starts from a small finite number.
    // Fractions are cut toward zero: 12.9 gives 12 and -12.9 gives -12.
    const std::int64_t velocity = num::trunc_i64(std::clamp(velocity_in, -127.0, 127.0));
    const std::int64_t transpose = num::trunc_i64(std::clamp(transpose_in, -127.0, 127.0));
    const std::int64_t delay = num::trunc_i64(std::clamp(delay_in, -10'000'000.0, 10'000'000.0));

    zadoziv::track::Track& m = *detail::find_mut(s, t);
    // active_mut() is dereferenced unchecked, relying on the active() test above for the same
    // track.
    for (zadoziv::clip::Clip& c : m.active_mut()->clips) {
      auto* midi = std::get_if<zadoziv::clip::MidiContent>(&c.content);
      if (!midi) continue;
      sequence::Sequence& seq = midi->sequence.mut();
      for (sequence::Note& n : seq.notes) {
        // The addition saturates instead of overflowing, and the result is held at 0 or later: a
        // start of 100 with a delay of -240 becomes 0. Several early notes can therefore end up at
        // the same start.
        n.start = std::max<std::int64_t>(num::sat_add(n.start, delay), 0);
        // The sum is formed in 64 bits and clamped before it is narrowed, so 120 + 20 gives 127
        // and does not wrap. The lower limit is 1 because a MIDI note-on with velocity 0 means
        // note-off.
        n.velocity = static_cast<std::uint8_t>(std::clamp<std::int64_t>(n.velocity + velocity, 1, 127));
        // Pitches stop at the ends of the MIDI range: 120 raised by 12 becomes 127, so intervals
        // near the ends can shrink. Unlike velocity, 0 is a valid pitch.
        n.pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(n.pitch + transpose, 0, 127));
        // A length of 480 at 50 percent becomes 240. The minimum of 1 keeps a short note from
        // being rounded down to no length.
        n.length = std::max<std::int64_t>(num::round_i64(static_cast<double>(n.length) * duration / 100.0), 1);
        // Counts each note visited, including those whose values come out unchanged.
        ++notes;
      }
      // The clamping at 0 and the changed pitches can upset the order of the notes, so it is
      // restored once per clip after its last note.
      seq.sort();
    }
    // The map is ordered by key, so the keys sharing the prefix stand side by side and one range
    // covers them. This takes out whatever is stored under the prefix, not just the four names
    // read above, and must wait until the clips are done.
    const auto first = s.edit.values.lower_bound(prefix);
    auto last = first;
    while (last != s.edit.values.end() && last->first.starts_with(prefix)) ++last;
    s.edit.values.erase(first, last);
  }
  return Value{{"notes", notes}};
}

// ---------------------------------------------------------------------------------
// Bypass and send muting by slot group

namespace {

// Slot groups are decided by index alone, before the plug-in is looked up, so they also take in
// plug-ins that have no built-in information.
bool chosen(BypassSet set, std::size_t slot, const mixer::Insert& insert) {
  switch (set) {
    // Indexes count from 0: A to E are 0 to 4, and F to J below are 5 to 9.
    case BypassSet::SlotsAE: return slot < 5;
    case BypassSet::SlotsFJ: return slot >= 5 && slot <= 9;
    default: break;
  }
  const dsp::PluginInfo* info = dsp::plugin_info(insert.plugin);
  // Without built-in information there is no category to compare, so the category commands leave
  // such an insert untouched.
  if (!info) return false;
  switch (set) {
    case BypassSet::Eq: return info->category == dsp::Category::Eq;
    case BypassSet::Dynamics: return info->category == dsp::Category::Dynamics;
    case BypassSet::Reverb: return info->category == dsp::Category::Reverb;
    case BypassSet::Delay: return info->category == dsp::Category::Delay;
    case BypassSet::Modulation: return info->category == dsp::Category::Modulation;
    default: return false;
  }
}

// Calls fn(slot) for every chosen slot of the first track with each listed id.
template <class Slots, class Pick, class Fn>
void each_chosen(const session::Session& s, std::span<const ids::TrackId> targets, Slots slots, Pick pick, Fn&& fn) {
  // Ids that name no track are skipped, and so are empty slots: `pick` and `fn` are called with
  // filled ones. The session is const here, so callers use this to look and make their changes in
  // a loop of their own.
  for (ids::TrackId t : targets)
    if (const zadoziv::track::Track* track = s.track(t)) {
      const auto& list = slots(*track);
      for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] && pick(i, *list[i])) fn(t, i, *list[i]);
    }
}

}  // namespace

// Runs in two passes when no value is given: the first reads the chosen inserts to settle one
// value for the group, the second writes it. Deciding while writing would let early changes
// influence the result.
Result bypass_where(Engine& engine, const Value& params, BypassSet set) {
  auto targets = tracks_required(engine, "track.bypass_inserts", params);
  if (!targets) return std::unexpected(targets.error());
  // The return type `const auto&` hands back the track's own list; a plain lambda would return a
  // copy of it.
  const auto slots = [](const zadoziv::track::Track& t) -> const auto& { return t.mixer.inserts; };
  const auto pick = [set](std::size_t i, const mixer::Insert& ins) { return chosen(set, i, ins); };
  bool value = false;
  if (const Value* v = member(params, "bypass"); v && v->is_boolean()) {
    value = v->get<bool>();
  } else {
    // One chosen insert that is not bypassed makes the value true. From on, off, on, all three
    // become bypassed; the next toggle finds none active and switches all three back. If nothing
    // is chosen, the value stays false and the count 0.
    each_chosen(engine.session(), *targets, slots, pick,
                [&](ids::TrackId, std::size_t, const mixer::Insert& ins) { value = value || !ins.bypass; });
  }
  // The chosen slots do not depend on the bypass switches, so they are found again while
  // changing them.
  session::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (ids::TrackId t : *targets) {
    zadoziv::track::Track* track = detail::find_mut(s, t);
    if (!track) continue;
    for (std::size_t i = 0; i < track->mixer.inserts.size(); ++i) {
      auto& slot = track->mixer.inserts[i];
      if (slot && chosen(set, i, *slot)) {
        slot->bypass = value;
        // Counts the inserts that were set, including those that already had the value.
        ++count;
      }
    }
  }
  return Value{{"bypass", value}, {"inserts", count}};
}

// Follows the same two passes as bypass_where, with the send slots picked by index alone.
Result mute_sends_where(Engine& engine, const Value& params, std::size_t first, std::size_t last) {
  auto targets = tracks_required(engine, "track.mute_sends", params);
  if (!targets) return std::unexpected(targets.error());
  // Half-open, so 0 to 5 and 5 to 10 meet without sharing a slot.
  const auto in_range = [&](std::size_t i) { return i >= first && i < last; };
  const auto slots = [](const zadoziv::track::Track& t) -> const auto& { return t.mixer.sends; };
  const auto pick = [&](std::size_t i, const mixer::SendSlot&) { return in_range(i); };
  bool value = false;
  if (const Value* v = member(params, "mute"); v && v->is_boolean()) {
    value = v->get<bool>();
  } else {
    // If at least one send in range is unmuted, the group is muted; if they are all muted already,
    // the group is unmuted.
    each_chosen(engine.session(), *targets, slots, pick,
                [&](ids::TrackId, std::size_t, const mixer::SendSlot& send) { value = value || !send.mute; });
  }
  session::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (ids::TrackId t : *targets) {
    zadoziv::track::Track* track = detail::find_mut(s, t);
    if (!track) continue;
    for (std::size_t i = 0; i < track->mixer.sends.size(); ++i) {
      auto& slot = track->mixer.sends[i];
      if (slot && in_range(i)) {
        slot->mute = value;
        ++count;
      }
    }
  }
  return Value{{"mute", value}, {"sends", count}};
}

// ---------------------------------------------------------------------------------
// Target and recent playlists

Result designate_target(Engine& engine, const Value& params) {
  constexpr std::string_view id = "track.designate_target_playlist";
  auto targets = tracks_required(engine, id, params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<std::uint64_t> index;
  if (const Value* v = member(params, "index")) index = detail::non_negative(*v);
  // Every index is checked before anything is written, so a refusal keeps every key.
  const session::Session& now = engine.session();
  // Holds the checked choices between the two passes, so the writing loop needs no further test.
  std::vector<std::pair<ids::TrackId, std::uint64_t>> picks;
  for (ids::TrackId t : *targets) {
    const zadoziv::track::Track* track = now.track(t);
    if (!track) continue;
    // A given index applies to each listed track, though their playlists differ in number. Index 2
    // refuses the whole command if one of the tracks has just two playlists, 0 and 1. Without an
    // index, each track uses its own active playlist.
    const std::uint64_t i = index.value_or(track->active_playlist);
    if (i >= track->playlists.size()) return fail(id, "no such playlist");
    picks.emplace_back(t, i);
  }
  session::Session& s = engine.session_mut();
  Value list = Value::array();
  for (const auto& [t, i] : picks) {
    // The edit values are doubles, which hold whole numbers exactly up to 2^53. A target
    // designated earlier for this track is overwritten.
    s.edit.values[key_of("playlist.target", t)] = static_cast<double>(i);
    list.push_back(Value{{"target", i}, {"track", t.value}});
  }
  return Value{{"tracks", std::move(list)}};
}

namespace {

// Makes `index` the track's active playlist and remembers the one shown before; false
// when it already is the active one.
bool switch_to(session::Session& s, ids::TrackId t, std::uint64_t index) {
  // Also returns false for an unknown track or an index past the last playlist, which lets callers
  // pass on stored indexes that may be out of date.
  const zadoziv::track::Track* track = s.track(t);
  // The already active index must leave the recent key alone. Otherwise the key would name the
  // playlist being shown, and toggle_recent would have nothing to go back to.
  if (!track || index >= track->playlists.size() || index == track->active_playlist) return false;
  // Read before the switch. Going from playlist 2 to 0 stores 2 as recent; toggling then shows 2
  // and stores 0, so repeated toggles alternate between the pair.
  const std::uint64_t before = track->active_playlist;
  detail::find_mut(s, t)->active_playlist = index;
  s.edit.values[key_of("playlist.recent", t)] = static_cast<double>(before);
  return true;
}

}  // namespace

Result show_target(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "track.show_target_playlist", params);
  if (!targets) return std::unexpected(targets.error());
  session::Session& s = engine.session_mut();
  // Counts real switches. A track without a target, or one already showing it, adds nothing.
  std::uint64_t shown = 0;
  for (ids::TrackId t : *targets)
    if (const auto target = handler_util::target_playlist(s, t); target && switch_to(s, t, *target)) ++shown;
  return Value{{"shown", shown}};
}

Result toggle_recent(Engine& engine, const Value& params) {
  auto targets = tracks_required(engine, "track.toggle_recent_playlist", params);
  if (!targets) return std::unexpected(targets.error());
  session::Session& s = engine.session_mut();
  std::uint64_t toggled = 0;
  for (ids::TrackId t : *targets) {
    const auto recent = finite_value(s.edit, key_of("playlist.recent", t));
    // Tested before the conversion below, because casting a double of -1 or less to an unsigned
    // type is undefined. A track with no recent playlist stored is passed over.
    if (!recent || *recent < 0) continue;
    // Truncated toward zero; beyond the index range it saturates and names no playlist.
    const std::uint64_t index = *recent >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                  : static_cast<std::uint64_t>(*recent);
    // switch_to also stores the playlist just left as the recent one, which is what makes the next
    // call swap back.
    if (switch_to(s, t, index)) ++toggled;
  }
  return Value{{"toggled", toggled}};
}

// ---------------------------------------------------------------------------------
// The rows

std::vector<CommandSpec> specs() {
  // Menu paths shared by the rows below. Rows given `none` carry an empty path.
  const std::vector<std::string_view> menu{"Track"};
  const std::vector<std::string_view> bypass_menu{"Track", "Bypass Inserts"};
  const std::vector<std::string_view> sends_menu{"Track", "Mute Sends"};
  const std::vector<std::string_view> none{};
  // Makes one handler per set from the shared bypass_where. The set is captured by value because
  // the handler runs long after this call has returned.
  const auto bypass = [](BypassSet set) {
    return [set](Engine& e, const Value& p) { return bypass_where(e, p, set); };
  };
  // Likewise binds a slot range, with `last` excluded: sends(0, 5) covers A to E and sends(5, 10)
  // covers F to J.
  const auto sends = [](std::size_t first, std::size_t last) {
    return [first, last](Engine& e, const Value& p) { return mute_sends_where(e, p, first, last); };
  };
  // clang-format off
  return {
      {.id = "track.object", .label = "Object / Bed", .menu = none,
       .params = "{tracks?, object?: bool} — routes the tracks as immersive objects (true) or to the bed; toggles "
                 "when `object` is omitted",
       .available = has_selection, .run = object, .log = true, .undo = true},
      {.id = "track.convert_aux_to_folder", .label = "Convert Aux to Routing Folder", .menu = menu,
       .params = "{tracks?} — aux inputs become routing folders; tracks feeding their input bus become members",
       .available = has_selection, .run = convert_aux, .log = true, .undo = true},
      {.id = "track.extract_midi", .label = "Extract MIDI to New Track", .menu = menu,
       .params = "{tracks?} — copies the MIDI clips of each MIDI/instrument track to a new MIDI track",
       .available = has_selection, .run = extract_midi, .log = true, .undo = true},
      {.id = "track.save_preset", .label = "Save Track Preset...", .menu = menu,
       .params = "{path, track?} — writes the track's type, width, mixer, inserts, sends and instrument as JSON",
       .available = has_selection, .run = save_preset, .log = true},
      {.id = "track.load_preset", .label = "Load Track Preset", .menu = none,
       .params = "{path, tracks?} — applies a saved track preset's mixer, inserts, sends and instrument",
       .available = has_selection, .run = load_preset, .log = true, .undo = true},
      {.id = "track.bypass_inserts_ae", .label = "Inserts A-E", .menu = bypass_menu,
       .params = "{tracks?, bypass?: bool}",
       .available = has_selection, .run = bypass(BypassSet::SlotsAE), .log = true, .undo = true},
      {.id = "track.bypass_inserts_fj", .label = "Inserts F-J", .menu = bypass_menu,
       .params = "{tracks?, bypass?: bool}",
       .available = has_selection, .run = bypass(BypassSet::SlotsFJ), .log = true, .undo = true},
      {.id = "track.bypass_eq", .label = "EQ", .menu = bypass_menu,
       .params = "{tracks?, bypass?: bool} — EQ plug-ins only",
       .available = has_selection, .run = bypass(BypassSet::Eq), .log = true, .undo = true},
      {.id = "track.bypass_dynamics", .label = "Dynamics", .menu = bypass_menu,
       .params = "{tracks?, bypass?: bool}",
       .available = has_selection, .run = bypass(BypassSet::Dynamics), .log = true, .undo = true},
      {.id = "track.bypass_reverb", .label = "Reverb", .menu = bypass_menu,
       .params = "{tracks?, bypass?: bool}",
       .available = has_selection, .run = bypass(BypassSet::Reverb), .log = true, .undo = true},
      {.id = "track.bypass_delay", .label = "Delay", .menu = bypass_menu,
       .params = "{tracks?, bypass?: bool}",
       .available = has_selection, .run = bypass(BypassSet::Delay), .log = true, .undo = true},
      {.id = "track.bypass_modulation", .label = "Modulation", .menu = bypass_menu,
       .params = "{tracks?, bypass?: bool}",
       .available = has_selection, .run = bypass(BypassSet::Modulation), .log = true, .undo = true},
      {.id = "track.mute_sends_ae", .label = "Sends A-E", .menu = sends_menu,
       .params = "{tracks?, mute?: bool} (toggles when omitted)",
       .available = has_selection, .run = sends(0, 5), .log = true, .undo = true},
      {.id = "track.mute_sends_fj", .label = "Sends F-J", .menu = sends_menu,
       .params = "{tracks?, mute?: bool} (toggles when omitted)",
       .available = has_selection, .run = sends(5, 10), .log = true, .undo = true},
      {.id = "track.write_midi_rtp", .label = "Write MIDI Real-Time Properties", .menu = menu,
       .params = "{tracks?} — writes the track's real-time properties (velocity, transpose, duration, delay) into "
                 "its notes and resets them",
       .available = has_selection, .run = write_rtp, .log = true, .undo = true},
      {.id = "track.trim_automation_write", .label = "Write Trim Automation", .menu = none,
       .params = "{tracks?, start?, end?, db} — writes a relative volume trim (dB) over a range",
       .available = has_selection, .run = trim_write, .log = true, .undo = true},
      {.id = "track.coalesce_trim", .label = "Coalesce Trim Automation", .menu = menu,
       .params = "{tracks?} — adds trim automation into volume automation and removes the trim",
       .available = has_selection, .run = coalesce_trim, .log = true, .undo = true},
      {.id = "track.coalesce_vca", .label = "Coalesce VCA Controller Automation", .menu = menu,
       .params = "{tracks?} — for selected VCA masters: folds VCA level/automation into every member's volume "
                 "automation, then resets the VCA",
       .available = has_tracks, .run = coalesce_vca, .log = true, .undo = true},
      {.shortcut = "Cmd+Shift+Right", .id = "track.designate_target_playlist", .label = "Designate as Target Playlist",
       .menu = menu,
       .params = "{tracks?, index?} — the active playlist (or `index`) becomes the target for Copy/Move Selection to",
       .available = has_selection, .run = designate_target, .log = true, .undo = true},
      {.shortcut = "Shift+Right", .id = "track.show_target_playlist", .label = "Show Target Playlist", .menu = menu,
       .params = "{tracks?} — makes the target playlist the main playlist",
       .available = has_selection, .run = show_target, .log = true, .undo = true},
      {.shortcut = "Ctrl+Alt+Shift+Left", .id = "track.toggle_recent_playlist", .label = "Toggle Recent Playlist",
       .menu = menu, .params = "{tracks?} — swaps to the previously shown playlist",
       .available = has_selection, .run = toggle_recent, .log = true, .undo = true},
  };
  // clang-format on
}

}  // namespace zadoziv::cmd::track_ops
