/*
 * Decides every row of a table of schemas and documents twice, in this process and in one Python
 * run, and compares the verdicts. The helper writes the whole table and a small script to a
 * temporary folder and returns the printed lines. Row and line are matched by position alone, so
 * the script must print exactly one line per row. Each row also states the verdict expected from
 * our validator, so two validators that are wrong in the same way still fail the test.
 */
#include <zqf/jsonschema/Validator.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace json_schema_cross_check_test {

// The validator against python3-jsonschema (Draft 7 with format checks) on one table of cases.
// Where our semantics deliberately differ, the case names the difference and the test checks
// that the other validator indeed decides the other way.

namespace {

using Obj = ZqKeyValueList;
using Arr = ZqValueList;

// One row of the table. Rows on which both validators agree leave out the last field and get its
// empty default.
struct Case {
  Obj schema;
  ZqValue document;
  // The verdict expected from our validator, also in rows where the other one decides differently.
  bool valid;
  // Empty when both validators agree; otherwise why ours decides differently.
  const char* differs = "";
};

const std::string kPython = "/usr/bin/python3";

// One line per case: 1 valid, 0 invalid, E when the other validator refuses the schema.
std::vector<std::string> RunJsonschema(const ZqTestTempFolder& folder, const std::vector<Case>& cases) {
  // Each row becomes a two-element array, which the script unpacks as schema and document. The
  // expected verdict stays out of the file.
  ZqValueList table;
  for (const Case& c : cases) table.push_back(Arr{c.schema, c.document});
  ZqTestTempFolder::WriteFile(folder / "cases.json", ZqValue(table).ToJson(false));
  ZqTestTempFolder::WriteFile(
      folder / "check.py",
      "import json, sys, jsonschema\n"
      "for schema, document in json.load(open(sys.argv[1])):\n"
      "    try:\n"
      "        v = jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker())\n"
      "        print('1' if v.is_valid(document) else '0')\n"
      "    except Exception:\n"
      "        print('E')\n");
  // Warnings are switched off because every captured line counts as a verdict, and an extra one
  // would shift the rest.
  const zqtest::CommandResult result =
      zqtest::Run(kPython + " -W ignore " + (folder / "check.py").string() + " " + (folder / "cases.json").string());
  // An ASSERT macro cannot be used in a function that returns a value. After a failure the lines
  // read so far are still returned, and the size check in the test stops a short result.
  EXPECT_EQ(result.exitCode, 0) << result.output;
  std::vector<std::string> lines;
  std::istringstream output(result.output);
  // The final newline adds no empty entry: "1\n0\n" gives two lines.
  for (std::string line; std::getline(output, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(JsonSchemaCrossCheckTest, AgreesWithPythonJsonschemaOnTheSupportedKeywords) {
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  // Shared by the command schema and by the row that puts "$ref" beside a "type".
  const Obj defs{{"port", Obj{{"type", "integer"}, {"minimum", 1}, {"maximum", 65535}}}};
  // The limits of "port" are reached only through the reference, so the row with port 0 fails on
  // the minimum of 1 in the definitions.
  const Obj command{{"definitions", defs},
                    {"type", "object"},
                    {"required", Arr{"command", "port"}},
                    {"properties", Obj{{"command", Obj{{"enum", Arr{"start", "stop"}}}},
                                       {"port", Obj{{"$ref", "#/definitions/port"}}},
                                       {"address", Obj{{"type", "string"}, {"format", "ipv4"}}},
                                       {"tags", Obj{{"type", "array"}, {"items", Obj{{"type", "string"}}}}}}}};
  // Several rows pin less obvious rules. Whole numbers beyond 64 bits, such as 1e30, still count
  // as integers, while true does not. Keywords skip values of other types: "minimum" accepts
  // "text" and "pattern" accepts 12. In oneOf, 5 fails because it matches both alternatives. A
  // "type" beside "$ref" is ignored, so 80 passes despite "string". The rows after the blank line
  // are the deliberate differences; there 3.0000004 passes because it is only 4e-7 away from 3.
  const std::vector<Case> cases = {
      {Obj{{"type", "string"}}, "x", true},
      {Obj{{"type", "string"}}, 1, false},
      {Obj{{"type", Arr{"number", "null"}}}, ZqValue(), true},
      {Obj{{"type", Arr{"number", "null"}}}, "x", false},
      {Obj{{"type", "integer"}}, 3, true},
      {Obj{{"type", "integer"}}, 2.5, false},
      {Obj{{"type", "integer"}}, 1e30, true},
      {Obj{{"type", "integer"}}, -1e19, true},
      {Obj{{"type", "integer"}}, true, false},
      {Obj{{"type", "boolean"}}, false, true},
      {Obj{{"type", "object"}}, Arr{}, false},
      {Obj{{"type", "array"}}, Arr{}, true},
      {Obj{{"minimum", 1}, {"maximum", 2}}, 1, true},
      {Obj{{"minimum", 1}, {"maximum", 2}}, 2.5, false},
      {Obj{{"minimum", 1}}, "text", true},
      {Obj{{"const", Obj{{"a", Arr{1, 2}}}}}, Obj{{"a", Arr{1, 2}}}, true},
      {Obj{{"const", 5}}, 6, false},
      {Obj{{"enum", Arr{"a", 1, ZqValue()}}}, ZqValue(), true},
      {Obj{{"enum", Arr{"a", 1}}}, "b", false},
      {Obj{{"pattern", "^[a-z]+$"}}, "abc", true},
      {Obj{{"pattern", "^[a-z]+$"}}, "ab1", false},
      {Obj{{"pattern", "^(?=.*[0-9])(?=.*[a-zA-Z]).{8,24}$"}}, "secret123", true},
      {Obj{{"pattern", "^(?=.*[0-9])(?=.*[a-zA-Z]).{8,24}$"}}, "secretsecret", false},
      {Obj{{"pattern", "[0-9]+"}}, 12, true},
      {Obj{{"format", "ipv4"}}, "192.168.1.1", true},
      {Obj{{"format", "ipv4"}}, "192.168.01.1", false},
      {Obj{{"format", "ipv4"}}, "1.2.3", false},
      {Obj{{"format", "ipv4"}}, "256.1.1.1", false},
      {Obj{{"required", Arr{"a", "b"}}}, Obj{{"a", 1}}, false},
      {Obj{{"required", Arr{"a"}}}, Arr{}, true},
      {Obj{{"properties", Obj{{"a", Obj{{"type", "number"}}}}}}, Obj{{"a", 1}, {"extra", "x"}}, true},
      {Obj{{"properties", Obj{{"a", Obj{{"properties", Obj{{"b", Obj{{"type", "string"}}}}}}}}}},
       Obj{{"a", Obj{{"b", 5}}}}, false},
      {Obj{{"additionalProperties", Obj{{"type", "number"}}}}, Obj{{"a", 1}, {"b", 2.5}}, true},
      {Obj{{"additionalProperties", Obj{{"type", "number"}}}}, Obj{{"a", 1}, {"b", "x"}}, false},
      {Obj{{"properties", Obj{{"name", Obj{{"type", "string"}}}}}, {"additionalProperties", Obj{{"type", "number"}}}},
       Obj{{"name", "x"}, {"level", 3}}, true},
      {Obj{{"properties", Obj{{"name", Obj{{"type", "string"}}}}}, {"additionalProperties", Obj{{"type", "number"}}}},
       Obj{{"name", 3}, {"level", 3}}, false},
      {Obj{{"additionalProperties",
            Obj{{"type", "array"}, {"items", Obj{{"type", "integer"}}}, {"minItems", 2}, {"maxItems", 2}}}},
       Obj{{"car", Arr{5, 7}}, {"rain", Arr{"start", "end"}}}, false},
      {Obj{{"additionalProperties", Obj{{"type", "number"}}}}, Arr{"x"}, true},
      {Obj{{"items", Obj{{"type", "number"}}}}, Arr{1, 2, 3}, true},
      {Obj{{"items", Obj{{"type", "number"}}}}, Arr{1, "x"}, false},
      {Obj{{"items", Obj{}}, {"minItems", 2}, {"maxItems", 3}}, Arr{1, 2}, true},
      {Obj{{"items", Obj{}}, {"minItems", 2}}, Arr{1}, false},
      {Obj{{"items", Obj{}}, {"maxItems", 1}}, Arr{1, 2}, false},
      {Obj{{"oneOf", Arr{Obj{{"type", "number"}}, Obj{{"type", "string"}}}}}, "x", true},
      {Obj{{"oneOf", Arr{Obj{{"type", "number"}}, Obj{{"maximum", 10}}}}}, 5, false},
      {Obj{{"oneOf", Arr{Obj{{"type", "number"}}, Obj{{"type", "string"}}}}}, true, false},
      {Obj{{"allOf", Arr{Obj{{"type", "number"}}, Obj{{"minimum", 3}}}}}, 4, true},
      {Obj{{"allOf", Arr{Obj{{"type", "number"}}, Obj{{"minimum", 3}}}}}, 2, false},
      {Obj{{"anyOf", Arr{Obj{{"type", "number"}}, Obj{{"type", "null"}}}}}, ZqValue(), true},
      {Obj{{"anyOf", Arr{Obj{{"type", "number"}}, Obj{{"type", "null"}}}}}, "x", false},
      {command, Obj{{"command", "start"}, {"port", 8888}, {"address", "10.0.0.2"}, {"tags", Arr{"a"}}}, true},
      {command, Obj{{"command", "start"}, {"port", 0}}, false},
      {command, Obj{{"command", "pause"}, {"port", 80}}, false},
      {command, Obj{{"port", 80}}, false},
      {command, Obj{{"command", "stop"}, {"port", 80}, {"tags", Arr{"a", 2}}}, false},
      {command, Obj{{"command", "stop"}, {"port", 80}, {"address", "10.0.0"}}, false},
      {Obj{{"definitions", defs}, {"$ref", "#/definitions/port"}, {"type", "string"}}, 80, true},

      {Obj{{"pattern", "abc"}}, "xabcx", false, "\"pattern\" must match the whole text, not a part of it"},
      {Obj{{"pattern", "[0-9]"}}, "a1", false, "\"pattern\" must match the whole text, not a part of it"},
      {Obj{{"type", "integer"}}, 3.0000004, true, "\"integer\" allows numbers within 1e-6 of an integer"},
      {Obj{{"type", "date-time"}}, "2024-05-01T10:00:00Z", true, "\"date-time\" is a type name here"},
      {Obj{{"minItems", 2}}, Arr{1}, true, "\"minItems\" and \"maxItems\" apply only with \"items\""},
      {Obj{{"additionalProperties", false}}, Obj{{"a", 1}}, true,
       "\"additionalProperties\" is read only as a schema, so no keyword forbids extra keys"},
      {Obj{{"items", Arr{Obj{{"type", "string"}}, Obj{{"type", "number"}}}}}, Arr{"a", 1, "b"}, false,
       "elements past an \"items\" list use its last schema"},
  };
  ZqTestTempFolder folder;
  const std::vector<std::string> theirs = RunJsonschema(folder, cases);
  // This has to stop the test, since the loop indexes both lists with the same position and would
  // read past the end of a shorter one.
  ASSERT_EQ(theirs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The row's schema is passed both as the schema of the element and as the root, because each
    // row is a complete schema of its own.
    const bool ours = Json::Schema::ValidateElement("", c.document, c.schema, c.schema).Passed();
    // Names the row by position and first schema key, as in "case 0: type". Every schema in the
    // table therefore needs at least one key.
    const std::string description = "case " + std::to_string(i) + ": " + c.schema.Begin()->Key();
    EXPECT_EQ(ours, c.valid) << description;
    // What the script prints if it shares the verdict expected from ours.
    const std::string agreeing = c.valid ? "1" : "0";
    // Only the first character is read, so the field may be empty but never null.
    if (*c.differs == '\0') {
      EXPECT_EQ(theirs[i], agreeing) << description;
    } else {
      // Passes on the opposite verdict and also on "E". For "xabcx" ours says invalid, so "0"
      // would fail here; Python finds "abc" inside the text and prints "1". The type name
      // "date-time" is unknown to the other validator, which gives "E" instead of "1". Should both
      // ever agree on such a row, it fails and prints the stated reason.
      EXPECT_NE(theirs[i], agreeing) << description << " (" << c.differs << ")";
    }
  }
}

}  // namespace json_schema_cross_check_test
