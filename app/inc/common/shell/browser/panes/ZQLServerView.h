#pragma once

#include <QWidget>

#include <cstdint>

class ZQLAsyncImageView;
class ZQLServerView;

// The receiver of a tab's presses: the strip of server tabs.
class ZQLServerViewDelegate {
 public:
  virtual ~ZQLServerViewDelegate() = default;
  virtual void viewWasClicked(ZQLServerView* view) = 0;
};

// One tab of the strip of server tabs: a view that holds the server's picture, centred in the
// tab with one point of margin on every side (a square of the tab's shorter side less two),
// and forwards presses to its delegate. The tab's tool tip is the server's name, by which the
// strip knows it. Main thread.
class ZQLServerView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLServerView(QWidget* parent = nullptr);

  // The tab takes the picture's view, sized and shown inside it; the previous one is deleted.
  void setImageView(ZQLAsyncImageView* imageView);
  ZQLAsyncImageView* imageView() const { return mImageView; }
  // Not owned; null sends presses nowhere.
  void setDelegate(ZQLServerViewDelegate* delegate) { mDelegate = delegate; }
  // The tab's index in the strip, set at every reload.
  int64_t viewID() const { return mViewId; }
  void setViewID(int64_t viewId) { mViewId = viewId; }
  // Cancels the picture's download, removes the picture, then the tab leaves the strip and is
  // deleted once control returns to the event loop.
  void removeFromSuperview();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void LayOutImageView();

  ZQLAsyncImageView* mImageView = nullptr;
  ZQLServerViewDelegate* mDelegate = nullptr;
  int64_t mViewId = 0;
};
