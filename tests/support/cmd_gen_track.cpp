// Generators of the track commands: new tracks, flags, copies and deletions, names and
// looks, order, routing, groups, VCAs, folders, playlists, commit and trim clearing.

#include "support/cmd_generators.hpp"

#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace zadoziv::testing {

namespace {

using json::Value;

// Makes random parameter objects for the track commands. track_gen ties a command id to a fill
// function; on each call it starts an empty object, lets the fill add members, and returns both as
// a command. Most fills begin with track_targets, which picks tracks through random_track from the
// session as it is at that moment, so the results follow earlier changes to it. random_track
// returns a pointer it does not own, or null when the session has no tracks, and its callers must
// test for that. track_generators lists the pairs of id and fill.
const zadoziv::track::Track* random_track(Rng& rng, const Engine& e) {
  const auto& tracks = e.session().tracks;
  if (tracks.empty()) return nullptr;
  return tracks[static_cast<std::size_t>(uniform(rng, 0, std::ssize(tracks) - 1))].operator->();
}

// One track by id or name, now and then an unknown one or another type.
Value one_track(Rng& rng, const Engine& e) {
  const auto* t = random_track(rng, e);
  // Of six draws, three give an id and one each a name, an unknown name and junk. In a session
  // without tracks, "x" and 1 stand in for the name and the id.
  switch (uniform(rng, 0, 5)) {
    case 0: return t ? Value(t->name) : Value("x");
    case 1: return "no such track";
    case 2: return junk(rng);
    default: return t ? Value(t->id.value) : Value(1);
  }
}

// Adds the targets: one track, a list (repeats allowed), or nothing (the selection).
void track_targets(Rng& rng, const Engine& e, Value& p) {
  // A third of the calls send "track", a third "tracks" and a third neither, so the two never
  // appear together.
  switch (uniform(rng, 0, 5)) {
    case 0:
    case 1: p["track"] = one_track(rng, e); break;
    case 2:
    case 3: {
      Value list = Value::array();
      // Each entry is a fresh draw, so the same track can come up twice, once by id and once by
      // name. Without tracks nothing is added here and the list may be sent empty.
      for (std::int64_t n = uniform(rng, 1, 3); n > 0; --n)
        if (const auto* t = random_track(rng, e)) list.push_back(coin(rng) ? Value(t->id.value) : Value(t->name));
      if (uniform(rng, 0, 9) == 0) list.push_back("no such track");
      p["tracks"] = list;
      break;
    }
    default: break;
  }
}

// Taking a span lets tables of different sizes share this function; one result in six is junk
// instead of a table entry.
Value text_of(Rng& rng, std::span<const std::string_view> texts) {
  return uniform(rng, 0, 5) == 0 ? junk(rng) : Value(pick<std::string_view>(rng, texts));
}

// This always gives a value, junk in one call of three; leaving the member out is decided by the
// caller's own coin.
Value maybe_bool(Rng& rng) { return uniform(rng, 0, 2) == 0 ? junk(rng) : Value(coin(rng)); }

using Fill = void (*)(Rng&, const Engine&, Value&);
// Fill is a plain function pointer, so a lambda passed here must capture nothing. The id is owned
// by the returned generator and copied into each command, which keeps it intact for the next call.
Generator track_gen(std::string id, Fill fill) {
  return [id = std::move(id), fill](Rng& rng, const Engine& e) {
    Value p = Value::object();
    fill(rng, e, p);
    return GeneratedCommand{id, std::move(p)};
  };
}

constexpr std::array<std::string_view, 9> kKinds{"audio", "aux", "Master Fader", "midi", "instrument",
                                                 "vca", "folder", "video", "bus"};
constexpr std::array<std::string_view, 6> kFormats{"mono", "Stereo", "5.1", "7.1.4", "1st Order Ambisonics",
                                                   "hexaphonic"};
constexpr std::array<std::string_view, 6> kNames{"Vox", "Gtr", "Folder", "", "  Keys ", "Drums"};

void new_fill(Rng& rng, const Engine&, Value& p) {
  // The count is a real from -1 up to about 3.6, so negative and fractional counts occur, and the
  // number of new tracks asked for stays small.
  if (coin(rng)) p["count"] = uniform(rng, 0, 3) == 0 ? junk(rng) : Value(uniform_real(rng, -1, 3.6));
  if (coin(rng)) p["kind"] = text_of(rng, kKinds);
  if (uniform(rng, 0, 2) == 0) p["format"] = text_of(rng, kFormats);
  if (coin(rng)) p["name"] = text_of(rng, kNames);
  if (uniform(rng, 0, 3) == 0) p["timebase"] = coin(rng) ? Value("ticks") : Value("Ticks");
}

void flag_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  static constexpr std::array<std::string_view, 4> kKeys{"inactive", "hidden", "value", "ticks"};
  // The key is picked without regard to the command, so "track.pin" can receive "ticks". At most
  // one of the four keys is sent.
  if (coin(rng)) p[std::string(pick<std::string_view>(rng, kKeys))] = maybe_bool(rng);
}

void targets_only(Rng& rng, const Engine& e, Value& p) { track_targets(rng, e, p); }

void duplicate_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  // Each switch has its own coin, so every combination of present and absent switches can occur,
  // from none to all four.
  for (const char* k : {"playlists", "automation", "inserts", "sends"})
    if (coin(rng)) p[k] = maybe_bool(rng);
}

void width_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  p["format"] = text_of(rng, kFormats);
}

void rename_fill(Rng& rng, const Engine& e, Value& p) {
  // A non-zero draw counts as true, so the track is named in five calls of six and left out in the
  // sixth.
  if (uniform(rng, 0, 5)) p["track"] = one_track(rng, e);
  static constexpr std::array<std::string_view, 6> kNew{"Lead", "  Bass ", "Drums", "Gtr", "   ",
                                                        "a name that is rather long, longer than sixty-four chars"};
  p["name"] = text_of(rng, kNew);
}

void comments_fill(Rng& rng, const Engine& e, Value& p) {
  p["track"] = one_track(rng, e);
  if (coin(rng)) p["comments"] = coin(rng) ? Value("take 2") : junk(rng);
}

void color_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  // Four shapes come up equally often: a single number, an array of three with a string in last
  // place, junk, and an array that is one element shorter.
  switch (uniform(rng, 0, 3)) {
    case 0: p["color"] = uniform(rng, 0, 40); break;
    case 1: p["color"] = Value::array({uniform(rng, -5, 300), uniform_real(rng, 0, 3), "x"}); break;
    case 2: p["color"] = junk(rng); break;
    default: p["color"] = Value::array({1, 2}); break;
  }
}

void height_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  static constexpr std::array<std::string_view, 5> kHeights{"micro", "LARGE", "jumbo", "fit", "medium"};
  p["height"] = coin(rng) ? Value(uniform_real(rng, 0, 500)) : text_of(rng, kHeights);
}

void view_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  static constexpr std::array<std::string_view, 6> kViews{"waveform", "notes", " Volume", "Waveform", "pan2",
                                                          "plugin:a:gain"};
  p["view"] = text_of(rng, kViews);
}

void move_fill(Rng& rng, const Engine& e, Value& p) {
  p["track"] = one_track(rng, e);
  // The position is not tied to the number of tracks: -2 to 12 can lie before the first track or
  // past the last one. It is sent in three calls of four, half of them with junk.
  if (uniform(rng, 0, 3)) p["to"] = coin(rng) ? Value(uniform(rng, -2, 12)) : junk(rng);
}

void scroll_fill(Rng& rng, const Engine& e, Value& p) {
  if (uniform(rng, 0, 5)) p["track"] = one_track(rng, e);
}

// The member name is a parameter because input and output share this fill. The extra parameter
// keeps it from matching Fill, so the list wraps it in a small lambda for each key.
void route_fill(Rng& rng, const Engine& e, Value& p, const char* key) {
  track_targets(rng, e, p);
  static constexpr std::array<std::string_view, 9> kRoutes{"main", "No Output", "", "Drums Bus", "verb bus",
                                                           "In 1-2", "Out 3-4", "FX", "none"};
  p[key] = text_of(rng, kRoutes);
  // This is drawn independently of the route, so it can accompany a name such as "main" or "none"
  // as well as an unknown bus.
  if (coin(rng)) p["create_bus"] = maybe_bool(rng);
}

void group_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  if (coin(rng)) p["name"] = coin(rng) ? Value("Kit") : junk(rng);
  if (coin(rng)) p["edit"] = maybe_bool(rng);
  if (coin(rng)) p["mix"] = maybe_bool(rng);
}

void find_group_fill(Rng& rng, const Engine& e, Value& p) {
  const auto& groups = e.session().groups;
  // The group is given by id, by a one-letter text, as junk, or by the name of the first group. In
  // a session without groups the id and name cases add nothing, so the command goes out with an
  // empty object.
  switch (uniform(rng, 0, 3)) {
    case 0:
      if (!groups.empty()) p["group"] = groups[static_cast<std::size_t>(uniform(rng, 0, std::ssize(groups) - 1))].id.value;
      break;
    case 1: p["group"] = coin(rng) ? "a" : "b"; break;
    case 2: p["group"] = junk(rng); break;
    default:
      if (!groups.empty()) p["group"] = groups.front().name;
      break;
  }
}

void vca_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  // An explicit null is sent in a quarter of the calls, which differs from leaving the key out.
  if (uniform(rng, 0, 3) == 0) p["vca"] = nullptr;
  else if (coin(rng)) p["vca"] = one_track(rng, e);
  else
    for (const auto& t : e.session().tracks)
      if (t->kind == zadoziv::track::TrackKind::Vca) p["vca"] = t->name;
}

void new_folder_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  if (coin(rng)) p["name"] = text_of(rng, kNames);
}

void into_folder_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  if (uniform(rng, 0, 5) == 0) return;
  for (const auto& t : e.session().tracks)
    if (t->kind == zadoziv::track::TrackKind::Folder && coin(rng)) {
      p["folder"] = t->id.value;
      return;
    }
  // This fallback can name a track that is not a folder, an unknown one, or junk.
  p["folder"] = one_track(rng, e);
}

void folder_toggle_fill(Rng& rng, const Engine& e, Value& p) {
  p["track"] = one_track(rng, e);
  if (coin(rng)) p["open"] = maybe_bool(rng);
}

void playlist_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  if (coin(rng)) p["name"] = coin(rng) ? Value("Alt") : junk(rng);
}

void select_playlist_fill(Rng& rng, const Engine& e, Value& p) {
  track_targets(rng, e, p);
  // Index and name are drawn separately, so both, one or neither may be sent, and they need not
  // agree on a playlist. "Alt" is also the name playlist_fill uses.
  if (coin(rng)) p["index"] = uniform(rng, 0, 3) == 0 ? junk(rng) : Value(uniform(rng, 0, 3));
  if (coin(rng)) p["name"] = coin(rng) ? Value("Alt") : Value("Gtr.02");
}

void promote_fill(Rng& rng, const Engine& e, Value& p) {
  if (uniform(rng, 0, 7)) p["track"] = one_track(rng, e);
  if (uniform(rng, 0, 7)) p["playlist"] = uniform(rng, 0, 7) == 0 ? junk(rng) : Value(uniform(rng, 0, 2));
  // Start and end are sent together or not at all. The end is the start plus 0 to 3000, so it
  // never comes before the start but may equal it: a start of 4000 gives an end from 4000 to 7000.
  if (coin(rng)) {
    const std::int64_t start = uniform(rng, 0, 4000);
    p["start"] = start;
    p["end"] = start + uniform(rng, 0, 3000);
  }
}

}  // namespace

std::vector<Generator> track_generators() {
  std::vector<Generator> g;
  g.push_back(track_gen("track.new", new_fill));
  g.push_back(track_gen("track.group", group_fill));
  g.push_back(track_gen("track.ungroup", find_group_fill));
  g.push_back(track_gen("track.group_toggle", find_group_fill));
  g.push_back(track_gen("track.duplicate", duplicate_fill));
  g.push_back(track_gen("track.split_into_mono", targets_only));
  // These five ids share one fill; track_gen takes the id as a string, so each generator keeps its
  // own copy.
  for (const char* id : {"track.make_inactive", "track.hide", "track.pin", "track.freeze", "track.timebase"})
    g.push_back(track_gen(id, flag_fill));
  g.push_back(track_gen("track.move_to_new_folder", new_folder_fill));
  g.push_back(track_gen("track.move_to_folder", into_folder_fill));
  g.push_back(track_gen("track.remove_from_folder", targets_only));
  g.push_back(track_gen("track.change_width", width_fill));
  g.push_back(track_gen("track.delete", targets_only));
  g.push_back(track_gen("track.rename", rename_fill));
  g.push_back(track_gen("track.comments", comments_fill));
  g.push_back(track_gen("track.color", color_fill));
  g.push_back(track_gen("track.height", height_fill));
  g.push_back(track_gen("track.height_up", targets_only));
  g.push_back(track_gen("track.height_down", targets_only));
  g.push_back(track_gen("track.view", view_fill));
  g.push_back(track_gen("track.move", move_fill));
  g.push_back(track_gen("track.commit", targets_only));
  g.push_back(track_gen("track.bounce", targets_only));
  g.push_back(track_gen("track.bypass_inserts", [](Rng& rng, const Engine& e, Value& p) {
    track_targets(rng, e, p);
    if (coin(rng)) p["bypass"] = maybe_bool(rng);
  }));
  g.push_back(track_gen("track.mute_sends", [](Rng& rng, const Engine& e, Value& p) {
    track_targets(rng, e, p);
    if (coin(rng)) p["mute"] = maybe_bool(rng);
  }));
  // No fill is needed here, since only the id is given; the same holds for the other rows made
  // with plain.
  g.push_back(plain("track.set_record_to_input_only"));
  g.push_back(track_gen("track.scroll_to", scroll_fill));
  g.push_back(plain("track.clear_clip_indicators"));
  g.push_back(track_gen("track.clear_trim_automation", targets_only));
  g.push_back(plain("track.create_click"));
  g.push_back(track_gen("track.playlist_new", playlist_fill));
  g.push_back(track_gen("track.playlist_duplicate", playlist_fill));
  g.push_back(track_gen("track.playlist_select", select_playlist_fill));
  g.push_back(track_gen("track.playlist_delete_unused", targets_only));
  g.push_back(track_gen("track.folder_toggle", folder_toggle_fill));
  g.push_back(track_gen("track.vca", vca_fill));
  g.push_back(track_gen("track.playlist_promote", promote_fill));
  // The lambda captures nothing, with the key written as a literal inside it, so it still converts
  // to the Fill pointer.
  g.push_back(track_gen("track.input", [](Rng& rng, const Engine& e, Value& p) { route_fill(rng, e, p, "input"); }));
  g.push_back(track_gen("track.output", [](Rng& rng, const Engine& e, Value& p) { route_fill(rng, e, p, "output"); }));
  g.push_back(track_gen("track.elastic", [](Rng& rng, const Engine& e, Value& p) {
    track_targets(rng, e, p);
    static constexpr std::array<std::string_view, 4> kAlgorithms{"polyphonic", "none", "None", "x-form"};
    if (coin(rng)) p["algorithm"] = text_of(rng, kAlgorithms);
  }));
  return g;
}

}  // namespace zadoziv::testing
