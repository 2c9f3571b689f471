// Calibrating an array's sensors by commands: the states walked face down and face up, the
// refused switches, the method, and the results saved once into a private folder of the user.
#include <core/session/SensorCalibrationResource.h>

#include "support/ZqErrorText.h"
#include "support/ZqFakeMicrophoneArray.h"
#include "support/ZqScopedXdgFolders.h"

#include <core/source/query/SourceQueryResult.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sensor_calibration_resource_test {

namespace {

// The calibrator of the sensors subsystem as far as the resource sees it: the transitions it
// accepts, and phases that the test finishes.
class ScriptedCalibrator : public SensorCalibrator {
 public:
  explicit ScriptedCalibrator(std::map<std::string, std::shared_ptr<ZqMicrophoneArray>> arrays)
      : SensorCalibrator(nullptr), mArrays(std::move(arrays)) {}

  void SelectArray(const std::string& id) override {
    if (mStates.count(id) == 0) GetCurrentState(id);
    mSelected = id;
  }
  State GetCurrentState(const std::string& id) override {
    if (mArrays.count(id) == 0) throw std::runtime_error("No array with identifier '" + id + "'");
    if (mStates.count(id) == 0) {
      const auto production = mArrays.at(id)->GetProductionMicrophoneArray();
      mStates[id] = production && production->GetSensorCalibrationType() != 0 ? Idle : NotSupported;
    }
    return mStates.at(id);
  }
  void SwitchToState(const std::string& id, State to) override {
    State& state = mStates.at(id);
    const auto only = [&](State accepted, const char* text) {
      if (to != accepted) throw std::runtime_error(text);
      state = to;
    };
    switch (state) {
      case NotSupported:
        throw std::runtime_error("Cannot change state from NotSupported state");
      case Idle:
        return only(ArrayLayingDownRunning, "State must be ArrayLayingDownRunning");
      case ArrayLayingDownFinished:
        samples = 0;
        return only(ArrayLayingUpRunning, "State must be ArrayLayingUpRunning");
      case CalibrationDoneWaitingForWrite:
        only(CalibrationDataWrite, "State must be CalibrationDataWrite");
        state = CalibrationDataWriteDone;
        return;
      case CalibrationDataWriteDone:
        return only(Idle, "State must be Idle");
      default:
        return;
    }
  }
  Progress GetProgress() const override { return {samples, static_cast<int>(samples / 5)}; }
  std::shared_ptr<SensorCalibrationDataset> GetCalibrationDataset() const override { return dataset; }
  std::shared_ptr<ZqMicrophoneArray> FindArray(const std::string& id) const override {
    const auto found = mArrays.find(id);
    return found == mArrays.end() ? nullptr : found->second;
  }

  // The selected array's phase collects its 500 blocks.
  void FinishPhase() {
    samples = 500;
    State& state = mStates.at(mSelected);
    state = state == ArrayLayingDownRunning ? ArrayLayingDownFinished : CalibrationDoneWaitingForWrite;
  }

  uint64_t samples = 0;
  std::shared_ptr<SensorCalibrationDataset> dataset = std::make_shared<SensorCalibrationDataset>();

 private:
  std::map<std::string, std::shared_ptr<ZqMicrophoneArray>> mArrays;
  std::map<std::string, State> mStates;
  std::string mSelected;
};

// An array that reports its serial number.
class SerialArray : public ZqFakeMicrophoneArray {
 public:
  using ZqFakeMicrophoneArray::ZqFakeMicrophoneArray;
  ArrayInformation GetArrayInformation() const override {
    ArrayInformation information;
    information.identifier = GetArrayIdentifier();
    information.serialNumber = "SN-42";
    return information;
  }
};

class SensorCalibrationResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    array->Production().sensorCalibrationType = 2;
    resource.SessionWillStart();
  }
  ZqKeyValueList Command(const std::string& name, ZqKeyValueList arguments = ZqKeyValueList()) {
    arguments.AddOrOverwrite({"arrayIdentifier", ZqValue("usb-1")});
    return resource.HandleCommand(name, arguments);
  }
  ZqKeyValueList Switch(const std::string& state) { return Command("SwitchState", {{"newState", state}}); }
  std::string State() { return Command("GetState").Get("state").GetString(); }

  ZqScopedXdgFolders folders;
  std::shared_ptr<SerialArray> array = std::make_shared<SerialArray>("usb-1");
  ScriptedCalibrator* calibrator = nullptr;
  SensorCalibrationResource resource{
      nullptr, [this](std::shared_ptr<SourceQueryResult>) {
        auto made = std::make_unique<ScriptedCalibrator>(
            std::map<std::string, std::shared_ptr<ZqMicrophoneArray>>{{"usb-1", array}});
        made->dataset->calibrations[ZqSensorStream{3, 1, ZqSensorType::Accelerometer}] =
            ZqKeyValueList{{"Offset", ZqKeyValueList{{"x", 0.1}, {"y", 0.2}, {"z", 0.3}}}};
        calibrator = made.get();
        return made;
      }};
};

const ZqKeyValueList kSuccess{{"status", ZqValue("success")}};

TEST_F(SensorCalibrationResourceTest, WalksFaceDownAndFaceUpAndSavesTheResultsOnceInAPrivateFolder) {
  EXPECT_EQ(Command("GetMethod"), (ZqKeyValueList{{"magnetometer", true}}));
  EXPECT_EQ(State(), "Idle");
  EXPECT_EQ(Switch("ArrayLayingUpRunning"), (ZqKeyValueList{{"error", "State must be ArrayLayingDownRunning"}}));
  EXPECT_EQ(Switch("idle"), (ZqKeyValueList{{"error", "Unknown State string"}}));
  EXPECT_EQ(Switch("ArrayLayingDownRunning"), kSuccess);
  EXPECT_EQ(Switch("ArrayLayingDownRunning"), kSuccess) << "already collecting: nothing changes";
  calibrator->samples = 250;
  EXPECT_EQ(Command("GetState"), (ZqKeyValueList{{"state", ZqValue("ArrayLayingDownRunning")},
                                                 {"numSamples", ZqValue("250")},
                                                 {"progress", ZqValue("50")}}));
  calibrator->FinishPhase();
  EXPECT_EQ(State(), "ArrayLayingDownFinished");
  EXPECT_EQ(Switch("ArrayLayingUpRunning"), kSuccess);
  EXPECT_EQ(Command("GetState"),
            (ZqKeyValueList{
                {"state", ZqValue("ArrayLayingUpRunning")}, {"numSamples", ZqValue("0")}, {"progress", ZqValue("0")}}));
  calibrator->FinishPhase();

  const ZqKeyValueList done = Command("GetState");
  EXPECT_EQ(done.Get("state").GetString(), "CalibrationDoneWaitingForWrite");
  EXPECT_EQ(
      done.Get("calibrations").GetValueList()[0].GetKeyValueList(),
      (ZqKeyValueList{{"partId", ZqValue("3")},
                      {"instanceId", ZqValue("1")},
                      {"sensorType", ZqValue("Accelerometer")},
                      {"result", ZqKeyValueList{{"Offset", ZqKeyValueList{{"x", 0.1}, {"y", 0.2}, {"z", 0.3}}}}}}));
  const std::filesystem::path folder = done.Get("url").GetString();
  // The calibration's folder as the storage writes it.
  for (const char* file :
       {"calibration.json", "dataUp.json", "dataDown.json", "dataRotating.json", "dataRotatingAllSamples.json"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / file)) << file;
  }
  std::ifstream calibration(folder / "calibration.json");
  const std::string text((std::istreambuf_iterator<char>(calibration)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"1.1.0\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"partId\": 3"), std::string::npos) << text;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.parent_path()), {}), 1)
      << "nothing left beside the folder";
  EXPECT_EQ(folder.parent_path(), SensorCalibrationResource::ResultsFolder());
  EXPECT_EQ(folder.filename().string().rfind("sensor-calibration-SN-42-", 0), 0u) << folder;
  // In the user's own state folder, not the shared temporary one.
  EXPECT_EQ(folder.string().rfind(std::string(std::getenv("XDG_STATE_HOME")) + "/", 0), 0u) << folder;
  for (const auto& private_folder : {folder, folder.parent_path()}) {
    struct stat status {};
    ASSERT_EQ(::lstat(private_folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode)) << private_folder;
    EXPECT_EQ(status.st_mode & 0777, 0700u) << private_folder;
  }
  // Asked again: the same place, not saved again.
  std::filesystem::remove(folder / "dataUp.json");
  EXPECT_EQ(Command("GetState").Get("url").GetString(), folder.string());
  EXPECT_FALSE(std::filesystem::exists(folder / "dataUp.json"));

  EXPECT_EQ(Switch("CalibrationDataWrite"), kSuccess);
  EXPECT_EQ(State(), "CalibrationDataWriteDone");
  EXPECT_EQ(Switch("Idle"), kSuccess);
  // A new session start calibrates afresh and saves again.
  resource.SessionWillStart();
  EXPECT_EQ(State(), "Idle");
}

TEST_F(SensorCalibrationResourceTest, RefusesWhatItCannotDo) {
  EXPECT_EQ(ZqThrownText([&] { Command("Calibrate"); }), "runtime_error: Command not found 'Calibrate'");
  EXPECT_EQ(ZqThrownText([&] {
              resource.HandleCommand("Calibrate", ZqKeyValueList{{"arrayIdentifier", "usb-9"}});
            }),
            "runtime_error: No array with identifier 'usb-9'");
  array->Production().sensorCalibrationType = 0;
  EXPECT_EQ(Command("GetMethod"), (ZqKeyValueList{{"error", "Array does not support calibration"}}));
  array->Production().sensorCalibrationType = 7;
  EXPECT_EQ(Command("GetMethod"), (ZqKeyValueList{{"error", "Unknown sensor calibration type"}}));
  resource.SessionWillTerminate();
  EXPECT_EQ(ZqThrownText([&] { Command("GetState"); }), "runtime_error: SensorCalibrationResource: not started");
}

}  // namespace

}  // namespace sensor_calibration_resource_test
