// The desktop entry names the product's file types, and the shared MIME database file declares
// each of them with its ending.
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zqldesktop_entry_test {

namespace {

const std::filesystem::path kDesktop = std::filesystem::path(ZQ_SOURCE_DIR) / "app" / "desktop";

}  // namespace

TEST(ZQLDesktopEntryTest, OpensEveryFileTypeOfTheProduct) {
  const std::string entry = ZqTestTempFolder::ReadFile(kDesktop / "Velmark-Ruvodezu-Camera.desktop");
  ASSERT_NE(entry.find("Exec=Velmark-Ruvodezu-Camera %F\n"), std::string::npos) << entry;
  const size_t mime = entry.find("MimeType=");
  ASSERT_NE(mime, std::string::npos);
  std::vector<std::string> types;
  std::stringstream list(entry.substr(mime + 9, entry.find('\n', mime) - mime - 9));
  for (std::string type; std::getline(list, type, ';');) types.push_back(type);

  const std::string database = ZqTestTempFolder::ReadFile(kDesktop / "Velmark-Ruvodezu-Camera-mime.xml");
  const std::map<std::string, std::string> expected = {
      {"application/x-velmark-recording", "*.vel"},         {"application/x-velmark-recording-bundle", "*.veld"},
      {"application/x-velmark-sliced-recording", "*.vels"}, {"application/x-velmark-scenes", "*.velscenes"},
      {"application/x-velmark-preset", "*.velpreset"},
  };
  EXPECT_EQ(types.size(), expected.size());
  for (const auto& [type, glob] : expected) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    const size_t declared = database.find("<mime-type type=\"" + type + "\">");
    ASSERT_NE(declared, std::string::npos) << type;
    EXPECT_EQ(database.find("<glob pattern=\"" + glob + "\" case-sensitive=\"true\"/>", declared),
              database.find("<glob ", declared))
        << type;
  }
  ZQ_REQUIRE_TOOL("xmllint");
  const auto lint =
      zqtest::Run("xmllint --noout " + zqtest::Quoted((kDesktop / "Velmark-Ruvodezu-Camera-mime.xml").string()));
  EXPECT_EQ(lint.exitCode, 0) << lint.output;
}

}  // namespace zqldesktop_entry_test
