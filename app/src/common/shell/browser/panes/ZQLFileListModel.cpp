/*
 * Presents the controller's files to Qt item views as a flat list. The rows live in mItems, a
 * snapshot that reload() brings into line with the controller's list at construction and again
 * whenever filesChangedSignal fires. Reads are answered from the snapshot, with modelAt() as the
 * common bounds check. Edits take the other direction: setData() hands the new name to the
 * controller and leaves mItems as it is.
 */
#include <shell/browser/panes/ZQLFileListModel.h>

#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/panels/ZQLFileModel.h>

#include <zqf/codec/JpegImage.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/text/ZqFormat.h>

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

// The picture of an item without a thumbnail: a card with its type text.
QPixmap Placeholder(const ZQLFileModel& model) {
  QPixmap pixmap(128, 96);
  pixmap.fill(QColor(40, 44, 52));
  QPainter painter(&pixmap);
  painter.setPen(QColor(150, 160, 175));
  // A one-pixel outline reaches one pixel past the rectangle's right and bottom, so it is drawn
  // one smaller to stay inside the pixmap.
  painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
  std::string text = model.typeText();
  if (text.empty()) text = model.imageName().empty() ? "Recording" : model.imageName();
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromStdString(text));
  return pixmap;
}

}  // namespace

ZQLFileListModel::ZQLFileListModel(std::shared_ptr<ZQLSourceBrowserViewController> controller, QObject* parent)
    : QAbstractListModel(parent), mController(std::move(controller)) {
  // A signal emitted on the model's own thread reloads at once. From another thread the call is
  // queued, because rows must change on the thread the views use.
  mChanged = ZqScopedConnection::Create(mController->filesChangedSignal().connect([this] {
    QMetaObject::invokeMethod(
        this, [this] { reload(); }, Qt::AutoConnection);
  }));
  reload();
}

ZQLFileListModel::~ZQLFileListModel() = default;

int ZQLFileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(mItems.size());
}

std::shared_ptr<ZQLFileModel> ZQLFileListModel::modelAt(int row) const {
  // Null stands for any row out of range, including the -1 of an invalid index; data(), setData()
  // and flags() test for it.
  return row >= 0 && row < static_cast<int>(mItems.size()) ? mItems[static_cast<std::size_t>(row)] : nullptr;
}

int ZQLFileListModel::rowOf(const std::shared_ptr<ZQLFileModel>& model) const {
  // Compares the pointers, so another model object with the same path is not found.
  const auto found = std::find(mItems.begin(), mItems.end(), model);
  return found == mItems.end() ? -1 : static_cast<int>(found - mItems.begin());
}

QVariant ZQLFileListModel::data(const QModelIndex& index, int role) const {
  const auto model = modelAt(index.row());
  if (!model) {
    return {};
  }
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return QString::fromStdString(model->name());
    case Qt::ToolTipRole:
      return QString::fromStdString(model->path());
    case KindRole:
      return QString::fromStdString(model->typeText());
    case LengthRole: {
      const double seconds = (model->endTime() - model->startTime()).GetSeconds();
      return seconds > 0.0 ? QString::fromStdString(ZqFormat::GetDoubleSecondsAsClockString(seconds, false))
                           : QString();
    }
    case Qt::DecorationRole: {
      // Without a thumbnail, or with data that does not decode as JPEG, control falls through to
      // the placeholder. The picture is fitted into 128 by 96: one of 1920 by 1080 becomes 128 by
      // 72.
      if (const auto jpeg = model->thumbnail(); jpeg && jpeg->data) {
        QImage image;
        if (image.loadFromData(static_cast<const uchar*>(jpeg->data->Data()), static_cast<int>(jpeg->data->Size()),
                               "JPEG")) {
          return QPixmap::fromImage(image.scaled(128, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
      }
      return Placeholder(*model);
    }
    default:
      return {};
  }
}

bool ZQLFileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  const auto model = modelAt(index.row());
  if (!model || role != Qt::EditRole) {
    return false;
  }
  const std::string name = value.toString().toStdString();
  // An unchanged name counts as success, without asking the controller to rename anything.
  if (name == model->name()) {
    return true;
  }
  // The list follows the renamed file when the folder is read again.
  return mController->fileSelectionViewDidChangeName(name);
}

Qt::ItemFlags ZQLFileListModel::flags(const QModelIndex& index) const {
  const auto model = modelAt(index.row());
  if (!model) {
    return Qt::NoItemFlags;
  }
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (model->type() != 7) flags |= Qt::ItemIsEditable;
  return flags;
}

void ZQLFileListModel::reload() {
  const auto next = mController->files();
  // Rows that went away, from the last one up.
  for (int row = static_cast<int>(mItems.size()) - 1; row >= 0; --row) {
    // Going from A, B, C to A, D, C, E, this pass erases row 1, and the next inserts D at 1 and E
    // at 3. Changing single rows, not resetting the model, lets views keep their selection and
    // scroll position.
    if (std::find(next.begin(), next.end(), mItems[static_cast<std::size_t>(row)]) == next.end()) {
      beginRemoveRows(QModelIndex(), row, row);
      mItems.erase(mItems.begin() + row);
      endRemoveRows();
    }
  }
  // New rows at their place in the controller's order; the kept ones are in that order already.
  for (std::size_t row = 0; row < next.size(); ++row) {
    if (row < mItems.size() && mItems[row] == next[row]) {
      continue;
    }
    const int at = static_cast<int>(row);
    beginInsertRows(QModelIndex(), at, at);
    mItems.insert(mItems.begin() + at, next[row]);
    endInsertRows();
  }
  if (!mItems.empty()) {
    // A kept file may have a new name, thumbnail or length behind the same pointer, so the whole
    // range is announced. An empty list has no valid first and last index to announce.
    emit dataChanged(index(0), index(static_cast<int>(mItems.size()) - 1),
                     {Qt::DecorationRole, Qt::DisplayRole, KindRole, LengthRole});
  }
}
