/*
 * Sends complete stream and binary upload requests to an API and compares the answers as JSON
 * text, so key order and error wording are part of what is checked. A test builds a ClientApi at
 * some access level and talks to it through its recorder, while MadeAt reaches the subscription
 * and writer behind an opened stream, counted in opening order. Requests within a test build on
 * each other: an opened identifier stays taken until it is stopped, and later expected lists
 * depend on it. The prefix of an error tells where a request failed, since "Error running command"
 * marks the handler and a bare schema message marks the check before it.
 */
#include <zqf/api/commands/StreamApi.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "api/commands/CommandSetFixture.h"
#include "support/ZqErrorText.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace stream_api_test {

namespace {

using Api::AccessLevel;
using apitest::ClientApi;
using apitest::JsonText;
using Obj = ZqKeyValueList;
using Arr = ZqValueList;

// The identifier is a ZqValue so that a test can pass a text, an integer or a deliberately wrong
// type. No parameters key is sent, which Status accepts and Levels refuses for want of a band.
Obj Init(const std::string& stream, const ZqValue& id) {
  return Obj{{"command", "InitStream"}, {"stream", stream}, {"streamId", id}};
}
Obj WithId(const char* command, const ZqValue& id) { return Obj{{"command", command}, {"streamId", id}}; }
// The default band satisfies the schema of Levels, so tests about identifiers or sending need not
// care about parameters.
Obj Levels(const ZqValue& id, const char* band = "A") {
  return Obj{{"command", "InitStream"}, {"stream", "Levels"}, {"streamId", id}, {"parameters", Obj("band", band)}};
}

// Follows two subscriptions, one with a text identifier and one with an integer, from opening to
// stopping. The update to band B has to come before the later reads, which expect B and not the A
// given at opening.
TEST(StreamApiTest, OpensUpdatesListsAndStopsSubscriptions) {
  ClientApi client(AccessLevel::Extended);
  auto& recorder = client.recorder;
  // The request's id comes back between command and data. The next request carries none, and its
  // answer leaves the key out; parameters are likewise echoed only where the request gave them.
  EXPECT_EQ(recorder.RunText(Obj{{"command", "InitStream"}, {"id", 1}, {"stream", "Status"}, {"streamId", "s"}}),
            R"({"ok":true,"command":"InitStream","id":1,"data":{"stream":"Status","streamId":"s"}})");
  EXPECT_EQ(recorder.RunText(Levels(4)),
            R"({"ok":true,"command":"InitStream","data":{"stream":"Levels","streamId":4,"parameters":{"band":"A"}}})");
  EXPECT_EQ(recorder.RunText(Obj{{"command", "UpdateStream"}, {"streamId", 4}, {"parameters", Obj("band", "B")}}),
            R"({"ok":true,"command":"UpdateStream","data":{"streamId":4}})");
  // Index 1 is Levels, because Status was opened first. The parameters given at opening do not
  // count as an update, so the first entry is already band B.
  EXPECT_EQ(JsonText(client.MadeAt(1).subscription->updates.at(0)), R"({"band":"B"})");
  EXPECT_EQ(
      recorder.RunText(WithId("GetActiveStream", 4)),
      R"({"ok":true,"command":"GetActiveStream","data":{"streamId":4,"stream":"Levels","parameters":{"band":"B"}}})");
  const Obj listed = client.Data(Obj("command", "ListStreams"));
  // Secret is listed because this client is Extended; a ReadOnly client sees only the other two.
  EXPECT_EQ(JsonText(listed.Get("commandIdentifiers").GetValueList()), R"(["Levels","Secret","Status"])");
  EXPECT_EQ(listed.Get("activeStreams").GetValueList().Size(), 2u);
  EXPECT_EQ(recorder.RunText(WithId("StopStream", "s")),
            R"({"ok":true,"command":"StopStream","data":{"streamId":"s"}})");
  EXPECT_EQ(JsonText(client.Data(Obj("command", "ListStreams")).Get("activeStreams").GetValueList()),
            R"([{"streamId":4,"stream":"Levels","parameters":{"band":"B"}}])");
  // Stopping the same identifier twice is an error, not a silent success.
  EXPECT_EQ(client.Error(WithId("StopStream", "s")),
            "Error running command StopStream: No stream with id 's' was found.");
}

// Two threads send at the same moment through different writers. Neither message may be lost or
// carry the other's identifier.
TEST(StreamApiTest, EachSubscriptionSendsUnderItsOwnIdentifier) {
  ClientApi client(AccessLevel::ReadOnly);
  client.recorder.Run(Levels("a"));
  client.recorder.Run(Levels("b"));
  // The answers to both InitStream requests are already recorded. Their count is taken here so
  // that they can be cut off below, leaving only what the threads sent.
  const std::size_t before = client.recorder.Count();
  std::thread first([&] { client.MadeAt(0).writer->SendStream(Obj("value", 1)); });
  std::thread second([&] { client.MadeAt(1).writer->SendStream(Obj("value", 2)); });
  // Both joins must come before the texts are read, or a message could still be on its way.
  // Destroying a std::thread that is still joinable would also end the program.
  first.join();
  second.join();
  auto texts = client.recorder.Texts();
  texts.erase(texts.begin(), texts.begin() + static_cast<long>(before));
  // Arrival order depends on scheduling. Sorting makes it fixed: the two texts first differ in the
  // streamId, so "a" comes before "b".
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{R"({"ok":true,"stream":"Levels","streamId":"a","data":{"value":1}})",
                                             R"({"ok":true,"stream":"Levels","streamId":"b","data":{"value":2}})"}));
}

// The type belongs to the identifier: the text "5" and the integer 5 name two subscriptions, while
// one identifier cannot serve two streams.
TEST(StreamApiTest, IdentifiersAreTextsOrIntegersAndUniqueAcrossStreams) {
  ClientApi client(AccessLevel::ReadOnly);
  EXPECT_TRUE(client.recorder.Run(Init("Status", "5")).Get("ok").GetBoolean());
  EXPECT_EQ(client.Error(Levels("5")),
            "Error running command InitStream: Error initializing stream Levels: A subscription with id '5' already "
            "exists.");
  EXPECT_EQ(JsonText(client.Data(Init("Status", 5))), R"({"stream":"Status","streamId":5})");
  client.recorder.Run(WithId("StopStream", "5"));
  // Stopping the text "5" must leave the integer 5 running. The list shows an empty parameters
  // object for it, although neither its request nor its InitStream answer had that key.
  EXPECT_EQ(JsonText(client.Data(Obj("command", "ListStreams")).Get("activeStreams").GetValueList()),
            R"([{"streamId":5,"stream":"Status","parameters":{}}])");
  struct Case {
    ZqValue id;
    std::string error;
  };
  // The boolean and 1.5 are stopped by the schema. 3e9 has no fractional part, so it passes as an
  // integer and is refused by the handler; it lies above 2147483647, the largest signed 32-bit
  // value.
  const std::vector<Case> cases = {
      {ZqValue(true), "Json schema validation failed\nType error(s): streamId (expected string got boolean).\n"},
      {ZqValue(1.5), "Json schema validation failed\nType error(s): streamId (expected string got number).\n"},
      {ZqValue(3e9), "Error running command InitStream: Subscription identifier out of range: 3000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(client.Error(Init("Status", c.id)), c.error) << c.id;
}

// Leaving out parameters passes the request schema, whose only required key is streamId, so the
// absent band is reported by the handler. A band of the wrong type is caught earlier, by the
// request schema itself.
TEST(StreamApiTest, RequestsAreCheckedAgainstTheStreamsOfTheSchema) {
  ClientApi client(AccessLevel::ReadOnly);
  // Parameters of a stream are checked by the stream's own schema once the request passes.
  EXPECT_EQ(client.Error(Obj{{"command", "InitStream"}, {"stream", "Levels"}, {"streamId", 1}}),
            "Error running command InitStream: Json schema validation failed\nMissing argument(s): 'band'.\n");
  // Each alternative of the oneOf fails for its own reason: the one for Levels because band is a
  // number, the other because its enum holds only Status. The answer therefore reports both.
  EXPECT_EQ(
      client.Error(
          Obj{{"command", "InitStream"}, {"stream", "Levels"}, {"streamId", 1}, {"parameters", Obj("band", 2)}}),
      std::string("Json schema validation failed\nSchema combination error(s): \n'' (\noneOf, matched none of the "
                  "possible schemas\n\nErrors in schema 1: Json schema validation failed\nType error(s): band "
                  "(expected string got number).\n\nErrors in schema 2: Json schema validation failed\nValue "
                  "error(s): stream (valid values are [Status] got Levels).\n).\n"));
  // Streams of a higher level, and streams registered after the set, are not in the schema.
  EXPECT_NE(client.Error(Init("Secret", 2)).find("Json schema validation failed"), std::string::npos);
  // The InitStream command keeps the schema it was registered with, so a request for Late is still
  // refused. GetInitStreamSchema called again afterwards does include the new stream.
  client.api.RegisterStream(
      "Late", [](Obj, const auto&) { return std::make_shared<apitest::SwitchableSubscription>(); },
      Api::StreamDocumentation{"registered late", Api::CommandCategory("Other"), {}, {}}, AccessLevel::ReadOnly);
  EXPECT_NE(client.Error(Init("Late", 3)).find("Json schema validation failed"), std::string::npos);
  // Index 0 is the alternative of Levels, which has parameters; streams without parameters share
  // the enum at index 1. Late stands before Status although it was registered last, so the names
  // are ordered alphabetically.
  EXPECT_EQ(JsonText(Api::StreamApi::GetInitStreamSchema(client.api).Get("oneOf").GetValueList()[1].GetKeyValueList()),
            R"({"properties":{"stream":{"type":"string","enum":["Late","Status"]}}})");
  // A request that names no stream matches every alternative; with one alternative it passes
  // the schema and fails in the handler.
  EXPECT_EQ(client.Error(Obj{{"command", "InitStream"}, {"streamId", 9}}),
            "Json schema validation failed\nSchema combination error(s): \n'' (\noneOf, matched more than one "
            "schema\n).\n");
  // With no streams the schema has a single alternative with an empty enum. In JSON Schema
  // "properties" restricts only keys that are present, so a request without a stream key matches
  // it exactly once.
  Api::ExternalApi bare(AccessLevel::ReadOnly, "Without streams", "", "stream", 1);
  Api::StreamApi::RegisterCommands(Api::CommandCategory("Streaming"), bare);
  apitest::ApiMessageRecorder recorder(bare);
  EXPECT_EQ(recorder.Run(Obj{{"command", "InitStream"}, {"streamId", 9}}).Get("error").GetString(),
            "Error running command InitStream: ZqKeyValueList::Get() Invalid key: stream");
}

TEST(StreamApiTest, BuildsTheInitStreamSchemaFromTheRegisteredStreams) {
  ClientApi client(AccessLevel::ReadOnly);
  // The parameters of Levels are taken from the fixture, so a change to them there needs no edit
  // here. Secret does not appear because the client is ReadOnly.
  EXPECT_EQ(JsonText(Api::StreamApi::GetInitStreamSchema(client.api)),
            R"({"properties":{"streamId":{"type":["string","integer"],"description":"Unique identifier for the new )"
            R"(stream subscription"}},"required":["streamId"],"oneOf":[{"properties":{"stream":{"const":"Levels"},)"
            R"("parameters":)" +
                JsonText(apitest::LevelParameters()) +
                R"(}},{"properties":{"stream":{"type":"string","enum":["Status"]}}}]})");
  // The shared alternative remains even with nothing to list. An empty enum matches no value, so a
  // request naming any stream is refused.
  Api::ExternalApi none(AccessLevel::Extended, "No streams", "", "stream", 1);
  EXPECT_EQ(JsonText(Api::StreamApi::GetInitStreamSchema(none).Get("oneOf").GetValueList()),
            R"([{"properties":{"stream":{"type":"string","enum":[]}}}])");
}

// An update hands the subscription the complete merged set, not just the changed keys: {a:1, b:3,
// band:A} updated with {a:2} arrives as {a:2, b:3, band:A}.
TEST(StreamApiTest, UpdatesMergeOverTheStoredParameters) {
  ClientApi client(AccessLevel::ReadOnly);
  const Obj stored{{"a", 1}, {"b", 3}, {"band", "A"}};
  client.recorder.Run(Obj{{"command", "InitStream"}, {"stream", "Levels"}, {"streamId", "u"}, {"parameters", stored}});
  client.recorder.Run(Obj{{"command", "UpdateStream"}, {"streamId", "u"}, {"parameters", Obj("a", 2)}});
  EXPECT_EQ(JsonText(client.MadeAt(0).subscription->updates.at(0)), R"({"a":2,"b":3,"band":"A"})");
  // Without parameters the stored ones are applied again.
  client.recorder.Run(WithId("UpdateStream", "u"));
  // The value of a is still 2, which shows that the first merge was stored and that later updates
  // start from it, not from the opening parameters.
  EXPECT_EQ(JsonText(client.MadeAt(0).subscription->updates.at(1)), R"({"a":2,"b":3,"band":"A"})");
}

// The subscription goes inactive by itself, without a StopStream. From then on its identifier gets
// the same answer as one that was never opened, and the list drops it.
TEST(StreamApiTest, AnInactiveSubscriptionIsFoundNoMore) {
  ClientApi client(AccessLevel::Extended);
  client.recorder.Run(Init("Status", "quiet"));
  client.MadeAt(0).subscription->active = false;
  EXPECT_EQ(client.Error(WithId("GetActiveStream", "quiet")),
            "Error running command GetActiveStream: No stream with id 'quiet' was found.");
  EXPECT_EQ(JsonText(client.Data(Obj("command", "ListStreams")).Get("activeStreams").GetValueList()), "[]");
}

TEST(StreamApiTest, ListsOnlyTheStreamsOfTheClientsLevel) {
  ClientApi client(AccessLevel::ReadOnly);
  EXPECT_EQ(JsonText(client.Data(Obj("command", "ListStreams"))),
            R"({"commandIdentifiers":["Levels","Status"],"activeStreams":[]})");
  // No subscription 1 exists here either, yet the answer is about the level: access is checked
  // before the identifier is looked up.
  EXPECT_EQ(client.Error(WithId("GetActiveStream", 1)), "Too low access level to run the command: GetActiveStream");
}

// One upload is open at a time, and a refused start or stop must leave it untouched. The steps
// depend on their order, as each relies on the state left by the one before.
TEST(StreamApiTest, StartsAndEndsOneUploadInOrderWithItsFrames) {
  ClientApi client(AccessLevel::Extended);
  EXPECT_TRUE(client.api.SyncsWithBinary(Obj("command", "InitBinary")));
  EXPECT_TRUE(client.api.SyncsWithBinary(Obj("command", "StopBinary")));
  EXPECT_FALSE(client.api.SyncsWithBinary(Obj("command", "InitStream")));
  EXPECT_EQ(client.recorder.RunText(Obj{{"command", "InitBinary"}, {"binary", "upload"}}),
            R"({"ok":true,"command":"InitBinary","data":{}})");
  // The open upload blocks a second start even under its own identifier.
  EXPECT_EQ(client.Error(Obj{{"command", "InitBinary"}, {"binary", "upload"}}),
            "Error running command InitBinary: Invalid identifier on binary push set. Another state was already set.");
  // The byte total runs 3 after "abc", 5 after "de" and 6 after the "f" pushed below.
  for (const char* frame : {"abc", "de"}) client.api.PushBinary(ZqHeapDataBlock::CreateFromString(frame));
  EXPECT_EQ(
      client.Error(Obj{{"command", "StopBinary"}, {"binary", "other"}}),
      "Error running command StopBinary: Invalid identifier on binary push reset. Another state was already set.");
  // This frame follows the refused stop. It still counts towards the total, which shows that the
  // upload stayed open.
  client.api.PushBinary(ZqHeapDataBlock::CreateFromString("f"));
  EXPECT_EQ(client.recorder.RunText(Obj{{"command", "StopBinary"}, {"binary", "upload"}, {"id", 3}}),
            R"({"ok":true,"command":"StopBinary","id":3,"data":{}})");
  const auto texts = client.recorder.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), R"({"ok":true,"binary":"upload","data":{"bytes":3}})"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), R"({"ok":true,"binary":"upload","data":{"bytes":6}})"), 1);
  EXPECT_EQ(client.uploads.at(0)->bytes, 6u);
  // Exactly one finalization: the stop with the wrong identifier must not have caused one.
  EXPECT_EQ(client.uploads.at(0)->finalized, 1);
  // With nothing open the text differs from that of a wrong identifier: "No state set" instead of
  // "Another state was already set".
  EXPECT_EQ(client.Error(Obj{{"command", "StopBinary"}, {"binary", "upload"}}),
            "Error running command StopBinary: Invalid state on binary push reset. No state set.");

  ClientApi readOnly(AccessLevel::ReadOnly);
  EXPECT_EQ(readOnly.Error(Obj{{"command", "InitBinary"}, {"binary", "upload"}}),
            "Too low access level to run the command: InitBinary");
}

TEST(StreamApiTest, RegistersItsCommandsWithTheirLevelsAndSchemas) {
  ClientApi client(AccessLevel::Extended);
  struct Case {
    const char* name;
    AccessLevel level;
    const char* description;
  };
  const std::vector<Case> cases = {
      {"InitStream", AccessLevel::ReadOnly, "Initiate stream"},
      {"StopStream", AccessLevel::ReadOnly, "Stop stream"},
      {"UpdateStream", AccessLevel::ReadOnly, "Update stream"},
      {"GetActiveStream", AccessLevel::Extended, "Get current parameters for an active stream"},
      {"ListStreams", AccessLevel::ReadOnly, "Lists API stream messages."},
      {"InitBinary", AccessLevel::Extended, "Init binary upload"},
      {"StopBinary", AccessLevel::Extended, "Stop binary upload"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client.api.GetCommandAccessLevel(c.name), c.level) << c.name;
    const Api::CommandDocumentation documentation = client.api.GetCommandDocumentation(c.name);
    EXPECT_EQ(documentation.description, c.description);
    EXPECT_EQ(documentation.category.Name(), "Streaming");
  }
  // Picks out the data part of a command's response schema, the part that differs from command to
  // command.
  auto data = [&](const char* name) {
    return JsonText(client.api.GetCommandDocumentation(name)
                        .responseSchema.Get("properties")
                        .GetKeyValueList()
                        .Get("data")
                        .GetKeyValueList());
  };
  EXPECT_EQ(data("ListStreams"),
            R"({"properties":{"commandIdentifiers":{"type":"array","items":{"type":"string"}},"activeStreams":)"
            R"({"type":"array","items":{"type":"object","properties":{"streamId":{"type":["string","integer"]},)"
            R"("stream":{"type":"string"},"parameters":{"type":"object"}},"required":["streamId","stream"]}}},)"
            R"("required":["commandIdentifiers"]})");
  EXPECT_EQ(data("InitStream"),
            R"({"properties":{"stream":{"type":"string"},"streamId":{"type":["string","integer"],"description":)"
            R"("Unique identifier for this stream subcription"},"parameters":{"type":"object"}},)"
            R"("required":["stream","streamId"]})");
  // An empty schema places no restriction on the data; the command itself answers with an empty
  // object.
  EXPECT_EQ(data("StopBinary"), "{}");
  // The client already holds the set, so registering it again throws at InitStream, before any
  // other command name is reported.
  EXPECT_EQ(ZqErrorText([&] { Api::StreamApi::RegisterCommands(Api::CommandCategory("Streaming"), client.api); }),
            "Command with identifier InitStream already exists");
}

}  // namespace

}  // namespace stream_api_test
