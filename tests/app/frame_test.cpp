// The frame object without a window: screenshots through the control channel, the
// client's file roots, quitting and the window title, the save-changes prompt, what the
// creator sets up from the settings folder, and the window icon.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/frame.hpp"
#include "app/icon.hpp"
#include "app/signals.hpp"
#include "app/startup.hpp"
#include "commands/table.hpp"
#include "gui/context.hpp"
#include "model/b64.hpp"
#include "support/support.hpp"
#include "ui/dialogs.hpp"
#include "ui/views/shell/recovery.hpp"

using namespace zadoziv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Framed : ::testing::Test {
  fs::path root = zadoziv::testing::scratch_dir("app_frame");
  control::RequestSender sender;
  app::App* frame = nullptr;
  std::unique_ptr<gui::Headless> h;

  void SetUp() override {
    ::setenv("ZADOZIV_NO_PREFS", "", 1);
    ::setenv("ZADOZIV_CONTROL_ROOT", root.c_str(), 1);
    h = std::make_unique<gui::Headless>([this](gui::Context& ctx) {
      auto sound = std::make_unique<SoundApp>(Engine(session::Session{}, cmd::command_specs()), nullptr);
      control::Link link;
      auto [s, r] = control::request_channel();
      sender = std::move(s);
      link.receiver = std::move(r);
      auto a = std::make_unique<app::App>(ctx, std::move(sound), std::move(link), std::nullopt, nullptr);
      frame = a.get();
      return a;
    });
  }
  void TearDown() override {
    h.reset();
    ::unsetenv("ZADOZIV_CONTROL_ROOT");
  }

  control::ReplyReceiver send(std::string method, std::string_view params = "{}") {
    auto [s, r] = control::reply_channel();
    EXPECT_TRUE(sender.send({std::move(method), json::Value::parse(params), std::move(s)}));
    return std::move(r);
  }
  // Steps frames until the reply comes; the reply and the frames it took.
  std::pair<json::Value, int> await(control::ReplyReceiver& r, int limit = 20) {
    for (int n = 1; n <= limit; ++n) {
      h->step();
      if (auto v = r.wait_for(0ms)) return {*v, n};
    }
    return {json::Value(), limit};
  }
};

// The headless runner's picture: the window's size in the clear colour.
std::vector<std::uint8_t> expected_png() {
  gui::ColorImage image{800, 600, {}};
  for (std::size_t i = 0; i < 800 * 600; ++i) image.rgba.insert(image.rgba.end(), {8, 8, 8, 180});
  return control::png_bytes(image).value();
}

}  // namespace

TEST_F(Framed, ScreenshotsAnswerFromTheThirdFrameOnEachSeparately) {
  h->step();
  auto a = send("ui.screenshot");
  auto b = send("ui.screenshot", R"({"path":5})");
  auto [first, frames] = await(a);
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(frames, 4);  // handled in frame 1, captured after frame 3, delivered in frame 4
  auto second = b.wait_for(1s);
  ASSERT_TRUE(second);
  for (const json::Value* v : {&first, &*second}) {
    ASSERT_TRUE((*v)["ok"].get<bool>()) << v->dump();
    const json::Value& r = (*v)["result"];
    EXPECT_EQ(r["width"], 800);
    EXPECT_EQ(r["height"], 600);
    EXPECT_EQ(b64::decode(r["png_base64"].get<std::string>()), expected_png());
  }
  EXPECT_EQ(frame->sound().pending_shots, 0u);
}

TEST_F(Framed, ScreenshotFilesStayInsideTheClientsRoot) {
  h->step();
  const fs::path inside = root / "shot.png";
  auto r1 = send("ui.screenshot", json::Value::object({{"path", inside.string()}}).dump());
  auto [wrote, n1] = await(r1);
  ASSERT_TRUE(wrote["ok"].get<bool>()) << wrote.dump();
  EXPECT_EQ(wrote["result"], json::Value::parse(fmt::format(R"({{"height":600,"path":{},"width":800}})", json::Value(inside.string()).dump())));
  EXPECT_EQ(zadoziv::testing::read_file(inside), expected_png());

  const fs::path missing = root / "no" / "shot.png";
  auto r2 = send("ui.screenshot", json::Value::object({{"path", missing.string()}}).dump());
  auto [failed, n2] = await(r2);
  EXPECT_EQ(failed, control::err(missing.string() + ": No such file or directory"));
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  const fs::path outside = fs::temp_directory_path() / "zadoziv-outside-root.png";
  auto r3 = send("ui.screenshot", json::Value::object({{"path", outside.string()}}).dump());
  auto [refused, n3] = await(r3);
  ASSERT_FALSE(refused["ok"].get<bool>());
  file_access::ScopeGuard scope(control::client_roots());
  EXPECT_EQ(refused["error"], fmt::format("{}. `{}` is outside the folder this control channel may write "
                                          "(`ZADOZIV_CONTROL_ROOT`, now `{}`)",
                                          file_access::check_write(outside).error(), outside.string(), root.string()));
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(Framed, QuitClosesTheWindowAndTheTitleIsSentOnce) {
  const gui::FrameOutput first = h->step();
  const auto titles = [](const gui::FrameOutput& out) {
    std::vector<std::string> t;
    for (const auto& c : out.commands)
      if (c.kind == gui::ViewportCommandKind::Title) t.push_back(c.title);
    return t;
  };
  EXPECT_EQ(titles(first), std::vector<std::string>{"Untitled \u2014 Dazuvoda Ridoz"});
  EXPECT_TRUE(titles(h->step()).empty());
  auto q = send("app.quit");
  const gui::FrameOutput out = h->step();
  EXPECT_EQ(q.wait_for(0ms), control::ok(json::Value::object()));
  EXPECT_TRUE(std::ranges::any_of(out.commands, [](const auto& c) { return c.kind == gui::ViewportCommandKind::Close; }));
}

TEST(Signals, AskOnceThenQuitKeepingTheAutosave) {
  using app::signals::Answer;
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  struct Case {
    bool dirty, shown;
    std::optional<std::chrono::steady_clock::time_point> previous;
    Answer want;
  };
  const Case cases[] = {
      {false, true, std::nullopt, Answer::Quit},  // nothing to lose
      {true, true, std::nullopt, Answer::Ask},    // the first asks through the window
      {true, true, t0 - 2s, Answer::Quit},        // a second soon after
      {true, true, t0 - 3s, Answer::Quit},
      {true, true, t0 - 4s, Answer::Ask},         // long after: asks again
      {true, false, std::nullopt, Answer::Quit},  // no window to ask in
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::signals::answer(c.dirty, c.shown, c.previous, t0), c.want) << c.dirty << c.shown << bool(c.previous);
}

TEST(FrameHelpers, OpenPathPicksTheCommandByEnding) {
  ::setenv("ZADOZIV_NO_PREFS", "", 1);
  SoundApp sound(Engine(session::Session{}, cmd::command_specs()), nullptr);
  std::vector<std::string> ran;
  sound.seams.run_ui_command = [&](SoundApp&, std::string_view id, const json::Value& p)
      -> std::optional<std::expected<json::Value, std::string>> {
    ran.push_back(std::string(id) + " " + p.dump());
    return std::expected<json::Value, std::string>(json::Value::object());
  };
  for (const char* path : {"a.RIRAV", "b.MIDI", "c.mid.wav", "d.smf", "x", "e.Mid"}) app::open_path(sound, path);
  EXPECT_EQ(ran, (std::vector<std::string>{
                     R"(session.open {"path":"a.RIRAV"})", R"(file.import_midi {"path":"b.MIDI"})",
                     R"(file.import_audio {"path":"c.mid.wav","at":0})", R"(file.import_midi {"path":"d.smf"})",
                     R"(file.import_audio {"path":"x","at":0})", R"(file.import_midi {"path":"e.Mid"})"}));
}

// A probe drawn in the edit window's place writes what its widget got into the status
// line; the gestures come through the control channel and are read back by "ui.inspect".
TEST_F(Framed, InjectedGesturesReachTheWidgets) {
  gui::Context* ctx = &h->ctx();
  struct Seen {
    int clicks = 0, doubles = 0, secondary = 0, keys = 0;
    gui::Vec2 dragged;
    float scrolled = 0, zoom = 1;
    std::string text;
  };
  auto seen = std::make_shared<Seen>();
  frame->sound().windows.add(ui::Layer::EditWindow, [ctx, seen](ui::View& view) {
    ctx->central_panel([&](gui::Ui& ui) {
      const gui::Response r =
          ui.interact({{100, 100}, {300, 200}}, gui::Id::make("probe"), gui::Sense::click_and_drag());
      seen->clicks += r.clicked;
      seen->doubles += r.double_clicked;
      seen->secondary += r.secondary_clicked;
      if (r.dragged) seen->dragged = seen->dragged + r.drag_delta;
    });
    seen->keys += ctx->consume_key({.ctrl = true, .shift = true, .command = true}, gui::Key::S);
    seen->scrolled += ctx->scroll_delta().y;
    seen->zoom *= ctx->zoom_delta();
    for (const gui::Event& e : ctx->events())
      if (const auto* t = std::get_if<gui::event::Text>(&e)) seen->text += t->text;
    view.status() = fmt::format("clicks {} doubles {} secondary {} keys {} drag {},{} scroll {} zoom {:.4g} text {}",
                                seen->clicks, seen->doubles, seen->secondary, seen->keys, seen->dragged.x,
                                seen->dragged.y, seen->scrolled, seen->zoom, seen->text);
  });
  const auto settle = [&] {
    for (int i = 0; i < 30; ++i) h->step();
  };
  settle();
  for (const char* gesture :
       {R"(["ui.click",{"x":150,"y":150}])", R"(["ui.click",{"x":150,"y":150,"count":2}])",
        R"(["ui.click",{"x":150,"y":150,"button":"right"}])", R"(["ui.key",{"key":"S","cmd":true,"shift":true}])",
        R"(["ui.key",{"key":"S"}])", R"(["ui.text",{"text":"h\u00e9"}])",
        R"(["ui.drag",{"x":120,"y":120,"to_x":220,"to_y":170,"steps":5}])",
        R"(["ui.scroll",{"x":150,"y":150,"dy":-30,"steps":3}])", R"(["ui.zoom",{"x":150,"y":150,"factor":4}])"}) {
    const json::Value g = json::Value::parse(gesture);
    auto r = send(g[0].get<std::string>(), g[1].dump());
    auto [reply, n] = await(r);
    EXPECT_EQ(reply, control::ok(json::Value::object())) << gesture;
    settle();
  }
  auto r = send("ui.inspect");
  auto [inspect, n] = await(r);
  EXPECT_EQ(inspect["result"]["status"], "clicks 3 doubles 1 secondary 1 keys 1 drag 100,50 scroll -30 zoom 4 text h\xc3\xa9")
      << inspect["result"]["status"];
}

// A button held in a second window (the separate mix window) is held for the frame's
// logic as one held in the main window is: a drag there stays one gesture.
TEST_F(Framed, AButtonHeldInASecondWindowIsHeldForTheFrame) {
  const gui::Id second = gui::Id::make("second");
  frame->sound().windows.add(ui::Layer::EditWindow, [second](ui::View& view) {
    gui::show_viewport(view.gui(), second, {}, [](gui::Context& c) { c.central_panel([](gui::Ui&) {}); });
  });
  for (int i = 0; i < 3; ++i) h->step();
  const auto held_after = [&](std::vector<gui::Event> events) {
    h->viewport_input(second, std::move(events));
    h->step();  // the second window takes its input in the main window's drawing
    h->step();  // the next frame's logic sees it
    return frame->sound().pointer_held;
  };
  using gui::event::PointerButtonEvent;
  EXPECT_FALSE(held_after({gui::event::PointerMoved{{100, 100}}}));
  EXPECT_TRUE(held_after({PointerButtonEvent{{100, 100}, gui::PointerButton::Primary, true, {}}}));
  EXPECT_TRUE(held_after({gui::event::PointerMoved{{140, 120}}}));
  EXPECT_FALSE(held_after({PointerButtonEvent{{140, 120}, gui::PointerButton::Primary, false, {}}}));
}

TEST(Creator, SettingsFolderGivesAutosaveLeftoversPresetsAndScale) {
  const fs::path dir = zadoziv::testing::scratch_dir("app_creator");
  fs::remove_all(dir / "Autosave");
  const fs::path left = dir / "Autosave" / "Song 1700000000000-7";
  fs::create_directories(left);
  zadoziv::testing::write_text(left / "lock", "");
  zadoziv::testing::write_text(left / "session.rirav", "not json");
  ::setenv("ZADOZIV_NO_PREFS", "", 1);
  ::setenv("ZADOZIV_CONFIG_DIR", dir.c_str(), 1);
  app::App* made = nullptr;
  gui::Headless h([&](gui::Context& ctx) {
    app::Startup start;
    start.state.ui_scale = 1.25f;
    start.engine = std::make_unique<Engine>(session::Session{}, cmd::command_specs());
    start.no_audio = true;
    auto a = app::create(ctx, std::move(start));
    made = a.get();
    return a;
  });
  ::unsetenv("ZADOZIV_CONFIG_DIR");
  SoundApp& sound = made->sound();
  EXPECT_EQ(sound.autosave_root, dir / "Autosave");
  EXPECT_EQ(sound.presets_folder, dir / "Presets");
  ASSERT_EQ(sound.leftovers.size(), 1u);
  EXPECT_EQ(sound.leftovers[0].folder, left);
  EXPECT_EQ(sound.ui_scale, 1.25f);
  sound.ui_scale = 1.5f;
  h.step();
  EXPECT_EQ(sound.state.ui_scale, 1.5f);  // the current scale is copied every frame
  EXPECT_TRUE(sound.seams.open_file && sound.seams.save_file && sound.seams.choose_folder);
}

// Paths given at start after a session whose audio is long enough to be decoded beside
// the window wait for it and go in order: files after a session are imported into it,
// and of several sessions the last stays open. They go into that session only once it
// opened: Escape on its opening (Cancel) drops them, named on the status line. With a
// leftover offered at start they wait for the recovery prompt: Discard, and they open;
// Recover, and the session the user recovered meets the save prompt before "Big" opens
// (declined here, so nothing is imported into the recovered session). A path that fails
// is named on the status line after what the others did.
TEST(Creator, PathsAfterALongSessionWaitForIt) {
  const fs::path dir = zadoziv::testing::scratch_dir("app_paths_waiting");
  const auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  // A sparse 16-bit mono WAV file of `frames` frames.
  const auto wav = [&](const fs::path& path, std::uint32_t frames) {
    std::string head = "RIFF";
    le(head, 36 + frames * 2, 4), head += "WAVEfmt ", le(head, 16, 4), le(head, 1, 2), le(head, 1, 2);
    le(head, 48000, 4), le(head, 96000, 4), le(head, 2, 2), le(head, 16, 2), head += "data", le(head, frames * 2, 4);
    zadoziv::testing::write_text(path, head);
    fs::resize_file(path, head.size() + std::uint64_t{frames} * 2);
    return path.string();
  };
  // "Big": one source of 34 MiB, decoded ahead; "Second": nothing.
  fs::create_directories(dir / "Audio Files");
  auto big = session::Session::make("Big", 48000);
  const auto id = ids::allocate_as<ids::SourceId>(big.next_id);
  ASSERT_TRUE(id);
  const std::uint32_t long_frames = 17u << 20;
  wav(dir / "Audio Files" / "big.wav", long_frames);
  big.sources.mut().push_back(source::Source{.id = *id, .name = "big", .path = "Audio Files/big.wav", .channels = 1,
                                             .frames = long_frames, .sample_rate = 48000, .format = FileFormat::Wav});
  const std::string big_file = (dir / "Big.rirav").string(), second = (dir / "Second.rirav").string();
  zadoziv::testing::write_text(big_file, big.to_json());
  zadoziv::testing::write_text(second, session::Session::make("Second", 48000).to_json());
  const std::string wave = wav(dir / "short.wav", 4800), tune = (dir / "tune.mid").string();
  zadoziv::testing::write_text(tune, std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x0c"
                                                 "\0\x90\x3c\x40\x60\x80\x3c\x40\0\xff\x2f\0",
                                                 34));
  const std::string missing = (dir / "missing.wav").string();
  // The settings folder of a run that died with "Lost" unsaved.
  const fs::path with_leftover = dir / "config";
  const auto leave_leftover = [&] {
    const fs::path folder = with_leftover / "Autosave" / "Lost 1-1";
    fs::create_directories(folder);
    zadoziv::testing::write_text(folder / "lock", "");
    zadoziv::testing::write_text(folder / "origin", "");
    zadoziv::testing::write_text(folder / "session.rirav", session::Session::make("Lost", 48000).to_json());
  };
  enum class Then { Wait, Cancel, Discard, Recover };
  struct Row {
    std::vector<std::string> paths;
    Then then;
    std::string open;                        // the session open at the end
    std::vector<std::string> track_kinds;    // its tracks
    std::string status;                      // the status line at the end (empty: not checked)
  };
  const std::string dropped = "; “tune.mid” and 1 more were not imported, as “Big.rirav” did not open";
  const Row rows[] = {
      {{big_file, tune, wave}, Then::Wait, "Big", {"Instrument", "Audio"}, "Imported “short.wav”"},
      {{big_file, second}, Then::Wait, "Second", {}, ""},
      {{big_file, tune, wave}, Then::Cancel, "Untitled", {}, "Opening cancelled" + dropped},
      {{missing, wave}, Then::Wait, "Untitled", {"Audio"},
       "Imported “short.wav”; " + missing + ": No such file or directory (os error 2)"},
      {{big_file, tune, wave}, Then::Discard, "Big", {"Instrument", "Audio"}, "Imported “short.wav”"},
      {{big_file, tune, wave}, Then::Recover, "Lost", {}, ""},
  };
  ::setenv("ZADOZIV_NO_PREFS", "", 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.then));
    const bool leftover = row.then == Then::Discard || row.then == Then::Recover;
    fs::remove_all(with_leftover);
    if (leftover) leave_leftover();
    ::setenv("ZADOZIV_CONFIG_DIR", leftover ? with_leftover.c_str() : "", 1);  // else no autosave
    app::App* made = nullptr;
    gui::Headless h([&](gui::Context& ctx) {
      app::Startup start;
      start.engine = std::make_unique<Engine>(session::Session{}, cmd::command_specs());
      start.no_audio = true;
      start.paths = row.paths;
      auto a = app::create(ctx, std::move(start));
      made = a.get();
      return a;
    });
    SoundApp& sound = made->sound();
    // Nothing opens under the recovery prompt; else the long session's audio is decoded first.
    EXPECT_EQ(bool(sound.import_ahead), row.paths.front() == big_file && !leftover);
    bool chose = false;
    for (int i = 0; i < 6000 && (sound.import_ahead || !sound.paths_waiting.empty() || sound.dialogs.open); ++i) {
      if (row.then == Then::Cancel && sound.import_ahead && !std::exchange(chose, true)) sound.cancel_import();
      if (leftover && !sound.leftovers.empty()) {
        EXPECT_EQ(sound.paths_waiting.size(), row.paths.size());
        EXPECT_EQ(sound.engine.session().name, "Untitled");
        const autosave::Leftover offered = sound.leftovers.front();
        recovery::finish(sound, offered, false,
                         row.then == Then::Discard ? recovery::Choice::Discard : recovery::Choice::Recover);
      }
      if (row.then == Then::Recover && sound.dialogs.open) {
        EXPECT_EQ(sound.dialogs.open_name(), "save_changes");
        EXPECT_EQ(sound.paths_waiting.size(), 2u);  // held behind "Big", whose open waits for the answer
        dialogs::Dialog prompt = std::move(*sound.dialogs.open);
        sound.dialogs.open.reset();
        dialogs::conclude(sound, std::move(prompt), dialogs::Outcome{.cancel = true});
      }
      h.step();
      std::this_thread::sleep_for(10ms);
    }
    h.step();
    const session::Session& s = sound.engine.session();
    EXPECT_EQ(s.name, row.open) << sound.state.status;
    std::vector<std::string> kinds;
    for (const auto& t : s.tracks) kinds.emplace_back(track::name(t->kind));
    EXPECT_EQ(kinds, row.track_kinds) << sound.state.status;
    if (!row.status.empty()) {
      EXPECT_EQ(sound.state.status, row.status);
    }
    if (row.then == Then::Recover) {
      EXPECT_TRUE(sound.state.status.ends_with(dropped)) << sound.state.status;
    }
  }
  ::unsetenv("ZADOZIV_CONFIG_DIR");
}

TEST(WindowIcon, DecodesAsImageMagickDoes) {
  auto icon = app::decode_png(app::icon_png());
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 512u);
  EXPECT_EQ(icon->height, 512u);
  const auto r = zadoziv::testing::run("/usr/bin/convert " + zadoziv::testing::shell_quote(std::string(ZADOZIV_APP_TEST_DIR) + "/../../src/app/icon.png") +
                                       " -depth 8 RGBA:-");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(icon->rgba == std::vector<std::uint8_t>(r.out.begin(), r.out.end()));
  EXPECT_EQ(app::window_options(UiState{}).icon, *icon);
  const std::uint8_t broken[] = {0x89, 'P', 'N', 'G', 0, 0};
  EXPECT_FALSE(app::decode_png(broken));
}
