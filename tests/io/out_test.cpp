#include "io/out.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zadoziv::io {
namespace {

using zadoziv::testing::read_file;
using zadoziv::testing::scratch_dir;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Out, FileBufferTakesSmallWritesAndPassesLargeOnes) {
  const auto dir = scratch_dir("io-buffer");
  {
    // 3 then 5 bytes: all 8 stay in the 8-byte buffer.
    auto o = Out::create(dir / "a", 8);
    ASSERT_TRUE(o);
    ASSERT_TRUE(o->write_all(bytes("abc")));
    auto r = o->write(bytes("defgh"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 5u);
    EXPECT_EQ(o->buffered(), 8u);
    EXPECT_TRUE(read_file(dir / "a").empty());
  }
  EXPECT_EQ(read_file(dir / "a"), bytes("abcdefgh"));  // dropping flushes
  {
    // 3 then 6: the 3 go to the file, the 6 are buffered.
    auto o = Out::create(dir / "b", 8);
    ASSERT_TRUE(o->write_all(bytes("abc")));
    ASSERT_TRUE(o->write_all(bytes("defghi")));
    EXPECT_EQ(o->buffered(), 6u);
    EXPECT_EQ(read_file(dir / "b"), bytes("abc"));
  }
  {
    // 8 bytes into an empty buffer go straight to the file.
    auto o = Out::create(dir / "c", 8);
    ASSERT_TRUE(o->write_all(bytes("12345678")));
    EXPECT_EQ(o->buffered(), 0u);
    EXPECT_EQ(read_file(dir / "c"), bytes("12345678"));
  }
}

TEST(Out, FileSeekPatchesEarlierBytes) {
  const auto dir = scratch_dir("io-seek");
  auto o = Out::create(dir / "f", 16);
  ASSERT_TRUE(o);
  ASSERT_TRUE(o->write_all(bytes("HEADER")));
  ASSERT_TRUE(o->write_all(bytes("-body-of-the-file")));
  auto pos = o->position();
  ASSERT_TRUE(pos);
  EXPECT_EQ(*pos, 23u);
  ASSERT_TRUE(o->seek(0));
  ASSERT_TRUE(o->write_all(bytes("header")));
  auto end = o->seek_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 23u);
  ASSERT_TRUE(o->write_all(bytes("!")));
  ASSERT_TRUE(o->flush());
  EXPECT_EQ(read_file(dir / "f"), bytes("header-body-of-the-file!"));
}

TEST(Out, MemoryFillsGapsWithZeros) {
  Out o = Out::memory();
  ASSERT_TRUE(o.write_all(bytes("abc")));
  ASSERT_TRUE(o.seek(5));
  ASSERT_TRUE(o.write_all(bytes("z")));
  EXPECT_EQ(o.bytes(), (std::vector<std::uint8_t>{'a', 'b', 'c', 0, 0, 'z'}));
  ASSERT_TRUE(o.seek(1));
  ASSERT_TRUE(o.write_all(bytes("B")));
  EXPECT_EQ(*o.position(), 2u);
  EXPECT_EQ(o.bytes().size(), 6u);  // overwriting inside keeps the length
  EXPECT_EQ(*o.seek_end(), 6u);
}

TEST(Out, ErrorsCarryTheSystemText) {
  auto missing = Out::create("/nonexistent-folder/x.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::write_zero().to_string(), "failed to write whole buffer");

  // A device that refuses every write: the error shows when the buffer is flushed.
  auto full = Out::create("/dev/full", 4);
  ASSERT_TRUE(full);
  ASSERT_TRUE(full->write_all(bytes("ab")));
  auto f = full->flush();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().to_string(), "No space left on device (os error 28)");
  EXPECT_EQ(full->buffered(), 2u);  // unwritten bytes stay buffered
}

}  // namespace
}  // namespace zadoziv::io
