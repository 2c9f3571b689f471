/*
 * Runs the introspection commands as a client would and compares the answers with exact JSON text
 * or with what the API object itself returns. Two tests register the introspection set on a bare
 * ExternalApi, to see it without other commands; the rest use ClientApi, which adds streams, an
 * upload state, "Echo" and the streaming commands. Since much is compared as text, the order of
 * keys counts as well. A client's access level limits the lists and descriptions, but not the
 * schemas.
 */
#include <zqf/api/commands/IntrospectionApiV1.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "api/commands/CommandSetFixture.h"
#include "support/ZqErrorText.h"

#include <algorithm>
#include <string>
#include <vector>

namespace introspection_api_v1_test {

namespace {

using Api::AccessLevel;
using apitest::ClientApi;
using apitest::JsonText;
using Obj = ZqKeyValueList;
using Arr = ZqValueList;

// The request shape shared by the commands that answer about a single command or stream.
Obj Asking(const char* command, const std::string& name) {
  return Obj{{"command", command}, {"commandIdentifier", name}};
}

std::vector<std::string> Texts(const ZqValueList& list) {
  std::vector<std::string> texts;
  for (const ZqValue& value : list) texts.push_back(value.GetString());
  return texts;
}

// A read-only client sees eight of the set's ten commands, sorted by name. The two that group by
// category need extended access.
TEST(IntrospectionApiV1Test, ListsTheCommandsOfTheClientsLevel) {
  Api::ExternalApi readOnly(AccessLevel::ReadOnly, "Only introspection", "", "stream", 1);
  Api::IntrospectionApiV1::RegisterCommands(Api::CommandCategory("Documentation"), readOnly);
  apitest::ApiMessageRecorder recorder(readOnly);
  EXPECT_EQ(recorder.RunText(Obj{{"command", "ListCommands"}, {"id", 1}}),
            R"({"ok":true,"command":"ListCommands","id":1,"data":{"commandIdentifiers":["GetCommandDescription",)"
            R"("GetCommandJsonSchema","GetCommonCommandJsonSchema","GetCommonStreamJsonSchema","GetDescription",)"
            R"("GetName","GetStreamJsonSchema","ListCommands"]}})");
  // A command missing from the list is still recognised when called: the refusal speaks of the
  // access level, not of an unknown command.
  EXPECT_EQ(recorder.Run(Obj("command", "ListCommandsByCategory")).Get("error").GetString(),
            "Too low access level to run the command: ListCommandsByCategory");
  EXPECT_EQ(recorder.Run(Obj("command", "ListStreamsByCategory")).Get("error").GetString(),
            "Too low access level to run the command: ListStreamsByCategory");

  Api::ExternalApi extended(AccessLevel::Extended, "Only introspection", "", "stream", 1);
  Api::IntrospectionApiV1::RegisterCommands(Api::CommandCategory("Documentation"), extended);
  apitest::ApiMessageRecorder all(extended);
  // The eight names above plus ListCommandsByCategory and ListStreamsByCategory.
  EXPECT_EQ(all.Run(Obj("command", "ListCommands"))
                .Get("data")
                .GetKeyValueList()
                .Get("commandIdentifiers")
                .GetValueList()
                .Size(),
            10u);
  // With no stream registered the answer holds an empty list; the key is not left out.
  EXPECT_EQ(JsonText(all.Run(Obj("command", "ListStreamsByCategory")).Get("data").GetKeyValueList()),
            R"({"categories":[]})");
  // The id comes back with its type: the string "n" here, the number 1 in the first request.
  EXPECT_EQ(all.RunText(Obj{{"command", "GetName"}, {"id", "n"}}),
            R"({"ok":true,"command":"GetName","id":"n","data":{"text":"Only introspection"}})");
}

// Uses an extended client, because both grouping commands refuse a read-only one.
TEST(IntrospectionApiV1Test, GroupsByCategoryName) {
  ClientApi client(AccessLevel::Extended);
  // Registered in reverse alphabetical order, so that the sorted "Apply","Zoom" below cannot come
  // from the order of registration.
  for (const char* name : {"Zoom", "Apply"}) {
    client.api.RegisterCommand(name, [](Obj) { return Obj(); },
                               {"configures", Api::CommandCategory("Configuration"), {}, {}}, AccessLevel::ReadOnly,
                               {});
  }
  // A category name without a built-in description, to show that such a category is still listed,
  // with a fallback text.
  client.api.RegisterCommand("Mystery", [](Obj) { return Obj(); },
                             {"unlisted", Api::CommandCategory("Unlisted"), {}, {}}, AccessLevel::ReadOnly, {});
  const ZqValueList categories = client.Data(Obj("command", "ListCommandsByCategory")).Get("categories").GetValueList();
  std::vector<std::string> order;
  for (const ZqValue& category : categories)
    order.push_back(category.GetKeyValueList().Get("categoryName").GetString());
  // Categories are sorted by name too: "Other" came first through "Echo", yet stands third. The
  // indices 0, 2 and 4 used below rely on this order.
  EXPECT_EQ(order, (std::vector<std::string>{"Configuration", "Documentation", "Other", "Streaming", "Unlisted"}));
  EXPECT_EQ(JsonText(categories[0].GetKeyValueList()),
            R"({"categoryName":"Configuration","categoryDescription":"Commands for configuring the system",)"
            R"("commands":["Apply","Zoom"]})");
  // "Echo" stands alone, although the streams "Status" and "Secret" and the upload state are also
  // in "Other": this list holds commands only.
  EXPECT_EQ(JsonText(categories[2].GetKeyValueList()),
            R"({"categoryName":"Other","categoryDescription":"Miscellaneous functions that don't fall into other )"
            R"(categories","commands":["Echo"]})");
  EXPECT_EQ(categories[4].GetKeyValueList().Get("categoryDescription").GetString(), "No description available");

  // Categories without a stream, such as "Configuration", are left out, and so is the upload
  // state. "Secret" appears because this client has extended access, and it precedes "Status"
  // although it was registered after it.
  EXPECT_EQ(JsonText(client.Data(Obj("command", "ListStreamsByCategory"))),
            R"({"categories":[{"categoryName":"Other","categoryDescription":"Miscellaneous functions that don't )"
            R"(fall into other categories","streams":["Secret","Status"]},{"categoryName":"Sensor",)"
            R"("categoryDescription":"Request data from system sensors such as accelerometers and GNSS positioning )"
            R"(devices","streams":["Levels"]}]})");
}

// The description command takes names of commands and streams alike, but only those the client's
// level reaches.
TEST(IntrospectionApiV1Test, DescribesCommandsAndStreamsUpToTheClientsLevel) {
  ClientApi client(AccessLevel::ReadOnly);
  EXPECT_EQ(JsonText(client.Data(Asking("GetCommandDescription", "Echo"))),
            R"({"text":"Echoes the text","commandCategory":"Other","accessLevel":"Read-Only access",)"
            R"("commandIdentifier":"Echo"})");
  // A stream's name is also returned under "commandIdentifier", in the same form as a command's.
  EXPECT_EQ(JsonText(client.Data(Asking("GetCommandDescription", "Levels"))),
            R"({"text":"Levels of the tests","commandCategory":"Sensor","accessLevel":"Read-Only access",)"
            R"("commandIdentifier":"Levels"})");
  // Above the client's level a name is as unknown as one never registered.
  for (const char* hidden : {"GetActiveStream", "Secret", "Nothing"}) {
    // One command above the level, one stream above it and one name that does not exist, all with
    // the same wording, so the answer does not reveal which of them are registered.
    EXPECT_EQ(client.Error(Asking("GetCommandDescription", hidden)),
              std::string("Error running command GetCommandDescription: Unknown command: ") + hidden);
  }
  // The upload state is neither a command nor a stream, and its error differs from the one above:
  // it speaks of an unknown stream.
  EXPECT_EQ(client.Error(Asking("GetCommandDescription", "upload")),
            "Error running command GetCommandDescription: Unknown stream: upload");
  // The missing argument is found when the request is validated, before the command runs, so the
  // text lacks the "Error running command" prefix.
  EXPECT_EQ(client.Error(Obj("command", "GetCommandDescription")),
            "Json schema validation failed\nMissing argument(s): 'commandIdentifier'.\n");

  ClientApi extended(AccessLevel::Extended);
  // The positive counterpart: a command that needs extended access is described once the client
  // has it.
  EXPECT_EQ(extended.Data(Asking("GetCommandDescription", "InitBinary")).Get("accessLevel").GetString(),
            "Extended access");
}

TEST(IntrospectionApiV1Test, GivesTheSchemasOfEveryCommandAndStream) {
  ClientApi client(AccessLevel::ReadOnly);
  // A command above the client's level still has its schemas shown.
  const Obj command = client.Data(Asking("GetCommandJsonSchema", "GetActiveStream"));
  EXPECT_EQ(command.Get("commandIdentifier").GetString(), "GetActiveStream");
  // Compared with the registry's own documentation, so the test holds when the streaming command's
  // schema changes.
  EXPECT_EQ(command.Get("requestSchema"), ZqValue(client.api.GetCommandDocumentation("GetActiveStream").requestSchema));
  EXPECT_EQ(command.Get("errorSchema"), ZqValue(client.api.CreateCommandErrorJsonSchema("GetActiveStream")));
  // The command's own schema is only the "data" part; the API wraps it in the properties that
  // answers share, and "kill" and "id" stay optional.
  EXPECT_EQ(JsonText(client.Data(Asking("GetCommandJsonSchema", "GetName")).Get("responseSchema").GetKeyValueList()),
            R"({"properties":{"command":{"type":"string"},"id":{"type":["string","number"]},"ok":{"type":"boolean"},)"
            R"("data":{"properties":{"text":{"type":"string"}},"required":["text"],"type":"object"},)"
            R"("kill":{"type":"string"}},"required":["command","ok","data"]})");
  // Unlike the description command, this one refuses a stream, even though its message mentions
  // both kinds.
  EXPECT_EQ(client.Error(Asking("GetCommandJsonSchema", "Levels")),
            "Error running command GetCommandJsonSchema: Unknown command or stream: Levels");

  // Left without its closing brace, so that init can append a "parameters" property before closing
  // the object. NAME marks the place of the stream's name.
  const std::string initProperties =
      R"({"command":{"const":"InitStream","type":"string"},"id":{"description":"Optional identifier that will be )"
      R"(included in the command response.","type":["string","number"]},"stream":{"const":"NAME","type":"string"},)"
      R"("streamId":{"description":"Unique identifier for the new stream subscription","type":["string","number"]})";
  auto init = [&](const std::string& name, const std::string& parameters) {
    std::string properties = initProperties;
    // Replaces the four characters of NAME, which occurs once in the text.
    properties.replace(properties.find("NAME"), 4, name);
    return R"({"properties":)" + properties + parameters +
           R"(},"required":["command","stream","streamId"],)"
           R"("type":"object"})";
  };
  const Obj status = client.Data(Asking("GetStreamJsonSchema", "Status"));
  // "Status" takes no parameters, so its init schema has no "parameters" property at all.
  EXPECT_EQ(JsonText(status.Get("initSchema").GetKeyValueList()), init("Status", ""));
  EXPECT_EQ(status.Get("responseSchema"), ZqValue(client.api.GetStreamDocumentation("Status").responseSchema));
  EXPECT_EQ(status.Get("errorSchema"), ZqValue(client.api.CreateStreamErrorJsonSchema("")));
  // "Levels" gets its parameter schema inserted unchanged. The outer "required" list stays the
  // same, even though the inner schema requires "band".
  EXPECT_EQ(JsonText(client.Data(Asking("GetStreamJsonSchema", "Levels")).Get("initSchema").GetKeyValueList()),
            init("Levels", R"(,"parameters":)" + JsonText(apitest::LevelParameters())));
  // The reverse of the "Levels" case above: a command is not accepted where a stream is asked for.
  EXPECT_EQ(client.Error(Asking("GetStreamJsonSchema", "Echo")),
            "Error running command GetStreamJsonSchema: Unknown stream: Echo");
}

// The common schemas describe what holds for messages of whatever command or stream, so they fix
// no name.
TEST(IntrospectionApiV1Test, GivesTheCommonSchemasOfAllMessages) {
  ClientApi client(AccessLevel::ReadOnly);
  const Obj command = client.Data(Obj("command", "GetCommonCommandJsonSchema"));
  const Obj request = command.Get("requestSchema").GetKeyValueList();
  // Just a string, without the "const" that ties an init schema to one command; "command" is also
  // the only required property.
  EXPECT_EQ(JsonText(request.Get("properties").GetKeyValueList().Get("command").GetKeyValueList()),
            R"({"type":"string"})");
  EXPECT_EQ(JsonText(request.Get("required").GetValueList()), R"(["command"])");
  EXPECT_EQ(command.Get("responseSchema"), ZqValue(client.api.CreateCommandResponseJsonSchema({})));
  EXPECT_EQ(command.Get("errorSchema"), ZqValue(client.api.CreateCommandErrorJsonSchema("")));
  const Obj stream = client.Data(Obj("command", "GetCommonStreamJsonSchema"));
  // Comparing the whole text also proves that there is no third key, such as the "initSchema" of a
  // single stream, and that the response schema comes first.
  EXPECT_EQ(JsonText(stream), "{\"responseSchema\":" + JsonText(client.api.CreateStreamJsonSchema({})) +
                                  ",\"errorSchema\":" + JsonText(client.api.CreateStreamErrorJsonSchema("")) + "}");
}

// Reads the documentation straight from the registry, without running a command, so it checks what
// was registered and not what is answered.
TEST(IntrospectionApiV1Test, RegistersItsCommandsWithTheirSchemas) {
  Api::ExternalApi api(AccessLevel::Extended, "Schemas", "", "stream", 1);
  Api::IntrospectionApiV1::RegisterCommands(Api::CommandCategory("Documentation"), api);
  // Takes the command's own part out of the response schema: the schema under "properties", then
  // "data".
  auto data = [&](const std::string& name) {
    return JsonText(api.GetCommandDocumentation(name)
                        .responseSchema.Get("properties")
                        .GetKeyValueList()
                        .Get("data")
                        .GetKeyValueList());
  };
  EXPECT_EQ(data("ListCommands"), R"({"properties":{"commandIdentifiers":{"items":{"type":"string"},"type":"array"}},)"
                                  R"("required":["commandIdentifiers"],"type":"object"})");
  // In the schema "categoryDescription" precedes "categoryName", while the answers give the name
  // first; the two orders are independent of each other.
  EXPECT_EQ(data("ListStreamsByCategory"),
            R"({"properties":{"categories":{"items":{"properties":{"categoryDescription":{"type":"string"},)"
            R"("categoryName":{"type":"string"},"streams":{"items":{"type":"string"},"type":"array"}},)"
            R"("required":["categoryDescription","categoryName","streams"],"type":"object"},"type":"array"}},)"
            R"("required":["categories"],"type":"object"})");
  EXPECT_EQ(data("GetCommonStreamJsonSchema"),
            R"({"properties":{"errorSchema":{"type":"object"},"responseSchema":{"type":"object"}},)"
            R"("required":["errorSchema","responseSchema"],"type":"object"})");
  // Here the schema objects carry descriptions, unlike those of the common stream schemas above.
  EXPECT_EQ(data("GetStreamJsonSchema"),
            R"({"properties":{"commandIdentifier":{"type":"string"},"errorSchema":{"description":"Error JSON schema",)"
            R"("type":"object"},"initSchema":{"description":"Initialization and update schema","type":"object"},)"
            R"("responseSchema":{"description":"Response JSON schema","type":"object"}},"required":)"
            R"(["commandIdentifier","errorSchema","initSchema","responseSchema"],"type":"object"})");
  EXPECT_EQ(api.GetCommandDocumentation("GetCommandJsonSchema").description, "Gets JSON schema for command.");
  EXPECT_EQ(api.GetCommandDocumentation("GetName").category.Name(), "Documentation");
  EXPECT_EQ(api.GetCommandAccessLevel("ListCommandsByCategory"), AccessLevel::Extended);
  // Registering the set a second time fails at GetName, since names have to be unique in the whole
  // API; giving another category makes no difference.
  EXPECT_EQ(ZqErrorText([&] { Api::IntrospectionApiV1::RegisterCommands(Api::CommandCategory("Other"), api); }),
            "Command with identifier GetName already exists");
}

// "Later" is registered after the introspection commands, which ClientApi adds in its constructor.
// Finding it shows that the list is made for each request and not stored at registration.
TEST(IntrospectionApiV1Test, AnswersFromTheRegistriesAsTheyAreWhenAsked) {
  ClientApi client(AccessLevel::ReadOnly);
  client.api.RegisterCommand("Later", [](Obj) { return Obj(); },
                             {"registered last", Api::CommandCategory("Other"), {}, {}}, AccessLevel::ReadOnly, {});
  const auto names = Texts(client.Data(Obj("command", "ListCommands")).Get("commandIdentifiers").GetValueList());
  EXPECT_NE(std::find(names.begin(), names.end(), "Later"), names.end());
  // InitBinary is registered as well, but needs extended access, so the list made on request still
  // keeps to the client's level.
  EXPECT_EQ(std::find(names.begin(), names.end(), "InitBinary"), names.end());
}

}  // namespace

}  // namespace introspection_api_v1_test
