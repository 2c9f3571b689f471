/*
 * Shows a clock-style display with a row of time modes, the time in prerendered digits and, where
 * it fits, the date. setTimeStart supplies the start, end and current times, and the active mode
 * decides which of them timeString turns into text. Mode changes pass through setActiveTimeMode,
 * which moves the active flag, selects UTC or local formatting, tells the observers and asks for a
 * redraw. Painting and the rectangle queries share layout, so what they report matches what is
 * drawn. Mode numbers are positions in mTimeModes, and timeString depends on the order in which
 * setTimeShowing builds that list.
 */
#include <shell/timeline/ZQLTimeView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLDrawingUtils.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <zqf/error/ZqException.h>
#include <zqf/time/ZqTimestamp.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>

namespace {

// The least time in seconds between redraws caused by setTimeStart, which caps them at about 20
// per second. Other redraw requests are not held back.
constexpr double kRedrawInterval = 0.05;

constexpr int kGlyphPixelSize = 22;

// Between the edge of the view and what is drawn: the rounded rectangle's inset and its bevel.
constexpr double kInset = 2;

double Round(double value) { return std::round(value); }

// The first and last rows of a mask that hold ink, {0, -1} for none.
std::pair<int, int> InkRows(const QImage& mask) {
  int first = -1;
  int last = -1;
  for (int y = 0; y < mask.height(); ++y) {
    for (int x = 0; x < mask.width(); ++x) {
      if (qAlpha(mask.pixel(x, y)) == 0) continue;
      if (first < 0) first = y;
      last = y;
      // One inked pixel settles the row, so the rest of it need not be scanned.
      break;
    }
  }
  return first < 0 ? std::make_pair(0, -1) : std::make_pair(first, last);
}

}  // namespace

// The digits and separators drawn once in a bold monospaced face; only their alpha is used.
std::map<QChar, QImage> ZQLTimeView::makeGlyphMasks(int pixelSize) {
  QFont font("DejaVu Sans Mono");
  font.setBold(true);
  font.setPixelSize(pixelSize);
  const QFontMetricsF metrics(font);
  std::map<QChar, QImage> masks;
  for (const QChar c : QString("0123456789,:.-")) {
    const double advance = metrics.horizontalAdvance(c);
    // Widths are rounded up to whole pixels, and these widths, not the font's advances, later
    // space the characters.
    QImage mask(static_cast<int>(std::ceil(advance)), static_cast<int>(std::ceil(metrics.height())),
                QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    QPainter painter(&mask);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Every mask has its baseline at the same row, so layout can place all characters with a
    // single top position.
    painter.drawText(QPointF(0, metrics.ascent()), QString(c));
    painter.end();
    masks.emplace(c, mask);
  }
  return masks;
}

ZQLTimeView::ZQLTimeView(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {
  mGlyphMasks = makeGlyphMasks(kGlyphPixelSize);
  // Must be set before setTimeShowing, which activates whatever index it finds here in the list it
  // builds.
  mActiveTimeMode = 1;
  setTimeShowing(0);
}

// Asks for the zone at the present moment, so the abbreviation follows daylight saving time as of
// now and not as of the file's times. An absent name gives an empty string.
std::string ZQLTimeView::localZoneAbbreviation() {
  ::tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local.tm_zone != nullptr ? std::string(local.tm_zone) : std::string();
}

// Rebuilds the mode list: five entries for 1, and for 0 just the two clock modes plus ELAPSED
// while recording. Other values are stored but leave the list as it is.
void ZQLTimeView::setTimeShowing(int timeShowing) {
  mTimeShowing = timeShowing;
  if (timeShowing != 0 && timeShowing != 1) {
    return;
  }
  const auto mode = [](const std::string& label) { return ZQLTimeViewTimeModeHolder::modeWithLabel(label, true); };
  if (timeShowing == 1) {
    mTimeModes = {mode("UTC"), mode(localZoneAbbreviation()), mode("ELAPSED"), mode("REMAINING"), mode("TOTAL")};
  } else {
    if (!mTimeModes.empty()) {
      int active = mActiveTimeMode;
      // The short list ends at index 1, or at 2 while recording, so a higher active mode falls
      // back to local time before the list shrinks. With TOTAL (4) active, skipping this would
      // make the last call of this method throw for an index that no longer exists.
      if (active > 1 && !(active == 2 && mRecording)) {
        active = 1;
      }
      setActiveTimeMode(active);
    }
    mTimeModes = {mode("UTC"), mode(localZoneAbbreviation())};
    if (mRecording) {
      mTimeModes.push_back(mode("ELAPSED"));
    }
  }
  // The new list consists of fresh entries, so the active one has to be marked again even if its
  // index did not change.
  setActiveTimeMode(mActiveTimeMode);
}

void ZQLTimeView::setRecording(bool recording) {
  if (recording == mRecording) {
    return;
  }
  mRecording = recording;
  // ELAPSED comes and goes with recording in the short list, so the list has to be built anew
  // after the flag has changed.
  setTimeShowing(mTimeShowing);
  requestRedraw();
}

void ZQLTimeView::setActiveTimeMode(int mode) {
  // Both checks throw before any state changes, so a refused mode leaves the earlier one active.
  if (mode < 0 || static_cast<std::size_t>(mode) >= mTimeModes.size()) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZQLTimeView tried to set invalid time mode: " + std::to_string(mode) +
                                                     " with - (void) setActiveTimeMode:");
  }
  ZQLTimeViewTimeModeHolder& chosen = mTimeModes[static_cast<std::size_t>(mode)];
  if (!chosen.enabled) {
    throw ZqException(ZqErrorKind::InvalidInput, "ZQLTimeView tried to set time mode to disabled mode " + chosen.label +
                                                     " with - (void) setActiveTimeMode:");
  }
  // The old flag is cleared before the new one is set. In the opposite order, choosing the mode
  // that is already active would leave none marked. The bounds test covers an old index that lies
  // outside a newly built list.
  if (mActiveTimeMode >= 0 && static_cast<std::size_t>(mActiveTimeMode) < mTimeModes.size()) {
    mTimeModes[static_cast<std::size_t>(mActiveTimeMode)].active = false;
  }
  chosen.active = true;
  mActiveTimeMode = mode;
  // Must follow the change of mActiveTimeMode, from which it derives the zone, and precede the
  // observers, who may ask for the formatted time.
  updateFormatters();
  // Observers may add observers; walk a copy and drop the gone ones after the pass.
  const std::vector<std::weak_ptr<ZQLTimeViewModeObserver>> observers = mObservers;
  for (const auto& weak : observers) {
    if (const auto observer = weak.lock()) {
      observer->modeChanged(mode);
    }
  }
  std::erase_if(mObservers, [](const std::weak_ptr<ZQLTimeViewModeObserver>& weak) { return weak.expired(); });
  requestRedraw();
}

void ZQLTimeView::nextMode() {
  const int count = static_cast<int>(mTimeModes.size());
  if (count == 0) {
    return;
  }
  // Looks at the modes after the active one, wrapping at the end and skipping disabled ones. The
  // last step comes back to the active mode itself, so with no other enabled mode it is simply
  // chosen again. With two modes and 1 active, (1 + 1) % 2 leads to 0.
  for (int step = 1; step <= count; ++step) {
    const int index = (mActiveTimeMode + step) % count;
    if (mTimeModes[static_cast<std::size_t>(index)].enabled) {
      setActiveTimeMode(index);
      return;
    }
  }
}

// Holds no ownership: the caller has to keep the observer alive, and expired entries are dropped
// at the next mode change.
void ZQLTimeView::addWeakObserver(std::weak_ptr<ZQLTimeViewModeObserver> observer) {
  mObservers.push_back(std::move(observer));
}

void ZQLTimeView::updateFormatters() { mLocalTime = mActiveTimeMode == 1; }

void ZQLTimeView::setTimeStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& stop,
                               const ZQLStreamTimestamp& current) {
  const bool changed = !mFileStartTime || !mFileEndTime || !mFileCurrentTime || *mFileStartTime != start ||
                       *mFileEndTime != stop || *mFileCurrentTime != current;
  // The times are stored even if no redraw is asked for, so the next paint, whatever its cause,
  // shows the latest ones.
  mFileStartTime = start;
  mFileEndTime = stop;
  mFileCurrentTime = current;
  if (!changed) {
    return;
  }
  const ZQLStreamTimestamp now = ZQLStreamTimestamp::timestampWithStreamTimestamp(ZqTimestamp::Now());
  if (!mLastDrawTime || now.timeIntervalSinceTimestamp(*mLastDrawTime) > kRedrawInterval) {
    requestRedraw();
    mLastDrawTime = now;
  }
}

void ZQLTimeView::requestRedraw() {
  ++mRedrawRequests;
  update();
}

QString ZQLTimeView::formatTimeOfDay(const ZQLStreamTimestamp& stamp) const {
  const std::string text = stamp.streamTimestamp().GetFormattedString(3, mLocalTime, false);
  // Cuts the 11 characters of the date and the space after it, leaving the time of day with
  // milliseconds.
  return QString::fromStdString(text.size() > 11 ? text.substr(11) : text);
}

// Drops the sign, since REMAINING is computed as current minus end and is negative before the end.
// For -3725.5 the result is "01:02:05.500". Milliseconds are cut, not rounded, so 59.9999 shows
// 59.999 and no carry into the seconds is needed. Hours are not wrapped at 24.
QString ZQLTimeView::formatInterval(double seconds) {
  const double magnitude = std::fabs(seconds);
  const auto whole = static_cast<long long>(magnitude);
  const auto ms = static_cast<int>((magnitude - static_cast<double>(whole)) * 1000);
  char text[64];
  std::snprintf(text, sizeof(text), "%.2lld:%.2lld:%.2lld.%.3d", whole / 3600, (whole / 60) % 60, whole % 60, ms);
  return QString::fromLatin1(text);
}

QString ZQLTimeView::timeString() const {
  if (!mFileStartTime || !mFileEndTime || !mFileCurrentTime) {
    return kNoTime;
  }
  switch (mActiveTimeMode) {
    case 0:
    // Both clock modes use the same call; mLocalTime, set by updateFormatters, makes the
    // difference between UTC and local time.
    case 1:
      return formatTimeOfDay(*mFileCurrentTime);
    case 2:
      return formatInterval(mFileCurrentTime->timeIntervalSinceTimestamp(*mFileStartTime));
    case 3:
      return formatInterval(mFileCurrentTime->timeIntervalSinceTimestamp(*mFileEndTime));
    case 4:
      return formatInterval(mFileEndTime->timeIntervalSinceTimestamp(*mFileStartTime));
    default:
      return kNoTime;
  }
}

// Gives a date for the two clock modes only, as an interval has none. "2024/03/09" becomes "Mar 09
// 2024", in the same zone as the time of day.
QString ZQLTimeView::dateString() const {
  if ((mActiveTimeMode != 0 && mActiveTimeMode != 1) || !mFileStartTime || !mFileEndTime || !mFileCurrentTime) {
    return QString();
  }
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string text = mFileCurrentTime->streamTimestamp().GetFormattedString(0, mLocalTime, false);
  // "YYYY/MM/DD HH:MM:SS"
  if (text.size() < 10) {
    return QString();
  }
  const int month = std::stoi(text.substr(5, 2));
  return QString("%1 %2 %3")
      .arg(kMonths[static_cast<std::size_t>(std::clamp(month, 1, 12) - 1)], QString::fromStdString(text.substr(8, 2)),
           QString::fromStdString(text.substr(0, 4)));
}

QSizeF ZQLTimeView::measureTimeString(const QString& text) const {
  double width = 0;
  double height = 0;
  for (const QChar c : text) {
    const auto found = mGlyphMasks.find(c);
    if (found == mGlyphMasks.end()) {
      // Characters without a mask take no room here, just as paintEvent skips them. The two must
      // agree, or the right-aligned text would miss its margin.
      continue;
    }
    width += found->second.width();
    height = std::max(height, static_cast<double>(found->second.height()));
  }
  return QSizeF(width, height);
}

// Marks the leading part of the text, up to the first digit from 1 to 9, as dim. In "00:04:10.000"
// the first four characters are dim, and everything from the 4 on is lit, later zeros included.
// There is one entry for each character, so paintEvent can index it by text position.
std::vector<bool> ZQLTimeView::dimCharacters(const QString& text) {
  std::vector<bool> dim;
  bool lit = false;
  for (const QChar c : text) {
    if (c >= QChar('1') && c <= QChar('9')) {
      lit = true;
    }
    dim.push_back(!lit);
  }
  return dim;
}

// Serves both as the outline of the background and as the clip for the mode row, so labels cannot
// spill past the rounded corners.
QPainterPath ZQLTimeView::displayShape() const {
  const double radius = mTheme.timeViewCornerRadius() - 1;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
  return shape;
}

QRectF ZQLTimeView::timeGlyphRect() const { return layout(timeString()).glyphs; }

QRectF ZQLTimeView::timeModeRowRect() const { return layout(timeString()).modeRow; }

ZQLTimeView::Layout ZQLTimeView::layout(const QString& text) const {
  Layout result;
  const double height = this->height();
  // The digits' ink sets the line, so that every text of the view sits on the same one.
  int inkTop = std::numeric_limits<int>::max();
  int inkBottom = -1;
  for (const QChar c : QString("0123456789")) {
    const auto found = mGlyphMasks.find(c);
    if (found == mGlyphMasks.end()) continue;
    const auto [first, last] = InkRows(found->second);
    if (last < first) continue;
    inkTop = std::min(inkTop, first);
    inkBottom = std::max(inkBottom, last);
  }
  const double ink = inkBottom >= inkTop ? inkBottom - inkTop + 1 : 0;
  // Without any inked digit, inkTop still holds the largest int and would throw maskTop far off.
  if (inkBottom < inkTop) inkTop = 0;
  const QFontMetricsF modeMetrics(ZQLQtTheme::Font(mTheme.timeViewTimeModeFont()));
  // The labels are capitals.
  const double modeHeight = std::ceil(modeMetrics.capHeight());
  // The spare height: a gap between the row and the time, the rest shared above and below.
  const double spare = std::floor(height - 2 * kInset - modeHeight - ink);
  // With a height of 60, labels 9 high and ink of 17, the spare height is 60 - 4 - 9 - 17 = 30.
  // The gap takes 10 and 10 goes above, so the time starts at 2 + 10 + 9 + 10 = 31, ends at 48 and
  // leaves 10 before the lower inset.
  const double gap = spare <= 0 ? 0 : std::max(1.0, std::floor(spare / 3));
  const double above = std::max(0.0, std::floor((spare - gap) / 2));
  // Too low for both, the time keeps its place above the bottom edge.
  const double glyphTop = spare >= 0 ? kInset + above + modeHeight + gap : height - kInset - ink;
  result.modeBaseline = glyphTop - gap;
  // Masks have empty rows above their ink, so they start higher by that amount: with ink from row
  // 4 and glyphTop 31, the mask is drawn at 27.
  result.maskTop = glyphTop - inkTop;
  const QSizeF size = measureTimeString(text);
  // The time is aligned to the right margin, so its right edge stays put when the text changes
  // length.
  const double x0 = Round(width() - (mTheme.timeViewSideMargin() + size.width()));
  result.glyphs = QRectF(x0, glyphTop, size.width(), ink);

  // The labels' offsets in the row.
  const double labelGap = Round(modeMetrics.horizontalAdvance("0"));
  // Offset from the row's start and width for each mode. Disabled modes keep {0, 0}, so the
  // indices still match mTimeModes.
  std::vector<std::pair<double, double>> labels(mTimeModes.size(), {0.0, 0.0});
  double total = 0;
  double activeCentre = -1;
  for (std::size_t i = 0; i < mTimeModes.size(); ++i) {
    if (!mTimeModes[i].enabled) continue;
    const double labelWidth = modeMetrics.horizontalAdvance(QString::fromStdString(mTimeModes[i].label));
    labels[i] = {total, labelWidth};
    if (mTimeModes[i].active) activeCentre = total + labelWidth * 0.5;
    total += Round(labelWidth + labelGap);
  }
  // The loop adds a gap after each label, including the last, so one is taken off. Labels 20 and
  // 22 wide with a gap of 7 start at 0 and 27, total 56 and make a row of 49. With no enabled
  // label the result would be negative, hence the floor at 0.
  const double rowWidth = std::max(0.0, total - labelGap);
  // Centred; a row wider than the display slides to show the active label whole in its middle.
  double modeX = Round((width() - rowWidth) * 0.5);
  const double left = kInset + mTheme.timeViewCornerRadius();
  const double right = width() - left;
  if (rowWidth > right - left && activeCentre >= 0) {
    // The condition above makes right - rowWidth less than left, as clamp requires. In a view 100
    // wide with left 10 and right 90, a row of 120 whose active centre is at 100 asks for 50 - 100
    // = -50 and is held at -30, so the row ends exactly at the right limit.
    modeX = Round(std::clamp(width() * 0.5 - activeCentre, right - rowWidth, left));
  }
  const double modeTop = result.modeBaseline - modeHeight;
  result.modeRow = QRectF(modeX, modeTop, rowWidth, modeHeight);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (mTimeModes[i].enabled)
      result.labels.emplace_back(modeX + labels[i].first, modeTop, labels[i].second, modeHeight);
    else
      result.labels.emplace_back();
  }
  return result;
}

// Negative and too large indices give an empty rectangle, and so does a disabled mode, for which
// layout stores an empty one.
QRectF ZQLTimeView::timeModeLabelRect(int mode) const {
  const Layout placed = layout(timeString());
  return mode >= 0 && static_cast<std::size_t>(mode) < placed.labels.size()
             ? placed.labels[static_cast<std::size_t>(mode)]
             : QRectF();
}

void ZQLTimeView::mousePressEvent(QMouseEvent*) { nextMode(); }

void ZQLTimeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  const double radius = mTheme.timeViewCornerRadius() - 1;
  // The background comes first and the reflection last, so that the reflection lies over the texts
  // like glass.
  ZQLDrawingUtils::drawBevelBackground(painter, displayShape(), Qt::black);

  const QString text = timeString();
  const Layout placed = layout(text);
  const double x0 = placed.glyphs.x();
  const QColor top =
      ZQLQtTheme::Color(mRecording ? mTheme.timeViewGlyphTopColorRecording() : mTheme.timeViewGlyphTopColor());
  const QColor bottom =
      ZQLQtTheme::Color(mRecording ? mTheme.timeViewGlyphBottomColorRecording() : mTheme.timeViewGlyphBottomColor());
  const double dimAlpha = mTheme.timeViewInactiveGlyphAlpha();
  QColor dimTop = top;
  QColor dimBottom = bottom;
  dimTop.setAlphaF(static_cast<float>(dimAlpha));
  dimBottom.setAlphaF(static_cast<float>(dimAlpha));
  const std::vector<bool> dim = dimCharacters(text);
  double x = x0;
  for (int i = 0; i < text.size(); ++i) {
    const auto found = mGlyphMasks.find(text[i]);
    if (found == mGlyphMasks.end()) {
      continue;
    }
    const QImage& mask = found->second;
    // The dim list is indexed by text position and not by glyphs drawn, so skipped characters do
    // not shift it.
    const bool isDim = dim[static_cast<std::size_t>(i)];
    ZQLDrawingUtils::fillImageMask(painter, mask, QPointF(x, placed.maskTop), isDim ? dimTop : top,
                                   isDim ? dimBottom : bottom, 0.5, -90, false, 0);
    // Advances by the full mask width, the same amount that measureTimeString adds up.
    x += mask.width();
  }

  // The mode row above the time.
  const QColor modeColor =
      ZQLQtTheme::Color(mRecording ? mTheme.timeViewTimeModeColorRecording() : mTheme.timeViewTimeModeColor());
  QColor inactiveModeColor = modeColor;
  inactiveModeColor.setAlphaF(static_cast<float>(mTheme.timeViewInactiveTimeModeAlpha()));
  const QFont modeFont = ZQLQtTheme::Font(mTheme.timeViewTimeModeFont());
  // The saved state confines the clip and the label font to the mode row; the date and the
  // reflection are painted without them.
  painter.save();
  painter.setClipPath(displayShape());
  painter.setFont(modeFont);
  for (std::size_t i = 0; i < mTimeModes.size(); ++i) {
    const auto& mode = mTimeModes[i];
    if (!mode.enabled) continue;
    painter.setPen(mode.active ? modeColor : inactiveModeColor);
    painter.drawText(QPointF(placed.labels[i].x(), placed.modeBaseline), QString::fromStdString(mode.label));
  }
  painter.restore();

  // The date beside the time of day.
  const QString date = dateString();
  if (!date.isEmpty()) {
    QFont dateFont = ZQLQtTheme::Font(mTheme.timeViewDateFont());
    // No taller than the time's digits.
    const double capHeight = QFontMetricsF(dateFont).capHeight();
    if (capHeight > placed.glyphs.height() && placed.glyphs.height() > 0) {
      // Scales the size by the ratio of the heights: capitals 20 high beside digits 15 high turn a
      // 12 point font into 9 points. The metrics are taken again afterwards, because the width and
      // baseline depend on the new size.
      dateFont.setPointSizeF(dateFont.pointSizeF() * placed.glyphs.height() / capHeight);
    }
    const QFontMetricsF dateMetrics(dateFont);
    const double left = bounds.x() + mTheme.timeViewSideMargin();
    const double dateWidth = dateMetrics.horizontalAdvance(date);
    // Centres the date between the left margin and the time. With left 10, the time at 122 and a
    // date 60 wide, it starts at 10 + (122 - 70) / 2 = 36, with 26 free on both sides. A date
    // wider than that space gives a start left of the margin, and it is then not drawn.
    const double dateX = left + (x0 - (left + dateWidth)) * 0.5;
    // Its capitals centred on the time's glyphs.
    const double dateBaseline = Round(placed.glyphs.center().y() + dateMetrics.capHeight() * 0.5);
    // Only where it fits beside the time.
    if (dateX >= left) {
      painter.setFont(dateFont);
      painter.setPen(modeColor);
      painter.drawText(QPointF(dateX, dateBaseline), date);
    }
  }
  ZQLDrawingUtils::drawReflection(painter, radius, bounds.adjusted(3, 3, -3, -3));
}
