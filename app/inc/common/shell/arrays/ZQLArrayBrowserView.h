#pragma once

#include <shell/arrays/ZQLArrayGroupLayer.h>

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <vector>

class ArrayGroup;
class StreamGroupSource;

// Follows the groups a browser view shows and previews. Either argument may be empty.
class ZQLArrayBrowserDataDelegate {
 public:
  virtual ~ZQLArrayBrowserDataDelegate() = default;
  virtual void setSelectedArrayGroup(std::shared_ptr<const ArrayGroup> group,
                                     std::shared_ptr<StreamGroupSource> source) = 0;
  virtual void setPreviewedArrayGroup(std::shared_ptr<const ArrayGroup> group) = 0;
};

// Receives the connect requests and page changes of a browser view.
class ZQLArrayBrowserViewDelegate {
 public:
  virtual ~ZQLArrayBrowserViewDelegate() = default;
  virtual void connectToGroup(std::shared_ptr<const ArrayGroup> group, std::shared_ptr<StreamGroupSource> source) = 0;
  virtual void selectedGroupChanged(std::shared_ptr<const ArrayGroup> group) = 0;
};

// The microphone-array group behind a stream-group source as a picture: a strip of group layers,
// one page of the view's width each, the selected page in view, with two arrow images
// ("selectNextGroup", "selectPreviousGroup") for paging while the group is editable, over a
// grey radial background. Showing a source fills the strip with one group layer (or none).
//
// setSelectedArrayGroup and clearAll tell the data delegate at once and post their strip work to
// the event loop, so a later call's rebuild follows an earlier one. Layer geometry is in the
// view's layer coordinates (y up, origin at the bottom left). Delegates are not owned. Main
// thread only.
class ZQLArrayBrowserView : public QWidget, public ZQLArrayGroupLayerDelegate {
  Q_OBJECT

 public:
  // One arrow: its picture, its layer frame after layout, and whether it is drawn.
  struct Arrow {
    QImage image;
    QRectF frame;
    bool hidden = true;
    double opacity = 1.0;
  };

  explicit ZQLArrayBrowserView(QWidget* parent = nullptr);
  ~ZQLArrayBrowserView() override;

  void setDataDelegate(ZQLArrayBrowserDataDelegate* delegate) { mDataDelegate = delegate; }
  void setBrowserViewDelegate(ZQLArrayBrowserViewDelegate* delegate) { mViewDelegate = delegate; }

  void setSelectedArrayGroup(std::shared_ptr<const ArrayGroup> group, std::shared_ptr<StreamGroupSource> source);
  void clearAll();
  // When on, the view hides itself while no page has a picture to show (arrays without avatars).
  void setHiddenWithoutPictures(bool hidden);
  // When on, the view stays hidden: another view shows the same arrays.
  void setGivingWay(bool givingWay);
  void setConnectedGroup(std::shared_ptr<const ArrayGroup> group);
  std::shared_ptr<const ArrayGroup> connectedGroup() const { return mConnectedGroup; }

  bool arrayGroupIsEditable() const { return mEditable; }
  void setArrayGroupIsEditable(bool editable);
  void selectNext();
  void selectPrevious();
  void updateArrowLayersVisibily();

  // The pages, left to right, and the one in view (null when none).
  const std::vector<std::unique_ptr<ZQLArrayGroupLayer>>& groupLayers() const { return mGroupLayers; }
  ZQLArrayGroupLayer* selectedGroupLayer() const { return mSelected; }
  const Arrow& nextArrow() const { return mNext; }
  const Arrow& previousArrow() const { return mPrevious; }
  // The frame of page i after layout (layer coordinates).
  QRectF groupLayerFrame(size_t index) const;

  // Lays the pages and arrows out for the view's size (also done on every resize and paint).
  void layoutSublayers();

  // Group layers' connect requests, forwarded to the view delegate.
  void connectToGroup(std::shared_ptr<const ArrayGroup> group, std::shared_ptr<StreamGroupSource> source) override;

  // The layer point of a widget point.
  QPointF toLayer(const QPointF& widgetPoint) const;

  // Adds a page for the tests of paging (a strip of one page is all a source gives).
  void appendGroupLayerForTesting(std::unique_ptr<ZQLArrayGroupLayer> layer);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void UpdateShown();
  void rebuild(std::shared_ptr<const ArrayGroup> group, std::weak_ptr<StreamGroupSource> source);
  void removeGroupLayers();
  int selectedIndex() const;
  void moveSelection(int index);

  ZQLArrayBrowserDataDelegate* mDataDelegate = nullptr;
  ZQLArrayBrowserViewDelegate* mViewDelegate = nullptr;
  std::vector<std::unique_ptr<ZQLArrayGroupLayer>> mGroupLayers;
  ZQLArrayGroupLayer* mSelected = nullptr;
  std::shared_ptr<const ArrayGroup> mConnectedGroup;
  bool mEditable = true;
  bool mHiddenWithoutPictures = false;
  bool mGivingWay = false;
  Arrow mNext;
  Arrow mPrevious;
};
