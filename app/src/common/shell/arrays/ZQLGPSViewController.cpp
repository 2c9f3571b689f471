/*
 * Shows where a recorder is, as a pin on a grid map with a status line below. connectToGPS() finds
 * the position stream of an input group and subscribes to it; the stream's callback decodes each
 * block and queues the result through dispatchAsync. The queued part changes the shared
 * annotation, which the map paints from, and sets the text. Queued updates can outlast the
 * controller, so they reach it through a small shared object that the destructor empties.
 */
#include <shell/arrays/ZQLGPSViewController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/PositionDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/ZqGnssMessage.h>
#include <core/view/image/ZqImageUtil.h>

#include <zqf/log/ZqLog.h>
#include <zqf/text/ZqStringUtils.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

namespace {

// Used for longitude too, after scaling by the cosine of the latitude: 0.01 degrees north is
// 1113.2 m, and 0.01 degrees east at latitude 60 is 556.6 m.
constexpr double kMetresPerDegreeLatitude = 111320.0;
constexpr double kPi = 3.14159265358979323846;

// The files are tried once, on the first call, and the result is kept, also when none could be
// loaded; paintEvent() draws a plain circle for a null image.
QImage PinImage() {
  static const QImage image = [] {
    for (const std::filesystem::path& candidate : ZqImageUtil::CandidateFiles("MapRecordingUnitOnline", false)) {
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error)) {
        QImage loaded(QString::fromStdString(candidate.string()));
        if (!loaded.isNull()) return loaded;
      }
    }
    return QImage();
  }();
  return image;
}

// 1, 2 or 5 times a power of ten, the largest not above the value.
double NiceLength(double metres) {
  // The logarithm has no value for zero or below. For 3400 the power is 1000; 5000 is too long,
  // 2000 fits and is returned.
  if (metres <= 0.0) return 1.0;
  const double power = std::pow(10.0, std::floor(std::log10(metres)));
  for (const double step : {5.0, 2.0, 1.0}) {
    if (step * power <= metres) return step * power;
  }
  return power;
}

QString LengthText(double metres) {
  return metres >= 1000.0 ? QString("%1 km").arg(metres / 1000.0) : QString("%1 m").arg(metres);
}

}  // namespace

ZQLRecorderMapView::ZQLRecorderMapView(QWidget* parent) : QWidget(parent) {
  setObjectName("mapView");
  setMinimumSize(120, 80);
}

void ZQLRecorderMapView::setRegion(double latitude, double longitude, double latitudeMetres, double longitudeMetres) {
  mLatitude = latitude;
  mLongitude = longitude;
  mLatitudeMetres = latitudeMetres;
  mLongitudeMetres = longitudeMetres;
  update();
}

void ZQLRecorderMapView::setLayerOpacity(double opacity) {
  mLayerOpacity = opacity;
  update();
}

void ZQLRecorderMapView::setAnnotation(std::shared_ptr<RecorderAnnotation> annotation) {
  mAnnotation = std::move(annotation);
  update();
}

// The larger scale wins: 5000 m by 5000 m in 400 by 250 px gives 12.5 and 20, so 20 m per pixel,
// and the width then covers 8000 m. The lower bound of 1 avoids dividing by zero for a view
// without size.
double ZQLRecorderMapView::metresPerPixel() const {
  const double w = std::max(1, width());
  const double h = std::max(1, height());
  // The whole region fits.
  return std::max(mLongitudeMetres / w, mLatitudeMetres / h);
}

// Aims at about four cells across the width: 20 m per pixel and 400 px give 2000 m, a cell of 100
// px.
double ZQLRecorderMapView::gridSpacingMetres() const {
  return NiceLength(metresPerPixel() * std::max(1, width()) / 4.0);
}

void ZQLRecorderMapView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(mLayerOpacity);
  painter.fillRect(rect(), QColor(28, 34, 40));
  const double perPixel = metresPerPixel();
  const QPointF centre(width() / 2.0, height() / 2.0);
  const double cosLatitude = std::max(1e-6, std::cos(mLatitude * kPi / 180.0));
  const auto toView = [&](double latitude, double longitude) {
    const double east = (longitude - mLongitude) * kMetresPerDegreeLatitude * cosLatitude;
    const double north = (latitude - mLatitude) * kMetresPerDegreeLatitude;
    return QPointF(centre.x() + east / perPixel, centre.y() - north / perPixel);
  };

  // The grid through the centre, every spacing metres.
  const double spacing = gridSpacingMetres();
  const double step = spacing / perPixel;
  painter.setPen(QPen(QColor(80, 96, 110), 1));
  // A step near zero would fill the view with lines, and with a step of zero the loops below would
  // not end.
  if (step >= 4.0) {
    // Starting at the remainder puts one line exactly on the centre: at 400 px and a step of 150
    // the lines are at 50, 200 and 350.
    for (double x = std::fmod(centre.x(), step); x < width(); x += step)
      painter.drawLine(QPointF(x, 0), QPointF(x, height()));
    for (double y = std::fmod(centre.y(), step); y < height(); y += step)
      painter.drawLine(QPointF(0, y), QPointF(width(), y));
  }
  painter.setPen(QPen(QColor(120, 140, 160), 1));
  painter.drawLine(QPointF(centre.x(), 0), QPointF(centre.x(), height()));
  painter.drawLine(QPointF(0, centre.y()), QPointF(width(), centre.y()));

  // The scale bar, lower left.
  const QPointF barStart(12, height() - 14);
  painter.setPen(QPen(Qt::white, 2));
  painter.drawLine(barStart, barStart + QPointF(step, 0));
  painter.drawLine(barStart + QPointF(0, -4), barStart + QPointF(0, 4));
  painter.drawLine(barStart + QPointF(step, -4), barStart + QPointF(step, 4));
  painter.drawText(QPointF(barStart.x(), barStart.y() - 6), LengthText(spacing));

  if (!mAnnotation) return;
  const QPointF tip = toView(mAnnotation->latitude, mAnnotation->longitude);
  painter.save();
  // Holds for the callout too, until restore() brings the old painter state back.
  painter.setOpacity(mLayerOpacity * pinOpacity());
  const QImage pin = PinImage();
  if (!pin.isNull()) {
    painter.drawImage(QPointF(tip.x() - pin.width() / 2.0, tip.y() - pin.height()), pin);
  } else {
    painter.setBrush(QColor(30, 150, 80));
    painter.setPen(Qt::white);
    painter.drawEllipse(tip + QPointF(0, -14), 10, 10);
  }
  // The callout above the pin.
  const QFontMetrics metrics(painter.font());
  const QString title = QString::fromStdString(mAnnotation->title);
  const QString subtitle = QString::fromStdString(mAnnotation->subtitle);
  const int textWidth = std::max(metrics.horizontalAdvance(title), metrics.horizontalAdvance(subtitle));
  // The box ends 44 px above the position, whatever the size of the pin; with a font height of 15
  // it is 38 px high and starts 82 px above.
  const QRectF callout(tip.x() - textWidth / 2.0 - 8, tip.y() - 44 - 2 * metrics.height() - 8, textWidth + 16,
                       2 * metrics.height() + 8);
  painter.setPen(QColor(60, 60, 60));
  painter.setBrush(QColor(250, 250, 250));
  painter.drawRoundedRect(callout, 6, 6);
  painter.setPen(Qt::black);
  painter.drawText(callout.adjusted(8, 4, -8, -4), Qt::AlignHCenter | Qt::AlignTop, title + "\n" + subtitle);
  painter.restore();
}

// Shared by the controller and its queued updates; a null pointer tells an update that the
// controller is gone.
struct ZQLGPSViewController::Life {
  ZQLGPSViewController* controller;
};

// The random part of the subscription name keeps several controllers on one stream apart.
ZQLGPSViewController::ZQLGPSViewController(QWidget* parent)
    : QWidget(parent),
      mMapView(new ZQLRecorderMapView(this)),
      mTextField(new QLabel(this)),
      mSubscriptionName("GPS stream " + ZqStringUtils::GenerateRandomString(10)),
      mLife(std::make_shared<Life>(Life{this})) {
  setObjectName("ZQLGPSViewController");
  mTextField->setObjectName("statusLine");
  mTextField->setStyleSheet("color: white; background: transparent;");
  mTextField->setMinimumWidth(100);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  layout->addWidget(mMapView, 1);
  // The status line fills the 50 px under the map.
  mTextField->setFixedHeight(46);
  layout->addWidget(mTextField);
}

ZQLGPSViewController::~ZQLGPSViewController() {
  // Cleared before unsubscribing, so that an update still in the queue finds null and returns.
  mLife->controller = nullptr;
  disconnectStream();
}

void ZQLGPSViewController::disconnectStream() {
  if (mConnectedStream) {
    mConnectedStream->UnSubscribe(mSubscriptionName);
    mConnectedStream.reset();
  }
}

void ZQLGPSViewController::connectToGPS(std::shared_ptr<InputStreamGroup> group) {
  // The old subscription goes first, so a null group or one of another type leaves the controller
  // disconnected and without a pin.
  disconnectStream();
  mMapView->setAnnotation(nullptr);
  if (!group || group->GetType() != "OmniAudio") {
    return;
  }
  std::shared_ptr<BlockInputStream> stream = group->GetFirstBlockInputStreamOfType(PositionDataBlock::kStreamType);
  if (!stream) {
    return;
  }
  const long long serial = group->GetInputStreamGroupAttributes().Get("SerialNumber").Get<long long>();
  char title[64];
  std::snprintf(title, sizeof(title), "MWZ-%lld", serial);
  // A new object for each connection: a late update of the previous stream changes the old
  // annotation, which the map no longer holds.
  auto annotation = std::make_shared<RecorderAnnotation>();
  annotation->title = title;
  annotation->subtitle = "Merrow recorder";
  mMapView->setAnnotation(annotation);

  const std::shared_ptr<Life> life = mLife;
  stream->Subscribe(
      mSubscriptionName,
      [annotation, life, serial](std::shared_ptr<StreamDataBlock> block) {
        if (!block || !block->Is<PositionDataBlock>()) return;
        const std::shared_ptr<PositionDataBlock> position = StreamDataBlock::CastDataBlockTo<PositionDataBlock>(block);
        ZqGnssMessage::PositionUpdate update;
        // A block that cannot be decoded is logged and dropped, and the exception stays out of the
        // code that calls the subscriber.
        try {
          if (position->GetUpdateType() != ZqGnssMessage::Position) return;
          update = position->GetPositionUpdate();
        } catch (const std::exception& error) {
          ZqPrintWarning("%s : %s", "ZQLGPSViewController position", error.what());
          return;
        }
        // Widgets belong to the GUI thread, and paintEvent() reads the annotation there, so this
        // part is queued and takes its own copy of the update.
        ZQLCocoaDispatch::dispatchAsync([annotation, life, serial, update] {
          ZQLGPSViewController* self = life->controller;
          if (self == nullptr) return;
          char text[160];
          std::snprintf(text, sizeof(text), "MWZ-%lld: GPS status: ", serial);
          std::string status = text;
          if (update.fixMode >= 1 && update.position) {
            // The prefix is already copied into status, so the buffer can be used again. Four
            // decimals are steps of about 11 m in latitude.
            std::snprintf(text, sizeof(text), "%s (Latitude: %.4f, longitude: %.4f)",
                          update.fixMode == 2 ? "3D fix" : "2D fix", update.position->latitude,
                          update.position->longitude);
            status += text;
            annotation->latitude = update.position->latitude;
            annotation->longitude = update.position->longitude;
            annotation->hasFix = true;
            // The first fix sets a region of 5 km by 5 km; later ones move the pin inside it, so
            // the map does not jump.
            if (!self->mHaveZoomed) {
              self->mHaveZoomed = true;
              self->mMapView->setRegion(annotation->latitude, annotation->longitude, 5000.0, 5000.0);
            }
            self->mMapView->setLayerOpacity(1.0);
          } else {
            status += "No fix";
            // The last coordinates stay, so the pin keeps its place.
            annotation->hasFix = false;
          }
          // The annotation was changed in place, which the map cannot notice by itself.
          self->mMapView->update();
          self->mTextField->setText(QString::fromStdString(status));
        });
      },
      BlockInputStream::Lossy);
  mConnectedStream = std::move(stream);
}
