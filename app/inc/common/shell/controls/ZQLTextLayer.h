#pragma once

#include <shell/theme/ZQLColor.h>

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

// One line of text over a rounded background of a colour or a gradient, the text's top left at
// the paddings from the view's top left; it can size itself to its text. The font starts as
// "LucidaGrande" at 12 points (drawn with DejaVu Sans), the text colour white, the background
// clear. Setting the text, the font or the text colour redraws; the other setters only store.
// Main thread.
class ZQLTextLayer : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLTextLayer(QWidget* parent = nullptr);

  // None when not set.
  const std::optional<QString>& string() const { return mString; }
  // Redraws only when the text changed.
  void setString(std::optional<QString> text);
  // The font is the widget's own (font(), setFont()); a change redraws.
  QColor fontColor() const { return mFontColor; }
  void setFontColor(const QColor& color);

  const std::optional<ZQLGradient>& backgroundGradient() const { return mBackgroundGradient; }
  void setBackgroundGradient(std::optional<ZQLGradient> gradient) { mBackgroundGradient = std::move(gradient); }
  double gradientAngle() const { return mGradientAngle; }
  void setGradientAngle(double degrees) { mGradientAngle = degrees; }
  QColor backgroundColor() const { return mBackgroundColor; }
  void setBackgroundColor(const QColor& color) { mBackgroundColor = color; }
  double cornerRadius() const { return mCornerRadius; }
  void setCornerRadius(double radius) { mCornerRadius = radius; }
  double topTextPadding() const { return mTopTextPadding; }
  void setTopTextPadding(double padding) { mTopTextPadding = padding; }
  double leadingTextPadding() const { return mLeadingTextPadding; }
  void setLeadingTextPadding(double padding) { mLeadingTextPadding = padding; }

  // The text's size with the font.
  QSizeF textSize() const;
  // Paddings h and v; the size becomes the text's plus 2h by 2v, rounded out to whole points.
  void sizeBoundsToText(double horizontalPadding, double verticalPadding);
  // Where the text is drawn (widget coordinates).
  QRectF textRect() const;
  // How often a redraw was asked for.
  int redisplayRequests() const { return mRedisplayRequests; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setNeedsDisplay();

  std::optional<QString> mString;
  QColor mFontColor = Qt::white;
  std::optional<ZQLGradient> mBackgroundGradient;
  double mGradientAngle = 0;
  QColor mBackgroundColor = Qt::transparent;
  double mCornerRadius = 0;
  double mTopTextPadding = 0;
  double mLeadingTextPadding = 0;
  int mRedisplayRequests = 0;
};
