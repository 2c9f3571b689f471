/*
 * Describes a camera by vendor, connection type and model, and finds pictures for it. Both
 * constructors end by loading the avatars that match vendor and type, and the picture lookup later
 * chooses among these. AsList and the list constructor are counterparts, so a description can be
 * stored and restored; avatars are not stored but looked up again.
 */
#include <zqf/camera/description/CameraDescription.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <cstdlib>
#include <utility>

CameraDescription::CameraDescription(Vendor vendor, Type type, std::string model)
    : mVendor(vendor), mType(type), mModel(std::move(model)) {
  FindAvatars();
}

// Vendor and type are required integers, cast without a range check; other numbers fall into the
// default branches below. A missing model becomes an empty string.
CameraDescription::CameraDescription(const ZqKeyValueList& list)
    : mVendor(static_cast<Vendor>(list.Get("CameraVendor").GetInt())),
      mType(static_cast<Type>(list.Get("CameraType").GetInt())),
      mModel(list.HasKey("CameraModel") ? list.Get("CameraModel").GetString() : std::string()) {
  FindAvatars();
}

// Builds the name from type, then vendor: a networked Axis camera gives "cam-net-axis". A type or
// vendor without a branch here adds nothing.
void CameraDescription::FindAvatars() {
  std::string name = "cam";
  if (mType == Network) {
    name += "-net";
  } else if (mType == Usb) {
    name += "-usb";
  }
  if (mVendor == Axis) {
    name += "-axis";
  } else if (mVendor == Mobotix) {
    name += "-mobotix";
  }
  const std::filesystem::path folder =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "ArrayAvatars_gfx";
  mAvatars = ZqAvatar::ParseAvatarListFromDirectory(folder, name);
}

// Returns null when no avatar has the requested format and orientation.
std::shared_ptr<ZqAvatar> CameraDescription::GetCameraAvatar(ZqAvatar::ImageFormat format,
                                                             ZqAvatar::Orientation orientation,
                                                             ZqSize2<int> size) const {
  std::shared_ptr<ZqAvatar> nearest;
  long long nearestDistance = 0;
  for (const std::shared_ptr<ZqAvatar>& avatar : mAvatars) {
    if (avatar->GetImageFormat() != format || avatar->GetOrientation() != orientation) {
      continue;
    }
    if (format == ZqAvatar::Svg) {
      return avatar;  // a drawing has no pixel size: the first one fits
    }
    const ZqSize2<int> shown = avatar->GetImageSize();
    // Widened before subtracting, so extreme sizes cannot overflow int. For a request of 100x100,
    // 64x64 scores 72 and 128x128 scores 56, so the larger wins.
    const long long distance = std::llabs(static_cast<long long>(shown.width) - size.width) +
                               std::llabs(static_cast<long long>(shown.height) - size.height);
    // The strict comparison keeps the earlier avatar on a tie.
    if (!nearest || distance < nearestDistance) {
      nearest = avatar;
      nearestDistance = distance;
    }
  }
  return nearest;
}

std::string CameraDescription::ToString() const {
  std::string text;
  switch (mVendor) {
    case Brellix:
      text = "Brellix ";
      break;
    case Axis:
      text = "Axis ";
      break;
    case Mobotix:
      text = "Mobotix ";
      break;
    default:
      text = "Unknown ";
      break;
  }
  if (mType == Network) {
    text += "Network";
  } else if (mType == Usb) {
    text += "Usb";
  }
  text += " Camera";
  if (!mModel.empty()) {
    text += ", " + mModel;
  }
  return text;
}

ZqKeyValueList CameraDescription::AsList() const {
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("CameraVendor", ZqValue(static_cast<long long>(mVendor))));
  list.Add(ZqKeyValuePair("CameraType", ZqValue(static_cast<long long>(mType))));
  // An empty model is left out, which the list constructor reads back as empty.
  if (!mModel.empty()) {
    list.Add(ZqKeyValuePair("CameraModel", ZqValue(mModel)));
  }
  return list;
}
