/*
 * Builds schemas through the typed builder classes, compares the key-value lists they write, and
 * passes some of them on to the validator. Calls that add a property, item or alternative hand
 * back the new element, so limits are set on it directly and show up when the outermost object is
 * written. One recording command schema serves three tests: as expected output, as the schema for
 * sample documents, and as the baseline for copies. The other tests build small instances of their
 * own.
 */
#include <zqf/jsonschema/Builder.h>
#include <zqf/jsonschema/Validator.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace json_schema_builder_test {

using namespace Json::Schema;

namespace {

using Obj = ZqKeyValueList;
using Arr = ZqValueList;

const char* const kMetaSchema = "http://json-schema.org/draft-07/schema#";

// Keys come out in the order the list is walked, so comparing the result with a vector pins the
// order as well as the set of keys.
std::vector<std::string> KeysOf(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : list) keys.push_back(key);
  return keys;
}

// The schema of a recording command, built the way command sets declare theirs.
RootSchema<Object> RecordingCommand() {
  // A schema built on its own carries an id, which is written as "$id" inside the property.
  // Properties made by the typed add calls below have none.
  Schema<String> source("source");
  source.SetDescription("Name of the source").SetPattern("[a-z][a-z0-9_]*");

  RootSchema<Object> root(kMetaSchema, "startRecording");
  root.SetTitle("Start recording");
  // No property here refers to this definition, so it affects only the "definitions" part of the
  // output.
  root.AddDefinition<Number>("gain").SetMinimum(-20).SetMaximum(20).SetDefault(0);
  root.AddSchemaProperty("source", source, true);
  // The flag marks the property as required: only "source" and "seconds" pass true, so only these
  // two may be reported as missing.
  root.AddIntegerProperty("seconds", true).SetMinimum(1).SetMaximum(3600);
  root.AddStringProperty("codec", false).SetEnum(Arr{"pcm", "flac"});
  root.AddStringProperty("server", false).SetFormat("ipv4");
  // This has to be a reference, because the item must land in the property that root holds.
  auto& channels = root.AddArrayProperty("channels", false);
  channels.AddItem<Integer>().SetMinimum(0);
  root.AddMultiTypeProperty<String, Number>("label", false);
  // The alternatives exclude each other: "auto" fits only the string one, and an object with a
  // threshold of -3 fits only the second.
  auto& mode = root.AddOneOfProperty("mode", false);
  mode.AddAlternative<String>().SetConst("auto");
  mode.AddAlternative<Object>().AddNumberProperty("threshold", true).SetMaximum(0);
  root.AddObjectProperty("gains", false).AddNumberProperty("left", false).SetMinimum(-20);
  return root;
}

}  // namespace

TEST(JsonSchemaBuilderTest, WritesKeywordsInTheirOrder) {
  const Obj schema = RecordingCommand().ToKeyValueList();
  // Output order is not call order: the title is set before the definition is added, yet
  // "definitions" comes first. "type" closes the list.
  EXPECT_EQ(KeysOf(schema),
            (std::vector<std::string>{"$schema", "$id", "definitions", "title", "properties", "required", "type"}));
  EXPECT_EQ(schema.Get("$schema"), ZqValue(kMetaSchema));
  EXPECT_EQ(schema.Get("definitions"),
            ZqValue(Obj{{"gain", Obj{{"default", 0}, {"minimum", -20}, {"maximum", 20}, {"type", "number"}}}}));
  const Obj& properties = schema.Get("properties").GetKeyValueList();
  // Properties and required keys in key order.
  EXPECT_EQ(KeysOf(properties),
            (std::vector<std::string>{"channels", "codec", "gains", "label", "mode", "seconds", "server", "source"}));
  EXPECT_EQ(schema.Get("required"), ZqValue(Arr{"seconds", "source"}));
  EXPECT_EQ(properties.Get("source"), ZqValue(Obj{{"$id", "source"},
                                                  {"description", "Name of the source"},
                                                  {"pattern", "[a-z][a-z0-9_]*"},
                                                  {"type", "string"}}));
  // Pins the key order separately, whatever equality of two lists makes of order.
  EXPECT_EQ(KeysOf(properties.Get("source").GetKeyValueList()),
            (std::vector<std::string>{"$id", "description", "pattern", "type"}));
  EXPECT_EQ(properties.Get("seconds"), ZqValue(Obj{{"minimum", 1}, {"maximum", 3600}, {"type", "integer"}}));
  EXPECT_EQ(properties.Get("channels"),
            ZqValue(Obj{{"items", Obj{{"minimum", 0}, {"type", "integer"}}}, {"type", "array"}}));
  // With several types "type" becomes an array in template argument order; a single type is
  // written as a plain string.
  EXPECT_EQ(properties.Get("label"), ZqValue(Obj{{"type", Arr{"string", "number"}}}));
  // The oneOf property has no "type" of its own, since each alternative brings one. The inner
  // "required" belongs to the object alternative, not to the command.
  EXPECT_EQ(properties.Get("mode"),
            ZqValue(Obj{{"oneOf", Arr{Obj{{"const", "auto"}, {"type", "string"}},
                                      Obj{{"properties", Obj{{"threshold", Obj{{"maximum", 0}, {"type", "number"}}}}},
                                          {"required", Arr{"threshold"}},
                                          {"type", "object"}}}}}));
}

TEST(JsonSchemaBuilderTest, BuiltSchemasValidateTheirExamples) {
  const Obj schema = RecordingCommand().ToKeyValueList();
  struct Case {
    Obj document;
    std::string report;
  };
  // The first document fills every property within its limits. In the third, 0.5 seconds is also
  // below the minimum of 1, but only the type error is reported. In the last, true fits neither
  // type of "label", and the message names just the first, string. Sections without errors do not
  // appear in a report.
  const Case cases[] = {
      {Obj{{"source", "array_1"},
           {"seconds", 60},
           {"codec", "flac"},
           {"server", "10.0.0.1"},
           {"channels", Arr{0, 3}},
           {"label", 4},
           {"mode", Obj{{"threshold", -3}}},
           {"gains", Obj{{"left", -6}}}},
       "Json schema validation ok\n"},
      {Obj{{"source", "array_1"}, {"seconds", 60}, {"mode", "auto"}}, "Json schema validation ok\n"},
      {Obj{{"source", "Array 1"}, {"seconds", 0.5}, {"codec", "mp3"}, {"server", "10.0.0.01"}},
       "Json schema validation failed\n"
       "Type error(s): seconds (expected integer got number).\n"
       "Value error(s): codec (valid values are [pcm, flac] got mp3).\n"
       "Pattern error(s): source ([a-z][a-z0-9_]*).\n"
       "Format error(s): server (ipv4).\n"},
      {Obj{{"channels", Arr{-1}}, {"label", true}},
       "Json schema validation failed\n"
       "Missing argument(s): 'seconds', 'source'.\n"
       "Type error(s): label (expected string got boolean).\n"
       "Range error(s): channels (-1 < 0).\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonSchemaValidationReport(Validate(c.document, schema)), c.report);
}

// An enum suppresses a format in the output, but enum and const refuse each other: whichever is
// set second throws.
TEST(JsonSchemaBuilderTest, EnumWinsOverConstAndFormat) {
  InstanceWrapper<String> node;
  node.SetFormat("ipv4").SetEnum(Arr{"10.0.0.1"});
  EXPECT_EQ(node.ToKeyValueList(), (Obj{{"enum", Arr{"10.0.0.1"}}, {"type", "string"}}));

  InstanceWrapper<Number> constant;
  constant.SetConst(3);
  EXPECT_EQ(ZqErrorText<std::exception>([&] { constant.SetEnum(Arr{1}); }),
            "Json::Schema::Instance: Cannot specifie both 'const' and 'enum'");
  EXPECT_THROW(node.SetConst("x"), std::logic_error);
  // The refused calls must leave both nodes as they were, so the outputs still show only the value
  // set first.
  EXPECT_EQ(constant.ToKeyValueList(), (Obj{{"const", 3}, {"type", "number"}}));
  EXPECT_EQ(node.ToKeyValueList(), (Obj{{"enum", Arr{"10.0.0.1"}}, {"type", "string"}}));
}

TEST(JsonSchemaBuilderTest, RefusesAPropertyKeyTwice) {
  InstanceWrapper<Object> object;
  object.AddStringProperty("name", true).SetPattern("x");
  // The key alone decides: a different type and a different required flag do not make "name"
  // acceptable again.
  EXPECT_EQ(ZqErrorText<std::exception>([&] { object.AddNumberProperty("name", false); }),
            "Property with key already exists: name");
  // A named schema under a present key is left out silently.
  object.AddSchemaProperty("name", Schema<Number>("n"), false);
  // Neither later attempt changes anything: the string property keeps its pattern, and "name"
  // stays required although both passed false.
  EXPECT_EQ(object.ToKeyValueList(), (Obj{{"properties", Obj{{"name", Obj{{"pattern", "x"}, {"type", "string"}}}}},
                                          {"required", Arr{"name"}},
                                          {"type", "object"}}));
}

TEST(JsonSchemaBuilderTest, WritesStringAndNumberLimitsOnlyWhenSet) {
  InstanceWrapper<String> text;
  EXPECT_EQ(text.ToKeyValueList(), (Obj{{"type", "string"}}));
  // Title and default are set last but written first, which shows that the order is fixed by the
  // writer and not by the calls.
  text.SetMinLength(2).SetMaxLength(8).SetPattern("[a-z]+").SetTitle("t").SetDefault("ab");
  EXPECT_EQ(KeysOf(text.ToKeyValueList()),
            (std::vector<std::string>{"title", "default", "minLength", "maxLength", "pattern", "type"}));

  InstanceWrapper<Integer> count;
  count.SetMinimum(1).SetMaximum(9).SetMultipleOf(2).SetExclusiveMaximum(10).SetExclusiveMinimum(0);
  EXPECT_EQ(KeysOf(count.ToKeyValueList()), (std::vector<std::string>{"minimum", "maximum", "multipleOf",
                                                                      "exclusiveMaximum", "exclusiveMinimum", "type"}));

  InstanceWrapper<Boolean> flag;
  EXPECT_EQ(flag.ToKeyValueList(), (Obj{{"type", "boolean"}}));
  // A wrapper over several types offers the setters of each, here a string pattern and a number
  // maximum.
  InstanceWrapper<String, Number, Boolean> several;
  several.SetPattern("a").SetMaximum(3);
  EXPECT_EQ(several.ToKeyValueList(),
            (Obj{{"pattern", "a"}, {"maximum", 3}, {"type", Arr{"string", "number", "boolean"}}}));
}

TEST(JsonSchemaBuilderTest, ArraysWriteOneItemOrAList) {
  InstanceWrapper<Array> array;
  EXPECT_EQ(array.ToKeyValueList(), (Obj{{"type", "array"}}));
  array.AddItem<String>();
  EXPECT_EQ(array.ToKeyValueList(), (Obj{{"items", Obj{{"type", "string"}}}, {"type", "array"}}));
  // The second item turns "items" from a single schema into a list, in the order of adding. That
  // changes its meaning for the validator, which then picks schemas by position.
  array.AddItem(Schema<Number>("n"));
  EXPECT_EQ(array.ToKeyValueList(),
            (Obj{{"items", Arr{Obj{{"type", "string"}}, Obj{{"$id", "n"}, {"type", "number"}}}}, {"type", "array"}}));
}

TEST(JsonSchemaBuilderTest, CopiesAreDeep) {
  RootSchema<Object> original = RecordingCommand();
  RootSchema<Object> copy = original;
  copy.AddBooleanProperty("loop", false);
  copy.AddDefinition("extra", InstanceWrapper<Boolean>());
  // The baseline is built afresh, so a change that leaked from the copy into the original would
  // show.
  const Obj before = RecordingCommand().ToKeyValueList();
  EXPECT_EQ(original.ToKeyValueList(), before);
  // Makes sure the change did reach the copy; without it the comparison above could pass with
  // nothing changed.
  EXPECT_TRUE(copy.ToKeyValueList().Get("properties").GetKeyValueList().HasKey("loop"));

  InstanceWrapper<Object> object;
  object.AddStringProperty("a", false);
  // The clone is held through the base type, and this time the source is changed afterwards. The
  // clone must still write only "a".
  const std::unique_ptr<TypeInstance> clone = object.Clone();
  object.AddStringProperty("b", false);
  EXPECT_EQ(clone->ToKeyValueList(), (Obj{{"properties", Obj{{"a", Obj{{"type", "string"}}}}}, {"type", "object"}}));
}

TEST(JsonSchemaBuilderTest, OneOfRootsListTheirAlternativesWithoutType) {
  RootSchema<OneOf> root(kMetaSchema, "");
  root.AddAlternative<Number>().SetMinimum(0);
  root.AddAlternative(Schema<String>("name"));
  const Obj schema = root.ToKeyValueList();
  EXPECT_EQ(schema,
            (Obj{{"$schema", kMetaSchema},
                 {"oneOf", Arr{Obj{{"minimum", 0}, {"type", "number"}}, Obj{{"$id", "name"}, {"type", "string"}}}}}));
  // An empty object is neither a number nor a string, so no alternative matches and a combination
  // error is recorded.
  EXPECT_FALSE(Validate(Obj{}, schema).combinationErrors.empty());
  // Bare values go through ValidateElement. 3 matches only the number alternative and "x" only the
  // string one, so exactly one fits each time.
  EXPECT_TRUE(ValidateElement("", 3, schema, schema).Passed());
  EXPECT_TRUE(ValidateElement("", "x", schema, schema).Passed());
}

}  // namespace json_schema_builder_test
