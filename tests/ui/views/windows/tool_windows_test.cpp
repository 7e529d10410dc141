// The tool windows: their rules as tables (audio device choices and the "ui.audio_device"
// command, the main output format, the health report's lines, usage figures, the
// browser's listing against python3, metadata rows, shortcut rows, the Clip Effects
// target) and headless frames of the windows (flags and close buttons, Apply and Revert,
// the automation switches surviving a saved file, swatches, configurations, a slider
// drag as one undo step, the browser's double-clicks).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "gui/app.hpp"
#include "gui_support.hpp"
#include "playback/fake.hpp"
#include "support/support.hpp"
#include "ui/app.hpp"
#include "ui/ui_commands.hpp"
#include "ui/ui_state.hpp"
#include "engine/edit_job.hpp"
#include "ui/views/dialogs/dialogs.hpp"
#include "ui/views/menus/model.hpp"
#include "ui/views/windows/tool_rules.hpp"
#include "ui/views/windows/tool_windows.hpp"

#include "../fake_output.hpp"

namespace zadoziv::test {
namespace {

namespace fs = std::filesystem;
using devices::AudioConfig;
using devices::AudioSystem;
using devices::DeviceInfo;
using json::Value;
using namespace windows;

// Returns whatever JSON the text holds, not just objects: one case below passes "[1, 2]" through
// it. Malformed text throws from the parser, so a typing slip in a literal ends the test instead
// of giving an empty value.
Value obj(std::string_view text = "{}") { return Value::parse(text); }

// An application on the real command table and the fake device system, drawn headless
// through the tool windows.
struct Rig {
  // Must stay the first member: `system` and `speakers` are initialised from it, and members are
  // initialised in the order they are declared.
  FakeOutput output;
  std::shared_ptr<devices::FakeSystem> system = output.system;
  std::shared_ptr<devices::FakeDevice> speakers = output.speakers;
  // Declared before `h` because the drawing callback held by `h` dereferences it. Members are
  // destroyed in reverse order, so `h` goes first and the application outlives the callback.
  std::unique_ptr<SoundApp> app;
  std::unique_ptr<gui::Headless> h;
  // The last frame's output. widget() hands out pointers into it, so such a pointer is dead as
  // soon as another frame is stored here.
  gui::FrameOutput out;
  bool progress = false;  // the progress windows of long work drawn over the tool windows

  // Wires the UI command runner and the audio device hook before the application is made, then
  // gives the headless driver a callback that draws the windows. The callback captures `this`, so
  // a Rig has to stay where it was constructed: moving one would leave the callback pointing at
  // the old object.
  explicit Rig(session::Session s = session::Session::make("Song", 48000)) {
    Seams seams;
    seams.run_ui_command = menus::run_ui_command;
    menus::hooks().audio_device = audio_device_command;
    app = output.app_for(std::move(s), std::move(seams));
    h = std::make_unique<gui::Headless>(gui::test::make_app([this](gui::Context& c) {
                                          c.central_panel([](gui::Ui&) {});
                                          windows::show(*app, c);
                                          // Read on each frame, so a test may set `progress` after
                                          // construction, before or between steps.
                                          if (!progress) return;
                                          bounce::show(*app, c, false);
                                          bounce::show_import(*app, c, false);
                                          bounce::show_edit(*app, c, false);
                                        }),
                                        gui::Vec2{1600, 1000});
  }
  SoundApp& a() { return *app; }
  // Runs one frame with the given events and keeps its output in `out`. The reference returned is
  // to that member, so the next call changes what it shows.
  const gui::FrameOutput& step(std::vector<gui::Event> events = {}) { return out = h->step(std::move(events)); }
  // The areas whose labels and small buttons are known by the area's id with the text.
  static std::vector<gui::Id> areas() {
    std::vector<gui::Id> v;
    // A window's area id is made from its title, so windows added to `kWindowRows` are covered
    // without touching this function. The fixed names in the next loop are inner grids and scroll
    // areas, and a new one has to be added there by hand.
    for (const auto& row : kWindowRows) v.push_back(gui::Id::make(row.title));
    for (auto a : {"pe", "pe-state", "meta", "busses", "health_issues", "sc", "cfx_scroll", "workspace_rows"})
      v.push_back(gui::Id::make(a));
    return v;
  }
  // Whether `id` is the id of `label` in one of the areas, in any row of a table (each row
  // of a table takes the id of the one before it with "row"), under the row key `key`
  // when given.
  static bool in_area(gui::Id id, std::string_view label, std::optional<std::uint64_t> key = {}) {
    for (const auto& a : areas()) {
      // The first pass tests the area itself, and each later pass goes one "row" deeper, as a
      // table nests its row ids. With 64 passes the deepest id tried is 63 rows down; a label
      // further down a table is reported as absent.
      gui::Id row = a;
      for (int i = 0; i < 64; ++i, row = row.with("row"))
        if (id == (key ? row.with_value(*key) : row).with(label)) return true;
    }
    return false;
  }
  // Finds a widget of the last frame, or null. Without a key it first looks for an accessibility
  // node with exactly this label and returns the response with the same id; failing that, it
  // rebuilds the id from the known areas. With a key the node search is skipped, because rows can
  // carry the same label and only the keyed id tells them apart.
  const gui::Response* widget(std::string_view label, std::optional<std::uint64_t> key = {}) const {
    if (!key)
      for (const auto& n : out.nodes)
        if (n.label == label)
          for (const auto& [r, kind] : out.widgets)
            if (r.id == n.id) return &r;
    for (const auto& [r, kind] : out.widgets)
      if (in_area(r.id, label, key)) return &r;
    return nullptr;
  }
  // Whether a label, a widget or a painted text of the last frame reads `text`. A label is
  // known by its id: its area's (a window's, a grid's or a scroll area's) with the text.
  bool shows(std::string_view text) const {
    for (const auto& s : out.shapes)
      if (s.text == text) return true;
    for (const auto& n : out.nodes)
      if (n.label == text) return true;
    // Only responses of kind "label" count here, so a button or other control is found through its
    // painted text or its accessibility node instead.
    for (const auto& [r, kind] : out.widgets)
      if (kind == "label" && in_area(r.id, text)) return true;
    return false;
  }
  // The assertion leaves only this helper: when the widget is missing the failure is recorded,
  // nothing is clicked, and the calling test runs on. The centre is passed by value because the
  // first step inside click_at() replaces the frame that `r` points into.
  void click(std::string_view label, gui::Modifiers m = {}, std::optional<std::uint64_t> key = {}) {
    const auto* r = widget(label, key);
    ASSERT_TRUE(r) << label;
    click_at(r->rect.center(), m);
  }
  // Takes three frames: one for the pointer's arrival, one for the press and one for the release.
  // Callers see in `out` the frame of the release; a change made by the click may need one more
  // step() before it is drawn.
  void click_at(gui::Vec2 c, gui::Modifiers m = {}) {
    step({gui::test::move(c.x, c.y)});
    step({gui::test::press(c.x, c.y, gui::PointerButton::Primary, m)});
    step({gui::test::release(c.x, c.y, gui::PointerButton::Primary, m)});
  }
  void double_click(std::string_view label, std::optional<std::uint64_t> key = {}) {
    const auto* r = widget(label, key);
    ASSERT_TRUE(r) << label;
    // Copied before the first step, since `r` points into the frame that the step replaces. The
    // pointer then moves once and stays put, so both press and release pairs land on the same spot
    // and count as one double click.
    const gui::Vec2 c = r->rect.center();
    step({gui::test::move(c.x, c.y)});
    for (int i = 0; i < 2; ++i) {
      step({gui::test::press(c.x, c.y)});
      step({gui::test::release(c.x, c.y)});
    }
  }
  // The close button of the window titled `title`.
  void close(std::string_view title) {
    const auto r = h->ctx().close_button_rect(title);
    ASSERT_TRUE(r) << title;
    click_at(r->center());
  }
};

// ---------------------------------------------------------------------------
// Audio device.

TEST(AudioDevice, CommandReadsChangesAndRefuses) {
  struct Case {
    std::string params;
    std::optional<std::string> error;
    std::string config;  // after
  };
  // Configurations are compared as parsed JSON, so the order of the keys in these strings does not
  // matter.
  const std::string none = R"({"buffer_size":null,"input":null,"output":null,"sample_rate":null,"system":null})";
  const std::string rate_error = "`sample_rate` must be a number in 8000..=768000 or null";
  const std::string buffer_error = "`buffer_size` must be a number in 16..=8192 or null";
  // One Rig serves all the cases, so each `config` is the state left by the cases up to that
  // point, and reordering them changes the expected values.
  Rig rig;
  // A rate must be an integer in the JSON: 48000.0 is refused like "48000". A refusal is all or
  // nothing: 8193 samples with "system": "Fake" leaves the system null too. An explicit null
  // clears a field, while an absent one is kept. In the last case the system is the number 3, and
  // the "Fake" stored by the case before it becomes null.
  const Case cases[] = {
      {"{}", {}, none},
      {"[1, 2]", {}, none},
      {R"({"list": true})", {}, none},
      {R"({"sample_rate": 48000.0})", rate_error, none},
      {R"({"sample_rate": 4000})", rate_error, none},
      {R"({"sample_rate": -48000})", rate_error, none},
      {R"({"sample_rate": "48000"})", rate_error, none},
      {R"({"buffer_size": 8193, "system": "Fake"})", buffer_error, none},
      {R"({"buffer_size": 256, "sample_rate": 768000})", {},
       R"({"buffer_size":256,"input":null,"output":null,"sample_rate":768000,"system":null})"},
      {R"({"buffer_size": null, "sample_rate": null})", {}, none},
      {R"({"system": "Fake", "output": "Speakers"})", {},
       R"({"buffer_size":null,"input":null,"output":"Speakers","sample_rate":null,"system":"Fake"})"},
      {R"({"system": 3, "output": null})", {}, none},
  };
  for (const Case& c : cases) {
    auto r = rig.a().run("ui.audio_device", obj(c.params));
    if (c.error) {
      ASSERT_FALSE(r) << c.params;
      EXPECT_EQ(r.error(), *c.error) << c.params;
    } else {
      ASSERT_TRUE(r) << c.params << " " << r.error();
      EXPECT_EQ((*r)["config"], obj(c.config)) << c.params;
      // The list of systems is expected exactly when the parameters' text contains "list";
      // otherwise the reply must leave the key out.
      EXPECT_EQ(r->contains("systems"), c.params.find("list") != std::string::npos) << c.params;
    }
    // Checked after refusals as well, so a command that stored part of its input before failing
    // would be caught here.
    EXPECT_EQ(devices::to_value(rig.a().state.audio), obj(c.config)) << c.params;
  }
  auto listed = rig.a().run("ui.audio_device", obj(R"({"list": true})"));
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["systems"], devices::to_value(devices::audio_systems(rig.a().systems)));
  EXPECT_EQ((*listed)["systems"][0]["name"], "Fake");
  const Value& device = (*listed)["device"];
  EXPECT_EQ(device["name"], "Speakers");
  EXPECT_EQ(device["silent"], false);
  EXPECT_EQ(device["channels"], 2);
  // While recording the change is refused and nothing changes.
  rig.a().engine.transport().recording = true;
  auto refused = rig.a().run("ui.audio_device", obj(R"({"buffer_size": 128})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "stop recording before changing the audio device");
  // Still `none`, because the last case of the table cleared the system and the output and the
  // listing changed nothing.
  EXPECT_EQ(devices::to_value(rig.a().state.audio), obj(none));
}

TEST(AudioDevice, Choices) {
  auto dev = [](std::string name, bool dflt, std::optional<std::uint32_t> lo = {}, std::optional<std::uint32_t> hi = {}) {
    return DeviceInfo{std::move(name), dflt, 2, {44100, 48000}, lo, hi};
  };
  // JACK is the default system but flags none of its outputs as default, while ALSA is the
  // opposite: not the default system, but with hw1 as its default output. This separates choosing
  // a system from choosing a device in the checks below.
  const std::vector<AudioSystem> list = {{"ALSA", false, {dev("hw0", false), dev("hw1", true, 64, 1024)}, {}},
                                         {"JACK", true, {dev("system", false)}, {dev("capture", true)}}};
  struct SystemCase {
    std::optional<std::string> name;
    std::optional<std::string> chosen;
  };
  // System names match without regard to case: "alsa" finds "ALSA". No name, or one that is not in
  // the list such as "Pulse", gives the default system.
  for (const SystemCase& c : {SystemCase{"alsa", "ALSA"}, SystemCase{"Jack", "JACK"}, SystemCase{{}, "JACK"},
                              SystemCase{"Pulse", "JACK"}}) {
    const auto* s = chosen_system(list, c.name);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, c.chosen) << c.name.value_or("(none)");
  }
  const std::vector<AudioSystem> no_default = {{"A", false, {}, {}}, {"B", false, {}, {}}};
  // With no system marked default the first one is taken; only an empty list gives null.
  EXPECT_EQ(chosen_system(no_default, "x")->name, "A");
  EXPECT_EQ(chosen_system({}, "x"), nullptr);

  // The reference device and its buffer sizes: 64 to 1024 gives five, no bounds nine.
  const AudioSystem& alsa = list[0];
  EXPECT_EQ(reference_device(&alsa, "hw0")->name, "hw0");
  EXPECT_EQ(reference_device(&alsa, "HW0")->name, "hw1");  // names match exactly
  EXPECT_EQ(reference_device(&alsa, {})->name, "hw1");
  EXPECT_EQ(reference_device(&list[1], {}), nullptr);
  // The sizes double from the lower bound to the upper, both included. A device without bounds, or
  // no device at all, gets the full set of nine.
  EXPECT_EQ(buffer_choices(reference_device(&alsa, {})), (std::vector<std::uint32_t>{64, 128, 256, 512, 1024}));
  EXPECT_EQ(buffer_choices(reference_device(&alsa, "hw0")).size(), 9u);
  EXPECT_EQ(buffer_choices(nullptr).size(), 9u);

  // Texts, and the empty list's "none".
  EXPECT_EQ(system_closed_text(list, {}), "Default (JACK)");
  EXPECT_EQ(system_closed_text({}, {}), "Default (none)");
  // A name that is configured but not in the list is shown as it stands, so the user still sees
  // what was chosen when the system or device has gone.
  EXPECT_EQ(system_closed_text(list, "Gone"), "Gone");
  EXPECT_EQ(device_closed_text(alsa.outputs, {}), "Default (hw1)");
  EXPECT_EQ(device_closed_text({}, {}), "Default (none)");
  EXPECT_EQ(device_closed_text(alsa.outputs, "unplugged"), "unplugged");
  EXPECT_EQ(device_entry(alsa.outputs[0]), "hw0 (2 ch)");
  EXPECT_EQ(number_text({}, "Hz"), "Device default");
  EXPECT_EQ(number_text(48000, "Hz"), "48000 Hz");

  // A new system clears both devices; the same one keeps them.
  const AudioConfig draft{"ALSA", "hw0", "in", 48000, 256};
  // The sample rate and the buffer size survive a change of system; only the two device names
  // belong to the old one. Going back to the default system counts as a change too.
  EXPECT_EQ(choose_system(draft, "JACK"), (AudioConfig{"JACK", {}, {}, 48000, 256}));
  EXPECT_EQ(choose_system(draft, {}), (AudioConfig{{}, {}, {}, 48000, 256}));
  EXPECT_EQ(choose_system(draft, "ALSA"), draft);

  // What is open now.
  const OutputStatus dev_out{"Speakers", 44100, 2, {}, false};
  EXPECT_EQ(output_text({}), "none");
  // The last field marks the silent clock. It overrides the rest, so neither the name nor the
  // figures appear in the text.
  EXPECT_EQ(output_text(OutputStatus{"x", 48000, 2, 256, true}), "no device (silent clock)");
  EXPECT_EQ(output_text(dev_out), "Speakers · 44100 Hz · 2 ch · default buffer");
  EXPECT_EQ(output_text(OutputStatus{"S", 48000, 8, 128, false}), "S · 48000 Hz · 8 ch · 128 samples");
  EXPECT_EQ(input_text({}), "opened on first record or monitor");
  EXPECT_EQ(input_text(InputStatus{"Mic", 48000, 1}), "Mic · 48000 Hz · 1 ch");
  // The note needs a real device at another rate: 48000 against 44100 has it, 44100 against 44100
  // does not. The silent clock at 44100 and no output at all leave it out even though the session
  // runs at 48000.
  EXPECT_EQ(session_rate_text(48000, dev_out), "48000 Hz (resampled to the device rate)");
  EXPECT_EQ(session_rate_text(44100, dev_out), "44100 Hz");
  EXPECT_EQ(session_rate_text(48000, OutputStatus{"x", 44100, 2, {}, true}), "48000 Hz");
  EXPECT_EQ(session_rate_text(48000, {}), "48000 Hz");
}

TEST(AudioDevice, WindowApplyRevertAndRefusal) {
  Rig rig;
  ASSERT_TRUE(rig.a().run("window.playback_engine", obj()));
  rig.step();
  rig.step();
  ASSERT_TRUE(rig.widget("Apply"));
  EXPECT_FALSE(rig.widget("Apply")->enabled);
  EXPECT_FALSE(rig.widget("Revert"));
  EXPECT_TRUE(rig.shows("Speakers · 48000 Hz · 2 ch · default buffer"));
  // A changed draft enables Apply and shows Revert; Revert puts it back.
  auto& ctx = rig.h->ctx();
  // Writes the draft straight into the context's data under the id the window reads, in place of
  // choosing from its lists. The last field is the buffer size; the others stay at the device's
  // default.
  ctx.insert_data(gui::Id::make("audio_draft"), AudioConfig{{}, {}, {}, {}, 256});
  rig.step();
  ASSERT_TRUE(rig.widget("Revert"));
  EXPECT_TRUE(rig.widget("Apply")->enabled);
  rig.click("Revert");
  rig.step();
  EXPECT_FALSE(rig.widget("Revert"));
  // Apply while recording: the refusal goes to the status line and the draft stays.
  ctx.insert_data(gui::Id::make("audio_draft"), AudioConfig{{}, {}, {}, {}, 256});
  rig.step();
  // Sets the transport's flag directly, which is enough for the command to refuse; no recording is
  // started.
  rig.a().engine.transport().recording = true;
  rig.click("Apply");
  EXPECT_EQ(rig.a().state.status, "stop recording before changing the audio device");
  EXPECT_EQ(rig.a().state.audio, AudioConfig{});
  // Revert is still there because the draft still differs from the stored configuration, so the
  // user can stop recording and press Apply again.
  ASSERT_TRUE(rig.widget("Revert"));
  // Apply for real: the configuration is stored and the player reopened with it.
  rig.a().engine.transport().recording = false;
  rig.click("Apply");
  rig.step();
  EXPECT_EQ(rig.a().state.audio.buffer_size, 256u);
  EXPECT_FALSE(rig.widget("Revert"));
  EXPECT_FALSE(rig.widget("Apply")->enabled);
  ASSERT_TRUE(rig.a().player);
  // The latest stream built on the fake speakers asked for 256 samples, which shows that Apply
  // reached the device and did not only change the stored configuration.
  EXPECT_EQ(rig.speakers->builds.back().fixed_buffer, 256u);
  // The close button clears the flag and drops the draft.
  rig.close("Playback Engine");
  EXPECT_FALSE(rig.a().state.show_playback_engine);
  EXPECT_EQ((*rig.a().run("window.playback_engine", obj(R"({"value": false})")))["value"], false);
  EXPECT_EQ(ctx.data<AudioConfig>(gui::Id::make("audio_draft")), nullptr);
}

// ---------------------------------------------------------------------------
// I/O Setup.

TEST(IoSetup, MainFormatEntriesAndPaths) {
  using F = mixer::ChannelFormat;
  using K = F::Kind;
  struct Case {
    std::vector<mixer::OutputPath> outputs;
    std::string label;
    std::uint32_t channels;
  };
  // The first output path alone decides: 5.1 wins although a stereo path follows it. No path, a
  // mono path and fifth-order ambisonics, none of which has an entry in the list checked below,
  // fall back to Stereo. Second-order ambisonics has (2 + 1)² = 9 channels.
  for (const Case& c : {Case{{}, "Stereo", 2}, Case{{{"Out", 0, K::Mono}}, "Stereo", 2},
                        Case{{{"Out", 0, K::Surround51}, {"B", 6, K::Stereo}}, "5.1", 6},
                        Case{{{"Out", 0, F::ambisonics(2)}}, "2nd Order Ambisonics", 9},
                        Case{{{"Out", 0, F::ambisonics(5)}}, "Stereo", 2}}) {
    auto s = session::Session::make("S", 48000);
    s.outputs = c.outputs;
    EXPECT_EQ(main_format(s).label(), c.label);
    EXPECT_EQ(main_format(s).channel_count(), c.channels);
  }
  std::vector<std::string> labels;
  for (const auto& f : main_format_entries()) labels.push_back(f.label());
  // The whole list is compared, so a format that is added, dropped or moved shows up here.
  EXPECT_EQ(labels, (std::vector<std::string>{"Stereo", "LCR", "Quad", "LCRS", "5.0", "5.1", "6.0", "6.1", "7.0 SDDS",
                                              "7.1 SDDS", "7.0", "7.1", "7.0.2", "7.1.2", "1st Order Ambisonics",
                                              "2nd Order Ambisonics", "3rd Order Ambisonics", "5.0.2", "5.1.2", "5.0.4",
                                              "5.1.4", "7.0.4", "7.1.4", "7.0.6", "7.1.6", "9.0.4", "9.1.4", "9.0.6",
                                              "9.1.6"}));
  // The path's channel counts from 0 and the text from 1, so a path at 2 reads "from channel 3".
  EXPECT_EQ(output_path_line({"Out 1-2", 0, K::Stereo}), "Out 1-2 — Stereo from channel 1");
  EXPECT_EQ(output_path_line({"Surround", 2, K::Surround51}), "Surround — 5.1 from channel 3");
}

// "New Bus" with Bus 1 and Bus 3: "Bus 3" would be answered by the existing bus and add
// nothing, so the button names the bus as the routing menu does, past the names in use.
TEST(IoSetup, NewBusAddsOneEvenWhenTheCountNameIsTaken) {
  auto s = session::Session::make("S", 48000);
  (void)s.add_bus("Bus 1", mixer::ChannelFormat::Kind::Stereo);
  (void)s.add_bus("Bus 3", mixer::ChannelFormat::Kind::Stereo);
  Rig rig(s);
  // The count's name adds nothing: the command answers the bus that has it.
  ASSERT_TRUE(rig.a().run("mix.new_bus", obj(R"({"name": "bus 3"})")));
  // The bus was asked for as "bus 3" and is stored as "Bus 3": names match without regard to case,
  // so the count stays at two.
  EXPECT_EQ(rig.a().engine.session().busses.size(), 2u);
  rig.a().state.show_io_setup = true;
  rig.step();
  rig.step();
  EXPECT_TRUE(rig.shows("Out 1-2 — Stereo from channel 1"));
  EXPECT_TRUE(rig.shows("2 ch"));
  rig.click("New Bus");
  const auto& busses = rig.a().engine.session().busses;
  ASSERT_EQ(busses.size(), 3u);
  // Two busses make the count's name "Bus 3", which is taken, so the next free number is used.
  EXPECT_EQ(busses.back().name, "Bus 4");
  // Each row has a Delete button, so the label alone is ambiguous. The key rebuilds the row's id
  // from "bus_name" and the bus's name, and Bus 1 is the one removed.
  rig.click("Delete", {}, gui::Id::make("bus_name").with("Bus 1").value());
  EXPECT_EQ(rig.a().engine.session().busses.size(), 2u);
  EXPECT_EQ(rig.a().engine.session().busses.front().name, "Bus 3");
}

TEST(IoSetup, RenamesOnLeavingTheField) {
  auto s = session::Session::make("S", 48000);
  (void)s.add_bus("Verb", mixer::ChannelFormat::Kind::Stereo);
  (void)s.add_bus("Delay", mixer::ChannelFormat::Kind::Stereo);
  Rig rig(s);
  rig.a().state.show_io_setup = true;
  rig.step();
  rig.step();
  // The first text field of the frame is the first bus's name. It is looked up again for each case
  // because the frames in between replace `rig.out`. With no field on screen it returns an empty
  // rectangle and the click that follows hits nothing useful.
  auto field = [&] {
    for (const auto& [r, kind] : rig.out.widgets)
      if (kind == "text_edit") return r.rect;
    return gui::Rect{};
  };
  // Typing into the first field and pressing Enter renames the bus.
  struct Case {
    std::vector<gui::Event> typed;
    std::string name;    // of the first bus afterwards
    std::string status;  // the status line afterwards
  };
  std::vector<gui::Event> erase;
  // Twelve presses, each with its release, are more than the longest text left in the field by an
  // earlier case, so the field is emptied. A longer name in the table would need more of them.
  for (int i = 0; i < 12; ++i) {
    erase.push_back(gui::test::key(gui::Key::Backspace));
    erase.push_back(gui::test::key(gui::Key::Backspace, false));
  }
  auto typed = [&](std::string text) {
    std::vector<gui::Event> v = erase;
    v.push_back(gui::test::text(std::move(text)));
    return v;
  };
  // A refused rename keeps the draft in the field; the bus keeps its name.
  const Case cases[] = {
      {{gui::test::text("2")}, "Verb2", ""},
      {erase, "Verb2", "`new_name` required"},
      {typed("   "), "Verb2", "`new_name` required"},
      {typed("delay"), "Verb2", "a bus named `delay` exists"},
      {typed("VERB2"), "Verb2", "a bus named `VERB2` exists"},
      {typed("  Room "), "Room", ""},
  };
  // The cases share one Rig and build on each other: the first bus goes from "Verb" to "Verb2" and
  // ends as "Room". Names are trimmed, so three spaces count as empty and "  Room " becomes
  // "Room". A clash ignores case, and the bus's own name in capitals clashes as well.
  for (const Case& c : cases) {
    rig.a().state.status.clear();
    rig.click_at(field().center());
    // The click on the middle of the field can leave the cursor anywhere in the text. End puts it
    // last, so that "2" is appended to "Verb" and the backspaces reach the whole name.
    rig.step({gui::test::key(gui::Key::End), gui::test::key(gui::Key::End, false)});
    auto events = c.typed;
    rig.step(std::move(events));
    // settle() goes round step(), so its frame is stored in `rig.out` by hand; otherwise field()
    // and the widget lookups would read an older frame.
    rig.out = rig.h->settle(40);
    rig.step({gui::test::key(gui::Key::Enter), gui::test::key(gui::Key::Enter, false)});
    rig.out = rig.h->settle(10);
    EXPECT_EQ(rig.a().engine.session().busses.front().name, c.name);
    // A refusal reaches the status line with the command's name in front, while a rename that
    // worked leaves it empty. The status is cleared at the start of each case, so an old message
    // cannot pass for a new one.
    EXPECT_EQ(rig.a().state.status, c.status.empty() ? "" : "bad parameters for `setup.io`: " + c.status);
  }
}

// ---------------------------------------------------------------------------
// Session Audio Health.

TEST(AudioHealth, ReportLines) {
  // An empty report is readable but not good news: missing counts are printed as "null", a missing
  // end time as unknown, and a missing "healthy" counts as false.
  const HealthView empty = health_view(obj());
  EXPECT_EQ(empty.summary, "null audio clips checked · null issues");
  EXPECT_EQ(empty.end_line, "Active audio end time is unknown (invalid session sample rate)");
  EXPECT_FALSE(empty.healthy);
  EXPECT_TRUE(empty.issues.empty());
  const HealthView report = health_view(obj(R"({"audio_clips": 3, "issue_count": 2, "active_audio_end_seconds": 12,
    "healthy": false, "issues": [
      {"track": "Gtr", "playlist": "Gtr.1", "clip": "A", "active": false, "message": "missing", "path": "/x/a.wav"},
      {"track": "Vox", "playlist": 7, "clip": "B", "active": true, "message": "past the end"}]})"));
  EXPECT_EQ(report.summary, "3 audio clips checked · 2 issues");
  EXPECT_EQ(report.end_line, "Active audio ends at 12.00 seconds");
  // An issue on an inactive playlist gets the "(alternate playlist)" suffix. A playlist that is
  // not a string, here 7, becomes empty text, which leaves the two spaces between the slashes. A
  // missing path stays absent and does not become an empty one.
  EXPECT_EQ(report.issues, (std::vector<HealthIssue>{{"Gtr / Gtr.1 / A (alternate playlist)", "missing", "/x/a.wav"},
                                                     {"Vox /  / B", "past the end", std::nullopt}}));
  // 1.005 has no exact binary form and is stored slightly below its written value, so two decimals
  // give 1.00 and not 1.01.
  EXPECT_EQ(health_view(obj(R"({"active_audio_end_seconds": 1.005})")).end_line, "Active audio ends at 1.00 seconds");
  // A report that is a plain string is taken as the reason the check failed.
  EXPECT_EQ(health_view(Value("the check failed")).error, "the check failed");
}

TEST(AudioHealth, ComputedOnOpeningKeptAndEmptiedOnClosing) {
  Rig rig;
  rig.a().state.show_audio_health = true;
  // Drawing the window with its flag set is what computes the report; no command is run for it.
  rig.step();
  ASSERT_TRUE(rig.a().health_report);
  EXPECT_EQ((*rig.a().health_report)["audio_clips"], 0);
  rig.step();
  EXPECT_TRUE(rig.shows("0 audio clips checked · 0 issues"));
  EXPECT_TRUE(rig.shows("All audio clips have loaded media within source bounds."));
  // Kept while open, replaced by a new object when refreshed.
  const auto kept = rig.a().health_report;
  rig.step();
  // This compares which report object is held, not its contents. The session does not change in
  // this test, so a recomputed report would read the same and only its identity shows whether the
  // frame made a new one.
  EXPECT_EQ(rig.a().health_report, kept);
  rig.click("Refresh Report");
  EXPECT_NE(rig.a().health_report, kept);
  rig.close("Session Audio Health");
  EXPECT_FALSE(rig.a().state.show_audio_health);
  EXPECT_FALSE(rig.a().health_report);
}

// ---------------------------------------------------------------------------
// Usage figures.

TEST(Usage, Figures) {
  // One minute of mono at 3 bytes a sample: 48000 × 3 × 60 = 8,640,000 bytes, and divided by
  // 1,048,576 that is 8.24. At 44100 it is 7,938,000 bytes, or 7.57, which rounds to 7.6.
  EXPECT_EQ(fmt::format("{:.1f}", recording_megabytes(48000)), "8.2");
  EXPECT_EQ(fmt::format("{:.1f}", recording_megabytes(44100)), "7.6");
  // Decoded audio takes 4 bytes a sample: 48000 frames × 2 channels × 4 = 384,000 bytes, or 0.37
  // MB. The next line checks the byte count itself, which the rounding to 0.4 would hide.
  EXPECT_EQ(fmt::format("{:.1f}", decoded_megabytes({{48000, 2}})), "0.4");
  EXPECT_DOUBLE_EQ(decoded_megabytes({{48000, 2}}) * 1048576, 384000);
  auto s = session::Session::make("S", 48000);
  EXPECT_EQ(disk_usage_lines(s, {}), (std::vector<std::string>{"Session media: 0 files, 0.0 MB in memory (32-bit float)",
                                                                 "Recording at 24-bit uses 8.2 MB per mono track-minute"}));
  EXPECT_EQ(disk_usage_lines(s, "/a/s.rirav").back(), "Session file: /a/s.rirav");
  EXPECT_EQ(system_usage_lines(16.66f, {}, 3, 2, 1),
            (std::vector<std::string>{"UI frame time: 16.7 ms", "Audio: no engine", "Active plugin instances: 3",
                                      "Tracks: 2", "Undo steps: 1"}));
  EXPECT_EQ(system_usage_lines(0, OutputStatus{"Speakers", 44100, 2, {}, false}, 0, 0, 0)[1], "Audio: Speakers @ 44100 Hz");
  // Percentages are rounded, not cut: 0.256 gives 26%, and 0.996 already reads 100% although the
  // work has not ended.
  EXPECT_EQ(bounce_line("/m/mix.wav", 0.256f), "Bouncing /m/mix.wav (26%)");
  EXPECT_EQ(task_line({TaskRow::Kind::Edit, "Rendering “long60”", 0.996f}), "Rendering “long60” (100%)");
  // What "Refresh devices" found.
  const DeviceInfo out{"system", true, 2, {48000}, {}, {}};
  EXPECT_EQ(refreshed_text({}, true), "Refresh devices found no audio output.");
  EXPECT_EQ(refreshed_text({{"Jack", true, {out}, {}}}, true),
            "Refresh devices found 1 audio output: use Reconnect audio device to open one.");
  // Only outputs are counted, over all systems: the ALSA entry also has an input, yet the total is
  // 2. With the second argument false the advice to reconnect is left out.
  EXPECT_EQ(refreshed_text({{"Jack", true, {out}, {}}, {"ALSA", false, {out}, {out}}}, false),
            "Refresh devices found 2 audio outputs.");
}

// Task Manager lists each piece of long work beside the window with its line and a bar,
// and only shows it: the work runs under its modal progress window, whose Cancel is the
// one that stops it; with none running it says so.
TEST(TaskManager, ListsTheLongWorkReadOnly) {
  const fs::path dir = zadoziv::testing::scratch_dir("tool_tasks");
  const std::string mix = (dir / "mix.wav").string();
  // Returns a function that places an import in the application as if a command had started it.
  // The job has no files, so the title and the cancel text are what the test looks at. Both are
  // captured by value because the parameters are gone by the time the function runs.
  const auto ahead = [](std::string title, std::string cancelled = "Import cancelled") {
    return [title, cancelled](SoundApp& a) {
      a.import_ahead.emplace(SoundApp::AheadImport{std::make_unique<io::ImportJob>(std::vector<std::string>{}, 48000),
                                                   json::Box(obj()), "file.import_audio", title});
      a.import_ahead->cancelled = cancelled;
    };
  };
  // The edit job gets its command and its title separately. The cancel text in the table follows
  // the command, not the title: "session.save" titled "Saving “Big”" ends as "Save Session
  // cancelled".
  const auto edit = [](std::string command, std::string title) {
    return [command, title](SoundApp& a) {
      a.edit_job = std::make_unique<EditJob>(a.engine, command, obj(), 1);
      a.edit_title = title;
    };
  };
  struct Row {
    const char* what;
    std::function<void(SoundApp&)> start;
    TaskRow::Kind kind;
    std::string title, cancelled;
  };
  // The work has to be still running when its line is looked for two frames later. The bounce
  // covers 48000 × 600 = 28,800,000 samples, ten minutes at the session's rate.
  const Row rows[] = {
      {"a bounce", [&](SoundApp& a) { bounce::start(a, Value{{"path", mix}, {"start", 0}, {"end", 48000 * 600}}); },
       TaskRow::Kind::Bounce, "Bouncing " + mix, "Bounce cancelled"},
      {"an import", ahead("Importing long60.wav"), TaskRow::Kind::Import, "Importing long60.wav", "Import cancelled"},
      {"an opening", ahead("Opening Big", "Opening cancelled"), TaskRow::Kind::Import, "Opening Big",
       "Opening cancelled"},
      {"a recovery", ahead("Recovering “Big”", "Recovery of “Big” cancelled"), TaskRow::Kind::Import,
       "Recovering “Big”", "Recovery of “Big” cancelled"},
      {"a long render", edit("track.new", "Rendering “long60”"), TaskRow::Kind::Edit, "Rendering “long60”",
       "New cancelled"},
      {"a long save", edit("session.save", "Saving “Big”"), TaskRow::Kind::Edit, "Saving “Big”", "Save Session cancelled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    // Without the progress windows no Cancel button would be drawn, and the click further down
    // would have nothing to press.
    rig.progress = true;
    rig.a().state.show_task_manager = true;
    rig.step();
    EXPECT_TRUE(rig.shows("No background tasks are running."));
    row.start(rig.a());
    const std::vector<TaskRow> tasks = task_rows(rig.a());
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].kind, row.kind);
    EXPECT_EQ(tasks[0].title, row.title);
    rig.step();
    rig.step();
    const auto key = static_cast<std::uint64_t>(row.kind);  // each task's widgets under its kind
    EXPECT_TRUE(rig.widget(task_line(tasks[0]), key)) << task_line(tasks[0]);
    EXPECT_FALSE(rig.shows("No background tasks are running."));
    EXPECT_TRUE(rig.shows(kTasksNote));
    // No button of its own: the one Cancel drawn is the progress window's.
    EXPECT_FALSE(rig.widget("Cancel", key));
    EXPECT_EQ(std::ranges::count(rig.out.nodes, std::string("Cancel"), &gui::AccessNode::label), 1);
    // No key is given, so the button is found by its accessibility label. The count of exactly one
    // just above is what makes that lookup unambiguous.
    rig.click("Cancel");
    EXPECT_TRUE(task_rows(rig.a()).empty());
    EXPECT_EQ(rig.a().state.status, row.cancelled);
    rig.step();
    EXPECT_TRUE(rig.shows("No background tasks are running."));
  }
}

// ---------------------------------------------------------------------------
// Automation and colours.

TEST(Automation, SwitchesChangeTheSessionDirectlyAndSurviveTheFile) {
  auto s = session::Session::make("S", 48000);
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  Rig rig(s);
  rig.a().state.show_automation = true;
  rig.step();
  rig.step();
  // Taken before the first click. The switch must raise the revision by exactly one and mark the
  // session as changed, yet add nothing to the undo history, because it edits the session outside
  // the undoable commands.
  const auto revision = rig.a().engine.revision();
  const auto undo = rig.a().engine.undo_history().size();
  rig.click("send level");
  EXPECT_TRUE(rig.a().engine.session().edit.flag("automation.enable.send_level.off"));
  EXPECT_EQ(rig.a().engine.revision(), revision + 1);
  EXPECT_EQ(rig.a().engine.undo_history().size(), undo);
  EXPECT_TRUE(rig.a().engine.modified());
  EXPECT_TRUE(rig.a().engine.is_dirty());
  // Two clicks bring the switch back to where it was. The flag records the off state, so it must
  // read false again.
  rig.click("pan");
  rig.click("pan");
  EXPECT_FALSE(rig.a().engine.session().edit.flag("automation.enable.pan.off"));

  // Saved and opened again: the switch is still off.
  const fs::path file = zadoziv::testing::scratch_dir("tool_windows_automation") / "a.rirav";
  ASSERT_TRUE(rig.a().run("session.save_as", Value{{"path", file.string()}})) << rig.a().state.status;
  ASSERT_TRUE(rig.a().run("session.close", obj()));
  // Closing leaves a session without the flag. This makes the check after opening meaningful: the
  // value can then only have come from the file.
  EXPECT_FALSE(rig.a().engine.session().edit.flag("automation.enable.send_level.off"));
  ASSERT_TRUE(rig.a().run("session.open", Value{{"path", file.string()}})) << rig.a().state.status;
  EXPECT_TRUE(rig.a().engine.session().edit.flag("automation.enable.send_level.off"));
  rig.step();
  rig.step();
  EXPECT_FALSE(rig.widget("send level")->changed);

  // A mode with no track selected sends an empty list: no track changes.
  const auto mode = [&] { return rig.a().engine.session().tracks.front()->mixer.automation_mode; };
  // Kept for both halves: the same click on "write" must leave the mode alone with nothing
  // selected and change it once the track is selected. The second half shows that the button
  // works, so the first did not pass by missing it.
  const auto before = mode();
  rig.a().engine.session_mut().edit.selected_tracks.clear();
  rig.step();
  rig.click("write");
  EXPECT_EQ(mode(), before);
  rig.a().engine.session_mut().edit.selected_tracks = {rig.a().engine.session().tracks.front()->id};
  rig.step();
  rig.click("write");
  EXPECT_NE(mode(), before);
}

TEST(ColorPalette, SwatchesAndShift) {
  // A plain click colours tracks and sends the swatch's index; with Shift it colours clips and
  // sends the red, green and blue values instead.
  EXPECT_EQ(swatch_command(7, false), (std::pair<std::string_view, Value>{"track.color", obj(R"({"color": 7})")}));
  EXPECT_EQ(swatch_command(0, true),
            (std::pair<std::string_view, Value>{"clip.color", obj(R"({"color": [86, 132, 214]})")}));
  auto s = session::Session::make("S", 48000);
  for (int i = 0; i < 3; ++i) (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  // The first and third tracks are selected and the middle one is left out, so that a click which
  // coloured all tracks would be noticed.
  s.edit.selected_tracks = {s.tracks[0]->id, s.tracks[2]->id};
  Rig rig(s);
  rig.a().state.show_color_palette = true;
  rig.step();
  rig.step();
  // Swatches are recognised only by their painted size of 28 by 28, in the order they were drawn,
  // so index 7 is the eighth colour of the palette. Another rectangle of that size in the frame
  // would upset both the count and the index.
  std::vector<gui::Rect> swatches;
  for (const auto& sh : rig.out.shapes)
    if (sh.kind == gui::ShapeRecord::Kind::Rect && sh.bounds.width() == 28 && sh.bounds.height() == 28)
      swatches.push_back(sh.bounds);
  ASSERT_EQ(swatches.size(), 16u);
  const auto other = rig.a().engine.session().tracks[1]->color;
  rig.click_at(swatches[7].center());
  const auto& tracks = rig.a().engine.session().tracks;
  EXPECT_EQ(tracks[0]->color, (track::Color{222, 104, 72}));
  EXPECT_EQ(tracks[2]->color, (track::Color{222, 104, 72}));
  EXPECT_EQ(tracks[1]->color, other);
  // The tint is kept in the UI state's file form.
  rig.a().state.track_tint = 0;
  // Written out and read back with a tint of 0, to show that zero is kept as a value and not
  // treated as a missing one.
  auto back = from_object(to_object(rig.a().state.for_file()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->track_tint, 0.0f);
}

// ---------------------------------------------------------------------------
// The file browser.

TEST(Browser, ListingMatchesPython) {
  const fs::path root = zadoziv::testing::scratch_dir("tool_windows_browser");
  const fs::path dir = root / "tree";
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
  // A folder needs no known extension to be listed, while a leading dot hides folders and files
  // alike. The names outside ASCII test the lower-casing used for the order.
  for (auto name : {"B", "a", "C", "Folder.rirav", ".hidden_dir", "Ünïcode", "ΣΑΣ"}) fs::create_directory(dir / name);
  for (auto name : {".dot.wav", "notes.txt", "README", "x.", "Loud.WAV", "Beat.MID", "Song.RIRAV", "s.Flac", "m.midi",
                    "z.aiff", "e.m4b", "É.caf", "strasse.ogg", "İstanbul.mp3", "\xff\xfe.wav"})
    touch(name);
  // Links are not followed, so a link to a folder is judged as a file by its name:
  // "link_to_folder" has no extension and is dropped, while "link_to_folder.wav" is listed. The
  // dangling ".mid" link is listed too, since its target is never looked at.
  fs::create_directory_symlink(dir / "a", dir / "link_to_folder");
  fs::create_directory_symlink(dir / "a", dir / "link_to_folder.wav");
  fs::create_symlink(dir / "missing", dir / "dangling.mid");
  // 7919 and 2500 have no common factor, so the 2,500 numbers are all different and come in
  // scattered order. The first letter varies in case, but no two names become equal in lower case,
  // so the sorted order does not depend on the order in which the directory is read.
  for (int i = 0; i < 2500; ++i) touch(fmt::format("{}take {:04}.wav", "aAbBcC"[i % 6], (i * 7919) % 2500));
  const auto entries = list_folder(dir.string());
  const fs::path listing = root / "listing.txt";
  {
    std::ofstream f(listing, std::ios::binary);
    // list_folder() returns all the entries; the limit on rows is applied here, as the script
    // applies it to its own list.
    for (std::size_t i = 0; i < std::min(entries.size(), kBrowserRows); ++i)
      f << (entries[i].folder ? "D " : "F ") << entries[i].name << "\n";
  }
  const fs::path script = root / "oracle.py";
  // The script is the reference for the rules. Extensions are lower-cased as ASCII bytes, while
  // the sort uses Unicode lower case on the decoded name, folders first. It prints the raw bytes
  // of each name, so names that are not UTF-8 can be compared. The temporary stream is closed at
  // the end of the statement, before python3 reads the file.
  std::ofstream(script) << R"(import os, stat, sys
d = sys.argv[1]
rows = []
acc = {"wav","aif","aiff","flac","mp3","ogg","m4a","m4b","caf","mid","midi","rirav"}
with os.scandir(os.fsencode(d)) as it:
    for e in it:
        name = e.name.decode("utf-8", "replace")
        if name.startswith("."): continue
        folder = e.is_dir(follow_symlinks=False)
        if not folder:
            dot = name.rfind(".")
            if dot <= 0 or name[dot+1:].encode().lower().decode() not in acc: continue
        rows.append((not folder, name.lower(), e.name, folder))
rows.sort(key=lambda r: (r[0], r[1]))
out = sys.stdout.buffer
for r in rows[:2000]:
    out.write((b"D " if r[3] else b"F ") + r[2] + b"\n")
)";
  const fs::path expected = root / "expected.txt";
  // Needs python3 on the machine. The shell does the redirection, and single quotes keep spaces in
  // the paths together.
  ASSERT_EQ(std::system(fmt::format("python3 '{}' '{}' > '{}'", script.string(), dir.string(), expected.string()).c_str()), 0);
  std::ifstream a(listing, std::ios::binary), b(expected, std::ios::binary);
  const std::string ours((std::istreambuf_iterator<char>(a)), {}), theirs((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(ours, theirs);
  // Folders a, B, C come first in that order; 2,500 takes are cut at 2,000 rows.
  ASSERT_GT(entries.size(), kBrowserRows);
  EXPECT_EQ(entries[0], (BrowserEntry{"a", true}));
  EXPECT_EQ(entries[1], (BrowserEntry{"B", true}));
  EXPECT_EQ(entries[2], (BrowserEntry{"C", true}));
  EXPECT_NE(std::ranges::find(entries, BrowserEntry{"\xff\xfe.wav", false}), entries.end());  // its own bytes
  EXPECT_NE(std::ranges::find(entries, BrowserEntry{"link_to_folder.wav", false}), entries.end());
  EXPECT_EQ(std::ranges::find(entries, BrowserEntry{"link_to_folder", true}), entries.end());
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_folder((dir / "nowhere").string()).empty());
}

TEST(Browser, NavigationAndActions) {
  struct Parent {
    std::string folder;
    std::optional<std::string> parent;
  };
  // The parent is worked out from the text alone. Trailing slashes are ignored, so "/a/b//" gives
  // "/a"; the root, also written "//", has none; a single relative name gives an empty string.
  // Nothing is resolved: the parent of "/a/.." is "/a".
  for (const Parent& c : {Parent{"/", {}}, Parent{"//", {}}, Parent{"/a", "/"}, Parent{"/a/b", "/a"},
                          Parent{"/a/b/", "/a"}, Parent{"/a/b//", "/a"}, Parent{".", ""}, Parent{"music", ""},
                          Parent{"music/drums", "music"}, Parent{"/a/..", "/a"}})
    EXPECT_EQ(parent_folder(c.folder), c.parent) << c.folder;
  // The stored folder comes first, then the home folder, then "." when home is null or empty. A
  // home path that is not UTF-8 is passed on byte for byte.
  EXPECT_EQ(browser_folder("/w", "/home/u"), "/w");
  EXPECT_EQ(browser_folder("", "/home/u"), "/home/u");
  EXPECT_EQ(browser_folder("", nullptr), ".");
  EXPECT_EQ(browser_folder("", "/home/\xff"), "/home/\xff");
  EXPECT_EQ(browser_folder("", ""), ".");
  using K = BrowserAction::Kind;
  struct Action {
    BrowserEntry entry;
    BrowserAction action;
  };
  // Being a folder is decided before the extension: "Set.rirav" as a folder is entered, while
  // "S.RIRAV" as a file is opened as a session. Extensions match in either case.
  for (const Action& c : {Action{{"Set.rirav", true}, {K::Enter, "/m/Set.rirav"}},
                          Action{{"S.RIRAV", false}, {K::OpenSession, "/m/S.RIRAV"}},
                          Action{{"B.MID", false}, {K::ImportMidi, "/m/B.MID"}},
                          Action{{"b.midi", false}, {K::ImportMidi, "/m/b.midi"}},
                          Action{{"L.WAV", false}, {K::ImportAudio, "/m/L.WAV"}}})
    EXPECT_EQ(double_click("/m", c.entry), c.action) << c.entry.name;
  EXPECT_EQ(double_click("/m/", {"x.wav", false}).path, "/m/x.wav");
}

TEST(Browser, DoubleClicksInTheWindow) {
  const fs::path dir = zadoziv::testing::scratch_dir("tool_windows_browser_frames");
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  // Needs `sox` on the machine. It writes a real tenth of a second of tone, because the double
  // click below has to import the file successfully.
  ASSERT_EQ(std::system(fmt::format("sox -n -r 48000 -c 1 '{}' synth 0.1 sine 440", (dir / "Tone.WAV").string()).c_str()), 0);
  {
    // A second application, gone at the end of this block, writes the session file, so the Rig
    // under test starts with a session of its own that has no changes.
    Rig saver;
    ASSERT_TRUE(saver.a().run("session.save_as", Value{{"path", (dir / "Other.rirav").string()}}));
  }
  Rig rig;
  rig.a().state.show_workspace = true;
  rig.a().state.workspace_dir = dir.string();
  rig.step();
  rig.step();
  ASSERT_TRUE(rig.widget("📁 sub"));
  ASSERT_TRUE(rig.widget("🔊 Tone.WAV"));
  rig.double_click("🔊 Tone.WAV");
  EXPECT_EQ(rig.a().engine.session().tracks.size(), 1u) << rig.a().state.status;
  // The session is dirty now: opening another asks first.
  rig.step();
  rig.double_click("🔊 Other.rirav");
  EXPECT_EQ(rig.a().dialogs.open_name(), "save_changes") << rig.a().state.status;
  EXPECT_EQ(rig.a().engine.session().tracks.size(), 1u);
  // Closes the question without an answer, so that it does not stand in the way of the double
  // clicks that follow.
  rig.a().dialogs.open.reset();
  rig.double_click("📁 sub");
  EXPECT_EQ(rig.a().state.workspace_dir, (dir / "sub").string());
  rig.step();
  rig.click("⬆");
  EXPECT_EQ(rig.a().state.workspace_dir, dir.string());
}

// A folder named in Latin-1 lists its files, and two files whose names read alike
// ("bad\xFF.wav" and "bad\uFFFD.wav" both show "bad\uFFFD.wav") are two rows, each
// importing its own file.
TEST(Browser, RowsKeepTheBytesOfTheirNames) {
  const fs::path dir = zadoziv::testing::scratch_dir("tool_windows_browser_bytes");
  fs::remove_all(dir);
  const fs::path folder = dir / "s\xe9ssion";
  fs::create_directories(folder);
  for (const fs::path& f : {folder / "bad\xff.wav", folder / "bad\xef\xbf\xbd.wav"})
    ASSERT_EQ(std::system(fmt::format("sox -n -r 48000 -c 1 '{}' synth 0.1 sine 440", f.native()).c_str()), 0);
  Rig rig;
  rig.a().state.show_workspace = true;
  rig.a().state.workspace_dir = dir.string();
  rig.step();
  rig.step();
  // The label shows U+FFFD where the name has the byte 0xE9, but the folder entered must keep that
  // byte, or it could not be opened. Rows are keyed by their index, here 0.
  rig.double_click("📁 s\xef\xbf\xbdssion", 0);
  EXPECT_EQ(rig.a().state.workspace_dir, folder.native());
  rig.step();
  rig.step();
  // Both rows read the same, so only the row index can tell them apart. Which file comes first is
  // left open, and the result is sorted before it is compared.
  for (std::uint64_t row : {0, 1}) {
    rig.double_click("🔊 bad\xef\xbf\xbd.wav", row);
    rig.step();
  }
  std::vector<std::string> imported;
  for (const auto& src : *rig.a().engine.session().sources) imported.push_back(fs::path(src.path).filename().native());
  std::ranges::sort(imported);
  // Strings are ordered by unsigned byte, so the name with 0xEF comes before the one with 0xFF.
  // Two different names show that neither row imported the other's file.
  EXPECT_EQ(imported, (std::vector<std::string>{"bad\xef\xbf\xbd.wav", "bad\xff.wav"})) << rig.a().state.status;
}

// ---------------------------------------------------------------------------
// Metadata, configurations, shortcuts.

TEST(Metadata, RowsAndComments) {
  auto s = session::Session::make("Film", 48000);
  s.bit_depth = session::BitDepthSetting::Int24;
  s.frame_rate = timecode::FrameRate::Fps29_97Drop;
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  auto rows = metadata_rows(s);
  // The order matters below as well: index 4 is the "Clips" row that the playlist checks read.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"Sample rate", "48000 Hz"},
                                                                    {"Bit depth", "Int24"},
                                                                    {"Timecode rate", "29.97 Drop"},
                                                                    {"Tracks", "1"},
                                                                    {"Clips", "0"},
                                                                    {"Audio files", "0"},
                                                                    {"Markers", "0"},
                                                                    {"Length", s.format_position(0, format::TimeFormat::MinSecs)}}));
  // Clips on an inactive playlist add nothing.
  auto& t = s.tracks.front().mut();
  t.playlists.push_back(t.playlists.front());
  t.playlists[1].clips.push_back(clip::Clip{});
  EXPECT_EQ(metadata_rows(s)[4].second, "0");
  t.active_playlist = 1;
  EXPECT_EQ(metadata_rows(s)[4].second, "1");
  // There are two playlists, so 7 points at none of them. The count must then be 0 and not read
  // past the end.
  t.active_playlist = 7;
  EXPECT_EQ(metadata_rows(s)[4].second, "0");

  Rig rig;
  rig.a().state.show_metadata = true;
  rig.step();
  rig.step();
  EXPECT_TRUE(rig.shows("Int24"));
  const auto revision = rig.a().engine.revision();
  ASSERT_FALSE(rig.a().engine.is_dirty());
  // Points into `rig.out`, so it may be used only until the next step. The loop keeps the last
  // text field it meets.
  const gui::Rect* field = nullptr;
  for (const auto& [r, kind] : rig.out.widgets)
    if (kind == "text_edit") field = &r.rect;
  ASSERT_TRUE(field);
  rig.click_at(field->center());
  // Taking the focus is not an edit. Only the typed character below raises the revision, and it
  // does so without an undo step while still marking the session dirty.
  EXPECT_EQ(rig.a().engine.revision(), revision);
  rig.step({gui::test::text("x")});
  EXPECT_EQ(rig.a().engine.session().comments, "x");
  EXPECT_EQ(rig.a().engine.revision(), revision + 1);
  EXPECT_TRUE(rig.a().engine.undo_history().empty());
  EXPECT_TRUE(rig.a().engine.is_dirty());
}

TEST(Configurations, NewRestoreRemove) {
  Rig rig;
  auto& st = rig.a().state;
  st.show_configurations = true;
  rig.step();
  rig.step();
  rig.click("New Configuration…");
  // The first configuration holds the tracks list shown and the second holds it hidden, so
  // restoring the first has a visible effect to check.
  st.show_tracks_list = false;
  st.show_configurations = true;
  rig.step();
  rig.click("New Configuration…");
  rig.step();
  ASSERT_TRUE(rig.widget("1  Configuration 1"));
  ASSERT_TRUE(rig.widget("2  Configuration 2"));
  // A snapshot stores an empty list of configurations. Otherwise each new one would contain all
  // those before it and the state would grow with every snapshot.
  EXPECT_TRUE(st.configurations[0].state->at("configurations").empty());
  // Restoring the first: its flags come back; the list, the theme and this window stay.
  st.theme = theme::ThemeMode::Light;
  // A copy, since `st` is a reference to the live state that the restore is about to change.
  const auto list = st.configurations;
  rig.click("1  Configuration 1");
  EXPECT_TRUE(st.show_tracks_list);
  EXPECT_EQ(st.configurations, list);
  EXPECT_EQ(st.theme, theme::ThemeMode::Light);
  EXPECT_TRUE(st.show_configurations);
  // A snapshot taken with this window closed still leaves it open.
  st.show_configurations = false;
  new_configuration(st);
  st.show_configurations = true;
  ASSERT_TRUE(restore_configuration(rig.a(), 2));
  EXPECT_TRUE(st.show_configurations);
  // A layout without its document view is refused with the check's text.
  UiState bad = st;
  // Emptied as the other snapshots are, so that the default docking layout is the only thing wrong
  // with this one.
  bad.configurations.clear();
  bad.docking = docking::Workspace{};
  st.configurations.push_back(Configuration{"Broken", std::make_shared<const Value>(to_object(bad))});
  const UiState before = st;
  EXPECT_FALSE(restore_configuration(rig.a(), 3));
  EXPECT_TRUE(st.status.starts_with("Window configuration could not be restored: The panel layout must contain"))
      << st.status;
  // The message is the one permitted change. With it put back, comparing the whole state shows
  // that the refused restore touched nothing else.
  st.status = before.status;
  EXPECT_EQ(st, before);
  // Not a UI state at all: ignored, no message.
  st.configurations.push_back(Configuration{"Odd", std::make_shared<const Value>(obj(R"({"show_about": "yes"})"))});
  EXPECT_FALSE(restore_configuration(rig.a(), 4));
  EXPECT_EQ(st.status, before.status);
  // Removing the first leaves "1  Configuration 2".
  st.configurations.resize(2);
  rig.step();
  // Each row has the same "✕", so the key 0 picks the first row's. Afterwards the number in the
  // label follows the new position while the name stays "Configuration 2".
  rig.click("✕", {}, 0);
  rig.step();
  ASSERT_EQ(st.configurations.size(), 1u);
  EXPECT_TRUE(rig.widget("1  Configuration 2"));
}

TEST(Shortcuts, RowsFromBothTables) {
  // The first part of the expected table, rebuilt from the engine's command list in its own order:
  // only commands with a shortcut, each with its menu path joined by " › ".
  std::vector<ShortcutRow> expected;
  for (const auto& command : cmd::command_specs())
    if (command.shortcut) {
      std::string path;
      for (auto p : command.menu) path += (path.empty() ? "" : " › ") + std::string(p);
      expected.push_back({std::string(*command.shortcut), std::string(command.label), path});
    }
  const std::size_t engine_rows = expected.size();
  std::size_t ui_rows = 0;
  for (const auto& row : menus::UI_COMMANDS)
    if (row.shortcut) ++ui_rows;
  const auto rows = shortcut_rows(true);
  ASSERT_EQ(rows.size(), engine_rows + ui_rows);
  // The engine's rows come first, in table order, and the UI commands follow. The index check on
  // "Window Configuration List" below relies on this split.
  EXPECT_EQ(std::vector<ShortcutRow>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(engine_rows)), expected);
  const auto find = [&](std::string_view label) {
    return std::ranges::find_if(rows, [&](const ShortcutRow& r) { return r.label == label; });
  };
  const auto config = find("Window Configuration List");
  ASSERT_NE(config, rows.end());
  EXPECT_EQ(config->shortcut, "Cmd+Alt+J");
  EXPECT_EQ(config->path, "Window › Configurations › Window Configuration List");
  EXPECT_GE(config - rows.begin(), static_cast<std::ptrdiff_t>(engine_rows));
  const auto mix = find("Mix"), edit = find("Edit"), toggle = find("Toggle Mix/Edit");
  ASSERT_TRUE(mix != rows.end() && edit != rows.end() && toggle != rows.end());
  // Commands that share a shortcut each keep their own row; they are not merged into one.
  EXPECT_EQ(mix->shortcut, edit->shortcut);
  EXPECT_EQ(mix->shortcut, toggle->shortcut);
  for (const auto& row : menus::UI_COMMANDS) {
    if (row.shortcut && row.menu.empty()) {
      EXPECT_EQ(find(row.label)->path, "") << row.label;
    }
  }
  // Elsewhere the label function writes Cmd as Ctrl.
  const auto other = shortcut_rows(false);
  ASSERT_EQ(other.size(), rows.size());
  // Both calls list the rows in the same order, so the position found in the first list can be
  // used in the second.
  EXPECT_EQ(other[static_cast<std::size_t>(config - rows.begin())].shortcut, "Ctrl+Alt+J");
}

// ---------------------------------------------------------------------------
// Clip Effects.

TEST(ClipEffects, TargetClip) {
  auto s = session::Session::make("S", 48000);
  for (auto kind : {track::TrackKind::Midi, track::TrackKind::Audio, track::TrackKind::Audio})
    (void)s.add_track(kind, mixer::ChannelFormat::Kind::Stereo);
  // Adds a clip of 1000 samples to the track's first playlist. Content is left at its default for
  // audio and replaced for MIDI. mut() gives the editable form of the track.
  auto add = [&](std::size_t t, std::uint64_t id, std::int64_t start, bool audio) {
    clip::Clip c;
    c.id = ids::ClipId{id};
    c.name = fmt::format("c{}", id);
    c.start = start;
    c.length = 1000;
    if (!audio) c.content = clip::MidiContent{};
    s.tracks[t].mut().playlists.front().clips.push_back(c);
  };
  add(0, 101, 0, false);
  add(1, 102, 0, true);
  add(2, 103, 500, true);
  add(2, 104, INT64_MAX - 10, true);  // its end saturates
  struct Case {
    std::vector<std::uint64_t> clips;
    std::vector<std::size_t> tracks;
    std::int64_t at;
    std::optional<std::uint64_t> target;
  };
  // A selected clip is returned as it is, even the MIDI clip 101. Otherwise the audio clip under
  // the position on a selected track is taken, skipping MIDI tracks. At 999 both 102 (0 to 1000)
  // and 103 (500 to 1500) fit, and with the tracks selected as {2, 1} the answer is still 102, so
  // the session's order decides. The start is included (500 finds 103) and the end is not (1000
  // finds none).
  for (const Case& c : {Case{{101}, {}, 0, 101}, Case{{}, {0, 1, 2}, 0, 102}, Case{{}, {0, 2}, 600, 103},
                        Case{{}, {2, 1}, 999, 102}, Case{{}, {1}, 1000, {}}, Case{{}, {2}, 500, 103},
                        Case{{}, {0}, 10, {}}, Case{{}, {2}, INT64_MAX - 1, 104}, Case{{}, {}, 0, {}}}) {
    s.edit.selected_clips.clear();
    for (auto id : c.clips) s.edit.selected_clips.push_back(ids::ClipId{id});
    s.edit.selected_tracks.clear();
    for (auto t : c.tracks) s.edit.selected_tracks.push_back(s.tracks[t]->id);
    s.edit.selection = {c.at, c.at};
    EXPECT_EQ(target_clip(s), c.target) << c.at;
  }
  EXPECT_EQ(clip_name(s, 103), "c103");
  EXPECT_EQ(clip_name(s, 999), "");
  // Values are stored by clip id and parameter name, so clip 102 does not see the one set for 103
  // and gets the default passed in.
  s.edit.values["clip_fx.103.eq.low_shelf_q"] = 1.25;
  EXPECT_EQ(clip_effect_value(s, 103, "eq.low_shelf_q", 0.707f), 1.25f);
  EXPECT_EQ(clip_effect_value(s, 102, "eq.low_shelf_q", 0.707f), 0.707f);
  EXPECT_EQ(clip_effect_merge_key(103, "gain"), "cfx:103:gain");
}

TEST(ClipEffects, WindowDefaultsAndOneUndoStepPerDrag) {
  auto s = session::Session::make("S", 48000);
  (void)s.add_track(track::TrackKind::Audio, mixer::ChannelFormat::Kind::Stereo);
  clip::Clip c;
  // Takes the id from the session's own counter, so it cannot clash with the track just added.
  c.id = ids::ClipId{s.next_id++};
  c.name = "Take";
  c.length = 48000;
  s.tracks[0].mut().playlists.front().clips.push_back(c);
  s.edit.selected_clips = {c.id};
  Rig rig(s);
  rig.a().state.show_clip_effects = true;
  rig.step();
  rig.step();
  EXPECT_TRUE(rig.shows("Take"));
  // None of these has a stored value yet, so the figures shown are the defaults. The tolerance
  // allows for 0.707 passing through a float.
  for (const auto& [label, value] : {std::pair{"LF Q", 0.707}, {"Mix", 100.0}, {"Clip effects gain (dB)", 0.0}}) {
    const gui::AccessNode* node = nullptr;
    for (const auto& n : rig.out.nodes)
      if (n.label == label) node = &n;
    ASSERT_TRUE(node && node->value) << label;
    EXPECT_NEAR(*node->value, value, 1e-6) << label;
  }
  const auto* slider = rig.widget("LF Gain");
  ASSERT_TRUE(slider);
  // Copied because the drag replaces the frame that `slider` points into.
  const gui::Rect r = slider->rect;
  rig.step({gui::test::move(r.min.x + 4, r.center().y)});
  rig.step({gui::test::press(r.min.x + 4, r.center().y)});
  // Each move is a frame of its own and changes the value again. The single history entry below
  // shows that these changes were merged into one undo step.
  for (float x = r.min.x + 10; x < r.max.x - 10; x += 15) rig.step({gui::test::move(x, r.center().y)});
  rig.step({gui::test::release(r.max.x - 10, r.center().y)});
  const auto& history = rig.a().engine.undo_history();
  ASSERT_EQ(history.size(), 1u);
  const auto key = fmt::format("clip_fx.{}.eq.low_shelf_gain", c.id.value);
  ASSERT_TRUE(rig.a().engine.session().edit.values.contains(key));
  EXPECT_GT(rig.a().engine.session().edit.values.at(key), 10.0);
  // Only the dragged parameter is stored; the defaults shown for the others are not written into
  // the session.
  EXPECT_EQ(rig.a().engine.session().edit.values.size(), 1u);
  rig.click("Bypass");
  rig.step();
  EXPECT_TRUE(rig.a().engine.session().edit.flag(fmt::format("clip_fx.bypass.{}", c.id.value)));
  // Clear removes both kinds of state: the bypass, which is a flag, and the stored slider value.
  rig.click("Clear");
  EXPECT_FALSE(rig.a().engine.session().edit.flag(fmt::format("clip_fx.bypass.{}", c.id.value)));
  EXPECT_FALSE(rig.a().engine.session().edit.values.contains(key));
  rig.a().engine.session_mut().edit.selected_clips.clear();
  rig.step();
  rig.step();
  EXPECT_TRUE(rig.shows("Select an audio clip."));
}

// ---------------------------------------------------------------------------
// The frame: every window by its flag, closed by its close button.

TEST(ToolWindows, EveryWindowOpensAndClosesByItsButton) {
  Rig rig;
  // One Rig serves all the windows, each closed before the next is opened, so no other window can
  // cover the close button about to be clicked.
  for (const auto& row : kWindowRows) {
    rig.a().state.*row.flag = true;
    rig.step();
    rig.step();
    const auto r = rig.h->ctx().window_rect(row.title);
    ASSERT_TRUE(r) << row.title;
    // The default size is the content's: the window adds its margins and its title bar.
    EXPECT_EQ(r->size(), row.size + gui::Vec2(16, 32)) << row.title;
    rig.close(row.title);
    EXPECT_FALSE(rig.a().state.*row.flag) << row.title;
    // The click only clears the flag. The window's rectangle is gone after the next frame, the
    // first one drawn without it.
    rig.step();
    EXPECT_FALSE(rig.h->ctx().window_rect(row.title)) << row.title;
  }
}

}  // namespace
}  // namespace zadoziv::test
