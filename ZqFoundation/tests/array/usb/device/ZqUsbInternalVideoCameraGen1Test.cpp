#include <zqf/array/usb/device/ZqUsbInternalVideoCameraGen1.h>

#include <zqf/array/usb/device/ZqUsbInternalVideoStreamGen1.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/device/ZqSimulatedUsbVideoEndpoint.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

namespace usb_internal_video_camera_test {

namespace sim = ZqSimulatedUsbArray;
namespace parts = ZqSimulatedUsbArrayParts;
using Write = std::pair<uint32_t, uint8_t>;  // sensor register, byte

constexpr int kWarningLevel = 2;
constexpr uint32_t kStatisticsRegister = 640;

const std::vector<Write> kLineLength2456 = {{0x0104, 1}, {0x0342, 0x09}, {0x0343, 0x98}, {0x0104, 0}};
const std::vector<Write> kExposureReset = {{0x0104, 1}, {0x0202, 0x02}, {0x0203, 0xBC}, {0x0205, 0}, {0x0104, 0}};
const std::vector<Write> kExposure350 = {{0x0104, 1}, {0x0202, 0x01}, {0x0203, 0x5E}, {0x0205, 0}, {0x0104, 0}};
const std::vector<Write> kWhiteBalanceReset = {{0x301C, 0xF0}, {0x3208, 0x00}, {0x5180, 0x04}, {0x5181, 0x01},
                                               {0x5182, 0x03}, {0x5183, 0xF4}, {0x5184, 0x05}, {0x5185, 0x33},
                                               {0x3208, 0x10}, {0x3208, 0xA0}};

std::vector<Write> Joined(std::initializer_list<std::vector<Write>> commands) {
  std::vector<Write> writes;
  for (const auto& command : commands) writes.insert(writes.end(), command.begin(), command.end());
  return writes;
}

// An array of API 1.<api> with two OV9724 cameras; the brightness statistics of both in its FPGA
// registers.
class Ov9724Array {
 public:
  explicit Ov9724Array(uint8_t api) {
    auto description = ZqSimulatedUsbArrayDescription::MicrophonesOnly();
    description.Add("XC7A35T", "FPGA", parts::kFpga, 0, "FPGA")
        .Add("OV9724", "Camera", parts::kOv9724, 0, "Left")
        .Add("OV9724", "Camera", parts::kOv9724, 1, "Right");
    controller = sim::MakeController(api, description);
    array = sim::MakeArray(controller);
    cameras = array->GetVideoCameras();
  }
  void SetBrightness(uint8_t instance0, uint8_t instance1) {
    controller->production.SetRegisters(kStatisticsRegister, {0, 0, instance0, 0, 0, instance1});
  }
  // The sensor register writes of a camera instance so far.
  std::vector<Write> Writes(uint16_t instance) {
    std::lock_guard<std::mutex> lock(controller->gen1_9To1_14.mutex);
    std::vector<Write> writes;
    for (const auto& record : controller->gen1_9To1_14.i2cWrites) {
      if (record.part == parts::kOv9724 && record.instance == instance && record.data.size() == 1) {
        writes.push_back({record.address, record.data[0]});
      }
    }
    return writes;
  }

  ZqScopedXdgFolders folders;
  std::shared_ptr<ZqSimulatedArrayController> controller;
  std::unique_ptr<ZqUsbMicrophoneArrayGen1> array;
  std::vector<std::shared_ptr<ZqVideoCamera>> cameras;
};

std::shared_ptr<ZqDataBlock> Picture() {
  static const auto bytes = ZqSimulatedUsbVideoEndpoint::ReadFixture("camera0_a.jpg");
  return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
}

// Publishes a frame every 20 ms, as a stream's reader would, until `done` holds.
template <typename Condition>
bool FeedFramesUntil(ZqUsbInternalVideoStreamGen1& stream, int index, Condition done,
                     std::chrono::seconds guard = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    stream.PublishSubstreamVideoFrame(index, ZqTimestamp::Now(), Picture());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool EndsWith(const std::vector<Write>& writes, const std::vector<Write>& tail) {
  return writes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), writes.end() - tail.size());
}

// Instance 1 reads its brightness from statistics byte 5, every other instance from byte 2; a
// bright picture halves the integration time, a settled one goes on to the white balance.
TEST(UsbInternalVideoCamera, KeepsEachOv9724CameraExposedFromItsOwnStatistics) {
  struct Case {
    uint16_t instance;
    uint8_t byte2;
    uint8_t byte5;
    std::vector<Write> expected;
  };
  const Case cases[] = {
      {0, 200, 127, Joined({kLineLength2456, kExposureReset, kExposure350})},
      {1, 200, 127, Joined({kLineLength2456, kExposureReset, kWhiteBalanceReset})},
      {1, 127, 200, Joined({kLineLength2456, kExposureReset, kExposure350})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    Ov9724Array simulated(12);
    simulated.SetBrightness(c.byte2, c.byte5);
    auto camera = simulated.cameras.at(c.instance);
    // The first camera asked gets the primary stream, the second a substream of it.
    auto primary = simulated.array->CreateVideoStream(simulated.cameras.at(0));
    auto second = simulated.array->CreateVideoStream(simulated.cameras.at(1));
    auto stream = std::dynamic_pointer_cast<ZqUsbInternalVideoStreamGen1>(primary);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(
        FeedFramesUntil(*stream, c.instance, [&] { return simulated.Writes(c.instance).size() >= c.expected.size(); }));
    EXPECT_EQ(simulated.Writes(c.instance), c.expected);
    EXPECT_TRUE(simulated.Writes(1 - c.instance).empty()) << "the other camera saw no frame";
  }
}

// A failed transfer stops nothing: the calculation resumes with a later frame.
TEST(UsbInternalVideoCamera, ResumesTheExposureAfterATransientFailure) {
  Ov9724Array simulated(12);
  simulated.SetBrightness(200, 200);
  auto stream = std::dynamic_pointer_cast<ZqUsbInternalVideoStreamGen1>(
      simulated.array->CreateVideoStream(simulated.cameras.at(0)));
  ASSERT_TRUE(stream);
  ZqLogCapture log;
  // The first read of the statistics comes back empty.
  std::atomic<int> failures{1};
  simulated.controller->runtime.OnRead(SimulatedArrayProductionState::kRegisterId,
                                       [&](uint32_t offset, uint16_t length) {
                                         std::vector<uint8_t> reply;
                                         if (failures.fetch_sub(1) > 0) return reply;
                                         reply.assign(length, 0);
                                         if (offset == kStatisticsRegister && length == 6)
                                           reply = {0, 0, 200, 0, 0, 200};
                                         return reply;
                                       });
  EXPECT_TRUE(FeedFramesUntil(*stream, 0, [&] { return EndsWith(simulated.Writes(0), kExposure350); }));
  EXPECT_EQ(simulated.Writes(0), Joined({kLineLength2456, kExposureReset, kExposure350}));
  EXPECT_EQ(log.CountAt(kWarningLevel, "CameraFrame - AutoExposure: "), 1u);
}

// An array without the statistics stops the calculation for good, with one warning.
TEST(UsbInternalVideoCamera, StopsTheExposureForGoodOnArraysWithoutTheStatistics) {
  Ov9724Array simulated(10);
  auto stream = std::dynamic_pointer_cast<ZqUsbInternalVideoStreamGen1>(
      simulated.array->CreateVideoStream(simulated.cameras.at(0)));
  ASSERT_TRUE(stream);
  ZqLogCapture log;
  const char* kWarning = "Prototype auto-exposure calculation API is no longer supported. Update software.";
  EXPECT_TRUE(FeedFramesUntil(*stream, 0, [&] { return log.Count(kWarning) > 0; }));
  for (int i = 0; i < 20; ++i) {
    stream->PublishSubstreamVideoFrame(0, ZqTimestamp::Now(), Picture());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(log.Count(kWarning), 1u);
  EXPECT_EQ(simulated.Writes(0), Joined({kLineLength2456, kExposureReset})) << "the reset of the control only";
}

TEST(UsbInternalVideoCamera, ListsAndSetsTheModesOfItsPartAndMakesOneStreamAtATime) {
  Ov9724Array simulated(12);
  auto camera = std::dynamic_pointer_cast<ZqUsbInternalVideoCameraGen1>(simulated.cameras.at(0));
  ASSERT_TRUE(camera);
  const auto [current, available] = camera->ListAvailableFramerateAndResolutions();
  EXPECT_EQ(camera->CanChangeFramerateAndResolution(), available.size() > 1);
  EXPECT_EQ(ZqErrorText([&] { camera->CreateVideoStreamSpecific(BlockSourceFormat::Video::RAW10); }),
            "Unsupported format type");
  auto first = camera->CreateVideoStreamSpecific(BlockSourceFormat::Video::JPEG);
  EXPECT_EQ(ZqErrorText([&] { camera->CreateVideoStreamSpecific(BlockSourceFormat::Video::JPEG); }),
            "Stream has already been createrd");
  first.reset();
  EXPECT_TRUE(camera->CreateVideoStreamSpecific(BlockSourceFormat::Video::JPEG)) << "once the first is gone";
  (void)current;
}

// The description names the camera as the device does, not its sensor's part.
TEST(UsbInternalVideoCamera, DescribesItselfByItsDeviceName) {
  Ov9724Array simulated(12);
  for (const auto& camera : simulated.cameras) {
    const CameraDescription description = camera->GetCameraDescription();
    EXPECT_EQ(description.GetCameraVendor(), CameraDescription::Brellix);
    EXPECT_EQ(description.GetCameraType(), CameraDescription::Usb);
    EXPECT_EQ(description.GetCameraModel(), camera->GetDeviceName());
    EXPECT_NE(description.GetCameraModel(), "OV9724");
  }
}

}  // namespace usb_internal_video_camera_test
