#include <shell/services/ZQLTaskViews.h>

#include <core/recording/format/ZqlFileUtils.h>
#include <core/task/TaskManager.h>
#include <core/view/image/ZqImageUtil.h>
#include <shell/controls/ZQLSegmentedControl.h>

#include "ServicesTestSupport.h"
#include "shell/controls/ControlsGolden.h"
#include "support/ZqWaitUntil.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zqltask_views_test {

namespace {

using Task = TaskManager::ManagedTask;

// Tasks whose work waits until the test lets it end, with the outcome the test gives.
class HeldTasks {
 public:
  explicit HeldTasks(TaskManager& manager) : mManager(manager) {}
  ~HeldTasks() { ReleaseAll(); }
  std::shared_ptr<Task> Start(const std::string& name, Task::TaskType type, double progress = 0) {
    auto release = std::make_shared<std::promise<TaskManager::Outcome>>();
    auto outcome = release->get_future().share();
    mReleases.push_back(release);
    return mManager.RunSynchronousTask(name, type, [outcome, progress](auto report, auto) {
      if (progress > 0) {
        // The first report starts the task's clock; the second gives an estimate.
        report(progress / 2, "starting");
        const auto started = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(20)) std::this_thread::yield();
        report(progress, "working");
      }
      return outcome.get();
    });
  }
  void Release(size_t index, bool success, const std::string& message) {
    if (mReleases[index]) mReleases[index]->set_value({success, message});
    mReleases[index].reset();
  }
  void ReleaseAll() {
    for (size_t i = 0; i < mReleases.size(); ++i) Release(i, true, "");
  }

 private:
  TaskManager& mManager;
  std::vector<std::shared_ptr<std::promise<TaskManager::Outcome>>> mReleases;
};

class ZQLTaskViewsTest : public ::testing::Test {
 protected:
  void Drain() { queue.RunPending(); }

  QApplication& application = services_test::Application();
  services_test::MainQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue installed{queue};
  TaskManager manager;
  HeldTasks held{manager};
  std::shared_ptr<ZQLTaskManagerController> bar = std::make_shared<ZQLTaskManagerController>();
};

}  // namespace

TEST_F(ZQLTaskViewsTest, WithoutTasksTheBarIsAway) {
  bar->setTaskManager(&manager);
  Drain();
  EXPECT_EQ(bar->descriptionText(), "No running tasks");
  EXPECT_EQ(bar->badge(), 0);
  EXPECT_EQ(bar->bottomConstant(), -30);
  EXPECT_FALSE(bar->descriptionTimerActive());
  EXPECT_FALSE(bar->moreTasksPopoverShown());
}

TEST_F(ZQLTaskViewsTest, SummaryCountsTasksAndTheLongestRemainingTime) {
  bar->setTaskManager(&manager);
  held.Start("Export scene", Task::kTaskTypeScene);
  Drain();
  // No estimate yet: the summary ends in a blank.
  EXPECT_EQ(bar->descriptionText(), "Running 1 task ");
  EXPECT_EQ(bar->badge(), 1);
  EXPECT_EQ(bar->bottomConstant(), 0);
  EXPECT_TRUE(bar->descriptionTimerActive());

  const auto download = held.Start("Download take 1", Task::kTaskTypeFile, 0.999);
  ASSERT_TRUE(ZqWaitUntil([&] { return download->GetRemainingTimeEstimateInSeconds() > 0; }));
  Drain();
  bar->timerFireMethod();  // the summary timer's tick
  // An estimate below 2 seconds shows as 2 seconds.
  EXPECT_EQ(bar->descriptionText(), "Running 2 tasks (" + ZqlFileUtils::GetHumanFriendlyDuration(2) + ")");
  ASSERT_EQ(bar->rows().size(), 2u);
  // The rows follow the manager's order of the tasks.
  for (size_t i = 0; i < bar->rows().size(); ++i) {
    const bool isDownload = bar->tasks()[i] == download;
    EXPECT_EQ(bar->rows()[i]->iconName(), isDownload ? "zqlfile" : "scene");
    EXPECT_EQ(bar->rows()[i]->taskName(), isDownload ? "Download take 1" : "Export scene");
  }

  held.Start("Rename scene", Task::kTaskTypeScene);
  held.Release(0, false, "disk full");
  ASSERT_TRUE(ZqWaitUntil([&] { return manager.HasFailedTasks(); }));
  Drain();
  bar->timerFireMethod();
  EXPECT_EQ(bar->tasks().size(), 3u);
  // The failed one runs no more: it is counted apart.
  EXPECT_EQ(bar->descriptionText().rfind("Running 2 tasks ", 0), 0u) << bar->descriptionText();
  EXPECT_TRUE(bar->descriptionText().ends_with(" (1 failed)")) << bar->descriptionText();
  EXPECT_EQ(bar->badge(), -1);
  for (size_t i = 0; i < bar->rows().size(); ++i) {
    const bool failed = bar->tasks()[i]->GetTaskState() == Task::kTaskStateFailed;
    EXPECT_EQ(bar->rows()[i]->errorShown(), failed) << i;
    EXPECT_EQ(bar->rows()[i]->progressShown(), !failed) << i;
  }

  held.ReleaseAll();
  ASSERT_TRUE(ZqWaitUntil([&] { return manager.GetActiveTasks().size() == 1; }));
  // The failed one stays until deleted; its cancel button deletes it. The bar hears of each
  // removal through the main queue, after the task has left the manager.
  ASSERT_TRUE(ZqWaitUntil([&] {
    Drain();
    return bar->rows().size() == 1;
  })) << bar->rows().size()
      << " rows";
  bar->timerFireMethod();
  EXPECT_EQ(bar->descriptionText(), "1 task failed") << "nothing runs";
  EXPECT_EQ(bar->rows()[0]->progressDescription(), "disk full");
  bar->rows()[0]->cancelTask();
  Drain();
  EXPECT_TRUE(manager.GetActiveTasks().empty());
  EXPECT_EQ(bar->descriptionText(), "No running tasks");
  EXPECT_EQ(bar->bottomConstant(), -30);
  EXPECT_FALSE(bar->descriptionTimerActive());
}

TEST_F(ZQLTaskViewsTest, CancelOnARunningRowAbortsItAndStopsFollowing) {
  auto task = held.Start("Export scene", Task::kTaskTypeScene);
  auto row = std::make_shared<ZQLTaskController>();
  row->setManagedTask(task);
  EXPECT_TRUE(row->following());
  row->cancelTask();
  EXPECT_EQ(task->GetTaskState(), Task::kTaskStateCancelled);
  EXPECT_EQ(task->GetProgressMessage(), "Aborted by user");
  EXPECT_FALSE(row->following());
}

TEST_F(ZQLTaskViewsTest, ProgressReportsReachTheRowOnTheMainThread) {
  auto task = held.Start("Download", Task::kTaskTypeFile);
  auto row = std::make_shared<ZQLTaskController>();
  row->setManagedTask(task);
  task->SetProgress(0.25, "a quarter");
  EXPECT_EQ(row->progressValue(), 0) << "not before the main thread runs it";
  Drain();
  EXPECT_EQ(row->progressValue(), 25);
  EXPECT_EQ(row->progressDescription().rfind("a quarter", 0), 0u);
}

TEST_F(ZQLTaskViewsTest, NewTasksAreAnnounced) {
  bar->setTaskManager(&manager);
  held.Start("Capture scene", Task::kTaskTypeScene);
  Drain();
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return bar->addedTaskText() == "Capture scene" && bar->addedTaskPopoverShown();
  }));
  // The announcement takes no input: a click or a key meant for the window while it shows
  // reaches the window.
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

// The bar and its rows as the window draws them: each row's icon says its task's type (a scene's
// work, a recording file's), the list button counts the tasks in its badge and shows the error
// mark once one has failed.
TEST_F(ZQLTaskViewsTest, TheRowsShowTheirTypesIconAndTheListButtonItsBadge) {
  const ZqImageUtil::ScopedImageFolder images{std::filesystem::path(ZQ_APP_DATA_DIR) / "images"};
  bar->setTaskManager(&manager);
  held.Start("Export scene", Task::kTaskTypeScene);
  held.Start("Download take 1", Task::kTaskTypeFile);
  Drain();
  ASSERT_EQ(bar->rows().size(), 2u);
  const auto render = [](QWidget& view, int width) {
    view.ensurePolished();
    view.resize(width, view.sizeHint().height());
    return controls_test::Render(view);
  };
  // The rows come in the order the manager announced the tasks, which need not be the start order.
  const auto row = [&](const std::string& name) -> QWidget& {
    for (const auto& each : bar->rows()) {
      if (each->taskName() == name) return *each->view();
    }
    ADD_FAILURE() << "no row of " << name;
    return *bar->rows().front()->view();
  };
  controls_test::ExpectMatchesGolden("task_row_scene", render(row("Export scene"), 360), 4, "services");
  controls_test::ExpectMatchesGolden("task_row_file", render(row("Download take 1"), 360), 4, "services");
  EXPECT_EQ(bar->listButton()->badgeCount(0), 2);
  controls_test::ExpectMatchesGolden("task_bar", render(*bar->view(), 220), 4, "services");
  held.Release(0, false, "disk full");
  ASSERT_TRUE(ZqWaitUntil([&] { return manager.HasFailedTasks(); }));
  Drain();
  bar->timerFireMethod();
  EXPECT_EQ(bar->listButton()->badgeCount(0), -1);
  controls_test::ExpectMatchesGolden("task_bar_failed", render(*bar->view(), 220), 4, "services");
}

TEST_F(ZQLTaskViewsTest, ProgressWindowShowsCancelOnlyWhenAsked) {
  ZQLProgressViewController window;
  EXPECT_FALSE(window.cancelButtonShown());
  int cancels = 0;
  window.cancelSignal()->connect([&cancels] { ++cancels; });
  EXPECT_TRUE(window.cancelButtonShown());
  window.cancel();
  EXPECT_EQ(cancels, 1);
  window.progressUpdated(0.5, "halfway");
  Drain();
  EXPECT_EQ(window.progressText(), "halfway");
  EXPECT_DOUBLE_EQ(window.progressValue(), 0.5);
}

}  // namespace zqltask_views_test
