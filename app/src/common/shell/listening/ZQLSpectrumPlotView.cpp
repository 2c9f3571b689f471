#include <shell/listening/ZQLSpectrumPlotView.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLDecibelFrequencyPlotBox.h>
#include <shell/panels/ZQLSpectrumPlotController.h>

#include <zqf/image/RawRgbImage.h>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kMinDb = 0.0;
constexpr double kMaxDb = 120.0;
constexpr double kMinPascal = 0.0;
constexpr double kMinimumMaxPascal = 0.02;

const char* UnitOf(int weightingMode) {
  switch (weightingMode) {
    case 1:
      return "dB(A)";
    case 2:
      return "dB(C)";
    case 3:
      return "Pa";
    default:
      return "dB";
  }
}

}  // namespace

ZQLSpectrumPlotView::ZQLSpectrumPlotView(QWidget* parent) : QWidget(parent) {
  setObjectName("spectrumPlotView");
  setMinimumHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

ZQLSpectrumPlotView::~ZQLSpectrumPlotView() {
  if (mController) mController->setChangeHandler(nullptr);
}

void ZQLSpectrumPlotView::setController(std::shared_ptr<ZQLSpectrumPlotController> controller) {
  if (mController) mController->setChangeHandler(nullptr);
  mController = std::move(controller);
  if (mController) {
    const QPointer<ZQLSpectrumPlotView> view(this);
    mController->setChangeHandler([view] {
      ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([view] {
        if (!view.isNull()) view->update();
      });
    });
  }
  update();
}

std::shared_ptr<RawRgbImage> ZQLSpectrumPlotView::snapshot() {
  const QImage grabbed = grab().toImage().convertToFormat(QImage::Format_RGBA8888);
  if (grabbed.isNull() || grabbed.width() <= 0 || grabbed.height() <= 0) return nullptr;
  auto image =
      std::make_shared<RawRgbImage>(RawRgbImage::Size{grabbed.width(), grabbed.height()}, 4, grabbed.width() * 4);
  for (int y = 0; y < grabbed.height(); ++y) {
    std::memcpy(image->Data() + static_cast<size_t>(y) * image->rowStride, grabbed.constScanLine(y),
                static_cast<size_t>(grabbed.width()) * 4);
  }
  return image;
}

void ZQLSpectrumPlotView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(24, 24, 26));
  const std::vector<std::pair<float, float>> rows =
      mController ? mController->getCurrentPlotData() : std::vector<std::pair<float, float>>();
  const int weighting = mController ? mController->weightingMode() : 0;
  const int rendering = mController ? mController->renderingMode() : 0;
  const bool pascal = weighting == 3;

  QFont font = painter.font();
  font.setPointSizeF(8);
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  ZQLDecibelFrequencyPlotBox box;
  box.setFrame(QRectF(38, 6, std::max(10, width() - 44), std::max(10.0, height() - 8 - metrics.height() - 6)));
  double top = kMaxDb;
  double bottom = kMinDb;
  if (pascal) {
    bottom = kMinPascal;
    top = kMinimumMaxPascal;
    for (const auto& row : rows) top = std::max(top, static_cast<double>(row.second) * 1.1);
  }
  box.setMinValue(bottom);
  box.setMaxValue(top);
  const QRectF frame = box.plotFrame();

  // The grid: each decade's steps in frequency, five steps in level.
  painter.setPen(QPen(QColor(255, 255, 255, 40), 0.5));
  for (double power = 10.0; power <= 20000.0; power *= 10.0) {
    for (int step = 1; step <= 9; ++step) {
      const double frequency = power * step;
      if (frequency < box.minFrequencyInHz() || frequency > box.maxFrequencyInHz()) continue;
      const double x = box.xForFrequencyInHz(frequency);
      painter.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
    }
  }
  painter.setPen(QColor(200, 200, 200));
  char text[64];
  for (int i = 0; i <= 4; ++i) {
    const double value = bottom + (top - bottom) * i / 4.0;
    const double y = box.yForValue(value);
    painter.setPen(QPen(QColor(255, 255, 255, 40), 0.5));
    painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
    painter.setPen(QColor(200, 200, 200));
    if (pascal) {
      std::snprintf(text, sizeof text, "%.3g", value);
    } else {
      std::snprintf(text, sizeof text, "%.0f", value);
    }
    painter.drawText(QRectF(0, y - metrics.height() / 2, frame.left() - 3, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, text);
  }
  for (const double frequency : {100.0, 1000.0, 10000.0}) {
    const double x = box.xForFrequencyInHz(frequency);
    std::snprintf(text, sizeof text, frequency >= 1000.0 ? "%.0fk" : "%.0f",
                  frequency >= 1000.0 ? frequency / 1000.0 : frequency);
    painter.drawText(QRectF(x - 20, frame.bottom() + 2, 40, metrics.height()), Qt::AlignHCenter | Qt::AlignTop, text);
  }
  painter.drawText(QRectF(frame.right() - 64, frame.top() + 2, 60, metrics.height()), Qt::AlignRight | Qt::AlignTop,
                   UnitOf(weighting));
  painter.setPen(QPen(QColor(255, 255, 255, 90), 1.0));
  painter.drawRect(frame);

  // The spectrum, clipped to the frame.
  painter.save();
  painter.setClipRect(frame);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QColor curve(255, 170, 40);
  const auto y = [&](float level) { return std::clamp(box.yForValue(level), frame.top(), frame.bottom()); };
  if (rendering == 2 || rendering == 3) {
    // One bar per band, as wide as the band.
    const double halfWidth = std::pow(10.0, (rendering == 2 ? 1.0 : 3.0) / 20.0);
    for (const auto& [frequency, level] : rows) {
      const double left = box.xForFrequencyInHz(std::max(box.minFrequencyInHz(), frequency / halfWidth));
      const double right = box.xForFrequencyInHz(std::min(box.maxFrequencyInHz(), frequency * halfWidth));
      const QRectF bar(QPointF(left + 0.5, y(level)), QPointF(right - 0.5, frame.bottom()));
      painter.fillRect(bar, QColor(curve.red(), curve.green(), curve.blue(), 170));
    }
  } else {
    QPainterPath path;
    bool started = false;
    for (const auto& [frequency, level] : rows) {
      if (frequency < box.minFrequencyInHz() || frequency > box.maxFrequencyInHz()) continue;
      const QPointF point(box.xForFrequencyInHz(frequency), y(level));
      if (started) {
        path.lineTo(point);
      } else {
        path.moveTo(point);
        started = true;
      }
    }
    painter.setPen(QPen(curve, 1.2));
    painter.drawPath(path);
  }
  painter.restore();

  // A running pass dims the plot and shows its progress.
  const std::string progress = mController ? mController->progressText() : std::string();
  if (!progress.empty()) {
    painter.fillRect(rect(), QColor(0, 0, 0, 140));
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(progress));
  }
}
