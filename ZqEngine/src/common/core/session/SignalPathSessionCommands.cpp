// The commands of SignalPathSessionResource.
#include <core/session/SignalPathSessionResource.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/audio/effects/EqFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerPresetManager.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/module/ZqUnknownCommandError.h>
#include <core/session/SourceSelection.h>
#include <core/signalpath/SignalPath.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/camera/description/CameraDescription.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoCameraDiscovery.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/ZqAvatar.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using PresetType = ParametricEqualizerPresetManager::PresetType;

constexpr int kAvatarSize = 256;

// The beams of the path with their output's equaliser, in key order.
template <typename Function>
void ForEveryEqualizer(SignalPath& path, Function function) {
  // Beams without an output node or an equaliser are passed over, so the function may not run at
  // all. The callers below hold mMutex meanwhile, which keeps SetSignalPath from replacing the
  // path during the loop.
  for (const auto& [key, beam] : path.GetBeams()) {
    const auto output = beam->GetOutputEffectNode();
    if (const auto equalizer = output ? output->GetParametricEqualizerConfig() : nullptr) {
      function(*equalizer);
    }
  }
}

}  // namespace

// Command names are compared exactly, case included. A command with nothing to report replies with
// an empty list, and an exception thrown by a single command reaches the caller unchanged.
ZqKeyValueList SignalPathSessionResource::HandleCommand(const std::string& command, const ZqKeyValueList& arguments) {
  if (command == "SetResource") {
    return SetResourceCommand(arguments);
  }
  if (command == "GetResource") {
    return GetResourceCommand();
  }
  if (command == "SetHighpass") {
    return SetHighpassCommand(arguments);
  }
  if (command == "SetVolumeIndB") {
    SetVolume(static_cast<float>(arguments.Get("volume").GetDouble()));
    // The reply reads the volume back because SetVolume limits it: with a maximum of 20 dB, a
    // request for 30 is answered with 20.
    return ZqKeyValueList().Add({"volume", ZqValue(static_cast<double>(GetVolume()))});
  }
  if (command == "SetEqualizerPresets") {
    return SetEqualizerPresetsCommand(arguments);
  }
  if (command == "ListEqualizerPresets") {
    return ListEqualizerPresetsCommand();
  }
  if (command == "SetBandFiltering") {
    // Any integer other than zero switches the filtering on.
    SetBandFiltering(arguments.Get("filtering").GetInt() != 0);
    return ZqKeyValueList();
  }
  if (command == "GetAvatar") {
    return GetAvatarCommand(arguments);
  }
  throw ZqUnknownCommandError(command);
}

// Selects first and reports afterwards: GetMainStreamGroupSource and the GetResource reply both
// read the stored selection, and a listener such as UserEnvironment looks the selected resource up
// again. If SelectResource throws, neither signal is sent. The method holds no lock of its own
// while the slots run.
ZqKeyValueList SignalPathSessionResource::SetResourceCommand(const ZqKeyValueList& arguments) {
  const std::string resource = arguments.Get("resource").GetString();
  // A request without an identifier means kAnySource. SelectResource then stores the selection but
  // returns before it builds a graph or starts the relay.
  const std::string identifier = arguments.GetDefault("streamGroupSourceIdentifier", ZqValue(kAnySource)).GetString();
  SelectResource(resource, identifier, GetTerminatingNode());
  mMainSourceChanged(GetMainStreamGroupSource());
  ZqKeyValueList reply = HandleCommand("GetResource", arguments);
  SourceChanged(reply);
  return reply;
}

// Copies the selection under the state lock and questions the copy without it. The shared pointer
// keeps the source alive if another thread selects something else meanwhile.
ZqKeyValueList SignalPathSessionResource::GetResourceCommand() const {
  std::shared_ptr<SourceSelection> selected;
  std::string identifier;
  {
    std::lock_guard<std::mutex> state(mStateMutex);
    selected = mSelected;
    identifier = mSelectedIdentifier;
  }
  ZqKeyValueList reply;
  reply.Add({"selectedsource", ZqValue(selected ? selected->GetSourceName() : std::string(kSourceNone))});
  reply.Add({"streamGroupSourceIdentifier", ZqValue(identifier)});
  // With nothing selected the reply ends here, without hasVerticalSteering.
  if (!selected) {
    return reply;
  }
  // Stays true when no source has the identifier or when the source has no array group; only a
  // source with an array group can turn it to false.
  bool verticalSteering = true;
  if (const auto synchronizer = selected->GetStreamDataSynchronizer()) {
    for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
      if (!synced.source || synced.source->GetUniqueIdentifier() != identifier) {
        continue;
      }
      if (const auto group = synced.source->GetArrayGroup()) {
        reply.Add({"arrayGroup", ZqValue(group->AsList())});
        verticalSteering = synced.source->HasVerticalSteering();
      }
      break;
    }
  }
  reply.Add({"hasVerticalSteering", ZqValue(verticalSteering)});
  return reply;
}

// A path that is not up is answered with an "error" entry, not with an exception. The command does
// not call SetEnabled on the filter, unlike SetEqualizerPresetsCommand.
ZqKeyValueList SignalPathSessionResource::SetHighpassCommand(const ZqKeyValueList& arguments) {
  const double frequency = arguments.Get("frequency").GetDouble();
  ZqKeyValueList reply;
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!mSignalPath || !mSignalPath->IsSignalPathUp()) {
    reply.Add({"error", ZqValue(std::string("signalpath not ready"))});
    return reply;
  }
  ForEveryEqualizer(*mSignalPath, [&](ParametricEqualizerConfig& equalizer) {
    equalizer.GetHighpassFilter()->SetCutoffFrequency(frequency);
    // Runs once per equaliser, so the entry is overwritten: with three beams the reply holds one
    // frequency, read back from the third beam's filter. With no equaliser the reply stays empty.
    reply.AddOrOverwrite({"frequency", ZqValue(equalizer.GetHighpassFilter()->GetCutoffFrequency())});
  });
  return reply;
}

// Looks the preset up before it takes mMutex, then writes to the equalisers in a fixed order: the
// preset, the caller's highpass frequency if there is one, and last the enabling of the highpass
// filter.
ZqKeyValueList SignalPathSessionResource::SetEqualizerPresetsCommand(const ZqKeyValueList& arguments) {
  const std::string name = arguments.Get("presetName").GetString();
  const std::string typeText = arguments.Get("presetType").GetString();
  PresetType type;
  // The type text must match exactly, so "SystemPreset" is refused. The refusal comes before any
  // equaliser is touched.
  if (typeText == "systemPreset") {
    type = PresetType::SystemPreset;
  } else if (typeText == "userPreset") {
    type = PresetType::UserPreset;
  } else {
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string(kHandleCommandSignature) + " Preset type '" + typeText + "' unknown.");
  }
  AudioEndpoint* endpoint = GetAudioEndpoint();
  const std::shared_ptr<ParametricEqualizerPresetManager> presets =
      endpoint != nullptr ? endpoint->GetParametricEqualizerPresetManager() : nullptr;
  if (!presets) {
    throw ZqException(ZqErrorKind::Unavailable,
                      std::string(kHandleCommandSignature) + " no effect ParametricEqualizerPresetManager");
  }
  const std::shared_ptr<const ParametricEqualizerConfig> configuration =
      presets->GetEqualizerConfigForPreset({type, name});
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // A path that is down is no error here: the preset is still looked up and the reply can still
    // name a match, only the equalisers are left alone.
    const bool up = mSignalPath && mSignalPath->IsSignalPathUp();
    if (up) {
      ForEveryEqualizer(*mSignalPath, [&](ParametricEqualizerConfig& equalizer) { equalizer.Copy(configuration); });
    }
    if (arguments.HasKey("highpassFrequency")) {
      // Applied after Copy, so that the preset cannot overwrite a frequency given with the
      // command.
      const double frequency = arguments.Get("highpassFrequency").GetDouble();
      if (up) {
        ForEveryEqualizer(*mSignalPath, [&](ParametricEqualizerConfig& equalizer) {
          equalizer.GetHighpassFilter()->SetCutoffFrequency(frequency);
        });
      }
    }
    if (up) {
      ForEveryEqualizer(*mSignalPath,
                        [](ParametricEqualizerConfig& equalizer) { equalizer.GetHighpassFilter()->SetEnabled(true); });
    }
  }
  ZqKeyValueList reply;
  // Matched against the preset's own configuration, not against what the beams now hold, so a
  // highpassFrequency argument does not change the answer. If two presets hold the same settings
  // the first match is named, which may not be the one asked for.
  const auto matches = presets->GetPresetsMatchingConfig(configuration, true);
  if (!matches.empty()) {
    ZqKeyValueList preset;
    preset.Add({"presetName", ZqValue(matches.begin()->name)});
    preset.Add({"presetType", ZqValue(std::string(matches.begin()->type == PresetType::SystemPreset ? "systemPreset"
                                                                                                    : "userPreset"))});
    reply.Add({"equalizerPreset", ZqValue(preset)});
  }
  return reply;
}

ZqKeyValueList SignalPathSessionResource::ListEqualizerPresetsCommand() const {
  AudioEndpoint* endpoint = GetAudioEndpoint();
  const std::shared_ptr<ParametricEqualizerPresetManager> presets =
      endpoint != nullptr ? endpoint->GetParametricEqualizerPresetManager() : nullptr;
  if (!presets) {
    throw ZqException(ZqErrorKind::Unavailable,
                      std::string(kHandleCommandSignature) + " no effect ParametricEqualizerPresetManager");
  }
  // Wraps each name in a key-value list of its own, so the reply holds presetName entries and not
  // bare strings.
  const auto listOf = [&](PresetType type) {
    ZqValueList list;
    for (const std::string& name : presets->GetPresetNames(type)) {
      list.Add(ZqValue(ZqKeyValueList().Add({"presetName", ZqValue(name)})));
    }
    return list;
  };
  ZqKeyValueList reply;
  reply.Add({"systemPresets", ZqValue(listOf(PresetType::SystemPreset))});
  reply.Add({"userPresets", ZqValue(listOf(PresetType::UserPreset))});
  return reply;
}

// Each of the three searches runs only if those before it left avatar null, so a connected array
// wins over a camera of the same identifier.
ZqKeyValueList SignalPathSessionResource::GetAvatarCommand(const ZqKeyValueList& arguments) const {
  const std::string identifier = arguments.GetDefault("identifier", ZqValue(std::string())).GetString();
  const std::string formatText = arguments.GetDefault("imageformat", ZqValue(std::string("png"))).GetString();
  const std::string orientationText = arguments.GetDefault("orientation", ZqValue(std::string("front"))).GetString();
  // Any text but "png" means Svg, and on the next line any text but "front" means Back. A request
  // for "jpg" therefore gives an Svg image and no error.
  const ZqAvatar::ImageFormat format = formatText == "png" ? ZqAvatar::Png : ZqAvatar::Svg;
  const ZqAvatar::Orientation orientation = orientationText == "front" ? ZqAvatar::Front : ZqAvatar::Back;
  const ZqSize2<int> size(kAvatarSize, kAvatarSize);

  std::shared_ptr<ZqAvatar> avatar;
  // The arrays connected to this computer.
  if (const auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true)) {
    for (const auto& array : discovery->GetMicrophoneArrays()) {
      if (array && array->GetArrayIdentifier() == identifier) {
        avatar = array->GetArrayDescription().GetArrayAvatar(format, orientation, size);
        break;
      }
    }
  }
  // The cameras of the process-wide camera discovery: the last of that identifier.
  if (!avatar) {
    if (const auto cameras = ZqVideoCameraDiscovery::GetVideoCameraDiscoveryIfExists()) {
      for (const auto& camera : cameras->GetVideoCameras()) {
        if (camera && camera->GetDeviceIdentifier() == identifier) {
          avatar = camera->GetCameraDescription().GetCameraAvatar(format, orientation, size);
        }
      }
    }
  }
  // Then the groups of the selectable sources: the array of that identifier, or the first
  // camera whatever the identifier.
  if (!avatar) {
    // Works on a copy, so that the state lock is not held while the sources are questioned. The
    // shared pointers keep them alive for the search.
    std::map<std::string, std::shared_ptr<SourceSelection>> resources;
    {
      std::lock_guard<std::mutex> state(mStateMutex);
      resources = mResources;
    }
    // A lambda, because its return leaves all three nested loops at once. The map is walked in
    // order of resource name, which decides which group is met first.
    const auto search = [&]() {
      for (const auto& entry : resources) {
        const auto synchronizer = entry.second ? entry.second->GetStreamDataSynchronizer() : nullptr;
        if (!synchronizer) {
          continue;
        }
        for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
          if (!synced.source) {
            continue;
          }
          for (const auto& group : synced.source->GetInputStreamGroups()) {
            const ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
            if (attributes.HasKey("ArrayIdentifier")) {
              // A group with an ArrayIdentifier is judged by that alone: on a mismatch the loop
              // goes on to the next group and does not test this one for a camera description.
              if (attributes.Get("ArrayIdentifier").ConvertToString() != identifier) {
                continue;
              }
              const auto arrayGroup = std::dynamic_pointer_cast<ArrayInputStreamGroup>(group);
              const auto configuration = arrayGroup ? arrayGroup->GetArrayConfiguration() : nullptr;
              if (configuration) {
                avatar = configuration->GetArrayDescription().GetArrayAvatar(format, orientation, size);
              }
              // The identifier was found, so the search ends even without a configuration; avatar
              // then stays null and the command throws NotFound.
              return;
            }
            if (attributes.HasKey("CameraDescription")) {
              avatar = CameraDescription(attributes.Get("CameraDescription").GetKeyValueList())
                           .GetCameraAvatar(format, orientation, size);
              return;
            }
          }
        }
      }
    };
    search();
  }
  if (!avatar) {
    throw ZqException(ZqErrorKind::NotFound, "Could not find avatar");
  }
  return ZqKeyValueList().Add({"avatar", ZqValue(ZqCryptoUtils::Base64Encode(avatar->GetImageData()))});
}
