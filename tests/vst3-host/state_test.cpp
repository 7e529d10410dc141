// Saved state: the "TBV3" reader's cases, the memory stream's seek, read and write,
// restoring into the plug-in, values synced to the controller exactly once, and a save,
// load and save that gives the same bytes.
#include "base/bytes.hpp"
#include "vst3_helpers.hpp"

namespace zadoziv::vst3_host {
namespace {

namespace tv = testing::vst3;
using Bytes = std::vector<std::uint8_t>;

// Builds the saved layout by hand so the reader is checked against bytes that ffi::write_state did
// not make: magic, 32-bit little-endian component length, component, controller length,
// controller. wrapper({1, 2, 3}, {9}) is 4 + 4 + 3 + 4 + 1 = 16 bytes.
Bytes wrapper(const Bytes& component, const Bytes& controller) {
  Bytes out{'T', 'B', 'V', '3'};
  bytes::put_le32(out, static_cast<std::uint32_t>(component.size()));
  out.insert(out.end(), component.begin(), component.end());
  bytes::put_le32(out, static_cast<std::uint32_t>(controller.size()));
  out.insert(out.end(), controller.begin(), controller.end());
  return out;
}

TEST(Vst3StateFormat, Reader) {
  const Bytes good = wrapper({1, 2, 3}, {9});
  auto parts = ffi::read_state(good);
  ASSERT_TRUE(parts);
  EXPECT_EQ(Bytes(parts->component.begin(), parts->component.end()), (Bytes{1, 2, 3}));
  EXPECT_EQ(Bytes(parts->controller.begin(), parts->controller.end()), (Bytes{9}));
  EXPECT_EQ(ffi::write_state(Bytes{1, 2, 3}, Bytes{9}), good);

  Bytes appended = good;
  appended.push_back(0);
  // Declares two component bytes and holds both, then ends where the controller length should
  // start.
  Bytes no_second{'T', 'B', 'V', '3', 2, 0, 0, 0, 7, 7};
  Bytes huge_c{'T', 'B', 'V', '3'};
  // One more than 64 MiB, which is 67108864.
  bytes::put_le32(huge_c, 67108865);
  Bytes huge_k = wrapper({}, {});
  // With an empty component the controller length sits at offset 8, after 4 bytes of magic and 4
  // of component length.
  bytes::store_le32(huge_k.data() + 8, 67108865);
  // Still declares two controller bytes once the last one is dropped, so the length points one
  // byte past the end.
  Bytes short_k = wrapper({5}, {1, 2});
  short_k.pop_back();
  const std::vector<std::pair<std::string, Bytes>> refused{
      {"empty", {}},
      {"magic alone", {'T', 'B', 'V', '3'}},
      {"magic and part of a length", {'T', 'B', 'V', '3', 1, 0}},
      {"no second length", no_second},
      {"one byte appended", appended},
      {"component part above 64 MiB", huge_c},
      {"controller part above 64 MiB", huge_k},
      {"controller part cut short", short_k},
  };
  for (const auto& [what, bytes] : refused) EXPECT_FALSE(ffi::read_state(bytes)) << what;

  // Anything else is the component part alone.
  const Bytes three{'a', 'b', 'c'};
  // Without the magic there are no lengths to check, so the whole blob counts as component and the
  // controller part stays empty.
  parts = ffi::read_state(three);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->component.size(), 3u);
  EXPECT_TRUE(parts->controller.empty());
  const Bytes empty_parts = wrapper({}, {});
  parts = ffi::read_state(empty_parts);
  ASSERT_TRUE(parts);
  EXPECT_TRUE(parts->component.empty() && parts->controller.empty());
  // 128 MiB plus one byte. The zeros carry no magic, so the limit on the whole size has to refuse
  // what would otherwise pass as a bare component, like the three bytes above.
  EXPECT_FALSE(ffi::read_state(Bytes(134217729, 0))) << "above 128 MiB";
}

TEST(Vst3StateFormat, MemoryStream) {
  ffi::Ref<ffi::MemoryStream> s(new ffi::MemoryStream(Bytes{1, 2, 3, 4, 5}));
  std::int64_t pos = -1;
  // Seeks clamp to 0..length instead of failing: -5 lands on 0, and 10 past the end of five bytes
  // lands on 5.
  EXPECT_EQ(s->seek(-5, abi::kIBSeekSet, &pos), abi::kResultOk);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(s->seek(10, abi::kIBSeekEnd, &pos), abi::kResultOk);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(s->seek(-2, abi::kIBSeekCur, &pos), abi::kResultOk);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(s->seek(0, 3, &pos), abi::kInvalidArgument);
  // The position is 3 here, so a plain 64-bit sum would overflow; the result must still clamp to
  // the length. The result pointer may be null.
  EXPECT_EQ(s->seek(INT64_MAX, abi::kIBSeekCur, nullptr), abi::kResultOk);
  EXPECT_EQ(s->tell(&pos), abi::kResultOk);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(s->tell(nullptr), abi::kInvalidArgument);
  std::uint8_t buf[8] = {};
  std::int32_t n = -1;
  EXPECT_EQ(s->read(buf, 4, &n), abi::kResultOk);
  EXPECT_EQ(n, 0) << "at the end";
  s->seek(3, abi::kIBSeekSet, nullptr);
  EXPECT_EQ(s->read(buf, 8, &n), abi::kResultOk);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(buf[0], 4);
  // A negative count reads nothing and still succeeds.
  EXPECT_EQ(s->read(buf, -1, &n), abi::kResultOk);
  EXPECT_EQ(n, 0);
  // Writing past the end grows with zero bytes up to the new end.
  s->seek(1, abi::kIBSeekSet, nullptr);
  std::uint8_t w[3] = {7, 8, 9};
  // Overwrites positions 1 to 3 and leaves the last byte: 1, 7, 8, 9, 5.
  EXPECT_EQ(s->write(w, 3, &n), abi::kResultOk);
  EXPECT_EQ(n, 3);
  s->seek(7, abi::kIBSeekSet, nullptr);
  EXPECT_EQ(s->write(w, 1, nullptr), abi::kResultOk);
  EXPECT_EQ(s->bytes(), (Bytes{1, 7, 8, 9, 5, 7}) ) << "seek stops at the length, so the write lands there";
  EXPECT_EQ(s->write(nullptr, 1, &n), abi::kResultFalse);
  s->seek(0, abi::kIBSeekEnd, nullptr);
  // w holds only three bytes, so the size limit must be checked before anything is copied. The
  // refused write leaves the six bytes as they were.
  EXPECT_EQ(s->write(w, 67108864, &n), abi::kResultFalse) << "beyond 64 MiB";
  EXPECT_EQ(s->bytes().size(), 6u);
  void* face = nullptr;
  // A successful query adds a reference, which the release below gives back.
  EXPECT_EQ(s->queryInterface(abi::kIBStreamIid.data(), &face), abi::kResultOk);
  EXPECT_EQ(face, static_cast<abi::IBStream*>(s.get()));
  static_cast<abi::IBStream*>(face)->release();
  // A refused interface must also clear the pointer, which still holds the stream from the query
  // before.
  EXPECT_EQ(s->queryInterface(abi::kIEventListIid.data(), &face), abi::kNoInterface);
  EXPECT_EQ(face, nullptr);
}

// Checks which calls reach the component and controller, and in which order. Take mark() just
// before the step under test and pass it to since(), which returns what was recorded from there
// on.
class Vst3State : public tv::PluginTest {
 protected:
  std::vector<std::string> since(int m) { return tv::calls(probe(), m); }
  int mark() { return probe().record_count.load(); }
};

TEST_F(Vst3State, SaveLoadSaveAndSyncedValues) {
  auto gain = make(tv::Gain);
  ASSERT_TRUE(gain);
  gain->set_param("1", 2.0f);
  tv::Buffers b(2, 64);
  gain->process(b.view(), 64);
  // Marked after the block has run, so the list holds only what saving itself calls.
  int m = mark();
  const auto saved = gain->save_state();
  ASSERT_TRUE(saved);
  EXPECT_EQ(since(m), (std::vector<std::string>{"controller.setParamNormalized(1,0.500000)", "component.getState",
                                                "controller.getState"}))
      << "the values the processor received reach the controller first";
  m = mark();
  // The first save already passed the value on, so this one goes straight to the two getState
  // calls and gives the same bytes.
  EXPECT_EQ(gain->state_reader()->save_state(), saved);
  EXPECT_EQ(since(m), (std::vector<std::string>{"component.getState", "controller.getState"})) << "exactly once";

  auto other = make(tv::Gain);
  other->set_param("1", 3.0f);  // older than the state: not synced after the load
  m = mark();
  // Loading replaces the parameter value and drops the queued 3.0. If that change stayed pending,
  // the next save would send it to the controller and add a setParamNormalized call.
  ASSERT_TRUE(other->load_state(*saved));
  EXPECT_EQ(since(m), (std::vector<std::string>{"component.setState", "controller.setComponentState", "controller.setState"}));
  EXPECT_EQ(other->param("1"), 2.0f);
  EXPECT_TRUE(other->pending().empty());
  m = mark();
  EXPECT_EQ(other->save_state(), saved) << "save, load and save again is byte-identical";
  EXPECT_EQ(since(m), (std::vector<std::string>{"component.getState", "controller.getState"}));
}

TEST_F(Vst3State, LoadCases) {
  auto gain = make(tv::Gain);
  ASSERT_TRUE(gain);
  // One mark serves both loads below, because the empty blob records nothing.
  int m = mark();
  EXPECT_FALSE(gain->load_state({}));
  EXPECT_TRUE(since(m).empty()) << "an empty blob calls nothing";
  const Bytes three{'a', 'b', 'c'};
  EXPECT_FALSE(gain->load_state(three));
  EXPECT_EQ(since(m), (std::vector<std::string>{"component.setState"})) << "3 bytes go to the component, which refuses";
  // The component part alone (K = 0): no controller setState.
  auto single = make(tv::Gain);
  // A fresh instance supplies component bytes that this plug-in accepts.
  const auto full = single->save_state();
  ASSERT_TRUE(full);
  const auto parts = ffi::read_state(*full);
  const Bytes component_only = wrapper(Bytes(parts->component.begin(), parts->component.end()), {});
  // Taken again here because creating and saving the other instance is logged by the same probe.
  m = mark();
  EXPECT_TRUE(gain->load_state(component_only));
  EXPECT_EQ(since(m), (std::vector<std::string>{"component.setState", "controller.setComponentState"}));
  EXPECT_FALSE(gain->load_state(wrapper({}, {}))) << "C = 0: an empty stream, which this component refuses";
}

}  // namespace
}  // namespace zadoziv::vst3_host
