#pragma once

#include <shell/widgets/ZQLSimpleColorView.h>

#include <QColor>
#include <QPointer>
#include <QString>

#include <map>
#include <vector>

class QPushButton;
class QScrollArea;
class ZQLFlippedView;

// The frame of the listening stack: a row of beam tabs along the top, a row of beam strips along
// the bottom, between them a scroll area with the selected beam's settings, and a "+" button
// after the last tab. Each track is a key (the beam's strip, not kept alive by the view) with a
// tab, a strip and a frame colour; the selected beam's tab, the scroll area and its strip are
// outlined as one frame in its colour, the others in their colours darkened. Strips that can
// change their height (between their minimum and maximum) give the scroll area up to its
// wanted height and take what lies beyond it. A side view (the sensor dials) lies in the strips'
// row right of the last strip while the row has room for it, and across the view under the
// strips otherwise; hidden, it takes no room. Main thread.
class ZQLAudioTracksView : public ZQLSimpleColorView {
  Q_OBJECT
 public:
  explicit ZQLAudioTracksView(QWidget* parent = nullptr);
  ~ZQLAudioTracksView() override;

  void addBeamControls(QWidget* controlView, QWidget* tabView, QObject* key, const QColor& frameColor);
  // Takes the key's views off (they stay their owner's). Throws ZqException (InvalidInput)
  // "-[ZQLAudioTracksView clearControlsForKey:] Asssertion failed: did not find track key in
  // _trackOrder" for a key not in the order, after forgetting its views.
  void clearControlsForKey(QObject* key);
  void setBeamsOrder(const std::vector<QObject*>& keys);
  void selectBeamWithKey(QObject* key);
  static QString viewIdToString(const QObject* key, const QString& prefix);

  QScrollArea* scrollView() const { return mScrollView; }
  QPushButton* addBeamButton() const { return mAddBeamButton; }
  ZQLFlippedView* scrollContentContainer() const { return mScrollContentContainer; }
  std::vector<QObject*> trackOrder() const;
  QObject* selectedTrackId() const { return mSelectedTrackId; }

  // The height the scroll area keeps when the strips can shrink for it; 0 (the default) lets
  // every strip take its full height.
  void setWantedScrollHeight(int height);
  int wantedScrollHeight() const { return mWantedScrollHeight; }

  // The view laid out with the strips (made a child of this view), or null for none. Its height
  // is its height for the width it gets where it has one, its minimum height otherwise; beside
  // the strips it is no higher than they are. Its showing and hiding lay the strips out again.
  void setStripSideView(QWidget* view);
  QWidget* stripSideView() const { return mStripSideView; }

  // Lays the tabs, the strips, the scroll area and the button out again.
  void updateConstraints();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void frameTabView(QPainter& painter, QWidget* tab, QWidget* control, const QColor& color) const;

  ZQLFlippedView* mScrollContentContainer = nullptr;
  std::map<QObject*, QPointer<QWidget>> mTrackTabViews;
  std::map<QObject*, QPointer<QWidget>> mTrackControlViews;
  std::map<QObject*, QColor> mTrackFrameColors;
  std::vector<QPointer<QObject>> mTrackOrder;
  QPointer<QObject> mSelectedTrackId;
  QScrollArea* mScrollView = nullptr;
  QPushButton* mAddBeamButton = nullptr;
  QPointer<QWidget> mStripSideView;
  int mWantedScrollHeight = 0;
};
