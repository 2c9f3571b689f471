#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/camera/description/CameraDescription.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ArrayConfiguration;
class ArrayGroup;

// Orders layout names byte by byte (unsigned), a prefix before its extensions, except that the
// name "omni" sorts as if it were "0mni": before "1x1", "2x1" and every name that starts with a
// letter.
struct cmpByStringAndOmnifirst {
  bool operator()(const std::string& left, const std::string& right) const;
};

// Layout name ("arrayGroupLegacyLayout") -> group, "omni" first.
using LegacyArrayGroupMap = std::map<std::string, std::shared_ptr<const ArrayGroup>, cmpByStringAndOmnifirst>;

// Microphone arrays that work together as one acoustic source. Each member array (element) is
// placed in the group's frame by a transform, an offset after rotations about X, then Y, then
// Z, and carries its outline for drawing; the group may also hold secondary video sources,
// cameras other than the arrays' own. Shared read-only (std::shared_ptr<const ArrayGroup>).
//
// The key-value form (AsList and the key-value constructor) is how groups are stored, reported
// and identified: the identifier of a group source is derived from its JSON text, so its keys,
// their order and its values are persistent.
//
// In the geometry operations, element vector i (microphone positions in metres in the array's
// own frame) belongs to element i of the group.
//
// Immutable apart from the mass-centre cache, which is filled once under a lock: every query may
// run on any thread.
class ArrayGroup {
 public:
  // One member array.
  class ArrayGroupElement {
   public:
    ArrayGroupElement(int index, std::string serialNumber, ZqAffineTransform<float> transform,
                      ArrayDescription::ArrayOutline outline);

    // The element's number in the group ("arrayGroupIndex"); lookups by index use the position
    // in the group instead.
    int GetIndex() const { return mIndex; }
    // The "ArraySerial" of the member array's input stream group; may be empty.
    const std::string& GetSerialNumber() const { return mSerialNumber; }
    // Maps microphone positions of the member array into the group frame.
    const ZqAffineTransform<float>& GetTransform() const { return mTransform; }
    const ArrayDescription::ArrayOutline& GetArrayOutline() const { return mOutline; }

   private:
    int mIndex;
    std::string mSerialNumber;
    ZqAffineTransform<float> mTransform;
    ArrayDescription::ArrayOutline mOutline;
  };

  // A camera of the group other than the arrays' own.
  class SecondaryVideoSource {
   public:
    explicit SecondaryVideoSource(CameraDescription description) : mDescription(std::move(description)) {}
    const CameraDescription& GetCameraDescription() const { return mDescription; }

   private:
    CameraDescription mDescription;
  };

  // From the key-value form: "Description" (text), "arrays" (element lists) and the optional
  // "secondaryVideoSources" (camera-description lists); "arrayCount" is not read. When the number
  // of "arrays" entries equals the number of default serial numbers, default i fills in a missing
  // "serialNumber" of entry i; otherwise a missing one is empty. Throws the key-value list's
  // std::invalid_argument for a missing required key, the value's std::runtime_error for a value
  // of another kind, and std::runtime_error "Shape is not known:<shape>" for an outline shape
  // other than "Rectangular", "Circular", "Hexagonal" and "Line".
  ArrayGroup(const ZqKeyValueList& list, std::vector<std::string> defaultSerialNumbers);
  ArrayGroup(std::string description, std::vector<ArrayGroupElement> elements,
             std::vector<SecondaryVideoSource> secondaryVideoSources);
  ArrayGroup(const ArrayGroup& other);
  ArrayGroup& operator=(const ArrayGroup& other);

  // A group "Single" of one element: index 0, the serial number, the identity transform and the
  // outline; one secondary video source per camera description, in order.
  static std::shared_ptr<ArrayGroup> CreateSingleArrayGroup(std::string serialNumber,
                                                            ArrayDescription::ArrayOutline outline,
                                                            std::vector<CameraDescription> cameras);

  // The layouts of the connected arrays' type (that of the first configuration) for up to as many
  // arrays as there are configurations: read from "beamforming/arrayGroups.json" of that type's
  // description folder in the platform's array-processing store (ArrayGroupConfigParser), with
  // "1x1" always set to the single-array group of the first array. Serial numbers of entries for
  // exactly as many arrays come from the configurations, in order. Empty for no configurations;
  // only "1x1" when the description has no folder or the folder no layouts file. A malformed
  // file is logged and gives the layouts read before the fault; a file that cannot be opened or
  // deciphered throws the stream's error, a description without outline "No Array Outline
  // parsed". Any thread.
  static LegacyArrayGroupMap GetAvailableLegacyArrayGroups(
      std::vector<std::shared_ptr<const ArrayConfiguration>> configurations);

  const std::string& GetDescription() const { return mDescription; }

  size_t GetNumberOfArrayGroupElements() const { return mElements.size(); }
  const std::vector<ArrayGroupElement>& GetArrayGroupElements() const { return mElements; }
  // The element at that position. Throws std::out_of_range "const ArrayGroup::ArrayGroupElement
  // &ArrayGroup::GetArrayGroupElementWithIndex(size_t) const: Element index out-of-range (<i> >=
  // <count>)".
  const ArrayGroupElement& GetArrayGroupElementWithIndex(size_t index) const;
  // The first element of exactly that serial number. Throws std::invalid_argument "Array group
  // element with serial number `<serial>` not found".
  const ArrayGroupElement& GetArrayGroupElementWithSerialNumber(const std::string& serialNumber) const;

  size_t GetNumberOfSecondaryVideoSources() const { return mSecondaryVideoSources.size(); }
  // Throws std::out_of_range "const ArrayGroup::SecondaryVideoSource
  // &ArrayGroup::GetSecondaryVideoSourceAtIndex(size_t) const".
  const SecondaryVideoSource& GetSecondaryVideoSourceAtIndex(size_t index) const;

  // The mean of every microphone position in the group frame. Computed by the first call and
  // kept: later calls return it whatever vectors they pass. Throws std::out_of_range "vector"
  // for more vectors than elements.
  ZqPoint3<float> GetArrayGroupMassCenter(const std::vector<ArrayDescription::MicrophoneElementVector>& vectors) const;
  // The centre of the bounding box of every microphone position in the group frame (not kept).
  // Throws std::out_of_range "vector" for more vectors than elements.
  ZqPoint3<float> ComputeArrayGroupCenter(const std::vector<ArrayDescription::MicrophoneElementVector>& vectors) const;
  // Copies of the vectors with every position in the group frame. Throws std::runtime_error
  // "std::vector<ArrayDescription::MicrophoneElementVector>
  // ArrayGroup::GetCorrectedArrayElementVectors(const
  // std::vector<ArrayDescription::MicrophoneElementVector> &) const: wrong number of element
  // vectors (<vectors> != <elements>)" unless there is one vector per element.
  std::vector<ArrayDescription::MicrophoneElementVector> GetCorrectedArrayElementVectors(
      const std::vector<ArrayDescription::MicrophoneElementVector>& vectors) const;

  // The key-value form: "arrayCount", "Description", "arrays", and "secondaryVideoSources" when
  // there are any. Offsets and rotations (radians) are the transform's components. Throws
  // std::runtime_error "Unknown shape" for an outline shape outside the four.
  ZqKeyValueList AsList() const;
  // An outline in the key-value form of the group's elements: "shape", "radius",
  // "enclosingRectangle", "flexible", "cornerRadius", "cameraPosition", "cameraRadius",
  // "arrayColor". Throws std::runtime_error "Unknown shape" for a shape outside the four.
  static ZqKeyValueList ShapeAsList(const ArrayDescription::ArrayOutline& outline);
  // "arrayCount" and "arrays" with each element's "arrayGroupIndex", "serialNumber", "offset" and
  // the rotations that are neither zero nor not-a-number.
  ZqKeyValueList AsUserDisplayableList() const;
  // The serial number of a one-element group; otherwise "ArrayGroup: (<serial>, <serial>, ...)".
  std::string AsPrintableText() const;

 private:
  std::string mDescription;
  std::vector<ArrayGroupElement> mElements;
  mutable std::mutex mMassCenterLock;
  mutable std::optional<ZqPoint3<float>> mMassCenter;
  std::vector<SecondaryVideoSource> mSecondaryVideoSources;
};
