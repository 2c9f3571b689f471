#pragma once

#include <QLabel>

// A plain text label that takes the lines its text needs at the width it gets, so that the text
// is shown whole in a narrow panel: its lines break between words, or, with WordsOrAnywhere,
// also inside a word too long for a line (a recording's name without spaces). Its minimum
// height follows its width; it has no height-for-width of its own, so that a scroll area around
// it still shrinks the other views to their minimum before it scrolls. Its text stays as given.
class ZQLWrappingLabel : public QLabel {
  Q_OBJECT

 public:
  enum class Breaks { Words, WordsOrAnywhere };
  explicit ZQLWrappingLabel(Breaks breaks, QWidget* parent = nullptr);

  // Sets the text and the minimum height it needs at the present width.
  void setText(const QString& text);
  // The height the text needs at that width, margins included.
  int neededHeight(int width) const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void followWidth();

  bool mAnywhere;
};
