// The curve record and its rows, the axis view, the curve plot view (range, limits, legend,
// maxima, crosshair, keys, exports), the multi view's pages and the line plot view, on Qt's
// offscreen platform.
#include "ListeningPanelFixture.h"

#include "rpm/RpmTestFixture.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqWaitUntil.h"

#include "shell/controls/ControlsGolden.h"
#include "support/ZqTestTools.h"

#include <shell/listening/ZQLAxisView.h>
#include <shell/listening/ZQLCurve.h>
#include <shell/listening/ZQLCurvePlotView.h>
#include <shell/listening/ZQLMultiView.h>

#include <core/rpm/RpmProcessing.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zqlcurve_plot_view_test {

namespace {

// Returns a path under the listening output folder where no file exists yet: a leftover of an
// earlier run is removed, so a test can't pass on old contents. A folder that can't be created or
// a file that can't be removed throws.
std::filesystem::path Scratch(const std::string& name) {
  const std::filesystem::path folder = controls_test::GoldenOutputFolder("listening") / "curves";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / name;
  std::filesystem::remove(file);
  return file;
}

// Reads in binary so that line ends are compared as written. A file that can't be opened gives an
// empty string, not an error.
std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first argument of ExportCsv() chooses between starting the file anew (true) and appending to
// it (false). The three curves therefore end up in one file, in the order of the calls.
TEST(CurveTest, RowsOfValuesAndXValues) {
  const std::filesystem::path file = Scratch("rows.csv");
  ZQLCurve pairs;
  // The value comes first and its x second, yet the export writes the row of x values above the
  // row of values.
  pairs.AddPair(1.0f, 100.0f);
  pairs.AddPair(2.5f, 200.0f);
  ZQLCurve values;
  values.AddValue(1.0f);
  values.AddValue(2.5f);
  ZQLCurve fresh;
  ASSERT_TRUE(pairs.ExportCsv(true, file.string()));
  ASSERT_TRUE(values.ExportCsv(false, file.string()));
  ASSERT_TRUE(fresh.ExportCsv(false, file.string()));
  // The paired curve gives two rows and the curve of plain values one. The curve without points
  // still adds two empty rows, which are the last two line ends.
  EXPECT_EQ(Contents(file), "100.000000,200.000000,\n1.000000,2.500000,\n1.000000,2.500000,\n\n\n");
  // A new file starts again.
  ASSERT_TRUE(values.ExportCsv(true, file.string()));
  EXPECT_EQ(Contents(file), "1.000000,2.500000,\n");
  // The export doesn't create missing folders; it reports failure instead.
  EXPECT_FALSE(values.ExportCsv(true, (file.parent_path() / "missing" / "x.csv").string()));
}

// An independent CSV reader checks the format. The comma after the last value makes an empty last
// cell in each row, which the script requires and then drops.
TEST(CurveTest, PythonCsvReadsTheValuesBackToSixDigits) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  const std::filesystem::path file = Scratch("python.csv");
  ZQLCurve curve;
  const std::vector<float> values = {0.125f, -3.5f, 1234.567f, 1e-3f, 98765.4f};
  // The x values are 0, 10, 20, 30 and 40, which the script compares exactly. The values get a
  // tolerance, because floats such as 98765.4 are not stored exactly and are written with six
  // decimals.
  for (size_t i = 0; i < values.size(); ++i) curve.AddPair(values[i], static_cast<float>(i) * 10.0f);
  ASSERT_TRUE(curve.ExportCsv(true, file.string()));
  std::string expected = "[";
  for (const float value : values) expected += std::to_string(static_cast<double>(value)) + ",";
  const std::string script =
      "import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1])))\n"
      "assert len(rows)==2 and all(r[-1]=='' for r in rows), rows\n"
      "x=[float(v) for v in rows[0][:-1]]; y=[float(v) for v in rows[1][:-1]]\n"
      "assert x==[0,10,20,30,40], x\n"
      "want=[0.125,-3.5,1234.567,0.001,98765.4]\n"
      "assert all(abs(a-b)<=max(1e-6,abs(b)*1e-6)+1e-3*(abs(b)>1000) for a,b in zip(y,want)), y\n"
      "print(len(y))\n";
  const std::filesystem::path program = Scratch("check.py");
  // The unnamed stream closes at the end of this statement, so the script is completely on disk
  // before Python starts.
  std::ofstream(program) << script;
  const zqtest::CommandResult result =
      zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(program.string()) + " " + zqtest::Quoted(file.string()));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "5\n");
}

// A time belongs to the pair of neighbouring timestamps that encloses it, and the result is the
// index of the later one. With 10, 20 and 30, time 15 gives 1. A time equal to an inner timestamp
// counts towards the following pair, so 20 gives 2, while the last timestamp still belongs to the
// last pair. Times outside the range give -1, and so does a curve with fewer than two timestamps.
TEST(CurveTest, IndexForTimeFindsTheLaterTimeOfAPair) {
  ZQLCurve curve;
  EXPECT_EQ(curve.IndexForTime(15), -1);
  curve.AddTimestamp(ZqTimestamp(10));
  EXPECT_EQ(curve.IndexForTime(10), -1);
  curve.AddTimestamp(ZqTimestamp(20));
  curve.AddTimestamp(ZqTimestamp(30));
  const struct {
    int64_t time;
    int index;
  } cases[] = {{15, 1}, {20, 2}, {30, 2}, {10, 1}, {5, -1}, {35, -1}};
  for (const auto& entry : cases) EXPECT_EQ(curve.IndexForTime(entry.time), entry.index) << entry.time;
  EXPECT_EQ(curve.GetTimestampNanoSeconds(2), 30);
}

// The limit counts bytes, not characters, and a character that would cross it is left out whole,
// so the label remains valid UTF-8. After 252 bytes one three-byte character fits exactly, 252 + 3
// = 255, and a second one is dropped.
TEST(CurveTest, LabelsAreCutTo255BytesAtACharacterBoundary) {
  ZQLCurve curve;
  EXPECT_STREQ(curve.GetLabel(), "");
  curve.SetLabel(std::string(300, 'a'));
  EXPECT_EQ(std::string(curve.GetLabel()), std::string(255, 'a'));
  // 254 bytes, then a two-byte character that does not fit whole.
  curve.SetLabel(std::string(254, 'b') + "\xc3\xa9" + "c");
  EXPECT_EQ(std::string(curve.GetLabel()), std::string(254, 'b'));
  curve.SetLabel(std::string(253, 'b') + "\xc3\xa9" + "c");
  EXPECT_EQ(std::string(curve.GetLabel()), std::string(253, 'b') + "\xc3\xa9");
  curve.SetLabel(std::string(252, 'd') + "\xe2\x82\xac\xe2\x82\xac");
  EXPECT_EQ(std::string(curve.GetLabel()), std::string(252, 'd') + "\xe2\x82\xac");
}

TEST(CurveTest, FixedArraysClearAndDiscard) {
  // Five x values from 0 to 1 include both ends, so the spacing is 1 / 4 and the second one is
  // 0.25.
  ZQLCurve spaced(5, 0.0f, 1.0f);
  EXPECT_EQ(spaced.GetPointCount(), 5);
  EXPECT_FLOAT_EQ(spaced.GetFixedXValues()[4], 1.0f);
  EXPECT_FLOAT_EQ(spaced.GetFixedXValues()[1], 0.25f);
  const float values[] = {3.0f, 4.0f, 5.0f};
  // An array given without x values uses the index as x.
  ZQLCurve indexed(values, 3);
  EXPECT_FLOAT_EQ(indexed.GetFixedXValues()[2], 2.0f);
  EXPECT_FLOAT_EQ(indexed.GetFixedValues()[1], 4.0f);
  indexed.AddValue(1.0f);
  indexed.SetLabel("kept");
  EXPECT_FLOAT_EQ(indexed.GetXValue(0), 0.0f);
  // The curve holds a single added value, yet asking for index 7 gives 7: without x values of its
  // own the index itself is returned, with no check against the size.
  EXPECT_FLOAT_EQ(indexed.GetXValue(7), 7.0f);
  // Clear() empties the points but keeps the curve active and labelled, so it can be filled again.
  // Discard() below takes it out of use and drops its fixed values.
  indexed.Clear();
  EXPECT_EQ(indexed.Size(), 0u);
  EXPECT_EQ(indexed.GetPointCount(), 0);
  EXPECT_TRUE(indexed.IsActive());
  EXPECT_STREQ(indexed.GetLabel(), "kept");
  indexed.Discard();
  EXPECT_FALSE(indexed.IsActive());
  EXPECT_EQ(indexed.GetFixedValues(), nullptr);
}

class PlotViewTest : public ::testing::Test {
 protected:
  // Widgets need an existing application. As a member of the base fixture it is set up before the
  // test body and before the members of derived fixtures, such as the view in CurvePlotGoldenTest.
  QApplication& application = listening_test::Application();
};

// The number of pixels of a colour in a column or row.
int CountInColumn(const QImage& image, int x, QRgb color) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) count += image.pixel(x, y) == color ? 1 : 0;
  return count;
}

// The topmost row of the column with exactly this colour, or -1 if there is none. Blended edge
// pixels don't match.
int RowOf(const QImage& image, int x, QRgb color) {
  for (int y = 0; y < image.height(); ++y) {
    if (image.pixel(x, y) == color) return y;
  }
  return -1;
}

TEST_F(PlotViewTest, AxisViewPlacesItsAxesAtTheValueZero) {
  ZQLAxisView view;
  view.setDrawBackground(false);
  view.setDrawBorder(false);
  view.resize(110, 110);
  // The defaults are floats widened to double. 0.01f isn't the double 0.01, so the expected value
  // needs the same conversion.
  EXPECT_DOUBLE_EQ(view.xMinValue, static_cast<double>(0.01f));
  EXPECT_DOUBLE_EQ(view.yMinValue, static_cast<double>(-0.1f));
  // Value 0 at 1/11 of the height; no y axis left of the range.
  EXPECT_NEAR(view.zeroY(110), 10.0, 1e-5);
  QImage image = controls_test::Render(view, Qt::black);
  const QRgb blue = QColor(Qt::blue).rgb();
  EXPECT_GE(CountInColumn(image, 50, blue), 1);
  // zeroY() counts from the bottom and image rows from the top, so a height of 10 in a 110-point
  // view falls at row 99 or 100, depending on rounding. Either is accepted.
  EXPECT_EQ(RowOf(image, 50, blue), 110 - 10 - 1 + (image.pixel(50, 100) == blue ? 1 : 0));
  // One blue pixel at most in a column shows two things: the x axis is one pixel thick, and no y
  // axis is drawn, since the x range starts just above 0.
  for (int x = 0; x < 110; ++x) EXPECT_LE(CountInColumn(image, x, blue), 1) << x;

  // Both axes through the middle with ticks; none on a 15-point-narrow view.
  view.xMinValue = -1.0;
  view.yMinValue = -1.0;
  view.drawXTickMarks = true;
  view.drawYTickMarks = true;
  image = controls_test::Render(view, Qt::black);
  // Column 55 holds the y axis, which runs through nearly the full height. Column 30 holds just
  // the x axis and a tick across it.
  EXPECT_GE(CountInColumn(image, 55, blue), 100);
  EXPECT_GE(CountInColumn(image, 30, blue), 9);  // a tick of 10 points across the x axis
  view.resize(15, 15);
  image = controls_test::Render(view, Qt::black);
  EXPECT_LE(CountInColumn(image, 0, blue), 1);
  // An axis whose 0 lies on the bottom edge is not drawn.
  view.resize(100, 100);
  view.yMinValue = 0.0;
  view.xMinValue = 0.0;
  view.drawXTickMarks = view.drawYTickMarks = false;
  image = controls_test::Render(view, Qt::black);
  for (int x = 0; x < 100; ++x) EXPECT_EQ(CountInColumn(image, x, blue), 0) << x;
}

TEST_F(PlotViewTest, TheValueRangeFollowsTheValues) {
  ZQLCurvePlotView view;
  view.resize(200, 100);
  EXPECT_EQ(view.getCurveCount(), 0);
  EXPECT_EQ(view.selectedCurve(), -1);
  const int curve = view.newCurve();
  EXPECT_EQ(curve, 0);
  view.addPointToCurve(curve, 10.0f);
  // With a single point the last index is 0, so the x range has no width yet.
  EXPECT_EQ(view.xMax(), 0.0f);
  view.addPointToCurve(curve, 20.0f);
  // The range leaves a fifth of the value as a margin: 20 * 1.2 = 24 at the top and 10 * 0.8 = 8
  // at the bottom. For a negative minimum the margin goes further down, -5 * 1.2 = -6 below.
  EXPECT_FLOAT_EQ(view.yMax(), 24.0f);
  EXPECT_FLOAT_EQ(view.yMin(), 8.0f);
  EXPECT_FLOAT_EQ(view.xMax(), 1.0f);
  view.addPointToCurve(curve, -5.0f);
  EXPECT_FLOAT_EQ(view.yMin(), -6.0f);
  (void)controls_test::Render(view);
  // Drawing changes the range: the lower bound is 0 afterwards although the curve holds -5. Code
  // that reads yMin() gets different answers before and after a paint.
  EXPECT_FLOAT_EQ(view.yMin(), 0.0f);
  // Two curves of 10 and 4 points: the longer one sets the range.
  ZQLCurvePlotView two;
  const int a = two.newCurveLast();
  const int b = two.newCurveLast();
  EXPECT_EQ(b, 1);
  // The curve added last becomes the selected one, which several tests below rely on.
  EXPECT_EQ(two.selectedCurve(), 1);
  for (int i = 0; i < 10; ++i) two.addPointToCurve(a, static_cast<float>(i));
  for (int i = 0; i < 4; ++i) two.addPointToCurve(b, 1.0f);
  EXPECT_FLOAT_EQ(two.xMax(), 9.0f);
}

TEST_F(PlotViewTest, ClicksSetTheLimitsInTurnAndTimesPlaceThem) {
  ZQLCurvePlotView view;
  view.resize(100, 50);
  const int curve = view.newCurve();
  for (int i = 0; i < 11; ++i) {
    view.addPointToCurve(curve, static_cast<float>(i));
    // The times run from 1000 for index 0 to 11000 for index 10. The limits set by time further
    // down are looked up among them.
    view.addRefToCurve(curve, ZqTimestamp(1000 * (i + 1)));
  }
  // x_max 10 over 100 points: index i at 10 i.
  for (const int index : {3, 7, 5}) QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(index * 10, 25));
  EXPECT_EQ(view.lowerLimitIndex(), 5);
  EXPECT_EQ(view.upperLimitIndex(), -1);
  // 2500 lies between index 1 (2000) and index 2 (3000), and the later one is taken. The limit
  // then reads back as 3000, not as the time given. 99999 is after the last point, so that limit
  // is unset and reads as 0.
  view.SetLowerLimit(ZqTimestamp(2500));
  view.SetUpperLimit(ZqTimestamp(99999));
  EXPECT_EQ(view.lowerLimitIndex(), 2);
  EXPECT_EQ(view.upperLimitIndex(), -1);
  EXPECT_EQ(view.GetLowerLimit(), 3000);
  EXPECT_EQ(view.GetUpperLimit(), 0);
  // Without a curve there are no times to search, so setting a limit leaves it unset.
  ZQLCurvePlotView empty;
  empty.SetLowerLimit(ZqTimestamp(5));
  EXPECT_EQ(empty.lowerLimitIndex(), -1);
  EXPECT_EQ(empty.GetLowerLimit(), 0);
}

TEST_F(PlotViewTest, KeysMoveTheSelectionAndDiscardCurves) {
  ZQLCurvePlotView view;
  // The view reacts to the release of a key. Sending the event straight to it needs neither a
  // window nor the keyboard focus.
  QKeyEvent down(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &down);  // no curves: nothing changes
  EXPECT_EQ(view.selectedCurve(), -1);
  for (int i = 0; i < 3; ++i) view.newCurveLast();
  // Down steps to the previous curve and wraps from the first to the last; Up steps forward and
  // wraps the other way. Right stops at the last curve and Left at the first. With nothing
  // selected, Down picks the last curve while Up leaves it at -1.
  const struct {
    int selectedBefore;
    int key;
    int selectedAfter;
  } cases[] = {{0, Qt::Key_Down, 2}, {1, Qt::Key_Down, 0},  {-1, Qt::Key_Down, 2},
               {2, Qt::Key_Up, 0},   {0, Qt::Key_Up, 1},    {-1, Qt::Key_Up, -1},
               {0, Qt::Key_Left, 0}, {2, Qt::Key_Right, 2}, {1, Qt::Key_Right, 2}};
  for (const auto& entry : cases) {
    // An index equal to the number of curves is out of range and clears the selection; this is how
    // the -1 cases get their starting state.
    view.setActiveCurve(entry.selectedBefore < 0 ? view.getCurveCount() : entry.selectedBefore);
    QKeyEvent key(QEvent::KeyRelease, entry.key, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &key);
    EXPECT_EQ(view.selectedCurve(), entry.selectedAfter) << entry.selectedBefore << " " << entry.key;
  }
  view.setActiveCurve(1);
  QKeyEvent c(QEvent::KeyRelease, Qt::Key_C, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &c);
  // The C key marks the selected curve inactive but leaves it in the list, so the count and the
  // indices of the other curves don't change.
  EXPECT_FALSE(view.curve(1)->IsActive());
  EXPECT_EQ(view.getCurveCount(), 3);
}

TEST_F(PlotViewTest, ExportWritesTheActiveUnselectedCurvesThroughATemporaryFile) {
  ZQLCurvePlotView view;
  for (int i = 0; i < 3; ++i) {
    const int curve = view.newCurveLast();
    view.addPointToCurve(curve, static_cast<float>(i + 1));
  }
  // Of the values 1, 2 and 3, the first curve is now inactive and the third is selected, which
  // leaves the 2 as the one row to be written.
  view.deleteCurve(0);  // curve 1 inactive, curve 3 selected
  const std::filesystem::path file = Scratch("export.csv");
  // The old contents show that a successful export replaces the file, and the later calls show
  // that a failing one leaves it alone.
  std::ofstream(file) << "old contents\n";
  ASSERT_TRUE(view.exportCSV(file.string()));
  EXPECT_EQ(Contents(file), "2.000000,\n");
  // The temporary file stands beside the target under its name plus ".tmp" and must be gone after
  // success.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  // With only the selected curve left the file stays as it is.
  ZQLCurvePlotView single;
  single.addPointToCurve(single.newCurve(), 1.0f);
  EXPECT_FALSE(single.exportCSV(file.string()));
  EXPECT_EQ(Contents(file), "2.000000,\n");
  // An unwritable place reports it and leaves nothing behind.
  EXPECT_FALSE(view.exportCSV((file.parent_path() / "missing" / "x.csv").string()));
  const std::filesystem::path picture = Scratch("curves.png");
  view.resize(120, 60);
  ASSERT_TRUE(view.saveToPng(picture.string()));
  controls_test::ExpectPngcheckPasses(picture);
}

class CurvePlotGoldenTest : public PlotViewTest {
 protected:
  CurvePlotGoldenTest() {
    view.resize(300, 150);
    // Font and pixel size are fixed so that the text in the compared pictures doesn't follow the
    // system's default font or resolution.
    view.textFont = QFont("DejaVu Sans");
    view.textFont.setPixelSize(10);
    // Each row holds a start value and a rise per point. With i % 17 the curves are saw teeth
    // whose peaks lie 16 steps above the start: 18, 34 and 40. The maxima are thus well apart.
    const float shapes[3][2] = {{10.0f, 0.5f}, {30.0f, 0.25f}, {20.0f, 1.25f}};
    const char* labels[3] = {"first", "second", "third"};
    for (int c = 0; c < 3; ++c) {
      auto curve = std::make_unique<ZQLCurve>();
      curve->SetColor(c == 0 ? 0.0f : 1.0f, c == 1 ? 0.5f : 1.0f, c == 2 ? 0.0f : 1.0f);
      curve->SetLabel(labels[c]);
      // The view takes over the curve, so the pointer is empty after this and points are added
      // through the index.
      const int index = view.addCurve(std::move(curve));
      for (int i = 0; i < 40; ++i)
        view.addPointToCurve(index, shapes[c][0] + shapes[c][1] * static_cast<float>(i % 17));
    }
    view.setActiveCurve(2);
  }
  ZQLCurvePlotView view;
};

TEST_F(CurvePlotGoldenTest, LegendMaximaAndCrosshairAndTheLegendSquareRemovesACurve) {
  controls_test::ExpectMatchesGolden("curves-legend-maxima", controls_test::Render(view), 40, "listening");
  ASSERT_EQ(view.legendRects().size(), 3u);
  // The list of rectangles runs parallel to the curves. The selected curve keeps a null entry, so
  // that positions still match the curve indices.
  EXPECT_TRUE(view.legendRects()[2].isNull());  // the selected curve is not listed
  EXPECT_FALSE(view.legendRects()[0].isNull());

  // The crosshair follows the mouse while the window is active.
  view.show();
  view.activateWindow();
  // Activation happens asynchronously. Without the wait, the mouse move could arrive before the
  // window is active, and the crosshair would be missing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  QTest::mouseMove(&view, QPoint(150, 75));
  EXPECT_EQ(view.mouseOverIndex(), view.CoordinateToIndex(150.0f));
  controls_test::ExpectMatchesGolden("curves-crosshair", controls_test::Render(view), 40, "listening");

  // A click on the first entry's square removes that curve; the selection stays at its place.
  const QRectF square = view.legendRects()[0];
  // Legend rectangles count y from the bottom and mouse positions from the top, so y is subtracted
  // from the view's height.
  const QPoint click(static_cast<int>(square.center().x()), view.height() - static_cast<int>(square.center().y()));
  QTest::mouseClick(&view, Qt::LeftButton, {}, click);
  ASSERT_EQ(view.getCurveCount(), 2);
  EXPECT_STREQ(view.curve(0)->GetLabel(), "second");
  // The selected index was 2. With two curves left it points past the end, so nothing is selected;
  // the selection doesn't move along with the third curve.
  EXPECT_EQ(view.selectedCurve(), -1);
  view.hide();
}

TEST_F(PlotViewTest, MultiViewShowsOnePagePerTabAndForwardsByIndex) {
  ZQLMultiView multi;
  multi.resize(300, 200);
  EXPECT_EQ(multi.newCurvePlot(), 0);
  EXPECT_EQ(multi.newCurvePlot(), 1);
  multi.setCurvePlotLabel("A", 0);
  multi.setCurvePlotLabel("B", 1);
  multi.show();
  // A new page becomes the active one, so the second is shown and the first hidden.
  EXPECT_EQ(multi.activeCurvePlot(), 1);
  EXPECT_TRUE(multi.getCurvePlot(0)->isHidden());
  // The page leaves 10 points at each side and 20 above and below: 300 - 20 = 280 wide and 200 -
  // 40 = 160 high.
  EXPECT_EQ(multi.getCurvePlot(1)->geometry(), QRect(10, 20, 280, 160));

  multi.setActiveCurvePlot(0);
  // Kept for the comparison further down, where the picture must differ once the other tab is
  // active.
  const QImage before = controls_test::Render(multi);
  ASSERT_EQ(multi.tabRects().size(), 2u);
  EXPECT_EQ(multi.selectorHitTest(QPoint(0, 0)), -1);
  // Tab rectangles are in widget coordinates, unlike the legend's, so the centre can be clicked
  // without turning y round.
  QTest::mouseClick(&multi, Qt::LeftButton, {}, multi.tabRects()[1].center());
  EXPECT_EQ(multi.activeCurvePlot(), 1);
  EXPECT_TRUE(multi.getCurvePlot(0)->isHidden());
  EXPECT_FALSE(multi.getCurvePlot(1)->isHidden());
  controls_test::ExpectMatchesGolden("multi-second-tab", controls_test::Render(multi), 40, "listening");
  EXPECT_NE(before, controls_test::Render(multi));

  // Curve calls by page index.
  const int curve = multi.newCurveLastInCurvePlot(1);
  multi.addToCurvePlot(1, curve, 3.0f);
  multi.addPairToCurvePlot(1, curve, 5.0f, 4.0f);
  multi.refToCurvePlot(0, multi.newCurveInCurvePlot(0), ZqTimestamp(10));
  // There is no page 7. The call must be ignored without touching the label of a curve on another
  // page.
  multi.setCurveLabel("ignored", 7, 0);
  multi.setCurveLabel("kept", 1, curve);
  EXPECT_EQ(multi.getCurvePlot(1)->getCurveLabel(curve), "kept");
  EXPECT_EQ(multi.curveCountInPlot(1), 1);
  EXPECT_EQ(multi.getCurvePlot(1)->curve(curve)->Size(), 2u);
  // Clearing the last curve discards it but keeps its place in the page. clearCurvePlot() then
  // removes the places too, so the count falls to 0.
  multi.clearLastCurveInCurvePlot(1);
  EXPECT_FALSE(multi.getCurvePlot(1)->curve(curve)->IsActive());
  multi.clearCurvePlot(1);
  EXPECT_EQ(multi.curveCountInPlot(1), 0);

  // cleanup forgets the pages; the next one is page 0 again.
  multi.cleanup();
  EXPECT_EQ(multi.selectorHitTest(QPoint(15, 190)), -1);
  EXPECT_EQ(multi.newCurvePlot(), 0);
  multi.hide();
}

TEST_F(PlotViewTest, MultiViewExportsTheSecondPageOnly) {
  ZQLMultiView multi;
  multi.newCurvePlot();
  const std::filesystem::path file = Scratch("multi.csv");
  // With one page there is nothing to export: the call fails and must not leave an empty file.
  EXPECT_FALSE(multi.exportCSV(file.string()));
  EXPECT_FALSE(std::filesystem::exists(file));
  multi.newCurvePlot();
  multi.addToCurvePlot(1, multi.newCurveInCurvePlot(1), 7.0f);
  multi.addToCurvePlot(1, multi.newCurveInCurvePlot(1), 8.0f);  // selected, not written
  ASSERT_TRUE(multi.exportCSV(file.string()));
  EXPECT_EQ(Contents(file), "7.000000,\n");
  multi.resize(100, 80);
  const std::filesystem::path picture = Scratch("multi.png");
  ASSERT_TRUE(multi.saveToPng(picture.string()));
  controls_test::ExpectPngcheckPasses(picture);
}

// Supplies the same fixed values at each request, so a drawing depends on the view's settings
// alone.
class Magnitudes : public ZQLLinePlotViewDataSource {
 public:
  explicit Magnitudes(std::vector<float> values) : mValues(std::move(values)) {}
  std::vector<float> evenlySpacedMagnitudesInLinePlotView(ZQLLinePlotView&) override { return mValues; }

 private:
  std::vector<float> mValues;
};

TEST_F(PlotViewTest, LinePlotResamplesTheMagnitudesToTheWidth) {
  ZQLLinePlotView view;
  view.resize(200, 100);
  view.yMinValue = 0.0;
  view.yMaxValue = 1000.0;
  (void)controls_test::Render(view);
  // A view without a data source and one whose source returns no values both have to draw without
  // points; the second case follows below.
  EXPECT_TRUE(view.drawnPoints().empty());
  view.dataSource = std::make_shared<Magnitudes>(std::vector<float>());
  (void)controls_test::Render(view);
  EXPECT_TRUE(view.drawnPoints().empty());
  std::vector<float> ramp(1000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  view.dataSource = std::make_shared<Magnitudes>(ramp);
  const QImage image = controls_test::Render(view, Qt::black);
  ASSERT_EQ(view.drawnPoints().size(), 200u);
  // 1000 values are spread over 200 columns so that the first column takes value 0 and the last
  // value 999. Column 100 is at 502.01, takes value 502 and lies at 502 * 100 / 1000 = 50.2.
  // Values are picked by rounding down, not interpolated, and y counts upwards from the bottom.
  const double step = 999.0 / 199.0;
  for (int x : {0, 1, 100, 199}) {
    EXPECT_DOUBLE_EQ(view.drawnPoints()[static_cast<size_t>(x)].y(), std::floor(x * step) * 100.0 / 1000.0) << x;
  }
  // Green from the bottom-left towards the top-right.
  const QRgb green = QColor(Qt::green).rgb();
  EXPECT_GE(CountInColumn(image, 150, green), 1);
  view.downSampleGraphToFrame = false;
  (void)controls_test::Render(view);
  // Without resampling point 150 is simply value 150, so its height is 150 * 100 / 1000 = 15.
  EXPECT_DOUBLE_EQ(view.drawnPoints()[150].y(), 15.0);
}

}  // namespace

namespace {

// The order analysis of a run-up whose tone follows the 4th order: every speed bin's spectrum is
// written as a curve row ("%f," values, after a row of the band's frequencies) and numpy finds the
// strongest order of each bin within one frequency cell of 4.
TEST(CurveTest, NumpyFindsTheRunUpsOrderInTheExportedSpectrogramRows) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  constexpr double kRate = 8000.0;
  const ZqTimestamp start = AtSeconds(1000.0);
  // The 4th order is 4 / 60 Hz per unit of speed, so the tone climbs from 40 Hz at 600 to 120 Hz
  // at 1800. It stays well inside the analysed band of 20 to 200 Hz.
  const SpeedRamp ramp{600.0, 1800.0, 20.0};
  const auto recording = std::make_shared<PulseRecording>(start, start + 25.0, ramp, 100.0);
  auto group = recording->AddGroup(std::make_shared<FakeArrayStreamGroup>("A1"));
  group->AddStream("ArrayAudio");
  group->AddStream("ArraySensor", SensorKeys(1, "SensorTypeRpm", 100.0, 0.1));
  AudioEndpoint endpoint(kRate);
  Session session;
  session.AddSessionResource(std::make_shared<FileSessionResource>());
  const auto tone = std::make_shared<ToneRenderer>(start, ramp, 4.0 / 60.0, kRate);
  // The processing gets plain pointers to the endpoint and the session. Both are declared before
  // it and so are destroyed after it.
  RpmProcessing processing(recording, &endpoint, &session, start, start + 20.0, recording->Sensor(), "A1", 20.0f,
                           200.0f, 60.0f, RpmProcessing::Sizes{32, 64, 1024},
                           [tone](ZqTimestamp from, ZqTimestamp to, const RpmProcessing::BeamSampleFunction& deliver,
                                  ZqSignal<void()>& cancel) { return (*tone)(from, to, deliver, cancel); });
  processing.Start();
  // An error ends the wait as well, so a failed analysis is reported at once with its description
  // and not as a timeout.
  ASSERT_TRUE(ZqWaitUntil(
      [&] {
        const auto state = processing.GetCurrentState();
        return state == RpmProcessing::Finished || state == RpmProcessing::Error;
      },
      std::chrono::seconds(60)));
  processing.Stop();
  ASSERT_EQ(processing.GetCurrentState(), RpmProcessing::Finished) << processing.GetErrorDescription();

  const int bins = processing.GetRpmCount();
  const int frequencies = processing.GetDftFrequencyCount();
  const std::vector<float> cells = processing.CopySpectrogram();
  // The bins include both ends of the speed range, hence the division by one less than their
  // number. The same holds for the frequencies below, whose cells are 180 / 63 = 2.86 Hz wide.
  const float step = (processing.GetRpmMax() - processing.GetRpmMin()) / static_cast<float>(bins - 1);
  const std::filesystem::path file = Scratch("order-rows.csv");
  // A row of the band's frequencies, then one row per speed bin: its cells and its speed.
  ZQLCurve band;
  for (int f = 0; f < frequencies; ++f) band.AddValue(20.0f + 180.0f * static_cast<float>(f) / (frequencies - 1));
  ASSERT_TRUE(band.ExportCsv(true, file.string()));
  for (int r = 0; r < bins; ++r) {
    ZQLCurve speedBin;
    // The cells are stored frequency by frequency, with the bins of one frequency next to each
    // other. Swapping the two indices would write a scrambled spectrum without an error.
    for (int f = 0; f < frequencies; ++f) speedBin.AddValue(cells[static_cast<size_t>(f) * bins + r]);
    // The speed goes last and makes these rows 65 values long. The script knows the frequency row
    // by its 64 values, so a change to the frequency count must be made there too.
    speedBin.AddValue(processing.GetRpmMin() + step * static_cast<float>(r));
    ASSERT_TRUE(speedBin.ExportCsv(false, file.string()));
  }
  // Bins without any signal are skipped and not counted. For the others the script computes the
  // cell where the tone should be: at a speed of 900 the tone is 60 Hz, which is cell (60 - 20) /
  // 2.857 = 14. The strongest cell may be at most one away from it.
  const std::string script =
      "import sys\n"
      "import numpy as np\n"
      "rows=[l.rstrip('\\n').rstrip(',') for l in open(sys.argv[1])]\n"
      "bad=0; checked=0\n"
      "for line in rows:\n"
      "  v=np.array([float(x) for x in line.split(',')])\n"
      "  if len(v)==64: hz=v; continue\n"
      "  cells, rpm = v[:-1], v[-1]\n"
      "  if cells.max()<=0: continue\n"
      "  checked+=1\n"
      "  df=hz[1]-hz[0]\n"
      "  strongest=np.argmax(cells)\n"
      "  expected=(4*rpm/60-hz[0])/df\n"
      "  if abs(strongest-expected)>1.0: bad+=1\n"
      "print(checked, bad)\n";
  const std::filesystem::path program = Scratch("orders.py");
  std::ofstream(program) << script;
  const zqtest::CommandResult result =
      zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(program.string()) + " " + zqtest::Quoted(file.string()));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  int checked = 0;
  int bad = 0;
  std::istringstream(result.output) >> checked >> bad;
  // Up to four bins may be empty. Without this lower bound an empty spectrogram would pass, as it
  // has no wrong bins either.
  EXPECT_GE(checked, bins - 4) << result.output;
  EXPECT_EQ(bad, 0) << result.output;
}

}  // namespace

}  // namespace zqlcurve_plot_view_test
