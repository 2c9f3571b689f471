#include <zqf/input/array/usb/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Gen1FirmwareRule, PinsTheListedBoardRevisionsToTheirVersions) {
  struct Case {
    const char* article;
    const char* revision;
    ZqVersion version;
    bool accepted;
  };
  const Case cases[] = {
      {"K35-7", "BOM1.0", ZqVersion(1, 0, 5, ""), true},
      {"K35-7", "BOM1.0", ZqVersion(1, 1, 0, ""), true},
      {"K35-7", "BOM1.0", ZqVersion(1, 1, 1, ""), false},
      {"K35-7", "BOM1.0", ZqVersion(1, 2, 0, ""), false},
      {"K35-7-R", "R_BOM1.0_2019", ZqVersion(1, 2, 0, ""), false},  // prefix and contained text
      {"K35-7", "BOM1.1", ZqVersion(1, 2, 0, ""), true},
      {"KT45-7", "BOM1.0", ZqVersion(1, 1, 0, ""), true},
      {"KT45-7", "BOM1.0", ZqVersion(1, 1, 1, ""), false},
      {"K256-7", "BOM1.0", ZqVersion(1, 3, 0, ""), true},
      {"K256-7", "BOM1.0", ZqVersion(1, 3, 0, " - usb_gen_1"), true},  // descriptions do not count
      {"K256-7", "BOM1.0", ZqVersion(1, 2, 0, ""), false},
      {"K256-7", "BOM1.0", ZqVersion(1, 3, 1, ""), false},
      {"K256-7", "BOM2.0", ZqVersion(1, 2, 0, ""), true},
      {"Bolt", "BOM0.1", ZqVersion(15, 5, 977, ""), true},
      {"Bolt", "BOM0.2", ZqVersion(15, 5, 977, ""), true},
      {"Bolt-X", "BOM0.2", ZqVersion(15, 5, 978, ""), false},
      {"Bolt", "BOM0.1", ZqVersion(21, 1, 1919, ""), false},
      {"Bolt", "BOM0.3", ZqVersion(21, 1, 1919, ""), true},
      {"FNU-7", "BOM0.3", ZqVersion(21, 1, 1919, ""), true},
      {"FNU-7", "BOM0.4", ZqVersion(21, 1, 1919, ""), true},
      {"FNU-7", "BOM0.4", ZqVersion(21, 1, 1918, ""), false},
      {"FNU-7", "BOM0.1", ZqVersion(15, 5, 977, ""), true},  // another row's revision
      {"FNU-70", "BOM0.3", ZqVersion(1, 0, 0, ""), false},   // begins with the prefix
      // The prefix must begin the article number, in its case.
      {"XK35-7", "BOM1.0", ZqVersion(9, 9, 9, ""), true},
      {"bolt", "BOM0.1", ZqVersion(1, 0, 0, ""), true},
      {"K35", "BOM1.0", ZqVersion(9, 9, 9, ""), true},
      {"", "", ZqVersion(9, 9, 9, ""), true},
      {"QRD-910", "BOM1.0", ZqVersion(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.article) + " / " + c.revision + " / " + c.version.ToString(ZqVersion::Full));
    EXPECT_EQ(ZqUsbMicrophoneArrayGen1::FirmwareCompatible(c.article, c.revision, c.version), c.accepted);
  }
}

}  // namespace
