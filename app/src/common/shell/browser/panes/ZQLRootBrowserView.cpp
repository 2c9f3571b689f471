/*
 * Paints a rounded frame inside the widget: first its blurred shadow, then the frame's stroke,
 * then a one-pixel highlight along the bottom. The shapes are computed from the theme's measures
 * and the current size. Blurring is the costly step, so Shadow() keeps its image and rebuilds it
 * when the widget's size differs.
 */
#include <shell/browser/panes/ZQLRootBrowserView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Blurs the image's alpha (its colour is one) with a Gaussian of the given deviation, as a
// shadow of that blur spreads.
void BlurAlpha(QImage& image, double sigma) {
  if (sigma <= 0.0) return;
  // Weights beyond three deviations are negligible. A sigma of 2 gives a reach of 6 and so 13
  // weights.
  const int reach = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<double> kernel(static_cast<size_t>(2 * reach + 1));
  double sum = 0.0;
  for (int i = -reach; i <= reach; ++i) {
    const double weight = std::exp(-0.5 * i * i / (sigma * sigma));
    kernel[static_cast<size_t>(i + reach)] = weight;
    sum += weight;
  }
  // The weights must add up to 1, or the blur would lighten or darken even areas.
  for (double& weight : kernel) weight /= sum;
  const int width = image.width();
  const int height = image.height();
  std::vector<double> alpha(static_cast<size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < width; ++x) alpha[static_cast<size_t>(y * width + x)] = qAlpha(line[x]);
  }
  // A Gaussian can be applied along rows and then along columns with the same result as in two
  // dimensions. With 13 weights that takes 26 samples a pixel, not 169. The values stay doubles
  // between the passes, so rounding happens once.
  std::vector<double> across(alpha.size(), 0.0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double value = 0.0;
      for (int i = -reach; i <= reach; ++i) {
        // Past the border the edge pixel is repeated.
        const int at = std::clamp(x + i, 0, width - 1);
        value += kernel[static_cast<size_t>(i + reach)] * alpha[static_cast<size_t>(y * width + at)];
      }
      across[static_cast<size_t>(y * width + x)] = value;
    }
  }
  // One pixel supplies the colour for the whole image, so the image must not be empty and must
  // have a single colour.
  const QRgb colour = image.pixel(0, 0);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      double value = 0.0;
      for (int i = -reach; i <= reach; ++i) {
        const int at = std::clamp(y + i, 0, height - 1);
        value += kernel[static_cast<size_t>(i + reach)] * across[static_cast<size_t>(at * width + x)];
      }
      const int a = std::clamp(static_cast<int>(std::lround(value)), 0, 255);
      line[x] = qRgba(qRed(colour), qGreen(colour), qBlue(colour), a);
    }
  }
}

}  // namespace

ZQLRootBrowserView::ZQLRootBrowserView(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {
  setAutoFillBackground(true);
  QPalette colours = palette();
  const QColor background = ZQLQtTheme::Color(mTheme.toolFrameBackgroundColor());
  colours.setColor(QPalette::Window, background);
  colours.setColor(QPalette::Base, background);
  setPalette(colours);
}

double ZQLRootBrowserView::frameLineWidth() const {
  // With a corner radius of 8 and a frame width of 1 the line is 6 wide. framePath() then has an
  // inset of -2 and a radius of 11. The stroke reaches 3 to either side, so its inner edge lies 1
  // inside the widget with a corner radius of 8. The rest falls outside and is clipped, and the
  // widget's corners are filled.
  return 0.5 * mTheme.toolFrameFrameCornerRadius() + 2.0 * mTheme.toolFrameFrameWidth();
}

QPainterPath ZQLRootBrowserView::framePath() const {
  const double lineWidth = frameLineWidth();
  // A negative inset grows the rectangle.
  const double inset = mTheme.toolFrameFrameWidth() - 0.5 * lineWidth;
  const double radius = 0.5 * lineWidth + mTheme.toolFrameFrameCornerRadius();
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
  return path;
}

QRectF ZQLRootBrowserView::highlightBounds() const {
  const double padding = mTheme.toolFrameFrameCornerRadius() + mTheme.toolFrameFrameWidth();
  // w - 1 above the bottom edge with the y axis pointing up.
  const double top = height() - mTheme.toolFrameFrameWidth();
  // With the same measures a widget of 300 by 100 gets a line from x = 9, y = 99, 282 wide. It
  // spans the straight part between the rounded corners.
  return QRectF(padding, top, width() - 2.0 * padding, 1.0);
}

const QImage& ZQLRootBrowserView::Shadow() {
  // Size is the sole key of this cache, so the theme values used below must stay the same while
  // the image is kept.
  if (mShadow.size() == size()) return mShadow;
  const QColor colour = ZQLQtTheme::Color(mTheme.toolFrameShadowColor());
  mShadow = QImage(size(), QImage::Format_ARGB32);
  // Transparent pixels get the shadow's colour too, as BlurAlpha() needs one colour throughout.
  // ARGB32 is not premultiplied and can hold a colour at alpha 0.
  mShadow.fill(QColor(colour.red(), colour.green(), colour.blue(), 0));
  {
    // The inner scope ends the painter before BlurAlpha() works on the pixels directly.
    QPainter stroke(&mShadow);
    stroke.setRenderHint(QPainter::Antialiasing);
    stroke.strokePath(framePath(), QPen(QColor(colour.red(), colour.green(), colour.blue()), frameLineWidth()));
  }
  // Core Graphics spreads a shadow of blur radius b as a Gaussian of deviation b / 2.
  BlurAlpha(mShadow, 0.5 * mTheme.toolFrameShadowBlurRadius());
  return mShadow;
}

void ZQLRootBrowserView::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The frame's shadow: the stroke in the shadow colour, blurred, moved by the offset (whose
  // heights point up).
  const ZQLOffset offset = mTheme.toolFrameShadowOffset();
  // The shadow image is stroked opaque, so the colour's own alpha is applied here, once.
  painter.setOpacity(ZQLQtTheme::Color(mTheme.toolFrameShadowColor()).alphaF());
  // Qt's y axis points down: an offset height of -1 moves the shadow one pixel down.
  painter.drawImage(QPointF(offset.width, -offset.height), Shadow());
  painter.setOpacity(1.0);
  painter.strokePath(framePath(), QPen(ZQLQtTheme::Color(mTheme.toolFrameFrameColor()), frameLineWidth()));
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(highlightBounds(), ZQLQtTheme::Color(mTheme.toolFrameFrameHighlightColor()));
}
