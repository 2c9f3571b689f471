/*
 * An item delegate for file names that draws the selection in theme colours and keeps a file's
 * extension when it is renamed. When an edit is committed, setModelData passes the typed text
 * through nameKeepingExtension before the model sees it.
 */
#include <shell/browser/ZQLFileSelectionView.h>

#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <QLineEdit>
#include <QPainter>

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
  // With the old name "run.txt", an entered "test" becomes "test.txt".
  if (entered.find('.') == std::string::npos) {
    return entered + oldExtension;
  }
  const std::string newExtension = LastExtension(entered);
  if (newExtension == oldExtension) {
    return entered;
  }
  std::string result = entered;
  // Replaces each occurrence of the typed extension, not just the last: with the old extension
  // ".txt", "b.md.md" becomes "b.txt.txt". The search goes on behind the inserted text, because an
  // old extension that contains the new one, such as ".mp4" and ".m", would otherwise be found
  // again without end.
  for (std::size_t at = result.find(newExtension); at != std::string::npos;
       at = result.find(newExtension, at + oldExtension.size())) {
    result.replace(at, newExtension.size(), oldExtension);
  }
  return result;
}

void ZQLFileSelectionView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  painter->fillRect(option.rect,
                    ToQColor(selected ? theme.fileSelectionSelectedColor() : theme.toolFrameBackgroundColor()));
  QStyleOptionViewItem plain = option;
  // Taken off the copy so that the base class does not draw the style's own highlight and focus
  // frame over the fill above.
  plain.state &= ~QStyle::State_Selected;
  plain.state &= ~QStyle::State_HasFocus;
  plain.palette.setColor(QPalette::Text, Qt::white);
  QStyledItemDelegate::paint(painter, plain, index);
}

void ZQLFileSelectionView::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  auto* field = qobject_cast<QLineEdit*>(editor);
  if (field == nullptr) {
    QStyledItemDelegate::setModelData(editor, model, index);
    return;
  }
  const std::string oldName = index.data(Qt::EditRole).toString().toStdString();
  const std::string name = nameKeepingExtension(oldName, field->text().toStdString());
  // When the model refuses the name, the editor goes back to the old one.
  if (!model->setData(index, QString::fromStdString(name), Qt::EditRole)) {
    field->setText(QString::fromStdString(oldName));
  }
}
