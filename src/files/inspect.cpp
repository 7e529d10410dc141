/*
 * Turns the engine's session into JSON by walking the model and appending keys through a small
 * object builder. The whole-session description writes the settings and lists itself and calls
 * track_value for each track, which in turn calls clip_value, insert, send and lane. The other
 * public functions enter the same helpers at track or clip level. Each helper returns a finished
 * value for its caller to place in a larger one. The order of the add calls is the order of the
 * keys, so a new key must go at its byte-order place, also among the optional ones.
 */
#include "files/inspect.hpp"

#include "base/enum_table.hpp"
#include "base/numeric.hpp"
#include "engine/engine.hpp"
#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace zadoziv::inspect {

namespace {

using Value = json::Value;
using Members = Value::object_t;

// An object built by appending members; every caller appends its keys in ascending byte
// order, so nothing is searched or sorted.
class Obj {
 public:
  // v_ is declared before m_, so the object exists by the time m_ is bound to its member list.
  // `keys` only reserves room; it need not match the number of keys added when some are optional.
  explicit Obj(std::size_t keys) : v_(Value::object()), m_(v_.get_ref<Members&>()) { m_.reserve(keys); }
  template <class T>
  Obj& add(std::string_view key, T&& value) {
    // No check for an equal key is made here, so a caller must add each key at most once.
    m_.emplace_back(std::string(key), Value(std::forward<T>(value)));
    return *this;
  }
  // Ends the builder's use: add must not follow, because m_ refers to the member list of the value
  // just given away.
  Value take() { return std::move(v_); }

 private:
  Value v_;
  Members& m_;
};

// JSON has no form for NaN or infinity, so both become null. Float arguments are widened to double
// on the way in.
Value number(double x) { return std::isfinite(x) ? Value(x) : Value(nullptr); }

// Row heights as the descriptions name them.
struct HeightText {
  track::TrackHeight::Kind value;
  std::string_view text;
};
constexpr HeightText kHeightTexts[] = {
    {track::TrackHeight::Kind::Custom, "custom"},     {track::TrackHeight::Kind::Micro, "micro"},
    {track::TrackHeight::Kind::Mini, "mini"},         {track::TrackHeight::Kind::Small, "small"},
    {track::TrackHeight::Kind::Medium, "medium"},     {track::TrackHeight::Kind::Large, "large"},
    {track::TrackHeight::Kind::Jumbo, "jumbo"},       {track::TrackHeight::Kind::Extreme, "extreme"},
    {track::TrackHeight::Kind::Fit, "fit to window"},
};
// The lookup result is dereferenced without a test, so each Kind a track can have needs its row in
// kHeightTexts.
std::string_view height_text(track::TrackHeight h) { return enum_table::by_value(kHeightTexts, h.kind())->text; }

// Routes without a payload are plain strings, the others objects with one key: the main route
// gives "Main", a route to the bus with id 3 gives {"Bus": 3}.
Value route(const mixer::Route& r) {
  switch (r.kind()) {
    case mixer::Route::Kind::None: return "None";
    case mixer::Route::Kind::Main: return "Main";
    case mixer::Route::Kind::Bus: return Obj(1).add("Bus", r.bus_id().value).take();
    case mixer::Route::Kind::Hardware: return Obj(1).add("Hardware", r.hardware_name()).take();
  }
  // Reached only when the kind is none of the enumerators above. Leaving out a default case lets a
  // compiler warn about a new enumerator that is not handled.
  return nullptr;
}

// An absent position gives null rather than no value, so the callers can add the "surround" key
// unconditionally.
Value surround(const std::optional<mixer::SurroundPan>& p) {
  if (!p) return nullptr;
  return Obj(6)
      .add("center", number(p->center))
      .add("divergence", number(p->divergence))
      .add("lfe_db", number(p->lfe_db))
      .add("x", number(p->x))
      .add("y", number(p->y))
      .add("z", number(p->z))
      .take();
}

Value note(const sequence::Note& n) {
  return Obj(6)
      .add("channel", n.channel)
      .add("length", n.length)
      .add("pitch", n.pitch)
      .add("release_velocity", n.release_velocity)
      .add("start", n.start)
      .add("velocity", n.velocity)
      .take();
}

// `slot` is the index in the strip's slot list, passed in because the insert is described without
// its surroundings. In full detail an insert with no parameters gives an empty object, which keeps
// it distinct from the null of summary detail.
Value insert(const mixer::Insert& ins, std::size_t slot, bool full) {
  Value params = nullptr;
  if (full) {
    Obj p(ins.params.size());
    for (const auto& [id, value] : ins.params) p.add(id, number(value));  // the map is in byte order
    params = p.take();
  }
  return Obj(4)
      .add("bypass", ins.bypass)
      .add("params", std::move(params))
      .add("plugin", ins.plugin)
      .add("slot", slot)
      .take();
}

Value send(const mixer::SendSlot& s, std::size_t slot) {
  return Obj(7)
      .add("level_db", number(s.level_db))
      .add("mute", s.mute)
      .add("pan", number(s.pan))
      .add("pre_fader", s.pre_fader)
      .add("slot", slot)
      .add("surround", surround(s.surround))
      .add("target", route(s.target))
      .take();
}

// "points" changes its type with the detail: a lane of three points gives an array of three
// objects in full detail and the number 3 otherwise. Readers have to expect both.
Value lane(const automation::AutomationLane& l, bool full) {
  Value points;
  if (full) {
    points = Value::array();
    auto& list = points.get_ref<Value::array_t&>();
    list.reserve(l.points->size());
    for (const auto& p : *l.points) list.push_back(Obj(2).add("at", p.at).add("value", number(p.value)).take());
  } else {
    points = l.points->size();
  }
  return Obj(2).add("param", l.param.label()).add("points", std::move(points)).take();
}

// The members of a clip description up to "start_time", then what follows it, so that the
// description with its track can add "note_list" and "track" in key order.
Value clip_value(const session::Session& s, const clip::Clip& c, std::optional<ids::TrackId> track) {
  // The content is a variant, so at most one of these three pointers is set. The optional keys
  // below rely on that.
  const auto* audio = std::get_if<clip::AudioContent>(&c.content);
  const auto* midi = std::get_if<clip::MidiContent>(&c.content);
  const auto* video = std::get_if<clip::VideoContent>(&c.content);
  Obj o(19);
  // The saturating sum keeps the end at the limit of its type, where a plain addition of a late
  // start and a great length could overflow.
  o.add("end", num::sat_add(c.start, c.length))
      .add("fade_in", c.fade_in.len)
      .add("fade_out", c.fade_out.len)
      .add("gain_db", number(c.gain_db));
  // Each point is a two-element array of position and gain, unlike automation points, which are
  // objects.
  if (!c.gain_env.empty()) {
    Value env = Value::array();
    for (const auto& p : c.gain_env) env.push_back(Value::array({Value(p.at), number(p.db)}));
    o.add("gain_envelope", std::move(env));
  }
  // "locked" merges both locks, so a reader cannot tell from it which of the two is set.
  o.add("id", c.id.value).add("length", c.length).add("locked", c.edit_locked || c.time_locked).add("muted", c.muted);
  o.add("name", c.name);
  // The full notes are given only when the caller names a track, which only the lookup by id does.
  // "note_list" goes before "notes" because "_" sorts below "s".
  if (midi && track) {
    Value notes = Value::array();
    for (const auto& n : midi->sequence->notes) notes.push_back(note(n));
    o.add("note_list", std::move(notes));
  }
  if (midi) o.add("notes", midi->sequence->notes.size());
  // Audio and video share the "offset" key. Since a clip has only one kind of content, at most one
  // of these two lines adds it.
  if (audio) o.add("offset", audio->offset);
  if (video) o.add("offset", video->offset);
  if (audio) o.add("source", audio->source.value);
  o.add("start", c.start).add("start_time", s.format_position(c.start, format::TimeFormat::MinSecs));
  if (track) o.add("track", track->value);
  if (video) o.add("video", video->source.value);
  return o.take();
}

Value track_value(const Engine& engine, const track::Track& t, bool full) {
  const mixer::Mixer& m = t.mixer;
  Obj o(25);

  // Lanes without points are dropped here, not in lane(), so the array can be empty while the
  // track still has lanes.
  Value lanes = Value::array();
  for (const auto& l : t.automation)
    if (!l.points->empty()) lanes.push_back(lane(l, full));
  o.add("automation", std::move(lanes)).add("automation_mode", automation::id(m.automation_mode));

  Value clips = Value::array();
  // Null when the track has no active playlist; then "clips" stays an empty array and "playlist"
  // below is null.
  const track::Playlist* active = t.active();
  if (active) {
    auto& list = clips.get_ref<Value::array_t&>();
    list.reserve(active->clips.size());
    // No track id is passed, so these clips carry neither "track" nor "note_list", whatever the
    // detail.
    for (const auto& c : active->clips) list.push_back(clip_value(engine.session(), c, std::nullopt));
  }
  o.add("clips", std::move(clips));
  if (!t.comments.empty()) o.add("comments", t.comments);
  o.add("format", t.format.label())
      .add("height", height_text(t.height))
      .add("hidden", t.hidden)
      .add("id", t.id.value)
      .add("inactive", t.inactive)
      .add("input", route(m.input));

  // Empty slots are skipped but the index is kept: with slots 0 and 2 occupied, the array has two
  // entries whose "slot" values are 0 and 2. A position in the array is therefore not a slot
  // number.
  Value inserts = Value::array();
  for (std::size_t i = 0; i < m.inserts.size(); ++i)
    if (m.inserts[i]) inserts.push_back(insert(*m.inserts[i], i, full));
  o.add("inserts", std::move(inserts));
  if (t.instrument) o.add("instrument", t.instrument->plugin);
  o.add("kind", track::id(t.kind)).add("mute", m.mute).add("name", t.name).add("output", route(m.output));

  Value pan = Value::array();
  for (float p : m.pan) pan.push_back(number(p));
  // "playlist" is the name of the active playlist, while "playlists" is the count of all the track
  // has.
  o.add("pan", std::move(pan))
      .add("playlist", active ? Value(active->name) : Value(nullptr))
      .add("playlists", t.playlists.size())
      .add("record_arm", m.record_arm);

  Value sends = Value::array();
  for (std::size_t i = 0; i < m.sends.size(); ++i)
    if (m.sends[i]) sends.push_back(send(*m.sends[i], i));
  o.add("sends", std::move(sends))
      .add("solo", m.solo)
      .add("surround", surround(m.surround))
      .add("view", t.view)
      .add("volume_db", number(m.volume_db));
  return o.take();
}

// Takes any range whose elements have a `value` member, and keeps its order and any duplicates.
Value ids_array(const auto& list) {
  Value out = Value::array();
  for (const auto& id : list) out.push_back(id.value);
  return out;
}

// The format of the first output counts if it has 2 to 16 channels. A session without outputs, or
// whose first output has 1 channel, gives "Stereo".
std::string main_format(const session::Session& s) {
  if (s.outputs.empty()) return "Stereo";
  const mixer::ChannelFormat f = s.outputs.front().format;
  const std::uint32_t n = f.channel_count();
  return n >= 2 && n <= 16 ? f.label() : std::string("Stereo");
}

// The top is the last element of the vector; an empty history gives null, so "undo" and "redo" are
// present in every session description.
Value history_top(const std::vector<HistoryEntry>& history) {
  return history.empty() ? Value(nullptr) : Value(history.back().label);
}

}  // namespace

Value session(const Engine& engine, bool full) {
  // `session::` still names the namespace inside a function called session, because lookup before
  // `::` ignores functions.
  const session::Session& s = engine.session();
  Obj o(24);
  o.add("bit_depth", session::name(s.bit_depth));

  Value busses = Value::array();
  for (const auto& b : s.busses)
    busses.push_back(Obj(3).add("format", b.format.label()).add("id", b.id.value).add("name", b.name).take());
  o.add("busses", std::move(busses))
      .add("dirty", engine.is_dirty())
      .add("edit_mode", session::name(s.edit.edit_mode))
      .add("frame_rate", timecode::label(s.frame_rate))
      .add("grid", s.edit.grid.label());

  // The members are track or other ids as plain numbers, resolved by the reader against the lists
  // elsewhere in the description.
  Value groups = Value::array();
  for (const auto& g : s.groups)
    groups.push_back(Obj(5)
                         .add("active", g.active)
                         .add("id", g.id.value)
                         .add("letter", markers::letter_text(g.letter))
                         .add("members", ids_array(g.members))
                         .add("name", g.name)
                         .take());
  o.add("groups", std::move(groups)).add("length_samples", s.content_end()).add("main_format", main_format(s));

  Value marks = Value::array();
  for (const auto& m : s.markers)
    marks.push_back(Obj(6)
                        .add("end", m.end)
                        .add("id", m.id.value)
                        .add("kind", markers::name(m.kind))
                        .add("name", m.name)
                        .add("number", m.number)
                        .add("start", m.start)
                        .take());
  o.add("markers", std::move(marks));

  Value meter = Value::array();
  for (const auto& e : s.tempo.meters)
    meter.push_back(Obj(3).add("denominator", e.denominator).add("numerator", e.numerator).add("tick", e.tick).take());
  // "path" is null while the engine has no file path for the session.
  o.add("meter", std::move(meter))
      .add("name", s.name)
      .add("nudge", s.edit.nudge.label())
      .add("path", engine.path() ? Value(*engine.path()) : Value(nullptr))
      .add("redo", history_top(engine.redo_history()))
      .add("sample_rate", s.sample_rate.hz)
      .add("selection", Obj(4)
                            .add("clips", ids_array(s.edit.selected_clips))
                            .add("end", s.edit.selection.end)
                            .add("start", s.edit.selection.start)
                            .add("tracks", ids_array(s.edit.selected_tracks))
                            .take());

  // Every source is listed, with or without audio. "loaded" tells whether the pool holds its
  // audio, so a source whose file was not decoded on opening shows false.
  Value sources = Value::array();
  for (const auto& src : *s.sources)
    sources.push_back(Obj(6)
                          .add("channels", src.channels)
                          .add("frames", src.frames)
                          .add("id", src.id.value)
                          .add("loaded", s.pool.contains(src.id))
                          .add("name", src.name)
                          .add("path", src.path)
                          .take());
  o.add("sources", std::move(sources));

  Value tempo = Value::array();
  for (const auto& e : s.tempo.tempos) tempo.push_back(Obj(2).add("bpm", number(e.bpm)).add("tick", e.tick).take());
  o.add("tempo", std::move(tempo)).add("tool", session::name(s.edit.tool));

  // `full` matters only from here on: it is passed down to the inserts and lanes of each track,
  // and the rest of the session description is the same in both details.
  Value tracks = Value::array();
  tracks.get_ref<Value::array_t&>().reserve(s.tracks.size());
  for (const auto& t : s.tracks) tracks.push_back(track_value(engine, *t, full));
  o.add("tracks", std::move(tracks))
      .add("transport", engine.transport().to_json())
      .add("undo", history_top(engine.undo_history()))
      .add("zoom",
           Obj(2).add("samples_per_px", number(s.edit.zoom.samples_per_px)).add("scroll", s.edit.zoom.scroll).take());
  return o.take();
}

Value track_json(const Engine& engine, const track::Track& track, bool full) {
  return track_value(engine, track, full);
}

// Passing no track means that a MIDI clip gives its number of notes but not the notes themselves.
Value clip_json(const Engine& engine, const clip::Clip& clip) {
  return clip_value(engine.session(), clip, std::nullopt);
}

// An unknown id gives an empty optional, not a JSON null, so the caller can tell a failed lookup
// from a description.
std::optional<Value> clip(const Engine& engine, ids::ClipId id) {
  const auto found = engine.session().find_clip(id);
  if (!found) return std::nullopt;
  return clip_value(engine.session(), *found->clip, found->track);
}

}  // namespace zadoziv::inspect
