#include <zqf/handheld/MenuController.h>

#include "handheld/ZqScreenTestSupport.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

template <typename Hardware>
int RowHeight() {
  return std::is_same_v<Hardware, uWDU> ? int(ZqImg::MeasureHeight("DummyText", 18)) + 4
                                        : int(ZqImg::MeasureHeight("DummyText", 23)) + 8;
}

template <typename Hardware>
class MenuControllerTest : public ::testing::Test {
 protected:
  ZqScreenSprites sprites;
  ZqScreenRig<Hardware> rig;
  std::shared_ptr<ZqCountingMenu<Hardware>> menu = std::make_shared<ZqCountingMenu<Hardware>>(12);
};

using Units = ::testing::Types<uWDU, Fendral>;
TYPED_TEST_SUITE(MenuControllerTest, Units);

// The selection frame's top edge lies on row `row` of the drawn list (counted from the top).
template <typename Hardware>
void ExpectSelectionFrameAtRow(const ZqScreenFrame<Hardware>& frame, int row) {
  const bool small = std::is_same_v<Hardware, uWDU>;
  const int top = (small ? 23 : 33) + row * RowHeight<Hardware>() - (small ? 1 : 2);
  const int left = small ? 18 : 17;
  EXPECT_TRUE(IsColour(PixelAt<Hardware>(frame, left + 40, top), 255, 255, 255)) << "frame top at row " << row;
  EXPECT_TRUE(IsColour(PixelAt<Hardware>(frame, left, top + 5), 255, 255, 255)) << "frame left edge at row " << row;
}

TYPED_TEST(MenuControllerTest, DrawsTwelveRowsWithHeaderFrameChevronsAndBackAndMovesWithTheButtons) {
  using HW = TypeParam;
  const bool small = std::is_same_v<HW, uWDU>;
  const std::string unit = small ? "uwdu" : "fendral";
  auto& rig = this->rig;
  auto& menu = this->menu;
  rig.Push(menu);
  ASSERT_FALSE(rig.display.Frames().empty());
  const auto& first = rig.LastFrame();
  ExpectMatchesGolden(first, "menu_" + unit + "_first");
  // Header line in grey, up to the right-hand column on the Fendral.
  const int header = HW::screenLayout.headerHeight;
  EXPECT_TRUE(IsColour(PixelAt<HW>(first, 0, header), 95, 95, 95));
  EXPECT_TRUE(IsColour(PixelAt<HW>(first, small ? 159 : 282, header), 95, 95, 95));
  if (!small) {
    EXPECT_TRUE(IsColour(PixelAt<HW>(first, 290, header), 0, 0, 0));
  }
  // The first entry selected: on the uWDU below the back row.
  EXPECT_EQ(menu->GetSelectedMenuIndex(), small ? 1u : 0u);
  ExpectSelectionFrameAtRow<HW>(first, small ? 1 : 0);
  // The up chevron is disabled only at the top: on the uWDU the back row is above.
  const ZqImg::Color upChevron = small ? PixelAt<HW>(first, 9, 35) : PixelAt<HW>(first, 298, 106);
  EXPECT_TRUE(small ? IsColour(upChevron, 255, 255, 255) : IsColour(upChevron, 95, 95, 95));
  // The enter marker by its button.
  EXPECT_TRUE(IsColour(small ? PixelAt<HW>(first, 148, 34) : PixelAt<HW>(first, 298, 161), 255, 255, 255));
  if (!small) {
    EXPECT_TRUE(IsColour(PixelAt<HW>(first, 301, 19), 255, 255, 255)) << "back icon";
  }

  const int up = small ? 0 : 1;
  const int down = small ? 1 : 3;
  const int enter = 2;
  rig.Press(up);
  rig.Press(up);
  EXPECT_EQ(menu->GetSelectedMenuIndex(), 0u) << "no wrap at the top";
  const uint64_t rows = small ? 13 : 12;
  for (uint64_t i = 0; i < rows + 2; ++i) rig.Press(down);
  EXPECT_EQ(menu->GetSelectedMenuIndex(), rows - 1) << "no wrap at the bottom";
  const auto& last = rig.LastFrame();
  ExpectMatchesGolden(last, "menu_" + unit + "_last");
  const float area = small ? 113.0f : 223.0f;
  const int lastVisibleRow = int(area / float(RowHeight<HW>())) - 1;
  ExpectSelectionFrameAtRow<HW>(last, lastVisibleRow);
  const ZqImg::Color downChevron = small ? PixelAt<HW>(last, 9, 98) : PixelAt<HW>(last, 298, 218);
  EXPECT_TRUE(IsColour(downChevron, 95, 95, 95)) << "down chevron disabled at the end";

  rig.Press(up);
  rig.Press(enter);
  EXPECT_EQ(menu->ran, std::vector<int>{11}) << "the row's action";
  // The uWDU selects its back row 250 ms after an entry.
  rig.display.Advance(std::chrono::milliseconds(250));
  EXPECT_EQ(menu->GetSelectedMenuIndex(), small ? 0u : 10u);

  // Back leaves the menu: the back row on the uWDU, button 0 on the Fendral.
  if (small) {
    rig.Press(enter);
  } else {
    rig.Press(0);
  }
  EXPECT_EQ(rig.navigation->StackSize(), 0u);
  EXPECT_TRUE(menu->HasNavigationItem()) << "leaves when its slide ends";
  rig.display.Advance(std::chrono::milliseconds(300));
  EXPECT_FALSE(menu->HasNavigationItem());
}

TYPED_TEST(MenuControllerTest, AShorterListKeepsTheSelectionOnItsLastRowAndRunsNoRowBeyondIt) {
  using HW = TypeParam;
  const bool small = std::is_same_v<HW, uWDU>;
  auto& rig = this->rig;
  auto& menu = this->menu;
  rig.Push(menu);
  for (int i = 0; i < 11; ++i) rig.Press(small ? 1 : 3);
  menu->SetRows(3);
  rig.display.RunPending();
  EXPECT_EQ(menu->GetSelectedMenuIndex(), small ? 3u : 2u);
  ExpectSelectionFrameAtRow<HW>(rig.LastFrame(), small ? 3 : 2);
  rig.Press(2);
  EXPECT_EQ(menu->ran, std::vector<int>{3});
  EXPECT_EQ(menu->populations, 2);
}

TYPED_TEST(MenuControllerTest, ReleasesAndUnusedButtonsDoNothing) {
  using HW = TypeParam;
  auto& rig = this->rig;
  auto& menu = this->menu;
  rig.Push(menu);
  const uint64_t before = menu->GetSelectedMenuIndex();
  rig.display.Button(typename HW::Button{1}, ZqHardwareEvent::Release);
  rig.display.Button(typename HW::Button{3}, ZqHardwareEvent::Release);
  // The navigation controller takes the Fendral's record button itself: straight to the menu.
  if (!std::is_same_v<HW, uWDU>) menu->HandleEvent(rig.display, typename HW::Button{4}, ZqHardwareEvent::Press);
  rig.display.RunPending();
  EXPECT_EQ(menu->GetSelectedMenuIndex(), before);
  EXPECT_TRUE(menu->ran.empty());
  EXPECT_EQ(rig.navigation->StackSize(), 1u);
}

}  // namespace

namespace {

// The goldens pass pngcheck, and Pillow finds each with its unit's size, three channels and the
// selection frame where the menu draws it.
TEST(ScreenGoldens, PassPngcheckAndPillowFindsTheirSizeChannelsAndSelection) {
  ZQ_REQUIRE_TOOL("pngcheck");
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_PYTHON_MODULE("PIL");
  const std::filesystem::path folder = GoldenPath("x").parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".png") continue;
    const auto check = zqtest::Run("pngcheck -q " + zqtest::Quoted(entry.path().string()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
  }
  const int uwduRow = int(ZqImg::MeasureHeight("DummyText", 18)) + 4;
  const int fendralRow = int(ZqImg::MeasureHeight("DummyText", 23)) + 8;
  const int uwduLast = int(113.0f / float(uwduRow)) - 1;
  const int fendralLast = int(223.0f / float(fendralRow)) - 1;
  const std::vector<std::string> probes = {
      "menu_uwdu_first:58:" + std::to_string(23 + uwduRow - 1),
      "menu_fendral_first:57:" + std::to_string(33 - 2),
      "menu_uwdu_last:58:" + std::to_string(23 + uwduLast * uwduRow - 1),
      "menu_fendral_last:57:" + std::to_string(33 + fendralLast * fendralRow - 2),
  };
  std::string command =
      "/usr/bin/python3 " + (folder / "check_goldens.py").string() + " " + zqtest::Quoted(folder.string());
  for (const std::string& probe : probes) command += " " + probe;
  const auto result = zqtest::Run(command);
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Another CImg draws other glyphs than the goldens hold: with a dpkg-query first on PATH that
// answers another version of cimg-dev, a comparison fails and names that version; with dpkg's
// own answer the same frame matches.
TEST(ScreenGoldens, AComparisonOnAnotherCimgFailsNamingItsVersion) {
  const ZqScreenSprites sprites;
  ZqScreenRig<Fendral> rig;
  rig.Push(std::make_shared<ZqCountingMenu<Fendral>>(12));
  ExpectMatchesGolden(rig.LastFrame(), "menu_fendral_first");
  ZqTestTempFolder fake;
  ZqTestTempFolder::WriteFile(fake / "dpkg-query", "#!/bin/sh\nprintf 3.2.5\n");
  std::filesystem::permissions(fake / "dpkg-query", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const ZqScopedEnvironment first("PATH", fake.Path().string() + ":" + (path ? path : ""));
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    ExpectMatchesGolden(rig.LastFrame(), "menu_fendral_first");
  }
  ASSERT_EQ(results.size(), 1);
  EXPECT_TRUE(results.GetTestPartResult(0).fatally_failed());
  EXPECT_NE(std::string(results.GetTestPartResult(0).message())
                .find("golden menu_fendral_first: the goldens hold the font of CImg 3.2.1, and cimg-dev 3.2.5 is "
                      "installed"),
            std::string::npos)
      << results.GetTestPartResult(0).message();
}

}  // namespace
