/*
 * Exercises the flash exchanges of a first kind of network array: reads, writes and erases in
 * blocks of 64 bytes, each a request datagram answered by a reply that must match in name, sender
 * and identifier. Most tests start a simulated array inside a private network, build a record from
 * the same description, call the record and then compare its results with the array's flash and
 * its list of requests. Faults are set on the simulated array before the call they are meant for.
 * A new record counts its requests from 0, so the number and order of calls in a test decide which
 * identifiers it expects.
 */
#include <zqf/array/net/protocol/ZqArrayFlashException.h>
#include <zqf/array/net/protocol/ZqArrayFlashIOStream.h>
#include <zqf/array/net/protocol/ZqNetArrayGen1Record.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>

#include "array/net/protocol/ZqArrayFaultCases.h"
#include "array/net/protocol/ZqNetDatagramChatter.h"
#include "array/net/protocol/ZqSimulatedNetArray.h"

#include "array/net/protocol/ZqArrayFaultCases.h"
#include "array/net/protocol/ZqSimulatedNetArray.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace zq_net_microphone_array_gen1_flash_test {

namespace {

using Packet = ZqArrayFlashPacket::Result;
using zqtest::BlockOf;
using zqtest::PatternBytes;

// Serves as the flash page length and as the size of raw buffers. A hashed block splits it into 60
// bytes of payload and 4 of checksum, which is why both 60 and 64 appear as block sizes below.
constexpr int kBlockSize = 64;

// Describes the array for both sides, the simulated one and the record, so the limits the record
// checks are those of its partner. Sectors run from 0 to 7 and blocks from 0 to 3. A sector holds
// 4 * 64 = 256 raw bytes, or 4 * 60 = 240 bytes of hashed payload.
ZqNetworkArrayInformation Gen1Array() {
  ZqNetworkArrayInformation information;
  information.address = "10.0.0.201";
  information.arrayType = "C2";
  information.firmwareMajor = 8;
  information.firmwareMinor = 3;
  information.flashPageLength = kBlockSize;
  information.flashPagesPerSector = 4;
  information.flashSectorCount = 8;
  return information;
}

// Runs without a private network, since each call has to fail on its arguments. A call that got as
// far as numbering a request would move the counter and break the closing check for identifier 0.
TEST(ZqNetMicrophoneArrayGen1Flash, RefusesBadArgumentsBeforeAnyTraffic) {
  ZqNetArrayGen1Record record(Gen1Array());
  uint8_t data[kBlockSize] = {};
  // The operation codes are 1 for read, 2 for write and 88 for erase; 3 is used as a code the
  // record does not know.
  struct Case {
    int sector, block, operation;
    uint8_t* data;
    const char* expected;
  };
  // The rows also pin the order of the checks. In the last one sector 8, block 9, operation 3 and
  // the null pointer are all wrong, and the sector is what gets reported. Block 1 would be in
  // range for a read, but an erase covers a whole sector and so takes block 0 alone; its null data
  // pointer is no error.
  const Case ranges[] = {
      {8, 0, 1, data, "PerformFlashOperation() invalid sector address"},
      {-1, 0, 1, data, "PerformFlashOperation() invalid sector address"},
      {0, 4, 1, data, "PerformFlashOperation() invalid block address"},
      {0, -1, 2, data, "PerformFlashOperation() invalid block address"},
      {2, 1, 88, nullptr, "PerformFlashOperation() invalid block address: should be 0 for sector erase operations."},
      {8, 9, 3, nullptr, "PerformFlashOperation() invalid sector address"},
  };
  for (const Case& c : ranges) {
    EXPECT_EQ(ZqErrorText<std::range_error>(
                  [&] { record.PerformFlashOperation(c.sector, c.block, c.data, c.operation, false); }),
              c.expected)
        << c.sector << "/" << c.block << "/" << c.operation;
  }
  // Sector and block are valid here, so the later checks are reached. Reads and writes both need a
  // buffer, the one to fill it and the other to send it.
  const Case arguments[] = {
      {0, 0, 3, data, "PerformFlashOperation() unknown command"},
      {0, 0, 1, nullptr, "PerformFlashOperation() data pointer is NULL"},
      {0, 0, 2, nullptr, "PerformFlashOperation() data pointer is NULL"},
  };
  for (const Case& c : arguments) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                  [&] { record.PerformFlashOperation(c.sector, c.block, c.data, c.operation, false); }),
              c.expected);
  }
  // A retry count of 0 or below is an error. Without this check such a call would make no attempt
  // and still have to return something.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { record.ReadFlashWithRetry(0, 0, 0, true); }),
            "ReadFlashWithRetry need at least one retryCount");
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { record.WriteFlashWithRetry(0, 0, 0, BlockOf(PatternBytes(60, 1)), true); }),
      "WriteFlashWithRetry need at least one retryCount");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { record.EraseFlashWithRetry(-1, 0); }),
            "EraseFlashWithRetry need at least one retryCount");
  // A block too short for the write would be read past its end.
  EXPECT_THROW(record.WriteFlashWithRetry(1, 0, 0, BlockOf(PatternBytes(59, 1)), true), std::invalid_argument);
  // The range errors pass out of the retrying operations on the first attempt.
  EXPECT_THROW(record.ReadFlashWithRetry(3, 8, 0, false), std::range_error);
  // Nothing was stamped.
  EXPECT_EQ(record.NextIdentifier(), ZqArrayFlashPacket::Identifier(record.HostOctet(), 0));
}

// The size of a write block depends on the hashing: 64 - 4 = 60 bytes when the record appends the
// checksum itself, the full 64 when the caller supplies everything. The raw block starts zeroed.
TEST(ZqNetMicrophoneArrayGen1Flash, MakesWriteBlocksOfThePayloadSize) {
  ZqNetArrayGen1Record record(Gen1Array());
  EXPECT_EQ(record.CreateDataBlockForFlashWritingOperations(true)->Size(), 60u);
  EXPECT_EQ(zqtest::ByteVectorOf(record.CreateDataBlockForFlashWritingOperations(false)), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(record.BlockSize(), 64);
  EXPECT_EQ(record.HashedPayloadSize(), 60);
  EXPECT_EQ(record.BlocksPerSector(), 4);
  EXPECT_EQ(record.SectorCount(), 8);
}

// Goes through hashed write, hashed read, raw read, raw write and erase in that order. The list of
// requests checked afterwards depends on this order, so a call added in between shifts the
// expected operations and identifiers.
TEST(ZqNetMicrophoneArrayGen1Flash, ReadsWritesAndErasesBlocksOfTheSimulatedArray) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    ZqSimulatedNetArray array(network, Gen1Array());
    array.Start();
    ZqNetArrayGen1Record record(Gen1Array());
    EXPECT_EQ(record.HostOctet(), 1);

    // A hashed write sends the checksum in the last four bytes and leaves the caller's block alone.
    const std::vector<uint8_t> content = PatternBytes(60, 3);
    auto block = BlockOf(content);
    record.WriteFlashWithRetry(1, 3, 2, block, true);
    EXPECT_EQ(zqtest::ByteVectorOf(block), content);
    EXPECT_EQ(array.Block(3, 2), array.HashedBlock(content));
    EXPECT_EQ(zqtest::ByteVectorOf(record.ReadFlashWithRetry(1, 3, 2, true)), content);
    // The raw read of the same block returns all 64 bytes, the checksum included, where the hashed
    // read before it checked and removed the last four.
    EXPECT_EQ(zqtest::ByteVectorOf(record.ReadFlashWithRetry(1, 3, 2, false)), array.HashedBlock(content));

    const std::vector<uint8_t> raw = PatternBytes(64, 9);
    record.WriteFlashWithRetry(1, 3, 3, BlockOf(raw), false);
    EXPECT_EQ(array.Block(3, 3), raw);
    // Both blocks written above lie in sector 3, so finding each of them filled with 0xFF shows
    // that one erase clears the sector and not just its first block.
    record.EraseFlashWithRetry(1, 3);
    EXPECT_EQ(array.Block(3, 2), std::vector<uint8_t>(64, 0xFF));
    EXPECT_EQ(array.Block(3, 3), std::vector<uint8_t>(64, 0xFF));

    // Taken before the stream part, whose exchanges would otherwise be counted too.
    const auto requests = array.FlashRequests();
    // The indexing below needs five entries. ASSERT_EQ leaves the lambda on failure, not the test
    // function around it.
    ASSERT_EQ(requests.size(), 5u);
    const int operations[] = {2, 1, 1, 2, 88};
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(requests[i].operation, operations[i]) << i;
      EXPECT_EQ(requests[i].identifier, ZqArrayFlashPacket::Identifier(1, static_cast<uint8_t>(i))) << i;
    }
    EXPECT_EQ(requests[0].sector, 3);
    EXPECT_EQ(requests[0].block, 2);
    // Requests have the same length whatever the operation: a read and an erase carry 64 zero
    // bytes where a write carries its data.
    EXPECT_EQ(requests[1].payload, std::vector<uint8_t>(64, 0));
    EXPECT_EQ(requests[4].block, 0);
    EXPECT_EQ(requests[4].payload, std::vector<uint8_t>(64, 0));

    // A flash stream over sector 4 through the record's exchanges.
    auto shared = std::make_shared<ZqNetArrayGen1Record>(Gen1Array());
    // 150 bytes need at least three blocks at 60 payload bytes each, so the stream has to cross
    // block borders, yet they stay below the 240 bytes a sector can hold.
    const std::string text(150, 'k');
    {
      // The writing stream is closed and gone before the sector is opened again for reading, so
      // the length and text read back come from the array's flash.
      auto stream = shared->OpenSectorStream(4, ZqStream::Mode::ReadWriteTruncate);
      stream->Write(text.data(), static_cast<int64_t>(text.size()));
      stream->Close();
    }
    auto stream = shared->OpenSectorStream(4, ZqStream::Mode::Read);
    ASSERT_EQ(stream->Length(), static_cast<int64_t>(text.size()));
    std::string back(text.size(), '\0');
    stream->Read(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, text);
    // Every block of the stream is hashed.
    const auto first = array.Block(4, 0);
    EXPECT_EQ(ZqArrayFlashPacket::Read32(&first[60]), ZqArrayFlashPacket::Checksum(first.data(), 60));
  });
  // A value here is the reason for skipping. GTEST_SKIP returns from the function it stands in, so
  // it has to be in the test body and not in the lambda.
  if (skipped) GTEST_SKIP() << *skipped;
}

// Compares, for each fault, the text of the exception, the number of requests that reached the
// array and a logged line. The number of requests tells a retry from a success at the first
// attempt.
TEST(ZqNetMicrophoneArrayGen1Flash, RetriesFailedAttemptsAndRaisesTheLastFailure) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    // The second address is given because one of the faults below makes a reply come from another
    // host.
    ZqSimulatedNetArray array(network, Gen1Array(), "10.0.0.202");
    array.Start();
    // The hashed reads of block 0 need a valid checksum, or they would fail even after the fault
    // has been used up.
    array.SetBlock(0, 0, array.HashedBlock(PatternBytes(60, 5)));
    using Faults = ZqSimulatedNetArray::Faults;
    struct Case {
      const char* name;
      std::function<void(Faults&)> fault;
      std::function<void(ZqNetArrayGen1Record&)> call;
      const char* thrown;  // the exception's text; empty: done
      size_t requests;     // attempts the array saw
      const char* logged;  // a line the failure logs, or empty
    };
    // The returned lambda copies the arguments. It runs after this one has returned, when
    // references to them would dangle.
    auto read = [](int retries, int sector, int block, bool hashed) {
      return [=](ZqNetArrayGen1Record& r) { r.ReadFlashWithRetry(retries, sector, block, hashed); };
    };
    auto write = [](int retries) {
      return
          [=](ZqNetArrayGen1Record& r) { r.WriteFlashWithRetry(retries, 1, 1, BlockOf(PatternBytes(64, 2)), false); };
    };
    auto erase = [](int retries) { return [=](ZqNetArrayGen1Record& r) { r.EraseFlashWithRetry(retries, 1); }; };
    // A fault count below the number of attempts lets the call recover: one busy reply with two
    // attempts gives two requests and no exception. Three busy replies with three attempts use up
    // every attempt, and the last failure is thrown. A wrong checksum is not retried, so four
    // permitted attempts give a single request. A reply with a foreign name or identifier is
    // skipped within the same attempt, which is why one request is enough there.
    const Case cases[] = {
        {"dropped reply", [](Faults& f) { f.dropFlashReplies = 1; }, read(2, 0, 0, true), "", 2,
         "PerformFlashOperation timed out"},
        {"silent array", [](Faults& f) { f.dropFlashReplies = 2; }, read(2, 2, 1, false),
         "ZqArrayFlashTimeoutException read sector: 2, block: 1", 2, "PerformFlashOperation timed out"},
        {"busy flash", [](Faults& f) { f.busyReplies = 1; }, write(2), "", 2, "PerformFlashOperation() Flash is busy"},
        {"always busy", [](Faults& f) { f.busyReplies = 3; }, write(3),
         "ZqArrayFlashUnknownError write sector: 1, block: 1", 3, "PerformFlashOperation() Flash is busy"},
        {"short reply", [](Faults& f) { f.shortReplies = 1; }, read(2, 0, 0, true), "", 2,
         "PerformFlashOperation() \tExpected 96 bytes, got 95 bytes."},
        // A longer datagram is not cut down to a reply that looks whole.
        {"long reply", [](Faults& f) { f.longReplies = 1; }, read(1, 0, 0, true),
         "ZqArrayFlashUnknownError read sector: 0, block: 0, hashed", 1,
         "PerformFlashOperation() \tExpected 96 bytes, got 97 bytes."},
        {"wrong checksum", [](Faults& f) { f.wrongChecksumReads = 1; }, read(4, 0, 0, true),
         "ZqArrayFlashNoValidDataException read sector: 0, block: 0, hashed", 1, ""},
        {"erase not blank", [](Faults& f) { f.spoiltEchoReplies = 2; }, erase(2),
         "ZqArrayFlashUnknownError erase sector: 1", 2,
         "Erase returned content without all ones, indicating that the erase failed."},
        {"write echo differs", [](Faults& f) { f.spoiltEchoReplies = 1; }, write(2), "", 2,
         "PerformFlashOperation() The returned data does not match the data sent."},
        {"reply for another block", [](Faults& f) { f.otherBlockReplies = 1; }, read(1, 0, 0, false),
         "ZqArrayFlashUnknownError read sector: 0, block: 0", 1, "does not answer operation 1"},
        {"other name first", [](Faults& f) { f.wrongNameReplies = 1; }, read(1, 0, 0, true), "", 1, ""},
        {"other identifier first", [](Faults& f) { f.wrongIdentifierReplies = 1; }, read(1, 0, 0, true), "", 1, ""},
        {"reply from another host", [](Faults& f) { f.wrongSenderReplies = 1; }, read(2, 0, 0, true), "", 2,
         "PerformFlashOperation timed out"},
        // The late reply to the first attempt arrives during the second, whose identifier differs.
        {"late reply",
         [](Faults& f) {
           // 900 ms is past the 500 ms the first attempt waits and before the second would give
           // up, at about 1000 ms.
           f.delayedFlashReplies = 1;
           f.flashDelay = std::chrono::milliseconds(900);
         },
         read(2, 0, 0, true), "", 2, "PerformFlashOperation timed out"},
    };
    // The factory supplies a record whose counter starts at 0, and the last callable reads how
    // many requests the array has seen.
    ZqRunArrayFaultCases<Faults>(
        cases, array, [] { return ZqNetArrayGen1Record(Gen1Array()); }, [&] { return array.FlashRequests().size(); });
    // The exception kinds.
    array.SetFaults([] {
      Faults f;
      f.wrongChecksumReads = 1;
      return f;
    }());
    ZqNetArrayGen1Record record(Gen1Array());
    // The table holds only the exception's text, so the type a caller would catch is checked
    // separately.
    EXPECT_THROW(record.ReadFlashWithRetry(1, 0, 0, true), ZqArrayFlashNoValidDataException);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Calls the single exchange directly, where failures of the reply come back as result codes; the
// retrying operations turn them into exceptions.
TEST(ZqNetMicrophoneArrayGen1Flash, ReturnsResultCodesOfSingleExchanges) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    ZqSimulatedNetArray array(network, Gen1Array());
    array.Start();
    ZqNetArrayGen1Record record(Gen1Array());
    uint8_t data[kBlockSize] = {};
    EXPECT_EQ(record.PerformFlashOperation(0, 0, data, 1, true), Packet::kNoValidData);  // erased flash: no checksum
    EXPECT_EQ(record.PerformFlashOperation(0, 0, data, 1, false), Packet::kDone);
    // An erase has no data to deliver, so it is done with a null pointer.
    EXPECT_EQ(record.PerformFlashOperation(0, 0, nullptr, 88, false), Packet::kDone);
    ZqSimulatedNetArray::Faults faults;
    faults.wrongNameReplies = 1;
    faults.dropFlashReplies = 1;
    array.SetFaults(faults);
    // Only the reply named "ZQLf" comes: ignored, the exchange times out.
    EXPECT_EQ(record.PerformFlashOperation(0, 0, data, 1, false), Packet::kTimedOut);

    // The request counter wraps: the 256th request carries 255, the next 0 again.
    const size_t before = array.FlashRequests().size();
    // The four exchanges above used the counters 0 to 3, the one that timed out included. 252 more
    // take 4 to 255, and the next identifier starts again at 0.
    for (int i = 0; i < 252; ++i) ASSERT_EQ(record.PerformFlashOperation(1, 0, data, 1, false), Packet::kDone);
    const auto requests = array.FlashRequests();
    EXPECT_EQ(requests.back().identifier, ZqArrayFlashPacket::Identifier(1, 255));
    EXPECT_EQ(requests.size() - before, 252u);
    EXPECT_EQ(record.NextIdentifier(), ZqArrayFlashPacket::Identifier(1, 0));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Guards the time limit of an exchange. A wait that started afresh with each datagram received
// would last as long as unrelated datagrams kept coming.
TEST(ZqNetMicrophoneArrayGen1Flash, ExchangeEndsAtItsDeadlineWhileOtherDatagramsKeepArriving) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    ZqSimulatedNetArray array(network, Gen1Array());
    array.Start();
    // Each datagram would be taken for the reply but for its sender or its identifier.
    struct Case {
      const char* name;
      const char* sender;
      // Added to the identifier of the coming request: 0 leaves the sender as the only difference,
      // 1 gives an identifier that this exchange has not sent.
      uint16_t identifierOffset;
    };
    const Case cases[] = {
        {"another host answering in the array's place", "10.0.0.202", 0},
        {"the array's replies to other requests", "10.0.0.201", 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ZqSimulatedNetArray::Faults silent;
      // One dropped reply covers the one exchange made below, so a result other than a timeout
      // could only come from a foreign datagram.
      silent.dropFlashReplies = 1;
      array.SetFaults(silent);
      ZqNetArrayGen1Record record(Gen1Array());
      std::vector<uint8_t> datagram =
          ZqArrayFlashPacket::BuildRequest("ZQLF", ZqArrayFlashPacket::kRead, 0, 0, kBlockSize);
      // The identifier occupies bytes 6 and 7. NextIdentifier only looks at the counter, so the
      // value read here is the one the exchange will use.
      ZqArrayFlashPacket::Write16(&datagram[6], static_cast<uint16_t>(record.NextIdentifier() + c.identifierOffset));
      uint8_t data[kBlockSize] = {};
      const ZqChatteredExchange done = ZqExchangeWhileChattering(
          network, c.sender, datagram, [&] { return record.PerformFlashOperation(0, 0, data, 1, false); });
      EXPECT_EQ(done.result, Packet::kTimedOut);
      // Two arrivals show that the exchange went on waiting after it had turned down a datagram.
      // Without this check the test could pass with no foreign traffic at all.
      EXPECT_GE(done.datagramsDuring, 2u);
      // The 500 ms of the exchange, not the 10 s until the other host falls silent.
      EXPECT_LT(done.elapsed, std::chrono::seconds(3));
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zq_net_microphone_array_gen1_flash_test
