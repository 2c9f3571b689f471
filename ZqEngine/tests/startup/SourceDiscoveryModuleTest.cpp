#include "support/ZqTestTempFolder.h"

#include <core/engine/ZqEngine.h>
#include <core/product/ProductMainModule.h>
#include <core/source/discovery/ArraySimulatorDiscovery.h>
#include <core/source/discovery/ZqSourceDiscovery.h>

#include <modules/arrayconnection/ArrayDiscovery.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>

#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A platform whose folders are in a temporary folder and which may report a server process.
class ServerPlatform : public ZqPlatform {
 public:
  explicit ServerPlatform(bool serverPresent) : mServerPresent(serverPresent) {}
  std::filesystem::path GetDirectory(const SystemDirectory&) const override { return mFolder.Path(); }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return mFolder.Path() / "program"; }
  bool ServerProcessAlreadyPresent() const override { return mServerPresent; }

 private:
  const bool mServerPresent;
  ZqTestTempFolder mFolder;
};

}  // namespace

TEST(SourceDiscoveryModuleTest, StartsDiscoveryWhenModulesHaveLoadedAndStopsItOnRemoval) {
  struct Case {
    bool serverPresent;
    bool arrays;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    ServerPlatform platform(c.serverPresent);
    ZqScopedPlatformOverride scopedPlatform(platform);
    ZqEngine engine(nullptr, false);
    SourceDiscoveryModule module;
    EXPECT_EQ(module.GetSourceDiscovery(), nullptr);
    module.OnModuleInstall(engine);
    auto discovery = module.GetSourceDiscovery();
    ASSERT_NE(discovery, nullptr);
    EXPECT_FALSE(discovery->IsRunning());

    module.OnModulesLoaded();
    EXPECT_TRUE(discovery->IsRunning());
    const DiscoveryOptions options = discovery->GetDiscoveryOptions();
    EXPECT_EQ(options.discoverArrays, c.arrays) << c.serverPresent;
    EXPECT_TRUE(options.discoverSimulatedArrays);
    EXPECT_FALSE(options.discoverIpCameras);
    EXPECT_FALSE(options.discoverUsbCameras);
    EXPECT_EQ(discovery->GetArrayDiscovery() != nullptr, c.arrays);
    EXPECT_EQ(ArrayConnections::ArrayDiscovery::Of(*discovery) != nullptr, c.arrays)
        << "the arrays are discovered by the array connection subsystem";
    ASSERT_NE(discovery->GetArraySimulatorDiscovery(), nullptr);
    EXPECT_TRUE(discovery->GetArraySimulatorDiscovery()->IsDiscovering());

    module.OnModuleRemove();
    EXPECT_FALSE(discovery->IsRunning());
    EXPECT_FALSE(discovery->GetArraySimulatorDiscovery()->IsDiscovering());
    EXPECT_EQ(module.GetSourceDiscovery(), nullptr);
  }
}
