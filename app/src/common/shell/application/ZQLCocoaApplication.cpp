#include <shell/application/ZQLCocoaApplication.h>

#include "shell/application/ZQLAboutPanel.h"
#include "shell/application/ZQLCocoaAppWindow.h"
#include "shell/application/ZQLCocoaErrorDisplayer.h"
#include "shell/application/ZQLMainViewControls.h"
#include "shell/application/ZQLMainViewTools.h"
#include "shell/application/ZQLMainWindowPresetViews.h"
#include "shell/application/ZQLVideoLayoutView.h"
#include "ui_ZQLCocoaAppWindow.h"

#include <shell/application/ZQLArraysMenu.h>
#include <shell/application/ZQLCocoaApplicationDelegate.h>
#include <shell/application/ZQLPopoverQueryController.h>
#include <shell/application/ZQLScenesMainWindow.h>
#include <shell/arrays/ZQLArrayBrowserPaneController.h>
#include <shell/arrays/ZQLArrayBrowserView.h>
#include <shell/arrays/ZQLArrayFirmwareUpgradeController.h>
#include <shell/arrays/ZQLArraySimulatorMenu.h>
#include <shell/arrays/ZQLLiveDetailsController.h>
#include <shell/arrays/ZQLSensorPanel.h>
#include <shell/browser/controller/ZQLServerDiscoveryController.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/CrashReportPanel.h>
#include <shell/browser/panes/ZQLServerViews.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/controls/ZQLDisclosureViewController.h>
#include <shell/files/ZQLPresetOpener.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/SpectrogramViewTools.h>
#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLAudioTracksView.h>
#include <shell/listening/ZQLBeamformerListController.h>
#include <shell/listening/ZQLListeningSpectrumPlotController.h>
#include <shell/listening/ZQLOrderAnalysisWindowController.h>
#include <shell/listening/ZQLParametricEqualizerController.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>
#include <shell/listening/ZQLUserDefaults.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLPlotterController.h>
#include <shell/mainview/ZQLRuvodezuCameraController.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/panels/SpectrogramController.h>
#include <shell/panels/ZQLMainButtonBarController.h>
#include <shell/panels/ZQLSensorViewController.h>
#include <shell/panels/ZQLSupportContact.h>
#include <shell/presets/ZQLPresetController.h>
#include <shell/scenes/ZQLMediaRendererExport.h>
#include <shell/scenes/ZQLScenesMainWindowLook.h>
#include <shell/scenes/ZQLScenesPane.h>
#include <shell/services/ZQLDataFlowDebugger.h>
#include <shell/services/ZQLSystemEventsView.h>
#include <shell/services/ZQLTaskViews.h>
#include <shell/timeline/ZQLTimeView.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineViewController.h>
#include <shell/videoexport/LiveVideoExporter.h>
#include <shell/widgets/ZQLFlowLayout.h>
#include <shell/widgets/ZQLPlaceholderView.h>
#include <shell/widgets/ZQLUserFolders.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/task/TaskManager.h>
#include <core/view/camera/CameraView.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>
#include <modules/storage/StorageModule.h>

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QOpenGLWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>
#include <vector>

// The main queue of the window's event loop: tasks become queued calls on the application.
class ZQLCocoaApplication::MainQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  explicit MainQueue(ZQLCocoaApplication& application) : mApplication(application) {}
  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(&mApplication, std::move(task), Qt::QueuedConnection);
  }

 private:
  ZQLCocoaApplication& mApplication;
};

namespace {

// The settings of the scenes' media-renderer export: the renderer's desktop-entry id (none by
// default) and the signing key's PEM file.
constexpr const char* kMediaRendererSetting = "SceneMediaRendererDesktopId";
constexpr const char* kSceneExportKeySetting = "SceneExportKeyFile";
// The folder where the file panels start.
constexpr const char* kLastFolderKey = "LastFileDialogFolder";

CocoaApplicationUiModule* UiModule(ZqEngine* engine) {
  return engine == nullptr ? nullptr
                           : dynamic_cast<CocoaApplicationUiModule*>(engine->GetModule(ApplicationUiModule::kModuleId));
}

// Follows the session for the window's own views: the task bar shows the engine's task manager,
// and the session's end closes the data-flow debugger.
class WindowSessionViews : public ZQLSubController {
 public:
  WindowSessionViews(std::shared_ptr<ZQLTaskManagerController> tasks, std::function<void()> closeDebugger)
      : mTasks(std::move(tasks)), mCloseDebugger(std::move(closeDebugger)) {}
  void setSession(std::shared_ptr<Session> /*session*/, ZqEngine* engine) override {
    mTasks->setTaskManager(engine == nullptr ? nullptr : FindModule<TaskManager>(*engine));
  }
  void willClearSession() override { mCloseDebugger(); }
  void clearSession() override { mTasks->setTaskManager(nullptr); }

 private:
  std::shared_ptr<ZQLTaskManagerController> mTasks;
  std::function<void()> mCloseDebugger;
};

std::optional<std::string> Present(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The live details' video export over the live video exporter. The program's end may stop it
// as well as the user: the exporter acts on the first stop only.
class LiveVideoExport final : public ZQLLiveVideoExport {
 public:
  explicit LiveVideoExport(std::unique_ptr<LiveVideoExporter> exporter) : mExporter(std::move(exporter)) {}
  void Start() override { mExporter->Start(); }
  void Stop() override { mExporter->Stop(); }

 private:
  std::unique_ptr<LiveVideoExporter> mExporter;
};

}  // namespace

ZQLCocoaApplication::ZQLCocoaApplication(int& argc, char** argv, ZqEngine* engine, std::function<void()> deleteEngine)
    : QApplication(argc, argv),
      mZqEngine(engine),
      mDeleteEngine(std::move(deleteEngine)),
      mMainQueue(std::make_unique<MainQueue>(*this)),
      mDelegate(std::make_unique<ZQLCocoaApplicationDelegate>(*this)) {
  setApplicationName("Velmark-Ruvodezu-Camera");
  // Closing the last window quits through terminate, which asks first.
  setQuitOnLastWindowClosed(false);
}

ZQLCocoaApplication::~ZQLCocoaApplication() {
  mAppWindow.reset();
  delete mPanel;
}

ZQLCocoaApplication* ZQLCocoaApplication::mainZqlApp() { return qobject_cast<ZQLCocoaApplication*>(instance()); }

int ZQLCocoaApplication::run() {
  const Scoped installed(*this);
  const ZQLCocoaDispatch::ScopedMainQueue mainQueue(*mMainQueue);
  awakeFromNib();
  const ZQLPresetOpener::Scoped presets(*mPresets);
  // The start-up's crash check shows its panel here; reports go to the address of the settings.
  const CrashReportPanelController::ScopedPresenter crashPanel(CrashReportPanel::presenter());
  const ZQLSupportContact::Scoped support(ZQLUserDefaults::stringForKey(ZQLSupportContact::kSettingKey));
  // File panels start in the folder last used, also after a restart.
  ZQLUserFolders::setStore(
      [] { return QString::fromStdString(ZQLUserDefaults::stringForKey(kLastFolderKey)); },
      [](const QString& folder) { ZQLUserDefaults::setStringForKey(kLastFolderKey, folder.toStdString()); });
  struct ForgetStore {
    ~ForgetStore() { ZQLUserFolders::setStore({}, {}); }
  } forgetStore;
  finishLaunching();
  // A quit while the start-up's panels ran their own loops ended them: the main loop is not
  // entered then.
  mInMainLoop = true;
  const int result = mQuitRequested ? 0 : exec();
  mInMainLoop = false;
  killDownApplication();
  return result;
}

void ZQLCocoaApplication::awakeFromNib() {
  mInTerminate = false;
  mAppWindow = std::make_unique<ZQLCocoaAppWindow>();
  Ui::ZQLCocoaAppWindow& ui = mAppWindow->ui();
  mAppWindow->setDelegate(mDelegate.get());
  connect(mAppWindow.get(), &ZQLCocoaAppWindow::closedToQuit, this, [this] { terminate(); });
  connect(ui.actionQuit, &QAction::triggered, this, [this] { terminate(); });
  connect(ui.actionAbout, &QAction::triggered, this, [this] { orderFrontStandardAboutPanel(); });
  clearMainWindowTitle();

  ui.videoLayoutView->setMainVideoView(ui.mainVideoOpenGlView);
  // Said once: the start-up is over for the user.
  auto firstFrame = std::make_shared<QMetaObject::Connection>();
  *firstFrame = connect(ui.mainVideoOpenGlView, &QOpenGLWidget::frameSwapped, this, [firstFrame] {
    ZqPrintMessage("%s", kFirstFrame);
    disconnect(*firstFrame);
  });
  auto timeline = std::make_shared<ZQLTimelineViewController>();
  auto video = std::make_shared<ZQLVideoController>();
  video->videoLayoutView = ui.videoLayoutView;
  video->timelineViewController = timeline;
  auto main = std::make_shared<ZQLCocoaControlViewController>();
  main->videoController = video;
  auto audioStack = std::make_shared<ZQLAudioStackController>();
  audioStack->awakeFromNib();
  main->audioStackController = audioStack;
  main->beamformerListController = audioStack->beamformerListController();
  main->spectrumPlotController = audioStack->spectrumPlotController();
  main->listeningSpectrumPlotController = audioStack->listeningSpectrumPlotController();
  main->spectrumPlotView = audioStack->spectrumPlotView();
  // The spectrogram window of the "Show Spectrogram" button.
  SpectrogramViewTools::setParentWindow(mAppWindow.get());
  main->spectrogramController()->setPanelOpener(&SpectrogramViewTools::showWithInitialUiSettings);
  audioStack->parametericEqualizerController()->setPresetFileExtension(
      ZqEngine::GetMainModule().GetConfigParameters().equalizerPresetExtension);
  // The listening panel beside the video.
  auto* videoRow = new QHBoxLayout();
  videoRow->setSpacing(0);
  const int videoIndex = ui.mainLayout->indexOf(ui.videoLayoutView);
  const int videoStretch = ui.mainLayout->stretch(videoIndex);
  ui.mainLayout->removeWidget(ui.videoLayoutView);
  // The source browser left of the video.
  auto sourceBrowser = std::make_shared<ZQLSourceBrowserViewController>();
  mSourceBrowserPane = new ZQLSourceBrowserPane(sourceBrowser);
  mSourceBrowserPane->setFixedWidth(kSourceBrowserWidth);
  // Under the recordings, the picture of the shown source's arrays.
  auto* sourceColumn = new QVBoxLayout();
  sourceColumn->setSpacing(0);
  // Over the browser, the tabs of the recording servers.
  auto serverDiscovery = std::make_shared<ZQLServerDiscoveryController>();
  serverDiscovery->setSourceController(sourceBrowser);
  auto* serverStrip = new ZQLServerContainerView(serverDiscovery, kSourceBrowserWidth);
  serverStrip->setFixedSize(kSourceBrowserWidth, 0);
  const QPointer<ZQLServerContainerView> strip = serverStrip;
  serverDiscovery->setStripDisplay({[strip] {
                                      if (strip) strip->reloadServers();
                                    },
                                    [strip](int height) {
                                      if (strip) strip->setFixedHeight(height);
                                    },
                                    [strip](std::size_t index) {
                                      if (strip) strip->selectServerAt(index);
                                    }});
  sourceColumn->addWidget(serverStrip);
  sourceColumn->addWidget(mSourceBrowserPane, 1);
  auto* arrayBrowser = new ZQLArrayBrowserView();
  arrayBrowser->setObjectName("arrayBrowserView");
  arrayBrowser->setFixedSize(kSourceBrowserWidth, 160);
  // Arrays without pictures (none are shipped yet) leave the room to the recordings.
  arrayBrowser->setHiddenWithoutPictures(true);
  // The live and the file details picture their arrays themselves: the room goes to them.
  connect(mSourceBrowserPane, &ZQLSourceBrowserPane::detailsShownChanged, arrayBrowser,
          &ZQLArrayBrowserView::setGivingWay);
  arrayBrowser->setGivingWay(mSourceBrowserPane->detailsViewPlaceholder()->isVisibleTo(mSourceBrowserPane));
  sourceColumn->addWidget(arrayBrowser);
  videoRow->addLayout(sourceColumn);
  // The video area, under the environment and spectrum controls (placed below).
  auto* videoColumn = new QVBoxLayout();
  videoColumn->setSpacing(0);
  videoColumn->addWidget(ui.videoLayoutView, 1);
  videoRow->addLayout(videoColumn, 1);
  // Right of the video, the listening panel; the sensor panel, which shows while the source has
  // pulse inputs, lies beside its beam strips where they leave room and under them otherwise.
  auto sensors = std::make_shared<ZQLSensorViewController>();
  auto* sensorPanel = new ZQLSensorPanel(sensors);
  audioStack->tracksView()->setStripSideView(sensorPanel);
  videoRow->addWidget(audioStack->view());
  ui.mainLayout->insertLayout(videoIndex, videoRow, videoStretch);
  // The timeline under the video and the listening panel, shown while a recording plays.
  ui.mainLayout->insertWidget(videoIndex + 1, timeline->view());
  main->frameDelayCheckBox = new ZQLToggleControlAdapter(*ui.frameDelayCheckBox);
  main->privacyView = new ZQLPrivacyBannerAdapter(*ui.privacyView);
  ui.privacyView->hide();

  // The playback controls in the control bar; the environment and spectrum controls over the
  // video area, which gives way to them.
  auto bar = std::make_shared<ZQLMainButtonBarController>();
  // A time-range export starts from the selection of the main view.
  const std::weak_ptr<ZQLMainButtonBarController> weakBar = bar;
  mSourceBrowserPane->setSelectionSource([weakBar] {
    const auto controller = weakBar.lock();
    return controller ? std::make_pair(controller->selectionStartTime(), controller->selectionEndTime())
                      : std::pair<ZqTimestamp, ZqTimestamp>();
  });
  // The sensor panel's order analysis opens over the window on the same selection; the panel's
  // array gives the timeline its sensor tracks.
  sensors->setSelectionSource([weakBar] {
    const auto controller = weakBar.lock();
    return controller ? std::make_pair(controller->selectionStartTime(), controller->selectionEndTime())
                      : std::pair<ZqTimestamp, ZqTimestamp>();
  });
  sensors->setAnalysisOpener(ZQLOrderAnalysisWindowController::CreateOpener(mAppWindow.get(), timeline.get()));
  const std::weak_ptr<ZQLTimelineViewController> weakTimeline = timeline;
  sensors->setArraySelectedHandler([weakTimeline](const std::string& serial) {
    if (const auto controller = weakTimeline.lock()) controller->sensorArraySelected(serial);
  });
  // The live details switch the bar's recording indicator.
  mSourceBrowserPane->setRecordingIndicator([weakBar](bool active) {
    if (const auto controller = weakBar.lock()) controller->setRecordingActive(active);
  });
  // A recording opened again offers the state it was left in: the main view's camera layout
  // with it, asked at the top middle of the window.
  const std::weak_ptr<ZQLCocoaControlViewController> weakMain = main;
  const auto cameraView = [weakMain]() -> CameraView* {
    const auto controller = weakMain.lock();
    const auto record = controller && controller->videoController ? controller->videoController->mainView() : nullptr;
    return record ? record->GetCameraView() : nullptr;
  };
  // A scene of the open recording replays in the main camera view and its beam layer.
  mSourceBrowserPane->setSceneMainView([weakMain]() -> std::pair<CameraView*, BeamControlLayer*> {
    const auto controller = weakMain.lock();
    const auto record = controller && controller->videoController ? controller->videoController->mainView() : nullptr;
    if (!record) return {};
    return {record->GetCameraView(), record->GetBeamControlLayer().get()};
  });
  // The pane's states switch the playback bar, the timeline, the sound-map view and the listening
  // controls.
  mSourceBrowserPane->setSceneMainWindow([window = ZQLScenesMainWindow{bar, timeline, main, audioStack}](
                                             const ZQLScenesMainWindowLook& look,
                                             std::pair<ZqTimestamp, ZqTimestamp> range) { window.apply(look, range); });
  // The scenes pane: its rows' times follow the main time display (0 UTC, 1 local time, the
  // others unchanged); the media renderer and the export's signing key come from the settings.
  mSourceBrowserPane->setScenesPaneSetup([this, weakBar](ZQLScenesPane& scenes) {
    media_renderer_export::Settings renderer = media_renderer_export::Settings::Defaults();
    renderer.keyFile = ZQLUserDefaults::stringForKey(kSceneExportKeySetting, renderer.keyFile.string());
    renderer.rendererDesktopId = ZQLUserDefaults::stringForKey(kMediaRendererSetting);
    scenes.setMediaRendererSettings(std::move(renderer));
    scenes.setExportChoicesStore({&ZQLUserDefaults::boolForKey, &ZQLUserDefaults::setBoolForKey});
    const auto* time = mAppWindow ? mAppWindow->findChild<ZQLTimeView*>("timeView") : nullptr;
    if (time != nullptr) scenes.setTimeInUtc(time->activeTimeMode() != 1);
    const auto controller = weakBar.lock();
    if (!controller || controller->timeView == nullptr) return;
    controller->timeView->addModeObserver([pane = QPointer<ZQLScenesPane>(&scenes)](int mode) {
      if (!pane.isNull() && (mode == 0 || mode == 1)) pane->setTimeInUtc(mode == 0);
    });
  });
  // The record type "Video" of the live details: the main camera view in 1920 x 1080 with the
  // main view's level sources.
  mSourceBrowserPane->setVideoExportFactory(
      [this, weakMain, cameraView](std::shared_ptr<Session> session,
                                   ZqEngine* engine) -> std::shared_ptr<ZQLLiveVideoExport> {
        const auto controller = weakMain.lock();
        auto exporter = std::make_shared<LiveVideoExport>(std::make_unique<LiveVideoExporter>(
            std::move(session), engine, cameraView(), ZqExportMpeg4Options::Video1080p,
            controller ? controller->fftValueTransformer() : nullptr,
            controller ? controller->soundLevelEstimator() : nullptr));
        std::erase_if(mLiveVideoExports, [](const std::weak_ptr<ZQLLiveVideoExport>& kept) { return kept.expired(); });
        mLiveVideoExports.push_back(exporter);
        return exporter;
      });
  sourceBrowser->setCameraState(
      [cameraView]() -> std::shared_ptr<ZqVideoLayoutState> {
        CameraView* view = cameraView();
        return view ? view->GetState() : nullptr;
      },
      [cameraView](std::shared_ptr<ZqVideoLayoutState> state) {
        if (CameraView* view = cameraView()) view->SetState(std::move(state));
      });
  auto restoreQuery = std::make_shared<QPointer<ZQLPopoverQueryController>>();
  sourceBrowser->setRestoreQuery(
      [this, restoreQuery](const std::string& action, const std::string& description, std::function<void()> restore) {
        if (*restoreQuery) (*restoreQuery)->deleteLater();
        QWidget* content = mAppWindow ? mAppWindow->centralWidget() : nullptr;
        if (content == nullptr) return;
        auto* query =
            new ZQLPopoverQueryController(QString::fromStdString(action), QString::fromStdString(description), content);
        query->setObjectName("fileSessionStatePopoverQuery");
        query->setActionCallback(std::move(restore));
        *restoreQuery = query;
        query->showRelativeToRect(QRect(content->width() / 2 - 5, 0, 10, 5), *content, Qt::BottomEdge);
      });
  // A restored loop is marked on the timeline, which has the playback loop over it.
  sourceBrowser->setLoopSelection([weakTimeline](ZqTimestamp start, ZqTimestamp end) {
    const auto controller = weakTimeline.lock();
    if (ZQLTimelineOverlayView* overlay = controller ? controller->overlayView() : nullptr) {
      overlay->setSelectedAreaStart(ZQLStreamTimestamp::stampWithNanoSecondsSince1970(start.GetNanoSeconds()),
                                    ZQLStreamTimestamp::stampWithNanoSecondsSince1970(end.GetNanoSeconds()));
    }
  });
  auto* tools = new ZQLMainViewTools(*mAppWindow, *ui.menuBar, *ui.mainVideoOpenGlView, *main, bar);
  // The control bar's groups (the picture delay, the playback controls, the presets) wrap into a
  // second row where the window is narrow.
  {
    auto* delay = new QWidget(ui.controlBar);
    auto* delayRow = new QHBoxLayout(delay);
    delayRow->setContentsMargins(0, 0, 0, 0);
    delayRow->addWidget(ui.frameDelayLabel);
    delayRow->addWidget(ui.frameDelayCheckBox);
    const QMargins margins = ui.controlLayout->contentsMargins();
    delete ui.controlLayout;
    auto* flow = new ZQLFlowLayout(ui.controlBar, 16, 4);
    flow->setContentsMargins(margins);
    flow->addWidget(delay);
    flow->addWidget(tools->playbackBar());
    flow->addWidget(ui.presetButtonBar);
    // As high as its rows: the video area gives way to them.
    ui.controlBar->setMinimumSize(0, 0);
    ui.controlBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  tools->placeAbove(*ui.videoLayoutView, *videoColumn);
  tools->attachTimeline(*timeline, *ui.menuBar);
  // The listening spectrum's panel opens and closes from the View menu.
  for (QAction* menu : ui.menuBar->actions()) {
    if (menu->menu() == nullptr || menu->text() != "View") continue;
    QAction* listening = menu->menu()->addAction("Listening Spectrum");
    listening->setCheckable(true);
    listening->setChecked(ZQLUserDefaults::boolForKey(ZQLListeningSpectrumPlotController::kExpandedKey));
    const std::weak_ptr<ZQLListeningSpectrumPlotController> spectrum = audioStack->listeningSpectrumPlotController();
    connect(listening, &QAction::toggled, this, [spectrum](bool on) {
      if (const auto controller = spectrum.lock()) controller->setExpanded(on);
    });
    // Folded by its own button, the panel leaves the menu unchecked.
    connect(audioStack->listeningSpectrumPlotController()->panel(), &ZQLDisclosureViewController::stateChanged,
            listening, [listening](ZQLDisclosureViewController*, bool closed) {
              const QSignalBlocker quiet(listening);
              listening->setChecked(!closed);
            });
    break;
  }

  mProductController = std::make_shared<ZQLRuvodezuCameraController>();
  mProductController->cocoaController = main;
  mProductController->mainController = bar;
  mProductController->sourceController = sourceBrowser;
  mProductController->timelineController = timeline;
  mProductController->sensorController = sensors;
  main->sensorViewController = sensors;
  // The beam list and the audio stack register themselves as their window is made.
  mProductController->addSubController(audioStack->beamformerListController());
  mProductController->addSubController(audioStack);
  // The band and distance panel registers itself with the product controller.
  main->plotterController()->awakeFromNib();
  mProductController->addSubController(std::make_shared<ZQLArrayBrowserPaneController>(*arrayBrowser));
  mProductController->addSubController(serverDiscovery);
  // Simulated arrays from recordings, in a menu of their own before Help.
  auto* simulatorMenu = new ZQLArraySimulatorMenu("Simulator", ui.menuBar);
  ui.menuBar->insertMenu(ui.helpMenu->menuAction(), simulatorMenu);
  mProductController->addSubController(simulatorMenu->subController());
  // The arrays' health check, firmware upgrade and time synchronisation, beside it.
  auto* arraysMenu = new ZQLArraysMenu("Arrays", mAppWindow.get(), ui.menuBar);
  ui.menuBar->insertMenu(simulatorMenu->menuAction(), arraysMenu);
  mProductController->addSubController(arraysMenu->subController());
  // Over the recordings, the system events; an event's firmware-upgrade action opens the
  // Arrays menu's sheet.
  auto systemEvents = std::make_shared<ZQLSystemEventsView>();
  mSourceBrowserPane->systemEventsViewPlaceholder()->setView(systemEvents->view());
  systemEvents->updateTableView();  // collapsed again while it has no row
  const QPointer<ZQLArraysMenu> firmwareOpener = arraysMenu;
  const std::weak_ptr<ZQLSystemEventsView> weakEvents = systemEvents;
  systemEvents->setFirmwareUpgradeOpener([firmwareOpener, weakEvents](ZqEngine*) {
    const auto ended = [weakEvents] {
      if (const auto events = weakEvents.lock()) events->firmwareUpgradeEnded();
    };
    if (firmwareOpener) firmwareOpener->showFirmwareUpgrade();
    ZQLArrayFirmwareUpgradeController* sheet = firmwareOpener ? firmwareOpener->firmwareUpgradeController() : nullptr;
    if (sheet == nullptr) {
      ended();
      return;
    }
    QObject::connect(sheet, &QObject::destroyed, ended);
  });
  mProductController->addSubController(systemEvents);
  // A remote server's recordings are browsed without this computer's system events.
  const std::weak_ptr<ZQLSourceBrowserViewController> weakSources = sourceBrowser;
  mSystemEventsFollowServer =
      ZqScopedConnection::Create(sourceBrowser->serverHeaderChangedSignal().connect([weakSources, weakEvents] {
        ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weakSources, weakEvents] {
          const auto browser = weakSources.lock();
          const auto events = weakEvents.lock();
          if (browser && events) events->setHidden(!browser->serverHeader().localServer);
        });
      }));
  // Under the browser's commands, the task bar.
  mTaskManagerController = std::make_shared<ZQLTaskManagerController>();
  mSourceBrowserPane->taskManagerView()->setView(mTaskManagerController->view());
  mTaskManagerController->view()->hide();  // until the first task
  mProductController->addSubController(
      std::make_shared<WindowSessionViews>(mTaskManagerController, [this] { delete mDataFlowDebugger.data(); }));
  // The data-flow debugger from the View menu.
  for (QAction* entry : ui.menuBar->actions()) {
    if (entry->menu() == nullptr || entry->text() != "View") continue;
    entry->menu()->addSeparator();
    QAction* debugger = entry->menu()->addAction("Data Flow Debugger...");
    debugger->setObjectName("dataFlowDebuggerMenuItem");
    connect(debugger, &QAction::triggered, this, [this] { showDataFlowDebugger(); });
    // The servers entered by address.
    QAction* servers = entry->menu()->addAction("Manage Servers...");
    servers->setObjectName("manageServersMenuItem");
    const std::weak_ptr<ZQLServerDiscoveryController> weakDiscovery = serverDiscovery;
    connect(servers, &QAction::triggered, this, [this, weakDiscovery] {
      const auto discovery = weakDiscovery.lock();
      auto* window = new ZQLManageServersWindowController(mAppWindow.get());
      window->setAttribute(Qt::WA_DeleteOnClose);
      window->setDiscovery(discovery ? discovery->discovery() : nullptr);
      window->open();
    });
    break;
  }
  mProductController->presetButtonBar = new ZQLHideableViewAdapter(*ui.presetButtonBar);
  ui.presetButtonBar->hide();
  // The preset buttons and the presets handed to the application as files.
  mPresets = std::make_unique<ZQLPresetController>(MainWindowPresetViews(mProductController));
  ui.loadPresetButton->setEnabled(true);
  ui.savePresetButton->setEnabled(true);
  connect(ui.loadPresetButton, &QPushButton::clicked, this, [this] {
    const QString path =
        QFileDialog::getOpenFileName(mAppWindow.get(), "Load Preset",
                                     ZQLUserFolders::lastUsedOr(ZQLUserFolders::documents()), "Presets (*.velpreset)");
    ZQLUserFolders::noteUsed(path);
    if (!path.isEmpty()) mPresets->loadPresetUrl(path.toStdString());
  });
  connect(ui.savePresetButton, &QPushButton::clicked, this, [this] {
    QString path =
        QFileDialog::getSaveFileName(mAppWindow.get(), "Save Preset",
                                     ZQLUserFolders::lastUsedOr(ZQLUserFolders::documents()), "Presets (*.velpreset)");
    if (path.isEmpty()) return;
    ZQLUserFolders::noteUsed(path);
    if (!path.endsWith(".velpreset")) path += ".velpreset";
    mPresets->savePresetUrl(path.toStdString());
  });
  // The window keeps the size it had without the listening panel and the controls over the
  // video area (the video area gives way to them) and fits the screen.
  QSize size = mAppWindow->sizeHint();
  size.rwidth() -= audioStack->view()->sizeHint().expandedTo(audioStack->view()->minimumSize()).width();
  size.rwidth() -= kSourceBrowserWidth;
  size.rheight() -= tools->environmentBar()->sizeHint().height();
  size = size.expandedTo(mAppWindow->minimumSizeHint());
  if (const QScreen* screen = mAppWindow->screen()) size = size.boundedTo(screen->availableGeometry().size());
  mAppWindow->resize(size);
}

void ZQLCocoaApplication::finishLaunching() {
  if (CocoaApplicationUiModule* ui = UiModule(mZqEngine)) {
    ui->StartSession();
    ui->GetApplicationStartedSignal()();
  }
  showRecordingFolder();
  watchForTheFirstMap();
  if (mAppWindow) {
    mAppWindow->show();
    // The bars over the picture and under it take their rows before the first frame: the
    // picture does not jump once the window has drawn.
    ZQLFlowLayout::settleRows(*mAppWindow);
    mAppWindow->raise();
    mAppWindow->activateWindow();
  }
  if (!mFilesToOpen.empty()) {
    QMetaObject::invokeMethod(
        this,
        [this, files = std::move(mFilesToOpen)] {
          for (const std::string& file : files) mDelegate->openFile(file);
        },
        Qt::QueuedConnection);
    mFilesToOpen.clear();
  }
}

bool ZQLCocoaApplication::listenForHandedFiles(const std::string& serverName) {
  auto server = std::make_unique<ZQLFileHandover::Server>([this](std::vector<std::string> files) {
    for (const std::string& file : files) mDelegate->openFile(file);
  });
  if (!server->Listen(serverName)) {
    return false;
  }
  mHandedFiles = std::move(server);
  return true;
}

void ZQLCocoaApplication::showRecordingFolder() {
  StorageModule* storage = mZqEngine == nullptr ? nullptr : FindModule<StorageModule>(*mZqEngine);
  const auto browser =
      mProductController
          ? std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(mProductController->sourceController)
          : nullptr;
  if (storage == nullptr || !browser || mSourceBrowserPane == nullptr) {
    return;
  }
  // A folder the user chooses becomes the one new recordings go to, also after a restart.
  browser->setRecordingFolderChange([](const std::string& chosen) {
    ZqPlatform::GetInstance()->GetStorageManager()->SetInternalDriveDirectory(chosen);
  });
  browser->setLocalRecordingArchive(storage->GetRecordingArchive(), storage->GetStorageLocations());
  const std::string folder = browser->recordingFolder();
  if (!folder.empty()) mSourceBrowserPane->doDirectoryChange(QString::fromStdString(folder));
  browser->checkInterruptedDownloads(folder);
}

void ZQLCocoaApplication::watchForTheFirstMap() {
  const auto main = mProductController
                        ? std::dynamic_pointer_cast<ZQLCocoaControlViewController>(mProductController->cocoaController)
                        : nullptr;
  const auto record = main && main->videoController ? main->videoController->mainView() : nullptr;
  const auto plotting = record ? record->GetPlottingControllerLayer() : nullptr;
  if (!plotting || !mAppWindow) {
    return;
  }
  QOpenGLWidget* view = mAppWindow->ui().mainVideoOpenGlView;
  // The plot thread announces the first map; the window says it once it has drawn a frame after.
  auto announced = std::make_shared<std::atomic<bool>>(false);
  mFirstMapConnection =
      plotting->ConnectToPlotSignal([this, view, announced](std::shared_ptr<const IntensityPlot> plot) {
        if (!plot || announced->exchange(true)) {
          return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, view] {
              mFirstMapConnection = ZqScopedConnection();
              auto drawn = std::make_shared<QMetaObject::Connection>();
              *drawn = connect(view, &QOpenGLWidget::frameSwapped, this, [drawn] {
                ZqPrintMessage("%s", kFirstMapFrame);
                disconnect(*drawn);
              });
              view->update();
            },
            Qt::QueuedConnection);
      });
}

void ZQLCocoaApplication::terminate() {
  if (mQuitRequested) {
    return;
  }
  mInTerminate = true;
  switch (mDelegate->applicationShouldTerminate()) {
    case ZQLCocoaApplicationDelegate::TerminateReply::Now:
      quitEventLoop();
      break;
    case ZQLCocoaApplicationDelegate::TerminateReply::Cancel:
    case ZQLCocoaApplicationDelegate::TerminateReply::Later:
      break;
  }
}

void ZQLCocoaApplication::quitNow() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        mInTerminate = true;
        quitEventLoop();
      },
      Qt::QueuedConnection);
}

void ZQLCocoaApplication::quitEventLoop() {
  mQuitRequested = true;
  if (mInMainLoop) {
    quit();
  } else {
    // Before the main loop (a start-up panel such as the crash report runs a loop of its own),
    // quit() would be lost: every running loop ends instead.
    QCoreApplication::exit(0);
  }
}

void ZQLCocoaApplication::killDownApplication() {
  if (mKilledDown) {
    return;
  }
  mKilledDown = true;
  mFirstMapConnection = ZqScopedConnection();
  mSystemEventsFollowServer = ZqScopedConnection();
  finishLiveVideoExports();
  if (CocoaApplicationUiModule* ui = UiModule(mZqEngine)) {
    ui->GetApplicationEndedSignal()();
    ui->StopSession();
  }
  if (mProductController) {
    mProductController->releaseSession();
  }
  if (mDeleteEngine) {
    mDeleteEngine();
  }
  mZqEngine = nullptr;
  // What the engine's threads handed to the main queue after its loop had ended runs now, while
  // the window it was for still exists: the last holder of the main view's record hands its
  // deletion there, which takes the record's layers off the view; left queued, the view would
  // delete those layers itself, though the record owns them. No thread is left to hand more.
  sendPostedEvents(this, QEvent::MetaCall);
  mProductController.reset();
  mAppWindow.reset();
}

void ZQLCocoaApplication::finishLiveVideoExports() {
  // Here, while the session and the storage still exist, so the movie gets its name and its
  // place among the recordings; an export that its user stops at this moment is stopped once.
  for (const std::weak_ptr<ZQLLiveVideoExport>& kept : std::exchange(mLiveVideoExports, {})) {
    const std::shared_ptr<ZQLLiveVideoExport> exporter = kept.lock();
    if (!exporter) continue;
    try {
      exporter->Stop();
    } catch (const std::exception& error) {
      ZqPrintError("The live video export could not be finished at the end: %s", error.what());
    }
  }
}

ZQLDataFlowDebugger* ZQLCocoaApplication::dataFlowDebugger() const {
  return static_cast<ZQLDataFlowDebugger*>(mDataFlowDebugger.data());
}

void ZQLCocoaApplication::showDataFlowDebugger() {
  if (mDataFlowDebugger) {
    mDataFlowDebugger->raise();
    mDataFlowDebugger->activateWindow();
    return;
  }
  const std::shared_ptr<Session> session = mProductController ? mProductController->session() : nullptr;
  if (!session || !mAppWindow) {
    return;
  }
  auto* debugger = new ZQLDataFlowDebugger(mAppWindow.get());
  debugger->setObjectName("dataFlowDebugger");
  debugger->setWindowFlag(Qt::Window);
  debugger->setAttribute(Qt::WA_DeleteOnClose);
  try {
    debugger->setSession(session, mProductController->zqEngine());
  } catch (const std::exception& error) {
    ZqPrintError("The data flow debugger cannot show the session: %s", error.what());
    delete debugger;
    return;
  }
  mDataFlowDebugger = debugger;
  debugger->show();
}

bool ZQLCocoaApplication::hasRunningJobs() const {
  TaskManager* tasks = mZqEngine == nullptr ? nullptr : FindModule<TaskManager>(*mZqEngine);
  return (tasks != nullptr && tasks->HasRunningTasks()) || isRecording();
}

bool ZQLCocoaApplication::isRecording() const {
  StorageModule* storage = mZqEngine == nullptr ? nullptr : FindModule<StorageModule>(*mZqEngine);
  const std::shared_ptr<RecordingManager> manager = storage ? storage->GetRecordingManager() : nullptr;
  try {
    return manager && !manager->GetActiveRecordings().empty();
  } catch (const std::exception& error) {
    ZqPrintError("Cannot tell whether a recording runs: %s", error.what());
    return false;
  }
}

void ZQLCocoaApplication::displayCancelJobsDialog(bool fromClose) {
  static const QString kShortText = "Are you sure you want to quit? Running tasks will be aborted.";
  auto* alert = new QMessageBox(mAppWindow.get());
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(mAppWindow ? Qt::WindowModal : Qt::ApplicationModal);
  alert->setObjectName("cancelJobsDialog");
  alert->setText("Tasks are still running.");
  alert->setInformativeText(kShortText);
  QPushButton* quitButton = alert->addButton("Quit", QMessageBox::AcceptRole);
  alert->addButton("Cancel", QMessageBox::RejectRole);
  auto* resume = new QCheckBox(alert);
  resume->setChecked(true);
  resume->resize(200, 15);
  TaskManager* tasks = mZqEngine == nullptr ? nullptr : FindModule<TaskManager>(*mZqEngine);
  std::vector<std::shared_ptr<TaskManager::ResumableManagedTask>> resumable;
  if (tasks != nullptr) resumable = tasks->GetResumableTasks();
  if (!resumable.empty()) {
    resume->setText(QString("Resume %1 task(s) on restart").arg(resumable.size()));
    QString text =
        kShortText + "\n\nThe following tasks can be resumed next time " + applicationDisplayName() + " is run:";
    const QFontMetrics metrics(alert->font());
    int widest = 0;
    for (const auto& task : resumable) {
      const QString line = "- " + QString::fromStdString(task->GetLocalizedName());
      text += "\n" + line;
      widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    alert->setInformativeText(text);
    resume->setMinimumWidth(std::max(resume->width(), widest + 20));
    alert->setCheckBox(resume);
  } else {
    delete resume;
    resume = nullptr;
  }
  if (isRecording()) {
    alert->setInformativeText(alert->informativeText() + "\n\nA recording in progress is stopped and its file kept.");
  }
  connect(alert, &QMessageBox::buttonClicked, this,
          [this, alert, quitButton, resume, resumable, fromClose](QAbstractButton* clicked) {
            if (clicked != quitButton) {
              if (fromClose) mDelegate->setIgnoreApplicationShouldTerminateWarning(false);
              return;
            }
            if (resume != nullptr && resume->isChecked()) {
              for (const auto& task : resumable) task->Pause("Application quit");
            }
            (void)alert;
            if (fromClose) {
              // The flag set when the window asked lets the question through at once.
              terminate();
            } else {
              mInTerminate = true;
              quitEventLoop();
            }
          });
  alert->open();
}

void ZQLCocoaApplication::orderFrontStandardAboutPanel() {
  delete mPanel;
  mPanel = new ZQLAboutPanel(mAppWindow.get());
  mPanel->showAboutPanel();
}

void ZQLCocoaApplication::setMainWindowTitle(const std::string& title) {
  if (!mInTerminate && mAppWindow) {
    mAppWindow->setWindowTitle(QString::fromStdString(title));
  }
}

void ZQLCocoaApplication::clearMainWindowTitle() {
  if (!mInTerminate && mAppWindow) {
    mAppWindow->setWindowTitle(QString::fromStdString(ZqEngine::GetMainModule().GetProductName()));
  }
}

std::shared_ptr<ZQLProductController> ZQLCocoaApplication::productController() { return mProductController; }

void ZQLCocoaApplication::setFileOpenHandler(FileOpenHandler* handler) { mDelegate->setFileOpenHandler(handler); }

void ZQLCocoaApplication::showMessage(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                                      const std::string& defaultButton, const std::string& secondButton,
                                      const std::string& thirdButton) {
  auto displayer = std::make_shared<ZQLCocoaErrorDisplayer>(handler, title, Present(text), Present(defaultButton),
                                                            Present(secondButton), Present(thirdButton));
  QMetaObject::invokeMethod(
      this, [this, displayer] { displayer->run(mAppWindow.get()); }, Qt::QueuedConnection);
}

void ZQLCocoaApplication::showOpenPanel(const std::string& title, const std::string& startDirectory,
                                        const std::string& extension, bool canChooseDirectories, bool canChooseFiles) {
  auto* panel = new QFileDialog(mAppWindow.get(), QString::fromStdString(title));
  const QString start = QUrl(QString::fromStdString(startDirectory)).toLocalFile();
  // The caller's folder, else the one last used.
  if (!start.isEmpty() && QFileInfo(start).isDir()) {
    panel->setDirectory(start);
    QObject::connect(panel, &QFileDialog::accepted, panel,
                     [panel] { ZQLUserFolders::noteUsed(panel->selectedFiles().value(0)); });
  } else {
    ZQLUserFolders::startIn(*panel, ZQLUserFolders::documents());
  }
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  panel->setFileMode(canChooseDirectories && !canChooseFiles ? QFileDialog::Directory : QFileDialog::ExistingFile);
  panel->setOption(QFileDialog::ReadOnly);
  if (!extension.empty()) {
    panel->setNameFilter(QString("*%1").arg(QString::fromStdString(extension)));
  }
  connect(panel, &QFileDialog::fileSelected, this,
          [this](const QString& path) { mDelegate->validateUrl(path.toStdString()); });
  panel->open();
}

void ZQLCocoaApplication::showAlertSheet(const std::string& message, const std::string& informativeText,
                                         const std::string& button) {
  auto* alert = new QMessageBox(mAppWindow.get());
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->setText(QString::fromStdString(message));
  alert->setInformativeText(QString::fromStdString(informativeText));
  alert->addButton(QString::fromStdString(button), QMessageBox::AcceptRole);
  alert->open();
}

void ZQLCocoaApplication::blockUiUntilOtherProcessesAreQuit() {
  // The desktop program runs beside a recording server or the unit's host, which keep the
  // arrays; the data folders they share with it are shared safely.
  const ZqPlatform& platform = *ZqPlatform::GetInstance();
  const std::vector<std::string> others = platform.GetOtherEngineProcessesIfRunning();
  if (others.size() <= platform.ToleratedOtherEngineProcesses()) {
    for (const std::string& other : others) ZqPrintMessage("Running beside %s, which keeps the arrays", other.c_str());
    return;
  }
  QStringList names;
  for (const std::string& other : others) names << QString::fromStdString(other);
  QMessageBox wait(mAppWindow.get());
  wait.setText("Another process of the acoustic camera runs on this computer.");
  wait.setInformativeText(QString("The window waits until it has quit: %1.").arg(names.join(", ")));
  wait.setStandardButtons(QMessageBox::NoButton);
  QTimer poll;
  connect(&poll, &QTimer::timeout, &wait, [&wait] {
    if (!ZqPlatform::GetInstance()->ServerProcessAlreadyPresent()) wait.accept();
  });
  poll.start(500);
  wait.exec();
}
