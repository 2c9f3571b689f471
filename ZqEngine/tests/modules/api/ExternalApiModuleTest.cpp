// Each client's API as the External API module makes it: the other modules' registrations, the
// introspection and stream commands, and the client's own level.
#include <modules/api/ExternalApiModule.h>

#include <zqf/api/framework/ExternalApi.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "api/framework/ApiMessageRecorder.h"
#include "support/ZqLogCapture.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Api::AccessLevel;
using apitest::ApiMessageRecorder;
using apitest::JsonText;
using Obj = ZqKeyValueList;

Api::ExternalApiModule::CommandRegistration Command(const std::string& name, AccessLevel level,
                                                    std::vector<std::string>* order = nullptr) {
  return [name, level, order](Api::ExternalApi& api) {
    if (order != nullptr) order->push_back(name);
    api.RegisterCommand(name, [name](Obj) { return Obj("from", name); },
                        {"a module's command", Api::CommandCategory("Other"), {}, {}}, level, {});
  };
}

class Tick final : public Api::ExternalApiStreamSubscription {
 public:
  bool IsActive() const override { return true; }
};

std::vector<std::string> Listed(ApiMessageRecorder& recorder) {
  const Obj reply = recorder.Run(Obj("command", "ListCommands"));
  std::vector<std::string> names;
  for (const ZqValue& name : reply.Get("data").GetKeyValueList().Get("commandIdentifiers").GetValueList()) {
    names.push_back(name.GetString());
  }
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(ExternalApiModuleTest, EveryClientGetsTheRegisteredCommandsAtItsLevel) {
  Api::ExternalApiModule module;
  std::vector<std::string> order;
  const ZqScopedConnection first = module.AddCommandRegistration(Command("Record", AccessLevel::Extended, &order));
  const ZqScopedConnection second = module.AddCommandRegistration(Command("Status", AccessLevel::ReadOnly, &order));

  const std::unique_ptr<Api::ExternalApi> extended = module.CreateExternalApi(AccessLevel::Extended);
  EXPECT_EQ(order, (std::vector<std::string>{"Record", "Status"}));
  ApiMessageRecorder full(*extended);
  EXPECT_EQ(full.RunText(Obj{{"command", "Record"}, {"id", 1}}),
            R"({"ok":true,"command":"Record","id":1,"data":{"from":"Record"}})");
  EXPECT_EQ(extended->GetName(), "External API");
  EXPECT_EQ(extended->GetCommandDocumentation("GetName").category.Name(), "Documentation");
  EXPECT_EQ(extended->GetCommandDocumentation("InitStream").category.Name(), "Streaming");
  EXPECT_EQ(extended->GetCommandDocumentation("ListClassifiers").category.Name(), "Classifiers");
  EXPECT_EQ(extended->GetCommandDocumentation("DeleteCustomClassifier").category.Name(), "Classifiers");
  EXPECT_TRUE(Has(Listed(full), "Record"));
  EXPECT_TRUE(Has(Listed(full), "ListCommandsByCategory"));

  const std::unique_ptr<Api::ExternalApi> readOnly = module.CreateExternalApi(AccessLevel::ReadOnly);
  ApiMessageRecorder limited(*readOnly);
  EXPECT_EQ(limited.RunText(Obj("command", "Record")),
            R"({"ok":false,"command":"Record","error":"Too low access level to run the command: Record"})");
  EXPECT_FALSE(Has(Listed(limited), "Record"));
  EXPECT_FALSE(Has(Listed(limited), "ListClassifiers"));
  EXPECT_TRUE(Has(Listed(limited), "Status"));
  EXPECT_TRUE(Has(Listed(limited), "InitStream"));
}

// Command sets that serve their own client alone learn its address while they register.
TEST(ExternalApiModuleTest, RegistrationsSeeTheClientsAddress) {
  Api::ExternalApiModule module;
  std::vector<std::string> seen;
  const ZqScopedConnection registration =
      module.AddCommandRegistration([&seen](Api::ExternalApi& api) { seen.push_back(api.GetClientAddress()); });
  const std::unique_ptr<Api::ExternalApi> client = module.CreateExternalApi(AccessLevel::Extended, "192.0.2.20");
  const std::unique_ptr<Api::ExternalApi> unknown = module.CreateExternalApi(AccessLevel::Extended);
  EXPECT_EQ(seen, (std::vector<std::string>{"192.0.2.20", ""}));
  EXPECT_EQ(client->GetClientAddress(), "192.0.2.20");
}

TEST(ExternalApiModuleTest, ARegistrationEndsWithItsLastConnection) {
  auto module = std::make_unique<Api::ExternalApiModule>();
  ZqScopedConnection kept = module->AddCommandRegistration(Command("Kept", AccessLevel::ReadOnly));
  ZqScopedConnection dropped = module->AddCommandRegistration(Command("Dropped", AccessLevel::ReadOnly));
  EXPECT_TRUE(dropped.Connected());
  dropped = ZqScopedConnection();
  const std::unique_ptr<Api::ExternalApi> api = module->CreateExternalApi(AccessLevel::Extended);
  EXPECT_NO_THROW(api->GetCommandAccessLevel("Kept"));
  EXPECT_THROW(api->GetCommandAccessLevel("Dropped"), std::runtime_error);
  // An API made before keeps its commands.
  ApiMessageRecorder recorder(*api);
  kept = ZqScopedConnection();
  EXPECT_TRUE(recorder.Run(Obj("command", "Kept")).Get("ok").GetBoolean());
  // A registration may end after the module is gone.
  ZqScopedConnection late = module->AddCommandRegistration(Command("Late", AccessLevel::ReadOnly));
  module.reset();
  late = ZqScopedConnection();
}

TEST(ExternalApiModuleTest, AFailingRegistrationIsLoggedAndTheOthersStillRun) {
  Api::ExternalApiModule module;
  const ZqScopedConnection failing =
      module.AddCommandRegistration([](Api::ExternalApi&) { throw std::runtime_error("the manager is gone"); });
  const ZqScopedConnection working = module.AddCommandRegistration(Command("Working", AccessLevel::ReadOnly));
  ZqLogCapture log;
  const std::unique_ptr<Api::ExternalApi> api = module.CreateExternalApi(AccessLevel::ReadOnly);
  EXPECT_EQ(log.CountAt(1, "ExternalApiModule: commands could not be registered for a client: the manager is gone"),
            1u);
  EXPECT_EQ(api->GetCommandAccessLevel("Working"), AccessLevel::ReadOnly);
}

TEST(ExternalApiModuleTest, TheStreamCommandsOpenTheStreamsOfTheRegistrations) {
  Api::ExternalApiModule module;
  std::atomic<int> made{0};
  const ZqScopedConnection streams = module.AddCommandRegistration([&made](Api::ExternalApi& api) {
    api.RegisterStream(
        "Ticks",
        [&made](Obj, const std::shared_ptr<Api::ExternalApiStreamWriterInstance>& writer) {
          ++made;
          writer->SendStream(Obj("tick", 1));
          return std::make_shared<Tick>();
        },
        {"ticks", Api::CommandCategory("Other"), {}, {}}, AccessLevel::ReadOnly);
  });
  const std::unique_ptr<Api::ExternalApi> api = module.CreateExternalApi(AccessLevel::ReadOnly);
  ApiMessageRecorder recorder(*api);
  EXPECT_EQ(recorder.RunText(Obj{{"command", "InitStream"}, {"stream", "Ticks"}, {"streamId", 3}}),
            R"({"ok":true,"command":"InitStream","data":{"stream":"Ticks","streamId":3}})");
  EXPECT_EQ(recorder.Texts().at(0), R"({"ok":true,"stream":"Ticks","streamId":3,"data":{"tick":1}})");
  EXPECT_EQ(made, 1);
}

TEST(ExternalApiModuleTest, ClientsAreMadeWhileRegistrationsComeAndGo) {
  Api::ExternalApiModule module;
  const ZqScopedConnection always = module.AddCommandRegistration(Command("Always", AccessLevel::ReadOnly));
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        ZqScopedConnection own = module.AddCommandRegistration(
            Command("T" + std::to_string(t) + "-" + std::to_string(i), AccessLevel::ReadOnly));
        const std::unique_ptr<Api::ExternalApi> api = module.CreateExternalApi(AccessLevel::ReadOnly);
        if (api->GetCommandAccessLevel("Always") == AccessLevel::ReadOnly) ++made;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(made, 80);
}

}  // namespace
