/*
 * Models a group of microphone arrays mounted together: each element carries an index, a serial
 * number, an outline and a transform from the array's own coordinates to the group's. Groups are
 * built from a key-value list or from ready parts, and AsList writes the same form back. The
 * geometry methods take one microphone vector per array and pair vector i with element i, so
 * callers must keep both in the same order. The mass centre is cached by a const method, which is
 * why it has its own mutex and why copying is written out by hand.
 */
#include <core/array/ArrayGroup.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroupConfigParser.h>

#include <zqf/crypto/ZqVirtualFolder.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqFixedMatrix.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/image/ZqColor.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using Outline = ArrayDescription::ArrayOutline;

// Matches the exact, case-sensitive names that ShapeText writes, so "circular" is refused. A new
// shape has to be added to both functions, or saved outlines cannot be read back.
Outline::Shape ShapeFromText(const std::string& text) {
  if (text == "Rectangular") {
    return Outline::Rectangular;
  }
  if (text == "Circular") {
    return Outline::Circular;
  }
  if (text == "Hexagonal") {
    return Outline::Hexagonal;
  }
  if (text == "Line") {
    return Outline::Line;
  }
  throw std::runtime_error("Shape is not known:" + text);
}

// The switch has no default, which lets compilers warn when an enumerator has no case. A value
// outside the four cases falls through to the throw instead of being written as an empty name.
std::string ShapeText(Outline::Shape shape) {
  switch (shape) {
    case Outline::Rectangular:
      return "Rectangular";
    case Outline::Circular:
      return "Circular";
    case Outline::Hexagonal:
      return "Hexagonal";
    case Outline::Line:
      return "Line";
  }
  throw std::runtime_error("Unknown shape");
}

// The outline list: "radius", "enclosingRectangle", "flexible" and "shape" required, the rest
// with the defaults of the group's key-value form (which differ from a fresh outline's).
Outline OutlineFromList(const ZqKeyValueList& list) {
  Outline outline;
  outline.radius = static_cast<float>(list.Get("radius").ConvertToDouble());
  outline.enclosingRectangle = ZqRectangle2<float>(list.Get("enclosingRectangle").GetKeyValueList());
  outline.flexible = list.Get("flexible").ConvertToBoolean();
  outline.shape = ShapeFromText(list.Get("shape").GetString());
  outline.cornerRadius = static_cast<float>(list.GetDefault("cornerRadius", ZqValue(0.0)).ConvertToDouble());
  // The key is tested first because the fallback is a finished point, not a list value that
  // FromValue would have to parse.
  outline.cameraPosition = list.HasKey("cameraPosition")
                               ? ZqPoint3Serializer<float>::FromValue(list.Get("cameraPosition"))
                               : ZqPoint3<float>(0.0f, 0.0f, 0.0f);
  outline.cameraRadius = static_cast<float>(list.GetDefault("cameraRadius", ZqValue(0.0)).ConvertToDouble());
  outline.arrayColor =
      list.HasKey("arrayColor") ? ZqColor(list.Get("arrayColor").GetKeyValueList()) : ZqColor(0.0f, 0.0f, 0.0f, 1.0f);
  return outline;
}

// Writes all eight fields, including those that OutlineFromList treats as optional, so an outline
// that is saved and reloaded does not pick up the reader's defaults.
ZqKeyValueList OutlineAsList(const Outline& outline) {
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("shape", ZqValue(ShapeText(outline.shape))));
  list.Add(ZqKeyValuePair("radius", ZqValue(outline.radius)));
  list.Add(ZqKeyValuePair("enclosingRectangle", ZqValue(outline.enclosingRectangle.AsList())));
  list.Add(ZqKeyValuePair("flexible", ZqValue(outline.flexible)));
  list.Add(ZqKeyValuePair("cornerRadius", ZqValue(outline.cornerRadius)));
  list.Add(ZqKeyValuePair("cameraPosition", ZqPoint3Serializer<float>::AsValue(outline.cameraPosition)));
  list.Add(ZqKeyValuePair("cameraRadius", ZqValue(outline.cameraRadius)));
  list.Add(ZqKeyValuePair("arrayColor", ZqValue(outline.arrayColor.AsList())));
  return list;
}

// Stored angles are in radians; AsList writes them with Rad(), and the two must keep the same
// unit.
ZqAngle<float> RadiansOf(const ZqValue& value) { return ZqAngle<float>(value.Get<float>(), ZqAngle<float>::Radians); }

ArrayGroup::ArrayGroupElement ElementFromList(const ZqKeyValueList& list, const std::string& defaultSerialNumber) {
  // Each operation multiplies on the right: M = T(offset) Rz Ry Rx, so a microphone is rotated
  // about X first, then Y, then Z, and shifted last.
  ZqAffineTransform<float> transform(ZqAffineTransform<float>::Append);
  // The order of these four calls matters. With offset (2, 0, 0) and rotationZ of pi, a microphone
  // at (1, 0, 0) turns to (-1, 0, 0) and then shifts to (1, 0, 0). Were Translate called last, the
  // shift would come first and the result would be (-3, 0, 0).
  transform.Translate(ZqPoint3Serializer<float>::FromValue(list.Get("offset")));
  transform.Rotate(RadiansOf(list.Get("rotationZ")), ZqFixedMatrix::Z);
  transform.Rotate(RadiansOf(list.Get("rotationY")), ZqFixedMatrix::Y);
  transform.Rotate(RadiansOf(list.Get("rotationX")), ZqFixedMatrix::X);
  Outline outline = OutlineFromList(list.Get("arrayOutline").GetKeyValueList());
  // This index is carried along as data and is not compared with the element's place in the list;
  // GetArrayGroupElementWithIndex goes by place.
  const int index = list.Get("arrayGroupIndex").Get<int>();
  // A serial number in the entry itself wins over the default passed in.
  std::string serialNumber = list.GetDefault("serialNumber", ZqValue(defaultSerialNumber)).Get<std::string>();
  return ArrayGroup::ArrayGroupElement(index, std::move(serialNumber), std::move(transform), std::move(outline));
}

std::vector<ArrayGroup::ArrayGroupElement> ElementsFromList(const ZqValueList& arrays,
                                                            const std::vector<std::string>& defaultSerialNumbers) {
  // Defaults are paired with entries by position, which makes sense just when there are equally
  // many of both. With two arrays and three serial numbers none is used, and an entry without its
  // own number gets an empty one. The test also keeps defaultSerialNumbers[i] in range.
  const bool useDefaults = arrays.Size() == defaultSerialNumbers.size();
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  size_t i = 0;
  for (auto entry = arrays.Begin(); entry != arrays.End(); ++entry, ++i) {
    elements.push_back(ElementFromList(entry->GetKeyValueList(), useDefaults ? defaultSerialNumbers[i] : ""));
  }
  return elements;
}

std::vector<ArrayGroup::SecondaryVideoSource> SecondaryVideoSourcesFromList(const ZqKeyValueList& list) {
  std::vector<ArrayGroup::SecondaryVideoSource> sources;
  // An absent key counts as no sources. The value sits in a named local so that it outlives the
  // loop running over the list taken from it.
  const ZqValue sourceList = list.GetDefault("secondaryVideoSources", ZqValue(ZqValueList()));
  for (const ZqValue& entry : sourceList.GetValueList()) {
    sources.emplace_back(CameraDescription(entry.GetKeyValueList()));
  }
  return sources;
}

// The element an element vector belongs to; std::out_of_range "vector" beyond the group.
const ArrayGroup::ArrayGroupElement& ElementOfVector(const std::vector<ArrayGroup::ArrayGroupElement>& elements,
                                                     size_t index) {
  // The limit is the number of elements, so a surplus vector throws while missing ones go
  // unnoticed here. GetCorrectedArrayElementVectors is stricter and demands equal counts.
  if (index >= elements.size()) {
    throw std::out_of_range("vector");
  }
  return elements[index];
}

}  // namespace

// Gives outside callers the same layout that AsList stores under "arrayOutline".
ZqKeyValueList ArrayGroup::ShapeAsList(const ArrayDescription::ArrayOutline& outline) { return OutlineAsList(outline); }

ArrayGroup::ArrayGroupElement::ArrayGroupElement(int index, std::string serialNumber,
                                                 ZqAffineTransform<float> transform,
                                                 ArrayDescription::ArrayOutline outline)
    : mIndex(index),
      mSerialNumber(std::move(serialNumber)),
      mTransform(std::move(transform)),
      mOutline(std::move(outline)) {}

// Description and arrays are read without a fallback, secondaryVideoSources may be absent. The
// arrayCount entry that AsList writes is not consulted: the number of elements is the length of
// "arrays".
ArrayGroup::ArrayGroup(const ZqKeyValueList& list, std::vector<std::string> defaultSerialNumbers)
    : mDescription(list.Get("Description").Get<std::string>()),
      mElements(ElementsFromList(list.Get("arrays").GetValueList(), defaultSerialNumbers)),
      mSecondaryVideoSources(SecondaryVideoSourcesFromList(list)) {}

ArrayGroup::ArrayGroup(std::string description, std::vector<ArrayGroupElement> elements,
                       std::vector<SecondaryVideoSource> secondaryVideoSources)
    : mDescription(std::move(description)),
      mElements(std::move(elements)),
      mSecondaryVideoSources(std::move(secondaryVideoSources)) {}

// Written out because a std::mutex cannot be copied; the new group gets a lock of its own and
// takes over the centre already computed, if there is one.
ArrayGroup::ArrayGroup(const ArrayGroup& other)
    : mDescription(other.mDescription),
      mElements(other.mElements),
      mSecondaryVideoSources(other.mSecondaryVideoSources) {
  // Needed although other is const, since GetArrayGroupMassCenter may be filling the cache of that
  // same object on another thread. The new object needs no lock while it is being constructed.
  std::lock_guard<std::mutex> lock(other.mMassCenterLock);
  mMassCenter = other.mMassCenter;
}

ArrayGroup& ArrayGroup::operator=(const ArrayGroup& other) {
  if (this != &other) {
    std::optional<ZqPoint3<float>> massCenter;
    {
      // The cached centre is copied out in a scope of its own, so that the two groups' locks are
      // not held together. Otherwise a = b on one thread and b = a on another could each hold one
      // lock and wait for the other.
      std::lock_guard<std::mutex> lock(other.mMassCenterLock);
      massCenter = other.mMassCenter;
    }
    // These three members are not covered by mMassCenterLock, so the target must not be in use
    // elsewhere during an assignment.
    mDescription = other.mDescription;
    mElements = other.mElements;
    mSecondaryVideoSources = other.mSecondaryVideoSources;
    std::lock_guard<std::mutex> lock(mMassCenterLock);
    mMassCenter = massCenter;
  }
  return *this;
}

// Gathers the layouts usable with the given arrays, keyed by layout name. The first configuration
// supplies the folder of the layouts file and the outline for the single layout; the others
// contribute their serial numbers and add to the array count.
LegacyArrayGroupMap ArrayGroup::GetAvailableLegacyArrayGroups(
    std::vector<std::shared_ptr<const ArrayConfiguration>> configurations) {
  // Without this return, front() below would be called on an empty vector, which is undefined
  // behaviour.
  if (configurations.empty()) {
    return {};
  }
  std::vector<std::string> serialNumbers;
  for (const auto& configuration : configurations) {
    // The order of the configurations becomes the order of the default serial numbers, and so
    // decides which array fills which place in a layout.
    serialNumbers.push_back(configuration->GetArrayDescription().GetArraySerial());
  }
  const ArrayDescription& first = configurations.front()->GetArrayDescription();
  LegacyArrayGroupMap layouts;
  // A description read from a binary form has no folder, hence no layouts file.
  if (!first.GetConfigSubpath().empty()) {
    const ZqVirtualFolder store = ZqVirtualFolder::ArrayProcessing();
    const std::string path = first.GetConfigSubpath() + "beamforming/arrayGroups.json";
    if (store.FileExists(path)) {
      // The parser drops layouts that need more arrays than there are: with two configurations an
      // entry whose arrayCount is 3 is skipped, while those with 1 or 2 stay.
      layouts = ArrayGroupConfigParser::ParseArrayGroupFile(store, path, configurations.size(), serialNumbers);
    }
  }
  // Set after parsing, so it replaces a "1x1" entry from the file and is present even when there
  // is no file.
  layouts["1x1"] = CreateSingleArrayGroup(serialNumbers.front(), first.GetArrayOutline(), {});
  return layouts;
}

// Builds a group of one element with index 0 and a transform to which no shift or rotation is
// added. Each camera becomes a secondary video source.
std::shared_ptr<ArrayGroup> ArrayGroup::CreateSingleArrayGroup(std::string serialNumber,
                                                               ArrayDescription::ArrayOutline outline,
                                                               std::vector<CameraDescription> cameras) {
  std::vector<ArrayGroupElement> elements;
  elements.emplace_back(0, std::move(serialNumber), ZqAffineTransform<float>(ZqAffineTransform<float>::Append),
                        std::move(outline));
  std::vector<SecondaryVideoSource> sources;
  // The vector was taken by value, so its cameras can be moved out without touching the caller's.
  for (CameraDescription& camera : cameras) {
    sources.emplace_back(std::move(camera));
  }
  return std::make_shared<ArrayGroup>("Single", std::move(elements), std::move(sources));
}

// The index is a position in mElements, counted from 0, and not the number returned by an
// element's GetIndex().
const ArrayGroup::ArrayGroupElement& ArrayGroup::GetArrayGroupElementWithIndex(size_t index) const {
  if (index >= mElements.size()) {
    throw std::out_of_range(
        "const ArrayGroup::ArrayGroupElement &ArrayGroup::GetArrayGroupElementWithIndex(size_t) const: Element index "
        "out-of-range (" +
        std::to_string(index) + " >= " + std::to_string(mElements.size()) + ")");
  }
  return mElements[index];
}

// Searches in element order, so the first match is returned if a serial number occurs twice. An
// unknown number throws and does not yield a null result.
const ArrayGroup::ArrayGroupElement& ArrayGroup::GetArrayGroupElementWithSerialNumber(
    const std::string& serialNumber) const {
  for (const ArrayGroupElement& element : mElements) {
    if (element.GetSerialNumber() == serialNumber) {
      return element;
    }
  }
  throw std::invalid_argument("Array group element with serial number `" + serialNumber + "` not found");
}

const ArrayGroup::SecondaryVideoSource& ArrayGroup::GetSecondaryVideoSourceAtIndex(size_t index) const {
  if (index >= mSecondaryVideoSources.size()) {
    throw std::out_of_range(
        "const ArrayGroup::SecondaryVideoSource &ArrayGroup::GetSecondaryVideoSourceAtIndex(size_t) const");
  }
  return mSecondaryVideoSources[index];
}

// Averages the transformed positions of all microphones, so an array with more microphones weighs
// more: three at x = 0 and one at x = 4 give x = 1. The first result is kept, and later calls
// return it without looking at their vectors.
ZqPoint3<float> ArrayGroup::GetArrayGroupMassCenter(
    const std::vector<ArrayDescription::MicrophoneElementVector>& vectors) const {
  // Held through the whole computation, so threads that arrive meanwhile wait and then find the
  // finished value. If a surplus vector throws, the cache stays unset and the next call starts
  // afresh.
  std::lock_guard<std::mutex> lock(mMassCenterLock);
  if (mMassCenter) {
    return *mMassCenter;
  }
  ZqPoint3<float> sum(0.0f, 0.0f, 0.0f);
  size_t count = 0;
  for (size_t i = 0; i < vectors.size(); ++i) {
    const ZqAffineTransform<float>& transform = ElementOfVector(mElements, i).GetTransform();
    for (const ArrayDescription::MicrophoneElement& microphone : vectors[i]) {
      sum = sum + transform.Apply(microphone.position);
      ++count;
    }
  }
  mMassCenter = sum * (1.0f / static_cast<float>(count));
  return *mMassCenter;
}

// Finds the middle of the box, aligned with the group's axes, that encloses all microphones.
// Unlike the mass centre it ignores how they are spread: three at x = 0 and one at x = 4 give x =
// 2. It is computed anew on each call.
ZqPoint3<float> ArrayGroup::ComputeArrayGroupCenter(
    const std::vector<ArrayDescription::MicrophoneElementVector>& vectors) const {
  // lowest() is the most negative double, whereas min() is the smallest positive one and would
  // beat the coordinates of a group lying wholly below zero.
  double largest[3] = {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest(),
                       std::numeric_limits<double>::lowest()};
  double smallest[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::max()};
  for (size_t i = 0; i < vectors.size(); ++i) {
    const ZqAffineTransform<float>& transform = ElementOfVector(mElements, i).GetTransform();
    for (const ArrayDescription::MicrophoneElement& microphone : vectors[i]) {
      const ZqPoint3<float> p = transform.Apply(microphone.position);
      const double coordinates[3] = {p.x, p.y, p.z};
      for (int axis = 0; axis < 3; ++axis) {
        largest[axis] = std::max(largest[axis], coordinates[axis]);
        smallest[axis] = std::min(smallest[axis], coordinates[axis]);
      }
    }
  }
  // Half the extent added to the lower edge: from -2 to 4 this is 6 * 0.5 - 2 = 1.
  const auto centre = [&](int axis) {
    return static_cast<float>((largest[axis] - smallest[axis]) * 0.5 + smallest[axis]);
  };
  return ZqPoint3<float>(centre(0), centre(1), centre(2));
}

// Returns the vectors with positions moved into group coordinates, in the same order. The caller's
// vectors stay as they are.
std::vector<ArrayDescription::MicrophoneElementVector> ArrayGroup::GetCorrectedArrayElementVectors(
    const std::vector<ArrayDescription::MicrophoneElementVector>& vectors) const {
  if (vectors.size() != mElements.size()) {
    throw std::runtime_error(
        "std::vector<ArrayDescription::MicrophoneElementVector> ArrayGroup::GetCorrectedArrayElementVectors(const "
        "std::vector<ArrayDescription::MicrophoneElementVector> &) const: wrong number of element vectors (" +
        std::to_string(vectors.size()) + " != " + std::to_string(mElements.size()) + ")");
  }
  std::vector<ArrayDescription::MicrophoneElementVector> corrected;
  corrected.reserve(vectors.size());
  for (size_t i = 0; i < vectors.size(); ++i) {
    const ZqAffineTransform<float>& transform = mElements[i].GetTransform();
    // The whole vector is copied first, so that everything but the position of each microphone is
    // carried over.
    ArrayDescription::MicrophoneElementVector moved = vectors[i];
    for (ArrayDescription::MicrophoneElement& microphone : moved) {
      microphone.position = transform.Apply(microphone.position);
    }
    corrected.push_back(std::move(moved));
  }
  return corrected;
}

// Produces the form that the list constructor reads. The layout name under which
// ArrayGroupConfigParser files an entry is not part of a group, so it is not written here.
ZqKeyValueList ArrayGroup::AsList() const {
  ZqValueList arrays;
  for (const ArrayGroupElement& element : mElements) {
    // Splits the combined transform back into one offset and three angles, the pieces from which
    // ElementFromList builds it.
    const auto components = element.GetTransform().GetComponents();
    ZqKeyValueList entry;
    entry.Add(ZqKeyValuePair("arrayGroupIndex", ZqValue(element.GetIndex())));
    entry.Add(ZqKeyValuePair("serialNumber", ZqValue(element.GetSerialNumber())));
    entry.Add(ZqKeyValuePair("arrayOutline", ZqValue(OutlineAsList(element.GetArrayOutline()))));
    entry.Add(ZqKeyValuePair("offset", ZqPoint3Serializer<float>::AsValue(components.translation)));
    entry.Add(ZqKeyValuePair("rotationX", ZqValue(components.rotationX.Rad())));
    entry.Add(ZqKeyValuePair("rotationY", ZqValue(components.rotationY.Rad())));
    entry.Add(ZqKeyValuePair("rotationZ", ZqValue(components.rotationZ.Rad())));
    arrays.Add(ZqValue(std::move(entry)));
  }
  ZqKeyValueList list;
  // This is the number the layout parser compares with the arrays at hand.
  list.Add(ZqKeyValuePair("arrayCount", ZqValue(static_cast<long long>(mElements.size()))));
  list.Add(ZqKeyValuePair("Description", ZqValue(mDescription)));
  list.Add(ZqKeyValuePair("arrays", ZqValue(std::move(arrays))));
  // Left out when empty; the reader takes a missing key to mean no sources.
  if (!mSecondaryVideoSources.empty()) {
    ZqValueList sources;
    for (const SecondaryVideoSource& source : mSecondaryVideoSources) {
      sources.Add(ZqValue(source.GetCameraDescription().AsList()));
    }
    list.Add(ZqKeyValuePair("secondaryVideoSources", ZqValue(std::move(sources))));
  }
  return list;
}

// A shortened list for showing to people: it omits the outlines, the description and the video
// sources, and names a rotation just when there is one. It is not meant for the list constructor,
// which reads the outline and all three angles.
ZqKeyValueList ArrayGroup::AsUserDisplayableList() const {
  ZqValueList arrays;
  for (const ArrayGroupElement& element : mElements) {
    const auto components = element.GetTransform().GetComponents();
    ZqKeyValueList entry;
    entry.Add(ZqKeyValuePair("arrayGroupIndex", ZqValue(element.GetIndex())));
    entry.Add(ZqKeyValuePair("serialNumber", ZqValue(element.GetSerialNumber())));
    entry.Add(ZqKeyValuePair("offset", ZqPoint3Serializer<float>::AsValue(components.translation)));
    for (const auto& [key, angle] : {std::pair<const char*, float>{"rotationX", components.rotationX.Rad()},
                                     std::pair<const char*, float>{"rotationY", components.rotationY.Rad()},
                                     std::pair<const char*, float>{"rotationZ", components.rotationZ.Rad()}}) {
      // NaN compares unequal to zero, so it needs a test of its own to be left out.
      if (angle != 0.0f && !std::isnan(angle)) {
        entry.Add(ZqKeyValuePair(key, ZqValue(angle)));
      }
    }
    arrays.Add(ZqValue(std::move(entry)));
  }
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("arrayCount", ZqValue(static_cast<long long>(mElements.size()))));
  list.Add(ZqKeyValuePair("arrays", ZqValue(std::move(arrays))));
  return list;
}

// A lone array is shown by its bare serial number. Two arrays "A" and "B" give "ArrayGroup: (A,
// B)", and an empty group gives "ArrayGroup: ()".
std::string ArrayGroup::AsPrintableText() const {
  if (mElements.size() == 1) {
    return mElements.front().GetSerialNumber();
  }
  std::string text = "ArrayGroup: (";
  for (size_t i = 0; i < mElements.size(); ++i) {
    text += (i == 0 ? "" : ", ") + mElements[i].GetSerialNumber();
  }
  return text + ")";
}
