#pragma once

#include <QTableView>

// A table in which a click on a selected row deselects it (a click on any other row selects as
// usual); while events are disabled clicks do nothing.
class ZQLTableView : public QTableView {
  Q_OBJECT

 public:
  using QTableView::QTableView;

  bool disableEvents() const { return mDisableEvents; }
  void setDisableEvents(bool disable) { mDisableEvents = disable; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool mDisableEvents = false;
};
