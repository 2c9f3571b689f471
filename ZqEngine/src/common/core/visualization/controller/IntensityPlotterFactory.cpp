#include <core/visualization/controller/IntensityPlotterFactory.h>

#include <core/visualization/BroadbandDelayAndSumPlotter.h>

#include <stdexcept>

std::shared_ptr<IntensityPlotter> CreateIntensityPlotter(ZqSoundVisualization::VisualizationMode mode,
                                                         const ZqSoundVisualization::ResolutionDecision& resolution) {
  const ZqTimeInterval interval = ZqSoundVisualization::kPlotInterval;
  switch (mode) {
    case ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum:
      return std::make_shared<BroadbandDelayAndSumPlotter>(
          interval, static_cast<BroadbandDelayAndSumPlotter::PlottingMode>(resolution.broadbandPlottingMode));
    case ZqSoundVisualization::VisualizationModeNarrowbandCapon:
      throw std::runtime_error("NarrowbandCaponPlotter not built yet");
    case ZqSoundVisualization::VisualizationModeNarrowbandDamas:
      throw std::runtime_error("NarrowbandDamasPlotter not built yet");
    case ZqSoundVisualization::VisualizationModeNarrowbandClean:
      throw std::runtime_error("NarrowbandCleanPlotter not built yet");
    case ZqSoundVisualization::VisualizationModeNarrowbandCleanSc:
      throw std::runtime_error("NarrowbandCleanScPlotter not built yet");
    default:
      return nullptr;
  }
}
