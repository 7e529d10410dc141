// Generators of the session and file commands: imports of the media in a test folder
// (and of files that are not there), the undoable notation and clip-group rows, saves,
// copies and templates into the folder, the reports, and now and then a new, closed,
// opened or reverted session.

#include "support/cmd_generators.hpp"

#include "model/session.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace zadoziv::testing {

namespace {

using json::Value;

// Gives one of five forms, each on one draw in five, since the bounds of uniform are inclusive and
// the default takes the 4. The whole numbers start at -1000, so times before zero are tried too.
Value position(Rng& rng) {
  switch (uniform(rng, 0, 4)) {
    case 0: return uniform(rng, -1000, 200'000);
    case 1: return Value{{"seconds", uniform_real(rng, 0.0, 3.0)}};
    case 2: return "00:00:00.500";
    case 3: return "not a time";
    default: return junk(rng);
  }
}

// A file of the folder, one that is missing, or a value of another type (a text is
// made a name in the folder, so that nothing is written where the test runs).
Value path_in(Rng& rng, const std::filesystem::path& folder, std::string_view name) {
  // Draws 2 to 5 fall to the default, so four paths in six carry the name that was asked for and
  // the rest exercise the error cases.
  switch (uniform(rng, 0, 5)) {
    case 0: return (folder / "missing.file").string();
    case 1: {
      Value v = junk(rng);
      // Junk that is not text passes through unchanged, so a number or a list can land in a field
      // meant for a path.
      return v.is_string() ? Value((folder / v.get<std::string>()).string()) : v;
    }
    default: return (folder / name).string();
  }
}

// A track by id or name, taken from the session, or a name that matches none.
Value some_track(Rng& rng, const Engine& e) {
  const auto& tracks = e.session().tracks;
  // The empty test comes first because the index draw below would otherwise get an upper bound of
  // -1. With tracks present, one draw in six still names a track that does not match.
  if (tracks.empty() || uniform(rng, 0, 5) == 0) return "no such track";
  const auto& t = tracks[static_cast<std::size_t>(uniform(rng, 0, std::ssize(tracks) - 1))];
  // Both arms are wrapped in Value because an id and a name have different types and a conditional
  // needs one common type.
  return coin(rng) ? Value(t->id.value) : Value(t->name);
}

}  // namespace

// Each lambda that needs the folder captures its own copy, so the generators stay usable after the
// argument is gone. They only build commands; running them is up to the caller.
std::vector<Generator> file_generators(std::filesystem::path folder) {
  std::vector<Generator> out;
  out.push_back([folder](Rng& rng, const Engine& e) {
    Value p = Value::object();
    // Exactly one of "path" and "paths" is set. The list always holds the number 3 between two
    // path entries, so it is never made up of texts alone.
    if (coin(rng)) p["path"] = path_in(rng, folder, "tone.wav");
    else p["paths"] = Value::array({(folder / "tone.wav").string(), 3, path_in(rng, folder, "tone.wav")});
    if (coin(rng)) p["at"] = position(rng);
    if (uniform(rng, 0, 2) == 0) p["track"] = some_track(rng, e);
    if (coin(rng)) p["new_tracks"] = coin(rng) ? Value(false) : junk(rng);
    return GeneratedCommand{"file.import_audio", p};
  });
  out.push_back([folder](Rng& rng, const Engine&) {
    Value p = Value::object();
    p["path"] = path_in(rng, folder, "song.mid");
    if (coin(rng)) p["at"] = position(rng);
    // The field is absent half the time, a boolean a quarter of the time and junk in the remaining
    // quarter.
    if (coin(rng)) p["tempo_map"] = coin(rng) ? Value(coin(rng)) : junk(rng);
    return GeneratedCommand{"file.import_midi", p};
  });
  out.push_back([folder](Rng& rng, const Engine&) {
    Value p = Value::object();
    p["path"] = path_in(rng, folder, "movie.mov");
    if (coin(rng)) p["at"] = position(rng);
    return GeneratedCommand{"file.import_video", p};
  });
  out.push_back([](Rng& rng, const Engine&) {
    Value p = Value::object();
    if (coin(rng)) p["title"] = coin(rng) ? Value("Etude") : junk(rng);
    // The text carries the control character 1. The space after the escape matters: a hex escape
    // takes every hex digit that follows, so without it the E of "Else" would become part of the
    // character.
    if (coin(rng)) p["composer"] = coin(rng) ? Value("Someone\x01 Else") : junk(rng);
    if (coin(rng)) p["bars_per_system"] = coin(rng) ? Value(uniform_real(rng, -3.0, 40.0)) : junk(rng);
    if (coin(rng)) p["show_track_names"] = coin(rng) ? Value(coin(rng)) : junk(rng);
    return GeneratedCommand{"file.score_setup", p};
  });
  out.push_back([folder](Rng& rng, const Engine& e) {
    Value p = Value::object();
    p["path"] = path_in(rng, folder, "group.tbgrp");
    if (coin(rng)) p["at"] = position(rng);
    if (uniform(rng, 0, 2) == 0) p["track"] = some_track(rng, e);
    return GeneratedCommand{"file.import_clip_groups", p};
  });
  out.push_back([folder](Rng& rng, const Engine&) {
    Value p = Value::object();
    // The name differs from the "group.tbgrp" of the import above, so the usual export does not
    // overwrite the file that the usual import reads.
    p["path"] = path_in(rng, folder, "out.tbgrp");
    return GeneratedCommand{"file.export_clip_groups", p};
  });
  out.push_back([folder](Rng& rng, const Engine&) {
    // Four ids share one generator because they take the same fields. The arrays are static, so
    // the lambda can use them without a capture.
    static constexpr std::array<std::string_view, 4> ids{"session.save", "session.save_as", "session.save_copy",
                                                         "session.save_template"};
    static constexpr std::array<std::string_view, 3> names{"Saved", "Copy", "Template.json"};
    Value p = Value::object();
    // One draw in six leaves the path out. Otherwise it is a fixed name inside the folder, never
    // junk or the missing file.
    if (uniform(rng, 0, 5) != 0) p["path"] = (folder / pick(rng, std::span<const std::string_view>(names))).string();
    if (coin(rng)) p["replace"] = coin(rng) ? Value(true) : junk(rng);
    return GeneratedCommand{std::string(pick(rng, std::span<const std::string_view>(ids))), p};
  });
  out.push_back([folder](Rng& rng, const Engine&) {
    Value p = Value::object();
    // Of six draws one closes, one reverts, one opens and three start a new session.
    switch (uniform(rng, 0, 5)) {
      case 0: return GeneratedCommand{"session.close", p};
      case 1: return GeneratedCommand{"session.revert", p};
      case 2:
        p["path"] = path_in(rng, folder, "Saved.rirav");
        return GeneratedCommand{"session.open", p};
      default:
        if (coin(rng)) p["sample_rate"] = coin(rng) ? Value(uniform(rng, 7000, 200'000)) : junk(rng);
        if (coin(rng)) p["bit_depth"] = coin(rng) ? Value("32f") : junk(rng);
        if (coin(rng)) p["name"] = coin(rng) ? Value("Fresh") : junk(rng);
        return GeneratedCommand{"session.new", p};
    }
  });
  out.push_back([folder](Rng& rng, const Engine&) {
    Value p = Value::object();
    switch (uniform(rng, 0, 4)) {
      case 0: return GeneratedCommand{"file.get_info", p};
      case 1: return GeneratedCommand{"app.quit", p};
      case 2:
        p["path"] = path_in(rng, folder, "song-out.mid");
        return GeneratedCommand{"file.export_midi", p};
      case 3:
        p["path"] = path_in(rng, folder, "score.musicxml");
        return GeneratedCommand{"file.export_zezozazu", p};
      default:
        // Only the text export may go without a path; the two exports above set one each time.
        if (coin(rng)) p["path"] = path_in(rng, folder, "info.txt");
        return GeneratedCommand{"file.export_session_text", p};
    }
  });
  out.push_back([folder](Rng& rng, const Engine&) {
    Value p = Value::object();
    p["path"] = path_in(rng, folder, "mix.wav");
    // The range is always sent and kept short: with a start of at most 48000 and a length of 1 to
    // 4800, the end never passes 52800 and the length is never zero.
    p["start"] = uniform(rng, 0, 48000);
    p["length"] = uniform(rng, 1, 4800);
    if (coin(rng)) p["format"] = coin(rng) ? Value("flac") : junk(rng);
    if (coin(rng)) p["fold_down"] = coin(rng) ? Value("Stereo") : junk(rng);
    return GeneratedCommand{"file.bounce_mix", p};
  });
  return out;
}

}  // namespace zadoziv::testing
