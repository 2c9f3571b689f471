#pragma once

#include <zqf/geometry/ZqSize2.h>
#include <zqf/image/ZqAvatar.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZqKeyValueList;

// What kind of camera a video source is: who made it, how it is attached and which model it is
// (the model is the camera's device name and may be empty), with the camera's pictures (avatars)
// found in the application's "ArrayAvatars_gfx" resource folder when it is built. A plain value,
// immutable once built, read from any thread.
//
// Key-value form: {"CameraVendor": vendor value, "CameraType": type value, "CameraModel": model},
// the model only when it is not empty.
class CameraDescription {
 public:
  enum Vendor : int32_t { Unknown = 0, Brellix = 1, Axis = 2, Mobotix = 3 };
  enum Type : int32_t { Network = 0, Usb = 1 };

  // An unknown network camera without model, and without avatars.
  CameraDescription() = default;
  // Both find the avatars: the pictures named "cam", then "-net" or "-usb" by type, then "-axis"
  // or "-mobotix" by vendor (ZqAvatar::ParseAvatarListFromDirectory, whose errors pass on).
  CameraDescription(Vendor vendor, Type type, std::string model);
  // Reads the key-value form: "CameraVendor" and "CameraType" are required integers, "CameraModel"
  // an optional text. Throws the key-value list's std::invalid_argument for a missing key and the
  // value's std::runtime_error for a value of another kind.
  explicit CameraDescription(const ZqKeyValueList& list);

  Vendor GetCameraVendor() const { return mVendor; }
  Type GetCameraType() const { return mType; }
  const std::string& GetCameraModel() const { return mModel; }

  // The vendor's text ("Unknown ", "Brellix ", "Axis ", "Mobotix "; another value prints as
  // "Unknown "), the type's ("Network", "Usb"; another value prints nothing), " Camera", then
  // ", " and the model when there is one.
  std::string ToString() const;
  ZqKeyValueList AsList() const;

  // Of the avatars of this format and orientation, the one whose size is nearest `size` (sum of
  // the width and height differences; the first found on a tie); empty when none fits.
  std::shared_ptr<ZqAvatar> GetCameraAvatar(ZqAvatar::ImageFormat format, ZqAvatar::Orientation orientation,
                                            ZqSize2<int> size) const;

  // The same vendor, type and model (the avatars follow from them).
  bool operator==(const CameraDescription& other) const {
    return mVendor == other.mVendor && mType == other.mType && mModel == other.mModel;
  }

 private:
  void FindAvatars();

  Vendor mVendor = Unknown;
  Type mType = Network;
  std::string mModel;
  std::vector<std::shared_ptr<ZqAvatar>> mAvatars;
};
