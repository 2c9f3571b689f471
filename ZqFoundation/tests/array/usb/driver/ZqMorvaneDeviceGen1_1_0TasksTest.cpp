#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>

#include <zqf/array/usb/driver/MvTaskNames.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0_Impl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zq_morvane_device_gen1_1_0_tasks_test {

namespace {

using VendorRequest = ZqSimulatedArrayController::VendorRequest;
using Bytes = std::vector<uint8_t>;

// Generation 1.1.0 on a simulated array. The completion wait, the state switch and the USB speed
// belong to the vendor-request side of the driver; here they are stand-ins that record their use.
class TaskDevice : public ZqMorvaneDeviceGen1_1_0 {
 public:
  explicit TaskDevice(std::shared_ptr<ZqSimulatedArrayController> array)
      : ZqMorvaneDeviceGen1_1_0(array), array_(std::move(array)) {}

  int32_t _WaitForInternalOperationCompletionWithRetries(uint32_t attempts) override {
    waitAttempts = attempts;
    waits.fetch_add(1);
    if (waitFails) throw MvException("Failed to wait for operation completion with retries.", 0);
    // Widens the window in which another thread's request could slip in.
    for (int i = 0; i < yieldsInWait; ++i) std::this_thread::yield();
    return 0;
  }
  // Records the state and how many control requests had been sent before the switch.
  void _SwitchToState(MvControllerState state) override { switches.push_back({state, array_->Requests().size()}); }
  MvUsbSpeed _GetUsbSpeed() override { return usbSpeed; }

  using ZqMorvaneDeviceGen1_1_0::_Impl;

  struct Switch {
    MvControllerState state;
    size_t requestsBefore;
  };
  std::atomic<int> waits{0};
  std::atomic<uint32_t> waitAttempts{0};
  bool waitFails = false;
  int yieldsInWait = 0;
  std::vector<Switch> switches;
  MvUsbSpeed usbSpeed = MvUsbSpeedSuper;

 private:
  std::shared_ptr<ZqSimulatedArrayController> array_;
};

class Tasks : public ::testing::Test {
 protected:
  std::shared_ptr<ZqSimulatedArrayController> array = MakeSimulatedArray();
  TaskDevice device{array};

  std::vector<VendorRequest> Sent() const {
    std::vector<VendorRequest> sent;
    for (const auto& recorded : array->Requests()) sent.push_back(recorded.request);
    return sent;
  }
  // The OUT data of the last request with the code.
  Bytes LastData(uint8_t code) const {
    auto matching = array->Requests(code);
    return matching.empty() ? Bytes{} : matching.back().data;
  }
  void UseTasks(std::vector<SimulatedArrayTask> tasks) { array->tasks.tasks = std::move(tasks); }
};

std::string Describe(const VendorRequest& r) {
  char text[96];
  std::snprintf(text, sizeof text, "{type 0x%02X, request 0x%02X, value %u, index %u, length %u, %u ms}", r.requestType,
                r.request, r.value, r.index, r.length, r.timeoutMs);
  return text;
}

std::string Describe(const std::vector<VendorRequest>& requests) {
  std::string text;
  for (const auto& r : requests) text += Describe(r) + "\n";
  return text;
}

// The exception's text and code, or "<none>".
template <typename Call>
std::pair<std::string, int32_t> Failure(Call call) {
  return ZqDescribeThrown<ZqMorvaneDevice::MvException>(
      call,
      [](const ZqMorvaneDevice::MvException& e) { return std::pair<std::string, int32_t>(e.what(), e.GetErrorCode()); },
      {"<none>", 0});
}

MvCameraMode Mode(int32_t id, int32_t frameRate, double width, double height, bool isDefault, int32_t format) {
  return MvCameraMode{id, frameRate, ZqSize2<double>(width, height), isDefault, format};
}

const MvCameraMode kMode5Mp = Mode(1, 15, 2592, 1944, true, 1);
const MvCameraMode kMode960p = Mode(2, 45, 1280, 960, false, 1);
const MvCameraMode kModeJpeg720p = Mode(3, 15, 1280, 720, true, 1);
const MvCameraMode kModeRaw720p = Mode(4, 3, 1280, 720, false, 2);
const MvCameraMode kUnknownMode = Mode(0, -1, -1, -1, true, 1);

std::shared_ptr<ZqHeapDataBlock> Block(size_t size, uint8_t fill = 0) {
  auto block = ZqHeapDataBlock::Create(size);
  std::memset(block->Data(), fill, size);
  return block;
}

TEST_F(Tasks, SendsEachTaskRequestWithItsFields) {
  struct Case {
    const char* name;
    std::function<void(TaskDevice&)> call;
    std::vector<VendorRequest> expected;
  };
  const std::vector<Case> cases = {
      {"task count and list",
       [](TaskDevice& d) { d._GetTaskListUsingControlEndpoint(); },
       {{0xC0, 0x90, 0, 0, 2, 1000}, {0xC0, 0x91, 0, 0, 40, 1000}}},
      {"task descriptor", [](TaskDevice& d) { d._GetTaskUsingControlEndpoint(7); }, {{0xC0, 0x92, 0, 7, 6, 1000}}},
      {"trigger", [](TaskDevice& d) { d._TriggerTaskUsingControlEndpoint(13, 3); }, {{0x40, 0x93, 3, 13, 0, 5000}}},
      {"data write and status",
       [](TaskDevice& d) { d._WriteTaskData(1, 2, 49, nullptr); },
       {{0x40, 0x95, 2, 0, 6, 5000}, {0xC0, 0x9B, 0, 0, 8, 1000}}},
      {"data write with payload",
       [](TaskDevice& d) { d._WriteTaskData(1, 0, 112, Block(4)); },
       {{0x40, 0x95, 0, 0, 19, 5000}, {0xC0, 0x9B, 0, 0, 8, 1000}}},
      {"read set-up, status and fetch",
       [](TaskDevice& d) { d._ReadTaskData(5, 2, 96, 2); },
       {{0x40, 0x97, 0, 0, 15, 1000}, {0xC0, 0x9B, 0, 0, 8, 1000}, {0xC0, 0x96, 2, 0, 2, 1000}}},
      {"task id for operation",
       [](TaskDevice& d) { d._GetTaskIdForOperationUsingControlEndpoint(131, 5); },
       {{0xC0, 0x9C, 5, 131, 2, 1000}}},
      {"task status", [](TaskDevice& d) { d._GetTaskStatus(); }, {{0xC0, 0x9B, 0, 0, 8, 1000}}},
  };
  for (const auto& c : cases) {
    auto freshArray = MakeSimulatedArray();
    TaskDevice fresh(freshArray);
    c.call(fresh);
    std::vector<VendorRequest> sent;
    for (const auto& recorded : freshArray->Requests()) sent.push_back(recorded.request);
    EXPECT_EQ(sent, c.expected) << c.name << ", sent:\n" << Describe(sent);
  }
}

TEST_F(Tasks, BuildsTaskMessagesByteForByte) {
  struct Case {
    const char* name;
    std::function<void(TaskDevice&)> call;
    uint8_t request;
    uint16_t value;  // the instance for writes, 0 for read set-ups
    Bytes message;
  };
  const std::vector<Case> cases = {
      {"audio on", [](TaskDevice& d) { d.EnableAudioStreaming(1, 3); }, 0x95, 3, {49, 0, 0, 0, 1, 0}},
      {"audio off", [](TaskDevice& d) { d.DisableAudioStreaming(1, 0); }, 0x95, 0, {48, 0, 0, 0, 1, 0}},
      {"video on", [](TaskDevice& d) { d.EnableVideoStreaming(32, 0); }, 0x95, 0, {81, 0, 0, 0, 32, 0}},
      {"video off", [](TaskDevice& d) { d.DisableVideoStreaming(5, 0); }, 0x95, 0, {80, 0, 0, 0, 5, 0}},
      {"sensor on", [](TaskDevice& d) { d.EnableSensorStreaming(2, 0); }, 0x95, 0, {65, 0, 0, 0, 2, 0}},
      {"sensor off", [](TaskDevice& d) { d.DisableSensorStreaming(2, 1); }, 0x95, 1, {64, 0, 0, 0, 2, 0}},
      {"global on", [](TaskDevice& d) { d.EnableGlobalStreaming(0, 0); }, 0x95, 0, {33, 0, 0, 0, 0, 0}},
      {"global off", [](TaskDevice& d) { d.DisableGlobalStreaming(0, 0); }, 0x95, 0, {32, 0, 0, 0, 0, 0}},
      {"sample rate 44100",
       [](TaskDevice& d) { d.SetAudioSampleRate(1, 0, MvAudioSampleRate::Rate44100Hz); },
       0x95,
       0,
       {112, 0, 0x00, 0x80, 1, 0, 3, 4, 0, 0, 0, 9, 0, 0, 0, 0x44, 0xAC, 0x00, 0x00}},
      {"frame size 0x1234",
       [](TaskDevice& d) { d.SetCameraFrameSize(5, 2, 0x1234); },
       0x95,
       2,
       {96, 0, 0x00, 0x80, 5, 0, 3, 2, 0, 0, 0, 9, 0, 0, 0, 0x34, 0x12}},
      {"is audio on",
       [](TaskDevice& d) { d.IsAudioStreamingEnabled(1, 0); },
       0x97,
       0,
       {56, 0, 0x00, 0x80, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"is video on",
       [](TaskDevice& d) { d.IsVideoStreamingEnabled(5, 0); },
       0x97,
       0,
       {88, 0, 0x00, 0x80, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"is sensor on",
       [](TaskDevice& d) { d.IsSensorStreamingEnabled(2, 0); },
       0x97,
       0,
       {72, 0, 0x00, 0x80, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"is global on",
       [](TaskDevice& d) { d.IsGlobalStreamingEnabled(0, 0); },
       0x97,
       0,
       {40, 0, 0x00, 0x80, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"sample rate read",
       [](TaskDevice& d) { d.GetAudioSampleRate(1, 0); },
       0x97,
       0,
       {120, 0, 0x00, 0x80, 1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}},
      {"frame size read",
       [](TaskDevice& d) { d.GetCameraFrameSize(32, 0); },
       0x97,
       0,
       {104, 0, 0x00, 0x80, 32, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"camera mode read",
       [](TaskDevice& d) { d.GetCameraMode(5, 0); },
       0x97,
       0,
       {136, 0, 0x00, 0x80, 5, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto freshArray = MakeSimulatedArray();
    TaskDevice fresh(freshArray);
    c.call(fresh);
    auto matching = freshArray->Requests(c.request);
    ASSERT_FALSE(matching.empty()) << c.name;
    EXPECT_EQ(matching.front().data, c.message) << c.name;
    EXPECT_EQ(matching.front().request.value, c.value) << c.name;
  }
}

TEST_F(Tasks, ReportsEachFailureWithItsTextAndCode) {
  struct Case {
    const char* name;
    std::function<void(ZqSimulatedArrayController&, TaskDevice&)> arrange;
    std::function<void(TaskDevice&)> call;
    std::string message;
    int32_t code;
  };
  auto force = [](uint8_t request, int result) {
    return [=](ZqSimulatedArrayController& a, TaskDevice&) { a.tasks.forcedResults[request] = result; };
  };
  auto nothing = [](ZqSimulatedArrayController&, TaskDevice&) {};
  const std::vector<Case> cases = {
      {"short count", force(0x90, 1), [](TaskDevice& d) { d._GetTaskListUsingControlEndpoint(); },
       "Task count control request returned an unexpected number of bytes.", 1},
      {"short list", force(0x91, 38), [](TaskDevice& d) { d._GetTaskListUsingControlEndpoint(); },
       "Task list control request returned an unexpected number of bytes.", 38},
      {"short descriptor", force(0x92, 5), [](TaskDevice& d) { d._GetTaskUsingControlEndpoint(1); },
       "Task control request returned an unexpected number of bytes.", 5},
      {"trigger moving data", force(0x93, 1), [](TaskDevice& d) { d._TriggerTaskUsingControlEndpoint(1, 0); },
       "Task trigger control request returned an unexpected number of bytes.", 1},
      {"short write", force(0x95, 5), [](TaskDevice& d) { d.EnableAudioStreaming(1, 0); },
       "Write task control request returned an unexpected number of bytes.", 5},
      {"short set-up", force(0x97, 14), [](TaskDevice& d) { d.IsAudioStreamingEnabled(1, 0); },
       "Setup read task control request returned an unexpected number of bytes.", 14},
      {"empty fetch", force(0x96, 0), [](TaskDevice& d) { d.IsAudioStreamingEnabled(1, 0); },
       "Read task control request returned an unexpected number of bytes.", 0},
      {"short status", force(0x9B, 7), [](TaskDevice& d) { d.EnableAudioStreaming(1, 0); },
       "Task status control request returned an unexpected number of bytes.", 7},
      {"short task id", force(0x9C, 1), [](TaskDevice& d) { d._GetTaskIdForOperationUsingControlEndpoint(131, 5); },
       "Task ID control request returned an unexpected number of bytes.", 1},
      {"refused write", [](ZqSimulatedArrayController& a, TaskDevice&) { a.tasks.refusedOperations[49] = -5; },
       [](TaskDevice& d) { d.EnableAudioStreaming(1, 0); }, "Task status indicates an error.", -5},
      {"refused read", [](ZqSimulatedArrayController& a, TaskDevice&) { a.tasks.refusedOperations[112] = -7; },
       [](TaskDevice& d) { d.GetAudioSampleRate(1, 0); }, "Task status indicates an error.", -7},
      {"write of an operation without task", nothing, [](TaskDevice& d) { d.EnableAudioStreaming(9, 0); },
       "Task status indicates an error.", SimulatedArrayTasksState::kNoSuchTask},
      {"completion wait failing", [](ZqSimulatedArrayController&, TaskDevice& d) { d.waitFails = true; },
       [](TaskDevice& d) { d.EnableAudioStreaming(1, 0); }, "Failed to wait for operation completion with retries.", 0},
      {"zero-byte read", nothing, [](TaskDevice& d) { d._ReadTaskData(1, 0, 48, 0); }, "Reading zero bytes.", -43},
      {"payload one byte too large", nothing, [](TaskDevice& d) { d._WriteTaskData(1, 0, 112, Block(65521)); },
       "Requested payload size is too large.", -19},
      {"read longer than a control transfer", nothing, [](TaskDevice& d) { d._ReadTaskData(1, 0, 112, 0x10000); },
       "Requested payload size is too large.", -19},
      {"write message beyond a control transfer", nothing,
       [](TaskDevice& d) { d._WriteTaskDataUsingControlEndpoint(0, Block(0x10000)); },
       "Requested payload size is too large.", -19},
      {"read set-up message beyond a control transfer", nothing,
       [](TaskDevice& d) { d._ReadTaskDataUsingControlEndpoint(Block(0x10000), 0, 0, 1); },
       "Requested payload size is too large.", -19},
      {"unexpected sample rate",
       [](ZqSimulatedArrayController& a, TaskDevice&) {
         a.tasks.Put(1, 0, 112, {0x80, 0xBB, 0x00, 0x00});
       },
       [](TaskDevice& d) { d.GetAudioSampleRate(1, 0); }, "Received unexpected audio sample rate (48000).", -38},
      {"16000 Hz is no accepted rate",
       [](ZqSimulatedArrayController& a, TaskDevice&) {
         a.tasks.Put(1, 0, 112, {0x80, 0x3E, 0x00, 0x00});
       },
       [](TaskDevice& d) { d.GetAudioSampleRate(1, 0); }, "Received unexpected audio sample rate (16000).", -38},
      {"no cached rate", nothing, [](TaskDevice& d) { d._GetCachedSampleRate(); },
       "No defined sample rate. Call GetSampleRate() or SetSampleRate() prior to this.", -38},
      {"mode of the other camera", nothing, [](TaskDevice& d) { d.SetCameraMode(32, 0, kMode5Mp); },
       "Invalid camera mode (1) for part 32.", -38},
      {"mode 3 on an OV5640 part", nothing, [](TaskDevice& d) { d.SetCameraMode(13, 0, kModeJpeg720p); },
       "Invalid camera mode (3) for part 13.", -38},
      {"mode of no camera", nothing, [](TaskDevice& d) { d.SetCameraMode(7, 0, kMode5Mp); }, "Unrecognized part (7).",
       -38},
      {"gate", [](ZqSimulatedArrayController&, TaskDevice& d) { d._SetUpgradeInProgress(true); },
       [](TaskDevice& d) { d.StartStreaming(0, 0); }, "Firmware upgrade in progress.", -1},
  };
  for (const auto& c : cases) {
    auto freshArray = MakeSimulatedArray();
    TaskDevice fresh(freshArray);
    c.arrange(*freshArray, fresh);
    EXPECT_EQ(Failure([&] { c.call(fresh); }), std::make_pair(c.message, c.code)) << c.name;
  }
}

TEST_F(Tasks, RefusesBeforeSendingAnything) {
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"zero-byte read", [&] { device._ReadTaskData(1, 0, 48, 0); }},
      {"payload too large", [&] { device._WriteTaskData(1, 0, 112, Block(65521)); }},
      {"bad mode", [&] { device.SetCameraMode(32, 0, kMode5Mp); }},
      {"bad part", [&] { device.SetCameraMode(7, 0, kMode5Mp); }},
      {"oversized message", [&] { device._WriteTaskDataUsingControlEndpoint(0, Block(0x10000)); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_THROW(call(), ZqMorvaneDevice::MvException) << name;
    EXPECT_TRUE(array->Requests().empty()) << name;
  }
}

TEST_F(Tasks, RefusedReadFetchesNothing) {
  array->tasks.refusedOperations[48] = -7;
  EXPECT_THROW(device.IsAudioStreamingEnabled(1, 0), ZqMorvaneDevice::MvException);
  EXPECT_TRUE(array->Requests(0x96).empty());
}

TEST_F(Tasks, TransferFailuresPassThroughAndReleaseTheLock) {
  struct Case {
    const char* name;
    uint8_t request;
    int libusbCode;
  };
  const std::vector<Case> cases = {{"set-up stalls", 0x97, LIBUSB_ERROR_PIPE},
                                   {"fetch times out", 0x96, LIBUSB_ERROR_TIMEOUT},
                                   {"status request fails", 0x9B, LIBUSB_ERROR_IO}};
  for (const auto& c : cases) {
    array->tasks.forcedResults[c.request] = c.libusbCode;
    try {
      device.GetCameraFrameSize(5, 0);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const ZqUsbDeviceException& e) {
      EXPECT_EQ(e.GetErrorCode(), c.libusbCode) << c.name;
    }
    array->tasks.forcedResults.clear();
    EXPECT_EQ(device.GetCameraFrameSize(5, 0), 0x0400) << c.name;
    EXPECT_NO_THROW(device.EnableVideoStreaming(5, 0)) << c.name;
  }
}

TEST_F(Tasks, WritesTheLargestPayloadInOneMessage) {
  device._WriteTaskData(1, 0, 112, Block(65520, 0x5A));
  const Bytes message = LastData(0x95);
  ASSERT_EQ(message.size(), 0xFFFFu);
  EXPECT_EQ(Bytes(message.begin(), message.begin() + 15),
            (Bytes{112, 0, 0, 0x80, 1, 0, 3, 0xF0, 0xFF, 0, 0, 9, 0, 0, 0}));
  EXPECT_EQ(array->tasks.Get(1, 0, 112), Bytes(65520, 0x5A));
}

TEST_F(Tasks, WaitsForCompletionAfterEveryWriteAndSetUp) {
  device.EnableAudioStreaming(1, 0);
  device.IsAudioStreamingEnabled(1, 0);
  EXPECT_EQ(device.waits.load(), 2);
  EXPECT_EQ(device.waitAttempts.load(), 3u);
}

TEST_F(Tasks, FirstReadCarriesSequenceZeroAndNumbersWrap) {
  device.IsAudioStreamingEnabled(1, 0);
  device.IsAudioStreamingEnabled(1, 0);
  device._Impl().taskSequenceNumber = 0xFFFD;
  device.IsAudioStreamingEnabled(1, 0);
  device.IsAudioStreamingEnabled(1, 0);
  std::vector<uint16_t> setUps, fetches;
  for (const auto& r : array->Requests(0x97)) setUps.push_back(r.request.index);
  for (const auto& r : array->Requests(0x96)) fetches.push_back(r.request.index);
  EXPECT_EQ(setUps, (std::vector<uint16_t>{0, 1, 0xFFFE, 0xFFFF}));
  EXPECT_EQ(fetches, setUps);
  device.IsAudioStreamingEnabled(1, 0);
  EXPECT_EQ(array->Requests(0x97).back().request.index, 0);
}

TEST_F(Tasks, FailedReadStillAdvancesTheSequenceAndReleasesTheLock) {
  array->tasks.refusedOperations[48] = -7;
  EXPECT_THROW(device.IsAudioStreamingEnabled(1, 0), ZqMorvaneDevice::MvException);
  array->tasks.refusedOperations.clear();
  EXPECT_FALSE(device.IsAudioStreamingEnabled(1, 0));  // would block if the lock were kept
  EXPECT_EQ(array->Requests(0x97).back().request.index, 1);
}

TEST_F(Tasks, ConcurrentReadsKeepEachSetUpWithItsFetch) {
  array->tasks.Put(5, 0, 96, {0x00, 0x06});
  device.yieldsInWait = 20;
  constexpr int kReads = 400;
  std::atomic<int> wrong{0};
  std::atomic<int> ready{0};
  auto run = [&](std::function<bool()> readIsRight) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kReads; ++i) {
      try {
        if (!readIsRight()) wrong.fetch_add(1);
      } catch (const std::exception&) {
        wrong.fetch_add(1);
      }
    }
  };
  std::thread camera(run, [&] { return device.GetCameraFrameSize(5, 0) == 0x0600; });
  std::thread audio(run, [&] { return device.GetAudioSampleRate(1, 0) == MvAudioSampleRate::Rate44100Hz; });
  camera.join();
  audio.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(array->tasks.mismatchedFetches, 0);
  // Every set-up is directly followed by its own status request and fetch.
  const auto requests = array->Requests();
  ASSERT_EQ(requests.size(), 3u * 2 * kReads);
  std::set<uint16_t> sequences;
  for (size_t i = 0; i < requests.size(); i += 3) {
    ASSERT_EQ(requests[i].request.request, 0x97);
    ASSERT_EQ(requests[i + 1].request.request, 0x9B);
    ASSERT_EQ(requests[i + 2].request.request, 0x96);
    EXPECT_EQ(requests[i + 2].request.index, requests[i].request.index);
    sequences.insert(requests[i].request.index);
  }
  EXPECT_EQ(sequences.size(), 2u * kReads);
}

// A refused write keeps its own status even while another thread reads task data.
TEST_F(Tasks, ConcurrentReadDoesNotHideARefusedWrite) {
  array->tasks.refusedOperations[49] = -5;
  device.yieldsInWait = 20;
  constexpr int kCalls = 400;
  std::atomic<int> wrong{0};
  std::atomic<int> ready{0};
  auto start = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
  };
  std::thread writer([&] {
    start();
    for (int i = 0; i < kCalls; ++i) {
      if (Failure([&] { device.EnableAudioStreaming(1, 0); }) !=
          std::make_pair(std::string("Task status indicates an error."), -5)) {
        wrong.fetch_add(1);
      }
    }
  });
  std::thread reader([&] {
    start();
    for (int i = 0; i < kCalls; ++i) {
      try {
        if (device.GetCameraFrameSize(5, 0) != 0x0400) wrong.fetch_add(1);
      } catch (const std::exception&) {
        wrong.fetch_add(1);
      }
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Tasks, ConcurrentFirstCallsAgreeOnTheTaskCache) {
  std::vector<MvTaskInfo> first, second;
  std::thread a([&] { first = device._GetAllAvailableTasks(); });
  std::thread b([&] { second = device._GetAllAvailableTasks(); });
  a.join();
  b.join();
  EXPECT_EQ(first.size(), array->tasks.tasks.size());
  EXPECT_EQ(first, second);
  EXPECT_EQ(device._GetTaskIdForOperation(133, 5), 14);
}

TEST_F(Tasks, DecodesTheTaskStatus) {
  array->tasks.status = -9;
  array->tasks.statusByte4 = 0xAB;
  array->tasks.statusWord6 = 0x1234;
  const MvTaskStatus status = device._GetTaskStatus();
  EXPECT_EQ(status.status, -9);
  EXPECT_EQ(status.opaque4, 0xAB);
  EXPECT_EQ(status.opaque6, 0x1234);
}

TEST_F(Tasks, DecodesTheTaskListAndDescriptors) {
  UseTasks({{5, 131, 5}, {9, 133, 5}});
  EXPECT_EQ(device._GetTaskListUsingControlEndpoint(), (std::vector<uint16_t>{5, 9}));
  auto descriptor = device._GetTaskUsingControlEndpoint(9);
  ASSERT_EQ(descriptor->Size(), 6u);
  EXPECT_EQ(device._GetAllAvailableTasks(), (std::vector<MvTaskInfo>{{5, 131, 5}, {9, 133, 5}}));
}

TEST_F(Tasks, ClampsTheTaskCountTo2048) {
  array->tasks.reportedTaskCount = 3000;
  const auto ids = device._GetTaskListUsingControlEndpoint();
  EXPECT_EQ(ids.size(), 2048u);
  ASSERT_EQ(array->Requests(0x91).size(), 1u);
  EXPECT_EQ(array->Requests(0x91)[0].request.length, 4096);
}

TEST_F(Tasks, EmptyTaskListSendsOnlyTheCount) {
  UseTasks({});
  EXPECT_TRUE(device._GetTaskListUsingControlEndpoint().empty());
  EXPECT_EQ(Sent(), (std::vector<VendorRequest>{{0xC0, 0x90, 0, 0, 2, 1000}}));
}

TEST_F(Tasks, CachesTheAvailableTasksOnceFound) {
  const auto first = device._GetAllAvailableTasks();
  EXPECT_EQ(first.size(), array->tasks.tasks.size());
  const size_t sent = array->Requests().size();
  UseTasks({{1, 16, 0}});
  EXPECT_EQ(device._GetAllAvailableTasks(), first);
  EXPECT_EQ(array->Requests().size(), sent);
}

TEST_F(Tasks, AsksAgainWhileTheDeviceListsNoTask) {
  UseTasks({});
  EXPECT_TRUE(device._GetAllAvailableTasks().empty());
  UseTasks({{4, 129, 32}});
  EXPECT_EQ(device._GetAllAvailableTasks(), (std::vector<MvTaskInfo>{{4, 129, 32}}));
  EXPECT_EQ(array->Requests(0x90).size(), 2u);
}

TEST_F(Tasks, LooksUpTaskIdsInTheCacheThenAsksTheDevice) {
  UseTasks({{5, 131, 5}, {9, 133, 5}});
  EXPECT_EQ(device._GetTaskIdForOperation(131, 5), 5);  // cache never filled: the device answers
  EXPECT_EQ(Sent(), (std::vector<VendorRequest>{{0xC0, 0x9C, 5, 131, 2, 1000}}));

  device._GetAllAvailableTasks();
  array->ClearRequests();
  EXPECT_EQ(device._GetTaskIdForOperation(133, 5), 9);
  EXPECT_TRUE(array->Requests().empty());

  array->tasks.tasks.push_back({12, 129, 32});  // added after the cache was filled
  EXPECT_EQ(device._GetTaskIdForOperation(129, 32), 12);
  EXPECT_EQ(array->Requests(0x9C).size(), 1u);
}

TEST_F(Tasks, ListsCameraModesOfThePartsTasks) {
  struct Case {
    const char* name;
    std::vector<SimulatedArrayTask> tasks;
    uint16_t part;
    std::vector<MvCameraMode> expected;
  };
  const std::vector<Case> cases = {
      {"OV5640 part 5", {{5, 131, 5}, {9, 133, 5}}, 5, {kMode5Mp, kMode960p}},
      {"no tasks of part 13", {{5, 131, 5}, {9, 133, 5}}, 13, {}},
      {"part 17 in task order", {{2, 133, 17}, {3, 131, 17}, {4, 81, 17}}, 17, {kMode960p, kMode5Mp}},
      {"OV9724 part 32", {{1, 129, 32}, {2, 130, 32}, {3, 131, 32}}, 32, {kModeJpeg720p, kModeRaw720p}},
      {"OV5640 operations only on OV5640 parts", {{1, 129, 13}, {2, 131, 13}}, 13, {kMode5Mp}},
      {"the same operation twice", {{1, 131, 5}, {2, 131, 5}}, 5, {kMode5Mp, kMode5Mp}},
      {"part without cameras", {{1, 131, 7}}, 7, {}},
      {"part outside 5 to 32", {{1, 131, 33}}, 33, {}},
      {"no tasks at all", {}, 5, {}},
  };
  for (const auto& c : cases) {
    auto freshArray = MakeSimulatedArray();
    freshArray->tasks.tasks = c.tasks;
    TaskDevice fresh(freshArray);
    EXPECT_EQ(fresh.ListAvailableCameraModes(c.part), c.expected) << c.name;
  }
}

TEST_F(Tasks, ReadsTheCurrentCameraMode) {
  struct Case {
    uint16_t part;
    uint16_t startUpOperation;
    MvCameraMode expected;
  };
  // The other two OV5640 parts, with the tasks of their start-up operations.
  for (uint16_t part : {13, 17}) {
    for (uint16_t operation : {128, 131, 133}) array->tasks.AddTask(operation, part);
  }
  const std::vector<Case> cases = {
      {5, 131, kMode5Mp},      {5, 133, kMode960p},    {32, 129, kModeJpeg720p}, {32, 130, kModeRaw720p},
      {13, 131, kMode5Mp},     {13, 133, kMode960p},   {17, 131, kMode5Mp},      {17, 133, kMode960p},
      {5, 132, kUnknownMode},  {5, 129, kUnknownMode}, {32, 131, kUnknownMode},  {13, 129, kUnknownMode},
      {17, 130, kUnknownMode},
  };
  for (const auto& c : cases) {
    array->tasks.Put(c.part, 0, 128, {static_cast<uint8_t>(c.startUpOperation), 0});
    EXPECT_EQ(device.GetCameraMode(c.part, 0), c.expected) << c.part << "/" << c.startUpOperation;
  }
}

TEST_F(Tasks, ReportsTheUnknownModeWhenThePartListsNoSuchTask) {
  UseTasks({{1, 128, 5}, {2, 131, 5}});
  array->tasks.Put(5, 0, 128, {133, 0});
  EXPECT_EQ(device.GetCameraMode(5, 0), kUnknownMode);
}

TEST_F(Tasks, SetsCameraModesByTriggeringTheirTask) {
  const std::vector<std::pair<uint16_t, MvCameraMode>> cases = {
      {5, kMode960p}, {5, kMode5Mp}, {32, kModeRaw720p}, {32, kModeJpeg720p}};
  for (const auto& [part, mode] : cases) {
    device.SetCameraMode(part, 1, mode);
    EXPECT_EQ(device.GetCameraMode(part, 1), mode) << part << "/" << mode.id;
  }
  // Only the id counts.
  MvCameraMode byId = kUnknownMode;
  byId.id = 2;
  device.SetCameraMode(5, 0, byId);
  EXPECT_EQ(device.GetCameraMode(5, 0), kMode960p);
  const auto trigger = array->Requests(0x93).back().request;
  EXPECT_EQ(trigger, (VendorRequest{0x40, 0x93, 0, 14, 0, 5000}));            // task 14 is (133, part 5)
  EXPECT_TRUE(array->Requests(0x9B).size() == array->Requests(0x97).size());  // a trigger reads no status
}

TEST_F(Tasks, SwitchesStreamsOnTheController) {
  struct Case {
    const char* name;
    uint16_t part;
    std::function<bool(TaskDevice&, uint16_t)> is;
    std::function<void(TaskDevice&, uint16_t)> enable;
    std::function<void(TaskDevice&, uint16_t)> disable;
  };
  const std::vector<Case> cases = {
      {"global", 0, [](TaskDevice& d, uint16_t p) { return d.IsGlobalStreamingEnabled(p, 0); },
       [](TaskDevice& d, uint16_t p) { d.EnableGlobalStreaming(p, 0); },
       [](TaskDevice& d, uint16_t p) { d.DisableGlobalStreaming(p, 0); }},
      {"audio", 1, [](TaskDevice& d, uint16_t p) { return d.IsAudioStreamingEnabled(p, 0); },
       [](TaskDevice& d, uint16_t p) { d.EnableAudioStreaming(p, 0); },
       [](TaskDevice& d, uint16_t p) { d.DisableAudioStreaming(p, 0); }},
      {"sensor", 2, [](TaskDevice& d, uint16_t p) { return d.IsSensorStreamingEnabled(p, 0); },
       [](TaskDevice& d, uint16_t p) { d.EnableSensorStreaming(p, 0); },
       [](TaskDevice& d, uint16_t p) { d.DisableSensorStreaming(p, 0); }},
      {"video", 32, [](TaskDevice& d, uint16_t p) { return d.IsVideoStreamingEnabled(p, 0); },
       [](TaskDevice& d, uint16_t p) { d.EnableVideoStreaming(p, 0); },
       [](TaskDevice& d, uint16_t p) { d.DisableVideoStreaming(p, 0); }},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.is(device, c.part)) << c.name;
    c.enable(device, c.part);
    EXPECT_TRUE(c.is(device, c.part)) << c.name;
    c.disable(device, c.part);
    EXPECT_FALSE(c.is(device, c.part)) << c.name;
  }
}

TEST_F(Tasks, StreamIsOnOnlyWhenTheFirstByteIsOne) {
  const std::vector<std::pair<uint8_t, bool>> cases = {{0, false}, {1, true}, {2, false}, {0xFF, false}};
  for (const auto& [byte, on] : cases) {
    array->tasks.Put(1, 0, 48, {byte});
    EXPECT_EQ(device.IsAudioStreamingEnabled(1, 0), on) << int(byte);
  }
}

TEST_F(Tasks, StartsAndStopsStreamingWithTheControllerState) {
  device.StartStreaming(0, 0);
  ASSERT_EQ(device.switches.size(), 1u);
  EXPECT_EQ(device.switches[0].state, MvControllerState::Streaming);
  EXPECT_EQ(device.switches[0].requestsBefore, 0u);  // the state switch comes first
  EXPECT_EQ(LastData(0x95), (Bytes{33, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(device.IsGlobalStreamingEnabled(0, 0));

  array->ClearRequests();
  device.StopStreaming(0, 0);
  ASSERT_EQ(device.switches.size(), 2u);
  EXPECT_EQ(device.switches[1].state, MvControllerState::StreamingStopped);
  EXPECT_EQ(device.switches[1].requestsBefore, 2u);  // after the write and its status
  EXPECT_EQ(LastData(0x95), (Bytes{32, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(device.IsGlobalStreamingEnabled(0, 0));
}

TEST_F(Tasks, KeepsTheCameraFrameSize) {
  EXPECT_EQ(device.GetCameraFrameSize(5, 0), 0x0400);
  device.SetCameraFrameSize(5, 0, 0xBEEF);
  EXPECT_EQ(device.GetCameraFrameSize(5, 0), 0xBEEF);
}

TEST_F(Tasks, CachesTheSampleRateReadOrSet) {
  EXPECT_EQ(device.GetAudioSampleRate(1, 0), MvAudioSampleRate::Rate44100Hz);
  EXPECT_EQ(device._GetCachedSampleRate(), MvAudioSampleRate::Rate44100Hz);

  device.SetAudioSampleRate(1, 0, MvAudioSampleRate::Rate16537Hz);
  EXPECT_EQ(device._GetCachedSampleRate(), MvAudioSampleRate::Rate16537Hz);
  EXPECT_EQ(device.GetAudioSampleRate(1, 0), MvAudioSampleRate::Rate16537Hz);

  array->tasks.Put(1, 0, 112, {0x80, 0xBB, 0x00, 0x00});  // 48000 Hz
  EXPECT_THROW(device.GetAudioSampleRate(1, 0), ZqMorvaneDevice::MvException);
  EXPECT_EQ(device._GetCachedSampleRate(), MvAudioSampleRate::Rate16537Hz);
}

TEST_F(Tasks, RefusedSampleRateLeavesTheCacheUnset) {
  array->tasks.refusedOperations[112] = -3;
  EXPECT_THROW(device.SetAudioSampleRate(1, 0, MvAudioSampleRate::Rate22050Hz), ZqMorvaneDevice::MvException);
  EXPECT_THROW(device._GetCachedSampleRate(), ZqMorvaneDevice::MvException);
}

TEST_F(Tasks, SendsAnySampleRateUnchecked) {
  device.SetAudioSampleRate(1, 0, static_cast<MvAudioSampleRate>(48000));
  EXPECT_EQ(array->tasks.Get(1, 0, 112), (Bytes{0x80, 0xBB, 0x00, 0x00}));
  EXPECT_EQ(static_cast<int32_t>(device._GetCachedSampleRate()), 48000);
}

TEST(TaskSampleRates, ListsBulkAndIsochronousRates) {
  using R = MvAudioSampleRate;
  const std::vector<R> all = {R::Rate16537Hz, R::Rate22050Hz, R::Rate44100Hz};
  const std::vector<R> reduced = {R::Rate22050Hz, R::Rate16537Hz};
  auto unknown = [](const char* id) {
    return std::string("Unknown Morvane array (") + id + "). Unable to determine available ISO samplerates";
  };
  struct Case {
    MvUsbSpeed speed;
    uint16_t productId;
    std::vector<R> expected;
    std::string warning;  // empty: none
  };
  std::vector<Case> cases = {{MvUsbSpeedSuper, 6, all, ""},
                             {MvUsbSpeedSuper, 16, all, ""},
                             {MvUsbSpeedHigh, 2, {}, unknown("0x02")},
                             {MvUsbSpeedHigh, 16, {}, unknown("0x10")},
                             {MvUsbSpeedHigh, 0, {}, unknown("0x00")}};
  for (uint16_t id : {1, 4, 7, 8, 9, 11, 15}) cases.push_back({MvUsbSpeedHigh, id, all, ""});
  for (uint16_t id : {3, 5, 6, 10, 12, 13, 14}) cases.push_back({MvUsbSpeedHigh, id, reduced, ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", product " << c.productId);
    // Reported once the driver exists: product id 2 is no array of the driver's class.
    auto array = MakeSimulatedArray();
    TaskDevice device(array);
    array->reportedProductId = c.productId;
    device.usbSpeed = c.speed;
    ZqLogCapture log;
    EXPECT_EQ(device.GetAvailableSampleRates(MvStreamingInterfaceType::Iso), c.expected);
    EXPECT_EQ(log.Count("Unknown Morvane array"), c.warning.empty() ? 0u : 1u);
    if (!c.warning.empty()) {
      EXPECT_EQ(log.Count(c.warning), 1u);
    }
    EXPECT_EQ(device.GetAvailableSampleRates(MvStreamingInterfaceType::Bulk), all);
    EXPECT_EQ(device._GetAvailableSampleRatesForBulk(), all);
  }
}

TEST(TaskSampleRates, KeepsTheFirstIsochronousListFound) {
  auto identity = ZqSimulatedArrayController::ArrayIdentity();
  identity.ids.productId = 6;
  auto array = MakeSimulatedArray(identity);
  TaskDevice device(array);
  device.usbSpeed = MvUsbSpeedHigh;
  device._GetAvailableSampleRatesForIso();
  device.usbSpeed = MvUsbSpeedSuper;
  EXPECT_EQ(device._GetAvailableSampleRatesForIso().size(), 3u);  // the answer is not the cache
  EXPECT_EQ(device._Impl().isoSampleRates, (std::vector<int32_t>{22050, 16537}));
}

TEST(TaskNames, HoldTheFirmwareVocabularyInOrder) {
  struct Case {
    const char* table;
    const ZqKeyValueList& list;
    size_t size;
    std::vector<std::pair<std::string, long long>> probes;
    std::string first, last;
  };
  const std::vector<Case> cases = {
      {"memory sections",
       MvMemorySectionNames(),
       11,
       {{"TASK_INLINE_SECTION", 3}, {"DEVICE_CONFIG_SECTION", 9}, {"EEPROM", 32}, {"RAM", 33}},
       "FLASH_ABSOLUTE",
       "RAM"},
      {"task operations",
       MvTaskOperationNames(),
       37,
       {{"FPGA_INIT_OPERATION", 16},
        {"TEMP_SENSOR_INIT_OPERATION", 16},
        {"ENABLE_SENSOR_STREAM_OPERATION", 65},
        {"LI-OV5640-Startup-5MP_110MHz", 131},
        {"QSXGA_15fps_JPEG_110MHz", 131},
        {"OV9724_RADA_RAW", 130},
        {"MOTION_SENSOR_INIT_OPERATION", 144},
        {"MOTION_SENSOR_LOOP_OPERATION_DEFAULT", 161}},
       "NOOP",
       "SET_MIC_COUNT"},
      {"sensor channels",
       MvSensorChannelNames(),
       12,
       {{"x-axis magnetometer", 7}, {"temperature", 10}, {"external input 2", 12}},
       "x-axis accelerometer",
       "external input 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.list.Size(), c.size) << c.table;
    for (const auto& [name, value] : c.probes) EXPECT_EQ(c.list.Get(name).GetInt(), value) << c.table << " " << name;
    EXPECT_EQ(c.list.begin()->Key(), c.first) << c.table;
    EXPECT_EQ(std::prev(c.list.end())->Key(), c.last) << c.table;
  }
  // The operations follow the firmware's order, the motion-sensor entries after the camera ones.
  std::vector<std::string> keys;
  for (const auto& pair : MvTaskOperationNames()) keys.push_back(pair.Key());
  EXPECT_EQ(keys[18], "MOTION_SENSOR_INIT_OPERATION");
  EXPECT_EQ(keys[19], "MOTION_SENSOR_LOOP_OPERATION_DEFAULT");
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_0_tasks_test
