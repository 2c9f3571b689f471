/*
 * Runs an order analysis over a time range of a session and shows its spectrogram in a tool window
 * above the main one. The opener creates a controller, shows its window and starts the analysis,
 * which is initialised in the session's resource, connected to the picture and the controls, and
 * then performed if the range is long enough. Results come back as signals, and those that touch
 * the controller or the widgets hop to the main queue with weak references. A changed band waits
 * for the slider to rest and then restarts the analysis on a work queue, under a lock shared with
 * starting, resetting and cancelling. Closing goes through one method that cancels the analysis
 * and tells the owner once per showing.
 */
#include <shell/listening/ZQLOrderAnalysisWindowController.h>

#include <shell/controls/ZQLProgressCameraView.h>
#include <shell/controls/ZQLRangedSlider.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/opengl/ZQLCocoaOpenGlView.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/timeline/ZQLTimelineViewController.h>
#include <shell/widgets/ZQLQtTheme.h>
#include <shell/widgets/ZQLUserFolders.h>

#include <core/rpm/RpmProcessing.h>
#include <core/rpm/RpmSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/spectrogram/RpmSpectrogramView.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <zqf/image/RawRgbImage.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>

#include <QBoxLayout>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>

namespace {

// The buffer holds 63 characters and the terminator, and snprintf cuts off what does not fit.
// Formatted("%.1f Hz", 300.0) gives "300.0 Hz".
std::string Formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The view's content: shares the picture with the controller and the queued restarts, so that
// replacing or destroying the content never ends a picture another holder still draws into.
class SharedContent : public OpenGlContent {
 public:
  explicit SharedContent(std::shared_ptr<RpmSpectrogramView> view) : mView(std::move(view)) {}
  // The overrides forward without adding anything, and a handler's result goes back unchanged, so
  // the view learns from the picture itself whether an event was used.
  void GLInit(OpenGlView& view) override { mView->GLInit(view); }
  void GLDestroy() override { mView->GLDestroy(); }
  void GLViewSizeUpdated(ZqSize2<float> size) override { mView->GLViewSizeUpdated(size); }
  void GLDraw() override { mView->GLDraw(); }
  void GLViewVisibilityChanged(bool visible) override { mView->GLViewVisibilityChanged(visible); }
  bool IsHidden() override { return mView->IsHidden(); }
  void HandleAnimationTick(int64_t frame, int64_t total) override { mView->HandleAnimationTick(frame, total); }
  ZqSize2<float> GetPreferredSize(ZqSize2<float> available) override { return mView->GetPreferredSize(available); }
  bool HandleKeyPressed(unsigned short key, int x, int y) override { return mView->HandleKeyPressed(key, x, y); }
  bool HandleMousePressed(MouseButton button, int x, int y) override { return mView->HandleMousePressed(button, x, y); }
  bool HandleMouseReleased(MouseButton button, int x, int y) override {
    return mView->HandleMouseReleased(button, x, y);
  }
  bool HandleMouseDragged(MouseButton button, int x, int y, int downX, int downY) override {
    return mView->HandleMouseDragged(button, x, y, downX, downY);
  }
  void HandleMouseDragCancelled() override { mView->HandleMouseDragCancelled(); }
  bool HandleMouseScroll(MouseScrollDirection direction, int x, int y) override {
    return mView->HandleMouseScroll(direction, x, y);
  }
  bool HandleMouseHover(int x, int y) override { return mView->HandleMouseHover(x, y); }
  void HandleMouseExited() override { mView->HandleMouseExited(); }
  bool HandleZoomToPoint(int x, int y, float magnification) override {
    return mView->HandleZoomToPoint(x, y, magnification);
  }
  bool HandlePanning(float dx, float dy) override { return mView->HandlePanning(dx, dy); }

 private:
  std::shared_ptr<RpmSpectrogramView> mView;
};

}  // namespace

// Serialises the changes of the session's analysis between the main thread and the queue.
struct ZQLOrderAnalysisWindowController::Shared {
  // Held while the analysis is initialised, performed, restarted or cancelled. It is not
  // recursive, so code that holds it must not call a method that takes it, such as resetAnalysis
  // or cancelAnalysis.
  std::mutex processingLock;
  // Band restarts that ran through without an exception. Atomic because the queue's work counts
  // while another thread may read.
  std::atomic<int> restarts{0};
  // Band restarts that found the analysis already cancelled.
  std::atomic<int> skipped{0};
};

// The window: its close button runs the controller's closing.
class ZQLOrderAnalysisWindowController::Window : public QWidget {
 public:
  // The window knows its controller weakly, because the controller deletes the window and a strong
  // reference would keep both alive.
  Window(QWidget* parent, std::weak_ptr<ZQLOrderAnalysisWindowController> controller)
      : QWidget(parent, Qt::Tool), mController(std::move(controller)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    // Once the controller is being destroyed the lock yields null and the close is simply
    // accepted.
    if (const auto controller = mController.lock()) {
      if (!controller->windowShouldClose()) {
        event->ignore();
        return;
      }
    }
    event->accept();
  }

 private:
  std::weak_ptr<ZQLOrderAnalysisWindowController> mController;
};

namespace {

// The selection's popover: closing it in any way clears the picture's selection.
class SelectionPopover : public QFrame {
 public:
  SelectionPopover(QWidget* parent, std::function<void()> onClose)
      : QFrame(parent, Qt::Popup), mOnClose(std::move(onClose)) {
    setFrameShape(QFrame::StyledPanel);
  }

 protected:
  // Qt hides a popup by itself when the user clicks outside it, and then neither button's slot
  // runs. The hide event is the point that these ways of closing share.
  void hideEvent(QHideEvent* event) override {
    QFrame::hideEvent(event);
    if (mOnClose) mOnClose();
  }

 private:
  std::function<void()> mOnClose;
};

}  // namespace

namespace {

// Holds the strong reference that keeps a controller alive between calls. The window, the slots
// and the queued work refer to it weakly.
class WindowOpener : public ZQLOrderAnalysisOpener {
 public:
  WindowOpener(QWidget* mainWindow, ZQLTimelineViewController* timeline)
      : mMainWindow(mainWindow), mTimeline(timeline) {}
  void openAnalysis(std::shared_ptr<Session> session, ZqTimestamp start, ZqTimestamp end,
                    std::shared_ptr<SensorDescription::SensorInstance> sensor, const std::string& arraySerial,
                    std::function<void()> onClose) override {
    // Assigning drops the previous controller. If nobody else holds it, its destructor deletes its
    // window here, before the new one is shown.
    mController = ZQLOrderAnalysisWindowController::Create(mMainWindow);
    mController->setTimelineViewController(mTimeline);
    // Has to come before startAnalysis: showing sets the frequency slider's limits and band, and
    // the analysis reads its band from that slider.
    mController->showWindow();
    // Set before the analysis starts, because a start that fails raises an alert whose dismissal
    // closes the window, and that close must already find the callback.
    mController->setOnWindowClose(std::move(onClose));
    mController->startAnalysis(std::move(session), start, end, std::move(sensor), arraySerial);
  }
  void closeAnalysis() override {
    // Harmless after the user has closed the window: the controller is still held, but its closing
    // returns early and the callback does not run a second time.
    if (mController) mController->performClose();
  }

 private:
  // Both pointers become null by themselves when Qt destroys the widget, so the opener may outlive
  // the main window.
  QPointer<QWidget> mMainWindow;
  QPointer<ZQLTimelineViewController> mTimeline;
  std::shared_ptr<ZQLOrderAnalysisWindowController> mController;
};

}  // namespace

std::shared_ptr<ZQLOrderAnalysisOpener> ZQLOrderAnalysisWindowController::CreateOpener(
    QWidget* mainWindow, ZQLTimelineViewController* timeline) {
  return std::make_shared<WindowOpener>(mainWindow, timeline);
}

std::shared_ptr<ZQLOrderAnalysisWindowController> ZQLOrderAnalysisWindowController::Create(QWidget* mainWindow) {
  std::shared_ptr<ZQLOrderAnalysisWindowController> controller(new ZQLOrderAnalysisWindowController(mainWindow));
  // Build needs weak_from_this, which is empty until a shared_ptr owns the object. That is why the
  // widgets are not made in the constructor.
  controller->Build(mainWindow);
  return controller;
}

ZQLOrderAnalysisWindowController::ZQLOrderAnalysisWindowController(QWidget* /*mainWindow*/)
    : mShared(std::make_shared<Shared>()),
      mOrderAnalysisWorkQueue(
          ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).CreateQueue(kQueueName, 1)) {}

ZQLOrderAnalysisWindowController::~ZQLOrderAnalysisWindowController() {
  // Waits for a restart that runs.
  mOrderAnalysisWorkQueue.reset();
  // The slots are disconnected before the widgets they work on are deleted.
  mSignalConnections.clear();
  mConnections.clear();
  // The alert may have deleted itself when it was closed, and the main window may have taken the
  // tool window with it as its child. The guarded pointers are null in those cases, which prevents
  // a second delete.
  if (mAlert) delete mAlert.data();
  if (mWindow) delete mWindow.data();
}

// Creates the widgets as children of the window, so deleting the window frees them. Runs once,
// from Create, and the other methods rely on the widgets being there.
void ZQLOrderAnalysisWindowController::Build(QWidget* mainWindow) {
  const std::weak_ptr<ZQLOrderAnalysisWindowController> weak = weak_from_this();
  auto* window = new Window(mainWindow, weak);
  mWindow = window;
  window->setObjectName("orderAnalysisWindow");
  window->setWindowTitle("Order Analysis");
  // Closing only hides the window. The controller's pointers to its widgets stay valid, and
  // showWindow can show the same window again.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setPalette(ZQLQtTheme::Palette(ZQLThemeManager::currentTheme()));
  window->setAutoFillBackground(true);
  window->resize(800, 520);
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(8, 8, 8, 8);

  mSpectrogramView = new ZQLCocoaOpenGlView(window);
  mSpectrogramView->setObjectName("spectrogramView");
  mSpectrogramView->setMinimumSize(400, 250);
  column->addWidget(mSpectrogramView, 1);
  // A child of the picture's view that belongs to no layout, so it can lie over the picture.
  // showIndicator gives it its size.
  mIndicator = new ZQLProgressCameraView(mSpectrogramView);
  mIndicator->setObjectName("indicator");
  mIndicator->hide();

  auto* band = new QHBoxLayout();
  band->addWidget(new QLabel("Band:", window));
  mLowText = new QLabel(window);
  mLowText->setObjectName("frequencyRangeLowFrequency");
  mLowText->setMinimumWidth(80);
  band->addWidget(mLowText);
  mFrequencySlider = new ZQLRangedSlider(window);
  mFrequencySlider->setObjectName("frequencyRangeSlider");
  mFrequencySlider->setMinimumWidth(240);
  band->addWidget(mFrequencySlider, 1);
  mHighText = new QLabel(window);
  mHighText->setObjectName("frequencyRangeHighFrequency");
  mHighText->setMinimumWidth(80);
  band->addWidget(mHighText);
  column->addLayout(band);

  auto* controls = new QHBoxLayout();
  controls->addWidget(new QLabel("Dynamic range:", window));
  mDynamicSlider = new QSlider(Qt::Horizontal, window);
  mDynamicSlider->setObjectName("dynamicRangeSlider");
  // Tenths of a dB, 1 to 200 dB.
  mDynamicSlider->setRange(10, 2000);
  // 600 tenths are 60.0 dB. The value is set before the slot is connected, so dynamicSliderChanged
  // does not run while the window is being built.
  mDynamicSlider->setValue(600);
  controls->addWidget(mDynamicSlider, 1);
  mDynamicText = new QLabel(window);
  mDynamicText->setObjectName("dynamicRangeSliderText");
  mDynamicText->setMinimumWidth(70);
  controls->addWidget(mDynamicText);
  mFlipButton = new QPushButton("Swap axes", window);
  mFlipButton->setObjectName("flipAxisButton");
  mFlipButton->setCheckable(true);
  controls->addWidget(mFlipButton);
  mExportButton = new QPushButton("Export...", window);
  mExportButton->setObjectName("exportButton");
  controls->addWidget(mExportButton);
  column->addLayout(controls);

  mPopover = new SelectionPopover(window, [weak] {
    if (const auto self = weak.lock()) self->popoverWillClose();
  });
  mPopover->setObjectName("selectionPopover");
  auto* popoverRow = new QHBoxLayout(mPopover);
  auto* apply = new QPushButton("Apply selection", mPopover);
  apply->setObjectName("applySelectionButton");
  auto* close = new QPushButton("Close", mPopover);
  close->setObjectName("closeSelectionButton");
  popoverRow->addWidget(apply);
  popoverRow->addWidget(close);

  // Turns a method into a slot that holds the controller weakly. The locked pointer lives until
  // the method returns, so a method that makes the owner let go of the controller does not lose
  // its object halfway.
  const auto call = [weak](void (ZQLOrderAnalysisWindowController::*method)()) {
    return [weak, method] {
      if (const auto self = weak.lock()) (self.get()->*method)();
    };
  };
  // The window is the context object of these connections, so they end with it.
  QObject::connect(mFrequencySlider, &ZQLRangedSlider::action, window,
                   call(&ZQLOrderAnalysisWindowController::frequencyRangeChanged));
  QObject::connect(mDynamicSlider, &QSlider::valueChanged, window,
                   call(&ZQLOrderAnalysisWindowController::dynamicSliderChanged));
  QObject::connect(mFlipButton, &QPushButton::clicked, window,
                   call(&ZQLOrderAnalysisWindowController::flipAxisClicked));
  QObject::connect(mExportButton, &QPushButton::clicked, window,
                   call(&ZQLOrderAnalysisWindowController::exportButtonClick));
  QObject::connect(apply, &QPushButton::clicked, window, call(&ZQLOrderAnalysisWindowController::applySelectionToMain));
  QObject::connect(close, &QPushButton::clicked, window,
                   call(&ZQLOrderAnalysisWindowController::closeSelectionPopoverClick));
}

QWidget* ZQLOrderAnalysisWindowController::window() const { return mWindow.data(); }

void ZQLOrderAnalysisWindowController::setTimelineViewController(ZQLTimelineViewController* timeline) {
  mTimeline = timeline;
}

// The band is reset to 300 to 4000 Hz, within 20 to 20000 Hz, on the first showing and on the
// first one after a close, since closing sets the flag again. Calling it while the window is open
// keeps the user's band and only raises the window.
void ZQLOrderAnalysisWindowController::showWindow() {
  if (mFirstTimeOpened) {
    mFrequencySlider->setMaxValue(20000.0);
    mFrequencySlider->setMinValue(20.0);
    mFrequencySlider->setLowerBoundValue(300.0);
    mFrequencySlider->setUpperBoundValue(4000.0);
    mFrequencySlider->setLogarithmic(true);
    mFrequencySlider->setStrokeWidth(3.0);
    mFirstTimeOpened = false;
  }
  // Arms windowShouldClose, which does its work once for each time this flag is set.
  mOpen = true;
  mWindow->show();
  mWindow->raise();
}

double ZQLOrderAnalysisWindowController::dynamicRangeValue() const { return mDynamicSlider->value() / 10.0; }

// Sets the slider without its signal, so a caller that wants the range applied calls
// dynamicSliderChanged itself. 47.26 dB becomes 472.6 and is rounded to 473, which reads back as
// 47.3 dB. QSlider keeps the value in its range, so 250 dB ends up as 200 dB.
void ZQLOrderAnalysisWindowController::setDynamicRangeValue(double decibels) {
  const QSignalBlocker quiet(mDynamicSlider);
  mDynamicSlider->setValue(static_cast<int>(std::lround(decibels * 10.0)));
}

// Null without a session. Fetching the resource may throw, so callers either catch or go through
// CurrentProcessing.
std::shared_ptr<RpmSessionResource> ZQLOrderAnalysisWindowController::RpmResource() const {
  return mSession ? mSession->GetSessionResource<RpmSessionResource>() : nullptr;
}

// Folds a missing session, a missing resource and an exception into null, so callers need a single
// test. It does not take the processing lock, because resetAnalysis calls it with that lock held
// and would otherwise block itself.
std::shared_ptr<RpmProcessing> ZQLOrderAnalysisWindowController::CurrentProcessing() const {
  try {
    const auto resource = RpmResource();
    return resource ? resource->GetCurrentProcessing() : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void ZQLOrderAnalysisWindowController::startAnalysis(std::shared_ptr<Session> session, ZqTimestamp start,
                                                     ZqTimestamp end,
                                                     std::shared_ptr<SensorDescription::SensorInstance> sensor,
                                                     const std::string& arraySerial) {
  // The session and the times are stored first because beginAnalysis reads them from the members.
  mSession = std::move(session);
  mRangeUpdateCounter = 0;
  mStartTime = start;
  mEndTime = end;
  // A tool window over its parent stays above it, also while either moves.
  beginAnalysis(std::move(sensor), arraySerial);
  // A missing session has already been reported by beginAnalysis, so only the subscription below
  // is left out.
  if (!mSession) return;
  try {
    const auto signalPath = mSession->GetSessionResource<SignalPathSessionResource>();
    const std::weak_ptr<ZQLOrderAnalysisWindowController> weak = weak_from_this();
    // Kept apart from the processing's connections, which are cleared whenever an analysis is
    // connected or cancelled. This one lasts until the controller is destroyed.
    mConnections.push_back(signalPath->ConnectToSelectedSourceChangedSignal([weak](const ZqKeyValueList& change) {
      // The reference is good only during the signal, while the queued work may run later, so it
      // takes a copy.
      const ZqKeyValueList copy = change;
      ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, copy] {
        const auto self = weak.lock();
        if (!self) return;
        // The key is tested first, so a change that does not carry it is ignored. Losing the
        // source closes the window in the same way as closeAnalysis.
        if (copy.HasKey("selectedsource") && copy.Get("selectedsource").GetString() == "SourceNone") {
          self->performClose();
        }
      });
    }));
  } catch (const std::exception& error) {
    // The analysis goes on without this subscription; it just does not close by itself when the
    // source is deselected.
    ZqPrintError("The order analysis does not follow the selected source: %s", error.what());
  }
}

// Initialises the analysis with the band and dynamic range shown in the controls, builds a new
// picture for it, connects the signals and only then starts the calculation. A failure is logged
// and shown in an alert that closes the window when dismissed.
void ZQLOrderAnalysisWindowController::beginAnalysis(std::shared_ptr<SensorDescription::SensorInstance> sensor,
                                                     const std::string& arraySerial) {
  std::shared_ptr<RpmSessionResource> resource;
  try {
    resource = RpmResource();
  } catch (const std::exception& error) {
    ZqPrintError("startAnalysis got exception: %s", error.what());
  }
  disableControls();
  const double lower = mFrequencySlider->lowerBoundValue();
  const double upper = mFrequencySlider->upperBoundValue();
  std::shared_ptr<RpmProcessing> processing;
  {
    // The lock covers initialising and fetching the result, so a queued restart sees either the
    // old processing or the new one. It is released before PerformRpmAnalysis, which needs it
    // again.
    std::lock_guard<std::mutex> lock(mShared->processingLock);
    try {
      // Thrown only to reach the handler below, so a missing resource gives the same log entry and
      // alert as a failed initialisation.
      if (!resource) throw std::runtime_error("the session has no order analysis");
      resource->InitRpmAnalysis(mStartTime, mEndTime, std::move(sensor), arraySerial, static_cast<float>(lower),
                                static_cast<float>(upper), static_cast<float>(dynamicRangeValue()));
    } catch (const std::exception& error) {
      ZqPrintError("startAnalysis got exception: %s", error.what());
      showError(kErrorTitle, "Error when initializing order analysis.");
    }
    processing = resource ? resource->GetCurrentProcessing() : nullptr;
  }
  // Without a processing the labels, the picture and the connections stay as they were.
  if (!processing) return;
  mLowText->setText(QString::fromStdString(Formatted("%.1f Hz", lower)));
  mHighText->setText(QString::fromStdString(Formatted("%.1f Hz", upper)));
  mDynamicText->setText(QString::fromStdString(Formatted("%.1f dB", dynamicRangeValue())));

  mRpmSpectrogramView = std::make_shared<RpmSpectrogramView>(processing);
  const std::weak_ptr<ZQLOrderAnalysisWindowController> weak = weak_from_this();
  mRpmSpectrogramView->SetOnNewSelection([weak] {
    if (const auto self = weak.lock()) self->createSelectionPopover();
  });
  // The view receives a wrapper with its own share of the picture. The controller keeps another
  // share for the axes, the selection and the export.
  mSpectrogramView->setContent(new SharedContent(mRpmSpectrogramView));
  // Connected before the calculation starts, so its first state change and its first data are not
  // missed.
  ConnectProcessing(processing);
  mRpmData.clear();

  // The absolute value makes the order of the two times irrelevant: a start at 12 s and an end at
  // 4 s count as 8 seconds and pass, while 4.5 seconds are refused.
  const double seconds = std::fabs(static_cast<double>((mStartTime - mEndTime).GetNanoSeconds())) * 1e-9;
  if (seconds >= 5.0) {
    try {
      std::lock_guard<std::mutex> lock(mShared->processingLock);
      resource->PerformRpmAnalysis();
    } catch (const std::exception& error) {
      ZqPrintError("startAnalysis got exception: %s", error.what());
      showError(kErrorTitle, "Error when initializing order analysis.");
    }
  } else {
    // The analysis is already initialised at this point. Dismissing the alert closes the window,
    // and that cancels it.
    showError(kErrorTitle, "A minimum interval length of 5 seconds is required for order analysis.");
  }
}

// Drops the connections to the previous processing first, so its late signals do not reach the new
// picture. The two spectrogram slots work on the picture directly, and the others go through the
// main queue.
void ZQLOrderAnalysisWindowController::ConnectProcessing(const std::shared_ptr<RpmProcessing>& processing) {
  mSignalConnections.clear();
  const std::weak_ptr<ZQLOrderAnalysisWindowController> weak = weak_from_this();
  const std::shared_ptr<RpmSpectrogramView> view = mRpmSpectrogramView;
  const QPointer<ZQLProgressCameraView> indicator = mIndicator;
  // Nothing here keeps the controller off the main thread: the slots hold it weakly and move
  // their work to the main queue.
  const auto onMain = [weak](std::function<void(ZQLOrderAnalysisWindowController&)> work) {
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, work = std::move(work)] {
      if (const auto self = weak.lock()) work(*self);
    });
  };
  mSignalConnections.push_back(ZqScopedConnection::Create(
      processing->GetRpmDataUpdateSignal().connect([onMain](RpmProcessing*, bool doClear, int index) {
        onMain([doClear, index](ZQLOrderAnalysisWindowController& self) { self.rpmDataUpdated(doClear, index); });
      })));
  // The data goes to the picture within the signal, without a detour over the main queue. The slot
  // holds a share of the picture, which therefore outlives the controller's own share for as long
  // as the connection stands.
  mSignalConnections.push_back(
      ZqScopedConnection::Create(processing->GetSpectrogramUpdateSignal().connect([view](RpmProcessing* source) {
        view->setPlotData(const_cast<float*>(source->GetSpectrogram()), source->GetSpectrogramMin(),
                          source->GetSpectrogramMax());
      })));
  mSignalConnections.push_back(ZqScopedConnection::Create(processing->GetSpectrogramRangeUpdateSignal().connect(
      [view](RpmProcessing*) { view->setSpectrogramRangeUpdated(); })));
  mSignalConnections.push_back(
      ZqScopedConnection::Create(processing->GetProgressIndicatorUpdateSignal().connect([indicator](float fraction) {
        // The pointer is tested when the queued work runs, since the widget can be deleted between
        // the signal and that moment.
        ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([indicator, fraction] {
          if (indicator) indicator->setProgress(fraction);
        });
      })));
  mSignalConnections.push_back(ZqScopedConnection::Create(processing->GetCommandSignal().connect([onMain](int command) {
    ZqPrintMessage("Rpm Command %d", command);
    onMain([command](ZQLOrderAnalysisWindowController& self) { self.rpmProcessingCommandCallback(command); });
  })));
  // A plain pointer, because the slot is stored in the processing's own signal. A shared one would
  // make the processing keep itself alive.
  RpmProcessing* source = processing.get();
  mSignalConnections.push_back(ZqScopedConnection::Create(
      processing->GetStateChangedSignal().connect([onMain, source](RpmProcessing::OrderAnalysisState state) {
        // The range is calculated inside the signal, while the processing surely exists. Only
        // numbers travel to the main queue.
        const float range = FullRange(source->GetSpectrogramMin(), source->GetSpectrogramMax());
        onMain([state, range](ZQLOrderAnalysisWindowController& self) {
          self.processingStateOnMainThread(static_cast<int>(state), range);
        });
      })));
}

// The ratio of two amplitudes in decibels, for values above zero. A maximum of 1000 and a minimum
// of 1 give 20 * 3 = 60 dB.
float ZQLOrderAnalysisWindowController::FullRange(float minimum, float maximum) {
  return 20.0f * std::log10(maximum / minimum);
}

// Takes the same way as the state slot in ConnectProcessing, for a caller that has the processing
// at hand. The range is read before the hop because the reference need not be valid afterwards.
void ZQLOrderAnalysisWindowController::rpmProcessingStateChanged(RpmProcessing& processing, int state) {
  const float range = FullRange(processing.GetSpectrogramMin(), processing.GetSpectrogramMax());
  const std::weak_ptr<ZQLOrderAnalysisWindowController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, state, range] {
    if (const auto self = weak.lock()) self->processingStateOnMainThread(state, range);
  });
}

void ZQLOrderAnalysisWindowController::processingStateOnMainThread(int state, float fullRange) {
  switch (state) {
    case RpmProcessing::CalculatingSpeed:
    case RpmProcessing::CalculatingSpectrogram:
      disableControls();
      break;
    case RpmProcessing::Finished:
      enableControls();
      // The finished spectrogram's full range becomes the slider's value. The setter is silent, so
      // dynamicSliderChanged is called once by hand to hand the rounded value to the processing
      // and to write the label.
      setDynamicRangeValue(fullRange);
      dynamicSliderChanged();
      break;
    // The controls stay disabled, since dismissing the alert closes the window. If the processing
    // is gone by now, the alert appears without a description.
    case RpmProcessing::Error: {
      const auto processing = CurrentProcessing();
      showError(kErrorTitle, processing ? processing->GetErrorDescription() : std::string());
      break;
    }
    default:
      break;
  }
}

// Runs on the main thread. Command 2 enables the controls but leaves the dynamic range alone,
// unlike the Finished state. Command 3 ends in the window closing once the alert is dismissed.
// Other numbers are ignored.
void ZQLOrderAnalysisWindowController::rpmProcessingCommandCallback(int command) {
  switch (command) {
    case 1:
      disableControls();
      break;
    case 2:
      enableControls();
      break;
    case 3:
      showError(kErrorTitle, "Insufficient data for order analysis.");
      break;
    default:
      break;
  }
}

void ZQLOrderAnalysisWindowController::rpmDataUpdated(bool doClear, int dataIndex) {
  if (doClear && dataIndex == 0) mRpmData.clear();
}

std::vector<float> ZQLOrderAnalysisWindowController::evenlySpacedMagnitudesInCurvePlotView(ZQLCurvePlotView&) {
  return mRpmData;
}

// Restarts in the caller's thread, so the caller first waits for a queued restart that is running.
// An exception from Restart is passed on to the caller, where QueueBandRestart would log it.
void ZQLOrderAnalysisWindowController::resetAnalysis() {
  mRpmData.clear();
  std::lock_guard<std::mutex> lock(mShared->processingLock);
  if (const auto processing = CurrentProcessing()) processing->Restart();
}

// The connections go first, so the controller hears nothing more while it waits for the lock.
// Restarts still in the queue find no processing afterwards and are skipped.
void ZQLOrderAnalysisWindowController::cancelAnalysis() {
  mSignalConnections.clear();
  std::lock_guard<std::mutex> lock(mShared->processingLock);
  try {
    if (const auto resource = RpmResource()) resource->CancelRpmAnalysis();
  } catch (const std::exception& error) {
    ZqPrintError("The order analysis could not be cancelled: %s", error.what());
  }
}

// Waits until the slider rests. Each change takes a new number and starts its own timer, and a
// timer acts only if its number is still the latest. After three quick moves the timers 1 and 2
// find the counter at 3 and do nothing, and the third queues one restart.
void ZQLOrderAnalysisWindowController::frequencyRangeChanged() {
  const double lower = mFrequencySlider->lowerBoundValue();
  const double upper = mFrequencySlider->upperBoundValue();
  const auto processing = CurrentProcessing();
  // The slider can report a band that the processing already has. Whole values such as 300 and
  // 4000 survive the way through float exactly, so they compare equal and no restart is queued.
  if (processing && lower == static_cast<double>(processing->GetDftMin()) &&
      upper == static_cast<double>(processing->GetDftMax())) {
    return;
  }
  const int64_t counter = ++mRangeUpdateCounter;
  // The labels follow the slider at once; only the calculation waits.
  mLowText->setText(QString::fromStdString(Formatted("%.1f Hz", lower)));
  mHighText->setText(QString::fromStdString(Formatted("%.1f Hz", upper)));
  const std::weak_ptr<ZQLOrderAnalysisWindowController> weak = weak_from_this();
  // With the window as context, the timer is dropped if the window is deleted first.
  QTimer::singleShot(kBandQuietMilliseconds, mWindow.data(), [weak, counter, lower, upper] {
    const auto self = weak.lock();
    if (self && self->mRangeUpdateCounter == counter) self->QueueBandRestart(lower, upper);
  });
}

// Hands the restart to the work queue, so the main thread does not wait for the calculation. The
// work owns the resource, the lock and the picture and holds the controller weakly, so a waiting
// restart does not keep the controller alive.
void ZQLOrderAnalysisWindowController::QueueBandRestart(double lower, double upper) {
  std::shared_ptr<RpmSessionResource> resource;
  try {
    resource = RpmResource();
  } catch (const std::exception&) {
  }
  if (!resource || !mOrderAnalysisWorkQueue) return;
  const std::weak_ptr<ZQLOrderAnalysisWindowController> weak = weak_from_this();
  const std::shared_ptr<Shared> shared = mShared;
  const std::shared_ptr<RpmSpectrogramView> view = mRpmSpectrogramView;
  mOrderAnalysisWorkQueue->EmplaceWork([resource, weak, shared, view, lower, upper] {
    // Taken before the processing is fetched and held to the end, so a cancel cannot come between
    // the test and the restart.
    std::lock_guard<std::mutex> lock(shared->processingLock);
    const std::shared_ptr<RpmProcessing> processing = resource->GetCurrentProcessing();
    // Cancelled meanwhile (the window closed): nothing to restart.
    if (!processing) {
      ++shared->skipped;
      return;
    }
    // Both limits are set before Restart, so a single run covers the new band.
    processing->SetDftMax(static_cast<float>(upper));
    processing->SetDftMin(static_cast<float>(lower));
    try {
      processing->Restart();
    } catch (const std::exception& error) {
      // A failed restart is only logged. It counts neither as done nor as skipped, and the picture
      // keeps its previous data.
      ZqPrintError("The order analysis could not restart: %s", error.what());
      return;
    }
    ++shared->restarts;
    // The picture is refreshed only while the controller still exists. It can also be null if no
    // analysis got as far as creating one.
    if (!weak.expired() && view) {
      view->setPlotData(const_cast<float*>(processing->GetSpectrogram()), processing->GetSpectrogramMin(),
                        processing->GetSpectrogramMax());
    }
  });
}

int ZQLOrderAnalysisWindowController::bandRestarts() const { return mShared->restarts.load(); }

int ZQLOrderAnalysisWindowController::bandRestartsSkipped() const { return mShared->skipped.load(); }

// Serves both the user's dragging and the Finished state. Without a processing the label still
// shows the slider's value.
void ZQLOrderAnalysisWindowController::dynamicSliderChanged() {
  const double value = dynamicRangeValue();
  if (const auto processing = CurrentProcessing()) processing->SetSpectrogramRange(static_cast<float>(value));
  mDynamicText->setText(QString::fromStdString(Formatted("%.1f dB", value)));
}

// Qt toggles a checkable button before it emits clicked, so isChecked is the new state. The
// picture receives the inverse: the first click checks the button and passes false.
void ZQLOrderAnalysisWindowController::flipAxisClicked() {
  if (mRpmSpectrogramView) mRpmSpectrogramView->SetSwitchAxes(!mFlipButton->isChecked());
}

// Places the popover at the point where the drag ended, on the side away from the selection.
void ZQLOrderAnalysisWindowController::createSelectionPopover() {
  if (!mRpmSpectrogramView) return;
  const ZqRectangle2<int> selection = mRpmSpectrogramView->GetPixelSelection();
  const ZqPoint2<int> stop = mRpmSpectrogramView->GetPixelSelectionStop();
  // Event pixels back to the view's points.
  const double ratio = mSpectrogramView->devicePixelRatioF() > 0 ? mSpectrogramView->devicePixelRatioF() : 1.0;
  // At a pixel ratio of 2 a stop at (300, 200) becomes the point (150, 100).
  const QPoint at(static_cast<int>(stop.x / ratio), static_cast<int>(stop.y / ratio));
  // The popover needs its final size before its width and height are used for placing it.
  mPopover->adjustSize();
  // Dragged upwards: the popover above the release point, otherwise under it.
  const bool above = stop.y == selection.GetMinY();
  const QPoint global = mSpectrogramView->mapToGlobal(at);
  // Centred on the release point. With a popover of 200 by 40 and a release at (500, 300), it goes
  // to (400, 259) above the point or to (400, 301) below it.
  mPopover->move(global.x() - mPopover->width() / 2, above ? global.y() - mPopover->height() - 1 : global.y() + 1);
  mPopover->show();
}

// The selection's x axis holds speeds and its y axis frequencies. The speeds become a time range
// on the timeline and the frequencies become the sound map's band. Each part has its own handler,
// so a failure in one does not stop the other.
void ZQLOrderAnalysisWindowController::applySelectionToMain() {
  const auto processing = CurrentProcessing();
  if (mRpmSpectrogramView && processing) {
    const ZqRectangle2<float> selection = mRpmSpectrogramView->GetRpmSelection();
    try {
      // The pair is ordered by speed and not by time: if the speed falls during the recording, the
      // first time is the later one.
      const ZqTimestamp lowest = processing->GetTimeForRpm(selection.GetMinX());
      const ZqTimestamp highest = processing->GetTimeForRpm(selection.GetMaxX());
      if (mTimeline) mTimeline->updateTimeline(lowest, highest);
    } catch (const std::exception& error) {
      ZqPrintError("The selection has no time: %s", error.what());
    }
    try {
      const auto plotting = mSession ? mSession->GetSessionResource<PlottingResource>() : nullptr;
      const auto visualization = plotting ? plotting->GetSoundVisualization() : nullptr;
      if (visualization) visualization->SetFrequencySelection(selection.GetMinY(), selection.GetMaxY());
    } catch (const std::exception& error) {
      ZqPrintError("The selection's band does not reach the sound map: %s", error.what());
    }
  }
  // Has to be last: hiding the popover clears the picture's selection, which is read above.
  mPopover->hide();
}

void ZQLOrderAnalysisWindowController::closeSelectionPopoverClick() { mPopover->hide(); }

void ZQLOrderAnalysisWindowController::popoverWillClose() {
  if (mRpmSpectrogramView) mRpmSpectrogramView->ClearSelection();
}

// A set mChooseSavePath replaces the file dialog. An empty path means that nothing was chosen, and
// nothing is exported.
void ZQLOrderAnalysisWindowController::exportButtonClick() {
  std::string path;
  if (mChooseSavePath) {
    path = mChooseSavePath();
  } else {
    const QString folder = ZQLUserFolders::lastUsedOr(ZQLUserFolders::pictures());
    path = QFileDialog::getSaveFileName(mWindow, "Export order analysis", QDir(folder).filePath("OrderAnalysis.png"),
                                        "PNG image (*.png)")
               .toStdString();
    ZQLUserFolders::noteUsed(QString::fromStdString(path));
  }
  if (!path.empty()) exportPicture(path);
}

// Reads the pixels back from the view, so the file shows the picture as it is drawn, with its axes
// and dynamic range. Returns false without a picture or when reading or writing fails.
bool ZQLOrderAnalysisWindowController::exportPicture(const std::string& path) {
  OpenGlView* view = mRpmSpectrogramView ? mRpmSpectrogramView->GetOpenGlView() : nullptr;
  if (view == nullptr) return false;
  try {
    const std::shared_ptr<const RawRgbImage> image = view->ReadPixelBuffer(4);
    ZqImageUtil::ExportPngImage(path, image, true);
  } catch (const std::exception& error) {
    ZqPrintError("The order analysis picture could not be exported: %s", error.what());
    // The analysis itself is intact, so the window stays open and the user can try another path.
    showErrorWithoutClose("Export failed", error.what());
    return false;
  }
  // The file is already written here, so whether it can be opened does not change the result.
  if (mOpenFile) {
    mOpenFile(path);
  } else {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
  }
  return true;
}

// The frequency slider is not disabled, so the band can be changed during a calculation. Such a
// change waits in frequencyRangeChanged and then restarts the analysis.
void ZQLOrderAnalysisWindowController::disableControls() {
  mFlipButton->setEnabled(false);
  mExportButton->setEnabled(false);
  mDynamicSlider->setEnabled(false);
  showIndicator("Processing:");
}

void ZQLOrderAnalysisWindowController::enableControls() {
  mFlipButton->setEnabled(true);
  mExportButton->setEnabled(true);
  mFrequencySlider->setEnabled(true);
  mDynamicSlider->setEnabled(true);
  hideIndicator();
}

// No layout resizes the indicator, so it takes the view's current size each time it is shown.
// Raising it puts it above the view's other children.
void ZQLOrderAnalysisWindowController::showIndicator(const QString& prefix) {
  mIndicator->setPrefixText(prefix);
  mIndicator->setGeometry(mSpectrogramView->rect());
  mIndicator->show();
  mIndicator->raise();
}

void ZQLOrderAnalysisWindowController::hideIndicator() { mIndicator->hide(); }

// May be called from another thread: the message box is created on the main queue, and not at all
// if the controller or its window has gone by then. The title serves both as the window title and
// as the main text.
void ZQLOrderAnalysisWindowController::Alert(const std::string& title, const std::string& text, bool closeAfter) {
  const std::weak_ptr<ZQLOrderAnalysisWindowController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, title, text, closeAfter] {
    const auto self = weak.lock();
    if (!self || !self->mWindow) return;
    auto* alert = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(title),
                                  QMessageBox::Ok, self->mWindow);
    alert->setObjectName("orderAnalysisAlert");
    alert->setInformativeText(QString::fromStdString(text));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    self->mAlert = alert;
    // The window is closed only after the user has dismissed the message, so the reason can be
    // read first.
    QObject::connect(alert, &QMessageBox::finished, self->mWindow, [weak, closeAfter] {
      const auto owner = weak.lock();
      if (owner && closeAfter) owner->performClose();
    });
    // Returns at once, unlike exec, which would wait in an event loop of its own. That matters
    // because beginAnalysis raises an alert while it holds the processing lock.
    alert->open();
  });
}

// For failures that leave nothing to show: dismissing the alert closes the window.
void ZQLOrderAnalysisWindowController::showError(const std::string& title, const std::string& text) {
  Alert(title, text, true);
}

void ZQLOrderAnalysisWindowController::showErrorWithoutClose(const std::string& title, const std::string& text) {
  Alert(title, text, false);
}

// A visible window is closed through Qt, whose close event calls windowShouldClose. A hidden one
// takes the direct way, so the analysis is cancelled and the owner told in both cases.
void ZQLOrderAnalysisWindowController::performClose() {
  if (!mWindow) return;
  if (mWindow->isVisible()) {
    mWindow->close();
  } else {
    windowShouldClose();
  }
}

// Does the work of closing, and does it once per showing. The result is true in either case, so
// the window may close.
bool ZQLOrderAnalysisWindowController::windowShouldClose() {
  if (!mOpen) return true;
  // Cleared before anything else, so a callback that closes the analysis again comes back here and
  // returns at once.
  mOpen = false;
  // Cancelled before the owner is told, so the callback already finds the analysis ended.
  cancelAnalysis();
  mRpmData.clear();
  if (QWidget* main = mWindow ? mWindow->parentWidget() : nullptr) {
    main->raise();
    main->activateWindow();
  }
  if (mOnWindowClose) mOnWindowClose();
  // The next showWindow starts again with the default band.
  mFirstTimeOpened = true;
  return true;
}
