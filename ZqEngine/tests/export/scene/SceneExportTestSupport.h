#pragma once

// The recordings and scenes the scene exporter's tests render: a simulated recording of the
// demo array with two tones from two directions, played back as the file playback plays it,
// scenes over it with one audio track per tone, a platform that records what it is asked to
// show, and a recording whose attributes are rewritten. Tests and benchmarks use them.

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/scenemodel/ZqAudioTrack.h>
#include <core/scenemodel/ZqScene.h>
#include <core/scenemodel/ZqSceneSource.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/math/geometry/ZqQuad3.h>

#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scene_export_test {

constexpr long long kSecond = 1'000'000'000LL;
// The recording's first instant.
const ZqTimestamp kRecordingStart = ZqTimestamp(1767225600LL * kSecond);  // 2026-01-01T00:00:00Z

inline ZqTimestamp At(double seconds) { return kRecordingStart + seconds; }

// Two tones above the voice band (the detached graph always mutes speech), left and right in
// front of the array, and almost no ambient noise.
struct Tone {
  double frequencyHz;
  ZqPoint3<float> position;
  const char* label;
};
inline const Tone kLeftTone{5000.0, {-1.5f, 0.0f, 4.0f}, "left tone"};
inline const Tone kRightTone{7100.0, {1.5f, 0.0f, 4.0f}, "right tone"};
constexpr double kToneSpl = 80.0;

// With video: a camera at the array, 60 degrees wide, 640 x 360 at 10 frames per second.
inline std::string SimulationDescription(double seconds, bool video = false) {
  const auto source = [](const Tone& tone) {
    return "{\"position\": {\"point\": [" + std::to_string(tone.position.x) + ", " + std::to_string(tone.position.y) +
           ", " + std::to_string(tone.position.z) +
           "]}, \"soundSource\": {\"type\": \"sin\", \"spl\": " + std::to_string(kToneSpl) +
           ", \"frequency\": " + std::to_string(tone.frequencyHz) + "}}";
  };
  const std::string camera =
      video ? "\"video\": {\"openingAngle\": 30.0, \"dimensions\": [640.0, 360.0], \"frameRate\": 10.0}, " : "";
  return "{\"array\": \"VRC-Spiral64\", \"sampleRate\": \"44100\", " + camera +
         "\"fileDuration\": " + std::to_string(seconds) +
         ", \"ambientNoiseLevel\": 10, \"timestamp\": \"ZqTimestamp:2026-01-01T00:00:00Z\", \"pointSources\": [" +
         source(kLeftTone) + ", " + source(kRightTone) + "]}";
}

// Shows nothing: records each file it was asked to show. Everything else comes from the
// platform that was in place.
class ShowingPlatform : public ZqPlatform {
 public:
  explicit ShowingPlatform(ZqPlatform* inner) : mInner(inner) {}
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override { return mInner->GetDirectory(kind); }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mInner->GetProductExecutablePath(std::move(name));
  }
  bool GetCapabilitySupported(const Capability& capability) const override {
    return mInner->GetCapabilitySupported(capability);
  }
  std::string GetHardwareName() const override { return mInner->GetHardwareName(); }
  void SystemShowFile(const std::filesystem::path& path) const override {
    std::lock_guard<std::mutex> lock(mMutex);
    mShown.push_back(path);
  }
  std::vector<std::filesystem::path> Shown() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mShown;
  }

 private:
  ZqPlatform* mInner;
  mutable std::mutex mMutex;
  mutable std::vector<std::filesystem::path> mShown;
};

// A recording played through another with its source attributes rewritten (the file version
// and product of recorders that are not at hand).
class RelabelledRecording : public SeekableStreamGroupSource {
 public:
  RelabelledRecording(std::shared_ptr<SeekableStreamGroupSource> inner, ZqKeyValueList attributes)
      : mInner(std::move(inner)), mAttributes(std::move(attributes)) {
    for (const auto& group : mInner->GetInputStreamGroups()) AddInputStreamGroup(group);
    mArrayGroup = mInner->GetArrayGroup();
  }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return mInner->GetUniqueIdentifier(); }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override {
    ZqKeyValueList attributes = mInner->GetStreamGroupSourceAttributes();
    for (const auto& [key, value] : mAttributes) attributes.AddOrOverwrite({key, value});
    return attributes;
  }
  bool IsSeekable() const override { return true; }
  ZqTimestamp GetStartPosition() const override { return mInner->GetStartPosition(); }
  ZqTimestamp GetEndPosition() const override { return mInner->GetEndPosition(); }
  ZqTimestamp GetCurrentPosition() const override { return mInner->GetCurrentPosition(); }
  void Start() override { mInner->Start(); }
  void Stop() override { mInner->Stop(); }
  void JumpToPosition(ZqTimestamp position, CompletionFunction completion) override {
    mInner->JumpToPosition(position, std::move(completion));
  }
  void Rewind() override { mInner->Rewind(); }
  bool HasLoop() const override { return mInner->HasLoop(); }
  ZqTimestamp GetLoopStart() const override { return mInner->GetLoopStart(); }
  ZqTimestamp GetLoopEnd() const override { return mInner->GetLoopEnd(); }
  void SetLoop(ZqTimestamp start, ZqTimestamp end) override { mInner->SetLoop(start, end); }
  void ClearLoop() override { mInner->ClearLoop(); }
  bool AwaitData(ZqTimeRange range, bool bounded) override { return mInner->AwaitData(range, bounded); }
  bool TriggerNextAudioFrame(ZqTimeRange range) override { return mInner->TriggerNextAudioFrame(range); }
  std::shared_ptr<StreamsSelection> NewSelection(std::set<StreamIdentifier> streams, ZqTimestamp from,
                                                 ZqTimestamp to) override {
    return mInner->NewSelection(std::move(streams), from, to);
  }

 private:
  std::shared_ptr<SeekableStreamGroupSource> mInner;
  ZqKeyValueList mAttributes;
};

// One listening beam of a scene: its key, where it points and when it is there.
struct Track {
  std::string key;
  ZqPoint3<float> point;
  double startSeconds;
  double endSeconds;
};

inline std::shared_ptr<ZqSceneState> PointingAt(ZqPoint3<float> point) {
  return std::make_shared<SpatialControllerState>(
      SpatialControllerState::Points{{"main", SpatialControllerState::Point{"RegularSteering", point}}});
}

// A scene over [start, end] of the recording with the tracks, and a temperature of 15 °C that
// becomes `laterCelsius` at `laterSeconds` when given.
inline std::shared_ptr<ZqScene> MakeScene(const std::string& sourceId, double startSeconds, double endSeconds,
                                          const std::vector<Track>& tracks,
                                          std::optional<std::pair<double, double>> laterCelsius = std::nullopt) {
  auto scene = ZqScene::CreateEmpty();
  scene->SetName("two tones");
  auto source = scene->CreateAndAddSource(ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray, sourceId},
                                          At(startSeconds), At(endSeconds));
  for (const Track& track : tracks) {
    source->CreateAndAddAudioTrack(track.key, At(track.startSeconds), At(track.endSeconds))
        ->AddState(PointingAt(track.point));
  }
  scene->AddState(std::make_shared<ZqTemperatureState>(15.0));
  if (laterCelsius) {
    scene->AddStateTransition(std::make_shared<ZqTemperatureState>(laterCelsius->second), At(laterCelsius->first),
                              ZqTimeInterval(0LL));
  }
  return scene;
}

// The sound map as the user set it when the scene was captured: delay-and-sum over the tones'
// band, read from a sound visualisation set up on the recording.
inline std::vector<std::shared_ptr<const ZqSceneState>> SoundMapStates(std::shared_ptr<StreamGroupSource> recording) {
  AudioEndpoint endpoint(44100.0);
  auto visualization = std::make_shared<ZqSoundVisualization>(true, ZqSoundVisualization::ResolutionModeHigh);
  visualization->SetupSoundVisualization(recording, endpoint, recording->GetArrayGroup());
  visualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  visualization->SetFrequencySelection(4000.0f, 8000.0f);
  // The plane of the tones, 4 m in front, as wide as the camera sees.
  visualization->SetPlottingQuad(
      ZqQuad3<float>({-2.3f, -1.3f, 4.0f}, {2.3f, -1.3f, 4.0f}, {2.3f, 1.3f, 4.0f}, {-2.3f, 1.3f, 4.0f}));
  std::vector<std::shared_ptr<const ZqSceneState>> states;
  for (const std::string& type : visualization->GetStateTypes()) states.push_back(visualization->GetState(type));
  visualization->TeardownSoundVisualization();
  return states;
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The simulated recording of `seconds` seconds in a folder of its own, played as the file
// playback plays recordings, with its synchroniser; the demo array's description is written
// into data folders of its own. `reason` tells why it could not be made (nothing else is set).
struct TwoToneRecording {
  explicit TwoToneRecording(double seconds, bool video = false) {
    if (!ZqSpiral64Resources::WriteStore(true)) {
      reason = ZqSpiral64Resources::kNotWritten;
      return;
    }
    MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                              [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
    std::filesystem::create_directories(Folder());
    ZqTestTempFolder::WriteFile(Folder() / "config.json", SimulationDescription(seconds, video));
    recording = Open();
    synchronizer = StreamDataSynchronizer::Create({recording});
  }

  std::filesystem::path Folder() const { return simulation / "TwoTones.zqsimulation"; }
  // Another playback of the same recording.
  std::shared_ptr<PlaybackStreamGroup> Open() const {
    return PlaybackStreamGroup::Open(Folder().string(), std::shared_ptr<ZqCryptoValue>(), {}, {}, std::nullopt);
  }
  std::string SourceId() const { return recording->GetUniqueIdentifier(); }

  std::optional<std::string> reason;
  ZqScopedXdgFolders folders;
  ZqTestTempFolder simulation;
  std::shared_ptr<PlaybackStreamGroup> recording;
  std::shared_ptr<StreamDataSynchronizer> synchronizer;
};

}  // namespace scene_export_test
