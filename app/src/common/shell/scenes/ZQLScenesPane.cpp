#include <shell/scenes/ZQLScenesPane.h>

#include <shell/scenes/ZQLScenesController.h>

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <string>

namespace {

// The output path without its ending and the mode that the ending chooses.
std::pair<std::string, ZqExportModeOptions> ExportChoice(const QString& file) {
  const std::string path = file.toStdString();
  const std::string base = path.substr(0, path.size() - 4);
  if (file.endsWith(".wav", Qt::CaseInsensitive)) return {base, ZqExportWavOptions{}};
  if (file.endsWith(".mp4", Qt::CaseInsensitive)) return {base, ZqExportMpeg4Options{}};
  return {path, ZqExportMpeg4Options{}};
}

}  // namespace

ZQLScenesPane::ZQLScenesPane(MainView mainView, Selection selection, QWidget* parent)
    : QWidget(parent),
      mTable(new QTableView(this)),
      mModel(new QStandardItemModel(0, 3, this)),
      mStateLabel(new QLabel(this)),
      mProgress(new QProgressBar(this)),
      mCloseButton(new QPushButton(tr("Close Scene"), this)),
      mExportButton(new QPushButton(tr("Export..."), this)),
      mRenameButton(new QPushButton(tr("Rename..."), this)),
      mDeleteButton(new QPushButton(tr("Delete..."), this)),
      mNewSceneButton(new QPushButton(tr("New Scene"), this)),
      mCancelCaptureButton(new QPushButton(tr("Cancel"), this)),
      mCaptureLabel(new QLabel(this)),
      mCountdown(new QTimer(this)),
      mSelection(std::move(selection)) {
  setObjectName("scenesPane");
  const QPointer<ZQLScenesPane> guard(this);
  ZQLScenesController::Views views;
  views.onMainThread = [guard](std::function<void()> function) {
    if (guard.isNull()) return;
    QMetaObject::invokeMethod(
        guard.data(),
        [guard, function = std::move(function)] {
          if (!guard.isNull()) function();
        },
        Qt::QueuedConnection);
  };
  views.listChanged = [this] { reloadRows(); };
  views.stateChanged = [this](ZQLScenesController::State) { showState(); };
  views.showError = [this](const std::string& title, const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text),
                                QMessageBox::Ok, this);
    box->setObjectName("sceneErrorAlert");
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  };
  views.mainView = std::move(mainView);
  views.startCountdown = [this] { mCountdown->start(); };
  views.captureText = [this](const std::string& text) { mCaptureLabel->setText(QString::fromStdString(text)); };
  mController = std::make_shared<ZQLScenesController>(std::move(views));

  mModel->setHorizontalHeaderLabels({tr("Scene"), tr("Date"), tr("Time")});
  mTable->setObjectName("scenesTableView");
  mTable->setModel(mModel);
  mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  mTable->setSelectionMode(QAbstractItemView::SingleSelection);
  mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mTable->verticalHeader()->hide();
  mTable->horizontalHeader()->setStretchLastSection(true);
  mStateLabel->setObjectName("sceneStateLabel");
  mProgress->setObjectName("sceneExportProgress");
  mProgress->setRange(0, 1000);
  mProgress->hide();
  mNewSceneButton->setObjectName("createSceneButton");
  mCancelCaptureButton->setObjectName("cancelCreateSceneButton");
  mCaptureLabel->setObjectName("sceneCaptureLabel");
  mCountdown->setInterval(1000);
  connect(mCountdown, &QTimer::timeout, this, [this] {
    mController->countdownTick();
    if (mController->state() != ZQLScenesController::Countdown) mCountdown->stop();
  });
  auto* capture = new QHBoxLayout();
  capture->addWidget(mNewSceneButton);
  capture->addWidget(mCaptureLabel, 1);
  capture->addWidget(mCancelCaptureButton);
  auto* buttons = new QHBoxLayout();
  for (QPushButton* button : {mCloseButton, mExportButton, mRenameButton, mDeleteButton}) buttons->addWidget(button);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mStateLabel);
  layout->addLayout(capture);
  layout->addWidget(mTable, 1);
  layout->addWidget(mProgress);
  layout->addLayout(buttons);

  connect(mTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!mReloading) mController->selectScene(selectedRow());
  });
  connect(mCloseButton, &QPushButton::clicked, this, [this] { mTable->clearSelection(); });
  connect(mExportButton, &QPushButton::clicked, this, [this] { exportClicked(); });
  connect(mRenameButton, &QPushButton::clicked, this, [this] { renameClicked(); });
  connect(mDeleteButton, &QPushButton::clicked, this, [this] { deleteClicked(); });
  connect(mNewSceneButton, &QPushButton::clicked, this, [this] { newSceneClicked(); });
  connect(mCancelCaptureButton, &QPushButton::clicked, this, [this] {
    mCountdown->stop();
    mController->cancelNewScene();
  });
  showState();
}

ZQLScenesPane::~ZQLScenesPane() {
  try {
    mController->willClearSession();
    mController->clearSession();
  } catch (const std::exception&) {
  }
}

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

void ZQLScenesPane::reloadRows() {
  mReloading = true;
  const int active = mController->activeRow();
  mModel->removeRows(0, mModel->rowCount());
  for (const ZQLScenesController::Row& row : mController->scenes()) {
    const auto [date, times] = ZQLScenesController::timeTexts(*row.information, true);
    QString name = QString::fromStdString(row.information->name);
    if (!row.loaded) name += QString(" (%1%)").arg(static_cast<int>(row.loadProgress * 100));
    mModel->appendRow({new QStandardItem(name), new QStandardItem(QString::fromStdString(date)),
                       new QStandardItem(QString::fromStdString(times))});
  }
  if (active >= 0) mTable->selectRow(active);
  mReloading = false;
  showState();
}

void ZQLScenesPane::showState() {
  const ZQLScenesController::State state = mController->state();
  const bool listed = state == ZQLScenesController::List || state == ZQLScenesController::Scene;
  mStateLabel->setText(state == ZQLScenesController::Loading     ? tr("Loading...")
                       : state == ZQLScenesController::Scene     ? tr("Scene open")
                       : listed && mController->scenes().empty() ? tr("No scenes")
                                                                 : QString());
  mTable->setEnabled(listed);
  const bool creating = state == ZQLScenesController::Countdown || state == ZQLScenesController::Capturing;
  mNewSceneButton->setEnabled(listed);
  mNewSceneButton->setText(state == ZQLScenesController::Loading ? tr("Loading...") : tr("New Scene"));
  mCancelCaptureButton->setEnabled(creating);
  if (!creating) mCaptureLabel->clear();
  const bool chosen = listed && selectedRow() >= 0;
  mCloseButton->setEnabled(state == ZQLScenesController::Scene);
  mExportButton->setEnabled(chosen && !mController->exporting());
  mRenameButton->setEnabled(chosen);
  mDeleteButton->setEnabled(chosen);
}

int ZQLScenesPane::selectedRow() const {
  const QModelIndexList rows = mTable->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void ZQLScenesPane::exportClicked() {
  const int row = selectedRow();
  if (row < 0) return;
  QString filters;
  if (mController->currentSourceHasVideo()) filters += tr("MPEG-4 movie (*.mp4)");
  if (mController->currentSourceHasAudio()) filters += QString(filters.isEmpty() ? "" : ";;") + tr("WAV audio (*.wav)");
  if (filters.isEmpty()) return;
  const QString name = QString::fromStdString(mController->scenes()[static_cast<size_t>(row)].information->name);
  const QString file = QFileDialog::getSaveFileName(this, tr("Export scene"), name, filters);
  if (file.isEmpty()) return;
  auto [path, options] = ExportChoice(file);
  mProgress->setValue(0);
  mProgress->show();
  const QPointer<ZQLScenesPane> guard(this);
  mController->exportScene(
      row, ZqExportGeneralOptions{path, 1}, std::move(options),
      [guard](double fraction, const std::string& text) {
        if (guard.isNull()) return;
        guard->mProgress->setValue(static_cast<int>(fraction * 1000));
        guard->mProgress->setFormat(QString::fromStdString(text));
      },
      [guard](bool) {
        if (guard.isNull()) return;
        guard->mProgress->hide();
        guard->showState();
      });
  showState();
}

void ZQLScenesPane::newSceneClicked() {
  const auto whole = mController->recordingRange();
  const auto chosen = mSelection ? mSelection() : std::nullopt;
  const auto [start, end] = chosen ? *chosen : whole;
  const double seconds = (end - start).GetSeconds();
  const std::string length = seconds < 60 ? std::to_string(std::llround(seconds)) + " seconds"
                                          : std::to_string(std::llround(seconds / 60)) + " minutes";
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
  const QString name = QString::fromStdString(mController->uniqueSceneName(start.ToFileNameFriendlyUtcString(0)));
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
      connect(button, &QPushButton::clicked, &dialog, [&dialog, index] { dialog.done(index + 10); });
      row->addWidget(button);
    }
    auto* box = new QVBoxLayout(&dialog);
    box->addWidget(message);
    box->addWidget(field);
    box->addLayout(row);
    const int result = dialog.exec();
    answer = {result >= 10 ? result - 10 : 1, field->text().toStdString()};
  }
  if (answer.first == 1) return;
  mController->newScene(start, end, answer.second, answer.first == 2);
}

void ZQLScenesPane::renameClicked() {
  const int row = selectedRow();
  if (row < 0) return;
  const QString current = QString::fromStdString(mController->scenes()[static_cast<size_t>(row)].information->name);
  bool accepted = false;
  const QString name =
      QInputDialog::getText(this, tr("Rename scene"), QString(), QLineEdit::Normal, current, &accepted);
  if (accepted) mController->renameScene(row, name.toStdString());
}

void ZQLScenesPane::deleteClicked() {
  const int row = selectedRow();
  if (row < 0) return;
  const QString name = QString::fromStdString(mController->scenes()[static_cast<size_t>(row)].information->name);
  const auto answer =
      QMessageBox::question(this, tr("Delete scene"), tr("Delete scene '%1'?\n\nThis cannot be undone.").arg(name),
                            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer == QMessageBox::Yes) mController->deleteScene(row);
}
