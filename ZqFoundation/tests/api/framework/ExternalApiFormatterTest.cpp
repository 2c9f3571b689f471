/*
 * Fixes the exact JSON that ExternalApiFormatter produces for replies, stream messages, errors and
 * the schemas describing them. Each table builds its messages or schemas first and then compares
 * them as compact text, because the text also shows the order of the keys. Two formatters that
 * differ in one word show which keys follow the words given at construction. The last tests cover
 * reading a command name from a request and refusing an unknown message class.
 */
#include <zqf/api/framework/ExternalApiFormatter.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "api/framework/ApiMessageRecorder.h"
#include "support/ZqErrorText.h"

#include <string>
#include <vector>

namespace external_api_formatter_test {

namespace {

using Api::MessageClass;
using apitest::JsonText;
using Obj = ZqKeyValueList;
using Arr = ZqValueList;

// The three words are the keys that name the command, the stream and the binary upload in a
// message.
const Api::ExternalApiFormatter kFormatter("command", "stream", "binary");
const Api::ExternalApiFormatter kTopicFormatter("command", "topic", "binary");

TEST(ExternalApiFormatterTest, MessagesCarryTheirKeysInTheFormatsOrder) {
  struct Case {
    const char* name;
    Obj message;
    std::string json;
  };
  // Stands for what a client sends; a reply takes its "command" and "id" from here.
  const Obj request{{"command", "GetName"}, {"id", 7}};
  // Names its stream under "stream", whatever word the formatter uses. That is why the topic
  // formatter below finds no "topic" in it and leaves the name out.
  const Obj identity{{"stream", "level"}, {"streamId", "a"}};
  // The order is "ok", the identifier, "id" or "streamId", then "data" or "error", and "kill"
  // last. It does not follow the request: the base message case gives "id" first and still gets
  // "binary" before it. An identifier that is absent is left out without an error, and the kill
  // text is written only when its flag is set, so {false, "x"} adds nothing.
  const std::vector<Case> cases = {
      {"reply", kFormatter.ConstructOutputMessage(MessageClass::Command, {}, request, {}),
       R"({"ok":true,"command":"GetName","id":7,"data":{}})"},
      {"reply echoes any id",
       kFormatter.ConstructOutputMessage(MessageClass::Command, {}, Obj{{"command", "GetName"}, {"id", Obj("a", 1)}},
                                         {}),
       R"({"ok":true,"command":"GetName","id":{"a":1},"data":{}})"},
      {"reply without id",
       kFormatter.ConstructOutputMessage(MessageClass::Command, Obj("x", true), Obj("command", "C"), {}),
       R"({"ok":true,"command":"C","data":{"x":true}})"},
      {"reply with kill",
       kFormatter.ConstructOutputMessage(MessageClass::Command, {}, Obj("command", "C"), {true, "Closing"}),
       R"({"ok":true,"command":"C","data":{},"kill":"Closing"})"},
      {"kill flag clear",
       kFormatter.ConstructOutputMessage(MessageClass::Command, {}, Obj("command", "C"), {false, "x"}),
       R"({"ok":true,"command":"C","data":{}})"},
      {"a command message never carries streamId",
       kFormatter.ConstructOutputMessage(MessageClass::Command, {}, Obj{{"command", "C"}, {"streamId", 1}}, {}),
       R"({"ok":true,"command":"C","data":{}})"},
      {"command error", kFormatter.ConstructErrorMessage(MessageClass::Command, "Unknown command", request),
       R"({"ok":false,"command":"GetName","id":7,"error":"Unknown command"})"},
      {"common error of a numeric command",
       kFormatter.ConstructErrorMessage(MessageClass::Common, "E", Obj{{"command", 5}, {"id", "x"}}),
       R"({"ok":false,"id":"x","error":"E"})"},
      {"common error copies common", kFormatter.ConstructErrorMessage(MessageClass::Common, "E", Obj("common", 1)),
       R"({"ok":false,"common":1,"error":"E"})"},
      {"stream message", kFormatter.ConstructOutputMessage(MessageClass::Stream, Obj("v", 1), identity, {}),
       R"({"ok":true,"stream":"level","streamId":"a","data":{"v":1}})"},
      {"stream message of another word",
       kTopicFormatter.ConstructOutputMessage(MessageClass::Stream, Obj("v", 1), identity, {}),
       R"({"ok":true,"streamId":"a","data":{"v":1}})"},
      {"stream error without the stream word",
       kFormatter.ConstructErrorMessage(MessageClass::Stream, "E", Obj("streamId", 3)),
       R"({"ok":false,"streamId":3,"error":"E"})"},
      {"binary reply", kFormatter.ConstructOutputMessage(MessageClass::Binary, Obj("n", 2), Obj("binary", "up"), {}),
       R"({"ok":true,"binary":"up","data":{"n":2}})"},
      {"binary error without a state", kFormatter.ConstructErrorMessage(MessageClass::Binary, "E", {}),
       R"({"ok":false,"error":"E"})"},
      {"base message",
       Api::ExternalApiFormatter::ConstructBaseMessage("binary", false, Obj{{"id", 1}, {"binary", "b"}}),
       R"({"ok":false,"binary":"b","id":1})"},
  };
  // The messages were built while the table was filled, so an exception there ends the test before
  // any comparison.
  for (const Case& c : cases) EXPECT_EQ(JsonText(c.message), c.json) << c.name;
}

TEST(ExternalApiFormatterTest, SchemasDescribeTheMessagesInTheFormatsOrder) {
  struct Case {
    const char* name;
    Obj schema;
    std::string json;
  };
  // Has its own "required" list, to show that "command" is added to the list and does not replace
  // it: ["a"] becomes ["a","command"].
  const Obj ab{{"properties", Obj{{"a", Obj("type", "number")}, {"b", Obj("type", "string")}}},
               {"required", Arr{"a"}},
               {"type", "object"}};
  // The "id" part shared by the input schemas. Only there does it have a description; in output
  // and error schemas "id" has just its types.
  const std::string id = R"("id":{"description":"Optional identifier that will be included in the command response.",)"
                         R"("type":["string","number"]})";
  // An empty command name means any command: "command" is then a string without a "const".
  // Optional keys such as "id" and "kill" appear under "properties" but not under "required". An
  // input schema starts from the given parameters and keeps their key order, so with only
  // "required" given, "properties" comes after it.
  const std::vector<Case> cases = {
      {"output", kFormatter.CreateOutputMessageSchema(MessageClass::Command, Obj("type", "object")),
       R"({"properties":{"command":{"type":"string"},"id":{"type":["string","number"]},"ok":{"type":"boolean"},)"
       R"("data":{"type":"object"},"kill":{"type":"string"}},"required":["command","ok","data"]})"},
      {"stream output", kFormatter.CreateOutputMessageSchema(MessageClass::Stream, {}),
       R"({"properties":{"stream":{"type":"string"},"id":{"type":["string","number"]},"ok":{"type":"boolean"},)"
       R"("data":{},"kill":{"type":"string"}},"required":["stream","ok","data"]})"},
      {"error of any command", kFormatter.CreateErrorMessageSchema(MessageClass::Command, ""),
       R"({"description":"Error response","properties":{"command":{"type":"string"},)"
       R"("id":{"type":["string","number"]},"ok":{"type":"boolean"},"error":{"type":"string"}},)"
       R"("required":["command","ok","error"]})"},
      {"error of one command", kFormatter.CreateErrorMessageSchema(MessageClass::Command, "X"),
       R"({"description":"Error response","properties":{"command":{"type":"string","const":"X"},)"
       R"("id":{"type":["string","number"]},"ok":{"type":"boolean"},"error":{"type":"string"}},)"
       R"("required":["command","ok","error"]})"},
      {"input without parameters", kFormatter.CreateInputMessageSchema("X", {}),
       R"({"properties":{"command":{"const":"X","type":"string"},)" + id +
           R"(},"required":["command"],"type":"object"})"},
      {"input of any command", kFormatter.CreateInputMessageSchema("", {}),
       R"({"properties":{"command":{"type":"string"},)" + id + R"(},"required":["command"],"type":"object"})"},
      {"input with parameters", kFormatter.CreateInputMessageSchema("X", ab),
       R"({"properties":{"a":{"type":"number"},"b":{"type":"string"},"command":{"const":"X","type":"string"},)" + id +
           R"(},"required":["a","command"],"type":"object"})"},
      {"a required command is named twice", kFormatter.CreateInputMessageSchema("X", Obj("required", Arr{"command"})),
       R"({"required":["command","command"],"properties":{"command":{"const":"X","type":"string"},)" + id +
           R"(},"type":"object"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonText(c.schema), c.json) << c.name;
}

TEST(ExternalApiFormatterTest, ReadsTheCommandNameOnlyFromAText) {
  struct Case {
    Obj request;
    std::string name;
  };
  // A number, a list, a null and a missing key all read as the empty text, the same as an empty
  // command, so a caller cannot tell these apart by the result.
  const std::vector<Case> cases = {
      {Obj("command", "Run"), "Run"},   {Obj("command", ""), ""},       {Obj("command", 3), ""},
      {Obj("command", Arr{"Run"}), ""}, {Obj().AddNull("command"), ""}, {Obj("other", "Run"), ""},
  };
  // The cases have no names, so the request itself is printed when one fails.
  for (const Case& c : cases) EXPECT_EQ(kFormatter.ParseCommand(c.request), c.name) << JsonText(c.request);
}

TEST(ExternalApiFormatterTest, RefusesAnUnknownMessageClass) {
  // A value outside the known classes, which only a cast can produce.
  const auto unknown = static_cast<MessageClass>(4);
  EXPECT_EQ(ZqErrorText([&] { kFormatter.MessageIdentifierFromClass(unknown); }), "Unknown message class");
  // The class is refused even when there is no data, no request and no kill to write.
  EXPECT_EQ(ZqErrorText([&] { kFormatter.ConstructOutputMessage(unknown, {}, {}, {}); }), "Unknown message class");
  EXPECT_EQ(ZqErrorText([&] { kFormatter.CreateErrorMessageSchema(unknown, ""); }), "Unknown message class");
  // "common" is not among the words given at construction, unlike "topic" below, which comes from
  // the formatter's own setting.
  EXPECT_EQ(kFormatter.MessageIdentifierFromClass(MessageClass::Common), "common");
  EXPECT_EQ(kTopicFormatter.MessageIdentifierFromClass(MessageClass::Stream), "topic");
}

}  // namespace

}  // namespace external_api_formatter_test
