#pragma once

#include <core/visualization/controller/ZqSoundVisualization.h>

#include <memory>

class IntensityPlotter;

// The plotter of a visualisation mode, made with windows of ZqSoundVisualization::kPlotInterval:
// broadband delay-and-sum with the decided plotting mode; Capon, DAMAS (DFT block 128, at most
// 5000 sweeps, tolerance 0.2), CLEAN and CLEAN-SC (DFT block 128, at most 1000 iterations,
// threshold fraction 0.01, loop gain 0.1) with the high-resolution flag. Empty for
// VisualizationModeOff and any value without a plotter. Throws std::runtime_error
// "<plotter> not built yet" for the narrowband modes while their plotters are missing.
std::shared_ptr<IntensityPlotter> CreateIntensityPlotter(ZqSoundVisualization::VisualizationMode mode,
                                                         const ZqSoundVisualization::ResolutionDecision& resolution);
