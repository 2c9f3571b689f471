/*
 * Checks that ZqOfstream and ZqIfstream behave like the standard file streams and open their files
 * closed on exec. DescriptorFlags finds the open descriptor through /proc, so the tests need Linux
 * and must ask while the stream is alive.
 */
#include <zqf/filesystem/ZqFstream.h>

#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace zq_fstream_test {

namespace {

namespace fs = std::filesystem;

// The fdinfo flags of this process's descriptor of `file`; nothing when none is open.
std::optional<unsigned long> DescriptorFlags(const fs::path& file) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // An entry that cannot be read gives an empty path and is passed over. The match is by text,
    // so `file` has to be the resolved path.
    if (fs::read_symlink(entry.path(), error) != file) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      // The kernel prints the flags in octal, hence the base 8.
      if (line.rfind("flags:", 0) == 0) return std::stoul(line.substr(6), nullptr, 8);
    }
  }
  return std::nullopt;
}

std::string Text(const fs::path& file) { return ZqTestTempFolder::ReadFile(file); }

}  // namespace

// Each open mode does what the standard stream's does, and the file is open with O_CLOEXEC.
TEST(ZqFstreamTest, OpensAsTheStandardStreamsDoWithTheFileClosedOnExec) {
  ZqTestTempFolder folder;
  const fs::path file = folder / "text";
  {
    ZqOfstream out(file);
    ASSERT_TRUE(out.is_open());
    out << "first " << 1;
    ASSERT_TRUE(DescriptorFlags(file));
    EXPECT_NE(*DescriptorFlags(file) & 02000000, 0u) << "not closed on exec";
  }
  EXPECT_EQ(Text(file), "first 1");
  EXPECT_FALSE(DescriptorFlags(file)) << "the file stayed open";
  { ZqOfstream(file, std::ios::app | std::ios::binary) << ", then 2"; }
  EXPECT_EQ(Text(file), "first 1, then 2");
  {
    ZqIfstream in(file, std::ios::binary | std::ios::ate);
    ASSERT_TRUE(in.is_open());
    EXPECT_NE(*DescriptorFlags(file) & 02000000, 0u) << "not closed on exec";
    // Opened at the end, the position equals the length: 7 bytes plus the 8 appended.
    EXPECT_EQ(in.tellg(), 15);
    in.seekg(0);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first 1, then 2");
  }
  {
    ZqIfstream in(file);
    std::string word;
    int number = 0;
    in >> word >> number;
    EXPECT_EQ(word, "first");
    // Reading the number stops at the comma without failing the stream.
    EXPECT_EQ(number, 1);
    in.close();
    EXPECT_FALSE(in.is_open());
    EXPECT_FALSE(in.fail());
  }
  { ZqOfstream(file, std::ios::binary | std::ios::trunc) << "new"; }
  EXPECT_EQ(Text(file), "new");
}

TEST(ZqFstreamTest, AFileThatDoesNotOpenFailsTheStream) {
  ZqTestTempFolder folder;
  ZqIfstream missing(folder / "missing");
  EXPECT_FALSE(missing.is_open());
  EXPECT_TRUE(missing.fail());
  EXPECT_FALSE(static_cast<bool>(missing));
  ZqOfstream nowhere(folder / "no folder" / "file");
  EXPECT_FALSE(nowhere.is_open());
  EXPECT_TRUE(nowhere.fail());
  // Writing to the failed stream is dropped and creates nothing.
  nowhere << "lost";
  EXPECT_FALSE(fs::exists(folder / "no folder"));
}

// A write that cannot reach the disk fails the stream by its close.
TEST(ZqFstreamTest, AFailedCloseFailsTheStream) {
  ZqOfstream full("/dev/full");
  ASSERT_TRUE(full.is_open());
  // Five bytes fit the buffer, so the write seems to succeed; the device refuses them when close
  // flushes.
  full << "bytes";
  full.close();
  EXPECT_TRUE(full.fail());
}

}  // namespace zq_fstream_test
