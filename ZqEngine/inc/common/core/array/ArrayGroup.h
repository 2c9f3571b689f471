#pragma once

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/input/array/ArrayDescription.h>
#include <zqf/input/camera/CameraDescription.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The placement of the arrays of one source relative to each other: one element per array,
// each with its serial number and its transform relative to the group, and the group's
// additional cameras. Read-only once built; shared as const.
class ArrayGroup {
 public:
  class ArrayGroupElement {
   public:
    // serialNumber may be empty (the element is matched by position then).
    ArrayGroupElement(std::string serialNumber, ZqAffineTransform<float> transform,
                      std::optional<ArrayDescription::ArrayOutline> outline = std::nullopt);

    const std::string& GetSerialNumber() const { return mSerialNumber; }
    // Offset and rotations of the array relative to the group.
    const ZqAffineTransform<float>& GetTransform() const { return mTransform; }
    // Empty when the element was built without an outline.
    const std::optional<ArrayDescription::ArrayOutline>& GetArrayOutline() const { return mOutline; }

   private:
    std::string mSerialNumber;
    ZqAffineTransform<float> mTransform;
    std::optional<ArrayDescription::ArrayOutline> mOutline;
  };

  ArrayGroup(std::vector<ArrayGroupElement> elements, std::vector<CameraDescription> secondaryCameras);

  // One element of that serial number and outline at the identity transform, with the cameras.
  static std::shared_ptr<ArrayGroup> CreateSingleArrayGroup(std::string serialNumber,
                                                            ArrayDescription::ArrayOutline outline,
                                                            std::vector<CameraDescription> cameras);

  unsigned long GetNumberOfArrayGroupElements() const { return mElements.size(); }
  // Throws std::out_of_range "ArrayGroup::GetArrayGroupElementWithIndex index out of range"
  // for an index not below the number of elements.
  const ArrayGroupElement& GetArrayGroupElementWithIndex(unsigned long index) const;
  // The number of the group's additional cameras.
  unsigned long GetNumberOfSecondaryVideoSources() const { return mSecondaryCameras.size(); }
  const std::vector<CameraDescription>& GetSecondaryCameras() const { return mSecondaryCameras; }

 private:
  std::vector<ArrayGroupElement> mElements;
  std::vector<CameraDescription> mSecondaryCameras;
};
