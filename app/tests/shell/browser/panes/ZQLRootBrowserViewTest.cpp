// The framed root view of the source browser: its frame drawn from the theme's tool-frame
// values, held to a golden image and to the geometry it is drawn by; the browser's panel is one.
#include <shell/browser/panes/ZQLRootBrowserView.h>

#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include "BrowserTestApplication.h"
#include "shell/controls/ControlsGolden.h"
#include "support/ZqScopedXdgFolders.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace zqlroot_browser_view_test {

namespace {

// Renders a view offscreen, then compares chosen pixels and the view's geometry with values read
// from the current theme. The expected numbers therefore follow the theme, while the golden image
// stays fixed.
class ZQLRootBrowserViewTest : public ::testing::Test, public browser_test::UsesApplication {
 protected:
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
};

// Sums the channels to 0..765 and ignores alpha, so a margin of 6 between two sums is about 2 per
// channel.
int Brightness(QRgb pixel) { return qRed(pixel) + qGreen(pixel) + qBlue(pixel); }

// Each channel must be within the tolerance, bounds included: with 2, a red of 100 matches 102 but
// not 103. Alpha is not compared.
bool Near(QRgb pixel, const QColor& colour, int tolerance = 2) {
  return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
         std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

TEST_F(ZQLRootBrowserViewTest, DrawsTheToolFrameAsTheGoldenImageShows) {
  ZQLRootBrowserView view;
  view.resize(160, 120);
  // The checks below use view coordinates as pixel indices, so they need one image pixel per view
  // point.
  const QImage picture = controls_test::Render(view);
  controls_test::ExpectMatchesGolden("root-browser-view", picture, 4, "browser");

  // The geometry, with w the frame width and r the corner radius of the theme.
  const double w = theme.toolFrameFrameWidth();
  const double r = theme.toolFrameFrameCornerRadius();
  EXPECT_DOUBLE_EQ(view.frameLineWidth(), 0.5 * r + 2.0 * w);
  const QRectF frame = view.framePath().boundingRect();
  // This reduces to -r/4, so the path runs outside the view and only the inner part of its stroke
  // shows. With w = 1 and r = 4 the line is 4 wide and centred at -1, so its inner edge lies at 1,
  // which is w.
  const double inset = w - 0.5 * view.frameLineWidth();
  EXPECT_DOUBLE_EQ(frame.left(), inset);
  EXPECT_DOUBLE_EQ(frame.right(), 160.0 - inset);
  // With w = 1 and r = 4 this is x 5, y 119, width 150, so column 5 is highlighted below and
  // column 4 is not.
  EXPECT_EQ(view.highlightBounds(), QRectF(r + w, 120.0 - w, 160.0 - 2.0 * (r + w), 1.0))
      << "one point, w above the lower edge";

  const QColor background = ZQLQtTheme::Color(theme.toolFrameBackgroundColor());
  const QColor frameColour = ZQLQtTheme::Color(theme.toolFrameFrameColor());
  const QColor highlight = ZQLQtTheme::Color(theme.toolFrameFrameHighlightColor());
  EXPECT_TRUE(Near(picture.pixel(80, 60), background)) << "the middle is the tool frame's background";
  EXPECT_TRUE(Near(picture.pixel(80, 0), frameColour)) << "the frame along the top edge";
  EXPECT_TRUE(Near(picture.pixel(0, 60), frameColour)) << "and along the left edge";
  const int highlightRow = static_cast<int>(view.highlightBounds().top());
  EXPECT_TRUE(Near(picture.pixel(80, highlightRow), highlight)) << "the highlight line";
  EXPECT_TRUE(Near(picture.pixel(static_cast<int>(r + w), highlightRow), highlight)) << "from r + w";
  EXPECT_FALSE(Near(picture.pixel(static_cast<int>(r + w) - 1, highlightRow), highlight)) << "not before";
  // The shadow falls down and to the right: inside the top and left edges, not the others.
  EXPECT_LT(Brightness(picture.pixel(80, 1)), Brightness(picture.pixel(80, 116)) - 6);
  EXPECT_LT(Brightness(picture.pixel(1, 60)), Brightness(picture.pixel(157, 60)) - 6);
  // The comparisons above would also pass if the far edges were too bright; this ties the lower
  // one to the background.
  EXPECT_TRUE(Near(picture.pixel(80, 116), background, 6));
}

TEST_F(ZQLRootBrowserViewTest, TheBrowsersPanelIsARootBrowserView) {
  // Declared before the pane so that it outlives it.
  const ZqScopedXdgFolders folders;
  ZQLSourceBrowserPane pane(std::make_shared<ZQLSourceBrowserViewController>());
  EXPECT_NE(qobject_cast<ZQLRootBrowserView*>(&pane), nullptr);
  pane.resize(260, 400);
  const QImage picture = controls_test::Render(pane);
  const QColor frameColour = ZQLQtTheme::Color(theme.toolFrameFrameColor());
  // Both samples are edge midpoints, away from the rounded corners; a child view covering the
  // frame there would fail them.
  EXPECT_TRUE(Near(picture.pixel(130, 0), frameColour)) << "the panel's frame is drawn around its views";
  EXPECT_TRUE(Near(picture.pixel(0, 200), frameColour));
}

}  // namespace

}  // namespace zqlroot_browser_view_test
