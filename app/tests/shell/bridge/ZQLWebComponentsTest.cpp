#include <shell/bridge/ZQLWebComponents.h>

#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zqlweb_components_test {

// The program's start and runs without a window never load the web engine: only the web view
// library links it, and nothing loads that library until a web window opens.
TEST(ZQLWebComponentsTest, OnlyTheWebViewLibraryLinksTheWebEngine) {
  ZQ_REQUIRE_TOOL("ldd");
  for (const char* binary : {ZQ_PROGRAM_PATH, ZQ_APP_LIBRARY}) {
    const auto linked = zqtest::Run("ldd " + zqtest::Quoted(binary));
    ASSERT_EQ(linked.exitCode, 0) << linked.output;
    EXPECT_EQ(linked.output.find("WebEngine"), std::string::npos) << binary << "\n" << linked.output;
  }
  const auto web = zqtest::Run("ldd " + zqtest::Quoted(ZQ_WEBVIEW_LIBRARY));
  EXPECT_NE(web.output.find("libQt6WebEngineCore"), std::string::npos) << web.output;
  EXPECT_FALSE(ZQLWebComponents::webViewLibraryLoaded());
}

TEST(ZQLWebComponentsTest, NoWindowWithoutTheComponentsFolder) {
  EXPECT_TRUE(ZQLWebComponents::folder().empty());
  EXPECT_FALSE(ZQLWebComponents::openSourceGroupingWindow(nullptr, nullptr, nullptr));
  {
    const ZQLWebComponents::ScopedFolder folder("/opt/web_components");
    EXPECT_EQ(ZQLWebComponents::folder(), "/opt/web_components");
  }
  EXPECT_TRUE(ZQLWebComponents::folder().empty());
  EXPECT_FALSE(ZQLWebComponents::webViewLibraryLoaded());
}

}  // namespace zqlweb_components_test
