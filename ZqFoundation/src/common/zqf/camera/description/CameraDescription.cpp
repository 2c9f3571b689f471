#include <zqf/camera/description/CameraDescription.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

CameraDescription::CameraDescription(const ZqKeyValueList& list)
    : mVendor(static_cast<Vendor>(list.Get("CameraVendor").GetInt())),
      mType(static_cast<Type>(list.Get("CameraType").GetInt())),
      mModel(list.HasKey("CameraModel") ? list.Get("CameraModel").GetString() : std::string()) {}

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
  if (!mModel.empty()) {
    list.Add(ZqKeyValuePair("CameraModel", ZqValue(mModel)));
  }
  return list;
}
