/*
 * A row of segments of which one can be selected, each with a label or icon, a tool tip and an
 * optional badge. It can stand alone or mirror a QActionGroup, in which case segment i follows
 * action i and clicks trigger the actions. Press and release work as a pair: the press highlights
 * a segment through the cell, and the release over the same one selects it. Calls from code change
 * the selection silently; selectionChanged() is emitted only for clicks.
 */
#include <shell/controls/ZQLSegmentedControl.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <core/view/image/ZqImageUtil.h>

#include <zqf/error/ZqException.h>

#include <QAction>
#include <QActionGroup>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

ZQLSegmentedControl::ZQLSegmentedControl(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  loadTheme();
}

// Reads the theme that is current at the call and does not repaint. The cell holds the icon
// gradients itself and reads them in its own loadTheme().
void ZQLSegmentedControl::loadTheme() {
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  mBackgroundGradient = theme.segmentedControlBackgroundGradient();
  mPressedBackgroundGradient = theme.segmentedControlPressedBackgroundGradient();
  mBadgeFont = theme.segmentedControlBadgeFont();
  mBadgeErrorFont = theme.segmentedControlBadgeErrorFont();
  mBadgeFontColor = theme.segmentedControlBadgeFontColor();
  mBadgeErrorFontColor = theme.segmentedControlBadgeErrorFontColor();
  mBadgeBackgroundColor = theme.segmentedControlBadgeBackgroundColor();
  mBadgeErrorBackgroundColor = theme.segmentedControlBadgeErrorBackgroundColor();
}

void ZQLSegmentedControl::setSegmentCount(int count) {
  mSegments.resize(static_cast<size_t>(std::max(count, 0)));
  // Painting looks up a badge for each segment, so both lists must have the same length. New
  // segments start without a badge, and a negative count works like 0.
  mBadgeCounts.resize(mSegments.size(), 0);
  // A selection that no longer has a segment is dropped, not moved to a neighbour.
  if (mSelectedSegment >= count) {
    mSelectedSegment = -1;
  }
  update();
}

// The segment must already exist, so setSegmentCount() has to come first. The same holds for the
// other setters that take a segment.
void ZQLSegmentedControl::setLabel(const QString& label, int segment) {
  mSegments.at(segment).label = label;
  update();
}

void ZQLSegmentedControl::setImage(const QImage& image, const QString& name, bool isTemplate, int segment) {
  auto& entry = mSegments.at(segment);
  entry.image = image;
  entry.imageName = name;
  entry.isTemplate = isTemplate;
  update();
}

// Nothing visible changes, so there is no repaint.
void ZQLSegmentedControl::setToolTip(const QString& toolTip, int segment) { mSegments.at(segment).toolTip = toolTip; }

void ZQLSegmentedControl::setSegmentEnabled(bool enabled, int segment) {
  mSegments.at(segment).enabled = enabled;
  update();
}

// Read when the mouse is pressed: a segment with a menu is neither highlighted nor selected by a
// click.
void ZQLSegmentedControl::setSegmentHasMenu(bool hasMenu, int segment) { mSegments.at(segment).hasMenu = hasMenu; }

QImage ZQLSegmentedControl::lookUpImage(const QString& name) const {
  // A lookup function, if set, has the last word: even when it returns a null image, the files are
  // not searched.
  if (mImageLookup) {
    return mImageLookup(name);
  }
  // The first candidate that loads as an image wins. A null image tells the cell to keep the one
  // it has.
  for (const auto& candidate : ZqImageUtil::CandidateFiles(name.toStdString(), false)) {
    QImage image(QString::fromStdString(candidate.string()));
    if (!image.isNull()) {
      return image;
    }
  }
  return QImage();
}

void ZQLSegmentedControl::setSelectedSegment(int segment) {
  // An index outside the segments clears the selection.
  mSelectedSegment = segment >= 0 && segment < segmentCount() ? segment : -1;
  update();
}

void ZQLSegmentedControl::setActionGroup(QActionGroup* group) {
  // The old connections go first, or the previous group would go on changing the segments. With a
  // null group the segments keep their last state.
  disconnect(mTriggered);
  for (const auto& connection : mActionChanges) disconnect(connection);
  mActionChanges.clear();
  mActionGroup = group;
  if (group == nullptr) {
    return;
  }
  mTriggered = connect(group, &QActionGroup::triggered, this, [this] { followActions(); });
  for (QAction* action : group->actions()) {
    // A change of text, tool tip, enabled or checked state arrives through this signal. Only the
    // actions in the group at this moment are connected, so one added later needs another call to
    // be followed in full.
    mActionChanges.push_back(connect(action, &QAction::changed, this, [this] { followActions(); }));
  }
  followActions();
}

QActionGroup* ZQLSegmentedControl::actionGroup() const { return mActionGroup; }

// Copies the state of the actions into the segments. Images and badges are left alone, and
// selectionChanged() is not emitted.
void ZQLSegmentedControl::followActions() {
  if (!mActionGroup) {
    return;
  }
  const QList<QAction*> actions = mActionGroup->actions();
  if (segmentCount() != actions.size()) {
    setSegmentCount(static_cast<int>(actions.size()));
  }
  int checked = -1;
  for (int i = 0; i < actions.size(); ++i) {
    Segment& segment = mSegments[static_cast<size_t>(i)];
    segment.label = actions[i]->text();
    segment.toolTip = actions[i]->toolTip();
    segment.enabled = actions[i]->isEnabled();
    // If several actions are checked, the last one counts: with 0 and 2 checked, segment 2 is
    // selected. With none checked the selection is -1.
    if (actions[i]->isChecked()) checked = i;
  }
  mSelectedSegment = checked;
  update();
}

// A count of 0 shows no badge, and a negative one shows the error badge with an exclamation mark.
void ZQLSegmentedControl::setBadgeCount(int64_t count, int segment) {
  if (segment < 0 || static_cast<size_t>(segment) >= mBadgeCounts.size()) {
    throw ZqException(ZqErrorKind::InvalidInput, "Segment index beyond the badges: " + std::to_string(segment));
  }
  mBadgeCounts[static_cast<size_t>(segment)] = count;
  update();
}

// The margin of 1 leaves room for the bevel lines that paintEvent() draws above and below the bar.
QRectF ZQLSegmentedControl::contentRect() const { return QRectF(rect()).adjusted(1, 1, -1, -1); }

QRectF ZQLSegmentedControl::segmentFrame(int segment) const {
  const QRectF r = contentRect();
  // Counting at least one segment avoids a division by zero. A control 302 wide has 300 inside, so
  // three segments are 100 each and the second begins at 101.
  const float width = static_cast<float>(r.width()) / static_cast<float>(std::max(segmentCount(), 1));
  return QRectF(r.x() + segment * static_cast<double>(width), r.y(), width, r.height());
}

// Takes the first match, so a point on a shared edge belongs to the left segment. Returns -1
// outside the bar.
int ZQLSegmentedControl::segmentAt(QPointF point) const {
  for (int i = 0; i < segmentCount(); ++i) {
    if (segmentFrame(i).contains(point)) {
      return i;
    }
  }
  return -1;
}

// Segments are also dimmed when the whole control is disabled or its window is not the active one.
float ZQLSegmentedControl::segmentAlpha(int segment) const {
  const bool active = mSegments.at(segment).enabled && isEnabled() && isActiveWindow();
  return active ? 1.0f : 0.3f;
}

ZQLSegmentedControl::Badge ZQLSegmentedControl::badgeLayout(int segment) const {
  Badge badge;
  const int64_t count = mBadgeCounts.at(segment);
  badge.error = count < 0;
  badge.text = badge.error ? QStringLiteral("!") : QString::number(count);
  const QFontMetricsF metrics(ZQLQtTheme::Font(badge.error ? mBadgeErrorFont : mBadgeFont));
  const double tw = metrics.horizontalAdvance(badge.text);
  const double th = metrics.height();
  // Never narrower than high, so a single digit gets a circle. With a text height of 12, a text
  // width of 6 gives 12 and one of 18 gives 24.
  const double bw = std::max(th / 2 + tw, th);
  const QRectF frame = segmentFrame(segment);
  // The badge sits in the upper right corner of its segment.
  badge.rect = QRectF(frame.right() - bw, frame.y(), bw, th);
  badge.textOrigin = QPointF(badge.rect.x() + 0.5 + (bw - tw) / 2, badge.rect.y());
  return badge;
}

void ZQLSegmentedControl::drawBadge(QPainter& painter, int segment) const {
  const Badge badge = badgeLayout(segment);
  const QRectF& r = badge.rect;
  QPainterPath shape;
  if (badge.error) {
    // A triangle whose 2-point-wide tip lies on the badge's top edge.
    shape.moveTo(r.x() - 1 + r.width() / 2, r.y());
    shape.lineTo(r.x() + 1 + r.width() / 2, r.y());
    shape.lineTo(r.x() + r.width(), r.y() + r.height());
    shape.lineTo(r.x(), r.y() + r.height());
    shape.closeSubpath();
  } else {
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
  }
  painter.fillPath(shape, ZQLQtTheme::Color(badge.error ? mBadgeErrorBackgroundColor : mBadgeBackgroundColor));
  painter.setFont(ZQLQtTheme::Font(badge.error ? mBadgeErrorFont : mBadgeFont));
  painter.setPen(ZQLQtTheme::Color(badge.error ? mBadgeErrorFontColor : mBadgeFontColor));
  // Left alignment is enough here, as textOrigin is already placed to centre the text.
  painter.drawText(QRectF(badge.textOrigin, QSizeF(r.width(), r.height())), Qt::AlignLeft | Qt::AlignTop, badge.text);
}

namespace {

// The gradient at 90 degrees: its first colour at the bottom of the rectangle.
QLinearGradient Upwards(const ZQLGradient& gradient, const QRectF& rect) {
  return ZQLQtTheme::Gradient(gradient, rect.bottomLeft(), rect.topLeft());
}

}  // namespace

void ZQLSegmentedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF r = contentRect();
  QPainterPath path;
  path.addRoundedRect(r, 4, 4);
  // A bevel: a dark line above and a light one below the bar (shadows of blur 1).
  painter.fillPath(path.translated(0, -1), ZQLQtTheme::Color(ZQLColor::Calibrated(0, 0, 0, 0.6)));
  painter.fillPath(path.translated(0, 1), ZQLQtTheme::Color(ZQLColor::Calibrated(1, 1, 1, 0.4)));
  painter.fillPath(path, ZQLQtTheme::Color(mBackgroundGradient.start));
  painter.fillPath(path, Upwards(mBackgroundGradient, r));
  painter.save();
  // Keeps the highlight of the first and last segments, and the badges, within the rounded
  // corners.
  painter.setClipPath(path);
  for (int i = 0; i < segmentCount(); ++i) {
    const QRectF frame = segmentFrame(i);
    if (mCell.highlightedSegment() == i) {
      painter.fillRect(frame, Upwards(mPressedBackgroundGradient, frame));
    }
    mCell.drawSegment(painter, i, frame, const_cast<ZQLSegmentedControl&>(*this));
    // Separators lie on the left edge of a segment, so the first one has none.
    if (i > 0) {
      const QRectF separator = QRectF(frame.x(), frame.y() + 3, 1, frame.height() - 6).toAlignedRect();
      painter.fillRect(separator.translated(0, 1), ZQLQtTheme::Color(ZQLColor::CalibratedWhite(1, 0.4)));
      painter.fillRect(separator, ZQLQtTheme::Color(ZQLColor::CalibratedWhite(0, 0.3)));
    }
    if (mBadgeCounts.at(static_cast<size_t>(i)) != 0) {
      drawBadge(painter, i);
    }
  }
  painter.restore();
}

void ZQLSegmentedControl::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled() || event->button() != Qt::LeftButton) {
    return;
  }
  // The highlighted segment stays -1 for a press on a disabled segment or one with a menu, and the
  // release then does nothing.
  mCell.trackMouse(event->position(), contentRect(), *this);
  mPressedSegment = static_cast<int>(mCell.highlightedSegment());
  update();
}

void ZQLSegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    return;
  }
  // The press state is cleared before any action is triggered, so code run by the action finds the
  // control at rest.
  const int pressed = mPressedSegment;
  mPressedSegment = -1;
  mCell.stopTracking();
  update();
  // Moving to another segment before letting go cancels the click.
  if (pressed < 0 || segmentAt(event->position()) != pressed) return;
  // The segments of a group that is not exclusive are switches: a click turns the selected one
  // off again, as its action's toggling does (the group's signal then moves the selection).
  const bool switches = mActionGroup && mActionGroup->exclusionPolicy() == QActionGroup::ExclusionPolicy::None &&
                        pressed < mActionGroup->actions().size();
  if (switches) {
    // Triggering toggles the action, and followActions() then sets the selection from the checked
    // actions. If segment 1 was the only one on, a click on it leaves -1. The signal comes last,
    // so its listeners see the new selection.
    mActionGroup->actions()[pressed]->trigger();
    emit selectionChanged(this);
  } else if (pressed != mSelectedSegment) {
    // Set before the action runs, so its handlers already see the new selection. In this branch a
    // click on the selected segment has no effect.
    setSelectedSegment(pressed);
    if (mActionGroup && pressed < mActionGroup->actions().size()) {
      mActionGroup->actions()[pressed]->trigger();
    }
    emit selectionChanged(this);
  }
}

// Shows the tool tip of the segment under the pointer in place of one for the whole widget.
bool ZQLSegmentedControl::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int segment = segmentAt(help->pos());
    if (segment >= 0 && !mSegments[static_cast<size_t>(segment)].toolTip.isEmpty()) {
      // With the segment's rectangle given, Qt hides the tip once the pointer leaves that segment,
      // so that a neighbour can show its own.
      QToolTip::showText(help->globalPos(), mSegments[static_cast<size_t>(segment)].toolTip, this,
                         segmentFrame(segment).toRect());
    } else {
      QToolTip::hideText();
      // An ignored tool tip event goes on to the parent widget, which may have a tip of its own.
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}
