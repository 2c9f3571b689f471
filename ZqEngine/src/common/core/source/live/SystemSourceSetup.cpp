/*
 * Turns the connected input stream groups into live sources by narrowing down a sorted list of
 * unassigned identifiers. Known array groups whose devices are all present claim theirs first; on
 * a platform with a permanently attached array, the remainder may then become a single source;
 * whatever is still unassigned gets a source of its own. Finally, a source whose identifier
 * matches a current one is replaced by that current object, so an unchanged system keeps its
 * sources across updates.
 */
#include <core/source/live/SystemSourceSetup.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/engine/ZqEngineInstance.h>
#include <core/source/live/LiveStreamGroupSource.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/VideoInputStreamGroup.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace {

using Groups = std::vector<std::shared_ptr<InputStreamGroup>>;
using Sources = std::vector<std::shared_ptr<LiveStreamGroupSource>>;

std::optional<std::string> TextOf(const InputStreamGroup& group, const char* key) {
  const ZqKeyValueList attributes = group.GetInputStreamGroupAttributes();
  if (!attributes.HasKey(key)) return std::nullopt;
  return attributes.Get(key).GetString();
}

// The serial number wins over the camera name, in line with FindMatch. A group with neither
// attribute has no identifier, never enters the unassigned list and so ends up in no source.
std::optional<std::string> IdentifierOf(const InputStreamGroup& group) {
  if (auto serial = TextOf(group, "ArraySerial")) return serial;
  return TextOf(group, "CameraName");
}

// The first group whose attribute `key` equals `text`.
std::shared_ptr<InputStreamGroup> FindWith(const Groups& groups, const char* key, const std::string& text) {
  for (const auto& group : groups) {
    // An absent attribute is an empty optional, which equals no text, not even an empty one.
    if (TextOf(*group, key) == text) return group;
  }
  return nullptr;
}

// The first group that an unassigned identifier stands for: an array by its serial number, or a
// group without serial number by its camera name.
std::shared_ptr<InputStreamGroup> FindMatch(const Groups& groups, const std::string& identifier, bool& isArray) {
  for (const auto& group : groups) {
    if (auto serial = TextOf(*group, "ArraySerial")) {
      if (*serial == identifier) {
        isArray = true;
        return group;
      }
    } else if (TextOf(*group, "CameraName") == identifier) {
      isArray = false;
      return group;
    }
  }
  return nullptr;
}

// Every entry of `needed` is among `available` (both sorted), counted with multiplicity.
bool ContainsAll(const std::vector<std::string>& available, std::vector<std::string> needed) {
  // Takes its own copy to sort, so the caller's list keeps the element order in which streams are
  // later gathered. Available A, B against needed A, A has only one A in common, and 1 is not 2,
  // so the answer is no. An empty list of needs is always met.
  std::sort(needed.begin(), needed.end());
  std::vector<std::string> common;
  std::set_intersection(available.begin(), available.end(), needed.begin(), needed.end(), std::back_inserter(common));
  return common.size() == needed.size();
}

// The outline of the array's description; the default outline while the array has no
// configuration yet.
ArrayDescription::ArrayOutline OutlineOf(const InputStreamGroup& group) {
  const auto* array = dynamic_cast<const ArrayInputStreamGroup*>(&group);
  // A group of another class gets the default outline as well.
  if (array == nullptr) return ArrayDescription::ArrayOutline();
  const auto configuration = array->GetArrayConfiguration();
  if (!configuration) return ArrayDescription::ArrayOutline();
  return configuration->GetArrayDescription().GetArrayOutline();
}

}  // namespace

SystemSourceSetup::SystemSourceSetup(std::vector<std::shared_ptr<const ArrayGroup>> knownArrayGroups,
                                     std::shared_ptr<BeamformingConfigurationCache> configurationCache)
    : mKnownArrayGroups(std::move(knownArrayGroups)), mConfigurationCache(std::move(configurationCache)) {}

Sources SystemSourceSetup::SetupSources(const Groups& groups, const Sources& currentSources) const {
  LiveStreamGroupSource::Services services;
  // Without an engine the handler stays null, and sources then only log a damaged polygon record.
  if (ZqEngineExists()) services.events = &ZqEngine::GetMainModule();
  services.beamformingConfigurationCache = mConfigurationCache;
  const auto createSource = [&](Groups streams, std::shared_ptr<const ArrayGroup> arrayGroup) {
    return std::make_shared<LiveStreamGroupSource>(std::move(streams), std::move(arrayGroup), services);
  };

  std::vector<std::string> unassigned;
  for (const auto& group : groups) {
    if (auto identifier = IdentifierOf(*group)) unassigned.push_back(std::move(*identifier));
  }
  // ContainsAll runs std::set_intersection over this list, which requires sorted input. Erasing
  // entries later keeps the order, so one sort is enough.
  std::sort(unassigned.begin(), unassigned.end());
  // Removes the entries equal to the identifier, so that neither a later known group nor the steps
  // below can claim it again.
  const auto take = [&](const std::string& identifier) { std::erase(unassigned, identifier); };

  Sources result;
  // Known groups are tried in the order given, so when two share a device, the earlier complete
  // one gets it and the later one no longer finds it unassigned.
  for (const auto& known : mKnownArrayGroups) {
    std::vector<std::string> serials;
    for (const auto& element : known->GetArrayGroupElements()) serials.push_back(element.GetSerialNumber());
    std::vector<std::string> cameras;
    for (size_t i = 0; i < known->GetNumberOfSecondaryVideoSources(); ++i) {
      cameras.push_back(known->GetSecondaryVideoSourceAtIndex(i).GetCameraDescription().GetCameraModel());
    }
    // A group with even one device absent is passed over whole; its connected devices stay
    // unassigned and are handled by the steps below.
    if (!ContainsAll(unassigned, serials) || !ContainsAll(unassigned, cameras)) continue;

    Groups streams;
    // A camera named like a serial number counts as present but is no array: it is left out.
    for (const auto& serial : serials) {
      take(serial);
      if (auto group = FindWith(groups, "ArraySerial", serial)) streams.push_back(group);
    }
    for (const auto& camera : cameras) {
      take(camera);
      if (auto group = FindWith(groups, "CameraName", camera)) streams.push_back(group);
    }
    result.push_back(createSource(std::move(streams), known));
  }

  using Capability = ZqPlatform::Capability;
  // With a permanently attached array, an array and the cameras left beside it are taken as one
  // system. Unassigned A1 and CamX become one source here; without the capability they would
  // become two in the last loop. A single leftover needs no combining and goes there directly.
  if (unassigned.size() >= 2 &&
      ZqPlatform::GetInstance()->GetCapabilitySupported(Capability::PermanentlyAttachedArray)) {
    std::shared_ptr<InputStreamGroup> array;
    std::string serial;
    Groups cameraStreams;
    std::vector<CameraDescription> cameraDescriptions;
    for (const auto& identifier : unassigned) {
      bool isArray = false;
      auto group = FindMatch(groups, identifier, isArray);
      if (!group) continue;
      if (isArray) {
        array = group;
        serial = identifier;
      } else if (auto* video = dynamic_cast<VideoInputStreamGroup*>(group.get())) {
        cameraStreams.push_back(group);
        // The descriptions must go into the array group along with the streams: the source's
        // constructor keeps a camera only if its CameraName equals a camera model listed there.
        cameraDescriptions.push_back(video->GetCameraDescription());
      }
    }
    // If the leftovers are cameras only, nothing is combined or cleared, and each goes on to the
    // last loop.
    if (array) {
      Groups streams{array};
      streams.insert(streams.end(), cameraStreams.begin(), cameraStreams.end());
      result.push_back(createSource(std::move(streams), ArrayGroup::CreateSingleArrayGroup(
                                                            serial, OutlineOf(*array), std::move(cameraDescriptions))));
      // Emptied so that the loop below does not list the combined devices a second time.
      unassigned.clear();
    }
  }

  for (const auto& identifier : unassigned) {
    bool isArray = false;
    auto group = FindMatch(groups, identifier, isArray);
    if (!group) continue;
    if (isArray) {
      result.push_back(createSource({group}, ArrayGroup::CreateSingleArrayGroup(identifier, OutlineOf(*group), {})));
    } else {
      // A camera has no array group; given null, the source adds its stream as it is, without
      // matching.
      result.push_back(createSource({group}, nullptr));
    }
  }

  // The current object is kept because it carries state that a new one would lack, such as
  // connected slots, and because callers may still hold it. The comparison needs the identifier,
  // so a new source is fully constructed first and then dropped if a current one matches.
  for (auto& source : result) {
    const auto identifier = source->GetUniqueIdentifier();
    const auto existing = std::find_if(currentSources.begin(), currentSources.end(), [&](const auto& current) {
      return current->GetUniqueIdentifier() == identifier;
    });
    if (existing != currentSources.end()) source = *existing;
  }
  return result;
}
