/*
 * Shows a popup with a description and one action button, placed at an edge of a rectangle in
 * another widget. The texts are set at construction, showRelativeToRect() places and opens it, and
 * a click on the button runs the callback if there is one.
 */
#include <shell/application/ZQLPopoverQueryController.h>

#include "ui_ZQLPopoverQuery.h"

#include <shell/widgets/ZQLOnScreen.h>

ZQLPopoverQueryController::ZQLPopoverQueryController(const QString& actionName, const QString& description,
                                                     QWidget* parent)
    : QWidget(parent, Qt::Popup), mUi(std::make_unique<Ui::ZQLPopoverQuery>()) {
  mUi->setupUi(this);
  mUi->actionButton->setText(actionName);
  mUi->queryDescription->setText(description);
  connect(mUi->actionButton, &QPushButton::clicked, this, [this] { actionButtonClicked(); });
}

ZQLPopoverQueryController::~ZQLPopoverQueryController() = default;

QString ZQLPopoverQueryController::actionName() const { return mUi->actionButton->text(); }

QString ZQLPopoverQueryController::description() const { return mUi->queryDescription->text(); }

void ZQLPopoverQueryController::showRelativeToRect(const QRect& rect, QWidget& view, Qt::Edge preferredEdge) {
  // The size has to be settled first, because the positions below use width() and height(). For
  // the top edge, a rectangle centred at x = 300 and a popup 200 wide give x = 200.
  adjustSize();
  const QRect global(view.mapToGlobal(rect.topLeft()), rect.size());
  QPoint at;
  switch (preferredEdge) {
    case Qt::TopEdge:
      at = QPoint(global.center().x() - width() / 2, global.top() - height());
      break;
    case Qt::LeftEdge:
      at = QPoint(global.left() - width(), global.center().y() - height() / 2);
      break;
    case Qt::RightEdge:
      at = QPoint(global.right(), global.center().y() - height() / 2);
      break;
    default:
      at = QPoint(global.center().x() - width() / 2, global.bottom());
      break;
  }
  ZQLOnScreen::move(*this, at, view);
  show();
}

void ZQLPopoverQueryController::actionButtonClicked() {
  // Closed before the callback runs, so that the popup no longer holds the input when the callback
  // opens something of its own.
  close();
  if (mActionCallback) {
    mActionCallback();
  }
}
