/*
 * Runs one calculation over a recording, chosen by the first argument, and prints its result as
 * JSON. RunOfflineCalculation() checks the number of arguments before it calls a helper, and the
 * helpers index the arguments relying on that. Sound maps and beams share the reading of the
 * optional parameters file; detection sets up an engine of its own, finds the tracks and exports a
 * bundle for each. Exceptions from the helpers pass through to the caller, so the exit code 2
 * stands for wrong usage alone.
 */
#include "OfflineCalculations.h"

#include <modules/diagnostics/ZqAudioImageCalculator.h>
#include <modules/diagnostics/ZqBeamCalculator.h>

#include <core/detection/detector/SpatialAudioScannerController.h>
#include <core/detection/offline/ZqBundleExportUtils.h>
#include <core/detection/offline/ZqDetectionCalculator.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr long long kMaxParametersBytes = 1 << 20;

ZqKeyValueList ReadParameters(const std::vector<std::string>& arguments) {
  // The command and the recording are the first two arguments, so fewer than three means that no
  // parameters file was named, and the list is empty.
  if (arguments.size() < 3) return {};
  const std::shared_ptr<ZqValue> value =
      ZqJsonParser::ParseAsZqValue(std::make_shared<ZqFileIoStream>(arguments[2], ZqStream::Read), kMaxParametersBytes);
  return value->GetKeyValueList();
}

// Opens with an empty password or key. A null group becomes an exception here, so the callers pass
// the result on without a check.
std::shared_ptr<PlaybackStreamGroup> OpenRecording(const std::string& path) {
  auto group =
      PlaybackStreamGroup::Open(path, MultiplexedInputStreams::PasswordOrDecryptionKey(), {}, {}, std::nullopt);
  if (!group) throw std::runtime_error("Cannot open the recording " + path);
  return group;
}

ZqKeyValueList AudioImages(const std::vector<std::string>& arguments) {
  const ZqKeyValueList list = ReadParameters(arguments);
  // Without a file the default parameters are used, not parameters built from an empty list; a
  // file that holds an empty list takes the second way.
  const ZqAudioImageCalculator::AudioImageParameters parameters =
      arguments.size() < 3 ? ZqAudioImageCalculator::AudioImageParameters()
                           : ZqAudioImageCalculator::AudioImageParameters(list);
  return ZqAudioImageCalculator::CalculateAudioImages(OpenRecording(arguments[1]), parameters,
                                                      ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
}

// Unlike the sound maps, a beam without a parameters file still goes through Deserialize(), with
// an empty list.
ZqKeyValueList Beam(const std::vector<std::string>& arguments) {
  const ZqBeamCalculator::BeamParameters parameters = ZqBeamCalculator::Deserialize(ReadParameters(arguments));
  const std::unique_ptr<ZqBeamCalculator::BeamResult> result =
      ZqBeamCalculator::CalculateBeam(OpenRecording(arguments[1]), parameters);
  ZqValueList samples;
  for (float sample : result->samples) samples.Add(ZqValue(sample));
  // The offsets are turned from nanoseconds into seconds: 250000000 becomes 0.25.
  return ZqKeyValueList{
      {"sampleRate", ZqValue(result->sampleRate)},
      {"startTime", ZqValue(static_cast<std::string>(result->startTime))},
      {"firstSampleOffset", ZqValue(static_cast<double>(result->firstSampleOffset.GetNanoSeconds()) * 1e-9)},
      {"lastSampleOffset", ZqValue(static_cast<double>(result->lastSampleOffset.GetNanoSeconds()) * 1e-9)},
      {"samples", ZqValue(samples)},
  };
}

// The main module of the engine that the detection's pipeline reports to (metrics, events); it
// loads no other module.
class DetectionMainModule final : public ProductMainModule {
 public:
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return "com.brellix.ApiHostDetectionModule"; }
  std::string GetModuleName() override { return "API host detection"; }
  std::list<std::string> GetModuleDependencies() override { return {}; }
  void SetConfigParameters(ProductConfigurationParameters& parameters) override {
    parameters.productName = "zq-api-host";
  }
};

// The detection type by name; the calculator refuses any other with its own message.
uint32_t DetectionType(const std::vector<std::string>& arguments) {
  if (arguments.size() < 4 || arguments[3] == "drone") return ZqDetectionCalculator::Drone;
  if (arguments[3] == "sustained") return ZqDetectionCalculator::Sustained;
  throw std::runtime_error(ZqDetectionCalculator::kUnknownDetectionType);
}

// One labelled bundle per detection of the recording, cut to the span of its track.
ZqValueList DetectionBundles(const std::vector<std::string>& arguments) {
  const std::filesystem::path recording = arguments[1];
  const std::filesystem::path destination = arguments[2];
  // The live detector's alert level and segment length; the scanner's own grid.
  const ZqDetectionCalculator::Parameters parameters{DetectionType(arguments),
                                                     DetectorAlertLevel{5},
                                                     SpatialAudioScannerController::GetFullCoverageArea(),
                                                     std::nullopt,
                                                     std::nullopt,
                                                     std::nullopt,
                                                     ZqTimeInterval::Seconds(0.1),
                                                     std::nullopt};
  // The paths are checked before the engine is set up, so a mistyped one ends the run early. An
  // unknown detection type has thrown even earlier, while the parameters were built.
  if (!std::filesystem::exists(recording)) throw std::runtime_error("No such recording: " + recording.string());
  if (!std::filesystem::is_directory(destination)) {
    throw std::runtime_error("The destination is not a folder: " + destination.string());
  }
  auto module = std::make_unique<DetectionMainModule>();
  // Setup comes before the move: afterwards the engine owns the module and this pointer is empty.
  module->Setup(nullptr);
  // Declared before the detection and the export so that it outlives both.
  const ZqEngine engine(std::move(module), false);
  // Nothing cancels this token, so the detection is not stopped early from here.
  const CancellationToken never;
  const std::vector<ZqLabels::Tracks> tracks =
      ZqBundleExportUtils::GenerateTracks(OpenRecording(recording.string()), parameters, {}, never);
  std::vector<ZqTimeRange> ranges;
  // One range per track, in the order of the tracks: timestamps of 3 s, 4 s and 7 s give the range
  // from 3 s to 7 s. front() and back() need at least one timestamp in each track.
  for (const ZqLabels::Tracks& track : tracks) {
    ranges.emplace_back(track.trackPath.timestamps.front(), track.trackPath.timestamps.back());
  }
  const MultiplexedInputStreams::PasswordOrDecryptionKey noKey;
  const std::vector<std::filesystem::path> bundles =
      ZqBundleExportUtils::ExportToBundles(recording, destination, ranges, noKey);
  ZqValueList paths;
  // Bundle i gets the labels of track i. This relies on the export returning its paths in the
  // order of the ranges, and no more of them than there are tracks.
  for (size_t i = 0; i < bundles.size(); ++i) {
    ZqBundleExportUtils::AddTracksToBundle(bundles[i], {tracks[i]});
    paths.Add(ZqValue(bundles[i].string()));
  }
  return paths;
}

}  // namespace

std::optional<int> RunOfflineCalculation(const std::vector<std::string>& arguments) {
  // Handled apart from the other two commands because the destination folder is required here:
  // three or four arguments are valid, the command included.
  if (!arguments.empty() && arguments[0] == "--detection-bundles") {
    if (arguments.size() < 3 || arguments.size() > 4) {
      std::fputs("Usage: zq-api-host --detection-bundles <recording> <destination folder> [drone|sustained]\n", stderr);
      return 2;
    }
    std::printf("%s\n", ZqValue(DetectionBundles(arguments)).ToJson(false).c_str());
    return 0;
  }
  // An empty result tells the caller that the command is not one of these. Past this line
  // arguments[0] is one of two names, so the choice below needs no third case.
  if (arguments.empty() || (arguments[0] != "--audio-images" && arguments[0] != "--beam")) return std::nullopt;
  if (arguments.size() < 2 || arguments.size() > 3) {
    std::fprintf(stderr, "Usage: zq-api-host %s <recording> [<parameters.json>]\n", arguments[0].c_str());
    return 2;
  }
  const ZqKeyValueList result = arguments[0] == "--beam" ? Beam(arguments) : AudioImages(arguments);
  std::printf("%s\n", ZqValue(result).ToJson(false).c_str());
  return 0;
}
