#include <shell/arrays/ZQLConnectedArraysPanel.h>

#include <shell/bridge/ZQLWebComponents.h>
#include <shell/widgets/ZQLPlaceholderView.h>

#include "ArraysTestSupport.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ZQLConnectedArraysPanelTest, NoPanelWithoutTheComponentsFolder) {
  arrays_test::Application();
  const ZQLWebComponents::ScopedFolder none{std::filesystem::path()};
  ZqLogCapture log;
  ZQLPlaceholderView container;
  EXPECT_EQ(ZQLConnectedArraysPanel::show(&container, nullptr, nullptr, false), nullptr);
  EXPECT_EQ(container.view(), nullptr);
  EXPECT_EQ(log.Count("No web components folder: the connected arrays cannot be shown"), 1u);
}

}  // namespace
