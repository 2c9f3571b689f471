/*
 * Exercises firmware upgrades at three levels: an upgrader wired by hand to lists that the test
 * owns, one wired to a real discovery object, and the engine module that holds an upgrader for
 * part of its life. In the fixture the upgrader asks for the connections through a callback, and
 * hold back, upgrade, release and reboot all land in an event list kept by each fake array.
 * Comparing that list checks the order of the steps as well as their presence. Refusals are
 * checked by the text of the exception, together with the absence of events or written settings.
 */
#include <modules/arrayconnection/ArrayDiscovery.h>
#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>

#include <core/engine/ZqEngine.h>

#include <zqf/io/ZqInputStream.h>

#include <gtest/gtest.h>

#include "ConnectionTestEngine.h"
#include "FakeServicedArray.h"
#include "support/ZqErrorText.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace array_firmware_upgrader_test {

namespace {

// An upgrader over the connections a test lists; holding back and releasing are recorded in the
// events of every listed array, so that their order against the array's own calls shows.
class ArrayFirmwareUpgraderTest : public ::testing::Test {
 protected:
  // The callbacks capture this and read the lists only when the upgrader calls them, so arrays
  // that a test connects or clears after construction count at the next call.
  ArrayFirmwareUpgraderTest() {
    ArrayFirmwareUpgrader::Discovery discovery;
    discovery.connections = [this] { return mConnections; };
    discovery.holdBack = [this](const std::string& identifier) { Record("hold back " + identifier); };
    discovery.release = [this](const std::string& identifier) { Record("release " + identifier); };
    mUpgrader = std::make_unique<ArrayFirmwareUpgrader>(std::move(discovery));
  }

  // Adds the array to both lists: bare in mArrays for recording, wrapped in a connection in
  // mConnections for the upgrader to find. The serial follows the number of arrays already listed,
  // so the first gets 1000 and the second 1001, and clearing mArrays starts again at 1000. The
  // returned pointer lets a test read the events afterwards.
  std::shared_ptr<FakeServicedArray> Connect(const std::string& identifier, FakeServiceSettings service = {},
                                             bool upgradeRequired = false) {
    FakeArraySettings settings;
    settings.identifier = identifier;
    settings.serial = std::to_string(1000 + mArrays.size());
    settings.firmwareUpgradeRequired = upgradeRequired;
    auto array = std::make_shared<FakeServicedArray>(settings, std::move(service));
    mArrays.push_back(array);
    mConnections.push_back(std::make_shared<ArrayConnection>(array));
    return array;
  }

  // The event goes to each listed array, whichever identifier it names, so a bystander also shows
  // when another array was held back and released.
  void Record(const std::string& event) {
    for (const auto& array : mArrays) {
      array->events.push_back(event);
    }
  }

  // Declared first, so the engine exists before the arrays, connections and upgrader and is
  // destroyed after them.
  ConnectionTestEngine mEngine;
  std::vector<std::shared_ptr<FakeServicedArray>> mArrays;
  std::vector<std::shared_ptr<InputStreamGroup>> mConnections;
  std::unique_ptr<ArrayFirmwareUpgrader> mUpgrader;
};

// Two of the four arrays qualify: array-3 requires no upgrade, and array-4 requires one but does
// not support it. array-2 is connected before array-1, so a result sorted by identifier would fail
// the comparison.
TEST_F(ArrayFirmwareUpgraderTest, ListsTheConnectedArraysThatSupportAndRequireAnUpgrade) {
  EXPECT_TRUE(mUpgrader->GetMicrophoneArraysThatRequireFirmwareUpgrade().empty());
  FakeServiceSettings unsupported;
  unsupported.supportsUpgrade = false;
  const auto second = Connect("array-2", {}, true);
  Connect("array-3", {}, false);
  Connect("array-4", unsupported, true);
  const auto first = Connect("array-1", {}, true);
  // An empty entry at the front must be passed over without losing the arrays behind it.
  mConnections.insert(mConnections.begin(), nullptr);
  EXPECT_EQ(mUpgrader->GetMicrophoneArraysThatRequireFirmwareUpgrade(),
            (std::vector<std::shared_ptr<ZqMicrophoneArray>>{second, first}))
      << "in list order";
}

// fullReboot decides two things here that must agree: the returned value and whether a reboot
// event follows.
TEST_F(ArrayFirmwareUpgraderTest, UpgradesAnArrayWhileItIsHeldBackAndRebootsItWhenItCan) {
  struct Case {
    bool fullReboot;
    std::vector<std::string> events;
  };
  // The release comes before the reboot. The version suffix is a separate constructor argument, so
  // 7, 2, 1 and "-rc" arrive at the array as "7.2.1-rc".
  const std::vector<Case> cases = {
      {true, {"hold back array-1", "upgrade 7.2.1-rc", "release array-1", "reboot"}},
      {false, {"hold back array-1", "upgrade 7.2.1-rc", "release array-1"}},
  };
  for (const Case& c : cases) {
    // Both lists are cleared together: the upgrader searches mConnections while Record writes to
    // mArrays. A leftover array-1 from the first case would share its identifier with the new one.
    mArrays.clear();
    mConnections.clear();
    FakeServiceSettings service;
    service.fullReboot = c.fullReboot;
    const auto array = Connect("array-1", service);
    const auto other = Connect("array-2");
    std::vector<std::pair<double, std::string>> progress;
    // The progress callback runs during the call, so the local vector it fills by reference is
    // still alive. The single expected step, 0.5 with "Writing", must arrive once and unchanged.
    const bool rebooted = mUpgrader->PerformFirmwareUpgrade(
        "array-1", [&](double fraction, std::string text) { progress.emplace_back(fraction, text); }, nullptr,
        ZqVersion(7, 2, 1, "-rc"));
    EXPECT_EQ(rebooted, c.fullReboot);
    EXPECT_EQ(array->events, c.events);
    EXPECT_EQ(progress, (std::vector<std::pair<double, std::string>>{{0.5, "Writing"}}));
    EXPECT_EQ(other->events, (std::vector<std::string>{"hold back array-1", "release array-1"}))
        << "the other array is only seen";
  }
}

TEST_F(ArrayFirmwareUpgraderTest, ReleasesTheArrayWhenItsUpgradeFails) {
  FakeServiceSettings service;
  // A full reboot is switched on so that its absence from the events is due to the failed upgrade
  // and not to the setting.
  service.fullReboot = true;
  service.upgradeError = "flash write failed";
  const auto array = Connect("array-1", service);
  // The array's exception reaches the caller with its text unchanged, and the release is still
  // recorded. A null progress callback is accepted, and a default ZqVersion shows in the events as
  // -1.-1.-1.
  EXPECT_EQ(ZqThrownText([&] { mUpgrader->PerformFirmwareUpgrade("array-1", nullptr, nullptr, ZqVersion()); }),
            "runtime_error: flash write failed");
  EXPECT_EQ(array->events, (std::vector<std::string>{"hold back array-1", "upgrade -1.-1.-1", "release array-1"}))
      << "released, not rebooted";
}

// All three arrays stay connected during the table, which is what makes the single-array case
// fail. "Plain" against the connected "plain" shows that identifiers are matched with their case.
TEST_F(ArrayFirmwareUpgraderTest, RefusesUnknownUnsupportedAndNotSingleArrays) {
  FakeServiceSettings unsupported;
  unsupported.supportsUpgrade = false;
  FakeServiceSettings single;
  single.singleArrayUpgrade = true;
  Connect("plain");
  Connect("unsupported", unsupported);
  Connect("single", single);
  struct Case {
    std::string identifier;
    std::string thrown;
  };
  const std::vector<Case> cases = {
      {"missing", "runtime_error: No Array with id: missing"},
      {"Plain", "runtime_error: No Array with id: Plain"},
      {"unsupported", "runtime_error: Array does not support firmware upgrade: unsupported"},
      {"single",
       "runtime_error: Array requires single array upgrade, and there are more than one array connected: single"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { mUpgrader->PerformFirmwareUpgrade(c.identifier, nullptr, nullptr, ZqVersion()); }),
              c.thrown);
  }
  // Since a hold back would be recorded in each listed array, empty lists show that the refusal
  // came before the array was taken out of use.
  for (const auto& array : mArrays) {
    EXPECT_TRUE(array->events.empty()) << "nothing held back or upgraded";
  }

  // The same settings succeed once the list holds one array, so the earlier refusal came from the
  // number of connections. The result is false because no reboot follows.
  mArrays.clear();
  mConnections.clear();
  const auto alone = Connect("single", single);
  EXPECT_FALSE(mUpgrader->PerformFirmwareUpgrade("single", nullptr, nullptr, ZqVersion()));
  EXPECT_EQ(alone->events, (std::vector<std::string>{"hold back single", "upgrade -1.-1.-1", "release single"}))
      << "a single-array upgrade runs when the array is alone";
}

// The number is written without needless decimals: 44100.0 becomes "44100 Hz", while 16537.5 keeps
// its fraction. The settings go back as a whole map, so the serial number must survive beside the
// replaced entry.
TEST_F(ArrayFirmwareUpgraderTest, WritesTheSamplerateFactorySettingOfTheOnlyArray) {
  struct Case {
    double samplerate;
    std::string text;
  };
  for (const Case& c : {Case{44100.0, "44100 Hz"}, Case{16537.5, "16537.5 Hz"}, Case{22050.0, "22050 Hz"}}) {
    mArrays.clear();
    mConnections.clear();
    FakeServiceSettings service;
    service.productionView = true;
    // The starting rate differs from the rate of each case, so writing the old settings back
    // unchanged would fail.
    service.factorySettings = {{"Serial number", "00032"}, {"Samplerate", "33075 Hz"}};
    const auto array = Connect("array-1", service);
    mUpgrader->WriteNewSamplerate("array-1", c.samplerate);
    // The expected vector holds one map, so a second write would fail as well.
    EXPECT_EQ(array->writtenSettings,
              (std::vector<std::map<std::string, std::string>>{{{"Serial number", "00032"}, {"Samplerate", c.text}}}))
        << c.samplerate;
  }
}

// Each row breaks one condition. With two arrays, array-1 is present and has the production view,
// so only the number of arrays can be the reason; in the last row it is alone and lacks that view.
TEST_F(ArrayFirmwareUpgraderTest, RefusesToWriteTheSamplerateOfAnUnknownAnAccompaniedOrAPlainArray) {
  FakeServiceSettings production;
  production.productionView = true;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> arrays;  // identifier, production view
    std::string thrown;
  };
  const std::vector<Case> cases = {
      {"no array",
       {},
       "runtime_error: WriteNewSamplerate failed: An array with the identifier: 'array-1' was not found"},
      {"another array",
       {{"array-2", true}},
       "runtime_error: WriteNewSamplerate failed: An array with the identifier: 'array-1' was not found"},
      {"two arrays",
       {{"array-1", true}, {"array-2", true}},
       "runtime_error: WriteNewSamplerate failed: Only one array can be connected when correcting samplerate"},
      {"no production view",
       {{"array-1", false}},
       "runtime_error: WriteNewSamplerate failed: Wrong type of array for this api"},
  };
  for (const Case& c : cases) {
    mArrays.clear();
    mConnections.clear();
    for (const auto& [identifier, view] : c.arrays) {
      FakeServiceSettings service;
      service.productionView = view;
      Connect(identifier, service);
    }
    EXPECT_EQ(ZqThrownText([&] { mUpgrader->WriteNewSamplerate("array-1", 44100.0); }), c.thrown) << c.what;
    // A refusal must leave the factory settings alone. In the row without arrays this loop has
    // nothing to check.
    for (const auto& array : mArrays) {
      EXPECT_TRUE(array->writtenSettings.empty()) << c.what;
    }
  }
}

// The engine's array discovery, fed directly (it is not started: no network, no time
// synchronisation): the upgraded array's connection is inactive during the upgrade only.
TEST(ArrayFirmwareUpgraderDiscoveryTest, KeepsTheArrayOutOfActivationDuringItsUpgrade) {
  ConnectionTestEngine engine;
  const auto discovery = std::make_shared<ArrayConnections::ArrayDiscovery>(ArrayDiscovery::TimeSyncMode::Disabled);
  // The upgrader gets a function that returns the discovery, and its connections, hold back and
  // release then come from that discovery instead of the recording callbacks of the fixture.
  ArrayFirmwareUpgrader upgrader(ArrayFirmwareUpgrader::Of([discovery] { return discovery; }));
  FakeArraySettings settings;
  const auto array = std::make_shared<FakeServicedArray>(settings, FakeServiceSettings{});
  discovery->MicrophoneArrayAdded(array);
  // Stops the test before the first element is read from an empty list. The connection is kept so
  // that the same object can be asked during and after the upgrade.
  ASSERT_EQ(discovery->GetConnections().size(), 1u);
  const auto connection = std::dynamic_pointer_cast<ArrayConnection>(discovery->GetConnections()[0]);
  ASSERT_NE(connection, nullptr);

  // Both start at the opposite of the expected value, so the test also fails if the hook never
  // runs.
  bool activeDuringUpgrade = true;
  std::size_t listedDuringUpgrade = 1;
  array->duringUpgrade = [&] {
    activeDuringUpgrade = connection->IsActive();
    listedDuringUpgrade = discovery->GetConnections().size();
  };
  EXPECT_FALSE(upgrader.PerformFirmwareUpgrade(settings.identifier, nullptr, nullptr, ZqVersion()));
  EXPECT_FALSE(activeDuringUpgrade);
  EXPECT_EQ(listedDuringUpgrade, 0u);
  EXPECT_EQ(discovery->GetConnections().size(), 1u) << "connected again after the upgrade";
  EXPECT_TRUE(connection->IsActive());
  // Waits for the clearing to finish while the discovery and the engine still exist.
  discovery->ClearConnections().wait();
}

// The module has no upgrader after registration or after its own loading; it appears with
// ModulesFinishedLoaded and goes with the unloading.
TEST(ArrayFirmwareUpgraderModuleTest, HasItsUpgraderFromTheEndOfLoadingToItsRemoval) {
  auto main = std::make_unique<ConnectionTestMainModule>(false);
  main->Setup(nullptr);
  ZqEngine engine(std::move(main), false);
  auto owned = std::make_unique<ArrayFirmwareUpgraderModule>();
  // The plain pointer is taken before ownership moves to the engine, because owned is empty
  // afterwards.
  ArrayFirmwareUpgraderModule* module = owned.get();
  engine.RegisterModule(std::move(owned));
  EXPECT_EQ(module->GetArrayFirmwareUpgrader(), nullptr);
  engine.LoadModule(ArrayFirmwareUpgraderModule::kModuleId);
  EXPECT_EQ(module->GetArrayFirmwareUpgrader(), nullptr) << "not before all modules have loaded";
  engine.ModulesFinishedLoaded();
  // This copy keeps the upgrader alive beyond the unloading, so the last check is about the module
  // giving up its own pointer.
  const std::shared_ptr<ArrayFirmwareUpgrader> upgrader = module->GetArrayFirmwareUpgrader();
  ASSERT_NE(upgrader, nullptr);
  EXPECT_TRUE(upgrader->GetMicrophoneArraysThatRequireFirmwareUpgrade().empty()) << "no source discovery";
  // Without a discovery the upgrader behaves as with an empty list: the error is the one for an
  // unknown identifier.
  EXPECT_EQ(ZqThrownText([&] { upgrader->PerformFirmwareUpgrade("array-1", nullptr, nullptr, ZqVersion()); }),
            "runtime_error: No Array with id: array-1");
  engine.UnloadModule(ArrayFirmwareUpgraderModule::kModuleId);
  EXPECT_EQ(module->GetArrayFirmwareUpgrader(), nullptr);
}

}  // namespace

}  // namespace array_firmware_upgrader_test
