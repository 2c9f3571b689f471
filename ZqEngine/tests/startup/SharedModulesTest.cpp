/*
 * Checks engine modules from two sides: what each one declares about itself, and how loaded
 * modules find one another. The first test builds modules from a table of factories, without an
 * engine, and compares their id, dependencies, roles and command handler with the expected row.
 * The second registers real modules and a stub user interface with one engine, then loads them in
 * steps. It reads the same getters before and after the interface is loaded, so the order of the
 * load calls is part of what is tested.
 */
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/module/CommandHandler.h>
#include <core/module/StreamsLifetimeManager.h>
#include <core/ui/ApplicationUiModule.h>

#include <modules/api/ExternalApiModule.h>
#include <modules/api/TlsModule.h>
#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/LinuxAudioEngine.h>
#include <modules/node/NodeConfigurationModule.h>
#include <modules/scheduler/ZqTaskScheduler.h>
#include <modules/server/passthrough/ServerStreamsProvider.h>
#include <modules/storage/StorageModule.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace shared_modules_test {

namespace {

TEST(SharedModulesTest, CarryTheirIdsRolesAndCommandHandlers) {
  struct Case {
    // A factory rather than a ready module: a unique_ptr member would make Case uncopyable, and
    // the braced list that fills the vector copies its elements.
    std::function<std::unique_ptr<ZqEngineModule>()> make;
    std::string id;
    std::list<std::string> roles;
    bool commands;
    // The default lets a row stop after the commands flag; the ArrayFirmwareUpgraderModule row
    // does so and thereby expects an empty dependency list.
    std::list<std::string> dependencies = {};
  };
  // The LinuxAudioEngine row expects the id and role declared on AudioEngine, not ones of its own.
  const std::vector<Case> cases = {
      {[] { return std::make_unique<ZqTaskScheduler>(); },
       ZqTaskScheduler::kModuleId,
       {ScheduledTaskRunner::kRoleId},
       false,
       {StorageModule::kModuleId}},
      {[] { return std::make_unique<SourceDiscoveryModule>(); }, SourceDiscoveryModule::kModuleId, {}, true},
      {[] { return std::make_unique<ArrayDebugModule>(); },
       ArrayDebugModule::kModuleId,
       {},
       true,
       {SourceDiscoveryModule::kModuleId}},
      {[] { return std::make_unique<ArrayFirmwareUpgraderModule>(); },
       ArrayFirmwareUpgraderModule::kModuleId,
       {},
       false},
      {[] { return std::make_unique<StorageModule>(); },
       StorageModule::kModuleId,
       {StreamsLifetimeManager::kRoleId},
       true,
       {SourceDiscoveryModule::kModuleId}},
      {[] { return std::make_unique<ZqStorageDiscoveryModule>(); }, ZqStorageDiscoveryModule::kModuleId, {}, false},
      {[] { return std::make_unique<ServerStreamsProvider>(); }, ServerStreamsProvider::kModuleId, {}, true},
      {[] { return std::make_unique<NodeConfigurationModule>(); },
       NodeConfigurationModule::kModuleId,
       {},
       true,
       {ZqTaskScheduler::kModuleId, StorageModule::kModuleId, Api::ExternalApiModule::kModuleId}},
      {[] { return std::make_unique<TlsModule>(); }, TlsModule::kModuleId, {}, false},
      {[] { return std::make_unique<Api::ExternalApiModule>(); },
       Api::ExternalApiModule::kModuleId,
       {},
       false,
       {TlsModule::kModuleId}},
      {[] { return std::make_unique<LinuxAudioEngine>(); },
       AudioEngine::kModuleId,
       {AudioEngine::kAudioEndpointRoleId},
       false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ZqEngineModule> module = c.make();
    EXPECT_EQ(module->GetModuleId(), c.id);
    EXPECT_FALSE(module->GetModuleName().empty()) << c.id;
    // List equality is order-sensitive, so NodeConfigurationModule has to report the scheduler,
    // storage and external API in exactly that order.
    EXPECT_EQ(module->GetModuleDependencies(), c.dependencies) << c.id;
    EXPECT_EQ(module->GetModuleRoles(), c.roles) << c.id;
    EXPECT_EQ(module->GetCommandHandler() != nullptr, c.commands) << c.id;
    // EXPECT_EQ does not end the test, so a null handler still reaches this point; the condition
    // skips the call for it, as for TlsModule, whose row expects none.
    if (CommandHandler* handler = module->GetCommandHandler()) {
      // An unknown command name must be refused with an exception; its type is left open.
      EXPECT_ANY_THROW(handler->HandleCommand("Nothing", {})) << c.id;
    }
  }
}

// Stub whose address is all the test needs, so its session getters return nothing. It does not
// override the module id, which lets the test load it under ApplicationUiModule::kModuleId.
class TestUi : public ApplicationUiModule {
 public:
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleName() override { return "UI"; }
  void ShowUserMessage(int, const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {}
  void StartSession() override {}
  void ShowOpenPanel(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                     bool) override {}
  std::shared_ptr<Session> GetSession() override { return nullptr; }
  std::map<std::string, std::shared_ptr<Session>> GetSessions() override { return {}; }
};

TEST(SharedModulesTest, FindTheUserInterfaceByRoleWhenItIsLoaded) {
  ZqEngine engine(nullptr, false);
  auto storage = std::make_unique<StorageModule>();
  // Taken before the move below, which hands ownership to the engine and leaves the unique_ptr
  // null.
  StorageModule* storageModule = storage.get();
  auto debug = std::make_unique<ArrayDebugModule>();
  ArrayDebugModule* debugModule = debug.get();
  auto ui = std::make_unique<TestUi>();
  TestUi* uiModule = ui.get();
  engine.RegisterModule(std::move(storage));
  // Registered but not loaded by name below; both StorageModule and ArrayDebugModule list it as a
  // dependency.
  engine.RegisterModule(std::make_unique<SourceDiscoveryModule>());
  engine.RegisterModule(std::move(debug));
  engine.RegisterModule(std::move(ui));
  engine.LoadModule(StorageModule::kModuleId);
  engine.LoadModule(ArrayDebugModule::kModuleId);
  EXPECT_EQ(storageModule->GetUserErrorHandler(), nullptr) << "carries on without user messages";
  EXPECT_EQ(debugModule->GetSessionProvider(), nullptr);
  // Loaded last on purpose: the two modules already loaded must now return the interface without
  // being reloaded, so a null found earlier must not stick.
  engine.LoadModule(ApplicationUiModule::kModuleId);
  EXPECT_EQ(storageModule->GetUserErrorHandler(), uiModule);
  EXPECT_EQ(debugModule->GetSessionProvider(), uiModule);
  EXPECT_EQ(ZqEngine::GetStreamsLifetimeManager(), storageModule);
}

}  // namespace

}  // namespace shared_modules_test
