#include "support/ZqTestTempFolder.h"

#include <zqf/io/ZqIoException.h>
#include <zqf/json/ZqJsonParseError.h>
#include <zqf/usb/benchmark/UsbBenchmarkInfoFile.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(UsbBenchmarkInfoFileTest, ReadsArticleAndSerial) {
  ZqTestTempFolder folder;
  const auto path = folder / UsbBenchmarkInfoFile::FileName();
  EXPECT_EQ(UsbBenchmarkInfoFile::FileName(), "TrunnelBenchmark.json");
  ZqTestTempFolder::WriteFile(path, R"({"other": 1, "pellow": {"x": [], "serial": "S-42", "article": "A-7"}})");
  const UsbBenchmarkInfo info = UsbBenchmarkInfoFile::Load(path);
  EXPECT_EQ(info.article, "A-7");
  EXPECT_EQ(info.serial, "S-42");
}

TEST(UsbBenchmarkInfoFileTest, NamesTheFirstMissingKey) {
  ZqTestTempFolder folder;
  const auto path = folder / UsbBenchmarkInfoFile::FileName();
  struct Case {
    std::string json;
    std::string error;
  };
  for (const Case& c :
       {Case{R"({"x": 1})", "Missing expected key 'pellow'"},
        Case{R"({"pellow": {}})", "Missing expected key 'article'"},
        Case{R"({"pellow": {"article": "a"}})", "Missing expected key 'serial'"},
        Case{R"({"pellow": "flat"})", "ZqValue trying to get String as KeyValueList"},
        Case{R"({"pellow": {"article": 5, "serial": "s"}})", "ZqValue trying to get Number as String"}}) {
    ZqTestTempFolder::WriteFile(path, c.json);
    try {
      UsbBenchmarkInfoFile::Load(path);
      FAIL() << c.json;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  ZqTestTempFolder::WriteFile(path, "{pellow");
  EXPECT_THROW(UsbBenchmarkInfoFile::Load(path), ZqJsonParseError);
  EXPECT_THROW(UsbBenchmarkInfoFile::Load(folder / "missing.json"), ZqIoException);
}

}  // namespace
