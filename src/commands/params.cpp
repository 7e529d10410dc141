/*
 * Turns the JSON parameters of a command into typed values checked against the session, and tells
 * whether a command can run at the moment. The readers reach a key through member, test its JSON
 * type before converting, and report a wrong type as an error, as none or by falling back. The
 * compound readers build on the single ones and pass their first error up unchanged. Several fall
 * back to the edit state when a key is absent, so their result depends on the selection at the
 * time of the call. The engine is taken by const reference throughout, so nothing here edits the
 * session.
 */
#include "commands/params.hpp"

#include "base/numeric.hpp"
#include "engine/engine.hpp"
#include "model/limits.hpp"
#include "time/format.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace zadoziv::cmd {

namespace {

std::int64_t clamp_position(std::int64_t p) { return std::clamp(p, -kPositionLimit, kPositionLimit); }

// A JSON integer that is not negative, read as an id.
std::optional<std::uint64_t> id_value(const json::Value& v) {
  // The parser stores an integer without a minus sign as unsigned, so ids from JSON text leave
  // here, even those above the signed maximum.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A value built in code from a signed integer is stored as signed even when positive. The sign
  // is tested before the cast, since -1 would become 18446744073709551615.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// A JSON number as a sample count: integers as they are (saturating), floats rounded half
// away from zero, NaN giving 0.
std::int64_t number_samples(const json::Value& v) {
  // This test must come first: is_number_integer is also true for unsigned values, and 2^63 read
  // as signed would become a negative position.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return num::round_i64(v.get<double>());
}

// Reads the number in its stored type and then converts. Integers beyond 2^53 can lose their low
// bits: 9007199254740993 becomes 9007199254740992.
double number_as_double(const json::Value& v) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return v.get<double>();
}

// Tries a format prefix first, then the whole text in one format after another until one parses.
std::expected<std::int64_t, EngineError> parse_time_text(const session::Session& s, std::string_view id,
                                                         std::string_view text) {
  // Only the first colon splits the text: "timecode:01:00:00:00" gives "timecode" and
  // "01:00:00:00". A plain "01:00:00:00" gives "01", and if that is no format id, the whole text
  // goes on to the loop below.
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    if (auto fmt_ = format::from_id(text.substr(0, colon))) {
      if (auto p = s.parse_position(text.substr(colon + 1), *fmt_)) return *p;
      // A known prefix settles the format, so a failure here ends the search instead of trying the
      // others.
      return std::unexpected(bad(id, fmt::format("cannot parse position `{}`", text)));
    }
  }
  // The order decides how an ambiguous text is read, because the first format that parses wins.
  // The main counter leads, so the same text can give another position after the counter is
  // changed.
  const format::TimeFormat order[] = {s.edit.main_counter,         format::TimeFormat::BarsBeats,
                                      format::TimeFormat::MinSecs,  format::TimeFormat::Timecode,
                                      format::TimeFormat::FeetFrames, format::TimeFormat::Samples};
  for (auto f : order)
    if (auto p = s.parse_position(text, f)) return *p;
  return std::unexpected(bad(id, fmt::format("cannot parse position `{}`", text)));
}

// One element or value naming a track: an existing id or a name.
const zadoziv::track::Track* named_track(const session::Session& s, const json::Value& v) {
  // A number is looked up as an id only: a track named "7" is found by the text "7", not by the
  // number 7.
  if (auto n = id_value(v)) return s.track(ids::TrackId(*n));
  if (v.is_string()) return s.track_by_name(v.get_ref<const std::string&>());
  return nullptr;
}

}  // namespace

EngineError bad(std::string_view id, std::string_view message) { return EngineError::bad_params(id, message); }

// Brings each accepted form to samples and clamps once at the end. At 48000 Hz, {"seconds": 1.5}
// gives 72000. An absent key is a success holding none, so callers test for the error first and
// for the value second.
std::expected<std::optional<std::int64_t>, EngineError> position_param(const Engine& engine, std::string_view id,
                                                                       const json::Value& params,
                                                                       std::string_view key) {
  const json::Value* v = member(params, key);
  if (!v) return std::optional<std::int64_t>{};
  const session::Session& s = engine.session();
  std::int64_t samples = 0;
  if (v->is_number()) {
    samples = number_samples(*v);
  } else if (const json::Value* sec = v->is_object() ? member(*v, "seconds") : nullptr; sec && sec->is_number()) {
    samples = num::round_i64(static_cast<double>(s.sample_rate.hz) * number_as_double(*sec));
  } else if (v->is_string()) {
    auto p = parse_time_text(s, id, v->get_ref<const std::string&>());
    if (!p) return std::unexpected(p.error());
    samples = *p;
  } else {
    // A key holding null ends here too, as does an object whose "seconds" is missing or not a
    // number.
    return std::unexpected(bad(id, fmt::format("`{}` must be samples, {{seconds}}, or a time string", key)));
  }
  return std::optional<std::int64_t>{clamp_position(samples)};
}

// Reads all three keys before using one, so a malformed "end" fails even when "start" is absent.
// "end" wins over "length". A start of 100 with an end of 40 gives 40 to 100.
std::expected<Range, EngineError> range_param(const Engine& engine, std::string_view id, const json::Value& params) {
  auto start = position_param(engine, id, params, "start");
  if (!start) return std::unexpected(start.error());
  auto end = position_param(engine, id, params, "end");
  if (!end) return std::unexpected(end.error());
  auto length = position_param(engine, id, params, "length");
  if (!length) return std::unexpected(length.error());
  // Without "start", a valid "end" or "length" is ignored and the selection is returned as stored.
  if (!*start) return engine.session().edit.selection;
  const std::int64_t a = **start;
  if (*end) return Range{std::min(a, **end), std::max(a, **end)};
  if (*length) {
    // A negative length reaches back from the start: 100 with -30 gives 70 to 100.
    const std::int64_t e = num::sat_add(a, **length);
    return Range{std::min(a, e), std::max(a, e)};
  }
  return Range{a, a};
}

// Holds none only when the key is absent; a value that finds no track is an error. Callers that
// need a track must therefore test for none as well.
std::expected<std::optional<ids::TrackId>, EngineError> track_param(const Engine& engine, std::string_view id,
                                                                    const json::Value& params, std::string_view key) {
  const json::Value* v = member(params, key);
  if (!v) return std::optional<ids::TrackId>{};
  const session::Session& s = engine.session();
  if (auto n = id_value(*v)) {
    if (const zadoziv::track::Track* t = s.track(ids::TrackId(*n))) return std::optional<ids::TrackId>{t->id};
    return std::unexpected(bad(id, fmt::format("no track with id {}", *n)));
  }
  if (v->is_string()) {
    const auto& name = v->get_ref<const std::string&>();
    if (const zadoziv::track::Track* t = s.track_by_name(name)) return std::optional<ids::TrackId>{t->id};
    return std::unexpected(bad(id, fmt::format("no track named `{}`", name)));
  }
  return std::unexpected(bad(id, fmt::format("`{}` must be a track id or name", key)));
}

std::expected<std::vector<ids::TrackId>, EngineError> tracks_param(const Engine& engine, std::string_view id,
                                                                   const json::Value& params) {
  // An array settles the answer even when it is empty. A "tracks" of another type is passed over,
  // and "track" is read instead.
  if (const json::Value* list = member(params, "tracks"); list && list->is_array()) {
    std::vector<ids::TrackId> out;
    out.reserve(list->size());
    for (const auto& element : *list) {
      const zadoziv::track::Track* t = named_track(engine.session(), element);
      // One unknown element fails the whole list, so a command never runs on part of the tracks it
      // was given.
      if (!t) return std::unexpected(bad(id, fmt::format("unknown track {}", element.dump())));
      // Order and duplicates are kept: [3, 3] gives the same track twice.
      out.push_back(t->id);
    }
    return out;
  }
  auto one = track_param(engine, id, params, "track");
  if (!one) return std::unexpected(one.error());
  if (*one) return std::vector<ids::TrackId>{**one};
  return engine.target_tracks();
}

std::expected<std::vector<ids::TrackId>, EngineError> tracks_required(const Engine& engine, std::string_view id,
                                                                      const json::Value& params) {
  auto list = tracks_param(engine, id, params);
  // An empty list can come from an empty "tracks" array as well as from the fallback; errors pass
  // through untouched.
  if (list && list->empty()) return std::unexpected(bad(id, "no tracks: pass `track`/`tracks` or select tracks"));
  return list;
}

std::expected<TracksAndRange, EngineError> tracks_and_range(const Engine& engine, std::string_view id,
                                                            const json::Value& params) {
  auto tracks = tracks_required(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto range = range_param(engine, id, params);
  if (!range) return std::unexpected(range.error());
  return TracksAndRange{std::move(*tracks), *range};
}

// Takes the first source that applies. Given ids are not looked up in the session, so the caller
// must expect ids that name no clip.
std::vector<ids::ClipId> clip_ids_param(const Engine& engine, const json::Value& params) {
  std::vector<ids::ClipId> out;
  if (const json::Value* list = member(params, "clips"); list && list->is_array()) {
    for (const auto& element : *list)
      if (auto n = id_value(element)) out.emplace_back(*n);
    // An array ends the search even if none of its elements is an id: ["x"] gives an empty list,
    // not the selected clips.
    return out;
  }
  if (const json::Value* one = member(params, "clip")) {
    // A "clip" that is no id is passed over, and the selection is used.
    if (auto n = id_value(*one)) {
      out.emplace_back(*n);
      return out;
    }
  }
  const session::EditState& edit = engine.session().edit;
  if (!edit.selected_clips.empty()) return edit.selected_clips;
  if (edit.selected_tracks.empty()) return out;
  const std::int64_t sel_start = edit.selection.start;
  const std::int64_t sel_end = edit.selection.end;
  const bool span = sel_start < sel_end;
  // Walking the session's tracks gives the clips in track order, whatever the order of selection,
  // and visits a track once even if it is listed twice.
  for (const auto& t : engine.session().tracks) {
    const auto& selected = edit.selected_tracks;
    if (std::find(selected.begin(), selected.end(), t->id) == selected.end()) continue;
    const zadoziv::track::Playlist* p = t->active();
    if (!p) continue;
    for (const auto& c : p->clips) {
      const std::int64_t c_end = num::sat_add(c.start, c.length);
      // Ends are exclusive. A clip from 100 to 200 is not touched by a selection from 200 to 300;
      // with an empty selection, the point 100 touches it and 200 does not.
      const bool touches = span ? (c.start < sel_end && c_end > sel_start) : (c.start <= sel_start && sel_start < c_end);
      if (touches) out.push_back(c.id);
    }
  }
  return out;
}

// Checks only the form of the id, not whether the clip exists. A missing key, -1 and "5" all give
// the same message.
std::expected<ids::ClipId, EngineError> clip_id(const json::Value& params, std::string_view id) {
  if (const json::Value* v = member(params, "clip"))
    if (auto n = id_value(*v)) return ids::ClipId(*n);
  return std::unexpected(bad(id, "`clip` id required"));
}

bool bool_or(const json::Value& params, std::string_view key, bool dflt) {
  const json::Value* v = member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : dflt;
}

// The view points into the string held by the parameters, so it is valid only while they live
// unchanged.
std::optional<std::string_view> str_param(const json::Value& params, std::string_view key) {
  const json::Value* v = member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

// Cuts its own copy, so the parameters stay as they were and the result may outlive them.
std::optional<std::string> name_param(const json::Value& params, std::string_view key) {
  const auto text = str_param(params, key);
  if (!text) return std::nullopt;
  std::string name(*text);
  limits::truncate_chars(name, limits::kName);
  return name;
}

Reason always(const Engine&) { return std::nullopt; }

Reason has_tracks(const Engine& engine) {
  if (engine.session().tracks.empty()) return "the session has no tracks";
  return std::nullopt;
}

Reason has_clipboard(const Engine& engine) {
  if (engine.clipboard().empty()) return "the clipboard is empty";
  return std::nullopt;
}

// Selected tracks or selected clips are enough; a time range by itself does not count.
Reason has_selection(const Engine& engine) {
  const auto& e = engine.session().edit;
  if (e.selected_tracks.empty() && e.selected_clips.empty()) return "nothing is selected";
  return std::nullopt;
}

// A time range counts only with a selected track and a start before its end. Selected clips are
// enough by themselves.
Reason has_range(const Engine& engine) {
  const auto& e = engine.session().edit;
  const bool time_range = !e.selected_tracks.empty() && e.selection.start < e.selection.end;
  if (!time_range && e.selected_clips.empty()) return "make an edit selection first";
  return std::nullopt;
}

Reason can_undo(const Engine& engine) {
  if (engine.undo_history().empty()) return "nothing to undo";
  return std::nullopt;
}

Reason can_redo(const Engine& engine) {
  if (engine.redo_history().empty()) return "nothing to redo";
  return std::nullopt;
}

// Returns a pointer into the parameters, not a copy, so it must not outlive them. A null pointer
// means absent, while a key holding null gives a pointer to a JSON null.
const json::Value* member(const json::Value& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<double> number_param(const json::Value& params, std::string_view key) {
  const json::Value* v = member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  return number_as_double(*v);
}

std::optional<std::int64_t> int_param(const json::Value& params, std::string_view key) {
  const json::Value* v = member(params, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Too large a value is refused here, whereas number_samples saturates it: 9223372036854775808
    // gives none.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace zadoziv::cmd
