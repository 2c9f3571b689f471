/*
 * Drives a ZqMorvaneDeviceGen1_1_6 against a simulated array and compares the vendor requests that
 * arrive, the bytes they carry and the exceptions that come out. Calls go into the device object,
 * while the results are read from the array it shares with the test: its request log shows what
 * was sent, and its task store, test-point bytes and forced results decide what comes back. The
 * log grows from call to call, so tests that count requests per case clear it before each call.
 * Where a refusal has to come before any traffic, an empty log is the proof.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_5.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_6.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqBlockBytes.h"

namespace zq_morvane_device_gen1_1_6_test {

namespace {

using Bytes = std::vector<uint8_t>;
using VendorRequest = ZqSimulatedArrayController::VendorRequest;
using FaultKind = ZqSimulatedUsbDevice::FaultKind;

constexpr uint16_t kSensorPart = 2;
// Switching off and reading the state both use operation 0x120, while 0x121 only switches on. That
// is why the read test stores its reply under kRpmOff.
constexpr uint16_t kRpmOff = 0x120;
constexpr uint16_t kRpmOn = 0x121;

// Compared as a whole, text included, so a changed wording in the driver breaks the tests that
// expect it.
const ZqMorvaneThrown kInstanceRefused{
    "ZqException",
    "This implementation only supports instance IDs 0 and 1. Static config might be wrong or you're trying to extend "
    "this API and haven't quite gotten there yet.",
    0};

// Generation 1.1.6 on a simulated array whose sensor part has the RPM input tasks.
class ZqMorvaneGen1_1_6 : public testing::Test {
 protected:
  // The body runs after both members are built, so the device is constructed before these tasks
  // exist and can only find them at call time.
  ZqMorvaneGen1_1_6() {
    array->tasks.AddTask(kRpmOff, kSensorPart);
    array->tasks.AddTask(kRpmOn, kSensorPart);
  }

  // Must stay declared before device: members are built in this order, and device takes this
  // pointer in its initialiser.
  std::shared_ptr<ZqSimulatedArrayController> array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_6 device{array};
};

TEST_F(ZqMorvaneGen1_1_6, RefusesADeviceOfAnotherClass) {
  // The refusal comes out of the constructor, so no device object ever exists for an array with
  // these USB IDs.
  ZqSimulatedUsbDevice::Identity bootLoader;
  bootLoader.ids = {0x04B4, 0x00F3};
  auto other = MakeSimulatedArray(bootLoader);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { ZqMorvaneDeviceGen1_1_6 refused(other); }),
            (ZqMorvaneThrown{"ZqException", "This implementation should only be run with a Morvane USB device", 0}));
}

TEST_F(ZqMorvaneGen1_1_6, OffersRpmInputsAndTestPointsWhereGeneration1_1_5DoesNot) {
  ZqMorvaneDeviceGen1_1_5 older(array);
  EXPECT_FALSE(older.HasRpmInputSupport());
  EXPECT_FALSE(older.HasTestPointsApi());
  EXPECT_TRUE(device.HasRpmInputSupport());
  EXPECT_TRUE(device.HasTestPointsApi());
  EXPECT_EQ(ZqMorvaneThrownBy([&] { older.TestTrigger(); }),
            (ZqMorvaneThrown{"NotSupported", "TestTrigger is not supported", 0}));
  // The log has not been cleared since the fixture was built, so this also covers both
  // constructors: they, the capability answers and the unsupported trigger send nothing.
  EXPECT_TRUE(array->Requests().empty());
}

TEST_F(ZqMorvaneGen1_1_6, SwitchesRpmInputsWithTheirTaskOperations) {
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneDevice&)> call;
    uint16_t instance;  // wValue of the write
    // An enable record has 16 bytes: operation 0x0121 low byte first, 0x00 0x80, part 2 in two
    // bytes, 0x03, the payload length 1 in four bytes, four bytes starting with 0x09, and the
    // channel. A disable has no payload, so its record ends after the part, at 6 bytes, and its
    // fourth byte is 0 instead of 0x80.
    Bytes record;       // the task write's data
  } cases[] = {
      {"enable input 12 on instance 0",
       [](ZqMorvaneDevice& d) { d.EnableRpmInput(kSensorPart, 0, 12); },
       0,
       {0x21, 0x01, 0x00, 0x80, 0x02, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 12}},
      {"enable input 11 on instance 1",
       [](ZqMorvaneDevice& d) { d.EnableRpmInput(kSensorPart, 1, 11); },
       1,
       {0x21, 0x01, 0x00, 0x80, 0x02, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 11}},
      {"disable instance 0",
       [](ZqMorvaneDevice& d) { d.DisableRpmInput(kSensorPart, 0); },
       0,
       {0x20, 0x01, 0x00, 0x00, 0x02, 0x00}},
      {"disable takes any instance",
       [](ZqMorvaneDevice& d) { d.DisableRpmInput(kSensorPart, 5); },
       5,
       {0x20, 0x01, 0x00, 0x00, 0x02, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    array->ClearRequests();
    c.call(device);
    const auto writes = array->Requests(0x95);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].request,
              (VendorRequest{0x40, 0x95, c.instance, 0, static_cast<uint16_t>(c.record.size()), 5000}));
    EXPECT_EQ(writes[0].data, c.record);
  }
  // Instance 0 still holds 12 although instance 1 was given 11 afterwards, and the later disables
  // went to operation 0x120, not to this one.
  EXPECT_EQ(array->tasks.Get(kSensorPart, 0, kRpmOn), Bytes{12}) << "the device took the channel";
}

// A read takes two steps, the set-up 0x97 and then the fetch 0x96. A non-zero byte counts as on:
// 1, 11 and 0xFF give true, 0 gives false, and the raw byte is handed out as the state.
TEST_F(ZqMorvaneGen1_1_6, ReadsWhetherAnRpmInputIsOn) {
  struct Case {
    uint16_t instance;
    Bytes reported;
    bool enabled;
    uint8_t stored;
  } cases[] = {{0, {0}, false, 0}, {0, {11}, true, 11}, {1, {1}, true, 1}, {1, {0xFF}, true, 0xFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "instance " << c.instance << " reporting " << int(c.reported[0]));
    array->tasks.Put(kSensorPart, c.instance, kRpmOff, c.reported);
    array->ClearRequests();
    // Starts at a value that no case reports, so a match shows that the call wrote the byte, also
    // when the input is off.
    uint8_t stored = 0x5A;
    EXPECT_EQ(device.IsRpmInputEnabled(kSensorPart, c.instance, &stored), c.enabled);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(device.IsRpmInputEnabled(kSensorPart, c.instance, nullptr), c.enabled) << "the state may be left out";
    // The read asks one byte of operation 0x120 (with the read flag) of the part.
    const auto setUps = array->Requests(0x97);
    // Two of each, because the call ran once with and once without a place for the state.
    ASSERT_EQ(setUps.size(), 2u);
    EXPECT_EQ(setUps[0].data, (Bytes{0x28, 0x01, 0x00, 0x80, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0}));
    const auto fetches = array->Requests(0x96);
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].request.value, c.instance);
    EXPECT_EQ(fetches[0].request.length, 1);
  }
}

// Enabling and reading accept instances 0 and 1 only. Disabling is not in the table, since it
// takes instance 5 as the switching test shows.
TEST_F(ZqMorvaneGen1_1_6, RefusesRpmInstancesAboveOneBeforeSending) {
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"enable on instance 2", [&] { device.EnableRpmInput(kSensorPart, 2, 11); }},
      {"enable on instance 5", [&] { device.EnableRpmInput(kSensorPart, 5, 12); }},
      {"read of instance 2",
       [&] {
         uint8_t state = 0;
         device.IsRpmInputEnabled(kSensorPart, 2, &state);
       }},
      {"read of instance 0xFFFF", [&] { device.IsRpmInputEnabled(kSensorPart, 0xFFFF, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZqMorvaneThrownBy(c.call), kInstanceRefused);
  }
  EXPECT_TRUE(array->Requests().empty());
}

TEST_F(ZqMorvaneGen1_1_6, PassesTheDevicesRefusalOfAnRpmInput) {
  // The negative status set for a refused operation arrives unchanged as the exception's code: -7
  // for the enable here, -9 for the read below.
  array->tasks.refusedOperations[kRpmOn] = -7;
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.EnableRpmInput(kSensorPart, 0, 11); }),
            (ZqMorvaneThrown{"MvException", "Task status indicates an error.", -7}));
  array->tasks.refusedOperations[kRpmOff] = -9;
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.IsRpmInputEnabled(kSensorPart, 0, nullptr); }),
            (ZqMorvaneThrown{"MvException", "Task status indicates an error.", -9}));
}

TEST_F(ZqMorvaneGen1_1_6, TriggersTheTestPoint) {
  device.TestTrigger();
  const auto sent = array->Requests(0xED);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].request, (VendorRequest{0x40, 0xED, 0, 0, 0, 1000}));
  // The array's own counter shows that the request was acted on, not merely received.
  EXPECT_EQ(array->gen1_6To1_8.testTriggers, 1);
}

TEST_F(ZqMorvaneGen1_1_6, ReadsTheTestPointBytesThatCame) {
  struct Case {
    size_t reported;
  } cases[] = {{1}, {100}, {4095}, {4096}, {5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reported << " bytes reported");
    const Bytes reported = zqtest::PatternBytes(c.reported, 7);
    array->gen1_6To1_8.testPoints = reported;
    array->ClearRequests();
    auto block = device.TestRead();
    // The request asks for 4096 bytes whatever is waiting, and the block is as long as what came:
    // 100 reported bytes give a block of 100, 5000 give one of 4096.
    const size_t received = std::min<size_t>(c.reported, 4096);
    EXPECT_EQ(zqtest::ByteVectorOf(*block), Bytes(reported.begin(), reported.begin() + received));
    const auto sent = array->Requests(0xEE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, (VendorRequest{0xC0, 0xEE, 0, 0, 4096, 1000}));
  }
}

TEST_F(ZqMorvaneGen1_1_6, ATestReadWithoutBytesFails) {
  // The transfer itself may bring zero bytes, but no block can be made from them, so the call
  // throws instead of returning an empty block. Only a fragment of the text is compared.
  array->gen1_6To1_8.testPoints.clear();
  const ZqMorvaneThrown thrown = ZqMorvaneThrownBy([&] { device.TestRead(); });
  EXPECT_EQ(thrown.kind, "other");
  EXPECT_NE(thrown.text.find("negative or zero size"), std::string::npos) << thrown.text;
}

TEST_F(ZqMorvaneGen1_1_6, WritesTheTestPointBytes) {
  struct Case {
    // 65535 is the largest size that the 16-bit request length can hold; 65536 is refused in the
    // failure test. Size 0 still sends one request, without data.
    size_t size;
  } cases[] = {{0}, {1}, {4096}, {65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes");
    const Bytes bytes = zqtest::PatternBytes(c.size, 3);
    array->ClearRequests();
    device.TestWrite(zqtest::BlockOf(bytes));
    const auto sent = array->Requests(0xEF);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request, (VendorRequest{0x40, 0xEF, 0, 0, static_cast<uint16_t>(c.size), 1000}));
    EXPECT_EQ(sent[0].data, bytes);
  }
}

TEST_F(ZqMorvaneGen1_1_6, ReportsTestPointFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> call;
    ZqMorvaneThrown thrown;
    // Separates checks made before sending (0) from transfers that went wrong (1). For a transfer
    // that moved the wrong number of bytes, the code in thrown is that number, such as 5 of the 8
    // bytes written.
    size_t requestsSent;
  } cases[] = {
      {"trigger that moved bytes",
       [&] { array->gen1_6To1_8.forcedResults[0xED] = 3; },
       [&] { device.TestTrigger(); },
       {"MvException", "Test trigger control request returned an unexpected number of bytes.", 3},
       1},
      {"write cut short",
       [&] {
         array->InjectFault({FaultKind::ShortTransfer, 0x00, 5});
       },
       [&] { device.TestWrite(zqtest::BlockOf(Bytes(8, 1))); },
       {"MvException", "Test write control request returned an unexpected number of bytes.", 5},
       1},
      {"write of a block no request carries",
       [] {},
       [&] { device.TestWrite(zqtest::BlockOf(Bytes(65536, 1))); },
       {"MvException", "Requested payload size is too large.", -19},
       0},
      {"write without a block",
       [] {},
       [&] { device.TestWrite(nullptr); },
       {"other", "TestWrite needs a data block", 0},
       0},
      {"read that stalls",
       [&] { array->gen1_6To1_8.forcedResults[0xEE] = LIBUSB_ERROR_PIPE; },
       [&] { device.TestRead(); },
       {"UsbException", "LIBUSB_ERROR_PIPE", LIBUSB_ERROR_PIPE},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forced results are kept in the array, so they are cleared before a case arranges its own;
    // the other order would wipe what the case just set.
    array->gen1_6To1_8.forcedResults.clear();
    array->ClearRequests();
    c.arrange();
    EXPECT_EQ(ZqMorvaneThrownBy(c.call), c.thrown);
    EXPECT_EQ(array->Requests().size(), c.requestsSent);
  }
}

// The upgrade check comes before the argument check: instance 7 gets the upgrade refusal here, not
// kInstanceRefused.
TEST_F(ZqMorvaneGen1_1_6, RefusesItsOperationsWhileAnUpgradeRuns) {
  device._SetUpgradeInProgress(true);
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"EnableRpmInput", [&] { device.EnableRpmInput(kSensorPart, 0, 11); }},
      {"EnableRpmInput on a refused instance", [&] { device.EnableRpmInput(kSensorPart, 7, 11); }},
      {"DisableRpmInput", [&] { device.DisableRpmInput(kSensorPart, 0); }},
      {"IsRpmInputEnabled", [&] { device.IsRpmInputEnabled(kSensorPart, 0, nullptr); }},
      {"TestTrigger", [&] { device.TestTrigger(); }},
      {"TestRead", [&] { device.TestRead(); }},
      {"TestWrite", [&] { device.TestWrite(zqtest::BlockOf({1})); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(ZqMorvaneThrownBy(call), kZqMorvaneUpgradeRefusal) << name;
  EXPECT_TRUE(array->Requests().empty());
  // The capability answers ask nothing of the device.
  EXPECT_TRUE(device.HasRpmInputSupport());
  EXPECT_TRUE(device.HasTestPointsApi());
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_6_test
