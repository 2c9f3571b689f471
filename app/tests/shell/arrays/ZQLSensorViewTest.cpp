// The pulse-input dial: each sensor type's unit, default end and limits of the end, the scale
// it draws from the end, and its pictures (golden frames of each type, dimmed for none, the face
// alone when disabled).
#include <shell/arrays/ZQLSensorView.h>

#include "ArraysTestSupport.h"
#include "shell/controls/ControlsGolden.h"

#include <QImage>
#include <QPainter>

#include <QString>

#include <algorithm>

#include <gtest/gtest.h>

namespace zqlsensor_view_test {

namespace {

TEST(ZQLSensorViewTypeTest, TheTypeSetsTheUnitTheDefaultEndAndItsLimits) {
  arrays_test::Application();
  struct Case {
    int type;
    double defaultEnd;
    double lowerLimit;
    double upperLimit;
    const char* unitLine1;
    const char* unitLine2;
  };
  // Types 0 and 9 share one expected row, so a number that is no known type behaves like the none
  // type: the unit "---" and an end of 7.
  for (const Case& c :
       {Case{1, 6500, 1, 10000000, "x1000", "r/min"}, Case{2, 150, 1, 250, "", "mph"}, Case{3, 240, 1, 400, "", "Km/h"},
        Case{0, 7, 1, 100, "", "---"}, Case{9, 7, 1, 100, "", "---"}}) {
    ZQLSensorView view;
    view.setSensorType(c.type == 0 ? 1 : 0);  // a change of type in every row
    // No row expects 3 or 5, so the start of 0 and the default end read below can come only from
    // the change of type.
    view.setSensorMin(3);
    view.setSensorMax(5);
    view.setSensorType(c.type);
    EXPECT_EQ(view.sensorMin(), 0.0) << c.type;
    EXPECT_EQ(view.sensorMax(), c.defaultEnd) << c.type;
    EXPECT_EQ(view.unitLine1(), QString(c.unitLine1)) << c.type;
    EXPECT_EQ(view.unitLine2(), QString(c.unitLine2)) << c.type;
    // 2e7 lies above the largest upper limit, 10000000, and the 0 set later lies below the lower
    // limit of 1. Both are pulled to the nearer limit, not refused.
    view.setSensorMax(2e7);
    EXPECT_EQ(view.sensorMax(), c.upperLimit) << c.type;
    view.setSensorMax(0);
    EXPECT_EQ(view.sensorMax(), c.lowerLimit) << c.type;
  }
  ZQLSensorView kept;
  kept.setSensorType(1);
  kept.setSensorMax(12000);
  kept.setSensorType(1);
  EXPECT_EQ(kept.sensorMax(), 12000.0) << "the same type again keeps the end";
}

// A worked row: 6500 with 20 % added is 7800, which is 7.8 in thousands and is drawn as 8, with
// the red line at 6.5. A speed of 130 with a stride of 20 is drawn to 140, and its red line is the
// drawn end.
TEST(ZQLSensorViewTypeTest, TheScaleFollowsTheEnd) {
  arrays_test::Application();
  struct Case {
    int type;
    double end;
    const char* unitLine1;
    double drawnEnd;
    double stride;
    double redLine;
  };
  // Rev/min reach 20 % beyond the end, counted in thousands and up; speeds end on a stride.
  for (const Case& c :
       {Case{1, 6500, "x1000", 8, 1, 6.5}, Case{1, 5000, "x1000", 6, 1, 5}, Case{1, 12000, "x10000", 2, 1, 1.2},
        Case{1, 200000, "x100000", 3, 1, 2}, Case{3, 130, "", 140, 20, 140}, Case{3, 150, "", 150, 30, 150},
        Case{3, 240, "", 240, 40, 240}, Case{3, 300, "", 300, 50, 300}, Case{2, 90, "", 90, 10, 90}}) {
    ZQLSensorView view;
    view.setSensorType(c.type);
    view.setSensorMax(c.end);
    view.setSensorValue(c.end / 2);
    const ZQLSensorView::Scale scale = view.scale();
    EXPECT_EQ(view.unitLine1(), QString(c.unitLine1)) << c.end;
    EXPECT_DOUBLE_EQ(scale.start, 0.0) << c.end;
    EXPECT_DOUBLE_EQ(scale.end, c.drawnEnd) << c.end;
    EXPECT_DOUBLE_EQ(scale.stride, c.stride) << c.end;
    EXPECT_DOUBLE_EQ(scale.redLine, c.redLine) << c.end;
    // The needle is in drawn units. For 6500 the value 3250 is drawn at 3.25, half the red line;
    // for a speed of 130 it stays at 65, not at half of the drawn 140.
    EXPECT_DOUBLE_EQ(scale.needle, c.type == 1 ? c.redLine / 2 : c.end / 2) << c.end;
  }
}

// The brightest pixel's lightness, the scale's and needle's white where they are drawn.
int Brightest(const QImage& image) {
  int brightest = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) brightest = std::max(brightest, QColor(image.pixel(x, y)).lightness());
  }
  return brightest;
}

TEST(ZQLSensorViewPictureTest, EachTypeMatchesItsGoldenFrameTheNoneTypeIsDimmedAndDisabledShowsTheFace) {
  arrays_test::Application();
  const auto render = [](int type, bool enabled) {
    ZQLSensorView view;
    view.resize(120, 120);
    view.setSensorType(type);
    // Type 4 takes its unit lines from the custom setters, so they are filled in here to appear in
    // the picture.
    if (type == 4) {
      view.setSensorMax(200);
      view.setCustomUnitLine1("x1");
      view.setCustomUnitLine2("us");
    }
    view.setSensorValue(view.sensorMax() * 0.4);
    view.setEnabled(enabled);
    return controls_test::Render(view);
  };
  // Six cells of 120 pixels: types 0 to 4 start at x = 0 to 480, and the disabled dial fills the
  // last cell at x = 600.
  QImage strip(6 * 120, 120, QImage::Format_RGB32);
  QPainter painter(&strip);
  for (int type = 0; type <= 4; ++type) painter.drawImage(type * 120, 0, render(type, true));
  painter.drawImage(5 * 120, 0, render(1, false));
  painter.end();
  controls_test::ExpectMatchesGolden("sensor-dials", strip, 60, "arrays");

  EXPECT_LT(Brightest(render(0, true)), Brightest(render(3, true))) << "type 0 dimmed";
  EXPECT_EQ(render(1, false), render(3, false)) << "disabled: the face alone, whatever the type";
  EXPECT_NE(render(1, false), render(1, true));
}

}  // namespace

}  // namespace zqlsensor_view_test
