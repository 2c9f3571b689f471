/*
 * Tests the debug access to the memories of network arrays, both through the views a device hands
 * out and directly through ZqNetArrayDebugMemory on a protocol record. The first tests need no
 * array: they show that refused operations and ranges fail before a request is made. The others
 * start a simulated array in a private network, fill its flash or registers with a pattern, read
 * or write through the code under test, and then compare the bytes and the requests the array saw.
 * Generation 1 can only read flash, while generation 2 reads flash and registers and writes
 * registers.
 */
#include <zqf/array/net/device/ZqNetDebugMicrophoneArrayGen1.h>
#include <zqf/array/net/device/ZqNetDebugMicrophoneArrayGen2.h>

#include "zqf/array/net/device/ZqNetArrayDebugMemory.h"

#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>
#include <zqf/array/net/protocol/ZqNetArrayGen1Record.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Record.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>

#include "array/net/device/ZqNetArrayGen1Resources.h"
#include "array/net/protocol/ZqSimulatedNetArray.h"
#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_net_debug_microphone_array_test {

namespace {

using Memory = ZqDebugMicrophoneArray::Memory;
using Kind = ZqDebugMicrophoneArray::MemoryKind;
using zqtest::BlockOf;
using zqtest::ByteVectorOf;
using zqtest::PatternBytes;

// The simulated flash is small enough to compare as a whole: 256 bytes * 4 blocks * 8 sectors =
// 8192 bytes, or 1024 bytes per sector.
constexpr int kBlockSize = 256;
constexpr int kBlocksPerSector = 4;
constexpr int kSectors = 8;
// The first factor is widened so that the product is computed in 64 bits, the width of the
// addresses and lengths it is compared with.
constexpr uint64_t kFlashBytes = uint64_t{kBlockSize} * kBlocksPerSector * kSectors;
constexpr const char* kOutOfBounds = "Out of bounds, the flash is not large enough";

// A type starting with 'C' gets firmware 8.3 and any other type 11.0. The block size can be
// changed so that a test can describe a flash with tiny blocks.
ZqNetworkArrayInformation ArrayOf(const std::string& type, int blockSize = kBlockSize) {
  ZqNetworkArrayInformation information;
  information.address = "10.0.0.201";
  information.arrayType = type;
  information.firmwareMajor = type[0] == 'C' ? 8 : 11;
  information.firmwareMinor = type[0] == 'C' ? 3 : 0;
  information.sampleRateCode = 3;
  information.flashPageLength = static_cast<uint16_t>(blockSize);
  information.flashPagesPerSector = kBlocksPerSector;
  information.flashSectorCount = kSectors;
  return information;
}

// Sets only the kind and leaves the other members at their defaults, which lets a test show that
// the kind decides and not the name or size.
Memory MemoryOf(Kind kind) {
  Memory memory;
  memory.kind = kind;
  return memory;
}

TEST(ZqNetDebugMicrophoneArray, RefusedOperationsLeaveTheArrayAlone) {
  // The views refuse these before they look at their array.
  ZqNetDebugMicrophoneArrayGen1 gen1(nullptr);
  ZqNetDebugMicrophoneArrayGen2 gen2(nullptr);
  const auto data = BlockOf({1, 2, 3});
  for (Kind kind : {Kind::Flash, Kind::Eeprom, Kind::Registers}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { gen1.WriteMemory(MemoryOf(kind), 0, data); }),
              "No memory with write access");
  }
  EXPECT_EQ(ZqErrorKindOf([&] { gen1.WriteMemory(MemoryOf(Kind::Flash), 0, data); }), ZqErrorKind::Unsupported);
  // Registers are left out of this loop because generation 2 does write them, which would need a
  // real device behind the view.
  for (Kind kind : {Kind::Flash, Kind::Eeprom}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { gen2.WriteMemory(MemoryOf(kind), 0, data); }), "Unsupported");
  }
  // Generation 2 refuses to read this kind, whereas the generation-1 view reads the flash for
  // whatever kind it is given.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { gen2.ReadMemory(MemoryOf(Kind::Eeprom), 0, 4); }), "Unsupported");
  EXPECT_EQ(ZqErrorKindOf([&] { gen2.ReadMemory(MemoryOf(Kind::Eeprom), 0, 4); }), ZqErrorKind::Unsupported);
}

TEST(ZqNetDebugMicrophoneArray, RefusesFlashRangesBeyondTheFlashBeforeAnyTraffic) {
  ZqNetArrayGen1Record record(ArrayOf("C2"));
  // No array is listening in this test. The identifier serves as the witness: finding the same
  // value at the end shows that the refused reads did not use one up for a request.
  const uint16_t before = record.NextIdentifier();
  struct Case {
    uint64_t address, length;
    const char* expected;
  };
  // A start at or beyond 8192 is an invalid sector, even for zero bytes in the second row. A start
  // inside the flash with too long a range is out of bounds: 8182 + 11 = 8193. In the last row 1 +
  // UINT64_MAX wraps to 0, so a check on the plain sum would let it through.
  const Case cases[] = {
      {kFlashBytes, 1, "PerformFlashOperation() invalid sector address"},
      {kFlashBytes + 300, 0, "PerformFlashOperation() invalid sector address"},
      // Not wrapped to 5 in 32 bits.
      {(uint64_t{1} << 32) + 5, 1, "PerformFlashOperation() invalid sector address"},
      {UINT64_MAX, 1, "PerformFlashOperation() invalid sector address"},
      {kFlashBytes - 10, 11, kOutOfBounds},
      {0, kFlashBytes + 1, kOutOfBounds},
      // Refused before a result of that size is made.
      {1, UINT64_MAX, kOutOfBounds},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqNetArrayDebugMemory::ReadFlash(record, c.address, c.length); }),
              c.expected)
        << c.address << "+" << c.length;
  }
  // std::range_error derives from std::runtime_error, so the table above accepts it too; this line
  // pins the exact type for a bad start address.
  EXPECT_THROW(ZqNetArrayDebugMemory::ReadFlash(record, kFlashBytes, 1), std::range_error);
  EXPECT_EQ(record.NextIdentifier(), before);

  ZqNetworkArrayInformation empty = ArrayOf("C2");
  // Zero blocks per sector make a sector of zero bytes, which cannot serve as a divisor for the
  // address. The read is refused as out of bounds, not as an invalid sector.
  empty.flashPagesPerSector = 0;
  ZqNetArrayGen1Record noBlocks(empty);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqNetArrayDebugMemory::ReadFlash(noBlocks, 0, 1); }), kOutOfBounds);
}

TEST(ZqNetDebugMicrophoneArray, RefusesRegisterWritesBeyondTheImageBeforeAnyTraffic) {
  ZqNetArrayGen2Record record(ArrayOf("S1"));
  const uint16_t before = record.NextIdentifier();
  const std::string expected = "Impossible to write that many registers. Maximum is: 256";
  struct Case {
    uint64_t address;
    size_t size;
  };
  // The register image has 256 bytes, so 250 + 10 = 260 is too far. The two huge addresses guard
  // the arithmetic: 1 << 40 becomes 0 if cut to 32 bits, and UINT64_MAX + 2 wraps to 1.
  for (const Case c : {Case{250, 10}, Case{256, 1}, Case{0, 257}, Case{uint64_t{1} << 40, 1}, Case{UINT64_MAX, 2}}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
                ZqNetArrayDebugMemory::WriteRegisters(record, c.address, BlockOf(std::vector<uint8_t>(c.size, 7)));
              }),
              expected)
        << c.address << "+" << c.size;
  }
  EXPECT_THROW(ZqNetArrayDebugMemory::WriteRegisters(record, 0, nullptr), std::invalid_argument);
  EXPECT_EQ(record.NextIdentifier(), before);
}

TEST(ZqNetDebugMicrophoneArray, Gen1ViewReadsTheFlashByteForByteAndWritesNothing) {
  // The result is set when the body could not be run and holds the reason. The skip is issued
  // after the call because GTEST_SKIP returns from the function it stands in, which inside the
  // lambda would leave only the lambda.
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(ZqNetArrayGen1Resources::WriteStore(), ZqNetArrayGen1Resources::kNotWritten);
    ZqSimulatedNetArray array(network, ArrayOf("C2"));
    array.Start();
    array.SetIdentity("QRA00017", "QRA-610-S-ODFAI", "A10-2.3-2.4-0.0");
    ZqNetMicrophoneArrayGen1 device(array.Information());
    const auto view = device.GetDebugMicrophoneArray();

    const std::vector<Memory> memories = view->ListAvailableMemories();
    ASSERT_EQ(memories.size(), 1u);
    // The listed size counts 252 of the 256 bytes in a block: 252 * 4 * 8 = 8064. Reads work on
    // the full blocks, so they reach further than this size.
    EXPECT_EQ(memories[0], (Memory{"On board flash", Kind::Flash, 0, uint64_t{252} * kBlocksPerSector * kSectors}));

    const std::vector<uint8_t> pattern = PatternBytes(static_cast<size_t>(kFlashBytes), 5);
    array.ChangeFlash([&](std::vector<uint8_t>& flash) { flash = pattern; });
    // Requests made up to this point, such as any from setting up the device, are kept out of the
    // counts below.
    const size_t before = array.FlashRequests().size();

    // 100 bytes at the end of sector 0, then 200 of sector 1; read as whole blocks, unhashed.
    const uint64_t start = uint64_t{kBlockSize} * kBlocksPerSector - 100;
    const auto read = view->ReadMemory(memories[0], start, 300);
    EXPECT_EQ(ByteVectorOf(read), std::vector<uint8_t>(pattern.begin() + start, pattern.begin() + start + 300));
    const auto requests = array.FlashRequests();
    // The start is 1024 - 100 = 924, which lies in block 3 of sector 0 (768 to 1023). The other
    // 200 bytes start at 1024, block 0 of sector 1, so two block reads are enough.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].operation, 1);
    EXPECT_EQ(requests[before].sector, 0);
    EXPECT_EQ(requests[before].block, 3);
    EXPECT_EQ(requests[before + 1].sector, 1);
    EXPECT_EQ(requests[before + 1].block, 0);

    // The last bytes of the flash; any memory description reads the flash.
    const auto tail = view->ReadMemory(MemoryOf(Kind::Registers), kFlashBytes - 7, 7);
    // This read starts at 8185, beyond the listed 8064 bytes, so the limit is the full flash size.
    EXPECT_EQ(ByteVectorOf(tail), std::vector<uint8_t>(pattern.end() - 7, pattern.end()));
    const size_t reads = array.FlashRequests().size();
    EXPECT_EQ(view->ReadMemory(memories[0], 1000, 0)->Size(), 0u);
    // A read of zero bytes still costs one request to the array, although its result is empty.
    EXPECT_EQ(array.FlashRequests().size(), reads + 1);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { view->ReadMemory(memories[0], kFlashBytes - 7, 8); }),
              kOutOfBounds);

    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { view->WriteMemory(memories[0], 0, BlockOf({1})); }),
              "No memory with write access");
    // Compares the whole image, so a changed byte at any address would be noticed.
    EXPECT_EQ(array.FlashBytes(0, static_cast<size_t>(kFlashBytes)), pattern);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetDebugMicrophoneArray, Gen1ArrayWithoutHashedPayloadListsNoMemory) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(ZqNetArrayGen1Resources::WriteStore(), ZqNetArrayGen1Resources::kNotWritten);
    // Blocks of 4 bytes leave nothing to list: the listing counts 4 bytes less than the block
    // size, as 256 gives 252 above, and here that is 0.
    ZqSimulatedNetArray array(network, ArrayOf("C2", 4));
    array.Start();
    ZqNetMicrophoneArrayGen1 device(array.Information());
    EXPECT_TRUE(device.GetDebugMicrophoneArray()->ListAvailableMemories().empty());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetDebugMicrophoneArray, Gen2RegistersAndFlashAreReadAndWrittenByteForByte) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 array(network, ArrayOf("S1"));
    array.Start();
    // The record is used without a device, so no descriptions have to be stored for this test. It
    // must describe the same address and flash geometry as the simulated array.
    ZqNetArrayGen2Record record(ArrayOf("S1"));
    const std::vector<uint8_t> registers = PatternBytes(kBlockSize, 11);
    array.SetRegisters(registers);

    const auto last = ZqNetArrayDebugMemory::ReadRegisters(record, 246, 10);
    EXPECT_EQ(ByteVectorOf(last), std::vector<uint8_t>(registers.end() - 10, registers.end()));
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqNetArrayDebugMemory::ReadRegisters(record, 250, 10); }),
              "Impossible to read that many registers. Maximum is: 256");
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqNetArrayDebugMemory::ReadRegisters(record, UINT64_MAX, 2); }),
              "Impossible to read that many registers. Maximum is: 256");
    // Zero bytes at 256 end exactly at the end of the image and are accepted, unlike a flash read
    // that starts beyond the flash.
    EXPECT_EQ(ZqNetArrayDebugMemory::ReadRegisters(record, 256, 0)->Size(), 0u);

    // A write sends its bytes at their address and nothing else.
    const size_t before = array.Requests().size();
    ZqNetArrayDebugMemory::WriteRegisters(record, 40, BlockOf({0xA1, 0xB2, 0xC3}));
    std::vector<uint8_t> expected = registers;
    expected[40] = 0xA1;
    expected[41] = 0xB2;
    expected[42] = 0xC3;
    EXPECT_EQ(array.Registers(), expected);
    const auto requests = array.Requests();
    // Exactly one request means that the write does not first read the registers back or send the
    // whole image.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(ZqArrayFlashPacket::Read16(&requests.back()[28]), 40);  // byteAddr
    EXPECT_EQ(ZqArrayFlashPacket::Read16(&requests.back()[30]), 3);   // numBytes

    // The whole flash across a sector boundary, as whole blocks.
    const std::vector<uint8_t> flash = PatternBytes(static_cast<size_t>(kFlashBytes), 3);
    array.ChangeFlash([&](std::vector<uint8_t>& image) { image = flash; });
    // The start is 3 * 1024 - 1 = 3071 and the length 514. That takes the last byte of sector 2,
    // blocks 0 and 1 of sector 3 in full, and the first byte of its block 2, so both ends are cut
    // from a block.
    const uint64_t start = 3 * uint64_t{kBlockSize} * kBlocksPerSector - 1;
    EXPECT_EQ(ByteVectorOf(ZqNetArrayDebugMemory::ReadFlash(record, start, 2 * kBlockSize + 2)),
              std::vector<uint8_t>(flash.begin() + start, flash.begin() + start + 2 * kBlockSize + 2));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetDebugMicrophoneArray, Gen2ViewListsFlashAndRegistersAndGoesByTheMemoryKind) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteStore(), ZqNetArrayResources::kNotWritten);
    ZqSimulatedNetArrayGen2 array(network, ArrayOf("S2"));
    // The network sector and the info block are put into the flash before the device is made. A
    // camera byte of 0 is the IP camera, which fits the lens the S2 description has.
    ZqNetArrayResources::NetworkSector sector;
    sector.cameraInfo = 0;
    sector.productId = "S2";
    array.SetBlock(ZqNetArrayResources::FlashField::kSector, 0,
                   ZqNetArrayResources::NetworkSectorBlock(sector, kBlockSize));
    array.SetBlock(0, 0, ZqNetArrayResources::InfoSectorBlock("QRA650-00003", "QRA-650-A", "A01", kBlockSize));
    array.Start();
    ZqNetMicrophoneArrayGen2 device(array.Information());
    const auto view = device.GetDebugMicrophoneArray();
    ASSERT_TRUE(view);

    const std::vector<Memory> memories = view->ListAvailableMemories();
    ASSERT_EQ(memories.size(), 2u);
    EXPECT_EQ(memories[0], (Memory{"Flash", Kind::Flash, 0, uint64_t{252} * kBlocksPerSector * kSectors}));
    // The register entry gives the true image size of 256, while the flash entry above counts 252
    // bytes per block.
    EXPECT_EQ(memories[1], (Memory{"Register", Kind::Registers, 1, 256}));

    const std::vector<uint8_t> registers = PatternBytes(kBlockSize, 21);
    array.SetRegisters(registers);
    EXPECT_EQ(ByteVectorOf(view->ReadMemory(memories[1], 100, 4)),
              std::vector<uint8_t>(registers.begin() + 100, registers.begin() + 104));
    view->WriteMemory(memories[1], 200, BlockOf({9, 8}));
    std::vector<uint8_t> expected = registers;
    expected[200] = 9;
    expected[201] = 8;
    EXPECT_EQ(array.Registers(), expected);

    // Kind 0 reads the flash, whatever the name says.
    const std::vector<uint8_t> info = array.Block(0, 0);
    EXPECT_EQ(ByteVectorOf(view->ReadMemory(MemoryOf(Kind::Flash), 2, 11)),
              std::vector<uint8_t>(info.begin() + 2, info.begin() + 13));
    const size_t requests = array.Requests().size();
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { view->WriteMemory(memories[0], 0, BlockOf({1})); }), "Unsupported");
    // The count is unchanged, so the view refused the flash write without contacting the array.
    EXPECT_EQ(array.Requests().size(), requests);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zq_net_debug_microphone_array_test
