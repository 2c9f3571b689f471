/*
 * Runs the time synchronization commands and their settings stream against a FakeTimeController
 * and checks how the API's short strategy names map to the controller's own strings. Requests go
 * through a UnitApi, while the serializer, the status conversion and the schema configuration are
 * also called directly, to reach inputs that a request could not carry past validation. A test
 * keeps hold of the controller it passes in, so it can change the state behind the API and look at
 * what a command really applied. That state carries over from one request to the next.
 */
#include <zqf/api/commands/TimeSyncApi.h>
#include <zqf/api/commands/TimeSyncCommandConfig.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "api/commands/UnitControlFakes.h"

#include <regex>
#include <string>
#include <vector>

namespace time_sync_api_test {

namespace {

using Api::AccessLevel;
using apitest::FakeTimeController;
using apitest::JsonText;
using apitest::UnitApi;
using Obj = ZqKeyValueList;
namespace Keys = ZqTimeControllerKeys;

using apitest::Command;
using apitest::kUnitCategory;

// A null server leaves the ntpServer key out entirely, so a test can tell an absent server from a
// badly formed one.
Obj SetSync(const char* strategy, const char* server = nullptr) {
  Obj request{{"command", "SetTimeSyncSettings"}, {"strategy", strategy}};
  if (server != nullptr) request.Add({"ntpServer", server});
  return request;
}

// UnitApi runs this callback before it registers the stream commands. That order matters, because
// the InitStream schema covers only the streams known when it is built. The controller may be
// null.
UnitApi TimeApi(AccessLevel level, std::shared_ptr<ZqTimeController> controller) {
  return UnitApi(level, [controller](Api::ExternalApi& api) {
    Api::TimeSyncApi::RegisterCommands(kUnitCategory, api, controller);
  });
}

TEST(TimeSyncApiTest, WithoutAControllerOnlyTheCurrentTimeAnswers) {
  UnitApi client = TimeApi(AccessLevel::Extended, nullptr);
  // Both commands are registered even without a controller and fail only when run, so a client
  // gets a reason and not an unknown command.
  for (const char* name : {"GetTimeSyncSettings", "GetTimeSyncStatus"}) {
    EXPECT_EQ(client.recorder.Run(Command(name)).Get("error").GetString(),
              std::string("Error running command ") + name + ": Time synchronization not available on current system");
  }
  // The settings schema offers no strategy, so every change is refused by validation.
  EXPECT_FALSE(client.recorder.Run(SetSync("manual")).Get("ok").GetBoolean());
  const Obj time = client.recorder.Run(Command("GetCurrentTime"));
  // The clock is real, so only the form of the time can be checked: a ZqTimestamp prefix, nine
  // fractional digits and a closing Z.
  EXPECT_TRUE(std::regex_match(JsonText(time),
                               std::regex(R"(\{"ok":true,"command":"GetCurrentTime","data":\{"time":"ZqTimestamp:)"
                                          R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z"\}\})")))
      << JsonText(time);
  // The stream opens and stays silent; inactive, it is not listed.
  EXPECT_TRUE(client.recorder.Run(Obj{{"command", "InitStream"}, {"stream", "OnTimeSyncSettings"}, {"streamId", "t"}})
                  .Get("ok")
                  .GetBoolean());
  EXPECT_EQ(JsonText(client.recorder.Run(Command("ListStreams")).Get("data").GetKeyValueList().Get("activeStreams")),
            "[]");
  // Comparing with an empty vector, rather than testing for emptiness, makes a failure print the
  // complaints themselves.
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

// Each accepted change is checked in the answer and in the controller, since an answer that merely
// echoed the request would not prove that the strategy was translated.
TEST(TimeSyncApiTest, StrategiesMapBetweenTheApiAndTheController) {
  auto controller = std::make_shared<FakeTimeController>();
  UnitApi client = TimeApi(AccessLevel::Admin, controller);
  // Manual is what the fake starts with. The answer has no ntpServer key, as that belongs to the
  // ntp strategy alone.
  EXPECT_EQ(client.Run(Command("GetTimeSyncSettings")),
            R"({"ok":true,"command":"GetTimeSyncSettings","data":{"strategy":"manual"}})");
  EXPECT_EQ(client.Run(SetSync("ntp", "pool.ntp.org")),
            R"({"ok":true,"command":"SetTimeSyncSettings","data":{"strategy":"ntp","ntpServer":"pool.ntp.org"}})");
  EXPECT_EQ(controller->GetSynchronizationSettings(),
            (ZqTimeController::Settings{{Keys::strategy, Keys::ntpTimeSync}, {Keys::ntpServer, "pool.ntp.org"}}));
  EXPECT_EQ(client.Run(Command("GetTimeSyncSettings")),
            R"({"ok":true,"command":"GetTimeSyncSettings","data":{"strategy":"ntp","ntpServer":"pool.ntp.org"}})");
  // A server with another strategy passes the schema and is neither applied nor echoed.
  EXPECT_EQ(client.Run(SetSync("gps", "pool.ntp.org")),
            R"({"ok":true,"command":"SetTimeSyncSettings","data":{"strategy":"gps"}})");
  // The new settings replace the old ones as a whole: the server stored by the ntp step is gone
  // too, not just the one sent along with gps.
  EXPECT_EQ(controller->GetSynchronizationSettings(),
            (ZqTimeController::Settings{{Keys::strategy, Keys::gpsTimeSync}}));
  EXPECT_EQ(client.Run(SetSync("manual", "pool.ntp.org")),
            R"({"ok":true,"command":"SetTimeSyncSettings","data":{"strategy":"manual"}})");
  // The next three requests must fail without reaching the controller. The first lacks a server
  // and fails in the handler; "NTP" is not in the enum, which is case-sensitive; "bad server!" has
  // a space and an exclamation mark, which the fake's pattern [a-z0-9.-]+ does not allow.
  const int calls = controller->setCalls;
  EXPECT_EQ(client.recorder.Run(SetSync("ntp")).Get("error").GetString(),
            "Error running command SetTimeSyncSettings: NTP server must be set when using NTP time synchronization "
            "strategy");
  EXPECT_FALSE(client.recorder.Run(SetSync("NTP", "pool.ntp.org")).Get("ok").GetBoolean());
  EXPECT_FALSE(client.recorder.Run(SetSync("ntp", "bad server!")).Get("ok").GetBoolean());
  EXPECT_EQ(controller->setCalls, calls);
  UnitApi readOnly = TimeApi(AccessLevel::ReadOnly, controller);
  EXPECT_EQ(readOnly.recorder.Run(SetSync("manual")).Get("error").GetString(),
            "Too low access level to run the command: SetTimeSyncSettings");
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

TEST(TimeSyncApiTest, ConversionFailuresKeepTheirTexts) {
  struct Case {
    ZqTimeController::Settings settings;
    const char* error;
  };
  // One row has a strategy without an API name, one has no strategy, and one has NTP without its
  // server. The text with two spaces is libc++'s own message for a failed map::at, so those two
  // rows depend on the standard library in use.
  const Case toApi[] = {
      {{{Keys::strategy, "Sundial time synchronization"}}, "Unknown mapping"},
      {{}, "map::at:  key not found"},
      {{{Keys::strategy, Keys::ntpTimeSync}}, "map::at:  key not found"},
  };
  for (const Case& c : toApi) {
    try {
      TimeSyncSerializer::MapToApiTimeSyncSettings(c.settings);
      // Without this line a conversion that does not throw would pass unnoticed, because the check
      // sits in the catch block. The failure is not fatal, so the remaining rows still run.
      ADD_FAILURE() << c.error;
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
  // The opposite direction, called without the request schema in front of it. The serializer
  // itself therefore has to refuse a wrongly cased name, ntp without a server, and an absent
  // strategy.
  for (const auto& [request, error] : std::vector<std::pair<Obj, std::string>>{
           {Obj("strategy", "NTP"), "Unknown mapping"},
           {Obj("strategy", "ntp"), "NTP server must be set when using NTP time synchronization strategy"},
           {Obj(), "ZqKeyValueList::Get() Invalid key: strategy"}}) {
    try {
      TimeSyncSerializer::MapToInternalTimeSyncSettings(request);
      ADD_FAILURE() << error;
    } catch (const std::exception& failure) {
      EXPECT_EQ(failure.what(), error);
    }
  }
  EXPECT_EQ(TimeSyncGetStatusCommand::ConvertStatusToString(ZqTimeController::Status::Bad), "bad");
  // The cast makes a status that has no text in the API. It has to throw instead of yielding a
  // made-up name.
  EXPECT_THROW(TimeSyncGetStatusCommand::ConvertStatusToString(static_cast<ZqTimeController::Status>(3)),
               std::runtime_error);
  // A controller offering a strategy the API does not name registers nothing.
  Api::ExternalApi api(AccessLevel::Extended, "Unit", "", "stream", 8);
  auto odd = std::make_shared<FakeTimeController>(std::vector<std::string>{"Sundial time synchronization"});
  EXPECT_THROW(Api::TimeSyncApi::RegisterCommands(kUnitCategory, api, odd), std::runtime_error);
  // An empty list shows that the failure leaves no part of the set behind.
  EXPECT_TRUE(api.GetCommandList().empty());
}

TEST(TimeSyncApiTest, SettingsSchemaComesFromTheControllersParameters) {
  struct Case {
    std::vector<std::string> strategies;
    std::string pattern;
    const char* schema;
  };
  // The enum is alphabetical whatever order the controller offers. The pattern comes from the
  // sub-parameter of the NTP strategy: the second row has an empty one, so no pattern key is
  // written, and in the third NTP is not offered, so the given pattern never reaches the schema.
  const Case cases[] = {
      {{Keys::manualTimeSync, Keys::ntpTimeSync, Keys::gpsTimeSync},
       "[a-z.]+",
       R"({"properties":{"strategy":{"type":"string","enum":["gps","manual","ntp"]},)"
       R"("ntpServer":{"type":"string","pattern":"[a-z.]+"}},"required":["strategy"]})"},
      {{Keys::ntpTimeSync, Keys::gpsTimeSync},
       "",
       R"({"properties":{"strategy":{"type":"string","enum":["gps","ntp"]},"ntpServer":{"type":"string"}},)"
       R"("required":["strategy"]})"},
      {{Keys::manualTimeSync},
       "[a-z.]+",
       R"({"properties":{"strategy":{"type":"string","enum":["manual"]},"ntpServer":{"type":"string"}},)"
       R"("required":["strategy"]})"},
  };
  for (const Case& c : cases) {
    const TimeSyncCommandConfig config(std::make_shared<FakeTimeController>(c.strategies, c.pattern));
    EXPECT_EQ(JsonText(config.ResConfig()), c.schema);
    EXPECT_EQ(JsonText(config.CmdConfig()), "{}");
  }
  // Without a controller the enum is empty and matches no strategy, which is why validation
  // refuses any change in that case.
  EXPECT_EQ(JsonText(TimeSyncCommandConfig(nullptr).ResConfig()),
            R"({"properties":{"strategy":{"type":"string","enum":[]},"ntpServer":{"type":"string"}},)"
            R"("required":["strategy"]})");
  // Offering only NTP and GPS refuses "manual".
  UnitApi client =
      TimeApi(AccessLevel::Admin,
              std::make_shared<FakeTimeController>(std::vector<std::string>{Keys::ntpTimeSync, Keys::gpsTimeSync}));
  // The API does know the name manual, so the refusal comes from what this controller offers.
  EXPECT_FALSE(client.recorder.Run(SetSync("manual")).Get("ok").GetBoolean());
  EXPECT_TRUE(client.recorder.Run(SetSync("gps")).Get("ok").GetBoolean());
}

// The fake's status is a plain public member that is read for each request, so assigning it is
// enough to change the next answer.
TEST(TimeSyncApiTest, StatusNamesTheControllersState) {
  auto controller = std::make_shared<FakeTimeController>();
  UnitApi client = TimeApi(AccessLevel::Extended, controller);
  // The middle field of the fake's status, "ignored", must not show up in the answer; the
  // description comes from the last one.
  EXPECT_EQ(
      client.Run(Command("GetTimeSyncStatus")),
      R"({"ok":true,"command":"GetTimeSyncStatus","data":{"status":"warning","statusDescription":"GPS has no fix"}})");
  controller->status = {ZqTimeController::Status::Good, "x", ""};
  EXPECT_EQ(client.Run(Command("GetTimeSyncStatus")),
            R"({"ok":true,"command":"GetTimeSyncStatus","data":{"status":"good","statusDescription":""}})");
  controller->status = {ZqTimeController::Status::Bad, "x", "no server"};
  EXPECT_EQ(client.recorder.Run(Command("GetTimeSyncStatus")).Get("data").GetKeyValueList().Get("status").GetString(),
            "bad");
  // A status without a name reaches the client as an ordinary command error, not as an exception
  // out of Run.
  controller->status = {static_cast<ZqTimeController::Status>(7), "x", ""};
  EXPECT_EQ(client.recorder.Run(Command("GetTimeSyncStatus")).Get("error").GetString(),
            "Error running command GetTimeSyncStatus: Unknown time status");
  // Extended ranks above Admin here: an Admin client may change the settings but is refused the
  // status that an Extended client can read.
  UnitApi admin = TimeApi(AccessLevel::Admin, controller);
  EXPECT_EQ(admin.recorder.Run(Command("GetTimeSyncStatus")).Get("error").GetString(),
            "Too low access level to run the command: GetTimeSyncStatus");
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

// Two changes, one made outside the API and one by a command, must each reach the subscriptions
// open at that moment exactly once.
TEST(TimeSyncApiTest, EverySubscriptionGetsEachChangeOnce) {
  auto controller = std::make_shared<FakeTimeController>();
  UnitApi client = TimeApi(AccessLevel::Extended, controller);
  auto init = [&](const char* id) {
    return client.Run(Obj{{"command", "InitStream"}, {"stream", "OnTimeSyncSettings"}, {"streamId", id}});
  };
  init("a");
  init("b");
  const std::size_t before = client.recorder.Count();
  controller->ChangeOutside({{Keys::strategy, Keys::ntpTimeSync}, {Keys::ntpServer, "time.local"}});
  // Opened between the two changes, so it must get only the second; the earlier one is not sent
  // again to a newcomer.
  init("c");
  client.Run(SetSync("gps"));
  const std::vector<std::string> texts = client.recorder.Texts();
  // Both tails begin with the quote that closes the streamId, so head, identifier and tail join
  // into one complete message.
  const std::string ntp = R"(","data":{"strategy":"ntp","ntpServer":"time.local"}})";
  const std::string gps = R"(","data":{"strategy":"gps"}})";
  const std::string head = R"({"ok":true,"stream":"OnTimeSyncSettings","streamId":")";
  std::vector<std::string> streamed;
  for (std::size_t i = before; i < texts.size(); ++i) {
    // Stream messages have a streamId and no command. The answer that opened "c" has both keys and
    // the answer to SetTimeSyncSettings has a command, so this test drops them.
    if (texts[i].find("\"streamId\"") != std::string::npos && texts[i].find("\"command\"") == std::string::npos) {
      streamed.push_back(texts[i]);
    }
  }
  // The first change gives two messages and the second gives three, in the order the subscriptions
  // were opened. The texts are read without waiting, so the changes have to be delivered before
  // ChangeOutside and Run return.
  EXPECT_EQ(streamed, (std::vector<std::string>{head + "a" + ntp, head + "b" + ntp, head + "a" + gps, head + "b" + gps,
                                                head + "c" + gps}));
  EXPECT_EQ(client.recorder.Run(Obj{{"command", "UpdateStream"}, {"streamId", "a"}, {"parameters", Obj()}})
                .Get("error")
                .GetString(),
            "Error running command UpdateStream: Stream 'OnTimeSyncSettings' does not support updating.");
  EXPECT_EQ(client.Complaints(), std::vector<std::string>());
}

}  // namespace

}  // namespace time_sync_api_test
