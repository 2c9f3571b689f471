/*
 * Runs a simulated USB bus, its socket server and the remote bus in one process, and compares what
 * the remote devices report with what the simulated ones were given or saw. The fixture attaches
 * one device before the server starts; a test then starts a hot-plug source and waits for
 * deliveries, since these may come from other threads. Requests go out through the remote device,
 * and their traces are looked up on the simulated one. The last tests leave the bus aside: one
 * connects to a path without a server, one feeds raw bytes to the message readers.
 */
#include <zqf/usb/remote/ZqRemoteUsbBus.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDiscovery.h>
#include <zqf/usb/remote/ZqRemoteUsbProtocol.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "usb/access/ZqSimulatedUsbBus.h"
#include "usb/access/ZqSimulatedUsbDevice.h"
#include "usb/remote/ZqUsbBusServer.h"

// A simulated bus served on a socket and followed by a remote bus: what the devices of the one
// do and answer, the other's devices do and answer.
namespace zq_remote_usb_bus_test {

using Identity = ZqSimulatedUsbDevice::Identity;

// An upper limit, not a delay: a wait ends as soon as its count is reached, so only a failing test
// takes this long.
constexpr std::chrono::seconds kGuard(30);

// Arrivals and departures as a hot-plug source delivers them, waited for on a condition.
class Deliveries {
 public:
  // The handler keeps a pointer to this object, so the object must outlive the source that the
  // handler is given to.
  ZqUsbBus::Handler Added() {
    return [this](std::shared_ptr<ZqUsbDevice> device) { Note(mAdded, std::move(device)); };
  }
  ZqUsbBus::Handler Removed() {
    return [this](std::shared_ptr<ZqUsbDevice> device) { Note(mRemoved, std::move(device)); };
  }
  std::vector<std::shared_ptr<ZqUsbDevice>> WaitForAdded(size_t count) { return WaitFor(mAdded, count); }
  std::vector<std::shared_ptr<ZqUsbDevice>> WaitForRemoved(size_t count) { return WaitFor(mRemoved, count); }

 private:
  using List = std::vector<std::shared_ptr<ZqUsbDevice>>;
  // Both lists share one mutex and one condition, so every waiter is woken and checks its own list
  // again.
  void Note(List& list, std::shared_ptr<ZqUsbDevice> device) {
    std::lock_guard<std::mutex> lock(mMutex);
    list.push_back(std::move(device));
    mChanged.notify_all();
  }
  // Returns a copy made under the lock, so the caller can look at it while deliveries go on. The
  // list is cumulative: waiting for 2 after waiting for 1 returns both devices. After a time-out
  // it returns what has come so far, which is why callers check the size or use at().
  List WaitFor(List& list, size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, kGuard, [&] { return list.size() >= count; });
    return list;
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  List mAdded;
  List mRemoved;
};

std::shared_ptr<ZqUsbConfig> TwoInterfaces() {
  auto config = std::make_shared<ZqUsbConfig>();
  config->value = 1;
  auto data = std::make_shared<ZqUsbInterface>();
  data->number = 0;
  data->alternateSettingCount = 1;
  // The outer list runs over alternate settings, the inner one over the endpoints of a setting:
  // here one setting with two endpoints.
  data->endpoints = {{{0x05, false, 512, 0, 0}, {0x85, true, 512, 0, 0}}};
  auto streaming = std::make_shared<ZqUsbInterface>();
  streaming->number = 1;
  streaming->alternateSettingCount = 2;
  // Two settings with one endpoint each, so that a switch from setting 0 to 1 exchanges 0x81 for
  // 0x87.
  streaming->endpoints = {{{0x81, true, 512, 0, 0}}, {{0x87, true, 0x1400, 1, 6}}};
  config->interfaces = {data, streaming};
  return config;
}

// A device that answers IN control requests with the request number repeated, takes OUT
// requests whole, stalls request 0x55, echoes bulk OUT data back on 0x85 and fills interrupt
// reads with 0x5A.
std::shared_ptr<ZqSimulatedUsbDevice> EchoDevice(Identity identity) {
  auto device = std::make_shared<ZqSimulatedUsbDevice>(identity);
  device->SetConfigurations({TwoInterfaces()}, 1);
  device->SetControlHandler([](const ZqSimulatedUsbDevice::ControlRequest& request, unsigned char* data) {
    // Tested before the direction, so the request stalls both ways; the negative return value
    // becomes the transfer's error.
    if (request.request == 0x55) return static_cast<int>(LIBUSB_ERROR_PIPE);
    // Bit 7 of the request type marks a transfer to the host: type 0xC0 with request 0x21 and
    // length 6 yields six bytes of 0x21.
    if (request.requestType & 0x80) std::memset(data, request.request, request.length);
    return static_cast<int>(request.length);
  });
  // Shared with the handler, which goes on using the buffer after this function has returned.
  auto echo = std::make_shared<std::vector<unsigned char>>();
  device->SetTransferHandler([echo](uint8_t endpoint, unsigned char* data, int32_t length) {
    if (endpoint == 0x05) {
      echo->assign(data, data + length);
      return length;
    }
    if (endpoint == 0x85) {
      // Hands out the smaller of what is asked and what is stored: 16 asked after 5 written gives
      // 5. The data is not used up, so a second read returns it again.
      const int32_t count = std::min<int32_t>(length, static_cast<int32_t>(echo->size()));
      std::memcpy(data, echo->data(), static_cast<size_t>(count));
      return count;
    }
    std::memset(data, 0x5A, static_cast<size_t>(length));
    return length;
  });
  return device;
}

Identity At(uint8_t bus, uint8_t address, uint16_t product) {
  Identity identity;
  identity.bus = bus;
  identity.port = 2;
  identity.address = address;
  identity.speed = ZqUsbDevice::Speed::Super;
  identity.ids = {0x2E33, product};
  return identity;
}

class RemoteUsbBus : public ::testing::Test {
 protected:
  // The order of the members matters at teardown, which runs backwards: the remote bus goes before
  // the server it is connected to, and the server before the bus it refers to. The deliveries go
  // first of all, so a hot-plug source has to be a local of the test.
  ZqTestTempFolder folder;
  ZqSimulatedUsbBus bus;
  std::shared_ptr<ZqSimulatedUsbDevice> first = EchoDevice(At(3, 9, 0x0001));
  std::unique_ptr<ZqUsbBusServer> server;
  std::unique_ptr<ZqRemoteUsbBus> remote;
  Deliveries deliveries;

  void SetUp() override {
    // Attached before anything is served, so the tests also cover a device that was there before
    // the hot-plug source started.
    bus.Attach(first);
    server = std::make_unique<ZqUsbBusServer>(bus, folder / "usb");
    // The server listens by the time its constructor returns, so this connection needs no wait or
    // retry.
    remote = std::make_unique<ZqRemoteUsbBus>(server->Path());
  }
};

TEST_F(RemoteUsbBus, FollowsTheDevicesOfTheServedBusWithTheirIdentity) {
  auto source = remote->StartHotPlug(deliveries.Added(), deliveries.Removed(), 4);
  const auto added = deliveries.WaitForAdded(1);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]->GetBusNumber(), 3);
  EXPECT_EQ(added[0]->GetPortNumber(), 2);
  EXPECT_EQ(added[0]->GetDeviceAddress(), 9);
  EXPECT_EQ(added[0]->GetDeviceSpeed(), ZqUsbDevice::Speed::Super);
  EXPECT_EQ(added[0]->GetDeviceDescriptor(), (DeviceVendorAndProductId{0x2E33, 0x0001}));
  // Compares pointers: the bus lists the same object that the handler received.
  EXPECT_EQ(remote->AttachedDevices(), added);

  auto second = EchoDevice(At(4, 1, 0x0002));
  bus.Attach(second);
  const auto both = deliveries.WaitForAdded(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]->GetProductId(), 0x0002);

  bus.Detach(*first);
  const auto removed = deliveries.WaitForRemoved(1);
  ASSERT_EQ(removed.size(), 1u);
  // The departure carries the object of the arrival, so a program can find its own entry by
  // pointer.
  EXPECT_EQ(removed[0], both[0]);
  EXPECT_TRUE(removed[0]->IsDisconnected());
  EXPECT_EQ(ZqErrorText([&] { removed[0]->Open(); }), "Device removed");
  EXPECT_EQ(remote->AttachedDevices(), (std::vector<std::shared_ptr<ZqUsbDevice>>{both[1]}));
  EXPECT_EQ(removed[0]->GetBusNumber(), 3) << "the identity stays";

  // A source that goes reports the departure of what it still knows.
  source.reset();
  // The count goes on from the detach above: entry 0 is the first device, entry 1 the one reported
  // because the source ended.
  const auto afterSource = deliveries.WaitForRemoved(2);
  ASSERT_EQ(afterSource.size(), 2u);
  EXPECT_EQ(afterSource[1], both[1]);
  EXPECT_FALSE(both[1]->IsDisconnected()) << "the device is still on the bus";
}

TEST_F(RemoteUsbBus, ZqUsbDiscoveryFollowsItUnderAnOverride) {
  // Declared first and so destroyed last: the override still stands while the discovery shuts
  // down.
  const ZqScopedUsbBusOverride override(*remote);
  Deliveries discovered;
  ZqUsbDiscovery discovery(discovered.Added(), discovered.Removed(), 2);
  ASSERT_EQ(discovered.WaitForAdded(1).size(), 1u);
  EXPECT_EQ(ZqUsbDiscovery::ListDevices().size(), 1u);
}

// Each transfer as the remote device makes it, what the simulated device saw and what came back.
TEST_F(RemoteUsbBus, TransfersReachTheDeviceAndItsAnswersAndErrorsComeBack) {
  auto source = remote->StartHotPlug(deliveries.Added(), deliveries.Removed(), 4);
  auto device = deliveries.WaitForAdded(1).at(0);
  // Rereading the configurations needs an open device, so this has to come before Open.
  EXPECT_EQ(ZqErrorText([&] { device->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread); }), "Not opened");
  device->Open();
  EXPECT_TRUE(device->IsOpen());

  const auto configurations = device->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
  ASSERT_EQ(configurations.size(), 1u);
  ASSERT_EQ(configurations[0]->interfaces.size(), 2u);
  EXPECT_EQ(configurations[0]->interfaces[1]->endpoints,
            (std::vector<std::vector<ZqUsbEndpoint>>{{{0x81, true, 512, 0, 0}}, {{0x87, true, 0x1400, 1, 6}}}));
  // A cached read returns the objects of the reread, not equal copies; the claims below rely on
  // holding the same ones.
  EXPECT_EQ(device->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Cached), configurations) << "the same objects";
  EXPECT_EQ(device->GetActiveConfig(), configurations[0]);
  EXPECT_EQ(device->GetConfigurationCount(), 1);
  EXPECT_TRUE(device->HasConfigurationWithValue(1));
  EXPECT_FALSE(device->HasConfigurationWithValue(2));
  EXPECT_EQ(ZqErrorText([&] { device->GetConfigurationWithValue(2); }), "No matching configuration found");

  // Claims change the objects handed out, and the device's own.
  const auto streaming = device->GetInterface(1);
  EXPECT_EQ(streaming, configurations[0]->interfaces[1]);
  // The order is claim first, then switch; without the claim the setting stays as it was.
  EXPECT_EQ(ZqErrorText([&] { device->SetAlternateInterface(streaming, 1); }), "Interface not previously claimed");
  device->ClaimInterface(streaming);
  EXPECT_TRUE(streaming->claimed);
  device->SetAlternateInterface(streaming, 1);
  EXPECT_EQ(streaming->alternateSetting, 1);
  // Looks at the simulated device itself, which shows that the switch crossed the socket and did
  // not just change the remote copy.
  EXPECT_EQ(first->GetActiveConfig()->interfaces[1]->alternateSetting, 1);
  EXPECT_EQ(device->ListInterfaces()[1]->alternateSetting, 1);
  EXPECT_EQ(ZqErrorText([&] { device->GetInterface(7); }), "Interface not found");
  // Releasing also returns the interface to setting 0, so a later claim does not start from
  // setting 1.
  device->ReleaseInterface(streaming);
  EXPECT_FALSE(streaming->claimed);
  EXPECT_EQ(streaming->alternateSetting, 0);
  // Interface 0 has the endpoints 0x05 and 0x85 that the bulk transfers below use.
  device->ClaimInterface(device->GetInterface(0));

  // Control requests: the bytes in both directions, the device's log, a stall's code.
  unsigned char in[6] = {};
  // Starts at a value that no successful transfer reports, so a count that was never written would
  // show.
  int32_t transferred = -1;
  device->ControlTransfer(0xC0, 0x21, 0x1234, 0x0056, in, sizeof in, transferred, 500);
  EXPECT_EQ(transferred, 6);
  EXPECT_EQ(std::vector<unsigned char>(in, in + 6), std::vector<unsigned char>(6, 0x21));
  auto out = ZqHeapDataBlock::CreateByCopyingData("\x01\x02\x03", 3);
  device->ControlTransfer(0x40, 0x22, 7, 8, out, transferred, 250);
  EXPECT_EQ(transferred, 3);
  // The log is kept by the simulated device, so value, index, time-out and data are checked as
  // they arrived after the trip over the socket.
  const auto logged = first->ControlRequests();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].requestType, 0xC0);
  EXPECT_EQ(logged[0].value, 0x1234);
  EXPECT_EQ(logged[0].index, 0x56);
  EXPECT_EQ(logged[0].timeoutMs, 500u);
  EXPECT_EQ(logged[1].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(logged[1].timeoutMs, 250u);
  // The code returned by the simulated handler must come back as the same kind of exception, with
  // libusb's name as its text and its code still recognisable.
  try {
    device->ControlTransfer(0xC0, 0x55, 0, 0, in, sizeof in, transferred, 100);
    ADD_FAILURE() << "the stall passed";
  } catch (const ZqUsbDeviceException& error) {
    EXPECT_STREQ(error.what(), "LIBUSB_ERROR_PIPE");
    EXPECT_TRUE(error.IsPipeError());
  }

  // Bulk out, then back in; interrupt in; the device's counters.
  const std::vector<unsigned char> sent = {9, 8, 7, 6, 5};
  std::vector<unsigned char> bulk = sent;
  device->BulkTransfer(0x05, bulk.data(), static_cast<int32_t>(bulk.size()), transferred, 100);
  EXPECT_EQ(transferred, 5);
  // Larger than the 5 bytes echoed, and zeroed, so that a copy of more than what moved would show
  // at index 5.
  std::vector<unsigned char> back(16, 0);
  device->BulkTransfer(0x85, back.data(), static_cast<int32_t>(back.size()), transferred, 100);
  ASSERT_EQ(transferred, 5);
  EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.begin() + 5), sent);
  EXPECT_EQ(back[5], 0) << "nothing beyond what moved";
  // Endpoint 0x81 falls through to the end of the simulated handler, which fills the whole length
  // with 0x5A.
  std::vector<unsigned char> interrupt(4, 0);
  device->InterruptTransfer(0x81, interrupt.data(), 4, transferred, 100);
  EXPECT_EQ(interrupt, std::vector<unsigned char>(4, 0x5A));
  // Meant for endpoint 0x85, so the next bulk read there times out instead of returning the echo.
  first->InjectFault({ZqSimulatedUsbDevice::FaultKind::Timeout, 0x85, 0, 0});
  try {
    device->BulkTransfer(0x85, back.data(), 16, transferred, 100);
    ADD_FAILURE() << "the time-out passed";
  } catch (const ZqUsbDeviceException& error) {
    EXPECT_TRUE(error.IsTimeout());
  }
  const auto statistics = device->GetEndpointStatistics();
  ASSERT_FALSE(statistics.empty());
  uint64_t errors = 0;
  // Summed over all endpoints, because the stall happened on a control request and the time-out on
  // 0x85.
  for (const auto& endpoint : statistics) errors += endpoint.errorCount;
  EXPECT_EQ(errors, 2u) << "the stall and the time-out";
  // The endpoint was declared with 0x1400; its low eleven bits are 0x400, which is 1024.
  EXPECT_EQ(device->GetMaxIsoPacketSize(0x87), 1024);
  // The server has no operation for isochronous transfers, so the remote device must refuse them
  // with an error that a program can tell from a failed transfer.
  try {
    device->SetupIsoTransfer(0x87, {8, 1, 2, 0}, 100, [](std::shared_ptr<ZqDataBlock>) { return true; });
    ADD_FAILURE() << "an isochronous transfer was set up";
  } catch (const ZqException& error) {
    EXPECT_EQ(error.GetKind(), ZqErrorKind::Unsupported);
    EXPECT_STREQ(error.what(), "Isochronous transfers do not reach a remote USB device");
  }
  // Code that asks for the underlying device has to expect null from a remote one.
  EXPECT_EQ(device->GetDevice(), nullptr);

  // A device that leaves the bus while open raises the removal, and is closed without error.
  first->InjectFault({ZqSimulatedUsbDevice::FaultKind::Removed, -1, 0, 0});
  try {
    device->ControlTransfer(0xC0, 0x21, 0, 0, in, sizeof in, transferred, 100);
    ADD_FAILURE() << "the removal passed";
  } catch (const ZqUsbDeviceException& error) {
    EXPECT_TRUE(error.IsNoDevice());
  }
  EXPECT_TRUE(device->IsDisconnected());
  // Cleanup code may close a device that has already gone: this must not throw, and it must end
  // the open state.
  device->Close();
  EXPECT_FALSE(device->IsOpen());
}

TEST_F(RemoteUsbBus, TheServersEndDisconnectsEveryDevice) {
  auto source = remote->StartHotPlug(deliveries.Added(), deliveries.Removed(), 4);
  auto device = deliveries.WaitForAdded(1).at(0);
  // The source is still held here, so the removal that follows comes from the lost connection and
  // not from the source's own end.
  server.reset();
  const auto removed = deliveries.WaitForRemoved(1);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_TRUE(device->IsDisconnected());
  EXPECT_EQ(ZqErrorText([&] { device->Open(); }), "Device removed");
  EXPECT_TRUE(remote->AttachedDevices().empty());
}

TEST(RemoteUsbBusConnection, RefusesASocketThatNobodyServes) {
  ZqTestTempFolder folder;
  // The folder is fresh, so nothing exists at this path and the connection fails at once.
  const std::string path = (folder / "nobody").string();
  try {
    ZqRemoteUsbBus remote(path);
    ADD_FAILURE() << "connected";
  } catch (const ZqException& error) {
    // rfind with position 0 tests for a prefix. The system's reason follows the colon and is left
    // out of the comparison, as its wording is not fixed here.
    EXPECT_EQ(std::string(error.what()).rfind("Cannot connect to the USB bus at " + path + ": ", 0), 0u)
        << error.what();
    EXPECT_EQ(error.GetKind(), ZqErrorKind::NotFound);
  }
}

// The readers of the framing refuse what is not a whole message of a known kind.
TEST(RemoteUsbProtocol, RefusesMalformedMessages) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;  // empty: a message is read
  };
  // A message is a four-byte little-endian length, then that many bytes: the kind, a four-byte tag
  // and the body. The first case has length 5, kind 1, tag 7 and no body. In the second, 0, 0, 0,
  // 5 reads as 0x05000000, about 84 million bytes, and must be refused from the length alone; a
  // length of 4 cannot hold kind and tag.
  const std::vector<Case> cases = {
      {"a whole attach", {5, 0, 0, 0, 1, 7, 0, 0, 0}, ""},
      {"a length beyond the limit", {0, 0, 0, 5, 1}, "Remote USB message too long"},
      {"a length below the header", {4, 0, 0, 0, 1, 0, 0, 0}, "Malformed remote USB message"},
      {"an unknown kind", {5, 0, 0, 0, 9, 0, 0, 0, 0}, "Malformed remote USB message"},
      {"an end inside the message", {9, 0, 0, 0, 3, 0}, "Remote USB connection ended inside a message"},
      {"an end inside the length", {9, 0}, "Remote USB connection ended inside a message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The few bytes fit into the socket's buffer, so one thread can write and then read. The
    // writing end is closed before the read; otherwise the cut-off messages would leave the reader
    // waiting for more.
    ASSERT_EQ(::write(pair[0], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::close(pair[0]);
    // Stays empty when ReceiveMessage throws, so it is looked at only in the case that expects no
    // error.
    std::optional<ZqRemoteUsb::Message> message;
    const std::string error = ZqErrorText([&] { message = ZqRemoteUsb::ReceiveMessage(pair[1]); });
    ::close(pair[1]);
    EXPECT_EQ(error, c.error.empty() ? kZqNoException : c.error);
    if (c.error.empty()) {
      ASSERT_TRUE(message.has_value());
      EXPECT_EQ(message->kind, ZqRemoteUsb::Kind::Attach);
      EXPECT_EQ(message->tag, 7u);
      EXPECT_TRUE(message->body.empty());
    }
  }
  // U16 takes both bytes, low one first, which gives 0x0201; nothing is left for the U8 that
  // follows.
  ZqRemoteUsb::MessageReader reader({1, 2});
  EXPECT_EQ(reader.U16(), 0x0201);
  EXPECT_EQ(ZqErrorText([&] { reader.U8(); }), "Malformed remote USB message");
  // The prefix announces 3 characters but only one follows, so Text must refuse instead of reading
  // past the end.
  ZqRemoteUsb::MessageReader text({3, 0, 0, 0, 'a'});
  EXPECT_EQ(ZqErrorText([&] { text.Text(); }), "Malformed remote USB message");
}

}  // namespace zq_remote_usb_bus_test
