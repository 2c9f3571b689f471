/*
 * Draws a group of arrays as pictures with mirror images below them and a connect button. The
 * constructor matches the group's elements to the source's stream groups and fills the parallel
 * lists mElements and mImages. layout() turns the element transforms into mFrames and
 * mButtonFrame, and paint() reads those frames, so layout() has to run first and again after the
 * bounds change. Frames and hit tests use a y axis that points up; paint() alone converts to the
 * painter's y axis, which points down.
 */
#include <shell/arrays/ZQLArrayGroupLayer.h>

#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/camera/description/CameraDescription.h>
#include <zqf/image/ZqAvatar.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Side in pixels asked of the avatars and the target that NearestFrontPng() measures against.
constexpr int kAvatarSide = 256;
// The text layer's default font and the button's paddings.
constexpr double kButtonHorizontalPadding = 12.0;
constexpr double kButtonVerticalPadding = 1.0;

// Null avatar, missing data and bytes that do not decode all end as a null QImage, which paint()
// skips. The decoded image owns its pixels, so the data block may go once this returns.
QImage ImageOf(const std::shared_ptr<ZqAvatar>& avatar) {
  if (!avatar) {
    return QImage();
  }
  const std::shared_ptr<const ZqDataBlock> data = avatar->GetImageData();
  if (!data) {
    return QImage();
  }
  return QImage::fromData(static_cast<const uchar*>(data->Data()), static_cast<int>(data->Size()));
}

QImage CameraImage(const ZqKeyValueList& attributes) {
  if (!attributes.HasKey("CameraDescription")) {
    return QImage();
  }
  const CameraDescription camera(attributes.Get("CameraDescription").GetKeyValueList());
  return ImageOf(camera.GetCameraAvatar(ZqAvatar::Png, ZqAvatar::Front, ZqSize2<int>(kAvatarSide, kAvatarSide)));
}

// Of the front PNG avatars, the one nearest 256 x 256; the first of equal ones.
std::shared_ptr<ZqAvatar> NearestFrontPng(const std::vector<std::shared_ptr<ZqAvatar>>& avatars) {
  // Stays null when no avatar passes the filter; ImageOf() then yields a null image and the
  // element has no picture.
  std::shared_ptr<ZqAvatar> best;
  int bestDistance = std::numeric_limits<int>::max();
  for (const std::shared_ptr<ZqAvatar>& avatar : avatars) {
    if (avatar->GetImageFormat() != ZqAvatar::Png || avatar->GetOrientation() != ZqAvatar::Front) {
      continue;
    }
    const ZqSize2<int> size = avatar->GetImageSize();
    // Sum of the differences in width and height: 200 x 200 gives 56 + 56 = 112 and beats 256 x
    // 128, which gives 0 + 128 = 128.
    const int distance = std::abs(size.width - kAvatarSide) + std::abs(size.height - kAvatarSide);
    if (distance < bestDistance) {
      best = avatar;
      bestDistance = distance;
    }
  }
  return best;
}

// A missing key gives nullopt, so callers can tell it from a key that holds an empty text.
std::optional<std::string> TextOf(const ZqKeyValueList& attributes, const char* key) {
  if (!attributes.HasKey(key)) {
    return std::nullopt;
  }
  return attributes.Get(key).GetString();
}

// Where the element's transform puts the origin; depth is dropped because the layer is a flat
// front view.
ZqPoint2<float> PositionOf(const ArrayGroup::ArrayGroupElement& element) {
  const ZqPoint3<float> p = element.GetTransform().Apply(ZqPoint3<float>(0.0f, 0.0f, 0.0f));
  return {p.x, p.y};
}

// Takes the rectangle by value, so the caller's own dimensions keep their origin.
ZqRectangle2<float> CentredAt(ZqRectangle2<float> rectangle, ZqPoint2<float> centre) {
  rectangle.SetCenter(centre);
  return rectangle;
}

// Used both to measure the title in layout() and to draw it in paint(); two different fonts would
// make the text miss the button's size.
QFont ButtonFont() {
  QFont font("DejaVu Sans");
  font.setPointSizeF(12.0);
  return font;
}

// The image drawn into the rectangle keeping its aspect, centred.
QRectF AspectFit(const QSizeF& image, const QRectF& into) {
  if (image.isEmpty() || into.isEmpty()) {
    return QRectF();
  }
  // The smaller ratio makes both sides fit. A 400 x 200 image in a 100 x 100 rectangle gets scale
  // 0.25, so it becomes 100 x 50 with 25 free above and below.
  const double scale = std::min(into.width() / image.width(), into.height() / image.height());
  const QSizeF size(image.width() * scale, image.height() * scale);
  return QRectF(into.center().x() - 0.5 * size.width(), into.center().y() - 0.5 * size.height(), size.width(),
                size.height());
}

}  // namespace

ZQLArrayGroupLayer::ZQLArrayGroupLayer(std::shared_ptr<const ArrayGroup> group,
                                       const std::shared_ptr<StreamGroupSource>& source)
    : mGroup(std::move(group)), mSource(source) {
  // Adds to both lists together, so an image keeps the index of its element. paint() relies on
  // this when it looks up mImages by frame index.
  const auto addPicture = [this](ZQLArrayElementData data, QImage image) {
    mElements.push_back(std::move(data));
    mImages.push_back(std::move(image));
  };
  if (mGroup) {
    const std::vector<std::shared_ptr<ArrayInputStreamGroup>> sorted =
        source ? source->GetSortedArrayInputStreamGroups() : std::vector<std::shared_ptr<ArrayInputStreamGroup>>();
    const size_t count = mGroup->GetNumberOfArrayGroupElements();
    // Elements and sorted stream groups are paired by index below, so unequal counts leave nothing
    // reliable to pair. The return also comes before mHasConnectButton is set at the end.
    if (count != sorted.size()) {
      ZqPrintWarning("%s: ArrayGroup config does not match available StreamGroups",
                     "-[ZQLArrayGroupLayer initForGroup:streamGroupSource:]");
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      const std::shared_ptr<ArrayInputStreamGroup>& streamGroup = sorted[i];
      ZQLArrayElementData data;
      data.arrayGroupElement = mGroup->GetArrayGroupElementWithIndex(i);
      // Skipping an entry still advances i, so later elements keep their partners. mElements may
      // then be shorter than the group, and its indexes are not the group's.
      if (streamGroup->GetType() != "MicrophoneArray") {
        continue;
      }
      std::shared_ptr<ZqAvatar> avatar;
      const std::shared_ptr<const ArrayConfiguration> configuration = streamGroup->GetArrayConfiguration();
      if (configuration) {
        const ArrayDescription& description = configuration->GetArrayDescription();
        data.arrayDimensions = description.GetArrayOutline().enclosingRectangle;
        avatar = description.GetArrayAvatar(ZqAvatar::Png, ZqAvatar::Front, ZqSize2<int>(kAvatarSide, kAvatarSide));
      }
      const ZqKeyValueList attributes = streamGroup->GetInputStreamGroupAttributes();
      data.arraySerial = TextOf(attributes, "ArraySerial");
      data.arrayFirmwareVersion = TextOf(attributes, "ArrayFirmwareVersion");
      // The revision is read only together with a part number; a revision on its own is not kept.
      if (attributes.HasKey("ArrayPartNumber")) {
        data.arrayPart = TextOf(attributes, "ArrayPartNumber");
        data.arrayRevision = TextOf(attributes, "ArrayRevisionNumber");
      }
      // Grows the group's outline by this array, placed where its transform puts it. This has to
      // come before data is moved away in the next statement.
      mGroupDimensions =
          mGroupDimensions.GrowToEnclose(CentredAt(data.arrayDimensions, PositionOf(data.arrayGroupElement)));
      addPicture(std::move(data), ImageOf(avatar));
    }
    // The group's extra cameras follow the arrays among the unsorted stream groups.
    const std::vector<std::shared_ptr<InputStreamGroup>> all = source->GetInputStreamGroups();
    // Centre and size are taken after the arrays have been added, and the cameras below do not
    // grow the outline, so they leave the scale of the arrays unchanged.
    const ZqPoint2<float> c = mGroupDimensions.GetCenter();
    const float w = mGroupDimensions.size.width;
    const float h = mGroupDimensions.size.height;
    for (size_t j = 0; j < mGroup->GetNumberOfSecondaryVideoSources(); ++j) {
      ZQLArrayElementData data;
      // layout() centres this rectangle on the transform's position, so there only its size
      // counts: a square a quarter of the group's width.
      data.arrayDimensions = ZqRectangle2<float>(c.x + 0.5f * w, c.y + 0.5f * h, 0.25f * w, 0.25f * w);
      ZqAffineTransform<float> transform(ZqAffineTransform<float>::Prepend);
      // Left edge of the group, a third of its height above the centre. With centre 0,0 and a
      // group of 1.2 x 1.2 that is -0.6, 0.4, for a square of 0.3.
      transform.Translate(c.x - 0.5f * w, c.y + h / 3.0f, 0.0f);
      data.arrayGroupElement =
          ArrayGroup::ArrayGroupElement(0, std::string(), transform, ArrayDescription::ArrayOutline());
      QImage image;
      // With fewer stream groups than configured cameras the image stays null; the element is
      // still added.
      if (count + j < all.size()) {
        image = CameraImage(all[count + j]->GetInputStreamGroupAttributes());
      }
      addPicture(std::move(data), std::move(image));
    }
  } else if (source) {
    const std::vector<std::shared_ptr<InputStreamGroup>> all = source->GetInputStreamGroups();
    // Without an array group there is no arrangement to follow, so just a lone stream group is
    // shown, as a unit square around the origin. With two or more nothing is added.
    if (all.size() == 1) {
      const std::string type = all[0]->GetType();
      ZQLArrayElementData data;
      data.arrayDimensions = ZqRectangle2<float>(-0.5f, -0.5f, 1.0f, 1.0f);
      if (type == "ExternalVideoFeed") {
        // As above, the outline grows before data is moved from.
        mGroupDimensions = mGroupDimensions.GrowToEnclose(data.arrayDimensions);
        addPicture(std::move(data), CameraImage(all[0]->GetInputStreamGroupAttributes()));
      } else if (type == "OmniAudio") {
        mGroupDimensions = mGroupDimensions.GrowToEnclose(data.arrayDimensions);
        const std::filesystem::path folder =
            ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "ArrayAvatars_gfx";
        addPicture(std::move(data),
                   ImageOf(NearestFrontPng(ZqAvatar::ParseAvatarListFromDirectory(folder, "MerrowRecordingUnitv2"))));
      }
    }
  }
  mHasConnectButton = true;
}

void ZQLArrayGroupLayer::connect() {
  // Does nothing without a delegate or once connected. The layer does not hold the source alive,
  // so lock() may hand the delegate a null source.
  if (mConnected || mDelegate == nullptr) {
    return;
  }
  mDelegate->connectToGroup(mGroup, mSource.lock());
}

void ZQLArrayGroupLayer::layout(const QRectF& bounds) {
  mBounds = bounds;
  // Frames are rebuilt in the order of mElements, which keeps their indexes equal to those of
  // mImages.
  mFrames.clear();
  const double mx = bounds.center().x();
  double my = bounds.center().y();
  float scale = 0.0f;
  if (!mElements.empty()) {
    // The tighter direction decides. Bounds of 400 x 300 and a group of 2 x 1 give min(300, 200) =
    // 200; with the factor 0.7 the scale is 140 and the group covers 280 x 140.
    const double fit = std::min(bounds.height() / static_cast<double>(mGroupDimensions.size.height),
                                bounds.width() / static_cast<double>(mGroupDimensions.size.width));
    scale = 0.7f * static_cast<float>(fit);
    // Raises the pictures by a tenth of the height, as y points up, which leaves room below for
    // the reflections and the button.
    my += 0.1 * bounds.height();
  }
  const ZqPoint2<float> g = mGroupDimensions.GetCenter();
  for (const ZQLArrayElementData& data : mElements) {
    const ZqAffineTransform<float>& transform = data.arrayGroupElement.GetTransform();
    const ZqAffineTransform<float>::Components components = transform.GetComponents();
    Frame frame;
    // Angles are stored negated. paint() negates the z angle once more for the picture, but not
    // for the reflection.
    frame.rotationX = -static_cast<double>(components.rotationX.Rad());
    frame.rotationY = -static_cast<double>(components.rotationY.Rad());
    frame.rotationZ = -static_cast<double>(components.rotationZ.Rad());
    const ZqPoint2<float> p = PositionOf(data.arrayGroupElement);
    // Subtracting the group's centre puts the middle of the whole group, not of one array, at mx,
    // my.
    ZqRectangle2<float> r = CentredAt(data.arrayDimensions, ZqPoint2<float>(p.x - g.x, p.y - g.y));
    r *= scale;
    const double side = std::max(r.size.width, r.size.height);
    const QPointF position(mx + r.origin.x + 0.5 * r.size.width, my + r.origin.y + 0.5 * r.size.height);
    // A square on the longer side: 210 x 140 becomes 210 x 210. paint() fits the image into it by
    // its own aspect.
    frame.picture = QRectF(position.x() - 0.5 * side, position.y() - 0.5 * side, side, side);
    // Centre of the mirror image, one array height under the picture's centre. With my at 180 and
    // r from -105 to 105, the picture is centred at 180 and the reflection at -30, so the two meet
    // at 75.
    const QPointF below(position.x(), my + r.origin.y - 0.5 * r.size.height);
    frame.reflection =
        QRectF(below.x() - 0.5 * r.size.width, below.y() - 0.5 * r.size.height, r.size.width, r.size.height);
    mFrames.push_back(frame);
  }
  if (mHasConnectButton) {
    const QFontMetricsF metrics(ButtonFont());
    // Rounded up so that the title is not cut: an advance of 60.3 plus 24 of padding is 84.3 and
    // gives 85.
    const QSizeF size(std::ceil(metrics.horizontalAdvance(connectButtonTitle()) + 2 * kButtonHorizontalPadding),
                      std::ceil(metrics.height() + 2 * kButtonVerticalPadding));
    // Centred sideways, a tenth of the height above the lower edge.
    const QPointF position(std::round(bounds.x() + 0.5 * bounds.width()),
                           std::round(bounds.y() + 0.1 * bounds.height()));
    mButtonFrame =
        QRectF(position.x() - 0.5 * size.width(), position.y() - 0.5 * size.height(), size.width(), size.height());
  }
}

// The point must be in the layer's coordinates, with y up, like mButtonFrame. The conditions match
// those under which paint() draws the button.
bool ZQLArrayGroupLayer::hitsConnectButton(const QPointF& point) const {
  return mHasConnectButton && !mConnected && mButtonFrame.contains(point);
}

void ZQLArrayGroupLayer::paint(QPainter& painter) const {
  const double height = mBounds.height();
  const double left = mBounds.x();
  const double bottom = mBounds.y();
  // Layer rectangle (y up) to page rectangle (y down).
  const auto toPage = [&](const QRectF& r) {
    // Mirrors y and makes the result relative to the bounds' corner. In a layer 300 high with its
    // bottom at 0, a rectangle at y 75 with height 210 lands at 300 - 75 - 210 = 15.
    return QRectF(r.x() - left, height - (r.y() - bottom) - r.height(), r.width(), r.height());
  };
  painter.save();
  // Reflections can reach below the layer, so drawing is cut off at its edges.
  painter.setClipRect(QRectF(0, 0, mBounds.width(), height));
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setRenderHint(QPainter::Antialiasing);
  for (size_t i = 0; i < mFrames.size(); ++i) {
    const QImage& image = mImages[i];
    if (image.isNull()) {
      continue;
    }
    const Frame& frame = mFrames[i];
    // The turn about the view axis; tilts about x and y foreshorten the picture.
    const double sx = std::abs(std::cos(frame.rotationY));
    const double sy = std::abs(std::cos(frame.rotationX));
    const double degrees = frame.rotationZ * 180.0 / M_PI;

    const QRectF reflection = toPage(frame.reflection);
    // At least one pixel each way, since a QImage without area is null and cannot be painted on.
    QImage faded(reflection.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the image may not cover all of it.
    faded.fill(Qt::transparent);
    {
      // The enclosing block ends this painter before faded is drawn as an image further down.
      QPainter into(&faded);
      into.setRenderHint(QPainter::SmoothPixmapTransform);
      const QRectF all(QPointF(0, 0), QSizeF(faded.size()));
      // Flipped top to bottom, so the picture's lower edge lies at the top of the reflection,
      // where the two touch.
      into.drawImage(AspectFit(image.size(), all), image.mirrored(false, true));
      // From here a fill keeps the existing colours and multiplies them by its own alpha. The mask
      // starts at 102/255 = 0.4, is 0.2 at 15 percent of the height and reaches 0 at 30 percent;
      // below that the gradient stays at 0 and the reflection vanishes.
      into.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      QLinearGradient mask(0.0, 0.0, 0.0, 0.3 * all.height());
      mask.setColorAt(0.0, QColor(255, 255, 255, 102));
      mask.setColorAt(1.0, QColor(255, 255, 255, 0));
      into.fillRect(all, mask);
    }
    // The reflection goes first, so that the picture lies over it where they overlap. The pointer
    // tells the two apart inside the loop.
    for (const auto& [target, picture] : {std::pair<QRectF, const QImage*>{reflection, &faded},
                                          std::pair<QRectF, const QImage*>{toPage(frame.picture), &image}}) {
      painter.save();
      painter.translate(target.center());
      // The mirror image turns the opposite way: an element turned by 30 degrees has -30 in its
      // frame, so the picture is rotated by 30 and the reflection by -30.
      painter.rotate(picture == &faded ? degrees : -degrees);
      // Set last and so applied to the points first: the picture is squeezed along its own axes,
      // then turned, then moved into place.
      painter.scale(sx, sy);
      const QRectF local(-0.5 * target.width(), -0.5 * target.height(), target.width(), target.height());
      // The faded image was already fitted when it was made; the picture still has to be.
      painter.drawImage(picture == &faded ? local : AspectFit(picture->size(), local), *picture);
      painter.restore();
    }
  }
  if (mHasConnectButton && !mConnected) {
    const QRectF button = toPage(mButtonFrame);
    QPainterPath path;
    path.addRoundedRect(button, 0.5 * button.height(), 0.5 * button.height());
    // Shadow, one to the right and two down, filled first so that the button covers the rest of
    // it.
    painter.fillPath(path.translated(1, 2), QColor(0, 0, 0, 102));
    QLinearGradient fill(button.bottomLeft(), button.topLeft());
    fill.setColorAt(0.0, QColor::fromRgbF(0.55f, 0.55f, 0.55f));
    fill.setColorAt(1.0, QColor::fromRgbF(0.65f, 0.65f, 0.65f));
    painter.fillPath(path, fill);
    painter.setPen(QPen(QColor::fromRgbF(0.45f, 0.45f, 0.45f), 1.0));
    painter.drawPath(path);
    painter.setPen(Qt::black);
    painter.setFont(ButtonFont());
    painter.drawText(button, Qt::AlignCenter, connectButtonTitle());
  }
  painter.restore();
}
