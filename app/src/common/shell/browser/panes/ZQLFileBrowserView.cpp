/*
 * Lists the controller's files one to a row and keeps the selection here and in the controller in
 * step. A selection made in the list goes out through ReportSelection; one the controller asks for
 * comes in through the callback set in the constructor, with mSelecting raised so that it is not
 * reported back. Shift clicks and double clicks on a row are handled here instead of by QListView.
 */
#include <shell/browser/panes/ZQLFileBrowserView.h>

#include <shell/browser/panes/ZQLFileListModel.h>
#include <shell/browser/panes/ZQLFileSelectionView.h>

#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/panels/ZQLFileModel.h>

#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>

ZQLFileBrowserView::ZQLFileBrowserView(std::shared_ptr<ZQLSourceBrowserViewController> controller, QWidget* parent)
    : QListView(parent), mController(std::move(controller)), mModel(new ZQLFileListModel(mController, this)) {
  setObjectName("fileBrowserView");
  // One row per item, as wide as the list: the pane is too narrow for a name beside another.
  setViewMode(QListView::ListMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setWrapping(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setIconSize(QSize(ZQLFileSelectionView::kPictureWidth, ZQLFileSelectionView::kPictureHeight));
  setSpacing(2);
  setWordWrap(true);
  // Two entries at least, rather than a strip that shows none whole; beyond that the list takes
  // what the panel's other views leave it, and scrolls.
  setMinimumHeight(2 * (ZQLFileSelectionView::kPictureHeight + 2 * ZQLFileSelectionView::kMargin + 2) + 4);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setItemDelegate(new ZQLFileSelectionView(this));
  setModel(mModel);
  // Must follow setModel, which gives the view a new selection model; a connection made earlier
  // would listen to the old one.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!mSelecting) ReportSelection();
  });
  mController->setSelectionDisplay([this](const ZQLSourceBrowserViewController::Models& models) {
    std::vector<int> rows;
    for (const auto& model : models) {
      // A file that has no row in the list is passed over.
      if (const int row = mModel->rowOf(model); row >= 0) rows.push_back(row);
    }
    // The selection model signals during the call below, so raising the flag around it is enough.
    mSelecting = true;
    setSelectionIndexes(rows, false);
    mSelecting = false;
  });
}

// The callback holds a bare pointer to this view, and the shared controller may outlive it.
ZQLFileBrowserView::~ZQLFileBrowserView() { mController->setSelectionDisplay(nullptr); }

// Takes rows in any order, with duplicates, and replaces the selection. With shift, the span
// between the lowest and the highest is filled: 5, 2, 5 selects 2 to 5, and without shift just 2
// and 5. An empty list clears the selection.
void ZQLFileBrowserView::setSelectionIndexes(std::vector<int> rows, bool shift) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (shift && !rows.empty()) {
    const int first = rows.front();
    const int last = rows.back();
    rows.clear();
    for (int row = first; row <= last; ++row) rows.push_back(row);
  }
  QItemSelection selection;
  for (int row : rows) {
    const QModelIndex at = mModel->index(row);
    if (at.isValid()) selection.select(at, at);
  }
  // One call for the whole set, so listeners hear of one change and not of one for each row.
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

std::vector<int> ZQLFileBrowserView::selectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedIndexes()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

// In viewport coordinates, like the mouse positions it is tested against.
QRect ZQLFileBrowserView::nameRect(int row) const {
  const QModelIndex index = mModel->index(row);
  return ZQLFileSelectionView::nameRect(visualRect(index), font(), index.data().toString());
}

QRect ZQLFileBrowserView::pictureRect(int row) const {
  return ZQLFileSelectionView::pictureRect(visualRect(mModel->index(row)));
}

void ZQLFileBrowserView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // The rows' heights follow the names' lines at the new width.
  scheduleDelayedItemsLayout();
}

void ZQLFileBrowserView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex at = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ShiftModifier) && at.isValid()) {
    // The clicked row joins those already selected, so the span can grow but not shrink: with 3
    // and 6 selected, a click on 4 selects 3 to 6.
    std::vector<int> rows = selectedRows();
    rows.push_back(at.row());
    setSelectionIndexes(rows, true);
    event->accept();
    return;
  }
  QListView::mousePressEvent(event);
}

void ZQLFileBrowserView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  const QModelIndex at = indexAt(point);
  if (!at.isValid()) {
    QListView::mouseDoubleClickEvent(event);
    return;
  }
  // A double click on a name that cannot be edited counts as one on the rest of the row.
  if (nameRect(at.row()).contains(point) && mModel->flags(at).testFlag(Qt::ItemIsEditable)) {
    // Renaming must not open the item a moment later.
    mController->cancelSingleClick();
    edit(at);
  } else {
    mController->fileSelectionViewDoubleClick();
  }
  event->accept();
}

void ZQLFileBrowserView::ReportSelection() {
  ZQLSourceBrowserViewController::Models models;
  for (int row : selectedRows()) {
    if (auto model = mModel->modelAt(row)) models.push_back(std::move(model));
  }
  // Rows moving under a relisting keep the same items selected: no new click.
  auto before = mController->selectedFiles();
  // Sorted copies are compared, since only membership matters; models itself keeps the order of
  // the rows for the controller.
  auto after = models;
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  if (before == after) {
    return;
  }
  mController->selectionChanged(std::move(models));
}
