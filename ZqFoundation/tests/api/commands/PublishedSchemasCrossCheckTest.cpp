// What the API publishes about itself against python3-jsonschema and jq: every schema the
// introspection commands return is a valid schema, and every message of a client's session
// (requests, replies, errors, stream messages, initial responses) satisfies the schema that
// describes it.
#include <zqf/api/framework/ExternalApi.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "api/commands/ApiSchemaJudge.h"
#include "api/commands/CommandSetFixture.h"
#include "support/ZqTestTools.h"

#include <string>
#include <vector>

namespace published_schemas_cross_check_test {

namespace {

using Api::AccessLevel;
using apitest::ClientApi;
using Obj = ZqKeyValueList;

// Plays one client's session and pairs each message with the schema that describes it.
apitest::Published PlaySession(ClientApi& client) {
  apitest::Published published;
  apitest::AddIntrospectedSchemas(client.recorder, published);
  // The common schemas describe messages of whatever command or stream, so they are fetched once;
  // the specific ones are fetched by name as they are needed.
  const Obj common = client.Data(Obj("command", "GetCommonCommandJsonSchema"));
  const Obj commonStream = client.Data(Obj("command", "GetCommonStreamJsonSchema"));
  auto schemasOf = [&](const std::string& command) {
    return client.Data(Obj{{"command", "GetCommandJsonSchema"}, {"commandIdentifier", command}});
  };
  // The order matters: stream "a" is opened before it is updated and queried, and stream 2 is
  // opened before it is stopped. Ids appear as a number, as a string and not at all. Some requests
  // are meant to be awkward, such as a description of "Nothing" and a second InitStream with
  // streamId 2.
  const std::vector<Obj> requests = {
      Obj{{"command", "GetName"}, {"id", 1}},
      Obj{{"command", "GetDescription"}, {"id", "two"}},
      Obj("command", "ListCommands"),
      Obj("command", "ListCommandsByCategory"),
      Obj("command", "ListStreamsByCategory"),
      Obj("command", "GetCommonCommandJsonSchema"),
      Obj("command", "GetCommonStreamJsonSchema"),
      Obj{{"command", "GetCommandDescription"}, {"commandIdentifier", "Echo"}},
      Obj{{"command", "GetCommandDescription"}, {"commandIdentifier", "Nothing"}},
      Obj{{"command", "GetCommandJsonSchema"}, {"commandIdentifier", "InitStream"}},
      Obj{{"command", "GetStreamJsonSchema"}, {"commandIdentifier", "Levels"}},
      Obj{{"command", "Echo"}, {"text", "hello"}, {"id", 3}},
      Obj{{"command", "InitStream"}, {"stream", "Levels"}, {"streamId", "a"}, {"parameters", Obj("band", "A")}},
      Obj{{"command", "InitStream"}, {"stream", "Status"}, {"streamId", 2}, {"id", 4}},
      Obj{{"command", "InitStream"}, {"stream", "Status"}, {"streamId", 2}},
      Obj{{"command", "UpdateStream"}, {"streamId", "a"}, {"parameters", Obj("band", "B")}},
      Obj{{"command", "GetActiveStream"}, {"streamId", "a"}},
      Obj("command", "ListStreams"),
      Obj{{"command", "StopStream"}, {"streamId", 2}},
      Obj{{"command", "InitBinary"}, {"binary", "upload"}},
      Obj{{"command", "StopBinary"}, {"binary", "upload"}},
  };
  for (const Obj& request : requests) {
    const std::string name = request.Get("command").GetString();
    const Obj schemas = schemasOf(name);
    // Each request and each answer is recorded twice, against the command's own schema and against
    // the common one, so a disagreement between the two shows up.
    published.AddMessage(name + " request", request, schemas.Get("requestSchema").GetKeyValueList());
    published.AddMessage(name + " request (common)", request, common.Get("requestSchema").GetKeyValueList());
    const Obj answer = client.recorder.Run(request);
    // The answer itself picks the schema: "ok" false leads to "errorSchema" and the label "error".
    // No outcome is asserted here, only that the message fits the schema for its kind.
    const bool ok = answer.Get("ok").GetBoolean();
    const char* kind = ok ? "responseSchema" : "errorSchema";
    published.AddMessage(name + (ok ? " reply" : " error"), answer, schemas.Get(kind).GetKeyValueList());
    published.AddMessage(name + (ok ? " reply (common)" : " error (common)"), answer,
                         common.Get(kind).GetKeyValueList());
  }
  // The stream messages of both subscriptions, and a request that opens one by its stream's schema.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto made = client.MadeAt(i);
    const Obj stream = client.Data(Obj{{"command", "GetStreamJsonSchema"}, {"commandIdentifier", made.stream}});
    // Read after the schema query, whose answer is recorded too. Taken earlier, messages[before]
    // would be that answer and not the stream message.
    const std::size_t before = client.recorder.Count();
    // Data first and error second, which puts them at before and before + 1 in the recording.
    made.writer->SendStream(Obj("value", 2.5));
    made.writer->SendError("the source stopped");
    // EXPECT is used because the function returns a value, and a fatal ASSERT compiles only in
    // functions returning void.
    EXPECT_TRUE(client.recorder.WaitForCount(before + 2));
    const auto messages = client.recorder.Messages();
    published.AddMessage(made.stream + " message", messages[before], stream.Get("responseSchema").GetKeyValueList());
    published.AddMessage(made.stream + " message (common)", messages[before],
                         commonStream.Get("responseSchema").GetKeyValueList());
    published.AddMessage(made.stream + " error", messages[before + 1], stream.Get("errorSchema").GetKeyValueList());
    published.AddMessage(made.stream + " error (common)", messages[before + 1],
                         commonStream.Get("errorSchema").GetKeyValueList());
  }
  // This request is only checked against the schema and never sent, so no stream "b" is opened.
  published.AddMessage(
      "InitStream by the Levels schema",
      Obj{{"command", "InitStream"}, {"stream", "Levels"}, {"streamId", "b"}, {"parameters", Obj("band", "C")}},
      client.Data(Obj{{"command", "GetStreamJsonSchema"}, {"commandIdentifier", "Levels"}})
          .Get("initSchema")
          .GetKeyValueList());
  // The initial response is registered and then called directly. It has to satisfy the common
  // schema for stream messages, the same one the live messages are held to.
  client.api.RegisterInitialResponse("Status", [] { return Obj("state", "ready"); });
  published.AddMessage("initial response", client.api.GetInitialResponses().at(0)(),
                       commonStream.Get("responseSchema").GetKeyValueList());
  return published;
}

TEST(PublishedSchemasCrossCheckTest, PythonJsonschemaAcceptsEverySchemaAndMessage) {
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  ClientApi client(AccessLevel::Extended);
  const apitest::Published session = PlaySession(client);
  // An empty session would bring no complaints either, so the size check keeps the next comparison
  // from passing for lack of input.
  ASSERT_GT(session.schemas.size(), 40u);
  EXPECT_EQ(apitest::JudgeWithJsonschema(session), std::vector<std::string>());
  // A client of the lowest level sees fewer commands and streams, and their schemas differ.
  ClientApi readOnly(AccessLevel::ReadOnly);
  // Only the schemas are collected for this client; no session is played with it.
  apitest::Published introspected;
  apitest::AddIntrospectedSchemas(readOnly.recorder, introspected);
  EXPECT_EQ(apitest::JudgeWithJsonschema(introspected), std::vector<std::string>());
}

// Feeds the judge known mistakes, so that the empty complaint lists expected elsewhere mean
// something.
TEST(PublishedSchemasCrossCheckTest, TheJudgesComplainAboutWhatIsWrong) {
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  // Serves only to generate schemas; no command is run on it.
  Api::ExternalApi api(AccessLevel::ReadOnly, "Judged", "", "stream", 1);
  apitest::Published published;
  published.AddSchema("no type", Obj("type", "nothing"));
  published.AddMessage("reply without ok", Obj{{"command", "X"}, {"data", Obj()}},
                       api.CreateCommandResponseJsonSchema({}));
  // The schema is made for command "X" and so accepts no other name; the otherwise complete error
  // of "Y" must fail on that alone.
  published.AddMessage("error of another command", Obj{{"ok", false}, {"command", "Y"}, {"error", "e"}},
                       api.CreateCommandErrorJsonSchema("X"));
  const std::vector<std::string> complaints = apitest::JudgeWithJsonschema(published);
  // Schemas come before messages, each in the order added. The one bad schema gives two lines
  // because it is also judged under draft 4. Apart from the labels, the wording is that of the
  // Python module, so a change there would show here.
  EXPECT_EQ(complaints, (std::vector<std::string>{
                            "no type: 'nothing' is not valid under any of the given schemas",
                            "draft 4 no type: 'nothing' is not valid under any of the given schemas",
                            "reply without ok: 'ok' is a required property",
                            "error of another command: 'X' was expected",
                        }));
}

// Plays a session of its own and hands it to a second, independent reader of JSON.
TEST(PublishedSchemasCrossCheckTest, JqReadsEveryMessage) {
  ZQ_REQUIRE_TOOL("jq");
  ClientApi client(AccessLevel::Extended);
  const apitest::Published published = PlaySession(client);
  const zqtest::CommandResult result = apitest::JudgeWithJq(published);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The whole output must be a single "true" line, so a clean exit with other output still fails.
  EXPECT_EQ(result.output, "true\n");
}

}  // namespace

}  // namespace published_schemas_cross_check_test
