#include <zqf/array/usb/driver/MvTypes.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>

#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqLogCapture.h"

namespace zq_morvane_device_version_test {

namespace {

std::string Text(const ZqVersion& version) { return version.ToString(ZqVersion::Full); }

TEST(MvVersion, AFreshRecordIsInvalidWithDefaults) {
  const MvVersion version;
  EXPECT_FALSE(version.valid);
  for (const ZqVersion* field : {&version.controller, &version.fpga, &version.api, &version.firmware,
                                 &version.minFirmware, &version.registerMap, &version.config}) {
    EXPECT_EQ(*field, ZqVersion());
    EXPECT_EQ(field->GetDescription(), "");
  }
  EXPECT_EQ(version.idNumber, 0u);
  EXPECT_EQ(version.serialNumber + version.articleNumber + version.revisionNumber, "");
  EXPECT_EQ(version.ToString(), "MvVersion(invalid)");
}

TEST(MvVersion, DecodesEveryFieldOfTheReply) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  const MvVersion version = device.GetDeviceVersion();
  ASSERT_TRUE(version.valid);
  EXPECT_EQ(Text(version.controller), "2.3.45");
  EXPECT_EQ(Text(version.fpga), "1.4.7");
  EXPECT_EQ(Text(version.api), "1.0.0");
  EXPECT_EQ(Text(version.firmware), "3.1.100-(2.3.45/1.4.7)");
  EXPECT_EQ(version.firmware.GetDescription(), "-(2.3.45/1.4.7)");
  EXPECT_EQ(Text(version.minFirmware), "3.0.0");
  EXPECT_EQ(Text(version.registerMap), "1.2.0");
  EXPECT_EQ(Text(version.config), "1.0.0");
  EXPECT_EQ(version.idNumber, 0x0102030405060708u);
  EXPECT_EQ(version.serialNumber, "SN-0001");
  EXPECT_EQ(version.articleNumber, "ART-42");
  EXPECT_EQ(version.revisionNumber, "B");
  EXPECT_EQ(version.ToString(),
            "MvVersion(idNumber=72623859790382856, serialNumber='SN-0001', articleNumber='ART-42', "
            "revisionNumber='B', controller=2.3.45, fpga=1.4.7, api=1.0.0, firmware=3.1.100-(2.3.45/1.4.7), "
            "minFirmware=3.0.0, registerMap=1.2.0, config=1.0.0)");
}

TEST(MvVersion, DecodesWideNumbersLittleEndian) {
  auto array = MakeSimulatedArray();
  array->version.controllerBuild = 0xBEEF;
  array->version.fpgaBuild = 0x1234;
  array->version.firmwareBuild = 0xFFFF;
  array->version.registerMapMajor = 0x0201;
  array->version.registerMapMinor = 0x0403;
  array->version.idNumber = 0xFEDCBA9876543210u;
  ZqMorvaneDeviceGen1_1_0 device(array);
  const MvVersion version = device.GetDeviceVersion();
  EXPECT_EQ(version.controller.GetBuild(), 0xBEEF);
  EXPECT_EQ(version.fpga.GetBuild(), 0x1234);
  EXPECT_EQ(version.firmware.GetBuild(), 0xFFFF);
  EXPECT_EQ(Text(version.registerMap), "513.1027.0");
  EXPECT_EQ(version.idNumber, 0xFEDCBA9876543210u);
}

TEST(MvVersion, ReadsTheTextFields) {
  struct Case {
    const char* name;
    std::string written;  // bytes of the 32-byte field (NUL-padded)
    std::string read;
  };
  const std::string full32(32, 'x');
  const Case cases[] = {
      {"short", "A1", "A1"},
      {"empty", "", ""},
      {"erased memory", std::string(32, '\xFF'), "unknown"},
      {"erased first byte",
       "\xFF"
       "abc",
       "unknown"},
      {"0xFF later is kept", "ab\xFF", "ab\xFF"},
      {"all 32 bytes without NUL", full32, full32},
      {"ends at the first NUL", std::string("ab\0cd", 5), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = MakeSimulatedArray();
    array->version.serialNumber = c.written;
    array->version.articleNumber = c.written;
    array->version.revisionNumber = c.written;
    ZqMorvaneDeviceGen1_1_0 device(array);
    const MvVersion version = device.GetDeviceVersion();
    EXPECT_EQ(version.serialNumber, c.read);
    EXPECT_EQ(version.articleNumber, c.read);
    EXPECT_EQ(version.revisionNumber, c.read);
  }
}

TEST(MvVersion, ConfigurationBytesZeroMeanNoConfigurationVersion) {
  struct Case {
    uint8_t major, minor;
    std::string text;
  };
  const Case cases[] = {{0, 0, "-1.-1.-1"}, {0, 1, "0.1.0"}, {1, 0, "1.0.0"}, {255, 255, "255.255.0"}};
  for (const Case& c : cases) {
    auto array = MakeSimulatedArray();
    array->version.configMajor = c.major;
    array->version.configMinor = c.minor;
    ZqMorvaneDeviceGen1_1_0 device(array);
    EXPECT_EQ(Text(device.GetDeviceVersion().config), c.text) << int(c.major) << "." << int(c.minor);
  }
}

TEST(ZqMorvaneDeviceVersion, SendsTheVersionRequest) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  device.GetDeviceVersion();
  const auto sent = array->Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request, (ZqSimulatedArrayController::VendorRequest{0xC0, 0xAA, 0, 0, 140, 1000}));
}

TEST(ZqMorvaneDeviceVersion, CachesTheVersionUntilInvalidated) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  device.GetDeviceVersion();
  array->version.serialNumber = "changed";
  EXPECT_EQ(device.GetDeviceVersion().serialNumber, "SN-0001");
  EXPECT_EQ(device._GetDeviceVersion(MvVersionRequest::Cached).serialNumber, "SN-0001");
  EXPECT_EQ(array->Requests(0xAA).size(), 1u);

  device._InvalidateCurrentDeviceVersion();
  EXPECT_EQ(device.GetDeviceVersion().serialNumber, "changed");
  EXPECT_EQ(array->Requests(0xAA).size(), 2u);

  array->version.serialNumber = "forced";
  EXPECT_EQ(device._GetDeviceVersion(MvVersionRequest::Reread).serialNumber, "forced");
  EXPECT_EQ(device.GetDeviceVersion().serialNumber, "forced");
  EXPECT_EQ(array->Requests(0xAA).size(), 3u);
}

TEST(ZqMorvaneDeviceVersion, AFailedReadKeepsTheCache) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  device.GetDeviceVersion();
  array->version.serialNumber = "changed";
  array->InjectFault({ZqSimulatedUsbDevice::FaultKind::ShortTransfer, 0x80, 139});
  const ZqMorvaneThrown failed{"MvException", "Failed to get device version.", -38};
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device._GetDeviceVersion(MvVersionRequest::Reread); }), failed);
  EXPECT_EQ(device.GetDeviceVersion().serialNumber, "SN-0001");
  EXPECT_EQ(array->Requests(0xAA).size(), 2u);

  device._InvalidateCurrentDeviceVersion();
  array->InjectFault({ZqSimulatedUsbDevice::FaultKind::Timeout, 0x80});
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetDeviceVersion(); }), failed);
  EXPECT_EQ(device.GetDeviceVersion().serialNumber, "changed") << "still invalid, so read again";
}

TEST(ZqMorvaneDeviceVersion, LogsAUsbFailureOfTheRequest) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  array->InjectFault({ZqSimulatedUsbDevice::FaultKind::Stall, 0x80});
  ZqLogCapture log;
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetDeviceVersion(); }).code, -38);
  EXPECT_EQ(log.Count("Device version control request libusb error (-9: LIBUSB_ERROR_PIPE)."), 1u);
}

TEST(ZqMorvaneDeviceVersion, OtherFailuresOfTheRequestPassOn) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  array->Close();
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetDeviceVersion(); }), (ZqMorvaneThrown{"ZqException", "Not opened", 0}));
}

TEST(ZqMorvaneDeviceVersion, ThreadsShareTheCacheAndTheGate) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device(array);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t == 0) {
          device._InvalidateCurrentDeviceVersion();
          device._SetUpgradeInProgress(i % 2 == 0);
        }
        const MvVersion version = device._GetDeviceVersion(MvVersionRequest::Cached);
        if (!version.valid || version.serialNumber != "SN-0001") ++wrong;
        try {
          device.GetDeviceVersion();
        } catch (const ZqMorvaneDevice::MvException& e) {
          if (e.GetErrorCode() != -1) ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

}  // namespace zq_morvane_device_version_test
