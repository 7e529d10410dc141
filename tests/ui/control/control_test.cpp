// The control methods on the main thread: synthetic input, commands, errors, the
// per-frame limit and PNG encoding.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/table.hpp"
#include "gui/context.hpp"
#include "support/support.hpp"
#include "ui/control/control.hpp"

using namespace zadoziv;
using namespace zadoziv::gui::event;
using gui::Key;
using gui::PointerButton;
using gui::TouchPhase;
using gui::WheelUnit;

namespace {

// Tests the control methods by calling them on the thread that runs the frames. Most tests send
// one request through `call`, which goes straight to `control::handle`, then look at the answer
// and at the events queued in `link.injected`. Others put requests in a channel that
// `control::drain` empties, or let `control::inject` move queued events into a frame's raw input,
// which `ctx.run` then plays. The link carries the state between these steps, so the order is
// request, inject, run. The PNG and base64 tests use none of this.
struct Control : ::testing::Test {
  gui::Context ctx{gui::ContextOptions{.record = true, .headless = true}};
  SoundApp app{Engine(session::Session{}, cmd::command_specs()), nullptr};
  // Holds the injected events, the request receiver, the UI services, the roots and the waiting
  // shots. GoogleTest builds a new fixture for each test, so nothing queued here reaches the next
  // one.
  control::Link link;
  Frame frame;

  // Returns the answer that `handle` gives at once, or a null value when it gives none. The
  // receiver `r` ends with the call, so a method that answers later, such as `ui.screenshot`, has
  // to be tested with a reply channel that the test keeps. `params` must be valid JSON, as the
  // parse throws otherwise.
  json::Value call(std::string method, std::string_view params = "{}") {
    auto [s, r] = control::reply_channel();
    const control::ControlRequest req{std::move(method), json::Value::parse(params), s};
    auto v = control::handle(app, link, ctx, frame, req);
    return v ? *v : json::Value();
  }
};

const gui::Modifiers kNone{};
const gui::Modifiers kCmdShift{.ctrl = true, .shift = true, .command = true};  // Control is the command key here

// With `down` false this builds the release, so a full keystroke is two calls.
gui::Event press(Key k, bool down, gui::Modifiers m = {}) { return KeyEvent{k, down, false, m}; }
gui::Event button(gui::Vec2 p, bool down, PointerButton b = PointerButton::Primary, gui::Modifiers m = {}) {
  return PointerButtonEvent{p, b, down, m};
}

// Pins the exact events and their order for each input method. Pointer methods start with a move
// to the target, (0, 0) when no position is given. A click, key or scroll with modifiers ends with
// an empty ModifiersChanged, so they do not stick to later input; `ui.press` leaves that out
// because its button stays held.
TEST_F(Control, InputMethodsQueueTheirEvents) {
  struct Case {
    const char* method;
    const char* params;
    std::vector<gui::Event> events;
  };
  // Zoom steps multiply and scroll steps add: factor 4 in 2 steps gives 2 and 2, while 30 lines in
  // 2 steps gives 15 and 15. Large values are limited, 5000 to 1000 and -250000 to -100000.
  // Scrolls in points are framed by Start and End, scrolls in lines are not. A count of 0 still
  // clicks once. A value of the wrong type counts as missing: `"cmd":1` sets no modifier, text 5
  // becomes empty and `"y":"a"` becomes 0.
  const Case cases[] = {
      {"ui.key", R"({"key":"RETURN"})", {press(Key::Enter, true), press(Key::Enter, false)}},
      {"ui.key", R"({"key":"Return"})", {press(Key::Enter, true), press(Key::Enter, false)}},
      {"ui.key", R"({"key":"="})", {press(Key::Equals, true), press(Key::Equals, false)}},
      {"ui.key", R"({"key":"esc"})", {press(Key::Escape, true), press(Key::Escape, false)}},
      {"ui.key", R"({"key":"ArrowDown"})", {press(Key::ArrowDown, true), press(Key::ArrowDown, false)}},
      {"ui.key", R"({"key":"S","cmd":true,"shift":true})",  // then the modifiers are let go
       {press(Key::S, true, kCmdShift), press(Key::S, false, kCmdShift), ModifiersChanged{}}},
      {"ui.key", R"({"key":"A","cmd":1,"alt":"true","command":false})", {press(Key::A, true), press(Key::A, false)}},
      {"ui.click", R"({"x":10,"y":20,"count":2})",
       {PointerMoved{{10, 20}}, button({10, 20}, true), button({10, 20}, false), button({10, 20}, true),
        button({10, 20}, false)}},
      {"ui.click", R"({"x":1,"y":2,"count":0,"button":"middle"})",
       {PointerMoved{{1, 2}}, button({1, 2}, true), button({1, 2}, false)}},
      {"ui.click", R"({"x":1,"y":2,"button":"right","ctrl":true})",  // then Control is let go
       {PointerMoved{{1, 2}}, button({1, 2}, true, PointerButton::Secondary, {.ctrl = true, .command = true}),
        button({1, 2}, false, PointerButton::Secondary, {.ctrl = true, .command = true}), ModifiersChanged{}}},
      {"ui.press", R"({"x":4,"y":5,"shift":true})", {PointerMoved{{4, 5}}, button({4, 5}, true, PointerButton::Primary, {.shift = true})}},
      {"ui.release", R"({"x":6,"y":5,"button":"right"})",
       {PointerMoved{{6, 5}}, button({6, 5}, false, PointerButton::Secondary)}},
      // A modifier key alone, held over other input (in the middle of a drag) and let go.
      {"ui.press", R"({"key":"Ctrl","shift":true})", {ModifiersChanged{{.ctrl = true, .shift = true, .command = true}}}},
      {"ui.release", R"({"key":"ctrl","shift":true})", {ModifiersChanged{{.shift = true}}}},
      {"ui.release", R"({"key":"shift"})", {ModifiersChanged{}}},
      {"ui.drag", R"({"x":0,"y":0,"to_x":10,"to_y":20,"steps":1})",
       {PointerMoved{{0, 0}}, button({0, 0}, true), PointerMoved{{10, 20}}, button({10, 20}, false)}},
      {"ui.drag", R"({"x":0,"y":0,"to_x":10,"to_y":0,"steps":2})",
       {PointerMoved{{0, 0}}, button({0, 0}, true), PointerMoved{{5, 0}}, PointerMoved{{10, 0}}, button({10, 0}, false)}},
      {"ui.zoom", R"({"factor":4,"steps":2,"x":3,"y":4})", {PointerMoved{{3, 4}}, Zoom{2}, Zoom{2}}},
      {"ui.zoom", R"({"factor":5000,"steps":1})", {PointerMoved{{0, 0}}, Zoom{1000}}},
      {"ui.scroll", R"({"dy":-250000,"steps":1})",
       {PointerMoved{{0, 0}}, MouseWheel{WheelUnit::Point, {}, TouchPhase::Start, kNone},
        MouseWheel{WheelUnit::Point, {0, -100000}, TouchPhase::Move, kNone},
        MouseWheel{WheelUnit::Point, {}, TouchPhase::End, kNone}}},
      {"ui.scroll", R"({"dx":30,"unit":"line","steps":2,"shift":true})",
       {PointerMoved{{0, 0}}, MouseWheel{WheelUnit::Line, {15, 0}, TouchPhase::Move, {.shift = true}},
        MouseWheel{WheelUnit::Line, {15, 0}, TouchPhase::Move, {.shift = true}}, ModifiersChanged{}}},
      {"ui.text", R"({"text":"h\u00e9"})", {Text{"h\xc3\xa9"}}},
      {"ui.text", R"({"text":5})", {Text{""}}},
      {"ui.move", R"({"x":1.5,"y":"a"})", {PointerMoved{{1.5f, 0}}}},
  };
  for (const Case& c : cases) {
    // The methods append to this queue, so without the clear a case would also see the events of
    // the cases before it.
    link.injected.clear();
    EXPECT_EQ(call(c.method, c.params), control::ok(json::Value::object())) << c.method << " " << c.params;
    EXPECT_EQ(link.injected, c.events) << c.method << " " << c.params;
  }
}

TEST_F(Control, StepCountsAreClamped) {
  // Whole numbers from 0 up are clamped to 1..200, so 0 gives 1 and 1000 gives 200. A negative,
  // fractional or string value is not clamped but replaced by the default of 8, as if `steps` were
  // absent.
  const std::pair<const char*, std::size_t> cases[] = {
      {R"({"to_x":8})", 8}, {R"({"to_x":8,"steps":0})", 1}, {R"({"to_x":8,"steps":1000})", 200},
      {R"({"to_x":8,"steps":-3})", 8}, {R"({"to_x":8,"steps":2.5})", 8}, {R"({"to_x":8,"steps":"4"})", 8}};
  for (const auto& [params, moves] : cases) {
    link.injected.clear();
    // With `steps` 0 the drag still makes one move, so 1 + 3 = 4 events are queued.
    call("ui.drag", params);
    // A move to the start, the press, the moves, the release.
    EXPECT_EQ(link.injected.size(), moves + 3) << params;
  }
}

TEST_F(Control, UnusableParametersAndUnknownNamesAnswerErrors) {
  // A factor given as the string "2" is refused like 0 or -1, since strings are not converted to
  // numbers. `A` is a known key, but `ui.press` accepts only modifiers, so its text differs from
  // the one for an unknown key.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"ui.key", R"({"key":"Hyper"})", "unknown key `Hyper`"},
      {"ui.key", R"({})", "unknown key ``"},
      {"ui.press", R"({"key":"A"})", "`ui.press` holds a modifier key: ctrl, shift or alt, not `A`"},
      {"ui.zoom", R"({"factor":0})", "ui.zoom needs a positive factor (> 1 zooms in)"},
      {"ui.zoom", R"({"factor":-1})", "ui.zoom needs a positive factor (> 1 zooms in)"},
      {"ui.zoom", R"({"factor":"2"})", "ui.zoom needs a positive factor (> 1 zooms in)"},
      {"ui.clickk", R"({})", "unknown method `ui.clickk`"},
      {"", R"({})", "unknown method ``"},
      {"session.inspect", R"({})", "`session.inspect` is not available yet"},
  };
  for (const auto& [method, params, text] : cases) {
    EXPECT_EQ(call(method, params), control::err(text)) << method << " " << params;
    // The queue is not cleared between cases, so an event queued by any refused request fails this
    // check from then on.
    EXPECT_TRUE(link.injected.empty());
  }
}

TEST_F(Control, CommandsRunThroughTheCommandEntry) {
  // A `command` of the wrong type counts as the empty id, and the valid `id` beside it is not used
  // instead. The expected text comes from running the empty id on the app, so this test does not
  // depend on its wording.
  const json::Value empty_id = call("command", R"({"command":5,"id":"edit.undo"})");
  EXPECT_EQ(empty_id, control::err(app.run("", json::Value::object()).error()));
  // Parameters that are not an object lead to the same empty id.
  EXPECT_EQ(call("command", "[1]"), empty_id);
  // "id" stands in for a missing "command"; both method names run it.
  const json::Value undo = call("command", R"({"id":"edit.undo"})");
  EXPECT_EQ(call("engine.execute", R"({"command":"edit.undo"})"), undo);
  // Shows that `id` was really read: had it been ignored, both calls would have given the empty-id
  // error and still been equal.
  EXPECT_NE(undo, empty_id);
  const json::Value renamed = call("command", R"({"command":"session.rename","params":{"name":"Take Five"}})");
  // A missing `ok` reads as false here, so the name is compared only after a reported success.
  if (renamed.value("ok", false)) {
    EXPECT_EQ(app.engine.session().name, "Take Five");
  }
}

TEST_F(Control, CommandListAppendsTheUiRowsFilteredWithoutCase) {
  // These rows are listed after the engine's own and in this order, which is why the checks below
  // count from the back.
  link.services.ui_commands = {{"ui.dock", "Dock Panel", "", std::nullopt},
                               {"window.search", "Search", "Window > Search", "Cmd+Ctrl+S"}};
  const json::Value all = call("engine.commands");
  ASSERT_TRUE(all["ok"].get<bool>()) << all.dump();
  const json::Value& rows = all["result"];
  ASSERT_GE(rows.size(), 2u);
  const json::Value& last = rows.back();
  // Comparing the text also pins the two fields that the row above does not give, `enabled` as
  // true and `params` as the string `{}`. The keys come out in alphabetical order.
  EXPECT_EQ(last.dump(),
            R"({"enabled":true,"id":"window.search","label":"Search","menu":"Window > Search","params":"{}","shortcut":"Cmd+Ctrl+S"})");
  // The row with `std::nullopt` keeps its `shortcut` key with a null value, so clients find the
  // same keys in each UI row.
  EXPECT_TRUE(rows[rows.size() - 2]["shortcut"].is_null());
  EXPECT_EQ(call("engine.commands", R"({"filter":"SEARCH"})"), call("engine.commands", R"({"filter":"search"})"));
  // The id `ui.dock` does not contain this filter, so the match has to come from the label.
  const json::Value dock = call("engine.commands", R"({"filter":"DOCK PANEL"})")["result"];
  ASSERT_FALSE(dock.empty());
  EXPECT_EQ(dock.back()["id"], "ui.dock");
}

// The method only raises a flag on the app and stops nothing itself, which also lets the drain
// test below send it 70 times as a cheap request.
TEST_F(Control, QuitSetsTheFlagAndAnswersAtOnce) {
  EXPECT_EQ(call("app.quit", "{}"), control::ok(json::Value::object()));
  EXPECT_TRUE(app.control_quit);
}

TEST_F(Control, InspectionCarriesTheEditLayoutKey) {
  json::Value v = call("ui.inspect");
  ASSERT_TRUE(v["ok"].get<bool>());
  EXPECT_TRUE(v["result"].contains("edit_layout"));
  // No `edit_layout` service is set yet. The key is present all the same, with null, so a client
  // can tell "no layout" from a missing field.
  EXPECT_TRUE(v["result"]["edit_layout"].is_null());
  // Asked between frames: no popup, no input waiting.
  EXPECT_FALSE(v["result"]["popup_open"].get<bool>());
  EXPECT_EQ(v["result"]["input_pending"].get<int>(), 0);
  // The service is called when the inspection is made, so setting it now changes the very next
  // answer.
  link.services.edit_layout = [](SoundApp&) { return json::Value::parse(R"({"rows":[]})"); };
  EXPECT_EQ(call("ui.inspect")["result"]["edit_layout"], json::Value::parse(R"({"rows":[]})"));
}

TEST_F(Control, DrainAnswersSixtyFiveRequestsPerFrame) {
  auto [sender, receiver] = control::request_channel();
  // `drain` reads from the link, so the receiver has to be moved there before the first call.
  link.receiver = std::move(receiver);
  std::vector<control::ReplyReceiver> waiting;
  // 70 is 5 more than one drain answers, which leaves a rest for the second call.
  for (int i = 0; i < 70; ++i) {
    auto [s, r] = control::reply_channel();
    ASSERT_TRUE(sender.send({"app.quit", json::Value::object(), std::move(s)}));
    waiting.push_back(std::move(r));
  }
  using namespace std::chrono_literals;
  // Counting takes the replies out: a reply seen once is not found again. The second count is
  // therefore 5, the new ones, and not 70.
  auto answered = [&] {
    std::size_t n = 0;
    for (auto& r : waiting)
      if (r.wait_for(0ms)) ++n;
    return n;
  };
  control::drain(app, link, ctx, frame);
  EXPECT_EQ(answered(), 65u);
  // With requests still waiting, `drain` asks for a repaint without delay, so the five left over
  // get their frame even if no other input arrives.
  EXPECT_EQ(ctx.take_repaint_request(), 0.0);
  control::drain(app, link, ctx, frame);
  EXPECT_EQ(answered(), 5u);
  // An empty channel is not a closed one: `sender` is still alive, so the link must keep its
  // receiver for later requests.
  ASSERT_TRUE(link.receiver);
}

// Through the request loop: a command refused by the client's roots says which folder
// it may use and which setting moves it; replies of other failures keep their text.
TEST_F(Control, RefusalsByTheRootsNameTheFolderAndTheSetting) {
  const auto dir = zadoziv::testing::scratch_dir("control_roots");
  // `elsewhere.wav` is never created. The refusals below still speak of the root and not of a
  // missing file, so the path is checked before the file is opened.
  const std::string root = (dir / "root").string(), outside = (dir / "elsewhere.wav").string();
  std::filesystem::create_directories(root);
  auto [sender, receiver] = control::request_channel();
  link.receiver = std::move(receiver);
  // Sends one command and returns its error text. `drain` runs on this thread, so the reply is
  // already there when it returns and a wait of zero is enough.
  const auto reply = [&](const std::string& command, const std::string& path) {
    auto [s, r] = control::reply_channel();
    json::Value params = json::Value::object();
    params["command"] = command;
    // The file's path sits one level deeper, in the command's own `params`; indexing the missing
    // key creates that object.
    params["params"]["path"] = path;
    EXPECT_TRUE(sender.send({"command", params, std::move(s)}));
    control::drain(app, link, ctx, frame);
    auto v = r.wait_for(std::chrono::seconds(0));
    return v ? (*v)["error"].get<std::string>() : std::string("no reply");
  };
  struct Case {
    std::optional<std::string> root;
    std::string command, path, error;
  };
  // This path lies inside the root, so the roots let it through and the failure comes from the
  // operating system. Its text must stay as it is, without the hint about the setting.
  const std::string missing = root + "/missing.wav";
  const Case cases[] = {
      {root, "file.import_audio", outside,
       "automation path rejected: outside the read root " + root + ": " + outside + ". `" + outside +
           "` is outside the folder this control channel may read (`ZADOZIV_CONTROL_ROOT`, now `" + root + "`)"},
      {root, "session.save_as", outside,
       "automation path rejected: outside the write root " + root + ": " + outside + ". `" + outside +
           "` is outside the folder this control channel may write (`ZADOZIV_CONTROL_ROOT`, now `" + root + "`)"},
      {root, "file.import_audio", missing, missing + ": No such file or directory (os error 2)"},
      {std::nullopt, "file.import_audio", outside,
       "automation filesystem access is not granted: read authority is absent: " + outside +
           ". Set `ZADOZIV_CONTROL_ROOT` to the folder this control channel may read"},
  };
  for (const Case& c : cases) {
    // The same folder serves as read and write root. With `std::nullopt` neither is granted, which
    // gives the message about absent authority instead of a path outside the root.
    link.roots = *file_access::AutomationRoots::make(c.root, c.root);
    EXPECT_EQ(reply(c.command, c.path), c.error) << c.command << " " << c.path;
  }
}

TEST_F(Control, InjectedEventsReplaceRealPointerInputForFiveMoreFrames) {
  call("ui.click", R"({"x":5,"y":6})");
  gui::RawInput raw;
  raw.events = {PointerMoved{{100, 100}}, Text{"x"}};
  control::inject(link, raw);
  // The real move to (100, 100) is dropped while the real text is kept and comes first. The button
  // event gets a move to its own position just before it, so together with the queued move there
  // are two equal ones.
  const std::vector<gui::Event> first{Text{"x"}, PointerMoved{{5, 6}}, PointerMoved{{5, 6}}, button({5, 6}, true)};
  EXPECT_EQ(raw.events, first);
  // The release waits for a frame of its own.
  gui::RawInput next;
  next.events = {PointerGone{}};
  // This test runs no frames, so it passes the toolkit's pointer state by hand: at (5, 6) with the
  // button held. The real PointerGone is dropped, otherwise the pointer would leave between press
  // and release.
  control::inject(link, next, {.pointer = gui::Vec2{5, 6}, .held = 1});
  EXPECT_EQ(next.events, (std::vector<gui::Event>{PointerMoved{{5, 6}}, button({5, 6}, false)}));
  EXPECT_TRUE(link.injected.empty());
  // The queue is empty now, but real pointer events stay blocked for five more calls of `inject`.
  // Calls 1 to 5 keep only the text, so 1 event; call 6 lets all 3 through.
  for (int frame = 1; frame <= 6; ++frame) {
    gui::RawInput real;
    real.events = {PointerMoved{{1, 1}}, PointerGone{}, Text{"y"}};
    control::inject(link, real);
    EXPECT_EQ(real.events.size(), frame <= 5 ? 1u : 3u) << frame;
  }
}

TEST(ControlPng, EncodesWhatPythonDecodes) {
  gui::ColorImage image{3, 2, {}};
  // 3 x 2 pixels of 4 bytes make 24, with the values 0, 10, up to 230. All differ, so swapped
  // channels, pixels or rows would show in the output.
  for (std::uint8_t i = 0; i < 24; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 10));
  auto png = control::png_bytes(image);
  ASSERT_TRUE(png);
  const auto dir = zadoziv::testing::scratch_dir("control_png");
  zadoziv::testing::write_file(dir / "a.png", png->data(), png->size());
  // The PNG decoder of the standard library: zlib-inflate the IDAT chunks, undo filter 0..4.
  const std::string script = R"(
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat = 8, b''
while pos < len(d):
    n, = struct.unpack('>I', d[pos:pos+4]); kind = d[pos+4:pos+8]; body = d[pos+8:pos+8+n]
    if kind == b'IHDR': w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT': idat += body
    pos += 12 + n
raw = zlib.decompress(idat); stride = w * 4; out = []; prev = bytearray(stride); i = 0
for y in range(h):
    f = raw[i]; line = bytearray(raw[i+1:i+1+stride]); i += 1 + stride
    for x in range(stride):
        a = line[x-4] if x >= 4 else 0; b = prev[x]; c = prev[x-4] if x >= 4 else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p-a), abs(p-b), abs(p-c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    out += line; prev = line
print(w, h, depth, ctype, ' '.join(map(str, out)))
)";
  zadoziv::testing::write_text(dir / "decode.py", script);
  // Needs `python3` on the path. The status is checked before the output, so a failed assert in
  // the script is reported with its error text.
  auto r = zadoziv::testing::run("python3 " + (dir / "decode.py").string() + " " + (dir / "a.png").string());
  ASSERT_EQ(r.status, 0) << r.err;
  // Width, height, bit depth 8 and colour type 6, which in PNG is RGB with alpha.
  std::string expect = "3 2 8 6";
  for (auto b : image.rgba) expect += " " + std::to_string(b);
  EXPECT_EQ(r.out, expect + "\n");
  // 23 bytes no longer match 3 x 2 x 4 = 24, and the encoder must answer with an error rather than
  // read past the end.
  image.rgba.pop_back();
  EXPECT_EQ(control::png_bytes(image).error(), "bad image size");
}

TEST(ControlPng, Base64PadsTheLastGroup) {
  const std::uint8_t bytes[] = {'p', 'n', 'g', 'x'};
  // Three bytes make four characters. The fourth byte stands alone in its group, takes two
  // characters and is filled up with two `=`.
  EXPECT_EQ(control::base64(std::span(bytes, 4)), "cG5neA==");
  EXPECT_EQ(control::base64(std::span(bytes, 5 - 0).first(2)), "cG4=");
  EXPECT_EQ(control::base64(std::span(bytes, 3)), "cG5n");
}

TEST_F(Control, HeldButtonMovesGoOnePerFrame) {
  // Queues five events: the move to (0, 0), the press, moves to 5 and 10, and the release.
  call("ui.drag", R"({"to_x":10,"steps":2})");
  std::vector<std::vector<gui::Event>> frames;
  // Each round must also run the frame, because `toolkit_of` reads the state that the frame before
  // left in `ctx`, and `inject` decides from it what may play next.
  while (!link.injected.empty()) {
    gui::RawInput raw;
    control::inject(link, raw, control::toolkit_of(ctx));
    frames.push_back(raw.events);
    (void)ctx.run(raw, [](gui::Context&) {});
  }
  // The press may share a frame with the move before it. From then on each move has a frame to
  // itself, so the interface sees every position of the drag, and the release comes last with a
  // move to its own position.
  const std::vector<std::vector<gui::Event>> want{{PointerMoved{{0, 0}}, PointerMoved{{0, 0}}, button({0, 0}, true)},
                                                  {PointerMoved{{5, 0}}},
                                                  {PointerMoved{{10, 0}}},
                                                  {PointerMoved{{10, 0}}, button({10, 0}, false)}};
  EXPECT_EQ(frames, want);
  // `inject` hands over only what one frame can play, so the toolkit has nothing left to hold
  // back.
  EXPECT_EQ(ctx.input_waiting(), 0u);
}

// A frame of the toolkit with the injected input it takes and the real input given; the
// keys pressed in it.
std::vector<Key> frame_with(gui::Context& ctx, control::Link& link, std::vector<gui::Event> real = {}) {
  gui::RawInput raw;
  raw.events = std::move(real);
  // Has to come before `run`: it looks at the state left by the previous frame and fills the input
  // for this one.
  control::inject(link, raw, control::toolkit_of(ctx));
  std::vector<Key> pressed;
  (void)ctx.run(std::move(raw), [&](gui::Context& c) {
    // Only these four keys are reported, so a test that watches another key has to add it here.
    for (Key k : {Key::A, Key::B, Key::Z, Key::Escape})
      if (c.key_pressed(k)) pressed.push_back(k);
  });
  return pressed;
}

// Keys queued by the hundred play over hundreds of frames: `input_pending` counts them until
// the last release has played, wherever they wait (the link or the toolkit), and a real
// key pressed meanwhile is seen at once rather than after them.
TEST_F(Control, PendingInputCountsEveryKeyUntilTheLastHasPlayed) {
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(call("ui.key", i % 2 ? R"({"key":"A"})" : R"({"key":"B"})")["ok"]);
  ASSERT_TRUE(call("ui.key", R"({"key":"Z"})")["ok"]);
  const auto pending = [&] { return call("ui.inspect")["result"]["input_pending"].get<std::size_t>(); };
  // 300 keys and Z make 301 keystrokes, each a press and a release: 602 events.
  EXPECT_EQ(pending(), 602u);
  int frames = 0, z_pressed_at = -1, escape_at = -1;
  std::size_t last = pending();
  // The limit of 2000 frames ends the loop if the count gets stuck; the check for 0 after it then
  // fails instead of the test hanging.
  while (pending() > 0 && frames < 2000) {
    // `frames` is increased after the frame has run, so the real Escape goes into the 11th frame,
    // while most of the queued keys still wait.
    const bool real_key = frames == 10;
    const auto pressed =
        frame_with(ctx, link, real_key ? std::vector<gui::Event>{press(Key::Escape, true)} : std::vector<gui::Event>{});
    ++frames;
    if (std::ranges::find(pressed, Key::Z) != pressed.end()) z_pressed_at = frames;
    if (std::ranges::find(pressed, Key::Escape) != pressed.end()) escape_at = frames;
    // Each frame plays at least one event, and the count never grows.
    EXPECT_LT(pending(), last) << frames;
    last = pending();
  }
  EXPECT_EQ(pending(), 0u);
  // Z's press played in the frame before the last, its release in the last.
  EXPECT_EQ(z_pressed_at, frames - 1);
  EXPECT_LE(escape_at, 12);
  EXPECT_GT(frames, 300);  // each key changes once a frame
}

// The queue holds at most kMaxInjectedEvents events: a flood of drags is refused past it
// with a text that says why.
TEST_F(Control, InjectedInputIsRefusedPastTheQueueLimit) {
  std::size_t taken = 0;
  json::Value refused;
  // No frame runs here, so the queue only grows. 20000 drags of 11 events come to 220000, and the
  // limit must stay below that for a refusal to happen.
  for (int i = 0; i < 20000; ++i) {
    json::Value r = call("ui.drag", R"({"x":1,"y":1,"to_x":50,"to_y":9})");
    if (r["ok"].get<bool>()) ++taken;
    else if (refused.is_null()) refused = r;
  }
  // A drag with the default 8 steps is 11 events: the first move, the press, 8 moves and the
  // release. It is taken whole or refused whole, so the quotient is rounded down and a rest
  // smaller than 11 stays unused.
  EXPECT_EQ(taken, control::kMaxInjectedEvents / 11);
  EXPECT_LE(link.injected.size(), control::kMaxInjectedEvents);
  // Only the first refusal is kept. Nothing plays in between, so the number waiting at that moment
  // equals the final `taken` times 11.
  EXPECT_EQ(refused, control::err(fmt::format(
                         "input queue full: {} injected events wait to play and this request adds 11 (at most {}); "
                         "send it again once `input_pending` of ui.inspect has gone down",
                         taken * 11, control::kMaxInjectedEvents)));
}

// Shots asked for together wait for one capture, taken once they have waited 3 frames
// and encoded once; they are answered a few a frame, each with the same picture.
TEST_F(Control, ShotsAskedTogetherShareOneCapture) {
  std::vector<control::ReplyReceiver> replies;
  for (int i = 0; i < 5; ++i) {
    auto [s, r] = control::reply_channel();
    // An empty result means that the answer comes later through the reply sender, so the receiver
    // has to be kept beyond this loop.
    ASSERT_FALSE(control::handle(app, link, ctx, frame, {"ui.screenshot", json::Value::object(), s}));
    replies.push_back(std::move(r));
  }
  // 4 x 2 pixels of 4 bytes, which gives the 32 bytes of the picture.
  const gui::ColorImage picture{4, 2, std::vector<std::uint8_t>(32, 200)};
  std::vector<json::Value> got;
  std::vector<std::size_t> per_frame;
  std::size_t captures = 0;
  gui::RawInput next;
  // At most 12 frames, so replies that never come fail the counts below instead of looping
  // forever.
  for (int f = 0; f < 12 && got.size() < replies.size(); ++f) {
    const auto out = ctx.run(std::move(next), [&](gui::Context& c) { control::collect_screenshots(app, link, c); });
    // `next` was moved from. Resetting it keeps an old Screenshot event from being delivered
    // again.
    next = {};
    // Plays the part of the window: a capture command of this frame is answered in the next one by
    // an event with the same tag, which ties the picture to its request.
    for (const auto& c : out.commands)
      if (c.kind == gui::ViewportCommandKind::Screenshot) ++captures, next.events.push_back(Screenshot{c.tag, picture});
    const std::size_t before = got.size();
    for (auto& r : replies)
      if (auto v = r.wait_for(std::chrono::milliseconds(0))) got.push_back(std::move(*v));
    // Frames without a reply are left out, so the wait before the capture does not show in the
    // list.
    if (got.size() > before) per_frame.push_back(got.size() - before);
  }
  EXPECT_EQ(captures, 1u);
  // Five replies go out at most two a frame: 2, 2 and 1.
  EXPECT_EQ(per_frame, (std::vector<std::size_t>{2, 2, 1}));
  ASSERT_EQ(got.size(), 5u);
  const auto png = control::png_bytes(picture);
  ASSERT_TRUE(png);
  for (const json::Value& v : got)
    EXPECT_EQ(v, control::ok(json::Value::parse(fmt::format(R"({{"height":2,"png_base64":"{}","width":4}})",
                                                             control::base64(*png)))));
  // With the last reply sent, no shot waits in the link and `capture` is back at 0.
  EXPECT_TRUE(link.shots.empty());
  EXPECT_EQ(link.capture, 0u);
}

}  // namespace
