/*
 * Renders the sound of one beam from a recorded source, into memory or into a wave file. The graph
 * and the beam are set up first, followed by the effects, focal points and beamformer
 * configuration, and then the endpoint runs over the chosen time range. During the run a callback
 * on the terminating node receives the samples, moves the focal point along the track and fits
 * each block to its time stamp. The times it gathers become the offsets in the result. A guard
 * object disconnects the callback and takes the graph down, also after an exception.
 */
#include <modules/diagnostics/ZqBeamCalculator.h>

#include "OfflineSources.h"

#include <core/array/ArrayConfiguration.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerPresetManager.h>
#include <core/audio/effects/WavWriter.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/listening/anc/AdaptiveNoiseCancellingNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <modules/audio/AudioEngine.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ZqBeamCalculator {
namespace {

constexpr const char* kArrayAudio = "ArrayAudio";
// The double nearest 1/1e-9.
constexpr double kNanosecondsPerSecond = 999999999.9999999;

// These two types have a second focal point, which CalculateBeam looks up under the name
// "reference".
bool HasReferenceBeam(ZqBeamTypes::BeamformerType type) { return type == ZqBeamTypes::ANC || type == ZqBeamTypes::AEB; }

// The endpoint's presets; the offline endpoint has none of its own, so the program's factory
// presets are read then.
std::shared_ptr<const ParametricEqualizerConfig> FactoryPreset(const AudioEndpoint& endpoint, const std::string& name) {
  std::shared_ptr<ParametricEqualizerPresetManager> presets = endpoint.GetParametricEqualizerPresetManager();
  if (!presets) {
    const AudioEngine::EqualizerPresetFolders folders = AudioEngine::EqualizerPresetFolders::OfProgram();
    presets = std::make_shared<ParametricEqualizerPresetManager>(folders.factory.string(), folders.user.string());
    presets->LoadPresets();
  }
  return presets->GetEqualizerConfigForPreset({ParametricEqualizerPresetManager::SystemPreset, name});
}

// A configuration file goes before a named configuration, and a name before the main usage alone.
// A file or name that cannot be loaded throws instead of falling through to the next choice, so
// the caller does not get a beam made with other settings than those requested.
std::shared_ptr<const BeamformingConfiguration> ChooseConfiguration(
    const BeamParameters& parameters, const std::vector<ArrayDescription::MicrophoneElementVector>& elements,
    const std::shared_ptr<const ArrayGroup>& arrayGroup) {
  if (!parameters.customConfigPath.empty()) {
    auto configuration = BeamformingConfiguration::CreateConfigFromFile(parameters.customConfigPath, false);
    if (!configuration) {
      throw std::runtime_error("Failed to load custom beamformer config: " + parameters.customConfigPath);
    }
    return configuration;
  }
  if (!parameters.beamformerConfigName.empty()) {
    auto configuration = BeamformingConfiguration::Create(
        parameters.beamformerConfigName, parameters.beamformerConfigMainUsage, elements, arrayGroup, nullptr);
    if (!configuration)
      throw std::runtime_error("Failed to load beamformer config: " + parameters.beamformerConfigName);
    return configuration;
  }
  return BeamformingConfiguration::Create(parameters.beamformerConfigMainUsage, elements, arrayGroup, nullptr);
}

void SelectSoloMicrophone(ZqBeam& beam, const BeamParameters::SoloMicrophone& solo,
                          const std::vector<ArrayDescription::MicrophoneElementVector>& elements) {
  // The size is cast to a signed type, so that a negative index is compared as such and not as a
  // huge unsigned number.
  if (solo.arrayIndex < 0 || solo.arrayIndex >= static_cast<int64_t>(elements.size())) {
    throw std::runtime_error("In set solo element: Selected array group consisted of only " +
                             std::to_string(elements.size()) + " arrays");
  }
  bool found = false;
  // The search goes on after a match, so if a name occurs twice in the array, the later element is
  // the one that stays selected.
  for (const ArrayDescription::MicrophoneElement& element : elements[static_cast<size_t>(solo.arrayIndex)]) {
    if (element.name.GetText() == solo.elementName) {
      beam.SetSelectedSoloMicrophone(static_cast<int>(solo.arrayIndex), element);
      found = true;
    }
  }
  if (!found) throw std::runtime_error("In set solo element: Unable to find element name " + solo.elementName);
}

}  // namespace

std::unique_ptr<BeamResult> CalculateBeam(std::shared_ptr<SeekableStreamGroupSource> source,
                                          const BeamParameters& parameters) {
  // With a track, its earliest point is the focus from the start, and the separate focal point is
  // not used.
  const ZqPoint3<float> initialFocalPoint =
      parameters.track.empty() ? parameters.focalPoint : parameters.track.begin()->second;
  auto result = std::make_unique<BeamResult>();
  // A file is written only if both a format and a path are given. Format 1 with an empty path
  // still collects the samples in memory.
  const bool toFile = parameters.fileDumpFormat != 0 && !parameters.fileDumpPath.empty();
  // Formats above 2 are refused even without a path. Below, 1 selects 16-bit PCM and any other
  // value selects 32-bit float.
  if (parameters.fileDumpFormat > 2) throw std::runtime_error("Invalid wave format");
  WavWriter writer(parameters.fileDumpPath, 44100.0, 1, ZqTimeRange(),
                   parameters.fileDumpFormat == 1 ? WaveHeader::PCM16 : WaveHeader::Float32);

  auto terminating = std::make_shared<DetachedTerminatingNode>();
  OfflineAudioEndpoint endpoint;
  // The duration of one sample. The callback uses it to turn time differences into sample counts
  // and back.
  const ZqTimeInterval period =
      AudioEndpoint::GetAudioEndpointSamplePeriod(source->GetAudioEndpointProcessingSamplerate());
  auto path = std::make_shared<DetachedSignalPath>(&endpoint, parameters.enableLimiter, false, std::nullopt);
  const std::shared_ptr<const ArrayGroup> arrayGroup = source->GetArrayGroup();
  const auto elements = ArrayConfiguration::ExtractMicrophoneElementVectors(source->GetArrayConfigurations());

  ZqScopedConnection output;
  // Releases the callback before the graph, also on failure.
  struct TearDown {
    ZqScopedConnection& output;
    DetachedSignalPath& path;
    ~TearDown() {
      output = ZqScopedConnection();
      path.TerminateGraph();
    }
  } tearDown{output, *path};

  path->SetupGraph(StreamDataSynchronizer::Create({source}), *terminating);
  const ZqTimestamp streamStart = source->GetStartOfStream(kArrayAudio);
  const std::vector<SyncedSource> synced =
      diagnostics_offline::SwitchMicrophoneMonitors(*path, parameters.enableMicrophoneMonitor);

  const std::shared_ptr<ZqBeam> beam =
      path->CreateNewBeam("beam", synced.front().source->GetUniqueIdentifier(), parameters.beamformingComplexity,
                          parameters.beamType, 1, nullptr, {});
  // The flag is compared here and not set: the node has its value from construction, and a
  // mismatch would give a beam other than the one asked for.
  if (parameters.beamType == ZqBeamTypes::ANC) {
    const auto anc = std::dynamic_pointer_cast<AdaptiveNoiseCancellingNode>(beam->GetProcessingBeam());
    if (anc && anc->autoPositionReferenceBeam != parameters.autoPositionReferenceBeam) {
      throw std::runtime_error(
          "AdaptiveNoiseCancellingNode autoPositionReferenceBeam does not match the requested value. Please check the "
          "beamformer type and parameters. This should be constructed correctly.");
    }
  }

  // The whole array audio stream is played unless the track has at least two points, in which case
  // the range runs from its first point to its last. A single point just sets the focus.
  ZqTimestamp rangeStart = streamStart;
  ZqTimestamp rangeEnd = source->GetEndOfStream(kArrayAudio);
  if (parameters.track.size() >= 2) {
    rangeStart = parameters.track.begin()->first;
    rangeEnd = parameters.track.rbegin()->first;
  }
  // Skips points before the range. This concerns a single point earlier than the stream's start,
  // which has already served as the initial focal point.
  auto cursor = parameters.track.begin();
  while (cursor != parameters.track.end() && cursor->first < rangeStart) ++cursor;

  const std::shared_ptr<SpatialController> controller = beam->GetSpatialController();
  // Both start at the opposite extreme, so the first block with samples replaces them whatever its
  // time.
  ZqTimestamp firstOutput = ZqTimestamp::DistantFuture();
  ZqTimestamp lastOutput = ZqTimestamp::DistantPast();
  // Where the samples given out so far end.
  std::optional<ZqTimestamp> outputEnd;
  // Sends samples to the file or to the result. A count of zero or less is ignored, so the
  // callback may pass on a block of which nothing is left.
  const auto give = [&](const float* samples, long long count) {
    if (count <= 0) return;
    if (toFile) {
      writer.AddMonoData(samples, static_cast<int>(count));
    } else {
      result->samples.insert(result->samples.end(), samples, samples + count);
    }
  };
  output = terminating->ConnectToOutputSamples([&](const float* samples, long long count, ZqTimestamp t) {
    // Takes at most one track point per block, once the block's time has reached it. If two points
    // fall within one block, the second follows with the next block. The samples in hand are
    // already computed, so the new focus is heard later.
    if (cursor != parameters.track.end() && !(t < cursor->first)) {
      if (controller && controller->HasMainControllable())
        controller->GetMainControllable()->SetFocalPoint(cursor->second);
      ++cursor;
    }
    // Each sample at its time: the blocks after a gap in the recording are stamped by its blocks,
    // those of the gap by the pulls, a part of a block apart. A block that begins later than the
    // output ends is preceded by silence up to its start; one that begins earlier gives only
    // its samples after the output's end. Within half a period they follow on.
    long long skipped = 0;
    if (outputEnd) {
      // The distance from the output's end in whole samples, rounded to the nearest. Take a block
      // of 256: starting 100 periods late it is preceded by 100 zeros, starting 100 early it gives
      // its last 156 samples, and starting 300 early it gives none. The first block has nothing to
      // be compared with and is given whole.
      const long long apart = std::llround(static_cast<double>((t - *outputEnd).GetNanoSeconds()) /
                                           static_cast<double>(period.GetNanoSeconds()));
      if (apart > 0 && count > 0) {
        const std::vector<float> silence(static_cast<size_t>(apart), 0.0f);
        give(silence.data(), apart);
      } else if (apart < 0) {
        // Limited to the block's length, so that the pointer passed on below stays within the
        // block and the count does not become negative.
        skipped = std::min(count, -apart);
      }
    }
    give(samples + skipped, count - skipped);
    // Computed from the block's own time stamp and not by adding to the previous end, so rounding
    // errors do not build up over the run.
    const ZqTimestamp end = t + ZqTimeInterval(period.GetNanoSeconds() * count);
    // The end only moves forward. A block that lies wholly within the output given so far leaves
    // it where it is.
    if (!outputEnd || *outputEnd < end) outputEnd = end;
    if (count > 0) {
      if (t < firstOutput) firstOutput = t;
      // The time of the last sample itself, one period before the block's end: 256 samples span
      // 255 periods.
      const ZqTimestamp last = t + ZqTimeInterval(period.GetNanoSeconds() * (count - 1));
      if (lastOutput < last) lastOutput = last;
    }
  });

  const std::shared_ptr<OutputEffectNode> effects = beam->GetOutputEffectNode();
  effects->SetVolumeInDb(parameters.volumeInDb, false);
  if (!parameters.equalizerPreset.empty()) {
    // The preset is copied into the effect's own configuration before the equalizer is enabled.
    // Without a preset name nothing is copied and the equalizer is switched off.
    effects->GetParametricEqualizerConfig()->Copy(FactoryPreset(endpoint, parameters.equalizerPreset));
  }
  effects->GetParametricEqualizerConfig()->SetEnabled(!parameters.equalizerPreset.empty());

  // Beams of type SM get neither a focal point nor a beamformer configuration.
  if (parameters.beamType != ZqBeamTypes::SM) {
    if (controller) {
      if (controller->HasMainControllable()) controller->GetMainControllable()->SetFocalPoint(initialFocalPoint);
      // The reference point is placed by hand only when the beam does not position it itself, as
      // the two would otherwise compete.
      if (HasReferenceBeam(parameters.beamType) && !parameters.autoPositionReferenceBeam) {
        controller->GetSpatialControllable("reference")->SetFocalPoint(parameters.referenceBeamFocalPoint);
      }
    }
    beam->SetBeamformingConfiguration(ChooseConfiguration(parameters, elements, arrayGroup));
  }
  if (parameters.selectSoloMicrophone) SelectSoloMicrophone(*beam, *parameters.selectSoloMicrophone, elements);
  // Started before the run and stopped after it, because the callback adds samples to the writer
  // throughout.
  if (toFile) writer.StartWriting(false);

  endpoint.RunEndpoint(*path, *terminating, rangeStart, rangeEnd, {});

  if (toFile) writer.StopWriting(false);
  // Derived from the period in whole nanoseconds, so it can differ slightly from the nominal rate:
  // a period of 22676 ns gives about 44099.49 Hz.
  result->sampleRate = kNanosecondsPerSecond / static_cast<double>(period.GetNanoSeconds());
  result->startTime = firstOutput;
  // The offsets count from the start of the array audio stream and not from the start of the
  // range. For a track that begins 2 s into the stream, the first offset is about 2 s.
  result->firstSampleOffset = firstOutput - streamStart;
  result->lastSampleOffset = lastOutput - streamStart;
  return result;
}

}  // namespace ZqBeamCalculator
