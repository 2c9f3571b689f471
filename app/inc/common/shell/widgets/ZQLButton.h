#pragma once

#include <shell/widgets/ZQLButtonCell.h>

#include <QPushButton>

#include <functional>

// A button that reports a press-and-hold state: pushed while the mouse button is held on it,
// every change reported to its handler once. It sends no click of its own. Main thread.
class ZQLButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ZQLButton(QWidget* parent = nullptr);

  // None removes it.
  void setPushDownBlock(std::function<void(bool)> block) { mPushBlock = std::move(block); }
  // Nothing when the state is the same; otherwise stores it, presses the cell, redraws and
  // calls the handler with the new state.
  void setPushedState(bool pushed);
  bool getPushedState() const { return mIsPushed; }
  ZQLButtonCell& cell() { return mCell; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  ZQLButtonCell mCell;
  std::function<void(bool)> mPushBlock;
  bool mIsPushed = false;
};
