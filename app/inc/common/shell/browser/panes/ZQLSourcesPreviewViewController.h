#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class ZQLFileModel;
class ZQLSourcesPreviewViewControllerDelegate;
class ZQLSourcesView;

// The preview of the selected recordings beside the file browser: a header naming them, the
// main item's picture, details, stored scenes and known hash, and the buttons to open or
// download, delete, calculate a hash and save a hash file. The main item is the one the user
// added last. Every file operation goes to the delegate, which is not owned and must outlive
// the pane or be cleared. Main thread.
class ZQLSourcesPreviewViewController : public QWidget {
  Q_OBJECT

 public:
  using Models = std::vector<std::shared_ptr<ZQLFileModel>>;
  // A question with its buttons; the answer is the chosen button's text.
  struct Question {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;
  };
  using Asker = std::function<std::string(const Question&)>;

  explicit ZQLSourcesPreviewViewController(QWidget* parent = nullptr);
  ~ZQLSourcesPreviewViewController() override;

  void setDelegate(ZQLSourcesPreviewViewControllerDelegate* delegate) { mDelegate = delegate; }
  // Whether the product shows file hashes; off unless set.
  void setFileHashesEnabled(bool enabled) { mFileHashesEnabled = enabled; }
  // Replaces the window-modal message box that asks before deleting.
  void setAsker(Asker asker) { mAsker = std::move(asker); }

  // Shows a new selection; empty shows the centre view.
  void setSelectedItems(const Models& items, bool supportsSplittedFileDownload);
  // The item of the new selection that was not in the previous one, else its last item.
  std::shared_ptr<ZQLFileModel> findLastSelectedItem(const Models& items) const;
  std::shared_ptr<ZQLFileModel> mainItem() const { return mCurrentSelectedMain.lock(); }
  const Models& selectedItems() const { return mSelectedItems; }

  // The actions of the buttons.
  void copyFiles();
  void deleteFiles();
  void closeView();
  void playFile();
  void calculateSHA();
  void downloadHashFile();

  // The question deleting asks: with the Trash as a choice, or for deleting for good only.
  static Question deleteQuestion(bool trashOffered);

  ZQLSourcesView* sourcesView() const { return mSourcesView; }
  QWidget* centerView() const { return mCenterView; }
  QPushButton* shaCalcButton() const { return mShaCalcButton; }
  QPushButton* downloadHashButton() const { return mDownloadHashButton; }
  QLabel* shaCalcTextField() const { return mShaCalcTextField; }
  QLabel* shaLabel() const { return mShaLabel; }
  QLabel* sceneInformation() const { return mSceneInformation; }

 private:
  std::string Ask(const Question& question);

  ZQLSourcesPreviewViewControllerDelegate* mDelegate = nullptr;
  Models mSelectedItems;
  std::weak_ptr<ZQLFileModel> mCurrentSelectedMain;
  bool mFileHashesEnabled = false;
  Asker mAsker;
  QWidget* mCenterView;
  ZQLSourcesView* mSourcesView;
  QPushButton* mShaCalcButton;
  QPushButton* mDownloadHashButton;
  QLabel* mShaCalcTextField;
  QLabel* mShaLabel;
  QLabel* mSceneInformation;
  // Outlives the pane for hash reports that arrive late.
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
