#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/description/ZqDebugMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/array/usb/driver/ZqMorvaneHostContext.h>
#include <zqf/jsonschema/Builder.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/parameter/ZqParameterDescription.h>

#include "array/description/ZqSpiral64Fixture.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqFakeMicrophoneArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zq_production_microphone_array_test {

namespace {

// Supplies only the operations the interface leaves pure.
class BareProduction : public ZqProductionMicrophoneArray {
 public:
  std::vector<std::shared_ptr<const CameraLens>> GetCameraLenses() override { return {}; }
  void SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>>) override {}
  std::vector<std::shared_ptr<const ZqParameterDescription>> ListFactorySettings() override { return {}; }
  Json::Schema::Schema<Json::Schema::Object> GetFactorySettingsSchema() override {
    return Json::Schema::Schema<Json::Schema::Object>("bare");
  }
  std::map<std::string, std::string> ReadFactorySettings() override { return {}; }
  std::string WriteFactorySettings(std::map<std::string, std::string>) override { return {}; }
  void VitalizeArray() override {}
};

// CameraLens is the lens model of the cameras subsystem, which is not built yet; the production
// view only stores and hands back shared pointers to lenses, so the tests use pointers that are
// never dereferenced, each keeping an owner of its own alive.
std::shared_ptr<const CameraLens> OpaqueLens() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<const CameraLens>(owner, reinterpret_cast<const CameraLens*>(owner.get()));
}

const ZqProductComponent kBoard{"main", "board", "VRC-B-1", "B-0042", "R2"};
const ZqProductComponent kCamera{"cam-0", "module", "VRC-Cam-A", "C-0007", "R1"};

ZqArrayAssemblyInfo InfoOf(const std::vector<ZqProductComponent>& parts) {
  ZqArrayAssemblyInfo info;
  for (const auto& part : parts) info.AddPart(part);
  return info;
}

std::vector<std::string> ChangelogTexts(const ZqProductionMicrophoneArray::DeviceChangelog& log) {
  std::vector<std::string> texts;
  for (const auto& [time, text] : log) texts.push_back(text);
  return texts;
}

TEST(ZqProductionMicrophoneArrayTest, OperationsWithoutCapabilityAreNotSupported) {
  BareProduction view;
  const BareProduction& constant = view;
  const SensorCalibrationData calibration{ZqKeyValueList()};
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { constant.GetAssemblyInfo(); }, "'GetAssemblyInfo' is not supported"},
      {[&] { view.WriteAssemblyInfo(InfoOf({kBoard})); }, "'WriteAssemblyInfo' is not supported"},
      {[&] { view.WriteSensorCalibration(calibration); }, "'WriteSensorCalibration' is not supported"},
      {[&] { constant.GetSensorCalibration(); }, "'GetSensorCalibration' is not supported"},
      {[&] { view.WriteAudioCalibration(std::make_shared<ZqAudioCalibration>(std::vector<std::string>{"Mic01"})); },
       "'WriteAudioCalibration' is not supported"},
      {[&] { view.WriteAudioCalibration(nullptr); }, "'WriteAudioCalibration' is not supported"},
      {[&] { constant.GetAudioCalibration(); }, "'GetAudioCalibration' is not supported"},
      {[&] { constant.GetDeviceChangelog(); }, "'GetDeviceChangelog' is not supported"},
      {[&] { view.WriteDeviceChangelogEntry(ZqTimestamp(1), "entry"); },
       "'WriteDeviceChangelogEntry' is not supported"},
  };
  for (const auto& [call, expected] : cases) {
    EXPECT_EQ(ZqErrorText<ZqMicrophoneArray::APINotSupportedException>(call, kZqNothingThrown), expected);
  }
}

TEST(ZqProductionMicrophoneArrayTest, CapabilityQuestionsAnswerNo) {
  const BareProduction view;
  EXPECT_FALSE(view.SupportsAssemblyInfo());
  EXPECT_FALSE(view.HasAudioCalibrationSupport());
  EXPECT_FALSE(view.SupportsDeviceChangelog());
  EXPECT_EQ(view.GetSensorCalibrationType(), 0);
}

TEST(ZqProductionMicrophoneArrayTest, FakeArrayOffersAViewThatSupportsEverything) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetProductionMicrophoneArray();
  ASSERT_NE(view, nullptr);
  EXPECT_NE(view, array.GetProductionMicrophoneArray()) << "a new view on every request";
  EXPECT_TRUE(view->SupportsAssemblyInfo());
  EXPECT_TRUE(view->HasAudioCalibrationSupport());
  EXPECT_TRUE(view->SupportsDeviceChangelog());
  EXPECT_EQ(view->GetSensorCalibrationType(), 1);
  array.Production().sensorCalibrationType = 2;
  EXPECT_EQ(view->GetSensorCalibrationType(), 2);
}

TEST(ZqProductionMicrophoneArrayTest, FreshArrayHoldsNothing) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetProductionMicrophoneArray();
  EXPECT_TRUE(view->GetAssemblyInfo().IsEmpty());
  EXPECT_EQ(view->GetAudioCalibration(), nullptr);
  EXPECT_EQ(view->GetSensorCalibration().GetList(), ZqKeyValueList());
  EXPECT_TRUE(view->GetDeviceChangelog().empty());
  EXPECT_TRUE(view->GetCameraLenses().empty());
  EXPECT_TRUE(view->ReadFactorySettings().empty());
}

TEST(ZqProductionMicrophoneArrayTest, AssemblyInfoIsStoredInTheHostContextOfTheEeprom) {
  ZqFakeMicrophoneArray array("fake-1");
  const ZqArrayAssemblyInfo info = InfoOf({kBoard, kCamera});
  array.GetProductionMicrophoneArray()->WriteAssemblyInfo(info);
  EXPECT_EQ(array.GetProductionMicrophoneArray()->GetAssemblyInfo(), info);

  // What the debug view sees of the same unit.
  const auto debug = array.GetDebugMicrophoneArray();
  const ZqDebugMicrophoneArray::Memory eeprom{"EepromMain", ZqDebugMicrophoneArray::MemoryKind::Eeprom, 0, 65536};
  const auto blob = debug->ReadMemory(eeprom, 0, ZqMorvaneHostContext::kSizeBytes);
  const std::string marker = zqtest::BytesOf(*debug->ReadMemory(eeprom, 24576, 3));
  EXPECT_EQ(marker, std::string("HC\x01"));
  EXPECT_EQ(ZqMorvaneHostContext(blob).GetArrayAssemblyInfo(), info);
}

TEST(ZqProductionMicrophoneArrayTest, EachWriteKeepsTheOtherItemsOfTheHostContext) {
  const ZqKeyValueList sensorList = ZqSpiral64Fixture::SensorCalibrationList();
  const std::vector<std::string> disabled = {"Mic07", "Mic63"};
  using Step = std::function<void(ZqProductionMicrophoneArray&)>;
  const Step assembly = [](ZqProductionMicrophoneArray& view) { view.WriteAssemblyInfo(InfoOf({kBoard})); };
  const Step audio = [&](ZqProductionMicrophoneArray& view) {
    view.WriteAudioCalibration(std::make_shared<ZqAudioCalibration>(disabled));
  };
  const Step sensors = [&](ZqProductionMicrophoneArray& view) {
    view.WriteSensorCalibration(SensorCalibrationData(sensorList));
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"assembly, audio, sensors", {assembly, audio, sensors}},
      {"sensors, audio, assembly", {sensors, audio, assembly}},
      {"audio, assembly, sensors, audio again", {audio, assembly, sensors, audio}},
  };
  for (const Case& c : cases) {
    ZqFakeMicrophoneArray array("fake-1");
    for (const Step& step : c.steps) step(*array.GetProductionMicrophoneArray());
    const auto view = array.GetProductionMicrophoneArray();
    EXPECT_EQ(view->GetAssemblyInfo(), InfoOf({kBoard})) << c.what;
    ASSERT_NE(view->GetAudioCalibration(), nullptr) << c.what;
    EXPECT_EQ(view->GetAudioCalibration()->GetDisabledElements(), disabled) << c.what;
    EXPECT_EQ(view->GetSensorCalibration().GetList(), sensorList) << c.what;
  }
}

TEST(ZqProductionMicrophoneArrayTest, RewritingAnItemReplacesIt) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetProductionMicrophoneArray();
  view->WriteAssemblyInfo(InfoOf({kBoard, kCamera}));
  view->WriteAssemblyInfo(InfoOf({kCamera}));
  EXPECT_EQ(view->GetAssemblyInfo(), InfoOf({kCamera}));
  view->WriteAssemblyInfo(ZqArrayAssemblyInfo());
  EXPECT_TRUE(view->GetAssemblyInfo().IsEmpty());
  view->WriteAudioCalibration(std::make_shared<ZqAudioCalibration>(std::vector<std::string>{"Mic01"}));
  view->WriteAudioCalibration(std::make_shared<ZqAudioCalibration>(std::vector<std::string>{}));
  EXPECT_TRUE(view->GetAudioCalibration()->GetDisabledElements().empty());
}

TEST(ZqProductionMicrophoneArrayTest, RefusesToWriteAnAbsentAudioCalibration) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetProductionMicrophoneArray();
  EXPECT_EQ(ZqThrownText([&] { view->WriteAudioCalibration(nullptr); }),
            "invalid_argument: WriteAudioCalibration without a calibration");
  EXPECT_EQ(array.Memories().writes["EepromMain"], 0);
  EXPECT_EQ(view->GetAudioCalibration(), nullptr);
}

TEST(ZqProductionMicrophoneArrayTest, FailingMemoriesFailTheOperationsAndKeepWhatWasStored) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetProductionMicrophoneArray();
  view->WriteAssemblyInfo(InfoOf({kBoard}));
  view->WriteDeviceChangelogEntry(ZqTimestamp(10), "first");
  array.Memories().FailWritesOf("EepromMain");
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const std::vector<Case> writes = {
      {"assembly info", [&] { view->WriteAssemblyInfo(InfoOf({kCamera})); }},
      {"audio calibration",
       [&] { view->WriteAudioCalibration(std::make_shared<ZqAudioCalibration>(std::vector<std::string>{"Mic01"})); }},
      {"sensor calibration",
       [&] { view->WriteSensorCalibration(SensorCalibrationData(ZqSpiral64Fixture::SensorCalibrationList())); }},
      {"changelog entry", [&] { view->WriteDeviceChangelogEntry(ZqTimestamp(20), "second"); }},
  };
  for (const Case& c : writes) {
    EXPECT_EQ(ZqThrownText(c.call), "runtime_error: write of memory 'EepromMain' failed") << c.what;
  }
  EXPECT_EQ(view->GetAssemblyInfo(), InfoOf({kBoard}));
  EXPECT_EQ(view->GetAudioCalibration(), nullptr);
  EXPECT_EQ(ChangelogTexts(view->GetDeviceChangelog()), std::vector<std::string>{"first"});

  array.Memories().FailReadsOf("EepromMain");
  const std::vector<Case> reads = {
      {"assembly info", [&] { view->GetAssemblyInfo(); }},
      {"audio calibration", [&] { view->GetAudioCalibration(); }},
      {"sensor calibration", [&] { view->GetSensorCalibration(); }},
      {"changelog", [&] { view->GetDeviceChangelog(); }},
  };
  for (const Case& c : reads) {
    EXPECT_EQ(ZqThrownText(c.call), "runtime_error: read of memory 'EepromMain' failed") << c.what;
  }
}

TEST(ZqProductionMicrophoneArrayTest, ChangelogListsEntriesInTimeOrderKeepingEqualTimes) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetProductionMicrophoneArray();
  const std::vector<std::pair<long long, std::string>> written = {{300, "calibrated"},
                                                                  {100, "assembled"},
                                                                  {200, "Starting assembly info writing"},
                                                                  {200, "Ended assembly info writing"},
                                                                  {-5, "before 1970"}};
  for (const auto& [nanoseconds, text] : written) view->WriteDeviceChangelogEntry(ZqTimestamp(nanoseconds), text);

  const auto log = array.GetProductionMicrophoneArray()->GetDeviceChangelog();
  const std::vector<std::pair<long long, std::string>> expected = {{-5, "before 1970"},
                                                                   {100, "assembled"},
                                                                   {200, "Starting assembly info writing"},
                                                                   {200, "Ended assembly info writing"},
                                                                   {300, "calibrated"}};
  std::vector<std::pair<long long, std::string>> read;
  for (const auto& [time, text] : log) read.emplace_back(time.GetNanoSeconds(), text);
  EXPECT_EQ(read, expected);
}

TEST(ZqProductionMicrophoneArrayTest, ChangelogEntryTextsAreCheckedAndCutToTheSlot) {
  struct Case {
    const char* what;
    std::string text;
    std::string thrown;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"empty text", "", "runtime_error: There is no text in the log entry", ""},
      {"one byte", "x", "(nothing thrown)", "x"},
      {"a full slot", std::string(118, 'f'), "(nothing thrown)", std::string(118, 'f')},
      {"longer than a slot", std::string(200, 'l'), "(nothing thrown)", std::string(118, 'l')},
  };
  for (const Case& c : cases) {
    ZqFakeMicrophoneArray array("fake-1");
    const auto view = array.GetProductionMicrophoneArray();
    EXPECT_EQ(ZqThrownText([&] { view->WriteDeviceChangelogEntry(ZqTimestamp(1), c.text); }), c.thrown) << c.what;
    const auto texts = ChangelogTexts(view->GetDeviceChangelog());
    EXPECT_EQ(texts, c.stored.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.stored}) << c.what;
  }
}

TEST(ZqProductionMicrophoneArrayTest, FullChangelogRefusesFurtherEntries) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetProductionMicrophoneArray();
  for (int i = 0; i < 256; ++i) view->WriteDeviceChangelogEntry(ZqTimestamp(i), "entry " + std::to_string(i));
  EXPECT_EQ(ZqThrownText([&] { view->WriteDeviceChangelogEntry(ZqTimestamp(999), "one too many"); }),
            "runtime_error: Production log is full");
  const auto log = view->GetDeviceChangelog();
  ASSERT_EQ(log.size(), 256u);
  EXPECT_EQ(log.rbegin()->second, "entry 255");
}

TEST(ZqProductionMicrophoneArrayTest, LensesAreKeptByTheArrayAcrossViews) {
  ZqFakeMicrophoneArray array("fake-1");
  const std::vector<std::shared_ptr<const CameraLens>> lenses = {OpaqueLens(), OpaqueLens()};
  array.GetProductionMicrophoneArray()->SetCameraLenses(lenses);
  EXPECT_EQ(array.GetProductionMicrophoneArray()->GetCameraLenses(), lenses);
  array.GetProductionMicrophoneArray()->SetCameraLenses({});
  EXPECT_TRUE(array.GetProductionMicrophoneArray()->GetCameraLenses().empty());
}

TEST(ZqProductionMicrophoneArrayTest, FactorySettingsAreListedDescribedAndWritten) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetProductionMicrophoneArray();
  std::vector<std::string> names;
  for (const auto& parameter : view->ListFactorySettings()) names.push_back(parameter->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"Serial number", "Vendor ID"}));

  const ZqKeyValueList schema = view->GetFactorySettingsSchema().ToKeyValueList();
  const ZqKeyValueList& properties = schema.Get("properties").GetKeyValueList();
  EXPECT_EQ(properties.Get("Serial number").GetKeyValueList().Get("pattern").GetString(), "^[0-9]{1,5}$");
  EXPECT_EQ(properties.Get("Vendor ID").GetKeyValueList().Get("enum").GetValueList(),
            (ZqValueList{ZqValue("Anonymous vendor ID"), ZqValue("Brellix public vendor ID")}));

  EXPECT_EQ(ZqThrownText([&] {
              view->WriteFactorySettings({{"Serial number", "7"}, {"Colour", "red"}});
            }),
            "invalid_argument: Unknown factory setting: Colour");
  EXPECT_TRUE(view->ReadFactorySettings().empty());
  EXPECT_EQ(view->WriteFactorySettings({{"Serial number", "00032"}}), "Wrote 1 factory settings");
  EXPECT_EQ(array.GetProductionMicrophoneArray()->ReadFactorySettings(),
            (std::map<std::string, std::string>{{"Serial number", "00032"}}));
}

TEST(ZqProductionMicrophoneArrayTest, VitalizingIsCountedByTheArray) {
  ZqFakeMicrophoneArray array("fake-1");
  array.GetProductionMicrophoneArray()->VitalizeArray();
  array.GetProductionMicrophoneArray()->VitalizeArray();
  EXPECT_EQ(array.Production().vitalizeCount, 2);
}

}  // namespace

}  // namespace zq_production_microphone_array_test
