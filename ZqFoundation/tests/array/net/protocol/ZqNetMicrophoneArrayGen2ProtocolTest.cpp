/*
 * Exercises register and flash exchanges of a second kind of network array, which share one packet
 * layout, one request counter and one record. Within a private network a simulated array is
 * started and given registers, flash blocks or faults; the record then talks to it, and results,
 * caller buffers and the array's list of raw requests are compared. Register writes get the
 * closest look, because the array's reply is compared with the data sent and then replaces the
 * caller's image. Further tests cover a flash block that is read once and kept, two threads using
 * the same record, and deadlines under foreign traffic.
 */
#include <zqf/array/net/protocol/ZqArrayFlashException.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Record.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>

#include "array/net/protocol/ZqArrayFaultCases.h"
#include "array/net/protocol/ZqNetDatagramChatter.h"
#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"

#include "array/net/protocol/ZqArrayFaultCases.h"
#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

namespace zq_net_microphone_array_gen2_protocol_test {

namespace {

using Packet = ZqArrayFlashPacket::Result;
using zqtest::BlockOf;
using zqtest::PatternBytes;
using Faults = ZqSimulatedNetArrayGen2::Faults;

// Length of a flash block and also of the register image, so register offsets run from 0 to 63.
constexpr int kBlockSize = 64;

// Used for the simulated array and the record alike, so both agree on 8 sectors of 4 blocks with
// 64 bytes each.
ZqNetworkArrayInformation Gen2Array() {
  ZqNetworkArrayInformation information;
  information.address = "10.0.0.201";
  information.arrayType = "A2";
  information.firmwareMajor = 10;
  information.firmwareMinor = 3;
  information.flashPageLength = kBlockSize;
  information.flashPagesPerSector = 4;
  information.flashSectorCount = 8;
  return information;
}

// Reads a 16-bit field of a raw request. The tests use offset 6 for the identifier, 18 for the
// access kind, 22 for the operation, 24 and 26 for sector and block, and 28 and 30 for the
// register address and count. The payload starts at 32, so a whole packet has 32 + 64 = 96 bytes.
// The packet must reach at least two bytes past the offset, as nothing is checked here.
uint16_t Field(const std::vector<uint8_t>& packet, size_t offset) {
  return ZqArrayFlashPacket::Read16(&packet[offset]);
}

// No array is started, because each call has to fail before it sends. The last line confirms it:
// the record's counter still stands at 0.
TEST(ZqNetMicrophoneArrayGen2Protocol, RefusesBadRegisterArgumentsBeforeAnyTraffic) {
  ZqNetArrayGen2Record record(Gen2Array());
  uint8_t image[kBlockSize] = {};
  struct Case {
    // Unsigned like the parameters they are passed to, which is why values such as 300 are the
    // out-of-range cases here and no negative ones appear.
    unsigned numBytes, byteAddr;
    int operation;
    uint8_t* data;
    const char* expected;
  };
  // The count is checked first, then the address, then their sum against the image, and the
  // operation and pointer after that. Count 5 at address 60 ends at 65 and is refused although
  // both numbers are small. Address 65 is refused even with a count of 0.
  const Case ranges[] = {
      {256, 0, 2, image, "PerformRegisterOperation() invalid numBytes"},
      {300, 0, 7, image, "PerformRegisterOperation() invalid numBytes"},  // the count is checked first
      {0, 256, 1, image, "PerformRegisterOperation() invalid byteAddr"},
      {256, 300, 9, nullptr, "PerformRegisterOperation() invalid numBytes"},
      {255, 256, 9, nullptr, "PerformRegisterOperation() invalid byteAddr"},
      // The image is one block (64 bytes) long.
      {5, 60, 2, image, "PerformRegisterOperation() register range outside the register image"},
      {0, 65, 1, image, "PerformRegisterOperation() register range outside the register image"},
      {100, 0, 7, nullptr, "PerformRegisterOperation() register range outside the register image"},
  };
  for (const Case& c : ranges) {
    EXPECT_EQ(ZqErrorText<std::range_error>(
                  [&] { record.PerformRegisterOperation(c.data, c.operation, c.numBytes, c.byteAddr, false); }),
              c.expected)
        << c.numBytes << "/" << c.byteAddr << "/" << c.operation;
  }
  // These ranges fit, so the later checks decide. Count 4 at address 60 ends exactly at 64 and
  // passes the range check, which leaves the null pointer as the error. The second row has an
  // unknown operation and a null pointer, and the operation is reported.
  const Case arguments[] = {
      {1, 0, 3, image, "PerformRegisterOperation() unknown command"},
      {1, 0, 0, nullptr, "PerformRegisterOperation() unknown command"},
      {0, 0, 1, nullptr, "PerformRegisterOperation() data pointer is NULL"},
      {4, 60, 2, nullptr, "PerformRegisterOperation() data pointer is NULL"},
  };
  for (const Case& c : arguments) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                  [&] { record.PerformRegisterOperation(c.data, c.operation, c.numBytes, c.byteAddr, false); }),
              c.expected);
  }
  // Zero and negative retry counts are refused alike, with an error that names the operation.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { record.ReadRegisterWithRetry(0); }),
            "ReadRegisterWithRetry need at least one retryCount");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { record.WriteRegisterWithRetry(-2, image, 1, 0, false); }),
            "WriteRegisterWithRetry need at least one retryCount");
  // The argument errors pass out of the retrying write; negative counts are large ones.
  EXPECT_EQ(ZqErrorText<std::range_error>([&] { record.WriteRegisterWithRetry(3, image, -1, 0, false); }),
            "PerformRegisterOperation() invalid numBytes");
  // Two bytes from address 63 would end at 65, one past the image.
  EXPECT_EQ(ZqErrorText<std::range_error>([&] { record.WriteRegisterWithRetry(3, image, 2, 63, false); }),
            "PerformRegisterOperation() register range outside the register image");
  EXPECT_THROW(record.WriteRegisterWithRetry(3, nullptr, 1, 0, false), std::invalid_argument);
  EXPECT_EQ(record.NextIdentifier(), ZqArrayFlashPacket::Identifier(record.HostOctet(), 0));
}

// The sizes come from the description alone and no exchange is needed. The payload of a hashed
// block is the block size less the 4 checksum bytes.
TEST(ZqNetMicrophoneArrayGen2Protocol, KeepsTheGeometryOfTheStatusReply) {
  ZqNetArrayGen2Record record(Gen2Array());
  EXPECT_EQ(record.ArrayAddress(), "10.0.0.201");
  EXPECT_EQ(record.BlockSize(), 64);
  EXPECT_EQ(record.HashedPayloadSize(), 60);
  EXPECT_EQ(record.BlocksPerSector(), 4);
  EXPECT_EQ(record.SectorCount(), 8);
  EXPECT_EQ(record.CreateDataBlockForFlashWritingOperations(true)->Size(), 60u);
  EXPECT_EQ(zqtest::ByteVectorOf(record.CreateDataBlockForFlashWritingOperations(false)), std::vector<uint8_t>(64, 0));
}

// Makes three register exchanges and then three flash exchanges on one record. The table further
// down lists the requests in this order, so the calls and the table have to change together.
TEST(ZqNetMicrophoneArrayGen2Protocol, ReadsAndWritesRegistersAndFlashOfTheSimulatedArray) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 array(network, Gen2Array());
    array.Start();
    const std::vector<uint8_t> registers = PatternBytes(kBlockSize, 11);
    array.SetRegisters(registers);
    ZqNetArrayGen2Record record(Gen2Array());
    EXPECT_EQ(record.HostOctet(), 1);

    // A register read delivers the whole image of 64 bytes; its request has 0 as both address and
    // count.
    EXPECT_EQ(zqtest::ByteVectorOf(record.ReadRegisterWithRetry(1)), registers);
    // The zeroed image of one block with the register's byte at its address.
    std::vector<uint8_t> image(kBlockSize, 0);
    image[40] = 0x5C;
    // Address and count choose what is written. The zeros in the rest of the image do not reach
    // the array: its other 63 registers keep their values.
    record.WriteRegisterWithRetry(1, image.data(), 1, 40, false);
    std::vector<uint8_t> expected = registers;
    expected[40] = 0x5C;
    EXPECT_EQ(array.Registers(), expected);
    EXPECT_EQ(image, expected);  // the caller's image is now the array's
    // The last byte of the image can be written.
    std::vector<uint8_t> tail(kBlockSize, 0);
    tail[62] = 1;
    tail[63] = 2;
    // Address 62 with count 2 ends at 64, the largest range allowed. The call is the single
    // exchange, so success shows as a result code.
    EXPECT_EQ(record.PerformRegisterOperation(tail.data(), 2, 2, 62, false), Packet::kDone);
    EXPECT_EQ(array.Registers()[63], 2);

    // Flash blocks, requests "ZQLf" to the array's own address.
    const std::vector<uint8_t> content = PatternBytes(60, 3);
    record.WriteFlashWithRetry(1, 3, 2, BlockOf(content), true);
    EXPECT_EQ(zqtest::ByteVectorOf(record.ReadFlashWithRetry(1, 3, 2, true)), content);
    // The erase takes no block number, and its request is expected to carry block 0.
    record.EraseFlashWithRetry(1, 3);
    EXPECT_EQ(array.Block(3, 2), std::vector<uint8_t>(64, 0xFF));

    const auto requests = array.Requests();
    // The loop below indexes the table with the position of the request, so the two must have the
    // same length.
    ASSERT_EQ(requests.size(), 6u);
    struct Expected {
      // access is 1 for register requests and 0 for flash requests. The operation codes are
      // shared, so operation 2 is a register write or a flash write depending on this field.
      int access, operation, byteAddr, numBytes, sector, block;
    };
    const Expected table[] = {
        {1, 1, 0, 0, 0, 0}, {1, 2, 40, 1, 0, 0}, {1, 2, 62, 2, 0, 0},
        {0, 2, 0, 0, 3, 2}, {0, 1, 0, 0, 3, 2},  {0, 88, 0, 0, 3, 0},
    };
    for (size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& request = requests[i];
      EXPECT_EQ(std::string(request.begin(), request.begin() + 4), "ZQLf");
      // One request counter for both exchanges.
      EXPECT_EQ(Field(request, 6), ZqArrayFlashPacket::Identifier(1, static_cast<uint8_t>(i)));
      EXPECT_EQ(Field(request, 18), table[i].access);
      EXPECT_EQ(Field(request, 22), table[i].operation);
      EXPECT_EQ(Field(request, 24), table[i].sector);
      EXPECT_EQ(Field(request, 26), table[i].block);
      EXPECT_EQ(Field(request, 28), table[i].byteAddr);
      EXPECT_EQ(Field(request, 30), table[i].numBytes);
    }
    EXPECT_EQ(requests[0][32], 0);
    // The byte was at index 40 of the image but is sent at the start of the payload: the record
    // packs the chosen range to the front, and the address travels in its own field. The other 63
    // payload bytes are zero.
    EXPECT_EQ(requests[1][32], 0x5C);
    EXPECT_EQ(std::vector<uint8_t>(requests[1].begin() + 33, requests[1].end()), std::vector<uint8_t>(63, 0));
    // Likewise the bytes from 62 and 63 of the image arrive as the first two of the payload.
    EXPECT_EQ(requests[2][32], 1);
    EXPECT_EQ(requests[2][33], 2);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Each case sets one fault, makes one call and states the outcome: the exception text, the number
// of requests and a line in the log. Most use registers; a few repeat the check for flash, which
// goes through the same record.
TEST(ZqNetMicrophoneArrayGen2Protocol, RetriesFailedAttemptsAndRaisesTheLastFailure) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    // The second address is the source of the busy replies that another array sends in some of the
    // cases.
    ZqSimulatedNetArrayGen2 array(network, Gen2Array(), "10.0.0.202");
    array.Start();
    array.SetRegisters(PatternBytes(kBlockSize, 1));
    struct Case {
      const char* name;
      std::function<void(Faults&)> fault;
      std::function<void(ZqNetArrayGen2Record&)> call;
      const char* thrown;  // the exception's text; empty: done
      size_t requests;     // attempts the array saw
      const char* logged;  // a line the failure logs, or empty
    };
    auto read = [](int retries) { return [=](ZqNetArrayGen2Record& r) { r.ReadRegisterWithRetry(retries); }; };
    // The image lives inside the returned lambda, so each run starts with fresh 0x33 bytes even
    // though a successful write replaces them with the array's reply.
    auto write = [](int retries, int numBytes, int byteAddr, bool readReset) {
      return [=](ZqNetArrayGen2Record& r) {
        std::vector<uint8_t> image(kBlockSize, 0x33);
        r.WriteRegisterWithRetry(retries, image.data(), numBytes, byteAddr, readReset);
      };
    };
    auto readFlash = [](int retries) {
      return [=](ZqNetArrayGen2Record& r) { r.ReadFlashWithRetry(retries, 1, 1, false); };
    };
    // With enough attempts left a fault costs one more request: one dropped reply and two attempts
    // give two requests. When the faults last as long as the attempts, the last failure is thrown,
    // as with five dropped replies and five attempts. Replies with a foreign name, identifier or
    // sender are passed over without using up an attempt, so those cases succeed with a single
    // request.
    const Case cases[] = {
        {"dropped reply", [](Faults& f) { f.dropReplies = 1; }, read(2), "", 2, ""},
        // Two blanks: the class name, one blank and the description " read registers".
        {"silent array", [](Faults& f) { f.dropReplies = 5; }, read(5), "ZqArrayFlashTimeoutException  read registers",
         5, ""},
        {"busy", [](Faults& f) { f.busyReplies = 1; }, write(2, 1, 4, false), "", 2, "ReadRegisters() Flash is busy"},
        {"always busy", [](Faults& f) { f.busyReplies = 3; }, write(3, 2, 4, false),
         "ZqArrayFlashUnknownError  write registers, numBytes: 2, byteAddr: 4", 3, "ReadRegisters() Flash is busy"},
        {"31 bytes", [](Faults& f) { f.tinyReplies = 1; }, read(1), "ZqArrayFlashUnknownError  read registers", 1,
         "PerformRegisterOperation() \tExpected 96 bytes, got 31 bytes."},
        {"long reply", [](Faults& f) { f.longReplies = 1; }, read(2), "", 2,
         "PerformRegisterOperation() Malformed array status packet: Packet size does not match"},
        {"other operation", [](Faults& f) { f.otherOperationReplies = 1; }, read(2), "", 2,
         "does not answer operation 1"},
        {"other name first", [](Faults& f) { f.wrongNameReplies = 1; }, read(1), "", 1, ""},
        {"other identifier first", [](Faults& f) { f.wrongIdentifierReplies = 1; }, read(1), "", 1, ""},
        // The busy reply from the other array is not taken for this one's.
        {"busy reply from another array first", [](Faults& f) { f.wrongSenderBusyFirst = 1; }, read(1), "", 1, ""},
        {"flash: busy reply from another array first", [](Faults& f) { f.wrongSenderBusyFirst = 1; }, readFlash(1), "",
         1, ""},
        {"echo differs",
         [](Faults& f) {
           // Both permitted attempts get a spoilt echo, so the call ends in an exception. Offset 1
           // spoils the second of the three bytes written, which lies inside the range that is
           // compared.
           f.spoiltEchoReplies = 2;
           f.spoiltEchoOffset = 1;
         },
         write(2, 3, 8, false), "ZqArrayFlashUnknownError  write registers, numBytes: 3, byteAddr: 8", 2,
         "The returned data does not match the data sent. byteaddr 8, numBytes = 3"},
        {"echo differs, read-reset",
         [](Faults& f) {
           // The same spoilt echo is accepted at once when the write is marked read-reset, since
           // such registers need not read back what was written. One attempt is therefore enough.
           f.spoiltEchoReplies = 1;
           f.spoiltEchoOffset = 1;
         },
         write(1, 3, 8, true), "", 1, ""},
        {"silent array, read-reset write", [](Faults& f) { f.dropReplies = 1; }, write(1, 1, 0, true),
         "ZqArrayFlashTimeoutException  write registers, numBytes: 1, byteAddr: 0, read-reset", 1, ""},
        {"flash: dropped reply", [](Faults& f) { f.dropReplies = 1; }, readFlash(2), "", 2,
         "PerformFlashOperation timed out"},
    };
    // The callable makes new records from the same description, so no case depends on the counter
    // another one left behind.
    ZqRunArrayFaultCases<Faults>(
        cases, array, [] { return ZqNetArrayGen2Record(Gen2Array()); }, [&] { return array.Requests().size(); });

    // The exception kinds.
    ZqNetArrayGen2Record record(Gen2Array());
    Faults faults;
    faults.dropReplies = 1;
    array.SetFaults(faults);
    EXPECT_THROW(record.ReadRegisterWithRetry(1), ZqArrayFlashTimeoutException);
    // Starting again from default faults keeps the dropped reply of the previous check out of this
    // one.
    faults = Faults();
    faults.busyReplies = 2;
    array.SetFaults(faults);
    std::vector<uint8_t> image(kBlockSize, 0);
    // Two busy replies meet two attempts, so the write runs out of attempts. Being busy has no
    // exception type of its own here and is thrown as the unknown error.
    EXPECT_THROW(record.WriteRegisterWithRetry(2, image.data(), 1, 0, false), ZqArrayFlashUnknownError);
    faults = Faults();
    faults.wrongChecksumReads = 1;
    array.SetFaults(faults);
    array.SetBlock(0, 0, std::vector<uint8_t>(kBlockSize, 0));  // zeros: a wrong checksum
    EXPECT_THROW(record.ReadFlashWithRetry(4, 0, 0, true), ZqArrayFlashNoValidDataException);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Looks at what a single register exchange does to the caller's image for each result. The
// retrying operations build on this: a failed attempt must leave the image intact so that the next
// one can send the same values.
TEST(ZqNetMicrophoneArrayGen2Protocol, ReturnsResultCodesOfSingleRegisterExchanges) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 array(network, Gen2Array(), "10.0.0.202");
    array.Start();
    const std::vector<uint8_t> registers = PatternBytes(kBlockSize, 4);
    array.SetRegisters(registers);
    ZqNetArrayGen2Record record(Gen2Array());
    std::vector<uint8_t> image(kBlockSize, 0);
    EXPECT_EQ(record.PerformRegisterOperation(image.data(), 1, 0, 0, false), Packet::kDone);
    EXPECT_EQ(image, registers);

    // A write whose echo differs in its second of three bytes leaves the caller's image alone.
    std::vector<uint8_t> mine(kBlockSize, 0);
    mine[20] = 1;
    mine[21] = 2;
    mine[22] = 3;
    Faults faults;
    faults.spoiltEchoReplies = 1;
    // Counted from the start of the bytes written, so with address 20 the spoilt register is 21.
    faults.spoiltEchoOffset = 1;
    array.SetFaults(faults);
    {
      ZqLogCapture log;
      EXPECT_EQ(record.PerformRegisterOperation(mine.data(), 2, 3, 20, false), Packet::kFailed);
      // The sent value 2 is answered as 3, because the lowest bit is flipped. After a mismatch the
      // log lists each of the three values with its counterpart, including the two that agree.
      EXPECT_EQ(log.Count("value0shouldBe = 1, value0is 1"), 1u);
      EXPECT_EQ(log.Count("value 1 should be: 2, is 3"), 1u);
      EXPECT_EQ(log.Count("value 2 should be: 3, is 3"), 1u);
    }
    std::vector<uint8_t> unchanged(kBlockSize, 0);
    unchanged[20] = 1;
    unchanged[21] = 2;
    unchanged[22] = 3;
    // Had the reply been copied despite the mismatch, index 21 would hold 3 and the other
    // registers would no longer be zero.
    EXPECT_EQ(mine, unchanged);

    // Marked read-reset, the same write is done and the image is the array's.
    array.SetFaults(faults);
    EXPECT_EQ(record.PerformRegisterOperation(mine.data(), 2, 3, 20, true), Packet::kDone);
    // The array itself stored the 2 that was sent; only its answer was spoilt. The caller's image
    // holds the answer, so the flipped bit is applied to the copy before comparing.
    std::vector<uint8_t> arrays = array.Registers();
    arrays[21] ^= 0x01;  // as it answered
    EXPECT_EQ(mine, arrays);

    // Only the reply from another array comes: it is not ours, the exchange times out.
    faults = Faults();
    // The foreign reply says busy. If the record took it for its own, the result would not be a
    // timeout, so the result code shows whether the sender was checked.
    faults.wrongSenderBusyFirst = 1;
    faults.dropReplies = 1;
    array.SetFaults(faults);
    EXPECT_EQ(record.PerformRegisterOperation(image.data(), 1, 0, 0, false), Packet::kTimedOut);

    // The counter wraps: the 257th identifier carries the first one's counter.
    const size_t before = array.Requests().size();
    // A new record begins at counter 0 whatever the first one has used. The array's list still
    // contains the earlier requests, so the new ones are found from position before onwards.
    ZqNetArrayGen2Record fresh(Gen2Array());
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(fresh.PerformRegisterOperation(image.data(), 1, 0, 0, false), Packet::kDone);
    const auto requests = array.Requests();
    // Guards the access to the entry at before, which would be past the end if no request had been
    // added.
    ASSERT_EQ(requests.size() - before, 256u);
    EXPECT_EQ(Field(requests[before], 6), ZqArrayFlashPacket::Identifier(1, 0));
    EXPECT_EQ(Field(requests.back(), 6), ZqArrayFlashPacket::Identifier(1, 255));
    // 256 requests use the counters 0 to 255, so the next identifier equals that of the first
    // request.
    EXPECT_EQ(fresh.NextIdentifier(), ZqArrayFlashPacket::Identifier(1, 0));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The block is fetched at the first call and kept by the record. The count of requests shows when
// the array was really asked.
TEST(ZqNetMicrophoneArrayGen2Protocol, ReadsTheFlashFieldBlockOnce) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 array(network, Gen2Array());
    array.Start();
    const std::vector<uint8_t> fields = PatternBytes(kBlockSize, 8);
    // The block is sector 2, block 0. The pattern carries no checksum of its own and comes back
    // with all 64 bytes, so the block is read without hashing.
    array.SetBlock(2, 0, fields);
    ZqNetArrayGen2Record record(Gen2Array());

    // A failed read keeps nothing: five silent attempts, then the next call reads again.
    Faults faults;
    faults.dropReplies = 5;
    array.SetFaults(faults);
    EXPECT_THROW(record.GetFlashFieldBlock(), ZqArrayFlashTimeoutException);
    EXPECT_EQ(array.Requests().size(), 5u);

    const auto first = record.GetFlashFieldBlock();
    const auto second = record.GetFlashFieldBlock();
    EXPECT_EQ(first, second);
    EXPECT_EQ(zqtest::ByteVectorOf(first), fields);
    const auto requests = array.Requests();
    // Five failed attempts and one successful read make six. A seventh would mean that the second
    // call had asked the array again instead of using the kept block.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(Field(requests.back(), 22), 1);
    EXPECT_EQ(Field(requests.back(), 24), 2);
    EXPECT_EQ(Field(requests.back(), 26), 0);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// One record is used by a register thread and a flash thread at once. Exchanges that overlapped
// could give two requests the same identifier or take each other's replies, and either would show
// in the checks on the requests.
TEST(ZqNetMicrophoneArrayGen2Protocol, SerialisesExchangesOfTwoThreads) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 array(network, Gen2Array());
    array.Start();
    ZqNetArrayGen2Record record(Gen2Array());
    // The identifiers are expected to be distinct, which holds up to 256 requests. 2 * 40 + 1 = 81
    // stays below that; from 128 rounds on the counter would wrap and identifiers would repeat.
    constexpr int kRounds = 40;
    std::thread registers([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::vector<uint8_t> image(kBlockSize, 0);
        image[5] = static_cast<uint8_t>(i);
        record.WriteRegisterWithRetry(3, image.data(), 1, 5, false);
      }
    });
    std::thread flash([&] {
      // These 40 calls add a single request, as the block is kept after the first. They run beside
      // the register writes, so the keeping of the block is tried under the same contention.
      for (int i = 0; i < kRounds; ++i) record.GetFlashFieldBlock();
      for (int i = 0; i < kRounds; ++i) record.ReadFlashWithRetry(3, 1, 0, false);
    });
    // Both threads use the record and locals by reference, so they must have ended before the
    // results are read and before the lambda returns.
    registers.join();
    flash.join();
    const auto requests = array.Requests();
    // 40 register writes, 40 flash reads and one read of the kept block. A retry would raise the
    // number, so equality also means that each exchange succeeded at its first attempt.
    EXPECT_EQ(requests.size(), 2u * kRounds + 1);
    std::set<uint16_t> identifiers;
    for (const auto& request : requests) identifiers.insert(Field(request, 6));
    EXPECT_EQ(identifiers.size(), requests.size());
    // One thread does the register writes in rising order, so the value of the last round, 39,
    // must remain.
    EXPECT_EQ(array.Registers()[5], kRounds - 1);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Runs the same deadline check for both kinds of exchange, because each waits for its replies with
// a time limit of its own.
TEST(ZqNetMicrophoneArrayGen2Protocol, ExchangesEndAtTheirDeadlineWhileOtherDatagramsKeepArriving) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 array(network, Gen2Array());
    array.Start();
    // Each datagram would be taken for the reply but for its sender or its identifier.
    struct Case {
      const char* name;
      bool registers;
      const char* sender;
      // With 0 the datagram has the right identifier and the wrong sender; with 1 it has the right
      // sender and the identifier of a request not yet made.
      uint16_t identifierOffset;
    };
    const Case cases[] = {
        {"flash, another host answering in the array's place", false, "10.0.0.202", 0},
        {"flash, the array's replies to other requests", false, "10.0.0.201", 1},
        {"registers, another host answering in the array's place", true, "10.0.0.202", 0},
        {"registers, the array's replies to other requests", true, "10.0.0.201", 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Faults silent;
      // Silences the array for the one exchange below, which leaves the foreign datagrams as the
      // only traffic that could end it early.
      silent.dropReplies = 1;
      array.SetFaults(silent);
      ZqNetArrayGen2Record record(Gen2Array());
      // Each kind of exchange gets a datagram of its own layout, built as a read request of the
      // right length. A datagram of another form might be turned down for that reason and would
      // prove nothing about sender or identifier.
      std::vector<uint8_t> datagram =
          c.registers ? ZqArrayRegisterPacket::BuildRequest(ZqArrayRegisterPacket::kRead, 0, 0, nullptr, kBlockSize)
                      : ZqArrayFlashPacket::BuildRequest("ZQLF", ZqArrayFlashPacket::kRead, 0, 0, kBlockSize);
      // Requests carry the name ZQLf, replies ZQLF. The register builder takes no name, so the
      // first four bytes are overwritten; for the flash datagram this changes nothing.
      std::memcpy(datagram.data(), "ZQLF", 4);
      // Has to come before the exchange, which moves the counter on. With offset 0 the datagram
      // then carries the very identifier the exchange is waiting for.
      ZqArrayFlashPacket::Write16(&datagram[6], static_cast<uint16_t>(record.NextIdentifier() + c.identifierOffset));
      uint8_t data[kBlockSize] = {};
      const ZqChatteredExchange done = ZqExchangeWhileChattering(network, c.sender, datagram, [&] {
        return c.registers ? record.PerformRegisterOperation(data, ZqArrayRegisterPacket::kRead, 0, 0, false)
                           : record.PerformFlashOperation(0, 0, data, 1, false);
      });
      EXPECT_EQ(done.result, Packet::kTimedOut);
      // One arrival is enough here, since the shorter of the two deadlines leaves less time for
      // datagrams to come in.
      EXPECT_GE(done.datagramsDuring, 1u);
      // The exchange's own 500 ms or 200 ms, not the 10 s until the other host falls silent.
      EXPECT_LT(done.elapsed, std::chrono::seconds(3));
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zq_net_microphone_array_gen2_protocol_test
