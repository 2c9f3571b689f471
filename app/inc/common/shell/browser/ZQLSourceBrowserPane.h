#pragma once

#include <zqf/signal/ZqScopedConnection.h>

#include <QFrame>

#include <memory>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class ZQLFileBrowserView;
class ZQLLocalFolderWatch;
class ZQLSourceBrowserViewController;
class ZQLSourcesPreviewViewController;

// The source browser's panel: the browsed folder's name over the collection view of its
// recordings, kept in step with the folder through the folder watch (a progress bar replaces
// the folder's name while the folder is indexed), the preview of the selected recordings below
// them, and the connected live arrays with the live entry. Main thread.
class ZQLSourceBrowserPane : public QFrame {
  Q_OBJECT

 public:
  explicit ZQLSourceBrowserPane(std::shared_ptr<ZQLSourceBrowserViewController> controller, QWidget* parent = nullptr);
  ~ZQLSourceBrowserPane() override;

  ZQLFileBrowserView* fileBrowserView() const { return mView; }
  ZQLLocalFolderWatch* folderWatch() const { return mWatch; }
  ZQLSourcesPreviewViewController* previewController() const { return mPreview; }
  // The connected arrays: 204 high while live arrays are synchronised, else 0.
  QListWidget* arrayBrowserContainerView() const { return mArrays; }
  QPushButton* liveMenuItem() const { return mLive; }
  QProgressBar* filesRefreshProgress() const { return mProgress; }
  QLabel* filesHeaderLabel() const { return mFolderLabel; }
  // Makes the folder the browsed one: the watch moves there and the list is read again.
  void doDirectoryChange(const QString& folder);

 private:
  std::shared_ptr<ZQLSourceBrowserViewController> mController;
  QLabel* mFolderLabel;
  ZQLFileBrowserView* mView;
  ZQLLocalFolderWatch* mWatch;
  ZQLSourcesPreviewViewController* mPreview;
  QProgressBar* mProgress;
  QListWidget* mArrays;
  QPushButton* mLive;
  ZqScopedConnection mDirectoryChanged;
  ZqScopedConnection mLiveArraysChanged;
  ZqScopedConnection mProgressChanged;
};
