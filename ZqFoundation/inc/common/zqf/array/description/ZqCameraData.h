#pragma once

#include <zqf/geometry/ZqPoint3.h>

#include <cstddef>
#include <memory>
#include <vector>

class ArrayDescription;
class ZqKeyValueList;
class ZqLens;

// What the calibration and diagnostics tools need to know of one camera of an array type: where
// the camera component sits in the array's frame and which lenses the type can carry. A plain
// value, held by its users through a shared pointer.
class ZqCameraData {
 public:
  // The position of camera component `cameraIndex` and the description's available lenses.
  // Throws std::runtime_error "No cameras specified" for a description without camera
  // components, std::out_of_range "ZqCameraData: camera index <index> beyond the <count> camera
  // components" for an index at or past their count, and the errors of
  // ArrayDescription::GetAvailableLenses.
  ZqCameraData(const ArrayDescription& description, std::size_t cameraIndex);

  // "Camera position (x,y,z)": the position as "x,y,z" with two significant digits each;
  // "lenstypes": the lenses' own lists, in order.
  ZqKeyValueList AsList() const;

  const std::vector<std::shared_ptr<ZqLens>>& GetLenses() const { return mLenses; }
  const ZqPoint3<float>& GetPosition() const { return mPosition; }

 private:
  std::vector<std::shared_ptr<ZqLens>> mLenses;
  ZqPoint3<float> mPosition;
};
