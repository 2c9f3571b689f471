#include <core/array/ArrayGroup.h>

#include <stdexcept>
#include <utility>

ArrayGroup::ArrayGroupElement::ArrayGroupElement(std::string serialNumber, ZqAffineTransform<float> transform,
                                                 std::optional<ArrayDescription::ArrayOutline> outline)
    : mSerialNumber(std::move(serialNumber)), mTransform(std::move(transform)), mOutline(std::move(outline)) {}

ArrayGroup::ArrayGroup(std::vector<ArrayGroupElement> elements, std::vector<CameraDescription> secondaryCameras)
    : mElements(std::move(elements)), mSecondaryCameras(std::move(secondaryCameras)) {}

std::shared_ptr<ArrayGroup> ArrayGroup::CreateSingleArrayGroup(std::string serialNumber,
                                                               ArrayDescription::ArrayOutline outline,
                                                               std::vector<CameraDescription> cameras) {
  std::vector<ArrayGroupElement> elements;
  elements.emplace_back(std::move(serialNumber), ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend),
                        std::move(outline));
  return std::make_shared<ArrayGroup>(std::move(elements), std::move(cameras));
}

const ArrayGroup::ArrayGroupElement& ArrayGroup::GetArrayGroupElementWithIndex(unsigned long index) const {
  if (index >= mElements.size()) {
    throw std::out_of_range("ArrayGroup::GetArrayGroupElementWithIndex index out of range");
  }
  return mElements[index];
}
