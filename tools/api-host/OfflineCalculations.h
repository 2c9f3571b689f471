#pragma once

#include <optional>
#include <string>
#include <vector>

// The offline calculations over a recording, run once and printed as JSON on standard output:
//   --audio-images <recording> [<parameters.json>]   the sound maps of the whole recording
//   --beam <recording> [<parameters.json>]           the sound of one beam
// The parameters file holds the list form of the request (AudioImageParameters,
// ZqBeamCalculator::BeamParameters: a track of one point aims the beam at it for the whole
// recording). Without the file: the default request ("width" 21, "height" 11 and the default
// "imageQuad" for the maps).
// Nothing when the arguments name neither; else the exit code.
std::optional<int> RunOfflineCalculation(const std::vector<std::string>& arguments);
