/*
 * Exercises a map from string keys to ZqValue that keeps insertion order and refuses a repeated
 * key. Many tests compare the streamed form or the key sequence, so that one comparison covers
 * order as well as content. Refused calls run through InvalidArgumentOf, and the whole message is
 * compared, including the name of the method that refused. The tests share no state, as each
 * builds its own lists.
 */
#include "support/ZqErrorText.h"

#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace zq_key_value_list_test {

namespace {

std::vector<std::string> KeysOf(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : list) {
    keys.push_back(key);
  }
  return keys;
}

template <typename T>
std::string Printed(const T& item) {
  std::ostringstream out;
  out << item;
  return out.str();
}

std::string InvalidArgumentOf(const std::function<void()>& action) {
  return ZqErrorText<std::invalid_argument>(action);
}

using Keys = std::vector<std::string>;

}  // namespace

TEST(ZqKeyValueListTest, AddKeepsOrderAndRefusesAPresentKey) {
  ZqKeyValueList list;
  list.Add({"a", 1}).Add({"b", 2});
  // The refused pair carries 3, yet Get("a") below still gives 1: a refusal must leave the stored
  // value alone.
  EXPECT_EQ(InvalidArgumentOf([&] { list.Add({"a", 3}); }), "ZqKeyValueList::Add() Key already occupied: a");
  EXPECT_EQ(InvalidArgumentOf([&] { list.AddNull("b"); }), "ZqKeyValueList::Add() Key already occupied: b");
  EXPECT_EQ(KeysOf(list), (Keys{"a", "b"}));
  EXPECT_EQ(list.Get("a"), ZqValue(1));
  EXPECT_EQ(list.Size(), 2u);
}

TEST(ZqKeyValueListTest, BuildsInOneExpression) {
  // a is overwritten after n was added and still prints first, because an overwrite changes the
  // value and not the place; z is absent, so the same call appends it.
  const ZqKeyValueList list =
      ZqKeyValueList().Add({"a", 1}).AddNull("n").AddOrOverwrite({"a", 2}).AddOrOverwrite({"z", "last"});
  EXPECT_EQ(Printed(list), "{a=2, n=null, z=last}");
  EXPECT_EQ(InvalidArgumentOf([] {
              ZqKeyValueList().AddNull("x").Add({"x", 1});
            }),
            "ZqKeyValueList::Add() Key already occupied: x");

  EXPECT_EQ(Printed(ZqKeyValueList("k", 5)), "{k=5}");
  EXPECT_EQ(Printed(ZqKeyValueList(ZqKeyValuePair("k", true))), "{k=true}");
  const ZqKeyValuePair pair("p", "v");
  EXPECT_EQ(Printed(ZqKeyValueList(pair)), "{p=v}");
  EXPECT_EQ(Printed(ZqKeyValueList(ZqKeyValuePair(std::pair<std::string, ZqValue>("q", 1.5)))), "{q=1.5}");
}

TEST(ZqKeyValueListTest, InitializerListRefusesARepeatedKey) {
  EXPECT_EQ(Printed(ZqKeyValueList{{"b", 1}, {"a", 2}}), "{b=1, a=2}");
  // The repeat is refused under the constructor's own signature, not under Add(), and the spaces
  // inside the angle brackets are part of the compared text.
  EXPECT_EQ(InvalidArgumentOf([] {
              ZqKeyValueList({{"a", 1}, {"b", 2}, {"a", 3}});
            }),
            "ZqKeyValueList::ZqKeyValueList(std::initializer_list< ZqKeyValuePair >) Key already occupied: a");
}

TEST(ZqKeyValueListTest, AddOrOverwriteKeepsThePosition) {
  ZqKeyValueList list{{"a", 1}, {"b", 2}, {"c", 3}};
  // The address is taken before the overwrite: a reference from Get() must stay good when the
  // value changes from a number to a string in place.
  const ZqValue* first = &list.Get("a");
  list.AddOrOverwrite({"a", "new"});
  EXPECT_EQ(KeysOf(list), (Keys{"a", "b", "c"}));
  EXPECT_EQ(&list.Get("a"), first);
  EXPECT_EQ(list.Get("a"), ZqValue("new"));
}

TEST(ZqKeyValueListTest, RemoveKeepsTheOrderAndReindexes) {
  ZqKeyValueList list{{"a", 1}, {"b", 2}, {"c", 3}};
  list.Remove("b");
  EXPECT_EQ(KeysOf(list), (Keys{"a", "c"}));
  // c moves from the third place to the second when b goes, so a stored position that was not
  // lowered would miss it here.
  EXPECT_EQ(list.Get("c"), ZqValue(3));
  EXPECT_FALSE(list.HasKey("b"));
  EXPECT_EQ(InvalidArgumentOf([&] { list.Remove("b"); }), "ZqKeyValueList::Remove() Invalid key: b");
  list.Add({"b", 4});
  EXPECT_EQ(Printed(list), "{a=1, c=3, b=4}");
  list.Remove("a");
  list.Remove("c");
  list.Remove("b");
  EXPECT_TRUE(list.IsEmpty());
}

TEST(ZqKeyValueListTest, LooksUpByStringView) {
  ZqKeyValueList list{{"alpha", 1}};
  const std::string buffer = "alphabet";
  // The view ends inside the buffer, with b and not a terminator after alpha, so the lookup has to
  // respect its length; the full buffer must not match alpha as a prefix.
  const std::string_view prefix(buffer.data(), 5);
  EXPECT_TRUE(list.HasKey(prefix));
  EXPECT_FALSE(list.HasKey(std::string_view(buffer)));
  list.Get(prefix) = 2;
  EXPECT_EQ(std::as_const(list).Get("alpha"), ZqValue(2));
  EXPECT_EQ(InvalidArgumentOf([] { ZqKeyValueList().Get("x"); }), "ZqKeyValueList::Get() Invalid key: x");
  EXPECT_EQ(InvalidArgumentOf([] {
              const ZqKeyValueList empty;
              empty.Get("y");
            }),
            "ZqKeyValueList::Get() Invalid key: y");
}

TEST(ZqKeyValueListTest, GetDefaultFallsBackWithoutThrowing) {
  const ZqKeyValueList list{{"a", "present"}};
  const ZqValue fallback(1);
  // Comparing addresses shows that the caller's own fallback comes back by reference, uncopied, so
  // it has to outlive the use of the result.
  EXPECT_EQ(&list.GetDefault("x", fallback), &fallback);
  EXPECT_EQ(&list.GetDefault("a", fallback), &list.Get("a"));
  EXPECT_EQ(ZqKeyValueList().GetDefault("x", ZqValue(1)), ZqValue(1));
  EXPECT_EQ(list.GetDefault("a", ZqValue(1)), ZqValue("present"));
}

TEST(ZqKeyValueListTest, EqualityIgnoresOrderAndToleratesUlps) {
  struct Case {
    ZqKeyValueList a;
    ZqKeyValueList b;
    bool equal;
  };
  // 1.0000000000000002 is the next double above 1 and counts as equal, while 1 and true differ in
  // kind. The last row shows that a nested map ignores order too.
  const Case cases[] = {
      {{{"a", 1}, {"b", 2}}, {{"b", 2}, {"a", 1}}, true},
      {{{"a", 1}}, {{"a", 1.0000000000000002}}, true},
      {{{"a", 1}}, {{"a", true}}, false},
      {{{"a", 1}}, {{"b", 1}}, false},
      {{{"a", 1}}, {{"a", 1}, {"b", 2}}, false},
      {{}, {}, true},
      {{{"n", ZqKeyValueList{{"x", 1}, {"y", 2}}}}, {{"n", ZqKeyValueList{{"y", 2}, {"x", 1}}}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
    // Swapping the sides matters for lists of unequal length: looking up only the keys of {a=1} in
    // {a=1, b=2} would find no difference.
    EXPECT_EQ(c.b == c.a, c.equal) << c.b << " vs " << c.a;
  }
}

TEST(ZqKeyValueListTest, ExtendAppliesItsTwoSwitches) {
  const ZqKeyValueList base{
      {"a", 1}, {"n", ZqKeyValueList{{"x", 1}, {"y", ZqKeyValueList{{"p", 1}}}}}, {"l", ZqValueList{1}}};
  const ZqKeyValueList extension{
      {"b", 2}, {"n", ZqKeyValueList{{"y", ZqKeyValueList{{"q", 2}}}, {"z", 3}}}, {"l", ZqValueList{2}}};
  struct Case {
    bool merge;
    bool append;
    const char* expected;
  };
  // Merging n keeps x and adds z, but y becomes {q=2} and not {p=1, q=2}: the merge goes one level
  // down and replaces what lies below. With merge off, n is replaced whole and x is lost. Keys of
  // the base hold their places, so b comes last although the extension names it first.
  const Case cases[] = {
      {false, false, "{a=1, n={y={q=2}, z=3}, l=[2], b=2}"},
      {true, false, "{a=1, n={x=1, y={q=2}, z=3}, l=[2], b=2}"},
      {false, true, "{a=1, n={y={q=2}, z=3}, l=[1, 2], b=2}"},
      {true, true, "{a=1, n={x=1, y={q=2}, z=3}, l=[1, 2], b=2}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printed(ZqKeyValueList::Extend(base, extension, c.merge, c.append)), c.expected) << c.merge << c.append;
  }
  EXPECT_EQ(Printed(base), "{a=1, n={x=1, y={p=1}}, l=[1]}");  // the caller's list is untouched

  // Only like kinds are merged or appended; anything else is replaced in place.
  const ZqKeyValueList mixedBase{{"l", 5}, {"n", ZqValueList{1}}, {"k", "s"}};
  // Both switches are on, yet l goes from a number to a list and n from a list to a map by
  // replacement. The order l, n, k stays that of the base although the extension names n first.
  const ZqKeyValueList mixedExtension{{"n", ZqKeyValueList{{"x", 1}}}, {"l", ZqValueList{2}}, {"new", ZqValue()}};
  EXPECT_EQ(Printed(ZqKeyValueList::Extend(mixedBase, mixedExtension, true, true)), "{l=[2], n={x=1}, k=s, new=null}");
  EXPECT_EQ(Printed(ZqKeyValueList::Extend({}, mixedBase, true, true)), Printed(mixedBase));
}

TEST(ZqKeyValueListTest, CopiesAreDeepAndMovesLeaveTheSourceEmpty) {
  ZqKeyValueList original{{"a", ZqValueList{1}}, {"b", 2}};
  ZqKeyValueList copy = original;
  copy.Get("a").GetValueList().push_back(ZqValue(2));
  copy.Remove("b");
  EXPECT_EQ(Printed(original), "{a=[1], b=2}");
  EXPECT_EQ(Printed(copy), "{a=[1, 2]}");

  ZqKeyValueList moved = std::move(original);
  EXPECT_EQ(Printed(moved), "{a=[1], b=2}");
  EXPECT_TRUE(original.IsEmpty());
  // The key lookup has to be emptied along with the pairs, or a stale entry would still answer
  // here and refuse the Add() below.
  EXPECT_FALSE(original.HasKey("a"));
  original.Add({"a", 3});  // usable again
  EXPECT_EQ(original.Get("a"), ZqValue(3));

  copy = moved;
  EXPECT_EQ(copy, moved);
  copy = std::move(moved);
  EXPECT_TRUE(moved.IsEmpty());
  EXPECT_EQ(copy.Get("b"), ZqValue(2));
}

// Short lists compare keys in turn and longer ones keep an index: lists of every length around
// that change find each key, refuse a present one, keep their order through removals and copies,
// and equal lists of the other kind.
TEST(ZqKeyValueListTest, ListsOfAnyLengthFindKeepAndRefuseTheirKeys) {
  auto key = [](size_t i) { return "k" + std::to_string(i); };
  for (const size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{10}, size_t{40}}) {
    ZqKeyValueList list;
    // Reserves only half, so the longer lists also grow past the reserved room, 40 past 20.
    list.Reserve(length / 2);
    for (size_t i = 0; i < length; ++i) list.Add({key(i), static_cast<int>(i)});
    ASSERT_EQ(list.Size(), length);
    for (size_t i = 0; i < length; ++i) {
      ASSERT_TRUE(list.HasKey(key(i))) << length << " " << i;
      EXPECT_EQ(list.Get(key(i)), ZqValue(static_cast<int>(i))) << length;
      EXPECT_EQ(InvalidArgumentOf([&] {
                  list.Add({key(i), 0});
                }),
                "ZqKeyValueList::Add() Key already occupied: " + key(i));
    }
    EXPECT_EQ(list.Size(), length) << "a refused pair was kept";
    EXPECT_FALSE(list.HasKey(key(length)));
    EXPECT_EQ(InvalidArgumentOf([&] { list.Get(key(length)); }), "ZqKeyValueList::Get() Invalid key: " + key(length));

    // Built in the other order: equal, whatever the kind of either.
    ZqKeyValueList reversed;
    // The test comes before the decrement: i runs from length - 1 down to 0, and the body is
    // skipped for an empty list instead of starting from a wrapped index.
    for (size_t i = length; i-- > 0;) reversed.Add({key(i), static_cast<int>(i)});
    EXPECT_EQ(list, reversed) << length;
    ZqKeyValueList copy = list;
    list.AddOrOverwrite({key(length), "last"});
    // With length 0, key(0) is the key just written, and writing it again would replace the value
    // "last" that is checked below.
    if (length > 0) list.AddOrOverwrite({key(0), "first"});
    EXPECT_EQ(copy.Size(), length) << "the copy's pairs or index are not its own";
    EXPECT_FALSE(copy.HasKey(key(length)));
    EXPECT_EQ(list.Begin()->Key(), length > 0 ? key(0) : key(length));
    EXPECT_EQ(list.Get(key(length)), ZqValue("last"));

    // Removed from the middle down to one pair, then added again: every key still at its value.
    Keys expected = KeysOf(copy);
    while (copy.Size() > 1) {
      // A copy of the name is needed, because its entry in expected is erased before the name is
      // looked up again. With nine keys k4 goes first, then k5.
      const std::string removed = expected[expected.size() / 2];
      copy.Remove(removed);
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(expected.size() / 2));
      ASSERT_EQ(KeysOf(copy), expected) << length;
      EXPECT_FALSE(copy.HasKey(removed));
      // The value is recovered from the key, k12 giving 12, so a position left wrong by a removal
      // shows up as another key's value.
      for (const std::string& kept : expected) EXPECT_EQ(copy.Get(kept), ZqValue(std::stoi(kept.substr(1))));
    }
    ZqKeyValueList fresh;
    for (const std::string& kept : expected) fresh.Add({kept, std::stoi(kept.substr(1))});
    // copy shrank from its full length while fresh never held more than what is left, so the two
    // may look up keys in different ways and still have to be equal.
    EXPECT_EQ(copy, fresh);
    EXPECT_EQ(fresh, copy);
    copy.Add({"again", 1});
    EXPECT_EQ(copy.Get("again"), ZqValue(1));

    // Moved out: the source is empty and usable.
    ZqKeyValueList moved = std::move(list);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_FALSE(list.HasKey(key(0)));
    list.Add({key(0), 1});
    EXPECT_EQ(list.Get(key(0)), ZqValue(1));
    EXPECT_EQ(moved.Size(), length + 1);
  }
  std::vector<ZqKeyValuePair> many;
  for (size_t i = 0; i < 20; ++i) many.emplace_back(key(i), 1);
  EXPECT_EQ(InvalidArgumentOf([&] {
              // k3 comes back as the thirteenth pair, after twelve different keys, so the
              // constructor has to notice a repeat in a long list too.
              ZqKeyValueList({many[0], many[1], many[2], many[3], many[4], many[5], many[6], many[7], many[8], many[9],
                              many[10], many[11], many[3]});
            }),
            "ZqKeyValueList::ZqKeyValueList(std::initializer_list< ZqKeyValuePair >) Key already occupied: k3");
  ZqKeyValueList base;
  for (size_t i = 0; i < 12; ++i) base.Add({key(i), 1});
  const ZqKeyValueList extended = ZqKeyValueList::Extend(base, ZqKeyValueList{{key(11), 2}, {"new", 3}}, false, false);
  // Twelve base keys, k11 among them overwritten, plus "new" make 13.
  EXPECT_EQ(extended.Size(), 13u);
  EXPECT_EQ(extended.Get(key(11)), ZqValue(2));
  EXPECT_EQ(extended.Get("new"), ZqValue(3));
}

TEST(ZqKeyValueListTest, PairsPrintAndDecompose) {
  const ZqKeyValueList list{{"a", 1}, {"s", "x y"}};
  EXPECT_EQ(Printed(list), "{a=1, s=x y}");
  EXPECT_EQ(Printed(ZqKeyValueList()), "{}");
  EXPECT_EQ(Printed(*list.Begin()), "a=1");

  ZqKeyValuePair pair("k", ZqValueList{1, "v"});
  const auto& [key, value] = pair;
  EXPECT_EQ(key, "k");
  EXPECT_EQ(Printed(value), "[1, v]");
  auto [keyCopy, valueCopy] = pair;
  EXPECT_EQ(keyCopy, "k");
  const std::tuple<std::string, ZqValue> tuple = pair;
  EXPECT_EQ(std::get<0>(tuple), "k");
  EXPECT_EQ(std::get<1>(tuple), pair.Value());
  pair.Value() = 7;
  // 7.000000000000001 is the double next above 7, so pairs take over the number tolerance of their
  // values, while keys match exactly, as K against k shows below.
  EXPECT_EQ(pair, ZqKeyValuePair("k", 7.000000000000001));
  EXPECT_FALSE(pair == ZqKeyValuePair("K", 7));

  ZqKeyValueList changed{{"a", 1}, {"b", 2}};
  for (auto& entry : changed) {
    entry.Value() = entry.Value().GetInt() * 10;
  }
  EXPECT_EQ(Printed(changed), "{a=10, b=20}");
  EXPECT_EQ(changed.End() - changed.Begin(), 2);
}

}  // namespace zq_key_value_list_test
