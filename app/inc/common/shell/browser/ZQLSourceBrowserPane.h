#pragma once

#include <zqf/signal/ZqScopedConnection.h>

#include <QFrame>

#include <memory>

class QLabel;
class ZQLFileBrowserView;
class ZQLLocalFolderWatch;
class ZQLSourceBrowserViewController;

// The source browser's panel: the browsed folder's name over the collection view of its
// recordings, kept in step with the folder through the folder watch. Main thread.
class ZQLSourceBrowserPane : public QFrame {
  Q_OBJECT

 public:
  explicit ZQLSourceBrowserPane(std::shared_ptr<ZQLSourceBrowserViewController> controller, QWidget* parent = nullptr);
  ~ZQLSourceBrowserPane() override;

  ZQLFileBrowserView* fileBrowserView() const { return mView; }
  ZQLLocalFolderWatch* folderWatch() const { return mWatch; }
  // Makes the folder the browsed one: the watch moves there and the list is read again.
  void doDirectoryChange(const QString& folder);

 private:
  std::shared_ptr<ZQLSourceBrowserViewController> mController;
  QLabel* mFolderLabel;
  ZQLFileBrowserView* mView;
  ZQLLocalFolderWatch* mWatch;
  ZqScopedConnection mDirectoryChanged;
};
