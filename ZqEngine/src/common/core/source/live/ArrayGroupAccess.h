#pragma once

// What live sources read of an array group, written so that it builds against both the array
// group of today (cameras as plain descriptions, no key-value form) and the array group with
// secondary video sources and its key-value form. Once the latter is in every branch, the
// fallbacks go and the callers use the group directly.

#include <core/array/ArrayGroup.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <string>
#include <vector>

namespace arraygroupaccess {

template <typename Camera>
std::string CameraModel(const Camera& camera) {
  if constexpr (requires { camera.GetCameraModel(); }) {
    return camera.GetCameraModel();
  } else {
    return camera.GetName();
  }
}

// The camera model of each secondary video source, by index from 0.
template <typename Group>
std::vector<std::string> SecondaryCameraModels(const Group& group) {
  std::vector<std::string> models;
  if constexpr (requires { group.GetSecondaryVideoSourceAtIndex(0).GetCameraDescription(); }) {
    for (size_t i = 0; i < group.GetNumberOfSecondaryVideoSources(); ++i) {
      models.push_back(CameraModel(group.GetSecondaryVideoSourceAtIndex(i).GetCameraDescription()));
    }
  } else {
    for (const auto& camera : group.GetSecondaryCameras()) models.push_back(CameraModel(camera));
  }
  return models;
}

// The group's key-value form; without one, the element indexes and serial numbers and the
// camera models, which is all such a group holds.
template <typename Group>
ZqKeyValueList AsList(const Group& group) {
  if constexpr (requires { group.AsList(); }) {
    return group.AsList();
  } else {
    ZqValueList arrays;
    for (unsigned long i = 0; i < group.GetNumberOfArrayGroupElements(); ++i) {
      arrays.push_back(ZqValue(ZqKeyValueList{{"arrayGroupIndex", static_cast<long long>(i)},
                                              {"serialNumber", group.GetArrayGroupElementWithIndex(i).GetSerialNumber()}}));
    }
    ZqKeyValueList list{{"arrayCount", static_cast<long long>(group.GetNumberOfArrayGroupElements())},
                        {"arrays", ZqValue(std::move(arrays))}};
    const std::vector<std::string> models = SecondaryCameraModels(group);
    if (!models.empty()) {
      ZqValueList cameras;
      for (const auto& model : models) cameras.push_back(ZqValue(ZqKeyValueList{{"CameraModel", model}}));
      list.Add(ZqKeyValuePair("secondaryVideoSources", ZqValue(std::move(cameras))));
    }
    return list;
  }
}

}  // namespace arraygroupaccess
