/*
 * Computes maps of sound levels from a recording by playing it through a detached signal path with
 * a sound visualisation attached. The graph is set up first, then the visualisation and its
 * settings, then the plot callback, and only then does the endpoint run. Each map is copied as it
 * arrives and is either kept for the returned lists or written to a file of raw floats. Bad
 * parameters end in an exception, and a guard object takes the graph down on each way out.
 */
#include <modules/diagnostics/ZqAudioImageCalculator.h>

#include "OfflineSources.h"

#include <core/array/ArrayConfiguration.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ZqAudioImageCalculator {
namespace {

constexpr double kEndExtensionSeconds = 256.0 / 44100.0;
constexpr const char* kSignature =
    "ZqKeyValueList ZqAudioImageCalculator::CalculateAudioImages(std::shared_ptr<PlaybackStreamGroup>, "
    "ZqAudioImageCalculator::AudioImageParameters, ZqTimestamp, ZqTimestamp)";

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string(kSignature) + what); }

// A range test on the enumeration's order: the narrowband modes have to lie between these two. A
// mode added outside them would be handled as broadband.
bool IsNarrowband(ZqSoundVisualization::VisualizationMode mode) {
  return mode >= ZqSoundVisualization::VisualizationModeNarrowbandCapon &&
         mode <= ZqSoundVisualization::VisualizationModeNarrowbandCleanSc;
}

// Sets the band to be shown, with halfRate as its upper limit. In narrowband mode both ends are
// the same frequency, and a negative one is refused, so the default of -1 in the parameters does
// not do there.
void SelectFrequencies(ZqSoundVisualization& visualization, const AudioImageParameters& params, float halfRate) {
  if (IsNarrowband(params.visMode)) {
    const float f = params.selectedNarrowbandFrequency;
    if (f < 0 || f > halfRate) Fail(": selectedNarrowbandFrequency was out of range");
    visualization.SetFrequencySelection(f, f);
    return;
  }
  const float lower = params.lowerCutoffFrequency;
  const float upper = params.upperCutoffFrequency;
  // Both checks also see negative values, which stand for a cutoff that is not set. With -1 and -1
  // they pass and the whole band is chosen below, but 500 and -1 fail here because 500 > -1.
  if (lower > upper) Fail(": params.lowerCutoff > params.upperCutoff");
  if (lower > halfRate) Fail(": params.lowerCutoff > fs/2");
  // The cutoffs count only when both are set: -1 and 2000 selects 0 to halfRate. An upper cutoff
  // above the limit is cut, so with a halfRate of 22050 a value of 30000 becomes 22050.
  if (lower >= 0 && upper >= 0) {
    visualization.SetFrequencySelection(lower, std::min(halfRate, upper));
  } else {
    visualization.SetFrequencySelection(0, halfRate);
  }
}

// The levels by linear index, packed (the matrix rows may be padded).
std::shared_ptr<ZqHeapDataBlock> PackedLevels(const IntensityPlot& plot) {
  const int count = plot.NumberOfPlotPoints();
  // Four bytes a point with no gaps, so 8000 points take 32000 bytes.
  auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(count) * sizeof(float));
  auto* out = static_cast<float*>(block->Data());
  for (int i = 0; i < count; ++i) out[i] = plot.At(i);
  return block;
}

// The size and coordinates come from the first map alone. This relies on the maps of a run sharing
// one plot size and quad, which are set once before it. Without maps both meta and images are
// empty.
ZqKeyValueList ReturnedForm(const std::vector<std::shared_ptr<const IntensityPlot>>& maps) {
  ZqKeyValueList meta;
  if (!maps.empty()) {
    const IntensityPlot& first = *maps.front();
    ZqValueList coords;
    const IntensityPlot::RoomCoordinates room = first.PlotRoomCoordinates();
    for (int i = 0; i < first.NumberOfPlotPoints(); ++i) {
      // The coordinates use the same linear index as the levels, so entry i of coords belongs to
      // entry i of each image.
      const ZqPoint3<float>& point = room->At(i);
      coords.Add(ZqValue(ZqKeyValueList{{"x", ZqValue(point.x)}, {"y", ZqValue(point.y)}, {"z", ZqValue(point.z)}}));
    }
    meta = ZqKeyValueList{
        {"width", ZqValue(first.Width())}, {"height", ZqValue(first.Height())}, {"coords", ZqValue(coords)}};
  }
  ZqValueList images;
  for (const auto& map : maps) {
    ZqValueList levels;
    for (int i = 0; i < map->NumberOfPlotPoints(); ++i) levels.Add(ZqValue(map->At(i)));
    images.Add(ZqValue(levels));
  }
  return ZqKeyValueList{{"meta", ZqValue(meta)}, {"images", ZqValue(images)}};
}

}  // namespace

ZqKeyValueList CalculateAudioImages(std::shared_ptr<PlaybackStreamGroup> group, AudioImageParameters params,
                                    ZqTimestamp start, ZqTimestamp end) {
  // The distant past and distant future stand for a bound left open. The extension of about 5.8 ms
  // applies to an open end, while an end given by the caller is used as it is.
  if (start == ZqTimestamp::DistantPast()) start = group->GetStartPosition();
  if (end == ZqTimestamp::DistantFuture()) {
    end = group->GetEndPosition() + ZqTimeInterval::Seconds(kEndExtensionSeconds);
  }
  const std::vector<std::shared_ptr<const ArrayConfiguration>> configurations = group->GetArrayConfigurations();
  if (configurations.empty()) Fail(": no array config");
  // Half the beamformer rate of the first array is the frequency limit for the whole group. The
  // check above makes front() valid.
  const auto halfRate = static_cast<float>(configurations.front()->GetBeamformerSampleRate() / 2.0);

  // The endpoint and the terminating node are declared before the path, so they outlive it. The
  // path holds a pointer to the endpoint.
  OfflineAudioEndpoint endpoint;
  DetachedTerminatingNode terminating;
  DetachedSignalPath path(&endpoint, true, true, std::nullopt);
  auto visualization = std::make_shared<ZqSoundVisualization>(
      true, params.highResolution ? ZqSoundVisualization::ResolutionModeHigh : ZqSoundVisualization::ResolutionModeLow);
  const std::shared_ptr<const ArrayGroup> arrayGroup = group->GetArrayGroup();
  const auto elements = ArrayConfiguration::ExtractMicrophoneElementVectors(configurations);

  // The callback fills these by reference, so they are declared before the guard that disconnects
  // it and are still alive when that happens.
  std::vector<std::shared_ptr<const IntensityPlot>> maps;
  int counter = 0;
  ZqScopedConnection plotted;
  // Takes the visualisation off the path's sources before the path goes down, also on failure.
  struct TearDown {
    ZqSoundVisualization& visualization;
    DetachedSignalPath& path;
    ZqScopedConnection& plotted;
    ~TearDown() {
      // The callback is disconnected first, so no map arrives while the visualisation and the
      // graph are taken down.
      plotted = ZqScopedConnection();
      visualization.TeardownSoundVisualization();
      path.TerminateGraph();
    }
  } tearDown{*visualization, path, plotted};

  // The guard already exists here, so a failure in the setup below, such as a frequency out of
  // range, still takes the graph down.
  path.SetupGraph(StreamDataSynchronizer::Create({group}), terminating);
  const std::vector<SyncedSource> synced =
      diagnostics_offline::SwitchMicrophoneMonitors(path, params.enableMicrophoneMonitor);

  visualization->SetVisualizationMode(params.visMode);
  visualization->SetupSoundVisualization(synced.front().source, endpoint, arrayGroup);
  visualization->SetPlotSize(params.width, params.height);
  visualization->SetPlottingQuad(params.imageQuad);
  SelectFrequencies(*visualization, params, halfRate);
  visualization->SetSoundWeighting(params.soundWeighting);
  visualization->SetSoundPowerAverage(params.soundAveraging);
  if (params.eraserPointEnabled) visualization->SetEraserPoint(true, params.eraserPointIndex);
  if (params.useDifferentInternalConfig) {
    auto configuration = BeamformingConfiguration::Create(params.beamformerConfigName, params.beamformerConfigMainUsage,
                                                          elements, arrayGroup, nullptr);
    // When the named configuration cannot be created, the one for the main usage alone takes its
    // place.
    if (!configuration) {
      configuration = BeamformingConfiguration::Create(params.beamformerConfigMainUsage, elements, arrayGroup, nullptr);
    }
    visualization->SetBeamformingConfiguration(configuration);
  }
  // Comes after the named configuration, so the file's configuration wins when both flags are set.
  if (params.useCustomConfig) {
    visualization->SetBeamformingConfiguration(
        BeamformingConfiguration::CreateConfigFromFile(params.customConfigPath, false));
  }
  // Made before the run, because the callback writes into this folder from the first map on.
  if (params.dumpImages && !ZqFileSystemUtils::IsFolder(params.dumpFolder)) {
    ZqFileSystemUtils::CreateFolder(params.dumpFolder, false);
  }

  // The visualisation is blocking: maps arrive on this thread, inside RunEndpoint.
  plotted = visualization->ConnectToPlotReady([&](std::shared_ptr<const IntensityPlot> map, bool) {
    // The plotter hands out its running average, which the next map changes: keep a copy.
    map = params.interpolationFactor > 1 ? IntensityPlot::InterpolatePlot(*map, params.interpolationFactor)
                                         : map->Clone();
    // A dumped map goes to audio_image_0, audio_image_1 and so on and is not kept, so memory use
    // does not grow with the length of the recording.
    if (params.dumpImages) {
      ZqIoUtils::WriteDataBlockToFile(PackedLevels(*map),
                                      params.dumpFolder + "/audio_image_" + std::to_string(counter));
    } else {
      maps.push_back(std::move(map));
    }
    ++counter;
  });
  endpoint.RunEndpoint(path, terminating, start, end, {});

  // Tells the caller where the files are and how to read them, in place of the levels themselves.
  if (params.dumpImages) {
    return ZqKeyValueList{{"msg", ZqValue("images dumped to files")},
                          {"folder", ZqValue(params.dumpFolder)},
                          {"fileNameRegexp", ZqValue("audio_image_\\d")},
                          {"dataType", ZqValue("float32")}};
  }
  return ReturnedForm(maps);
}

}  // namespace ZqAudioImageCalculator
