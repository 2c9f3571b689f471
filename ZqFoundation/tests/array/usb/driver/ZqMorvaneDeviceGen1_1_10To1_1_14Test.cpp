#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_10.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_11.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_12.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_13.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_14.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>
#include <libusb.h>

#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqBlockBytes.h"

namespace zq_morvane_device_gen1_1_10_to1_1_14_test {

namespace {

using Bytes = std::vector<uint8_t>;
using State = SimulatedArrayGen1_9To1_14State;
using Road = State::Road;
using I2cEvent = State::I2cEvent;
using MvException = ZqMorvaneDevice::MvException;
using VendorRequest = ZqSimulatedArrayController::VendorRequest;
using FaultKind = ZqSimulatedUsbDevice::FaultKind;

const ZqMorvaneThrown kNothingThrown{};

// A simulated array in configuration 2 with nothing claimed.
std::shared_ptr<ZqSimulatedArrayController> MakeArray() {
  auto array = MakeSimulatedArray();
  OfferStreamingConfiguration(*array, 2);
  return array;
}

void ClaimDataInterface(ZqSimulatedArrayController& array) { array.ClaimInterface(array.GetInterface(0)); }

// A generation whose waits for the device's internal operation are noted instead of asked: each
// with its attempts and the number of control requests the device had seen by then.
template <typename Generation>
class WaitNoting : public Generation {
 public:
  struct Wait {
    uint32_t attempts;
    size_t requestsBefore;
    bool operator==(const Wait&) const = default;
  };

  explicit WaitNoting(std::shared_ptr<ZqSimulatedArrayController> array)
      : Generation(array), array_(std::move(array)) {}

  int32_t _WaitForInternalOperationCompletionWithRetries(uint32_t attempts) override {
    std::lock_guard<std::mutex> lock(mutex_);
    waits_.push_back({attempts, array_->Requests().size()});
    if (failWith) throw MvException("Failed to wait for operation completion with retries.", *failWith);
    return 0;
  }
  std::vector<Wait> Waits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }

  std::optional<int32_t> failWith;

 private:
  std::shared_ptr<ZqSimulatedArrayController> array_;
  std::mutex mutex_;
  std::vector<Wait> waits_;
};
using Device = WaitNoting<ZqMorvaneDeviceGen1_1_14>;

// Generation 1.1.10 that notes the sequence number of each I2C read instead of sending it.
class NumberNotingGen1_1_10 : public ZqMorvaneDeviceGen1_1_10 {
 public:
  using ZqMorvaneDeviceGen1_1_10::ZqMorvaneDeviceGen1_1_10;
  std::shared_ptr<ZqDataBlock> _ReadFromFpgaI2cDevice(uint16_t transaction, uint16_t, uint16_t, uint16_t,
                                                      MvDeviceAddressSize, MvDeviceBytesPerAddress,
                                                      uint16_t length) override {
    numbers.push_back(transaction);
    return zqtest::BlockOf(Bytes(length, 0));
  }
  std::vector<uint16_t> numbers;
};

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Camera toggle (1.1.10).

TEST(ZqMorvaneDeviceGen1_1_10, TogglesACameraWithTheTaskOperationOfItsState) {
  struct Case {
    MvToggleState state;
    uint16_t operation;
  } cases[] = {{MvToggleState::Off, 0x50}, {MvToggleState::On, 0x51}, {static_cast<MvToggleState>(3), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    auto array = MakeArray();
    array->tasks.AddTask(0, 5);  // this controller accepts the no-op
    ZqMorvaneDeviceGen1_1_10 device(array);
    device.ToggleCameraState(5, 0, c.state);
    ASSERT_EQ(array->tasks.writes.size(), 1u);
    const auto& write = array->tasks.writes[0];
    EXPECT_EQ(write.operation, c.operation);
    EXPECT_EQ(write.part, 5);
    EXPECT_EQ(write.instance, 0);
    EXPECT_EQ(write.flags, 0) << "no payload";
    EXPECT_TRUE(write.payload.empty());
  }
}

TEST(ZqMorvaneDeviceGen1_1_10, ReadsTheToggleStateFromTheCameraOffTaskData) {
  struct Case {
    uint8_t stored;
    MvToggleState state;
  } cases[] = {{1, MvToggleState::On}, {0, MvToggleState::Off}, {2, MvToggleState::Off}, {0xFF, MvToggleState::Off}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.stored));
    auto array = MakeArray();
    array->tasks.Put(32, 0, 0x50, {c.stored});
    ZqMorvaneDeviceGen1_1_10 device(array);
    EXPECT_EQ(device.GetCameraToggleState(32, 0), c.state);
    ASSERT_EQ(array->tasks.setUps.size(), 1u);
    EXPECT_EQ(array->tasks.setUps[0].operation, 0x50);
    EXPECT_EQ(array->tasks.setUps[0].part, 32);
    EXPECT_EQ(array->tasks.setUps[0].length, 1u);
  }
}

TEST(ZqMorvaneDeviceGen1_1_10, AToggledCameraReadsBackItsState) {
  auto array = MakeArray();
  ZqMorvaneDeviceGen1_1_10 device(array);
  device.ToggleCameraState(5, 0, MvToggleState::On);
  EXPECT_EQ(device.GetCameraToggleState(5, 0), MvToggleState::On);
  device.ToggleCameraState(5, 0, MvToggleState::Off);
  EXPECT_EQ(device.GetCameraToggleState(5, 0), MvToggleState::Off);
}

// I2C over endpoint 0 (1.1.10).

TEST(ZqMorvaneDeviceGen1_1_10, ReadsAnI2cRegisterWithASetUpAWaitAndAFetch) {
  auto array = MakeArray();
  const Bytes stored = zqtest::PatternBytes(6, 0x40);
  array->gen1_9To1_14.PutI2cBytes(5, 1, 0x1234 * 2, stored);
  WaitNoting<ZqMorvaneDeviceGen1_1_10> device(array);
  array->ClearRequests();

  const auto read =
      device.ReadFromFpgaI2cDevice(5, 1, 0x1234, MvDeviceAddressSize::TwoBytes, MvDeviceBytesPerAddress::Two, 6);
  EXPECT_EQ(zqtest::ByteVectorOf(*read), stored);
  const auto requests = array->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request, (VendorRequest{0x40, 0xDB, 0, 0, 12, 1000}));
  EXPECT_EQ(requests[0].data, (Bytes{0x01, 0x00, 0x05, 0x00, 0x01, 0x00, 0x34, 0x12, 0x00, 0x00, 0x02, 0x02}));
  EXPECT_EQ(requests[1].request, (VendorRequest{0xC0, 0xDC, 1, 0, 6, 2000}));
  EXPECT_EQ(device.Waits(), (std::vector<WaitNoting<ZqMorvaneDeviceGen1_1_10>::Wait>{{3, 1}})) << "between the two";

  // The short form reads one byte per address, under the next number.
  device.ReadFromFpgaI2cDevice(5, 1, 0xFF, MvDeviceAddressSize::OneByte, 2);
  const auto setUps = array->Requests(0xDB);
  ASSERT_EQ(setUps.size(), 2u);
  EXPECT_EQ(setUps[1].data, (Bytes{0x02, 0x00, 0x05, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01}));
  EXPECT_EQ(array->Requests(0xDC)[1].request.value, 2);
}

TEST(ZqMorvaneDeviceGen1_1_10, NumbersI2cReadsFromOneAndWrapsAfter65535) {
  auto array = MakeArray();
  NumberNotingGen1_1_10 device(array);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.ReadFromFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, 0); }),
            (ZqMorvaneThrown{"MvException", "Reading zero bytes.", -43}));
  for (int i = 0; i < 65537; ++i) device.ReadFromFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, 1);
  ASSERT_EQ(device.numbers.size(), 65537u) << "the refused read took no number";
  EXPECT_EQ(device.numbers[0], 1);
  EXPECT_EQ(device.numbers[65534], 65535);
  EXPECT_EQ(device.numbers[65535], 0) << "the 65536th read";
  EXPECT_EQ(device.numbers[65536], 1);
}

TEST(ZqMorvaneDeviceGen1_1_10, AFailedI2cReadUsesUpItsNumber) {
  auto array = MakeArray();
  WaitNoting<ZqMorvaneDeviceGen1_1_10> device(array);
  array->gen1_9To1_14.forcedResults[State::kI2cReadSetUpRequest] = LIBUSB_ERROR_PIPE;
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.ReadFromFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, 1); }).kind,
            "UsbException");
  array->gen1_9To1_14.forcedResults.clear();
  device.ReadFromFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, 1);
  const auto setUps = array->Requests(0xDB);
  ASSERT_EQ(setUps.size(), 2u);
  EXPECT_EQ(setUps[1].data[0], 2);
}

TEST(ZqMorvaneDeviceGen1_1_10, RefusesI2cReadsOverEndpoint0OfMoreThan4096Bytes) {
  struct Case {
    uint16_t length;
    ZqMorvaneThrown thrown;
    size_t requests;
  } cases[] = {
      {4096, kNothingThrown, 2},
      {4097, {"MvException", "Reading too much data.", -43}, 0},
      {0, {"MvException", "Reading zero bytes.", -43}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    auto array = MakeArray();
    Device device(array);
    array->ClearRequests();
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device.ReadFromFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, c.length); }),
              c.thrown);
    EXPECT_EQ(array->Requests().size(), c.requests);
  }
}

TEST(ZqMorvaneDeviceGen1_1_10, WritesAnI2cRegisterThenWaitsForTheDevice) {
  auto array = MakeArray();
  WaitNoting<ZqMorvaneDeviceGen1_1_10> device(array);
  array->ClearRequests();
  device.WriteToFpgaI2cDevice(7, 2, 0x20, MvDeviceAddressSize::OneByte, zqtest::BlockOf({0xAA, 0xBB, 0xCC}));
  const auto requests = array->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request, (VendorRequest{0x40, 0xDD, 0, 0, 15, 1000}));
  EXPECT_EQ(requests[0].data,
            (Bytes{0x00, 0x00, 0x07, 0x00, 0x02, 0x00, 0x20, 0x00, 0x00, 0x00, 0x01, 0x01, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(device.Waits(), (std::vector<WaitNoting<ZqMorvaneDeviceGen1_1_10>::Wait>{{3, 1}}));
  EXPECT_EQ(array->gen1_9To1_14.I2cBytes(7, 2, 0x20, 3), (Bytes{0xAA, 0xBB, 0xCC}));

  device.WriteToFpgaI2cDevice(7, 2, 0x20, MvDeviceAddressSize::TwoBytes, MvDeviceBytesPerAddress::Two, nullptr);
  const auto writes = array->Requests(0xDD);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].data, (Bytes{0x00, 0x00, 0x07, 0x00, 0x02, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x02}))
      << "no data: the record alone";
}

TEST(ZqMorvaneDeviceGen1_1_10, KeepsAnI2cWriteOverEndpoint0Within4096Bytes) {
  struct Case {
    size_t dataBytes;
    ZqMorvaneThrown thrown;
    size_t sent;  // bytes of the 0xDD request; 0: none
  } cases[] = {
      {4084, kNothingThrown, 4096},
      {4085, {"MvException", "Writing too much data.", -43}, 0},
      {0, kNothingThrown, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataBytes);
    auto array = MakeArray();
    Device device(array);
    const Bytes data = zqtest::PatternBytes(c.dataBytes, 9);
    EXPECT_EQ(ZqMorvaneThrownBy(
                  [&] { device.WriteToFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, zqtest::BlockOf(data)); }),
              c.thrown);
    const auto writes = array->Requests(0xDD);
    if (c.sent == 0) {
      EXPECT_TRUE(writes.empty());
      EXPECT_TRUE(device.Waits().empty());
    } else {
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0].data.size(), c.sent);
      EXPECT_EQ(Bytes(writes[0].data.begin() + 12, writes[0].data.end()), data);
    }
  }
}

TEST(ZqMorvaneDeviceGen1_1_10, RefusesI2cRequestsThatMoveAnotherByteCount) {
  struct Case {
    const char* name;
    std::function<void(Device&, ZqSimulatedArrayController&)> arrange;
    std::function<void(Device&)> call;
    ZqMorvaneThrown thrown;
    size_t waits;
  } cases[] = {
      {"read set-up of 11 bytes",
       [](auto&, auto& array) {
         array.InjectFault({FaultKind::ShortTransfer, 0x00, 11});
       },
       [](auto& d) { d.ReadFromFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, 4); },
       {"MvException", "Fpga i2c device read setup control request returned an unexpected number of bytes.", 11},
       0},
      {"fetch of 3 of 4 bytes",
       [](auto&, auto& array) {
         array.InjectFault({FaultKind::ShortTransfer, 0x80, 3});
       },
       [](auto& d) { d.ReadFromFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, 4); },
       {"MvException", "Fpga i2c device read control request returned an unexpected number of bytes.", 3},
       1},
      {"write of 13 of 14 bytes",
       [](auto&, auto& array) {
         array.InjectFault({FaultKind::ShortTransfer, 0x00, 13});
       },
       [](auto& d) {
         d.WriteToFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, zqtest::BlockOf({1, 2}));
       },
       {"MvException", "Fpga i2c device write control request returned an unexpected number of bytes.", 13},
       0},
      {"read the device does not finish",
       [](auto& d, auto&) { d.failWith = 7; },
       [](auto& d) { d.ReadFromFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, 4); },
       {"MvException", "Failed to wait for operation completion with retries.", 7},
       1},
      {"write the device does not finish",
       [](auto& d, auto&) { d.failWith = 7; },
       [](auto& d) { d.WriteToFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, zqtest::BlockOf({1})); },
       {"MvException", "Failed to wait for operation completion with retries.", 7},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = MakeArray();
    Device device(array);
    c.arrange(device, *array);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(device); }), c.thrown);
    EXPECT_EQ(device.Waits().size(), c.waits);
  }
}

// I2C over the data endpoint (1.1.11).

TEST(ZqMorvaneDeviceGen1_1_11, TakesTheDataEndpointForI2cWhileTheDataInterfaceIsClaimed) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ZqMorvaneDevice>(std::shared_ptr<ZqSimulatedArrayController>)> create;
    bool claimed;
    Road road;
  } cases[] = {
      {"1.1.10, claimed", [](auto a) { return std::make_unique<WaitNoting<ZqMorvaneDeviceGen1_1_10>>(a); }, true,
       Road::Control},
      {"1.1.11, claimed", [](auto a) { return std::make_unique<WaitNoting<ZqMorvaneDeviceGen1_1_11>>(a); }, true,
       Road::Data},
      {"1.1.11, unclaimed", [](auto a) { return std::make_unique<WaitNoting<ZqMorvaneDeviceGen1_1_11>>(a); }, false,
       Road::Control},
      {"1.1.14, claimed", [](auto a) { return std::make_unique<Device>(a); }, true, Road::Data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = MakeArray();
    array->gen1_9To1_14.PutI2cBytes(5, 0, 0x10, {0x11, 0x22});
    if (c.claimed) ClaimDataInterface(*array);
    auto device = c.create(array);
    EXPECT_EQ(zqtest::ByteVectorOf(*device->ReadFromFpgaI2cDevice(5, 0, 0x10, MvDeviceAddressSize::OneByte, 2)),
              (Bytes{0x11, 0x22}));
    device->WriteToFpgaI2cDevice(5, 0, 0x10, MvDeviceAddressSize::OneByte, zqtest::BlockOf({0x33}));
    EXPECT_EQ(array->gen1_9To1_14.I2cEvents(), (std::vector<I2cEvent>{{I2cEvent::Kind::SetUp, c.road, 1},
                                                                      {I2cEvent::Kind::Fetch, c.road, 1},
                                                                      {I2cEvent::Kind::Write, c.road, 0}}));
  }
}

TEST(ZqMorvaneDeviceGen1_1_11, ReadsAnI2cRegisterAsRuntimeDataWithoutAWait) {
  auto array = MakeArray();
  const Bytes stored = zqtest::PatternBytes(5, 0x71);
  array->gen1_9To1_14.PutI2cBytes(32, 3, 0x0400, stored);
  ClaimDataInterface(*array);
  Device device(array);
  array->ClearRequests();

  EXPECT_EQ(zqtest::ByteVectorOf(*device.ReadFromFpgaI2cDevice(32, 3, 0x0400, MvDeviceAddressSize::TwoBytes, 5)),
            stored);
  const auto setUps = array->runtime.MessagesWithId(64);
  ASSERT_EQ(setUps.size(), 1u);
  EXPECT_EQ(setUps[0].bytes, Concat(ZqMorvaneRuntimeHeader(64, 12, 0),
                                    {0x01, 0x00, 0x20, 0x00, 0x03, 0x00, 0x00, 0x04, 0x00, 0x00, 0x02, 0x01}));
  const auto reads = array->runtime.MessagesWithId(67);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].bytes, ZqMorvaneRuntimeHeader(67, 5, 1)) << "the sequence number as offset";
  EXPECT_TRUE(device.Waits().empty());
  EXPECT_TRUE(array->Requests().empty()) << "nothing on endpoint 0";
}

TEST(ZqMorvaneDeviceGen1_1_11, RefusesI2cReadsBeyondTheRuntimeBuffer) {
  struct Case {
    uint16_t length;
    ZqMorvaneThrown thrown;
    size_t messages;
  } cases[] = {
      {4096, kNothingThrown, 2},
      {4097, {"MvException", "Reading too much data.", -43}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    auto array = MakeArray();
    ClaimDataInterface(*array);
    Device device(array);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device.ReadFromFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, c.length); }),
              c.thrown);
    EXPECT_EQ(array->runtime.Messages().size(), c.messages);
  }
}

TEST(ZqMorvaneDeviceGen1_1_11, WritesAnI2cRegisterAsRuntimeDataWithoutAWait) {
  auto array = MakeArray();
  ClaimDataInterface(*array);
  Device device(array);
  array->ClearRequests();
  device.WriteToFpgaI2cDevice(9, 1, 0x0102, MvDeviceAddressSize::TwoBytes, MvDeviceBytesPerAddress::Two,
                              zqtest::BlockOf({0xDE, 0xAD}));
  const auto writes = array->runtime.MessagesWithId(66);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].bytes, Concat(ZqMorvaneRuntimeHeader(66, 14, 0), {0x00, 0x00, 0x09, 0x00, 0x01, 0x00, 0x02, 0x01,
                                                                        0x00, 0x00, 0x02, 0x02, 0xDE, 0xAD}));
  EXPECT_EQ(array->gen1_9To1_14.I2cBytes(9, 1, 0x0102 * 2, 2), (Bytes{0xDE, 0xAD}));
  EXPECT_TRUE(device.Waits().empty());
  EXPECT_TRUE(array->Requests().empty());
}

TEST(ZqMorvaneDeviceGen1_1_11, KeepsAnI2cWriteOverTheDataEndpointWithinTheRuntimeBuffer) {
  struct Case {
    size_t dataBytes;
    ZqMorvaneThrown thrown;
  } cases[] = {
      {4068, kNothingThrown},  // 4068 + 12 + 16 = 4096
      {4069, {"MvException", "Writing too much runtime data in one go.", 4097}},
      {4084, {"MvException", "Writing too much runtime data in one go.", 4112}},
      {4085, {"MvException", "Writing too much data.", -43}},
      {5000, {"MvException", "Writing too much data.", -43}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataBytes);
    auto array = MakeArray();
    ClaimDataInterface(*array);
    Device device(array);
    const Bytes data = zqtest::PatternBytes(c.dataBytes, 5);
    EXPECT_EQ(ZqMorvaneThrownBy(
                  [&] { device.WriteToFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, zqtest::BlockOf(data)); }),
              c.thrown);
    const auto messages = array->runtime.Messages();
    if (c.thrown == kNothingThrown) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].bytes.size(), 4096u);
      EXPECT_EQ(Bytes(messages[0].bytes.begin() + 28, messages[0].bytes.end()), data);
    } else {
      EXPECT_TRUE(messages.empty());
    }
    EXPECT_TRUE(array->Requests(0xDD).empty());
  }
}

TEST(ZqMorvaneDeviceGen1_1_11, ConcurrentI2cReadsKeepUniqueNumbersAndTheirOwnData) {
  constexpr int kThreads = 8;
  constexpr int kReadsPerThread = 25;
  for (const bool claimed : {true, false}) {
    SCOPED_TRACE(claimed ? "data endpoint" : "endpoint 0");
    auto array = MakeArray();
    // Each thread reads its own register, which holds its thread number.
    for (int t = 0; t < kThreads; ++t) {
      array->gen1_9To1_14.PutI2cBytes(5, 0, static_cast<size_t>(0x100 + t), {static_cast<uint8_t>(t)});
    }
    if (claimed) ClaimDataInterface(*array);
    Device device(array);

    std::latch start(kThreads);
    std::vector<int> wrongData(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kReadsPerThread; ++i) {
          const auto read =
              device.ReadFromFpgaI2cDevice(5, 0, static_cast<uint16_t>(0x100 + t), MvDeviceAddressSize::TwoBytes, 1);
          if (zqtest::ByteVectorOf(*read) != Bytes{static_cast<uint8_t>(t)}) ++wrongData[t];
        }
      });
    }
    for (auto& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrongData[t], 0) << "thread " << t;
    const auto events = array->gen1_9To1_14.I2cEvents();
    ASSERT_EQ(events.size(), 2u * kThreads * kReadsPerThread);
    std::set<uint16_t> numbers;
    for (size_t i = 0; i < events.size(); i += 2) {
      EXPECT_EQ(events[i].kind, I2cEvent::Kind::SetUp);
      EXPECT_EQ(events[i + 1], (I2cEvent{I2cEvent::Kind::Fetch, events[i].road, events[i].sequence}))
          << "each set-up is followed by its own fetch";
      numbers.insert(events[i].sequence);
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kThreads * kReadsPerThread));
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), kThreads * kReadsPerThread);
    EXPECT_EQ(array->gen1_9To1_14.unmatchedI2cFetches, 0);
  }
}

// Samplesets per audio frame (1.1.12).

TEST(ZqMorvaneDeviceGen1_1_12, SetsTheSamplesetCountThenWaitsForTheDevice) {
  for (const auto count : {MvAudioFrameSamplesetCount::Two, MvAudioFrameSamplesetCount::Four}) {
    const auto value = static_cast<uint16_t>(count);
    SCOPED_TRACE(value);
    auto array = MakeArray();
    WaitNoting<ZqMorvaneDeviceGen1_1_12> device(array);
    array->ClearRequests();
    device.SetAudioFrameSamplesetCount(count);
    const auto requests = array->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, (VendorRequest{0x40, 0xBC, value, 0, 0, 1000}));
    EXPECT_EQ(device.Waits(), (std::vector<WaitNoting<ZqMorvaneDeviceGen1_1_12>::Wait>{{3, 1}}));
    EXPECT_EQ(device.GetAudioFrameSamplesetCount(), count);
  }
}

TEST(ZqMorvaneDeviceGen1_1_12, RefusesSamplesetCountsOtherThanTwoAndFour) {
  for (const int32_t value : {3, 0, 1, 8, -2}) {
    SCOPED_TRACE(value);
    auto array = MakeArray();
    Device device(array);
    array->ClearRequests();
    const auto count = static_cast<MvAudioFrameSamplesetCount>(value);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device.SetAudioFrameSamplesetCount(count); }),
              (ZqMorvaneThrown{"MvException", "Unrecognized sampleset value.", value}));
    EXPECT_TRUE(array->Requests().empty());
    EXPECT_TRUE(device.Waits().empty());
  }
}

TEST(ZqMorvaneDeviceGen1_1_12, ReadsTheSamplesetCountTheDeviceReports) {
  struct Case {
    uint16_t reported;
    ZqMorvaneThrown thrown;
  } cases[] = {
      {2, kNothingThrown},
      {4, kNothingThrown},
      {8, {"MvException", "Unrecognized sampleset value.", 8}},
      {0, {"MvException", "Unrecognized sampleset value.", 0}},
      {0x0102, {"MvException", "Unrecognized sampleset value.", 0x0102}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    auto array = MakeArray();
    array->gen1_9To1_14.samplesetCount = c.reported;
    Device device(array);
    array->ClearRequests();
    MvAudioFrameSamplesetCount count{};
    EXPECT_EQ(ZqMorvaneThrownBy([&] { count = device.GetAudioFrameSamplesetCount(); }), c.thrown);
    if (c.thrown == kNothingThrown) {
      EXPECT_EQ(static_cast<uint16_t>(count), c.reported);
    }
    const auto requests = array->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, (VendorRequest{0xC0, 0xBB, 0, 0, 2, 1000}));
  }
}

TEST(ZqMorvaneDeviceGen1_1_12, RefusesSamplesetRequestsThatMoveAnotherByteCount) {
  auto array = MakeArray();
  Device device(array);
  array->InjectFault({FaultKind::ShortTransfer, 0x80, 1});
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device.GetAudioFrameSamplesetCount(); }),
      (ZqMorvaneThrown{"MvException",
                       "Fpga audio frame sampleset read control request returned an unexpected number of bytes.", 1}));
  array->gen1_9To1_14.forcedResults[State::kSamplesetWriteRequest] = 2;
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device.SetAudioFrameSamplesetCount(MvAudioFrameSamplesetCount::Four); }),
      (ZqMorvaneThrown{"MvException",
                       "Fpga audio frame sampleset write control request returned an unexpected number of bytes.", 2}));
  EXPECT_TRUE(device.Waits().empty());
}

// Endpoint stall tests (1.1.13).

TEST(ZqMorvaneDeviceGen1_1_13, ForcesAndClearsStallsOnTheTestEndpoints) {
  for (const uint8_t endpoint : {0x05, 0x06, 0x81, 0x82, 0x85, 0x87, 0x89}) {
    SCOPED_TRACE(testing::Message() << std::hex << int(endpoint));
    auto array = MakeArray();
    Device device(array);
    array->ClearRequests();
    device.ForceEndpointStall(endpoint);
    EXPECT_EQ(array->gen1_9To1_14.stalledEndpoints, (std::set<uint8_t>{endpoint}));
    device.ClearEndpointStall(endpoint);
    EXPECT_TRUE(array->gen1_9To1_14.stalledEndpoints.empty());
    const auto requests = array->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request, (VendorRequest{0x40, 0xDE, 0, endpoint, 0, 1000}));
    EXPECT_EQ(requests[1].request, (VendorRequest{0x40, 0xDE, 0, static_cast<uint16_t>(0x8000 + endpoint), 0, 1000}));
  }
}

TEST(ZqMorvaneDeviceGen1_1_13, RefusesEndpointsOutsideTheTestSetBeforeSending) {
  for (const uint8_t endpoint : {0x86, 0x07, 0x08, 0x80, 0x8A, 0x01, 0x04, 0x00, 0xFF}) {
    SCOPED_TRACE(testing::Message() << std::hex << int(endpoint));
    auto array = MakeArray();
    Device device(array);
    array->ClearRequests();
    const ZqMorvaneThrown refusal{"MvException", "Invalid endpoint.", endpoint};
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device.ForceEndpointStall(endpoint); }), refusal);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device.ClearEndpointStall(endpoint); }), refusal);
    EXPECT_TRUE(array->Requests().empty());
  }
}

TEST(ZqMorvaneDeviceGen1_1_13, RefusesStallRequestsThatMoveBytes) {
  auto array = MakeArray();
  Device device(array);
  array->gen1_9To1_14.forcedResults[State::kEndpointStallRequest] = 3;
  const ZqMorvaneThrown refusal{"MvException",
                                "Force endpoint stall control request returned an unexpected number of bytes.", 3};
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.ForceEndpointStall(0x81); }), refusal);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.ClearEndpointStall(0x81); }), refusal) << "the same text for clearing";
}

// Camera power test (1.1.14).

TEST(ZqMorvaneDeviceGen1_1_14, RunsTheCameraPowerTestWithOneRequest) {
  auto array = MakeArray();
  Device device(array);
  array->ClearRequests();
  device.RunCameraPowerTest();
  const auto requests = array->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request, (VendorRequest{0x40, 0x7F, 0, 0, 0, 1000}));
  EXPECT_EQ(array->gen1_9To1_14.cameraPowerTests, 1);

  array->gen1_9To1_14.forcedResults[State::kCameraPowerTestRequest] = 4;
  EXPECT_EQ(
      ZqMorvaneThrownBy([&] { device.RunCameraPowerTest(); }),
      (ZqMorvaneThrown{"MvException", "Power camera PCB control request returned an unexpected number of bytes.", 4}));
}

// All five generations.

TEST(ZqMorvaneDeviceGen1_1_14, EachGenerationOffersWhatItAddsAndNoMore) {
  struct Case {
    uint8_t apiMinor;
    bool toggle, i2c, sampleset, stall, powerTest;
  } cases[] = {
      {9, false, false, false, false, false}, {10, true, true, false, false, false},
      {11, true, true, false, false, false},  {12, true, true, true, false, false},
      {13, true, true, true, true, false},    {14, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "API 1." << int(c.apiMinor));
    auto array = MakeArray();
    array->version.apiMinor = c.apiMinor;
    auto device = ZqMorvaneTestFactory{}.Create(array);
    EXPECT_EQ(device->HasSupportForMultiCameraToggle(), c.toggle);
    EXPECT_EQ(device->SupportsFpgaI2cDeviceReadWrite(), c.i2c);
    EXPECT_EQ(device->SupportsAudioFrameSamplesetCount(), c.sampleset);
    EXPECT_EQ(device->HasForceEndpointStallTestApi(), c.stall);
    EXPECT_EQ(device->SupportsCameraPowerTest(), c.powerTest);
    array->ClearRequests();
    const auto notSupported = [](const char* name) {
      return ZqMorvaneThrown{"NotSupported", std::string(name) + " is not supported", 0};
    };
    if (!c.toggle) {
      EXPECT_EQ(ZqMorvaneThrownBy([&] { device->ToggleCameraState(5, 0, MvToggleState::On); }),
                notSupported("ToggleCameraState"));
    }
    if (!c.sampleset) {
      EXPECT_EQ(ZqMorvaneThrownBy([&] { device->GetAudioFrameSamplesetCount(); }),
                notSupported("GetAudioFrameSamplesetCount"));
    }
    if (!c.stall) {
      EXPECT_EQ(ZqMorvaneThrownBy([&] { device->ForceEndpointStall(0x81); }), notSupported("ForceEndpointStall"));
    }
    if (!c.powerTest) {
      EXPECT_EQ(ZqMorvaneThrownBy([&] { device->RunCameraPowerTest(); }), notSupported("RunCameraPowerTest"));
    }
    EXPECT_TRUE(array->Requests().empty());
  }
}

TEST(ZqMorvaneDeviceGen1_1_14, TheGateRefusesWorkDuringAnUpgradeButNotTheSamplesetCount) {
  struct Call {
    const char* name;
    std::function<void(ZqMorvaneDevice&)> call;
  };
  const Call gated[] = {
      {"ToggleCameraState", [](auto& d) { d.ToggleCameraState(5, 0, MvToggleState::On); }},
      {"GetCameraToggleState", [](auto& d) { d.GetCameraToggleState(5, 0); }},
      {"ReadFromFpgaI2cDevice", [](auto& d) { d.ReadFromFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, 1); }},
      {"ReadFromFpgaI2cDevice, long form",
       [](auto& d) {
         d.ReadFromFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, MvDeviceBytesPerAddress::Two, 1);
       }},
      {"WriteToFpgaI2cDevice",
       [](auto& d) { d.WriteToFpgaI2cDevice(1, 0, 0, MvDeviceAddressSize::OneByte, zqtest::BlockOf({1})); }},
      {"ForceEndpointStall", [](auto& d) { d.ForceEndpointStall(0x81); }},
      {"ClearEndpointStall", [](auto& d) { d.ClearEndpointStall(0x81); }},
      {"RunCameraPowerTest", [](auto& d) { d.RunCameraPowerTest(); }},
  };
  for (const bool claimed : {false, true}) {
    SCOPED_TRACE(claimed ? "data interface claimed" : "data interface not claimed");
    auto array = MakeArray();
    if (claimed) ClaimDataInterface(*array);
    Device device(array);
    array->ClearRequests();
    device._SetUpgradeInProgress(true);
    for (const Call& c : gated) {
      EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(device); }), kZqMorvaneUpgradeRefusal) << c.name;
    }
    EXPECT_TRUE(array->Requests().empty());
    EXPECT_TRUE(array->runtime.Messages().empty());
    EXPECT_TRUE(array->tasks.writes.empty() && array->tasks.setUps.empty());

    EXPECT_TRUE(device.HasSupportForMultiCameraToggle() && device.SupportsFpgaI2cDeviceReadWrite() &&
                device.SupportsAudioFrameSamplesetCount() && device.HasForceEndpointStallTestApi() &&
                device.SupportsCameraPowerTest());
    EXPECT_EQ(device.GetAudioFrameSamplesetCount(), MvAudioFrameSamplesetCount::Two);
    device.SetAudioFrameSamplesetCount(MvAudioFrameSamplesetCount::Four);
    EXPECT_EQ(array->Requests(0xBB).size(), 1u) << "the read reached the device";
    EXPECT_EQ(array->gen1_9To1_14.samplesetWrites, (std::vector<uint16_t>{4}));
  }
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_10_to1_1_14_test
