/*
 * Shows one scene as a list entry: name and action button on top, thumbnail beside two time lines
 * and a thin progress bar below. The owner pushes in texts, picture, progress and flags. While
 * loading runs, the progress text borrows the second time line, so that line's own text is kept
 * aside and put back when the fraction reaches 1. The labels wrap, so the height has to be worked
 * out from the width.
 */
#include <shell/scenes/ZQLSceneView.h>

#include <shell/widgets/ZQLWrappingLabel.h>

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QSize kThumbnailSize(64, 48);
constexpr int kMargin = 2;
constexpr int kSpacing = 4;

}  // namespace

ZQLSceneView::ZQLSceneView(QWidget* parent)
    : QWidget(parent),
      mThumbnail(new QLabel(this)),
      mName(new ZQLWrappingLabel(ZQLWrappingLabel::Breaks::WordsOrAnywhere, this)),
      mTime0(new ZQLWrappingLabel(ZQLWrappingLabel::Breaks::Words, this)),
      mTime1(new ZQLWrappingLabel(ZQLWrappingLabel::Breaks::Words, this)),
      mActions(new QToolButton(this)),
      mProgress(new QProgressBar(this)) {
  setObjectName("SceneView");
  mThumbnail->setFixedSize(kThumbnailSize);
  mName->setObjectName("sceneNameField");
  // A name that holds angle brackets is shown as typed instead of being read as rich text.
  mName->setTextFormat(Qt::PlainText);
  QFont bold = mName->font();
  bold.setBold(true);
  mName->setFont(bold);
  mTime0->setObjectName("sceneTimeField0");
  mTime1->setObjectName("sceneTimeField1");
  mProgress->setObjectName("progressIndicator");
  // setProgress scales its fraction by this 1000, so 0.25 puts the bar at 250.
  mProgress->setRange(0, 1000);
  mProgress->setTextVisible(false);
  mProgress->setMaximumHeight(6);
  mProgress->hide();
  auto* menu = new QMenu(mActions);
  mExport = menu->addAction(tr("Export scene..."));
  mRename = menu->addAction(tr("Rename scene..."));
  mDelete = menu->addAction(tr("Delete scene..."));
  mActions->setObjectName("actionSegment");
  mActions->setText(QString::fromUtf8("\u2699"));
  mActions->setMenu(menu);
  mActions->setPopupMode(QToolButton::InstantPopup);
  auto* top = new QHBoxLayout();
  top->setSpacing(kSpacing);
  top->addWidget(mName, 1);
  top->addWidget(mActions, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(0);
  texts->addWidget(mTime0);
  texts->addWidget(mTime1);
  texts->addWidget(mProgress);
  texts->addStretch(1);
  auto* bottom = new QHBoxLayout();
  bottom->setSpacing(kSpacing);
  bottom->addWidget(mThumbnail, 0, Qt::AlignTop);
  bottom->addLayout(texts, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kSpacing);
  layout->addLayout(top);
  layout->addLayout(bottom);
  updateUi();
}

void ZQLSceneView::setTexts(const QString& name, const QString& time0, const QString& time1) {
  mName->setText(name);
  mTime0->setText(time0);
  mTime1Text = time1;
  // While the bar is shown this line holds the progress text, and the new time waits in
  // mTime1Text. isHidden tells whether the bar itself was hidden, also before the entry is on
  // screen.
  if (mProgress->isHidden()) mTime1->setText(time1);
}

void ZQLSceneView::setThumbnail(const QIcon& icon) { mThumbnail->setPixmap(icon.pixmap(kThumbnailSize)); }

void ZQLSceneView::setProgress(double fraction, const QString& text) {
  if (fraction < 1.0) {
    mProgress->setValue(static_cast<int>(fraction * 1000));
    mTime1->setText(text);
    mProgress->show();
    return;
  }
  mTime1->setText(mTime1Text);
  mProgress->hide();
  updateUi();
}

void ZQLSceneView::setActionsEnabled(bool enabled) {
  mActionsEnabled = enabled;
  updateUi();
}

void ZQLSceneView::setLoaded(bool loaded) {
  mLoaded = loaded;
  updateUi();
}

// At width 200 the inner width is 196 and the texts get 196 - 4 - 64 = 128. With a name row of 20
// and texts of 30, the thumbnail's 48 wins and the result is 4 + 20 + 4 + 48 = 76.
int ZQLSceneView::heightForWidth(int width) const {
  const int inner = width - 2 * kMargin;
  const int name =
      std::max(mName->neededHeight(inner - kSpacing - mActions->sizeHint().width()), mActions->sizeHint().height());
  const int textWidth = inner - kSpacing - kThumbnailSize.width();
  int texts = mTime0->neededHeight(textWidth) + mTime1->neededHeight(textWidth);
  if (!mProgress->isHidden()) texts += mProgress->sizeHint().height();
  return 2 * kMargin + name + kSpacing + std::max(kThumbnailSize.height(), texts);
}

// Both flags have to be set, so enabling the actions of a scene that is still loading has no
// effect until setLoaded(true).
void ZQLSceneView::updateUi() { mActions->setEnabled(mActionsEnabled && mLoaded); }
