#pragma once

#include <core/task/TaskManager.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class ZQLProgressView;
class ZQLSegmentedControl;

// One row of the task list: an icon by task type (the views' image "scene", else "scenes", for
// scene work, "zqlfile" for recording files), the task's name, a progress bar, the progress message, an error mark for
// a failed task and a cancel button, which deletes a failed task and cancels any other with "Aborted by user". Progress
// reports arrive on the task's thread; the row changes on the main thread. Held by a shared pointer (its progress
// connection holds it); main thread otherwise.
class ZQLTaskController : public std::enable_shared_from_this<ZQLTaskController> {
 public:
  ZQLTaskController();
  ~ZQLTaskController();

  // Stores the task and follows its progress; then fills the row from it.
  void setManagedTask(std::shared_ptr<TaskManager::ManagedTask> task);
  // The progress signal's slot: any thread.
  void progress(double progress, std::string message);
  // The cancel button's action.
  void cancelTask();
  // Called on the main thread when the row needs another height (a failure's whole text).
  void setSizeChangedHandler(std::function<void()> handler) { mSizeChanged = std::move(handler); }

  QWidget* view() const { return mView.data(); }
  std::string iconName() const { return mIconName; }
  std::string taskName() const;
  // The progress message as the task gave it (its label, "progressDescription", may break its
  // lines at the separators of paths).
  std::string progressDescription() const;
  double progressValue() const;
  bool progressIndeterminate() const;
  bool errorShown() const;
  bool progressShown() const;
  bool following() const { return mProgressConnection.Connected(); }

 private:
  void awakeFromNib();
  void show(TaskManager::ManagedTask::TaskState state, double progress, const std::string& message);
  void showFailure();

  std::shared_ptr<TaskManager::ManagedTask> mTask;
  ZqScopedConnection mProgressConnection;
  QPointer<QWidget> mView;
  QLabel* mImageView;
  QLabel* mErrorImageView;
  QLabel* mTaskName;
  QProgressBar* mProgressIndicator;
  QLabel* mProgressDescription;
  QPushButton* mCancelButton;
  std::string mIconName;
  std::string mMessage;
  std::function<void()> mSizeChanged;
};

// The thin task bar under the source browser: "Running %d task(s) (<longest remaining time>)",
// with " (<n> failed)" while failed tasks are listed too, "<n> task(s) failed" while only failed
// ones are, or "No running tasks"; a list button whose badge counts the active tasks (-1, the error mark, while
// one has failed), a popover that names each newly started task for 2 seconds, and the list of the
// active tasks, as large as its rows up to the screen and kept on it. The bar slides out (bottom
// constant -30) while no task is active; its summary is refreshed every 0.5 seconds while tasks
// are. Signals arrive on engine threads; everything else
// runs on the main thread. Held by a shared pointer (its connections hold it).
class ZQLTaskManagerController : public std::enable_shared_from_this<ZQLTaskManagerController> {
 public:
  ZQLTaskManagerController();
  ~ZQLTaskManagerController();

  // Follows the task manager (not owned): its tasks-changed and task-added signals.
  void setTaskManager(TaskManager* taskManager);
  // The tasks-changed slot: the status update on the main thread.
  void updateActiveStatus(TaskManager& taskManager);
  // The task-added slot: announces the task 0.2 s later for 2 s.
  void newTaskAdded(const TaskManager::ManagedTask& task);
  // Refreshes the summary and the badge.
  void timerFireMethod();
  void moreTaskDetailsClicked();
  // The task list's popover, if any, and its list.
  QWidget* moreTasksPopover() const { return mMoreTasksPopover.data(); }
  QListWidget* taskList() const { return mTableView; }
  ZQLSegmentedControl* listButton() const { return mListButton; }

  QWidget* view() const { return mView.data(); }
  const std::vector<std::shared_ptr<TaskManager::ManagedTask>>& tasks() const { return mTasks; }
  const std::vector<std::shared_ptr<ZQLTaskController>>& rows() const { return mRows; }
  std::string descriptionText() const;
  int badge() const { return mBadge; }
  double bottomConstant() const { return mBottom; }
  bool descriptionTimerActive() const { return mUpdateDescriptionTimer.isActive(); }
  bool moreTasksPopoverShown() const;
  std::string addedTaskText() const;
  bool addedTaskPopoverShown() const;

 private:
  void statusUpdate();
  // Sizes the list to its rows, within the screen.
  void fitTaskList();

  TaskManager* mTaskManager = nullptr;
  std::list<ZqScopedConnection> mScopedConnectionList;
  std::vector<std::shared_ptr<TaskManager::ManagedTask>> mTasks;
  std::vector<std::shared_ptr<ZQLTaskController>> mRows;
  QTimer mUpdateDescriptionTimer;
  QPointer<QWidget> mView;
  QLabel* mDescriptionText;
  ZQLSegmentedControl* mListButton;
  QPointer<QWidget> mMoreTasksPopover;
  QListWidget* mTableView;
  QPointer<QWidget> mAddedTaskPopover;
  QLabel* mAddedTaskDescriptionText;
  int mBadge = 0;
  double mBottom = -30;
};

// A small stand-alone progress window: a title, a progress bar, a message and a cancel button,
// shown only once the owner asks for the cancel signal. progressUpdated may be called from any
// thread.
class ZQLProgressViewController {
 public:
  ZQLProgressViewController();
  ~ZQLProgressViewController();

  // The signal the cancel button fires; asking for it shows the button.
  ZqSignal<void()>* cancelSignal();
  void cancel();
  void setTitle(const std::string& title);
  void progressUpdated(double progress, std::string message);

  QDialog* window() const;
  bool cancelButtonShown() const;
  std::string progressText() const;
  double progressValue() const;

 private:
  struct Guard;
  std::shared_ptr<Guard> mGuard;
  ZqSignal<void()> mCancelSignal;
  QPointer<QDialog> mWindow;
  ZQLProgressView* mProgressView;
  QLabel* mProgressText;
  QPushButton* mCancelButton;
};
