#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class ZQLTimelineTrackView;
class ZQLTrackTileProvider;

// The body of the timeline: one track view per track, stacked from the top, each as high as it
// asks. It hands the stream bounds and the visible window (fractions of the stream) to every
// track. Main thread.
class ZQLTimelineContentView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLTimelineContentView(QWidget* parent = nullptr);

  // A new track at the bottom of the stack; it gets a window with the next setStartSelection.
  ZQLTimelineTrackView* addTrackWithTileProvider(std::shared_ptr<ZQLTrackTileProvider> provider, const QString& name);
  void setStartTime(const ZQLStreamTimestamp& start);
  void setEndTime(const ZQLStreamTimestamp& end);
  // Fractions; a start below 0 and an end above 1 are logged and replaced by 0 and 1.
  void setStartSelection(double start, double end);
  void clearTracks();
  // Lays the tracks out again (their heights may have changed).
  void layoutTracks();

  const std::vector<ZQLTimelineTrackView*>& trackViews() const { return mTrackViews; }
  // The height the tracks take one under the other, in points.
  double tracksHeight() const;
  const ZQLStreamTimestamp& selectionStart() const { return mSelectionStart; }
  const ZQLStreamTimestamp& selectionEnd() const { return mSelectionEnd; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<ZQLTimelineTrackView*> mTrackViews;
  ZQLStreamTimestamp mStartTime;
  ZQLStreamTimestamp mEndTime;
  ZQLStreamTimestamp mSelectionStart;
  ZQLStreamTimestamp mSelectionEnd;
};
