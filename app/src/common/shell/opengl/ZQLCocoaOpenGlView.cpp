/*
 * Draws engine content and a stack of layers above it in a Qt OpenGL widget and passes input to
 * them. Redraw requests may come from other threads; they merge through atomic flags, and
 * scheduleFrame, on the view's thread, either updates at once or arms a one-shot timer. paintGL
 * then opens the next round by clearing the pending flag. GL work runs under one recursive lock
 * shared by the views, taken before the layer stack's mutex. The view deletes its content and the
 * layers still on its stack, while a removed layer goes back to the caller.
 */
#include <shell/opengl/ZQLCocoaOpenGlView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <core/view/opengl/OpenGlContent.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqColor.h>
#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <QCursor>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QScreen>
#include <QThread>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// The monotonic clock's reading as a steady-clock time: the frames' pacing runs on it.
std::chrono::steady_clock::time_point MonotonicNow() {
  // The reading counts nanoseconds; the cast brings it to the steady clock's own tick, so it can
  // be compared with the other time points of the pacing.
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::nanoseconds(ZqMonotonicClock::NowNanoseconds())));
}

// Recursive: an input handler, which runs under it, may read the picture back.
std::recursive_mutex& OpenGlLock() {
  // A function-local static is built on first use, even when several threads arrive at once, and
  // serves the views of the whole process.
  static std::recursive_mutex lock;
  return lock;
}

// Samples per pixel of the views' multisampling: 4, or ZQ_GL_SAMPLES from 0 (none) to 16. Mesa's
// software renderer draws a frame at 4 samples in about a fifth more processor time than without
// (the test runs set 0). Read and reported once.
int MultisampleCount() {
  static const int count = [] {
    constexpr int kDefault = 4;
    const char* value = std::getenv("ZQ_GL_SAMPLES");
    if (value == nullptr) return kDefault;
    const std::string text(value);
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "8x" leaves end at the x and is
    // refused. Empty text needs its own test, as it would otherwise parse as 0 and turn
    // multisampling off. A number too large for a long saturates and fails the test against 16.
    if (text.empty() || *end != '\0' || parsed < 0 || parsed > 16) {
      ZqPrintWarning("ZQ_GL_SAMPLES=%s is not a sample count from 0 to 16: the views draw with %d samples per pixel",
                     text.c_str(), kDefault);
      return kDefault;
    }
    if (parsed == 0) {
      ZqPrintMessage("The views draw without multisampling (ZQ_GL_SAMPLES=0)");
    } else if (parsed != kDefault) {
      ZqPrintMessage("The views draw with %ld samples per pixel (ZQ_GL_SAMPLES=%s)", parsed, text.c_str());
    }
    return static_cast<int>(parsed);
  }();
  return count;
}

OpenGlContent::MouseButton ButtonCode(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return OpenGlContent::LeftButton;
    case Qt::RightButton:
      return OpenGlContent::RightButton;
    default:
      return OpenGlContent::OtherButton;
  }
}

// The button a drag carries: the left one first, as a press of several would report it.
OpenGlContent::MouseButton DragButton(Qt::MouseButtons buttons) {
  // The argument is a set of held buttons, so left and right together report the left one.
  if (buttons & Qt::LeftButton) return OpenGlContent::LeftButton;
  if (buttons & Qt::RightButton) return OpenGlContent::RightButton;
  return OpenGlContent::OtherButton;
}

// A content's exception must not leave a Qt event handler.
template <typename Call>
auto Guarded(const char* what, Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& error) {
    ZqPrintError("ZQLCocoaOpenGlView %s: %s", what, error.what());
  }
  // For a handler that returns bool this is false: a receiver that throws counts as not having
  // taken the event, and the next one is asked.
  return decltype(call())();
}

}  // namespace

// The OpenGlView that engine code draws through.
class ZQLCocoaOpenGlView::Wrapper : public OpenGlView {
 public:
  explicit Wrapper(ZQLCocoaOpenGlView& view) : mView(view) {}

  int GetViewWidth() override { return mView.viewWidthInPixels(); }
  int GetViewHeight() override { return mView.viewHeightInPixels(); }
  int GetScaleFactor() override { return mView.scaleFactor(); }
  ZqColor GetBackgroundColor() override {
    const ZQLColor color = mView.theme().toolFrameBackgroundColor();
    return ZqColor(color.red, color.green, color.blue, color.alpha);
  }
  void RequestRedraw() override { mView.requestRedraw(); }
  void RequestPacedRedraw() override { mView.requestPacedRedraw(); }
  void SetAnimationEnabled(bool enabled) override {
    // Queued even when called on the view's thread, so the animation changes once the event loop
    // gets to it. With the view as context object, Qt drops the call if the view is destroyed
    // first.
    QMetaObject::invokeMethod(
        &mView, [view = &mView, enabled] { view->setAnimationEnabled(enabled); }, Qt::QueuedConnection);
  }
  void SetFrameRate(float framesPerSecond) override {
    if (QThread::currentThread() == mView.thread()) {
      mView.setFrameRate(framesPerSecond);
    } else {
      // Timers live on the main thread.
      QMetaObject::invokeMethod(
          &mView, [view = &mView, framesPerSecond] { view->setFrameRate(framesPerSecond); }, Qt::QueuedConnection);
    }
  }
  // From another thread the content and the layers change on the view's thread, queued in call
  // order and never waited for: the view's thread may itself be waiting for the caller. The view
  // owns the content from the call on.
  void SetContent(OpenGlContent* content) override {
    OnViewThread("SetContent", [view = &mView, content] { view->setContent(content); });
  }
  void PushLayer(OpenGlContent* layer) override {
    OnViewThread("PushLayer", [view = &mView, layer] { view->pushLayer(layer); });
  }
  void RemoveLayer(OpenGlContent* layer) override { mView.removeLayer(layer); }
  std::shared_ptr<RawRgbImage> ReadPixelBuffer(int channels) override { return mView.readPixelBuffer(channels); }

 private:
  template <typename Call>
  void OnViewThread(const char* what, Call call) {
    if (QThread::currentThread() == mView.thread()) {
      // Runs before the call returns, and an exception reaches the caller directly.
      call();
      return;
    }
    QMetaObject::invokeMethod(
        &mView,
        [what, call] {
          // The caller has long gone on when this runs, and the exception must not pass through
          // Qt's event loop, so it ends in the log.
          try {
            call();
          } catch (const std::exception& error) {
            ZqPrintError("ZQLCocoaOpenGlView %s: %s", what, error.what());
          }
        },
        Qt::QueuedConnection);
  }

  ZQLCocoaOpenGlView& mView;
};

// The view's context current (unless the caller has it current already, as in paintGL) and its
// pipeline the thread's current one, for one block.
class ZQLCocoaOpenGlView::CurrentScope {
 public:
  // A block inside another (an input handler that reads the view back) leaves the context to
  // the outer one.
  CurrentScope(ZQLCocoaOpenGlView& view, bool makeCurrent)
      : mView(view), mMadeCurrent(makeCurrent && QOpenGLContext::currentContext() != view.context()) {
    if (mMadeCurrent) {
      mView.makeCurrent();
    }
    // There is no pipeline before initializeGL or after the context has gone; the scope then
    // handles the context alone.
    if (mView.mPipeline) {
      mPipeline.emplace(mView.mPipeline.get());
    }
  }
  ~CurrentScope() {
    // Reset by hand, because members are destroyed after this body and the pipeline's scope would
    // then end with the context already released.
    mPipeline.reset();
    if (mMadeCurrent) {
      mView.doneCurrent();
    }
  }
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;

 private:
  ZQLCocoaOpenGlView& mView;
  bool mMadeCurrent;
  std::optional<ZqGlPipeline::ScopedCurrent> mPipeline;
};

ZQLCocoaOpenGlView::ZQLCocoaOpenGlView(QWidget* parent)
    : QOpenGLWidget(parent),
      mWrapper(std::make_unique<Wrapper>(*this)),
      mTheme(ZQLThemeManager::currentTheme()),
      mReportTime(MonotonicNow()) {
  // The format has to be in place before the context is created, hence in the constructor.
  setFormat(pixelFormat());
  // Hover events reach the layers; the view never takes the keyboard focus.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_AcceptTouchEvents, false);
  // Every frame covers the whole view: the window need not paint what lies beneath it first
  // (on a software renderer that repaint and its upload cost a share of each frame).
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Qt's default coarse timers may be off by a few percent of the interval, which would disturb
  // the frames' spacing.
  mAnimationTimer.setTimerType(Qt::PreciseTimer);
  connect(&mAnimationTimer, &QTimer::timeout, this, [this] { animationTick(); });
  mFrameTimer.setSingleShot(true);
  mFrameTimer.setTimerType(Qt::PreciseTimer);
  connect(&mFrameTimer, &QTimer::timeout, this, [this] {
    // The timer counts on the system's clock, the frame is due on the monotonic clock's reading
    // (which a test may hold back): a frame that is not due yet waits for the rest.
    const auto now = MonotonicNow();
    if (now < mFrameDue) {
      // Rounded up, so that 3.2 ms left waits 4 ms; rounding down would wake the timer before the
      // frame is due and send it round again.
      mFrameTimer.start(
          static_cast<int>(std::ceil(std::chrono::duration<double, std::milli>(mFrameDue - now).count())));
      return;
    }
    if (drawable()) {
      update();
    } else {
      // Nothing is drawn into a hidden or minimised window. The flag makes windowStateChanged or
      // showEvent draw the frame later.
      mDeferred = true;
    }
  });
}

ZQLCocoaOpenGlView::~ZQLCocoaOpenGlView() {
  mGlInitialized = false;
  if (QOpenGLContext* glContext = context()) {
    // The base's destruction ends the context; this view is gone by then.
    disconnect(glContext, nullptr, this, nullptr);
  }
  // A view that was never shown has no context. Its layers and content are then deleted without
  // any GL call.
  const bool current = context() != nullptr && context()->isValid();
  lockOpenGL([&] {
    std::optional<CurrentScope> scope;
    if (current) {
      scope.emplace(*this, true);
    }
    std::lock_guard<std::recursive_mutex> stack(mLayerStackMutex);
    for (const Layer& entry : mLayers) {
      // Layers that never had their GLInit get no GLDestroy, but are deleted like the others.
      if (entry.initialised && current) {
        Guarded("GLDestroy", [&] { entry.layer->GLDestroy(); });
      }
      delete entry.layer;
    }
    mLayers.clear();
    // Unlike the platform's view, the content gives its GL objects back while the context
    // still exists: its destructor makes no GL call.
    if (mContent != nullptr && current && mPipeline) {
      Guarded("GLDestroy", [&] { mContent->GLDestroy(); });
    }
    mPipeline.reset();
  });
  // Runs with or without a context, after the lock has been released.
  delete mContent;
  mContent = nullptr;
}

QSurfaceFormat ZQLCocoaOpenGlView::pixelFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setSamples(MultisampleCount());
  format.setDepthBufferSize(16);
  return format;
}

// Runs the block on the calling thread before returning. Calls may nest, as the lock is recursive.
// Code that needs the layer stack as well takes this lock first: two threads taking the two in
// opposite orders could wait for each other for good.
void ZQLCocoaOpenGlView::lockOpenGL(const std::function<void()>& block) {
  std::lock_guard<std::recursive_mutex> lock(OpenGlLock());
  block();
}

OpenGlView* ZQLCocoaOpenGlView::cppWrapper() const { return mWrapper.get(); }

std::list<OpenGlContent*> ZQLCocoaOpenGlView::layers() const {
  std::lock_guard<std::recursive_mutex> lock(mLayerStackMutex);
  // The caller gets a copy of the list and can walk it without the mutex. The pointers still
  // belong to the view, so a later setContent may delete what they point to.
  std::list<OpenGlContent*> layers;
  for (const Layer& entry : mLayers) layers.push_back(entry.layer);
  return layers;
}

void ZQLCocoaOpenGlView::updateBackingSize() {
  const bool hasWindow = window() != nullptr && window()->windowHandle() != nullptr;
  // Without a native window the scale is 0, and so are both pixel sizes, which makes
  // performPixelBufferRead return early. Otherwise the ratio is rounded to a whole number: at 1.5
  // it becomes 2, and a view 400 wide counts 800 pixels. The results are atomics, since
  // readPixelBuffer loads them on its caller's thread.
  const int scale = hasWindow ? static_cast<int>(std::lround(devicePixelRatioF())) : 0;
  mScaleFactor = scale;
  mPixelWidth = width() * scale;
  mPixelHeight = height() * scale;
}

void ZQLCocoaOpenGlView::initializeGL() {
  updateBackingSize();
  // A direct connection runs the handler inside the signal, while the context can still be made
  // current; a queued one would come too late to free GL objects.
  connect(
      context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { contextAboutToBeDestroyed(); },
      Qt::DirectConnection);
  lockOpenGL([&] {
    // Built before the scope, which installs a pipeline only if it finds one. The scope need not
    // touch the context, as Qt has made it current for this call.
    mPipeline = std::make_unique<ZqGlPipeline>();
    CurrentScope scope(*this, false);
    if (mContent != nullptr) {
      Guarded("GLInit", [&] { mContent->GLInit(*mWrapper); });
    }
  });
  // From here on other methods may use the context. Layers are not initialised here: their own
  // flag makes the next resizeGL, paintGL or read-back do it.
  mGlInitialized = true;
}

void ZQLCocoaOpenGlView::contextAboutToBeDestroyed() {
  if (!mGlInitialized) {
    return;
  }
  // Qt can replace the context, for instance when the widget moves to another top-level window.
  // initializeGL then runs again and sets the flag anew.
  mGlInitialized = false;
  lockOpenGL([&] {
    CurrentScope scope(*this, true);
    std::lock_guard<std::recursive_mutex> stack(mLayerStackMutex);
    for (Layer& entry : mLayers) {
      if (entry.initialised) {
        Guarded("GLDestroy", [&] { entry.layer->GLDestroy(); });
        // The layer stays on the stack without GL objects, and the next drawing in a new context
        // initialises it again.
        entry.initialised = false;
      }
    }
    if (mContent != nullptr) {
      Guarded("GLDestroy", [&] { mContent->GLDestroy(); });
    }
    mPipeline.reset();
  });
}

void ZQLCocoaOpenGlView::resizeGL(int, int) {
  updateBackingSize();
  if (mContent == nullptr) {
    return;
  }
  const ZqSize2<float> size(static_cast<float>(mPixelWidth.load()), static_cast<float>(mPixelHeight.load()));
  lockOpenGL([&] {
    CurrentScope scope(*this, false);
    Guarded("GLViewSizeUpdated", [&] { mContent->GLViewSizeUpdated(size); });
    std::lock_guard<std::recursive_mutex> stack(mLayerStackMutex);
    for (Layer& entry : mLayers) {
      // A layer pushed since the last frame must have its GLInit before it hears a size.
      if (!entry.initialised) {
        Guarded("GLInit", [&] { entry.layer->GLInit(*mWrapper); });
        entry.initialised = true;
      }
      Guarded("GLViewSizeUpdated", [&] { entry.layer->GLViewSizeUpdated(size); });
    }
  });
}

void ZQLCocoaOpenGlView::paintGL() {
  // Comes before the drawing, so a redraw asked for by the content while it draws schedules
  // another frame instead of merging into this one.
  countFrame();
  QOpenGLExtraFunctions* gl = context()->extraFunctions();
  lockOpenGL([&] {
    CurrentScope scope(*this, false);
    // An empty view still has to fill its whole area, as WA_OpaquePaintEvent promises; it becomes
    // opaque black.
    if (mContent == nullptr) {
      gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      gl->glClearDepthf(1.0f);
      gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      return;
    }
    if (mAnimationTimer.isActive()) {
      const auto now = std::chrono::steady_clock::now();
      // The step is the time really passed since the last one, in microseconds, not the timer's
      // interval: frames 20 ms apart give 20000, even if the timer is set to 17 ms. The total
      // grows only while the animation timer runs.
      const auto delta = static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(now - mLastAnimationTick).count());
      mTotalTimeElapsed += delta;
      Guarded("HandleAnimationTick",
              [&] { mContent->HandleAnimationTick(delta, static_cast<int64_t>(mTotalTimeElapsed)); });
      mLastAnimationTick = now;
    }
    // The content is drawn first and the layers over it in the order they were pushed, so the last
    // one lies on top. offer asks them in the opposite order.
    if (!mContent->IsHidden()) {
      Guarded("GLDraw", [&] { mContent->GLDraw(); });
    }
    std::lock_guard<std::recursive_mutex> stack(mLayerStackMutex);
    for (Layer& entry : mLayers) {
      // A hidden layer is initialised too, so showing it later needs no extra step.
      if (!entry.initialised) {
        Guarded("GLInit", [&] { entry.layer->GLInit(*mWrapper); });
        entry.initialised = true;
      }
      if (!entry.layer->IsHidden()) {
        Guarded("GLDraw", [&] { entry.layer->GLDraw(); });
      }
    }
  });
}

void ZQLCocoaOpenGlView::setAnimationEnabled(bool enabled) {
  if (enabled && !mAnimationTimer.isActive()) {
    // The interval is in whole milliseconds: 60 frames per second give 17, 30 give 33. The test
    // above keeps a repeated call from restarting a running timer.
    mAnimationTimer.start(static_cast<int>(std::lround(1000.0 / static_cast<double>(mFrameRate))));
    // Without this the first step would include the whole time the animation stood still.
    mLastAnimationTick = std::chrono::steady_clock::now();
  } else if (!enabled && mAnimationTimer.isActive()) {
    mAnimationTimer.stop();
  }
}

void ZQLCocoaOpenGlView::setFrameRate(float framesPerSecond) {
  mFrameRate = framesPerSecond;
  // A running timer keeps its old interval, so it is stopped and started again to take the new
  // rate. A stopped one picks the rate up at its next start.
  if (mAnimationTimer.isActive()) {
    setAnimationEnabled(false);
    setAnimationEnabled(true);
  }
}

void ZQLCocoaOpenGlView::animationTick() {
  // The tick only asks for a frame. The content's animation step happens in paintGL, so ticks
  // merge with other requests and keep to the screen's pace.
  if (mContent != nullptr) {
    requestRedraw();
  }
}

void ZQLCocoaOpenGlView::requestRedraw() {
  ++mRedrawRequests;
  // Requests until the next frame starts drawing merge into it.
  if (mFramePending.exchange(true)) {
    return;
  }
  if (QThread::currentThread() == thread()) {
    scheduleFrame(false);
  } else {
    QMetaObject::invokeMethod(
        this, [this] { scheduleFrame(false); }, Qt::QueuedConnection);
  }
}

// Besides asking for a frame, each call measures the time since the previous paced one and keeps a
// running mean. scheduleFrame uses that mean to let ordinary changes wait for the next paced
// frame.
void ZQLCocoaOpenGlView::requestPacedRedraw() {
  ++mRedrawRequests;
  ++mPacedRequests;
  {
    // Taken when asked, on the producer's clock: requests queued behind a busy main thread keep
    // their spacing.
    std::lock_guard<std::mutex> lock(mPaceMutex);
    const auto now = MonotonicNow();
    // A default time point means that no paced request has come yet: the first call stores its
    // time and has no gap to measure.
    if (mLastPaced != std::chrono::steady_clock::time_point()) {
      const double since = std::chrono::duration<double>(now - mLastPaced).count();
      // A pause of a second or more starts the mean again.
      if (since >= 1.0) {
        mPacedInterval = 0.0;
      } else {
        // The first gap is taken as it is; later ones count for an eighth. A mean of 40 ms and a
        // new gap of 48 ms give 35 + 6 = 41 ms, so one late request hardly moves it.
        mPacedInterval = mPacedInterval > 0.0 ? 0.875 * mPacedInterval + 0.125 * since : since;
      }
    }
    mLastPaced = now;
  }
  // Ordinary requests that follow merge into this frame. The paced request does not stop at this
  // flag itself, because the frame already pending may be an ordinary one that waits longer than a
  // paced one should.
  mFramePending = true;
  if (mPacedPending.exchange(true)) {
    return;
  }
  if (QThread::currentThread() == thread()) {
    scheduleFrame(true);
  } else {
    QMetaObject::invokeMethod(
        this, [this] { scheduleFrame(true); }, Qt::QueuedConnection);
  }
}

bool ZQLCocoaOpenGlView::drawable() const {
  const QWidget* top = window();
  // Qt may report a minimised window as visible, hence the separate test.
  return isVisible() && top != nullptr && !top->isMinimized();
}

void ZQLCocoaOpenGlView::scheduleFrame(bool paced) {
  if (paced) {
    // Cleared on arrival rather than at the drawing, so that the next paced request is scheduled
    // in its own right. mFramePending stays set until countFrame.
    mPacedPending = false;
  }
  if (!drawable()) {
    mDeferred = true;
    return;
  }
  const auto now = MonotonicNow();
  const QScreen* shown = screen();
  // Without a screen, or with a reported rate below 1 Hz, 60 Hz is assumed, which also keeps the
  // division below sound.
  const double rate = shown != nullptr && shown->refreshRate() >= 1.0 ? shown->refreshRate() : 60.0;
  // One refresh period after the start of the last frame, about 16.7 ms at 60 Hz, so requests
  // cannot make the view draw faster than the screen shows.
  auto due = mLastFrame +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
  if (!paced) {
    std::lock_guard<std::mutex> lock(mPaceMutex);
    const std::chrono::duration<double> interval(mPacedInterval);
    // While paced requests come, the next of them draws this change too; should it stay away
    // longer than half an interval more, the change is drawn without it.
    if (mPacedInterval > 0.0 && now - mLastPaced < 2.0 * interval) {
      due = std::max(due, mLastPaced + std::chrono::duration_cast<std::chrono::steady_clock::duration>(1.5 * interval));
    }
  }
  if (mFrameTimer.isActive()) {
    // A frame already waiting for an earlier or equal time will show this change as well. If the
    // new one is due sooner, as when a paced request meets a postponed ordinary one, the timer is
    // set again.
    if (mFrameDue <= due) {
      return;
    }
    mFrameTimer.stop();
  }
  if (due <= now) {
    update();
    return;
  }
  // Kept because the timer's handler compares it with the monotonic clock before drawing.
  mFrameDue = due;
  mFrameTimer.start(static_cast<int>(std::ceil(std::chrono::duration<double, std::milli>(due - now).count())));
}

void ZQLCocoaOpenGlView::windowStateChanged() {
  // Acts only when a frame was held back, so the other state changes of the window cost no
  // drawing.
  if (mDeferred && drawable()) {
    mDeferred = false;
    update();
  }
}

bool ZQLCocoaOpenGlView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mWatchedWindow && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show)) {
    // After the window has taken its new state.
    QMetaObject::invokeMethod(
        this, [this] { windowStateChanged(); }, Qt::QueuedConnection);
  }
  // The filter only watches; the event goes on to the window as usual.
  return QOpenGLWidget::eventFilter(watched, event);
}

void ZQLCocoaOpenGlView::changeEvent(QEvent* event) {
  QOpenGLWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && window() == this) {
    QMetaObject::invokeMethod(
        this, [this] { windowStateChanged(); }, Qt::QueuedConnection);
  }
}

void ZQLCocoaOpenGlView::countFrame() {
  // Qt may also paint for reasons of its own, such as a resize. Such a frame shows the waiting
  // changes too, so the pending and deferred marks are cleared, the timer is stopped, and the next
  // frame is spaced from this one.
  mFramePending = false;
  mDeferred = false;
  mFrameTimer.stop();
  mLastFrame = MonotonicNow();
  const uint64_t frames = ++mFramesDrawn;
  // Checked only when a frame is drawn: an idle view reports nothing, and its next report may
  // cover far more than a minute, hence the measured seconds in the message.
  if (mLastFrame - mReportTime >= std::chrono::minutes(1)) {
    // Each counter is read once, as other threads go on counting: the value printed and the one
    // remembered below must agree for the next difference to be right.
    const uint64_t requests = mRedrawRequests;
    const uint64_t paced = mPacedRequests;
    const double seconds = std::chrono::duration<double>(mLastFrame - mReportTime).count();
    ZqPrintMessage("OpenGL view: %llu frames drawn for %llu redraw requests (%llu paced) in the last %.0f s",
                   static_cast<unsigned long long>(frames - mReportedFrames),
                   static_cast<unsigned long long>(requests - mReportedRequests),
                   static_cast<unsigned long long>(paced - mReportedPaced), seconds);
    mReportTime = mLastFrame;
    mReportedFrames = frames;
    mReportedRequests = requests;
    mReportedPaced = paced;
  }
}

// Called by setContent with the OpenGL lock held and, if there is a context, with it current. This
// deletes the layers, unlike removeLayer.
void ZQLCocoaOpenGlView::destroyLayers() {
  std::lock_guard<std::recursive_mutex> stack(mLayerStackMutex);
  for (const Layer& entry : mLayers) {
    if (entry.initialised && mGlInitialized) {
      Guarded("GLDestroy", [&] { entry.layer->GLDestroy(); });
    }
    delete entry.layer;
  }
  mLayers.clear();
}

// The view takes the new content over, and the old content goes together with the layers stacked
// on it. Null leaves the view empty. The change has to happen on the view's thread, which the
// wrapper sees to.
void ZQLCocoaOpenGlView::setContent(OpenGlContent* content) {
  if (content != nullptr && content == mContent) {
    // Destroying it before storing it again would leave the view with a deleted content.
    requestRedraw();
    return;
  }
  lockOpenGL([&] {
    std::optional<CurrentScope> scope;
    // Before initializeGL there is no context to make current and nothing in GL to free.
    if (mGlInitialized) {
      scope.emplace(*this, true);
    }
    destroyLayers();
    if (mContent != nullptr && mGlInitialized) {
      Guarded("GLDestroy", [&] { mContent->GLDestroy(); });
    }
  });
  delete mContent;
  mContent = content;
  // Without a context the content is merely stored; initializeGL gives it its GLInit later.
  if (mContent != nullptr && mGlInitialized) {
    lockOpenGL([&] {
      CurrentScope scope(*this, true);
      Guarded("GLInit", [&] { mContent->GLInit(*mWrapper); });
      mContent->GLViewVisibilityChanged(mVisible);
    });
    requestRedraw();
  }
}

void ZQLCocoaOpenGlView::pushLayer(OpenGlContent* layer) {
  std::lock_guard<std::recursive_mutex> stack(mLayerStackMutex);
  // The layer is only recorded as uninitialised, since the context need not be current here. Its
  // GLInit comes with the next paint, resize or read-back.
  mLayers.push_back(Layer{layer, false});
}

// Takes the layer off the stack without deleting it. On the view's thread an unknown layer throws
// to the caller. From another thread the removal is queued and such an error is logged, so the
// caller must keep the layer alive until the queued call has run.
void ZQLCocoaOpenGlView::removeLayer(OpenGlContent* layer) {
  if (QThread::currentThread() == thread()) {
    removeLayerHere(layer);
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, layer] {
        try {
          removeLayerHere(layer);
        } catch (const std::exception& error) {
          ZqPrintError("%s", error.what());
        }
      },
      Qt::QueuedConnection);
}

void ZQLCocoaOpenGlView::removeLayerHere(OpenGlContent* layer) {
  // The OpenGL lock comes before the layer stack's, as everywhere else in the view.
  bool found = false;
  lockOpenGL([&] {
    std::lock_guard<std::recursive_mutex> stack(mLayerStackMutex);
    for (auto entry = mLayers.begin(); entry != mLayers.end(); ++entry) {
      if (entry->layer == layer) {
        // The erase invalidates the iterator, so the lines below use the layer pointer and then
        // leave the loop.
        mLayers.erase(entry);
        found = true;
        if (mGlInitialized) {
          CurrentScope scope(*this, true);
          Guarded("GLDestroy", [&] { layer->GLDestroy(); });
        }
        return;
      }
    }
  });
  if (found) {
    return;
  }
  throw std::runtime_error("GtkOpenGlView::RemoveLayer tried to remove layer not present in view");
}

std::unique_ptr<RawRgbImage> ZQLCocoaOpenGlView::readPixelBuffer(int bytesPerPixel) {
  // Any value other than 3 means four bytes per pixel. The row length follows from it: 100 pixels
  // of 3 bytes make rows of 300.
  const int pixelSize = bytesPerPixel == 3 ? 3 : 4;
  auto image = std::make_unique<RawRgbImage>(RawRgbImage::Size{mPixelWidth.load(), mPixelHeight.load()}, pixelSize,
                                             pixelSize * mPixelWidth.load());
  if (QThread::currentThread() == thread()) {
    performPixelBufferRead(*image);
  } else {
    // The caller blocks until the view's thread has filled the image, which keeps the raw pointer
    // valid. It must not hold the OpenGL lock meanwhile, because the read takes that lock on the
    // view's thread and both would wait forever.
    QMetaObject::invokeMethod(
        this, [this, target = image.get()] { performPixelBufferRead(*target); }, Qt::BlockingQueuedConnection);
  }
  return image;
}

void ZQLCocoaOpenGlView::performPixelBufferRead(RawRgbImage& image) {
  // The image then comes back without having been drawn into.
  if (mContent == nullptr || !mGlInitialized || image.size.width <= 0 || image.size.height <= 0) {
    return;
  }
  lockOpenGL([&] {
    CurrentScope scope(*this, true);
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    GLint viewport[4] = {0, 0, 0, 0};
    // Viewport and pack alignment are saved here and put back at the end, as the read can happen
    // inside an input handler or between other GL work in the same context.
    gl->glGetIntegerv(GL_VIEWPORT, viewport);
    GLint packAlignment = 4;
    gl->glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    GLuint framebuffer = 0;
    GLuint renderbuffer = 0;
    // The picture is drawn again into a framebuffer with one sample per pixel, since glReadPixels
    // cannot read a multisampled one directly.
    gl->glGenFramebuffers(1, &framebuffer);
    gl->glGenRenderbuffers(1, &renderbuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    gl->glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, image.size.width, image.size.height);
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    const GLenum status = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
      ZqPrintError("OpenGLReadpixel failed with status %d", static_cast<int>(status));
    }
    gl->glViewport(0, 0, image.size.width, image.size.height);
    Guarded("GLDraw", [&] { mContent->GLDraw(); });
    {
      std::lock_guard<std::recursive_mutex> stack(mLayerStackMutex);
      for (Layer& entry : mLayers) {
        if (!entry.initialised) {
          Guarded("GLInit", [&] { entry.layer->GLInit(*mWrapper); });
          entry.initialised = true;
        }
        Guarded("GLDraw", [&] { entry.layer->GLDraw(); });
      }
    }
    // Rows of 3-byte pixels are packed without padding, so the read stays within the image.
    gl->glPixelStorei(GL_PACK_ALIGNMENT, image.pixelSize == 3 ? 1 : 4);
    // GL counts rows from the lower edge, so the first row in the image is the lowest one of the
    // view.
    gl->glReadPixels(0, 0, image.size.width, image.size.height, image.pixelSize == 3 ? GL_RGB : GL_RGBA,
                     GL_UNSIGNED_BYTE, image.Data());
    gl->glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    // The widget draws into a framebuffer of its own, not into 0.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    gl->glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl->glDeleteRenderbuffers(1, &renderbuffer);
    gl->glDeleteFramebuffers(1, &framebuffer);
    gl->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  });
}

QPoint ZQLCocoaOpenGlView::eventPointPosInBackingPixels(const QPointF& position) const {
  // Before the view has a window the scale is 0, which would move every position to the corner; 1
  // is used instead. At scale 2 the position (10.6, 20.2) becomes (21, 40), as fractions are cut
  // off.
  const double scale = mScaleFactor.load() > 0 ? mScaleFactor.load() : 1;
  return QPoint(static_cast<int>(position.x() * scale), static_cast<int>(position.y() * scale));
}

// Asks the visible layers from the top down and stops at the first that takes the event; the
// content comes last, if wanted. The result is true only when a layer took the event. The
// content's own answer is dropped, so keyPressEvent, which needs it, asks the content itself.
bool ZQLCocoaOpenGlView::offer(const std::function<bool(OpenGlContent&)>& handler, bool toContent) {
  if (mDisableEvents || mContent == nullptr) {
    return false;
  }
  bool taken = false;
  lockOpenGL([&] {
    // Both mutexes stay held while the handlers run, so no other thread changes the stack during
    // the walk.
    std::lock_guard<std::recursive_mutex> stack(mLayerStackMutex);
    std::optional<CurrentScope> scope;
    if (mGlInitialized) {
      scope.emplace(*this, true);
    }
    for (auto entry = mLayers.rbegin(); entry != mLayers.rend(); ++entry) {
      if (!entry->layer->IsHidden() && Guarded("input", [&] { return handler(*entry->layer); })) {
        taken = true;
        return;
      }
    }
    if (toContent) {
      Guarded("input", [&] { return handler(*mContent); });
    }
  });
  return taken;
}

void ZQLCocoaOpenGlView::mousePressEvent(QMouseEvent* event) {
  const QPoint point = eventPointPosInBackingPixels(event->position());
  const OpenGlContent::MouseButton button = ButtonCode(event->button());
  // Kept for mouseMoveEvent, which hands it to the receivers as the start of the drag.
  if (!mDisableEvents) mMouseDownLocation = point;
  offer([&](OpenGlContent& receiver) { return receiver.HandleMousePressed(button, point.x(), point.y()); });
}

void ZQLCocoaOpenGlView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = eventPointPosInBackingPixels(event->position());
  // Qt sends this in place of the second press, so a receiver sees press, release, double click,
  // release. Buttons other than the left one arrive as a plain press again.
  const OpenGlContent::MouseButton button =
      event->button() == Qt::LeftButton ? OpenGlContent::LeftButtonDoubleClick : ButtonCode(event->button());
  if (!mDisableEvents) mMouseDownLocation = point;
  offer([&](OpenGlContent& receiver) { return receiver.HandleMousePressed(button, point.x(), point.y()); });
}

void ZQLCocoaOpenGlView::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint point = eventPointPosInBackingPixels(event->position());
  const OpenGlContent::MouseButton button = ButtonCode(event->button());
  offer([&](OpenGlContent& receiver) { return receiver.HandleMouseReleased(button, point.x(), point.y()); });
}

void ZQLCocoaOpenGlView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = eventPointPosInBackingPixels(event->position());
  if (event->buttons() != Qt::NoButton) {
    // A move event names no single button, so the button comes from the set of those held down.
    const OpenGlContent::MouseButton button = DragButton(event->buttons());
    const QPoint down = mMouseDownLocation;
    offer([&](OpenGlContent& receiver) {
      return receiver.HandleMouseDragged(button, point.x(), point.y(), down.x(), down.y());
    });
  } else if (isActiveWindow()) {
    offer([&](OpenGlContent& receiver) { return receiver.HandleMouseHover(point.x(), point.y()); });
  }
}

void ZQLCocoaOpenGlView::enterEvent(QEnterEvent* event) {
  // Entering counts as a first hover, so receivers know the position before the mouse moves again.
  if (!isActiveWindow()) return;
  const QPoint point = eventPointPosInBackingPixels(event->position());
  offer([&](OpenGlContent& receiver) { return receiver.HandleMouseHover(point.x(), point.y()); });
}

void ZQLCocoaOpenGlView::leaveEvent(QEvent*) {
  // offer makes the last two tests itself, but the direct calls to the content below need them as
  // well.
  if (!isActiveWindow() || mDisableEvents || mContent == nullptr) return;
  // No receiver consumes these: every one hears both.
  offer(
      [](OpenGlContent& receiver) {
        receiver.HandleMouseExited();
        return false;
      },
      false);
  offer(
      [](OpenGlContent& receiver) {
        receiver.HandleMouseDragCancelled();
        return false;
      },
      false);
  // The content was left out of both rounds above, so it hears each call once, after the visible
  // layers.
  Guarded("input", [&] {
    mContent->HandleMouseExited();
    mContent->HandleMouseDragCancelled();
    return true;
  });
}

void ZQLCocoaOpenGlView::wheelEvent(QWheelEvent* event) {
  if (event->phase() != Qt::NoScrollPhase) {
    // A trackpad's scroll: panning by its deltas.
    const QPointF delta =
        event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 8.0 : QPointF(event->pixelDelta());
    offer([&](OpenGlContent& receiver) {
      return receiver.HandlePanning(static_cast<float>(delta.x()), static_cast<float>(delta.y()));
    });
    return;
  }
  // A wheel: one step per notch (120 eighths of a degree), and one for a part of a notch.
  const QPoint point = eventPointPosInBackingPixels(event->position());
  const double vertical = event->angleDelta().y() / 120.0;
  const double horizontal = event->angleDelta().x() / 120.0;
  offer([&](OpenGlContent& receiver) {
    bool consumed = false;
    // One notch gives 1.0 and one step; one and a half give 1.5 and two steps, for i = 0 and 1;
    // zero gives none. The sign picks the direction, and |= still makes every call after one has
    // been consumed.
    for (int i = 0; std::fabs(vertical) > i; ++i) {
      consumed |= receiver.HandleMouseScroll(vertical > 0 ? OpenGlContent::ScrollUp : OpenGlContent::ScrollDown,
                                             point.x(), point.y());
    }
    for (int i = 0; std::fabs(horizontal) > i; ++i) {
      consumed |= receiver.HandleMouseScroll(horizontal > 0 ? OpenGlContent::ScrollRight : OpenGlContent::ScrollLeft,
                                             point.x(), point.y());
    }
    return consumed;
  });
}

void ZQLCocoaOpenGlView::keyPressEvent(QKeyEvent* event) {
  // Key events carry no position, so the receivers get the place where the mouse pointer is now.
  const QPoint point = eventPointPosInBackingPixels(mapFromGlobal(QCursor::pos()));
  // Receivers get the platform's key code, not Qt's, cut to its low 16 bits.
  const auto code = static_cast<unsigned short>(event->nativeVirtualKey() & 0xffff);
  bool consumed = false;
  bool contentAnswer = false;
  if (!mDisableEvents && mContent != nullptr) {
    consumed =
        offer([&](OpenGlContent& receiver) { return receiver.HandleKeyPressed(code, point.x(), point.y()); }, false);
    if (!consumed) {
      contentAnswer = Guarded("input", [&] { return mContent->HandleKeyPressed(code, point.x(), point.y()); });
    }
  }
  // The base class ignores the key, which lets Qt offer it to the parent widget.
  if (!consumed && !contentAnswer) {
    QOpenGLWidget::keyPressEvent(event);
  }
}

bool ZQLCocoaOpenGlView::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      const QPoint point = eventPointPosInBackingPixels(gesture->position());
      const auto magnification = static_cast<float>(gesture->value());
      offer([&](OpenGlContent& receiver) { return receiver.HandleZoomToPoint(point.x(), point.y(), magnification); });
      // A zoom counts as handled whether or not a receiver took it; other native gestures go on to
      // the base class.
      return true;
    }
  }
  // Done before the base class handles the event. A move to a screen with another pixel ratio
  // changes the pixel size even if the widget's own size stays the same.
  if (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Resize) {
    updateBackingSize();
  }
  return QOpenGLWidget::event(event);
}

void ZQLCocoaOpenGlView::showEvent(QShowEvent* event) {
  QOpenGLWidget::showEvent(event);
  // The native window may not have existed until now, which would have left the scale at 0.
  updateBackingSize();
  mVisible = true;
  // The window's minimising is watched from the window itself; a view that is its own window
  // hears it in changeEvent.
  QWidget* top = window();
  // The view may have been moved to another window since it was last shown, so the filter moves
  // along and is not installed twice on the same one.
  if (top != mWatchedWindow) {
    if (mWatchedWindow) mWatchedWindow->removeEventFilter(this);
    mWatchedWindow = top != this ? top : nullptr;
    if (mWatchedWindow) mWatchedWindow->installEventFilter(this);
  }
  if (mDeferred) {
    update();
  }
  if (mContent != nullptr) {
    mContent->GLViewVisibilityChanged(true);
  }
  // A frame requested while hidden never started drawing and would hold back every later one.
  mFramePending = false;
  requestRedraw();
}

void ZQLCocoaOpenGlView::hideEvent(QHideEvent* event) {
  QOpenGLWidget::hideEvent(event);
  // A frame still waiting is not cancelled: when its time comes the view is found not drawable and
  // the frame is marked deferred, for showEvent to draw.
  mVisible = false;
  if (mContent != nullptr) {
    mContent->GLViewVisibilityChanged(false);
  }
}
