/*
 * Paints a timeline marker, either the play-head or a flag at one end of the selected area, as a
 * head picture with a line one unit wide. setMarkerType validates the type, loads the matching
 * picture and stores both for painting. paintEvent then works from that stored state, so the type
 * has to be chosen before a marker can appear. Mouse input passes through to whatever lies
 * beneath.
 */
#include <shell/timeline/ZQLMarkerLayer.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <core/view/image/ZqImageUtil.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>

#include <QPainter>

#include <cmath>

namespace {

// Tries the candidate files in order and returns the first one that decodes. A null image means
// that none did, and the caller has to check for it.
QImage LoadNamedImage(const char* name) {
  for (const auto& candidate : ZqImageUtil::CandidateFiles(name, false)) {
    QImage image(QString::fromStdString(candidate.string()));
    if (!image.isNull()) {
      // With a ratio of 1 the drawn size equals the pixel size, which paintEvent relies on when it
      // positions by the image's width and height.
      image.setDevicePixelRatio(1.0);
      return image;
    }
  }
  return QImage();
}

}  // namespace

ZQLMarkerLayer::ZQLMarkerLayer(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  update();
}

// An unknown type throws before any member is written, so the earlier marker stays intact. The
// width is read during the call, so the widget should have its size by then.
void ZQLMarkerLayer::setMarkerType(int32_t type) {
  const char* name = nullptr;
  switch (type) {
    case kSelectionEnd:
      mXOffset = width() * 0.5 - 5;
      name = "timelineSelectionEndHead";
      break;
    case kSelectionStart:
      mXOffset = width() * -0.5 + 4;
      name = "timelineSelectionStartHead";
      break;
    case kCursor:
      mXOffset = 0;
      name = "timelineCursorHead";
      break;
    default:
      throw ZqException(ZqErrorKind::InvalidInput, "invalid marker type: -[ZQLMarkerLayer setMarkerType:]");
  }
  mMarkerType = type;
  mHandleImage = LoadNamedImage(name);
  // A missing picture is logged but not fatal: the type is already set, and paintEvent leaves the
  // picture out and still draws the line.
  if (mHandleImage.isNull()) {
    ZqPrintError("ERROR: %s : Could not load image named: %s", "-[ZQLMarkerLayer setMarkerType:]", name);
  }
  update();
}

double ZQLMarkerLayer::lineX() const {
  const double w = width();
  switch (mMarkerType) {
    case kCursor:
      return -1 + std::floor(w * 0.5);
    case kSelectionStart:
      return mXOffset;
    case kSelectionEnd:
      return w + mXOffset;
    default:
      return 0;
  }
}

void ZQLMarkerLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double w = width();
  const double h = height();
  // A negative type means that no marker has been chosen. The red fill makes that visible, and the
  // return keeps the picture and line code from running without a type.
  if (mMarkerType < 0) {
    painter.fillRect(rect(), Qt::red);
    return;
  }
  const double iw = mHandleImage.width();
  const double ih = mHandleImage.height();
  // The picture hangs below the top edge (2 points for the play-head, 8 for the area's flags);
  // the line runs from the bottom edge up to the picture's height below the top.
  const double hang = mMarkerType == kCursor ? 2 : 8;
  const double imageX = mMarkerType == kSelectionEnd ? std::round(w - iw) : 0;
  if (!mHandleImage.isNull()) {
    painter.drawImage(QPointF(imageX, hang), mHandleImage);
  }
  const QColor line = ZQLQtTheme::Color(mMarkerType == kCursor ? mTheme.timelineProgressMarkerColor()
                                                               : mTheme.timelineSelectionMarkerColor());
  // Drawn after the picture, the line covers its lowest rows. A play-head picture 20 high hangs
  // from 2 to 22 while the line starts at 20, so no gap opens between them. A null picture has
  // height 0, and the line then takes the full height.
  painter.fillRect(QRectF(lineX(), ih, 1, h - ih), line);
}
