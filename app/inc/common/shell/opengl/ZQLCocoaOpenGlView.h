#pragma once

#include <QOpenGLWidget>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSurfaceFormat>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

class OpenGlContent;
class OpenGlView;
class RawRgbImage;
class ZQLAppTheme;
class ZqGlPipeline;

// The window's view for the engine's OpenGL drawing: a QOpenGLWidget on an OpenGL 3.3 core
// context (4 samples, depth 16) that hosts one content (the camera view in the main window) and
// a stack of layers above it. Engine code sees it only through its OpenGlView (cppWrapper).
//
// Ownership: the view owns its content (replacing it or destroying the view destroys the old
// one) and, from the moment the content changes or the view goes, every layer still pushed;
// a layer taken off with removeLayer goes back to its owner undestroyed. Setting the content the
// view already holds keeps it.
//
// Drawing: on request (requestRedraw) and, while animation is on, at the frame rate. Requests
// are merged into one frame, and frames follow each other no faster than the screen's refresh
// rate. While paced requests (requestPacedRedraw: a new live map) keep coming, the others wait
// for the next of them, or at most one and a half of their mean interval, so that the view draws
// one frame per new map and none between (times read on ZqMonotonicClock). Nothing is drawn while the view is hidden or
// its window minimised; what changed meanwhile is drawn once it shows again. The view counts frames drawn and requests
// merged (paced ones apart) and logs them once a minute. The content draws first, then the layers in push order, each
// initialised lazily before its first size update or frame; hidden ones are skipped. Input (mouse, wheel, pinch, keys)
// is offered to the layers from the last pushed down, skipping hidden ones, and to the content when none takes it;
// positions are device pixels from the top left. Drawing, content and layer set-up and tear-down and the read-back run
// under the process-wide OpenGL lock (lockOpenGL), with the view's context current and its pipeline the thread's
// current one.
//
// Threads: the widget's operations run on the main thread. Through the OpenGlView, the size,
// scale and colour getters run on the caller's thread; SetFrameRate, SetContent, PushLayer,
// RequestRedraw and RemoveLayer run at once on the main thread and are queued from others, in
// call order and without waiting; SetAnimationEnabled is always queued; ReadPixelBuffer blocks
// its caller until the main thread has drawn and read the frame.
class ZQLCocoaOpenGlView : public QOpenGLWidget {
  Q_OBJECT

 public:
  explicit ZQLCocoaOpenGlView(QWidget* parent = nullptr);
  ~ZQLCocoaOpenGlView() override;

  // OpenGL 3.3 core, double buffered, 4 samples (ZQ_GL_SAMPLES sets 0 to 16), depth 16.
  static QSurfaceFormat pixelFormat();
  // Runs the block while holding the process-wide OpenGL lock (not recursive).
  static void lockOpenGL(const std::function<void()>& block);

  OpenGlView* cppWrapper() const;
  OpenGlContent* content() const { return mContent; }
  const ZQLAppTheme& theme() const { return mTheme; }
  bool disableEvents() const { return mDisableEvents; }
  // While set, mouse, wheel, pinch and key input is ignored.
  void setDisableEvents(bool disable) { mDisableEvents = disable; }

  void setAnimationEnabled(bool enabled);
  // Frames per second; restarts a running animation at the new interval.
  void setFrameRate(float framesPerSecond);
  float frameRate() const { return mFrameRate; }
  bool animationRunning() const { return mAnimationTimer.isActive(); }
  // Any thread.
  void requestRedraw();
  void requestPacedRedraw();
  // Frames drawn and redraw requests (paced ones included) since the view was made (any thread).
  uint64_t framesDrawn() const { return mFramesDrawn; }
  uint64_t redrawRequests() const { return mRedrawRequests; }
  uint64_t pacedRedrawRequests() const { return mPacedRequests; }
  // Null clears. Destroys every pushed layer and the old content first.
  void setContent(OpenGlContent* content);
  void pushLayer(OpenGlContent* layer);
  // Main thread: throws std::runtime_error "GtkOpenGlView::RemoveLayer tried to remove layer not
  // present in view" for a layer that is not pushed. From another thread the removal is queued;
  // a refusal there is logged.
  void removeLayer(OpenGlContent* layer);
  // Draws the content and every layer (hidden ones too) into a framebuffer of the view's size
  // and reads it: 3 bytes per pixel give RGB, any other value RGBA; rows packed tightly, the
  // bottom row first. Without content the image is returned as allocated. Any thread.
  std::unique_ptr<RawRgbImage> readPixelBuffer(int bytesPerPixel);

  // Backing pixels (the OpenGlView's sizes); 0 while the view has no window.
  int viewWidthInPixels() const { return mPixelWidth; }
  int viewHeightInPixels() const { return mPixelHeight; }
  int scaleFactor() const { return mScaleFactor; }
  // Layers in push order.
  std::list<OpenGlContent*> layers() const;

 protected:
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // The window's minimising and restoring.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  struct Layer {
    OpenGlContent* layer;
    bool initialised;
  };
  class Wrapper;
  class CurrentScope;

  void animationTick();
  // Main thread: a frame now or, when the last one is less than a refresh period ago, then; a
  // request that is not paced waits for the next paced one while those come.
  void scheduleFrame(bool paced);
  // Shown, in a window that is not minimised.
  bool drawable() const;
  // Draws what changed while the window was minimised once it is restored.
  void windowStateChanged();
  void countFrame();
  void updateBackingSize();
  // Context current, OpenGL lock held: the layers are destroyed (GLDestroy when initialised).
  void destroyLayers();
  void contextAboutToBeDestroyed();
  void removeLayerHere(OpenGlContent* layer);
  void performPixelBufferRead(RawRgbImage& image);
  QPoint eventPointPosInBackingPixels(const QPointF& position) const;
  // Offers the input to the layers from the top, then to the content; true when a layer took it.
  bool offer(const std::function<bool(OpenGlContent&)>& handler, bool toContent = true);

  std::unique_ptr<Wrapper> mWrapper;
  const ZQLAppTheme& mTheme;
  OpenGlContent* mContent = nullptr;
  std::unique_ptr<ZqGlPipeline> mPipeline;
  bool mGlInitialized = false;
  QPoint mMouseDownLocation;
  QTimer mAnimationTimer;
  float mFrameRate = 30.0f;
  std::chrono::steady_clock::time_point mLastAnimationTick;
  uint64_t mTotalTimeElapsed = 0;
  mutable std::recursive_mutex mLayerStackMutex;
  std::list<Layer> mLayers;
  bool mVisible = false;
  bool mDisableEvents = false;
  std::atomic<int> mPixelWidth{0};
  std::atomic<int> mPixelHeight{0};
  std::atomic<int> mScaleFactor{0};
  QTimer mFrameTimer;
  std::atomic<bool> mFramePending{false};
  std::atomic<bool> mPacedPending{false};
  // When the frame timer fires.
  std::chrono::steady_clock::time_point mFrameDue;
  // The last paced request and the mean interval of those (zero before the second), under the
  // pace lock.
  std::mutex mPaceMutex;
  std::chrono::steady_clock::time_point mLastPaced;
  double mPacedInterval = 0.0;
  // A change came while nothing could be drawn.
  bool mDeferred = false;
  QPointer<QWidget> mWatchedWindow;
  std::chrono::steady_clock::time_point mLastFrame;
  std::atomic<uint64_t> mFramesDrawn{0};
  std::atomic<uint64_t> mRedrawRequests{0};
  std::atomic<uint64_t> mPacedRequests{0};
  std::chrono::steady_clock::time_point mReportTime;
  uint64_t mReportedFrames = 0;
  uint64_t mReportedRequests = 0;
  uint64_t mReportedPaced = 0;
};
