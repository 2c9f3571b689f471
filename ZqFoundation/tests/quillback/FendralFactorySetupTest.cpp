// The simulated unit's factory setup: written by its task, read back, compared, and reached
// through the unit's platform.
#include <zqf/quillback/FendralFactorySetup.h>
#include <zqf/quillback/FendralUnitPlatform.h>

#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FendralFactorySetupTest, TheTaskWritesTheSettingsThatAreThenReadAndVerified) {
  ZqTestTempFolder folder;
  const FendralFactorySetup setup(folder.Path());
  EXPECT_EQ(ZqThrownText([&] { setup.ReadSettings(); }), "runtime_error: No factory settings on this unit");
  const ZqKeyValueList request{{"command", "TrunnelWriteFactory"}, {"id", 4}, {"serial", "FN-0042"}, {"revision", 3}};
  std::vector<FactorySetupTask> tasks = setup.GetSetupTasks(request);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, "write_factory_settings");
  std::vector<double> progress;
  const auto pairs = tasks[0].action([&](double value) { progress.push_back(value); });
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"keys", "2"}}));
  EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(folder.Path() / "factory_settings.json"),
            R"({"serial":"FN-0042","revision":3})");
  EXPECT_EQ(setup.ReadSettings(), (ZqKeyValueList{{"serial", "FN-0042"}, {"revision", 3}}));
  setup.VerifySettings(request);
  EXPECT_EQ(ZqThrownText([&] {
              setup.VerifySettings(ZqKeyValueList{{"serial", "FN-0043"}});
            }),
            R"(runtime_error: Factory setting 'serial' differs: expected "FN-0043", found "FN-0042")");
  EXPECT_EQ(ZqThrownText([&] {
              setup.VerifySettings(ZqKeyValueList{{"colour", "red"}});
            }),
            "runtime_error: Factory setting 'colour' is missing");
  EXPECT_EQ(setup.GetSettingsSchema(), (ZqKeyValueList{{"type", "object"}}));
}

TEST(FendralFactorySetupTest, TheUnitPlatformGivesItAndKeepsTheStateFolderAcrossReboots) {
  ZqScopedXdgFolders xdg;
  FendralUnitPlatform platform(*ZqPlatform::GetInstance());
  ASSERT_NE(platform.GetFactorySetup(), nullptr);
  EXPECT_EQ(platform.GetDirectory(ZqPlatform::SystemDirectory::Staging),
            platform.GetDirectory(ZqPlatform::SystemDirectory::Logs).parent_path());
  EXPECT_EQ(ZqThrownText([] { ZqPlatform::GetInstance()->GetFactorySetup(); }),
            "runtime_error: Trunnel factory setup is unsupported on this platform");
}

}  // namespace
