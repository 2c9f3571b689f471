// The window's OpenGL view on a real X display (Xvfb, llvmpipe): what it draws and reads back,
// whom it offers input to, what it owns and destroys, and its animation timer.
#include <shell/opengl/ZQLCocoaOpenGlView.h>

#include "GlTestApplication.h"
#include "GlTestContent.h"

#include "support/ZqErrorText.h"
#include "support/ZqWaitUntil.h"

#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>

#include <zqf/image/RawRgbImage.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zqlcocoa_open_gl_view_test {

namespace {

using gl_test::Log;
using gl_test::PixelAt;
using gl_test::Rgb;
using gl_test::TestContent;

// Each test gets a fresh view on the shared X display and a log where test contents record the
// calls they receive. Tests typically show the view, give it a content and layers, drive it with
// synthetic Qt events, framebuffer grabs, read-backs or calls through its OpenGlView wrapper, then
// compare log or pixels. Wrapper calls that change state are queued, so those tests pump events
// until the result shows. The view owns its content, while layers on a test's stack must be
// removed before the test returns.
class ZQLCocoaOpenGlViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first call also makes the QApplication, which must exist before any widget is
    // constructed.
    const std::string unavailable = gl_test::Unavailable();
    ZQ_REQUIRE_PROVIDED(unavailable.empty(), unavailable);
    view = std::make_unique<ZQLCocoaOpenGlView>();
  }
  void TearDown() override { view.reset(); }

  // Shown at the size, drawn once, its context made.
  void Show(int width, int height) {
    view->resize(width, height);
    view->show();
    // No event loop runs in these tests, so the condition itself pumps events. It waits for both
    // the GL context and the pixel width, because later steps draw and read back at this size.
    ASSERT_TRUE(ZqWaitUntil([&] {
      QCoreApplication::processEvents();
      return view->isValid() && view->viewWidthInPixels() == width;
    })) << "the view did not come up";
  }

  // The content clears; a red layer at the left half, a green one on top at the right half.
  TestContent* Content() {
    // The returned pointer is only borrowed: it dangles once the content is replaced or the view
    // is destroyed.
    auto* content = new TestContent("content", log);
    content->clears = true;
    view->setContent(content);
    return content;
  }

  // Declared before the view, hence destroyed after it: contents hold a reference to the log and
  // still write to it from their destructors.
  Log log;
  std::unique_ptr<ZQLCocoaOpenGlView> view;
};

TEST_F(ZQLCocoaOpenGlViewTest, AViewWithoutAWindowHasNoSizeAndNoScale) {
  // The widget already has a size here, yet the wrapper must report 0 until the view is in a shown
  // window.
  view->resize(200, 100);
  OpenGlView& wrapper = *view->cppWrapper();
  EXPECT_EQ(wrapper.GetScaleFactor(), 0);
  EXPECT_EQ(wrapper.GetViewWidth(), 0);
  EXPECT_EQ(wrapper.GetViewHeight(), 0);
  const ZqColor background = wrapper.GetBackgroundColor();
  EXPECT_FLOAT_EQ(background.Red(), 0.15f) << "the theme's tool frame background";
  Show(200, 100);
  EXPECT_EQ(wrapper.GetScaleFactor(), 1);
  EXPECT_EQ(wrapper.GetViewWidth(), 200);
  EXPECT_EQ(wrapper.GetViewHeight(), 100);
}

TEST_F(ZQLCocoaOpenGlViewTest, ContentThenLayersInPushOrderAndTheReadBackDrawsHiddenLayersToo) {
  Show(96, 64);
  Content();
  TestContent red("red", log);
  // The layers share no pixel: red covers columns 0 to 47 and green 48 to 95, so each sampled
  // pixel below belongs to one layer.
  red.rectangle = {0, 0, 48, 64};
  red.color = {1, 0, 0};
  TestContent green("green", log);
  green.rectangle = {48, 0, 48, 64};
  green.color = {0, 1, 0};
  view->pushLayer(&red);
  view->pushLayer(&green);
  EXPECT_EQ(view->layers(), (std::list<OpenGlContent*>{&red, &green}));
  log.clear();
  green.hidden = true;
  (void)view->grabFramebuffer();  // draws at once
  // A layer gets its GLInit lazily, just before its first turn to draw, and a hidden one gets it
  // too. The content is missing its GLInit here because setContent already ran it, before the log
  // was cleared.
  EXPECT_EQ(log, (Log{"content GLDraw", "red GLInit", "red GLDraw", "green GLInit"})) << "hidden: not drawn";
  log.clear();
  const std::unique_ptr<RawRgbImage> frame = view->readPixelBuffer(4);
  // The hidden flag is still set, yet green draws. It has no second GLInit, since the grab above
  // already initialised it.
  EXPECT_EQ(log, (Log{"content GLDraw", "red GLDraw", "green GLDraw"}));
  ASSERT_EQ(frame->size.width, 96);
  ASSERT_EQ(frame->size.height, 64);
  EXPECT_EQ(PixelAt(*frame, 10, 10), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(*frame, 80, 50), (Rgb{0, 255, 0}));
  // Both layers live on this stack, and the view outlives them until TearDown, where it would
  // otherwise still hold their addresses.
  view->removeLayer(&green);
  view->removeLayer(&red);
}

TEST_F(ZQLCocoaOpenGlViewTest, AThreeBytePixelReadPacksItsRowsWithoutPadding) {
  // 101 x 3 bytes is no multiple of 4: rows padded to 4 would drift by a byte per row and run
  // past the image's end.
  Show(101, 40);
  TestContent* content = Content();
  // A column one pixel wide makes a shift of even one byte visible.
  content->rectangle = {0, 0, 1, 40};
  content->color = {1, 0, 0};
  const std::unique_ptr<RawRgbImage> frame = view->readPixelBuffer(3);
  // 101 pixels of 3 bytes make 303, where 4-byte alignment would give 304. Row 1 would then be
  // written at byte 304 but looked up at 303, so its first pixel would already read wrong.
  ASSERT_EQ(frame->rowStride, 303);
  for (int y = 0; y < 40; ++y) {
    // The first column must be red, its neighbour black, and the last one black, which covers both
    // ends of every row.
    ASSERT_EQ(PixelAt(*frame, 0, y), (Rgb{255, 0, 0})) << "row " << y;
    ASSERT_EQ(PixelAt(*frame, 1, y), (Rgb{0, 0, 0})) << "row " << y;
    ASSERT_EQ(PixelAt(*frame, 100, y), (Rgb{0, 0, 0})) << "row " << y;
  }
}

TEST_F(ZQLCocoaOpenGlViewTest, AReadBackInsideAnInputHandlerLeavesTheWidgetsFramebufferBound) {
  Show(64, 64);
  TestContent* content = Content();
  // The starting value shows whether the handler ran: left at -1, it becomes the largest GLuint
  // below and does not match the widget's framebuffer.
  GLint boundAfter = -1;
  // Runs inside the view's mouse handling, and queries the binding straight after the read-back,
  // before the view can bind anything itself.
  content->onPress = [&] {
    const auto frame = content->view()->ReadPixelBuffer(4);
    QOpenGLContext::currentContext()->functions()->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundAfter);
  };
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // sendEvent delivers synchronously, so the handler has finished and boundAfter is set when it
  // returns.
  QCoreApplication::sendEvent(view.get(), &press);
  // A QOpenGLWidget draws into a framebuffer object of its own, so binding 0 after the read-back
  // would send later drawing elsewhere.
  EXPECT_NE(boundAfter, 0);
  EXPECT_EQ(static_cast<GLuint>(boundAfter), view->defaultFramebufferObject());
}

TEST_F(ZQLCocoaOpenGlViewTest, ReplacingTheContentDestroysItAndEveryPushedLayer) {
  Show(64, 64);
  TestContent* first = Content();
  bool layerDeleted = false;
  // On the heap, unlike the layers of other tests, because replacing the content deletes it.
  auto* layer = new TestContent("layer", log);
  layer->mDeleted = &layerDeleted;
  view->pushLayer(layer);
  (void)view->grabFramebuffer();  // draws at once
  log.clear();
  view->setContent(nullptr);
  // Layers go before the content, and each gets GLDestroy before its deletion, while the object
  // can still release its GL resources.
  EXPECT_EQ(log, (Log{"layer GLDestroy", "layer deleted", "content GLDestroy", "content deleted"}));
  EXPECT_TRUE(layerDeleted);
  EXPECT_EQ(view->content(), nullptr);
  EXPECT_TRUE(view->layers().empty());
  (void)first;
  const std::unique_ptr<RawRgbImage> frame = view->readPixelBuffer(4);
  EXPECT_EQ(frame->size.width, 64) << "without content the image comes back as allocated";
  const QImage shown = view->grabFramebuffer();
  EXPECT_EQ(shown.pixelColor(10, 10), QColor(0, 0, 0)) << "without content the view draws black";
}

// Engine threads set the content and push layers through the OpenGlView: the view changes them on
// its own thread in call order, and a caller that the view's thread waits for is not waited for.
TEST_F(ZQLCocoaOpenGlViewTest, ContentAndLayersSetFromAnotherThreadChangeOnTheViewsThreadInCallOrder) {
  Show(64, 64);
  TestContent* first = Content();
  (void)view->grabFramebuffer();  // draws at once
  log.clear();
  first->glThreads.clear();
  auto* second = new TestContent("second", log);
  auto* layer = new TestContent("layer", log);  // the view's from the next change of content on
  OpenGlView& wrapper = *view->cppWrapper();
  std::thread engineThread([&] {
    wrapper.SetContent(second);
    wrapper.PushLayer(layer);
  });
  // Joining before any event is pumped proves that the wrapper's calls return without the view's
  // thread; if they waited for it, this would deadlock.
  engineThread.join();
  EXPECT_TRUE(log.empty()) << "nothing ran on the engine thread";
  // One layer is enough to wait for: had the push run before the content change, that change would
  // have destroyed the layer.
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    return view->layers().size() == 1;
  })) << "the layer did not come";
  EXPECT_EQ(view->content(), second);
  // Guards the iterator range below, which needs three entries.
  ASSERT_GE(log.size(), 3u);
  // Only the start is compared, as pumping events may have added a varying number of draws after
  // it.
  EXPECT_EQ(Log(log.begin(), log.begin() + 3), (Log{"content GLDestroy", "content deleted", "second GLInit"}));
  (void)view->grabFramebuffer();
  EXPECT_EQ(log.back(), "layer GLDraw");
  const std::vector<QThread*> here{view->thread()};
  // Exactly one entry, the GLInit, made on the view's thread.
  EXPECT_EQ(second->glThreads, here);
  EXPECT_EQ(layer->glThreads, here);
}

TEST_F(ZQLCocoaOpenGlViewTest, SettingTheContentItAlreadyHoldsKeepsIt) {
  Show(64, 64);
  TestContent* content = Content();
  bool deleted = false;
  content->mDeleted = &deleted;
  log.clear();
  // Treating this as a replacement would delete the very object being set and leave the view with
  // a dangling pointer.
  view->setContent(content);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(view->content(), content);
  (void)view->grabFramebuffer();  // draws at once
  EXPECT_EQ(log, (Log{"content GLDraw"}));
  content->mDeleted = nullptr;  // the view deletes it after this frame is gone
}

TEST_F(ZQLCocoaOpenGlViewTest, RemovingALayerGivesItBackAndRefusesOneNotPushed) {
  Show(64, 64);
  Content();
  TestContent layer("layer", log);
  view->pushLayer(&layer);
  log.clear();
  view->removeLayer(&layer);
  // GLDestroy comes even without an earlier GLInit, so a layer must cope with that. No deletion is
  // logged, because removal hands the layer back to its owner.
  EXPECT_EQ(log, (Log{"layer GLDestroy"})) << "pushed but never drawn";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { view->removeLayer(&layer); }),
            "GtkOpenGlView::RemoveLayer tried to remove layer not present in view");
}

TEST_F(ZQLCocoaOpenGlViewTest, InputGoesFromTheTopLayerDownUntilOneTakesIt) {
  Show(64, 64);
  Content();
  TestContent lower("lower", log);
  TestContent upper("upper", log);
  TestContent hidden("hidden", log);
  hidden.hidden = true;
  view->pushLayer(&lower);
  view->pushLayer(&upper);
  // Pushed last, so it would be asked first if hidden layers were offered input; its absence from
  // every expected log shows that it is skipped.
  view->pushLayer(&hidden);
  struct Case {
    const char* name;
    bool upperConsumes;
    Log expected;
  };
  // The position arrives as Qt gives it, counted from the top left: y stays 9 in a view 64 high,
  // although drawing counts from the bottom.
  const Case cases[] = {
      {"nobody takes it", false, {"upper pressed 0 7,9", "lower pressed 0 7,9", "content pressed 0 7,9"}},
      {"the upper takes it", true, {"upper pressed 0 7,9"}},
  };
  for (const Case& c : cases) {
    upper.consumes = c.upperConsumes;
    log.clear();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(7, 9), QPointF(7, 9), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &press);
    EXPECT_EQ(log, c.expected) << c.name;
  }
  upper.consumes = true;
  log.clear();
  // Qt sends this type in place of the second press of a double click, so the view must turn it
  // into a press itself.
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
  QCoreApplication::sendEvent(view.get(), &doubleClick);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(view.get(), &release);
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(view.get(), &right);
  EXPECT_EQ(log, (Log{"upper pressed 1 1,1", "upper released 0", "upper pressed 3 1,1"}))
      << "a double click presses with button 1, its release with 0";
  log.clear();
  // Even the upper layer, which would take the press, must not hear of it.
  view->setDisableEvents(true);
  QCoreApplication::sendEvent(view.get(), &right);
  EXPECT_TRUE(log.empty()) << "events disabled";
  view->removeLayer(&hidden);
  view->removeLayer(&upper);
  view->removeLayer(&lower);
}

TEST_F(ZQLCocoaOpenGlViewTest, AWheelScrollsOnceForEachStartedNotchAndATrackpadPans) {
  Show(64, 64);
  TestContent* content = Content();
  content->consumes = true;
  struct Case {
    int angleDelta;  // eighths of a degree; a notch is 120
    size_t steps;
  };
  // Steps are the notches rounded up, whatever the sign: 60 is half a notch and gives 1, -180 is
  // one and a half and gives 2. The sign only picks the direction, 0 for up and 1 for down.
  for (const Case& c : {Case{0, 0}, Case{60, 1}, Case{120, 1}, Case{-180, 2}}) {
    log.clear();
    QWheelEvent wheel(QPointF(3, 3), QPointF(3, 3), QPoint(), QPoint(0, c.angleDelta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &wheel);
    EXPECT_EQ(log.size(), c.steps) << c.angleDelta;
    if (c.steps > 0) {
      EXPECT_EQ(log.front(), c.angleDelta > 0 ? "content scroll 0" : "content scroll 1");
    }
  }
  log.clear();
  // Unlike the wheel events above, this one carries a pixel delta and a scroll phase. Its angle
  // delta of 16 would count as one started notch, so the log also shows that panning replaces
  // scrolling.
  QWheelEvent trackpad(QPointF(3, 3), QPointF(3, 3), QPoint(4, 2), QPoint(32, 16), Qt::NoButton, Qt::NoModifier,
                       Qt::ScrollUpdate, false);
  QCoreApplication::sendEvent(view.get(), &trackpad);
  EXPECT_EQ(log, (Log{"content panning"}));
}

TEST_F(ZQLCocoaOpenGlViewTest, TheAnimationTicksTheContentAtItsFrameRate) {
  Show(64, 64);
  TestContent* content = Content();
  view->setFrameRate(50.0f);
  EXPECT_FALSE(view->animationRunning()) << "the rate alone starts nothing";
  view->cppWrapper()->SetAnimationEnabled(true);
  // The wrapper queues the call even when made on the view's own thread, whereas
  // setAnimationEnabled on the view, used below, acts at once.
  EXPECT_FALSE(view->animationRunning()) << "queued to the main thread";
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    // At 50 frames a second a tick is due every 20 ms, so three take about 60 ms.
    return content->ticks.size() >= 3;
  }));
  EXPECT_LT(content->ticks.front(), content->ticks.back()) << "total microseconds grow";
  // Changing the rate while the animation runs must not stop it; the interval drops from 20 to 10
  // ms.
  view->setFrameRate(100.0f);
  EXPECT_TRUE(view->animationRunning()) << "restarted at the new interval";
  view->setAnimationEnabled(false);
  EXPECT_FALSE(view->animationRunning());
}

}  // namespace

}  // namespace zqlcocoa_open_gl_view_test
