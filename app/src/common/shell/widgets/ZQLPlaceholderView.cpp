/*
 * Shows a view either in the placeholder's stead, within the layout of the placeholder's parent,
 * or, with mEmbed set, inside a layout of the placeholder's own. mView remembers the last view
 * set, which tells setView() what to take out next.
 */
#include <shell/widgets/ZQLPlaceholderView.h>

#include <QLayout>
#include <QVBoxLayout>

ZQLPlaceholderView::ZQLPlaceholderView(QWidget* parent) : QWidget(parent) {}

void ZQLPlaceholderView::setView(QWidget* view) {
  if (view == mView) {
    return;
  }
  if (mEmbed) {
    if (mView) {
      // Only detaches the old view: it is left without a parent, and nothing here deletes it.
      mView->setParent(nullptr);
    }
    if (view != nullptr) {
      embedView(view);
    }
  } else if (view != nullptr && !mView) {
    replaceView(this, view);
  } else if (view != nullptr) {
    replaceView(mView, view);
  } else if (mView) {
    // A null view brings the placeholder itself back into the layout.
    replaceView(mView, this);
  }
  mView = view;
}

void ZQLPlaceholderView::replaceView(QWidget* oldView, QWidget* newView) {
  QWidget* host = oldView->parentWidget();
  if (host == nullptr || host->layout() == nullptr) {
    return;
  }
  // The new view takes the old one's place with the old one's stretch and alignment.
  QLayoutItem* replaced = host->layout()->replaceWidget(oldView, newView);
  // replaceWidget() hands over the item that held the old view, or null if it found none. The old
  // view itself stays a child of the host, only hidden.
  delete replaced;
  oldView->hide();
  newView->show();
}

void ZQLPlaceholderView::embedView(QWidget* view) {
  if (layout() == nullptr) {
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->setSpacing(0);
  }
  layout()->addWidget(view);
  view->show();
}
