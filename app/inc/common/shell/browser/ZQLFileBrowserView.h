#pragma once

#include <QListView>

#include <memory>
#include <vector>

class ZQLFileListModel;
class ZQLSourceBrowserViewController;

// The collection view of the source browser: the recordings as icons with their names, several
// selectable. Shift widens a selection to every item from its first to its last one. A double
// click on an item's name renames it in place; a double click elsewhere on an item opens it.
// Selection changes and double clicks go to the controller. Main thread.
class ZQLFileBrowserView : public QListView {
  Q_OBJECT

 public:
  ZQLFileBrowserView(std::shared_ptr<ZQLSourceBrowserViewController> controller, QWidget* parent = nullptr);
  ~ZQLFileBrowserView() override;

  ZQLFileListModel* fileListModel() const { return mModel; }
  // Selects the rows; with shift held, every row from the first to the last of them.
  void setSelectionIndexes(std::vector<int> rows, bool shift);
  std::vector<int> selectedRows() const;
  // Where the name of the row is drawn, in viewport coordinates.
  QRect nameRect(int row) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void ReportSelection();

  std::shared_ptr<ZQLSourceBrowserViewController> mController;
  ZQLFileListModel* mModel;
  bool mSelecting = false;
};
