/*
 * Fills a side pane for a selection of files: a bold title, a thumbnail, a details view and a row
 * of buttons. previewItems is the way in; it hands the selected models and the main one to the
 * child views, where the main model supplies name, picture and details and the list mostly
 * supplies the count. No selection is stored here, so a changed one has to be passed in again. The
 * buttons get their text and state here, but their clicks are not connected.
 */
#include <shell/browser/panes/ZQLSourcesView.h>

#include <shell/browser/panes/ZQLSourceDetailsView.h>
#include <shell/panels/ZQLFileModel.h>

#include <zqf/codec/JpegImage.h>
#include <zqf/memory/ZqDataBlock.h>

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace {

constexpr int kImageWidth = 200;
constexpr int kImageHeight = 150;

// Falls through to a drawn placeholder showing the type text when there is no thumbnail, when it
// holds no data, or when the bytes do not decode as JPEG, so the caller gets a pixmap in each of
// these cases.
QPixmap Picture(const ZQLFileModel& model) {
  if (const auto jpeg = model.thumbnail(); jpeg && jpeg->data) {
    QImage image;
    if (image.loadFromData(static_cast<const uchar*>(jpeg->data->Data()), static_cast<int>(jpeg->data->Size()),
                           "JPEG")) {
      // Fits the picture into the box without distortion: 800 x 400 becomes 200 x 100, and a
      // smaller picture is enlarged by the same rule.
      return QPixmap::fromImage(image.scaled(kImageWidth, kImageHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
  }
  QPixmap pixmap(kImageWidth, kImageHeight);
  pixmap.fill(QColor(40, 44, 52));
  QPainter painter(&pixmap);
  painter.setPen(QColor(150, 156, 166));
  // With a one-pixel pen drawRect reaches one pixel past the given width and height, so without
  // the -1 the right and bottom edges would fall outside the pixmap.
  painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromStdString(model.typeText()));
  return pixmap;
}

}  // namespace

ZQLSourceControlView::ZQLSourceControlView(QWidget* parent)
    : QWidget(parent),
      mPlayButton(new QPushButton(this)),
      mDeleteButton(new QPushButton(tr("Delete"), this)),
      mFeedbackLabel(new QLabel(this)) {
  setObjectName("controlView");
  mPlayButton->setObjectName("playButton");
  mDeleteButton->setObjectName("deleteButton");
  mFeedbackLabel->setObjectName("feedbackLabel");
  mFeedbackLabel->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(mPlayButton);
  buttons->addWidget(mDeleteButton);
  layout->addLayout(buttons);
  layout->addWidget(mFeedbackLabel);
}

// Sets the Download state first and then changes it for the special cases, so nothing lingers from
// an earlier selection. With no items or no main model it returns before that, and the buttons
// stay as the last call left them.
void ZQLSourceControlView::setItems(const Models& items, const std::shared_ptr<ZQLFileModel>& main,
                                    bool supportsSplittedFileDownload) {
  if (items.empty() || !main) {
    return;
  }
  mFeedbackLabel->clear();
  mPlayButton->setText("Download");
  mPlayButton->setToolTip("Download the file from the external WDU to your local computer.");
  mPlayButton->setVisible(true);
  // Files that can be opened in place need no download. A single one turns the button into an open
  // action; with several the button is hidden. A local file on a removable device fails this test
  // and keeps the Download text.
  if (main->isLocal() && !main->isStoredOnRemovableDevice() &&
      (main->isZqlRecording() || main->type() == 5 || main->type() == 7)) {
    if (items.size() == 1) {
      mPlayButton->setText(main->type() == 7 ? "Open multiple" : "Open");
      mPlayButton->setToolTip("Opens the file");
    } else {
      mPlayButton->setVisible(false);
    }
  }
  mDeleteButton->setVisible(true);
  mDeleteButton->setEnabled(true);
  mPlayButton->setEnabled(true);
  if (!supportsSplittedFileDownload) {
    // One split recording that is not local is enough to disable the button for the whole
    // selection. The extension includes its dot and is compared case-sensitively, so "a.zqls"
    // matches and "a.ZQLS" does not.
    for (const auto& item : items) {
      if (item->isLocal() || !item->isZqlRecording()) {
        continue;
      }
      const std::string extension = std::filesystem::path(item->path()).extension().string();
      if (extension == ".zqls" || extension == ".zqld") {
        mPlayButton->setEnabled(false);
        mFeedbackLabel->setText("Download from external storage is not supported.");
        break;
      }
    }
  }
}

ZQLSourceImagePreviewView::ZQLSourceImagePreviewView(QWidget* parent)
    : QWidget(parent), mImgView(new QLabel(this)), mImgViewOverlay(new QLabel(this)), mTextLabel(new QLabel(this)) {
  setObjectName("imagePreviewView");
  mImgView->setObjectName("imgView");
  mImgView->setAlignment(Qt::AlignCenter);
  mImgViewOverlay->setObjectName("imgViewOverlay");
  mTextLabel->setObjectName("textLabel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mImgView);
  layout->addWidget(mImgViewOverlay);
  layout->addWidget(mTextLabel);
}

void ZQLSourceImagePreviewView::setImages(const Models& items, const std::shared_ptr<ZQLFileModel>& main) {
  if (main) {
    mImgView->setPixmap(Picture(*main));
    mImgViewOverlay->setText(QString::fromStdString(main->imageOverlayName()));
    mImgViewOverlay->setVisible(!main->imageOverlayName().empty());
  } else {
    mImgView->clear();
    mImgViewOverlay->clear();
    mImgViewOverlay->setVisible(false);
  }
  if (items.size() == 1) {
    mTextLabel->setVisible(false);
    mTextLabel->clear();
  } else if (items.size() >= 2) {
    // The picture already stands for one file, so five selected items give "+4 more files".
    mTextLabel->setText(QString("+%1 more files").arg(items.size() - 1));
    mTextLabel->setVisible(true);
  } else {
    mTextLabel->clear();
  }
}

ZQLSourcesView::ZQLSourcesView(QWidget* parent)
    : QFrame(parent),
      mLayout(new QVBoxLayout(this)),
      mViewHeader(new QLabel(this)),
      mControlView(new ZQLSourceControlView(this)),
      mImagePreviewView(new ZQLSourceImagePreviewView(this)),
      mDetailsView(new ZQLSourceDetailsView(this)) {
  setObjectName("sourcesView");
  mViewHeader->setObjectName("viewHeader");
  mViewHeader->setWordWrap(true);
  QFont bold = mViewHeader->font();
  bold.setBold(true);
  mViewHeader->setFont(bold);
  mLayout->setContentsMargins(0, 0, 0, 0);
  mLayout->addWidget(mViewHeader);
  mLayout->addWidget(mImagePreviewView);
  mLayout->addWidget(mDetailsView);
  mLayout->addWidget(mControlView);
}

// The main model is counted among the items: one item gives "A", two give "A and 1 more file." and
// five give "A and 4 more files." The early return also keeps the subtraction from running on an
// empty list.
std::string ZQLSourcesView::headerText(const Models& items, const std::shared_ptr<ZQLFileModel>& main) {
  if (items.empty() || !main) {
    return "";
  }
  if (items.size() == 1) {
    return main->name();
  }
  if (items.size() == 2) {
    return main->name() + " and 1 more file.";
  }
  return main->name() + " and " + std::to_string(items.size() - 1) + " more files.";
}

void ZQLSourcesView::previewItems(const Models& items, const std::shared_ptr<ZQLFileModel>& main,
                                  bool supportsSplittedFileDownload) {
  mViewHeader->setText(QString::fromStdString(headerText(items, main)));
  mDetailsView->setInfo(main);
  mControlView->setItems(items, main, supportsSplittedFileDownload);
  mImagePreviewView->setImages(items, main);
}
