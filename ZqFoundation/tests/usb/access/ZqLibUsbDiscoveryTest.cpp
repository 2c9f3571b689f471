#include "support/ZqLogCapture.h"
#include "usb/access/ZqFakeLibUsb.h"

#include <zqf/usb/access/ZqLibUsbContext.h>
#include <zqf/usb/access/ZqLibUsbDevice.h>
#include <zqf/usb/access/ZqLibUsbDiscovery.h>
#include <zqf/usb/access/ZqUsbDiscovery.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <mutex>
#include <stdexcept>

namespace {

// Records the handler calls in order and whether one began while another was still running.
class Recorder {
 public:
  struct Event {
    std::string kind;
    std::shared_ptr<ZqUsbDevice> device;
    bool disconnected;
  };

  // `hold` runs inside the added handler, after the call is recorded.
  ZqLibUsbDiscovery::Handler Added(std::function<void()> hold = {}) {
    return [this, hold](std::shared_ptr<ZqUsbDevice> device) {
      Begin("added", device);
      if (hold) hold();
      End();
    };
  }
  ZqLibUsbDiscovery::Handler Removed() {
    return [this](std::shared_ptr<ZqUsbDevice> device) { Record("removed", device); };
  }
  void Record(const std::string& kind, const std::shared_ptr<ZqUsbDevice>& device) {
    Begin(kind, device);
    End();
  }
  // Waits (with a generous guard) for n events.
  std::vector<Event> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool Overlapped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlapped_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  void Begin(const std::string& kind, const std::shared_ptr<ZqUsbDevice>& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ > 0) overlapped_ = true;
    ++running_;
    events_.push_back({kind, device, device->IsDisconnected()});
    changed_.notify_all();
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  int running_ = 0;
  bool overlapped_ = false;
};

ZqFakeLibUsb::Device WithIds(uint16_t vendor, uint16_t product, uint8_t address) {
  ZqFakeLibUsb::Device data;
  data.vendorId = vendor;
  data.productId = product;
  data.address = address;
  return data;
}

}  // namespace

TEST(ZqLibUsbDiscovery, AttachedDevicesArriveDuringConstructionAndLeaveAtDestruction) {
  auto fake = std::make_shared<ZqFakeLibUsb>();
  auto first = fake->AddDevice(WithIds(0x2E33, 1, 5));
  auto second = fake->AddDevice(WithIds(0x04B4, 0xF3, 6));
  fake->attached = {first, second};
  Recorder recorder;
  {
    ZqLibUsbDiscovery discovery(recorder.Added(), recorder.Removed(), 1, fake);
    EXPECT_TRUE(discovery.DeviceExists(first));
    EXPECT_TRUE(discovery.DeviceExists(second));
    auto events = recorder.WaitFor(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].device->GetDeviceAddress(), 5);
    EXPECT_EQ(events[1].device->GetDeviceAddress(), 6);
  }
  auto events = recorder.Events();
  ASSERT_EQ(events.size(), 4u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(events[2 + i].kind, "removed");
    EXPECT_EQ(events[2 + i].device, events[i].device);
    EXPECT_FALSE(events[2 + i].disconnected) << "still attached";
  }
  EXPECT_TRUE(fake->deregistered);
  events.clear();
  recorder.Clear();
  EXPECT_EQ(fake->references(first), 0);  // the last holder let go
}

TEST(ZqLibUsbDiscovery, HotplugEventsReachTheHandlersInOrder) {
  auto fake = std::make_shared<ZqFakeLibUsb>();
  auto device = fake->AddDevice(WithIds(0x2E33, 1, 9));
  auto other = fake->AddDevice(WithIds(0x2E33, 1, 10));
  auto never = fake->AddDevice();
  // The added handler of the first device runs until its departure is queued, so a removed
  // handler that did not wait for it would overlap it.
  std::latch departureQueued(1);
  Recorder recorder;
  ZqLogCapture log;
  {
    ZqLibUsbDiscovery discovery(recorder.Added([&] { departureQueued.wait(); }), recorder.Removed(), 1, fake);
    fake->Arrive(device);
    fake->Arrive(device);  // twice: reported once
    fake->Leave(never);    // never reported: nothing
    fake->SendHotplug(device, 7);
    fake->Leave(device);
    fake->PostEvent([&] { departureQueued.count_down(); });
    fake->Arrive(other);
    auto events = recorder.WaitFor(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, "added");
    EXPECT_EQ(events[1].kind, "removed");
    EXPECT_EQ(events[0].device, events[1].device);
    EXPECT_TRUE(events[1].disconnected);
    EXPECT_EQ(events[2].kind, "added");
    EXPECT_EQ(events[2].device->GetDeviceAddress(), 10);
    EXPECT_EQ(log.Count("added twice."), 1u);
    EXPECT_EQ(log.Count("ZqLibUsbDiscovery: Device removed, but no existence"), 1u);
    EXPECT_EQ(log.Count("ZqLibUsbDiscovery: Unknown hotplug event: 7"), 1u);
    EXPECT_THROW(events[1].device->Open(), ZqUsbDeviceException);
  }
  EXPECT_EQ(recorder.Events().size(), 4u);  // the other device leaves with the discovery
  EXPECT_FALSE(recorder.Overlapped()) << "with a limit of 1 the handlers run one after the other";
}

TEST(ZqLibUsbDiscovery, AFailedEventRoundIsLoggedAndTheLoopGoesOn) {
  struct Case {
    const char* name;
    const char* call;  // the fake's call that fails once
    int result;
    const char* logged;
    std::vector<uint8_t> addedAddresses;
  };
  const Case cases[] = {
      {"event handling fails",
       "handle_events",
       LIBUSB_ERROR_INTERRUPTED,
       "Error while handling USB events: LIBUSB_ERROR_INTERRUPTED",
       {1, 2}},
      // The callback must still return 0, or libusb would drop it and the second device be lost.
      {"wrapping an arrival fails",
       "ref_device",
       1,
       "int ZqLibUsbDiscovery::OnHotplugEvent(libusb_context*, libusb_device*, int, void*): "
       "Failed to handle hotplug event 1",
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<ZqFakeLibUsb>();
    auto first = fake->AddDevice(WithIds(0x2E33, 1, 1));
    auto second = fake->AddDevice(WithIds(0x2E33, 1, 2));
    fake->Script(c.call, {c.result});
    Recorder recorder;
    ZqLogCapture log;
    ZqLibUsbDiscovery discovery(recorder.Added(), nullptr, 1, fake);
    fake->Arrive(first);
    fake->Arrive(second);
    ASSERT_TRUE(log.WaitFor(c.logged));
    auto events = recorder.WaitFor(c.addedAddresses.size());
    ASSERT_EQ(events.size(), c.addedAddresses.size());
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].device->GetDeviceAddress(), c.addedAddresses[i]);
    EXPECT_EQ(log.Count(c.logged), 1u);
  }
}

TEST(ZqLibUsbDiscovery, AFailingHandlerIsLoggedAndLaterDeliveriesGoOn) {
  auto fake = std::make_shared<ZqFakeLibUsb>();
  auto bad = fake->AddDevice(WithIds(0x2E33, 0x0001, 1));
  auto good = fake->AddDevice(WithIds(0x2E33, 0x0002, 2));
  fake->attached = {bad, good};
  Recorder recorder;
  ZqLogCapture log;
  auto added = [&](std::shared_ptr<ZqUsbDevice> device) {
    if (device->GetDeviceAddress() == 1) throw std::runtime_error("cannot open");
    recorder.Record("added", device);
  };
  {
    ZqLibUsbDiscovery discovery(added, nullptr, 2, fake);
    recorder.WaitFor(1);
    ASSERT_TRUE(log.WaitFor("Got error from event callback"));
  }
  EXPECT_EQ(recorder.Events().size(), 1u);
  EXPECT_EQ(log.Count("void ZqLibUsbDiscovery::EventQueue::AddDevice(std::shared_ptr<ZqLibUsbDevice>): "
                      "usb:001:002:001-(0x2e33,0x0001): Got error from event callback"),
            1u);
  EXPECT_EQ(log.Count(": cannot open"), 1u);
}

TEST(ZqLibUsbDiscovery, RefusesAConcurrencyAbove16) {
  auto fake = std::make_shared<ZqFakeLibUsb>();
  try {
    ZqLibUsbDiscovery discovery(nullptr, nullptr, 17, fake);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Max concurrency cannot exceed 16");
  }
  EXPECT_EQ(fake->CallCount("init"), 0u);
}

TEST(ZqLibUsbDiscovery, FailedRegistrationIsLoggedAndRaised) {
  auto fake = std::make_shared<ZqFakeLibUsb>();
  auto device = fake->AddDevice(WithIds(0x2E33, 1, 4));
  fake->attached = {device};  // announced by the enumeration before the refusal
  fake->Script("hotplug_register", {LIBUSB_ERROR_NOT_SUPPORTED});
  Recorder recorder;
  ZqLogCapture log;
  try {
    ZqLibUsbDiscovery discovery(recorder.Added(), recorder.Removed(), 1, fake);
    FAIL() << "a discovery that reports nothing must not start silently";
  } catch (const ZqUsbDeviceException& e) {
    EXPECT_STREQ(e.what(), "LIBUSB_ERROR_NOT_SUPPORTED");
    EXPECT_EQ(e.GetErrorCode(), LIBUSB_ERROR_NOT_SUPPORTED);
  }
  EXPECT_EQ(log.Count("ZqLibUsbDiscovery: Failed to register hotplug callback: LIBUSB_ERROR_NOT_SUPPORTED"), 1u);
  // The failed construction waited for its deliveries: the announced device came back.
  auto events = recorder.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "added");
  EXPECT_EQ(events[1].kind, "removed");
  EXPECT_EQ(events[1].device, events[0].device);
  EXPECT_EQ(events[1].device->GetDeviceAddress(), 4);
  EXPECT_FALSE(fake->deregistered);
  EXPECT_EQ(fake->CallCount("exit"), 0u) << "the device still holds the context";
  events.clear();
  recorder.Clear();
  EXPECT_EQ(fake->references(device), 0);
  EXPECT_EQ(fake->CallCount("exit"), 1u);
}

TEST(ZqLibUsbDiscovery, InitFailureEndsTheConstruction) {
  auto fake = std::make_shared<ZqFakeLibUsb>();
  fake->Script("init", {LIBUSB_ERROR_OTHER});
  EXPECT_THROW(ZqLibUsbDiscovery(nullptr, nullptr, 1, fake), std::runtime_error);
  EXPECT_EQ(fake->CallCount("hotplug_register"), 0u);
}

TEST(ZqLibUsbDiscovery, ListsAttachedDevicesAsNewObjectsOnTheirOwnContext) {
  auto fake = std::make_shared<ZqFakeLibUsb>();
  auto a = fake->AddDevice(WithIds(0x2E33, 1, 1));
  auto b = fake->AddDevice(WithIds(0x2E33, 1, 2));
  fake->attached = {a, b};
  Recorder recorder;
  ZqLibUsbDiscovery discovery(recorder.Added(), nullptr, 1, fake);
  auto added = recorder.WaitFor(2);
  auto listed = ZqLibUsbDiscovery::ListDevices(fake);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]->GetDevice(), a);
  EXPECT_EQ(listed[1]->GetDevice(), b);
  EXPECT_NE(std::shared_ptr<ZqUsbDevice>(listed[0]), added[0].device);
  EXPECT_EQ(fake->references(a), 2);  // the discovery's device and the listed one
  listed.clear();
  EXPECT_EQ(fake->references(a), 1);
  fake->Script("get_device_list", {LIBUSB_ERROR_NO_MEM});
  try {
    ZqLibUsbDiscovery::ListDevices(fake);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to get device list: LIBUSB_ERROR_NO_MEM");
  }
}

TEST(ZqUsbDiscovery, MoveAssignmentStopsThePreviousDiscovery) {
  auto fakeA = std::make_shared<ZqFakeLibUsb>();
  auto fakeB = std::make_shared<ZqFakeLibUsb>();
  fakeA->attached = {fakeA->AddDevice()};
  Recorder recorder;
  ZqUsbDiscovery target(std::make_unique<ZqLibUsbDiscovery>(recorder.Added(), recorder.Removed(), 1, fakeA));
  ZqUsbDiscovery source(std::make_unique<ZqLibUsbDiscovery>(nullptr, nullptr, 1, fakeB));
  recorder.WaitFor(1);
  target = std::move(source);
  EXPECT_TRUE(fakeA->deregistered);
  EXPECT_FALSE(fakeB->deregistered);
  EXPECT_EQ(recorder.Events().size(), 2u);
  ZqUsbDiscovery moved(std::move(target));
  EXPECT_FALSE(fakeB->deregistered);
}

TEST(ZqUsbUtils, IdentifiesDeviceClassesByVendorAndProduct) {
  const std::pair<DeviceVendorAndProductId, int> cases[] = {
      {{0x2E33, 0x0002}, 0}, {{0x2E33, 0x0001}, 1}, {{0x9988, 0x0003}, 1}, {{0x2E33, 0x0400}, 1}, {{0x2E33, 0x0000}, 1},
      {{0x2E33, 0x0401}, 2}, {{0x2E33, 0x0800}, 2}, {{0x2E33, 0x0801}, 5}, {{0x2E33, 0x0802}, 6}, {{0x2E33, 0x0803}, 0},
      {{0x2E33, 0x0C00}, 0}, {{0x2E33, 0x0C01}, 7}, {{0x2E33, 0x1000}, 7}, {{0x2E33, 0x1001}, 8}, {{0x9988, 0xFFFF}, 8},
      {{0x04B4, 0x00F3}, 3}, {{0x04B4, 0x00F4}, 8}, {{0x03EB, 0x2FF6}, 4}, {{0x03EB, 0x2FF7}, 8}, {{0x1234, 0x0001}, 8},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(ZqUsbUtils::IdentifyDeviceClass(id), expected) << std::hex << id.vendorId << ":" << id.productId;
  }
  EXPECT_TRUE(ZqUsbUtils::IsBrellixDevice({0x9988, 0x4321}));
  EXPECT_TRUE(ZqUsbUtils::IsBrellixDevice({0x2E33, 0}));
  EXPECT_FALSE(ZqUsbUtils::IsBrellixDevice({0x04B4, 0x00F3}));
}

TEST(ZqUsbUtils, LabelsDevicesByBusPortAddressAndIds) {
  auto fake = std::make_shared<ZqFakeLibUsb>();
  ZqFakeLibUsb::Device data = WithIds(0x2E33, 0x0AB, 123);
  data.bus = 2;
  data.port = 14;
  ZqLibUsbDevice device(fake->AddDevice(data), std::make_shared<ZqLibUsbContext>(fake));
  EXPECT_EQ(MakeUsbDeviceLabel(device), "usb:002:014:123-(0x2e33,0x00ab)");
  EXPECT_EQ(ParseUsbDeviceLabel(MakeUsbDeviceLabel(device)), (ZqUsbDevicePlace{2, 14, 0x2E33, 0x00AB}))
      << "a label names its device's place";
}

// The place a label names, its address left out; what is no label names none.
TEST(ZqUsbDeviceLabel, NamesBusPortAndIdsOfItsDevice) {
  struct Case {
    const char* label;
    std::optional<ZqUsbDevicePlace> place;
  };
  const Case cases[] = {
      {"usb:001:003:005-(0x2e33,0x0001)", ZqUsbDevicePlace{1, 3, 0x2E33, 0x0001}},
      {"usb:001:003:117-(0x2e33,0x0001)", ZqUsbDevicePlace{1, 3, 0x2E33, 0x0001}},
      {"usb:1:3:5-(0x9988,0x00ff)", ZqUsbDevicePlace{1, 3, 0x9988, 0x00FF}},
      {"10.0.1.201", std::nullopt},
      {"usb:001:003-(0x2e33,0x0001)", std::nullopt},
      {"usb:001:003:005-(0x2e33,0x0001) ", std::nullopt},
      {"usb:001:003:005", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUsbDeviceLabel(c.label), c.place) << c.label;
}
