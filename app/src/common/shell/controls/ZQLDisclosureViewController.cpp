/*
 * Shows a header with a title and an arrow button that folds and unfolds a content view below it.
 * toggleDisclosure animates the foldHeight property, whose setter limits the widget's maximum
 * height, and the end of the animation calls finishFolding or finishUnfolding. These two change
 * the closed flag, show or hide the content and tell listeners, so the flag changes at the end of
 * the movement and not at the click.
 */
#include <shell/controls/ZQLDisclosureViewController.h>

#include "ui_ZQLDisclosureViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

ZQLDisclosureViewController::ZQLDisclosureViewController(QWidget* parent)
    : QWidget(parent), mUi(std::make_unique<Ui::ZQLDisclosureViewController>()) {
  // The folding animation limits the height below what the content would ask for, so the layout
  // sets no minimum size (the interface file says so).
  mUi->setupUi(this);
  mLayout = mUi->panelLayout;
  mHeaderView = mUi->headerView;
  mDisclosureButton = mUi->disclosureButton;
  mTitleTextField = mUi->titleTextField;
  // Uses clicked and not toggled: toggleDisclosure calls setChecked itself, which emits toggled
  // but not clicked, so it does not trigger itself.
  connect(mDisclosureButton, &QToolButton::clicked, this, [this] { toggleDisclosure(); });
  connect(mDisclosureButton, &QToolButton::toggled, this,
          [this](bool on) { mDisclosureButton->setArrowType(on ? Qt::DownArrow : Qt::RightArrow); });
}

ZQLDisclosureViewController::~ZQLDisclosureViewController() {
  if (mClosingConstraint != nullptr) {
    mClosingConstraint->stop();
  }
}

void ZQLDisclosureViewController::setTitle(const QString& title) {
  setWindowTitle(title);
  mTitleTextField->setText(title);
}

void ZQLDisclosureViewController::setDisclosedView(QWidget* view) {
  // Without this test, passing the current view again would schedule it for deletion while it is
  // still in use.
  if (view == mDisclosedView) {
    return;
  }
  if (mDisclosedView) {
    mLayout->removeWidget(mDisclosedView);
    mDisclosedView->deleteLater();
  }
  mDisclosedView = view;
  if (view != nullptr) {
    // Directly below the header, over the full width, down to the bottom.
    mLayout->insertWidget(1, view, 1);
    view->setVisible(!mDisclosureIsClosed);
  }
}

void ZQLDisclosureViewController::setDisclosureHeaderView(QWidget* view) {
  if (view == mDisclosureHeaderView) {
    return;
  }
  auto* header = static_cast<QHBoxLayout*>(mHeaderView->layout());
  if (mDisclosureHeaderView) {
    header->removeWidget(mDisclosureHeaderView);
    mDisclosureHeaderView->deleteLater();
  }
  mDisclosureHeaderView = view;
  if (view != nullptr) {
    header->addWidget(view);
  }
}

void ZQLDisclosureViewController::toggleDisclosure() {
  if (mClosingConstraint == nullptr) {
    mClosingConstraint = new QPropertyAnimation(this, "foldHeight", this);
    mClosingConstraint->setEasingCurve(QEasingCurve::InOutQuad);
    mClosingConstraint->setDuration(kAnimationMs);
    connect(mClosingConstraint, &QPropertyAnimation::finished, this, [this] {
      if (mFolding) {
        finishFolding();
      } else {
        finishUnfolding();
      }
    });
  }
  // Stopping midway does not emit finished, so an interrupted run does not change the state.
  mClosingConstraint->stop();
  const int headerHeight = mHeaderView->height() > 0 ? mHeaderView->height() : kHeaderHeight;
  if (!mDisclosureIsClosed) {
    mFolding = true;
    mClosingConstraint->setStartValue(height());
    mClosingConstraint->setEndValue(headerHeight);
    mDisclosureButton->setChecked(false);
  } else {
    mFolding = false;
    // A hidden view may have an outdated height, so the larger of height and size hint counts: a
    // 24 pixel header with height 100 and hint 120 unfolds to 144.
    const int content = mDisclosedView ? std::max(mDisclosedView->height(), mDisclosedView->sizeHint().height()) : 0;
    mClosingConstraint->setStartValue(std::min(height(), maximumHeight()));
    mClosingConstraint->setEndValue(headerHeight + content);
    mDisclosureButton->setChecked(true);
  }
  mClosingConstraint->start();
}

void ZQLDisclosureViewController::setFoldHeight(int height) {
  setMaximumHeight(height);
  // A top-level window has no parent layout to shrink it, so it has to be resized along with the
  // limit.
  if (isWindow()) {
    resize(width(), height);
  }
}

// The height limit from the last animation step stays in force, which keeps the closed panel at
// header height.
void ZQLDisclosureViewController::finishFolding() {
  mDisclosureIsClosed = true;
  if (mDisclosedView) {
    mDisclosedView->hide();
  }
  disclosureStateChanged(true);
  emit stateChanged(this, true);
}

void ZQLDisclosureViewController::finishUnfolding() {
  // The content's own size rules again.
  setMaximumHeight(QWIDGETSIZE_MAX);
  mDisclosureIsClosed = false;
  if (mDisclosedView) {
    mDisclosedView->show();
  }
  disclosureStateChanged(false);
  emit stateChanged(this, false);
}

void ZQLDisclosureViewController::disclosureStateChanged(bool) {}
