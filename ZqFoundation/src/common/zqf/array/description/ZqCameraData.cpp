/*
 * Takes the position of one chosen camera and the available lenses out of an array description,
 * then offers both as a key-value list.
 */
#include <zqf/array/description/ZqCameraData.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/camera/description/ZqLens.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <string>
#include <utility>

ZqCameraData::ZqCameraData(const ArrayDescription& description, std::size_t cameraIndex) {
  const auto cameras = description.GetComponents(ArrayDescription::Component::Camera);
  // Tested before the index so that an array without cameras gets its own error. With two cameras,
  // indexes 0 and 1 pass and 2 throws out_of_range.
  if (cameras.empty()) {
    throw std::runtime_error("No cameras specified");
  }
  if (cameraIndex >= cameras.size()) {
    throw std::out_of_range("ZqCameraData: camera index " + std::to_string(cameraIndex) + " beyond the " +
                            std::to_string(cameras.size()) + " camera components");
  }
  mPosition = cameras[cameraIndex].position;
  // The lenses come from the description as a whole and don't depend on cameraIndex.
  mLenses = description.GetAvailableLenses();
}

ZqKeyValueList ZqCameraData::AsList() const {
  ZqValueList lenses;
  for (const auto& lens : mLenses) {
    lenses.Add(lens->AsList());
  }
  ZqKeyValueList list;
  list.Add({"Camera position (x,y,z)", mPosition.ToString(2)});
  list.Add({"lenstypes", std::move(lenses)});
  return list;
}
