/*
 * Shows the details of one recording: its start and end time as text and, for a single-source
 * recording, a row with one picture label per group in its source attributes. setInfo empties the
 * pane, writes the text and then gets the attributes, either at once if they are loaded or through
 * a callback that comes back on the main queue. BuildPictures turns those attributes into labels
 * and opens the row. The weak reference mShown links the two steps, so a late result is used only
 * while its item is still on display.
 */
#include <shell/browser/panes/ZQLSourceDetailsView.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/panels/ZQLFileModel.h>

#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/ZqSourceAttributes.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/camera/description/CameraDescription.h>
#include <zqf/image/ZqAvatar.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr int kPictureSize = 50;
// A step of 60 leaves a gap of 10 pixels between pictures 50 wide: group 2 covers x from 120 to
// 170.
constexpr int kPictureStep = 60;
constexpr int kRowShown = 80;

// The fallback stands in only for a missing key; a key that is present gives its converted value,
// even if that is an empty string.
std::string Text(const ZqKeyValueList& list, const char* key, const char* fallback) {
  return list.HasKey(key) ? list.Get(key).ConvertToString() : std::string(fallback);
}

// Returns true only once the label has its pixmap, so callers add a tooltip just to pictures that
// can be seen. A missing avatar, missing data or undecodable bytes leave the label blank.
bool ShowAvatar(QLabel& view, const std::shared_ptr<ZqAvatar>& avatar) {
  if (!avatar) {
    return false;
  }
  const auto data = avatar->GetImageData();
  QPixmap pixmap;
  if (!data || !pixmap.loadFromData(static_cast<const uchar*>(data->Data()), static_cast<uint>(data->Size()))) {
    return false;
  }
  // Both sides are capped at 50 while the ratio is kept, so an image of 256 by 128 ends up as 50
  // by 25.
  view.setPixmap(pixmap.scaled(kPictureSize, kPictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  return true;
}

// Takes the group's own description if it has one, otherwise derives one from the group's first
// stream. Without a stream, or if that stream is not video, the result is a default description.
CameraDescription DescriptionOfCameraGroup(const ZqSourceAttributes& attributes, size_t group,
                                           const ZqKeyValueList& groupList) {
  if (groupList.HasKey("CameraDescription")) {
    return CameraDescription(groupList.Get("CameraDescription").GetKeyValueList());
  }
  // Has to come before the read of stream 0, which does not exist in an empty group.
  if (attributes.GetStreamCount(group) == 0) {
    return CameraDescription();
  }
  const ZqKeyValueList stream = attributes.GetStreamAttributes(group, 0);
  if (Text(stream, "Type", "") != "VideoStream") {
    return CameraDescription();
  }
  const std::string type = Text(stream, "CameraType", "Unknown");
  const CameraDescription::Vendor vendor = type == "IpCameraTypeAxis"      ? CameraDescription::Axis
                                           : type == "IpCameraTypeMobotix" ? CameraDescription::Mobotix
                                                                           : CameraDescription::Unknown;
  return CameraDescription(vendor, CameraDescription::Network, Text(stream, "CameraName", ""));
}

}  // namespace

ZQLSourceDetailsView::ZQLSourceDetailsView(QWidget* parent)
    : QWidget(parent), mDetailsText(new QLabel(this)), mArrayImagesContainer(new QWidget(this)) {
  setObjectName("detailsView");
  mDetailsText->setObjectName("detailsText");
  mDetailsText->setWordWrap(true);
  mArrayImagesContainer->setObjectName("arrayImagesContainer");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mDetailsText);
  layout->addWidget(mArrayImagesContainer);
  SetRowHeight(0);
}

ZQLSourceDetailsView::~ZQLSourceDetailsView() = default;

// The labels are placed by hand and the container has no layout, so nothing would give it a height
// by itself. Zero hides the row.
void ZQLSourceDetailsView::SetRowHeight(int height) {
  mArrayImageContainerHeight = height;
  mArrayImagesContainer->setFixedHeight(height);
}

void ZQLSourceDetailsView::setInfo(const std::shared_ptr<ZQLFileModel>& item) {
  // Deleting a label also takes it out of its parent container, so Qt does not delete it twice.
  // The list must be cleared right after, as its pointers are then dangling.
  for (QLabel* picture : mPictures) delete picture;
  mPictures.clear();
  mDetailsText->clear();
  // Set before the null check and before any load starts, so a pending callback for the previous
  // item no longer matches.
  mShown = item;
  if (!item) {
    return;
  }
  // A default timestamp counts as no time known, and then the end time is left out as well.
  if (item->startTime() != ZqTimestamp()) {
    mDetailsText->setText(
        QString::fromStdString("Start time:\t\t" + item->startTime().GetFormattedString(2, false, false) +
                               "\nEnd time:\t\t" + item->endTime().GetFormattedString(2, false, false)));
  }
  // Runs after the time text on purpose of order: for type 8 this message replaces it.
  if (item->type() == 8) {
    mDetailsText->setText("Encrypted file. No metadata available.");
  }
  SetRowHeight(0);
  const auto single = std::dynamic_pointer_cast<ZQLSingleSourceModel>(item);
  if (!single || !item->isZqlRecording()) {
    return;
  }
  if (const auto loaded = single->loadedSourceAttributes()) {
    BuildPictures(*loaded);
    return;
  }
  // Neither capture keeps its object alive: the QPointer turns null when the view is destroyed,
  // and the weak pointer lets the model go while loading.
  QPointer<ZQLSourceDetailsView> view(this);
  const std::weak_ptr<ZQLSingleSourceModel> weakItem = single;
  single->loadSourceAttributes(
      [view, weakItem] {
        // Widgets may be touched only on the main thread, so the checks run inside the dispatched
        // block, right before use.
        ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([view, weakItem] {
          const auto model = weakItem.lock();
          // Attributes of an item that is no longer shown are dropped.
          if (!view || !model || view->mShown.lock() != model) {
            return;
          }
          if (const auto attributes = model->loadedSourceAttributes()) view->BuildPictures(*attributes);
        });
      },
      [](const std::string&) {});
}

// Appends to mPictures without clearing it, so setInfo has to empty the list first. A group of
// another type, or one whose avatar fails, still gets a blank label, which keeps each position
// equal to 60 times the group index.
void ZQLSourceDetailsView::BuildPictures(const ZqSourceAttributes& attributes) {
  for (size_t group = 0; group < attributes.GetGroupCount(); ++group) {
    const ZqKeyValueList groupList = attributes.GetGroupAttributes(group);
    const std::string type = Text(groupList, "Type", "");
    auto* picture = new QLabel(mArrayImagesContainer);
    picture->setObjectName("groupPicture");
    picture->setGeometry(kPictureStep * static_cast<int>(group), 0, kPictureSize, kPictureSize);
    if (type == "MicrophoneArray") {
      const std::string serial = Text(groupList, "ArraySerial", "unknown");
      const std::string part = Text(groupList, "ArrayPartNumber", "unknown");
      const std::string firmware = Text(groupList, "ArrayFirmwareVersion", "unknown");
      const std::string rate = Text(groupList, "ArraySampleRate", "-1");
      // Caught per group, so one bad configuration is logged and the remaining groups still get
      // their pictures.
      try {
        const auto configuration = ArrayConfiguration::Create(groupList);
        const auto avatar =
            configuration->GetArrayDescription().GetArrayAvatar(ZqAvatar::Png, ZqAvatar::Front, ZqSize2<int>(128, 128));
        if (ShowAvatar(*picture, avatar)) {
          picture->setToolTip(QString::fromStdString("Serial: " + serial + "\nArrayType: " + part +
                                                     "\nFirmware: " + firmware + "\nSamplerate: " + rate));
        }
      } catch (const std::exception& error) {
        ZqPrintError("%s, %s", "ZQLSourceDetailsView -setInfo:", error.what());
      }
    } else if (type == "ExternalVideoFeed") {
      const std::string cameraName = Text(groupList, "CameraName", "");
      try {
        const CameraDescription description = DescriptionOfCameraGroup(attributes, group, groupList);
        const auto avatar = description.GetCameraAvatar(ZqAvatar::Png, ZqAvatar::Front, ZqSize2<int>(256, 256));
        if (ShowAvatar(*picture, avatar)) {
          picture->setToolTip(QString::fromStdString(cameraName.empty() ? description.ToString()
                                                                        : description.ToString() + "\n" + cameraName));
        }
      } catch (const std::exception& error) {
        ZqPrintError("%s, %s", "ZQLSourceDetailsView -setInfo:", error.what());
      }
    }
    // Inside the loop, so attributes without groups leave the row closed.
    SetRowHeight(kRowShown);
    // A child created after its parent became visible stays hidden until it is shown explicitly.
    picture->show();
    mPictures.push_back(picture);
  }
}
