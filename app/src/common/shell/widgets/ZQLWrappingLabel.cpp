#include <shell/widgets/ZQLWrappingLabel.h>

#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace {

// The text as a layout takes it: a line feed starts a new line.
QString Laid(QString text) { return text.replace('\n', QChar::LineSeparator); }

// Lays the text out in lines of that width from the top; returns the height it takes.
double LayOut(QTextLayout& layout, double width) {
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  double height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  return height;
}

}  // namespace

ZQLWrappingLabel::ZQLWrappingLabel(Breaks breaks, QWidget* parent)
    : QLabel(parent), mAnywhere(breaks == Breaks::WordsOrAnywhere) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Between words the label draws itself (and can be selected from); the height follows here.
  setWordWrap(!mAnywhere);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(false);
  setSizePolicy(policy);
}

void ZQLWrappingLabel::setText(const QString& text) {
  QLabel::setText(text);
  followWidth();
}

int ZQLWrappingLabel::neededHeight(int width) const {
  const QMargins margins = contentsMargins();
  const int inner = std::max(1, width - margins.left() - margins.right());
  int height = fontMetrics().height();
  if (!text().isEmpty()) {
    if (mAnywhere) {
      QTextLayout layout(Laid(text()), font());
      height = static_cast<int>(std::ceil(LayOut(layout, inner)));
    } else {
      height = fontMetrics().boundingRect(QRect(0, 0, inner, 1 << 20), Qt::TextWordWrap, text()).height();
    }
  }
  return std::max(height, fontMetrics().height()) + margins.top() + margins.bottom();
}

QSize ZQLWrappingLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right();
  return QSize(width, neededHeight(this->width() > 0 ? this->width() : width));
}

QSize ZQLWrappingLabel::minimumSizeHint() const {
  // A few letters wide: the rest of the text goes onto further lines.
  return QSize(fontMetrics().averageCharWidth() * 4, minimumHeight());
}

void ZQLWrappingLabel::paintEvent(QPaintEvent* event) {
  if (!mAnywhere) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  QTextLayout layout(Laid(text()), font());
  const QRect area = contentsRect();
  LayOut(layout, area.width());
  layout.draw(&painter, area.topLeft());
}

void ZQLWrappingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  followWidth();
}

void ZQLWrappingLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) followWidth();
}

void ZQLWrappingLabel::followWidth() {
  const int needed = neededHeight(width());
  if (needed != minimumHeight()) setMinimumHeight(needed);
}
