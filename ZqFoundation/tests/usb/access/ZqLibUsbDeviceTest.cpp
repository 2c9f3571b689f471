#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "usb/access/ZqFakeLibUsb.h"

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqLibUsbContext.h>
#include <zqf/usb/access/ZqLibUsbDevice.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// Descriptor storage for one configuration: interface i has alternate settings whose endpoint
// addresses are given.
struct ConfigStorage {
  std::vector<std::vector<std::vector<libusb_endpoint_descriptor>>> endpoints;
  std::vector<std::vector<libusb_interface_descriptor>> settings;
  std::vector<libusb_interface> interfaces;
  libusb_config_descriptor config{};

  ConfigStorage(uint8_t value, std::vector<std::vector<std::vector<uint8_t>>> layout) {
    for (auto& interface : layout) {
      endpoints.emplace_back();
      for (auto& setting : interface) {
        endpoints.back().emplace_back();
        for (uint8_t address : setting) {
          libusb_endpoint_descriptor e{};
          e.bEndpointAddress = address;
          e.wMaxPacketSize = 0x1400 | address;
          e.bInterval = 4;
          e.extra_length = 6;
          endpoints.back().back().push_back(e);
        }
      }
    }
    for (auto& interface : endpoints) {
      settings.emplace_back();
      for (auto& setting : interface) {
        libusb_interface_descriptor d{};
        d.bNumEndpoints = static_cast<uint8_t>(setting.size());
        d.endpoint = setting.data();
        settings.back().push_back(d);
      }
    }
    for (auto& s : settings) interfaces.push_back({s.data(), static_cast<int>(s.size())});
    config.bConfigurationValue = value;
    config.bNumInterfaces = static_cast<uint8_t>(interfaces.size());
    config.interface = interfaces.data();
  }
};

class LibUsbDeviceTest : public ::testing::Test {
 protected:
  LibUsbDeviceTest()
      : fake_(std::make_shared<ZqFakeLibUsb>()), config1_(1, {{{0x05, 0x85}}, {{}, {0x87}}}), config2_(2, {{{0x01}}}) {
    ZqFakeLibUsb::Device data;
    data.configs = {&config1_.config, &config2_.config};
    raw_ = fake_->AddDevice(data);
    context_ = std::make_shared<ZqLibUsbContext>(fake_);
    device_ = std::make_shared<ZqLibUsbDevice>(raw_, context_);
  }

  // Open, read the configurations, claim interface 0.
  std::shared_ptr<ZqUsbInterface> OpenAndClaim() {
    device_->Open();
    device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
    auto interface = device_->GetInterface(0);
    device_->ClaimInterface(interface);
    return interface;
  }

  std::shared_ptr<ZqFakeLibUsb> fake_;
  ConfigStorage config1_;
  ConfigStorage config2_;
  libusb_device* raw_;
  std::shared_ptr<ZqLibUsbContext> context_;
  std::shared_ptr<ZqLibUsbDevice> device_;
};

// The text of what `f` throws, "usb:" before that of a USB failure (whose code goes to `code`);
// "" when it returns.
template <typename F>
std::string ThrownText(F&& f, int* code = nullptr) {
  return ZqDescribeThrown<std::exception>(
      std::forward<F>(f),
      [code](const std::exception& e) {
        const auto* usb = dynamic_cast<const ZqUsbDeviceException*>(&e);
        if (usb == nullptr) return std::string(e.what());
        if (code) *code = usb->GetErrorCode();
        return std::string("usb:") + e.what();
      },
      "");
}

}  // namespace

TEST(ZqLibUsbContext, InitFailureRaisesTheErrorName) {
  auto fake = std::make_shared<ZqFakeLibUsb>();
  fake->Script("init", {LIBUSB_ERROR_NO_MEM});
  EXPECT_EQ(ThrownText([&] { ZqLibUsbContext context(fake); }), "LIBUSB_ERROR_NO_MEM");
  { ZqLibUsbContext context(fake); }
  EXPECT_EQ(fake->CallCount("exit"), 1u);
}

TEST_F(LibUsbDeviceTest, SpeedFollowsLibusbMinusOne) {
  const std::pair<int, ZqUsbDevice::Speed> cases[] = {
      {LIBUSB_SPEED_UNKNOWN, ZqUsbDevice::Speed::Unknown},
      {LIBUSB_SPEED_LOW, ZqUsbDevice::Speed::Low},
      {LIBUSB_SPEED_FULL, ZqUsbDevice::Speed::Full},
      {LIBUSB_SPEED_HIGH, ZqUsbDevice::Speed::High},
      {LIBUSB_SPEED_SUPER, ZqUsbDevice::Speed::Super},
      {LIBUSB_SPEED_SUPER_PLUS, ZqUsbDevice::Speed::SuperPlus},
      {17, ZqUsbDevice::Speed::Unknown},
  };
  for (auto [libusb, expected] : cases) {
    fake_->DeviceData(raw_).speed = libusb;
    EXPECT_EQ(device_->GetDeviceSpeed(), expected) << libusb;
  }
}

TEST_F(LibUsbDeviceTest, HoldsItsLibusbReferenceForItsLife) {
  EXPECT_EQ(fake_->references(raw_), 1);
  device_->Open();
  device_.reset();
  EXPECT_EQ(fake_->references(raw_), 0);
  EXPECT_EQ(fake_->CallCount("close"), 1u);
}

TEST_F(LibUsbDeviceTest, OpenAsksForKernelDriverDetaching) {
  device_->Open();
  EXPECT_TRUE(device_->IsOpen());
  EXPECT_EQ(fake_->CallCount("auto_detach_1"), 1u);
}

TEST_F(LibUsbDeviceTest, RemovedDeviceRefusesCheckedOperationsAndAnswersIdentity) {
  auto interface = OpenAndClaim();
  auto config = device_->GetActiveConfig();
  device_->MarkAsRemoved();
  unsigned char buffer[8];
  int32_t transferred = 0;
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"Open", [&] { device_->Open(); }},
      {"GetAvailableConfigurations", [&] { device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Cached); }},
      {"HasConfigurationWithValue", [&] { device_->HasConfigurationWithValue(1); }},
      {"GetConfigurationWithValue", [&] { device_->GetConfigurationWithValue(1); }},
      {"GetConfigurationCount", [&] { device_->GetConfigurationCount(); }},
      {"GetActiveConfig", [&] { device_->GetActiveConfig(); }},
      {"SetActiveConfig", [&] { device_->SetActiveConfig(config); }},
      {"ListInterfaces", [&] { device_->ListInterfaces(); }},
      {"ClaimInterface", [&] { device_->ClaimInterface(interface); }},
      {"ReleaseInterface", [&] { device_->ReleaseInterface(interface); }},
      {"SetAlternateInterface", [&] { device_->SetAlternateInterface(interface, 1); }},
      {"ClearEndpointHalt", [&] { device_->ClearEndpointHalt(0x85); }},
      {"ClearInterfaceHalts", [&] { device_->ClearInterfaceHalts(0); }},
      {"ControlTransfer", [&] { device_->ControlTransfer(0xC0, 1, 0, 0, buffer, 8, transferred, 100); }},
      {"BulkTransfer", [&] { device_->BulkTransfer(0x85, buffer, 8, transferred, 100); }},
      {"InterruptTransfer", [&] { device_->InterruptTransfer(0x85, buffer, 8, transferred, 100); }},
  };
  fake_->ClearCalls();
  for (const auto& [name, operation] : operations) {
    int code = 0;
    EXPECT_EQ(ThrownText(operation, &code), "usb:Device removed") << name;
    EXPECT_EQ(code, -4) << name;
  }
  EXPECT_TRUE(fake_->Calls().empty());
  EXPECT_EQ(device_->GetBusNumber(), 1);
  EXPECT_EQ(device_->GetDeviceDescriptor(), (DeviceVendorAndProductId{0x2E33, 0x0001}));
  EXPECT_TRUE(device_->IsDisconnected());
  EXPECT_TRUE(device_->GetEndpointStatistics().empty());
  device_->Close();
  EXPECT_EQ(ThrownText([&] { device_->ClearInterfaceHalts(0); }), "Not opened");
}

TEST_F(LibUsbDeviceTest, ClosedDeviceRefusesWithNotOpened) {
  unsigned char buffer[4];
  int32_t transferred = 0;
  auto config = std::make_shared<ZqUsbConfig>();
  const std::function<void()> operations[] = {
      [&] { device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread); },
      [&] { device_->SetActiveConfig(config); },
      [&] { device_->ClaimInterface(std::make_shared<ZqUsbInterface>()); },
      [&] { device_->ClearEndpointHalt(1); },
      [&] { device_->ControlTransfer(0x40, 1, 0, 0, buffer, 4, transferred, 0); },
      [&] { device_->BulkTransfer(1, buffer, 4, transferred, 0); },
  };
  for (const auto& operation : operations) EXPECT_EQ(ThrownText(operation), "Not opened");
}

TEST_F(LibUsbDeviceTest, FailedCallsRaiseTheLibusbErrorAndOnlyNoDeviceMarksRemoval) {
  struct Case {
    const char* call;
    int code;
    std::function<void(ZqLibUsbDevice&)> operation;
  };
  auto interface = std::make_shared<ZqUsbInterface>();
  interface->claimed = true;
  const Case cases[] = {
      {"open", LIBUSB_ERROR_ACCESS, [](ZqLibUsbDevice& d) { d.Open(); }},
      {"claim", LIBUSB_ERROR_BUSY, [&](ZqLibUsbDevice& d) { d.ClaimInterface(interface); }},
      {"release", LIBUSB_ERROR_IO, [&](ZqLibUsbDevice& d) { d.ReleaseInterface(interface); }},
      {"alt", LIBUSB_ERROR_NOT_FOUND, [&](ZqLibUsbDevice& d) { d.SetAlternateInterface(interface, 1); }},
      {"clear_halt", LIBUSB_ERROR_PIPE, [](ZqLibUsbDevice& d) { d.ClearEndpointHalt(0x85); }},
      {"get_configuration", LIBUSB_ERROR_OTHER,
       [](ZqLibUsbDevice& d) { d.GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread); }},
      {"control", LIBUSB_ERROR_TIMEOUT,
       [](ZqLibUsbDevice& d) {
         unsigned char b[2];
         int32_t t;
         d.ControlTransfer(0xC0, 1, 0, 0, b, 2, t, 5);
       }},
      {"claim", LIBUSB_ERROR_NO_DEVICE, [&](ZqLibUsbDevice& d) { d.ClaimInterface(interface); }},
      {"set_configuration", LIBUSB_ERROR_NO_DEVICE,
       [](ZqLibUsbDevice& d) {
         auto config = std::make_shared<ZqUsbConfig>();
         config->value = 9;
         d.SetActiveConfig(config);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + libusb_error_name(c.code));
    ZqLibUsbDevice device(raw_, context_);
    if (std::string(c.call) != "open") device.Open();
    fake_->Script(c.call, {c.code});
    int code = 0;
    EXPECT_EQ(ThrownText([&] { c.operation(device); }, &code), std::string("usb:") + libusb_error_name(c.code));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(device.IsDisconnected(), c.code == LIBUSB_ERROR_NO_DEVICE);
  }
}

TEST_F(LibUsbDeviceTest, ClaimFailureIsLogged) {
  ZqLogCapture log;
  device_->Open();
  auto interface = std::make_shared<ZqUsbInterface>();
  interface->number = 2;
  fake_->Script("claim", {LIBUSB_ERROR_BUSY});
  EXPECT_THROW(device_->ClaimInterface(interface), ZqUsbDeviceException);
  EXPECT_FALSE(interface->claimed);
  EXPECT_EQ(log.Count("Failed to claim interface 2 (LIBUSB_ERROR_BUSY)"), 1u);
}

TEST_F(LibUsbDeviceTest, ReadsConfigurationsIntoInterfacesAndEndpoints) {
  device_->Open();
  fake_->activeConfiguration = 2;
  auto configs = device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0]->value, 1);
  ASSERT_EQ(configs[0]->interfaces.size(), 2u);
  auto second = configs[0]->interfaces[1];
  EXPECT_EQ(second->number, 1);
  EXPECT_EQ(second->alternateSettingCount, 2);
  ASSERT_EQ(second->endpoints.size(), 2u);
  EXPECT_TRUE(second->endpoints[0].empty());
  EXPECT_EQ(second->endpoints[1], (std::vector<ZqUsbEndpoint>{{0x87, true, 0x1487, 4, 6}}));
  EXPECT_EQ(configs[0]->interfaces[0]->endpoints[0],
            (std::vector<ZqUsbEndpoint>{{0x05, false, 0x1405, 4, 6}, {0x85, true, 0x1485, 4, 6}}));
  EXPECT_EQ(device_->GetActiveConfig(), configs[1]);
  EXPECT_EQ(fake_->CallCount("free_config_descriptor"), 2u);

  // Cached answers without libusb; a reread makes new objects and drops claims.
  fake_->ClearCalls();
  EXPECT_EQ(device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Cached), configs);
  EXPECT_TRUE(fake_->Calls().empty());
  auto reread = device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
  EXPECT_NE(reread[0]->interfaces[0], configs[0]->interfaces[0]);

  // Unconfigured device: no active configuration.
  fake_->activeConfiguration = 0;
  device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
  EXPECT_EQ(ThrownText([&] { device_->GetActiveConfig(); }), "No active configuration. Please set one.");
}

TEST_F(LibUsbDeviceTest, DescriptorFailureFreesNothingTwiceAndRaises) {
  device_->Open();
  fake_->Script("get_config_descriptor", {0, LIBUSB_ERROR_IO});
  EXPECT_EQ(ThrownText([&] { device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread); }),
            "usb:LIBUSB_ERROR_IO");
  EXPECT_EQ(fake_->CallCount("free_config_descriptor"), 1u);
}

TEST_F(LibUsbDeviceTest, ConfigurationLookupUsesTheCache) {
  device_->Open();
  EXPECT_EQ(ThrownText([&] { device_->GetConfigurationWithValue(1); }), "No matching configuration found");
  EXPECT_TRUE(device_->HasConfigurationWithValue(2));
  EXPECT_FALSE(device_->HasConfigurationWithValue(3));
  EXPECT_EQ(device_->GetConfigurationWithValue(2)->value, 2);
  EXPECT_EQ(device_->GetConfigurationCount(), 2);
}

TEST_F(LibUsbDeviceTest, SetActiveConfigSkipsLibusbForTheActiveValue) {
  device_->Open();
  auto configs = device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
  auto same = std::make_shared<ZqUsbConfig>(*configs[0]);
  fake_->ClearCalls();
  device_->SetActiveConfig(same);
  EXPECT_TRUE(fake_->Calls().empty());
  EXPECT_EQ(device_->GetActiveConfig(), same);
  device_->SetActiveConfig(configs[1]);
  EXPECT_EQ(fake_->Calls(), std::vector<std::string>{"set_configuration 2"});
  EXPECT_EQ(device_->GetActiveConfig(), configs[1]);
}

TEST_F(LibUsbDeviceTest, InterfaceClaimsAlternateSettingsAndHalts) {
  auto interface = OpenAndClaim();
  EXPECT_TRUE(interface->claimed);
  EXPECT_EQ(ThrownText([&] { device_->GetInterface(7); }), "Interface not found");
  auto other = device_->GetInterface(1);
  EXPECT_EQ(ThrownText([&] { device_->ReleaseInterface(other); }), "Interface not previously claimed");
  EXPECT_EQ(ThrownText([&] { device_->SetAlternateInterface(other, 1); }), "Interface not previously claimed");
  EXPECT_EQ(ThrownText([&] { device_->ClearInterfaceHalts(1); }), "Interface not previously claimed");

  device_->ClaimInterface(other);
  device_->SetAlternateInterface(other, 1);
  EXPECT_EQ(other->alternateSetting, 1);
  fake_->ClearCalls();
  device_->ClearInterfaceHalts(1);
  EXPECT_EQ(fake_->Calls(), std::vector<std::string>{"clear_halt 135"});
  device_->ReleaseInterface(other);
  EXPECT_FALSE(other->claimed);
  EXPECT_EQ(other->alternateSetting, 0);

  // The first failure ends the loop over the endpoints.
  fake_->ClearCalls();
  fake_->Script("clear_halt", {LIBUSB_ERROR_PIPE});
  EXPECT_EQ(ThrownText([&] { device_->ClearInterfaceHalts(0); }), "usb:LIBUSB_ERROR_PIPE");
  EXPECT_EQ(fake_->Calls(), std::vector<std::string>{"clear_halt 5"});

  fake_->Script("clear_halt", {LIBUSB_ERROR_ACCESS});
  EXPECT_EQ(ThrownText([&] { device_->ClearEndpointHalt(0x87); }), "Interface not previously claimed");
}

TEST_F(LibUsbDeviceTest, SynchronousTransfersCountPerEndpoint) {
  device_->Open();
  struct Case {
    const char* name;
    ZqFakeLibUsb::SyncResult result;
    int requested;
    int expectedTransferred;  // -1: raises
    int expectedCode;
  };
  const Case cases[] = {
      {"full", {0, 16}, 16, 16, 0},
      {"short", {0, 3}, 16, 3, 0},
      {"timeout after bytes", {LIBUSB_ERROR_TIMEOUT, 5}, 16, 5, 0},
      {"timeout with nothing", {LIBUSB_ERROR_TIMEOUT, 0}, 16, -1, LIBUSB_ERROR_TIMEOUT},
      {"stall", {LIBUSB_ERROR_PIPE, 0}, 16, -1, LIBUSB_ERROR_PIPE},
      {"overflow", {LIBUSB_ERROR_OVERFLOW, 4}, 16, -1, LIBUSB_ERROR_OVERFLOW},
  };
  for (bool interrupt : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (interrupt ? " interrupt" : " bulk"));
      ZqLibUsbDevice device(raw_, context_);
      device.Open();
      fake_->ScriptTransfer(c.result);
      unsigned char buffer[16];
      int32_t transferred = -100;
      int code = 0;
      const std::string text = ThrownText(
          [&] {
            if (interrupt) {
              device.InterruptTransfer(0x85, buffer, c.requested, transferred, 10);
            } else {
              device.BulkTransfer(0x85, buffer, c.requested, transferred, 10);
            }
          },
          &code);
      auto stats = device.GetEndpointStatistics();
      ASSERT_EQ(stats.size(), 1u);
      EXPECT_EQ(stats[0].endpointAddress, 0x85);
      EXPECT_TRUE(stats[0].endpointDirectionIn);
      if (c.expectedTransferred >= 0) {
        EXPECT_EQ(text, "");
        EXPECT_EQ(transferred, c.expectedTransferred);
        EXPECT_EQ(stats[0].transferCount, 1u);
        EXPECT_EQ(stats[0].byteCount, static_cast<uint64_t>(c.expectedTransferred));
        EXPECT_EQ(stats[0].errorCount, 0u);
      } else {
        EXPECT_EQ(code, c.expectedCode);
        EXPECT_EQ(stats[0].transferCount, 0u);
        EXPECT_EQ(stats[0].errorCount, 1u);
      }
    }
  }
}

TEST_F(LibUsbDeviceTest, TransferFailingWithNoDeviceMarksTheDeviceRemoved) {
  device_->Open();
  fake_->ScriptTransfer({LIBUSB_ERROR_NO_DEVICE, 0});
  unsigned char buffer[4];
  int32_t transferred = 0;
  int code = 0;
  EXPECT_EQ(ThrownText([&] { device_->BulkTransfer(0x05, buffer, 4, transferred, 0); }, &code),
            "usb:LIBUSB_ERROR_NO_DEVICE");
  EXPECT_TRUE(device_->IsDisconnected());
  EXPECT_EQ(ThrownText([&] { device_->BulkTransfer(0x05, buffer, 4, transferred, 0); }), "usb:Device removed");
}

TEST_F(LibUsbDeviceTest, ControlTransfersAreCountedOnEndpointZeroByDirection) {
  device_->Open();
  auto block = std::make_shared<ZqHeapDataBlock>(64, std::nullopt);
  int32_t transferred = 0;
  device_->ControlTransfer(0x40, 0x10, 0, 0, block, transferred, 1000);
  EXPECT_EQ(transferred, 64);
  fake_->Script("control", {12});
  device_->ControlTransfer(0xC0, 0x11, 0, 0, block, transferred, 1000);
  EXPECT_EQ(transferred, 12);  // short reads are the caller's to judge
  fake_->Script("control", {LIBUSB_ERROR_PIPE});
  EXPECT_THROW(device_->ControlTransfer(0xC0, 0x12, 0, 0, block, transferred, 1000), ZqUsbDeviceException);
  EXPECT_EQ(transferred, LIBUSB_ERROR_PIPE);
  device_->BulkTransfer(0x85, block, transferred, 10);
  device_->BulkTransfer(0x05, block, transferred, 10);
  auto stats = device_->GetEndpointStatistics();
  ASSERT_EQ(stats.size(), 4u);
  const uint8_t order[] = {0x00, 0x05, 0x80, 0x85};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(stats[i].endpointAddress, order[i]);
  EXPECT_EQ(stats[0].byteCount, 64u);
  EXPECT_EQ(stats[2].transferCount, 1u);
  EXPECT_EQ(stats[2].byteCount, 12u);
  EXPECT_EQ(stats[2].errorCount, 1u);
}

TEST_F(LibUsbDeviceTest, MaxIsoPacketSizeChecksTheRange) {
  const std::pair<int, std::string> cases[] = {{3072, ""},
                                               {65535, ""},
                                               {65536, "libusb: max ISO packet size too large for uint16_t"},
                                               {LIBUSB_ERROR_NOT_FOUND, "usb:LIBUSB_ERROR_NOT_FOUND"}};
  for (const auto& [size, error] : cases) {
    fake_->DeviceData(raw_).maxIsoPacketSize = size;
    EXPECT_EQ(ThrownText([&, size = size] { EXPECT_EQ(device_->GetMaxIsoPacketSize(0x87), size); }), error) << size;
  }
}
