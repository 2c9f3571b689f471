#pragma once

#include <QScrollBar>

// A scroll bar that works as an overlay over its content.
class ZQLTransparentScroller : public QScrollBar {
  Q_OBJECT

 public:
  using QScrollBar::QScrollBar;
  static constexpr bool isCompatibleWithOverlayScrollers() { return true; }
};
