#pragma once

#include <QSplitter>

class ZQLAppTheme;

// A split view whose dividers have the theme's colour and thickness.
class ZQLSplitView : public QSplitter {
  Q_OBJECT

 public:
  explicit ZQLSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

  QColor dividerColor() const;
  double dividerThickness() const;

 protected:
  QSplitterHandle* createHandle() override;

 private:
  const ZQLAppTheme& mTheme;
};
