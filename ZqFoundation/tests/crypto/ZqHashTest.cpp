#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMiB = 1024 * 1024;

std::string Hex(const std::shared_ptr<ZqCryptoValue>& value) { return value ? value->HexValue() : "<null>"; }

// A read-only stream over `size` bytes that counts its reads.
class CountingStream : public ZqBufferIoStream {
 public:
  explicit CountingStream(int64_t size) : ZqBufferIoStream(std::shared_ptr<const ZqDataBlock>(Filled(size))) {}
  void Read(void* buffer, int64_t size) override {
    ++reads;
    ZqBufferIoStream::Read(buffer, size);
  }
  int reads = 0;

 private:
  static std::shared_ptr<ZqHeapDataBlock> Filled(int64_t size) {
    auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(size));
    block->Zero();
    return block;
  }
};

TEST(ZqHashTest, StandardDigestsOfTexts) {
  EXPECT_EQ(Hex(ZqCryptoUtils::CalculateSHA256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(ZqCryptoUtils::CalculateSHA1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(ZqCryptoUtils::CalculateMd5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hex(ZqCryptoUtils::CalculateSHA256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ZqCryptoUtils::CalculateSHA256("abc")->Size(), 32u);
  EXPECT_EQ(ZqCryptoUtils::CalculateSHA1("abc")->Size(), 20u);
  EXPECT_EQ(ZqCryptoUtils::CalculateMd5("abc")->Size(), 16u);
}

TEST(ZqHashTest, SeveralDigestsInOnePass) {
  const auto all = ZqCryptoUtils::CalculateHash("abc", static_cast<ZqHashTypes>(7));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(Hex(all.at(ZqHashTypes::SHA1)), Hex(ZqCryptoUtils::CalculateSHA1("abc")));
  EXPECT_EQ(Hex(all.at(ZqHashTypes::SHA256)), Hex(ZqCryptoUtils::CalculateSHA256("abc")));
  EXPECT_EQ(Hex(all.at(ZqHashTypes::MD5)), Hex(ZqCryptoUtils::CalculateMd5("abc")));
  for (int mask : {0, 8}) {
    auto stream = std::make_shared<CountingStream>(10);
    EXPECT_TRUE(ZqCryptoUtils::CalculateHash(stream, static_cast<ZqHashTypes>(mask), nullptr, 0, 1).empty());
    EXPECT_EQ(stream->reads, 0);
  }
}

TEST(ZqHashTest, ReportsProgressOncePerMebibyte) {
  struct Case {
    int64_t size;
    size_t calls;
  };
  for (const Case& c : {Case{3 * kMiB + 5, 3}, Case{2 * kMiB, 1}, Case{kMiB, 0}, Case{0, 0}}) {
    std::vector<double> reports;
    auto stream = std::make_shared<CountingStream>(c.size);
    const auto digest = ZqCryptoUtils::CalculateSHA256(
        stream, [&](double value) { reports.push_back(value); }, 0.5, 0.5);
    ASSERT_TRUE(digest);
    ASSERT_EQ(reports.size(), c.calls) << c.size;
    for (size_t k = 0; k < reports.size(); ++k) {
      EXPECT_DOUBLE_EQ(reports[k], 0.5 + static_cast<double>((k + 1) * kMiB) * 0.5 / static_cast<double>(c.size));
    }
    EXPECT_EQ(stream->GetReadPosition(), c.size);
  }
}

TEST(ZqHashTest, HashesFromTheFirstByteWhereverTheStreamStands) {
  auto stream = ZqBufferIoStream::Open(std::string("hello world"));
  stream->SetReadPosition(6);
  EXPECT_EQ(Hex(ZqCryptoUtils::CalculateSHA1(stream, nullptr, 0, 1)), Hex(ZqCryptoUtils::CalculateSHA1("hello world")));
}

TEST(ZqHashTest, StoppedWorkGivesNoDigest) {
  auto stream = std::make_shared<CountingStream>(3 * kMiB);
  auto stop = [] { return false; };
  EXPECT_FALSE(ZqCryptoUtils::CalculateSHA256(stream, nullptr, 0, 1, stop));
  EXPECT_FALSE(ZqCryptoUtils::CalculateSHA1(stream, nullptr, 0, 1, stop));
  EXPECT_FALSE(ZqCryptoUtils::CalculateMd5(stream, nullptr, 0, 1, stop));
  EXPECT_TRUE(ZqCryptoUtils::CalculateHash(stream, static_cast<ZqHashTypes>(7), nullptr, 0, 1, stop).empty());
  EXPECT_EQ(stream->reads, 0);
  // Stopping after the first chunk.
  int asked = 0;
  EXPECT_FALSE(ZqCryptoUtils::CalculateSHA256(stream, nullptr, 0, 1, [&] { return ++asked < 2; }));
  EXPECT_EQ(stream->reads, 1);
  EXPECT_THROW(ZqCryptoUtils::CalculateSHA256(stream, nullptr, 0, 1, ZqCryptoUtils::KeepGoingFunction()),
               std::bad_function_call);
}

TEST(ZqHashTest, IncrementalDigest) {
  ZqCryptoUtils::IncrementalSha digest(ZqHashTypes::SHA256);
  ZqCryptoUtils::IncrementalSha copy = digest;
  digest.AppendData("hello ", 6);
  copy.AppendData(ZqHeapDataBlock::CreateFromString("world"));
  EXPECT_EQ(Hex(digest.Finalize()), Hex(ZqCryptoUtils::CalculateSHA256("hello world")));
  ZqCryptoUtils::IncrementalSha none(ZqHashTypes::None);
  none.AppendData("x", 1);
  EXPECT_FALSE(none.Finalize());
  try {
    ZqCryptoUtils::IncrementalSha bad(static_cast<ZqHashTypes>(3));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unknown sha algorithm");
  }
}

class ZqHashDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZqTestTempFolder::WriteFile(mFolder / "b.txt", "bee");
    ZqTestTempFolder::WriteFile(mFolder / "A.txt", "ay");
    ZqTestTempFolder::WriteFile(mFolder / ".hidden", "secret");
    std::filesystem::create_directory(mFolder / "c");
    ZqTestTempFolder::WriteFile(mFolder / "c" / "d.txt", "dee");
  }
  std::string Line(const std::string& content, const std::string& name) {
    return Hex(ZqCryptoUtils::CalculateSHA256(content)) + " " + name + "\n";
  }
  ZqTestTempFolder mFolder;
};

TEST_F(ZqHashDirectoryTest, ListsFilesDepthFirstInByteOrder) {
  const std::string folder = mFolder.Path().string();
  EXPECT_EQ(ZqCryptoUtils::HashDirectory(folder, ZqHashTypes::SHA256, ""),
            Line("ay", "A.txt") + Line("bee", "b.txt") + Line("dee", "c/d.txt"));
  EXPECT_EQ(ZqCryptoUtils::HashDirectory(folder, ZqHashTypes::SHA256, "root"),
            Line("ay", "root/A.txt") + Line("bee", "root/b.txt") + Line("dee", "root/c/d.txt"));
  const std::string md5 = ZqCryptoUtils::HashDirectory(folder, ZqHashTypes::MD5, "");
  EXPECT_EQ(md5.substr(0, 33), Hex(ZqCryptoUtils::CalculateMd5("ay")) + " ");
}

TEST_F(ZqHashDirectoryTest, NoListForOtherKindsEmptyFoldersOrStoppedWork) {
  const std::string folder = mFolder.Path().string();
  EXPECT_EQ(ZqCryptoUtils::HashDirectory(folder, static_cast<ZqHashTypes>(3), ""), "");
  EXPECT_EQ(ZqCryptoUtils::HashDirectory(folder, ZqHashTypes::None, ""), "");
  std::filesystem::create_directory(mFolder / "empty");
  EXPECT_EQ(ZqCryptoUtils::HashDirectory((mFolder / "empty").string(), ZqHashTypes::SHA1, ""), "");
  int asked = 0;
  EXPECT_EQ(ZqCryptoUtils::HashDirectory(folder, ZqHashTypes::SHA1, "", nullptr, 0, 1, [&] { return ++asked < 4; }),
            "");
}

TEST_F(ZqHashDirectoryTest, Sha256sumAcceptsTheList) {
  ZQ_REQUIRE_TOOL("sha256sum");
  ZqTestTempFolder::WriteFile(mFolder / "with space.bin", std::string(3 * kMiB, 'x'));
  const std::string list = ZqCryptoUtils::HashDirectory(mFolder.Path().string(), ZqHashTypes::SHA256, "");
  ZqTestTempFolder listFolder;
  ZqTestTempFolder::WriteFile(listFolder / "list.sha256", list);
  const auto result = zqtest::Run("cd " + zqtest::Quoted(mFolder.Path().string()) + " && sha256sum --strict -c " +
                                  zqtest::Quoted((listFolder / "list.sha256").string()));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("c/d.txt: OK"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("with space.bin: OK"), std::string::npos) << result.output;
}

}  // namespace
