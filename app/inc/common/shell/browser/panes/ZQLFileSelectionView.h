#pragma once

#include <QStyledItemDelegate>

#include <string>

// How an item of the file browser is drawn and renamed: a row with the picture at its left and,
// beside it, the whole name (broken over as many lines as it takes, anywhere where it has no
// spaces) over a line with the item's kind and length; the theme's selection colour behind a
// selected item, and in-place editing of the name that keeps the file's extension. The model
// decides whether the rename happens.
class ZQLFileSelectionView : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kMargin = 4;
  static constexpr int kPictureWidth = 64;
  static constexpr int kPictureHeight = 48;
  static constexpr int kTextGap = 6;

  using QStyledItemDelegate::QStyledItemDelegate;

  // The parts of an item's rectangle; the name's and the details' heights follow the font and
  // the width.
  static QRect pictureRect(const QRect& item);
  static QRect nameRect(const QRect& item, const QFont& font, const QString& name);
  static QRect detailsRect(const QRect& item, const QFont& font, const QString& name);
  // The kind and length line ("Mic array, 0:00:04").
  static QString detailsText(const QModelIndex& index);
  // The height of an item of that width showing the name.
  static int itemHeight(int width, const QFont& font, const QString& name);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;

  // The name a rename gives: a name without "." gets the old extension; any other extension is
  // replaced by the old one (take1.zql renamed take2.wav gives take2.zql).
  static std::string nameKeepingExtension(const std::string& oldName, const std::string& entered);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};
