/*
 * Holds the names of disabled elements and converts them to and from a key-value list, with
 * reading and writing sharing one key.
 */
#include <zqf/array/description/ZqAudioCalibration.h>

#include <zqf/value/ZqKeyValueList.h>

#include <utility>

namespace {
constexpr const char* kDisabledElementsKey = "disabled-elements";
}

ZqAudioCalibration::ZqAudioCalibration(const ZqKeyValueList& list) {
  // A missing key, or a value that isn't a list, leaves no elements disabled instead of failing.
  if (!list.HasKey(kDisabledElementsKey)) {
    return;
  }
  const ZqValue& value = list.Get(kDisabledElementsKey);
  if (value.GetValueType() != ZqValue::ZqValueType::ValueList) {
    return;
  }
  for (const ZqValue& item : value.GetValueList()) {
    mDisabledElements.push_back(item.GetString());
  }
}

ZqAudioCalibration::ZqAudioCalibration(std::vector<std::string> disabledElements)
    : mDisabledElements(std::move(disabledElements)) {}

// The key is written even when no element is disabled, with an empty list as its value.
ZqKeyValueList ZqAudioCalibration::Serialize() const {
  ZqValueList names;
  for (const std::string& name : mDisabledElements) {
    names.Add(ZqValue(name));
  }
  return ZqKeyValueList(kDisabledElementsKey, ZqValue(std::move(names)));
}
