/*
 * Draws a file as a picture with its wrapped name and a details line to the right, and handles
 * renaming in place. Row height, painting and the editor's position come from the same rectangle
 * functions, so a change to one of these moves them together. A finished edit passes through
 * nameKeepingExtension() before it goes to the model, which may refuse it.
 */
#include <shell/browser/panes/ZQLFileSelectionView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <shell/browser/panes/ZQLFileListModel.h>

#include <QFontMetrics>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

// The last part after a dot, with the dot; a name without dot gives "." and the whole name.
std::string LastExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return "." + (dot == std::string::npos ? name : name.substr(dot + 1));
}

QColor ToQColor(const ZQLColor& color) { return QColor::fromRgbF(color.red, color.green, color.blue, color.alpha); }

}  // namespace

std::string ZQLFileSelectionView::nameKeepingExtension(const std::string& oldName, const std::string& entered) {
  const std::string oldExtension = LastExtension(oldName);
  // Text without a dot gets the old extension appended: "fast" entered for "run.abc" becomes
  // "fast.abc".
  if (entered.find('.') == std::string::npos) {
    return entered + oldExtension;
  }
  const std::string newExtension = LastExtension(entered);
  if (newExtension == oldExtension) {
    return entered;
  }
  std::string result = entered;
  // The search resumes behind the inserted text, because the old extension may itself contain the
  // new one. With ".cpp" as the old one, "x.c" is matched at 1, becomes "x.cpp", and the search
  // goes on at 5; starting again at 1 would never end.
  for (std::size_t at = result.find(newExtension); at != std::string::npos;
       at = result.find(newExtension, at + oldExtension.size())) {
    result.replace(at, newExtension.size(), oldExtension);
  }
  return result;
}

QRect ZQLFileSelectionView::pictureRect(const QRect& item) {
  return {item.left() + kMargin, item.top() + kMargin, kPictureWidth, kPictureHeight};
}

namespace {

// File names often have no spaces, so lines may break at any character. Measuring and drawing the
// name must use the same flags, or the text would not fit its rectangle.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;

// Right of the picture, to the item's right margin.
QRect TextColumn(const QRect& item) {
  const int left = item.left() + ZQLFileSelectionView::kMargin + ZQLFileSelectionView::kPictureWidth +
                   ZQLFileSelectionView::kTextGap;
  // The height is just ample room for wrapping; nameRect() cuts it to what the name uses.
  // QRect::right() is the last column inside, 299 for a width of 300 from 0, hence the + 1. The
  // width stays at least 1 in a very narrow item.
  return {left, item.top() + ZQLFileSelectionView::kMargin,
          std::max(1, item.right() - ZQLFileSelectionView::kMargin - left + 1), 100000};
}

QFont DetailsFont(const QFont& font) {
  QFont smaller = font;
  // One point smaller, but not below 6. A font sized in pixels reports -1 here and so gets 6
  // points.
  smaller.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.0));
  return smaller;
}

}  // namespace

QRect ZQLFileSelectionView::nameRect(const QRect& item, const QFont& font, const QString& name) {
  const QRect column = TextColumn(item);
  // An empty name is measured as a space, which keeps one line of height for it. The result has
  // the column's full width, so that drawing wraps where measuring did.
  const QRect used = QFontMetrics(font).boundingRect(column, kTextFlags, name.isEmpty() ? QString(" ") : name);
  return {column.left(), column.top(), column.width(), used.height()};
}

QRect ZQLFileSelectionView::detailsRect(const QRect& item, const QFont& font, const QString& name) {
  const QRect above = nameRect(item, font, name);
  // QRect::bottom() is the last row inside the name, so the details start on the next one.
  return {above.left(), above.bottom() + 1, above.width(), QFontMetrics(DetailsFont(font)).height()};
}

QString ZQLFileSelectionView::detailsText(const QModelIndex& index) {
  const QString kind = index.data(ZQLFileListModel::KindRole).toString();
  const QString length = index.data(ZQLFileListModel::LengthRole).toString();
  // The comma appears just when both parts are present.
  if (kind.isEmpty()) return length;
  return length.isEmpty() ? kind : kind + ", " + length;
}

int ZQLFileSelectionView::itemHeight(int width, const QFont& font, const QString& name) {
  const QRect item(0, 0, width, 0);
  // The details' bottom counts from the item's top and includes the upper margin, which is taken
  // off to get the height of the text alone. The taller of picture and text then gets a margin
  // above and below.
  return std::max(kPictureHeight, detailsRect(item, font, name).bottom() + 1 - kMargin) + 2 * kMargin;
}

QSize ZQLFileSelectionView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The width decides how the name wraps and with it the height, so it has to match the width the
  // row is painted with.
  const auto* view = qobject_cast<const QListView*>(option.widget);
  // A row as wide as the list shows it.
  const int width = view != nullptr ? view->viewport()->width() - 2 * view->spacing() : option.rect.width();
  return {std::max(width, kPictureWidth + 2 * kMargin), itemHeight(width, option.font, index.data().toString())};
}

void ZQLFileSelectionView::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const {
  const QRect name = nameRect(option.rect, option.font, index.data().toString());
  // A name wrapped over several lines is covered in full; a short one still gets the height the
  // editor asks for.
  editor->setGeometry(name.left(), name.top(), name.width(), std::max(editor->sizeHint().height(), name.height()));
}

void ZQLFileSelectionView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  painter->fillRect(option.rect,
                    ToQColor(selected ? theme.fileSelectionSelectedColor() : theme.toolFrameBackgroundColor()));
  const QRect picture = pictureRect(option.rect);
  const QPixmap pixmap = index.data(Qt::DecorationRole).value<QPixmap>();
  if (!pixmap.isNull()) {
    const QPixmap scaled = pixmap.scaled(picture.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter->drawPixmap(picture.left() + (picture.width() - scaled.width()) / 2,
                        picture.top() + (picture.height() - scaled.height()) / 2, scaled);
  }
  const QString name = index.data().toString();
  // The view paints other rows with this painter, so font and pen are put back afterwards.
  painter->save();
  painter->setFont(option.font);
  painter->setPen(Qt::white);
  painter->drawText(nameRect(option.rect, option.font, name), kTextFlags, name);
  painter->setFont(DetailsFont(option.font));
  painter->setPen(QColor(170, 180, 195));
  painter->drawText(detailsRect(option.rect, option.font, name), Qt::AlignLeft | Qt::AlignTop, detailsText(index));
  painter->restore();
}

void ZQLFileSelectionView::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  auto* field = qobject_cast<QLineEdit*>(editor);
  if (field == nullptr) {
    QStyledItemDelegate::setModelData(editor, model, index);
    return;
  }
  const std::string oldName = index.data(Qt::EditRole).toString().toStdString();
  const std::string name = nameKeepingExtension(oldName, field->text().toStdString());
  // If the model refuses the name, the field shows the old one again.
  if (!model->setData(index, QString::fromStdString(name), Qt::EditRole)) {
    field->setText(QString::fromStdString(oldName));
  }
}
