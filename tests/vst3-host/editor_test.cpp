// Editors: the host object's interfaces, the edit list, the editor's life in a window of
// ours (a recording backend), its sizes, the run loop, destruction off the main thread;
// and the real X11 window under an Xvfb server that the test starts itself.
#include "support/support.hpp"
#include "vst3-host/window.hpp"
#include "vst3_helpers.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

// Follows a plug-in editor from the host object it talks to, through opening, sizing, edits and
// closing, to a real X11 window. Most tests swap the window system for FakeBackend, which logs the
// window calls, while the test module's probe logs the calls on the view and the controller;
// comparing the two logs shows what happened and in which order. Much of the work happens in
// idle(): it delivers edits, serves descriptors and timers, and takes down an editor whose window
// was closed. Opening is allowed on the main thread only.
extern char** environ;

namespace zadoziv::vst3_host {
namespace {

namespace fs = std::filesystem;
namespace tv = testing::vst3;
namespace tc = testing::clap;
using Edits = std::vector<std::pair<std::string, float>>;

TEST(Vst3HostContext, Interfaces) {
  // The Ref holds the object's first reference. Each successful queryInterface below adds one that
  // is released again, so the count is back at 1 when it is checked.
  ffi::Ref<ffi::HostContext> host(new ffi::HostContext());
  abi::char16 name[128];
  EXPECT_EQ(host->getName(name), abi::kResultOk);
  EXPECT_EQ(ffi::read_c16(name), "Dazuvoda Ridoz");
  EXPECT_EQ(host->getName(nullptr), abi::kInvalidArgument);
  // Starts as a non-null pointer, so that the refused call can be seen to clear it.
  void* obj = &name;
  EXPECT_EQ(host->createInstance(nullptr, nullptr, &obj), abi::kResultFalse);
  EXPECT_EQ(obj, nullptr);
  for (const abi::Uid* iid : {&abi::kFUnknownIid, &abi::kIHostApplicationIid, &abi::kIComponentHandlerIid}) {
    EXPECT_EQ(host->queryInterface(iid->data(), &obj), abi::kResultOk);
    static_cast<abi::FUnknown*>(obj)->release();
  }
  EXPECT_EQ(host->queryInterface(abi::kIComponentHandlerIid.data(), &obj), abi::kResultOk);
  // The result passes through a void pointer, so it must be the address of the IComponentHandler
  // base itself; the address of another base would lead to the wrong virtual table.
  EXPECT_EQ(obj, static_cast<abi::IComponentHandler*>(host.get()));
  static_cast<abi::FUnknown*>(obj)->release();
  EXPECT_EQ(host->queryInterface(abi::kIMessageIid.data(), &obj), abi::kNoInterface);
  EXPECT_EQ(host->ref_count(), 1u);

  // 300 distinct parameters give the first 256; a known one only changes its value.
  for (std::uint32_t id = 0; id < 300; ++id) host->performEdit(id, 0.5);
  // The list is full by now, yet a known id is still accepted. The value is clamped to 1.0 and the
  // entry keeps its place.
  host->performEdit(3, 7.0);
  // A value that is not a number is ignored, so parameter 4 keeps its 0.5.
  host->performEdit(4, std::nan(""));
  const auto edits = host->take_edits();
  ASSERT_EQ(edits.size(), 256u);
  EXPECT_EQ(edits[3], (std::pair<std::uint32_t, double>{3, 1.0}));
  EXPECT_EQ(edits[4].second, 0.5);
  EXPECT_EQ(edits.back().first, 255u);
  // Taking the edits also empties the list.
  EXPECT_TRUE(host->take_edits().empty());
  // Only a restart that carries the latency flag is remembered; a change of inputs and outputs
  // leaves the mark unset.
  EXPECT_FALSE(host->take_latency_changed());
  host->restartComponent(abi::kIoChanged);
  EXPECT_FALSE(host->take_latency_changed());
  host->restartComponent(abi::kLatencyChanged);
  EXPECT_TRUE(host->take_latency_changed());
}

// Records the calls a window would get.
struct FakeBackend final : window::Backend {
  std::expected<std::uint64_t, std::string> create(std::string_view title, std::int32_t w, std::int32_t h) override {
    log.push_back("create(" + std::string(title) + "," + std::to_string(w) + "x" + std::to_string(h) + ")");
    // The counter is raised before use, so the first window is 101 and the second 102; the tests
    // below rely on these numbers.
    shown[++next] = true;
    return next;
  }
  void destroy(std::uint64_t id) override { log.push_back("destroy(" + std::to_string(id) + ")"); }
  void raise(std::uint64_t id) override { log.push_back("raise(" + std::to_string(id) + ")"); }
  void resize(std::uint64_t id, std::int32_t w, std::int32_t h) override {
    log.push_back("resize(" + std::to_string(id) + "," + std::to_string(w) + "x" + std::to_string(h) + ")");
  }
  // An id that was never created reads as hidden, because the map adds a false entry for it.
  bool visible(std::uint64_t id) override { return shown[id]; }
  std::vector<std::string> log;
  std::map<std::uint64_t, bool> shown;
  std::uint64_t next = 100;
};

// Replaces the window system with the recording backend, so these tests need no display. Calls of
// the module are read from a mark, so a check sees only what followed the step it is about.
class Vst3Editor : public tv::PluginTest {
 protected:
  void SetUp() override {
    tv::PluginTest::SetUp();
    window::set_backend(fake_);
  }
  void TearDown() override { window::set_backend(nullptr); }
  // Keeps the calls on the view and the one that creates it, so that other controller traffic does
  // not disturb the comparison.
  std::vector<std::string> view_calls(int from) {
    std::vector<std::string> out;
    for (auto& c : tv::calls(probe(), from))
      if (c.starts_with("view.") || c == "controller.createView") out.push_back(c);
    return out;
  }
  int mark() { return probe().record_count.load(); }
  // Shared with the window code, so a test can read the log or hide a window while the editor is
  // using it.
  std::shared_ptr<FakeBackend> fake_ = std::make_shared<FakeBackend>();
};

TEST_F(Vst3Editor, OpenRaiseCloseByTheUserAndOpenAgain) {
  auto gain = make(tv::Gain);
  ASSERT_TRUE(gain);
  auto editor = gain->editor();
  ASSERT_TRUE(editor);
  int m = mark();
  ASSERT_TRUE(editor->open());
  EXPECT_TRUE(editor->is_open());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(probe().parent), 101u) << "the window id is the view's parent";
  ASSERT_TRUE(editor->open()) << "already open: raised";
  // One create for two calls of open: opening ends with a raise, and an editor that is already
  // open is only raised again.
  EXPECT_EQ(fake_->log, (std::vector<std::string>{"create(ZT Gain,400x300)", "raise(101)", "raise(101)"}));
  // The frame has to be set before the view is attached, because on Linux a plug-in gets the
  // host's run loop through its frame.
  EXPECT_EQ(view_calls(m), (std::vector<std::string>{"controller.createView", "view.setFrame", "view.attached(X11EmbedWindowID)"}));

  // The window manager closed it: the next idle destroys the editor.
  fake_->shown[101] = false;
  // False as soon as the window is hidden, although the view stays alive until idle runs.
  EXPECT_FALSE(editor->is_open());
  m = mark();
  EXPECT_TRUE(editor->idle().empty());
  EXPECT_EQ(view_calls(m), (std::vector<std::string>{"view.removed", "view.setFrame(null)", "view.destroyed"}));
  EXPECT_EQ(fake_->log.back(), "destroy(101)");
  ASSERT_TRUE(editor->open());
  EXPECT_EQ(fake_->log.back(), "raise(102)") << "a fresh window and view";
  // Closing from our side takes the window down at once, without waiting for idle.
  gain->close_editor();
  EXPECT_FALSE(editor->is_open());
  EXPECT_EQ(fake_->log.back(), "destroy(102)");
}

TEST_F(Vst3Editor, Sizes) {
  auto gain = make(tv::Gain);
  struct Case {
    abi::ViewRect rect;
    std::string want;
  };
  // The fields are left, top, right and bottom, and each side is held between 1 and 16384 on its
  // own. {10, 20, 5, 320} has a width of -5, raised to 1, and a height of 300. In the last row the
  // width is 2^32 - 1, which overflows 32 bits, so the subtraction needs a wider type.
  const std::vector<Case> cases{
      {{0, 0, 0, 0}, "1x1"},
      {{0, 0, 40000, 500}, "16384x500"},
      {{10, 20, 5, 320}, "1x300"},
      {{INT32_MIN, 0, INT32_MAX, 2}, "16384x2"},
  };
  probe().keep_rect = false;
  for (const Case& c : cases) {
    probe().view_rect = c.rect;
    ASSERT_TRUE(gain->open_editor());
    // The last entry is the raise that ends open, so the create is the one before it.
    EXPECT_EQ(fake_->log.at(fake_->log.size() - 2), "create(ZT Gain," + c.want + ")");
    gain->close_editor();
  }
  probe().keep_rect = true;
  ASSERT_TRUE(gain->open_editor());
  EXPECT_EQ(fake_->log.at(fake_->log.size() - 2), "create(ZT Gain,400x300)");
  // The view asks for another size: the window follows, then the view's onSize.
  abi::ViewRect r{0, 0, 640, 0};
  const int m = mark();
  EXPECT_EQ(probe().frame->resizeView(nullptr, nullptr), abi::kInvalidArgument);
  EXPECT_EQ(probe().frame->resizeView(nullptr, &r), abi::kResultOk);
  // A height of 0 becomes 1, the same lower limit as at opening. The fake's counter still holds
  // the id of the newest window.
  EXPECT_EQ(fake_->log.back(), "resize(" + std::to_string(fake_->next) + ",640x1)");
  void* view = nullptr;
  (void)view;
  EXPECT_TRUE(view_calls(m).empty()) << "no view given, no onSize";
  gain->close_editor();
}

TEST_F(Vst3Editor, EditsBecomePlainValuesAndEarlierOnesAreDropped) {
  auto gain = make(tv::Gain);
  auto editor = gain->editor();
  probe().handler->performEdit(1, 0.75);  // before open: discarded
  ASSERT_TRUE(editor->open());
  abi::IComponentHandler* h = probe().handler;
  // Parameter 2 is edited twice and is reported once, in its first place and with its last value.
  // Normalised values become plain ones: 0.25 of parameter 1 is 1.0, and two thirds of parameter 2
  // is 2.0.
  h->performEdit(2, 0.5);
  h->performEdit(1, 0.25);
  h->performEdit(99, 0.5);  // not a listed parameter
  h->performEdit(3, 1.0);   // the bypass is not listed either
  h->performEdit(2, 2.0 / 3.0);
  EXPECT_EQ(editor->idle(), (Edits{{"2", 2.0f}, {"1", 1.0f}}));
  EXPECT_TRUE(editor->idle().empty());
  // A value set elsewhere reaches the controller's display.
  const int m = mark();
  editor->set_param("1", 3.0f);
  editor->set_param("2", 1.0f);
  editor->set_param("zz", 1.0f);
  // The way back gives 3.0 as 0.75 and 1.0 as one third. The unknown id zz causes no call at all.
  EXPECT_EQ(tv::calls(probe(), m), (std::vector<std::string>{"controller.setParamNormalized(1,0.750000)",
                                                              "controller.setParamNormalized(2,0.333333)"}));
}

TEST_F(Vst3Editor, TheRunLoopIsServedByIdle) {
  auto gain = make(tv::Gain);
  auto editor = gain->editor();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Handed over before open, so that the view finds the descriptor when it is attached.
  probe().pipe_read = fds[0];
  probe().pipe_write = fds[1];
  probe().fd_calls = 0;
  probe().timer_calls = 0;
  ASSERT_TRUE(editor->open());
  editor->idle();
  EXPECT_EQ(probe().fd_calls.load(), 0) << "nothing to read";
  // One byte makes the read end ready, and the handler is called from the next idle, not from the
  // write.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  editor->idle();
  EXPECT_EQ(probe().fd_calls.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  editor->idle();
  // No exact count, because the earlier idle calls may have served the timer as well.
  EXPECT_GE(probe().timer_calls.load(), 1);
  editor->close();
  const int timers = probe().timer_calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  editor->idle();
  EXPECT_EQ(probe().timer_calls.load(), timers) << "unregistered in removed";
  // Cleared before the pipe is closed, since the system may give the same descriptor numbers to
  // something else.
  probe().pipe_read = probe().pipe_write = -1;
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(Vst3Editor, MainThreadOnlyAndAFaceThatOutlivesItsInstance) {
  auto gain = make(tv::Gain);
  auto editor = gain->editor();
  // The same editor object is refused only because of the calling thread. The window class has a
  // check of its own, so it refuses even when it is used without an editor. The ASSERT lines leave
  // the lambda, not the test.
  std::thread([&] {
    auto r = editor->open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "plugin editors must be opened on the main thread");
    auto w = window::HostWindow::create("x", 10, 10);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "not on the main thread");
  }).join();
  // The editor object does not keep its instance alive: this really ends the plug-in, and later
  // calls must report an error or do nothing.
  gain.reset();
  auto r = editor->open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the plugin is gone");
  editor->set_param("1", 1.0f);  // no effect, no crash
  EXPECT_FALSE(editor->is_open());
  // Two ways to have no editor: here there is not even an editor object, while the Single class
  // fails only when it is asked for a view. Both give the same text.
  auto synth = make(tv::FailController);
  EXPECT_EQ(synth->editor(), nullptr);
  EXPECT_EQ(synth->open_editor().error().to_string(), "this plugin has no editor");
  auto single = make(tv::Single);
  auto e = single->open_editor();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "this plugin has no editor") << "createView gives none";
}

TEST_F(Vst3Editor, DestroyedOffTheMainThreadWithItsEditorOpen) {
  auto gain = make(tv::Gain);
  ASSERT_TRUE(gain->open_editor());
  // A hold of the test's own on the module, so that its pinned state can still be read after the
  // plug-in is gone.
  auto bundle = ffi::Bundle::loaded(tree_.main);
  ASSERT_TRUE(bundle);
  EXPECT_FALSE(bundle->pinned());
  const int m = mark();
  std::thread([&] { gain.reset(); }).join();
  EXPECT_EQ(tc::log_lines_with("WARN zadoziv_vst3_host::ffi: vst3: editor still open while its plugin is destroyed off the main thread").size(), 1u);
  EXPECT_TRUE(bundle->pinned()) << "its exit function is never called";
  // Not even view.removed is called, since a view may be used on the main thread only. The view is
  // left as it is, so the code behind it must stay loaded, which is what pinning is for.
  for (const auto& c : tv::calls(probe(), m)) EXPECT_FALSE(c.starts_with("view.")) << c;
}

// ---- Under a real X server ----------------------------------------------------------------

// An Xvfb server on a display it picks itself (-displayfd), stopped at the end.
class Xvfb {
 public:
  // Starts the server and waits until it has written its display number and a newline, which it
  // does once it can take connections. After a failure display_ stays empty, so the test is
  // skipped instead of failing.
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Gives the child the write end of the pipe as descriptor 3, the number passed after
    // -displayfd.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"};
    // posix_spawnp takes mutable pointers ended by a null. They point into the strings of args, so
    // args must not change until the call is done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Our own write end is closed by now, so the read also ends when the server quits without
    // writing a number; otherwise it would block for good.
    std::string number;
    char c;
    while (pid_ && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    // With a pid of 0, kill would signal our whole process group.
    if (pid_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Makes a real connection, since having a display number does not prove that the server accepts
  // clients.
  bool ready() const {
    if (display_.empty()) return false;
    Display* d = ::XOpenDisplay(display_.c_str());
    if (d) ::XCloseDisplay(d);
    return d != nullptr;
  }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  pid_t pid_ = 0;
};

// Reads one pixel as 0xRRGGBB, with the bits above the 24 colour bits masked off. The value for a
// failed read equals neither of the colours tested below, so a failure cannot pass for a match.
unsigned long pixel_at(Display* d, Window w, int x, int y) {
  XImage* img = ::XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0xDEAD;
  const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return p;
}

// Sets no recording backend, so the windows here are real ones.
class Vst3EditorX11 : public tv::PluginTest {};

TEST_F(Vst3EditorX11, AnEditorDrawsIntoItsWindowAndTheWindowManagerClosesIt) {
  Xvfb server;
  if (!server.ready()) GTEST_SKIP() << "Xvfb could not be started";
  // Must be set before the editor opens, since the connection to the server is made from it.
  tc::set_env("DISPLAY", server.display().c_str());
  auto gain = make(tv::Gain);
  probe().draw = true;
  auto editor = gain->editor();
  // With many X servers starting at once on a loaded machine a connection can be refused
  // now and then; a second attempt tells that apart from a display that never opens.
  auto opened = editor->open();
  for (int attempt = 0; !opened && attempt < 3; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    opened = editor->open();
  }
  ASSERT_TRUE(opened) << opened.error().to_string();
  Display* d = ::XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  // The parent given to the view is the X window id itself, so a second connection can look at the
  // same window.
  const Window w = static_cast<Window>(reinterpret_cast<std::uintptr_t>(probe().parent));
  XWindowAttributes a{};
  ASSERT_TRUE(::XGetWindowAttributes(d, w, &a));
  EXPECT_EQ(a.width, 400);
  EXPECT_EQ(a.height, 300);
  EXPECT_EQ(a.map_state, IsViewable);
  // The plug-in's child: a sea-green field with a gold block in its middle.
  EXPECT_EQ(pixel_at(d, w, 10, 10), 0x2E8B57u);
  EXPECT_EQ(pixel_at(d, w, 200, 150), 0xFFD700u);
  const fs::path shot = testing::scratch_dir("vst3-editor") / "editor.png";
  // Uses ImageMagick's import for the screenshot; if the tool fails, so does the test.
  const auto r = testing::run("import -display " + server.display() + " -window root " + shot.native());
  EXPECT_EQ(r.status, 0) << r.err;
  std::printf("[ screenshot ] %s\n", shot.c_str());

  // The window manager's close request: the window hides, the next idle ends the editor.
  XEvent e{};
  // No window manager runs on this server, so the test sends the close request itself: a
  // WM_PROTOCOLS message with WM_DELETE_WINDOW as its first value, in 32-bit format.
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = ::XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(::XInternAtom(d, "WM_DELETE_WINDOW", False));
  ::XSendEvent(d, w, False, NoEventMask, &e);
  ::XSync(d, False);
  // The request reaches our connection when the server gets to it.
  for (int i = 0; i < 400 && editor->is_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(editor->is_open());
  const int m = probe().record_count.load();
  editor->idle();
  const auto c = tv::calls(probe(), m);
  EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + 2), (std::vector<std::string>{"view.removed", "view.setFrame(null)"}));
  ::XSync(d, False);
  // Asking about a destroyed window raises an X error, and Xlib's default handler would end the
  // process. The handler that does nothing lets the call return 0 instead.
  XWindowAttributes gone{};
  ::XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  EXPECT_FALSE(::XGetWindowAttributes(d, w, &gone)) << "the window is destroyed";
  // And opens again.
  ASSERT_TRUE(editor->open());
  EXPECT_TRUE(editor->is_open());
  editor->close();
  probe().draw = false;
  ::XCloseDisplay(d);
}

}  // namespace
}  // namespace zadoziv::vst3_host
