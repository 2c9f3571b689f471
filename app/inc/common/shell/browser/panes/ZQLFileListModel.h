#pragma once

#include <zqf/signal/ZqScopedConnection.h>

#include <QAbstractListModel>

#include <memory>
#include <vector>

class ZQLFileModel;
class ZQLSourceBrowserViewController;

// The source browser's file list as a Qt model: one row per recording model of the controller,
// in its order. A change of the list removes and inserts only the rows that changed, so the
// rows of unchanged files keep their place in the view's selection. Renaming a row asks the
// controller to rename the file; a refused rename leaves the old name. Main thread.
class ZQLFileListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // Beside the name (DisplayRole): what the item is ("Mic array", "Movie", ...; empty when
  // unknown) and how long it lasts ("0:01:05"; empty without a time range).
  static constexpr int KindRole = Qt::UserRole + 1;
  static constexpr int LengthRole = Qt::UserRole + 2;

  explicit ZQLFileListModel(std::shared_ptr<ZQLSourceBrowserViewController> controller, QObject* parent = nullptr);
  ~ZQLFileListModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  std::shared_ptr<ZQLFileModel> modelAt(int row) const;
  int rowOf(const std::shared_ptr<ZQLFileModel>& model) const;
  // Takes the controller's list now.
  void reload();

 private:
  std::shared_ptr<ZQLSourceBrowserViewController> mController;
  std::vector<std::shared_ptr<ZQLFileModel>> mItems;
  ZqScopedConnection mChanged;
};
