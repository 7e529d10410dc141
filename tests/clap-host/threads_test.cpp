// Callbacks from several threads at once while the audio thread processes, the main
// thread idles the editor and reads the state, as the application runs them. Meant for
// the thread sanitizer (the tsan preset); in other builds it checks that nothing is lost
// or corrupted.
#include "base/log.hpp"
#include "fixture.hpp"

#include <atomic>
#include <thread>

namespace zadoziv::clap_host::testing {
namespace {

class Threads : public PluginTest {};

TEST_F(Threads, CallbacksFromManyThreads) {
  auto p = make("zt.gui");
  ASSERT_TRUE(p);
  auto editor = p->editor();
  auto reader = p->state_reader();
  ASSERT_TRUE(editor && reader);
  ASSERT_TRUE(editor->open());
  // This is the host pointer as the plug-in sees it, so the threads below call the host just as
  // plug-in code would.
  const abi::clap_host* host = probe().host;
  probe().push_params = 4;

  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      const auto* gui = static_cast<const abi::clap_host_gui*>(host->get_extension(host, "clap.gui"));
      const auto* params = static_cast<const abi::clap_host_params*>(host->get_extension(host, "clap.params"));
      const auto* state = static_cast<const abi::clap_host_state*>(host->get_extension(host, "clap.state"));
      const auto* latency = static_cast<const abi::clap_host_latency*>(host->get_extension(host, "clap.latency"));
      const auto* log = static_cast<const abi::clap_host_log*>(host->get_extension(host, "clap.log"));
      for (int i = 0; !stop.load(); ++i) {
        host->request_callback(host);
        host->request_process(host);
        host->request_restart(host);
        params->rescan(host, 1);
        params->request_flush(host);
        state->mark_dirty(host);
        latency->changed(host);
        // On even rounds threads 0 and 2 ask to show while 1 and 3 ask to hide, and on odd rounds
        // they swap, so opposite requests keep meeting.
        if (i % 2 == t % 2) {
          gui->request_show(host);
        } else {
          gui->request_hide(host);
        }
        if (i % 64 == 0) log->log(host, abi::CLAP_LOG_DEBUG, "busy");
      }
    });

  // The audio thread.
  std::thread audio([&] {
    // The mark belongs to the calling thread, so it is set inside the thread that processes.
    log::set_audio_thread(true);
    Buffers b(2, 256, 0.5f);
    dsp::Transport t;
    for (int block = 0; !stop.load(); ++block) {
      t.position_samples = block * 256;
      p->set_transport(t);
      p->set_param("1", static_cast<float>(block % 4));
      p->process(b.view(), 256);
    }
  });

  std::size_t edits = 0;
  for (int frame = 0; frame < 300; ++frame) {
    edits += editor->idle().size();
    if (frame % 10 == 0) {
      // EXPECT and not ASSERT while the threads run: an early return would destroy joinable
      // threads, which ends the program.
      EXPECT_TRUE(reader->save_state());
    }
    // 300 frames of at least 200 microseconds give the threads 60 ms or more to overlap.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The flag has to be set before the joins, because the loops in the other threads end on nothing
  // else.
  stop = true;
  audio.join();
  for (auto& t : callers) t.join();
  EXPECT_GT(edits, 0u);
  EXPECT_GT(probe().calls[zt::kOnMainThread].load(), 0);
  EXPECT_GT(probe().process_count, 0u);
  // Processing ran away from the thread that made the plug-in, while the main-thread callback
  // stayed on it, although the requests for it came from the four callers.
  EXPECT_NE(probe().thread[zt::kProcess].load(), probe().thread[zt::kInit].load());
  EXPECT_EQ(probe().thread[zt::kOnMainThread].load(), probe().thread[zt::kInit].load());
}

}  // namespace
}  // namespace zadoziv::clap_host::testing
