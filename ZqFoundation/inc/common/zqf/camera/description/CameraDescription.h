#pragma once

#include <cstdint>
#include <string>
#include <utility>

class ZqKeyValueList;

// What kind of camera a video source is: who made it, how it is attached and which model it is
// (the model is the camera's device name and may be empty). A plain value, immutable once built,
// read from any thread. The camera's pictures (avatars) are not held yet.
//
// Key-value form: {"CameraVendor": vendor value, "CameraType": type value, "CameraModel": model},
// the model only when it is not empty.
class CameraDescription {
 public:
  enum Vendor : int32_t { Unknown = 0, Brellix = 1, Axis = 2, Mobotix = 3 };
  enum Type : int32_t { Network = 0, Usb = 1 };

  // An unknown network camera without model.
  CameraDescription() = default;
  CameraDescription(Vendor vendor, Type type, std::string model)
      : mVendor(vendor), mType(type), mModel(std::move(model)) {}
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

  bool operator==(const CameraDescription&) const = default;

 private:
  Vendor mVendor = Unknown;
  Type mType = Network;
  std::string mModel;
};
