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
//   --detection-bundles <recording> <folder> [drone|sustained]
// runs the drone (default) or sustained detection over the recording at the live detector's alert
// level and exports one bundle per detection into the existing folder: the span of its track, with
// its label track in "zqlabels.json". Prints the list of bundle paths.
// Nothing when the arguments name neither; else the exit code.
std::optional<int> RunOfflineCalculation(const std::vector<std::string>& arguments);
