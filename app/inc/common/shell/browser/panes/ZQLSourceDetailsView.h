#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QLabel;
class ZQLFileModel;
class ZqSourceAttributes;

// The details of the preview's main item: its start and end time as text and a row of 50 x 50
// pictures, one per stream group of the recording (the array's avatar for an array group, the
// camera's for an external video group, an empty picture for any other), each with a tool tip
// naming the device. The row is 0 high while no pictures are there and 80 high with them. Main
// thread; the attributes may load on another thread and are shown once they arrive, unless
// another item was set meanwhile.
class ZQLSourceDetailsView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLSourceDetailsView(QWidget* parent = nullptr);
  ~ZQLSourceDetailsView() override;

  // Replaces the content with that of the item; null empties the text and the pictures and
  // leaves the row's height as it is.
  void setInfo(const std::shared_ptr<ZQLFileModel>& item);

  QLabel* detailsText() const { return mDetailsText; }
  QWidget* arrayImagesContainer() const { return mArrayImagesContainer; }
  // 0 or 80.
  int arrayImageContainerHeight() const { return mArrayImageContainerHeight; }
  const std::vector<QLabel*>& pictures() const { return mPictures; }

 private:
  void SetRowHeight(int height);
  void BuildPictures(const ZqSourceAttributes& attributes);

  QLabel* mDetailsText;
  QWidget* mArrayImagesContainer;
  int mArrayImageContainerHeight = 0;
  std::vector<QLabel*> mPictures;
  // The item whose attributes may still arrive.
  std::weak_ptr<ZQLFileModel> mShown;
};
