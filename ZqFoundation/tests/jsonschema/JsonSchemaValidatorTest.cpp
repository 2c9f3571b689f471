/*
 * Runs the JSON schema validator on literal schemas and values and compares whole ValidateResult
 * objects, so an extra error fails a check just as a missing one does. Small builder functions
 * make the expected results, each with one kind of error, and Append or push_back joins several of
 * them. ValidateElement takes the path, the value, the schema and the root that "$ref" is resolved
 * against, while Validate needs just the value and the schema. Errors in the value come back as
 * results, whereas errors in the schema and too much work are expected as exceptions. The rest
 * checks Strip, the schema shorthands and the exact text of the report.
 */
#include <zqf/jsonschema/Shorthands.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

namespace json_schema_validator_test {

using namespace Json::Schema;

namespace {

using Obj = ZqKeyValueList;
using Arr = ZqValueList;

// The order of the keys counts: a schema that requires b, a, c and gets just c is expected to
// report {"b", "a"}, the order of its "required" list.
ValidateResult Missing(std::vector<std::string> keys) {
  ValidateResult r;
  r.missingArguments = std::move(keys);
  return r;
}
// `expected` is the name from the schema and `actual` the JSON name of the value's type. For a
// list of types, `expected` is the first name in it, and "none" if the schema names no usable
// type.
ValidateResult Type(std::string path, std::string expected, std::string actual) {
  ValidateResult r;
  r.typeErrors.push_back({std::move(path), std::move(expected), std::move(actual)});
  return r;
}
// The same entry serves both bounds; nothing in it says which one was broken. The report works
// that out by comparing the two numbers: 0.5 with limit 1 prints as "0.5 < 1", 12.3456789 with
// limit 10 as "12.3457 > 10".
ValidateResult Range(std::string path, double value, double limit) {
  ValidateResult r;
  r.rangeErrors.push_back({std::move(path), value, limit});
  return r;
}
ValidateResult Pattern(std::string path, std::string pattern) {
  ValidateResult r;
  r.patternErrors.push_back({std::move(path), std::move(pattern)});
  return r;
}
// The format name is fixed because "ipv4" is the one format these tests expect to fail; the row
// with "email" passes on any text.
ValidateResult Format(std::string path) {
  ValidateResult r;
  r.formatErrors.push_back({std::move(path), "ipv4"});
  return r;
}
// The limit is signed and the size unsigned, and the limit comes first. Swapped arguments would
// still compile, so mind the order: Size("", 2, 1) means one element where two are needed.
ValidateResult Size(std::string path, int64_t limit, uint64_t size) {
  ValidateResult r;
  r.sizeErrors.push_back({std::move(path), limit, size});
  return r;
}
ValidateResult Const(std::string path, ZqValue expected, ZqValue actual) {
  ValidateResult r;
  r.constErrors.push_back({std::move(path), std::move(expected), std::move(actual)});
  return r;
}
// A value outside its "enum" goes into valueErrors, apart from the constErrors of a "const"
// mismatch, and carries the complete list of allowed values for the report.
ValidateResult Enum(std::string path, Arr allowed, ZqValue actual) {
  ValidateResult r;
  r.valueErrors.push_back({std::move(path), std::move(allowed), std::move(actual)});
  return r;
}
// A default-constructed result has no entries in any list, and that is what counts as passed.
ValidateResult Ok() { return {}; }

// One row of the keyword table. The schema also acts as its own root, so a row that uses "$ref"
// must hold its "definitions" itself.
struct Case {
  const char* name;
  Obj schema;
  ZqValue value;
  ValidateResult expected;
};

}  // namespace

// The rows also fix how the keywords interact. A "const" mismatch or a type error ends the checks
// of that element, so no range or enum error is expected beside it, while a matching "const" lets
// the others run: 5 passes const 5 and then breaks maximum 4. Too few items likewise end the
// checks of the elements, but a wrong element does not keep "enum" from being checked.
TEST(JsonSchemaValidatorTest, ChecksEachKeywordAsDescribed) {
  // A timestamp and a data block are value types of their own with no JSON counterpart. The rows
  // below expect both to satisfy the type "string".
  const auto timestamp = ZqValue(ZqTimestamp::FromIso8601String("2024-05-01T10:00:00Z"));
  const auto data = ZqValue(ZqHeapDataBlock::CreateFromString("abc"));
  // Some rows rest on arithmetic. 3.0000004 is 4e-7 away from 3 and so within 1e-6, while 2.5 is
  // not an integer. A minItems of -1 compared as unsigned becomes 2^64 - 1, so even the empty
  // array is too short. A path is the innermost key alone: an error at b inside a is reported as
  // "b", and an array element reports the path of its array.
  const Case cases[] = {
      {"empty schema passes anything", Obj{}, Arr{1, "x"}, Ok()},
      {"integer within 1e-6", Obj{{"type", "integer"}}, 3.0000004, Ok()},
      {"integer refuses 2.5", Obj{{"type", "integer"}}, 2.5, Type("", "integer", "number")},
      {"integer beyond 64 bits", Obj{{"type", "integer"}, {"minimum", 1}}, 1e30, Ok()},
      {"integer refuses a boolean", Obj{{"type", "integer"}}, true, Type("", "integer", "boolean")},
      {"number accepts integers", Obj{{"type", "number"}}, 7, Ok()},
      {"timestamp is a string", Obj{{"type", "string"}}, timestamp, Ok()},
      {"data block is a string", Obj{{"type", "string"}}, data, Ok()},
      {"date-time reads ISO 8601", Obj{{"type", "date-time"}}, "2024-05-01T10:00:00Z", Ok()},
      {"date-time refuses other text", Obj{{"type", "date-time"}}, "tomorrow", Type("", "date-time", "string")},
      {"type list reports its first name", Obj{{"type", Arr{"number", "null"}}}, "text", Type("", "number", "string")},
      {"type list passes any of its names", Obj{{"type", Arr{"number", "null"}}}, ZqValue(), Ok()},
      {"type naming nothing fails", Obj{{"type", 5}}, 1, Type("", "none", "number")},
      {"empty type list fails", Obj{{"type", Arr{}}}, 1, Type("", "none", "number")},
      {"const mismatch only", Obj{{"const", 5}, {"type", "string"}}, true, Const("", 5, true)},
      {"const match goes on", Obj{{"const", 5}, {"maximum", 4}}, 5, Range("", 5, 4)},
      {"type error stops the rest", Obj{{"type", "string"}, {"enum", Arr{"a"}}, {"minimum", 3}}, 1,
       Type("", "string", "number")},
      {"minimum and maximum inclusive", Obj{{"minimum", 1}, {"maximum", 2}}, 2, Ok()},
      {"below minimum", Obj{{"minimum", 1}, {"maximum", 2}}, 0.5, Range("", 0.5, 1)},
      {"bounds ignore texts", Obj{{"minimum", 1}}, "0", Ok()},
      {"pattern is a full match", Obj{{"pattern", "abc"}}, "xabcx", Pattern("", "abc")},
      {"pattern passes the whole text", Obj{{"pattern", "abc"}}, "abc", Ok()},
      {"pattern alternatives must span the text", Obj{{"pattern", "a|ab"}}, "ab", Ok()},
      {"pattern stops at a zero byte", Obj{{"pattern", "ab"}}, std::string("ab\0cd", 5), Ok()},
      {"dollar only at the very end", Obj{{"pattern", "a$\n"}}, "a\n", Pattern("", "a$\n")},
      {"dot stops at carriage return", Obj{{"pattern", "a.b"}}, "a\rb", Pattern("", "a.b")},
      {"lookahead", Obj{{"pattern", "(?=.*\\d)\\w+"}}, "ab1", Ok()},
      {"ipv4 passes", Obj{{"format", "ipv4"}}, "192.168.1.1", Ok()},
      {"ipv4 leading zero", Obj{{"format", "ipv4"}}, "192.168.01.1", Format("")},
      {"ipv4 three parts", Obj{{"format", "ipv4"}}, "1.2.3", Format("")},
      {"ipv4 above 255", Obj{{"format", "ipv4"}}, "256.1.1.1", Format("")},
      {"other formats ignored", Obj{{"format", "email"}}, "nope", Ok()},
      {"required in list order", Obj{{"required", Arr{"b", "a", "c"}}}, Obj{{"c", 1}}, Missing({"b", "a"})},
      {"nested path is the inner key", Obj{{"properties", Obj{{"a", Obj{{"properties", Obj{{"b", Obj{{"type", "string"}}}}}}}}}},
       Obj{{"a", Obj{{"b", 5}}}}, Type("b", "string", "number")},
      {"extra keys allowed", Obj{{"properties", Obj{{"a", Obj{{"type", "number"}}}}}}, Obj{{"a", 1}, {"z", "x"}}, Ok()},
      {"additional keys carry their own key as path",
       Obj{{"properties", Obj{{"a", Obj{{"type", "string"}}}}}, {"additionalProperties", Obj{{"type", "number"}}}},
       Obj{{"a", "x"}, {"b", 1}, {"c", "y"}}, Type("c", "number", "string")},
      {"additional keys leave the named ones to properties",
       Obj{{"properties", Obj{{"a", Obj{{"type", "string"}}}}}, {"additionalProperties", Obj{{"type", "number"}}}},
       Obj{{"a", 2}}, Type("a", "string", "number")},
      {"additionalProperties not a schema forbids nothing", Obj{{"additionalProperties", false}}, Obj{{"a", 1}}, Ok()},
      {"minItems stops element checks", Obj{{"items", Obj{{"type", "string"}}}, {"minItems", 2}}, Arr{1},
       Size("", 2, 1)},
      {"minItems without items ignored", Obj{{"minItems", 2}}, Arr{1}, Ok()},
      {"maxItems", Obj{{"items", Obj{}}, {"maxItems", 1}}, Arr{1, 2}, Size("", 1, 2)},
      {"negative minItems compares as unsigned", Obj{{"items", Obj{}}, {"minItems", -1}}, Arr{}, Size("", -1, 0)},
      {"elements carry the array's path", Obj{{"properties", Obj{{"list", Json::TypedArrayJson("number")}}}},
       Obj{{"list", Arr{1, "x"}}}, Type("list", "number", "string")},
      {"items list by position then last", Obj{{"items", Arr{Obj{{"type", "string"}}, Obj{{"type", "number"}}}}},
       Arr{"a", 1, "b"}, Type("", "number", "string")},
      {"empty items list applies nothing", Obj{{"items", Arr{}}}, Arr{1, "a"}, Ok()},
      {"enum", Obj{{"enum", Arr{"a", "b"}}}, "c", Enum("", Arr{"a", "b"}, "c")},
      {"enum after array checks", Obj{{"items", Obj{{"type", "string"}}}, {"enum", Arr{Arr{"a"}}}}, Arr{1},
       [] {
         // Two kinds of error are expected here and each builder makes one, so the lambda, called
         // on the spot, starts with the type error and adds the enum error to it.
         ValidateResult r = Type("", "string", "number");
         r.valueErrors.push_back({"", Arr{Arr{"a"}}, Arr{1}});
         return r;
       }()},
      {"ref from the root", Obj{{"definitions", Obj{{"n", Obj{{"type", "number"}}}}}, {"$ref", "#/definitions/n"}}, "x",
       Type("", "number", "string")},
      {"ref ignores its siblings", Obj{{"definitions", Obj{{"n", Obj{}}}}, {"$ref", "#/definitions/n"}, {"type", "null"}},
       "x", Ok()},
  };
  for (const Case& c : cases) {
    // The schema is passed twice, first as the one to apply and then as the root in which
    // "#/definitions/..." is looked up.
    ValidateResult actual = ValidateElement("", c.value, c.schema, c.schema);
    // The rows share this one line, so the name identifies the failing row and the report shows
    // what the validator found instead.
    EXPECT_EQ(actual, c.expected) << c.name << "\n" << JsonSchemaValidationReport(actual);
  }
}

// Covers the short entry point. An error directly below the root has the bare key as its path, and
// the "$ref" inside "properties" resolves although no root is passed.
TEST(JsonSchemaValidatorTest, ValidateStartsWithAnEmptyPathAndTheSchemaAsRoot) {
  // "name" is required but has no entry under "properties", so its presence is checked and its
  // value is not: the number 1 passes further down.
  const Obj schema{{"definitions", Obj{{"id", Obj{{"type", "string"}}}}},
                   {"required", Arr{"id", "name"}},
                   {"properties", Obj{{"id", Obj{{"$ref", "#/definitions/id"}}}}}};
  // One call has to report both faults of {"id": 4}: the absent "name" and the number where the
  // referenced definition wants a string. A missing key does not stop the check of the keys that
  // are there.
  ValidateResult expected = Missing({"name"});
  expected.typeErrors.push_back({"id", "string", "number"});
  EXPECT_EQ(Validate(Obj{{"id", 4}}, schema), expected);
  EXPECT_TRUE(Validate(Obj{{"id", "x"}, {"name", 1}}, schema).Passed());
}

// Checks what a failed oneOf, allOf or anyOf leaves in the result: its type, its message and the
// separate results of its alternatives. The root is an empty object because none of these schemas
// uses "$ref".
TEST(JsonSchemaValidatorTest, CombinationsKeepEveryAlternativeResult) {
  const Obj number{{"type", "number"}};
  const Obj string{{"type", "string"}};
  const Obj small{{"maximum", 10}};

  // 5 is a number and is at most 10, so both alternatives match and oneOf fails. Since neither
  // alternative has errors to show, the list of results stays empty.
  ValidateResult two = ValidateElement("v", 5, Obj{{"oneOf", Arr{number, small}}}, Obj{});
  ASSERT_EQ(two.combinationErrors.size(), 1u);
  EXPECT_EQ(two.combinationErrors[0],
            (CombinationError{"v", CombinationType::OneOf, "matched more than one schema", {}}));

  // A boolean fits neither alternative, so this time the results are kept.
  ValidateResult none = ValidateElement("v", true, Obj{{"oneOf", Arr{number, string}}}, Obj{});
  ASSERT_EQ(none.combinationErrors.size(), 1u);
  const CombinationError& error = none.combinationErrors[0];
  EXPECT_EQ(error.message, "matched none of the possible schemas");
  ASSERT_EQ(error.results.size(), 2u);
  // The alternatives are numbered from 1, the numbers the report prints as "schema 1" and "schema
  // 2".
  EXPECT_EQ(error.results[0].first, 1);
  EXPECT_EQ(*error.results[0].second, Type("v", "number", "boolean"));
  EXPECT_EQ(error.results[1].first, 2);
  EXPECT_EQ(*error.results[1].second, Type("v", "string", "boolean"));

  // 3 matches the number schema and not the string one, which is the single match oneOf asks for.
  EXPECT_TRUE(ValidateElement("", 3, Obj{{"oneOf", Arr{number, string}}}, Obj{}).Passed());

  // 50 is a number but not a string, and it is above 10, hence 2 failures out of 3. The result of
  // the alternative that matched is kept as well, so the list has three entries and positions
  // still agree with the schema.
  ValidateResult all = ValidateElement("", 50, Obj{{"allOf", Arr{number, string, small}}}, Obj{});
  ASSERT_EQ(all.combinationErrors.size(), 1u);
  EXPECT_EQ(all.combinationErrors[0].type, CombinationType::AllOf);
  EXPECT_EQ(all.combinationErrors[0].message, "2 of the 3 provided schemas did not match");
  EXPECT_EQ(all.combinationErrors[0].results.size(), 3u);

  ValidateResult any = ValidateElement("", ZqValue(), Obj{{"anyOf", Arr{number, string}}}, Obj{});
  ASSERT_EQ(any.combinationErrors.size(), 1u);
  EXPECT_EQ(any.combinationErrors[0].type, CombinationType::AnyOf);
  EXPECT_EQ(any.combinationErrors[0].message, "matched none of the possible schemas");
  EXPECT_TRUE(ValidateElement("", "x", Obj{{"anyOf", Arr{number, string}}}, Obj{}).Passed());

  // Combinations come before the other keywords and do not stop them.
  ValidateResult both = ValidateElement("", "x", Obj{{"anyOf", Arr{number}}, {"type", "null"}}, Obj{});
  EXPECT_EQ(both.combinationErrors.size(), 1u);
  // Just the type errors are compared, because `both` also holds the combination error and would
  // not equal a result built by Type.
  EXPECT_EQ(both.typeErrors, Type("", "null", "string").typeErrors);
}

// A schema that cannot be applied raises an exception with a fixed text and does not count as a
// failure of the value. A reference is circular when it comes back to itself on the same value,
// directly or through anyOf and allOf as with a and b below.
TEST(JsonSchemaValidatorTest, RefusesFaultySchemas) {
  struct FaultCase {
    Obj schema;
    ZqValue value;
    std::string error;
  };
  // Used with "pattern". Although a timestamp satisfies the type "string", a pattern needs real
  // text, and reading the timestamp as a string throws.
  const ZqValue timestamp(ZqTimestamp::FromIso8601String("2024-05-01T10:00:00Z"));
  // The value matters in some rows. "items": 5 is refused even for an empty array, so the schema
  // is examined before any element, and "minimum": "3" needs a number as its value so that the
  // bound is read at all.
  const FaultCase cases[] = {
      {Obj{{"$ref", "#/definitions/missing"}, {"definitions", Obj{}}}, 1,
       "Could not locate $ref url '#/definitions/missing'"},
      {Obj{{"$ref", "other.json#/a"}}, 1, "Only local schema references are supported"},
      {Obj{{"$ref", "#"}}, 1, "Only local schema references are supported"},
      {Obj{{"$ref", "#/definitions/a"}, {"definitions", Obj{{"a", Obj{{"$ref", "#/definitions/a"}}}}}}, 1,
       "Circular $ref url '#/definitions/a'"},
      {Obj{{"$ref", "#/definitions/a"},
           {"definitions", Obj{{"a", Obj{{"anyOf", Arr{Obj{{"$ref", "#/definitions/b"}}}}}},
                               {"b", Obj{{"allOf", Arr{Obj{{"$ref", "#/definitions/a"}}}}}}}}},
       1, "Circular $ref url '#/definitions/a'"},
      {Obj{{"items", 5}}, Arr{}, "Expected ZqKeyValueList or ZqValueList for array items schema."},
      {Obj{{"oneOf", Obj{}}}, 1, "ZqValue trying to get KeyValueList as ValueList"},
      {Obj{{"minimum", "3"}}, 1, "ZqValue trying to get String as Number"},
      {Obj{{"pattern", "[0-9]"}}, timestamp, "ZqValue trying to get TimeStamp as String"},
  };
  for (const FaultCase& c : cases) {
    EXPECT_EQ(ZqErrorText<std::exception>([&] { ValidateElement("", c.value, c.schema, c.schema); }), c.error)
        << c.error;
  }
  // An unclosed group is refused by the regex library itself. Its message differs between standard
  // libraries, so the type of the exception is checked and not the text.
  EXPECT_THROW(ValidateElement("", "x", Obj{{"pattern", "(ab"}}, Obj{}), std::regex_error);
}

// Checks the error kind apart from the text, since callers can branch on the kind: a reference
// that leads nowhere is NotFound, one outside the document is Unsupported, and malformed or
// circular schemas are InvalidInput.
TEST(JsonSchemaValidatorTest, FaultySchemasCarryTheirKinds) {
  struct KindCase {
    Obj schema;
    ZqValue value;
    std::string kind;
  };
  const KindCase cases[] = {
      {Obj{{"$ref", "#/definitions/missing"}, {"definitions", Obj{}}}, 1, "NotFound"},
      {Obj{{"$ref", "other.json#/a"}}, 1, "Unsupported"},
      {Obj{{"$ref", "#/definitions/a"}, {"definitions", Obj{{"a", Obj{{"$ref", "#/definitions/a"}}}}}}, 1,
       "InvalidInput"},
      {Obj{{"items", 5}}, Arr{}, "InvalidInput"},
  };
  // These rows have no name, so the index tells which one failed.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const KindCase& c = cases[i];
    EXPECT_EQ(ZqErrorKindText([&] { ValidateElement("", c.value, c.schema, c.schema); }), c.kind) << "case " << i;
  }
}

// The counterpart to the circular references above. The definition refers to itself, but each step
// goes one "child" deeper into the value, so the recursion ends where the value ends and must not
// be refused.
TEST(JsonSchemaValidatorTest, FollowsRecursiveReferencesThatDescendIntoTheValue) {
  const Obj schema{{"definitions", Obj{{"tree", Obj{{"type", "object"},
                                                    {"properties", Obj{{"child", Obj{{"$ref", "#/definitions/tree"}}},
                                                                       {"size", Obj{{"type", "integer"}}}}}}}}},
                   {"$ref", "#/definitions/tree"}};
  EXPECT_TRUE(Validate(Obj{{"child", Obj{{"child", Obj{{"size", 3}}}}}}, schema).Passed());
  // 3.5 sits two children down, yet the expected path is plain "size": the keys on the way there
  // are not part of it.
  EXPECT_EQ(Validate(Obj{{"child", Obj{{"child", Obj{{"size", 3.5}}}}}}, schema), Type("size", "integer", "number"));
}

TEST(JsonSchemaValidatorTest, CatastrophicPatternsStopAsMismatch) {
  // Nested quantifiers on a text that almost matches: exponential backtracking without a budget.
  const std::string text = std::string(40, 'a') + "!";
  // The 40 letters can be split into "a" and "aa" in about 165 million ways, and each of them
  // fails at the "!". Trying them one after another would stall the test, so the matcher has to
  // give up and report an ordinary mismatch.
  const Obj schema{{"pattern", "(a|aa)+(b|a)"}};
  EXPECT_EQ(ValidateElement("p", text, schema, schema), Pattern("p", "(a|aa)+(b|a)"));
  // Here the number of groupings doubles with each further letter, and there are 5000 of them. The
  // final "b" fits neither "c?" nor the end of the text, so a mismatch is also the true answer.
  const Obj nested{{"pattern", "((a+)+)+c?$"}};
  EXPECT_EQ(ValidateElement("p", std::string(5000, 'a') + "b", nested, nested), Pattern("p", "((a+)+)+c?$"));
  // Long ordinary texts still match.
  const Obj plain{{"pattern", "[a-z]*"}};
  // Whatever limit stops the patterns above must still leave room for work that grows in step with
  // the text, here 200,000 characters.
  EXPECT_TRUE(ValidateElement("p", std::string(200000, 'q'), plain, plain).Passed());
}

// Strip builds its result by the schema's "properties", so the schema decides both which keys stay
// and their order.
TEST(JsonSchemaValidatorTest, StripKeepsDeclaredKeysInSchemaOrder) {
  const Obj schema{{"properties", Obj{{"b", Obj{{"properties", Obj{{"c", Obj{}}}}}}, {"a", Obj{}}, {"e", Obj{}}}}};
  const Obj stripped = Strip(Obj{{"a", 1}, {"b", Obj{{"c", 2}, {"d", 3}}}, {"x", 4}}, schema);
  // "x" and the nested "d" are dropped because no "properties" names them. "e" is declared but
  // absent from the value, and it is not made up.
  EXPECT_EQ(stripped, (Obj{{"b", Obj{{"c", 2}}}, {"a", 1}}));
  // Checks the order separately: "b" comes first in the schema but second in the input.
  EXPECT_EQ(stripped.Begin()->Key(), "b");
  // A nested object is stripped by its own schema. The empty schema declares no keys, so {"z": 1}
  // becomes an empty object while the key "a" itself stays.
  EXPECT_EQ(Strip(Obj{{"a", Obj{{"z", 1}}}}, Obj{{"properties", Obj{{"a", Obj{}}}}}), (Obj{{"a", Obj{}}}));
  // Without "properties" nothing is declared, so nothing is kept.
  EXPECT_EQ(Strip(Obj{{"a", 1}}, Obj{}), Obj{});
}

TEST(JsonSchemaValidatorTest, ShorthandsBuildTheirSchemas) {
  EXPECT_EQ(Json::TypeJson("string"), (Obj{{"type", "string"}}));
  EXPECT_EQ(Json::TypedArrayJson("number"), (Obj{{"type", "array"}, {"items", Obj{{"type", "number"}}}}));
  EXPECT_EQ(Json::ArrayJson(Obj{{"enum", Arr{1}}}), (Obj{{"type", "array"}, {"items", Obj{{"enum", Arr{1}}}}}));
  EXPECT_EQ(Json::EnumJson(Arr{"a", 2}), (Obj{{"enum", Arr{"a", 2}}}));
  EXPECT_EQ(Json::TypedEnumJson("string", Arr{"a"}), (Obj{{"type", "string"}, {"enum", Arr{"a"}}}));
  // The arguments are the properties, the required keys and the description, but the description
  // is written first in the schema.
  const Obj created = Create(Obj{{"a", Json::TypeJson("number")}}, {"a"}, "Thing");
  EXPECT_EQ(
      created,
      (Obj{{"description", "Thing"}, {"properties", Obj{{"a", Obj{{"type", "number"}}}}}, {"required", Arr{"a"}}}));
  EXPECT_EQ(created.Begin()->Key(), "description");
  // Empty parts are left out instead of being written as empty entries, so three empty arguments
  // give an empty schema.
  EXPECT_EQ(Create(Obj{}, {}, ""), Obj{});

  EXPECT_EQ(GetValidTypes(Obj{{"type", "x"}}), std::vector<std::string>{"x"});
  EXPECT_EQ(GetValidTypes(Obj{{"type", Arr{"a", "b"}}}), (std::vector<std::string>{"a", "b"}));
  // A "type" that is neither a text nor a list gives an empty list, not an exception. This is the
  // case the keyword table sees as the expected type "none".
  EXPECT_TRUE(GetValidTypes(Obj{{"type", 3}}).empty());
  EXPECT_EQ(ZqErrorText<std::exception>([] {
              GetValidTypes(Obj{{"type", Arr{"a", 1}}});
            }),
            "ZqValue trying to get Number as String");

  EXPECT_EQ(Json::ZqValueTypeToString(ZqValue::ZqValueType::TimeStamp), "string");
  EXPECT_EQ(Json::ZqValueTypeToString(ZqValue::ZqValueType::DataObject), "string");
  EXPECT_EQ(Json::ZqValueTypeToString(ZqValue::ZqValueType::KeyValueList), "object");
  EXPECT_EQ(Json::ZqValueTypeToString(ZqValue::ZqValueType::ValueList), "array");
  // The cast makes a type value the conversion has no name for, to reach its error branch. The
  // message has to carry the number.
  EXPECT_EQ(ZqErrorText<std::exception>([] { Json::ZqValueTypeToString(static_cast<ZqValue::ZqValueType>(8)); }),
            "Invalid type for json type string conversion: 8");
  EXPECT_EQ(GetCombinationStr(CombinationType::AllOf), "allOf");
  EXPECT_EQ(ZqErrorText<std::exception>([] { GetCombinationStr(CombinationType::NoCombination); }),
            "Invalid Json::Schema::CombinationType");
}

TEST(JsonSchemaValidatorTest, ReportsEachSectionInOrder) {
  EXPECT_EQ(JsonSchemaValidationReport(Ok()), "Json schema validation ok\n");
  EXPECT_EQ(JsonSchemaValidationReport(Type("speed", "integer", "number")),
            "Json schema validation failed\nType error(s): speed (expected integer got number).\n");

  // The sections are collected with Append, which adds the entries of one result to those already
  // there, so two Range results end up in one "Range error(s)" line.
  ValidateResult all = Missing({"a", "b"});
  all.Append(Type("t", "string", "null"));
  // At the top level of a value list, texts are written without quotes and numbers in short form,
  // as in "x, 1.5, true".
  all.Append(Enum("e", Arr{"x", 1.5, true}, "y"));
  all.Append(Range("r", 0.5, 1));
  // The report rounds to six significant digits, which turns 12.3456789 into 12.3457.
  all.Append(Range("q", 12.3456789, 10));
  all.Append(Pattern("p", "^a$"));
  all.Append(Format("f"));
  // Objects and arrays are written as compact JSON instead, where texts are quoted and the number
  // 1 appears as 1.0.
  all.Append(Const("c", Obj{{"k", "v"}}, Arr{1, "two"}));
  all.Append(Size("s", 2, 1));
  all.Append(Size("m", 1, 3));
  EXPECT_EQ(JsonSchemaValidationReport(all),
            "Json schema validation failed\n"
            "Missing argument(s): 'a', 'b'.\n"
            "Type error(s): t (expected string got null).\n"
            "Value error(s): e (valid values are [x, 1.5, true] got y).\n"
            "Range error(s): r (0.5 < 1), q (12.3457 > 10).\n"
            "Pattern error(s): p (^a$).\n"
            "Format error(s): f (ipv4).\n"
            "Const error(s): c (expected {\"k\":\"v\"} got [1.0,\"two\"]).\n"
            "Size error(s): s (1 < 2), m (3 > 1).\n");
}

TEST(JsonSchemaValidatorTest, ReportsCombinationsWithEveryAlternative) {
  // "x" fails the number schema and passes the string one, so the report shows one failed and one
  // successful section, the latter with the same "ok" text as a whole report.
  const Obj schema{{"allOf", Arr{Obj{{"type", "number"}}, Obj{{"type", "string"}}}}};
  EXPECT_EQ(JsonSchemaValidationReport(ValidateElement("speed", "x", schema, schema)),
            "Json schema validation failed\n"
            "Schema combination error(s): \n"
            "'speed' (\n"
            "allOf, 1 of the 2 provided schemas did not match\n"
            "\nErrors in schema 1: Json schema validation failed\n"
            "Type error(s): speed (expected number got string).\n"
            "\nErrors in schema 2: Json schema validation ok\n"
            ").\n");
  // An empty schema accepts anything, so two of them make oneOf match twice. That failure has no
  // sub-results and prints just its message.
  const Obj twice{{"oneOf", Arr{Obj{}, Obj{}}}};
  ValidateResult twoErrors = ValidateElement("a", 1, twice, twice);
  // Two combination errors share one heading: each starts on a new line, and the full stop comes
  // once, after the last.
  twoErrors.Append(ValidateElement("b", 1, twice, twice));
  EXPECT_EQ(JsonSchemaValidationReport(twoErrors),
            "Json schema validation failed\n"
            "Schema combination error(s): \n'a' (\noneOf, matched more than one schema\n)"
            "\n'b' (\noneOf, matched more than one schema\n).\n");
}

TEST(JsonSchemaValidatorTest, ReportsValuesThatHaveNoPlainText) {
  // null and lists in an "enum" are common, and a client may send any value; the report writes
  // them as compact JSON.
  const Obj schema{{"enum", Arr{ZqValue(), Arr{1}}}};
  // The allowed values are null and a list and the value itself is an object, so none of the three
  // has a plain text to print.
  EXPECT_EQ(JsonSchemaValidationReport(ValidateElement("v", Obj{{"k", 1}}, schema, schema)),
            "Json schema validation failed\nValue error(s): v (valid values are [null, [1.0]] got {\"k\":1.0}).\n");
  const Obj texts{{"enum", Arr{"a", "b"}}};
  EXPECT_EQ(JsonSchemaValidationReport(ValidateElement("w", ZqValue(), texts, texts)),
            "Json schema validation failed\nValue error(s): w (valid values are [a, b] got null).\n");
}

namespace {

// Definitions d0 to d<levels>: each level is the allOf of two references to the next one, the
// last is `last`; the root refers to d0.
Obj SharedReferenceLevels(int levels, const Obj& last) {
  Obj definitions;
  for (int i = 0; i < levels; ++i) {
    // The same reference is listed twice, so the number of paths doubles with each level while the
    // number of definitions grows by one. With levels = 1 the result is d0 = allOf of d1 and d1,
    // and d1 = `last`.
    const Obj next{{"$ref", "#/definitions/d" + std::to_string(i + 1)}};
    definitions.Add({"d" + std::to_string(i), Obj{{"allOf", Arr{next, next}}}});
  }
  // Closes the chain: the last pass of the loop refers to d<levels>, which would otherwise not be
  // found.
  definitions.Add({"d" + std::to_string(levels), last});
  return Obj{{"$ref", "#/definitions/d0"}, {"definitions", definitions}};
}

}  // namespace

TEST(JsonSchemaValidatorTest, SharedReferencesAreCheckedOncePerValue) {
  // 2^30 paths through the definitions, 31 distinct checks.
  const Obj schema = SharedReferenceLevels(30, Obj{{"type", "number"}});
  // Following each path separately would take about a billion checks. The test finishes because
  // the result for one definition and one value is computed once and used again.
  EXPECT_TRUE(ValidateElement("n", 1.5, schema, schema).Passed());

  // A failing value: both alternatives of a level hold the one result of the next level.
  const Obj shallow = SharedReferenceLevels(3, Obj{{"type", "number"}});
  const ValidateResult failed = ValidateElement("n", "x", shallow, shallow);
  ASSERT_EQ(failed.combinationErrors.size(), 1u);
  const CombinationError& top = failed.combinationErrors[0];
  EXPECT_EQ(top.message, "2 of the 2 provided schemas did not match");
  ASSERT_EQ(top.results.size(), 2u);
  // The two entries are compared without dereferencing, unlike the content checks with `*`, so
  // they must share one result and not merely hold equal ones.
  EXPECT_EQ(top.results[0].second, top.results[1].second);
  // Walks down from d0: the first `second` is the result of d1, the next one that of d2. Both
  // alternatives of d2 refer to d3, the plain number schema, so its type error is what stands
  // there.
  const auto& bottom = top.results[0].second->combinationErrors.at(0).results.at(0).second->combinationErrors.at(0);
  EXPECT_EQ(*bottom.results.at(1).second, Type("n", "number", "string"));
  // The report still shows every alternative: 2^3 type errors.
  const std::string report = JsonSchemaValidationReport(failed);
  std::size_t typeSections = 0;
  // The search resumes one character after the last hit, which is enough to avoid finding the same
  // heading again.
  for (std::size_t at = report.find("Type error(s): "); at != std::string::npos;
       at = report.find("Type error(s): ", at + 1)) {
    ++typeSections;
  }
  // Three levels of two alternatives give 2 * 2 * 2 = 8 copies in the text, although the type
  // error was computed once. That growth is what the next test limits.
  EXPECT_EQ(typeSections, 8u);
}

// Sharing results does not bound all the work, so the validator stops with an exception. The first
// row is the schema that passes quickly for 1.5 above; given "x" it fails, and the failure is what
// becomes too large.
TEST(JsonSchemaValidatorTest, RefusesWorkBeyondItsLimit) {
  struct LimitCase {
    const char* name;
    Obj schema;
    ZqValue value;
  };
  // The numbers differ from each other, so a result found for one element cannot serve the next.
  // The definitions end in an empty schema that accepts them, so it is the amount of work and no
  // mismatch that ends this row.
  Arr manyNumbers;
  for (int i = 0; i < 5000; ++i) manyNumbers.Add(i);
  const LimitCase cases[] = {
      // The report of a failure would repeat the shared sub-results 2^30 times.
      {"report of 2^30 entries", SharedReferenceLevels(30, Obj{{"type", "number"}}), "x"},
      // 5000 elements, each checked against 100 distinct levels of definitions.
      {"checks of a large value against a deep schema",
       Obj{{"items", Obj{{"$ref", "#/definitions/d0"}}},
           {"definitions", SharedReferenceLevels(100, Obj{}).Get("definitions")}},
       manyNumbers},
  };
  for (const LimitCase& c : cases) {
    try {
      ValidateElement("", c.value, c.schema, c.schema);
      // Reached when no exception came. ADD_FAILURE records it and lets the remaining rows run.
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const ZqException& e) {
      EXPECT_STREQ(e.what(), "Json schema validation exceeds its work limit") << c.name;
      EXPECT_EQ(e.GetKind(), ZqErrorKind::InvalidInput) << c.name;
    }
  }
}

}  // namespace json_schema_validator_test
