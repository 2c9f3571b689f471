/*
 * Writes recordings with the C++ writer and has a Python script parse them, so that the layout is
 * checked by a second parser and not only by the C++ reader. The first test searches the script's
 * JSON output for text built from the same blocks, so spacing and field order have to match to the
 * character. The second one changes a single table entry and expects exit code 1 and a message
 * that names it.
 */
#include "Recording40TestSupport.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace streams_storage_4_0_checker_test {

namespace {

using namespace rec40;

std::string Checker() { return zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/scripts/check-recording-4-0.py"); }

// The checker's list of blocks for these blocks.
std::string CheckerBlocks(const std::vector<Block>& blocks) {
  // A block becomes group, stream, time and the SHA-256 of its data in hex, so the one at kBase in
  // stream (0, 1) starts with 0, 1, 1700000000000000000. Without blocks the list is empty.
  std::string text = "\"blocks\": [";
  for (size_t index = 0; index < blocks.size(); ++index) {
    const Block& block = blocks[index];
    const std::string data(block.data.begin(), block.data.end());
    text += (index > 0 ? ", [" : "[") + std::to_string(block.stream.groupIndex) + ", " +
            std::to_string(block.stream.streamIndex) + ", " + std::to_string(block.timestamp) + ", \"" +
            ZqCryptoUtils::CalculateSHA256(data)->HexValue() + "\"]";
  }
  return text + "]";
}

std::vector<Block> MinuteBlocks(int64_t minutes) {
  std::vector<int64_t> times;
  // The second block of a minute falls into the same 15 s leaf, in granule 2 (700 / 250). One
  // minute is four leaves, so 100 minutes make 100 leaves with gaps between them, and minute 90
  // opens the second root slice.
  for (int64_t minute = 0; minute < minutes; ++minute) {
    times.push_back(kBase + minute * kMinute);
    times.push_back(kBase + minute * kMinute + 700 * kMillisecond);
  }
  return BlocksAt(times);
}

// The layout the reference parser reads from files of every shape the writer makes.
TEST(StreamsStorage_4_0CheckerTest, AnIndependentParserAcceptsEveryRecordAndTable) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    bool sliced;
    const char* rootSlices;  // the root slice offsets' count, as the JSON text "root_slices": [...] has it
    int leaves;
  };
  // Leaves are written only where blocks fall: 40 s need leaves 0 to 2, and the holes case uses
  // leaves 0, 3 and 5. A recording without blocks still has one leaf.
  const std::vector<Case> cases = {
      {"forty seconds", rec51::SampleBlocks(40), false, "1", 3},
      {"sliced", rec51::SampleBlocks(40), true, "1", 3},
      {"holes", BlocksAt({kBase, kBase + 50 * kSecond, kBase + 51 * kSecond, kBase + 80 * kSecond}), false, "1", 3},
      {"two root slices", MinuteBlocks(100), false, "2", 100},
      {"no blocks", {}, false, "1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    const std::string path = (folder / (c.sliced ? "checked.vels" : "checked.vel")).string();
    WriteRecording(path, c.blocks, c.sliced);
    const zqtest::CommandResult result = zqtest::Run("/usr/bin/python3 " + Checker() + " " + zqtest::Quoted(path));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(CheckerBlocks(c.blocks)), std::string::npos) << result.output;
    // An entry is group, stream, block identifier and fixed block size, with 0 for a stream whose
    // blocks vary in size.
    EXPECT_NE(result.output.find("\"streams\": [[0, 0, 16, 4], [0, 1, 17, 0], [1, 0, 18, 0]]"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("\"leaves\": " + std::to_string(c.leaves) + ","), std::string::npos) << result.output;
    const size_t roots = result.output.find("\"root_slices\": [");
    ASSERT_NE(roots, std::string::npos);
    const std::string list = result.output.substr(roots, result.output.find(']', roots) - roots);
    EXPECT_EQ(std::to_string(std::count(list.begin(), list.end(), ',') + 1), c.rootSlices) << list;
    EXPECT_NE(result.output.find("\"tail\": 0"), std::string::npos) << result.output;
  }
}

// The parser is no rubber stamp: a moved table entry is named.
TEST(StreamsStorage_4_0CheckerTest, TheParserFindsAWrongGranuleEntry) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZqTestTempFolder folder;
  const std::string path = (folder / "changed.vel").string();
  WriteRecording(path, rec51::SampleBlocks(5));
  std::vector<uint8_t> file = rec51::FileBytes(path);
  const int64_t leaf = SliceEntry(file, FirstSlice(file), 0);
  // A leaf begins with a type byte and an 8-byte start time, so entry 3 lies 9 + 24 = 33 bytes in.
  // Raised by one, it no longer points at the start of a record.
  const int64_t entry = leaf + 9 + 8 * 3;
  const int64_t moved = LeafEntry(file, leaf, 3) + 1;
  std::memcpy(file.data() + entry, &moved, 8);
  rec51::StoreBytes(path, file);
  const zqtest::CommandResult result =
      zqtest::Run("/usr/bin/python3 " + Checker() + " " + zqtest::Quoted(path) + " 2>&1");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("granule 3 points at " + std::to_string(moved)), std::string::npos) << result.output;
}

}  // namespace

}  // namespace streams_storage_4_0_checker_test
