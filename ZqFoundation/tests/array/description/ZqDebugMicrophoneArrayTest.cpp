/*
 * Covers the debug view of a microphone array: named memories that can be read and written by
 * offset, and commands run by name. BareDebug shows what the base class answers by itself, while
 * the other tests work on the view handed out by ZqFakeMicrophoneArray. That view acts on state
 * held by the array, so a write through one view is seen through the next and also by the
 * production view. Errors are compared by type and exact text, or by type alone for accesses out
 * of range.
 */
#include <zqf/array/description/ZqDebugMicrophoneArray.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqFakeMicrophoneArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zq_debug_microphone_array_test {

namespace {

using Memory = ZqDebugMicrophoneArray::Memory;
using Kind = ZqDebugMicrophoneArray::MemoryKind;

// Supplies only the operations the interface leaves pure.
class BareDebug : public ZqDebugMicrophoneArray {
 public:
  // Needed only to make the class concrete; no test here calls it, so the null result is never
  // used.
  std::shared_ptr<ZqDataBlock> ReadMemory(Memory, uint64_t, uint64_t) const override { return nullptr; }
  void WriteMemory(Memory, uint64_t, std::shared_ptr<const ZqDataBlock>) override {}
};

// Kind, attribute and size are fillers, because the fake array looks a memory up by its name.
Memory Named(const std::string& name) { return {name, Kind::Flash, 0, 0}; }

std::shared_ptr<ZqHeapDataBlock> Block(const std::string& bytes) { return ZqHeapDataBlock::CreateFromString(bytes); }

TEST(ZqDebugMicrophoneArrayTest, BaseListsNothingAndOffersNoMemoryAccess) {
  const BareDebug view;
  EXPECT_TRUE(view.ListAvailableMemories().empty());
  EXPECT_FALSE(view.SupportsRuntimeMemoryAccess());
  EXPECT_TRUE(view.ListCommands().empty());
  EXPECT_EQ(ZqThrownText([&] { view.GetMorvaneDevice(); }), "runtime_error: Unnsuported function GetMorvaneDevice");
}

TEST(ZqDebugMicrophoneArrayTest, BaseAnswersEveryCommandWithTheUnsupportedCommandError) {
  BareDebug view;
  // The loop variable is a std::string although the list holds plain literals, because the
  // expected text below is joined with + and needs a string operand. The empty name and the one
  // containing quotes must appear in the message unaltered.
  for (const std::string name : {"getDebugStatus", "", "name with 'quotes'", "SetCameraInRAW10"}) {
    EXPECT_EQ(ZqThrownText([&] {
                view.ExecuteCommand(name, ZqKeyValueList{{"full", true}});
              }),
              "runtime_error: Unsupported command '" + name + "'");
  }
}

TEST(ZqDebugMicrophoneArrayTest, FakeArrayListsTheFiveMemoriesOfTheUsbDebugArray) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetDebugMicrophoneArray();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->SupportsRuntimeMemoryAccess());
  // The whole records are compared, order included. Other tests rely on these sizes for their
  // offsets, so a changed size here affects their edge cases too.
  const std::vector<Memory> expected = {{"FlashMain", Kind::Flash, 0, 8388608},
                                        {"FlashSerial", Kind::Flash, 0, 2048},
                                        {"EepromMain", Kind::Eeprom, 0, 65536},
                                        {"EepromSerial", Kind::Eeprom, 0, 128},
                                        {"RegisterMain", Kind::Registers, 1, 1024}};
  EXPECT_EQ(view->ListAvailableMemories(), expected);
}

TEST(ZqDebugMicrophoneArrayTest, FreshMemoriesReadErased) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetDebugMicrophoneArray();
  for (const Memory& memory : view->ListAvailableMemories()) {
    // Registers start as zero bytes, the flash and EEPROM memories as 0xFF bytes. The last four
    // bytes of each memory are read, which also shows that the listed size can be reached.
    const char erased = memory.kind == Kind::Registers ? '\0' : '\xFF';
    EXPECT_EQ(zqtest::BytesOf(*view->ReadMemory(memory, memory.sizeBytes - 4, 4)), std::string(4, erased))
        << memory.name;
  }
}

TEST(ZqDebugMicrophoneArrayTest, WrittenBytesReadBackInEveryMemory) {
  ZqFakeMicrophoneArray array("fake-1");
  struct Case {
    std::string memory;
    uint64_t offset;
    std::string bytes;
  };
  // Several rows end exactly at the last byte: 8388608 - 3 plus 3 bytes, 2040 plus 8 in a memory
  // of 2048, and 1020 plus 4 in one of 1024. The row with the leading zero byte gives its length
  // of 4 explicitly, as the string would otherwise end up empty.
  const std::vector<Case> cases = {
      {"FlashMain", 0, "boot"},
      {"FlashMain", 8388608 - 3, "end"},
      {"FlashSerial", 2040, "serial#1"},
      {"EepromMain", 0x8000, std::string("\0\1\2\3", 4)},
      {"EepromSerial", 0, std::string(128, 'e')},
      {"RegisterMain", 1020, "\xDE\xAD\xBE\xEF"},
  };
  for (const Case& c : cases) {
    array.GetDebugMicrophoneArray()->WriteMemory(Named(c.memory), c.offset, Block(c.bytes));
    // The view is fetched again for the read, so the bytes must be kept by the array and not by
    // the view that wrote them.
    const auto read = array.GetDebugMicrophoneArray()->ReadMemory(Named(c.memory), c.offset, c.bytes.size());
    EXPECT_EQ(zqtest::BytesOf(*read), c.bytes) << c.memory << " at " << c.offset;
  }
}

TEST(ZqDebugMicrophoneArrayTest, MemoriesAreChosenByTheirExactNameAlone) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetDebugMicrophoneArray();
  // Kind, attribute and size of the record do not count.
  view->WriteMemory({"EepromMain", Kind::Registers, 1, 3}, 10, Block("abc"));
  EXPECT_EQ(zqtest::BytesOf(*view->ReadMemory({"EepromMain", Kind::Flash, 0, 0}, 10, 3)), "abc");
  // Names differing in case, by a trailing space, or cut short find no memory. Reads and writes
  // each have their own error text.
  for (const std::string name : {"flashmain", "FlashMain ", "", "Eeprom"}) {
    EXPECT_EQ(ZqThrownText([&] { view->ReadMemory(Named(name), 0, 1); }), "runtime_error: Unsupported read access")
        << name;
    EXPECT_EQ(ZqThrownText([&] { view->WriteMemory(Named(name), 0, Block("x")); }),
              "runtime_error: Unsupported write access")
        << name;
  }
}

TEST(ZqDebugMicrophoneArrayTest, AccessesOutsideAMemoryAreRefusedAndTouchNothing) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetDebugMicrophoneArray();
  // Fills the whole memory with a known byte, so that a refused write that still changed something
  // would show in the final read.
  view->WriteMemory(Named("EepromSerial"), 0, Block(std::string(128, 's')));
  struct Case {
    const char* what;
    uint64_t offset;
    uint64_t length;
  };
  // The last two rows guard against a check that simply adds offset and length. In 64 bits, 8 +
  // (UINT64_MAX - 4) wraps to 3 and UINT64_MAX + 2 wraps to 1, and both sums would seem to fit
  // into 128 bytes.
  const std::vector<Case> cases = {
      {"one byte past the end", 128, 1},
      {"running over the end", 120, 9},
      {"offset far beyond", 1ull << 40, 1},
      {"length that wraps the sum", 8, UINT64_MAX - 4},
      {"offset that wraps the sum", UINT64_MAX, 2},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(view->ReadMemory(Named("EepromSerial"), c.offset, c.length), std::out_of_range) << c.what;
    // The write needs a real block of that length, which cannot be built for the row with the huge
    // length; that row is checked by reading only.
    if (c.length < 4096) {
      EXPECT_THROW(view->WriteMemory(Named("EepromSerial"), c.offset, Block(std::string(c.length, 'w'))),
                   std::out_of_range)
          << c.what;
    }
  }
  EXPECT_EQ(zqtest::BytesOf(*view->ReadMemory(Named("EepromSerial"), 0, 128)), std::string(128, 's'));
  // The edges themselves are inside.
  EXPECT_EQ(view->ReadMemory(Named("EepromSerial"), 128, 0)->Size(), 0u);
  // Offset 0 with length 128 ends exactly at the size and is allowed, as is a read of no bytes at
  // offset 128.
  EXPECT_EQ(view->ReadMemory(Named("EepromSerial"), 0, 128)->Size(), 128u);
}

TEST(ZqDebugMicrophoneArrayTest, WritingWithoutDataIsRefused) {
  ZqFakeMicrophoneArray array("fake-1");
  EXPECT_EQ(ZqThrownText([&] { array.GetDebugMicrophoneArray()->WriteMemory(Named("FlashMain"), 0, nullptr); }),
            "invalid_argument: WriteMemory without data");
  // The null block is refused before it counts as a write to the memory.
  EXPECT_EQ(array.Memories().writes["FlashMain"], 0);
}

TEST(ZqDebugMicrophoneArrayTest, FailingMemoriesFailTheAccess) {
  ZqFakeMicrophoneArray array("fake-1");
  // Failures are set per memory and per direction, so other memories and the opposite direction
  // keep working.
  array.Memories().FailReadsOf("FlashSerial");
  array.Memories().FailWritesOf("RegisterMain");
  const auto view = array.GetDebugMicrophoneArray();
  EXPECT_EQ(ZqThrownText([&] { view->ReadMemory(Named("FlashSerial"), 0, 4); }),
            "runtime_error: read of memory 'FlashSerial' failed");
  EXPECT_EQ(ZqThrownText([&] { view->WriteMemory(Named("RegisterMain"), 0, Block("r")); }),
            "runtime_error: write of memory 'RegisterMain' failed");
  // Only writes of this memory fail, so it can still be read, and it still holds its initial zero
  // byte: the failed write stored nothing.
  EXPECT_EQ(zqtest::BytesOf(*view->ReadMemory(Named("RegisterMain"), 0, 1)), std::string(1, '\0'));
}

TEST(ZqDebugMicrophoneArrayTest, FakeArrayListsAndRunsItsCommands) {
  ZqFakeMicrophoneArray array("fake-1");
  array.AddDebugCommand("getDebugStatus", {"Get debug status.", [](ZqKeyValueList) {
                                             return ZqKeyValueList{{"status", "ok"}};
                                           }});
  array.AddDebugCommand("echo", {"Answer the arguments.", [](ZqKeyValueList arguments) { return arguments; }});
  const auto view = array.GetDebugMicrophoneArray();
  // The map is ordered by name, not by the order of adding, and contains eraseMemory although the
  // test did not add it.
  EXPECT_EQ(view->ListCommands(),
            (std::map<std::string, std::string>{{"echo", "Answer the arguments."},
                                                {"eraseMemory", "Erase a memory. Parameter 'memory' is required."},
                                                {"getDebugStatus", "Get debug status."}}));
  struct Case {
    std::string name;
    ZqKeyValueList arguments;
    std::string thrown;
    ZqKeyValueList reply;
  };
  // Command names are matched with their case, so "GetDebugStatus" is unknown. For eraseMemory, a
  // missing argument and an unknown memory are different errors; the latter has the text of a
  // refused write.
  const std::vector<Case> cases = {
      {"getDebugStatus", {}, "(nothing thrown)", {{"status", "ok"}}},
      {"echo", {{"a", 1}, {"b", "two"}}, "(nothing thrown)", {{"a", 1}, {"b", "two"}}},
      {"GetDebugStatus", {}, "runtime_error: Unsupported command 'GetDebugStatus'", {}},
      {"eraseMemory", {}, "invalid_argument: ZqKeyValueList::Get() Invalid key: memory", {}},
      {"eraseMemory", {{"memory", "Nowhere"}}, "runtime_error: Unsupported write access", {}},
  };
  for (const Case& c : cases) {
    ZqKeyValueList reply;
    // When the command throws, the assignment does not happen and reply keeps its empty initial
    // value, which is what the failing rows expect.
    EXPECT_EQ(ZqThrownText([&] { reply = view->ExecuteCommand(c.name, c.arguments); }), c.thrown) << c.name;
    EXPECT_EQ(reply, c.reply) << c.name;
  }
}

TEST(ZqDebugMicrophoneArrayTest, EraseCommandSetsAMemoryBackToErased) {
  ZqFakeMicrophoneArray array("fake-1");
  const auto view = array.GetDebugMicrophoneArray();
  view->WriteMemory(Named("FlashSerial"), 100, Block("data"));
  const ZqKeyValueList reply = view->ExecuteCommand("eraseMemory", {{"memory", "FlashSerial"}});
  // The reply reports 2048 bytes, the full size of FlashSerial, and not just the 4 bytes written
  // before.
  EXPECT_EQ(reply, (ZqKeyValueList{{"memory", "FlashSerial"}, {"erasedBytes", 2048}}));
  EXPECT_EQ(zqtest::BytesOf(*view->ReadMemory(Named("FlashSerial"), 100, 4)), std::string(4, '\xFF'));
}

TEST(ZqDebugMicrophoneArrayTest, ProductionWritesShowInTheEepromAndAnErasedEepromHoldsNothing) {
  ZqFakeMicrophoneArray array("fake-1");
  ZqArrayAssemblyInfo info;
  info.AddPart({"main", "board", "VRC-B-1", "B-0042", "R2"});
  array.GetProductionMicrophoneArray()->WriteAssemblyInfo(info);
  array.GetProductionMicrophoneArray()->WriteDeviceChangelogEntry(ZqTimestamp(5), "assembled");
  const auto debug = array.GetDebugMicrophoneArray();
  // An erased EEPROM would give 0xFF here, so the 0x01 shows that the production data went into
  // the same memory the debug view reads.
  EXPECT_EQ(zqtest::BytesOf(*debug->ReadMemory(Named("EepromMain"), 0x8000, 1)), "\x01");

  // Erases the memory behind the production data through the debug view; nothing tells the
  // production side directly.
  debug->ExecuteCommand("eraseMemory", {{"memory", "EepromMain"}});
  const auto production = array.GetProductionMicrophoneArray();
  // Bytes of 0xFF must be understood as no data: both getters return empty results instead of
  // failing on the erased content.
  EXPECT_TRUE(production->GetAssemblyInfo().IsEmpty());
  EXPECT_TRUE(production->GetDeviceChangelog().empty());
}

}  // namespace

}  // namespace zq_debug_microphone_array_test
