#pragma once

#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class ZQLAppTheme;

// An on/off switch: a pill-shaped track with a border and a round knob at the left when off and
// at the right when on, in the theme's colours (alpha 0.3 while disabled). A press on an enabled
// switch toggles it at once, calls the toggle-changed handler and then sends its action
// (toggled()); setting the state from code only changes its look. Main thread.
class ZQLToggleButton : public QWidget {
  Q_OBJECT

 public:
  struct Frames {
    QRectF track;
    QRectF knob;
  };

  explicit ZQLToggleButton(QWidget* parent = nullptr);

  // 26 x 16 points.
  QSize sizeHint() const override;

  bool selected() const { return mSelected; }
  void setSelected(bool selected);
  // Replaces the theme's on colour of the track; the off track keeps the theme's.
  void setSelectedColor(std::optional<QColor> color);
  void setToggleChangedBlock(std::function<void(ZQLToggleButton&)> block) { mToggleChangedBlock = std::move(block); }

  QColor borderColor() const;
  QColor bgColor() const;
  QColor knobColor() const;
  // The track inset by 1 with round ends; the knob 4 border widths smaller than the track's
  // height, 2 border widths inside its left or right end.
  Frames layoutFrames() const;

 signals:
  // The action, after the handler, on a press only.
  void toggled(ZQLToggleButton* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  const ZQLAppTheme& mTheme;
  bool mSelected = false;
  std::optional<QColor> mSelectedColor;
  std::function<void(ZQLToggleButton&)> mToggleChangedBlock;
};
