/*
 * Stores key-value data as JSON preset files and loads them back, checking both the result and the
 * exact file content. A file wraps the data with a product and a version, and loading accepts it
 * only if both match those the preset object was built with. Storing goes through a working file
 * beside the target, so a failed or killed store leaves the previous preset usable. Several tests
 * therefore count the folder's entries to show that no working file remains.
 */
#include <core/preset/ZqPreset.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace {

// Each test gets its own temporary folder, so the counts of directory entries see only what that
// test has written.
class ZqPresetTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) { return (mFolder / name).string(); }

  ZqTestTempFolder mFolder;
  ZqPreset mPreset{"Velmark", "2.1"};
};

TEST_F(ZqPresetTest, LoadsWhatItStored) {
  const ZqKeyValueList data({{"fftMode", 2.0}, {"layout", ZqKeyValueList({{"zoom", 1.5}})}, {"name", "Gearbox"}});
  mPreset.StorePreset(data, PathOf("a.velpreset"));
  EXPECT_EQ(mPreset.LoadPreset(PathOf("a.velpreset")), data);
  // Fixes the format on disk byte for byte: no spaces, keys in the order they were added, and
  // whole numbers written with a decimal, such as 2.0.
  EXPECT_EQ(ZqTestTempFolder::ReadFile(mFolder / "a.velpreset"),
            R"({"product":"Velmark","version":"2.1","data":{"fftMode":2.0,"layout":{"zoom":1.5},"name":"Gearbox"}})");
}

TEST_F(ZqPresetTest, EmptyDataIsAnEmptyObject) {
  mPreset.StorePreset({}, PathOf("empty.velpreset"));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(mFolder / "empty.velpreset"),
            R"({"product":"Velmark","version":"2.1","data":{}})");
  EXPECT_EQ(mPreset.LoadPreset(PathOf("empty.velpreset")).Size(), 0u);
}

TEST_F(ZqPresetTest, RefusesPresetsOfAnotherProductOrVersion) {
  struct Case {
    std::string content;
    std::string expected;
  };
  // Both values are compared exactly, so a trailing space or a different case is enough to refuse
  // a file. The third file is wrong in both, and its error names the product, which shows that the
  // product is checked first. Without a product key the error comes from the key lookup instead.
  const std::vector<Case> cases = {
      {R"({"product":"Velmark","version":"2.2","data":{}})",
       "ZqKeyValueList ZqPreset::LoadPreset(std::string) version keys does not match"},
      {R"({"product":"Velmark","version":"2.1 ","data":{}})",
       "ZqKeyValueList ZqPreset::LoadPreset(std::string) version keys does not match"},
      {R"({"product":"velmark","version":"2.2","data":{}})",
       "ZqKeyValueList ZqPreset::LoadPreset(std::string) product keys does not match"},
      {R"({"version":"2.1","data":{}})", "ZqKeyValueList::Get() Invalid key: product"},
  };
  for (const Case& c : cases) {
    ZqTestTempFolder::WriteFile(mFolder / "other.velpreset", c.content);
    EXPECT_EQ(ZqErrorText<std::exception>([&] { mPreset.LoadPreset(PathOf("other.velpreset")); }), c.expected)
        << c.content;
  }
}

TEST_F(ZqPresetTest, RefusesFilesThatAreNoPresets) {
  ZqTestTempFolder::WriteFile(mFolder / "broken.velpreset", R"({"product":)");
  EXPECT_ANY_THROW(mPreset.LoadPreset(PathOf("broken.velpreset")));
  // A missing file has to be reported as an I/O error, while for broken JSON any exception will
  // do.
  EXPECT_THROW(mPreset.LoadPreset(PathOf("missing.velpreset")), ZqIoException);
}

TEST_F(ZqPresetTest, StoringAgainReplacesTheFile) {
  mPreset.StorePreset(ZqKeyValueList({{"first", 1.0}}), PathOf("p.velpreset"));
  mPreset.StorePreset(ZqKeyValueList({{"second", 2.0}}), PathOf("p.velpreset"));
  EXPECT_EQ(mPreset.LoadPreset(PathOf("p.velpreset")), ZqKeyValueList({{"second", 2.0}}));
  // One entry means that the second store replaced the file and left no working file next to it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mFolder.Path()), {}), 1);
}

TEST_F(ZqPresetTest, FailedStoreKeepsThePreviousPreset) {
  mPreset.StorePreset(ZqKeyValueList({{"good", 1.0}}), PathOf("p.velpreset"));
  const std::string before = ZqTestTempFolder::ReadFile(mFolder / "p.velpreset");
  // JSON has no NaN: the writer fails in the middle of the file.
  EXPECT_ANY_THROW(mPreset.StorePreset(ZqKeyValueList({{"a", 1.0}, {"bad", std::numeric_limits<double>::quiet_NaN()}}),
                                       PathOf("p.velpreset")));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(mFolder / "p.velpreset"), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mFolder.Path()), {}), 1) << "no partial file left";
  // A folder that does not exist.
  EXPECT_ANY_THROW(mPreset.StorePreset({}, PathOf("missing/p.velpreset")));
}

TEST_F(ZqPresetTest, AWorkingFileLeftByAKilledStoreIsNeverReadAndGoes) {
  mPreset.StorePreset(ZqKeyValueList({{"good", 1.0}}), PathOf("p.velpreset"));
  // The working file is named after the preset with ".new" appended. Its content breaks off inside
  // a key, as if the process had died while writing.
  const std::filesystem::path working = mFolder / "p.velpreset.new";
  const std::string halfWritten = R"({"product":"Velmark","version":"2.1","data":{"ne)";
  ZqTestTempFolder::WriteFile(working, halfWritten);
  EXPECT_EQ(mPreset.LoadPreset(PathOf("p.velpreset")), ZqKeyValueList({{"good", 1.0}}));
  EXPECT_FALSE(std::filesystem::exists(working)) << "removed when its preset is loaded";

  // Written again because the load above has removed it; this time a store has to cope with it.
  ZqTestTempFolder::WriteFile(working, halfWritten);
  mPreset.StorePreset(ZqKeyValueList({{"next", 2.0}}), PathOf("p.velpreset"));
  EXPECT_EQ(mPreset.LoadPreset(PathOf("p.velpreset")), ZqKeyValueList({{"next", 2.0}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mFolder.Path()), {}), 1) << "gone at the next save";
}

}  // namespace
