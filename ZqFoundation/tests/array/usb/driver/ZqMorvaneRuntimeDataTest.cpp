/*
 * Checks the runtime-data reads and writes of a `ZqMorvaneDeviceGen1_1_0`, and the time calls
 * built on them, against a simulated array. A write is one bulk OUT message on 0x05; a read sends
 * a header there and then fetches its reply from 0x85. The fixture gives each test a new array and
 * driver, so the first read of a test normally drains the IN endpoint with a 2048-byte transfer
 * before its request goes out. Tests that aim a fault at the read itself therefore spend that
 * drain beforehand. Results are judged from the messages and transfer lengths the array recorded
 * and from the exceptions thrown.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "array/usb/driver/ZqSimulatedArrayController.h"
#include "array/usb/driver/ZqSimulatedArrayRuntimeData.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"

namespace zq_morvane_runtime_data_test {

namespace {

using Bytes = std::vector<uint8_t>;
using MvException = ZqMorvaneDevice::MvException;
using Fault = ZqSimulatedUsbDevice::Fault;
using FaultKind = ZqSimulatedUsbDevice::FaultKind;

// A simulated array that also records the bulk transfers asked of it, with their time-outs.
class RecordingArray : public ZqSimulatedArrayController {
 public:
  struct Bulk {
    uint8_t endpoint;
    int32_t length;
    uint32_t timeoutMs;
    bool operator==(const Bulk&) const = default;
  };

  RecordingArray() {
    // Installs the runtime-data handlers alone; without them the base class answers bulk transfers
    // on 0x05 and 0x85 with a pipe error.
    InstallRuntimeData(*this);
    Open();
  }

  using ZqSimulatedArrayController::BulkTransfer;
  // The transfer is noted before it is forwarded, so one that then throws is in the list too. The
  // lock is released before the forwarding call, so a handler that yields or takes long does not
  // block another thread's record.
  void BulkTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                    uint32_t timeoutMs) override {
    {
      std::lock_guard<std::mutex> lock(bulkMutex_);
      bulk_.push_back({endpoint, length, timeoutMs});
    }
    ZqSimulatedArrayController::BulkTransfer(endpoint, data, length, transferred, timeoutMs);
  }

  // Returns a copy taken under the lock, which stays valid while other transfers are added.
  std::vector<Bulk> BulkTransfers() {
    std::lock_guard<std::mutex> lock(bulkMutex_);
    return bulk_;
  }
  void ClearBulkTransfers() {
    std::lock_guard<std::mutex> lock(bulkMutex_);
    bulk_.clear();
  }

 private:
  std::mutex bulkMutex_;
  std::vector<Bulk> bulk_;
};

// Runs the function and gives the code of the `MvException` it throws, or 0 when it completes.
// Each call runs the function again, so a check of both text and code performs the operation
// twice.
template <typename Function>
int32_t ErrorCode(Function function) {
  return ZqDescribeThrown<MvException>(
      function, [](const MvException& e) { return e.GetErrorCode(); }, 0);
}

class ZqMorvaneRuntimeData : public testing::Test {
 protected:
  // The last message the array received on bulk OUT 0x05.
  Bytes LastMessage() {
    // Works on its own copy of the messages; the empty case is caught first because `back()` needs
    // at least one element.
    auto messages = array->runtime.Messages();
    return messages.empty() ? Bytes() : messages.back().bytes;
  }
  size_t MessageCount() { return array->runtime.Messages().size(); }
  // Runs the once-per-object drain of the IN endpoint, so that later faults hit the read itself.
  void DrainOnce() {
    // One byte is set and one byte read, so the read succeeds and the drain counts as done. The
    // bulk record is then cleared, but the request stays among the array's messages, which is why
    // later checks compare with a count taken before.
    array->runtime.SetValue(0x7E, {1});
    device->_ReadRuntimeData(0x7E, 1);
    array->ClearBulkTransfers();
  }

  // Must stay above `device`: members are initialised in declaration order and the driver is built
  // from this pointer.
  std::shared_ptr<RecordingArray> array = std::make_shared<RecordingArray>();
  std::unique_ptr<ZqMorvaneDeviceGen1_1_0> device = std::make_unique<ZqMorvaneDeviceGen1_1_0>(array);
};

// A message starts with the bytes 0x06 0x01, then the id and the length, both low byte first, then
// the payload of a write. A read sets bit 0 of the id: 0x0A0C becomes 0x0A0D and is sent as 0D 0A.
// An id that already has the bit, such as 0x0011, stays as it is.
TEST_F(ZqMorvaneRuntimeData, FramesEveryFormOfWriteAndReadRequest) {
  enum class Form { WriteBlock, WriteBlockAtAddress, WriteRaw, ReadBlock, ReadBlockAtAddress, ReadRaw };
  struct Case {
    const char* name;
    Form form;
    uint16_t id;
    // Accepted by the address forms but absent from all expected messages, even for 0xDEADBEEF.
    uint32_t address;
    Bytes payload;    // writes
    // Goes into the same header field as the payload size of a write: 0x0102 is sent as 02 01, and
    // 2048 as 00 08.
    uint16_t length;  // reads
    Bytes message;
  } cases[] = {
      {"write",
       Form::WriteBlock,
       0x0002,
       0,
       {0x11, 0x22, 0x33},
       0,
       {0x06, 0x01, 0x02, 0x00, 0x03, 0x00, 0x11, 0x22, 0x33}},
      {"write, address not sent",
       Form::WriteBlockAtAddress,
       0x1234,
       0xDEADBEEF,
       {0xAB},
       0,
       {0x06, 0x01, 0x34, 0x12, 0x01, 0x00, 0xAB}},
      {"raw write, high id",
       Form::WriteRaw,
       0xFFFE,
       9,
       {0x01, 0x02},
       0,
       {0x06, 0x01, 0xFE, 0xFF, 0x02, 0x00, 0x01, 0x02}},
      {"raw write of an empty payload", Form::WriteRaw, 0x0010, 0, {}, 0, {0x06, 0x01, 0x10, 0x00, 0x00, 0x00}},
      {"write with the read bit sends the header alone",
       Form::WriteBlock,
       0x0003,
       0,
       {0x01, 0x02},
       0,
       {0x06, 0x01, 0x03, 0x00, 0x02, 0x00}},
      {"read", Form::ReadBlock, 0x0010, 0, {}, 4, {0x06, 0x01, 0x11, 0x00, 0x04, 0x00}},
      {"read of an id with the read bit", Form::ReadBlock, 0x0011, 0, {}, 0x0102, {0x06, 0x01, 0x11, 0x00, 0x02, 0x01}},
      {"read at an address", Form::ReadBlockAtAddress, 0x8000, 7, {}, 2048, {0x06, 0x01, 0x01, 0x80, 0x00, 0x08}},
      {"raw read", Form::ReadRaw, 0x0A0C, 0x10000, {}, 1, {0x06, 0x01, 0x0D, 0x0A, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.form) {
      case Form::WriteBlock:
        device->_WriteRuntimeData(c.id, zqtest::BlockOf(c.payload));
        break;
      case Form::WriteBlockAtAddress:
        device->_WriteRuntimeData(c.id, c.address, zqtest::BlockOf(c.payload));
        break;
      case Form::WriteRaw:
        // For the empty payload `data()` may be null; the length of 0 still yields a six-byte
        // header.
        device->_WriteRuntimeData(c.id, c.address, c.payload.data(), static_cast<uint32_t>(c.payload.size()));
        break;
      case Form::ReadBlock:
        // Only the size is compared here, since the table holds no reply content; the next test
        // covers the bytes.
        EXPECT_EQ(device->_ReadRuntimeData(c.id, c.length)->Size(), c.length);
        break;
      case Form::ReadBlockAtAddress:
        EXPECT_EQ(device->_ReadRuntimeData(c.id, c.address, c.length)->Size(), c.length);
        break;
      case Form::ReadRaw: {
        Bytes buffer(c.length);
        EXPECT_EQ(device->_ReadRuntimeData(c.id, c.address, buffer.data(), c.length), c.length);
        break;
      }
    }
    EXPECT_EQ(LastMessage(), c.message);
  }
}

TEST_F(ZqMorvaneRuntimeData, ReadReturnsTheValueTheDeviceHoldsForTheId) {
  device->_WriteRuntimeData(0x0040, zqtest::BlockOf({9, 8, 7, 6, 5}));
  EXPECT_EQ(array->runtime.Value(0x0040), (Bytes{9, 8, 7, 6, 5}));
  EXPECT_EQ(zqtest::ByteVectorOf(*device->_ReadRuntimeData(0x0040, 5)), (Bytes{9, 8, 7, 6, 5}));

  // The buffer is filled with 0xEE so that a byte the read failed to store would show. Asking for
  // 3 of the 5 stored bytes gives the leading ones, and the return value is the count read.
  Bytes raw(3, 0xEE);
  EXPECT_EQ(device->_ReadRuntimeData(0x0040, 0, raw.data(), 3), 3);
  EXPECT_EQ(raw, (Bytes{9, 8, 7}));
}

TEST_F(ZqMorvaneRuntimeData, SendsWithTheTimeOutsOfEachTransfer) {
  array->runtime.SetValue(0x20, {1, 2});
  device->_WriteRuntimeData(0x20, zqtest::BlockOf({1, 2, 3}));
  device->_ReadRuntimeData(0x20, 2);
  using Bulk = RecordingArray::Bulk;
  // The lengths follow from the six-byte header: 6 + 3 payload bytes make 9, and a read request is
  // the header alone. The drain has to come before the request, or it would swallow the reply. It
  // also waits less than a real reply does, 500 ms against 2000.
  EXPECT_EQ(array->BulkTransfers(), (std::vector<Bulk>{
                                        {0x05, 9, 1000},    // the write
                                        {0x85, 2048, 500},  // the drain before the first read
                                        {0x05, 6, 1000},    // the read request
                                        {0x85, 2, 2000},    // its reply
                                    }));
}

// The limit of 2048 bytes covers header and payload for a write, so 2042 + 6 just fits and 2043 +
// 6 = 2049 is refused with that total as the error code. The 70000-byte case needs the check to
// come before the size is cut to the 16-bit length field, where it would turn into 4464 and pass.
// For a read the limit applies to the reply, while the request stays at 6 bytes.
TEST_F(ZqMorvaneRuntimeData, KeepsMessagesWithinTheMaximumSize) {
  struct Case {
    const char* name;
    bool write;
    uint32_t size;  // payload of a write, length of a read
    std::string error;
    int32_t code;
    uint32_t messageSize;  // of the message sent when accepted
  } cases[] = {
      {"largest write", true, 2042, "<no exception>", 0, 2048},
      {"write one byte too large", true, 2043, "Writing too much runtime data in one go.", 2049, 0},
      {"write far too large", true, 70000, "Writing too much runtime data in one go.", 70006, 0},
      {"largest read", false, 2048, "<no exception>", 0, 6},
      {"read one byte too large", false, 2049, "Requesting too much data.", -19, 0},
      {"read of nothing", false, 0, "Reading zero bytes.", -43, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = MessageCount();
    // Executed twice per case, once for the text and once for the code. An accepted case thus
    // sends two messages, so the check below looks at the size of the last one and not at how many
    // arrived.
    auto run = [&] {
      if (c.write) {
        Bytes payload(c.size, 0x5A);
        device->_WriteRuntimeData(0x0100, zqtest::BlockOf(payload));
      } else {
        device->_ReadRuntimeData(0x0100, static_cast<uint16_t>(c.size));
      }
    };
    EXPECT_EQ(ZqErrorText<MvException>(run), c.error);
    EXPECT_EQ(ErrorCode(run), c.code);
    // A size of 0 marks a refused case, in which nothing may have reached the OUT endpoint.
    if (c.messageSize == 0) {
      EXPECT_EQ(MessageCount(), before);
    } else {
      EXPECT_EQ(LastMessage().size(), c.messageSize);
    }
  }
}

// The error code is the number of bytes that did move: 3 of the 14 in the write, 5 of the 6 in the
// request, 5 of the 8 in the reply. A time-out after 2 bytes is reported as a short reply too; a
// time-out with no bytes at all is a USB error, as the next test shows.
TEST_F(ZqMorvaneRuntimeData, RefusesTransfersThatMoveAnUnexpectedNumberOfBytes) {
  // Without this the faults on 0x85 would strike the drain of the first read and not its reply.
  DrainOnce();
  array->runtime.SetValue(0x30, {1, 2, 3, 4, 5, 6, 7, 8});
  struct Case {
    const char* name;
    Fault fault;
    bool write;
    std::string error;
    int32_t code;
  } cases[] = {
      {"short write",
       {FaultKind::ShortTransfer, 0x05, 3},
       true,
       "Write runtime data bulk transfer returned an unexpected number of bytes.",
       3},
      {"short read request",
       {FaultKind::ShortTransfer, 0x05, 5},
       false,
       "Write runtime data bulk transfer returned an unexpected number of bytes.",
       5},
      {"short reply",
       {FaultKind::ShortTransfer, 0x85, 5},
       false,
       "Read runtime data bulk transfer returned an unexpected number of bytes.",
       5},
      {"reply cut by its time-out",
       {FaultKind::Timeout, 0x85, 2},
       false,
       "Read runtime data bulk transfer returned an unexpected number of bytes.",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    array->InjectFault(c.fault);
    int32_t code = 0;
    std::string text;
    // Text and code are taken from a single throw. The helpers used elsewhere would each repeat
    // the transfer, and the injected fault is meant for one run.
    try {
      if (c.write) {
        device->_WriteRuntimeData(0x30, zqtest::BlockOf({1, 2, 3, 4, 5, 6, 7, 8}));
      } else {
        device->_ReadRuntimeData(0x30, 8);
      }
    } catch (const MvException& e) {
      text = e.what();
      code = e.GetErrorCode();
    }
    EXPECT_EQ(text, c.error);
    EXPECT_EQ(code, c.code);
    // Discard what the device still holds for the failed read.
    while (array->runtime.PendingReplyCount() > 0) {
      // Large enough for the eight-byte value set above. A reply left here would be handed to the
      // read of a later case.
      unsigned char scratch[16];
      array->runtime.SendReply(scratch, sizeof scratch);
    }
  }
}

// The codes are libusb's own: -7 time-out, -9 pipe error, -4 no device. They arrive in a
// `ZqUsbDeviceException`, not turned into the driver's `MvException`.
TEST_F(ZqMorvaneRuntimeData, PassesUsbFailuresOnUnchanged) {
  DrainOnce();
  struct Case {
    const char* name;
    Fault fault;
    bool write;
    int32_t code;
  } cases[] = {
      {"reply times out before any byte", {FaultKind::Timeout, 0x85, 0}, false, -7},
      {"stalled OUT endpoint", {FaultKind::Stall, 0x05, 0}, true, -9},
      {"stalled IN endpoint", {FaultKind::Stall, 0x85, 0}, false, -9},
      {"device removed", {FaultKind::Removed, 0x05, 0}, true, -4},
  };
  // The removal has to remain the last case, because the array stays disconnected afterwards; the
  // check after the loop relies on that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    array->InjectFault(c.fault);
    int32_t code = 0;
    try {
      if (c.write) {
        device->_WriteRuntimeData(0x30, zqtest::BlockOf({1}));
      } else {
        device->_ReadRuntimeData(0x30, 1);
      }
    } catch (const ZqUsbDeviceException& e) {
      code = e.GetErrorCode();
    }
    EXPECT_EQ(code, c.code);
    // A stalled endpoint would make the following case fail with -9 as well, so both halts are
    // cleared between cases. After the removal there is nothing left to clear.
    if (!array->IsDisconnected()) {
      array->ClearEndpointHalt(0x05);
      array->ClearEndpointHalt(0x85);
    }
  }
  EXPECT_EQ(ZqErrorText<ZqUsbDeviceException>([&] { device->_ReadRuntimeData(0x30, 1); }), "Device removed");
}

TEST_F(ZqMorvaneRuntimeData, DrainsAStaleReplyBeforeTheFirstReadOnly) {
  array->runtime.LeaveStaleReply({0xDE, 0xAD});
  array->runtime.SetValue(0x50, {0x01, 0x02});
  EXPECT_EQ(zqtest::ByteVectorOf(*device->_ReadRuntimeData(0x50, 2)), (Bytes{0x01, 0x02}));
  // The stale reply was taken by the 2048-byte drain, and the 2-byte transfer then fetched the
  // real value.
  EXPECT_EQ(array->runtime.InTransferLengths(), (std::vector<int32_t>{2048, 2}));

  // The second read goes straight to its request; so does a read after a write.
  array->runtime.LeaveStaleReply({0xDE, 0xAD});
  // The stale reply is as long as the one asked for, so the length check cannot tell them apart
  // and its bytes are returned as the value.
  EXPECT_EQ(zqtest::ByteVectorOf(*device->_ReadRuntimeData(0x50, 2)), (Bytes{0xDE, 0xAD}));
  EXPECT_EQ(array->runtime.InTransferLengths().size(), 3u);
}

// A device that can reset its state (as generations from 1.1.8 on report) leaves no reply of an
// earlier user in its IN endpoint.
class StateResettingDevice : public ZqMorvaneDeviceGen1_1_0 {
 public:
  using ZqMorvaneDeviceGen1_1_0::ZqMorvaneDeviceGen1_1_0;
  // This answer is what makes the driver skip the drain; everything else is inherited.
  bool HasDeviceStateReset() override { return true; }
};

// A second driver is opened on the fixture's array, and the fixture's own `device` takes no part.
// The stale bytes coming back as the value prove that no drain ran.
TEST_F(ZqMorvaneRuntimeData, ADeviceWithStateResetIsNotDrainedBeforeTheFirstRead) {
  StateResettingDevice resetting(array);
  array->runtime.LeaveStaleReply({0xDE, 0xAD});
  array->runtime.SetValue(0x50, {0x01, 0x02});
  // Without a drain the first read takes whatever waits in the endpoint.
  EXPECT_EQ(zqtest::ByteVectorOf(*resetting._ReadRuntimeData(0x50, 2)), (Bytes{0xDE, 0xAD}));
  using Bulk = RecordingArray::Bulk;
  // The request is followed directly by its 2-byte reply, with no 2048-byte transfer in front.
  EXPECT_EQ(array->BulkTransfers(), (std::vector<Bulk>{{0x05, 6, 1000}, {0x85, 2, 2000}}));
}

TEST_F(ZqMorvaneRuntimeData, WritesDoNotDrainTheInEndpoint) {
  array->runtime.LeaveStaleReply({0xDE, 0xAD});
  device->_WriteRuntimeData(0x50, zqtest::BlockOf({1}));
  // No IN transfer took place, so the stale reply is still waiting and remains for the first read
  // to drain.
  EXPECT_TRUE(array->runtime.InTransferLengths().empty());
  EXPECT_EQ(array->runtime.PendingReplyCount(), 1u);
}

// A drain counts as done only once it has succeeded. When it fails, the read logs the failure,
// passes the USB error on and stops before sending its request, so no reply is left behind that
// nobody collects.
TEST_F(ZqMorvaneRuntimeData, AFailedDrainIsReportedAndTriedAgainOnTheNextRead) {
  ZqLogCapture log;
  array->InjectFault({FaultKind::Stall, 0x85, 0});
  EXPECT_EQ(ZqErrorText<ZqUsbDeviceException>([&] { device->_ReadRuntimeData(0x50, 2); }), "LIBUSB_ERROR_PIPE");
  EXPECT_EQ(log.Count("ZqMorvaneDeviceGen1_1_0::_ReadRuntimeData(uint16_t, uint32_t, uint8_t*, uint16_t) "
                      "Failed to clear runtime data endpoint"),
            1u);
  EXPECT_EQ(MessageCount(), 0u);

  array->ClearEndpointHalt(0x85);
  array->runtime.SetValue(0x50, {3, 4});
  EXPECT_EQ(zqtest::ByteVectorOf(*device->_ReadRuntimeData(0x50, 2)), (Bytes{3, 4}));
  // The stalled attempt is not in this list; the one 2048 belongs to the repeated drain.
  EXPECT_EQ(array->runtime.InTransferLengths(), (std::vector<int32_t>{2048, 2}));
}

// Fixes the order inside a read: drain, then the length check, then the request. The 2049-byte
// read is refused with -19 and sends nothing, yet the stale reply is gone.
TEST_F(ZqMorvaneRuntimeData, RefusedReadsStillDrainFirst) {
  array->runtime.LeaveStaleReply({0xDE, 0xAD});
  EXPECT_EQ(ErrorCode([&] { device->_ReadRuntimeData(0x50, 2049); }), -19);
  EXPECT_EQ(array->runtime.PendingReplyCount(), 0u);
  EXPECT_EQ(MessageCount(), 0u);
}

TEST_F(ZqMorvaneRuntimeData, PairsEachReadRequestWithItsReplyAcrossThreads) {
  // The simulated device creates an endpoint's counters on its first transfer; both endpoints
  // are used once here so that the threads below only share the driver. The driver's drain is
  // left for the threads, to race for, with a stale reply to drain.
  unsigned char scratch[1] = {0};
  int32_t moved = 0;
  array->BulkTransfer(0x05, scratch, 1, moved, 0);
  // No reply is waiting at this point, so the IN transfer throws; it still counts as the
  // endpoint's first use.
  EXPECT_THROW(array->BulkTransfer(0x85, scratch, 1, moved, 0), ZqUsbDeviceException);
  array->runtime.LeaveStaleReply({0xDE, 0xAD});
  // The two values differ in length and content, so a swapped reply shows up either as an
  // unexpected byte count or as wrong bytes.
  const Bytes first{1, 1, 1, 1, 1, 1, 1, 1};
  const Bytes second{2, 2, 2, 2};
  array->runtime.SetValue(0x10, first);
  array->runtime.SetValue(0x20, second);
  // Give the other thread a chance to come between a request and its reply.
  array->OnBulk(0x05, [this](uint8_t, unsigned char* data, int32_t length) {
    const int taken = array->runtime.ReceiveMessage(data, length);
    std::this_thread::yield();
    // The count must be passed back unchanged, since the driver compares it with the number of
    // bytes it sent.
    return taken;
  });
  std::atomic<int> wrong{0};
  std::atomic<int> ready{0};
  // Each thread reads its own id 2000 times. Both wait until the other has started, so that their
  // first reads, and with them the drain, overlap.
  auto hammer = [&](uint16_t id, const Bytes& expected) {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
      try {
        if (zqtest::ByteVectorOf(*device->_ReadRuntimeData(id, static_cast<uint16_t>(expected.size()))) != expected)
          ++wrong;
      } catch (const MvException&) {
        ++wrong;  // another read's reply, of another length
      }
    }
  };
  // `std::thread` copies its arguments, so `std::cref` is needed to hand over references. Both
  // values outlive the threads, which are joined below.
  std::thread a(hammer, 0x10, std::cref(first));
  std::thread b(hammer, 0x20, std::cref(second));
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  // Every request had its reply collected, and the stale one went with the drain.
  EXPECT_EQ(array->runtime.PendingReplyCount(), 0u);
  const auto lengths = array->runtime.InTransferLengths();
  // Exactly one drain, although both threads could find it still undone on their first read.
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 2048), 1);
}

// The kind serves as the runtime-data id, so kind 4 is requested as 0x05. Kinds 2 and 4 are 8
// bytes wide, 6 and 8 are 2 bytes; the bytes are low byte first and sign-extended, so 00 80 is
// 0x8000 and gives -32768. The other kinds listed give 0 without any transfer.
TEST_F(ZqMorvaneRuntimeData, ReadsTimeValuesByKind) {
  struct Case {
    int kind;
    Bytes value;  // as the device holds it
    int64_t expected;
    Bytes request;  // empty: nothing is sent
  } cases[] = {
      {2, Bytes(8, 0xFF), -1, {0x06, 0x01, 0x03, 0x00, 0x08, 0x00}},
      {4, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0807060504030201, {0x06, 0x01, 0x05, 0x00, 0x08, 0x00}},
      {4, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, INT64_MIN, {0x06, 0x01, 0x05, 0x00, 0x08, 0x00}},
      {6, {0xFF, 0xFF}, -1, {0x06, 0x01, 0x07, 0x00, 0x02, 0x00}},
      {6, {0x00, 0x80}, -32768, {0x06, 0x01, 0x07, 0x00, 0x02, 0x00}},
      {8, {0x34, 0x12}, 0x1234, {0x06, 0x01, 0x09, 0x00, 0x02, 0x00}},
      {8, {0xFF, 0x7F}, 32767, {0x06, 0x01, 0x09, 0x00, 0x02, 0x00}},
      {1, {}, 0, {}},
      {3, {}, 0, {}},
      {5, {}, 0, {}},
      {10, {}, 0, {}},
      {-2, {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind);
    if (!c.value.empty()) array->runtime.SetValue(static_cast<uint16_t>(c.kind), c.value);
    const size_t before = MessageCount();
    EXPECT_EQ(device->GetTime(static_cast<MvTime>(c.kind)), c.expected);
    if (c.request.empty()) {
      EXPECT_EQ(MessageCount(), before);
    } else {
      EXPECT_EQ(LastMessage(), c.request);
    }
  }
}

// The width is an upper limit, not an exact size: kind 2 takes 4 bytes as well as 8, and the
// header carries the size actually given. Kind 10 has a width of 0, so an empty block is sent as a
// bare header and a single byte is refused.
TEST_F(ZqMorvaneRuntimeData, WritesTimeValuesWithinTheWidthOfTheirKind) {
  struct Case {
    int kind;
    Bytes data;
    std::string error;  // empty: accepted
    Bytes message;
  } cases[] = {
      {2, {0xA1, 0xA2, 0xA3, 0xA4}, "", {0x06, 0x01, 0x02, 0x00, 0x04, 0x00, 0xA1, 0xA2, 0xA3, 0xA4}},
      {2, Bytes(8, 0x11), "", {0x06, 0x01, 0x02, 0x00, 0x08, 0x00, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
      {4, Bytes(9, 0x11), "Time too large to fit (8 bytes).", {}},
      {6, {0x01, 0x02}, "", {0x06, 0x01, 0x06, 0x00, 0x02, 0x00, 0x01, 0x02}},
      {6, {0x01, 0x02, 0x03, 0x04}, "Time too large to fit (2 bytes).", {}},
      {8, {0x7F}, "", {0x06, 0x01, 0x08, 0x00, 0x01, 0x00, 0x7F}},
      {8, {1, 2, 3}, "Time too large to fit (2 bytes).", {}},
      {10, {}, "", {0x06, 0x01, 0x0A, 0x00, 0x00, 0x00}},
      {10, {0x01}, "Time too large to fit (0 bytes).", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.data.size() << " bytes");
    const size_t before = MessageCount();
    int32_t code = 0;
    std::string text;
    try {
      device->SetTime(static_cast<MvTime>(c.kind), zqtest::BlockOf(c.data));
    } catch (const MvException& e) {
      text = e.what();
      code = e.GetErrorCode();
    }
    EXPECT_EQ(text, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(LastMessage(), c.message);
    } else {
      // The width is checked before anything is sent, so a refused value leaves the message count
      // unchanged.
      EXPECT_EQ(code, -43);
      EXPECT_EQ(MessageCount(), before);
    }
  }
}

// The undefined kind throws -41 from both calls, unlike kinds such as 3, for which `GetTime`
// quietly returns 0. The block given to `SetTime` is empty, so its size cannot be the reason for
// the refusal.
TEST_F(ZqMorvaneRuntimeData, RefusesTheUndefinedTimeKind) {
  auto get = [&] { device->GetTime(MvTime::Undefined); };
  auto set = [&] { device->SetTime(MvTime::Undefined, zqtest::BlockOf({})); };
  EXPECT_EQ(ZqErrorText<MvException>(get), "Undefined time type.");
  EXPECT_EQ(ErrorCode(get), -41);
  EXPECT_EQ(ZqErrorText<MvException>(set), "Undefined time type.");
  EXPECT_EQ(ErrorCode(set), -41);
  EXPECT_EQ(MessageCount(), 0u);
}

// While the upgrade flag is set, both time calls throw -1 before sending anything. A direct read
// of id 0x04, the id behind time kind 4, still goes through.
TEST_F(ZqMorvaneRuntimeData, TimeOperationsAreGatedDuringAnUpgradeButRuntimeDataIsNot) {
  device->_SetUpgradeInProgress(true);
  EXPECT_EQ(ErrorCode([&] { device->GetTime(MvTime::SystemTime); }), -1);
  EXPECT_EQ(ErrorCode([&] { device->SetTime(MvTime::NewTime, zqtest::BlockOf({1})); }), -1);
  EXPECT_EQ(MessageCount(), 0u);
  array->runtime.SetValue(0x04, Bytes(8, 0));
  EXPECT_EQ(device->_ReadRuntimeData(0x04, 8)->Size(), 8u);
}

}  // namespace

}  // namespace zq_morvane_runtime_data_test
