/*
 * Checks the validator that MakeCommandValidator builds from a JSON schema, through the pair each
 * call returns: a verdict and a report text. The table test makes a new validator for each case
 * and compares the whole report, so its wording, punctuation and order of blocks are all fixed.
 * The remaining tests look at the validator as an object: it does not depend on the schema
 * variable it was made from, it throws for an unusable schema when called, and several threads may
 * call it at once.
 */
#include <zqf/api/framework/CommandValidator.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace command_validator_test {

namespace {

using Obj = ZqKeyValueList;
using Arr = ZqValueList;

// Leaves "required" out when the list is empty, so that a schema without mandatory arguments has
// no such keyword at all.
Obj Properties(Obj properties, Arr required = {}) {
  Obj schema{{"properties", std::move(properties)}, {"type", "object"}};
  if (required.Size() > 0) schema.Add({"required", std::move(required)});
  return schema;
}

// The nested reports of a "oneOf" begin with this line too, so the last case of the table repeats
// it for each schema tried.
const char* const kFailed = "Json schema validation failed\n";

TEST(CommandValidatorTest, ReportsEveryFindingInItsBlock) {
  struct Case {
    const char* name;
    Obj schema;
    Obj request;
    bool valid;
    std::string report;
  };
  const Obj rateAndNames = Properties(
      Obj{{"a", Obj("type", "string")}, {"b", Obj("type", "string")}, {"rate", Obj("type", "number")}}, Arr{"a", "b"});
  // "x" and "y" have no "type", so a number beyond the bound gives a range error and nothing else.
  const Obj bounded = Properties(Obj{{"x", Obj("maximum", 10)},
                                     {"y", Obj("minimum", 3)},
                                     {"p", Obj{{"type", "string"}, {"pattern", "^a+$"}}},
                                     {"t", Obj("type", "boolean")}});
  // The empty "items" schema accepts any element, which leaves the length of the list as the only
  // thing to fail.
  const Obj sized = Properties(
      Obj{{"list", Obj{{"items", Obj()}, {"maxItems", 3}}}, {"few", Obj{{"items", Obj()}, {"minItems", 2}}}});
  const Obj kinds = Properties(Obj{{"c", Obj("const", "on")}, {"e", Obj("enum", Arr{"on", "off"})}});
  // The blocks have an order of their own: "p" comes before "y" in the request, yet the range
  // error is reported before the pattern error. Numbers differ by block as well: a range shows 11
  // > 10, a const shows 5.0.
  const std::vector<Case> cases = {
      {"valid", rateAndNames, Obj{{"a", "x"}, {"b", "y"}, {"rate", 2}}, true, "Json schema validation ok\n"},
      {"an empty schema accepts anything", Obj(), Obj{{"anything", Arr{1, "2"}}}, true, "Json schema validation ok\n"},
      {"command and id pass unchecked", rateAndNames, Obj{{"command", "Start"}, {"id", Obj()}, {"a", "x"}, {"b", "y"}},
       true, "Json schema validation ok\n"},
      {"one missing", rateAndNames, Obj{{"a", "x"}}, false, std::string(kFailed) + "Missing argument(s): 'b'.\n"},
      {"two missing and a type error", rateAndNames, Obj{{"rate", "fast"}}, false,
       std::string(kFailed) + "Missing argument(s): 'a', 'b'.\nType error(s): rate (expected number got string).\n"},
      {"type before range", bounded, Obj{{"t", 1}, {"x", 12.5}}, false,
       std::string(kFailed) + "Type error(s): t (expected boolean got number).\nRange error(s): x (12.5 > 10).\n"},
      {"range before pattern", bounded, Obj{{"p", "b"}, {"y", 2}}, false,
       std::string(kFailed) + "Range error(s): y (2 < 3).\nPattern error(s): p (^a+$).\n"},
      {"two of a kind", bounded, Obj{{"x", 11}, {"y", 0.25}}, false,
       std::string(kFailed) + "Range error(s): x (11 > 10), y (0.25 < 3).\n"},
      {"sizes", sized, Obj{{"list", Arr{1, 2, 3, 4, 5}}, {"few", Arr{1}}}, false,
       std::string(kFailed) + "Size error(s): list (5 > 3), few (1 < 2).\n"},
      {"a const shows JSON, a value error plain text", kinds, Obj{{"c", "off"}, {"e", "up"}}, false,
       std::string(kFailed) + "Value error(s): e (valid values are [on, off] got up).\n" +
           "Const error(s): c (expected \"on\" got \"off\").\n"},
      {"a number against a const", Properties(Obj("n", Obj("const", 5))), Obj("n", 4), false,
       std::string(kFailed) + "Const error(s): n (expected 5.0 got 4.0).\n"},
      // A client's null, list or object where an "enum" stands is reported, not refused.
      {"a null against an enum", kinds, Obj().AddNull("e"), false,
       std::string(kFailed) + "Value error(s): e (valid values are [on, off] got null).\n"},
      {"an object against an enum", kinds, Obj("e", Obj("on", true)), false,
       std::string(kFailed) + "Value error(s): e (valid values are [on, off] got {\"on\":true}).\n"},
      {"a list against an enum", kinds, Obj("e", Arr{"on"}), false,
       std::string(kFailed) + "Value error(s): e (valid values are [on, off] got [\"on\"]).\n"},
      {"one of two that both fail", Properties(Obj("v", Obj("oneOf", Arr{Obj("type", "string"), Obj("maximum", 1)}))),
       Obj("v", 2), false,
       std::string(kFailed) + "Schema combination error(s): \n'v' (\noneOf, matched none of the possible schemas\n" +
           "\nErrors in schema 1: " + kFailed + "Type error(s): v (expected string got number).\n" +
           "\nErrors in schema 2: " + kFailed + "Range error(s): v (2 > 1).\n).\n"},
  };
  for (const Case& c : cases) {
    const Api::CommandValidator validator = Api::MakeCommandValidator(c.schema);
    const auto [valid, report] = validator(c.request);
    EXPECT_EQ(valid, c.valid) << c.name;
    EXPECT_EQ(report, c.report) << c.name;
  }
}

TEST(CommandValidatorTest, KeepsItsOwnCopyOfTheSchema) {
  // The empty schema assigned below would accept the empty request. The failure therefore shows
  // that the validator still requires "a".
  Obj schema = Properties(Obj("a", Obj("type", "string")), Arr{"a"});
  const Api::CommandValidator validator = Api::MakeCommandValidator(schema);
  schema = Obj();
  EXPECT_FALSE(validator(Obj()).first);
}

TEST(CommandValidatorTest, AFaultySchemaThrowsOutOfTheCall) {
  // Making the validator must not throw, since this line stands outside ZqErrorText; the error
  // belongs to the call.
  const Api::CommandValidator remote = Api::MakeCommandValidator(Obj("$ref", "http://example.invalid/schema"));
  EXPECT_EQ(ZqErrorText([&] { remote(Obj()); }), "Only local schema references are supported");
  // The request holds a list with one element, so the number given as "items" has something to be
  // applied to.
  const Api::CommandValidator items = Api::MakeCommandValidator(Properties(Obj("l", Obj("items", 3))));
  EXPECT_EQ(ZqErrorText([&] { items(Obj("l", Arr{1})); }),
            "Expected ZqKeyValueList or ZqValueList for array items schema.");
}

TEST(CommandValidatorTest, ServesSeveralThreadsAtOnce) {
  const Api::CommandValidator validator =
      Api::MakeCommandValidator(Properties(Obj("n", Obj{{"type", "number"}, {"maximum", 100}}), Arr{"n"}));
  std::vector<std::thread> threads;
  // One slot for each thread, all made before the threads start, so the counts need no lock.
  std::vector<int> passed(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) passed[t] += validator(Obj("n", i)).first ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The maximum itself is allowed: of 0 to 199, the values 0 to 100 pass, which makes 101 for each
  // thread.
  for (int count : passed) EXPECT_EQ(count, 101);
}

}  // namespace

}  // namespace command_validator_test
