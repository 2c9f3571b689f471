/*
 * Converts camera lens errata between the enum set used in code and the text lists stored in
 * key-value data. Both directions reject a value they do not know by throwing, so an unknown
 * erratum is not dropped silently.
 */
#include <zqf/camera/lens/CameraLensErrata.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr const char* kErrataKey = "Camera errata";
constexpr const char* kSensorOffsetReversedErratum = "SensorOffsetReversed";

const char* TextOf(CameraLensErrata::Bugfix bugfix) {
  if (bugfix != CameraLensErrata::SensorOffsetReversed) {
    throw std::runtime_error("Cannot serialize unknown bugfix value");
  }
  return kSensorOffsetReversedErratum;
}

}  // namespace

ZqValueList CameraLensErrata::Serialize(const std::set<Bugfix>& errata) {
  ZqValueList list;
  for (Bugfix bugfix : errata) {
    list.Add(ZqValue(TextOf(bugfix)));
  }
  return list;
}

std::set<CameraLensErrata::Bugfix> CameraLensErrata::Deserialize(const ZqValueList& list) {
  std::set<Bugfix> errata;
  for (const ZqValue& entry : list) {
    if (entry.GetString() != kSensorOffsetReversedErratum) {
      throw std::runtime_error("Cannot deserialize unknown bugfix value");
    }
    errata.insert(SensorOffsetReversed);
  }
  return errata;
}

// Adding the same erratum twice leaves one entry. The list is copied out, extended and written
// back under its key. Entries already present are compared as text alone, so texts that
// Deserialize would reject are kept here.
void CameraLensErrata::AppendErrataToLensParameters(ZqKeyValueList& lensList, Bugfix bugfix) {
  ZqValueList errata = lensList.HasKey(kErrataKey) ? lensList.Get(kErrataKey).GetValueList() : ZqValueList();
  const std::string text = TextOf(bugfix);
  for (const ZqValue& entry : errata) {
    if (entry.GetString() == text) {
      return;
    }
  }
  errata.Add(ZqValue(text));
  lensList.AddOrOverwrite(ZqKeyValuePair(kErrataKey, std::move(errata)));
}
