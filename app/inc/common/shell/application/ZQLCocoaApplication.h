#pragma once

#include <shell/files/ZQLFileHandover.h>
#include <shell/glue/ZQLApplicationHost.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <QApplication>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZQLAboutPanel;
class ZQLCocoaAppWindow;
class ZQLCocoaApplicationDelegate;
class ZQLDataFlowDebugger;
class ZQLLiveVideoExport;
class ZQLPresetController;
class ZQLRuvodezuCameraController;
class ZQLSourceBrowserPane;
class ZQLTaskManagerController;

// The application object with the main window: it holds the engine, the window and its root
// controller; when launching has finished it starts the session and hands it to the windows;
// it asks before quitting while tasks run; at termination it ends the session and deletes the
// engine, which unloads every module. The process's QApplication. Main thread, except quitNow.
class ZQLCocoaApplication : public QApplication, public ZQLApplicationHost {
  Q_OBJECT

 public:
  // Logged when the main window has drawn its first frame.
  static constexpr const char* kFirstFrame = "The main window shows its first frame";
  // Logged when the main window has drawn its first frame with a sound map.
  static constexpr const char* kFirstMapFrame = "The main window shows its first sound map";

  // deleteEngine deletes the process's engine (its owner's) in the termination step.
  ZQLCocoaApplication(int& argc, char** argv, ZqEngine* engine, std::function<void()> deleteEngine);
  ~ZQLCocoaApplication() override;

  static ZQLCocoaApplication* mainZqlApp();

  // Makes the main window and its controllers, launches, runs the event loop and terminates.
  int run();
  // Builds the main window from its form and the controllers it holds.
  void awakeFromNib();
  // Starts the session, fires the application-started signal, brings the main window up; then
  // (queued) opens the files given to openFilesWhenLaunched.
  void finishLaunching();
  // Files to hand to the file-open handler once launching has finished (the command line's).
  void openFilesWhenLaunched(std::vector<std::string> files) { mFilesToOpen = std::move(files); }
  // Takes the files that later starts hand over on the local socket of that name, while the
  // application runs; false (logged) when another program listens there.
  bool listenForHandedFiles(const std::string& serverName);
  // Asks the delegate whether to quit (maybe later, after a dialog), then quits.
  void terminate();
  // Quits in order without asking (SIGINT, SIGTERM). Any thread.
  void quitNow();
  // Finishes the running live video exports (their movies are kept), then the
  // application-ended signal, the session's end, the engine's deletion.
  void killDownApplication();
  // True while the task manager runs tasks or the storage module's recording manager records;
  // false without either.
  bool hasRunningJobs() const;
  // "Tasks are still running." with Quit and Cancel, and a check box to resume the resumable
  // tasks on the next start; while a recording runs it also says that the recording is stopped
  // and kept. fromClose says whether closing the window asked.
  void displayCancelJobsDialog(bool fromClose);
  void orderFrontStandardAboutPanel();
  // The View menu's "Data Flow Debugger...": one window over the session, brought to the front
  // when already open; nothing without a session.
  void showDataFlowDebugger();
  ZQLDataFlowDebugger* dataFlowDebugger() const;
  // The source browser's task bar; null without a window.
  ZQLTaskManagerController* taskManagerController() const { return mTaskManagerController.get(); }

  void setMainWindowTitle(const std::string& title) override;
  void clearMainWindowTitle() override;
  bool inTerminate() const { return mInTerminate; }
  // Whether the event loop was told to end.
  bool quitRequested() const { return mQuitRequested; }

  void setZqEngine(ZqEngine* engine) override { mZqEngine = engine; }
  ZqEngine* zqEngine() const { return mZqEngine; }
  std::shared_ptr<ZQLProductController> productController() override;
  // The source browser's panel of the window; null without a window.
  ZQLSourceBrowserPane* sourceBrowserPane() const { return mSourceBrowserPane; }
  void setFileOpenHandler(FileOpenHandler* handler) override;
  void showMessage(MessageReturnHandler* handler, const std::string& title, const std::string& text,
                   const std::string& defaultButton, const std::string& secondButton,
                   const std::string& thirdButton) override;
  void showOpenPanel(const std::string& title, const std::string& startDirectory, const std::string& extension,
                     bool canChooseDirectories, bool canChooseFiles) override;
  void showAlertSheet(const std::string& message, const std::string& informativeText,
                      const std::string& button) override;
  void blockUiUntilOtherProcessesAreQuit() override;

  ZQLCocoaAppWindow* appWindow() const { return mAppWindow.get(); }
  ZQLCocoaApplicationDelegate& delegate() const { return *mDelegate; }

 private:
  class MainQueue;

  ZqEngine* mZqEngine;
  std::function<void()> mDeleteEngine;
  std::unique_ptr<MainQueue> mMainQueue;
  std::unique_ptr<ZQLCocoaApplicationDelegate> mDelegate;
  std::unique_ptr<ZQLCocoaAppWindow> mAppWindow;
  std::shared_ptr<ZQLRuvodezuCameraController> mProductController;
  QPointer<ZQLAboutPanel> mPanel;
  ZqScopedConnection mFirstMapConnection;
  // The system events show while the browser shows this computer's sources.
  ZqScopedConnection mSystemEventsFollowServer;
  std::vector<std::string> mFilesToOpen;
  std::unique_ptr<ZQLPresetController> mPresets;
  std::unique_ptr<ZQLFileHandover::Server> mHandedFiles;
  // Owned by the window.
  ZQLSourceBrowserPane* mSourceBrowserPane = nullptr;
  std::shared_ptr<ZQLTaskManagerController> mTaskManagerController;
  QPointer<QWidget> mDataFlowDebugger;
  // The live details' video exports, as long as someone holds them.
  std::vector<std::weak_ptr<ZQLLiveVideoExport>> mLiveVideoExports;
  static constexpr int kSourceBrowserWidth = 220;
  void quitEventLoop();
  // Stops every live video export still running, so its movie is completed.
  void finishLiveVideoExports();
  // Says kFirstMapFrame once the main picture's first map has been drawn.
  void watchForTheFirstMap();
  // Lists the recording folder of the storage module in the source browser.
  void showRecordingFolder();
  // Whether a source records (a recording the program's end would stop).
  bool isRecording() const;

  bool mInTerminate = false;
  bool mQuitRequested = false;
  bool mInMainLoop = false;
  bool mKilledDown = false;
};
