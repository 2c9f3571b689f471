// The OpenGL view in a real window on the test's own X server (Xvfb): what the screen shows
// (taken with ImageMagick's import) is what the view reads back (compared with ImageMagick's
// compare), and input synthesised by xdotool reaches the content at its view pixels.
#include <shell/opengl/ZQLCocoaOpenGlView.h>

#include "GlTestApplication.h"
#include "GlTestContent.h"

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <core/view/opengl/OpenGlView.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <QCoreApplication>
#include <QImage>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace zqlcocoa_open_gl_view_real_window_test {

namespace {

using gl_test::Log;
using gl_test::TestContent;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class ZQLCocoaOpenGlViewRealWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unavailable = gl_test::Unavailable();
    ZQ_REQUIRE_PROVIDED(unavailable.empty(), unavailable);
    ZQ_REQUIRE_TOOL("xdotool");
    ZQ_REQUIRE_TOOL("import");
    ZQ_REQUIRE_TOOL("compare");
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new ZQLCocoaOpenGlView(window.get());
    layout->addWidget(view);
    window->setGeometry(100, 80, kWidth, kHeight);
    content = new TestContent("content", log);
    content->clears = true;
    content->rectangle = {0, 0, kWidth / 2.0f, static_cast<float>(kHeight)};
    content->color = {1, 0, 0};
    view->setContent(content);
    layer = std::make_unique<TestContent>("layer", log);
    layer->rectangle = {kWidth / 2.0f, kHeight / 2.0f, kWidth / 2.0f, kHeight / 2.0f};
    layer->color = {0, 0, 1};
    view->pushLayer(layer.get());
    // A member: the connection lives as long as the view, past SetUp.
    QObject::connect(view, &QOpenGLWidget::frameSwapped, [this] { ++swapped; });
    window->show();
    ASSERT_TRUE(ZqWaitUntil([&] {
      QCoreApplication::processEvents();
      return swapped >= 1 && view->viewWidthInPixels() == kWidth;
    })) << "the window did not come up";
    window->activateWindow();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    if (view != nullptr) view->removeLayer(layer.get());
    window.reset();
  }

  // Runs a tool on the test's display.
  zqtest::CommandResult OnDisplay(const std::string& command) {
    return zqtest::Run("DISPLAY=" + gl_test::Shared().display->Display() + " " + command);
  }

  ZqTestTempFolder folder;
  Log log;
  std::unique_ptr<QWidget> window;
  ZQLCocoaOpenGlView* view = nullptr;
  TestContent* content = nullptr;
  std::unique_ptr<TestContent> layer;
  int swapped = 0;
};

TEST_F(ZQLCocoaOpenGlViewRealWindowTest, TheScreenShowsWhatTheViewReadsBack) {
  const std::unique_ptr<RawRgbImage> frame = view->readPixelBuffer(4);
  ASSERT_EQ(frame->size.width, kWidth);
  // Rows come bottom first.
  const QImage readBack =
      QImage(frame->Data(), kWidth, kHeight, frame->rowStride, QImage::Format_RGBA8888).mirrored(false, true);
  const std::string readBackPng = (folder / "read-back.png").string();
  ASSERT_TRUE(readBack.save(QString::fromStdString(readBackPng)));

  const QPoint origin = view->mapToGlobal(QPoint(0, 0));
  const std::string screenPng = (folder / "screen.png").string();
  const auto imported = OnDisplay("import -window root -crop " + std::to_string(kWidth) + "x" +
                                  std::to_string(kHeight) + "+" + std::to_string(origin.x()) + "+" +
                                  std::to_string(origin.y()) + " +repage " + zqtest::Quoted(screenPng));
  ASSERT_EQ(imported.exitCode, 0) << imported.output;
  // The window's picture is drawn with 4 samples per pixel, the read-back with one: the edges
  // may differ a little, nothing else.
  const auto compared = zqtest::Run("compare -metric AE -fuzz 8% " + zqtest::Quoted(screenPng) + " " +
                                    zqtest::Quoted(readBackPng) + " null:");
  const long differing = std::stol(compared.output.empty() ? std::string("-1") : compared.output);
  EXPECT_GE(differing, 0) << compared.output;
  EXPECT_LT(differing, kWidth * kHeight / 100) << "pixels that differ: " << compared.output;
  const QImage screen(QString::fromStdString(screenPng));
  EXPECT_EQ(screen.pixelColor(40, 120), QColor(255, 0, 0)) << "the content's red half";
  EXPECT_EQ(screen.pixelColor(280, 40), QColor(0, 0, 255)) << "the layer's blue quarter at the top right";
  EXPECT_EQ(screen.pixelColor(280, 200), QColor(0, 0, 0));
}

TEST_F(ZQLCocoaOpenGlViewRealWindowTest, ClicksAndWheelNotchesFromXdotoolReachTheLayersAndTheContentAtTheirPixels) {
  const QPoint origin = view->mapToGlobal(QPoint(0, 0));
  auto at = [&](int x, int y) { return std::to_string(origin.x() + x) + " " + std::to_string(origin.y() + y); };
  log.clear();
  const auto clicked = OnDisplay("xdotool mousemove " + at(30, 50) + " click 1");
  ASSERT_EQ(clicked.exitCode, 0) << clicked.output;
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return std::count(log.begin(), log.end(), "content released 0") >= 1;
  })) << "no click arrived";
  EXPECT_NE(std::find(log.begin(), log.end(), "layer pressed 0 30,50"), log.end()) << "the top layer first";
  EXPECT_NE(std::find(log.begin(), log.end(), "content pressed 0 30,50"), log.end());
  log.clear();
  const auto wheel = OnDisplay("xdotool mousemove " + at(60, 60) + " click 4");
  ASSERT_EQ(wheel.exitCode, 0) << wheel.output;
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return std::find(log.begin(), log.end(), "content scroll 0") != log.end();
  })) << "a wheel notch up scrolls up once";
}

}  // namespace

// Requests from a producing thread merge into the next frame, and frames follow each other no
// faster than the screen refreshes; a request after a frame still gets one.
TEST_F(ZQLCocoaOpenGlViewRealWindowTest, MergesRedrawRequestsIntoFramesPacedByTheScreen) {
  const uint64_t framesBefore = view->framesDrawn();
  const uint64_t requestsBefore = view->redrawRequests();
  const auto started = std::chrono::steady_clock::now();
  // A producer asking every millisecond for a third of a second, as a map and level texts do.
  std::atomic<bool> done{false};
  std::thread producer([this, &done] {
    for (int i = 0; i < 300; ++i) {
      view->cppWrapper()->RequestRedraw();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });
  while (!done) QCoreApplication::processEvents();
  producer.join();
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return view->framesDrawn() > framesBefore;
  }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double refresh = view->screen()->refreshRate() >= 1.0 ? view->screen()->refreshRate() : 60.0;
  EXPECT_EQ(view->redrawRequests() - requestsBefore, 300u);
  EXPECT_LE(view->framesDrawn() - framesBefore, 2u + static_cast<uint64_t>(seconds * refresh));

  const uint64_t framesAfter = view->framesDrawn();
  view->requestRedraw();
  EXPECT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return view->framesDrawn() > framesAfter;
  })) << "a request after a frame got none";
}

// While paced requests come (a new map every 30 ms), the requests between them (pictures, level
// texts) join the next map's frame: no more frames than maps. Once the maps stop, a request gets
// its frame without one. The producer paces itself with ZqMonotonicClock's pauses, which here
// advance the clock's reading by what they asked for however long they really took: the view
// sees the pace the producer meant, even when the producer is kept from running for a while.
TEST_F(ZQLCocoaOpenGlViewRealWindowTest, RequestsBetweenPacedOnesJoinTheNextPacedFrame) {
  std::atomic<int64_t> reading{ZqMonotonicClock::NowNanoseconds()};
  const ZqScopedMonotonicClockOverride clock([&reading] { return reading.load(); },
                                             [&reading](std::chrono::nanoseconds pause) {
                                               std::this_thread::sleep_for(pause);
                                               reading += pause.count();
                                             });
  const uint64_t framesBefore = view->framesDrawn();
  std::atomic<bool> done{false};
  constexpr int kMaps = 20;
  std::thread producer([this, &done] {
    for (int map = 0; map < kMaps; ++map) {
      view->cppWrapper()->RequestPacedRedraw();
      for (int other = 0; other < 10; ++other) {
        ZqMonotonicClock::SleepFor(std::chrono::milliseconds(3));
        view->cppWrapper()->RequestRedraw();
      }
    }
    done = true;
  });
  while (!done) QCoreApplication::processEvents();
  producer.join();
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return view->framesDrawn() > framesBefore;
  }));
  EXPECT_EQ(view->pacedRedrawRequests(), static_cast<uint64_t>(kMaps));
  // The maps' pace is known from the second one on: up to three frames before it.
  EXPECT_LE(view->framesDrawn() - framesBefore, static_cast<uint64_t>(kMaps) + 3u)
      << "frames: " << view->framesDrawn() - framesBefore;
  // The maps have stopped for a second: the requests after the last one have waited out their
  // time, and a new request is drawn at once.
  reading += std::chrono::nanoseconds(std::chrono::seconds(1)).count();
  const uint64_t framesAfter = view->framesDrawn();
  view->requestRedraw();
  EXPECT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return view->framesDrawn() > framesAfter;
  })) << "a request after the maps stopped got no frame";
}

// A minimised window draws nothing, whatever is asked; restored, it draws what changed.
TEST_F(ZQLCocoaOpenGlViewRealWindowTest, AMinimisedWindowDrawsNothingUntilItIsRestored) {
  window->showMinimized();
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return window->isMinimized();
  }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  const uint64_t framesBefore = view->framesDrawn();
  view->requestPacedRedraw();
  view->requestRedraw();
  view->cppWrapper()->RequestRedraw();
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(view->framesDrawn(), framesBefore) << "frames drawn while minimised";
  window->showNormal();
  EXPECT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return view->framesDrawn() > framesBefore;
  })) << "the restored window drew nothing";
}

}  // namespace zqlcocoa_open_gl_view_real_window_test
