// The application object on Qt's offscreen platform: quitting and closing while tasks run, the
// messages of the user-error handler, the window title at termination and the space bar.
#include <shell/application/ZQLCocoaApplication.h>

#include <shell/application/ZQLCocoaApplicationDelegate.h>
#include <shell/files/ZQLFileHandover.h>
#include <shell/module/CocoaApplicationUiModule.h>

#include "TestApplication.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/task/TaskManager.h>
#include <core/ui/FileOpenHandler.h>
#include <core/ui/MessageReturnHandler.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace zqlcocoa_application_test {

namespace {

// The alert that is up, if any.
QMessageBox* Alert() {
  // Hidden boxes are passed over, so one that was answered but not yet deleted does not count as
  // up.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

// Processes events while it waits, since an alert may come up only after the call that asked for
// it has returned. Gives null if none shows before the wait ends.
QMessageBox* WaitForAlert() {
  QMessageBox* alert = nullptr;
  ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    alert = Alert();
    return alert != nullptr;
  });
  return alert;
}

// Compares the whole text and gives null when no button bears it.
QAbstractButton* Button(QMessageBox& alert, const QString& text) {
  for (QAbstractButton* button : alert.buttons()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// Keeps the order of buttons() and converts to std::string, which GoogleTest prints readably when
// a comparison fails.
std::vector<std::string> ButtonTexts(QMessageBox& alert) {
  std::vector<std::string> texts;
  for (QAbstractButton* button : alert.buttons()) texts.push_back(button->text().toStdString());
  return texts;
}

// Notes the index of each reported button in a list, so that a second report for the same message
// would show as well.
class Chooser : public MessageReturnHandler {
 public:
  void ButtonChosen(int index) override { chosen.push_back(index); }
  std::vector<int> chosen;
};

class ZQLCocoaApplicationTest : public ::testing::Test {
 protected:
  // The application gets its engine before the modules load and wakes only once both are there.
  // The user interface module is registered as CocoaApplicationUiModule but loaded by the id of
  // ApplicationUiModule.
  void SetUp() override {
    app.setZqEngine(&engine);
    engine.RegisterModule(std::make_unique<TaskManager>());
    engine.RegisterModule(std::make_unique<CocoaApplicationUiModule>());
    engine.LoadModule(TaskManager::kModuleId);
    engine.LoadModule(ApplicationUiModule::kModuleId);
    app.awakeFromNib();
  }
  // done hides the box, so each round finds the next visible alert and the loop ends when none is
  // left.
  void TearDown() override {
    while (QMessageBox* alert = Alert()) alert->done(0);
    // Ends whichever task RunTask started: the flag lets the resumable one leave its loop, the
    // callback completes the download. Without a download the callback is empty, and calling an
    // empty std::function would throw.
    release = true;
    if (complete) complete(true, "");
    // The engine, as the last member, is destroyed before the application, which must not keep a
    // pointer to it.
    app.setZqEngine(nullptr);
  }

  // A task that runs until the test ends.
  void RunTask(bool resumable) {
    if (resumable) {
      // The body keeps its thread busy until the test ends or the task is cancelled or paused. It
      // runs beside the main thread, which goes on to the wait below, so release has to be atomic.
      tasks().RunSynchronousTask("Scene export", TaskManager::ManagedTask::kTaskTypeScene,
                                 [this](TaskManager::ProgressFunction, TaskManager::QueryFunction cancelled,
                                        TaskManager::QueryFunction paused) {
                                   while (!release && !cancelled() && !paused()) std::this_thread::yield();
                                   // The same successful outcome whichever condition ended the
                                   // loop.
                                   return TaskManager::Outcome{true, ""};
                                 });
    } else {
      // This body returns at once and only stores its completion callback, so the task stays
      // unfinished until TearDown calls it.
      tasks().RunAsynchronousTask(
          "Download", TaskManager::ManagedTask::kTaskTypeFile,
          [this](TaskManager::ProgressFunction, TaskManager::QueryFunction,
                 std::function<void(bool, std::string)> completed) { complete = std::move(completed); });
    }
    // Without this wait a test could ask to quit before the task counts as running and get the
    // reply for an idle application.
    ASSERT_TRUE(ZqWaitUntil([&] { return tasks().HasRunningTasks(); }));
  }
  TaskManager& tasks() { return *FindModule<TaskManager>(engine); }

  // Members are built in this order and destroyed in reverse. The application therefore exists
  // before app and installed refer to it, and release and complete, which the task bodies use,
  // outlive the engine.
  const application_test::ScopedApplication application;
  ZQLCocoaApplication& app = *application;
  ZQLApplicationHost::Scoped installed{app};
  std::atomic<bool> release{false};
  std::function<void(bool, std::string)> complete;
  ZqEngine engine{nullptr, false};
};

TEST_F(ZQLCocoaApplicationTest, QuittingWithoutTasksEndsAtOnce) {
  EXPECT_FALSE(app.hasRunningJobs());
  EXPECT_EQ(app.delegate().applicationShouldTerminate(), ZQLCocoaApplicationDelegate::TerminateReply::Now);
  EXPECT_TRUE(app.delegate().windowShouldClose()) << "closing the last window quits";
}

TEST_F(ZQLCocoaApplicationTest, QuittingWhileATaskRunsAsksAndCancelKeepsTheApplicationRunning) {
  RunTask(false);
  // Later puts the decision off until the alert is answered, so the call returns and the test can
  // click a button.
  EXPECT_EQ(app.delegate().applicationShouldTerminate(), ZQLCocoaApplicationDelegate::TerminateReply::Later);
  QMessageBox* alert = WaitForAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Tasks are still running.");
  EXPECT_EQ(alert->informativeText(), "Are you sure you want to quit? Running tasks will be aborted.")
      << "no resumable task: the short text";
  EXPECT_EQ(alert->checkBox(), nullptr) << "and no check box";
  EXPECT_EQ(ButtonTexts(*alert), (std::vector<std::string>{"Quit", "Cancel"}));
  Button(*alert, "Cancel")->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(app.quitRequested());
  EXPECT_EQ(app.delegate().applicationShouldTerminate(), ZQLCocoaApplicationDelegate::TerminateReply::Later)
      << "a later quit asks again";
  // This second alert stays unanswered; TearDown closes it before it ends the task.
  ASSERT_NE(WaitForAlert(), nullptr);
}

TEST_F(ZQLCocoaApplicationTest, ClosingWhileAResumableTaskRunsAndQuittingPausesItForTheNextStart) {
  RunTask(true);
  EXPECT_FALSE(app.delegate().windowShouldClose()) << "the window stays open";
  QMessageBox* alert = WaitForAlert();
  ASSERT_NE(alert, nullptr);
  ASSERT_NE(alert->checkBox(), nullptr);
  EXPECT_EQ(alert->checkBox()->text(), "Resume 1 task(s) on restart");
  EXPECT_TRUE(alert->checkBox()->isChecked());
  // Looks for the end of the sentence together with the first list line, "- " and the task's name;
  // indexOf gives -1 when the text lacks them.
  EXPECT_NE(alert->informativeText().indexOf("is run:\n- Scene export"), -1) << alert->informativeText().toStdString();
  // Fetched before the click, so the checks after it look at the very task that was running.
  const auto resumable = tasks().GetResumableTasks();
  ASSERT_EQ(resumable.size(), 1u);
  Button(*alert, "Quit")->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(resumable.front()->IsPaused());
  EXPECT_EQ(resumable.front()->GetProgressMessage(), "Application quit");
  EXPECT_TRUE(app.quitRequested()) << "the close's warning lets the quit through at once";
}

TEST_F(ZQLCocoaApplicationTest, MessagesShowTheirButtonsInOrderAndReportTheChosenOne) {
  app.showMessage(nullptr, "Title", "Text", "Ok", "", "Third");
  QMessageBox* alert = WaitForAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Title");
  EXPECT_EQ(alert->informativeText(), "Text");
  EXPECT_EQ(ButtonTexts(*alert), std::vector<std::string>{"Ok"}) << "no third without a second";
  // Were this box left up, the next WaitForAlert could return it instead of the new message.
  alert->done(0);
  QCoreApplication::processEvents();

  Chooser chooser;
  CocoaApplicationUiModule* ui = FindModule<CocoaApplicationUiModule>(engine);
  ui->ShowMessage(&chooser, "Save?", "", "Save", "Cancel", "Don't save");
  alert = WaitForAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(ButtonTexts(*alert), (std::vector<std::string>{"Save", "Cancel", "Don't save"}));
  Button(*alert, "Save")->click();
  QCoreApplication::processEvents();
  // One report only, with index 0: the buttons count from zero in the order their texts were
  // passed, so "Cancel" would be 1.
  EXPECT_EQ(chooser.chosen, std::vector<int>{0});
}

TEST_F(ZQLCocoaApplicationTest, TheTitleNoLongerChangesOnceTerminationHasBegun) {
  app.setMainWindowTitle("demo");
  // reinterpret_cast adjusts nothing, so appWindow has to give the address of the QMainWindow
  // itself.
  QMainWindow* window = reinterpret_cast<QMainWindow*>(app.appWindow());
  EXPECT_EQ(window->windowTitle(), "demo");
  app.terminate();
  app.setMainWindowTitle("later");
  EXPECT_EQ(window->windowTitle(), "demo");
}

TEST_F(ZQLCocoaApplicationTest, ASpaceTypedIntoTheWindowTriggersTheSpaceBarsMenuEntry) {
  QMainWindow* window = reinterpret_cast<QMainWindow*>(app.appWindow());
  auto* playPause = new QAction("Play", window);
  playPause->setShortcut(QKeySequence(Qt::Key_Space));
  window->addAction(playPause);
  int triggered = 0;
  QObject::connect(playPause, &QAction::triggered, [&] { ++triggered; });
  // sendEvent delivers the key straight to the window, past Qt's own shortcut lookup, so the count
  // of 1 comes from the application's handling of the space bar.
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QCoreApplication::sendEvent(window, &space);
  EXPECT_EQ(triggered, 1);
}

// Keeps the paths in order of arrival, so comparing the lists also catches a lost, doubled or
// reordered file.
class FileRecorder : public FileOpenHandler {
 public:
  void OpenFile(const std::string& path) override { files.push_back(path); }
  std::vector<std::string> files;
};

TEST_F(ZQLCocoaApplicationTest, FilesThatASecondStartHandsOverReachTheFileOpenHandler) {
  FileRecorder recorder;
  app.setFileOpenHandler(&recorder);
  ZqTestTempFolder folder;
  const std::string name = (folder / "files").string();
  // Both ends use this name; lying in the test's own folder, it keeps the handover apart from
  // other running instances.
  ASSERT_TRUE(app.listenForHandedFiles(name));
  const std::vector<std::string> files = {"/data/take.vel", "/data/scene.velpreset"};
  // Handing over on a second thread leaves the main thread free to process the events through
  // which the application takes the files.
  auto handed = std::async(std::launch::async, [&] { return ZQLFileHandover::HandOver(files, name); });
  EXPECT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents();
    // A wait of zero only asks whether the result is there; calling get here would block the main
    // thread and its events.
    return handed.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  EXPECT_TRUE(handed.get());
  EXPECT_EQ(recorder.files, files);
  // The recorder ends with this body while the application lives on into TearDown, so it is taken
  // off first.
  app.setFileOpenHandler(nullptr);
}

}  // namespace

}  // namespace zqlcocoa_application_test
