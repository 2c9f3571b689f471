#include <core/engine/ZqEngine.h>
#include <core/serverclient/facade/ZqServerDiscovery.h>

#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include <zqf/network/dnssd/ZqNetServiceBrowser.h>
#include <zqf/value/ZqValue.h>

#include <engine/TestMainModule.h>

#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zq_storage_discovery_module_test {

namespace {

TEST(ZqStorageDiscoveryModuleTest, RunsTheDiscoveryFromAllLoadedToRemoval) {
  ZqScopedXdgFolders xdg;
  auto services = std::make_shared<ZqFakeNetServices>();
  ZqScopedNetServiceBrowserBackend scope(services);
  ZqStorageDiscoveryModule module;
  EXPECT_EQ(module.GetModuleId(), "com.brellix.StorageDiscovery");
  EXPECT_EQ(module.GetModuleName(), "Server discovery");
  EXPECT_EQ(module.GetCommandHandler(), nullptr);
  module.OnModuleRemove();
  EXPECT_EQ(module.GetCommandHandler(), nullptr) << "removing a module never installed does nothing";

  auto main = std::make_unique<TestMainModule>("Zq Server");
  main->Setup(nullptr);
  ZqEngine engine(std::move(main), false);
  for (int round = 0; round < 2; ++round) {
    module.OnModuleInstall(engine);
    const auto discovery = module.GetServerDiscovery();
    ASSERT_NE(discovery, nullptr);
    EXPECT_EQ(module.GetCommandHandler(), discovery.get());
    EXPECT_FALSE(discovery->IsRunning());
    module.OnModulesLoaded();
    EXPECT_TRUE(discovery->IsRunning());
    ASSERT_TRUE(ZqWaitUntil([&] { return services->Browsing("_zqstorage._tcp", "local.") == 1; }));
    const ZqKeyValueList servers = module.GetCommandHandler()->HandleCommand("ListServers", {});
    EXPECT_EQ(servers.Get("servers").GetValueList().Size(), 1u);
    EXPECT_EQ(module.GetCommandHandler()
                  ->HandleCommand("GetCurrentServer", {})
                  .Get("devdesc")
                  .GetKeyValueList()
                  .Get("Devicename"),
              ZqValue("Zq Server"));
    module.OnModuleRemove();
    EXPECT_FALSE(discovery->IsRunning());
    EXPECT_EQ(services->Browsing("_zqstorage._tcp", "local."), 0);
    EXPECT_EQ(module.GetCommandHandler(), nullptr);
    EXPECT_EQ(module.GetServerDiscovery(), nullptr);
  }
}

}  // namespace

}  // namespace zq_storage_discovery_module_test
