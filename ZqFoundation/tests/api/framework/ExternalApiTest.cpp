// Command dispatch, registration, listings and documentation of one API instance.
#include <zqf/api/framework/ExternalApi.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "api/framework/ApiMessageRecorder.h"
#include "support/ZqErrorText.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace external_api_test {

namespace {

using Api::AccessLevel;
using apitest::ApiMessageRecorder;
using apitest::JsonText;
using Obj = ZqKeyValueList;
using Arr = ZqValueList;

Obj NameSchema() {
  return Obj{{"properties", Obj("name", Obj("type", "string"))}, {"required", Arr{"name"}}, {"type", "object"}};
}

Api::CommandDocumentation Documented(const char* description, Obj request = Obj(), Obj response = Obj()) {
  return {description, Api::CommandCategory("Other"), std::move(request), std::move(response)};
}

class NeverActive final : public Api::ExternalApiStreamSubscription {
 public:
  bool IsActive() const override { return false; }
};

// An API with a command of each handler form and level, a stream and an upload state.
struct Registered {
  explicit Registered(AccessLevel level) : api(level, "Test API", "For the tests", "stream", 4) {
    api.RegisterCommand("Echo",
                        [this](Obj request) {
                          ++handled;
                          if (request.Get("name").GetString() == "bad") throw std::runtime_error("no such name");
                          return Obj("name", request.Get("name"));
                        },
                        Documented("Echoes the name", NameSchema(), NameSchema()), AccessLevel::ReadOnly, {});
    api.RegisterCommand("Configure",
                        [this](Obj) {
                          ++handled;
                          return Obj();
                        },
                        Documented("Admin only", NameSchema()), AccessLevel::Admin, {});
    api.RegisterCommand(
        "Later",
        [this](Obj request, Api::ExternalApi::ReplyFunction reply, Api::ExternalApi::ErrorFunction error) {
          const std::string name = request.Get("name").GetString();
          later = std::thread([name, reply, error] {
            if (name == "twice") {
              error("first");
              error("second");
              return;
            }
            reply(Obj("name", name));
          });
        },
        Documented("Answers from another thread", NameSchema()), AccessLevel::ReadOnly, {});
    api.RegisterCommand("Acknowledge", [](Obj, Api::ExternalApi::ReplyFunction reply) { reply(Obj("done", true)); },
                        Documented("Answers through its reply function"), AccessLevel::ReadOnly, {});
    api.RegisterCommand(
        "Close", [](Obj) { return Obj(); }, Documented("Closes the connection"), AccessLevel::ReadOnly,
        Api::CommandOptions{{true, "Closing the connection"}, false, std::nullopt});
    api.RegisterCommand(
        "Upload", [](Obj) { return Obj(); }, Documented("Runs in order with binary frames"), AccessLevel::Extended,
        Api::CommandOptions{{false, ""}, true, std::nullopt});
    api.RegisterStream(
        "Levels", [](Obj, const auto&) { return std::make_shared<NeverActive>(); },
        Api::StreamDocumentation{"Levels", Api::CommandCategory("Sensor"), NameSchema(), Obj("type", "object")},
        AccessLevel::ReadOnly);
  }
  ~Registered() {
    if (later.joinable()) later.join();
  }
  Api::ExternalApi api;
  std::atomic<int> handled{0};
  std::thread later;
};

TEST(ExternalApiTest, AnswersEveryRequestWithTheExactText) {
  struct Case {
    AccessLevel level;
    Obj request;
    std::string answer;
  };
  const std::string missing = R"x("error":"Missing \"command\" key or wrong format (must be string)"})x";
  const std::vector<Case> cases = {
      {AccessLevel::ReadOnly, Obj{{"command", "Echo"}, {"id", 7}, {"name", "a"}},
       R"({"ok":true,"command":"Echo","id":7,"data":{"name":"a"}})"},
      {AccessLevel::ReadOnly, Obj{{"command", "Echo"}, {"id", "x"}, {"name", "bad"}},
       R"({"ok":false,"command":"Echo","id":"x","error":"Error running command Echo: no such name"})"},
      {AccessLevel::ReadOnly, Obj{{"command", "Echo"}, {"id", 7}},
       R"({"ok":false,"command":"Echo","id":7,"error":"Json schema validation failed\nMissing argument(s): 'name'.\n"})"},
      {AccessLevel::ReadOnly, Obj{{"command", "Echo"}, {"name", 3}},
       R"({"ok":false,"command":"Echo","error":"Json schema validation failed\nType error(s): name (expected string got number).\n"})"},
      {AccessLevel::ReadOnly, Obj("id", 3), R"({"ok":false,"id":3,)" + missing},
      {AccessLevel::ReadOnly, Obj{{"command", 5}, {"id", 3}}, R"({"ok":false,"id":3,)" + missing},
      {AccessLevel::ReadOnly, Obj("command", ""), R"({"ok":false,)" + missing},
      {AccessLevel::ReadOnly, Obj("command", "Nothing"),
       R"({"ok":false,"command":"Nothing","error":"Unknown command"})"},
      {AccessLevel::Extended, Obj("command", "Levels"), R"({"ok":false,"command":"Levels","error":"Unknown command"})"},
      {AccessLevel::ReadOnly, Obj{{"command", "Configure"}, {"name", "n"}},
       R"({"ok":false,"command":"Configure","error":"Too low access level to run the command: Configure"})"},
      {AccessLevel::Admin, Obj{{"command", "Configure"}, {"name", "n"}},
       R"({"ok":true,"command":"Configure","data":{}})"},
      {AccessLevel::ReadOnly, Obj{{"command", "Acknowledge"}, {"id", 1}},
       R"({"ok":true,"command":"Acknowledge","id":1,"data":{"done":true}})"},
      {AccessLevel::ReadOnly, Obj{{"command", "Later"}, {"name", "n"}},
       R"({"ok":true,"command":"Later","data":{"name":"n"}})"},
  };
  for (const Case& c : cases) {
    Registered registered(c.level);
    ApiMessageRecorder recorder(registered.api);
    EXPECT_EQ(recorder.RunText(c.request), c.answer) << JsonText(c.request);
  }
}

TEST(ExternalApiTest, BelowItsLevelACommandIsNeitherValidatedNorRun) {
  Registered registered(AccessLevel::ReadOnly);
  ApiMessageRecorder recorder(registered.api);
  // The request would fail validation too; the level is checked first.
  EXPECT_EQ(recorder.Run(Obj("command", "Configure")).Get("error").GetString(),
            "Too low access level to run the command: Configure");
  EXPECT_EQ(recorder.Run(Obj("command", "Echo")).Get("ok").GetBoolean(), false);
  EXPECT_EQ(registered.handled, 0);
}

TEST(ExternalApiTest, AnErrorFunctionCalledTwiceSendsTwoErrors) {
  Registered registered(AccessLevel::ReadOnly);
  ApiMessageRecorder recorder(registered.api);
  registered.api.RunCommand(Obj{{"command", "Later"}, {"id", 2}, {"name", "twice"}});
  ASSERT_TRUE(recorder.WaitForCount(2));
  EXPECT_EQ(recorder.Texts(),
            (std::vector<std::string>{
                R"({"ok":false,"command":"Later","id":2,"error":"Error running command Later: first"})",
                R"({"ok":false,"command":"Later","id":2,"error":"Error running command Later: second"})"}));
}

TEST(ExternalApiTest, AKillReplyAsksToCloseOnceAfterTheReply) {
  Registered registered(AccessLevel::ReadOnly);
  ApiMessageRecorder recorder(registered.api);
  EXPECT_EQ(recorder.RunText(Obj{{"command", "Close"}, {"id", 9}}),
            R"({"ok":true,"command":"Close","id":9,"data":{},"kill":"Closing the connection"})");
  EXPECT_EQ(recorder.Kills(), std::vector<std::size_t>{1});
  recorder.Run(Obj{{"command", "Echo"}, {"name", "a"}});
  EXPECT_EQ(recorder.Kills(), std::vector<std::size_t>{1});
}

TEST(ExternalApiTest, AReplyFunctionOutlivesItsApi) {
  ApiMessageRecorder* recorder = nullptr;
  Api::ExternalApi::ReplyFunction kept;
  auto api = std::make_unique<Api::ExternalApi>(AccessLevel::ReadOnly, "Short-lived", "", "stream", 1);
  api->RegisterCommand("Keep", [&kept](Obj, Api::ExternalApi::ReplyFunction reply) { kept = std::move(reply); },
                       Documented("Keeps"), AccessLevel::ReadOnly, {});
  auto owned = std::make_unique<ApiMessageRecorder>(*api);
  recorder = owned.get();
  api->RunCommand(Obj{{"command", "Keep"}, {"id", "k"}});
  api.reset();
  kept(Obj("late", true));
  ASSERT_TRUE(recorder->WaitForCount(1));
  EXPECT_EQ(recorder->Texts().at(0), R"({"ok":true,"command":"Keep","id":"k","data":{"late":true}})");
}

TEST(ExternalApiTest, RegistrationRefusesTakenNames) {
  Registered registered(AccessLevel::Extended);
  Api::ExternalApi& api = registered.api;
  EXPECT_EQ(ZqErrorText([&] { api.RegisterCommand("Echo", [](Obj) { return Obj(); }, Documented("again"), {}, {}); }),
            "Command with identifier Echo already exists");
  // A stream's name taken by a command: refused once the command is in.
  EXPECT_EQ(ZqErrorText([&] { api.RegisterCommand("Levels", [](Obj) { return Obj(); }, Documented("clash"), {}, {}); }),
            "Command already registered: Levels");
  EXPECT_EQ(api.GetCommandList(),
            (std::vector<std::string>{"Acknowledge", "Close", "Configure", "Echo", "Later", "Levels", "Upload"}));
  EXPECT_EQ(ZqErrorText([&] {
              api.RegisterStream(
                  "Levels", [](Obj, const auto&) { return std::make_shared<NeverActive>(); },
                  Api::StreamDocumentation{"again", Api::CommandCategory("Sensor"), {}, {}}, AccessLevel::ReadOnly);
            }),
            "Stream already registered: Levels");
  EXPECT_EQ(ZqErrorText([&] { api.GetCommandAccessLevel("Missing"); }), "Unknown command: Missing");
  EXPECT_EQ(api.GetCommandAccessLevel("Configure"), AccessLevel::Admin);
  EXPECT_EQ(api.GetCommandAccessLevel("Levels"), AccessLevel::ReadOnly);
}

TEST(ExternalApiTest, ListsNamesInByteOrderUpToALevel) {
  Api::ExternalApi api(AccessLevel::ReadOnly, "Lists", "", "stream", 1);
  for (const auto& [name, level] : std::vector<std::pair<std::string, AccessLevel>>{{"b", AccessLevel::ReadOnly},
                                                                                    {"\xc3\xa4", AccessLevel::ReadOnly},
                                                                                    {"B", AccessLevel::Admin},
                                                                                    {"a", AccessLevel::Extended},
                                                                                    {"aa", AccessLevel::ReadOnly}}) {
    api.RegisterCommand(name, [](Obj) { return Obj(); }, Documented("listed"), level, {});
  }
  api.RegisterBinaryState(
      "upload", [](Obj) { return nullptr; }, Api::StreamDocumentation{"u", Api::CommandCategory("Other"), {}, {}},
      AccessLevel::ReadOnly);
  EXPECT_EQ(api.GetCommandList(), (std::vector<std::string>{"B", "a", "aa", "b", "\xc3\xa4"}));
  EXPECT_EQ(api.GetCommandListFilteredByAccessLevel(AccessLevel::ReadOnly),
            (std::vector<std::string>{"aa", "b", "\xc3\xa4"}));
  EXPECT_EQ(api.GetCommandListFilteredByAccessLevel(AccessLevel::Admin),
            (std::vector<std::string>{"B", "aa", "b", "\xc3\xa4"}));
  EXPECT_EQ(api.GetCommandListFilteredByAccessLevel(AccessLevel::Extended), api.GetCommandList());
  EXPECT_TRUE(api.GetStreamList().empty());
  EXPECT_EQ(api.GetName(), "Lists");
  EXPECT_EQ(api.GetAccessLevel(), AccessLevel::ReadOnly);
}

TEST(ExternalApiTest, NamesTheCommandsThatSyncWithBinaryFrames) {
  Registered registered(AccessLevel::Extended);
  EXPECT_TRUE(registered.api.SyncsWithBinary(Obj("command", "Upload")));
  EXPECT_FALSE(registered.api.SyncsWithBinary(Obj("command", "Echo")));
  EXPECT_FALSE(registered.api.SyncsWithBinary(Obj("command", "Nothing")));
  EXPECT_FALSE(registered.api.SyncsWithBinary(Obj("id", 1)));
}

TEST(ExternalApiTest, AnErrorReportIsBuiltButNotSent) {
  Registered registered(AccessLevel::Extended);
  ApiMessageRecorder recorder(registered.api);
  EXPECT_EQ(JsonText(registered.api.ErrorReport("Unable to parse json message", Obj{{"command", "Echo"}, {"id", 4}})),
            R"({"ok":false,"id":4,"error":"Unable to parse json message"})");
  EXPECT_EQ(recorder.Count(), 0u);
}

TEST(ExternalApiTest, AWriterWithoutReceiversDropsTheMessage) {
  Api::ExternalApiStreamWriter<ZqKeyValueList> writer;
  EXPECT_FALSE(writer.Send(Obj("ok", true)).WasSent());
  ZqScopedConnection first = writer.ConnectToStream([](const Obj&) { return Api::SendStatus([] { return false; }); });
  ZqScopedConnection last = writer.ConnectToStream([](const Obj&) { return Api::SendStatus([] { return true; }); });
  const Api::SendStatus status = writer.Send(Obj("ok", true));
  EXPECT_TRUE(status.WasSent());
  EXPECT_TRUE(status.IsWritten());
}

TEST(ExternalApiTest, StoresCompleteMessageSchemasAsDocumentation) {
  Api::ExternalApi api(AccessLevel::Extended, "Docs", "", "topic", 1);
  api.RegisterCommand("X", [](Obj) { return Obj(); }, Documented("The X"), AccessLevel::ReadOnly, {});
  const Api::CommandDocumentation command = api.GetCommandDocumentation("X");
  EXPECT_EQ(command.description, "The X");
  EXPECT_EQ(command.category.Name(), "Other");
  EXPECT_EQ(JsonText(command.requestSchema),
            R"({"properties":{"command":{"const":"X","type":"string"},"id":{"description":"Optional identifier )"
            R"(that will be included in the command response.","type":["string","number"]}},"required":["command"],)"
            R"("type":"object"})");
  EXPECT_EQ(JsonText(command.responseSchema), JsonText(api.CreateCommandResponseJsonSchema({})));

  api.RegisterStream(
      "Levels", [](Obj, const auto&) { return std::make_shared<NeverActive>(); },
      Api::StreamDocumentation{"Sound levels", Api::CommandCategory("Sensor"), NameSchema(), Obj("type", "object")},
      AccessLevel::ReadOnly);
  const Api::StreamDocumentation stream = api.GetStreamDocumentation("Levels");
  EXPECT_EQ(stream.requestSchema, NameSchema());
  EXPECT_EQ(stream.responseSchema.Get("required").GetValueList()[0].GetString(), "topic");
  EXPECT_EQ(JsonText(stream.responseSchema), JsonText(api.CreateStreamJsonSchema(Obj("type", "object"))));

  api.RegisterBinaryState(
      "Upload", [](Obj) { return nullptr; }, Api::StreamDocumentation{"u", Api::CommandCategory("Other"), {}, {}},
      AccessLevel::ReadOnly);
  EXPECT_EQ(ZqErrorText([&] { api.GetCommandDocumentation("Levels"); }), "Unknown command or stream: Levels");
  EXPECT_EQ(ZqErrorText([&] { api.GetCommandDocumentation("Upload"); }), "Unknown command or stream: Upload");
  EXPECT_EQ(ZqErrorText([&] { api.GetStreamDocumentation("Upload"); }), "Unknown stream: Upload");
  EXPECT_EQ(ZqErrorText([&] { api.GetStreamDocumentation("X"); }), "Unknown stream: X");
}

// A command with a validation schema of its own publishes its documented request schema and
// checks requests against the other: a value the documented schema's "enum" leaves out reaches the
// handler, which refuses it with its own text.
TEST(ExternalApiTest, ACommandsValidationSchemaChecksTheRequestsInPlaceOfTheDocumentedOne) {
  Api::ExternalApi api(AccessLevel::Extended, "Modes", "", "topic", 1);
  const Obj documented{{"properties", Obj("mode", Obj{{"enum", Arr{"on", "off"}}, {"type", "string"}})},
                       {"required", Arr{"mode"}},
                       {"type", "object"}};
  const Obj checked{{"properties", Obj("mode", Obj("type", "string"))}, {"required", Arr{"mode"}}, {"type", "object"}};
  Api::CommandOptions options;
  options.validationSchema = checked;
  api.RegisterCommand(
      "Switch",
      [](Obj request) {
        const std::string mode = request.Get("mode").GetString();
        if (mode != "on" && mode != "off") throw std::runtime_error("Unknown mode '" + mode + "'");
        return Obj("mode", mode);
      },
      Documented("Switches", documented), AccessLevel::ReadOnly, options);
  EXPECT_EQ(
      JsonText(api.GetCommandDocumentation("Switch").requestSchema.Get("properties").GetKeyValueList().Get("mode")),
      R"({"enum":["on","off"],"type":"string"})");
  ApiMessageRecorder recorder(api);
  EXPECT_EQ(recorder.RunText(Obj{{"command", "Switch"}, {"mode", "on"}}),
            R"({"ok":true,"command":"Switch","data":{"mode":"on"}})");
  EXPECT_EQ(recorder.RunText(Obj{{"command", "Switch"}, {"mode", "ON"}}),
            R"({"ok":false,"command":"Switch","error":"Error running command Switch: Unknown mode 'ON'"})");
  EXPECT_EQ(
      recorder.RunText(Obj{{"command", "Switch"}, {"mode", 1}}),
      R"({"ok":false,"command":"Switch","error":"Json schema validation failed\nType error(s): mode (expected string got number).\n"})");
}

TEST(ExternalApiTest, DocumentationRefusesASecondRecordOfOneName) {
  Api::ExternalApiDocumentation documentation("Name", "Description");
  documentation.RegisterCommand("X", Documented("first"));
  EXPECT_EQ(ZqErrorText([&] { documentation.RegisterCommand("X", Documented("second")); }),
            "Command already registered: X");
  EXPECT_EQ(documentation.GetCommandDocumentation("X").description, "first");
  documentation.RegisterStream("X", Api::StreamDocumentation{"stream", Api::CommandCategory("Other"), {}, {}});
  EXPECT_EQ(
      ZqErrorText([&] {
        documentation.RegisterStream("X", Api::StreamDocumentation{"again", Api::CommandCategory("Other"), {}, {}});
      }),
      "Stream already registered: X");
  EXPECT_EQ(documentation.GetName(), "Name");
  EXPECT_EQ(documentation.GetDescription(), "Description");
}

TEST(ExternalApiTest, CategoriesCarryTheDescriptionsOfTheirTable) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"Documentation", "List and access API documentation"},
      {"Configuration", "Commands for configuring the system"},
      {"Detection", "Commands to setup and control the drone-detection features"},
      {"Recording", "Commands to start, stop and monitor audio/video recording"},
      {"Streaming", "Live streaming of video and beamformed audio"},
      {"Storage", "Information about internal and external storage devices"},
      {"Sensor", "Request data from system sensors such as accelerometers and GNSS positioning devices"},
      {"Avatar", "Get avatars for systems and arrays"},
      {"Map", "Add, edit and remove maps stored in the system"},
      {"AudioMonitoring", "Setup static beams for observing audio features"},
      {"CursorOnTarget", "Control output streams to CoT clients"},
      {"Tcut", "Control output streams to TCUT clients"},
      {"Other", "Miscellaneous functions that don't fall into other categories"},
      {"recording", "No description available"},
      {"", "No description available"},
      {"Encryption", "No description available"},
  };
  for (const auto& [name, description] : table) {
    const Api::CommandCategory category(name);
    EXPECT_EQ(category.Name(), name);
    EXPECT_EQ(category.Description(), description) << name;
  }
  EXPECT_TRUE(Api::CommandCategory("Map") < Api::CommandCategory("Mapping"));
  EXPECT_TRUE(Api::CommandCategory("Configuration") < Api::CommandCategory("Other"));
}

TEST(ExternalApiTest, AccessLevelsHaveTheirTexts) {
  EXPECT_EQ(Api::AccessLevelText(AccessLevel::ReadOnly), "Read-Only access");
  EXPECT_EQ(Api::AccessLevelText(AccessLevel::Admin), "Admin access");
  EXPECT_EQ(Api::AccessLevelText(AccessLevel::Extended), "Extended access");
  EXPECT_EQ(Api::AccessLevelText(AccessLevel{0}), "Not authorized");
  EXPECT_EQ(Api::AccessLevelText(AccessLevel{50}), "Not authorized");
  EXPECT_LT(AccessLevel::ReadOnly, AccessLevel::Admin);
}

TEST(ExternalApiTest, CommandsRunOnManyThreadsAtOnce) {
  Registered registered(AccessLevel::Extended);
  ApiMessageRecorder recorder(registered.api);
  constexpr int kThreads = 8;
  constexpr int kRequests = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        registered.api.RunCommand(Obj{{"command", "Echo"}, {"id", t * kRequests + i}, {"name", std::to_string(t)}});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(recorder.Count(), static_cast<std::size_t>(kThreads * kRequests));
  std::vector<bool> seen(kThreads * kRequests, false);
  for (const Obj& message : recorder.Messages()) {
    ASSERT_TRUE(message.Get("ok").GetBoolean()) << JsonText(message);
    const auto id = message.Get("id").GetInt();
    EXPECT_EQ(message.Get("data").GetKeyValueList().Get("name").GetString(), std::to_string(id / kRequests));
    seen.at(id) = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kThreads * kRequests);
}

}  // namespace

}  // namespace external_api_test
