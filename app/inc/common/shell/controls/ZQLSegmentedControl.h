#pragma once

#include <shell/controls/ZQLSegmentedCell.h>
#include <shell/theme/ZQLColor.h>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

// The themed segmented control: a rounded, gradient-filled bar of equal segments, each showing an
// image or an embossed label, with separators between them. A segment can carry a badge: a
// positive count in a pill, or (negative count) an error mark "!" in a triangle, in its right
// corner. Each segment has its own tool tip. While the mouse is pressed on an enabled segment
// without a menu, that segment is drawn over the pressed background gradient; releasing it there
// selects it, and a change of the selection sends selectionChanged. The theme's values are read
// when the control is made. Main thread.
class QActionGroup;

class ZQLSegmentedControl : public QWidget {
  Q_OBJECT

 public:
  struct Segment {
    QString label;
    QImage image;             // none when null
    QString imageName;        // for the "...On"/"...Off" pairs
    bool isTemplate = false;  // drawn as a gradient-filled mask
    QString toolTip;
    bool enabled = true;
    bool hasMenu = false;
  };
  // Finds a named image (a null image when there is none).
  using ImageLookup = std::function<QImage(const QString& name)>;

  explicit ZQLSegmentedControl(QWidget* parent = nullptr);

  void loadTheme();

  // The segments; each new one has a badge count of 0.
  void setSegmentCount(int count);
  int segmentCount() const { return static_cast<int>(mSegments.size()); }
  void setLabel(const QString& label, int segment);
  void setImage(const QImage& image, const QString& name, bool isTemplate, int segment);
  // A segment's tool tip (the control's own one stays QWidget's).
  using QWidget::setToolTip;
  void setToolTip(const QString& toolTip, int segment);
  void setSegmentEnabled(bool enabled, int segment);
  void setSegmentHasMenu(bool hasMenu, int segment);
  const Segment& segment(int index) const { return mSegments.at(index); }
  // Where the counterpart of an "...On"/"...Off" image is looked up; the views' images folder
  // unless set.
  void setImageLookup(ImageLookup lookup) { mImageLookup = std::move(lookup); }
  QImage lookUpImage(const QString& name) const;

  // -1 for none.
  int selectedSegment() const { return mSelectedSegment; }
  void setSelectedSegment(int segment);

  // Makes the segments the group's checkable actions, in order, so that the control and a menu of
  // the same actions cannot disagree: a segment selected with the mouse triggers its action, a
  // checked action selects its segment; labels, tool tips and enabled states follow the actions.
  // The group (exclusive) is not owned; none unbinds.
  void setActionGroup(QActionGroup* group);
  QActionGroup* actionGroup() const;

  // 0 shows no badge, a positive count the number, a negative one the error mark. Throws
  // ZqException for an index past the segments.
  void setBadgeCount(int64_t count, int segment);
  int64_t badgeCount(int segment) const { return mBadgeCounts.at(segment); }

  ZQLSegmentedCell& cell() { return mCell; }
  const ZQLSegmentedCell& cell() const { return mCell; }

  // The bounds inset by 1, and segment i's share of it.
  QRectF contentRect() const;
  QRectF segmentFrame(int segment) const;
  // The segment under the point, -1 for none.
  int segmentAt(QPointF point) const;

  struct Badge {
    QString text;
    QRectF rect;
    QPointF textOrigin;  // top left of the text
    bool error = false;
  };
  Badge badgeLayout(int segment) const;

  // Alpha of a segment's contents: 1 when it and the control are enabled in the active window,
  // else 0.3.
  float segmentAlpha(int segment) const;

 signals:
  void selectionChanged(ZQLSegmentedControl* sender);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void drawBadge(QPainter& painter, int segment) const;
  void followActions();

  ZQLSegmentedCell mCell;
  std::vector<Segment> mSegments;
  int mSelectedSegment = -1;
  int mPressedSegment = -1;
  ImageLookup mImageLookup;
  QPointer<QActionGroup> mActionGroup;
  QMetaObject::Connection mTriggered;
  std::vector<QMetaObject::Connection> mActionChanges;
  ZQLGradient mBackgroundGradient;
  ZQLGradient mPressedBackgroundGradient;
  std::vector<int64_t> mBadgeCounts;
  ZQLFont mBadgeFont;
  ZQLFont mBadgeErrorFont;
  ZQLColor mBadgeFontColor;
  ZQLColor mBadgeErrorFontColor;
  ZQLColor mBadgeBackgroundColor;
  ZQLColor mBadgeErrorBackgroundColor;
};
