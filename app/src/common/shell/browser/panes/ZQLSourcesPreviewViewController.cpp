/*
 * Previews the selected files and offers to open, download, delete or hash them. setSelectedItems
 * picks a main item from the selection and sets every control to match it; the button handlers
 * then act on that item or on the whole selection, leaving the actual file work to mDelegate.
 * Hashing runs on a pool thread and reports back through the main queue, where each report is
 * checked against mAlive and the current main item before it touches a widget. Without a delegate
 * the handlers do nothing.
 */
#include <shell/browser/panes/ZQLSourcesPreviewViewController.h>

#include <shell/browser/panes/ZQLSourceDetailsView.h>
#include <shell/browser/panes/ZQLSourcesView.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/panels/ZQLFileModel.h>
#include <shell/panels/ZQLSourcesPreviewViewControllerDelegate.h>
#include <shell/widgets/ZQLExportNotice.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace {

constexpr size_t kScenesListed = 10;

}  // namespace

// The buttons and labels take mSourcesView as parent, so it must be initialised before them. That
// order follows the member declarations in the class, not this list.
ZQLSourcesPreviewViewController::ZQLSourcesPreviewViewController(QWidget* parent)
    : QWidget(parent),
      mCenterView(new QWidget(this)),
      mSourcesView(new ZQLSourcesView(this)),
      mShaCalcButton(new QPushButton(tr("Calculate"), mSourcesView)),
      mDownloadHashButton(new QPushButton(tr("Save hash"), mSourcesView)),
      mShaCalcTextField(new QLabel(mSourcesView)),
      mShaLabel(new QLabel(tr("Hash:"), mSourcesView)),
      mSceneInformation(new QLabel(mSourcesView)) {
  setObjectName("previewController");
  mCenterView->setObjectName("centerView");
  auto* centerLayout = new QVBoxLayout(mCenterView);
  centerLayout->setContentsMargins(0, 0, 0, 0);
  mShaCalcButton->setObjectName("shaCalcButton");
  mDownloadHashButton->setObjectName("downloadHashButton");
  mShaCalcTextField->setObjectName("shaCalcTextField");
  mShaCalcTextField->setWordWrap(true);
  mShaCalcTextField->setTextInteractionFlags(Qt::TextSelectableByMouse);
  mShaLabel->setObjectName("shaLabel");
  mSceneInformation->setObjectName("sceneInformation");
  mSceneInformation->setWordWrap(true);
  QVBoxLayout* content = mSourcesView->contentLayout();
  content->addWidget(mSceneInformation);
  auto* hashRow = new QHBoxLayout();
  hashRow->addWidget(mShaLabel);
  hashRow->addWidget(mShaCalcTextField, 1);
  hashRow->addWidget(mShaCalcButton);
  hashRow->addWidget(mDownloadHashButton);
  content->addLayout(hashRow);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mCenterView);
  layout->addWidget(mSourcesView);
  connect(mSourcesView->controlView()->playButton(), &QPushButton::clicked, this, [this] { copyFiles(); });
  connect(mSourcesView->controlView()->deleteButton(), &QPushButton::clicked, this, [this] { deleteFiles(); });
  connect(mShaCalcButton, &QPushButton::clicked, this, [this] { calculateSHA(); });
  connect(mDownloadHashButton, &QPushButton::clicked, this, [this] { downloadHashFile(); });
  // Starts in the empty state, with the centre view shown and the sources view hidden.
  setSelectedItems({}, false);
}

// Hash reports still queued hold a raw pointer to this object and test this flag before using it.
ZQLSourcesPreviewViewController::~ZQLSourcesPreviewViewController() { *mAlive = false; }

// Finds the newly added item by comparing with the previous selection: after {A, B}, a selection
// of {A, B, C} gives C. If nothing is new, as when it shrinks to {A}, the last item is taken; an
// empty list gives null.
std::shared_ptr<ZQLFileModel> ZQLSourcesPreviewViewController::findLastSelectedItem(const Models& items) const {
  for (const auto& item : items) {
    if (std::find(mSelectedItems.begin(), mSelectedItems.end(), item) == mSelectedItems.end()) {
      return item;
    }
  }
  return items.empty() ? nullptr : items.back();
}

void ZQLSourcesPreviewViewController::setSelectedItems(const Models& items, bool supportsSplittedFileDownload) {
  // Resets the hash controls to the state for an item without a known hash; the branches below
  // only change what differs.
  mShaCalcButton->setVisible(true);
  mShaLabel->setVisible(true);
  mDownloadHashButton->setVisible(false);
  mShaCalcTextField->clear();
  if (!items.empty()) {
    const auto main = findLastSelectedItem(items);
    mCurrentSelectedMain = main;
    // Items of type 7 show neither scenes nor any hash control.
    if (main->type() == 7) {
      mSceneInformation->clear();
      mShaCalcButton->setVisible(false);
      mDownloadHashButton->setVisible(false);
      mShaCalcTextField->setVisible(false);
      mShaLabel->setVisible(false);
    } else {
      mShaCalcTextField->setVisible(true);
      const std::vector<std::string> scenes = main->loadedSceneInformation();
      std::string text;
      if (!scenes.empty()) {
        text = "Scenes: \t\t";
        // At most ten names are listed: with 12 scenes, ten appear, followed by "+ 2 more scenes".
        for (size_t index = 0; index < scenes.size() && index < kScenesListed; ++index) {
          text += scenes[index] + "\n\t\t\t";
        }
        if (scenes.size() > kScenesListed)
          text += "+ " + std::to_string(scenes.size() - kScenesListed) + " more scenes";
      }
      mSceneInformation->setText(QString::fromStdString(text));
      if (mDelegate) {
        // A cached hash takes the place of the Calculate button. Saving is offered only if there
        // is also text for a hash file.
        if (const auto hash = mDelegate->getCachedSHA(main)) {
          mShaCalcButton->setVisible(false);
          mShaCalcTextField->setText(QString::fromStdString(*hash));
          if (!mDelegate->getCachedSHAFile(main).second.empty()) mDownloadHashButton->setVisible(true);
        }
      }
    }
    mSourcesView->previewItems(items, main, supportsSplittedFileDownload);
    mCenterView->setVisible(false);
    mSourcesView->setVisible(true);
  } else {
    mSourcesView->previewItems({}, nullptr, supportsSplittedFileDownload);
    mCenterView->setVisible(true);
    mSourcesView->setVisible(false);
  }
  // Must stay after findLastSelectedItem, which needs the old selection to tell which item is new.
  mSelectedItems = items;
  // Comes last so that it overrides whatever the branches above made visible.
  if (!mFileHashesEnabled) {
    mShaCalcButton->setVisible(false);
    mDownloadHashButton->setVisible(false);
    mShaCalcTextField->setVisible(false);
    mShaLabel->setVisible(false);
  }
}

// The button texts double as the answers that deleteFiles compares, and Ask looks for "Cancel" to
// assign the reject role, so a changed text must be changed there too.
ZQLSourcesPreviewViewController::Question ZQLSourcesPreviewViewController::deleteQuestion(bool trashOffered) {
  if (!trashOffered) {
    return {"Delete selected file(s) permanently?",
            "Do you want to delete the selected file(s), this operation cannot be undone?",
            {"Delete", "Cancel"}};
  }
  return {"Move file(s) to Trash?",
          "Do you want to move the selected file(s) to Trash or permanently delete them?",
          {"Move to Trash", "Cancel", "Delete"}};
}

// Returns the text of the chosen button. If mAsker is set, it answers in place of the dialog.
std::string ZQLSourcesPreviewViewController::Ask(const Question& question) {
  if (mAsker) {
    return mAsker(question);
  }
  QMessageBox box(window());
  box.setWindowModality(Qt::WindowModal);
  box.setText(QString::fromStdString(question.message));
  box.setInformativeText(QString::fromStdString(question.informativeText));
  std::vector<std::pair<QAbstractButton*, std::string>> buttons;
  for (const std::string& text : question.buttons) {
    const auto role = text == "Cancel" ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
    buttons.emplace_back(box.addButton(QString::fromStdString(text), role), text);
  }
  box.exec();
  for (const auto& [button, text] : buttons) {
    if (box.clickedButton() == button) return text;
  }
  // Reached when none of the listed buttons was clicked; it counts as a refusal, so nothing is
  // deleted.
  return "Cancel";
}

void ZQLSourcesPreviewViewController::closeView() {
  if (mDelegate) mDelegate->clearSelection();
}

void ZQLSourcesPreviewViewController::deleteFiles() {
  const auto main = mainItem();
  if (!main || !mDelegate) {
    return;
  }
  // The dialog runs its own event loop, in which the selection can change. The copy makes sure the
  // answer applies to the items that were selected when the question was asked.
  const Models items = mSelectedItems;
  // The main item decides the question; the answer goes for every selected item.
  const std::string answer = Ask(deleteQuestion(mDelegate->mayMoveToTrash(main)));
  // Any other answer, "Cancel" included, falls through without touching a file.
  if (answer == "Move to Trash") {
    mDelegate->deleteItems(items, true);
  } else if (answer == "Delete") {
    mDelegate->deleteItems(items, false);
  }
}

// Handles the play button. A local main item is opened alone, whereas a remote one leads to a
// download of the whole selection.
void ZQLSourcesPreviewViewController::copyFiles() {
  const auto main = mainItem();
  if (!main || !mDelegate) {
    return;
  }
  if (main->isLocal()) {
    mDelegate->openItem(main);
  } else {
    mDelegate->downloadItems(mSelectedItems);
  }
}

// Stricter than copyFiles: it opens only a single selected local item that is not of type 7, and
// never downloads.
void ZQLSourcesPreviewViewController::playFile() {
  const auto main = mainItem();
  if (mDelegate && main && mSelectedItems.size() == 1 && main->isLocal() && main->type() != 7) {
    mDelegate->openItem(main);
  }
}

void ZQLSourcesPreviewViewController::downloadHashFile() {
  const auto main = mainItem();
  if (!main || !mDelegate) {
    return;
  }
  // The type serves as both name filter and file ending, so "md5" would give the filter "*.md5".
  // Empty text means there is nothing to save, and no dialog appears.
  const auto [type, text] = mDelegate->getCachedSHAFile(main);
  if (text.empty()) {
    return;
  }
  QFileDialog dialog(window(), QString::fromStdString("Save hash for file: " + main->name()));
  dialog.setWindowModality(Qt::WindowModal);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QString::fromStdString("*." + type));
  // Beside the recording it is the hash of.
  dialog.setDirectory(QString::fromStdString(ZqFileSystemUtils::GetParentPath(main->path()).string()));
  dialog.selectFile(QString::fromStdString(ZqFileSystemUtils::StripFileEnding(main->name()) + "." + type));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return;
  }
  QFile file(dialog.selectedFiles().front());
  // Truncating drops the old content of an existing file. A short write counts as a failure, and
  // the flush brings out errors of buffered data before success is reported.
  if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.flush()) {
    ZqPrintError("Could not write the hash file %s", file.fileName().toStdString().c_str());
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Export failed"),
                                tr("The hash could not be written to %1: %2").arg(file.fileName(), file.errorString()),
                                QMessageBox::Ok, window());
    // open() returns at once, so the box has to live on the heap and delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return;
  }
  ZQLShowExportDone(this, tr("The hash was saved to %1").arg(file.fileName()));
}

// Starts the hash on a pool thread and returns immediately. Reports with progress below 1.0 show a
// percentage; one at 1.0 or above carries the finished lines.
void ZQLSourcesPreviewViewController::calculateSHA() {
  const auto main = mainItem();
  if (!main || !mDelegate) {
    return;
  }
  // Keeps a second click from starting another run for the same item.
  mShaCalcButton->setVisible(false);
  // The worker gets its own copies, so it does not read members of this widget off the main
  // thread. The shared pointer to the main item keeps that model alive for the whole run.
  ZQLSourcesPreviewViewControllerDelegate* delegate = mDelegate;
  const std::weak_ptr<bool> alive = mAlive;
  ZQLSourcesPreviewViewController* self = this;
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [delegate, main, alive, self] {
            try {
              delegate->calculateSHA(
                  main, [alive, self](std::vector<std::string> lines, std::string path, double progress) {
                    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([alive, self, lines, path, progress] {
                      // Both tests are needed before self is used: the lock fails once the flag is
                      // gone, and the flag is false as soon as the destructor has run.
                      const auto living = alive.lock();
                      if (!living || !*living) {
                        return;
                      }
                      const auto current = self->mainItem();
                      // Reports about an item that is no longer the main one are dropped.
                      if (!current || current->path() != path) {
                        return;
                      }
                      // Hidden again because selecting the item anew during the run makes the
                      // button visible.
                      self->mShaCalcButton->setVisible(false);
                      if (progress < 1.0) {
                        char text[32];
                        // One decimal is shown: 0.4567 becomes "45.7%", and 0.9996 already rounds
                        // to "100.0%" although the hash is not finished.
                        std::snprintf(text, sizeof(text), "%.1f%%", progress * 100.0);
                        self->mShaCalcTextField->setText(text);
                        return;
                      }
                      std::string text;
                      for (const std::string& line : lines) text += line + "\n";
                      self->mShaCalcTextField->setText(QString::fromStdString(text));
                      // The cache is asked only after the final report, and the save button
                      // appears only if it holds text to write.
                      if (self->mDelegate && !self->mDelegate->getCachedSHAFile(current).second.empty()) {
                        self->mDownloadHashButton->setVisible(true);
                      }
                    });
                  });
            } catch (const std::exception& error) {
              ZqPrintError("%s : %s", "ZQLSourcesPreviewViewController -calculateSHA:", error.what());
            }
          },
          "ZQLSourcesPreviewViewController calculateSHA");
}
