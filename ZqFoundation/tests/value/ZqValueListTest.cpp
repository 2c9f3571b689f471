/*
 * Checks a growable sequence of ZqValue: bounds-checked indexing, removal, insertion, positional
 * equality, copying and taking over the buffer of a vector. Contents are often compared through
 * their streamed form, which shows nesting and order in one string. The harder cases reach into
 * the list while it is being changed, by inserting its own elements or assigning it one of its
 * nested lists.
 */
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace zq_value_list_test {

namespace {

std::string Printed(const ZqValueList& list) {
  std::ostringstream out;
  out << list;
  return out.str();
}

}  // namespace

TEST(ZqValueListTest, ConstructsFromOneValueOrAnInitializerList) {
  const ZqValueList seven(ZqValue(7));
  ASSERT_EQ(seven.Size(), 1u);
  EXPECT_EQ(seven[0], ZqValue(7));
  // The type is spelled out because empty braces alone would select the default constructor.
  EXPECT_EQ(ZqValueList(std::initializer_list<ZqValue>{}).Size(), 0u);
  EXPECT_EQ(Printed(ZqValueList{1, "a", true}), "[1, a, true]");
  EXPECT_EQ(Printed(ZqValueList()), "[]");
  EXPECT_EQ(Printed(ZqValueList().Add(1).Add(ZqValueList{2, 3}).Add(ZqKeyValueList{{"k", "v"}})), "[1, [2, 3], {k=v}]");
}

TEST(ZqValueListTest, IndexingIsChecked) {
  ZqValueList list{1, 2, 3};
  EXPECT_EQ(list[list.Size() - 1], ZqValue(3));
  list[0] = "first";
  EXPECT_EQ(std::as_const(list)[0], ZqValue("first"));
  // For three elements, 3 is the first index past the end and ~0ul the largest there is.
  for (unsigned long index : {3ul, 4ul, ~0ul}) {
    try {
      list[index];
      FAIL() << index;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "vector");
    }
    EXPECT_THROW(std::as_const(list)[index], std::out_of_range);
  }
}

TEST(ZqValueListTest, RemoveLeavesTheIteratorOnTheFollowingElement) {
  ZqValueList list{1, 2, 3};
  auto position = list.Begin() + 1;
  // position is used again after each removal without being assigned: it refers to 3 first and
  // equals End() once 3 is gone.
  list.Remove(position);
  EXPECT_EQ(list.Size(), 2u);
  EXPECT_EQ(*position, ZqValue(3));
  list.Remove(position);
  EXPECT_EQ(position, list.End());
  EXPECT_EQ(Printed(list), "[1]");
}

TEST(ZqValueListTest, InsertsBeforeThePositionIncludingItsOwnElements) {
  ZqValueList list{"a", "b"};
  auto inserted = list.insert(list.Begin() + 1, ZqValue("mid"));
  EXPECT_EQ(*inserted, ZqValue("mid"));
  list.insert(list.End(), ZqValue("end"));
  EXPECT_EQ(Printed(list), "[a, mid, b, end]");
  // An element of the list itself, while the insertion may move every element.
  for (int i = 0; i < 40; ++i) {
    // The argument refers into the list that is about to shift or reallocate, so its value must be
    // secured before elements move. Each pass adds one element at either end: 4 + 2 * 40 gives 84,
    // with "end" first and last.
    list.insert(list.Begin(), list[list.Size() - 1]);
    list.push_back(list[0]);
  }
  EXPECT_EQ(list.Size(), 84u);
  EXPECT_EQ(list[0], ZqValue("end"));
  EXPECT_EQ(list[83], ZqValue("end"));
  list.Reserve(1000);
  EXPECT_EQ(list.Size(), 84u);
}

TEST(ZqValueListTest, EqualityIsPositionalWithUlpTolerance) {
  struct Case {
    ZqValueList a;
    ZqValueList b;
    bool equal;
  };
  const Case cases[] = {
      {{1, 2}, {2, 1}, false},
      {{1}, {1.0000000000000002}, true},
      {{}, {}, true},
      {{1}, {1, 1}, false},
      {{ZqValueList{1, "x"}}, {ZqValueList{1, "x"}}, true},
      {{ZqValue()}, {false}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << Printed(c.a) << " vs " << Printed(c.b);
  }
}

TEST(ZqValueListTest, CopiesAreDeepAndMovesLeaveTheSourceEmpty) {
  ZqValueList original{ZqValueList{1}, 2};
  ZqValueList copy = original;
  copy[0].GetValueList().push_back(ZqValue(5));
  EXPECT_EQ(Printed(original), "[[1], 2]");
  EXPECT_EQ(Printed(copy), "[[1, 5], 2]");
  ZqValueList moved = std::move(copy);
  EXPECT_EQ(copy.Size(), 0u);
  EXPECT_EQ(moved.Size(), 2u);
  // Assigning a nested list to its own container.
  moved = moved[0].GetValueList();
  EXPECT_EQ(Printed(moved), "[1, 5]");
  // The source lies inside the target, so its elements must be taken before the old ones are
  // destroyed.
  original = std::move(original[0].GetValueList());
  EXPECT_EQ(Printed(original), "[1]");
}

TEST(ZqValueListTest, TakesOverTheBlockOfAVector) {
  std::vector<ZqValue> values{ZqValue(1), ZqValue("two"), ZqValue(ZqValueList{3})};
  // Room for ten lets the fourth element go in without a reallocation, and the address is taken
  // only after reserve() has moved the elements.
  values.reserve(10);
  const ZqValue* block = values.data();
  ZqValueList list(std::move(values));
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(Printed(list), "[1, two, [3]]");
  EXPECT_EQ(&list[0], block) << "the elements were moved";
  list.push_back(ZqValue(4));
  EXPECT_EQ(&list[0], block) << "the room of the vector was lost";
}

}  // namespace zq_value_list_test
