/*
 * Shows the running tasks as a summary bar with a badge, a popover list of rows and a brief
 * announcement, and also a separate progress dialog. A change of the task list rebuilds every row
 * from a fresh snapshot, while a timer refreshes only the summary text and badge. Reports from a
 * task don't touch widgets directly: they are queued through ZQLCocoaDispatch and find their row
 * again by weak pointer. The row and list controllers must therefore be owned by a shared_ptr
 * before a task or task manager is set on them.
 */
#include <shell/services/ZQLTaskViews.h>

#include <shell/controls/ZQLProgressView.h>
#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLCocoaObjCCallback.h>

#include <core/recording/format/ZqlFileUtils.h>
#include <core/view/image/ZqImageUtil.h>

#include <zqf/signal/ZqConnection.h>

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

using ManagedTask = TaskManager::ManagedTask;

// The summary is recomputed at this period while tasks are listed, because time estimates change
// without any signal from the task list.
constexpr int kSummaryIntervalMs = 500;
constexpr int kRowIconSize = 32;
// The width of a row's progress bar, at which its message wraps.
constexpr int kProgressWidth = 220;
// An announcement waits for the first delay before it appears and is hidden after the second,
// counted from its appearance.
constexpr int kAnnounceDelayMs = 200;
constexpr int kAnnounceShownMs = 2000;

// The views' image of that name, at the row icon's size in points; a null picture without one.
QPixmap RowIcon(const std::string& name, qreal pixelRatio) {
  // Candidates are tried in the order given, and one that can't be read as a picture is passed
  // over for the next.
  for (const auto& candidate : ZqImageUtil::CandidateFiles(name, pixelRatio > 1.0)) {
    QPixmap picture(QString::fromStdString(candidate.string()));
    if (picture.isNull()) continue;
    // The ratio comes from the picture's own width, whatever file was found: 64 pixels give 64 /
    // 32 = 2, so the icon is still drawn 32 points wide.
    picture.setDevicePixelRatio(static_cast<qreal>(picture.width()) / kRowIconSize);
    return picture;
  }
  return QPixmap();
}

// The text with a break opportunity (a zero-width space) after each separator of paths and
// error texts, so that a long path or name wraps in the row instead of being cut.
QString Breakable(const std::string& text) {
  QString broken;
  const QString whole = QString::fromStdString(text);
  for (qsizetype i = 0; i < whole.size(); ++i) {
    broken.append(whole[i]);
    const bool separator = whole[i] == '/' || whole[i] == '_' || whole[i] == ':' || whole[i] == '\\';
    // No break is added before a space or at the end of the text. In "a/b: c" only the slash gets
    // one, as the colon is followed by a space that can break anyway.
    if (separator && i + 1 < whole.size() && !whole[i + 1].isSpace()) broken.append(QChar(0x200B));
  }
  return broken;
}

// The anchor is the parent and so owns the popover. With Qt::Popup, a click outside closes it
// without any code here.
QWidget* Popover(QWidget* anchor) {
  auto* popover = new QWidget(anchor, Qt::Popup);
  popover->setLayout(new QVBoxLayout);
  return popover;
}

// A popover that only tells: it takes neither the pointer nor the keyboard, so the click or key
// the user meant for the window while it shows reaches the window.
QWidget* Announcement(QWidget* anchor) {
  auto* announcement = new QWidget(anchor, Qt::ToolTip | Qt::FramelessWindowHint);
  announcement->setAttribute(Qt::WA_ShowWithoutActivating);
  announcement->setAttribute(Qt::WA_TransparentForMouseEvents);
  announcement->setLayout(new QVBoxLayout);
  return announcement;
}

// Under the anchor, or over it where the screen has no room below; kept on the anchor's screen.
void ShowBelow(QWidget* popover, QWidget* anchor) {
  if (popover == nullptr || anchor == nullptr) return;
  // The size must be settled first, because the placement below reads the popover's height and
  // width.
  popover->adjustSize();
  QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
  if (const QScreen* screen = anchor->screen()) {
    const QRect room = screen->availableGeometry();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. On a screen from 0 to
    // 1080, an anchor from 1038 to 1060 and a popover 100 high would reach 1160, so the popover
    // moves up to 1038 - 100 = 938.
    if (at.y() + popover->height() > room.bottom() + 1) {
      at.setY(std::max(room.top(), anchor->mapToGlobal(QPoint(0, 0)).y() - popover->height()));
    }
    // The inner max keeps the upper bound from falling below the lower one when the popover is
    // wider than the screen; std::clamp is undefined for crossed bounds. Such a popover starts at
    // the left edge.
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - popover->width())));
  }
  popover->move(at);
  popover->show();
}

}  // namespace

ZQLTaskController::ZQLTaskController()
    : mView(new QWidget),
      mImageView(new QLabel),
      mErrorImageView(new QLabel("⛔")),
      mTaskName(new QLabel),
      mProgressIndicator(new QProgressBar),
      mProgressDescription(new QLabel),
      mCancelButton(new QPushButton("✕")) {
  // The row keeps its size while its task reports: the message wraps in two lines' room beside
  // the bar's width instead of widening the row, so the cancel button stays where it is.
  mProgressIndicator->setMinimumWidth(kProgressWidth);
  mProgressDescription->setObjectName("progressDescription");
  mProgressDescription->setWordWrap(true);
  // Ignored makes the layout disregard the label's width hint, so a long message can't widen the
  // row.
  mProgressDescription->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  mProgressDescription->setMinimumHeight(2 * mProgressDescription->fontMetrics().lineSpacing());
  mProgressDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* layout = new QHBoxLayout(mView);
  mImageView->setObjectName("taskIcon");
  mImageView->setFixedSize(kRowIconSize, kRowIconSize);
  layout->addWidget(mImageView, 0, Qt::AlignTop);
  auto* middle = new QVBoxLayout;
  middle->addWidget(mTaskName);
  middle->addWidget(mProgressIndicator);
  middle->addWidget(mProgressDescription);
  layout->addLayout(middle, 1);
  layout->addWidget(mErrorImageView);
  layout->addWidget(mCancelButton);
  mErrorImageView->hide();
  mProgressIndicator->setRange(0, 100);
  QObject::connect(mCancelButton, &QPushButton::clicked, mView, [this] { cancelTask(); });
}

// The subscription ends before the view goes. A view that was placed in a parent, as the list
// does, belongs to that parent and is left alone here.
ZQLTaskController::~ZQLTaskController() {
  mProgressConnection = ZqScopedConnection();
  if (mView && mView->parent() == nullptr) delete mView.data();
}

void ZQLTaskController::setManagedTask(std::shared_ptr<ManagedTask> task) {
  mTask = std::move(task);
  if (!mTask) return;
  // This is empty unless a shared_ptr owns the row, and every report would then be dropped.
  const std::weak_ptr<ZQLTaskController> weak = weak_from_this();
  // Held weakly: the list keeps its rows; a row it dropped stops following.
  mProgressConnection = mTask->ConnectToProgressSignal([weak](double progress, std::string message) {
    if (const auto self = weak.lock()) self->progress(progress, std::move(message));
  });
  // Filled in after subscribing, so a report that arrives meanwhile is not missed: progress()
  // queues it, and it is drawn over this first state.
  awakeFromNib();
}

// Draws the task's present state into the row. It reads mTask without a test and relies on
// setManagedTask() having checked it.
void ZQLTaskController::awakeFromNib() {
  mTaskName->setText(QString::fromStdString(mTask->GetLocalizedName()));
  QPixmap icon;
  const qreal pixelRatio = mView->devicePixelRatioF();
  switch (mTask->GetTaskType()) {
    case ManagedTask::kTaskTypeScene:
      mIconName = "scene";
      icon = RowIcon(mIconName, pixelRatio);
      if (icon.isNull()) {
        icon = RowIcon("scenes", pixelRatio);
        // The name changes only once the second picture has loaded. If neither is found, mIconName
        // stays "scene" and the icon is blank.
        if (!icon.isNull()) mIconName = "scenes";
      }
      break;
    case ManagedTask::kTaskTypeFile:
      mIconName = "zqlfile";
      icon = RowIcon(mIconName, pixelRatio);
      break;
    // Other types get a null picture; the icon label's fixed size keeps the texts aligned with
    // those of other rows.
    default:
      mIconName.clear();
      break;
  }
  mImageView->setPixmap(icon);
  mMessage = mTask->GetProgressMessage();
  mProgressDescription->setText(Breakable(mMessage));
  const double value = mTask->GetProgress();
  mProgressIndicator->setRange(0, 100);
  // Progress is a fraction and the bar counts in percent: 0.426 becomes 42.6 and is rounded to 43.
  mProgressIndicator->setValue(static_cast<int>(std::lround(value * 100)));
  // A task that has begun is shown busy until its first report.
  if (value != 0) mProgressIndicator->setRange(0, 0);
  // This comes last because showFailure() hides the bar and measures the message label, which must
  // already hold its text.
  if (mTask->GetTaskState() == ManagedTask::kTaskStateFailed) showFailure();
}

// Callers set mMessage and the label's text first, since both the tooltip and the height are taken
// from them.
void ZQLTaskController::showFailure() {
  // The failure is read whole: the row grows to the lines it takes at the bar's width, and its
  // tooltip holds it too.
  mErrorImageView->show();
  mProgressIndicator->hide();
  mProgressDescription->setToolTip(QString::fromStdString(mMessage));
  // With a line spacing of 15, a short error keeps the two-line minimum of 30, and one that wraps
  // to five lines gets about 75.
  mProgressDescription->setMinimumHeight(std::max(2 * mProgressDescription->fontMetrics().lineSpacing(),
                                                  mProgressDescription->heightForWidth(kProgressWidth)));
  // The row's size hint follows at once, not at the next turn of the event loop.
  mView->layout()->activate();
  // The handler is optional. In the list it is fitTaskList(), which reads the view's size hint, so
  // the layout has to be activated before this call.
  if (mSizeChanged) mSizeChanged();
}

void ZQLTaskController::progress(double progress, std::string message) {
  // The state is read when the report is made and travels with it, so message and state still
  // match if the task moves on before the queued block runs.
  const ManagedTask::TaskState state = mTask ? mTask->GetTaskState() : ManagedTask::kTaskStateRunning;
  const std::weak_ptr<ZQLTaskController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchAsync([weak, state, progress, message = std::move(message)] {
    if (const auto self = weak.lock()) self->show(state, progress, message);
  });
}

void ZQLTaskController::show(ManagedTask::TaskState state, double progress, const std::string& message) {
  mMessage = message;
  mProgressDescription->setText(Breakable(message));
  // A failed task's progress value is ignored, and the bar is hidden instead of updated.
  if (state == ManagedTask::kTaskStateFailed) return showFailure();
  // Restoring the maximum ends the busy display that awakeFromNib() may have set.
  mProgressIndicator->setRange(0, 100);
  mProgressIndicator->setValue(static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 100)));
}

// The button has two meanings: it removes a task that has already failed and cancels one in any
// other state.
void ZQLTaskController::cancelTask() {
  // Deleting the task refreshes the manager's list at once, which drops this row.
  const std::shared_ptr<ZQLTaskController> keep = weak_from_this().lock();
  if (mTask) {
    if (mTask->GetTaskState() == ManagedTask::kTaskStateFailed) {
      mTask->Delete();
    } else {
      mTask->Cancel("Aborted by user");
    }
  }
  // The local shared pointer keeps this member valid even if the row was dropped above. Reports
  // that progress() has already queued can still be drawn after this.
  mProgressConnection = ZqScopedConnection();
}

std::string ZQLTaskController::taskName() const { return mTaskName->text().toStdString(); }
// Returns the stored message and not the label's text, which contains the added zero-width spaces.
std::string ZQLTaskController::progressDescription() const { return mMessage; }
// In percent, unlike the fraction that show() receives.
double ZQLTaskController::progressValue() const { return mProgressIndicator->value(); }
// QProgressBar shows itself as busy when its minimum and maximum are both 0.
bool ZQLTaskController::progressIndeterminate() const { return mProgressIndicator->maximum() == 0; }
// isHidden() reflects an explicit hide(), so the answer is right even while the row sits in a
// closed popover, where isVisible() would be false.
bool ZQLTaskController::errorShown() const { return !mErrorImageView->isHidden(); }
bool ZQLTaskController::progressShown() const { return !mProgressIndicator->isHidden(); }

ZQLTaskManagerController::ZQLTaskManagerController()
    : mView(new QWidget), mDescriptionText(new QLabel("No running tasks")), mListButton(new ZQLSegmentedControl) {
  auto* layout = new QHBoxLayout(mView);
  layout->setContentsMargins(6, 2, 6, 2);
  // The summary takes a second line where the bar is narrow.
  mDescriptionText->setWordWrap(true);
  layout->addWidget(mDescriptionText, 1);
  layout->addWidget(mListButton);
  mListButton->setObjectName("taskListButton");
  // One segment, whose badge counts the active tasks; it opens the list and springs back.
  mListButton->setSegmentCount(1);
  mListButton->setLabel("Tasks", 0);
  mListButton->setToolTip("The running tasks", 0);
  // Room for the badge in the segment's right corner beside the centred label.
  mListButton->setFixedSize(mListButton->fontMetrics().horizontalAdvance("Tasks") + 64, 22);
  mMoreTasksPopover = Popover(mView);
  mTableView = new QListWidget;
  mTableView->setSelectionMode(QAbstractItemView::NoSelection);
  mTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mMoreTasksPopover->layout()->addWidget(mTableView);
  mAddedTaskPopover = Announcement(mView);
  mAddedTaskDescriptionText = new QLabel;
  mAddedTaskPopover->layout()->addWidget(mAddedTaskDescriptionText);
  mUpdateDescriptionTimer.setInterval(kSummaryIntervalMs);
  QObject::connect(&mUpdateDescriptionTimer, &QTimer::timeout, mView, [this] { timerFireMethod(); });
  QObject::connect(mListButton, &ZQLSegmentedControl::selectionChanged, mView, [this] {
    if (mListButton->selectedSegment() != 0) return;
    // With no segment selected, the next click selects segment 0 anew. If clearing the selection
    // itself reports a change, the test above stops it.
    mListButton->setSelectedSegment(-1);
    moreTaskDetailsClicked();
  });
  mView->hide();
}

// Subscriptions go first, so no signal can start rebuilding the rows while they are being
// released. The popovers are children of the view and go with it.
ZQLTaskManagerController::~ZQLTaskManagerController() {
  mScopedConnectionList.clear();
  mRows.clear();
  if (mView && mView->parent() == nullptr) delete mView.data();
}

void ZQLTaskManagerController::setTaskManager(TaskManager* taskManager) {
  mScopedConnectionList.clear();
  // Kept as a plain pointer and read again on each update, so the manager must stay alive for as
  // long as it is set here.
  mTaskManager = taskManager;
  if (taskManager == nullptr) return;
  // Throws std::bad_weak_ptr if no shared_ptr owns this object, so this can't be called from the
  // constructor.
  const auto self = shared_from_this();
  mScopedConnectionList.emplace_back(
      ZqConnection(taskManager->mTasksChangedSignal.connect(ZQLCocoaObjCCallback<void(TaskManager&)>(
          "updateActiveStatus:", self, &ZQLTaskManagerController::updateActiveStatus))));
  mScopedConnectionList.emplace_back(ZqConnection(taskManager->mTaskAddedSignal.connect(
      ZQLCocoaObjCCallback<void(const ManagedTask&)>("newTaskAdded:", self, &ZQLTaskManagerController::newTaskAdded))));
  // Shows the tasks that were already active before the subscription; otherwise they would appear
  // only at the next change.
  updateActiveStatus(*taskManager);
}

// The signal's argument is not used: statusUpdate() asks mTaskManager for the list when it runs.
void ZQLTaskManagerController::updateActiveStatus(TaskManager&) {
  const std::weak_ptr<ZQLTaskManagerController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
    if (const auto self = weak.lock()) self->statusUpdate();
  });
}

void ZQLTaskManagerController::statusUpdate() {
  // The snapshot shares ownership of the tasks, so the timer can go on reading them until the next
  // update.
  mTasks = mTaskManager == nullptr ? std::vector<std::shared_ptr<ManagedTask>>{} : mTaskManager->GetActiveTasks();
  mTableView->clear();
  mRows.clear();
  const std::weak_ptr<ZQLTaskManagerController> weak = weak_from_this();
  for (const auto& task : mTasks) {
    auto row = std::make_shared<ZQLTaskController>();
    // A row whose failure needs more room gets it.
    row->setSizeChangedHandler([weak] {
      if (const auto self = weak.lock()) self->fitTaskList();
    });
    row->setManagedTask(task);
    auto* item = new QListWidgetItem(mTableView);
    item->setSizeHint(row->view()->sizeHint());
    // The list takes over the view here, so the row's destructor will find a parent and not delete
    // it.
    mTableView->setItemWidget(item, row->view());
    mRows.push_back(std::move(row));
  }
  fitTaskList();
  if (!mTasks.empty()) {
    mBottom = 0;
    mView->show();
    // Starting a running QTimer again would restart its interval, and frequent list changes could
    // then keep putting off the next tick.
    if (!mUpdateDescriptionTimer.isActive()) mUpdateDescriptionTimer.start();
  } else {
    mBottom = -30;
    mView->hide();
    if (mMoreTasksPopover) mMoreTasksPopover->hide();
    mUpdateDescriptionTimer.stop();
  }
  // Brings text and badge up to date at once instead of at the next tick.
  timerFireMethod();
}

void ZQLTaskManagerController::timerFireMethod() {
  // The largest estimate is shown, not the sum: tasks with 40 and 90 seconds left give 90. Failed
  // tasks don't count.
  double longest = 0;
  for (const auto& task : mTasks) {
    if (task->GetTaskState() != ManagedTask::kTaskStateFailed) {
      longest = std::max(longest, task->GetRemainingTimeEstimateInSeconds());
    }
  }
  const std::string suffix =
      longest > 0 ? "(" + ZqlFileUtils::GetHumanFriendlyDuration(std::max(longest, 2.0)) + ")" : std::string();
  const int n = static_cast<int>(mTasks.size());
  // Any failure known to the manager replaces the number of tasks with -1.
  mBadge = mTaskManager != nullptr && mTaskManager->HasFailedTasks() ? -1 : n;
  mListButton->setBadgeCount(mBadge, 0);
  // A failed task runs no more: it is counted as failed, not as running.
  const int failed = static_cast<int>(std::count_if(mTasks.begin(), mTasks.end(), [](const auto& task) {
    return task->GetTaskState() == ManagedTask::kTaskStateFailed;
  }));
  const int running = n - failed;
  std::string text;
  char buffer[64];
  if (n == 0) {
    text = "No running tasks";
  } else if (running > 0) {
    std::snprintf(buffer, sizeof buffer, running == 1 ? "Running %d task " : "Running %d tasks ", running);
    text = buffer + suffix;
    // The text before the suffix already ends in a space, so another is needed only after a
    // suffix. Five tasks with two failed and no estimate read "Running 3 tasks (2 failed)".
    if (failed > 0) text += (suffix.empty() ? "" : " ") + std::string("(") + std::to_string(failed) + " failed)";
  } else {
    std::snprintf(buffer, sizeof buffer, failed == 1 ? "%d task failed" : "%d tasks failed", failed);
    text = buffer;
  }
  mDescriptionText->setText(QString::fromStdString(text));
}

void ZQLTaskManagerController::newTaskAdded(const ManagedTask& task) {
  // The name is copied now because the block runs later, when the referenced task may be gone.
  const std::string name = task.GetLocalizedName();
  const std::weak_ptr<ZQLTaskManagerController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchAsync([weak, name] {
    const auto self = weak.lock();
    if (!self || !self->mView) return;
    // With the view as context, the timer's function is not called once the view has been
    // destroyed.
    QTimer::singleShot(kAnnounceDelayMs, self->mView, [weak, name] {
      const auto self = weak.lock();
      if (!self || !self->mAddedTaskPopover) return;
      self->mAddedTaskDescriptionText->setText(QString::fromStdString(name));
      ShowBelow(self->mAddedTaskPopover, self->mListButton);
      QTimer::singleShot(kAnnounceShownMs, self->mView, [weak] {
        const auto self = weak.lock();
        if (self && self->mAddedTaskPopover) self->mAddedTaskPopover->hide();
      });
    });
  });
}

void ZQLTaskManagerController::moreTaskDetailsClicked() {
  // Fitted again on opening, since the bar may have moved to another screen since the last list
  // change.
  fitTaskList();
  ShowBelow(mMoreTasksPopover, mListButton);
}

void ZQLTaskManagerController::fitTaskList() {
  QSize rows(0, 0);
  // Items and rows are paired by index. Both bounds are tested because a row that has already
  // failed can call this while statusUpdate() is still building the list.
  for (int index = 0; index < mTableView->count() && index < static_cast<int>(mRows.size()); ++index) {
    // A row's height follows its message (a failure takes the lines it needs).
    const QSize row = mRows[static_cast<size_t>(index)]->view()->sizeHint();
    mTableView->item(index)->setSizeHint(row);
    rows = QSize(std::max(rows.width(), row.width()), rows.height() + row.height());
  }
  const int frame = 2 * mTableView->frameWidth();
  // The popover's own margins around the list.
  const QMargins margins = mMoreTasksPopover->layout()->contentsMargins();
  // Without a known screen the list is not limited.
  QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (const QScreen* screen = mListButton->screen()) {
    room = screen->availableGeometry().size() -
           QSize(margins.left() + margins.right() + frame, margins.top() + margins.bottom() + frame);
  }
  // Rows beyond the screen's height scroll; the bar then takes its width beside them.
  const int bar = rows.height() > room.height() ? mTableView->verticalScrollBar()->sizeHint().width() : 0;
  // At least 1 by 1, so an empty list still has a valid size.
  const QSize list(std::min(std::max(rows.width(), 1) + bar, room.width()),
                   std::min(std::max(rows.height(), 1), room.height()));
  mTableView->setFixedSize(list + QSize(frame, frame));
  mMoreTasksPopover->adjustSize();
  // A list that grew while open may no longer fit below the button, so it is placed again; a
  // closed one stays closed.
  if (mMoreTasksPopover->isVisible()) ShowBelow(mMoreTasksPopover, mListButton);
}

std::string ZQLTaskManagerController::descriptionText() const { return mDescriptionText->text().toStdString(); }
bool ZQLTaskManagerController::moreTasksPopoverShown() const {
  return mMoreTasksPopover && mMoreTasksPopover->isVisible();
}
// Hiding the announcement doesn't clear its text, so the last name announced can still be read
// here.
std::string ZQLTaskManagerController::addedTaskText() const { return mAddedTaskDescriptionText->text().toStdString(); }
bool ZQLTaskManagerController::addedTaskPopoverShown() const {
  return mAddedTaskPopover && mAddedTaskPopover->isVisible();
}

// Holds nothing: only its lifetime matters. The controller keeps the sole lasting reference, so an
// expired weak pointer means that the controller is gone.
struct ZQLProgressViewController::Guard {};

ZQLProgressViewController::ZQLProgressViewController()
    : mGuard(std::make_shared<Guard>()),
      mWindow(new QDialog),
      mProgressView(new ZQLProgressView),
      mProgressText(new QLabel),
      mCancelButton(new QPushButton("Cancel")) {
  auto* layout = new QVBoxLayout(mWindow);
  mProgressView->setObjectName("progressView");
  mProgressView->setMinimumSize(240, 12);
  layout->addWidget(mProgressView);
  layout->addWidget(mProgressText);
  layout->addWidget(mCancelButton, 0, Qt::AlignRight);
  mCancelButton->hide();
  QObject::connect(mCancelButton, &QPushButton::clicked, mWindow, [this] { cancel(); });
}

// The dialog has no parent and is deleted here together with the widgets laid out in it. If it is
// already gone, the pointer is null and the delete does nothing.
ZQLProgressViewController::~ZQLProgressViewController() { delete mWindow.data(); }

// The Cancel button appears only once someone asks for this signal, so a task that can't be
// cancelled doesn't offer it. The pointer refers to a member and is valid only while the
// controller lives.
ZqSignal<void()>* ZQLProgressViewController::cancelSignal() {
  mCancelButton->show();
  return &mCancelSignal;
}

// Only notifies the listeners; closing the dialog is left to them.
void ZQLProgressViewController::cancel() { mCancelSignal(); }

void ZQLProgressViewController::setTitle(const std::string& title) {
  mWindow->setWindowTitle(QString::fromStdString(title));
}

void ZQLProgressViewController::progressUpdated(double progress, std::string message) {
  const std::weak_ptr<Guard> alive = mGuard;
  ZQLCocoaDispatch::dispatchAsync([this, alive, progress, message = std::move(message)] {
    // The guard is tested before any member is touched, because the block holds a plain this. The
    // window is tested too, since its label and progress view are destroyed with it.
    if (alive.expired() || !mWindow) return;
    mProgressText->setText(QString::fromStdString(message));
    mProgressView->setProgress(std::clamp(progress, 0.0, 1.0), true);
  });
}

QDialog* ZQLProgressViewController::window() const { return mWindow.data(); }
bool ZQLProgressViewController::cancelButtonShown() const { return !mCancelButton->isHidden(); }
std::string ZQLProgressViewController::progressText() const { return mProgressText->text().toStdString(); }
double ZQLProgressViewController::progressValue() const { return mProgressView->progress(); }
