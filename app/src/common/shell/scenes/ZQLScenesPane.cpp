/*
 * Shows the recorded scenes of a session as a one-column table of row widgets, with buttons and
 * row actions to capture, open, export, rename and delete them. The work itself lies in the
 * controller: the pane gives it a set of callbacks when it is built, forwards the user's clicks to
 * it, and redraws from it, through reloadRows when the list changes and through showState when the
 * state changes. Opening and closing a scene both go through the table's selection. An export
 * passes from exportClicked to the options popup, then to the save dialog in saveAndExport, and
 * ends in startExport; an injected query can stand in for both dialogs. A new session is set after
 * the old one has been cleared.
 */
#include <shell/scenes/ZQLScenesPane.h>

#include <shell/scenes/ZQLSceneView.h>
#include <shell/scenes/ZQLScenesController.h>
#include <shell/widgets/ZQLExportNotice.h>
#include <shell/widgets/ZQLPlaceholderView.h>
#include <shell/widgets/ZQLUserFolders.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <zqf/image/RawRgbImage.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

namespace {

// The scenes' thumbnails as the list shows them.
const QSize kListThumbnailSize(64, 48);

// Each title names what its export writes: a movie has the beams' sound as its track whenever
// the recording has sound, and the second video entry adds the WAV files beside it.
const char* FormatTitle(int format, bool sound) {
  // The titles are untranslated literals; openExportPanel passes them through tr() when it fills
  // its list.
  switch (format) {
    case ZQLScenesController::Video:
      return sound ? "Video (with the beams' sound)" : "Video";
    case ZQLScenesController::VideoWithSound:
      return "Video and WAV files";
    case ZQLScenesController::Sound:
      return "Sound (WAV)";
    case ZQLScenesController::ChannelData:
      return "RAW channel data";
    case ZQLScenesController::Int16File:
      return "RAW int16 channel file";
    case ZQLScenesController::Uff:
      return "UFF";
    // RawFile lands here too. openExportPanel then replaces this title with one that carries the
    // product's file extension.
    default:
      return "RAW file";
  }
}

}  // namespace

// Some labels and buttons take mSceneEditView or mSceneCreatedView as parent, so those two members
// must be declared ahead of them in the class: C++ initialises members in declaration order, not
// in the order of this list.
ZQLScenesPane::ZQLScenesPane(MainView mainView, Selection selection, QWidget* parent)
    : QWidget(parent),
      mTable(new QTableView(this)),
      mModel(new QStandardItemModel(0, 1, this)),
      mStateLabel(new QLabel(this)),
      mUnreadableLabel(new ZQLWrappingLabel(ZQLWrappingLabel::Breaks::WordsOrAnywhere, this)),
      mProgress(new QProgressBar(this)),
      mSceneEditView(new QWidget(this)),
      mSceneCreatedView(new QWidget(this)),
      mOwnPlaceholder(new ZQLPlaceholderView(this)),
      mSceneEditViewLabel(new ZQLWrappingLabel(ZQLWrappingLabel::Breaks::WordsOrAnywhere, mSceneEditView)),
      mCloseButton(new QPushButton(tr("Close Scene"), mSceneEditView)),
      mExportButton(new QPushButton(tr("Export..."), this)),
      mRenameButton(new QPushButton(tr("Rename..."), this)),
      mDeleteButton(new QPushButton(tr("Delete..."), this)),
      mNewSceneButton(new QPushButton(tr("New Scene"), this)),
      mCancelCaptureButton(new QPushButton(tr("Cancel"), mSceneCreatedView)),
      mCaptureLabel(new QLabel(mSceneCreatedView)),
      mCountdown(new QTimer(this)),
      mMediaRenderer(media_renderer_export::Settings::Defaults()),
      mSelection(std::move(selection)) {
  setObjectName("scenesPane");
  // Turns null by itself when the pane is destroyed, so work that was posted earlier can tell that
  // its target has gone.
  const QPointer<ZQLScenesPane> guard(this);
  ZQLScenesController::Views views;
  // Called from any thread: the pane is looked at on the main thread only.
  views.onMainThread = [guard](std::function<void()> function) {
    // Posted to the application object and not to the pane, so that a worker thread need not touch
    // a pane that may be going away. The guard is tested when the function runs on the main
    // thread. Being queued, the function also runs later when the caller is already on the main
    // thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, function = std::move(function)] {
          if (!guard.isNull()) function();
        },
        Qt::QueuedConnection);
  };
  views.listChanged = [this] { reloadRows(); };
  views.stateChanged = [this](ZQLScenesController::State) { showState(); };
  views.showError = [this](const std::string& title, const std::string& text) {
    // open() returns at once, so the controller's call is not held up while the alert shows; the
    // box therefore lives on the heap and deletes itself when closed.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text),
                                QMessageBox::Ok, this);
    box->setObjectName("sceneErrorAlert");
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  };
  views.mainView = std::move(mainView);
  views.mainWindow = [this](const ZQLScenesMainWindowLook& look, std::pair<ZqTimestamp, ZqTimestamp> range) {
    if (mMainWindow) mMainWindow(look, range);
  };
  // The first tick comes a full interval after the start, one second with the interval set below.
  views.startCountdown = [this] { mCountdown->start(); };
  views.captureText = [this](const std::string& text) { mCaptureLabel->setText(QString::fromStdString(text)); };
  // After a capture the export panel opens at the new scene.
  views.sceneCaptured = [this](int row) {
    // The zero timer lets the controller finish the call that reported the capture before the
    // panel opens. With the pane as context object, the timer does nothing once the pane is gone.
    QTimer::singleShot(0, this, [this, row] {
      try {
        exportClicked(row);
      } catch (const std::exception& failure) {
        mController->reportError("Export error", failure.what());
      }
    });
  };
  // Must exist before the signals below are connected and before showState runs, since the
  // handlers use it without a null check.
  mController = std::make_shared<ZQLScenesController>(std::move(views));

  mModel->setHorizontalHeaderLabels({tr("Scene")});
  mTable->setObjectName("scenesTableView");
  mTable->setModel(mModel);
  mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  mTable->setSelectionMode(QAbstractItemView::SingleSelection);
  mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mTable->verticalHeader()->hide();
  mTable->horizontalHeader()->setStretchLastSection(true);
  mTable->horizontalHeader()->hide();
  // A row is at least the thumbnail's height plus 12 pixels, here 48 + 12 = 60. fitRowHeights uses
  // the same floor.
  mTable->verticalHeader()->setDefaultSectionSize(kListThumbnailSize.height() + 12);
  // Each row as high as its texts need at the list's width.
  mTable->viewport()->installEventFilter(this);
  // At least one row high, and otherwise what the panel leaves it: the list scrolls.
  mTable->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  // A starting value for the empty list; fitRowHeights later sets it from the tallest row.
  mTable->setMinimumHeight(kListThumbnailSize.height() + 12 + 2 * mTable->frameWidth());
  mStateLabel->setObjectName("sceneStateLabel");
  mUnreadableLabel->setObjectName("sceneUnreadableLabel");
  mUnreadableLabel->hide();
  mProgress->setObjectName("sceneExportProgress");
  // Progress arrives as a fraction and is shown in thousandths, so 0.25 becomes 250.
  mProgress->setRange(0, 1000);
  mProgress->hide();
  mNewSceneButton->setObjectName("createSceneButton");
  mCancelCaptureButton->setObjectName("cancelCreateSceneButton");
  mCaptureLabel->setObjectName("sceneCaptureLabel");
  mCountdown->setInterval(1000);
  connect(mCountdown, &QTimer::timeout, this, [this] {
    try {
      mController->countdownTick();
    } catch (const std::exception& failure) {
      mController->reportError("Capture new scene", failure.what());
    }
    // Checked after a failed tick as well, so the timer ends as soon as the controller has left
    // the countdown, whether it went on to capture or gave up.
    if (mController->state() != ZQLScenesController::Countdown) mCountdown->stop();
  });
  auto* capture = new QHBoxLayout();
  capture->addWidget(mNewSceneButton);
  capture->addStretch(1);
  // The panels of an open scene and of a scene being made, shown in the placeholder above the
  // list (the source browser's, or the pane's own).
  mSceneEditView->setObjectName("sceneEditView");
  mSceneEditViewLabel->setObjectName("sceneEditViewLabel");
  mCloseButton->setObjectName("closeSceneButton");
  auto* edit = new QHBoxLayout(mSceneEditView);
  edit->setContentsMargins(0, 0, 0, 0);
  edit->addWidget(mSceneEditViewLabel, 1);
  edit->addWidget(mCloseButton, 0, Qt::AlignTop);
  mSceneCreatedView->setObjectName("sceneCreatedView");
  auto* created = new QHBoxLayout(mSceneCreatedView);
  created->setContentsMargins(0, 0, 0, 0);
  created->addWidget(mCaptureLabel, 1);
  created->addWidget(mCancelCaptureButton);
  mSceneEditView->hide();
  mSceneCreatedView->hide();
  mOwnPlaceholder->setObjectName("sceneEditorPlaceholderView");
  // setPanelPlaceholder sets the same mode on a placeholder that comes from outside, so the panels
  // behave alike in both places.
  mOwnPlaceholder->setEmbedViewInsteadOfReplaceView(true);
  mPlaceholder = mOwnPlaceholder;
  auto* buttons = new QHBoxLayout();
  for (QPushButton* button : {mExportButton, mRenameButton, mDeleteButton}) buttons->addWidget(button);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mOwnPlaceholder);
  layout->addWidget(mStateLabel);
  layout->addLayout(capture);
  layout->addWidget(mTable, 1);
  layout->addWidget(mUnreadableLabel);
  layout->addWidget(mProgress);
  layout->addLayout(buttons);

  // No exception may leave a slot: it shows as an alert.
  const auto guarded = [this](std::function<void()> action) {
    // The action is moved into the returned closure, which the connection then owns; the local
    // lambda can go out of scope when the constructor ends.
    return [this, action = std::move(action)] {
      try {
        action();
      } catch (const std::exception& failure) {
        mController->reportError("Error", failure.what());
      }
    };
  };
  connect(mTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, guarded([this] {
            // Rebuilding the rows clears and restores the selection. Without this check the
            // controller would be told to select row -1 in the middle of a reload, and the open
            // scene would be lost.
            if (mReloading) return;
            // With nothing selected this passes -1, which is how a scene gets closed.
            mController->selectScene(selectedRow());
            // A scene still loading is loaded next and stays closed: no row is selected.
            if (selectedRow() >= 0 && mController->activeRow() != selectedRow()) mTable->clearSelection();
          }));
  // Closing goes through the selection too: clearing it fires selectionChanged, whose handler
  // passes -1 to the controller. Table and controller so stay in step.
  connect(mCloseButton, &QPushButton::clicked, this, [this] { mTable->clearSelection(); });
  connect(mExportButton, &QPushButton::clicked, this, guarded([this] { exportClicked(selectedRow()); }));
  connect(mRenameButton, &QPushButton::clicked, this, guarded([this] { renameClicked(selectedRow()); }));
  connect(mDeleteButton, &QPushButton::clicked, this, guarded([this] { deleteClicked(selectedRow()); }));
  connect(mNewSceneButton, &QPushButton::clicked, this, guarded([this] { newSceneClicked(); }));
  connect(mCancelCaptureButton, &QPushButton::clicked, this, guarded([this] {
            // Stopped here at once; otherwise the timer would run on until its next tick noticed
            // that the countdown had ended.
            mCountdown->stop();
            mController->cancelNewScene();
          }));
  showState();
}

// The session is cleared first, while the widgets that the controller's callbacks reach still
// exist. Exceptions are swallowed because one that left a destructor would end the program.
ZQLScenesPane::~ZQLScenesPane() {
  try {
    mController->willClearSession();
    mController->clearSession();
  } catch (const std::exception&) {
  }
  // The panels may lie in another view's placeholder.
  if (!mPlaceholder.isNull()) mPlaceholder->setView(nullptr);
  // The panels may have been moved under another parent, so the pane deletes them itself. One that
  // was already deleted together with its parent reads as null here, and deleting null does
  // nothing.
  delete mSceneEditView.data();
  delete mSceneCreatedView.data();
}

// Moves the panels into another view's placeholder, or back into the pane's own one when given
// null. The old placeholder is emptied before the switch, so a panel is not left registered in two
// places.
void ZQLScenesPane::setPanelPlaceholder(ZQLPlaceholderView* placeholder) {
  if (!mPlaceholder.isNull()) mPlaceholder->setView(nullptr);
  mPlaceholder = placeholder != nullptr ? placeholder : mOwnPlaceholder;
  mPlaceholder->setEmbedViewInsteadOfReplaceView(true);
  mOwnPlaceholder->setVisible(mPlaceholder == mOwnPlaceholder);
  // Forgetting the shown panel makes the following showState place it afresh in the new
  // placeholder.
  mShownPanel = nullptr;
  showState();
}

// Puts a panel into the current placeholder, or empties it when given null. showState calls this
// often, so the view is set again just when the panel differs or the placeholder holds something
// else.
void ZQLScenesPane::showPanel(QWidget* panel) {
  if (mPlaceholder.isNull()) return;
  if (panel != mShownPanel || mPlaceholder->view() != panel) mPlaceholder->setView(panel);
  mShownPanel = panel;
  // Slid out of sight while it shows no panel.
  mPlaceholder->setMaximumHeight(panel != nullptr ? QWIDGETSIZE_MAX : 0);
}

// The order matters: the old session is announced as ending, then cleared, and the new one is set
// and its scenes loaded after that. The engine is passed on as a plain pointer; the pane does not
// own it.
void ZQLScenesPane::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mController->willClearSession();
  mController->clearSession();
  mController->setSession(std::move(session), engine);
  mController->startLoadingScenes();
}

void ZQLScenesPane::clearSession() {
  mController->willClearSession();
  mController->clearSession();
}

// The times are texts inside the row views, so a change of time base rebuilds the rows; an
// unchanged value costs nothing.
void ZQLScenesPane::setTimeInUtc(bool utc) {
  if (utc == mTimeInUtc) return;
  mTimeInUtc = utc;
  reloadRows();
}

// Rebuilds the table from the controller's scenes and selects the open scene again. mReloading is
// set throughout, so the selection handler ignores what happens here and the open scene stays
// open.
void ZQLScenesPane::reloadRows() {
  mReloading = true;
  const int active = mController->activeRow();
  // The table lets go of the row views along with their rows, so pointers to old views must not be
  // kept across a reload.
  mModel->removeRows(0, mModel->rowCount());
  // Collects the thumbnails in use now, for clearing out the icon cache at the end.
  std::set<const RawRgbImage*> shown;
  const bool actions =
      mController->state() == ZQLScenesController::List || mController->state() == ZQLScenesController::Scene;
  const auto& rows = mController->scenes();
  for (size_t index = 0; index < rows.size(); ++index) {
    const ZQLScenesController::Row& row = rows[index];
    const auto [date, times] = ZQLScenesController::timeTexts(*row.information, mTimeInUtc);
    const QString name = QString::fromStdString(row.information->name);
    // The row's view shows the texts.
    auto* item = new QStandardItem();
    // The name goes into the accessible role and not the display role, so the table paints no text
    // of its own beneath the row's view.
    item->setData(name, Qt::AccessibleTextRole);
    mModel->appendRow(item);
    auto* view = new ZQLSceneView();
    view->setTexts(name, QString::fromStdString(date), QString::fromStdString(times));
    const auto thumbnail = row.model ? row.model->thumbNail() : nullptr;
    if (thumbnail) {
      // Scaled icons are cached by the address of their image, so a reload scales just the new
      // ones. The lookup inserts an empty icon when there is none yet, which the next check
      // recognises.
      auto& icon = mThumbnails[thumbnail.get()];
      if (icon.isNull()) {
        // QImage borrows the pixel buffer instead of copying it, so thumbnail must stay alive
        // until the pixmap is made. The row stride is given explicitly because rows may be padded;
        // four bytes a pixel are read as RGBA, otherwise as RGB.
        const QImage picture(thumbnail->Data(), thumbnail->size.width, thumbnail->size.height, thumbnail->rowStride,
                             thumbnail->pixelSize == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        icon = QIcon(
            QPixmap::fromImage(picture.scaled(kListThumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
      }
      view->setThumbnail(icon);
      shown.insert(thumbnail.get());
    }
    // A loaded scene counts as complete whatever its last progress was; one without a load text of
    // its own gets a general one.
    view->setProgress(row.loaded ? 1.0 : row.loadProgress,
                      QString::fromStdString(row.loadText.empty() ? std::string("Loading...") : row.loadText));
    view->setLoaded(row.loaded);
    view->setActionsEnabled(actions);
    // The row number is captured by value. It stays right for this view because a changed list
    // builds new views with new numbers.
    const int at = static_cast<int>(index);
    const auto guarded = [this](std::function<void()> action) {
      return [this, action = std::move(action)] {
        try {
          action();
        } catch (const std::exception& failure) {
          mController->reportError("Error", failure.what());
        }
      };
    };
    connect(view->exportAction(), &QAction::triggered, this, guarded([this, at] { exportClicked(at); }));
    connect(view->renameAction(), &QAction::triggered, this, guarded([this, at] { renameClicked(at); }));
    connect(view->deleteAction(), &QAction::triggered, this, guarded([this, at] { deleteClicked(at); }));
    // The index must already exist, hence the item was appended first. From here on the table owns
    // the view.
    mTable->setIndexWidget(mModel->index(at, 0), view);
    view->installEventFilter(this);
  }
  // Waits until the views are all in place, since the list's minimum height depends on the tallest
  // of them.
  fitRowHeights();
  // Drops the icons whose image no row shows any more. This keeps the cache small, and it matters
  // for correctness too: a later image could be allocated at an old address and would then get the
  // wrong icon.
  std::erase_if(mThumbnails, [&](const auto& entry) { return !shown.contains(entry.first); });
  // The scenes left out, each on its line; what the reader said in the tip.
  QStringList unreadable;
  QStringList reasons;
  for (const ZQLScenesController::Unreadable& scene : mController->unreadableScenes()) {
    unreadable << QString::fromStdString(scene.text());
    reasons << QString::fromStdString(scene.text() + " " + scene.reason);
  }
  // The label and its tip have one line for each scene that could not be read, in the same order;
  // the tip adds the reason.
  mUnreadableLabel->setText(unreadable.join('\n'));
  mUnreadableLabel->setToolTip(reasons.join('\n'));
  mUnreadableLabel->setVisible(!unreadable.isEmpty());
  // Done while mReloading is still set, as the controller has this scene open already.
  if (active >= 0) mTable->selectRow(active);
  mReloading = false;
  // Comes after the selection is restored, because the buttons depend on the selected row.
  showState();
}

bool ZQLScenesPane::eventFilter(QObject* watched, QEvent* event) {
  // A new width of the list, or a row whose texts or progress changed their height.
  if ((watched == mTable->viewport() && event->type() == QEvent::Resize) ||
      (event->type() == QEvent::LayoutRequest && qobject_cast<ZQLSceneView*>(watched) != nullptr)) {
    // May run often during a resize, which is why fitRowHeights writes just the heights that
    // differ.
    fitRowHeights();
  }
  return QWidget::eventFilter(watched, event);
}

// Gives each row the height its view needs at the current width, but no less than the 60 pixels of
// the thumbnail and its margin. If one view needs 84 pixels and the frame is 1 pixel wide, that
// row becomes 84 high and the list's minimum becomes 84 + 2 = 86.
void ZQLScenesPane::fitRowHeights() {
  const int width = mTable->viewport()->width();
  int tallest = kListThumbnailSize.height() + 12;
  for (int row = 0; row < mModel->rowCount(); ++row) {
    const ZQLSceneView* view = rowView(row);
    const int height = view != nullptr ? std::max(kListThumbnailSize.height() + 12, view->heightForWidth(width))
                                       : kListThumbnailSize.height() + 12;
    // Setting a height lays the row's view out again, which can come back here through
    // eventFilter. Leaving equal heights alone lets that chain end.
    if (mTable->rowHeight(row) != height) mTable->setRowHeight(row, height);
    tallest = std::max(tallest, height);
  }
  // The list keeps room for one whole row.
  const int minimum = tallest + 2 * mTable->frameWidth();
  if (mTable->minimumHeight() != minimum) mTable->setMinimumHeight(minimum);
}

// Gives null for a row outside the model or one without a view; callers must check for it.
ZQLSceneView* ZQLScenesPane::rowView(int row) const {
  return qobject_cast<ZQLSceneView*>(mTable->indexWidget(mModel->index(row, 0)));
}

// Brings the labels, buttons and panel in line with the controller's state and the selection. It
// keeps nothing of its own apart from the shown panel, so it can be called again at any time after
// the controller exists.
void ZQLScenesPane::showState() {
  const ZQLScenesController::State state = mController->state();
  const bool listed = state == ZQLScenesController::List || state == ZQLScenesController::Scene;
  // The order of the cases counts: an open scene is named before an empty list is considered, and
  // the countdown and the capture leave the label blank.
  mStateLabel->setText(state == ZQLScenesController::Loading     ? tr("Loading...")
                       : state == ZQLScenesController::Scene     ? tr("Scene open")
                       : listed && mController->scenes().empty() ? tr("No scenes")
                                                                 : QString());
  // Disabled while loading, counting down or capturing, so a click cannot change the selection in
  // those states.
  mTable->setEnabled(listed);
  const bool creating = state == ZQLScenesController::Countdown || state == ZQLScenesController::Capturing;
  mNewSceneButton->setEnabled(listed);
  mNewSceneButton->setText(state == ZQLScenesController::Loading ? tr("Loading...") : tr("New Scene"));
  mCancelCaptureButton->setEnabled(creating);
  if (!creating) mCaptureLabel->clear();
  // Capturing matches none of these three branches, so the panel put up for the countdown stays,
  // with its text and its Cancel button, until the capture is over.
  if (state == ZQLScenesController::Scene) {
    const int active = mController->activeRow();
    // Without an active row the name is left empty, which also avoids indexing the scenes with -1.
    const std::string name =
        active >= 0 ? mController->scenes()[static_cast<size_t>(active)].information->name : std::string();
    mSceneEditViewLabel->setText(tr("Scene \"%1\"").arg(QString::fromStdString(name)));
    showPanel(mSceneEditView);
  } else if (state == ZQLScenesController::Countdown) {
    showPanel(mSceneCreatedView);
  } else if (state != ZQLScenesController::Capturing) {
    mSceneEditViewLabel->setText(QString());
    showPanel(nullptr);
  }
  const bool chosen = listed && selectedRow() >= 0;
  mCloseButton->setEnabled(state == ZQLScenesController::Scene);
  // A second export cannot be started from this button while one runs. startExport calls showState
  // after starting, and again when the export has finished, so the button follows.
  mExportButton->setEnabled(chosen && !mController->exporting());
  mRenameButton->setEnabled(chosen);
  mDeleteButton->setEnabled(chosen);
}

// The table allows a single selected row, so the first entry is the selection. Returns -1 when
// there is none, which the click handlers take as nothing to do.
int ZQLScenesPane::selectedRow() const {
  const QModelIndexList rows = mTable->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void ZQLScenesPane::exportClicked(int row) {
  // Turns away the -1 of an empty selection, and also a row that has gone since a captured scene's
  // panel was put on the timer.
  if (row < 0 || row >= static_cast<int>(mController->scenes().size())) return;
  const std::vector<int> formats =
      ZQLScenesController::exportFormats(mController->currentSourceHasVideo(), mController->currentSourceHasAudio(),
                                         ZqEngine::GetMainModule().GetProductId());
  // The popup checks for an empty scene itself when its Export button is clicked; the query path
  // below does so after its answer.
  if (!mExportQuery) return openExportPanel(row, formats);
  // No answer means the export was cancelled.
  if (const auto chosen = mExportQuery(formats)) {
    if (mController->refuseEmptyScene(row)) return;
    startExport(row, chosen->first, chosen->second);
  }
}

void ZQLScenesPane::saveAndExport(int row, const ZQLScenesController::ExportForm& form) {
  // Checked again because this runs from a timer after the popup has closed, when the list may
  // have changed.
  if (row < 0 || row >= static_cast<int>(mController->scenes().size())) return;
  const auto information = mController->scenes()[static_cast<size_t>(row)].information;
  // An export for the media renderer has a fixed ending, whatever format was chosen; otherwise the
  // ending follows from the format and the product's file extension.
  const std::string ending =
      form.mediaRenderer ? std::string("exportedDesc")
                         : ZQLScenesController::exportFileEnding(
                               form.format, ZqEngine::GetMainModule().GetConfigParameters().singleFileExtension);
  // A sheet of the main window, starting in the folder last used (else the recording's) with the
  // scene's whole name and the export's ending.
  auto* dialog = new QFileDialog(window(), tr("Exporting scene %1").arg(QString::fromStdString(information->name)));
  dialog->setObjectName("sceneExportSaveDialog");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setLabelText(QFileDialog::Accept, tr("Export"));
  // A recording at /data/run/a.bin gives /data/run as the fallback folder; without a recording
  // path it is the documents folder.
  const std::string recording = mController->recordingPath();
  ZQLUserFolders::startIn(
      *dialog, recording.empty() ? ZQLUserFolders::documents()
                                 : QString::fromStdString(std::filesystem::path(recording).parent_path().string()));
  // The filter comes first: set after the name, it would take the text behind the name's last
  // dot for an ending and replace it with its own.
  if (!ending.empty()) {
    dialog->setNameFilter(QString("*.%1").arg(QString::fromStdString(ending)));
    dialog->setDefaultSuffix(QString::fromStdString(ending));
  }
  dialog->selectFile(QString::fromStdString(ZQLScenesController::withFileEnding(information->name, ending)));
  const QPointer<ZQLScenesPane> guard(this);
  // Row, form and ending are captured by value, since the dialog outlives this call. The ending is
  // applied once more to the chosen path: Qt adds its default suffix just to names without a dot,
  // so a name such as "Pass 2.5" would not get one.
  connect(dialog, &QFileDialog::fileSelected, this, [guard, row, form, ending](const QString& file) {
    if (guard.isNull() || file.isEmpty()) return;
    try {
      guard->startExport(row, form, ZQLScenesController::withFileEnding(file.toStdString(), ending));
    } catch (const std::exception& failure) {
      guard->mController->reportError("Export error", failure.what());
    }
  });
  // Returns at once; the export starts from the fileSelected handler, and cancelling the dialog
  // starts nothing.
  dialog->open();
}

// Turns the form into engine options and starts one of the two kinds of export. The row must be a
// valid index into the controller's scenes, as it is used here without a check.
void ZQLScenesPane::startExport(int row, const ZQLScenesController::ExportForm& form, const std::string& path) {
  ZqExportModeOptions options;
  try {
    // Done before the progress bar shows, so options that cannot be built end in an alert and
    // leave the pane as it was.
    options = ZQLScenesController::exportOptions(form);
  } catch (const std::exception& failure) {
    mController->reportError("Export error", failure.what());
    return;
  }
  const QPointer<ZQLScenesPane> guard(this);
  // The callbacks hold the guard instead of the pane, because an export can outlast it.
  const auto progress = [guard](double fraction, const std::string& text) {
    if (guard.isNull()) return;
    // The cast cuts off the fraction: 0.4567 gives 456.
    guard->mProgress->setValue(static_cast<int>(fraction * 1000));
    guard->mProgress->setFormat(QString::fromStdString(text));
  };
  const std::string written =
      form.mediaRenderer ? path
                         : ZQLScenesController::exportedPath(
                               form.format, path, ZqEngine::GetMainModule().GetConfigParameters().singleFileExtension);
  // Read now for the closing message, since the row may have moved or been deleted by the time the
  // export ends.
  const ZqTimestamp sceneStart = mController->scenes()[static_cast<size_t>(row)].information->sceneStartTime;
  // Runs at the end whether or not the export succeeded: the bar goes away and the buttons are
  // brought up to date in both cases, while the notice appears after a success alone.
  const auto finished = [guard, written, sceneStart, mediaRenderer = form.mediaRenderer](bool done) {
    if (guard.isNull()) return;
    guard->mProgress->hide();
    guard->showState();
    if (!done) return;
    // A media-renderer export names its folder; a scene export every file it wrote.
    const std::string text =
        mediaRenderer ? "The scene was exported to " + written
                      : ZQLScenesController::exportDoneText(guard->mController->lastExport(), written, sceneStart);
    ZQLShowExportDone(guard, QString::fromStdString(text));
  };
  if (form.mediaRenderer) {
    // Clears the value that an earlier export left in the bar.
    mProgress->setValue(0);
    mProgress->show();
    mController->exportForMediaRenderer(row, std::move(options), path, form.copySourceFiles, form.openOnCompletion,
                                        mMediaRenderer, progress, finished);
    // Called after the start, so that the Export button reflects the running export.
    showState();
    return;
  }
  const std::string base = ZQLScenesController::exportBasePath(path);
  mProgress->setValue(0);
  mProgress->show();
  // The engine's options get the base path, while the path as chosen goes along separately as the
  // last argument.
  mController->exportScene(row, ZqExportGeneralOptions{base, form.openOnCompletion ? 1 : 0}, std::move(options),
                           progress, finished, path);
  showState();
}

// Takes a new store and forgets that the choices were read, so the next popup reads them from it.
// Either function of the store may be empty; both are tested before use.
void ZQLScenesPane::setExportChoicesStore(ChoicesStore store) {
  mChoicesStore = std::move(store);
  mChoicesRead = false;
}

// Reads the kept choices on first need, and not again until another store is set. Later clicks
// change the choices in memory, so reading again is not needed.
void ZQLScenesPane::ReadExportChoices() {
  if (mChoicesRead) return;
  mChoicesRead = true;
  // The product's first export draws the beam indicator.
  mBeamIndicator.on = ZqEngine::GetMainModule().GetProductId() == 0;
  if (!mChoicesStore.read) return;
  for (Choice* choice :
       {&mBeamIndicator, &mSingleBeamWavs, &mOpenOnCompletion, &mForMediaRenderer, &mCopySourceFiles}) {
    // The value held so far goes along as the second argument, so the beam indicator's default
    // from above is offered to the store.
    choice->on = mChoicesStore.read(choice->key, choice->on);
  }
}

void ZQLScenesPane::openExportPanel(int row, const std::vector<int>& formats) {
  // At most one popup is open. The pointer turns null by itself once a closed popup has been
  // deleted.
  if (!mExportPanel.isNull()) mExportPanel->close();
  // A popup at the row: a click elsewhere closes it.
  auto* popup = new QDialog(this, Qt::Popup);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  mExportPanel = popup;
  QDialog& panel = *popup;
  panel.setObjectName("sceneExportPanel");
  panel.setWindowTitle(tr("Export scene"));
  auto* format = new QComboBox(&panel);
  const bool sound = mController->currentSourceHasAudio();
  // Each entry carries its format as data. The offered formats vary with the recording, so the
  // code below looks entries up by that data and not by position.
  for (int tag : formats) format->addItem(tr(FormatTitle(tag, sound)), tag);
  const bool encrypted = mController->currentSourceIsEncrypted();
  const int rawIndex = format->findData(static_cast<int>(ZQLScenesController::RawFile));
  if (rawIndex >= 0) {
    // With an extension "abc" the entry reads "RAW abc file", or "RAW decrypted abc file" when the
    // source is encrypted.
    format->setItemText(
        rawIndex,
        QString("RAW %1%2 file")
            .arg(encrypted ? "decrypted " : "")
            .arg(QString::fromStdString(ZqEngine::GetMainModule().GetConfigParameters().singleFileExtension)));
  }
  // Starts at video when the source has it, else at sound. findData gives -1 for a format that is
  // not offered, and the first entry is used then.
  format->setCurrentIndex(std::max(
      0, format->findData(mController->currentSourceHasVideo() ? static_cast<int>(ZQLScenesController::Video)
                                                               : static_cast<int>(ZQLScenesController::Sound))));
  auto* view = new QComboBox(&panel);
  const int streams = mController->numberOfVideoStreams();
  // Three streams give the entries "Main video view", "Video stream 2" and "Video stream 3" at the
  // positions 0, 1 and 2; the position becomes the form's videoView. With fewer than two streams
  // there is nothing to choose and the box is hidden.
  if (streams > 0) view->addItem(tr("Main video view"));
  for (int k = 2; k <= streams; ++k) view->addItem(tr("Video stream %1").arg(k));
  view->setVisible(streams >= 2);
  auto* beam = new QCheckBox(tr("Show beam indicator"), &panel);
  beam->setObjectName("showBeamIndicatorButton");
  auto* utc = new QCheckBox(tr("Show time in UTC"), &panel);
  utc->setChecked(mTimeInUtc);
  auto* monitor = new QCheckBox(tr("Enable microphone monitoring"), &panel);
  monitor->setChecked(true);
  auto* single = new QCheckBox(tr("Export single beam WAVs"), &panel);
  single->setVisible(ZqEngine::GetMainModule().GetProductId() != 0);
  auto* open = new QCheckBox(tr("Open file on completion"), &panel);
  open->setObjectName("openFileOnCompletionButton");
  auto* renderer = new QCheckBox(tr("Export for media renderer"), &panel);
  renderer->setObjectName("exportForMediaRendererButton");
  auto* sources = new QCheckBox(tr("Copy source files into the export"), &panel);
  sources->setObjectName("sourceFilesIntoMediaRendererExport");
  // The product is tested first, so the lookup of the installed renderer is skipped where this
  // export is not offered anyway.
  const bool rendererOffered = ZqEngine::GetMainModule().GetProductId() != 0 &&
                               media_renderer_export::RendererInstalled(mMediaRenderer.rendererDesktopId);
  renderer->setVisible(rendererOffered);
  sources->setVisible(rendererOffered);
  auto* warning = new QLabel(tr("Warning: The exported file will NOT be encrypted."), &panel);
  warning->setObjectName("exportWarningLabel");
  // The boxes as the user left them, and each click kept for the next opening and the next start
  // (not the resets of a format without video or sound).
  ReadExportChoices();
  for (const auto& [box, choice] : {std::pair<QCheckBox*, Choice*>{beam, &mBeamIndicator},
                                    {single, &mSingleBeamWavs},
                                    {open, &mOpenOnCompletion},
                                    {renderer, &mForMediaRenderer},
                                    {sources, &mCopySourceFiles}}) {
    box->setChecked(choice->on);
    // Listens to clicked and not toggled: clicked comes from the user, while setChecked, as used
    // in update, emits toggled alone. The stored choices so survive the resets made there.
    connect(box, &QCheckBox::clicked, &panel, [this, choice](bool on) {
      if (choice->on == on) return;
      choice->on = on;
      if (mChoicesStore.write) mChoicesStore.write(choice->key, on);
    });
  }
  // Fits the boxes to the chosen format and view. The widget pointers are captured by value, as
  // the lambda is stored in connections that outlive this call; they belong to the popup and end
  // with it.
  const auto update = [=, this] {
    const int tag = format->currentData().toInt();
    const bool video = tag == ZQLScenesController::Video || tag == ZQLScenesController::VideoWithSound;
    // Needs the main view, which is index 0, or -1 when the source has no video streams and the
    // list is empty.
    beam->setEnabled(video && mController->currentSourceHasAudio() && view->currentIndex() <= 0);
    utc->setEnabled(video);
    view->setEnabled(video);
    if (!video) {
      beam->setChecked(false);
      utc->setChecked(false);
    }
    const bool sound = tag == ZQLScenesController::VideoWithSound || tag == ZQLScenesController::Sound;
    monitor->setEnabled(sound);
    single->setEnabled(sound);
    // Goes back to the defaults for a format without separate sound; returning to a sound format
    // does not bring the earlier ticks back.
    if (!sound) {
      monitor->setChecked(true);
      single->setChecked(false);
    }
    renderer->setEnabled(video || tag == ZQLScenesController::Sound);
    // Unticking emits toggled and so runs update once more from inside; the inner run finds the
    // box unticked and goes no deeper.
    if (!renderer->isEnabled()) renderer->setChecked(false);
    sources->setEnabled(renderer->isEnabled() && renderer->isChecked());
    warning->setVisible(encrypted && tag == ZQLScenesController::RawFile);
  };
  connect(renderer, &QCheckBox::toggled, &panel, update);
  connect(format, &QComboBox::currentIndexChanged, &panel, update);
  connect(view, &QComboBox::currentIndexChanged, &panel, update);
  // The signals were connected after the boxes had been filled, so the first state has to be set
  // by hand.
  update();
  auto* exportButton = new QPushButton(tr("Export"), &panel);
  auto* cancel = new QPushButton(tr("Cancel"), &panel);
  connect(cancel, &QPushButton::clicked, &panel, &QDialog::close);
  auto* layout = new QVBoxLayout(&panel);
  for (QWidget* widget :
       std::initializer_list<QWidget*>{format, view, beam, utc, monitor, single, open, renderer, sources, warning}) {
    layout->addWidget(widget);
  }
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(cancel);
  buttons->addWidget(exportButton);
  layout->addLayout(buttons);
  connect(exportButton, &QPushButton::clicked, this, [=, this] {
    ZQLScenesController::ExportForm form;
    // The form is filled before the popup closes, because closing it leads to the deletion of
    // these widgets.
    form.format = format->currentData().toInt();
    form.beamIndicator = beam->isChecked();
    form.timeInUtc = utc->isChecked();
    // An empty list of views has the index -1, which becomes 0 here.
    form.videoView = std::max(0, view->currentIndex());
    form.singleBeamWavs = single->isChecked();
    form.microphoneMonitor = monitor->isChecked();
    form.openOnCompletion = open->isChecked();
    // A box that is hidden or disabled could still be ticked from a stored choice, so being
    // offered and enabled is checked along with the tick.
    form.mediaRenderer = rendererOffered && renderer->isEnabled() && renderer->isChecked();
    form.copySourceFiles = form.mediaRenderer && sources->isEnabled() && sources->isChecked();
    popup->close();
    // Refused here so that the user is not asked for a file name for a scene that cannot be
    // exported.
    if (mController->refuseEmptyScene(row)) return;
    // The save dialog after the popup has gone.
    QTimer::singleShot(0, this, [this, row, form] {
      try {
        saveAndExport(row, form);
      } catch (const std::exception& failure) {
        mController->reportError("Export error", failure.what());
      }
    });
  });
  // Must come before the move, which uses the popup's width to centre it.
  popup->adjustSize();
  const ZQLSceneView* rowView = this->rowView(row);
  // A row without a view falls back to the table itself as the anchor.
  const QWidget* anchor = rowView != nullptr ? static_cast<const QWidget*>(rowView->actionSegment()) : mTable;
  // Centres the popup under the anchor. With an anchor 40 wide and a popup 200 wide, its left edge
  // lies at 20 - 100 = -80 from the anchor's, and its top at the anchor's lower edge.
  popup->move(anchor->mapToGlobal(QPoint(anchor->width() / 2 - popup->width() / 2, anchor->height())));
  popup->show();
}

// Works out the time range, describes it to the user, asks for a name and hands the capture to the
// controller. Without a selection in the timeline the whole recording is taken.
void ZQLScenesPane::newSceneClicked() {
  const auto whole = mController->recordingRange();
  const auto chosen = mSelection ? mSelection() : std::nullopt;
  const auto [start, end] = chosen ? *chosen : whole;
  const double seconds = (end - start).GetSeconds();
  // Both units are rounded to the nearest whole number: 45.4 seconds read as "45 seconds", and 90
  // seconds as "2 minutes", since 1.5 rounds up.
  const std::string length = seconds < 60 ? std::to_string(std::llround(seconds)) + " seconds"
                                          : std::to_string(std::llround(seconds / 60)) + " minutes";
  // A selection that covers the whole recording counts as none, so the note appears for it too.
  const bool part = whole.first < start || end < whole.second;
  const std::string note =
      std::string(part ? ""
                       : "Note: There is currently no selection in the timeline, so the whole recording will be "
                         "used. ") +
      "The new scene will be about " + length + " long, and take equally long to capture.";
  const QString text = QString::fromStdString(
      "The current selection in the timeline will be captured into a scene. All beam movements, filter changes and "
      "video view changes are recorded.\n" +
      std::string(31, ' ') +
      "\nAfter the scene is captured, you can view the scene or export it to video and audio files. The scene data "
      "will be stored along with the recording and can be replayed later.\n" +
      std::string(32, ' ') + "\n" + note + "\n" + std::string(32, ' ') +
      "\nThe scene capture will start 3 seconds after you click \"Capture\"");
  // Suggests a name made from the range's start time, altered by the controller if need be so that
  // it is unique.
  const QString name = QString::fromStdString(mController->uniqueSceneName(start.ToFileNameFriendlyUtcString(0)));
  // The first value is the index of the chosen button: 0 captures, 1 cancels, 2 captures with the
  // current settings throughout. It starts at cancel.
  std::pair<int, std::string> answer{1, std::string()};
  if (mNewSceneQuery) {
    answer = mNewSceneQuery(text, name);
  } else {
    QDialog dialog(this);
    dialog.setObjectName("captureNewSceneDialog");
    dialog.setWindowTitle(tr("Capture new scene"));
    dialog.setWindowModality(Qt::WindowModal);
    auto* message = new QLabel(text, &dialog);
    message->setWordWrap(true);
    auto* field = new QLineEdit(name, &dialog);
    field->setMinimumWidth(300);
    auto* row = new QHBoxLayout();
    const QStringList labels{tr("Capture"), tr("Cancel"), tr("Use current settings for whole scene")};
    for (int index = 0; index < labels.size(); ++index) {
      auto* button = new QPushButton(labels[index], &dialog);
      // The offset of 10 keeps the buttons apart from QDialog's own results 0 and 1. Capture ends
      // with 10, Cancel with 11 and the third button with 12.
      connect(button, &QPushButton::clicked, &dialog, [&dialog, index] { dialog.done(index + 10); });
      row->addWidget(button);
    }
    auto* box = new QVBoxLayout(&dialog);
    box->addWidget(message);
    box->addWidget(field);
    box->addLayout(row);
    const int result = dialog.exec();
    // Closing the dialog with Escape gives 0, which is below 10 and so counts as cancel; 12
    // becomes 2.
    answer = {result >= 10 ? result - 10 : 1, field->text().toStdString()};
  }
  if (answer.first == 1) return;
  // The last argument is true for the third button, which uses the current settings for the whole
  // scene.
  mController->newScene(start, end, answer.second, answer.first == 2);
}

void ZQLScenesPane::renameClicked(int row) {
  // Ends here for the -1 of an empty selection.
  if (row < 0 || row >= static_cast<int>(mController->scenes().size())) return;
  const QString current = QString::fromStdString(mController->scenes()[static_cast<size_t>(row)].information->name);
  QInputDialog alert(this);
  alert.setObjectName("renameSceneAlert");
  alert.setWindowModality(Qt::WindowModal);
  alert.setWindowTitle(tr("Rename scene"));
  alert.setLabelText(tr("Rename scene"));
  alert.setTextValue(current);
  alert.setOkButtonText(tr("Rename"));
  alert.setCancelButtonText(tr("Cancel"));
  // The text goes to the controller as typed, even when empty or unchanged; cancelling leaves the
  // scene alone.
  if (alert.exec() == QDialog::Accepted) mController->renameScene(row, alert.textValue().toStdString());
}

void ZQLScenesPane::deleteClicked(int row) {
  if (row < 0 || row >= static_cast<int>(mController->scenes().size())) return;
  const QString name = QString::fromStdString(mController->scenes()[static_cast<size_t>(row)].information->name);
  QMessageBox alert(QMessageBox::Warning, tr("Delete scene"), tr("Delete scene"), QMessageBox::NoButton, this);
  alert.setObjectName("deleteSceneAlert");
  alert.setWindowModality(Qt::WindowModal);
  alert.setInformativeText(tr("Delete scene '%1'?\n\nThis cannot be undone.").arg(name));
  // Kept so that the answer can be told by the button clicked, as exec() returns no standard code
  // for buttons added with a text of their own.
  QPushButton* remove = alert.addButton(tr("Delete"), QMessageBox::DestructiveRole);
  alert.addButton(tr("Cancel"), QMessageBox::RejectRole);
  alert.exec();
  // Escape counts as the Cancel button because of its reject role, so deleting takes a deliberate
  // click on Delete.
  if (alert.clickedButton() == remove) mController->deleteScene(row);
}
