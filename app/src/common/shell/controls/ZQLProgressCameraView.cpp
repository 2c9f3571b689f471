/*
 * Shows progress as a bar with a percentage text over it, or as a busy bar while there is no
 * progress yet. setProgress() only queues the work, and showProgress() later changes the child
 * widgets on the widget's own thread.
 */
#include <shell/controls/ZQLProgressCameraView.h>

#include <QFont>
#include <QLabel>
#include <QProgressBar>

#include <cmath>

namespace {

// The bar's steps: the fraction 0..1 in thousandths of a percent.
constexpr int kSteps = 100000;

}  // namespace

ZQLProgressCameraView::ZQLProgressCameraView(QWidget* parent) : ZQLProgressCameraView(QRect(0, 0, 200, 40), parent) {}

ZQLProgressCameraView::ZQLProgressCameraView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  const int w = frame.width();
  const int h = frame.height();
  mIndicator = new QProgressBar(this);
  mIndicator->setTextVisible(false);
  mIndicator->setRange(0, kSteps);
  mIndicator->setValue(0);
  // The upper half.
  mIndicator->setGeometry(0, 0, w, h / 2);
  // Created after the bar, so it is stacked above it.
  mTextField = new QLabel(this);
  mTextField->setAlignment(Qt::AlignCenter);
  mTextField->setTextInteractionFlags(Qt::NoTextInteraction);
  mTextField->setStyleSheet("color: white; background: transparent;");
  QFont font = mTextField->font();
  font.setPointSizeF(10);
  mTextField->setFont(font);
  // An eighth of the height (at least one line of its font) at the bar's lower edge.
  const int textHeight = std::max(h / 8, mTextField->fontMetrics().height());
  mTextField->setGeometry(0, h / 2 - textHeight, w, textHeight);
}

// A range of 0 to 0 is how QProgressBar shows a busy state, so the bar itself holds this state.
bool ZQLProgressCameraView::indeterminate() const { return mIndicator->maximum() == 0; }

// May be called from another thread. Even on the widget's thread the display changes only when the
// event loop runs.
void ZQLProgressCameraView::setProgress(double progress) {
  QMetaObject::invokeMethod(
      this, [this, progress] { showProgress(progress); }, Qt::QueuedConnection);
}

void ZQLProgressCameraView::showProgress(double progress) {
  if (progress > 0) {
    mIndicator->setRange(0, kSteps);
    // 0.5 gives step 50000. The bar stops at its full length, but the text below is not limited:
    // 1.2 reads 120.00 %.
    mIndicator->setValue(static_cast<int>(std::lround(std::min(progress, 1.0) * kSteps)));
  } else if (!indeterminate()) {
    mIndicator->setRange(0, 0);
    ++mIndeterminateStarts;
  }
  mTextField->setText(QString::asprintf("%s %.2f %%", mPrefixText.toUtf8().constData(), progress * 100.0));
}
