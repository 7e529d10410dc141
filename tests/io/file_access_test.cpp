// File-access scopes in a temporary tree with links, missing tails and ".." components.

#include "io/file_access.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

namespace zadoziv {
namespace {

namespace fs = std::filesystem;
namespace fa = file_access;

// The tree holds one example of each case the checks tell apart: plain folders, a sibling
// ("outside") whose name begins with the write root's ("out"), links that stay inside or lead out,
// a dangling link and a loop. data/in is the read root and data/out the write root, but nothing is
// bounded until a test opens a ScopeGuard or sets the process roots.
class FileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checks answer resolved paths, and the expected strings are built from base_. If the scratch
    // folder lay behind a link, they would differ without canonical().
    base_ = fs::canonical(testing::scratch_dir("file_access"));
    for (const char* d : {"data/out/existing", "data/outside", "data/secret", "data/in"})
      fs::create_directories(base_ / d);
    testing::write_text(base_ / "data/out/file.txt", "x");
    // A relative target is read from the folder that holds the link, so this one leads to
    // data/secret, while link_in leads to data/out/existing.
    fs::create_directory_symlink("../secret", base_ / "data/out/link_out");
    fs::create_directory_symlink("existing", base_ / "data/out/link_in");
    fs::create_symlink("nowhere", base_ / "data/out/dangling");
    fs::create_symlink("loop2", base_ / "data/out/loop1");
    fs::create_symlink("loop1", base_ / "data/out/loop2");
    auto roots = fa::AutomationRoots::make(base_ / "data/in", base_ / "data/out");
    // A fatal failure in SetUp keeps the test body from running, so no test works with unset
    // roots.
    ASSERT_TRUE(roots) << roots.error();
    roots_ = *roots;
  }

  // Joins without normalising: ".." and a trailing slash reach the check as written.
  std::string p(const std::string& rel) const { return (base_ / rel).string(); }

  fs::path base_;
  fa::RootsPtr roots_;
};

TEST_F(FileAccess, UnboundedChecksAnswerThePathAsGiven) {
  for (const std::string& path : {std::string(), p("data/out/dangling"), std::string("../../etc/passwd")}) {
    EXPECT_EQ(fa::check_read(path), fs::path(path));
    EXPECT_EQ(fa::check_write(path), fs::path(path));
  }
}

TEST_F(FileAccess, WriteChecksAgainstTheWriteRoot) {
  // The bound holds for this thread until the guard goes out of scope at the end of the test.
  fa::ScopeGuard scope(roots_);
  const std::string root = p("data/out");
  struct Allowed {
    std::string path;
    std::string resolved;
  };
  // The decision rests on where a path ends up, not on its spelling: the last row starts in the
  // read root and is still allowed, because it resolves below data/out.
  const Allowed allowed[] = {
      {p("data/out/new/take.wav"), p("data/out/new/take.wav")},  // missing names appended
      {p("data/out"), p("data/out")},                            // the root itself
      {p("data/out/"), p("data/out")},
      {p("data/out/./existing/../new.wav"), p("data/out/new.wav")},
      {p("data/out/link_in/x.wav"), p("data/out/existing/x.wav")},  // the link is resolved
      {p("data/in/../out/a/b/c"), p("data/out/a/b/c")},
  };
  for (const auto& a : allowed) {
    auto r = fa::check_write(a.path);
    ASSERT_TRUE(r) << a.path << ": " << r.error();
    EXPECT_EQ(r->string(), a.resolved);
  }
  struct Refused {
    std::string path;
    std::string message;
  };
  // The message quotes the path as the caller spelled it, not its resolved form.
  auto outside = [&](const std::string& path) {
    return Refused{path, "automation path rejected: outside the write root " + root + ": " + path};
  };
  // "missing/../x.wav" would land inside the root if ".." were cancelled as text, yet it is
  // refused, because there is no folder on disk to take the parent of. A loop gets the same
  // message as a dangling link.
  const Refused refused[] = {
      outside(p("data/out/../secret/x.wav")),
      outside(p("data/out/link_out/x.wav")),  // a link inside that leads outside
      outside(p("data/outside/x.wav")),       // whole components, not a text prefix
      outside(p("data")),
      outside("/"),
      {p("data/out/missing/../x.wav"),
       "automation path rejected: parent traversal below a folder that doesn't exist: " + p("data/out/missing/../x.wav")},
      {p("data/out/dangling"), "automation path rejected: a link that leads nowhere: " + p("data/out/dangling")},
      {p("data/out/dangling/x"), "automation path rejected: a link that leads nowhere: " + p("data/out/dangling/x")},
      {p("data/out/loop1"), "automation path rejected: a link that leads nowhere: " + p("data/out/loop1")},
      {p("data/out/file.txt/x"),
       "automation path rejected: cannot resolve " + p("data/out/file.txt/x") + ": Not a directory"},
      {"", "automation path rejected: path is empty"},
  };
  for (const auto& r : refused) {
    auto got = fa::check_write(r.path);
    ASSERT_FALSE(got) << r.path << " -> " << got->string();
    EXPECT_EQ(got.error(), r.message);
  }
}

TEST_F(FileAccess, ReadChecksAndMissingAuthority) {
  fa::ScopeGuard scope(roots_);
  // a.wav doesn't exist: a read check resolves and bounds the path, and leaves a missing file to
  // the later open.
  EXPECT_EQ(*fa::check_read(p("data/in/a.wav")), base_ / "data/in/a.wav");
  EXPECT_EQ(fa::check_read(p("data/out/a.wav")).error(),
            "automation path rejected: outside the read root " + p("data/in") + ": " + p("data/out/a.wav"));

  auto read_only = fa::AutomationRoots::make(base_ / "data/in", std::nullopt);
  ASSERT_TRUE(read_only);
  // The inner scope replaces the outer one instead of adding to it: roots_ grants writes below
  // data/out, yet here they are refused. An absent root means no access, not unbounded access.
  fa::ScopeGuard inner(*read_only);
  // Refused before any resolution, whatever the path.
  for (const std::string& path : {p("data/in/x"), std::string(), p("data/out/dangling")})
    EXPECT_EQ(fa::check_write(path).error(),
              "automation filesystem access is not granted: write authority is absent: " + path);
  auto write_only = fa::AutomationRoots::make(std::nullopt, base_ / "data/out");
  fa::ScopeGuard innermost(*write_only);
  EXPECT_EQ(fa::check_read(p("data/in/x")).error(),
            "automation filesystem access is not granted: read authority is absent: " + p("data/in/x"));
}

TEST_F(FileAccess, RelativePathsResolveAgainstTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(base_ / "data/out/existing");
  fa::ScopeGuard scope(roots_);
  auto a = fa::check_write("./sub/./take.wav");
  auto b = fa::check_write("../../secret/x");
  auto c = fa::check_write("..");
  // The working folder belongs to the whole process. It is put back before the first ASSERT, since
  // a failed one returns at once and would leave later tests in the wrong folder.
  fs::current_path(before);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, base_ / "data/out/existing/sub/take.wav");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "automation path rejected: outside the write root " + p("data/out") + ": ../../secret/x");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, base_ / "data/out");
}

TEST_F(FileAccess, ResolveReportsRootsThatCannotBeResolved) {
  EXPECT_EQ(fa::resolve(p("data/out/link_in")), base_ / "data/out/existing");
  // Roots are resolved when they are made, so a bad one fails here and not at the first check.
  auto bad = fa::AutomationRoots::make(base_ / "data/out/dangling", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "automation path rejected: a link that leads nowhere: " + p("data/out/dangling"));
}

TEST_F(FileAccess, ThreadScopeOverridesTheProcessBound) {
  fa::set_process_roots(roots_);
  EXPECT_EQ(fa::process_roots(), roots_);
  EXPECT_FALSE(fa::check_write(p("data/secret/x")));
  {
    // A guard holding null still counts as a scope: it hides the process roots instead of falling
    // back to them.
    fa::ScopeGuard unbounded(nullptr);  // a scope of its own without roots
    EXPECT_TRUE(fa::check_write(p("data/secret/x")));
  }
  EXPECT_FALSE(fa::check_write(p("data/secret/x")));
  // Process roots outlive the fixture. Left set, they would bound the new thread below and any
  // later test in this process.
  fa::set_process_roots(nullptr);

  // A thread's scope is its own.
  fa::ScopeGuard scope(roots_);
  bool other_allowed = false;
  std::thread t([&] { other_allowed = fa::check_write(p("data/secret/x")).has_value(); });
  // Joining first makes the thread's write to other_allowed visible here without a race.
  t.join();
  EXPECT_TRUE(other_allowed);
  EXPECT_FALSE(fa::check_write(p("data/secret/x")));
}

TEST_F(FileAccess, TheAnsweredPathStaysInsideWhenALinkIsSwappedAfterTheCheck) {
  fa::ScopeGuard scope(roots_);
  auto checked = fa::check_write(p("data/out/link_in/take.wav"));
  ASSERT_TRUE(checked);
  // The link now points outside; the answered path does not go through it.
  fs::remove(base_ / "data/out/link_in");
  // From here on, a write through the original spelling would land in data/secret. The answer was
  // fixed earlier as data/out/existing/take.wav, with the link already replaced by its target.
  fs::create_directory_symlink("../secret", base_ / "data/out/link_in");
  testing::write_text(*checked, "take");
  EXPECT_TRUE(fs::exists(base_ / "data/out/existing/take.wav"));
  EXPECT_FALSE(fs::exists(base_ / "data/secret/take.wav"));
}

}  // namespace
}  // namespace zadoziv
