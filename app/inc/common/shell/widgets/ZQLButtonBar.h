#pragma once

#include <QWidget>

class ZQLAppTheme;

// The strip behind a row of buttons: the theme's button-bar gradient over the whole bounds, its
// top colour at the top edge.
class ZQLButtonBar : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLButtonBar(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ZQLAppTheme& mTheme;
};
