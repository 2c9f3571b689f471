#include <zqf/array/description/ArrayDescriptionConstructionParameters.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/image/ZqColor.h>

#include "support/ZqErrorText.h"
#include "support/ZqFakeMicrophoneArrayDiscovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zq_microphone_array_test {

namespace {

// Overrides nothing.
class BareArray : public ZqMicrophoneArray {};

std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& pair : list) {
    keys.push_back(pair.Key());
  }
  return keys;
}

TEST(ZqMicrophoneArrayTest, OperationsWithoutCapabilityAreNotSupported) {
  BareArray array;
  const BareArray& constant = array;
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { constant.GetArrayIdentifier(); }, "'GetArrayIdentifier' is not supported"},
      {[&] { constant.GetArrayInformation(); }, "'GetArrayInformation' is not supported"},
      {[&] { constant.GetArrayRuntimeInformation(); }, "'GetArrayRuntimeInformation' is not supported"},
      {[&] { constant.GetArrayDescription(); }, "'GetArrayDescription' is not supported"},
      {[&] { array.Reboot(); }, "'Reboot' is not supported"},
      {[&] { constant.FirmwareUpgradeInProgress(); }, "'FirmwareUpgradeInProgress' is not supported"},
      {[&] { constant.RequiresSingleArrayFirmwareUpgrade(); }, "'RequiresSingleArrayFirmwareUpgrade' is not supported"},
      {[&] { constant.ListAvailableFirmwares(); }, "'ListAvailableFirmwares' is not supported"},
      {[&] { constant.RequiresFirmwareUpgrade(); }, "'RequiresFirmwareUpgrade' is not supported"},
      {[&] { array.PerformFirmwareUpgrade({}, nullptr, ZqVersion()); }, "'PerformFirmwareUpgrade' is not supported"},
      {[&] { array.SetTime(ZqTimestamp(1)); }, "'SetTime' is not supported"},
      {[&] { array.SetRegulationEnabled(true); }, "'SetRegulationEnabled' is not supported"},
      {[&] { constant.RegulationEnabled(); }, "'RegulationEnabled' is not supported"},
      {[&] { constant.GetRegulationParameters(); }, "'GetRegulationParameters' is not supported"},
      {[&] { array.RegulateTime(); }, "'RegulateTime' is not supported"},
      {[&] { constant.GetSamplerate(); }, "'GetSamplerate' is not supported"},
      {[&] { constant.ListAvailableSamplerates(); }, "'ListAvailableSamplerates' is not supported"},
      {[&] { array.SetSamplerate(48000.0); }, "'SetSamplerate' is not supported"},
      {[&] { array.SetLEDColor(ZqColor(), false); }, "'SetLEDColor' is not supported"},
      {[&] { array.WaitForDeviceReady(0); }, "'WaitForDeviceReady' is not supported"},
      {[&] { array.WaitForDeviceReady(-1); }, "'WaitForDeviceReady' is not supported"},
      {[&] { array.StartStreaming(); }, "'StartStreaming' is not supported"},
      {[&] { array.StopStreaming(); }, "'StopStreaming' is not supported"},
      {[&] { array.CreateArrayAudioStream(); }, "'CreateArrayAudioStream' is not supported"},
      {[&] { array.CreateVideoStream(nullptr); }, "'CreateVideoStream' is not supported"},
      {[&] { array.CreateSensorStream(); }, "'CreateSensorStream' is not supported"},
      {[&] { array.CreatePositionStream(); }, "'CreatePositionStream' is not supported"},
      {[&] { constant.GetDeviceStatusAsJson(); }, "'GetDeviceStatusAsJson' is not supported"},
      {[&] { constant.CheckArrayHealth(); }, "'CheckArrayHealth' is not supported"},
  };
  for (const auto& [call, expected] : cases) {
    EXPECT_EQ(ZqErrorText<ZqMicrophoneArray::APINotSupportedException>(call, kZqNothingThrown), expected);
  }
}

TEST(ZqMicrophoneArrayTest, CapabilityQuestionsAnswerFalse) {
  BareArray array;
  const std::vector<std::pair<std::string, bool>> answers = {
      {"FullRebootSupported", array.FullRebootSupported()},
      {"SupportsFirmwareUpgrade", array.SupportsFirmwareUpgrade()},
      {"TimingSupported", array.TimingSupported()},
      {"IsSingleConsumerArray", array.IsSingleConsumerArray()},
      {"DynamicSamplerateSupported", array.DynamicSamplerateSupported()},
      {"HasLEDControl", array.HasLEDControl()},
      {"HasArrayAudioStream", array.HasArrayAudioStream()},
      {"HasVideoCameraStream", array.HasVideoCameraStream()},
      {"HasArraySensorStream", array.HasArraySensorStream()},
      {"HasPositionStream", array.HasPositionStream()},
      {"HasDeviceStatusAndHealth", array.HasDeviceStatusAndHealth()},
  };
  for (const auto& [name, answer] : answers) {
    EXPECT_FALSE(answer) << name;
  }
}

TEST(ZqMicrophoneArrayTest, ListsAndViewsAreEmpty) {
  BareArray array;
  EXPECT_TRUE(array.GetVideoCameras().empty());
  EXPECT_EQ(array.GetProductionMicrophoneArray(), nullptr);
  EXPECT_EQ(array.GetDebugMicrophoneArray(), nullptr);
  EXPECT_EQ(array.MissingStaticFields(), std::make_pair(false, std::string()));
}

TEST(ZqMicrophoneArrayTest, InformationListsItsSevenKeysInOrder) {
  ZqMicrophoneArray::ArrayInformation information{
      "id-1", "usb-gen1", "S123", "A456", "R2", ZqVersion(1, 2, 3, "beta"), ZqVersion(4, 5, 6, "")};
  const ZqKeyValueList list = information.AsList();
  const std::vector<std::string> keys = {"arrayIdentifier",         "arrayFamily",         "arraySerialNumber",
                                         "arrayArticleNumber",      "arrayRevisionNumber", "arrayFirmwareVersion",
                                         "arrayStaticConfigVersion"};
  EXPECT_EQ(Keys(list), keys);
  EXPECT_EQ(list.Get("arrayFamily").GetString(), "usb-gen1");
  EXPECT_EQ(list.Get("arrayFirmwareVersion").GetString(), ZqVersion(1, 2, 3, "beta").ToString(ZqVersion::Full));
  EXPECT_EQ(list.Get("arrayStaticConfigVersion").GetString(), ZqVersion(4, 5, 6, "").ToString(ZqVersion::Full));

  EXPECT_EQ(Keys(ZqMicrophoneArray::ArrayInformation{}.AsList()), keys);
}

TEST(ZqMicrophoneArrayTest, RuntimeInformationListsTheIdentifierAlone) {
  const ZqKeyValueList list = ZqMicrophoneArray::ArrayRuntimeInformation{"id-7"}.AsList();
  EXPECT_EQ(Keys(list), std::vector<std::string>{"arrayIdentifier"});
  EXPECT_EQ(list.Get("arrayIdentifier").GetString(), "id-7");
}

TEST(ZqMicrophoneArrayTest, SupportedArraysJoinTheDriverListsInOrder) {
  auto type = [](const std::string& name) {
    return ArrayDescription::ConstructionParameters::Create(name, ZqVersion(1, 0, 0, ""), "");
  };
  const auto a = type("NetA");
  const auto b = type("NetB");
  const auto c = type("Usb");
  {
    ZqScopedMicrophoneArrayDrivers drivers({std::make_shared<ZqFakeMicrophoneArrayDriver>(
        std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>{b, a})});
    EXPECT_EQ(ZqMicrophoneArray::ListSupportedArrays(),
              (std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>{b, a}));
  }
  {
    ZqScopedMicrophoneArrayDrivers drivers(
        {std::make_shared<ZqFakeMicrophoneArrayDriver>(
             std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>{b, a}),
         std::make_shared<ZqFakeMicrophoneArrayDriver>(
             std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>{c, a})});
    EXPECT_EQ(ZqMicrophoneArray::ListSupportedArrays(),
              (std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>{b, a, c, a}));
  }
  EXPECT_TRUE(ZqMicrophoneArray::ListSupportedArrays().empty());
}

}  // namespace

}  // namespace zq_microphone_array_test
