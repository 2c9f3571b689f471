// The production views as a factory tool meets them: through the array objects, against
// simulated arrays holding the fixture content.

#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/array/net/device/ZqNetFactorySettings.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/value/ZqKeyValueList.h>

#include "array/net/device/ZqNetArrayGen1Resources.h"
#include "array/net/device/ZqSimulatedBroadcastRelay.h"
#include "array/net/protocol/ZqSimulatedNetArray.h"
#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "camera/lens/ZqLensLists.h"
#include "support/ZqErrorText.h"
#include "support/ZqInstantPauses.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_net_production_views_test {

namespace {

namespace fs = ZqNetFactorySettings;
namespace resources = ZqNetArrayResources;
using Settings = fs::Settings;

constexpr int kBlockSize = 256;

// Private platform folders holding the fixture content.
struct Store {
  Store() {
    if (!resources::WriteStore()) throw std::runtime_error(resources::kNotWritten);
  }
  ZqScopedXdgFolders folders;
};

ZqNetworkArrayInformation S1Array() {
  ZqNetworkArrayInformation information;
  information.address = "10.0.0.201";
  information.arrayType = "S1";
  information.firmwareMajor = 11;
  information.firmwareMinor = 1;
  information.sampleRateCode = 1;
  information.flashPageLength = kBlockSize;
  information.flashPagesPerSector = 4;
  information.flashSectorCount = 8;
  return information;
}

Settings S1Settings() {
  return {{fs::kSerialNumber, "QRA670-00042"},
          {fs::kArticleNumber, "QRA-670-M1-L2-F2"},
          {fs::kRevisionNumber, "Y14-B2.1"},
          {fs::kFallbackArrayType, "S1"},
          {fs::kInternalCameraType, fs::kBrellixCameraCard},
          {fs::kSamplerate, "44100 Hz"},
          {fs::kDcCardVariant, "Simple DCDC"},
          {fs::kMacAddress0, "02:5a:3c:00:00:11"},
          {fs::kMacAddress1, "02:5A:3C:00:00:12"},
          {fs::kIpAddress, "10.0.1.201"},
          {fs::kMulticastAddress, "225.0.1.201"}};
}

ZqKeyValueList LensCalibration() {
  return ZqWholeLensList({{"Camera position (x,y,z)", "0.01, -0.02, 0.03"},
                          {"Image sensor x offset", 0.25},
                          {"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", 62.5}}}});
}

// Runs body with a started simulated S1 array holding the fixture's identity and network
// sector, inside a private network with the fixture store.
std::optional<std::string> WithS1ArrayIn(
    const std::function<void(ZqSimulatedNetArrayGen2&, const ZqPrivateNetwork&)>& body) {
  return ZqRunInPrivateNetwork({}, [&body](ZqPrivateNetwork& network) {
    const Store store;
    ZqSimulatedNetArrayGen2 array(network, S1Array());
    array.SetBlock(0, 0, resources::InfoSectorBlock("QRA670-00001", "QRA-670-L2", "Y13-B1.2", kBlockSize));
    array.SetBlock(resources::FlashField::kSector, 0, resources::NetworkSectorBlock({}, kBlockSize));
    array.Start();
    body(array, network);
  });
}

std::optional<std::string> WithS1Array(const std::function<void(ZqSimulatedNetArrayGen2&)>& body) {
  return WithS1ArrayIn([&body](ZqSimulatedNetArrayGen2& array, const ZqPrivateNetwork&) { body(array); });
}

std::vector<std::string> NamesOf(const std::vector<std::shared_ptr<const ZqParameterDescription>>& descriptions) {
  std::vector<std::string> names;
  for (const auto& description : descriptions) names.push_back(description->GetName());
  return names;
}

}  // namespace

TEST(ZqNetProductionViews, Gen2WritesTheFactorySettingsOfItsDescription) {
  const auto skipped = WithS1Array([](ZqSimulatedNetArrayGen2& array) {
    ZqNetMicrophoneArrayGen2 device(S1Array());
    const auto view = device.GetProductionMicrophoneArray();
    EXPECT_EQ(
        NamesOf(view->ListFactorySettings()),
        (std::vector<std::string>{fs::kSerialNumber, fs::kArticleNumber, fs::kRevisionNumber, fs::kFallbackArrayType,
                                  fs::kInternalCameraType, fs::kSamplerate, fs::kDcCardVariant, fs::kMacAddress0,
                                  fs::kMacAddress1, fs::kIpAddress, fs::kMulticastAddress}));
    EXPECT_EQ(view->GetFactorySettingsSchema().ToKeyValueList().Get("properties").GetKeyValueList().Size(), 11u);

    const std::vector<uint8_t> registers = array.Registers();
    EXPECT_EQ(view->WriteFactorySettings(S1Settings()), "QRA670-00042");

    // The device reports the new identity at once, and a new object of the array reads it.
    EXPECT_EQ(device.GetArrayInformation().serialNumber, "QRA670-00042");
    EXPECT_EQ(device.GetArrayInformation().articleNumber, "QRA-670-M1-L2-F2");
    EXPECT_EQ(ZqNetMicrophoneArrayGen2(S1Array()).GetArrayInformation().revisionNumber, "Y14-B2.1");

    std::vector<uint8_t> identity =
        resources::InfoSectorBlock("QRA670-00042", "QRA-670-M1-L2-F2", "Y14-B2.1", kBlockSize - 4);
    identity.resize(kBlockSize);
    ZqArrayFlashPacket::Write32(&identity[kBlockSize - 4],
                                ZqArrayFlashPacket::Checksum(identity.data(), kBlockSize - 4));
    EXPECT_EQ(array.Block(0, 0), identity);

    // The fixture's flash map: an S type stores 44100 Hz as the default rate, regulation off.
    std::vector<uint8_t> network(kBlockSize, 0);
    const uint8_t addresses[] = {0x02, 0x5A, 0x3C, 0, 0, 0x11, 0x02, 0x5A, 0x3C, 0,
                                 0,    0x12, 10,   0, 1, 201,  225,  0,    1,    201};
    std::copy(std::begin(addresses), std::end(addresses), network.begin());
    network[resources::FlashField::kCameraInfo] = resources::FlashField::kCameraInfoFpgaStandard;
    network[resources::FlashField::kProductId] = 'S';
    network[resources::FlashField::kProductId + 1] = '1';
    network[resources::FlashField::kSampleMode] = resources::Register::kSampleModeFsDefault16537_5;
    network[resources::FlashField::kProductVariant] = 3;  // simple DCDC
    EXPECT_EQ(array.Block(resources::FlashField::kSector, 0), network);

    // Writing the settings does not reboot the array.
    EXPECT_TRUE(array.Registers() == registers);
    EXPECT_FALSE(device.ArrayMarkedForRediscovery());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionViews, Gen2RefusedSettingsLeaveTheArrayAsItWas) {
  const auto skipped = WithS1Array([](ZqSimulatedNetArrayGen2& array) {
    ZqNetMicrophoneArrayGen2 device(S1Array());
    const auto view = device.GetProductionMicrophoneArray();
    const std::vector<uint8_t> info = array.Block(0, 0);
    const std::vector<uint8_t> network = array.Block(2, 0);
    const size_t requests = array.Requests().size();
    Settings badMac = S1Settings();
    badMac[fs::kMacAddress1] = "02:5A:3C:12:23";
    Settings badSerial = S1Settings();
    badSerial[fs::kSerialNumber] = "QRY00042";
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { view->WriteFactorySettings(badMac); }),
              "ZqNetworkUtils::ParseMacAddress MAC address has invalid format:02:5A:3C:12:23");
    EXPECT_THROW(view->WriteFactorySettings(badSerial), std::invalid_argument);
    EXPECT_EQ(array.Requests().size(), requests);
    EXPECT_EQ(array.Block(0, 0), info);
    EXPECT_EQ(array.Block(2, 0), network);
    EXPECT_EQ(device.GetArrayInformation().serialNumber, "QRA670-00001");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionViews, Gen2StoresTheLensAndRebootsTheArray) {
  const auto skipped = WithS1Array([](ZqSimulatedNetArrayGen2& array) {
    const auto lens = std::make_shared<const CameraLens>(LensCalibration(), "QRA670-00001");
    {
      ZqNetMicrophoneArrayGen2 device(S1Array());
      const auto view = device.GetProductionMicrophoneArray();
      // A refused list changes nothing and does not reboot.
      const size_t requests = array.Requests().size();
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
                  view->SetCameraLenses({lens, lens});
                }),
                "Only one camera lens is supported");
      EXPECT_EQ(array.Requests().size(), requests);
      EXPECT_FALSE(device.ArrayMarkedForRediscovery());

      view->SetCameraLenses({lens});
      EXPECT_TRUE(device.ArrayMarkedForRediscovery());
      const std::vector<uint8_t> registers = array.Registers();
      EXPECT_EQ(registers[resources::Register::kMainmode], resources::Register::kMainmodeUpdate);
      EXPECT_EQ(registers[resources::Register::kIcapCommand], resources::Register::kIcapStandardReboot);
    }
    // The array object made after the reboot finds the lens by its serial number.
    ZqNetMicrophoneArrayGen2 device(S1Array());
    const auto lenses = device.GetProductionMicrophoneArray()->GetCameraLenses();
    ASSERT_EQ(lenses.size(), 1u);
    EXPECT_EQ(lenses.front()->AsList(), lens->AsList());
    EXPECT_EQ(lenses.front()->GetArraySerial(), "QRA670-00001");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Vitalizing reaches the one array that answers broadcasts, not the array of the view.
TEST(ZqNetProductionViews, Gen2VitalizesTheArrayOnTheNetwork) {
  const ZqInstantPauses pauses;  // the pauses between the vitalization's steps
  const auto skipped = WithS1ArrayIn([](ZqSimulatedNetArrayGen2& array, const ZqPrivateNetwork& network) {
    ZqNetMicrophoneArrayGen2 device(S1Array());
    const std::vector<uint8_t> info = array.Block(0, 0);
    ZqNetworkArrayInformation zombieInformation = S1Array();
    zombieInformation.address = "10.0.0.202";
    zombieInformation.arrayType = "NN";
    ZqSimulatedNetArrayGen2 zombie(network, zombieInformation);
    zombie.Start();
    ZqSimulatedBroadcastRelay relay(network, {"10.0.0.202"});
    relay.Start();

    device.GetProductionMicrophoneArray()->VitalizeArray();

    // The zombie got the vitalizing network sector (its unicast address 10.0.0.201) and was
    // sent to its fallback firmware; the view's own array was not touched.
    const std::vector<uint8_t> sector = zombie.Block(resources::FlashField::kSector, 0);
    EXPECT_EQ(std::vector<uint8_t>(sector.begin() + resources::FlashField::kIpUni,
                                   sector.begin() + resources::FlashField::kIpUni + 4),
              (std::vector<uint8_t>{10, 0, 0, 201}));
    EXPECT_EQ(zombie.Registers()[resources::Register::kMainmode], 0x42);
    EXPECT_EQ(array.Block(0, 0), info);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// An array without product set-up: no formats for its family, no description, no lens.
TEST(ZqNetProductionViews, Gen2FallbackArrayHasNoSettingsAndNoLens) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const Store store;
    ZqNetworkArrayInformation information = S1Array();
    information.arrayType = "NN";
    ZqSimulatedNetArrayGen2 array(network, information);
    array.SetBlock(0, 0, resources::InfoSectorBlock("QRA670-00001", "QRA-670-L2", "Y13-B1.2", kBlockSize));
    array.SetBlock(resources::FlashField::kSector, 0, resources::NetworkSectorBlock({}, kBlockSize));
    array.Start();
    ZqNetMicrophoneArrayGen2 device(information);
    const auto view = device.GetProductionMicrophoneArray();
    const size_t requests = array.Requests().size();
    const std::string missing = "map::at:  key not found";
    EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { view->ListFactorySettings(); }), missing);
    EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { view->GetFactorySettingsSchema(); }), missing);
    EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { view->WriteFactorySettings(S1Settings()); }), missing);
    EXPECT_EQ(array.Requests().size(), requests);
    EXPECT_TRUE(view->GetCameraLenses().empty());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionViews, Gen2ReadsWhatItWroteWhereTheFlashIsReadAnew) {
  const auto skipped = WithS1Array([](ZqSimulatedNetArrayGen2&) {
    ZqNetMicrophoneArrayGen2 device(S1Array());
    const auto view = device.GetProductionMicrophoneArray();
    // The fixture's network sector; its DC card byte 0 is revision A in the fixture's map.
    const Settings before = {{fs::kSerialNumber, "QRA670-00001"},
                             {fs::kArticleNumber, "QRA-670-L2"},
                             {fs::kRevisionNumber, "Y13-B1.2"},
                             {fs::kFallbackArrayType, "S1"},
                             {fs::kInternalCameraType, fs::kBrellixCameraCard},
                             {fs::kSamplerate, "44100 Hz"},
                             {fs::kDcCardVariant, "DC control card revision A"},
                             {fs::kMacAddress0, "02:5A:3C:00:00:01"},
                             {fs::kMacAddress1, "02:5A:3C:00:00:02"},
                             {fs::kIpAddress, "10.0.0.2"},
                             {fs::kMulticastAddress, "225.0.0.201"}};
    EXPECT_EQ(view->ReadFactorySettings(), before);

    Settings written = S1Settings();
    written[fs::kFallbackArrayType] = "S3";
    view->WriteFactorySettings(written);
    // Identity, addresses and DC card are read anew; fallback type, camera type and sample
    // rate are what the array object worked out before.
    Settings after = written;
    after[fs::kFallbackArrayType] = "S1";
    after[fs::kMacAddress0] = "02:5A:3C:00:00:11";  // read back in upper case
    EXPECT_EQ(view->ReadFactorySettings(), after);
    // The object made after a rediscovery reads the fallback type written.
    EXPECT_EQ(ZqNetMicrophoneArrayGen2(S1Array()).GetProductionMicrophoneArray()->ReadFactorySettings().at(
                  fs::kFallbackArrayType),
              "S3");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

namespace {

ZqNetworkArrayInformation C1Array() {
  ZqNetworkArrayInformation information;
  information.address = "10.0.0.201";
  information.arrayType = "C1";
  information.firmwareMajor = 7;
  information.firmwareMinor = 206;
  information.sampleRateCode = 3;
  information.flashPageLength = 1024;
  information.flashPagesPerSector = 4;
  information.flashSectorCount = 8;
  return information;
}

// Runs body with a started simulated C1 array of 1024-byte blocks holding an identity, inside
// the narrow private network with the generation-1 fixture store.
std::optional<std::string> WithC1Array(const std::function<void(ZqSimulatedNetArray&)>& body) {
  ZqPrivateNetworkOptions narrow;
  narrow.prefixLength = 24;
  return ZqRunInPrivateNetwork(narrow, [&body](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    if (!ZqNetArrayGen1Resources::WriteStore()) throw std::runtime_error(ZqNetArrayGen1Resources::kNotWritten);
    ZqSimulatedNetArray array(network, C1Array());
    array.SetIdentity("QRA00017", "QRA-620-S-ODFAI", "A10-2.3-2.4-0.0");
    array.Start();
    body(array);
  });
}

}  // namespace

TEST(ZqNetProductionViews, Gen1WritesTheIdentityOnly) {
  const auto skipped = WithC1Array([](ZqSimulatedNetArray& array) {
    ZqNetMicrophoneArrayGen1 device(C1Array());
    const auto view = device.GetProductionMicrophoneArray();
    EXPECT_EQ(NamesOf(view->ListFactorySettings()),
              (std::vector<std::string>{fs::kSerialNumber, fs::kArticleNumber, fs::kRevisionNumber}));
    EXPECT_EQ(view->GetFactorySettingsSchema().ToKeyValueList().Get("properties").GetKeyValueList().Size(), 3u);
    EXPECT_EQ(view->ReadFactorySettings(), (Settings{{fs::kSerialNumber, "QRA00017"},
                                                     {fs::kArticleNumber, "QRA-620-S-ODFAI"},
                                                     {fs::kRevisionNumber, "A10-2.3-2.4-0.0"}}));

    // Network settings in the map are no concern of generation 1; the article is cut to 255.
    const std::string article = "QRA-620-S-" + std::string(280, 'B');
    Settings settings = S1Settings();
    settings[fs::kSerialNumber] = "QRA00042";
    settings[fs::kArticleNumber] = article;
    settings[fs::kRevisionNumber] = "A11-2.3-2.4-0.1*";
    EXPECT_EQ(view->WriteFactorySettings(settings), "QRA00042");
    EXPECT_EQ(view->ReadFactorySettings(), (Settings{{fs::kSerialNumber, "QRA00042"},
                                                     {fs::kArticleNumber, article},
                                                     {fs::kRevisionNumber, "A11-2.3-2.4-0.1*"}}));
    EXPECT_FALSE(device.ArrayMarkedForRediscovery());
    for (const auto& request : array.FlashRequests()) EXPECT_NE(request.sector, 2);

    const ZqMicrophoneArray::ArrayInformation read = ZqNetMicrophoneArrayGen1(C1Array()).GetArrayInformation();
    EXPECT_EQ(read.serialNumber, "QRA00042");
    EXPECT_EQ(read.articleNumber, article.substr(0, 255));
    EXPECT_EQ(read.revisionNumber, "A11-2.3-2.4-0.1*");

    // A refused write leaves the flash alone.
    const size_t requests = array.FlashRequests().size();
    settings[fs::kSerialNumber] = "QRY00042";
    EXPECT_THROW(view->WriteFactorySettings(settings), std::invalid_argument);
    EXPECT_EQ(array.FlashRequests().size(), requests);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionViews, Gen1StoresTheLensAndRebootsTheArray) {
  const auto skipped = WithC1Array([](ZqSimulatedNetArray& array) {
    const auto lens = std::make_shared<const CameraLens>(LensCalibration(), "QRA00017");
    {
      ZqNetMicrophoneArrayGen1 device(C1Array());
      const auto view = device.GetProductionMicrophoneArray();
      const size_t requests = array.FlashRequests().size();
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { view->SetCameraLenses({}); }),
                "Need to have only one lens for this array");
      EXPECT_EQ(array.FlashRequests().size(), requests);
      EXPECT_FALSE(device.ArrayMarkedForRediscovery());

      view->SetCameraLenses({lens});
      EXPECT_TRUE(device.ArrayMarkedForRediscovery());
    }
    ZqNetMicrophoneArrayGen1 device(C1Array());
    const auto lenses = device.GetProductionMicrophoneArray()->GetCameraLenses();
    ASSERT_EQ(lenses.size(), 1u);
    EXPECT_EQ(lenses.front()->AsList(), lens->AsList());
    EXPECT_EQ(lenses.front()->GetArraySerial(), "QRA00017");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace zq_net_production_views_test
