// Host callbacks and the plug-in's own editor window: the extension table, callbacks on
// a missing host state, plug-in log levels, the editor's life through open, the plug-in's
// requests, closing itself, refusals, the edit list, and release off the main thread.
#include "fixture.hpp"

#include <cmath>
#include <thread>

namespace zadoziv::clap_host::testing {
namespace {

using Edits = std::vector<std::pair<std::uint32_t, double>>;
using NamedEdits = std::vector<std::pair<std::string, float>>;

// Asks through the host struct that the plug-in was given, the same way a plug-in reaches these
// callbacks.
const abi::clap_host_gui* host_gui(const abi::clap_host* host) {
  return static_cast<const abi::clap_host_gui*>(host->get_extension(host, "clap.gui"));
}

TEST(ClapHostExtensions, AnsweredByExactId) {
  for (const char* id : {"clap.log", "clap.gui", "clap.params", "clap.state", "clap.latency"})
    EXPECT_NE(ffi::host_get_extension(nullptr, id), nullptr) << id;
  // The first five are extensions that the host does not offer; the rest differ from an offered id
  // by letter case, by a trailing space or by being empty.
  for (const char* id : {"clap.thread-check", "clap.timer-support", "clap.audio-ports", "clap.note-ports",
                         "clap.posix-fd-support", "CLAP.LOG", "clap.log ", ""})
    EXPECT_EQ(ffi::host_get_extension(nullptr, id), nullptr) << id;
  EXPECT_EQ(ffi::host_get_extension(nullptr, nullptr), nullptr);
}

TEST(ClapHostExtensions, CallbacksWithoutAHostStateDoNothing) {
  // Zero-initialised, so its host_data is null: a host struct that exists but leads to no state.
  // The loop runs each callback with this and with a null host.
  abi::clap_host bare{};
  const auto* gui = static_cast<const abi::clap_host_gui*>(ffi::host_get_extension(nullptr, "clap.gui"));
  const auto* params = static_cast<const abi::clap_host_params*>(ffi::host_get_extension(nullptr, "clap.params"));
  const auto* state = static_cast<const abi::clap_host_state*>(ffi::host_get_extension(nullptr, "clap.state"));
  const auto* latency = static_cast<const abi::clap_host_latency*>(ffi::host_get_extension(nullptr, "clap.latency"));
  for (const abi::clap_host* h : {static_cast<const abi::clap_host*>(nullptr), static_cast<const abi::clap_host*>(&bare)}) {
    ffi::host_request_restart(h);
    ffi::host_request_process(h);
    ffi::host_request_callback(h);
    EXPECT_FALSE(gui->request_show(h));
    EXPECT_FALSE(gui->request_hide(h));
    // Without a state the resize request is still answered with true, while show and hide are
    // refused.
    EXPECT_TRUE(gui->request_resize(h, 10, 10));
    gui->closed(h, true);
    gui->resize_hints_changed(h);
    params->rescan(h, 8);
    params->clear(h, 1, 1);
    params->request_flush(h);
    state->mark_dirty(h);
    latency->changed(h);
  }
}

TEST(ClapHostExtensions, PluginLogLevels) {
  tc::setup();
  const auto* log = static_cast<const abi::clap_host_log*>(ffi::host_get_extension(nullptr, "clap.log"));
  log->log(nullptr, abi::CLAP_LOG_DEBUG, "d");
  log->log(nullptr, abi::CLAP_LOG_INFO, "i");
  log->log(nullptr, abi::CLAP_LOG_WARNING, "w");
  log->log(nullptr, abi::CLAP_LOG_ERROR, "e");
  log->log(nullptr, abi::CLAP_LOG_FATAL, "f");
  // Levels 5, 6 and the unknown 99 all go out as DEBUG, and FATAL as ERROR, as the list below
  // shows.
  log->log(nullptr, 5, "host misbehaving");
  log->log(nullptr, 6, "plugin misbehaving");
  log->log(nullptr, 99, "unknown");
  log->log(nullptr, abi::CLAP_LOG_WARNING, "bad \xFF text");
  // A null message still gives a line, with empty text after the prefix.
  log->log(nullptr, abi::CLAP_LOG_WARNING, nullptr);
  const std::vector<std::string> want{
      "DEBUG zadoziv_clap_host::ffi: clap plugin: d",
      "DEBUG zadoziv_clap_host::ffi: clap plugin: i",
      "WARN zadoziv_clap_host::ffi: clap plugin: w",
      "ERROR zadoziv_clap_host::ffi: clap plugin: e",
      "ERROR zadoziv_clap_host::ffi: clap plugin: f",
      "DEBUG zadoziv_clap_host::ffi: clap plugin: host misbehaving",
      "DEBUG zadoziv_clap_host::ffi: clap plugin: plugin misbehaving",
      "DEBUG zadoziv_clap_host::ffi: clap plugin: unknown",
      "WARN zadoziv_clap_host::ffi: clap plugin: bad \xEF\xBF\xBD text",
      "WARN zadoziv_clap_host::ffi: clap plugin: ",
  };
  EXPECT_EQ(tc::log_lines(), want);
}

class Editor : public PluginTest {
 protected:
  std::string gui_log() {
    std::string s = probe().gui_log;
    // Emptied after each reading, so every check sees just the calls made since the one before.
    probe().gui_log[0] = '\0';
    return s;
  }
};

TEST_F(Editor, OpensTheFloatingWindowOfTheLinuxForm) {
  auto p = make("zt.gui");
  ASSERT_TRUE(p);
  auto editor = p->editor();
  ASSERT_TRUE(editor);
  EXPECT_FALSE(editor->is_open());
  ASSERT_TRUE(editor->open());
  // The 1 in the first two calls asks for a floating window. The order matters: support is asked
  // before anything is created, and the title is set before the window shows.
  EXPECT_EQ(gui_log(), "is_api_supported(x11,1);create(x11,1);suggest_title(ZT Editor);show;");
  EXPECT_TRUE(editor->is_open());
  EXPECT_TRUE(p->open_editor()) << "opening an open editor shows it again";
  EXPECT_EQ(gui_log(), "show;");
  editor->close();
  EXPECT_EQ(gui_log(), "destroy;");
  EXPECT_FALSE(editor->is_open());
  p->close_editor();
  EXPECT_EQ(gui_log(), "") << "closing a closed editor calls nothing";
}

TEST_F(Editor, RequestsOfThePlugin) {
  auto p = make("zt.gui");
  auto editor = p->editor();
  const abi::clap_host* host = probe().host;
  const auto* gui = host_gui(host);

  // Requests while no window exists wait for one.
  EXPECT_TRUE(gui->request_hide(host));
  editor->idle();
  EXPECT_EQ(gui_log(), "");
  ASSERT_TRUE(editor->open());
  // Throws away the calls made by open, leaving only those of the next idle.
  gui_log();
  editor->idle();
  EXPECT_EQ(gui_log(), "hide;");
  EXPECT_FALSE(editor->is_open());

  // True means only that the request was taken. The plug-in's show runs in idle and may still
  // fail, as it does here.
  EXPECT_TRUE(gui->request_show(host));
  probe().show_answer = false;
  editor->idle();
  EXPECT_EQ(gui_log(), "show;");
  EXPECT_FALSE(editor->is_open()) << "is_open follows show's answer";
  probe().show_answer = true;
  gui->request_show(host);
  editor->idle();
  EXPECT_TRUE(editor->is_open());

  // The plug-in closes its own window: the next idle destroys it; a later open makes a new one.
  gui_log();
  gui->closed(host, false);
  // closed only leaves a mark. The window counts as open until idle has called destroy.
  EXPECT_TRUE(editor->is_open());
  editor->idle();
  EXPECT_EQ(gui_log(), "destroy;");
  EXPECT_FALSE(editor->is_open());
  ASSERT_TRUE(editor->open());
  EXPECT_EQ(gui_log(), "is_api_supported(x11,1);create(x11,1);suggest_title(ZT Editor);show;");

  // A callback request is served at the next idle.
  ffi::host_request_callback(host);
  EXPECT_EQ(probe().calls[zt::kOnMainThread], 0);
  editor->idle();
  EXPECT_EQ(probe().calls[zt::kOnMainThread], 1);
  // on_main_thread has to run on the thread that ran init, which is why it waits for idle and is
  // not called from within the request.
  EXPECT_EQ(probe().thread[zt::kOnMainThread], probe().thread[zt::kInit]);
}

TEST_F(Editor, Refusals) {
  struct Case {
    const char* id;
    const char* error;
    const char* calls;
  };
  // The embedded-only plug-in is asked about a floating window and refused on its answer; the
  // incomplete extension is refused before any of its functions is called.
  const Case cases[] = {
      {"zt.gui-embedded", "this plugin offers only an embedded editor, which Dazuvoda Ridoz hosts on Windows only",
       "is_api_supported(x11,1);"},
      {"zt.gui-incomplete", "incomplete clap.gui extension", ""},
  };
  for (const Case& c : cases) {
    auto p = make(c.id);
    auto r = p->open_editor();
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(gui_log(), c.calls) << "nothing is created";
    EXPECT_FALSE(p->editor()->is_open());
  }

  auto plain = make("zt.gain");
  EXPECT_EQ(plain->editor(), nullptr);
  EXPECT_EQ(plain->open_editor().error().to_string(), "this plugin has no editor");
  plain->close_editor();

  auto shy = make("zt.gui");
  probe().show_answer = false;
  auto r = shy->open_editor();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "the plugin could not show its editor");
  // After a failed show the window is destroyed before the error is returned, so a later open
  // starts afresh.
  EXPECT_EQ(gui_log(), "is_api_supported(x11,1);create(x11,1);suggest_title(ZT Editor);show;destroy;");

  // Off the main thread.
  probe().show_answer = true;
  auto editor = shy->editor();
  // Joined at once, so the two threads never run the editor's code at the same time. A failing
  // ASSERT in here leaves only the lambda, not the test.
  std::thread([&] {
    auto off = editor->open();
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().to_string(), "plugin editors must be opened on the main thread");
  }).join();
  ASSERT_TRUE(editor->open());
  // Queued before the thread starts, to show that an idle on the wrong thread returns nothing and
  // also takes nothing out.
  shy->instance().host_state().try_push_edits(Edits{{1, 0.5}});
  std::thread([&] {
    EXPECT_TRUE(editor->idle().empty());
    editor->close();
  }).join();
  EXPECT_TRUE(editor->is_open()) << "close off the main thread is ignored";
  EXPECT_EQ(editor->idle(), (NamedEdits{{"1", 0.5f}})) << "and idle there left the edits waiting";
}

TEST_F(Editor, EditsReachTheCallerOncePerParameter) {
  auto p = make("zt.gui");
  auto editor = p->editor();
  ffi::HostState& hs = p->instance().host_state();
  ffi::HostState::set(hs.state_dirty);
  // Parameter 1 passes through 0.5, 4 (9 clamped), its default 1 (NaN) and 0.75. Only the last
  // value is returned, and 2 and 99 are left out.
  hs.try_push_edits(Edits{{1, 0.5}, {2, 1.0}, {99, 1.0}, {1, 9.0}, {1, std::nan("")}, {1, 0.75}});
  // Parameter 2 is hidden and 99 unknown; 9 is clamped into 0..4; NaN is the default.
  EXPECT_EQ(editor->idle(), (NamedEdits{{"1", 0.75f}}));
  EXPECT_EQ(hs.state_dirty.load(), 0) << "each idle clears the state-dirty mark";
  EXPECT_TRUE(editor->idle().empty());
  editor->set_param("1", 3.0f);  // no effect
  EXPECT_TRUE(p->pending().empty());

  // With NaN last, the default 1.0 comes out, not the clamped 4 before it.
  hs.try_push_edits(Edits{{1, 9.0}, {1, std::nan("")}});
  EXPECT_EQ(editor->idle(), (NamedEdits{{"1", 1.0f}}));
}

TEST_F(Editor, TheEditListHolds256AndTheAudioThreadNeverWaitsForIt) {
  auto p = make("zt.gui");
  auto link = p->instance().gui();
  ASSERT_TRUE(link);
  // The probe reports 300 values per block, numbered from 0.0, so the two blocks below offer 600
  // to a list that holds 256.
  probe().push_params = 300;
  Buffers b(2, 64);
  p->process(b.view(), 64);
  p->process(b.view(), 64);
  const auto edits = link->idle();
  ASSERT_EQ(edits.size(), 256u);
  EXPECT_EQ(edits.front(), (std::pair<std::uint32_t, double>{1, 0.0}));
  // The last value kept is 255.0, so a full list drops newcomers and keeps its oldest entries. The
  // link hands out raw values; the clamping to 0..4 seen in the editor's idle is not applied here.
  EXPECT_EQ(edits.back(), (std::pair<std::uint32_t, double>{1, 255.0}));

  // While the main thread holds the list, values reported on the audio thread are dropped.
  probe().push_params = 3;
  {
    // The lock is held across the join, so a process call that waited for it would hang the test.
    // The inner scope frees the list before idle is called.
    std::lock_guard hold(p->instance().host_state().edits_mutex);
    std::thread([&] { p->process(b.view(), 64); }).join();
  }
  // The dropped values are lost, not delivered late: nothing is here now, and the next block
  // brings just its own three.
  EXPECT_TRUE(link->idle().empty());
  p->process(b.view(), 64);
  EXPECT_EQ(link->idle().size(), 3u);
}

TEST_F(Editor, AHandleKeptAfterItsPluginIsReleased) {
  auto p = make("zt.gui");
  // The handle does not keep the plug-in alive. Once the plug-in is gone, each call on the handle
  // must give a harmless answer.
  auto editor = p->editor();
  auto reader = make("zt.gain")->state_reader();  // its plug-in is gone at once
  ASSERT_TRUE(editor->open());
  p.reset();
  EXPECT_EQ(probe().calls[zt::kGuiDestroy], 1) << "released on the main thread: the window is destroyed";
  EXPECT_FALSE(editor->is_open());
  EXPECT_TRUE(editor->idle().empty());
  auto r = editor->open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "this plugin has no editor");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->save_state(), std::nullopt);
}

TEST_F(Editor, ReleaseOffTheMainThreadAbandonsTheWindowWithOneWarning) {
  auto p = make("zt.gui");
  auto editor = p->editor();
  ASSERT_TRUE(editor->open());
  tc::clear_log();
  // The plug-in is moved into the lambda so that its release runs on the new thread; mutable is
  // needed because reset changes the captured pointer.
  std::thread([plugin = std::move(p)]() mutable { plugin.reset(); }).join();
  EXPECT_EQ(tc::log_lines_with("WARN"),
            std::vector<std::string>{
                "WARN zadoziv_clap_host::ffi: clap: editor still open while its plugin is destroyed off the main thread"});
  EXPECT_EQ(probe().calls[zt::kGuiDestroy], 0) << "the plug-in's window is not touched off the main thread";
  // Only the window is given up; the plug-in itself is still destroyed.
  EXPECT_EQ(probe().calls[zt::kDestroy], 1);
  EXPECT_FALSE(editor->is_open());
  // Back on the main thread, but the plug-in is gone, so closing must not call its destroy
  // function for the window.
  editor->close();
  EXPECT_EQ(probe().calls[zt::kGuiDestroy], 0);

  // Without an open editor a release off the main thread is silent.
  auto q = make("zt.gui");
  tc::clear_log();
  std::thread([plugin = std::move(q)]() mutable { plugin.reset(); }).join();
  EXPECT_TRUE(tc::log_lines_with("WARN").empty());
}

}  // namespace
}  // namespace zadoziv::clap_host::testing
