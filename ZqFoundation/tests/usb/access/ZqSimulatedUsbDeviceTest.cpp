#include "usb/access/ZqSimulatedUsbDevice.h"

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
        case Transfer::ControlIn:
          device->ControlTransfer(0xC0, 1, 0, 0, buffer, 64, transferred, 100);
          break;
        case Transfer::Bulk:
          device->BulkTransfer(0x85, buffer, 64, transferred, 100);
          break;
        case Transfer::Interrupt:
          device->InterruptTransfer(0x85, buffer, 64, transferred, 100);
          break;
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

TEST(ZqSimulatedUsbDevice, AFaultHitsTheMatchingTransferAfterItsSkippedOnes) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::vector<uint8_t> endpoints;  // one bulk transfer of 64 bytes to each, in order
    std::vector<int> results;        // bytes moved, or the libusb code raised
  };
  const std::vector<Case> cases = {
      {"hits the third", {{Kind::ShortTransfer, 0x85, 5, 2}}, {0x85, 0x85, 0x85, 0x85}, {64, 64, 5, 64}},
      {"other endpoints are not counted",
       {{Kind::Stall, 0x05, 0, 1}},
       {0x85, 0x05, 0x85, 0x05, 0x05},
       {64, 64, 64, LIBUSB_ERROR_PIPE, LIBUSB_ERROR_PIPE}},
      {"counted from injection while another hits",
       {{Kind::ShortTransfer, -1, 1, 0}, {Kind::ShortTransfer, -1, 2, 1}},
       {0x85, 0x85, 0x85},
       {1, 2, 64}},
      {"two due at once hit in turn",
       {{Kind::ShortTransfer, -1, 1, 0}, {Kind::ShortTransfer, -1, 2, 0}},
       {0x85, 0x85, 0x85},
       {1, 2, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = OpenedDevice();
    for (const auto& fault : c.faults) device->InjectFault(fault);
    std::vector<int> results;
    for (uint8_t endpoint : c.endpoints) {
      unsigned char buffer[64];
      int32_t transferred = -1;
      try {
        device->BulkTransfer(endpoint, buffer, 64, transferred, 0);
        results.push_back(transferred);
      } catch (const ZqUsbDeviceException& e) {
        results.push_back(e.GetErrorCode());
      }
    }
    EXPECT_EQ(results, c.results);
  }
}

TEST(ZqSimulatedUsbDevice, LogsEveryControlRequestThatReachesIt) {
  auto device = std::make_shared<ZqSimulatedUsbDevice>();
  std::vector<uint32_t> seenTimeouts;
  device->SetControlHandler([&](const ZqSimulatedUsbDevice::ControlRequest& request, unsigned char* data) {
    seenTimeouts.push_back(request.timeoutMs);
    if (request.requestType & 0x80) std::memset(data, 0xAB, request.length);
    return static_cast<int>(request.length);
  });
  unsigned char out[3] = {1, 2, 3};
  unsigned char in[4] = {};
  int32_t transferred = 0;
  EXPECT_THROW(device->ControlTransfer(0x40, 1, 2, 3, out, 3, transferred, 10), ZqException);  // not opened
  device->Open();
  device->ControlTransfer(0x40, 0xA0, 0x1234, 0x5678, out, 3, transferred, 1000);
  device->ControlTransfer(0xC0, 0xB1, 7, 8, in, 4, transferred, 500);
  device->ControlTransfer(0x40, 0xA0, 0, 0, nullptr, 0, transferred, 1000);
  device->InjectFault({Kind::Stall, 0x00, 0});
  EXPECT_THROW(device->ControlTransfer(0x41, 9, 1, 2, out, 2, transferred, 20), ZqUsbDeviceException);
  device->InjectFault({Kind::ShortTransfer, 0x80, 1});
  device->ControlTransfer(0xC1, 5, 0, 0, in, 4, transferred, 30);
  device->Unplug();
  EXPECT_THROW(device->ControlTransfer(0x40, 1, 0, 0, out, 1, transferred, 10), ZqUsbDeviceException);

  struct Row {
    uint8_t requestType, request;
    uint16_t value, index, length;
    uint32_t timeoutMs;
    std::vector<uint8_t> data;
    int result;
  };
  const std::vector<Row> expected = {
      {0x40, 0xA0, 0x1234, 0x5678, 3, 1000, {1, 2, 3}, 3},
      {0xC0, 0xB1, 7, 8, 4, 500, {}, 4},
      {0x40, 0xA0, 0, 0, 0, 1000, {}, 0},
      {0x41, 9, 1, 2, 2, 20, {1, 2}, LIBUSB_ERROR_PIPE},
      {0xC1, 5, 0, 0, 4, 30, {}, 1},
  };
  const auto log = device->ControlRequests();
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = log[i];
    const auto& e = expected[i];
    EXPECT_EQ(r.requestType, e.requestType);
    EXPECT_EQ(r.request, e.request);
    EXPECT_EQ(r.value, e.value);
    EXPECT_EQ(r.index, e.index);
    EXPECT_EQ(r.length, e.length);
    EXPECT_EQ(r.timeoutMs, e.timeoutMs);
    EXPECT_EQ(r.data, e.data);
    EXPECT_EQ(r.result, e.result);
  }
  // The stalled request never reached the handler; the others saw their time-outs.
  EXPECT_EQ(seenTimeouts, (std::vector<uint32_t>{1000, 500, 1000, 30}));
  device->ClearControlRequests();
  EXPECT_TRUE(device->ControlRequests().empty());
}
