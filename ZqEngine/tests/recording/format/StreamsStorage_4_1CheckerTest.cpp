/*
 * Bundles made by the 4.1 writer are parsed by a Python script that shares no code with the C++
 * reader, and its printed text is compared with the blocks written. The first test writes bundles
 * of several shapes, runs the script on each and looks for the expected versions, blocks, streams
 * and folders in the output. The second changes one table entry on disk and expects the script to
 * fail and to name it. Both depend on /usr/bin/python3.
 */
#include "Recording40TestSupport.h"

#include <core/recording/format/StreamsStorageWriter_4_1.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace streams_storage_4_1_checker_test {

namespace bundle41checker {

namespace fs = std::filesystem;
using rec51::Block;
using rec51::kBase;
using rec51::kSecond;

std::string Checker() { return zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/scripts/check-recording-bundle.py"); }

std::string Hex(int64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, static_cast<uint64_t>(value));
  return text;
}

// The checker's list of blocks for these blocks.
std::string CheckerBlocks(const std::vector<Block>& blocks) {
  std::string text = "\"blocks\": [";
  for (size_t index = 0; index < blocks.size(); ++index) {
    const Block& block = blocks[index];
    const std::string data(block.data.begin(), block.data.end());
    // The separator goes before each entry but the first. Spacing and quoting have to equal the
    // script's own output, because the test searches for this text as a plain substring.
    text += (index > 0 ? ", [" : "[") + std::to_string(block.stream.groupIndex) + ", " +
            std::to_string(block.stream.streamIndex) + ", " + std::to_string(block.timestamp) + ", \"" +
            ZqCryptoUtils::CalculateSHA256(data)->HexValue() + "\"]";
  }
  return text + "]";
}

void Write(const fs::path& bundle, const std::vector<Block>& blocks, int minor, int64_t sliceDuration,
           int64_t maxFileSize) {
  StreamsStorageWriter_4_1 writer;
  // Open with a minor version takes no limits, so sliceDuration and maxFileSize have no effect for
  // minor version 1.
  if (minor == 1) {
    writer.Open(bundle.string(), 1);
  } else {
    writer.OpenBundle(bundle.string(), sliceDuration, maxFileSize);
  }
  rec51::Declare(writer);
  for (const Block& block : blocks) writer.AppendBlock(rec51::MakeBlock(block));
  writer.Close();
}

std::vector<Block> Every(int64_t step, int count) {
  std::vector<int64_t> times;
  for (int index = 0; index < count; ++index) times.push_back(kBase + index * step);
  return rec40::BlocksAt(times, 8);
}

// The layout the reference parser reads from bundles of every shape the writer makes.
TEST(StreamsStorage_4_1CheckerTest, AnIndependentParserReadsEveryBlockOfBothMinorVersions) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    int minor;
    int64_t sliceDuration;
    int64_t maxFileSize;
    std::string folders;  // the checker's "data_folders" text
  };
  // The blocks lie 1 ms apart and the matching case uses slices of 0.5 ms, so each block gets a
  // slice of its own. A data folder takes 510 slices, which leaves 5 for a second folder named
  // after block 510.
  const std::vector<Block> many = Every(1000000, 515);
  const std::vector<Case> cases = {
      {"minor 2, 35 s", rec51::SampleBlocks(35), 2, 10 * kSecond, StreamsStorageWriter_4_1::kDefaultMaxFileSize,
       "[[\"data-" + Hex(kBase) + "\", 4]]"},
      {"minor 1, 35 s", rec51::SampleBlocks(35), 1, 10 * kSecond, StreamsStorageWriter_4_1::kDefaultMaxFileSize,
       "[[\"data-" + Hex(kBase) + "\", 4]]"},
      {"files split at 1 KiB", rec51::SampleBlocks(12), 2, 10 * kSecond, 1024, "[[\"data-" + Hex(kBase) + "\", 2]]"},
      {"515 slices", many, 2, 500000, StreamsStorageWriter_4_1::kDefaultMaxFileSize,
       "[[\"data-" + Hex(kBase) + "\", 510], [\"data-" + Hex(many[510].timestamp) + "\", 5]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    const fs::path bundle = folder / "checked.zqld";
    Write(bundle, c.blocks, c.minor, c.sliceDuration, c.maxFileSize);
    const zqtest::CommandResult result =
        zqtest::Run("/usr/bin/python3 " + Checker() + " " + zqtest::Quoted(bundle.string()));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("\"minor\": " + std::to_string(c.minor)), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(CheckerBlocks(c.blocks)), std::string::npos) << result.output;
    // Each entry gives group, stream, identifier and fixed block size. Stream (0, 0) has blocks of
    // 4 bytes, and 0 stands for a stream without a fixed size.
    EXPECT_NE(result.output.find("\"streams\": [[0, 0, 16, 4], [0, 1, 17, 0], [1, 0, 18, 0]]"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("\"data_folders\": " + c.folders), std::string::npos) << result.output;
  }
}

// The parser is no rubber stamp: a moved table entry is named.
TEST(StreamsStorage_4_1CheckerTest, TheParserFindsAWrongTableEntry) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZqTestTempFolder folder;
  const fs::path bundle = folder / "changed.zqld";
  const std::vector<Block> blocks = rec51::SampleBlocks(5);
  Write(bundle, blocks, 2, 10 * kSecond, StreamsStorageWriter_4_1::kDefaultMaxFileSize);
  // Five seconds fit into one slice of 10 s, so the table's name runs from the first block's time
  // to the last one's.
  const fs::path table = bundle / ("data-" + Hex(kBase)) / (Hex(kBase) + "-" + Hex(blocks.back().timestamp) + ".zqltp");
  std::vector<uint8_t> bytes = rec51::FileBytes(table);
  ASSERT_GT(bytes.size(), 8u * 4);
  // Entries are 8 bytes long, so entry 3 fills bytes 24 to 31. One byte further on, it no longer
  // points at the start of a record.
  const int64_t moved = rec40::At<int64_t>(bytes, 8 * 3) + 1;
  std::memcpy(bytes.data() + 8 * 3, &moved, 8);
  rec51::StoreBytes(table, bytes);
  // The redirect brings the error stream into the captured output, so the message is found on
  // either stream.
  const zqtest::CommandResult result =
      zqtest::Run("/usr/bin/python3 " + Checker() + " " + zqtest::Quoted(bundle.string()) + " 2>&1");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("granule 3 points at " + std::to_string(moved)), std::string::npos) << result.output;
}

}  // namespace bundle41checker

}  // namespace streams_storage_4_1_checker_test
