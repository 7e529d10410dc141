#include "base/cow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zadoziv {
namespace {

using Ints = std::vector<int>;

TEST(Cow, CopySharesUntilFirstWriteThenClones) {
  Cow<Ints> a = Ints{1, 2, 3};
  const Ints* stored = &a.get();

  Cow<Ints> b = a;  // a copy shares the stored value
  EXPECT_TRUE(b.shares_with(a));
  EXPECT_EQ(&b.get(), stored);
  EXPECT_EQ(a.use_count(), 2);

  b.mut().push_back(4);  // the first write through a shared copy clones
  EXPECT_FALSE(b.shares_with(a));
  EXPECT_NE(&b.get(), stored);
  EXPECT_EQ(*b, (Ints{1, 2, 3, 4}));
  EXPECT_EQ(*a, (Ints{1, 2, 3}));  // the original is untouched
  EXPECT_EQ(&a.get(), stored);
  EXPECT_EQ(a.use_count(), 1);

  // Once sole owner, writes go in place: no further clone.
  const Ints* cloned = &b.get();
  b.mut().push_back(5);
  EXPECT_EQ(&b.get(), cloned);
}

TEST(Cow, WriteThroughOriginalLeavesCopyAlone) {
  Cow<std::string> a = std::string("take 1");
  Cow<std::string> b = a;
  a.mut() = "take 2";
  EXPECT_EQ(*b, "take 1");
  EXPECT_EQ(*a, "take 2");
}

TEST(Cow, EmptyReadsAsDefaultWithoutAllocating) {
  Cow<Ints> a;
  EXPECT_TRUE(a->empty());
  EXPECT_EQ(a.use_count(), 0);
  Cow<Ints> b = a;
  EXPECT_TRUE(b.shares_with(a));
  b.mut().push_back(7);  // the first write allocates; the empty original stays empty
  EXPECT_TRUE(a->empty());
  EXPECT_EQ(*b, Ints{7});
}

TEST(Cow, AssigningAValueNeverWritesIntoASharedOne) {
  Cow<Ints> a = Ints{1};
  Cow<Ints> b = a;
  b = Ints{9, 9};
  EXPECT_EQ(*a, Ints{1});
  EXPECT_EQ(*b, (Ints{9, 9}));
}

TEST(Cow, EqualityComparesValues) {
  Cow<Ints> a = Ints{1, 2};
  Cow<Ints> b = Ints{1, 2};
  Cow<Ints> c = a;
  EXPECT_FALSE(a.shares_with(b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(Cow<Ints>{}, Cow<Ints>{Ints{}});
  c.mut()[0] = 5;
  EXPECT_NE(a, c);
}

// A record holding a wrapped member copies a pointer, not the member's contents.
TEST(Cow, NestedWrappersCopyOnlyThePathThatChanges) {
  struct Lane {
    Cow<Ints> points;
  };
  std::vector<Lane> lanes(3);
  for (auto& l : lanes) l.points = Ints(1000, 1);
  Cow<std::vector<Lane>> session = std::move(lanes);

  Cow<std::vector<Lane>> snapshot = session;
  session.mut()[1].points.mut()[0] = 42;  // clones the outer list, then lane 1's points only

  EXPECT_EQ((*snapshot)[1].points->at(0), 1);
  EXPECT_EQ((*session)[1].points->at(0), 42);
  EXPECT_TRUE((*session)[0].points.shares_with((*snapshot)[0].points));
  EXPECT_TRUE((*session)[2].points.shares_with((*snapshot)[2].points));
  EXPECT_FALSE((*session)[1].points.shares_with((*snapshot)[1].points));
}

// Snapshots handed to other threads stay unchanged while the owner keeps writing.
TEST(Cow, SnapshotsReadOnOtherThreadsSeeTheirOwnValue) {
  Cow<Ints> live = Ints(64, 0);
  std::vector<std::thread> readers;
  std::vector<int> sums(8, -1);
  for (int i = 0; i < 8; ++i) {
    Cow<Ints> snap = live;
    readers.emplace_back([snap, &sums, i] {
      int s = 0;
      for (int k = 0; k < 1000; ++k)
        for (int x : *snap) s += x;
      sums[i] = s;
    });
    live.mut().assign(64, i + 1);
  }
  for (auto& t : readers) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sums[i], i * 64 * 1000);
}

}  // namespace
}  // namespace zadoziv
