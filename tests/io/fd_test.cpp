/*
 * Checks the file descriptor helpers against real files in scratch folders: exclusive creation,
 * making nested folders, and writing and syncing. Failures come back as values that carry the
 * system's error code and text, so the tests read them from the result.
 */
#include "io/fd.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace zadoziv::io {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::scratch_dir;

// A view that owns nothing: a string made from a literal in the call lives only until that
// statement ends, so the span must not be kept.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Fd, CreateExclusiveRefusesAnExistingFile) {
  auto dir = scratch_dir("fd_exclusive");
  auto f = create_exclusive(dir / "a");
  ASSERT_TRUE(f.has_value()) << f.error().to_string();
  auto again = create_exclusive(dir / "a");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "File exists (os error 17)");
}

TEST(Fd, CreateFoldersReportsOnlyTheOnesItMade) {
  auto dir = scratch_dir("fd_folders");
  auto made = create_folders(dir / "x" / "y" / "z");
  ASSERT_TRUE(made.has_value());
  // Parents come before their children, and folders that already existed are left out.
  EXPECT_EQ(*made, (std::vector<fs::path>{dir / "x", dir / "x" / "y", dir / "x" / "y" / "z"}));
  auto again = create_folders(dir / "x" / "y" / "w");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, std::vector<fs::path>{dir / "x" / "y" / "w"});
  EXPECT_TRUE(create_folders(dir)->empty());
  // A file in the way is an error with the system's text.
  testing::write_text(dir / "file", "");
  auto blocked = create_folders(dir / "file" / "sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code(), ENOTDIR);
}

TEST(Fd, WritesAtAnOffsetLeaveThePositionAtTheEnd) {
  auto dir = scratch_dir("fd_write");
  auto f = create_exclusive(dir / "a");
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(write_all(f->get(), bytes_of("hello world")).has_value());
  ASSERT_TRUE(write_all_at(f->get(), bytes_of("HELLO"), 0).has_value());
  // Lands at position 11, after "world". Had the write at offset 0 moved the position to 5, the
  // result would be "HELLO!world".
  ASSERT_TRUE(write_all(f->get(), bytes_of("!")).has_value());
  EXPECT_TRUE(sync_data(f->get()).has_value());
  EXPECT_TRUE(sync_all(f->get()).has_value());
  EXPECT_TRUE(sync_folder(dir).has_value());
  EXPECT_EQ(read_text(dir / "a"), "HELLO world!");
  EXPECT_FALSE(sync_folder(dir / "missing").has_value());
  EXPECT_FALSE(write_all(-1, bytes_of("x")).has_value());
}

}  // namespace
}  // namespace zadoziv::io
