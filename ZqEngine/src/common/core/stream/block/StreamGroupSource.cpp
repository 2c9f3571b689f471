#include <core/stream/block/StreamGroupSource.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/dsp/kernels/ZqDsp.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>

#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

const char* const kMicrophoneArray = "MicrophoneArray";
const char* const kOmniAudio = "OmniAudio";
const char* const kVideoStream = "VideoStream";

std::string ArraySerial(const InputStreamGroup& group) {
  return group.GetInputStreamGroupAttributes().Get("ArraySerial").GetString();
}

// The group as an array group when its type is "MicrophoneArray"; a group of that type that
// offers no array interface is left out rather than handed on as an empty pointer.
std::shared_ptr<ArrayInputStreamGroup> AsArrayGroup(const std::shared_ptr<InputStreamGroup>& group) {
  if (group->GetType() != kMicrophoneArray) {
    return nullptr;
  }
  return std::dynamic_pointer_cast<ArrayInputStreamGroup>(group);
}

bool HasVideo(const InputStreamGroup& group) { return group.GetFirstBlockInputStreamOfType(kVideoStream) != nullptr; }

// NaN counts as zero.
bool NonZero(float value) { return !std::isnan(value) && value != 0.0f; }

}  // namespace

struct StreamGroupSource::Signals {
  ZqSignal<void(double)> soundSpeedChanged;
  ZqSignal<void(Polygon)> limitationPolygonChanged;
};

StreamGroupSource::StreamGroupSource() : mSignals(std::make_unique<Signals>()) {}

StreamGroupSource::~StreamGroupSource() = default;

std::vector<StreamGroupSource::BufferFillLevel> StreamGroupSource::GetBufferFillLevels() const { return {}; }

std::string StreamGroupSource::GetType() const { return GetStreamGroupSourceAttributes().Get("Type").GetString(); }

std::vector<std::shared_ptr<InputStreamGroup>> StreamGroupSource::GetInputStreamGroups() const {
  std::lock_guard<std::mutex> lock(mGroupMutex);
  return mInputStreamGroups;
}

bool StreamGroupSource::HasInputStreamGroupOfType(const std::string& type) const {
  const auto groups = GetInputStreamGroups();
  return std::any_of(groups.begin(), groups.end(), [&](const auto& group) { return group->GetType() == type; });
}

std::shared_ptr<InputStreamGroup> StreamGroupSource::GetInputStreamFor(std::string key, std::string value) const {
  for (auto& group : GetInputStreamGroups()) {
    const ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
    if (attributes.HasKey(key)) {
      const ZqValue& found = attributes.Get(key);
      if (found.GetValueType() == ZqValue::ZqValueType::String && found.GetString() == value) {
        return group;
      }
    }
  }
  return nullptr;
}

std::shared_ptr<BlockInputStream> StreamGroupSource::GetBlockInputStreamWithIdentifier(
    const StreamIdentifier& identifier) const {
  static const char* const kOutOfBounds =
      "std::shared_ptr<BlockInputStream> StreamGroupSource::GetBlockInputStreamWithIdentifier(const StreamIdentifier "
      "&) const Out of bounds";
  const auto groups = GetInputStreamGroups();
  if (identifier.groupIndex >= groups.size()) {
    throw std::runtime_error(kOutOfBounds);
  }
  // Groups are not necessarily numbered by position: search them all.
  for (const auto& group : groups) {
    for (auto& stream : group->GetBlockInputStreams()) {
      if (stream->GetStreamIdentifier() == identifier) {
        return stream;
      }
    }
  }
  throw std::runtime_error(kOutOfBounds);
}

std::set<StreamIdentifier> StreamGroupSource::GetIdentifiersForStreamsOfType(const std::string& streamType) const {
  std::set<StreamIdentifier> identifiers;
  for (const auto& group : GetInputStreamGroups()) {
    for (const auto& stream : group->GetBlockInputStreamsOfType(streamType)) {
      identifiers.insert(stream->GetStreamIdentifier());
    }
  }
  return identifiers;
}

std::vector<std::shared_ptr<ArrayInputStreamGroup>> StreamGroupSource::GetSortedArrayInputStreamGroups() const {
  const auto groups = GetInputStreamGroups();
  std::vector<std::shared_ptr<ArrayInputStreamGroup>> sorted;
  if (!mArrayGroup) {
    return sorted;
  }
  const unsigned long elementCount = mArrayGroup->GetNumberOfArrayGroupElements();
  bool everyElementHasSerial = true;
  for (unsigned long i = 0; i < elementCount; ++i) {
    everyElementHasSerial =
        everyElementHasSerial && !mArrayGroup->GetArrayGroupElementWithIndex(i).GetSerialNumber().empty();
  }

  if (!everyElementHasSerial) {
    std::vector<std::pair<std::string, std::shared_ptr<ArrayInputStreamGroup>>> bySerial;
    for (const auto& group : groups) {
      if (auto arrayGroup = AsArrayGroup(group)) {
        bySerial.emplace_back(ArraySerial(*arrayGroup), std::move(arrayGroup));
      }
    }
    // std::string compares its characters as unsigned bytes, a prefix first.
    std::sort(bySerial.begin(), bySerial.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bySerial.resize(std::min<size_t>(bySerial.size(), elementCount));
    for (auto& entry : bySerial) {
      sorted.push_back(std::move(entry.second));
    }
    return sorted;
  }

  for (unsigned long i = 0; i < elementCount; ++i) {
    const std::string& serial = mArrayGroup->GetArrayGroupElementWithIndex(i).GetSerialNumber();
    for (const auto& group : groups) {
      auto arrayGroup = AsArrayGroup(group);
      if (arrayGroup && ArraySerial(*arrayGroup) == serial) {
        sorted.push_back(std::move(arrayGroup));
        break;
      }
    }
  }
  return sorted;
}

std::shared_ptr<const ArrayGroup> StreamGroupSource::CreateArrayGroupFromSourceAttributes(
    const ZqKeyValueList& attributes, const std::vector<std::shared_ptr<const ArrayConfiguration>>& configurations) {
  const std::string grouping =
      attributes.HasKey("RecordedArrayGrouping") ? attributes.Get("RecordedArrayGrouping").GetString() : std::string();
  if (attributes.HasKey("ArrayGroup")) {
    return std::make_shared<const ArrayGroup>(attributes.Get("ArrayGroup").GetKeyValueList(),
                                              std::vector<std::string>());
  }
  if (!grouping.empty()) {
    const LegacyArrayGroupMap layouts = ArrayGroup::GetAvailableLegacyArrayGroups(configurations);
    const auto layout = layouts.find(grouping);
    return layout != layouts.end() ? layout->second : nullptr;
  }
  if (configurations.size() == 1) {
    const ArrayDescription& description = configurations.front()->GetArrayDescription();
    return ArrayGroup::CreateSingleArrayGroup(description.GetArraySerial(), description.GetArrayOutline(), {});
  }
  return nullptr;
}

std::vector<std::shared_ptr<const ArrayConfiguration>> StreamGroupSource::GetArrayConfigurations() const {
  std::vector<std::shared_ptr<const ArrayConfiguration>> configurations;
  for (const auto& group : GetSortedArrayInputStreamGroups()) {
    configurations.push_back(group->GetArrayConfiguration());
  }
  return configurations;
}

std::vector<std::shared_ptr<const ArrayConfiguration>> StreamGroupSource::GetArrayConfigurations(
    const std::vector<std::shared_ptr<InputStreamGroup>>& groups) {
  std::vector<std::shared_ptr<const ArrayConfiguration>> configurations;
  for (const auto& group : groups) {
    auto arrayGroup = AsArrayGroup(group);
    if (!arrayGroup) {
      continue;
    }
    try {
      if (auto configuration = arrayGroup->GetArrayConfiguration()) {
        configurations.push_back(std::move(configuration));
      }
    } catch (const std::runtime_error& e) {
      ZqPrintWarning(
          "%s : %s",
          "static std::vector<std::shared_ptr<const ArrayConfiguration>> "
          "StreamGroupSource::GetArrayConfigurations(const std::vector<std::shared_ptr<InputStreamGroup>> &)",
          e.what());
    }
  }
  return configurations;
}

double StreamGroupSource::CalculateFarFieldLimit() const {
  if (!mArrayGroup) {
    return -1.0;
  }
  const auto configurations = GetArrayConfigurations();
  // Half a sample period at 44100 Hz.
  const float thresholdSeconds = 1.1337868e-5f;
  float distance = 150.0f;
  float step = 75.0f;
  while (true) {
    float change = -step;
    if (!configurations.empty()) {
      float largestDelay = 0.0f;
      for (size_t i = 0; i < configurations.size(); ++i) {
        const auto& configuration = configurations[i];
        if (!configuration) {
          continue;
        }
        // A fixed speed of sound: the limit describes the geometry, not the weather.
        const auto delays =
            ZqDsp::CalculateTimeDelays(configuration->GetMicrophoneElements(), ZqPoint3<float>(0.0f, 0.0f, distance),
                                       mArrayGroup->GetArrayGroupElementWithIndex(i).GetTransform(), 340.0f,
                                       static_cast<float>(configuration->GetArraySampleRate()));
        if (delays.empty()) {
          throw std::runtime_error("ZqDsp::CalculateTimeDelays returned a zero-length array.");
        }
        float delay = delays.front();
        for (float candidate : delays) {
          if (std::fabs(candidate) > std::fabs(delay)) {
            delay = candidate;
          }
        }
        largestDelay = std::max(largestDelay, delay);
      }
      change = largestDelay >= thresholdSeconds ? step : -step;
    }
    distance += change;
    if (distance <= 0.5f) {
      break;
    }
    step *= 0.5f;
    if (step <= 0.01f) {
      break;
    }
  }
  if (distance > 150.0f) {
    ZqPrintError("ZQLPlottingController: Calculated unlikely far field distance of %.2f m, is this array non-planar?",
                 static_cast<double>(distance));
  }
  return distance;
}

bool StreamGroupSource::HasVerticalSteering() const {
  if (!mArrayGroup) {
    return false;
  }
  for (const auto& configuration : GetArrayConfigurations()) {
    if (configuration && configuration->GetArrayDescription().HasVerticalSteering()) {
      return true;
    }
  }
  for (unsigned long i = 0; i < mArrayGroup->GetNumberOfArrayGroupElements(); ++i) {
    const auto components = mArrayGroup->GetArrayGroupElementWithIndex(i).GetTransform().GetComponents();
    if (NonZero(components.translation.y) || NonZero(components.translation.z) || NonZero(components.rotationX.Rad()) ||
        NonZero(components.rotationY.Rad()) || NonZero(components.rotationZ.Rad())) {
      return true;
    }
  }
  return false;
}

StreamIdentifier StreamGroupSource::GetMainVideoStreamIdentifier() const {
  for (const auto& group : GetSortedArrayInputStreamGroups()) {
    if (auto stream = group->GetFirstBlockInputStreamOfType(kVideoStream)) {
      return stream->GetStreamIdentifier();
    }
  }
  for (const auto& group : GetInputStreamGroups()) {
    if (auto stream = group->GetFirstBlockInputStreamOfType(kVideoStream)) {
      return stream->GetStreamIdentifier();
    }
  }
  throw std::runtime_error("StreamIdentifier StreamGroupSource::GetMainVideoStreamIdentifier() const: Source (" +
                           GetUniqueIdentifier() + ") does not have any video streams.");
}

std::shared_ptr<InputStreamGroup> StreamGroupSource::GetMainVideoInputStreamGroup() const {
  const auto arrays = GetSortedArrayInputStreamGroups();
  if (!arrays.empty()) {
    for (const auto& group : arrays) {
      if (HasVideo(*group)) {
        return group;
      }
    }
    return nullptr;
  }
  for (auto& group : GetInputStreamGroups()) {
    if (HasVideo(*group)) {
      return group;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<InputStreamGroup>> StreamGroupSource::GetSecondaryVideoInputStreamGroup() const {
  std::vector<std::shared_ptr<InputStreamGroup>> secondary;
  if (!mArrayGroup) {
    return secondary;
  }
  const auto groups = GetInputStreamGroups();
  const unsigned long elementCount = mArrayGroup->GetNumberOfArrayGroupElements();
  const unsigned long cameraCount = mArrayGroup->GetNumberOfSecondaryVideoSources();
  // The extra cameras come last, after one group per array.
  if (cameraCount == 0 || groups.size() != elementCount + cameraCount) {
    return secondary;
  }
  for (size_t i = elementCount; i < groups.size(); ++i) {
    if (HasVideo(*groups[i])) {
      secondary.push_back(groups[i]);
    }
  }
  return secondary;
}

StreamGroupSource::EndpointProcessingRate StreamGroupSource::GetAudioEndpointProcessingSamplerate() const {
  for (const auto& group : GetInputStreamGroups()) {
    const std::string type = group->GetType();
    if (type == kMicrophoneArray) {
      return ArrayRate;
    }
    if (type == kOmniAudio) {
      return OmniAudioRate;
    }
  }
  ZqPrintWarning("%s: Not an audio source, return 44100",
                 "StreamGroupSource::EndpointProcessingRate StreamGroupSource::GetAudioEndpointProcessingSamplerate() "
                 "const");
  return ArrayRate;
}

void StreamGroupSource::SetSoundSpeed(double soundSpeedMps) {
  const double current = mSoundSpeedMps.load();
  if (std::isnan(soundSpeedMps) || std::isnan(current) || soundSpeedMps == current) {
    return;
  }
  mSoundSpeedMps = soundSpeedMps;
  mSignals->soundSpeedChanged(soundSpeedMps);
}

ZqScopedConnection StreamGroupSource::ConnectToSoundSpeedChanged(std::function<void(double)> slot) {
  return ZqScopedConnection::Create(mSignals->soundSpeedChanged.connect(std::move(slot)));
}

ZqScopedConnection StreamGroupSource::ConnectToLimitationPolygonChanged(std::function<void(Polygon)> slot) {
  return ZqScopedConnection::Create(mSignals->limitationPolygonChanged.connect(std::move(slot)));
}

void StreamGroupSource::SignalPolygonChanged(const Polygon& polygon) { mSignals->limitationPolygonChanged(polygon); }

StreamGroupSource::Polygon StreamGroupSource::GetDefaultLimitationPolygon() const {
  // A cone of half-angle 75 degrees cut at 10 m depth.
  const float depthMetres = 10.0f;
  const float radiusMetres = depthMetres * std::tan(1.3089969f);
  Polygon polygon;
  for (int i = 0; i < 18; ++i) {
    const float angleRadians = static_cast<float>(i * 20) * static_cast<float>(0.017453292519943295);
    polygon.AddVertex(
        ZqPoint3<float>(radiusMetres * std::cos(angleRadians), radiusMetres * std::sin(angleRadians), depthMetres));
  }
  return polygon;
}

void StreamGroupSource::AddInputStreamGroup(std::shared_ptr<InputStreamGroup> group) {
  std::lock_guard<std::mutex> lock(mGroupMutex);
  mInputStreamGroups.push_back(std::move(group));
}

void StreamGroupSource::RemoveInputStreamGroup(const std::shared_ptr<InputStreamGroup>& group) {
  std::lock_guard<std::mutex> lock(mGroupMutex);
  auto found = std::find(mInputStreamGroups.begin(), mInputStreamGroups.end(), group);
  if (found != mInputStreamGroups.end()) {
    mInputStreamGroups.erase(found);
  }
}
