#pragma once

#include <shell/mainview/ZQLVideoController.h>

#include <QPointer>
#include <QWidget>

class ZQLCocoaOpenGlView;

// The video area of the main window: the main OpenGL view (its first child) fills it, every
// further view is a thumbnail in its lower right corner (ZQLVideoLayout), and the GPS map covers
// it when shown. Main thread.
class ZQLVideoLayoutView : public QWidget, public ZQLVideoLayoutViewHost {
  Q_OBJECT

 public:
  explicit ZQLVideoLayoutView(QWidget* parent = nullptr);

  // The main view; made on first use when the form has put none in.
  ZQLCocoaOpenGlView* mainVideoView();
  void setMainVideoView(ZQLCocoaOpenGlView* view);

  // 1280 x 720: a camera picture of the demo at its size.
  QSize sizeHint() const override { return QSize(1280, 720); }

  OpenGlView& mainVideoOpenGlView() override;
  OpenGlView& addAuxiliaryOpenGlView() override;
  void removeSubviewsOtherThanMainVideoView() override;
  void showGpsView(ZQLGPSViewController& controller) override;
  void removeGpsView() override;
  void setNeedsLayout() override;
  void setMainVideoViewDisableEvents(bool disable) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutSubviews();

  QPointer<ZQLCocoaOpenGlView> mMain;
  QPointer<QWidget> mGps;
};
