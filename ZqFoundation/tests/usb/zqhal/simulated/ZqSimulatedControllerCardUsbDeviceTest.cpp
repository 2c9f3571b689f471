#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardBus.h>
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCardUsbDevice.h>

#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using FaultKind = ZqSimulatedControllerCardUsbDevice::FaultKind;

// What one interrupt read on the card's endpoint ended with.
struct InterruptRead {
  int32_t received = -1;
  int errorCode = 0;  // the libusb code of the error it threw, 0 when it returned
  Clock::duration took{};
};

class SimulatedCardUsbDevice : public testing::Test {
 protected:
  SimulatedCardUsbDevice() {
    device_->Open();
    device_->SetActiveConfig(device_->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread).at(0));
  }
  InterruptRead Read(uint32_t timeoutMs) {
    InterruptRead read;
    uint8_t packet[ZqSimulatedControllerCard::kInterruptPacketSize];
    const auto start = Clock::now();
    try {
      device_->InterruptTransfer(0x83, packet, sizeof(packet), read.received, timeoutMs);
    } catch (const ZqLibUsbDeviceException& e) {
      read.errorCode = e.GetErrorCode();
    }
    read.took = Clock::now() - start;
    return read;
  }
  // A read of up to 20 s on a thread of its own, once it waits for an event.
  std::future<InterruptRead> WaitingRead() {
    auto read = std::async(std::launch::async, [this] { return Read(20000); });
    EXPECT_TRUE(ZqWaitUntil([&] { return device_->WaitingInterruptReads() == 1; }));
    return read;
  }

  ZqSimulatedControllerCard card_;
  std::shared_ptr<ZqSimulatedControllerCardUsbDevice> device_ =
      std::make_shared<ZqSimulatedControllerCardUsbDevice>(card_);
};

TEST_F(SimulatedCardUsbDevice, AnInterruptReadReturnsAnEventRaisedWhileItWaits) {
  auto read = WaitingRead();
  card_.RaiseButton(4, 1);
  const InterruptRead done = read.get();
  EXPECT_EQ(done.errorCode, 0);
  EXPECT_EQ(done.received, 18) << "one button message";
  EXPECT_LT(done.took, std::chrono::seconds(10));
  EXPECT_EQ(card_.PendingEventPackets(), 0u);
}

TEST_F(SimulatedCardUsbDevice, AnInterruptReadWithoutAnEventTimesOut) {
  const InterruptRead done = Read(50);
  EXPECT_EQ(done.errorCode, ZqSimulatedControllerCard::kUsbErrorTimeout);
  EXPECT_GE(done.took, std::chrono::milliseconds(50));
  EXPECT_FALSE(device_->IsDisconnected());
  // An event raised before the read is there at once.
  card_.RaisePower(4, 0);
  EXPECT_EQ(Read(20000).received, 19);
}

TEST_F(SimulatedCardUsbDevice, AnInterruptReadEndsAtAnUnplug) {
  auto read = WaitingRead();
  device_->Unplug();
  const InterruptRead done = read.get();
  EXPECT_EQ(done.errorCode, ZqSimulatedControllerCard::kUsbErrorNoDevice);
  EXPECT_LT(done.took, std::chrono::seconds(10));
  EXPECT_TRUE(device_->IsDisconnected());
  EXPECT_EQ(Read(20000).errorCode, ZqSimulatedControllerCard::kUsbErrorNoDevice) << "gone for good";
}

// The USB layer's faults, each on the transfer it names: the card's own answer cut short, a
// time-out, a stall that halts the endpoint until its halt is cleared, the device gone.
TEST_F(SimulatedCardUsbDevice, InjectedFaultsHitTheTransferTheyName) {
  struct Case {
    const char* name;
    ZqSimulatedControllerCardUsbDevice::Fault fault;
    int errorCode;      // of the transfer hit
    int32_t received;   // when it returns
    bool disconnected;  // the device leaves the bus
  };
  const Case cases[] = {
      {"short control read", {FaultKind::ShortTransfer, 0x80, 5}, 0, 5, false},
      {"control read time-out", {FaultKind::Timeout, 0x80}, ZqSimulatedControllerCard::kUsbErrorTimeout, 0, false},
      {"control read stall", {FaultKind::Stall, 0x80}, ZqSimulatedControllerCard::kUsbErrorPipe, 0, false},
      {"the second control read", {FaultKind::ShortTransfer, 0x80, 1, 1}, 0, 256, false},
      {"another endpoint", {FaultKind::Stall, 0x82}, 0, 256, false},
      {"removed", {FaultKind::Removed, -1}, ZqSimulatedControllerCard::kUsbErrorNoDevice, 0, true},
  };
  for (const Case& c : cases) {
    ZqSimulatedControllerCard card;
    ZqSimulatedControllerCardUsbDevice device(card);
    device.Open();
    device.SetActiveConfig(device.GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread).at(0));
    device.InjectFault(c.fault);
    std::vector<uint8_t> version(256);
    int32_t received = 0;
    int errorCode = 0;
    try {
      device.ControlTransfer(0xC0, 1, 0, 1, version.data(), 256, received, 100);
    } catch (const ZqLibUsbDeviceException& e) {
      errorCode = e.GetErrorCode();
    }
    EXPECT_EQ(errorCode, c.errorCode) << c.name;
    if (c.errorCode == 0) {
      EXPECT_EQ(received, c.received) << c.name;
    }
    EXPECT_EQ(device.IsDisconnected(), c.disconnected) << c.name;
  }
  // A stalled bulk endpoint stays halted until its halt is cleared.
  device_->InjectFault({FaultKind::Stall, 0x01});
  uint8_t chunk[16] = {};
  int32_t sent = 0;
  EXPECT_THROW(device_->BulkTransfer(0x01, chunk, 16, sent, 100), ZqUsbDeviceException);
  EXPECT_TRUE(device_->IsHalted(0x01));
  EXPECT_THROW(device_->BulkTransfer(0x01, chunk, 16, sent, 100), ZqUsbDeviceException);
  device_->ClearEndpointHalt(0x01);
  EXPECT_FALSE(device_->IsHalted(0x01));
}

TEST_F(SimulatedCardUsbDevice, RefusesTransfersBeforeItIsOpenedAndIsochronousOnes) {
  ZqSimulatedControllerCardUsbDevice closed(card_);
  uint8_t byte = 0;
  int32_t received = 0;
  EXPECT_THROW(closed.ControlTransfer(0xC0, 224, 0, 0, &byte, 1, received, 100), ZqException);
  try {
    device_->SetupIsoTransfer(0x83, {}, 100, {});
    ADD_FAILURE() << "an isochronous transfer was set up";
  } catch (const ZqLibUsbDeviceException& e) {
    EXPECT_EQ(e.GetErrorCode(), -12);
  }
  device_->ControlTransfer(0xC0, 224, 0, 0, &byte, 1, received, 100);
  EXPECT_EQ(received, 1);
  EXPECT_EQ(byte, 15) << "the card's brightness";
}

// What a source of the bus reported, in order: "+" arrivals and "-" departures, with the product.
class Reports {
 public:
  ZqUsbBus::Handler Added() {
    return [this](std::shared_ptr<ZqUsbDevice> device) { Add("+" + std::to_string(device->GetProductId())); };
  }
  ZqUsbBus::Handler Removed() {
    return [this](std::shared_ptr<ZqUsbDevice> device) { Add("-" + std::to_string(device->GetProductId())); };
  }
  std::vector<std::string> Seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void Add(std::string report) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(std::move(report));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(SimulatedCardBus, ReportsArrivalsAndDeparturesToEverySourceInOrder) {
  ZqSimulatedControllerCard main;
  ZqSimulatedControllerCard second(ZqSimulatedControllerCard::kSecondProductId);
  auto mainDevice = std::make_shared<ZqSimulatedControllerCardUsbDevice>(main);
  auto secondDevice = std::make_shared<ZqSimulatedControllerCardUsbDevice>(second);
  ZqSimulatedControllerCardBus bus;
  bus.Attach(mainDevice);
  bus.Attach(mainDevice);  // attached already
  Reports early;
  Reports late;
  auto first = bus.StartHotPlug(early.Added(), early.Removed(), 4);
  bus.Attach(secondDevice);
  auto other = bus.StartHotPlug(late.Added(), late.Removed(), 1);
  bus.Detach(*mainDevice);
  EXPECT_TRUE(mainDevice->IsDisconnected());
  EXPECT_EQ(bus.AttachedDevices().size(), 1u);
  ASSERT_TRUE(ZqWaitUntil([&] { return bus.PendingDeliveries() == 0; }));
  EXPECT_EQ(early.Seen(), (std::vector<std::string>{"+3074", "+3075", "-3074"}));
  EXPECT_EQ(late.Seen(), (std::vector<std::string>{"+3074", "+3075", "-3074"}));
  // A source that goes reports the departures of what it announced and is still attached.
  other.reset();
  EXPECT_EQ(late.Seen(), (std::vector<std::string>{"+3074", "+3075", "-3074", "-3075"}));
  EXPECT_FALSE(secondDevice->IsDisconnected()) << "the device stays on the bus";
  first.reset();
  EXPECT_EQ(early.Seen(), (std::vector<std::string>{"+3074", "+3075", "-3074", "-3075"}));
}

}  // namespace
