// The progress overlay takes progress from any thread and shows it on the main thread; the text
// layer sits its text at the paddings and redraws only for a new text.
#include <shell/controls/ZQLProgressCameraView.h>
#include <shell/controls/ZQLTextLayer.h>

#include "ControlsTestApplication.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zqlprogress_camera_view_test {

namespace {

// setProgress may be called from a worker, but widgets may only be touched on the main thread, so
// the update has to wait in the main thread's event queue. The test checks both sides of that
// wait: unchanged after the join, updated after processEvents.
TEST(ZQLProgressCameraViewTest, ProgressFromAnyThreadIsDrawnOnTheMainThread) {
  controls_test::Application();
  ZQLProgressCameraView view(QRect(0, 0, 200, 80), nullptr);
  view.setPrefixText("Loading");
  struct Case {
    double progress;
    bool indeterminate;
    int starts;  // switches to indeterminate so far
    std::string caption;
  };
  // Progress of 0 or less means indeterminate, and only the switch into that state counts as a
  // start. The -1 after the first 0 leaves the count at 1; 0.5 ends the state, so the next 0 makes
  // it 2.
  const std::vector<Case> cases = {
      {0.25, false, 0, "Loading 25.00 %"}, {0, true, 1, "Loading 0.00 %"},
      {-1, true, 1, "Loading -100.00 %"},  // already running: not started again
      {0, true, 1, "Loading 0.00 %"},      {0.5, false, 1, "Loading 50.00 %"},
      {0, true, 2, "Loading 0.00 %"},      {0.123456, false, 2, "Loading 12.35 %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    const QString before = view.textField()->text();
    const int startsBefore = view.indeterminateStarts();
    std::thread worker([&] { view.setProgress(c.progress); });
    // The main thread runs no events while it waits here, so the checks that follow cannot race
    // with the queued update.
    worker.join();
    EXPECT_EQ(view.textField()->text(), before) << "nothing changes on the calling thread";
    EXPECT_EQ(view.indeterminateStarts(), startsBefore);
    QApplication::processEvents();
    EXPECT_EQ(view.textField()->text().toStdString(), c.caption);
    EXPECT_EQ(view.indeterminate(), c.indeterminate);
    EXPECT_EQ(view.indeterminateStarts(), c.starts);
    if (!c.indeterminate) {
      // QProgressBar holds whole numbers, so the fraction comes back rounded and needs a
      // tolerance.
      EXPECT_NEAR(view.indicator()->value() / static_cast<double>(view.indicator()->maximum()), c.progress, 1e-5);
    }
  }
  EXPECT_EQ(view.indicator()->geometry(), QRect(0, 0, 200, 40)) << "the upper half";
}

// Requests are counted over the whole test, so each expected number includes the earlier ones:
// three from the steps, a fourth from "Track 1" and a fifth from the bold font.
TEST(ZQLTextLayerTest, SizesItselfToItsTextAndRedrawsOnlyForANewText) {
  controls_test::Application();
  ZQLTextLayer layer;
  EXPECT_EQ(layer.font().family().toStdString(), "DejaVu Sans");
  EXPECT_EQ(layer.font().pointSizeF(), 12);
  EXPECT_EQ(layer.fontColor(), QColor(Qt::white));
  struct Step {
    std::optional<QString> text;
    int requests;
  };
  const std::vector<Step> steps = {
      {std::nullopt, 0},  // none while none is stored
      {QString("12:30"), 1}, {QString("12:30"), 1}, {QString("12:31"), 2}, {std::nullopt, 3},
  };
  for (const Step& step : steps) {
    layer.setString(step.text);
    EXPECT_EQ(layer.redisplayRequests(), step.requests) << step.text.value_or("<none>").toStdString();
  }
  layer.setString(QString("Track 1"));
  layer.sizeBoundsToText(6, 2);
  const QSizeF text = layer.textSize();
  // Each padding applies on both sides, hence 2 · 6 and 2 · 2. The sum is rounded up to whole
  // points so that the text is not cut off.
  EXPECT_EQ(layer.size(),
            QSize(static_cast<int>(std::ceil(text.width() + 12)), static_cast<int>(std::ceil(text.height() + 4))));
  EXPECT_EQ(layer.textRect().topLeft(), QPointF(6, 2)) << "exactly at the paddings";
  layer.setGradientAngle(90);
  layer.setTopTextPadding(5);
  EXPECT_EQ(layer.redisplayRequests(), 4) << "paddings and gradients do not redraw by themselves";
  QFont bold = layer.font();
  bold.setBold(true);
  layer.setFont(bold);
  EXPECT_EQ(layer.redisplayRequests(), 5) << "a new font redraws";
}

}  // namespace

}  // namespace zqlprogress_camera_view_test
