// Saved state: byte-identical round trips, the 64 MiB limit, refused and accepted loads
// with queued parameter values, plug-ins without state, and the state reader.
#include "fixture.hpp"

#include <cstring>

namespace zadoziv::clap_host::testing {
namespace {

class State : public PluginTest {};

TEST_F(State, RoundTripsAreByteIdentical) {
  auto a = make("zt.gain");
  ASSERT_TRUE(a);
  a->set_param("1", 2.5f);
  Buffers b(2, 16, 1.0f);
  // The parameter value is only queued until a block is processed, so this block has to come
  // before the save for the state to hold 2.5.
  a->process(b.view(), 16);
  const auto saved = a->save_state();
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), sizeof(double));

  auto other = make("zt.gain");
  EXPECT_EQ(other->param("1"), 1.0f);
  // This leaves a value in the queue for the load to drop. Were it to survive, the last block
  // would come out at 0.5 and not at 1.0 * 2.5 = 2.5.
  other->set_param("1", 0.5f);
  ASSERT_TRUE(other->load_state(*saved));
  EXPECT_EQ(other->param("1"), 2.5f) << "values are read again from the plug-in";
  EXPECT_TRUE(other->pending().empty()) << "an accepted state drops queued parameter values";
  EXPECT_EQ(other->save_state(), saved);
  // The reader is a second way to the same state and has to give the same bytes as the plug-in
  // object.
  const auto reader = other->state_reader();
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->save_state(), saved);
  Buffers c(2, 16, 1.0f);
  other->process(c.view(), 16);
  EXPECT_EQ(c.data[0][0], 2.5f);
}

TEST_F(State, ARefusedLoadKeepsTheQueuedValuesAndNotes) {
  auto p = make("zt.synth");
  ASSERT_TRUE(p);
  p->set_param("10", 0.2f);
  p->note_on(4, 60, 100);
  probe().refuse_load = true;
  const std::vector<std::uint8_t> bytes(100, 7);
  EXPECT_FALSE(p->load_state(bytes));
  EXPECT_EQ(probe().loaded_size, 100u) << "the plug-in read the whole state in pieces";
  // Both entries are still there, the parameter value and the note, because the load was refused.
  ASSERT_EQ(p->pending().size(), 2u);
  EXPECT_EQ(p->param("10"), 0.2f);

  probe().refuse_load = false;
  const double level = 0.5;
  std::vector<std::uint8_t> ok(sizeof level);
  // The accepted state is the raw bytes of one double.
  std::memcpy(ok.data(), &level, sizeof level);
  EXPECT_TRUE(p->load_state(ok));
  ASSERT_EQ(p->pending().size(), 1u) << "notes stay queued";
  EXPECT_EQ(p->pending()[0].kind, ffi::PendingEvent::Kind::NoteOn);
}

TEST_F(State, SixtyFourMebibytesAndNotOneByteMore) {
  auto p = make("zt.state");
  ASSERT_TRUE(p);
  probe().state_size = ffi::kMaxState;
  const auto full = p->save_state();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), ffi::kMaxState);
  // Byte i of the test state is i * 7 cut to eight bits, so the last one is 249. Checking it shows
  // that the end of the state arrived as well as its size.
  EXPECT_EQ((*full)[ffi::kMaxState - 1], static_cast<std::uint8_t>((ffi::kMaxState - 1) * 7));
  probe().state_size = ffi::kMaxState + 1;
  EXPECT_EQ(p->save_state(), std::nullopt);
  EXPECT_EQ(p->state_reader()->save_state(), std::nullopt);
  // A state of zero bytes is still a state: the save gives an empty vector, where an oversized one
  // gives nullopt, and the empty state can be loaded again.
  probe().state_size = 0;
  EXPECT_EQ(p->save_state(), std::vector<std::uint8_t>{});
  EXPECT_TRUE(p->load_state({}));
}

// The lack of state shows in three ways: no value from the save, a null reader, and false from the
// load.
TEST_F(State, PluginsWithoutState) {
  auto p = make("zt.nonotes");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->save_state(), std::nullopt);
  EXPECT_EQ(p->state_reader(), nullptr);
  EXPECT_FALSE(p->load_state(std::vector<std::uint8_t>(8)));
}

}  // namespace
}  // namespace zadoziv::clap_host::testing
