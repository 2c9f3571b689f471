/*
 * A clickable tab that owns at most one image view and keeps it centred as a square. Replacing the
 * picture or removing the tab cancels the download and deletes the old view; left presses go to
 * the delegate.
 */
#include <shell/browser/panes/ZQLServerView.h>

#include <shell/controls/ZQLAsyncImageView.h>

#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>

ZQLServerView::ZQLServerView(QWidget* parent) : QWidget(parent) {
  // The strip draws the tab's fill; the tab only holds the picture.
  setAttribute(Qt::WA_NoSystemBackground);
}

void ZQLServerView::setImageView(ZQLAsyncImageView* imageView) {
  // Setting the same view again must stop here, or it would be deleted and then used.
  if (imageView == mImageView) return;
  if (mImageView != nullptr) {
    mImageView->cancelDownload();
    delete mImageView;
  }
  mImageView = imageView;
  if (mImageView == nullptr) return;
  mImageView->setParent(this);
  // Presses on the picture are presses on the tab.
  mImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
  LayOutImageView();
  mImageView->show();
}

void ZQLServerView::removeFromSuperview() {
  if (mImageView != nullptr) {
    mImageView->cancelDownload();
    delete mImageView;
    mImageView = nullptr;
  }
  hide();
  setParent(nullptr);
  // Deletion waits for the event loop, so the tab outlives a handler of its own that led here.
  deleteLater();
}

void ZQLServerView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  if (mDelegate != nullptr) mDelegate->viewWasClicked(this);
}

void ZQLServerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOutImageView();
}

void ZQLServerView::LayOutImageView() {
  if (mImageView == nullptr) return;
  const int side = std::min(width(), height());
  const int inner = std::max(0, side - 2);
  // A tab of 100 by 40 gets a picture of 38 by 38 at (31, 1), one pixel inside the centred square.
  mImageView->setGeometry((width() - side) / 2 + 1, (height() - side) / 2 + 1, inner, inner);
}
