// The dialog bodies: session and document dialogs (new tracks, new session, bounce, path,
// session setup, score setup, save changes) and editing dialogs (renames, clear, number,
// tempo change, spot, fades, strip silence, group).

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "files/access.hpp"
#include "files/name.hpp"
#include "files/save.hpp"
#include "gui/context.hpp"
#include "model/channel_format.hpp"
#include "time/timecode.hpp"
#include "ui/app.hpp"
#include "ui/views/dialogs/body.hpp"
#include "ui/views/dialogs/dialogs.hpp"

namespace zadoziv::dialogs {

namespace {

// One entry of a drop-down list: what it shows and what it stores.
struct Entry {
  std::string shown;
  std::string stored;
};

// The default width of a drop-down, which picker and the sample-rate list of the new-session
// dialog both use.
constexpr float kPickerWidth = 120;

// A drop-down list storing the chosen entry's value into `value`; the entry holding the
// value is shown selected. A label that is not an id ("##...") stands before it.
void picker(gui::Ui& ui, std::string_view label, std::string& value, const std::vector<Entry>& entries,
            float width = kPickerWidth) {
  std::vector<std::string> shown;
  // An index one past the end means that no entry holds the value. The value then stays as it is
  // until the user picks an entry, and the bounds check after the combo keeps that index from
  // being used. If two entries store the same value, the later one shows as selected.
  std::size_t selected = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    shown.push_back(entries[i].shown);
    if (entries[i].stored == value) selected = i;
  }
  std::string id(label);
  // The label doubles as the widget's id. "Format" is drawn as text and the combo gets "##Format",
  // while a label such as "##nt_fmt" is used as it is with no text before it.
  if (!label.starts_with("##")) {
    ui.label(label);
    id = "##" + id;
  }
  if (ui.combo(id, selected, shown, width).changed && selected < entries.size()) value = entries[selected].stored;
}

// Makes entries that show each value through the pattern but store the bare value: with "{}-bit",
// the value "24" is shown as "24-bit" and stored as "24". The pattern is an ordinary argument and
// not a compile-time constant, so fmt needs it wrapped in fmt::runtime.
std::vector<Entry> same(std::span<const std::string_view> values, std::string_view pattern = "{}") {
  std::vector<Entry> out;
  for (auto v : values) out.push_back({fmt::format(fmt::runtime(pattern), v), std::string(v)});
  return out;
}

constexpr std::string_view kBitDepths[] = {"16", "24", "32f"};

// A track kind: the text shown in the list, the id sent in the "track.new" command, and the name
// put in the name field when the kind is chosen.
struct Kind {
  std::string_view label, id, name;
};
constexpr Kind kKinds[] = {{"Audio Track", "audio", "Audio"},
                           {"Aux Input", "aux", "Aux"},
                           {"Master Fader", "master", "Master"},
                           {"MIDI Track", "midi", "MIDI"},
                           {"Instrument Track", "instrument", "Inst"},
                           {"VCA Master", "vca", "VCA"},
                           {"Routing Folder Track", "folder", "Folder"},
                           {"Video Track", "video", "Video"}};

// JSON has no form for NaN or infinity, so such a number goes into the command as null.
json::Value finite(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

Command make(std::string_view id, json::Value params) { return command(id, params); }

// A whole number dragged or typed within [lo, hi].
template <class T>
void count_field(gui::Ui& ui, gui::Id id, T& value, double lo, double hi) {
  // The widget works on a double, so the value is converted, edited, rounded and then clamped on
  // every call, even without an edit. With limits 1 and 128, 2.6 becomes 3 and 200 becomes 128.
  // The clamp comes before the cast, so the result must only fit T within [lo, hi].
  double v = static_cast<double>(value);
  ui.drag_value(v, id, 0.05, lo, hi, "%.0f", 60);
  value = static_cast<T>(std::clamp(std::round(v), lo, hi));
}

// The replace question of a path that exists; true when it is shown.
bool replace_question(gui::Ui& ui, const std::filesystem::path& file, bool light) {
  const std::string text = file.string();
  const auto name = io::file_name(text);
  const std::string shown = name ? utf8::lossy(*name) : std::string();
  ui.styled_label(fmt::format("\u201c{}\u201d already exists. Do you want to replace it?", shown),
                  {14, gui::FontFamily::Proportional, {}}, std::nullopt, true);
  (void)light;
  return true;
}

// After a Browse… that gave no path: when no file chooser answered, the status line says
// so, and the path field takes the keyboard with its text selected, so that what the
// user types replaces it.
void offer_typing(SoundApp& app, gui::Context& ctx, gui::Id field) {
  if (!app.chooser_unanswered) return;
  // Cleared as soon as it is seen, so that a later Browse… which the user merely cancels does not
  // bring up the message again or move the keyboard focus.
  app.chooser_unanswered.reset();
  app.note_cause(SoundApp::Cause::NoChooser, "No file chooser answered. Type the path in the field.");
  ctx.request_focus(field);
  ctx.select_all_text(field);
}

// A path's field: it shows the path's text (bytes that are not UTF-8 as U+FFFD) and
// leaves the path's own bytes in place until the user edits the text, which is then the
// path.
void path_field(gui::Ui& ui, std::string& path, gui::Id id, float width) {
  std::string shown = utf8::lossy(path);
  // Written back only on an edit. Storing the shown text on every frame would turn the bytes that
  // are not UTF-8 into U+FFFD, and the path would then name another file.
  if (ui.text_edit(shown, id, width).changed) path = std::move(shown);
}

gui::Color32 hint_colour(bool light) { return light ? gui::Color32::rgb(68, 70, 76) : gui::Color32::rgb(150, 150, 152); }

void new_tracks(NewTracks& d, BodyFrame& f) {
  gui::Ui& ui = f.ui;
  // One sentence, going on on the next line where the window is too narrow for it.
  ui.sentence_row([&](gui::Ui& row) {
    row.label("Create");
    count_field(row, gui::Id::make("nt_count"), d.count, 1, 128);
    row.label("new");
    std::vector<Entry> formats;
    for (const auto& fmt_ : mixer::kAllChannelFormats) formats.push_back({fmt_.label(), fmt_.label()});
    picker(row, "##nt_fmt", d.format, formats);
    std::vector<std::string> kinds;
    std::size_t kind = 0;
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
      kinds.emplace_back(kKinds[i].label);
      if (kKinds[i].id == d.kind) kind = i;
    }
    // Picking another kind also replaces the name, including one the user has typed, with that
    // kind's own name: choosing "Instrument Track" sets it to "Inst".
    if (row.combo("##nt_kind", kind, kinds, 150).changed) {
      d.kind = kKinds[kind].id;
      d.name = kKinds[kind].name;
    }
    row.label("in");
    // The list has two entries, and a stored value other than "ticks" is shown as "Samples".
    std::size_t tb = d.timebase == "ticks" ? 1 : 0;
    static const std::vector<std::string> kTimebases{"Samples", "Ticks"};
    if (row.combo("##nt_tb", tb, kTimebases, 90).changed) d.timebase = tb == 1 ? "ticks" : "samples";
    row.label("Name:");
    row.text_edit(d.name, gui::Id::make("nt_name"), 140);
  });
  if (buttons(ui, "Create", f.enter, f.light)) {
    json::Value p = json::Value::object();
    p["count"] = d.count;
    p["format"] = d.format;
    p["kind"] = d.kind;
    p["timebase"] = d.timebase;
    p["name"] = d.name;
    f.out.result = make("track.new", std::move(p));
  }
}

void new_session(NewSession& d, BodyFrame& f) {
  gui::Ui& ui = f.ui;
  ui.horizontal([&](gui::Ui& row) {
    row.label("Name");
    row.text_edit(d.name, gui::Id::make("ns_name"), 220);
  });
  static constexpr std::uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
  std::vector<std::string> rates;
  // As in picker, one past the end stands for a rate that is not in the list. Such a rate is kept,
  // and sent on "Create", unless the user chooses another.
  std::size_t selected = std::size(kRates);
  for (std::size_t i = 0; i < std::size(kRates); ++i) {
    rates.push_back(fmt::format("{} Hz", kRates[i]));
    if (kRates[i] == d.sample_rate) selected = i;
  }
  ui.horizontal([&](gui::Ui& row) {
    row.label("Sample Rate");
    if (row.combo("##Sample Rate", selected, rates, kPickerWidth).changed && selected < std::size(kRates))
      d.sample_rate = kRates[selected];
  });
  ui.checkbox(d.demo, "Start from the demo session");
  if (buttons(ui, "Create", f.enter, f.light)) {
    json::Value p = json::Value::object();
    p["name"] = d.name;
    p["sample_rate"] = d.sample_rate;
    p["template"] = d.demo ? "demo" : "blank";
    f.out.result = make("session.new", std::move(p));
  }
}

// Unlike most bodies, this one returns no command: on confirmation it calls bounce::start itself
// and closes the dialog. A job that cannot start, or a bounce already running, is therefore
// reported in the status line and not in this window.
void bounce_body(Bounce& d, BodyFrame& f) {
  gui::Ui& ui = f.ui;
  ui.horizontal([&](gui::Ui& row) {
    row.label("File");
    const gui::Id field = gui::Id::make("bounce_path");
    path_field(row, d.path, field, 420);
    // The button is drawn only when a save chooser is set, because the test before it
    // short-circuits. A chosen path also sets the format from its extension, so "mix.aif" selects
    // AIFF, and an unknown extension leaves the format alone. This comes before the format list is
    // drawn, so the list shows the new format in the same frame.
    if (f.app.seams.save_file && row.button("Browse\u2026").clicked) {
      if (auto chosen = f.app.seams.save_file("file.bounce_mix", d.path)) {
        d.path = *chosen;
        if (auto format = format_of(d.path)) d.format = *format;
      } else {
        offer_typing(f.app, row.ctx(), field);
      }
    }
  });
  ui.horizontal([&](gui::Ui& row) {
    picker(row, "Format", d.format, {{"WAV", "wav"}, {"AIFF", "aiff"}, {"FLAC", "flac"}});
    picker(row, "Bit Depth", d.bit_depth, same(kBitDepths, "{}-bit"));
  });
  ui.checkbox(d.normalize, "Normalize to -0.1 dBFS");
  ui.styled_label("Bounces the edit selection, or the whole session when nothing is selected.",
                  {14, gui::FontFamily::Proportional, {}}, hint_colour(f.light), true);
  // The finished file replaces the target: a file already there is replaced only on a click.
  const std::string target = with_extension(d.path, d.format);
  // With an error code, exists does not throw when the path cannot be examined. It returns false,
  // and the dialog then offers "Bounce" without a question.
  std::error_code ec;
  const bool exists = std::filesystem::exists(target, ec);
  if (exists) replace_question(ui, target, f.light);
  // While the target exists, the Enter flag is withheld, so that a key press cannot confirm the
  // replacement.
  if (buttons(ui, exists ? "Replace" : "Bounce", exists ? false : f.enter, f.light)) {
    json::Value p = json::Value::object();
    p["path"] = target;
    p["format"] = d.format;
    p["bit_depth"] = d.bit_depth;
    p["normalize"] = d.normalize;
    bounce::start(f.app, p);
    f.out.keep_open = false;
  }
}

// Serves several commands that take one path: d.command names the command and d.key the parameter
// that receives the path. The two also decide which chooser is offered: a save chooser for the
// save-as commands, a folder chooser for the key "dir", an open chooser otherwise.
void path_body(Path& d, BodyFrame& f) {
  gui::Ui& ui = f.ui;
  const Seams& seams = f.app.seams;
  const bool save_as = d.command == "session.save_as" || d.command == "session.save_copy";
  ui.horizontal([&](gui::Ui& row) {
    const gui::Id field = gui::Id::make("path_value");
    path_field(row, d.value, field, 420);
    std::optional<std::string> chosen;
    // Tells a click that gave no path from a frame without a click; both leave chosen empty, but
    // only the first may lead to offer_typing. The comma in the branches below puts both
    // assignments under the one condition.
    bool browsed = false;
    if (seams.open_file && !save_as && d.key != "dir" && row.button("Browse\u2026").clicked)
      browsed = true, chosen = seams.open_file(d.command, {});
    if (seams.choose_folder && d.key == "dir" && row.button("Browse\u2026").clicked)
      browsed = true, chosen = seams.choose_folder(d.value);
    if (seams.save_file && save_as && row.button("Browse\u2026").clicked)
      browsed = true, chosen = seams.save_file(d.command, d.value);
    if (chosen) d.value = *chosen;
    else if (browsed) offer_typing(f.app, row.ctx(), field);
  });
  // Worked out again on each frame from the current text, so the question and the button's wording
  // follow the typing. The session file serves only this check and the question; the command gets
  // the path as the user entered it.
  const std::filesystem::path file = io::session_file(d.value);
  const bool replaces = io::replaces(f.app.engine, d.command, file);
  if (replaces) replace_question(ui, file, f.light);
  if (buttons(ui, replaces ? "Replace" : "OK", replaces ? false : f.enter, f.light)) {
    json::Value p = json::Value::object();
    p[d.key] = d.value;
    // Set only when this frame showed the question and its button read "Replace", so the command
    // is told to replace only what the user was asked about.
    if (replaces) p["replace"] = true;
    f.out.result = make(d.command, std::move(p));
  }
}

void session_setup(SessionSetup& d, BodyFrame& f) {
  std::vector<Entry> rates;
  // The label is both the text shown and the value stored, so d.frame_rate has to match a label
  // exactly to appear selected.
  for (const auto& r : timecode::frame_rates()) rates.push_back({std::string(r.label), std::string(r.label)});
  picker(f.ui, "Timecode Rate", d.frame_rate, rates);
  picker(f.ui, "Bit Depth", d.bit_depth, same(kBitDepths));
  if (buttons(f.ui, "OK", f.enter, f.light)) {
    json::Value p = json::Value::object();
    p["frame_rate"] = d.frame_rate;
    p["bit_depth"] = d.bit_depth;
    f.out.result = make("setup.session", std::move(p));
  }
}

void score_setup(score::ScoreSetup& d, BodyFrame& f) {
  f.ui.grid(gui::Id::make("score_setup"), 2, false, [&](gui::Ui& g) {
    g.label("Title");
    g.text_edit(d.title, gui::Id::make("score_title"), 220);
    g.end_row();
    g.label("Composer");
    g.text_edit(d.composer, gui::Id::make("score_composer"), 220);
    g.end_row();
    g.label("Bars per system");
    count_field(g, gui::Id::make("score_bars"), d.bars_per_system, 1, 16);
  });
  f.ui.checkbox(d.show_track_names, "Show track names");
  if (buttons(f.ui, "OK", f.enter, f.light)) {
    json::Value p = json::Value::object();
    p["title"] = d.title;
    p["composer"] = d.composer;
    p["bars_per_system"] = d.bars_per_system;
    p["show_track_names"] = d.show_track_names;
    f.out.result = make("file.score_setup", std::move(p));
  }
}

// Asks before a waiting command runs. Reverting has a single confirm button. For any other
// command, "Don't Save" and "Save" hand on the same command and parameters, and differ only in the
// outcome field they fill: result or save_first.
void save_changes(SaveChanges& d, BodyFrame& f) {
  const std::string& name = f.app.engine.session().name;
  const gui::FontId font{14, gui::FontFamily::Proportional, {}};
  if (d.command == "session.revert") {
    f.ui.styled_label(fmt::format("{} Your changes will be lost.",
                                  fmt::format("Revert \u201c{}\u201d to its last saved version?", name)),
                      font, std::nullopt, true);
    if (buttons(f.ui, "Revert", f.enter, f.light)) f.out.result = Command{d.command, d.params};
    return;
  }
  f.ui.styled_label(fmt::format("Save changes to \u201c{}\u201d before closing?", name), font, std::nullopt, true);
  f.ui.separator();
  f.ui.horizontal([&](gui::Ui& row) {
    // This button takes no Enter flag. Enter goes to "Save" alone, so a key press does not choose
    // to discard the changes.
    if (row.button("Don't Save").clicked) f.out.result = Command{d.command, d.params};
    if (confirm_row(row, "Save", f.enter, f.light)) f.out.save_first = Command{d.command, d.params};
  });
}

// Shared by the track, clip and marker renames, whose commands name their parameters differently.
// For marker 7 and the new name "Verse", body's arguments give "markers.edit" with {"id": 7,
// "rename": "Verse"}; for a track the keys are "track" and "name".
void rename(std::string& name, BodyFrame& f, std::string_view command, std::string_view key, std::uint64_t id,
            std::string_view name_key) {
  name_field(f.ui, name);
  if (buttons(f.ui, "OK", f.enter, f.light)) {
    json::Value p = json::Value::object();
    p[std::string(key)] = id;
    p[std::string(name_key)] = name;
    f.out.result = make(command, std::move(p));
  }
}

json::Value id_list(const auto& ids) {
  // Made as an array from the start, so that an empty list is sent as [] and not as null.
  json::Value list = json::Value::array();
  for (const auto& id : ids) list.push_back(id.value);
  return list;
}

void clear(ClearClips& d, BodyFrame& f) {
  f.ui.styled_label(d.message, {14, gui::FontFamily::Proportional, {}}, std::nullopt, true);
  if (buttons(f.ui, "Remove", f.enter, f.light)) {
    json::Value p = json::Value::object();
    p["clips"] = id_list(d.clips);
    p["sources"] = id_list(d.sources);
    // Sent on every confirmation: the message above the button is the only question this dialog
    // asks.
    p["with_clips"] = true;
    f.out.result = make("clip.clear", std::move(p));
  }
}

void number(Number& d, BodyFrame& f) {
  f.ui.horizontal([&](gui::Ui& row) {
    row.drag_value(d.value, gui::Id::make("number_value"), 0.1, -1e300, 1e300, "%.3f", 120);
    row.label(d.unit);
  });
  if (buttons(f.ui, "OK", f.enter, f.light)) {
    json::Value p = json::Value::object();
    // The key "by_seconds" is not sent under its own name: a value of 1.5 becomes {"by":
    // {"seconds": 1.5}}. Other keys take the number directly.
    if (d.key == "by_seconds") p["by"] = json::Value::object({{"seconds", finite(d.value)}});
    else p[d.key] = finite(d.value);
    f.out.result = make(d.command, std::move(p));
  }
}

void tempo(TempoChange& d, BodyFrame& f) {
  f.ui.horizontal([&](gui::Ui& row) {
    row.drag_value(d.bpm, gui::Id::make("tempo_bpm"), 0.1, 5, 1000, "%.2f", 120);
    // Keeps the stored tempo within the field's limits on every frame, whatever the widget
    // returned: 2000 becomes 1000 before "OK" is looked at.
    d.bpm = std::clamp(d.bpm, 5.0, 1000.0);
    row.label("bpm");
  });
  if (buttons(f.ui, "OK", f.enter, f.light)) {
    json::Value p = json::Value::object();
    p["bpm"] = finite(d.bpm);
    p["at"] = d.at;
    f.out.result = make("event.tempo", std::move(p));
  }
}

// The fields and the command both come from hooks that may be unset, so each is tested before its
// call. One snapshot is taken for the frame and given to both, so the command is built from the
// same session state that the fields were drawn from.
void spot_body(spot::Spot& d, BodyFrame& f) {
  const auto session = f.app.engine.snapshot();
  if (spot_hooks().fields) spot_hooks().fields(f.ui, *session, d);
  if (buttons(f.ui, "OK", f.enter, f.light)) {
    // Set before the command is asked for, so "OK" closes the dialog even when there is no command
    // hook or it yields nothing.
    f.out.keep_open = false;
    if (spot_hooks().command)
      if (auto c = spot_hooks().command(d, *session)) f.out.result = make(c->first, c->second.value());
  }
}

void fades(Fades& d, BodyFrame& f) {
  for (std::string_view label : {"Linear", "Equal Power", "S-Curve", "Exponential", "Logarithmic"}) {
    // The stored shape is the label in lower case, so "S-Curve" gives "s-curve" and "Equal Power"
    // gives "equal power" with its space. Rewording a label therefore also changes the value sent
    // in "edit.fades_create".
    const std::string value = ascii::lower(label);
    if (f.ui.radio(d.shape == value, label).clicked) d.shape = value;
  }
  if (buttons(f.ui, "OK", f.enter, f.light)) {
    json::Value p = json::Value::object();
    p["shape"] = d.shape;
    f.out.result = make("edit.fades_create", std::move(p));
  }
}

void strip_silence(StripSilence& d, BodyFrame& f) {
  // A row of the slider table. The pointer to member lets one loop edit four different fields,
  // each with its own limits.
  struct Slider {
    std::string_view text;
    double StripSilence::* field;
    float lo, hi;
  };
  static constexpr Slider kSliders[] = {{"Threshold dB", &StripSilence::threshold_db, -96, 0},
                                        {"Min strip duration ms", &StripSilence::min_length_ms, 0, 2000},
                                        {"Clip start pad ms", &StripSilence::pad_before_ms, 0, 500},
                                        {"Clip end pad ms", &StripSilence::pad_after_ms, 0, 2000}};
  for (const Slider& s : kSliders) {
    float v = static_cast<float>(d.*s.field);
    f.ui.slider(v, s.lo, s.hi, s.text);
    // The slider works in float while the fields are double, so each field is written back through
    // a float on every frame, touched or not. A value that arrives outside the limits is pulled in
    // at the first drawing: a start pad of 800 ms becomes 500.
    d.*s.field = std::clamp<double>(v, s.lo, s.hi);
  }
  if (buttons(f.ui, "Strip", f.enter, f.light)) {
    json::Value p = json::Value::object();
    p["threshold_db"] = finite(d.threshold_db);
    p["min_length_ms"] = finite(d.min_length_ms);
    p["pad_before_ms"] = finite(d.pad_before_ms);
    p["pad_after_ms"] = finite(d.pad_after_ms);
    f.out.result = make("edit.strip_silence", std::move(p));
  }
}

void group(Group& d, BodyFrame& f) {
  f.ui.horizontal([&](gui::Ui& row) {
    row.label("Name");
    row.text_edit(d.name, gui::Id::make("group_name"), 220);
  });
  f.ui.horizontal([&](gui::Ui& row) {
    row.checkbox(d.edit, "Edit group");
    row.checkbox(d.mix, "Mix group");
  });
  f.ui.label("Tracks");
  f.ui.scroll_area(gui::Id::make("group_members"), 180, [&](gui::Ui& list) {
    for (std::size_t i = 0; i < d.members.size(); ++i) {
      GroupMember& m = d.members[i];
      // The index after "##" gives each box its own id, since two tracks may have the same name
      // and their boxes would otherwise share one.
      list.checkbox(m.ticked, fmt::format("{}##{}", m.track_name, i));
    }
  });
  if (buttons(f.ui, "OK", f.enter, f.light)) {
    json::Value tracks = json::Value::array();
    // Track ids go out in the order of the member list. With no box ticked, the command still
    // carries "tracks", as an empty array.
    for (const GroupMember& m : d.members)
      if (m.ticked) tracks.push_back(m.track.value);
    json::Value p = json::Value::object();
    p["name"] = d.name;
    p["edit"] = d.edit;
    p["mix"] = d.mix;
    p["tracks"] = std::move(tracks);
    f.out.result = make("track.group", std::move(p));
  }
}

}  // namespace

// Drops the old extension together with its dot, if there is one, and adds that of the format.
// "mix.wav" with "aiff" loses four characters and becomes "mix.aif"; "take" with "flac" becomes
// "take.flac".
std::string with_extension(std::string_view path, std::string_view format) {
  const std::string_view ext = format == "aiff" ? std::string_view("aif") : format;
  const std::string_view old = io::extension(path);
  std::string out(path.substr(0, path.size() - (old.empty() ? 0 : old.size() + 1)));
  return out + "." + std::string(ext);
}

// The reverse mapping, in any letter case: "MIX.AIFF" and "mix.aif" both give "aiff". The views
// returned point to string literals, so they outlive the path.
std::optional<std::string_view> format_of(std::string_view path) {
  const std::string ext = ascii::lower(io::extension(path));
  if (ext == "wav") return "wav";
  if (ext == "aif" || ext == "aiff") return "aiff";
  if (ext == "flac") return "flac";
  return std::nullopt;
}

// The one shared set of hooks, returned by reference so that other code can fill it in. It is
// built on the first call, so it can be used from another file's static initialisation too.
SpotHooks& spot_hooks() {
  static SpotHooks h;
  return h;
}

float min_width(const Dialog& dialog) {
  // The cases are positions in the Dialog variant. Inserting or reordering its alternatives shifts
  // them without a compile error, and the widths would then go to the wrong dialogs, so the
  // numbers must be changed along with it.
  switch (dialog.index()) {
    case 6: return 340;    // clear: its message wraps
    case 16: return 360;   // the save prompt
    case 2:                // bounce and path: their replace question wraps
    case 7: return 360;
    default: return 0;
  }
}

// Called for each frame the dialog is open: one call both draws the widgets and takes their input.
// Edits last between frames because the bodies work on references to the fields in the dialog
// itself, and the outcome is filled only in the frame where a button is confirmed.
void body(Dialog& dialog, BodyFrame& f) {
  std::visit(
      [&](auto& d) {
        using T = std::decay_t<decltype(d)>;
        // The type is picked at compile time, and the chain has no final else. A new dialog type
        // without a branch here still compiles, but draws nothing.
        if constexpr (std::is_same_v<T, NewTracks>) new_tracks(d, f);
        else if constexpr (std::is_same_v<T, NewSession>) new_session(d, f);
        else if constexpr (std::is_same_v<T, Bounce>) bounce_body(d, f);
        else if constexpr (std::is_same_v<T, RenameTrack>) rename(d.name, f, "track.rename", "track", d.track.value, "name");
        else if constexpr (std::is_same_v<T, RenameClip>) rename(d.name, f, "clip.rename", "clip", d.clip.value, "name");
        else if constexpr (std::is_same_v<T, RenameMarker>) rename(d.name, f, "markers.edit", "id", d.marker.value, "rename");
        else if constexpr (std::is_same_v<T, ClearClips>) clear(d, f);
        else if constexpr (std::is_same_v<T, Path>) path_body(d, f);
        else if constexpr (std::is_same_v<T, Number>) number(d, f);
        else if constexpr (std::is_same_v<T, TempoChange>) tempo(d, f);
        else if constexpr (std::is_same_v<T, spot::Spot>) spot_body(d, f);
        else if constexpr (std::is_same_v<T, Fades>) fades(d, f);
        else if constexpr (std::is_same_v<T, StripSilence>) strip_silence(d, f);
        else if constexpr (std::is_same_v<T, Group>) group(d, f);
        else if constexpr (std::is_same_v<T, SessionSetup>) session_setup(d, f);
        else if constexpr (std::is_same_v<T, score::ScoreSetup>) score_setup(d, f);
        else if constexpr (std::is_same_v<T, SaveChanges>) save_changes(d, f);
      },
      dialog);
}

}  // namespace zadoziv::dialogs
