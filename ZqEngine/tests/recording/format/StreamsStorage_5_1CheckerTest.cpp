/*
 * Writes recordings with the 5.1 writers, plain or sliced, and hands their paths to a Python
 * script that runs as a process of its own. The tests judge the script's exit code and search its
 * output for the block list that ExpectedBlocks builds from the same blocks the writer was given.
 * One test damages a slice and expects an objection, and one also compares the writer's bytes with
 * a stored file. The last test goes the other way: StreamsStorageReader_5_1 reads seeds of the
 * fuzz corpus.
 */
#include "Recording51TestSupport.h"

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace streams_storage_5_1_checker_test {

namespace {

using namespace rec51;

// The path comes back quoted already, and RunChecker puts it into the command as it is; quoting it
// again there would make the quotes part of the name.
std::string Checker() { return zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/scripts/check-recording-5-1.py"); }

// The checker runs on Debian's python3 (a python3 first on PATH may be a slow shim) with
// python3-cryptography, and on openssl.
#define ZQ_REQUIRE_CHECKER()                  \
  do {                                        \
    ZQ_REQUIRE_TOOL("/usr/bin/python3");      \
    ZQ_REQUIRE_TOOL("openssl");               \
    ZQ_REQUIRE_PYTHON_MODULE("cryptography"); \
  } while (0)

// The checker's list of blocks for these blocks.
std::string ExpectedBlocks(const std::vector<Block>& blocks) {
  // The tests look for this text with find, so it must match the script's output to the character,
  // spaces included. One block of stream 0/1 at time 5 gives "blocks": [[0, 1, 5, "its hash"]],
  // and an empty list gives "blocks": [].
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

// The script is told the name of the variable that holds the password. Password and path are
// quoted so that a value with a space, such as "wrong password", stays one word.
zqtest::CommandResult RunChecker(const std::string& path, const std::string& password) {
  // The password goes through the environment, never the command line.
  return zqtest::Run("ZQ_PASSWORD=" + zqtest::Quoted(password) + " /usr/bin/python3 " + Checker() + " " +
                     zqtest::Quoted(path) + " --password-env ZQ_PASSWORD");
}

TEST(StreamsStorage_5_1CheckerTest, AnIndependentCheckerAcceptsEveryCombination) {
  ZQ_REQUIRE_CHECKER();
  const std::vector<Block> blocks = SampleBlocks(3);
  const std::pair<const char*, HashingScheme> hashes[] = {
      {"none", HashingScheme::None}, {"sha1", HashingScheme::Sha1}, {"sha256", HashingScheme::Sha256}};
  // Three hashing schemes, with and without encryption, in one file or sliced: twelve recordings,
  // each in a fresh folder.
  for (const auto& [name, hashing] : hashes) {
    for (const bool encrypted : {false, true}) {
      for (const bool sliced : {false, true}) {
        SCOPED_TRACE(std::string(name) + (encrypted ? " encrypted" : " plain") + (sliced ? " sliced" : " file"));
        ZqTestTempFolder folder;
        const std::string path = (folder / "checked.vel").string();
        {
          // The writer lives in a scope of its own, so it is closed and gone before another
          // process reads the file.
          std::shared_ptr<StreamsStorageWriter_5_1> writer = sliced
                                                                 ? std::make_shared<StreamsStorageWriter_5_1_Sliced>()
                                                                 : std::make_shared<StreamsStorageWriter_5_1>();
          writer->Open(path);
          writer->SetHashingScheme(hashing);
          if (encrypted) writer->SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, TestKey());
          Declare(*writer);
          for (const Block& block : blocks) writer->AppendBlock(MakeBlock(block));
          writer->Close();
        }
        const zqtest::CommandResult result = RunChecker(path, kPassword);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find(ExpectedBlocks(blocks)), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("\"tail\": 0"), std::string::npos) << result.output;
        if (encrypted) {
          // Without this a script that exits with 0 whatever the password would pass for one that
          // decrypts.
          EXPECT_NE(RunChecker(path, "wrong password").exitCode, 0);
        }
      }
    }
  }
}

// Slices of about 1 MB, sealed and written in many pieces, also by a writer on one processor
// (which seals each slice in stretches as its blocks come).
TEST(StreamsStorage_5_1CheckerTest, TheCheckerAcceptsLargeEncryptedSlices) {
  ZQ_REQUIRE_CHECKER();
  std::vector<Block> blocks;
  // The blocks lie 100 ms apart and a slice takes those up to one second after its first, so 30
  // blocks make slices of 11, 11 and 8. The sizes run from 100000 to 100377 bytes, which lets no
  // two blocks share a length.
  for (int index = 0; index < 30; ++index) {
    blocks.push_back({{0, 1}, kBase + index * (kSecond / 10), Content(index, 100000 + index * 13)});
  }
  for (const bool oneProcessor : {false, true}) {
    for (const bool sliced : {false, true}) {
      SCOPED_TRACE(std::string(sliced ? "sliced" : "file") + (oneProcessor ? ", one processor" : ""));
      ZqTestTempFolder folder;
      const std::string path = (folder / "large.vel").string();
      // Kept as a lambda so that the same writing runs either directly or inside OnOneProcessor.
      const auto write = [&] {
        std::shared_ptr<StreamsStorageWriter_5_1> writer =
            sliced ? std::make_shared<StreamsStorageWriter_5_1_Sliced>() : std::make_shared<StreamsStorageWriter_5_1>();
        writer->Open(path);
        writer->SetHashingScheme(HashingScheme::Sha256);
        writer->SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, TestKey());
        Declare(*writer);
        for (const Block& block : blocks) writer->AppendBlock(MakeBlock(block));
        writer->Close();
      };
      if (oneProcessor) {
        OnOneProcessor(write);
      } else {
        write();
      }
      const zqtest::CommandResult result = RunChecker(path, kPassword);
      ASSERT_EQ(result.exitCode, 0) << result.output;
      EXPECT_NE(result.output.find(ExpectedBlocks(blocks)), std::string::npos) << result.output;
      EXPECT_NE(result.output.find("\"tail\": 0"), std::string::npos) << result.output;
    }
  }
}

TEST(StreamsStorage_5_1CheckerTest, TheCheckerFindsAChangedByte) {
  ZQ_REQUIRE_CHECKER();
  ZqTestTempFolder folder;
  const std::string path = (folder / "changed.vel").string();
  {
    StreamsStorageWriter_5_1 writer;
    writer.Open(path);
    writer.SetHashingScheme(HashingScheme::Sha256);
    Declare(writer);
    for (const Block& block : SampleBlocks(3)) writer.AppendBlock(MakeBlock(block));
    writer.Close();
  }
  std::vector<uint8_t> file = FileBytes(path);
  const auto slices = Slices(file, HashingScheme::Sha256);
  ASSERT_EQ(slices.size(), 3u);
  // Offset 12 lies past the slice's type byte, inside what the slice digest covers. XOR changes
  // the byte whatever its value was.
  file[static_cast<size_t>(slices[1].position + 12)] ^= 0x10;
  StoreBytes(path, file);
  const zqtest::CommandResult result = RunChecker(path, "");
  EXPECT_NE(result.exitCode, 0);
  // The exit code alone would also be non-zero if the script failed for another reason, such as a
  // file it could not read.
  EXPECT_NE(result.output.find("slice digest"), std::string::npos) << result.output;
}

// The smallest slice, as a stored file: the writer's bytes stay these, and the checker reads them.
TEST(StreamsStorage_5_1CheckerTest, TheGoldenOneSliceFile) {
  const std::filesystem::path golden = std::filesystem::path(ZQ_TEST_DATA_DIR) / "recording" / "one-slice-5-1.vel";
  ZqTestTempFolder folder;
  const std::string path = (folder / "one.vel").string();
  {
    StreamsStorageWriter_5_1 writer;
    writer.Open(path);
    writer.SetSourceAttributes(ZqKeyValueList("Name", ZqValue("golden")));
    writer.SetStreamGroupCount(1);
    writer.SetStreamCount(0, 1);
    writer.SetStreamAttributes({0, 0}, ZqKeyValueList("Type", ZqValue("ArrayAudio")));
    // A stream with a fixed block size stores no size in its records, which keeps the slice at its
    // shortest.
    writer.SetFixedBlockSizeForStream({0, 0}, 4);
    writer.AppendBlock(MakeBlock({{0, 0}, 0x0102030405060708LL, {0xde, 0xad, 0xbe, 0xef}}));
    writer.Close();
  }
  // Compared before the tools are asked for, so that the writer's bytes are checked even on a
  // machine where the script cannot run.
  EXPECT_EQ(FileBytes(path), FileBytes(golden));
  ZQ_REQUIRE_CHECKER();
  const zqtest::CommandResult result = RunChecker(golden.string(), "");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find(ExpectedBlocks({{{0, 0}, 0x0102030405060708LL, {0xde, 0xad, 0xbe, 0xef}}})),
            std::string::npos)
      << result.output;
}

}  // namespace

namespace {

// Files built byte by byte by scripts/make-fuzz-seeds.py (sealed with the key 00 01 .. 0f) read
// back with their blocks and a valid hash chain.
TEST(StreamsStorage_5_1CheckerTest, FilesWrittenElsewhereReadBack) {
  struct Case {
    // hashed is the expected result of ValidateHashChain, which is false for a recording without
    // digests, not only for a damaged one.
    const char* seed;
    bool hashed;
  };
  for (const Case& c : {Case{"plain", false}, Case{"sha256", true}, Case{"sha1_encrypted", true},
                        Case{"encrypted_unfinished_tail", false}}) {
    SCOPED_TRACE(c.seed);
    std::vector<uint8_t> bytes = FileBytes(std::string(ZQ_SOURCE_DIR) + "/fuzz/corpus/recording_5_1/" + c.seed);
    // erase needs an element to remove, so an empty file has to end the test here.
    ASSERT_FALSE(bytes.empty());
    // The first byte of a seed is not part of the recording; the reader must find the file's
    // prefix at offset 0.
    bytes.erase(bytes.begin());
    ZqTestTempFolder folder;
    StoreBytes(folder / "seed.vel", bytes);
    auto key = std::make_shared<ZqCryptoValueHeapBuffer>(16);
    // The seeds are opened with the key itself, so no password is asked for. It has to be set
    // before Open.
    for (uint8_t index = 0; index < 16; ++index) key->Value()[index] = index;
    StreamsStorageReader_5_1 reader;
    reader.SetDecryptionKeyPasswordCallback(std::shared_ptr<ZqCryptoValue>(key));
    reader.Open((folder / "seed.vel").string());
    const auto blocks = ReadAll(reader);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(std::string(blocks[1].data.begin(), blocks[1].data.end()), "hello");
    EXPECT_EQ(blocks[3].stream, (StreamIdentifier{0, 0}));
    EXPECT_EQ(reader.ValidateHashChain(), c.hashed);
  }
}

}  // namespace

}  // namespace streams_storage_5_1_checker_test
