/*
 * Checks two conditions under which ZQLConnectedArraysPanel::show gives no panel: it returns null,
 * leaves the container without a view and logs the reason once.
 */
#include <shell/arrays/ZQLConnectedArraysPanel.h>

#include <shell/bridge/ZQLWebComponents.h>
#include <shell/widgets/ZQLPlaceholderView.h>

#include "ArraysTestSupport.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace zqlconnected_arrays_panel_test {

namespace {

TEST(ZQLConnectedArraysPanelTest, NoPanelWithoutTheComponentsFolder) {
  arrays_test::Application();
  // An empty path stands for a missing components folder while this object lives.
  const ZQLWebComponents::ScopedFolder none{std::filesystem::path()};
  ZqLogCapture log;
  ZQLPlaceholderView container;
  EXPECT_EQ(ZQLConnectedArraysPanel::show(&container, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(container.view(), nullptr);
  EXPECT_EQ(log.Count("No web components folder: the connected arrays cannot be shown"), 1u);
}

// Started as root with its sandbox on, the web engine would end the program: the list stays.
TEST(ZQLConnectedArraysPanelTest, NoPanelAsRootWithTheWebEnginesSandboxOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs only as root";
  arrays_test::Application();
  // An existing folder takes show past the check for the components folder, so the refusal comes
  // from the sandbox check. The two variables are removed because a setting inherited from the
  // environment could turn the sandbox off.
  const ZQLWebComponents::ScopedFolder folder{std::filesystem::temp_directory_path()};
  ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  ZqLogCapture log;
  ZQLPlaceholderView container;
  EXPECT_EQ(ZQLConnectedArraysPanel::show(&container, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(container.view(), nullptr);
  // The text also names the way out and what the user sees instead, so it is checked in full.
  EXPECT_EQ(log.Count("The connected arrays' web view does not run as root with its sandbox "
                      "(QTWEBENGINE_DISABLE_SANDBOX=1 turns the sandbox off): the arrays are listed by name"),
            1u);
}

}  // namespace

}  // namespace zqlconnected_arrays_panel_test
