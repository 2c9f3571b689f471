/*
 * A table in which a press on a selected row deselects that row, and which swallows presses while
 * mDisableEvents is set.
 */
#include <shell/widgets/ZQLTableView.h>

#include <QItemSelectionModel>
#include <QMouseEvent>

void ZQLTableView::mousePressEvent(QMouseEvent* event) {
  if (mDisableEvents) {
    event->accept();
    return;
  }
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && selectionModel() != nullptr && selectionModel()->isRowSelected(index.row(), index.parent())) {
    selectionModel()->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    // The base class must not see this press, or it would run its own selection for the row just
    // deselected.
    event->accept();
    return;
  }
  QTableView::mousePressEvent(event);
}
