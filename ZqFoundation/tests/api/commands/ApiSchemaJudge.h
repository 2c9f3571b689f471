// Outside judges of what an external API publishes: python3-jsonschema checks every schema
// against the meta-schema its "$schema" names (draft 7 without one: the schemas use "const",
// which draft 6 brought) and against draft 4, and every message against the schema it should
// satisfy (draft 7); jq reads every message as its session would write it.
#pragma once

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "api/framework/ApiMessageRecorder.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace apitest {

inline const std::string kPython = "/usr/bin/python3";

// Whether python3-jsonschema judges here, for a judgement that only adds to a test (a test that is
// the judgement requires the module: ZQ_REQUIRE_PYTHON_MODULE("jsonschema")). Where the module is
// missing the judgement is left out, except under the test launcher, where the test fails naming it.
inline bool JsonschemaJudges() {
  const std::string missing = zqtest::MissingPythonModuleReason("jsonschema");
  if (missing.empty()) return true;
  if (zqtest::UnderTestLauncher()) ADD_FAILURE() << missing;
  return false;
}

// What one test hands the judges: named schemas, and messages each with the schema it must satisfy.
struct Published {
  struct Schema {
    std::string name;
    ZqKeyValueList schema;
  };
  struct Message {
    std::string name;
    ZqKeyValueList message;
    ZqKeyValueList schema;
  };
  std::vector<Schema> schemas;
  std::vector<Message> messages;

  void AddSchema(const std::string& name, const ZqKeyValueList& schema) { schemas.push_back({name, schema}); }
  void AddMessage(const std::string& name, const ZqKeyValueList& message, const ZqKeyValueList& schema) {
    messages.push_back({name, message, schema});
  }
};

// The judges' complaints, one line each ("<name>: <reason>", "draft 4 <name>: <reason>" for what
// only draft 4 refuses); empty when all is well.
inline std::vector<std::string> JudgeWithJsonschema(const Published& published) {
  ZqTestTempFolder folder;
  ZqValueList schemas;
  for (const auto& entry : published.schemas) schemas.Add(ZqValueList{entry.name, entry.schema});
  ZqValueList messages;
  std::string lines;
  for (const auto& entry : published.messages) {
    messages.Add(ZqValueList{entry.name, entry.schema});
    lines += JsonText(entry.message) + "\n";
  }
  ZqTestTempFolder::WriteFile(folder / "schemas.json",
                              JsonText(ZqKeyValueList{{"schemas", schemas}, {"messages", messages}}));
  ZqTestTempFolder::WriteFile(folder / "messages.jsonl", lines);
  ZqTestTempFolder::WriteFile(
      folder / "judge.py",
      "import json, sys, jsonschema\n"
      "from jsonschema import Draft4Validator, Draft7Validator, validators\n"
      "cases = json.load(open(sys.argv[1]))\n"
      "texts = open(sys.argv[2]).read().splitlines()\n"
      "# Many names share a schema: each text is judged once, its verdict printed for every name.\n"
      "verdicts = {}\n"
      "def schema_faults(schema):\n"
      "    key = json.dumps(schema)\n"
      "    if key not in verdicts:\n"
      "        faults = []\n"
      "        for prefix, judge in (('', validators.validator_for(schema, default=Draft7Validator)),\n"
      "                              ('draft 4 ', Draft4Validator)):\n"
      "            try:\n"
      "                judge.check_schema(schema)\n"
      "            except Exception as error:\n"
      "                faults.append((prefix, str(error).splitlines()[0]))\n"
      "        verdicts[key] = faults\n"
      "    return verdicts[key]\n"
      "for name, schema in cases['schemas']:\n"
      "    for prefix, fault in schema_faults(schema):\n"
      "        print('%s%s: %s' % (prefix, name, fault))\n"
      "judges = {}\n"
      "for (name, schema), text in zip(cases['messages'], texts):\n"
      "    key = json.dumps(schema)\n"
      "    if key not in judges:\n"
      "        judges[key] = Draft7Validator(schema)\n"
      "    try:\n"
      "        judges[key].validate(json.loads(text))\n"
      "    except Exception as error:\n"
      "        print('%s: %s' % (name, str(error).splitlines()[0]))\n"
      "if len(texts) != len(cases['messages']):\n"
      "    print('messages: %d texts for %d messages' % (len(texts), len(cases['messages'])))\n");
  const zqtest::CommandResult result =
      zqtest::Run(kPython + " -W ignore " + (folder / "judge.py").string() + " " + (folder / "schemas.json").string() +
                  " " + (folder / "messages.jsonl").string());
  if (result.exitCode != 0) return {"judge.py failed: " + result.output};
  std::vector<std::string> complaints;
  std::istringstream output(result.output);
  for (std::string line; std::getline(output, line);) complaints.push_back(line);
  return complaints;
}

// Whether jq reads every message as one JSON object: a request with "command", or an answer with "ok".
inline zqtest::CommandResult JudgeWithJq(const Published& published) {
  ZqTestTempFolder folder;
  std::string lines;
  for (const auto& entry : published.messages) lines += JsonText(entry.message) + "\n";
  ZqTestTempFolder::WriteFile(folder / "messages.jsonl", lines);
  return zqtest::Run(
      "jq -e -s " +
      zqtest::Quoted(
          "length == " + std::to_string(published.messages.size()) +
          " and all(.[]; type == \"object\" and ((.ok | type) == \"boolean\" or (.command | type) == \"string\"))") +
      " " + (folder / "messages.jsonl").string());
}

// Every schema the introspection commands of the API publish, asked through the API itself:
// the common ones and those of every command and stream the client may list.
inline void AddIntrospectedSchemas(ApiMessageRecorder& recorder, Published& published) {
  auto data = [&](const ZqKeyValueList& request) { return recorder.Run(request).Get("data").GetKeyValueList(); };
  for (const char* common : {"GetCommonCommandJsonSchema", "GetCommonStreamJsonSchema"}) {
    for (const auto& pair : data(ZqKeyValueList("command", common))) {
      published.AddSchema(std::string(common) + " " + pair.Key(), pair.Value().GetKeyValueList());
    }
  }
  // Each listed name with the command that gives its schemas and the keys of its answer.
  auto addListed = [&](const char* list, const char* command, std::initializer_list<const char*> keys) {
    const ZqValueList names = data(ZqKeyValueList("command", list)).Get("commandIdentifiers").GetValueList();
    for (const ZqValue& name : names) {
      const ZqKeyValueList schemas =
          data(ZqKeyValueList{{"command", command}, {"commandIdentifier", name.GetString()}});
      for (const char* key : keys)
        published.AddSchema(name.GetString() + " " + key, schemas.Get(key).GetKeyValueList());
    }
  };
  addListed("ListCommands", "GetCommandJsonSchema", {"requestSchema", "responseSchema", "errorSchema"});
  addListed("ListStreams", "GetStreamJsonSchema", {"responseSchema", "initSchema", "errorSchema"});
}

}  // namespace apitest
