#pragma once

#include <QStyledItemDelegate>

#include <string>

// How an item of the file browser is drawn and renamed: a picture with the name under it, the
// theme's selection colour behind a selected item, and in-place editing of the name that keeps
// the file's extension. The model decides whether the rename happens.
class ZQLFileSelectionView : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The name a rename gives: a name without "." gets the old extension; any other extension is
  // replaced by the old one (take1.zql renamed take2.wav gives take2.zql).
  static std::string nameKeepingExtension(const std::string& oldName, const std::string& entered);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};
