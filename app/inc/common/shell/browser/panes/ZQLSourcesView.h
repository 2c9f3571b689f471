#pragma once

#include <QFrame>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;
class ZQLFileModel;
class ZQLSourceDetailsView;

// The buttons of the preview: open or download, and delete, with a line of feedback.
class ZQLSourceControlView : public QWidget {
  Q_OBJECT

 public:
  using Models = std::vector<std::shared_ptr<ZQLFileModel>>;
  explicit ZQLSourceControlView(QWidget* parent = nullptr);

  // "Open" (one local recording or video file), "Open multiple" (one local group), hidden (more
  // local items), else "Download"; without split-download support a remote sliced recording or
  // bundle in the selection disables it with a feedback line. Nothing changes without items.
  void setItems(const Models& items, const std::shared_ptr<ZQLFileModel>& main, bool supportsSplittedFileDownload);

  QPushButton* playButton() const { return mPlayButton; }
  QPushButton* deleteButton() const { return mDeleteButton; }
  QLabel* feedbackLabel() const { return mFeedbackLabel; }

 private:
  QPushButton* mPlayButton;
  QPushButton* mDeleteButton;
  QLabel* mFeedbackLabel;
};

// The main item's picture with its overlay, and the count of further selected items.
class ZQLSourceImagePreviewView : public QWidget {
  Q_OBJECT

 public:
  using Models = std::vector<std::shared_ptr<ZQLFileModel>>;
  explicit ZQLSourceImagePreviewView(QWidget* parent = nullptr);

  void setImages(const Models& items, const std::shared_ptr<ZQLFileModel>& main);

  QLabel* imgView() const { return mImgView; }
  QLabel* imgViewOverlay() const { return mImgViewOverlay; }
  QLabel* textLabel() const { return mTextLabel; }

 private:
  QLabel* mImgView;
  QLabel* mImgViewOverlay;
  QLabel* mTextLabel;
};

// The preview's content: a header naming the selection over the picture, the details and the
// buttons. Main thread.
class ZQLSourcesView : public QFrame {
  Q_OBJECT

 public:
  using Models = std::vector<std::shared_ptr<ZQLFileModel>>;
  explicit ZQLSourcesView(QWidget* parent = nullptr);

  // Fills the header ("<name>", "<name> and 1 more file.", "<name> and <n> more files.", empty
  // without items), then the details, the buttons and the picture.
  void previewItems(const Models& items, const std::shared_ptr<ZQLFileModel>& main, bool supportsSplittedFileDownload);

  QLabel* viewHeader() const { return mViewHeader; }
  ZQLSourceControlView* controlView() const { return mControlView; }
  ZQLSourceImagePreviewView* imagePreviewView() const { return mImagePreviewView; }
  ZQLSourceDetailsView* detailsView() const { return mDetailsView; }
  // Where the owner adds its own rows (scenes, hashes).
  QVBoxLayout* contentLayout() const { return mLayout; }

  static std::string headerText(const Models& items, const std::shared_ptr<ZQLFileModel>& main);

 private:
  QVBoxLayout* mLayout;
  QLabel* mViewHeader;
  ZQLSourceControlView* mControlView;
  ZQLSourceImagePreviewView* mImagePreviewView;
  ZQLSourceDetailsView* mDetailsView;
};
