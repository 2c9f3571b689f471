#pragma once

#include <QWidget>

class ZQLAppTheme;

// A view with the theme's rounded background and border, drawn over the part being redrawn
// (not the whole bounds), so a partial redraw shows corners inside the view. Both on by default.
class ZQLView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLView(QWidget* parent = nullptr);

  bool drawBackground() const { return mDrawBackground; }
  void setDrawBackground(bool draw) { mDrawBackground = draw; }
  bool drawBorder() const { return mDrawBorder; }
  void setDrawBorder(bool draw) { mDrawBorder = draw; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ZQLAppTheme& mTheme;
  bool mDrawBackground = true;
  bool mDrawBorder = true;
};
