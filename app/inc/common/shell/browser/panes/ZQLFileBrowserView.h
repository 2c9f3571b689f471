#pragma once

#include <QListView>

#include <memory>
#include <vector>

class ZQLFileListModel;
class ZQLSourceBrowserViewController;

// The collection view of the source browser: the recordings one under the other, each with its
// picture, its whole name, its kind and its length (ZQLFileSelectionView), several selectable. Shift widens a selection
// to every item from its first to its last one. A double click on an item's name renames it in place; a double click
// elsewhere on an item opens it. Selection changes and double clicks go to the controller. Main thread.
class ZQLFileBrowserView : public QListView {
  Q_OBJECT

 public:
  ZQLFileBrowserView(std::shared_ptr<ZQLSourceBrowserViewController> controller, QWidget* parent = nullptr);
  ~ZQLFileBrowserView() override;

  ZQLFileListModel* fileListModel() const { return mModel; }
  // Selects the rows; with shift held, every row from the first to the last of them.
  void setSelectionIndexes(std::vector<int> rows, bool shift);
  std::vector<int> selectedRows() const;
  // Where the name and the picture of the row are drawn, in viewport coordinates.
  QRect nameRect(int row) const;
  QRect pictureRect(int row) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void ReportSelection();

  std::shared_ptr<ZQLSourceBrowserViewController> mController;
  ZQLFileListModel* mModel;
  bool mSelecting = false;
};
