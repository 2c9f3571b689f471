#pragma once

#include <core/array/ArrayGroup.h>

#include <zqf/geometry/ZqRectangle2.h>

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;
class StreamGroupSource;

// Receives the connect requests of a group layer; the source may be empty.
class ZQLArrayGroupLayerDelegate {
 public:
  virtual ~ZQLArrayGroupLayerDelegate() = default;
  virtual void connectToGroup(std::shared_ptr<const ArrayGroup> group, std::shared_ptr<StreamGroupSource> source) = 0;
};

// What one picture of a group layer shows: the array's texts (empty when the attribute is
// missing), its outline rectangle (units of the array description) and its place in the group.
struct ZQLArrayElementData {
  std::optional<std::string> arraySerial;
  std::optional<std::string> arrayPart;
  std::optional<std::string> arrayRevision;
  std::optional<std::string> arrayFirmwareVersion;
  ZqRectangle2<float> arrayDimensions{0.0f, 0.0f, 0.0f, 0.0f};
  ArrayGroup::ArrayGroupElement arrayGroupElement{
      0, std::string(), ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend), ArrayDescription::ArrayOutline()};
};

// The picture of one microphone-array group of a stream-group source: each array as its avatar,
// placed and turned as the arrays stand in the group, the group's extra cameras beside them, a
// faded mirror image under each picture and an "Activate" button while the group is not the
// connected one. Built once from the group and the source; the source is held weakly.
//
// Coordinates are those of the layer with y growing upward (origin at the bottom left of the
// bounds); paint() maps them onto a widget's y-down coordinates. Main thread only.
class ZQLArrayGroupLayer {
 public:
  // Where one picture and its reflection lie after layout (layer coordinates).
  struct Frame {
    QRectF picture;     // side x side square around the picture's position
    QRectF reflection;  // the outline's size, directly below the picture
    // Rotations about x, y and -z (radians) of the element, negated as the picture turns.
    double rotationX = 0.0;
    double rotationY = 0.0;
    double rotationZ = 0.0;
  };

  // Builds the pictures (see the source for the rules). A group whose element count differs
  // from the source's sorted array stream groups logs a warning and gives an empty layer
  // without a button.
  ZQLArrayGroupLayer(std::shared_ptr<const ArrayGroup> group, const std::shared_ptr<StreamGroupSource>& source);

  std::shared_ptr<const ArrayGroup> arrayGroup() const { return mGroup; }
  std::shared_ptr<StreamGroupSource> source() const { return mSource.lock(); }
  const ZqRectangle2<float>& groupDimensions() const { return mGroupDimensions; }
  const std::vector<ZQLArrayElementData>& elements() const { return mElements; }
  const std::vector<QImage>& images() const { return mImages; }
  bool hasConnectButton() const { return mHasConnectButton; }

  bool connected() const { return mConnected; }
  // The button is invisible (opacity 0) while connected.
  void setConnected(bool connected) { mConnected = connected; }
  double connectButtonOpacity() const { return mConnected ? 0.0 : 1.0; }

  // Not owned; may be null.
  void setArrayGroupDelegate(ZQLArrayGroupLayerDelegate* delegate) { mDelegate = delegate; }
  ZQLArrayGroupLayerDelegate* arrayGroupDelegate() const { return mDelegate; }
  // Nothing while connected; otherwise the delegate's connectToGroup with the group and the
  // source (empty when it is gone).
  void connect();

  // Lays the pictures, reflections and button out in bounds (layer coordinates).
  void layout(const QRectF& bounds);
  const QRectF& bounds() const { return mBounds; }
  const std::vector<Frame>& frames() const { return mFrames; }
  // The button's rectangle after layout; empty without a button.
  QRectF connectButtonFrame() const { return mHasConnectButton ? mButtonFrame : QRectF(); }
  // True when the point (layer coordinates) lies on the visible button.
  bool hitsConnectButton(const QPointF& point) const;
  // The button's text.
  static QString connectButtonTitle() { return QStringLiteral("Activate"); }

  // Draws the layer into the painter, whose y-down coordinates put the layer's bounds' top left
  // at (0, 0) of the page.
  void paint(QPainter& painter) const;

 private:
  std::shared_ptr<const ArrayGroup> mGroup;
  std::weak_ptr<StreamGroupSource> mSource;
  ZqRectangle2<float> mGroupDimensions{0.0f, 0.0f, 0.0f, 0.0f};
  std::vector<ZQLArrayElementData> mElements;
  std::vector<QImage> mImages;
  bool mHasConnectButton = false;
  bool mConnected = false;
  ZQLArrayGroupLayerDelegate* mDelegate = nullptr;
  QRectF mBounds;
  std::vector<Frame> mFrames;
  QRectF mButtonFrame;
};
