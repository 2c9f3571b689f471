/*
 * Exercises how a generation 1.1.1 device reads and writes its DMA buffer configuration over the
 * control endpoint, against a simulated controller. The tests hand one shared array to the device
 * and then look at both ends: what the device returns or throws, and which vendor requests the
 * array recorded. Request 0xB2 reads the 17-byte block and 0xB3 writes it, so the checks filter
 * the record by those codes. Two subclasses replace the completion wait at different depths, the
 * whole retry loop or the single wait beneath it, which makes the order and the outcome of the
 * wait visible.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_1.h>

#include <zqf/error/ZqException.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArrayController.h"
#include "array/usb/driver/ZqSimulatedArrayRuntimeData.h"
#include "support/ZqErrorText.h"

namespace zq_morvane_device_gen1_1_1_test {

namespace {

using Bytes = std::vector<uint8_t>;
using MvException = ZqMorvaneDevice::MvException;
using Buffer = MvDmaBufferConfig::MvEndpointDmaBuffer;
using VendorRequest = ZqSimulatedArrayController::VendorRequest;

// Generation 1.1.1 with the completion wait counted: it notes how many configuration writes the
// device had received when the wait ran.
class CountingGen1_1_1 : public ZqMorvaneDeviceGen1_1_1 {
 public:
  // The base class is initialised before array_, so it gets a copy of the pointer while the
  // parameter is still filled, and the move comes last.
  CountingGen1_1_1(std::shared_ptr<ZqSimulatedArrayController> array)
      : ZqMorvaneDeviceGen1_1_1(array), array_(std::move(array)) {}

  // Returning 0 means the operation is done, so SetDmaBufferConfig succeeds without the real retry
  // loop. The size of the 0xB3 record is taken at the moment of the call, which is what proves the
  // order of write and wait.
  int32_t _WaitForInternalOperationCompletionWithRetries(uint32_t attempts) override {
    waits.push_back({attempts, array_->Requests(0xB3).size()});
    return 0;
  }

  struct Wait {
    uint32_t attempts;
    size_t writesBefore;
  };
  std::vector<Wait> waits;

 private:
  std::shared_ptr<ZqSimulatedArrayController> array_;
};

std::shared_ptr<ZqSimulatedArrayController> MakeArray() {
  auto array = std::make_shared<ZqSimulatedArrayController>();
  InstallRuntimeData(*array);
  array->Open();
  return array;
}

// Puts no limit on the number of buffers; the refusal test needs that to build lists of 0, 3 or 5.
MvDmaBufferConfig MakeConfig(std::vector<Buffer> usb2, std::vector<Buffer> usb3, uint8_t burst) {
  MvDmaBufferConfig config;
  config.SetUsb2Buffers(std::move(usb2));
  config.SetUsb3Buffers(std::move(usb3));
  config.SetUsb3BurstLength(burst);
  return config;
}

// Each buffer takes two bytes in the order of its constructor arguments, so {0x20, 2} becomes
// 0x20, 0x02. Eight buffers fill 16 bytes and the burst length is byte 17.
const std::array<uint8_t, 17> kWire{0x10, 0x01, 0x20, 0x02, 0x30, 0x03, 0x40, 0x04,  // USB 2
                                    0x11, 0x05, 0x21, 0x06, 0x31, 0x07, 0x41, 0x08,  // USB 3
                                    0x0C};

// The decoded twin of kWire. The read and write tests compare one against the other, so a change
// to either needs the same change in both.
MvDmaBufferConfig WireConfig() {
  return MakeConfig(
      {{0x10, 1, MvUsbSpeedHigh}, {0x20, 2, MvUsbSpeedHigh}, {0x30, 3, MvUsbSpeedHigh}, {0x40, 4, MvUsbSpeedHigh}},
      {{0x11, 5, MvUsbSpeedSuper}, {0x21, 6, MvUsbSpeedSuper}, {0x31, 7, MvUsbSpeedSuper}, {0x41, 8, MvUsbSpeedSuper}},
      0x0C);
}

TEST(ZqMorvaneDeviceGen1_1_1, OffersTheDmaBufferConfigurationWhereGeneration1_1_0DoesNot) {
  auto array = MakeArray();
  EXPECT_FALSE(ZqMorvaneDeviceGen1_1_0(array).HasDmaBufferConfig());
  EXPECT_TRUE(ZqMorvaneDeviceGen1_1_1(array).HasDmaBufferConfig());
  EXPECT_EQ(
      ZqErrorText<std::exception>([&] { ZqMorvaneDeviceGen1_1_0(array)._GetDmaBufferConfigUsingControlEndpoint(); }),
      "_GetDmaBufferConfigUsingControlEndpoint is not supported");
  // Neither the capability question nor the refused read of generation 1.1.0 sent the read
  // request.
  EXPECT_TRUE(array->Requests(0xB2).empty());
}

TEST(ZqMorvaneDeviceGen1_1_1, RefusesADeviceOfAnotherClass) {
  ZqSimulatedUsbDevice::Identity bootLoader;
  // Only the ids differ from a default identity. The constructor itself throws, so no device
  // object comes into being.
  bootLoader.ids = {0x04B4, 0x00F3};
  auto array = std::make_shared<ZqSimulatedArrayController>(bootLoader);
  array->Open();
  EXPECT_EQ(ZqErrorText<ZqException>([&] { ZqMorvaneDeviceGen1_1_1 device(array); }),
            "This implementation should only be run with a Morvane USB device");
}

TEST(ZqMorvaneDeviceGen1_1_1, ReadsTheConfigurationWithOneRequest) {
  auto array = MakeArray();
  array->runtime.SetDmaConfig(kWire);
  CountingGen1_1_1 device(array);
  EXPECT_EQ(device.GetDmaBufferConfig(), WireConfig());
  const auto requests = array->Requests(0xB2);
  ASSERT_EQ(requests.size(), 1u);
  // 0xC0 marks a vendor request from device to host, and 17 is the full size of kWire, so one
  // transfer brings the whole block.
  EXPECT_EQ(requests[0].request, (VendorRequest{0xC0, 0xB2, 0, 0, 17, 1000}));
}

TEST(ZqMorvaneDeviceGen1_1_1, WritesTheConfigurationInWireOrderThenWaitsForTheDevice) {
  auto array = MakeArray();
  CountingGen1_1_1 device(array);
  device.SetDmaBufferConfig(WireConfig());
  const auto requests = array->Requests(0xB3);
  ASSERT_EQ(requests.size(), 1u);
  // The same shape as the read, with the direction bit 0x80 cleared because the data now goes to
  // the device.
  EXPECT_EQ(requests[0].request, (VendorRequest{0x40, 0xB3, 0, 0, 17, 1000}));
  EXPECT_EQ(requests[0].data, Bytes(kWire.begin(), kWire.end()));
  ASSERT_EQ(device.waits.size(), 1u);
  EXPECT_EQ(device.waits[0].attempts, 3u);
  // A wait that ran ahead of the write would have noted 0 here.
  EXPECT_EQ(device.waits[0].writesBefore, 1u);
}

// Generation 1.1.1 whose controller never reports its internal operation done.
class BusyGen1_1_1 : public ZqMorvaneDeviceGen1_1_1 {
 public:
  using ZqMorvaneDeviceGen1_1_1::ZqMorvaneDeviceGen1_1_1;
  // Replaces the single wait and not the retry wrapper, so the inherited retry loop runs for real.
  // Any result other than 0 counts as not done, and 7 is easy to recognise in the exception.
  int32_t _WaitForInternalOperationCompletion() override {
    ++waits;
    return 7;
  }
  int waits = 0;
};

TEST(ZqMorvaneDeviceGen1_1_1, AWriteTheDeviceNeverCompletesFailsAfterItWentOut) {
  auto array = MakeArray();
  BusyGen1_1_1 device(array);
  // The code is the last result of the wait.
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.SetDmaBufferConfig(WireConfig()); }),
            (ZqMorvaneThrown{"MvException", "Failed to wait for operation completion with retries.", 7}));
  // Three waits against a single 0xB3 request: a retry repeats the question and not the write.
  EXPECT_EQ(device.waits, 3);
  const auto requests = array->Requests(0xB3);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].data, Bytes(kWire.begin(), kWire.end()));
  EXPECT_EQ(array->runtime.DmaConfig(), kWire) << "the configuration reached the device";
}

TEST(ZqMorvaneDeviceGen1_1_1, ConfigurationsSurviveARoundTrip) {
  // The last two entries put the numeric fields at both ends of a byte, 0 and 255. All three go
  // through the same device, so each write must replace the one before it completely.
  const MvDmaBufferConfig configs[] = {
      WireConfig(),
      MakeConfig(std::vector<Buffer>(4, Buffer(0, 0, MvUsbSpeedHigh)),
                 std::vector<Buffer>(4, Buffer(0, 0, MvUsbSpeedSuper)), 0),
      MakeConfig(std::vector<Buffer>(4, Buffer(255, 255, MvUsbSpeedHigh)),
                 std::vector<Buffer>(4, Buffer(255, 255, MvUsbSpeedSuper)), 255),
  };
  auto array = MakeArray();
  CountingGen1_1_1 device(array);
  for (const auto& config : configs) {
    device.SetDmaBufferConfig(config);
    EXPECT_EQ(device.GetDmaBufferConfig(), config);
  }
}

TEST(ZqMorvaneDeviceGen1_1_1, RefusesConfigurationsWithoutFourBuffersPerSpeedBeforeSending) {
  // Three and five sit on either side of the required four, and each speed is wrong on its own
  // once, so a check of only one list would let a case through.
  struct Case {
    size_t usb2;
    size_t usb3;
  } cases[] = {{0, 0}, {3, 4}, {4, 3}, {5, 4}, {4, 5}};
  auto array = MakeArray();
  CountingGen1_1_1 device(array);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.usb2 << " USB 2 and " << c.usb3 << " USB 3 buffers");
    const auto config = MakeConfig(std::vector<Buffer>(c.usb2, Buffer(1, 1, MvUsbSpeedHigh)),
                                   std::vector<Buffer>(c.usb3, Buffer(1, 1, MvUsbSpeedSuper)), 8);
    // Stays 0 if nothing is thrown, which then fails the comparison with -43.
    int32_t code = 0;
    try {
      device.SetDmaBufferConfig(config);
    } catch (const MvException& e) {
      code = e.GetErrorCode();
    }
    EXPECT_EQ(code, -43);
  }
  // Checked after the loop, so it covers all five refusals: no write went out and no wait began.
  EXPECT_TRUE(array->Requests(0xB3).empty());
  EXPECT_TRUE(device.waits.empty());
}

TEST(ZqMorvaneDeviceGen1_1_1, RefusesRepliesOfAnotherLength) {
  struct Case {
    const char* name;
    bool write;
    int32_t bytes;
    std::string error;
  } cases[] = {
      {"read of 16 bytes", false, 16, "DMA buffer config read control request returned an unexpected number of bytes."},
      {"read of nothing", false, 0, "DMA buffer config read control request returned an unexpected number of bytes."},
      {"write of 5 bytes", true, 5, "DMA buffer config write control request returned an unexpected number of bytes."},
  };
  auto array = MakeArray();
  CountingGen1_1_1 device(array);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second field picks the direction the fault applies to, 0x00 for the write and 0x80 for
    // the read; the third is the byte count the transfer reports.
    array->InjectFault({ZqSimulatedUsbDevice::FaultKind::ShortTransfer, c.write ? 0x00 : 0x80, c.bytes});
    // A value that matches none of the expected byte counts, so a call that does not throw cannot
    // pass, not even in the case of 0 bytes.
    int32_t code = -1000;
    std::string text;
    try {
      if (c.write) {
        device.SetDmaBufferConfig(WireConfig());
      } else {
        device.GetDmaBufferConfig();
      }
    } catch (const MvException& e) {
      text = e.what();
      code = e.GetErrorCode();
    }
    EXPECT_EQ(text, c.error);
    EXPECT_EQ(code, c.bytes);
  }
  // A write with the wrong byte count throws before the completion wait.
  EXPECT_TRUE(device.waits.empty());
}

TEST(ZqMorvaneDeviceGen1_1_1, GatesThePublicConfigurationOperations) {
  auto array = MakeArray();
  CountingGen1_1_1 device(array);
  device._SetUpgradeInProgress(true);
  EXPECT_EQ(ZqErrorText<MvException>([&] { device.GetDmaBufferConfig(); }), "Firmware upgrade in progress.");
  EXPECT_EQ(ZqErrorText<MvException>([&] { device.SetDmaBufferConfig(WireConfig()); }),
            "Firmware upgrade in progress.");
  // No code is given, so this covers requests of every kind.
  EXPECT_TRUE(array->Requests().empty());
  EXPECT_TRUE(device.HasDmaBufferConfig());
  array->runtime.SetDmaConfig(kWire);
  // The underscore method passes no upgrade gate: the flag is still set here and the read goes
  // through.
  EXPECT_EQ(device._GetDmaBufferConfigUsingControlEndpoint(), WireConfig());
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_1_test
