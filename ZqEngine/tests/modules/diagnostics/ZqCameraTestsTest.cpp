// The camera tasks of the diagnostics controller: against the simulated array played live with
// its camera, and their failures before any picture is taken.
#include <modules/diagnostics/CameraFrames.h>
#include <modules/diagnostics/ZqCameraTestController.h>
#include <modules/diagnostics/ZqDiagnosticsController.h>
#include <modules/framegrabber/ArrayVideoframeGrabber.h>

#include <core/stream/block/InputStreamGroup.h>

#include <zqf/platform/ZqPlatform.h>

#include "modules/diagnostics/DiagnosticsTestArrays.h"
#include "session/HeadlessDemoSession.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Result = ZqDiagnosticsPhaseInfo::PhaseResult;
using TestType = ZqDiagnosticsController::CameraTestType;

// The demo's array with a small camera picture.
constexpr const char* kSmallCamera = R"({
  "array": "VRC-Spiral64",
  "sampleRate": "44100",
  "fileDuration": 4,
  "ambientNoiseLevel": 30,
  "video": {"openingAngle": 30, "dimensions": [64, 48], "frameRate": 10, "globalColor": "#1E2A38"},
  "pointSources": [
    {"position": {"point": [0, 0, 5]}, "soundSource": {"type": "sin", "spl": 70, "frequency": 1000}, "label": "tone"}
  ]
})";

// The running platform under another hardware name.
class HardwareNamed : public ZqPlatform {
 public:
  HardwareNamed(ZqPlatform& real, std::string name) : mReal(real), mName(std::move(name)) {}
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override { return mReal.GetDirectory(kind); }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mReal.GetProductExecutablePath(std::move(name));
  }
  std::string GetHardwareName() const override { return mName; }

 private:
  ZqPlatform& mReal;
  std::string mName;
};

std::vector<ZqDiagnosticsPhaseInfo::TestMeasurement> MeasurementsOf(const ZqDiagnosticsPhaseInfo& info) {
  return {info.begin(), info.end()};
}

}  // namespace

TEST(ZqCameraTestsTest, TheDataReadTestCountsTheFramesOfTheLiveArray) {
  session_test::HeadlessDemoSession demo;
  demo.demoConfig = kSmallCamera;
  ZQ_REQUIRE_SET_UP(demo.Open());
  demo.SelectArray();
  const std::string identifier =
      demo.ArrayGroup()->GetInputStreamGroupAttributes().Get("ArrayIdentifier").ConvertToString();
  struct Case {
    std::optional<std::string> hardware;
    ZqDiagnosticsPhaseInfo::TestMeasurement measurement;
    Result result;
  };
  const Case cases[] = {
      {std::nullopt,
       {"Get image(s) from camera", "Image(s) found (1)", "Image(s) found (1)", MeasurementResult::Passed},
       Result::Passed},
      {"FNU-7",
       {"Get image(s) from camera", "Found 1 image(s) but expected 2 for FNU-7", "Image(s) found (2)",
        MeasurementResult::Failed},
       Result::Failed},
  };
  ZqDiagnosticsController controller(demo.engine.get());
  for (const Case& c : cases) {
    std::optional<HardwareNamed> platform;
    std::optional<ZqScopedPlatformOverride> override;
    if (c.hardware) {
      platform.emplace(*ZqPlatform::GetInstance(), *c.hardware);
      override.emplace(*platform);
    }
    DiagnosticsRecorder recorder(controller);
    ASSERT_EQ(controller.StartCameraTest(identifier, TestType::FrameOnly, 0), DiagnosticError{});
    ASSERT_TRUE(recorder.WaitForEnd());
    EXPECT_TRUE(recorder.Errors().empty());
    const RunningDiagnosticTaskInfo info = controller.GetRunningTaskInfo();
    EXPECT_EQ(info.name, "Camera data read test");
    EXPECT_EQ(info.description, "Verify the camera(s) can acquire image data");
    EXPECT_EQ(info.type, DiagnosticTaskType::Test);
    ASSERT_EQ(info.phases.size(), 1u);
    EXPECT_EQ(info.phases[0].GetName(), "Check for valid image data from camera(s)");
    EXPECT_EQ(info.phases[0].GetResult(), c.result);
    EXPECT_EQ(MeasurementsOf(info.phases[0]), std::vector<ZqDiagnosticsPhaseInfo::TestMeasurement>{c.measurement});
  }
}

TEST(ZqCameraTestsTest, AFocusTestOfACameraBeyondTheArraysFails) {
  DiagnosticsTestDiscovery discovery;
  discovery.Add(std::make_shared<DiagnosticsTestArray>("target", "22222"));
  ZqDiagnosticsController controller(nullptr);
  DiagnosticsRecorder recorder(controller);
  ASSERT_EQ(controller.StartCameraTest("target", TestType::Chessboard, 0), DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  const RunningDiagnosticTaskInfo info = controller.GetRunningTaskInfo();
  EXPECT_EQ(info.name, "Camera focus test (camera #1)");
  EXPECT_EQ(info.description, "Tests camera focus using a chessboard as reference");
  EXPECT_EQ(info.phases.at(0).GetName(), "Check camera focus against chessboard");
  EXPECT_EQ(info.phases.at(0).GetResult(), Result::Failed);
  ASSERT_EQ(controller.StartCameraTest("absent", TestType::Chessboard, 1), DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  ASSERT_EQ(controller.StartCameraTest("target", TestType::FrameOnly, 0), DiagnosticError{});
  ASSERT_TRUE(recorder.WaitForEnd());
  std::vector<std::string> errors;
  for (const auto& error : recorder.Errors()) errors.push_back(error.description);
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "Camera index 0 is out of range", "No array was found with identifier absent",
                "The camera cannot be read without the source discovery module (com.brellix.SourceDiscovery)"}));

  ZqCameraTestController direct(nullptr);
  EXPECT_EQ(ZqErrorText([&] { direct.RunFocusTest("absent", 0); }), "Failed to find array with identifier 'absent'");
  EXPECT_EQ(ZqErrorText([&] { direct.RunFocusTest("target", 0); }), "Camera index 0 is out of range");
}

TEST(ZqCameraTestsTest, TheSecondCameraOfAnAr1335cArrayIsTurnedUpright) {
  // A 2 x 1 picture per camera: red left, blue right.
  GrabbedFrames::FrameMap map;
  for (uint16_t stream : {1, 2}) {
    RawRgbImage picture({2, 1}, 3, 6);
    const uint8_t pixels[] = {255, 0, 0, 0, 0, 255};
    std::copy(std::begin(pixels), std::end(pixels), picture.Data());
    map.emplace(StreamIdentifier{0, stream}, picture);
  }
  const GrabbedFrames frames(std::move(map));
  const CameraSpec ar1335c(CameraSpec::CameraTypeFromPartName("LI-AR1335C-MIPI"));
  ASSERT_EQ(ar1335c.GetType(), CameraSpec::LIAR1335C097H);
  struct Case {
    CameraSpec datasheet;
    uint64_t index;
    uint8_t firstRed;
  };
  const Case cases[] = {{ar1335c, 0, 255}, {ar1335c, 1, 0}, {CameraSpec(CameraSpec::OV9724RADA), 1, 255}};
  for (const Case& c : cases) {
    const RawRgbImage frame = CameraFrames::FrameOfCamera(frames, c.index, c.datasheet);
    EXPECT_EQ(frame.Data()[0], c.firstRed) << c.datasheet.LensTypeName() << " camera " << c.index;
  }
  EXPECT_EQ(ZqErrorText([&] { CameraFrames::FrameOfCamera(frames, 2, ar1335c); }),
            "No frame available from camera with index 2");
}
