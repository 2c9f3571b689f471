/*
 * Lists the main module's system errors as rows in a panel that sizes itself to them and collapses
 * when there are none. The signal callbacks change a vector guarded by a mutex, then ask for a
 * reload on the main queue, which rebuilds the rows from copies of that vector. Measuring the
 * wrapped texts then gives the final panel height. The object has to be held by a shared pointer
 * before a session with an engine is set.
 */
#include <shell/services/ZQLSystemEventsView.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLCocoaObjCCallback.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>

#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqConnection.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace {

using SystemError = SystemEventHandler::SystemError;

// The title is a fixed-size array that may be filled to its last character, so the length search
// stops at the array's end instead of relying on a terminator.
std::string TitleOf(const SystemError& event) {
  return std::string(event.title, strnlen(event.title, sizeof event.title));
}

// The firmware-upgrade sheet belongs to the arrays view; without one installed the request is logged.
void OpenNoFirmwareUpgrade(ZqEngine* engine) {
  // The lookup only decides the wording of the warning. A null engine counts as no module and is
  // not dereferenced.
  ArrayFirmwareUpgraderModule* module = engine == nullptr ? nullptr : FindModule<ArrayFirmwareUpgraderModule>(*engine);
  ZqPrintWarning("No firmware-upgrade window to open%s", module == nullptr ? " (no firmware upgrader loaded)" : "");
}

}  // namespace

ZQLSystemEvent::ZQLSystemEvent(QWidget* parent)
    : QWidget(parent),
      mIcon(new QLabel),
      mTitle(new QLabel),
      mDescription(new QLabel),
      mButton(new QPushButton("Upgrade")) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 8, 2);
  mIcon->setFixedSize(24, 24);
  layout->addWidget(mIcon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  QFont bold = mTitle->font();
  bold.setBold(true);
  mTitle->setFont(bold);
  // The panel is as narrow as the source browser: the texts wrap, and the button goes under
  // them so that they keep the row's width (an array's serial number is one long word).
  mTitle->setWordWrap(true);
  mDescription->setWordWrap(true);
  texts->addWidget(mTitle);
  texts->addWidget(mDescription);
  texts->addWidget(mButton, 0, Qt::AlignRight);
  layout->addLayout(texts, 1);
  QObject::connect(mButton, &QPushButton::clicked, this, [this] { actionPerformed(); });
  // A cell starts without its button; cellForRow turns it on for firmware-upgrade events.
  setActionButtonActive(false);
}

void ZQLSystemEvent::setActionButtonActive(bool active) {
  mActionActive = active;
  mButton->setVisible(active);
  mEdge = active ? 50 : 8;
}

void ZQLSystemEvent::actionPerformed() {
  if (mAction) mAction();
}

void ZQLSystemEvent::setEvent(const SystemError& event) {
  mTitle->setText(QString::fromStdString(TitleOf(event)));
  mDescription->setText(QString::fromStdString(event.message));
  switch (event.severity) {
    case SystemEventSeverity::Message:
      mIconName.clear();
      mIcon->clear();
      break;
    case SystemEventSeverity::Warning:
      mIconName = "warning";
      mIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(mIcon->size()));
      break;
    case SystemEventSeverity::Error:
      mIconName = "error";
      mIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(mIcon->size()));
      break;
    // An unlisted severity leaves the icon and its name as they were.
    default:
      break;
  }
}

std::string ZQLSystemEvent::titleText() const { return mTitle->text().toStdString(); }
std::string ZQLSystemEvent::descriptionText() const { return mDescription->text().toStdString(); }

namespace {

// Lays the rows out again when the list's width changes, which rewraps their descriptions.
class WidthWatch : public QObject {
 public:
  WidthWatch(QObject* parent, std::function<void()> changed) : QObject(parent), mChanged(std::move(changed)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      const auto* resize = static_cast<QResizeEvent*>(event);
      // fitRows changes the panel's height, which can resize the viewport again. Reacting to width
      // alone keeps that from starting another pass.
      if (resize->size().width() != resize->oldSize().width()) mChanged();
    }
    // Returning false lets the viewport handle the event as usual.
    return false;
  }

 private:
  std::function<void()> mChanged;
};

}  // namespace

ZQLSystemEventsView::ZQLSystemEventsView()
    : mView(new QWidget), mTableView(new QListWidget), mFirmwareUpgradeOpener(OpenNoFirmwareUpgrade) {
  auto* layout = new QVBoxLayout(mView);
  layout->setContentsMargins(0, 0, 0, 0);
  mTableView->setSelectionMode(QAbstractItemView::NoSelection);
  mTableView->setFocusPolicy(Qt::NoFocus);
  mTableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mTableView->setResizeMode(QListView::Adjust);
  mTableView->viewport()->installEventFilter(new WidthWatch(mTableView, [this] { fitRows(); }));
  layout->addWidget(mTableView);
  reload();
}

ZQLSystemEventsView::~ZQLSystemEventsView() {
  // Once the view has been given a parent, that parent deletes it, so only an unparented view is
  // deleted here.
  if (mView && mView->parent() == nullptr) delete mView.data();
}

void ZQLSystemEventsView::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mEngine = engine;
  if (engine == nullptr) return;
  ProductMainModule& main = ZqEngine::GetMainModule();
  // Throws std::bad_weak_ptr if no shared pointer holds this object yet.
  const auto self = shared_from_this();
  // The connections are appended, not replaced, so willClearSession has to come before another
  // setSession or both sets stay in the list.
  mSystemErrorCallbacks.emplace_back(
      ZqConnection(main.SystemErrorAddedSignal.connect(ZQLCocoaObjCCallback<void(const SystemError&)>(
          "systemErrorAdded:", self, &ZQLSystemEventsView::systemErrorAdded))));
  mSystemErrorCallbacks.emplace_back(
      ZqConnection(main.SystemErrorClearedSignal.connect(ZQLCocoaObjCCallback<void(const SystemError&)>(
          "systemErrorCleared:", self, &ZQLSystemEventsView::systemErrorCleared))));
  // Events already present go through the same path as newly signalled ones.
  for (const SystemError& event : main.GetSystemErrors()) systemErrorAdded(event);
}

void ZQLSystemEventsView::willClearSession() {
  mSystemErrorCallbacks.clear();
  mFirmwareUpgradeOpen = false;
}

void ZQLSystemEventsView::clearSession() {
  mSession.reset();
  mEngine = nullptr;
}

void ZQLSystemEventsView::systemErrorAdded(const SystemError& event) {
  {
    // The lock ends before updateTableView, which may reload at once. The reload takes the same
    // non-recursive mutex in rows() and would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(mSystemErrorsListMutex);
    mSystemErrorsVector.push_back(event);
  }
  updateTableView();
}

void ZQLSystemEventsView::systemErrorCleared(const SystemError& event) {
  {
    std::lock_guard<std::mutex> lock(mSystemErrorsListMutex);
    // Removes the first equal event only: of two equal entries one stays, and an event that is not
    // listed changes nothing.
    const auto found = std::find(mSystemErrorsVector.begin(), mSystemErrorsVector.end(), event);
    if (found != mSystemErrorsVector.end()) mSystemErrorsVector.erase(found);
  }
  updateTableView();
}

void ZQLSystemEventsView::updateTableView() {
  const std::weak_ptr<ZQLSystemEventsView> weak = weak_from_this();
  if (weak.expired()) {
    reload();  // not held by a shared pointer yet: only from the main thread
    return;
  }
  // The queued call holds a weak pointer, so it neither keeps this object alive nor touches it
  // after its destruction.
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
    if (const auto self = weak.lock()) self->reload();
  });
}

void ZQLSystemEventsView::setHidden(bool hidden) {
  mHidden = hidden;
  updateTableView();
}

// Hands out a copy so that callers can go through the events without holding the lock.
std::vector<SystemEventHandler::SystemError> ZQLSystemEventsView::rows() const {
  std::lock_guard<std::mutex> lock(mSystemErrorsListMutex);
  return mSystemErrorsVector;
}

// Besides counting, this sets the panel's height and visibility. The height is the larger of the
// estimate from the row count and the measured total, plus the frame on both sides, then limited
// to the allowed range. A reload gets here twice, before and after the rows are measured.
int ZQLSystemEventsView::numberOfRows() {
  const int n = static_cast<int>(rows().size());
  const double frame = 2.0 * mTableView->frameWidth();
  mHeight = std::clamp(std::max(n * kRowHeight, mRowsHeight) + frame, kMinimumHeight, kMaximumHeight);
  const bool collapsed = mHidden || n == 0;
  mTop = collapsed ? -mHeight : 0;
  if (mView) {
    // Adding 0.5 before the cut rounds to the nearest pixel: 75.5 becomes 76.
    mView->setFixedHeight(static_cast<int>(mHeight + 0.5));
    mView->setVisible(!collapsed);
    mTableView->setVisible(!collapsed);
  }
  return n;
}

ZQLSystemEvent* ZQLSystemEventsView::cellForRow(int row) {
  auto* cell = new ZQLSystemEvent;
  const auto copied = rows();
  // The row count came from an earlier copy, and an event may have been cleared since, so a row
  // past the end gives a blank cell.
  if (row < 0 || row >= static_cast<int>(copied.size())) return cell;
  const SystemError& event = copied[static_cast<size_t>(row)];
  cell->setEvent(event);
  // Tests for a prefix, so a key with further text after it matches too, while a key shorter than
  // the prefix does not.
  if (event.key.compare(0, std::strlen(kFirmwareUpgradeKey), kFirmwareUpgradeKey) == 0) {
    cell->setActionButtonActive(true);
    const std::weak_ptr<ZQLSystemEventsView> weak = weak_from_this();
    cell->setActionBlock([weak] {
      const auto self = weak.lock();
      if (!self) return;
      // Set before the opener runs and reset in willClearSession.
      self->mFirmwareUpgradeOpen = true;
      if (self->mFirmwareUpgradeOpener) self->mFirmwareUpgradeOpener(self->mEngine);
    });
  } else {
    cell->setActionButtonActive(false);
  }
  return cell;
}

void ZQLSystemEventsView::reload() {
  mTableView->clear();
  // Forgets the height of the removed rows, so that the first numberOfRows goes by the row count
  // alone.
  mRowsHeight = 0;
  const int n = numberOfRows();
  for (int row = 0; row < n; ++row) {
    auto* item = new QListWidgetItem(mTableView);
    ZQLSystemEvent* cell = cellForRow(row);
    // A provisional height; fitRows raises it where the wrapped text needs more.
    item->setSizeHint(QSize(0, static_cast<int>(kRowHeight)));
    mTableView->setItemWidget(item, cell);
  }
  fitRows();
}

// Gives each row the height its text needs at the current viewport width, with kRowHeight as the
// minimum. It runs after a reload and whenever the width changes, since a narrower panel wraps
// into more lines.
void ZQLSystemEventsView::fitRows() {
  const int width = mTableView->viewport()->width();
  double total = 0;
  for (int row = 0; row < mTableView->count(); ++row) {
    QListWidgetItem* item = mTableView->item(row);
    QWidget* cell = mTableView->itemWidget(item);
    int height = static_cast<int>(kRowHeight);
    if (cell != nullptr && cell->hasHeightForWidth() && width > 0) {
      height = std::max(height, cell->heightForWidth(width));
    }
    // An unchanged hint is left alone, which spares the list a new layout.
    if (item->sizeHint().height() != height) item->setSizeHint(QSize(0, height));
    total += height;
  }
  mRowsHeight = total;
  // Called for its effect on the panel's height, now that the measured total is known; the count
  // is not needed.
  numberOfRows();
}
