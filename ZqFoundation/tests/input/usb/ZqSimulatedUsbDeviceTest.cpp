#include "input/usb/ZqSimulatedUsbDevice.h"

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Fault = ZqSimulatedUsbDevice::Fault;
using Kind = ZqSimulatedUsbDevice::FaultKind;

std::shared_ptr<ZqUsbConfig> OneInterfaceConfig(uint8_t value) {
  auto config = std::make_shared<ZqUsbConfig>();
  config->value = value;
  auto interface = std::make_shared<ZqUsbInterface>();
  interface->alternateSettingCount = 2;
  interface->endpoints = {{{0x05, false, 512, 0, 0}, {0x85, true, 512, 0, 0}}, {{0x87, true, 1024, 1, 6}}};
  config->interfaces.push_back(interface);
  return config;
}

// A device whose handlers echo a fixed byte count.
std::shared_ptr<ZqSimulatedUsbDevice> OpenedDevice() {
  auto device = std::make_shared<ZqSimulatedUsbDevice>();
  device->SetConfigurations({OneInterfaceConfig(1)}, 1);
  device->SetControlHandler([](const ZqSimulatedUsbDevice::ControlRequest& request, unsigned char* data) {
    if (request.requestType & 0x80) std::memset(data, 0xAB, request.length);
    return static_cast<int>(request.length);
  });
  device->SetTransferHandler([](uint8_t, unsigned char*, int32_t length) { return length; });
  device->Open();
  device->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
  device->ClaimInterface(device->GetInterface(0));
  return device;
}

}  // namespace

TEST(ZqSimulatedUsbDevice, InjectedFaultsShapeTheNextMatchingTransfer) {
  enum class Transfer { ControlIn, Bulk, Interrupt };
  struct Case {
    const char* name;
    Transfer transfer;
    Fault fault;
    int expectedCode;  // 0: no exception
    int expectedTransferred;
    bool removedAfter;
  };
  const Case cases[] = {
      {"short control", Transfer::ControlIn, {Kind::ShortTransfer, 0x80, 3}, 0, 3, false},
      {"short bulk", Transfer::Bulk, {Kind::ShortTransfer, 0x85, 10}, 0, 10, false},
      {"timeout bulk nothing", Transfer::Bulk, {Kind::Timeout, 0x85, 0}, LIBUSB_ERROR_TIMEOUT, 0, false},
      {"timeout bulk partial", Transfer::Bulk, {Kind::Timeout, 0x85, 7}, 0, 7, false},
      {"timeout control", Transfer::ControlIn, {Kind::Timeout, -1, 0}, LIBUSB_ERROR_TIMEOUT, 0, false},
      {"stall interrupt", Transfer::Interrupt, {Kind::Stall, 0x85, 0}, LIBUSB_ERROR_PIPE, 0, false},
      {"stall control", Transfer::ControlIn, {Kind::Stall, 0x80, 0}, LIBUSB_ERROR_PIPE, 0, false},
      {"removed bulk", Transfer::Bulk, {Kind::Removed, -1, 0}, LIBUSB_ERROR_NO_DEVICE, 0, true},
      {"fault on another endpoint", Transfer::Bulk, {Kind::Stall, 0x05, 0}, 0, 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = OpenedDevice();
    device->InjectFault(c.fault);
    unsigned char buffer[64];
    int32_t transferred = -1;
    int code = 0;
    try {
      switch (c.transfer) {
        case Transfer::ControlIn: device->ControlTransfer(0xC0, 1, 0, 0, buffer, 64, transferred, 100); break;
        case Transfer::Bulk: device->BulkTransfer(0x85, buffer, 64, transferred, 100); break;
        case Transfer::Interrupt: device->InterruptTransfer(0x85, buffer, 64, transferred, 100); break;
      }
    } catch (const ZqUsbDeviceException& e) {
      code = e.GetErrorCode();
      EXPECT_STREQ(e.what(), libusb_error_name(code));
    }
    EXPECT_EQ(code, c.expectedCode);
    if (code == 0) {
      EXPECT_EQ(transferred, c.expectedTransferred);
    }
    EXPECT_EQ(device->IsDisconnected(), c.removedAfter);
    const auto stats = device->GetEndpointStatistics();
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].errorCount, code == 0 ? 0u : 1u);
    EXPECT_EQ(stats[0].transferCount, code == 0 ? 1u : 0u);
  }
}

TEST(ZqSimulatedUsbDevice, AStalledEndpointStaysHaltedUntilCleared) {
  auto device = OpenedDevice();
  device->InjectFault({Kind::Stall, 0x85, 0});
  unsigned char buffer[8];
  int32_t transferred = 0;
  for (int i = 0; i < 2; ++i) EXPECT_THROW(device->BulkTransfer(0x85, buffer, 8, transferred, 0), ZqUsbDeviceException);
  EXPECT_TRUE(device->IsHalted(0x85));
  device->ClearInterfaceHalts(0);
  device->BulkTransfer(0x85, buffer, 8, transferred, 0);
  EXPECT_EQ(transferred, 8);
}

TEST(ZqSimulatedUsbDevice, KeepsTheDeviceInterfaceContract) {
  auto device = std::make_shared<ZqSimulatedUsbDevice>();
  device->SetConfigurations({OneInterfaceConfig(1), OneInterfaceConfig(2)}, 0);
  unsigned char buffer[4];
  int32_t transferred = 0;
  EXPECT_THROW(device->BulkTransfer(0x85, buffer, 4, transferred, 0), ZqException);
  device->Open();
  EXPECT_TRUE(device->HasConfigurationWithValue(2));
  EXPECT_THROW(device->GetActiveConfig(), ZqException);  // unconfigured
  device->SetActiveConfig(device->GetConfigurationWithValue(2));
  device->SetActiveConfig(device->GetConfigurationWithValue(2));
  EXPECT_EQ(device->SetActiveConfigCalls(), 1);
  auto interface = device->GetInterface(0);
  EXPECT_THROW(device->SetAlternateInterface(interface, 1), ZqException);
  device->ClaimInterface(interface);
  device->SetAlternateInterface(interface, 1);
  device->ReleaseInterface(interface);
  EXPECT_EQ(interface->alternateSetting, 0);

  device->Unplug();
  try {
    device->Open();
    FAIL();
  } catch (const ZqUsbDeviceException& e) {
    EXPECT_STREQ(e.what(), "Device removed");
    EXPECT_TRUE(e.IsNoDevice());
  }
  EXPECT_EQ(device->GetVendorId(), 0x2E33);
}

TEST(ZqSimulatedUsbDevice, IsochronousDataReachesSubmittedContextsUntilTeardown) {
  auto device = OpenedDevice();
  int calls = 0;
  std::shared_ptr<ZqDataBlock> last;
  auto context = device->SetupIsoTransfer(0x87, {8, 8, 4, 4}, 0, [&](std::shared_ptr<ZqDataBlock> block) {
    ++calls;
    last = block;
    return true;
  });
  EXPECT_EQ(context->bufferSize, 64 * 1024);
  auto block = std::make_shared<ZqHeapDataBlock>(16, std::nullopt);
  EXPECT_EQ(device->DeliverIso(0x87, block), 0) << "not submitted";
  device->IsoTransfer(*context);
  EXPECT_EQ(device->DeliverIso(0x88, block), 0);
  EXPECT_EQ(device->DeliverIso(0x87, block), 1);
  EXPECT_EQ(device->DeliverIso(0x87, nullptr), 1);
  EXPECT_EQ(last, nullptr);
  device->TeardownIsoTransfer(*context);
  EXPECT_EQ(device->DeliverIso(0x87, block), 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(device->IsoContextCount(), 0u);
}
